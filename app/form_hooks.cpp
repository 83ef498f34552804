// The form's baud-rate combo: its list follows the adapter behind the chosen port, and the
// chosen rate is remembered per adapter kind.
#include "app/pyxler_view.h"

#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/com_ports.h"

#include <iterator>
#include <string>

namespace {

struct BaudList {
    const char* const* rates;
    int count;
    const char* iniKey;  // [common]: the index chosen last for this adapter kind
    int defaultIndex;
};

constexpr const char* kCh340Rates[] = {"115200", "921600", "1000000", "1500000", "2000000", "3000000"};
constexpr const char* kOtherRates[] = {"115200", "921600", "1500000"};
constexpr BaudList kCh340List = {kCh340Rates, static_cast<int>(std::size(kCh340Rates)), "CH340BR", 2};
constexpr BaudList kOtherList = {kOtherRates, static_cast<int>(std::size(kOtherRates)), "OtherBR", 1};

const BaudList& ListForPort(const std::string& port, const std::string& ttyClassRoot)
{
    return IsCh340Port(port, ttyClassRoot) ? kCh340List : kOtherList;
}

// The chosen port's device path, or an empty text when none is chosen.
std::string ChosenPort(const CForm& form)
{
    return form.GetCurSel(IDC_PORT_COMBO) < 0 ? std::string() : form.GetText(IDC_PORT_COMBO);
}

}  // namespace

void CPyxlerView::OnCbnSelchangePort()
{
    const std::string port = ChosenPort(m_form);
    if (port.empty())
        return;
    const BaudList& list = ListForPort(port, m_strPortRoot);
    // A list of the right kind keeps the user's choice.
    if (m_form.GetCount(IDC_BAUD_COMBO) == list.count)
        return;
    m_form.ResetContent(IDC_BAUD_COMBO);
    for (int i = 0; i < list.count; ++i)
        m_form.AddString(IDC_BAUD_COMBO, list.rates[i]);
    // A remembered index outside the list selects the default: the run never goes without a rate.
    int index = GetIniInt(kIniCommonSection, list.iniKey, list.defaultIndex);
    if (index < 0 || index >= list.count)
        index = list.defaultIndex;
    m_form.SetCurSel(IDC_BAUD_COMBO, index);
}

void CPyxlerView::OnCbnSelchangeBaud()
{
    const std::string port = ChosenPort(m_form);
    const int index = m_form.GetCurSel(IDC_BAUD_COMBO);
    if (port.empty() || index < 0)
        return;
    WriteIniInt(kIniCommonSection, ListForPort(port, m_strPortRoot).iniKey, index);
}

void CPyxlerView::ApplyBaudSelection() {}
