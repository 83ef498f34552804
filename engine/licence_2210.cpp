/*
 * Turns one line of a CSV licence file into the bytes of a device record, in one of four layouts.
 * Each place reader loads the whole file, steps past the header, jumps to the stored offset when
 * the counter is above 0, takes one line and copies its record out, returning the position just
 * past that line. The readers store no counter or offset themselves. ReadAtIniPlace runs them at
 * the place the settings give now, while ClaimLicenceRecord2210 runs them inside a claim that
 * stores the advanced values. Callers must treat a result below 1 as no record.
 */
#include "engine/licence_2210.h"

#include "engine/view_core.h"
#include "settings/ini_keys.h"
#include "settings/ini_store.h"
#include "support/bytebuf.h"
#include "support/files.h"
#include "support/md5.h"
#include "support/numbers.h"
#include "support/textfields.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Must match the file byte for byte, since PastHeaderText searches for the whole text. With this
// 29-character header at the start of the file and its "\r\n", the first record begins at offset
// 31.
constexpr const char* kMacSecretHeader = "mac,secret,md5,reason,success";
constexpr const char* kProductIdHeader = "Product ID,Device Secret,Mac,Md5";
constexpr const char* kCrLf = "\r\n";
constexpr const char* kLf = "\n";
constexpr int kQepMacField = 3;
constexpr int kMacGroups = 6;
constexpr size_t kMacGroupStride = 3;
constexpr size_t kMd5Size = 16;
// Failure codes differ between the layouts, but all stay below 1, which is what the callers test.
// A new code must stay in that range, or it would be taken for a next position.
constexpr int kNoRecord = 0;
constexpr int kQepNoRecord = -1;
constexpr int kQepNoLineEnd = -2;

// The licence file of a place, read whole, with its counter and next-record offset.
struct LicenceSource {
    // A copy, so the source doesn't depend on the caller's place staying alive.
    LicencePlace place;
    CByteBuf data;
    uint32_t length = 0;

    // The view points into data, so every line or header cut from it is valid only while this
    // source lives. The readers therefore copy the record out before they return.
    std::string_view Text() const { return {reinterpret_cast<const char*>(data.Get()), length}; }
    // With a counter of 0 the stored offset is ignored and reading starts at the first record.
    bool LaterRecord() const { return place.counter != 0; }
    // The position of a later record (LaterRecordStart, licence_5120.h): the first record begins
    // at firstRecord, just past the header.
    bool LaterRecordAt(size_t firstRecord, size_t& position, std::string* reason) const
    {
        return LaterRecordStart(place, firstRecord, length, &position, reason);
    }
};

// Sets the reason (when asked for) and gives code.
int Refuse(std::string* reason, const char* text, int code)
{
    // Readers run through ReadAtIniPlace pass no reason, so null is an ordinary case here.
    if (reason)
        *reason = text;
    return code;
}

constexpr const char* kNoFile = "the licence file is not set or cannot be read";
constexpr const char* kNoHeader = "the header line is missing";
constexpr const char* kNoRecordLine = "no further record line";
constexpr const char* kUnusable = "the record is empty or does not fit in its place";

bool OpenSource(const LicencePlace& place, LicenceSource& source)
{
    // LicencePlaceInIni succeeds with an empty path when no file is set, so that case is turned
    // down here.
    if (place.path.empty())
        return false;
    source.place = place;
    if (!IsFileExist(place.path))
        return false;
    source.data.Attach(ReadFileAlloc(&source.length, place.path));
    return static_cast<bool>(source.data);
}

// The line from position up to the next lineEnd; the position moves past it. False (position
// unchanged) when no line end follows.
bool TakeLine(std::string_view text, size_t& position, std::string_view lineEnd, std::string_view& line)
{
    // find would merely report no match beyond the end; the early return spells that case out. A
    // position equal to the size also fails, as no line end can follow.
    if (position > text.size())
        return false;
    const size_t end = text.find(lineEnd, position);
    if (end == std::string_view::npos)
        return false;
    // For "ab\ncd\n" with "\n" and position 0, the line is "ab" and the position becomes 3. An
    // empty line counts as a success, so callers have to refuse it themselves.
    line = text.substr(position, end - position);
    position = end + lineEnd.size();
    return true;
}

