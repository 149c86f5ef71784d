// Message-bar links. See errorlink.h.
#include "patcher/errorlink.h"

#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/typedvalue.h"

namespace kiv {

bool errorlink_allowed(symbol *selector) {
    static const char *const kAllowed[] = {"openhelp", "opendoc", "openrefbar", "openlesson"};
    if (!selector) return false;
    for (const char *name : kAllowed)
        if (selector == gensym(name)) return true;
    return false;
}

}  // namespace kiv

extern "C" KIV_API long jpatcher_openerrorlink(void *patcher, const char *text) {
    using namespace kiv;
    if (!text || std::strncmp(text, "kiv:", 4) != 0) return 0;
    long ac = 0;
    atom *av = nullptr;
    // Parsing starts after the four characters of the prefix: "kiv:openhelp foo" gives the
    // selector openhelp and one argument, foo.
    if (atom_setparse(&ac, &av, text + 4) != KIV_ERR_NONE || ac < 1 || !av) {
        if (av) sysmem_freeptr(av);
        return 0;
    }
    long sent = 0;
    // A link that starts with a number has no selector; the null is refused below, and the error
    // then shows the raw text.
    symbol *sel = atom_gettype(&av[0]) == atomtype_sym ? atom_getsym(&av[0]) : nullptr;
    void *target = gensym("kiv")->thing;
    if (!errorlink_allowed(sel)) {
        object_error(patcher, "link not allowed: %s", sel ? sel->name : text + 4);
    } else if (target && object_is_valid(target)) {
        object_method_typed(target, sel, ac - 1, av + 1, nullptr);
        sent = 1;
    }
    // The parsed atoms belong to this function and are freed whether or not the message was sent.
    sysmem_freeptr(av);
    return sent;
}
