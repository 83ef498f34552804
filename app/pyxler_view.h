// CPyxlerView: the form view, the one context object of the program. The fields that the device
// layers and the workers share are those of CViewCore (engine/view_core.h); this class adds the
// form's own: the handles bound to its controls, the factory panels' state, the form's rectangle
// and the list of known ports. Constructing a view creates no window and opens, allocates and
// starts nothing; Create builds the form from dialog 101.
#pragma once

#include "app/cli_request.h"
#include "app/color_static.h"
#include "app/console_report.h"
#include "app/form_report.h"
#include "engine/chip_profiles.h"
#include "engine/view_core.h"
#include "platform/ui/control_handles.h"
#include "res/resource_ids.h"
#include "support/com_ports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDeviceClaims;
class CPyxlerApp;

// States of a factory panel's status field (any other value shows IDLE).
enum PanelState : int { PANEL_IDLE = -1, PANEL_PASS = 0, PANEL_FAIL = 1, PANEL_RUNNING = 2 };

// The chip type that the INI "cursel" selects at start: itself when it names one, else the
// first (0).
int ChipTypeOfCurSel(int curSel);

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

    // ---- Record-to-form binding (app/record_binding.cpp) ----
    // Every command of the form passes here first (the form's OnCommand hook, set by Create):
    // once m_bInitDone is set, the write-on-change logic runs, then the control's own handler.
    void OnCommand(int id, int code);
    // The write-on-change logic: a click of an option box, "Run Firmware" or "Auto Increase ID"
    // goes to the chip combo's INI section at once; an edit of the edit table goes there when it
    // loses focus (number texts are filtered as they change); "USB-Boot" shows or hides the USB
    // id controls. Nothing while m_bFilling is set, and no INI write while the chip combo shows
    // no text. The record changes only in its ID bytes. Returns 1, or 0 after a rejected number.
    int OnEditOrCheckChanged(int id, int code);
    // Reads the form into m_pSettings (nothing is written to the INI file); a device name longer
    // than 32 bytes in UTF-8 is cut and the user told. Returns 0.
    int CollectUiParams();

    // ---- SD-card export for offline programmer boxes (app/sd_card_writers.cpp) ----
    // Each writes the card of its chip family into folder (settings/sd_card_export.h): the
    // whole card is built first (a side file that cannot be read refuses the export before
    // anything is written), then its files, "config.wst" last. Only when every file is written
    // and "Auto Increase ID" is ticked does the device ID advance by idStep x qty and is saved
    // (for VQ2260/VQ2250 cards not while "Update Lic Code" is set); the card keeps the ID from
    // before. VQ2230: with the advance due, an image without header or information block is
    // refused before anything is written; otherwise the advanced ID goes into the image and its
    // file. VQ2210: the advanced ID and name go into the image and its file. Returns an
    // SdCardResult; the failing path is in m_strCardFailure.
    int WriteSdCardConfig2250(SettingsRecord* record, int chipType, const std::string& folder);
    int WriteSdCardConfig5120(SettingsRecord* record, int chipType, const std::string& folder);
    int WriteSdCardConfig2230(SettingsRecord* record, int chipType, const std::string& folder);
    int WriteSdCardConfig2210(SettingsRecord* record, int chipType, const std::string& folder);
    // The chip type's writer with m_pSettings and m_strDrivePath, then the result in a box:
    // "操作成功" / "OK" when the card is complete, else what failed. An SdCardResult (0 for a
    // chip type without a card).
    int WriteSdCardForChip(int chipType);
    // The SD-card types' program and erase in form mode: the drive and folder choice
    // (CDlgDriverList, dialog 131), then WriteSdCardForChip. 0 when the dialog was cancelled or
    // the chip type writes no card, else an SdCardResult.
    int ExportSdCard(int chipType);
    std::string m_strCardFailure;                  // the path the last export failed on
    std::string m_strCardFailureReason;            // and the system's reason, when a write failed

    // ---- U: controls of the form (bound by DoDataExchange; unbound until the form exists) ----
    CUiComboBox m_chipCombo;                       // 1001: its selection is the ChipType in form mode
    CUiButton m_otpCheck;                          // 1101 "OTP": security-boot option
    CUiProgressCtrl m_progress;                    // 1027: operation progress
    CUiComboBox m_scanPortCombo;                   // 1050: scanner port list
    CXColorStatic m_panelStatus[kFactoryPanelCount];  // status fields of the factory panels
    CUiToolTip m_tooltip;                          // the start-address and panel-button hints (form initialisation)

    // ---- Form state ----
    std::string m_strDrivePath;                    // drive or folder chosen for the SD-card export
    uint32_t m_bChipChanging = 0;                  // chip-change handling runs: the device-name handlers wait
    uint32_t m_bFactoryMode = 0;                   // factory layout with eight download panels (INI "FactoryMode")
    uint8_t m_bPanelRunning[kFactoryPanelCount] = {};  // factory panel k marked running
    UiRect m_rcForm;                               // the view's rectangle, bottom reduced by 50
    ComPortMap m_comPortNames;                     // the ports the form knows, by device path

    // ---- Application shell: start-up, command line, dispatch, teardown ----
    // (app/view_startup.cpp, app/command_line.cpp, app/dispatch.cpp)
    CPyxlerApp* m_pApp = nullptr;                  // the application that created the view; null in tests
    uint32_t m_bSelLocked = 0;                     // INI "selLocked": the form locks chip, start and length
    int32_t m_nCurSel = 0;                         // INI "cursel": chip type chosen at start in form mode

    // The view's start-up, once, before the window shows: waits in the start-up queue, reads the
    // shell's settings, allocates the record and the buffers, then runs the command line (two or
    // more words) or leaves the form to its initialisation.
    void OnInitialUpdate();
    // Steps of the start-up shared by both modes after the queue: the INI values and the buffers.
    // False when the buffers cannot be allocated.
    bool ReadStartupSettings();
    // Teardown when the main window closes: the factory panels' baud rates, then the buffers.
    void OnDestroy();
    // The main window's close button and the Exit command: while an operation runs, asks
    // whether to stop it; on yes asks the worker to stop and keeps the messages flowing until
    // its finish step has run. Then the main window closes (PostCloseRequest). False when the
    // user chose to keep the window (nothing changed).
    bool OnCloseRequest();
    // A device operation's worker runs and has not reached its finish step.
    bool IsOperationRunning() const;
    bool m_bClosing = false;                       // a close request waits for its run to stop

    // ---- Form initialisation (app/form_init.cpp), form mode only ----
    // The form's texts in the UI language, the 19 chip names in the chip combo and the first
    // baud list of combo 1085 (item 1 selected). Returns 0.
    int InitFormTexts();
    // Fills the live form after the shell's settings were read: texts, the chosen chip type's
    // settings, the port list, timer 2, the record in the controls, the INI switches, the
    // factory panels, the layout, the start-address list and its hint. Ends with m_bFilling 0
    // and m_bInitDone 1.
    void InitFormMode();
    // The two USB interfaces from [USBsetting] into the fields and edits 1093 and 1091.
    void InitUsbIds();
    // The panels' baud lists with their stored rates, and every status field IDLE.
    void InitPanels();
    // The hidden drop-down list of start addresses (4353) right below edit 1008.
    void CreateStartAddressList();

    // ---- Factory layout (app/factory_panels.cpp) ----
    // Switches between the normal layout (on 0) and the eight download panels (on 1); the
    // menu's factory entry goes away, and the form's width follows the layout.
    void ApplyFactoryMode(int on);
    // Shows a PanelState in the status field statusId (1106 + 11 x (k - 1)); other ids change
    // nothing.
    void SetPanelStatus(int statusId, int state);

    // ---- Status display, timers and keys (app/status_display.cpp) ----
    // Timer 1: the operation state in the status edit 1102, the result picture and the progress
    // bar (DescribeStatus, app/status_display.h).
    void UpdateStatus();
    // The form's timer calls: 1 the status, 2 the port list (and, in the factory layout, the
    // panels' port lists).
    void OnTimer(int id);
    // Every key and mouse event of the form passes here first; true consumes it. F5, F7, F8 and
    // F9 post the click of Browse, Program/Stop, FW compare and the scanner button, but only for
    // a button that is shown and enabled. With the scanner on, 0-9 and A-F are collected and
    // Enter hands a 12-character code to StartScanIdWrite (engine/scanner.h).
    bool PreTranslateMessage(const UiInputEvent& ev);
    bool OnKeyDown(uint32_t key);
    // Gives panel j the j-th known port (the first eight), when no panel runs and the number of
    // known ports changed since the last fill.
    void FillPanelPortCombos();
    // An operation (a worker or a scanned-ID write) holds the device now.
    bool RunIsOn() const;
    // For handlers that reload the record or the image (chip change, Browse): true while a run
    // is on, and the handler is to do nothing.
    bool RefuseWhileRunning() const;
    std::string m_scanKeys;                        // keys of the keyboard wedge collected so far
    size_t m_lastPanelPortCount = 0;               // known ports at the last fill of the panels' lists
    std::string m_strPortRoot = kSysClassTty;      // where the port list is read (tests: a folder of their own)

    // ---- The message map (app/form_message_map.cpp) ----
    // Routes the form's commands, timers and input events to the view's handlers; called by
    // Create.
    void BindFormHandlers();

    // The panel buttons. START k and START ALL mark panels running and show RUNNING; STOP k and
    // STOP ALL mark them stopped and show IDLE; ERASE k, ERASE ALL and a click on the label
    // "Start Address:" do nothing. No panel starts a device operation, so the factory layout
    // offers START, START ALL, ERASE and ERASE ALL disabled, with a hint saying so
    // (ExplainPanelButtons).
    void OnBtnPanelStart(int k);
    void OnBtnPanelStop(int k);
    void OnBtnPanelErase(int k);
    void OnBtnStartAll();
    void OnBtnStopAll();
    void OnStnClickedStartAddr();
    // The layout's own buttons: Programm, Read flash and Erase flash as the chip type shows them
    // (normal, on 0), or START ALL, STOP ALL and ERASE ALL (factory, on 1).
    void ShowLayoutButtons(int on);
    // Adds the hint of the disabled START and ERASE buttons to the form's tooltip and puts a
    // short note of it in each panel's text field.
    void ExplainPanelButtons();
    // Routes the panel buttons' clicks to these handlers.
    void BindFactoryPanels();

    // ---- Form edits, checks and small handlers (app/form_edits.cpp, app/form_files.cpp,
    //      app/form_hooks.cpp) ----
    // The value checks of the number edits (1006 .. 1040) and the ID byte edits (1012 .. 1017),
    // run on every change and focus loss: characters that are no hex digits are dropped with a
    // message; a value above largest (a number edit reads "0x" as hex, else decimal; an ID byte
    // is always hex) is refused with a message and the text cut back to its longest beginning
    // that fits. A value never wraps: "18446744073709551617" is out of range, not 1. The record's
    // own values shown while m_bFilling is set are left as they are. Return 0.
    int CheckNumberEdit(int id, uint64_t largest);
    int CheckHexByteEdit(int id, uint64_t largest);
    // The device-name limit of the VQ2210 types (idInImage): the name is cut to 31 bytes of
    // UTF-8, whole characters, with a message. Nothing while m_bChipChanging or m_bFilling is set.
    void OnKillfocusDeviceName();
    void OnChangeDeviceName();
    // A new chip type in combo 1001: stored under "cursel", its settings loaded and its controls
    // shown (the factory layout keeps its buttons), then the record shown. Nothing while a run
    // is on.
    void OnSelchangeChipType();
    // An entry of the start-address list 4353 goes into edit 1008 and under "startAddr".
    void OnSelchangeStartAddrList();
    // The baud list of combo 1085 for the adapter of the chosen port (CH340 family: six rates,
    // other: three) with the rate remembered for that kind; a list of the right kind stays.
    void OnCbnSelchangePort();
    // The chosen baud index, remembered per adapter kind ("CH340BR", "OtherBR").
    void OnCbnSelchangeBaud();
    // The hidden baud radio buttons: m_nBaudSel 0, 1 or 2, then ApplyBaudSelection (which does
    // nothing: the baud combo sets the rate).
    void OnRadio115200();
    void OnRadio1M();
    void OnRadio2M();
    void ApplyBaudSelection();
    // "Browse..." (and F5): the image file chosen, its chip tag checked against the chip combo,
    // loaded, stored under "fileName" and shown. Nothing while a run is on. A file whose tag the
    // user declines changes nothing: the path box shows the image still loaded.
    void OnBtnBrowse();
    // The path box shows the image the record names (the loaded one).
    void ShowLoadedImagePath();
    // "Device Name Save As" (VQ2210 only): the image up to its information base plus an
    // information sector with the form's device ID and name, written at once to a chosen file
    // other than the loaded image. False when nothing was written.
    bool OnBtnSaveDisplayName();
    // The USB Save button: the ids of edits 1093 and 1091 into the fields and [USBsetting]. A
    // value that is no number of its size refuses the whole save with a message.
    bool OnBtnSaveUsbSetting();
    // Routes the edits', combos' and buttons' notifications to these handlers.
    void BindFormEdits();

    // Command-line mode (app/command_line.cpp): applies the parsed words (ApplyCommandLine), then
    // starts the read-back (-r) or the program dispatch. 1 when a dispatch was called, else
    // kCliNoChipType or kCliRefused with the reason on standard error (nothing was changed).
    int ParseCommandLine(const CliParse& words);
    // The apply step, up to the dispatch: the chip type by its name in the UI language and what
    // its row allows (ResolveCliChip); the chip's settings loaded; the files checked, each a
    // readable regular file that holds bytes (extra images and the image fitting the image
    // buffer, licence and calibration with an address in a version-0x200 record, the licence
    // record the run would claim there); the record, its side-file list, the image (with its
    // chip's rule; under option 4 one that covers the boot region), the extra-image table and
    // the read-back's range and buffer (the chip type's readBackProblem) made ready; the device
    // port opened and held (OpenCommandLinePort); then, once every check has passed, the run's
    // settings (-f, -l, -c, -w) written to "pyxler.ini" in one write (the port is closed again
    // when they cannot be), the fields set, the "fn=" line, the console (option 8), the queue
    // place left (option 0x10) and "begin programm...". 1, or kCliNoChipType / kCliRefused with
    // the one line of the reason on standard error.
    int ApplyCommandLine(const CliParse& words);
    // The words parsed against the current folder (ParseCommandLineWords), then applied.
    int ApplyCommandLine(const std::vector<std::string>& words);
    // Steps of ApplyCommandLine: the image of -f into the image buffer with its length and CRC;
    // the /f table; the view's fields of the request (port, baud rate, reboot text, -T, -C, -w,
    // the option bits and the CS flag of -e, the dump file of -r).
    bool LoadCommandLineImage(const CliRequest& request);
    bool FillExtraImages(const CliRequest& request);
    void SetCommandLineFields(const CliRequest& request);
    // The device port of -p at the boot rate; false, with one line on standard error that gives
    // the system's reason, its usual remedy and, for a port another program holds, that program.
    bool OpenCommandLinePort(const std::string& port);
    // Ends a command-line run that cannot go on: closes the main window (the exit code stays as
    // it is). Does nothing in form mode.
    void EndCommandLineRun();

    // Operation dispatch through the chip profiles (engine/chip_profiles.h): take the run's chip
    // type, open the device port and start the row's worker. Return 0.
    int StartProgram();
    int StartErase();
    int StartReadFlash();
    int StartVerify();
    // The common start sequence: the run's chip type (taken once, and only while no run holds
    // one: TryTakeOperationChipType; otherwise refused with a message), its row's worker for the
    // operation, the device port (the form's at 115200, or -p's on the command line), the run's
    // report and request (BeginFormRun, BeginCommandLineRun), in the form the busy look with no
    // result picture and an empty progress bar, the worker thread. False when nothing was
    // started: a worker still to come is refused with its reason (form: a box; command line:
    // standard error and the run ended); an operation the type does not have does nothing in
    // form mode.
    bool StartOperation(OperationKind operation);
    // The second half of StartOperation: the port, the busy look of the form and the worker
    // thread for a run whose chip type has been taken. False when nothing was started (the chip
    // type is then released; a command-line run is ended).
    bool RunWorker(const ChipProfile& profile, OperationKind operation, WorkerProc worker, bool usbBoot);
    // A worker thread of the view is running.
    bool OperationRunning() const;

    // ---- The run's report and request (app/form_report.h, app/console_report.h) ----
    // A run starts with its report and request: the command line's (the console's report made
    // from its options, CommandLineRunRequest), or the form's (FormRunRequest).
    void BeginCommandLineRun(OperationKind op);
    void BeginFormRun();
    // The console line of the command line (option 8): the text, then "\r" under option 0x20,
    // else "\r\n"; nothing in form mode.
    void ConsolePrint(const std::string& text) const;
    CFormReport m_formReport{*this};
    std::unique_ptr<CConsoleReport> m_consoleReport;

    // ---- eFuse buttons (app/efuse_buttons.cpp) ----
    // Read eFuse (1097): refused while an operation runs or for a chip type without eFuse;
    // otherwise the eFuse read operation (engine/efuse_read.h) through the dispatch.
    void OnBtnReadEfuse();
    // Encrypted eFuse images (1089): the cipher key from the key file of edit 1079, an image
    // chosen in a dialog, its "_efuse.bin" and "_efuse_crc.bin" written beside it.
    void OnBtnGenEfuseEncryptFile();
    // Routes the two buttons' clicks to these handlers.
    void BindEfuseButtons();

    // ---- Operation buttons (app/operation_buttons.cpp) ----
    // Program/Stop (1034, F7): in its Stop role stops the run; otherwise, with "Main bin file"
    // ticked, the record's image must exist; the chip type's record is loaded again from the INI
    // file and shown, the picture idle, then StartProgram. (Every run's worker gives the progress
    // bar the range of each of its steps.)
    void OnBtnProgram();
    // FW compare (1036, F8): the form into the record, StartVerify.
    void OnBtnCompare();
    // Erase flash (1096) and Read flash (1035): the form into the record, then
    // EraseFlashOfRecord / ReadFlashOfRecord.
    void OnBtnEraseFlash();
    void OnBtnReadFlash();
    // Reboot2210 (1048): the VQ2210 restarts over the device port (engine/vq2210.h).
    void OnBtnReboot2210();
    // Every button here does nothing while a run is on (RunIsOn), apart from Stop.
    // The Program button in its Stop role: when its caption is "Stop" ("停止"), asks the worker to
    // stop and keeps this thread's messages flowing until the finish step has run, then shows
    // "Program" ("烧录"). False (nothing done) when no operation runs.
    bool StopRunningOperation();
    // The Erase flash and Read flash buttons once the form is in the record: the VQ5120 range
    // (start kept off the boot region, the length cut at the flash's end, a range that would wrap
    // refused with a message, the erase warning), then the dispatch. False when refused or
    // declined.
    bool EraseFlashOfRecord();
    bool ReadFlashOfRecord();
    // The port buttons: open the form's port at 115200, close it, toggle RTS 120 times.
    void OnBtnOpenPort();
    void OnBtnClosePort();
    void OnBtnInvertDtr();

    // ---- 2-D code scanner (app/scanner_button.cpp) ----
    // Button 1049: switches scanner mode on (the serial reader on combo 1050's port at 9600) or
    // off (waits for the reader with the loop pumped, closes the port).
    void OnBtnScanner();
    // The reader of switch-on `session` lost its port (a scanner pulled out): switches the
    // scanner off, as the button does, and tells the operator. User-interface thread.
    void OnScannerLost(unsigned session, const std::string& port);
    // 1 opened, -1 the combo's text is empty, names the device port or cannot be opened,
    // -2 nothing is chosen in combo 1050.
    int OpenScannerPort(uint32_t baudRate);
    int CloseScannerPort();
    // Scanner mode is off (process-wide, as the button shows it).
    static bool ScannerOff();

private:
    // ---- SD-card export (app/sd_card_writers.cpp) ----
    int WriteSdCard(int writer, SettingsRecord* record, int chipType, const std::string& folder);
    int AdvanceIdAfterCard(int writer, SettingsRecord* record, int chipType, CDeviceClaims& claims);

    // ---- Side-file Browse buttons (app/side_file_buttons.cpp) ----
    void BrowseSideFile(const char* extList, const char* key);
};