// Copies the record to out and reports its length; false (nothing written) when it is empty or
// does not fit.
bool Deliver(std::string_view record, uint8_t* out, uint32_t capacity, uint32_t* outLength)
{
    // A record of exactly capacity bytes fits: no terminating NUL is added, so users of out need
    // the reported length.
    if (!out || record.empty() || record.size() > capacity)
        return false;
    std::memcpy(out, record.data(), record.size());
    if (outLength)
        *outLength = static_cast<uint32_t>(record.size());
    return true;
}

// Where the first record begins: just past the header text and its line end; npos without one.
size_t PastHeaderText(std::string_view text, std::string_view header, std::string_view lineEnd)
{
    // The first occurrence counts, wherever it lies; text before the header is passed over.
    const size_t at = text.find(header);
    if (at == std::string_view::npos)
        return std::string_view::npos;
    const size_t end = at + header.size();
    // The header must end its line. If more columns follow it, the comparison fails and the layout
    // is refused rather than read with wrong columns.
    return text.compare(end, lineEnd.size(), lineEnd) == 0 ? end + lineEnd.size() : std::string_view::npos;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Md5Hex(const std::string& text)
{
    uint8_t digest[kMd5Size];
    MD5String(text.c_str(), digest);
    std::string hex;
    // Two hex digits and the NUL that snprintf writes. The byte 0x0a gives "0a", so the text is
    // always 32 characters long.
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%.2x", b);
        hex += two;
    }
    return hex;
}

// The "Qep" record: the line less its MD5 column; empty when nothing is left.
std::string_view QepRecord(std::string_view line)
{
    // A line of 40 characters gives its first 7; one of 33 or fewer gives an empty view, which
    // Deliver then refuses. The guard also keeps the unsigned subtraction from wrapping.
    return line.size() > kQepTailSize ? line.substr(0, line.size() - kQepTailSize) : std::string_view();
}

// Shows the MAC of a "Qep_1" line (six two-digit groups) as the device ID, id5 first.
void ShowQepMac(CViewCore& view, std::string_view line)
{
    const std::string mac = GetField(line, kQepMacField, ",");
    std::array<std::string, kMacGroups> groups;
    for (int group = 0; group < kMacGroups; ++group) {
        // Groups start at 0, 3, 6, 9, 12 and 15, so one separator character of any kind is skipped
        // between them. A short MAC leaves the remaining groups empty; without the size test,
        // substr would throw for a start beyond the end.
        const size_t at = group * kMacGroupStride;
        groups[group] = at < mac.size() ? mac.substr(at, 2) : std::string();
    }
    view.Report().ShowDeviceId(groups);
}

} // namespace

int ReadLicenceTripleAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                        CViewCore& /*view*/, std::string* reason)
{
    LicenceSource source;
    if (!OpenSource(place, source))
        return Refuse(reason, kNoFile, kNoRecord);
    const std::string_view text = source.Text();
    const char* lineEnd = DetectLineEnding(text);
    if (!lineEnd)
        return Refuse(reason, kNoHeader, kNoRecord);

    size_t position = 0;
    std::string_view header, line;
    // Taking the header also leaves position at the first record, the lower bound for a stored
    // offset.
    if (!TakeLine(text, position, lineEnd, header))
        return Refuse(reason, kNoHeader, kNoRecord);
    // The first argument is passed by value, so position can serve as both bound and result. On
    // failure LaterRecordStart has already set the reason, hence the plain return.
    if (source.LaterRecord() && !source.LaterRecordAt(position, position, reason))
        return kNoRecord;
    if (!TakeLine(text, position, lineEnd, line) || line.empty())
        return Refuse(reason, kNoRecordLine, kNoRecord);

    // Lowered before use because both the MD5 check and the "M:" part of the record take this
    // form.
    const std::string mac = Lower(GetCsvValue(line, header, "Mac Lower", ","));
    const std::string secret = GetCsvValue(line, header, "Device Secret", ",");
    const std::string productId = GetCsvValue(line, header, "Product ID", ",");
    const std::string md5 = GetCsvValue(line, header, "Md5", ",");
    if (mac.empty() || secret.empty())
        return Refuse(reason, "the record has no MAC or no device secret", kNoRecord);
    // Runs before Deliver, so a mismatch leaves out untouched. The comparison is exact, so an
    // upper-case MD5 column fails. If the next line starts at 120 the result is -120, which tells
    // a caller where the bad line ended and still counts as a failure.
    if (Md5Hex(mac + secret) != md5)
        return Refuse(reason, "the MD5 column does not match the MAC and secret", -static_cast<int>(position));

    // Keeps the low 32 bits of the parsed number: 4294967297 becomes 1.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(ParseInt64(productId)));
    const std::string record = "P:" + std::to_string(product) + ";S:" + secret + ";M:" + mac + ";";
    if (!Deliver(record, out, capacity, outLength))
        return Refuse(reason, kUnusable, kNoRecord);
    return static_cast<int>(position);
}

int ReadLicenceCsvMacSecretAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                              CViewCore& /*view*/, std::string* reason)
{
    LicenceSource source;
    if (!OpenSource(place, source))
        return Refuse(reason, kNoFile, kNoRecord);
    const std::string_view text = source.Text();
    size_t position = PastHeaderText(text, kMacSecretHeader, kCrLf);
    if (position == std::string_view::npos)
        return Refuse(reason, kNoHeader, kNoRecord);
    if (source.LaterRecord() && !source.LaterRecordAt(position, position, reason))
        return kNoRecord;
    std::string_view line;
    if (!TakeLine(text, position, kCrLf, line))
        return Refuse(reason, kNoRecordLine, kNoRecord);
    // The line goes out unchanged, without its "\r\n"; no column is checked here.
    if (!Deliver(line, out, capacity, outLength))
        return Refuse(reason, kUnusable, kNoRecord);
    return static_cast<int>(position);
}

int ReadLicenceByOffsetAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                          CViewCore& /*view*/, std::string* reason)
{
    LicenceSource source;
    if (!OpenSource(place, source))
        return Refuse(reason, kNoFile, kNoRecord);
    const std::string_view text = source.Text();
    size_t position = 0;
    std::string_view header, line;
    if (!TakeLine(text, position, kLf, header))
        return Refuse(reason, kNoHeader, kQepNoRecord);
    // The bound comes from the actual length of the first line, since this layout doesn't check
    // the header's text.
    if (source.LaterRecord() && !source.LaterRecordAt(position, position, reason))
        return kQepNoRecord;
    if (!TakeLine(text, position, kLf, line))
        return Refuse(reason, kNoRecordLine, kQepNoRecord);
    if (!Deliver(QepRecord(line), out, capacity, outLength))
        return Refuse(reason, kUnusable, kQepNoRecord);
    return static_cast<int>(position);
}

int ReadLicenceCsvProductIdAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                              CViewCore& /*view*/, std::string* reason)
{
    LicenceSource source;
    if (!OpenSource(place, source))
        return Refuse(reason, kNoFile, kNoRecord);
    const std::string_view text = source.Text();
    // The header's line end may be "\n" or "\r\n"; the first record begins after it.
    size_t position = PastHeaderText(text, kProductIdHeader, kLf);
    // Reached when the header isn't directly followed by "\n". Only the header has this choice;
    // record lines below are cut at "\n".
    if (position == std::string_view::npos)
        position = PastHeaderText(text, kProductIdHeader, kCrLf);
    if (position == std::string_view::npos)
        return Refuse(reason, kNoHeader, kNoRecord);
    if (source.LaterRecord() && !source.LaterRecordAt(position, position, reason))
        return kQepNoRecord;
    std::string_view line;
    if (!TakeLine(text, position, kLf, line))
        return Refuse(reason, kNoRecordLine, kQepNoLineEnd);
    // An unusable record shares the code of a missing line end; only the reason tells them apart.
    if (!Deliver(QepRecord(line), out, capacity, outLength))
        return Refuse(reason, kUnusable, kQepNoLineEnd);
    return static_cast<int>(position);
}

