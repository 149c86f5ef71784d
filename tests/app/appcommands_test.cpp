// The global object's key commands and key events, its application and
// document commands that need no window, the desktop opener, and the menus
// it fills (clippings by kind, extras, recent items).
#include <gtest/gtest.h>

#include "graphics/styles.h"
#include "patcher/model.h"
#include "patcher/patcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/appcommands.h"
#include "app/application.h"
#include "appfixture.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/path.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/sysmenu.h"
#include "files/packages.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "patcher/symbols.h"
#include "files/search_internal.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "os/launch.h"
#include "os/menu.h"
#include "shell/shell_internal.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// Interned symbols are why the tests compare symbol pointers directly: the same text gives the
// same symbol on each call. A symbol's `thing` binding is process-wide as well, so a test that
// binds a name clears or restores it before ending.
symbol *S(const char *s) { return gensym(s); }

atom sym(const char *s) {
    atom a;
    atom_setsym(&a, S(s));
    return a;
}

// Sends a message the way a typed line would arrive, with atoms and an answer slot. The slot
// starts as the long 0, so a method that sets no answer reads as 0. The arguments are held by
// value because the call takes a pointer to atoms it may write to; that pointer is good only until
// send returns.
atom send(void *kiv, const char *selector, std::vector<atom> args = {}) {
    atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(kiv, S(selector), long(args.size()), args.data(), &rv);
    return rv;
}

class AppCommandsTest : public AppTest {};

// ---- key commands ------------------------------------------------------------------------------

TEST_F(AppCommandsTest, DefinedKeyCommandsAreLookedUpAndReplaced) {
    // The argument orders differ: definecommand takes the key first and then the class, while
    // lookupcommand takes the class first and then the key.
    send(kiv(), "definecommand", {sym("b"), sym("patcher"), sym("insertobj"), sym("button")});
    atom found = send(kiv(), "lookupcommand", {sym("patcher"), sym("b")});
    // The tag is checked before the value is used as an atomarray, because a lookup can also
    // answer with the empty symbol, as the one-atom call further down does.
    ASSERT_EQ(found.tag, atomtype_obj);
    long n = 0;
    atom *record = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(found.value.o), &n, &record);
    ASSERT_EQ(n, 4);
    // The record is two numbers, then the message, then its arguments. For insertobj button that
    // makes 4 atoms with a leading 1; for zoomkey, which has no argument, it makes 3 with a
    // leading 0.
    EXPECT_EQ(atom_getlong(&record[0]), 1);
    EXPECT_EQ(atom_getlong(&record[1]), 0);
    EXPECT_EQ(atom_getsym(&record[2]), S("insertobj"));
    EXPECT_EQ(atom_getsym(&record[3]), S("button"));
    EXPECT_EQ(command_lookupinsertobj(S("button")), S("b"));
    // The command was defined for "patcher", yet its record also accepts "box" as a target.
    EXPECT_TRUE(keycommand_istarget(record, n, S("box")));

    // Defined again: only the second record is kept.
    send(kiv(), "definecommand", {sym("b"), sym("patcher"), sym("zoomkey")});
    // Fetched again after the redefinition, since the earlier pointer came from the record that
    // was just replaced. The count comes back through n.
    record = command_lookup(S("patcher"), S("b"), &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getlong(&record[0]), 0);
    EXPECT_EQ(atom_getsym(&record[2]), S("zoomkey"));
    // ... and the key no longer makes a button.
    EXPECT_EQ(command_lookupinsertobj(S("button")), nullptr);
    // A key moved to another class leaves the first class without one.
    send(kiv(), "definecommand", {sym("t"), sym("patcher"), sym("insertobj"), sym("toggle")});
    send(kiv(), "definecommand", {sym("t"), sym("patcher"), sym("insertobj"), sym("slider")});
    EXPECT_EQ(command_lookupinsertobj(S("toggle")), nullptr);
    EXPECT_EQ(command_lookupinsertobj(S("slider")), S("t"));

    // Instructions only for a command that exists; lookups with too few atoms answer "".
    send(kiv(), "definecommandinstructions", {sym("patcher"), sym("q"), sym("nothing here")});
    // The answer is assigned to found inside the call because send returns a temporary, whose
    // address cannot be taken; the assignment yields found itself, which has one.
    EXPECT_EQ(atom_getsym(&(found = send(kiv(), "lookupcommandinstructions", {sym("patcher"), sym("q")}))), S(""));
    send(kiv(), "definecommandinstructions", {sym("patcher"), sym("b"), sym("zooms")});
    EXPECT_EQ(atom_getsym(&(found = send(kiv(), "lookupcommandinstructions", {sym("patcher"), sym("b")}))), S("zooms"));
    EXPECT_EQ(atom_getsym(&(found = send(kiv(), "lookupcommand", {sym("patcher")}))), S(""));
    EXPECT_EQ(command_lookup(S("patcher"), S("nokey"), &n), nullptr);
}

