// The `dict.view` box: a dictionary shown as a tree that opens and closes.
// Sub-dictionaries and atom arrays holding objects are branches, plain values
// leaves ("key: value"). The box follows a dictionary registered under a name
// and rebuilds its views once on the main thread however many changes arrive
// before; the walk holds its own reference to the dictionary, so a swap from
// another thread never frees it under the walk.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "dataview/dictview.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

class DictionaryViewComponent;

// State of one box. The lock covers swaps of dict, name and borrowed against a refresh that is
// taking its reference to dict; the map of views is used without it.
struct t_dictview {
    jbox box;
    // Keyed by the view; the box owns the components. Like the mutex it is a pointer made in
    // dv_new, since object_alloc's memory is only cast to this type and no C++ constructor runs
    // here.
    std::map<void *, DictionaryViewComponent *> *views;
    dictionary *dict;
    symbol *name;
    jrgba bgcolor, stripecolor, textcolor;
    // 1 when dict came through dv_setdictionary, so the box has no reference to give back; 0 when
    // dv_dictionary found it by name and the box holds one.
    char borrowed;
    // Queue element that runs refresh_task; setting it again before it has run adds no second run.
    void *refresh;
    std::mutex *lock;
};

class_record *g_class = nullptr;

juce::Colour colour(const jrgba &c) {
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// Painting and text measuring both use this font, so measured widths match what is drawn. Without
// a system font name it falls back to the JUCE default at the same height.
juce::Font item_font() {
    symbol *f = systemfont_getname();
    return (f && *f->name) ? juce::Font(f->name, "Regular", 13.0f) : juce::Font(13.0f);
}

// The depth indent: 0 for the root's children, 24 pixels per level below.
int indent_of(const juce::TreeViewItem *item) {
    // Counts the parents, including the hidden root: a child of the root has 1, giving (1 - 1) *
    // 24 = 0, and its own children have 2, giving 24.
    int depth = 0;
    for (auto *p = item->getParentItem(); p; p = p->getParentItem()) ++depth;
    return (depth - 1) * 24;
}

// Even rows take stripecolor and odd rows bgcolor. The number counts rows as displayed, so the
// stripes still alternate after a branch opens or closes. The font and text colour stay set for
// the caller's drawing.
void paint_row(juce::Graphics &g, juce::TreeViewItem &item, t_dictview *box, int w, int h) {
    g.setColour(colour((item.getRowNumberInTree() & 1) ? box->bgcolor : box->stripecolor));
    g.fillRect(0, 0, w, h);
    g.setFont(item_font());
    g.setColour(colour(box->textcolor));
}

// A row that can hold others. It keeps only the box pointer and reads the colours while painting,
// so a changed colour shows at the next repaint without a rebuild.
class BranchItem : public juce::TreeViewItem {
public:
    BranchItem(t_dictview *b, juce::String l) : box(b), label(std::move(l)) {}
    // True even with no children, so an empty dictionary still gets its triangle.
    bool mightContainSubItems() override { return true; }
    int getItemHeight() const override { return 20; }
    void paintItem(juce::Graphics &g, int w, int h) override {
        paint_row(g, *this, box, w, h);
        const int x0 = indent_of(this);
        g.drawText(label, x0 + 30, 0, w - x0 - 30, h, juce::Justification::centredLeft, true);
    }
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour,
                              bool) override {
        // Drawn in row coordinates: the area starts at the row's left edge in this tree (indent 0).
        const float x0 = float(indent_of(this)) + area.getX(), m = area.getHeight() / 2.0f + area.getY();
        juce::Path p;
        // Open points down, closed points right. With an area at 0, 0 and 20 high, m is 10 and the
        // open triangle of a top-level row runs from (9, 6) and (18, 6) down to (13.5, 14).
        if (isOpen())
            p.addTriangle(x0 + 9, m - 4, x0 + 13.5f, m + 4, x0 + 18, m - 4);
        else
            p.addTriangle(x0 + 10, m - 4.5f, x0 + 17, m, x0 + 10, m + 4.5f);
        g.setColour(colour(box->textcolor));
        g.fillPath(p);
    }
    void itemClicked(const juce::MouseEvent &e) override {
        const int x0 = indent_of(this);
        // The triangle moves with the depth, so the click is tested against the same indent: at
        // the second level x0 is 24 and clicks from 25 to 43 toggle the branch.
        if (e.x > x0 && e.x < x0 + 20) setOpen(!isOpen());
    }
    t_dictview *box;
    juce::String label;
};

