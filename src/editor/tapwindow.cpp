// The watchpoints window. A `tapcontroller` owns a locked patcher window
// holding one `tapviewer` box; the box's table has one `tapdisplay` row per
// watchpoint, attached to it so the row is redrawn when a message passes or
// the mode changes and deleted when the watchpoint goes. Changing a mode or
// removing a watchpoint is an undoable step of the watched patcher.
#include "editor/tapwindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "dataview/dataview.h"
#include "editor/jed.h"
#include "kernel/class_internal.h"
#include "kernel/trace.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/inspector.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "patcher/wiretap.h"
#include "graphics/screenrect.h"

namespace kiv::editor {

namespace {

// Symbols are compared by pointer throughout, as in msg == S("free"), so each name has to pass
// through here first.
symbol *S(const char *s) { return gensym(s); }
// The text returned belongs to the translated symbol, so callers do not free it.
const char *tr(const char *s) { return symbol_tr(S(s))->name; }

constexpr const char *kWidthsFile = "tapwindow.kivpref";

// ---- classes and globals ---------------------------------------------------------------------

struct tapviewer;

// A row borrows both pointers. While tap is set, the row is attached to it and must detach before
// it is freed. tap becomes null when the watchpoint goes first, and viewer becomes null when the
// table goes first.
struct tapdisplay {
    object_header header;
    wiretap *tap;
    tapviewer *viewer;
    // Filled when the row is made. While it is still empty, viewer_getcelltext looks the title up
    // again.
    symbol *title;
};

// The storage comes from object_alloc, which is told just the size of the struct, so no C++
// constructor runs. That is why rows is a pointer to a vector made in viewer_new and deleted in
// viewer_free, and not a vector member.
struct tapviewer {
    jbox box;
    jdataview *dv;
    std::vector<tapdisplay *> *rows;
    double brgba[4], frgba[4], frgba2[4];
    // Read once, when viewer_new sets the height of the table's rows.
    double rowheight;
};

// Owns the patcher, the widths dictionary and the timer. The viewer and the notice are boxes
// living inside the patcher, so they go with it and are not freed separately.
struct tapcontroller {
    object_header header;
    void *patcher;
    tapviewer *viewer;
    // The last known column widths, read from the preference file or replaced by save_widths. Null
    // when nothing has been saved, and then the columns keep the widths given in viewer_new.
    dictionary *widths;
    void *notice;     // the comment that says watchpoints record nothing while debugging is off
    juce::Timer *timer;  // looks at the debugging switch while the window exists
    int noticeshown;  // whether the notice shows (-1 before the first look)
};

class_record *g_rowclass = nullptr;
class_record *g_viewerclass = nullptr;
class_record *g_controllerclass = nullptr;
tapcontroller *g_controller = nullptr;
void *g_lasthistory = nullptr;  // the last history window made (tests)
tapviewer *g_viewer = nullptr;
// x, y, width and height for the next window. It outlives the controller: closing a window stores
// its rectangle here, and the preference setter writes it too.
double g_rect[4] = {300, 100, 380, 400};

// ---- tapdisplay ---------------------------------------------------------------------------------

// What names a watchpoint's patcher in the table: its title, else (a patcher
// opened from a file has no title of its own) its name, else its file name.
symbol *patcher_title(wiretap *tap) {
    // The patcher may already be gone while its watchpoint still exists, so its validity is tested
    // before any title is read.
    void *patcher = wiretap_patcher(tap);
    if (!patcher || !object_is_valid(patcher)) return S("");
    for (symbol *s : {jpatcher_get_title(patcher), jpatcher_get_name(patcher), jpatcher_get_filename(patcher)})
        if (s && s->name[0]) return s;
    return S("");
}

// Makes a row without putting it in the table; viewer_addrow does that. Registering it under a
// unique name keeps rows from colliding, and attaching it to the watchpoint is what brings "free"
// and "attr_modified" to row_notify. Returns null if the allocation fails.
tapdisplay *row_new(tapviewer *v, wiretap *tap) {
    auto *r = static_cast<tapdisplay *>(object_alloc(g_rowclass));
    if (!r) return nullptr;
    r->tap = tap;
    r->viewer = v;
    r->title = patcher_title(tap);
    object_register(S("nobox"), symbol_unique(), r);
    object_attach_byptr(r, tap);
    return r;
}

// A null tap means that row_notify has already seen the watchpoint go, and there is nothing left
// to detach from.
void row_free(tapdisplay *r) {
    if (r->tap) object_detach_byptr(r, r->tap);
    r->tap = nullptr;
}

// Takes the row out of the table and the list but does not free it; the caller does that
// afterwards, when neither refers to it any more. The viewer is null once viewer_free has begun
// dropping its rows.
void viewer_droprow(tapviewer *v, tapdisplay *r) {
    if (!v) return;
    jdataview_deleterow(v->dv, r);
    v->rows->erase(std::remove(v->rows->begin(), v->rows->end(), r), v->rows->end());
}

// The row may free itself in here, so after the "free" branch nothing may touch r. Clearing tap
// first has two effects: row_free skips the detach, and row_of answers null for this row if the
// table asks about it while deleting it.
void row_notify(tapdisplay *r, symbol *, symbol *msg, void *sender, void *data) {
    if (!r->tap || sender != r->tap) return;
    if (msg == S("free")) {
        r->tap = nullptr;  // going away: nothing to detach from
        viewer_droprow(r->viewer, r);
        object_free(r);
        return;
    }
    // For this message data is the attribute object that changed, and its name decides. A new
    // message or a new mode redraws the whole row, so cells such as the count are refreshed along
    // with the value.
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if ((name == S("lastmessage") || name == S("flags")) && r->viewer) jdataview_redrawrow(r->viewer->dv, r);
    }
}

// ---- tapviewer: the table's client -------------------------------------------------------------

void viewer_addrow(tapviewer *v, wiretap *tap) {
    // A watchpoint gets one row at most, however often it is announced.
    for (tapdisplay *r : *v->rows)
        if (r->tap == tap) return;
    if (tapdisplay *r = row_new(v, tap)) {
        v->rows->push_back(r);
        jdataview_addrow(v->dv, r);
    }
}

// Hears about additions and about the debugging switch. Removals need no case here, since each row
// hears its own watchpoint being freed.
void heard_list(void *owner, wiretap *tap, symbol *what) {
    auto *v = static_cast<tapviewer *>(owner);
    if (what == S("added") && tap) {
        viewer_addrow(v, tap);
    } else if (what == S("changed") && !tap) {
        // Debugging switched off: every row is drawn again.
        for (tapdisplay *r : *v->rows) jdataview_redrawrow(v->dv, r);
    }
}

// The table hands rows back as bare pointers. The address is compared with the rows still held
// before anything is read through it, so a row already dropped gives null. A row whose watchpoint
// has gone gives null too, so callers may use r->tap without testing it.
tapdisplay *row_of(tapviewer *v, void *row) {
    for (tapdisplay *r : *v->rows)
        if (r == row) return r->tap ? r : nullptr;
    return nullptr;
}

// An empty label skips the translation lookup and leaves the header blank, as for the number
// column. Returns null when the table refuses the column, and callers then skip the column's
// further settings.
jcolumn *add_column(tapviewer *v, const char *name, const char *label, long width, long minimum, long maximum,
                    bool hideable) {
    jcolumn *c = jdataview_addcolumn(v->dv, S(name), nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, S(label[0] ? tr(label) : ""));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, minimum);
    jcolumn_setmaxwidth(c, maximum);
    jcolumn_sethideable(c, hideable ? 1 : 0);
    return c;
}

