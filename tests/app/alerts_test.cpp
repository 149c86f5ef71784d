// The alert dialog and the quit request: the buttons each alert family
// offers, the no-cancel and save-disabled flags, answers from the test queue
// (a hidden button counts as the close box), ouchstring from a worker thread,
// the quit request's refusal while the debugger holds execution and when a
// window refuses to close, and the window items of the Window menu.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/alerts.h"
#include "app/appmessages.h"
#include "app/kivmessages.h"
#include "app/workspace.h"
#include "appfixture.h"
#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/dicthelpers.h"
#include "kiv/kiv.h"
#include "kiv/themes.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "shell/lookandfeel.h"
#include "support/ui/drawntext.h"
#include "support/ui/patcherwalkdoubles.h"
#include "support/freshprocess.h"

namespace {

using kiv::AlertRecord;
using kiv::test::AppTest;
symbol *S(const char *s) { return gensym(s); }

// Records what the dialog would show when no queued answer is there.
std::vector<AlertRecord> g_shown;
long g_show_answer = 3;
long show_double(void *, const AlertRecord &r) {
    g_shown.push_back(r);
    return g_show_answer;
}

class AlertsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        kiv::alerts_reset_for_tests();
        kiv::alert_hooks_reset();
        kiv::alert_hooks().show = &show_double;
        g_shown.clear();
        g_show_answer = 3;
        kiv::os::testanswer_clear();
    }
    void TearDown() override {
        EXPECT_EQ(kiv::os::testanswer_pending(), 0u) << "queued answers left over";
        kiv::os::testanswer_clear();
        kiv::alert_hooks_reset();
        kiv::alerts_reset_for_tests();
        AppTest::TearDown();
    }
    static std::vector<std::string> labels(const AlertRecord &r) {
        return {r.button[0], r.button[1], r.button[2]};
    }
};

TEST_F(AlertsTest, EachFamilyOffersItsButtonsAndAnswersTheQueuedButton) {
    struct Case {
        const char *what;
        long (*call)();
        std::vector<std::string> labels;
        std::string message, explanation;
    } const cases[] = {
        {"advise", [] { return advise("Save %d changes?", 3); }, {"Yes", "No", "Cancel"}, "Save 3 changes?", ""},
        {"advise_explain", [] { return advise_explain("Replace?", "It exists.", "Replace", nullptr, "Keep"); },
         {"Replace", "", "Keep"}, "Replace?", "It exists."},
        {"wind_advise", [] { return wind_advise(nullptr, "Save changes to %s?", "a.kivpat"); },
         {"&Save", "Do&n't Save", "Cancel"}, "Save changes to a.kivpat?", ""},
        {"wind_advise_explain", [] { return wind_advise_explain(nullptr, "M", "E", "One", "Two", nullptr); },
         {"One", "Two", ""}, "M", "E"},
    };
    for (const Case &c : cases) {
        for (long button : {1L, 2L, 3L}) {
            kiv::os::testanswer_push_button(button);
            long got = c.call();
            AlertRecord r = kiv::alert_lastshown();
            // A queued button that the alert does not show counts as the close box.
            long want = r.button[button - 1][0] ? button : 3;
            EXPECT_EQ(got, want) << c.what << " button " << button;
            EXPECT_EQ(labels(r), c.labels) << c.what;
            EXPECT_EQ(std::string(r.message), c.message) << c.what;
            EXPECT_EQ(std::string(r.explanation), c.explanation) << c.what;
            EXPECT_TRUE(r.enabled[0] && r.enabled[1] && r.enabled[2]) << c.what;
        }
    }
    EXPECT_TRUE(g_shown.empty()) << "a queued answer shows nothing";
}

TEST_F(AlertsTest, WithoutAQueuedAnswerTheDialogIsShownAndTheCloseBoxAnswersThree) {
    g_show_answer = 3;
    EXPECT_EQ(advise("Quit?"), 3);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(std::string(g_shown[0].message), "Quit?");
    g_show_answer = 2;
    EXPECT_EQ(advise("Quit?"), 2);
    EXPECT_EQ(kiv::alert_showncount(), 2);
}

