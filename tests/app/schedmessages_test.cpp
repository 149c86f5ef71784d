// The global object's scheduler and timing messages, its option switches and
// its information messages: what each changes in the kernel or the
// application, what the queries reply, and what is refused.
#include <gtest/gtest.h>

#include "kiv/legacy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "app/kivmessages.h"
#include "app/preferences.h"
#include "appfixture.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/sysmem.h"
#include "patcher/loadbang.h"
#include "patcher/patcherqueries.h"
#include "support/atoms.h"
#include "support/kivdouble.h"
#include "support/rsakeys.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/patcherwalkdoubles.h"

namespace {

using kiv::test::AppTest;
using kiv::test::F;
using kiv::test::KivDouble;
using kiv::test::L;
using kiv::test::S;

// The arguments are held in a vector of this call's own, so the pointer handed to typedmess stays
// valid until it returns. A message without arguments passes a null pointer and a count of 0.
void send(void *x, const char *selector, std::vector<atom> args = {}) {
    typedmess(x, gensym(selector), short(args.size()), args.empty() ? nullptr : args.data());
}

// ---- an object the loadbang queue can hold: it counts its loadbangs -----------------------------
struct lbprobe {
    // The header has to be the first member, since the object system reaches the object through
    // it.
    object_header header;
    // The link belongs to the loadbang queue, which sets and reads it through the two methods
    // below. The probe itself only stores it.
    void *next;
    long loadbangs;
};
void *lbprobe_loadbang(lbprobe *x) {
    x->loadbangs++;
    return nullptr;
}
void *lbprobe_setnext(lbprobe *x, void *next) {
    x->next = next;
    return nullptr;
}
void *lbprobe_getnext(lbprobe *x, void **) { return x->next; }
class_record *lbprobe_class() {
    static class_record *c = nullptr;
    static std::once_flag once;
    // Registration lasts for the whole run, so the class is made once however many tests ask for
    // it. The three methods are atomtype_cant: they take raw pointers and are not open to typed
    // messages.
    std::call_once(once, [] {
        c = class_new("h27b_lbprobe", nullptr, nullptr, long(sizeof(lbprobe)), nullptr, 0);
        class_addmethod(c, kiv::as_method(&lbprobe_loadbang), "loadbang", atomtype_cant, 0);
        class_addmethod(c, kiv::as_method(&lbprobe_setnext), "setnextloadbang", atomtype_cant, 0);
        class_addmethod(c, kiv::as_method(&lbprobe_getnext), "getnextloadbang", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
    });
    return c;
}

// ---- the texts put on the clipboard -------------------------------------------------------------
// Kept through the application's clipboard hook: whatever clipboard class an
// earlier test registered, the texts land here while the hook is set.
std::vector<std::string> &clipboard_texts() {
    static std::vector<std::string> texts;
    return texts;
}
// A null text is kept as an empty string, so the number of entries still equals the number of
// copies.
void keep_clipboard_text(void *, const char *text) { clipboard_texts().push_back(text ? text : ""); }
// The copy needs a clipboard object to hand the hook: a bare class stands in
// when no test has registered the real one.
void *bareclipboard_new() { return object_alloc(class_findbyname(gensym("nobox"), gensym("clipboard"))); }
void need_clipboard_class() {
    // A clipboard class that is already registered is left in place. One made here stays
    // registered for the tests that follow.
    if (class_findbyname(gensym("nobox"), gensym("clipboard"))) return;
    class_record *c = class_new("clipboard", kiv::as_method(&bareclipboard_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    class_register(gensym("nobox"), c);
}

// Timing settings, overdrive locks and the loadbang queue belong to the whole process, not to one
// test. This fixture reads the settings before each test and puts them back afterwards, also when
// an assertion stopped the test halfway. The three throttles are not among them, so a test that
// changes those restores them itself.
class SchedMessagesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        interval_ = kiv::systimer_getinterval();
        slop_ = kiv::sched_getslop();
        refresh_ = kiv::sysqueue_getrefreshinterval();
        eventinterval_ = object_attr_getlong(kiv(), gensym("eventinterval"));
        overdrive_ = object_attr_getchar(kiv(), gensym("overdrive"));
    }
    void TearDown() override {
        kiv::systimer_setinterval(interval_);
        double old = 0;
        kiv::sched_setslop(slop_, &old);
        // The preference holds the period in milliseconds, while the refreshrate message takes a
        // rate per second. The saved value is a period, so it goes back through the preference:
        // 16.666667 here is what 60 is in the message.
        atom period;
        atom_setfloat(&period, refresh_);
        preferences_setatoms(gensym("refreshrate"), 1, &period);
        object_attr_setlong(kiv(), gensym("eventinterval"), eventinterval_);
        while (kiv::overdrive_lockcount() > 0) kiv::overdrive_unlock(0);
        // This has to follow the unlocking above, because the last unlock puts back the value
        // saved at the first lock and would overwrite the one set here.
        object_attr_setchar(kiv(), gensym("overdrive"), overdrive_);
        while (loadbang_suspendcount() > 0) loadbang_resume();
        // Comes after the resumes, so nothing still queued can reach the next test with a pointer
        // to an object that test does not know.
        loadbang_clearqueue();
        AppTest::TearDown();
    }
    double interval_ = 0, slop_ = 0, refresh_ = 0;
    long eventinterval_ = 0;
    unsigned char overdrive_ = 0;
};

TEST_F(SchedMessagesTest, TimingSettingsKeepTheirRangesAndQueriesReplyWithTheStoredValue) {
    KivDouble r("h27b_r");
    atom reply[] = {S("h27b_r")};
    // The rows run in order and build on each other: a refused value must leave what the row
    // before it stored. An interval of 0.5 or 25 keeps the starting value, and 20 is taken. The
    // table is filled before the first message goes out, so the current values in it are the
    // starting ones. The setters called with -1 serve there to read the current throttle.
    struct Case {
        const char *set;
        atom value;
        const char *get;
        std::string reply;  // after the set
    } const cases[] = {
        {"interval", F(0.5), "sendinterval", "float " + std::to_string(interval_)},
        {"interval", F(25), "sendinterval", "float " + std::to_string(interval_)},
        {"interval", F(20), "sendinterval", "float 20.000000"},
        {"setslop", F(0.5), "getslop", "float " + std::to_string(slop_)},
        {"setslop", F(1), "getslop", "float 1.000000"},
        {"setpollthrottle", L(0), "getpollthrottle", "int " + std::to_string(kiv::sched_getpollthrottle())},
        {"setpollthrottle", L(7), "getpollthrottle", "int 7"},
        {"setqueuethrottle", L(-3), "getqueuethrottle", "int " + std::to_string(sched_setqueuethrottle(-1, nullptr))},
        {"setqueuethrottle", L(55), "getqueuethrottle", "int 55"},
        {"setsysqelemthrottle", L(0), "getsysqelemthrottle",
         "int " + std::to_string(kiv::sched_setsysqelemthrottle(-1, nullptr))},
        {"setsysqelemthrottle", L(300), "getsysqelemthrottle", "int 300"},
        // 0 is refused here, although the preference would store 1.
        {"seteventinterval", L(0), "geteventinterval", "int " + std::to_string(eventinterval_)},
        {"seteventinterval", L(5), "geteventinterval", "int 5"},
        {"refreshrate", F(0), "getrefreshrate", "float " + std::to_string(1000.0 / refresh_)},
        {"refreshrate", F(60), "getrefreshrate", "float 60.000000"},
        {"enablerefresh", L(9), "getenablerefresh", "int 1"},
        {"enablerefresh", L(0), "getenablerefresh", "int 0"},
    };
    for (const Case &c : cases) {
        send(kiv(), c.set, {c.value});
        // Anything recorded so far is dropped, so the single message counted below can only be the
        // answer to the query.
        r.clear();
        send(kiv(), c.get, {reply[0]});
        ASSERT_EQ(r.messages().size(), 1u) << c.set;
        EXPECT_EQ(r.messages()[0], c.reply) << c.set;
    }
    // 60 per second is a period of 1000 / 60 = 16.666667 ms, which the kernel and the preference
    // must both hold.
    EXPECT_NEAR(kiv::sysqueue_getrefreshinterval(), 16.666667, 1e-6);
    EXPECT_NEAR(preferences_getfloat(gensym("refreshrate")), 16.666667, 1e-6);  // the preference agrees
    // The throttles themselves went back only through TearDown's kernel calls;
    // restore the three throttles changed here.
    int old = 0;
    sched_setpollthrottle(40, &old);
    sched_setqueuethrottle(100, &old);
    kiv::sched_setsysqelemthrottle(1000, &old);
    kiv::overdrive_unlock(0);  // no lock held: stays at 0
}

TEST_F(SchedMessagesTest, NestedOverdriveLocksKeepOverdriveOnInsideAndRestoreTheSavedValue) {
    // Run with overdrive off and then on, because with one starting value alone a fixed result at
    // the last unlock could pass for a restored one.
    for (int saved : {0, 1}) {
        object_attr_setchar(kiv(), gensym("overdrive"), static_cast<unsigned char>(saved));
        ASSERT_EQ(kiv::sched_overdrive(), saved != 0);
        // The lock count goes 1, 2, 1, 0 over the four steps. The first lock saves the current
        // value and switches overdrive on. The third step still leaves one lock held and ends with
        // overdrive off whatever was saved. The saved value returns when the count reaches 0.
        struct Step {
            const char *selector;
            int flag;
            bool overdrive;
        } const steps[] = {
            {"lockoverdrive", 1, true},
            {"lockoverdrive", 0, true},  // an inner lock cannot switch it off
            {"unlockoverdrive", 1, false},
            {"unlockoverdrive", 0, saved != 0},
        };
        for (const Step &s : steps) {
            // object_method takes untyped arguments, so the flag is widened to the size of a
            // pointer and passed as one.
            object_method(kiv(), gensym(s.selector), reinterpret_cast<void *>(intptr_t(s.flag)));
            EXPECT_EQ(kiv::sched_overdrive(), s.overdrive) << s.selector << " " << s.flag << " saved " << saved;
        }
        EXPECT_EQ(kiv::overdrive_lockcount(), 0);
    }
}

TEST_F(SchedMessagesTest, AnUnmatchedUnlockKeepsTheCountAtZeroWithABugReport) {
    // Overdrive starts on with no lock held, so an unlock that wrongly restored or cleared a value
    // would show in the checks below.
    object_attr_setchar(kiv(), gensym("overdrive"), 1);
    kiv::test::clear_posts();
    object_method(kiv(), gensym("unlockoverdrive"), reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(kiv::overdrive_lockcount(), 0);
    EXPECT_TRUE(kiv::sched_overdrive());  // nothing switched
    auto posts = kiv::test::drain_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts.back().text.find("unlockoverdrive"), std::string::npos);
    // A following lock and unlock still restore the value before them.
    object_method(kiv(), gensym("lockoverdrive"), reinterpret_cast<void *>(intptr_t(0)));
    // As the outermost lock, a flag of 0 does switch overdrive off, unlike the inner lock of the
    // test above.
    EXPECT_FALSE(kiv::sched_overdrive());
    object_method(kiv(), gensym("unlockoverdrive"), reinterpret_cast<void *>(intptr_t(0)));
    EXPECT_TRUE(kiv::sched_overdrive());
}

TEST_F(SchedMessagesTest, TheEndOfTracingPutsTheOverdrivePreferenceBack) {
    for (int preference : {0, 1}) {
        object_attr_setchar(kiv(), gensym("overdrive"), static_cast<unsigned char>(preference));
        // The kernel is set to the opposite of the preference first. With preference 0 it is
        // running in overdrive, so the restore has real work to do in both rounds.
        kiv::sched_set_overdrive(preference == 0);
        kiv::trace_seams().overdrive_restore();
        EXPECT_EQ(kiv::sched_overdrive(), preference != 0);
    }
}

TEST_F(SchedMessagesTest, PreemptSetsTheOverdrivePreferenceAndCheckpreemptRepliesIt) {
    KivDouble r("h27b_r");
    atom reply[] = {S("h27b_r")};
    // Any value other than 0 counts as on: 5 is stored as 1, and the query answers "int 1".
    send(kiv(), "preempt", {L(5)});
    EXPECT_TRUE(kiv::sched_overdrive());
    send(kiv(), "checkpreempt", {reply[0]});
    send(kiv(), "preempt", {L(0)});
    EXPECT_FALSE(kiv::sched_overdrive());
    send(kiv(), "checkpreempt", {reply[0]});
    EXPECT_EQ(r.messages(), (std::vector<std::string>{"int 1", "int 0"}));
}

TEST_F(SchedMessagesTest, LoadbangsHeldByTwoSuspensionsRunAtTheSecondResume) {
    auto *probe = static_cast<lbprobe *>(object_alloc(lbprobe_class()));
    ASSERT_NE(probe, nullptr);
    // The class has no constructor, so the fields are set by hand before the queue or the counter
    // uses them.
    probe->next = nullptr;
    probe->loadbangs = 0;
    atom result;
    auto call = [&](const char *selector) {
        // The result starts as 99, so the 0 expected below must have been written by the call
        // itself.
        atom_setlong(&result, 99);
        object_method_typed(kiv(), gensym(selector), 0, nullptr, &result);
        EXPECT_EQ(result.tag, atomtype_long) << selector;
        EXPECT_EQ(result.value.l, 0) << selector;
    };
    call("loadbangsuspend");
    call("loadbangsuspend");
    // Queued after the suspensions, because the first one clears the queue and would have dropped
    // the probe.
    loadbang_queueobject(probe);
    call("loadbangresume");
    // One resume takes the count from 2 to 1, which still holds the queue. The second takes it to
    // 0, and the probe then gets exactly one loadbang.
    EXPECT_EQ(probe->loadbangs, 0);
    EXPECT_EQ(loadbang_suspendcount(), 1);
    call("loadbangresume");
    EXPECT_EQ(probe->loadbangs, 1);
    // The queue must have let go of the probe before it is freed, or it would keep a pointer to
    // freed memory.
    EXPECT_EQ(loadbang_queuehead(), nullptr);
    object_free(probe);
}

TEST_F(SchedMessagesTest, TheFirstSuspensionPostsTheQueueClearingWhenDebugging) {
    atom result;
    // Debugging is on for the two calls only and off again before the assertions, so a failure
    // cannot leave it on for later tests. The two suspensions stay held at the end, and TearDown
    // resumes them.
    kiv::g_kernel_debug = true;
    kiv::test::clear_posts();
    object_method_typed(kiv(), gensym("loadbangsuspend"), 0, nullptr, &result);
    object_method_typed(kiv(), gensym("loadbangsuspend"), 0, nullptr, &result);
    kiv::g_kernel_debug = false;
    auto posts = kiv::test::drain_posts();
    // Two suspensions give one post: the queue is cleared when the count leaves 0, not at a nested
    // suspension.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "loadbang_clearqueue");
}

TEST_F(SchedMessagesTest, GotoPostsTheDateInSecondsFrom1904) {
    const char *tz = std::getenv("TZ");
    // The value is copied, because the pointer from getenv may no longer hold it once setenv has
    // changed the variable.
    std::string saved = tz ? tz : "";
    // The result depends on the local time zone, so the test fixes it to UTC. tzset makes the
    // change take effect, and is needed again after the old value is put back.
    setenv("TZ", "UTC", 1);
    tzset();
    kiv::test::clear_posts();
    send(kiv(), "goto", {L(1), L(1), L(1970)});
    send(kiv(), "goto", {L(1), L(2), L(1970)});
    auto posts = kiv::test::drain_posts();
    if (tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ASSERT_EQ(posts.size(), 2u);
    // From 1904 to 1970 there are 66 years with 17 leap days, or 24107 days. Times 86400 that is
    // 2082844800 seconds, 7c25b080 in hexadecimal. The arguments are month, day and year, so
    // raising the second one adds 86400.
    EXPECT_EQ(posts[0].text, "7c25b080");
    EXPECT_EQ(posts[1].text, "7c270200");  // one day later
}

TEST_F(SchedMessagesTest, SetMovesTheKernelClock) {
    send(kiv(), "set", {F(123456.0)});
    // The clock runs on between the message and this reading, so an exact match cannot be
    // expected.
    EXPECT_NEAR(systimer_gettime(), 123456.0, 50.0);
}

TEST_F(SchedMessagesTest, QuitGoesThroughTheQueueAndQuitnowAtOnce) {
    static int requests = 0;
    // The static outlives the test, so it is set to 0 again in case the test runs more than once
    // in a process.
    requests = 0;
    auto saved = kiv::kivmessage_hooks().quit_request;
    // The replacement counts the requests and keeps the test program from being asked to quit for
    // real.
    kiv::kivmessage_hooks().quit_request = [] { requests++; };
    send(kiv(), "quit");
    // The first quit has only been queued so far. It reaches the hook when the queue runs, while
    // quitnow raises the count without that step.
    EXPECT_EQ(requests, 0);
    kiv::sched_runqueue();
    EXPECT_EQ(requests, 1);
    send(kiv(), "quitnow");
    EXPECT_EQ(requests, 2);
    kiv::kivmessage_hooks().quit_request = saved;
}

TEST_F(SchedMessagesTest, DspstatusAsksTheBoundEngineAndDoesNothingWithoutOne) {
    {
        // The double lives in its own block so that it is gone before the second half, which needs
        // the name to have no engine.
        KivDouble engine("dsp");
        send(kiv(), "dspstatus");
        EXPECT_EQ(engine.messages(), (std::vector<std::string>{"status"}));
    }
    // No engine and no audio library to load one: nothing happens.
    void *saved = gensym("dsp")->thing;
    gensym("dsp")->thing = nullptr;
    kiv::test::clear_posts();
    send(kiv(), "dspstatus");
    // Still null: the message did not put an engine of its own under the name.
    EXPECT_EQ(gensym("dsp")->thing, nullptr);
    gensym("dsp")->thing = saved;
    kiv::test::clear_posts();
}

// A patcher stand-in: only its `dirty` mark matters here.
struct dirtyrec {
    object_header header;
    char dirty;
};
class_record *dirtyrec_class() {
    static class_record *c = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        c = class_new("h27b_dirtyrec", nullptr, nullptr, long(sizeof(dirtyrec)), nullptr, 0);
        // The attribute is tied to the field by its offset, so a write by name lands in the field
        // the test reads directly.
        class_addattr(c, attr_offset_new("dirty", gensym("char"), 0, nullptr, nullptr, long(offsetof(dirtyrec, dirty))));
        class_register(gensym("nobox"), c);
    });
    return c;
}

TEST_F(SchedMessagesTest, CleanClearsTheDirtyMarkOfEveryWindowsPatcher) {
    kiv::test::walkdoubles_start();
    std::vector<dirtyrec *> patchers;
    std::vector<void *> windows;
    for (int i = 0; i < 2; i++) {
        auto *p = static_cast<dirtyrec *>(object_alloc(dirtyrec_class()));
        ASSERT_NE(p, nullptr);
        // Both marks start set, so a result of 0 shows that the message reached each window's
        // patcher and not just the first one.
        p->dirty = 1;
        patchers.push_back(p);
        windows.push_back(kiv::test::jwind_new(p));
    }
    send(kiv(), "clean");
    for (dirtyrec *p : patchers) EXPECT_EQ(p->dirty, 0);
    // Each window was made on a patcher, so the windows are freed while their patchers still
    // exist.
    for (void *w : windows) object_free(w);
    for (dirtyrec *p : patchers) object_free(p);
}

// ---- options ---------------------------------------------------------------------------------------------
class OptionMessagesTest : public AppTest {};

TEST_F(OptionMessagesTest, SwitchesStoreTheirValueAndQueriesReplyIt) {
    KivDouble r("h27b_r");
    atom reply = S("h27b_r");
    // Sizes have a lower limit: a width of 100 leaves 600 in place, and 101 is taken. Switches
    // store any value other than 0 as 1, as with the 3 and the 2 below. The last two rows answer 1
    // whatever was sent.
    struct Case {
        const char *set;
        atom value;
        const char *get;
        const char *reply;
    } const cases[] = {
        {"setdefaultpatcherwidth", L(100), "getdefaultpatcherwidth", "int 600"},
        {"setdefaultpatcherwidth", L(101), "getdefaultpatcherwidth", "int 101"},
        {"setdefaultpatcherheight", L(50), "getdefaultpatcherheight", "int 400"},
        {"setdefaultpatcherheight", L(700), "getdefaultpatcherheight", "int 700"},
        {"autoboxedit", L(3), "getautoboxedit", "int 1"},
        {"autoboxedit_patching", L(0), "getautoboxedit_patching", "int 0"},
        {"autoboxedit_patching", L(1), "getautoboxedit", "int 1"},
        {"selecttextonclick_patching", L(2), "getselecttextonclick_patching", "int 1"},
        {"selecttextonclick_patching", L(0), "getselecttextonclick_patching", "int 0"},
        {"setdlgtofilepath", L(0), "getsetdlgtofilepath", "int 0"},
        {"setdlgtofilepath", L(1), "getsetdlgtofilepath", "int 1"},
        {"importfontscale", F(3.5), "getimportfontscale", "float 1.000000"},
        {"enablepathcache", L(0), "getenablepathcache", "int 1"},
    };
    for (const Case &c : cases) {
        send(kiv(), c.set, {c.value});
        r.clear();
        send(kiv(), c.get, {reply});
        ASSERT_EQ(r.messages().size(), 1u) << c.set;
        EXPECT_EQ(r.messages()[0], c.reply) << c.set;
    }
    EXPECT_EQ(kiv::app_options().autoboxedit_patching, 1);
    // This fixture restores nothing by itself, so the switches and sizes changed above are set
    // back here for the tests that follow.
    send(kiv(), "autoboxedit", {L(0)});
    kiv::kiv_switches().defaultpatcherwidth = 600;
    kiv::kiv_switches().defaultpatcherheight = 400;
}

TEST_F(OptionMessagesTest, SetoptionChangesTheNamedSwitchesAndIgnoresOthers) {
    send(kiv(), "setoption", {S("searchformissingfiles"), L(0)});
    // The switch is stored the other way round: turning the search off with 0 sets the stored flag
    // to 1.
    EXPECT_EQ(kiv::kiv_switches().nosearchformissingfiles, 1);
    send(kiv(), "setoption", {S("searchformissingfiles"), L(1)});
    EXPECT_EQ(kiv::kiv_switches().nosearchformissingfiles, 0);
    send(kiv(), "setoption", {S("cantclosetoplevelpatchers"), L(1)});
    EXPECT_EQ(kiv::kiv_switches().cantclosetoplevelpatchers, 1);
    send(kiv(), "setoption", {S("cantclosetoplevelpatchers"), L(0)});
    // The loadbang objects read the switch through their seam.
    send(kiv(), "setoption", {S("noloadbangdisable"), L(1)});
    EXPECT_EQ(kiv::loadbang_seams().noloadbangdisable(), 1);
    send(kiv(), "setoption", {S("noloadbangdisable"), L(0)});
    EXPECT_EQ(kiv::loadbang_seams().noloadbangdisable(), 0);
    // Read first and written back below, since overdrive is a process-wide setting that this
    // fixture does not save.
    unsigned char overdrive = object_attr_getchar(kiv(), gensym("overdrive"));
    send(kiv(), "setoption", {S("overdrive"), L(1)});
    EXPECT_TRUE(kiv::sched_overdrive());
    object_attr_setchar(kiv(), gensym("overdrive"), overdrive);
    // A name that is no option, and an option accepted without effect here, must both pass without
    // a post. The check after them covers the whole test, as nothing drains the posts before it.
    send(kiv(), "setoption", {S("h27b_nosuchoption"), L(1)});
    send(kiv(), "setoption", {S("usesearchpath"), L(0)});
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OptionMessagesTest, RetiredMessagesReportAndAcceptedOnesStayQuiet) {
    kiv::test::clear_posts();
    for (const char *s : {"debugrepaints", "coalescerepaintrectangles", "triggerrepaintsfrommainthread"}) {
        send(kiv(), s, {L(1)});
        // Drained within the loop, so each message is checked for exactly one line of its own.
        auto posts = kiv::test::drain_posts();
        ASSERT_EQ(posts.size(), 1u) << s;
        EXPECT_EQ(posts[0].text, std::string(s) + " message is no longer supported!");
    }
    for (const char *s : {"sortpatcherdictonsave", "portenforce", "lowprioritycollectives", "setdefaultscrollbarwidth"})
        send(kiv(), s, {L(1)});
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(OptionMessagesTest, ServerModeIsDevelopmentOnlyForThatWord) {
    EXPECT_EQ(kiv::getpbs(), gensym("production"));
    send(kiv(), "setpbs", {S("development")});
    EXPECT_EQ(object_method(kiv(), gensym("getpbs")), gensym("development"));
    // Sent while the mode is development, so the change back shows that an unknown word selects
    // production and is not merely ignored. It also leaves the mode as the test found it.
    send(kiv(), "setpbs", {S("staging")});
    EXPECT_EQ(kiv::getpbs(), gensym("production"));
}

TEST_F(OptionMessagesTest, TheGlossaryKeepsTheLastTextAndClearEmptiesTheClue) {
    static std::vector<std::string> shown;
    shown.clear();
    auto saved = kiv::kivmessage_hooks().clue_show;
    kiv::kivmessage_hooks().clue_show = [](const char *h, const char *t) { shown.push_back(std::string(h) + "|" + t); };
    send(kiv(), "definejargon", {S("clear"), S("never")});
    // "clear" is the word that empties the clue, so defining it as a term is refused and a lookup
    // finds nothing.
    EXPECT_EQ(kiv::jargon_lookup(gensym("clear")), nullptr);
    send(kiv(), "definejargon", {S("h27bterm"), S("first"), S("text")});
    // Defining a term again replaces its text. The arguments after the term are joined by spaces,
    // numbers included, which gives "second 2".
    send(kiv(), "definejargon", {S("h27bterm"), S("second"), L(2)});
    ASSERT_NE(kiv::jargon_lookup(gensym("h27bterm")), nullptr);
    EXPECT_STREQ(kiv::jargon_lookup(gensym("h27bterm")), "second 2");
    send(kiv(), "jargon", {S("h27bterm")});
    send(kiv(), "jargon", {S("h27bunknown")});
    send(kiv(), "jargon", {S("clear")});
    // Three requests give two entries: the known term shows its text, the unknown one shows
    // nothing, and clear shows an empty heading and an empty text.
    EXPECT_EQ(shown, (std::vector<std::string>{"h27bterm|second 2", "|"}));
    send(kiv(), "killjargon");
    EXPECT_EQ(kiv::jargon_lookup(gensym("h27bterm")), nullptr);
    kiv::kivmessage_hooks().clue_show = saved;
}

TEST_F(OptionMessagesTest, BadgesAndDialogPathsReachTheirStores) {
    send(kiv(), "setbadgeforcategory", {S("h27bcat"), S("one")});
    send(kiv(), "setbadgeforcategory", {S("h27bcat"), S("two")});
    // The second badge for a category replaces the first.
    EXPECT_EQ(kiv::badge_for_category(gensym("h27bcat")), gensym("two"));
    // Static, because the hook below captures nothing and still has to leave its result where the
    // test can read it.
    static std::string seen;
    seen.clear();
    auto saved = kiv::kivmessage_hooks().setdialogpath;
    kiv::kivmessage_hooks().setdialogpath = [](symbol *k, symbol *f) { seen = std::string(k->name) + " " + f->name; };
    send(kiv(), "setdialogpath", {S("ab"), S("/t/f")});
    EXPECT_EQ(seen, "ab /t/f");
    kiv::kivmessage_hooks().setdialogpath = saved;
}

// ---- information -------------------------------------------------------------------------------------------
class InfoMessagesTest : public AppTest {};

TEST_F(InfoMessagesTest, SystemQuestionsAndConditionalMessages) {
    KivDouble r("h27b_r");
    atom reply = S("h27b_r");
    send(kiv(), "getsystem", {reply});
    send(kiv(), "getarch", {reply});
    send(kiv(), "getruntime", {reply});
    // runtime and system run the rest as a message to the object itself.
    send(kiv(), "runtime", {L(1), S("getarch"), reply});
    // The leading value does not match here, so the rest is not run and no reply comes. The same
    // holds for the message that names linux below.
    send(kiv(), "runtime", {L(0), S("getarch"), reply});
    send(kiv(), "system", {S("windows"), S("getsystem"), reply});
    send(kiv(), "system", {S("linux"), S("getsystem"), reply});
    send(kiv(), "getversion", {reply});
    // Eight messages give six replies, in the order sent. The fourth and fifth come from the
    // conditional messages whose first argument matched.
    EXPECT_EQ(r.messages(), (std::vector<std::string>{"windows", "x64", "int 1", "x64", "windows",
                                                      "int " + std::to_string(kivversion())}));
}

TEST_F(InfoMessagesTest, TwoSupportCopiesGiveTheSameKeysInTheSameOrder) {
    need_clipboard_class();
    clipboard_texts().clear();
    auto saved = kiv::kivmessage_hooks().clipboard_settext;
    // The hook is in place for the two copies only and is put back before the assertions, so a
    // failure does not leave later copies going into this list.
    kiv::kivmessage_hooks().clipboard_settext = &keep_clipboard_text;
    send(kiv(), "copysupportinfotoclipboard");
    send(kiv(), "seteventinterval", {L(7)});
    send(kiv(), "copysupportinfotoclipboard");
    // Sets the interval back to 2, the value the first copy is expected to show.
    send(kiv(), "seteventinterval", {L(2)});
    kiv::kivmessage_hooks().clipboard_settext = saved;
    ASSERT_EQ(clipboard_texts().size(), 2u);
    const char *keys[] = {"version",       "platform",     "arch",          "osversion",     "eventinterval",
                          "schedinterval", "overdrive",    "pollthrottle",  "queuethrottle", "sysqelemthrottle",
                          "refreshrate",   "schedslop",    "eventprobing",  "mixerparallel", "mixercrossfade",
                          "mixerlatency",  "mixerramptime", "videoengine",  "glengine",      "packages"};
    for (const std::string &text : clipboard_texts()) {
        // Each key has to lie strictly behind the one before it. Starting at 0 is enough for the
        // first key, which cannot stand at the very start because the opening brace of the text
        // comes before it.
        size_t last = 0;
        for (const char *k : keys) {
            // The quotes are part of the search, so a short key such as arch is not found inside a
            // longer word.
            size_t at = text.find("\"" + std::string(k) + "\"");
            ASSERT_NE(at, std::string::npos) << k << " in " << text;
            EXPECT_GT(at, last) << k;
            last = at;
        }
        EXPECT_NE(text.find("\"windows\""), std::string::npos);
        EXPECT_NE(text.find("\"x64\""), std::string::npos);
    }
    // The values are those of the moment of each copy.
    EXPECT_NE(clipboard_texts()[0].find("\"eventinterval\" : 2"), std::string::npos) << clipboard_texts()[0];
    EXPECT_NE(clipboard_texts()[1].find("\"eventinterval\" : 7"), std::string::npos) << clipboard_texts()[1];
    // The dictionary is also bound to a symbol, which lets other objects reach it by name.
    EXPECT_EQ(gensym("#kiv:supportinfo")->thing, static_cast<void *>(kiv::supportinfo_dictionary()));
}

TEST_F(InfoMessagesTest, ListingsAndTestAidsPostTheirLines) {
    // With nothing bound to the symbol, its value is printed as 0.
    gensym("h27b_bound")->thing = nullptr;
    atom bound = S("h27b_bound");
    kiv::test::clear_posts();
    send(kiv(), "test3floats", {F(1), F(2.5), F(-3)});
    send(kiv(), "size");
    send(kiv(), "printsymvalue", {bound});
    auto posts = kiv::test::drain_posts();
    // One line comes from test3floats, two from size and one from printsymvalue. The first line of
    // size is counted but its text is not checked.
    ASSERT_EQ(posts.size(), 4u);  // the symbol count posts the static symbols first
    EXPECT_EQ(posts[0].text, "f1=1.000000, f2=2.500000, f3=-3.000000");
    // The count is read again here, after the message, so no symbol may be added in between. The
    // symbol printed afterwards was already made at the top of the test.
    EXPECT_EQ(posts[2].text, std::to_string(symboltable_count()) + " symbols in memory");
    EXPECT_EQ(posts[3].text, "h27b_bound value 0 (0)");
    EXPECT_STREQ(static_cast<const char *>(object_method(kiv(), gensym("getpattr_separator"))), "::");
}

TEST_F(InfoMessagesTest, SignedTextMessagesPassTheirArgumentsThrough) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 3);
    // The handle starts empty and the signing fills it. Its text is then measured with strlen, so
    // it has to end with a zero byte.
    sysmem_handle *h = sysmem_newhandle(0);
    // Both messages return their error code in the pointer, so a null pointer here means 0, no
    // error.
    EXPECT_EQ(object_method(kiv(), gensym("dictionarytosignedtext"), kiv::test::rsa_fixture_private, d, h), nullptr);
    dictionary *back = nullptr;
    EXPECT_EQ(object_method(kiv(), gensym("signedtexttodictionary"), kiv::test::rsa_fixture_public, h->data,
                            long(std::strlen(h->data)), &back),
              nullptr);
    ASSERT_NE(back, nullptr);
    int64_t a = 0;
    EXPECT_EQ(dictionary_getlong(back, gensym("a"), &a), 0);
    EXPECT_EQ(a, 3);
    // The dictionary made from the text belongs to the caller, separately from the one that was
    // signed.
    object_free(back);
    // A key without a comma answers -1.
    EXPECT_EQ(intptr_t(object_method(kiv(), gensym("dictionarytosignedtext"), "abc", d, h)), -1);
    sysmem_freehandle(h);
    object_free(d);
}

