// The view's start-up (both modes, up to the command line) and its teardown.
#include "app/pyxler_view.h"

#include "app/cli_error.h"
#include "app/pyxler_app.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kDefaultBufferSize = 0x800000;
constexpr int kDefaultCurSel = 1;
constexpr int kDefaultTimeout = 15;
constexpr int kDefaultBaud = 1000000;

}  // namespace

void CPyxlerView::OnInitialUpdate()
{
    // Mark the own place busy and wait until the instance before has gone.
    if (m_pApp)
        m_pApp->WaitForPreviousInstance();
    // The form says at once why its settings are not read; the command line says it in the one
    // line of its refusal, or once its run goes on without storing anything.
    const bool commandLine = m_pApp && m_pApp->CommandLineMode();
    if (const std::string problem = IniFileProblem(); !problem.empty() && !commandLine)
        CliWarning("the settings file %s", problem.c_str());
    if (!ReadStartupSettings()) {
        CliError("the image and read-back buffers cannot be allocated");
        PostCloseRequest();
        return;
    }
    if (commandLine) {
        // A command line that starts nothing ends the process at once instead of leaving it
        // hidden, holding its place in the queue.
        if (ParseCommandLine(m_pApp->CommandLine()) < 1)
            EndCommandLineRun();
        return;
    }
    InitFormMode();
}

bool CPyxlerView::ReadStartupSettings()
{
    m_strLicNames.clear();
    m_bTakeIdFromImage = 1;
    m_bFilling = 1;
    m_bScanBusy = 0;

    m_bFactoryMode = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "FactoryMode", 0));
    m_strRecordFile = GetIniString(kIniCommonSection, kIniKeyLogFile, "");
    m_bSelLocked = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "selLocked", 0));
    const uint32_t imageBufSize = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "fileBufSz", kDefaultBufferSize));
    const uint32_t readBufSize = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "rdFileBufSz", kDefaultBufferSize));
    const int language = GetIniInt(kIniCommonSection, "language", 0);
    m_bChinese = language == 1 ? 1 : 0;
    // Written back as read; a file that holds it so already is not rewritten (each start would
    // otherwise replace the file while it holds its place in the start-up queue). A command
    // line only reads it: it writes "pyxler.ini" only once every option has been checked.
    const bool commandLine = m_pApp && m_pApp->CommandLineMode();
    if (!commandLine && GetIniString(kIniCommonSection, "language", "") != std::to_string(language))
        WriteIniInt(kIniCommonSection, "language", language);

    if (!AllocateBuffers(imageBufSize, readBufSize))
        return false;

    m_nCurSel = GetIniInt(kIniCommonSection, "cursel", kDefaultCurSel);
    m_nBaudSel = 1;
    m_bChipChanging = 0;
    m_nFlashId = 0;

    m_nTmrGetBus = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "tmrGetBus", kDefaultTimeout));
    m_nTmrErase = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "tmrErase", kDefaultTimeout));
    m_nTmrWrite = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "tmrWrite", kDefaultTimeout));
    m_nTmrWHold = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "tmrWHold", kDefaultTimeout));
    LoadUsbSettings();
    m_bCsFlag = GetIniInt(kIniCommonSection, "CS5120", 0) != 0 ? 1 : 0;
    m_nBaud = static_cast<uint32_t>(GetIniInt(kIniCommonSection, "baudrate", kDefaultBaud));
    m_bReprotect = 0;
    m_bGuiMode = 0;
    m_strRebootCmd.clear();
    m_strDumpFile.clear();
    return true;
}

void CPyxlerView::EndCommandLineRun()
{
    if (m_bGuiMode == 0)
        PostCloseRequest();
}

void CPyxlerView::OnDestroy()
{
    // Factory panels with a chosen baud rate keep it for the next start (form mode only: the
    // command line never fills these combos).
    for (int k = 1; k <= kFactoryPanelCount; ++k) {
        const int combo = PanelBaudComboId(k);
        const int selection = m_form.GetCurSel(combo);
        if (selection < 0)
            continue;
        char key[32];
        std::snprintf(key, sizeof key, "Panel_Baudrate_%d", k);
        WriteIniString(kIniCommonSection, key, m_form.GetItemText(combo, selection));
    }
    FreeBuffers();
}
