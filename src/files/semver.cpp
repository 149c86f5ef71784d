// Semantic versions: checking a version text, parsing it into numbers and its
// pre-release and build parts, and ordering versions and their identifier texts.
#include "kiv/semver.h"

#include <cstdint>
#include <cstring>

#include "kiv/sysmem.h"

namespace kiv {
namespace {

constexpr size_t kMaxVersionText = 255;  // a valid text is shorter than 256
constexpr size_t kMaxNumberDigits = 50;  // longest numeric part of a version
constexpr size_t kMaxIdentifierText = 50;
constexpr int kMaxNumericIdentifiers = 50;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_version_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
}

// The value of the n digits at p; false when it does not fit in 32 bits.
bool digits_to_int32(const char *p, size_t n, int32_t *out) {
    int64_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        value = value * 10 + (p[i] - '0');
        if (value > INT32_MAX) return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

bool all_digits(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

// A copy of text in a kernel memory block, or null when none could be made.
char *copy_text(const char *text) {
    size_t n = std::strlen(text);
    auto *s = static_cast<char *>(sysmem_newptr(n + 1));
    if (s) std::memcpy(s, text, n + 1);
    return s;
}

// Calls part(begin, length) for each non-empty piece of text between dots
// until it answers false; answers false when part did.
template <typename F>
bool for_each_part(const char *text, F part) {
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '.');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0 && !part(p, n)) return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// A pre-release or build text taken apart: the length of its non-numeric
// identifiers joined with '.', and its numeric identifiers in order. Only the
// length of the joined text ever takes part in a comparison.
struct identifier_list {
    bool has_alpha = false;
    size_t alpha_length = 0;
    int32_t numbers[kMaxNumericIdentifiers] = {};
    int count = 0;
};

// False when the text is too long or holds a number that does not fit.
bool parse_identifiers(const char *text, identifier_list *list) {
    if (strnlen(text, kMaxIdentifierText + 1) > kMaxIdentifierText) return false;
    return for_each_part(text, [list](const char *p, size_t n) {
        if (all_digits(p, n)) {
            if (list->count == kMaxNumericIdentifiers) return false;
            return digits_to_int32(p, n, &list->numbers[list->count++]);
        }
        list->alpha_length += list->has_alpha ? n + 1 : n;
        list->has_alpha = true;
        return true;
    });
}

inline long order(bool x_greater) { return x_greater ? 1 : -1; }

bool semver_text_is_valid(const char *text) {
    size_t n = strnlen(text, kMaxVersionText + 1);
    if (n > kMaxVersionText) return false;
    for (size_t i = 0; i < n; ++i)
        if (!is_version_char(text[i])) return false;
    return true;
}

kiv_err semver_parse_text(const char *text, semver *v) {
    if (!semver_text_is_valid(text)) return -1;
    char copy[kMaxVersionText + 1];
    std::memcpy(copy, text, std::strlen(text) + 1);

    // The build part is cut off first, so a '-' inside it belongs to it.
    const char *build = nullptr;
    const char *prerelease = nullptr;
    if (char *plus = std::strchr(copy, '+')) {
        *plus = '\0';
        build = plus + 1;
    }
    if (char *minus = std::strchr(copy, '-')) {
        *minus = '\0';
        prerelease = minus + 1;
    }

    // At most four parts are looked at; the fourth is checked and ignored.
    int32_t numbers[3] = {0, 0, 0};
    int seen = 0;
    bool ok = for_each_part(copy, [&](const char *p, size_t n) {
        if (seen == 4) return true;
        if (n > kMaxNumberDigits || !all_digits(p, n)) return false;
        if (seen < 3 && !digits_to_int32(p, n, &numbers[seen])) return false;
        ++seen;
        return true;
    });
    if (!ok) return -1;

    char *build_copy = build ? copy_text(build) : nullptr;
    char *prerelease_copy = prerelease ? copy_text(prerelease) : nullptr;
    if ((build && !build_copy) || (prerelease && !prerelease_copy)) {
        sysmem_freeptr(build_copy);
        sysmem_freeptr(prerelease_copy);
        return -1;
    }
    v->major = numbers[0];
    v->minor = numbers[1];
    v->patch = numbers[2];
    v->build = build_copy;
    v->prerelease = prerelease_copy;
    return 0;
}

long semver_identifiers_compare(const char *x, const char *y) {
    if (!x && !y) return 0;
    if (!x || !y) return order(!x);  // a version without the part is greater

    identifier_list a, b;
    if (!parse_identifiers(x, &a) || !parse_identifiers(y, &b)) return -1;

    if (a.has_alpha != b.has_alpha) return order(b.has_alpha);
    if (a.has_alpha && a.alpha_length != b.alpha_length) return order(a.alpha_length < b.alpha_length);

    if (a.count != b.count) return order(a.count < b.count);
    for (int i = 0; i < a.count; ++i)
        if (a.numbers[i] != b.numbers[i]) return order(a.numbers[i] > b.numbers[i]);
    return 0;
}

long semver_records_compare(const semver &x, const semver &y) {
    if (x.major != y.major) return order(x.major > y.major);
    if (x.minor != y.minor) return order(x.minor > y.minor);
    if (x.patch != y.patch) return order(x.patch > y.patch);
    long r = semver_identifiers_compare(x.prerelease, y.prerelease);
    if (r == 0 || (x.build && y.build)) r = semver_identifiers_compare(x.build, y.build);
    return r;
}

}  // namespace
}  // namespace kiv

extern "C" {

long semver_isvalid(const char *text) { return text && kiv::semver_text_is_valid(text) ? 1 : 0; }

kiv_err semver_parse(const char *text, semver *v) {
    if (!v) return KIV_ERR_INVALID_PTR;
    if (!text) return -1;
    return kiv::semver_parse_text(text, v);
}

long semver_compare(const semver *x, const semver *y) {
    if (!x || !y) return 0;
    return kiv::semver_records_compare(*x, *y);
}

long semver_compareidentifiers(const char *x, const char *y) { return kiv::semver_identifiers_compare(x, y); }

void semver_clear(semver *v) {
    if (!v) return;
    sysmem_freeptr(v->build);
    sysmem_freeptr(v->prerelease);
    *v = semver{};
}

}  // extern "C"
