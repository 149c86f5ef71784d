// The MIDI Setup window: one window ("midisetup") holding a "deviceviewer"
// box whose data view lists every input and output port of the port layer,
// one "devdisplay" row per port, with switches for the port and for parameter
// mapping, a letter and a channel offset. Every edit goes straight into the
// port record and is announced to the open patchers by the port layer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/preferences.h"
#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "kiv/themes.h"
#include "media/midisetup.h"
#include "media/sysmidi.h"

namespace kiv::midi {

namespace {

symbol *S(const char *s) { return gensym(s); }
// Guards pointers to objects that others may have freed; a plain null test would not notice that.
bool valid(void *o) { return o && object_is_valid(o); }

// One table row. It refers to the layer's port record without owning it, so a row must be removed
// when its port is deleted. The input byte is 1 for an input and 0 for an output, and picks the
// list, the letters and the messages used.
struct t_devdisplay {
    object_header header;
    sysmidi_port *port;
    void *box;
    uint8_t input;
    uint8_t emphasis;
};

// The box and its table. The two vectors own the row objects, while the data view and its sections
// merely refer to them; rows therefore leave the view before they are freed. The vectors are held
// by pointer because dv_new builds them by hand in memory from object_alloc.
struct t_deviceviewer {
    jbox box;
    jdataview *dv;
    jdataview_section *inputs, *outputs;
    std::vector<t_devdisplay *> *inrows, *outrows;
    double rowheight;
    void *layer;
};

// The window's controller. The patcher holds the box and the view; this object keeps pointers to
// all three and clears them as their "free" notices arrive. The frame is the last view rectangle
// read, as left, top, width and height, with width 0 meaning none was read yet.
struct t_midisetup {
    object_header header;
    t_deviceviewer *box;
    void *patcher;
    void *view;
    double frame[4];
};

class_record *g_setup = nullptr, *g_viewer = nullptr, *g_row = nullptr;
// Set by midisetup_open and cleared by ms_free, which keeps the window to one at a time.
t_midisetup *g_instance = nullptr;
// The deviceviewer built last, used by refresh and midisetup_dataview. dv_free clears it when that
// same box goes away.
t_deviceviewer *g_current = nullptr;
// Left, top, width and height for the next opening. ms_notify stores the closing window's frame
// here, so a reopened window returns to its place.
double g_rect[4] = {300, 100, 386, 400};

void *row_notify(t_devdisplay *) { return nullptr; }

// Makes a row without adding it to a list or a view; load_ports does both. The row is registered
// under a unique symbol, as many rows exist at once.
t_devdisplay *row_new(sysmidi_port *p, void *box, bool input) {
    auto *r = static_cast<t_devdisplay *>(object_alloc(g_row));
    if (!r) return nullptr;
    r->port = p;
    r->box = box;
    r->input = input ? 1 : 0;
    r->emphasis = 0;
    object_register(S("nobox"), symbol_unique(), r);
    return r;
}

t_devdisplay *R(void *row) { return static_cast<t_devdisplay *>(row); }

// ---- the box ----

void free_rows(std::vector<t_devdisplay *> *rows) {
    if (!rows) return;
    // Frees the row objects and leaves the vector itself in place, ready for load_ports to fill it
    // again.
    for (t_devdisplay *r : *rows) object_free(r);
    rows->clear();
}

// Adds a row for each live port, inputs first. It appends without clearing, so the lists must be
// empty when it is called, as they are in dv_new and after reload has freed them.
void load_ports(t_deviceviewer *x) {
    for (long input = 1; input >= 0; --input) {
        auto *list = input ? x->inrows : x->outrows;
        jdataview_section *section = input ? x->inputs : x->outputs;
        const long n = input ? sysmidi_numinports() : sysmidi_numoutports();
        if (!sysmidi_getinstance()) continue;
        for (long i = 0; i < n; ++i) {
            sysmidi_port *p = sysmidi_indextoport(i, input);
            // Records marked deleted can still hold an index, so they are skipped and the row
            // number may differ from the port index.
            if (!p || p->deleted) continue;
            t_devdisplay *r = row_new(p, x, input != 0);
            if (!r) continue;
            list->push_back(r);
            jdataview_addrowtosection(x->dv, section, r);
        }
    }
}

// Replaces all rows after the layer's set of ports has changed. Row pointers taken before the call
// are invalid after it.
void reload(t_deviceviewer *x) {
    for (int input = 1; input >= 0; --input) {
        auto *list = input ? x->inrows : x->outrows;
        jdataview_section *section = input ? x->inputs : x->outputs;
        if (!list->empty())
            jdataview_deleterowsfromsection(x->dv, section, long(list->size()), reinterpret_cast<void **>(list->data()));
        free_rows(list);
    }
    load_ports(x);
}

// One table column. The prefix builds the names "<prefix>_rowcomponent" and "<prefix>_setvalue",
// which must match the methods registered in classinit: column "mappingenable" has prefix
// "mapping", so its edits arrive at "mapping_setvalue".
struct Column {
    const char *name, *label;
    long width, minwidth, maxwidth;
    bool hideable;
    const char *prefix;  // its component and value messages; null: a plain text column
};
const Column kColumns[] = {
    {"enable", "On", 40, 21, 50, false, "enable"},
    {"mappingenable", "Map", 40, 21, 50, false, "mapping"},
    {"name", "Name", 180, 50, 280, true, nullptr},
    {"abbrev", "Abbrev", 60, 30, 140, true, "abbrev"},
    {"offset", "Offset", 60, 30, 100, false, "offset"},
};

// A section's header: its name, and when it has no port, why. The ports come
// from the ALSA sequencer, which also carries the program's own virtual
// ports, so an empty list almost always means the sequencer cannot be used.
std::string section_label(const char *name, long ports) {
    std::string label = symbol_tr(S(name))->name;
    if (ports > 0) return label;
    // The device file is tested for reading and writing just to choose the wording; nothing is
    // opened here.
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        return label + " - " + symbol_tr(S("none: the ALSA MIDI sequencer (/dev/snd/seq) cannot be opened"))->name;
    return label + " - " + symbol_tr(S("none: no MIDI device or program offers a port"))->name;
}

// Builds the box from its dictionary: attributes first, then the table, its columns, its two
// sections and the rows. Without a dictionary there is no box.
void *dv_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_deviceviewer *>(object_alloc(g_viewer));
    if (!x) return nullptr;
    x->dv = nullptr;
    x->inrows = new std::vector<t_devdisplay *>;
    x->outrows = new std::vector<t_devdisplay *>;
    x->rowheight = 18;
    if (jbox_new(&x->box, 71, argc, argv) != KIV_ERR_NONE) {
        delete x->inrows;
        delete x->outrows;
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Attributes are read before the table is made because the row height goes into its
    // constructor: with "@rowheight 21" in the dictionary, the table gets 21 and not the 18 set
    // above.
    attr_dictionary_process(x, d);
    x->layer = sysmidi_getinstance();
    jdataview *dv = jdataview_new_fortablebox(x, &x->box, long(x->rowheight));
    x->dv = dv;
    jdataview_setdragenabled(dv, 0);
    for (const Column &c : kColumns) {
        jcolumn *col = jdataview_addcolumn(dv, S(c.name), nullptr);
        if (!col) continue;
        jcolumn_setlabel(col, symbol_tr(S(c.label)));
        jcolumn_setmaxwidth(col, c.maxwidth);
        jcolumn_setminwidth(col, c.minwidth);
        jcolumn_setwidth(col, c.width);
        jcolumn_sethideable(col, c.hideable);
        if (c.prefix) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "%s_rowcomponent", c.prefix);
            jcolumn_setrowcomponentmsg(col, S(msg));
            std::snprintf(msg, sizeof msg, "%s_setvalue", c.prefix);
            jcolumn_setvaluemsg(col, S(msg), nullptr, nullptr);
        }
        // strcmp gives 0 on a match, so this reads "neither of the two checkbox columns". The text
        // columns alone get a text style and an indent.
        if (std::strcmp(c.name, "enable") && std::strcmp(c.name, "mappingenable")) {
            jcolumn_setcelltextstylemsg(col, S("textstyle"));
            jcolumn_setindentspacing(col, 5.0);
        }
    }
    const std::string in_label = section_label("Inputs", sysmidi_getinstance() ? sysmidi_numinports() : 0);
    const std::string out_label = section_label("Outputs", sysmidi_getinstance() ? sysmidi_numoutports() : 0);
    x->inputs = jdataview_newsection(dv, in_label.c_str(), nullptr, nullptr, 1, 1);
    x->outputs = jdataview_newsection(dv, out_label.c_str(), nullptr, nullptr, 1, 1);
    // Needs both sections to exist, since each row is added to one of them.
    load_ports(x);
    jbox_ready(&x->box);
    g_current = x;
    return x;
}

