// CViewCore: the fields of the form view that the device layers and the workers share. A worker
// receives the view as its only argument and works on these fields: the settings record and the
// buffers, the device and scanner ports, the language and mode flags, the operation state it
// publishes, the command-line options, the scanner state, the timing settings and the form model
// (every control, read and set by id from any thread). CPyxlerView (app/pyxler_view.h) derives
// from it and adds the fields of the form itself.
//
// Construction sets the start values and opens, allocates and starts nothing. The buffers are
// allocated by the view's start-up (AllocateBuffers) and freed when the window is destroyed
// (FreeBuffers); the destructor frees what is still held, after the form's loop has been shut
// down and every thread the view started has ended.
//
// Threads: the user-interface thread, the one running worker and, while the scanner is on, the
// scanner reader. No lock guards these fields. The shared operation fields have one writer each
// and are atomic: m_nStop (user interface writes, worker reads); m_nStage, m_nCurAddr and
// m_nResult (worker writes, timer 1 reads; relaxed order, they are only shown); m_bFinished
// (the finish step stores it with release order, the Stop handling loads it with acquire order).
// The settings record, the buffers and the device port belong to the worker while it runs.
#pragma once

#include "engine/factory_record.h"
#include "engine/op_result.h"
#include "engine/run_report.h"
#include "link/comm_port.h"
#include "platform/thread_handle.h"
#include "platform/ui/form.h"
#include "support/atomic_fields.h"
#include "support/bytebuf.h"
#include "support/mtimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct SettingsRecord;
struct SideFilePaths;
class CBootIntf;
class CIniClaim;

// One extra image of the command line (/f): absolute path (NUL-terminated) and flash address.
struct ExtraImage {
    char path[260];
    uint32_t addr;
};
constexpr uint32_t kExtraImageSlots = 16;

// m_nCliChip before -t chose a chip type.
constexpr int32_t kNoChipType = -1;

// The port argument of CViewCore::OpenMainPort that stands for the port chosen in the form's
// port combo (1029). A device path is never empty, so the empty name cannot name a port.
inline const std::string kPortOfForm;
// The rate every operation opens the device port at; the boot loader starts at it.
constexpr uint32_t kBootBaudRate = 115200;

// Timers of the view: timer 1 draws the operation state while an operation of form mode runs,
// timer 2 refreshes the port lists.
constexpr int TIMER_STATUS = 1;
constexpr int TIMER_PORTS = 2;

class CViewCore {
public:
    CViewCore();
    virtual ~CViewCore();
    CViewCore(const CViewCore&) = delete;
    CViewCore& operator=(const CViewCore&) = delete;

    // ---- Settings record and buffers ----
    SettingsRecord* GetSettings() const { return m_pSettings; }
    uint8_t* GetImageBuffer() const { return m_pImageBuf; }
    uint8_t* GetReadBuffer() const { return m_pReadBuf; }
    // Allocates the settings record (zero-filled) and the two buffers; what was held before is
    // freed first. False (and nothing held) when memory is short.
    bool AllocateBuffers(uint32_t imageBufSize, uint32_t readBufSize);
    // Frees the record and both buffers and sets the pointers and sizes to null and 0.
    void FreeBuffers();

    // ---- Chip settings and the image file (settings/chip_loaders.h, settings/vq2210_image.h) ----
    // Loads chip type `type`'s record from its INI section (named in the UI language) and its
    // image file into the image buffer, and sets boxes 1018 "Auto Increase ID" and 1021 "Reboot"
    // from the section. Returns the loader's ChipLoadResult; callers may ignore it. With own, the
    // image and side-file paths it holds are this station's choices and are taken instead of the
    // section's (another window or station may have chosen other files since).
    int LoadChipSettings(int type, SettingsRecord* record, const SideFilePaths* own = nullptr);
    // Writes the record to the chip type's section, with the states of boxes 1018 and 1021; for
    // the VQ2210 types (1, 2) also puts the ID and name into the image and its file
    // (WriteInfoToImage). False when the INI file or the image file could not be written.
    // Without withId the ID is left where it is kept: the section's ID keys (SaveChipRecord) and
    // the VQ2210 image (a claimed ID is stored by its claim step, the -a of the command line
    // nowhere).
    bool SaveChipSettings(int type, SettingsRecord* record, bool withId = true);
    // The same save made by a run: the boxes' states and the image are those of the run's request
    // (m_run), not the form's controls. A settings file that cannot be written gives false with
    // the system's reason in *why (when given).
    bool SaveRunSettings(int type, SettingsRecord* record, bool withId, std::string* why = nullptr);
    // Loads an image file into the image buffer, 0xFF beyond it. Returns the bytes loaded: 0 for
    // a missing, unreadable or empty file and for one refused (with a message) because it does
    // not fit in the buffer with its padding to 4096 bytes. Aligning is the caller's task.
    uint32_t LoadBinFile(const std::string& path);
    // VQ2210: takes the device ID, the name and infoAddr from the loaded image into m_pSettings.
    // 1 when set, 0 for an image without a valid flash size, an ImageStatus below 0 when the
    // layout does not fit in the buffer.
    int ReadInfoFromImage();
    // VQ2210: writes m_pSettings's ID and name into the loaded image and rewrites the image file
    // imagePath (the form's: the image-path edit 1003) with the bytes that carry them. The file is
    // rewritten only when the buffer holds that very file (m_strImageFile), so that a file that
    // was refused or never loaded is not replaced by other bytes. 0, or an ImageStatus below 0.
    int WriteInfoToImage();
    int WriteInfoToImage(const std::string& imagePath);

