#include "app/pyxler_view.h"

#include "app/form_template.h"
#include "res/dialog_template.h"

CPyxlerView::CPyxlerView()
{
    // What the view does outside a command-line run (a form run, a scanned-ID write, an SD-card
    // export) reports to the form; the dispatch of a command-line run sets its console report.
    SetReport(m_formReport);
}

CPyxlerView::~CPyxlerView()
{
    // Workers may still touch the form's own fields: they end before those are destroyed.
    StopThreads();
}

bool CPyxlerView::Create()
{
    const DialogTemplate* dialog = FindDialogTemplate(IDD_FORM);
    if (!dialog || !m_form.ControlIds().empty())
        return false;
    CreateFormControls(m_form, *dialog);
    DoDataExchange();
    m_form.SetOnCommand([this](int id, int code) { OnCommand(id, code); });
    BindFormHandlers();
    return true;
}

void CPyxlerView::DoDataExchange()
{
    for (int k = 1; k <= kFactoryPanelCount; ++k)
        m_panelStatus[k - 1].Attach(&m_form, PanelStatusId(k));
    m_chipCombo.Attach(&m_form, IDC_CHIP_COMBO);
    m_otpCheck.Attach(&m_form, IDC_CHK_OTP);
    m_progress.Attach(&m_form, IDC_PROGRESS);
    m_scanPortCombo.Attach(&m_form, IDC_SCANNER_PORT_COMBO);
}
