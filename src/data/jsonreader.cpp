// The JSON reader: a table-driven state machine (30 states over 31 byte
// classes) that turns JSON text into dictionaries, atom arrays and strings in
// one pass, its error messages, and json_findobjectend.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// ---- byte classes ------------------------------------------------------------------------

enum : int8_t {
    C_SPACE = 0, C_WHITE, C_LBRACE, C_RBRACE, C_LBRACKET, C_RBRACKET, C_COLON, C_COMMA, C_QUOTE,
    C_BACKSLASH, C_SLASH, C_PLUS, C_MINUS, C_POINT, C_ZERO, C_DIGIT,
    C_a, C_b, C_c, C_d, C_e, C_f, C_l, C_n, C_r, C_s, C_t, C_u,
    C_HEXCAP, C_E, C_OTHER,
    CLASS_COUNT,
    C_NONE = -1  // skipped wherever it stands
};

struct ClassTable {
    int8_t of[128];
    constexpr ClassTable() : of{} {
        for (int c = 0; c < 128; c++) of[c] = C_NONE;
        for (int c = 0x21; c < 0x80; c++) of[c] = C_OTHER;
        of[int(' ')] = C_SPACE;
        of[int('\t')] = of[int('\n')] = of[int('\r')] = C_WHITE;
        of[int('{')] = C_LBRACE;
        of[int('}')] = C_RBRACE;
        of[int('[')] = C_LBRACKET;
        of[int(']')] = C_RBRACKET;
        of[int(':')] = C_COLON;
        of[int(',')] = C_COMMA;
        of[int('"')] = C_QUOTE;
        of[int('\\')] = C_BACKSLASH;
        of[int('/')] = C_SLASH;
        of[int('+')] = C_PLUS;
        of[int('-')] = C_MINUS;
        of[int('.')] = C_POINT;
        of[int('0')] = C_ZERO;
        for (int c = '1'; c <= '9'; c++) of[c] = C_DIGIT;
        const char letters[] = "abcdeflnrstu";
        for (int i = 0; letters[i]; i++) of[int(letters[i])] = int8_t(C_a + i);
        for (char c : {'A', 'B', 'C', 'D', 'F'}) of[int(c)] = C_HEXCAP;
        of[int('E')] = C_E;
    }
};
constexpr ClassTable byte_class;

// ---- the state machine --------------------------------------------------------------------

// Actions (negative entries of the table).
enum : int8_t {
    A_ERROR = -1,
    A_COLON = -2,
    A_COMMA = -3,
    A_END_STRING = -4,
    A_END_ARRAY = -5,
    A_BEGIN_ARRAY = -6,
    A_END_OBJECT = -7,
    A_BEGIN_OBJECT = -8,
    A_END_EMPTY_OBJECT = -9,
};

constexpr int STATE_COUNT = 30;
constexpr int S_STRING = 3;
constexpr int S_AFTER_VALUE = 9;

constexpr bool is_number_state(int s) { return s >= 20 && s <= 26; }

// The states in which a blank leads back to the same state with nothing else done.
constexpr bool stays_on_blank(int s) {
    constexpr uint32_t states = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 9 | 1u << 27 | 1u << 28 | 1u << 29;
    return s >= 0 && s < 32 && ((states >> s) & 1u);
}

struct Machine {
    int8_t next[STATE_COUNT][CLASS_COUNT];

    constexpr void set(int s, int c, int to) { next[s][c] = int8_t(to); }
    constexpr void blank(int s, int to) {
        set(s, C_SPACE, to);
        set(s, C_WHITE, to);
    }
    constexpr void hex(int s, int to) {
        for (int c = C_ZERO; c <= C_f; c++) set(s, c, to);
        set(s, C_HEXCAP, to);
        set(s, C_E, to);
    }
    constexpr void digits(int s, int to) {
        set(s, C_ZERO, to);
        set(s, C_DIGIT, to);
    }
    // The ends a complete number shares with a complete value.
    constexpr void number_end(int s) {
        blank(s, S_AFTER_VALUE);
        set(s, C_RBRACE, A_END_OBJECT);
        set(s, C_RBRACKET, A_END_ARRAY);
        set(s, C_COMMA, A_COMMA);
    }
    // What may open a value.
    constexpr void value_start(int s) {
        set(s, C_LBRACE, A_BEGIN_OBJECT);
        set(s, C_LBRACKET, A_BEGIN_ARRAY);
        set(s, C_QUOTE, S_STRING);
        set(s, C_MINUS, 20);
        set(s, C_ZERO, 21);
        set(s, C_DIGIT, 22);
        set(s, C_f, 13);
        set(s, C_n, 17);
        set(s, C_t, 10);
    }

    constexpr Machine() : next{} {
        for (auto &row : next)
            for (auto &cell : row) cell = A_ERROR;
        // 0 start
        blank(0, 0);
        set(0, C_LBRACE, A_BEGIN_OBJECT);
        set(0, C_LBRACKET, A_BEGIN_ARRAY);
        // 1 object opened
        blank(1, 1);
        set(1, C_RBRACE, A_END_EMPTY_OBJECT);
        set(1, C_QUOTE, S_STRING);
        // 2 array opened
        blank(2, 2);
        value_start(2);
        set(2, C_RBRACKET, A_END_ARRAY);
        // 3 in a string: everything but a line break or tab
        for (int c = 0; c < CLASS_COUNT; c++) set(3, c, S_STRING);
        set(3, C_WHITE, A_ERROR);
        set(3, C_QUOTE, A_END_STRING);
        set(3, C_BACKSLASH, 4);
        // 4 after a backslash
        for (int c : {C_QUOTE, C_BACKSLASH, C_SLASH, C_b, C_f, C_n, C_r, C_t}) set(4, c, S_STRING);
        set(4, C_u, 5);
        // 5..8 the four digits of \u
        hex(5, 6);
        hex(6, 7);
        hex(7, 8);
        hex(8, S_STRING);
        // 9 after a value
        blank(9, 9);
        set(9, C_RBRACE, A_END_OBJECT);
        set(9, C_RBRACKET, A_END_ARRAY);
        set(9, C_COMMA, A_COMMA);
        // 10..19 true, false, null
        set(10, C_r, 11);
        set(11, C_u, 12);
        set(12, C_e, 9);
        set(13, C_a, 14);
        set(14, C_l, 15);
        set(15, C_s, 16);
        set(16, C_e, 9);
        set(17, C_u, 18);
        set(18, C_l, 19);
        set(19, C_l, 9);
        // 20..26 numbers
        set(20, C_ZERO, 21);
        set(20, C_DIGIT, 22);
        number_end(21);
        set(21, C_POINT, 23);
        number_end(22);
        set(22, C_POINT, 23);
        digits(22, 22);
        set(22, C_e, 24);
        set(22, C_E, 24);
        number_end(23);
        digits(23, 23);
        set(23, C_e, 24);
        set(23, C_E, 24);
        set(24, C_PLUS, 25);
        set(24, C_MINUS, 25);
        digits(24, 26);
        digits(25, 26);
        number_end(26);
        digits(26, 26);
        // 27 after a key
        blank(27, 27);
        set(27, C_COLON, A_COLON);
        // 28 a value is expected
        blank(28, 28);
        value_start(28);
        // 29 a key is expected
        blank(29, 29);
        set(29, C_QUOTE, S_STRING);
    }
};
constexpr Machine machine;

constexpr bool blank_states_agree() {
    for (int s = 0; s < STATE_COUNT; s++) {
        bool same = machine.next[s][C_SPACE] == s && machine.next[s][C_WHITE] == s;
        if (same != stays_on_blank(s)) return false;
    }
    return true;
}
static_assert(blank_states_agree(), "the blank fast path must match the machine");

// The byte 0xA0 continues a UTF-8 sequence when the bytes before it are its lead
// byte or the lead and continuation bytes of a longer sequence.
bool continues_utf8(const unsigned char *p, int64_t pos) {
    auto at = [&](int64_t i) -> unsigned { return i >= 0 ? p[i] : 0u; };
    unsigned b1 = at(pos - 1), b2 = at(pos - 2), b3 = at(pos - 3);
    auto lead2plus = [](unsigned b) { return (b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0; };
    auto lead3plus = [](unsigned b) { return (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0; };
    auto lead4 = [](unsigned b) { return (b & 0xF8) == 0xF0; };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    return lead2plus(b1) || (cont(b1) && lead3plus(b2)) || (cont(b1) && cont(b2) && lead4(b3));
}

// How many bytes from p on a string takes as they are: everything but the
// quote, the backslash, control bytes and 0xA0 (whose class depends on what
// stands before it).
size_t plain_run(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte stops the run when it is the quote, the
    // backslash or 0xA0, or when it is at most 0x1F (max(byte, 0x1F) == 0x1F).
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  nbsp = _mm_set1_epi8(static_cast<char>(0xA0)), control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, nbsp),
                                                 _mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
        auto mask = unsigned(_mm_movemask_epi8(stop));
        if (mask) return i + size_t(std::countr_zero(mask));
    }
#endif
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x20 || c == '"' || c == '\\' || c == 0xA0) break;
        i++;
    }
    return i;
}

