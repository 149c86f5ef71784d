// Tests of the data view on screen: the component made for a patcher view,
// rows and cells rendered and sampled, notifications, real clicks and keys,
// the cell services, captions, the info button and the click screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dataview/dataviewsyms.h"
#include "graphics/graphics.h"
#include "graphics/uitime.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "os/testanswer.h"
#include "shell/bubbles.h"
#include "shell/popupmenu.h"
#include "support/support.h"
#include "views/canvas/canvastransform.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

jdataview_section *first(jdataview *dv) { return jdataview_getdefaultsection(dv); }

// Compares whole strings, so "selected a 2" does not count "selected a 20". The count covers what
// was heard since the last heard().clear(), which is why the tests clear just before the step they
// measure.
long count_of(const std::string &what) {
    long n = 0;
    for (const std::string &h : heard()) n += h == what;
    return n;
}

// ---- rows and painting ----

TEST_F(DataViewTest, OwnSectionsShowEveryRowWithoutALink) {
    NEED_DISPLAY();
    make(30);
    jdataview_section_setheadervisible(first(dv), 1);
    refresh();
    // 30 data rows and the header row make 31. The table list box's default limit of 20 would
    // leave 21 rows and a show-more link, so the view must lift that limit for sections of its
    // own.
    EXPECT_EQ(view->getTable()->getNumRows(), 31);
    EXPECT_FALSE(view->sectionHasHiddenRows(first(dv)));
    EXPECT_EQ(jdataview_getview(dv, nullptr), static_cast<juce::Component *>(view));
}

TEST_F(DataViewTest, RowsArePaintedInStripesWithInsetsAndSelection) {
    NEED_DISPLAY();
    make(4);
    // A channel of 0.8 reads back as 204 and one of 0.6 as 153. Red tells colour 2 from colour 1
    // (204 against 51), and so does blue (51 against 153), so one channel is enough in the checks
    // below.
    jrgba one{0.2, 0.4, 0.6, 1}, two{0.8, 0.8, 0.2, 1}, sel{0, 0, 1, 1};
    jdataview_setrowcolor1(dv, &one);
    jdataview_setrowcolor2(dv, &two);
    jdataview_setselectcolor(dv, &sel);
    jdataview_setinset(dv, 2);
    jdataview_setheight(dv, 18);
    refresh();
    auto *table = view->getTable();
    ASSERT_EQ(table->getRowHeight(), 18);
    table->selectRow(1);
    // The selection is drawn at full strength while the focus is in the view, so the focus has to
    // be gone before the first snapshot for the half-alpha check to hold.
    juce::Component::unfocusAllComponents();
    const juce::Image img = snapshot(*view);
    const int top = table->getHeader().getHeight();
    // Reads from the one snapshot above, so later changes to the view do not show here. The 18 is
    // the row height asserted before; a different height would make every sample land in the wrong
    // row.
    auto at = [&](int row, int y) { return img.getPixelAt(250, top + row * 18 + y); };
    // Row 0 (even): row colour 2 from y 2 to 15, white lines at y 0 and 17.
    EXPECT_EQ(at(0, 0), juce::Colours::white);
    EXPECT_EQ(at(0, 17), juce::Colours::white);
    for (int y : {2, 9, 15}) EXPECT_EQ(at(0, y).getRed(), juce::uint8(204)) << y;
    EXPECT_EQ(at(2, 5).getRed(), juce::uint8(204));
    EXPECT_EQ(at(3, 5).getBlue(), juce::uint8(153));  // odd: colour 1
    // Row 1 selected: no white lines, the selection colour at half its alpha (no focus).
    EXPECT_EQ(at(1, 0).getAlpha(), 0);
    EXPECT_EQ(at(1, 17).getAlpha(), 0);
    // Half of 255 is 127.5, hence 127 with a tolerance of 2. The colour is read back
    // unpremultiplied, so blue is still 255 although the band is half transparent.
    const juce::Colour band = at(1, 8);
    EXPECT_NEAR(band.getAlpha(), 127, 2);
    EXPECT_EQ(band.getBlue(), 255);
    EXPECT_EQ(band.getRed(), 0);
    // With the keyboard focus in the view: the full colour.
    table->grabKeyboardFocus();
    // The same point as the band above, row 1 at y 8, but from a new snapshot because the first
    // one was taken without the focus.
    EXPECT_EQ(snapshot(*view).getPixelAt(250, top + 18 + 8), juce::Colour(0xff0000ff));
}

// With c narrowed to 50 the columns cover x 0 to 99, 100 to 199 and 200 to 249. The samples at 50,
// 150 and 225 fall inside a, b and c, and the one at 300 lies past the last column, where row 0
// shows its even-row colour.
TEST_F(DataViewTest, CellColoursColourEachColumnAndTheRestTakesTheRowColour) {
    NEED_DISPLAY();
    make(2, true);
    jrgba two{0.8, 0.8, 0.2, 1};
    jdataview_setrowcolor2(dv, &two);
    jdataview_setinset(dv, 0);
    jcolumn_setwidth(c, 50);  // leaves a strip right of the last column
    refresh();
    const juce::Image img = snapshot(*view);
    const int y = view->getTable()->getHeader().getHeight() + 5;
    EXPECT_EQ(img.getPixelAt(50, y), juce::Colour(0xffff0000));
    EXPECT_EQ(img.getPixelAt(150, y), juce::Colour(0xff00ff00));
    EXPECT_EQ(img.getPixelAt(225, y), juce::Colour(0xff0000ff));
    EXPECT_EQ(img.getPixelAt(300, y), juce::Colour(jrgba_to_colour(0.8, 0.8, 0.2, 1)));
}

