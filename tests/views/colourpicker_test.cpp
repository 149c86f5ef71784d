// The colour well and its picker popup in real views: the popup's size for
// each kind of owner and where it is placed, real clicks that open and close
// it (timed by the replaceable wall clock), one popup at a time, what the
// popup shows (OCR), and the hexadecimal menu on the real clipboard.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "objects/colorpanel.h"
#include "objects/colorpopup.h"
#include "objects/colorwell.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/popupholder.h"

namespace kiv::test {
namespace {

int64_t g_now = 1'000'000'000'000;
int64_t test_now() { return g_now; }

std::vector<std::string> g_told;
struct Hearer {
    object_header header;
};
void *hearer_notify(Hearer *, symbol *, symbol *msg, void *, void *) {
    g_told.push_back(msg->name);
    return nullptr;
}

class ColourPickerTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        colorpopup_set_clock(&test_now);
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("colourpickerhearer", nullptr, nullptr, long(sizeof(Hearer)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&hearer_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), c);
        }
        g_told.clear();
    }
    void TearDown() override {
        if (t_colorpopup *open = colorpopup_open()) object_free(open);
        for (auto &[h, o] : hearers) {
            if (object_is_valid(o)) object_detach_byptr(h, o);
            object_free(h);
        }
        if (v) object_free(v);
        colorpopup_set_clock(nullptr);
        os::testanswer_clear();
        ViewTest::TearDown();
    }
    void show(const std::vector<std::string> &boxes) {
        std::vector<std::string> wrapped;
        for (const std::string &b : boxes) wrapped.push_back(R"({"box":{)" + b + "}}");
        p = load(patcher_text(R"("rect":[50.0,60.0,500.0,300.0])", wrapped));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
    }
    t_colorwell *well(const char *id) { return static_cast<t_colorwell *>(jbox_get_object(box(p, id))); }
    void click(const char *id) {
        views::BoxComponent *bc = v->canvas->findBoxComponent(box(p, id));
        ASSERT_NE(bc, nullptr);
        Input input(*bc->getTopLevelComponent());
        const juce::Point<int> at = bc->getLocalBounds().getCentre();
        input.move(*bc, at);
        input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
        input.release(*bc, at);
    }
    static views::JPopupHolderComponent *holder(t_colorpopup *x) {
        auto *pv = x ? static_cast<t_patcherview *>(x->view) : nullptr;
        return pv ? views::jpopupholder_component(pv->holder) : nullptr;
    }
    void listen(void *o) {
        void *h = object_alloc(class_findbyname(gensym("nobox"), gensym("colourpickerhearer")));
        object_attach_byptr_register(h, o, gensym("nobox"));
        hearers.push_back({h, o});
    }
    void set_colour(void *o, const char *attr, std::vector<double> c) {
        object_attr_setdouble_array(o, gensym(attr), 4, c.data());
    }
    std::vector<double> colour(void *o, const char *attr) {
        std::vector<double> c(4, -1);
        object_attr_getdouble_array(o, gensym(attr), 4, c.data());
        return c;
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    std::vector<std::pair<void *, void *>> hearers;
};

constexpr const char *kWells =
    R"("kivclass":"colorwell","id":"w","patching_rect":[0,20,20,20],"color":[1.0,0.5,0.0,1.0])";

TEST_F(ColourPickerTest, PopupSizeForEachOwnerAndItsPlaceAtTheDisplayEdge) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);  // the theme colours of the labels
    show({kWells, R"("kivclass":"colorwell","id":"f","patching_rect":[200,20,20,20],"isfillattr":1)"});
    // Visible wells ask with flags 3 (11 for a fill); a cell's hidden well with 0 (8 for a fill).
    struct Case {
        const char *id;
        long flags;  // 0: through a click on the well
        int height;
    };
    const Case cases[] = {{"w", -1, 286}, {"f", -1, 312}, {"w", 0, 247}, {"w", 8, 273}, {"w", 3, 286}, {"f", 11, 312}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + c.id);
        EXPECT_EQ(colorpopup_height(c.flags < 0 ? (std::strcmp(c.id, "f") == 0 ? 11 : 3) : c.flags), c.height);
        t_colorpopup *x = nullptr;
        if (c.flags < 0) {
            g_now += 1000;
            click(c.id);
            x = static_cast<t_colorpopup *>(well(c.id)->popup);
        } else {
            x = colorpopup_new(well(c.id), 0, c.flags);
            rect r{10, 10, 20, 20};
            object_method(x, gensym("show"), v, v, &r);
        }
        ASSERT_NE(x, nullptr);
        views::JPopupHolderComponent *h = holder(x);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->getWidth(), 204);
        EXPECT_EQ(h->getHeight(), c.height);
        object_free(x);
    }
    // The well at the window's left, the window near the display's left edge: the popup starts at x 0.
    click("w");
    auto *x = static_cast<t_colorpopup *>(well("w")->popup);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(holder(x), nullptr);
    EXPECT_EQ(holder(x)->getScreenX(), 0);
    // It shows its rows and the first user palette.
    const std::string text = ocr(snapshot(*holder(x), 2.0f));
    EXPECT_TRUE(ocr_contains(text, "opacity")) << text;
    EXPECT_TRUE(ocr_contains(text, "user palette 1")) << text;
}

