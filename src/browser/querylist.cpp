// Two sectioned name lists and the query kinds that feed them:
// - `querykind`: one kind of listable thing; runs its query for the object
//   database's filter (`execute`, `getlabel`) and answers `get` through the
//   provider installed for its kind, or the built-in one (querykinds.cpp);
// - `querylist`: a box listing thirteen fixed kinds (objects, abstractions,
//   patchers ...) shared by every such box, with prefix and substring filters;
// - `refbar`: the reference bar's box, listing the categories of a dictionary
//   (messages, attributes, arguments ... of one class) with the same filters.
#include "browser/querylist.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/objectcategorylist.h"
#include "dataview/hierlistbox.h"
#include "os/utf8string.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/db.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

// Filters, roles and category keys are compared as pointers to the symbols this returns, so the
// code depends on equal text giving the same symbol.
symbol *S(const char *s) { return gensym(s); }

// Size of a box's filter buffers, terminator included: a filter holds at most 63 bytes.
constexpr size_t kFilterRoom = 64;

// Null means the built-in provider answers. It is read when a kind's `get` runs, not when the kind
// is created.
QueryKindProvider g_provider = nullptr;

// ---- querykind -----------------------------------------------------------------------------------

using query_fn = long (*)(void *kind, void **result);

// Allocated by object_alloc from the size given to class_new, so no C++ constructor runs and the
// fields must stay plain data. The object header has to come first, because the object calls treat
// the same pointer as a generic object.
struct t_querykind {
    object_header header;
    symbol *name;
    symbol *label;
    long number;
    // May be null, as for the kinds made by make_kinds; `execute` then reports a count of zero,
    // while `get` does not use the field.
    query_fn query;
};
class_record *g_kindclass = nullptr;

// Null names and labels become the empty symbol, so the other methods can use both fields without
// a check. querykind_classinit must have run, since the allocation needs g_kindclass.
void *querykind_new(symbol *name, symbol *label, query_fn query, long number) {
    auto *x = static_cast<t_querykind *>(object_alloc(g_kindclass));
    if (!x) return nullptr;
    x->name = name ? name : S("");
    x->label = label ? label : S("");
    x->query = query;
    x->number = number;
    return x;
}

// Runs the stored query and copies its records into new arrays: column 0 becomes the name, column
// 1 the role. The return value is null on success as well as failure, so callers must go by
// `*count`. With `names` null the count alone is delivered.
void *querykind_execute(t_querykind *x, long *count, symbol ***names, symbol ***roles) {
    if (count) *count = 0;
    void *result = nullptr;
    if (!count || !x->query || x->query(x, &result) != 0 || !result) {
        // A query may report failure and still have left a result object behind; it is released
        // here.
        if (result) object_free(result);
        return nullptr;
    }
    const long n = db_result_numrecords(result);
    // With no records the output pointers are left untouched, so callers should set them to null
    // first.
    if (n > 0 && names) {
        *names = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
        if (roles) *roles = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
        for (long i = 0; i < n; i++) {
            // A missing column value becomes the empty symbol, so the arrays hold no null entries.
            const char *a = db_result_string(result, i, 0);
            const char *b = db_result_string(result, i, 1);
            if (*names) (*names)[i] = S(a ? a : "");
            if (roles && *roles) (*roles)[i] = S(b ? b : "");
        }
    }
    *count = n;
    // The text pointers belong to the result, so it is freed after the loop has turned them into
    // symbols.
    object_free(result);
    return nullptr;
}

void *querykind_getlabel(t_querykind *x) { return x->label; }

// `get` (out count, out names, out roles): the provider's answer for this kind.
void *querykind_get(t_querykind *x, long *count, symbol ***names, symbol ***roles) {
    // The count is cleared before anything can fail, so a caller that ignores the return value
    // still sees zero.
    if (count) *count = 0;
    if (!count || !names) return nullptr;
    // The provider receives the kind's name, not its label. It returns the pairs by value, so
    // nothing of the provider's has to be freed here.
    std::vector<std::pair<symbol *, symbol *>> items = (g_provider ? g_provider : &querykinds_builtin)(x->name);
    const long n = long(items.size());
    if (!n) return nullptr;
    *names = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
    // Names and roles are two separate blocks that pass to the caller, who releases both with
    // sysmem_freeptr, as make_kinds does. Roles are optional.
    if (roles) *roles = static_cast<symbol **>(sysmem_newptr(n * long(sizeof(symbol *))));
    for (long i = 0; i < n; i++) {
        (*names)[i] = items[size_t(i)].first;
        // A null role is handed on as the empty symbol, which item_new keeps as it is; its
        // "object" default applies to a null role.
        if (roles && *roles) (*roles)[i] = items[size_t(i)].second ? items[size_t(i)].second : S("");
    }
    *count = n;
    // A non-null return means at least one item was delivered; null covers both an empty kind and
    // missing output pointers.
    return reinterpret_cast<void *>(intptr_t(1));
}

