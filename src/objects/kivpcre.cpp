// "kivpcre": one compiled regular expression (PCRE2, UTF-8 mode) with an
// optional substitution template. Its typed call `execute` finds every match
// in a text (positions and matched texts with their groups) and, with a
// template, builds the text with every match replaced. Matching runs under a
// match context with match and depth limits, so a pattern that backtracks
// without end stops with the library's negative code instead of hanging; the
// whole global search of one `execute` also has a time budget, since every
// search may stay under the limits while their number grows with the text.
// Every offset the library reports is checked against the subject before a
// byte is read.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/commonsyms.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "objects/exprobjects.h"

namespace kiv {
namespace {

constexpr uint32_t kPairs = 256;         // the offset vector holds 256 pairs
constexpr size_t kMaxStretch = 32767;    // bytes copied per stretch, match or group
constexpr uint32_t kMatchLimit = 10000000;
constexpr uint32_t kFirstTry = 100000;   // the match limit a search tries first
constexpr uint32_t kDepthLimit = 100000;
// The time one `execute` may spend on its searches.
constexpr long kSearchBudgetMs = 1000;
std::atomic<long> g_search_budget_ms{kSearchBudgetMs};

struct t_kivpcre {
    object_header ob;
    pcre2_code *code;            // null: no compiled pattern
    const uint8_t *tables;       // the character tables the code was compiled with
    bool jit;                    // the code was compiled for the JIT ("studied")
    ::string *templ;             // the substitution template, or null
    pcre2_match_context *mctx;   // the match and depth limits
};

class_record *g_class = nullptr;

std::string pcre_message(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "unknown error";
    return reinterpret_cast<const char *>(buf);
}

void release_pattern(t_kivpcre *x) {
    if (x->code) pcre2_code_free(x->code);
    if (x->tables) pcre2_maketables_free(nullptr, x->tables);
    x->code = nullptr;
    x->tables = nullptr;
    x->jit = false;
}

// `set`: compiles and studies a pattern; the previous one stays on failure.
void kivpcre_set(t_kivpcre *x, const char *pattern) {
    if (!pattern) return;
    const uint8_t *tables = pcre2_maketables(nullptr);
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    if (cc && tables) pcre2_set_character_tables(cc, tables);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &err, &offset, cc);
    if (cc) pcre2_compile_context_free(cc);
    if (!code) {
        object_error(x, "PCRE compile error %s", pcre_message(err).c_str());
        if (tables) pcre2_maketables_free(nullptr, tables);
        return;
    }
    int jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    if (jit < 0 && jit != PCRE2_ERROR_JIT_BADOPTION) {
        // A library without the JIT answers BADOPTION: matching is then interpreted.
        object_error(x, "PCRE study error %s", pcre_message(jit).c_str());
        pcre2_code_free(code);
        if (tables) pcre2_maketables_free(nullptr, tables);
        return;
    }
    release_pattern(x);
    x->code = code;
    x->tables = tables;
    x->jit = jit == 0;
}

void kivpcre_set_substitution_string(t_kivpcre *x, const char *text) {
    if (x->templ) object_free(x->templ);
    x->templ = text ? string_new(text) : nullptr;
}

void *kivpcre_new(const char *pattern, const char *templ) {
    auto *x = static_cast<t_kivpcre *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->mctx = pcre2_match_context_create(nullptr);
    if (x->mctx) {
        pcre2_set_match_limit(x->mctx, kMatchLimit);
        pcre2_set_depth_limit(x->mctx, kDepthLimit);
    }
    if (pattern) {
        kivpcre_set(x, pattern);
        if (templ) kivpcre_set_substitution_string(x, templ);
    }
    return x;
}

void kivpcre_free(t_kivpcre *x) {
    release_pattern(x);
    if (x->templ) object_free(x->templ);
    x->templ = nullptr;
    if (x->mctx) pcre2_match_context_free(x->mctx);
    x->mctx = nullptr;
}

// A plain word (a letter or '_', then letters, digits and '_'): it reads as
// itself, a symbol, so the reader need not run.
bool plain_word(const std::string &t) {
    auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (t.empty() || !alpha(static_cast<unsigned char>(t[0]))) return false;
    for (unsigned char c : t)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// A text as an atom: the one atom it reads as (a number stays a number),
// else a symbol of the whole text.
atom text_atom(const char *begin, size_t length, std::vector<char> &scratch) {
    if (length > kMaxStretch) length = kMaxStretch;
    std::string text(begin, length);
    atom a;
    if (text.empty() || plain_word(text)) {
        atom_setsym(&a, gensym(text.c_str()));
        return a;
    }
    if (scratch.size() < READATOM_BUFSIZE) scratch.resize(READATOM_BUFSIZE);
    char *p = text.data();
    long n = 0;
    atom first{}, second{};
    bool one = readatom(scratch.data(), &p, &n, long(text.size()), &first) &&
               !readatom(scratch.data(), &p, &n, long(text.size()), &second);
    if (one && (first.tag == atomtype_long || first.tag == atomtype_float || first.tag == atomtype_sym)) return first;
    atom_setsym(&a, gensym(text.c_str()));
    return a;
}

// The lists are gathered in vectors and handed over as atom arrays once the
// search is over (appending to an atom array one atom at a time copies it).
struct match_lists {
    std::vector<atom> positions;
    std::vector<atom> results;
    std::vector<char> scratch;
};

// The text between two offsets of the subject; empty unless both lie in it in
// order (a \K inside a lookahead can report a start after the end).
atom stretch_atom(const char *subject, size_t length, PCRE2_SIZE start, PCRE2_SIZE end, std::vector<char> &scratch) {
    if (start == PCRE2_UNSET || end == PCRE2_UNSET || start > end || end > length) {
        atom a;
        atom_setsym(&a, gensym(""));
        return a;
    }
    return text_atom(subject + start, end - start, scratch);
}

// Records a match with the offsets the library reports; its text and groups are
// read only within the subject.
void record_match(const char *subject, size_t length, const PCRE2_SIZE *ov, int pairs, match_lists &m) {
    atom pos[2];
    atom_setlong(&pos[0], int64_t(ov[0]));
    atom_setlong(&pos[1], int64_t(ov[1]));
    m.positions.push_back(pos[0]);
    m.positions.push_back(pos[1]);
    m.results.push_back(stretch_atom(subject, length, ov[0], ov[1], m.scratch));
    if (pairs >= 2) {
        atomarray *groups = atomarray_new(0, nullptr);
        for (int g = 1; g < pairs; g++) {
            atom a = stretch_atom(subject, length, ov[2 * g], ov[2 * g + 1], m.scratch);
            atomarray_appendatom(groups, &a);
        }
        atom o;
        atom_setobj(&o, groups);
        m.results.push_back(o);
    }
}

// The pattern's newline convention as 13 CR, 10 LF, 3338 CRLF, -1 ANY, -2 ANYCRLF.
long newline_of(const pcre2_code *code) {
    uint32_t nl = 0;
    pcre2_pattern_info(code, PCRE2_INFO_NEWLINE, &nl);
    switch (nl) {
    case PCRE2_NEWLINE_CR: return 13;
    case PCRE2_NEWLINE_LF: return 10;
    case PCRE2_NEWLINE_CRLF: return 3338;
    case PCRE2_NEWLINE_ANY: return -1;
    case PCRE2_NEWLINE_ANYCRLF: return -2;
    default: return 10;
    }
}

// How a global search ended.
enum class search_end { complete, no_match, failed, cut };

// Finds every match, recording each as the library reports it. `complete`
// (at least one recorded), `no_match`, `failed` (the library's negative code
// in *code, posted; matches found before stay recorded) or `cut` (the time
// budget ran out; posted).
search_end find_all(t_kivpcre *x, const char *subject, match_lists &m, int *code) {
    size_t length = std::strlen(subject);
    auto subj = reinterpret_cast<PCRE2_SPTR>(subject);
    pcre2_match_data *md = pcre2_match_data_create(kPairs, nullptr);
    if (!md) {
        *code = PCRE2_ERROR_NOMEMORY;
        return search_end::failed;
    }
    PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
    auto finish = [&](search_end e) {
        pcre2_match_data_free(md);
        return e;
    };
    auto fail = [&](int rc) {
        object_error(x, "PCRE match error %s", pcre_message(rc).c_str());
        *code = rc;
        return finish(search_end::failed);
    };
    auto pairs_of = [&](int rc) {
        if (rc == 0) {
            object_error(x, "too many substrings, max: %d\n", int(kPairs) - 1);
            return int(kPairs);
        }
        return rc;
    };
    const long budget = g_search_budget_ms.load(std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget);
    size_t found = 0;
    auto cut = [&] {
        object_error(x, "PCRE search stopped after %ld matches: it took longer than %ld ms", long(found),
                     budget);
        return finish(search_end::cut);
    };
    // One search, bounded in time as well as by the match limit: it runs with
    // a small limit first and, while it hits that limit and time remains,
    // again with twice the limit, up to the full one. A search that ends
    // within the full limit gives what it always gave; one that cannot end
    // before the deadline stops soon after it (the tries cost at most twice
    // the last one).
    bool late = false;
    auto search = [&](PCRE2_SIZE from, uint32_t options) {
        uint32_t limit = kFirstTry;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                late = true;
                return PCRE2_ERROR_MATCHLIMIT;
            }
            if (x->mctx) pcre2_set_match_limit(x->mctx, limit);
            const int rc = pcre2_match(x->code, subj, length, from, options, md, x->mctx);
            if (rc != PCRE2_ERROR_MATCHLIMIT || limit >= kMatchLimit || !x->mctx) {
                if (x->mctx) pcre2_set_match_limit(x->mctx, kMatchLimit);
                return rc;
            }
            limit = limit > kMatchLimit / 2 ? kMatchLimit : limit * 2;
        }
    };
    int rc = search(0, 0);
    if (late) return cut();
    if (rc == PCRE2_ERROR_NOMATCH) return finish(search_end::no_match);
    if (rc < 0) return fail(rc);
    record_match(subject, length, ov, pairs_of(rc), m);
    long nl = newline_of(x->code);
    bool crlf = nl == -1 || nl == -2 || nl == 3338;
    PCRE2_SIZE mstart = ov[0], mend = ov[1];
    // A start after the end (\K in a lookahead) gives no place to go on from.
    if (mstart > mend) return finish(search_end::complete);
    found = 1;
    for (;;) {
        uint32_t options = 0;
        PCRE2_SIZE from = mend;
        if (mstart == mend) {
            if (mstart == length) break;
            options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        }
        if (std::chrono::steady_clock::now() >= deadline) return cut();
        // The first search checked the subject's UTF-8; checking the whole
        // subject again at every later search would make the loop quadratic.
        rc = search(from, options | PCRE2_NO_UTF_CHECK);
        if (late) return cut();
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0) break;
            // Nothing non-empty here: move on by one character (a CR LF pair
            // when that is a newline, a whole UTF-8 sequence).
            mend = from + 1;
            if (crlf && from + 1 < length && subject[from] == '\r' && subject[from + 1] == '\n') {
                mend++;
            } else {
                while (mend < length && (static_cast<unsigned char>(subject[mend]) & 0xc0) == 0x80) mend++;
            }
            mstart = from;  // not empty any more: the next search is a plain one
            if (mend > length) break;
            continue;
        }
        if (rc < 0) return fail(rc);
        record_match(subject, length, ov, pairs_of(rc), m);
        found++;
        // \K trickery that would not advance ends the search.
        if (ov[1] < ov[0] || ov[1] < from || ov[1] > length) break;
        mstart = ov[0];
        mend = ov[1];
    }
    return finish(search_end::complete);
}

