// The host's items in the context menu of an automated parameter box, as a
// user sees them: in a locked window of a device of the outside host, a real
// right click shows the host's "Show Automation" above the box's own items,
// on the palette's control_text_bg with ink in control_fg (read back by OCR
// and sampled pixels); choosing it tells the host the parameter's index.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "boxes/boxmessages.h"
#include "kernel/services.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/parameter.h"
#include "os/testanswer.h"
#include "parameters/hub.h"
#include "parameters/paramobject.h"
#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"
#include "support/ui/popupread.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// The jbox comes first so that the object pointer can be used as a Knob; value is what the
// parameter system reads and writes through the two functions below.
struct Knob {
    jbox box;
    double value;
};

// An array the caller brings is reused; one cleared atom is allocated only when the count or the
// pointer is empty.
kiv_err knob_get(Knob *x, long *argc, atom **argv) {
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}
// An empty list keeps the old value and still reports success.
kiv_err knob_set(Knob *x, long argc, atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    return KIV_ERR_NONE;
}
// Needs the box's dictionary and returns null without it, because the saved attributes are applied
// from it further down.
void *knob_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Knob *>(object_alloc(class_findbyname(gensym("box"), gensym("testknob"))));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->value = 0;
    // Parameter state is set up before attr_dictionary_process applies the saved entries, among
    // them the parameter_enable that the test's patcher text carries.
    object_parameter_init(x, PARAM_TYPE_FLOAT);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
// Releases the parameter state while the box it belongs to is still whole.
void knob_free(Knob *x) {
    object_parameter_free(x);
    jbox_free(&x->box);
}
// The box's own item in a locked patcher.
void knob_locked(Knob *, long *n, symbol **names) {
    // Adds its item only to an empty list, so names already there are not overwritten.
    if (*n == 0) {
        names[0] = gensym("Reset Knob");
        *n = 1;
    }
}

// The host device: one item for automated parameters, and what was chosen.
struct Device {
    object_header header;
};
std::vector<std::string> g_actions;
// Offers the same single item for whichever parameter index is asked about and leaves the
// remaining output arguments untouched.
void *device_items(Device *, long, long *count, symbol **names, symbol **, char *) {
    names[0] = gensym("Show Automation");
    *count = 1;
    return nullptr;
}
// Records "index item", so the first item chosen for parameter 0 is noted as "0 0".
void *device_action(Device *, long index, long item) {
    g_actions.push_back(std::to_string(index) + " " + std::to_string(item));
    return nullptr;
}

// What the shown menu looked like.
juce::Image g_shot;
// The text read from the menu; being empty is also what makes show_and_capture try again.
std::string g_read;
juce::Component *g_window = nullptr;

// Stands in for the normal display of a box's context menu: it shows the real JUCE menu, takes a
// picture, reads its text, closes it and returns 0, so nothing counts as chosen. Up to four
// attempts are made until some text has been read.
long show_and_capture(t_jpopupmenu *menu, jbox *, void *) {
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); };
    juce::PopupMenu &m = kiv::shell::jpopupmenu_juce(menu);
    // The menu is shown directly from here, so its look and feel has to be attached by hand; the
    // sampled colours depend on it.
    m.setLookAndFeel(&kiv::shell::jpopupmenu_lookandfeel(menu));
    for (int attempt = 0; attempt < 4 && g_read.empty(); ++attempt) {
        // JUCE closes popup menus when the application is not in front, so the window is raised
        // first, for at most 100 rounds of 20 ms, about 2 seconds.
        for (int i = 0; i < 100 && !juce::Process::isForegroundProcess(); ++i) {
            if (g_window) g_window->toFront(true);
            pump();
        }
        m.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({300, 300, 1, 1}));
        for (int i = 0; i < 250 && !open_popup_menu(); ++i) pump();
        if (juce::Component *shown = open_popup_menu()) {
            // The picture must be taken before the dismissal below, after which the menu component
            // no longer exists.
            g_shot = snapshot(*shown);
            g_read = ocr(g_shot);
        }
        juce::PopupMenu::dismissAllActiveMenus();
        // Waits up to about 5 seconds for the old menu window to go, so that the next attempt
        // cannot find it and take it for its own.
        for (int i = 0; i < 250 && !popup_menu_windows().empty(); ++i) pump();
    }
    return 0;
}