void *viewer_new(symbol *, long argc, atom *argv) {
    // The box is built from a dictionary alone; without one there is nothing to make.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *v = static_cast<tapviewer *>(object_alloc(g_viewerclass));
    if (!v) return nullptr;
    if (jbox_new(&v->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(v);
        return nullptr;
    }
    v->box.object = v;
    v->rows = new std::vector<tapdisplay *>;
    // The default has to be in place before the dictionary is applied, so that a value given there
    // wins. The controller passes 21, so its table gets rows 21 high and not 18.
    v->rowheight = 18;
    attr_dictionary_process(v, d);

    // The table calls back by sending messages to its client. The message names set on the columns
    // below must therefore match methods added in define_classes.
    v->dv = jdataview_new();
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

    // Width, minimum and maximum are all 22, so this column cannot be resized. The 16 wide disc
    // that viewer_number_paint centres in it leaves 3 on each side.
    if (jcolumn *c = add_column(v, "number", "", 22, 22, 22, false)) {
        jcolumn_setcustompaint(c, S("number_paint"));
        jcolumn_setrowcomponentmsg(c, S("number_rowcomponent"));
        jcolumn_setvaluemsg(c, S("number_setvalue"), nullptr, nullptr);
    }
    if (jcolumn *c = add_column(v, "action", "Action", 50, 40, 100, true)) {
        jcolumn_setrowcomponentmsg(c, S("action_rowcomponent"));
        jcolumn_setvaluemsg(c, S("action_setvalue"), nullptr, nullptr);
    }
    add_column(v, "classname", "Sender", 75, 50, 150, true);
    add_column(v, "patchername", "Patcher", 75, 50, 150, true);
    add_column(v, "value", "Value", 75, 50, 250, false);
    add_column(v, "count", "Count", 60, 30, 100, true);
    add_column(v, "history", "History", 100, 30, 350, true);

    // Watchpoints that already exist get their rows here; later ones arrive through heard_list
    // once the listener is added.
    for (wiretap *tap : wiretap_all()) viewer_addrow(v, tap);
    wiretap_addlistener(v, &heard_list);
    g_viewer = v;
    jbox_ready(&v->box);
    return v;
}

void viewer_free(tapviewer *v) {
    // Unhooked first, so that heard_list cannot be called with a viewer that is being taken apart.
    wiretap_removelistener(v);
    if (v->rows) {
        // The loop walks a copy while the real list is already empty. Each row also loses its
        // viewer pointer before it is freed, so nothing that happens during the free can reach
        // back into the list or the table.
        auto rows = *v->rows;
        v->rows->clear();
        for (tapdisplay *r : rows) {
            r->viewer = nullptr;
            object_free(r);
        }
        delete v->rows;
        v->rows = nullptr;
    }
    jbox_free(&v->box);
    if (v->dv) dataview_freewithviews(v->dv);
    v->dv = nullptr;
    if (g_viewer == v) g_viewer = nullptr;
}

void *viewer_notify(tapviewer *v, symbol *s, symbol *msg, void *sender, void *data) {
    jbox_notify(&v->box, s, msg, sender, data);
    return nullptr;
}

// Each patcher view showing the box gets its own view of the table, released again in
// viewer_freeview.
void *viewer_newview(tapviewer *v, void *view) {
    jdataview_patchervis(v->dv, view, v);
    return nullptr;
}
void *viewer_freeview(tapviewer *v, void *view) {
    dataview_releaseview(v->dv, view);
    return nullptr;
}

// Stretches the table from its own origin to the bottom right corner of the window. In a 380 by
// 400 window with the notice showing, the box starts at y 42 and becomes 380 by 358. A container
// smaller than the origin gives 0, not a negative size.
void *viewer_containersizechange(tapviewer *v, double width, double height) {
    rect r{};
    jbox_get_patching_rect(&v->box, &r);
    jgraphics_point size{std::max(0.0, width - r.x), std::max(0.0, height - r.y)};
    jbox_set_patching_size(&v->box, &size);
    return reinterpret_cast<void *>(intptr_t(1));
}

void *viewer_getrowobject(tapviewer *, void *row) { return row; }
void *viewer_nothing(tapviewer *) { return nullptr; }

// Writes the cell's text into the table's buffer, cut to size and terminated. The buffer is
// emptied first, so a row that has gone reads as blank; so do the number and action columns, which
// have no text here.
void *viewer_getcelltext(tapviewer *v, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    buf[0] = 0;
    tapdisplay *r = row_of(v, row);
    if (!r) return nullptr;
    std::string text;
    if (column == S("classname")) {
        text = wiretap_senderclass(r->tap)->name;
    } else if (column == S("value")) {
        long length = 0;
        char *t = nullptr;
        // The text comes back in memory that this method must release.
        inspector_attr_gettext(r->tap, S("lastmessage"), 0, &length, &t);
        if (t) {
            text = t;
            sysmem_freeptr(t);
        }
    } else if (column == S("patchername")) {
        // A watchpoint read from a file is made before its patcher has a name.
        if (!r->title->name[0] && r->tap) r->title = patcher_title(r->tap);
        text = r->title->name;
    } else if (column == S("count")) {
        text = std::to_string(wiretap_count(r->tap));
    } else if (column == S("history")) {
        text = wiretap_history_cell(r->tap);
    }
    std::snprintf(buf, size_t(size), "%s", text.c_str());
    return nullptr;
}

// Turns watchpoint flags into a position in the action menu, the reverse of kFlags in
// viewer_action_setvalue. Flags 5 give 4, "print". A combination without an entry, such as 4,
// shows as 0, "none". The two tables must change together.
long action_index(long flags) {
    switch (flags) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 5: return 4;
        default: return 0;
    }
}

