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
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The client, or null when there is none or it has gone (a freed client gets nothing).
void *client(jdataview *dv) { return dv && dv->client && object_is_valid(dv->client) ? dv->client : nullptr; }

// The cast goes through intptr_t because long is 32 bits on 64-bit Windows; widening first keeps
// the sign and fills the whole pointer-sized argument that object_method passes on.
void *as_ptr(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// The client when it answers msg (for the optional messages), else null.
void *answering(jdataview *dv, symbol *msg) {
    // Goes through client() first, so zgetfn never looks up a method on a null or freed object.
    void *c = client(dv);
    return c && zgetfn(c, msg) ? c : nullptr;
}

// For the selection events: a client that is no valid object is reported and skipped.
void *checked(jdataview *dv, symbol *msg) {
    // Reads dv->client directly, not through client(), which would turn an invalid object into
    // null and lose the report below. A null client is an ordinary state and returns without a
    // message.
    void *c = dv ? dv->client : nullptr;
    if (!c) return nullptr;
    if (!object_is_valid(c)) {
        error("zgetfn (%s): corrupt object", msg->name);
        return nullptr;
    }
    return zgetfn(c, msg) ? c : nullptr;
}

}  // namespace

// A null data view, a missing client and a freed client all count as not having the method.
bool dataview_client_has(jdataview *dv, symbol *msg) { return answering(dv, msg) != nullptr; }

void dataview_client_celltext(jdataview *dv, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return;
    // Emptied before any early return, so the caller can read buf as a string whatever happens
    // next.
    buf[0] = 0;
    void *c = client(dv);
    if (!c || !column || !row) return;
    // Sent without asking first whether the client has the method; a client that writes nothing
    // leaves the empty string set above.
    object_method(c, dvsym().getcelltext, column, row, buf, as_ptr(size));
    // Ends the text even when the client filled the whole buffer: with size 256 the caller sees at
    // most 255 characters.
    buf[size - 1] = 0;
}

long dataview_client_cellvalue(jdataview *dv, symbol *column, void *row, long room, atom *argv) {
    void *c = client(dv);
    if (!c || !column || !row || !argv || room <= 0) return 0;
    // count goes both ways: the client reads the room from it and writes back how many atoms it
    // stored.
    long count = room;
    object_method(c, dvsym().getcellvalue, column, row, &count, argv);
    // The count comes from the client, so it is held to 0..room before the caller loops over argv.
    // With room 4, an answer of 6 becomes 4 and an answer of -1 becomes 0.
    return count < 0 ? 0 : (count > room ? room : count);
}

void dataview_client_rowcolor(jdataview *dv, void *row, bool odd, jrgba *out) {
    // With no data view there are no row colours to fall back on, so *out stays as the caller left
    // it.
    if (!out || !dv) return;
    if (void *c = answering(dv, dvsym().getrowcolor)) {
        object_method(c, dvsym().getrowcolor, row, as_ptr(odd ? 1 : 0), out);
        return;
    }
    *out = odd ? dv->rowcolor1 : dv->rowcolor2;
}

long dataview_client_celleditable(jdataview *dv, symbol *column, void *row) {
    // A client without the method leaves cells editable; with it, any nonzero answer is reduced to
    // 1.
    void *c = answering(dv, dvsym().getcelleditable);
    if (!c) return 1;
    return object_method(c, dvsym().getcelleditable, column, row) ? 1 : 0;
}

long dataview_client_cellenabled(jdataview *dv, symbol *column, void *row) {
    void *c = answering(dv, dvsym().getcellenabled);
    // -1 is kept apart from 0 so that "no opinion" is not taken for "disabled". Callers must
    // compare with 0 or 1 and not test the result as a boolean.
    if (!c) return -1;
    return object_method(c, dvsym().getcellenabled, column, row) ? 1 : 0;
}

