/* Semantic versions: version texts "major.minor.patch", optionally followed by a
   pre-release part after '-' and a build part after '+', checked, parsed and
   compared. */
#ifndef KIV_SEMVER_H
#define KIV_SEMVER_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* A parsed version. Missing numbers are 0; a missing part is null. The two
   texts are kernel memory blocks owned by the record: give them back with
   semver_clear (or sysmem_freeptr each). */
typedef struct semver {
    int32_t major;
    int32_t minor;
    int32_t patch;
    char *build;       /* the text after the first '+', or null */
    char *prerelease;  /* the text after the first '-' before any '+', or null */
} semver;

/* 1 when text is shorter than 256 characters and holds only digits, ASCII
   letters, '.', '-' and '+'; else 0 (also for null). */
KIV_API long semver_isvalid(const char *text);

/* Parses text into *v, which the caller has cleared. Answers 0, or -1 when the
   text is not valid, a number is not all digits, longer than 50 characters or
   too large for 32 bits, or a part could not be allocated; *v is then left as
   it was. -2 when v is null. */
KIV_API kiv_err semver_parse(const char *text, semver *v);

/* 1 when x is the greater version, -1 when y is, 0 when they are equal (also
   when either record is null). Numbers first, then the pre-release texts; the
   build texts decide instead when the pre-release texts tie or when both
   versions carry a build text. */
KIV_API long semver_compare(const semver *x, const semver *y);

/* Compares two pre-release or build texts (either may be null): 1 when x is
   greater, -1 when y is, 0 when equal. A missing text is greater than a present
   one. Of two texts, the one with the shorter non-numeric identifiers is greater
   (their letters are not compared), then the one with fewer numeric
   identifiers, then the first differing number. -1 when a text is longer than
   50 characters or holds a number too large for 32 bits. */
KIV_API long semver_compareidentifiers(const char *x, const char *y);

/* Gives back the texts *v owns and sets it to 0.0.0 with no parts. */
KIV_API void semver_clear(semver *v);

KIV_END_DECLS

#endif