TEST_F(InfoMessagesTest, CounterPostsTheGetbytesAndFreebytesOfEachPoolAndResetZeroesThem) {
    // Sets the counts to zero first, since everything allocated earlier in the run has been
    // counted too.
    send(kiv(), "reset");
    char *small = getbytes(100), *large = getbytes(4000);
    char *small2 = getbytes(8);
    freebytes(small, 100);
    freebytes(large, 4000);
    kiv::test::clear_posts();
    send(kiv(), "counter");
    auto posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    // The blocks of 100 and 8 bytes both come from the small pool and one of them has been freed:
    // two gets, one free. The block of 4000 was taken from the large pool and returned to it.
    EXPECT_EQ(posts[0].text, "memory pool 0 (small blocks): gb 2 fb 1");
    EXPECT_EQ(posts[1].text, "memory pool 1 (large blocks): gb 1 fb 1");
    // Freed before the reset, so that its free is wiped with the rest and does not show up as a
    // count of 1 afterwards.
    freebytes(small2, 8);
    send(kiv(), "reset");
    send(kiv(), "counter");
    posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "memory pool 0 (small blocks): gb 0 fb 0");
    EXPECT_EQ(posts[1].text, "memory pool 1 (large blocks): gb 0 fb 0");
}

TEST_F(InfoMessagesTest, ExternsListsOnlyClassesLoadedFromAFile) {
    kiv::test::TempFolder paths;
    short folder = paths.add_folder("h27bext");
    auto make = [](const char *name) {
        class_record *c = class_new(name, nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_register(gensym("box"), c);
        return c;
    };
    // A class counts as external by the path set on it. The first gets a real folder and is listed
    // with its full name, the second is listed as coming from a collective, and the third has no
    // path set and must not appear.
    class_setpath(make("h27b_fromfolder"), folder);
    class_setpath(make("h27b_fromcollective"), 3);
    make("h27b_builtin");
    kiv::test::clear_posts();
    send(kiv(), "externs");
    auto posts = kiv::test::drain_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].text, "Installed external objects");
    EXPECT_TRUE(kiv::test::has_post(posts, " " + paths.folder(folder) + "/h27b_fromfolder"));
    EXPECT_TRUE(kiv::test::has_post(posts, " h27b_fromcollective (installed from a collective)"));
    // The listing may hold other classes as well, so the absence of the built-in one is checked in
    // each line.
    for (const auto &p : posts) EXPECT_EQ(p.text.find("h27b_builtin"), std::string::npos);
}