    // ---- The run's report and request (engine/run_report.h) ----
    // The report the view's runs tell what happens: set once the mode is known (the form's at
    // form initialisation, the console's when a command-line run starts). Before that
    // SilentRunReport. Not while a run is on.
    void SetReport(IRunReport& report);
    IRunReport& Report() const;
    // Starts a run: the request it works by, no failure reason yet, and the operation state of a
    // run that has done nothing (stage 0, result 1, progress 0, no flash id shown). Whoever
    // starts the run calls it before the worker starts, and the report's Begin once the run's
    // port is open.
    void BeginRun(const RunRequest& request);
    // The run enters a stage: m_nStage := stage, then the report is told.
    void SetStage(uint32_t stage);
    // A step's progress runs from low to high (cut to 32 bits): m_nCurAddr := low, then the
    // report is told; WorkDone tells it the step's work is all done.
    void StartWork(uint64_t low, uint64_t high);
    void WorkDone();
    // Why the run fails, for its end (the command line's failure line); the form shows the
    // failing stage. The last one noted counts.
    void NoteFailure(const std::string& reason);

    // Shuts the form's loop down (senders waiting on it are released) and waits for every
    // thread the view started. Called by the destructors; teardown may call it earlier.
    void StopThreads();

    // ---- INI section of the operation's chip type (engine/chip_section.cpp) ----
    // The name, in the UI language, of the run's chip type (GetOperationChipType): the text the
    // chip combo (1001) shows, or -t's chip type on the command line. Any thread.
    std::string GetOperationChipSection() const;

