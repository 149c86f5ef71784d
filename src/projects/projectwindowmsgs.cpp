// The project's side of its window: the details text of the selected row,
// the context menus of items and headers with their actions, drags and drops
// on the tree, the search field, the view commands, and opening and laying
// out the window patcher (tree, divider, details).
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "kiv/attrstate.h"
#include "kiv/registration.h"
#include "kiv/kiv.h"
#include "objects/markup.h"
#include "projects/projectwindow.h"
#include "os/utf8string.h"
#include "graphics/screenrect.h"

namespace kiv {

namespace {

// Answers the messages that the tree rows, the details box and the window send to the project, and
// builds the window itself. Handlers look up the entry by category and name, change it, and mostly
// leave the redraw to update_soon() instead of rebuilding the tree while one of its rows is still
// calling. Context menus work by position: the result handler builds the same menu again and acts
// on the index. The window, tree box and details box can vanish at any time, so their stored
// pointers are checked before use. project_addwindowmessages() must have run for any of this to be
// reachable.
symbol *S(const char *s) { return gensym(s); }
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// Setting the qelem defers the work and merges several requests into one. Without a qelem nothing
// happens.
void update_soon(project *p) {
    if (p->updateqelem) qelem_set(p->updateqelem);
}

bool kind_is(projectentry *e, const char *k) { return e && std::strcmp(e->kind, k) == 0; }
bool opens_on_load_kind(projectentry *e) { return kind_is(e, "patcher") || kind_is(e, "helpfile"); }

// ---- details ----

std::string escaped(project *p, const char *text) {
    // An open details box escapes the text itself and returns a block that is freed here. Without
    // a box, or when it returns nothing, the general markup routine does the work.
    if (void *box = valid(p->detailsbox)) {
        char *out = nullptr;
        object_method(box, S("escapedtext"), const_cast<char *>(text), &out);
        if (out) {
            std::string s(out);
            sysmem_freeptr(out);
            return s;
        }
    }
    return markup_escapedtext(text);
}

void appendf(std::string &out, const char *fmt, const std::string &a, const std::string &b = {},
             const std::string &c = {}) {
    char line[2048];
    std::snprintf(line, sizeof line, fmt, a.c_str(), b.c_str(), c.c_str());
    // A line that would bring the text to 4096 bytes or more is left out whole: after 3900 bytes a
    // line of 195 still fits and one of 196 does not. A single line is cut at 2047 characters by
    // the buffer above.
    if (out.size() + std::strlen(line) < 4096) out += line;
}

}  // namespace

// The details text of an item (empty when the item is not found).
std::string project_itemdetails(project *p, void *category, symbol *item) {
    projectentry *e = project_getitem(p, category, item, false);
    if (!e) return {};
    std::string out;
    appendf(out, "<b>%s</b><br />", escaped(p, e->name->name));
    appendf(out, "Kind: <i>%s</i><br />", e->kind);
    char found[PATH_NAME_MAX], full[PATH_NAME_MAX];
    short at = 0;
    long local = e->local;
    // The tests run in this order because each needs the one before: path_topathname reads the
    // name and folder that project_locateitem has filled in. The search also updates local to
    // where the file was really found.
    if (e->missing || project_locateitem(p, e, found, &at, &local) != 0 || path_topathname(at, found, full) != 0) {
        out += "Path: <i><b>missing</b></i><br />";
    } else {
        const char *place = "global";
        if (local) {
            short here = 0;
            short folder = project_getprojectfolder(p);
            // "project folder" needs the file to be in that folder and to be the same one that was
            // located; a local file found anywhere else belongs to the search path.
            place = folder && project_findfileinfolder(e->name->name, folder, &here) == 0 && here == at
                        ? "project folder"
                        : "project search path";
        }
        // The suffix names the opposite of where the file is now: a changed item that is now local
        // was expected to be global.
        const char *suffix = !e->localchanged ? "" : local ? " [expected global]" : " [expected project-managed]";
        appendf(out, "Path: <i>%s</i> (%s)%s<br />", escaped(p, full), place, suffix);
    }
    // The showparents tag becomes a link, and clicking it comes back to the project as linkaction
    // with that name.
    if (e->parents && hashtab_getsize(e->parents) > 0)
        appendf(out, "<i>%s</i> dependency [<showparents>show parent(s)</showparents>]<br />",
                e->explicit_ ? "Explicit" : "Implicit");
    if (opens_on_load_kind(e))
        appendf(out, "Is%s opened on project load%s<br />", e->toplevel ? "" : " <i>not</i>",
                e->object ? " (currently open)" : "");
    return out;
}

namespace {

// Empties the box and names the project as the receiver of its link clicks, so that links in the
// next text reach m_linkaction.
void details_reset(project *p) {
    void *box = valid(p->detailsbox);
    if (!box) return;
    object_attr_setobj(box, S("listener"), p);
    object_attr_setsym(box, S("listenermessage"), S("linkaction"));
    object_attr_setsym(box, S("text"), S(""));
}

void details_show(project *p, const std::string &text) {
    details_reset(p);
    void *box = valid(p->detailsbox);
    // Empty text leaves the box blank after the reset, which is how an unknown item or a cleared
    // selection is shown.
    if (box && !text.empty()) object_method(box, S("prepend2"), const_cast<char *>(text.c_str()));
}

long clear_highlight(project *, projectentry *e, void *, void *) {
    e->highlight = 0;
    return 0;
}

void m_categoryitemselected(project *p, void *category, symbol *item) {
    // A selection made by the user clears the parent highlights. While a rebuild restores the
    // selection the cached record still exists, so the highlights set by m_linkaction stay.
    if (!p->cachedselection) project_foreachitem(p, &clear_highlight, nullptr);
    details_show(p, category && item ? project_itemdetails(p, category, item) : std::string());
}

void m_headeritemselected(project *p, void *category) {
    symbol *n = project_categoryname(category);
    details_show(p, n ? escaped(p, n->name) : std::string());
}

// The remembered selection: the item's name and kind, so a rebuild finds it again.
struct CachedSelection {
    symbol *name;
    char kind[64];
};

// Called before the rows are deleted. Name and kind are copied instead of keeping a pointer to the
// entry, and an earlier record is reused, so the last call wins. An item that the project does not
// know leaves the record unchanged.
void m_cacheselection(project *p, void *category, symbol *item) {
    projectentry *e = project_getitem(p, category, item, false);
    if (!e) return;
    auto *c = static_cast<CachedSelection *>(p->cachedselection);
    if (!c) c = static_cast<CachedSelection *>(sysmem_newptrclear(sizeof(CachedSelection)));
    if (!c) return;
    c->name = e->name;
    std::snprintf(c->kind, sizeof c->kind, "%s", e->kind);
    p->cachedselection = c;
}

void m_restoreselection(project *p) {
    auto *c = static_cast<CachedSelection *>(p->cachedselection);
    if (!c) return;
    // The category is looked up again from the kind, and the item must still be in the project;
    // otherwise the record is simply dropped.
    void *category = project_categoryforkind(c->kind);
    if (category && valid(p->view) && project_getitem(p, category, c->name, false))
        object_method(p->view, S("restoreselection"), category, c->name);
    // Freed only after the box has selected the row, because m_categoryitemselected tests
    // cachedselection during that call.
    sysmem_freeptr(c);
    p->cachedselection = nullptr;
}

void m_linkaction(project *p, const char *name) {
    if (!name || std::strcmp(name, "showparents") != 0 || !valid(p->view)) return;
    // Both start as null because getselection writes nothing when no item row is selected.
    void *category = nullptr;
    symbol *item = nullptr;
    object_method(p->view, S("getselection"), &category, &item);
    projectentry *e = category && item ? project_getitem(p, category, item, false) : nullptr;
    if (!e || !e->parents) return;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(e->parents, &n, &keys);
    if (keys) {
        // The parents table holds names, so each parent is looked up in the project, and names
        // that are no longer found are skipped. The deferred update then shows the highlights.
        for (long i = 0; i < n; ++i) {
            projectentry *parent = nullptr;
            if (project_finditem(p, keys[i]->name, &parent) == 0 && parent) parent->highlight = 1;
        }
        sysmem_freeptr(keys);
    }
    update_soon(p);
}

// ---- context menus ----

symbol **menu_block(const std::vector<std::string> &texts, long *count) {
    // The extra zeroed slot ends the list with a null and avoids a zero-sized request. The count
    // is written only when the allocation succeeds.
    auto **out = static_cast<symbol **>(sysmem_newptrclear(uint64_t(texts.size() + 1) * sizeof(symbol *)));
    if (!out) return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) out[i] = S(texts[i].c_str());
    *count = long(texts.size());
    return out;
}

bool found_globally(const char *name) {
    // The search takes a writable buffer, so it gets a copy and the symbol's own text stays
    // untouched.
    char buf[PATH_NAME_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    short path = 0;
    uint32_t type = 0;
    return locatefile_search(buf, &path, &type, nullptr, 0, 0) == 0;
}

bool in_project_folder(project *p, const char *name) {
    short folder = project_getprojectfolder(p), at = 0;
    return folder && project_findfileinfolder(name, folder, &at) == 0;
}

}  // namespace

// Builds the menu that is shown and that m_contextualmenuresult reads again. A leading "("
// disables an entry and "-" is a separator. In the full menu the positions are 0 open, 1 reveal, 2
// separator, 3 remove or include, 4 open on load, 5 choose version, 6 copy, 7 update dependencies.
// Every branch therefore has to add its entry, disabled if need be, or the later ones would
// trigger the wrong action.
std::vector<std::string> project_itemmenu(project *p, void *category, symbol *item) {
    projectentry *e = project_getitem(p, category, item, false);
    if (!e) return {};
    const bool pathless = e->path == kProjNoFolder;
    if (project_isdeviceproject(p) && pathless) return {"Open"};
    // With no file to work on only removal is enabled. The disabled entries stay in the list so
    // that it keeps position 3.
    if (!project_has_path(p) || e->missing || pathless)
        return {"(Open", "(Reveal in Explorer", "-", "Remove From Project"};
    std::vector<std::string> m = {"Open", "Reveal in Explorer", "-",
                                  e->explicit_ ? "Remove From Project" : "Include in Project"};
    if (e->explicit_ && opens_on_load_kind(e))
        m.push_back(e->toplevel ? "Don't Open on Project Load" : "Open on Project Load");
    else
        m.push_back("(Open on Project Load");
    const char *name = e->name->name;
    // A local item can switch to the global file only if the search finds one, and can be copied
    // only when its file lies outside the project folder, elsewhere in the search path.
    if (e->local) {
        m.push_back(found_globally(name) ? "Use Global Version" : "(Use Global Version");
        m.push_back(!e->missing && !in_project_folder(p, name) ? "Copy to Project Folder"
                                                                : "(Copy to Project Folder, Overwriting Existing");
    } else {
        short at = 0;
        // For a global item the project's own places decide: no copy there offers a plain copy, a
        // copy elsewhere in the search path offers that one or a copy, and a copy in the project
        // folder offers that one or overwriting it.
        bool inside = project_locateincache(p, name, &at) == 0;
        if (!inside) {
            m.push_back("Copy To Project Folder");
            m.push_back("(Copy To Project Folder, Overwriting Existing");
        } else if (!in_project_folder(p, name)) {
            m.push_back("Use Version in Project Search Path");
            m.push_back("Copy To Project Folder");
        } else {
            m.push_back("Use Version in Project Folder");
            m.push_back("Copy to Project Folder, Overwriting Existing");
        }
    }
    m.push_back(opens_on_load_kind(e) ? "Update Dependencies" : "(Update Dependencies");
    return m;
}

namespace {

// The outputs are cleared first, so an unknown item gives a count of 0 and a null list.
void m_getcontextualmenu(project *p, void *category, symbol *item, long *count, symbol ***texts) {
    if (!count || !texts) return;
    *count = 0;
    *texts = nullptr;
    std::vector<std::string> m = project_itemmenu(p, category, item);
    if (!m.empty()) *texts = menu_block(m, count);
}

// Tells listeners the item's name and path, then points the watcher at that path and has the path
// ids of all items updated. The atoms live on the stack, so a receiver must copy what it wants to
// keep.
void after_localize(project *p, projectentry *e) {
    atom a[2];
    atom_setsym(&a[0], e->name);
    atom_setlong(&a[1], e->path);
    object_notify(p, S("modified"), a);
    project_setitemwatcher(p, e, e->path);
    update_soon(p);
    project_foreachitem(p, &project_updatepathids, nullptr);
}

void reveal(project *p, projectentry *e) {
    char found[PATH_NAME_MAX];
    short at = 0;
    long local = e->local;
    if (project_locateitem(p, e, found, &at, &local) != 0) return;
    // The workspace object is needed for this one call only and is freed right after it.
    void *ws = object_new_typed(S("nobox"), S("workspace"), 0, nullptr);
    if (!ws) return;
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(at)), S(found));
    object_free(ws);
}