TEST_F(DataViewTest, CellTextIsDrawnAndTheStripesGoOnBelowTheRows) {
    NEED_DISPLAY();
    make(3);
    jdataview_setfontsize(dv, 16);
    for (jcolumn *col : {a, b, c}) jcolumn_setcelltextcolormsg(col, gensym("textcolour"));
    jcolumn_setlabel(a, gensym("Alpha"));
    // The number in the key is the row object, which counts from 1, not the row index. {"a", 1} is
    // therefore the text of row 0, and {"c", 3} that of row 2, the last of the three.
    cell_texts()[{"a", 1}] = "apples";
    cell_texts()[{"c", 3}] = "cherries";
    refresh();
    const std::string read = ocr(*view);
    EXPECT_TRUE(ocr_contains(read, "apples")) << read;
    EXPECT_TRUE(ocr_contains(read, "cherries")) << read;
    EXPECT_TRUE(ocr_contains(read, "Alpha")) << read;  // the header
    // Below row 2 the bands continue with the parity of rows 3, 4, ...
    const juce::Image img = snapshot(*view);
    const int top = view->getTable()->getHeader().getHeight();
    const int rh = view->getTable()->getRowHeight();
    // The flag is true for odd rows. The names mean row colours 1 and 2, not rows 1 and 2: the
    // sample in the place of row 3 must match the odd colour and the one in the place of row 4 the
    // even colour.
    const juce::Colour row1 = view->rowColourForParity(true, nullptr);
    const juce::Colour row2 = view->rowColourForParity(false, nullptr);
    EXPECT_EQ(img.getPixelAt(200, top + 3 * rh + rh / 2), row1);
    EXPECT_EQ(img.getPixelAt(200, top + 4 * rh + rh / 2), row2);
}

TEST_F(DataViewTest, AutoSizeWidthsMeasureTextsOfMenuAndPlainColumns) {
    NEED_DISPLAY();
    make(2);
    // The long text sits in the second row, so the answer is right only if the measuring goes past
    // the first row.
    cell_texts()[{"a", 2}] = "a rather longer text";
    jcolumn_setautosize(a, 1);
    jcolumn_setrowcomponentmsg(a, gensym("cellcomponent"));
    cell_kind() = 5;
    const int text = int(std::ceil(view->getFont().getStringWidthFloat("a rather longer text")));
    // The text width is rounded up before the fixed 28 pixels are added: a text measuring 130.2
    // gives 131 + 28 = 159.
    EXPECT_EQ(view->getColumnAutoSizeWidth(first(dv), a->id), text + 20 + 8);
    jcolumn_setminwidth(b, 0);
    jcolumn_setwidth(b, 0);
    // Column b does not size itself and its width has just been set to 0, yet the answer is 100
    // and not 0.
    EXPECT_EQ(view->getColumnAutoSizeWidth(first(dv), b->id), 100);
    EXPECT_EQ(view->getColumnAutoSizeWidth(first(dv), c->id), 100);
    jcolumn_setautosize(a, 0);
    EXPECT_EQ(jcolumn_getautosize(a), 0);
    EXPECT_EQ(view->getColumnAutoSizeWidth(first(dv), a->id), 100) << "back to its set width";
}

// A canvas at twice the size.
class ZoomedCanvas : public views::ZoomableComponent {
public:
    // Base classes are built before members, so the base receives the address of a transform that
    // does not exist yet. The scale can be set only here in the body, once the member has been
    // constructed.
    ZoomedCanvas() : views::ZoomableComponent(&transform) { transform.scale = 2.0; }
    void getCanvasRect(double &x, double &y, double &w, double &h) const override { x = y = 0, w = h = 100; }
    views::CanvasTransform transform;
};

TEST_F(DataViewTest, AutoSizeWidthsScaleWithTheCanvas) {
    NEED_DISPLAY();
    ZoomedCanvas canvas;
    void *pv = fake_view(&canvas);
    objects.push_back(pv);
    // The third argument ties the view to the patcher view made on the zoomed canvas; the zoom of
    // 2 reaches the view through it.
    make(1, false, pv);
    cell_texts()[{"a", 1}] = "a rather longer text";
    jcolumn_setautosize(a, 1);
    jcolumn_setrowcomponentmsg(a, gensym("cellcomponent"));
    cell_kind() = 5;
    const int text = int(std::ceil(view->getFont().getStringWidthFloat("a rather longer text")));
    // The factor covers the whole width, the 28 added pixels included, and comes after the
    // rounding: a text of 130 gives 2 * 158 = 316. The font itself is measured without the zoom.
    EXPECT_EQ(view->getColumnAutoSizeWidth(first(dv), a->id), 2 * (text + 20 + 8));
}

// ---- notifications ----

TEST_F(DataViewTest, HiddenColumnsSingleCellsAndRowsOffScreen) {
    NEED_DISPLAY();
    make(40);
    void *listener = notification_listener(dv);
    objects.push_back(listener);
    auto &header = view->getTable()->getHeader();
    jcolumn *d = jdataview_addcolumn_hidden(dv, gensym("d"), nullptr);
    // Passing false counts hidden columns too. An index of 0 or more shows that d was added to the
    // header, and the next check that it is not visible there.
    ASSERT_GE(header.getIndexOfColumnId(d->id, false), 0);
    EXPECT_FALSE(header.isColumnVisible(d->id));
    heard().clear();
    // A cell without a component: nothing repainted, nothing passed on.
    jdataview_celladdress cell{0, int32_t(a->id), first(dv), 0};
    dataview_broadcast(dv, gensym("1cellchanged"), &cell);
    EXPECT_EQ(count_of("notify:1cellchanged"), 0) << ::testing::PrintToString(heard());
    // A row far below the visible ones is still passed on.
    jdataview_celladdress row{35, -1, first(dv), 0};
    // A column of -1 in the address stands for the whole row, and 35 is the row's index among the
    // 40.
    dataview_broadcast(dv, gensym("rowchanged"), &row);
    EXPECT_EQ(count_of("notify:rowchanged"), 1);
}

