// The `draglist` object with an owner double in a real window: its playlist
// rows (owner-painted, owner-handled clicks, moves and selection under real
// mouse events, row lines sampled), its list-holder grid (columns, refresh,
// clicks and drags), and switching between the two views.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "browser/draglist.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jdrag.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/resultsdouble.h"

namespace {

using namespace kiv;
using kiv::test::OnDesktop;

// The owner double: a number of items, whether it handles clicks itself,
// its colours, and a log of what it hears.
struct Owner {
    // The header has to stay the first member, because the kernel treats the memory from
    // object_alloc as an object that begins with one.
    object_header header;
    // Both colours are published below as attributes of four float64 values at these offsets, so
    // the fields must stay plain runs of four doubles.
    jrgba bgcolor, elementcolor;
    // The drag test reads this field directly to see that the role given out by o_dragdescription
    // has been written back to the owner.
    symbol *dragrole;
    long items;
    // Nonzero sends a click on a row to the owner as itemmousedown and itemmouseup; zero lets the
    // list select the row and send itemclicked.
    long wantsclick;
    // Both vectors belong to the fixture and are only pointed to. object_alloc runs no C++
    // constructors, so a vector held here by value would never be constructed.
    std::vector<std::string> *log;
    std::vector<std::string> *sources;
};
// Registered once and shared by the tests in this process; make_owner builds it when it is still
// null.
class_record *g_ownerclass = nullptr;

// The point is cut to whole pixels, so 15.9 is logged as 15 and the expected texts need no
// fractions.
std::string mouse_text(const char *sel, intptr_t index, const double *pt) {
    return std::string(sel) + " " + std::to_string(long(index)) + " " + std::to_string(long(pt[0])) + " " +
           std::to_string(long(pt[1]));
}
// Object methods answer with a pointer-sized value, so the count travels back cast to a pointer
// rather than as an address.
void *o_numitems(Owner *o) { return reinterpret_cast<void *>(intptr_t(o->items)); }
void *o_wantsclick(Owner *o, intptr_t, double *, int64_t *, int64_t *) {
    return reinterpret_cast<void *>(intptr_t(o->wantsclick));
}
// Null reads as zero, so the owner declines the drag and the list starts its own, which the row
// drag test relies on.
void *o_wantsdrag(Owner *, intptr_t, double *, int64_t *, int64_t *) { return nullptr; }
// Each use defines a method that logs its selector, the index and the point. The text in `sel` is
// what the tests filter the log by, so it must match the name registered in make_owner.
#define RECORDER(fn, sel)                                                 \
    void *fn(Owner *o, intptr_t index, double *pt, int64_t *, int64_t *) { \
        o->log->push_back(mouse_text(sel, index, pt));                    \
        return nullptr;                                                   \
    }
RECORDER(o_mousedown, "itemmousedown")
RECORDER(o_mouseup, "itemmouseup")
RECORDER(o_clicked, "itemclicked")
RECORDER(o_mousemove, "itemmousemove")
RECORDER(o_photodown, "photomousedown")
RECORDER(o_photodrag, "photomousedrag")
void *o_selected(Owner *o, intptr_t index) {
    o->log->push_back("itemselected " + std::to_string(long(index)));
    return nullptr;
}
// Nothing is drawn here, so the pixels sampled in the paint test come from the list's own
// background and row lines.
void *o_paintitem(Owner *o, void *, intptr_t index, intptr_t position, intptr_t w, intptr_t h) {
    o->log->push_back("paintitem " + std::to_string(long(index)) + " " + std::to_string(long(position)) + " " +
                      std::to_string(long(w)) + " " + std::to_string(long(h)));
    return nullptr;
}
// The name and the role go back through the two out pointers, and the nonzero answer says that a
// description was given. The drag test then expects the name in a setname message and the role in
// dragrole.
void *o_dragdescription(Owner *o, intptr_t index, symbol **name, symbol **role) {
    o->log->push_back("getdragdescription " + std::to_string(long(index)));
    *name = gensym("take 3");
    *role = gensym("audiofile");
    return reinterpret_cast<void *>(intptr_t(1));
}
void *o_setname(Owner *o, symbol *name) {
    o->log->push_back(std::string("setname ") + name->name);
    return nullptr;
}
// The item count grows before the method answers 1, so a list that rebuilds afterwards asks
// getnumitems and gets the new number: 2 items and 2 files make 4.
void *o_dropfiles(Owner *o, intptr_t index, intptr_t onrow, intptr_t count, atom *av) {
    std::string s = "dropfiles " + std::to_string(long(index)) + " " + std::to_string(long(onrow)) + " " +
                    std::to_string(long(count));
    // The files arrive as symbol atoms, and each name is read without a type check.
    for (intptr_t i = 0; i < count; ++i) s += std::string(" ") + atom_getsym(&av[i])->name;
    o->log->push_back(s);
    o->items += long(count);
    return reinterpret_cast<void *>(intptr_t(1));
}
// The cast to size_t turns a negative index into a huge number, so one comparison covers both
// ends. An index past the sources gives the empty symbol, which lets a test have items without
// naming any files.
void *o_source(Owner *o, intptr_t index) {
    if (size_t(index) < o->sources->size()) return gensym((*o->sources)[size_t(index)].c_str());
    return gensym("");
}

// The owner keeps the addresses of both vectors, so they must outlive it. The fixture holds them
// as members and frees the owner in TearDown, before its members are destroyed.
Owner *make_owner(std::vector<std::string> &log, std::vector<std::string> &sources) {
    if (!g_ownerclass) {
        g_ownerclass = class_new("i93draglistowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        // With atomtype_cant the arguments arrive as raw C values, not as checked atoms, so each
        // function's signature must match what the draglist passes.
        auto add = [](method m, const char *n) { class_addmethod(g_ownerclass, m, n, atomtype_cant, 0); };
        add(as_method(&o_numitems), "getnumitems");
        add(as_method(&o_wantsclick), "wantsmouseclick");
        add(as_method(&o_wantsdrag), "wantsmousedrag");
        add(as_method(&o_mousedown), "itemmousedown");
        add(as_method(&o_mouseup), "itemmouseup");
        add(as_method(&o_clicked), "itemclicked");
        add(as_method(&o_mousemove), "itemmousemove");
        add(as_method(&o_selected), "itemselected");
        add(as_method(&o_paintitem), "paintitem");
        add(as_method(&o_source), "getitem_source");
        add(as_method(&o_photodown), "photomousedown");
        add(as_method(&o_photodrag), "photomousedrag");
        add(as_method(&o_dragdescription), "getdragdescription");
        add(as_method(&o_setname), "setname");
        add(as_method(&o_dropfiles), "dropfiles");
        // The attributes read and write the struct by offset with the default accessors, so a
        // value set by name lands in the field a test looks at.
        class_addattr(g_ownerclass, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                                          long(offsetof(Owner, bgcolor))));
        class_addattr(g_ownerclass, attr_offset_array_new("elementcolor", gensym("float64"), 4, 0, nullptr, nullptr,
                                                          0, long(offsetof(Owner, elementcolor))));
        class_addattr(g_ownerclass, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                                    long(offsetof(Owner, dragrole))));
        // The class goes into the same "nobox" namespace that the draglist is created from, after
        // its methods and attributes have been added.
        class_register(gensym("nobox"), g_ownerclass);
    }
    // Each field after the header is filled in here, since no constructor does it.
    auto *o = static_cast<Owner *>(object_alloc(g_ownerclass));
    // Two clearly different colours let one sampled pixel tell background from row line.
    o->bgcolor = {1, 1, 0, 1};       // yellow
    o->elementcolor = {0, 0, 1, 1};  // blue
    o->dragrole = gensym("");
    o->items = 5;
    o->wantsclick = 0;
    o->log = &log;
    o->sources = &sources;
    return o;
}

