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

namespace kiv {

void samples_classinit();

namespace {

symbol *S(const char *s) { return gensym(s); }
void *as_row(long n) { return reinterpret_cast<void *>(intptr_t(n)); }
long row_of(void *r) { return long(reinterpret_cast<intptr_t>(r)); }

// ======================= "fcb": a grid of numbers =======================

struct t_fcb {
    jbox box;
    jdataview *dv;
    void *outlet;
    long rows, cols;
    std::vector<double> *grid;  // row-major
    std::vector<char> *sel;
};

class_record *g_fcb = nullptr;

// The grid column a column name "c <n>" stands for, or -1.
long column_index(t_fcb *x, symbol *name) {
    if (!name || std::strncmp(name->name, "c ", 2) != 0) return -1;
    char *end = nullptr;
    const long n = std::strtol(name->name + 2, &end, 10);
    return (end && !*end && n >= 0 && n < x->cols) ? n : -1;
}

// The cell of a column name and a 1-based row reference, or -1 outside the grid.
long cell_of(t_fcb *x, symbol *column, void *row) {
    const long c = column_index(x, column), r = row_of(row) - 1;
    return (c < 0 || r < 0 || r >= x->rows) ? -1 : r * x->cols + c;
}

void fcb_addcolumn_named(t_fcb *x, long index) {
    char name[64];
    std::snprintf(name, sizeof name, "c %ld", index);
    jcolumn *c = jdataview_addcolumn(x->dv, S(name), nullptr);
    if (!c) return;
    jcolumn_setlabel(c, S(""));
    jcolumn_setsortable(c, 0);
    jcolumn_sethideable(c, 0);
    jcolumn_setdraggable(c, 0);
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
    x->rows = x->cols = 10;
    x->grid = new std::vector<double>(100);
    x->sel = new std::vector<char>(100, 0);
    for (long i = 0; i < 10; ++i)
        for (long j = 0; j < 10; ++j) (*x->grid)[size_t(i * 10 + j)] = double(20 + i * j);
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, x);
    jdataview_setcustomselectcolor(x->dv, 1);
    jdataview_setborderthickness(x->dv, 1);
    for (long i = 0; i < 10; ++i) fcb_addcolumn_named(x, i);
    for (long i = 1; i <= 10; ++i) jdataview_addrow(x->dv, as_row(i));
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->box);
    return x;
}

void fcb_free(t_fcb *x) {
    jbox_free(&x->box);
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    delete x->grid;
    delete x->sel;
    x->grid = nullptr;
    x->sel = nullptr;
}

void *fcb_getcelltext(t_fcb *x, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    const long c = cell_of(x, column, row);
    if (c < 0)
        buf[0] = 0;
    else
        std::snprintf(buf, size_t(size), "%.2f", (*x->grid)[size_t(c)]);
    return nullptr;
}

void *fcb_getcellvalue(t_fcb *, symbol *, void *, long *count, atom *argv) {
    if (count && *count > 0 && argv) {
        atom_setlong(argv, 0);
        *count = 1;
    }
    return nullptr;
}

void *fcb_setcellvalue(t_fcb *x, symbol *column, void *row, void *count, atom *argv) {
    const long c = cell_of(x, column, row);
    if (c >= 0 && row_of(count) > 0 && argv && atom_gettype(argv) == atomtype_float)
        (*x->grid)[size_t(c)] = atom_getfloat(argv);
    return nullptr;
}

void *fcb_getcellcolor(t_fcb *x, symbol *column, void *row, void *odd, jrgba *out) {
    if (!out) return nullptr;
    const long c = cell_of(x, column, row);
    if (c >= 0 && (*x->sel)[size_t(c)]) {
        *out = jrgba{0.67, 0.67, 0.67, 1};
        return nullptr;
    }
    const double grey = row_of(odd) ? 1.0 : 0.8;
    *out = jrgba{grey, grey, grey, 1};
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
    if (c < 0 || (*x->sel)[size_t(c)]) return nullptr;
    if (select_alone(x, c)) jdataview_redrawrow(x->dv, row);
    return nullptr;
}

void fcb_setcell(t_fcb *x, long r, long c, double v) {
    // Cells outside the grid are ignored: the grid never grows by a message.
    if (r < 0 || c < 0 || r >= x->rows || c >= x->cols) return;
    (*x->grid)[size_t(r * x->cols + c)] = v;
    jdataview_redrawrow(x->dv, as_row(r + 1));
}

void *fcb_setcell_msg(t_fcb *x, symbol *, long argc, atom *argv) {
    if (argc >= 3) fcb_setcell(x, long(atom_getlong(argv)), long(atom_getlong(argv + 1)), atom_getfloat(argv + 2));
    return nullptr;
}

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
    std::vector<double> grid(size_t(rows * cols), 0.0);
    std::vector<char> sel(size_t(rows * cols), 0);
    for (long i = 0; i < x->rows; ++i)
        for (long j = 0; j < x->cols; ++j) {
            grid[size_t(i * cols + j)] = (*x->grid)[size_t(i * x->cols + j)];
            sel[size_t(i * cols + j)] = (*x->sel)[size_t(i * x->cols + j)];
        }
    *x->grid = std::move(grid);
    *x->sel = std::move(sel);
    x->rows = rows;
    x->cols = cols;
}

void *fcb_addrow(t_fcb *x) {
    fcb_resize(x, x->rows + 1, x->cols);
    jdataview_addrow(x->dv, as_row(x->rows));
    return nullptr;
}

void *fcb_addcolumn(t_fcb *x) {
    fcb_resize(x, x->rows, x->cols + 1);
    fcb_addcolumn_named(x, x->cols - 1);
    return nullptr;
}

void *fcb_setscroll(t_fcb *x, long vertical, long horizontal) {
    if (jdataview_setscrollvisible(x->dv, vertical, horizontal))
        object_post(x, "scroller call problematic");
    else
        object_post(x, "scroller call succeeded");
    return nullptr;
}

void *fcb_nothing(t_fcb *) { return nullptr; }
void *fcb_nothing_long(t_fcb *, long) { return nullptr; }

void *fcb_newview(t_fcb *x, void *view) {
    jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *fcb_freeview(t_fcb *x, void *view) {
    jdataview_patcherinvis(x->dv, view);
    return nullptr;
}
void *fcb_dataview(t_fcb *x) { return x->dv; }

void fcb_classinit() {
    class_record *c = class_new("fcb", as_method(&fcb_new), as_method(&fcb_free), long(sizeof(t_fcb)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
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
    g_fcb = c;
}

}  // namespace

void samples_classinit() {
    static std::once_flag once;
    std::call_once(once, [] { fcb_classinit(); });
}

}  // namespace kiv