// How many spaces and tabs p starts with (the indentation of pretty-printed
// text), looking at n bytes at most.
size_t spaces_and_tabs(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        auto blank = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab))));
        if (blank != 0xFFFFu) return i + size_t(std::countr_one(blank));
    }
#endif
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    return i;
}

// How many tabs the 8 bytes at p start with (8 when all are tabs).
inline int leading_tabs(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    w ^= 0x0909090909090909ull;
    if constexpr (std::endian::native == std::endian::little)
        return w ? std::countr_zero(w) >> 3 : 8;
    else
        return w ? std::countl_zero(w) >> 3 : 8;
}

// An entry's plain text shorter than this is handed to its dictionary as a
// text (slot_tag_text) rather than a string object.
constexpr size_t kTextValueMax = 960;

// The atom setters, inline: the reader makes an atom for every value.
// A text: the plain string of length bytes, where it stands in the document.
static_assert(kTextValueMax <= pair_text_max);
inline void set_text(atom &a, const unsigned char *text, size_t length) { pair_set_text(a, text, length); }
inline void set_obj(atom &a, void *o) {
    a.tag = atomtype_obj;
    a.value.o = o;
}
inline void set_sym(atom &a, symbol *s) {
    a.tag = atomtype_sym;
    a.value.s = s;
}
inline void set_long(atom &a, int64_t v) {
    a.tag = atomtype_long;
    a.value.l = v;
}
inline void set_float(atom &a, double v) {
    a.tag = atomtype_float;
    a.value.f = v;
}

// Keys repeat: the symbols of recent key texts are kept by a hash of their
// bytes, so that most keys are found without the symbol table.
class KeyCache {
public:
    symbol *find(const char *text, size_t n) {
        return find(text, n, [text] { return text; });
    }
    // The same for n bytes that need not be terminated: terminated() gives
    // them with a terminator, and is asked only when the symbol table must be.
    template <class F>
    symbol *find(const char *text, size_t n, F terminated) {
        Words w = words(text, n);
        uint64_t h = hash(w, text, n);
        // Two cells may hold a text, so that two keys of one document whose
        // hashes meet in a cell do not keep pushing each other out.
        const auto i1 = uint32_t(h & (kCells - 1)), i2 = uint32_t((h >> 20) & (kCells - 1));
        Cell &c1 = cells_[i1];
        found_ = i1;
        if (holds(c1, w, h, text, n)) return c1.sym;
        Cell &c2 = cells_[i2];
        found_ = i2;
        if (holds(c2, w, h, text, n)) return c2.sym;
        const char *whole = terminated();
        symbol *s = whole ? gensym(whole) : nullptr;
        // A text beginning "---" names a different symbol in each context: it is
        // never kept, as a cache kept from parse to parse could outlive the context.
        bool contextual = n >= 3 && text[0] == '-' && text[1] == '-' && text[2] == '-';
        found_ = kCells;  // a text not kept has no cell
        if (s && s->name && !contextual && std::strlen(s->name) == n) {
            found_ = c1.sym ? i2 : i1;
            cells_[found_] = Cell{s, n, h, w};
        }
        return s;
    }

    // Keys of one kind of document come in the same order, so the cache also
    // remembers, after the key of each cell, the key that followed it, as the bytes it
    // takes after its opening quote: its text, the closing quote, the colon
    // and a space after them when there was one. A key whose bytes are the
    // ones expected is known without finding its end or hashing it.
    struct Guess {
        uint64_t words[4];  // the expected bytes, zero past them
        uint64_t masks[4];  // all ones over the expected bytes
        symbol *sym;
        uint32_t span;  // how many bytes are expected
        uint32_t self;  // the key's own cell, whose follower is guessed next
    };
    static constexpr size_t kGuessBytes = sizeof(Guess::words);
    // The guess for the key whose text begins at p (avail bytes there) when
    // those bytes are the ones expected, else null.
    const Guess *guess(const unsigned char *p, size_t avail) const {
        if (!follow_) return nullptr;
        const Guess &g = follow_[last_];
        if (!g.sym || avail < kGuessBytes) return nullptr;
        uint64_t diff = 0;
        for (int i = 0; i < 4; i++) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            diff |= (w ^ g.words[i]) & g.masks[i];
        }
        return diff ? nullptr : &g;
    }
    void took(const Guess &g) { last_ = g.self; }
    // After find gave sym for a key of plain text (no quote, backslash or
    // control byte): its bytes from p, span of them (text, quote, colon and
    // perhaps a space), become the guess after the key before it.
    // The guesses are made on the first key learnt (a text too short for them
    // to pay is read without them).
    void learn(symbol *sym, const unsigned char *p, size_t span) {
        if (!follow_) follow_.reset(new (std::nothrow) Guess[kCells + 1]());
        if (follow_ && sym && found_ < kCells && span <= kGuessBytes) {
            Guess &g = follow_[last_];
            unsigned char bytes[kGuessBytes] = {}, mask[kGuessBytes] = {};
            std::memcpy(bytes, p, span);
            std::memset(mask, 0xFF, span);
            std::memcpy(g.words, bytes, kGuessBytes);
            std::memcpy(g.masks, mask, kGuessBytes);
            g.sym = sym;
            g.span = uint32_t(span);
            g.self = found_;
        }
        last_ = found_;
    }

private:
    static constexpr size_t kCells = 256;
    // Up to 16 bytes, given their count, are told apart by two words: the first
    // and last 8 (or 4) of them, which overlap when there are fewer than 16 (8).
    struct Words {
        uint64_t first, last;
    };
    struct Cell {
        symbol *sym;
        size_t length;
        uint64_t hash;
        Words w;
    };
    static Words words(const char *text, size_t n) {
        Words w{0, 0};
        if (n >= 8) {
            std::memcpy(&w.first, text, 8);
            std::memcpy(&w.last, text + (n <= 16 ? n - 8 : 8), 8);
        } else if (n >= 4) {
            uint32_t x, y;
            std::memcpy(&x, text, 4);
            std::memcpy(&y, text + n - 4, 4);
            w.first = x;
            w.last = y;
        } else {
            for (size_t i = 0; i < n; i++) w.first = (w.first << 8) | static_cast<unsigned char>(text[i]);
        }
        return w;
    }
    static bool holds(const Cell &c, const Words &w, uint64_t h, const char *text, size_t n) {
        if (!c.sym || c.length != n || c.w.first != w.first || c.w.last != w.last) return false;
        return n <= 16 || (c.hash == h && std::memcmp(c.sym->name, text, n) == 0);
    }
    // Reads only the n bytes.
    static uint64_t hash(const Words &w, const char *text, size_t n) {
        uint64_t a = w.first, b = w.last;
        if (n > 16) {
            a = 0;
            size_t i = 0;
            for (; i + 16 < n; i += 8) {
                uint64_t word;
                std::memcpy(&word, text + i, 8);
                a = (a ^ word) * 0x9E3779B97F4A7C15ull;
            }
            uint64_t next, tail;
            std::memcpy(&next, text + i, 8);
            std::memcpy(&tail, text + n - 8, 8);
            a ^= next;
            b = tail;
        }
        uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + n) * 0xC2B2AE3D27D4EB4Full;
        return h ^ (h >> 32);
    }
    Cell cells_[kCells] = {};
    // The guess after the key of each cell, and after a key not kept.
    std::unique_ptr<Guess[]> follow_;
    uint32_t last_ = kCells;   // the cell of the last key taken whole
    uint32_t found_ = kCells;  // the cell holding the text find looked for last
};

locale_t c_locale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

unsigned hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int32_t TOKEN_START_CAPACITY = 8192;
constexpr int32_t ENTRY_START_CAPACITY = 8;
constexpr int64_t SIZING_MIN_LENGTH = 250000;

// ---- the parse ------------------------------------------------------------------------------

// The state a parse starts from (the buffers it reuses are left alone).
void reset_parse_state(jsonreader *x) {
    x->result = 0;
    x->position = 0;
    x->line = 1;
    x->column = 1;
    x->final_mode = 0;
    x->escaped = 0;
    x->too_deep = 0;
    x->no_memory = 0;
    x->key = nullptr;
    x->depth = 0;
    x->nesting = 0;
    x->token_length = 0;
    x->pending_high = 0;
    x->state = 0;
}

thread_local bool t_shortcuts = true;

// The watched arrays of one reader on this thread (see jsonreader_set_element_hook).
struct ElementHook {
    jsonreader *reader = nullptr;
    symbol *outer = nullptr;
    symbol *const *keys = nullptr;
    int32_t count = 0;
    json_element_hook fn = nullptr;
    void *owner = nullptr;
};
thread_local ElementHook t_element_hook;

class Parse {
public:
    // The key cache is the reader's own when it keeps one from parse to parse,
    // else one for this parse only.
    Parse(jsonreader *x, const unsigned char *text, int32_t length)
        : x_(x), p_(text), n_(length), keys_(x->key_cache ? *static_cast<KeyCache *>(x->key_cache) : local_keys()) {}

