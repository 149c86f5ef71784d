// The `snapshotlistview` box and its component: one section "Snapshots" whose
// rows are the target's snapshots and a last row "New...". A click on a row's
// triangle restores it, on its circle toggles embedding; a right click opens
// the context menu; a double click renames in place; a drag reorders.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstddef>

#include "dataview/hierlistbox.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "snapshots/snapshotlistview.h"
#include "os/utf8string.h"

namespace kiv::snapshots {
namespace {

// Draws a target object's snapshots as list rows and turns mouse and key input into messages. Row
// counts, names and states are asked from the target (refobject), and snapshotlistview_refresh
// makes the list ask again after a change. Restoring, adding, starting a rename and deleting go
// through the box's methods to the owner, while reordering, storing a typed name and a click on
// the circle go straight to the target. Box, component and model share the box's fields, such as
// rowtoedit and draggedrow. The class must be registered before a box is made, and newpatcherview
// must run before there is a list.
symbol *S(const char *t) { return gensym(t); }
// object_method passes arguments and results as pointer-sized values, so a row number travels
// inside a pointer: P packs it and L unpacks the answer. Such a pointer must not be dereferenced.
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long L(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

// itemAt divides by this height, and the fixed coordinates in paintItem are laid out for it: the
// triangle runs from y 9 to 19. Change them together.
constexpr int kRowHeight = 24;
constexpr int32_t kSidebarVariant = 772;
// How long a rename may wait for its field before it is dropped.
constexpr int kPendingRenameMs = 1000;

// The colour is looked up at each call, so a changed theme shows with the next paint. The fallback
// is used when the lookup fails.
juce::Colour theme(const char *name, juce::Colour fallback) {
    uint32_t argb = 0;
    return jcolor_getargb(gensym(name), &argb) ? juce::Colour(argb) : fallback;
}

struct ListBoxComponent;

struct t_listview {
    jbox box;
    // Owned by the box and null until newpatcherview runs, so code that reaches the list through
    // it checks for null first.
    ListBoxComponent *component;
    symbol *fontname;
    double scrollpos;
    // The owner receives the user's actions, and refobject answers the questions about snapshots.
    // Both are plain pointers that may outlive their objects, so they are read through valid()
    // before use.
    void *owner;
    void *refobject;
    char focused;
    // Rows here are item numbers without the header, and -1 means none, because 0 is the first
    // snapshot. insertionindex names a gap instead of a row: 2 is the gap above item 2.
    long rowtoedit, draggedrow, insertionindex, lastselectedrow;
};

class_record *g_class = nullptr;

void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }
void *target_of(t_listview *x) { return valid(x->refobject); }
// Returns -1 when there is no live target or it does not know the message. This differs from 0, an
// empty list, which still shows the "New..." row.
long count_of(t_listview *x) {
    void *t = target_of(x);
    return t && zgetfn(t, S("getnumsnapshots")) ? L(object_method(t, S("getnumsnapshots"))) : -1;
}
// Whether the target can take a new snapshot now.
bool can_add(void *target) {
    return target && zgetfn(target, S("cansnapshot")) && object_method(target, S("cansnapshot"));
}
void to_owner(t_listview *x, const char *msg) {
    if (void *o = valid(x->owner)) object_method(o, S(msg));
}
// The list's actions go to the box, which hands them on to its owner.
void to_box(t_listview *x, const char *msg) { object_method(x, S(msg)); }

// Runs f inside the sidebar's event context for the target (its edits become undo steps).
template <class F>
void in_context(void *target, F &&f) {
    // The begin and end calls must stay paired, so f should not leave by an exception. The callers
    // here look up the target just before and pass it on.
    eventcontext_begin(eventkind_ui, kSidebarVariant, 0, target);
    f();
    eventcontext_end();
}

// The model has one section, so its handle just needs to be a unique non-null address. The methods
// ignore the handle they are given, which is why calls inside this code can pass nullptr.
void *section_marker() {
    static int marker;
    return &marker;
}

// The in-place rename field. The model makes it; while a rename runs it is
// lent to the row (whose list box then owns it), so it is deleted once: by the
// row, or by the model when no row holds it.
struct RenameLabel : juce::Label {
    explicit RenameLabel(t_listview *x) : x_(x) {
        // The row's icons stay visible: only the editor, right of them, is drawn.
        setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        // The label's own text is transparent because paintItem already draws the name beneath it;
        // otherwise it would be drawn twice.
        setColour(juce::Label::textColourId, juce::Colours::transparentBlack);
        // The third argument discards the typed text when the field loses focus, so clicking
        // elsewhere cancels the rename.
        setEditable(true, true, true);
    }
    void editorShown(juce::TextEditor *ed) override {
        ed->setColour(juce::TextEditor::backgroundColourId,
                      theme("inspector_texteditor_background", juce::Colours::white));
        ed->setColour(juce::TextEditor::outlineColourId, theme("inspector_selection", juce::Colours::transparentBlack));
        ed->setColour(juce::TextEditor::focusedOutlineColourId,
                      theme("inspector_selection", juce::Colours::transparentBlack));
        ed->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        placeEditor();
    }
    void placeEditor() {
        // The 54 matches the x where paintItem draws the name, and the remaining 2 is a right
        // margin: a row 200 wide gives an editor 144 wide. The max calls keep narrow rows from
        // producing negative sizes.
        if (auto *ed = getCurrentTextEditor()) ed->setBounds(54, 2, std::max(0, getWidth() - 56), std::max(0, getHeight() - 4));
    }
    void parentHierarchyChanged() override {
        // The row adds the label while the list is still updating, so opening the editor waits for
        // the next message loop turn. By then the label may be deleted, detached or already in
        // editing, hence the repeated checks.
        if (getParentComponent() && !isBeingEdited())
            juce::MessageManager::callAsync([safe = SafePointer<RenameLabel>(this)] {
                if (safe && safe->getParentComponent() && !safe->isBeingEdited()) safe->showEditor();
            });
    }
    void resized() override {
        // The base class stretches the editor over the whole label, so placeEditor has to run
        // after it to uncover the icons again.
        juce::Label::resized();
        placeEditor();
    }
    // Only the return key stores the edited text (and says so here).
    void textWasEdited() override { committed = true; }
    void editorAboutToBeHidden(juce::TextEditor *) override {
        // The list is refreshed after the editor has gone; that hands the field back and commits.
        juce::MessageManager::callAsync([safe = SafePointer<RenameLabel>(this), x = x_] {
            if (!safe) return;
            // Must be cleared before the refresh, or refreshItemComponent would lend the field to
            // the same row again. The field is written directly, as the attribute's setter would
            // add a second refresh.
            x->rowtoedit = -1;
            snapshotlistview_refresh(x);
        });
    }
    t_listview *x_;
    bool committed = false;
};

struct Model : HierarchicalListBoxModel {
    explicit Model(t_listview *x) : x_(x), label_(new RenameLabel(x)), iconTimer(*this) {}
    // The safe pointer is null when a row has already deleted the label, and deleting null does
    // nothing.
    ~Model() override { delete label_.getComponent(); }
    t_listview *x_;
    juce::Component::SafePointer<RenameLabel> label_;
    // The row the field is lent to now, or -1. x_->rowtoedit is the row a rename was asked for;
    // the two differ while a request is waiting.
    int editRow = -1;

