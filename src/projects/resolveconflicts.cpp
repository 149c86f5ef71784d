// The Resolve Conflicts window of a device patcher: one row per entry of the
// device's collective whose disk version differs, with the device's and the
// disk's date and size, and a menu cell choosing which version the unfreeze
// keeps. The owner (`resolveconflicts`) lives in the device patcher's object
// extension, so a second request brings the same window forward; the window's
// place is kept there (`rcpreferences`) when it closes.
#include "projects/resolveconflicts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/xpcoll.h"
#include "patcher/loading.h"
#include "platform/systemservices.h"
#include "projects/collective.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }
const char *tr(const char *s) { return symbol_tr(S(s))->name; }
// Hands back the pointer itself while the kernel still knows the object and null otherwise, so a
// stored pointer can be tested and used in one expression.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

enum { kActionNone = 0, kActionLeave = 1, kActionCollective = 2, kActionDisk = 3 };
constexpr uint32_t kBundle = 0x694c6158;  // 'iLaX'

struct t_rcowner;

// The box that shows the table. The jbox must stay the first member, because the same pointer is
// used both as the viewer and as its box. The owner pointer is only a back link: owner_new sets it
// after the box is made and owner_free clears it, so code here must cope with null.
struct t_rcviewer {
    jbox box;
    jdataview *dv;
    t_rcowner *owner;
    double brgba[4], frgba[4], frgba2[4];
    double rowheight;
};

// Ties a device to its window. The owner frees the window, while the viewer is a box inside that
// window and is never freed from here. It is attached to all three objects, but acts only on the
// freeing of the window or the device.
struct t_rcowner {
    object_header header;
    void *window;
    t_rcviewer *viewer;
    void *device;
    // Read once from the device in owner_new and not attached to, so no message tells of its end;
    // coll_of checks that it is still valid before the table uses it.
    xpcoll *coll;
    // Set at the start of owner_free, so that a "free" message arriving during the teardown does
    // not make owner_notify free the owner a second time.
    char freeing;
};

// A rectangle wrapped in an object, so that it can be stored in the device's object extension and
// outlive the window. It holds left, top, width and height.
struct t_rcpreferences {
    object_header header;
    double rect[4];
};

// Null until define_classes has run; resolveconflicts_open tests g_owner to decide whether the
// classes still have to be made.
class_record *g_viewer = nullptr, *g_owner = nullptr, *g_prefs = nullptr;

// Labels, translated once when the classes are made.
std::string g_usedevice, g_usedisk, g_choose, g_noaction, g_devicemenu, g_diskmenu;

xpcoll *coll_of(t_rcviewer *v) {
    t_rcowner *o = v ? v->owner : nullptr;
    return o && o->coll && object_is_valid(o->coll) ? o->coll : nullptr;
}

// Builds the list anew on each call, in the order of the collective's entries. With entries A, B
// and C where B does not conflict, row 1 is A and row 2 is C; if A later stops conflicting, row 1
// means C. A row number must therefore not be kept as the identity of an entry.
std::vector<xpcentry *> conflicts(xpcoll *c) {
    std::vector<xpcentry *> out;
    if (!c) return out;
    for (xpcentry *e : xpcoll_items<xpcentry>(c->entries))
        if (xpcentry_isconflict(e)) out.push_back(e);
    return out;
}

// Row references are the row numbers, counting from 1.
xpcentry *entry_of(t_rcviewer *v, void *row) {
    const long r = long(reinterpret_cast<intptr_t>(row));
    std::vector<xpcentry *> all = conflicts(coll_of(v));
    // A number below 1 or past the end gives null, which happens when the conflicts became fewer
    // since the rows were last updated. Callers treat null as a row without content.
    return r >= 1 && size_t(r) <= all.size() ? all[size_t(r - 1)] : nullptr;
}