    void run(atom *dst);

private:
    jsonreader *x_;
    const unsigned char *p_;
    int32_t n_;
    int64_t pos_ = 0;
    const bool shortcuts_ = t_shortcuts;  // off: every byte through the machine
    // Whether keys are guessed from the order they came in (see KeyCache::guess):
    // in a text long enough for it, or with a cache kept from parse to parse.
    const bool guessing_ = n_ >= 16384 || x_->key_cache;
    class_record *const strings_ = string_class();  // made by string_new when still missing
    std::optional<KeyCache> local_;
    KeyCache &local_keys() { return local_.emplace(); }
    KeyCache &keys_;
    // Dictionaries made but not yet in the live count: they are added in one
    // step before anything of the parse is freed or handed out.
    int64_t uncounted_ = 0;
    void count_dictionaries() {
        dictionary_count_made(uncounted_);
        uncounted_ = 0;
    }

    // -- token
    bool token_reserve(int64_t more) {
        int64_t need = int64_t(x_->token_length) + more + 8;
        if (need <= x_->token_capacity) return true;
        int64_t cap = x_->token_capacity ? x_->token_capacity : TOKEN_START_CAPACITY;
        while (cap < need) cap *= 2;
        if (cap > INT32_MAX) return out_of_memory();
        char *t = static_cast<char *>(std::realloc(x_->token, size_t(cap)));
        if (!t) return out_of_memory();
        x_->token = t;
        x_->token_capacity = int32_t(cap);
        return true;
    }
    void token_put(const void *bytes, size_t n) {
        std::memcpy(x_->token + x_->token_length, bytes, n);
        x_->token_length += int32_t(n);
    }
    void token_clear() {
        x_->token_length = 0;
        x_->escaped = 0;
        x_->pending_high = 0;
    }
    const char *token_text() {
        x_->token[x_->token_length] = 0;
        return x_->token;
    }
    bool put_code_point(uint32_t cp);
    // Notes that memory ran out (the error text says so); answers false.
    bool out_of_memory() {
        x_->no_memory = 1;
        return false;
    }

    // -- stack
    // The top entry is kept at hand: it is asked for at nearly every token.
    json_stack_entry *top_ = nullptr;
    json_stack_entry *top() const { return top_; }
    void set_depth(int32_t depth) {
        x_->depth = depth;
        top_ = depth > 0 ? &x_->stack[depth - 1] : nullptr;
    }
    bool push(int32_t mode);
    bool append(json_stack_entry *e, const atom &a);
    bool pop(int32_t mode);
    void free_objects(json_stack_entry *e);

    // -- values
    bool end_number(int state) { return end_number(state, token_text(), x_->token + x_->token_length); }
    // The number's bytes read where they stand: from t up to end, where a byte
    // that cannot continue a number follows (the library's fallback reads on
    // to it).
    bool end_number(int state, const char *t, const char *end);
    bool end_literal(int state);
    bool end_string(const unsigned char *source = nullptr, size_t length = 0);
    // True when a string value read into e is the value of a symbol key's
    // entry (the pair's value, or an element of an array that is the value).
    bool wants_symbol(const json_stack_entry *e) const {
        int32_t at = int32_t(e - x_->stack);  // the pair's level, then its dictionary's, then the outer pair's
        if (e->mode == json_mode_array) at--;
        if (at < 2) return false;
        const json_stack_entry &pair = x_->stack[at], &dict = x_->stack[at - 1], &outer = x_->stack[at - 2];
        if (pair.mode != json_mode_dictvalue || pair.count < 1 || pair.atoms[0].tag != atomtype_sym ||
            dict.mode != json_mode_dictionary || outer.mode != json_mode_dictvalue || outer.count < 1 ||
            outer.atoms[0].tag != atomtype_sym)
            return false;
        for (int32_t i = 0; i < x_->symbol_key_count; i++)
            if (x_->symbol_keys[i].key == pair.atoms[0].value.s && x_->symbol_keys[i].within == outer.atoms[0].value.s)
                return true;
        return false;
    }
    bool action(int code);
    bool comma();
    bool end_object();
    bool end_array();
    // A number the number shortcut read: its digits as an integer m (valid
    // when there are at most 18 of them), their count, the digits after the
    // point (-1 without a point) and its sign, ending in state at `to`.
    bool end_scanned_number(int state, uint64_t m, int digits, int decimals, bool negative, const char *from,
                            const char *to);
    // The value of such a number when it is read without the library: an
    // integer of at most 18 digits, or a plain decimal of at most 15 (exact
    // integer over an exact power of ten, one correctly rounded division, as
    // the library would round). False leaves it to end_number.
    bool quick_number(int state, uint64_t m, int digits, int decimals, bool negative, atom &a) const {
        static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        if ((state == 21 || state == 22) && digits <= 18) {
            const auto v = int64_t(m);
            set_long(a, negative ? -v : v);
            return true;
        }
        if (state == 23 && shortcuts_ && digits <= 15) {
            const double d = double(m) / powers[decimals];
            set_float(a, negative ? -d : d);
            return true;
        }
        return false;
    }
    // A comma after a complete value that only moves values in place: in an
    // array the next value is expected (28); after a pair, the pair joins its
    // dictionary's pairs and the entry that held it waits for the next key
    // (29, what pop and push would do). 0 leaves the comma to comma().
    int quick_comma() {
        json_stack_entry *e = top();
        if (!e) return 0;
        if (e->mode == json_mode_array) return 28;
        if (!pair_in_place(e)) return 0;
        e->mode = json_mode_key;
        return 29;
    }
    // A complete pair (a symbol key and its value) in e joins its dictionary's
    // pairs when they have room for it, leaving e empty (what pop does for it,
    // but for taking e off the stack). False changes nothing.
    bool pair_in_place(json_stack_entry *e) {
        json_stack_entry *below = x_->depth > 1 ? &x_->stack[x_->depth - 2] : nullptr;
        if (!(shortcuts_ && e->mode == json_mode_dictvalue && e->count == 2 && e->atoms[0].tag == atomtype_sym &&
              e->atoms[0].value.s && below && below->mode == json_mode_dictionary &&
              below->count + 2 <= below->capacity))
            return false;
        below->atoms[below->count++] = e->atoms[0];
        below->atoms[below->count++] = e->atoms[1];
        e->count = 0;
        return true;
    }
    bool begin_object();
    bool begin_array();
    // Where a shortcut leaves the reader: its position (negative when it took
    // nothing), line and column.
    struct Taken {
        int64_t pos, line, column;
    };
    Taken plain_array(int64_t pos, int64_t line, int64_t column);
    int32_t slot_count_for(int32_t keys) const;
    // The element hook: its key when e is a watched array, else null.
    symbol *watched(const json_stack_entry *e) const {
        const ElementHook &h = t_element_hook;
        if (!h.fn || h.reader != x_ || e != x_->stack + 5 || x_->depth < 6) return nullptr;
        const json_stack_entry *s = x_->stack;
        if (s[5].mode != json_mode_array || s[4].mode != json_mode_dictvalue || s[3].mode != json_mode_dictionary ||
            s[2].mode != json_mode_dictvalue || s[1].mode != json_mode_dictionary || s[0].mode != json_mode_done ||
            s[2].count < 1 || s[2].atoms[0].tag != atomtype_sym || s[2].atoms[0].value.s != h.outer ||
            s[4].count < 1 || s[4].atoms[0].tag != atomtype_sym)
            return nullptr;
        for (int32_t i = 0; i < h.count; i++)
            if (h.keys[i] == s[4].atoms[0].value.s) return h.keys[i];
        return nullptr;
    }
    int64_t element_from_ = -1;  // where the watched element being read begins
    bool sized_ = false;         // a dictionary got a size hint since that element began
};

bool Parse::put_code_point(uint32_t cp) {
    // A low surrogate right after a high one completes the pair: the stand-in
    // written for the high half is replaced by the 4-byte sequence.
    if (cp >= 0xDC00 && cp <= 0xDFFF && x_->pending_high && x_->token_length == x_->pending_end) {
        uint32_t full = 0x10000 + ((x_->pending_high - 0xD800) << 10) + (cp - 0xDC00);
        x_->token_length -= 3;
        x_->pending_high = 0;
        unsigned char b[4] = {static_cast<unsigned char>(0xF0 | (full >> 18)),
                              static_cast<unsigned char>(0x80 | ((full >> 12) & 0x3F)),
                              static_cast<unsigned char>(0x80 | ((full >> 6) & 0x3F)),
                              static_cast<unsigned char>(0x80 | (full & 0x3F))};
        token_put(b, 4);
        return true;
    }
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
        // A lone low surrogate of this range stands for the byte 0x80 to 0xFF
        // it encodes, outside any UTF-8 character: the writer writes a lone
        // byte 0xA0 so, since the raw byte would read as a blank.
        unsigned char b = static_cast<unsigned char>(cp - 0xDC00);
        token_put(&b, 1);
        x_->pending_high = 0;
        x_->escaped = 1;
        return true;
    }
    uint32_t high = 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) high = cp;
    // A surrogate without its other half, and the zero character (which a
    // zero-terminated text cannot hold), become U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) cp = REPLACEMENT_CHARACTER;
    unsigned char b[3];
    size_t n;
    if (cp < 0x80) {
        b[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else {
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    }
    token_put(b, n);
    x_->pending_high = high;
    x_->pending_end = x_->token_length;
    x_->escaped = 1;
    return true;
}

bool Parse::push(int32_t mode) {
    if (x_->depth == x_->stack_capacity) {
        int32_t cap = x_->stack_capacity ? x_->stack_capacity * 2 : 16;
        auto *s = static_cast<json_stack_entry *>(std::realloc(x_->stack, size_t(cap) * sizeof(json_stack_entry)));
        if (!s) return out_of_memory();
        std::memset(s + x_->stack_capacity, 0, size_t(cap - x_->stack_capacity) * sizeof(json_stack_entry));
        x_->stack = s;
        x_->stack_capacity = cap;
    }
    json_stack_entry *e = &x_->stack[x_->depth];
    if (!e->atoms) {
        e->atoms = static_cast<atom *>(std::malloc(ENTRY_START_CAPACITY * sizeof(atom)));
        if (!e->atoms) return out_of_memory();
        e->capacity = ENTRY_START_CAPACITY;
    }
    e->mode = mode;
    e->count = 0;
    set_depth(x_->depth + 1);
    return true;
}

bool Parse::append(json_stack_entry *e, const atom &a) {
    if (e->count == e->capacity) {
        if (e->capacity > INT32_MAX / 2) return out_of_memory();
        int32_t cap = e->capacity * 2;
        auto *atoms = static_cast<atom *>(std::realloc(e->atoms, size_t(cap) * sizeof(atom)));
        if (!atoms) return out_of_memory();
        e->atoms = atoms;
        e->capacity = cap;
    }
    e->atoms[e->count++] = a;
    return true;
}

void Parse::free_objects(json_stack_entry *e) {
    count_dictionaries();
    for (int32_t i = 0; i < e->count; i++)
        if (e->atoms[i].tag == atomtype_obj && e->atoms[i].value.o) object_free(e->atoms[i].value.o);
    e->count = 0;
}

// A key atom as a symbol: a string object gives the symbol of its text and is freed.
symbol *key_symbol(atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o) {
        void *o = a.value.o;
        const char *text = string_getptr(static_cast<string *>(o));
        symbol *s = gensym(text ? text : "");
        object_free(o);
        set_sym(a, s);
        return s;
    }
    return nullptr;
}