double dataview_client_cellindent(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    // Spacing 0 would make the product 0 for any level, so the client is not asked at all.
    if (!c || !column || column->indentspacing == 0 || !row) return 0;
    const auto level = long(intptr_t(object_method(c, dvsym().getcellindentlevel, column->name, row)));
    // Only the low 32 bits of the pointer-sized result are read, as a signed number, so a level
    // returned as a 32-bit int keeps its sign. Level 2 with spacing 16 gives an indent of 32.
    return double(int32_t(level)) * column->indentspacing;
}

void dataview_client_celltextcolor(jdataview *dv, jcolumn *column, void *row, jrgba *out) {
    if (!out) return;
    // The shared colour is refreshed before it is copied; the other order would hand out the value
    // from the previous refresh. The copy is made before the column's message is tried, so a
    // client that leaves out alone still yields a usable colour.
    dataview_refresh_textcolor();
    *out = g_dataview_textcolor;
    // Without a row there is no cell to ask about, and the default colour stands.
    if (!column || !column->celltextcolormsg || !row) return;
    if (void *c = answering(dv, column->celltextcolormsg))
        object_method(c, column->celltextcolormsg, column->name, row, out);
}

void *dataview_client_rowobject(jdataview *dv, void *row) {
    void *c = client(dv);
    return c && row ? object_method(c, dvsym().getrowobject, row) : nullptr;
}

void dataview_client_selected(jdataview *dv, symbol *column, void *row) {
    // checked() has already reported an invalid client when it returns null, so nothing more is
    // done here. column and row are passed on as they come, null included.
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
    // The column chooses the message by its valuemsg, and a column without one sends nothing. argc
    // travels as a pointer-sized argument ahead of the atoms.
    if (c && column && column->valuemsg) object_method(c, column->valuemsg, column->name, row, as_ptr(argc), argv);
}

void dataview_client_beginchange(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    if (!c || !column || !column->beginchangemsg) return;
    object_method(c, column->beginchangemsg, column->name, row);
    // Raised after the begin message has returned, so code that runs inside the client's handler
    // does not yet see the edit as open. When no message is sent, the flag is not touched.
    dv->valuechangeopen = 1;
}

void dataview_client_endchange(jdataview *dv, jcolumn *column, void *row) {
    void *c = client(dv);
    if (!c || !column || !column->endchangemsg) return;
    // Lowered before the end message goes out, the mirror of the begin routine: a client that
    // reads or changes the data view from its end handler finds the edit already closed.
    dv->valuechangeopen = 0;
    object_method(c, column->endchangemsg, column->name, row);
}

void dataview_client_setmodal(jdataview *dv, bool modal) {
    // This sets an attribute and sends no message, so it needs a valid client but no method
    // lookup.
    if (void *c = client(dv)) object_attr_setlong(c, dvsym().modal, modal ? 1 : 0);
}

long dataview_client_celltextlength(jdataview *dv, symbol *column, void *row, int32_t *length) {
    // Cleared ahead of the checks so that every -1 return leaves a length of 0. The return value
    // is a status; the length itself comes back through the pointer.
    if (length) *length = 0;
    void *c = answering(dv, dvsym().getcelltextlength);
    if (!c || !column || !row || !length) return -1;
    object_method(c, dvsym().getcelltextlength, column, row, length);
    return 0;
}

void dataview_client_cellunitsyms(jdataview *dv, symbol *column, void *row, long *count, atom **argv) {
    // Both outputs are cleared before anything can fail, so a caller that frees the array whenever
    // the pointer is non-null never acts on a stale value.
    if (count) *count = 0;
    if (argv) *argv = nullptr;
    void *c = client(dv);
    if (c && column && row && count && argv) object_method(c, gensym("getcellunitsyms"), column, row, count, argv);
}

long dataview_client_cellmenu(jdataview *dv, symbol *column, void *row, long room, atom *argv, char **enabled,
                              long *current) {
    // enabled may be null and is then passed to the client as null. *current is not given a value
    // here, so the caller sets it before the call.
    if (enabled) *enabled = nullptr;
    void *c = client(dv);
    if (!c || !column || !row || !argv || room <= 0) return 0;
    long count = room;
    object_method(c, gensym("getcellmenu"), column, row, &count, argv, enabled, current);
    // Same limits as for the cell values: the result never exceeds the room of the caller's array.
    return count < 0 ? 0 : (count > room ? room : count);
}

