// The plug-in host box "vst~" across saves: the plug-in chosen with `plug`
// is saved with the box and hosted again when the patcher opens, with the
// state it had; a saved state goes only to the plug-in it came from; `read`
// takes a preset from the folder `write` used before the search path. The
// test plug-in (its parameter "Gain") is hosted from the ~/.vst3 and ~/.lv2
// of a temporary home, and again as "KivOther.vst3", a second plug-in file
// of its own.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/preferences.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/pluginformats.h"
#include "media/pluginwrapper.h"
#include "support/tempfolder.h"
#include "support/ui/x11window.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;

std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// One attribute's first atom: a symbol's or a string's text ("" when none).
std::string attr_text(void *x, const char *name) {
    long n = 0;
    atom *a = nullptr;
    object_attr_getvalueof(x, gensym(name), &n, &a);
    std::string out;
    if (n > 0 && a && a[0].tag == atomtype_sym) out = a[0].value.s->name;
    if (n > 0 && a && a[0].tag == atomtype_obj && object_classname(a[0].value.o) == gensym("string"))
        if (const char *t = string_getptr(static_cast<string *>(a[0].value.o))) out = t;
    if (a) sysmem_freeptr(a);
    return out;
}

// The test plug-in's gain in a state text of the VST3 form: its own element
// <KIVTESTPLUGIN gain="..."/> in the component state inside JUCE's XML.
double gain_in(const std::string &state) {
    juce::MemoryBlock m;
    if (state.empty() || !m.fromBase64Encoding(state)) return -1;
    juce::MemoryBlock component;
    if (auto outer = juce::AudioProcessor::getXmlFromBinary(m.getData(), int(m.getSize())))
        if (auto *e = outer->getChildByName("IComponent")) component.fromBase64Encoding(e->getAllSubText());
    const std::string inner(static_cast<const char *>(component.getData()), component.getSize());
    const size_t a = inner.find("<KIVTESTPLUGIN"), b = inner.find("/>", a);
    if (a == std::string::npos || b == std::string::npos) return -1;
    auto xml = juce::parseXML(juce::String::fromUTF8(inner.data() + a, int(b + 2 - a)));
    return xml ? xml->getDoubleAttribute("gain") : -1;
}

void *host_of(void *patcher) {
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (void *o = jbox_get_object(b); o && object_classname(o) == gensym("vst~")) return o;
    return nullptr;
}

void send(void *x, const char *selector, const std::string &arg) {
    atom a;
    atom_setsym(&a, gensym(arg.c_str()));
    object_method_typed(x, gensym(selector), arg.empty() ? 0 : 1, &a, nullptr);
}

juce::Slider *slider_in(juce::Component &c) {
    if (auto *s = dynamic_cast<juce::Slider *>(&c)) return s;
    for (juce::Component *child : c.getChildren())
        if (juce::Slider *s = slider_in(*child)) return s;
    return nullptr;
}

// Sets the gain in the plug-in's editor, as a user drags its slider.
bool set_gain_in_editor(void *host, double value) {
    object_method(host, gensym("dblclick"));
    pump(200);
    juce::Slider *gain = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows() && !gain; ++i)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w && w->isVisible() && w->getName() == "KivTestPlugin")
            gain = slider_in(*w);
    if (!gain) return false;
    gain->setValue(gain->getMinimum() + value * (gain->getMaximum() - gain->getMinimum()), juce::sendNotificationSync);
    pump(50);
    object_method(host, gensym("wclose"));
    pump(50);
    return true;
}

class VstHostSaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::test::wm::prime_atoms();
        char pattern[] = "/tmp/kivvstsave-XXXXXX";
        g_root = mkdtemp(pattern);
        const std::string home = g_root + "/home";
        fs::create_directories(home + "/.vst3");
        fs::copy(std::string(KIV_TEST_VST3_DIR) + "/KivTestPlugin.vst3", home + "/.vst3/KivTestPlugin.vst3",
                 fs::copy_options::recursive);
        // A bundle's module is named after the bundle.
        const std::string other = home + "/.vst3/KivOther.vst3";
        fs::copy(std::string(KIV_TEST_VST3_DIR) + "/KivTestPlugin.vst3", other, fs::copy_options::recursive);
        for (const auto &e : fs::recursive_directory_iterator(other))
            if (e.path().filename() == "KivTestPlugin.so") {
                fs::rename(e.path(), e.path().parent_path() / "KivOther.so");
                break;
            }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        juce::MessageManager::getInstance();
        kiv::kivobject_init();
        kiv::media::pluginwrapper_classinit();
        // The formats read the plug-in folders of the home when they are made.
        delete kiv::media::pluginformats_manager();
        kiv::media::pluginformats_setup();
        short path = 0;
        preferences_path(nullptr, 1, &path);
        patcher_classes_init();
    }
    static void TearDownTestSuite() {
        delete kiv::media::pluginformats_manager();
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        folder_ = g_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
        char leaf[512] = {};
        ASSERT_EQ(path_frompotentialpathname((folder_ + "/host.kivpat").c_str(), &path_, leaf), 0);
    }
    void *open_text(const std::string &text) {
        return jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    }
    // A patcher of one "vst~" box without a plug-in named in its text.
    void *empty_host_patcher() {
        return open_text(R"({"patcher": {"rect": [50, 50, 300, 200], "boxes": [
            {"box": {"id": "v", "kivclass": "newobj", "text": "vst~", "patching_rect": [20, 20, 160, 22]}}],
            "lines": []}})");
    }
    std::string save(void *patcher) {
        EXPECT_EQ(jpatcher_saveto(patcher, nullptr, "host.kivpat", path_), KIV_ERR_NONE);
        return slurp(folder_ + "/host.kivpat");
    }
    // The state a newly hosted plug-in has of its own.
    std::string fresh_state(const char *plugin) {
        void *p = empty_host_patcher();
        void *host = host_of(p);
        send(host, "plug", plugin);
        const std::string state = attr_text(host, "pluginstate");
        object_free(p);
        return state;
    }

    std::string folder_;
    short path_ = 0;
};

}  // namespace

// Chosen with `plug`, its gain changed in its editor, saved and opened again:
// the same plug-in, with the same gain. Another plug-in plugged afterwards
// starts from its own state.
TEST_F(VstHostSaveTest, ThePluggedPluginAndItsStateComeBackAndGoToNoOtherPlugin) {
    void *p = empty_host_patcher();
    ASSERT_NE(p, nullptr);
    void *host = host_of(p);
    ASSERT_NE(host, nullptr) << "no vst~ object";
    send(host, "plug", "KivTestPlugin.vst3");
    ASSERT_EQ(attr_text(host, "plugin"), "KivTestPlugin.vst3");
    ASSERT_TRUE(set_gain_in_editor(host, 0.25)) << "no editor with a slider";
    ASSERT_NEAR(gain_in(attr_text(host, "pluginstate")), 0.25, 1e-3);
    const std::string saved = save(p);
    object_free(p);

    void *again = open_text(saved);
    ASSERT_NE(again, nullptr);
    void *reopened = host_of(again);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(attr_text(reopened, "plugin"), "KivTestPlugin.vst3") << saved;
    EXPECT_NEAR(gain_in(attr_text(reopened, "pluginstate")), 0.25, 1e-3) << saved;

    // Another plug-in in the same box: its own state, not the saved one.
    ASSERT_NEAR(gain_in(fresh_state("KivOther.vst3")), 1.0, 1e-3);
    send(reopened, "plug", "KivOther.vst3");
    EXPECT_EQ(attr_text(reopened, "plugin"), "KivOther.vst3");
    EXPECT_NEAR(gain_in(attr_text(reopened, "pluginstate")), 1.0, 1e-3);
    object_free(again);
}

