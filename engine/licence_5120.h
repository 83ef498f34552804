// Licence records of the VQ5120 flow: one record per device from the CSV file under the chip
// section's "liciencefile", in file order, in the format the section's "manu" names
// ("Norda-Kwip" or "Fyq", compared exactly). For every licence file the chip section keeps a use
// counter under the file's path and the next record's byte offset under the path followed by
// "Offset"; a counter of 0 takes the first record, whatever the offset holds.
//
// A reader returns the next position (the byte offset just past the record's line end, which the
// claim stores as the next offset) or 0 when no record was read.
// Its failures are quiet, change no INI key and write nothing to the output. A record never
// overruns its output: a "Norda-Kwip" value longer than its 63-character slot, a field that
// holds a line end (a line break inside a record, or a "Fyq" field that runs onto the next
// line), or a record longer than the output's capacity fails the read. No header line becomes a
// record: a counter above 0 whose offset key is missing, or whose offset points into the header
// lines, fails the read too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CIniClaim;
class CViewCore;
struct RunFiles;

constexpr const char* kLicenceFormatProductKey = "Norda-Kwip";
constexpr const char* kLicenceFormatAgent = "Fyq";
constexpr uint32_t kProductKeyRecordSize = 256;
constexpr uint32_t kProductKeyFieldSize = 64;

// The signature of a licence reader: the record goes to out (at most capacity bytes), its
// length to *outLength (when not null).
using LicenceReaderFn = int (*)(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);

// "Norda-Kwip": a 256-byte record of four 64-byte fields (ProductKey, the product secret, Device
// Secret, Device Name), each text followed by a NUL and the rest 0xFF. The file's first line is
// skipped, the second is the header; lines end with "\r\n". Sets the view's m_strLicNames to
// ",ProductKey,Device Secret,Device Name" when it finds a record line. The product secret is the
// place's ("product_secret" of the chip section, else of [common]); without one the read fails.
int ReadLicenceCsvProductKey(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);

// "Fyq": the record line after the header "AGENT_ID,AGENT_TOKEN,SN,TOKEN" gives the text
// "{agentId:%s;agentToken:%s;sn:%s;snToken:%s}" (no NUL written).
int ReadLicenceCsvAgent(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);

// ---- Readers at a given place, for claims under the INI lock ----

// Where the next record of a licence file starts: the file and its use counter and next offset
// as the chip section keeps them.
struct LicencePlace {
    std::string path;
    uint32_t counter = 0;
    uint32_t offset = 0;
    bool hasOffset = false;  // the offset key exists
    std::string productSecret;  // copied into every "Norda-Kwip" record
};

// The place the values of the file's two keys give (nullopt or empty: the key is missing):
// false, with *reason, when the counter or the offset is not a count (settings/ini_count.h).
bool LicencePlaceOfValues(const std::string& path, const std::optional<std::string>& counter,
                          const std::optional<std::string>& offset, LicencePlace* place, std::string* reason);
// The place the chip section's keys give: the file under "liciencefile", its use counter and next
// offset, the product secret; false, with *reason, as above. For the readers above, outside a
// run (a run takes its file from its request, ClaimLicenceRecordWith).
bool LicencePlaceInIni(const std::string& section, LicencePlace* place, std::string* reason);

// Where a later record (counter above 0) begins in a file of size bytes whose first record begins
// at firstRecord (just past the header): the offset. False, with *reason, when the offset key is
// missing (the record would be read from byte 0, the header line), when the offset lies before
// firstRecord (inside the header) or at or past the file's end.
bool LaterRecordStart(const LicencePlace& place, size_t firstRecord, size_t size, size_t* position,
                      std::string* reason);

// A reader at a place: as the readers above, but the counter and offset come from place (the
// INI is not read for them), nothing is shown, and when no record is read *reason (when not
// null) says why. They may run under the INI lock.
using LicencePlaceReaderFn = int (*)(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                                     CViewCore& view, std::string* reason);
int ReadProductKeyAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                     CViewCore& view, std::string* reason);
int ReadAgentAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view,
                std::string* reason);

// The licence format the section's "manu" names (defaultFormat when the key is missing), and its
// product secret ("product_secret" of the section, else of [common]; empty when neither is set):
// what a run takes into its request when it starts (RunFiles, engine/run_report.h).
std::string LicenceFormatOfSection(const std::string& section, const char* defaultFormat);
std::string ProductSecretOfSection(const std::string& section);

// The place reader of the VQ5120 flow's format ("Norda-Kwip" or "Fyq", compared exactly), or
// null for another.
LicencePlaceReaderFn LicenceReaderOfFormat(const std::string& format);

// Claims the next record of the run's licence file (view.m_run.files: the file, the key of its
// counter, the product secret; settings/device_claim.h): under the INI lock the chip section's
// counter and offset are read (settings/licence_counter.h), the record is read at them into out
// from the file the counter's key names (fixed when the run started: a link re-pointed since
// changes nothing), and the counter + 1 and the next offset are stored at once, so overlapping
// runs never get the same record. The claim holds the keys until the run commits it (the device holds the record) or
// gives it back (it failed; a gap when another run claimed since). Returns the new counter (the
// record's number, 1 or more), or 0 with *reason saying which record failed and why: a counter
// or offset that is not a count, a counter already at kIniCountMax, and a file whose counter key
// cannot be a key of "pyxler.ini" (LicenceCounterKeyProblem) are refused as well.
// CViewCore::ClaimLicenceRecord is this with the reader the run's licence format names.
int ClaimLicenceRecordWith(CViewCore& view, LicencePlaceReaderFn reader, uint8_t* out, uint32_t capacity,
                           uint32_t* outLength, CIniClaim& claim, std::string* reason);

// The same look-up without the lock and without taking the record: whether the record the claim
// would take now is there and fits in capacity bytes (its length to *length, when given). False
// with *reason, worded as the claim's. files: the files of a run still to start (a command
// line's, before its request is made); null: the run's own (view.m_run.files).
bool PeekLicenceRecordWith(CViewCore& view, LicencePlaceReaderFn reader, uint32_t capacity, std::string* reason,
                           uint32_t* length = nullptr, const RunFiles* files = nullptr);