// Closes the top entry, which must have the given mode, handing its values to
// the entry below (or storing the pair). The entry leaves the stack either way.
bool Parse::pop(int32_t mode) {
    json_stack_entry *e = top();
    if (!e || e->mode != mode) return false;
    json_stack_entry *below = x_->depth > 1 ? &x_->stack[x_->depth - 2] : nullptr;
    bool ok = true;
    switch (mode) {
    case json_mode_dictionary: {
        // The entry holds the pairs read (each key followed by its value): the
        // dictionary is made of them in one step, owning every value.
        int32_t keys = e->count / 2;
        const int32_t slots = slot_count_for(keys);
        if (slots) sized_ = true;
        dictionary *d = below ? dictionary_from_pairs(e->atoms, keys, slots, true, false) : nullptr;
        ok = d != nullptr;
        if (!ok && below) out_of_memory();
        if (ok) {
            uncounted_++;
            e->count = 0;  // the dictionary owns them now
            atom a{};
            set_obj(a, d);
            bool taken = false;
            if (symbol *key = element_from_ >= 0 && x_->depth == 7 ? watched(below) : nullptr) {
                count_dictionaries();  // the hook may free it
                taken = t_element_hook.fn(t_element_hook.owner, key, below->count, &a, element_from_, pos_, !sized_);
                element_from_ = -1;
            }
            if (!taken && !append(below, a)) {
                count_dictionaries();
                if (a.tag == atomtype_obj && a.value.o) object_free(a.value.o);
                ok = false;
            }
        }
        x_->nesting--;
        break;
    }
    case json_mode_key:
        x_->key = nullptr;
        if (e->count > 0) x_->key = key_symbol(e->atoms[0]);
        break;
    case json_mode_dictvalue: {
        if (!below || below->mode != json_mode_dictionary) {
            post("jsonreader_pop: MODE_OBJECT: e1 is not an obj!");
            ok = false;
            break;
        }
        symbol *key = e->count > 0 ? key_symbol(e->atoms[0]) : nullptr;
        atom k{}, value{};
        set_sym(k, key);
        if (e->count > 1) value = e->atoms[1];
        // The pair waits with the dictionary's other pairs for its closing brace.
        ok = key && append(below, k);
        if (ok && !append(below, value)) {
            below->count--;  // the key alone is not a pair
            ok = false;
        }
        break;
    }
    case json_mode_array: {
        atomarray *arr = atomarray_new(e->count, e->atoms);
        ok = arr && (e->count == 0 || atomarray_getsize(arr) == e->count);
        if (!ok) out_of_memory();
        if (ok) {
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            e->count = 0;  // the array owns them now
            atom a{};
            set_obj(a, arr);
            if (!below || !append(below, a)) {
                count_dictionaries();
                object_free(arr);
                ok = false;
            }
        } else if (arr) {
            count_dictionaries();
            object_free(arr);
        }
        x_->nesting--;
        break;
    }
    default:
        break;
    }
    if (ok)
        e->count = 0;
    else
        free_objects(e);
    set_depth(x_->depth - 1);
    return ok;
}

bool Parse::end_number(int state, const char *t, const char *end) {
    atom a{};
    bool integer = state == 21 || state == 22;
    if (integer) {
        // Up to 18 digits cannot overflow: read here; longer ones by the library.
        const char *digits = t + (*t == '-');
        if (end - digits <= 18) {
            int64_t v = 0;
            for (const char *c = digits; c < end; c++) v = v * 10 + (*c - '0');
            set_long(a, digits == t ? v : -v);
        } else {
            int64_t v = 0;
            auto r = std::from_chars(t, end, v);
            if (r.ec == std::errc())
                set_long(a, v);
            else
                integer = false;  // beyond 64 bits: read as a float
        }
    }
    if (!integer && state == 23 && shortcuts_ && end - t <= 17) {
        // A plain decimal of at most 15 digits: its digits as an integer below
        // 2^53 and a power of ten up to 10^15 are both exact doubles, so one
        // division gives the correctly rounded value, as the library would.
        static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char *c = t + (*t == '-');
        int64_t m = 0;
        int digits = 0, decimals = -1;
        for (; c < end; c++) {
            if (*c == '.') {
                decimals = 0;
                continue;
            }
            m = m * 10 + (*c - '0');
            digits++;
            if (decimals >= 0) decimals++;
        }
        if (digits <= 15 && decimals >= 0) {
            double d = double(m) / powers[decimals];
            set_float(a, *t == '-' ? -d : d);
            json_stack_entry *e = top();
            return e && append(e, a);
        }
    }
    if (!integer) {
        double d = 0;
        // Beyond the range of a double, the system's reading gives infinity or
        // zero as "%lf" does (in the C locale, whatever the process's locale).
        if (std::from_chars(t, end, d).ec == std::errc::result_out_of_range) d = strtod_l(t, nullptr, c_locale());
        set_float(a, d);
    }
    json_stack_entry *e = top();
    return e && append(e, a);
}

bool Parse::end_scanned_number(int state, uint64_t m, int digits, int decimals, bool negative, const char *from,
                               const char *to) {
    atom a{};
    if (!quick_number(state, m, digits, decimals, negative, a)) return end_number(state, from, to);
    json_stack_entry *e = top();
    return e && append(e, a);
}

bool Parse::end_literal(int state) {
    atom a{};
    if (state == 12)
        set_long(a, 1);
    else if (state == 16)
        set_long(a, 0);
    json_stack_entry *e = top();
    return e && append(e, a);
}

// With a source, the string's bytes are read there instead of the token (a
// value string's text is copied from it straight into its own block).
bool Parse::end_string(const unsigned char *source, size_t length) {
    json_stack_entry *e = top();
    if (!e) return false;
    atom a{};
    const bool as_symbol = x_->symbol_key_count > 0 && wants_symbol(e);
    if (as_symbol && source) {
        token_put(source, length);
        source = nullptr;
    }
    if (source && e->mode == json_mode_dictvalue && length < kTextValueMax &&
        (length == 0 || (source[0] != ';' && source[0] != ',' && source[0] != '$'))) {
        // An entry's plain text: its dictionary keeps a copy of it and makes
        // the string object only when someone asks for one.
        set_text(a, source, length);
        source = nullptr;
    } else if (source && e->mode != json_mode_key && (length == 0 || (source[0] != ';' && source[0] != ',' && source[0] != '$'))) {
        // A plain value string: its text is filled from the source directly,
        // as string_new would fill it from a copy (inside the string's own
        // block when short).
        string *str = string_new_inline(strings_, reinterpret_cast<const char *>(source), length);
        if (!str) {
            str = string_new(nullptr);
            if (!str) return out_of_memory();
            auto *block = static_cast<char *>(sysmem_newptr(uint64_t(length) + 1));
            if (!block) {
                object_free(str);
                return out_of_memory();
            }
            std::memcpy(block, source, length);
            block[length] = '\0';
            str->text = block;
            str->size = uint32_t(length + 1);
        }
        set_obj(a, str);
        source = nullptr;
    } else if (source) {
        token_put(source, length);
    }
    const char *t = a.tag == atomtype_obj || pair_is_text(a) ? nullptr : token_text();
    if (a.tag == atomtype_obj || pair_is_text(a)) {
        // made above
    } else if (e->mode == json_mode_key) {
        set_sym(a, keys_.find(t, size_t(x_->token_length)));  // a key is only ever wanted as a symbol
    } else if (!x_->escaped && t[0] == ';' && !t[1]) {
        a.tag = atomtype_semi;
    } else if (!x_->escaped && t[0] == ',' && !t[1]) {
        a.tag = atomtype_comma;
    } else if (!x_->escaped && t[0] == '$' && t[1] >= '1' && t[1] <= '9' && !(t[2] >= '1' && t[2] <= '9')) {
        if (!t[2]) {
            a.tag = atomtype_dollar;
            a.value.l = t[1] - '0';
        } else {
            a.tag = atomtype_dollsym;
            a.value.s = gensym(t + 1);
        }
    } else if (as_symbol) {
        set_sym(a, gensym(t));
    } else {
        string *s = string_new(t);
        if (!s) return out_of_memory();
        if (!s->text) {  // the text could not be copied: the parse fails rather than keep ""
            object_free(s);
            return out_of_memory();
        }
        set_obj(a, s);
    }
    if (!append(e, a)) {
        if (a.tag == atomtype_obj) object_free(a.value.o);
        return false;
    }
    switch (e->mode) {
    case json_mode_key:
        x_->state = 27;
        return true;
    case json_mode_dictvalue:
    case json_mode_array:
        x_->state = S_AFTER_VALUE;
        return true;
    default:
        return false;
    }
}

