// Command-line mode, the apply step: the request of the parsed words (app/cli_request.h) gets its
// chip type, its files and the chip's settings are checked, the settings record and the image are
// made ready, the device port is opened, then the run's settings go to "pyxler.ini" in one write,
// the view's fields are set, the console opens and the program or read-back dispatch starts the
// worker on the port. Nothing is written, printed or released before every check has passed and
// the port is held.
#include "app/pyxler_view.h"

#include "app/cli_error.h"
#include "app/console_window.h"
#include "app/pyxler_app.h"
#include "engine/chip_profiles.h"
#include "engine/device_plan.h"
#include "engine/worker_5120.h"
#include "link/boot_constants.h"
#include "platform/port_holders.h"
#include "platform/ui/message_box.h"
#include "settings/chip_types.h"
#include "settings/image_file.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "settings/settings_record.h"
#include "settings/side_files.h"
#include "settings/tlv_list.h"
#include "support/cli_options.h"
#include "support/crc32.h"
#include "support/files.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t kExtraImagePathMax = sizeof(ExtraImage::path) - 1;

using IniValues = std::vector<std::pair<std::string, std::string>>;
using IniSections = std::vector<std::pair<std::string, IniValues>>;

std::string Decimal(uint32_t value)
{
    return std::to_string(static_cast<int>(value));
}

// The settings a run keeps in "pyxler.ini" (-f, -l, -c, -w), so that the form shows them later.
IniSections RunSettings(const CliRequest& r, const std::string& section)
{
    IniValues chip;
    if (r.image) {
        chip.emplace_back(kIniKeyImageFile, r.image->path);
        chip.emplace_back("startAddr", Decimal(r.image->address.value_or(0)));
    }
    if (r.licence) {
        chip.emplace_back(kIniKeyLicenceFile, r.licence->path);
        if (r.licence->address)
            chip.emplace_back("licAddr", Decimal(*r.licence->address));
    }
    if (r.calibration) {
        chip.emplace_back(kIniKeyAdjustFile, r.calibration->path);
        if (r.calibration->address)
            chip.emplace_back("adjAddr", Decimal(*r.calibration->address));
    }
    IniSections sections;
    if (!chip.empty())
        sections.emplace_back(section, std::move(chip));
    if (r.recordFile)
        sections.push_back({kIniCommonSection, {{kIniKeyLogFile, *r.recordFile}}});
    return sections;
}

// The file an option names, as an input of the run: a regular file that can be read and holds
// bytes. False, with the refusal line naming it and the system's reason.
bool CheckInputFile(const std::string& what, const std::string& path, uint64_t* length = nullptr)
{
    uint64_t size = 0;
    std::string problem = InputFileProblem(path, &size);
    if (problem.empty() && size == 0)
        problem = "it is empty";
    if (!problem.empty()) {
        CliError("%s %s: %s", what.c_str(), path.c_str(), problem.c_str());
        return false;
    }
    if (length)
        *length = size;
    return true;
}

// An image of length bytes, padded to whole sectors as a load pads it, fits the image buffer.
// False, with the refusal line.
bool CheckFitsImageBuffer(const char* what, const std::string& path, uint64_t length, uint32_t imageBufSize)
{
    const uint64_t needed = AlignUp(length, kImageAlignMax);
    if (needed <= imageBufSize)
        return true;
    CliError("%s %s needs %llu bytes, more than the image buffer's %u bytes (INI \"fileBufSz\")", what, path.c_str(),
             static_cast<unsigned long long>(needed), imageBufSize);
    return false;
}

bool CheckExtraImages(const CliRequest& r, uint32_t imageBufSize)
{
    for (const CliFile& extra : r.extraImages) {
        uint64_t length = 0;
        if (!CheckInputFile("extra image", extra.path, &length))
            return false;
        if (extra.path.size() > kExtraImagePathMax) {
            CliError("extra image path longer than %zu bytes: %s", kExtraImagePathMax, extra.path.c_str());
            return false;
        }
        if (!CheckFitsImageBuffer("extra image", extra.path, length, imageBufSize))
            return false;
    }
    return true;
}

// The licence and calibration files: an address for them in the chip's record, and files that can
// be read and hold bytes.
bool CheckItemFiles(const CliRequest& r, const SettingsRecord& record, const std::string& section)
{
    const struct {
        const std::optional<CliFile>& file;
        const char* what;
        const char* option;
    } items[] = {{r.licence, "licence", "-l"}, {r.calibration, "calibration", "-c"}};
    for (const auto& item : items) {
        if (!item.file)
            continue;
        if (record.ver != kSettingsVer200) {
            // The item addresses share their bytes with the image path of such a record.
            CliError("%s: the %s settings have no %s address (ver=%d; only ver=512 records hold one)", item.option,
                     section.c_str(), item.what, static_cast<int>(record.ver));
            return false;
        }
        if (!CheckInputFile(std::string(item.what) + " file", item.file->path))
            return false;
    }
    return true;
}