// The table goes first, while its rows are still alive; then the rows, the vectors that held them,
// and at last the box.
void dv_free(t_deviceviewer *x) {
    if (x->dv) dataview_freewithviews(x->dv);
    x->dv = nullptr;
    free_rows(x->inrows);
    free_rows(x->outrows);
    delete x->inrows;
    delete x->outrows;
    x->inrows = x->outrows = nullptr;
    jbox_free(&x->box);
    if (g_current == x) g_current = nullptr;
}

// Connects the table to a patcher view that shows the box; dv_freepatcherview undoes this for the
// same view.
void *dv_newpatcherview(t_deviceviewer *x, void *view) {
    if (x->dv) jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *dv_freepatcherview(t_deviceviewer *x, void *view) {
    if (x->dv) dataview_releaseview(x->dv, view);
    return nullptr;
}

// Compares pointers without reading through r, so a row that was freed in the meantime is turned
// away. The cell methods call it before they touch r->port.
bool has_row(t_deviceviewer *x, t_devdisplay *r) {
    for (auto *list : {x->inrows, x->outrows})
        for (t_devdisplay *o : *list)
            if (o == r) return true;
    return false;
}

// Writes the text of one cell. For a column not listed here, or a row no longer in the lists, the
// buffer is left as it was.
void *dv_getcelltext(t_deviceviewer *x, symbol *column, void *row, char *buf, long size) {
    t_devdisplay *r = R(row);
    if (!buf || size <= 0 || !r || !has_row(x, r) || !r->port) return nullptr;
    sysmidi_port *p = r->port;
    if (column == S("name")) {
        std::snprintf(buf, size_t(size), "%s", p->name ? p->name->name : "");
    } else if (column == S("abbrev")) {
        // Letters are stored as 1 to 26, so 3 shows "c". Any other value, such as 0 for no letter,
        // shows "-".
        if (p->abbrev >= 1 && p->abbrev <= 26)
            std::snprintf(buf, size_t(size), "%c", char('a' + p->abbrev - 1));
        else
            std::snprintf(buf, size_t(size), "-");
    } else if (column == S("offset")) {
        std::snprintf(buf, size_t(size), "%d", int(p->offset));
    }
    return nullptr;
}

// Gives the cell's value as a number the control understands: 0 or 1 for the switches, and a menu
// index for the letter and the offset. A count of 0 says there is no value.
void *dv_getcellvalue(t_deviceviewer *x, symbol *column, void *row, long *count, atom *a) {
    t_devdisplay *r = R(row);
    if (!count || !a) return nullptr;
    if (!r || !has_row(x, r) || !r->port) {
        *count = 0;
        return nullptr;
    }
    sysmidi_port *p = r->port;
    long v = 0;
    if (column == S("enable")) v = p->enabled;
    else if (column == S("mappingenable")) v = p->mapping;
    else if (column == S("abbrev")) v = p->abbrev;
    else if (column == S("offset")) v = p->offset / 16;
    else {
        *count = 0;
        return nullptr;
    }
    atom_setlong(a, v);
    *count = 1;
    return nullptr;
}

// Fills the letter or offset menu. On entry *count is the room in items, and on success it is the
// number written. The item's place in the menu is the value that comes back to the setvalue
// methods, so the order here must fit them.
void *dv_getcellmenu(t_deviceviewer *x, symbol *column, void *row, long *count, atom *items, char **enabled,
                     long *current) {
    const long room = count ? *count : 0;
    t_devdisplay *r = R(row);
    if (!count || !items || room <= 0 || !r || !has_row(x, r)) return nullptr;
    std::vector<char> on;
    long n = 0;
    if (column == S("abbrev")) {
        // Item 0 means no letter and items 1 to 26 are a to z, which makes 27.
        n = std::min(27L, room);
        for (long i = 0; i < n; ++i) {
            if (i == 0) {
                atom_setsym(&items[i], S("_"));
                on.push_back(1);
            } else {
                const char letter[2] = {char('a' + i - 1), 0};
                atom_setsym(&items[i], S(letter));
                // A letter for which the layer already finds a port in the same direction is
                // disabled. Inputs and outputs are asked about separately, so one letter may serve
                // an input and an output.
                on.push_back(sysmidi_abbrevtoport(i, r->input) ? 0 : 1);
            }
        }
    } else if (column == S("offset")) {
        // Twenty items, from 0 to 19 * 16 = 304. The limit of 20 is repeated in
        // dv_offset_setvalue.
        n = std::min(20L, room);
        for (long i = 0; i < n; ++i) {
            atom_setlong(&items[i], i * 16);
            on.push_back(1);
        }
    } else {
        return nullptr;
    }
    // The enabled flags, one byte per item, are copied into a new block that passes to the caller,
    // because the local vector ends with this call. If the allocation fails the caller gets null.
    if (enabled) {
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled) std::memcpy(*enabled, on.data(), size_t(n));
    }
    // The port's own item is ticked.
    if (current && r->port) *current = column == S("abbrev") ? r->port->abbrev : r->port->offset / 16;
    *count = n;
    return nullptr;
}

