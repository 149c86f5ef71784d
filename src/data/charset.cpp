// The character-set layer: named encodings and their code pages, the
// converter class, UTF-8 well-formedness, counting, offsets and
// percent-encoding, UTF-8 <-> UTF-16 with NFC, the encoding guess and Mac OS
// Roman text. Runtime text is UTF-8; everything else passes through here.
#include "data/charset_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utf8proc.h>

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/os.h"

namespace kiv {
namespace {

// Methods are stored as `method` and called back through their exact type.
template <class F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- encoding names -------------------------------------------------------------------------

struct EncodingName {
    const char *name;
    long codepage;
    symbol *sym;
};

// Recognised only by the identity of their symbols. Plain "utf-16" is big-endian.
EncodingName g_names[] = {
    {"utf-8", 65001, nullptr},     {"utf-16", 1201, nullptr},    {"utf-16be", 1201, nullptr},
    {"utf-16le", 1200, nullptr},   {"iso-8859-1", 28591, nullptr}, {"us-ascii", 20127, nullptr},
    {"ms-ansi", 1252, nullptr},    {"macroman", 2, nullptr},     {"shift_jis", 932, nullptr},
    {"binary", 0, nullptr},
};

symbol *g_sym_convert = nullptr;
symbol *g_sym_converter = nullptr;
symbol *g_sym_nobox = nullptr;
std::once_flag g_names_once;

void names_init() {
    std::call_once(g_names_once, [] {
        for (auto &n : g_names) n.sym = gensym(n.name);
        g_sym_convert = gensym("convert");
        g_sym_converter = gensym("charset_converter");
        g_sym_nobox = gensym("nobox");
    });
}

symbol *name_symbol(const char *name) {
    names_init();
    for (const auto &n : g_names)
        if (std::strcmp(n.name, name) == 0) return n.sym;
    return nullptr;
}

// ---- the converter class ------------------------------------------------------------------------

std::mutex g_class_lock;
class_record *g_converter_class = nullptr;  // written under g_class_lock, once
bool g_class_registered = false;

kiv_err convert_imp(charset_converter *x, const char *text, int32_t len, char **out, int32_t *outlen) {
    if (!x || !text || len <= 0 || !out || !outlen || !x->source || !x->target) return KIV_ERR_GENERIC;
    // Through UTF-16, as the system's code-page calls work.
    size_t units = os::codepage_to_utf16(x->source, text, size_t(len), nullptr, 0);
    if (!units) {
        error("charset: error getting wide character buffer size");
        return KIV_ERR_GENERIC;
    }
    auto *wide = static_cast<char16_t *>(sysmem_newptr(uint64_t(units) * sizeof(char16_t)));
    if (!wide) {
        error("charset: memory error allocating wide character buffer");
        return KIV_ERR_OUT_OF_MEMORY;
    }
    if (os::codepage_to_utf16(x->source, text, size_t(len), wide, units) != units) {
        error("charset: error converting string to wide character buffer");
        sysmem_freeptr(wide);
        return KIV_ERR_GENERIC;
    }
    size_t bytes = os::utf16_to_codepage(x->target, wide, units, nullptr, 0);
    if (!bytes || bytes > size_t(INT32_MAX)) {
        error("charset: error getting multibyte character buffer size");
        sysmem_freeptr(wide);
        return KIV_ERR_GENERIC;
    }
    auto *result = static_cast<char *>(sysmem_newptr(bytes));
    if (!result) {
        error("charset: memory error allocating multibyte character buffer");
        sysmem_freeptr(wide);
        return KIV_ERR_OUT_OF_MEMORY;
    }
    if (os::utf16_to_codepage(x->target, wide, units, result, bytes) != bytes) {
        error("charset: error converting wide string to multibyte character buffer");
        sysmem_freeptr(wide);
        sysmem_freeptr(result);
        return KIV_ERR_GENERIC;
    }
    sysmem_freeptr(wide);
    *out = result;
    *outlen = int32_t(bytes);
    return KIV_ERR_NONE;
}

// The "convert" message, called by direct dispatch with pointer-sized arguments.
void *m_convert(charset_converter *x, const char *text, long len, char **out, int32_t *outlen) {
    if (len > INT32_MAX || len < INT32_MIN) return reinterpret_cast<void *>(intptr_t(KIV_ERR_GENERIC));
    return reinterpret_cast<void *>(intptr_t(convert_imp(x, text, int32_t(len), out, outlen)));
}

class_record *converter_class() {
    std::lock_guard<std::mutex> guard(g_class_lock);
    return g_converter_class;
}

// ---- UTF-8 scanning -----------------------------------------------------------------------------

// The length of the character a lead byte starts (continuations unchecked):
// 2 for 0xC2-0xDF, 3 for 0xE0-0xEF, 4 for 0xF0-0xF4, else 1.
inline int lead_length(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes copied as they are by the percent-encoder (all others between 0x20
// and 0x7E are encoded too).
bool url_keeps(unsigned char c) {
    if (c < 0x20 || c > 0x7E) return false;
    return !std::strchr(" \"#%'():<>[\\]^{|}~", c);
}

// ---- UTF-16 helpers -------------------------------------------------------------------------------

size_t wide_length(const uint16_t *w) {
    size_t n = 0;
    while (w[n]) n++;
    return n;
}

// A kernel-block copy of an NFC form of text (null when normalisation fails).
char *nfc_copy(const char *text, size_t *size) {
    utf8proc_uint8_t *nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t *>(text));
    if (!nfc) return nullptr;
    size_t n = std::strlen(reinterpret_cast<char *>(nfc));
    auto *block = static_cast<char *>(sysmem_newptr(n + 1));
    if (block) {
        std::memcpy(block, nfc, n + 1);
        *size = n + 1;
    }
    std::free(nfc);
    return block;
}

bool has_high_byte(const char *text, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(text[i]) > 127) return true;
    return false;
}

// The shared Mac OS Roman to UTF-8 converter, made on first need and kept.
charset_converter *macroman_converter() {
    static charset_converter *shared = charset_converter_new(name_symbol("macroman"), name_symbol("utf-8"));
    return shared;
}

}  // namespace

void charset_init() {
    names_init();
    std::lock_guard<std::mutex> guard(g_class_lock);
    if (!g_converter_class) {
        class_record *c = class_new("charset_converter", as_method(&charset_converter_new), nullptr,
                                    long(sizeof(charset_converter)), nullptr, atomtype_cant, 0);
        if (!c) return;
        class_addmethod(c, as_method(&m_convert), "convert", atomtype_cant, 0);
        g_converter_class = c;
    }
    // Registration waits for the class registry (made by the object-system start-up).
    if (!g_class_registered && class_register(g_sym_nobox, g_converter_class) == KIV_ERR_NONE)
        g_class_registered = true;
}

uint16_t *charset_utf8towide(const char *text, long *len) {
    if (len) *len = 0;
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;  // the terminator is converted too
    size_t units = os::codepage_to_utf16(65001, text, n, nullptr, 0);
    if (!units) return nullptr;
    auto *wide = static_cast<uint16_t *>(sysmem_newptr(uint64_t(units) * sizeof(uint16_t)));
    if (!wide) return nullptr;
    if (os::codepage_to_utf16(65001, text, n, reinterpret_cast<char16_t *>(wide), units) != units) {
        sysmem_freeptr(wide);
        return nullptr;
    }
    wide[units - 1] = 0;
    if (len) *len = long(units - 1);
    return wide;
}

char *charset_widetoutf8(const uint16_t *text, long count, long *len) {
    if (len) *len = 0;
    if (!text || count < 0) return nullptr;
    size_t units = count ? size_t(count) : wide_length(text);
    size_t bytes = 0;
    if (units) {
        bytes = os::utf16_to_codepage(65001, reinterpret_cast<const char16_t *>(text), units, nullptr, 0);
        if (!bytes) return nullptr;
    }
    auto *utf8 = static_cast<char *>(sysmem_newptr(uint64_t(bytes) + 1));
    if (!utf8) return nullptr;
    if (units &&
        os::utf16_to_codepage(65001, reinterpret_cast<const char16_t *>(text), units, utf8, bytes) != bytes) {
        sysmem_freeptr(utf8);
        return nullptr;
    }
    utf8[bytes] = '\0';
    if (has_high_byte(utf8, bytes)) {
        size_t size = 0;
        if (char *nfc = nfc_copy(utf8, &size)) {
            sysmem_freeptr(utf8);
            utf8 = nfc;
            bytes = size - 1;
        }
    }
    if (len) *len = long(bytes);
    return utf8;
}

long charset_urlencode_bounded(const char *text, char *dst, size_t dstsize) {
    if (!text || !dst) return -1;
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        size_t need = url_keeps(*p) ? 1 : 3;
        if (dstsize - o <= need) {  // the terminator must fit after it
            if (dstsize) dst[0] = '\0';
            return -1;
        }
        if (need == 1) {
            dst[o++] = char(*p);
        } else {
            dst[o++] = '%';
            dst[o++] = hex[*p >> 4];
            dst[o++] = hex[*p & 0xF];
        }
    }
    if (o >= dstsize) return -1;
    dst[o] = '\0';
    return 0;
}

}  // namespace kiv

