// The boxes that stand in for classes normally supplied by plug-in libraries,
// in real locked patcher views: what they paint (OCR and sampled pixels), the
// messages the runtime's own panels send them, and real clicks.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jrgba.h"
#include "kiv/sysmem.h"
#include "kiv/registration.h"
#include "objects/outside/imovie.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/atoms.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Notifications heard by an object attached to a box (with the first and
// fifth atoms of a colour list as data, for the swatch boxes).
std::vector<std::string> g_heard;
std::vector<double> g_colours;

struct Hearer {
    object_header header;
};
void *hearer_notify(Hearer *, symbol *, symbol *msg, void *, void *data) {
    g_heard.push_back(msg->name);
    const std::string m = msg->name;
    if ((m == "colorchosen" || m == "coloredited") && data) g_colours.push_back(atom_getfloat(static_cast<atom *>(data) + 4));
    if (m == "colorstored" && data) g_colours.push_back(double(atom_getlong(static_cast<atom *>(data))));
    return nullptr;
}
void *hearer_ping(Hearer *, symbol *s, long argc, atom *argv) {
    std::string heard = s->name;
    for (long i = 0; i < argc; ++i) heard += " " + std::to_string(atom_getlong(argv + i));
    g_heard.push_back(heard);
    return nullptr;
}

class OutsideBoxTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static class_record *hearer = nullptr;
        if (!hearer) {
            hearer = class_new("outsidehearer", nullptr, nullptr, long(sizeof(Hearer)), nullptr, 0);
            class_addmethod(hearer, reinterpret_cast<method>(&hearer_notify), "notify", atomtype_cant, 0);
            class_addmethod(hearer, reinterpret_cast<method>(&hearer_ping), "ping", atomtype_gimme, 0);
            class_register(gensym("nobox"), hearer);
        }
        g_heard.clear();
        g_colours.clear();
    }
    // A locked view showing the given boxes (each a JSON box body with an "id").
    void show(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {}) {
        std::vector<std::string> wrapped;
        for (const std::string &b : boxes) wrapped.push_back(R"({"box":{)" + b + "}}");
        p = load(patcher_text(R"("rect":[50.0,60.0,500.0,300.0])", wrapped, lines));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
    }
    void *object(const char *id) { return jbox_get_object(box(p, id)); }
    views::BoxComponent *component(const char *id) { return v->canvas->findBoxComponent(box(p, id)); }
    void listen(const char *id) {
        void *h = object_alloc(class_findbyname(gensym("nobox"), gensym("outsidehearer")));
        object_attach_byptr_register(h, object(id), gensym("box"));
        hearers.push_back({h, object(id)});
    }
    std::string drawn(const char *id) {
        views::BoxComponent *bc = component(id);
        if (!bc) return {};
        bc->repaint();
        return ocr(snapshot(*bc, 2.0f));
    }
    std::string text(const char *id) {
        symbol *s = object_attr_getsym(object(id), gensym("text"));
        return s ? s->name : "";
    }
    void TearDown() override {
        for (auto &[h, o] : hearers) {
            object_detach_byptr(h, o);
            object_free(h);
        }
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    std::vector<std::pair<void *, void *>> hearers;
};

TEST_F(OutsideBoxTest, CommentPaintsItsTextAndTakesSetAndTruncation) {
    NEED_DISPLAY();
    show({R"("kivclass":"comment","id":"c","patching_rect":[20,20,300,24],"fontsize":14,"text":"Hello there")",
          R"("kivclass":"comment","id":"t","patching_rect":[20,60,300,24],"fontsize":14)",
          R"("kivclass":"comment","id":"is","patching_rect":[20,100,12,20],"fontsize":12,"fontface":1,"text":"is")"});
    // One word a little wider than its box is shown whole.
    EXPECT_TRUE(ocr_contains(drawn("is"), "is"));
    ASSERT_NE(object("c"), nullptr);
    EXPECT_TRUE(ocr_contains(drawn("c"), "Hello there"));
    std::vector<atom> words{S("Class"), S("is"), S("print")};
    object_method_typed(object("c"), gensym("set"), long(words.size()), words.data(), nullptr);
    EXPECT_EQ(text("c"), "Class is print");
    EXPECT_TRUE(ocr_contains(drawn("c"), "Class is print"));

    // Truncation keeps the suffix; a text that fits is left whole.
    const std::string suffix = "  \xE2\x96\xBE";
    std::vector<atom> longer{S("A rather long label that cannot fit"), F(140), S(suffix.c_str())};
    object_method_typed(object("t"), gensym("setwithtruncation"), 3, longer.data(), nullptr);
    const std::string cut = text("t");
    EXPECT_LT(cut.size(), std::string("A rather long label that cannot fit").size() + suffix.size());
    EXPECT_EQ(cut.substr(cut.size() - suffix.size()), suffix);
    EXPECT_EQ(cut.rfind("A rather", 0), 0u);
    std::vector<atom> shorter{S("Any"), F(200), S(suffix.c_str())};
    object_method_typed(object("t"), gensym("setwithtruncation"), 3, shorter.data(), nullptr);
    EXPECT_EQ(text("t"), "Any" + suffix);
    // Too few arguments change nothing.
    object_method_typed(object("t"), gensym("setwithtruncation"), 1, shorter.data(), nullptr);
    EXPECT_EQ(text("t"), "Any" + suffix);
}