// The collective answers with a plain number carried in the pointer-sized return value. It has to
// agree with the length of conflicts(), as update_rows makes rows from this count and entry_of
// looks them up in that list.
long count_conflicts(xpcoll *c) {
    return c ? long(reinterpret_cast<intptr_t>(object_method(c, S("numconflicts")))) : 0;
}

// The format must hold exactly one %s. The result is cut at 511 bytes.
std::string format(const char *fmt, const std::string &arg) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, arg.c_str());
    return buf;
}

}  // namespace

// Makes the text of a version cell, the date followed by a rounded size, for both the device and
// the disk side so that the two can be compared by eye.
std::string resolveconflicts_versiontext(uint64_t moddate, int64_t size, uint32_t type) {
    char date[128] = "";
    systime_daterecord d{};
    // The date is made signed before the subtraction, so an early or zero date turns negative
    // instead of wrapping to a huge number. A moddate of 2082844801 gives 1000 ms.
    const int64_t ms = (int64_t(moddate) - 2082844800LL) * 1000;
    systime_mstodatetime(ms, &d);
    sysdateformat_formatdatetime(&d, 16, nullptr, date, sizeof date);
    std::string out = date;
    char tail[64] = "";
    // Entries of this type show the date alone, without a size.
    if (type == kBundle) return out;
    // Sizes are cut down to whole units, not rounded up: 1023 stays "1023 bytes", 1536 becomes "1
    // KB", 1048575 becomes "1023 KB" and 1048576 becomes "1 MB".
    if (size < 1024)
        sprintf_tr(tail, " - %ld bytes", long(size));
    else if (size > 1048575)
        sprintf_tr(tail, " - %ld MB", long(size / 1048576));
    else
        sprintf_tr(tail, " - %ld KB", long(size / 1024));
    return out + tail;
}