// ---- exported functions -------------------------------------------------------------------------------

void charset_initclass(void) { kiv::charset_init(); }

long charset_codepage(symbol *name) {
    if (!name) return 0;
    kiv::names_init();
    for (const auto &n : kiv::g_names)
        if (n.sym == name) return n.codepage;
    return 0;
}

charset_converter *charset_converter_new(symbol *src, symbol *dst) {
    class_record *c = kiv::converter_class();
    if (!c) {
        kiv::charset_init();
        if (!(c = kiv::converter_class())) return nullptr;
    }
    auto *x = static_cast<charset_converter *>(object_alloc(c));
    if (!x) return nullptr;
    x->source = int32_t(charset_codepage(src));
    x->target = int32_t(charset_codepage(dst));
    if (!x->source || !x->target) {
        error("charset: could not create new converter (bad or no character set supplied)");
        object_free(x);
        return nullptr;
    }
    return x;
}

kiv_err charset_converter_convert(charset_converter *x, const char *text, int32_t len, char **out,
                                  int32_t *outlen) {
    return kiv::convert_imp(x, text, len, out, outlen);
}

kiv_err charset_convert(symbol *src, const char *text, long len, symbol *dst, char **out, long *outlen) {
    if (!out) return KIV_ERR_GENERIC;
    *out = nullptr;
    if (outlen) *outlen = 0;
    if (!text || !outlen) return KIV_ERR_GENERIC;
    if (len < 0) len = long(std::strlen(text)) + 1;
    if (len > INT32_MAX) return KIV_ERR_GENERIC;
    kiv::names_init();
    if (!class_getifloaded(kiv::g_sym_nobox, kiv::g_sym_converter)) return KIV_ERR_GENERIC;
    void *converter = object_new(kiv::g_sym_nobox, kiv::g_sym_converter, src, dst);
    if (!converter) return KIV_ERR_GENERIC;
    char *result = nullptr;
    int32_t resultlen = 0;
    auto err = kiv_err(intptr_t(object_method(converter, kiv::g_sym_convert, text, len, &result, &resultlen)));
    object_free(converter);
    if (err != KIV_ERR_NONE) return err;
    if (resultlen == 0 || result[resultlen - 1] != '\0') {
        auto *grown = static_cast<char *>(sysmem_resizeptr(result, uint64_t(resultlen) + 1));
        if (!grown) {
            sysmem_freeptr(result);
            return KIV_ERR_OUT_OF_MEMORY;
        }
        result = grown;
        result[resultlen++] = '\0';
    }
    *out = result;
    *outlen = resultlen;
    return KIV_ERR_NONE;
}