// Copies a file found outside the project into its category folder; the item becomes local.
bool localize(project *p, void *category, projectentry *e, long wantlocal) {
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", e->name->name);
    short at = 0;
    uint32_t type = 0;
    // local goes in as the wanted place and comes back as the place where the file was found. If a
    // local copy already exists nothing is copied and the result is still true.
    long local = wantlocal;
    if (project_locatefile(p, name, &at, &type, nullptr, 0, &local, 0) != 0) return false;
    if (wantlocal && !local) {
        short newpath = 0;
        if (project_localizefile(p, category, name, at, &newpath) != 0) return false;
        e->path = 0;
    }
    return true;
}

// Loads the item's patcher and saves it again (its dependencies written anew),
// after a backup "<base>.bak<ext>" beside it; a help file is saved as
// ".kivhelp", any other patcher as ".kivpat".
void update_dependencies(project *p, void *category, projectentry *e) {
    // The project detaches first, so it does not hear its own item's window being closed. If the
    // window has really gone, the entry and the count of open items are corrected here by hand,
    // and reopen remembers to open the item again at the end.
    if (void *open = e->object) {
        object_detach_byptr(p, open);
        object_method(open, S("wclose"));
        if (object_is_valid(open)) {
            object_attach_byptr(p, open);  // the user kept the window
            return;
        }
        e->object = nullptr;
        --p->openitems;
        e->reopen = 1;
    }
    char found[PATH_NAME_MAX];
    short at = 0;
    long local = e->local;
    if (project_locateitem(p, e, found, &at, &local) != 0 || !at) return;
    // The watcher is removed before the file is written, so the save below is not taken for an
    // outside change. It is set again once the final name is known.
    if (e->watcher) object_free(e->watcher);
    e->watcher = nullptr;
    e->watchpath = 0;
    const std::string file = found;
    // "synth.kivpat" splits into "synth" and ".kivpat" and its backup is "synth.bak.kivpat". A
    // name without a dot has an empty extension, and ".bak" is simply appended.
    const size_t dot = file.rfind('.');
    const std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
    const std::string backup = base + ".bak" + ext;
    path_copyfile(at, file.c_str(), at, backup.c_str());
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    void *patcher = jpatcher_load(file.c_str(), at, 0, nullptr);
    eventcontext_end();
    std::string saved = file;
    if (patcher) {
        const bool help = ext.find(".help") != std::string::npos || ext.find(".kivhelp") != std::string::npos;
        saved = base + (help ? ".kivhelp" : ".kivpat");
        // If saving fails the old name is kept, so the renaming below is skipped and the entry
        // still names an existing file.
        if (jpatcher_saveto(patcher, nullptr, saved.c_str(), at) != KIV_ERR_NONE) saved = file;
        object_free(patcher);
    }
    if (saved != file) {
        // The item follows the file's new name.
        if (dictionary *d = project_getcategorydict(p, category)) dictionary_chuckentry(d, e->name);
        e->name = S(saved.c_str());
        std::string lower = saved;
        // Lower-cases ASCII letters only; the result is cut to 511 characters.
        for (char &ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        std::snprintf(e->lowername, sizeof e->lowername, "%.511s", lower.c_str());
        project_storeitem(p, e);
    }
    project_setitemwatcher(p, e, at);
    project_dropreferences(p, e);
    update_soon(p);
    if (e->reopen) {
        e->reopen = 0;
        project_openitem(p, e, true);
    }
}

void m_contextualmenuresult(project *p, void *category, symbol *item, long index) {
    projectentry *e = project_getitem(p, category, item, false);
    if (!e) return;
    // The menu is built again from the entry's present state, so the index is judged against what
    // applies now.
    std::vector<std::string> m = project_itemmenu(p, category, item);
    // A disabled entry does nothing even when it is chosen some other way.
    if (index < 0 || size_t(index) >= m.size() || m[size_t(index)][0] == '(' || m[size_t(index)] == "-") return;
    // The numbers are the positions given by project_itemmenu and must change together with it.
    // Position 2 is the separator and was turned away above.
    switch (index) {
    case 0:
        project_openitem(p, e, true);
        break;
    case 1:
        reveal(p, e);
        break;
    case 3:
        // The selection is cleared before the entry can be freed, while the selected row still
        // stands for a known item.
        if (valid(p->view)) object_method(p->view, S("deselect"));
        // An explicit item leaves the project; a dependency is turned into an explicit item, and
        // its file is not touched.
        if (e->explicit_)
            project_removeitem(p, e, false);
        else
            e->explicit_ = 1;
        update_soon(p);
        break;
    case 4:
        e->toplevel = e->toplevel ? 0 : 1;
        update_soon(p);
        break;
    case 5: {
        // Switches to the other version. Going global only changes the flag, while going local
        // copies the file first if no local one is found.
        const long want = e->local ? 0 : 1;
        if (want) {
            if (localize(p, category, e, 1)) e->local = 1;
        } else {
            e->local = 0;
        }
        after_localize(p, e);
        break;
    }
    case 6:
        if (e->local) {
            // A local item copied again from its global version.
            char name[PATH_NAME_MAX];
            std::snprintf(name, sizeof name, "%s", e->name->name);
            short at = 0;
            uint32_t type = 0;
            // Starting from 0 asks for the version outside the project. The copy is made only if
            // the file was indeed found there.
            long local = 0;
            if (project_locatefile(p, name, &at, &type, nullptr, 0, &local, 0) != 0) return;
            short newpath = 0;
            if (!local && project_localizefile(p, category, name, at, &newpath) != 0) return;
        } else if (!localize(p, category, e, 1)) {
            return;
        }
        // Both routes arrive here with a project copy in place, so the entry is marked local and
        // its stored folder is cleared.
        e->local = 1;
        e->path = 0;
        after_localize(p, e);
        break;
    case 7:
        if (opens_on_load_kind(e)) update_dependencies(p, category, e);
        break;
    default:
        break;
    }
}

void m_getheadercontextualmenu(project *, void *, long *count, symbol ***texts) {
    if (!count || !texts) return;
    *texts = menu_block({"Add Existing File...", "Add New File..."}, count);
}

void m_headercontextualmenuresult(project *p, void *category, long index) {
    if (index == 0) project_addexistingfile(p);
    if (index == 1) project_addnewfile(p, category);
}

// ---- drags and drops ----

long m_getdragdescription(project *p, void *category, symbol *item, symbol **name, symbol **kind) {
    projectentry *e = project_getitem(p, category, item, false);
    // Only explicit items can be dragged; a dependency row returns 0 and leaves the outputs alone.
    if (!e || !e->explicit_) return 0;
    if (name) *name = e->name;
    if (kind) *kind = S(e->kind);
    return 1;
}

// Only the first object of a drag is looked at.
void *drag_source(t_jdrag *d) { return d && jdrag_itemcount(d) > 0 ? jdrag_getobject(d, 0) : nullptr; }

// Null stands for a source that is gone, has no role or has an empty one, so callers need a single
// test.
symbol *drag_role(t_jdrag *d) {
    void *src = drag_source(d);
    symbol *role = src && object_is_valid(src) ? object_attr_getsym(src, S("dragrole")) : nullptr;
    return role && role->name[0] ? role : nullptr;
}

bool category_accepts(void *category, t_jdrag *d) {
    symbol *role = drag_role(d);
    return category && role && projectcategory_matches(category, role->name);
}

// Used when the drop target has no category of its own: the first category in index order that
// takes the role wins.
void *accepting_category(t_jdrag *d) {
    for (int i = 0; i < kProjCategoryCount; ++i)
        if (category_accepts(project_category(i), d)) return project_category(i);
    return nullptr;
}

long m_item_acceptsdrag(project *p, void *category, symbol *, t_jdrag *d) {
    if (!d) return 0;
    // In a sorted tree a row's place comes from its name, so dragging rows within the same tree is
    // refused. Drags from other sources are still accepted.
    if (p->sortmode != 0 && drag_source(d) && drag_source(d) == p->view) return 0;
    if (!category) return accepting_category(d) ? 1 : 0;
    return category_accepts(category, d) ? 1 : 0;
}

// Handles a row moved within this tree as well as an object dropped from elsewhere. An entry of
// the same name is taken out first, then either that entry or a new one is stored, and finally it
// is moved in front of the item it was dropped on. Without such an item it stays at the end. A
// result of 0 means that nothing was changed.
long m_item_dragdrop(project *p, void *category, symbol *item, t_jdrag *d) {
    void *src = drag_source(d);
    if (!src || !object_is_valid(src)) return 0;
    auto *name = static_cast<symbol *>(object_method(src, S("getname")));
    if (!category) category = accepting_category(d);
    dictionary *dict = category ? project_getcategorydict(p, category) : nullptr;
    if (!dict || !name || !name->name[0]) return 0;
    const bool frombox = src == p->view;
    long n = 0;
    symbol **keys = nullptr;
    projectentry *kept = nullptr;
    long fromindex = -1, dropindex = -1;
    if (dictionary_getkeys_ordered(dict, &n, &keys) == KIV_ERR_NONE && keys) {
        for (long i = 0; i < n; ++i) {
            if (item && keys[i] == item) dropindex = i;
            // The dragged name is matched without regard to case, and the first match counts. The
            // drop position needs the exact key.
            if (!kept && fromindex < 0 && kiv::utf8_string(keys[i]->name).equalsIgnoreCase(kiv::utf8_string(name->name))) {
                void *o = nullptr;
                dictionary_getobject(dict, keys[i], &o);
                fromindex = i;
                kept = static_cast<projectentry *>(o);
            }
        }
    }
    // The key itself is taken before the array is freed; symbols are interned and outlive it,
    // whereas the index would be wrong after the removal below.
    symbol *dropkey = dropindex >= 0 ? keys[dropindex] : nullptr;
    if (keys) dictionary_freekeys(dict, n, keys);
    if (kept) {
        dictionary_chuckentry(dict, kept->name);
        // A drag from this tree moves the existing entry with all its settings. A drag from
        // elsewhere replaces it, so the old entry is freed and a new one is made from the drag's
        // role.
        if (!frombox) {
            project_freeitem(p, kept);
            kept = nullptr;
        }
    }
    if (!kept) {
        symbol *role = drag_role(d);
        const bool first = project_categoryname(category) == S("patchers") && dictionary_getentrycount(dict) == 0;
        kept = project_createitem(p, name->name, role ? role->name : "file", 0, first ? 1 : 0, 0);
        if (!kept) return 1;
    }
    project_storeitem(p, kept);
    if (dropkey && dropkey != kept->name) {
        // Entries keep insertion order: the keys from the drop position on
        // are taken out and appended again after the dropped item.
        long m = 0;
        symbol **order = nullptr;
        if (dictionary_getkeys_ordered(dict, &m, &order) == KIV_ERR_NONE && order) {
            long at = -1;
            for (long i = 0; i < m && at < 0; ++i)
                if (order[i] == dropkey) at = i;
            // Dropping D on B in A B C D: D has been stored last, so the list reads A B C D with B
            // at 1. B and C are taken out and appended in turn while D is passed over, which gives
            // A D B C.
            for (long i = at; at >= 0 && i < m; ++i) {
                if (order[i] == kept->name) continue;
                void *v = nullptr;
                if (dictionary_getobject(dict, order[i], &v) != KIV_ERR_NONE || !v) continue;
                dictionary_chuckentry(dict, order[i]);
                dictionary_appendobject_flags(dict, order[i], v, 1);
            }
            dictionary_freekeys(dict, m, order);
        }
    }
    update_soon(p);
    return 1;
}

bool resolve_file(const char *full, short *folder, std::string *leaf) {
    char parent[PATH_NAME_MAX], name[PATH_NAME_MAX];
    if (path_splitnames(full, parent, name) != 0 || !name[0]) return false;
    *folder = project_folderid(parent);
    *leaf = name;
    // A folder id of 0 means that the folder could not be resolved, and the file is then treated
    // as unusable.
    return *folder != 0;
}

long m_candropfiles(project *, void *category, symbol *item, long count, atom *names) {
    // Without a category or a list of files only the target is judged: it accepts if it has a
    // category or a named item.
    if (!category || count <= 0 || !names) return category || (item && item->name[0]) ? 1 : 0;
    for (long i = 0; i < count; ++i) {
        short folder = 0;
        std::string leaf;
        // A single file that cannot be resolved, or whose kind does not fit, refuses the whole
        // drop.
        if (!resolve_file(atom_getsym(&names[i])->name, &folder, &leaf)) return 0;
        symbol *kind = nullptr;
        filekind_getname(leaf.c_str(), folder, &kind);
        const char *k = kind ? kind->name : "file";
        // Folders and files of no particular kind are let into any category; a file whose kind
        // cannot be told counts as "file".
        if (!projectcategory_matches(category, k) && std::strcmp(k, "folder") != 0 && std::strcmp(k, "file") != 0)
            return 0;
    }
    return 1;
}

long m_dropfiles(project *p, void *category, symbol *item, long count, atom *names) {
    long added = 0;
    for (long i = 0; i < count && names; ++i) {
        short folder = 0;
        std::string leaf;
        // Unlike the test before the drop, this passes over an unusable file and goes on with the
        // others. The result tells whether at least one was added.
        if (!resolve_file(atom_getsym(&names[i])->name, &folder, &leaf)) continue;
        if (path_isfolder(folder, leaf.c_str(), 1)) {
            // A folder is added by its own id, so the name is first resolved to one. A file is
            // added with the row it was dropped on, if there is a category.
            short sub = 0;
            if (path_getpath(folder, leaf.c_str(), &sub) == 0 && project_addfolder(p, sub)) added = 1;
        } else if (project_additem(p, leaf.c_str(), folder, category ? item : nullptr, nullptr)) {
            added = 1;
        }
    }
    if (added) update_soon(p);
    return added;
}

void m_performsearch(project *p, const char *text) {
    // Going through the attribute runs the box's setter, which rebuilds the tree at once. Null
    // text removes the filter.
    if (valid(p->view)) object_attr_setsym(p->view, S("filtertext"), S(text ? text : ""));
}

// The search field filters as the user types.
void m_wantslivesearch(project *p, void **target, method *fn) {
    if (target) *target = p;
    if (fn) *fn = nullptr;
}

// ---- commands ----

void *cmd_viewmode(project *p, symbol *, void *, void *, void *) {
    p->viewmode = p->viewmode ? 0 : 1;
    // The tree reads viewmode from the project when it is rebuilt, so the field has to be changed
    // before the refresh.
    if (valid(p->view)) object_method(p->view, S("refresh"));
    return nullptr;
}

long en_viewmode(project *p, symbol *s) {
    jmenu_command_setstate(s, p->viewmode == 1 ? 1 : 0);
    return 1;
}

void *cmd_showitemdetails(project *p, symbol *, void *, void *, void *) {
    p->detailsvisible = p->detailsvisible ? 0 : 1;
    project_layoutwindow(p);
    return nullptr;
}

long en_showitemdetails(project *p, symbol *s) {
    jmenu_command_setstate(s, p->detailsvisible ? 1 : 0);
    return 1;
}

// Lets a command also be sent as an ordinary message: it is passed to the command handler, and 1
// is returned in rv.
long command_message(project *p, symbol *s, long, atom *, atom *rv) {
    object_handlecommand(p, s, nullptr, nullptr, nullptr);
    if (rv) atom_setlong(rv, 1);
    return 0;
}

// ---- attribute setters ----

kiv_err viewmode_set(project *p, void *, long argc, atom *argv) {
    // Any non-zero number becomes 1, the value that en_viewmode compares with.
    p->viewmode = char(argc > 0 && argv && atom_getlong(argv) != 0);
    if (valid(p->view)) object_method(p->view, S("refresh"));
    return KIV_ERR_NONE;
}

kiv_err sortmode_set(project *p, void *, long argc, atom *argv) {
    // The number is stored as given. The tree sorts for 1 and 2 and treats every other value as
    // the project's own order.
    p->sortmode = argc > 0 && argv ? long(atom_getlong(argv)) : 0;
    if (valid(p->view)) object_method(p->view, S("refresh"));
    return KIV_ERR_NONE;
}

long drop_implicit(project *, projectentry *e, void *, void *) { return e->explicit_ ? 0 : 1; }

kiv_err showdependencies_set(project *p, void *, long argc, atom *argv) {
    char v = char(argc > 0 && argv && atom_getlong(argv) != 0);
    // Turning it on twice changes nothing. Any other call drops the dependencies now in the
    // project and requests an update.
    if (v && p->showdependencies) return KIV_ERR_NONE;
    p->showdependencies = v;
    project_foreachitem(p, &drop_implicit, nullptr);
    update_soon(p);
    return KIV_ERR_NONE;
}

// ---- the window ----

void set_rect(void *box, bool presentation, double x, double y, double w, double h) {
    double r[4] = {x, y, w, h};
    object_attr_setdouble_array(box, S(presentation ? "presentation_rect" : "patching_rect"), 4, r);
}

// Copies the view's present rectangle into viewrect, so the next window opens where this one was,
// and then places the three boxes. Without a view the stored rectangle is used.
void layout(project *p) {
    void *window = valid(p->window);
    if (!window) return;
    void *view = jpatcher_get_firstview(window);
    if (view) {
        rect r{};
        if (object_attr_get_rect(view, S("rect"), &r) == KIV_ERR_NONE) {
            p->viewrect[0] = r.x;
            p->viewrect[1] = r.y;
            p->viewrect[2] = r.width;
            p->viewrect[3] = r.height;
        }
    }
    const double w = p->viewrect[2], h = p->viewrect[3];
    // Boxes have a separate rectangle for presentation mode, so the one for the mode on screen
    // must be set.
    const bool pres = view && object_attr_getlong(view, S("presentation")) != 0;
    const bool details = p->detailsvisible != 0;
    // For a window of 300 by 500 the tree starts at 1 and is 380 high, the divider is at 382, and
    // the details start at 383 with a height of 119, which takes them 2 pixels past the lower
    // edge. With the details hidden the tree gets the full 500.
    if (void *b = valid(p->view)) set_rect(b, pres, 0, 1, w, details ? h - 120 : h);
    if (void *d = valid(p->detailsdivider)) {
        object_attr_setlong(d, S("hidden"), details ? 0 : 1);
        if (details) set_rect(d, pres, 0, h - 118, w + 1, 1);
    }
    if (void *d = valid(p->detailsbox)) {
        object_attr_setlong(d, S("hidden"), details ? 0 : 1);
        if (details) set_rect(d, pres, 0, h - 117, w + 1, 119);
    }
}

// Gives the object inside a box, or the box itself when it holds none, so messages go to whichever
// implements them.
void *box_object(void *box) {
    void *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

void m_vis(project *p) { project_openwindow(p); }

}  // namespace

void project_layoutwindow(project *p) {
    if (p) layout(p);
}

void project_openwindow(project *p) {
    if (!p) return;
    // An open window is only shown again; its boxes and layout are kept.
    if (valid(p->window)) {
        object_method(p->window, S("vis"));
        return;
    }
    // The class has to be registered before a box of that class can be created in the window.
    projectview_classinit();
    // Adjusts the stored rectangle in place, so it has to come before the width and height are
    // read.
    screenrect_bound(p->viewrect, rect{0, 0, 300, 500});
    const double w = p->viewrect[2], h = p->viewrect[3];
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarid project",
                                       p->viewrect[0], p->viewrect[1], w, h);
    if (!d) return;
    atom a;
    atom_setobj(&a, d);
    void *window = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!window) return;
    object_attr_setsym(window, S("title"), p->name ? p->name : S("Project"));
    object_attr_setlong(window, S("locked"), 1);
    object_attr_setlong(window, S("enablehscroll"), 0);
    object_attr_setlong(window, S("enablevscroll"), 0);
    p->window = window;
    object_attach_byptr_register(p, window, S("nobox"));
    void *tree = box_object(newobject_sprintf(window, "@kivclass projectview @patching_rect 0 1 %.6f %.6f", w,
                                              p->detailsvisible ? h - 120 : h));
    // The model is set before the window is shown, because the tree's component copies it when the
    // view is created.
    if (tree) object_attr_setobj(tree, S("model"), p);
    p->view = tree;
    p->detailsdivider = box_object(newobject_sprintf(
        window, "@kivclass markup @patching_rect 0 %.6f %.6f 1 @bgcolor 0.35 0.35 0.35 1.", h - 118, w + 1));
    p->detailsbox = box_object(newobject_sprintf(window, "@kivclass markup @patching_rect 0 %.6f %.6f 119", h - 117,
                                                 w + 1));
    details_reset(p);
    object_method(window, S("vis"));
    // The view exists only after vis, so owner and attachment are set here and not with the
    // window's other attributes.
    if (void *view = jpatcher_get_firstview(window)) {
        p->windowview = view;
        // The window's commands and its search field reach the project.
        object_attr_setobj(view, S("owner"), p);
        object_attach_byptr_register(p, view, S("nobox"));
    }
    // Runs once more with the view's real size, which may differ from the rectangle the boxes were
    // created with.
    layout(p);
}

