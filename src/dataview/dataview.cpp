// The data view record: creation and release, the class with its colour
// attributes, the list of attached views with the attach replay, the display
// settings, the broadcast of notifications, and the repaint requests that may
// come from any thread and reach the views from the main thread.
#include "dataview/dataview.h"

#include <algorithm>
#include <cstddef>

#include "app/preferences.h"
#include "dataview/dataviewsyms.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

// Null until jdataview_classinit has run; jdataview_new runs that first, so the class is ready
// before object_alloc needs it.
class_record *g_dataview_class = nullptr;
// The on-screen table makes the views unless something else is installed.
DataViewMaker g_maker = &dataviewcomponent_make;

// The process-wide colours refreshed at every creation from the theme.
jrgba g_rowcolor1{1, 1, 1, 1};
// The initial values last until a theme lookup succeeds: theme_colour leaves its target alone when
// the name isn't found.
jrgba g_rowcolor2{0.95, 0.95, 0.95, 1};
jrgba g_selectcolor{1, 1, 1, 1};

// Copies the four components of the theme's "on" colour. When the look-up fails the target keeps
// its earlier value, so callers need a usable default there beforehand.
void theme_colour(const char *name, jrgba *into) {
    if (t_jcolor *c = jcolor_lookup(gensym(name))) jrgba_set(into, c->on[0], c->on[1], c->on[2], c->on[3]);
}

// Null both for a null data view and for one whose impl is already released, so a single test in
// the callers covers both cases.
DataViewImpl *impl(jdataview *dv) { return dv ? dv->impl : nullptr; }

// ---- class methods ----

void *m_showhidden(jdataview *dv) {
    dataview_broadcast(dv, dvsym().showallcolumns, nullptr);
    return nullptr;
}

// Forwards name and data untouched, so a sender can deliver a notification this file has no setter
// for. The data must stay valid until the call returns, since the views are called before that.
void *m_notifycomponents(jdataview *dv, symbol *name, void *data) {
    dataview_broadcast(dv, name, data);
    return nullptr;
}

// The height travels in the pointer-sized result itself and isn't an address. The fraction is
// dropped: 18.7 answers 18.
void *m_getheight(jdataview *dv) { return reinterpret_cast<void *>(intptr_t(long(dv->rowheight))); }

void cellschanged_service(jdataview *dv) {
    // Cleared first: a repaint asked for during the broadcast sets the element again.
    if (dv->impl) dv->impl->cellspending.store(false);
    dataview_broadcast(dv, dvsym().cellschanged, nullptr);
}

// Declared early because the class start-up takes its address as the free method, while the body
// needs detach_all further down.
void *dataview_freefn(jdataview *dv);

}  // namespace

// The process-wide default cell text colour (theme colour "kivwindow_posttext").
jrgba g_dataview_textcolor{1, 1, 1, 1};

void dataview_refresh_textcolor() { theme_colour("kivwindow_posttext", &g_dataview_textcolor); }

void jdataview_classinit() {
    // The once flag lets every creation call this; later calls return without registering the
    // class or its attributes again.
    static std::once_flag once;
    std::call_once(once, [] {
        indexmap_classinit();
        column_classinit();
        class_record *c = class_new("jdataview", nullptr, as_method(&dataview_freefn), long(sizeof(jdataview)),
                                    nullptr, 0);
        class_addmethod(c, as_method(&m_showhidden), "showhidden", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_notifycomponents), "notifycomponents", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getheight), "getheight", atomtype_cant, 0);
        // Byte offsets into jdataview, so each name has to stay paired with its own field. Every
        // field listed is a jrgba, which the attribute treats as four float64 values.
        static const struct {
            const char *name;
            size_t offset;
        } colours[] = {
            {"rowcolor1", offsetof(jdataview, rowcolor1)},
            {"rowcolor2", offsetof(jdataview, rowcolor2)},
            {"selectcolor", offsetof(jdataview, selectcolor)},
            {"bordercolor", offsetof(jdataview, bordercolor)},
            {"headerbgcolor", offsetof(jdataview, headerbgcolor)},
            {"headertextcolor", offsetof(jdataview, headertextcolor)},
            {"headerlinecolor", offsetof(jdataview, headerlinecolor)},
        };
        for (const auto &colour : colours) {
            void *attr = attr_offset_array_new(colour.name, gensym("float64"), 4, 0, nullptr,
                                               as_method(&jgraphics_attr_setrgba), 0, long(colour.offset));
            // The "paint" property is added only once the attribute has joined the class, because
            // it is looked up there by the attribute's name.
            if (attr && class_addattr(c, attr) == KIV_ERR_NONE)
                class_attr_addattr_parse(c, gensym(colour.name), "paint", gensym("long"), 0, "1");
        }
        (void)gensym("haspaintoverchildren");
        (void)gensym("performpaintoverchildren");
        class_register(gensym("nobox"), c);
        g_dataview_class = c;
    });
}