// Searching backwards from position 0 can match only at the start, so this is a starts-with test.
// Order is kept, and the full selector is needed as prefix: "itemmouse" would also take in the up
// and move lines.
std::vector<std::string> only(const std::vector<std::string> &log, const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &l : log)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// JUCE looks for a DragAndDropContainer among the parents of the component that starts a drag. The
// window is that container, so it hears of each drag begun inside it and keeps the description.
struct Window : juce::Component, juce::DragAndDropContainer {
    bool started = false;
    juce::String description;
    void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails &d) override {
        started = true;
        description = d.description.toString();
    }
};

// The owner exists after SetUp, but the draglist and its view do not, so a test can change the
// owner's items and click handling before it calls show().
class DragListTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        owner = make_owner(log, sources);
    }
    // The window leaves the desktop first, then the view goes, then the draglist, and last the
    // owner it sends messages to. The component is deleted by hand because addAndMakeVisible takes
    // no ownership. Tests that never call show() leave null pointers, which this handles.
    void TearDown() override {
        desktop.reset();
        delete component;
        if (draglist) object_free(draglist);
        object_free(owner);
    }
    juce::Component *show(bool grid, int width = 200, int height = 200) {
        // The last argument decides whether a grid is made beside the list; with 0, draglist_grid
        // answers null.
        draglist = object_new(gensym("nobox"), gensym("draglist"), owner, intptr_t(grid ? 1 : 0));
        EXPECT_NE(draglist, nullptr);
        component = kiv::test::view_component(draglist);
        window.addAndMakeVisible(component);
        component->setBounds(0, 0, width, height);
        // The window sits at (100, 100) on the screen, while the points given to click and move
        // are relative to the window.
        desktop = std::make_unique<OnDesktop>(window, juce::Rectangle<int>(100, 100, width, height));
        // The first paint is let through here, so a test that clears the log afterwards sees only
        // what it causes itself.
        flush();
        return component;
    }
    // repaint only marks the window dirty; painting and other posted messages happen while the
    // message loop runs, here for 20 milliseconds.
    void flush() {
        window.repaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    std::vector<std::string> log, sources;
    Owner *owner = nullptr;
    void *draglist = nullptr;
    juce::Component *component = nullptr;
    Window window;
    std::unique_ptr<OnDesktop> desktop;
};