void *dv_checkbox_component(t_deviceviewer *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 1;
    if (options) *options = 0;
    return nullptr;
}
// A menu of numbered items whose cell shows the cell's own text (an offset of
// 40 reads "40", though its menu ticks the item of 32).
void *dv_menu_component(t_deviceviewer *, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    if (kind) *kind = 5;
    if (options) *options = 13;
    return nullptr;
}

// The open patchers hear of the change; then the row shows it.
void announce(t_deviceviewer *x, t_devdisplay *r) {
    sysmidi_notifypatchers(r->port, r->input, S(r->input ? "inportupdate" : "outportupdate"));
    // Sending the notice runs code in other objects, so the box is checked again before its table
    // is used.
    if (valid(x) && x->dv) jdataview_redrawrow(x->dv, r);
}

long value_of(long argc, atom *argv) { return argc > 0 && argv ? long(atom_getlong(argv)) : 0; }

// Sends the layer the port's name, the new state, and 0 for an input or 1 for an output, the same
// order as the "portenable" and "mappingenable" lines in the preference file. Does nothing without
// a layer or a port name.
void send_layer(const char *selector, sysmidi_port *p, long on, bool input) {
    void *layer = sysmidi_getinstance();
    if (!layer || !p || !p->name) return;
    atom a[3];
    atom_setsym(&a[0], p->name);
    atom_setlong(&a[1], on);
    atom_setlong(&a[2], input ? 0 : 1);
    object_method_typed(layer, S(selector), 3, a, nullptr);
}