// Packs one named colour into a dictionary and sends it to the global parameter object, the way
// this test plays the host's palette. The dictionary is freed as soon as the call returns.
void colors_changed(const char *name, std::vector<double> values) {
    dictionary *d = dictionary_new();
    std::vector<atom> a(values.size());
    for (size_t i = 0; i < values.size(); ++i) atom_setfloat(&a[i], values[i]);
    dictionary_appendatoms(d, gensym(name), long(a.size()), a.data());
    object_method(param_global_getinstance(), gensym("colors_changed"), d);
    object_free(d);
}

// Sums the differences of red, green and blue in 0 to 255 steps, so 0 is an exact match and 765
// the maximum; alpha is ignored.
int distance(juce::Colour c, double r, double g, double b) {
    return std::abs(int(c.getRed()) - int(std::lround(r * 255))) + std::abs(int(c.getGreen()) - int(std::lround(g * 255))) +
           std::abs(int(c.getBlue()) - int(std::lround(b * 255)));
}

class ParamContextMenuTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The service table is copied before parameters_install changes it, so that TearDown can
        // put it back for later tests.
        saved_ = kiv::services().parameters;
        kiv::params::parameters_install();
        param_object_initclass();
        // A static initialiser runs the registration once per process, however many tests use the
        // fixture.
        static bool once = [] {
            class_record *c = class_new("testknob", reinterpret_cast<method>(&knob_new),
                                        reinterpret_cast<method>(&knob_free), long(sizeof(Knob)), nullptr,
                                        atomtype_gimme, 0);
            c->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(c, 0);
            class_addmethod(c, reinterpret_cast<method>(&knob_get), "getvalueof", atomtype_cant, 0);
            class_addmethod(c, reinterpret_cast<method>(&knob_set), "setvalueof", atomtype_cant, 0);
            class_addmethod(c, reinterpret_cast<method>(&knob_locked), "locked_contextmenu", atomtype_cant, 0);
            class_register(gensym("box"), c);  // prepared for parameters at registration
            class_record *d = class_new("kfl_device", nullptr, nullptr, long(sizeof(Device)), nullptr, 0);
            class_addmethod(d, reinterpret_cast<method>(&device_items), "contextmenu_items", atomtype_cant, 0);
            class_addmethod(d, reinterpret_cast<method>(&device_action), "contextmenu_action", atomtype_cant, 0);
            class_register(gensym("nobox"), d);
            return true;
        }();
        (void)once;
        device_ = static_cast<Device *>(object_alloc(class_findbyname(gensym("nobox"), gensym("kfl_device"))));
    }
    void TearDown() override {
        // Resetting the hook first covers a test that stopped at a failed ASSERT with it still
        // set. The base teardown then runs while the device and the parameter services still
        // exist, and the saved table is restored last.
        kiv::boxcontextmenu_set_show(nullptr);
        ViewTest::TearDown();
        object_free(device_);
        param_global_free();
        kiv::services().parameters = saved_;
    }
    Device *device_ = nullptr;

private:
    Services::Parameters saved_{};
};

