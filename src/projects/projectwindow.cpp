// The `projectview` box and its component: the tree of a project's items,
// rebuilt from the project on every refresh (order by `sortmode`, flat or with
// dependencies by `viewmode`, narrowed by the box's `filtertext`), and the
// project window that holds the box, a divider and the item-details box.
#include "projects/projectwindow.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "kiv/attrstate.h"
#include "kiv/registration.h"
#include "kiv/kiv.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Shows a project as a tree of category headers and item rows inside a patcher box. The box object
// keeps the model (the project), the filter text and the drag role and name, and makes its
// component when a patcher view asks for one. The component copies the model when it is
// constructed, so the model must be set before that. Refreshes, filter changes and asynchronous
// updates all end in one regenerate(), which deletes every row and builds the tree again from the
// project's answers. The selection survives because the project remembers it before the rows go
// and sends it back through the box's restoreselection afterwards.
symbol *S(const char *s) { return gensym(s); }
// object_method passes and returns pointer-sized values, so P packs an index into an argument and
// L reads a count or error code out of a result.
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long L(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

class ProjectViewComponent;

// The box's state behind its jbox header. The component belongs to the box and dies with it, while
// model and view are borrowed. The class attributes write model, dragrole and filtertext by their
// offsets in this struct.
struct t_projectview {
    jbox box;
    void *model;
    symbol *name;
    symbol *dragrole;
    symbol *filtertext;
    void *view;
    ProjectViewComponent *component;
};

class_record *g_class = nullptr;

// Views can be freed while the box still points at them, so stored pointers pass through here
// before they are used.
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// The filter pattern of a text: white space removed, letters lower-cased.
juce::String squeeze(const char *text) {
    // "My Patch 2" becomes "mypatch2", so both "patch 2" and "PATCH2" find it. Null text counts as
    // empty.
    juce::String in = kiv::utf8_string(text ? text : ""), out;
    for (auto p = in.getCharPointer(); !p.isEmpty(); ++p) {
        juce::juce_wchar c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        out += juce::CharacterFunctions::toLowerCase(c);
    }
    return out;
}

// The pattern must already be squeezed; only the name is squeezed here. An empty pattern lets
// every name through, and a null name fails every other pattern.
bool passes(const juce::String &pattern, symbol *name) {
    return pattern.isEmpty() || squeeze(name ? name->name : "").contains(pattern);
}

// The sort key of a name: its code points, each upper-cased (names compare
// code point by code point ignoring case).
std::u32string sort_key(symbol *name) {
    juce::String x = kiv::utf8_string(name ? name->name : "");
    std::u32string key;
    // Upper-casing rather than lower-casing decides where the characters between the two cases go:
    // '_' is 0x5F and 'Z' is 0x5A, so "az" sorts before "a_".
    for (auto p = x.getCharPointer(); !p.isEmpty(); ++p) key.push_back(char32_t(juce::CharacterFunctions::toUpperCase(*p)));
    return key;
}

// Names that differ only in case compare as 0, so callers need a stable sort to keep their order
// predictable.
int compare_names(symbol *a, symbol *b) {
    const std::u32string x = sort_key(a), y = sort_key(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The component behind the box, and the host its rows talk to. Rows ask for a rebuild through
// treeRebuildSoon(), because regenerate() deletes the very row that would be calling it.
class ProjectViewComponent : public juce::Component, public ProjectTreeHost, private juce::AsyncUpdater {
public:
    ProjectViewComponent(t_projectview *box, void *view, void *model)
        : box_(box), view_(view), model_(model), root_(this, model, nullptr, true), tree_(this) {
        // The tree view does not own its root item. root_ is a member declared before tree_, so it
        // outlives the tree.
        tree_.setRootItem(&root_);
        addAndMakeVisible(tree_);
        setWantsKeyboardFocus(false);
        regenerate();
    }
    ~ProjectViewComponent() override {
        // A pending update must not reach a component under destruction, and the tree must let go
        // of the root before the rows below it are deleted.
        cancelPendingUpdate();
        tree_.setRootItem(nullptr);
        root_.clearSubItems();
    }

    void paint(juce::Graphics &g) override {
        // With no rows, because the project is empty or the filter matches nothing, a large plus
        // sign fills the area. At 20 pixels high or less nothing is drawn.
        if (root_.getNumSubItems() == 0 && getHeight() > 20) {
            g.setColour(projecttree::theme("toolbar_enabled_off", juce::Colour(0xff808080)));
            symbol *f = systemfont_getface(1, 0);
            juce::String style;
            juce::String family =
                jfont_map_family(kiv::utf8_string(f && f->name[0] ? f->name : "Lato"), &style);
            g.setFont(juce::Font(family, 96.0f, juce::Font::bold));
            g.drawText("+", 4, 0, getWidth() - 4, getHeight(), juce::Justification::centred, false);
        }
    }
    void resized() override { tree_.setBounds(getLocalBounds()); }
    // Keys that the focused tree does not use come up to this parent. The result is false even
    // after a deletion, so the key goes on to further handlers.
    bool keyPressed(const juce::KeyPress &k) override {
        if (k.getKeyCode() == juce::KeyPress::deleteKey || k.getKeyCode() == juce::KeyPress::backspaceKey) {
            if (auto *row = dynamic_cast<ProjectItem *>(tree_.getSelectedItem(0))) {
                // Category and name are copied out and the row is deselected before the message
                // goes out; the row is not touched once the project starts deleting.
                void *category = row->category();
                symbol *item = row->item();
                row->setSelected(false, true);
                row->repaintItem();
                object_method(model_, S("deleteitem"), category, item);
            }
        }
        return false;
    }

    // ProjectTreeHost
    void *treeOwner() override { return model_; }
    void *treeBox() override { return box_; }
    void *treePatcherView() override { return valid(view_); }
    juce::TreeView *treeView() override { return &tree_; }
    bool treeViewMode() override { return model_ && static_cast<project *>(model_)->viewmode != 0; }
    void treeRebuildSoon() override { triggerAsyncUpdate(); }
    bool treeClearing() override { return clearing_; }
    // Writes the fields directly instead of setting attributes. The drop target later reads them
    // from the box, the name by getname and the role as an attribute.
    void treeDragStarts(symbol *role, symbol *name) override {
        if (!box_) return;
        box_->dragrole = role;
        box_->name = name;
    }

    void regenerate();
    ProjectCategoryHeaderItem &root() { return root_; }
    ProjectViewTreeView &tree() { return tree_; }
    void setView(void *view) { view_ = view; }

private:
    // Several triggers before this runs are merged into one rebuild.
    void handleAsyncUpdate() override { regenerate(); }

    t_projectview *box_;
    void *view_;
    void *model_;
    ProjectCategoryHeaderItem root_;
    ProjectViewTreeView tree_;
    bool clearing_ = false;
};

// Keeps the order of the atoms and drops those that are not symbols.
std::vector<symbol *> names_of(long count, atom *atoms) {
    std::vector<symbol *> out;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(&atoms[i]) == atomtype_sym) out.push_back(atom_getsym(&atoms[i]));
    return out;
}

// Builds the whole tree anew: remember the selection, delete the rows, create a header for each
// category that has rows to show, then restore the selection. Filter, view mode and sort mode are
// read afresh on every call, so a change to any of them needs only another call. Without a model
// the tree stays as it is.
void ProjectViewComponent::regenerate() {
    auto *p = static_cast<project *>(model_);
    if (!p) return;
    juce::String pattern;
    if (box_ && box_->filtertext && box_->filtertext->name[0]) pattern = squeeze(box_->filtertext->name);
    bool restore = false;
    // The project has to learn the selection while the row still exists. Only item rows are
    // remembered; a selected header is not.
    if (auto *row = dynamic_cast<ProjectItem *>(tree_.getSelectedItem(0))) {
        object_method(p, S("regenerate_cacheselection"), row->category(), row->item());
        restore = true;
    }
    clearing_ = true;
    root_.clearSubItems();
    clearing_ = false;
    const bool flat = p->viewmode != 0;
    const long count = L(object_method(p, S("getnumcategories")));
    // Dependencies are asked for item by item only when the project has any
    // (each question walks the project's items).
    bool implicit = false;
    // Stops at the first category whose two counts differ: 5 items in all with 3 explicit ones
    // means that 2 are dependencies. In the flat view the loop does not run, since dependencies
    // appear there as ordinary rows.
    for (long c = 0; c < count && !flat && !implicit; ++c) {
        void *category = object_method(p, S("getcategoryreference"), P(c));
        if (!category) continue;
        long all = 0, explicit_ = 0;
        atom *a = nullptr, *b = nullptr;
        // A failed query counts as zero items. The array pointers start as null, so only blocks
        // that were really handed out are freed.
        if (L(object_method(p, S("getitemsforcategory"), category, &all, &a)) != 0) all = 0;
        if (L(object_method(p, S("getexplicititemsforcategory"), category, &explicit_, &b)) != 0) explicit_ = 0;
        if (a) sysmem_freeptr(a);
        if (b) sysmem_freeptr(b);
        implicit = all != explicit_;
    }
    for (long c = 0; c < count; ++c) {
        const long sortmode = p->sortmode;
        void *category = object_method(p, S("getcategoryreference"), P(c));
        if (!category) continue;
        long n = 0;
        atom *atoms = nullptr;
        long err = L(object_method(p, S(flat ? "getitemsforcategory" : "getexplicititemsforcategory"), category, &n,
                                   &atoms));
        // The names are copied out, so the block can be freed before the category is skipped or
        // its rows are built.
        std::vector<symbol *> names = err == 0 && atoms ? names_of(n, atoms) : std::vector<symbol *>{};
        if (atoms) sysmem_freeptr(atoms);
        if (names.empty()) continue;
        // Header and rows stay in unique_ptrs until addSubItem takes them over, so whatever the
        // filter rejects is deleted on the way out.
        auto header = std::make_unique<ProjectCategoryHeaderItem>(this, p, category, false);
        // Each kept row with its sort key; sorted stably, a row goes after every row equal to it.
        std::vector<std::pair<std::u32string, std::unique_ptr<ProjectItem>>> kept;
        for (symbol *name : names) {
            auto row = std::make_unique<ProjectItem>(this, p, category, name);
            if (implicit) {
                long dn = 0;
                atom *pairs = nullptr;
                if (L(object_method(p, S("getimplicititemsforcategoryitem"), category, name, &dn, &pairs)) == 0 &&
                    pairs) {
                    // Runs of one category keep their place; each run is sorted by name.
                    std::vector<std::unique_ptr<ProjectItem>> run;
                    void *runcat = nullptr;
                    auto flush = [&] {
                        std::stable_sort(run.begin(), run.end(), [](const auto &a, const auto &b) {
                            return compare_names(a->item(), b->item()) < 0;
                        });
                        for (auto &r : run) row->addSubItem(r.release());
                        run.clear();
                    };
                    for (long i = 0; i < dn; ++i) {
                        // Each atom carries a separately allocated pair. It is freed after its
                        // category and name have been read, whether or not it passed the filter,
                        // and the array is freed after the loop.
                        auto *pair = static_cast<project_itempair *>(atom_getobj(&pairs[i]));
                        if (!pair) continue;
                        if (passes(pattern, pair->name)) {
                            // Categories A A B A give three runs, and the last A is not merged
                            // with the first two. A pair that the filter rejects does not end a
                            // run: if B is filtered out, all three A rows are sorted together.
                            if (pair->category != runcat) flush();
                            runcat = pair->category;
                            run.push_back(std::make_unique<ProjectItem>(this, p, pair->category, pair->name));
                        }
                        sysmem_freeptr(pair);
                    }
                    flush();
                }
                if (pairs) sysmem_freeptr(pairs);
            }
            // With the pattern "osc", a row "main" stays when a dependency "osc1" was kept below
            // it; with none below, its own name must match. In the flat view only the row's own
            // name counts.
            if (pattern.isNotEmpty() && (flat || row->getNumSubItems() == 0) && !passes(pattern, name)) continue;
            kept.emplace_back(sortmode == 1 || sortmode == 2 ? sort_key(name) : std::u32string(), std::move(row));
        }
        // The rows "b", "A", "a" become A, a, b in mode 1 and b, A, a in mode 2. Mode 2 swaps the
        // comparison instead of reversing the result, so equal names keep the project's order both
        // times. Any other mode leaves the rows as the project listed them.
        if (sortmode == 1)
            std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        else if (sortmode == 2)
            std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
        for (auto &k : kept) header->addSubItem(k.second.release());
        if (header->getNumSubItems() > 0) root_.addSubItem(header.release());
    }
    // Runs once all rows exist, because the project answers by sending restoreselection to the
    // box, which searches the new tree.
    if (restore) object_method(p, S("regenerate_restoreselection"));
    tree_.repaint();
    repaint();
}

// ---- the box ----

void *view_new(symbol *, long argc, atom *argv) {
    // The box can be created only from a dictionary; other arguments give null.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_projectview *>(object_alloc(g_class));
    if (!x) return nullptr;
    // Defaults come first: jbox_new can fail and the object is then freed, and
    // attr_dictionary_process may replace them with values from the dictionary.
    x->model = nullptr;
    x->name = x->dragrole = x->filtertext = S("");
    x->view = nullptr;
    x->component = nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The component holds a pointer back to this box, so it is deleted before the jbox part is torn
// down.
void view_free(t_projectview *x) {
    if (valid(x->view)) object_detach_byptr(x, x->view);
    x->view = nullptr;
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->box);
}

// A box has one component at a time, so a new view replaces the previous one. The view only gets a
// pointer to the component, and only if it understands the message; the box remains the owner.
void *m_newpatcherview(t_projectview *x, void *view) {
    delete x->component;
    x->component = new ProjectViewComponent(x, view, x->model);
    x->component->setVisible(true);
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(x->component));
    return nullptr;
}

// Attaching to the view brings its "free" notification to m_notify. A previous view is detached
// first if it still exists.
void *m_vis(t_projectview *x, void *view) {
    if (valid(x->view) && x->view != view) object_detach_byptr(x, x->view);
    x->view = view;
    if (view) object_attach_byptr(x, view);
    if (x->component) x->component->setView(view);
    return nullptr;
}

void *m_invis(t_projectview *x, void *view) {
    if (view && view == x->view) {
        object_detach_byptr(x, view);
        x->view = nullptr;
    }
    return nullptr;
}

// Freeing a patcher view leaves the component alone; it goes with the next newpatcherview or with
// the box.
void *m_nothing(t_projectview *) { return nullptr; }

// The row height is shared by all project trees, but only this box's tree is told to measure its
// rows again.
void *m_size(t_projectview *x, double h) {
    projecttree_setrowheight(h);
    if (x->component) {
        x->component->tree().getRootItem()->treeHasChanged();
        x->component->tree().repaint();
    }
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_refresh(t_projectview *x) {
    if (x->component) x->component->regenerate();
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_getname(t_projectview *x) { return x->name; }
void *m_setname(t_projectview *x, symbol *s) {
    x->name = s ? s : S("");
    return nullptr;
}

// Leaves both outputs untouched when no item row is selected, so callers must set them to null
// beforehand.
void *m_getselection(t_projectview *x, void **category, symbol **item) {
    if (!x->component) return nullptr;
    if (auto *row = dynamic_cast<ProjectItem *>(x->component->tree().getSelectedItem(0))) {
        if (category) *category = row->category();
        if (item) *item = row->item();
    }
    return nullptr;
}

void *m_restoreselection(t_projectview *x, void *category, symbol *item) {
    if (!x->component || !category || !item || !item->name[0]) return nullptr;
    ProjectCategoryHeaderItem &root = x->component->root();
    // Category headers are the direct children of the root, so one pass finds the right one;
    // findItem then looks below it.
    for (int i = 0; i < root.getNumSubItems(); ++i) {
        auto *header = dynamic_cast<ProjectCategoryHeaderItem *>(root.getSubItem(i));
        if (!header || header->category() != category) continue;
        if (ProjectItem *row = header->findItem(item)) {
            if (row->canBeSelected()) {
                row->setSelected(true, true);
                row->repaintItem();
            }
        }
        break;
    }
    return nullptr;
}

void *m_deselect(t_projectview *x) {
    if (!x->component) return nullptr;
    // Unlike getselection this takes any selected row, headers included.
    if (juce::TreeViewItem *row = x->component->tree().getSelectedItem(0)) {
        row->setSelected(false, true);
        row->repaintItem();
    }
    return nullptr;
}

void *m_notify(t_projectview *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Both the box and its component forget a view that is being freed. The notification is still
    // passed on to jbox_notify.
    if (msg == S("free") && sender && sender == x->view) {
        x->view = nullptr;
        if (x->component) x->component->setView(nullptr);
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// Takes the project as an object atom or as a pointer stored in an integer. Other atom types leave
// the model unchanged.
kiv_err model_set(t_projectview *x, void *, long argc, atom *argv) {
    if (argc > 0 && argv) {
        if (atom_gettype(argv) == atomtype_obj)
            x->model = atom_getobj(argv);
        else if (atom_gettype(argv) == atomtype_long)
            x->model = reinterpret_cast<void *>(intptr_t(atom_getlong(argv)));
    }
    return KIV_ERR_NONE;
}

kiv_err filtertext_set(t_projectview *x, void *, long argc, atom *argv) {
    // Anything but a symbol clears the filter. The text is stored as typed and squeezed only when
    // the tree is rebuilt.
    x->filtertext = argc > 0 && argv && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S("");
    if (x->component) x->component->regenerate();
    return KIV_ERR_NONE;
}

}  // namespace

void projectview_classinit() {
    // Later calls return here, so the window code can call this before each window it builds.
    if (g_class) return;
    class_record *c = class_new("projectview", as_method(&view_new), as_method(&view_free),
                                long(sizeof(t_projectview)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_vis), "patcherview_vis");
    cant(as_method(&m_invis), "patcherview_invis");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_nothing), "freepatcherview");
    class_addmethod(c, as_method(&m_size), "size", atomtype_float, 0);
    cant(as_method(&m_refresh), "refresh");
    cant(as_method(&m_getname), "getname");
    cant(as_method(&m_setname), "setname");
    cant(as_method(&m_getselection), "getselection");
    cant(as_method(&m_restoreselection), "restoreselection");
    cant(as_method(&m_deselect), "deselect");
    class_addattr(c, attr_offset_new("model", S("object"), ATTR_FLAG_SET_OPAQUE_USER | ATTR_FLAG_GET_OPAQUE_USER,
                                     nullptr, as_method(&model_set), long(offsetof(t_projectview, model))));
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_projectview, dragrole))));
    class_addattr(c, attr_offset_new("filtertext", S("symbol"), 0, nullptr, as_method(&filtertext_set),
                                     long(offsetof(t_projectview, filtertext))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

// Null for a null box as well as for a box without a component.
juce::Component *projectview_component(void *box) {
    auto *x = static_cast<t_projectview *>(box);
    return x ? x->component : nullptr;
}

juce::TreeView *projectview_treeview(void *box) {
    auto *x = static_cast<t_projectview *>(box);
    return x && x->component ? &x->component->tree() : nullptr;
}

void projectview_regeneratetree(void *box) {
    auto *x = static_cast<t_projectview *>(box);
    if (x && x->component) x->component->regenerate();
}

}  // namespace kiv
