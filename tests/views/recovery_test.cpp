// Crash recovery: a patcher in a real window edits, saves and edits again;
// the run then ends without a clean quit (its patchers go without deleting
// their logs, the recovery file stays) and the next start-up brings the
// unsaved edits back. Checked by properties, never by the log's bytes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "app/workspace.h"
#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/dicthelpers.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/jwind.h"
#include "kiv/linklist.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "projects/project.h"
#include "support/ui/pumpuntil.h"
#include "os/testanswer.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

extern char **environ;

namespace kiv::test {
namespace {

symbol *S(const char *t) { return gensym(t); }

double g_now = 5e6;
void advance(double ms) {
    g_now += ms;
    systimer_settime(g_now);
}

class RecoveryTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        dir = paths.add_folder("work");
        config = paths.folder(dir) + "/config";
        ::mkdir(config.c_str(), 0700);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        saved_config = old ? old : "";
        had_config = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        workspace_recovery_reopen();
        // The real global object holds the preferences.
        saved_kiv = S("kiv")->thing;
        S("kiv")->thing = app_object_for_test();
        preferences_setsym(S("crashrecovery"), S("Always"));
        ASSERT_EQ(preferences_getsym(S("crashrecovery")), S("Always"));
        advance(10000);
    }
    // Marks p unchanged so that closing its window asks nothing.
    static void quiet(void *x) {
        if (jpatcher *q = as_patcher(x); q && q->controller) q->savedserial = jpatchercontroller_topserialnumber(q->controller);
    }
    void TearDown() override {
        for (void *p : live)
            if (object_is_valid(p)) {
                quiet(p);
                object_free(p);
            }
        sched_runqueue();
        workspace_recovery_remove();
        workspace_recovery_reopen();
        preferences_setsym(S("crashrecovery"), S("Ask"));
        S("kiv")->thing = saved_kiv;
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ViewTest::TearDown();
    }
    std::string folder() { return std::string(recovery_folder()); }
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        std::string f = folder();
        if (DIR *d = ::opendir(f.c_str())) {
            while (dirent *e = ::readdir(d))
                if (recovery_logname_ok(e->d_name)) out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    jpatcher *open_file() {
        jpatcher *p = as_patcher(fileload("a.kivpat", dir));
        if (p) {
            live.push_back(p);
            object_method(p, S("vis"));
        }
        return p;
    }
    // One named edit: box a to x.
    void move(jpatcher *p, double x) {
        atom av[7];
        atom_setsym(&av[0], S("patching_rect"));
        atom_setlong(&av[1], 1);
        atom_setobj(&av[2], jpatcher_getboxbyid(p, S("a")));
        atom_setfloat(&av[3], x);
        atom_setfloat(&av[4], 10);
        atom_setfloat(&av[5], 50);
        atom_setfloat(&av[6], 20);
        typedmess(p->controller, S("setboxrect"), 7, av);
        advance(1000);
        // Each move is a gesture of its own. (The window's event handling
        // may set the scheduler's clock back onto its own time at any pass,
        // so the second of moving the clock on is not enough to keep two
        // moves apart on a loaded machine.)
        jpatchercontroller_endmerge(p->controller);
    }
    double x_of(jpatcher *p) { return box_rect(jpatcher_getboxbyid(p, S("a")), S("patching_rect")).x; }
    // The run ends without a clean quit: its recovery file and logs stay, its
    // patchers go without deleting their logs, and its lock is let go.
    void crash() {
        // The log is written in one pass, the recovery file in the next.
        sched_runqueue();
        sched_runqueue();
        ASSERT_FALSE(read(folder() + "/workspace-" + std::to_string(::getpid()) + ".json").empty());
        workspace_recovery_abandon();
        for (void *p : live)
            if (jpatcher *q = as_patcher(p)) static_cast<jpatchercontroller *>(q->controller)->logfolder = 0;
        for (void *p : live)
            if (object_is_valid(p)) {
                quiet(p);
                object_free(p);
            }
        live.clear();
        sched_runqueue();
        workspace_recovery_reopen();
    }
    // The next start-up; answers the restored patcher of the file.
    jpatcher *restart() {
        workspace_recovery_startup();
        std::vector<void *> found;
        jwind_iterate(
            [](void *owner, void *arg, void *) -> long {
                void *p = owner && object_is_valid(owner) ? patcherview_get_patcher(owner) : nullptr;
                if (p) static_cast<std::vector<void *> *>(arg)->push_back(p);
                return 0;
            },
            &found);
        jpatcher *out = nullptr;
        for (void *p : found)
            if (jpatcher *q = as_patcher(p); q && jpatcher_wasrestored(q)) {
                if (std::find(live.begin(), live.end(), p) == live.end()) live.push_back(p);
                out = q;
            }
        return out;
    }
    static std::string read(const std::string &name) {
        std::string text;
        if (FILE *f = std::fopen(name.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }
    static void write(const std::string &name, const std::string &text) {
        if (FILE *f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    static std::string bar_text(jpatcher *p) {
        if (!p->messagebar || linklist_getsize(p->messagebar) < 1) return "";
        const char *m = nullptr;
        dictionary_getstring(static_cast<dictionary *>(linklist_getindex(p->messagebar, 0)), S("message"), &m);
        return m ? m : "";
    }
    TempFolder paths;
    short dir = 0;
    std::string config, saved_config;
    bool had_config = false;
    void *saved_kiv = nullptr;
    std::vector<void *> live;
};

TEST_F(RecoveryTest, EditsAfterTheSaveAreRedoneOldestFirstAndUndoable) {
    NEED_DISPLAY();
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    move(p, 40);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "a.kivpat", dir), KIV_ERR_NONE);
    move(p, 70);
    move(p, 90);
    sched_runqueue();
    EXPECT_EQ(logs().size(), 1u);
    crash();
    jpatcher *q = restart();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(x_of(q), 90);
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 1);
    EXPECT_EQ(bar_text(q), "Unsaved changes were restored! Revert or undo to rollback.");
    jpatchercontroller_undo(q->controller);
    EXPECT_EQ(x_of(q), 70);
    jpatchercontroller_undo(q->controller);
    EXPECT_EQ(x_of(q), 40);
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 0);
    // Back at the saved state, the next write finds nothing to log.
    sched_runqueue();
    EXPECT_TRUE(logs().empty());
}

// Another process opens the patcher, edits, saves, edits twice and is killed
// with SIGKILL: what it left on disk is all the next start (this process) has.
TEST_F(RecoveryTest, EditsOfAKilledProcessComeBackAtTheNextStart) {
    NEED_DISPLAY();
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    std::string out = paths.file(dir, "child.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string file = paths.file(dir, "a.kivpat");
    char *args[] = {const_cast<char *>(KIV_TEST_PROGRAM), const_cast<char *>(file.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KIV_TEST_PROGRAM, &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; i++) {
        ready = read(out).find("ready") != std::string::npos;
        if (!ready) ::usleep(50000);
    }
    // While the child runs, its recovery file is its own: a start-up leaves it alone.
    std::string childfile = folder() + "/workspace-" + std::to_string(pid) + ".json";
    EXPECT_EQ(workspace_recovery_startup(), 0);
    EXPECT_FALSE(read(childfile).empty());
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready) << "the child did not get ready";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(logs().size(), 1u);
    jpatcher *q = restart();
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(read(childfile).empty());
    EXPECT_EQ(x_of(q), 90);
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 1);
    jpatchercontroller_undo(q->controller);
    EXPECT_EQ(x_of(q), 70);
    jpatchercontroller_undo(q->controller);
    EXPECT_EQ(x_of(q), 40);
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 0);
}

