// "pcontrol" opens, closes and enables the subpatchers corded to its outlet,
// loads patcher files by name and opens help patchers; "opened" reports the
// files the user opens with the application that the application does not
// handle itself, and may load a patcher to deal with them. Also the object
// maker's `picture` entry and the old offscreen drawing calls, which only
// report that they are not supported.
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/filetypes_internal.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;

// Two message objects share these lines. The first turns its messages into calls on the patchers
// wired to its outlet, or into file loading and help, and hands each one to defer_low so the work
// runs later on the main thread. The second keeps its instances in a linked list: opened_notify
// walks it for each file, record_report stores the file's names and type and may load a handler
// patcher, and a queue element then sends the stored values out. pcontrol_initclass registers the
// classes and makers and installs the notify hook. The offscreen calls at the end only post a
// message.
symbol *S(const char *t) { return gensym(t); }

// ---- pcontrol ----

struct t_pcontrol {
    object_header header;
    void *out;
    void *patcher;  // the patcher it was made in
};

class_record *g_pcontrol = nullptr;

// The class name of the patchers the messages go to.
symbol *patcher_class(t_pcontrol *x) {
    // The patcher the box lives in, as it records itself in the object's
    // obex once the box is made; else the one bound while it was made.
    void *p = nullptr;
    if (object_obex_lookup(x, S("#P"), &p) != KIV_ERR_NONE || !p) p = x->patcher;
    // The patcher may have been freed since the pointer was stored, so it is checked before its
    // class is read. Without a valid one the name falls back to "jpatcher".
    symbol *name = p && object_is_valid(p) ? object_classname(p) : nullptr;
    return name && name->name[0] ? name : S("jpatcher");
}

// The patchers reached through an inlet get the message from outlet_msg; a
// cord into a subpatcher's first inlet ends at the patcher itself here, so
// those connections are walked too (on the main thread, where cords change).
void send_to_patchers(t_pcontrol *x, symbol *s, short argc, atom *argv) {
    symbol *cls = patcher_class(x);
    outlet_msg(x->out, cls, s, argc, argv);
    // The targets are collected first, because a message such as "wclose" may change the cords or
    // free a patcher while the connections are being walked.
    std::vector<void *> direct;
    for (connection_record *c = static_cast<outlet_record *>(x->out)->connections; c; c = c->next)
        if (c->destination && object_is_valid(c->destination) && object_classname(c->destination) == cls)
            direct.push_back(c->destination);
    // Validity is tested again just before each call, since an earlier message in this loop may
    // have freed a later target.
    for (void *p : direct)
        if (object_is_valid(p)) object_method(p, s, static_cast<intptr_t>(argc), argv);
}

void do_open(t_pcontrol *x, symbol *, long, atom *) { send_to_patchers(x, S("dblclick"), 0, nullptr); }
void do_close(t_pcontrol *x, symbol *, long, atom *) { send_to_patchers(x, S("wclose"), 0, nullptr); }

void do_enable(t_pcontrol *x, symbol *, long argc, atom *argv) {
    if (argc < 1) return;
    outlet_msg(x->out, patcher_class(x), S("setrock"), short(argc), argv);
}

void do_help(t_pcontrol *, symbol *, long argc, atom *argv) {
    if (argc > 0 && argv[0].tag == atomtype_sym) classname_openhelp(argv[0].value.s);
}

void do_load(t_pcontrol *, symbol *s, long argc, atom *argv) {
    if (argc < 1 || argv[0].tag != atomtype_sym) return;
    // One function serves "load", "shroud" and "loadunique", and only the message name tells them
    // apart, so pc_load must pass s through unchanged.
    const bool shroud = s == S("shroud"), unique = s == S("loadunique");
    // The first atom is the file name and the rest become the patcher's arguments: "load foo 1 2"
    // arrives with argc 3 and passes "foo" with the two atoms 1 and 2.
    nameload_unique(argv[0].value.s->name, short(argc - 1), argv + 1, shroud ? 0 : 1, unique ? 1 : 0);
}

void pc_open(t_pcontrol *x, symbol *s, long argc, atom *argv) {
    defer_low(x, as_method(&do_open), s, short(argc), argv);
}
void pc_close(t_pcontrol *x, symbol *s, long argc, atom *argv) {
    defer_low(x, as_method(&do_close), s, short(argc), argv);
}
void pc_enable(t_pcontrol *x, int64_t a, int64_t b) {
    // The two integers are packed into atoms because do_enable has the argument list form that the
    // other deferred functions share. The second one is optional in the message.
    atom av[2] = {atom_long(a), atom_long(b)};
    defer_low(x, as_method(&do_enable), S("enable"), 2, av);
}
void pc_load(t_pcontrol *x, symbol *s, long argc, atom *argv) {
    defer_low(x, as_method(&do_load), s, short(argc), argv);
}
void pc_help(t_pcontrol *x, symbol *s, long argc, atom *argv) {
    defer_low(x, as_method(&do_help), s, short(argc), argv);
}

