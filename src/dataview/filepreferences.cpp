// The File Preferences window (see filepreferences.h). The window is built
// with typed calls: the patcher from a dictionary of its attributes and the
// viewer box from a dictionary of its own, so a title or font name is a value,
// never text that is parsed again.
#include "dataview/filepreferences.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "app/searchslots.h"
#include "dataview/dataview.h"
#include "editor/jed.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

// Equal text gives the same symbol pointer, which is why names, columns and commands are compared
// with == throughout.
symbol *S(const char *s) { return gensym(s); }

// Bits of the flags word that slot_flags returns. The program's own table yields only 0 or
// kRecursive; kEmbedded can come only from a provider.
constexpr uint32_t kRecursive = 1, kEmbedded = 0x100;
constexpr uint32_t kFold = 0x666f6c64;  // 'fold'
constexpr long kReadOnlySlots = kFixedSearchSlots;  // the program's own slots 1 to 4

struct fpviewer;

// The window record outlives its window: patcher and viewer go back to null when the window
// closes, and filepreferences_open can then build a new one.
struct filepreferences {
    object_header header;
    void *patcher;
    fpviewer *viewer;
    // Object that answers the pathslot_ messages. It is tested with has_provider before use, and
    // when it is null or no longer valid the slot helpers work on the program's own table instead.
    void *provider;
    symbol *title;
    // Read only in viewer_setup, so it has to be set before the window is made; changing it later
    // does not add or remove the column of an open table.
    char showincludeincollective;
};

struct fpviewer {
    jbox box;
    jdataview *dv;
    double brgba[4], frgba[4], frgba2[4];
    jrgba selectcolor, textcolor;
    double rowheight;
    // Cleared by fp_free and fp_notify when the record or its window goes away first. The table
    // callbacks that need the record reach it through owner_of, which also rejects a record that
    // is no longer valid.
    filepreferences *owner;
    long rows;  // rows the table holds: slots 1 to rows
};

class_record *g_class = nullptr;
class_record *g_viewerclass = nullptr;

// A table row is just the slot number carried in a pointer: slot 3 is the pointer value 3. It must
// never be dereferenced, and because numbering starts at 1 no row is null, so a null can end the
// list of selected rows.
void *row_of(long slot) { return reinterpret_cast<void *>(intptr_t(slot)); }
long slot_of(void *row) { return long(reinterpret_cast<intptr_t>(row)); }

// Marks a folder or name in the program's table as unset. It differs from the empty symbol, which
// counts as a set value in slot_count.
symbol *none() { return S("<none>"); }

// ---- the slots: the provider's, or the program's own table ----

bool has_provider(filepreferences *x) { return x && x->provider && object_is_valid(x->provider); }

// For the program's table this is the highest slot with a folder or a name set, not the number of
// used slots. With slots 1 to 4 and 7 in use the result is 7, so 5 and 6 still show as rows. The
// result is at least 1 even when nothing is set.
long slot_count(filepreferences *x) {
    if (has_provider(x)) return long(intptr_t(object_method(x->provider, S("pathslot_getprefsize"))));
    long last = 1;
    for (long i = 1, n = searchpath_slotcount(); i <= n; ++i) {
        symbol *folder = nullptr, *name = nullptr;
        long recursive = 0;
        if (searchpath_slotget(i, &folder, &name, &recursive) && (folder != none() || name != none())) last = i;
    }
    return last;
}

// A provider decides slot by slot, and a non-null answer means read-only. Without one the fixed
// slots are read-only, so slot 4 is locked and slot 5 can be edited.
bool slot_readonly(filepreferences *x, long slot) {
    if (has_provider(x)) return object_method(x->provider, S("pathslot_isreadonly"), row_of(slot)) != nullptr;
    return slot <= kReadOnlySlots;
}

// Never returns null: a slot that cannot be read gives the empty symbol, so callers may use ->name
// directly. slot_path keeps the same rule.
symbol *slot_name(filepreferences *x, long slot) {
    symbol *out = nullptr;
    if (has_provider(x)) {
        object_method(x->provider, S("pathslot_getname"), row_of(slot), &out);
    } else {
        symbol *folder = nullptr;
        long recursive = 0;
        searchpath_slotget(slot, &folder, &out, &recursive);
    }
    return out ? out : S("");
}

symbol *slot_path(filepreferences *x, long slot) {
    symbol *out = nullptr;
    if (has_provider(x))
        object_method(x->provider, S("pathslot_getpath"), row_of(slot), &out);
    else
        path_getprefstring(1, slot, &out);
    return out ? out : S("");
}

// Returns the provider's whole flags word, or for the program's table only whether subfolders are
// searched.
uint32_t slot_flags(filepreferences *x, long slot) {
    if (has_provider(x)) {
        int32_t flags = 0;
        object_method(x->provider, S("pathslot_getflags"), row_of(slot), &flags);
        return uint32_t(flags);
    }
    symbol *folder = nullptr, *name = nullptr;
    long recursive = 0;
    searchpath_slotget(slot, &folder, &name, &recursive);
    return recursive ? kRecursive : 0;
}