namespace {

std::string device_text(const xpcentry *e) { return resolveconflicts_versiontext(e->moddate, int64_t(e->size), e->type); }
std::string disk_text(const xpcentry *e) {
    // Going through uint32_t keeps a disk size with its top bit set positive; widened directly
    // from a signed value it would show as a negative number of bytes.
    return resolveconflicts_versiontext(e->diskmoddate, int64_t(uint32_t(e->disksize)), e->type);
}

// ---- the table ----

void *viewer_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *v = static_cast<t_rcviewer *>(object_alloc(g_viewer));
    if (!v) return nullptr;
    if (jbox_new(&v->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(v);
        return nullptr;
    }
    v->box.object = v;
    v->owner = nullptr;
    // Set before the dictionary is applied, so that a row height given there wins: owner_new
    // passes 22, and the dataview below is then set to 22, not 14.
    v->rowheight = 14;
    attr_dictionary_process(v, d);
    v->dv = jdataview_new();
    jdataview_setclient(v->dv, v);
    jdataview_setheight(v->dv, long(v->rowheight));
    // Read back once the dictionary has been applied. An empty font name or a size of 0 leaves the
    // dataview's own setting alone.
    if (symbol *font = object_attr_getsym(v, S("fontname")); font && font->name[0]) jdataview_setfontname(v->dv, font);
    if (double size = object_attr_getfloat(v, S("fontsize")); size > 0) jdataview_setfontsize(v->dv, size);
    jcolor_linkcolor(v->dv, S("inspector_selectedrow"), S("selectcolor"));
    jcolor_linkcolor(v->dv, S("inspector_background"), S("rowcolor1"));
    jcolor_linkcolor(v->dv, S("refbar_stripe2"), S("rowcolor2"));
    jcolor_linkcolor(v->dv, S("kivwindow_posttext"), S("headertextcolor"));
    jcolor_linkcolor(v->dv, S("inspector_header_background"), S("headerbgcolor"));
    jcolor_linkcolor(v->dv, S("inspector_headerline"), S("headerlinecolor"));
    struct Col {
        const char *name, *label;
        long width, maximum;
    } cols[] = {{"name", "Name", 200, 450},
                {"device", "Device Version", 160, 250},
                {"action", "Action", 140, 250},
                {"disk", "Disk Version", 160, 250}};
    for (const Col &c : cols) {
        // The untranslated name is the key that the cell methods compare with, so renaming a
        // column here without changing them leaves its cells empty. Only the label is translated.
        jcolumn *col = jdataview_addcolumn(v->dv, S(c.name), nullptr);
        if (!col) continue;
        jcolumn_setlabel(col, S(tr(c.label)));
        jcolumn_setwidth(col, c.width);
        jcolumn_setminwidth(col, 35);
        jcolumn_setmaxwidth(col, c.maximum);
        jcolumn_sethideable(col, 1);
        // Only this column is editable. The message names must match those that define_classes
        // adds to the viewer's class.
        if (!std::strcmp(c.name, "action")) {
            jcolumn_setrowcomponentmsg(col, S("action_rowcomponent"));
            jcolumn_setvaluemsg(col, S("action_setvalue"), nullptr, nullptr);
            jcolumn_setcelltextcolormsg(col, S("getcelltextcolor"));
            jcolumn_setcelltextstylemsg(col, S("getcelltextstyle"));
        }
    }
    jbox_ready(&v->box);
    return v;
}

// Clears dv after freeing the dataview, which update_rows takes as a sign that there is no table
// to fill.
void viewer_free(t_rcviewer *v) {
    jbox_free(&v->box);
    if (v->dv) dataview_freewithviews(v->dv);
    v->dv = nullptr;
}

void *viewer_notify(t_rcviewer *v, symbol *s, symbol *msg, void *sender, void *data) {
    jbox_notify(&v->box, s, msg, sender, data);
    return nullptr;
}
// Gives each patcher view its own view of the table; viewer_freeview releases it again when that
// patcher view goes.
void *viewer_newview(t_rcviewer *v, void *view) {
    jdataview_patchervis(v->dv, view, v);
    return nullptr;
}
void *viewer_freeview(t_rcviewer *v, void *view) {
    dataview_releaseview(v->dv, view);
    return nullptr;
}
// Stretches the box from its own top left corner to the window's right and bottom edges. With the
// box at x 10, a width of 660 gives 650; a window smaller than the offset gives 0, not a negative
// size.
void *viewer_containersizechange(t_rcviewer *v, double width, double height) {
    rect r{};
    jbox_get_patching_rect(&v->box, &r);
    jgraphics_point size{std::max(0.0, width - r.x), std::max(0.0, height - r.y)};
    jbox_set_patching_size(&v->box, &size);
    return reinterpret_cast<void *>(intptr_t(1));
}
// The row's object is the row reference itself, which is a number in a pointer's clothing and must
// never be dereferenced.
void *viewer_getrowobject(t_rcviewer *, void *row) { return row; }
// Answers both "selected" and "unselected". Nothing needs recording, since the reveal command asks
// the table for its selection when it runs.
void *viewer_nothing(t_rcviewer *) { return nullptr; }

// Every action other than the two real choices, kActionLeave included, reads as an open question.
std::string action_text(uint32_t action) {
    if (action == kActionCollective) return g_usedevice;
    if (action == kActionDisk) return g_usedisk;
    return g_choose;
}

void *viewer_getcelltext(t_rcviewer *v, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    // Emptied first, so that a row without an entry or an unknown column shows a blank cell and
    // not old buffer contents.
    buf[0] = 0;
    xpcentry *e = entry_of(v, row);
    if (!e) return nullptr;
    std::string text;
    if (column == S("name"))
        text = e->name ? e->name->name : "";
    else if (column == S("device"))
        text = device_text(e);
    else if (column == S("disk"))
        text = disk_text(e);
    else if (column == S("action"))
        text = action_text(e->mergeaction);
    // Printed through %s because a file name may itself contain a percent sign; text too long for
    // the cell's buffer is cut.
    std::snprintf(buf, size_t(size), "%s", text.c_str());
    return nullptr;
}

// Position of an action in the cell's menu: 0 for undecided, 1 for the device, 2 for the disk. It
// must mirror kActions in viewer_action_setvalue, which maps the position back.
long menu_index(uint32_t action) { return action == kActionCollective ? 1 : action == kActionDisk ? 2 : 0; }

// On entry count holds the room in argv, on return the number of values written. Only the action
// column has a value, the menu position; the others answer 0.
void *viewer_getcellvalue(t_rcviewer *v, symbol *column, void *row, long *count, atom *argv) {
    if (!count) return nullptr;
    xpcentry *e = entry_of(v, row);
    if (column != S("action") || !e || *count < 1 || !argv) {
        *count = 0;
        return nullptr;
    }
    atom_setlong(argv, menu_index(e->mergeaction));
    *count = 1;
    return nullptr;
}

void *viewer_getcellmenu(t_rcviewer *v, symbol *column, void *row, long *count, atom *argv, char **enabled,
                         long *current) {
    xpcentry *e = entry_of(v, row);
    // The menu is all or nothing: with room for fewer than three items none is offered.
    if (!count || !argv || !e || column != S("action") || *count < 3) {
        if (count) *count = 0;
        return nullptr;
    }
    // "Older" when this side is not newer than the other.
    const char *devicewhen = e->moddate <= e->diskmoddate ? tr("Older") : tr("Newer");
    // Each side is judged on its own, so equal dates make both sides "Older". With 100 on the
    // device and 200 on disk, the device is "Older" and the disk "Newer".
    const char *diskwhen = e->diskmoddate <= e->moddate ? tr("Older") : tr("Newer");
    char devicepart[256], diskpart[256];
    // The translated label serves as the format here, so every translation must keep its single %s
    // for the word "Older" or "Newer".
    std::snprintf(devicepart, sizeof devicepart, g_devicemenu.c_str(), devicewhen);
    std::snprintf(diskpart, sizeof diskpart, g_diskmenu.c_str(), diskwhen);
    atom_setsym(&argv[0], S(g_noaction.c_str()));
    atom_setsym(&argv[1], S(format("\u2190 %s", devicepart).c_str()));
    atom_setsym(&argv[2], S(format("%s \u2192", diskpart).c_str()));
    *count = 3;
    // One flag per item, all switched on. The array is not freed here but handed out through the
    // pointer; if it cannot be allocated, the pointer is null and the menu is still returned.
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(3));
        if (*enabled) std::fill(*enabled, *enabled + 3, char(1));
    }
    if (current) *current = menu_index(e->mergeaction);
    return nullptr;
}

