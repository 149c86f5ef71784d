// Tests of what a project answers to its search path window and to menus: the
// slot messages, the folders it searches, the development path of a device
// project, its commands and their enabling rules, its accessor attributes,
// the dependency pairs of its tree, and the open actions of its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "collsupport.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "files/search_internal.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// Drives a live project through its messages, attributes and project functions, and checks both
// the answers and the fields they change. The fixture makes a real folder holding a project file
// in a temporary place, builds a project on it before each test, and frees that project
// afterwards. Slots count from 1, and slot 1 stands for the project folder itself. Inside a test
// the order matters, because later expectations rest on earlier edits. Integer arguments travel
// through object_method as pointer-sized values, and many answers come back through out pointers.
symbol *S(const char *s) { return gensym(s); }

// Looks the folder up first and creates it only when it is not found, so asking twice for one name
// gives the same folder. An id of 0 counts as not found even when the lookup reports success.
short sub_of(short parent, const char *name) {
    short out = 0;
    if (path_getpath(parent, name, &out) == 0 && out) return out;
    EXPECT_EQ(path_createfolder(parent, name, &out), 0) << name;
    return out;
}

// The empty name asks for the path of the folder itself. A failure is reported with EXPECT because
// the fatal ASSERT macros need a function returning void.
std::string abs_of(short folder) {
    char buf[PATH_NAME_MAX];
    EXPECT_EQ(path_topathname(folder, "", buf), 0);
    return buf;
}

// Serves messages that take one integer and answer with one: the slot is widened to pointer size
// on the way in, and the returned pointer is read as a number on the way out.
long call_long(void *x, const char *msg, long slot) {
    return long(reinterpret_cast<intptr_t>(object_method(x, S(msg), reinterpret_cast<void *>(intptr_t(slot)))));
}

class SlotsTest : public ::testing::Test {
protected:
    // The project file is on disk before project_new is given the folder. If the project cannot be
    // made, the assertion ends the set-up with p still null, and the test body does not run.
    void SetUp() override {
        coll_start();
        project_init();
        clear_posts();
        folder = sub_of(paths.default_path(), "Song");
        paths.write(folder, "Song.kivproj", "{ \"autoorganize\" : 0 }");
        p = project_new(S("Song"), folder, 1);
        ASSERT_NE(p, nullptr);
    }
    // Runs even when SetUp failed, hence the check on p. The temporary folder is a member, so it
    // outlives the project freed here. Clearing the queued answers keeps a test that stopped early
    // from handing its leftovers to the next one.
    void TearDown() override {
        if (p) object_free(p);
        os::testanswer_clear();
        clear_posts();
    }
    symbol *name_of(long slot) {
        symbol *out = nullptr;
        object_method(p, S("pathslot_getname"), reinterpret_cast<void *>(intptr_t(slot)), &out);
        return out;
    }
    int32_t flags_of(long slot) {
        // Starting at -1 tells an answer that was never written from the real answer 0, which a
        // slot past the end gives.
        int32_t flags = -1;
        object_method(p, S("pathslot_getflags"), reinterpret_cast<void *>(intptr_t(slot)), &flags);
        return flags;
    }
    TempFolder paths;
    short folder = 0;
    project *p = nullptr;
};

