// Mapping as a user does it in a real window: the mappings box switches
// learning, a click picks the dial, one control move or key press maps it,
// Ctrl+Z and Backspace take mappings back; the overlay tints parameter boxes,
// veils the rest, marks mapped boxes and offers the box mapping menu.
#include "boxes/undo.h"
#include "kiv/jmenu.h"
#include "kiv/keystate.h"
#include "kiv/obex.h"
#include "mappingfixture.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "views/canvas/mappingoverlay.h"

namespace kiv::test {
namespace {

using namespace kiv::params;
using kiv::views::ParameterMappingOverlay;
using kiv::views::PatcherComponent;

symbol *S(const char *t) { return gensym(t); }

const char *kMappingsBox =
    R"({"box":{"id":"m","kivclass":"newobj","text":"mappings","patching_rect":[20,120,70,22]}})";

class MappingViewTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        eventnotifier_init();
        static const long loaded = load_shipped_interface();
        (void)loaded;
        os::testanswer_clear();
    }
    void TearDown() override {
        os::testanswer_clear();
        MappingTest::TearDown();
    }
    t_patcherview *shown(jpatcher *p, double zoom = 1) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        if (zoom != 1) object_attr_setfloat(v, S("zoomfactor"), zoom);
        settle();
        canvas(v)->getViewport()->setViewPosition(0, 0);
        settle();
        return v;
    }
    void message(jpatcher *p, const char *id, const char *sel, const char *args) {
        std::vector<atom> a(4);
        short n = 4;
        atoms_fromtext(args, &n, a.data());
        typedmess(box(p, id)->object, S(sel), n, a.data());
        settle();
    }
    // Real clicks at a point of a component of the window (its own coordinates).
    void click(t_patcherview *v, juce::Component &on, juce::Point<int> at, juce::ModifierKeys mods = {}) {
        Input in(*canvas(v)->getTopLevelComponent());
        const juce::ModifierKeys down = mods.withFlags(mods.isRightButtonDown() ? 0 : juce::ModifierKeys::leftButtonModifier);
        in.move(on, at, mods.withoutMouseButtons());
        in.press(on, at, down);
        in.release(on, at, mods.withoutMouseButtons());
        settle();
    }
    // A click at the centre of a box.
    void click(t_patcherview *v, jbox *b, juce::ModifierKeys mods = {}) {
        auto *bc = canvas(v)->findBoxComponent(b);
        ASSERT_NE(bc, nullptr);
        click(v, *bc, bc->getLocalBounds().getCentre(), mods);
    }
    void key(t_patcherview *v, const juce::KeyPress &k) {
        canvas(v)->getTopLevelComponent()->getPeer()->handleKeyPress(k);
        settle();
    }
    long undos(jpatcher *p) { return linklist_getsize(static_cast<jpatchercontroller *>(p->controller)->undo->undostack); }
    static long cc(long number, long value) {
        pmap_midimessage m{3, uint8_t(number), uint8_t(value), 0, gensym("a"), 1};
        return pmap_midi_input(&m);
    }
    static ParameterMappingOverlay *overlay(t_patcherview *v) {
        return dynamic_cast<ParameterMappingOverlay *>(canvas(v)->getViewport()->getOverlay());
    }
};

