// The `calendarstream` box and its tree component (see calendarstream.cpp).
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "snapshots/calendar.h"
#include "snapshots/calendaritems.h"

namespace kiv::snapshots {

class CalendarStreamComponent : public juce::Component {
public:
    CalendarStreamComponent(void *box, void *view, void *datamodel);
    ~CalendarStreamComponent() override;
    void resized() override;
    void paint(juce::Graphics &g) override;
    // Headers of the categories with records, each followed by its records.
    void rebuild();
    juce::TreeView &getTree() { return tree; }
    juce::TreeViewItem *getRootItem() { return root.get(); }
    void *getBox() const { return box; }
    void *getView() const { return view; }

private:
    void *box, *view, *datamodel;
    juce::TreeView tree;
    std::unique_ptr<CalendarStreamHeaderItem> root;
};

void calendarstream_initclass();
void calendarstream_refresh(void *box);
CalendarStreamComponent *calendarstream_component(void *box);
void *calendarstream_datamodel(void *box);
// Opens a record's file by its folder, leaf name and type; -1 when its folder is gone.
long calendar_openrecord(const calendar_record *r);

}  // namespace kiv::snapshots
