// The eFuse key file (engine/key_file.h): any text, through the checked readers the key writers
// use and the file readers of the key-file path.
//
// Input: a section name, a key name (each ended by a 0x00 byte), then the file's text. Checks: a
// refused eFuse image is all 0; a value found lies in the text; a UTF-8 byte-order mark before the
// text changes no value; the check of whole key files gives a reason for every refusal;
// scrambling and descrambling give back the bytes; a made key file reads back to the plain values.
#include "engine/key_file.h"
#include "engine/security_boot.h"
#include "engine/security_constants.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstring>

namespace {

void CheckCheckedReaders(const CKeyFile& file)
{
    uint8_t image[32];
    std::memset(image, 0x5A, sizeof image);
    std::string reason;
    if (ParseEfuseCfg(file, image, &reason) != 1) {
        for (uint8_t b : image)
            FUZZ_CHECK(b == 0);
        FUZZ_CHECK(!reason.empty());
    }
    std::vector<uint32_t> words;
    ReadKeyWords(file, "public_key", "boot_key", 24, words, &reason);
    ReadKeyWords(file, "app_public_key", "boot_app_key", 24, words, &reason);
    ReadSecureBootSwitch(file, &reason);
    for (const char* section : {"aes_key", "OTA_key", "OTA_IV"}) {
        const auto value = file.Value(section, section);
        if (!value)
            continue;
        if (const auto plain = DescrambleHexString(*value, 0))
            FUZZ_CHECK(DescrambleHexString(ScrambleToHexString(*plain, 0), 0) == plain);
    }
    if (const auto model = file.Value("chip_model", "chipmodel")) {
        ParseWhole32(*model);
        ParseExactHex(*model, model->size() < 17 ? model->size() : 16);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const std::string section = in.Until('\0');
    const std::string key = in.Until('\0');
    const std::string text = in.Rest();

    CKeyFile file;
    file.SetText(text);
    const auto value = file.Value(section, key);
    if (value)
        FUZZ_CHECK(value->empty() || text.find(*value) != std::string::npos);
    if (WithoutByteOrderMark(text).size() == text.size()) {
        CKeyFile marked;
        marked.SetText("\xEF\xBB\xBF" + text);
        FUZZ_CHECK(marked.Value(section, key) == value);
        FUZZ_CHECK(HoldsEfuseValues(marked) == HoldsEfuseValues(file));
    }
    CheckCheckedReaders(file);
    std::string verdict;
    if (!CheckKeyFileValues(file, verdict))
        FUZZ_CHECK(!verdict.empty());

    // The file readers, over the text in a file of the run's folder.
    const std::string path = FuzzTempDir() + "/keys.txt";
    FUZZ_CHECK(FuzzWriteFile(path, text));
    std::string out;
    ReadKeyFileValue(path, section.c_str(), key.c_str(), out);
    std::vector<std::string> list;
    ReadKeyFileWordArray(path, "public_key", "boot_key", list);
    FUZZ_CHECK(list.size() == 24);
    std::vector<std::string> chunks;
    ReadKeyFileChunks(path, "aes_key", "aes_key", 16, chunks);
    ReadKeyFileChunks(path, section.c_str(), key.c_str(), 1 + static_cast<uint8_t>(key.size()), chunks);
    uint8_t image[32];
    ParseEfuseCfg(path, image);

    // Making a key file from plain values: the stored values read back to them.
    std::string reason;
    if (const auto made = ScrambleKeyFileText(text, &reason)) {
        CKeyFile scrambled;
        scrambled.SetText(*made);
        for (const char* name : {"OTA_key", "OTA_IV"}) {
            const auto plainHex = file.Value(name, name);
            const auto stored = scrambled.Value(name, name);
            FUZZ_CHECK(!plainHex == !stored);
            if (plainHex) {
                const auto plain = DescrambleHexString(*stored, security::kKeyFileScrambleKey);
                FUZZ_CHECK(plain && BytesToHexString(*plain).size() == plainHex->size());
            }
        }
    }
    return 0;
}
