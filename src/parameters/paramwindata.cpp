// The parameters table ("param_hub_windata"): a box whose data view lists the
// parameter records of a hub, one row per record (the row reference is the
// record), in 21 columns. It answers the cell questions, follows the hub's
// notices, and sends each edit to the owner's patcher controller as one undo
// step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/preferences.h"
#include "boxes/controlleredits.h"
#include "dataview/dataview.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/typedvalue.h"
#include "parameters/paramobject.h"
#include "parameters/paramwindow.h"

namespace kiv::params {

namespace {

// Interns a text, so that column, attribute and message names can be compared by pointer
// throughout the table.
symbol *S(const char *s) { return gensym(s); }

// The box owns its data view, the glyph layout and both mark images, and wd_free releases them.
// The applying flag is set while the table changes its own columns, which keeps wd_notify from
// passing those changes on.
struct t_windata {
    jbox box;
    jdataview *dv;
    double rowheight;
    char disabled;
    jtextlayout *glyph;
    char applying;
    // The tool cell's mark as drawn once per state (0 plain, 1 bogus), cut
    // to the pixels it covers, for the cell's paints (see wd_tool_paint).
    jgraphics_surface *marks[2];
    int markat[2][2];  // where each image goes in the cell
    // The cell size the kept images were made for. A paint at another size drops both of them.
    long markwidth, markheight;
};

// When false, wd_tool_paint draws the mark afresh in each cell and neither makes nor uses the
// images.
bool g_keep_marks = true;

// Leaves both pointers null, so the next paint makes its image again and a second call does
// nothing.
void forget_marks(t_windata *x) {
    for (jgraphics_surface *&m : x->marks) {
        if (m) jgraphics_surface_destroy(m);
        m = nullptr;
    }
}

class_record *g_class = nullptr;
jdataview_sortinfo g_sort{};  // the last sort, shared by every table

// The prefix forms the names of two messages: "type" gives "type_rowcomponent" and
// "type_setvalue". Both have to be registered in param_hub_windata_classinit. The kind and options
// go unchanged to the data view through wd_rowcomponent.
struct Column {
    const char *name, *label;
    long width, minwidth, maxwidth;  // 0: the data view's default
    bool sortable, hideable, shown, numeric, fit, textcolour;
    int kind, options;
    const char *prefix;
};

// The columns in display order at creation.
const Column kColumns[] = {
    {"tool", "", 21, 21, 21, false, false, true, false, false, false, 5, 13, "tool"},
    {"parameter_order", "#", 30, 0, 9999, true, true, true, true, true, true, 2, 0, "order"},
    {"parameter_linknames", "L", 20, 20, 20, false, true, false, true, false, false, 1, 0, "linknames"},
    {"parameter_longname", "Name", 100, 0, 9999, true, false, true, false, true, true, 2, 0, "longname"},
    {"parameter_scriptname", "Scripting Name", 100, 0, 9999, true, true, false, false, true, true, 2, 0, "scriptname"},
    {"parameter_shortname", "Short Name", 80, 0, 9999, true, true, true, false, true, true, 2, 0, "shortname"},
    {"parameter_type", "Type", 50, 0, 9999, true, true, true, false, true, true, 5, 0, "type"},
    {"parameter_range", "Range", 60, 0, 9999, true, true, true, false, true, true, 2, 0, "range"},
    {"parameter_modmode", "Mod Mode", 80, 0, 9999, true, true, false, false, true, true, 5, 0, "modmode"},
    {"parameter_modrange", "Mod Range", 80, 0, 9999, true, true, false, false, true, true, 2, 0, "modrange"},
    {"parameter_invisible", "Visibility", 70, 0, 9999, true, true, true, false, true, true, 5, 0, "invisible"},
    {"parameter_unitstyle", "Unit Style", 70, 0, 9999, true, true, true, false, true, true, 5, 0, "unitstyle"},
    {"parameter_units", "Custom Units", 70, 0, 9999, true, true, false, false, true, true, 2, 0, "units"},
    {"parameter_exponent", "Exponent", 60, 0, 9999, true, true, false, false, true, true, 2, 0, "exponent"},
    {"parameter_steps", "Steps", 0, 0, 9999, true, true, false, true, true, true, 2, 0, "steps"},
    {"parameter_speedlim", "Speedlim", 0, 0, 9999, true, true, false, true, true, true, 2, 0, "speedlim"},
    {"parameter_defer", "D", 20, 20, 20, false, true, false, true, true, false, 1, 0, "defer"},
    {"parameter_initial_enable", "I", 20, 20, 20, false, true, true, true, false, false, 1, 0, "initial_enable"},
    {"parameter_initial", "Initial Value", 80, 0, 9999, true, true, true, true, true, true, 2, 0, "initial"},
    {"parameter_liveval", "Lin Value", 70, 0, 9999, true, true, false, true, true, true, 2, 0, "liveval"},
    {"parameter_maxval", "Value", 100, 0, 9999, true, true, true, true, true, true, 2, 0, "maxval"},
};

// In this list and the next three, an item's position is the number read from and written to the
// record's attribute, so items cannot be reordered: "Enum" is type 2 because it stands third.
const char *const kTypes[] = {"Float", "Int", "Enum", "Blob", "File"};
const char *const kUnitStyles[] = {"Int",           "Float", "Time (ms)", "Frequency (Hz)", "Loudness (dB)",
                                   "Percent (%)",   "Pan",   "Semitone",  "Midi Note",      "Custom",
                                   "Native (Type)"};
const char *const kModModes[] = {"None", "Unipolar", "Bipolar", "Additive", "Absolute"};
const char *const kVisibility[] = {"Automated and Stored", "Stored Only", "Hidden"};
// The positions are the item numbers that wd_tool_setvalue tests: 0, 2 and 3. Item 1 is the
// separator and has no action.
const char *const kTools[] = {"Reveal in Patcher", "-", "Set to Initial Value", "Update Initial Value"};

constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The column names the cell questions compare against, interned once (the
// views ask them for every shown cell at each layout and paint).
struct Names {
    // The info entry names an attribute that has no column in the table above; wd_rowcomponent
    // answers for it separately.
    symbol *tool, *type, *unitstyle, *modmode, *invisible, *bogus, *info;
    symbol *disabledtext;  // the theme colour of the text of cells that take no edit
    symbol *columns[kColumnCount];
};

// Built on the first call, once, and then shared by every table. The column symbols are filled in
// the order of kColumns, so one index serves both arrays.
const Names &names() {
    static const Names n = [] {
        Names m{};
        m.tool = S("tool");
        m.type = S("parameter_type");
        m.unitstyle = S("parameter_unitstyle");
        m.modmode = S("parameter_modmode");
        m.invisible = S("parameter_invisible");
        m.bogus = S("parameter_bogus");
        m.info = S("parameter_info");
        m.disabledtext = S("inspector_disabled_text");
        for (size_t i = 0; i < kColumnCount; ++i) m.columns[i] = S(kColumns[i].name);
        return m;
    }();
    return n;
}

// The column's entry in the table above, or null.
const Column *column_entry(symbol *name) {
    // Compares interned symbols by pointer, with the index of the match picking the entry. A null
    // or foreign name matches nothing.
    const Names &n = names();
    for (size_t i = 0; i < kColumnCount; ++i)
        if (n.columns[i] == name) return &kColumns[i];
    return nullptr;
}

// A null items pointer means that the column has no menu; callers test it before they treat the
// value as a choice.
struct Vocabulary {
    const char *const *items;
    long count;
};

// The menu vocabulary of a column, or none.
Vocabulary vocabulary(symbol *column) {
    const Names &n = names();
    // The counts are written by hand and bound each lookup in the lists, so adding an item to a
    // list also means raising its count here.
    if (column == n.type) return {kTypes, 5};
    if (column == n.unitstyle) return {kUnitStyles, 11};
    if (column == n.modmode) return {kModModes, 5};
    if (column == n.invisible) return {kVisibility, 3};
    if (column == n.tool) return {kTools, 4};
    return {nullptr, 0};
}

// An item's text, translated when translations are on; empty outside the list.
symbol *item_symbol(Vocabulary v, long index) {
    // Returns the empty symbol rather than null, so callers can read its name without a check even
    // when a record holds a number outside the list.
    if (!v.items || index < 0 || index >= v.count) return S("");
    return symbol_tr(S(v.items[index]));
}

// The index of a text in a vocabulary (by its own text or its translation), or -1.
long item_index(Vocabulary v, symbol *text) {
    if (!text) return -1;
    // Both forms are tried, so "Enum" and its translation each give 2 for the type column.
    for (long i = 0; i < v.count; ++i)
        if (text == S(v.items[i]) || text == symbol_tr(S(v.items[i]))) return i;
    return -1;
}

// Rows are bare record pointers, and a view may still ask about one after its record has gone. The
// validity check turns such a row, or a null one, into null, so each cell method starts here
// before it reads a field.
param_object *R(void *row) {
    auto *r = static_cast<param_object *>(row);
    return r && object_is_valid(r) ? r : nullptr;
}

// A record's attribute value read into room of the caller's (getters hand out
// the caller's atoms when they fit), so a cell question allocates nothing for
// the usual short values. Frees a block a getter made for a longer value.
class AttrAtoms {
public:
    // The getter sees a count of 16 and the address of room_, and may replace either. A failed
    // read, a null block or a negative count all end as count 0, which makes atoms() return null.
    AttrAtoms(param_object *r, symbol *name) {
        if (object_attr_getvalueof(r, name, &count_, &atoms_) != KIV_ERR_NONE || !atoms_ || count_ < 0) count_ = 0;
    }
    // Only a block that replaced room_ came from the allocator; freeing room_ itself would corrupt
    // memory.
    ~AttrAtoms() {
        if (atoms_ && atoms_ != room_) sysmem_freeptr(atoms_);
    }
    // Copying is ruled out because atoms_ may point into the object's own room_ or at a block that
    // must be freed once.
    AttrAtoms(const AttrAtoms &) = delete;
    AttrAtoms &operator=(const AttrAtoms &) = delete;
    long count() const { return count_; }
    atom *atoms() const { return count_ > 0 ? atoms_ : nullptr; }

private:
    // count_ starts as the size of this array, since the getter reads it as the room on offer. The
    // two numbers have to change together.
    atom room_[16];
    atom *atoms_ = room_;
    long count_ = 16;
};

// Only the first atom counts. An attribute that is missing or empty reads as 0, which is also the
// first item of a menu column.
long record_attr_long(param_object *r, symbol *name) {
    AttrAtoms a(r, name);
    return a.count() > 0 ? long(atom_getlong(a.atoms())) : 0;
}

// The value atoms of a record's attribute (an empty vector when it has none).
std::vector<atom> attr_atoms(param_object *r, symbol *name) {
    // Starting with no room makes the getter allocate a block. It is copied into the vector and
    // then freed, so the caller has nothing to release.
    long n = 0;
    atom *a = nullptr;
    std::vector<atom> out;
    if (object_attr_getvalueof(r, name, &n, &a) == KIV_ERR_NONE && a) out.assign(a, a + std::max(0L, n));
    if (a) sysmem_freeptr(a);
    return out;
}

// Relies on Float, Int and Enum being the lowest type numbers, with Blob and File above them.
bool number_type(const param_object *r) { return r->parameter_type <= PARAM_TYPE_ENUM; }

// Limits which attributes of a Blob or File record have something to show. It is false for each
// number type, so callers test number_type first. A File lacks two of the Blob columns: the short
// name and the visibility.
bool blob_or_file_shows(const param_object *r, symbol *c) {
    static const char *const blob[] = {"parameter_shortname", "parameter_longname", "parameter_order",
                                       "parameter_linknames", "parameter_maxval",   "parameter_invisible",
                                       "parameter_initial_enable", "parameter_initial"};
    static const char *const file[] = {"parameter_longname", "parameter_order", "parameter_linknames",
                                       "parameter_maxval", "parameter_initial_enable", "parameter_initial"};
    if (r->parameter_type == PARAM_TYPE_BLOB) {
        for (const char *n : blob)
            if (c == S(n)) return true;
    } else if (r->parameter_type == PARAM_TYPE_FILE) {
        for (const char *n : file)
            if (c == S(n)) return true;
    }
    return false;
}

// The object pointer is tested before its class name is asked for, since an object atom may hold
// null.
bool is_dict(const atom *a) {
    return atom_gettype(a) == atomtype_obj && atom_getobj(a) &&
           object_classname(atom_getobj(a)) == S("dictionary");
}

long dict_entries(dictionary *d) { return d ? long(dictionary_getentrycount(d)) : 0; }

// The columns that hold the parameter's values (the current and the initial).
bool holds_values(symbol *column) {
    // Interned once and kept, because the question comes up for each shown cell.
    static symbol *const current = S("parameter_maxval"), *const initial = S("parameter_initial");
    return column == current || column == initial;
}

// An Int or Enum parameter's values read as whole numbers: its owner hands
// its value over as a float (which would read "5."), and an initial value set
// from it is kept as one. A float becomes the whole number the parameter takes for it;
// one too large to be held exactly stays as it is.
void as_whole_numbers(long count, atom *atoms) {
    for (long i = 0; i < count; ++i) {
        if (atom_gettype(&atoms[i]) != atomtype_float) continue;
        const double v = atom_getfloat(&atoms[i]);
        // Halves go away from zero: 5.0 becomes 5, 2.5 becomes 3 and -2.5 becomes -3. The bound
        // lies just below 2^53, up to which a double holds whole numbers exactly; infinities and
        // NaN fail the first test.
        if (std::isfinite(v) && std::fabs(v) < 9.0e15) atom_setlong(&atoms[i], int64_t(round_half_away(v)));
    }
}

// The atoms' display text written straight into the cell's buffer (cut to it).
void write_atoms_text(long count, const atom *atoms, char *buf, long size) {
    if (count <= 0 || !atoms || !buf || size <= 0) return;
    // The size goes in as the room available, and buf is passed by address as a buffer that
    // already exists. On failure the text is cut to nothing, so no partial text is shown.
    long room = size;
    if (atom_gettext(count, atoms, &room, &buf, 1) != KIV_ERR_NONE) buf[0] = 0;
}

bool column_applies(t_windata *x, param_object *r, symbol *column) {
    return !x->disabled && r && param_object_attr_applies(r, column) != 0;
}

// The columns whose cells follow the applicability of their attribute to the
// record; the other cells of a row follow the row (off for a disabled table
// or a record that is not active).
const char *const kRefreshed[] = {"parameter_type",     "parameter_initial_enable", "parameter_initial",
                                  "parameter_range",    "parameter_unitstyle",      "parameter_units",
                                  "parameter_exponent", "parameter_steps",          "parameter_modmode",
                                  "parameter_modrange", "parameter_liveval",        "parameter_speedlim",
                                  "parameter_defer",    "parameter_linknames",      "parameter_invisible",
                                  "parameter_maxval"};

// The list is turned into symbols once, on first use. Columns missing from it, such as the names,
// the order and the tool, take the state of the whole row instead.
bool refreshed_column(symbol *column) {
    static const std::vector<symbol *> refreshed = [] {
        std::vector<symbol *> v;
        for (const char *c : kRefreshed) v.push_back(S(c));
        return v;
    }();
    return std::find(refreshed.begin(), refreshed.end(), column) != refreshed.end();
}

// The record's field is what its "parameter_bogus" attribute reads (asked for
// every shown cell at each refresh, so not through the attribute).
bool row_enabled(t_windata *x, param_object *r) { return !x->disabled && r->parameter_bogus == 0; }

// Whether the component of a cell takes input. The data view asks it for the
// cells it shows, each time it builds or refreshes their components, so the
// states of a table of thousands of records cost only its visible rows; a
// change that alters them (type, activity, the table's disabled flag) only
// has the rows redrawn.
bool cell_enabled(t_windata *x, param_object *r, symbol *column) {
    // For an Int record, the range cell asks whether that attribute applies, while the long name
    // cell only needs a table that is not disabled and a record that is not bogus.
    if (!r || !column) return false;
    if (refreshed_column(column)) return column_applies(x, r, column);
    return row_enabled(x, r);
}

// The patcher that holds a record's owner, and its controller.
void *owner_patcher(param_object *r) {
    void *p = nullptr;
    // The owner keeps its patcher in its extension under "#P". The pointer stays null when there
    // is no owner or no such entry.
    if (r && r->owner) object_obex_lookup(r->owner, S("#P"), &p);
    return p;
}

// The path of the column edits. The controller is given the record's long name and not its
// pointer, so a record without a name cannot be edited here. Without an owner, patcher or
// controller the edit is dropped and the cell keeps its old value.
void set_attr(param_object *r, symbol *attr, long argc, atom *argv) {
    if (!r || !r->owner || !r->parameter_longname) return;
    void *p = owner_patcher(r);
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c) return;
    jpatchercontroller_do_setparameterattr(c, r->parameter_longname, attr, argc, argv);
}

// Highlights a box in the first view of the patcher holding a record's owner
// (no view is opened for it).
void tinge_owner(param_object *r) {
    void *box = nullptr;
    if (!r || !r->owner) return;
    object_obex_lookup(r->owner, S("#B"), &box);
    void *p = owner_patcher(r);
    void *view = p ? jpatcher_get_firstview(p) : nullptr;
    // The owner may be in no box, and its patcher may have no open view; in both cases there is
    // nothing to highlight.
    if (!box || !view || !object_is_valid(view)) return;
    atom a;
    atom_setobj(&a, box);
    object_method(view, S("tinge"), reinterpret_cast<void *>(1L), &a, nullptr, reinterpret_cast<void *>(1L),
                  reinterpret_cast<void *>(1L), reinterpret_cast<void *>(0L));
}

// ---- construction ----

void build_dataview(t_windata *x) {
    // Creating and hiding columns can raise visibility notices. They are held back until the table
    // is complete.
    x->applying = 1;
    jdataview *dv = jdataview_new_fortablebox(x, &x->box, long(x->rowheight));
    x->dv = dv;
    jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
    for (const Column &d : kColumns) {
        jcolumn *c = jdataview_addcolumn(dv, S(d.name), nullptr);
        if (!c) continue;
        jcolumn_setlabel(c, S(d.label));
        // A zero is skipped and leaves the data view's default: the Steps column sets a maximum of
        // 9999 but neither a width nor a minimum.
        if (d.maxwidth) jcolumn_setmaxwidth(c, d.maxwidth);
        if (d.minwidth) jcolumn_setminwidth(c, d.minwidth);
        if (d.width) jcolumn_setwidth(c, d.width);
        jcolumn_setsortable(c, d.sortable);
        jcolumn_sethideable(c, d.hideable);
        jcolumn_setnumeric(c, d.numeric);
        if (d.fit) jcolumn_setautosize(c, 1);
        if (d.textcolour) jcolumn_setcelltextcolormsg(c, S("getcelltextcolor"));
        jcolumn_setcellcluemsg(c, S("cellclue"));
        char msg[64];
        // The same buffer serves both messages in turn. Each name is interned by S before the
        // buffer is written again.
        std::snprintf(msg, sizeof msg, "%s_rowcomponent", d.prefix);
        jcolumn_setrowcomponentmsg(c, S(msg));
        std::snprintf(msg, sizeof msg, "%s_setvalue", d.prefix);
        jcolumn_setvaluemsg(c, S(msg), nullptr, nullptr);
        if (!std::strcmp(d.name, "tool")) {
            // The tool cell has no text, so it is painted by wd_tool_paint. Its column stays
            // undraggable.
            jcolumn_setcustompaint(c, S("tool_paint"));
            jcolumn_setdraggable(c, 0);
        }
        if (!std::strcmp(d.name, "parameter_maxval")) jcolumn_setdraggable(c, 0);
        // Order numbers can be equal, so this column sorts through wd_order_sort, which breaks
        // ties by long name.
        if (!std::strcmp(d.name, "parameter_order")) jcolumn_setcustomsort(c, S("order_sort"));
        if (!d.shown) jcolumn_setvisible(c, 0);
    }
    jdataview_setautosizerightcolumn(dv, 1);
    // Attaching is what brings the data view's notices to wd_notify; wd_free has to undo it before
    // the view is freed.
    object_attach_byptr_register(x, dv, S("nobox"));
    x->applying = 0;
}

void *wd_new(symbol *, long argc, atom *argv) {
    // The box is made from a dictionary only. Without one nothing has been allocated yet and
    // creation simply fails.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_windata *>(object_alloc(g_class));
    if (!x) return nullptr;
    // These fields are set before anything can fail, so that wd_free finds nulls and not stray
    // pointers when it runs on a half-built box.
    x->dv = nullptr;
    x->rowheight = 18;
    x->disabled = 0;
    x->glyph = nullptr;
    x->applying = 0;
    x->marks[0] = x->marks[1] = nullptr;
    x->markwidth = x->markheight = 0;
    if (jbox_new(&x->box, 71, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The saved attributes are read before the data view is built, because build_dataview takes
    // the row height from the box. set_disabled may run here too, and finds no data view to
    // redraw.
    attr_dictionary_process(x, d);
    build_dataview(x);
    jbox_ready(&x->box);
    return x;
}

void wd_free(t_windata *x) {
    if (x->dv) {
        // Detached first, so that freeing the data view sends no notice back to a box being taken
        // down.
        object_detach_byptr(x, x->dv);
        dataview_freewithviews(x->dv);
    }
    x->dv = nullptr;
    if (x->glyph) jtextlayout_destroy(x->glyph);
    x->glyph = nullptr;
    forget_marks(x);
    // The box part goes last, after everything that still refers to it.
    jbox_free(&x->box);
}

kiv_err set_disabled(t_windata *x, void *, long argc, atom *argv) {
    const char was = x->disabled;
    // Any nonzero number counts as on, and an empty argument list as off. The stored value is thus
    // 0 or 1 and can be compared with the old one to skip needless redraws.
    x->disabled = argc > 0 && atom_getlong(argv) != 0 ? 1 : 0;
    // The shown cells ask again for their states when the views refresh them.
    // Without a view nothing is shown: a view attached later asks as it
    // builds its cells, so no refresh is queued to run once it is there.
    if (x->dv && x->disabled != was && kiv::dataview_getview(x->dv, nullptr)) {
        jdataview_redrawcolumn(x->dv, nullptr);
        for (const Column &c : kColumns) jdataview_redrawcolumn(x->dv, S(c.name));
    }
    return KIV_ERR_NONE;
}

kiv_err get_dv(t_windata *x, void *, long *argc, atom **argv) {
    // The caller's atom is used when it offers one; otherwise a new one is allocated and handed
    // over. The object in it is borrowed: the box keeps ownership of the data view.
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setobj(*argv, x->dv);
    return KIV_ERR_NONE;
}

// ---- views ----

void *wd_newpatcherview(t_windata *x, void *view) {
    // Each patcher view showing the box is joined to the data view here, and wd_freepatcherview
    // releases the same pair when that view goes.
    if (x->dv) jdataview_patchervis(x->dv, view, x);
    return nullptr;
}

void *wd_freepatcherview(t_windata *x, void *view) {
    if (x->dv) dataview_releaseview(x->dv, view);
    return nullptr;
}

// ---- cells ----

void *wd_getcelltext(t_windata *, symbol *column, void *row, char *buf, long size) {
    param_object *r = R(row);
    if (!buf || size <= 0) return nullptr;
    buf[0] = 0;
    if (!r || !column) return nullptr;
    const Vocabulary v = vocabulary(column);
    if (number_type(r)) {
        if (v.items && column != names().tool) {
            std::snprintf(buf, size_t(size), "%s", item_symbol(v, record_attr_long(r, column))->name);
            if (column == names().type && r->parameter_type > PARAM_TYPE_ENUM) buf[0] = 0;
            return nullptr;
        }
        // The tool column has a vocabulary, but for its menu only; the cell itself shows the
        // painted mark.
        if (column == names().tool) return nullptr;
        AttrAtoms a(r, column);
        // The atoms are this question's own copy.
        if ((r->parameter_type == PARAM_TYPE_INT || r->parameter_type == PARAM_TYPE_ENUM) && holds_values(column))
            as_whole_numbers(a.count(), a.atoms());
        write_atoms_text(a.count(), a.atoms(), buf, size);
        return nullptr;
    }
    // A Blob or File gets its type name here, untranslated, because the type column is not in the
    // lists that blob_or_file_shows checks below.
    if (column == names().type) {
        std::snprintf(buf, size_t(size), "%s",
                      r->parameter_type == PARAM_TYPE_BLOB   ? "Blob"
                      : r->parameter_type == PARAM_TYPE_FILE ? "File"
                                                              : "");
        return nullptr;
    }
    if (!r->owner || !blob_or_file_shows(r, column)) return nullptr;
    if (v.items) {
        std::snprintf(buf, size_t(size), "%s", item_symbol(v, record_attr_long(r, column))->name);
        return nullptr;
    }
    std::vector<atom> a = attr_atoms(r, column);
    // An attribute without atoms and an object atom holding null both read as "empty", which tells
    // them from a column that does not apply and stays blank.
    if (a.empty() || (atom_gettype(&a[0]) == atomtype_obj && !atom_getobj(&a[0]))) {
        std::snprintf(buf, size_t(size), "empty");
        return nullptr;
    }
    if (is_dict(&a[0])) {
        auto *d = static_cast<dictionary *>(atom_getobj(&a[0]));
        long count = 0;
        // A pattrstorage owner nests its data, so the entries that count are those of the "slots"
        // dictionary inside "pattrstorage". If either level is missing the count stays 0. Another
        // owner's dictionary is counted directly.
        if (object_classname(r->owner) == S("pattrstorage")) {
            dictionary *inner = nullptr, *slots = nullptr;
            if (dictionary_getdictionary(d, S("pattrstorage"), reinterpret_cast<void **>(&inner)) == KIV_ERR_NONE &&
                inner &&
                dictionary_getdictionary(inner, S("slots"), reinterpret_cast<void **>(&slots)) == KIV_ERR_NONE)
                count = dict_entries(slots);
        } else {
            count = dict_entries(d);
        }
        if (count == 1)
            std::snprintf(buf, size_t(size), "1 entry");
        else
            std::snprintf(buf, size_t(size), "%ld entries", count);
        return nullptr;
    }
    write_atoms_text(long(a.size()), a.data(), buf, size);
    return nullptr;
}

bool numeric_column(symbol *c) {
    const Column *d = column_entry(c);
    return d && d->numeric;
}

// Hands out a cell's value as atoms. On entry *count is the room in argv, on return the number of
// atoms written, which is at least 1 unless the arguments were refused at the start.
void *wd_getcellvalue(t_windata *, symbol *column, void *row, long *count, atom *argv) {
    if (!count || !argv || *count <= 0) return nullptr;
    const long room = *count;
    long written = 0;
    param_object *r = R(row);
    const Vocabulary v = vocabulary(column);
    if (r && v.items && column != names().tool) {
        // A menu column is given by its item's text, not its number.
        atom_setsym(argv, item_symbol(v, record_attr_long(r, column)));
        written = 1;
    } else if (r && (number_type(r) || blob_or_file_shows(r, column))) {
        AttrAtoms a(r, column);
        // A dictionary is replaced by its entry count as a symbol, so no pointer to the record's
        // own data leaves through the cell.
        if (!number_type(r) && a.count() > 0 && is_dict(a.atoms())) {
            char text[64];
            std::snprintf(text, sizeof text, "%lld entries",
                          static_cast<long long>(dict_entries(static_cast<dictionary *>(atom_getobj(a.atoms())))));
            atom_setsym(argv, S(text));
            written = 1;
        } else {
            // A longer value is cut to the caller's room: 20 atoms with room for 8 give the first
            // 8.
            written = std::min(room, a.count());
            for (long i = 0; i < written; ++i) argv[i] = a.atoms()[i];
        }
    }
    // A stale row, an attribute without a value or a column that does not apply still gets one
    // atom, of the kind its column holds: 0 for a numeric column, the word "empty" for the others.
    if (written == 0) {
        if (numeric_column(column))
            atom_setlong(argv, 0);
        else
            atom_setsym(argv, S("empty"));
        written = 1;
    }
    *count = written;
    return nullptr;
}

// Fills the caller's items with the menu of a column and reports which of them can be chosen.
// *count is the room on entry and the number of items on return; it is set to 0 first, so each
// early return means no menu.
void *wd_getcellmenu(t_windata *, symbol *column, void *row, long *count, atom *items, char **enabled,
                     long *current) {
    const long room = count ? *count : 0;
    if (count) *count = 0;
    param_object *r = R(row);
    const Vocabulary v = vocabulary(column);
    if (!r || !v.items || !items || room <= 0) return nullptr;
    // Everything starts as allowed, and the column's own rule below then switches items off.
    std::vector<char> on(size_t(v.count), 1);
    long n = v.count;
    if (column == S("parameter_type")) {
        // The record's parameter_type_enable picks the types on offer: 0 gives no menu, 1 allows
        // Float, Int and Enum, 2 allows those and Blob, 3 allows Blob alone. File is listed but
        // cannot be chosen.
        const long te = r->parameter_type_enable;
        if (!te) {
            n = 0;
        } else {
            for (int i = 0; i < 3; ++i) on[size_t(i)] = te != 3;
            on[3] = te >= 2;
            on[4] = 0;
        }
    } else if (column == S("parameter_modmode")) {
        bool fromstore = false;
        // The owner may bring its own list of allowed modes, stored under "enumenabled" on its
        // "valueof" attribute. It takes the place of the rule by type below.
        void *valueof = r->owner ? object_attr_get(r->owner, S("valueof")) : nullptr;
        dictionary *store = nullptr;
        void *stored = nullptr;
        if (valueof && object_obex_lookup(valueof, S("enumenabled"), &stored) == KIV_ERR_NONE && stored)
            store = static_cast<dictionary *>(stored);
        long ln = 0;
        atom *la = nullptr;
        if (store && dictionary_getatoms(store, S("parameter_modmode"), &ln, &la) == KIV_ERR_NONE && ln > 0) {
            fromstore = true;
            // The owner's list sets the length as well, so a list of 3 flags gives a menu of 3
            // modes. The minimum keeps a longer one inside the on vector.
            n = std::min(ln, v.count);
            for (long i = 0; i < n; ++i) on[size_t(i)] = atom_getlong(&la[i]) != 0;
        }
        if (!fromstore) {
            // Without such a list a Float takes each mode, an Int only "None" (0) and "Absolute"
            // (4), and the other types none.
            for (long i = 0; i < 5; ++i)
                on[size_t(i)] = r->parameter_type == PARAM_TYPE_FLOAT ||
                                (r->parameter_type == PARAM_TYPE_INT && (i == 0 || i == 4));
        }
    } else if (column == S("parameter_invisible")) {
        // "Automated and Stored" is offered to number types only; a Blob or File can be stored or
        // hidden.
        on[0] = number_type(r);
    } else if (column == S("tool")) {
        // The separator can never be picked, and "Set to Initial Value" needs an initial value to
        // go back to.
        on[1] = 0;
        on[2] = r->parameter_initial != nullptr;
    }
    // Cut before anything is written, so that items and the enabled flags agree in length with the
    // count returned.
    n = std::min(n, room);
    for (long i = 0; i < n; ++i) atom_setsym(&items[i], item_symbol(v, i));
    // The flags go out in a new block of n bytes, which passes to the caller. If the allocation
    // fails *enabled is null.
    if (enabled && n > 0) {
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled) std::memcpy(*enabled, on.data(), size_t(n));
    }
    // The record's own choice is ticked (the tool menu has none).
    if (current && column != S("tool")) *current = record_attr_long(r, column);
    if (count) *count = n;
    return nullptr;
}

void *wd_getcelleditable(t_windata *x, symbol *column, void *row) {
    param_object *r = R(row);
    if (x->disabled || !r) return nullptr;
    // The tool menu stays open even for a bogus record, since it is no attribute that could apply
    // or not.
    if (column == names().tool) return reinterpret_cast<void *>(1);
    return param_object_attr_applies(r, column) ? reinterpret_cast<void *>(1) : nullptr;
}

void *wd_getcellenabled(t_windata *x, symbol *column, void *row) {
    return cell_enabled(x, R(row), column) ? reinterpret_cast<void *>(1) : nullptr;
}

void *wd_getcelltextcolor(t_windata *x, symbol *column, void *row, jrgba *out) {
    if (!out) return nullptr;
    // An editable cell leaves out untouched and keeps the colour it came with. Only a cell that
    // takes no edit, or any cell of a disabled table, gets the theme's disabled colour.
    if (!x->disabled && wd_getcelleditable(x, column, row)) return nullptr;
    double on[4] = {}, off[4] = {};
    if (jcolor_getcolor(names().disabledtext, on, off) == 0) *out = jrgba{on[0], on[1], on[2], on[3]};
    return nullptr;
}

void *wd_getrowobject(t_windata *, void *row) { return row; }

void *wd_selectedrow(t_windata *, void *row) {
    // Selecting a row points out the parameter's box in its patcher, when a view of that patcher
    // is open.
    tinge_owner(R(row));
    return nullptr;
}

// Answers 1 when a belongs before b and 0 otherwise, equal rows and stale ones included. With
// orders 2 and 5 the answer is 1, or 0 in a descending sort. It receives only the two rows, hence
// the shared g_sort for the direction.
long wd_order_sort(void *a, void *b) {
    param_object *ra = R(a), *rb = R(b);
    if (!ra || !rb) return 0;
    bool less;
    if (ra->parameter_order != rb->parameter_order) {
        less = ra->parameter_order < rb->parameter_order;
    } else {
        const char *na = ra->parameter_longname ? ra->parameter_longname->name : "";
        const char *nb = rb->parameter_longname ? rb->parameter_longname->name : "";
        // Equal order numbers fall back to the long names, compared byte by byte, with a missing
        // name counting as empty.
        less = std::strcmp(na, nb) < 0;
        // Full equality returns before the direction is applied; otherwise a descending sort would
        // turn "not less" into "less" for both ways of asking.
        if (!less && std::strcmp(na, nb) == 0) return 0;
    }
    // Direction word 0 is a descending sort: the order reverses.
    if (g_sort.direction == 0) less = !less;
    return less ? 1 : 0;
}

void *wd_sortdata(t_windata *, symbol *, jdataview_sortinfo *info) {
    // Copies the details of the sort, so that wd_order_sort has them when it compares rows.
    if (info) g_sort = *info;
    return nullptr;
}

// Gives the clue as a lookup: the "paramswindow" group with the column's name as the key.
// wd_cellclue uses the same keys, so a header and its cells share one text.
void *wd_columnclue(t_windata *, jcolumn *column, void *, symbol **name, symbol **text, char *lookup) {
    if (name) *name = S("paramswindow");
    if (text) *text = column ? jcolumn_getname(column) : S("");
    if (lookup) *lookup = 1;
    return nullptr;
}

void *wd_cellclue(t_windata *, symbol *column, void *, symbol **name, symbol **text, char *lookup,
                  int32_t *highlight) {
    if (name) *name = S("paramswindow");
    if (text) *text = column ? column : S("");
    if (lookup) *lookup = 1;
    if (highlight) *highlight = 0;
    return nullptr;
}

// The mark: a circle (grey for a record without its object) with a white "p".
void draw_tool_mark(t_windata *x, jgraphics *g, double w, bool bogus) {
    // The circle is 13 wide and starts 8 left of the middle: in a cell 21 wide the middle is 10.5
    // and the circle runs from 2.5 to 15.5. The same offset is used from the top, so its height
    // follows the cell's width.
    const double c = w * 0.5;
    if (bogus)
        jgraphics_set_source_rgba(g, 0.5, 0.5, 0.5, 1.0);
    else
        jgraphics_set_source_rgba(g, 0.23921568627450981, 0.6431372549019608, 0.7098039215686275, 1.0);
    jgraphics_ellipse(g, c - 8, c - 8, 13, 13);
    jgraphics_fill_preserve(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    // The layout is made at the first draw and reused for later ones, until wd_free destroys it.
    // The font can go at once, after the layout has taken it.
    if (!x->glyph) {
        x->glyph = jtextlayout_create();
        jfont *f = jfont_create("Arial", 1, 1, 10);
        jtextlayout_set(x->glyph, "p", f, c - 5, c - 10, 20, 20, 9, 1);
        const jrgba white{1, 1, 1, 1};
        jtextlayout_settextcolor(x->glyph, &white);
        if (f) jfont_destroy(f);
    }
    jtextlayout_draw(x->glyph, g);
}

// Every row draws the same mark in one of two states: unscaled, at whole
// pixels, it is drawn once per state into an image of the cell's size, cut
// to the pixels it covers, and that image is copied in (the same pixels: the
// circle and the glyph blend over the row as they did over the empty image,
// and an empty pixel changes nothing). A scaled cell draws it afresh; a cell
// of another size makes the images again.
void *wd_tool_paint(t_windata *x, void *view, symbol *, void *row, double w, double h, long, long) {
    param_object *r = R(row);
    auto *g = static_cast<jgraphics *>(view ? patcherview_get_jgraphics(view) : nullptr);
    if (!r || !g) return nullptr;
    const bool bogus = r->parameter_bogus != 0;
    juce::Graphics *target = jgraphics_target(g);
    const long iw = std::lround(w), ih = std::lround(h);
    // A kept image matches only when one unit is one pixel: no transform on the context and a
    // physical scale of exactly 1.
    const bool unscaled = target && jgraphics_drawing_transform(g).isIdentity() &&
                          target->getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    // Each of these cases draws directly: keeping turned off, scaling, or a cell size that is
    // fractional or not positive, for which no fitting image can be made.
    if (!g_keep_marks || !unscaled || double(iw) != w || double(ih) != h || iw <= 0 || ih <= 0) {
        draw_tool_mark(x, g, w, bogus);
        return nullptr;
    }
    // Both states are dropped together, because the stored size applies to the pair.
    if (iw != x->markwidth || ih != x->markheight) {
        forget_marks(x);
        x->markwidth = iw;
        x->markheight = ih;
    }
    const int state = bogus ? 1 : 0;
    // Each state is drawn the first time a row needs it, so a table without bogus records makes
    // one image only.
    if (!x->marks[state]) {
        jgraphics_surface *whole = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
        jgraphics *ig = whole ? jgraphics_create(whole) : nullptr;
        // If the image or its context cannot be made, the mark is drawn straight into the cell and
        // the next paint tries again.
        if (!ig) {
            if (whole) jgraphics_surface_destroy(whole);
            draw_tool_mark(x, g, w, bogus);
            return nullptr;
        }
        draw_tool_mark(x, ig, w, bogus);
        // The context is closed before the pixels are read, so that the drawing is complete in the
        // image.
        jgraphics_destroy(ig);
        // The smallest box holding every pixel the mark touched.
        const juce::Image &image = whole->image;
        // The box starts inside out, with left and top at the far edges and right and bottom at 0,
        // so the first covered pixel sets all four. Right and bottom are exclusive: pixels 3 to 7
        // give left 3, right 8 and width 5.
        int left = image.getWidth(), top = image.getHeight(), right = 0, bottom = 0;
        {
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < pixels.height; ++y)
                for (int i = 0; i < pixels.width; ++i)
                    if (reinterpret_cast<const juce::PixelARGB *>(pixels.getPixelPointer(i, y))->getAlpha() != 0) {
                        left = std::min(left, i);
                        right = std::max(right, i + 1);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y + 1);
                    }
        }
        juce::Rectangle<int> box(left, top, right - left, bottom - top);
        // If no pixel was covered the box is still inside out and counts as empty. One blank pixel
        // then stands in, which gives a valid image to keep.
        if (box.isEmpty()) box = {0, 0, 1, 1};
        // A clipped image shares the pixels of the whole one. The copy makes it independent, so
        // only the small piece is kept once the whole surface is destroyed below.
        x->marks[state] = jgraphics_surface_new(image.getClippedImage(box).createCopy());
        x->markat[state][0] = box.getX();
        x->markat[state][1] = box.getY();
        jgraphics_surface_destroy(whole);
    }
    // The stored offset puts the cut piece back where the mark stood in the full cell.
    if (!target->isClipEmpty())
        target->drawImageAt(x->marks[state]->image, x->markat[state][0], x->markat[state][1]);
    return nullptr;
}

// ---- row components and edits ----

void *wd_rowcomponent(t_windata *, symbol *column, void *, int32_t *kind, int32_t *options, void **) {
    // One method serves the "_rowcomponent" message of each column, and the column's name finds
    // the kind and options in the table. For an unknown column the outputs are left as they were.
    if (const Column *d = column_entry(column)) {
        if (kind) *kind = d->kind;
        if (options) *options = d->options;
        return nullptr;
    }
    if (column == names().info) {
        if (kind) *kind = 2;
        if (options) *options = 0;
    }
    return nullptr;
}

// Edits arrive as atoms of any kind and leave as one whole number; an empty edit writes 0. A stale
// row becomes null in R, and set_attr ignores it.
void set_long(void *row, symbol *column, long argc, atom *argv) {
    atom a;
    atom_setlong(&a, argc > 0 ? atom_getlong(argv) : 0);
    set_attr(R(row), column, 1, &a);
}
void set_float(void *row, symbol *column, long argc, atom *argv) {
    atom a;
    atom_setfloat(&a, argc > 0 ? atom_getfloat(argv) : 0.0);
    set_attr(R(row), column, 1, &a);
}
void set_symbol(void *row, symbol *attr, long argc, atom *argv) {
    atom a;
    atom_setsym(&a, argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S(""));
    // A number typed into a text cell is turned into its text first, so an edit of 12 is stored as
    // the symbol "12". The text block was allocated by atom_gettext and is freed once it is
    // interned.
    if (argc > 0 && atom_gettype(argv) != atomtype_sym) {
        char *text = nullptr;
        long size = 0;
        atom_gettext(1, argv, &size, &text, 0);
        atom_setsym(&a, S(text ? text : ""));
        if (text) sysmem_freeptr(text);
    }
    set_attr(R(row), attr, 1, &a);
}
// A menu choice: its index in the column's vocabulary (fallback outside it).
void set_item(void *row, symbol *column, long argc, atom *argv, long fallback) {
    long index = fallback;
    if (argc > 0) {
        if (atom_gettype(argv) == atomtype_sym) {
            // A choice may come as text, plain or translated: "Bipolar" gives 2 in the modulation
            // column. A text that is not in the list keeps the fallback.
            const long i = item_index(vocabulary(column), atom_getsym(argv));
            if (i >= 0) index = i;
        } else {
            const long i = long(atom_getlong(argv));
            // A number is taken as the index itself, but only inside the list, so 7 in the five
            // types falls back.
            if (i >= 0 && i < vocabulary(column).count) index = i;
        }
    }
    atom a;
    atom_setlong(&a, index);
    set_attr(R(row), column, 1, &a);
}
// Passes the atoms on as they came, for attributes that take several values or more than one kind,
// such as a range.
void set_atoms(void *row, symbol *column, long argc, atom *argv) { set_attr(R(row), column, argc, argv); }

// These macros build one handler per column. The prefix appears in both the function's name and
// the attribute's, so LONG_EDIT(order) defines wd_order_setvalue, which writes "parameter_order".
// The column passed by the view is ignored.
#define LONG_EDIT(prefix)                                                               \
    void *wd_##prefix##_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) { \
        set_long(row, S("parameter_" #prefix), argc, argv);                              \
        return nullptr;                                                                  \
    }
#define FLOAT_EDIT(prefix)                                                              \
    void *wd_##prefix##_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) { \
        set_float(row, S("parameter_" #prefix), argc, argv);                             \
        return nullptr;                                                                  \
    }
#define ATOMS_EDIT(prefix)                                                              \
    void *wd_##prefix##_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) { \
        set_atoms(row, S("parameter_" #prefix), argc, argv);                             \
        return nullptr;                                                                  \
    }
// The fallback is the index written when the edit names no item of the list.
#define ITEM_EDIT(prefix, fallback)                                                     \
    void *wd_##prefix##_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) { \
        set_item(row, S("parameter_" #prefix), argc, argv, fallback);                    \
        return nullptr;                                                                  \
    }
// Each handler made here also needs its line in param_hub_windata_classinit, where it is bound to
// its message. The unit style falls back to 10, "Native (Type)", and the other menus to 0.
LONG_EDIT(order)
LONG_EDIT(linknames)
LONG_EDIT(initial_enable)
LONG_EDIT(defer)
LONG_EDIT(steps)
FLOAT_EDIT(speedlim)
FLOAT_EDIT(exponent)
FLOAT_EDIT(liveval)
ITEM_EDIT(type, 0)
ITEM_EDIT(modmode, 0)
ITEM_EDIT(invisible, 0)
ITEM_EDIT(unitstyle, 10)
ATOMS_EDIT(longname)
ATOMS_EDIT(scriptname)
ATOMS_EDIT(shortname)
ATOMS_EDIT(range)
ATOMS_EDIT(maxval)
ATOMS_EDIT(modrange)
ATOMS_EDIT(initial)
#undef LONG_EDIT
#undef FLOAT_EDIT
#undef ATOMS_EDIT
#undef ITEM_EDIT

void *wd_units_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) {
    // Goes through set_symbol, so that units typed as a number are still stored as a symbol.
    set_symbol(row, S("parameter_units"), argc, argv);
    return nullptr;
}
void *wd_info_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) {
    set_symbol(row, S("parameter_info"), argc, argv);
    return nullptr;
}

// Runs a choice of the tool menu. These actions work on the record and its owner directly, not
// through set_attr. The separator and unknown numbers do nothing.
void *wd_tool_setvalue(t_windata *, symbol *, void *row, long argc, atom *argv) {
    param_object *r = R(row);
    if (!r || argc < 1) return nullptr;
    const long item = long(atom_getlong(argv));
    if (item == 0) {
        tinge_owner(r);
    } else if (item == 2) {
        // Needs the initial value to be both enabled and present. Its atoms are copied out first
        // and then written to the owner's "valueof", which makes them the current value.
        if (r->parameter_initial_enable && r->parameter_initial && r->owner) {
            std::vector<atom> init = attr_atoms(r, S("parameter_initial"));
            if (!init.empty()) object_attr_setvalueof(r->owner, S("valueof"), long(init.size()), init.data());
        }
    } else if (item == 3) {
        // With the initial value enabled, the owner's current value becomes the new initial one.
        // When it is off, this choice switches it on through the record's own attribute.
        if (r->parameter_initial_enable) {
            if (r->owner) object_parameter_current_to_initial(r->owner);
        } else {
            atom a;
            atom_setlong(&a, 1);
            object_attr_setvalueof(r, S("parameter_initial_enable"), 1, &a);
        }
    }
    return nullptr;
}

// ---- the hub's notices ----

void add_one(t_windata *x, param_object *r) {
    if (!x->dv || !r) return;
    jdataview_addrow(x->dv, r);
    // The new row is put in its sorted place at once. param_hub_windata_addrows adds many rows in
    // one call and does not sort.
    jdataview_resort(x->dv);
}

bool is_sort_column(t_windata *x, symbol *name) {
    // A column id of 0 means that the table is not sorted.
    const long id = x->dv ? jdataview_getsortcolumn(x->dv) : 0;
    if (!id || !name) return false;
    jcolumn *c = jdataview_getcolumnbyid(x->dv, id);
    return c && jcolumn_getname(c) == name;
}

bool has_row(t_windata *x, void *row) {
    // Both a row id of 0 or more and a section are required. The lookup uses the pointer as a key
    // only.
    jdataview_section *s = nullptr;
    return x->dv && jdataview_row2id(x->dv, row, &s) >= 0 && s;
}

void *wd_notify(t_windata *x, symbol *, symbol *msg, void *sender, void *data) {
    // Handled before the check for a data view, because a sender can go away at any time and must
    // be detached even then.
    if (msg == S("free")) {
        if (sender == x->dv) return nullptr;  // freed with the box
        object_detach_byptr(x, sender);
        return nullptr;
    }
    if (!x->dv) return nullptr;
    if (sender == x->dv) {
        // Passes a column shown or hidden by the user on to the box's own listeners. Changes made
        // by build_dataview or param_hub_windata_setstate are held back by applying.
        if (msg == S("visibilitychanged") && !x->applying) {
            object_notify(x, S("visibilitychanged"), nullptr);
        }
        return nullptr;
    }
    if (msg == S("param_add")) {
        add_one(x, R(data));
    } else if (msg == S("param_remove")) {
        // The record is used as a key and not passed through R, so its row can be removed even
        // when the record is no longer valid. The row check covers records this table never had.
        if (data && has_row(x, data)) jdataview_deleterow(x->dv, data);
    } else if (msg == S("param_modify") && data) {
        // The data is three pointers: the record, the name of the changed attribute, and an
        // optional object to ask for the name of the column.
        auto **triple = static_cast<void **>(data);
        param_object *r = R(triple[0]);
        auto *name = static_cast<symbol *>(triple[1]);
        if (!r || !name || !has_row(x, r)) return nullptr;
        if (name == S("parameter_bogus")) {
            jdataview_redrawrow(x->dv, r);
        } else if (name == S("parameter_linknames")) {
            jdataview_redrawcell(x->dv, S("parameter_longname"), r);
        } else if (name == S("parameter_type") || name == S("parameter_modmode") ||
                   name == S("parameter_initial_enable") || name == S("parameter_unitstyle") ||
                   name == S("parameter_invisible")) {
            // These attributes decide which other cells of the row apply or how they read, so the
            // whole row is redrawn. After a change from Float to Blob, for instance, the range and
            // unit cells no longer apply.
            jdataview_redrawrow(x->dv, r);
        } else {
            // The third pointer's name wins over the attribute's when it is given; if it yields
            // none, the attribute's name is taken as the column.
            symbol *col = triple[2] ? static_cast<symbol *>(object_method(triple[2], S("getname"))) : name;
            jdataview_redrawcell(x->dv, col ? col : name, r);
        }
        // A change in the sorted column can move the row, so the order is worked out again after
        // the redraw.
        if (is_sort_column(x, name)) jdataview_resort(x->dv);
    } else if (msg == S("param_valuechanged")) {
        // This notice is not tied to a row here, so both columns that show the current value are
        // redrawn in full.
        jdataview_redrawcolumn(x->dv, S("parameter_liveval"));
        jdataview_redrawcolumn(x->dv, S("parameter_maxval"));
    }
    return nullptr;
}

}  // namespace

// ---- operations ----

jdataview *param_hub_windata_dataview(void *box) { return box ? static_cast<t_windata *>(box)->dv : nullptr; }

// Applies to every table from its next paint on. Images already made stay with their box and are
// used again when keeping is turned back on.
void param_hub_windata_keepmarks(bool keep) { g_keep_marks = keep; }

void param_hub_windata_addrows(void *box, long count, param_object **records) {
    auto *x = static_cast<t_windata *>(box);
    // The records array must hold count pointers; each becomes the reference of its row. The
    // records stay with their owner.
    if (!x || !x->dv || count <= 0 || !records) return;
    // The rows' enabled states are not pushed here: the views ask them
    // (getcellenabled) for the rows they show.
    jdataview_addrowstosection(x->dv, jdataview_getdefaultsection(x->dv), count, reinterpret_cast<void **>(records));
}

void param_hub_windata_clear(void *box) {
    auto *x = static_cast<t_windata *>(box);
    if (!x || !x->dv) return;
    // Removes the rows only; the columns, their widths and the sort stay.
    jdataview_clear(x->dv);
}

// Saves the layout of the columns: the visible ones in display order with name and width, then the
// sort column and its direction if there is one. The dictionary is new and passes to the caller.
// It comes back empty when there is no box, data view or column.
dictionary *param_hub_windata_getstate(void *box) {
    auto *x = static_cast<t_windata *>(box);
    dictionary *d = dictionary_new();
    if (!x || !x->dv || !d) return d;
    const long n = jdataview_getnumcolumns(x->dv);
    if (n <= 0) return d;
    atomarray *columns = atomarray_new(0, nullptr);
    atomarray_flags(columns, 1);  // owns its dictionaries
    for (long i = 0; i < n; ++i) {
        jcolumn *c = jdataview_getnthcolumn(x->dv, i);
        // Hidden columns are left out, and param_hub_windata_setstate reads that absence as
        // hidden.
        if (!c || !jcolumn_getvisible(c)) continue;
        dictionary *one = dictionary_new();
        dictionary_appendsym(one, S("name"), jcolumn_getname(c));
        dictionary_appendlong(one, S("width"), jcolumn_getwidth(c));
        atom a;
        atom_setobj(&a, one);
        atomarray_appendatom(columns, &a);
    }
    dictionary_appendatomarray(d, S("columns"), columns);
    if (const long id = jdataview_getsortcolumn(x->dv); id != 0) {
        // The sort is saved by column name, not by id, so it can be found again in another table.
        if (jcolumn *c = jdataview_getcolumnbyid(x->dv, id)) {
            dictionary_appendsym(d, S("sortcolumn"), jcolumn_getname(c));
            dictionary_appendlong(d, S("sortdirection"), jcolumn_getsortdirection(c));
        }
    }
    return d;
}

// Restores what param_hub_windata_getstate saved. The columns and the sort are read separately, so
// a state that lacks one of them leaves that part of the table alone.
void param_hub_windata_setstate(void *box, dictionary *state) {
    auto *x = static_cast<t_windata *>(box);
    if (!x || !x->dv || !state) return;
    // Set until the end, because nothing may leave this function in between: a flag left on would
    // silence the visibility notices for good.
    x->applying = 1;
    atomarray *columns = nullptr;
    if (dictionary_getatomarray(state, S("columns"), reinterpret_cast<void **>(&columns)) == KIV_ERR_NONE && columns &&
        object_classname(columns) == S("atomarray")) {
        const long n = jdataview_getnumcolumns(x->dv);
        // All columns are hidden first, so that only those named in the state come back.
        for (long i = 0; i < n; ++i)
            if (jcolumn *c = jdataview_getnthcolumn(x->dv, i); c && jcolumn_getvisible(c)) jcolumn_setvisible(c, 0);
        long count = 0;
        atom *items = nullptr;
        atomarray_getatoms(columns, &count, &items);
        long position = 0;
        for (long i = 0; i < count; ++i) {
            // An entry is skipped when it is no dictionary, has no name, has no whole-number width
            // or names an unknown column. The rest still apply.
            if (atom_gettype(&items[i]) != atomtype_obj || object_classname(atom_getobj(&items[i])) != S("dictionary"))
                continue;
            auto *one = static_cast<dictionary *>(atom_getobj(&items[i]));
            symbol *name = nullptr;
            int64_t width = 0;
            if (dictionary_getsym(one, S("name"), &name) != KIV_ERR_NONE || !name) continue;
            atom w;
            if (dictionary_getatom(one, S("width"), &w) != KIV_ERR_NONE || atom_gettype(&w) != atomtype_long) continue;
            width = atom_getlong(&w);
            jcolumn *c = jdataview_getnamedcolumn(x->dv, name);
            if (!c) continue;
            jcolumn_setwidth(c, long(width));
            jcolumn_setvisible(c, 1);
            // Columns are moved into place from the left. The position advances only for entries
            // that were used, so with a bad second entry the third one lands at position 1,
            // without a gap.
            if (jdataview_getcolumnindex(x->dv, c) != position) jdataview_movecolumn(x->dv, c, position);
            jcolumn_setwidth(c, long(width));
            jcolumn_setvisible(c, 1);
            ++position;
        }
    }
    symbol *sortcolumn = nullptr;
    atom dir;
    // The sort is applied only when name and direction are both present, the direction is a whole
    // number and the column exists in this table.
    if (dictionary_getsym(state, S("sortcolumn"), &sortcolumn) == KIV_ERR_NONE && sortcolumn &&
        dictionary_getatom(state, S("sortdirection"), &dir) == KIV_ERR_NONE && atom_gettype(&dir) == atomtype_long &&
        jdataview_getnamedcolumn(x->dv, sortcolumn))
        jdataview_sortcolumn(x->dv, sortcolumn, long(atom_getlong(&dir)));
    x->applying = 0;
}

void param_hub_windata_classinit() {
    // The class pointer doubles as the mark that registration is done, so later calls return at
    // once. It is set at the very end and stays null if the class cannot be made.
    if (g_class) return;
    class_record *c = class_new("param_hub_windata", as_method(&wd_new), as_method(&wd_free), long(sizeof(t_windata)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 8192);
    // The methods bound here take native arguments from C++ callers, hence the "cant" type, which
    // keeps them from being called with atoms from a patch.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&wd_newpatcherview), "newpatcherview");
    cant(as_method(&wd_freepatcherview), "freepatcherview");
    cant(as_method(&wd_notify), "notify");
    cant(as_method(&wd_getcelltext), "getcelltext");
    cant(as_method(&wd_getcellvalue), "getcellvalue");
    cant(as_method(&wd_getcellmenu), "getcellmenu");
    cant(as_method(&wd_getcelleditable), "getcelleditable");
    cant(as_method(&wd_getcellenabled), "getcellenabled");
    cant(as_method(&wd_getcelltextcolor), "getcelltextcolor");
    cant(as_method(&wd_getrowobject), "getrowobject");
    cant(as_method(&wd_selectedrow), "selectedrow");
    cant(as_method(&wd_order_sort), "order_sort");
    cant(as_method(&wd_sortdata), "sortdata");
    cant(as_method(&wd_columnclue), "columnclue");
    cant(as_method(&wd_cellclue), "cellclue");
    cant(as_method(&wd_tool_paint), "tool_paint");
    // Registers the name that build_dataview forms from the same prefix, so a new column in the
    // table gets its row component message without a line here. Its "_setvalue" message does need
    // one below.
    for (const Column &d : kColumns) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "%s_rowcomponent", d.prefix);
        cant(as_method(&wd_rowcomponent), msg);
    }
    cant(as_method(&wd_rowcomponent), "info_rowcomponent");
    cant(as_method(&wd_tool_setvalue), "tool_setvalue");
    cant(as_method(&wd_order_setvalue), "order_setvalue");
    cant(as_method(&wd_linknames_setvalue), "linknames_setvalue");
    cant(as_method(&wd_longname_setvalue), "longname_setvalue");
    cant(as_method(&wd_scriptname_setvalue), "scriptname_setvalue");
    cant(as_method(&wd_shortname_setvalue), "shortname_setvalue");
    cant(as_method(&wd_type_setvalue), "type_setvalue");
    cant(as_method(&wd_range_setvalue), "range_setvalue");
    cant(as_method(&wd_modmode_setvalue), "modmode_setvalue");
    cant(as_method(&wd_modrange_setvalue), "modrange_setvalue");
    cant(as_method(&wd_invisible_setvalue), "invisible_setvalue");
    cant(as_method(&wd_unitstyle_setvalue), "unitstyle_setvalue");
    cant(as_method(&wd_units_setvalue), "units_setvalue");
    cant(as_method(&wd_exponent_setvalue), "exponent_setvalue");
    cant(as_method(&wd_steps_setvalue), "steps_setvalue");
    cant(as_method(&wd_speedlim_setvalue), "speedlim_setvalue");
    cant(as_method(&wd_defer_setvalue), "defer_setvalue");
    cant(as_method(&wd_initial_enable_setvalue), "initial_enable_setvalue");
    cant(as_method(&wd_initial_setvalue), "initial_setvalue");
    cant(as_method(&wd_liveval_setvalue), "liveval_setvalue");
    cant(as_method(&wd_maxval_setvalue), "maxval_setvalue");
    cant(as_method(&wd_info_setvalue), "info_setvalue");
    // The attribute has a getter but no setter, so the data view can be read from the box but not
    // replaced.
    class_addattr(c, attribute_new("dv", S("object"), 514, as_method(&get_dv), nullptr));
    class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(t_windata, rowheight))));
    // The default is the same 18 that wd_new sets before it reads the dictionary. The height is
    // used when the data view is built; the attribute has no setter of its own that would resize
    // an existing one.
    class_attr_addattr_parse(c, S("rowheight"), "default", S("float64"), 0, "18");
    // Writes go through set_disabled, which brings the value to 0 or 1 and redraws the cells;
    // reads take the field directly.
    class_addattr(c, attr_offset_new("disabled", S("char"), 0, nullptr, as_method(&set_disabled),
                                     long(offsetof(t_windata, disabled))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv::params
