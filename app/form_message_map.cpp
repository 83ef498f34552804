// The form's message map: which handler of the view each command, timer and input event of the
// form reaches. Each group of handlers binds its own controls; this lists the groups.
#include "app/pyxler_view.h"

void CPyxlerView::BindFormHandlers()
{
    m_form.SetTimerHandler([this](int id) { OnTimer(id); });
    m_form.SetPreTranslate([this](const UiInputEvent& ev) { return PreTranslateMessage(ev); });

    const struct {
        int id;
        void (CPyxlerView::*handler)();
    } buttons[] = {
        {IDC_BTN_PROGRAM, &CPyxlerView::OnBtnProgram},
        {IDC_BTN_COMPARE, &CPyxlerView::OnBtnCompare},
        {IDC_BTN_ERASE_FLASH, &CPyxlerView::OnBtnEraseFlash},
        {IDC_BTN_READ_FLASH, &CPyxlerView::OnBtnReadFlash},
        {IDC_BTN_OPEN_PORT, &CPyxlerView::OnBtnOpenPort},
        {IDC_BTN_CLOSE_PORT, &CPyxlerView::OnBtnClosePort},
        {IDC_BTN_INVERT_DTR, &CPyxlerView::OnBtnInvertDtr},
        {IDC_BTN_REBOOT_2210, &CPyxlerView::OnBtnReboot2210},
        {IDC_BTN_SCANNER, &CPyxlerView::OnBtnScanner},
    };
    for (const auto& button : buttons)
        m_form.OnNotify(button.id, UI_BN_CLICKED, [this, handler = button.handler] { (this->*handler)(); });

    BindSideFileButtons();
    BindEfuseButtons();
}
