// UTF-8 text of any bytes walked by characters: counted, checked, and moved
// through forward and backward from positions the input picks, with the
// bounded move that must never read or answer a byte outside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kiv/charset.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    // The first two bytes choose where to start and how far to move; the
    // rest, up to a zero byte, is the text, in a block of exactly its size.
    if (size < 2) return 0;
    const size_t from_pick = data[0];
    const long by = long(int8_t(data[1]));
    const char *bytes = reinterpret_cast<const char *>(data + 2);
    size_t length = strnlen(bytes, size - 2);
    std::unique_ptr<char[]> block(new char[length + 1]);
    std::memcpy(block.get(), bytes, length);
    block[length] = '\0';
    const char *start = block.get(), *end = start + length;

    long total = 0;
    charset_utf8_count(start, &total);
    if (total != long(length)) kiv::fuzz::fail("byte length", std::to_string(length), std::to_string(total));
    charset_isvalidutf8(start, long(length), nullptr);

    const char *at = start + (length ? from_pick % (length + 1) : 0);
    for (long n : {by, -by, long(length) + 1, -long(length) - 1}) {
        long moved = 0;
        char *p = charset_utf8_offset_bounded(start, at, n, &moved);
        if (!p || p < start || p > end || p - at != moved)
            kiv::fuzz::fail("a move inside the text", std::to_string(n), p ? std::to_string(p - start) : "null");
        at = p;
    }
    // From the end, walking back one character at a time reaches the start.
    const char *p = end;
    for (size_t steps = 0; p > start; ++steps) {
        const char *q = charset_utf8_offset_bounded(start, p, -1, nullptr);
        if (!q || q >= p || steps > length)
            kiv::fuzz::fail("a step back", std::to_string(p - start), q ? std::to_string(q - start) : "null");
        p = q;
    }
    return 0;
}