void *dataview_client_cellicon(jdataview *dv, symbol *column, void *row) {
    void *c = client(dv);
    void *image = nullptr;
    // The image comes back through the pointer argument, and the method's own return value is
    // ignored.
    if (c && column && row) object_method(c, gensym("getcellicon"), column, row, &image);
    return image;
}

void dataview_client_cellcolor(jdataview *dv, symbol *column, void *row, bool odd, jrgba *out) {
    if (!out) return;
    // The colour is looked up in steps: the client's cell colour, then its row colour, then the
    // data view's own two row colours. A missing column or row skips the first step only.
    if (void *c = answering(dv, dvsym().getcellcolor); c && column && row) {
        object_method(c, dvsym().getcellcolor, column, row, as_ptr(odd ? 1 : 0), out);
        return;
    }
    dataview_client_rowcolor(dv, row, odd, out);
}

void dataview_client_celldescription(jdataview *dv, symbol *column, void *row, char *buf, long size) {
    if (!buf || size <= 0) return;
    buf[0] = 0;
    void *c = client(dv);
    if (c && column && row) object_method(c, gensym("getcelldescription"), column, row, buf);
    // Written after the call whether or not the message was sent, so the last byte is always the
    // terminator.
    buf[size - 1] = 0;
}

void dataview_client_celltooltip(jdataview *dv, symbol *column, void *row, double *rect, char *buf, long size) {
    if (!buf || size <= 0) return;
    buf[0] = 0;
    void *c = client(dv);
    if (c && column && row) object_method(c, gensym("getcelltooltip"), column, row, rect, buf, as_ptr(size));
    buf[size - 1] = 0;
}

void dataview_client_cellfiletypes(jdataview *dv, symbol *column, void *row, long *count, uint32_t **types,
                                   char *freeit) {
    // Each output is cleared on its own, but the message goes out only when all three pointers are
    // given. A freeit of 0 tells the caller that there is nothing to release.
    if (count) *count = 0;
    if (types) *types = nullptr;
    if (freeit) *freeit = 0;
    void *c = client(dv);
    if (c && column && row && count && types && freeit)
        object_method(c, gensym("getcellfiletypes"), column, row, count, types, freeit);
}

symbol *dataview_client_cellfilterval(jdataview *dv, symbol *column, void *row) {
    void *c = client(dv);
    if (!c || !column || !row) return nullptr;
    // The method's return value is itself taken as the symbol, so a client has to return a symbol
    // pointer or null.
    return static_cast<symbol *>(object_method(c, gensym("getcellfilterval"), column, row));
}

long dataview_client_haspaintoverchildren(jdataview *dv) {
    void *c = answering(dv, gensym("haspaintoverchildren"));
    // && binds tighter than ?:, so a client that lacks the method gives 0 and any nonzero answer
    // gives 1.
    return c && object_method(c, gensym("haspaintoverchildren")) ? 1 : 0;
}

void dataview_client_paintoverchildren(jdataview *dv, void *patcherview) {
    if (void *c = answering(dv, gensym("performpaintoverchildren")))
        object_method(c, gensym("performpaintoverchildren"), patcherview);
}

void *dataview_client_dragreceiver(jdataview *dv) {
    void *c = answering(dv, gensym("dragreceiver"));
    return c ? object_method(c, gensym("dragreceiver")) : nullptr;
}

void dataview_client_focus(jdataview *dv, void *patcherview, bool gained) {
    // One symbol serves both the lookup and the send, so a client may implement just one of the
    // two focus messages.
    symbol *msg = gensym(gained ? "focusgained" : "focuslost");
    if (void *c = answering(dv, msg)) object_method(c, msg, patcherview);
}

void dataview_client_doubleclick(jdataview *dv, symbol *column, void *row) {
    if (void *c = answering(dv, gensym("doubleclick"))) object_method(c, gensym("doubleclick"), column, row);
}

