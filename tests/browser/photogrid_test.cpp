// The `photogrid` box in a real window, fed by the provider double with PNG
// and SVG files written here: columns and content height, selection by real
// clicks with Shift and Ctrl, one picture per file by full path and none
// decoded twice, thumbnails' scaling and centring (sampled pixels), SVG by
// suffix, and the play button's preview flags.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/photogrid.h"
#include "dataview/realinput.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "os/testanswer.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/resultsdouble.h"

namespace {

using namespace kiv;
using kiv::test::heard;
using kiv::test::OnDesktop;
using kiv::test::ResultsDouble;

// A PNG of w by h whose columns are painted by `colour(x)`.
template <typename F>
std::string png(int w, int h, F colour) {
    // The colour function gets only x, so each picture is a set of vertical bands and every row is
    // the same.
    juce::Image img(juce::Image::ARGB, w, h, true);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) img.setPixelAt(x, y, colour(x));
    // The PNG goes to memory, and the string is built from pointer and length because PNG data
    // contains zero bytes that would cut a C string short.
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(img, out);
    return std::string(static_cast<const char *>(out.getData()), out.getDataSize());
}
std::string solid(int w, int h, juce::Colour c) {
    return png(w, h, [c](int) { return c; });
}

const juce::Colour kRed(0xFFFF0000), kGreen(0xFF00FF00), kBlue(0xFF0000FF);

// Close enough for a resampled picture.
bool near(juce::Colour a, juce::Colour b) {
    // Each channel may differ by at most 39, and alpha is not compared. Pure red, green and blue
    // differ by 255 in two channels, so none passes for another.
    return std::abs(a.getRed() - b.getRed()) < 40 && std::abs(a.getGreen() - b.getGreen()) < 40 &&
           std::abs(a.getBlue() - b.getBlue()) < 40;
}

// The window is a DragAndDropContainer because JUCE looks for one among the parents of the
// component that starts a drag. It keeps the description of the last drag started, which stays
// empty if no drag began.
struct Window : juce::Component, juce::DragAndDropContainer {
    juce::String description;
    void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails &d) override {
        description = d.description.toString();
    }
};

class PhotoGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        // The name must equal the controllername that show() writes into the JSON, as that is what
        // ties the box to this double.
        provider = kiv::test::results_double("i93gridprovider");
    }
    // The order matters: the window leaves the desktop first, then the view goes, then the
    // patchers that own the boxes, and the provider last. Deleting a null component does nothing,
    // so a test that deletes its view early must also null the pointer, or it would be deleted
    // twice here.
    void TearDown() override {
        desktop.reset();
        delete component;
        for (void *p : patchers) object_free(p);
        object_free(provider);
    }
    // A box of the class with these JSON members, with the provider.
    PhotoGrid2Component *show(const std::string &attrs, int width, int height = 240) {
        // The attrs string holds bare JSON members without braces or a leading comma; the comma is
        // added only when there is something to separate. For example "itemsize":60 ends the text
        // with ,"itemsize":60}}]}}.
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"photogrid","controllername":"i93gridprovider")" +
            (attrs.empty() ? "" : "," + attrs) + "}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        // Each call loads another patcher, and all of them stay in this list until TearDown frees
        // them, while box and component follow only the latest one.
        patchers.push_back(p);
        box = jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1")));
        component = kiv::test::view_component(box);
        // Adding a child in JUCE does not pass ownership, so the fixture still has to delete the
        // component.
        window.addAndMakeVisible(component);
        component->setBounds(0, 0, width, height);
        // The assignment builds the new OnDesktop before it drops the old one, so a test that
        // calls show() again resets desktop and deletes the old component first.
        desktop = std::make_unique<OnDesktop>(window, juce::Rectangle<int>(100, 100, width, height));
        return photogrid_component(box);
    }
    // Results: files (name, folder) that exist.
    void results(const std::vector<std::pair<std::string, std::string>> &files) {
        // Names, folders and rows are parallel lists: entry i of each belongs to result i, so all
        // three are replaced together and keep the same length.
        provider->state->results.clear();
        provider->state->resultfolders.clear();
        for (auto &[name, folder] : files) {
            provider->state->results.push_back(name);
            provider->state->resultfolders.push_back(folder);
        }
        provider->state->rows.assign(files.size(), "");
    }
    // Refreshes and lets the loading run to its end.
    void refresh() {
        object_method(box, gensym("refresh"));
        // Loading is spread over passes of the scheduler queue, so one pass after the refresh
        // message is not enough. The count is fixed and does not check for completion; a test with
        // many more files may need more passes.
        for (int i = 0; i < 200; ++i) sched_runqueue();
        flush();
    }
    void flush() {
        window.repaint();
        // Repaints are only requested above; the message loop has to run for a moment before they
        // are carried out.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    std::vector<long> selected() {
        long n = 0;
        // The getter is handed a zero count and a null pointer and supplies the array itself,
        // which the caller then has to free. An empty selection gives an empty vector.
        atom *a = nullptr;
        object_attr_getvalueof(box, gensym("selected"), &n, &a);
        std::vector<long> out;
        for (long i = 0; i < n; ++i) out.push_back(long(atom_getlong(&a[i])));
        if (a) sysmem_freeptr(a);
        return out;
    }
    // Writes n PNG files into the temporary folder and makes them the results.
    void files(int n, const std::string &prefix = "i93f") {
        std::vector<std::pair<std::string, std::string>> r;
        for (int i = 0; i < n; ++i) {
            const std::string name = prefix + std::to_string(i) + ".png";
            // The pictures are plain green, so tests can tell a file's own picture from a frame or
            // from a supplied red one. With prefix i93p the names run i93p0.png, i93p1.png and so
            // on.
            folder.write(folder.default_path(), name, solid(20, 20, kGreen));
            r.push_back({name, folder.folder(folder.default_path())});
        }
        results(r);
    }
    // Gives a click point 10 pixels right of the cell's middle and 10 above its bottom edge. Cell
    // 3 is column 1, row 1, so x is 80 + 40 + 10 = 130 and y is 80 + 80 - 10 = 150. The defaults
    // fit a box 160 wide with two columns of 80; other layouts must pass their own size and
    // columns.
    juce::Point<int> cell(int i, int size = 80, int columns = 2) {
        return {i % columns * size + size / 2 + 10, i / columns * size + size - 10};
    }

    kiv::test::TempFolder folder;
    Window window;
    std::unique_ptr<OnDesktop> desktop;
    ResultsDouble *provider = nullptr;
    // Belongs to its patcher and is not freed on its own; it is the box of the latest show().
    void *box = nullptr;
    juce::Component *component = nullptr;
    std::vector<void *> patchers;
};

TEST_F(PhotoGridTest, ColumnsFollowTheWidthAndItemsize) {
    KIV_NEEDS_DISPLAY();
    // In each case the cell is the width divided by the columns, so a row fills the box: 400 / 5 =
    // 80, 150 / 2 = 75. There are two columns even where only one item fits (100 wide, size 80).
    // Size 30 in a width of 90 also gives two columns of 45 and not three of 30, and size 0 lays
    // out as 80 does.
    struct Case {
        int width;
        int itemsize;
        int columns, cell;
    } cases[] = {{100, 80, 2, 50}, {90, 30, 2, 45}, {400, 80, 5, 80}, {400, 0, 5, 80}, {150, 100, 2, 75}};
    for (const auto &k : cases) {
        auto *v = show("\"itemsize\":" + std::to_string(k.itemsize) + ",\"kind\":\"imagefile\"", k.width);
        files(3);
        refresh();
        EXPECT_EQ(v->content().columns, k.columns) << k.width << " " << k.itemsize;
        ASSERT_EQ(v->content().count(), 3);
        // Thumbnail 1 starts exactly one cell to the right at the top, which shows that cells are
        // square and have no gap between them.
        EXPECT_EQ(v->content().thumbnail(1)->getBounds(), juce::Rectangle<int>(k.cell, 0, k.cell, k.cell));
        // The next show() needs the old window and view gone. The null keeps TearDown from
        // deleting the view again after the last case.
        desktop.reset();
        delete component;
        component = nullptr;
    }
}