// The licence record the run would claim, looked up (not taken) in the run's files: a header
// without records, or records used up, refuse the run here.
bool CheckLicenceRecord(CPyxlerView& view, const CliRequest& r, const RunFiles& files)
{
    if (!r.licence)
        return true;
    std::string reason;
    if (PeekLicenceRecordOf(view, r.chip, kItemSectorSize, &reason, nullptr, &files))
        return true;
    CliError("-l: %s", reason.c_str());
    return false;
}

// A run that would roll the device ID by 0 (or past the last ID): refused with its reason.
bool CheckIdRoll(const CPyxlerView& view, const RunRequest& run, int chip, const SettingsRecord& record)
{
    std::string refusal;
    if (DeviceIdRollAllowed(view, run, chip, record, &refusal))
        return true;
    CliError("%s", refusal.c_str());
    return false;
}

// The image of -f: a file that can be read, holds bytes and fits the image buffer.
bool CheckImageFile(const CliRequest& r, uint32_t imageBufSize)
{
    uint64_t length = 0;
    return !r.image || (CheckInputFile("image file", r.image->path, &length) &&
                        CheckFitsImageBuffer("image file", r.image->path, length, imageBufSize));
}

// -r: the range and the read-back buffer as the chip type's read-back checks them before the
// device. False, with the refusal line.
bool CheckReadBack(const CliRequest& r, const SettingsRecord& record, uint32_t readBufSize)
{
    const ChipWorkers* workers = ChipProfileOf(r.chip).workers;
    if (!r.readBack || !workers || !workers->readBackProblem)
        return true;
    const std::string problem = workers->readBackProblem(record, readBufSize);
    if (problem.empty())
        return true;
    CliError("-r: %s", problem.c_str());
    return false;
}

// Images of the run that would take each other's bytes (the main image, the boot region of
// option 4 and the extra images, as the run writes them): refused with both ranges.
bool CheckImageOverlap(const CliRequest& r, const SettingsRecord& record, const std::vector<ExtraImageRange>& extras)
{
    const std::string problem = ImageOverlapProblem(record, (r.OptionBits() & CLI_UPDATE_BOOT) != 0, extras);
    if (problem.empty())
        return true;
    CliError("%s", problem.c_str());
    return false;
}

// The record's fields the options set; progFlag holds only what they ask for.
void FillRecord(SettingsRecord& record, const CliRequest& r)
{
    record.progFlag = 0;
    uint32_t flags = 0;
    if (r.readBack) {
        record.startAddr = r.readBack->start;
        record.fileLen = r.readBack->length;
        flags |= PF_MAIN_BIN;
    }
    if (r.image) {
        record.startAddr = r.image->address.value_or(0);
        flags |= PF_MAIN_BIN;
    }
    if (r.deviceId) {
        SetDeviceId(record, r.deviceId->data());
        record.infoAddr = r.deviceIdAddress.value_or(record.infoAddr);
        record.infoSz = kDeviceIdSize;
        flags |= PF_DEVICE_ID;
    }
    if (r.licence) {
        record.licAddr = r.licence->address.value_or(record.licAddr);
        flags |= PF_LIC_CODE;
    }
    if (r.calibration) {
        record.adjAddr = r.calibration->address.value_or(record.adjAddr);
        flags |= PF_ADJUST;
    }
    if (r.ignoreRanges) {
        if (record.ver == kSettingsVer200)
            std::copy(r.ignoreRanges->begin(), r.ignoreRanges->end(), record.ignDesc);
        flags |= PF_IGNORE_SECTIONS;
    }
    record.progFlag = flags;
}

// The side-file list rewritten from its start (version 0x200); a version-0x100 record keeps the
// image path in its own field. False, with the reason, when the paths do not fit.
bool FillSideFiles(SettingsRecord& record, const CliRequest& r)
{
    if (record.ver != kSettingsVer200) {
        if (!r.image)
            return true;
        const std::string& path = r.image->path;
        if (path.size() >= sizeof(record.fileName)) {
            CliError("image path longer than %zu bytes: %s", sizeof(record.fileName) - 1, path.c_str());
            return false;
        }
        std::memset(record.fileName, 0, sizeof(record.fileName));
        std::memcpy(record.fileName, path.data(), path.size());
        return true;
    }
    uint8_t* at = TlvListBegin(record);
    if (r.image)
        at = PutTlv(record, at, r.image->path, TLV_IMAGE_FILE);
    if (r.licence)
        at = PutTlv(record, at, r.licence->path, TLV_LICENCE_FILE);
    if (r.calibration)
        at = PutTlv(record, at, r.calibration->path, TLV_ADJUST_FILE);
    if (!PutTlvEnd(record, at)) {
        CliError("the side-file paths do not fit in the settings record");
        return false;
    }
    return true;
}