// On entry count is the room in argv; on return it is the number of atoms written, which is 0 for
// any column but the action one.
void *viewer_getcellvalue(tapviewer *v, symbol *column, void *row, long *count, atom *argv) {
    if (!count) return nullptr;
    tapdisplay *r = row_of(v, row);
    if (column != S("action") || !r || *count < 1 || !argv) {
        *count = 0;
        return nullptr;
    }
    atom_setlong(argv, action_index(wiretap_flags(r->tap)));
    *count = 1;
    return nullptr;
}

// Fills argv with at most *count items and sets *count to the number written. The position of an
// item is the value that later arrives in the column's setvalue method, so the order of each list
// is part of the contract.
void *viewer_getcellmenu(tapviewer *v, symbol *column, void *row, long *count, atom *argv, char **enabled,
                         long *current) {
    tapdisplay *r = row_of(v, row);
    if (!count || !argv || !r) {
        if (count) *count = 0;
        return nullptr;
    }
    std::vector<const char *> items;
    std::vector<char> on;
    if (column == S("number")) {
        wiretap *tap = r->tap;
        // The two commands that act on recorded text are greyed while there is none.
        const bool has = !wiretap_history_text(tap).empty();
        items = {"Remove Watchpoint", "Show in Patcher", "Reset Count", "-",
                 wiretap_historyenabled(tap) ? "Disable History" : "Enable History", "Clear History",
                 "Open History in Text Window"};
        // One entry per item above, in the same order. Removing is disabled while a break is in
        // progress, and the separator at position 3 is disabled as well.
        on = {char(trace_inbreak.load() ? 0 : 1), 1, 1, 0, 1, char(has), char(has)};
    } else if (column == S("action")) {
        items = {"none", "watch", "break", "break/watch", "print"};
        on.assign(items.size(), 1);
        if (current) *current = action_index(wiretap_flags(r->tap));
    } else {
        *count = 0;
        return nullptr;
    }
    // With room for 5, a 7 item menu loses its last two entries.
    const long n = std::min(*count, long(items.size()));
    for (long i = 0; i < n; i++)
        atom_setsym(&argv[i], std::strcmp(items[size_t(i)], "-") == 0 ? S("-") : symbol_tr(S(items[size_t(i)])));
    *count = n;
    // The array of enabled marks is allocated here and handed to the caller. If the allocation
    // fails the caller gets null, and the items themselves still stand.
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled) std::copy(on.begin(), on.begin() + n, *enabled);
    }
    return nullptr;
}

