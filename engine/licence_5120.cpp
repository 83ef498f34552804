#include "engine/licence_5120.h"

#include "engine/app_caption.h"
#include "engine/view_core.h"
#include "platform/ui/message_box.h"
#include "res/resource_ids.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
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

constexpr const char* kManuKey = "manu";
constexpr const char* kNoSecretEn =
    "No product secret is set: add \"product_secret\" to the chip type's section or to [common] "
    "of pyxler.ini.";
constexpr const char* kNoSecretCn = "未设置产品密钥：请在 pyxler.ini 的芯片类型段或 [common] 段中设置 \"product_secret\"。";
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

// The licence file of the chip section, read whole, with its use counter and next offset.
struct LicenceFile {
    std::string path;
    int32_t counter = 0;
    int32_t offset = 0;
    CByteBuf data;
    uint32_t length = 0;

    std::string_view Text() const { return {reinterpret_cast<const char*>(data.Get()), length}; }
};

// False when no licence file is set or it cannot be read.
bool OpenLicenceFile(const std::string& section, LicenceFile& file)
{
    file.path = GetIniString(section, kIniKeyLicenceFile, "");
    if (file.path.empty())
        return false;
    file.counter = GetIniInt(section, file.path, 0);
    if (!IsFileExist(file.path))
        return false;
    file.data.Attach(ReadFileAlloc(&file.length, file.path));
    if (!file.data)
        return false;
    file.offset = GetIniInt(section, LicenceOffsetKey(file.path), 0);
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

std::string ProductSecret(const std::string& section)
{
    const std::string secret = GetIniString(section, kProductSecretKey, "");
    return secret.empty() ? GetIniString(kIniCommonSection, kProductSecretKey, "") : secret;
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

int ReadLicenceCsvProductKey(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    const std::string section = view.GetOperationChipSection();
    LicenceFile file;
    if (!OpenLicenceFile(section, file))
        return 0;
    const std::string_view text = file.Text();

    uint32_t position = 0;
    NextLine(text, position);  // the first line is skipped, whatever it holds
    const std::string_view header = NextLine(text, position);
    if (file.counter != 0)
        position = static_cast<uint32_t>(file.offset);
    const std::string_view line = NextLine(text, position);
    if (line.empty())
        return 0;

    const std::string secret = ProductSecret(section);
    const int columns = CountFields(kProductKeyColumns, ",");
    std::vector<std::string> values;
    view.m_strLicNames.clear();
    for (int n = 1; n <= columns; ++n) {
        const std::string name = GetField(kProductKeyColumns, n, ",");
        values.push_back(GetCsvValue(line, header, name, ","));
        view.m_strLicNames += kFieldSeparator + name;
    }
    values.insert(values.begin() + 1, secret);

    if (secret.empty()) {
        UiMessageBox(view.m_bChinese ? kNoSecretCn : kNoSecretEn, kAppCaption, UI_MB_OK | UI_MB_ICONWARNING);
        return 0;
    }
    std::array<uint8_t, kProductKeyRecordSize> record;
    record.fill(kUnusedByte);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        if (value.size() > kProductKeyFieldText || HoldsLineEnd(value))
            return 0;
        uint8_t* field = record.data() + i * kProductKeyFieldSize;
        std::memcpy(field, value.data(), value.size());
        field[value.size()] = 0;
    }
    if (!Deliver(record.data(), kProductKeyRecordSize, out, capacity, outLength))
        return 0;
    return static_cast<int>(position);
}

int ReadLicenceCsvAgent(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    LicenceFile file;
    if (!OpenLicenceFile(view.GetOperationChipSection(), file))
        return 0;
    const std::string_view text = file.Text();

    uint32_t position = 0;
    if (file.counter == 0) {
        const size_t header = text.find(kAgentHeader);
        if (header == std::string_view::npos)
            return 0;
        position = static_cast<uint32_t>(header + std::strlen(kAgentHeader) + kLineEndSize);
    } else {
        if (file.offset < 0 || static_cast<uint32_t>(file.offset) >= text.size())
            return 0;
        position = static_cast<uint32_t>(file.offset);
    }

    std::string_view fields[kAgentFields];
    for (int i = 0; i < kAgentFields - 1; ++i)
        if (!TakeUntil(text, position, kFieldSeparator, fields[i]))
            return 0;
    if (!TakeUntil(text, position, '\r', fields[kAgentFields - 1]))
        return 0;
    ++position;  // the byte after the "\r" (its "\n")
    for (const auto& field : fields)
        if (HoldsLineEnd(field))
            return 0;

    const std::string record = "{agentId:" + std::string(fields[0]) + ";agentToken:" + std::string(fields[1]) +
                               ";sn:" + std::string(fields[2]) + ";snToken:" + std::string(fields[3]) + "}";
    if (!Deliver(reinterpret_cast<const uint8_t*>(record.data()), static_cast<uint32_t>(record.size()), out,
                 capacity, outLength))
        return 0;
    return static_cast<int>(position);
}

int CViewCore::ReadLicenceRecord(uint8_t* out, uint32_t capacity, uint32_t* outLength)
{
    const std::string manu = GetIniString(GetOperationChipSection(), kManuKey, kLicenceFormatProductKey);
    if (manu == kLicenceFormatProductKey)
        return ReadLicenceCsvProductKey(out, capacity, outLength, *this);
    if (manu == kLicenceFormatAgent)
        return ReadLicenceCsvAgent(out, capacity, outLength, *this);
    return 0;
}

int CViewCore::AdvanceLicenceRecord(int32_t next)
{
    const std::string section = GetOperationChipSection();
    const std::string path = GetIniString(section, kIniKeyLicenceFile, "");
    if (path.empty())
        return 0;
    const int32_t counter =
        static_cast<int32_t>(static_cast<uint32_t>(GetIniInt(section, path, 0)) + 1u);
    if (!WriteIniStrings(section, {{path, std::to_string(counter)}, {LicenceOffsetKey(path), std::to_string(next)}}))
        return -1;
    m_form.SetText(IDC_LIC_COUNTER, std::to_string(counter));
    return 1;
}