// Replaces the maker for views made from now on; views already attached stay as they are. Keep the
// answer to put the previous maker back.
DataViewMaker dataview_setviewmaker(DataViewMaker maker) {
    DataViewMaker old = g_maker;
    g_maker = maker;
    return old;
}

void dataview_broadcast(jdataview *dv, symbol *name, void *data) {
    DataViewImpl *d = impl(dv);
    if (!d) return;
    // The lock is held while stepping and released around each call, so a
    // handler may read the model or detach views; a view detached meanwhile
    // is not called.
    std::vector<DataViewPeer *> snapshot;
    {
        std::lock_guard<std::mutex> hold(d->viewlock);
        if (d->views.empty()) return;
        // The copy keeps the loop valid when a handler attaches or detaches views. A view attached
        // during the broadcast isn't in the copy and misses this notification.
        snapshot = d->views;
    }
    for (DataViewPeer *v : snapshot) {
        bool attached;
        {
            std::lock_guard<std::mutex> hold(d->viewlock);
            // Only the pointer value is compared, so a view that was detached and deleted
            // meanwhile is never dereferenced. With A, B and C in the copy, if A's handler
            // detaches B, the search for B fails and C is still called.
            attached = std::find(d->views.begin(), d->views.end(), v) != d->views.end();
        }
        // Called without the lock because std::mutex isn't recursive: a handler that asks for a
        // view or detaches one takes the same lock on this thread.
        if (attached) v->handleNotification(dv, name, data);
    }
}

DataViewPeer *dataview_getview(jdataview *dv, void *patcherview) {
    DataViewImpl *d = impl(dv);
    if (!d) return nullptr;
    // The lock stays held while each view is asked for its patcher view, so getPatcherView must
    // not call back into anything that takes viewlock.
    std::lock_guard<std::mutex> hold(d->viewlock);
    if (d->views.empty()) return nullptr;
    // A null key means "whichever view came first", in attach order. Callers that want nothing in
    // that case have to test for null themselves, as jdataview_obscuring does.
    if (!patcherview) return d->views.front();
    for (DataViewPeer *v : d->views)
        if (v->getPatcherView() == patcherview) return v;
    return nullptr;
}

void dataview_attach(jdataview *dv, DataViewPeer *v, void *patcherview, void *box) {
    DataViewImpl *d = impl(dv);
    if (!d || !v) return;
    const DataViewSymbols &s = dvsym();
    // Opened before the first notification and closed at the very end, so that the replay below
    // leads to one layout instead of one per setting.
    v->holdContentUpdates(true);
    // Sent ahead of sizeToBox, unlike the rest of the replay, so the view already knows the row
    // height mode when it sizes itself.
    if (dv->usecharheight) v->handleNotification(dv, s.usecharheight, nullptr);
    v->sizeToBox(box);
    // The component is handed over only if the patcher view is a valid object that has the method;
    // otherwise the attach goes on without that step.
    if (void *component = v->getComponent()) {
        if (patcherview && object_is_valid(patcherview) && zgetfn(patcherview, s.setcontainedcomponent))
            object_method(patcherview, s.setcontainedcomponent, box, component);
    }
    // These carry no data: each one tells the view to read the current value from the model. A
    // setting made before any view existed reaches the view this way, since its own broadcast
    // found an empty list.
    for (symbol *name : {s.rowheightchanged, s.fontnamechanged, s.fontsizechanged, s.canselectchanged, s.update,
                         s.keyfocuschanged, s.borderchanged})
        v->handleNotification(dv, name, nullptr);
    {
        std::lock_guard<std::mutex> hold(d->viewlock);
        // Joins the list only after the replay, so broadcasts can't reach the view before it has
        // its initial settings.
        d->views.push_back(v);
    }
    if (dv->scrollset) v->setScrollBarsShown(dv->vertscrollshown, dv->horizscrollshown);
    if (jcolumn *pending = dv->pendingsortcolumn) {
        // Cleared before the call, so the pending sort goes to the first view attached after it
        // was set, and a later view doesn't receive it again.
        dv->pendingsortcolumn = nullptr;
        v->handleNotification(dv, s.sortcolumn, pending);
    }
    // The rows laid out once, with every setting above (and sorted).
    v->holdContentUpdates(false);
}