// The shipped key commands: the single keys that place boxes, read from the
// interfaces folder's "kivkeycommands.txt"; a file's lines for anything but
// key commands are refused.
TEST_F(AppCommandsTest, TheShippedKeyCommandsPlaceBoxesAndOtherLinesAreRefused) {
    short folder = 0;
    char leaf[PATH_NAME_MAX];
    // Splits the full path into a folder number and a leaf name, the pair keycommands_readfile
    // takes. KIV_SOURCE_DIR has to be a string literal, as it is joined to the rest of the path by
    // literal concatenation.
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivkeycommands.txt", &folder, leaf), 0);
    // The answer is the number of commands defined. A lower bound is used, so keys can be added to
    // the shipped file without touching this test.
    EXPECT_GE(keycommands_readfile(leaf, folder), 20);
    const struct {
        const char *key, *cls;
    } shipped[] = {{"n", "newobj"}, {"m", "message"}, {"c", "comment"}, {"b", "button"}, {"i", "number"},
                   {"f", "flonum"}, {"s", "slider"}, {"t", "textbutton"}};
    for (const auto &k : shipped) {
        long n = 0;
        atom *record = command_lookup(S("patcher"), S(k.key), &n);
        // Stops the test here if the key is missing or its record is short, because the next lines
        // read the third and fourth atoms.
        ASSERT_EQ(n, 4) << k.key;
        EXPECT_EQ(atom_getsym(&record[2]), S("insertobj")) << k.key;
        EXPECT_EQ(atom_getsym(&record[3]), S(k.cls)) << k.key;
        EXPECT_EQ(command_lookupinsertobj(S(k.cls)), S(k.key));
    }
    atom found = send(kiv(), "lookupcommandinstructions", {sym("patcher"), sym("m")});
    EXPECT_NE(std::string(atom_getsym(&found)->name).find("Message"), std::string::npos);
    EXPECT_EQ(keycommands_readfile("missing.txt", folder), -1);

    char tmpl[] = "/tmp/kiv-keycommands-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    // One line of the three counts. The second is addressed to kiv but is not a definecommand; the
    // third is a definecommand addressed to another receiver. The temporary stream closes at the
    // end of this statement, so the file is complete before it is read.
    std::ofstream(dir / "keys.txt") << "kiv definecommand y patcher insertobj panel;\n"
                                       "kiv boxcolor 1 255 0 0 1;\nsomeone definecommand z patcher insertobj tab;\n";
    ASSERT_EQ(path_frompathname((dir / "keys.txt").c_str(), &folder, leaf), 0);
    EXPECT_EQ(keycommands_readfile(leaf, folder), 1);
    EXPECT_EQ(command_lookupinsertobj(S("panel")), S("y"));
    long n = 0;
    // The count of 1 alone would not tell which line was taken; this shows that the line for
    // another receiver defined nothing.
    EXPECT_EQ(command_lookup(S("patcher"), S("z"), &n), nullptr);
    std::filesystem::remove_all(dir);
}

// Doubles: the event notifier is a registered object whose client counts
// what it hears; the key outlets are tags whose numbers are recorded.
struct Heard {
    std::vector<std::string> messages;
    // Holds the four numbers of the latest event only, whereas messages grows with each
    // notification.
    std::vector<int32_t> data;
};
// These are globals because the notify method and the emit function are plain functions, with no
// test object through which to reach the records.
Heard g_heard;
std::vector<std::pair<intptr_t, long>> g_emitted;

// The data pointer must lead to at least four int32_t values, in the order character, key code,
// modifiers, code. They are copied out here, so the pointer need not outlive the notification.
void client_notify(void *, symbol *, symbol *msg, void *, void *data) {
    g_heard.messages.push_back(msg->name);
    auto *d = static_cast<int32_t *>(data);
    g_heard.data.assign(d, d + 4);
}
// The outlet is a small number dressed as a pointer, so it is turned back into a number and must
// not be followed.
void record_emit(void *outlet, long value) { g_emitted.push_back({reinterpret_cast<intptr_t>(outlet), value}); }

