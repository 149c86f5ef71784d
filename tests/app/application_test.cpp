// The application's pieces that run without starting it: splitting a later
// launch's command line, the document tokens' rules, and the single-instance
// lock and hand-off, and the search for the component under a screen point.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "patcher/loading.h"
#include "support/freshprocess.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using kiv::SingleInstance;

TEST(ApplicationCommandLine, SplitsAtWhiteSpaceKeepingQuotedRuns) {
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"  \t\r\n ", {}},
        {"/t/a.kivpat", {"/t/a.kivpat"}},
        {"/t/a.kivpat /t/b.kivpat", {"/t/a.kivpat", "/t/b.kivpat"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
        {"\"/t/with space.kivpat\" -x", {"\"/t/with space.kivpat\"", "-x"}},
        {"x\"a b\"y z", {"x\"a b\"y", "z"}},
        {"\"\"", {"\"\""}},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv::application_split_commandline(c.text), c.tokens) << c.text;
}

// A launch's names are made absolute in its own working folder before they
// are opened or handed to the running instance; the hand-off text splits
// back into the same names (spaces and quotes of the original included).
TEST(ApplicationCommandLine, NamesBecomeAbsoluteInTheLaunchFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");
    struct Case {
        std::vector<std::string> tokens, absolute;
    } cases[] = {
        {{}, {}},
        {{"a.kivpat"}, {here + "a.kivpat"}},
        {{"sub/b.kivpat", "/t/c.kivpat"}, {here + "sub/b.kivpat", "/t/c.kivpat"}},
        {{"\"with space.kivpat\"", " 'q.kivpat' "}, {here + "with space.kivpat", here + "q.kivpat"}},
        {{"-psn_1_2", "--x", "d.kivpat"}, {"-psn_1_2", "--x", here + "d.kivpat"}},
        {{"e.kivpat", "/sms", "f", "kfl_1"}, {here + "e.kivpat", "/sms", "f", "kfl_1"}},
        {{"kfl_3", "g"}, {"kfl_3", "g"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> absolute = kiv::application_absolute_tokens(c.tokens);
        EXPECT_EQ(absolute, c.absolute);
        // Through the hand-off and back: the opened names are the absolute ones.
        std::vector<std::string> back = kiv::application_split_commandline(kiv::application_join_tokens(absolute));
        ASSERT_EQ(back.size(), absolute.size());
        for (size_t i = 0; i < back.size(); i++) EXPECT_EQ(back[i], '"' + absolute[i] + '"');
    }
}

// Opening tokens: the errors posted to the console (one line each), and how
// many opened.
std::string open_tokens(const std::vector<std::string> &tokens, long *opened) {
    kiv::test::clear_posts();
    *opened = kiv::application_open_documents(tokens);
    std::string out;
    for (const kiv::test::Post &p : kiv::test::drain_posts())
        if (p.kind == POSTKIND_ERROR) out += p.text + "\n";
    return out;
}

TEST(ApplicationDocuments, SwitchesAreSkippedAndSmsEndsTheList) {
    struct Case {
        std::vector<std::string> tokens;
        std::string err;
    } cases[] = {
        {{"-psn_1_2", "-x", "--anything", "  -y  "}, ""},
        {{"/sms", "/nonexistent/a.kivpat"}, ""},
        {{"kfl_12", "/nonexistent/a.kivpat"}, ""},
        {{"/nonexistent/a.kivpat", "/sms", "/nonexistent/b.kivpat"},
         "can't open /nonexistent/a.kivpat: no such file\n"},
        {{" '/nonexistent/q x.kivpat' "}, "can't open /nonexistent/q x.kivpat: no such file\n"},
        {{"\"/nonexistent/q.kivpat\"", "/nonexistent/r.kivpat"},
         "can't open /nonexistent/q.kivpat: no such file\ncan't open /nonexistent/r.kivpat: no such file\n"},
    };
    for (const Case &c : cases) {
        long opened = -1;
        EXPECT_EQ(open_tokens(c.tokens, &opened), c.err) << c.tokens.front();
        EXPECT_EQ(opened, 0);
    }
}

// Each file that cannot be opened is reported in the console with what is
// wrong with it.
// No `opened` object takes a file of another kind here: the seam answers as
// the loading layer's own does (an earlier test's start-up may have filled
// it) and is put back after.
TEST(ApplicationDocuments, WhatCannotBeOpenedIsReportedInTheConsole) {
    struct NoOpenedObjects {
        decltype(kiv::loading_seams().opened_notify) saved = kiv::loading_seams().opened_notify;
        NoOpenedObjects() {
            kiv::loading_seams().opened_notify = [](const char *, short, uint32_t) -> long { return 0; };
        }
        ~NoOpenedObjects() { kiv::loading_seams().opened_notify = saved; }
    } no_opened_objects;
    char pattern[] = "/tmp/kiv-appdocs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    {
        std::ofstream blob(dir / "blob.dat", std::ios::binary);
        for (int i = 0; i < 256; i++) blob.put(char(i));
    }
    struct Case {
        fs::path file;
        std::string err;
    } cases[] = {
        {dir, "can't open " + dir.string() + ": it is a folder, not a file\n"},
        {dir / "missing.kivpat", "can't open " + (dir / "missing.kivpat").string() + ": no such file\n"},
        {dir / "blob.dat", "can't open " + (dir / "blob.dat").string() + ": not a kind of file Kiv opens\n"},
    };
    for (const Case &c : cases) {
        long opened = -1;
        EXPECT_EQ(open_tokens({c.file.string()}, &opened), c.err);
        EXPECT_EQ(opened, 0);
    }
    // A damaged file of a kind the program opens (a collective whose
    // directory cannot be read) is not called a kind it does not open.
    {
        std::ofstream damaged(dir / "damaged.kvf", std::ios::binary);
        damaged << "kv@c" << std::string(40, '\xff');
    }
    long opened = -1;
    const std::string err = open_tokens({(dir / "damaged.kvf").string()}, &opened);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(err.find("not a kind of file Kiv opens"), std::string::npos) << err;
    const std::string said = "can't open " + (dir / "damaged.kvf").string() + ": it could not be opened\n";
    EXPECT_TRUE(err.size() >= said.size() && err.compare(err.size() - said.size(), said.size(), said) == 0) << err;
    fs::remove_all(dir);
}

// A private runtime folder for the single-instance files.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-single-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    void TearDown() override {
        if (had_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The text the first instance receives from a second launch.
    std::string hand_over(SingleInstance &first, const std::string &key, const std::string &text,
                          SingleInstance::Role *role) {
        SingleInstance second;
        std::atomic<bool> done{false};
        std::thread later([&] {
            *role = second.acquire(key, text, nullptr);
            done = true;
        });
        std::string got;
        bool taken = false;
        for (int i = 0; i < 500 && !taken; ++i) {
            bool finished = done;
            taken = first.accept_one(&got);
            if (finished) break;  // whatever the first took has been read
            if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        later.join();
        return got;
    }
    fs::path root_;
    std::string old_;
    bool had_ = false;
};

TEST_F(SingleInstanceTest, TheFirstListensAndALaterLaunchHandsItsTextOver) {
    SingleInstance first;
    std::string reason;
    ASSERT_EQ(first.acquire("/opt/kiv/kiv", "", &reason), SingleInstance::Role::first) << reason;
    EXPECT_EQ(SingleInstance::folder(), (root_ / "kiv").string());
    struct stat st {};
    ASSERT_EQ(stat(SingleInstance::folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char *ext : {".lock", ".sock"}) {
        std::string f = SingleInstance::folder() + "/" + SingleInstance::name_for("/opt/kiv/kiv") + ext;
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    SingleInstance::Role role = SingleInstance::Role::failed;
    EXPECT_EQ(hand_over(first, "/opt/kiv/kiv", "\"/t/c d.kivpat\" -x", &role), "\"/t/c d.kivpat\" -x");
    EXPECT_EQ(role, SingleInstance::Role::handed_off);

    // Another executable's key is an instance of its own.
    SingleInstance copy;
    EXPECT_EQ(copy.acquire("/home/u/kiv-copy/kiv", "", nullptr), SingleInstance::Role::first);

    // Once the first ends, the next launch is the first again.
    first.release();
    SingleInstance next;
    EXPECT_EQ(next.acquire("/opt/kiv/kiv", "", nullptr), SingleInstance::Role::first);
}

TEST_F(SingleInstanceTest, AnOversizedMessageIsDropped) {
    SingleInstance first;
    ASSERT_EQ(first.acquire("/opt/kiv/kiv", "", nullptr), SingleInstance::Role::first);
    SingleInstance::Role role = SingleInstance::Role::failed;
    std::string big(SingleInstance::kHandoffMax + 1, 'a');
    EXPECT_EQ(hand_over(first, "/opt/kiv/kiv", big, &role), "");
    EXPECT_EQ(role, SingleInstance::Role::failed);
    // The largest allowed message arrives whole.
    std::string most(SingleInstance::kHandoffMax, 'b');
    EXPECT_EQ(hand_over(first, "/opt/kiv/kiv", most, &role), most);
    EXPECT_EQ(role, SingleInstance::Role::handed_off);
}

TEST_F(SingleInstanceTest, TextThatIsNotUtf8IsRefusedAndTheInstanceGoesOn) {
    SingleInstance first;
    ASSERT_EQ(first.acquire("/opt/kiv/kiv", "", nullptr), SingleInstance::Role::first);
    // A lead byte followed by plain bytes made the UI library's conversion
    // write past its buffer; cut sequences, stray continuation bytes and a
    // zero byte inside are refused the same way.
    const std::string invalid[] = {
        "\xE0" + std::string(12, 'a'), "\xE0" + std::string(40, 'b'), "/t/x.kivpat \xC3", "\x80" "abc",
        std::string("a\0b", 3),
        // Overlong forms (the fuzzer's "/t" + E0 9C BF), a surrogate, past U+10FFFF.
        "\"/t\xE0\x9C\xBF\xE0\x9C\xBF/t\xE0\x9C\xBF\"", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
    };
    for (const std::string &text : invalid) {
        SCOPED_TRACE(text);
        SingleInstance::Role role = SingleInstance::Role::handed_off;
        EXPECT_EQ(hand_over(first, "/opt/kiv/kiv", text, &role), "");
        EXPECT_EQ(role, SingleInstance::Role::failed);
    }
    // The running instance still takes a valid text, multi-byte letters included.
    SingleInstance::Role role = SingleInstance::Role::failed;
    EXPECT_EQ(hand_over(first, "/opt/kiv/kiv", "\"/t/caf\xC3\xA9.kivpat\"", &role), "\"/t/caf\xC3\xA9.kivpat\"");
    EXPECT_EQ(role, SingleInstance::Role::handed_off);
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
    fs::create_directories(root_ / "kiv");
    chmod((root_ / "kiv").c_str(), 0755);
    {
        SingleInstance first;
        EXPECT_EQ(first.acquire("/opt/kiv/kiv", "", nullptr), SingleInstance::Role::first);
        struct stat st {};
        ASSERT_EQ(stat((root_ / "kiv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    fs::remove_all(root_ / "kiv");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "kiv");
    SingleInstance linked;
    std::string reason;
    EXPECT_EQ(linked.acquire("/opt/kiv/kiv", "", &reason), SingleInstance::Role::alone);
    EXPECT_NE(reason.find("not a folder"), std::string::npos) << reason;
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// 0 when every look-up found what it should; else the number of the first
// that did not. Runs in a child process of its own (the UI library's desktop).
int run_desktop_cases() {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    int failed = 0;
    {
        juce::Component top, inner, leaf, hidden;
        top.setBounds(100, 100, 200, 200);
        inner.setBounds(10, 10, 100, 100);
        leaf.setBounds(5, 5, 20, 20);
        hidden.setBounds(50, 50, 20, 20);
        top.addAndMakeVisible(inner);
        inner.addAndMakeVisible(leaf);
        inner.addChildComponent(hidden);
        top.addToDesktop(0);
        top.setVisible(true);
        auto any = +[](juce::Component *) { return true; };
        auto not_leaf = +[](juce::Component *c) { return c->getWidth() != 20; };
        struct Case {
            int x, y;
            bool (*test)(juce::Component *);
            juce::Component *want;
        } cases[] = {
            {120, 120, any, &leaf},
            {120, 120, not_leaf, &inner},  // the leaf does not pass: its parent does
            {165, 165, any, &inner},       // over the hidden component
            {250, 250, any, &top},
            {50, 50, any, nullptr},
        };
        for (size_t k = 0; k < sizeof cases / sizeof cases[0] && !failed; ++k)
            if (kiv::desktop_findtoplevelcomponent(cases[k].x, cases[k].y, cases[k].test) != cases[k].want)
                failed = int(k) + 1;
        top.removeFromDesktop();
    }
    return failed;
}

// The helper the display tests run in: the body runs in another process
// (nothing it sets is seen here) and its result comes back as the exit status.
int g_set_by_the_body = 0;
TEST(FreshProcess, TheBodyRunsElsewhereAndAnswersItsResult) {
    const int status = kiv::test::in_fresh_process([] {
        g_set_by_the_body = 1;
        return 7;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(g_set_by_the_body, 0);
}

TEST(ApplicationDesktop, FindsTheDeepestVisibleComponentThatPasses) {
    if (!kiv::application_display_available()) GTEST_SKIP() << "no X display";
    // In a new process: its windows open their own display connection.
    const int status = kiv::test::in_fresh_process([] { return run_desktop_cases(); });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "look-up " << WEXITSTATUS(status) << " found the wrong component";
}

}  // namespace
