// Tests of console posting: formatting once, cutting long texts, kinds and the
// error count per entry point, obtrusive errors, posting from other threads,
// and the debugger output of cpost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kernel/post.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"
#include "support/support.h"

// Calls the console posting functions, drains the queue they fill and compares the text, kind and
// object of what comes out. Tests that need to see a call leave the posting code put a lambda into
// the services table or a hook; such a lambda is a plain function pointer and cannot capture, so
// it records into variables at namespace scope. The fixture puts the services table back, while
// hooks are restored by the test that replaced them. The cpost tests read captured debugger output
// instead of the queue, and run this binary again where a fresh process is needed.
extern char **environ;

namespace {

using kiv::test::drain_posts;
using kiv::test::Post;

// A plain object for posts attributed to somebody.
void *new_object() {
    // The static local runs its initializer on the first call only, so the class is created and
    // registered once and later objects share it. Its name is what the attributed posts are
    // checked against.
    static class_record *c = [] {
        class_record *k = class_new("posttest_object", nullptr, nullptr,
                                    sizeof(object_header), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

void free_object(void *x) {
    // The console is told to forget x while the object still exists; after object_free the pointer
    // is no longer valid.
    kiv::kivwindow_postingobject_forget(x);
    object_free(x);
}

class PostTest : public ::testing::Test {
protected:
    void SetUp() override { kiv::test::clear_posts(); }
    void TearDown() override {
        // The copy in saved_services is made when the fixture is constructed, before the test body
        // runs. TearDown also runs after a failed ASSERT, so a replaced function pointer does not
        // reach the next test.
        kiv::services() = saved_services;
        kiv::test::clear_posts();
    }
    kiv::Services saved_services = kiv::services();
};

TEST_F(PostTest, FormattedTextIsPostedUnchanged) {
    // The argument itself contains %d. If the finished text went through formatting a second time,
    // that %d would ask for an argument nobody passed.
    post("%s", "50%d");
    poststring("100%s done");
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "50%d");
    EXPECT_EQ(posts[0].kind, POSTKIND_POST);
    EXPECT_EQ(posts[0].object, nullptr);
    EXPECT_EQ(posts[1].text, "100%s done");
}

TEST_F(PostTest, LongTextsAreCutToTheBuffer) {
    const std::string long_text(3000, 'x');
    // Of 3000 characters the first 2047 are expected back, which with the terminating zero makes
    // 2048 bytes. The formatted calls and poststring, which takes no format, must all cut at the
    // same place.
    const std::string cut(2047, 'x');
    post("%s", long_text.c_str());
    error("%s", long_text.c_str());
    object_bug(nullptr, "%s", long_text.c_str());
    poststring(long_text.c_str());
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 4u);
    for (const Post &p : posts) EXPECT_EQ(p.text, cut);
}

// One row per entry point: the kind it posts, whether it is attributed to the
// object, and what it adds to the error count.
TEST_F(PostTest, KindsAndErrorCountPerEntryPoint) {
    void *x = new_object();
    struct Case {
        const char *name;
        // None of the lambdas in the table captures, so each converts to this plain function
        // pointer; the object comes in as the argument, and the rows without attribution ignore
        // it.
        void (*call)(void *x);
        int kind;
        bool attributed;
        long counted;
    } cases[] = {
        {"post", [](void *) { post("t"); }, POSTKIND_POST, false, 0},
        {"object_post", [](void *o) { object_post(o, "t"); }, POSTKIND_POST, true, 0},
        {"object_warn", [](void *o) { object_warn(o, "t"); }, POSTKIND_WARNING, true, 0},
        {"post_warning", [](void *) { post_warning("t"); }, POSTKIND_WARNING, false, 0},
        {"object_error", [](void *o) { object_error(o, "t"); }, POSTKIND_ERROR, true, 1},
        {"error", [](void *) { error("t"); }, POSTKIND_ERROR, false, 1},
        {"object_bug", [](void *o) { object_bug(o, "t"); }, POSTKIND_BUG, true, 0},
        {"post_bug", [](void *) { post_bug("t"); }, POSTKIND_BUG, false, 0},
        {"object_error_obtrusive", [](void *o) { object_error_obtrusive(o, "t"); }, POSTKIND_ERROR, true, 1},
        {"post_sym", [](void *o) { post_sym(o, gensym("t")); }, POSTKIND_POST, true, 0},
        {"error_sym", [](void *o) { error_sym(o, gensym("t")); }, POSTKIND_ERROR, true, 1},
        {"poststring", [](void *) { poststring("t"); }, POSTKIND_POST, false, 0},
    };
    for (const Case &c : cases) {
        // The count runs on across tests, so each row compares the difference its own call makes
        // rather than an absolute value.
        long before = errorcount_get();
        c.call(x);
        EXPECT_EQ(errorcount_get() - before, c.counted) << c.name;
        // Draining inside the loop leaves the queue empty for the next row, so exactly one post
        // can be expected each time.
        std::vector<Post> posts = drain_posts();
        ASSERT_EQ(posts.size(), 1u) << c.name;
        EXPECT_EQ(posts[0].text, "t") << c.name;
        EXPECT_EQ(posts[0].kind, c.kind) << c.name;
        EXPECT_EQ(posts[0].object, c.attributed ? x : nullptr) << c.name;
        if (c.attributed) {
            EXPECT_EQ(posts[0].name, "posttest_object") << c.name;
        }
    }
    free_object(x);
}

TEST_F(PostTest, ErrorCountCanBeReplaced) {
    long before = errorcount_get();
    // Starting from 41, one error must give 42, which shows that counting continues from the value
    // set. The earlier count is put back at the end.
    errorcount_set(41);
    error("one more");
    EXPECT_EQ(errorcount_get(), 42);
    errorcount_set(before);
}

std::vector<std::pair<void *, std::string>> g_subscribed;

TEST_F(PostTest, ErrorsAreForwardedToSubscribers) {
    g_subscribed.clear();
    // The replacement takes finished text, not a format, so "bad %d" with 5 must arrive as "bad
    // 5".
    kiv::services().objects.error_sendtosubscribers = [](void *o, const char *text) {
        g_subscribed.emplace_back(o, text);
    };
    void *x = new_object();
    object_error(x, "bad %d", 5);
    error("%s", "worse");
    object_warn(x, "only a warning");
    // Three calls give two entries: the warning is not forwarded, and error, which has no object,
    // is forwarded with a null one.
    ASSERT_EQ(g_subscribed.size(), 2u);
    EXPECT_EQ(g_subscribed[0], std::make_pair(x, std::string("bad 5")));
    EXPECT_EQ(g_subscribed[1], std::make_pair(static_cast<void *>(nullptr), std::string("worse")));
    free_object(x);
}

struct Obtrusive {
    void *patcher;
    void *object;
    std::string text;
};
std::vector<Obtrusive> g_bar;
void *g_with_patcher = nullptr;  // the object (or box) that sits in a patcher
void *g_box = nullptr;           // the box the "#B" lookup answers
// Only the address matters, as a recognizable patcher pointer; the value is not read.
int g_fake_patcher = 0;

TEST_F(PostTest, ObtrusiveErrorGoesToThePatcherWhenThereIsOne) {
    g_bar.clear();
    kiv::Services::Patcher &p = kiv::services().patcher;
    // The null check on o is needed because g_with_patcher is itself null in the last part of the
    // test. Without it a lookup of a null object would compare equal and wrongly answer a patcher.
    p.jbox_get_patcher = [](void *o) -> void * { return o && o == g_with_patcher ? &g_fake_patcher : nullptr; };
    p.jpatcher_error_obtrusive_internal = [](void *patcher, void *o, const char *text) {
        g_bar.push_back(Obtrusive{patcher, o, text});
    };
    void *x = new_object();
    g_with_patcher = x;
    long before = errorcount_get();
    object_error_obtrusive(x, "in the bar %s", "50%d");
    // An error shown in the patcher replaces the console error: it neither raises the error count
    // nor leaves a post in the queue.
    EXPECT_EQ(errorcount_get(), before);
    EXPECT_TRUE(drain_posts().empty());
    ASSERT_EQ(g_bar.size(), 1u);
    EXPECT_EQ(g_bar[0].patcher, &g_fake_patcher);
    EXPECT_EQ(g_bar[0].object, x);
    EXPECT_EQ(g_bar[0].text, "in the bar 50%d");

    // Without a patcher of its own, the box stored under "#B" leads to one.
    int box = 0;
    g_box = &box;
    // From here on x no longer matches in the lookup. The patcher can be found only by asking the
    // hook for the box and then looking up the box.
    g_with_patcher = &box;
    auto saved_hook = kiv::post_obex_box_hook;
    kiv::post_obex_box_hook = [](void *) { return g_box; };
    object_error_obtrusive(x, "via the box");
    // Put back by hand before the next ASSERT can leave the function, since TearDown restores the
    // services table but not this hook.
    kiv::post_obex_box_hook = saved_hook;
    ASSERT_EQ(g_bar.size(), 2u);
    EXPECT_EQ(g_bar[1].text, "via the box");

    // No patcher at all: an ordinary error of the object.
    g_with_patcher = nullptr;
    object_error_obtrusive(x, "plain %d", 1);
    // One more than at the start, although three obtrusive errors were raised: the two that
    // reached a patcher were not counted.
    EXPECT_EQ(errorcount_get(), before + 1);
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "plain 1");
    EXPECT_EQ(posts[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(g_bar.size(), 2u);
    free_object(x);
}

TEST_F(PostTest, SmallEntryPoints) {
    xsetpost();
    poststring(nullptr);
    post_displayrecent();
    std::vector<Post> posts = drain_posts();
    // Three calls, two posts: an empty text is a post of its own here, unlike in postatom, and the
    // deprecation message follows as a bug.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "");
    EXPECT_EQ(posts[0].kind, POSTKIND_POST);
    EXPECT_EQ(posts[1].text, "post_displayrecent: deprecated and no longer supported");
    EXPECT_EQ(posts[1].kind, POSTKIND_BUG);

    // Nonzero starting values, so that the zeros checked below prove that both variables were
    // written.
    short row = 7, column = 9;
    EXPECT_EQ(post_getpos(&row, &column), 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(post_getpos(nullptr, nullptr), 0);
}

TEST_F(PostTest, PostatomPostsTheAtomsTextAndABlank) {
    atom a{};
    atom_setlong(&a, 5);
    postatom(&a);
    atom_setsym(&a, gensym("50%d"));
    postatom(&a);
    atom nothing{};
    postatom(&nothing);  // an empty text is not posted
    postatom(nullptr);
    // A symbol, or an object's class name, longer than the atom buffer is
    // posted cut, without overrunning it.
    atom_setsym(&a, gensym(std::string(5000, 's').c_str()));
    postatom(&a);
    const std::string long_name(3000, 'c');
    // The class is not registered; object_alloc works from the record itself. Its 3000-character
    // name is there to exceed the limit on the text.
    class_record *c = class_new(long_name.c_str(), nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    ASSERT_NE(c, nullptr);
    void *x = object_alloc(c);
    ASSERT_NE(x, nullptr);
    atom_setobj(&a, x);
    postatom(&a);
    object_free(x);
    std::vector<Post> posts = drain_posts();
    // Six calls leave four posts, because the empty atom and the null pointer add nothing.
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].text, "5 ");
    EXPECT_EQ(posts[1].text, "50%d ");
    // The cut texts end without the blank that "5 " has: the 2047 characters already take all the
    // room.
    EXPECT_EQ(posts[2].text, std::string(2047, 's'));
    EXPECT_EQ(posts[3].text, std::string(2047, 'c'));
}

char *g_dictionary_text = nullptr;

TEST_F(PostTest, DictionaryPostsItsTextAsLevel23) {
    // Serves only as a non-null address to pass as the dictionary; the hook below ignores its
    // argument.
    int dictionary = 0;
    object_postdictionary(nullptr, &dictionary);  // no dictionary text yet: nothing
    EXPECT_TRUE(drain_posts().empty());

    auto saved = kiv::post_dictionarytext_hook;
    kiv::post_dictionarytext_hook = [](void *) {
        const char text[] = "a: 1 2\nb: \n   c: x";
        // sizeof text includes the terminating zero, so the copy is a complete C string.
        g_dictionary_text = static_cast<char *>(sysmem_newptr(sizeof text));
        std::memcpy(g_dictionary_text, text, sizeof text);
        return g_dictionary_text;
    };
    object_postdictionary(nullptr, &dictionary);
    kiv::post_dictionarytext_hook = saved;
    std::vector<int> flags;
    std::vector<std::string> texts;
    struct Out {
        std::vector<int> *flags;
        std::vector<std::string> *texts;
    } out{&flags, &texts};
    // Drains with console_drain directly because lineflags is needed here. The callback cannot
    // capture, so the two vectors reach it through the arg pointer.
    kiv::console_drain(
        [](const kivwindow_post *p, void *arg) {
            auto *o = static_cast<Out *>(arg);
            o->flags->push_back(p->lineflags);
            o->texts->push_back(p->text);
        },
        &out);
    // The line breaks inside the text do not split it: three lines arrive as one post.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "a: 1 2\nb: \n   c: x");
    EXPECT_EQ(flags[0], 23);
}

// Calls that the defer hook queued, run later "on the main thread".
std::vector<std::pair<kiv::post_symfn, std::pair<void *, symbol *>>> g_queued;

TEST_F(PostTest, SymbolPostsFromOtherThreadsWaitForTheMainThread) {
    auto saved = kiv::post_defer_hook;
    g_queued.clear();
    kiv::post_defer_hook = [](kiv::post_symfn fn, void *o, symbol *s) { g_queued.push_back({fn, {o, s}}); };
    void *x = new_object();
    long errors = errorcount_get();
    std::thread worker([x] {
        post_sym(x, gensym("from a worker"));
        error_sym(x, gensym("worker error 50%d"));
    });
    // The join must come before the hook is restored and g_queued is read, as the worker uses both
    // until it ends.
    worker.join();
    kiv::post_defer_hook = saved;
    EXPECT_TRUE(drain_posts().empty());
    ASSERT_EQ(g_queued.size(), 2u);
    // Replays each queued call with the object and symbol it was given. On the main thread the
    // functions post at once, in the order the worker called them.
    for (auto &q : g_queued) q.first(q.second.first, q.second.second);
    EXPECT_EQ(errorcount_get(), errors + 1);
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "from a worker");
    EXPECT_EQ(posts[0].kind, POSTKIND_POST);
    EXPECT_EQ(posts[0].object, x);
    EXPECT_EQ(posts[1].text, "worker error 50%d");
    EXPECT_EQ(posts[1].kind, POSTKIND_ERROR);
    free_object(x);
}

TEST_F(PostTest, SymbolPostsOnTheMainThreadAreImmediate) {
    // The test means something only if it runs on the main thread itself, so this is checked
    // first.
    ASSERT_TRUE(systhread_ismainthread());
    auto saved = kiv::post_defer_hook;
    kiv::post_defer_hook = [](kiv::post_symfn, void *, symbol *) { ADD_FAILURE() << "deferred on the main thread"; };
    post_sym(nullptr, gensym("now"));
    // A null symbol posts nothing, so the two calls leave one post.
    post_sym(nullptr, nullptr);
    kiv::post_defer_hook = saved;
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "now");
}

// Eight threads post at once, the main thread draining meanwhile; the run stays
// below the queue's capacity, so every post must arrive, in order per thread.
TEST_F(PostTest, PostsFromEightThreadsAllArriveInOrderPerThread) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1200;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it; running can be a reference
        // because the threads are joined before it goes out of scope.
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kPerThread; i++) {
                // Odd numbers are plain posts and even ones warnings, so the order check also
                // covers two entry points mixed within one thread.
                if (i % 2)
                    post("t%d n%d", t, i);
                else
                    object_warn(nullptr, "t%d n%d", t, i);
            }
            // Lowered only after the thread's last post, so a count of zero means that all posts
            // have been made.
            running.fetch_sub(1);
        });
    }
    std::vector<Post> all;
    for (;;) {
        // The counter must be read before draining. Read afterwards, a thread could post and
        // finish between an empty drain and the read, and the loop would end with that post still
        // queued.
        bool done = running.load() == 0;
        std::vector<Post> some = drain_posts();
        all.insert(all.end(), some.begin(), some.end());
        if (done && some.empty()) break;
    }
    // Joined before the first ASSERT, because leaving the function with a joinable std::thread
    // would terminate the program.
    for (auto &th : threads) th.join();
    ASSERT_EQ(all.size(), size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const Post &p : all) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(p.text.c_str(), "t%d n%d", &t, &i), 2) << p.text;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Threads may interleave freely, so each has its own expected number: t3 n0, t5 n0, t3 n1
        // is in order.
        EXPECT_EQ(i, next[size_t(t)]) << "thread " << t;
        EXPECT_EQ(p.kind, i % 2 ? POSTKIND_POST : POSTKIND_WARNING);
        // Continues from the number found rather than counting up, so a single gap is reported
        // once and not again for every later post.
        next[size_t(t)] = i + 1;
    }
}

