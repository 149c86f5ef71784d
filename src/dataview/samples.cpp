// Two sample clients of the table engine: `jdatatest` (a table with sections
// and one column of every kind) and "fcb" (a grid of numbers that a patch reads
// and writes). They answer the data view's client messages and drive it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "dataview/dataview.h"

namespace kiv {

void samples_classinit();

namespace {

// Equal strings give the same symbol, which is why the handlers below can compare column names by
// pointer.
symbol *S(const char *s) { return gensym(s); }
// A row reference is just a number carried in a pointer, so there is nothing to allocate or free.
// Rows count from 1 because 0 would be a null pointer, which ends a row array.
void *as_row(long n) { return reinterpret_cast<void *>(intptr_t(n)); }
// Also used on the count and odd arguments of the handlers, which arrive as plain numbers in a
// pointer-sized slot and must not be dereferenced.
long row_of(void *r) { return long(reinterpret_cast<intptr_t>(r)); }

// ======================= "fcb": a grid of numbers =======================

struct t_fcb {
    jbox box;
    jdataview *dv;
    void *outlet;
    // grid and sel both hold rows * cols entries; fcb_resize changes all four together.
    long rows, cols;
    // A pointer, because the struct is raw memory from object_alloc and no constructor runs for
    // its members. fcb_new creates the vector and fcb_free deletes it.
    std::vector<double> *grid;  // row-major
    // One flag for each cell, at the same index as its number in grid.
    std::vector<char> *sel;
};

class_record *g_fcb = nullptr;

// The grid column a column name "c <n>" stands for, or -1.
long column_index(t_fcb *x, symbol *name) {
    if (!name || std::strncmp(name->name, "c ", 2) != 0) return -1;
    char *end = nullptr;
    const long n = std::strtol(name->name + 2, &end, 10);
    // The text must end right after the number: "c 3" gives 3 and "c 3x" gives -1. With ten
    // columns "c 10" is outside too, as the columns run from 0 to 9.
    return (end && !*end && n >= 0 && n < x->cols) ? n : -1;
}

// The cell of a column name and a 1-based row reference, or -1 outside the grid.
long cell_of(t_fcb *x, symbol *column, void *row) {
    // Column names count from 0 and row references from 1. In a grid ten columns wide, "c 3" with
    // row 2 gives 1 * 10 + 3 = 13.
    const long c = column_index(x, column), r = row_of(row) - 1;
    return (c < 0 || r < 0 || r >= x->rows) ? -1 : r * x->cols + c;
}

// The name made here is the sole link between a column of the view and a column of the grid:
// column_index reads the number back out of it.
void fcb_addcolumn_named(t_fcb *x, long index) {
    char name[64];
    std::snprintf(name, sizeof name, "c %ld", index);
    jcolumn *c = jdataview_addcolumn(x->dv, S(name), nullptr);
    if (!c) return;
    jcolumn_setlabel(c, S(""));
    jcolumn_setsortable(c, 0);
    jcolumn_sethideable(c, 0);
    jcolumn_setdraggable(c, 0);
    // The message name must match the one registered in fcb_classinit, or edits would not arrive
    // at fcb_setcellvalue.
    jcolumn_setvaluemsg(c, S("setcellvalue"), nullptr, nullptr);
}

void *fcb_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_fcb *>(object_alloc(g_fcb));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    // The size, both vectors, the ten columns and the ten rows added below have to agree, because
    // cell_of checks against rows and cols alone before the vectors are indexed.
    x->rows = x->cols = 10;
    x->grid = new std::vector<double>(100);
    x->sel = new std::vector<char>(100, 0);
    // The starting values make each cell easy to recognise: row 3, column 4, both from 0, holds 20
    // + 3 * 4 = 32.
    for (long i = 0; i < 10; ++i)
        for (long j = 0; j < 10; ++j) (*x->grid)[size_t(i * 10 + j)] = double(20 + i * j);
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, x);
    jdataview_setcustomselectcolor(x->dv, 1);
    jdataview_setborderthickness(x->dv, 1);
    for (long i = 0; i < 10; ++i) fcb_addcolumn_named(x, i);
    // References 1 to 10 stand for grid rows 0 to 9; cell_of takes the 1 off again.
    for (long i = 1; i <= 10; ++i) jdataview_addrow(x->dv, as_row(i));
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->box);
    return x;
}

