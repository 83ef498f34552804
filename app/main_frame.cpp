// The main frame: menu 128 with its commands, the title, the About box and the close request.
#include "app/about_box.h"
#include "app/pyxler_app.h"
#include "app/pyxler_view.h"
#include "platform/ui/message_box.h"
#include "res/dialog_template.h"

namespace {

std::vector<UiMenu> MainMenu()
{
    std::vector<UiMenu> menus;
    for (const MenuTemplate& menu : MainMenuTemplate()) {
        UiMenu m{menu.title, {}};
        for (const MenuItemTemplate& item : menu.items)
            m.items.push_back(UiMenuItem{item.text, item.command});
        menus.push_back(std::move(m));
    }
    return menus;
}

}  // namespace

std::string MainWindowTitle()
{
    return std::string(kProductName) + kProductVersion + kProductBuild;
}

void CPyxlerApp::CreateMainFrame()
{
    CForm& form = m_pView->m_form;
    form.SetMenu(MainMenu());
    CPyxlerView* view = m_pView.get();
    form.OnNotify(ID_APP_ABOUT, 0, [this] { OnAppAbout(); });
    form.OnNotify(ID_APP_EXIT, 0, [view] { view->OnCloseRequest(); });
}

void CPyxlerApp::OnAppAbout()
{
    CAboutDlg about;
    about.DoModal();
}

bool CPyxlerView::IsOperationRunning() const
{
    return m_hWorker.IsHeld() && !m_hWorker.HasEnded() && m_bFinished == 0;
}

bool CPyxlerView::OnCloseRequest()
{
    if (m_bClosing)  // a second click while the first one waits for the run to stop
        return false;
    if (IsOperationRunning()) {
        const int answer =
            m_bChinese ? UiMessageBox("正在烧录，是否停止并退出？", "", UI_MB_YESNO | UI_MB_ICONQUESTION)
                       : UiMessageBox("An operation is running. Stop it and close the window?", "Warning",
                                      UI_MB_YESNO | UI_MB_ICONQUESTION, kUiLanguageUsEnglish);
        if (answer != UI_IDYES)
            return false;
        // The worker may wait for this thread (a control update, a message box): the messages
        // keep flowing until its finish step has run.
        m_bClosing = true;
        StopRunningOperation();
    }
    PostCloseRequest();
    return true;
}
