// The plug-in editor in a window of its own (the generic editor of a plug-in
// without one, read by OCR; the global object's active window; closing by the
// host and by the window manager) and the embeddable editor view.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "media/pluginformats.h"
#include "media/pluginwrapper.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "support/ui/x11window.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::media;

// The suite's temporary folder. It is filled in by SetUpTestSuite and read later by the format's
// search path and by make(), so it must be set before either is used.
std::string g_root;

// The plug-in's single parameter. Its name is the word the window test looks for by OCR in the
// generic editor, so renaming it means changing that check too.
struct GainParam : juce::AudioPluginInstance::HostedParameter {
    float getValue() const override { return value; }
    void setValue(float v) override { value = v; }
    float getDefaultValue() const override { return 1.0f; }
    juce::String getName(int n) const override { return juce::String("Gain").substring(0, n); }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String &t) const override { return t.getFloatValue(); }
    juce::String getParameterID() const override { return "gain"; }
    float value = 1.0f;
};

// A plug-in without an editor of its own.
class NoEditor : public juce::AudioPluginInstance {
public:
    NoEditor() { addHostedParameter(std::make_unique<GainParam>()); }
    void fillInPluginDescription(juce::PluginDescription &d) const override { d.name = "NoEditor"; }
    const juce::String getName() const override { return "NoEditor"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float> &, juce::MidiBuffer &) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Returning null here, together with hasEditor() being false, is what makes the host fall back
    // to the generic editor.
    juce::AudioProcessorEditor *createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String &) override {}
    void getStateInformation(juce::MemoryBlock &) override {}
    void setStateInformation(const void *, int) override {}
};

// Stands in for a real format under the name "VST". It describes any file as NoEditor without
// opening it, so the plug-in file on disk needs no real content.
class Format : public juce::AudioPluginFormat {
public:
    juce::String getName() const override { return "VST"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription> &out, const juce::String &file) override {
        auto *d = new juce::PluginDescription;
        d->name = "NoEditor";
        d->pluginFormatName = "VST";
        d->fileOrIdentifier = file;
        // The array owns the description from here on and deletes it.
        out.add(d);
    }
    bool fileMightContainThisPluginType(const juce::String &) override { return true; }
    juce::String getNameOfPluginFromIdentifier(const juce::String &id) override { return id; }
    bool pluginNeedsRescanning(const juce::PluginDescription &) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription &) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath &, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override {
        return juce::FileSearchPath(juce::String(g_root + "/plugins"));
    }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription &) const override {
        return false;
    }

private:
    // The callback runs before this function returns, with a new instance and an empty error text,
    // so creating a plug-in needs no message loop.
    void createPluginInstance(const juce::PluginDescription &, double, int, PluginCreationCallback cb) override {
        cb(std::make_unique<NoEditor>(), {});
    }
};

// An object attached to the host: counts its "windowclosing" notifications.
struct Watcher {
    object_header header;
};
int g_closing = 0;
// Symbols are unique for each text, so comparing pointers is enough. Other notifications are
// ignored.
void watcher_notify(Watcher *, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("windowclosing")) ++g_closing;
}
class_record *g_watcher = nullptr;

// The method is cast to a signature deduced from the arguments, with nothing to convert a
// mismatch. Callers must therefore pass the exact types the method takes, which is why they write
// int32_t(0) and (void *)nullptr instead of plain literals.
template <class R = void, class... A>
R call(void *x, const char *selector, A... args) {
    method m = object_method_direct_getmethod(x, gensym(selector));
    EXPECT_NE(m, nullptr) << selector;
    return kiv::method_as<R (*)(void *, A...)>(m)(x, args...);
}

// Window events and posted messages are handled only while this loop runs, so checks that depend
// on them need a pump first.
void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Gives the object held by an attribute, or null when there is no value or it is not an object.
// The atoms are freed here after the pointer is taken out; the object stays with its owner.
void *object_attr(void *k, const char *name) {
    long n = 0;
    atom *a = nullptr;
    object_attr_getvalueof(k, gensym(name), &n, &a);
    void *o = n > 0 && a && a[0].tag == atomtype_obj ? a[0].value.o : nullptr;
    if (a) sysmem_freeptr(a);
    return o;
}

class PluginEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::test::wm::prime_atoms();
        // mkdtemp writes the finished name into its argument, so this has to be a writable array.
        char pattern[] = "/tmp/kivplugwin-XXXXXX";
        g_root = mkdtemp(pattern);
        fs::create_directories(g_root + "/plugins");
        fs::create_directories(g_root + "/home");
        std::ofstream(g_root + "/plugins/NoEditor.so") << "x";
        // Both variables are set before the set-up calls below, so that preferences and scan lists
        // land in the temporary folder and not in the user's own.
        setenv("HOME", (g_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        juce::MessageManager::getInstance();
        kiv::kivobject_init();
        pluginwrapper_classinit();
        pluginformats_setup();
        // The manager owns the format from here on, so deleting the manager in TearDownTestSuite
        // also deletes the format.
        pluginformats_manager()->addFormat(new Format);
        // The class pointer outlives the suite, so a repeated run in the same process does not
        // register the class twice.
        if (!g_watcher) {
            g_watcher = class_new("testeditorwatcher", nullptr, nullptr, long(sizeof(Watcher)), nullptr, 0);
            class_addmethod(g_watcher, kiv::as_method(&watcher_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), g_watcher);
        }
    }
    static void TearDownTestSuite() {
        delete pluginformats_manager();
        // The message manager stays for the process, as in the program: the
        // window system hears its display through the loop it was made with.
        std::error_code ec;
        // The error_code form keeps a failed clean-up from throwing.
        fs::remove_all(g_root, ec);
    }
    // Makes a host for the placeholder plug-in file; the caller frees it. The casts fix the width
    // of each argument, and the temporary path string lives until object_new has returned.
    void *make() {
        return object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym("VST"), "NoEditor", intptr_t(0),
                          (void *)nullptr, (g_root + "/plugins/NoEditor.so").c_str(), intptr_t(0));
    }
};

}  // namespace