TEST_F(OutsideBoxTest, CommentTextColourMessageRepaints) {
    NEED_DISPLAY();
    show({R"("kivclass":"comment","id":"c","patching_rect":[20,20,200,40],"fontsize":30,"text":"MMMM",)"
          R"("bgcolor":[1,1,1,1],"textcolor":[0,0,0,1])"});
    std::vector<atom> red{F(1), F(0), F(0), F(1)};
    object_method_typed(object("c"), gensym("textcolor"), 4, red.data(), nullptr);
    jrgba now{};
    object_attr_getjrgba(object("c"), gensym("textcolor"), &now);
    EXPECT_EQ(now.red, 1.0);
    EXPECT_EQ(now.green, 0.0);
    views::BoxComponent *bc = component("c");
    ASSERT_NE(bc, nullptr);
    bc->repaint();
    juce::Image img = snapshot(*bc);
    int reds = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x) {
            juce::Colour c = img.getPixelAt(x, y);
            reds += c.getRed() > 200 && c.getGreen() < 80 && c.getBlue() < 80;
        }
    EXPECT_GT(reds, 20);
}

// A real click in the middle of a box.
void click(views::BoxComponent &bc) {
    Input input(*bc.getTopLevelComponent());
    const juce::Point<int> at = bc.getLocalBounds().getCentre();
    input.move(bc, at);
    input.press(bc, at, juce::ModifierKeys::leftButtonModifier);
    input.release(bc, at);
}

TEST_F(OutsideBoxTest, UmenuListsItsItemsAndAChoiceIsToldAsModified) {
    NEED_DISPLAY();
    show({R"("kivclass":"umenu","id":"m","patching_rect":[20,20,120,22],"fontsize":12)"});
    void *m = object("m");
    listen("m");
    object_method(m, gensym("clear"));
    for (const char *item : {"alpha", "bravo"}) {
        atom at;
        atom_setsym(&at, gensym(item));
        object_method_typed(m, gensym("append"), 1, &at, nullptr);
    }
    os::testanswer_clear();
    os::testanswer_push_popup_text("bravo");
    click(*component("m"));
    EXPECT_EQ(os::testanswer_pending(), 0u);
    std::vector<std::string> items;
    for (const auto &item : shell::popup_last_offered()) items.push_back(item.text);
    EXPECT_EQ(items, (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_STREQ(object_attr_getsym(m, gensym("activename"))->name, "bravo");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"modified"}));
    // A word, not a lone letter, so the drawn text reads back reliably.
    const std::string menu_text = drawn("m");
    EXPECT_TRUE(ocr_contains(menu_text, "bravo")) << menu_text;
    // A dismissed menu and a choice out of range change nothing.
    g_heard.clear();
    os::testanswer_push_popup_id(0);
    click(*component("m"));
    object_method(m, gensym("choose"), 5);
    EXPECT_STREQ(object_attr_getsym(m, gensym("activename"))->name, "bravo");
    EXPECT_TRUE(g_heard.empty());
    object_method(m, gensym("choose"), 0);
    EXPECT_STREQ(object_attr_getsym(m, gensym("activename"))->name, "alpha");
    // Cleared: no items, so a click opens nothing.
    object_method(m, gensym("clear"));
    const long shown = shell::popup_show_count();
    click(*component("m"));
    EXPECT_EQ(shell::popup_show_count(), shown);
}

