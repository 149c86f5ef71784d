// The `calendarstream` box: the recent activity as a tree, one header per
// period (today ... the last 30 days) with the records of that period under
// it. Its data model reads the activity store by range and rebuilds at every
// "modified" the store sends after a write; a double click opens the record.
#include "snapshots/calendarstream.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/filetypes.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "snapshots/calendar.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calendaritems.h"

namespace kiv::snapshots {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The names serve both as ranges asked of the store and as keys of the rows. Their order matters:
// model_rebuild gives a record to the first range that reports it, so narrow periods must come
// before the wide ones that contain them.
const char *const kCategories[] = {"today",    "yesterday", "2daysago",   "3daysago",   "4daysago",      "5daysago",
                                   "6daysago", "7daysago",  "last2weeks", "last30days", "morethan30days"};
// Must equal the number of names above, as it sizes the lists and bounds the loops over them.
constexpr long kNumCategories = 11;

// Sits between the store and the tree rows, which send their messages to it and not to the box.
// The box creates and frees it, while the store is only borrowed and attached to.
struct t_datamodel {
    object_header header;
    void *owner;  // the box
    void *store;
    // A pointer to an array, since object_alloc runs no constructor for a vector held directly.
    // model_new makes the array and model_free deletes it.
    std::vector<calendar_record *> *lists;  // kNumCategories lists (records not owned)
};

struct t_calendarstream {
    jbox box;
    // Points into component, which owns the item, so it is valid only as long as that component
    // lives.
    juce::TreeViewItem *rootitem;
    CalendarStreamComponent *component;
    t_datamodel *datamodel;
    symbol *dragrole;
    symbol *name;
    void *visibleview;
    void *calendar;
};

class_record *g_boxclass = nullptr;
class_record *g_modelclass = nullptr;

// Compares by text and gives -1 for null or an unknown name.
long category_index(symbol *category) {
    for (long i = 0; i < kNumCategories; ++i)
        if (category && std::strcmp(category->name, kCategories[i]) == 0) return i;
    return -1;
}

// A symbol that is not a category reads as "today".
std::vector<calendar_record *> &list_of(t_datamodel *m, symbol *category) {
    const long i = category_index(category);
    return m->lists[i < 0 ? 0 : i];
}

// Refills the lists from the store, then has the box rebuild its rows. Both must happen together,
// because a row keeps only a category and an index and would otherwise point at another record.
void model_rebuild(t_datamodel *m) {
    // Shared by all categories, so a record already listed under an earlier one is skipped later.
    std::set<calendar_record *> seen;
    for (long c = 0; c < kNumCategories; ++c) {
        std::vector<calendar_record *> &list = m->lists[c];
        list.clear();
        symbol *range = S(kCategories[c]);
        const long n = calendar_numitemsinrange(m->store, range);
        for (long i = 0; i < n; ++i) {
            calendar_record *r = nullptr;
            calendar_getnthiteminrange(m->store, range, i, &r);
            // Each record once: the week-old one under "7daysago", not again under "last2weeks".
            if (!r || !seen.insert(r).second) continue;
            list.push_back(r);
        }
    }
    if (m->owner) calendarstream_refresh(m->owner);
}

// The lists must exist before model_rebuild runs. A null store is accepted, and the model then
// stays without one, as the name is looked up only here.
void *model_new(void *owner) {
    auto *m = static_cast<t_datamodel *>(object_alloc(g_modelclass));
    if (!m) return nullptr;
    m->owner = owner;
    m->lists = new std::vector<calendar_record *>[kNumCategories];
    // The calendar window binds the store to this name before it makes the box.
    m->store = S("##calhack##")->thing;
    if (m->store && !object_is_valid(m->store)) m->store = nullptr;
    // Attaching is what brings the store's "modified" and "free" to model_notify.
    if (m->store) object_attach_byptr(m, m->store);
    model_rebuild(m);
    return m;
}

// Detaches before the lists go, so that no notification can reach a model without them. If the
// store went first, model_notify has already set the pointer to null and there is nothing to
// detach from.
void model_free(t_datamodel *m) {
    if (m->store) object_detach_byptr(m, m->store);
    delete[] m->lists;
    m->lists = nullptr;
}

void *model_notify(t_datamodel *m, symbol *, symbol *msg, void *sender, void *) {
    if (sender == m->store && msg == S("modified")) model_rebuild(m);
    if (sender == m->store && msg == S("free")) {
        // Dropped before the rebuild, so that the rebuild does not ask a dying store and
        // model_free does not detach from it.
        m->store = nullptr;
        model_rebuild(m);
    }
    return nullptr;
}

// An index outside the list gives null, which the callers turn into an empty answer.
calendar_record *record_at(t_datamodel *m, symbol *category, long index) {
    std::vector<calendar_record *> &list = list_of(m, category);
    return index >= 0 && index < long(list.size()) ? list[size_t(index)] : nullptr;
}

void *model_getitemincategory(t_datamodel *m, symbol *category, long index, const char **name, symbol **kind,
                              long *flags) {
    calendar_record *r = record_at(m, category, index);
    // The text belongs to the record, so a receiver has to copy it before the store changes. Null
    // for a missing record makes CalendarItem::paintItem draw nothing.
    if (name) *name = r ? r->name.c_str() : nullptr;
    if (kind) *kind = r ? r->filekind : nullptr;
    if (flags) *flags = 0;
    return nullptr;
}

void *model_getitempathname(t_datamodel *m, symbol *category, long index, const char **out) {
    calendar_record *r = record_at(m, category, index);
    if (out) *out = r ? r->pathname.c_str() : "";
    return nullptr;
}

// Answers with the category's own name first and replaces it when "datenames" has a label for it,
// so a missing label still leaves a readable header.
void *model_getcategoryheadername(t_datamodel *, symbol *category, const char **out) {
    if (!out) return nullptr;
    *out = category ? category->name : nullptr;
    const char *label = nullptr;
    if (category && kivelements_getlabel(S("datenames"), category, &label) == 0 && label) *out = label;
    return nullptr;
}

void *model_doubleclicked(t_datamodel *m, symbol *category, long index) {
    if (calendar_record *r = record_at(m, category, index)) calendar_openrecord(r);
    return nullptr;
}

// Gives the click and selection messages of the rows a receiver, although this model does nothing
// with them.
void *model_nothing(t_datamodel *) { return nullptr; }

// The count travels back as the pointer sized return value of the message and is not an address.
void *model_getnumcategories(t_datamodel *) { return reinterpret_cast<void *>(intptr_t(kNumCategories)); }
void *model_getcategoryreference(t_datamodel *, long i) {
    return i >= 0 && i < kNumCategories ? S(kCategories[i]) : nullptr;
}
void *model_getnumitemsforcategory(t_datamodel *m, symbol *category) {
    return reinterpret_cast<void *>(intptr_t(list_of(m, category).size()));
}

// ---- the box ----

void *stream_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_calendarstream *>(object_alloc(g_boxclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->component = nullptr;
    x->rootitem = nullptr;
    x->dragrole = S("");
    x->name = S("");
    x->visibleview = nullptr;
    x->calendar = nullptr;
    x->datamodel = nullptr;
    // model_new already calls calendarstream_refresh on this box, which reads component. That
    // field must therefore be null by now, and the first refresh then only asks for a redraw.
    x->datamodel = static_cast<t_datamodel *>(model_new(x));
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void stream_free(t_calendarstream *x) {
    // The component goes first, since its rows hold the data model as their owner. The model
    // follows, and the box itself comes last.
    delete x->component;
    x->component = nullptr;
    if (x->datamodel) object_free(x->datamodel);
    x->datamodel = nullptr;
    jbox_free(&x->box);
}

// A box has one component at a time: a further view deletes the one made for the view before. The
// new component fills itself from the model in its constructor.
void *m_newpatcherview(t_calendarstream *x, void *view) {
    delete x->component;
    x->component = new CalendarStreamComponent(x, view, x->datamodel);
    x->component->setVisible(true);
    // The component is handed over only to a view that answers this message.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(x->component));
    x->rootitem = x->component->getRootItem();
    return nullptr;
}

void *m_vis(t_calendarstream *x, void *view) {
    x->visibleview = view;
    return nullptr;
}
void *m_invis(t_calendarstream *x, void *) {
    x->visibleview = nullptr;
    return nullptr;
}
void *m_freeview(t_calendarstream *x, void *view) {
    // Freeing a view other than the recorded one leaves visibleview alone, whereas m_invis clears
    // it for whichever view it is called with.
    if (x->visibleview == view) x->visibleview = nullptr;
    return nullptr;
}

// The height is shared by the activity lists of all boxes, but only this box's tree is rebuilt
// here.
void *m_size(t_calendarstream *x, double h) {
    calendaritem_setrowheight(h);
    if (x->component) x->component->rebuild();
    return nullptr;
}

void *m_getname(t_calendarstream *x, symbol **out) {
    if (out) *out = x->name;
    return nullptr;
}
void *m_setname(t_calendarstream *x, symbol *s) {
    // Null becomes the empty symbol, so m_getname does not hand out null.
    x->name = s ? s : S("");
    return nullptr;
}

void *m_notify(t_calendarstream *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

// ---- the component ----

CalendarStreamComponent::CalendarStreamComponent(void *box, void *view, void *datamodel)
    : box(box), view(view), datamodel(datamodel) {
    // The root has no category and stays hidden. It only holds the headers.
    root = std::make_unique<CalendarStreamHeaderItem>(datamodel, nullptr);
    root->setDrawsInLeftMargin(false);
    tree.setName("");
    addAndMakeVisible(tree);
    tree.setIndentSize(0);
    // Headers therefore start open, also the new ones that a rebuild makes, so closing a header
    // lasts only until the next rebuild.
    tree.setDefaultOpenness(true);
    tree.setRootItem(root.get());
    tree.setRootItemVisible(false);
    tree.setMultiSelectEnabled(false);
    tree.setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colour(0xff4682b4));
    tree.setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    // Children of a closed item are not shown, and the hidden root offers no button to open it.
    if (!root->isOpen()) root->setOpen(true);
    rebuild();
}

// The tree keeps a plain pointer to the root item, so it has to let go of it before the item is
// destroyed.
CalendarStreamComponent::~CalendarStreamComponent() { tree.setRootItem(nullptr); }

void CalendarStreamComponent::resized() { tree.setBounds(getLocalBounds()); }

void CalendarStreamComponent::paint(juce::Graphics &g) {
    const jrgba c = calendar_themecolour("browser_background");
    // Alpha is forced to 1 to make the fill opaque. It shows through the tree, whose own
    // background is transparent.
    g.fillAll(juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), 1.0f));
}

// Throws the rows away and makes them anew from the model's lists, so the selection is lost.
// Parents own their sub items: clearing the root deletes the headers and, with them, their rows.
void CalendarStreamComponent::rebuild() {
    root->clearSubItems();
    auto *m = static_cast<t_datamodel *>(datamodel);
    if (!m) return;
    for (long c = 0; c < kNumCategories; ++c) {
        symbol *category = S(kCategories[c]);
        const long n = long(m->lists[c].size());
        // A period without records gets no header.
        if (n == 0) continue;
        auto *header = new CalendarStreamHeaderItem(datamodel, category);
        root->addSubItem(header);
        for (long i = 0; i < n; ++i) header->addSubItem(new CalendarItem(this, datamodel, category, int(i)));
    }
    tree.repaint();
}

// Called by the model after each rebuild of its lists. Until a view has been made there is no
// component, and only the box is redrawn.
void calendarstream_refresh(void *box) {
    auto *x = static_cast<t_calendarstream *>(box);
    if (x->component) x->component->rebuild();
    jbox_redraw(&x->box);
}

CalendarStreamComponent *calendarstream_component(void *box) { return static_cast<t_calendarstream *>(box)->component; }
void *calendarstream_datamodel(void *box) { return static_cast<t_calendarstream *>(box)->datamodel; }

// Gives -1 for a null record, an empty path name or one that cannot be resolved, and otherwise
// what recent_openfile returns.
long calendar_openrecord(const calendar_record *r) {
    if (!r || r->pathname.empty()) return -1;
    short path = 0;
    char leaf[PATH_NAME_MAX];
    if (path_frompathname(r->pathname.c_str(), &path, leaf) != 0 || path == 0) return -1;
    // Four character codes need exactly four characters: a type "ab" is padded to "ab" and two
    // blanks, a longer one is cut after the fourth. Without a type the code is four blanks.
    char code[5] = {' ', ' ', ' ', ' ', 0};
    if (r->type) std::memcpy(code, r->type->name, std::min<size_t>(4, std::strlen(r->type->name)));
    return recent_openfile(leaf, path, symbol_tofourcc(S(code)));
}

// Registers the model's class before the box's, because stream_new creates a model at once and
// allocates it from g_modelclass.
void calendarstream_initclass() {
    if (g_boxclass) return;
    class_record *mc = class_new("calendarstream_datamodel", nullptr, as_method(&model_free),
                                 long(sizeof(t_datamodel)), nullptr, 0);
    auto mcant = [mc](method m, const char *name) { class_addmethod(mc, m, name, atomtype_cant, 0); };
    // These names have to match the messages sent in calendaritems.cpp, as rows and model are tied
    // together by name alone.
    mcant(as_method(&model_notify), "notify");
    mcant(as_method(&model_getitemincategory), "getitemincategory");
    mcant(as_method(&model_getitempathname), "getitempathname");
    mcant(as_method(&model_getcategoryheadername), "getcategoryheadername");
    mcant(as_method(&model_doubleclicked), "categoryitemdoubleclicked");
    mcant(as_method(&model_nothing), "categoryitemclicked");
    mcant(as_method(&model_nothing), "categoryitemselected");
    mcant(as_method(&model_nothing), "headeritemselected");
    mcant(as_method(&model_getnumcategories), "getnumcategories");
    mcant(as_method(&model_getcategoryreference), "getcategoryreference");
    mcant(as_method(&model_getnumitemsforcategory), "getnumitemsforcategory");
    class_register(S("nobox"), mc);
    g_modelclass = mc;

    class_record *c = class_new("calendarstream", as_method(&stream_new), as_method(&stream_free),
                                long(sizeof(t_calendarstream)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_vis), "patcherview_vis");
    cant(as_method(&m_invis), "patcherview_invis");
    cant(as_method(&m_freeview), "freepatcherview");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_getname), "getname");
    class_addmethod(c, as_method(&m_setname), "setname", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_size), "size", atomtype_float, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_calendarstream, dragrole))));
    class_addattr(c, attr_offset_new("calendar", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_calendarstream, calendar))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_boxclass = c;
}

}  // namespace kiv::snapshots
