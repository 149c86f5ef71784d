// The client protocol of the table model: one routine per message that
// sends it with pointer-sized arguments and applies the default when there
// is no client (or, for optional messages, when the client lacks the method).
#include "dataview/client.h"

#include "dataview/dataview.h"
#include "dataview/dataviewsyms.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/post.h"

namespace kiv {

namespace {

void *client(jdataview *dv) { return dv ? dv->client : nullptr; }

void *as_ptr(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// The client when it answers msg (for the optional messages), else null.
void *answering(jdataview *dv, symbol *msg) {
    void *c = client(dv);
    return c && object_is_valid(c) && zgetfn(c, msg) ? c : nullptr;
}

// For the selection events: a client that is no valid object is reported and skipped.
void *checked(jdataview *dv, symbol *msg) {
    void *c = client(dv);
    if (!c) return nullptr;
    if (!object_is_valid(c)) {
        error("zgetfn (%s): corrupt object", msg->name);
        return nullptr;
    }
    return zgetfn(c, msg) ? c : nullptr;
}

}  // namespace

void dataview_client_celltext(jdataview *dv, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return;
    buf[0] = 0;
    void *c = client(dv);
    if (!c || !column || !row) return;
    object_method(c, dvsym().getcelltext, column, row, buf, as_ptr(size));
    buf[size - 1] = 0;
}

long dataview_client_cellvalue(jdataview *dv, symbol *column, void *row, long room, atom *argv) {
    void *c = client(dv);
    if (!c || !column || !row || !argv || room <= 0) return 0;
    long count = room;
    object_method(c, dvsym().getcellvalue, column, row, &count, argv);
    return count < 0 ? 0 : (count > room ? room : count);
}

void dataview_client_rowcolor(jdataview *dv, void *row, bool odd, jrgba *out) {
    if (!out || !dv) return;
    if (void *c = answering(dv, dvsym().getrowcolor)) {
        object_method(c, dvsym().getrowcolor, row, as_ptr(odd ? 1 : 0), out);
        return;
    }
    *out = odd ? dv->rowcolor1 : dv->rowcolor2;
}

long dataview_client_celleditable(jdataview *dv, symbol *column, void *row) {
    void *c = answering(dv, dvsym().getcelleditable);
    if (!c) return 1;
    return object_method(c, dvsym().getcelleditable, column, row) ? 1 : 0;
}

double dataview_client_cellindent(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    if (!c || !column || column->indentspacing == 0 || !row) return 0;
    const auto level = long(intptr_t(object_method(c, dvsym().getcellindentlevel, column->name, row)));
    return double(int32_t(level)) * column->indentspacing;
}

void dataview_client_celltextcolor(jdataview *dv, jcolumn *column, void *row, jrgba *out) {
    if (!out) return;
    dataview_refresh_textcolor();
    *out = g_dataview_textcolor;
    if (!column || !column->celltextcolormsg || !row) return;
    if (void *c = answering(dv, column->celltextcolormsg))
        object_method(c, column->celltextcolormsg, column->name, row, out);
}

void *dataview_client_rowobject(jdataview *dv, void *row) {
    void *c = client(dv);
    return c && row ? object_method(c, dvsym().getrowobject, row) : nullptr;
}

void dataview_client_selected(jdataview *dv, symbol *column, void *row) {
    if (void *c = checked(dv, dvsym().selected)) object_method(c, dvsym().selected, column, row);
}

void dataview_client_selectedrow(jdataview *dv, void *row) {
    if (void *c = checked(dv, dvsym().selectedrow)) object_method(c, dvsym().selectedrow, row);
}

void dataview_client_unselected(jdataview *dv) {
    if (void *c = checked(dv, dvsym().unselected)) object_method(c, dvsym().unselected);
}

void dataview_client_setvalue(jdataview *dv, jcolumn *column, void *row, long argc, atom *argv) {
    void *c = client(dv);
    if (c && column && column->valuemsg) object_method(c, column->valuemsg, column->name, row, as_ptr(argc), argv);
}

void dataview_client_beginchange(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    if (!c || !column || !column->beginchangemsg) return;
    object_method(c, column->beginchangemsg, column->name, row);
    dv->valuechangeopen = 1;
}

void dataview_client_endchange(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    if (!c || !column || !column->endchangemsg) return;
    dv->valuechangeopen = 0;
    object_method(c, column->endchangemsg, column->name, row);
}

void dataview_client_setmodal(jdataview *dv, bool modal) {
    if (void *c = client(dv)) object_attr_setlong(c, dvsym().modal, modal ? 1 : 0);
}

long dataview_containersize(void *owner, double width, double height, double *newwidth, double *newheight,
                            long right, long bottom) {
    const DataViewSymbols &s = dvsym();
    if (owner) {
        method fn = object_method_direct_getmethod(owner, s.containersizechange);
        void *target = object_method_direct_getobject(owner, s.containersizechange);
        if (fn && target)
            return method_as<long (*)(void *, double, double, double *, double *, long, long)>(fn)(
                target, width, height, newwidth, newheight, right, bottom);
    }
    if (!right && !bottom) return 0;
    if (right && newwidth) *newwidth = width;
    if (bottom && newheight) *newheight = height;
    return 1;
}

}  // namespace kiv

extern "C" long jdataview_containersizechange(void *box, double width, double height, double *newwidth,
                                              double *newheight, long right, long bottom) {
    using namespace kiv;
    double rect[4] = {0, 0, 0, 0};
    if (!box || object_attr_getdouble_array(box, dvsym().patching_rect, 4, rect) < 4) return 0;
    const double w = right ? width - rect[0] : rect[2];
    const double h = bottom ? height - rect[1] : rect[3];
    if (right && newwidth) *newwidth = w;
    if (bottom && newheight) *newheight = h;
    const double size[2] = {w, h};
    object_attr_setdouble_array(box, dvsym().patching_size, 2, size);
    return 1;
}