void project_addwindowmessages(void *cls) {
    auto *c = static_cast<class_record *>(cls);
    auto add = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    add(as_method(&m_vis), "vis");
    add(as_method(&m_categoryitemselected), "categoryitemselected");
    add(as_method(&m_headeritemselected), "headeritemselected");
    // Clicks on headers need no action, but the message still gets a handler. The plus sign turns
    // the lambda into the plain function pointer that as_method takes.
    add(as_method(+[](project *) {}), "headeritemclicked");
    add(as_method(&m_cacheselection), "regenerate_cacheselection");
    add(as_method(&m_restoreselection), "regenerate_restoreselection");
    add(as_method(&m_linkaction), "linkaction");
    add(as_method(&m_getcontextualmenu), "getcontextualmenu");
    add(as_method(&m_contextualmenuresult), "contextualmenuresult");
    add(as_method(&m_getheadercontextualmenu), "getheadercontextualmenu");
    add(as_method(&m_headercontextualmenuresult), "headercontextualmenuresult");
    add(as_method(&m_getdragdescription), "getdragdescription");
    add(as_method(&m_item_acceptsdrag), "item_acceptsdrag");
    add(as_method(&m_item_dragdrop), "item_dragdrop");
    add(as_method(&m_candropfiles), "candropfiles");
    add(as_method(&m_dropfiles), "dropfiles");
    add(as_method(&m_performsearch), "performsearch");
    add(as_method(&m_wantslivesearch), "wantslivesearch");
    class_addcommand(c, as_method(&cmd_viewmode), as_method(&en_viewmode), as_method(&command_message),
                     S("projectviewmode"));
    class_addcommand(c, as_method(&cmd_showitemdetails), as_method(&en_showitemdetails), as_method(&command_message),
                     S("showitemdetails"));
    // Gives the project code the layout routine as a function pointer, so it can lay out the
    // window without calling this code by name.
    project_setwindowlayout(&project_layoutwindow);
}

// Null for any other name, which tells the caller that the window does not handle that attribute.
method project_windowattrsetter(const char *name) {
    if (!std::strcmp(name, "viewmode")) return as_method(&viewmode_set);
    if (!std::strcmp(name, "sortmode")) return as_method(&sortmode_set);
    if (!std::strcmp(name, "showdependencies")) return as_method(&showdependencies_set);
    return nullptr;
}

}  // namespace kiv
