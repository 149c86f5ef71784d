// Access to the number tables that plug-in libraries provide (objects of the
// class "tabledata" bound to their names): their 32-bit elements and size,
// and telling their users that they changed.
#include "kernel/kernel.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"

namespace {

// The table object bound to a name, or null.
void *bound_table(symbol *name) {
    static symbol *const s_tabledata = gensym("tabledata");
    void *t = name ? name->thing : nullptr;
    if (!t || !kiv::object_is_valid(t) || object_classname(t) != s_tabledata) return nullptr;
    return t;
}

}  // namespace

short table_get(symbol *name, int32_t ***handle, long *size) {
    void *t = bound_table(name);
    if (!t) return -1;
    object_method(t, gensym("gettabhandle"), handle);
    object_method(t, gensym("getsize"), size);
    return 0;
}

short table_dirty(symbol *name) {
    void *t = bound_table(name);
    if (!t) return -1;
    object_notify(t, gensym("modified"), nullptr);
    return 0;
}