    // A rename asked for a row whose field did not open (the row is not the
    // selected one, or went away) is pending: unless the field opens in the
    // meantime, the timer drops it, so the sidebar follows its target again.
    struct IconTimer : juce::Timer {
        explicit IconTimer(Model &m) : model(m) {}
        void timerCallback() override {
            stopTimer();
            model.pendingRow = -1;
            // An open field (editRow 0 or more) is left alone. Going through the attribute runs
            // set_rowtoedit, which refreshes the list as well as clearing the request.
            if (model.editRow < 0 && model.x_->rowtoedit != -1) object_attr_setlong(model.x_, gensym("rowtoedit"), -1);
        }
        Model &model;
    };
    int pendingRow = -1;
    IconTimer iconTimer;
    void watchPendingRename() {
        if (x_->rowtoedit >= 0 && editRow != int(x_->rowtoedit)) {
            pendingRow = int(x_->rowtoedit);
            // A running timer is not restarted, so repeated refreshes cannot keep postponing the
            // moment when a waiting rename is dropped.
            if (!iconTimer.isTimerRunning()) iconTimer.startTimer(kPendingRenameMs);
        } else {
            pendingRow = -1;
            iconTimer.stopTimer();
        }
    }

    int getNumSections() override { return 1; }
    Section getSection(int) override { return section_marker(); }
    bool isSectionOpen(Section) override { return true; }
    bool isSectionExpanded(Section) override { return true; }
    bool hasSectionHeader(Section) override { return true; }
    bool canSelectSectionHeader(Section) override { return true; }
    juce::String getSectionName(Section) override { return "Snapshots"; }
    int getNumItems(Section) override {
        long n = count_of(x_);
        // Three snapshots give four items, 0 to 2 and "New..." as 3. A count of -1 gives no items
        // at all, so "New..." is missing too when there is no target.
        return n < 0 ? 0 : int(n + 1);
    }
    int getCollapsedItemLimit(Section) override { return 30; }
    bool showsItemCount(Section) override { return false; }
    int getRowHeight() override { return kRowHeight; }
    bool wrapsSelection() override { return false; }
    bool clearsSelectionAtEnds() override { return false; }
    juce::Font itemFont() { return juce::Font(13.0f); }