// The chip's settings loaded; the files checked; the record, its side-file list, the image and
// the extra-image table made ready in memory; then the run as it would start checked: its images
// against each other, its read-back, the licence record it would claim and its ID roll. False,
// with the refusal line: nothing was written and no port opened.
// The chip's settings with the run's own image, never the one an earlier run stored ("fileName"):
// that file is not this run's, and a line about it would name a file no word named. The loader's
// messages about the image are not shown: the command line has checked the file (CheckImageFile)
// and checks its layout itself (LoadCommandLineImage), each refusal with its one line.
void LoadRunSettings(CPyxlerView& view, const CliRequest& request)
{
    SideFilePaths own;
    own.image = request.image ? request.image->path : std::string();
    UiMessageBoxHandler shown = SetMessageBoxHandler([](const UiMessageBoxRequest& box) {
        return UiAnswerThatDoesNotGoOn(box.type);
    });
    view.LoadChipSettings(request.chip, view.m_pSettings, &own);
    SetMessageBoxHandler(std::move(shown));
}

bool PrepareRun(CPyxlerView& view, const CliRequest& request, const std::string& section)
{
    if (!CheckExtraImages(request, view.m_nImageBufSize) || !CheckImageFile(request, view.m_nImageBufSize))
        return false;
    LoadRunSettings(view, request);
    SettingsRecord& record = *view.m_pSettings;
    if (!CheckItemFiles(request, record, section))
        return false;
    FillRecord(record, request);
    if (!FillSideFiles(record, request) || (request.image && !view.LoadCommandLineImage(request)) ||
        !view.FillExtraImages(request))
        return false;
    const RunRequest run = CommandLineRunRequest(view, request.readBack.has_value());
    const auto* extras = reinterpret_cast<const ExtraImage*>(view.m_extraImages.Get());
    return CheckImageOverlap(request, record, ExtraImageRanges(extras, view.m_nExtraImages)) &&
           CheckReadBack(request, record, view.m_nReadBufSize) && CheckLicenceRecord(view, request, run.files) &&
           CheckIdRoll(view, run, request.chip, record);
}

// The refusal of a run whose settings cannot be saved: the settings file and why (the system's
// reason, or that no settings file can be found and what to set).
std::string SettingsNotSavedReason(const std::string& why)
{
    const std::string path = GetIniPath();
    if (path.empty())
        return std::string("the settings of this run cannot be saved: no settings file (") + kIniPathHint +
               "): nothing was programmed";
    return "the settings of this run cannot be saved in " + path + " (" + why + "): nothing was programmed";
}

}  // namespace

int CPyxlerView::ParseCommandLine(const CliParse& parse)
{
    const int applied = ApplyCommandLine(parse);
    if (applied < 1)
        return applied;
    if (!m_strDumpFile.empty())
        StartReadFlash();
    else
        StartProgram();
    return 1;
}

int CPyxlerView::ApplyCommandLine(const std::vector<std::string>& words)
{
    std::string currentDir;
    GetCurrentDir(currentDir);
    return ApplyCommandLine(ParseCommandLineWords(words, currentDir));
}

int CPyxlerView::ApplyCommandLine(const CliParse& words)
{
    // The chip type by its name in the UI language, and what its row allows.
    CliParse parse = words;
    ResolveCliChip(parse, m_bChinese != 0);
    if (!parse.Accepted()) {
        CliError("%s", parse.reason.c_str());
        return parse.code;
    }
    const CliRequest& request = parse.request;
    m_nCliChip = request.chip;
    m_nStop = 0;
    m_bFinished = 0;
    if (!m_pSettings) {
        CliError("no settings record");
        return kCliRefused;
    }
    // The chip's settings, the files and the image, checked and made ready in memory; then the
    // device port, held from here on: a port that cannot be had refuses the run before anything
    // is stored, and no instance after this one in the start-up queue can take it.
    const std::string section = GetChipName(request.chip, m_bChinese != 0);
    if (!PrepareRun(*this, request, section) || !OpenCommandLinePort(request.port))
        return kCliRefused;
    // Every option is sound: the run's settings go to "pyxler.ini" now, all of them or none; a run
    // whose settings cannot be saved does not start.
    const IniSections settings = RunSettings(request, section);
    if (std::string why; !settings.empty() && !WriteIniSections(settings, &why)) {
        CloseMainPort();
        CliError("%s", SettingsNotSavedReason(why).c_str());
        return kCliRefused;
    }
    // A run that stores nothing goes on with the settings it could read, and says what it could not.
    if (const std::string problem = IniFileProblem(); settings.empty() && !problem.empty())
        CliWarning("the settings file %s", problem.c_str());
    SetCommandLineFields(request);
    if (request.image) {
        const uint32_t length = m_pSettings->fileLen;
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, ",fileLen=%d[0x%.8x]\r\n", int(length), length);
        ConsolePrint("fn=" + request.image->path + numbers);
    }
    if (m_nCliOptions & CLI_CONSOLE)
        InitConsoleWindow();
    // Leave the start-up queue now, so that the next instance starts while this one programs.
    if ((m_nCliOptions & CLI_EARLY_RELEASE) && m_pApp)
        m_pApp->ReleaseInstanceSlot();
    std::fputs("begin programm...\r\n", stdout);
    std::fflush(stdout);
    return 1;
}