TEST_F(PluginEditorTest, TheGenericEditorOpensInAWindowThatClosesBothWays) {
    // Activation and the close request need a real window on a display, so without one the test is
    // skipped.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    void *x = make();
    ASSERT_NE(x, nullptr);
    void *watcher = object_alloc(g_watcher);
    ASSERT_EQ(object_attach_byptr_register(watcher, x, gensym("nobox")), KIV_ERR_NONE);
    g_closing = 0;

    EXPECT_EQ(call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0)), 0);
    juce::Component *editor = nullptr;
    // EXPECT_EQ takes its arguments by reference, so the editor variable is compared after the
    // call has filled it: the returned and the stored pointer must agree.
    EXPECT_EQ(call<juce::Component *>(x, "getcomponent", &editor), editor);
    ASSERT_NE(editor, nullptr);
    auto *window = dynamic_cast<juce::TopLevelWindow *>(editor->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    pump(200);
    // The position arguments 0 and 0 gave a window at 100, 100; the last opening below passes 300
    // and 200 and gets exactly those.
    EXPECT_EQ(window->getScreenPosition(), juce::Point<int>(100, 100));
    // Searching backwards from position 0 can match only at the start, so this checks the position
    // and leaves the editor's size open.
    EXPECT_EQ(kiv::test::attr_text(x, "windowrect").rfind("100. 100. ", 0), 0u) << kiv::test::attr_text(x, "windowrect");
    EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(*editor), "Gain")) << kiv::test::ocr(*editor);

    // Active: the global object names the host.
    window->toFront(true);
    // Becoming active is reported by the window system, so the loop must run before the active
    // window is read.
    pump(300);
    void *k = kiv::kivobject_get();
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(window->isActiveWindow());
    EXPECT_EQ(object_attr(k, "activewindow"), x);
    EXPECT_EQ(object_attr(k, "activenonfloatingwindow"), x);
    // Opening again raises the same window.
    call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0));
    EXPECT_EQ(call<juce::Component *>(x, "getcomponent", &editor), editor);

    // Closing by the host takes the editor away at once and sends no "windowclosing", unlike the
    // window manager's request further down.
    call(x, "closeeditor");
    EXPECT_EQ(object_attr(k, "activewindow"), nullptr);
    EXPECT_EQ(call<juce::Component *>(x, "getcomponent", &editor), nullptr);
    EXPECT_EQ(g_closing, 0);

    // The window manager's close request.
    call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0));
    // The earlier editor went with its window, so the pointer is fetched anew after each opening.
    call<juce::Component *>(x, "getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    pump(100);
    kiv::test::wm::send_close(*editor->getTopLevelComponent());
    // Waits in steps of 50 ms, at most 20 of them or about a second, and stops as soon as the
    // notification has arrived.
    for (int i = 0; i < 20 && g_closing == 0; ++i) pump(50);
    EXPECT_EQ(g_closing, 1);
    EXPECT_EQ(call<juce::Component *>(x, "getcomponent", &editor), nullptr);
    EXPECT_EQ(kiv::test::attr_text(x, "windowrect"), "0. 0. 500. 200.");

    // Freeing the host with its window open closes it.
    call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(300), int32_t(200));
    call<juce::Component *>(x, "getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getTopLevelComponent()->getScreenPosition(), juce::Point<int>(300, 200));
    // The watcher is detached before the host goes, so it is not left attached to a freed object.
    // The count therefore stays at 1.
    object_detach_byptr(watcher, x);
    object_free(x);
    pump(50);
    EXPECT_EQ(g_closing, 1);
    object_free(watcher);
}

// The view is an object apart from the host. It is freed first here, while the host whose plug-in
// it shows still exists.
TEST_F(PluginEditorTest, TheEditorViewIsAViewportOverTheGenericEditor) {
    void *x = make();
    ASSERT_NE(x, nullptr);
    void *view = call<void *>(x, "geteditor");
    ASSERT_NE(view, nullptr);
    juce::Component *c = nullptr;
    call(view, "patchercomponent", &c);
    auto *viewport = dynamic_cast<juce::Viewport *>(c);
    ASSERT_NE(viewport, nullptr);
    ASSERT_NE(viewport->getViewedComponent(), nullptr);
    // Much smaller than the content, so a missing scroll bar means it is switched off, not that it
    // is unneeded.
    viewport->setSize(50, 10);
    EXPECT_FALSE(viewport->isVerticalScrollBarShown());
    atom a;
    atom_setlong(&a, 1);
    object_attr_setvalueof(view, gensym("enablevscroll"), 1, &a);
    EXPECT_TRUE(viewport->isVerticalScrollBarShown());
    // Each direction has its own switch; enabling the vertical bar leaves the horizontal one
    // hidden.
    EXPECT_FALSE(viewport->isHorizontalScrollBarShown());
    // The offset becomes the content's position unchanged, so negative values move it up and to
    // the left. The literals are doubles because call() passes on exactly the types it is given.
    call(view, "updateoffset", -5.0, -6.0);
    EXPECT_EQ(viewport->getViewedComponent()->getPosition(), juce::Point<int>(-5, -6));
    // A parent does not own its children, so an empty child list after the view is freed shows
    // that the view itself took its viewport out.
    juce::Component parent;
    parent.addAndMakeVisible(viewport);
    object_free(view);
    EXPECT_EQ(parent.getNumChildComponents(), 0);
    object_free(x);
}
