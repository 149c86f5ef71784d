// The page half of the page channels in a real page: window.KivAPI's query
// ids, persistent queries and handlers of the runtime's messages, its
// read-only tables, and the kiv object's answers and page-function calls.
// The test plays the runtime: it reads the page's messages and sends its own.
#include <gtest/gtest.h>

#include "support/support.h"
#include "webengine/webtest.h"
#include "webview/webvalues.h"

namespace kiv {
namespace {

// Each test gets a page of its own, so query ids, callback ids and the received messages start
// afresh. The tests send and then eval with no wait between, relying on the page handling both in
// the order they were sent.
class PageSide : public ::testing::Test {
protected:
    void SetUp() override {
        test::shared_engine();
        page = new test::TestPage(test::file_page("<title>side</title>"));
        // A fatal failure here skips the test body but not TearDown, which can still close the
        // page because it is already set.
        ASSERT_TRUE(page->ready());
    }
    void TearDown() override {
        page->close();
        page = nullptr;
    }
    // The page's messages of a name, as text, once there are n of them.
    std::vector<std::string> sent(const std::string &name, size_t n) {
        std::vector<std::string> out;
        test::run_until([&] {
            // The predicate runs again and again and rereads all messages from the start, so
            // without the clear the earlier ones would count twice. If the wait ends early, the
            // caller gets fewer than n.
            out.clear();
            for (const auto &m : page->received)
                if (m->GetName().ToString() == name) out.push_back(ceflist_totext(m->GetArgumentList()));
            return out.size() >= n;
        });
        return out;
    }
    void send(const std::string &name, const std::vector<CefRefPtr<CefValue>> &values) {
        CefRefPtr<CefProcessMessage> m = cef_process_message_create(name);
        for (size_t i = 0; i < values.size(); ++i) m->GetArgumentList()->SetValue(i, values[i]);
        page->browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, m);
    }
    // Strings come back in quotes, as in "\"warn\"", and a failure becomes "error: ..." so that a
    // failed comparison shows its reason.
    std::string eval(const std::string &code) {
        std::string error;
        CefRefPtr<CefValue> v = page->eval(code, &error);
        return v ? cefvalue_totext(v) : "error: " + error;
    }
    // Without this overload value(1) would be ambiguous, as int converts equally well to int64_t
    // and to bool.
    static CefRefPtr<CefValue> value(int i) { return value(int64_t(i)); }
    static CefRefPtr<CefValue> value(int64_t i) {
        CefRefPtr<CefValue> v = cef_value_create();
        v->SetInt(i);
        return v;
    }
    // Callers must wrap literals in std::string: a bare "m" is a pointer and would pick the bool
    // overload.
    static CefRefPtr<CefValue> value(const std::string &s) {
        CefRefPtr<CefValue> v = cef_value_create();
        v->SetString(s);
        return v;
    }
    static CefRefPtr<CefValue> value(bool b) {
        CefRefPtr<CefValue> v = cef_value_create();
        v->SetBool(b);
        return v;
    }
    CefRefPtr<test::TestPage> page;
};

TEST_F(PageSide, QueriesTakeIdsFromZeroAndPersistentOnesStay) {
    EXPECT_EQ(eval("window.runs = 0;"
                   "KivAPI.sendQuery({ request: 'a', args: [1] });"
                   "KivAPI.sendQuery({ request: 5, persistent: true, args: [], onSuccess: () => runs++ }); 1"),
              "1");
    // A request that is not a string, here 5, goes out as an empty name. The query still takes the
    // next id.
    EXPECT_EQ(sent("sendQueryToBrowser", 2), (std::vector<std::string>{"[0, \"a\", [1]]", "[1, \"\", []]"}));
    // Both answers go to id 1. A query dropped after its first answer would leave runs at 1.
    for (int i = 0; i < 2; ++i) send("sendQueryToRenderer", {value(1), value(true), cef_value_create()});
    EXPECT_EQ(eval("runs"), "2");
    // The tables and the object itself cannot be replaced.
    EXPECT_EQ(eval("KivAPI = 5; KivAPI.MESSAGE_TYPES.BANG = 'x'; typeof KivAPI + ' ' + KivAPI.MESSAGE_TYPES.BANG"),
              "\"object bang\"");
    EXPECT_EQ(eval("KivAPI.POST_LEVELS.WARN"), "\"warn\"");
}

TEST_F(PageSide, HandlersOfTheRuntimesMessages) {
    eval("window.n = 0; window.f = (a) => n += a;"
         "KivAPI.addHandler('m', f); KivAPI.addHandler('m', f);"
         "KivAPI.addHandlers({ m: () => n += 100, other: 5 }); 1");
    send("OnAnything", {value(std::string("m")), value(1)});
    send("OnAnything", {value(std::string("nobody")), value(1)});
    // f was added twice and both entries run: 1 + 1 + 100 = 102. The message for "nobody" adds
    // nothing.
    EXPECT_EQ(eval("n"), "102");
    eval("KivAPI.removeHandler('m', f); 1");
    send("OnAnything", {value(std::string("m")), value(1)});
    // One removeHandler took away both entries of f, so only the handler from addHandlers adds its
    // 100.
    EXPECT_EQ(eval("n"), "202");
    struct Case {
        const char *call;
        const char *thrown;
    };
    const Case cases[] = {
        {"KivAPI.removeHandlers(5)", "bad argument for removeHandlers call"},
        {"KivAPI.addHandler('m')", "bad arguments for addHandler call"},
        {"KivAPI.removeHandler(1, f)", "bad arguments for removeHandler call"},
        {"KivAPI.addHandlers(3)", "bad argument for addHandlers call"},
        {"KivAPI.sendQuery('q')", "sendQuery: unexpected argument"},
    };
    // The wrapping function turns the exception into a value; a call that does not throw gives
    // "none" and fails the comparison.
    for (const Case &c : cases)
        EXPECT_EQ(eval(std::string("(() => { try { ") + c.call + "; return 'none'; } catch (e) { return e.message; } })()"),
                  std::string("\"") + c.thrown + "\"")
            << c.call;
    eval("KivAPI.removeHandlers(); 1");
    send("OnAnything", {value(std::string("m")), value(1)});
    EXPECT_EQ(eval("n"), "202");
}

TEST_F(PageSide, KivCallbacksRunUntilTheRuntimeRemovesThem) {
    eval("window.got = []; kiv.bindInlet('foo', (a, b, extra) => got.push([a, b, extra].join()), 'x');"
         "kiv.getTheme(t => got.push('theme')); 1");
    std::vector<std::string> calls = sent("kiv_bindInlet_call", 1);
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> theme = sent("kiv_getTheme_call", 1);
    ASSERT_EQ(theme.size(), 1u);
    // The callback's id comes first in the list: substr(1) skips the bracket and stoi stops at the
    // comma.
    const int bound = std::stoi(calls[0].substr(1));
    const int once = std::stoi(theme[0].substr(1));
    EXPECT_EQ(once, bound + 1);
    // With false as the second value the callback stays for the next message. The 'x' given to
    // bindInlet follows the runtime's own values, giving "1,2,x".
    for (int i = 0; i < 2; ++i) send("kiv_v8_callback", {value(int64_t(bound)), value(false), value(1), value(2)});
    // With true the callback goes after its first run, so the second message finds none and
    // "theme" appears once.
    for (int i = 0; i < 2; ++i) send("kiv_v8_callback", {value(int64_t(once)), value(true), cef_value_create()});
    send("kiv_remove_v8_callback", {value(int64_t(bound))});
    send("kiv_v8_callback", {value(int64_t(bound)), value(false), value(3), value(4)});
    EXPECT_EQ(eval("got.join(';')"), "\"1,2,x;1,2,x;theme\"");
}

TEST_F(PageSide, PageFunctionsAnswerUnlessTheyReturnNothing) {
    eval("window.zero = () => 0; window.no = () => false; window.nothing = () => {}; window.twice = a => a * 2; 1");
    send("kiv_v8_message", {value(int64_t(11)), value(std::string("zero"))});
    send("kiv_v8_message", {value(int64_t(12)), value(std::string("nothing"))});
    send("kiv_v8_message", {value(int64_t(13)), value(std::string("no"))});
    send("kiv_v8_message", {value(int64_t(14)), value(std::string("missing"))});
    send("kiv_v8_message", {value(int64_t(15)), value(std::string("twice")), value(21)});
    // Falsy results such as 0 and false are still answers; only undefined (12) and a missing
    // function (14) send nothing.
    EXPECT_EQ(sent("kiv_v8_message_return_value", 3),
              (std::vector<std::string>{"[11, 0]", "[13, false]", "[15, 42]"}));
}

}  // namespace
}  // namespace kiv
