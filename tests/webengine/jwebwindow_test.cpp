// The "jweb" box in real patcher windows: the window named after the page,
// a file chosen in the open dialog, the find bar's target, and windowed pages
// (a native window inside the component's container window, kept over the
// component in physical pixels, hidden while the patcher is edited).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/appcommands.h"
#include "files/path_internal.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "os/accel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/testanswer.h"
#include "os/webengine/oswindow.h"
#include "views/viewfixture.h"
#include "webengine/webtest.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"
#include "webview/renderhandlers.h"

namespace kiv::test {
namespace {

using views::PatcherComponent;

std::string red_page(const char *title) {
    return std::string("<html><head><title>") + title +
           "</title></head><body style='margin:0;background:rgb(255,0,0)'></body></html>";
}

class JwebWindowTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        NEED_DISPLAY();
        shared_engine();
        files_init();  // searches by name (file URLs)
        jweb_classinit();
        os::testanswer_clear();
    }
    void TearDown() override {
        cef_set_display_scale(0);
        os::testanswer_clear();
        ViewTest::TearDown();
    }
    // A shown, locked view of a patcher with one jweb box (extra: its further members).
    void *show(const std::string &extra, const char *rect = "[10,10,320,240]") {
        jpatcher *p = load(patcher_text(
            "", {std::string(R"({"box":{"kivclass":"jweb","id":"w","patching_rect":)") + rect +
                 (extra.empty() ? "" : "," + extra) + "}}"}));
        if (!p) return nullptr;
        jbox *b = box(p, "w");
        web = b ? jbox_get_object(b) : nullptr;
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        return web;
    }
    CefComponent *component() {
        juce::Component *c = nullptr;
        object_method(v, gensym("getcontainedcomponent"), web, &c);
        return dynamic_cast<CefComponent *>(c);
    }
    std::string url(const char *path) {
        return "http://127.0.0.1:" + std::to_string(shared_engine().proxy.port()) + path;
    }
    bool titled(const std::string &text) {
        return run_until([&] {
            symbol *t = object_attr_getsym(v, gensym("title"));
            return t && text == t->name;
        });
    }
    void *web = nullptr;
    t_patcherview *v = nullptr;
};

TEST_F(JwebWindowTest, ThePageTitleNamesTheWindowWithItsPrefix) {
    shared_engine().proxy.page("/docs.html", red_page("Docs"));
    ASSERT_TRUE(show(R"("patcher_title":1,"patcher_title_prefix":"Help")"));
    object_method(web, gensym("read"), gensym(url("/docs.html").c_str()));
    ASSERT_TRUE(titled("Help: Docs"));
    EXPECT_EQ(canvas(v)->getTopLevelComponent()->getName(), "Help: Docs");
    // With the empty prefix the title alone; a box without patcher_title leaves the window alone.
    object_attr_setsym(web, gensym("patcher_title_prefix"), gensym(""));
    object_method(web, gensym("reload"));
    ASSERT_TRUE(titled("Docs"));
    EXPECT_EQ(canvas(v)->getTopLevelComponent()->getName(), "Docs");
    object_attr_setlong(web, gensym("patcher_title"), 0);
    shared_engine().proxy.page("/other.html", red_page("Other"));
    object_method(web, gensym("read"), gensym(url("/other.html").c_str()));
    ASSERT_TRUE(run_until([&] { return std::string(object_attr_getsym(web, gensym("url"))->name) == url("/other.html"); }));
    run_until([] { return false; }, 300);
    EXPECT_STREQ(object_attr_getsym(v, gensym("title"))->name, "Docs");
}

