// "pvar": stands in for the box of its patcher that has its scripting name.
// Messages to it go to that box's object; the object's outlets are also
// connected to the pvar's own outlets, so its output leaves the pvar too.
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/boxqueries.h"

namespace kiv {
namespace {

using namespace control;

// Two kinds of state live here. target and linked record the outlet links, filled by pvar_connect
// and emptied by pvar_disconnect. name is looked up afresh for a message, so forwarding does not
// depend on target.
struct t_pvar {
    object_header header;
    symbol *name;
    void **linked;  // per own outlet: the target's outlet linked to it, or null
    void *target;
    int32_t count;
    void **outs;
    // Set to 1 when pvar_new cannot find the named box, which lets pvar_loadbang try again;
    // pvar_connect resets it.
    char pending;
    void *patcher;
};

class_record *g_pvar;

// The object a named box stands for: the object inside an object box, else the box.
void *named_target(t_pvar *x, symbol *name) {
    if (!x->patcher || !name || name == sym_empty) return nullptr;
    jbox *b = jpatcher_getnamedbox(x->patcher, name);
    if (!b) return nullptr;
    void *o = jbox_get_object(b);
    return o ? o : b;
}

// Undoes the recorded links without looking the name up. Null slots are skipped, so a repeated
// call removes nothing twice. The name stays, and pvar_connect can link again later.
void pvar_disconnect(t_pvar *x) {
    if (g_kernel_debug.load(std::memory_order_relaxed)) post("disconnect %s", x->name->name);
    x->target = nullptr;
    for (int32_t k = 0; k < x->count; k++) {
        if (!x->linked[k]) continue;
        outlet_rm(x->linked[k], x->outs[k]);
        x->linked[k] = nullptr;
    }
}

void pvar_connect(t_pvar *x, void *target) {
    if (g_kernel_debug.load(std::memory_order_relaxed)) post("pvar_connect %s", x->name->name);
    // Old links go first; otherwise their slots would be overwritten and could no longer be
    // removed.
    if (x->target) pvar_disconnect(x);
    x->target = target;
    for (int32_t k = 0; k < x->count; k++) {
        void *o = outlet_nth(target, k);
        // Outlets pair up by index until the target runs out. With four own outlets and a target
        // that has two, linked[0] and linked[1] are filled and the other two stay null.
        if (!o) break;
        x->linked[k] = o;
        outlet_add(o, x->outs[k]);
    }
    x->pending = 0;
}

void *pvar_new(symbol *, long argc, atom *argv) {
    symbol *name = sym_empty;
    int64_t count = 1;
    long k = 0;
    // The name may be left out: "pvar 3" gives an unnamed pvar with three outlets, "pvar foo 3" a
    // named one.
    if (argc > 0 && argv[0].tag == atomtype_sym) name = argv[k++].value.s;
    if (argc > k && argv[k].tag == atomtype_long) count = argv[k].value.l;
    // The count is held to 0..256: -2 becomes 0 with an error, 1000 becomes 256. The error waits
    // in a flag because object_error needs the object, which is allocated below.
    bool bad = count < 0;
    if (bad) count = 0;
    if (count > 256) count = 256;
    auto *x = static_cast<t_pvar *>(object_alloc(g_pvar));
    if (!x) return nullptr;
    if (bad) object_error(x, "pvar: bad outlet count argument");
    x->name = name;
    x->count = int32_t(count);
    x->patcher = gensym("#P")->thing;
    if (count > 0) {
        x->outs = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(count)));
        x->linked = static_cast<void **>(sysmem_newptrclear(uint64_t(sizeof(void *)) * uint64_t(count)));
        if (!x->outs || !x->linked) {
            // object_free runs pvar_free, whose disconnect loop would index a missing array if
            // count kept its value.
            x->count = 0;
            object_free(x);
            return nullptr;
        }
    }
    if (x->patcher && zgetfn(x->patcher, gensym("addpvar"))) object_method(x->patcher, gensym("addpvar"), x);
    // A new outlet goes to the left of those already made, so creation runs from the last index
    // down and outs[0] ends up leftmost.
    for (long n = count - 1; n >= 0; n--) x->outs[n] = outlet_new(x, nullptr);
    if (name != sym_empty) {
        if (void *t = named_target(x, name))
            pvar_connect(x, t);
        else
            x->pending = 1;
    }
    return x;
}

