// The patcher's window messages: `window` requests forwarded to the first view or kept until
// the next show replays them, `view` broadcasts, the folder answer `path`, and
// the opening of the top, parent or original patcher. Answers go out of the
// outlets of the thispatcher object that is forwarding the message, when one is.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "graphics/graphics.h"
#include "kernel/kernel.h"
#include "kiv/expr.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

symbol *S(const char *s) { return gensym(s); }

template <class F>
method M(F f) {
    return as_method(f);
}

bool usable(void *o) { return o && object_is_valid(o); }

std::vector<void *> views_of(jpatcher *p) {
    std::vector<void *> out;
    for (void *v : list_items(p->views))
        if (usable(v)) out.push_back(v);
    return out;
}

void *first_view(jpatcher *p) {
    auto v = views_of(p);
    return v.empty() ? nullptr : v.front();
}

}  // namespace

// Replays the window requests that arrived before the patcher had a view, in
// the order they came, and forgets them.
void patcher_replay_window_requests(jpatcher *p) {
    linklist *pending = p->invocations;
    if (!pending) return;
    p->invocations = nullptr;
    for (void *item : list_items(pending))
        if (usable(item)) invocation_invoke(static_cast<invocation *>(item));
    object_free(pending);
}

bool patcher_pending_nomenu(jpatcher *p) {
    if (!p || !p->invocations) return false;
    // A window request names its action first ("flags" takes a list of
    // words); a menu word only takes effect at the next "exec", the last one applied wins.
    int queued = -1, applied = -1;
    auto word = [&](symbol *w) {
        if (w == S("nomenu")) queued = 0;
        else if (w == S("menu")) queued = 1;
    };
    for (void *item : list_items(p->invocations)) {
        auto *inv = static_cast<invocation *>(item);
        if (!usable(inv) || inv->selector != S("window") || !inv->argv || inv->argc < 1) continue;
        if (inv->argv[0].tag != atomtype_sym) continue;
        symbol *action = inv->argv[0].value.s;
        if (action == S("flags")) {
            for (int32_t i = 1; i < inv->argc && inv->argv[i].tag == atomtype_sym; ++i) word(inv->argv[i].value.s);
        } else if (action == S("exec")) {
            if (queued >= 0) applied = queued;
            queued = -1;
        } else {
            word(action);
        }
    }
    return applied == 0;
}

