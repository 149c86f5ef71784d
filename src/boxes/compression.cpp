// Compressed patcher text. The writer deflates with zlib (level 9) through the
// UI library's compressor stream and writes the result in the memory block's
// base-64 form ("<n>." then 6-bit characters from ".A-Za-z0-9+"); the reader
// finds the begin marker, keeps only characters of that alphabet up to the
// end marker and inflates the rest straight into the caller's handle.
#include "kiv/compression.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kiv/kiv.h"

namespace {

constexpr long k_marker_length = 38;
constexpr size_t k_line = 60;
const char k_begin[] = COMPRESSION_BEGIN_MARKER;
const char k_end[] = COMPRESSION_END_MARKER;
static_assert(sizeof k_begin - 1 == k_marker_length && sizeof k_end - 1 == k_marker_length);

bool is_code_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.';
}

// The memory-block base-64 text of the zlib stream of the bytes.
juce::String encode(const char *bytes, long length) {
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream z(out, 9);  // zlib wrapper, window bits 15
        if (bytes && length > 0) z.write(bytes, size_t(length));
        z.flush();
    }
    juce::MemoryBlock block(out.getData(), out.getDataSize());
    return block.toBase64Encoding();
}

// Offset of the begin marker, or -1. The marker must start below length - 38.
long find_begin(const char *text, long length) {
    if (!text) return -1;
    for (long o = 0; o < length - k_marker_length && text[o]; ++o)
        if (text[o] == '-' && std::memcmp(text + o, k_begin, k_marker_length) == 0) return o;
    return -1;
}

// The memory-block base-64 text "<n>.<characters>" decoded into block. The
// length prefix is read as the UI library reads it (leading digits, 0 when
// none) but bounded by what the characters after the "." can hold: a prefix
// larger than that only asks for zero bytes, so the block ends where the
// characters end. Without a "." the block stays empty.
void decode_block(const char *kept, size_t count, juce::MemoryBlock *block) {
    const char *dot = static_cast<const char *>(std::memchr(kept, '.', count));
    if (!dot) return;
    const size_t digits = size_t(dot - kept);
    const size_t chars = count - digits - 1;
    const uint64_t room = (uint64_t(chars) * 6 + 7) / 8;
    uint64_t n = 0;
    for (size_t i = 0; i < digits && kept[i] >= '0' && kept[i] <= '9' && n <= room; ++i)
        n = n * 10 + uint64_t(kept[i] - '0');
    n = std::min(n, room);
    if (n == 0) return;
    block->setSize(size_t(n), true);
    auto *out = static_cast<uint8_t *>(block->getData());
    const uint64_t bits = n * 8;
    uint64_t bit = 0;
    for (size_t i = digits + 1; i < count && bit < bits; ++i, bit += 6) {
        const unsigned char c = static_cast<unsigned char>(kept[i]);
        int v = 0;  // codes from 43 to 122 that are not in the alphabet count as 0
        if (c >= 'A' && c <= 'Z') v = c - 'A' + 1;
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 27;
        else if (c >= '0' && c <= '9') v = c - '0' + 53;
        else if (c == '+') v = 63;
        for (int b = 0; b < 6 && bit + uint64_t(b) < bits; ++b)
            if (v & (1 << b)) out[(bit + uint64_t(b)) / 8] |= uint8_t(1u << ((bit + uint64_t(b)) % 8));
    }
}