TEST_F(SlotsTest, SlotNamesFlagsAndTheirEdits) {
    short a = sub_of(paths.default_path(), "extraA"), b = sub_of(paths.default_path(), "extraB");
    // The two additions differ only in the folder and the third argument, and land in slots 2 and
    // 3. That argument shows up as bit 0 of the flags: 0 gives 256, and 1 gives 256 + 1 = 257.
    ASSERT_GE(project_addsearchpath(p, S(abs_of(a).c_str()), 0, -1, 1, 1, nullptr, nullptr), 0);
    ASSERT_GE(project_addsearchpath(p, S(abs_of(b).c_str()), 1, -1, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(call_long(p, "pathslot_getprefsize", 0), 3);
    EXPECT_EQ(name_of(1), S("project default"));
    // The default label of an added slot is numbered one behind the slot, since slot 1 is the
    // project folder: slot 3 holds the second added path.
    EXPECT_EQ(name_of(3), S("project_searchpath_2"));
    // Included but not recursive is bit 8 only; recursive and included both bits.
    EXPECT_EQ(flags_of(2), 256);
    EXPECT_EQ(flags_of(3), 257);
    EXPECT_EQ(flags_of(9), 0);
    EXPECT_EQ(call_long(p, "pathslot_isreadonly", 1), 1);
    EXPECT_EQ(call_long(p, "pathslot_isreadonly", 2), 0);

    // Relabelled and repointed, slot 3 keeps its place, label and flags.
    object_method(p, S("pathslot_setname"), reinterpret_cast<void *>(intptr_t(3)), S("loops"));
    short c = sub_of(paths.default_path(), "extraC");
    object_method(p, S("pathslot_setpath"), reinterpret_cast<void *>(intptr_t(3)), S(abs_of(c).c_str()));
    EXPECT_EQ(name_of(3), S("loops"));
    EXPECT_EQ(flags_of(3), 257);
    symbol *where = nullptr;
    object_method(p, S("pathslot_getpath"), reinterpret_cast<void *>(intptr_t(3)), &where);
    EXPECT_EQ(project_slotat(p, 3)->path, c);
    EXPECT_TRUE(p->searchpathsdirty);

    // Slot 1 is never included in collectives and never removed.
    object_method(p, S("pathslot_setflags"), reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(257)));
    // 257 was asked for, but slot 1 drops bit 8 and keeps only the recursive bit: 257 - 256 = 1.
    EXPECT_EQ(flags_of(1), 1);
    object_method(p, S("pathslot_removeslot"), reinterpret_cast<void *>(intptr_t(1)));
    object_method(p, S("pathslot_removeslot"), reinterpret_cast<void *>(intptr_t(2)));
    // Of the two removals only the second takes effect: three slots become two, and the relabelled
    // slot 3 moves up to slot 2.
    EXPECT_EQ(call_long(p, "pathslot_getprefsize", 0), 2);
    EXPECT_EQ(project_slotat(p, 1)->projectfolder, 1);

    // The window's "add" asks for an empty slot at the end.
    object_method(p, S("pathslot_addslot"), reinterpret_cast<void *>(intptr_t(3)), nullptr,
                  reinterpret_cast<void *>(intptr_t(1)), nullptr);
    EXPECT_EQ(call_long(p, "pathslot_getprefsize", 0), 3);
    object_method(p, S("pathslot_getpath"), reinterpret_cast<void *>(intptr_t(3)), &where);
    // A slot added without a path still counts, taking the size from 2 back to 3, and its path
    // reads as a placeholder rather than null.
    EXPECT_EQ(where, S("<none>"));
}

TEST_F(SlotsTest, TheSearchedFoldersAndTheirListingFollowTheFolderRules) {
    short patchers = sub_of(folder, "patchers");
    short deep = sub_of(patchers, "deep");
    sub_of(folder, ".git");
    sub_of(folder, "CVS");
    short lib = sub_of(folder, "lib");
    // The marker file keeps the walk from going below lib, but lib itself stays searched: the
    // expected lists hold lib and not inner.
    paths.write(lib, ".kivignore", "");
    sub_of(lib, "inner");
    paths.write(patchers, "a.kivpat", "{}");
    // An item pinned to its folder.
    projectentry *e = project_createitem(p, "a.kivpat", nullptr, 1, 1, patchers);
    ASSERT_EQ(project_storeitem(p, e), 0);
    e->missing = 0;
    // Built only after the folders and the pinned item exist, so that the lists asked for below
    // can reflect them.
    project_buildpathcache(p);

    long count = 0;
    short *ids = nullptr;
    // The message returns the number of folders and also fills count and ids. The array belongs to
    // the caller, so it is copied into a vector and then released with sysmem_freeptr.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getsearchpath"), &count, &ids)), 4);
    ASSERT_NE(ids, nullptr);
    std::vector<short> got(ids, ids + count);
    sysmem_freeptr(ids);
    // The item's folder first, then the project folder and the folders it enters, each once.
    EXPECT_EQ(got, (std::vector<short>{patchers, folder, lib, deep}));

    // The path services ask the project of the current context.
    eventcontext_begin(eventkind_unknown, eventvariant_none, 0, p);
    path_getsearchpath_forcontext(&count, &ids);
    // The context ends before the next assertion, because a failed ASSERT returns at once and
    // would leave a project that TearDown frees as the current one.
    eventcontext_end();
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(std::vector<short>(ids, ids + count), got);
    sysmem_freeptr(ids);

    // The caller owns the handle; its text is copied into a string before the handle is freed.
    sysmem_handle *h = static_cast<sysmem_handle *>(object_method(p, S("pathslot_listpaths")));
    ASSERT_NE(h, nullptr);
    std::string text(h->data);
    sysmem_freehandle(h);
    // The listing keeps the plain walk order, untouched by the pinned item, and every path ends in
    // a newline, the last one included.
    EXPECT_EQ(text, abs_of(folder) + "\n" + abs_of(lib) + "\n" + abs_of(patchers) + "\n" + abs_of(deep) + "\n");
}

TEST_F(SlotsTest, TheDevelopmentPathOfADeviceProject) {
    // Not a device project: the type stays 0 and organizing is left as it was.
    p->autoorganize = 1;
    object_attr_setlong(p, S("devpathtype"), 1);
    EXPECT_EQ(p->devpathtype, 0);
    EXPECT_EQ(p->autoorganize, 1);
    p->autoorganize = 0;

    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
    ASSERT_NE(patcher, nullptr);
    // The patcher is made to look like a device before the project is created from it: it carries
    // a device name and is stored under the device key as its own object.
    object_obex_storesym(patcher, S("##devicename##"), S("Lead.akvd"));
    object_obex_store(patcher, S("##akvd##"), patcher);
    project *d = project_newfromdevicepatcher(S("Lead.akvd"), patcher);
    ASSERT_NE(d, nullptr);
    short plug = sub_of(paths.default_path(), "plug");
    short dev = sub_of(plug, "dev");
    // Gives the device its folder, the base against which a relative development path is stored
    // and resolved.
    object_attr_setlong(d, S("pluginvol"), plug);
    // Switched on by hand so that both effects can be seen: choosing a development path type turns
    // organizing off, and going back to type 0 brings this 1 back.
    d->autoorganize = 1;
    object_attr_setsym(d, S("devpath"), S(abs_of(dev).c_str()));
    object_attr_setlong(d, S("devpathtype"), 2);
    EXPECT_EQ(d->devpathtype, 2);
    EXPECT_EQ(d->autoorganize, 0);
    EXPECT_EQ(project_getdevpathfolder(d), dev);
    // Relative to the device: the absolute folder is stored relative to its folder.
    object_attr_setlong(d, S("devpathtype"), 1);
    // Here the type is set before the path, the reverse of the absolute case above. With plug as
    // the base, the absolute path of plug/dev is shortened to "./dev" and still resolves to the
    // same folder.
    object_attr_setsym(d, S("devpath"), S(abs_of(dev).c_str()));
    EXPECT_STREQ(d->devpath->name, "./dev");
    EXPECT_EQ(project_getdevpathfolder(d), dev);
    object_attr_setlong(d, S("devpathtype"), 0);
    EXPECT_EQ(d->autoorganize, 1);
    EXPECT_EQ(project_getdevpathfolder(d), 0);
    object_free(patcher);
}

TEST_F(SlotsTest, CommandsAnswerTheirEnablingRules) {
    struct Case {
        const char *command;
        long enabled;
    } cases[] = {
        {"showprojectfolder", 1}, {"showopenactions", 1}, {"consolidate", 1},     {"reloadproject", 1},
        {"projectsearchpaths", 1}, {"addnewfile", 1},      {"addexistingfile", 1}, {"dupeproject", 1},
        {"savecoll", 0},          {"exportakvd", 0},       {"sidebarsearchbarenabler", 1},
    };
    for (const Case &c : cases) {
        // Reset for each command, so a 1 can only come from this call. The return value carries
        // the enabled state; handled is a separate answer, and the unknown command below sets it
        // too while returning 0.
        long handled = 0;
        long on = long(reinterpret_cast<intptr_t>(object_method(p, S("updatecommand"), S(c.command), &handled)));
        EXPECT_EQ(on, c.enabled) << c.command;
        EXPECT_EQ(handled, 1) << c.command;
    }
    long handled = 0;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("updatecommand"), S("nosuchcommand"), &handled)), 0);
    EXPECT_EQ(handled, 1);
    // A project without a folder cannot show one.
    project *loose = project_new(S("Loose"), kProjNoFolder, 1);
    ASSERT_NE(loose, nullptr);
    // Only the command that needs a folder is disabled; the search path window stays available to
    // a project without one.
    EXPECT_EQ(object_commandenabled(loose, S("showprojectfolder")), 0);
    EXPECT_EQ(object_commandenabled(loose, S("projectsearchpaths")), 1);
    object_free(loose);
}