// Returns 0 when there is no usable folder: null, unset, empty, or a path that cannot be conformed
// or resolved. Callers take 0 as nothing to do.
short folder_id(symbol *folder) {
    if (!folder || folder == none() || !folder->name[0]) return 0;
    char native[PATH_NAME_MAX];
    if (path_nameconform(folder->name, native, 3, 1) != 0) return 0;
    path_record r;
    if (path_record_fromfolder(&r, native) != 0) return 0;
    return path_record_getid(&r);
}

// The program's table: a folder leaves the search path and another joins it.
void global_unlist(symbol *folder) {
    if (short id = folder_id(folder)) path_removefromlist(pathlist_search(), id);
}
// A folder that does not resolve to an id is skipped quietly, so a slot can hold a path that has
// not joined the search list.
void global_list(symbol *folder, bool recursive) {
    if (short id = folder_id(folder)) path_build(pathlist_search(), id, recursive ? 1 : 0);
}

// Writing a slot of the program's table replaces its folder, flag and name together, so the two
// values that stay the same are read back and passed along. The folder is unchanged, so the search
// list is left alone.
void set_name(filepreferences *x, long slot, symbol *name) {
    if (has_provider(x)) {
        object_method(x->provider, S("pathslot_setname"), row_of(slot), name);
        return;
    }
    path_setprefstring(1, slot, slot_path(x, slot), slot_flags(x, slot) & kRecursive, name);
}

void set_path(filepreferences *x, long slot, symbol *folder) {
    if (has_provider(x)) {
        object_method(x->provider, S("pathslot_setpath"), row_of(slot), folder);
        return;
    }
    // The old folder, flag and name are read before the slot is overwritten; afterwards the old
    // folder could no longer be found and taken off the search list.
    symbol *old = slot_path(x, slot);
    uint32_t flags = slot_flags(x, slot);
    symbol *name = slot_name(x, slot);
    if (old != none()) global_unlist(old);
    path_setprefstring(1, slot, folder, flags & kRecursive, name);
    // An unset or empty folder is stored in the slot but does not join the search list. The slot's
    // existing subfolder choice carries over to the new folder.
    if (folder && folder != none() && folder->name[0]) global_list(folder, flags != 0);
}

void set_flags(filepreferences *x, long slot, uint32_t flags) {
    if (has_provider(x)) {
        object_method(x->provider, S("pathslot_setflags"), row_of(slot), reinterpret_cast<void *>(intptr_t(flags)));
        return;
    }
    uint32_t old = slot_flags(x, slot);
    symbol *folder = slot_path(x, slot);
    path_setprefstring(1, slot, folder, flags & kRecursive, slot_name(x, slot));
    // The search list is touched only when the choice really changed. The folder is then taken off
    // and built again, because its subfolders are chosen at the time it is added.
    if (old != flags && folder != none()) {
        global_unlist(folder);
        global_list(folder, flags != 0);
    }
}

void add_slot(filepreferences *x, long slot) {
    if (has_provider(x)) {
        object_method(x->provider, S("pathslot_addslot"), row_of(slot), nullptr, reinterpret_cast<void *>(intptr_t(1)),
                      nullptr);
        return;
    }
    char name[64];
    std::snprintf(name, sizeof name, "userpath_%ld", slot);
    // The new slot has no folder yet, so its generated name, such as userpath_7 for slot 7, is
    // what makes slot_count include it. With both left unset the new row would not appear.
    path_setprefstring(1, slot, none(), 1, S(name));
}

// The caller owns the returned handle and frees it with sysmem_freehandle, as cmd_run does. It can
// be null.
sysmem_handle *list_paths(filepreferences *x) {
    if (has_provider(x)) return static_cast<sysmem_handle *>(object_method(x->provider, S("pathslot_listpaths")));
    return path_listsearchpath();
}

// ---- rows ----

void refresh_rows(filepreferences *x) {
    fpviewer *v = x->viewer;
    if (!v || !v->dv) return;
    long n = std::max(0L, slot_count(x));
    if (n == v->rows) {
        for (long i = 1; i <= n; ++i) jdataview_redrawrow(v->dv, row_of(i));
        return;
    }
    long had = v->rows;
    for (long i = had; i > n; --i) jdataview_deleterow(v->dv, row_of(i));
    // The table asks for the new rows' cells while they are added.
    v->rows = n;
    // valid_slot checks against rows, so with the old count the cells of the new rows would be
    // answered as empty.
    for (long i = had + 1; i <= n; ++i) {
        jdataview_addrow(v->dv, row_of(i));
        if (!slot_readonly(x, i)) jdataview_enablerow(v->dv, row_of(i), 1);
        jdataview_showrow(v->dv, row_of(i));
        // Only a provider can report an embedded folder; its Subfolders cell starts disabled,
        // matching what flag_setvalue does when the box is ticked later.
        if (has_provider(x) && (slot_flags(x, i) & kEmbedded)) jdataview_enablecell(v->dv, S("recursive"), row_of(i), 0);
    }
}

// Has the window's first view update its commands, so their enabled state follows the selection
// and the slots. Does nothing while there is no window or no view.
void refresh_commands(filepreferences *x) {
    if (!x->patcher) return;
    if (void *view = jpatcher_get_firstview(x->patcher)) object_method(view, S("commandupdate"));
}