int32_t hint_for_colons(int64_t colons) {
    if (colons < 500) return 0;
    if (colons < 10000) return 113;
    if (colons < 50000) return 557;
    return 1997;
}

// The slot count callers see for a dictionary of keys keys (what orders
// dictionary_getkeys): the default for texts shorter than 250000 bytes, else by
// the number of keys.
int32_t Parse::slot_count_for(int32_t keys) const { return n_ < SIZING_MIN_LENGTH ? 0 : hint_for_colons(keys); }

bool Parse::begin_object() {
    if (x_->nesting >= JSONREADER_MAXDEPTH) {
        x_->too_deep = 1;
        return false;
    }
    if (x_->depth == 6 && watched(top())) {
        element_from_ = pos_;
        sized_ = false;
    }
    // The dictionary is made when its closing brace is read.
    if (!push(json_mode_dictionary)) return false;
    x_->nesting++;
    if (!push(json_mode_key)) return false;
    x_->state = 1;
    return true;
}

// An array of up to 16 plain numbers (what quick_number reads) and plain
// strings (what the string shortcut makes string objects of) opening at pos,
// between blanks, commas and line feeds, is read whole and stored in the top
// entry as the machine would have stored it, an atom array made in one step.
// Anything else (another value, a carriage return, a longer array, strings
// wanted as symbols, no room in the top entry, a failed allocation) takes
// nothing (the strings made so far are freed) and is left to the machine,
// which reads it from the same place.
Parse::Taken Parse::plain_array(int64_t pos, int64_t line, int64_t column) {
    const Taken none{-1, 0, 0};
    json_stack_entry *e = top();
    if (!e || e->count >= e->capacity || x_->nesting >= JSONREADER_MAXDEPTH) return none;
    atom atoms[16];
    int count = 0;
    auto give_up = [&] {
        for (int k = 0; k < count; k++)
            if (atoms[k].tag == atomtype_obj) object_free(atoms[k].value.o);
        return none;
    };
    int64_t i = pos + 1;
    column++;
    auto blanks = [&] {
        // The byte before a line feed here is never a carriage return: it
        // is a blank, the end of a value, the bracket or a comma.
        // A line feed's tabs (up to 8) are counted in one word.
        while (i < n_) {
            const unsigned char c = p_[i];
            if (c == '\n') {
                line++;
                column = 1;
                i++;
                if (n_ - i >= 8) {
                    const int k = leading_tabs(p_ + i);
                    column += k;
                    i += k;
                }
                continue;
            }
            if (c != ' ' && c != '\t') break;
            const auto run = int64_t(spaces_and_tabs(p_ + i, size_t(n_ - i)));
            column += run;
            i += run;
        }
    };
    auto digit = [&] { return i < n_ && p_[i] >= '0' && p_[i] <= '9'; };
    for (;;) {
        blanks();
        if (i >= n_ || count == 16) return give_up();
        if (count == 0 && p_[i] == ']') {
            column++;
            i++;
            break;
        }
        const int64_t from = i;
        if (p_[i] == '"') {
            const int64_t close = i + 1 + int64_t(plain_run(p_ + i + 1, size_t(n_ - i - 1)));
            const size_t length = size_t(close - i - 1);
            if (close >= n_ || p_[close] != '"' || x_->symbol_key_count != 0 ||
                (length > 0 && (p_[i + 1] == ';' || p_[i + 1] == ',' || p_[i + 1] == '$')))
                return give_up();
            string *str = string_new_inline(strings_, reinterpret_cast<const char *>(p_ + i + 1), length);
            if (!str) return give_up();
            set_obj(atoms[count++], str);
            i = close + 1;
        } else {
            const bool negative = p_[i] == '-';
            if (negative) i++;
            if (!digit()) return give_up();
            uint64_t m = 0;
            int s = 22, digits = 0, decimals = -1;
            if (p_[i] == '0') {
                s = 21;
                digits = 1;
                i++;
            } else {
                do {
                    m = m * 10 + unsigned(p_[i] - '0');
                    digits++;
                    i++;
                } while (digit());
            }
            if (i < n_ && p_[i] == '.') {
                s = 23;
                decimals = 0;
                i++;
                while (digit()) {
                    m = m * 10 + unsigned(p_[i] - '0');
                    digits++;
                    decimals++;
                    i++;
                }
            }
            if (!quick_number(s, m, digits, decimals, negative, atoms[count])) return give_up();
            count++;
        }
        column += i - from;
        blanks();
        if (i >= n_) return give_up();
        const unsigned char c = p_[i];
        if (c != ',' && c != ']') return give_up();  // an exponent, a wrong byte: the machine's
        column++;
        i++;
        if (c == ']') break;
    }
    atomarray *arr = atomarray_new(count, atoms);
    if (!arr) return give_up();
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);  // as every array read
    set_obj(e->atoms[e->count++], arr);
    return {i, line, column};
}

// A comma: after a pair, the pair joins its dictionary and a key is expected;
// in an array, the next value.
bool Parse::comma() {
    if (int next = quick_comma()) {
        x_->state = next;
        return true;
    }
    json_stack_entry *e = top();
    if (e && e->mode == json_mode_dictvalue) {
        if (!pop(json_mode_dictvalue) || !push(json_mode_key)) return false;
        x_->state = 29;
        return true;
    }
    return false;
}

bool Parse::end_object() {
    json_stack_entry *e = top();
    if (e && pair_in_place(e))
        set_depth(x_->depth - 1);  // the pair's entry leaves the stack, as pop would take it off
    else if (!pop(json_mode_dictvalue))
        return false;
    if (!pop(json_mode_dictionary)) return false;
    x_->state = S_AFTER_VALUE;
    return true;
}

bool Parse::begin_array() {
    if (x_->nesting >= JSONREADER_MAXDEPTH) {
        x_->too_deep = 1;
        return false;
    }
    if (!push(json_mode_array)) return false;
    x_->nesting++;
    x_->state = 2;
    return true;
}

bool Parse::end_array() {
    if (!pop(json_mode_array)) return false;
    x_->state = S_AFTER_VALUE;
    return true;
}

bool Parse::action(int code) {
    switch (code) {
    case A_BEGIN_OBJECT:
        return begin_object();
    case A_END_EMPTY_OBJECT:
        if (!pop(json_mode_key) || !pop(json_mode_dictionary)) return false;
        x_->state = S_AFTER_VALUE;
        return true;
    case A_END_OBJECT:
        return end_object();
    case A_BEGIN_ARRAY:
        return begin_array();
    case A_END_ARRAY:
        return end_array();
    case A_END_STRING:
        return end_string();
    case A_COMMA:
        return comma();
    case A_COLON: {
        json_stack_entry *e = top();
        if (shortcuts_ && e && e->mode == json_mode_key && e->count > 0 && e->atoms[0].tag == atomtype_sym &&
            e->atoms[0].value.s) {
            // The key's entry holds the key value of its pair from now on (what
            // pop and push would do, in place).
            x_->key = e->atoms[0].value.s;
            e->mode = json_mode_dictvalue;
            e->count = 1;
            x_->state = 28;
            return true;
        }
        if (!pop(json_mode_key)) return false;
        atom k{};
        set_sym(k, x_->key);
        if (!x_->key || !push(json_mode_dictvalue) || !append(top(), k)) return false;
        x_->state = 28;
        return true;
    }
    default:
        return false;
    }
}