void *viewer_number_rowcomponent(tapviewer *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 5;
    if (options) *options = 13;
    return nullptr;
}
void *viewer_action_rowcomponent(tapviewer *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 5;
    if (options) *options = 9;
    return nullptr;
}

// The patcher and its controller that hold a watchpoint's cord.
void *cord_controller(wiretap *tap, void **cord_out) {
    // The cord is handed out as soon as it proves valid, before the patcher is looked at. A null
    // result with a cord set therefore means that the cord can be changed, though not through a
    // controller.
    void *cord = wiretap_cord(tap);
    if (!cord || !object_is_valid(cord)) return nullptr;
    if (cord_out) *cord_out = cord;
    void *patcher = wiretap_patcher(tap);
    if (!patcher || !object_is_valid(patcher)) return nullptr;
    if (cord_out) *cord_out = cord;
    return jpatcher_get_controller(patcher);
}

// Sets the cord's watchpoint as one undoable step named by key.
void set_wiretap_info(wiretap *tap, symbol *key, long number, long flags) {
    // Number 0 with flags 0 takes the watchpoint off the cord. Without a controller there is no
    // undo to record into, so the attribute is set directly; without a valid cord nothing happens.
    void *cord = nullptr;
    void *c = cord_controller(tap, &cord);
    atom info[2];
    atom_setlong(&info[0], number);
    atom_setlong(&info[1], flags);
    if (!c) {
        if (cord) object_attr_setvalueof(cord, S("wiretap_info"), 2, info);
        return;
    }
    atom target;
    atom_setobj(&target, cord);
    // The change must lie between the begin and end calls to count as one undo step, and the key
    // gives that step its name.
    jpatchercontroller_begintransaction_key(c, key);
    jpatchercontroller_do_setattr(c, 1, &target, S("wiretap_info"), 0, 2, info);
    jpatchercontroller_endtransaction(c);
}

// Looks for the address among the existing watchpoints without reading through it, so a pointer
// that has outlived its watchpoint can be tested.
bool alive(wiretap *tap) {
    auto all = wiretap_all();
    return std::find(all.begin(), all.end(), tap) != all.end();
}

// Runs after the menu call has returned, by which time the watchpoint may have gone. If no label
// is found for the undo step, its name is empty and the removal still goes ahead.
void remove_later(wiretap *tap, symbol *, long, atom *) {
    if (!alive(tap)) return;
    const char *label = nullptr;
    kivelements_getlabel(S("transactions"), symbol_tr(S("Remove Watchpoint")), &label);
    set_wiretap_info(tap, S(label ? label : ""), 0, 0);
}

// Opens a text editor window on the recorded history, or does nothing if the history is empty. A
// title longer than the buffer is cut.
void open_history(wiretap *tap) {
    const std::string text = wiretap_history_text(tap);
    if (text.empty()) return;
    t_jed *ed = jed_new(nullptr, 0);
    if (!ed) return;
    object_method(ed, S("settext"), const_cast<char *>(text.c_str()), S("utf-8"));
    char title[512];
    std::snprintf(title, sizeof title, "%s (%s)", tr("Wiretap History"), wiretap_senderclass(tap)->name);
    object_attr_setsym(ed, S("title"), S(title));
    g_lasthistory = ed;
}