// ---- the viewer box ----

filepreferences *owner_of(fpviewer *v) { return v->owner && object_is_valid(v->owner) ? v->owner : nullptr; }

// Guards the table callbacks: the row must lie between 1 and the rows now held, and the owner must
// still exist. With 6 rows, 0 and 7 are both refused.
bool valid_slot(fpviewer *v, void *row) {
    long slot = slot_of(row);
    return owner_of(v) && slot >= 1 && slot <= v->rows;
}

// Makes the box from its dictionary but not its table. The table depends on the owning record, so
// viewer_setup adds it once make_window has the finished box.
void *viewer_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *v = static_cast<fpviewer *>(object_alloc(g_viewerclass));
    if (!v) return nullptr;
    if (jbox_new(&v->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(v);
        return nullptr;
    }
    v->box.object = v;
    // Defaults go in before the dictionary is processed so that its values win: make_window passes
    // a rowheight of 22, which replaces this 14.
    v->rowheight = 14;
    v->owner = nullptr;
    v->rows = 0;
    attr_dictionary_process(v, d);
    // Theme colours are looked up after the dictionary has been applied, so brgba and frgba end up
    // with the theme's values. Only the first array of each lookup is used.
    double on[4] = {1, 1, 1, 1}, off[4];
    jcolor_getcolor(S("inspector_background"), on, off);
    std::copy(on, on + 4, v->brgba);
    jcolor_getcolor(S("refbar_stripe2"), on, off);
    std::copy(on, on + 4, v->frgba);
    double t[4] = {0, 0, 0, 1};
    jcolor_getcolor(S("kivwindow_posttext"), t, off);
    v->textcolor = jrgba{t[0], t[1], t[2], t[3]};
    double sel[4] = {0.8, 0.85, 1, 1};
    jcolor_getcolor(S("inspector_selectedrow"), sel, off);
    v->selectcolor = jrgba{sel[0], sel[1], sel[2], sel[3]};
    // Called last, once the fields that the box depends on have been filled in.
    jbox_ready(&v->box);
    return v;
}

// Returns null when the table gives no column, so callers test the result before setting more on
// it. The label goes through translation except for "#", which is the same in any language.
jcolumn *add_column(fpviewer *v, const char *name, const char *label, long width, long minimum, long maximum) {
    jcolumn *c = jdataview_addcolumn(v->dv, S(name), nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, !std::strcmp(label, "#") ? S(label) : symbol_tr(S(label)));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, minimum);
    jcolumn_setmaxwidth(c, maximum);
    jcolumn_setcellcluemsg(c, S("cellclue"));
    return c;
}

// Sets up the table of a viewer owned by x.
void viewer_setup(fpviewer *v, filepreferences *x) {
    v->owner = x;
    // This makes a new table on each call, so it must run once per viewer. make_window calls it
    // straight after the box is created and before the window is shown.
    v->dv = jdataview_new();
    // The table sends its callbacks to the viewer by name. The message names given to the columns
    // below must match methods registered in filepreferences_classslot, or the cell would have no
    // handler.
    jdataview_setclient(v->dv, v);
    jdataview_setautosizerightcolumn(v->dv, 1);
    jdataview_setautosizebottom(v->dv, 1);
    jdataview_setdragenabled(v->dv, 0);
    jdataview_setheight(v->dv, long(v->rowheight));
    if (symbol *font = object_attr_getsym(v, S("fontname")); font && font->name[0]) jdataview_setfontname(v->dv, font);
    if (double size = object_attr_getfloat(v, S("fontsize")); size > 0) jdataview_setfontsize(v->dv, size);
    jdataview_setcolumnheadercluemsg(v->dv, S("columnclue"));
    jcolor_linkcolor(v->dv, S("inspector_selectedrow"), S("selectcolor"));
    jcolor_linkcolor(v->dv, S("inspector_background"), S("rowcolor1"));
    jcolor_linkcolor(v->dv, S("refbar_stripe2"), S("rowcolor2"));
    jcolor_linkcolor(v->dv, S("kivwindow_posttext"), S("headertextcolor"));
    jcolor_linkcolor(v->dv, S("inspector_header_background"), S("headerbgcolor"));
    jcolor_linkcolor(v->dv, S("inspector_headerline"), S("headerlinecolor"));
    // The numeric columns are the ones viewer_getcellvalue answers: slot, recursive and
    // includeincollective. The name and path columns are served as text by viewer_getcelltext.
    if (jcolumn *c = add_column(v, "slot", "#", 35, 20, 100)) jcolumn_setnumeric(c, 1);
    if (jcolumn *c = add_column(v, "name", "Name", 120, 35, 250)) {
        jcolumn_sethideable(c, 1);
        jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
        jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
    }
    if (jcolumn *c = add_column(v, "path", "Path", 350, 35, 1000)) {
        jcolumn_setrowcomponentmsg(c, S("path_rowcomponent"));
        jcolumn_setvaluemsg(c, S("path_setvalue"), nullptr, nullptr);
    }
    if (jcolumn *c = add_column(v, "recursive", "Subfolders", 60, 20, 100)) {
        jcolumn_setnumeric(c, 1);
        jcolumn_setrowcomponentmsg(c, S("recursive_rowcomponent"));
        jcolumn_setvaluemsg(c, S("recursive_setvalue"), nullptr, nullptr);
    }
    if (x->showincludeincollective)
        if (jcolumn *c = add_column(v, "includeincollective", "Embedded", 60, 20, 100)) {
            jcolumn_setnumeric(c, 1);
            jcolumn_setrowcomponentmsg(c, S("includeincollective_rowcomponent"));
            jcolumn_setvaluemsg(c, S("includeincollective_setvalue"), nullptr, nullptr);
        }
}