TEST(CpostLogging, OnlyTheExactWordDisabledSilencesIt) {
    struct Case {
        const char *value;
        bool disables;
    } cases[] = {
        {"disabled", true}, {"Disabled", false}, {"DISABLED", false}, {"disabled ", false},
        {"", false},        {"enabled", false},  {nullptr, false},
    };
    // The null row is the case of an unset variable, and is printed as "(unset)" because a null
    // string cannot be streamed.
    for (const Case &c : cases)
        EXPECT_EQ(kiv::logging_value_disables(c.value), c.disables) << (c.value ? c.value : "(unset)");
}

TEST(CpostLogging, WritesTheFormattedTextWithoutALineEnd) {
    if (!kiv::cpost_enabled()) GTEST_SKIP() << "KIV_LOGGING silences the debugger output in this run";
    // Throws away whatever was captured earlier, so that the comparison sees this test's output
    // alone.
    kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    cpost("value %d%s", 7, "50%d");
    kiv::os::debug_capture(false);
    // "value 7" followed directly by "50%d" gives "value 750%d": the inserted %d stays as it is
    // and no line end is added.
    EXPECT_EQ(kiv::os::debug_take_captured(), "value 750%d");
}

// Runs this binary's child test in a new process whose KIV_LOGGING is value,
// telling it whether cpost must write. Answers the child's exit status.
int run_cpost_child(const char *value, bool expect_write) {
    std::string logging = std::string("KIV_LOGGING=") + value;
    std::string expect = std::string("KIV_TEST_CPOST_EXPECT=") + (expect_write ? "write" : "silent");
    std::vector<char *> env;
    // Copies the environment without an inherited KIV_LOGGING; with two entries of that name it
    // would be unclear which one the child reads. The 12 characters compared include the equals
    // sign, so longer names with the same beginning are kept.
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "KIV_LOGGING=", 12) != 0) env.push_back(*e);
    // The vector holds pointers into these strings, so logging and expect must stay alive and
    // unchanged until the spawn is done.
    env.push_back(logging.data());
    env.push_back(expect.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=CpostChild.DISABLED_WritesAsKivLoggingSays";
    // The child test has the DISABLED_ prefix, which keeps it out of normal runs; the filter alone
    // would not start it.
    std::string also = "--gtest_also_run_disabled_tests";
    char *argv[] = {self.data(), filter.data(), also.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output and error to /dev/null, so its test report does not mix
    // with this one. Only the exit status comes back.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal gives -1, like a failed spawn or wait, so none of these can pass
    // for the 0 the caller expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The KIV_LOGGING check happens once per process, so each value gets a process of its own.
TEST(CpostLogging, DisabledForTheWholeRunOnlyByTheExactWord) {
    EXPECT_EQ(run_cpost_child("disabled", false), 0);
    EXPECT_EQ(run_cpost_child("Disabled", true), 0);
}

// The child half of the test above; run only by it.
TEST(CpostChild, DISABLED_WritesAsKivLoggingSays) {
    // Set by the parent in run_cpost_child; started without it, the test fails here instead of
    // guessing what to expect.
    const char *expect = std::getenv("KIV_TEST_CPOST_EXPECT");
    ASSERT_NE(expect, nullptr);
    kiv::os::debug_capture(true);
    cpost("first %d", 1);
    // Changing the variable later changes nothing: the first answer holds.
    setenv("KIV_LOGGING", std::strcmp(expect, "write") == 0 ? "disabled" : "on", 1);
    cpost("second");
    kiv::os::debug_capture(false);
    EXPECT_EQ(kiv::os::debug_take_captured(), std::strcmp(expect, "write") == 0 ? "first 1second" : "");
}

}  // namespace