    // ---- Licence records of the VQ5120 flow (engine/licence_5120.cpp) ----
    // Claims the next record of the run's licence file (m_run.files) under the INI lock
    // (ClaimLicenceRecordWith, licence_5120.h) with the reader the run's licence format names
    // ("Norda-Kwip" by default, or "Fyq"; another value reads nothing): the record goes to out
    // (at most capacity bytes) and its length to *outLength; the counter + 1 and the next offset
    // are stored at once and held by claim until the run commits (the device holds the record) or
    // gives them back. The new counter, or 0 with *reason.
    int ClaimLicenceRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, CIniClaim& claim,
                           std::string* reason);

    // ---- Per-device items (engine/device_items.cpp) ----
    // Copies the calibration file at path to destination (room for 2048 bytes) and returns its
    // length (1..2048); 0, with nothing copied, when the file cannot be read, is empty or is
    // longer than 2048 bytes (ReadCalibrationFile, engine/device_items.h).
    int LoadAdjustFile(uint8_t* destination, const std::string& path);

    // ---- Factory record file (engine/factory_record.cpp) ----
    // The record line of the device just programmed: the run's calibration and licence files
    // (m_run.files) and the licence counter its claim booked (m_licenceBooking; outside a booking
    // the chip section's counter of the file).
    std::string BuildRecordLine() const;
    // Appends the line to m_strRecordFile, creating the file with its header when it does not
    // exist; nothing when the path is empty. The run's result does not depend on it: a file
    // that cannot be written is reported (a "Warning" box in form mode, a line on standard
    // error on the command line) and false is returned.
    bool AppendFactoryRecord();
    // The licence booking of the device just programmed (set by the worker while it appends the
    // line); empty: the line shows the INI's current counter and offset.
    std::optional<LicenceBooking> m_licenceBooking;
    // The time source of the record lines (tests); null: the local clock.
    std::function<RecordTime()> m_recordTime;

    // ---- Record to form and control visibility (engine/view_binding.cpp) ----
    // Shows m_pSettings in the form's controls (settings/record_form.h) with m_bFilling set, so
    // that the change notifications it raises write nothing back to "pyxler.ini". Workers call
    // it after they advanced and saved the device ID; from a worker thread each control change
    // waits until the user-interface thread has handled its notification. Nothing without a
    // record.
    void RefreshUiFromRecord();
    // The version-0x200 part of RefreshUiFromRecord (side files, item addresses, ignore ranges,
    // firmware version).
    void ShowSettingsRecord();
    // Shows and hides the form's controls for the chip type (engine/chip_visibility.h);
    // the Read flash button follows [common] "enRd" (default 1). Returns 0.
    int ShowControlsForChip(int chipType);
    // Non-zero when the control's own visible flag is set (whatever its parent's).
    int IsCtrlVisible(int id) const;
    // VQ2230: sets the information-block record of the tag (0xCF10 name, 0xCF11 device ID) in
    // the image buffer and rewrites the image file with the bytes below the flash's last sector.
    // The file is rewritten only when imagePath (the form's: the image-path edit 1003) names the
    // file the buffer holds.
    //   IMAGE_OK, IMAGE_NO_FLASH_SIZE or IMAGE_NO_INFO_BLOCK (nothing patched or written),
    //   IMAGE_NOT_HELD (patched, no file written), IMAGE_WRITE_FAILED (the file is as it was).
    int PatchImageInfo2230(uint16_t tag, const void* data, uint16_t length);
    int PatchImageInfo2230(uint16_t tag, const void* data, uint16_t length, const std::string& imagePath);

    // ---- Device port: open and close, raw transactions, modem-line reset (engine/view_port.cpp) ----
    // Workers call these on their own thread, the port buttons on the user-interface thread while
    // no worker runs; at most one transaction may be in progress in the process.
    // Opens m_port at baudRate on the port named port, or, with kPortOfForm, on the port chosen
    // in the port combo (1029). A port left open (by "Run Firmware" or the Open-port button) is
    // closed first. The name is stored in m_strComPort before the open, also when it fails.
    //    1 opened, 0 the port cannot be opened, -1 the chosen item's text is empty,
    //   -2 nothing is chosen in the combo.
    int OpenMainPort(uint32_t baudRate, const std::string& port);
    // Closes m_port: 0, or -1 when it was not open.
    int CloseMainPort();
    // Starts a transaction on m_port (CMyUartPort::StartTransaction); MainPortRecv is one poll
    // step of it: 0 waiting, 1 complete, -1 time-out.
    int MainPortSend(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t expectedLen,
                     float timeoutSeconds);
    int MainPortRecv();
    // Busy wait of at least the given microseconds (WaitMicroseconds, link/port_wrappers.h).
    double DelayMicroseconds(int64_t microseconds);
    // The working baud rate of the run (m_run.baud). Any thread.
    uint32_t GetBaudRate() const;
    // The number in the text of the form's baud combo's (1085) chosen item (0 when none is
    // chosen), cut to 32 bits: the working rate of a run the form starts. Any thread.
    uint32_t FormBaudRate() const;
    // The chip type of the running operation: the one TakeOperationChipType took when the
    // dispatch started it, so that a chip combo changed meanwhile does not change the run's
    // steps; outside a run (before the dispatch, after the finish step) the chosen one
    // (GetChosenChipType). Any thread.
    int GetOperationChipType() const;
    // The chip type chosen now: the chip combo's (1001) selection in form mode, m_nCliChip on
    // the command line. For steps outside a run; a run's steps ask GetOperationChipType.
    int GetChosenChipType() const;
    // Takes the chosen chip type as the chip type of the operation that starts now and returns
    // it. Whatever starts a run (the dispatch, a scanned-ID write) calls it once, before the
    // worker thread starts; the finish step (or a start that starts nothing) lets it go with
    // ReleaseOperationChipType.
    int TakeOperationChipType();
    void ReleaseOperationChipType();
    // As TakeOperationChipType, but only when no operation holds a chip type now, in one atomic
    // step: false (nothing taken) while another run is on.
    bool TryTakeOperationChipType();

    // ---- Device port: one-shot boot-loader commands (engine/view_port.cpp) ----
    // Each runs one command of CBootIntf on m_port and returns its result (1, -1 or -2). An
    // erase or write whose reply reports a failure status (the flash did not take it) gives
    // kCommandReportedFailure, with the status noted as the run's reason.
    int CaptureBus();                                                // link check, 1.5 ms
    int SetBaudRate(uint32_t baudRate);
    // Also keeps an id read in m_nFlashIdShown.
    int ReadFlashId(uint32_t* jedecId);
    int ReadSector(uint32_t address, uint8_t* sector);               // 4096 bytes
    int WriteSector(uint32_t address, const uint8_t* sector);        // 4096 bytes
    int EraseSector(uint32_t address);
    int EraseBlock(uint8_t eraseOpcode, uint32_t address);
    int ReadFlashCrc(uint32_t start, uint32_t length, uint32_t* crc); // 10 s
    int RebootDevice();                                              // three reboot frames; 1
    // The long command 0x06 (at most 256 bytes) through MainPortSend/MainPortRecv: 1, -1 no
    // reply within 2.5 s, -2 the reply fails the check (or a count outside 1..256).
    int FlashWrite(uint32_t address, const uint8_t* data, uint32_t count);
    // The reset frame written once, raw, with 3 ms before and 5 ms after; 0.
    int SendResetFrame();
    static constexpr int kCommandReportedFailure = -3;
    static constexpr float kCaptureBusTimeout = 0.0015f;
    static constexpr int kReadFlashCrcTimeout = 10;

    // ---- Device port: flash protection and watchdog (engine/view_port.cpp) ----
    // CBootIntf::SetFlashProtect on m_port: 1, -1 id not in the flash table, -2 not taken in 1 s.
    int SetFlashProtect(uint32_t jedecId, int protect);
    int ProtectFlash(uint32_t jedecId);
    // Remembers the id in m_nFlashId, then unprotects.
    int UnprotectFlash(uint32_t jedecId);
    // VQ2210 watchdog writes; for another chip type they send nothing and return 1.
    int WatchdogReboot2210();  // period 1: the target restarts
    int WatchdogOff2210();     // period 0
    // The longest period, for any chip type; the first write's result when it failed (the
    // second is then not sent), else the second's; a lost reply (-1) counts as fed (1), so that
    // one lost reply never aborts a download (a dead link fails the next command).
    int WatchdogFeedMax();
    // The block engine's progress callback of VQ2210 downloads: WatchdogFeedMax.
    int WatchdogKeepAlive();
    int Reboot2210Thrice();    // three watchdog restarts; 1

    // ---- VQ2210 family (engine/vq2210_connect.cpp; the steps in engine/vq2210.h) ----
    // Captures a VQ2210-family boot loader on the open device port and prepares the chip:
    //    1 captured, at the working baud rate, watchdog off;
    //    2 captured a VQ2220 part, at 115200 (only configuration records may follow);
    //   <0 the operation has already been ended through FinishOperation with this code: -9 no
    //      link check or handshake answered within timeoutSeconds (m_nTmrGetBus), stopped, or
    //      chip id not read; -19 the VQ2240 register fix-up failed; -10 baud switch or watchdog.
    // The caller returns at once on a result below 1.
    int ConnectDevice2210(float timeoutSeconds);

    // ---- Finish step and result display (engine/finish_step.cpp) ----
    // Ends an operation; the worker calls one of the two exactly once, as its last device work.
    // Sets m_bFinished first, clears m_bScanBusy, restores the device port as the run's request
    // says (stage 19: with rebootWhenDone the reboot, and the port kept open with
    // keepPortForFirmware, unless the chip type closes it (VQ5190) or the finish is the lite
    // one; an earlier stage: RebootAtBothRates reboots at the working rate, closes, reopens at
    // 115200 on the run's port, reboots and closes; Close reboots with rebootWhenDone and
    // closes), m_nResult := result, the full form frees the /f table; then the report's End with
    // the result and, for a failure, the reason noted (or the code's own, OpResultReason), and
    // the run's chip type is let go. Returns result. function and line (the caller's) are not
    // used.
    int FinishOperation(int result, const char* function = nullptr, int line = 0);
    int FinishOperationLite(int result);
    // idle 0: caption "Stop" ("停止"), m_bFinished := 0, m_nStop := 0, and every enabled input
    // control of the form but the Program/Stop button 1034 (buttons, boxes, edits, lists) disabled,
    // so nothing can change the record, the image or the port while the worker uses them.
    // idle 1: m_nStop := 1, waits for m_bFinished, caption "Program" ("烧录"), the controls that
    // idle 0 disabled enabled again.
    void SetProgramButton(int idle);
    // The result picture (1051): OK for 1 or more, FAIL below 0, IDLE for 0.
    void SetResultBitmap(int result);
    // The close request of the main window in command-line mode: the form's loop is asked to
    // quit (CMessageLoop::Quit), after which the application tears down and ends the process
    // with ProcessExitStatus(m_nExitCode). Any thread.
    void PostCloseRequest();

    // ---- R: the run's report and request ----
    RunRequest m_run;                       // set by BeginRun; read by the workers
    std::string m_strRunFailure;            // the reason noted for the run's failure (worker thread)

    // ---- S: settings record and buffers (start: null; allocated by the view's start-up) ----
    SettingsRecord* m_pSettings = nullptr;  // current chip type's record; loaders, form edits, command line
    uint8_t* m_pImageBuf = nullptr;         // the loaded image; image loading writes, workers read
    uint32_t m_nImageBufSize = 0;           // bytes at m_pImageBuf: every image access stays below it
    uint8_t* m_pReadBuf = nullptr;          // read-back buffer of the read-back workers
    uint32_t m_nReadBufSize = 0;            // bytes at m_pReadBuf: every read-back stays below it
    std::string m_strLicNames;              // licence file's column names; licence reader writes, factory record reads
    std::string m_strImageFile;             // the file whose bytes the image buffer holds (LoadBinFile); empty: none

    // ---- D: devices and ports ----
    // Reads the six [USBsetting] ids into the fields below (defaults 0x0416/0x0602/3 and
    // 0x10c4/0x0033/0), and the station's USB port from the environment (engine/usb_settings.cpp).
    void LoadUsbSettings();
    uint32_t m_nAppVid = 0;                 // application-mode HID interface: set at start-up and
    uint32_t m_nAppPid = 0;                 //   by the USB Save button, read by the USB download
    uint32_t m_nAppIntf = 0;
    uint32_t m_nBootVid = 0;                // boot-mode HID interface, likewise
    uint32_t m_nBootPid = 0;
    uint32_t m_nBootIntf = 0;
    std::string m_strUsbPort;               // this station's USB port ("1-1.2", PYXLER_USB_PORT); empty: none
    std::string m_strComPort;               // device port by name ("/dev/ttyUSB0"): from -p or the last form-mode open
    uint32_t m_nBaud = 0;                   // working baud rate of command-line mode (INI "baudrate", -p)
    int32_t m_nBaudSel = 0;                 // baud radio buttons 1030-1032: 0 115200, 1 1 Mbps, 2 2 Mbps (start-up: 1)
    CMyUartPort m_port;                     // the device port: opened per operation, released by the finish step

    // ---- F: language and mode flags ----
    std::atomic<uint8_t> m_bTakeIdFromImage{0};  // VQ2210 loaders take ID and name from the image; edits clear it
    std::atomic<uint8_t> m_bFilling{0};     // the form is being filled from the record (workers set it too)
    uint8_t m_bChinese = 0;                 // UI language: 1 Chinese, 0 English
    uint8_t m_bGuiMode = 0;                 // 1 form mode, 0 command-line mode
    uint8_t m_bCsFlag = 0;                  // VQ5120: unprotect before and protect after a run
    uint32_t m_bInitDone = 0;               // form initialisation finished: edits go to the INI file

    // ---- O: operation state ----
    std::atomic<uint32_t> m_nStop{0};       // stop request: user interface writes, workers poll
    PublishedFlag<uint8_t> m_bFinished{0};  // set first thing by the finish step; the Stop handling waits for it
    RelaxedField<uint32_t> m_nCurAddr{0};   // progress: flash address or byte count the worker reached
    RelaxedField<uint32_t> m_nStage{0};     // OpStage 0..18, 19 finished
    // The run has entered a stage that may change the device (StageMayChangeDevice): until then
    // it has sent nothing that changes the device's flash. Cleared by BeginRun, set by SetStage.
    RelaxedField<uint8_t> m_bDeviceChangeBegun{0};
    RelaxedField<int32_t> m_nResult{0};     // OpResult: 1 running or success, else the failure code
    MTimer m_timer;                         // stopwatch of the current operation
    uint32_t m_dwWorkerTid = 0;             // thread id of the current worker
    uint32_t m_bReprotect = 0;              // re-protect request of the form-mode finish step
    uint32_t m_nFlashId = 0;                // JEDEC id remembered by the unprotect wrapper
    // The flash's JEDEC id as the run read it (ReadFlashId), for the status display's "Flash ID"
    // line; every form-mode start clears it. Worker writes, user interface reads.
    std::atomic<uint32_t> m_nFlashIdShown{0};
    // The run shows its own text in the status edit (the eFuse read): timer 1 leaves the status
    // alone. Set by the start of such a run, cleared by the start of any other.
    std::atomic<uint8_t> m_bStatusByRun{0};
    uint32_t m_nTry2210 = 0;                // VQ2210 download try: 1 erase, 0 no erase
    // VQ2210 download: 1 once a try has begun copying the sector at 0xFF000 to the last sector
    // of a 2 MiB flash (its first erase or write), until the copy has been read back whole or
    // erased again (0 again).
    uint32_t m_nCopy2210 = 0;
    uint32_t m_nTmrErase = 0;               // USB download pauses in ms (INI "tmrErase",
    uint32_t m_nTmrWrite = 0;               //   "tmrWrite", "tmrWHold")
    uint32_t m_nTmrWHold = 0;
    uint32_t m_nTmrGetBus = 0;              // bus-acquisition time-out in seconds (INI "tmrGetBus")
    // ChipType of the running operation, taken by the dispatch; kNoChipType outside a run.
    std::atomic<int32_t> m_nRunChip{kNoChipType};

    // ---- C: command line ----
    int32_t m_nCliChip = kNoChipType;       // ChipType given by -t
    CByteBuf m_extraImages;                 // kExtraImageSlots ExtraImage entries (/f), empty until the parser fills it
    uint32_t m_nExtraImages = 0;            // number of /f options taken
    std::string m_strDumpFile;              // read-back output file (-r)
    std::string m_strRecordFile;            // factory record CSV (INI "logFile", -w)
    std::string m_strRebootCmd;             // reboot text of the text grab (-b, with "\r\n"); empty: "reboot\r\n"
    int32_t m_nExitDelay = 0;               // seconds to wait before closing (-T)
    int32_t m_nChannel = 0;                 // channel of the result line (-C)
    uint32_t m_nCliOptions = 0;             // CliOption bits (-e)

    // ---- N: 2-D code scanner ----
    std::atomic<uint8_t> m_bScanBusy{0};    // a scanned-ID write runs; codes arriving meanwhile are dropped
    std::atomic<uint8_t> m_bScanMode{0};    // the scanner is switched on
    std::atomic<uint32_t> m_nScanStop{0};   // stop request to the scanner reader
    PublishedFlag<uint32_t> m_nScanAck{0};  // the reader's acknowledgement of the stop request
    uint32_t m_dwScanReaderTid = 0;
    uint32_t m_dwScanWriterTid = 0;
    uint8_t m_scanId[6] = {};               // scanned device ID, least significant byte first
    CMyUartPort m_scanPort;                 // the scanner's serial port, open while the scanner is on

    // ---- Exit code of a command-line run (the application reads it) ----
    // 0 at start; the console report stores the run's result at its end
    // (app/console_report.h). The application object cannot be reached from here, so it keeps
    // its own exit code for what happens before a view exists and takes this one once the
    // form's loop has ended; the process exit status is ProcessExitStatus(m_nExitCode)
    // (engine/op_result.h).
    std::atomic<int32_t> m_nExitCode{0};

    // ---- The form model: every control of dialog 101, by id ----
    CForm m_form;

    // ---- Threads the view started (declared last: they end before the fields they use) ----
    CThreadHandle m_hWorker;                // the current worker
    CThreadHandle m_hScanReader;            // the scanner reader
    CThreadHandle m_hScanWriter;            // the scanned-ID write thread

private:
    IRunReport* m_pReport = nullptr;        // set by SetReport
    std::mutex m_runLockedLock;
    std::vector<int> m_runLockedControls;   // disabled by SetProgramButton(0), enabled again by (1)

    // ---- Finish step (engine/finish_step.cpp) ----
    int StatusOf(const CBootIntf& boot, int result, const char* step, uint32_t address);
    int FinishStep(int result, bool full);
    void RestorePortAfterRun(bool full);
};

// ---- Device records (engine/view_port.cpp) ----
// The VQ2230 device's address (6 bytes) and name (up to 32 bytes, no NUL) read from its
// information sector through m_port (ReadDeviceInfoTags of link/device_info.h), each sector
// confirmed by the device's CRC (ReadSectorConfirmed): the run writes them back.
int ReadDeviceInfoTags(CViewCore& view, uint8_t* address, uint8_t* name);