void append_stretch(std::string &out, const char *begin, size_t length) {
    out.append(begin, length > kMaxStretch ? kMaxStretch : length);
}

void append_group(std::string &out, const atom &a) {
    char buf[64];
    switch (a.tag) {
    case atomtype_sym: out += a.value.s ? a.value.s->name : ""; break;
    case atomtype_long:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.l));
        out += buf;
        break;
    case atomtype_float:
        std::snprintf(buf, sizeof buf, "%f", a.value.f);
        out += buf;
        break;
    default: break;
    }
}

// Expands the template's references (%1 …, %%) with the groups of one match.
void expand(const char *t, atomarray *groups, std::string &out) {
    long count = groups ? atomarray_getsize(groups) : 0;
    while (*t) {
        if (t[0] != '%' || t[1] == '\0') {
            out += *t++;
            continue;
        }
        if (t[1] == '%') {
            out += '%';
            t += 2;
            continue;
        }
        char *end = nullptr;
        long n = std::strtol(t + 1, &end, 0);
        if (end != t + 1 && n > 0) {
            if (n > count) {
                error("only %d backreferences in result\n", int(count));
                out += t;
                return;
            }
            atom a{};
            atomarray_getindex(groups, n - 1, &a);
            append_group(out, a);
            t = end;
            continue;
        }
        if (end != t + 1 && n == 0) {
            t = end;
            continue;
        }
        out += t[0];
        out += t[1];
        t += 2;
    }
}

