// Columns of a data view: process-wide ids from 1, addition before a named
// column, deletion (the views are told first, while the column can still be
// found), moves, lookups, and the column's settings with their
// notifications (setters that notify do nothing when the value is unchanged).
#include <algorithm>
#include <mutex>

#include "dataview/dataview.h"
#include "dataview/dataviewsyms.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"

namespace kiv {

namespace {

// Stores each data view's columns as kernel objects in an order vector held by the view's impl,
// and reports changes through dataview_broadcast. add() puts a new column into that vector,
// jdataview_deletecolumn moves it from there to the retired list, and columns_free releases both
// lists. Lookups by name or id scan the vector in order, so a retired column is not found by them.
// Setters that notify write the field first and then go through tell(), which needs the column's
// dataview pointer; the remaining setters only store.
class_record *g_column_class = nullptr;
// Read and advanced on the main thread only (columns are made there).
int32_t g_column_counter = 1;

// Registered as the class's free function. g_sortinfo is shared by the whole process and may still
// point at this column, so the pointer is dropped before the memory goes.
void *column_freefn(jcolumn *c) {
    if (g_sortinfo.column == c) g_sortinfo.column = nullptr;
    return nullptr;
}

// Null for a missing data view and also for one without an impl; callers take null as "nothing to
// do".
std::vector<jcolumn *> *order(jdataview *dv) { return dv && dv->impl ? &dv->impl->columns : nullptr; }

jcolumn *column_new() {
    column_classinit();
    auto *c = static_cast<jcolumn *>(object_alloc(g_column_class));
    if (!c) return nullptr;
    c->name = gensym("");
    // Taken after the allocation has succeeded, so a failed one uses up no id. The counter is not
    // turned back on deletion: after columns 1, 2 and 3, deleting 3 and adding again gives 4.
    c->id = g_column_counter++;
    c->width = 50;
    c->maxwidth = 100;
    c->minwidth = 50;
    c->label = gensym("");
    c->sortable = 1;
    c->sortdirection = 1;
    c->draggable = 1;
    return c;
}

// Returns null without a data view, an impl or a name. A name already in use is accepted;
// jdataview_getnamedcolumn then returns whichever of the two comes first in the order.
jcolumn *add(jdataview *dv, symbol *name, symbol *before, bool hidden) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols || !name) return nullptr;
    jcolumn *c = column_new();
    if (!c) return nullptr;
    c->dataview = dv;
    c->name = name;
    c->insertbefore = before;
    // The end is the fallback for a null or unknown `before`. With columns a, b, c and before = b
    // the result is a, new, b, c; with before = z it is a, b, c, new.
    auto at = cols->end();
    if (before)
        at = std::find_if(cols->begin(), cols->end(), [before](jcolumn *o) { return o->name == before; });
    cols->insert(at, c);
    // Set directly instead of through jcolumn_setvisible, so the views get the one message
    // columnadded_hidden and no visibilitychanged.
    if (hidden) c->hidden = 1;
    // The column is already in the vector here, so a view can look it up by name or id while
    // handling the message. numcolumns goes up only afterwards.
    dataview_broadcast(dv, hidden ? dvsym().columnadded_hidden : dvsym().columnadded, c);
    dv->numcolumns++;
    return c;
}

// Views keep pointers to deleted columns for as long as the data view lives:
// they are kept here and freed with it.
std::vector<jcolumn *> &retired(jdataview *dv) { return dv->impl->retiredcolumns; }

// A column without a data view changes silently. A retired column keeps its dataview pointer, so a
// notifying setter called on it still broadcasts.
void tell(jcolumn *c, symbol *name) {
    if (c && c->dataview) dataview_broadcast(c->dataview, name, c);
}

}  // namespace

// The column pointer in here does not own the column; column_freefn clears it when that column is
// freed.
jdataview_sortinfo g_sortinfo{};

// Lets the getter macro below write a cast as Same<type>(expr). With a pointer type such as
// `symbol *`, the plain form `symbol *(expr)` would not parse as a cast.
template <class T>
using Same = T;

