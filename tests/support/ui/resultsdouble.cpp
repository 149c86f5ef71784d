/*
 * Answers the messages a results list or photo grid sends its provider, with data the test puts
 * into the double's State, and logs each message before answering it. One template holds the
 * list's handlers and is installed twice on the same class, so both prefixes read the same State
 * and differ in the selector they log. Classes are registered on first use, and a double made with
 * a name is reached through that symbol's `thing` until it is freed. A second small class plays
 * the patcher view for as long as it takes a box to hand over its component.
 */
#include "support/ui/resultsdouble.h"

#include <cstdint>
#include <cstring>

#include "browser/playcircle.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::test {

namespace {

class_record *g_class = nullptr;
// Symbols bound to living doubles, null marking a free slot. rd_free goes through them so that no
// recorded name still points at a double that is gone.
symbol *g_bound[64];

std::string num(intptr_t v) { return std::to_string(long(v)); }

// Without arguments the entry is the bare selector, with no trailing space; heard() relies on this
// to match such entries by equality.
void log(ResultsDouble *p, const char *sel, const std::string &args = {}) {
    p->state->log.push_back(args.empty() ? std::string(sel) : std::string(sel) + " " + args);
}

void *rd_new() {
    auto *p = static_cast<ResultsDouble *>(object_alloc(g_class));
    // The class is registered by its size alone, so the members that need C++ construction live in
    // a separate State, made here and deleted in rd_free.
    p->state = new ResultsDouble::State;
    return p;
}
void rd_free(ResultsDouble *p) {
    // A symbol that has since been bound to another object fails this test and keeps its new
    // binding.
    for (symbol *&s : g_bound)
        if (s && s->thing == p) {
            s->thing = nullptr;
            s = nullptr;
        }
    delete p->state;
}

// One set of answers per prefix; the selector tells which name was asked.
template <int Prefix>
struct Answers {
    static const char *sel(const char *name) {
        // There is one string per prefix and thread, so the returned pointer holds until the next
        // call with the same prefix. "count" gives "results_count" for prefix 0 and
        // "filtertab_count" for prefix 1.
        static thread_local std::string s;
        s = std::string(Prefix == 0 ? "results_" : "filtertab_") + name;
        return s.c_str();
    }
    static void *count(ResultsDouble *p, intptr_t *out) {
        log(p, sel("count"));
        *out = intptr_t(p->state->rows.size());
        return nullptr;
    }
    static void *getitem(ResultsDouble *p, intptr_t row, intptr_t selected, char **text, char **filename, char **info,
                         char *freeit) {
        log(p, sel("getitem"), num(row) + " " + num(selected));
        // A row out of range is still logged but leaves the outputs untouched, so the caller has
        // to preset them. The same goes for `freeit`, which is written only when the text is a
        // copy; otherwise the text points into `rows` and holds until the test changes them.
        if (row < 0 || size_t(row) >= p->state->rows.size()) return nullptr;
        const std::string &t = p->state->rows[size_t(row)];
        if (p->state->freetext) {
            *text = static_cast<char *>(sysmem_newptrclear(t.size() + 1));
            // The block is zeroed and one byte longer than the text, so the terminator is already
            // there: "abc" takes 4 bytes, of which 3 are copied.
            std::memcpy(*text, t.c_str(), t.size());
            *freeit = 1;
        } else {
            *text = const_cast<char *>(t.c_str());
        }
        if (filename) *filename = const_cast<char *>("");
        if (info) *info = const_cast<char *>("");
        return nullptr;
    }
    static void *itemcolors(ResultsDouble *p, intptr_t row, intptr_t selected, jrgba *bg, jrgba *frame, jrgba *text) {
        // The row is logged but doesn't affect the colours; `selected` changes the background
        // alone.
        log(p, sel("itemcolors"), num(row) + " " + num(selected));
        *bg = selected ? p->state->selectedbackground : p->state->background;
        *frame = p->state->frame;
        *text = p->state->text;
        return nullptr;
    }
    static void *submenucount(ResultsDouble *p, intptr_t row, intptr_t *out) {
        // Answers 1 for a row listed in `submenus` and 0 for others, not the number of entries in
        // the submenu.
        log(p, sel("itemsubmenucount"), num(row));
        *out = p->state->submenus.count(long(row)) ? 1 : 0;
        return nullptr;
    }
    static void *submenupopup(ResultsDouble *p, intptr_t row, double *rect) {
        log(p, sel("itemsubmenupopup"), num(row));
        // Copies the four values, since the caller's array need not outlive the call.
        for (int i = 0; i < 4; ++i) p->state->rect[i] = rect[i];
        return nullptr;
    }
    static void *one(ResultsDouble *p, intptr_t row, const char *name) {
        log(p, sel(name), num(row));
        return nullptr;
    }
    static void *itemselected(ResultsDouble *p, intptr_t row) { return one(p, row, "itemselected"); }
    static void *itemdblclick(ResultsDouble *p, intptr_t row) { return one(p, row, "itemdblclick"); }
    static void *displayinfo(ResultsDouble *p, intptr_t row) { return one(p, row, "displayinfo"); }
    static void *getcontextmenu(ResultsDouble *p, intptr_t row, intptr_t *count, char ***items) {
        log(p, sel("getcontextmenu"), num(row));
        // The pointer array is shared by all doubles asked under this prefix, and the strings
        // belong to `menu`. The answer therefore holds until the next request or a change of the
        // menu, and the caller must not free it.
        static std::vector<char *> texts;
        texts.clear();
        for (auto &m : p->state->menu) texts.push_back(const_cast<char *>(m.c_str()));
        *count = intptr_t(texts.size());
        *items = texts.data();
        return nullptr;
    }
    static void *contextmenu(ResultsDouble *p, intptr_t row, intptr_t item) {
        log(p, sel("contextmenu"), num(row) + " " + num(item));
        return nullptr;
    }
    static void *getdrag(ResultsDouble *p, intptr_t row, void **out) {
        log(p, sel("getdrag"), num(row));
        auto it = p->state->drags.find(long(row));
        *out = it == p->state->drags.end() ? nullptr : it->second;
        return nullptr;
    }
    static void *previewcomponent(ResultsDouble *p, intptr_t row, juce::Component **out) {
        // Nothing here keeps the new component, so it belongs to the caller.
        log(p, sel("previewcomponent"), num(row));
        *out = p->state->previews ? new PlayCircleComponent(p) : nullptr;
        return nullptr;
    }
    static void *rowfilename(ResultsDouble *p, intptr_t row, char **out) {
        log(p, sel("rowfilename"), num(row));
        // A row without an entry answers null rather than an empty name; a found name points into
        // the map.
        auto it = p->state->files.find(long(row));
        *out = it == p->state->files.end() ? nullptr : const_cast<char *>(it->second.c_str());
        return nullptr;
    }
    static void install(class_record *c) {
        // The names given here must be those the handlers log, or heard() would miss them;
        // submenucount, for one, is both registered and logged as "itemsubmenucount".
        auto add = [c](method m, const char *name) { class_addmethod(c, m, sel(name), atomtype_cant, 0); };
        add(as_method(&count), "count");
        add(as_method(&getitem), "getitem");
        add(as_method(&itemcolors), "itemcolors");
        add(as_method(&submenucount), "itemsubmenucount");
        add(as_method(&submenupopup), "itemsubmenupopup");
        add(as_method(&itemselected), "itemselected");
        add(as_method(&itemdblclick), "itemdblclick");
        add(as_method(&displayinfo), "displayinfo");
        add(as_method(&getcontextmenu), "getcontextmenu");
        add(as_method(&contextmenu), "contextmenu");
        add(as_method(&getdrag), "getdrag");
        add(as_method(&previewcomponent), "previewcomponent");
        add(as_method(&rowfilename), "rowfilename");
    }
};

// The photo grid's question for one result: its file name and folder.
void *rd_getnthresult(ResultsDouble *p, intptr_t index) {
    log(p, "getnthresult", num(index));
    // `results` and `resultfolders` run in parallel and the index is checked against the first, so
    // a test has to fill both to the same length.
    if (index < 0 || size_t(index) >= p->state->results.size()) return nullptr;
    dictionary *d = dictionary_new();
    dictionary *meta = dictionary_new();
    dictionary_appendsym(meta, gensym("path"), gensym(p->state->resultfolders[size_t(index)].c_str()));
    dictionary_appendsym(d, gensym("filename"), gensym(p->state->results[size_t(index)].c_str()));
    dictionary_appenddictionary(d, gensym("metadata"), meta);
    return d;
}
void *rd_enableclickscreen(ResultsDouble *p, intptr_t on) {
    log(p, "enableclickscreen", num(on));
    return nullptr;
}

void *rd_supplyimage(ResultsDouble *p, intptr_t index, const char *name, intptr_t, jgraphics_surface **out) {
    // An entry reads "supplyimage 3 a.png". JUCE images share their pixels when assigned, so the
    // surface gets a real copy and drawing on it can't alter the test's picture.
    log(p, "supplyimage", num(index) + " " + name);
    *out = p->state->supply.isValid() ? jgraphics_surface_new(p->state->supply.createCopy()) : nullptr;
    return nullptr;
}
void *rd_playpreview(ResultsDouble *p, void *, intptr_t index, const char *name, intptr_t, intptr_t play) {
    // Logs the index, name and play flag, as in "playpreview 2 a.wav 1"; the two unnamed arguments
    // are left out of the entry.
    log(p, "playpreview", num(index) + " " + name + " " + num(play));
    return nullptr;
}

struct ViewDouble {
    object_header header;
    juce::Component *contained;
};
class_record *g_viewclass = nullptr;
void *vd_setcontained(ViewDouble *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}

}  // namespace

