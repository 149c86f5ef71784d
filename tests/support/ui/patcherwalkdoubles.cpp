// The doubles of patcherwalkdoubles.h.
#include "support/ui/patcherwalkdoubles.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "patcher/model.h"

namespace kiv::test {
namespace {

// ---- poly~ ------------------------------------------------------------------------------------

struct polybox {
    jbox box;
    symbol *name;
    long count;
    // Fixed slots; poly_new clamps count to this size, and poly_free and poly_subpatcher rely on
    // that.
    void *subs[16];
};
class_record *g_poly = nullptr;

// Makes the box from the dictionary in the first atom, then builds `count` subpatchers from its
// "sub" entry. Without "sub" the slots are not filled, though count keeps its value.
void *poly_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<polybox *>(object_alloc(g_poly));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->name = gensym("");
    auto *d = static_cast<dictionary *>(argv[0].value.o);
    dictionary_getsym(d, gensym("name"), &x->name);
    int64_t count = 0;
    dictionary_getlong(d, gensym("count"), &count);
    // Keeps count within the slots: 20 becomes 16 and -3 becomes 0.
    x->count = std::clamp<long>(long(count), 0, 16);
    void *sd = nullptr;
    if (dictionary_getdictionary(d, gensym("sub"), &sd) == KIV_ERR_NONE && sd) {
        for (long i = 0; i < x->count; i++) {
            // Each instance gets its own copy of the dictionary, so nothing done to it while one
            // subpatcher is made shows in the next.
            dictionary *copy = dictionary_new();
            dictionary_clone_to_existing(static_cast<dictionary *>(sd), copy);
            atom a;
            atom_setobj(&a, copy);
            symbol *hb = gensym("#B");
            void *saved = hb->thing;
            // Hides the current binding of "#B" while the nested patcher is made, and restores it
            // afterwards, so the creation of the outer box goes on with the binding it had.
            hb->thing = nullptr;
            x->subs[i] = object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a);
            hb->thing = saved;
            object_free(copy);
            // Names this box as the subpatcher's owner. A subpatcher that could not be made leaves
            // a null slot, which poly_free skips.
            if (x->subs[i]) object_method(x->subs[i], gensym("setassoc"), x);
        }
    }
    // Comes last, when the subpatchers are already in place.
    jbox_ready(&x->box);
    return x;
}

void poly_free(polybox *x) {
    for (long i = 0; i < x->count; i++)
        if (x->subs[i]) object_free(x->subs[i]);
    jbox_free(&x->box);
}

// Answers null outside the range: with count 2, indexes 0 and 1 give subpatchers and 2 gives null.
void *poly_subpatcher(polybox *x, long index, void *) { return index >= 0 && index < x->count ? x->subs[index] : nullptr; }
// Gives the patcher both through `out`, when there is one, and as the return value.
void *poly_parentpatcher(polybox *x, void **out) {
    if (out) *out = x->box.patcher;
    return x->box.patcher;
}

// ---- jwind ------------------------------------------------------------------------------------

struct window {
    object_header header;
    hashtab *obex;
    // Borrowed: wind_free does not free the patcher.
    void *patcher;
};
class_record *g_wind = nullptr;
// The live windows in the order they were made. jwind_new adds to the list and wind_free removes
// from it, which is what wind_iterate depends on.
std::vector<window *> &windows() {
    static std::vector<window *> w;
    return w;
}

void wind_free(window *w) {
    auto &all = windows();
    all.erase(std::remove(all.begin(), all.end(), w), all.end());
}
void *wind_subpatcher(window *w, long index, void *) { return index == 0 ? w->patcher : nullptr; }
// The window class's iterate: (unused object, step(owner, arg, window), arg);
// a non-zero step answer stops the walk.
long wind_iterate(void *, long (*fn)(void *, void *, void *), void *arg) {
    // Walks a copy, so a step that opens or closes a window does not invalidate the loop. Windows
    // opened during the walk are not visited.
    std::vector<window *> copy = windows();
    for (window *w : copy)
        if (long r = fn(w, arg, w)) return r;
    return 0;
}