bool build_substitution(t_kivpcre *x, const char *subject, const match_lists &m, std::string &out) {
    size_t npos = m.positions.size();
    if (npos % 2) {
        object_error(x, "substring result array malformed\n");
        return false;
    }
    const char *templ = string_getptr(x->templ);
    size_t length = std::strlen(subject);
    size_t nres = m.results.size();
    size_t r = 0;
    size_t kept = 0;
    for (size_t i = 0; i < npos; i += 2, r++) {
        atomarray *groups = nullptr;
        if (r + 1 < nres && m.results[r + 1].tag == atomtype_obj) {
            groups = static_cast<atomarray *>(m.results[r + 1].value.o);
            r++;
        }
        size_t start = size_t(m.positions[i].value.l), end = size_t(m.positions[i + 1].value.l);
        if (start > length || end > length || start < kept) return false;
        append_stretch(out, subject + kept, start - kept);
        expand(templ, groups, out);
        kept = end > start ? end : start;  // a start after the end replaces nothing
    }
    append_stretch(out, subject + kept, length - kept);
    return true;
}

// Frees the group lists a results vector holds.
void free_groups(std::vector<atom> &results) {
    for (atom &a : results)
        if (a.tag == atomtype_obj && a.value.o) object_free(a.value.o);
    results.clear();
}