// Works by a call back: the box gets the view double with `newpatcherview` and must send it
// `setcontainedcomponent` before returning. The double is freed at once, while the component
// outlives it.
juce::Component *view_component(void *box) {
    if (!g_viewclass) {
        g_viewclass = class_new("resultsviewdouble", nullptr, nullptr, long(sizeof(ViewDouble)), nullptr, 0);
        class_addmethod(g_viewclass, as_method(&vd_setcontained), "setcontainedcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), g_viewclass);
    }
    auto *v = static_cast<ViewDouble *>(object_alloc(g_viewclass));
    // A box that hands over nothing then yields null instead of a stray pointer.
    v->contained = nullptr;
    object_method(box, gensym("newpatcherview"), v);
    juce::Component *c = v->contained;
    object_free(v);
    return c;
}

ResultsDouble *results_double(const char *name) {
    if (!g_class) {
        g_class = class_new("resultsdouble", as_method(&rd_new), as_method(&rd_free), long(sizeof(ResultsDouble)),
                            nullptr, 0);
        Answers<0>::install(g_class);
        Answers<1>::install(g_class);
        class_addmethod(g_class, as_method(&rd_getnthresult), "getnthresult", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&rd_enableclickscreen), "enableclickscreen", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&rd_supplyimage), "supplyimage", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&rd_playpreview), "playpreview", atomtype_cant, 0);
        class_register(gensym("nobox"), g_class);
    }
    auto *p = static_cast<ResultsDouble *>(object_new(gensym("nobox"), gensym("resultsdouble")));
    if (p && name) {
        // Takes the name over from whatever was bound to it before.
        gensym(name)->thing = p;
        for (symbol *&s : g_bound)
            if (!s) {
                s = gensym(name);
                break;
            }
    }
    return p;
}

std::vector<std::string> heard(ResultsDouble *p, const std::string &selector) {
    std::vector<std::string> out;
    // The added space keeps longer selectors out: "results_item" doesn't match
    // "results_itemselected 2", while "results_getitem" matches "results_getitem 2 0".
    for (const auto &l : p->state->log)
        if (l == selector || l.rfind(selector + " ", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace kiv::test
