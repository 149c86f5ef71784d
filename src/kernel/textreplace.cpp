// text_replaceall: a copy of a text with every occurrence of one text replaced
// by another, optionally ignoring the case of ASCII letters.
#include <cstdint>
#include <cstring>

#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool matches_at(const char *at, const char *find, size_t findlen, bool ignorecase) {
    if (!ignorecase) return std::strncmp(at, find, findlen) == 0;
    for (size_t i = 0; i < findlen; i++) {
        if (!at[i] || fold(at[i]) != fold(find[i])) return false;
    }
    return true;
}

// Walks the text left to right; each match is skipped whole, so occurrences
// never overlap. Calls emit(piece, length) for every piece of the result.
template <class Emit>
void walk(const char *text, const char *find, size_t findlen, const char *rep, size_t replen, bool ignorecase,
          Emit emit) {
    const char *p = text, *start = text;
    while (*p) {
        if (matches_at(p, find, findlen, ignorecase)) {
            emit(start, size_t(p - start));
            emit(rep, replen);
            p += findlen;
            start = p;
        } else {
            ++p;
        }
    }
    emit(start, size_t(p - start));
}

}  // namespace

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API char *text_replaceall(const char *text, const char *find, const char *replacement, long ignorecase) {
    if (!text) return nullptr;
    const size_t textlen = std::strlen(text);
    const size_t findlen = find ? std::strlen(find) : 0;
    if (findlen == 0) {
        auto *copy = static_cast<char *>(sysmem_newptrclear(uint64_t(textlen) + 1));
        if (copy) std::memcpy(copy, text, textlen);
        return copy;
    }
    const char *rep = replacement ? replacement : "";
    const size_t replen = std::strlen(rep);
    // Measure first (refusing sizes that would wrap), then fill a block of
    // exactly that size.
    uint64_t total = 0;
    bool overflow = false;
    walk(text, find, findlen, rep, replen, ignorecase != 0, [&](const char *, size_t n) {
        if (total > UINT64_MAX - 1 - n) overflow = true;
        else total += n;
    });
    if (overflow) return nullptr;
    auto *out = static_cast<char *>(sysmem_newptrclear(total + 1));
    if (!out) return nullptr;
    char *w = out;
    walk(text, find, findlen, rep, replen, ignorecase != 0, [&](const char *piece, size_t n) {
        std::memcpy(w, piece, n);
        w += n;
    });
    return out;
}

}  // extern "C"