TEST_F(ParamContextMenuTest, ARightClickOnAnAutomatedParameterShowsTheHostsItemFirstInThePalettesColours) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        R"("rect":[40.0,40.0,400.0,300.0])",
        {R"({"box":{"id":"k","kivclass":"testknob","patching_rect":[60,60,60,40],"parameter_enable":1}})"}));
    jbox *b = box(p, "k");
    ASSERT_NE(b, nullptr);
    // The patcher is a device of the outside host.
    object_obex_storeflags(p, gensym("##plugdevice##"), device_, 1);
    kiv::params::param_object *r = kiv::params::record_of(jbox_get_object(b));
    ASSERT_NE(r, nullptr) << "parameter mode is on";
    // The name is set before the hub gathers its parameters, and the index is checked only after
    // the swap. As the patcher's single parameter, the knob gets index 0.
    object_attr_setsym(r, gensym("parameter_longname"), gensym("cutoff"));
    auto *hub = kiv::params::param_hub_getforpatcher(p, false);
    ASSERT_NE(hub, nullptr);
    kiv::params::hub_gather(hub, false);
    kiv::params::hub_swap(hub);
    ASSERT_EQ(r->parameter_index, 0) << "type " << int(r->parameter_type) << " bogus " << int(r->parameter_bogus)
                                     << " invisible " << int(r->parameter_invisible) << " owner " << r->owner
                                     << " listed " << kiv::params::param_hub_list(hub).size();
    ASSERT_TRUE(object_parameter_is_automated(jbox_get_object(b)));

    // The host's palette: light ink on a dark green.
    const double bg[3] = {0.10, 0.35, 0.20}, ink[3] = {1.0, 0.85, 0.30};
    // As bytes the background is about 26, 89, 51 and the ink 255, 217, 77. Their distance of 383
    // is far above the limits of 12 and 40 used below, so one cannot pass for the other.
    colors_changed("control_text_bg", {bg[0], bg[1], bg[2], 1});
    colors_changed("control_fg", {ink[0], ink[1], ink[2], 1});

    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    // The view is locked so that the box's locked_contextmenu item is the one that joins the menu.
    object_attr_setlong(v, gensym("locked"), 1);
    auto *c = canvas(v);
    ASSERT_NE(c, nullptr);
    g_window = c->getTopLevelComponent();
    Input in(*c->getTopLevelComponent());
    // 90, 80 is the centre of the knob's rectangle [60,60,60,40] in canvas coordinates, converted
    // to the component that receives the click.
    const auto at = c->getContent()->getLocalPoint(c->getCanvasComponent(),
                                                   c->getTransform()->canvasToCanvasComponent(90, 80));
    // Text left from an earlier run would end the capture loop before it showed anything.
    g_read.clear();
    g_shot = {};
    // The hook is set for this one click only; the second click further down goes through the
    // normal path with a prepared answer.
    kiv::boxcontextmenu_set_show(&show_and_capture);
    in.press(*c->getContent(), at, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), at);
    kiv::boxcontextmenu_set_show(nullptr);

    ASSERT_TRUE(g_shot.isValid()) << "the menu showed";
    const size_t host = g_read.find("Show Automation"), own = g_read.find("Reset Knob");
    ASSERT_NE(host, std::string::npos) << "read: " << g_read;
    ASSERT_NE(own, std::string::npos) << "read: " << g_read;
    EXPECT_LT(host, own) << "the host's item comes first: " << g_read;

    // Most of the menu is the background colour; its text is in the ink.
    std::map<juce::uint32, int> counts;
    int inked = 0;
    for (int y = 0; y < g_shot.getHeight(); ++y)
        for (int x = 0; x < g_shot.getWidth(); ++x) {
            const juce::Colour px = g_shot.getPixelAt(x, y);
            ++counts[px.getARGB()];
            if (distance(px, ink[0], ink[1], ink[2]) < 40) ++inked;
        }
    // Picks the colour with the most pixels, which in a menu with little text is its background.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
    EXPECT_LT(distance(juce::Colour(most->first), bg[0], bg[1], bg[2]), 12) << juce::Colour(most->first).toString();
    EXPECT_GT(inked, 20) << "text drawn in control_fg";

    // Choosing the host's item tells the host the parameter's index and the item.
    g_actions.clear();
    // The answer is queued before the click so that the popup takes it instead of waiting for a
    // user; the check for 0 pending answers proves that it was used.
    kiv::os::testanswer_push_popup_text("Show Automation");
    in.press(*c->getContent(), at, juce::ModifierKeys::rightButtonModifier);
    in.release(*c->getContent(), at);
    EXPECT_EQ(g_actions, (std::vector<std::string>{"0 0"}));
    EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
    // The patcher's entry for the device is removed before TearDown frees the device.
    object_obex_chuck(p, gensym("##plugdevice##"));
    g_window = nullptr;
}

}  // namespace
}  // namespace kiv::test