void fcb_free(t_fcb *x) {
    jbox_free(&x->box);
    // The views go before the vectors, since drawing a cell calls back into this object and reads
    // grid and sel.
    if (x->dv) dataview_freewithviews(x->dv);
    x->dv = nullptr;
    delete x->grid;
    delete x->sel;
    x->grid = nullptr;
    x->sel = nullptr;
}

// The answer travels in buf; the return value carries nothing. A cell outside the grid gives an
// empty text, and a text longer than size is cut but still terminated.
void *fcb_getcelltext(t_fcb *x, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    const long c = cell_of(x, column, row);
    if (c < 0)
        buf[0] = 0;
    else
        std::snprintf(buf, size_t(size), "%.2f", (*x->grid)[size_t(c)]);
    return nullptr;
}

// Answers 0 for whatever cell is asked; the number on show comes from fcb_getcelltext. *count
// holds the room in argv on entry and the number of atoms written on return.
void *fcb_getcellvalue(t_fcb *, symbol *, void *, long *count, atom *argv) {
    if (count && *count > 0 && argv) {
        atom_setlong(argv, 0);
        *count = 1;
    }
    return nullptr;
}

void *fcb_setcellvalue(t_fcb *x, symbol *column, void *row, void *count, atom *argv) {
    const long c = cell_of(x, column, row);
    // Only a float atom is stored. An integer atom, an empty value or a cell outside the grid
    // leaves the number as it was.
    if (c >= 0 && row_of(count) > 0 && argv && atom_gettype(argv) == atomtype_float)
        (*x->grid)[size_t(c)] = atom_getfloat(argv);
    return nullptr;
}

void *fcb_getcellcolor(t_fcb *x, symbol *column, void *row, void *odd, jrgba *out) {
    if (!out) return nullptr;
    const long c = cell_of(x, column, row);
    // A selected cell gets one flat grey, so the row and column shading below does not apply to
    // it.
    if (c >= 0 && (*x->sel)[size_t(c)]) {
        *out = jrgba{0.67, 0.67, 0.67, 1};
        return nullptr;
    }
    const double grey = row_of(odd) ? 1.0 : 0.8;
    *out = jrgba{grey, grey, grey, 1};
    // Odd columns lose a little red, for example 1.0 becomes 0.9. An unknown column is tinted as
    // well, since its index -1 has the lowest bit set.
    if (column_index(x, column) & 1) out->red -= 0.1;
    return nullptr;
}

// Selects one cell alone; answers whether another cell of its row was selected.
bool select_alone(t_fcb *x, long cell) {
    const long r = cell / x->cols;
    bool rowhad = false;
    for (long i = 0; i < long(x->sel->size()); ++i)
        if ((*x->sel)[size_t(i)] && i != cell && i / x->cols == r) rowhad = true;
    std::fill(x->sel->begin(), x->sel->end(), 0);
    (*x->sel)[size_t(cell)] = 1;
    return rowhad;
}

void *fcb_selected(t_fcb *x, symbol *column, void *row) {
    const long c = cell_of(x, column, row);
    // Selecting a cell that is already selected changes nothing, so it stops here without a
    // redraw.
    if (c < 0 || (*x->sel)[size_t(c)]) return nullptr;
    if (select_alone(x, c)) jdataview_redrawrow(x->dv, row);
    return nullptr;
}

void fcb_setcell(t_fcb *x, long r, long c, double v) {
    // Cells outside the grid are ignored: the grid never grows by a message.
    if (r < 0 || c < 0 || r >= x->rows || c >= x->cols) return;
    (*x->grid)[size_t(r * x->cols + c)] = v;
    // r counts from 0 here, while the view knows the row by its reference, which is one higher.
    jdataview_redrawrow(x->dv, as_row(r + 1));
}