// Called from each column_new; call_once makes the later calls cheap and keeps the class from
// being registered twice.
void column_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c =
            class_new("jcolumn", nullptr, as_method(&column_freefn), long(sizeof(jcolumn)), nullptr, 0);
        class_register(gensym("nobox"), c);
        g_column_class = c;
    });
}

void columns_free(jdataview *dv) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols) return;
    std::vector<jcolumn *> all;
    // The order list is emptied before the first column is freed, so a lookup made during the loop
    // finds no column rather than one already gone.
    all.swap(*cols);
    // Retired columns are no longer in the order list, so without this step they would stay
    // allocated after the data view.
    for (jcolumn *c : retired(dv)) all.push_back(c);
    retired(dv).clear();
    for (jcolumn *c : all) object_free(c);
    dv->numcolumns = 0;
}

// Stores 0 or 1 and tells no view.
void jcolumn_setautosize(jcolumn *c, long way) {
    if (c) c->autosize = way ? 1 : 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

jcolumn *jdataview_addcolumn(jdataview *dv, symbol *name, symbol *before) { return add(dv, name, before, false); }

jcolumn *jdataview_addcolumn_hidden(jdataview *dv, symbol *name, symbol *before) {
    return add(dv, name, before, true);
}

// A column outside this view's list is ignored, so a second deletion does nothing and a column of
// another data view is left alone.
void jdataview_deletecolumn(jdataview *dv, jcolumn *c) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols || !c) return;
    auto it = std::find(cols->begin(), cols->end(), c);
    if (it == cols->end()) return;
    dataview_broadcast(dv, dvsym().columndeleted, c);
    it = std::find(cols->begin(), cols->end(), c);  // a view may have changed the order meanwhile
    // If a view deleted the column itself during the broadcast, the work below is already done;
    // going on would lower the count twice and retire the column twice, and columns_free would
    // then free it twice.
    if (it == cols->end()) return;
    cols->erase(it);
    dv->numcolumns--;
    // The retired column stays allocated, so these pointers would not dangle, but the data view
    // would go on searching, editing or sorting by a column it no longer has.
    if (dv->searchcolumn == c) dv->searchcolumn = nullptr;
    if (dv->editcolumn == c) dv->editcolumn = nullptr;
    if (dv->pendingsortcolumn == c) dv->pendingsortcolumn = nullptr;
    retired(dv).push_back(c);
}

// Unlike jdataview_deletecolumn, which returns quietly, an unknown name is reported. A null name
// also ends up there, since the lookup returns null for it, hence the "(null)" text.
void jdataview_colname_delete(jdataview *dv, symbol *name) {
    if (!dv) return;
    jcolumn *c = jdataview_getnamedcolumn(dv, name);
    if (!c) {
        object_error(dv, "jdataview: no column %s to delete", name ? name->name : "(null)");
        return;
    }
    jdataview_deletecolumn(dv, c);
}

// `position` is the index the column has after the move: in a, b, c, moving a to 1 gives b, a, c.
// Negative values count as 0.
void jdataview_movecolumn(jdataview *dv, jcolumn *c, long position) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols || !c) return;
    auto it = std::find(cols->begin(), cols->end(), c);
    if (it == cols->end()) return;
    if (position < 0) position = 0;
    c->insertbefore = size_t(position) < cols->size() ? (*cols)[size_t(position)]->name : nullptr;
    cols->erase(it);
    // Clamped only after the erase, because the list is one shorter by then. With three columns
    // and position 5 the size is now 2, so the column goes to the end; an iterator past the end
    // would be undefined behaviour.
    if (size_t(position) > cols->size()) position = long(cols->size());
    cols->insert(cols->begin() + position, c);
    dataview_broadcast(dv, dvsym().columnmoved, c);
}

// Names are compared as symbol pointers, not as text, and the first match wins.
jcolumn *jdataview_getnamedcolumn(jdataview *dv, symbol *name) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols || !name) return nullptr;
    for (jcolumn *c : *cols)
        if (c->name == name) return c;
    return nullptr;
}

