// Tests of the sectioned list box: rows counted from the model's sections,
// what a header row draws (title, count, the show-more link), real clicks on
// header rows, and the keyboard walk that wraps and skips headers.
#include <gtest/gtest.h>

#include <vector>

#include "dataview/hierlistbox.h"
#include "dataview/realinput.h"
#include "support/ui/drawntext.h"

namespace {

using kiv::HierarchicalListBox;
using kiv::HierarchicalListBoxModel;

struct FakeSection {
    bool header = true;
    bool open = true;
    int items = 0;
    const char *name = "";
    bool expanded = false;
    bool selectable = false;
};

// Sections from a list, answered through the alias names where there are two
// (the box asks the first name, whose default answers the alias).
class Sections : public HierarchicalListBoxModel {
public:
    explicit Sections(std::vector<FakeSection> s) : sections(std::move(s)) {}
    int getNumSections() override { return int(sections.size()); }
    Section getSection(int i) override { return &sections[size_t(i)]; }
    bool canSelectSectionHeader(Section s) override { return at(s).selectable; }
    bool isSectionOpen(Section s) override { return at(s).open; }
    void setSectionOpen(Section s, bool open) override { at(s).open = open; }
    bool isSectionShowingAll(Section s) override { return at(s).expanded; }
    void setSectionShowingAll(Section s, bool all) override { at(s).expanded = all; }
    bool sectionHasHeader(Section s) override { return at(s).header; }
    int getNumItemsInSection(Section s) override { return at(s).items; }
    juce::String getSectionTitle(Section s) override { return at(s).name; }
    void getItemContent(Section, int item, juce::Image &, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        text = "item" + juce::String(item);
        detail = {};
    }
    bool paintItem(Section, int, juce::Graphics &, int, int, bool) override { return paintsItself; }
    bool wrapsSelection() override { return wraps; }
    void itemClicked(Section, int item, const juce::MouseEvent &) override { clicked.push_back(item); }

    static FakeSection &at(Section s) { return *static_cast<FakeSection *>(s); }
    std::vector<FakeSection> sections;
    std::vector<int> clicked;
    bool paintsItself = false;
    bool wraps = true;
};

TEST(HierarchicalListBox, RowsFollowHeadersOpennessAndTheItemLimit) {
    HierarchicalListBoxModel defaults;
    HierarchicalListBox empty(&defaults);
    EXPECT_EQ(empty.getNumRows(), 0);

    struct Case {
        FakeSection section;
        int rows;
        bool more;
    };
    const Case cases[] = {
        {{true, true, 3, "Favourites"}, 4, false},
        {{true, true, 25, "Many"}, 21, true},
        {{true, true, 25, "Many", true}, 26, true},
        {{false, true, 25, "Many"}, 20, true},
        {{true, true, 20, "Twenty"}, 21, false},
        {{true, false, 25, "Closed"}, 1, true},
        {{false, false, 25, "Closed"}, 0, true},
    };
    for (const Case &c : cases) {
        Sections m({c.section});
        HierarchicalListBox box(&m);
        EXPECT_EQ(box.getNumRows(), c.rows) << c.section.name;
        EXPECT_EQ(box.getNumRowsInSection(&m.sections[0]), c.rows) << c.section.name;
        EXPECT_EQ(m.hasMoreItems(&m.sections[0]), c.more) << c.section.name;
    }
}

TEST(HierarchicalListBox, RowsMapToSectionsAndItemsToRows) {
    Sections m({{true, true, 3, "One"}, {true, false, 4, "Two"}, {false, true, 2, "Three"}});
    HierarchicalListBox box(&m);
    ASSERT_EQ(box.getNumRows(), 7);
    struct Case {
        int row, section, item;
        bool header;
    };
    const Case cases[] = {{0, 0, -1, true}, {1, 0, 0, false}, {3, 0, 2, false}, {4, 1, -1, true},
                          {5, 2, 0, false}, {6, 2, 1, false}};
    for (const Case &c : cases) {
        const auto si = box.rowToSectionItem(c.row);
        EXPECT_EQ(si.section, &m.sections[size_t(c.section)]) << c.row;
        EXPECT_EQ(si.item, c.item) << c.row;
        EXPECT_EQ(si.header, c.header) << c.row;
    }
    EXPECT_EQ(box.rowToSectionItem(7).section, nullptr);
    EXPECT_EQ(box.getRowOfItem(&m.sections[0], -1), 0);
    EXPECT_EQ(box.getRowOfItem(&m.sections[0], 2), 3);
    // A closed section still answers where its item would stand.
    EXPECT_EQ(box.getRowOfItem(&m.sections[1], 0), 5);
    EXPECT_EQ(box.getRowOfItem(&m.sections[2], 1), 6);
    FakeSection stranger;
    EXPECT_EQ(box.getRowOfItem(&stranger, 3), 0);
    // Selected rows become item ranges within the section that holds their start.
    juce::SparseSet<int> rows;
    rows.addRange({5, 7});
    void *section = nullptr;
    const juce::SparseSet<int> items = box.getSelectedItemRanges(rows, section);
    EXPECT_EQ(section, &m.sections[2]);
    ASSERT_EQ(items.getNumRanges(), 1);
    EXPECT_EQ(items.getRange(0), juce::Range<int>(0, 2));
}

TEST(HierarchicalListBox, HeaderDrawsTitleCountAndTheShowMoreLink) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    Sections m({{true, true, 3, "Favourites"}, {true, true, 25, "Recent"}});
    HierarchicalListBox box(&m);
    kiv::test::OnDesktop desk(box, {100, 100, 400, 600});
    std::string read = kiv::test::ocr(box);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Favourites (3)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Recent (25)")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Show More")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "item2")) << read;
    box.toggleShowMore(&m.sections[1]);
    EXPECT_EQ(box.getNumRows(), 4 + 26);
    read = kiv::test::ocr(box);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Show Less")) << read;

    // Exactly at the limit: no link, nothing drawn at the right of the header.
    Sections twenty({{true, true, 20, "Twenty"}});
    HierarchicalListBox other(&twenty);
    kiv::test::OnDesktop desk2(other, {100, 100, 400, 300});
    const juce::Image img = kiv::test::snapshot(other);
    EXPECT_EQ(kiv::test::ink(img, {250, 0, 120, 20}, juce::Colour(0xffd3d3d3)), 0);  // left of the scroll bar
    EXPECT_GT(kiv::test::ink(img, {26, 0, 100, 20}, juce::Colour(0xffd3d3d3)), 0);
}

