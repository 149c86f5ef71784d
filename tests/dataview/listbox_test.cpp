// Tests of the variable-height list box: row geometry from the model's row
// multiples, the rows kept on screen, keys and clicks that select and scroll,
// scrolling to the very end, hover reports, and the older names of the model's
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dataview/listbox.h"
#include "dataview/realinput.h"

namespace {

using kiv::IrregularListBox;

// Rows of given multiples; rows past the end take no height.
class Rows : public kiv::IrregularListBoxModel {
public:
    explicit Rows(std::vector<int> factors) : factors(std::move(factors)) {}
    int getNumRows() override { return int(factors.size()); }
    int getRowHeightMultiple(int row) override {
        return row >= 0 && size_t(row) < factors.size() ? factors[size_t(row)] : 0;
    }
    void paintListBoxItem(int, juce::Graphics &, int, int, bool) override {}
    void listBoxItemClicked(int row, const juce::MouseEvent &) override { clicked.push_back(row); }
    void listBoxItemMouseMoved(int row, const juce::MouseEvent &) override { hovered.push_back(row); }
    void selectedRowsChanged(int last) override { changes.push_back(last); }

    std::vector<int> factors;
    std::vector<int> clicked, hovered, changes;
};

// A model that answers the older names only.
class OldNames : public kiv::IrregularListBoxModel {
public:
    int getNumRows() override { return 2; }
    int getRowHeightFactor(int row) override { return row == 0 ? 2 : 0; }
    void paintListBoxItem(int, juce::Graphics &, int, int, bool) override {}
    void listBoxItemHovered(int row, const juce::MouseEvent &) override { hovered.push_back(row); }
    std::vector<int> hovered;
};

class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override { KIV_NEEDS_DISPLAY(); }

    // A box of the given size showing the model, laid out.
    static std::unique_ptr<IrregularListBox> box(kiv::IrregularListBoxModel &m, int width, int height) {
        auto b = std::make_unique<IrregularListBox>("list", &m);
        b->setSize(width, height);
        b->updateContent();
        return b;
    }
};

TEST_F(ListBoxTest, RowsAreTheirMultiplesOfTheBaseHeight) {
    Rows m({1, 3, 1});
    auto b = box(m, 200, 300);
    ASSERT_EQ(b->getRowHeight(), 22);
    IrregularListBox::ListViewport &vp = *b->getViewport();
    EXPECT_EQ(b->rowBounds(0).getY(), 0);
    EXPECT_EQ(b->rowBounds(1).getY(), 22);
    EXPECT_EQ(b->rowBounds(2).getY(), 88);
    EXPECT_EQ(b->rowBounds(1).getHeight(), 66);
    EXPECT_EQ(vp.totalHeight(), 110);
    EXPECT_EQ(vp.getViewedComponent()->getHeight(), 110);

    struct Case {
        int y, index, at;
    } cases[] = {
        {-5, 0, -1}, {0, 0, 0}, {21, 0, 0}, {22, 0, 1},  // on a boundary: the row above, and the row below
        {23, 1, 1},  {88, 1, 2}, {109, 2, 2}, {110, 2, -1}, {500, 2, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vp.rowIndexForY(c.y), c.index) << "y " << c.y;
        EXPECT_EQ(vp.rowAtY(c.y), c.at) << "y " << c.y;
    }
    EXPECT_EQ(b->getRowContainingPosition(10, 50), 1);
    EXPECT_EQ(b->getRowContainingPosition(-1, 50), -1);
}

// Heights are measured at each content update: rows added, and rows whose
// multiples changed, are laid out anew; a new base height too.
TEST_F(ListBoxTest, UpdatingTheContentMeasuresTheRowsAgain) {
    Rows m({1, 1});
    auto b = box(m, 200, 100);
    IrregularListBox::ListViewport &vp = *b->getViewport();
    EXPECT_EQ(vp.totalHeight(), 44);
    m.factors = {1, 2, 1, 3};
    b->updateContent();
    EXPECT_EQ(vp.totalHeight(), 22 * 7);
    EXPECT_EQ(vp.rowAtY(22 * 3), 2);
    EXPECT_EQ(vp.rowIndexForY(22 * 5), 3);
    EXPECT_EQ(vp.heightOfRows(3), 22 * 4);
    // Rows appended: the update names the first new row, the rows before keep
    // their tops and the new ones are measured.
    m.factors.insert(m.factors.end(), {2, 1});
    b->updateContent(4);
    EXPECT_EQ(vp.totalHeight(), 22 * 10);
    EXPECT_EQ(vp.heightOfRows(5), 22 * 9);
    EXPECT_EQ(vp.rowAtY(22 * 9), 5);
    m.factors = {2};
    b->updateContent();
    EXPECT_EQ(vp.totalHeight(), 44);
    EXPECT_EQ(vp.rowAtY(44), -1);
    b->setRowHeight(10);
    EXPECT_EQ(vp.totalHeight(), 20);
    EXPECT_EQ(vp.heightOfRows(3), 20) << "rows past the end take what the model gives them";
}