class KeyEventsTest : public AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The static initialiser registers the class on the first SetUp only; later tests in the
        // same process reuse that record.
        static class_record *c = [] {
            class_record *k = class_new("keytestclient", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
            class_addmethod(k, as_method(&client_notify), "notify", atomtype_cant, 0);
            class_register(S("nobox"), k);
            return k;
        }();
        sender = object_alloc(c);
        client = object_alloc(c);
        // The sender is registered, under a name made unique for it, before the client attaches,
        // so that its notifications have somewhere to go.
        object_register(S("nobox"), symbol_unique(), sender);
        object_attach_byptr(client, sender);
        saved_notifier = S("##eventnotifier##")->thing;
        // The key code finds its notifier through this symbol's binding, so swapping the binding
        // is enough to redirect the events.
        S("##eventnotifier##")->thing = sender;
        saved_emit = keyoutlet_emit;
        keyoutlet_emit = record_emit;
        g_heard = {};
        g_emitted.clear();
    }
    // Undoes SetUp. The outlets are emptied before the real emit function returns, because their
    // tags 1 to 4 are not addresses it could use. The client is detached while both objects still
    // exist, and only then are they freed.
    void TearDown() override {
        key_outlets(false) = {};
        key_outlets(true) = {};
        keyoutlet_emit = saved_emit;
        S("##eventnotifier##")->thing = saved_notifier;
        object_detach_byptr(client, sender);
        object_free(client);
        object_free(sender);
        AppCommandsTest::TearDown();
    }
    // Fills either the press set or the release set with the tags 1 to 4. Counting starts at 1
    // because tag 0 would be a null pointer, the same as having no outlet.
    void give_outlets(bool release) {
        for (intptr_t i = 0; i < 4; ++i) key_outlets(release).outlet[i] = reinterpret_cast<void *>(i + 1);
    }
    void *sender = nullptr, *client = nullptr, *saved_notifier = nullptr;
    void (*saved_emit)(void *, long) = nullptr;
};

TEST_F(KeyEventsTest, KeysReachTheNotifierAndTheOutletsThatExist) {
    // No key objects: the notifier still hears the press; the answer is 0.
    EXPECT_EQ(kiv_unicodekeydown('a', 38, 0, 97), 0);
    EXPECT_EQ(g_heard.messages, std::vector<std::string>{"key"});
    EXPECT_EQ(g_heard.data, (std::vector<int32_t>{'a', 38, 0, 97}));
    // Flags bit 1: notify only, answer 1.
    EXPECT_EQ(keycommand_keydown('a', 38, 0, 97, 1), 1);
    EXPECT_TRUE(g_emitted.empty());

    give_outlets(false);
    // Bit 0x200 in the modifiers: the notifier only.
    g_heard = {};
    EXPECT_EQ(kiv_unicodekeydown('a', 38, 0x200, 97), 1);
    EXPECT_EQ(g_heard.messages.size(), 1u);
    EXPECT_TRUE(g_emitted.empty());
    // A press goes right to left: code, modifiers, key code, character.
    EXPECT_EQ(kiv_unicodekeydown('a', 38, 1, 97), 1);
    // The third value is 256 because modifier bit 1 translates to 256; the other three numbers go
    // out as they came in. The tags record the firing order, 4 down to 1.
    EXPECT_EQ(g_emitted, (std::vector<std::pair<intptr_t, long>>{{4, 97}, {3, 256}, {2, 38}, {1, 'a'}}));

    // A release with key code -1 and character 0 reaches only the third and fourth outlets.
    give_outlets(true);
    // The press above has left four entries, which would otherwise be mixed with those of the
    // release.
    g_emitted.clear();
    g_heard = {};
    EXPECT_EQ(kiv_unicodekeyup(0, -1, 4, 13), 1);
    EXPECT_EQ(g_heard.messages, std::vector<std::string>{"keyup"});
    // Modifier bit 4 goes out as 4096. The key code -1 and the character 0 produce no entry at
    // all, rather than entries holding those values.
    EXPECT_EQ(g_emitted, (std::vector<std::pair<intptr_t, long>>{{4, 13}, {3, 4096}}));
}

// Needs no fixture, as each result is checked against its argument alone. Unmapped bits are
// dropped, so 0x10 | 0x200 gives 0, and codes add up for combined bits: 1 | 4 gives 256 + 4096 =
// 4352.
TEST(KeyModifiersTest, PlatformBitsBecomeTheKeyObjectsCodes) {
    const struct {
        long bits, code;
    } cases[] = {{1, 256}, {2, 512}, {0x100, 1024}, {8, 2048}, {4, 4096}, {0x10 | 0x200, 0}, {1 | 4, 256 | 4096}};
    for (const auto &c : cases) EXPECT_EQ(keycommand_modifiers(c.bits), c.code) << c.bits;
}

// ---- application commands ----------------------------------------------------------------------