void pvar_free(t_pvar *x) {
    // Unlinking reaches into the target's outlets, so it needs a name that still resolves or a
    // remembered target that is still alive.
    if ((x->name != sym_empty && named_target(x, x->name)) || (x->target && !object_isnogood(x->target)))
        pvar_disconnect(x);
    if (x->outs) sysmem_freeptr(x->outs);
    if (x->linked) sysmem_freeptr(x->linked);
    x->outs = x->linked = nullptr;
    // The patcher may already be gone when its boxes are freed, hence the check before it is sent
    // the counterpart of addpvar.
    if (x->patcher && !object_isnogood(x->patcher) && zgetfn(x->patcher, gensym("deletepvar")))
        object_method(x->patcher, gensym("deletepvar"), x);
}

void pvar_forward(t_pvar *x, symbol *s, long argc, atom *argv) {
    // Looking the name up here sends the message to whichever box carries it now. Without such a
    // box the message is dropped silently.
    void *t = named_target(x, x->name);
    if (t) typedmess(t, s, short_count(argc), argv);
}
void pvar_bang(t_pvar *x) { pvar_forward(x, gensym("bang"), 0, nullptr); }
void pvar_int(t_pvar *x, int64_t v) {
    atom a = atom_long(v);
    pvar_forward(x, gensym("int"), 1, &a);
}
void pvar_float(t_pvar *x, double v) {
    atom a = atom_float(v);
    pvar_forward(x, gensym("float"), 1, &a);
}
void pvar_anything(t_pvar *x, symbol *s, long argc, atom *argv) { pvar_forward(x, s, argc, argv); }

void pvar_loadbang(t_pvar *x) {
    if (!x->pending) return;
    if (g_kernel_debug.load(std::memory_order_relaxed)) post("pvar_loadbang %s", x->name->name);
    // If the box is still not found, pending stays set.
    if (void *t = named_target(x, x->name)) pvar_connect(x, t);
}

void pvar_setname(t_pvar *x, symbol *, long argc, atom *argv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : sym_empty;
    // Symbols are unique per text, so comparing pointers compares names.
    if (name == x->name) return;
    // This comes before the assignment because both the lookup and the debug post use the old
    // name.
    if (x->name != sym_empty && named_target(x, x->name)) pvar_disconnect(x);
    x->name = name;
    if (name != sym_empty)
        if (void *t = named_target(x, name)) pvar_connect(x, t);
}

void pvar_assist(t_pvar *x, void *, long m, long a, char *s) {
    // The state reflects the name lookup, while "In Use" further down reflects one outlet's link.
    const char *state = named_target(x, x->name) ? "Connected" : "Disconnected";
    if (m == 1)
        assist_text(s, "Messages for Object %s (%s)", x->name->name, state);
    else if (a < x->count)
        assist_text(s, "Object %s (%s) output %ld (%s)", x->name->name, state, a + 1,
                    x->linked[a] ? "In Use" : "Not In Use");
}

}  // namespace

void pvar_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("pvar", as_method(&pvar_new), as_method(&pvar_free), long(sizeof(t_pvar)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &pvar_bang, "bang");
        add(c, &pvar_int, "int", atomtype_long);
        add(c, &pvar_float, "float", atomtype_float);
        add(c, &pvar_anything, "list", atomtype_gimme);
        add(c, &pvar_anything, "anything", atomtype_gimme);
        add(c, &pvar_anything, "preset", atomtype_gimme);
        add(c, &pvar_loadbang, "loadbang");
        add(c, &pvar_setname, "setname", atomtype_gimme);
        add(c, &pvar_assist, "assist", atomtype_cant);
        class_register(gensym("box"), c);
        g_pvar = c;
    });
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void pvar_boxnamed(void *p, symbol *name) {
    auto *x = static_cast<t_pvar *>(p);
    // The pointer arrives untyped, so its class is checked before x->name is read. A name other
    // than the pvar's own is ignored.
    if (!x || object_isnogood(x) || object_class(x) != g_pvar || !name || name != x->name) return;
    if (void *t = named_target(x, name)) pvar_connect(x, t);
}

KIV_API void pvar_boxunnamed(void *p, symbol *name) {
    auto *x = static_cast<t_pvar *>(p);
    if (!x || object_isnogood(x) || object_class(x) != g_pvar || !name || name != x->name) return;
    // Works from the recorded links, so it does not matter whether the name still resolves.
    pvar_disconnect(x);
}

}  // extern "C"
