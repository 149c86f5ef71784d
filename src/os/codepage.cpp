// Code-page conversion: byte texts in the runtime's numbered code pages to
// UTF-16 and back, through the C library's iconv. Every conversion is strict:
// invalid input or a character the target cannot hold fails the whole call.
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>

#include "os/os.h"

namespace kiv::os {

namespace {

// The iconv name behind each code-page number; null for an unknown number.
const char *iconv_name(int codepage) {
    switch (codepage) {
        case 65001: return "UTF-8";
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        case 28591: return "ISO-8859-1";
        case 20127: return "ASCII";
        case 1252: return "CP1252";
        case 2: return "MACINTOSH";
        // Code page 932 is the Windows form of Shift_JIS (0x5C is the backslash).
        case 932: return "CP932";
        default: return nullptr;
    }
}

// UTF-16 code units in the byte order of this machine.
constexpr const char *host_utf16 =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    "UTF-16BE";
#else
    "UTF-16LE";
#endif

// Converts n bytes from one iconv encoding to another into out; false on any
// invalid, incomplete or unrepresentable input, or when the converter cannot be made.
bool convert_all(const char *from, const char *to, const char *in, size_t n, std::string &out) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // A generous first guess: four output bytes per input byte covers every pair here.
    out.resize(n * 4 + 16);
    char *src = const_cast<char *>(in);
    size_t srcleft = n;
    size_t used = 0;
    bool ok = true;
    // One call per step; E2BIG only asks for more room.
    auto step = [&](bool flush) {
        for (;;) {
            char *dst = out.data() + used;
            size_t dstleft = out.size() - used;
            size_t r = flush ? iconv(cd, nullptr, nullptr, &dst, &dstleft) : iconv(cd, &src, &srcleft, &dst, &dstleft);
            used = out.size() - dstleft;
            if (r != static_cast<size_t>(-1)) return true;
            if (errno != E2BIG) return false;  // EILSEQ: invalid or unrepresentable; EINVAL: cut short
            out.resize(out.size() * 2);
        }
    };
    while (ok && srcleft > 0) ok = step(false);
    // The final call ends any shift state of the target encoding.
    if (ok) ok = step(true);
    iconv_close(cd);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(used);
    return true;
}

}  // namespace

bool codepage_known(int codepage) { return iconv_name(codepage) != nullptr; }

size_t codepage_to_utf16(int codepage, const char *bytes, size_t n, char16_t *out, size_t cap) {
    const char *name = iconv_name(codepage);
    if (!name || !bytes || n == 0) return 0;
    std::string converted;
    if (!convert_all(name, host_utf16, bytes, n, converted)) return 0;
    size_t units = converted.size() / sizeof(char16_t);
    if (!out) return units;
    if (units > cap) return 0;
    std::memcpy(out, converted.data(), units * sizeof(char16_t));
    return units;
}

size_t utf16_to_codepage(int codepage, const char16_t *units, size_t n, char *out, size_t cap) {
    const char *name = iconv_name(codepage);
    if (!name || !units || n == 0) return 0;
    std::string converted;
    if (!convert_all(host_utf16, name, reinterpret_cast<const char *>(units), n * sizeof(char16_t), converted))
        return 0;
    if (!out) return converted.size();
    if (converted.size() > cap) return 0;
    std::memcpy(out, converted.data(), converted.size());
    return converted.size();
}

}  // namespace kiv::os