TEST_F(DragListTest, RowsThatHandleClicksGetMouseDownAndUpWithRowRelativePoints) {
    KIV_NEEDS_DISPLAY();
    owner->wantsclick = 1;
    show(false);
    auto *list = draglist_list(draglist);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 5);
    log.clear();
    // Rows are 30 pixels high, so y 75 falls in row 2, which covers 60 to 89, and the owner should
    // hear 75 - 60 = 15. The x value is unchanged because rows start at the left edge.
    desktop->click({40, 75});
    flush();
    EXPECT_EQ(only(log, "itemmousedown"), std::vector<std::string>{"itemmousedown 2 40 15"});
    EXPECT_EQ(only(log, "itemmouseup"), std::vector<std::string>{"itemmouseup 2 40 15"});
    EXPECT_TRUE(only(log, "itemclicked").empty());
    EXPECT_TRUE(only(log, "itemselected").empty());
    // A click the owner handles must not change the list's selection as well.
    EXPECT_FALSE(list->tree().getItemOnRow(2)->isSelected());
}

TEST_F(DragListTest, RowsThatDoNotHandleClicksAreSelectedAndClicked) {
    KIV_NEEDS_DISPLAY();
    show(false);
    auto *list = draglist_list(draglist);
    log.clear();
    desktop->click({40, 75});
    flush();
    EXPECT_TRUE(list->tree().getItemOnRow(2)->isSelected());
    EXPECT_EQ(only(log, "itemclicked"), std::vector<std::string>{"itemclicked 2 40 15"});
    EXPECT_EQ(only(log, "itemselected"), std::vector<std::string>{"itemselected 2"});
    EXPECT_TRUE(only(log, "itemmousedown").empty());
    // Selecting another row deselects this one (sent as 0).
    log.clear();
    // Row 3 covers 90 to 119, so y 100 hits it.
    desktop->click({40, 100});
    EXPECT_EQ(only(log, "itemselected"), (std::vector<std::string>{"itemselected 0", "itemselected 3"}));
    // A move 12 pixels below the top of row 2.
    log.clear();
    desktop->move({50, 72});
    // Only the last move is compared, as one pointer move may be reported more than once.
    EXPECT_EQ(only(log, "itemmousemove").back(), "itemmousemove 2 50 12");
}

