// Old-format patcher text: a list of messages, one per line, each sent to
// the thing bound to its first symbol. Text from a file reaches only the
// loading symbols ("#N" the object maker, "#P" and "patcher" the patcher being
// built, "#PO", "#B", "#Q"): every other line is dropped with a warning, so a
// file cannot send messages to the global object or to named receivers.
// Also the patcher's messages that exist only for such text (`fasten`,
// `lcolor`, `background`, ...), and the legacy box messages (`newex`,
// `inlet`, `toggle`, ...) that turn old lines into box dictionaries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "boxes/objectbox.h"
#include "patcher/loadbang.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcher.h"

namespace kiv {

namespace {

symbol *S(const char *name) { return gensym(name); }

bool loading_symbol(symbol *s) {
    static symbol *const allowed[] = {gensym("#N"), gensym("#P"), gensym("#PO"), gensym("#B"), gensym("#Q"),
                                      gensym("patcher")};
    for (symbol *a : allowed)
        if (s == a) return true;
    return false;
}

bool is_separator(const atom &a) { return a.tag == atomtype_semi || a.tag == atomtype_comma; }

// The buffer's atoms with the messages to other receivers taken out.
std::vector<atom> filtered(binbuf *b, long *dropped) {
    std::vector<atom> all;
    long t = 0, v = 0;
    atom a;
    while (binbuf_getatom(b, &t, &v, &a) == 0) all.push_back(a);
    std::vector<atom> kept;
    kept.reserve(all.size());
    *dropped = 0;
    size_t i = 0;
    while (i < all.size()) {
        // One line: up to and including its semicolon.
        size_t end = i;
        while (end < all.size() && all[end].tag != atomtype_semi) end++;
        size_t stop = end < all.size() ? end + 1 : end;
        size_t first = i;
        while (first < end && all[first].tag == atomtype_comma) first++;
        if (first < end) {
            const atom &head = all[first];
            if (head.tag == atomtype_sym && loading_symbol(head.value.s)) {
                kept.insert(kept.end(), all.begin() + long(i), all.begin() + long(stop));
            } else {
                (*dropped)++;
                char text[64] = "";
                if (head.tag == atomtype_sym) std::snprintf(text, sizeof text, "%s", head.value.s->name);
                post_warning("old-format patcher text: message to \"%s\" refused", text);
            }
        }
        i = stop;
    }
    (void)is_separator;
    return kept;
}

jpatcher *P(void *x) { return as_patcher(x); }

// ---- messages for old-format lines ----------------------------------------------------------

long fasten_method(jpatcher *p, symbol *, long argc, atom *argv) {
    p->lastnewline = nullptr;
    long before = p->lines ? linklist_getsize(p->lines) : 0;
    long n = argc < 4 ? argc : 4;
    atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(p, S("connect"), n, argv, &rv);
    long after = p->lines ? linklist_getsize(p->lines) : 0;
    if (after <= before) return 0;
    auto *line = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    p->lastnewline = line;
    if (!line || argc <= 4) return 0;
    long k = (argc - 4) % 2 == 0 ? argc - 4 : argc - 5;
    if (k <= 0) return 0;
    std::vector<atom> mids(static_cast<size_t>(k));
    for (long i = 0; i < k; i++) atom_setfloat(&mids[size_t(i)], double(atom_getlong(&argv[4 + i])));
    object_attr_setvalueof(line, S("midpoints"), k, mids.data());
    return 0;
}

// Cord colours of the old format (index 1 is grey, handled apart).
constexpr unsigned char k_palette[16][3] = {
    {255, 255, 255}, {204, 156, 97}, {255, 189, 156}, {204, 140, 140}, {255, 156, 156}, {255, 227, 23},
    {40, 204, 140},  {74, 156, 97},  {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174}, {255, 138, 215}};

// Cords have no `color`: the colour lands in their `patchlinecolor`.
void lcolor_method(jpatcher *p, long n) {
    if (!p->lastnewline) return;
    double c[4] = {1, 1, 1, 1};
    if (n == 1) {
        c[0] = c[1] = c[2] = 0.6667;
    } else if (n < 1) {
        c[0] = p->default_plcolor.red;
        c[1] = p->default_plcolor.green;
        c[2] = p->default_plcolor.blue;
        c[3] = p->default_plcolor.alpha;
    } else {
        const unsigned char *row = k_palette[n >= 2 && n <= 16 ? n - 1 : 0];
        for (int i = 0; i < 3; i++) c[i] = row[i] / 255.0;
    }
    atom a[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], c[i]);
    object_attr_setvalueof(p->lastnewline, S("patchlinecolor"), 4, a);
}

std::string atoms_text(long argc, atom *argv) {
    if (argc <= 0 || !argv) return "";
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(argc, argv, &size, &text, 0) != KIV_ERR_NONE || !text) return "";
    std::string s(text);
    sysmem_freeptr(text);
    return s;
}