// Runs both when the window closes and when the record is freed. In the second case fp_free has
// already cleared owner, so owner_of gives null and the record is not touched.
void viewer_free(fpviewer *v) {
    jbox_free(&v->box);
    if (v->dv) dataview_freewithviews(v->dv);
    v->dv = nullptr;
    if (filepreferences *x = owner_of(v); x && x->viewer == v) x->viewer = nullptr;
}

void *viewer_notify(fpviewer *v, symbol *s, symbol *msg, void *sender, void *data) {
    jbox_notify(&v->box, s, msg, sender, data);
    return nullptr;
}

// Gives a patcher view that shows this box its own view of the table; viewer_freeview releases it
// again when the patcher view goes.
void *viewer_newview(fpviewer *v, void *view) {
    if (v->dv) jdataview_patchervis(v->dv, view, v);
    return nullptr;
}

void *viewer_freeview(fpviewer *v, void *view) {
    if (v->dv) dataview_releaseview(v->dv, view);
    return nullptr;
}

// Stretches the box from its own corner to the far edges of the container. In a 600 by 400
// container a box at 0, 0 becomes 600 by 400, and one at 10, 20 becomes 590 by 380. A container
// smaller than the offset gives 0, never a negative size.
void *viewer_containersizechange(fpviewer *v, double width, double height) {
    rect r{};
    jbox_get_patching_rect(&v->box, &r);
    jgraphics_point size{std::max(0.0, width - r.x), std::max(0.0, height - r.y)};
    jbox_set_patching_size(&v->box, &size);
    return reinterpret_cast<void *>(intptr_t(1));
}

void *viewer_getcelltext(fpviewer *v, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    // The buffer is ended before any check, so a stale row, a lost owner or a checkbox column
    // leaves an empty string rather than old contents. Longer text is cut to fit size.
    buf[0] = 0;
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row)) return nullptr;
    long slot = slot_of(row);
    if (column == S("slot"))
        std::snprintf(buf, size_t(size), "%ld", slot);
    else if (column == S("name"))
        std::snprintf(buf, size_t(size), "%s", slot_name(x, slot)->name);
    else if (column == S("path"))
        std::snprintf(buf, size_t(size), "%s", slot_path(x, slot)->name);
    return nullptr;
}

// On entry count is the room in argv; on return it is the number of atoms written, 1 for a numeric
// column and 0 for anything else.
void *viewer_getcellvalue(fpviewer *v, symbol *column, void *row, long *count, atom *argv) {
    if (!count) return nullptr;
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row) || *count < 1 || !argv) {
        *count = 0;
        return nullptr;
    }
    long slot = slot_of(row);
    uint32_t flags = slot_flags(x, slot);
    if (column == S("slot"))
        atom_setlong(argv, slot);
    else if (column == S("recursive"))
        atom_setlong(argv, (flags & kRecursive) ? 1 : 0);
    else if (column == S("includeincollective"))
        atom_setlong(argv, (flags & kEmbedded) ? 1 : 0);
    else {
        *count = 0;
        return nullptr;
    }
    *count = 1;
    return nullptr;
}

// Answers for the path column only, with a list of one type: folders. For other columns count
// stays 0 and types is not touched.
void *viewer_getcellfiletypes(fpviewer *, symbol *column, void *, long *count, uint32_t **types, char *alloc) {
    if (!count || !types) return nullptr;
    *count = 0;
    if (column != S("path")) return nullptr;
    *types = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
    if (!*types) return nullptr;
    **types = kFold;
    *count = 1;
    // Tells the caller that the list was allocated here and is now the caller's to free.
    if (alloc) *alloc = 1;
    return nullptr;
}

// An edited cell's text: a symbol, or the text of a string object; anything
// else is the empty name.
symbol *text_value(long argc, atom *argv) {
    if (argc < 1 || !argv) return S("");
    if (atom_gettype(argv) == atomtype_sym) return atom_getsym(argv);
    void *o = atom_gettype(argv) == atomtype_obj ? atom_getobj(argv) : nullptr;
    // The object is checked for validity and class before the cast, since an atom can hold an
    // object of another kind.
    if (o && object_is_valid(o) && object_classname(o) == S("string")) {
        const char *t = string_getptr(static_cast<string *>(o));
        return S(t ? t : "");
    }
    return S("");
}

// The program's own slots are kept for the next start as soon as they change.
void keep_slots(filepreferences *x) {
    // With a provider the program's table has not changed, so there is nothing to write.
    if (!has_provider(x)) searchslots_write();
}

void after_edit(filepreferences *x) {
    keep_slots(x);
    refresh_rows(x);
}

