// How a patcher presents itself to the user: its base name (menu class name),
// the help file name its box looks up, the inspector's title, the items it
// adds to the context menu of the box showing it, and the check that keeps a
// patcher open while the debugger is paused inside one of its objects.
#include "patcher/patcherhelp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"
#include "kiv/trace.h"
#include "boxes/undo.h"
#include "kiv/filetypes.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

// Packs four characters with the first in the highest byte, so "JSON" gives 0x4A534F4E. The array
// reference of size 5 accepts just four characters and their terminator, and going through uint8_t
// keeps a negative char from spreading sign bits over the other bytes.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Works on a copy because the suffix is cut off in place. A null name counts as empty, and names
// over 511 bytes are truncated.
std::string strip_patcher_suffix(const char *name) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", name ? name : "");
    static const uint32_t types[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                                     fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};
    fileformat_stripsuffix(buf, types, long(sizeof types / sizeof types[0]));
    return buf;
}

bool found_on_search_path(const std::string &name) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    short path = 0;
    uint32_t type = 0;
    return locatefile_extended(buf, &path, &type, nullptr, 0) == 0;
}

// The name shown after an abstraction's "Open Original": leading bracket pairs dropped.
std::string original_name(const char *name) {
    // "[[foo]]" becomes "[foo]", then "foo". The size check keeps size() - 2 from wrapping around
    // on a lone "[", which stays as it is.
    std::string s = name ? name : "";
    while (s.size() >= 2 && s.front() == '[') s = s.substr(1, s.size() - 2);
    return s;
}

bool box_shows_view(jpatcher *p) {
    jbox *b = as_box(p->box);
    return b && object_attr_getlong(b, S("viewvisibility")) != 0;
}

// Searches depth first and stops at the first hit, so one error is posted however many objects are
// in use. The depth limit bounds the recursion.
bool object_in_use(jpatcher *p, int depth) {
    if (!p || !p->boxes || depth > 64) return false;
    for (void *x : list_items(p->boxes)) {
        jbox *b = as_box(x);
        if (!b) continue;
        // The box and the object inside it are separate entries on the message stack, so either
        // one counts as in use.
        if (msg_stack_contains(b) || (b->object && msg_stack_contains(b->object))) {
            object_error_obtrusive(b->object ? b->object : b, "%s",
                                   str_tr("patcher cannot be closed because objects are in use by debugger"));
            return true;
        }
        if (b->object && b->object != b) {
            // The index goes in by address, so a copy keeps the call from disturbing the loop
            // counter. The first index that yields no patcher ends the search of this object.
            for (long i = 0; i < 256; i++) {
                long index = i;
                auto *sub = as_patcher(object_subpatcher(b->object, &index, nullptr));
                if (!sub) break;
                if (sub != p && object_in_use(sub, depth + 1)) return true;
            }
        }
    }
    return false;
}

}  // namespace

// Only the name loses its suffix; a title is returned unchanged.
std::string patcher_basename(jpatcher *p) {
    if (p->name && *p->name->name) return strip_patcher_suffix(p->name->name);
    if (p->title && *p->title->name) return p->title->name;
    return "patcher";
}

symbol *patcher_getmenuclassname(jpatcher *p, symbol **out) {
    symbol *s = S(patcher_basename(p).c_str());
    if (out) *out = s;
    return s;
}

// The base name is written first, so each early return leaves it as the answer; the holder's class
// name replaces it only after both help file lookups fail.
void patcher_helpname(jpatcher *p, char *buf) {
    if (!buf) return;
    std::string base = patcher_basename(p);
    std::snprintf(buf, 512, "%s", base.c_str());
    jbox *holder = as_box(p->box);
    if (!holder) return;
    // Stripped again because the base may be a title, which still has its suffix: a title
    // "foo.json" is looked up as "foo.kivhelp", though buf keeps "foo.json".
    const std::string stem = strip_patcher_suffix(base.c_str());
    if (found_on_search_path(stem + ".kivhelp") || found_on_search_path(stem + ".help")) return;
    symbol *cls = object_classname(holder);
    std::snprintf(buf, 512, "%s", cls == S("newobj") ? "patcher" : (cls ? cls->name : "patcher"));
}

symbol *patcher_inspector_title(jpatcher *p, symbol **out) {
    char buf[512];
    std::snprintf(buf, sizeof buf, str_tr("%s inspector"), p->name ? p->name->name : "");
    symbol *s = S(buf);
    if (out) *out = s;
    return s;
}

// Called in two passes: one to list the items, one to act on the choice. Both derive the kind of
// menu from the patcher's current state, so the conditions and numbering must stay in step: item 1
// is "Open Original" for an unedited abstraction, but "New Patcher With Contents" for a box
// showing a view.
void patcher_contextmenu(jpatcher *p, long *item, symbol **names) {
    if (!item || !as_box(p->box)) return;
    const bool original = p->abstraction && !p->editedabstraction;
    const char *name = p->name ? p->name->name : "";
    char buf[600];
    if (*item == 0) {
        if (!names) return;
        if (original) {
            std::snprintf(buf, sizeof buf, "Open Original \"%s\"", original_name(name).c_str());
            names[0] = S(buf);
            *item = 1;
        } else if (box_shows_view(p)) {
            std::snprintf(buf, sizeof buf, str_tr("New Patcher With Contents of %s"), name);
            names[0] = S(buf);
            std::snprintf(buf, sizeof buf, str_tr("New View of %s"), name);
            names[1] = S(buf);
            *item = 2;
        }
        return;
    }
    if (original) {
        // The imported file name is used only when the patcher has no file name, or an empty one.
        symbol *file = p->filename && *p->filename->name ? p->filename : p->importedfilename;
        if (!file || !*file->name) return;
        if (void *opened = jpatcher_load(file->name, short(p->path), 0, nullptr)) object_method(opened, S("vis"));
        return;
    }
    if (!box_shows_view(p)) return;
    if (*item == 1) {
        void *fresh = jpatcher_newuntitled();
        dictionary *d = dictionary_new();
        void *controller = fresh ? jpatcher_get_controller(fresh) : nullptr;
        if (controller && d) {
            // The contents travel through the dictionary: this patcher writes itself into it and
            // the new patcher's controller pastes from it. The dictionary belongs to this function
            // and is freed below even when no patcher was made.
            object_method(p, S("appendtodictionary"), d);
            jpatchercontroller_pastefromdictionary(controller, d, 0);
        }
        if (d) object_free(d);
    } else if (*item == 2) {
        atom a[2];
        atom_setobj(&a[0], p);
        atom_setsym(&a[1], S(""));
        if (void *view = object_new_typed(S("nobox"), S("patcherview"), 2, a)) object_method(view, S("vis"));
    }
}

// With no active message stack the answer is 0 at once, without walking any boxes. Otherwise the
// search itself posts the error before 1 is returned.
long patcher_forbidclose(jpatcher *p) {
    if (!msg_stack_active()) return 0;
    return object_in_use(p, 0) ? 1 : 0;
}

}  // namespace kiv
