// The browser client: the page's events as messages to the owner object,
// popups loading in the same view, the page's dialogs through the runtime's
// alert, a page process that ends, and the text of a file drag.
#include <gtest/gtest.h>

#include <algorithm>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/alerts.h"
#include "kiv/kiv.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "webengine/webtest.h"
#include "webview/kivcefclient.h"
#include "webview/pagedialog.h"

namespace kiv {
namespace {

// Runs the browser client in a windowless browser and checks what it sends to its owner, a small
// runtime object. The owner's methods append one line per event to this list, and the tests pump
// the message loop until a wanted line appears. Dialogs are answered from a queue of button
// numbers filled beforehand, or by clicking the real window. The drag test needs no browser and
// hands its drags to a client directly.
std::vector<std::string> g_events;

struct Owner {
    object_header header;
};
// Null until the first make_owner call, then kept for the whole program, so the class is
// registered only once.
class_record *g_class = nullptr;

// Uses the class pointer directly, so make_owner has to have set it.
void *owner_new() { return object_alloc(g_class); }
void *on_plain(Owner *, const char *what) {
    g_events.push_back(what);
    return nullptr;
}
void *on_loadstart(Owner *x) { return on_plain(x, "onloadstart"); }
void *on_gotfocus(Owner *x) { return on_plain(x, "ongotfocus"); }
// The number is part of the line, so a page served normally gives "onloadend 200".
void *on_loadend(Owner *, intptr_t status) {
    g_events.push_back("onloadend " + std::to_string(status));
    return nullptr;
}
// The text is copied into the list, so the caller's pointer is not needed after the call.
void *on_address(Owner *, const char *url) {
    g_events.push_back(std::string("onaddresschange ") + url);
    return nullptr;
}
void *on_title(Owner *, const char *title) {
    g_events.push_back(std::string("ontitlechange ") + title);
    return nullptr;
}
// The three flags are written without spaces: "100" is loading with no way back or forward, and
// "000" is the same page at rest.
void *on_state(Owner *, intptr_t loading, intptr_t back, intptr_t forward) {
    g_events.push_back("onloadingstatechange " + std::to_string(loading) + std::to_string(back) + std::to_string(forward));
    return nullptr;
}

void *make_owner() {
    if (!g_class) {
        g_class = class_new("webtest_clientowner", reinterpret_cast<method>(&owner_new), nullptr, long(sizeof(Owner)),
                            nullptr, 0);
        // The casts drop the parameter types, so the compiler can't check them: each handler must
        // take just what the client sends under that name.
        class_addmethod(g_class, reinterpret_cast<method>(&on_loadstart), "onloadstart", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&on_gotfocus), "ongotfocus", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&on_loadend), "onloadend", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&on_address), "onaddresschange", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&on_title), "ontitlechange", atomtype_cant, 0);
        class_addmethod(g_class, reinterpret_cast<method>(&on_state), "onloadingstatechange", atomtype_cant, 0);
        class_register(gensym("nobox"), g_class);
    }
    return owner_new();
}

// A browser whose client is a KivCefClient; a second browser (with the
// page half's test client) evaluates script in the same page when needed.
struct ClientPage {
    // The page opens at once but loads while the loop is pumped, so a test has to wait for an
    // event or call loaded().
    explicit ClientPage(const std::string &url, void *owner) {
        client = new KivCefClient(nullptr, owner);
        CefWindowInfo info;
        info.SetAsWindowless(0);
        info.width = 200;
        info.height = 150;
        cef_browser_host_create_browser_sync(info, client, url, CefBrowserSettings{});
    }
    // A page is a local of the test body, so it is closed before TearDown frees the owner it
    // reports to.
    ~ClientPage() { client->close(); }
    // Waits until the browser is idle and some onloadend has arrived, whatever its status. It
    // looks through the whole list, so an onloadend left from an earlier load would satisfy it too
    // early.
    bool loaded() {
        return test::run_until([&] {
            return client->getBrowser() && !client->getBrowser()->IsLoading() &&
                   std::find_if(g_events.begin(), g_events.end(), [](const std::string &e) {
                       return e.rfind("onloadend", 0) == 0;
                   }) != g_events.end();
        });
    }
    CefRefPtr<KivCefClient> client;
};