void pc_assist(t_pcontrol *, void *, long m, long, char *s) {
    assist_text(s, m == 1 ? " Control Message to Send to Patcher Window" : " Connect to Inlet of Patcher to be Controlled");
}

void *pcontrol_new() {
    auto *x = static_cast<t_pcontrol *>(object_alloc(g_pcontrol));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    // The symbol is bound to the patcher only while its boxes are being made, so it has to be read
    // now; patcher_class uses it when the obex has no entry.
    x->patcher = S("#P")->thing;
    return x;
}

// ---- opened ----

struct t_opened {
    object_header header;
    void *qelem;
    symbol *pathname;
    symbol *filename;
    symbol *type;
    void *outs[3];  // path name, file name, type
    uint32_t filter;
    symbol *handler;
    // Links the instances that opened_notify walks; opened_free takes the object out again.
    t_opened *next;  // newest first
};

class_record *g_opened = nullptr;
t_opened *g_list = nullptr;

constexpr uint32_t kAny = fourcc("----");

// The outlets fire from type to file name to path name, so a receiver of the path already has the
// other two. Before the first file, a bang sends three empty symbols.
void opened_send(t_opened *x) {
    atom a = atom_sym(x->type);
    outlet_anything(x->outs[2], S("symbol"), 1, &a);
    a = atom_sym(x->filename);
    outlet_anything(x->outs[1], S("symbol"), 1, &a);
    a = atom_sym(x->pathname);
    outlet_anything(x->outs[0], S("symbol"), 1, &a);
}

void opened_bang(t_opened *x) { opened_send(x); }

void opened_assist(t_opened *, void *, long m, long a, char *s) {
    static const char *const outs[3] = {" Pathname", " Filename", " Four-character Type Code"};
    if (m == 1)
        assist_text(s, " bang Reports Opened Filename and Type");
    else if (a >= 0 && a < 3)
        assist_text(s, "%s", outs[a]);
}

void opened_free(t_opened *x) {
    // The object is unlinked through a pointer to the link itself, so the head needs no special
    // case. Left in the list, it would be reached by the next opened_notify after being freed.
    for (t_opened **at = &g_list; *at; at = &(*at)->next)
        if (*at == x) {
            *at = x->next;
            break;
        }
    if (x->qelem) qelem_free(x->qelem);
}

uint32_t filter_of(symbol *s) {
    // No filter, or an empty one, accepts every file type.
    if (!s || !s->name[0]) return kAny;
    char b[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && s->name[i]; ++i) b[i] = s->name[i];
    // The first character lands in the top byte: "TEXT" gives 0x54455854, and a short name such as
    // "ab" is padded with zeros to 0x61620000. The casts to uint8_t keep a negative char from
    // spreading ones into the other bytes.
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
}

void *opened_new(symbol *filter, symbol *handler) {
    auto *x = static_cast<t_opened *>(object_alloc(g_opened));
    if (!x) return nullptr;
    x->qelem = qelem_new(x, as_method(&opened_send));
    // The fields start as the empty symbol, not null, so opened_send can run before any file has
    // been reported.
    x->pathname = x->filename = x->type = S("");
    x->outs[2] = outlet_new(x, nullptr);
    x->outs[1] = outlet_new(x, nullptr);
    x->outs[0] = outlet_new(x, nullptr);
    x->filter = filter_of(filter);
    x->handler = handler ? handler : S("");
    x->next = g_list;
    // New objects go to the head, so one created by a handler patcher during opened_notify lies
    // behind the walk and does not get the current file.
    g_list = x;
    return x;
}