// The table passes the atom count in a pointer-sized argument, hence the cast. Read-only slots are
// refused here as well, so the rule does not depend on the cell having no editor.
void *viewer_name_setvalue(fpviewer *v, symbol *, void *row, void *count, atom *argv) {
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row) || slot_readonly(x, slot_of(row))) return nullptr;
    set_name(x, slot_of(row), text_value(long(intptr_t(count)), argv));
    after_edit(x);
    return nullptr;
}

// set_path also moves the search list from the old folder to the new one when the program's own
// table is in use.
void *viewer_path_setvalue(fpviewer *v, symbol *, void *row, void *count, atom *argv) {
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row) || slot_readonly(x, slot_of(row))) return nullptr;
    set_path(x, slot_of(row), text_value(long(intptr_t(count)), argv));
    after_edit(x);
    return nullptr;
}

// Shared by both checkbox columns; bit says which flag the box stands for. A missing value, a
// stale row or a read-only slot leaves the flags as they were.
void flag_setvalue(fpviewer *v, void *row, long count, atom *argv, uint32_t bit) {
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row) || count < 1 || !argv) return;
    long slot = slot_of(row);
    if (slot_readonly(x, slot)) return;
    uint32_t flags = slot_flags(x, slot);
    // Only the one bit changes. Clearing kRecursive in 0x101 leaves 0x100, and setting kEmbedded
    // in 0x1 gives 0x101, so the subfolder choice survives while its box is disabled.
    flags = atom_getlong(argv) ? (flags | bit) : (flags & ~bit);
    set_flags(x, slot, flags);
    // While the folder's files are embedded its subfolders cannot be chosen.
    if (bit == kEmbedded && v->dv) jdataview_enablecell(v->dv, S("recursive"), row, (flags & kEmbedded) ? 0 : 1);
    after_edit(x);
}

void *viewer_recursive_setvalue(fpviewer *v, symbol *, void *row, void *count, atom *argv) {
    flag_setvalue(v, row, long(intptr_t(count)), argv, kRecursive);
    return nullptr;
}

void *viewer_embedded_setvalue(fpviewer *v, symbol *, void *row, void *count, atom *argv) {
    flag_setvalue(v, row, long(intptr_t(count)), argv, kEmbedded);
    return nullptr;
}

// Starts from kind 0 and changes it to 2 only for a slot that can be edited, so a read-only or
// stale row gets no text editor and its options are not written.
void text_component(fpviewer *v, void *row, int32_t *kind, int32_t *options, int32_t opts) {
    filepreferences *x = owner_of(v);
    if (kind) *kind = 0;
    if (!x || !valid_slot(v, row) || slot_readonly(x, slot_of(row))) return;
    if (kind) *kind = 2;
    if (options) *options = opts;
}

void *viewer_name_rowcomponent(fpviewer *v, symbol *, void *row, int32_t *kind, int32_t *options, void **) {
    text_component(v, row, kind, options, 1);
    return nullptr;
}

void *viewer_path_rowcomponent(fpviewer *v, symbol *, void *row, int32_t *kind, int32_t *options, void **) {
    text_component(v, row, kind, options, 25);
    return nullptr;
}

// Serves both checkbox columns. Kind and options are set before the checks, so they hold defined
// values for a stale row too.
void *viewer_check_rowcomponent(fpviewer *v, symbol *column, void *row, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 1;
    if (options) *options = 0;
    filepreferences *x = owner_of(v);
    if (!x || !valid_slot(v, row)) return nullptr;
    // A read-only slot, and the Subfolders box of an embedded folder, are shown disabled.
    long slot = slot_of(row);
    // The column test keeps the Embedded box itself usable on an embedded folder; otherwise it
    // could not be cleared again.
    bool off = slot_readonly(x, slot) ||
               (column == S("recursive") && has_provider(x) && (slot_flags(x, slot) & kEmbedded));
    if (off && options) *options |= 0x1000;
    return nullptr;
}

// Used for both cells and column headers: it gives the same clue name everywhere and no text of
// its own.
void *viewer_clue(fpviewer *, void *, void *, symbol **name, symbol **text, char *) {
    if (name) *name = S("filepreferenceswindow");
    if (text) *text = nullptr;
    return nullptr;
}

void *viewer_textcolor(fpviewer *v, jrgba *out) {
    if (out) *out = v->textcolor;
    return nullptr;
}

// Registered for both selected and unselected, because removepath and revealinfinder are enabled
// only while a row is selected.
void *viewer_selected(fpviewer *v) {
    if (filepreferences *x = owner_of(v)) refresh_commands(x);
    return nullptr;
}

// Rows are numbers with no object behind them, so the row value is handed back unchanged.
void *viewer_getrowobject(fpviewer *, void *row) { return row; }
void *viewer_nothing(fpviewer *) { return nullptr; }

// ---- the window record ----

void *fp_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<filepreferences *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = nullptr;
    x->viewer = nullptr;
    x->provider = argc > 0 && argv && atom_gettype(argv) == atomtype_obj ? atom_getobj(argv) : nullptr;
    x->title = symbol_tr(S("File Preferences"));
    x->showincludeincollective = 0;
    return x;
}