void *dv_enable_setvalue(t_deviceviewer *x, symbol *, void *row, long argc, atom *argv) {
    t_devdisplay *r = R(row);
    if (!r || !has_row(x, r) || !r->port) return nullptr;
    // The layer switches the port, tells its driver and announces the change.
    send_layer("portenable", r->port, value_of(argc, argv) != 0, r->input);
    // The port record isn't written here, so the redraw has to follow the message for the cell to
    // show what the layer made of it.
    if (x->dv) jdataview_redrawrow(x->dv, r);
    return nullptr;
}

void *dv_mapping_setvalue(t_deviceviewer *x, symbol *, void *row, long argc, atom *argv) {
    t_devdisplay *r = R(row);
    if (!r || !has_row(x, r) || !r->port) return nullptr;
    // The layer keeps the count of mapped outputs: it changes only when the flag does.
    send_layer("mappingenable", r->port, value_of(argc, argv) != 0, r->input);
    if (x->dv) jdataview_redrawrow(x->dv, r);
    return nullptr;
}

// Takes the letter as a menu index or as a symbol. Out-of-range numbers are ignored and announce
// nothing.
void *dv_abbrev_setvalue(t_deviceviewer *x, symbol *, void *row, long argc, atom *argv) {
    t_devdisplay *r = R(row);
    if (!r || !has_row(x, r) || !r->port) return nullptr;
    long v = value_of(argc, argv);
    if (argc > 0 && atom_gettype(argv) == atomtype_sym) {
        const char *t = atom_getsym(argv)->name;
        // One lower-case letter gives its number, so "c" becomes 3. Other symbols, such as "_" or
        // "cc", give 0 and so clear the letter.
        v = (t[0] >= 'a' && t[0] <= 'z' && !t[1]) ? t[0] - 'a' + 1 : 0;
    }
    if (v < 0 || v > 26) return nullptr;
    r->port->abbrev = int16_t(v);
    announce(x, r);
    return nullptr;
}