bool CPyxlerView::OpenCommandLinePort(const std::string& port)
{
    if (OpenMainPort(kBootBaudRate, port) == 1)
        return true;
    // The programs that hold the port, where another one does: the usual one is a pyxler before.
    const std::string holders = m_port.OpenFailedInUse() ? DescribePortHolders(PortHolders(port)) : std::string();
    CliError("the device port %s cannot be opened: %s%s%s", port.c_str(), m_port.OpenError().c_str(),
             holders.empty() ? "" : "; it is open in ", holders.c_str());
    return false;
}

bool CPyxlerView::LoadCommandLineImage(const CliRequest& r)
{
    SettingsRecord& record = *m_pSettings;
    const CliFile& image = *r.image;
    const uint32_t loaded = LoadBinFile(image.path);
    if (loaded == 0) {
        // Checked before, so only a file changed since (emptied, replaced) comes here.
        CliError("image file %s cannot be loaded: it changed while it was read", image.path.c_str());
        return false;
    }
    // Option 4 takes the boot region from the same offsets of an image that covers the flash from
    // address 0: a shorter image would leave the boot region erased.
    if ((r.OptionBits() & CLI_UPDATE_BOOT) && loaded < kBootRegionEnd) {
        CliError("option 4 rewrites the boot region [0x%X, 0x%X) from the image, which must then cover the flash "
                 "from address 0 to 0x%X at least: %s holds 0x%X bytes",
                 kBootRegionStart, kBootRegionEnd, kBootRegionEnd, image.path.c_str(), loaded);
        return false;
    }
    const ChipProfile& profile = ChipProfileOf(m_nCliChip);
    if (profile.cliImageRule) {
        if (!profile.cliImageRule(*this, loaded)) {
            CliError("image file %s does not have the layout of a %s image", image.path.c_str(), profile.nameEn);
            return false;
        }
    } else {
        // The length raised to a multiple of 256, the CRC over that many bytes.
        const auto aligned = static_cast<uint32_t>(AlignUp(loaded, kImageAlignPage));
        record.fileLen = aligned;
        record.fileCRC = Crc32Update(kCrc32Start, m_pImageBuf, aligned);
    }
    return true;
}

bool CPyxlerView::FillExtraImages(const CliRequest& r)
{
    m_nExtraImages = 0;
    m_extraImages.Allocate(kExtraImageSlots * sizeof(ExtraImage));
    if (!m_extraImages) {
        CliError("out of memory");
        return false;
    }
    std::memset(m_extraImages.Get(), 0, kExtraImageSlots * sizeof(ExtraImage));
    auto* table = reinterpret_cast<ExtraImage*>(m_extraImages.Get());
    for (const CliFile& extra : r.extraImages) {
        ExtraImage& entry = table[m_nExtraImages++];
        std::memcpy(entry.path, extra.path.c_str(), extra.path.size() + 1);
        entry.addr = extra.address.value_or(0);
    }
    return true;
}

void CPyxlerView::SetCommandLineFields(const CliRequest& r)
{
    m_strDumpFile = r.readBack ? r.readBack->path : std::string();
    m_strComPort = r.port;
    m_nBaud = r.baud;
    if (r.rebootText)
        m_strRebootCmd = *r.rebootText + "\r\n";
    if (r.exitDelay)
        m_nExitDelay = static_cast<int32_t>(*r.exitDelay);
    if (r.channel)
        m_nChannel = static_cast<int32_t>(*r.channel);
    if (r.recordFile)
        m_strRecordFile = *r.recordFile;
    m_nCliOptions = r.OptionBits();
    // Option bit 0x1 of the -e words is the CS flag; without -e the INI's "CS5120" stays.
    if (r.options)
        m_bCsFlag = (m_nCliOptions & CLI_CS_FLAG) ? 1 : 0;
    // Extra images are programmed after the main image.
    if (m_nExtraImages != 0)
        m_nCliOptions |= CLI_EXTRA_IMAGES;
}