long kivpcre_execute(t_kivpcre *x, const char *subject, atomarray **results, ::string **substituted) {
    if (!x->code || !subject) return -1;
    match_lists m;
    int code = -1;
    search_end e = find_all(x, subject, m, &code);
    // A later search that fails answers its error, not the matches found
    // before it: the caller must not take a partial list for the whole.
    if (m.results.empty() || e == search_end::failed) {
        free_groups(m.results);
        return e == search_end::failed ? code : -1;
    }
    // A search that stopped early still answers the matches it found (its
    // end was posted); it builds no substituted text, which would leave the
    // rest of the subject unreplaced without a word.
    if (e == search_end::complete && x->templ && substituted) {
        std::string out;
        if (build_substitution(x, subject, m, out)) *substituted = string_new(out.c_str());
    }
    if (results) {
        atomarray *list = atomarray_new(long(m.results.size()), m.results.data());
        if (!list || atomarray_getsize(list) != long(m.results.size())) {
            if (list) object_free(list);
            free_groups(m.results);
            return PCRE2_ERROR_NOMEMORY;
        }
        // The caller frees the results list, and with it the group lists.
        atomarray_flags(list, ATOMARRAY_FLAG_FREECHILDREN);
        *results = list;
    } else {
        free_groups(m.results);
    }
    return 0;
}

}  // namespace

long kivpcre_firstmatch_texts(void *re, const char *subject, std::string *groups, int ngroups) {
    auto *x = static_cast<t_kivpcre *>(re);
    if (!x || !object_is_valid(x) || object_classname(x) != gensym("kivpcre") || !x->code || !subject) return -1;
    // One search under the object's limits; the match data is the thread's
    // own, so threads may share the object (its compiled code is read-only).
    thread_local std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data *)> md(
        pcre2_match_data_create(kPairs, nullptr), pcre2_match_data_free);
    if (!md) return PCRE2_ERROR_NOMEMORY;
    const size_t length = std::strlen(subject);
    const int rc = pcre2_match(x->code, reinterpret_cast<PCRE2_SPTR>(subject), length, 0, 0, md.get(), x->mctx);
    if (rc == PCRE2_ERROR_NOMATCH) return -1;
    if (rc < 0) return rc;
    const int pairs = rc == 0 ? int(kPairs) : rc;
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md.get());
    for (int g = 0; g < ngroups; g++) {
        groups[g].clear();
        const int k = g + 1;
        if (k >= pairs) continue;
        const PCRE2_SIZE start = ov[2 * k], end = ov[2 * k + 1];
        if (start == PCRE2_UNSET || end == PCRE2_UNSET || start > end || end > length) continue;
        groups[g].assign(subject + start, std::min<size_t>(end - start, kMaxStretch));
    }
    return 0;
}

long kivpcre_set_search_budget(long milliseconds) {
    return g_search_budget_ms.exchange(milliseconds < 0 ? kSearchBudgetMs : milliseconds);
}

void kivpcre_initclass() {
    static const bool once = [] {
        common_symbols_init();
        class_record *c = class_new("kivpcre", as_method(&kivpcre_new), as_method(&kivpcre_free),
                                    long(sizeof(t_kivpcre)), nullptr, atomtype_cant, 0);
        class_addmethod(c, as_method(&kivpcre_set), "set", atomtype_cant, 0);
        class_addmethod(c, as_method(&kivpcre_set_substitution_string), "set_substitution_string", atomtype_cant, 0);
        class_addmethod(c, as_method(&kivpcre_execute), "execute", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_class = c;
        return true;
    }();
    (void)once;
}

}  // namespace kiv