// A row for a plain value or a whole atom array. It must not depend on the dictionary after the
// walk, because refresh() gives up its reference while the leaves stay on screen.
class LeafItem : public juce::TreeViewItem {
public:
    LeafItem(t_dictview *b, juce::String k, const atom &v) : box(b), key(std::move(k)), value(v) {
        // An object here has to be an atom array, as the cast is unchecked. add_array is the one
        // caller that passes one, and only after finding no objects among its elements.
        if (atom_gettype(&v) == atomtype_obj) {
            // An atom array is held as its own copy.
            long n = 0;
            atom *argv = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(atom_getobj(&v)), &n, &argv);
            atom_setobj(&value, atomarray_new(n, argv));
            owned = true;
        }
    }
    ~LeafItem() override {
        if (owned) object_free(atom_getobj(&value));
    }
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return key + key; }
    int getItemHeight() const override { return 20; }
    void paintItem(juce::Graphics &g, int w, int h) override {
        paint_row(g, *this, box, w, h);
        const int x0 = indent_of(this);
        const juce::String head = key + ": ";
        g.drawText(head, x0 + 5, 0, w - x0 - 5, h, juce::Justification::centredLeft, true);
        // Measured in the plain font, before the switch to bold, and rounded up so the value
        // starts clear of the key: a width of 41.2 gives u = 42 and the value begins at x0 + 47.
        const int u = int(std::ceil(item_font().getStringWidthFloat(head)));
        g.setFont(item_font().boldened());
        g.drawText(text(), x0 + u + 5, 0, w - x0 - u - 5, h, juce::Justification::centredLeft, true);
    }
    // Formats the value anew at each call. An array's elements are joined with spaces, so 1 and
    // foo read "1 foo"; an empty array gives an empty text.
    juce::String text() const {
        if (owned) {
            long n = 0;
            atom *argv = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(atom_getobj(&value)), &n, &argv);
            juce::StringArray parts;
            for (long i = 0; i < n; ++i) parts.add(kiv::utf8_string(atom_string(argv + i)));
            return parts.joinIntoString(" ");
        }
        long size = 0;
        char *t = nullptr;
        // A local copy, because value is const in this method and atom_gettext gets a writable
        // atom.
        atom v = value;
        atom_gettext(1, &v, &size, &t, 0);
        // Long texts are cut to 511 characters. The buffer made by atom_gettext is ours to free
        // once it has been copied.
        juce::String out = t ? kiv::utf8_string(t).substring(0, 511) : juce::String();
        if (t) sysmem_freeptr(t);
        return out;
    }
    t_dictview *box;
    juce::String key;
    atom value;
    bool owned = false;
};

// Declared early because add_array and add_dictionary call each other to follow nested contents.
void add_dictionary(t_dictview *box, dictionary *d, juce::TreeViewItem *parent);

// Symbols are interned, so comparing pointers compares names. A null object belongs to no class.
bool is_class(void *o, const char *name) { return o && object_classname(o) == S(name); }