TEST_F(JwebWindowTest, ReadfileWithoutANameLoadsTheFileTheDialogGives) {
    const std::string folder = make_temp_folder("kiv-jweb-read");
    write_file(folder + "/chosen.html", red_page("Chosen"));
    ASSERT_TRUE(show(""));
    os::testanswer_push_path(folder + "/chosen.html");
    object_method(web, gensym("readfile"), gensym(""));
    EXPECT_EQ(os::testanswer_pending(), 0u);
    const std::string got = object_attr_getsym(web, gensym("url"))->name;
    EXPECT_EQ(got.rfind("file://", 0), 0u) << got;
    EXPECT_NE(got.find("chosen.html"), std::string::npos) << got;
    // The page shows in the box.
    CefComponent *c = component();
    ASSERT_TRUE(c && c->view());
    EXPECT_TRUE(run_until([&] {
        juce::Image drawn = c->view()->createComponentSnapshot(c->view()->getLocalBounds());
        return drawn.getPixelAt(100, 100) == juce::Colour(255, 0, 0);
    }));
    // A cancelled dialog, and a name that is not found, change nothing.
    os::testanswer_push_path("");
    object_method(web, gensym("readfile"), gensym(""));
    object_method(web, gensym("readfile"), gensym((folder + "/missing.html").c_str()));
    EXPECT_EQ(got, object_attr_getsym(web, gensym("url"))->name);
}

TEST_F(JwebWindowTest, TheFindBarSearchesOnlyAnOnScreenPage) {
    ASSERT_TRUE(show(""));
    long shows = -1;
    object_method(web, gensym("showfind"), &shows);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(object_attr_getobj(v, gensym("findmaster")), nullptr);
    EXPECT_EQ(object_method(web, gensym("find_enableselectall")), nullptr);

    ASSERT_TRUE(show(R"("rendermode":1)"));
    object_method(web, gensym("showfind"), &shows);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(object_attr_getobj(v, gensym("findmaster")), web);  // the first view shown
    // Done: the view hears it; freeing the view's component forgets the view.
    object_method(web, gensym("finddoneclicked"));
    object_method(web, gensym("freepatcherview"), v);
    EXPECT_EQ(object_attr_getobj(v, gensym("findmaster")), nullptr);
}

// A windowed page: its own native window, at the display's scale, inside the
// component's container window over the component.
TEST_F(JwebWindowTest, AWindowedPageLivesInsideItsContainerAtTheDisplayScale) {
    cef_set_display_scale(1.5);
    shared_engine().proxy.page("/win.html", red_page("Win"));
    ASSERT_TRUE(show(R"("rendermode":1)", "[0,0,400,300]"));
    CefComponent *c = component();
    ASSERT_TRUE(c);
    ASSERT_NE(c->containerWindow(), 0u);
    EXPECT_EQ(os::oswindow_classname(c->containerWindow()), "CefComponentWindowClass");
    EXPECT_EQ(os::oswindow_name(c->containerWindow()), "Cef Container");
    EXPECT_EQ(CefComponentMovementWatcher::count(), 1);
    object_method(web, gensym("read"), gensym(url("/win.html").c_str()));
    ASSERT_TRUE(run_until([&] { return c->browserWindow() != 0; }));
    const os::oswindow page = c->browserWindow();
    int w = 0, h = 0;
    ASSERT_TRUE(os::oswindow_rect(page, nullptr, nullptr, &w, &h));
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 450);
    EXPECT_EQ(os::oswindow_style(page), 0x56010000u);
    EXPECT_TRUE(os::oswindow_is_ancestor(c->containerWindow(), page));
    // The X server agrees: the page's window is a child of the container, which is a child of the window.
    os::oswindow_sync();
    os::oswindow parent = 0;
    bool mapped = false;
    ASSERT_TRUE(os::oswindow_server_geometry(page, &parent, nullptr, nullptr, nullptr, nullptr, &mapped));
    EXPECT_EQ(parent, c->containerWindow());
    ASSERT_TRUE(os::oswindow_server_geometry(c->containerWindow(), &parent, nullptr, nullptr, nullptr, nullptr, &mapped));
    EXPECT_EQ(parent, os::oswindow(reinterpret_cast<uintptr_t>(c->getPeer()->getNativeHandle())));
    EXPECT_TRUE(mapped);
    // The page draws itself into its window.
    EXPECT_TRUE(run_until([&] {
        os::oswindow_sync();
        return os::oswindow_server_pixel(page, 100, 100) == 0xFF0000;
    }));

    // A click in the page gives it the keyboard: the X input focus moves to the page's window.
    CefMouseEvent at;
    at.x = at.y = 50;
    c->client()->getHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
    c->client()->getHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
    EXPECT_TRUE(run_until([&] {
        os::oswindow_sync();
        return os::oswindow_server_focus() == page;
    }));

    // Editing the patcher hides the page and shows the placeholder; locking shows the page.
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(os::oswindow_visible(c->containerWindow()));
    juce::Image drawn = canvas(v)->createComponentSnapshot(canvas(v)->getLocalBounds());
    const auto inside = canvas(v)->getLocalPoint(c, juce::Point<int>(200, 280));
    EXPECT_EQ(drawn.getPixelAt(inside.x, inside.y), juce::Colour(221, 221, 221));
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(os::oswindow_visible(c->containerWindow()));

    // Off-screen and back: the browser is closed, the same URL shown again, one watcher.
    const int first = c->client()->browserId();
    object_attr_setlong(web, gensym("rendermode"), 0);
    EXPECT_EQ(CefComponentMovementWatcher::count(), 0);
    EXPECT_FALSE(os::oswindow_visible(c->containerWindow()));
    ASSERT_TRUE(c->view());
    ASSERT_TRUE(run_until([&] { return c->client()->getBrowser() && c->client()->browserId() != first; }));
    EXPECT_TRUE(c->client()->getHost()->IsWindowRenderingDisabled());
    const int second = c->client()->browserId();
    object_attr_setlong(web, gensym("rendermode"), 1);
    EXPECT_EQ(CefComponentMovementWatcher::count(), 1);
    EXPECT_EQ(c->view(), nullptr);
    ASSERT_TRUE(run_until([&] { return c->browserWindow() != 0 && c->client()->browserId() != second; }));
    EXPECT_EQ(c->currentURL().toStdString(), url("/win.html"));
    EXPECT_STREQ(object_attr_getsym(web, gensym("url"))->name, url("/win.html").c_str());
}