// ---- recording boxes ---------------------------------------------------------------------------

}  // namespace
// Declared outside the unnamed namespace so that rec_loadbang calls the function defined further
// down; inside it, this would declare a different function.
std::function<void(const std::string &)> &on_rec_loadbang();
namespace {

struct recbox {
    jbox box;
    symbol *name;
    void *outlet;
};
// One record for each name registered in walkdoubles_start; rec_new searches them.
std::vector<class_record *> g_rec;

// One constructor serves several classes: `s` is the class name asked for, and the matching record
// decides what is allocated. Comparing pointers is enough, since gensym gives one symbol per name.
void *rec_new(symbol *s, long argc, atom *argv) {
    class_record *c = nullptr;
    for (class_record *k : g_rec)
        if (k->name == s) c = k;
    if (!c) return nullptr;
    auto *x = static_cast<recbox *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->name = gensym("");
    dictionary_getsym(static_cast<dictionary *>(argv[0].value.o), gensym("name"), &x->name);
    x->outlet = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void rec_free(recbox *x) { jbox_free(&x->box); }
// Log entries have the form "name:what", so a bang to the box named a is logged as "a:bang".
void rec_log(recbox *x, const char *what) { walk_log().push_back(std::string(x->name->name) + ":" + what); }
void rec_loadbang(recbox *x) {
    rec_log(x, "loadbang");
    // Runs after the log entry is made, so the test's callback already finds this loadbang in the
    // log. An empty callback is skipped.
    if (on_rec_loadbang()) on_rec_loadbang()(x->name->name);
}
void rec_bang(recbox *x) { rec_log(x, "bang"); }
void rec_closebang(recbox *x) { rec_log(x, "closebang"); }
void rec_savebang(recbox *x) { rec_log(x, "savebang"); }
void rec_after(recbox *x) { rec_log(x, "aftersnapshotrestore"); }
void rec_int(recbox *x, int64_t n) { rec_log(x, ("int " + std::to_string(n)).c_str()); }
void rec_list(recbox *x, symbol *, long argc, atom *argv) {
    std::string s = "list";
    // Each item is logged as an integer, as in "a:list 1 2".
    for (long i = 0; i < argc; i++) s += " " + std::to_string(atom_getlong(&argv[i]));
    rec_log(x, s.c_str());
}
// Logs the selector and the number of arguments but not their values: "foo 1 2" sent to the box
// named a gives "a:foo (2)".
void rec_anything(recbox *x, symbol *s, long argc, atom *) {
    rec_log(x, (std::string(s->name) + " (" + std::to_string(argc) + ")").c_str());
}

// ---- notification watcher -----------------------------------------------------------------------

struct watcher {
    object_header header;
};
class_record *g_watcher = nullptr;
// Only the message's name is kept, without the sender, so entries from two watchers look alike.
kiv_err watcher_notify(watcher *, symbol *, symbol *msg, void *, void *) {
    walk_log().push_back(std::string("notify:") + msg->name);
    return KIV_ERR_NONE;
}

}  // namespace

std::function<void(const std::string &)> &on_rec_loadbang() {
    static std::function<void(const std::string &)> f;
    return f;
}

// One log for boxes and watchers together, so a test can check the order between them. The
// reference lets the test clear it.
std::vector<std::string> &walk_log() {
    static std::vector<std::string> log;
    return log;
}

// Registers the classes once, however often it is called. It must run before jwind_new,
// watch_patcher or the creation of the boxes, which need the class records set here.
void walkdoubles_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        symbol *box = gensym("box");
        class_record *c = class_new("poly~", as_method(&poly_new), as_method(&poly_free), long(sizeof(polybox)),
                                    nullptr, atomtype_gimme, 0);
        // Asks for creation from a dictionary, which the constructor then reads from argv[0].
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(&poly_subpatcher), "subpatcher", atomtype_cant, 0);
        class_addmethod(c, as_method(&poly_parentpatcher), "parentpatcher", atomtype_cant, 0);
        class_register(box, c);
        g_poly = c;

        class_record *w = class_new("jwind", nullptr, as_method(&wind_free), long(sizeof(window)), nullptr, 0);
        // Tells the class where the window keeps its obex pointer.
        class_obexoffset_set(w, long(offsetof(window, obex)));
        class_addattr(w, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr, long(offsetof(window, patcher))));
        class_addmethod(w, as_method(&wind_subpatcher), "subpatcher", atomtype_cant, 0);
        class_addmethod(w, as_method(&wind_iterate), "iterate", atomtype_cant, 0);
        class_register(gensym("nobox"), w);
        g_wind = w;

        // These names differ only in their class; they share the same struct and methods, so tests
        // can tell how a walk treats each kind of box.
        for (const char *name : {"recbox", "preset", "loadmess", "patcherargs", "numbox"}) {
            class_record *r = class_new(name, as_method(&rec_new), as_method(&rec_free), long(sizeof(recbox)), nullptr,
                                        atomtype_gimme, 0);
            r->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(r, 0);
            class_addmethod(r, as_method(&rec_loadbang), "loadbang", atomtype_cant, 0);
            class_addmethod(r, as_method(&rec_bang), "bang", 0);
            class_addmethod(r, as_method(&rec_int), "int", atomtype_long, 0);
            class_addmethod(r, as_method(&rec_list), "list", atomtype_gimme, 0);
            class_addmethod(r, as_method(&rec_anything), "anything", atomtype_gimme, 0);
            class_addmethod(r, as_method(&rec_closebang), "closebang", atomtype_cant, 0);
            class_addmethod(r, as_method(&rec_savebang), "savebang", atomtype_cant, 0);
            class_addmethod(r, as_method(&rec_after), "aftersnapshotrestore", atomtype_cant, 0);
            class_register(box, r);
            g_rec.push_back(r);
        }

        class_record *k = class_new("walkwatcher", nullptr, nullptr, long(sizeof(watcher)), nullptr, 0);
        class_addmethod(k, as_method(&watcher_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        g_watcher = k;
    });
}