long charset_isvalidutf8(const char *text, long len, long *isascii) {
    if (!text) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    bool bounded = len >= 0;
    long remaining = len;
    bool ascii = true;
    long valid = 1;
    while (!bounded || remaining > 0) {
        unsigned char c = *p;
        if (c == 0) {
            // Allowed only as the very last byte of a given length; it ends an unbounded scan.
            if (bounded && remaining != 1) valid = 0;
            break;
        }
        if (c < 0x80) {
            // A run of plain ASCII is skipped whole where the length is known.
            const long run = bounded ? long(kiv::ascii_prefix(reinterpret_cast<const char *>(p), size_t(remaining))) : 1;
            p += run;
            remaining -= run;
            continue;
        }
        ascii = false;
        int n = kiv::lead_length(c);
        if (n == 1) {
            valid = 0;
            break;
        }
        if (bounded && remaining < n) {
            valid = 0;
            break;
        }
        bool ok = true;
        for (int i = 1; i < n; i++)
            if (!kiv::is_continuation(p[i])) {  // a zero byte is no continuation, so this never passes the end
                ok = false;
                break;
            }
        if (!ok) {
            valid = 0;
            break;
        }
        p += n;
        remaining -= n;
    }
    if (isascii) *isascii = ascii ? 1 : 0;
    return valid;
}

