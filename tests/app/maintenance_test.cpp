// The debug statistics object and the maintenance messages of the global
// object: statistics that stay off until the class exists and is enabled,
// reveal through the "workspace" class, single files in the search path's
// cache, dialog suppression, the plug-in scan queries, the allocation
// benchmark's report, and the crash test aid.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/maintenance.h"
#include "appfixture.h"
#include "platform/finder.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kiv/kiv.h"
#include "os/crash.h"
#include "os/os.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::AppTest;
// Symbols are interned: the same text gives the same pointer, so the tests compare symbols with
// plain EXPECT_EQ.
symbol *S(const char *s) { return gensym(s); }

// ---- statistics ---------------------------------------------------------------------------------------
// One test in order: the class registers itself only once per process.
TEST(KivDebugTest, StatisticsStayOffUntilTheClassExistsAndIsEnabled) {
    // One atom holding 3 serves both the refused call below and the later replacement of a
    // three-atom statistic.
    atom a;
    atom_setlong(&a, 3);
    // Before anything made the object: nothing happens.
    EXPECT_EQ(kivdebug_get(), nullptr);
    EXPECT_EQ(kivdebug_enabled(), 0);
    // Without an object the two setters answer differently: the value form returns 0, the atom
    // form -1.
    EXPECT_EQ(kivdebug_setvalue(S("boxes"), "l", 5), 0);
    EXPECT_EQ(kivdebug_setatoms(S("boxes"), 1, &a), -1);

    // Making the object by hand is what brings the class into being. From here on kivdebug_get can
    // find an object through the symbol's thing, or make one, where it returned null above.
    void *x = kiv::kivdebug_new();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(S("kivdebug")->thing, x);
    EXPECT_EQ(kivdebug_get(), x);
    // Made but not enabled.
    EXPECT_EQ(kivdebug_setvalue(S("boxes"), "l", 5), 0);
    // The refused call returned 0, so its result does not show that the value was dropped. The
    // missing attribute does.
    EXPECT_EQ(object_attr_get(x, S("boxes")), nullptr);

    object_attr_setlong(x, S("enabledebug"), 1);
    EXPECT_EQ(kivdebug_enabled(), 1);
    EXPECT_EQ(kivdebug_setvalue(S("boxes"), "l", 5), KIV_ERR_NONE);
    // The attribute did not exist before this call, so the first accepted value also creates it.
    EXPECT_EQ(object_attr_getlong(x, S("boxes")), 5);
    // A statistic of several atoms, then replaced by the atom form.
    EXPECT_EQ(kivdebug_setvalue(S("boxes"), "lds", 7, 2.5, S("ok")), KIV_ERR_NONE);
    // The format "lds" takes one argument for each letter, so 7, 2.5 and the symbol ok should come
    // back as three atoms in that order. The atoms are allocated by the call below and freed here
    // with sysmem_freeptr.
    long count = 0;
    atom *atoms = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, S("boxes"), &count, &atoms), KIV_ERR_NONE);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(atom_getlong(&atoms[0]), 7);
    EXPECT_DOUBLE_EQ(atom_getfloat(&atoms[1]), 2.5);
    EXPECT_EQ(atom_getsym(&atoms[2]), S("ok"));
    sysmem_freeptr(atoms);
    EXPECT_EQ(kivdebug_setatoms(S("boxes"), 1, &a), KIV_ERR_NONE);
    // The three atoms are gone: a single one is left, holding the 3 set at the top of the test.
    EXPECT_EQ(object_attr_getlong(x, S("boxes")), 3);

    // The kernel's own counts arrive once the class exists.
    dictionary *d = dictionary_new();
    // Read while d is alive, so the count is at least 1. Only the difference of one after the free
    // is checked, because other dictionaries may exist in the process.
    long live = object_attr_getlong(x, S("dictionary_instances"));
    EXPECT_GT(live, 0);
    object_free(d);
    EXPECT_EQ(object_attr_getlong(x, S("dictionary_instances")), live - 1);

    // A freed object leaves the symbol; the next query makes a fresh one through the class.
    object_free(x);
    EXPECT_EQ(S("kivdebug")->thing, nullptr);
    EXPECT_EQ(kivdebug_enabled(), 0);
    // The same query returned null at the start of the test. Now the class is registered, so it
    // makes an object and binds it to the symbol.
    void *y = kivdebug_get();
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(S("kivdebug")->thing, y);
    // The switch belongs to the object and not to the class: enabling x has no effect on its
    // successor, which drops values again until it is enabled itself.
    EXPECT_EQ(kivdebug_enabled(), 0);
    EXPECT_EQ(kivdebug_setvalue(S("boxes"), "l", 1), 0);
    object_free(y);
}