// A saved state whose plug-in is not there waits, and is saved back as it
// was; a plug-in plugged then is not given it, unless it is the plug-in the
// state came from. A patcher of an earlier version (the plug-in not saved, the
// state alone) gives its state to no plug-in plugged later.
TEST_F(VstHostSaveTest, AWaitingStateGoesOnlyToThePluginItCameFrom) {
    void *p = empty_host_patcher();
    void *host = host_of(p);
    send(host, "plug", "KivTestPlugin.vst3");
    ASSERT_TRUE(set_gain_in_editor(host, 0.25));
    const std::string state = attr_text(host, "pluginstate");
    object_free(p);
    const std::string own = fresh_state("KivTestPlugin.vst3");
    ASSERT_NEAR(gain_in(own), 1.0, 1e-3);

    auto patcher_with = [&](const std::string &saved_attributes) {
        return open_text(R"({"patcher": {"rect": [50, 50, 300, 200], "boxes": [
            {"box": {"id": "v", "kivclass": "newobj", "text": "vst~", "patching_rect": [20, 20, 160, 22],
                     "saved_object_attributes": {)" + saved_attributes + R"(}}}], "lines": []}})");
    };
    const std::string moved = R"("plugin": "Moved.vst3", "pluginorigin": "Moved.vst3", "pluginstate": ")" + state + "\"";
    const std::string unknown = R"("pluginstate": ")" + state + "\"";
    struct Case {
        const char *what;
        std::string attributes;
        const char *plugged;
        double gain;
    } cases[] = {
        {"a state of a missing plug-in, another plugged", moved, "KivTestPlugin.vst3", 1.0},
        {"a state of one plug-in, another plugged",
         R"("pluginorigin": "KivTestPlugin.vst3", "pluginstate": ")" + state + "\"", "KivOther.vst3", 1.0},
        {"a state of no known plug-in, a plug-in plugged", unknown, "KivTestPlugin.vst3", 1.0},
        {"a state that waited for its own plug-in",
         R"("pluginorigin": "KivTestPlugin.vst3", "pluginstate": ")" + state + "\"", "KivTestPlugin.vst3", 0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *waiting = patcher_with(c.attributes);
        ASSERT_NE(waiting, nullptr);
        void *box = host_of(waiting);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(attr_text(box, "plugin"), "");
        // Saved while it waits: nothing of it is lost.
        const std::string kept = save(waiting);
        EXPECT_NE(kept.find(state), std::string::npos) << kept;
        send(box, "plug", c.plugged);
        EXPECT_EQ(attr_text(box, "plugin"), c.plugged);
        EXPECT_NEAR(gain_in(attr_text(box, "pluginstate")), c.gain, 1e-3);
        object_free(waiting);
    }
}

// `read` of a name takes the preset `write` made beside the patcher, not one of
// the same name elsewhere on the search path.
TEST_F(VstHostSaveTest, ReadTakesThePresetWriteMadeFirst) {
    kiv::test::TempFolder search;  // on the search path
    void *p = empty_host_patcher();
    void *host = host_of(p);
    send(host, "plug", "KivTestPlugin.vst3");
    save(p);  // presets now go beside the patcher's file
    ASSERT_TRUE(set_gain_in_editor(host, 0.9));
    send(host, "write", "lead");
    ASSERT_TRUE(fs::exists(folder_ + "/lead.vst3preset"));
    fs::copy_file(folder_ + "/lead.vst3preset", search.file(search.default_path(), "lead.vst3preset"));
    ASSERT_TRUE(set_gain_in_editor(host, 0.25));
    send(host, "write", "lead");
    ASSERT_TRUE(set_gain_in_editor(host, 0.6));
    send(host, "read", "lead");
    EXPECT_NEAR(gain_in(attr_text(host, "pluginstate")), 0.25, 1e-3);
    // Gone from beside the patcher, the preset is found on the search path.
    fs::remove(folder_ + "/lead.vst3preset");
    send(host, "read", "lead");
    EXPECT_NEAR(gain_in(attr_text(host, "pluginstate")), 0.9, 1e-3);
    object_free(p);
}