// The argument is the menu index and not the offset itself: 3 stores 48 and 19 stores 304.
// Choosing the ticked item of a port at 40 therefore moves it to 32.
void *dv_offset_setvalue(t_deviceviewer *x, symbol *, void *row, long argc, atom *argv) {
    t_devdisplay *r = R(row);
    if (!r || !has_row(x, r) || !r->port) return nullptr;
    const long v = value_of(argc, argv);
    if (v < 0 || v >= 20) return nullptr;
    r->port->offset = int16_t(v * 16);
    announce(x, r);
    return nullptr;
}

void *dv_textstyle(t_deviceviewer *, symbol *, void *row, int32_t *style, int32_t *) {
    t_devdisplay *r = R(row);
    if (r && r->emphasis && style) *style = 2;
    return nullptr;
}
// The number 1 is returned in the pointer itself; it must not be dereferenced.
void *dv_indent(t_deviceviewer *, symbol *, void *) { return reinterpret_cast<void *>(1); }

// Redraws the rows for a port whose record has changed. It matches on id, name and direction
// instead of the record's address.
void port_update(t_deviceviewer *x, std::vector<t_devdisplay *> *list, sysmidi_port *p, long input) {
    if (!p || !x->dv) return;
    for (t_devdisplay *r : *list)
        if (r->port && r->port->id == p->id && r->port->name == p->name && r->input == input)
            jdataview_redrawrow(x->dv, r);
}
void *dv_inportupdate(t_deviceviewer *x, sysmidi_port *p, long input) {
    port_update(x, x->inrows, p, input);
    return nullptr;
}
void *dv_outportupdate(t_deviceviewer *x, sysmidi_port *p, long input) {
    port_update(x, x->outrows, p, input);
    return nullptr;
}

void port_deleted(t_deviceviewer *x, std::vector<t_devdisplay *> *list, jdataview_section *s, sysmidi_port *p) {
    for (auto it = list->begin(); it != list->end(); ++it) {
        // Here the record's address decides, since this very record is about to lose its row.
        if ((*it)->port != p) continue;
        t_devdisplay *r = *it;
        // Erasing makes the iterator invalid, so the row is saved first and the method returns
        // instead of going on with the loop. The row then leaves the view before it is freed.
        list->erase(it);
        if (x->dv) jdataview_deleterowfromsection(x->dv, s, r);
        object_free(r);
        return;
    }
}
void *dv_inportdeleted(t_deviceviewer *x, sysmidi_port *p) {
    port_deleted(x, x->inrows, x->inputs, p);
    return nullptr;
}
void *dv_outportdeleted(t_deviceviewer *x, sysmidi_port *p) {
    port_deleted(x, x->outrows, x->outputs, p);
    return nullptr;
}