// Decodes the kept characters and inflates them into h (reader steps 4-6).
// 0; -1 when the inflated text would pass COMPRESSION_MAX_INFLATED bytes (the
// error is posted and h holds an empty text).
kiv_err inflate_into(const char *kept, size_t count, sysmem_handle *h) {
    juce::MemoryBlock block;
    decode_block(kept, count, &block);
    juce::MemoryInputStream source(block, false);
    juce::GZIPDecompressorInputStream z(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    // The decompressor takes its input in large pieces, so the source is
    // soon exhausted while output is still pending: read until the stream
    // itself has finished, failed or stops giving bytes.
    int64_t reserved = 0, used = 0;
    bool over = false;
    while (!z.isExhausted()) {
        if (reserved - used < 1024) {
            if (reserved >= int64_t(COMPRESSION_MAX_INFLATED) + 1) {
                over = true;
                break;
            }
            const int64_t grown = std::min<int64_t>(reserved + 32768, int64_t(COMPRESSION_MAX_INFLATED) + 1);
            if (sysmem_resizehandle(h, uint64_t(grown)) != 0) break;
            reserved = grown;
        }
        int n = z.read(h->data + used, int(reserved - used));
        if (n <= 0) break;
        used += n;
    }
    if (over || used > int64_t(COMPRESSION_MAX_INFLATED)) {
        error("compressed patcher text inflates to more than %ld bytes: not read", long(COMPRESSION_MAX_INFLATED));
        if (sysmem_resizehandle(h, 1) == 0) h->data[0] = 0;
        return -1;
    }
    sysmem_resizehandle(h, uint64_t(used));
    if (used == 0 || h->data[used - 1] != 0) {
        sysmem_resizehandle(h, uint64_t(used + 1));
        h->data[used] = 0;
    }
    return 0;
}

char *scratch(long length) { return static_cast<char *>(sysmem_newptr(uint64_t(length) + 1)); }

}  // namespace

extern "C" {

kiv_err compression_compressjson(const char *bytes, long length, sysmem_handle *h) {
    if (!h || length < 0) return -1;
    juce::String code = encode(bytes, length);
    const size_t L = size_t(code.length());
    const size_t S = L + 120 + 2 * ((L + 13) / 60);
    if (sysmem_resizehandle(h, S) != 0) return -1;
    const char *src = code.toRawUTF8();
    char *p = h->data;
    auto put = [&p](const char *s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    put("<pre><code>\r\n", 13);
    put(k_begin, k_marker_length);
    put("\r\n", 2);
    for (size_t i = 0; i < L; i += k_line) {
        put(src + i, std::min(k_line, L - i));
        put("\r\n", 2);
    }
    put(k_end, k_marker_length);
    put("\r\n", 2);
    put("</code></pre>\r\n", 15);
    *p = 0;
    return 0;
}

kiv_err compression_compressjson_headless(const char *bytes, long length, sysmem_handle *h) {
    if (!h || length < 0) return -1;
    juce::String code = encode(bytes, length);
    const size_t L = size_t(code.length());
    if (sysmem_resizehandle(h, L + 2 * (L / 60) + 12) != 0) return -1;
    std::memcpy(h->data, code.toRawUTF8(), L);
    h->data[L] = 0;
    return 0;
}

long compression_iscompressedjson(const char *text, long length) { return find_begin(text, length) >= 0 ? 1 : 0; }

kiv_err compression_decompressjson(const char *text, long length, sysmem_handle *h) {
    if (!h || !text || !*text) return -1;
    long begin = find_begin(text, length);
    if (begin < 0) return -1;
    char *kept = scratch(length);
    if (!kept) return -1;
    long n = 0;
    for (long o = begin + k_marker_length; text[o] && o <= length - k_marker_length; ++o) {
        const char c = text[o];
        if (c == '-' && std::memcmp(text + o, k_end, k_marker_length) == 0) break;
        if (is_code_char(c)) kept[n++] = c;
    }
    kept[n] = 0;
    const kiv_err e = inflate_into(kept, size_t(n), h);
    sysmem_freeptr(kept);
    return e;
}

kiv_err compression_decompressjson_headless(const char *text, long length, sysmem_handle *h) {
    if (!h || !text || length < 0) return -1;
    char *kept = scratch(length);
    if (!kept) return -1;
    long n = 0;
    for (long o = 0; o < length && text[o]; ++o)
        if (is_code_char(text[o])) kept[n++] = text[o];
    kept[n] = 0;
    const kiv_err e = inflate_into(kept, size_t(n), h);
    sysmem_freeptr(kept);
    return e;
}

}  // extern "C"