    bool isNewRow(int item) { return item == int(count_of(x_)); }

    bool paintSectionHeader(Section, juce::Graphics &g, int w, int h, bool) override {
        g.fillAll(theme("inspector_header_background", juce::Colour(0xff3a3a3a)));
        g.setColour(theme("inspector_headerline", juce::Colour(0xff555555)));
        g.fillRect(0, 0, w, 1);
        g.setColour(theme("kivwindow_posttext", juce::Colours::white));
        g.setFont(juce::Font(15.0f, juce::Font::bold));
        g.drawText("Snapshots", 26, 0, w - 26, h, juce::Justification::centredLeft, true);
        return true;
    }

    juce::Colour background(int item, bool selected) {
        if (selected) {
            juce::Colour c = theme("inspector_selectedrow", juce::Colour(0xff4a6a9a));
            // An alpha of 127 out of 255 shows the selection at about half strength while the list
            // lacks the focus.
            return x_->focused ? c : c.withAlpha(uint8_t(127));
        }
        return item % 2 ? theme("inspector_background", juce::Colour(0xff2d2d2d))
                        : theme("refbar_stripe2", juce::Colour(0xff333333));
    }

    bool paintItem(Section, int item, juce::Graphics &g, int w, int h, bool selected) override {
        g.fillAll(background(item, selected));
        juce::Colour text = theme("kivwindow_posttext", juce::Colours::white);
        void *t = target_of(x_);
        g.setFont(itemFont());
        if (isNewRow(item)) {
            // Greyed while the target cannot take a snapshot (a patcher
            // without parameters): a click on it then does nothing.
            g.setColour(can_add(t) ? text : theme("toolbar_disabled_inactive", juce::Colour(0xff777777)));
            g.drawText("New...", 36, 0, w - 36, h, juce::Justification::centredLeft, true);
        } else if (t) {
            const long current = L(object_method(t, S("getcurrentsnapshot")));
            const bool isvalid = object_attr_getlong(t, S("snapshotvalid")) != 0;
            auto *name = static_cast<symbol *>(object_method(t, S("getsnapshotname"), P(item)));
            const bool embedded = L(object_method(t, S("getembedsnapshot"), P(item))) != 0;
            const bool missing = zgetfn(t, S("getsnapshotmissing")) &&
                                 L(object_method(t, S("getsnapshotmissing"), P(item))) != 0;
            // Three states: grey for a snapshot that is not current, the text colour for the
            // current one while it is still valid, and the "modified" colour once the target has
            // moved away from it.
            juce::Colour tri = item != current ? theme("toolbar_disabled_inactive", juce::Colour(0xff777777))
                               : isvalid       ? text
                                               : theme("toolbar_enabled_modified", juce::Colour(0xffe0a030));
            juce::Path p;
            p.addTriangle(20.0f, 9.0f, 20.0f, 19.0f, 29.0f, 14.0f);
            g.setColour(tri);
            g.fillPath(p);
            g.setColour(text);
            juce::Rectangle<float> circle(44.0f, 10.0f, 8.0f, 8.0f);
            if (embedded)
                g.fillEllipse(circle);
            else
                g.drawEllipse(circle, 1.0f);
            juce::String label = kiv::utf8_string(name ? name->name : "");
            if (missing) label += " (missing)";
            g.drawText(label, 54, 0, w - 54, h, juce::Justification::centredLeft, true);
        }
        if (x_->insertionindex >= 0) {
            g.setColour(juce::Colour(0xff4682b4));
            // The line marks the gap above this item. It is left out at the dragged row's own top
            // edge, where a drop would change nothing.
            if (item == int(x_->insertionindex) && item != int(x_->draggedrow)) g.fillRect(0, 0, w, 2);
            // The gap below the last row has no item under it, so the last row draws it at its
            // bottom edge. With three snapshots there are four items, and index 4 is drawn by item
            // 3.
            if (x_->insertionindex == getNumItems(nullptr) && item == getNumItems(nullptr) - 1)
                g.fillRect(0, h - 2, w, 2);
        }
        return true;
    }

