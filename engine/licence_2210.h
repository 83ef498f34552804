// Licence records of the VQ2210 flow: four CSV layouts, chosen by the chip section's "manu"
// (default "Ali_TM", compared exactly), each read by a reader of the LicenceReaderFn signature
// (engine/licence_5120.h). The licence file, its use counter and its next-record offset are the
// chip section's keys of the VQ5120 flow; a counter of 0 takes the first record.
//
//   "manu"   reader                    header                               line end  record
//   Ali_TM   ReadLicenceTriple         first line, columns by name          detected  "P:%d;S:%s;M:%s;"
//   Ali      ReadLicenceCsvMacSecret   "mac,secret,md5,reason,success"      "\r\n"    the whole line
//   Qep_1    ReadLicenceByOffset       first line                           "\n"      line less 33 chars
//   Qep      ReadLicenceCsvProductId   "Product ID,Device Secret,Mac,Md5"   "\n"      line less 33 chars
//
// "Ali_TM" checks that the "Md5" column is the MD5 (lower-case hex) of the lower-case MAC
// followed by the device secret; a mismatch gives minus the next position. "Qep_1" shows the
// MAC of the line's third field in the six device-ID edits.
//
// A reader returns the next position (just past the record's line end) when it produced a
// record, else 0 or below; it writes nothing and changes no INI key when it fails. Refused as
// well, so that no wrong bytes reach a device: a record longer than the capacity, an empty
// record (an empty "Ali" line, a "Qep" line of 33 characters or fewer, an "Ali_TM" line without
// MAC or secret), and a counter above 0 whose offset key is missing or points into the header
// line (the header would be taken for a record).
//
// Each reader has a form at a given place (LicencePlaceReaderFn, engine/licence_5120.h: counter,
// offset and whether the offset key exists come from the place, nothing is shown, *reason says
// why no record was read), which ClaimLicenceRecord2210 runs under the INI lock.
#pragma once

#include "engine/licence_5120.h"

#include <string>

class CIniClaim;
class CViewCore;

constexpr const char* kLicenceFormatTriple = "Ali_TM";
constexpr const char* kLicenceFormatMacSecret = "Ali";
constexpr const char* kLicenceFormatByOffset = "Qep_1";
constexpr const char* kLicenceFormatProductId = "Qep";
// The MD5 column a "Qep" line ends with: "," and 32 hex digits.
constexpr uint32_t kQepTailSize = 33;

int ReadLicenceTriple(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);
int ReadLicenceCsvMacSecret(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);
int ReadLicenceByOffset(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);
int ReadLicenceCsvProductId(uint8_t* out, uint32_t capacity, uint32_t* outLength, CViewCore& view);

int ReadLicenceTripleAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                        CViewCore& view, std::string* reason);
int ReadLicenceCsvMacSecretAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                              CViewCore& view, std::string* reason);
int ReadLicenceByOffsetAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                          CViewCore& view, std::string* reason);
int ReadLicenceCsvProductIdAt(const LicencePlace& place, uint8_t* out, uint32_t capacity, uint32_t* outLength,
                              CViewCore& view, std::string* reason);

// The place reader "manu" names, or null for a value that names no format.
LicencePlaceReaderFn SelectPlaceReader2210(const std::string& manu);

// Claims the next record of the run's licence file in the run's licence format (view.m_run.files),
// under the INI lock (ClaimLicenceRecordWith): counter + 1 and the next offset are stored at once
// and held by claim until the run commits it or gives it back. "Qep_1" then shows the record's
// MAC in the ID edits. The record's number (1 or more), or 0 with *reason.
int ClaimLicenceRecord2210(CViewCore& view, uint8_t* out, uint32_t capacity, uint32_t* outLength, CIniClaim& claim,
                           std::string* reason);

// The reader "manu" names, or null for a value that names no format.
LicenceReaderFn SelectLicenceReader2210(const std::string& manu);
// The "manu" of the operation's chip section (default "Ali_TM"), as "pyxler.ini" holds it now (a
// run takes it into its request when it starts).
std::string LicenceFormat2210(const CViewCore& view);