// ---- records shared by both lists ------------------------------------------------------------------

struct Record {
    // The untranslated identity of the section. Category lookup, scrolling and the reference bar's
    // `selecteditem` use it, while `name` is just what the header shows.
    symbol *key = nullptr;
    symbol *name = nullptr;  // shown name
    // Owned through raw pointers, which the vector does not release: free_records has to run
    // before a record is dropped.
    std::vector<obc_objectinfo *> items;
    // Must equal the number of items whose own `visible` flag is set. The list takes its row count
    // from here but finds rows by walking the flags, so both have to change together.
    long visible = 0;
    bool open = true;
    bool expanded = false;

    // Maps a row number to an item by counting visible items, because hidden ones stay in the
    // vector. With A hidden and B and C visible, row 1 passes A without counting, lowers n to 0 at
    // B and returns C. A negative or too large row gives null.
    obc_objectinfo *visible_item(int n) const {
        for (obc_objectinfo *o : items)
            if (o->visible && n-- == 0) return o;
        return nullptr;
    }
};

// Frees the items as well as the records. Any Section pointer handed to a list box points into
// this vector and is stale afterwards.
void free_records(std::vector<Record> &records) {
    for (Record &r : records)
        for (obc_objectinfo *o : r.items) object_free(o);
    records.clear();
}

// Set by querykind_classinit, which both box classes call before they register, so it is ready
// before a box creates items.
class_record *g_itemclass = nullptr;

// Fills in each field that the lists read, so filters and drawing can use `name` and `dragrole`
// without null checks; `digest` and `displayname` stay null until a caller sets them. The caller
// owns the result.
obc_objectinfo *item_new(symbol *name, symbol *role) {
    auto *o = static_cast<obc_objectinfo *>(object_alloc(g_itemclass));
    if (!o) return nullptr;
    o->name = name ? name : S("");
    o->classnamespace = S("");
    // A null role means "object"; an empty symbol is kept as an empty role.
    o->dragrole = role ? role : S("object");
    o->digest = nullptr;
    o->entry = nullptr;
    o->displayname = nullptr;
    o->visible = 1;
    return o;
}

// A null symbol clears the filter. Longer text is cut to fit the buffer and still terminated, so
// `to` must have kFilterRoom bytes.
void copy_filter(char *to, symbol *s) {
    std::snprintf(to, kFilterRoom, "%s", s ? s->name : "");
}

// Recomputes the flag of each item and the count of each record from this one text, so a new
// filter replaces the previous one instead of narrowing it. Matching is by bytes and heeds letter
// case: the prefix "cy" keeps "cycle" but not "Cycle". Items are hidden, not removed.
void filter_records(std::vector<Record> &records, const char *text, bool prefix, bool digests) {
    const size_t n = std::strlen(text);
    for (Record &r : records) {
        r.visible = 0;
        for (obc_objectinfo *o : r.items) {
            // Empty text keeps every item, which is how a new view resets the list.
            bool keep = n == 0;
            if (!keep && prefix) keep = std::strncmp(o->name->name, text, n) == 0;
            if (!keep && !prefix) {
                keep = std::strstr(o->name->name, text) != nullptr;
                // The digest is tried when the name did not match, and just for substring filters;
                // a prefix filter looks at names alone.
                if (!keep && digests && o->digest) keep = std::strstr(o->digest->name, text) != nullptr;
            }
            o->visible = keep ? 1 : 0;
            if (keep) r.visible++;
        }
    }
}

// Puts the item into the drag object and returns that object's address as text, so the description
// is a handle rather than readable content. It has meaning only inside this process. A null item
// gives an empty description.
juce::String drag_description(obc_objectinfo *o) {
    if (!o) return {};
    t_jdrag *d = jdrag_reset();
    jdrag_additem(d, o, 1);
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void *>(d));
    return text;
}

// Gives the start of the first non-empty range, and row 0 when nothing is selected, so the result
// alone does not tell whether there was a selection.
int first_selected(const juce::SparseSet<int> &items) {
    for (int i = 0; i < items.getNumRanges(); i++)
        if (!items.getRange(i).isEmpty()) return items.getRange(i).getStart();
    return 0;
}

// A list model over a vector of records.
class RecordList : public HierarchicalListBoxModel {
public:
    RecordList(void *box, std::vector<Record> *records, int limit, int rowheight)
        : box_(box), records_(records), limit_(limit), rowheight_(rowheight) {}