class WebClient : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        g_events.clear();
        owner = make_owner();
        alerts_init();
        // Answers left by an earlier test would otherwise be taken by this test's first dialog.
        os::testanswer_clear();
    }
    void TearDown() override {
        object_free(owner);
        // Every queued answer has to be used, so a test must push exactly as many as its page
        // shows dialogs.
        EXPECT_EQ(os::testanswer_pending(), 0u);
    }
    void *owner = nullptr;
};

TEST_F(WebClient, ALoadSendsItsEventsToTheOwner) {
    test::HttpServer &server = test::shared_engine().proxy;
    server.page("/docs.html", "<html><head><title>Docs</title></head><body>d</body></html>");
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/docs.html";
    ClientPage page(url, owner);
    ASSERT_TRUE(page.loaded());
    // Gives the position of the first matching line, or the list's size when there is none. "Less
    // than n" therefore means that the event arrived, and two positions can be compared for order.
    auto at = [&](const std::string &e) { return std::find(g_events.begin(), g_events.end(), e) - g_events.begin(); };
    size_t n = g_events.size();
    EXPECT_LT(size_t(at("onloadstart")), n);
    EXPECT_LT(size_t(at("onaddresschange " + url)), n);
    EXPECT_LT(size_t(at("ontitlechange Docs")), n);
    EXPECT_LT(size_t(at("onloadingstatechange 100")), n);
    EXPECT_LT(at("onloadstart"), at("onloadend 200"));
    EXPECT_LT(at("ontitlechange Docs"), at("onloadend 200"));
    // The idle state comes last, after onloadend.
    EXPECT_EQ(g_events.back(), "onloadingstatechange 000");
    // No owner: nothing is sent.
    page.client->clearOwner();
    g_events.clear();
    page.client->loadURL(url);  // runs in a later pump pass
    // The load has to be seen starting first. Without this wait the next one would find the
    // browser still idle and return at once, and the empty list would prove nothing.
    test::run_until([&] { return page.client->getBrowser()->IsLoading(); }, 3000);
    test::run_until([&] { return !page.client->getBrowser()->IsLoading(); }, 3000);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(WebClient, APopupLoadsInTheSameView) {
    test::HttpServer &server = test::shared_engine().proxy;
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    server.page("/second.html", "<title>Second</title>");
    // The first page clicks its own link when it has loaded, and the link's target asks for a new
    // window.
    server.page("/first.html", "<title>First</title><a id='l' href='" + base + "/second.html' target='_blank'>x</a>"
                               "<script>addEventListener('load', () => document.getElementById('l').click())</script>");
    os::debug_capture(true);
    size_t browsers = cef_browser_count();
    ClientPage page(base + "/first.html", owner);
    // The second page's title reaches the same owner, so it was loaded by the same client.
    EXPECT_TRUE(test::run_until([&] {
        return std::find(g_events.begin(), g_events.end(), "ontitlechange Second") != g_events.end();
    }));
    std::string debug = os::debug_take_captured();
    os::debug_capture(false);
    EXPECT_NE(debug.find("Navigation to popups disabled for now. URL attempted was " + base + "/second.html\n"),
              std::string::npos)
        << debug;
    // One more than before is the test's own browser; a real popup would have made it two.
    EXPECT_EQ(cef_browser_count(), browsers + 1);
    EXPECT_EQ(page.client->getBrowser()->GetMainFrame()->GetURL().ToString(), base + "/second.html");
}

TEST_F(WebClient, DialogsGoThroughTheRuntimeAlert) {
    alerts_reset_for_tests();
    // The page shows an alert with format characters, then asks for a confirmation answered Cancel.
    os::testanswer_push_button(1);
    // Answers are taken in the order pushed: 1 is OK for the alert, and 2 is the second button,
    // Cancel, which makes confirm return false.
    os::testanswer_push_button(2);
    ClientPage page(test::file_page("<title>dialogs</title><script>"
                                    "addEventListener('load', () => { alert('%s %d'); "
                                    "document.title = 'answer ' + confirm('Sure?'); })</script>"),
                    owner);
    EXPECT_TRUE(test::run_until([&] {
        return std::find(g_events.begin(), g_events.end(), "ontitlechange answer false") != g_events.end();
    }));
    EXPECT_EQ(alert_showncount(), 2);
    // The last record is the confirmation; its empty third text shows that it had two buttons
    // only.
    AlertRecord last = alert_lastshown();
    EXPECT_STREQ(last.message, "Sure?");
    EXPECT_STREQ(last.button[0], "OK");
    EXPECT_STREQ(last.button[1], "Cancel");
    EXPECT_STREQ(last.button[2], "");
}

TEST_F(WebClient, AnAlertShowsItsTextLiterally) {
    alerts_reset_for_tests();
    os::testanswer_push_button(1);
    ClientPage page(test::file_page("<title>a</title><script>addEventListener('load', () => { alert('%s %d'); "
                                    "document.title = 'done'; })</script>"),
                    owner);
    EXPECT_TRUE(test::run_until(
        [&] { return std::find(g_events.begin(), g_events.end(), "ontitlechange done") != g_events.end(); }));
    // The text arrives unchanged, so it was not used as a format string.
    EXPECT_STREQ(alert_lastshown().message, "%s %d");
}

// The window of the page's dialog showing text, or null.
juce::AlertWindow *page_dialog(const juce::String &text) {
    // Looks through every window on the desktop, since the dialog belongs to no component the test
    // holds. The text has to match in full.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto *w = dynamic_cast<juce::AlertWindow *>(juce::Desktop::getInstance().getComponent(i))) {
            std::string message;
            if (pagedialog_message(w, &message) && message == text.toStdString()) return w;
        }
    return nullptr;
}
void click_button(juce::Component *window, const juce::String &label) {
    // triggerClick only posts the click, so the caller must pump the loop before the dialog
    // reacts.
    for (juce::Component *child : window->getChildren())
        if (auto *b = dynamic_cast<juce::TextButton *>(child); b && b->getButtonText() == label) b->triggerClick();
}