    void itemClicked(Section, int item, const juce::MouseEvent &e) override;
    void itemDoubleClicked(Section, int item, const juce::MouseEvent &) override {
        if (!isNewRow(item)) to_box(x_, "renameselectedsnapshot");
    }
    void itemSelected(Section, int item) override {
        // The "New..." row is not remembered, so lastselectedrow keeps the last real snapshot. The
        // owner is told in both cases, as its commands depend on the selection.
        if (item >= 0 && !isNewRow(item)) x_->lastselectedrow = item;
        to_owner(x_, "refreshcommands");
    }
    void deleteKeyPressed(Section, int item) override {
        if (item >= 0 && !isNewRow(item)) to_box(x_, "deleteselectedsnapshot");
    }
    void returnKeyPressed(Section, int item) override {
        if (item < 0) return;
        to_box(x_, isNewRow(item) ? "addsnapshot" : "doubleclicked");
    }

    juce::Component *refreshItemComponent(Section, int item, bool selected, juce::Component *existing) override {
        RenameLabel *label = label_.getComponent();
        // A component that is not the rename field has to be deleted here, because the list box
        // expects this method to return the component it passed in or dispose of it.
        if (existing && existing != label) {
            delete existing;
            existing = nullptr;
        }
        if (existing && existing == label) {
            // The field comes back: a name taken with the return key is stored.
            void *t = target_of(x_);
            // The name goes to editRow, not to item: list boxes reuse row components, so the field
            // may come back in a call for another item. Without committed the edit was cancelled
            // and the old name stays.
            if (t && editRow >= 0 && label->committed) {
                const long row = editRow;
                const juce::String text = label->getText();
                in_context(t, [&] { object_method(t, S("setsnapshotname"), P(row), gensym(text.toRawUTF8())); });
            }
            label->committed = false;
            // Detaching the field returns it to the model. Left inside the row, it would be
            // deleted along with that row.
            if (auto *parent = label->getParentComponent()) parent->removeChildComponent(label);
            editRow = -1;
        }
        // The field is lent to a row that is both asked for and selected. If rowtoedit is 2 while
        // row 1 is selected, this returns null, and watchPendingRename starts the countdown that
        // drops the request.
        if (!label || isNewRow(item) || x_->rowtoedit != item || !selected) return nullptr;
        void *t = target_of(x_);
        auto *name = t ? static_cast<symbol *>(object_method(t, S("getsnapshotname"), P(item))) : nullptr;
        label->setText(kiv::utf8_string(name ? name->name : ""), juce::dontSendNotification);
        label->setFont(itemFont());
        editRow = item;
        return label;
    }
};

struct ListBoxComponent : juce::Component {
    explicit ListBoxComponent(t_listview *x) : x_(x), model(x), list(&model) {
        list.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(list);
        // Listens to the nested children as well, since the rows cover this component and receive
        // the mouse first. Event positions are therefore relative to a child and are converted in
        // the handlers below.
        addMouseListener(this, true);
        list.updateContent();
    }
    // The list box goes first (its rows may hold the rename field), then the model.
    ~ListBoxComponent() override = default;
    void resized() override { list.setBounds(getLocalBounds()); }
    void paint(juce::Graphics &g) override { g.fillAll(theme("inspector_background", juce::Colour(0xff2d2d2d))); }

    // The item under a point of this component (rounded to the nearer row boundary).
    int itemAt(juce::Point<int> pt) {
        auto lp = list.getLocalPoint(this, pt);
        if (lp.x >= list.getWidth()) return -1;
        auto *vp = list.getViewport();
        // Adding half a row rounds to the nearest boundary. Unscrolled, y 30 gives (30 + 12) / 24
        // = 1, the gap above item 0, and y 40 gives 52 / 24 = 2, the gap above item 1. The top
        // half of the header gives -1.
        int row = (vp->getViewPositionY() + lp.y + kRowHeight / 2 - vp->getY()) / kRowHeight;
        row = juce::jlimit(0, list.getNumRows(), row);
        return row - 1;  // row 0 is the header
    }