// Makes the box fill its container from its own top left corner to the far edges: a box at x 10 in
// a container 386 wide becomes 376 wide. The new size goes back through nw and nh.
void *dv_containersizechange(t_deviceviewer *x, double w, double h, double *nw, double *nh) {
    rect r{};
    jbox_get_patching_rect(&x->box, &r);
    const double width = w - r.x, height = h - r.y;
    const rect size{r.x, r.y, width, height};
    jbox_set_patching_rect(&x->box, &size);
    if (nw) *nw = width;
    if (nh) *nh = height;
    return reinterpret_cast<void *>(1);
}

// ---- the window ----

void *ms_notify(t_midisetup *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("free") && sender && sender == x->patcher) {
        // A width of 0 means no view rectangle was read, and then the earlier g_rect is kept.
        if (x->frame[2] > 0)
            for (int i = 0; i < 4; ++i) g_rect[i] = x->frame[i];
        object_detach_byptr(x, x->patcher);
        // The pointers are cleared before object_free because ms_free runs from it: with a patcher
        // still set, it would free the patcher that is already on its way out. Nothing may touch x
        // after that call.
        x->patcher = nullptr;
        x->view = nullptr;
        x->box = nullptr;
        object_free(x);
        return nullptr;
    }
    if (msg == S("free") && sender == x->view) {
        x->view = nullptr;
        return nullptr;
    }
    // Detached here while the layer is still there to detach from; the window stays open.
    if (msg == S("free") && sender == sysmidi_getinstance()) {
        object_detach_byptr(x, sender);
        return nullptr;
    }
    // The set of ports is different now, so the rows are rebuilt from the layer instead of being
    // patched one by one.
    if (msg == S("sysmidi_changed") && valid(x->box)) {
        reload(x->box);
        return nullptr;
    }
    // The window was moved or resized. The frame is kept for the next opening, and the box is
    // stretched to fill the view.
    if (msg == S("attr_modified") && sender == x->view && data &&
        static_cast<symbol *>(object_method(data, S("getname"))) == S("rect")) {
        double r[4];
        if (object_attr_getdouble_array(x->view, S("rect"), 4, r) == 4 && r[2] > 0)
            for (int i = 0; i < 4; ++i) x->frame[i] = r[i];
        if (valid(x->box)) {
            const rect all{0, 0, r[2], r[3]};
            jbox_set_patching_rect(&x->box->box, &all);
        }
    }
    return nullptr;
}

// The width the window needs to show its section headers whole: the widest
// header in the table's font (14 points) and the room the table keeps around
// it (the section's open arrow and the margins).
double header_width(const char *font) {
    const long ins = sysmidi_getinstance() ? sysmidi_numinports() : 0;
    const long outs = sysmidi_getinstance() ? sysmidi_numoutports() : 0;
    jfont *f = jfont_create(font, 0, 0, 14);
    // With 0 the std::max in ms_new leaves the window's width as it is.
    if (!f) return 0;
    double widest = 0;
    for (const std::string &label : {section_label("Inputs", ins), section_label("Outputs", outs)}) {
        double w = 0, h = 0;
        jfont_text_measure(f, label.c_str(), &w, &h);
        widest = std::max(widest, w);
    }
    jfont_destroy(f);
    return widest + 48;
}

// Without a single port the console says why, once per opening of the window.
void post_why_no_ports() {
    const long ins = sysmidi_getinstance() ? sysmidi_numinports() : 0;
    const long outs = sysmidi_getinstance() ? sysmidi_numoutports() : 0;
    if (ins > 0 || outs > 0) return;
    // Passing 0 ports makes section_label add its reason, so the console and the section headers
    // give the same explanation.
    const std::string why = section_label("MIDI", 0);
    post("%s", why.c_str());
}