TEST_F(OutsideBoxTest, TextbuttonClickSaysMousedownAndBangsAMessageBox) {
    NEED_DISPLAY();
    show({R"("kivclass":"textbutton","id":"b","patching_rect":[20,20,200,24],"fontsize":13,"text":"Press me")",
          R"("kivclass":"message","id":"msg","patching_rect":[20,80,150,22],"text":";outsidetarget ping 1 2")",
          R"("kivclass":"live.button","id":"lb","patching_rect":[20,120,20,20])"});
    EXPECT_TRUE(ocr_contains(drawn("b"), "Press me"));
    // The message box sends its ";name" line to the object bound to the name.
    void *target = object_alloc(class_findbyname(gensym("nobox"), gensym("outsidehearer")));
    gensym("outsidetarget")->thing = target;
    object_method(object("msg"), gensym("bang"));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"ping 1 2"}));
    g_heard.clear();
    listen("b");
    click(*component("b"));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"mousedown"}));
    // A live.button says "modified" when clicked.
    g_heard.clear();
    listen("lb");
    click(*component("lb"));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"modified"}));
    gensym("outsidetarget")->thing = nullptr;
    object_free(target);
}

TEST_F(OutsideBoxTest, RsliderPanelAndLinePaintTheirColours) {
    NEED_DISPLAY();
    show({R"("kivclass":"rslider","id":"r","patching_rect":[20,20,200,20],"bgcolor":[0,0,0,1],"color":[1,0,0,1],)"
          R"("min":0,"size":200,"ignoreclick":1)",
          R"("kivclass":"panel","id":"p","patching_rect":[20,60,100,40],"bgcolor":[0,0,1,1],"rounded":0)",
          R"("kivclass":"live.line","id":"l","patching_rect":[20,120,100,9],"linecolor":[0,1,0,1])"});
    std::vector<atom> range{F(50), F(100)};
    object_method_typed(object("r"), gensym("list"), 2, range.data(), nullptr);
    auto at = [&](const char *id, int x, int y) {
        views::BoxComponent *bc = component(id);
        bc->repaint();
        juce::Image img = snapshot(*bc);
        const int m = (img.getWidth() - (id[0] == 'r' ? 200 : 100)) / 2;
        return img.getPixelAt(x + m, y + m);
    };
    EXPECT_GT(at("r", 75, 10).getRed(), 200);    // inside the range
    EXPECT_LT(at("r", 25, 10).getRed(), 50);     // before it
    EXPECT_LT(at("r", 150, 10).getRed(), 50);    // after it
    EXPECT_GT(at("p", 50, 20).getBlue(), 200);
    EXPECT_GT(at("l", 50, 4).getGreen(), 200);   // the line runs through the middle
    EXPECT_LT(at("l", 50, 0).getGreen(), 50);
}

