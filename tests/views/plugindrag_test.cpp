// A plug-in dragged from the plug-in browser onto a patcher with the real
// pointer: the file database is filled as the program fills it after start-up
// (the plug-in formats' folders among the rest), View > Browse Plug-ins opens
// the browser over the patcher, its row of the test plug-in (a VST3 in the
// user's ~/.vst3, listed by the plug-in owner from the database) is pressed, dragged out
// of the browser's window and released over the canvas, and the box it makes
// hosts the plug-in: a double-click shows the plug-in's editor, and a preset
// written from it reads back.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browser/browsermodel.h"
#include "browser/patcherbrowser.h"
#include "browser/filedb.h"
#include "browser/filedbfill.h"
#include "browser/fileowners.h"
#include "data/sqldb.h"
#include "support/extension.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "media/pluginformats.h"
#include "media/pluginwrapper.h"
#include "shell/jwind.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "support/ui/realpointer.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

symbol *S(const char *s) { return gensym(s); }

#ifndef KIV_SQLITE_EXTENSION
#define KIV_SQLITE_EXTENSION ""
#endif

// The SQL engine library, loaded once as the loader does: the file database
// the plug-in browser reads lives in it.
bool engine_ready() {
    static const bool ready = [] {
        if (!enter_extension(extension_path("KIV_SQLITE_EXTENSION", KIV_SQLITE_EXTENSION))) return false;
        db_init();
        return db_isbound();
    }();
    return ready;
}

// The editor window of the plug-in named, when one is on the screen.
juce::TopLevelWindow *editor_window(const char *name) {
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w && w->isShowing() && w->getName() == name)
            return w;
    return nullptr;
}

juce::Slider *first_slider(juce::Component &c) {
    if (auto *s = dynamic_cast<juce::Slider *>(&c)) return s;
    for (juce::Component *child : c.getChildren())
        if (juce::Slider *s = first_slider(*child)) return s;
    return nullptr;
}

void *box_of_class(jpatcher *p, const char *cls) {
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (void *o = jbox_get_object(b); o && object_classname(o) == S(cls)) return b;
    return nullptr;
}

class PluginDragTest : public ViewTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kivplugindrag-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ + "/home/.vst3");
        fs::copy(std::string(KIV_TEST_VST3_DIR) + "/KivTestPlugin.vst3", root_ + "/home/.vst3/KivTestPlugin.vst3",
                 fs::copy_options::recursive);
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", (root_ + "/home").c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The formats read the folders of this home: they go with it.
        delete kiv::media::pluginformats_manager();
        setenv("HOME", saved_home_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) return;
        saved_kiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        kiv::media::pluginwrapper_classinit();
        // The formats read the plug-in folders of this home when they are made.
        delete kiv::media::pluginformats_manager();
        kiv::media::pluginformats_setup();
        patcherbrowser_install();
        browsermodel_install();
        fileowners_install();
    }
    void TearDown() override {
        if (void *b = patcherbrowser_findbyview(shown_view_)) object_free(b);
        filedb_fill_stop();
        filedb_close();
        ViewTest::TearDown();
        if (saved_kiv_) gensym("kiv")->thing = saved_kiv_;
    }
    void *saved_kiv_ = nullptr;
    void *shown_view_ = nullptr;
    static inline std::string root_, saved_home_;
};