// Ids start at 1, so -1 for "no such column" cannot be mistaken for one.
long jdataview_colname2id(jdataview *dv, symbol *name) {
    jcolumn *c = jdataview_getnamedcolumn(dv, name);
    return c ? c->id : -1;
}

jcolumn *jdataview_getcolumnbyid(jdataview *dv, long id) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols) return nullptr;
    for (jcolumn *c : *cols)
        if (c->id == id) return c;
    return nullptr;
}

symbol *jdataview_id2colname(jdataview *dv, long id) {
    jcolumn *c = jdataview_getcolumnbyid(dv, id);
    return c ? c->name : nullptr;
}

long jdataview_getnumcolumns(jdataview *dv) { return dv ? dv->numcolumns : 0; }

// The view's own order comes first: it is asked for the id at position n. Without a view, or when
// it gives a negative id or one not in the list, n counts in the data view's order instead, and an
// n past the end gives null.
jcolumn *jdataview_getnthcolumn(jdataview *dv, long n) {
    std::vector<jcolumn *> *cols = order(dv);
    if (!cols || n < 0) return nullptr;
    if (DataViewPeer *v = dataview_getview(dv, nullptr)) {
        const long id = v->getColumnIdAt(n);
        if (id >= 0)
            if (jcolumn *c = jdataview_getcolumnbyid(dv, id)) return c;
    }
    return size_t(n) < cols->size() ? (*cols)[size_t(n)] : nullptr;
}

// Only the view can answer this; without one the result is -1, with no fallback to the list order
// as in jdataview_getnthcolumn.
long jdataview_getcolumnindex(jdataview *dv, jcolumn *c) {
    DataViewPeer *v = dataview_getview(dv, nullptr);
    return v && c ? v->getVisibleColumnIndex(c->id) : -1;
}

long jdataview_colname_getvisible(jdataview *, symbol *) { return 1; }
void jdataview_colname_setvisible(jdataview *, symbol *, long) {}

// ---- column settings ----

#define KIV_COL_NOTIFY(setter, field, type, note)  \
    void setter(jcolumn *c, type value) {          \
        if (!c || c->field == value) return;       \
        c->field = value;                          \
        tell(c, dvsym().note);                     \
    }
// The label is stored before tell() runs, so a view that reads it while handling columnnamechanged
// gets the new one.
KIV_COL_NOTIFY(jcolumn_setlabel, label, symbol *, columnnamechanged)
#undef KIV_COL_NOTIFY

#define KIV_COL_WIDTH(setter, field, note)          \
    void setter(jcolumn *c, long value) {           \
        if (!c || c->field == int32_t(value)) return; \
        c->field = int32_t(value);                  \
        tell(c, dvsym().note);                      \
    }
KIV_COL_WIDTH(jcolumn_setwidth, width, columnwidthchanged)
KIV_COL_WIDTH(jcolumn_setmaxwidth, maxwidth, columnminmaxchanged)
KIV_COL_WIDTH(jcolumn_setminwidth, minwidth, columnminmaxchanged)
#undef KIV_COL_WIDTH

long jcolumn_setvisible(jcolumn *c, long way) {
    if (!c) return 0;
    // The field holds the opposite of the argument: way = 5 gives hidden = 0. Reducing to 0 or 1
    // first lets the next line compare it with the stored flag.
    const char hidden = way ? 0 : 1;
    if (c->hidden == hidden) return !c->hidden;
    c->hidden = hidden;
    tell(c, dvsym().visibilitychanged);
    return !c->hidden;
}

// `way` becomes 0 or 1 before the comparison, so passing 7 to a flag that is already 1 counts as
// unchanged and sends nothing. The result is the flag now in force, not whether it changed; a null
// column gives 0.
#define KIV_COL_FLAG(setter, field, note)                \
    long setter(jcolumn *c, long way) {                  \
        if (!c) return 0;                                \
        const char v = way ? 1 : 0;                      \
        if (c->field == v) return c->field;              \
        c->field = v;                                    \
        tell(c, dvsym().note);                           \
        return c->field;                                 \
    }