TEST(HierarchicalListBox, RealClicksOnHeadersOpenCloseAndShowAll) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    Sections m({{true, true, 25, "Results"}});
    HierarchicalListBox box(&m);
    // Too narrow for the link to be drawn: a click past x 18 still shows all.
    kiv::test::OnDesktop desk(box, {100, 100, 110, 300});
    void *s = &m.sections[0];
    const int y = box.getRowHeight() / 2;
    desk.click({40, y});
    EXPECT_TRUE(m.isSectionShowingAll(s));
    EXPECT_EQ(box.getNumRows(), 26);
    desk.click({40, y});
    EXPECT_FALSE(m.isSectionShowingAll(s));
    desk.click({10, y});
    EXPECT_FALSE(m.isSectionOpen(s));
    EXPECT_EQ(box.getNumRows(), 1);
    desk.click({10, y});
    EXPECT_TRUE(m.isSectionOpen(s));
    // A click on an item row reaches the model with its item number.
    desk.click({60, y + 2 * box.getRowHeight()});
    ASSERT_EQ(m.clicked.size(), 1u);
    EXPECT_EQ(m.clicked[0], 1);
    // With a link threshold, clicks left of it on the header do nothing.
    box.linkX = 80;
    desk.click({40, y});
    EXPECT_FALSE(m.isSectionShowingAll(s));
}

TEST(HierarchicalListBox, AModelThatPaintsItsItemsGetsNoFill) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    Sections m({{false, true, 3, ""}});
    HierarchicalListBox box(&m);
    box.setColour(juce::ListBox::backgroundColourId, juce::Colours::red);
    kiv::test::OnDesktop desk(box, {100, 100, 200, 100});
    // Item 0 is even: its default fill is 0xfff5f5f5.
    EXPECT_EQ(kiv::test::snapshot(box).getPixelAt(150, 10).getARGB(), 0xfff5f5f5u);
    m.paintsItself = true;
    box.repaint();
    EXPECT_EQ(kiv::test::snapshot(box).getPixelAt(150, 10).getARGB(), 0xffff0000u);
}

TEST(HierarchicalListBox, KeysWrapOnceAndSkipUnselectableHeaders) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    Sections m({{true, true, 2, "A"}, {true, true, 2, "B", false, true}});
    HierarchicalListBox box(&m);
    kiv::test::OnDesktop desk(box, {100, 100, 200, 300});
    const juce::KeyPress down(juce::KeyPress::downKey), up(juce::KeyPress::upKey);
    // From nothing: the first selectable row (the header of A is skipped).
    EXPECT_TRUE(box.handleKey(down));
    EXPECT_EQ(box.getSelectedRow(), 1);
    // Down walks onto B's header, which may be selected.
    box.handleKey(down);
    box.handleKey(down);
    EXPECT_EQ(box.getSelectedRow(), 3);
    box.handleKey(down);
    box.handleKey(down);
    EXPECT_EQ(box.getSelectedRow(), 5);
    // Past the last row: once around to row 1.
    box.handleKey(down);
    EXPECT_EQ(box.getSelectedRow(), 1);
    // Up from row 1 passes the start (row 0 is an unselectable header) and wraps to the end.
    box.handleKey(up);
    EXPECT_EQ(box.getSelectedRow(), 5);
    m.wraps = false;
    box.handleKey(down);
    EXPECT_EQ(box.getSelectedRow(), 5);
    // Other keys go to the model, which does not want them.
    EXPECT_FALSE(box.handleKey(juce::KeyPress('a')));
    // A real arrow key pressed in the list moves through every row, headers included.
    box.selectRow(1);
    desk.key(up);
    EXPECT_EQ(box.getSelectedRow(), 0);
}

TEST(HierarchicalListBox, KeysInAListOfOnlyUnselectableHeadersSelectNothing) {
    Sections m({{true, false, 2, "A"}, {true, false, 2, "B"}});
    HierarchicalListBox box(&m);
    box.selectNextRow();
    EXPECT_EQ(box.getNumSelectedRows(), 0);
    box.selectPreviousRow();
    EXPECT_EQ(box.getNumSelectedRows(), 0);
}

}  // namespace