TEST_F(AlertsTest, NoCancelHidesTheThirdButtonOfTheNextAlertOnly) {
    wind_nocancel();
    kiv::os::testanswer_push_button(3);
    EXPECT_EQ(wind_advise(nullptr, "Save?"), 3);  // the close box
    EXPECT_EQ(labels(kiv::alert_lastshown()), (std::vector<std::string>{"&Save", "Do&n't Save", ""}));
    kiv::os::testanswer_push_button(3);
    EXPECT_EQ(wind_advise(nullptr, "Save?"), 3);
    EXPECT_EQ(labels(kiv::alert_lastshown()), (std::vector<std::string>{"&Save", "Do&n't Save", "Cancel"}));
    // The flag also ends with an alert answered by the dialog itself.
    wind_nocancel();
    advise("x");
    EXPECT_STREQ(g_shown.back().button[2], "");
    advise("y");
    EXPECT_STREQ(g_shown.back().button[2], "Cancel");
}

TEST_F(AlertsTest, SaveDisabledGreysOnlyWindAdvisesSaveButton) {
    kiv::alert_setsavedisabled(true);
    kiv::os::testanswer_push_button(1);
    EXPECT_EQ(wind_advise(nullptr, "Save?"), 3) << "a disabled button cannot be chosen";
    AlertRecord r = kiv::alert_lastshown();
    EXPECT_FALSE(r.enabled[0]);
    EXPECT_TRUE(r.enabled[1] && r.enabled[2]);
    kiv::os::testanswer_push_button(1);
    EXPECT_EQ(advise("Yes?"), 1);
    EXPECT_TRUE(kiv::alert_lastshown().enabled[0]);
    kiv::alert_setsavedisabled(false);
    kiv::os::testanswer_push_button(1);
    EXPECT_EQ(wind_advise(nullptr, "Save?"), 1);
}

TEST_F(AlertsTest, FormattedTextsAreCutAtTheirLimits) {
    std::string long_text(3000, 'x');
    advise("%s", long_text.c_str());
    EXPECT_EQ(std::string(g_shown.back().message).size(), 263u);
    wind_advise(nullptr, "%s", long_text.c_str());
    EXPECT_EQ(std::string(g_shown.back().message).size(), 511u) << "cut to the message field";
    ouchstring("%s", long_text.c_str());
    EXPECT_EQ(std::string(g_shown.back().message).size(), 255u);
    advise_explain(long_text.c_str(), long_text.c_str(), long_text.c_str(), nullptr, nullptr);
    EXPECT_EQ(std::string(g_shown.back().explanation).size(), 511u);
    EXPECT_EQ(std::string(g_shown.back().button[0]).size(), 127u);
}

TEST_F(AlertsTest, OuchstringOnTheMainThreadShowsOneOkButton) {
    ouchstring("Disk %s is full", "A");
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(std::string(g_shown[0].message), "Disk A is full");
    EXPECT_EQ(labels(g_shown[0]), (std::vector<std::string>{"OK", "", ""}));
    // The kernel's seams reach the same alert.
    kiv::binbuf_hooks().ouchstring("Message stack overflow");
    kiv::scheduler_seams().ouchstring("Choose Resume to restart the scheduler.");
    ASSERT_EQ(g_shown.size(), 3u);
    EXPECT_EQ(std::string(g_shown[1].message), "Message stack overflow");
    EXPECT_EQ(std::string(g_shown[2].message), "Choose Resume to restart the scheduler.");
}