TEST_F(AppCommandsTest, SchedulerSwitchesAndTheirCommandStates) {
    AppOptions &o = app_options();
    // The states below assume a running scheduler: stopping it is then available and resuming it
    // is not.
    sched_restart();
    auto state = [&](const char *command) {
        long out = 0;
        // The untyped call returns a pointer-sized value, so the state is cut back to a long by
        // way of intptr_t. The values seen below are 1, 0 and -1; -1 counts as enabled too.
        return long(reinterpret_cast<intptr_t>(object_method(kiv(), S("updatecommand"), S(command), &out)));
    };
    EXPECT_EQ(state("stopscheduler"), 1);
    EXPECT_EQ(state("resume"), 0);
    o.disableschedstop = 1;
    EXPECT_EQ(state("stopscheduler"), 0);
    // The options are shared by the whole process, so the flag is put back before anything else is
    // checked.
    o.disableschedstop = 0;
    EXPECT_EQ(state("newproj"), 1);
    EXPECT_EQ(state("about"), -1);
    EXPECT_EQ(state("midisetup"), -1) << "MIDI Setup opens its window: enabled like About";
    // While the scheduler runs, "resume" still tells the tempo keepers.
    std::vector<std::string> told;
    // The replacement hook captures nothing, so it reaches the local vector through this static
    // pointer.
    static std::vector<std::string> *g_told = nullptr;
    g_told = &told;
    auto saved = scheduler_seams().tempo_notify;
    scheduler_seams().tempo_notify = [](symbol *s) { g_told->push_back(s->name); };
    send(kiv(), "resume");
    EXPECT_EQ(told, std::vector<std::string>{"schedresumed"});
    // The hook has to be restored before the test returns, since it writes to a vector that lives
    // only as long as this function.
    scheduler_seams().tempo_notify = saved;
}

TEST_F(AppCommandsTest, NewTableIsNoLongerSupportedAndSnapToGridIsShared) {
    // Earlier posts are dropped first, so the drained text can only come from the command under
    // test.
    clear_posts();
    send(kiv(), "newtable");
    EXPECT_TRUE(has_post(drain_posts(), "kiv_newtable: no longer supported"));
    ASSERT_NE(S("g_kiv_snaptogrid")->thing, nullptr);
    // The setting travels as a pointer-sized argument, hence the cast through intptr_t;
    // object_method has no type information with which to convert a plain int.
    object_method(kiv(), S("snaptogrid"), reinterpret_cast<void *>(intptr_t(1)));
    // The symbol is bound to the address of the long itself, so code that holds the binding sees a
    // change at once, without asking the global object.
    EXPECT_EQ(*static_cast<long *>(S("g_kiv_snaptogrid")->thing), 1);
    object_method(kiv(), S("snaptogrid"), reinterpret_cast<void *>(intptr_t(0)));
    EXPECT_EQ(snaptogrid_get(), 0);
}

// ---- documents ---------------------------------------------------------------------------------

