// Compressed patcher text. The writer deflates with zlib (level 9) through the
// UI library's compressor stream and writes the result in the memory block's
// base-64 form ("<n>." then 6-bit characters from ".A-Za-z0-9+"); the reader
// finds the begin marker, keeps only characters of that alphabet up to the
// end marker and inflates the rest straight into the caller's handle.
#include "kiv/compression.h"

#include <juce_core/juce_core.h>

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

// Decodes the kept characters and inflates them into h (reader steps 4-6).
void inflate_into(const char *kept, sysmem_handle *h) {
    juce::MemoryBlock block;
    block.fromBase64Encoding(juce::StringRef(kept));
    juce::MemoryInputStream source(block, false);
    juce::GZIPDecompressorInputStream z(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    // The decompressor takes its input in large pieces, so the source is
    // soon exhausted while output is still pending: read until the stream
    // itself has finished, failed or stops giving bytes.
    int64_t reserved = 0, used = 0;
    while (!z.isExhausted()) {
        if (reserved - used < 1024) {
            if (sysmem_resizehandle(h, uint64_t(reserved + 32768)) != 0) break;
            reserved += 32768;
        }
        int n = z.read(h->data + used, int(reserved - used));
        if (n <= 0) break;
        used += n;
    }
    sysmem_resizehandle(h, uint64_t(used));
    if (used == 0 || h->data[used - 1] != 0) {
        sysmem_resizehandle(h, uint64_t(used + 1));
        h->data[used] = 0;
    }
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
    inflate_into(kept, h);
    sysmem_freeptr(kept);
    return 0;
}

kiv_err compression_decompressjson_headless(const char *text, long length, sysmem_handle *h) {
    if (!h || !text || length < 0) return -1;
    char *kept = scratch(length);
    if (!kept) return -1;
    long n = 0;
    for (long o = 0; o < length && text[o]; ++o)
        if (is_code_char(text[o])) kept[n++] = text[o];
    kept[n] = 0;
    inflate_into(kept, h);
    sysmem_freeptr(kept);
    return 0;
}

}  // extern "C"