namespace {

long is_sym(const atom &a, const char *word) { return a.tag == atomtype_sym && a.value.s == S(word); }

void setfont(jpatcher *p, long argc, atom *argv) {
    if (argc < 2 || argv[1].tag != atomtype_sym || !p->legacyfont) return;
    symbol *name = argv[1].value.s;
    long number = -100;
    if (name == S("Sans Serif")) {
        name = p->fontname ? p->fontname : name;
        number = jfont_family_number(name->name);
    } else if (symbol *target = jfont_alias_target(name->name)) {
        name = target;
        number = -200;
    } else {
        number = jfont_family_number(name->name);
    }
    p->legacyfont->name = name;
    p->legacyfont->number = int16_t(number);
    if (argc > 2 && (argv[2].tag == atomtype_long || argv[2].tag == atomtype_float))
        p->legacyfont->size = atom_getfloat(&argv[2]);
}

void window_method(jpatcher *p, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return;
    if (is_sym(argv[0], "linecount")) {
        if (argc > 1) p->linecount = int32_t(atom_getlong(&argv[1]));
        return;
    }
    if (is_sym(argv[0], "setfont")) {
        setfont(p, argc, argv);
        return;
    }
    if (void *view = first_view(p)) {
        const char second = p->executing[1];
        if (object_attr_getlong(view, S("visible")) && is_sym(argv[0], "exec")) p->executing[0] = p->executing[1] = 1;
        object_method_typed(view, S("window"), argc, argv, nullptr);
        p->executing[1] = second;
        p->executing[0] = 0;
        return;
    }
    if (is_sym(argv[0], "getsize")) {
        void *out = thispatcher_current_leftoutlet();
        if (!out) return;
        double r[4] = {0, 0, 0, 0};
        atom *got = nullptr;
        long count = 0;
        if (object_attr_getvalueof(p, S("defrect"), &count, &got) == KIV_ERR_NONE && got) {
            for (long i = 0; i < count && i < 4; i++) r[i] = atom_getfloat(&got[i]);
            sysmem_freeptr(got);
        }
        atom a[5];
        atom_setsym(&a[0], S("size"));
        atom_setlong(&a[1], long(r[0]));
        atom_setlong(&a[2], long(r[1]));
        atom_setlong(&a[3], long(r[0] + r[2]));
        atom_setlong(&a[4], long(r[1] + r[3]));
        outlet_anything(out, S("window"), 5, a);
        return;
    }
    // No view yet: kept for the next show.
    if (!p->invocations) p->invocations = linklist_new();
    if (!p->invocations) return;
    if (invocation *inv = invocation_new(p, S("window"), argc, argv)) linklist_append(p->invocations, inv);
    if (p->oldformat) {
        bool nogrow = false;
        for (long i = 0; i < argc; i++) nogrow |= is_sym(argv[i], "nogrow") != 0;
        if (nogrow) p->statusbarvisible = p->toolbarvisible = 0;
    }
}

// Views leave the list as they close: the list is copied first.
void wclose_method(jpatcher *p) {
    for (void *v : views_of(p))
        if (usable(v) && zgetfn(v, S("wclose"))) object_method(v, S("wclose"));
}

void view_method(jpatcher *p, symbol *, long argc, atom *argv) {
    long index = -1;
    long first = 0;
    if (argc > 0 && argv[0].tag == atomtype_long) {
        index = long(atom_getlong(&argv[0]));
        first = 1;
    }
    if (first >= argc || argv[first].tag != atomtype_sym) return;
    symbol *sel = argv[first].value.s;
    auto views = views_of(p);
    for (size_t i = 0; i < views.size(); i++)
        if (index < 0 || long(i) == index)
            object_method_typed(views[i], sel, argc - first - 1, argv + first + 1, nullptr);
}

void path_method(jpatcher *p) {
    if (!p->filename || !p->filename->name[0]) return;
    void *out = thispatcher_current_rightoutlet();
    if (!out) return;
    jpatcher *top = as_patcher(jpatcher_get_toppatcher(p));
    symbol *dir = top ? object_attr_getsym(top, S("pathname")) : nullptr;
    std::string s = dir ? dir->name : "";
    const char last = s.empty() ? 0 : s.back();
    if (last != '/' && last != ':' && last != '\\') s += '/';
    outlet_anything(out, S(s.c_str()), 0, nullptr);
}

void opentoppatcher_method(jpatcher *p) {
    if (void *top = jpatcher_get_toppatcher(p); usable(top)) object_method(top, S("vis"));
}
void openparent_method(jpatcher *p) {
    if (void *parent = jpatcher_get_parentpatcher(p); usable(parent)) object_method(parent, S("vis"));
}

long openoriginal_method(jpatcher *p) {
    symbol *name = p->filename && p->filename->name[0] ? p->filename : p->loadedfilename;
    if (!name || !name->name[0]) return -1;
    void *copy = fileload_internal(name->name, short(p->path), 0, 0);
    if (usable(copy)) object_method(copy, S("vis"));
    return 0;
}

// Saving a device or a build into a memory handle is not offered: the caller
// is told it did not happen.
long not_offered() { return -1; }

}  // namespace

void patcher_window_messages_install(class_record *c) {
    const long G = atomtype_gimme, C = atomtype_cant;
    class_addmethod(c, M(&window_method), "window", G, 0);
    class_addmethod(c, M(&view_method), "view", G, 0);
    class_addmethod(c, M(&wclose_method), "wclose", 0);
    class_addmethod(c, M(&path_method), "path", 0);
    class_addmethod(c, M(&opentoppatcher_method), "opentoppatcher", C, 0);
    class_addmethod(c, M(&openparent_method), "openparent", C, 0);
    class_addmethod(c, M(&openoriginal_method), "openoriginal", C, 0);
    for (const char *s : {"savelivedevicetohandle", "buildtohandle"}) class_addmethod(c, M(&not_offered), s, C, 0);
}

}  // namespace kiv