namespace {

// A reader at the place the view's chip section keeps; "Qep_1" shows the record's MAC.
int ReadAtIniPlace(LicencePlaceReaderFn reader, uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    // A local length, so the MAC can be shown even when the caller passes no outLength, and
    // *outLength changes only on success.
    uint32_t length = 0;
    LicencePlace place;
    // Nothing is written back to the settings, so repeated calls give the same record until
    // something else advances the counter.
    if (!LicencePlaceInIni(view.GetOperationChipSection(), &place, nullptr))
        return kNoRecord;
    const int next = reader(place, out, capacity, &length, view, nullptr);
    if (next < 1)
        return next;
    if (outLength)
        *outLength = length;
    // Only this layout shows a MAC. The record still holds the third field, as just the tail of
    // the line was cut off.
    if (reader == ReadLicenceByOffsetAt)
        ShowQepMac(view, std::string_view(reinterpret_cast<const char*>(out), length));
    return next;
}

} // namespace

int ReadLicenceTriple(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    return ReadAtIniPlace(ReadLicenceTripleAt, out, capacity, outLength, view);
}

int ReadLicenceCsvMacSecret(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    return ReadAtIniPlace(ReadLicenceCsvMacSecretAt, out, capacity, outLength, view);
}

int ReadLicenceByOffset(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    return ReadAtIniPlace(ReadLicenceByOffsetAt, out, capacity, outLength, view);
}

int ReadLicenceCsvProductId(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view)
{
    return ReadAtIniPlace(ReadLicenceCsvProductIdAt, out, capacity, outLength, view);
}

// Keep the formats in step with SelectLicenceReader2210. The comparison is case-sensitive, so
// "qep" gives null.
LicencePlaceReaderFn SelectPlaceReader2210(const std::string& manu)
{
    if (manu == kLicenceFormatTriple)
        return ReadLicenceTripleAt;
    if (manu == kLicenceFormatMacSecret)
        return ReadLicenceCsvMacSecretAt;
    if (manu == kLicenceFormatByOffset)
        return ReadLicenceByOffsetAt;
    if (manu == kLicenceFormatProductId)
        return ReadLicenceCsvProductIdAt;
    return nullptr;
}

int ClaimLicenceRecord2210(CViewCore& view, uint8_t* out, uint32_t capacity, uint32_t* outLength, CIniClaim& claim,
                           std::string* reason)
{
    // Uses the format held in the run's request, not the current setting. An unknown format gives
    // a null reader, which ClaimLicenceRecordWith refuses with a reason.
    const LicencePlaceReaderFn reader = SelectPlaceReader2210(view.m_run.files.licenceFormat);
    uint32_t length = 0;
    const int counter = ClaimLicenceRecordWith(view, reader, out, capacity, &length, claim, reason);
    // A claim can also fail after the reader has filled out, when the settings can't be stored, so
    // out counts only with a result of 1 or more.
    if (counter < 1)
        return counter;
    if (outLength)
        *outLength = length;
    if (reader == ReadLicenceByOffsetAt)
        ShowQepMac(view, std::string_view(reinterpret_cast<const char*>(out), length));
    // This is the record's number, unlike the readers, which return a file position.
    return counter;
}

LicenceReaderFn SelectLicenceReader2210(const std::string& manu)
{
    if (manu == kLicenceFormatTriple)
        return ReadLicenceTriple;
    if (manu == kLicenceFormatMacSecret)
        return ReadLicenceCsvMacSecret;
    if (manu == kLicenceFormatByOffset)
        return ReadLicenceByOffset;
    if (manu == kLicenceFormatProductId)
        return ReadLicenceCsvProductId;
    return nullptr;
}

std::string LicenceFormat2210(const CViewCore& view)
{
    return LicenceFormatOfSection(view.GetOperationChipSection(), kLicenceFormatTriple);
}