// Adds an array in one of two shapes. Without objects it becomes a single leaf. With at least one
// it becomes a branch with numbered rows: an array "exciting" of a dictionary and 38 gives
// "exciting (2)", holding a branch "1" and a leaf "2: 38".
void add_array(t_dictview *box, atomarray *a, juce::TreeViewItem *parent, const juce::String &name) {
    long n = 0;
    atom *argv = nullptr;
    atomarray_getatoms(a, &n, &argv);
    bool objects = false;
    // One object anywhere is enough to make the whole array a branch; an empty array leaves this
    // false and becomes a leaf.
    for (long i = 0; i < n; ++i) objects |= atom_gettype(argv + i) == atomtype_obj;
    if (!objects) {
        atom holder;
        atom_setobj(&holder, a);
        parent->addSubItem(new LeafItem(box, name, holder));
        return;
    }
    auto *branch = new BranchItem(box, name + " (" + juce::String(n) + ")");
    // addSubItem hands ownership to the parent, so clearing the root later deletes the whole tree
    // of items.
    parent->addSubItem(branch);
    for (long i = 0; i < n; ++i) {
        const juce::String label(i + 1);
        const atom &v = argv[i];
        const long type = atom_gettype(&v);
        if (type == atomtype_long || type == atomtype_float || type == atomtype_sym) {
            branch->addSubItem(new LeafItem(box, label, v));
        } else if (type == atomtype_obj) {
            void *o = atom_getobj(&v);
            atom shown;
            if (is_class(o, "dictionary")) {
                auto *sub = new BranchItem(box, label);
                branch->addSubItem(sub);
                add_dictionary(box, static_cast<dictionary *>(o), sub);
                continue;
            }
            if (is_class(o, "atomarray")) {
                add_array(box, static_cast<atomarray *>(o), branch, label);
                continue;
            }
            if (!o) {
                atom_setsym(&shown, S("<empty>"));
            } else if (is_class(o, "string")) {
                // The text is copied into a symbol, at most 255 bytes of it. The string object in
                // the array stays as it is, unlike one found directly in a dictionary.
                const char *t = static_cast<const char *>(object_method(o, S("getptr")));
                atom_setsym(&shown, S(std::string(t ? t : "").substr(0, 255).c_str()));
            } else {
                // An object of class foo shows as "<foo>", whereas add_dictionary posts a warning
                // for such a value and adds no row.
                atom_setsym(&shown, S(("<" + std::string(object_classname(o)->name) + ">").c_str()));
            }
            branch->addSubItem(new LeafItem(box, label, shown));
        }
    }
}

// Adds one row or branch per key, in the dictionary's own order. A failure to get the keys leaves
// the parent without new rows.
void add_dictionary(t_dictview *box, dictionary *d, juce::TreeViewItem *parent) {
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != KIV_ERR_NONE) return;
    for (long i = 0; i < count; ++i) {
        symbol *k = keys[i];
        atom v;
        // Skips just this key; leaving the function here would miss the dictionary_freekeys call
        // after the loop.
        if (dictionary_getatom(d, k, &v) != KIV_ERR_NONE) continue;
        if (atom_gettype(&v) == atomtype_obj && is_class(atom_getobj(&v), "string")) {
            // As the typed getters do: the string becomes a symbol in the dictionary itself.
            symbol *s = nullptr;
            dictionary_getsym(d, k, &s);
            // Read again, since the first atom still refers to the string object and would end up
            // in the warning below.
            dictionary_getatom(d, k, &v);
        }
        const long type = atom_gettype(&v);
        const juce::String key = kiv::utf8_string(k->name);
        if (type == atomtype_long || type == atomtype_float || type == atomtype_sym) {
            parent->addSubItem(new LeafItem(box, key, v));
        } else if (type == atomtype_obj) {
            void *o = atom_getobj(&v);
            if (is_class(o, "dictionary")) {
                auto *sub = new BranchItem(box, key);
                parent->addSubItem(sub);
                add_dictionary(box, static_cast<dictionary *>(o), sub);
            } else if (is_class(o, "atomarray")) {
                add_array(box, static_cast<atomarray *>(o), parent, key);
            } else {
                post_warning("unknown dictionary element type %s", o ? object_classname(o)->name : "");
            }
        }
    }
    dictionary_freekeys(d, count, keys);
}