void fp_free(filepreferences *x) {
    // The link back from the viewer is cut first, because freeing the patcher frees its box, and
    // viewer_free would otherwise reach into this record while it is being freed.
    if (x->viewer) {
        x->viewer->owner = nullptr;
        x->viewer = nullptr;
    }
    if (void *p = x->patcher) {
        // The patcher is forgotten and detached before it is freed, so its free notice does not
        // come back to fp_notify and get handled as a window closed by the user.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

void *fp_notify(filepreferences *x, symbol *, symbol *msg, void *sender, void *) {
    // The record is attached to its viewer as well as its patcher, so the sender has to be checked
    // along with the message.
    if (msg == S("free") && sender && sender == x->patcher) {
        // Listeners hear that the window is closing while patcher is still set; the links are
        // cleared only after that.
        object_notify(x, S("wclose"), nullptr);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        if (x->viewer) x->viewer->owner = nullptr;
        x->viewer = nullptr;
    }
    return nullptr;
}

// Builds the patcher, then the viewer box inside it, then the table. If the patcher cannot be
// made, patcher stays null and filepreferences_open gives up; if only the box fails, the window
// exists without a viewer, which is why later code tests viewer for null.
void make_window(filepreferences *x) {
    dictionary *d = dictionary_new();
    if (!d) return;
    atom r[4];
    atom_setfloat(&r[0], 200), atom_setfloat(&r[1], 100), atom_setfloat(&r[2], 585), atom_setfloat(&r[3], 380);
    dictionary_appendatoms(d, S("defrect"), 4, r);
    dictionary_appendsym(d, S("title"), x->title ? x->title : S(""));
    atom bg[4];
    for (atom &a : bg) atom_setfloat(&a, 1);
    dictionary_appendatoms(d, S("bgcolor"), 4, bg);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendsym(d, S("toolbarid"), S("filepreferenceswindow"));
    atom a;
    atom_setobj(&a, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    if (!x->patcher) return;
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    // Attaching is what brings the patcher's free notice to fp_notify. If the direct attach fails,
    // the patcher is registered under nobox and attached in one step.
    if (object_attach_byptr(x, x->patcher) != KIV_ERR_NONE) object_attach_byptr_register(x, x->patcher, S("nobox"));

    // These values match the size asked for above and stand in if the rect cannot be read. The box
    // is then given the full width and height of the window.
    double pr[4] = {0, 0, 585, 380};
    object_attr_getdouble_array(x->patcher, S("rect"), 4, pr);
    dictionary *boxd = dictionary_new();
    dictionary_appendsym(boxd, S("kivclass"), S("fpviewer"));
    atom br[4];
    atom_setfloat(&br[0], 0), atom_setfloat(&br[1], 0), atom_setfloat(&br[2], pr[2]), atom_setfloat(&br[3], pr[3]);
    dictionary_appendatoms(boxd, S("patching_rect"), 4, br);
    symbol *face = systemfont_getname();
    dictionary_appendsym(boxd, S("fontname"), face && face->name[0] ? face : S("Arial"));
    dictionary_appendfloat(boxd, S("fontsize"), 14);
    dictionary_appendfloat(boxd, S("rowheight"), 22);
    dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, S("box"), boxd);
    void *box = newobject_fromdictionary(x->patcher, wrap);
    // wrap holds boxd since it was appended, so freeing wrap releases both.
    object_free(wrap);
    if (!box) {
        error("could not make fpviewer");
        return;
    }
    x->viewer = static_cast<fpviewer *>(jbox_get_object(box));
    viewer_setup(x->viewer, x);
    object_attach_byptr_register(x, x->viewer, S("nobox"));
}

// Adding is always possible, and listing needs at least one slot. The other commands depend on the
// selection and are judged by its first row, so removepath is on only when that first slot is not
// read-only.
long cmd_enabled(filepreferences *x, symbol *cmd) {
    fpviewer *v = x->viewer;
    if (cmd == S("addpath")) return 1;
    if (cmd == S("listpaths")) return slot_count(x) != 0;
    if (!v || !v->dv) return 0;
    void **rows = jdataview_getselectedrows(v->dv);
    long first = rows && rows[0] ? slot_of(rows[0]) : 0;
    // The array of selected rows is a copy for the caller: it ends with a null and is freed here
    // once the first entry has been read.
    if (rows) sysmem_freeptr(rows);
    if (cmd == S("revealinfinder")) return first != 0;
    if (cmd == S("removepath")) return first != 0 && !slot_readonly(x, first);
    return 0;
}

// Copies the selection into plain slot numbers, so the table's array can be freed before rows are
// deleted. Empty when there is no table or nothing is selected.
std::vector<long> selected_slots(fpviewer *v) {
    std::vector<long> out;
    if (!v || !v->dv) return out;
    void **rows = jdataview_getselectedrows(v->dv);
    for (long i = 0; rows && rows[i]; ++i) out.push_back(slot_of(rows[i]));
    if (rows) sysmem_freeptr(rows);
    return out;
}

void cmd_run(filepreferences *x, symbol *cmd) {
    fpviewer *v = x->viewer;
    if (cmd == S("addpath")) {
        // The new slot goes one past the last one in use: with 6 slots it is slot 7, and
        // refresh_rows then adds its row.
        add_slot(x, slot_count(x) + 1);
        keep_slots(x);
        refresh_rows(x);
    } else if (cmd == S("removepath")) {
        std::vector<long> chosen = selected_slots(v);
        // Reverse iterators sort from high to low, so 5, 7, 6 becomes 7, 6, 5. Working downwards
        // means that a removal cannot shift the number of a slot still to be handled, and rows at
        // the end come off one after another.
        std::sort(chosen.rbegin(), chosen.rend());
        for (long slot : chosen) {
            if (slot_readonly(x, slot)) continue;
            if (has_provider(x)) {
                object_method(x->provider, S("pathslot_removeslot"), row_of(slot));
                continue;
            }
            symbol *folder = slot_path(x, slot);
            // The folder must leave the search list before the slot is cleared, while its path is
            // still known.
            if (folder != none()) global_unlist(folder);
            // The last slot is cleared completely, name included, so slot_count no longer reaches
            // it. Its row is deleted and rows lowered here, which stops refresh_rows from deleting
            // the same row again.
            if (v && slot == v->rows) {
                path_setprefstring(1, slot, none(), 0, none());
                jdataview_deleterow(v->dv, row_of(slot));
                v->rows = slot - 1;
            } else {
                // A slot in the middle loses only its folder. Its name and flag stay, so the row
                // remains and the slots after it keep their numbers.
                path_setprefstring(1, slot, none(), slot_flags(x, slot) & kRecursive, slot_name(x, slot));
                if (v) jdataview_redrawrow(v->dv, row_of(slot));
            }
        }
        keep_slots(x);
        refresh_rows(x);
    } else if (cmd == S("listpaths")) {
        sysmem_handle *h = list_paths(x);
        if (!h) return;
        if (editor::t_jed *ed = editor::jed_new(nullptr, 0)) {
            object_method(ed, S("settext"), h->data ? h->data : const_cast<char *>(""), S("utf-8"));
            object_attr_setsym(ed, S("title"), symbol_tr(S("Path List")));
        }
        sysmem_freehandle(h);
    } else if (cmd == S("revealinfinder")) {
        for (long slot : selected_slots(v)) {
            symbol *folder = slot_path(x, slot);
            short id = folder_id(folder);
            if (!id) continue;
            char abs[PATH_NAME_MAX], parent[PATH_NAME_MAX], leaf[PATH_NAME_MAX];
            if (path_topathname(id, "", abs) != 0) continue;
            size_t n = std::strlen(abs);
            // Drops a trailing slash so that the split yields the folder itself as the leaf: /a/b/
            // becomes /a/b, with the leaf b. A lone / is left as it is.
            if (n > 1 && abs[n - 1] == '/') abs[n - 1] = 0;
            if (path_splitnames(abs, parent, leaf) != 0 || !leaf[0]) continue;
            short up = folder_id(S(parent));
            // The folder is revealed as an item inside its parent, so the parent needs an id of
            // its own; without one this slot is skipped and the rest go on.
            void *ws = up ? object_new_typed(S("nobox"), S("workspace"), 0, nullptr) : nullptr;
            if (!ws) continue;
            object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(up)), S(leaf));
            object_free(ws);
        }
    }
    refresh_commands(x);
}