TEST_F(DragListTest, TheOwnerPaintsRowsOverTheBackgroundAndRowLines) {
    KIV_NEEDS_DISPLAY();
    // Two rows fill 0 to 59 of the 120 pixels, which leaves an empty part where the lines must
    // still be drawn, at 60 and 90.
    owner->items = 2;
    show(false, 200, 120);
    log.clear();
    draglist_list(draglist)->repaint();
    flush();
    const auto img = kiv::test::snapshot(window);
    EXPECT_EQ(img.getPixelAt(100, 15), juce::Colour(0xFFFFFF00)) << "background";
    for (int y : {0, 30, 60, 90}) EXPECT_EQ(img.getPixelAt(100, y), juce::Colour(0xFF0000FF)) << "row line at " << y;
    // One pixel below the line the background is back, so the line is one pixel thick.
    EXPECT_EQ(img.getPixelAt(100, 31), juce::Colour(0xFFFFFF00));
    const auto painted = only(log, "paintitem");
    ASSERT_FALSE(painted.empty());
    // The rows may be painted more than once, so the test looks for the entry anywhere: index 1,
    // position 1, 200 wide and 30 high.
    EXPECT_NE(std::find(painted.begin(), painted.end(), "paintitem 1 1 200 30"), painted.end());
    // `size` changes the rows' height.
    atom size;
    atom_setfloat(&size, 20.0);
    object_method_typed(draglist, gensym("size"), 1, &size, nullptr);
    flush();
    // Row 1 begins where row 0 ends, so its top moves from 30 to 20. Passing false gives the
    // position within the tree's content, free of scrolling.
    EXPECT_EQ(draglist_list(draglist)->tree().getItemOnRow(1)->getItemPosition(false).getY(), 20);
}

TEST_F(DragListTest, GridColumnsAndRefresh) {
    KIV_NEEDS_DISPLAY();
    kiv::test::TempFolder folder;
    owner->items = 3;
    show(true, 240);
    auto *grid = draglist_grid(draglist);
    ASSERT_NE(grid, nullptr);
    EXPECT_FALSE(grid->isVisible()) << "the list is shown first";
    object_method(draglist, gensym("showview"), intptr_t(1));
    EXPECT_TRUE(grid->isVisible());
    EXPECT_FALSE(draglist_list(draglist)->isVisible());
    // Cells are 80 pixels wide and there are never fewer than two columns here: 100 and 159 have
    // room for one whole cell but still give 2, while 240 gives 3.
    struct Case {
        int width, columns;
    } cases[] = {{100, 2}, {159, 2}, {240, 3}};
    for (const auto &k : cases) {
        grid->setSize(k.width, 200);
        EXPECT_EQ(grid->content().columns, k.columns) << k.width;
    }
    // The last case left the width at 240, so thumbnail 1 is the second cell of the first row, at
    // x = 1 * 80.
    EXPECT_EQ(grid->content().thumbnail(1)->getBounds(), juce::Rectangle<int>(80, 0, 80, 80));
    // The counts stay the same, grow, drop to nothing and grow again from nothing. Ending on 2
    // matters, since the click below needs thumbnail 1.
    for (long n : {3L, 7L, 0L, 2L}) {
        owner->items = n;
        object_method(draglist, gensym("refresh"));
        EXPECT_EQ(grid->content().count(), n);
        // The list is hidden at this point, yet refresh has to rebuild it too, or it would show
        // old rows after a switch back.
        EXPECT_EQ(draglist_list(draglist)->count(), n);
    }
    // With an owner, a press selects the thumbnail; a drag only tells the owner.
    flush();
    log.clear();
    // x 120 lies in the cell from 80 to 159, which is thumbnail 1.
    desktop->click({120, 40});
    EXPECT_EQ(grid->content().selected, 1);
    EXPECT_EQ(only(log, "photomousedown").size(), 1u);
}