TEST_F(InfoMessagesTest, PathsPostsEachListUnderItsHeading) {
    kiv::test::TempFolder paths;
    kiv::test::clear_posts();
    send(kiv(), "paths");
    auto posts = kiv::test::drain_posts();
    std::vector<std::string> headings;
    for (const auto &p : posts)
        if (p.text.rfind("-- ", 0) == 0) headings.push_back(p.text);
    // The comparison covers the whole list, so a heading that is missing, extra or out of order
    // fails it.
    EXPECT_EQ(headings, (std::vector<std::string>{"-- startup paths:", "-- search paths:", "-- help paths:",
                                                  "-- action paths:", "-- current default paths:"}));
    // The default list is the temporary folder, posted once.
    std::string folder = paths.folder(paths.default_path());
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    long seen = 0;
    bool after_default = false;
    // Lines count only after the last heading, because the same folder may also stand in one of
    // the lists before it. Slashes at the end were cut from the expected name, so a line with or
    // without one matches.
    for (const auto &p : posts) {
        if (p.text == "-- current default paths:") after_default = true;
        else if (after_default && (p.text == " " + folder || p.text == " " + folder + "/")) seen++;
    }
    EXPECT_EQ(seen, 1);
}

TEST_F(InfoMessagesTest, TestdialogPostsTheResultAndTheEnteredText) {
    auto saved = kiv::kivmessage_hooks().dialog_showtext;
    kiv::kivmessage_hooks().dialog_showtext = [](const char *prompt, const char *initial, char **text) -> long {
        // Stands for a cancelled dialog: the result is 0 and the text pointer is left alone, so
        // the message must not post a text line.
        if (std::string(initial) == "none") return 0;
        std::string answer = std::string(prompt) + "+" + initial;
        *text = static_cast<char *>(sysmem_newptr(answer.size() + 1));
        // The extra byte copies the terminating zero. The text is in memory of its own because the
        // local string is gone when the hook returns.
        std::memcpy(*text, answer.c_str(), answer.size() + 1);
        return 1;
    };
    kiv::test::clear_posts();
    send(kiv(), "testdialog", {S("ask"), S("typed")});
    send(kiv(), "testdialog", {S("ask"), S("none")});
    auto posts = kiv::test::drain_posts();
    kiv::kivmessage_hooks().dialog_showtext = saved;
    // The accepted dialog posts its result and its text, the cancelled one only its result.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].text, "result is 1");
    EXPECT_EQ(posts[1].text, "and text is ask+typed");
    EXPECT_EQ(posts[2].text, "result is 0");
}

