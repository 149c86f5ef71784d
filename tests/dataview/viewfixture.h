// A data view on screen for the view tests: a client class that answers the
// cell questions from tables and records what it is told, an object attached
// to the data view that records the notifications passed on, a stand-in
// patcher view whose canvas is a plain component, and a fixture that makes a
// data view with its DataViewComponent on the desktop.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataview/dataview.h"
#include "dataview/realinput.h"
#include "dataview/viewcomponent.h"
#include "kiv/dataview.h"

namespace kiv::test {

// What the client and the attached object heard, in order.
std::vector<std::string> &heard();
// Cell texts by (column name, row reference).
std::map<std::pair<std::string, intptr_t>, std::string> &cell_texts();
// Cell values by row reference (one atom).
std::map<intptr_t, atom> &cell_values();
// Cell values of several atoms by row reference (answered before cell_values).
std::map<intptr_t, std::vector<atom>> &cell_lists();
// The row object of a row reference.
std::map<intptr_t, void *> &row_objects();
// The cell kind the row component message answers, and its options.
int &cell_kind();
int &cell_options();

// A client answering the cell questions; with cellcolors set it also answers
// "getcellcolor" (column "a" red, "b" green).
void *view_client(bool cellcolors = false);
// An object attached to the data view that records "notify:<name>".
void *notification_listener(jdataview *dv);
// Objects for drags: candrag answering the given value, or none (-1).
void *drag_object(int candrag);
// A stand-in patcher view answering "patchercomponent" with `canvas`.
void *fake_view(juce::Component *canvas);

// A cell component that records what the view does with it.
class RecordingCell : public DataTableComponent {
public:
    RecordingCell(DataViewComponent &owner, int kind, uint32_t options, void *extra)
        : DataTableComponent(owner, options, extra), kind(kind) {}
    void updateFromClient() override { ++updates; }
    bool activate() override {
        heard().push_back("activate " + std::to_string(row));
        return true;
    }
    int kind;
    int updates = 0;
};
// Installs a maker of RecordingCells for kinds 1 to 5 for the life of the object.
class RecordingCells {
public:
    RecordingCells();
    ~RecordingCells();

private:
    DataTableComponentMaker previous_;
};

class DataViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Columns a, b, c (width 100 each) and rows 1..n in the default section,
    // the texts "r<row><column>"; then a view, on the desktop at 100, 100.
    void make(int rows, bool cellcolors = false, void *patcherview = nullptr);
    // Another view of the same data view (the caller gets the component).
    DataViewComponent *another_view(void *patcherview = nullptr);
    // The centre of a cell in the view's coordinates.
    juce::Point<int> cell_centre(int row, int columnId);
    void refresh();
    // A press and a release 40 ms apart (a click, not a long press) with keys held.
    void quick_click(juce::Point<int> at, juce::ModifierKeys keys = {});

    jdataview *dv = nullptr;
    void *client = nullptr;
    jcolumn *a = nullptr, *b = nullptr, *c = nullptr;
    DataViewComponent *view = nullptr;
    std::vector<std::unique_ptr<DataViewComponent>> views;
    std::unique_ptr<OnDesktop> desk;
    std::vector<void *> objects;
};

#define NEED_DISPLAY() \
    if (!::kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)"

}  // namespace kiv::test