void record_report(t_opened *x, const char *name, short path, uint32_t type) {
    x->filename = gensym(name);
    char full[PATH_NAME_MAX] = "";
    path_topotentialname(path, name, full, 1);
    x->pathname = gensym(full);
    // This undoes the packing of filter_of: 0x54455854 becomes "TEXT". The fifth byte ends the
    // string.
    char t[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    x->type = gensym(t);
    if (x->handler && x->handler->name[0]) {
        char leaf[PATH_NAME_MAX];
        // The handler name is copied because the normalising works in the buffer, and the text of
        // a symbol is shared by all its users.
        std::snprintf(leaf, sizeof leaf, "%s", x->handler->name);
        path_normalize_nfc(leaf);
        short where = 0;
        uint32_t found = 0;
        const uint32_t types[2] = {fourcc("kivb"), fourcc("TEXT")};
        // A handler that cannot be found only posts an error; the file is still reported through
        // the outlets below.
        if (locatefile_extended(leaf, &where, &found, types, 2) != 0) {
            error("can't open %s", x->handler->name);
        } else if (void *p = fileload_typed(leaf, where, found)) {
            object_method(p, S("front"));
        }
    }
    // Nothing is sent from here. opened_send reads the fields when it runs, so if another file is
    // recorded before that, it reports the later one.
    qelem_set(x->qelem);
}

void *maker_opened(symbol *filter, symbol *handler) {
    // The class must exist before opened_new allocates from g_opened, and this maker can be the
    // first to need it.
    kiv::opened_classinit();
    return opened_new(filter, handler);
}

void *maker_picture(symbol *, long, atom *) {
    // The class is looked up first, so null comes back when no "picture" is registered, without
    // trying to create one.
    if (!class_findbyname(S("nobox"), S("picture"))) return nullptr;
    return object_new_typed(S("nobox"), S("picture"), 0, nullptr);
}

}  // namespace

void opened_classinit() {
    if (g_opened) return;
    class_record *c = class_new("opened", as_method(&opened_new), as_method(&opened_free), long(sizeof(t_opened)),
                                nullptr, atomtype_defsym, atomtype_defsym, 0);
    add(c, &opened_bang, "bang");
    add(c, &opened_assist, "assist", atomtype_cant);
    class_register(S("nobox"), c);
    g_opened = c;
}

long opened_notify(const char *name, short path, uint32_t type) {
    if (!name) return 0;
    opened_classinit();
    // With no instance yet, one is made that accepts every type and has no handler. It stays in
    // the list, so it also receives later files.
    if (!g_list) opened_new(nullptr, nullptr);
    long took = 0;
    for (t_opened *x = g_list; x; x = x->next) {
        // Every matching object gets the file, not just the first. With a single object filtering
        // "TEXT", a file of type "kivb" is passed over and the result is 0, which tells the caller
        // nobody took it.
        if (x->filter != type && x->filter != kAny) continue;
        record_report(x, name, path, type);
        took = 1;
    }
    return took;
}

void pcontrol_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("pcontrol", as_method(&pcontrol_new), nullptr, long(sizeof(t_pcontrol)), nullptr, 0);
        add(c, &pc_open, "open", atomtype_gimme);
        add(c, &pc_close, "close", atomtype_gimme);
        add(c, &pc_enable, "enable", atomtype_long, atomtype_deflong);
        add(c, &pc_load, "load", atomtype_gimme);
        add(c, &pc_load, "shroud", atomtype_gimme);
        add(c, &pc_load, "loadunique", atomtype_gimme);
        add(c, &pc_help, "help", atomtype_gimme);
        add(c, &pc_assist, "assist", atomtype_cant);
        class_register(S("box"), c);
        g_pcontrol = c;
        // The argument types are zero-terminated lists: two optional symbols for "opened",
        // matching the parameters of maker_opened.
        const char twosyms[] = {char(atomtype_defsym), char(atomtype_defsym), 0};
        const char gimme[] = {char(atomtype_gimme), 0};
        newobj_table_register(S("picture"), as_method(&maker_picture), gimme);
        newobj_table_register(S("opened"), as_method(&maker_opened), twosyms);
    });
    // This stands outside the call_once and runs on each call, which is harmless because it stores
    // the same function again.
    loading_seams().opened_notify = opened_notify;
}

}  // namespace kiv

using namespace kiv;

extern "C" {
// The old offscreen drawing calls: kept for old plug-ins, they do nothing.
KIV_API void *off_new(void *, short) {
    post_bug("off_new: not supported");
    // The caller gets null as its offscreen buffer, and the calls below ignore their pointers, so
    // passing that null on to them only posts another message.
    return nullptr;
}
KIV_API void off_free(void *) { post_bug("off_free: not supported"); }
KIV_API void off_copy(void *) { post_bug("off_copy: not supported"); }
KIV_API void off_copyrect(void *, void *) { post_bug("off_copyrect: not supported"); }
KIV_API void off_tooff(void *, void *) { post_bug("off_tooff: not supported"); }
KIV_API void off_maxrect(void *, void *) { post_bug("off_maxrect: not supported"); }
KIV_API void off_size(void *, void *) { post_bug("off_size: not supported"); }
}