TEST_F(SlotsTest, AccessorAttributesAndTheirInspectorLabels) {
    struct Case {
        long index;
        uint32_t stored;
    } cases[] = {{0, 0}, {1, 0x61616161}, {2, 0x6d6d6d6d}, {3, 0x69696969}, {7, 0}};
    // The attribute speaks in small indexes while the field holds a 32-bit code. Index 2 is stored
    // as 0x6d6d6d6d and reads back as 2; index 7 is outside the table, so 0 is stored and 0 is
    // read.
    for (const Case &c : cases) {
        object_attr_setlong(p, S("akvdtype"), c.index);
        EXPECT_EQ(p->akvdtype, c.stored) << c.index;
        EXPECT_EQ(object_attr_getlong(p, S("akvdtype")), c.stored ? c.index : 0) << c.index;
    }
    object_method(p, S("setakvdtype"), reinterpret_cast<void *>(intptr_t(0x12345678)));
    // A code that matches no index reads back as 0 instead of failing.
    EXPECT_EQ(object_attr_getlong(p, S("akvdtype")), 0);

    EXPECT_EQ(object_attr_getsym(p, S("filepath")), S(paths.file(folder, "Song.kivproj").c_str()));
    project *loose = project_new(S("Loose"), kProjNoFolder, 1);
    EXPECT_EQ(object_attr_getsym(loose, S("filepath")), S(""));
    object_free(loose);

    object_attr_setlong(p, S("hideprojectwindow"), 5);
    // Any nonzero value is reduced to 1, as the 5 set here shows.
    EXPECT_EQ(p->hideprojectwindow, 1);
    object_attr_setsym(p, S("browsertext"), S("bright"));
    EXPECT_EQ(p->browsertext, S("bright"));

    class_record *c = object_class(p);
    // Reads one property of a class attribute, such as its label, and gives null when the property
    // is absent or not a symbol. The atoms are freed after the symbol is taken out; the symbol
    // itself is interned and outlives them.
    auto attrsym = [c](const char *attr, const char *what) -> symbol * {
        long n = 0;
        atom *av = nullptr;
        if (class_attr_attr_getvalueof(c, S(attr), S(what), &n, &av) != KIV_ERR_NONE || n < 1) return nullptr;
        symbol *s = atom_gettype(av) == atomtype_sym ? atom_getsym(av) : nullptr;
        sysmem_freeptr(av);
        return s;
    };
    EXPECT_EQ(attrsym("autoorganize", "label"), S("Keep Project Folder Organized"));
    EXPECT_EQ(attrsym("akvdtype", "label"), S("Kiv for Vuro Device Type"));
    EXPECT_EQ(attrsym("devpath", "style"), S("filefolder"));
    EXPECT_EQ(attrsym("sortmode", "category"), S("Project"));
    EXPECT_EQ(attrsym("filepath", "category"), nullptr);
}