// Checks that the command is enabled before running it. The result is set to 1 either way.
long fp_command_message(filepreferences *x, symbol *s, long, atom *, atom *rv) {
    if (cmd_enabled(x, s)) cmd_run(x, s);
    if (rv) atom_setlong(rv, 1);
    return 0;
}

void *fp_command(filepreferences *x, symbol *s, void *, void *, void *) {
    cmd_run(x, s);
    return nullptr;
}

long fp_updatecommand(filepreferences *x, symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    return cmd ? object_commandenabled(x, cmd) : 0;
}

}  // namespace

// Registers the viewer class as a box and the window record as a nobox class. It may be called
// repeatedly: filepreferences_new calls it each time, and g_class makes later calls return at
// once.
void filepreferences_classslot() {
    if (g_class) return;
    class_record *c = class_new("fpviewer", as_method(&viewer_new), as_method(&viewer_free), long(sizeof(fpviewer)),
                                nullptr, atomtype_gimme, 0);
    // The box is created from a dictionary, which viewer_new requires: it returns null when there
    // is none among its arguments.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    // These methods take raw C arguments, so they are registered as ones that cannot be called
    // with a typed message.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&viewer_notify), "notify");
    cant(as_method(&viewer_newview), "newpatcherview");
    cant(as_method(&viewer_freeview), "freepatcherview");
    cant(as_method(&viewer_containersizechange), "containersizechange");
    cant(as_method(&viewer_getrowobject), "getrowobject");
    cant(as_method(&viewer_selected), "selected");
    cant(as_method(&viewer_selected), "unselected");
    cant(as_method(&viewer_nothing), "doubleclick");
    cant(as_method(&viewer_getcelltext), "getcelltext");
    cant(as_method(&viewer_getcellvalue), "getcellvalue");
    cant(as_method(&viewer_getcellfiletypes), "getcellfiletypes");
    cant(as_method(&viewer_name_setvalue), "name_setvalue");
    cant(as_method(&viewer_path_setvalue), "path_setvalue");
    cant(as_method(&viewer_recursive_setvalue), "recursive_setvalue");
    cant(as_method(&viewer_embedded_setvalue), "includeincollective_setvalue");
    cant(as_method(&viewer_name_rowcomponent), "name_rowcomponent");
    cant(as_method(&viewer_path_rowcomponent), "path_rowcomponent");
    cant(as_method(&viewer_check_rowcomponent), "recursive_rowcomponent");
    cant(as_method(&viewer_check_rowcomponent), "includeincollective_rowcomponent");
    cant(as_method(&viewer_clue), "cellclue");
    cant(as_method(&viewer_clue), "columnclue");
    cant(as_method(&viewer_textcolor), "textcolor");
    auto colour = [c](const char *name, size_t offset) {
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                               0, long(offset)));
        class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
    };
    colour("brgba", offsetof(fpviewer, brgba));
    colour("frgba", offsetof(fpviewer, frgba));
    colour("frgba2", offsetof(fpviewer, frgba2));
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr, long(offsetof(fpviewer, rowheight))));
    class_attr_addattr_parse(c, S("rowheight"), "default", S("float64"), 0, "14");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_addattr(c, attr_offset_new("dv", S("object"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER, nullptr,
                                     nullptr, long(offsetof(fpviewer, dv))));
    class_addattr(c, attr_offset_new("owner", S("object"), 0, nullptr, nullptr, long(offsetof(fpviewer, owner))));
    class_register(S("box"), c);
    g_viewerclass = c;

    class_record *k = class_new("filepreferences", as_method(&fp_new), as_method(&fp_free),
                                long(sizeof(filepreferences)), nullptr, atomtype_gimme, 0);
    class_addmethod(k, as_method(&fp_notify), "notify", atomtype_cant, 0);
    class_addmethod(k, as_method(&fp_updatecommand), "updatecommand", atomtype_cant, 0);
    class_addmethod(k, as_method(+[](filepreferences *x) { refresh_commands(x); }), "refreshcommands", atomtype_cant,
                    0);
    // The four commands share the same three functions and are told apart by the command symbol
    // they receive.
    for (const char *cmd : {"addpath", "removepath", "listpaths", "revealinfinder"})
        class_addcommand(k, as_method(&fp_command), as_method(&cmd_enabled), as_method(&fp_command_message), S(cmd));
    // The attribute called owner is stored in the provider field, so setting it switches the
    // window to another slot source.
    class_addattr(k, attr_offset_new("owner", S("object"), 0, nullptr, nullptr, long(offsetof(filepreferences, provider))));
    class_addattr(k, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, long(offsetof(filepreferences, title))));
    class_addattr(k, attr_offset_new("showincludeincollective", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(filepreferences, showincludeincollective))));
    class_attr_addattr_parse(k, S("showincludeincollective"), "default", S("char"), 0, "0");
    class_register(S("nobox"), k);
    // Set last, since a non-null g_class is what marks both classes as registered.
    g_class = k;
}