TEST_F(ListBoxTest, AnEmptyModelHasNoRowsAndRowsOfNoHeightAreNeverFound) {
    Rows empty({});
    auto b = box(empty, 200, 100);
    EXPECT_EQ(b->getViewport()->rowIndexForY(10), -1);
    EXPECT_EQ(b->getViewport()->rowAtY(0), -1);
    EXPECT_EQ(b->getViewport()->totalHeight(), 0);
    EXPECT_EQ(b->getViewport()->getNumRowComponents(), 0);

    Rows gaps({1, 0, 1});
    auto g = box(gaps, 200, 100);
    EXPECT_EQ(g->getViewport()->rowAtY(22), 2);
    EXPECT_EQ(g->getViewport()->rowAtY(21), 0);
}

// One component paints the rows: a paint draws only the rows on screen, and
// only a model that gives rows components of their own has any, for the rows
// on screen, each kept with its row while it stays there.
TEST_F(ListBoxTest, OnlyTheRowsOnScreenArePaintedOrHaveTheModelsComponents) {
    struct Painted : Rows {
        using Rows::Rows;
        void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool) override {
            painted.push_back(row);
            g.setColour(juce::Colours::red);
            g.fillRect(0, 0, width, height);
        }
        juce::Component *refreshComponentForRow(int row, bool, juce::Component *existing) override {
            if (!withComponents) return nullptr;
            if (!existing) {
                existing = new juce::Component;
                made++;
            }
            existing->setComponentID(juce::String(row));
            return existing;
        }
        std::vector<int> painted;
        bool withComponents = false;
        int made = 0;
    };
    Painted m(std::vector<int>(1000, 2));
    auto b = box(m, 200, 100);
    b->setVisible(true);
    b->updateContent();
    // 44-px rows in a 100-px view: rows 0, 1 and part of 2.
    EXPECT_EQ(b->getViewport()->getLastWholeIndex(), 2);
    EXPECT_EQ(b->getViewport()->getNumRowComponents(), 0);
    juce::Image image(juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g(image);
        b->paintEntireComponent(g, false);
    }
    EXPECT_EQ(m.painted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(image.getPixelAt(10, 95), juce::Colour(juce::Colours::red)) << "the part of row 2 on screen";

    m.withComponents = true;
    b->updateContent();
    ASSERT_EQ(b->getViewport()->getNumRowComponents(), 3);
    for (int row = 0; row < 3; row++) {
        juce::Component *c = b->getComponentForRowNumber(row);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getComponentID(), juce::String(row));
        EXPECT_EQ(b->getRowNumberOfComponent(c), row);
        EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(0, 44 * row, b->getViewport()->getViewedComponent()->getWidth(), 44));
    }
    EXPECT_EQ(b->getComponentForRowNumber(3), nullptr);
    // Scrolled past row 0: rows 1 and 2 keep theirs, row 3 gets row 0's.
    juce::Component *second = b->getComponentForRowNumber(1);
    b->getViewport()->setViewPosition(0, 50);
    EXPECT_EQ(b->getComponentForRowNumber(1), second);
    EXPECT_EQ(b->getComponentForRowNumber(0), nullptr);
    ASSERT_NE(b->getComponentForRowNumber(3), nullptr);
    EXPECT_EQ(b->getComponentForRowNumber(3)->getComponentID(), "3");
    EXPECT_EQ(m.made, 3);
}

TEST_F(ListBoxTest, PageDownMovesByTheRowsOnScreen) {
    Rows m({1, 3, 1});
    IrregularListBox b("list", &m);
    kiv::test::OnDesktop shown(b, {40, 40, 200, 60});
    b.updateContent();
    EXPECT_EQ(b.getViewport()->countRowsOnScreen(), 3);
    EXPECT_EQ(b.getNumRowsOnScreen(), 3);
    b.selectRow(0);
    shown.key(juce::KeyPress(juce::KeyPress::pageDownKey));
    EXPECT_EQ(b.getSelectedRow(), 2);
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 50);  // row 2 is brought fully into view
    shown.key(juce::KeyPress(juce::KeyPress::homeKey));
    EXPECT_EQ(b.getSelectedRow(), 0);
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 0);
}