TEST_F(DataViewTest, ShowAllColumnsShowsThemInEveryView) {
    NEED_DISPLAY();
    make(2);
    // Both columns are hidden before the second view is made, so that view has to take the hidden
    // state from the model when it is built. The listener comes later still and does not hear
    // these two changes.
    jcolumn_setvisible(a, 0);
    jcolumn_setvisible(b, 0);
    DataViewComponent *second = another_view();
    void *listener = notification_listener(dv);
    objects.push_back(listener);
    EXPECT_FALSE(second->getTable()->getHeader().isColumnVisible(a->id));
    heard().clear();
    dataview_broadcast(dv, dvsym().showallcolumns, nullptr);
    EXPECT_EQ(a->hidden, 0);
    EXPECT_EQ(b->hidden, 0);
    for (DataViewComponent *v : {view, second})
        for (jcolumn *col : {a, b}) EXPECT_TRUE(v->getTable()->getHeader().isColumnVisible(col->id));
    // Passed on once per view; no column told of a change of visibility.
    EXPECT_EQ(count_of("notify:showallcolumns"), 2);
    // Headers report column changes through the message loop. Without running it, the check for no
    // visibilitychanged would pass merely because nothing had been delivered yet.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(count_of("notify:visibilitychanged"), 0);
}

TEST_F(DataViewTest, HidingAColumnInOneHeaderHidesItInEveryView) {
    NEED_DISPLAY();
    make(2);
    DataViewComponent *second = another_view();
    // As the header's column menu does.
    view->getTable()->getHeader().setColumnVisible(b->id, false);
    // The header tells its listeners of the change later, from the message loop. The model's
    // hidden flag and the second view's header follow only after that.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(b->hidden, 1);
    EXPECT_FALSE(second->getTable()->getHeader().isColumnVisible(b->id));
    EXPECT_TRUE(second->getTable()->getHeader().isColumnVisible(a->id));
}

TEST_F(DataViewTest, UnknownNamesAreReportedOncePerViewAndPassedOn) {
    NEED_DISPLAY();
    make(1);
    another_view();
    void *listener = notification_listener(dv);
    objects.push_back(listener);
    // Throws away whatever was posted while the views were set up, so that the lines counted below
    // come from the zork broadcast.
    drain_posts();
    heard().clear();
    dataview_broadcast(dv, gensym("zork"), nullptr);
    const auto posts = drain_posts();
    long lines = 0;
    for (const Post &p : posts) lines += p.text == "DataViewComponent::handleNotification: unknown notification [zork]";
    // Two views show the model and each reports the name by itself, so one broadcast gives two
    // lines and two passed-on notifications.
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(count_of("notify:zork"), 2);
    // The model's clipboard announcements pass quietly.
    dataview_broadcast(dv, gensym("cancopychanged"), nullptr);
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_EQ(count_of("notify:cancopychanged"), 2);
}

TEST_F(DataViewTest, RowHeightAndColumnWidthsFollowTheModel) {
    NEED_DISPLAY();
    make(3);
    // Nothing refreshes the view or runs the message loop in this test, so the setters must bring
    // the table and its header up to date before they return.
    jdataview_setheight(dv, 17);
    EXPECT_EQ(view->getTable()->getRowHeight(), 17);
    jcolumn_setwidth(b, 140);
    EXPECT_EQ(view->getTable()->getHeader().getColumnWidth(b->id), 140);
    jcolumn_setlabel(b, gensym("Bee"));
    EXPECT_EQ(view->getTable()->getHeader().getColumnName(b->id), "Bee");
    jdataview_deletecolumn(dv, c);
    c = nullptr;
    // Passing false counts hidden columns as well, so 2 means that c has left the header and is
    // not just hidden in it.
    EXPECT_EQ(view->getTable()->getHeader().getNumColumns(false), 2);
}

TEST_F(DataViewTest, ACellComponentDroppedByTheClientLeavesTheTable) {
    NEED_DISPLAY();
    RecordingCells cells;
    make(3);
    jcolumn_setrowcomponentmsg(b, gensym("cellcomponent"));
    cell_kind() = 2;
    refresh();
    auto *table = view->getTable();
    auto *cell = dynamic_cast<RecordingCell *>(table->getSectionCellComponent(b->id, first(dv), 1));
    ASSERT_NE(cell, nullptr);
    // The count is compared before and after the broadcast. One more update on the same pointer
    // shows that the cell was refreshed in place, exactly once, and not replaced.
    const int before = cell->updates;
    jdataview_celladdress at{1, int32_t(b->id), first(dv), 0};
    dataview_broadcast(dv, gensym("1cellchanged"), &at);
    EXPECT_EQ(table->getSectionCellComponent(b->id, first(dv), 1), cell);
    EXPECT_EQ(cell->updates, before + 1);
    // Now the client wants no component there: the table must let it go.
    cell_kind() = 0;
    dataview_broadcast(dv, gensym("1cellchanged"), &at);
    EXPECT_EQ(table->getSectionCellComponent(b->id, first(dv), 1), nullptr);
    // The same through a whole row whose cells all change.
    jcolumn_setrowcomponentmsg(a, gensym("cellcomponent"));
    cell_kind() = 2;
    refresh();
    // Makes sure that a component exists first; otherwise the null check after the row
    // notification would prove nothing.
    ASSERT_NE(table->getSectionCellComponent(a->id, first(dv), 2), nullptr);
    cell_kind() = 0;
    jdataview_celladdress whole{2, -1, first(dv), 0};
    // Row 2 has cells in both a and b that ask the client for a component. The address with column
    // -1 covers them together, so both must be gone afterwards.
    dataview_broadcast(dv, gensym("rowchanged"), &whole);
    EXPECT_EQ(table->getSectionCellComponent(a->id, first(dv), 2), nullptr);
    EXPECT_EQ(table->getSectionCellComponent(b->id, first(dv), 2), nullptr);
}

