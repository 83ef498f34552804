// The one seam through which a run tells what happens: its stage and progress, console lines,
// warnings, questions and refusals, and its end with the code and the reason. Workers report
// through it and nothing else: the engine writes no form control, calls no message box and
// never asks whether the run is the form's or the command line's. Whoever starts a run sets the
// report and the run's request (CViewCore::BeginRun): the form's report (app/form_report.h)
// shows boxes, the progress bar's range and the busy look; the console's (app/console_report.h)
// prints the command line's progress, result and failure lines; tests record what a run
// reported (tests/common/recording_report.h).
//
// The operation state (stage, progress value, result) stays in the view's atomic fields, which
// the form's status timer draws; the report is told each change as it happens, on the worker's
// thread.
#pragma once

#include "platform/ui/message_box.h"
#include "settings/side_files.h"

#include <array>
#include <cstdint>
#include <string>

class IRunReport {
public:
    virtual ~IRunReport() = default;

    // ---- The start ----
    // The run has started (its device port is open): the form shows its busy look (the Stop
    // caption, no result picture, an empty bar) and draws the run's state every drawEveryMs.
    virtual void Begin(unsigned drawEveryMs) = 0;

    // ---- While the run works ----
    // The run enters an OpStage (the view's m_nStage holds it already).
    virtual void Stage(uint32_t stage) = 0;
    // A step starts whose progress (the view's m_nCurAddr: a flash address, a byte or a sector
    // count, as the worker publishes it) runs from low to high.
    virtual void Work(uint32_t low, uint32_t high) = 0;
    // The step has done one piece at this flash address (the command line's progress line).
    virtual void Step(uint32_t address) = 0;
    // The step's work is all done.
    virtual void WorkDone() = 0;
    // A console line: printed by the command line with its option 8, ended as option 0x20 says.
    virtual void Line(const std::string& text) = 0;
    // Console text as it is, printed by the command line whatever its options (the capture's
    // lines, the flash check's listings).
    virtual void Print(const std::string& text) = 0;
    // The run's own text for the status display (the eFuse bytes it read).
    virtual void Status(const std::string& text) = 0;
    // The run changed the settings record; with reload, the chip type's settings in
    // "pyxler.ini" too. The form shows them (loaded again first with reload).
    virtual void RecordChanged(bool reload) = 0;
    // A device ID to show as the six two-digit groups of the form's ID edits, the most
    // significant first (the MAC a licence record names).
    virtual void ShowDeviceId(const std::array<std::string, 6>& groups) = 0;
    // The flash address the run writes the device ID at, for the form's ID-address edit (the
    // ID sector the device names, where it differs from the edit's).
    virtual void ShowIdAddress(uint32_t address) = 0;
    // Something that does not change the run's result but must not go unnoticed.
    virtual void Warning(const UiMessageBoxRequest& message) = 0;
    // Why the run fails: it ends with a failure code after this.
    virtual void Refusal(const UiMessageBoxRequest& message) = 0;
    // A question to the operator; the answer (a UiAnswer).
    virtual int Ask(const UiMessageBoxRequest& question) = 0;

    // ---- The end ----
    // The run has ended (the device port is restored) with result (OpResult, 1 success) and,
    // for a failure, its reason.
    virtual void End(int result, const std::string& reason) = 0;
    // A closing report after the end (a read-back's summary, a verify report).
    virtual void Notice(const UiMessageBoxRequest& message) = 0;
};

// The report of a view that no one gave one: it shows and prints nothing, and a question gets
// the answer that does not go on.
IRunReport& SilentRunReport();

// How a run leaves the device and its port at the end (CViewCore::FinishOperation).
enum class RunEndRestore : uint8_t {
    Close,              // close the port (after the reboot of rebootWhenDone)
    RebootAtBothRates,  // a run that ended before its last stage: reboot the target at the
                        // working rate and again at 115200, then close (the form)
};