// One edit after the recovery must not throw the recovered work away: it
// numbers on from the recovered edits, so the patcher stays modified and its
// log stays, and undo walks back through all of them.
TEST_F(RecoveryTest, AnEditAfterTheRecoveryKeepsTheRecoveredWork) {
    NEED_DISPLAY();
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    move(p, 40);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "a.kivpat", dir), KIV_ERR_NONE);
    move(p, 70);
    move(p, 90);
    crash();
    jpatcher *q = restart();
    ASSERT_NE(q, nullptr);
    move(q, 100);
    sched_runqueue();
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 1);
    EXPECT_EQ(logs().size(), 1u);
    for (double x : {90.0, 70.0, 40.0}) {
        jpatchercontroller_undo(q->controller);
        EXPECT_EQ(x_of(q), x);
    }
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 0);
}

// The recovery file of the run that ended is still there while its patchers
// come back: a run that dies during the replay finds it again at the next start.
std::string g_probe_file;
int g_probe_seen = -1;
struct rprobe {
    jbox box;
};
class_record *g_rprobe = nullptr;
void *rprobe_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<rprobe *>(object_alloc(g_rprobe));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    if (!g_probe_file.empty()) g_probe_seen = ::access(g_probe_file.c_str(), F_OK) == 0 ? 1 : 0;
    jbox_ready(&x->box);
    return x;
}
void rprobe_free(rprobe *x) { jbox_free(&x->box); }