namespace {

// Detaches every view and empties the list.
void detach_all(jdataview *dv) {
    // The list is emptied under the lock and the views are called after it is released. By the
    // time detachFromModel runs, a broadcast finds no views, and a callback into the model can
    // take the lock.
    DataViewImpl *d = impl(dv);
    std::vector<DataViewPeer *> views;
    {
        std::lock_guard<std::mutex> hold(d->viewlock);
        views.swap(d->views);
    }
    for (DataViewPeer *v : views) v->detachFromModel();
}

void *dataview_freefn(jdataview *dv) {
    DataViewImpl *d = impl(dv);
    if (!d) return nullptr;
    bool views;
    {
        std::lock_guard<std::mutex> hold(d->viewlock);
        // Only the answer is kept: both calls below take viewlock themselves, so it can't still be
        // held here.
        views = !d->views.empty();
    }
    if (views) {
        // Sent while the views are still listed and the model is complete; after detach_all nobody
        // would receive it.
        if (dv->valuechangeopen) dataview_broadcast(dv, dvsym().wantfree, nullptr);
        // The views outlive the model (their patcher views own them): they
        // are detached so that none of them keeps calling a freed model.
        detach_all(dv);
    }
    // The queue element carries this data view as its argument, so it goes before the record does.
    if (dv->cellschanged) qelem_free(dv->cellschanged);
    dv->cellschanged = nullptr;
    // These three come before the delete because the find list, the columns and the sections are
    // all kept in DataViewImpl.
    typeahead_free(dv);
    columns_free(dv);
    sections_free(dv);
    delete d;
    // Makes impl() answer null from here on, which turns a late broadcast or view look-up into a
    // no-op.
    dv->impl = nullptr;
    return nullptr;
}

// Setters: store, then tell the views.
void set_notify(jdataview *dv, symbol *name) { dataview_broadcast(dv, name, nullptr); }

// Tests the whole long before narrowing. Storing 256 straight into a char would keep only the low
// byte, 0, whereas this gives 1.
char flag(long way) { return way ? 1 : 0; }

// The repaint dispatcher: runs on the main thread with the three atoms.
void *repaint_dispatch(jdataview *dv, symbol *name, long argc, atom *argv) {
    // Column and row are required; the section is optional and stays null if the third atom is
    // absent or isn't an object.
    if (argc < 2 || !argv) return nullptr;
    const DataViewSymbols &s = dvsym();
    jdataview_celladdress a{};
    a.column = int32_t(atom_getlong(&argv[0]));
    a.row = int32_t(atom_getlong(&argv[1]));
    if (argc > 2 && atom_gettype(&argv[2]) == atomtype_obj)
        a.section = static_cast<jdataview_section *>(atom_getobj(&argv[2]));
    // An index of -1 on the axis the notification is about names no row or column, so everything
    // is repainted instead. The other axis may be -1: a "rowchanged" with column -1 and row 7 goes
    // through unchanged, one with row -1 becomes "cellschanged".
    if ((name == s.rowchanged && a.row == -1) || (name == s.columnchanged && a.column == -1) ||
        (name == s.onecellchanged && (a.row == -1 || a.column == -1))) {
        dataview_broadcast(dv, s.cellschanged, nullptr);
        return nullptr;
    }
    // The address is a local, so a view that needs it after its handler returns has to copy it.
    dataview_broadcast(dv, name, &a);
    return nullptr;
}

void repaint_post(jdataview *dv, symbol *name, long column, long row, jdataview_section *section) {
    atom av[3];
    atom_setlong(&av[0], column);
    atom_setlong(&av[1], row);
    atom_setobj(&av[2], section);
    // On the main thread the views have been told by the time this returns; from another thread
    // the request is queued and they hear of it later.
    if (systhread_ismainthread())
        repaint_dispatch(dv, name, 3, av);
    else
        defer_low(dv, as_method(&repaint_dispatch), name, 3, av);
}

}  // namespace