// ---- input ----

TEST_F(DataViewTest, ControlAndShiftClicksWithCanSelect) {
    NEED_DISPLAY();
    make(5);
    jdataview_setcanselect(dv, 1);
    auto *table = view->getTable();
    quick_click(cell_centre(1, a->id));
    EXPECT_TRUE(table->isRowSelected(1));
    // The message names the column and the row object, so row index 1 is reported as 2.
    EXPECT_EQ(count_of("selected a 2"), 1);
    heard().clear();
    // JUCE's command modifier is the control key on Linux and Windows and the command key on
    // macOS.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    quick_click(cell_centre(1, a->id), ctrl);
    EXPECT_FALSE(table->isRowSelected(1));
    // The control click takes the row out of the selection, and a row that is deselected must not
    // be announced as selected.
    EXPECT_EQ(count_of("selected a 2"), 0);
    quick_click(cell_centre(3, a->id), ctrl);
    quick_click(cell_centre(0, b->id), ctrl);
    EXPECT_TRUE(table->isRowSelected(3));
    EXPECT_TRUE(table->isRowSelected(0));
    EXPECT_EQ(count_of("selected a 4"), 1);
    // The shift click has to add row 4 without dropping row 0, which the control click before it
    // had added.
    quick_click(cell_centre(4, a->id), juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE(table->isRowSelected(4));
    EXPECT_TRUE(table->isRowSelected(0));
    // The result is an array ended by a null entry. The caller owns it and releases it with
    // sysmem_freeptr, and the entries counted up to the null must agree with the model's own
    // count.
    void **refs = jdataview_getselectedrows(dv);
    ASSERT_NE(refs, nullptr);
    long n = 0;
    while (refs[n]) ++n;
    sysmem_freeptr(refs);
    EXPECT_EQ(n, jdataview_selectedrowcount(dv));
}

TEST_F(DataViewTest, TypingFindsRowsAndAPauseStartsAgain) {
    NEED_DISPLAY();
    // Time now moves only through ui::advance, so the pauses between keys are exact however slowly
    // the test runs.
    ui::test_clock(true);
    ui::advance(5000);
    make(3);
    cell_texts()[{"a", 1}] = "aa";
    cell_texts()[{"a", 2}] = "ab";
    cell_texts()[{"a", 3}] = "cc";
    jdataview_setsearchcolumn(dv, a);
    auto *table = view->getTable();
    table->grabKeyboardFocus();
    // Both "aa" and "ab" begin with a, and the first of them in row order is selected. The key
    // goes to the component with the focus, so the table has to hold it.
    desk->key(juce::KeyPress('a', {}, 'a'));
    EXPECT_TRUE(table->isRowSelected(0));
    EXPECT_EQ(view->typeAheadText, "a");
    // A pause of 400 ms still continues the search: b is appended, and "ab" leaves row 1 as the
    // match.
    ui::advance(400);
    desk->key(juce::KeyPress('b', {}, 'b'));
    EXPECT_EQ(view->typeAheadText, "ab");
    EXPECT_TRUE(table->isRowSelected(1));
    // After 1500 ms the collected text is dropped. Had it been kept, the search would be for
    // "abc", which no row has, and row 2 would not be selected.
    ui::advance(1500);
    desk->key(juce::KeyPress('c', {}, 'c'));
    EXPECT_EQ(view->typeAheadText, "c");
    EXPECT_TRUE(table->isRowSelected(2));
}

TEST_F(DataViewTest, ReturnActivatesTheEditColumnsCell) {
    NEED_DISPLAY();
    RecordingCells cells;
    make(3);
    jcolumn_setrowcomponentmsg(c, gensym("cellcomponent"));
    // Column b gets components too, so that a single "activate" message shows Return reaching one
    // cell of the row and not the cells of every column that has them.
    jcolumn_setrowcomponentmsg(b, gensym("cellcomponent"));
    cell_kind() = 2;
    jdataview_seteditcolumn(dv, c);
    refresh();
    view->getTable()->selectRow(2);
    view->getTable()->grabKeyboardFocus();
    heard().clear();
    desk->key(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], "activate 2");
    auto *cell = dynamic_cast<RecordingCell *>(view->getTable()->getSectionCellComponent(c->id, first(dv), 2));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->columnId, c->id);
}

// The description is a text that dataview_dragobjects turns back into objects, so this test
// follows a drag from the rows to the text and back.
TEST_F(DataViewTest, DraggingRowsCarriesTheObjectsThatMayBeDragged) {
    NEED_DISPLAY();
    make(3);
    void *no = drag_object(0), *yes = drag_object(1), *plain = drag_object(-1);
    objects.insert(objects.end(), {no, yes, plain});
    row_objects() = {{1, no}, {2, yes}, {3, plain}};
    juce::SparseSet<int> rows;
    // The end of the range is left out, so {0, 3} means rows 0, 1 and 2, whose row objects are 1,
    // 2 and 3.
    rows.addRange({0, 3});
    EXPECT_TRUE(view->getDragSourceDescription(first(dv), rows).isVoid());  // dragging is off
    jdataview_setdragenabled(dv, 1);
    const juce::var description = view->getDragSourceDescription(first(dv), rows);
    const auto dragged = dataview_dragobjects(description.toString());
    // The object made with 0 is left out, while those made with 1 and with -1 are both carried, in
    // the order of their rows.
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_EQ(dragged[0], yes);
    EXPECT_EQ(dragged[1], plain);
    // A printed pointer would contain "0x"; the text must name the drag without giving any
    // object's address.
    EXPECT_FALSE(description.toString().containsIgnoreCase("0x"));
    // A newer drag makes the old description name nothing.
    view->getDragSourceDescription(first(dv), rows);
    EXPECT_TRUE(dataview_dragobjects(description.toString()).empty());
}

