// A MIDI object's ports in its box's modify menu, as a user sees them: a
// real click on the inspector button of a notein box in an unlocked window
// shows the menu, which is read from the screen; choosing a port there
// gives the object that port. The layer's port notifications reach the
// objects of a patcher shown in a window.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/uitime.h"
#include "kiv/attribute.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/sysmidi.h"
#include "media/midiobject.h"
#include "media/sysmidi.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/ui/popupread.h"
#include "support/ui/drawntext.h"
#include "support/ui/mididouble.h"
#include "views/canvas/boxmenus.h"
#include "views/canvas/canvashelpers.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;
namespace tm = kiv::test::midi;

std::string &read_text() {
    static std::string r;
    return r;
}
juce::Component *&window_of_test() {
    static juce::Component *w = nullptr;
    return w;
}

// Shows the menu the program built for real and reads it from the screen.
long show_and_read(t_jpopupmenu *menu) {
    read_text() = show_popup_and_read(menu, window_of_test());
    return 0;
}

// Shows the menu for real, finds the item showing `g_click` on the screen
// and clicks it with the mouse; answers what the menu answered.
std::string g_click;
long show_and_click(t_jpopupmenu *menu) {
    juce::PopupMenu &m = kiv::shell::jpopupmenu_juce(menu);
    m.setLookAndFeel(&kiv::shell::jpopupmenu_lookandfeel(menu));
    int result = -1;
    for (int attempt = 0; attempt < 4 && result < 0; ++attempt) {
        for (int i = 0; i < 100 && !juce::Process::isForegroundProcess(); ++i) {
            if (juce::Component *w = window_of_test()) w->toFront(true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        }
        m.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({300, 300, 1, 1}),
                        [&result](int r) { result = r; });
        juce::Component *shown = nullptr;
        for (int i = 0; i < 250 && !(shown = open_popup_menu()); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (!shown) continue;
        // Items take the mouse only a moment after the menu opens; meanwhile the
        // menu keeps the focus, as it would under a window manager.
        for (int i = 0; i < 15 && result < 0; ++i) {
            if (!juce::Process::isForegroundProcess()) shown->toFront(true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        }
        if (result >= 0) {  // it closed itself before the click: show it again
            result = -1;
            continue;
        }
        juce::Component *target = nullptr;
        std::function<void(juce::Component &)> look = [&](juce::Component &c) {
            for (juce::Component *child : c.getChildren()) {
                if (target || child->getHeight() < 8 || child->getHeight() > 60) {
                    look(*child);
                    continue;
                }
                if (ocr_contains(ocr(snapshot(*child)), g_click.c_str())) target = child;
                if (!target) look(*child);
            }
        };
        look(*shown);
        if (target) {
            Input in(*shown);
            const juce::Point<int> centre = target->getLocalBounds().getCentre();
            in.move(*target, centre);
            in.press(*target, centre, juce::ModifierKeys::leftButtonModifier);
            in.release(*target, centre);
        }
        for (int i = 0; i < 250 && result < 0; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (result < 0) juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 100 && open_popup_menu(); ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return result < 0 ? 0 : result;
}

std::vector<std::string> texts(const std::vector<kiv::shell::OfferedItem> &items) {
    std::vector<std::string> out;
    for (const auto &i : items)
        out.push_back(i.separator ? "-" : i.header ? "[" + i.text + "]" : (i.ticked ? "!" : "") + i.text);
    return out;
}

class MidiPortMenuTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        ASSERT_EQ(load_shipped_interface(), 0);
        tm::DriverSpec d;
        d.inputs = {{"Keys In"}, {"Pads In"}};
        layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
        typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
        kiv::os::testanswer_clear();
        kiv::ui::test_clock(true);
    }
    void TearDown() override {
        kiv::views::boxmenu_set_show(nullptr);
        window_of_test() = nullptr;
        ViewTest::TearDown();
        kiv::ui::test_clock(false);
        layer_.reset();
    }
    PatcherComponent *shown(const char *text) {
        std::string box = std::string(R"({"box":{"kivclass":"newobj","text":")") + text +
                          R"(","id":"n","patching_rect":[60,60,80,22]}})";
        jpatcher *p = load(patcher_text("", {box}));
        box_ = this->box(p, "n");
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return canvas(v);
    }
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
    static kiv::views::InspectorButtonComponent *button(PatcherComponent *c) {
        for (auto *child : c->getOverlayLayer()->getChildren())
            if (auto *b = dynamic_cast<kiv::views::InspectorButtonComponent *>(child)) return b;
        return nullptr;
    }
    // A real click on the box's inspector button (the pointer moved into its zone first).
    void click_inspector(PatcherComponent *c) {
        Input in(*c->getTopLevelComponent());
        in.move(*c->getContent(), at(c, 200, 200));
        in.move(*c->getContent(), at(c, 62, 71));
        kiv::views::InspectorButtonComponent *b = button(c);
        ASSERT_NE(b, nullptr);
        const juce::Point<int> centre = b->getLocalBounds().getCentre();
        in.press(*b, centre, juce::ModifierKeys::leftButtonModifier);
        in.release(*b, centre);
    }
    void *object() { return jbox_get_object(static_cast<jbox *>(box_)); }
    std::unique_ptr<tm::Layer> layer_;
    void *box_ = nullptr;
};