void dataview_setcellschanged(jdataview *dv) {
    if (!dv || !dv->cellschanged || !dv->impl) return;
    std::atomic<bool> &pending = dv->impl->cellspending;
    // The plain read comes first so that a burst of repaints mostly avoids the atomic write. The
    // exchange then settles races: of several threads that all read false, just one gets false
    // back and sets the element. A thousand calls before the service runs set it once.
    if (pending.load(std::memory_order_acquire)) return;
    if (!pending.exchange(true, std::memory_order_acq_rel)) qelem_set(dv->cellschanged);
}

namespace {

// Takes the view of a patcher view off the list and detaches it; null: none.
DataViewPeer *take_view(jdataview *dv, void *patcherview) {
    DataViewImpl *d = impl(dv);
    // Unlike dataview_getview, a null patcher view matches nothing here, so the first view can't
    // be removed by accident.
    if (!d || !patcherview) return nullptr;
    DataViewPeer *found = nullptr;
    {
        std::lock_guard<std::mutex> hold(d->viewlock);
        for (auto it = d->views.begin(); it != d->views.end(); ++it) {
            if ((*it)->getPatcherView() == patcherview) {
                found = *it;
                d->views.erase(it);
                // The erase invalidates the iterator, so the loop has to end here. At most one
                // view is taken per call.
                break;
            }
        }
    }
    // Runs after the view has left the list and the lock is released, so no new notification
    // reaches it and it may call the model while detaching.
    if (found) found->detachFromModel();
    return found;
}

}  // namespace

long dataview_releaseview(jdataview *dv, void *patcherview) {
    DataViewPeer *found = take_view(dv, patcherview);
    // Disposal comes last because the view may delete itself in it; afterwards the pointer is only
    // tested against null.
    if (found) found->dispose();
    return found ? 1 : 0;
}