// The component shown in one view: a JUCE tree over items built from the box's dictionary. It
// starts filled, because the constructor ends with a refresh. The tree doesn't own its root item;
// this class does.
class DictionaryViewComponent : public juce::Component {
public:
    explicit DictionaryViewComponent(t_dictview *b) : box(b) {
        root = std::make_unique<BranchItem>(b, "root");
        tree = std::make_unique<juce::TreeView>();
        addAndMakeVisible(*tree);
        // Rows then start at the left edge and their stripes fill the full width; indent_of shifts
        // the text and triangle instead.
        tree->setIndentSize(0);
        // Items are made anew by each refresh, so branches the user had closed come back open.
        tree->setDefaultOpenness(true);
        tree->setRootItem(root.get());
        tree->setRootItemVisible(false);
        tree->setMultiSelectEnabled(false);
        // The root is hidden and can't be clicked, so it has to be open for its children to show.
        if (!root->isOpen()) root->setOpen(true);
        refresh();
    }
    // Detaches the root while both objects exist, so the tree holds no pointer to a deleted item.
    ~DictionaryViewComponent() override { tree->setRootItem(nullptr); }
    void paint(juce::Graphics &g) override { g.fillAll(colour(box->bgcolor)); }
    void resized() override { tree->setBounds(getLocalBounds()); }
    void refresh() {
        ++refreshes;
        root->clearSubItems();
        dictionary *d = nullptr;
        {
            // Held just long enough to read the pointer and add a reference. The walk runs outside
            // it, so a large dictionary doesn't keep another thread waiting for a swap.
            std::lock_guard<std::mutex> hold(*box->lock);
            d = box->dict;
            if (d) object_retain(d);
        }
        if (d) {
            add_dictionary(box, d, root.get());
            dictobj_release(d);
        }
        // The old rows are gone, so the view goes back to the top rather than keep a position that
        // belonged to them.
        tree->getViewport()->setViewPosition(0, 0);
        tree->repaint();
    }
    juce::TreeView &treeView() { return *tree; }
    long refreshes = 0;

private:
    t_dictview *box;
    std::unique_ptr<BranchItem> root;
    std::unique_ptr<juce::TreeView> tree;
};

// Rebuilds at once on the calling thread. It touches JUCE components, so it belongs on the main
// thread; dv_dictionary gets there through the qelem.
void refresh_all(t_dictview *x) {
    for (auto &[view, c] : *x->views) c->refresh();
}

void *refresh_task(t_dictview *x) {
    refresh_all(x);
    return nullptr;
}

void *dv_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_dictview *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->views = new std::map<void *, DictionaryViewComponent *>;
    x->name = S("");
    x->lock = new std::mutex;
    x->refresh = qelem_new(x, as_method(&refresh_task));
    // Defaults come before attr_dictionary_process, so colours given in the creation dictionary
    // replace them.
    x->bgcolor = jrgba{1, 1, 1, 1};
    x->stripecolor = jrgba{0.95, 0.95, 0.95, 1};
    x->textcolor = jrgba{0, 0, 0, 1};
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// Call with the lock held. Detaching comes before the release, which may free the dictionary.
// borrowed is left alone, so a caller that sets a new dict must set it too.
void release_dict(t_dictview *x) {
    if (x->dict && !x->borrowed) {
        object_detach_byptr(x, x->dict);
        dictobj_release(x->dict);
    }
    x->dict = nullptr;
}

void dv_free(t_dictview *x) {
    // The components belong to the box: the views' box components only take them off.
    for (auto &[view, c] : *x->views) delete c;
    delete x->views;
    x->views = nullptr;
    if (x->refresh) qelem_free(x->refresh);
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        release_dict(x);
    }
    // Last user gone: the components, the qelem and the dictionary were all dealt with above.
    delete x->lock;
    jbox_free(&x->box);
}

// Follows the dictionary registered under a name. An unknown name reports an error and leaves the
// current dictionary on show. dv_bang and dv_notify call this with the stored name, so a different
// dictionary registered under it since then is picked up.
void *dv_dictionary(t_dictview *x, symbol *name) {
    if (!name) return nullptr;
    dictionary *found = *name->name ? dictobj_findregistered_retain(name) : nullptr;  // a reference of our own
    if (!found) {
        if (*name->name) object_error(x, "no dictionary named %s", name->name);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        if (found != x->dict) {
            release_dict(x);
            // Attaching is what brings the dictionary's "modified" message to dv_notify.
            object_attach_byptr_register(x, found, S("box"));
        } else if (!x->borrowed) {
            dictobj_release(found);  // already held
        }
        x->dict = found;
        x->name = name;
        x->borrowed = 0;
    }
    // Three changes before the queue runs lead to one rebuild, which reads whatever dict is by
    // then.
    qelem_set(x->refresh);
    return nullptr;
}

// Takes no reference, so the caller must keep d alive until the box gets another dictionary or is
// freed; dvwindow does this with its shown field. Null empties the tree.
void *dv_setdictionary(t_dictview *x, dictionary *d) {
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        if (d != x->dict) release_dict(x);
        x->dict = d;
        x->borrowed = 1;
    }
    // Outside the block on purpose: each refresh takes the same lock, and std::mutex can't be
    // locked twice by one thread.
    refresh_all(x);
    return nullptr;
}