    void mouseDown(const juce::MouseEvent &e) override {
        pressed = -1;
        auto lp = e.getEventRelativeTo(&list).getPosition();
        int row = list.getRowContainingPosition(lp.x, lp.y);
        // List row 0 is the header, so list row 3 is item 2. The header, the "New..." row and
        // right clicks leave pressed at -1 and cannot start a drag.
        if (row >= 1 && row - 1 < int(count_of(x_)) && !e.mods.isPopupMenu()) pressed = row - 1;
    }
    void mouseDrag(const juce::MouseEvent &e) override {
        if (x_->draggedrow < 0) {
            // Moving less than 4 pixels still counts as a click. Once draggedrow is set this test
            // is skipped, so dragging back to the start does not end the drag.
            if (pressed < 0 || e.getDistanceFromDragStart() < 4) return;
            x_->draggedrow = pressed;
        }
        x_->insertionindex = itemAt(e.getEventRelativeTo(this).getPosition());
        list.repaint();
    }
    void mouseUp(const juce::MouseEvent &e) override {
        const long a = x_->draggedrow;
        if (a >= 0 && target_of(x_)) {
            long c = itemAt(e.getEventRelativeTo(this).getPosition());
            const long n = count_of(x_);
            if (c > n - 1) c = n;  // past the last snapshot: to the end
            // Taking the row out shifts later rows up by one. Of four snapshots, dragging item 1
            // to gap 3 sends (1, 2), and dropping it past the end turns 4 into 3. A drop on the
            // header's upper half leaves c at -1, and nothing moves.
            if (c > a) c -= 1;
            if (c >= 0) {
                void *t = target_of(x_);
                in_context(t, [&] { object_method(t, S("movesnapshot"), P(a), P(c)); });
            }
            x_->draggedrow = x_->insertionindex = -1;
            list.updateContent();
        }
        x_->draggedrow = x_->insertionindex = -1;
        pressed = -1;
        list.repaint();
    }
    void focusGained(FocusChangeType) override { setFocused(1); }
    void focusLost(FocusChangeType) override { setFocused(0); }
    void setFocused(char f) {
        x_->focused = f;
        list.repaint();
    }

    t_listview *x_;
    Model model;
    HierarchicalListBox list;
    int pressed = -1;
};

void Model::itemClicked(Section, int item, const juce::MouseEvent &e) {
    void *t = target_of(x_);
    if (!t) return;
    if (isNewRow(item)) {
        to_box(x_, "addsnapshot");
        return;
    }
    const int xpos = e.getPosition().x;
    // The limits enclose the icons from paintItem: the triangle spans 20 to 29 and the circle 44
    // to 52. These zones are tested before the mouse button, so a right click opens the menu from
    // x 54 on.
    if (xpos < 42) {
        to_box(x_, "doubleclicked");
        return;
    }
    if (xpos < 54) {
        const long embedded = L(object_method(t, S("getembedsnapshot"), P(item)));
        object_method(t, S("setembedsnapshot"), P(item), P(embedded ? 0 : 1));
        return;
    }
    if (!e.mods.isPopupMenu()) {
        // A plain click on a name withdraws a waiting rename request before the selection is
        // reported.
        x_->rowtoedit = -1;
        itemSelected(nullptr, item);
        return;
    }
    const bool embedded = L(object_method(t, S("getembedsnapshot"), P(item))) != 0;
    juce::PopupMenu menu;
    menu.addItem(1, "Restore Snapshot");
    menu.addItem(2, "Snapshot");
    menu.addItem(3, "Add Snapshot");
    menu.addItem(4, embedded ? "Unembed Snapshot" : "Embed Snapshot");
    menu.addItem(5, "Rename Snapshot");
    menu.addItem(6, "Delete Snapshot");
    menu.addItem(7, "Show in Explorer");
    t_listview *x = x_;
    const long row = item;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(
                           juce::Rectangle<int>(e.getScreenPosition().x, e.getScreenPosition().y, 1, 1)),
                       [x, row](int chosen) {
                           static const char *const kActions[] = {"doubleclicked",          "snapshotselected",
                                                                  "addsnapshot",            "toggleembedsnapshot",
                                                                  "renameselectedsnapshot", "deleteselectedsnapshot"};
                           // Ids 1 to 6 index kActions from 0, so 4 sends "toggleembedsnapshot".
                           // An id of 0 means the menu was dismissed and matches neither branch.
                           // The order of the table must follow the order of the menu items.
                           if (chosen >= 1 && chosen <= 6) {
                               to_box(x, kActions[chosen - 1]);
                           } else if (chosen == 7) {
                               void *t = target_of(x);
                               symbol *name = nullptr;
                               short path = 0;
                               // A result of 0 means success. The name is checked as well, since a
                               // snapshot need not have a file to show.
                               if (t && L(object_method(t, S("getfileinfo"), P(row), &name, &path)) == 0 && name) {
                                   atom a[1];
                                   (void)a;
                                   if (void *ws = object_new(S("nobox"), S("workspace"))) {
                                       object_method(ws, S("revealinfinder"), P(path), name);
                                       object_free(ws);
                                   }
                               }
                           }
                       });
}

// ---- the box ----

void *view_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_listview *>(object_alloc(g_class));
    if (!x) return nullptr;
    // The fields are set before jbox_new and attr_dictionary_process because both a failed start
    // and an attribute setter may look at them. With component null, view_free has nothing to
    // delete and a refresh returns at once.
    x->component = nullptr;
    x->fontname = S("");
    x->scrollpos = 0;
    x->owner = x->refobject = nullptr;
    x->focused = 0;
    x->rowtoedit = x->draggedrow = x->insertionindex = x->lastselectedrow = -1;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void view_free(t_listview *x) {
    // The component goes before the box part, because it, its model and the rename field all keep
    // plain pointers to x.
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->box);
}