void dataview_freewithviews(jdataview *dv) {
    if (!dv) return;
    std::vector<DataViewPeer *> views;
    if (DataViewImpl *d = impl(dv)) {
        std::lock_guard<std::mutex> hold(d->viewlock);
        // Copied, not swapped out: the release below must still find the views in the list to send
        // "wantfree" and detach them. The copied pointers are used after it, so a view must not
        // delete itself in response to either.
        views = d->views;
    }
    object_free(dv);  // detaches every view
    // The model is gone at this point, so dispose must not use the data view.
    for (DataViewPeer *v : views) v->dispose();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

jdataview *jdataview_new(void) {
    jdataview_classinit();
    auto *dv = static_cast<jdataview *>(object_alloc(g_dataview_class));
    if (!dv) return nullptr;
    // Set before anything else because the view list, the sections and the repaint flag live in
    // it, and sections_start below is given this data view.
    dv->impl = new DataViewImpl;
    dv->rowheight = 18.0;
    // The theme is read again for each new data view and the result copied into its own fields.
    // Older data views keep their row and selection colours, but the text colour is shared and
    // changes for them too.
    theme_colour("inspector_background", &g_rowcolor1);
    theme_colour("refbar_stripe2", &g_rowcolor2);
    theme_colour("inspector_selectedrow", &g_selectcolor);
    dataview_refresh_textcolor();
    dv->rowcolor1 = g_rowcolor1;
    dv->rowcolor2 = g_rowcolor2;
    dv->selectcolor = g_selectcolor;
    symbol *font = systemfont_getname();
    // The fallback keeps fontname from being null if the system font has no name.
    dv->fontname = font ? font : gensym("Lato Regular");
    dv->fontsize = 14.0;
    dv->cellschanged = qelem_new(dv, as_method(&cellschanged_service));
    dv->headerheight = 22.0;
    dv->drawgrid = 1;
    dv->keyfocusable = 1;
    dv->horizscrollshown = 1;
    dv->vertscrollshown = 1;
    dv->usesystemfont = 1;
    dv->sectionlineabove = 1;
    sections_start(dv);
    return dv;
}

void jdataview_setclient(jdataview *dv, void *client) {
    if (dv) dv->client = client;
}
void *jdataview_getclient(jdataview *dv) { return dv ? dv->client : nullptr; }

void jdataview_patchervis(jdataview *dv, void *patcherview, void *box) {
    // With no maker installed, or one that answers null, nothing is attached and the model works
    // on without a view.
    if (!dv || !g_maker) return;
    if (DataViewPeer *v = g_maker(dv, patcherview, box)) dataview_attach(dv, v, patcherview, box);
}

long jdataview_patcherinvis(jdataview *dv, void *patcherview) {
    // Only detaches the view; whoever owns it still has to delete it. dataview_releaseview is the
    // variant that also disposes of it.
    return take_view(dv, patcherview) ? 1 : 0;
}

void jdataview_obscuring(jdataview *dv, void *patcherview) {
    // The null test matters: dataview_getview would take null as a request for the first view and
    // close a popup in an unrelated patcher view.
    if (DataViewPeer *v = patcherview ? dataview_getview(dv, patcherview) : nullptr) v->closePopup();
}

void jdataview_repaintforview(jdataview *dv, void *patcherview) {
    if (DataViewPeer *v = patcherview ? dataview_getview(dv, patcherview) : nullptr) v->repaintAll();
}

// ---- settings ----

void jdataview_setheight(jdataview *dv, long height) {
    if (!dv) return;
    // Stored before the broadcast, as in the setters that follow, because the notification has no
    // data and the views read the new value from the record.
    dv->rowheight = double(height);
    set_notify(dv, dvsym().rowheightchanged);
}
long jdataview_getheight(jdataview *dv) { return dv ? long(dv->rowheight) : 0; }

void jdataview_setfontname(jdataview *dv, symbol *name) {
    // A null name is ignored, so the current font stays and no view is told.
    if (!dv || !name) return;
    dv->fontname = name;
    set_notify(dv, dvsym().fontnamechanged);
}
symbol *jdataview_getfontname(jdataview *dv) { return dv ? dv->fontname : nullptr; }

void jdataview_setfontsize(jdataview *dv, double size) {
    if (!dv) return;
    dv->fontsize = size;
    set_notify(dv, dvsym().fontsizechanged);
}
double jdataview_getfontsize(jdataview *dv) { return dv ? dv->fontsize : 0; }

void jdataview_setcolumnheaderheight(jdataview *dv, double height) {
    if (!dv) return;
    dv->headerheight = height;
    set_notify(dv, dvsym().columnheaderheightchanged);
}
double jdataview_getcolumnheaderheight(jdataview *dv) { return dv ? dv->headerheight : 0; }

// The row colours and the selection colour share one notification, so a view that receives it
// can't tell which of the three changed and has to read them all. A null colour leaves everything
// as it was.
#define KIV_DV_COLOUR(setter, getter, field)                  \
    void setter(jdataview *dv, jrgba *c) {                    \
        if (!dv || !c) return;                                \
        dv->field = *c;                                       \
        set_notify(dv, dvsym().rowcolorchanged);              \
    }                                                         \
    void getter(jdataview *dv, jrgba *c) {                    \
        if (dv && c) *c = dv->field;                          \
    }
KIV_DV_COLOUR(jdataview_setrowcolor1, jdataview_getrowcolor1, rowcolor1)
KIV_DV_COLOUR(jdataview_setrowcolor2, jdataview_getrowcolor2, rowcolor2)
KIV_DV_COLOUR(jdataview_setselectcolor, jdataview_getselectcolor, selectcolor)
#undef KIV_DV_COLOUR

void jdataview_setcustomselectcolor(jdataview *dv, long way) {
    // Stored without a broadcast: an attached view sees the change only when it next reads the
    // field.
    if (dv) dv->customselectcolor = flag(way);
}
long jdataview_getcustomselectcolor(jdataview *dv) { return dv ? dv->customselectcolor : 0; }

void jdataview_setbordercolor(jdataview *dv, jrgba *c) {
    if (!dv || !c) return;
    dv->bordercolor = *c;
    // Records that a colour was chosen. Until then the getter answers 0 and leaves the caller's
    // colour untouched, so "none set" differs from any real colour, black included.
    dv->bordercolorset = 1;
    set_notify(dv, dvsym().borderchanged);
}
long jdataview_getbordercolor(jdataview *dv, jrgba *c) {
    if (!dv || !dv->bordercolorset) return 0;
    // The colour pointer may be null when the caller only wants to know whether one was set.
    if (c) *c = dv->bordercolor;
    return 1;
}

void jdataview_setborderthickness(jdataview *dv, long thickness) {
    if (!dv) return;
    // Negative values are clamped before the unsigned cast; otherwise -1 would turn into
    // 4294967295.
    dv->borderthickness = uint32_t(thickness < 0 ? 0 : thickness);
    set_notify(dv, dvsym().borderchanged);
}
long jdataview_getborderthickness(jdataview *dv) { return dv ? long(dv->borderthickness) : 0; }

// Any nonzero value is stored as 1, and the broadcast goes out even when the flag didn't change.
#define KIV_DV_NOTIFYFLAG(setter, getter, field, note) \
    void setter(jdataview *dv, long way) {             \
        if (!dv) return;                               \
        dv->field = flag(way);                         \
        set_notify(dv, dvsym().note);                  \
    }                                                  \
    long getter(jdataview *dv) { return dv ? dv->field : 0; }
KIV_DV_NOTIFYFLAG(jdataview_setkeyfocusable, jdataview_getkeyfocusable, keyfocusable, keyfocuschanged)
KIV_DV_NOTIFYFLAG(jdataview_setcancopy, jdataview_getcancopy, cancopy, cancopychanged)
KIV_DV_NOTIFYFLAG(jdataview_setcanpaste, jdataview_getcanpaste, canpaste, canpastechanged)
#undef KIV_DV_NOTIFYFLAG

long jdataview_getcanselect(jdataview *dv) { return dv ? dv->canselect : 0; }

// These flags are only stored and answered back as 0 or 1; attached views aren't told. The char
// height flag in particular is sent during dataview_attach, so set it before the view is made.
#define KIV_DV_FLAG(setter, getter, field)            \
    long setter(jdataview *dv, long way) {            \
        if (!dv) return 0;                            \
        dv->field = flag(way);                        \
        return dv->field;                             \
    }                                                 \
    long getter(jdataview *dv) { return dv ? dv->field : 0; }
KIV_DV_FLAG(jdataview_setusegradient, jdataview_getusegradient, usegradient)
KIV_DV_FLAG(jdataview_setusesystemfont, jdataview_getusesystemfont, usesystemfont)
KIV_DV_FLAG(jdataview_setusecharheightfont, jdataview_getusecharheightfont, usecharheight)
KIV_DV_FLAG(jdataview_setdragenabled, jdataview_getdragenabled, dragenabled)
KIV_DV_FLAG(jdataview_setautosizeright, jdataview_getautosizeright, autosizeright)
KIV_DV_FLAG(jdataview_setautosizebottom, jdataview_getautosizebottom, autosizebottom)
KIV_DV_FLAG(jdataview_setautosizerightcolumn, jdataview_getautosizerightcolumn, autosizerightcolumn)
#undef KIV_DV_FLAG

void jdataview_setdrawgrid(jdataview *dv, long way) {
    if (dv) dv->drawgrid = flag(way);
}
long jdataview_getdrawgrid(jdataview *dv) { return dv ? dv->drawgrid : 0; }

void jdataview_setdeletekeydeletes(jdataview *dv, long way) {
    if (dv) dv->deletekeydeletes = flag(way);
}
long jdataview_getdeletekeydeletes(jdataview *dv) { return dv ? dv->deletekeydeletes : 0; }

void jdataview_setcolumnheadercluemsg(jdataview *dv, symbol *msg) {
    if (dv) dv->columnheadercluemsg = msg;
}
symbol *jdataview_getcolumnheadercluemsg(jdataview *dv) { return dv ? dv->columnheadercluemsg : nullptr; }

void jdataview_setinset(jdataview *dv, long inset) {
    if (!dv) return;
    // One value serves both axes, though the getter reports them separately.
    dv->insetx = dv->insety = int32_t(inset);
}
void jdataview_getinset(jdataview *dv, long *x, long *y) {
    // Either pointer may be null. For a null data view the outputs still become 0, so the caller
    // never reads them unset.
    if (x) *x = dv ? dv->insetx : 0;
    if (y) *y = dv ? dv->insety : 0;
}

void jdataview_setsearchcolumn(jdataview *dv, jcolumn *c) {
    if (dv) dv->searchcolumn = c;
}
void jdataview_seteditcolumn(jdataview *dv, jcolumn *c) {
    if (dv) dv->editcolumn = c;
}

// ---- repaints ----

void jdataview_redrawcell(jdataview *dv, symbol *columnname, void *rowref) {
    if (!dv) return;
    // The look-up only serves to skip cells inside a closed section, so it is avoided while no
    // section is closed. A missing column name or row reference asks for a general repaint and
    // skips the test too.
    if (columnname && columnname != dvsym().empty && rowref && dv->impl->closedsections.load() > 0) {
        jdataview_section *section = nullptr;
        jdataview_row2id(dv, rowref, &section);
        // If no section was found the repaint still goes ahead; only a section known to be closed
        // drops it.
        if (section && !section->open) return;
    }
    // Even a single cell ends up in the shared "cellschanged" request, which lets many cell
    // updates collapse into one pass.
    dataview_setcellschanged(dv);
}

void jdataview_redrawrow(jdataview *dv, void *rowref) {
    if (!dv) return;
    if (!rowref) {
        dataview_setcellschanged(dv);
        return;
    }
    jdataview_section *section = nullptr;
    const long row = jdataview_row2id(dv, rowref, &section);
    // Column -1 stands for the whole row. Unlike cell repaints these aren't merged: each call
    // sends or queues its own notification.
    repaint_post(dv, dvsym().rowchanged, -1, row, section);
}

void jdataview_redrawcolumn(jdataview *dv, symbol *columnname) {
    if (!dv) return;
    if (!columnname || columnname == dvsym().empty) {
        dataview_setcellschanged(dv);
        return;
    }
    // The name is turned into an id right here on the calling thread; an id of -1 makes the
    // dispatcher repaint all cells. Row -1 is harmless because only the column is checked for
    // "columnchanged".
    repaint_post(dv, dvsym().columnchanged, jdataview_colname2id(dv, columnname), -1,
                 jdataview_getdefaultsection(dv));
}

}  // extern "C"

