// Tests of the sectioned table list box: rows mapped to sections (headers,
// closed sections, row limits and the show-more link), selections converted
// to section rows, real clicks on a header row, and the keyboard walk that
// skips headers; content updates that keep a header row's component and
// skip columns without cell components.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dataview/realinput.h"
#include "dataview/tablebox.h"
#include "support/ui/drawntext.h"

namespace {

using kiv::HierarchicalTableListBox;
using kiv::HierarchicalTableListBoxModel;

struct FakeSection {
    bool header = true;
    bool open = true;
    bool all = false;
    int rows = 0;
    const char *title = "";
};

// Sections from a list; the limit is the interface's default (20).
class Sections : public HierarchicalTableListBoxModel {
public:
    explicit Sections(std::vector<FakeSection> s) : sections(std::move(s)) {}
    int getNumSections() override { return int(sections.size()); }
    Section getSection(int i) override { return &sections[size_t(i)]; }
    bool isSectionOpen(Section s) override { return at(s).open; }
    void setSectionOpen(Section s, bool open) override { at(s).open = open; }
    bool isSectionShowingAll(Section s) override { return at(s).all; }
    void setSectionShowingAll(Section s, bool all) override { at(s).all = all; }
    bool sectionHasHeader(Section s) override { return at(s).header; }
    int getNumRowsInSection(Section s) override { return at(s).rows; }
    juce::String getSectionTitle(Section s) override { return at(s).title; }
    void selectedRowChanged(Section, int row) override { changes.push_back(row); }
    void selectionCleared() override { changes.push_back(-100); }

    static FakeSection &at(Section s) { return *static_cast<FakeSection *>(s); }
    std::vector<FakeSection> sections;
    std::vector<int> changes;
};

TEST(HierarchicalTableListBox, RowsMapToSectionsHeadersAndClosedSections) {
    Sections m({{true, true, false, 3, "One"}, {true, false, false, 4, "Two"}});
    HierarchicalTableListBox box(&m);
    ASSERT_EQ(box.getNumRows(), 5);
    struct Case {
        int row;
        int section;
        int within;
        bool header;
    };
    const Case cases[] = {{0, 0, -1, true}, {1, 0, 0, false}, {3, 0, 2, false}, {4, 1, -1, true}};
    for (const Case &c : cases) {
        const auto sr = box.rowToSectionRow(c.row);
        EXPECT_EQ(sr.section, &m.sections[size_t(c.section)]) << c.row;
        EXPECT_EQ(sr.row, c.within) << c.row;
        EXPECT_EQ(sr.header, c.header) << c.row;
    }
    EXPECT_EQ(box.rowToSectionRow(5).section, nullptr);
    EXPECT_EQ(box.rowForSectionRow(&m.sections[0], 2), 3);
    EXPECT_EQ(box.rowForSectionRow(&m.sections[1], 0), -1);
    FakeSection stranger;
    EXPECT_EQ(box.rowForSectionRow(&stranger, 0), 0);
    // A row of a closed section cannot be selected.
    box.selectSectionRow(&m.sections[1], 0, true);
    EXPECT_EQ(box.getNumSelectedRows(), 0);
}

TEST(HierarchicalTableListBox, RowLimitHidesRowsBehindTheShowMoreLink) {
    Sections m({{true, true, false, 25, "Results"}});
    HierarchicalTableListBox box(&m);
    void *s = &m.sections[0];
    EXPECT_EQ(box.getNumRows(), 21);
    EXPECT_TRUE(m.sectionHasHiddenRows(s));
    EXPECT_EQ(m.getShowMoreText(s), "Show 5 More");
    box.toggleSectionShowingAll(s);
    EXPECT_EQ(box.getNumRows(), 26);
    EXPECT_EQ(m.getShowMoreText(s), "Show First 20 Results");
    // No limit: every row, no link.
    class NoLimit : public Sections {
    public:
        using Sections::Sections;
        int getSectionRowLimit(Section) override { return 0; }
    } unlimited({{true, true, false, 30, "All"}});
    HierarchicalTableListBox all(&unlimited);
    EXPECT_EQ(all.getNumRows(), 31);
    EXPECT_FALSE(unlimited.sectionHasHiddenRows(&unlimited.sections[0]));
}

TEST(HierarchicalTableListBox, SelectionFromAHeaderRowConvertsToMinusOne) {
    // Rows: 0 A's header, 1 to 3 A's rows, 4 B's header, 5 on B's rows.
    Sections m({{true, true, false, 3, "A"}, {true, true, false, 5, "B"}});
    HierarchicalTableListBox box(&m);
    juce::SparseSet<int> rows;
    rows.addRange({5, 8});
    void *section = nullptr;
    juce::SparseSet<int> within = box.selectedRowsToSectionRows(rows, section);
    EXPECT_EQ(section, &m.sections[1]);
    ASSERT_EQ(within.getNumRanges(), 1);
    EXPECT_EQ(within.getRange(0), juce::Range<int>(0, 3));
    rows.clear();
    rows.addRange({4, 7});  // starts at B's header
    within = box.selectedRowsToSectionRows(rows, section);
    ASSERT_EQ(within.getNumRanges(), 1);
    EXPECT_EQ(within.getRange(0), juce::Range<int>(-1, 2));
    // Each call answers a set of its own.
    juce::SparseSet<int> other;
    other.addRange({1, 2});
    juce::SparseSet<int> first = box.selectedRowsToSectionRows(other, section);
    EXPECT_EQ(within.getRange(0), juce::Range<int>(-1, 2));
    EXPECT_EQ(first.getRange(0), juce::Range<int>(0, 1));
}

TEST(HierarchicalTableListBox, SelectedDataRowsKeepTheirOwnSections) {
    Sections m({{true, true, false, 2, "A"}, {true, true, false, 5, "B"}});
    HierarchicalTableListBox box(&m);
    box.setMultipleSelectionEnabled(true);
    box.selectRow(1);
    box.selectRow(3, false, false);  // B's header
    box.selectRow(5, false, false);
    const auto rows = box.selectedDataRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, &m.sections[0]);
    EXPECT_EQ(rows[0].second, 0);
    EXPECT_EQ(rows[1].first, &m.sections[1]);
    EXPECT_EQ(rows[1].second, 1);
}

