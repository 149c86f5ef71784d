// The patcher object's test helpers.
#include "patcherfixture.h"

#include <cstddef>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Provides recording box and view classes, JSON builders for patcher files, and a test base that
// loads and writes patchers. patcherfixture_start has to run before anything else, because it
// registers the classes and fills the class pointers the constructors allocate from. Loading a
// file then makes the boxes from their dictionaries, and their methods append what they receive to
// function-level static lists. Those lists outlive a test: LoadedPatchersTest clears the posts and
// cord events, but not the freebangs, the patcher notes or the filechanged count, so a test that
// reads those has to reset them itself.
struct ldbox {
    // Has to stay the first member: tests and the patcher handle the same pointer both as the
    // object and as its jbox.
    jbox box;
    symbol *name;
    void *sub;  // a subpatcher, or null
};

class_record *g_ldbox = nullptr;
class_record *g_view = nullptr;

// Expects the box dictionary as argv[0], which the class gets by setting CLASS_FLAG_NEWDICTIONARY.
// A box without "name" keeps the empty symbol, and one without "sub" keeps a null subpatcher.
void *ldbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<ldbox *>(object_alloc(g_ldbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->name = gensym("");
    x->sub = nullptr;
    dictionary *d = static_cast<dictionary *>(argv[0].value.o);
    dictionary_getsym(d, gensym("name"), &x->name);
    void *sd = nullptr;
    if (dictionary_getdictionary(d, gensym("sub"), &sd) == KIV_ERR_NONE && sd) {
        // The subpatcher finds this box bound to "#B" while it is made.
        symbol *hb = gensym("#B");
        // The previous binding is put back after the subpatcher is made. Boxes nest, so an "ldbox"
        // inside the subpatcher may bind "#B" to itself in the meantime, and the outer box's
        // creation must still find its own binding afterwards.
        void *saved = hb->thing;
        hb->thing = x;
        atom a;
        atom_setobj(&a, sd);
        x->sub = object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a);
        hb->thing = saved;
        if (x->sub) object_attr_setobj(x->sub, gensym("box"), x);
    }
    jbox_ready(&x->box);
    return x;
}

// The subpatcher goes first, while this box is still whole, since its "box" attribute refers to
// this object.
void ldbox_free(ldbox *x) {
    if (x->sub) object_free(x->sub);
    x->sub = nullptr;
    jbox_free(&x->box);
}

void ldbox_freebang(ldbox *x) { freebangs().push_back(x->name ? x->name->name : ""); }

// Only index 0 has an answer. Higher indexes give null, as does a box without a subpatcher, so a
// caller counting upwards comes to an end.
void *ldbox_subpatcher(ldbox *x, long index, void *) { return index == 0 ? x->sub : nullptr; }

// The patcher class's own `filechanged`, when it has one: the counting one
// passes each call on to it.
method g_patcher_filechanged = nullptr;

void patcher_filechanged(void *x, symbol *s, long ac, atom *av) {
    patcher_filechanged_count()++;
    if (g_patcher_filechanged) method_as<void (*)(void *, symbol *, long, atom *)>(g_patcher_filechanged)(x, s, ac, av);
}

// "cordbox": a box with a first inlet, "ins" - 1 proxies and "outs" outlets
// (2 and 2 when absent) that records the ints reaching it and the cord
// updates it is told.
struct cordbox {
    jbox box;
    symbol *name;
    // Slot i - 1 holds the proxy for inlet i; the first inlet needs none. cordbox_free deletes
    // whatever is not null here.
    void *proxies[8];
    // Shared by all the proxies: each is given this address when it is appended.
    int32_t inletnum;
    void *outlets[8];
    long userconnects;
};
class_record *g_cordbox = nullptr;