TEST_F(DragListTest, GridThumbnailsShowTheirFilesAndAnOwnersDragStaysTheOwners) {
    KIV_NEEDS_DISPLAY();
    kiv::test::TempFolder folder;
    // The image is one solid colour, so the middle of a cell is red however the picture is scaled
    // to fit.
    juce::Image red(juce::Image::ARGB, 30, 30, true);
    red.clear(red.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(red, png);
    // The PNG data contains zero bytes, so the string is built with an explicit length.
    folder.write(folder.default_path(), "i93red.png",
                 std::string(static_cast<const char *>(png.getData()), png.getDataSize()));
    sources = {folder.file(folder.default_path(), "i93red.png"), "i93red.png", "i93missing.png"};
    owner->items = 3;
    // At 160 pixels there are two columns, so the third thumbnail starts the second row and its
    // centre is at (40, 120).
    show(true, 160);
    object_method(draglist, gensym("showview"), intptr_t(1));
    flush();
    auto *grid = draglist_grid(draglist);
    ASSERT_EQ(grid->content().count(), 3);
    const auto img = kiv::test::snapshot(window);
    EXPECT_EQ(img.getPixelAt(40, 40), juce::Colour(0xFFFF0000)) << "an absolute name";
    EXPECT_EQ(img.getPixelAt(120, 40), juce::Colour(0xFFFF0000)) << "a name located by the file search";
    EXPECT_NE(img.getPixelAt(40, 120), juce::Colour(0xFFFF0000)) << "a missing file leaves the cell empty";
    // Dragging with an owner only tells the owner.
    log.clear();
    auto &peer = desktop->peer();
    // The times start well ahead of the clock and rise by 100 ms per event, so the made-up events
    // stay in order after any real ones.
    juce::int64 t = juce::Time::currentTimeMillis() + 100000;
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    // The first event, with the button newly down, is the press; the later ones, with the button
    // still held, are drags.
    for (int dx : {0, 10, 20, 30}) {
        // JUCE also keeps the button state in this global, so it is set to agree with the event
        // being sent.
        juce::ModifierKeys::currentModifiers = left;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {float(40 + dx), 40.0f}, left,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              t += 100);
    }
    juce::ModifierKeys::currentModifiers = {};
    // An event with no buttons at the last point is the release that ends the gesture.
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {70.0f, 40.0f}, {},
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          t += 100);
    EXPECT_FALSE(only(log, "photomousedrag").empty());
    // The owner heard of the drag, but no drag and drop operation may have begun in the window.
    EXPECT_FALSE(window.started);
}

TEST_F(DragListTest, DraggingARowDescribesTheOwnerWithItsRole) {
    KIV_NEEDS_DISPLAY();
    show(false);
    auto &peer = desktop->peer();
    juce::int64 t = juce::Time::currentTimeMillis() + 300000;
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    // The pointer moves sideways at y 45, within row 1 (30 to 59), far enough for the list to take
    // it as a drag.
    for (int dx : {0, 8, 16, 24, 32}) {
        juce::ModifierKeys::currentModifiers = left;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {float(40 + dx), 45.0f}, left,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              t += 100);
    }
    juce::ModifierKeys::currentModifiers = {};
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {72.0f, 45.0f}, {},
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          t += 100);
    flush();
    // The description is asked for once, although several drag events follow the press.
    EXPECT_EQ(only(log, "getdragdescription"), std::vector<std::string>{"getdragdescription 1"});
    EXPECT_EQ(only(log, "setname"), std::vector<std::string>{"setname take 3"});
    EXPECT_EQ(owner->dragrole, gensym("audiofile"));
    const std::string description = window.description.toStdString();
    ASSERT_EQ(description.rfind("kivdrag:", 0), 0u) << description;
    // The text given to the window must lead back to the drag record, whose single item is the
    // owner object itself.
    t_jdrag *d = jdrag_fromdescription(description.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(jdrag_itemcount(d), 1);
    EXPECT_EQ(jdrag_getobject(d, 0), owner);
    // The drag record outlives the gesture, so it is cleared before another test runs.
    jdrag_reset();
}

TEST_F(DragListTest, FilesDroppedBelowTheRowsGoToTheOwnerAndRebuildTheRows) {
    KIV_NEEDS_DISPLAY();
    owner->items = 2;
    show(false);
    auto *list = draglist_list(draglist);
    // The drop is delivered by a direct call. y 150 is below both rows, which end at 60, so the
    // index is the item count, 2, and the on-row flag is 0.
    list->filesDropped({"/tmp/a.wav", "/tmp/b.wav"}, 40, 150);
    EXPECT_EQ(only(log, "dropfiles"), std::vector<std::string>{"dropfiles 2 0 2 /tmp/a.wav /tmp/b.wav"});
    EXPECT_EQ(list->count(), 4) << "rebuilt";
    log.clear();
    // y 35 is inside row 1, so that index is sent with the on-row flag set to 1.
    list->filesDropped({"/tmp/c.wav"}, 40, 35);
    EXPECT_EQ(only(log, "dropfiles"), std::vector<std::string>{"dropfiles 1 1 1 /tmp/c.wav"});
}