TEST_F(DataViewTest, ACellMenuNumbersItemsPastSeparators) {
    NEED_DISPLAY();
    make(2);
    jcolumn_setcellmenumsg(b, gensym("cellmenu"), gensym("cellchoice"));
    // The answer has to be queued before the click, because the menu asks for it while the click
    // is being handled. It is chosen by its text, and the empty queue below shows that a menu
    // really did use it.
    os::testanswer_push_popup_text("beta");
    desk->click(cell_centre(0, b->id));
    EXPECT_EQ(os::testanswer_pending(), 0u);
    const auto &offered = shell::popup_last_offered();
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].id, 1);
    EXPECT_TRUE(offered[1].separator);
    EXPECT_EQ(offered[2].id, 3);
    // Column b, row object 1, item id 3. The separator takes up number 2, so a count of the
    // choosable items alone would have given 2 here.
    EXPECT_EQ(count_of("choose b 1 3"), 1);
}

TEST_F(DataViewTest, ClickScreenTakesTheClickAlone) {
    NEED_DISPLAY();
    make(3);
    view->showClickScreen(client);
    heard().clear();
    desk->click(cell_centre(1, a->id));
    EXPECT_EQ(count_of("clickinscreen"), 1);
    // One message in total means that the cell under the screen heard nothing of the click.
    EXPECT_EQ(heard().size(), 1u);
    EXPECT_EQ(view->getTable()->getNumSelectedRows(), 0);
    view->hideClickScreen();
    EXPECT_EQ(view->getClickScreen(), nullptr);
}

TEST_F(DataViewTest, SortingFromTheModelGoesThroughTheHeader) {
    NEED_DISPLAY();
    make(3);
    jdataview_sortcolumn(dv, gensym("a"), 0);  // backwards
    auto &header = view->getTable()->getHeader();
    EXPECT_EQ(header.getSortColumnId(), a->id);
    EXPECT_FALSE(header.isSortedForwards());
    // The header reports the change later; then the model is sorted once.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    // The row objects are plain numbers cast to pointers. The three rows were 1, 2, 3, and sorted
    // backwards by column a the last comes first.
    EXPECT_EQ(jdataview_section_getnthrow(first(dv), 0), reinterpret_cast<void *>(intptr_t(3)));
    EXPECT_EQ(jdataview_getsortcolumn(dv), a->id);
    // Sorting again by the same column and direction sorts again.
    jdataview_addrow(dv, reinterpret_cast<void *>(intptr_t(9)));
    cell_texts()[{"a", 9}] = "r9a";
    // The header already shows this column and direction, so nothing changes in it, and yet the
    // model must be sorted again. The new row's text "r9a" then puts it first in the backwards
    // order.
    jdataview_sortcolumn(dv, gensym("a"), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(jdataview_section_getnthrow(first(dv), 0), reinterpret_cast<void *>(intptr_t(9)));
}

TEST_F(DataViewTest, FocusIsReportedOnlyWhenKeyFocusable) {
    NEED_DISPLAY();
    make(2);
    jdataview_setkeyfocusable(dv, 0);
    // The focus is taken away first so that each grab below is a real change, and the list is
    // cleared after that so that this loss is not counted.
    juce::Component::unfocusAllComponents();
    heard().clear();
    view->getTable()->grabKeyboardFocus();
    juce::Component::unfocusAllComponents();
    EXPECT_EQ(count_of("focusgained"), 0);
    jdataview_setkeyfocusable(dv, 1);
    view->getTable()->grabKeyboardFocus();
    juce::Component::unfocusAllComponents();
    EXPECT_EQ(count_of("focusgained"), 1);
    EXPECT_EQ(count_of("focuslost"), 1);
}

TEST_F(DataViewTest, AViewThatOutlivesItsModelShowsAndAsksNothing) {
    NEED_DISPLAY();
    make(4);
    jdataview_setcanselect(dv, 1);
    view->getTable()->selectRow(1);
    object_free(dv);
    // The fixture's pointer is cleared with the model it named. The list is emptied after the
    // free, so the final check covers what the view does without its model.
    dv = nullptr;
    heard().clear();
    EXPECT_TRUE(view->isDetached());
    EXPECT_EQ(view->getTable()->getNumRows(), 0);
    // Painting, clicks, keys and the header go on without the model.
    const juce::Image img = snapshot(*view);
    EXPECT_TRUE(img.isValid());
    // A fixed point, since the table has no rows left whose cell could be located.
    quick_click({50, 40});
    desk->key(juce::KeyPress('x', {}, 'x'));
    desk->move({250, 5});
    EXPECT_TRUE(heard().empty());
}

// ---- cell services ----

TEST_F(DataViewTest, CellValuesReadAsIntegers) {
    NEED_DISPLAY();
    make(3);
    atom v;
    atom_setfloat(&v, 2.9);
    cell_values()[1] = v;
    atom_setsym(&v, gensym("12"));
    cell_values()[2] = v;
    atom_setsym(&v, gensym("foo"));
    cell_values()[3] = v;
    drain_posts();
    // A float loses its fraction and is not rounded: 2.9 reads as 2. The symbol "12" is parsed as
    // a number, and neither of the two posts anything.
    EXPECT_EQ(view->getCellLong(first(dv), 0, a->id), 2);
    EXPECT_EQ(view->getCellLong(first(dv), 1, a->id), 12);
    EXPECT_TRUE(drain_posts().empty());
    // Text that is not a number reads as 0 and is reported, unlike the row outside the section
    // further down, which gives 0 without asking the client.
    EXPECT_EQ(view->getCellLong(first(dv), 2, a->id), 0);
    EXPECT_TRUE(has_post(drain_posts(), "foo: bad number"));
    EXPECT_DOUBLE_EQ(view->getCellDouble(first(dv), 0, a->id), 2.9);
    // A row outside the section answers the default and sends nothing.
    EXPECT_EQ(view->getCellLong(first(dv), 9, a->id), 0);
}

TEST_F(DataViewTest, TextBecomesAtomsASymbolOrAString) {
    NEED_DISPLAY();
    make(1);
    jcolumn_setvaluemsg(a, gensym("setvalue"), gensym("beginvalue"), gensym("endvalue"));
    struct Case {
        bool symbol, string;
        const char *expected;
    } cases[] = {{false, false, "value a 1 3 1 1 3"}, {true, false, "value a 1 1 3"}, {false, true, "value a 1 1 4"}};
    for (const Case &k : cases) {
        heard().clear();
        // As atoms, "1 2 foo" is sent as three values, recorded as the count 3 and then 1 1 3.
        // Taken whole as a symbol or as a string it is one value, recorded as 1 3 or 1 4.
        view->setCellValueFromText(first(dv), 0, a->id, "1 2 foo", k.symbol, k.string);
        ASSERT_EQ(heard().size(), 1u);
        EXPECT_EQ(heard()[0], k.expected);
    }
    heard().clear();
    view->beginCellChange(first(dv), 0, a->id);
    view->endCellChange(first(dv), 0, a->id);
    dataview_broadcast(dv, dvsym().wantfree, nullptr);
    view->endCellChange(first(dv), 0, a->id);
    // The second endCellChange comes after wantfree and must send nothing, so "end a 1" appears
    // once.
    EXPECT_EQ(heard(), (std::vector<std::string>{"begin a 1", "end a 1"}));
}

TEST_F(DataViewTest, InfoButtonFollowsTheTextUpToTheCellsEdge) {
    NEED_DISPLAY();
    make(2);
    cell_texts()[{"a", 1}] = "ab";
    cell_texts()[{"a", 2}] = "a text far too long for a cell of this width";
    const int t = view->measureCellText(first(dv), 0, a->id);
    // Keeps the first row clear of the limit, so the next check measures the distance from the
    // text. A text 30 wide puts the button at x 37.
    ASSERT_LT(t + 7, 86);
    EXPECT_EQ(view->getInfoButtonBounds(first(dv), 0, a->id, 100, 20), juce::Rectangle<int>(t + 7, 4, 10, 10));
    // The limit is 100 - 14 = 86: the button is 10 wide and ends 4 pixels before the cell's right
    // edge, however long the text is.
    EXPECT_EQ(view->getInfoButtonBounds(first(dv), 1, a->id, 100, 20).getX(), 86);
}

TEST_F(DataViewTest, CellKindsMakeComponentsOrNone) {
    NEED_DISPLAY();
    RecordingCells cells;
    make(2);
    jcolumn_setrowcomponentmsg(a, gensym("cellcomponent"));
    struct Case {
        int kind, options;
        bool made, enabled;
    } cases[] = {{0, 0, false, true}, {6, 0, false, true}, {2, 0, true, true}, {5, 0x1000, true, false}};
    for (const Case &k : cases) {
        cell_kind() = k.kind;
        cell_options() = k.options;
        // No existing component is passed, so each case gets a new one or none. The caller owns
        // the result and deletes it below; deleting null does nothing.
        juce::Component *made = view->refreshComponentForCell(first(dv), 0, a->id, false, nullptr);
        EXPECT_EQ(made != nullptr, k.made) << k.kind;
        if (made) EXPECT_EQ(made->isEnabled(), k.enabled) << k.kind;
        delete made;
    }
    // A check-box column without a message gets kind 1 in every row.
    jcolumn_setcheckbox(b, gensym("setvalue"));
    std::unique_ptr<juce::Component> box(view->refreshComponentForCell(first(dv), 1, b->id, false, nullptr));
    auto *cell = dynamic_cast<RecordingCell *>(box.get());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, 1);
    // The same row object keeps its component.
    EXPECT_EQ(view->refreshComponentForCell(first(dv), 1, b->id, false, cell), cell);
}

