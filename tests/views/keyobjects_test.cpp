// The key objects in a patcher window: a key pressed in the window reaches
// every key object, outlets right to left, and only the keyup objects hear
// the release; pcontrol opens and closes the window of the subpatcher it is
// corded to.
#include "app/appcommands.h"
#include "kernel/qelem.h"
#include "kiv/jbox.h"
#include "graphics/desktop.h"
#include "objects/control.h"
#include "objects/controlsupport.h"
#include "viewfixture.h"
#include "views/frame.h"

namespace kiv::test {
namespace {

// Loads patchers from JSON text, hangs recorders on the outlets of their key objects and compares
// the lines in the shared control::log() with exact lists. Keys come in through the window's peer,
// which needs a display and keyboard focus, or straight from kiv_unicodekeydown, which is also
// used without a window. The pcontrol test has no recorders and asks the subpatcher's first view
// whether it is showing.
symbol *S(const char *s) { return gensym(s); }

// `extra` is pasted in after patching_rect, so it must be empty or start with a comma. `text` goes
// in unescaped, so a quote in it would break the JSON.
std::string obj(const char *id, const char *text, double y, const std::string &extra = "") {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
           R"(","patching_rect":[20,)" + std::to_string(y) + ",100,22]" + extra + "}}";
}

class KeyObjectsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        key_classes_init();
        pcontrol_initclass();
        control::log().clear();
    }
    void TearDown() override {
        for (void *r : recorders_) object_free(r);
        control::log().clear();
        ViewTest::TearDown();
    }
    // Recorders named "<tag><outlet>" on each outlet of a box's object.
    void watch(jpatcher *p, const char *id, long tag) {
        void *x = jbox_get_object(box(p, id));
        ASSERT_NE(x, nullptr) << id;
        for (long k = 0; k < outlet_count(x); ++k) {
            auto *r = static_cast<control::Recorder *>(object_alloc(control::recorder_class()));
            // Tag 3 on the first outlet gives 31. The first digit is the tag only below ten
            // outlets: tag 1 on a tenth would give 20.
            r->index = tag * 10 + k + 1;
            outlet_add(outlet_nth(x, k), r);
            recorders_.push_back(r);
        }
    }
    static std::vector<std::string> take() {
        // `auto` makes a copy, so clearing the log leaves the returned lines whole.
        auto l = control::log();
        control::log().clear();
        return l;
    }
    std::vector<void *> recorders_;
};

TEST_F(KeyObjectsTest, ShiftF5ReachesBothKeyObjectsAndOnlyKeyupHearsTheRelease) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "key", 20), obj("obj-2", "key", 60), obj("obj-3", "keyup", 100)}));
    ASSERT_NE(p, nullptr);
    watch(p, "obj-1", 1);
    watch(p, "obj-2", 2);
    watch(p, "obj-3", 3);
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 1);
    // A component has a peer only while its top-level parent is on the desktop, hence "vis" first.
    auto *peer = v->frame->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    // The peer hands keys to the focused component, so the canvas takes focus and the loop runs
    // before the press.
    canvas(v)->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);

    const juce::KeyPress f5(juce::KeyPress::F5Key, juce::ModifierKeys::shiftModifier, 0);
    peer->handleKeyPress(f5);
    auto pressed = take();
    // Each key object: outlet 4 (the portable code), 3 (Shift: 512), 2 (the
    // key code); a function key has no character, so nothing from outlet 1.
    const std::string code = std::to_string(jkeyboard_keycode_to_jkey(juce::KeyPress::F5Key));
    const std::string keycode = std::to_string(juce::KeyPress::F5Key);
    for (const char *tag : {"1", "2"}) {
        std::vector<std::string> mine;
        for (const std::string &l : pressed)
            if (l.substr(0, 1) == tag) mine.push_back(l.substr(1));
        EXPECT_EQ(mine, (std::vector<std::string>{"4: int " + code, "3: int 512", "2: int " + keycode}))
            << "key object " << tag;
    }
    // Two key objects with three lines each; a keyup object that answered too would make nine.
    EXPECT_EQ(pressed.size(), 6u) << "the keyup object hears no press";

    // This call names no key, so the lines expected below can only repeat the code and Shift kept
    // from the press.
    peer->handleKeyUpOrDown(false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    auto released = take();
    EXPECT_EQ(released, (std::vector<std::string>{"34: int " + code, "33: int 512", "32: int " + keycode}));

    // A typed character reaches outlet 1; modifier bit 0x200 reaches nothing.
    kiv_unicodekeydown('a', 65, 0, 65);
    auto typed = take();
    // back() on an empty vector is undefined, so the test stops here if nothing arrived.
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(typed.size(), 8u);
    EXPECT_EQ(typed.back().substr(1), "1: int 97");
    kiv_unicodekeydown('a', 65, 0x200, 65);
    EXPECT_TRUE(take().empty());
}

TEST_F(KeyObjectsTest, FreeingOneKeyObjectLeavesTheOtherWorking) {
    jpatcher *p = load(patcher_text("", {obj("obj-1", "key", 20), obj("obj-2", "key", 60)}));
    watch(p, "obj-2", 2);
    object_free(box(p, "obj-1"));
    kiv_unicodekeydown('b', 66, 1, 66);
    // Only obj-2 has recorders, so four lines mean it heard the key once. The modifier argument 1
    // comes out as 256, and 98 is 'b'.
    EXPECT_EQ(take(), (std::vector<std::string>{"24: int 66", "23: int 256", "22: int 66", "21: int 98"}));
}

TEST_F(KeyObjectsTest, PcontrolOpensAndClosesTheSubpatcherCordedToIt) {
    NEED_DISPLAY();
    // Passed as `extra`, hence the leading comma. The inlet gives the subpatcher's box somewhere
    // for the cord to end.
    const std::string inner = R"(,"patcher":{"boxes":[{"box":{"kivclass":"inlet","id":"obj-8","patching_rect":[20,20,30,30]}},)" +
                              obj("obj-9", "print inside", 80) + "]}";
    jpatcher *p = load(patcher_text("", {obj("obj-1", "pcontrol", 20), obj("obj-2", "p sub", 80, inner)},
                                    {cord_entry("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(p, nullptr);
    void *pc = jbox_get_object(box(p, "obj-1"));
    void *sub = jbox_get_object(box(p, "obj-2"));
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(sub, nullptr);
    // Looks the view up afresh on each call, so no view pointer is held across a close; a missing
    // view or frame counts as not shown.
    auto shown = [&] {
        auto *w = static_cast<t_patcherview *>(jpatcher_get_firstview(static_cast<jpatcher *>(sub)));
        return w && w->visible && w->frame && w->frame->getTopLevelComponent()->isShowing();
    };
    // Alternates the two queues, so that work one of them posts to the other still gets its turn.
    auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            sched_runqueue();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
    };
    EXPECT_FALSE(shown());
    typedmess(pc, S("open"), 0, nullptr);
    settle();
    EXPECT_TRUE(shown());
    typedmess(pc, S("close"), 0, nullptr);
    settle();
    EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace kiv::test
