// A plain list box whose rows are grouped into sections of items. A section
// may have a header row (disclosure triangle, title with the item count and a
// "Show More" link), may be open or closed, and may hold back all but its
// first items until it is expanded. The box is the model of its own list: it
// maps each row to a section and an item (the header being item -1) and asks
// a HierarchicalListBoxModel, which paints, answers clicks and keys and may
// take over the painting of a row. Nothing is cached: every mapping asks the
// model again, so a model changes its rows by changing its answers and calling
// updateContent.
//
// Model operations have two names (the second one an alias, kept so that
// either may be overridden); the box always calls the first, whose default
// answers the alias.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class HierarchicalListBoxModel {
public:
    using Section = void *;

    virtual ~HierarchicalListBoxModel() = default;

    virtual int getNumSections() { return 0; }
    virtual Section getSection(int /*index*/) { return nullptr; }
    // A header row may be stopped on by the keyboard and painted selected.
    virtual bool isSectionSelectable(Section s) { return canSelectSectionHeader(s); }
    virtual bool canSelectSectionHeader(Section) { return false; }
    virtual bool isSectionOpen(Section) { return false; }
    virtual void setSectionOpen(Section, bool /*open*/) {}
    // Expanded: every item shows, past the collapsed limit.
    virtual bool isSectionExpanded(Section s) { return isSectionShowingAll(s); }
    virtual bool isSectionShowingAll(Section) { return false; }
    virtual void setSectionExpanded(Section s, bool expanded) { setSectionShowingAll(s, expanded); }
    virtual void setSectionShowingAll(Section, bool) {}
    virtual bool hasSectionHeader(Section s) { return sectionHasHeader(s); }
    virtual bool sectionHasHeader(Section) { return false; }
    // Keyboard navigation cleared the selection at an end of the list.
    virtual void selectionMovedOff() { navigatedPastEnd(); }
    virtual void navigatedPastEnd() {}
    virtual int getNumItems(Section s) { return getNumItemsInSection(s); }
    virtual int getNumItemsInSection(Section) { return 0; }
    // Default: the collapsed limit is not 0 and the items exceed it.
    virtual bool hasMoreItems(Section s) { return sectionHasHiddenItems(s); }
    virtual bool sectionHasHiddenItems(Section s);
    virtual juce::String getSectionName(Section s) { return getSectionTitle(s); }
    virtual juce::String getSectionTitle(Section) { return {}; }
    // Items shown before the rest are held back; 0: no limit.
    virtual int getCollapsedItemLimit(Section s) { return getSectionItemLimit(s); }
    virtual int getSectionItemLimit(Section) { return 20; }
    // "Show Less" when expanded, else "Show More" (translated when a translation is loaded).
    virtual juce::String getShowMoreText(Section s);
    virtual bool showsItemCount(Section s) { return showItemCountInHeader(s); }
    virtual bool showItemCountInHeader(Section) { return true; }
    // Never asked by the box.
    virtual juce::Image getSectionIcon(Section) { return {}; }
    virtual juce::Font getSectionFont(Section s) { return getSectionHeaderFont(s); }
    virtual juce::Font getSectionHeaderFont(Section);
    // The box passes no second-icon slot (null).
    virtual void getItemContent(Section, int /*item*/, juce::Image &icon, juce::Image * /*secondIcon*/,
                                juce::String &text, juce::String &detail) {
        icon = {};
        text = {};
        detail = {};
    }
    virtual juce::Font getItemFont(Section, int /*item*/);
    virtual void sectionOpenChanged(Section) {}
    virtual void sectionExpandedChanged(Section s) { sectionShowingAllChanged(s); }
    virtual void sectionShowingAllChanged(Section) {}
    virtual void itemClicked(Section, int /*item*/, const juce::MouseEvent &) {}
    virtual void itemDoubleClicked(Section, int /*item*/, const juce::MouseEvent &) {}
    // Before the box's own handling of a header click; true: handled.
    virtual bool sectionHeaderClicked(Section, const juce::MouseEvent &) { return false; }
    virtual void itemSelected(Section s, int item) { selectedItemChanged(s, item); }
    virtual void selectedItemChanged(Section, int /*item*/) {}
    // True: the model painted the row and the box paints nothing.
    virtual bool paintItem(Section, int /*item*/, juce::Graphics &, int /*width*/, int /*height*/,
                           bool /*selected*/) {
        return false;
    }
    virtual bool paintSectionHeader(Section, juce::Graphics &, int /*width*/, int /*height*/, bool /*selected*/) {
        return false;
    }
    virtual void paintDisclosureTriangle(Section s, juce::Graphics &g, int width, int height, bool open,
                                         bool selected, bool unused = false);
    virtual void paintShowMoreText(Section s, juce::Graphics &g, int width, int height) {
        paintShowMoreLink(s, g, width, height);
    }
    virtual void paintShowMoreLink(Section s, juce::Graphics &g, int width, int height);
    // A header row in the look-and-feel's section-header style (its shaded
    // row background, the disclosure triangle, `text` and, while open with
    // hidden items, the show-more link at the right); always true, so that a
    // model's paintSectionHeader can answer with it.
    bool paintShadedSectionHeader(Section s, juce::Graphics &g, int width, int height, bool selected,
                                  const juce::String &text, bool bottomLine);
    // The row's component (the existing one updated or replaced); default: none.
    virtual juce::Component *refreshItemComponent(Section s, int item, bool selected, juce::Component *existing) {
        return refreshComponentForItem(s, item, selected, existing);
    }
    virtual juce::Component *refreshComponentForItem(Section, int, bool, juce::Component *existing) {
        delete existing;
        return nullptr;
    }
    virtual juce::Colour getSectionBackgroundColour(Section s, bool selected) {
        return getSectionHeaderColour(s, selected);
    }
    virtual juce::Colour getSectionHeaderColour(Section, bool) { return juce::Colour(0xffd3d3d3); }
    virtual juce::Colour getSectionTextColour(Section s, bool selected) {
        return getSectionHeaderTextColour(s, selected);
    }
    virtual juce::Colour getSectionHeaderTextColour(Section, bool) { return juce::Colour(0xff555555); }
    virtual juce::Colour getItemTextColour(Section, int, bool) { return juce::Colour(0xff000000); }
    virtual juce::Colour getItemBackgroundColour(Section s, int item, bool selected) {
        return getItemColour(s, item, selected);
    }
    virtual juce::Colour getItemColour(Section, int item, bool selected);
    // Asked once, when the box is made.
    virtual int getRowHeight() { return 20; }
    // Keys other than the up and down arrows; true: used.
    virtual bool keyPressed(const juce::KeyPress &key) { return keyPressedWithoutRow(key); }
    virtual bool keyPressedWithoutRow(const juce::KeyPress &) { return false; }
    // Item -1: a header row; no section: no row selected.
    virtual void deleteKeyPressed(Section, int /*item*/) {}
    virtual void returnKeyPressed(Section, int /*item*/) {}
    // Navigation past an end wraps / clears the selection and calls selectionMovedOff.
    virtual bool wrapsSelection() { return wrapsAtEnds(); }
    virtual bool wrapsAtEnds() { return true; }
    virtual bool clearsSelectionAtEnds() { return leavesAtEnds(); }
    virtual bool leavesAtEnds() { return false; }
    // The drag description of sorted item ranges of one section; empty: no drag.
    virtual juce::String getDragDescription(Section s, const juce::SparseSet<int> &items) {
        return getDragSourceDescription(s, items);
    }
    virtual juce::String getDragSourceDescription(Section, const juce::SparseSet<int> &) { return {}; }
};