void dataview_client_contextualclick(jdataview *dv, symbol *column, void *row) {
    if (void *c = answering(dv, gensym("contextualclick")))
        object_method(c, gensym("contextualclick"), column, row);
}

void dataview_client_rowcomponent(jdataview *dv, jcolumn *column, void *row, int32_t *kind, int32_t *options,
                                  void **extra) {
    // Defaults go in first because the message may not be sent, and a client that does get it may
    // fill in only some of the outputs.
    if (kind) *kind = 0;
    if (options) *options = 0;
    if (extra) *extra = dvsym().empty;
    void *c = client(dv);
    if (c && column && column->rowcomponentmsg && row)
        object_method(c, column->rowcomponentmsg, column->name, row, kind, options, extra);
}

void dataview_client_celltextstyle(jdataview *dv, jcolumn *column, void *row, int32_t *style,
                                   int32_t *justification) {
    // Unlike the row component routine, this writes no defaults: the caller fills in style and
    // justification before calling.
    if (!column || !column->celltextstylemsg) return;
    if (void *c = answering(dv, column->celltextstylemsg))
        object_method(c, column->celltextstylemsg, column->name, row, style, justification);
}

void dataview_client_cellclue(jdataview *dv, jcolumn *column, void *row, symbol **name, symbol **text,
                              char *lookup, int32_t *highlight) {
    if (name) *name = nullptr;
    if (text) *text = nullptr;
    if (lookup) *lookup = 0;
    if (highlight) *highlight = 0;
    void *c = client(dv);
    // No row check here, unlike most cell messages: the message also goes out with a null row.
    if (c && column && column->cellcluemsg)
        object_method(c, column->cellcluemsg, column->name, row, name, text, lookup, highlight);
}

void dataview_client_columnclue(jdataview *dv, jcolumn *column, symbol **name, symbol **text, char *lookup) {
    if (name) *name = nullptr;
    if (text) *text = nullptr;
    if (lookup) *lookup = 0;
    void *c = client(dv);
    // dv can be read here because client() returns null for a null data view. The column itself is
    // passed, not its name, and a null stands where the cell clue message has its row.
    if (c && column && dv->headerclues && dv->columnheadercluemsg)
        object_method(c, dv->columnheadercluemsg, column, nullptr, name, text, lookup);
}

void dataview_client_cellmenuitems(jdataview *dv, jcolumn *column, void *row, long *count, atom **argv,
                                   char **enabled) {
    if (count) *count = 0;
    if (argv) *argv = nullptr;
    if (enabled) *enabled = nullptr;
    void *c = client(dv);
    if (c && column && column->cellmenumsg && row)
        object_method(c, column->cellmenumsg, column->name, row, count, argv, enabled);
}

void dataview_client_cellmenuchoice(jdataview *dv, jcolumn *column, void *row, long item) {
    void *c = client(dv);
    if (c && column && column->cellmenuchoicemsg && row)
        object_method(c, column->cellmenuchoicemsg, column->name, row, as_ptr(item));
}

namespace {
// The client's function and object for a direct call, or false.
bool direct(jdataview *dv, symbol *msg, method *fn, void **target) {
    // Used by the calls that carry doubles, which do not fit object_method's pointer-sized
    // arguments. The object to call is looked up as well as the function, since it need not be the
    // client itself.
    void *c = client(dv);
    if (!c || !msg) return false;
    *fn = object_method_direct_getmethod(c, msg);
    *target = object_method_direct_getobject(c, msg);
    // Both halves are needed: the callers cast fn and call it on target without further tests.
    return *fn && *target;
}
}  // namespace

void dataview_client_custompaint(jdataview *dv, jcolumn *column, void *patcherview, void *row, double width,
                                 double height, long selected, long rownumber) {
    method fn = nullptr;
    void *target = nullptr;
    if (!column || !direct(dv, column->custompaint, &fn, &target)) return;
    // The cast must list exactly the types the client's method was written with, doubles included,
    // since a direct call converts nothing. A change to this list changes what every client's
    // paint method has to accept.
    method_as<void *(*)(void *, void *, symbol *, void *, double, double, long, long)>(fn)(
        target, patcherview, column->name, row, width, height, selected, rownumber);
}