// A slider box taller than wide stands upright: its knob, as wide as the box,
// sits at the bottom for the lowest value and at the top for the highest, and
// a drag upwards raises the value.
TEST_F(OutsideBoxTest, ATallSliderStandsUpright) {
    NEED_DISPLAY();
    show({R"("kivclass":"slider","id":"s","patching_rect":[20,20,20,140],"size":128)"});
    views::BoxComponent *bc = component("s");
    ASSERT_NE(bc, nullptr);
    const int m = (bc->getWidth() - 20) / 2;
    // The knob's grey (0.6) against the background (0.2) and the track (in between).
    auto knob_at = [&](int y) {
        bc->repaint();
        const juce::Colour c = snapshot(*bc).getPixelAt(m + 10, m + y);
        return std::abs(int(c.getRed()) - 153) < 20;
    };
    auto set = [&](long value) {
        object_method_typed(object("s"), gensym("set"), 1, std::vector<atom>{L(value)}.data(), nullptr);
    };
    set(0);
    EXPECT_TRUE(knob_at(130)) << "the lowest value: knob at the bottom";
    EXPECT_FALSE(knob_at(10));
    EXPECT_FALSE(knob_at(70));
    set(127);
    EXPECT_TRUE(knob_at(10)) << "the highest value: knob at the top";
    EXPECT_FALSE(knob_at(130));

    set(0);
    Input input(*bc->getTopLevelComponent());
    input.move(*bc, {m + 10, m + 130});
    input.press(*bc, {m + 10, m + 130}, juce::ModifierKeys::leftButtonModifier);
    input.move(*bc, {m + 10, m + 14}, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, {m + 10, m + 14});
    long ac = 0;
    atom *av = nullptr;
    object_method(object("s"), gensym("getvalueof"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_NEAR(double(atom_getlong(av)), 127.0 * (1.0 - 14.0 / 140.0), 3);
    sysmem_freeptr(av);
}

TEST_F(OutsideBoxTest, SliderDragsAndSwatchesPassColoursAlongTheirCords) {
    NEED_DISPLAY();
    show({R"("kivclass":"slider","id":"s","patching_rect":[20,20,101,12],"size":101,"thickness":25)",
          R"("kivclass":"sw4","id":"sw4","patching_rect":[20,60,198,30],"count":5,"min":0.0,"max":0.6)",
          R"("kivclass":"sw5","id":"sw5","patching_rect":[20,100,198,58],"rows":3,"columns":10)"},
         {cord_entry("sw4", 1, "sw5", 0), cord_entry("sw5", 1, "s", 0)});
    listen("s");
    listen("sw5");
    // A real drag on the slider: press, values while it moves, release.
    views::BoxComponent *bc = component("s");
    Input input(*bc->getTopLevelComponent());
    const int m = (bc->getWidth() - 101) / 2;
    input.move(*bc, {m + 10, m + 6});
    input.press(*bc, {m + 10, m + 6}, juce::ModifierKeys::leftButtonModifier);
    input.move(*bc, {m + 60, m + 6}, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, {m + 60, m + 6});
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.front(), "slider_mousedown");
    EXPECT_EQ(g_heard.back(), "slider_mouseup");
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "modified"), g_heard.end());
    long ac = 0;
    atom *av = nullptr;
    object_method(object("s"), gensym("getvalueof"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_NEAR(double(atom_getlong(av)), 60, 2);
    sysmem_freeptr(av);
    // "set" and "int" move it without telling anyone.
    g_heard.clear();
    object_method_typed(object("s"), gensym("set"), 1, std::vector<atom>{L(7)}.data(), nullptr);
    EXPECT_TRUE(g_heard.empty());

    // A palette in the count-and-colors form; a click on a swatch chooses it.
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("count"), 2);
    std::vector<atom> colours{F(1), F(0), F(0), F(1), F(0), F(0), F(1), F(0.5)};
    dictionary_appendatoms(d, gensym("colors"), long(colours.size()), colours.data());
    object_method(object("sw5"), gensym("palette"), d);
    object_free(d);
    long n = 0;
    atom *info = nullptr;
    object_method(object("sw5"), gensym("getcolorinfo"), 1, &n, &info);
    ASSERT_EQ(n, 11);
    EXPECT_EQ(atom_getfloat(info + 6), 1.0);
    EXPECT_EQ(atom_getfloat(info + 7), 0.5);
    sysmem_freeptr(info);
    object_method(object("sw5"), gensym("getcolorinfo"), 2, &n, &info);
    EXPECT_EQ(n, 0);  // an empty swatch
    g_heard.clear();
    views::BoxComponent *pc = component("sw5");
    const int pm = (pc->getWidth() - 198) / 2;
    input.move(*pc, {pm + 30, pm + 10});
    input.press(*pc, {pm + 30, pm + 10}, juce::ModifierKeys::leftButtonModifier);
    input.release(*pc, {pm + 30, pm + 10});
    EXPECT_EQ(g_heard, (std::vector<std::string>{"colorchosen"}));
    // Its alpha went to the slider.
    ac = 0;
    av = nullptr;
    object_method(object("s"), gensym("getvalueof"), &ac, &av);
    EXPECT_EQ(atom_getlong(av), 50);
    sysmem_freeptr(av);

    // A colour arriving on the shade strip goes on to the palette, which edits its swatch.
    g_heard.clear();
    g_colours.clear();
    std::vector<atom> green{F(0), F(1), F(0), F(1), F(0), F(1), F(0), F(1), S("mix with black"), L(0), F(0)};
    object_method_typed(object("sw4"), gensym("colorinfo"), long(green.size()), green.data(), nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"coloredited"}));
    object_method(object("sw5"), gensym("getcolorinfo"), 1, &n, &info);
    ASSERT_EQ(n, 11);
    EXPECT_EQ(atom_getfloat(info + 5), 1.0);
    sysmem_freeptr(info);
    // Too short a colour is refused.
    object_method_typed(object("sw4"), gensym("colorinfo"), 3, green.data(), nullptr);
    EXPECT_EQ(g_heard.size(), 1u);
}