void *viewer_action_rowcomponent(t_rcviewer *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 5;
    if (options) *options = 5;
    return nullptr;
}

// Takes the menu position, not the action value, and stores the action in the collective's entry
// itself. The count arrives as a number in a pointer argument.
void *viewer_action_setvalue(t_rcviewer *v, symbol *, void *row, void *count, atom *argv) {
    xpcentry *e = entry_of(v, row);
    if (!e || reinterpret_cast<intptr_t>(count) < 1 || !argv) return nullptr;
    // In the order of the items made by viewer_getcellmenu: position 2 gives kActionDisk, whose
    // value is 3. Adding or moving an item means changing this table, menu_index and the range
    // check below together.
    static const uint32_t kActions[] = {kActionNone, kActionCollective, kActionDisk};
    const long index = long(atom_getlong(argv));
    if (index < 0 || index > 2) return nullptr;
    // The collective's counts are marked dirty only when the choice really changes, so picking the
    // same item again leaves them as they are.
    if (e->mergeaction != kActions[index]) {
        e->mergeaction = kActions[index];
        if (xpcoll *c = coll_of(v)) c->countsdirty = 1;
    }
    jdataview_redrawrow(v->dv, row);
    return nullptr;
}

// Paints undecided rows red. In other cases the output is left untouched, and the caller's colour
// stands.
void *viewer_getcelltextcolor(t_rcviewer *v, symbol *column, void *row, jrgba *out) {
    xpcentry *e = entry_of(v, row);
    if (out && e && column == S("action") && e->mergeaction != kActionCollective && e->mergeaction != kActionDisk)
        *out = jrgba{1, 0, 0, 1};
    return nullptr;
}