TEST_F(SlotsTest, ImplicitItemsOfAPatcherAreItsDependenciesAsPairs) {
    projectentry *main = project_createitem(p, "main.kivpat", nullptr, 1, 1, 0);
    projectentry *dep = project_createitem(p, "loop.wav", nullptr, 1, 0, 0);
    ASSERT_TRUE(main && dep);
    // An implicit item is one with explicit_ at 0 whose parents table names the items that need
    // it. Both are set before the item is stored, and the key is the patcher's name, which the
    // query below uses.
    dep->explicit_ = 0;
    dep->parents = hashtab_new(0);
    hashtab_store(dep->parents, S("main.kivpat"), main);
    ASSERT_EQ(project_storeitem(p, main), 0);
    ASSERT_EQ(project_storeitem(p, dep), 0);
    void *patchers = project_categorybyname("patchers");
    long count = 0;
    atom *av = nullptr;
    // With count 0 and a null pointer the callee supplies the array. Each atom holds a pair of
    // category and name, and the test frees the pair first, because the array holds the only route
    // to it.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getimplicititemsforcategoryitem"), patchers,
                                                       S("main.kivpat"), &count, &av)),
              0);
    ASSERT_EQ(count, 1);
    auto *pair = static_cast<project_itempair *>(atom_getobj(av));
    EXPECT_EQ(pair->category, project_categoryforkind(dep->kind));
    EXPECT_EQ(pair->name, S("loop.wav"));
    sysmem_freeptr(pair);
    sysmem_freeptr(av);
    // Back to the starting state: count still holds 1 and av points to freed memory, and both
    // calls below are given them.
    count = 0;
    av = nullptr;
    // Another category, or a patcher nothing depends on.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getimplicititemsforcategoryitem"),
                                                       project_categorybyname("data"), S("loop.wav"), &count, &av)),
              -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getimplicititemsforcategoryitem"), patchers,
                                                       S("other.kivpat"), &count, &av)),
              -1);
    EXPECT_EQ(count, 0);
    // A caller's array with fewer places than the project has items.
    atom one[1];
    atom *mine = one;
    // Says that the array has one place. One dependency would fit, yet the answer is -4, because
    // the room is measured against the project's two items and not against the matches.
    count = 1;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("getimplicititemsforcategoryitem"), patchers,
                                                       S("main.kivpat"), &count, &mine)),
              -4);
}