KIV_COL_FLAG(jcolumn_setsortable, sortable, sortablechanged)
KIV_COL_FLAG(jcolumn_setdraggable, draggable, draggablechanged)
KIV_COL_FLAG(jcolumn_sethideable, hideable, hideablechanged)
#undef KIV_COL_FLAG

long jcolumn_setnumeric(jcolumn *c, long way) {
    if (!c) return 0;
    // No message goes out for this flag; jcolumn_update can send one where the views have to know.
    c->numeric = way ? 1 : 0;
    return c->numeric;
}

long jcolumn_setcheckbox(jcolumn *c, symbol *msg) {
    if (!c) return 0;
    // One argument drives three fields. A null msg also wipes a value message set by
    // jcolumn_setvaluemsg and a numeric flag set by jcolumn_setnumeric, so the order of these
    // calls matters.
    c->valuemsg = msg;
    c->checkbox = msg ? 1 : 0;
    c->numeric = msg ? 1 : 0;
    return msg ? 1 : 0;
}

void jcolumn_setinitiallysorted(jcolumn *c, long way) {
    // Kept as a number, not reduced to 0 or 1 like the flags around it.
    if (c) c->initiallysorted = int32_t(way);
}
void jcolumn_setoverridesort(jcolumn *c, long way) {
    if (c) c->overridesort = way ? 1 : 0;
}
void jcolumn_setcasesensitive(jcolumn *c, long way) {
    if (c) c->casesensitive = way ? 1 : 0;
}
void jcolumn_setindentspacing(jcolumn *c, double spacing) {
    if (c) c->indentspacing = spacing;
}
// Changes only where tell() sends this column's messages. The column does not enter the new view's
// list or count, and null silences its notifications.
void jcolumn_setdataview(jcolumn *c, jdataview *dv) {
    if (c) c->dataview = dv;
}
void jcolumn_setinfobutton(jcolumn *c, long way) {
    if (c) c->infobutton = way ? 1 : 0;
}
void jcolumn_setreference(jcolumn *c, void *ref) {
    // Only stored and handed back by jcolumn_getreference; column_freefn does not release it.
    if (c) c->reference = ref;
}

// These setters overwrite without comparing and tell no view; a null msg clears the field.
#define KIV_COL_SYM(setter, field) \
    void setter(jcolumn *c, symbol *msg) { \
        if (c) c->field = msg;             \
    }
// Among these, jcolumn_setname takes effect for lookups at once, but an insertbefore in another
// column keeps the old name. jcolumn_setinsertbefore changes the recorded name only and does not
// move the column.
KIV_COL_SYM(jcolumn_setcustomsort, customsort)
KIV_COL_SYM(jcolumn_setcustompaint, custompaint)
KIV_COL_SYM(jcolumn_setrowcomponentmsg, rowcomponentmsg)
KIV_COL_SYM(jcolumn_setcellcluemsg, cellcluemsg)
KIV_COL_SYM(jcolumn_setcelltextcolormsg, celltextcolormsg)
KIV_COL_SYM(jcolumn_setcelltextstylemsg, celltextstylemsg)
KIV_COL_SYM(jcolumn_setname, name)
KIV_COL_SYM(jcolumn_setinsertbefore, insertbefore)
KIV_COL_SYM(jcolumn_setcellclickmsg, cellclickmsg)
KIV_COL_SYM(jcolumn_setcellentermsg, cellentermsg)
KIV_COL_SYM(jcolumn_setcellleavemsg, cellleavemsg)
KIV_COL_SYM(jcolumn_setcellmovemsg, cellmovemsg)
#undef KIV_COL_SYM

void jcolumn_setvaluemsg(jcolumn *c, symbol *msg, symbol *beginmsg, symbol *endmsg) {
    // The three messages are replaced as a set, so a null argument clears the one stored before.
    if (!c) return;
    c->valuemsg = msg;
    c->beginchangemsg = beginmsg;
    c->endchangemsg = endmsg;
}

void jcolumn_setcellmenumsg(jcolumn *c, symbol *msg, symbol *choicemsg) {
    if (!c) return;
    c->cellmenumsg = msg;
    c->cellmenuchoicemsg = choicemsg;
}