// Uses the same test as viewer_getcelltextcolor, so that colour and style mark the same rows; keep
// the two in step.
void *viewer_getcelltextstyle(t_rcviewer *v, symbol *column, void *row, int32_t *style, int32_t *) {
    xpcentry *e = entry_of(v, row);
    if (style && e && column == S("action") && e->mergeaction != kActionCollective && e->mergeaction != kActionDisk)
        *style = 1;
    return nullptr;
}

// Opens the version that was clicked. Both have the same file name and differ only in the folder:
// the collective's volume for the device, the entry's disk path for the disk. The name and action
// columns open nothing.
void *viewer_doubleclick(t_rcviewer *v, symbol *column, void *row) {
    xpcentry *e = entry_of(v, row);
    xpcoll *c = coll_of(v);
    if (!e || !c || !e->name) return nullptr;
    void *opened = nullptr;
    if (column == S("device"))
        opened = fileload(e->name->name, c->volume);
    else if (column == S("disk") && e->diskpath)
        opened = fileload(e->name->name, short(e->diskpath));
    // What was loaded may be of any class, so "vis" is sent only if the object has such a method.
    if (opened && zgetfn(opened, S("vis"))) object_method(opened, S("vis"));
    return nullptr;
}

// ---- the owner ----

void update_rows(t_rcowner *x) {
    t_rcviewer *v = x->viewer;
    if (!v || !v->dv) return;
    const long n = count_conflicts(x->coll);
    long m = jdataview_getnumrows(v->dv);
    if (m < n) {
        for (long r = m + 1; r <= n; ++r) {
            void *ref = reinterpret_cast<void *>(intptr_t(r));
            jdataview_addrow(v->dv, ref);
            jdataview_showrow(v->dv, ref);
        }
    } else if (m > n) {
        for (long r = m; r > n; --r) jdataview_deleterow(v->dv, reinterpret_cast<void *>(intptr_t(r)));
    } else {
        // An unchanged number of rows does not mean unchanged entries, so every row is drawn
        // again.
        for (long r = 1; r <= n; ++r) jdataview_redrawrow(v->dv, reinterpret_cast<void *>(intptr_t(r)));
    }
    jdataview_resort(v->dv);
}

// Prefers the rectangle of the window's first view and falls back on the window itself when it has
// no view.
void window_rect(void *window, double out[4]) {
    void *view = window ? jpatcher_get_firstview(window) : nullptr;
    object_attr_getdouble_array(view ? view : window, S("rect"), 4, out);
}

// Undoes the links of owner_new. A pointer that owner_notify has already cleared is skipped, which
// is how the same routine serves both when the window goes first and when the device does.
void owner_free(t_rcowner *x) {
    x->freeing = 1;
    if (valid(x->device)) {
        // Takes the owner out of the device's store, or the next resolveconflicts_open would find
        // a freed object there.
        object_obex_chuck(x->device, S("resolveconflicts_editor"));
        object_detach_byptr(x, x->device);
    }
    x->device = nullptr;
    if (x->viewer) {
        object_detach_byptr(x, x->viewer);
        // The viewer lives on until its window is freed below; without the back link coll_of gives
        // null and its cells come out empty.
        x->viewer->owner = nullptr;
    }
    x->viewer = nullptr;
    if (void *w = x->window) {
        // Cleared and detached before the window is freed, so that its end is not reported back to
        // this half-freed owner.
        x->window = nullptr;
        object_detach_byptr(x, w);
        object_free(w);
    }
}