class HierarchicalListBox : public juce::ListBox, public juce::ListBoxModel {
public:
    using Section = HierarchicalListBoxModel::Section;

    struct SectionItem {
        Section section = nullptr;  // null: the row lies in no section
        int item = 0;               // within the section; -1 for its header row
        bool header = false;
    };

    // The model is not owned and must outlive the box.
    explicit HierarchicalListBox(HierarchicalListBoxModel *model);
    ~HierarchicalListBox() override;

    // A click on a header row with hidden items at x > linkX toggles show-all.
    int linkX = 0;

    virtual HierarchicalListBoxModel *getModel() const { return hmodel_; }
    // Up and down arrows walk the selectable rows (true); other keys go to the model.
    virtual bool handleKey(const juce::KeyPress &key);
    virtual void selectNextRow();
    virtual void selectPreviousRow();

    SectionItem rowToSectionItem(int row);
    int getNumRowsInSection(Section s);
    int rowsInSection(Section s) { return getNumRowsInSection(s); }
    // The row of an item (-1: the header row), also in a closed section; 0 for
    // a section the model does not list.
    int getRowOfItem(Section s, int item);
    int getItemExtent(Section s, int item) { return getRowOfItem(s, item); }
    void toggleSection(Section s);
    void setSectionOpen(Section s, bool open);
    void toggleShowMore(Section s);
    void toggleSectionShowingAll(Section s) { toggleShowMore(s); }
    // Scrolls the section's first row to the top as far as the range allows.
    void scrollToItem(Section s);
    // Each range shifted into the section holding its start; `section` is that of the last range.
    juce::SparseSet<int> getSelectedItemRanges(const juce::SparseSet<int> &rows, Section &section);
    juce::SparseSet<int> selectedRowsToSectionItems(const juce::SparseSet<int> &rows, Section &section) {
        return getSelectedItemRanges(rows, section);
    }

    // ---- the list's model ----
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

private:
    void paintHeader(Section s, juce::Graphics &g, int w, int h, bool selected);
    void paintItemRow(Section s, int item, juce::Graphics &g, int w, int h, bool selected);
    bool isStopRow(int row);
    void changed();

    HierarchicalListBoxModel *hmodel_;
};

}  // namespace kiv