TEST_F(PluginDragTest, APluginDraggedFromTheBrowserMakesABoxThatHostsIt) {
    NEED_DISPLAY();
    RealPointer pointer;
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST extension";
    ASSERT_EQ(load_shipped_interface(), 0);
    if (!engine_ready()) GTEST_SKIP() << "the SQL engine library is not built";
    TempFolder presets;  // the default folder, where the unsaved patcher's presets go
    filedb_close();
    ASSERT_TRUE(filedb_open());

    jpatcher *p = load(patcher_text(R"("rect":[30.0,30.0,900.0,560.0])", {}));
    t_patcherview *v = view(p);
    shown_view_ = v;
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 0);
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_TRUE(j && j->window);
    j->window->toFront(true);
    ASSERT_TRUE(pump_until([&] { return j->window->isShowing(); }));

    // View > Browse Plug-ins, as the menu bar runs it.
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    const int viewmenu = bar->getModel()->getMenuBarNames().indexOf("View");
    ASSERT_GE(viewmenu, 0);
    int browse = 0;
    juce::PopupMenu menu = bar->getModel()->getMenuForIndex(viewmenu, "View");
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == "Browse Plug-ins")
            browse = it.getItem().itemID;
    ASSERT_NE(browse, 0) << "no Browse Plug-ins in the View menu";
    // The browser's queries, and what the boxes defer, run on the kernel's clock.
    DrivenQueues queues;
    auto wait_for = [&](const std::function<bool()> &holds) {
        return pump_until([&] {
            queues.advance(20);
            return holds();
        });
    };
    const long filled = filedb_fill_generation();
    filedb_fill_start();
    ASSERT_TRUE(wait_for([&] { return filedb_fill_generation() > filled; })) << "the database was not filled";
    bar->getModel()->menuItemSelected(browse, viewmenu);

    // The browser's row of the plug-in, drawn.
    void *b = nullptr;
    views::BoxComponent *list = nullptr;
    ASSERT_TRUE(wait_for([&] {
        b = patcherbrowser_findbyview(v);
        void *results = b ? patcherbrowser_part(b, "results") : nullptr;
        auto *wv = b ? static_cast<t_patcherview *>(jpatcher_get_firstview(patcherbrowser_window(b))) : nullptr;
        list = wv && wv->canvas && results ? wv->canvas->findBoxComponent(results) : nullptr;
        return list && list->isShowing() && ocr_contains(ocr(snapshot(*list)), "KivTestPlugin");
    })) << "no plug-in row in the browser";

    // Pressed, dragged out of the browser, released over the canvas.
    const juce::Point<int> row = list->localPointToGlobal(juce::Point<int>(40, 11));
    views::PatcherComponent *canvas = v->canvas;
    const juce::Point<int> drop = canvas->localPointToGlobal(juce::Point<int>(700, 300));
    ASSERT_FALSE(list->getTopLevelComponent()->getScreenBounds().contains(drop)) << "the browser covers the drop";
    ASSERT_TRUE(pointer.drag(row, drop));
    void *box = nullptr;
    ASSERT_TRUE(wait_for([&] { return (box = box_of_class(p, "vst~")) != nullptr; })) << "no vst~ box made";
    void *host = jbox_get_object(box);
    EXPECT_EQ(object_attr_getsym(host, S("plugin")), S("KivTestPlugin.vst3"));
    views::BoxComponent *shown = canvas->findBoxComponent(box);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(pump_until([&] { return shown->isShowing(); }));
    EXPECT_LT(shown->getScreenBounds().getCentre().getDistanceFrom(drop), 120) << "made away from the drop";

    // Locked, a double-click on the box shows the plug-in's editor.
    object_attr_setlong(v, S("locked"), 1);
    const juce::Point<int> at = shown->getScreenBounds().getCentre();
    ASSERT_TRUE(pointer.double_click(at));
    juce::TopLevelWindow *editor = nullptr;
    ASSERT_TRUE(wait_for([&] { return (editor = editor_window("KivTestPlugin")) != nullptr; }))
        << "no editor window";
    EXPECT_TRUE(pump_until([&] { return ocr_contains(ocr(*editor), "Bypass"); })) << ocr(*editor);

    // A preset written from the box and read back brings its setting back.
    juce::Slider *gain = first_slider(*editor);
    ASSERT_NE(gain, nullptr);
    auto set_gain = [&](double v) {
        gain->setValue(gain->getMinimum() + v * (gain->getMaximum() - gain->getMinimum()), juce::sendNotificationSync);
    };
    auto gain_is = [&](double v) {
        const double want = gain->getMinimum() + v * (gain->getMaximum() - gain->getMinimum());
        return std::abs(gain->getValue() - want) < 1e-3 * (gain->getMaximum() - gain->getMinimum());
    };
    set_gain(0.25);
    atom name;
    atom_setsym(&name, S("lead"));
    object_method_typed(host, S("write"), 1, &name, nullptr);
    EXPECT_TRUE(presets.exists(presets.default_path(), "lead.vst3preset")) << "no preset file";
    set_gain(0.75);
    object_method_typed(host, S("read"), 1, &name, nullptr);
    EXPECT_TRUE(pump_until([&] { return gain_is(0.25); })) << gain->getValue();
    object_method(host, S("wclose"));
    EXPECT_TRUE(pump_until([] { return editor_window("KivTestPlugin") == nullptr; }));
}

}  // namespace
}  // namespace kiv::test