// The files of a run and how it reads its licence file, fixed when the run starts, so that a
// station's run uses its own files: during the run the engine reads "pyxler.ini" only for the
// counters and IDs its claims take (under the lock), never a path, and no form control. Two
// stations (or two windows) on one settings file each run with their own files.
struct RunFiles {
    std::string image;        // the image file (the form's image, -f); empty: none
    std::string licence;      // the licence file (the form's, -l); empty: none
    // The key of the licence file's use counter (its next-record offset under this key followed
    // by "Offset") in the chip section: the file's canonical path (LicenceCounterKey), so that
    // every spelling of one file shares one counter. The run reads its records from this path, so
    // a link re-pointed during the run changes nothing for it.
    std::string licenceKey;
    std::string calibration;  // the calibration file (the form's, -c); empty: none
    std::string keyFile;      // the eFuse key file (the form's); empty: none
    // The chip section's "manu" (its flow's default when the key is missing) and the product
    // secret ("product_secret" of the chip section, else of [common]).
    std::string licenceFormat;
    std::string productSecret;
};

// What a run was asked to do, taken once when it starts: its inputs (files, options, "Auto
// Increase ID") and where a run of the form and one of the command line differ. Whoever starts
// the run fills it; the workers read it.
struct RunRequest {
    // The device port the run opened (the form's chosen port, or -p), for a capture that opens
    // it again.
    std::string port;
    // The working baud rate: the form's baud combo, or -p's (a command-line read-back works at
    // 115200).
    uint32_t baud = 115200;
    // The device ID of the run is the operator's (-a): written as given, neither taken from nor
    // stored in "pyxler.ini".
    bool idGiven = false;
    // "Auto Increase ID" rolls the chip type's ID in this run (the form's box; on the command
    // line only for a chip type whose row rolls it there).
    bool autoIncreaseId = false;
    // The states of boxes 1018 ("Auto Increase ID") and 1021 ("Run Firmware") as the run found
    // them, which a save of the chip's settings during the run writes (CViewCore::SaveRunSettings).
    bool autoIncreaseBox = false;
    bool runFirmwareBox = false;
    // The record's device ID is the one the operator edits and may be saved with the settings
    // (the form); the command line's ID is never stored.
    bool storesRecordId = false;
    // A good run saves the chip type's settings to "pyxler.ini" (the command line, whose
    // options the form did not store as they were given).
    bool saveSettings = false;
    // A run that reached its last stage reboots the target into its firmware ("Run Firmware",
    // option 2)...
    bool rebootWhenDone = false;
    // ...and keeps the device port open for it (the form; closed for a VQ5190 and after the
    // lite finish).
    bool keepPortForFirmware = false;
    // A run that ended before its last stage.
    RunEndRestore restore = RunEndRestore::Close;
    // The form's ID-address edit (1023) as typed, which a scanned-ID write checks (empty on the
    // command line).
    std::string idAddressText;
    RunFiles files;
};

class CViewCore;

// The request of a run the form starts, from its controls: the port chosen in the port combo
// (the empty name), the baud combo's rate, "Auto Increase ID" (1018), "Run Firmware" (1021)
// with the port kept open for the firmware, the reboot at both rates after a run that ended
// early, the ID-address edit's text, and the files the form holds (the image-path edit, else the
// record's image; the record's side files; the eFuse key-file edit).
RunRequest FormRunRequest(const CViewCore& view);
// The request of a run the command line starts (a read-back with readBack), from its options:
// -p's port and rate (a read-back at 115200), -a's ID as given, "Auto Increase ID" only for a
// chip type whose row rolls it on the command line, the settings saved after a good run (unless
// the settings file cannot be read, which the run's start has said), option 2's reboot, and the
// files of -f, -l and -c (the record's side files).
RunRequest CommandLineRunRequest(const CViewCore& view, bool readBack);
// The files of a run of the view's record (its image and side files) and the chip section's
// licence format and product secret, as they are now.
RunFiles RecordRunFiles(const CViewCore& view);
// A run's files as the loaders take a station's own files (settings/chip_loaders.h), so that the
// record loaded again after the run keeps them.
SideFilePaths SideFilesOfRun(const RunFiles& files);