// Builds the box's JSON text. `sub` goes in unquoted and must itself be valid JSON, such as a
// patcher's dictionary; the name is not escaped and also serves as varname. A null id leaves the
// key out.
std::string poly_json(const char *name, int count, const char *sub, const char *id) {
    std::string s = R"({"box":{"kivclass":"poly~","name":")" + std::string(name) + R"(","varname":")" + name +
                    R"(","count":)" + std::to_string(count) + R"(,"patching_rect":[10,10,50,20],"sub":)" + sub;
    if (id) s += R"(,"id":")" + std::string(id) + "\"";
    return s + "}}";
}

std::string rec_json(const char *cls, const char *name, double x, double y, const char *id) {
    // The coordinates are printed with six decimals, so 10 appears as 10.000000.
    std::string s = R"({"box":{"kivclass":")" + std::string(cls) + R"(","name":")" + name + R"(","varname":")" + name +
                    R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",50,20]";
    if (id) s += R"(,"id":")" + std::string(id) + "\"";
    return s + "}}";
}

void *jwind_new(void *patcher) {
    auto *w = static_cast<window *>(object_alloc(g_wind));
    if (!w) return nullptr;
    w->patcher = patcher;
    // From here on wind_iterate visits the window, until it is freed.
    windows().push_back(w);
    return w;
}

// Attaches a new watcher to the patcher, whose notifications then reach the log through
// watcher_notify. End it with stop_watching, given the same patcher.
void *watch_patcher(void *patcher) {
    void *w = object_alloc(g_watcher);
    if (w) object_attach_byptr(w, patcher);
    return w;
}

void stop_watching(void *w, void *patcher) {
    if (!w) return;
    // Detaches before the free, so the patcher does not go on notifying an object that is gone.
    object_detach_byptr(w, patcher);
    object_free(w);
}

}  // namespace kiv::test