// A menu shortcut typed in a windowed page runs the menu command (the hook on
// the page's window forwards it to the patcher window); other keys reach the page.
TEST_F(JwebWindowTest, AMenuShortcutInAWindowedPageRunsTheCommand) {
    ASSERT_EQ(load_shipped_interface(), 0);
    if (!os::accelerators_current()) jmenu_buildaccelerators();
    ASSERT_TRUE(os::accelerators_current());
    shared_engine().proxy.page("/keys.html",
                               "<html><head><title>none</title><script>document.addEventListener('keydown',"
                               "e => document.title = 'key ' + e.keyCode);</script></head><body></body></html>");
    ASSERT_TRUE(show(R"("rendermode":1,"patcher_title":1)"));
    CefComponent *c = component();
    ASSERT_TRUE(c);
    object_method(web, gensym("read"), gensym(url("/keys.html").c_str()));
    ASSERT_TRUE(titled("none"));
    AcceleratorWindowHook *hook = c->client()->acceleratorHook();
    ASSERT_TRUE(hook && hook->installed());
    EXPECT_EQ(hook->window(), c->browserWindow());
    EXPECT_EQ(os::oswindow_getprop(hook->window(), "WOSKHDATA"), hook);
    CefRefPtr<CefBrowserHost> host = c->client()->getHost();
    auto key = [&](char16_t ch, uint32_t mods) {
        CefKeyEvent k;
        k.type = KEYEVENT_RAWKEYDOWN;
        k.modifiers = mods;
        k.character = k.unmodified_character = ch;
        host->SendKeyEvent(k);
    };
    key(u'a', 0);
    ASSERT_TRUE(titled("key 65"));
    EXPECT_EQ(patcherview_get_locked(v), 1);
    key(u'e', EVENTFLAG_CONTROL_DOWN);  // Lock: the patcher is unlocked
    EXPECT_TRUE(run_until([&] { return patcherview_get_locked(v) == 0; }));
    run_until([] { return false; }, 200);
    EXPECT_STREQ(object_attr_getsym(v, gensym("title"))->name, "key 65");  // the page never saw it
    // The hook comes off with the browser: the window's procedure is the one it replaced.
    const os::oswindow page = hook->window();
    c->client()->close();
    EXPECT_EQ(c->client()->acceleratorHook(), nullptr);
    EXPECT_FALSE(os::oswindow_known(page));
}