TEST_F(AlertsTest, OuchstringFromAWorkerShowsOnlyTheFirstUntilItIsShown) {
    std::thread worker([] {
        ouchstring("first %d", 1);
        ouchstring("second %d", 2);
    });
    worker.join();
    EXPECT_TRUE(g_shown.empty()) << "nothing is shown off the main thread";
    kiv::sched_runqueue();
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(std::string(g_shown[0].message), "first 1");
    EXPECT_EQ(labels(g_shown[0]), (std::vector<std::string>{"OK", "", ""}));
    // Once shown, the next message from a worker is taken again.
    std::thread again([] { ouchstring("third"); });
    again.join();
    kiv::sched_runqueue();
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(std::string(g_shown[1].message), "third");
}

// ---- the quit request --------------------------------------------------------------------------------

struct QuitLog {
    int begin = 0, end = 0, drop = 0, app_quits = 0;
    long app_arg = 0;
};
QuitLog g_log;
long g_closeall_answer = 0;
int g_closeall_calls = 0;

long closeall_double() {
    ++g_closeall_calls;
    return g_closeall_answer;
}
void app_quit_double(void *, symbol *, long argc, atom *argv) {
    ++g_log.app_quits;
    g_log.app_arg = argc > 0 ? long(atom_getlong(argv)) : -1;
}

// A window layer with closeall and an application object that records quit.
void ensure_doubles() {
    static bool made = false;
    if (made) return;
    made = true;
    // The window layer's double, given the class function that closes every window.
    kiv::test::walkdoubles_start();
    class_record *c = class_findbyname(S("nobox"), S("jwind"));
    ASSERT_NE(c, nullptr);
    class_addmethod(c, kiv::as_method(&closeall_double), "closeall", atomtype_cant, 0);
    static class_record *a = nullptr;
    a = class_new("h27cquitapp", kiv::as_method(+[]() -> void * { return object_alloc(a); }), nullptr,
                  long(sizeof(object_header)), nullptr, 0);
    class_addmethod(a, kiv::as_method(&app_quit_double), "quit", atomtype_gimme, 0);
    class_register(S("nobox"), a);
}

class QuitTest : public AlertsTest {
protected:
    void SetUp() override {
        AlertsTest::SetUp();
        ensure_doubles();
        g_log = QuitLog{};
        g_closeall_answer = 0;
        g_closeall_calls = 0;
        kiv::alert_hooks().workspace_quit_begin = [] { ++g_log.begin; };
        kiv::alert_hooks().workspace_quit_end = [] { ++g_log.end; };
        kiv::alert_hooks().workspace_quit_drop = [] { ++g_log.drop; };
        had_store_ = kiv::workspace_peek() != nullptr;
        saved_app_ = S("kivapplication")->thing;
        app_ = object_new(S("nobox"), S("h27cquitapp"));
        S("kivapplication")->thing = app_;
        object_attr_setlong(kiv(), S("quitting"), 0);
    }
    void TearDown() override {
        S("kivapplication")->thing = saved_app_;
        if (app_) object_free(app_);
        kiv::trace_inbreak.store(0);
        object_attr_setlong(kiv(), S("quitting"), 0);
        // A quit request makes the workspace store: it goes with the test.
        if (void *store = kiv::workspace_peek(); store && !had_store_) object_free(store);
        AlertsTest::TearDown();
    }
    bool had_store_ = false;
    void *saved_app_ = nullptr;
    void *app_ = nullptr;
};

TEST_F(QuitTest, WhileTheDebuggerHoldsExecutionQuittingIsRefusedWithAnAlert) {
    kiv::trace_inbreak.store(1);
    kiv::os::testanswer_push_button(1);
    kiv_quitapplication();
    AlertRecord r = kiv::alert_lastshown();
    EXPECT_EQ(std::string(r.message), "Quitting is not possible now");
    EXPECT_EQ(std::string(r.explanation), "Before you can quit, you need to finish debugging");
    EXPECT_EQ(labels(r), (std::vector<std::string>{"OK", "", ""}));
    EXPECT_EQ(object_attr_getlong(kiv(), S("quitting")), 0);
    EXPECT_EQ(g_closeall_calls, 0) << "everything stays open";
    EXPECT_EQ(g_log.begin, 0);
    EXPECT_EQ(g_log.drop, 1);
    EXPECT_EQ(g_log.app_quits, 0);
    EXPECT_FALSE(kiv::kiv_quitconfirmed());
}