TEST_F(RecoveryTest, TheRecoveryFileGoesOnlyAfterItsPatchersCameBack) {
    NEED_DISPLAY();
    if (!g_rprobe) {
        g_rprobe = class_new("rprobe", as_method(&rprobe_new), as_method(&rprobe_free), long(sizeof(rprobe)), nullptr,
                             atomtype_gimme, 0);
        g_rprobe->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_rprobe, 0);
        class_register(S("box"), g_rprobe);
    }
    paths.write(dir, "a.kivpat",
                patcher_text("", {vbox_json("a", 10, 10),
                                  R"({"box":{"kivclass":"rprobe","id":"r","patching_rect":[10,60,20,20]}})"}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    move(p, 40);
    const std::string file = folder() + "/workspace-" + std::to_string(::getpid()) + ".json";
    crash();
    g_probe_file = file;
    g_probe_seen = -1;
    jpatcher *q = restart();
    g_probe_file.clear();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(x_of(q), 40);
    EXPECT_EQ(g_probe_seen, 1);
}

TEST_F(RecoveryTest, EditsUndoneAfterTheSaveStayUndoneAndRedoable) {
    NEED_DISPLAY();
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    move(p, 40);
    move(p, 70);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "a.kivpat", dir), KIV_ERR_NONE);
    jpatchercontroller_undo(p->controller);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(x_of(p), 10);
    crash();
    jpatcher *q = restart();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(x_of(q), 10);
    EXPECT_EQ(jpatchercontroller_canredo(q->controller), 1);
    jpatchercontroller_redo(q->controller);
    jpatchercontroller_redo(q->controller);
    EXPECT_EQ(x_of(q), 70);
    EXPECT_EQ(object_attr_getlong(q, S("dirty")), 0);
}

TEST_F(RecoveryTest, DiscardAndNeverReplayNothingAndDeleteTheLog) {
    NEED_DISPLAY();
    for (const char *choice : {"Never", "Ask"}) {
        paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
        jpatcher *p = open_file();
        ASSERT_NE(p, nullptr);
        move(p, 40);
        crash();
        ASSERT_EQ(logs().size(), 1u);
        preferences_setsym(S("crashrecovery"), S(choice));
        // "Ask" is answered with Discard.
        os::testanswer_push_button(2);
        workspace_recovery_startup();
        os::testanswer_clear();
        EXPECT_TRUE(logs().empty()) << choice;
        preferences_setsym(S("crashrecovery"), S("Always"));
    }
}

TEST_F(RecoveryTest, EntriesNameUntitledPatchersOnlyWithChanges) {
    NEED_DISPLAY();
    jpatcher *p = as_patcher(jpatcher_newuntitled());
    ASSERT_NE(p, nullptr);
    live.push_back(p);
    dictionary *e = dictionary_new();
    jpatcher_getkivworkspacedata(p, e);
    EXPECT_FALSE(dictionary_hasentry(e, S("name")));
    object_free(e);
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"vbox","id":"n","patching_rect":[10,10,50,20]})");
    jpatchercontroller_createobject(p->controller, d, 0);
    object_free(d);
    e = dictionary_new();
    jpatcher_getkivworkspacedata(p, e);
    EXPECT_TRUE(dictionary_hasentry(e, S("name")));
    EXPECT_TRUE(dictionary_hasentry(e, S("savedserialnumber")));
    object_free(e);
    // Quitting: no log name and no saved serial number.
    void *kiv = S("kiv")->thing;
    if (kiv) {
        object_attr_setlong(kiv, S("quitting"), 1);
        e = dictionary_new();
        jpatcher_getkivworkspacedata(p, e);
        EXPECT_FALSE(dictionary_hasentry(e, S("logfilename")));
        EXPECT_FALSE(dictionary_hasentry(e, S("savedserialnumber")));
        object_free(e);
        object_attr_setlong(kiv, S("quitting"), 0);
    }
}

