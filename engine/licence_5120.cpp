#include "engine/licence_5120.h"

#include "engine/app_caption.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "settings/device_claim.h"
#include "settings/ini_count.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "settings/licence_counter.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/textfields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Sets the reason (when asked for) and gives false.
bool Refuse(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

constexpr const char* kManuKey = "manu";
constexpr const char* kNoSecretEn =
    "No product secret is set: add \"product_secret\" to the chip type's section or to [common] "
    "of pyxler.ini.";
constexpr const char* kNoSecretCn = "未设置产品密钥：请在 pyxler.ini 的芯片类型段或 [common] 段中设置 \"product_secret\"。";
constexpr const char* kNoSecretReason = "no product secret is set (product_secret)";
constexpr const char* kProductSecretKey = "product_secret";
constexpr const char* kLineEnd = "\r\n";
constexpr uint32_t kLineEndSize = 2;
constexpr const char* kProductKeyColumns = "ProductKey,Device Secret,Device Name";
constexpr const char* kAgentHeader = "AGENT_ID,AGENT_TOKEN,SN,TOKEN";
constexpr char kFieldSeparator = ',';
constexpr uint8_t kUnusedByte = 0xFF;
// Characters a 64-byte field holds before its NUL.
constexpr size_t kProductKeyFieldText = kProductKeyFieldSize - 1;
constexpr int kAgentFields = 4;

// The licence file of a place, read whole.
struct LicenceFile {
    std::string path;
    CByteBuf data;
    uint32_t length = 0;

    std::string_view Text() const { return {reinterpret_cast<const char*>(data.Get()), length}; }
};

// Reads the licence file of the place; false (with the reason) when it cannot be read.
bool OpenLicenceFile(const LicencePlace& place, LicenceFile& file, std::string* reason)
{
    file.path = place.path;
    if (file.path.empty())
        return Refuse(reason, "no licence file is set (liciencefile)");
    if (!IsFileExist(file.path))
        return Refuse(reason, "the licence file " + file.path + " does not exist");
    file.data.Attach(ReadFileAlloc(&file.length, file.path));
    if (!file.data)
        return Refuse(reason, "the licence file " + file.path + " cannot be read");
    return true;
}

bool HoldsLineEnd(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// One "\r\n" line of text from position on; the position moves past its line end. Empty at or
// beyond the end and when no line end follows (text after the last line end is no line).
std::string_view NextLine(std::string_view text, uint32_t& position)
{
    if (position >= text.size())
        return {};
    const size_t end = text.find(kLineEnd, position);
    if (end == std::string_view::npos) {
        position = static_cast<uint32_t>(text.size());
        return {};
    }
    const std::string_view line = text.substr(position, end - position);
    position = static_cast<uint32_t>(end + kLineEndSize);
    return line;
}

// Copies the record to out and reports its length; false (nothing written) when it does not fit.
bool Deliver(const uint8_t* record, uint32_t length, uint8_t* out, uint32_t capacity, uint32_t* outLength)
{
    if (!out || length > capacity)
        return false;
    std::memcpy(out, record, length);
    if (outLength)
        *outLength = length;
    return true;
}

// Reads up to the next separator byte from position; the position moves past it. False when no
// separator follows before the end.
bool TakeUntil(std::string_view text, uint32_t& position, char separator, std::string_view& field)
{
    if (position > text.size())
        return false;
    const size_t end = text.find(separator, position);
    if (end == std::string_view::npos)
        return false;
    field = text.substr(position, end - position);
    position = static_cast<uint32_t>(end + 1);
    return true;
}

} // namespace

int ReadProductKeyAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                     CViewCore& view, std::string* reason)
{
    LicenceFile file;
    if (!OpenLicenceFile(place, file, reason))
        return 0;
    const std::string_view text = file.Text();

    uint32_t position = 0;
    NextLine(text, position);  // the first line is skipped, whatever it holds
    const std::string_view header = NextLine(text, position);
    if (place.counter != 0) {
        size_t later = 0;
        if (!LaterRecordStart(place, position, text.size(), &later, reason))
            return 0;
        position = static_cast<uint32_t>(later);
    }
    const std::string_view line = NextLine(text, position);
    if (line.empty())
        return Refuse(reason, "no record line at offset " + std::to_string(position));

    const std::string& secret = place.productSecret;
    const int columns = CountFields(kProductKeyColumns, ",");
    std::vector<std::string> values;
    std::string names;
    for (int n = 1; n <= columns; ++n) {
        const std::string name = GetField(kProductKeyColumns, n, ",");
        values.push_back(GetCsvValue(line, header, name, ","));
        names += kFieldSeparator + name;
    }
    view.m_strLicNames = names;
    values.insert(values.begin() + 1, secret);

    if (secret.empty())
        return Refuse(reason, kNoSecretReason);
    std::array<uint8_t, kProductKeyRecordSize> record;
    record.fill(kUnusedByte);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        if (value.size() > kProductKeyFieldText)
            return Refuse(reason, "a value is longer than " + std::to_string(kProductKeyFieldText) + " characters");
        if (HoldsLineEnd(value))
            return Refuse(reason, "a value holds a line end");
        uint8_t* field = record.data() + i * kProductKeyFieldSize;
        std::memcpy(field, value.data(), value.size());
        field[value.size()] = 0;
    }
    if (!Deliver(record.data(), kProductKeyRecordSize, out, capacity, outLength))
        return Refuse(reason, "the record does not fit in its place");
    return static_cast<int>(position);
}

int ReadAgentAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                CViewCore& /*view*/, std::string* reason)
{
    LicenceFile file;
    if (!OpenLicenceFile(place, file, reason))
        return 0;
    const std::string_view text = file.Text();

    // The first record follows the header line; a later one lies past it too.
    const size_t header = text.find(kAgentHeader);
    if (header == std::string_view::npos)
        return Refuse(reason, std::string("no header line \"") + kAgentHeader + "\"");
    uint32_t position = static_cast<uint32_t>(header + std::strlen(kAgentHeader));
    if (text.substr(position, kLineEndSize) != kLineEnd)
        return Refuse(reason, std::string("the header \"") + kAgentHeader + "\" does not end its line");
    position += kLineEndSize;
    if (place.counter != 0) {
        size_t later = 0;
        if (!LaterRecordStart(place, position, text.size(), &later, reason))
            return 0;
        position = static_cast<uint32_t>(later);
    }

    std::string_view fields[kAgentFields];
    for (int i = 0; i < kAgentFields - 1; ++i)
        if (!TakeUntil(text, position, kFieldSeparator, fields[i]))
            return Refuse(reason, "the record has fewer than " + std::to_string(kAgentFields) + " fields");
    // The "\r" must be followed by its "\n": the next record starts after it, never past the file
    // or one byte into the next line.
    if (!TakeUntil(text, position, '\r', fields[kAgentFields - 1]) || position >= text.size() ||
        text[position] != '\n')
        return Refuse(reason, "the record does not end with \"\\r\\n\"");
    ++position;  // past the "\n"
    for (const auto& field : fields)
        if (HoldsLineEnd(field))
            return Refuse(reason, "a field runs onto the next line");

    const std::string record = "{agentId:" + std::string(fields[0]) + ";agentToken:" + std::string(fields[1]) +
                               ";sn:" + std::string(fields[2]) + ";snToken:" + std::string(fields[3]) + "}";
    if (!Deliver(reinterpret_cast<const uint8_t*>(record.data()), static_cast<uint32_t>(record.size()), out,
                 capacity, outLength))
        return Refuse(reason, "the record does not fit in its place");
    return static_cast<int>(position);
}

int ReadLicenceCsvProductKey(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    const std::string section = view.GetOperationChipSection();
    std::string reason;
    LicencePlace place;
    if (!LicencePlaceInIni(section, &place, &reason))
        return 0;
    const int next = ReadProductKeyAt(place, out, capacity, outLength, view, &reason);
    if (next < 1 && reason == kNoSecretReason)
        view.Report().Warning({view.m_bChinese ? kNoSecretCn : kNoSecretEn, kAppCaption, UI_MB_OK | UI_MB_ICONWARNING, 0});
    return next;
}

int ReadLicenceCsvAgent(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    LicencePlace place;
    if (!LicencePlaceInIni(view.GetOperationChipSection(), &place, nullptr))
        return 0;
    return ReadAgentAt(place, out, capacity, outLength, view, nullptr);
}

