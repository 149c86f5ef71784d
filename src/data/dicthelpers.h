// Internal side of the dictionary helpers and of objects made from box text:
// start-up, and the seams into the patcher and box layers built elsewhere.
#pragma once

#include "kiv/dicthelpers.h"
#include "kiv/newobject.h"
#include "kiv/types.h"

namespace kiv {

// Installs the dictionary class's messages "appendattribute", "getattribute",
// "serializeblob" and "deserializeblob" (dictionary_message_hooks) and interns
// the helpers' symbols. Idempotent; belongs to the object-system start-up slot
// "dictionaries", right after dictionary_initclass.
void dicthelpers_init();

// Calls into the patcher and box layers. Each starts at a safe default; the
// providing layer installs its function when it starts (tests install doubles
// and put the defaults back with dicthelper_seams_reset).
struct DictHelperSeams {
    // The prototype the patcher being built (the object bound to "#P") has for
    // the class. Default: asks that object "getoverriddenprototype" with the
    // class when it is a live object, and answers its dictionary or null.
    struct dictionary *(*overridden_prototype)(class_record *c);
    // Nonzero when the patcher dictionary being loaded is in the modern form
    // (jpatcher_dictionary_modernui). Default: 1, so legacy defaults are off.
    long (*modernui)();
    // Makes the global defaults object exist (class "defaults", bound to
    // "defs"). Default: does nothing.
    void (*defaults_ensure)();
};
DictHelperSeams &dicthelper_seams();
void dicthelper_seams_reset();

// How many bytes of box text a box dictionary keeps under "text": what fits a
// 4,096-byte quoted box text with quotes and backslashes escaped.
size_t boxtext_fitting_length(const char *text);

}  // namespace kiv