// openweb: a locked patcher window holding one web box whose address is
// exactly the text given (one value, whatever it holds).
TEST_F(JwebWindowTest, OpenwebShowsTheAddressInAWindowOfItsOwn) {
    const std::string address = url("/docs.html") + " @kivclass message \"x\"";
    shared_engine().proxy.page("/docs.html", red_page("Docs"));
    method openweb = docpages_handler("openweb");
    ASSERT_TRUE(openweb);
    atom a;
    atom_setsym(&a, gensym(address.c_str()));
    void *patcher =
        reinterpret_cast<void *(*)(void *, symbol *, long, atom *)>(openweb)(nullptr, gensym("openweb"), 1, &a);
    ASSERT_TRUE(patcher);
    EXPECT_EQ(object_attr_getlong(patcher, gensym("locked")), 1);
    void *first = jpatcher_get_firstobject(patcher);
    ASSERT_TRUE(first);
    void *box = jbox_get_object(first);
    ASSERT_TRUE(box);
    EXPECT_EQ(object_classname(box), gensym("jweb"));
    EXPECT_EQ(std::string(object_attr_getsym(box, gensym("url"))->name), address);
    rect r{};
    jbox_get_patching_rect(box, &r);
    EXPECT_EQ(r.width, 600);
    EXPECT_EQ(r.height, 700);
    EXPECT_TRUE(jpatcher_get_firstview(patcher));
    object_free(patcher);
    run_until([] { return false; }, 200);  // the box's queued load runs (and makes nothing)
}

// The container's place: the component's rectangle in its top-level window, in physical pixels.
TEST_F(JwebWindowTest, TheContainerCoversTheComponentInPhysicalPixels) {
    cef_set_display_scale(1.5);
    CefRefPtr<CefJuceImageRenderer> renderer(new CefJuceImageRenderer);
    CefRefPtr<KivCefClient> client(new KivCefClient(renderer, nullptr));
    juce::Component top;
    top.setBounds(100, 100, 300, 300);
    auto c = std::make_unique<CefComponent>(client, renderer);
    c->setBounds(10, 10, 101, 101);
    top.addAndMakeVisible(*c);
    c->setOffscreen(false);
    // Before the component has a window a load waits; it runs when the window comes.
    c->loadURL("about:blank");
    EXPECT_EQ(c->pendingURL(), "about:blank");
    top.addToDesktop(0);
    top.setVisible(true);
    EXPECT_EQ(c->pendingURL(), "");
    EXPECT_EQ(c->currentURL(), "about:blank");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(os::oswindow_rect(c->containerWindow(), &x, &y, &w, &h));
    EXPECT_EQ(juce::Rectangle<int>(x, y, w, h), juce::Rectangle<int>(15, 15, 152, 152));
    EXPECT_EQ(os::oswindow_style(c->containerWindow()) & ~os::OSWS_VISIBLE, os::OSWS_CHILD | os::OSWS_CLIPCHILDREN);
    EXPECT_TRUE(os::oswindow_visible(c->containerWindow()));
    // Moving the component moves the container; hiding it hides and detaches the container.
    c->setTopLeftPosition(20, 30);
    ASSERT_TRUE(os::oswindow_rect(c->containerWindow(), &x, &y, nullptr, nullptr));
    EXPECT_EQ(juce::Point<int>(x, y), juce::Point<int>(30, 45));
    c->setVisible(false);
    EXPECT_FALSE(os::oswindow_visible(c->containerWindow()));
    EXPECT_EQ(os::oswindow_parent(c->containerWindow()), 0u);
    c->setVisible(true);
    EXPECT_TRUE(os::oswindow_visible(c->containerWindow()));
    EXPECT_NE(os::oswindow_parent(c->containerWindow()), 0u);
    // An empty URL only clears a pending one.
    c->loadURL("");
    EXPECT_EQ(c->currentURL(), "about:blank");
    run_until([&] { return client->getBrowser() != nullptr; }, 3000);  // the load's browser, then closed
    client->close();
    c.reset();
    top.removeFromDesktop();
}

}  // namespace
}  // namespace kiv::test
