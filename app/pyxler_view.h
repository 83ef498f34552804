// CPyxlerView: the form view, the one context object of the program. The fields that the device
// layers and the workers share are those of CViewCore (engine/view_core.h); this class adds the
// form's own: the handles bound to its controls, the factory panels' state, the form's rectangle
// and the list of known ports. Constructing a view creates no window and opens, allocates and
// starts nothing; Create builds the form from dialog 101.
#pragma once

#include "engine/view_core.h"
#include "platform/ui/control_handles.h"
#include "res/resource_ids.h"
#include "support/com_ports.h"

#include <cstdint>
#include <string>

class CPyxlerView : public CViewCore {
public:
    CPyxlerView();
    ~CPyxlerView() override;

    // Creates the window's model: every control of dialog 101 with its kind, rectangle, caption,
    // style and visibility, then binds the control handles (DoDataExchange). False when the
    // template is missing or the form already holds controls.
    bool Create();
    // Binds the handles to their controls: the eight panel status fields 1106, 1117, ..., 1183,
    // the chip combo 1001, the "OTP" box 1101, the progress bar 1027 and the scanner port combo
    // 1050. Exchanges no values.
    void DoDataExchange();

    // ---- Side-file Browse buttons (app/side_file_buttons.cpp) ----
    // Click handlers of buttons 1057 (licence file, "csv"), 1064 (calibration file,
    // "bin|ini|txt") and 1080 (eFuse key file, "txt"): the chosen file's path goes under
    // "liciencefile", "adjustfile" or "efuse_key_file" of the chip combo's section, then the chip
    // type's settings are loaded again and shown. A cancelled dialog changes nothing. The
    // licence file's use counter and next-record offset belong to its path and stay as they are.
    void OnBtnBrowseLicence();
    void OnBtnBrowseAdjust();
    void OnBtnBrowseEfuseKey();
    // Routes the three buttons' clicks to these handlers.
    void BindSideFileButtons();

    // ---- U: controls of the form (bound by DoDataExchange; unbound until the form exists) ----
    CUiComboBox m_chipCombo;                       // 1001: its selection is the ChipType in form mode
    CUiButton m_otpCheck;                          // 1101 "OTP": security-boot option
    CUiProgressCtrl m_progress;                    // 1027: operation progress
    CUiComboBox m_scanPortCombo;                   // 1050: scanner port list
    CUiStatic m_panelStatus[kFactoryPanelCount];   // status fields of the factory panels
    CUiToolTip m_tooltip;                          // the start-address hint (created at form initialisation)

    // ---- Form state ----
    std::string m_strDrivePath;                    // drive or folder chosen for the SD-card export
    uint32_t m_bChipChanging = 0;                  // chip-change handling runs: the device-name handlers wait
    uint32_t m_bFactoryMode = 0;                   // factory layout with eight download panels (INI "FactoryMode")
    uint8_t m_bPanelRunning[kFactoryPanelCount] = {};  // factory panel k marked running
    UiRect m_rcForm;                               // the view's rectangle, bottom reduced by 50
    ComPortMap m_comPortNames;                     // the ports the form knows, by device path

private:
    // ---- Side-file Browse buttons (app/side_file_buttons.cpp) ----
    void BrowseSideFile(const char* extList, const char* key);
};