void *cordbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<cordbox *>(object_alloc(g_cordbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->name = gensym("");
    dictionary *d = static_cast<dictionary *>(argv[0].value.o);
    dictionary_getsym(d, gensym("name"), &x->name);
    int64_t ins = 2, outs = 2;
    dictionary_getlong(d, gensym("ins"), &ins);
    dictionary_getlong(d, gensym("outs"), &outs);
    // "ins" includes the first inlet, so 2 makes one proxy, 1 makes none, and anything above 9 is
    // cut to the eight slots. Outlets are counted from zero and stop at eight.
    for (long i = 1; i < ins && i <= 8; i++) x->proxies[i - 1] = proxy_append(x, i, &x->inletnum);
    for (long i = 0; i < outs && i < 8; i++) x->outlets[i] = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

void cordbox_free(cordbox *x) {
    // Taken by reference, so that setting p to null clears the slot itself and not a copy.
    for (void *&p : x->proxies)
        if (p) {
            proxy_delete(p);
            p = nullptr;
        }
    jbox_free(&x->box);
}

// Records first and sends second, so the events of a chain stand in the order the number
// travelled. An int 2 entering a, with a connected to b and b to c, gives a 2, b 1, c 0, and 0 is
// not passed on. The countdown also ends a loop of cords.
void cordbox_int(cordbox *x, int64_t n) {
    cord_events().push_back({x->name->name, "int", long(proxy_getinlet(x)), long(n)});
    // Sends the number on from the first outlet, so chains can be followed.
    if (x->outlets[0] && n > 0) outlet_int(x->outlets[0], n - 1);
}

// Which end of the cord this box is follows from comparing src with itself. A cord from a box to
// itself would be recorded as "update-source" both times. The inlet field is not used and stays 0.
void cordbox_patchlineupdate(cordbox *x, void *, long kind, void *src, long, void *, long) {
    cord_events().push_back({x->name->name, src == x ? "update-source" : "update-destination", 0, kind});
}

void cordbox_userconnect(cordbox *x) { cord_events().push_back({x->name->name, "userconnect", 0, 0}); }

// Stands in for a patcher window. The fields from patcher on are exposed as attributes by their
// offsets in patcherfixture_start, so each C type has to agree with the type name given there:
// char for the flags, float64 for the zoom, and four float64 values for bounds.
struct view {
    object_header header;
    hashtab *obex;
    jpatcher *patcher;
    char visible, locked, presentation;
    double zoomfactor;
    rect bounds;
};

// The first atom is the message and the second the patcher. The thread is taken at the moment of
// arrival, which lets a test tell on which thread a notification was delivered.
void view_patchernotify(view *v, symbol *, long argc, atom *argv) {
    if (argc < 2) return;
    patcher_notes().push_back(
        {v, atom_getsym(&argv[0])->name, atom_getobj(&argv[1]), std::this_thread::get_id()});
}

// Takes the view out of the patcher's list without freeing it again, as it is already being freed.
// Otherwise the list would keep a pointer to freed memory and later notifications would go there.
void view_free(view *v) {
    jpatcher *p = as_patcher(v->patcher);
    if (p && p->views) linklist_chuckobject(p->views, v);
}

}  // namespace

std::vector<std::string> &freebangs() {
    static std::vector<std::string> calls;
    return calls;
}

std::vector<CordEvent> &cord_events() {
    static std::vector<CordEvent> events;
    return events;
}

// Counts of 2 are left out because cordbox_new assumes 2 by itself. Names are inserted without
// escaping, so they must not contain quotes or backslashes. The text ends in "}}", which lets a
// test insert further keys just before those two characters.
std::string cordbox_json(const char *name, double x, double y, const char *id, int ins, int outs) {
    std::string s = R"({"box":{"kivclass":"cordbox","name":")" + std::string(name) + R"(","patching_rect":[)" +
                    std::to_string(x) + "," + std::to_string(y) + ",50,20]";
    if (id) s += R"(,"id":")" + std::string(id) + "\"";
    if (ins != 2) s += R"(,"ins":)" + std::to_string(ins);
    if (outs != 2) s += R"(,"outs":)" + std::to_string(outs);
    return s + "}}";
}

std::string cord_json(const char *src, long out, const char *dst, long in, const std::string &extra) {
    std::string s = R"({"patchline":{"source":[")" + std::string(src) + "\"," + std::to_string(out) +
                    R"(],"destination":[")" + std::string(dst) + "\"," + std::to_string(in) + "]";
    if (!extra.empty()) s += "," + extra;
    return s + "}}";
}

long &patcher_filechanged_count() {
    static long count = 0;
    return count;
}

std::vector<PatcherNote> &patcher_notes() {
    static std::vector<PatcherNote> notes;
    return notes;
}