std::vector<std::string> g_tabclicks;
void tab_clicked(void *object, void *, symbol *label, long margin) {
    g_tabclicks.push_back(std::string(object ? "owner " : "") + (label ? label->name : "-") + " " +
                          std::to_string(margin));
}

// Hostile palettes and a grid whose rows and columns change after it was
// made: under AddressSanitizer nothing is read or written past the swatches.
TEST_F(OutsideBoxTest, SwatchGridsTakeHostilePalettesAndNewSizesSafely) {
    NEED_DISPLAY();
    show({R"("kivclass":"sw5","id":"g","patching_rect":[20,20,198,58])",
          R"("kivclass":"sw4","id":"h","patching_rect":[20,100,198,32])"});
    void *grid = object("g");
    // Entries of "usercolors" that are no dictionaries are skipped; the one
    // good swatch after them is read.
    const char *hostile[] = {
        R"({"usercolors":[[1]]})",
        R"({"usercolors":[[[]],"x",3,{"colorinfo":[1]},{"colorinfo":[0,0,0,0,0.25,0.5,0.75,1]}]})",
        R"({"count":1000000,"colors":[0.1,0.2,0.3,1]})",
    };
    for (const char *json : hostile) {
        SCOPED_TRACE(json);
        dictionary *d = dictionary_fromjsonstring(json);
        ASSERT_NE(d, nullptr);
        object_method(grid, gensym("palette"), d);
        object_free(d);
        component("g")->repaint();
        snapshot(*component("g"));
    }
    long n = 0;
    atom *info = nullptr;
    object_method(grid, gensym("getcolorinfo"), 4, &n, &info);
    ASSERT_EQ(n, 0);  // the last palette (count form) holds one swatch
    object_method(grid, gensym("getcolorinfo"), 0, &n, &info);
    ASSERT_EQ(n, 11);
    EXPECT_DOUBLE_EQ(atom_getfloat(info + 4), 0.1);
    sysmem_freeptr(info);

    // Grow, shrink and overflow the grid after it was made; clicks and paints
    // reach every cell it now has and none it had before.
    struct Size {
        long rows, columns;
        long cells;  // the swatches it answers for
    } sizes[] = {{6, 20, 120}, {1, 1, 1}, {0, 5, 0}, {-3, 4, 0}, {0x10000, 0x10000, 256 * 256}, {2, 3, 6}};
    for (const Size &z : sizes) {
        SCOPED_TRACE(std::to_string(z.rows) + " x " + std::to_string(z.columns));
        object_attr_setlong(grid, gensym("rows"), z.rows);
        object_attr_setlong(grid, gensym("columns"), z.columns);
        views::BoxComponent *bc = component("g");
        bc->repaint();
        snapshot(*bc);
        Input input(*bc->getTopLevelComponent());
        const int m = (bc->getWidth() - 198) / 2;
        const juce::ModifierKeys shifted(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
        for (int x : {2, 100, 196})
            for (int y : {2, 56}) {
                for (const juce::ModifierKeys &k : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), shifted}) {
                    input.move(*bc, {m + x, m + y});
                    input.press(*bc, {m + x, m + y}, k);
                    input.release(*bc, {m + x, m + y});
                }
            }
        std::vector<atom> red{F(1), F(0), F(0), F(1), F(1), F(0), F(0), F(1), S("mix with black"), L(0), F(0)};
        object_method_typed(grid, gensym("colorinfo"), long(red.size()), red.data(), nullptr);
        if (z.cells > 0) {
            object_method(grid, gensym("getcolorinfo"), z.cells - 1, &n, &info);
            if (info) sysmem_freeptr(info);
        }
        object_method(grid, gensym("getcolorinfo"), z.cells, &n, &info);
        EXPECT_EQ(n, 0);
        if (info) sysmem_freeptr(info);
    }

    // The shade strip's count is bounded: a huge count paints the most shades it has.
    object_attr_setlong(object("h"), gensym("count"), 2000000000);
    component("h")->repaint();
    snapshot(*component("h"));
    object_attr_setlong(object("h"), gensym("count"), -5);
    component("h")->repaint();
    snapshot(*component("h"));
}

