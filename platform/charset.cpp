#include "platform/charset.h"

#include <bit>
#include <cerrno>
#include <iconv.h>

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr const char* kUtf16Host = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacement = 0xFFFD;
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// One iconv descriptor for the length of a conversion.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CIconv()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [in, in + inLeft) as possible into out (appending). Returns false when
    // it stopped at input it cannot convert (invalid or cut short); in/inLeft then point there.
    bool Run(char*& in, size_t& inLeft, std::string& out)
    {
        char chunk[1024];
        while (inLeft > 0) {
            char* dst = chunk;
            size_t dstLeft = sizeof chunk;
            const size_t rc = iconv(m_cd, &in, &inLeft, &dst, &dstLeft);
            out.append(chunk, sizeof chunk - dstLeft);
            if (rc == static_cast<size_t>(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string result;
    CIconv cv(kUtf16Host, "UTF-8");
    std::string bytes;  // UTF-16 code units as raw bytes
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        if (cv.Ok() && cv.Run(in, inLeft, bytes))
            break;
        // Invalid or truncated sequence: one replacement character for the first byte, then on.
        bytes.append(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement);
        ++in;
        --inLeft;
    }
    result.resize(bytes.size() / sizeof(char16_t));
    bytes.copy(reinterpret_cast<char*>(result.data()), result.size() * sizeof(char16_t));
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string result;
    CIconv cv("UTF-8", kUtf16Host);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(char16_t);
    while (inLeft > 0) {
        if (cv.Ok() && cv.Run(in, inLeft, result))
            break;
        // An unpaired surrogate: one replacement character for that unit, then on.
        result += kReplacementUtf8;
        const size_t skip = inLeft < sizeof(char16_t) ? inLeft : sizeof(char16_t);
        in += skip;
        inLeft -= skip;
    }
    return result;
}
