// Helpers of the fuzz targets: the input taken apart in pieces, checks that end the run, and a
// temporary folder (with PYXLER_INI in it) so that no target touches the user's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A property the parser must keep; a broken one ends the run as a crash (the fuzzer keeps the
// input).
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// The text without the blanks (spaces, tabs) around it, as the INI readers give values.
inline std::string_view FuzzTrim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The fuzz input read front to back; past its end every read gives zeros or empty text.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Left() const { return m_size - m_pos; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    bool Bool() { return Byte() & 1; }

    // The bytes up to the next separator byte (not included; the separator is passed over), or
    // to the end.
    std::string Until(char separator)
    {
        const size_t begin = m_pos;
        while (m_pos < m_size && m_data[m_pos] != static_cast<uint8_t>(separator))
            ++m_pos;
        std::string text(reinterpret_cast<const char*>(m_data + begin), m_pos - begin);
        if (m_pos < m_size)
            ++m_pos;
        return text;
    }
    // At most n bytes.
    std::string Take(size_t n)
    {
        n = n < Left() ? n : Left();
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return text;
    }
    std::string Rest() { return Take(Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A folder of the run's own, removed at exit, with PYXLER_INI pointing at "pyxler.ini" in it.
const std::string& FuzzTempDir();

// Writes bytes to path (replacing it); false when it cannot.
bool FuzzWriteFile(const std::string& path, std::string_view bytes);
// The file's bytes ("" when it cannot be read).
std::string FuzzReadFile(const std::string& path);

// An image of a size the input names, 0xFF where the input puts nothing, with patches of input
// bytes at offsets the input names: the fuzzer reaches headers and blocks far into a large image
// without feeding megabytes. Input: u32 size (taken modulo maxSize + 1), then patches
// {u32 offset (modulo the size), u8 length, bytes}.
inline std::vector<uint8_t> SparseImage(FuzzInput& in, size_t maxSize)
{
    std::vector<uint8_t> image(in.U32() % (maxSize + 1), 0xFF);
    while (in.Left() > 0 && !image.empty()) {
        const size_t offset = in.U32() % image.size();
        const std::string bytes = in.Take(in.Byte());
        const size_t n = bytes.size() < image.size() - offset ? bytes.size() : image.size() - offset;
        std::memcpy(image.data() + offset, bytes.data(), n);
    }
    return image;
}

// SparseImage in a buffer kept from run to run, for the targets of large images: a fresh image of
// megabytes for every input costs them most of their time in new pages. The image lies at the
// buffer's end and the bytes before it are poisoned, so AddressSanitizer still sees a read or
// write outside the image (before it, from the 8-byte granule below its start on). The span holds
// until the next call.
std::span<uint8_t> SparseImageInPlace(FuzzInput& in, size_t maxSize);