TEST_F(DragListTest, ShowviewWithoutTheGridDoesNothing) {
    KIV_NEEDS_DISPLAY();
    show(false);
    EXPECT_EQ(draglist_grid(draglist), nullptr);
    object_method(draglist, gensym("showview"), intptr_t(1));
    EXPECT_TRUE(draglist_list(draglist)->isVisible());
    EXPECT_EQ(component, draglist_list(draglist)) << "the list itself is given to the view";
}

TEST_F(DragListTest, BgcolorBeforeAnyViewAnswersNull) {
    // There is no show() here, so no component has been made when the message arrives, and the
    // test needs no display.
    draglist = object_new(gensym("nobox"), gensym("draglist"), owner, intptr_t(0));
    double c[4] = {1, 0, 0, 1};
    EXPECT_EQ(object_method(draglist, gensym("bgcolor"), c), nullptr);
}

}  // namespace

namespace {

TEST(ListHolderTooltip, SitsCentredUnderTheThumbnailInsideTheScreenArea) {
    const juce::Rectangle<int> area(0, 0, 1280, 1024);
    // The wished place is x = the thumbnail's centre - w / 2 and y = its bottom + h / 2, then
    // pushed into the area. In the fourth case the bottom is 1020, so y would be 1020 + 15 = 1035;
    // a height of 30 only fits up to 1024 - 30 = 994.
    struct Case {
        juce::Rectangle<int> thumb;
        int w, h;
        juce::Rectangle<int> placed;
    } cases[] = {
        {{180, 100, 80, 80}, 60, 20, {190, 190, 60, 20}},     // centred, top at bottom + h / 2
        {{0, 100, 80, 80}, 120, 20, {0, 190, 120, 20}},       // raised to the area's left
        {{1240, 100, 40, 40}, 100, 20, {1180, 150, 100, 20}}, // lowered to right - width
        {{100, 1000, 80, 20}, 60, 30, {110, 994, 60, 30}},    // lowered to bottom - height
        {{0, 0, 80, 80}, 2000, 20, {0, 90, 1280, 20}},        // wider than the area: cut
    };
    for (const auto &k : cases)
        EXPECT_EQ(kiv::shell::tooltip_centredunder(k.thumb, k.w, k.h, area), k.placed) << k.thumb.toString();
}

TEST_F(DragListTest, TheGridsTooltipIsPlacedUnderTheThumbnailUnderTheMouse) {
    KIV_NEEDS_DISPLAY();
    owner->items = 3;
    sources = {"first.png", "second.png", "third.png"};
    show(true, 240);
    object_method(draglist, gensym("showview"), intptr_t(1));
    flush();
    auto *thumb = draglist_grid(draglist)->content().thumbnail(1);
    ASSERT_NE(thumb, nullptr);
    desktop->move({120, 40});
    flush();
    kiv::shell::KivLookAndFeel laf;
    // Without a parent component the tooltip is a desktop window of its own, so it is compared in
    // screen coordinates.
    juce::TooltipWindow tip(nullptr, 0);
    tip.setLookAndFeel(&laf);
    // The mouse point is off the cell's centre on purpose: a tooltip placed by the mouse would
    // then miss the centre expected below.
    const auto mouse = thumb->getScreenBounds().getCentre() + juce::Point<int>(7, 3);
    tip.displayTip(mouse, thumb->getTooltip());
    const auto shown = tip.getScreenBounds();
    const auto cell = thumb->getScreenBounds();
    EXPECT_EQ(shown.getCentreX(), cell.getCentreX()) << shown.toString() << " under " << cell.toString();
    EXPECT_EQ(shown.getY(), cell.getBottom() + shown.getHeight() / 2);
    tip.hideTip();
    // The look and feel is a local object, so the tooltip window lets go of it before both are
    // destroyed.
    tip.setLookAndFeel(nullptr);
}

}  // namespace
