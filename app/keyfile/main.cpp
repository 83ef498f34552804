// pyxler-keyfile: makes an eFuse key file from one with plain values.
//
//   pyxler-keyfile PLAIN.txt KEYFILE.txt
//
// PLAIN.txt is an eFuse key file whose [aes_key] "aes_key" holds the AES key as 64 hex digits and
// whose [OTA_key] "OTA_key" and [OTA_IV] "OTA_IV" hold their bytes as hex digits (a UTF-8
// byte-order mark at its start is dropped). KEYFILE.txt receives the same file with those three
// values stored scrambled, the form pyxler reads, readable and writable by its owner only. The
// scrambling hides the values from a casual look only; keep key files as secret as the keys.
//
// The made file is checked with pyxler's own check of key files (CheckKeyFileValues): a file
// pyxler would refuse is not written. Exit status: 0 written; 1 refused (the reason on standard
// error) or not readable or writable; 2 wrong arguments, or KEYFILE.txt names PLAIN.txt itself.
#include "engine/key_file.h"
#include "engine/security_boot.h"
#include "platform/atomic_file.h"
#include "support/bytebuf.h"
#include "support/files.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

constexpr unsigned kKeyFileMode = 0600;

int Fail(const std::string& text, int status = 1)
{
    std::fprintf(stderr, "pyxler-keyfile: %s\n", text.c_str());
    return status;
}

// The output names the input itself (the same path, a link to it, or another name of it).
bool SameFile(const char* input, const char* output)
{
    struct stat in {}, out {};
    if (std::string(input) == output)
        return true;
    return stat(input, &in) == 0 && stat(output, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: pyxler-keyfile PLAIN.txt KEYFILE.txt\n", stderr);
        return 2;
    }
    const char* input = argv[1];
    const char* output = argv[2];
    if (SameFile(input, output))
        return Fail(std::string(output) + " is the input file: give the key file another name", 2);
    uint32_t length = 0;
    CByteBuf data(ReadFileAlloc(&length, input));
    if (!data.Get())
        return Fail(std::string("cannot read ") + input);
    std::string reason;
    const auto made = ScrambleKeyFileText(std::string(reinterpret_cast<const char*>(data.Get()), length), &reason);
    if (!made)
        return Fail(reason + "; " + output + " not written");
    CKeyFile file;
    file.SetText(*made);
    if (!CheckKeyFileValues(file, reason))
        return Fail(reason + " (pyxler would refuse it); " + output + " not written");
    if (!WriteFileAtomic(output, made->data(), made->size(), {kKeyFileMode, false}))
        return Fail(std::string("cannot write ") + output);
    return 0;
}