// Not exported: the views set it from the client's box.
void jdataview_setcanselect(jdataview *dv, long way) {
    if (!dv) return;
    // Also part of the replay in dataview_attach, so a value set before a view exists still
    // reaches it.
    dv->canselect = way ? 1 : 0;
    dataview_broadcast(dv, dvsym().canselectchanged, nullptr);
}

void jdataview_linkinspectorcolours(jdataview *dv) {
    // Each pair is a theme colour and the attribute that follows it. The second name has to match
    // one registered in jdataview_classinit; "bordercolor" is registered there but not linked.
    static const char *const links[][2] = {{"inspector_selectedrow", "selectcolor"},
                                           {"inspector_background", "rowcolor1"},
                                           {"refbar_stripe2", "rowcolor2"},
                                           {"kivwindow_posttext", "headertextcolor"},
                                           {"inspector_header_background", "headerbgcolor"},
                                           {"inspector_headerline", "headerlinecolor"}};
    for (const auto &l : links) jcolor_linkcolor(dv, gensym(l[0]), gensym(l[1]));
}

jdataview *jdataview_new_fortablebox(void *client, jbox *box, long rowheight) {
    jdataview *dv = jdataview_new();
    if (!dv) return nullptr;
    // No view is attached yet, so the broadcasts of the setters below reach nobody; the views get
    // these values when they are attached.
    jdataview_setclient(dv, client);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    jdataview_setheight(dv, rowheight);
    // An empty font name or a size of 0 or less is skipped, which leaves the defaults from
    // jdataview_new: the system font and size 14.
    if (symbol *f = jbox_get_fontname(box); f && *f->name) jdataview_setfontname(dv, f);
    if (double fs = jbox_get_fontsize(box); fs > 0) jdataview_setfontsize(dv, fs);
    jdataview_linkinspectorcolours(dv);
    return dv;
}