TEST_F(PhotoGridTest, ContentHeightCountsRowsAndIsNeverBelow100) {
    KIV_NEEDS_DISPLAY();
    auto *v = show(R"("itemsize":60,"kind":"imagefile")", 180, 100);
    refresh();  // no results yet
    EXPECT_EQ(v->content().getHeight(), 100);
    files(7);
    refresh();
    ASSERT_EQ(v->content().count(), 7);
    EXPECT_EQ(v->content().columns, 3);
    // Seven thumbnails in three columns need three rows, the last with a single one: 3 * 60 = 180.
    EXPECT_EQ(v->content().getHeight(), 180);
    // The first selection message carries -1, the index for no selection.
    EXPECT_EQ(heard(provider, "results_itemselected").front(), "results_itemselected -1");
}

TEST_F(PhotoGridTest, SelectionByRealClicks) {
    KIV_NEEDS_DISPLAY();
    auto *v = show(R"("kind":"imagefile")", 160);
    // Six files in two columns make three rows of 80, which is exactly the box's height of 240, so
    // every cell can be clicked without scrolling.
    files(6);
    refresh();
    auto &c = v->content();
    ASSERT_EQ(c.count(), 6);
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    // Shift with no anchor acts as a plain click.
    desktop->click(cell(2), left, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(selected(), std::vector<long>{2});
    EXPECT_EQ(heard(provider, "results_itemselected").back(), "results_itemselected 2");
    // Shift from the anchor selects the range; Ctrl toggles.
    desktop->click(cell(4), left, juce::ModifierKeys::shiftModifier);
    // The range includes both ends, and the earlier click on 2 serves as its anchor.
    EXPECT_EQ(selected(), (std::vector<long>{2, 3, 4}));
    desktop->click(cell(3), left, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(selected(), (std::vector<long>{2, 4}));
    // Ctrl-click on the only selected thumbnail empties the selection.
    desktop->click(cell(1));
    EXPECT_EQ(selected(), std::vector<long>{1});
    desktop->click(cell(1), left, juce::ModifierKeys::ctrlModifier);
    EXPECT_TRUE(selected().empty());
    // Emptying the selection also drops the anchor; -1 means there is none for a later Shift-click
    // to start from.
    EXPECT_EQ(c.anchor, -1);
    // Setting `selected` beyond the thumbnails selects none of them.
    std::vector<atom> a(2);
    // With six thumbnails the valid indices are 0 to 5, so 6 is the first one out of range and 40
    // is far beyond it.
    atom_setlong(&a[0], 6);
    atom_setlong(&a[1], 40);
    object_attr_setvalueof(box, gensym("selected"), 2, a.data());
    EXPECT_TRUE(selected().empty());
    // The frame of a selected thumbnail is drawn.
    desktop->click(cell(0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(500);  // the hover highlights fade
    flush();
    const auto img = kiv::test::snapshot(window);
    EXPECT_FALSE(near(img.getPixelAt(1, 40), kGreen)) << "frame on the left edge of thumbnail 0";
    // Pixel 81 is in the same place in thumbnail 1 as pixel 1 is in thumbnail 0, so the selection
    // makes the difference.
    EXPECT_TRUE(near(img.getPixelAt(81, 40), kGreen)) << "thumbnail 1 unframed";
}

TEST_F(PhotoGridTest, WithoutMultiselectShiftAndCtrlAreIgnored) {
    KIV_NEEDS_DISPLAY();
    show(R"("kind":"imagefile","multiselect":0)", 160);
    files(4);
    refresh();
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    desktop->click(cell(0));
    desktop->click(cell(1), left, juce::ModifierKeys::ctrlModifier);
    // Ctrl would have added 1 to the selected 0; here 1 replaces it.
    EXPECT_EQ(selected(), std::vector<long>{1});
    desktop->click(cell(3), left, juce::ModifierKeys::shiftModifier);
    // With a range the result would be 1, 2, 3; only the clicked thumbnail remains.
    EXPECT_EQ(selected(), std::vector<long>{3});
}

TEST_F(PhotoGridTest, SameFileNameInTwoFoldersShowsEachPictureAndRefreshDecodesNothing) {
    KIV_NEEDS_DISPLAY();
    const short a = folder.add_folder("a"), b = folder.add_folder("b");
    // The two files share a name and differ only in folder, so a picture looked up by bare name
    // would show one colour in both cells.
    folder.write(a, "loop.png", solid(40, 40, kRed));
    folder.write(b, "loop.png", solid(40, 40, kBlue));
    auto *v = show(R"("kind":"imagefile")", 160);
    results({{"loop.png", folder.folder(a)}, {"loop.png", folder.folder(b)}});
    refresh();
    ASSERT_EQ(v->content().count(), 2);
    auto check = [&](const char *when) {
        const auto img = kiv::test::snapshot(window);
        // The samples are the middles of the two 80-pixel cells: x 40 for the first and 80 + 40 =
        // 120 for the second.
        EXPECT_TRUE(near(img.getPixelAt(40, 40), kRed)) << when;
        EXPECT_TRUE(near(img.getPixelAt(120, 40), kBlue)) << when;
    };
    check("first load");
    // Both files change on disk: a refresh shows the pictures made the first time.
    folder.write(a, "loop.png", solid(40, 40, kGreen));
    folder.write(b, "loop.png", solid(40, 40, kGreen));
    // Both files are green now, so decoding either of them again would fail its red or blue check.
    refresh();
    ASSERT_EQ(v->content().count(), 2);
    check("after refresh");
}

TEST_F(PhotoGridTest, ThumbnailScalingAndCentring) {
    KIV_NEEDS_DISPLAY();
    // 300 x 200: red left of 50, green to 250, blue after.
    const std::string bands = png(300, 200, [](int x) { return x < 50 ? kRed : x < 250 ? kGreen : kBlue; });
    struct Sample {
        int x, y;
        juce::Colour c;
    };
    // Scaling 0 fills the 78 x 78 target, which begins one pixel inside the thumbnail, and cuts
    // off the excess. The 300 x 200 bands shrink by 78 / 200 = 0.39 to 117 x 78, leaving 39
    // columns to cut. Centred, 19.5 go on each side, so x 4 shows source column (3 + 19.5) / 0.39,
    // about 58, which is green. Uncentred, x 4 shows column 3 / 0.39, about 8, which is red, and x
    // 30 shows about 74, green.
    struct Case {
        const char *name;
        std::string bytes;
        // Scaling 1 fits the whole picture in and never enlarges it, and it sits at the top left
        // even with centering 1. The 40 x 30 picture keeps its size, so x 45 and y 35 are already
        // background. 300 x 200 becomes 78 x 52, red at y 48 and blue at 56; 200 x 300 is the same
        // turned on its side; 100 x 50 becomes 78 x 39, red at y 35 and blue at 43.
        int scaling, centering;
        std::vector<Sample> samples;
    } cases[] = {
        {"i93c1.png", bands, 0, 1, {{4, 39, kGreen}, {74, 39, kGreen}}},
        {"i93c0.png", bands, 0, 0, {{4, 39, kRed}, {16, 39, kRed}, {30, 39, kGreen}, {74, 39, kGreen}}},
        {"i93s1.png", solid(40, 30, kRed), 1, 1, {{35, 25, kRed}, {45, 25, kBlue}, {35, 35, kBlue}}},
        {"i93s2.png", solid(300, 200, kRed), 1, 1, {{74, 48, kRed}, {74, 56, kBlue}}},
        {"i93s3.png", solid(200, 300, kRed), 1, 1, {{48, 74, kRed}, {56, 74, kBlue}}},
        {"i93s4.png", solid(100, 50, kRed), 1, 1, {{74, 35, kRed}, {74, 43, kBlue}}},
    };
    for (const auto &k : cases) {
        folder.write(folder.default_path(), k.name, k.bytes);
        // The background is blue, so a blue sample in the solid red cases means that the picture
        // does not reach that pixel.
        auto *v = show(R"("kind":"imagefile","itemsize":80,"imagebgcolor":[0,0,1,1],"scalingmode":)" +
                           std::to_string(k.scaling) + ",\"centeringmode\":" + std::to_string(k.centering),
                       160);
        results({{k.name, folder.folder(folder.default_path())}});
        refresh();
        ASSERT_EQ(v->content().count(), 1);
        auto *t = v->content().thumbnail(0);
        // The sample positions hold only for an 80-pixel thumbnail, so any other width ends the
        // test here.
        ASSERT_EQ(t->getWidth(), 80) << "a 78 x 78 target";
        // The snapshot is of the thumbnail alone, so samples count from its own corner and not
        // from the window's.
        const juce::Image img = t->snapshot();
        for (const auto &s : k.samples)
            EXPECT_TRUE(near(img.getPixelAt(s.x, s.y), s.c))
                << k.name << " at " << s.x << "," << s.y << ": " << img.getPixelAt(s.x, s.y).toDisplayString(true);
        desktop.reset();
        delete component;
        component = nullptr;
    }
}

TEST_F(PhotoGridTest, OnlyALowerCaseSvgSuffixIsDrawnAsSvg) {
    KIV_NEEDS_DISPLAY();
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
                            R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/></svg>)";
    // Both files get the same SVG text, so the suffix is the only thing that can make them differ.
    folder.write(folder.default_path(), "i93logo.svg", svg);
    folder.write(folder.default_path(), "i93logo.SVG", svg);
    auto *v = show(R"("kind":"imagefile","bgcolor":[1,1,1,1])", 160);
    results({{"i93logo.svg", folder.folder(folder.default_path())},
             {"i93logo.SVG", folder.folder(folder.default_path())}});
    refresh();
    ASSERT_EQ(v->content().count(), 2);
    const auto img = kiv::test::snapshot(window);
    EXPECT_TRUE(near(img.getPixelAt(40, 40), kRed)) << "the .svg file drawn as SVG";
    EXPECT_FALSE(near(img.getPixelAt(120, 40), kRed)) << "the .SVG file is no SVG";
    // The thumbnail still exists and is counted; it only reports that no picture could be made
    // from its file.
    EXPECT_TRUE(v->content().thumbnail(1)->failed());
}

TEST_F(PhotoGridTest, DragOfTwoSelectedThumbnailsDescribesOneDragStateHoldingBoth) {
    KIV_NEEDS_DISPLAY();
    show(R"("kind":"imagefile")", 160);
    files(4, "i93d");
    refresh();
    auto *one = kiv::test::results_double();
    auto *two = kiv::test::results_double();
    // Maps a thumbnail index to the object the provider hands out for it when dragged, here for
    // the two thumbnails that get selected.
    provider->state->drags = {{1, one}, {3, two}};
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    desktop->click(cell(1));
    desktop->click(cell(3), left, juce::ModifierKeys::ctrlModifier);
    ASSERT_EQ(selected(), (std::vector<long>{1, 3}));
    // Clearing the log leaves only what the drag itself causes, so the comparison with exactly two
    // messages below can hold.
    provider->state->log.clear();
    auto &peer = desktop->peer();
    // The events carry made-up times that start 200 seconds ahead and grow by 100 ms each, so they
    // stay in order however fast the loop runs.
    juce::int64 t = juce::Time::currentTimeMillis() + 200000;
    const auto from = cell(3);
    // The first event, at distance 0, is the press; the five that follow move up by 8 pixels each
    // to 40, far enough to count as a drag. The pointer goes from y 150 to 110 and stays inside
    // thumbnail 3.
    for (int dy = 0; dy <= 40; dy += 8) {
        // JUCE keeps the modifier state globally as well as in each event, so both are set to show
        // the button held down.
        juce::ModifierKeys::currentModifiers = left;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, (from + juce::Point<int>(0, -dy)).toFloat(),
                              left, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              t += 100);
    }
    juce::ModifierKeys::currentModifiers = {};
    // The same place without a button is the release that ends the drag.
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, (from + juce::Point<int>(0, -40)).toFloat(), {},
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t += 100);
    flush();
    const std::string description = window.description.toStdString();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(description.rfind("kivdrag:", 0), 0u) << description;
    t_jdrag *d = jdrag_fromdescription(description.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(jdrag_itemcount(d), 2);
    // Thumbnail 3 was the one pressed, yet the object of thumbnail 1 comes first.
    EXPECT_EQ(jdrag_getobject(d, 0), one);
    EXPECT_EQ(jdrag_getobject(d, 1), two);
    EXPECT_EQ(heard(provider, "enableclickscreen"),
              (std::vector<std::string>{"enableclickscreen 0", "enableclickscreen 1"}));
    EXPECT_EQ(selected(), (std::vector<long>{1, 3})) << "pressing a selected thumbnail keeps the selection";
    // The drag state still refers to both objects, so it is reset before they are freed.
    jdrag_reset();
    object_free(one);
    object_free(two);
}

TEST_F(PhotoGridTest, RightClickChoosesFromTheProvidersMenu) {
    KIV_NEEDS_DISPLAY();
    show(R"("kind":"imagefile")", 160);
    files(2, "i93m");
    refresh();
    desktop->click(cell(0));
    provider->state->menu = {"Reveal", "Delete"};
    provider->state->log.clear();
    // Prepared answers outlast a test, so old ones are removed before this one is queued. The
    // answer has to be waiting before the click that opens the menu.
    kiv::os::testanswer_clear();
    kiv::os::testanswer_push_popup_id(2);
    desktop->click(cell(1), juce::ModifierKeys::rightButtonModifier);
    // The first 1 is the clicked thumbnail. The second is the chosen entry counted from zero:
    // popup id 2 is the second entry, Delete.
    EXPECT_EQ(heard(provider, "results_contextmenu"), std::vector<std::string>{"results_contextmenu 1 1"});
    EXPECT_EQ(selected(), std::vector<long>{0}) << "a right click selects nothing";
    kiv::os::testanswer_clear();
}

TEST_F(PhotoGridTest, AProviderFreedWhileLoadingStopsTheLoading) {
    KIV_NEEDS_DISPLAY();
    auto *v = show(R"("kind":"imagefile")", 160);
    files(6, "i93l");
    // The message is sent directly because the fixture's refresh() would run the queue 200 times
    // and finish the loading.
    object_method(box, gensym("refresh"));
    sched_runqueue();
    sched_runqueue();
    const int loaded = v->content().count();
    // Some files must still be waiting here, or the unchanged count below would prove nothing.
    EXPECT_LT(loaded, 6);
    object_free(provider);
    // The replacement is made without the name the box looks for, so it does not become its
    // provider; it only gives TearDown a live object to free.
    provider = kiv::test::results_double();  // freed by the fixture
    for (int i = 0; i < 20; ++i) sched_runqueue();
    EXPECT_EQ(v->content().count(), loaded);
    object_method(box, gensym("refresh"));  // no provider: nothing happens
    EXPECT_EQ(v->content().count(), loaded);
}

TEST_F(PhotoGridTest, AdditemAddsALocatedFileOnly) {
    KIV_NEEDS_DISPLAY();
    folder.write(folder.default_path(), "i93add.png", solid(20, 20, kRed));
    auto *v = show(R"("kind":"imagefile")", 160);
    // The temporary vector lives until the end of the whole call expression, so the pointer from
    // data() stays valid while the method runs.
    object_method_typed(box, gensym("additem"), 1, std::vector<atom>{[] {
                            atom a;
                            atom_setsym(&a, gensym("i93add.png"));
                            return a;
                        }()}.data(),
                        nullptr);
    ASSERT_EQ(v->content().count(), 1);
    atom missing;
    atom_setsym(&missing, gensym("i93nowhere.png"));
    object_method_typed(box, gensym("additem"), 1, &missing, nullptr);
    // A name that cannot be located adds nothing, not even a failed thumbnail.
    EXPECT_EQ(v->content().count(), 1);
    flush();
    EXPECT_TRUE(near(kiv::test::snapshot(window).getPixelAt(40, 40), kRed));
}

TEST_F(PhotoGridTest, SnippetPicturesAndASupplierWithoutOne) {
    KIV_NEEDS_DISPLAY();
    const std::string red = solid(30, 30, kRed);
    // The snippet is JSON text, so the PNG bytes are embedded as base64.
    const std::string base64 = juce::Base64::toBase64(red.data(), red.size()).toStdString();
    folder.write(folder.default_path(), "i93snip.kivsnip",
                 R"({"patcher":{"snippetinfo":{"image":")" + base64 + R"("}}})");
    folder.write(folder.default_path(), "i93nosnip.kivsnip", R"({"patcher":{}})");
    auto *v = show(R"("kind":"snippetfile")", 160);
    results({{"i93snip.kivsnip", folder.folder(folder.default_path())},
             {"i93nosnip.kivsnip", folder.folder(folder.default_path())}});
    refresh();
    ASSERT_EQ(v->content().count(), 2);
    const auto img = kiv::test::snapshot(window);
    EXPECT_TRUE(near(img.getPixelAt(40, 40), kRed)) << "the snippet's picture";
    // A snippet without a picture keeps its place in the grid and is marked as failed.
    EXPECT_TRUE(v->content().thumbnail(1)->failed()) << "no picture in the snippet";
    // A supplier that answers no picture fails the thumbnail; the file is not tried.
    object_attr_setobj(box, gensym("imagesupplier"), provider);
    files(1, "i93nosupply");
    refresh();
    kiv::test::snapshot(window);
    EXPECT_TRUE(v->content().thumbnail(0)->failed());
    // One file leads to exactly one request: the empty answer is final and is not asked for again.
    EXPECT_EQ(heard(provider, "supplyimage").size(), 1u);
}

TEST_F(PhotoGridTest, PlayButtonClicksSendPlayFlagsToTheSupplier) {
    KIV_NEEDS_DISPLAY();
    auto *v = show(R"("playpreview":1)", 160);
    provider->state->supply = juce::Image(juce::Image::ARGB, 50, 50, true);
    // The clear fills the whole image with red, which cannot be mistaken for the green of the
    // files on disk.
    provider->state->supply.clear(provider->state->supply.getBounds(), kRed);
    object_attr_setobj(box, gensym("imagesupplier"), provider);
    files(2, "i93p");
    refresh();
    ASSERT_EQ(v->content().count(), 2);
    // The point lies in thumbnail 0, above the spot that cell() would give, and hits the play
    // button. Each click flips the flag, so three clicks send 1, 0, 1.
    for (int i = 0; i < 3; ++i) desktop->click({40, 32});
    flush();
    const auto flags = heard(provider, "playpreview");
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[0], "playpreview 0 i93p0.png 1");
    EXPECT_EQ(flags[1], "playpreview 0 i93p0.png 0");
    EXPECT_EQ(flags[2], "playpreview 0 i93p0.png 1");
    // The index is part of the search, so the -1 message that a refresh sends does not count.
    EXPECT_TRUE(heard(provider, "results_itemselected 0").empty()) << "the button is no selection click";
    // The supplier's picture is drawn; the hover shows the button over it.
    const auto img = kiv::test::snapshot(window);
    // Red, perhaps under the hover shade where the pointer happens to be.
    const juce::Colour drawn = img.getPixelAt(120, 70);
    // The files are green, so red in thumbnail 1 must come from the supplier. The limits are wider
    // than in near() so that a darkened red still passes.
    EXPECT_TRUE(drawn.getRed() > 150 && drawn.getGreen() < 60 && drawn.getBlue() < 60) << drawn.toDisplayString(true);
}

}  // namespace