TEST_F(ListBoxTest, ClickingThePartlyShownBottomRowSelectsItWithoutScrolling) {
    Rows m({1, 3, 1});
    IrregularListBox b("list", &m);
    kiv::test::OnDesktop shown(b, {40, 40, 200, 60});
    b.updateContent();
    shown.click({30, 50});
    EXPECT_EQ(b.getSelectedRow(), 1);
    EXPECT_EQ(m.clicked, std::vector<int>{1});
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 0);
    // Selected from the keyboard, the same row scrolls: a row a screenful
    // below the last selection is brought to the top.
    b.selectRow(0);
    shown.key(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(b.getSelectedRow(), 1);
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 22);
}

TEST_F(ListBoxTest, ShiftAndCommandClicksExtendAndFlipTheSelection) {
    Rows m(std::vector<int>(10, 1));
    IrregularListBox b("list", &m);
    b.setMultipleSelectionEnabled(true);
    kiv::test::OnDesktop shown(b, {40, 40, 200, 220});
    b.updateContent();
    shown.click({10, 5});                                                            // row 0
    shown.click({10, 22 * 3 + 5}, juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::shiftModifier);  // rows 0..3
    EXPECT_EQ(b.getNumSelectedRows(), 4);
    EXPECT_EQ(b.getLastRowSelected(), 3);
    shown.click({10, 22 + 5}, juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::commandModifier);  // flips row 1
    EXPECT_FALSE(b.isRowSelected(1));
    EXPECT_EQ(b.getNumSelectedRows(), 3);
    shown.key(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ(b.getNumSelectedRows(), 10);
}

TEST_F(ListBoxTest, ShowingTheRowPastTheEndScrollsToTheVeryEnd) {
    Rows m({1, 1, 1, 1, 1, 1, 1, 1, 3, 2});  // 13 lines, 286 px
    IrregularListBox b("list", &m);
    kiv::test::OnDesktop shown(b, {40, 40, 200, 100});
    b.updateContent();
    b.scrollToShowRow(m.getNumRows());
    const int visible = b.getViewport()->getMaximumVisibleHeight();
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 286 - visible);
    // A row above the first whole row is brought to the top.
    b.scrollToShowRow(2);
    EXPECT_EQ(b.getViewport()->getViewPositionY(), 44);
}

TEST_F(ListBoxTest, ATruncatedModelDropsTheSelectionPastItsEnd) {
    Rows m(std::vector<int>(6, 1));
    auto b = box(m, 200, 200);
    b->setMultipleSelectionEnabled(true);
    b->selectRangeOfRows(1, 5);
    m.factors.resize(3);
    m.changes.clear();
    b->updateContent();
    EXPECT_EQ(b->getNumSelectedRows(), 2);
    EXPECT_EQ(b->getLastRowSelected(), 1);
    EXPECT_EQ(m.changes, std::vector<int>{1});
}

TEST_F(ListBoxTest, HoveringReportsRowsAndTheOlderNamesServeToo) {
    Rows m({1, 1});
    IrregularListBox b("list", &m);
    kiv::test::OnDesktop shown(b, {40, 40, 200, 100});
    b.updateContent();
    shown.move({10, 5});
    shown.move({10, 30});
    shown.move({10, 80});  // below the rows
    ASSERT_GE(m.hovered.size(), 3u);
    EXPECT_EQ(m.hovered[0], 0);
    EXPECT_EQ(m.hovered[1], -1);  // leaving row 0
    EXPECT_EQ(m.hovered.back(), -1);
    EXPECT_NE(std::find(m.hovered.begin(), m.hovered.end(), 1), m.hovered.end());

    OldNames old;
    IrregularListBox o("old", &old);
    kiv::test::OnDesktop shownOld(o, {300, 40, 200, 100});
    o.updateContent();
    EXPECT_EQ(o.getViewport()->totalHeight(), 44);
    shownOld.move({10, 5});
    ASSERT_FALSE(old.hovered.empty());
    EXPECT_EQ(old.hovered[0], 0);
}

}  // namespace