    int getNumSections() override { return int(records_->size()); }
    Section getSection(int i) override { return i >= 0 && i < getNumSections() ? &(*records_)[size_t(i)] : nullptr; }
    bool isSectionOpen(Section s) override { return rec(s) && rec(s)->open; }
    void setSectionOpen(Section s, bool open) override {
        if (Record *r = rec(s)) r->open = open;
    }
    // Expanded is separate from open: open shows or folds the section, while expanded concerns the
    // collapsed item limit.
    bool isSectionExpanded(Section s) override { return rec(s) && rec(s)->expanded; }
    void setSectionExpanded(Section s, bool expanded) override {
        if (Record *r = rec(s)) r->expanded = expanded;
    }
    // A section without visible items loses its header, so empty kinds and categories with no
    // filter match disappear from the list.
    bool hasSectionHeader(Section s) override { return rec(s) && rec(s)->visible != 0; }
    int getNumItems(Section s) override { return rec(s) ? int(rec(s)->visible) : 0; }
    juce::String getSectionName(Section s) override { return rec(s) ? utf8_string(rec(s)->name->name) : ""; }
    int getCollapsedItemLimit(Section) override { return limit_; }
    int getRowHeight() override { return rowheight_; }
    bool wrapsSelection() override { return false; }
    juce::String getDragDescription(Section s, const juce::SparseSet<int> &items) override {
        const int first = first_selected(items);
        if (first < 0) return {};
        return drag_description(item(s, first));
    }

protected:
    // Looks the address up among the current records instead of casting it, so an unknown or null
    // section yields null and the methods above fall back to false, zero or empty text. The cost
    // is a linear search per call, over few sections.
    Record *rec(Section s) {
        for (Record &r : *records_)
            if (&r == s) return &r;
        return nullptr;
    }
    // `i` is a row among the visible items, not an index into the record's vector.
    obc_objectinfo *item(Section s, int i) {
        Record *r = rec(s);
        return r ? r->visible_item(i) : nullptr;
    }
    void *box_;
    std::vector<Record> *records_;
    int limit_, rowheight_;
};

// The list and its model, one per view of a box.
template <class Model>
class ListComponent : public juce::Component {
public:
    ListComponent(void *box, std::vector<Record> *records) : model(box, records), list(&model) {
        // Colour 0 is fully transparent, so whatever lies behind the list shows through.
        list.setColour(juce::ListBox::backgroundColourId, juce::Colour(0));
        list.setRowHeight(model.getRowHeight());
        addAndMakeVisible(list);
    }
    // Detaches the list before the members are destroyed, so it cannot call the model during
    // teardown.
    ~ListComponent() override { list.setModel(nullptr); }
    void resized() override { list.setBounds(getLocalBounds()); }
    // Declared before the list because the list's constructor takes its address; members are built
    // in this order and destroyed in reverse.
    Model model;
    HierarchicalListBox list;
};

// ---- querylist --------------------------------------------------------------------------------------

const char *const kKinds[] = {"objects",          "abstractions",         "dsp code generator", "nimbal code generator",
                              "nimbal abstractions", "qrv abstractions",   "poly abstractions",  "pfft abstractions",
                              "clippings",        "patchers",             "live",               "midi",
                              "audio"};
// Must match the number of entries in kKinds, since it sizes the records and bounds the loop over
// the names.
constexpr long kKindCount = 13;

// The visible flags, open states and expanded states live in these records, so they are common to
// the boxes too and not kept per view.
std::vector<Record> *g_kinds = nullptr;  // shared by every querylist, for the run

class QueryList : public RecordList {
public:
    // The two numbers are the collapsed item limit, 10, and the row height, 22 pixels.
    QueryList(void *box, std::vector<Record> *records) : RecordList(box, records, 10, 22) {}
    // The shaded header with its count, the line below it always.
    bool paintSectionHeader(Section s, juce::Graphics &g, int w, int h, bool selected) override {
        juce::String text = getSectionName(s);
        // The number is the count of visible items, so it follows the filter: a kind with 40 items
        // of which 3 match shows "(3)".
        if (showsItemCount(s)) text << " (" << juce::String(getNumItems(s)) << ")";
        return paintShadedSectionHeader(s, g, w, h, selected, text, true);
    }
    // Repeats the selection step, so a click on a row stores its name even if the click does not
    // change the selection.
    void itemClicked(Section s, int i, const juce::MouseEvent &) override { itemSelected(s, i); }
    void itemSelected(Section s, int i) override {
        if (obc_objectinfo *o = item(s, i)) object_attr_setsym(box_, S("selectedname"), o->name);
    }
    // Fills the same drag object that a real drag would use and announces it from the box as
    // "fakedrag", so a listener can treat the double click as a drop of that item.
    void itemDoubleClicked(Section s, int i, const juce::MouseEvent &) override {
        obc_objectinfo *o = item(s, i);
        if (!o) return;
        t_jdrag *d = jdrag_reset();
        jdrag_additem(d, o, 1);
        object_notify(box_, S("fakedrag"), d);
    }
    void getItemContent(Section s, int i, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        icon = {};
        text = {};
        detail = {};
        if (obc_objectinfo *o = item(s, i)) {
            text = utf8_string(o->name->name);
            if (o->digest) detail = utf8_string(o->digest->name);
        }
    }
};