TEST_F(OutsideBoxTest, TabSelectsByIndexLabelAndClickAndCallsItsCallback) {
    NEED_DISPLAY();
    show({R"("kivclass":"tab","id":"t","patching_rect":[20,20,300,30],"fontsize":11.6,"mode":1,"valign":1,)"
          R"("segmented":1,"colorselectedtext":1,"tabs":["Basic","Layout","Recent","All ▾"])"});
    void *t = object("t");
    listen("t");
    auto active = [&] { return object_attr_getlong(t, gensym("activetab")); };
    auto name = [&] { return std::string(object_attr_getsym(t, gensym("activetabname"))->name); };
    EXPECT_EQ(active(), 0);
    EXPECT_EQ(name(), "Basic");
    object_method(t, gensym("int"), 2);
    EXPECT_EQ(name(), "Recent");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"attr_modified"}));
    atom label;
    atom_setsym(&label, gensym("Layout"));
    object_method_typed(t, gensym("symbol"), 1, &label, nullptr);
    EXPECT_EQ(active(), 1);
    object_method(t, gensym("int"), 9);  // no such tab
    EXPECT_EQ(active(), 1);
    // A real click on the last tab selects it and calls the callback with its label and left edge.
    object_method(t, gensym("setdragcallback"), reinterpret_cast<void *>(&tab_clicked), t);
    g_tabclicks.clear();
    views::BoxComponent *bc = component("t");
    Input input(*bc->getTopLevelComponent());
    const int m = (bc->getWidth() - 300) / 2;
    input.move(*bc, {m + 260, m + 15});
    input.press(*bc, {m + 260, m + 15}, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, {m + 260, m + 15});
    EXPECT_EQ(name(), "All \xE2\x96\xBE");
    EXPECT_EQ(g_tabclicks, (std::vector<std::string>{"owner All \xE2\x96\xBE 225"}));
    EXPECT_TRUE(ocr_contains(drawn("t"), "Layout"));
}

double g_now = 0;

TEST_F(OutsideBoxTest, ImovieAdvancesOnItsClockAndPausesAndResumes) {
    NEED_DISPLAY();
    imovie_set_clock([] { return g_now; });
    g_now = 1000;
    show({R"("kivclass":"imovie","id":"v","patching_rect":[20,20,160,90],"engine":"viddll","name":"intro.mov",)"
          R"("border":0,"autofit":1)"});
    void *v = object("v");
    double ms = 0;
    object_method(v, gensym("getdurationms"), &ms);
    EXPECT_EQ(ms, 60000);  // no sidecar: a minute
    int64_t dim[2] = {0, 0};
    EXPECT_EQ(object_attr_getlong_array(v, gensym("moviedim"), 2, dim), 2);
    EXPECT_EQ(dim[0], 640);
    EXPECT_EQ(dim[1], 360);
    auto state = [&](char &playing, double &pos) { object_method(v, gensym("getplaystate"), &playing, &pos, nullptr); };
    char playing = 0;
    double pos = -1;
    state(playing, pos);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(pos, 0);
    g_now += 6000;
    state(playing, pos);
    EXPECT_DOUBLE_EQ(pos, 0.1);
    object_method(v, gensym("pause"));
    g_now += 6000;
    state(playing, pos);
    EXPECT_EQ(playing, 0);
    EXPECT_DOUBLE_EQ(pos, 0.1);
    object_method(v, gensym("resume"));
    state(playing, pos);
    EXPECT_EQ(playing, 1);
    atom half;
    atom_setfloat(&half, 0.5);
    object_method_typed(v, gensym("pos"), 1, &half, nullptr);
    g_now += 3000;
    state(playing, pos);
    EXPECT_DOUBLE_EQ(pos, 0.55);
    EXPECT_TRUE(ocr_contains(drawn("v"), "frame 990"));
    // Past the end it stops at 1, and "resume" does not leave the end.
    g_now += 600000;
    state(playing, pos);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(pos, 1);
    object_method(v, gensym("resume"));
    state(playing, pos);
    EXPECT_EQ(playing, 0);
    // As a chooser's player: "read" loads and plays from the start, "toggleplay" pauses.
    listen("v");
    atom next;
    atom_setsym(&next, gensym("other.mov"));
    object_method_typed(v, gensym("read"), 1, &next, nullptr);
    state(playing, pos);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(pos, 0);
    object_method(v, gensym("toggleplay"));
    state(playing, pos);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"update", "update"}));
    imovie_set_clock(nullptr);
}

}  // namespace
}  // namespace kiv::test