// ---- component, header and captions ----

// A box that leaves its views to the data view: a released view and the views
// still attached when the model is freed (shown in a window or not) are each
// deleted once, and only after the event being handled is over.
TEST_F(DataViewTest, ReleasedViewsAndTheViewsOfAFreedModelAreDeletedOnceAfterTheEvent) {
    NEED_DISPLAY();
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); };
    // Lets deletions left over from earlier tests happen before the live views are counted;
    // otherwise they could lower the count in the middle of this test.
    pump();
    const int before = DataViewComponent::liveCount();
    juce::Component canvas;
    OnDesktop window(canvas, {100, 100, 400, 300});
    void *pv[3] = {fake_view(&canvas), fake_view(&canvas), fake_view(&canvas)};
    for (void *v : pv) objects.push_back(v);
    dv = jdataview_new();
    client = view_client();
    jdataview_setclient(dv, client);
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    for (intptr_t r = 1; r <= 3; ++r) jdataview_addrow(dv, reinterpret_cast<void *>(r));
    std::vector<DataViewComponent *> made;
    for (void *v : pv) {
        jdataview_patchervis(dv, v, nullptr);
        // The model hands out the view as a void pointer made from a juce::Component pointer. It
        // has to be cast back to that type first and then down to the view, as a direct cast could
        // give a wrong address.
        made.push_back(static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, v))));
        ASSERT_NE(made.back(), nullptr);
    }
    // The first two are shown in the window, the third never is.
    for (int i = 0; i < 2; ++i) {
        canvas.addAndMakeVisible(made[size_t(i)]);
        made[size_t(i)]->setBounds(0, 150 * i, 400, 150);
    }
    pump();
    ASSERT_EQ(DataViewComponent::liveCount(), before + 3);

    EXPECT_EQ(dataview_releaseview(dv, pv[0]), 1);
    EXPECT_EQ(dataview_releaseview(dv, pv[0]), 0) << "a released view is not released again";
    EXPECT_EQ(DataViewComponent::liveCount(), before + 3) << "kept until the event is over";
    EXPECT_FALSE(made[0]->isVisible());
    EXPECT_TRUE(made[0]->isDetached());
    EXPECT_EQ(dataview_getview(dv, pv[0]), nullptr);
    // After this the first view is deleted and made[0] may no longer be used, which is why its
    // state is checked above.
    pump();
    EXPECT_EQ(DataViewComponent::liveCount(), before + 2);
    // Two of the three views were children of the canvas and one of them is now gone. The view
    // that was never shown does not count here.
    EXPECT_EQ(canvas.getNumChildComponents(), 1);

    // Two views are still attached at this point, one in the window and one that never had a
    // parent. Both must go, which brings the count back to its starting value.
    dataview_freewithviews(dv);
    dv = nullptr;
    pump();
    EXPECT_EQ(DataViewComponent::liveCount(), before);
    EXPECT_EQ(canvas.getNumChildComponents(), 0);
}