void *owner_notify(t_rcowner *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg != S("free") || x->freeing) return nullptr;
    if (sender && sender == x->window) {
        // The window's place is kept with the device patcher for the next window.
        if (valid(x->device)) {
            auto *prefs = static_cast<t_rcpreferences *>(object_alloc(g_prefs));
            if (prefs) {
                // The rectangle has to be read now, while the closing window can still be asked
                // for it.
                window_rect(x->window, prefs->rect);
                void *old = nullptr;
                // An earlier rectangle is taken out and freed before the new one goes in under the
                // same key, so the device keeps one at most.
                if (object_obex_lookup(x->device, S("resolveconflicts_editor_prefs"), &old) == KIV_ERR_NONE && old) {
                    object_obex_chuck(x->device, S("resolveconflicts_editor_prefs"));
                    object_free(old);
                }
                object_obex_store(x->device, S("resolveconflicts_editor_prefs"), prefs);
            }
        }
        object_detach_byptr(x, x->window);
        // With both pointers cleared, owner_free neither frees the window that is already on its
        // way out nor touches its viewer.
        x->window = nullptr;
        x->viewer = nullptr;
        object_free(x);
    } else if (sender && sender == x->device) {
        object_detach_byptr(x, x->device);
        // Cleared so that owner_free leaves the vanishing device alone; it still closes the
        // window, which has no purpose without the device.
        x->device = nullptr;
        object_free(x);
    }
    return nullptr;
}

long owner_updatecommand(t_rcowner *x, symbol *cmd, long *handled) {
    if (handled) *handled = 1;
    return cmd ? object_commandenabled(x, cmd) : 0;
}

// The disk file of the first selected row.
void *cmd_revealinfinder(t_rcowner *x, symbol *, void *, void *, void *) {
    if (!x->viewer) return nullptr;
    void **rows = jdataview_getselectedrows(x->viewer->dv);
    xpcentry *e = rows && rows[0] ? entry_of(x->viewer, rows[0]) : nullptr;
    // The array of selected rows is ours to free. The entry found through it belongs to the
    // collective and stays usable.
    if (rows) sysmem_freeptr(rows);
    if (!e || !e->diskpath || !e->name) return nullptr;
    void *ws = object_new_typed(S("nobox"), S("workspace"), 0, nullptr);
    if (!ws) return nullptr;
    object_method(ws, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(e->diskpath)), e->name);
    object_free(ws);
    return nullptr;
}

long en_revealinfinder(t_rcowner *x, symbol *) { return x->viewer && jdataview_hasselectedrows(x->viewer->dv) ? 1 : 0; }
long en_always(t_rcowner *, symbol *) { return 1; }

// Numbers the conflicts as the row references do, which need not be the order on screen once the
// table is sorted.
void *cmd_listconflicts(t_rcowner *x, symbol *, void *, void *, void *) {
    long r = 0;
    for (xpcentry *e : conflicts(x->coll))
        post("conflict %ld: %s: device (%s), disk (%s)", ++r, e->name ? e->name->name : "", device_text(e).c_str(),
             disk_text(e).c_str());
    return nullptr;
}

void *cmd_refreshconflicts(t_rcowner *x, symbol *, void *, void *, void *) {
    update_rows(x);
    return nullptr;
}

// Lets a command also be sent as an ordinary message. The result is set to 1 whether or not the
// command found anything to do.
long command_message(t_rcowner *x, symbol *s, long, atom *, atom *rv) {
    object_handlecommand(x, s, nullptr, nullptr, nullptr);
    if (rv) atom_setlong(rv, 1);
    return 0;
}