// Carries out the chosen menu item. The atom holds the item's position in the list built by
// viewer_getcellmenu; 3 is the separator and falls to the default case. count is a number passed
// in a pointer argument, hence the cast and not a dereference.
void *viewer_number_setvalue(tapviewer *v, symbol *, void *row, void *count, atom *argv) {
    tapdisplay *r = row_of(v, row);
    if (!r || reinterpret_cast<intptr_t>(count) < 1 || !argv) return nullptr;
    wiretap *tap = r->tap;
    switch (atom_getlong(argv)) {
        // Removing the watchpoint frees this very row, so the work is put off until the table has
        // finished with the current call.
        case 0:
            // Tied to the watchpoint: dropped when it goes first.
            defer_sys_low(tap, as_method(&remove_later), nullptr, 0, nullptr);
            break;
        case 1: {
            void *patcher = wiretap_patcher(tap);
            if (patcher && object_is_valid(patcher)) object_method(patcher, S("vis"));
            break;
        }
        case 2:
            // row_notify redraws for a new message or new flags alone, so a reset count needs its
            // cell redrawn by hand.
            wiretap_resetcount(tap);
            jdataview_redrawcell(v->dv, S("count"), r);
            break;
        case 4: wiretap_sethistoryenabled(tap, !wiretap_historyenabled(tap)); break;
        case 5:
            wiretap_clearhistory(tap);
            jdataview_redrawcell(v->dv, S("history"), r);
            break;
        case 6: open_history(tap); break;
        default: break;
    }
    return nullptr;
}

void *viewer_action_setvalue(tapviewer *v, symbol *, void *row, void *count, atom *argv) {
    tapdisplay *r = row_of(v, row);
    if (!r || reinterpret_cast<intptr_t>(count) < 1 || !argv) return nullptr;
    // Flags by menu position: choosing entry 4, "print", on a watchpoint with flags 1 sets flags
    // 5.
    static const long kFlags[] = {0, 1, 2, 3, 5};
    const long index = long(atom_getlong(argv));
    // Choosing the mode already set changes nothing and leaves no undo step. The watchpoint keeps
    // its number.
    if (index >= 0 && index < 5 && kFlags[index] != wiretap_flags(r->tap))
        set_wiretap_info(r->tap, S("Modify Watchpoint"), wiretap_number(r->tap), kFlags[index]);
    // Setting the cord can cause the row to be dropped, so it is looked up again before being
    // redrawn.
    if (row_of(v, row)) jdataview_redrawrow(v->dv, row);
    return nullptr;
}

void *viewer_columnclue(tapviewer *, jcolumn *column, void *, symbol **name, symbol **text, char *) {
    if (name) *name = S("tapwindow");
    if (text) *text = column ? jcolumn_getname(column) : nullptr;
    return nullptr;
}

// The number cell: a disc coloured by mode with the number on it.
void *viewer_number_paint(tapviewer *v, void *view, symbol *, void *row, double width, double, long, long) {
    tapdisplay *r = row_of(v, row);
    auto *g = static_cast<jgraphics *>(view ? patcherview_get_jgraphics(view) : nullptr);
    if (!r || !g) return nullptr;
    // Bit 1 gives orange, or blue when bit 4 is set as well; bit 2 alone gives red; flags 0 stay
    // pale green. Flags 3 take the orange disc and get a smaller red one on top below.
    const long flags = wiretap_flags(r->tap);
    const jrgba brk{0.8667, 0.2745, 0.3216, 1};
    jrgba colour{0.8, 0.8588, 0.8, 1};
    if (flags & 1)
        colour = (flags & 4) ? jrgba{0.3725, 0.6784, 0.8235, 1} : jrgba{0.9216, 0.6314, 0.3451, 1};
    else if (flags & 2)
        colour = brk;
    // Half the width serves as the centre on both axes, so the disc keeps its distance from the
    // top however high the row is. At width 22 the centre is 11 and the disc runs from 3 to 19.
    const double c = width / 2;
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_ellipse(g, c - 8, c - 8, 16, 16);
    jgraphics_fill(g);
    if (flags == 3) {
        jrgba inner = brk;
        // The inner disc is fainter while debugging is off. heard_list redraws the rows when that
        // is switched off.
        inner.alpha = trace_enabled.load() ? 1 : 0.68;
        jgraphics_set_source_jrgba(g, &inner);
        jgraphics_ellipse(g, c - 5, c - 5, 9, 9);
        jgraphics_fill(g);
    }
    symbol *face = systemfont_getname();
    jfont *font = jfont_create(face && face->name[0] ? face->name : "Arial", 0, JGRAPHICS_FONT_WEIGHT_BOLD, 11.5);
    jtextlayout *layout = jtextlayout_withbgcolor(g, &colour);
    if (font && layout) {
        const std::string number = std::to_string(wiretap_number(r->tap));
        // White would be hard to read on the pale disc of flags 0, so that one gets black ink.
        const jrgba ink = flags == 0 ? jrgba{0, 0, 0, 1} : jrgba{1, 1, 1, 1};
        jtextlayout_set(layout, number.c_str(), font, c - 4, c - 7, 20, 20, 9, 1);
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, g);
    }
    if (layout) jtextlayout_destroy(layout);
    if (font) jfont_destroy(font);
    return nullptr;
}

// ---- tapcontroller ----------------------------------------------------------------------------------

void save_widths(tapcontroller *x) {
    if (!x->viewer || !x->viewer->dv) return;
    dictionary *d = nullptr;
    jdataview_savecolumnwidths(x->viewer->dv, &d);
    if (!d) return;
    if (x->widths) object_free(x->widths);
    x->widths = d;
    short path = 0;
    if (preferences_path(nullptr, 1, &path) == 0 && path) dictionary_write(d, kWidthsFile, path);
}