void dataview_client_cellmouse(jdataview *dv, jcolumn *column, void *row, CellMouse what, double *point) {
    if (!column) return;
    // Stays null when the column has no message for this event; direct() then returns false and no
    // call is made.
    symbol *msg = nullptr;
    switch (what) {
    case CellMouse::enter: msg = column->cellentermsg; break;
    case CellMouse::move: msg = column->cellmovemsg; break;
    case CellMouse::leave: msg = column->cellleavemsg; break;
    case CellMouse::click: msg = column->cellclickmsg; break;
    }
    method fn = nullptr;
    void *target = nullptr;
    if (!direct(dv, msg, &fn, &target)) return;
    method_as<void *(*)(void *, symbol *, void *, double *)>(fn)(target, column->name, row, point);
}

namespace {
FontPanelGetter g_fontpanel = nullptr;
}

FontPanelGetter dataview_setfontpanel(FontPanelGetter getter) {
    // The previous getter is returned so that a caller can put it back later.
    FontPanelGetter old = g_fontpanel;
    g_fontpanel = getter;
    return old;
}

FontListSeams &dataview_fontlists() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation. It is returned by reference: what one caller fills in, all later callers
    // see.
    static FontListSeams seams;
    return seams;
}

void dataview_client_fonttarget(jdataview *dv) {
    void *c = client(dv);
    if (!c) return;
    // A 32-bit count because the client writes it through the pointer; it is widened again by
    // as_ptr when sent on to the panel.
    int32_t count = 0;
    atom *targets = nullptr;
    void *further = nullptr;
    object_method(c, dvsym().getfonttarget, &count, &targets, &further);
    if (count && targets) {
        // The getter is called only once there are targets to show, so an empty answer does not
        // cause a panel to be made.
        if (void *panel = g_fontpanel ? g_fontpanel() : nullptr) {
            object_method(panel, gensym("set"), as_ptr(count), targets, further);
            object_method(panel, gensym("show"));
        }
    }
    // Outside the test above, so the array is also released when the count is 0 or there is no
    // panel. It comes after both panel messages because "set" is given this same array. The
    // further value is not freed here.
    if (targets) sysmem_freeptr(targets);
}

long dataview_containersize(void *owner, double width, double height, double *newwidth, double *newheight,
                            long right, long bottom) {
    const DataViewSymbols &s = dvsym();
    if (owner) {
        // An owner with the method decides everything: its result is returned as it is and the
        // defaults below are skipped. The call is direct because width and height are doubles.
        method fn = object_method_direct_getmethod(owner, s.containersizechange);
        void *target = object_method_direct_getobject(owner, s.containersizechange);
        if (fn && target)
            return method_as<long (*)(void *, double, double, double *, double *, long, long)>(fn)(
                target, width, height, newwidth, newheight, right, bottom);
    }
    // Neither edge follows the container, so there is no new size. With right 1, bottom 0 and a
    // container of 400 by 300, the width becomes 400, *newheight is left alone and the result is
    // 1.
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
    // Fewer than four values means the rectangle is incomplete; the box is then left unchanged and
    // 0 is returned.
    if (!box || object_attr_getdouble_array(box, dvsym().patching_rect, 4, rect) < 4) return 0;
    // The box keeps its top left corner, so a followed edge gives the container's size less that
    // offset, and the other dimension keeps its present value. For a rectangle of 20, 30, 200, 100
    // in a 640 by 480 container with only right set, w is 620 and h stays 100.
    const double w = right ? width - rect[0] : rect[2];
    const double h = bottom ? height - rect[1] : rect[3];
    if (right && newwidth) *newwidth = w;
    if (bottom && newheight) *newheight = h;
    const double size[2] = {w, h};
    // Both dimensions are always written, also the one that did not change, and no lower limit is
    // applied to either.
    object_attr_setdouble_array(box, dvsym().patching_size, 2, size);
    return 1;
}