// Returns null only when the owner itself cannot be allocated. If the window or the box fails, the
// owner comes back without it, so callers must check both pointers.
t_rcowner *owner_new(void *device) {
    auto *x = static_cast<t_rcowner *>(object_alloc(g_owner));
    if (!x) return nullptr;
    x->window = nullptr;
    x->viewer = nullptr;
    x->device = device;
    x->freeing = 0;
    x->coll = static_cast<xpcoll *>(object_attr_getobj(device, S("collective")));
    // Makes the device's "free" message reach owner_notify.
    object_attach_byptr_register(x, device, S("nobox"));
    // Used when the device holds no rectangle from an earlier window. The last two numbers also
    // size the box, which thus fills the window from the start.
    double r[4] = {200, 100, 660, 380};
    void *prefs = nullptr;
    if (object_obex_lookup(device, S("resolveconflicts_editor_prefs"), &prefs) == KIV_ERR_NONE && prefs)
        std::copy(static_cast<t_rcpreferences *>(prefs)->rect, static_cast<t_rcpreferences *>(prefs)->rect + 4, r);
    symbol *name = object_attr_getsym(device, S("name"));
    char title[600];
    sprintf_tr(title, "%s Conflicts", name ? name->name : "");
    // Numbers go through the text; the title is set as a value (it may hold any character).
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                       "@noedit 1 @toolbarid resolveconflictswindow",
                                       r[0], r[1], r[2], r[3], 1.0, 1.0, 1.0, 1.0);
    if (d) {
        atom a;
        atom_setobj(&a, d);
        x->window = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        object_free(d);
    }
    if (!x->window) return x;
    object_attr_setsym(x->window, S("title"), S(title));
    object_attr_setlong(x->window, S("locked"), 1);
    object_attr_setlong(x->window, S("enablehscroll"), 0);
    object_attr_setlong(x->window, S("enablevscroll"), 0);
    object_attach_byptr_register(x, x->window, S("nobox"));
    symbol *face = systemfont_getname();
    const char *font = face && face->name[0] ? face->name : "Arial";
    // The font name is quoted because it may contain spaces, which would otherwise split it into
    // several values.
    dictionary *boxd = dictionary_sprintf(
        "@kivclass rcviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 14. @rowheight 22.", 0.0,
        0.0, r[2], r[3], quotestring(font));
    void *box = nullptr;
    if (boxd) {
        // The box description must sit under the key "box". Freeing the wrapper is the only
        // release here, as the description has become part of it.
        dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, S("box"), boxd);
        box = newobject_fromdictionary(x->window, wrap);
        object_free(wrap);
    }
    if (box) {
        x->viewer = static_cast<t_rcviewer *>(jbox_get_object(box));
        // The link is made only after the box exists; until then the viewer has no collective and
        // its rows resolve to nothing.
        x->viewer->owner = x;
        object_attach_byptr_register(x, x->viewer, S("nobox"));
    } else {
        error("could not make rcviewer");
    }
    return x;
}

