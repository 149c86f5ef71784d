// The object category list: a box (`obc`) whose view shows the object
// database's classes grouped by category in a sectioned list, one row per
// class with its digest. The window that holds it chooses what is listed by
// sending `performfilter`; the box reports choices through `selectedname` and
// notifications (`countchanged`, `iconaltclicked`, `action makeone`). Each
// listed class is an `obc_objectinfo`, which drags and reference lookups read.
#include "browser/objectcategorylist.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/objectdatabase.h"
#include "dataview/hierlistbox.h"
#include "os/utf8string.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Shows the object database's classes by category and turns clicks, selections and drags on them
// into attribute changes, notifications and drag records. obc_performfilter builds the table from
// objdata_filter's result, and ObjectsByCategory answers the list's questions from that table.
// Section handles are the addresses of table entries, so they hold until the table is next
// replaced. Open flags outlive a table and a box through g_openstates, which the boxes share by
// category name. obc_classinit must run before a box or an info object is made, as both need its
// class records.
symbol *S(const char *s) { return gensym(s); }

// ---- obc_objectinfo -----------------------------------------------------------------------------

class_record *g_infoclass = nullptr;

// Answers both getname and getmsgname, so a change here changes both.
void *info_getname(obc_objectinfo *x, symbol **out) {
    if (out) *out = x->name;
    return x->name;
}
// buf must have room for 256 bytes: a longer name is cut to 255 and ended with a null.
void *info_refpagename(obc_objectinfo *x, char *buf) {
    if (buf) std::snprintf(buf, 256, "%s", x->name ? x->name->name : "");
    return nullptr;
}

// ---- the box ------------------------------------------------------------------------------------

struct CategoryEntry {
    symbol *name = nullptr;
    // Owned, but as plain pointers: destroying an entry frees none of them, so a table must go
    // through free_table before it is replaced.
    std::vector<obc_objectinfo *> items;
    // open shows or hides the category's rows; expanded decides whether an open category lists all
    // of them or stops at the collapsed limit.
    bool open = true;
    bool expanded = true;
    // The size of items, set once the entry is filled. Headers and row counts read this, so it
    // must follow any change to items.
    long total = 0;
};

class ObjectsByCategoryComponent;

// The memory comes from object_alloc, which runs no C++ constructors, so the table and the views
// are held by pointer: obc_new makes them and obc_free deletes them.
struct t_obc {
    jbox box;
    symbol *selectedname;
    symbol *dragrole;
    symbol *fontname;
    double scrollpos;
    std::vector<CategoryEntry> *table;
    struct View {
        void *view;
        std::unique_ptr<ObjectsByCategoryComponent> component;
    };
    std::vector<View> *views;
};

class_record *g_obcclass = nullptr;
hashtab *g_openstates = nullptr;  // category name -> last saved open flag, for every obc box

hashtab *openstates() {
    if (!g_openstates) g_openstates = hashtab_new(0);
    return g_openstates;
}

void tell(t_obc *x, const char *msg, void *data = nullptr) { object_notify(x, S(msg), data); }

// Compares addresses before using the handle, so a section that is not in the present table gives
// null and is not read. Callers then report it as closed, empty or nameless.
CategoryEntry *entry_of(t_obc *x, HierarchicalListBoxModel::Section s) {
    auto *e = static_cast<CategoryEntry *>(s);
    for (CategoryEntry &c : *x->table)
        if (&c == e) return e;
    return nullptr;
}

class ObjectsByCategory : public HierarchicalListBoxModel {
public:
    explicit ObjectsByCategory(t_obc *x) : x_(x) {}