// A null provider is passed as no arguments at all, so fp_new leaves the provider empty and the
// window works on the program's own slots.
void *filepreferences_new(void *provider) {
    filepreferences_classslot();
    atom a;
    atom_setobj(&a, provider);
    return object_new_typed(S("nobox"), S("filepreferences"), provider ? 1 : 0, &a);
}

// Shows the window, making it only if it is not already there. A null provider keeps the current
// one instead of clearing it.
void filepreferences_open(void *obj, void *provider) {
    auto *x = static_cast<filepreferences *>(obj);
    if (!x || !object_is_valid(x)) return;
    if (provider) x->provider = provider;
    if (!x->patcher) make_window(x);
    if (!x->patcher) return;
    // The view is looked up only after vis, since a patcher not yet shown may have none. Setting
    // its owner ties the view to this record.
    object_method(x->patcher, S("vis"));
    if (void *view = jpatcher_get_firstview(x->patcher)) object_attr_setobj(view, S("owner"), x);
    // A new viewer holds 0 rows, so this call adds all of them the first time; for a window
    // already open it picks up changes to the slots.
    refresh_rows(x);
    refresh_commands(x);
}

void *filepreferences_patcher(void *x) { return x ? static_cast<filepreferences *>(x)->patcher : nullptr; }
void *filepreferences_viewer(void *x) { return x ? static_cast<filepreferences *>(x)->viewer : nullptr; }
// Counts the rows the table holds, which is 0 before the window is made and after it closes, even
// when slots exist.
long filepreferences_rowcount(void *x) {
    auto *f = static_cast<filepreferences *>(x);
    return f && f->viewer ? f->viewer->rows : 0;
}

// With enabled_only the command is only tested. Otherwise it runs if enabled, and the result is
// its state from before the run, so 1 after removepath does not mean it can be run again.
long filepreferences_command(void *obj, symbol *command, bool enabled_only) {
    auto *x = static_cast<filepreferences *>(obj);
    if (!x || !command) return 0;
    long on = cmd_enabled(x, command);
    if (!enabled_only && on) cmd_run(x, command);
    return on;
}

}  // namespace kiv