TEST_F(RecoveryTest, AnEntryNamesThePatchersProjectFile) {
    NEED_DISPLAY();
    kiv::project_init();
    short folder = 0;
    ASSERT_EQ(path_createfolder(paths.default_path(), "Tune", &folder), 0);
    paths.write(folder, "Tune.kivproj", "{}");
    short sub = 0;
    ASSERT_EQ(path_createfolder(folder, "patchers", &sub), 0);
    paths.write(sub, "main.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    project *proj = kiv::project_new(S("Tune"), folder, 1);
    ASSERT_NE(proj, nullptr);
    jpatcher *p = as_patcher(fileload("main.kivpat", sub));
    ASSERT_NE(p, nullptr);
    live.push_back(p);
    object_method(p, S("vis"));
    object_attr_setobj(p, S("project"), proj);
    dictionary *e = dictionary_new();
    jpatcher_getkivworkspacedata(p, e);
    symbol *pf = nullptr;
    EXPECT_EQ(dictionary_getsym(e, S("projectfilepath"), &pf), 0);
    EXPECT_EQ(pf, S(paths.file(folder, "Tune.kivproj").c_str()));
    object_free(e);
    object_attr_setobj(p, S("project"), nullptr);
    object_free(proj);
}

TEST_F(RecoveryTest, RestoredUntitledNamesMoveTheCounterAndTwoEntriesGiveTwoPatchers) {
    NEED_DISPLAY();
    jpatcher_setuntitledcounter(3);
    dictionary *e = dictionary_fromjsonstring(R"({"name":"Untitled7"})");
    jpatcher *u = as_patcher(jpatcher_restorefromkivworkspace(e, 1));
    object_free(e);
    ASSERT_NE(u, nullptr);
    live.push_back(u);
    EXPECT_EQ(u->name, S("Untitled7"));
    EXPECT_EQ(jpatcher_untitledcounter(), 8);

    // A damaged file's number at and past the largest there is moves the
    // counter no further (one past it would overflow).
    for (const char *name : {"Untitled9223372036854775807", "Untitled99999999999999999999999"}) {
        jpatcher_setuntitledcounter(8);
        e = dictionary_fromjsonstring((std::string(R"({"name":")") + name + "\"}").c_str());
        jpatcher *big = as_patcher(jpatcher_restorefromkivworkspace(e, 1));
        object_free(e);
        ASSERT_NE(big, nullptr);
        live.push_back(big);
        EXPECT_EQ(jpatcher_untitledcounter(), 8) << name;
    }

    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    std::string entry = "{\"filepath\":\"" + paths.file(dir, "a.kivpat") + "\"}";
    e = dictionary_fromjsonstring(entry.c_str());
    jpatcher *one = as_patcher(jpatcher_restorefromkivworkspace(e, 1));
    jpatcher *two = as_patcher(jpatcher_restorefromkivworkspace(e, 1));
    object_free(e);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    live.push_back(one);
    live.push_back(two);
    EXPECT_NE(one, two);
}

// A damaged recovery file holds anything where a dictionary belongs: its
// entries and views that are no dictionaries are passed over, under
// AddressSanitizer without a read past a dictionary.
TEST_F(RecoveryTest, EntriesAndViewsThatAreNoDictionariesArePassedOver) {
    NEED_DISPLAY();
    for (const char *entry : {R"({"name":"Untitled21","views":[[]]})", R"({"name":"Untitled22","views":[[1],"x",2]})",
                              R"({"name":"Untitled23","views":[[],{"visible":0}],"subpatchers":{"a":[1]}})"}) {
        SCOPED_TRACE(entry);
        dictionary *e = dictionary_fromjsonstring(entry);
        ASSERT_NE(e, nullptr);
        jpatcher *p = as_patcher(jpatcher_restorefromkivworkspace(e, 1));
        object_free(e);
        ASSERT_NE(p, nullptr);
        live.push_back(p);
    }
    // The same through start-up: a file left by an instance that is gone.
    preferences_setsym(S("crashrecovery"), S("Always"));
    const std::string log = "stack-2020-02-02_00-00-00.log";
    write(folder() + "/" + log, R"({"undo":{"undostack":[[1],{"do_invocations":[[]]}]}})");
    write(folder() + "/workspace-1.json",
               R"({"entries":[[1],"x",{"name":"Untitled24","logfilename":")" + log + R"(","views":[[]]}]})");
    workspace_recovery_startup();
    EXPECT_TRUE(read(folder() + "/workspace-1.json").empty());
    std::vector<void *> restored;
    jpatcher_eachlive(
        [](void *q, void *data) {
            if (!jpatcher_get_parentpatcher(q) && as_patcher(q)->name == S("Untitled24"))
                static_cast<std::vector<void *> *>(data)->push_back(q);
        },
        &restored);
    EXPECT_EQ(restored.size(), 1u);
    for (void *q : restored) live.push_back(as_patcher(q));
}

TEST_F(RecoveryTest, LogNamesFromOutsideCountOnlyInsideTheLogFolder) {
    NEED_DISPLAY();
    // A file outside the log folder, named by an entry, is never deleted.
    paths.write(dir, "stack-2020-01-01_00-00-00.log", "keep");
    std::string outside = paths.file(dir, "stack-2020-01-01_00-00-00.log");
    std::string entry = "{\"logfilename\":\"" + outside + "\",\"subpatchers\":{\"x\":{\"logfilename\":\"../work/" +
                        "stack-2020-01-01_00-00-00.log\"}}}";
    dictionary *e = dictionary_fromjsonstring(entry.c_str());
    jpatcher_restorefromkivworkspace(e, 0);
    object_free(e);
    EXPECT_EQ(paths.read(dir, "stack-2020-01-01_00-00-00.log"), "keep");
    jpatcher *p = load(patcher_text("", {}));
    EXPECT_EQ(jpatchercontroller_setlogfile(p->controller, outside.c_str()), -1);
    EXPECT_EQ(jpatchercontroller_setlogfile(p->controller, "../stack-2020-01-01_00-00-00.log"), -1);
}

TEST_F(RecoveryTest, LogsMadeInOneSecondGetNumberedNames) {
    NEED_DISPLAY();
    std::vector<jpatcher *> ps;
    for (int i = 0; i < 3; i++) ps.push_back(load(patcher_text("", {})));
    for (jpatcher *p : ps) ASSERT_EQ(jpatchercontroller_makelogfile(p->controller), 0);
    std::vector<std::string> names;
    for (jpatcher *p : ps) names.push_back(static_cast<jpatchercontroller *>(p->controller)->logname);
    EXPECT_EQ(logs().size(), 3u);
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    // Within one second the later names carry [1] and [2] (the clock may tick over between them).
    std::string base = names[0].substr(0, names[0].size() - 4);
    if (names[1].rfind(base, 0) == 0) {
        EXPECT_EQ(names[1], base + "[1].log");
    }
    for (jpatcher *p : ps) jpatchercontroller_deletelogfile(p->controller, 0);
    EXPECT_TRUE(logs().empty());
}

// The entry of a patcher with two windows and a patcher box showing its
// patcher inside itself: one view record per window (visible, rect,
// presentation, locked), a record for the box's patcher keyed by its box path
// with no view (it has no window), and all of it back after the crash.
TEST_F(RecoveryTest, TwoWindowsAndAPatcherShownInABoxComeBackAsTheyWere) {
    NEED_DISPLAY();
    const std::string inner = R"({"boxes":[)" + vbox_json("in", 10, 10, 80, 20) + "]}";
    paths.write(dir, "a.kivpat",
                patcher_text("", {vbox_json("a", 10, 10),
                                  R"({"box":{"kivclass":"bpatcher","id":"bp","embed":1,"patching_rect":[40,60,200,120],"patcher":)" +
                                      inner + "}}"}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    // A second window on the same patcher, in presentation.
    atom a;
    atom_setobj(&a, p);
    void *second = object_new_typed(S("nobox"), S("patcherview"), 1, &a);
    ASSERT_NE(second, nullptr);
    object_method(second, S("vis"));
    object_attr_setlong(second, S("presentation"), 1);
    ASSERT_EQ(linklist_getsize(p->views), 2);
    jpatcher *inside = kiv::box_subpatcher(static_cast<jbox *>(jpatcher_getboxbyid(p, S("bp"))));
    ASSERT_NE(inside, nullptr);
    ASSERT_EQ(jpatcher_getboxpath(inside), S("bp"));
    move(p, 40);
    sched_runqueue();
    sched_runqueue();

    // The entry written for the crash.
    dictionary *file = dictionary_fromjsonstring(read(folder() + "/workspace-" + std::to_string(::getpid()) + ".json").c_str());
    ASSERT_NE(file, nullptr);
    long n = 0;
    atom *entries = nullptr;
    ASSERT_EQ(dictionary_getatoms(file, S("entries"), &n, &entries), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    auto *e = static_cast<dictionary *>(atom_getobj(&entries[0]));
    symbol *fp = nullptr;
    ASSERT_EQ(dictionary_getsym(e, S("filepath"), &fp), KIV_ERR_NONE);
    EXPECT_EQ(fp, S(paths.file(dir, "a.kivpat").c_str()));
    EXPECT_TRUE(dictionary_hasentry(e, S("logfilename")));
    EXPECT_TRUE(dictionary_hasentry(e, S("savedserialnumber")));
    long vn = 0;
    atom *views = nullptr;
    ASSERT_EQ(dictionary_getatoms(e, S("views"), &vn, &views), KIV_ERR_NONE);
    ASSERT_EQ(vn, 2);
    std::vector<std::vector<double>> rects;
    for (long i = 0; i < vn; i++) {
        auto *vd = static_cast<dictionary *>(atom_getobj(&views[i]));
        ASSERT_NE(vd, nullptr);
        for (const char *key : {"visible", "rect", "presentation", "locked"})
            EXPECT_TRUE(dictionary_hasentry(vd, S(key))) << key;
        long rn = 0;
        atom *r = nullptr;
        ASSERT_EQ(dictionary_getatoms(vd, S("rect"), &rn, &r), KIV_ERR_NONE);
        ASSERT_EQ(rn, 4);
        rects.push_back({atom_getfloat(&r[0]), atom_getfloat(&r[1]), atom_getfloat(&r[2]), atom_getfloat(&r[3])});
        int64_t presentation = -1;
        dictionary_getlong(vd, S("presentation"), &presentation);
        EXPECT_EQ(presentation, i == 1 ? 1 : 0);
    }
    void *subs = nullptr, *record = nullptr;
    ASSERT_EQ(dictionary_getdictionary(e, S("subpatchers"), &subs), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(subs), S("bp"), &record), KIV_ERR_NONE);
    long sn = -1;
    atom *sv = nullptr;
    dictionary_getatoms(static_cast<dictionary *>(record), S("views"), &sn, &sv);
    EXPECT_LE(sn, 0) << "the box shows its patcher: no window to bring back";
    object_free(file);

    crash();
    jpatcher *q = restart();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(x_of(q), 40);
    ASSERT_EQ(linklist_getsize(q->views), 2);
    void *restored_second = linklist_getindex(q->views, 1);
    EXPECT_EQ(object_attr_getlong(restored_second, S("presentation")), 1);
    EXPECT_EQ(object_attr_getlong(linklist_getindex(q->views, 0), S("presentation")), 0);
    // Each view comes back as wide and as tall as it was: the bar that tells
    // of the restored changes widens the window, not the canvas.
    EXPECT_TRUE(pump_until_animations_end());
    for (long i = 0; i < 2; i++) {
        void *v = linklist_getindex(q->views, i);
        long rn = 0;
        atom *rv = nullptr;
        ASSERT_EQ(object_attr_getvalueof(v, S("rect"), &rn, &rv), KIV_ERR_NONE);
        ASSERT_EQ(rn, 4);
        EXPECT_NEAR(atom_getfloat(&rv[2]), rects[size_t(i)][2], 2.0) << i;
        EXPECT_NEAR(atom_getfloat(&rv[3]), rects[size_t(i)][3], 2.0) << i;
        sysmem_freeptr(rv);
    }
    // The patcher in the box is shown there only, never in a window of its own.
    jpatcher *restored_inside = kiv::box_subpatcher(static_cast<jbox *>(jpatcher_getboxbyid(q, S("bp"))));
    ASSERT_NE(restored_inside, nullptr);
    long windows = 0;
    struct Count {
        jpatcher *inside;
        long *windows;
    } count{restored_inside, &windows};
    jwind_iterate(
        [](void *owner, void *arg, void *) -> long {
            auto *c = static_cast<Count *>(arg);
            if (owner && object_is_valid(owner) && patcherview_get_patcher(owner) == c->inside) ++*c->windows;
            return 0;
        },
        &count);
    EXPECT_EQ(windows, 0);
}

// An owner object of a patcher: its box, its instance number, and whether it
// lets its window's patcher into the workspace.
struct Holder {
    object_header header;
    void *obex;
    long index;
    long allow;
};
class_record *holder_class() {
    static class_record *c = [] {
        class_record *r = class_new("recoveryholder", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(Holder, obex)));
        class_addmethod(r, reinterpret_cast<method>(+[](Holder *x, void *) -> void * {
                            return reinterpret_cast<void *>(intptr_t(x->index));
                        }),
                        "getindex", atomtype_cant, 0);
        class_addmethod(r, reinterpret_cast<method>(+[](Holder *x) -> void * {
                            return reinterpret_cast<void *>(intptr_t(x->allow));
                        }),
                        "allowsavetokivworkspace", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// A patcher without a box takes its owner's box path, with the owner's
// instance number when it has one: each instance keys a record of its own.
TEST_F(RecoveryTest, APatcherOfAManyInstanceOwnerIsKeyedByItsInstance) {
    jpatcher *top = load(patcher_text("", {vbox_json("host", 10, 10)}));
    ASSERT_NE(top, nullptr);
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    object_obex_store(holder, S("#B"), jpatcher_getboxbyid(top, S("host")));
    jpatcher *inner = as_patcher(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(inner, nullptr);
    inner->assoc = holder;
    struct Case {
        long index;
        const char *key;
    } const cases[] = {{3, "host.3"}, {0, "host.0"}, {-1, "host"}};
    for (const Case &c : cases) {
        holder->index = c.index;
        EXPECT_EQ(jpatcher_getboxpath(inner), S(c.key)) << c.index;
    }
    inner->assoc = nullptr;
    EXPECT_EQ(jpatcher_getboxpath(inner), S("")) << "neither box nor owner";
    object_free(inner);
    object_free(holder);
}

// A window whose owner keeps its patcher out of the workspace writes nothing.
TEST_F(RecoveryTest, AWindowOwnerCanKeepItsPatcherOutOfTheWorkspace) {
    NEED_DISPLAY();
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    jpatcher *p = open_file();
    ASSERT_NE(p, nullptr);
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    void *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    object_attr_setobj(view, S("owner"), holder);
    for (long allow : {0L, 1L}) {
        holder->allow = allow;
        dictionary *e = dictionary_new();
        jpatcher_getkivworkspacedata(p, e);
        EXPECT_EQ(dictionary_hasentry(e, S("filepath")), allow ? 1 : 0) << allow;
        object_free(e);
    }
    object_attr_setobj(view, S("owner"), nullptr);
    object_free(holder);
}

// A device's entry whose patcher is not open is kept in the workspace store
// under its file; the device's patcher made later with that key takes it back.
TEST_F(RecoveryTest, ADevicesEditsWaitInTheStoreUntilTheDeviceIsMade) {
    NEED_DISPLAY();
    paths.write(dir, "Lead.akvd", "device");
    const std::string device = paths.file(dir, "Lead.akvd");
    std::string entry = R"({"filepath":")" + device + R"(","liveowner":1,"savedserialnumber":0,"views":[]})";
    dictionary *e = dictionary_fromjsonstring(entry.c_str());
    EXPECT_EQ(jpatcher_restorefromkivworkspace(e, 1), nullptr);
    object_free(e);
    dictionary *kept = nullptr;
    ASSERT_EQ(kivworkspace_getdata(S(device.c_str()), &kept), KIV_ERR_NONE);
    ASSERT_NE(kept, nullptr);

    hashtab *prototype = hashtab_new(0);
    hashtab_flags(prototype, ownflag_notowned);
    hashtab_storesym(prototype, S("kivworkspace_restore_key"), S(device.c_str()));
    const std::string text = patcher_text("", {vbox_json("a", 10, 10)});
    jpatcher *p = as_patcher(lowload_jpatcher_frombuffer_withobexprototype(text.c_str(), long(text.size()), prototype));
    object_free(prototype);
    ASSERT_NE(p, nullptr);
    live.push_back(p);
    EXPECT_TRUE(jpatcher_wasrestored(p));
    EXPECT_NE(kivworkspace_getdata(S(device.c_str()), &kept), KIV_ERR_NONE) << "the entry is taken once";
}

}  // namespace
}  // namespace kiv::test