bool LicencePlaceOfValues(const std::string& path, const std::optional<std::string>& counter,
                          const std::optional<std::string>& offset, LicencePlace* place, std::string* reason)
{
    LicencePlace p;
    p.path = path;
    std::string why;
    if (!ReadIniCount(counter, &p.counter, &why))
        return Refuse(reason, "its use counter " + why);
    if (!ReadIniCount(offset, &p.offset, &why))
        return Refuse(reason, "its next-record offset " + why);
    p.hasOffset = offset && !offset->empty();
    *place = std::move(p);
    return true;
}

bool LicencePlaceInIni(const std::string& section, LicencePlace* place, std::string* reason)
{
    const std::string path = GetIniString(section, kIniKeyLicenceFile, "");
    if (path.empty()) {
        *place = LicencePlace();
        return true;  // the readers refuse a place without a file
    }
    // The file its counter names, read at the counter's place.
    const std::string key = LicenceCounterKey(path);
    const LicenceCounterValues counting = ReadLicenceCounter(section, path, key);
    if (!LicencePlaceOfValues(key, counting.counter, counting.offset, place, reason))
        return false;
    place->productSecret = ProductSecretOfSection(section);
    return true;
}

bool LaterRecordStart(const LicencePlace& place, size_t firstRecord, size_t size, size_t* position,
                      std::string* reason)
{
    if (!place.hasOffset)
        return Refuse(reason, "the use counter is " + std::to_string(place.counter) +
                                  " but the next-record offset (" + LicenceOffsetKey(place.path) + ") is missing");
    if (place.offset < firstRecord)
        return Refuse(reason, "the next-record offset " + std::to_string(place.offset) +
                                  " lies inside the header (the first record starts at " +
                                  std::to_string(firstRecord) + ")");
    if (place.offset >= size)
        return Refuse(reason, "no record at offset " + std::to_string(place.offset) + " (the file has " +
                                  std::to_string(size) + " bytes)");
    *position = place.offset;
    return true;
}

std::string LicenceFormatOfSection(const std::string& section, const char* defaultFormat)
{
    return GetIniString(section, kManuKey, defaultFormat);
}

std::string ProductSecretOfSection(const std::string& section)
{
    const std::string secret = GetIniString(section, kProductSecretKey, "");
    return secret.empty() ? GetIniString(kIniCommonSection, kProductSecretKey, "") : secret;
}

LicencePlaceReaderFn LicenceReaderOfFormat(const std::string& format)
{
    if (format == kLicenceFormatProductKey)
        return ReadProductKeyAt;
    if (format == kLicenceFormatAgent)
        return ReadAgentAt;
    return nullptr;
}

namespace {

// The file a run reads its records from: the one its counter's key names, fixed when the run
// started (a link re-pointed since changes nothing); the path as given without a key.
const std::string& RunLicenceFile(const RunFiles& files)
{
    return files.licenceKey.empty() ? files.licence : files.licenceKey;
}

// The record at the place the values of the file's two keys give, read into out: the reader's
// next position, or 0 with *why. *number is the record's number once the counter is known to be
// a count below kIniCountMax.
int ReadRecordOfValues(CViewCore& view, LicencePlaceReaderFn reader, const RunFiles& files,
                       const LicenceCounterValues& values, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                       uint32_t* number, std::string* why)
{
    LicencePlace place;
    if (!LicencePlaceOfValues(RunLicenceFile(files), values.counter, values.offset, &place, why))
        return 0;
    if (place.counter >= kIniCountMax)
        return Refuse(why, "its use counter has reached " + std::to_string(kIniCountMax));
    place.productSecret = files.productSecret;
    *number = place.counter + 1;
    return reader(place, out, capacity, outLength, view, why);
}

// A path as one line of text: its line breaks shown as "\r" and "\n".
std::string OneLine(const std::string& path)
{
    std::string line;
    for (const char c : path)
        line += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return line;
}

// The operator's reason of a record that was not read: which record of which file, and why.
int RefuseRecord(std::string* reason, uint32_t number, const std::string& path, const std::string& why)
{
    const std::string which = number ? "licence record " + std::to_string(number) + " of " : "licence file ";
    return Refuse(reason, which + OneLine(path) + ": " + why);
}

// The run's licence file is set, its format known and its counter's key one that "pyxler.ini" can
// keep (else the record would be written and its counter not stored); false with *reason.
bool RunHasLicenceFile(const RunFiles& files, LicencePlaceReaderFn reader, std::string* reason)
{
    if (!reader)
        return Refuse(reason, "the licence format (manu) is not known");
    if (files.licence.empty())
        return Refuse(reason, "no licence file is set (liciencefile)");
    const std::string& key = RunLicenceFile(files);
    if (const std::string problem = LicenceCounterKeyProblem(key); !problem.empty())
        return RefuseRecord(reason, 0, files.licence,
                            "its use counter cannot be kept in \"pyxler.ini\": the key would be its path " +
                                OneLine(key) + ", which " + problem + "; rename the file (or its folder)");
    return true;
}

// The keys of the run's counter as the settings in ini hold them; false with *reason when a key of
// the section clashes with them (another file would share the count).
bool FindRunCounterKeys(const CIniSnapshot& ini, const CViewCore& view, const RunFiles& files, LicenceCounterKeys* keys,
                        std::string* reason)
{
    *keys = LicenceCounterKeysIn(ini, view.GetOperationChipSection(), files.licence, files.licenceKey);
    if (keys->clash.empty())
        return true;
    return RefuseRecord(reason, 0, files.licence,
                        "its use counter cannot be kept apart in \"pyxler.ini\" from that of " + OneLine(keys->clash) +
                            ": the settings file takes their keys for one (it ignores the case of letters, and a "
                            "counter's offset key is its path followed by \"Offset\"); rename one of the files");
}

}  // namespace