// A page's dialog is up while the program goes on: nothing is modal, the
// main thread's other work runs, and the page waits for the answer.
TEST_F(WebClient, APagesDialogBlocksNothingButThePage) {
    alerts_reset_for_tests();
    ClientPage page(test::file_page("<title>waiting</title><script>addEventListener('load', () => {"
                                    "alert('first'); document.title = 'answer ' + confirm('second'); })</script>"),
                    owner);
    juce::AlertWindow *w = nullptr;
    // No button answer is queued in this test, so the dialog stays open as a real window until it
    // is clicked.
    ASSERT_TRUE(test::run_until([&] { return (w = page_dialog("first")) != nullptr; }));
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_FALSE(w->isCurrentlyModal());
    bool ran = false;
    juce::MessageManager::callAsync([&] { ran = true; });
    EXPECT_TRUE(test::run_until([&] { return ran; }));
    // The page is still held inside its first alert, so it can't have set this title yet.
    EXPECT_FALSE(std::count(g_events.begin(), g_events.end(), "ontitlechange answer false"));
    click_button(w, "OK");
    // The search is repeated for the second dialog; the pointer to the first window must not be
    // used after its click.
    ASSERT_TRUE(test::run_until([&] { return (w = page_dialog("second")) != nullptr; }));
    click_button(w, "Cancel");
    EXPECT_TRUE(test::run_until([&] {
        return std::find(g_events.begin(), g_events.end(), "ontitlechange answer false") != g_events.end();
    }));
    // Dialogs closed by a click count as shown, just like those answered from the queue.
    EXPECT_EQ(alert_showncount(), 2);
}

