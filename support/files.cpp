#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

uint8_t* ReadFileAlloc(uint32_t* length, const std::string& path)
{
    uint32_t wanted = length ? *length : 0;
    if (length)
        *length = 0;

    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFEll) {
        std::fclose(f);
        return nullptr;
    }
    const auto size = static_cast<uint32_t>(st.st_size);
    const uint32_t toRead = (wanted == 0 || wanted > size) ? size : wanted;

    auto* block = static_cast<uint8_t*>(std::malloc(size_t(toRead) + 1));
    if (!block) {
        std::fclose(f);
        return nullptr;
    }
    const size_t got = std::fread(block, 1, toRead, f);
    std::fclose(f);
    if (got != toRead) {
        std::free(block);
        return nullptr;
    }
    block[toRead] = 0;
    if (length)
        *length = toRead;
    return block;
}