// The jbox must stay the first member, since the box calls and the object calls share one pointer.
// The memory comes from object_alloc without C++ construction, which is why the view vector is
// held by pointer and created in querylist_new.
struct t_querylist {
    jbox box;
    symbol *selectedname;
    symbol *fontname;
    double scrollpos;
    char prefix[kFilterRoom];
    char contains[kFilterRoom];
    struct View {
        void *view;
        std::unique_ptr<ListComponent<QueryList>> component;
    };
    std::vector<View> *views;
};
class_record *g_querylistclass = nullptr;

// Builds the shared records once, when the first box is created; later boxes reuse them. The
// vector is sized before it is filled, so the record addresses that serve as sections stay fixed.
void make_kinds() {
    if (g_kinds) return;
    g_kinds = new std::vector<Record>(size_t(kKindCount));
    for (long k = 0; k < kKindCount; k++) {
        Record &r = (*g_kinds)[size_t(k)];
        r.key = r.name = S(kKinds[k]);
        // A temporary kind, used to ask the provider through `get` and freed at the end of the
        // round. It has no query, so `execute` would return nothing.
        void *kind = querykind_new(r.key, nullptr, nullptr, 0);
        // If no kind can be made, the record stays with its name and no items, and so shows no
        // header.
        if (!kind) continue;
        long n = 0;
        symbol **names = nullptr, **roles = nullptr;
        object_method(kind, S("get"), &n, &names, &roles);
        for (long i = 0; names && i < n; i++) {
            // Kinds 6 and 7 override the provider's role, so their items are dragged as poly or
            // pfft patchers rather than as what the provider says. The others take the provider's
            // role, or an empty one if there is no role array.
            symbol *role = k == 6 ? S("poly_patcher") : k == 7 ? S("pfft_patcher") : roles ? roles[i] : S("");
            if (obc_objectinfo *o = item_new(names[i], role)) r.items.push_back(o);
        }
        // New items start visible, so the count is the full size.
        r.visible = long(r.items.size());
        if (names) sysmem_freeptr(names);
        if (roles) sysmem_freeptr(roles);
        object_free(kind);
    }
}

template <class X>
void update_views(X *x) {
    // Needed after any change to the flags or the records, because the list boxes hold row counts
    // taken from the model.
    for (auto &v : *x->views) {
        v.component->list.updateContent();
        v.component->list.repaint();
    }
}