TEST(HierarchicalTableListBox, KeyboardWalkSkipsHeadersAndReportsThem) {
    Sections m({{true, true, false, 1, "A"}, {true, true, false, 1, "B"}});
    HierarchicalTableListBox box(&m);
    box.selectRow(1);
    box.selectNextRow();  // over B's header to B's row
    EXPECT_EQ(box.getSelectedRow(0), 3);
    box.selectNextRow();  // at the end: stays
    EXPECT_EQ(box.getSelectedRow(0), 3);
    box.selectPreviousRow();
    EXPECT_EQ(box.getSelectedRow(0), 1);
    m.changes.clear();
    box.selectRow(2);  // a header row selected by other means
    ASSERT_FALSE(m.changes.empty());
    EXPECT_EQ(m.changes.back(), -100);
}

TEST(HierarchicalTableListBox, RealClicksOnAHeaderOpenCloseAndShowAll) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    Sections m({{true, true, false, 25, "Results"}});
    HierarchicalTableListBox box(&m);
    box.getHeader().addColumn("name", 1, 300);
    box.setHeaderHeight(20);
    kiv::test::OnDesktop desk(box, {100, 100, 400, 300});
    box.updateContent();
    auto *header = dynamic_cast<kiv::HTLBSectionHeaderComponent *>(box.getCellComponent(1, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->getWidth(), box.getVisibleRowWidth());
    // The header row shows its title and the link.
    const std::string read = kiv::test::ocr(box);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Results")) << read;
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Show 5 More")) << read;
    const int rowH = box.getRowHeight();
    const int y = 20 + rowH / 2;
    void *s = &m.sections[0];
    // Between the title and the link: nothing.
    desk.click({60, y});
    EXPECT_TRUE(m.isSectionOpen(s));
    EXPECT_FALSE(m.isSectionShowingAll(s));
    // On the link: show all.
    header = dynamic_cast<kiv::HTLBSectionHeaderComponent *>(box.getCellComponent(1, 0));
    ASSERT_NE(header, nullptr);
    desk.click({header->getShowMoreX() + 10, y});
    EXPECT_TRUE(m.isSectionShowingAll(s));
    EXPECT_EQ(box.getNumRows(), 26);
    // On the triangle: closed.
    desk.click({10, y});
    EXPECT_FALSE(m.isSectionOpen(s));
    EXPECT_EQ(box.getNumRows(), 1);
    // No header click selects the row.
    EXPECT_EQ(box.getNumSelectedRows(), 0);
}