void *fcb_setcell_msg(t_fcb *x, symbol *, long argc, atom *argv) {
    // The arguments are row, column and value, with row and column from 0. A shorter message is
    // ignored.
    if (argc >= 3) fcb_setcell(x, long(atom_getlong(argv)), long(atom_getlong(argv + 1)), atom_getfloat(argv + 2));
    return nullptr;
}

// Three or more items write a cell as "setcell" does; two items read one. In a fresh grid "2 3"
// sends out 2, 3 and 26.0, from 20 + 2 * 3, and then selects that cell.
void *fcb_list(t_fcb *x, symbol *s, long argc, atom *argv) {
    if (argc >= 3) return fcb_setcell_msg(x, s, argc, argv);
    if (argc != 2) return nullptr;
    const long r = long(atom_getlong(argv)), c = long(atom_getlong(argv + 1));
    if (r < 0 || c < 0 || r >= x->rows || c >= x->cols) return nullptr;
    atom out[3];
    atom_setlong(out, r);
    atom_setlong(out + 1, c);
    atom_setfloat(out + 2, (*x->grid)[size_t(r * x->cols + c)]);
    outlet_list(x->outlet, nullptr, 3, out);
    select_alone(x, r * x->cols + c);
    jdataview_redrawrow(x->dv, as_row(r + 1));
    return nullptr;
}

// Grows the grid by one row or column, keeping values and selection.
void fcb_resize(t_fcb *x, long rows, long cols) {
    // Neither size may be smaller than before: the loops copy the whole old grid and would write
    // past the end of a smaller one.
    std::vector<double> grid(size_t(rows * cols), 0.0);
    std::vector<char> sel(size_t(rows * cols), 0);
    for (long i = 0; i < x->rows; ++i)
        for (long j = 0; j < x->cols; ++j) {
            // A wider grid moves the cells to new indexes, so each is copied by row and column.
            // Going from 10 to 11 columns, row 2, column 3 moves from 23 to 25.
            grid[size_t(i * cols + j)] = (*x->grid)[size_t(i * x->cols + j)];
            sel[size_t(i * cols + j)] = (*x->sel)[size_t(i * x->cols + j)];
        }
    *x->grid = std::move(grid);
    *x->sel = std::move(sel);
    // Updated last, because the copying above still needs the old width to find the old cells.
    x->rows = rows;
    x->cols = cols;
}

void *fcb_addrow(t_fcb *x) {
    // The grid grows before the view learns of the row, so the cells exist when the view asks for
    // them. The new row count is also the new reference: 11 after the first call.
    fcb_resize(x, x->rows + 1, x->cols);
    jdataview_addrow(x->dv, as_row(x->rows));
    return nullptr;
}

void *fcb_addcolumn(t_fcb *x) {
    fcb_resize(x, x->rows, x->cols + 1);
    // The last column has index cols - 1, so the first column added to a fresh grid is named "c
    // 10".
    fcb_addcolumn_named(x, x->cols - 1);
    return nullptr;
}

void *fcb_setscroll(t_fcb *x, long vertical, long horizontal) {
    // A result other than zero is reported as trouble.
    if (jdataview_setscrollvisible(x->dv, vertical, horizontal))
        object_post(x, "scroller call problematic");
    else
        object_post(x, "scroller call succeeded");
    return nullptr;
}

// These two stand behind "bang", "deleterow" and "deletecolumn", which are accepted without any
// effect on the grid.
void *fcb_nothing(t_fcb *) { return nullptr; }
void *fcb_nothing_long(t_fcb *, long) { return nullptr; }