// A page that keeps opening dialogs is stopped: once it passes the limit its
// dialogs are answered at once without being shown, and one error says so.
TEST_F(WebClient, APageThatKeepsOpeningDialogsIsStopped) {
    alerts_reset_for_tests();
    // One answer for each dialog that may be shown. TearDown wants the queue empty, and dialogs
    // past the limit take nothing from it.
    for (int i = 0; i < kPageDialogLimit; ++i) os::testanswer_push_button(1);
    test::clear_posts();
    // The page opens 20 alerts, 50 ms apart, and counts each one in its title after it returns.
    // Reaching "alerts 20" shows that the dialogs past the limit were answered too, since the
    // script would otherwise have stopped inside one. The limit has to stay below 20 for this test
    // to mean anything.
    ClientPage page(test::file_page("<title>loop</title><script>let n = 0;"
                                    "function again() { alert('again ' + n); ++n; document.title = 'alerts ' + n;"
                                    "  if (n < 20) setTimeout(again, 50); }"
                                    "addEventListener('load', again);</script>"),
                    owner);
    EXPECT_TRUE(test::run_until(
        [&] { return std::find(g_events.begin(), g_events.end(), "ontitlechange alerts 20") != g_events.end(); }));
    EXPECT_EQ(alert_showncount(), kPageDialogLimit);
    // The page counts from 0, so the first dialog past the limit carries the limit itself as its
    // number: with a limit of 3 the shown ones would be 0, 1 and 2.
    EXPECT_EQ(page_dialog("again " + juce::String(kPageDialogLimit)), nullptr);
    int told = 0;
    // The post must also name the owner as its object, so the same text from another object is not
    // counted.
    for (const test::Post &p : test::drain_posts())
        if (p.text.find("keeps opening dialogs") != std::string::npos && p.object == owner) ++told;
    EXPECT_EQ(told, 1);
}

TEST_F(WebClient, APageProcessThatEndsIsReportedForTheOwner) {
    ClientPage page(test::file_page("<title>t</title>"), owner);
    // The page has to be up first, so that there is a running process to end.
    ASSERT_TRUE(page.loaded());
    test::clear_posts();
    cef_browser_terminate_page_process(page.client->getBrowser());
    // Kept outside the loop because draining removes the posts: a later pass would not see the
    // message again.
    bool told = false;
    test::run_until([&] {
        for (const test::Post &p : test::drain_posts())
            if (p.text == "Kiv CEF Helper was killed" && p.object == owner) told = true;
        return told;
    });
    EXPECT_TRUE(told);
}

TEST(WebClientDrag, DraggedFilesBecomeAJsonList) {
    std::string folder = test::make_temp_folder("kiv-drag");
    test::write_file(folder + "/a.wav", "");
    test::write_file(folder + "/say \"hi\".txt", "");
    // The middle entry is not the path of a file and is left out of the list, while the quotes in
    // the last name come out escaped with backslashes.
    std::string text = kivcefclient_dragtext({folder + "/a.wav", "no folder", folder + "/say \"hi\".txt"});
    EXPECT_EQ(text, "[ { \"kind\" : \"file\", \"path\" : \"" + folder + "/a.wav\" }, { \"kind\" : \"file\", \"path\" : \"" +
                        folder + "/say \\\"hi\\\".txt\" } ]");
    CefRefPtr<KivCefClient> client(new KivCefClient(nullptr, nullptr));
    CefRefPtr<CefDragData> files = CefDragData::Create();
    files->AddFile(folder + "/a.wav");
    // False lets the browser go on with its usual handling of the drag; the client only notes the
    // files.
    EXPECT_FALSE(client->OnDragEnter(nullptr, files, 0));
    std::string first = client->draggedFiles();
    EXPECT_NE(first.find("a.wav"), std::string::npos);
    // Plain text dragged later leaves the list; a file drag with no names empties it.
    EXPECT_FALSE(client->OnDragEnter(nullptr, CefDragData::Create(), 0));
    EXPECT_EQ(client->draggedFiles(), first);
    CefRefPtr<CefDragData> empty = CefDragData::Create();
    // Marks the drag as one of files without adding a name. The text then becomes an empty string
    // and not an empty list in brackets.
    empty->SetIsFile(true);
    client->OnDragEnter(nullptr, empty, 0);
    EXPECT_EQ(client->draggedFiles(), "");
}

}  // namespace
}  // namespace kiv