void Parse::run(atom *dst) {
    reset_parse_state(x_);
    bool failed = !token_reserve(TOKEN_START_CAPACITY - 8) || !push(json_mode_done);

    const bool shortcuts = shortcuts_;
    int state = 0;
    // The line and column live in registers during the loop; nothing in it
    // reads them from the reader.
    int64_t line = 1, column = 1;
    // The position too; pos_ is brought up to date for the actions (the sizing
    // hint reads it).
    int64_t pos = 0;
    while (!failed && pos < n_) {
        // Fast path: a run of ordinary bytes inside a string goes into the token at once.
        if (state == S_STRING) {
            size_t run = plain_run(p_ + pos, size_t(n_ - pos));
            if (run) {
                if (!token_reserve(int64_t(run))) {
                    failed = true;
                    break;
                }
                token_put(p_ + pos, run);
                column += int64_t(run);
                pos += int64_t(run);
                continue;
            }
        } else if (stays_on_blank(state)) {
            // Fast path: blanks between tokens change nothing but the line and column.
            // A line break is taken with the indentation after it in one step
            // (the usual blanks of pretty-printed text).
            // (The blanks are told by a mask rather than one compare each, so
            // that the test stays a plain branch.)
            constexpr uint64_t blanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
            int64_t i = pos;
            if (p_[i] == '\n' && n_ - i > 8 && (i == 0 || p_[i - 1] != '\r')) {
                // The usual case, a line feed and up to 7 tabs before the next
                // token: the tabs are counted in one word, and the token is
                // taken below at once. Anything else (spaces, a longer
                // indentation, more blanks) is left to the loop.
                const int k = leading_tabs(p_ + i + 1);
                if (k < 8 && p_[i + 1 + k] > ' ') {
                    line++;
                    column = 1 + k;
                    pos = i + 1 + k;  // below the end of the text: the byte after the tabs was read
                    goto token;
                }
            }
            while (i < n_) {
                unsigned char c = p_[i];
                if (c > ' ' || !((blanks >> c) & 1u)) break;
                if (c == '\n') {
                    column = 1;
                    if (i == 0 || p_[i - 1] != '\r') line++;
                    i++;
                } else if (c == '\r') {
                    line++;
                    column = 1;
                    i++;
                    continue;
                }
                int64_t run = int64_t(spaces_and_tabs(p_ + i, size_t(n_ - i)));
                column += run;
                i += run;
            }
            if (i != pos) {
                // The byte after the blanks is taken below in the same round.
                pos = i;
                if (pos >= n_) continue;
            }
        } else if (state == 22 || state == 23 || state == 26) {
            // Fast path: digits inside a number go into the token at once.
            int64_t i = pos;
            while (i < n_ && p_[i] >= '0' && p_[i] <= '9') i++;
            if (i != pos) {
                if (!token_reserve(i - pos)) {
                    column++;
                    failed = true;
                    break;
                }
                token_put(p_ + pos, size_t(i - pos));
                column += i - pos;
                pos = i;
                continue;
            }
        }

    token:
        if (shortcuts && (state == 1 || state == 29 || state == 2 || state == 28)) {
            // Fast paths at the first byte of a key or value. Each does what the
            // machine would do byte by byte, and leaves anything unusual to it.
            unsigned char first = p_[pos];
            if (first == '"') {
                // A string without escapes, closed by its quote (a key also by
                // the colon right after it): its bytes go into the token at once.
                bool key = state == 1 || state == 29;
                int64_t from = pos + 1;
                if (key && guessing_) {
                    // The key that followed the last key the last time, when
                    // its bytes are here: taken whole as below.
                    json_stack_entry *e = top();
                    const KeyCache::Guess *g = keys_.guess(p_ + from, size_t(n_ - from));
                    if (g && e && e->mode == json_mode_key && e->count == 0) {
                        token_clear();
                        set_sym(e->atoms[0], g->sym);
                        e->count = 1;
                        e->mode = json_mode_dictvalue;
                        x_->key = g->sym;
                        keys_.took(*g);
                        column += int64_t(g->span) + 1;
                        pos = from + int64_t(g->span);
                        state = 28;
                        continue;
                    }
                }
                int64_t close = from + int64_t(plain_run(p_ + from, size_t(n_ - from)));
                if (key && close + 1 < n_ && p_[close] == '"' && p_[close + 1] == ':') {
                    // A key and its colon: the key's entry becomes the entry
                    // of its pair at once (what the end of the string and the
                    // colon do one after the other).
                    token_clear();
                    const char *bytes = reinterpret_cast<const char *>(p_ + from);
                    size_t length = size_t(close - from);
                    symbol *sym = keys_.find(bytes, length, [&]() -> const char * {
                        if (!token_reserve(int64_t(length))) return nullptr;
                        token_put(bytes, length);
                        return token_text();
                    });
                    json_stack_entry *e = top();
                    if (sym && e && e->mode == json_mode_key && e->count == 0) {
                        set_sym(e->atoms[0], sym);
                        e->count = 1;
                        e->mode = json_mode_dictvalue;
                        x_->key = sym;
                        // A space after the colon, the usual layout, is part of what is guessed.
                        const size_t span = length + 2 + size_t(close + 2 < n_ && p_[close + 2] == ' ');
                        if (guessing_) keys_.learn(sym, p_ + from, span);
                        column += int64_t(span) + 1;
                        pos = from + int64_t(span);
                        state = 28;
                        continue;
                    }
                    // Anything else is left to the machine.
                } else if (!key && close < n_ && p_[close] == '"') {
                    // The usual value string, short and plain, stored where
                    // there is room: made in one block with its text, as
                    // end_string makes it, without the call. Anything else
                    // goes through end_string.
                    const size_t length = size_t(close - from);
                    json_stack_entry *e = top();
                    if (x_->symbol_key_count == 0 && e && e->count < e->capacity &&
                        (e->mode == json_mode_dictvalue || e->mode == json_mode_array) &&
                        (length == 0 || (p_[from] != ';' && p_[from] != ',' && p_[from] != '$'))) {
                        if (e->mode == json_mode_dictvalue && length < kTextValueMax) {
                            // An entry's text: its dictionary keeps a copy of it and makes
                            // the string object only when someone asks for one.
                            set_text(e->atoms[e->count++], p_ + from, length);
                            column += close - pos + 1;
                            state = S_AFTER_VALUE;
                            pos = close + 1;
                            if (pos >= n_) continue;
                            goto after_value;
                        }
                        if (string *str = string_new_inline(strings_, reinterpret_cast<const char *>(p_ + from), length)) {
                            set_obj(e->atoms[e->count++], str);
                            column += close - pos + 1;
                            state = S_AFTER_VALUE;
                            pos = close + 1;
                            if (pos >= n_) continue;
                            goto after_value;
                        }
                    }
                    if (!token_reserve(close - from)) {
                        column++;
                        failed = true;
                        break;
                    }
                    token_clear();
                    column += close - pos + 1;
                    pos_ = close;
                    x_->state = S_STRING;
                    if (!end_string(p_ + from, size_t(close - from))) {
                        pos = close;
                        state = S_STRING;
                        failed = true;
                        break;
                    }
                    // The byte after a value string is taken below in the same round.
                    state = x_->state;
                    pos = close + 1;
                    if (pos >= n_) continue;
                }
            } else if ((state == 2 || state == 28) && (first == '{' || first == '[')) {
                if (first == '[') {
                    // A short array of plain numbers and strings, read whole.
                    const Taken t = plain_array(pos, line, column);
                    if (t.pos >= 0) {
                        pos = t.pos;
                        line = t.line;
                        column = t.column;
                        state = S_AFTER_VALUE;
                        continue;
                    }
                }
                // An object or array opens, as the machine opens it, without its table.
                column++;
                x_->state = state;
                pos_ = pos;
                if (!(first == '{' ? begin_object() : begin_array())) {
                    failed = true;
                    break;
                }
                state = x_->state;
                pos++;
                continue;
            } else if ((state == 2 || state == 28) && (first == '-' || (first >= '0' && first <= '9'))) {
                // A number: its bytes go into the token at once, up to the first
                // byte that does not continue it.
                // The states are the machine's: 20 after the sign, 21 after a
                // leading zero, 22 in the integer digits, 23 in the fraction,
                // 24 after the exponent's letter, 25 after its sign, 26 in its digits.
                // The digits are gathered as they are passed over (m, of
                // which only the first 18 count), so that a short number
                // needs no second reading.
                int s = state;
                int64_t i = pos;
                uint64_t m = 0;
                int digits = 0, decimals = -1;
                const bool negative = p_[i] == '-';
                auto digit = [&](int64_t k) { return k < n_ && p_[k] >= '0' && p_[k] <= '9'; };
                auto gather = [&] {
                    m = m * 10 + unsigned(p_[i] - '0');
                    digits++;
                    i++;
                };
                if (negative) {
                    s = 20;
                    i++;
                }
                if (i < n_ && p_[i] == '0') {
                    s = 21;
                    gather();
                } else if (digit(i)) {
                    s = 22;
                    while (digit(i)) gather();
                }
                if (s == 21 || s == 22) {
                    if (i < n_ && p_[i] == '.') {
                        s = 23;
                        i++;
                        decimals = 0;
                        while (digit(i)) {
                            gather();
                            decimals++;
                        }
                    }
                    if (s != 21 && i < n_ && (p_[i] == 'e' || p_[i] == 'E')) {
                        s = 24;
                        i++;
                        if (i < n_ && (p_[i] == '+' || p_[i] == '-')) {
                            s = 25;
                            i++;
                        }
                        if (digit(i)) {
                            s = 26;
                            while (digit(i)) i++;
                        }
                    }
                }
                if (i < n_ && (s == 21 || s == 22 || s == 23 || s == 26)) {
                    // A complete number followed by a blank or a comma, the
                    // usual ends: it is read where it stands (no token), and
                    // the byte after it is taken as the machine takes it.
                    const unsigned char after = p_[i];
                    const char *from = reinterpret_cast<const char *>(p_ + pos), *to = reinterpret_cast<const char *>(p_ + i);
                    if (after == ' ' || after == '\t' || after == '\n' || after == '\r') {
                        column += i - pos;
                        pos = i;
                        atom a{};
                        json_stack_entry *e = top();
                        if (quick_number(s, m, digits, decimals, negative, a) && e && e->count < e->capacity) {
                            e->atoms[e->count++] = a;  // what end_scanned_number does, without the call
                        } else if (!end_scanned_number(s, m, digits, decimals, negative, from, to)) {
                            // As the machine: the blank was examined when the number ended.
                            state = s;
                            column++;
                            if (after == '\r' || after == '\n') {
                                column = 1;
                                if (after == '\r' || p_[pos - 1] != '\r') line++;
                            }
                            failed = true;
                            break;
                        }
                        state = S_AFTER_VALUE;  // the blank is taken by the blank path
                        continue;
                    }
                    if (after == ',') {
                        column += i - pos + 1;
                        pos = i;
                        // The usual case, a short number stored with room to
                        // spare and a comma that only moves values, is taken
                        // here without the calls.
                        atom a{};
                        json_stack_entry *e = top();
                        if (quick_number(s, m, digits, decimals, negative, a) && e && e->count < e->capacity) {
                            e->atoms[e->count++] = a;
                            if (int next = quick_comma()) {
                                state = next;
                                pos++;
                                continue;
                            }
                        } else if (!end_scanned_number(s, m, digits, decimals, negative, from, to)) {
                            state = s;
                            failed = true;
                            break;
                        }
                        state = A_COMMA;
                        x_->state = A_COMMA;
                        pos_ = pos;
                        if (!comma()) {
                            failed = true;
                            break;
                        }
                        state = x_->state;
                        pos++;
                        continue;
                    }
                }
                if (!token_reserve(i - pos)) {
                    column++;
                    failed = true;
                    break;
                }
                token_clear();
                token_put(p_ + pos, size_t(i - pos));
                column += i - pos;
                pos = i;
                state = s;
                // The byte that ends the number is taken below in the same round.
                if (pos >= n_) continue;
            }
        }

    after_value:
        if (shortcuts && state == S_AFTER_VALUE) {
            // After a value: a comma or a closing bracket, taken as the machine
            // takes it, without its table.
            const unsigned char c = p_[pos];
            if (c == ',' || c == '}' || c == ']') {
                column++;
                if (c == ',') {
                    if (int next = quick_comma()) {
                        state = next;
                        pos++;
                        continue;
                    }
                }
                x_->state = state;
                pos_ = pos;
                if (!(c == ',' ? comma() : c == '}' ? end_object() : end_array())) {
                    failed = true;
                    break;
                }
                state = x_->state;
                pos++;
                continue;
            }
            // A line break or other blank after a value (the last value of a
            // pretty-printed object or array) goes to the blank path.
            if (c == '\n' || c == '\t' || c == ' ' || c == '\r') continue;
        }

        column++;
        unsigned char c = p_[pos];
        if (c == 0) break;
        int cls;
        if (c < 0x80) {
            cls = byte_class.of[c];
            if (cls == C_NONE) {
                pos++;
                continue;
            }
            if (c == '\r') {
                line++;
                column = 1;
            } else if (c == '\n') {
                column = 1;
                if (pos == 0 || p_[pos - 1] != '\r') line++;
            }
        } else if (c == 0xA0) {
            cls = continues_utf8(p_, pos) ? C_OTHER : C_WHITE;
        } else {
            cls = C_OTHER;
        }

        int next = machine.next[state][cls];
        if (is_number_state(state) && !is_number_state(next)) {
            // The number ends; a failing action after it is reported with its own message.
            if (!end_number(state)) {
                failed = true;
                break;
            }
            state = next;
            x_->state = next;
        } else if (next == S_AFTER_VALUE && (state == 12 || state == 16 || state == 19)) {
            if (!end_literal(state)) {
                failed = true;
                break;
            }
            state = S_AFTER_VALUE;
            pos++;
            continue;
        }

        if (next < 0) {
            x_->state = state;  // every action that succeeds sets the next state
            pos_ = pos;
            if (!action(next)) {
                failed = true;
                break;
            }
            state = x_->state;
            pos++;
            continue;
        }

        if (state >= 5 && state <= 8) x_->escape_code = (x_->escape_code << 4) | hex_value(c);
        if (next == S_STRING || is_number_state(next)) {
            if (!token_reserve(4)) {
                failed = true;
                break;
            }
            if (state == 8) {
                put_code_point(x_->escape_code);
            } else {
                if (state != S_STRING && state != 4 && !is_number_state(state)) token_clear();
                if (state == 4) {
                    char t = static_cast<char>(c);
                    switch (c) {
                    case 'b': t = '\b'; break;
                    case 'f': t = '\f'; break;
                    case 'n': t = '\n'; break;
                    case 'r': t = '\r'; break;
                    case 't': t = '\t'; break;
                    default: break;
                    }
                    token_put(&t, 1);
                } else if (c != '"') {
                    token_put(&c, 1);
                }
            }
        } else if (next == 5) {
            x_->escape_code = 0;
        }
        state = next;
        pos++;
    }
    count_dictionaries();
    x_->line = line;
    x_->column = column;
    x_->state = state;
    x_->position = int32_t(pos);

    if (failed) {
        x_->result = KIV_ERR_GENERIC;
    } else if (state == S_AFTER_VALUE) {
        json_stack_entry *e = top();
        if (x_->depth != 1) {
            x_->result = KIV_ERR_GENERIC;  // an object or array is still open
        } else if (e->count == 1) {
            *dst = e->atoms[0];
            e->count = 0;
        } else {
            post("jsonreader_parse: done but e->s_argc != 1");
            free_objects(e);
        }
    } else if (state != 0) {
        // The text ends inside its value: a truncated text is a failure.
        x_->result = KIV_ERR_GENERIC;
    }

    json_stack_entry *e = top();
    x_->final_mode = e ? e->mode : -1;
    // Whatever is still on the stack was not handed out: free it.
    while (x_->depth > 0) {
        free_objects(top());
        set_depth(x_->depth - 1);
    }
}