// Must run before any owner or viewer is made, since both are allocated from the class records set
// here.
void define_classes() {
    g_usedevice = format("\u2190 %s", tr("Use Device Version"));
    g_usedisk = format("%s \u2192", tr("Use Disk Version"));
    g_choose = tr("Choose...");
    g_noaction = tr("No Action");
    g_devicemenu = tr("Use (%s) Device Version");
    g_diskmenu = tr("Use (%s) Disk Version");

    class_record *c = class_new("rcviewer", as_method(&viewer_new), as_method(&viewer_free), long(sizeof(t_rcviewer)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&viewer_notify), "notify");
    cant(as_method(&viewer_newview), "newpatcherview");
    cant(as_method(&viewer_freeview), "freepatcherview");
    cant(as_method(&viewer_containersizechange), "containersizechange");
    cant(as_method(&viewer_getrowobject), "getrowobject");
    cant(as_method(&viewer_nothing), "selected");
    cant(as_method(&viewer_nothing), "unselected");
    cant(as_method(&viewer_getcelltext), "getcelltext");
    cant(as_method(&viewer_getcellvalue), "getcellvalue");
    cant(as_method(&viewer_getcellmenu), "getcellmenu");
    cant(as_method(&viewer_action_setvalue), "action_setvalue");
    cant(as_method(&viewer_action_rowcomponent), "action_rowcomponent");
    cant(as_method(&viewer_getcelltextcolor), "getcelltextcolor");
    cant(as_method(&viewer_getcelltextstyle), "getcelltextstyle");
    cant(as_method(&viewer_doubleclick), "doubleclick");
    auto colour = [c](const char *name, size_t offset, const char *deflt) {
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                               0, long(offset)));
        class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(name), "default", S("float64"), 0, deflt);
    };
    colour("brgba", offsetof(t_rcviewer, brgba), "1. 1. 1. 1.");
    colour("frgba", offsetof(t_rcviewer, frgba), "0.96 0.96 0.96 1.");
    colour("frgba2", offsetof(t_rcviewer, frgba2), "0.65 0.67 0.75 1.");
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr, long(offsetof(t_rcviewer, rowheight))));
    class_attr_addattr_parse(c, S("rowheight"), "default", S("float64"), 0, "14");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    // Closed to setting from outside: viewer_free frees whatever dv points to, so it has to remain
    // the dataview made in viewer_new.
    class_addattr(c, attr_offset_new("dv", S("object"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER, nullptr,
                                     nullptr, long(offsetof(t_rcviewer, dv))));
    class_register(S("box"), c);
    g_viewer = c;

    // Has no creation method, because owner_new allocates the object directly and fills in its
    // fields.
    class_record *k = class_new("resolveconflicts", nullptr, as_method(&owner_free), long(sizeof(t_rcowner)), nullptr, 0);
    class_addmethod(k, as_method(&owner_notify), "notify", atomtype_cant, 0);
    class_addmethod(k, as_method(&owner_updatecommand), "updatecommand", atomtype_cant, 0);
    class_addcommand(k, as_method(&cmd_revealinfinder), as_method(&en_revealinfinder), as_method(&command_message),
                     S("revealinfinder"));
    class_addcommand(k, as_method(&cmd_listconflicts), as_method(&en_always), as_method(&command_message),
                     S("listconflicts"));
    class_addcommand(k, as_method(&cmd_refreshconflicts), as_method(&en_always), as_method(&command_message),
                     S("refreshconflicts"));
    class_register(S("nobox"), k);
    g_owner = k;

    class_record *p = class_new("rcpreferences", nullptr, nullptr, long(sizeof(t_rcpreferences)), nullptr, 0);
    class_register(S("nobox"), p);
    g_prefs = p;
}

}  // namespace

// Shows the existing window for a device or makes a new one, and updates the rows either way. The
// result is null for an invalid device or a failed allocation.
void *resolveconflicts_open(void *device) {
    if (!device || !object_is_valid(device)) return nullptr;
    if (!g_owner) define_classes();
    void *existing = nullptr;
    if (object_obex_lookup(device, S("resolveconflicts_editor"), &existing) == KIV_ERR_NONE && existing) {
        auto *x = static_cast<t_rcowner *>(existing);
        // An owner can exist without a window if making it failed, so this is checked before the
        // window is brought forward.
        if (valid(x->window)) object_method(x->window, S("vis"));
        update_rows(x);
        return x;
    }
    t_rcowner *x = owner_new(device);
    if (!x) return nullptr;
    // Not owned by the store: the owner frees itself with its window or its device.
    object_obex_storeflags(device, S("resolveconflicts_editor"), x, 1);
    if (x->window) {
        object_method(x->window, S("vis"));
        if (void *view = jpatcher_get_firstview(x->window)) object_attr_setobj(view, S("owner"), x);
    }
    update_rows(x);
    return x;
}

// The argument is cast unchecked, so it must be null or a pointer that resolveconflicts_open
// returned and that is still alive.
void *resolveconflicts_window(void *owner) { return owner ? static_cast<t_rcowner *>(owner)->window : nullptr; }
void *resolveconflicts_viewer(void *owner) { return owner ? static_cast<t_rcowner *>(owner)->viewer : nullptr; }

}  // namespace kiv