void window_rect(tapcontroller *x, double out[4]) {
    // The remembered rectangle is the starting value and the answer when no window exists. With a
    // window, the view's rectangle is preferred to the patcher's.
    std::copy(g_rect, g_rect + 4, out);
    if (!x || !x->patcher) return;
    void *view = jpatcher_get_firstview(x->patcher);
    object_attr_getdouble_array(view ? view : x->patcher, S("rect"), 4, out);
}

// Watchpoints record only while debugging is on: while it is off the window
// says so in a line above the table, which moves down to make room for it.
constexpr double kNoticeHeight = 42;
// Milliseconds between looks at the debugging switch, so the notice follows it about four times a
// second.
constexpr int kNoticeMs = 250;

// Does its work only when the switch has changed since the last look, which keeps the timer cheap
// and leaves the box alone in between. With a height of 400, debugging off puts the table at y 42
// with height 358; debugging on puts it back at 0 with 400.
void update_notice(tapcontroller *x) {
    if (!x->patcher || !x->viewer || !x->notice) return;
    int off = trace_enabled.load(std::memory_order_relaxed) ? 0 : 1;
    if (off == x->noticeshown) return;
    x->noticeshown = off;
    double r[4] = {0, 0, g_rect[2], g_rect[3]};
    object_attr_getdouble_array(x->patcher, S("rect"), 4, r);
    object_attr_setlong(x->notice, S("hidden"), off ? 0 : 1);
    double top = off ? kNoticeHeight : 0;
    double box[4] = {0, top, r[2], std::max(0.0, r[3] - top)};
    object_attr_setdouble_array(x->viewer, S("patching_rect"), 4, box);
}

// JUCE calls timers on the message thread, where boxes may be changed. The pointer to the
// controller is a plain one, so the timer has to be deleted before its controller goes.
struct NoticeTimer : juce::Timer {
    explicit NoticeTimer(tapcontroller *owner) : x(owner) {}
    void timerCallback() override { update_notice(x); }
    tapcontroller *x;
};

// The comparison keeps a controller that is not the current one from clearing the global.
void controller_forget(tapcontroller *x) {
    if (g_controller == x) g_controller = nullptr;
}

void *controller_notify(tapcontroller *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free") && sender == x->patcher) {
        // The patcher is being freed by someone else. Its rectangle is read while it can still
        // answer, and then the pointers are cleared so that controller_free neither detaches from
        // nor frees it again. Freeing x comes last, and nothing may use x after it.
        window_rect(x, g_rect);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->viewer = nullptr;
        controller_forget(x);
        object_free(x);
    }
    return nullptr;
}

// Saves while the table still exists to be asked for its widths.
void *controller_invis(tapcontroller *x) {
    save_widths(x);
    return nullptr;
}

void *controller_updatecommand(tapcontroller *) { return reinterpret_cast<void *>(intptr_t(1)); }

// The timer goes first, so no callback can meet a half cleared controller. The viewer is detached
// before the patcher that contains it is freed.
void controller_free(tapcontroller *x) {
    controller_forget(x);
    delete x->timer;
    x->timer = nullptr;
    if (x->viewer) object_detach_byptr(x, x->viewer);
    x->viewer = nullptr;
    if (void *p = x->patcher) {
        // Cleared and detached before the free, so that the patcher's "free" message cannot lead
        // controller_notify to free this controller a second time.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (x->widths) object_free(x->widths);
    x->widths = nullptr;
}

// Builds the window without showing it; tapcontroller_show does that. Returns null if the
// controller or its patcher cannot be made.
tapcontroller *controller_new() {
    auto *x = static_cast<tapcontroller *>(object_alloc(g_controllerclass));
    if (!x) return nullptr;
    // Set before anything can fail, because the failure path below runs controller_free, which
    // tests these pointers.
    x->patcher = nullptr;
    x->viewer = nullptr;
    x->widths = nullptr;
    x->notice = nullptr;
    x->timer = nullptr;
    // Neither 0 nor 1, so the first update_notice acts whichever way the switch stands.
    x->noticeshown = -1;
    short path = 0;
    if (preferences_path(nullptr, 0, &path) == 0 && path) {
        dictionary *d = nullptr;
        if (dictionary_read(kWidthsFile, path, &d) == KIV_ERR_NONE) x->widths = d;
    }
    dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f @noedit 1 @presentation 0 @toolbarid \"\"",
        g_rect[0], g_rect[1], g_rect[2], g_rect[3], quotestring(tr("Watchpoints")), 1.0, 1.0, 1.0, 1.0);
    if (d) {
        atom a;
        atom_setobj(&a, d);
        x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        // The dictionary stays ours after the patcher has been made from it.
        object_free(d);
    }
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    // Attached so that controller_notify hears when the patcher is freed from elsewhere, for
    // instance by its window closing.
    object_attach_byptr_register(x, x->patcher, S("nobox"));

    double r[4] = {0, 0, g_rect[2], g_rect[3]};
    object_attr_getdouble_array(x->patcher, S("rect"), 4, r);
    symbol *face = systemfont_getname();
    const char *font = face && face->name[0] ? face->name : "Arial";
    // A font name containing a space has to be quoted, or the parser would take it as several
    // values.
    dictionary *boxd = dictionary_sprintf(
        "@kivclass tapviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 14. @rowheight 21. "
        "@frgba .97 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
        0.0, 0.0, r[2], r[3], std::strchr(font, ' ') ? quotestring(font) : font);
    void *box = nullptr;
    if (boxd) {
        // The box description goes under the key "box", and freeing the wrapper disposes of both
        // dictionaries, so boxd is not freed on its own.
        dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, S("box"), boxd);
        box = newobject_fromdictionary(x->patcher, wrap);
        object_free(wrap);
    }
    if (box) {
        x->viewer = static_cast<tapviewer *>(jbox_get_object(box));
        object_attach_byptr_register(x, x->viewer, S("nobox"));
    } else {
        // The window is kept even so; the code that uses the viewer tests for null.
        error("could not make tapviewer");
    }
    // Made hidden, to be shown by update_notice. It ends at y 38, inside the 42 that the table
    // gives up, and is 12 narrower than the window, leaving 6 on each side.
    x->notice = newobject_sprintf(
        x->patcher, "@kivclass comment @patching_rect 6 4 %.6f 34 @fontname %s @fontsize 12 @hidden 1 @text \"%s\"",
        std::max(0.0, r[2] - 12), std::strchr(font, ' ') ? quotestring(font) : font,
        tr("Watchpoints record nothing while debugging is off: choose Debug > Enable Debugging."));
    // Called once directly, so the layout is right before the timer's first tick.
    update_notice(x);
    x->timer = new NoticeTimer(x);
    x->timer->startTimer(int(kNoticeMs));
    return x;
}