void *m_newpatcherview(t_listview *x, void *view) {
    // A box has one component at a time, so a new view replaces the earlier one. The view receives
    // a pointer to it, but deleting it remains the box's task.
    delete x->component;
    x->component = new ListBoxComponent(x);
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(x->component));
    x->component->setVisible(true);
    snapshotlistview_refresh(x);
    return nullptr;
}

void *m_nothing(t_listview *) { return nullptr; }
void *m_forward(t_listview *x, symbol *s) {
    to_owner(x, s->name);
    if (x->component) x->component->repaint();
    return nullptr;
}
// The box's message names differ from the owner's for four of the six actions: "addsnapshot", for
// example, reaches the owner as "snapshotwindowaddsnapshot".
#define FORWARD(name, msg) \
    void *name(t_listview *x) { return m_forward(x, S(msg)); }
FORWARD(m_doubleclicked, "doubleclicked")
FORWARD(m_snapshotselected, "snapshotwindowsnapshot")
FORWARD(m_addsnapshot, "snapshotwindowaddsnapshot")
FORWARD(m_rename, "snapshotwindoweditsnapshot")
FORWARD(m_toggleembed, "snapshotwindowtoggleembedsnapshot")
FORWARD(m_delete, "deleteselectedsnapshot")
#undef FORWARD

void *m_focusgained(t_listview *x) {
    x->focused = 1;
    jbox_redraw(&x->box);
    return nullptr;
}
void *m_focuslost(t_listview *x) {
    x->focused = 0;
    jbox_redraw(&x->box);
    return nullptr;
}

kiv_err set_refobject(t_listview *x, void *, long ac, atom *av) {
    // Anything but an object atom clears the target, and the refresh then empties the list.
    x->refobject = ac > 0 && av && av[0].tag == atomtype_obj ? av[0].value.o : nullptr;
    snapshotlistview_refresh(x);
    return KIV_ERR_NONE;
}
kiv_err set_rowtoedit(t_listview *x, void *, long ac, atom *av) {
    x->rowtoedit = ac > 0 && av ? long(atom_getlong(av)) : -1;
    snapshotlistview_refresh(x);
    return KIV_ERR_NONE;
}
kiv_err get_selected(t_listview *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(*av, snapshotlistview_selected(x));
    return KIV_ERR_NONE;
}
kiv_err set_selected(t_listview *x, void *, long ac, atom *av) {
    if (ac > 0 && av) snapshotlistview_select(x, long(atom_getlong(av)));
    return KIV_ERR_NONE;
}

}  // namespace

