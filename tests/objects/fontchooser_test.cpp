// The Fonts window's content on a real desktop window under Xvfb: the size
// field and size list for whole and fractional sizes, real clicks on a
// typeface writing the global object's font name, presets that write nothing,
// the fixed-width filter over the installed fonts, and type-ahead.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "app/preferences.h"
#include "dataview/realinput.h"
#include "kiv/attribute.h"
#include "kiv/symbol.h"
#include "objects/fontchooser.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

class FontChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        kiv = kivobject_init();
        ASSERT_NE(kiv, nullptr);
        object_attr_setsym(kiv, S("fontpanelfontname"), S("Untouched"));
        object_attr_setfloat(kiv, S("fontpanelfontsize"), 99);
        panel = std::make_unique<FontPanelComponent>();
        desk = std::make_unique<OnDesktop>(*panel, juce::Rectangle<int>{100, 100, 500, 360});
    }
    void TearDown() override {
        desk.reset();
        panel.reset();
    }
    std::string fontname() { return object_attr_getsym(kiv, S("fontpanelfontname"))->name; }
    // A real click on a row of a list.
    void click_row(FontPanelListBox &list, int row) {
        list.scrollToEnsureRowIsOnscreen(row);
        const auto r = list.getRowPosition(row, true);
        desk->click(panel->getLocalPoint(&list, r.getCentre()));
    }

    void *kiv = nullptr;
    std::unique_ptr<FontPanelComponent> panel;
    std::unique_ptr<OnDesktop> desk;
};

TEST_F(FontChooserTest, AWholeSizeSelectsItsRowAndAFractionalOneShowsOnlyInTheField) {
    panel->selectFont("Liberation Sans", "Regular", 12, false);
    EXPECT_EQ(panel->sizeField().getText(), "12");
    EXPECT_EQ(panel->sizeList().getSelectedRow(), 3);  // 9 10 11 12
    panel->selectFont("Liberation Sans", "Regular", 10.5f, false);
    EXPECT_EQ(panel->sizeField().getText(), "10.5");
    EXPECT_EQ(panel->sizeList().getNumSelectedRows(), 0);
    const juce::Image img = snapshot(*panel);
    const std::string read = ocr(img.getClippedImage(panel->getLocalArea(&panel->sizeField(),
                                                                          panel->sizeField().getLocalBounds())));
    EXPECT_TRUE(ocr_contains(read, "10.5")) << read;
    // Presets write nothing.
    EXPECT_EQ(fontname(), "Untouched");
    EXPECT_EQ(object_attr_getfloat(kiv, S("fontpanelfontsize")), 99);
}

TEST_F(FontChooserTest, ClickingATypefaceWritesTheFamilyAndStyleAndRegularWritesTheFamilyAlone) {
    panel->selectFont("Liberation Sans", "Regular", 12, false);
    const juce::StringArray styles = panel->typefaceModel().getItems();
    const int bold = styles.indexOf("Bold"), regular = styles.indexOf("Regular");
    ASSERT_GE(bold, 0) << styles.joinIntoString(",").toStdString();
    ASSERT_GE(regular, 0);
    click_row(panel->typefaceList(), bold);
    EXPECT_EQ(fontname(), "Liberation Sans Bold");
    EXPECT_EQ(object_attr_getfloat(kiv, S("fontpanelfontsize")), 12);
    click_row(panel->typefaceList(), regular);
    EXPECT_EQ(fontname(), "Liberation Sans");
    // A size row writes the size; the family is kept.
    click_row(panel->sizeList(), 6);  // 18
    EXPECT_EQ(object_attr_getfloat(kiv, S("fontpanelfontsize")), 18);
    EXPECT_EQ(panel->sizeField().getText(), "18");
    EXPECT_EQ(fontname(), "Liberation Sans");
}

TEST_F(FontChooserTest, TheFixedWidthFilterListsOnlyMonospacedFamilies) {
    panel->selectFont("DejaVu Sans Mono", "Book", 12, true);
    const juce::StringArray fixed = panel->familyModel().getItems();
    EXPECT_TRUE(fixed.contains("DejaVu Sans Mono"));
    EXPECT_FALSE(fixed.contains("DejaVu Sans"));
    EXPECT_FALSE(fixed.contains("Liberation Sans"));
    panel->setFixedWidthOnly(false);
    EXPECT_TRUE(panel->familyModel().getItems().contains("DejaVu Sans"));
}

TEST_F(FontChooserTest, TypeAheadStepsThroughRepeatedLettersAndMatchesPrefixesFromTheSelectedRow) {
    juce::ListBox list;
    StringArrayListBoxModel model(list, {"Arial", "Avenir", "Bodoni", "arca", "Baskerville"}, juce::Font(12.0f),
                                  nullptr);
    struct Case {
        int selected;  // -1: none
        const char *typed;
        int row;
    };
    const Case cases[] = {
        {-1, "a", 1},   // one letter: after the start row
        {1, "a", 3},    // the next row starting with it, letters without case
        {3, "aa", 0},   // one letter repeated: wraps round
        {0, "ar", 0},   // the start row itself matches
        {1, "ar", 3},   // else the next that does
        {2, "zz", 2},   // none: the start row
    };
    for (const auto &c : cases) {
        list.deselectAllRows();
        if (c.selected >= 0) list.selectRow(c.selected);
        EXPECT_EQ(model.findNextMatch(c.typed), c.row) << c.selected << " " << c.typed;
    }
}

TEST(FontPanelSizeText, OneDecimalWithoutATrailingZero) {
    EXPECT_EQ(fontpanel_sizetext(12), "12");
    EXPECT_EQ(fontpanel_sizetext(10.5f), "10.5");
    EXPECT_EQ(fontpanel_sizetext(0), "");
    EXPECT_EQ(fontpanel_sizetext(-3), "");
}

}  // namespace
}  // namespace kiv::test