long charset_utf8_count(const char *text, long *bytes) {
    if (bytes) *bytes = 0;
    if (!text) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    long count = 0;
    while (*p) {
        int n = kiv::lead_length(*p);
        p++;
        for (int i = 1; i < n && *p; i++) p++;  // never past the terminator
        count++;
    }
    if (bytes) *bytes = long(reinterpret_cast<const char *>(p) - text);
    return count;
}

char *charset_utf8_offset(const char *text, long n, long *bytes) {
    if (bytes) *bytes = 0;
    if (!text) return nullptr;
    // Moving forward reads nothing before the text.
    if (n > 0) return charset_utf8_offset_bounded(text, text, n, bytes);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    // The caller guarantees that n characters lie before the text, counted
    // as moving forward counts them: a continuation byte that no lead byte
    // claims is a character of its own. So a step back crosses at most the
    // three continuation bytes a lead byte can claim, and only when that
    // lead byte is there; a run of stray continuation bytes is never
    // walked past the characters the caller has.
    for (long k = 0; k < -n; k++) {
        --p;
        if (!kiv::is_continuation(*p)) continue;
        for (int back = 1; back <= 3; back++) {
            unsigned char c = p[-back];
            if (kiv::is_continuation(c)) continue;
            if (kiv::lead_length(c) == back + 1) p -= back;
            break;
        }
    }
    if (bytes) *bytes = long(reinterpret_cast<const char *>(p) - text);
    return const_cast<char *>(reinterpret_cast<const char *>(p));
}

char *charset_utf8_offset_bounded(const char *start, const char *text, long n, long *bytes) {
    if (bytes) *bytes = 0;
    if (!start || !text || text < start) return nullptr;
    const auto *first = reinterpret_cast<const unsigned char *>(start);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (n > 0) {
        for (long k = 0; k < n && *p; k++) {
            int len = kiv::lead_length(*p);
            p++;
            for (int i = 1; i < len && *p; i++) p++;
        }
    } else {
        // Characters are counted as moving forward counts them (a continuation
        // byte that no lead byte claims is a character of its own), but no
        // byte before the start is read: a step back stops at the start, and
        // a lead byte is looked for only between the start and the byte met.
        for (long k = 0; k < -n && p > first; k++) {
            --p;
            if (!kiv::is_continuation(*p)) continue;
            for (int back = 1; back <= 3 && p - back >= first; back++) {
                unsigned char c = p[-back];
                if (kiv::is_continuation(c)) continue;
                if (kiv::lead_length(c) == back + 1) p -= back;
                break;
            }
        }
    }
    if (bytes) *bytes = long(reinterpret_cast<const char *>(p) - text);
    return const_cast<char *>(reinterpret_cast<const char *>(p));
}