void *fcb_newview(t_fcb *x, void *view) {
    // Attaches a new patcher view to the shared data view; fcb_freeview is the counterpart that
    // releases it.
    jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *fcb_freeview(t_fcb *x, void *view) {
    dataview_releaseview(x->dv, view);
    return nullptr;
}
// Hands out the pointer only; the box still owns the data view and frees it in fcb_free.
void *fcb_dataview(t_fcb *x) { return x->dv; }

void fcb_classinit() {
    class_record *c = class_new("fcb", as_method(&fcb_new), as_method(&fcb_free), long(sizeof(t_fcb)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    // fcb_new refuses to build a box without a dictionary, so the class asks to be created with
    // one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // Registers the handlers that code calls by name with C arguments, not messages a patch can
    // send. Each name must be exactly the one the caller looks up.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&fcb_getcelltext), "getcelltext");
    cant(as_method(&fcb_getcellvalue), "getcellvalue");
    cant(as_method(&fcb_setcellvalue), "setcellvalue");
    cant(as_method(&fcb_getcellcolor), "getcellcolor");
    cant(as_method(&fcb_selected), "selected");
    cant(as_method(&fcb_newview), "newpatcherview");
    cant(as_method(&fcb_freeview), "freepatcherview");
    cant(as_method(&fcb_dataview), "dataview");
    class_addmethod(c, as_method(&fcb_list), "list", atomtype_gimme, 0);
    class_addmethod(c, as_method(&fcb_setcell_msg), "setcell", atomtype_gimme, 0);
    class_addmethod(c, as_method(&fcb_addrow), "addrow", 0);
    class_addmethod(c, as_method(&fcb_addcolumn), "addcolumn", 0);
    class_addmethod(c, as_method(&fcb_nothing_long), "deleterow", atomtype_long, 0);
    class_addmethod(c, as_method(&fcb_nothing_long), "deletecolumn", atomtype_long, 0);
    class_addmethod(c, as_method(&fcb_setscroll), "setscroll", atomtype_long, atomtype_long, 0);
    class_addmethod(c, as_method(&fcb_nothing), "bang", 0);
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    // fcb_new allocates from this record, so it has to be set before the first box is made.
    g_fcb = c;
}

// ======================= `jdatatest`: a table of every column kind =======================

struct t_jdatatest {
    jbox box;
    jdataview *dv;
    long counter;  // the last row added
    void *outlet;
    void *list;
    // The patcher found at creation, kept so that jd_free removes the listener from the same one.
    void *patcher;
};

// Shared by every `jdatatest` box.
struct JdataShared {
    // Entry r - 1 belongs to row r, so just rows 1 to 4 have a checkbox state.
    char checks[4] = {0, 0, 0, 0};
    // The numbers of column "five" in rows 1 and 3; jd_value5 writes them and jd_getcellvalue
    // reads them.
    long value1 = 0, value3 = 0;
    char editable2 = 1;
    // The latest sort order announced through jd_sortdata, which jd_sort3 compares by.
    jdataview_sortinfo sort{};
};
JdataShared g_shared;
class_record *g_jdatatest = nullptr;

// Columns "four" and "five", like unknown ones, give 0, which then shows up in their cell text.
long column_number(symbol *c) {
    if (c == S("one")) return 1;
    if (c == S("two")) return 2;
    if (c == S("three")) return 3;
    return 0;
}

void *jd_getcelltext(t_jdatatest *, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    const long r = row_of(row);
    // Column "two" shows twice the row number. The others show column and row: row 2 of "three"
    // gives "3--2", while row 7 gives "3--0" because rows past 4 are shown as 0.
    if (column == S("two"))
        std::snprintf(buf, size_t(size), "%d", int(r * 2));
    else
        std::snprintf(buf, size_t(size), "%d--%d", int(column_number(column)), int(r >= 1 && r <= 4 ? r : 0));
    return nullptr;
}

void *jd_getcellvalue(t_jdatatest *, symbol *column, void *row, long *count, atom *argv) {
    if (!count || *count < 1 || !argv) return nullptr;
    const long r = row_of(row);
    long v = 0;
    // Values come from the row number for "two" and from the shared state for "four" and "five";
    // other columns give 0. The range test on the row keeps the index inside the four entries of
    // checks.
    if (column == S("two"))
        v = r * 2;
    else if (column == S("four"))
        v = (r >= 1 && r <= 4) ? g_shared.checks[r - 1] : 0;
    else if (column == S("five"))
        v = r == 1 ? g_shared.value1 : r == 3 ? g_shared.value3 : 0;
    atom_setlong(argv, v);
    *count = 1;
    return nullptr;
}

void *jd_getcellcolor(t_jdatatest *, symbol *column, void *, void *odd, jrgba *out) {
    if (!out) return nullptr;
    // The starting colour stays for "four" and "five"; the first three columns replace it.
    int rgb[3] = {239, 211, 225};
    if (column == S("one")) rgb[0] = rgb[1] = rgb[2] = 198;
    if (column == S("two")) rgb[0] = 215, rgb[1] = 232, rgb[2] = 137;
    if (column == S("three")) rgb[0] = 185, rgb[1] = 206, rgb[2] = 226;
    // Rows flagged odd are darkened by a tenth: 198 in column "one" becomes 198 / 255 * 0.9, about
    // 0.70.
    const double k = row_of(odd) ? 0.9 : 1.0;
    *out = jrgba{rgb[0] / 255.0 * k, rgb[1] / 255.0 * k, rgb[2] / 255.0 * k, 1};
    return nullptr;
}

void *jd_getcelleditable(t_jdatatest *, symbol *, void *row) {
    if (row_of(row) != 2) return reinterpret_cast<void *>(intptr_t(1));
    // Row 2 changes its answer each time it is asked. The flag starts at 1, so the first answer is
    // 0 and the next 1, and since it is shared, a question from one box also turns the answer for
    // the others.
    g_shared.editable2 = char(!g_shared.editable2);
    return reinterpret_cast<void *>(intptr_t(g_shared.editable2));
}

void *jd_paint3(t_jdatatest *, void *view, symbol *, void *, double width, double height, long, long) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    jgraphics_set_source_rgba(g, 0.9, 0.9, 0.9, 1);
    // Leaves 5 units free on every side: a cell of 80 by 20 gets a box of 70 by 10. The two
    // diagonals then run through the full cell.
    jgraphics_rectangle(g, 5, 5, width - 10, height - 10);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_move_to(g, 0, 0);
    jgraphics_line_to(g, width, height);
    // Starting a new line here, not continuing the first, lets a single stroke draw both
    // diagonals.
    jgraphics_move_to(g, width, 0);
    jgraphics_line_to(g, 0, height);
    jgraphics_stroke(g);
    return nullptr;
}

void *jd_check4(t_jdatatest *, symbol *, void *row, void *count, atom *argv) {
    const long r = row_of(row);
    // Any value other than zero is stored as 1. A row outside 1 to 4 has no entry in checks and is
    // ignored.
    if (r >= 1 && r <= 4 && row_of(count) > 0 && argv) g_shared.checks[r - 1] = char(atom_getlong(argv) != 0);
    return nullptr;
}

void *jd_rowcomp5(t_jdatatest *, symbol *, void *row, int32_t *kind, int32_t *options) {
    const long r = row_of(row);
    // Rows 1 to 4 answer their own number as the kind, any other row 0. Either out pointer may be
    // null.
    if (kind) *kind = int32_t(r >= 1 && r <= 3 ? r : r == 4 ? 4 : 0);
    if (options) *options = 0;
    return nullptr;
}

void *jd_value5(t_jdatatest *x, symbol *, void *row, void *count, atom *argv) {
    const long r = row_of(row);
    // A missing value counts as 0, so an empty edit of row 1 or 3 resets its number. Other rows
    // store nothing and are just posted, with the row in hexadecimal: row 10 appears as a.
    const long v = (row_of(count) > 0 && argv) ? long(atom_getlong(argv)) : 0;
    if (r == 1) {
        g_shared.value1 = v;
        object_post(x, "row one value5");
    } else if (r == 3) {
        g_shared.value3 = v;
        object_post(x, "row three value5");
    } else {
        object_post(x, "some other value row %lx", static_cast<unsigned long>(r));
    }
    return nullptr;
}

void *jd_sortdata(t_jdatatest *, symbol *, jdataview_sortinfo *info) {
    // The struct is copied, so later comparisons do not depend on how long the caller keeps info.
    if (info) g_shared.sort = *info;
    return nullptr;
}

void *jd_sort3(t_jdatatest *, void *a, void *b) {
    // The order comes from the last jd_sortdata. For rows 2 and 3, a direction other than zero
    // answers 1 and a zero direction answers 0.
    const bool before = g_shared.sort.direction ? row_of(a) < row_of(b) : row_of(a) >= row_of(b);
    return reinterpret_cast<void *>(intptr_t(before ? 1 : 0));
}

void *jd_addrow(t_jdatatest *x) {
    // The counter goes up before use, so the first row added is 5. It lands in the default
    // section, not in one of the two named ones.
    jdataview_addrow(x->dv, as_row(++x->counter));
    return nullptr;
}

void *jd_addcolumn(t_jdatatest *x, symbol *, long argc, atom *argv) {
    char deflt[32];
    // The fallback for both name and label counts the columns already there: with five columns it
    // is "col 6".
    std::snprintf(deflt, sizeof deflt, "col %ld", jdataview_getnumcolumns(x->dv) + 1);
    symbol *name = argc > 0 && atom_getsym(argv) != S("") ? atom_getsym(argv) : S(deflt);
    symbol *label = argc > 1 && atom_getsym(argv + 1) != S("") ? atom_getsym(argv + 1) : S(deflt);
    // Arguments left out fall back to a width of 100 within 50 to 200. They are read by position,
    // so a later one can be given only together with those before it.
    const long width = argc > 2 ? long(atom_getlong(argv + 2)) : 100;
    const long minimum = argc > 3 ? long(atom_getlong(argv + 3)) : 50;
    const long maximum = argc > 4 ? long(atom_getlong(argv + 4)) : 200;
    symbol *before = argc > 5 ? atom_getsym(argv + 5) : nullptr;
    // The column starts hidden and is shown after its label and widths are set, so it does not
    // appear half set up.
    jcolumn *c = jdataview_addcolumn_hidden(x->dv, name, before && before != S("") ? before : nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, label);
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, minimum);
    jcolumn_setmaxwidth(c, maximum);
    jcolumn_setvisible(c, 1);
    return nullptr;
}

jcolumn *named(t_jdatatest *x, symbol *name) { return jdataview_getnamedcolumn(x->dv, name); }

void *jd_deletecolumn(t_jdatatest *x, symbol *name) {
    // A name that matches no column is ignored, as in the column setters below.
    if (jcolumn *c = named(x, name)) jdataview_deletecolumn(x->dv, c);
    return nullptr;
}

// Makes one handler for each column flag: look the column up by name, then pass the flag on to the
// given setter. All four share the argument list symbol and long, which the registration in
// jdatatest_classinit has to match.
#define KIV_JD_COLFLAG(fn, setter)                         \
    void *fn(t_jdatatest *x, symbol *name, long flag) {    \
        if (jcolumn *c = named(x, name)) setter(c, flag);  \
        return nullptr;                                    \
    }
KIV_JD_COLFLAG(jd_setcolumnvisible, jcolumn_setvisible)
KIV_JD_COLFLAG(jd_setcolumnsortable, jcolumn_setsortable)
KIV_JD_COLFLAG(jd_setcolumnhideable, jcolumn_sethideable)
KIV_JD_COLFLAG(jd_setcolumndraggable, jcolumn_setdraggable)
#undef KIV_JD_COLFLAG

void *jd_setcolumnwidth(t_jdatatest *x, symbol *name, long width) {
    // The setter is skipped when the width is already right.
    if (jcolumn *c = named(x, name); c && jcolumn_getwidth(c) != width) jcolumn_setwidth(c, width);
    return nullptr;
}

void *jd_setcolumnresizable(t_jdatatest *, symbol *, long) { return nullptr; }

void *jd_colname(t_jdatatest *x) {
    jcolumn *c = named(x, S("three"));
    if (!c) return nullptr;
    jcolumn_setlabel(c, S("oof!"));
    // Sent after the label has changed, so a receiver that looks at the column finds the new text.
    dataview_broadcast(x->dv, S("three"), c);
    return nullptr;
}

void *jd_editcell(t_jdatatest *x, symbol *name, long r) {
    // r is the row's reference, not its place on screen, so sorting does not change which row is
    // edited.
    jdataview_editcell(x->dv, name, as_row(r));
    return nullptr;
}

void *jd_scrollstuff(t_jdatatest *x) {
    double a = 0, b = 0, c = 0, d = 0;
    jdataview_gethorizscrollvalues(x->dv, &a, &b, &c, &d);
    object_post(x, "horiz %.2f %.2f %.2f %.2f", a, b, c, d);
    // Cleared between the two calls, so a value the second one does not fill in is posted as 0 and
    // not as a leftover from the horizontal scroller.
    a = b = c = d = 0;
    jdataview_getvertscrollvalues(x->dv, &a, &b, &c, &d);
    object_post(x, "vert %.2f %.2f %.2f %.2f", a, b, c, d);
    return nullptr;
}

void *jd_setscroll(t_jdatatest *x, double h, double v) {
    // Just the two sizes matter; a, b and c take the values that are not needed. The sizes are
    // read first and passed back, so the message moves the scrollers and keeps their sizes.
    double a = 0, b = 0, c = 0, hsize = 0, vsize = 0;
    jdataview_gethorizscrollvalues(x->dv, &a, &b, &c, &hsize);
    jdataview_getvertscrollvalues(x->dv, &a, &b, &c, &vsize);
    jdataview_sethorizscrollvalues(x->dv, h, hsize);
    jdataview_setvertscrollvalues(x->dv, v, vsize);
    return nullptr;
}

void *jd_bang(t_jdatatest *x) {
    object_post(x, "test");
    return nullptr;
}
void *jd_key(t_jdatatest *x) {
    object_post(x, "key!");
    return nullptr;
}
// text must be a string literal, because it is joined with " %lx" at compile time. The argument is
// posted as a bare number and not followed as a pointer.
#define KIV_JD_MOUSE(fn, text)                                                           \
    void *fn(t_jdatatest *x, void *what) {                                               \
        object_post(x, text " %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(what))); \
        return nullptr;                                                                  \
    }
KIV_JD_MOUSE(jd_boxmouseenter, "boxmouseenter")
KIV_JD_MOUSE(jd_boxmousemove, "boxmousemove")
KIV_JD_MOUSE(jd_boxmouseleave, "boxmouseleave")
#undef KIV_JD_MOUSE

void *jd_newview(t_jdatatest *x, void *view) {
    jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *jd_freeview(t_jdatatest *x, void *view) {
    dataview_releaseview(x->dv, view);
    return nullptr;
}
void *jd_dataview(t_jdatatest *x) { return x->dv; }

void *jd_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_jdatatest *>(object_alloc(g_jdatatest));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Rows 1 to 4 are in the sections: added rows start after them.
    x->counter = 4;
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, x);
    jdataview_setcolumnheaderheight(x->dv, 40);
    jdataview_addcolumn(x->dv, S("one"), nullptr);
    jcolumn *two = jdataview_addcolumn(x->dv, S("two"), nullptr);
    jcolumn_setlabel(two, S("two"));
    jcolumn_setnumeric(two, 1);
    jcolumn_setinitiallysorted(two, 1);
    jcolumn *three = jdataview_addcolumn(x->dv, S("three"), nullptr);
    jcolumn_setlabel(three, S("three"));
    // "paint3", like "check4", "rowcomp5" and "value5" below, is the name of a handler that
    // jdatatest_classinit registers; change both places together.
    jcolumn_setcustompaint(three, S("paint3"));
    jcolumn_setsortable(three, 0);
    jcolumn_sethideable(three, 1);
    jcolumn *four = jdataview_addcolumn(x->dv, S("four"), nullptr);
    jcolumn_setlabel(four, S("checked?"));
    jcolumn_setcheckbox(four, S("check4"));
    jcolumn *five = jdataview_addcolumn(x->dv, S("five"), nullptr);
    jcolumn_setlabel(five, S("five"));
    jcolumn_setrowcomponentmsg(five, S("rowcomp5"));
    jcolumn_setvaluemsg(five, S("value5"), nullptr, nullptr);
    jcolumn_setdraggable(five, 0);
    if (jcolumn *one = jdataview_getnamedcolumn(x->dv, S("one"))) jcolumn_setlabel(one, S("one"));
    // These come after the default section, which stays empty until jd_addrow puts rows 5 and up
    // into it.
    jdataview_section *s1 = jdataview_newsection(x->dv, "section one", nullptr, nullptr, 1, 1);
    jdataview_section *s2 = jdataview_newsection(x->dv, "section two", nullptr, nullptr, 1, 1);
    jdataview_addrowtosection(x->dv, s1, as_row(1));
    jdataview_addrowtosection(x->dv, s1, as_row(2));
    jdataview_addrowtosection(x->dv, s2, as_row(3));
    jdataview_addrowtosection(x->dv, s2, as_row(4));
    // While a patcher is being built or loaded, the symbol "#P" points at it. It can be null, in
    // which case no listener is added and jd_free has none to remove.
    x->patcher = gensym("#P")->thing;
    if (x->patcher) jpatcher_addboxlistener(x->patcher, x);
    x->outlet = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void jd_free(t_jdatatest *x) {
    // Done first, so the patcher no longer holds a listener that is about to be freed.
    if (x->patcher) jpatcher_removeboxlistener(x->patcher, x);
    jbox_free(&x->box);
    if (x->dv) dataview_freewithviews(x->dv);
    x->dv = nullptr;
}

void jdatatest_classinit() {
    class_record *c = class_new("jdatatest", as_method(&jd_new), as_method(&jd_free), long(sizeof(t_jdatatest)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // As for "fcb", these are called by name from code and not from a patch. The names given to
    // the columns in jd_new must appear in this list.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&jd_getcelltext), "getcelltext");
    cant(as_method(&jd_getcellvalue), "getcellvalue");
    cant(as_method(&jd_getcellcolor), "getcellcolor");
    cant(as_method(&jd_getcelleditable), "getcelleditable");
    cant(as_method(&jd_paint3), "paint3");
    cant(as_method(&jd_check4), "check4");
    cant(as_method(&jd_rowcomp5), "rowcomp5");
    cant(as_method(&jd_value5), "value5");
    cant(as_method(&jd_sortdata), "sortdata");
    cant(as_method(&jd_sort3), "sort3");
    cant(as_method(&jd_newview), "newpatcherview");
    cant(as_method(&jd_freeview), "freepatcherview");
    cant(as_method(&jd_dataview), "dataview");
    cant(as_method(&jd_key), "key");
    cant(as_method(&jd_boxmouseenter), "boxmouseenter");
    cant(as_method(&jd_boxmousemove), "boxmousemove");
    cant(as_method(&jd_boxmouseleave), "boxmouseleave");
    class_addmethod(c, as_method(&jd_addrow), "addrow", 0);
    class_addmethod(c, as_method(&jd_addcolumn), "addcolumn", atomtype_gimme, 0);
    class_addmethod(c, as_method(&jd_deletecolumn), "deletecolumn", atomtype_sym, 0);
    // The types listed must match the C arguments after the object pointer, here a symbol and a
    // long, since the handler is called with exactly those.
    class_addmethod(c, as_method(&jd_setcolumnvisible), "setcolumnvisible", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_setcolumnsortable), "setcolumnsortable", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_setcolumnhideable), "setcolumnhideable", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_setcolumndraggable), "setcolumndraggable", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_setcolumnwidth), "setcolumnwidth", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_setcolumnresizable), "setcolumnresizable", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_colname), "colname", 0);
    class_addmethod(c, as_method(&jd_editcell), "editcell", atomtype_sym, atomtype_long, 0);
    class_addmethod(c, as_method(&jd_scrollstuff), "scrollstuff", 0);
    class_addmethod(c, as_method(&jd_setscroll), "setscroll", atomtype_float, atomtype_float, 0);
    class_addmethod(c, as_method(&jd_bang), "bang", 0);
    class_attr_addattr_parse(c, S("rect"), "default", S("float64"), 0, "0. 0. 320. 240.");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 320. 240.");
    class_register(S("box"), c);
    // jd_new allocates from this record, so boxes can be made only after this point.
    g_jdatatest = c;
}

}  // namespace

void samples_classinit() {
    // Calling this again has no effect, and a second thread arriving early waits until both
    // classes are registered.
    static std::once_flag once;
    std::call_once(once, [] {
        jdatatest_classinit();
        fcb_classinit();
    });
}

}  // namespace kiv