TEST_F(QuitTest, AWindowThatRefusesToCloseCancelsTheQuit) {
    g_closeall_answer = 1;
    kiv_quitapplication();
    EXPECT_EQ(g_closeall_calls, 1);
    EXPECT_EQ(object_attr_getlong(kiv(), S("quitting")), 0);
    EXPECT_EQ(g_log.begin, 1);
    EXPECT_EQ(g_log.end, 0);
    EXPECT_EQ(g_log.drop, 1) << "the workspace snapshot is dropped";
    EXPECT_EQ(g_log.app_quits, 0);
    EXPECT_FALSE(kiv::kiv_quitconfirmed());
    EXPECT_TRUE(g_shown.empty());
}

// A restart waits for the quit it asked for (its child process waits for this
// one to end): a cancelled quit calls it off, so that no later quit starts
// the program unasked; a quit that goes ahead keeps it.
TEST_F(QuitTest, ACancelledQuitCallsOffAWaitingRestart) {
    struct Case {
        long refused;
        bool kept;
    } cases[] = {{1, false}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        std::string program = "/bin/true";
        char *argv[] = {program.data(), nullptr};
        ASSERT_EQ(kiv::kiv_relaunch_spawn(argv[0], argv), 0);
        g_closeall_answer = c.refused;
        kiv::test::drain_posts();
        kiv_quitapplication();
        EXPECT_EQ(kiv::test::has_post(kiv::test::drain_posts(), "Kiv will not restart: the quit was cancelled."),
                  !c.kept);
        // What is still pending is called off here (the test process goes on).
        EXPECT_EQ(kiv::kiv_relaunch_calloff() != 0, c.kept);
        object_attr_setlong(kiv(), S("quitting"), 0);
    }
}

TEST_F(QuitTest, WhenEveryWindowClosesTheApplicationIsAskedToQuit) {
    // Through the global object's "quitnow" (the seam alerts_init installs).
    typedmess(kiv(), S("quitnow"), 0, nullptr);
    EXPECT_EQ(g_closeall_calls, 1);
    EXPECT_EQ(object_attr_getlong(kiv(), S("quitting")), 1);
    EXPECT_TRUE(kiv::trace_seams().application_quitting());
    EXPECT_TRUE(kiv::kiv_quitconfirmed());
    EXPECT_EQ(g_log.begin, 1);
    EXPECT_EQ(g_log.end, 1);
    EXPECT_EQ(g_log.drop, 0);
    EXPECT_EQ(g_log.app_quits, 1);
    EXPECT_EQ(g_log.app_arg, 1);
}

TEST_F(QuitTest, AQuitRequestDuringAQuitRequestDoesNothing) {
    // The window layer's closeall asks again (e.g. from a nested event loop).
    static int nested = 0;
    nested = 0;
    kiv::alert_hooks().workspace_quit_begin = [] {
        ++g_log.begin;
        if (nested++ == 0) kiv_quitapplication();
    };
    kiv_quitapplication();
    EXPECT_EQ(g_log.begin, 1);
    EXPECT_EQ(g_closeall_calls, 1);
    EXPECT_EQ(g_log.app_quits, 1);
}