TEST_F(MappingViewTest, LearningFromAClickAndOneMove) {
    NEED_DISPLAY();
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}}, kMappingsBox);
    ASSERT_NE(p, nullptr);
    // A second view of the patcher, behind the one clicked.
    t_patcherview *second = shown(p), *v = shown(p);
    message(p, "m", "midi", "foo");
    EXPECT_EQ(v->ismappingenabled, 0);
    message(p, "m", "midi", "1");
    advance();  // the overlay fades in
    EXPECT_EQ(v->ismappingenabled, 1);
    EXPECT_EQ(second->ismappingenabled, 1);
    EXPECT_TRUE(overlay(v)->isVisible());
    pmap_record *x = pmap_getrecord(p, false);
    ASSERT_NE(x, nullptr);

    // A click on dial a and one move of CC 7 make one mapping over the dial's range.
    click(v, box(p, "a"));
    EXPECT_EQ(object_method(v, S("getlearningfocusbox")), box(p, "a"));
    const long before = undos(p);
    cc(7, 64);
    parameter_mapping *m = pmap_find(x, S("midi"), S("A"));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key->name, "7.ctrl.0.chan.1.port.midi");
    EXPECT_EQ(m->min, 0);
    EXPECT_EQ(m->max, 127);
    EXPECT_EQ(undos(p), before + 1);
    // The same control again moves the dial and makes nothing new.
    cc(7, 100);
    settle();
    EXPECT_EQ(pmap_count(x, S("midi")), 1);
    EXPECT_EQ(undos(p), before + 1);
    EXPECT_EQ(value(p, "A"), 100);
    // Another control takes the mapping over, range and modes kept, as one step.
    m = pmap_find(x, S("midi"), S("A"));
    m->min = 10;
    m->trigger = 2;
    advance();
    cc(8, 1);
    m = pmap_find(x, S("midi"), S("A"));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key->name, "8.ctrl.0.chan.1.port.midi");
    EXPECT_EQ(m->min, 10);
    EXPECT_EQ(m->trigger, 2);
    EXPECT_EQ(pmap_count(x, S("midi")), 1);
    EXPECT_EQ(undos(p), before + 2);
    key(v, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 'z'));
    m = pmap_find(x, S("midi"), S("A"));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key->name, "7.ctrl.0.chan.1.port.midi");
    // Backspace removes the focused dial's mapping.
    key(v, juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(pmap_find(x, S("midi"), S("A")), nullptr);

    // Keys: a click on dial b and the key "k" map it; afterwards "k" toggles it.
    message(p, "m", "key", "1");
    advance();
    EXPECT_EQ(v->ismappingenabled, 2);
    click(v, box(p, "b"));
    key(v, juce::KeyPress('k', 0, 'k'));
    m = pmap_find(x, S("key"), S("B"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(value(p, "B"), 0) << "the learning press sets nothing";
    key(v, juce::KeyPress('k', 0, 'k'));
    EXPECT_EQ(value(p, "B"), 127);
    pmap_key_event(0, 'k', false);  // the release
    settle();
    EXPECT_EQ(value(p, "B"), 127);
    // Escape ends learning in every view.
    key(v, juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(v->ismappingenabled, 0);
    EXPECT_EQ(second->ismappingenabled, 0);
    EXPECT_FALSE(pmap_learning(x, nullptr));
}

// A pixel of the snapshot as it would be with the colour laid over at alpha a.
juce::Colour over(juce::Colour base, juce::Colour top, float a) {
    return base.interpolatedWith(top.withAlpha(1.0f), a);
}
bool near(juce::Colour a, juce::Colour b, int tolerance = 3) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}
std::string hex(juce::Colour c) { return c.toDisplayString(false).toStdString(); }

TEST_F(MappingViewTest, TheOverlayTintsParametersAndVeilsTheRest) {
    NEED_DISPLAY();
    const std::string plain = R"({"box":{"id":"c","kivclass":"mapdial","patching_rect":[180,20,60,60],)"
                              R"("parameter_enable":0}})";
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}}, plain, "[40.0,40.0,700.0,400.0]");
    ASSERT_NE(p, nullptr);
    object_attr_setlong(box(p, "b")->object, S("parameter_mappable"), 0);
    EXPECT_EQ(parameter_map_boxstate(p, box(p, "c")), 2);
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    t_patcherview *v = shown(p, 2.0);
    PatcherComponent *c = canvas(v);
    auto *vp = c->getViewport();
    const juce::Image before = snapshot(*vp);
    ASSERT_EQ(parameter_map_setlearnsource(p, S("midi"), 1), 0);
    advance();  // the overlay fades in
    auto *o = overlay(v);
    ASSERT_TRUE(o->isVisible());
    const juce::Image after = snapshot(*vp);
    const juce::Colour tint = o->getColour().withSaturation(std::min(1.0f, o->getColour().getSaturation() * 1.5f));
    const juce::Colour veil(0xFFF5F5F5);
    auto own = [&](const char *id) {
        auto *bc = c->findBoxComponent(box(p, id));
        return vp->getLocalArea(bc->getParentComponent(), bc->getBounds()).reduced(14);
    };
    // One pixel inside dial a's own edge: tinted; one outside (the margin): veiled.
    const auto a = own("a");
    const juce::Point<int> in(a.getX() + 1, a.getCentreY()), out(a.getX() - 1, a.getCentreY());
    EXPECT_TRUE(near(after.getPixelAt(in.x, in.y), over(before.getPixelAt(in.x, in.y), tint, 0x33 / 255.0f)))
        << hex(after.getPixelAt(in.x, in.y));
    EXPECT_TRUE(near(after.getPixelAt(out.x, out.y), over(before.getPixelAt(out.x, out.y), veil, 0x7F / 255.0f)))
        << hex(after.getPixelAt(out.x, out.y));
    // Dial b is kept from mapping: veiled like the canvas.
    const auto b = own("b");
    EXPECT_TRUE(near(after.getPixelAt(b.getCentreX(), b.getCentreY()),
                     over(before.getPixelAt(b.getCentreX(), b.getCentreY()), veil, 0x7F / 255.0f)));
    // Dial a is mapped from MIDI: a marker at its top right.
    const juce::Colour mark = juce::Colour::fromFloatRGBA(o->getColour().getFloatRed() * 0.71428573f,
                                                          o->getColour().getFloatGreen() * 0.71428573f,
                                                          o->getColour().getFloatBlue() * 0.71428573f, 1.0f);
    const juce::Point<int> corner(a.getRight() - 4, a.getY() + 3);
    EXPECT_TRUE(near(after.getPixelAt(corner.x, corner.y),
                     over(over(before.getPixelAt(corner.x, corner.y), tint, 0x33 / 255.0f), mark, 0xCC / 255.0f)))
        << hex(after.getPixelAt(corner.x, corner.y));

    // Ctrl-click on dial c (state 2) makes it a parameter, one undo step, and focuses it.
    const long steps = undos(p);
    click(v, box(p, "c"), juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(object_attr_getlong(box(p, "c")->object, S("parameter_enable")), 1);
    EXPECT_EQ(parameter_map_boxstate(p, box(p, "c")), 3);
    EXPECT_EQ(undos(p), steps + 1);
    EXPECT_EQ(object_method(v, S("getlearningfocusbox")), box(p, "c"));
    // A click on the empty canvas clears the focus.
    click(v, *o, o->getLocalBounds().getBottomRight() - juce::Point<int>(20, 20));
    EXPECT_EQ(object_method(v, S("getlearningfocusbox")), nullptr);
    // The box mapping menu: "Disable for Mapping" on a parameter box turns parameter mode off.
    jpatchercontroller_undo(p->controller);
    settle();
    ASSERT_EQ(parameter_map_boxstate(p, box(p, "c")), 2);
    os::testanswer_push_popup_text("Enable for Mapping");
    click(v, box(p, "c"), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(os::testanswer_pending(), 0u) << "the menu showed its item";
    EXPECT_EQ(object_attr_getlong(box(p, "c")->object, S("parameter_enable")), 1);
    const long enabled = undos(p);
    advance();
    os::testanswer_push_popup_text("Disable for Mapping");
    click(v, box(p, "c"), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_EQ(object_attr_getlong(box(p, "c")->object, S("parameter_enable")), 0);
    EXPECT_EQ(undos(p), enabled + 1);
    EXPECT_EQ(object_method(v, S("getlearningfocusbox")), nullptr);

    // Switching mapping off hides the overlay and unchecks the commands.
    double red[4] = {1, 0, 0, 1};
    object_method(v, S("mappingenabled"), reinterpret_cast<void *>(intptr_t(0)), S("midi"), red);
    EXPECT_EQ(v->ismappingenabled, 0);
    EXPECT_FALSE(o->isVisible());
    long state = -1;
    jmenu_command_getstate(S("midimap"), &state);
    EXPECT_EQ(state, 0);
    jmenu_command_getstate(S("keymap"), &state);
    EXPECT_EQ(state, 0);
}

}  // namespace
}  // namespace kiv::test