int ClaimLicenceRecordWith(CViewCore& view, LicencePlaceReaderFn reader, uint8_t* out, uint32_t capacity,
                           uint32_t* outLength, CIniClaim& claim, std::string* reason)
{
    const RunFiles& files = view.m_run.files;
    if (!RunHasLicenceFile(files, reader, reason))
        return 0;
    // The spellings are found before the lock: runs write only canonical keys, so the other
    // spellings (settings from before) do not change meanwhile.
    LicenceCounterKeys keys;
    if (!FindRunCounterKeys(CIniSnapshot(), view, files, &keys, reason))
        return 0;
    uint32_t number = 0;  // the claimed record's number, once the counter is known
    bool refused = false;
    std::string why;
    const bool claimed = claim.Claim(view.GetOperationChipSection(), keys.All(), [&](CIniClaim::Values& v) {
        refused = true;
        const int next = ReadRecordOfValues(view, reader, files, CountingValues(v), out, capacity, outLength, &number,
                                            &why);
        if (next < 1)
            return false;
        refused = false;
        // The canonical keys take the new values (the other spellings stay as they are).
        v[0] = std::to_string(number);
        v[1] = std::to_string(next);
        return true;
    });
    if (claimed)
        return static_cast<int>(number);
    if (!refused)
        why = "the settings file cannot be written";
    else if (why.empty())
        why = "no record was read";
    return RefuseRecord(reason, number, files.licence, why);
}

bool PeekLicenceRecordWith(CViewCore& view, LicencePlaceReaderFn reader, uint32_t capacity, std::string* reason,
                           uint32_t* recordLength, const RunFiles* runFiles)
{
    const RunFiles& files = runFiles ? *runFiles : view.m_run.files;
    if (!RunHasLicenceFile(files, reader, reason))
        return false;
    std::vector<uint8_t> out(capacity);
    uint32_t length = 0;
    uint32_t number = 0;
    std::string why;
    // The keys and their values of one reading of the settings.
    const CIniSnapshot ini;
    LicenceCounterKeys keys;
    if (!FindRunCounterKeys(ini, view, files, &keys, reason))
        return false;
    const LicenceCounterValues values = CountingValuesIn(ini, view.GetOperationChipSection(), keys);
    if (ReadRecordOfValues(view, reader, files, values, out.data(), capacity, &length, &number, &why) >= 1) {
        if (recordLength)
            *recordLength = length;
        return true;
    }
    RefuseRecord(reason, number, files.licence, why.empty() ? "no record was read" : why);
    return false;
}

int CViewCore::ClaimLicenceRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength, CIniClaim& claim,
                                  std::string* reason)
{
    return ClaimLicenceRecordWith(*this, LicenceReaderOfFormat(m_run.files.licenceFormat), out, capacity, outLength,
                                  claim, reason);
}
