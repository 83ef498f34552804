// pyxler-keyfile: makes an eFuse key file from one with plain values.
//
//   pyxler-keyfile PLAIN.txt KEYFILE.txt
//
// PLAIN.txt is an eFuse key file whose [aes_key] "aes_key" holds the AES key as 64 hex digits and
// whose [OTA_key] "OTA_key" and [OTA_IV] "OTA_IV" hold their bytes as hex digits. KEYFILE.txt
// receives the same file with those three values stored scrambled, the form pyxler reads. The
// scrambling hides the values from a casual look only; keep key files as secret as the keys.
// The result is then checked with the program's own readers, and what they would refuse is said.
#include "engine/key_file.h"
#include "engine/security_constants.h"
#include "support/files.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& text)
{
    std::fprintf(stderr, "pyxler-keyfile: %s\n", text.c_str());
    return 1;
}

// What the program would refuse in the made file: the eFuse image, the public keys, the switch.
void Check(const std::string& text)
{
    CKeyFile file;
    file.SetText(text);
    std::string reason;
    uint8_t image[security::kEfuseImageSize];
    if (ParseEfuseCfg(file, image, &reason) != 1)
        std::fprintf(stderr, "pyxler-keyfile: warning: %s\n", reason.c_str());
    std::vector<uint32_t> words;
    for (const auto& [section, prefix] : {std::pair{"public_key", "boot_key"}, {"app_public_key", "boot_app_key"}}) {
        if (file.Value(section, std::string(prefix) + "0") &&
            !ReadKeyWords(file, section, prefix, security::kPublicKeyWords, words, &reason))
            std::fprintf(stderr, "pyxler-keyfile: warning: %s\n", reason.c_str());
    }
    if (!ReadSecureBootSwitch(file, &reason))
        std::fprintf(stderr, "pyxler-keyfile: warning: %s\n", reason.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: pyxler-keyfile PLAIN.txt KEYFILE.txt\n", stderr);
        return 2;
    }
    uint32_t length = 0;
    uint8_t* data = ReadFileAlloc(&length, argv[1]);
    if (!data)
        return Fail(std::string("cannot read ") + argv[1]);
    const std::string plain(reinterpret_cast<const char*>(data), length);
    std::free(data);
    std::string reason;
    const auto made = ScrambleKeyFileText(plain, &reason);
    if (!made)
        return Fail(reason);
    if (!WriteBufferToFile(made->data(), static_cast<uint32_t>(made->size()), argv[2], kWriteReplace))
        return Fail(std::string("cannot write ") + argv[2]);
    Check(*made);
    return 0;
}