    int getNumSections() override { return int(x_->table->size()); }
    Section getSection(int i) override {
        return i >= 0 && i < getNumSections() ? &(*x_->table)[size_t(i)] : nullptr;
    }
    bool isSectionOpen(Section s) override {
        CategoryEntry *e = entry_of(x_, s);
        return e && e->open;
    }
    // countchanged goes out even when the flag already had that value, so restoring saved states
    // sends one for each category restored.
    void setSectionOpen(Section s, bool open) override {
        if (CategoryEntry *e = entry_of(x_, s)) e->open = open;
        tell(x_, "countchanged");
    }
    bool isSectionExpanded(Section s) override {
        CategoryEntry *e = entry_of(x_, s);
        return e && e->expanded;
    }
    void setSectionExpanded(Section s, bool expanded) override {
        if (CategoryEntry *e = entry_of(x_, s)) e->expanded = expanded;
        tell(x_, "countchanged");
    }
    bool hasSectionHeader(Section s) override {
        CategoryEntry *e = entry_of(x_, s);
        return e && e->total != 0;
    }
    // Gives the full count even while the category is collapsed; the cut to ten rows is told
    // separately by getCollapsedItemLimit.
    int getNumItems(Section s) override {
        CategoryEntry *e = entry_of(x_, s);
        return e ? int(e->total) : 0;
    }
    // "Audio (57)", or "Audio (10 of 57)" while collapsed.
    juce::String getSectionName(Section s) override {
        CategoryEntry *e = entry_of(x_, s);
        if (!e) return {};
        juce::String count = juce::String(e->total);
        // Strictly more than the limit: a collapsed category of 10 reads "(10)", one of 11 reads
        // "(10 of 11)".
        if (!e->expanded && e->total > getCollapsedItemLimit(s))
            count = juce::String(getCollapsedItemLimit(s)) + utf8_string(symbol_tr(S(" of "))->name) + count;
        return utf8_string(e->name->name) + " (" + count + ")";
    }
    bool showsItemCount(Section) override { return false; }
    int getCollapsedItemLimit(Section) override { return 10; }
    // The shaded header; the line below it while the category is open on objects.
    bool paintSectionHeader(Section s, juce::Graphics &g, int w, int h, bool selected) override {
        return paintShadedSectionHeader(s, g, w, h, selected, getSectionName(s),
                                        isSectionOpen(s) && getNumItems(s) > 0);
    }
    void getItemContent(Section s, int item, juce::Image &icon, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        // Cleared first, so a row that item_of cannot find comes out blank.
        icon = {};
        text = {};
        detail = {};
        obc_objectinfo *o = item_of(s, item);
        if (!o) return;
        text = utf8_string(o->name->name);
        if (o->digest) detail = utf8_string(o->digest->name);
    }
    void itemClicked(Section s, int item, const juce::MouseEvent &e) override {
        obc_objectinfo *o = item_of(s, item);
        if (!o) return;
        // Set before the alt-click notice, so a receiver that reads selectedname then finds the
        // clicked class.
        object_attr_setsym(x_, S("selectedname"), o->name);
        if (e.mods.isAltDown()) tell(x_, "iconaltclicked", o->name);
    }
    // The message names no class; the receiver has to read it from selectedname, which itemClicked
    // and itemSelected set.
    void itemDoubleClicked(Section, int, const juce::MouseEvent &) override { tell(x_, "action", S("makeone")); }
    void itemSelected(Section s, int item) override {
        if (obc_objectinfo *o = item_of(s, item)) object_attr_setsym(x_, S("selectedname"), o->name);
    }
    int getRowHeight() override { return 22; }
    // Drags one object, the first selected row: rows 3, 4 and 7 give row 3. The returned text is
    // just the drag record's address, so it means something only inside this process.
    juce::String getDragDescription(Section s, const juce::SparseSet<int> &items) override {
        int first = 0;
        for (int i = 0; i < items.getNumRanges(); i++)
            if (!items.getRange(i).isEmpty()) {
                first = items.getRange(i).getStart();
                break;
            }
        if (first < 0) return {};
        obc_objectinfo *o = item_of(s, first);
        if (!o) return {};
        t_jdrag *d = jdrag_reset();
        jdrag_additem(d, o, 1);
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<void *>(d));
        return text;
    }