// ---- reveal -----------------------------------------------------------------------------------------
struct RevealCall {
    std::string program;
    std::string argument;
};
// Filled by record_launch in the order of the calls, and emptied by SetUp and before each case
// that expects exactly one entry.
std::vector<RevealCall> g_reveals;

// The workspace class starts the desktop's file browser; here the start is recorded.
long record_launch(const char *program, const char *argument) {
    g_reveals.push_back({program, argument});
    return 0;
}

// Replaces the function pointer through which programs are started, so no file browser opens
// during the tests. The base fixture is set up first and torn down last, and the real launcher is
// put back in between.
class RevealTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        g_reveals.clear();
        kiv::test::clear_posts();
        saved_ = kiv::workspace_launch;
        kiv::workspace_launch = &record_launch;
    }
    void TearDown() override {
        kiv::workspace_launch = saved_;
        AppTest::TearDown();
    }
    long (*saved_)(const char *, const char *) = nullptr;
};

// Reveals by bare name in the default folder, by bare name in an added folder, and by full path.
// The two files lie in different folders, so a result naming the wrong folder cannot pass.
TEST_F(RevealTest, FindsTheFileAndAsksTheWorkspaceClass) {
    kiv::test::TempFolder paths;
    short sub = paths.add_folder("docs");
    ASSERT_TRUE(paths.write(sub, "notes.txt", "x"));
    ASSERT_TRUE(paths.write(paths.default_path(), "top.txt", "y"));

    // The path member is the folder's number, which paths.folder turns into the text expected as
    // the launch argument.
    const struct {
        std::string given;
        short path;
        const char *leaf;
    } cases[] = {
        {"top.txt", paths.default_path(), "top.txt"},
        {"notes.txt", sub, "notes.txt"},
        {paths.file(sub, "notes.txt"), sub, "notes.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        g_reveals.clear();
        kiv::kiv_reveal(kiv(), S(c.given.c_str()));
        ASSERT_EQ(g_reveals.size(), 1u);
        EXPECT_EQ(g_reveals[0].program, "xdg-open");
        EXPECT_EQ(g_reveals[0].argument, paths.folder(c.path));  // the folder that holds the file
    }
    // Nothing was drained inside the loop, so this covers all three reveals at once.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Four ways to miss: a name found in no folder, a full path whose folder is absent, a full path
// into an existing folder, and an empty name. The posts are drained on each pass, so every input
// must produce its own message, while g_reveals has to stay empty throughout.
TEST_F(RevealTest, MissingFileIsReportedAndNothingShown) {
    kiv::test::TempFolder paths;
    // Kept in a named string because the list below holds only a pointer to its characters.
    std::string absent = paths.file(paths.default_path(), "absent.txt");
    for (const char *given : {"nosuchfile.txt", "/nonexistent/folder/x.txt", absent.c_str(), ""}) {
        SCOPED_TRACE(given);
        kiv::kiv_reveal(kiv(), S(given));
        EXPECT_TRUE(g_reveals.empty());
        auto posts = kiv::test::drain_posts();
        // The message repeats the text as it was given. For the empty name it therefore ends after
        // "path ".
        EXPECT_TRUE(kiv::test::has_post(posts, std::string("Could not locate file at path ") + given))
            << (posts.empty() ? "" : posts[0].text);
    }
}

// ---- search path's cache ----------------------------------------------------------------------------
TEST_F(AppTest, SingleFileEntersAndLeavesTheSearchPathCache) {
    // The cache is made by the second start-up stage; made here when missing and freed at the end.
    bool made = !kiv::pathcache_searchpath();
    // Only a cache made here is freed at the end. One that was already there is left for its
    // owner.
    if (made) kiv::pathcache_build();
    ASSERT_NE(kiv::pathcache_searchpath(), nullptr);
    // The folder is new and is not itself added to the search path, so the bare name can be found
    // only through the single-file entry.
    char pattern[] = "/tmp/kivloose-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string file = std::string(pattern) + "/loosefile_h27a.txt";
    kiv::test::spit(file, "z");
    // Looks the file up by its bare name. The name, path and type are fresh locals on each call,
    // so nothing written by one lookup carries over to the next. A null type list with count 0
    // sets no type filter, and a result of 0 means found.
    auto found = [] {
        char name[PATH_NAME_MAX] = "loosefile_h27a.txt";
        short path = 0;
        uint32_t type = 0;
        return locatefile_extended(name, &path, &type, nullptr, 0) == 0;
    };
    EXPECT_FALSE(found());
    kiv::kiv_addfiletosearchpath(kiv(), S(file.c_str()));
    EXPECT_TRUE(found());
    kiv::kiv_removefilefromsearchpath(kiv(), S(file.c_str()));
    // The file is still on the disk at this point, so the failed lookup shows that the entry was
    // removed, not that the file is missing.
    EXPECT_FALSE(found());
    std::filesystem::remove_all(pattern);
    if (made) kiv::pathcache_fast_free(kiv::pathcache_searchpath());
}

// ---- switches and queries ---------------------------------------------------------------------------
TEST_F(AppTest, DialogSuppressionFollowsTheMessage) {
    kiv::kiv_testing_dialogsuppress(kiv(), 1);
    EXPECT_EQ(kiv::dialog_suppressed(), 1);
    // The optional argument left out arrives as 0.
    kiv::kiv_testing_dialogsuppress(kiv(), 0);
    EXPECT_EQ(kiv::dialog_suppressed(), 0);
}

// Stands in for a scan function. The number travels inside the pointer result, and the test casts
// it back through intptr_t.
void *scan_percent(void *) { return reinterpret_cast<void *>(intptr_t(42)); }
void *scan_message(void *) { return S("scanning foo"); }

// The queries find their functions through the thing of two symbols. With nothing bound, progress
// answers -1 and the tooltip is null; with the doubles bound, their results come back unchanged.
// Both things are saved and restored because symbols are shared by the whole process.
TEST_F(AppTest, PluginScanQueriesAskTheBoundFunctions) {
    symbol *percent = S("##setplugpath_vstscan_percent##"), *message = S("##setplugpath_vstscan_progressmsg##");
    void *saved_percent = percent->thing, *saved_message = message->thing;
    percent->thing = nullptr;
    message->thing = nullptr;
    EXPECT_EQ(intptr_t(kiv::kiv_vstscan_getprogress(kiv())), -1);
    EXPECT_EQ(kiv::kiv_vstscan_gettooltip(kiv()), nullptr);
    percent->thing = reinterpret_cast<void *>(&scan_percent);
    message->thing = reinterpret_cast<void *>(&scan_message);
    EXPECT_EQ(intptr_t(kiv::kiv_vstscan_getprogress(kiv())), 42);
    EXPECT_EQ(kiv::kiv_vstscan_gettooltip(kiv()), S("scanning foo"));
    percent->thing = saved_percent;
    message->thing = saved_message;
}

// Checks only that these messages post nothing, with mempagealign given both 0 and a nonzero
// argument. Their other effects are not looked at.
TEST_F(AppTest, QuietAidsPostNothing) {
    kiv::test::clear_posts();
    kiv::kiv_mempagealign(kiv(), 0);
    kiv::kiv_mempagealign(kiv(), 5);
    kiv::kiv_mempagetest(kiv());
    kiv::kiv_testschedulepurge(kiv());
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(AppTest, EveryMaintenanceRowHasItsBody) {
    for (const char *name : {"reveal", "addfiletosearchpath", "removefilefromsearchpath", "testing_dialogsuppress",
                             "membench", "testschedulepurge", "vstscan_getprogress", "vstscan_gettooltip",
                             "mempagealign", "mempagetest"})
        EXPECT_NE(kiv::maintenance_handler(name), nullptr) << name;
    // A name outside the maintenance rows yields null instead of some default body.
    EXPECT_EQ(kiv::maintenance_handler("quit"), nullptr);
    // The test aids come together, and only in builds made with KIV_TEST_AIDS.
    EXPECT_EQ(kiv::maintenance_handler("crash") != nullptr, kiv::maintenance_handler("debugbreak") != nullptr);
}

// ---- membench -----------------------------------------------------------------------------------------
TEST_F(AppTest, MembenchReportsEachPassToTheDebugOutput) {
    // Capture has to be on before the benchmark runs, and the text is taken before capture is
    // switched off.
    kiv::os::debug_capture(true);
    kiv::membench_run();
    std::string out = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    // The report names the thread it ran on, so the expected lines are built from the thread that
    // runs this test.
    const char *thread = systhread_ismainthread() ? "main" : "unknown";
    std::vector<std::string> expected = {
        "membench: overdrive is ",
        std::string("entering getbytes iteration in ") + thread + " thread\n",
        std::string("in ") + thread + " thread; SYSMEM_ONLY_MALLOC_POOL enabled; size < SYSMEM_MAX_GETBYTES\n",
        std::string("entering 1. > getbytes iteration in ") + thread + " thread\n",
        "; size > SYSMEM_MAX_GETBYTES\n",
        std::string("entering 2. > getbytes iteration in ") + thread + " thread\n",
        "; size > SYSMEM_MAX_GETBYTES\n",
        std::string("entering 3. > getbytes iteration in ") + thread + " thread\n",
        "; size > SYSMEM_MAX_GETBYTES\n",
    };
    // Each search starts where the previous match ended. This enforces the order of the pieces,
    // and the three identical "size > SYSMEM_MAX_GETBYTES" pieces must match three separate
    // places. Text between the pieces, such as measured times, is skipped.
    size_t at = 0;
    for (const std::string &piece : expected) {
        size_t next = out.find(piece, at);
        ASSERT_NE(next, std::string::npos) << piece << "\nin:\n" << out;
        at = next + piece.size();
    }
    // Searched from the start of the output, so this line's position is not checked.
    EXPECT_NE(out.find(" MB)\n \t\t  max delloc time: "), std::string::npos);
}

// ---- the crash aid ----------------------------------------------------------------------------------
TEST_F(AppTest, CrashAidFaultsAndLeavesAReport) {
    // Null in builds without the test aids, where the test is skipped rather than failed.
    method crash = kiv::maintenance_handler("crash");
    if (!crash) GTEST_SKIP() << "built without KIV_TEST_AIDS";
    char pattern[] = "/tmp/kivcrashaid-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    // Fetched before the fork, so the child does nothing but set up the report and crash.
    void *obj = kiv();
    // The fault must kill a process, so a child takes it and the test runner lives on to inspect
    // the result.
    pid_t pid = fork();
    if (pid == 0) {
        // Set before the crash handler is installed, so that the report lands under the temporary
        // folder. The change is made in the child alone, and the parent's environment stays as it
        // was.
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        kiv::os::crashreport_install();
        reinterpret_cast<void *(*)(void *)>(crash)(obj);
        // Reached only if the crash aid returns. The child then ends normally, which fails the
        // WIFSIGNALED check below, and _exit keeps it from running the rest of the test program.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The signal number is meaningful only when a signal ended the child, hence the ASSERT before
    // it is read.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // Exactly one regular file is expected: none means that no report was written. The iterator
    // throws when the folder itself does not exist, which also fails the test.
    size_t reports = 0;
    for (const auto &e : std::filesystem::directory_iterator(root + "/Tessel '31/Logs")) reports += e.is_regular_file();
    EXPECT_EQ(reports, 1u);
    std::filesystem::remove_all(root);
}

}  // namespace