// Opens the window in steps: the patcher, the box inside it, then the view. Each step is attached
// to, so that ms_notify hears when it ends. If the patcher can't be made the object is still
// returned, with those pointers null.
void *ms_new() {
    auto *x = static_cast<t_midisetup *>(object_alloc(g_setup));
    if (!x) return nullptr;
    char font[256];
    systemfontname(font, sizeof font);
    post_why_no_ports();
    // Wide enough for the section headers (a reopened window keeps its own size when that is wider).
    g_rect[2] = std::max(g_rect[2], header_width(font));
    // Cleared before the first attachment, since ms_notify reads these fields as soon as a notice
    // arrives.
    x->box = nullptr;
    x->patcher = x->view = nullptr;
    x->frame[0] = x->frame[1] = x->frame[2] = x->frame[3] = 0;
    dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                       "@presentation 0 @noedit 1 @toolbarid \"\"",
                                       g_rect[0], g_rect[1], g_rect[2], g_rect[3],
                                       mayquote(symbol_tr(S("MIDI Setup"))->name), 1.0, 1.0, 1.0, 1.0);
    void *p = nullptr;
    if (d) {
        atom a;
        atom_setobj(&a, d);
        p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        // The dictionary was passed along for the call and is released here, as the one for the
        // box is further down.
        object_free(d);
    }
    if (p) {
        object_attr_setlong(p, S("locked"), 1);
        object_attr_setlong(p, S("enablehscroll"), 0);
        object_attr_setlong(p, S("enablevscroll"), 0);
        object_attach_byptr_register(x, p, S("nobox"));
        x->patcher = p;
    }
    if (void *layer = sysmidi_getinstance()) object_attach_byptr_register(x, layer, S("nobox"));
    if (p) {
        // Starts from the requested size, which stays in place if the patcher gives no rectangle.
        double r[4] = {0, 0, g_rect[2], g_rect[3]};
        object_attr_getdouble_array(p, S("rect"), 4, r);
        dictionary *box = dictionary_sprintf(
            "@kivclass deviceviewer @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 14. "
            "@rowheight 21. @frgba .87 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
            0.0, 0.0, r[2], r[3], mayquote(font));
        void *b = box ? newobject_fromdictionary(p, box) : nullptr;
        if (box) object_free(box);
        if (b) {
            // The call returns the box as the patcher sees it; the deviceviewer behind it is what
            // the later calls need.
            x->box = static_cast<t_deviceviewer *>(jbox_get_object(b));
            object_attach_byptr_register(x, x->box, S("box"));
        } else {
            object_error(x, "could not make deviceviewer");
        }
        // The patcher must be shown first, as the next line asks for the view that showing it
        // creates.
        object_method(p, S("vis"));
        x->view = jpatcher_get_firstview(p);
        if (x->view) object_attach_byptr(x, x->view);
        if (x->view) {
            double vr[4];
            if (object_attr_getdouble_array(x->view, S("rect"), 4, vr) == 4 && vr[2] > 0) {
                // Records the actual frame at once, so that the place is remembered even if the
                // window is closed without having been moved.
                for (int i = 0; i < 4; ++i) x->frame[i] = vr[i];
                if (x->box) {
                    const rect all{0, 0, vr[2], vr[3]};
                    jbox_set_patching_rect(&x->box->box, &all);
                }
            }
        }
    }
    return x;
}