void patcherfixture_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to come first: the lookup of "jpatcher" further down finds the class only once it is
        // registered.
        patcher_classes_init();
        class_record *c =
            class_new("ldbox", as_method(&ldbox_new), as_method(&ldbox_free), long(sizeof(ldbox)), nullptr,
                      atomtype_gimme, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(&ldbox_freebang), "freebang", atomtype_cant, 0);
        class_addmethod(c, as_method(&ldbox_subpatcher), "subpatcher", atomtype_cant, 0);
        class_register(gensym("box"), c);
        g_ldbox = c;
        class_record *cb = class_new("cordbox", as_method(&cordbox_new), as_method(&cordbox_free),
                                     long(sizeof(cordbox)), nullptr, atomtype_gimme, 0);
        cb->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(cb, 0);
        class_addmethod(cb, as_method(&cordbox_int), "int", atomtype_long, 0);
        class_addmethod(cb, as_method(&cordbox_patchlineupdate), "patchlineupdate", atomtype_cant, 0);
        class_addmethod(cb, as_method(&cordbox_userconnect), "userconnect", atomtype_cant, 0);
        class_register(gensym("box"), cb);
        g_cordbox = cb;
        class_record *pc = class_findbyname(gensym("nobox"), gensym("jpatcher"));
        if (pc) {
            // The class's own handler is fetched before the next line registers the counting one
            // under the same name. In the other order the lookup could return the counting
            // handler, which would then call itself.
            if (messlist_entry *own = class_mess(pc, gensym("filechanged"))) g_patcher_filechanged = own->fn;
            class_addmethod(pc, as_method(&patcher_filechanged), "filechanged", atomtype_gimme, 0);
        }
        // There is no constructor, because fixture_view allocates views directly and fills them in
        // itself.
        class_record *v =
            class_new("patcherfixtureview", nullptr, as_method(&view_free), long(sizeof(view)), nullptr, 0);
        class_obexoffset_set(v, long(offsetof(view, obex)));
        class_addmethod(v, as_method(&view_patchernotify), "patchernotify", atomtype_gimme, 0);
        class_addattr(v, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr, long(offsetof(view, patcher))));
        class_addattr(v, attr_offset_new("visible", gensym("char"), 0, nullptr, nullptr, long(offsetof(view, visible))));
        class_addattr(v, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(view, locked))));
        class_addattr(v, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(view, presentation))));
        class_addattr(v, attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(view, zoomfactor))));
        class_addattr(v, attr_offset_array_new("rect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(view, bounds))));
        class_register(gensym("nobox"), v);
        g_view = v;
    });
}

// The view is not put on any list of objects to free. A visible one also raises visibleviews by
// hand, since nothing else here tells the patcher that a window is open.
void *fixture_view(jpatcher *p, bool visible) {
    auto *v = static_cast<view *>(object_alloc(g_view));
    if (!v) return nullptr;
    v->patcher = p;
    v->visible = visible ? 1 : 0;
    v->zoomfactor = 1;
    if (p->views) linklist_append(p->views, v);
    if (visible) p->visibleviews++;
    return v;
}

std::string ldbox_json(const char *name, double x, double y, const char *id, const char *sub) {
    std::string s = R"({"box":{"kivclass":"ldbox","name":")" + std::string(name) + R"(","patching_rect":[)" +
                    std::to_string(x) + "," + std::to_string(y) + ",50,20]";
    if (id) s += R"(,"id":")" + std::string(id) + "\"";
    if (sub) s += R"(,"sub":)" + std::string(sub);
    return s + "}}";
}

// "boxes" is present even when empty, while "lines" appears only when cords are given, so a test
// can load a file without that key. The comma after the settings depends on there being any.
std::string patcher_file(const std::string &settings, const std::vector<std::string> &boxes,
                         const std::vector<std::string> &lines) {
    std::string s = R"({"patcher":{)" + settings;
    if (!settings.empty()) s += ",";
    s += R"("boxes":[)";
    for (size_t i = 0; i < boxes.size(); i++) s += (i ? "," : "") + boxes[i];
    s += "]";
    if (!lines.empty()) {
        s += R"(,"lines":[)";
        for (size_t i = 0; i < lines.size(); i++) s += (i ? "," : "") + lines[i];
        s += "]";
    }
    return s + "}}";
}

std::string ldbox_name(void *box) {
    auto *x = static_cast<ldbox *>(box);
    return x && x->name ? x->name->name : "";
}

void LoadedPatchersTest::SetUp() {
    patcherfixture_start();
    clear_posts();
    cord_events().clear();
}

void LoadedPatchersTest::TearDown() {
    // Newest first, so that a patcher goes before an older dictionary it was loaded from.
    for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
    clear_posts();
    cord_events().clear();
}

jpatcher *LoadedPatchersTest::load(const std::string &text) {
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    if (p) made.push_back(p);
    return static_cast<jpatcher *>(p);
}

// Null when the dictionary is null, "boxes" cannot be read, i is past the end, or the entry holds
// no "box".
dictionary *LoadedPatchersTest::written_box(dictionary *pd, long i) {
    long n = 0;
    atom *av = nullptr;
    if (!pd || dictionary_getatoms(pd, gensym("boxes"), &n, &av) != KIV_ERR_NONE || i >= n) return nullptr;
    void *d = nullptr;
    dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[i])), gensym("box"), &d);
    return static_cast<dictionary *>(d);
}

// The result belongs to the top dictionary put on made, so callers must neither free it nor push
// it themselves. Each call writes the patcher afresh into a new dictionary.
dictionary *LoadedPatchersTest::written(jpatcher *p) {
    dictionary *top = dictionary_new();
    made.push_back(top);
    EXPECT_EQ(jpatcher_appendtodictionary(p, top), 0);
    void *pd = nullptr;
    dictionary_getdictionary(top, gensym("patcher"), &pd);
    return static_cast<dictionary *>(pd);
}

}  // namespace kiv::test