private:
    // Checked against the present items, so a row number kept from a longer table gives null
    // instead of reading past the end.
    obc_objectinfo *item_of(Section s, int item) {
        CategoryEntry *e = entry_of(x_, s);
        return e && item >= 0 && item < int(e->items.size()) ? e->items[size_t(item)] : nullptr;
    }
    t_obc *x_;
};

class ObjectsByCategoryComponent : public juce::Component {
public:
    explicit ObjectsByCategoryComponent(t_obc *x) : model(x), list(&model) {
        list.setColour(juce::ListBox::backgroundColourId, juce::Colour(0));
        list.setRowHeight(model.getRowHeight());
        addAndMakeVisible(list);
    }
    void resized() override { list.setBounds(getLocalBounds()); }

    // Open is stored as 1 and closed as 2, not 0, because restoreOpenStates takes a null value as
    // nothing stored. Categories missing from this table keep their earlier flag.
    void saveOpenStates(t_obc *x) {
        for (CategoryEntry &e : *x->table)
            hashtab_store(openstates(), e.name, reinterpret_cast<void *>(intptr_t(e.open ? 1 : 2)));
    }
    void restoreOpenStates(t_obc *x) {
        for (CategoryEntry &e : *x->table) {
            void *v = nullptr;
            if (hashtab_lookup(openstates(), e.name, &v) == KIV_ERR_NONE && v)
                model.setSectionOpen(&e, reinterpret_cast<intptr_t>(v) == 1);
        }
    }

    // Declared before list, so it exists when list takes its address and is destroyed after it.
    ObjectsByCategory model;
    HierarchicalListBox list;
    // True until the first filter on this view. Until then obc_performfilter skips saving, so
    // flags from before the view was filled do not overwrite the shared ones.
    bool fresh = true;
};

ObjectsByCategoryComponent *component_of(t_obc *x) {
    return x->views->empty() ? nullptr : x->views->back().component.get();
}

// Frees the info objects, not the dictionaries they point at, which belong to the object database.
void free_table(std::vector<CategoryEntry> &t) {
    for (CategoryEntry &e : t)
        for (obc_objectinfo *o : e.items) object_free(o);
    t.clear();
}