// A receiver the open actions can reach by name.
struct Hits {
    object_header header;
    long count;
};
// The static local builds and registers the class once; later calls return the same record.
class_record *hits_class() {
    static class_record *c = [] {
        class_record *k = class_new("openactionhits", nullptr, nullptr, long(sizeof(Hits)), nullptr, 0);
        // The unary plus turns the lambda into a plain function pointer, which the cast to method
        // needs. The type list declares one integer argument and ends with 0; the handler counts
        // calls and ignores the value.
        class_addmethod(k, reinterpret_cast<method>(+[](Hits *h, long) { ++h->count; }), "hit", atomtype_long, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(SlotsTest, OpenActionsRunOnlyForContentTheUserAgreedTo) {
    auto *h = static_cast<Hits *>(object_alloc(hits_class()));
    ASSERT_NE(h, nullptr);
    h->count = 0;
    // Binding the object to the symbol lets the text in openactions.txt reach it: ";
    // k87openactions hit 1;" sends hit with 1 to whatever the symbol holds.
    S("k87openactions")->thing = h;
    short prefs = sub_of(paths.default_path(), "prefs");
    // Set before the first run, so the remembered answers go to a file in the temporary folder.
    project_settruststore("trust.json", prefs);
    paths.write(folder, "openactions.txt", "; k87openactions hit 1;\n");

    // The counter is not reset here, so the test compares with this starting value.
    long shown = alert_showncount();
    // Answers are queued before the run, since the alert takes its answer while
    // project_runopenactions is still working.
    os::testanswer_push_button(1);  // "Don't Run"
    EXPECT_EQ(project_runopenactions(p), 0);
    EXPECT_EQ(h->count, 0);
    EXPECT_EQ(alert_showncount(), shown + 1);
    EXPECT_STREQ(alert_lastshown().button[0], "Don't Run");

    os::testanswer_push_button(2);  // "Run": remembered for this content
    // The same content is asked about again, so a refusal is not remembered. The return value
    // tells whether the actions ran.
    EXPECT_EQ(project_runopenactions(p), 1);
    EXPECT_EQ(h->count, 1);
    EXPECT_EQ(project_runopenactions(p), 1);
    EXPECT_EQ(h->count, 2);
    // Three runs, two alerts: the refusal and the agreement each showed one, and the third run
    // went ahead on the remembered agreement with no answer queued.
    EXPECT_EQ(alert_showncount(), shown + 2);

    // Changed content is asked about again.
    paths.write(folder, "openactions.txt", "; k87openactions hit 1; k87openactions hit 1;\n");
    os::testanswer_push_button(1);
    EXPECT_EQ(project_runopenactions(p), 0);
    EXPECT_EQ(h->count, 2);
    // An empty queue shows that the last answer was used, so the changed text did bring up the
    // alert.
    EXPECT_EQ(os::testanswer_pending(), 0u);

    project_settruststore(nullptr, 0);
    // The symbol outlives the test, so it is unbound before the object is freed and is not left
    // pointing at freed memory.
    S("k87openactions")->thing = nullptr;
    object_free(h);
}

}  // namespace
}  // namespace kiv::test