// A message box's text from its old line's atoms: the escaped separators and
// arguments ("\,", "\;", "\$1") the line holds as symbols are the box's
// commas, semicolons and "$" arguments again, written as a user types them.
std::string message_text(long argc, atom *argv) {
    if (argc <= 0 || !argv) return "";
    std::vector<atom> copy(argv, argv + std::min(argc, 32767L));
    binbuf *b = binbuf_new();
    sysmem_handle *h = sysmem_newhandle(0);
    std::string text;
    long size = 0;
    if (b && h && binbuf_set(b, nullptr, short(copy.size()), copy.data()) == KIV_ERR_NONE &&
        binbuf_totext(b, h, &size) == 0 && size > 0)
        text.assign(h->data, size_t(size));
    if (h) sysmem_freehandle(h);
    if (b) freeobject(b);
    // The line break after each ";" is a blank on the box's one line.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// ---- legacy box messages ----------------------------------------------------------------------

void set_rect(dictionary *d, double x, double y, double w, double h) {
    atom r[4];
    atom_setfloat(&r[0], x);
    atom_setfloat(&r[1], y);
    atom_setfloat(&r[2], w);
    atom_setfloat(&r[3], h);
    dictionary_appendatoms(d, S("patching_rect"), 4, r);
}

// One old box line made into a box dictionary and handed to `newobject`.
void *legacy_box_method(jpatcher *p, symbol *sel, long argc, atom *argv) {
    symbol *cls = sel;
    long skip = 0;
    if (sel == S("user")) {
        if (argc < 1 || argv[0].tag != atomtype_sym) return nullptr;
        cls = argv[0].value.s == S("com") ? S("comment") : argv[0].value.s;
        skip = 1;
    }
    if (cls == S("vpicture")) cls = S("fpic");
    if (cls == S("newex")) cls = S("newobj");
    long n = argc - skip;
    atom *av = argv + skip;
    auto num = [&](long i, double dflt) { return i < n ? atom_getfloat(&av[i]) : dflt; };
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, S("kivclass"), cls);
    if (sel == S("newobj") || sel == S("newex")) {
        // The object box converts its own old line (rectangle, font, text,
        // and `donewobj` for an object a preceding "#N" line made).
        dictionary_appendobject_flags(d, S("#P"), p, 1);
        objectbox_fromoldline(d, sel, n, av);
        dictionary_deleteentry(d, S("#P"));
    } else if (cls == S("message") || cls == S("comment")) {
        // x y width font text...
        set_rect(d, num(0, 0), num(1, 0), num(2, 100), 22);
        std::string text = n <= 4 ? "" : cls == S("message") ? message_text(n - 4, av + 4) : atoms_text(n - 4, av + 4);
        dictionary_appendstring(d, S("text"), text.c_str());
    } else if (cls == S("inlet") || cls == S("outlet")) {
        double size = num(2, 15);
        set_rect(d, num(0, 0), num(1, 0), size, size);
        symbol *comment = newobj_take_comment();
        if (comment && comment->name[0]) dictionary_appendsym(d, S("comment"), comment);
    } else {
        double size = num(2, 20);
        set_rect(d, num(0, 0), num(1, 0), size, size);
    }
    atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    object_method_typed(p, S("newobject"), 1, &a, &rv);
    object_free(d);
    void *box = rv.tag == atomtype_obj ? rv.value.o : nullptr;
    if (box) p->lastnewbox = static_cast<jbox *>(box);
    return box;
}

}  // namespace

long oldtext_filter(binbuf *b) {
    if (!b) return 0;
    long dropped = 0;
    std::vector<atom> kept = filtered(b, &dropped);
    if (dropped == 0) return 0;
    binbuf_reset(b);
    if (!kept.empty()) binbuf_addatoms(b, long(kept.size()), kept.data(), 0, 0);
    return dropped;
}

void oldtext_install(class_record *c) {
    if (!c) return;
    // These replace the patcher table's placeholders; `background`, `noclick`,
    // `setbglock`, `origin`, `error` and `errorwithlink` are the table's own.
    class_addmethod(c, as_method(&fasten_method), "fasten", atomtype_gimme, 0);
    class_addmethod(c, as_method(&lcolor_method), "lcolor", atomtype_long, 0);
    // The legacy box messages, in their order; one handler serves them all.
    for (const char *name : {"button", "toggle", "slider", "message", "newobj", "newex", "comment", "number",
                             "flonum", "inlet", "outlet", "user", "bpatcher", "vpicture", "preset"})
        if (!class_mess(c, S(name))) class_addmethod(c, as_method(&legacy_box_method), name, atomtype_gimme, 0);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long jpatcher_evalbinbuf(void *x, binbuf *b, long bindpo) {
    jpatcher *p = P(x);
    if (!p || !b) return 0;
    short kept_path = path_getdefault();
    path_setdefault(short(p->path), 0);
    atom args[10];
    crosshatch(args);
    symbol *hp = S("#P"), *po = S("#PO"), *pat = S("patcher");
    pat->thing = p;
    hp->thing = p;
    if (bindpo) po->thing = p;
    if (p->legacyfont) p->legacyfont->number = -1;
    p->linecount = 0;
    long dropped = 0;
    std::vector<atom> atoms = filtered(b, &dropped);
    if (!atoms.empty()) atoms_eval(long(atoms.size()), atoms.data(), 9, args, nullptr);
    if (bindpo) po->thing = nullptr;
    hp->thing = nullptr;
    if (p->legacyfont) p->legacyfont->number = -1;
    p->linecount = 0;
    path_setdefault(kept_path, 0);
    return 0;
}

}  // extern "C"