TEST_F(InfoMessagesTest, RecentListsGoToABoundReceiverAsSelectors) {
    auto saved = kiv::kivmessage_hooks().recent_items;
    kiv::kivmessage_hooks().recent_items = [](bool projects, long *count) -> symbol ** {
        // Static, because the hook returns a pointer to these arrays and the message reads them
        // after it has returned.
        static symbol *files[2], *project[1];
        files[0] = gensym("/t/b.kivpat");
        files[1] = gensym("/t/a.kivpat");
        project[0] = gensym("/t/p.kivproj");
        *count = projects ? 1 : 2;
        return projects ? project : files;
    };
    KivDouble r("h27b_r");
    send(kiv(), "sendrecentlist", {S("h27b_r")});
    send(kiv(), "sendrecentprojectlist", {S("h27b_r")});
    // Nothing is bound to this name, so the list is sent nowhere and the receiver's three messages
    // stay three.
    send(kiv(), "sendrecentlist", {S("h27b_unbound")});
    kiv::kivmessage_hooks().recent_items = saved;
    EXPECT_EQ(r.messages(), (std::vector<std::string>{"/t/b.kivpat", "/t/a.kivpat", "/t/p.kivproj"}));
}

TEST_F(InfoMessagesTest, SendattrHandsTheAttributeToTheReceiver) {
    KivDouble r("h27b_r");
    send(kiv(), "sendattr", {S("mixerlatency"), S("h27b_r")});
    send(kiv(), "sendattr", {S("h27b_noattr"), S("h27b_r")});
    send(kiv(), "sendattr", {S("mixerlatency"), S("h27b_unbound")});
    // The attribute's name arrives as the selector with its value as the argument. The unknown
    // attribute and the unbound receiver send nothing, which leaves one message.
    EXPECT_EQ(r.messages(), (std::vector<std::string>{"mixerlatency 30.000000"}));
}

TEST_F(InfoMessagesTest, GrowhandleDoublesTheCapacityOnlyWhenNeeded) {
    struct Case {
        int32_t size;
        int64_t capacity;
    } const cases[] = {{250, 400}, {50, 100}, {100, 100}};
    for (const Case &c : cases) {
        // Each case takes a new handle, because a capacity grown by the case before would change
        // the result.
        sysmem_handle *h = newhandle(100);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->capacity, 100);
        EXPECT_EQ(growhandle(h, c.size), 0);
        EXPECT_EQ(h->length, c.size);
        EXPECT_EQ(h->capacity, c.capacity) << c.size;
        disposhandle(h);
    }
    // A null handle is answered with -1 and not followed.
    EXPECT_EQ(growhandle(nullptr, 10), -1);
}

}  // namespace