// ---- the reader object ---------------------------------------------------------------------

class_record *g_reader_class = nullptr;

void reader_release(jsonreader *x) {
    if (x->stack) {
        for (int32_t i = 0; i < x->stack_capacity; i++) std::free(x->stack[i].atoms);
        std::free(x->stack);
    }
    x->stack = nullptr;
    x->stack_capacity = 0;
    x->depth = 0;
    std::free(x->token);
    x->token = nullptr;
    x->token_capacity = 0;
    x->token_length = 0;
}

void reader_free(void *object) {
    auto *x = static_cast<jsonreader *>(object);
    delete static_cast<KeyCache *>(x->key_cache);
    x->key_cache = nullptr;
    // A parse always empties its stack; a stack found here still holds values.
    for (int32_t i = 0; x->stack && i < x->depth; i++) {
        json_stack_entry *e = &x->stack[i];
        for (int32_t j = 0; j < e->count; j++)
            if (e->atoms[j].tag == atomtype_obj && e->atoms[j].value.o) object_free(e->atoms[j].value.o);
    }
    reader_release(x);
}

kiv_err parse(jsonreader *x, const char *text, long length, atom *dst) {
    if (length < 0 || length > INT32_MAX || (length > 0 && !text)) {
        x->result = KIV_ERR_GENERIC;
        x->state = 0;
        x->position = 0;
        x->final_mode = -1;
        return KIV_ERR_GENERIC;
    }
    x->text = text;
    // The text ends at its first zero byte: nothing past it is read, so a
    // length larger than the text stays inside the caller's buffer.
    if (length > 0) length = long(strnlen(text, size_t(length)));
    x->length = int32_t(length);
    Parse(x, reinterpret_cast<const unsigned char *>(text), int32_t(length)).run(dst);
    // The stack and the token live for one parse only.
    reader_release(x);
    return kiv_err(x->result);
}

// ---- error messages ---------------------------------------------------------------------

const char *key_name(const jsonreader *x) { return x->key && x->key->name ? x->key->name : "<unknown>"; }

