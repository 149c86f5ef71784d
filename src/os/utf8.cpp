// Checking and repairing UTF-8 text from outside the program: the fast
// scan for plain ASCII and the strict reading of each sequence.
#include "os/utf8.h"

#include <cstdint>
#include <cstring>

namespace kiv::os {

namespace {

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (at most n bytes), 0 when none;
// *prefix (optional) receives the length of its longest start that could
// still become well formed (at least 1): one replacement stands for those.
size_t strict_sequence(const unsigned char *p, size_t n, size_t *prefix = nullptr) {
    if (prefix) *prefix = 1;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;       // over-long
        if (c == 0xED) hi = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;       // over-long
        if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
    } else {
        return 0;
    }
    if (n < 2 || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; i++) {
        if (i >= n || !is_continuation(p[i])) {
            if (prefix) *prefix = i;
            return 0;
        }
    }
    return len;
}

}  // namespace

size_t ascii_prefix(const char *text, size_t n) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t i = 0;
    // A word of bytes 1..127 has no high bit, and subtracting 1 from each
    // byte borrows nowhere; a zero or high byte sets some high bit.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        if ((w | (w - ones)) & highs) break;
    }
    while (i < n && static_cast<unsigned char>(text[i]) - 1u < 127u) ++i;
    return i;
}

bool utf8_repair(const char *text, size_t n, std::string *out) {
    if (!text) return true;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = ascii_prefix(text, n);
    // Zero bytes stop the fast prefix: step over them and keep looking.
    for (;;) {
        while (i < n && p[i] == 0) i = i + 1 + ascii_prefix(text + i + 1, n - i - 1);
        if (i >= n) return true;
        const size_t len = strict_sequence(p + i, n - i);
        if (!len) break;
        i += len;
        if (len == 1 || (i < n && p[i] < 0x80)) i += ascii_prefix(text + i, n - i);
    }
    // Invalid from i: copy what is good, one U+FFFD for each bad stretch (a
    // lead byte and the continuations it may claim, or one stray byte).
    if (!out) return false;
    std::string fixed(text, i);
    fixed.reserve(n + 16);
    while (i < n) {
        const size_t len = strict_sequence(p + i, n - i);
        if (len) {
            fixed.append(text + i, len);
            i += len;
            continue;
        }
        size_t skip = 1;
        strict_sequence(p + i, n - i, &skip);
        fixed.append("\xEF\xBF\xBD");
        i += skip;
    }
    *out = std::move(fixed);
    return false;
}

}  // namespace kiv::os
