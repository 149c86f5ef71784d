// Tree rows of the activity lists: a header per category (a period of days)
// and one row per activity. The rows hold no data: they ask their owner
// object by message for their texts ("getitemincategory",
// "getcategoryheadername") and hand clicks back to it ("categoryitemclicked",
// "categoryitemdoubleclicked", "categoryitemselected", "headeritemselected").
// The calendar stream uses them; the project window can too.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

namespace kiv::snapshots {

// The row height of activity items, shared by all activity lists (24 by default).
double calendaritem_rowheight();
void calendaritem_setrowheight(double h);

class CalendarStreamHeaderItem : public juce::TreeViewItem {
public:
    CalendarStreamHeaderItem(void *owner, symbol *category) : owner(owner), category(category) {}
    bool mightContainSubItems() override { return true; }
    int getItemHeight() const override { return 24; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour background,
                              bool isMouseOver) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::String getUniqueName() const override;
    symbol *getCategory() const { return category; }
    // The label the owner gives (empty when none).
    juce::String headerText() const;

private:
    void *owner;
    symbol *category;
};

class CalendarItem : public juce::TreeViewItem {
public:
    CalendarItem(juce::Component *, void *owner, symbol *category, int index)
        : owner(owner), category(category), index(index) {}
    bool mightContainSubItems() override { return false; }
    int getItemHeight() const override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::String getTooltip() override;
    juce::String getUniqueName() const override;
    // The name the owner gives (empty when none).
    juce::String nameText() const;
    symbol *getCategory() const { return category; }
    int getIndex() const { return index; }

private:
    void *owner;
    symbol *category;
    int index;
};

// The row background of lists: the selection colour, else stripes by position.
void listrow_paintbackground(juce::Graphics &g, juce::TreeViewItem &item, int width, int height);

}  // namespace kiv::snapshots