kiv_err charset_urlencode(const char *text, char *dst) {
    // The caller provides 3n + 1 bytes, enough for any text of n bytes.
    return kiv::charset_urlencode_bounded(text, dst, SIZE_MAX);
}

uint16_t *charset_utf8tounicode(const char *text, long *len) { return kiv::charset_utf8towide(text, len); }

char *charset_unicodetoutf8(const uint16_t *text, long count, long *len) {
    return kiv::charset_widetoutf8(text, count, len);
}

long charset_utf8_nfc(const char *text, long len, char **out, long *outsize) {
    if (!text || !*text || !out || len == 0) return 0;
    size_t scan = len < 0 ? std::strlen(text) : strnlen(text, size_t(len));
    if (!kiv::has_high_byte(text, scan)) return 0;
    size_t size = 0;
    char *nfc = kiv::nfc_copy(text, &size);
    if (!nfc) return 0;
    *out = nfc;
    if (outsize) *outsize = long(size);
    return 1;
}

symbol *charset_guessencoding(const char *buffer, long len) {
    if (!buffer) return kiv::name_symbol("binary");
    if (len < 0) len = long(std::strlen(buffer));
    if (charset_isvalidutf8(buffer, len, nullptr)) return kiv::name_symbol("utf-8");
    const auto *b = reinterpret_cast<const unsigned char *>(buffer);
    if (len >= 2) {
        if (b[0] == 0xFF && b[1] == 0xFE) return kiv::name_symbol("utf-16le");
        if (b[0] == 0xFE && b[1] == 0xFF) return kiv::name_symbol("utf-16be");
    }
    // Sample pairs of bytes from the start until only a tenth (at least 10 of
    // a text longer than 40) remains: zeros on both sides of pairs mean binary.
    long limit = long(double(len) * 0.1);
    if (len > 40 && limit < 10) limit = 10;
    long remaining = len;
    const unsigned char *p = b;
    bool evenzero = false, oddzero = false;
    while (remaining > limit && remaining >= 2) {
        if (p[0] == 0 && p[1] == 0) return kiv::name_symbol("binary");
        if (p[0] == 0) evenzero = true;
        if (p[1] == 0) oddzero = true;
        if (evenzero && oddzero) return kiv::name_symbol("binary");
        p += 2;
        remaining -= 2;
    }
    if (remaining > 0 && std::memchr(b, 0, size_t(remaining))) return kiv::name_symbol("binary");
    return kiv::name_symbol("macroman");
}

char *charset_macromantoutf8(const char *text, long len, long *outlen) {
    if (outlen) *outlen = 0;
    if (!text) return nullptr;
    if (len < 0) len = long(std::strlen(text));
    if (len > INT32_MAX) return nullptr;
    charset_converter *conv = kiv::macroman_converter();
    if (!conv) return nullptr;
    char *result = nullptr;
    int32_t resultlen = 0;
    auto err = kiv_err(intptr_t(object_method(conv, kiv::g_sym_convert, text, len, &result, &resultlen)));
    if (err != KIV_ERR_NONE) return nullptr;
    if (outlen) *outlen = resultlen;
    return result;
}

symbol *charset_symbol_macromantoutf8(symbol *s) {
    if (!s || !s->name) return s;
    long ascii = 1;
    charset_isvalidutf8(s->name, -1, &ascii);
    if (ascii) return s;
    // Converted with its terminator, so the result is a zero-terminated name.
    long n = 0;
    char *utf8 = charset_macromantoutf8(s->name, long(std::strlen(s->name)) + 1, &n);
    if (!utf8) return s;
    symbol *converted = gensym(utf8);
    sysmem_freeptr(utf8);
    return converted;
}