void snapshotlistview_refresh(void *box) {
    auto *x = static_cast<t_listview *>(box);
    if (!x || !x->component) return;
    HierarchicalListBox &list = x->component->list;
    // The rows are updated first, so the selection is checked against the present number of
    // snapshots.
    list.updateContent();
    // The "New..." row is not a selection: the snapshot before it is, or none.
    int row = list.getSelectedRow();
    long n = count_of(x);
    // List rows are item numbers plus one. With three snapshots "New..." is list row 4, and
    // selecting list row 3 picks item 2, the last snapshot. With none left, the selection is
    // cleared.
    if (target_of(x) && row >= 1 && row - 1 == n) {
        if (n - 1 < 0)
            list.deselectAllRows();
        else
            list.selectRow(int(n));
    }
    // Comes after the update and the selection change, both of which can open the rename field;
    // checked earlier, a rename that is about to open could look stuck.
    x->component->model.watchPendingRename();
    x->component->repaint();
    list.repaint();
}

long snapshotlistview_selected(void *box) {
    auto *x = static_cast<t_listview *>(box);
    if (!x || !x->component) return -1;
    int row = x->component->list.getSelectedRow();
    // Covers both no selection (-1) and the header (0).
    if (row < 1) return -1;
    long n = count_of(x);
    return row - 1 < n ? row - 1 : -1;
}

void snapshotlistview_select(void *box, long n) {
    auto *x = static_cast<t_listview *>(box);
    if (!x || !x->component) return;
    // Passing the number of snapshots selects "New...", and the refresh then moves the selection
    // back to the last snapshot. Passing -1 addresses the header row.
    x->component->list.selectRow(int(n + 1));
    snapshotlistview_refresh(x);
}

juce::Component *snapshotlistview_component(void *box) {
    auto *x = static_cast<t_listview *>(box);
    return x ? x->component : nullptr;
}

void snapshotlistview_classinit() {
    if (g_class) return;
    class_record *c = class_new("snapshotlistview", as_method(&view_new), as_method(&view_free),
                                long(sizeof(t_listview)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // view_new takes its arguments as a dictionary and gives up without one, so the class is
    // marked for that way of creation.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_nothing), "patcherview_vis");
    cant(as_method(&m_nothing), "patcherview_invis");
    cant(as_method(&m_nothing), "freepatcherview");
    cant(as_method(&m_doubleclicked), "doubleclicked");
    cant(as_method(&m_snapshotselected), "snapshotselected");
    cant(as_method(&m_addsnapshot), "addsnapshot");
    cant(as_method(&m_rename), "renameselectedsnapshot");
    cant(as_method(&m_toggleembed), "toggleembedsnapshot");
    cant(as_method(&m_delete), "deleteselectedsnapshot");
    cant(as_method(&m_focusgained), "focusgained");
    cant(as_method(&m_focuslost), "focuslost");
    // Attributes without a setter write straight into the field and do not refresh the list.
    // refobject and rowtoedit have setters because their changes must show at once, and
    // selectedsnapshot has no field, as it reads and sets the list's own selection.
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_listview, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", S("float64"), 0, nullptr, nullptr, long(offsetof(t_listview, scrollpos))));
    class_addattr(c, attr_offset_new("owner", S("object"), 0, nullptr, nullptr, long(offsetof(t_listview, owner))));
    class_addattr(c, attr_offset_new("refobject", S("object"), 0, nullptr, as_method(&set_refobject),
                                     long(offsetof(t_listview, refobject))));
    class_addattr(c, attr_offset_new("focused", S("char"), 0, nullptr, nullptr, long(offsetof(t_listview, focused))));
    class_addattr(c, attribute_new("selectedsnapshot", S("long"), 0, as_method(&get_selected), as_method(&set_selected)));
    class_addattr(c, attr_offset_new("rowtoedit", S("long"), 0, nullptr, as_method(&set_rowtoedit),
                                     long(offsetof(t_listview, rowtoedit))));
    class_addattr(c, attr_offset_new("draggedrow", S("long"), 0, nullptr, nullptr, long(offsetof(t_listview, draggedrow))));
    class_addattr(c, attr_offset_new("insertionindex", S("long"), 0, nullptr, nullptr,
                                     long(offsetof(t_listview, insertionindex))));
    class_addattr(c, attr_offset_new("lastselectedrow", S("long"), 0, nullptr, nullptr,
                                     long(offsetof(t_listview, lastselectedrow))));
    class_register(S("box"), c);
    // Set last, so a failed class_new leaves it null and a later call can try again, while a call
    // after success returns at the top.
    g_class = c;
}

}  // namespace kiv::snapshots