// Without a dictionary argument no box is made. The shared records are built first, because views
// and filters use g_kinds without a null check.
void *querylist_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    make_kinds();
    auto *x = static_cast<t_querylist *>(object_alloc(g_querylistclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->selectedname = S("");
    x->fontname = S("");
    x->scrollpos = 0;
    x->prefix[0] = x->contains[0] = 0;
    x->views = new std::vector<t_querylist::View>;
    // Runs after the defaults are set, so values saved in the dictionary override them; set the
    // other way round, the defaults would erase them.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The views go first: their models hold the box pointer, so the components must be gone before the
// jbox is torn down.
void querylist_free(t_querylist *x) {
    delete x->views;
    x->views = nullptr;
    jbox_free(&x->box);
}

// Changes the shared records, but refreshes the views of this box.
void *querylist_startswith(t_querylist *x, symbol *s) {
    copy_filter(x->prefix, s);
    filter_records(*g_kinds, x->prefix, true, false);
    update_views(x);
    return nullptr;
}
void *querylist_contains(t_querylist *x, symbol *s) {
    copy_filter(x->contains, s);
    filter_records(*g_kinds, x->contains, false, false);
    update_views(x);
    return nullptr;
}

// The box keeps ownership of the component through the View entry; the patcher view gets a bare
// pointer, and only if it has the method to take it. The new entry goes to the end, which is what
// makes back() the newest view elsewhere.
void *querylist_newpatcherview(t_querylist *x, void *view) {
    auto *c = new ListComponent<QueryList>(x, g_kinds);
    c->setVisible(true);
    x->views->push_back(t_querylist::View{view, std::unique_ptr<ListComponent<QueryList>>(c)});
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    // Clears the prefix filter and refreshes the lists, so the new view opens with every item
    // showing.
    querylist_startswith(x, S(""));
    return nullptr;
}

template <class X>
void *drop_view(X *x, void *view) {
    for (auto it = x->views->begin(); it != x->views->end(); ++it)
        if (it->view == view) {
            // Erasing the entry destroys its component and list. It also invalidates the iterator,
            // hence the break straight after. An unknown view is ignored.
            x->views->erase(it);
            break;
        }
    return nullptr;
}

// Returns the record keys, not the shown names, in a block that the caller must free. Hidden and
// empty categories are included. With no records the count is 0 and `*out` is left alone.
void *categories_of(std::vector<Record> *records, long *count, symbol ***out) {
    if (count) *count = 0;
    if (!count || !out || !records || records->empty()) return nullptr;
    auto *names = static_cast<symbol **>(sysmem_newptr(long(records->size() * sizeof(symbol *))));
    if (!names) return nullptr;
    for (size_t i = 0; i < records->size(); i++) names[i] = (*records)[i].key;
    *out = names;
    *count = long(records->size());
    return nullptr;
}

template <class X>
void *scroll_to(X *x, std::vector<Record> *records, symbol *key) {
    if (!records || x->views->empty()) return nullptr;
    // Works on the newest view alone. An unknown key matches no record and scrolls nowhere.
    for (Record &r : *records)
        if (r.key == key) x->views->back().component->list.scrollToItem(&r);
    return nullptr;
}

void *querylist_getcategories(t_querylist *, long *count, symbol ***out) { return categories_of(g_kinds, count, out); }
void *querylist_scrolltocategory(t_querylist *x, symbol *key) { return scroll_to(x, g_kinds, key); }
void *querylist_freeview(t_querylist *x, void *view) { return drop_view(x, view); }
void *box_nothing(void *, void *) { return nullptr; }
void *querylist_notify(t_querylist *x, symbol *s, symbol *msg, void *sender, void *data) {
    // jbox_notify's integer result travels in the pointer return value that object methods use.
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// ---- refbar -----------------------------------------------------------------------------------------

class RefBar : public RecordList {
public:
    // The limit of 150 items before a section collapses is far above the query list's 10; rows are
    // 24 pixels high.
    RefBar(void *box, std::vector<Record> *records) : RecordList(box, records, 150, 24) {}
    bool showsItemCount(Section) override { return false; }
    juce::Colour getSectionBackgroundColour(Section, bool) override { return theme("refbar_headerline", 0xffd3d3d3); }
    juce::Colour getSectionTextColour(Section, bool) override { return theme("kivwindow_posttext", 0xff000000); }
    juce::Colour getItemTextColour(Section, int, bool) override { return theme("kivwindow_posttext", 0xff000000); }
    // Publishes the selection twice: the bare name as `selectedname`, and the pair of category and
    // name as `selecteditem`, since one name may occur in several categories. The category is the
    // untranslated key, so listeners do not depend on the language.
    void itemSelected(Section s, int i) override {
        obc_objectinfo *o = item(s, i);
        if (!o) return;
        object_attr_setsym(box_, S("selectedname"), o->name);
        atom sel[2];
        atom_setsym(&sel[0], rec(s)->key);
        atom_setsym(&sel[1], o->name);
        object_attr_setvalueof(box_, S("selecteditem"), 2, sel);
    }
    void itemDoubleClicked(Section s, int i, const juce::MouseEvent &) override {
        obc_objectinfo *o = item(s, i);
        // Opens documentation just for items with no namespace or in "box"; a double click on an
        // item from another namespace does nothing.
        if (o && (o->classnamespace == S("") || o->classnamespace == S("box"))) refbar_item_activate(o);
    }
    void getItemContent(Section s, int i, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        icon = {};
        text = {};
        detail = {};
        obc_objectinfo *o = item(s, i);
        if (!o) return;
        // The display name is for showing; selection and filters keep using `name`.
        symbol *shown = o->displayname ? o->displayname : o->name;
        // Documentation pages show their digest as the main text and leave the detail empty;
        // without a digest the shown name stands in. Other roles show the name with the digest as
        // detail.
        if (o->dragrole == S("vignette") || o->dragrole == S("tutorial") || o->dragrole == S("topic")) {
            text = utf8_string((o->digest ? o->digest : shown)->name);
        } else {
            text = utf8_string(shown->name);
            if (o->digest) detail = utf8_string(o->digest->name);
        }
    }
    juce::String getDragDescription(Section s, const juce::SparseSet<int> &items) override {
        for (int r = 0; r < items.getNumRanges(); r++)
            if (!items.getRange(r).isEmpty()) {
                if (items.getRange(r).getStart() < 0) return {};
                break;
            }
        return RecordList::getDragDescription(s, items);
    }

private:
    static juce::Colour theme(const char *name, uint32_t fallback) {
        double c[4] = {0, 0, 0, 0};
        // A colour with zero alpha counts as not set, so the fallback is used instead of drawing
        // invisibly. Fallbacks are written as alpha, red, green, blue: 0xffd3d3d3 is an opaque
        // light grey.
        if (jcolor_getcolor(S(name), c, nullptr) == 0 && c[3] > 0)
            return juce::Colour::fromFloatRGBA(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
        return juce::Colour(fallback);
    }
};

// As in t_querylist, the jbox comes first and the vectors are held by pointer. Unlike there, the
// records belong to this one box, so its filters do not affect other bars.
struct t_refbar {
    jbox box;
    symbol *selectedname;
    // Category key and item name, in that order; the class registers it as an array attribute of
    // two atoms.
    atom selecteditem[2];
    symbol *fontname;
    double scrollpos;
    symbol *objectname;
    symbol *classnamespace;
    char prefix[kFilterRoom];
    char contains[kFilterRoom];
    std::vector<Record> *records;
    struct View {
        void *view;
        std::unique_ptr<ListComponent<RefBar>> component;
    };
    std::vector<View> *views;
};
class_record *g_refbarclass = nullptr;

void *refbar_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_refbar *>(object_alloc(g_refbarclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->selectedname = S("");
    atom_setsym(&x->selecteditem[0], S(""));
    atom_setsym(&x->selecteditem[1], S(""));
    x->fontname = S("");
    x->scrollpos = 0;
    x->objectname = S("");
    x->classnamespace = S("");
    x->prefix[0] = x->contains[0] = 0;
    x->records = new std::vector<Record>;
    x->views = new std::vector<t_refbar::View>;
    attr_dictionary_process(x, d);
    // Checked after the dictionary is read, since that may leave the namespace empty. Items copy
    // this value, and "box" is one of the two that let a double click open help.
    if (!x->classnamespace || x->classnamespace == S("")) x->classnamespace = S("box");
    jbox_ready(&x->box);
    return x;
}

// Order matters: the views' models point at the records, so the views go first, then the items,
// then the vector that listed them, and the jbox last.
void refbar_free(t_refbar *x) {
    delete x->views;
    x->views = nullptr;
    if (x->records) free_records(*x->records);
    delete x->records;
    x->records = nullptr;
    jbox_free(&x->box);
}

// Replaces the content with a two-level dictionary: the outer keys become categories, the keys of
// each sub-dictionary become items. A null dictionary, or one whose keys cannot be read, leaves
// the bar empty.
void *refbar_dictionary_categories(t_refbar *x, dictionary *d) {
    free_records(*x->records);
    long count = 0;
    symbol **keys = nullptr;
    if (d && dictionary_getkeys_ordered(d, &count, &keys) == KIV_ERR_NONE && keys) {
        // Sized once from an empty vector, so the references taken in the loop stay valid and each
        // record starts fresh.
        x->records->resize(size_t(count));
        for (long k = 0; k < count; k++) {
            Record &r = (*x->records)[size_t(k)];
            r.key = keys[k];
            // The header shows the translated key, or the key itself if there is no translation;
            // `key` keeps the original for lookups.
            r.name = symbol_tr(keys[k]);
            if (!r.name) r.name = keys[k];
            r.open = true;
            void *sub = nullptr;
            // A value that is not a dictionary leaves a category without items. It stays in the
            // category list but shows no header.
            if (dictionary_getdictionary(d, keys[k], &sub) != KIV_ERR_NONE || !sub) continue;
            auto *sd = static_cast<dictionary *>(sub);
            long n = 0;
            symbol **names = nullptr;
            if (dictionary_getkeys_ordered(sd, &n, &names) != KIV_ERR_NONE || !names) continue;
            for (long i = 0; i < n; i++) {
                // A template entry rather than a real argument name, so it is not listed.
                if (names[i] == S("OBJARG_NAME")) continue;
                obc_objectinfo *o = item_new(names[i], S("object"));
                if (!o) continue;
                // Taken from the box at the time of filling: changing the box's `classnamespace`
                // later does not alter existing items.
                o->classnamespace = x->classnamespace;
                void *v = nullptr;
                if (dictionary_getdictionary(sd, names[i], &v) == KIV_ERR_NONE && v) {
                    auto *vd = static_cast<dictionary *>(v);
                    // Reads a value stored either as a symbol or as a string, trying the symbol
                    // first, and gives null if neither is there.
                    auto text_of = [vd](const char *key) -> symbol * {
                        symbol *s = nullptr;
                        const char *t = nullptr;
                        if (dictionary_getsym(vd, S(key), &s) == KIV_ERR_NONE && s) return s;
                        if (dictionary_getstring(vd, S(key), &t) == KIV_ERR_NONE && t) return S(t);
                        return nullptr;
                    };
                    symbol *shown = text_of("displayname");
                    if (shown && shown->name[0]) o->displayname = shown;
                    symbol *digest = text_of("digest");
                    // Empty and placeholder digests are dropped, so the row shows no detail and
                    // substring filters cannot match the placeholder.
                    if (digest && digest->name[0] && std::strcmp(digest->name, "TEXT HERE") != 0 &&
                        std::strcmp(digest->name, "TEXT_HERE") != 0)
                        o->digest = digest;
                }
                r.items.push_back(o);
            }
            // item_new marks items visible, so the full size agrees with their flags.
            r.visible = long(r.items.size());
            dictionary_freekeys(sd, n, names);
        }
        dictionary_freekeys(d, count, keys);
    }
    // The old sections are gone by now, so the lists must reread the model even when the
    // dictionary gave nothing.
    update_views(x);
    return nullptr;
}

void *refbar_startswith(t_refbar *x, symbol *s) {
    copy_filter(x->prefix, s);
    filter_records(*x->records, x->prefix, true, true);
    update_views(x);
    return nullptr;
}
void *refbar_contains(t_refbar *x, symbol *s) {
    copy_filter(x->contains, s);
    // Searches digests as well as names, so a word from an item's short description also finds it.
    filter_records(*x->records, x->contains, false, true);
    update_views(x);
    return nullptr;
}
void *refbar_newpatcherview(t_refbar *x, void *view) {
    // The model keeps the address of the records vector itself. refbar_dictionary_categories
    // refills that same vector, so existing views stay connected to it.
    auto *c = new ListComponent<RefBar>(x, x->records);
    c->setVisible(true);
    x->views->push_back(t_refbar::View{view, std::unique_ptr<ListComponent<RefBar>>(c)});
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    refbar_startswith(x, S(""));
    return nullptr;
}
void *refbar_freeview(t_refbar *x, void *view) { return drop_view(x, view); }
void *refbar_getcategories(t_refbar *x, long *count, symbol ***out) { return categories_of(x->records, count, out); }
void *refbar_scrolltocategory(t_refbar *x, symbol *key) { return scroll_to(x, x->records, key); }
void *refbar_notify(t_refbar *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// Both handlers share one template type, so they must have the same signature. Showing and hiding
// a view needs no work here, because components are created and dropped with the view itself.
template <class Fn>
void add_list_methods(class_record *c, Fn startswith, Fn contains) {
    class_addmethod(c, as_method(startswith), "perform_filter_startswith", atomtype_defsym, 0);
    class_addmethod(c, as_method(contains), "perform_filter_contains", atomtype_defsym, 0);
    for (const char *name : {"patcherview_vis", "patcherview_invis"})
        class_addmethod(c, as_method(&box_nothing), name, atomtype_cant, 0);
}

}  // namespace

// Takes effect for kinds queried from now on. Records already built for the query list keep their
// content until querylist_reset_for_tests drops them.
void querylist_set_provider(QueryKindProvider fn) { g_provider = fn; }

// Existing views hold the address of the vector deleted here, so query list boxes should be freed
// before the call. The next querylist_new builds the records again.
void querylist_reset_for_tests() {
    if (g_kinds) free_records(*g_kinds);
    delete g_kinds;
    g_kinds = nullptr;
}

// Registers two classes, the kinds and the list items, and fills both class slots. The guard makes
// repeated calls harmless, which matters because both box classes call it.
void querykind_classinit() {
    if (g_kindclass) return;
    class_record *k = class_new("querykind", as_method(&querykind_new), nullptr, long(sizeof(t_querykind)), nullptr,
                                atomtype_cant, 0);
    class_addmethod(k, as_method(&querykind_execute), "execute", atomtype_cant, 0);
    class_addmethod(k, as_method(&querykind_getlabel), "getlabel", atomtype_cant, 0);
    class_addmethod(k, as_method(&querykind_get), "get", atomtype_cant, 0);
    class_register(S("nobox"), k);
    g_kindclass = k;
    // The query list's items: the object information records of the category list.
    obc_classinit();
    // Has no constructor: items are made by item_new. The size must be that of obc_objectinfo,
    // because item_new casts the allocation to it.
    class_record *i = class_new("objectinfo_", nullptr, nullptr, long(sizeof(obc_objectinfo)), nullptr, 0);
    // Makes the role readable by name on a dragged item, without knowledge of the record's layout.
    class_addattr(i, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(obc_objectinfo, dragrole))));
    class_register(S("nobox"), i);
    g_itemclass = i;
}

void querylist_classinit() {
    if (g_querylistclass) return;
    // The kind and item classes have to exist before a box does, since creating the first box
    // builds the kinds and their items.
    querykind_classinit();
    class_record *c = class_new("querylist", as_method(&querylist_new), as_method(&querylist_free),
                                long(sizeof(t_querylist)), nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&querylist_notify), "notify");
    cant(as_method(&querylist_newpatcherview), "newpatcherview");
    cant(as_method(&querylist_freeview), "freepatcherview");
    cant(as_method(&querylist_getcategories), "getcategories");
    cant(as_method(&querylist_scrolltocategory), "scrolltocategory");
    add_list_methods(c, &querylist_startswith, &querylist_contains);
    // The attributes read and write the struct fields directly by offset, so the type named here
    // must match the field: a symbol pointer or a double.
    class_addattr(c, attr_offset_new("selectedname", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_querylist, selectedname))));
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_querylist, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", S("float64"), 0, nullptr, nullptr,
                                     long(offsetof(t_querylist, scrollpos))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 100. 100.");
    class_register(S("box"), c);
    g_querylistclass = c;
}

