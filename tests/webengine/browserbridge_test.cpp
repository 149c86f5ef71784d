// The runtime's half of the page channels, driven with process messages from
// a stand-in page that records what the runtime sends back: the kiv object's
// requests and their checks, the KivAPI queries, and the trust rule.
#include <gtest/gtest.h>

#include "kiv/dictobj.h"
#include "kiv/kiv.h"
#include "kiv/post.h"
#include "support/support.h"
#include "webengine/webtest.h"
#include "webview/browserbridge.h"
#include "webview/kivcefclient.h"
#include "webview/urlmessage.h"
#include "webview/webvalues.h"

namespace kiv {
namespace {

// A page at a given address that keeps the messages sent to it.
class FakePage : public CefBrowser, public CefFrame {
public:
    // The address is fixed for the page's life and is the one thing that differs between the local
    // and the remote page of the fixture.
    explicit FakePage(std::string url) : url_(std::move(url)) {}
    int GetIdentifier() override { return 9; }
    // One object plays both the browser and its main frame, so a message sent to either ends up in
    // the same list.
    CefRefPtr<CefFrame> GetMainFrame() override { return this; }
    bool IsMain() override { return true; }
    CefString GetURL() override { return url_; }
    void LoadURL(const CefString &) override {}
    void ExecuteJavaScript(const CefString &, const CefString &, int) override {}
    // Messages are kept in the order they were sent; the target process is not recorded.
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> m) override { sent.push_back(m); }
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    std::vector<CefRefPtr<CefProcessMessage>> sent;

private:
    std::string url_;
    // The page is counted by reference, and its own methods hand out counted pointers to it, so it
    // has to be created with new and held in a CefRefPtr.
    IMPLEMENT_REFCOUNTING(FakePage);
};

// Each value takes the index it has in the vector, so the order at the call is the order of the
// message's entries.
CefRefPtr<CefProcessMessage> message(const std::string &name, std::vector<CefRefPtr<CefValue>> values) {
    CefRefPtr<CefProcessMessage> m = cef_process_message_create(name);
    for (size_t i = 0; i < values.size(); ++i) m->GetArgumentList()->SetValue(i, values[i]);
    return m;
}
CefRefPtr<CefValue> i(int64_t v) {
    CefRefPtr<CefValue> x = cef_value_create();
    x->SetInt(v);
    return x;
}
CefRefPtr<CefValue> s(const std::string &v) {
    CefRefPtr<CefValue> x = cef_value_create();
    x->SetString(v);
    return x;
}
CefRefPtr<CefValue> d(std::map<std::string, int64_t> entries) {
    CefRefPtr<CefDictionaryValue> dict = cef_dictionary_value_create();
    for (const auto &[k, v] : entries) dict->SetInt(k, v);
    CefRefPtr<CefValue> x = cef_value_create();
    x->SetDictionary(dict);
    return x;
}
// Makes a list that is itself one value, for a message entry holding an array; message() fills the
// outer list.
CefRefPtr<CefValue> l(std::vector<CefRefPtr<CefValue>> values) {
    CefRefPtr<CefListValue> list = cef_list_value_create();
    for (size_t n = 0; n < values.size(); ++n) list->SetValue(n, values[n]);
    CefRefPtr<CefValue> x = cef_value_create();
    x->SetList(list);
    return x;
}
// A sent message as text: its name and its entries.
std::string text(CefRefPtr<CefProcessMessage> m) {
    // Gives lines such as kiv_v8_callback [4, true, {"a" : 7}], so a test can compare name, id,
    // result flag and content in one string.
    return m->GetName().ToString() + " " + ceflist_totext(m->GetArgumentList());
}

class BrowserBridgeTest : public ::testing::Test {
protected:
    // The folder is made trusted and the local page lies inside it, while the remote page has an
    // http address. The registered dictionary starts as a = 7, which the tests use to see whether
    // a request changed it.
    void SetUp() override {
        folder = test::make_temp_folder("kiv-bridge-unit");
        webview_set_trusted_folders({folder});
        test::write_file(folder + "/page.html", "<html></html>");
        dictionary *x = dictionary_new();
        dictionary_appendlong(x, gensym("a"), 7);
        symbol *name = gensym("k97unit");
        dict = dictobj_register(x, &name);
        // There is no owner object, which the outlet query below relies on.
        client = new KivCefClient(nullptr, nullptr);
        local = new FakePage("file://" + folder + "/page.html");
        // Nothing needs to listen at this address, because FakePage never loads anything.
        remote = new FakePage("http://127.0.0.1:9/page.html");
        test::clear_posts();
    }
    void TearDown() override {
        dictobj_release(dict);
        // The trusted folders are set for the whole program and not for the client, so they are
        // cleared for later tests.
        webview_set_trusted_folders({});
    }
    // What the page got for one message from it, as text lines.
    std::vector<std::string> ask(CefRefPtr<FakePage> page, CefRefPtr<CefProcessMessage> m, bool *handled = nullptr) {
        // Earlier answers are dropped first, so the result belongs to this message alone. It is
        // read as soon as dispatchMessage returns, so only answers sent during that call are seen.
        page->sent.clear();
        bool h = client->bridge()->dispatchMessage(page, page, PID_RENDERER, m);
        if (handled) *handled = h;
        std::vector<std::string> out;
        for (const auto &sent : page->sent) out.push_back(text(sent));
        return out;
    }
    std::string folder;
    dictionary *dict = nullptr;
    CefRefPtr<KivCefClient> client;
    CefRefPtr<FakePage> local, remote;
};

TEST_F(BrowserBridgeTest, KivRequestsAnswerTheirCallbacks) {
    struct Case {
        const char *what;
        CefRefPtr<CefProcessMessage> request;
        std::vector<std::string> answers;
    };
    // The order of the cases matters for the theme subscriptions: id 2 subscribes, id 5 replaces
    // it and makes the page drop 2, and the request without an id ends the subscription and drops
    // 5. An empty answer list means that the page must be sent nothing.
    const Case cases[] = {
        {"a registered dictionary", message("kiv_getDict_call", {i(4), s("k97unit")}),
         {"kiv_v8_callback [4, true, {\"a\" : 7}]"}},
        {"an unknown dictionary", message("kiv_getDict_call", {i(5), s("nosuch")}), {"kiv_v8_callback [5, true, {}]"}},
        {"a name that is no string", message("kiv_getDict_call", {i(5), i(1)}), {}},
        {"too few entries", message("kiv_getDict_call", {i(5)}), {}},
        {"dragged files with two entries", message("kiv_getDraggedFiles_call", {i(1), i(2)}), {}},
        {"the theme", message("kiv_getTheme_call", {i(6)}), {}},  // checked apart: its content is the theme's
        {"the first theme subscription", message("kiv_onThemeChange_call", {i(2)}), {}},
        {"a later subscription", message("kiv_onThemeChange_call", {i(5)}), {"kiv_remove_v8_callback [2]"}},
        {"the end of the subscription", message("kiv_onThemeChange_call", {}), {"kiv_remove_v8_callback [5]"}},
        {"a return value without an id", message("kiv_v8_message_return_value", {s("x"), i(1)}), {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got = ask(local, c.request);
        if (std::string(c.what) == "the theme") {
            ASSERT_EQ(got.size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the theme's entries open.
            EXPECT_EQ(got[0].rfind("kiv_v8_callback [6, true, {", 0), 0u) << got[0];
        } else {
            EXPECT_EQ(got, c.answers) << c.what;
        }
    }
}

TEST_F(BrowserBridgeTest, SetDictReplacesOnlyWithADictionary) {
    ask(local, message("kiv_setDict_call", {s("k97unit"), i(3)}));  // no dictionary: ignored
    int64_t a = 0;
    dictionary_getlong(dict, gensym("a"), &a);
    EXPECT_EQ(a, 7);
    ask(local, message("kiv_setDict_call", {s("k97unit"), d({{"b", 2}})}));
    // The new content replaces the old as a whole: a is gone, not kept beside b.
    EXPECT_FALSE(dictionary_hasentry(dict, gensym("a")));
    // The variable still holds 7 from the first lookup, so reading 2 shows that b was really
    // found.
    dictionary_getlong(dict, gensym("b"), &a);
    EXPECT_EQ(a, 2);
    ask(local, message("kiv_setDict_call", {s("k97none"), d({{"b", 2}})}));
    // A successful lookup would have to be released; none is needed here because null is expected.
    EXPECT_EQ(dictobj_findregistered_retain(gensym("k97none")), nullptr);  // never created
}

TEST_F(BrowserBridgeTest, ADropIsTakenOnce) {
    test::write_file(folder + "/a.txt", "a");
    CefRefPtr<CefDragData> drag = CefDragData::Create();
    drag->AddFile(folder + "/a.txt");
    client->OnDragEnter(local, drag, 0);
    const std::string files = kivcefclient_dragtext({folder + "/a.txt"});
    ASSERT_NE(files.find("a.txt"), std::string::npos);
    // Asking for the dragged files leaves the list in place. The first request for the dropped
    // files still gets it, and the second gets an empty string.
    EXPECT_EQ(ask(local, message("kiv_getDraggedFiles_call", {i(1)})),
              std::vector<std::string>{"kiv_v8_callback [1, true, \"" + files + "\"]"});
    EXPECT_EQ(ask(local, message("kiv_getDroppedFiles_call", {i(2)})),
              std::vector<std::string>{"kiv_v8_callback [2, true, \"" + files + "\"]"});
    EXPECT_EQ(ask(local, message("kiv_getDroppedFiles_call", {i(3)})),
              std::vector<std::string>{"kiv_v8_callback [3, true, \"\"]"});
}

TEST_F(BrowserBridgeTest, KivAPIQueriesAreAnsweredOnce) {
    struct Case {
        const char *what;
        CefRefPtr<CefValue> args;
        const char *request;
        std::string answer;
    };
    // The id is 3 throughout, and an answer holds the id, whether it succeeded, and a value or an
    // error text. An unknown request still gets a failing answer, so the page is not left waiting.
    const Case cases[] = {
        {"several values posted", l({i(1), s("a")}), "post", "[3, true, null]"},
        {"an outlet without an owner", l({i(1)}), "outlet", "[3, true, null]"},
        {"an empty outlet", l({}), "outlet", "[3, false, null]"},
        {"getDict without a name", l({i(1)}), "getDict", "[3, false, \"getDict: bad argument\"]"},
        {"getDict of a registered name", l({s("k97unit")}), "getDict", "[3, true, {\"a\" : 7}]"},
        {"setDict with an array", l({s("k97unit"), l({})}), "setDict",
         "[3, false, \"setDict: bad arguments, needs name and dictionary value\"]"},
        {"an unknown request", l({}), "nosuch", "[3, false, null]"},
        {"args that are no list", i(1), "post", "[3, true, null]"},
    };
    for (const Case &c : cases) {
        bool handled = false;
        // A query carries its id, the request's name and then the arguments as one value.
        std::vector<std::string> got = ask(local, message("sendQueryToBrowser", {i(3), s(c.request), c.args}), &handled);
        EXPECT_TRUE(handled) << c.what;
        // The whole vector is compared, so a second answer to the same query would fail the test
        // too.
        EXPECT_EQ(got, std::vector<std::string>{"sendQueryToRenderer " + c.answer}) << c.what;
    }
    std::vector<test::Post> posts = test::drain_posts();
    EXPECT_TRUE(test::has_post(posts, "[1, \"a\"]"));
    // Comes from the case whose args are the number 1: a value that is no list is posted as an
    // empty one.
    EXPECT_TRUE(test::has_post(posts, "[]"));
}

TEST_F(BrowserBridgeTest, APageFromTheNetworkIsRefusedAndToldOnce) {
    // A query is refused with an error text, while the kiv object's request below gets a
    // successful answer with an empty dictionary, the same as for an unknown name.
    EXPECT_EQ(ask(remote, message("sendQueryToBrowser", {i(0), s("getDict"), l({s("k97unit")})})),
              std::vector<std::string>{"sendQueryToRenderer [0, false, \"getDict: not allowed from this page\"]"});
    EXPECT_EQ(ask(remote, message("kiv_getDict_call", {i(1), s("k97unit")})),
              std::vector<std::string>{"kiv_v8_callback [1, true, {}]"});
    ask(remote, message("kiv_setDict_call", {s("k97unit"), d({{"b", 2}})}));
    // The refused setDict left the old content in place.
    EXPECT_TRUE(dictionary_hasentry(dict, gensym("a")));
    int refusals = 0;
    // Three requests were refused, but only one post may say so. Each comparison adds 0 or 1.
    for (const test::Post &p : test::drain_posts()) refusals += p.text.find("not allowed") != std::string::npos;
    EXPECT_EQ(refusals, 1);
    // A new page is told again.
    client->bridge()->pageStarted();
    ask(remote, message("kiv_getDict_call", {i(2), s("k97unit")}));
    refusals = 0;
    // The first count already drained its posts, so only those made since the new page are counted
    // here.
    for (const test::Post &p : test::drain_posts()) refusals += p.text.find("not allowed") != std::string::npos;
    EXPECT_EQ(refusals, 1);
}

TEST_F(BrowserBridgeTest, BindingsAreReplacedByNameAndForgottenByANewPage) {
    ask(local, message("kiv_bindInlet_call", {i(3), s("foo")}));
    // Binding the same name again replaces the callback id 3 with 7.
    ask(local, message("kiv_bindInlet_call", {i(7), s("foo")}));
    EXPECT_EQ(client->bridge()->boundInlet("foo"), 7);
    // The start of a load drops the old page's bindings; -1 then means that nothing is bound to
    // the name.
    client->OnLoadStart(local, local);
    EXPECT_EQ(client->bridge()->boundInlet("foo"), -1);
}

}  // namespace
}  // namespace kiv