TEST_F(ColourPickerTest, ClicksOpenAndCloseThePopupWithTheHalfSecondGuard) {
    NEED_DISPLAY();
    show({kWells, R"("kivclass":"colorwell","id":"x","patching_rect":[100,20,20,20])"});
    t_colorwell *w = well("w");
    listen(w);
    click("w");
    ASSERT_NE(w->popup, nullptr);
    EXPECT_EQ(colorpopup_open(), w->popup);
    EXPECT_NE(std::find(g_told.begin(), g_told.end(), "popupshowing"), g_told.end());
    // The second click closes it and records when.
    click("w");
    EXPECT_EQ(w->popup, nullptr);
    EXPECT_EQ(colorpopup_open(), nullptr);
    EXPECT_EQ(w->popupclosetime, double(g_now));
    EXPECT_NE(std::find(g_told.begin(), g_told.end(), "popuphiding"), g_told.end());
    // Within 500 ms nothing happens; after 600 ms it opens again.
    g_now += 300;
    click("w");
    EXPECT_EQ(w->popup, nullptr);
    g_now += 300;
    click("w");
    ASSERT_NE(w->popup, nullptr);
    // Opening another well's popup closes this one.
    void *first = w->popup;
    click("x");
    EXPECT_EQ(w->popup, nullptr);
    EXPECT_NE(well("x")->popup, nullptr);
    EXPECT_NE(well("x")->popup, first);
    EXPECT_EQ(colorpopup_open(), well("x")->popup);
}

TEST_F(ColourPickerTest, AClosedPopupsWindowIsShownAgainAndGoesWithItsParentWindow) {
    NEED_DISPLAY();
    show({kWells});
    t_colorwell *w = well("w");
    auto settle = [] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        sched_runqueue();
    };
    click("w");
    ASSERT_NE(w->popup, nullptr);
    views::JPopupHolderComponent *first = holder(static_cast<t_colorpopup *>(w->popup));
    ASSERT_NE(first, nullptr);
    juce::ComponentPeer *peer = first->getPeer();
    ASSERT_NE(peer, nullptr);
    g_now += 1000;
    click("w");
    settle();  // the closed popup's view and patcher go later
    // The next popup shows in the same native window, with its own content, drawn.
    g_now += 1000;
    click("w");
    ASSERT_NE(w->popup, nullptr);
    views::JPopupHolderComponent *again = holder(static_cast<t_colorpopup *>(w->popup));
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->getPeer(), peer);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->getWidth(), 204);
    EXPECT_EQ(again->getHeight(), 286);
    EXPECT_EQ(again->getNumChildComponents(), 1);
    const std::string text = ocr(snapshot(*again, 2.0f));
    EXPECT_TRUE(ocr_contains(text, "opacity")) << text;
    g_now += 1000;
    click("w");
    settle();
    // The owner's window closes while the closed popup's window is kept: a popup
    // in another window gets a window of its own there.
    object_free(v);
    v = nullptr;
    object_free(p);
    settle();
    show({kWells});
    click("w");
    ASSERT_NE(well("w")->popup, nullptr);
    views::JPopupHolderComponent *fresh = holder(static_cast<t_colorpopup *>(well("w")->popup));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isOnDesktop());
    EXPECT_TRUE(fresh->isVisible());
}

std::string clipboard_text() {
    long n = 0;
    sysmem_handle *h = sysmem_newhandle(0);
    std::string out;
    if (clipboard_gettext(&n, h) == KIV_ERR_NONE && h->data) out = h->data;
    sysmem_freehandle(h);
    return out;
}