// Has no data of its own: it is a target for messages that act on the window and the watchpoints.
struct tapshow {
    object_header header;
};
void *show_method(tapshow *) { return tapcontroller_show(); }
// Every watchpoint removed through its cord (number and flags 0).
void *removeall_method(tapshow *) {
    // Sets each cord directly and opens no undo transaction, unlike set_wiretap_info. Watchpoints
    // whose cord has gone are passed over.
    for (wiretap *tap : wiretap_all()) {
        void *cord = wiretap_cord(tap);
        if (!cord || !object_is_valid(cord)) continue;
        atom none[2];
        atom_setlong(&none[0], 0);
        atom_setlong(&none[1], 0);
        object_attr_setvalueof(cord, S("wiretap_info"), 2, none);
    }
    return nullptr;
}
void *count_method(tapshow *) { return reinterpret_cast<void *>(intptr_t(wiretap_all().size())); }

// Uses the caller's array if it holds at least 4 atoms and allocates one otherwise. The answer is
// the open window's rectangle, or the remembered one when there is no window.
kiv_err pref_get_rect(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 4 || !*av) *av = static_cast<atom *>(sysmem_newptr(4 * long(sizeof(atom))));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 4;
    double r[4];
    window_rect(g_controller, r);
    for (int i = 0; i < 4; i++) atom_setfloat(&(*av)[i], r[i]);
    return KIV_ERR_NONE;
}
// Anything but four numbers is refused before g_rect is touched, so a bad preference leaves the
// old rectangle whole. The new one applies to the next window made; an open window is not moved.
kiv_err pref_set_rect(void *, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    for (int i = 0; i < 4; i++)
        if (atom_gettype(&av[i]) != atomtype_long && atom_gettype(&av[i]) != atomtype_float) return KIV_ERR_GENERIC;
    const rect r = screenrect_fromatoms(ac, av, rect{g_rect[0], g_rect[1], g_rect[2], g_rect[3]});
    g_rect[0] = r.x;
    g_rect[1] = r.y;
    g_rect[2] = r.width;
    g_rect[3] = r.height;
    return KIV_ERR_NONE;
}