// Reached in two ways: from ms_notify after the patcher was closed, with the patcher pointer
// already null, or by freeing this object directly, in which case the patcher is freed here.
void ms_free(t_midisetup *x) {
    if (valid(x->box)) object_detach_byptr(x, x->box);
    x->box = nullptr;
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (void *p = x->patcher) {
        // Cleared and detached before the free, so the patcher's own "free" notice does not come
        // back to ms_notify and free this object a second time.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (void *layer = sysmidi_getinstance()) object_detach_byptr(x, layer);
    if (g_instance == x) g_instance = nullptr;
}

// The hook for changes made outside the window. It redraws the letter and offset columns and
// leaves the set of rows alone.
void refresh() {
    if (valid(g_current) && g_current->dv) {
        jdataview_redrawcolumn(g_current->dv, S("abbrev"));
        jdataview_redrawcolumn(g_current->dv, S("offset"));
    }
}

// Registers the three classes once. g_setup is assigned last and tested first, so later calls
// return at once. The row class comes without a constructor because row_new fills its fields
// itself.
void classinit() {
    if (g_setup) return;
    g_row = class_new("devdisplay", nullptr, nullptr, long(sizeof(t_devdisplay)), nullptr, 0);
    class_addmethod(g_row, as_method(&row_notify), "notify", atomtype_cant, 0);
    class_register(S("nobox"), g_row);

    class_record *b = class_new("deviceviewer", as_method(&dv_new), as_method(&dv_free), long(sizeof(t_deviceviewer)),
                                nullptr, atomtype_gimme, 0);
    b->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(b, 262144);
    // Registers a method with the type atomtype_cant. The table reaches these methods by name, so
    // the strings must match those set up in dv_new: "textstyle" and the names built from the
    // prefixes in kColumns.
    auto cant = [b](method m, const char *name) { class_addmethod(b, m, name, atomtype_cant, 0); };
    cant(as_method(&dv_newpatcherview), "newpatcherview");
    cant(as_method(&dv_freepatcherview), "freepatcherview");
    cant(as_method(&dv_containersizechange), "containersizechange");
    cant(as_method(&dv_getcelltext), "getcelltext");
    cant(as_method(&dv_getcellvalue), "getcellvalue");
    cant(as_method(&dv_getcellmenu), "getcellmenu");
    // Both switch columns share one component method, as the two menu columns below do; it ignores
    // which column asks.
    cant(as_method(&dv_checkbox_component), "enable_rowcomponent");
    cant(as_method(&dv_checkbox_component), "mapping_rowcomponent");
    cant(as_method(&dv_menu_component), "abbrev_rowcomponent");
    cant(as_method(&dv_menu_component), "offset_rowcomponent");
    cant(as_method(&dv_enable_setvalue), "enable_setvalue");
    cant(as_method(&dv_mapping_setvalue), "mapping_setvalue");
    cant(as_method(&dv_abbrev_setvalue), "abbrev_setvalue");
    cant(as_method(&dv_offset_setvalue), "offset_setvalue");
    cant(as_method(&dv_textstyle), "textstyle");
    cant(as_method(&dv_indent), "getcellindentlevel");
    cant(as_method(&dv_inportupdate), "inportupdate");
    cant(as_method(&dv_outportupdate), "outportupdate");
    cant(as_method(&dv_inportdeleted), "inportdeleted");
    cant(as_method(&dv_outportdeleted), "outportdeleted");
    class_addattr(b, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(t_deviceviewer, rowheight))));
    class_attr_addattr_parse(b, S("rowheight"), "default", S("float64"), 0, "18");
    class_attr_addattr_parse(b, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), b);
    g_viewer = b;

    class_record *c = class_new("midisetup", as_method(&ms_new), as_method(&ms_free), long(sizeof(t_midisetup)),
                                nullptr, 0);
    class_addmethod(c, as_method(&ms_notify), "notify", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_setup = c;
}

}  // namespace

// Creates the window, or brings the existing one to the front. Closing the window frees the
// instance and clears g_instance, so the next call builds a new one with the stored frame.
void midisetup_open() {
    classinit();
    if (!g_instance) g_instance = static_cast<t_midisetup *>(object_new(S("nobox"), S("midisetup")));
    if (g_instance && valid(g_instance->patcher)) object_method(g_instance->patcher, S("front"));
}

void *midisetup_instance() { return g_instance; }
void *midisetup_view() { return g_instance ? g_instance->view : nullptr; }
void *midisetup_patcher() { return g_instance ? g_instance->patcher : nullptr; }
// Checked for validity because g_current is a plain pointer that doesn't keep the box alive. The
// result is null when no viewer exists.
jdataview *midisetup_dataview() { return valid(g_current) ? g_current->dv : nullptr; }

// Connects the window to the rest of the MIDI code through two hooks. The classes themselves are
// registered later, at the first opening.
void midisetup_install() {
    setup_hooks().open = &midisetup_open;
    setup_hooks().refresh = &refresh;
}

// Puts back the starting values of g_rect. An open window isn't moved, and when it closes its own
// frame replaces these values again.
void midisetup_reset() {
    g_rect[0] = 300;
    g_rect[1] = 100;
    g_rect[2] = 386;
    g_rect[3] = 400;
}

}  // namespace kiv::midi