TEST_F(QuitTest, TheWorkspaceSnapshotIsDroppedWhenTheQuitIsCancelledAndSavedWhenItGoesOn) {
    kiv::alert_hooks_reset();
    kiv::alert_hooks().show = &show_double;
    static int saved = 0;
    saved = 0;
    struct RestoreHooks {
        kiv::WorkspaceHooks hooks = kiv::workspace_hooks();
        ~RestoreHooks() { kiv::workspace_hooks() = hooks; }
    } restore;
    kiv::workspace_hooks().save_snapshot = [](dictionary *) -> long { return ++saved, 0; };
    g_closeall_answer = 1;
    kiv_quitapplication();
    kiv::t_kivworkspace *store = kiv::workspace_peek();
    ASSERT_NE(store, nullptr) << "the quit request makes the store";
    EXPECT_EQ(store->snapshotactive, 0);
    EXPECT_EQ(store->snapshot, nullptr);
    EXPECT_EQ(saved, 0);
    g_closeall_answer = 0;
    kiv_quitapplication();
    EXPECT_EQ(store->snapshotactive, 0);
    EXPECT_EQ(saved, 1);
}

// ---- clean and window items -----------------------------------------------------------------------------

// A patcher stand-in: only its `dirty` mark matters here.
struct dirtyrec {
    object_header header;
    char dirty;
};

TEST_F(AlertsTest, MarkAllCleanClearsTheDirtyMarkOfEveryWindowsPatcher) {
    kiv::test::walkdoubles_start();
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("h27c_dirtyrec", nullptr, nullptr, long(sizeof(dirtyrec)), nullptr, 0);
        class_addattr(c, attr_offset_new("dirty", S("char"), 0, nullptr, nullptr, long(offsetof(dirtyrec, dirty))));
        class_register(S("nobox"), c);
    }
    auto *p = static_cast<dirtyrec *>(object_alloc(c));
    ASSERT_NE(p, nullptr);
    p->dirty = 1;
    void *w = kiv::test::jwind_new(p);
    kiv_markallclean();
    EXPECT_EQ(p->dirty, 0);
    object_free(w);
    object_free(p);
}

TEST_F(AlertsTest, WindowItemsWithoutATitleAreUntitledAndCompareAsEqual) {
    void *a = windowitem_new(nullptr, reinterpret_cast<void *>(7));
    void *b = windowitem_new(nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    char buffer[64];
    char *end = windowitem_gettitle(a, buffer);
    EXPECT_STREQ(buffer, "<untitled>");
    EXPECT_EQ(end, buffer + 10);
    EXPECT_EQ(windowitem_compare(a, b), 0);
    object_free(a);
    object_free(b);
}

// A window stand-in: only its `title` matters here.
struct titledwindow {
    object_header header;
    symbol *title;
};

TEST_F(AlertsTest, WindowItemsCompareTheirTitlesByteByByte) {
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("h27c_titledwindow", nullptr, nullptr, long(sizeof(titledwindow)), nullptr, 0);
        class_addattr(c, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, long(offsetof(titledwindow, title))));
        class_register(S("nobox"), c);
    }
    auto window = [](const char *title) {
        auto *w = static_cast<titledwindow *>(object_alloc(c));
        w->title = title ? S(title) : nullptr;
        return w;
    };
    struct Case {
        const char *a, *b;
        long want;
    } const cases[] = {
        {"Alpha", "Beta", -1}, {"Beta", "Alpha", 1}, {"same", "same", 0},
        {"Zeta", "alpha", -1},            // upper case sorts first
        {"caf\xc3\xa9", "cafe", 1},     // bytes compare unsigned
        {"", "<untitled>", 0},            // an empty title is untitled
    };
    for (const Case &k : cases) {
        titledwindow *wa = window(k.a), *wb = window(k.b);
        void *ia = windowitem_new(wa, nullptr), *ib = windowitem_new(wb, nullptr);
        EXPECT_EQ(windowitem_compare(ia, ib), k.want) << k.a << " / " << k.b;
        char buffer[2048];
        windowitem_gettitle(ia, buffer);
        EXPECT_STREQ(buffer, k.a[0] ? k.a : "<untitled>");
        for (void *o : {ia, ib, static_cast<void *>(wa), static_cast<void *>(wb)}) object_free(o);
    }
}

}  // namespace