TEST_F(DataViewTest, AutoSizeRightFollowsTheCanvasResizeNotItsMove) {
    NEED_DISPLAY();
    juce::Component canvas;
    canvas.setBounds(0, 0, 640, 480);
    void *pv = fake_view(&canvas);
    objects.push_back(pv);
    dv = jdataview_new();
    jdataview_setautosizeright(dv, 1);
    client = view_client();
    jdataview_setclient(dv, client);
    jdataview_patchervis(dv, pv, nullptr);
    view = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, pv)));
    ASSERT_NE(view, nullptr);
    views.emplace_back(view);
    EXPECT_EQ(view->getWidth(), 640);
    canvas.setBounds(0, 0, 700, 480);
    EXPECT_EQ(view->getWidth(), 700);
    // Gives the view a width that differs from the canvas, so that a wrong reaction to the move
    // would show as 700 instead of 300.
    view->setSize(300, 200);
    canvas.setTopLeftPosition(50, 50);
    EXPECT_EQ(view->getWidth(), 300);
    // The canvas is a local that ends with this test, while the view stays in the fixture's list.
    // The view is therefore parted from its patcher view here.
    EXPECT_EQ(jdataview_patcherinvis(dv, pv), 1);
}

TEST_F(DataViewTest, DraggingAColumnBorderSetsTheWidthQuietly) {
    NEED_DISPLAY();
    make(3);
    void *listener = notification_listener(dv);
    objects.push_back(listener);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    heard().clear();
    auto &header = view->getTable()->getHeader();
    const int y = header.getHeight() / 2;
    // Press on the border between a and b and drag it right by 30 pixels.
    juce::ComponentPeer &peer = desk->peer();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    // Sends one mouse event straight to the window. JUCE also keeps the current modifiers in a
    // static of its own, so that is set to match the event.
    auto send = [&](float x, juce::ModifierKeys m, juce::int64 t) {
        juce::ModifierKeys::currentModifiers = m;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, float(y)}, m,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    };
    const juce::int64 t0 = juce::Time::currentTimeMillis();
    send(99, {}, t0);
    send(99, left, t0 + 10);
    send(115, left, t0 + 20);
    send(129, left, t0 + 30);
    send(129, {}, t0 + 40);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The border was moved from x 99 to x 129, so a grows from 100 to 130.
    EXPECT_EQ(a->width, 130);
    EXPECT_EQ(count_of("notify:columnwidthchanged"), 0);
    jcolumn_setvisible(c, 0);
    dictionary *d = nullptr;
    // The dictionary pointer starts out null and is filled in by the call; the test frees it at
    // the end.
    jdataview_savecolumnwidths(dv, &d);
    ASSERT_NE(d, nullptr);
    int64_t w = -1;
    dictionary_getlong(d, gensym("a"), &w);
    EXPECT_EQ(w, 130);
    dictionary_getlong(d, gensym("c"), &w);
    // A hidden column is saved with width 0. Since w still holds 130 from the lookup before, the 0
    // has to come from an entry for c.
    EXPECT_EQ(w, 0);
    object_free(d);
}

TEST_F(DataViewTest, CaptionsSitAboveTheHeaderCell) {
    NEED_DISPLAY();
    make(2);
    jdataview_setcolumnheadercluemsg(dv, gensym("headerclue"));
    dv->headerclues = 1;
    auto &header = view->getTable()->getHeader();
    auto *tracker = view->getCaptionTracker();
    ASSERT_NE(tracker, nullptr);
    const juce::Rectangle<int> r = tracker->captionBounds(c->id, 40);
    // The text width of 40 gets 14 more pixels. Column c spans 200 to 299 with its middle at 250,
    // and 250 - 54 / 2 = 223 is the left edge checked next.
    EXPECT_EQ(r.getWidth(), 54);
    EXPECT_EQ(r.getX(), header.getScreenX() + 223);
    EXPECT_EQ(r.getY(), header.getScreenY() - 26);
    EXPECT_EQ(r.getHeight(), 26);
    // Over column a (whose clue is its name) no caption; over c the full word.
    desk->move({50, header.getHeight() / 2});
    EXPECT_EQ(tracker->getCaption(), nullptr);
    desk->move({250, header.getHeight() / 2});
    ASSERT_NE(tracker->getCaption(), nullptr);
    EXPECT_EQ(tracker->getCaption()->text, "Cccccc");
    EXPECT_TRUE(tracker->getCaption()->isOnDesktop());
    auto *peer = tracker->getCaption()->getPeer();
    ASSERT_NE(peer, nullptr);
    // The mask has three bits and all of them must be set; other flags of the window do not
    // matter.
    EXPECT_EQ(peer->getStyleFlags() & 0x406, 0x406);
    desk->move({50, header.getHeight() + 10});
    EXPECT_EQ(tracker->getCaption(), nullptr);
}