void refbar_initclass() {
    if (g_refbarclass) return;
    // Needed for the item class, which the dictionary entries are allocated from.
    querykind_classinit();
    class_record *c = class_new("refbar", as_method(&refbar_new), as_method(&refbar_free), long(sizeof(t_refbar)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&refbar_notify), "notify");
    cant(as_method(&refbar_newpatcherview), "newpatcherview");
    cant(as_method(&refbar_freeview), "freepatcherview");
    cant(as_method(&refbar_getcategories), "getcategories");
    cant(as_method(&refbar_scrolltocategory), "scrolltocategory");
    class_addmethod(c, as_method(&refbar_dictionary_categories), "dictionary_categories", atomtype_obj, 0);
    add_list_methods(c, &refbar_startswith, &refbar_contains);
    auto attr = [c](const char *name, const char *type, size_t offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, long(offset)));
    };
    attr("fontname", "symbol", offsetof(t_refbar, fontname));
    attr("selectedname", "symbol", offsetof(t_refbar, selectedname));
    attr("scrollpos", "float64", offsetof(t_refbar, scrollpos));
    attr("objectname", "symbol", offsetof(t_refbar, objectname));
    attr("classnamespace", "symbol", offsetof(t_refbar, classnamespace));
    // The count of 2 must match the size of the array in t_refbar and the pair that
    // RefBar::itemSelected writes.
    class_addattr(c, attr_offset_array_new("selecteditem", S("atom"), 2, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_refbar, selecteditem))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 100. 100.");
    class_register(S("box"), c);
    g_refbarclass = c;
}