void *dv_bang(t_dictview *x) {
    if (x->name && *x->name->name) dv_dictionary(x, x->name);
    return nullptr;
}

void *dv_notify(t_dictview *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Only the current dictionary counts here; messages from other senders go on to the box's own
    // handler.
    if (sender && sender == x->dict && msg == S("modified")) {
        if (x->name && *x->name->name) dv_dictionary(x, x->name);
        return nullptr;
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *dv_newview(t_dictview *x, void *view) {
    auto *c = new DictionaryViewComponent(x);
    c->setVisible(true);
    // A view without this method is not handed the component, but the component is still stored
    // for it. The cast to Component comes first, so the receiver can turn the void pointer
    // straight back into one.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    // A new key starts with a null slot, and deleting null does nothing. An earlier component goes
    // only after the view has been offered the new one.
    DictionaryViewComponent *&slot = (*x->views)[view];
    delete slot;  // a view made anew replaces its earlier component
    slot = c;
    return nullptr;
}

void *dv_freeview(t_dictview *x, void *view) {
    auto it = x->views->find(view);
    if (it == x->views->end()) return nullptr;
    delete it->second;
    x->views->erase(it);
    return nullptr;
}

void *dv_nothing(t_dictview *) { return nullptr; }

// For tests: the component shown in a view.
void *dv_component(t_dictview *x, void *view) {
    auto it = x->views->find(view);
    return it == x->views->end() ? nullptr : static_cast<juce::Component *>(it->second);
}

}  // namespace

juce::TreeView *dictview_tree(juce::Component *c) {
    auto *d = dynamic_cast<DictionaryViewComponent *>(c);
    return d ? &d->treeView() : nullptr;
}

// The constructor's refresh counts as the first, so a live component reports at least 1; -1 means
// null or another kind of component.
long dictview_refreshes(juce::Component *c) {
    auto *d = dynamic_cast<DictionaryViewComponent *>(c);
    return d ? d->refreshes : -1;
}

juce::String dictview_itemtext(juce::TreeViewItem *item) {
    if (auto *b = dynamic_cast<BranchItem *>(item)) return b->label;
    if (auto *l = dynamic_cast<LeafItem *>(item)) return l->key + ": " + l->text();
    return {};
}

// Registers the class once. g_class serves as the guard and is set near the end, so a failed
// class_new leaves it null and a later call tries again.
void dictview_classslot() {
    if (g_class) return;
    class_record *c = class_new("dict.view", as_method(&dv_new), as_method(&dv_free), long(sizeof(t_dictview)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&dv_notify), "notify");
    cant(as_method(&dv_nothing), "patcherview_vis");
    cant(as_method(&dv_nothing), "patcherview_invis");
    cant(as_method(&dv_newview), "newpatcherview");
    cant(as_method(&dv_freeview), "freepatcherview");
    cant(as_method(&dv_setdictionary), "setdictionary");
    cant(as_method(&dv_component), "component");
    class_addmethod(c, as_method(&dv_dictionary), "dictionary", atomtype_sym, 0);
    class_addmethod(c, as_method(&dv_bang), "bang", 0);
    class_addmethod(c, as_method(&dv_nothing), "mousedown", atomtype_cant, 0);
    const struct {
        const char *name, *label, *preview;
        long offset;
    } colours[] = {{"bgcolor", "Background Color", "rect_fill", long(offsetof(t_dictview, bgcolor))},
                   {"stripecolor", "Background Color 2", "rect_fill", long(offsetof(t_dictview, stripecolor))},
                   {"textcolor", "Text Color", "text_letter", long(offsetof(t_dictview, textcolor))}};
    for (const auto &col : colours) {
        // Each colour is exposed as four float64 values at its offset in t_dictview, so a new
        // entry in the table needs a jrgba field behind it.
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr,
                                               as_method(&jgraphics_attr_setrgba), 0, col.offset));
        class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(col.name), "style", S("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, S(col.name), "save", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(col.name), "label", S("symbol"), 0, col.label);
        class_attr_addattr_parse(c, S(col.name), "preview", S("symbol"), 0, col.preview);
    }
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 100 100");
    class_register(S("box"), c);
    // The name dvwindow uses when it creates the box in its window, so the alias must stay.
    class_alias(c, S("dictionaryview"));
    g_class = c;
    dvwindow_classslot();
}

}  // namespace kiv