// A header row keeps its component across content updates while its section
// stays: the component follows the row's selected state in what it draws,
// and a header row that now belongs to another section gets a component of
// that section.
TEST(HierarchicalTableListBox, ContentUpdatesKeepAHeaderComponentWhileItsSectionStays) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    class Selectable : public Sections {
    public:
        using Sections::Sections;
        bool canSelectSectionHeader(Section) override { return true; }
        bool useGradientSectionHeader(Section) override { return false; }
        juce::Colour getSectionHeaderColour(Section, bool selected) override {
            return selected ? juce::Colour(0xffd02020) : juce::Colour(0xff20a020);
        }
    } m({{true, true, false, 2, "Alpha"}, {true, true, false, 2, "Beta"}});
    HierarchicalTableListBox box(&m);
    box.getHeader().addColumn("name", 1, 300);
    box.setHeaderHeight(20);
    kiv::test::OnDesktop desk(box, {100, 100, 400, 300});
    box.updateRows();
    auto headerAt = [&box](int row) { return dynamic_cast<kiv::HTLBSectionHeaderComponent *>(box.getCellComponent(1, row)); };
    auto *first = headerAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSection(), &m.sections[0]);
    const int y = 20 + box.getRowHeight() / 2;
    auto fillAt = [&box, y] { return kiv::test::snapshot(box).getPixelAt(200, y).withAlpha(juce::uint8(0xff)); };
    EXPECT_EQ(fillAt(), juce::Colour(0xff20a020));

    box.updateRows();
    EXPECT_EQ(headerAt(0), first);
    box.selectRow(0);
    EXPECT_EQ(headerAt(0), first);
    EXPECT_EQ(fillAt(), juce::Colour(0xffd02020));
    box.deselectAllRows();
    EXPECT_EQ(fillAt(), juce::Colour(0xff20a020));

    // The first section loses its header and rows: row 0 is Beta's header.
    m.sections[0].header = false;
    m.sections[0].rows = 0;
    box.updateRows();
    auto *now = headerAt(0);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->getSection(), &m.sections[1]);
    const std::string read = kiv::test::ocr(box);
    EXPECT_TRUE(kiv::test::ocr_contains(read, "Beta")) << read;
    EXPECT_FALSE(kiv::test::ocr_contains(read, "Alpha")) << read;
    // A header row that became a data row has no header component.
    m.sections[0].rows = 1;
    box.updateRows();
    EXPECT_EQ(headerAt(0), nullptr);
    EXPECT_EQ(headerAt(1)->getSection(), &m.sections[1]);
}

// A content update asks for cell components only in columns that may have
// them; an existing component is still handed to the model to delete.
TEST(HierarchicalTableListBox, ContentUpdatesSkipColumnsWithoutCellComponents) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    class Cells : public Sections {
    public:
        using Sections::Sections;
        bool columnHasCellComponents(int columnId) override { return columnId != 1 || firstHasCells; }
        juce::Component *refreshComponentForCell(Section, int row, int columnId, bool,
                                                 juce::Component *existing) override {
            asked.insert(columnId);
            if (columnId == 1 && !firstHasCells) {
                delete existing;
                return nullptr;
            }
            if (existing) return existing;
            auto *c = new juce::Label({}, juce::String(row));
            return c;
        }
        bool firstHasCells = true;
        std::set<int> asked;
    } m({{false, true, false, 3, ""}});
    HierarchicalTableListBox box(&m);
    box.getHeader().addColumn("one", 1, 100);
    box.getHeader().addColumn("two", 2, 100);
    kiv::test::OnDesktop desk(box, {100, 100, 300, 200});
    box.updateRows();
    EXPECT_EQ(m.asked, (std::set<int>{1, 2}));
    EXPECT_NE(box.getSectionCellComponent(1, &m.sections[0], 0), nullptr);
    // Column 1 stops having components: its shown ones still go to the model.
    m.firstHasCells = false;
    m.asked.clear();
    box.updateRows();
    EXPECT_EQ(m.asked, (std::set<int>{1, 2}));
    EXPECT_EQ(box.getSectionCellComponent(1, &m.sections[0], 0), nullptr);
    // With none left, column 1 is no longer asked about.
    m.asked.clear();
    box.updateRows();
    EXPECT_EQ(m.asked, (std::set<int>{2}));
    EXPECT_NE(box.getSectionCellComponent(2, &m.sections[0], 2), nullptr);
}

}  // namespace