TEST_F(MidiPortMenuTest, TheModifyMenuShowsThePortsWithTheCurrentOneTickedAndChoosingOneSetsIt) {
    PatcherComponent *c = shown("notein b 1");
    window_of_test() = c->getTopLevelComponent();
    ASSERT_EQ(object_attr_getsym(object(), gensym("name")), gensym("Pads In"));

    // Read from the screen.
    kiv::views::boxmenu_set_show(&show_and_read);
    read_text().clear();
    click_inspector(c);
    EXPECT_TRUE(ocr_contains(read_text(), "All Devices by Channel")) << "read: " << read_text();
    EXPECT_TRUE(ocr_contains(read_text(), "Keys In")) << "read: " << read_text();
    EXPECT_TRUE(ocr_contains(read_text(), "Pads In")) << "read: " << read_text();
    kiv::views::boxmenu_set_show(nullptr);

    // A real click on "Keys In" in the menu shown on the screen.
    g_click = "Keys In";
    kiv::views::boxmenu_set_show(&show_and_click);
    click_inspector(c);
    kiv::views::boxmenu_set_show(nullptr);
    EXPECT_EQ(object_attr_getsym(object(), gensym("name")), gensym("Keys In"));

    // The items as the object offered them, and a choice through the menu's own chooser.
    kiv::os::testanswer_push_popup_text("Pads In");
    click_inspector(c);
    std::vector<std::string> offered = texts(kiv::shell::popup_last_offered());
    std::vector<std::string> want = {"-", "All Devices by Channel", "-", "!Keys In", "Pads In"};
    ASSERT_GE(offered.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(offered.end() - long(want.size()), offered.end()), want)
        << "the object's items come last";
    EXPECT_EQ(object_attr_getsym(object(), gensym("name")), gensym("Pads In"));
}

TEST_F(MidiPortMenuTest, ADisabledPortIsShownAsSuch) {
    PatcherComponent *c = shown("notein b 1");
    window_of_test() = c->getTopLevelComponent();
    std::vector<atom> off(2);
    atom_setsym(&off[0], gensym("Pads In"));
    atom_setlong(&off[1], 0);
    typedmess(sysmidi_getinstance(), gensym("portenable"), 2, off.data());
    kiv::views::boxmenu_set_show(&show_and_read);
    read_text().clear();
    click_inspector(c);
    EXPECT_TRUE(ocr_contains(read_text(), "Pads In (disabled)")) << "read: " << read_text();
}

TEST_F(MidiPortMenuTest, PortNotificationsReachTheObjectsOfAShownPatcher) {
    shown("notein b 1");
    ASSERT_EQ(object_attr_getsym(object(), gensym("name")), gensym("Pads In"));
    // b moves from Pads In to Keys In: the object follows its letter.
    auto letter = [](const char *port, long n) {
        std::vector<atom> a(3);
        atom_setsym(&a[0], gensym("innum"));
        atom_setsym(&a[1], gensym(port));
        atom_setlong(&a[2], n);
        typedmess(sysmidi_getinstance(), gensym("portabbrev"), 3, a.data());
    };
    letter("Keys In", 0);
    letter("Pads In", 0);
    letter("Keys In", 2);
    EXPECT_EQ(object_attr_getsym(object(), gensym("name")), gensym("Keys In"));
}

}  // namespace
}  // namespace kiv::test