void state_message(const jsonreader *x, char *out, size_t size) {
    int32_t mode = x->final_mode;
    switch (x->state) {
    case 0: std::snprintf(out, size, "parsing object, possible missing initial '{' character"); break;
    case 1: std::snprintf(out, size, "parsing object"); break;
    case 2: std::snprintf(out, size, "parsing array"); break;
    case 3:
    case 4:
        std::snprintf(out, size, mode == json_mode_key ? "parsing key, possible missing quote"
                                                       : "parsing string, possible missing quote");
        break;
    case 5: case 6: case 7: case 8: std::snprintf(out, size, "parsing unicode escape"); break;
    case 9:
        if (mode == json_mode_dictvalue)
            std::snprintf(out, size, "',' or '}' character expected after value for key '%s'", key_name(x));
        else if (mode == json_mode_array)
            std::snprintf(out, size, "',' or ']' character expected in array");
        else
            std::snprintf(out, size, "',' or ']' or '}' character expected");
        break;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16:
        std::snprintf(out, size, "parsing boolean");
        break;
    case 17: case 18: case 19: std::snprintf(out, size, "parsing null"); break;
    case 20: case 21: case 22: case 23: case 24: case 25: case 26:
        std::snprintf(out, size, "parsing number");
        break;
    case 27:
        std::snprintf(out, size, mode == json_mode_key || mode == json_mode_dictvalue
                                     ? "':' character expected after key"
                                     : "':' character expected");
        break;
    case 28:
        if (mode == json_mode_dictvalue)
            std::snprintf(out, size, "value expected for key '%s'", key_name(x));
        else if (mode == json_mode_array)
            std::snprintf(out, size, "value expected in array, possible extra comma or missing ']'");
        else
            std::snprintf(out, size, "value expected, possible extra comma");
        break;
    case 29: std::snprintf(out, size, "key expected, possible extra comma or missing '}'"); break;
    case A_END_EMPTY_OBJECT: std::snprintf(out, size, "'}' character unexpected (empty)"); break;
    case A_BEGIN_OBJECT: std::snprintf(out, size, "'{' character unexpected"); break;
    case A_END_OBJECT: std::snprintf(out, size, "'}' character unexpected"); break;
    case A_BEGIN_ARRAY: std::snprintf(out, size, "'[' character unexpected"); break;
    case A_END_ARRAY: std::snprintf(out, size, "']' character unexpected"); break;
    case A_END_STRING: std::snprintf(out, size, "'\"' character unexpected"); break;
    case A_COMMA: std::snprintf(out, size, "',' character unexpected"); break;
    case A_COLON: std::snprintf(out, size, "':' character unexpected"); break;
    case A_ERROR:
        if (mode == json_mode_dictvalue)
            std::snprintf(out, size, "syntax error in value for key '%s'", key_name(x));
        else
            std::snprintf(out, size, "syntax error in %s", json_mode_name(mode));
        break;
    default: std::snprintf(out, size, "state=%d", int(x->state)); break;
    }
}

// Cuts a text that ends inside a UTF-8 sequence back to the sequence's start.
void trim_partial_utf8(char *text) {
    size_t n = std::strlen(text);
    size_t i = n;
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) i--;
    if (i == 0) return;
    unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    size_t want = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (lead >= 0xC0 && n - (i - 1) < want) text[i - 1] = 0;
}

}  // namespace

void jsonreader_use_shortcuts(bool on) { t_shortcuts = on; }

void jsonreader_keep_keys(jsonreader *x, bool on) {
    if (!x) return;
    if (on && !x->key_cache) x->key_cache = new (std::nothrow) KeyCache();
    if (!on) {
        delete static_cast<KeyCache *>(x->key_cache);
        x->key_cache = nullptr;
    }
}

void jsonreader_set_element_hook(jsonreader *x, symbol *outer, symbol *const *keys, int32_t count,
                                 json_element_hook fn, void *owner) {
    if (!fn || !x || !outer || !keys || count <= 0) {
        t_element_hook = ElementHook{};
        return;
    }
    t_element_hook = ElementHook{x, outer, keys, count, fn, owner};
}

void jsonreader_set_symbol_keys(jsonreader *x, const json_symbol_key *keys, int32_t count) {
    if (!x) return;
    x->symbol_keys = count > 0 ? keys : nullptr;
    x->symbol_key_count = count > 0 && keys ? count : 0;
}

const char *json_mode_name(int32_t mode) {
    static const char *const names[] = {"unknown", "done",     "dictionary", "key",    "string",
                                        "dictvalue", "value", "number",     "string", "array"};
    return mode >= 0 && mode <= 9 ? names[mode] : "unknown";
}

void jsonreader_errorstring_sized(jsonreader *x, const char *text, char *buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (x->result == 0) {
        std::snprintf(buffer, size, "error: none");
        return;
    }
    // The excerpt: up to 64 bytes before the stop and the byte at it, each run
    // of blanks shown as one space. The end of the text bounds it, whether the
    // text is the one parsed (its length) or another (its terminator).
    if (!text) text = x->text;
    char excerpt[80] = {0};
    if (text) {
        int64_t stop = x->position;
        int64_t limit;
        if (text == x->text) {
            limit = x->length;
            const void *z = std::memchr(text, 0, size_t(x->length));
            if (z) limit = static_cast<const char *>(z) - text;
        } else {
            const void *z = std::memchr(text, 0, size_t(stop) + 1);
            limit = z ? static_cast<const char *>(z) - text : stop + 1;
        }
        if (stop > limit - 1) stop = limit - 1;
        int64_t from = stop - 64 > 0 ? stop - 64 : 0;
        size_t k = 0;
        bool blank = false;
        for (int64_t i = from; i <= stop && k < sizeof excerpt - 1; i++) {
            char c = text[i];
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
                if (!blank) excerpt[k++] = ' ';
                blank = true;
            } else {
                excerpt[k++] = c;
                blank = false;
            }
        }
        excerpt[k] = 0;
    }
    char message[JSONREADER_ERRORSTRING_SIZE];
    if (x->no_memory)
        std::snprintf(message, sizeof message, "out of memory");
    else if (x->too_deep)
        std::snprintf(message, sizeof message, "nesting deeper than %d levels", JSONREADER_MAXDEPTH);
    else
        state_message(x, message, sizeof message);
    std::snprintf(buffer, size, "%s: line=%ld, char=%ld, text='...%s'", message, long(x->line), long(x->column),
                  excerpt);
    trim_partial_utf8(buffer);
}

kiv_err jsonreader_classinit_imp() {
    static std::once_flag once;
    std::call_once(once, [] {
        using P = void *;
        struct M {
            static P parse(P x, P text, P dst, P, P, P, P, P, P) {
                if (!x || !text || !dst) return reinterpret_cast<P>(intptr_t(KIV_ERR_GENERIC));
                const char *t = static_cast<const char *>(text);
                return reinterpret_cast<P>(intptr_t(
                    kiv::parse(static_cast<jsonreader *>(x), t, long(std::strlen(t)), static_cast<atom *>(dst))));
            }
            static P parse_len(P x, P text, P length, P dst, P, P, P, P, P) {
                return reinterpret_cast<P>(intptr_t(jsonreader_parse(
                    static_cast<jsonreader *>(x), static_cast<const char *>(text),
                    long(reinterpret_cast<intptr_t>(length)), static_cast<atom *>(dst))));
            }
            static P errorstring(P x, P text, P buffer, P, P, P, P, P, P) {
                return reinterpret_cast<P>(intptr_t(jsonreader_errorstring(
                    static_cast<jsonreader *>(x), static_cast<const char *>(text), static_cast<char *>(buffer))));
            }
            static P make(P, P, P, P, P, P, P, P) { return jsonreader_new(); }
        };
        class_record *c = class_new("jsonreader", as_method(&M::make), as_method(&reader_free),
                                    long(sizeof(jsonreader)), nullptr, atomtype_cant, 0);
        if (!c) return;
        class_addmethod(c, as_method(&M::parse), "parse", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::parse_len), "parse_len", atomtype_cant, 0);
        class_addmethod(c, as_method(&M::errorstring), "errorstring", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_reader_class = c;
    });
    return g_reader_class ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

bool is_reader(const void *x) { return x && object_is_valid(x) && registry_class_of(x) == g_reader_class; }

jsonreader *jsonreader_make() {
    if (jsonreader_classinit_imp() != KIV_ERR_NONE) return nullptr;
    auto *x = static_cast<jsonreader *>(object_alloc(g_reader_class));
    if (!x) return nullptr;
    x->text = nullptr;
    x->length = 0;
    x->stack = nullptr;
    x->stack_capacity = 0;
    x->token = nullptr;
    x->token_capacity = 0;
    x->escape_code = 0;
    x->pending_end = 0;
    x->symbol_keys = nullptr;
    x->symbol_key_count = 0;
    x->key_cache = nullptr;
    reset_parse_state(x);
    return x;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err jsonreader_initclass(void) { return jsonreader_classinit_imp(); }

KIV_API jsonreader *jsonreader_new(void) { return jsonreader_make(); }

KIV_API kiv_err jsonreader_parse(jsonreader *x, const char *text, long length, atom *dst) {
    if (!is_reader(x) || !dst) return KIV_ERR_GENERIC;
    return kiv::parse(x, text, length, dst);
}

KIV_API kiv_err jsonreader_errorstring(jsonreader *x, const char *text, char *buffer) {
    if (!is_reader(x) || !buffer) return KIV_ERR_GENERIC;
    jsonreader_errorstring_sized(x, text, buffer, JSONREADER_ERRORSTRING_SIZE);
    return KIV_ERR_NONE;
}

KIV_API const char *json_findobjectend(const char *text) {
    if (!text || *text != '{') return nullptr;
    int64_t depth = 1;
    bool in_string = false;
    for (const char *p = text + 1; *p; p++) {
        char c = *p;
        if (in_string && c == '\\') {
            if (!p[1]) break;
            p++;  // an escaped character never ends the string
        } else if (c == '"') {
            in_string = !in_string;
        } else if (!in_string) {
            if (c == '{') {
                depth++;
            } else if (c == '}' && --depth == 0) {
                return p + 1;
            }
        }
    }
    return nullptr;
}

}  // extern "C"
