// The content of the name completion popup: ranking of the candidates an
// owner answers, the ranking file "winners.json", the argument and attribute
// records of one class and the texts of their rows. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv {

// What the owner hands over for one argument of a class (fields in this order).
struct completion_argument {
    symbol *name;
    void *reserved1;
    const char *type;
    void *reserved2;
    const char *description;
    int32_t optional;
};

// What the owner hands over for one attribute of a class (fields in this order).
struct completion_attribute {
    symbol *name;
    const char *type;
    const char *description;
    const char *label;
    char visible;
    int32_t size;
    const char *qualifier;
};

// Orders candidates for the typed text: the exact match (letter case ignored)
// or else the best of the ranked prefix matches, the winners and the plain
// prefix matches comes first; then the ranked prefix matches, the ranked
// others, the other prefix matches and the rest. `ranks` maps a name to a
// whole-number rank (higher first) and may be null; so may `winners`.
std::vector<symbol *> rankCompletionNames(const char *typed, const std::vector<symbol *> &candidates, hashtab *ranks,
                                          hashtab *winners);

// The winners set read from "winners.json" of the interfaces folder (null when
// the file was not found: the next call tries again).
hashtab *completion_winners();
// Reads the file from that folder (tests and the first popup).
void completion_loadwinners(short folder);
void completion_reset_for_tests();

// True when name begins with prefix, letters compared without regard to case.
bool completion_prefixmatch(const char *name, const char *prefix);

// Row texts.
std::string completion_argumentdetail(const completion_argument &a);
std::string completion_attributedetail(const completion_attribute &a);
// "<class> Arguments (n)" / "<class> Attributes (n)": the class name only when
// known, the count only when not 0.
std::string completion_sectiontitle(symbol *classname, bool hasinfo, const char *what, long count);

}  // namespace kiv