TEST_F(AppCommandsTest, OpenFileReportsNamesInUseAndMissingFiles) {
    TempFolder paths;
    int dummy = 0;
    // Any non-null binding makes the name count as in use. The address of a local will do,
    // provided the binding is cleared before the local goes away, as it is a few lines below.
    S("taken")->thing = &dummy;
    clear_posts();
    send(kiv(), "openfile", {sym("taken"), sym("a.kivpat")});
    EXPECT_TRUE(has_post(drain_posts(), "openfile: taken: symbol in use"));
    EXPECT_EQ(S("taken")->thing, &dummy) << "the binding is kept";
    S("taken")->thing = nullptr;
    send(kiv(), "openfile", {sym("fresh"), sym("nosuchfile.kivpat")});
    EXPECT_TRUE(has_post(drain_posts(), "openfile: nosuchfile.kivpat: file not found"));
    // A failed open must leave the name unbound, or the next openfile with it would be refused as
    // in use.
    EXPECT_EQ(S("fresh")->thing, nullptr);
    // closefile and exportimage of names with no patcher.
    S("notapatcher")->thing = kiv();
    send(kiv(), "closefile", {sym("notapatcher")});
    EXPECT_TRUE(has_post(drain_posts(), "closefile: no patcher associated with notapatcher"));
    EXPECT_EQ(S("notapatcher")->thing, kiv());
    S("notapatcher")->thing = nullptr;
    send(kiv(), "exportimage", {sym("nobody")});
    EXPECT_TRUE(has_post(drain_posts(), "exportimage: no patcher associated with nobody"));
    send(kiv(), "exportimage");
    EXPECT_TRUE(has_post(drain_posts(), "exportimage: missing arguments"));
    // sendtonamed reaches only a live object.
    send(kiv(), "sendtonamed", {sym("nobody"), sym("bang")});
    // An unbound name is passed over silently: no message is posted.
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(AppCommandsTest, ThePointerIsHiddenOnceAndShownOnce) {
    // The hidden state outlives a single command, so the test first makes sure it starts from a
    // visible pointer.
    ASSERT_FALSE(cursor_hidden());
    send(kiv(), "hidecursor");
    send(kiv(), "hidecursor");
    EXPECT_TRUE(cursor_hidden());
    send(kiv(), "showcursor");
    EXPECT_FALSE(cursor_hidden()) << "hides do not stack";
}

// ---- the desktop opener --------------------------------------------------------------------------

std::vector<std::vector<std::string>> g_launched;
// Takes the place of the real spawn function, so nothing is started. The copy begins at argv[1]
// because the program name is already in the list, and it ends at the null entry that closes argv.
int record_launch(const char *program, char *const argv[]) {
    std::vector<std::string> args{program};
    for (int i = 1; argv[i]; ++i) args.push_back(argv[i]);
    g_launched.push_back(args);
    return 0;
}

TEST_F(AppCommandsTest, LaunchBrowserOpensWebPagesAndDocumentsOnly) {
    auto saved = os::launch_spawn;
    os::launch_spawn = record_launch;
    g_launched.clear();
    char pattern[] = "/tmp/kiv-launch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    // Working inside the new folder matters: if a shell expanded the text below, its touch would
    // create "x" here, which is where the test looks for it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string tricky = "https://a/$(touch x)";
    send(kiv(), "launchbrowser", {sym(tricky.c_str())});
    ASSERT_EQ(g_launched.size(), 1u);
    EXPECT_EQ(g_launched[0], (std::vector<std::string>{"xdg-open", tricky})) << "one argument, exactly the text";
    EXPECT_FALSE(fs::exists(dir / "x")) << "nothing ran the text";

    // A document opens; a program, javascript: and an option-like text do not.
    fs::path doc = dir / "notes.txt", prog = dir / "run.sh";
    { std::ofstream(doc) << "hi"; }
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    // The execute bit and the #! line make run.sh a program; notes.txt has neither. The program is
    // tried below both as a file address and as a bare path.
    chmod(prog.c_str(), 0755);
    g_launched.clear();
    clear_posts();
    const struct {
        std::string address;
        bool launched;
    } cases[] = {{"file://" + doc.string(), true},
                 {"mailto:someone@example.com", true},
                 {"file://" + prog.string(), false},
                 {prog.string(), false},
                 {"javascript:alert(1)", false},
                 {"-e http://x", false},
                 {"ftp://host/file", false}};
    for (const auto &c : cases) {
        // Emptied for each address, so the size is 0 or 1 for that address alone.
        g_launched.clear();
        send(kiv(), "launchbrowser", {sym(c.address.c_str())});
        EXPECT_EQ(g_launched.size(), c.launched ? 1u : 0u) << c.address;
    }
    os::launch_spawn = saved;
    // Leaves the folder before it is removed, so later tests do not run in a working directory
    // that is gone.
    ASSERT_EQ(chdir("/"), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// ---- menus -----------------------------------------------------------------------------------------

TEST_F(AppCommandsTest, SnippetTypesComeFromTheFile) {
    TempFolder paths;
    paths.write(paths.default_path(), "audio.kivsnip", R"({"patcher":{"snippetinfo":{"type":"zomaudio"}}})");
    paths.write(paths.default_path(), "plain.kivsnip", R"({"patcher":{"boxes":[]}})");
    paths.write(paths.default_path(), "broken.kivsnip", "not json");
    // The type is read from patcher, snippetinfo, type. A file without that entry and a file that
    // is not JSON both give the empty symbol.
    EXPECT_EQ(snippet_type("audio.kivsnip", paths.default_path()), S("zomaudio"));
    EXPECT_EQ(snippet_type("plain.kivsnip", paths.default_path()), S(""));
    EXPECT_EQ(snippet_type("broken.kivsnip", paths.default_path()), S(""));
    // The file database changed: each kind's menu is refilled once.
    object_method(kiv(), S("dbupdated"));
    // Asking for the mark also clears it, which is why the second identical call answers false.
    // Each kind has its own mark, so taking the one for "box" leaves "dsp.zom" set.
    EXPECT_TRUE(clippings_take_rebuild("box"));
    EXPECT_FALSE(clippings_take_rebuild("box"));
    EXPECT_TRUE(clippings_take_rebuild("dsp.zom"));
}

// A clipping saved after the "Paste From" menu was filled shows in it once
// "updateclippings" arrives; every kind's menu is marked for refilling.
TEST_F(AppCommandsTest, UpdateClippingsRefillsThePasteFromMenu) {
    TempFolder paths;
    const short clippings = paths.add_folder("clippings");
    paths.write(clippings, "first.kivpat", R"({"patcher":{"boxes":[]}})");
    path_addpath(clippings, 0, 0);
    // Looked up before it is made because commands are registered by name and may already exist.
    // For the same reason it is not freed at the end, only taken out of the menu.
    t_command *c = jcommand_lookup(S("pastefrom_box"));
    if (!c)
        c = jcommand_new(S("pastefrom_box"), S("Paste From"), nullptr, S("kiv"), S("listclippings_box"), nullptr,
                         nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(c, nullptr);
    t_menu *menu = jmenu_new(S("clippingstest"), S("Clippings"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, 0, 0, nullptr);
    ASSERT_NE(menu, nullptr);
    // No fill is requested explicitly before the first check, so appending the command has to be
    // enough to get the folder listed.
    jmenu_appendcommand(menu, c);
    // The folder's items, in the sub-menu the global object made for it.
    auto listed = [&] {
        std::vector<std::string> out;
        // Only entries with a sub-menu are followed. Native items are numbered from 1, so the
        // inner loop runs up to and including the count.
        for (t_jmenuitem *i : *menu->items)
            if (i->submenu)
                for (long k = 1; k <= sysmenu_itemcount(i->submenu->native); ++k)
                    out.push_back(os::menu_displaytext(os::menu_item(i->submenu->native, k)->text));
        return out;
    };
    EXPECT_EQ(listed(), std::vector<std::string>{"first"});
    paths.write(clippings, "second.kivpat", R"({"patcher":{"boxes":[]}})");
    // Clears the marks already set, so the ones found later can only come from updateclippings.
    // The || stops at the first true answer: with all three marks set, three passes clear one each
    // and a fourth ends the loop.
    while (clippings_take_rebuild("box") || clippings_take_rebuild("dsp.zom") || clippings_take_rebuild("nbl.zom")) {
    }
    object_method(kiv(), S("updateclippings"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"first", "second"}));
    for (const char *kind : {"box", "dsp.zom", "nbl.zom"}) EXPECT_TRUE(clippings_take_rebuild(kind)) << kind;
    // The command stays registered after this test, so it is taken out before the menu it was in
    // is freed.
    jmenu_removecommand(menu, c);
    object_free(menu);
    path_removepath(clippings);
}

}  // namespace
}  // namespace kiv::test

// ---- templates -----------------------------------------------------------------------------------

namespace kiv::test {
namespace {

class TemplatesTest : public AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The jpatcher class has to exist before new_patcher can make one by name.
        patcher_classes_init();
        // A program named "kiv" in a folder of its own: its folder in Documents is "kiv".
        char pattern[] = "/tmp/kiv-templates-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "app");
        std::ofstream(root_ / "app" / "kiv").put('\n');
        // This must come before user_folder() is used, because that path contains the base name of
        // the program given here.
        path_startup((root_ / "app" / "kiv").c_str());
        std::error_code ec;
        // Whatever lies in the Templates folder under HOME is deleted before and after each test,
        // so every one starts with no templates. Only Documents is created again; saving a
        // template has to make the rest.
        fs::remove_all(user_folder(), ec);
        fs::create_directories(fs::path(getenv("HOME")) / "Documents");
    }
    void TearDown() override {
        std::error_code ec;
        // Done before path_shutdown, as user_folder() still asks for the program's base name.
        fs::remove_all(user_folder(), ec);
        path_shutdown();
        fs::remove_all(root_, ec);
        AppCommandsTest::TearDown();
    }
    fs::path root_;
    static fs::path user_folder() {
        return fs::path(getenv("HOME")) / "Documents" / path_appbasename() / "Templates";
    }
    // Passes the dictionary as one object atom. With none given the count is 0 and the atom
    // pointer null, so the null object stored in the atom is not used. The caller frees the
    // patcher and, separately, the dictionary.
    void *new_patcher(dictionary *d = nullptr) {
        atom a;
        atom_setobj(&a, d);
        return object_new_typed(S("nobox"), S("jpatcher"), d ? 1 : 0, d ? &a : nullptr);
    }
};

TEST_F(TemplatesTest, SavedTemplatesAreListedWithOneSuffixAndLeafNamesOnly) {
    // Starts at 7 so that the later 0 shows the count was really written, even when there is
    // nothing to list.
    long count = 7;
    EXPECT_EQ(template_list(&count, nullptr), 0);
    EXPECT_EQ(count, 0) << "no template files";
    void *p = new_patcher();
    ASSERT_NE(p, nullptr);
    clear_posts();
    EXPECT_EQ(template_save(p, S("alpha.kivpat"), 0), 0);
    EXPECT_EQ(template_save(p, S("beta"), 0), 0);
    EXPECT_TRUE(fs::exists(user_folder() / "alpha.kivpat"));
    EXPECT_FALSE(fs::exists(user_folder() / "alpha.kivpat.kivpat"));
    EXPECT_TRUE(fs::exists(user_folder() / "beta.kivpat"));
    // The file is the patcher's dictionary.
    EXPECT_NE(slurp((user_folder() / "beta.kivpat").string()).find("\"patcher\""), std::string::npos);
    // A name with a folder in it writes nothing; a blank one is refused.
    EXPECT_EQ(template_save(p, S("a/b"), 0), -1);
    EXPECT_FALSE(fs::exists(user_folder() / "a"));
    EXPECT_EQ(template_save(p, S(""), 0), -1);
    EXPECT_TRUE(has_post(drain_posts(), "can't create template with a blank name"));
    symbol **names = nullptr;
    ASSERT_EQ(template_list(&count, &names), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(names[0], S("<none>"));
    EXPECT_EQ(names[1], S("alpha"));
    EXPECT_EQ(names[2], S("beta"));
    // The array was allocated for the caller and is freed here; the symbols in it are shared and
    // are not.
    sysmem_freeptr(names);
    object_free(p);
}

TEST_F(TemplatesTest, DefaultsPerNamespaceAndNoneClears) {
    template_setdefault(S("alpha"), S("box"));
    EXPECT_EQ(template_getdefault(S("box")), S("alpha"));
    template_setdefault(S("<none>"), S("box"));
    EXPECT_EQ(template_getdefault(S("box")), S(""));
    EXPECT_EQ(template_getdefault(S("dsp.zom")), S(""));
}

TEST_F(TemplatesTest, ATemplateSeedsANewSubpatcher) {
    fs::create_directories(user_folder());
    spit((user_folder() / "seed.kivpat").string(),
         R"({"patcher":{"defrect":[10.0,20.0,300.0,200.0],"dirty":1,"gridonopen":2}})");
    void *probe = new_patcher();
    ASSERT_NE(probe, nullptr);
    // Checks the premise of the later "dirty" check on a spare patcher. If that attribute were
    // saved with the patcher, the template could rightly set it and the check would prove nothing.
    void *dirty_attr = object_attr_get(probe, S("dirty"));
    ASSERT_NE(dirty_attr, nullptr);
    ASSERT_FALSE(object_attr_get(dirty_attr, S("save")) && object_attr_getlong(dirty_attr, S("save")))
        << "the test needs an attribute that is not saved";
    object_free(probe);
    dictionary *d = dictionary_new();
    // This key names the template by its leaf without a suffix, and the patcher made from the
    // dictionary loads it while being created.
    dictionary_appendsym(d, S("newobj_subpatcher_template"), S("seed"));
    void *p = new_patcher(d);
    ASSERT_NE(p, nullptr);
    long n = 0;
    // A zero count and a null pointer ask the getter to allocate the result, which is why the test
    // frees it afterwards.
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(p, S("defrect"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(&av[0]), 10.0);
    EXPECT_DOUBLE_EQ(atom_getfloat(&av[3]), 200.0);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(p, S("dirty")), 0) << "a key not carried over and not saved is ignored";
    // The file says 2 and the attribute reads back as 1, so the value is not stored exactly as
    // written.
    EXPECT_EQ(object_attr_getlong(p, S("gridonopen")), 1);
    EXPECT_EQ(object_attr_getsym(p, S("subpatcher_template")), S("seed"));
    object_free(p);
    object_free(d);
}

// A template's toolbar additions reach the patcher once each, whatever the
// file repeats or leaves blank, and the styles it defines become the patcher's.
TEST_F(TemplatesTest, ATemplateBringsItsToolbarAdditionsAndStyles) {
    fs::create_directories(user_folder());
    spit((user_folder() / "tools.kivpat").string(),
         R"({"patcher":{"toolbaradditions":["zoomin","zoomin","",7,"snap"],)"
         R"("styles":[{"name":"tplstyle","parentstyle":"","multi":0,"default":{"bgcolor":[0.25,0.5,0.75,1.0]}}]}})");
    void *p = new_patcher();
    ASSERT_NE(p, nullptr);
    // Shows that the style is unknown beforehand, so finding it afterwards can only be due to the
    // template.
    EXPECT_EQ(style_lookup(p, S("tplstyle")), nullptr);
    ASSERT_EQ(template_load(p, S("tools")), 0);
    std::vector<std::string> added;
    for (void *item : list_items(static_cast<jpatcher *>(p)->includetoolbaritems))
        added.push_back(static_cast<symbol *>(item)->name);
    // Of "zoomin", "zoomin", "", 7 and "snap", the repeat, the blank and the number are dropped;
    // the other two keep the order of the file.
    EXPECT_EQ(added, (std::vector<std::string>{"zoomin", "snap"}));
    style_record *st = style_lookup(p, S("tplstyle"));
    ASSERT_NE(st, nullptr);
    atom buf[4];
    // Here the caller supplies the room: ap points at four atoms and n says so. The result is read
    // through ap, not buf, because the call receives the pointer's address and could redirect it.
    atom *ap = buf;
    long n = 4;
    ASSERT_EQ(style_getvalue(st, S("bgcolor"), S("bgcolor"), S("x"), &n, &ap, nullptr), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(atom_getfloat(&ap[0]), 0.25);
    object_free(p);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(AppCommandsTest, TheConsoleCommandKeepsTheConsoleAtStartup) {
    static int opened = 0;
    // The static keeps its value if the test is repeated in one process, so it is reset by hand.
    // It is static so that the lambda, which captures nothing, can count in it.
    opened = 0;
    auto saved = application_hooks().console_open;
    application_hooks().console_open = [] {
        opened++;
        return true;
    };
    app_options().kivatstartup = 0;
    send(kiv(), "kivwindow");
    send(kiv(), "kivwindow");  // already open: still kept for the next start
    EXPECT_EQ(app_options().kivatstartup, 1);
    // Both commands reached the opener, while the startup option stayed at 1: it is set, not
    // toggled.
    EXPECT_EQ(opened, 2);
    application_hooks().console_open = saved;
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

class PackageExtrasTest : public AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        char pattern[] = "/tmp/kiv-pkgextras-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char *pkg : {"first", "second"}) {
            fs::path extras = root_ / "app" / "resources" / "packages" / pkg / "extras";
            fs::create_directories(extras);
            std::ofstream(extras / (std::string(pkg) + "tool.kivpat")) << R"({"patcher":{"boxes":[]}})";
            // A file of another kind beside each patcher, which must not turn up in the menu.
            std::ofstream(extras / "notes.txt") << "not a patcher";
        }
        std::ofstream(root_ / "app" / "kiv").put('\n');
        // The order matters: old packages are forgotten, the search path is built from the new
        // program folder, the packages in it are scanned, and the extras are then refreshed from
        // that scan.
        packages_reset();
        path_startup((root_ / "app" / "kiv").c_str());
        packages_scan();
        extras_refreshpackages();
    }
    void TearDown() override {
        packages_reset();
        // Refreshing after the reset empties the extras too, so the next test does not list files
        // from a folder that is about to be removed.
        extras_refreshpackages();
        path_shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
        AppCommandsTest::TearDown();
    }
    fs::path root_;
};

// The texts of a menu's items, in order.
std::vector<std::string> menu_texts(t_menu *menu) {
    std::vector<std::string> texts;
    sysmenu *native = jmenu_getnative(menu);
    for (long i = 1; i <= sysmenu_itemcount(native); ++i) {
        char text[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(native, i, text);
        texts.push_back(text);
    }
    return texts;
}

TEST_F(PackageExtrasTest, TwoPackagesWithExtrasFillOneMenu) {
    t_command *command = jcommand_new(S("extrapackage"), S("Package Extras"), nullptr, S("kiv"),
                                      S("listextras_packages"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    t_menu *menu = jmenu_new(S("h46pkgextras"), S("Extras"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                             0, 0, nullptr);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(menu, nullptr);
    object_method(kiv(), S("listextras_packages"), menu, command);
    object_method(kiv(), S("listextras_packages"), menu, command);  // refilled, not doubled
    std::vector<std::string> texts = menu_texts(menu);
    // Sorted because the order of the two packages in the menu is not part of what is checked.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"firsttool", "secondtool"}));
    object_free(menu);
    object_free(command);
}

// The preference-editors menu: one "Name..." item per patcher of the folder
// on the search path, the audio status patcher left out.
class PreferenceEditorsTest : public AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        char pattern[] = "/tmp/kiv-prefeditors-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::path editors = root_ / "app" / "resources" / "preference-editors";
        fs::create_directories(editors);
        // Both files are valid patchers in the same folder, so only the name can account for the
        // second one being left out.
        for (const char *name : {"Midi Setup.kivpat", "Audio Status.kivpat"})
            std::ofstream(editors / name) << R"({"patcher":{"boxes":[]}})";
        std::ofstream(root_ / "app" / "kiv").put('\n');
        path_startup((root_ / "app" / "kiv").c_str());
    }
    void TearDown() override {
        path_shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
        AppCommandsTest::TearDown();
    }
    fs::path root_;
};

TEST_F(PreferenceEditorsTest, TheFoldersPatchersFillTheMenuWithoutTheAudioStatus) {
    t_command *command = jcommand_new(S("editor"), S("Preference Editors"), nullptr, S("kiv"), S("listeditors"),
                                      nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr);
    t_menu *menu = jmenu_new(S("h72prefeditors"), S("Editors"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, 0, 0, nullptr);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(menu, nullptr);
    auto fill = [&] {
        object_method(kiv(), S("listeditors"), menu, command);
        return menu_texts(menu);
    };
    // The result of the first fill is ignored; it is there so that the next one works on a menu
    // that already has items.
    fill();
    EXPECT_EQ(fill(), std::vector<std::string>{"Midi Setup..."});  // refilled, not doubled
    // The search path built again over another program folder: the menu
    // shows that folder's editors.
    path_shutdown();
    fs::path editors = root_ / "other" / "resources" / "preference-editors";
    fs::create_directories(editors);
    std::ofstream(editors / "Hid Setup.kivpat") << R"({"patcher":{"boxes":[]}})";
    // The second program is also called "kiv", so only its folder differs from the first.
    std::ofstream(root_ / "other" / "kiv").put('\n');
    path_startup((root_ / "other" / "kiv").c_str());
    // "Midi Setup..." has to be gone as well, which shows that a list kept from the earlier search
    // path is not used again.
    EXPECT_EQ(fill(), std::vector<std::string>{"Hid Setup..."});
    object_free(menu);
    object_free(command);
}

}  // namespace
}  // namespace kiv::test