void define_classes() {
    wiretap_classinit();

    // Has no constructor, because rows are made directly by row_new.
    class_record *row = class_new("tapdisplay", nullptr, as_method(&row_free), long(sizeof(tapdisplay)), nullptr, 0);
    class_addmethod(row, as_method(&row_notify), "notify", atomtype_cant, 0);
    class_register(S("nobox"), row);
    g_rowclass = row;

    class_record *c = class_new("tapviewer", as_method(&viewer_new), as_method(&viewer_free), long(sizeof(tapviewer)),
                                nullptr, atomtype_gimme, 0);
    // Has the constructor receive its arguments as a dictionary, which viewer_new insists on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    // Adds a method that is called with raw C arguments, so each signature must match what the
    // sender of that message passes.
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
    cant(as_method(&viewer_number_setvalue), "number_setvalue");
    cant(as_method(&viewer_action_setvalue), "action_setvalue");
    cant(as_method(&viewer_number_rowcomponent), "number_rowcomponent");
    cant(as_method(&viewer_action_rowcomponent), "action_rowcomponent");
    cant(as_method(&viewer_columnclue), "columnclue");
    cant(as_method(&viewer_number_paint), "number_paint");
    // Declares a colour stored as four doubles in a row at the given offset, with a setter that
    // takes red, green, blue and alpha.
    auto colour = [c](const char *name, size_t offset, const char *deflt) {
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                               0, long(offset)));
        class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(name), "default", S("float64"), 0, deflt);
    };
    colour("brgba", offsetof(tapviewer, brgba), "1. 1. 1. 1.");
    colour("frgba", offsetof(tapviewer, frgba), "0.95 0.95 0.95 1.");
    colour("frgba2", offsetof(tapviewer, frgba2), "0.65 0.67 0.75 1.");
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr, long(offsetof(tapviewer, rowheight))));
    class_attr_addattr_parse(c, S("rowheight"), "default", S("float64"), 0, "18");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    // Opaque to setting, so the table can be read as an attribute but not replaced from outside.
    class_addattr(c, attr_offset_new("dv", S("object"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER, nullptr,
                                     nullptr, long(offsetof(tapviewer, dv))));
    class_register(S("box"), c);
    g_viewerclass = c;

    class_record *k = class_new("tapcontroller", nullptr, as_method(&controller_free), long(sizeof(tapcontroller)),
                                nullptr, 0);
    class_addmethod(k, as_method(&controller_notify), "notify", atomtype_cant, 0);
    class_addmethod(k, as_method(&controller_invis), "patcherview_invis", atomtype_cant, 0);
    class_addmethod(k, as_method(&controller_updatecommand), "updatecommand", atomtype_cant, 0);
    class_register(S("nobox"), k);
    g_controllerclass = k;

    // Callers open the window through the name.
    class_record *show = class_new("tapcontroller_show", nullptr, nullptr, long(sizeof(tapshow)), nullptr, 0);
    class_addmethod(show, as_method(&show_method), "show", atomtype_cant, 0);
    class_addmethod(show, as_method(&removeall_method), "removeall", atomtype_cant, 0);
    class_addmethod(show, as_method(&count_method), "count", atomtype_cant, 0);
    class_register(S("nobox"), show);
    // Binds one instance to the symbol, so that code knowing just the name can send it "show",
    // "removeall" or "count".
    S("tapcontroller_show")->thing = object_alloc(show);

    preferences_define("tapwindow_rect", "atom", "Wiretap Window Location", "rect", "Windows", 0,
                       as_method(&pref_get_rect), as_method(&pref_set_rect), 0);
}

}  // namespace

void tapwindow_classslot() {
    // The controller class is set near the end of define_classes, and its presence makes later
    // calls return at once.
    if (g_controllerclass) return;
    define_classes();
}

// Opens the window, or brings up the existing one, since there is one controller at a time.
// Returns its patcher, or null if it could not be made.
void *tapcontroller_show() {
    tapwindow_classslot();
    if (!g_controller) {
        g_controller = controller_new();
        if (!g_controller) return nullptr;
    }
    tapcontroller *x = g_controller;
    void *view = jpatcher_get_firstview(x->patcher);
    // Widths are restored only when no view is open yet; otherwise showing the window again would
    // undo a resize made since the last save.
    if (!view && x->viewer && x->widths) jdataview_restorecolumnwidths(x->viewer->dv, x->widths);
    object_method(x->patcher, S("vis"));
    // Looked up again because the view may have been created by the "vis" just sent.
    if (void *v = jpatcher_get_firstview(x->patcher)) object_attr_setobj(v, S("owner"), x);
    return x->patcher;
}

void *tapwindow_patcher() { return g_controller ? g_controller->patcher : nullptr; }
void *tapwindow_viewer() { return g_controller ? g_controller->viewer : nullptr; }

// Hands the pointer over once: a second call without a new history window gives null.
void *tapwindow_takehistorywindow() {
    void *x = g_lasthistory;
    g_lasthistory = nullptr;
    return x;
}

// Lists the numbers in the order of the table's section, which need not be the order in which the
// rows were added.
std::vector<long> tapwindow_rownumbers() {
    std::vector<long> out;
    tapviewer *v = g_controller ? g_controller->viewer : nullptr;
    if (!v) return out;
    jdataview_section *s = jdataview_getdefaultsection(v->dv);
    for (long i = 0, n = jdataview_section_getnumrows(s); i < n; i++)
        if (tapdisplay *r = row_of(v, jdataview_section_getnthrow(s, i))) out.push_back(wiretap_number(r->tap));
    return out;
}

void tapwindow_close() {
    if (!g_controller) return;
    tapcontroller *x = g_controller;
    // Has to be done here, because controller_free detaches from the patcher before freeing it, so
    // controller_notify does not get to store the rectangle. The free also clears g_controller.
    window_rect(x, g_rect);
    object_free(x);
}

}  // namespace kiv::editor