// The pointer is cast without a check of its class, so it must be a querylist box or null. Gives
// null when the box has no view; the result is valid until that view is freed.
juce::ListBox *querylist_listbox(void *box) {
    auto *x = static_cast<t_querylist *>(box);
    return x && x->views && !x->views->empty() ? &x->views->back().component->list : nullptr;
}
juce::Component *querylist_component(void *box) {
    auto *x = static_cast<t_querylist *>(box);
    return x && x->views && !x->views->empty() ? x->views->back().component.get() : nullptr;
}
juce::ListBox *refbar_listbox(void *box) {
    auto *x = static_cast<t_refbar *>(box);
    return x && x->views && !x->views->empty() ? &x->views->back().component->list : nullptr;
}
juce::Component *refbar_component(void *box) {
    auto *x = static_cast<t_refbar *>(box);
    return x && x->views && !x->views->empty() ? x->views->back().component.get() : nullptr;
}

// Acts by role: "object" opens a help patcher, the three documentation roles open a page, and any
// other role does nothing. A null item or name is ignored.
void refbar_item_activate(void *item) {
    auto *o = static_cast<obc_objectinfo *>(item);
    if (!o || !o->name) return;
    if (o->dragrole == S("object")) {
        // Prefers the display name, so help opens for the name the user sees in the row.
        classname_openhelp(o->displayname ? o->displayname : o->name);
        return;
    }
    const char *suffix = o->dragrole == S("tutorial")                                  ? ".kivtut.xml"
                         : (o->dragrole == S("vignette") || o->dragrole == S("topic")) ? ".kivvig.xml"
                                                                                       : nullptr;
    if (!suffix) return;
    // The name is cut to 511 bytes before the suffix is added, so the suffix survives a long name.
    // A tutorial named "intro" gives "intro.kivtut.xml".
    const std::string file = std::string(o->name->name).substr(0, 511) + suffix;
    atom a;
    atom_setsym(&a, S(file.c_str()));
    // The request goes to the object bound to the symbol `kiv`; if none is bound, nothing happens.
    if (void *k = S("kiv")->thing) object_method_typed(k, S("showdoc"), 1, &a, nullptr);
}

}  // namespace kiv