// ---- the JUCE alert window ------------------------------------------------------------------------------
// Runs in a new process of the test binary: the UI library's message loop and
// display stay out of the rest of the test process. The alerts are answered by a timer
// that looks at the modal window and clicks a button or closes it.
namespace {

struct WindowCase {
    const char *labels[3];
    bool first_enabled;
    int click;                        // 1-based index among the shown buttons; 0: close the window
    long want;                        // the alert's answer
    std::vector<std::string> shown;   // button texts shown, in order
    std::vector<bool> enabled;
};

// 0 when every case behaved; else the number of the first failing case.
int run_window_cases() {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    kiv::shell::kiv_lookandfeel_install();  // as the application shows its alerts
    // The buttons' texts take the theme's post text colour.
    jcolor_init();
    if (dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})")) {
        jcolor_fromdictionary(d);
        object_free(d);
    }
    kiv::alert_hooks_reset();
    const std::vector<WindowCase> cases = {
        {{"&Save", "Do&n't Save", "Cancel"}, true, 2, 2, {"Save", "Don't Save", "Cancel"}, {true, true, true}},
        {{"&Save", "Do&n't Save", "Cancel"}, false, 3, 3, {"Save", "Don't Save", "Cancel"}, {false, true, true}},
        {{"Yes", "No", "Cancel"}, true, 0, 3, {"Yes", "No", "Cancel"}, {true, true, true}},
        {{"OK", nullptr, nullptr}, true, 1, 1, {"OK"}, {true}},
        {{"A && B", nullptr, "Keep"}, true, 2, 3, {"A & B", "Keep"}, {true, true}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const WindowCase &c = cases[i];
        bool seen_ok = false;
        juce::Timer::callAfterDelay(150, [&] {
            auto *w = dynamic_cast<juce::AlertWindow *>(juce::Component::getCurrentlyModalComponent());
            if (!w) return;
            std::vector<juce::TextButton *> buttons;
            for (juce::Component *child : w->getChildren())
                if (auto *b = dynamic_cast<juce::TextButton *>(child)) buttons.push_back(b);
            std::vector<std::string> shown;
            std::vector<bool> enabled;
            for (auto *b : buttons) {
                shown.push_back(b->getButtonText().toStdString());
                enabled.push_back(b->isEnabled());
            }
            // The texts are drawn: the message and its explanation read back
            // from the window, and each button's text puts ink inside its outline.
            const std::string read = kiv::test::ocr(*w);
            bool readable = kiv::test::ocr_contains(read, "Message") && kiv::test::ocr_contains(read, "Explanation");
            for (auto *b : buttons) {
                const juce::Image image = kiv::test::snapshot(*b);
                const auto inside = image.getBounds().reduced(image.getHeight() / 2, 6);
                readable = readable && kiv::test::ink(image, inside, juce::Colours::transparentBlack) > 10;
            }
            if (!readable) std::fprintf(stderr, "alert read as:\n%s\n", read.c_str());
            seen_ok = shown == c.shown && enabled == c.enabled && w->getName() == "Kiv" && readable;
            if (c.click == 0 || size_t(c.click) > buttons.size())
                w->exitModalState(0);
            else
                buttons[size_t(c.click - 1)]->triggerClick();
        });
        long got = kiv::advise_dialogbox(nullptr, "Message", "Explanation", c.labels[0], c.labels[1], c.labels[2],
                                         c.first_enabled);
        if (got != c.want || !seen_ok) return int(i + 1);
    }
    return 0;
}

}  // namespace

TEST(AlertWindowTest, TheJuceAlertShowsItsButtonsAndAnswersTheOneClicked) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    // In a new process: the dialogs open their own display connection.
    const int status = kiv::test::in_fresh_process([] {
        alarm(300);  // a dialog that never closes ends the child (OCR of every case is slow on a loaded machine)
        return run_window_cases();
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) << " failed";
}