TEST_F(DataViewTest, InfoButtonAppearsAfterTwoHundredMilliseconds) {
    NEED_DISPLAY();
    ui::test_clock(true);
    make(3);
    jcolumn_setinfobutton(a, 1);
    jcolumn_setcellcluemsg(a, gensym("cellclue"));
    // The button is shown only in the active window.
    desk.reset();
    juce::TopLevelWindow window("dv", true);
    window.setBounds(100, 100, 400, 300);
    window.addAndMakeVisible(view);
    view->setBounds(0, 0, 400, 300);
    window.setVisible(true);
    window.toFront(true);
    view->getTable()->grabKeyboardFocus();
    // The window manager makes the window active in its own time, so the message loop runs for a
    // while before the test decides whether it can go on.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    if (!view->isInActiveWindow()) GTEST_SKIP() << "the window manager gives no active window";
    refresh();
    juce::ModifierKeys::currentModifiers = {};
    // The event goes to the window's own peer, as the view is no longer on the fixture's desktop.
    // The view fills the window from 0, 0, so the cell's position in the view also holds in the
    // window.
    window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                       cell_centre(1, a->id).toFloat(), {}, juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation,
                                       juce::Time::currentTimeMillis());
    InfoButtonComponent *button = view->getInfoButton();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isOnDesktop());
    // The button already exists but waits. 199 ms is just short of the delay, and 2 more make 201,
    // just past it.
    ui::advance(199);
    EXPECT_FALSE(button->isOnDesktop());
    ui::advance(2);
    EXPECT_TRUE(button->isOnDesktop());
    EXPECT_EQ(button->getPeer()->getStyleFlags() & 0x402, 0x402);
    // Onto the button: it stays, darkens and shows the cell's clue in a bubble.
    const juce::Image plain = snapshot(*button);
    // Works only while the button is on the desktop, since the event goes to the button's own
    // peer. Positions count from the button's top left corner.
    auto onButton = [&](juce::Point<float> p) {
        button->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, {},
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation,
                                            juce::Time::currentTimeMillis());
    };
    onButton({float(button->getWidth()) / 2, float(button->getHeight()) / 2});
    // To reach the button the mouse leaves the cell. That must not remove the button as moving to
    // another cell does.
    ASSERT_EQ(view->getInfoButton(), button);
    ASSERT_NE(button->getBubble(), nullptr);
    auto *bubble = dynamic_cast<shell::MyBubbleMessageComponent *>(button->getBubble());
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->text(), "about row 2");
    EXPECT_TRUE(button->isHovered());
    const juce::Image hovered = snapshot(*button);
    EXPECT_LT(hovered.getPixelAt(1, 1).getBrightness(), plain.getPixelAt(1, 1).getBrightness());
    // Off the button, back onto another cell: bubble and button go.
    window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                       cell_centre(1, b->id).toFloat(), {}, juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation,
                                       juce::Time::currentTimeMillis());
    EXPECT_EQ(view->getInfoButton(), nullptr);
    // The view belongs to the fixture and outlives this local window, so it is taken out before
    // the window ends.
    window.removeChildComponent(view);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// The column's cell mouse messages reach the client as the mouse enters a
// cell, moves within it and leaves it; a column without them calls nothing.
TEST_F(DataViewTest, CellMouseMessagesFollowTheMouseFromCellToCell) {
    NEED_DISPLAY();
    make(3);
    jcolumn_setcellentermsg(a, gensym("cellenter"));
    jcolumn_setcellmovemsg(a, gensym("cellmove"));
    jcolumn_setcellleavemsg(a, gensym("cellleave"));
    EXPECT_EQ(jcolumn_getcellentermsg(a), gensym("cellenter"));
    EXPECT_EQ(jcolumn_getcellmovemsg(a), gensym("cellmove"));
    EXPECT_EQ(jcolumn_getcellleavemsg(a), gensym("cellleave"));
    EXPECT_EQ(jcolumn_getcellentermsg(b), nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    refresh();
    heard().clear();
    juce::ComponentPeer &peer = desk->peer();
    juce::ModifierKeys::currentModifiers = {};
    juce::int64 t = juce::Time::currentTimeMillis();
    auto move = [&](juce::Point<int> p) {
        // Cell centres are in the table's coordinates, while the peer expects those of the
        // component on the desktop. Each event is also stamped 20 ms after the one before.
        const juce::Point<int> at = peer.getComponent().getLocalPoint(view->getTable(), p);
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), {},
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              t += 20);
    };
    // This local hides the helper function first(dv) for the rest of the test.
    const juce::Point<int> first = cell_centre(0, a->id), second = cell_centre(1, a->id);
    move(first);
    // Three pixels right and one down is still the same cell, so this step may give a move but no
    // second enter.
    move(first + juce::Point<int>(3, 1));
    move(second);
    move(cell_centre(1, b->id));
    std::vector<std::string> got;
    for (const std::string &h : heard())
        if (h.rfind("enter", 0) == 0 || h.rfind("move", 0) == 0 || h.rfind("leave", 0) == 0) got.push_back(h);
    // Consecutive repeats of one message collapse (the library may report a move with an enter).
    got.erase(std::unique(got.begin(), got.end()), got.end());
    // A cell is left before the next one is entered. The second cell gets a single event, from
    // which both its enter and its move must come, and the step to column b, which has no
    // messages, adds just the leave.
    EXPECT_EQ(got, (std::vector<std::string>{"enter a 1", "move a 1", "leave a 1", "enter a 2", "move a 2",
                                             "leave a 2"}));
}

}  // namespace
}  // namespace kiv::test