TEST_F(ColourPickerTest, HexMenuCopiesAndPastesThroughTheSystemClipboard) {
    NEED_DISPLAY();
    show({kWells});
    t_colorwell *w = well("w");
    t_colorpopup *x = colorpopup_new(w, 4, 3);
    rect r{300, 300, 20, 20};
    object_method(x, gensym("show"), v, v, &r);
    ASSERT_NE(x->hexscreen, nullptr);
    listen(w);
    auto hex_menu = [&](long answer) {
        os::testanswer_push_popup_id(answer);
        double pt[2] = {1, 1};
        object_method(x, gensym("clickscreen_mousedown"), x->hexscreen, v, pt, nullptr);
    };
    hex_menu(1);
    EXPECT_EQ(clipboard_text(), "FF8000");
    hex_menu(2);
    EXPECT_EQ(clipboard_text(), "1.000 0.500 0.000 1.000");

    struct Paste {
        const char *text;
        std::vector<double> colour;  // empty: nothing pasted
    };
    const Paste pastes[] = {{"0.2 0.4 0.6", {0.2, 0.4, 0.6, 1}},
                            {"1.5 -2 0.5 7", {1, 0, 0.5, 1}},
                            {"FF8000", {1, 128 / 255.0, 0, 1}},
                            {"#FF8000", {}},
                            {"nan 0 0", {}}};
    for (const Paste &paste : pastes) {
        SCOPED_TRACE(paste.text);
        set_colour(w, "color", {0.9, 0.9, 0.9, 0.9});
        ASSERT_EQ(clipboard_settext(paste.text, long(std::strlen(paste.text))), KIV_ERR_NONE);
        g_told.clear();
        hex_menu(3);
        const std::vector<double> now = colour(w, "color");
        const std::vector<double> want = paste.colour.empty() ? std::vector<double>{0.9, 0.9, 0.9, 0.9} : paste.colour;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(now[size_t(k)], want[size_t(k)], 1e-9);
        const bool updated = std::find(g_told.begin(), g_told.end(), "colorchange") != g_told.end();
        EXPECT_EQ(updated, !paste.colour.empty());
    }

    // Patcher content on the clipboard: Paste is offered disabled.
    const std::string json = R"({"boxes":[{"box":{"kivclass":"comment"}}]})";
    sysmem_handle *h = sysmem_newhandle(0);
    ASSERT_EQ(compression_compressjson(json.c_str(), long(json.size()), h), KIV_ERR_NONE);
    ASSERT_EQ(clipboard_settext(h->data, long(std::strlen(h->data))), KIV_ERR_NONE);
    sysmem_freehandle(h);
    hex_menu(0);
    bool found = false;
    for (const shell::OfferedItem &item : shell::popup_last_offered())
        if (item.id == 3) {
            found = true;
            EXPECT_FALSE(item.enabled);
        }
    EXPECT_TRUE(found);
    object_free(x);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(ColourPickerTest, WellAttributesFillsAndTheDisabledLook) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    show({kWells});
    t_colorwell *w = well("w");
    // `label` is a second name of `colorattrname`.
    object_attr_setsym(w, gensym("label"), gensym("bgcolor"));
    EXPECT_EQ(object_attr_getsym(w, gensym("colorattrname")), gensym("bgcolor"));
    object_attr_setsym(w, gensym("colorattrname"), gensym("textcolor"));
    EXPECT_EQ(object_attr_getsym(w, gensym("label")), gensym("textcolor"));
    // A disabled well shows the theme's inactive colour, not its own.
    views::BoxComponent *bc = v->canvas->findBoxComponent(box(p, "w"));
    ASSERT_NE(bc, nullptr);
    auto centre = [&] {
        bc->repaint();
        juce::Image img = snapshot(*bc);
        return img.getPixelAt(img.getWidth() / 2, img.getHeight() / 2);
    };
    const juce::Colour on = centre();
    EXPECT_GT(on.getRed(), 200);
    EXPECT_LT(on.getBlue(), 60);
    object_attr_setlong(w, gensym("enable"), 0);
    const juce::Colour off = centre();
    EXPECT_NE(off, on);
    EXPECT_LT(std::abs(int(off.getRed()) - int(off.getBlue())), 30);  // a grey
    // "set" with the copy flag makes the fill the well's own; "get" hands it out.
    fillspec f{};
    f.is_gradient = 1;
    f.color1 = {1, 0, 0, 1};
    f.color2 = {0, 0, 1, 1};
    f.angle = 90;
    f.proportion = 0.25;
    listen(w);
    object_method(w, gensym("set"), &f, reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(object_attr_getlong(w, gensym("filltype")), 1);
    EXPECT_EQ(colour(w, "color2"), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_DOUBLE_EQ(object_attr_getfloat(w, gensym("proportion")), 0.25);
    EXPECT_NE(std::find(g_told.begin(), g_told.end(), "colorchanged"), g_told.end());
    fillspec out{};
    object_method(w, gensym("get"), &out);
    EXPECT_EQ(out.color1.red, 1.0);

}

TEST_F(ColourPickerTest, GradientEditingAndPaletteSteps) {
    NEED_DISPLAY();
    show({R"("kivclass":"colorwell","id":"f","patching_rect":[100,20,20,20],"isfillattr":1,)"
          R"("color1":[1.0,0.0,0.0,1.0],"color2":[0.0,0.0,1.0,1.0])"});
    t_colorwell *w = well("f");
    click("f");
    auto *x = static_cast<t_colorpopup *>(w->popup);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->filltypescreen, nullptr);
    listen(w);
    // "Gradient": the well's fill type 1, told with the first gradient colour.
    os::testanswer_push_popup_id(2);
    double pt[2] = {1, 1};
    object_method(x, gensym("clickscreen_mousedown"), x->filltypescreen, v, pt, nullptr);
    EXPECT_EQ(object_attr_getlong(w, gensym("filltype")), 1);
    EXPECT_NE(std::find(g_told.begin(), g_told.end(), "colorchange"), g_told.end());
    EXPECT_EQ(object_attr_getlong(x->preview, gensym("hidden")), 1);
    // The pencil shows the preview and hides the solid-colour rows.
    object_notify(x->pencil, gensym("mouseup"), nullptr);
    EXPECT_EQ(x->element, 2);
    EXPECT_EQ(object_attr_getlong(x->preview, gensym("hidden")), 0);
    EXPECT_EQ(object_attr_getlong(x->palette, gensym("hidden")), 1);
    // An edit in the preview goes back to the well as its fill.
    std::vector<atom> pts(4);
    for (int k = 0; k < 4; ++k) atom_setfloat(&pts[size_t(k)], k < 2 ? 0.1 : 0.9);
    object_attr_setvalueof(x->preview, gensym("points"), 4, pts.data());
    object_notify(x->preview, gensym("fill_dictionary_changed"), nullptr);
    EXPECT_NEAR(w->fill.pt2.x, 0.9, 1e-9);
    EXPECT_EQ(w->fill.has_points, 1);
    // Palettes: "previous" on the first changes nothing, "next" on the last neither.
    while (colorpopup_currentpalette() > 0) colorpopup_steppalette(x, -1);
    colorpopup_steppalette(x, -1);
    EXPECT_EQ(colorpopup_currentpalette(), 0);
    for (int i = 0; i < 200; ++i) colorpopup_steppalette(x, 1);
    const long last = colorpopup_currentpalette();
    colorpopup_steppalette(x, 1);
    EXPECT_EQ(colorpopup_currentpalette(), last);
    while (colorpopup_currentpalette() > 0) colorpopup_steppalette(x, -1);
}

// The picker's rainbow, gradient-colour and pencil buttons are drawn from the
// shipped icons.
TEST_F(ColourPickerTest, ShippedIconsDrawThePickerButtons) {
    NEED_DISPLAY();
    const short before = path_getdefault();
    short icons = 0;
    char leaf[512];
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/icons/rainbow.svg", &icons, leaf), 0);
    path_setdefault(icons, 0);
    show({R"("kivclass":"colorwell","id":"f","patching_rect":[100,20,20,20],"isfillattr":1,"filltype":1,)"
          R"("color1":[1.0,0.0,0.0,1.0],"color2":[0.0,0.0,1.0,1.0])"});
    t_colorwell *w = well("f");
    click("f");
    auto *x = static_cast<t_colorpopup *>(w->popup);
    ASSERT_NE(x, nullptr);
    auto *pv = static_cast<t_patcherview *>(x->view);
    ASSERT_NE(pv, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
    struct Case {
        const char *what;
        void *box;
    } cases[] = {{"rainbow", x->rainbow}, {"first colour", x->color1icon}, {"second colour", x->color2icon},
                 {"pencil", x->pencil}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.box, nullptr);
        views::BoxComponent *bc = pv->canvas->findBoxComponent(c.box);
        ASSERT_NE(bc, nullptr);
        const juce::Image img = snapshot(*bc);
        int opaque = 0;
        for (int yy = 0; yy < img.getHeight(); ++yy)
            for (int xx = 0; xx < img.getWidth(); ++xx) opaque += img.getPixelAt(xx, yy).getAlpha() > 200 ? 1 : 0;
        EXPECT_GT(opaque, img.getWidth() * img.getHeight() / 12) << "the icon is drawn";
    }
    object_free(x);
    path_setdefault(before, 0);
}

// Wells drawing the shipped icons: black in the icon stands for the colour
// and white for the background's contrast. A translucent colour is split
// across the middle, over black above and over white below; a fill attribute
// shows its gradient; an opaque colour shows as it is.
TEST_F(ColourPickerTest, IconWellsShowTheirColourSplitFillOrPlain) {
    NEED_DISPLAY();
    const short before = path_getdefault();
    short icons = 0;
    char leaf[512];
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/icons/cp_rect_fill.svg", &icons, leaf), 0);
    path_setdefault(icons, 0);
    const std::string common = R"("kivclass":"colorwell","preview":"rect_fill","bgcolor":[1.0,1.0,1.0,1.0],)";
    show({common + R"("id":"t","patching_rect":[20,20,40,40],"color":[1.0,0.0,0.0,0.5])",
          common + R"("id":"g","patching_rect":[80,20,40,40],"isfillattr":1,"filltype":1,"angle":270.0,)"
                   R"("color1":[1.0,0.0,0.0,1.0],"color2":[0.0,0.0,1.0,1.0],"color":[0.0,1.0,0.0,1.0])",
          common + R"("id":"o","patching_rect":[140,20,40,40],"color":[0.0,0.8,0.0,1.0])",
          R"("kivclass":"colorwell","id":"l","patching_rect":[200,20,40,40],"preview":"text_letter",)"
          R"("bgcolor":[1.0,1.0,1.0,1.0],"color":[0.0,0.0,1.0,1.0])"});
    // The component shows the fill the box hands it.
    object_method(well("g"), gensym("set"), &well("g")->fill, 0, 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    auto drawn = [&](const char *id) {
        juce::Component *c = well(id)->component;
        return c ? snapshot(*c) : juce::Image();
    };

    const juce::Image t = drawn("t");
    ASSERT_TRUE(t.isValid());
    const int cx = t.getWidth() / 2, h = t.getHeight();
    const juce::Colour top = t.getPixelAt(cx, h / 2 - 6), bottom = t.getPixelAt(cx, h / 2 + 6);
    EXPECT_NEAR(top.getRed(), 128, 8) << "half red over black";
    EXPECT_LT(top.getGreen(), 10);
    EXPECT_NEAR(bottom.getRed(), 255, 8) << "half red over white";
    EXPECT_NEAR(bottom.getGreen(), 128, 8);
    // The frame (white in the icon) takes the background's contrast.
    const juce::Colour frame = t.getPixelAt(5, h / 2);
    EXPECT_LT(frame.getBrightness(), 0.6f) << "a dark frame around the colour on a white background";

    const juce::Image g = drawn("g");
    ASSERT_TRUE(g.isValid());
    const juce::Colour gtop = g.getPixelAt(cx, 9), gbottom = g.getPixelAt(cx, h - 9);
    EXPECT_GT(gtop.getRed(), gtop.getBlue() + 60) << "the gradient starts red at the top";
    EXPECT_GT(gbottom.getBlue(), gbottom.getRed() + 60) << "and ends blue at the bottom";
    EXPECT_LT(gtop.getGreen(), 30) << "the fill, not its plain colour";

    const juce::Image o = drawn("o");
    ASSERT_TRUE(o.isValid());
    for (int y : {h / 2 - 6, h / 2 + 6}) {
        const juce::Colour c = o.getPixelAt(cx, y);
        EXPECT_NEAR(c.getGreen(), 204, 4);
        EXPECT_LT(c.getRed() + c.getBlue(), 10);
    }

    // The letter icon draws the letter in the colour.
    const juce::Image l = drawn("l");
    ASSERT_TRUE(l.isValid());
    int blue = 0;
    for (int y = 0; y < l.getHeight(); ++y)
        for (int x = 0; x < l.getWidth(); ++x) {
            const juce::Colour c = l.getPixelAt(x, y);
            blue += c.getAlpha() > 200 && c.getBlue() > 200 && c.getRed() < 60 ? 1 : 0;
        }
    EXPECT_GT(blue, 60) << "the letter is drawn in blue";
    path_setdefault(before, 0);
}

}  // namespace
}  // namespace kiv::test