// `expr` is evaluated only for a non-null column, so it may dereference c. A null column gives the
// type's zero value; for jcolumn_getvisible that means 0, the same answer as for a hidden column.
#define KIV_COL_GET(getter, type, expr) \
    type getter(jcolumn *c) { return c ? Same<type>(expr) : Same<type>(); }
KIV_COL_GET(jcolumn_getlabel, symbol *, c->label)
KIV_COL_GET(jcolumn_getwidth, long, c->width)
KIV_COL_GET(jcolumn_getmaxwidth, long, c->maxwidth)
KIV_COL_GET(jcolumn_getminwidth, long, c->minwidth)
KIV_COL_GET(jcolumn_getvisible, long, c->hidden ? 0 : 1)
KIV_COL_GET(jcolumn_getsortable, long, c->sortable)
KIV_COL_GET(jcolumn_getdraggable, long, c->draggable)
KIV_COL_GET(jcolumn_gethideable, long, c->hideable)
KIV_COL_GET(jcolumn_getnumeric, long, c->numeric)
KIV_COL_GET(jcolumn_getcheckbox, long, c->checkbox)
KIV_COL_GET(jcolumn_getinitiallysorted, long, c->initiallysorted)
KIV_COL_GET(jcolumn_getcustomsort, symbol *, c->customsort)
KIV_COL_GET(jcolumn_getoverridesort, long, c->overridesort)
KIV_COL_GET(jcolumn_getcasesensitive, long, c->casesensitive)
KIV_COL_GET(jcolumn_getcustompaint, symbol *, c->custompaint)
KIV_COL_GET(jcolumn_getvaluemsg, symbol *, c->valuemsg)
KIV_COL_GET(jcolumn_getbeginchangemsg, symbol *, c->beginchangemsg)
KIV_COL_GET(jcolumn_getendchangemsg, symbol *, c->endchangemsg)
KIV_COL_GET(jcolumn_getrowcomponentmsg, symbol *, c->rowcomponentmsg)
KIV_COL_GET(jcolumn_getcellcluemsg, symbol *, c->cellcluemsg)
KIV_COL_GET(jcolumn_getcelltextcolormsg, symbol *, c->celltextcolormsg)
KIV_COL_GET(jcolumn_getcelltextstylemsg, symbol *, c->celltextstylemsg)
KIV_COL_GET(jcolumn_getcellmenumsg, symbol *, c->cellmenumsg)
KIV_COL_GET(jcolumn_getcellmenuchoicemsg, symbol *, c->cellmenuchoicemsg)
KIV_COL_GET(jcolumn_getindentspacing, double, c->indentspacing)
KIV_COL_GET(jcolumn_getreference, void *, c->reference)
KIV_COL_GET(jcolumn_getname, symbol *, c->name)
KIV_COL_GET(jcolumn_getid, long, c->id)
KIV_COL_GET(jcolumn_getinsertbefore, symbol *, c->insertbefore)
KIV_COL_GET(jcolumn_getdataview, jdataview *, c->dataview)
KIV_COL_GET(jcolumn_getsortdirection, long, c->sortdirection)
KIV_COL_GET(jcolumn_getinfobutton, long, c->infobutton)
KIV_COL_GET(jcolumn_getcellclickmsg, symbol *, c->cellclickmsg)
KIV_COL_GET(jcolumn_getcellentermsg, symbol *, c->cellentermsg)
KIV_COL_GET(jcolumn_getcellleavemsg, symbol *, c->cellleavemsg)
KIV_COL_GET(jcolumn_getcellmovemsg, symbol *, c->cellmovemsg)
KIV_COL_GET(jcolumn_getautosize, long, c->autosize)
#undef KIV_COL_GET

void jcolumn_update(jcolumn *c, symbol *msg) {
    // Sends a message of the caller's choice with the column as its argument and changes no field;
    // a null msg is dropped here and a column without a data view in tell().
    if (msg) tell(c, msg);
}

}  // extern "C"