void *obc_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_obc *>(object_alloc(g_obcclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->selectedname = S("");
    x->dragrole = S("object");
    x->fontname = S("");
    x->scrollpos = 0;
    x->table = new std::vector<CategoryEntry>;
    x->views = new std::vector<t_obc::View>;
    // Must come after the defaults above, or they would overwrite the values the dictionary
    // supplies.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The views go first because their models read the table through x.
void obc_free(t_obc *x) {
    delete x->views;  // the components go with their lists
    x->views = nullptr;
    if (x->table) free_table(*x->table);
    delete x->table;
    x->table = nullptr;
    jbox_free(&x->box);
}

void *obc_notify(t_obc *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *obc_nothing(t_obc *, void *) { return nullptr; }

void *obc_newpatcherview(t_obc *x, void *view) {
    auto *c = new ObjectsByCategoryComponent(x);
    c->setVisible(true);
    x->views->push_back(t_obc::View{view, std::unique_ptr<ObjectsByCategoryComponent>(c)});
    // The view gets a plain pointer while views keeps ownership. The cast matters: object_method
    // passes untyped arguments, so the receiver must be given the base class pointer.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    c->list.updateContent();
    return nullptr;
}

// Saves the open flags before the erase destroys the component, so a view opened later, on this
// box or another, gets them back with its first filter. An unknown view changes nothing.
void *obc_freepatcherview(t_obc *x, void *view) {
    for (auto it = x->views->begin(); it != x->views->end(); ++it)
        if (it->view == view) {
            it->component->saveOpenStates(x);
            x->views->erase(it);
            break;
        }
    return nullptr;
}

// Hands out a new array in display order, which the caller must release with sysmem_freeptr. An
// early return leaves out untouched and count, if given, at 0.
void *obc_getcategories(t_obc *x, long *count, symbol ***out) {
    if (count) *count = 0;
    if (!count || !out || x->table->empty()) return nullptr;
    auto *names = static_cast<symbol **>(sysmem_newptr(long(x->table->size() * sizeof(symbol *))));
    if (!names) return nullptr;
    for (size_t i = 0; i < x->table->size(); i++) names[i] = (*x->table)[i].name;
    *out = names;
    *count = long(x->table->size());
    return reinterpret_cast<void *>(intptr_t(*count));
}

// Names are interned symbols, so comparing pointers is enough. The result points into the table
// and is dead once the table is replaced.
CategoryEntry *shown(t_obc *x, symbol *name) {
    for (CategoryEntry &e : *x->table)
        if (e.name == name) return &e;
    return nullptr;
}

void *obc_scrolltocategory(t_obc *x, symbol *name) {
    ObjectsByCategoryComponent *c = component_of(x);
    if (CategoryEntry *e = shown(x, name); c && e) c->list.scrollToItem(e);
    return nullptr;
}

void *obc_getname(t_obc *x, symbol **out) {
    if (out) *out = x->selectedname;
    return x->selectedname;
}

// Basic first, the rest in byte order of their names.
bool category_before(symbol *a, symbol *b) {
    const bool ba = std::strcmp(a->name, "Basic") == 0, bb = std::strcmp(b->name, "Basic") == 0;
    // Basic against Audio: ba is true and bb false, so Basic wins although its bytes sort later.
    // Two equal names give false both ways, as the sort requires.
    if (ba != bb) return ba;
    return std::strcmp(a->name, b->name) < 0;
}

// Builds the new table beside the old one, swaps it in, then refreshes the list. When the database
// is not loaded or fn is null there is no result, and the box ends up empty.
void *obc_performfilter(t_obc *x, objdata_filterfn fn, void *userdata, long flags, long providercount,
                        void **providers) {
    ObjectsByCategoryComponent *c = component_of(x);
    if (c && !c->fresh) c->saveOpenStates(x);
    std::unique_ptr<ObjectCategoryTable> result = objdata_filter(fn, userdata, flags, providercount, providers);
    std::vector<CategoryEntry> made;
    if (result) {
        std::vector<ObjectCategory *> order;
        for (ObjectCategory &cat : result->categories) order.push_back(&cat);
        // A provider's category may have the same name as a database category; the stable sort
        // keeps such a pair in the order objdata_filter gave.
        std::stable_sort(order.begin(), order.end(),
                         [](ObjectCategory *a, ObjectCategory *b) { return category_before(a->name, b->name); });
        for (ObjectCategory *cat : order) {
            CategoryEntry e;
            e.name = cat->name;
            // The expanded flag survives a new filter through this copy alone, since the saved
            // states hold just the open flag.
            if (CategoryEntry *old = shown(x, cat->name)) {
                e.open = old->open;
                e.expanded = old->expanded;
            }
            for (dictionary *entry : cat->entries) {
                auto *o = static_cast<obc_objectinfo *>(object_alloc(g_infoclass));
                if (!o) continue;
                symbol *name = nullptr, *digest = nullptr;
                const char *text = nullptr;
                dictionary_getsym(entry, S("name"), &name);
                if (dictionary_getsym(entry, S("digest"), &digest) != KIV_ERR_NONE) {
                    digest = nullptr;
                    if (dictionary_getstring(entry, S("digest"), &text) == KIV_ERR_NONE && text) digest = S(text);
                }
                // Kept non-null because itemClicked and getItemContent use the name without a
                // check.
                o->name = name ? name : S("");
                o->classnamespace = S("");
                o->dragrole = S("object");
                o->digest = digest;
                // Points at a dictionary the database keeps, not into result, so it stays good
                // after result is destroyed.
                o->entry = entry;
                o->displayname = nullptr;
                o->visible = 1;
                e.items.push_back(o);
            }
            e.total = long(e.items.size());
            made.push_back(std::move(e));
        }
    }
    // Must follow the loop above, which still reads the old flags through shown(). From here on,
    // section handles and info pointers taken earlier are dead.
    free_table(*x->table);
    *x->table = std::move(made);
    if (c) {
        c->list.updateContent();
        c->list.repaint();
        c->fresh = false;
        c->restoreOpenStates(x);
    }
    return nullptr;
}

// The empty name opens all categories. Another name opens that one, closes the rest and scrolls to
// it: Audio among Basic, Audio and Video leaves just Audio open.
void *obc_disclosecategory(t_obc *x, symbol *name) {
    ObjectsByCategoryComponent *c = component_of(x);
    if (!c || !name) return nullptr;
    const bool all = name == S("");
    // Without this check an unknown name would close the whole list.
    if (!all && !shown(x, name)) return nullptr;
    for (CategoryEntry &e : *x->table) {
        if (all || e.name == name) {
            c->model.setSectionOpen(&e, true);
            c->model.sectionOpenChanged(&e);
        } else {
            c->list.setSectionOpen(&e, false);
        }
    }
    c->list.updateContent();
    c->list.repaint();
    if (!all) c->list.scrollToItem(shown(x, name));
    return nullptr;
}

// Takes one header row per category off the list's rows: three categories with one open on 5
// objects make 8 rows, and 8 - 3 = 5. The floor at 0 covers a list not yet rebuilt for its table.
void *obc_count(t_obc *x) {
    ObjectsByCategoryComponent *c = component_of(x);
    if (!c) return nullptr;
    return reinterpret_cast<void *>(intptr_t(std::max(0, c->list.getNumRows() - int(x->table->size()))));
}

}  // namespace

void obc_classinit() {
    if (g_obcclass) return;
    // Made without new or free functions, so whoever allocates one fills its fields, as
    // obc_performfilter does.
    class_record *i = class_new("obc_objectinfo", nullptr, nullptr, long(sizeof(obc_objectinfo)), nullptr, 0);
    class_addmethod(i, as_method(&info_getname), "getname", atomtype_cant, 0);
    class_addmethod(i, as_method(&info_getname), "getmsgname", atomtype_cant, 0);
    class_addmethod(i, as_method(&info_refpagename), "refpagename", atomtype_cant, 0);
    class_addattr(i, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(obc_objectinfo, dragrole))));
    class_register(S("nobox"), i);
    g_infoclass = i;

    class_record *c =
        class_new("obc", as_method(&obc_new), as_method(&obc_free), long(sizeof(t_obc)), nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&obc_notify), "notify");
    cant(as_method(&obc_nothing), "patcherview_vis");
    cant(as_method(&obc_nothing), "patcherview_invis");
    cant(as_method(&obc_newpatcherview), "newpatcherview");
    cant(as_method(&obc_freepatcherview), "freepatcherview");
    cant(as_method(&obc_getcategories), "getcategories");
    cant(as_method(&obc_scrolltocategory), "scrolltocategory");
    cant(as_method(&obc_getname), "getname");
    cant(as_method(&obc_performfilter), "performfilter");
    cant(as_method(&obc_disclosecategory), "disclosecategory");
    cant(as_method(&obc_count), "count");
    // With no accessors given, attribute access goes to the field at this offset, so the type
    // named must match it: float64 for the double scrollpos, symbol for the pointers.
    class_addattr(c, attr_offset_new("selectedname", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_obc, selectedname))));
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_obc, dragrole))));
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_obc, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", S("float64"), 0, nullptr, nullptr, long(offsetof(t_obc, scrollpos))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 100. 100.");
    class_register(S("box"), c);
    // Set last, as it is also the guard that makes a second call return at once.
    g_obcclass = c;
}

juce::Component *obc_component(void *box) {
    auto *x = static_cast<t_obc *>(box);
    return x && x->views ? component_of(x) : nullptr;
}
// The downcast holds because obc_component returns an ObjectsByCategoryComponent or null.
juce::ListBox *obc_listbox(void *box) {
    ObjectsByCategoryComponent *c = static_cast<ObjectsByCategoryComponent *>(obc_component(box));
    return c ? &c->list : nullptr;
}

}  // namespace kiv
