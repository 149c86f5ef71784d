// Object defaults over real patchers holding boxes of a class whose attribute
// "level" is user-settable (factory value 5): changes reach the boxes still at
// the old default, batches announce once, and the settings files hold what
// they should and nothing outside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boxes/defaults.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/attrstate.h"
#include "kiv/defaults.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// The jbox has to come first: the object's address is then also the address of its box and of the
// header at its start.
struct dftbox {
    jbox box;
    int64_t level;
};

// Null until start() has registered the class. It serves both as the once-only guard there and as
// the class that dftbox_new allocates from.
class_record *g_dft = nullptr;

// Builds a box from the arguments the patcher passes. The base box is set up first, then level is
// read from the dictionary, and jbox_ready comes last, once the box is complete.
void *dftbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<dftbox *>(object_alloc(g_dft));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // Lets the fixture get from a jbox back to its dftbox through jbox_get_object.
    x->box.object = x;
    // The second argument is used as a dictionary only if it exists and holds an object; otherwise
    // d is null.
    dictionary *d = argc > 1 && argv[1].tag == atomtype_obj ? static_cast<dictionary *>(argv[1].value.o) : nullptr;
    dictionary_getattribute(d, gensym("level"), gensym("level"), x);
    jbox_ready(&x->box);
    return x;
}
void dftbox_free(dftbox *x) { jbox_free(&x->box); }

// Records the notifications of the object it is attached to.
struct recorder {
    object_header header;
};
class_record *g_rec = nullptr;
std::vector<std::string> g_notes;
// Keeps only the two messages about defaults and drops any other notification, so a test can
// compare the whole list exactly, both in content and in number.
void *recorder_notify(recorder *, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("defaultvaluechanged") || msg == gensym("defaultupdatetransaction")) g_notes.push_back(msg->name);
    return nullptr;
}

// Runs before each test, but the classes are registered only the first time, since they stay
// registered for the whole process. A non-null g_dft marks that as done.
void start() {
    boxes_start();
    if (g_dft) return;
    g_dft = class_new("dftbox", as_method(&dftbox_new), as_method(&dftbox_free),
                      long(sizeof(dftbox)), nullptr, atomtype_gimme, 0);
    jbox_initclass(g_dft, 0);
    class_addattr(g_dft, attr_offset_new("level", gensym("long"), 0, nullptr, nullptr, long(offsetof(dftbox, level))));
    atom five;
    atom_setlong(&five, 5);
    // Attaching defaultname to level, with one atom of value 5, is what makes it user-settable.
    // The defaults object then offers it as dftbox_level, class and attribute joined by an
    // underscore, which SetUp checks.
    class_attr_addattr_atoms(g_dft, gensym("level"), "defaultname", gensym("long"), 0, 1, &five);
    atom label;
    // The label is read back from the definitions file by the dumpclass test.
    atom_setsym(&label, gensym("Level"));
    class_attr_addattr_atoms(g_dft, gensym("level"), "label", gensym("symbol"), 0, 1, &label);
    class_register(gensym("box"), g_dft);
    // The plus sign turns the captureless lambda into a plain function pointer, which as_method
    // can take. The recorder needs no setup beyond its allocation.
    g_rec = class_new("dftrecorder", as_method(+[]() -> void * { return object_alloc(g_rec); }),
                      nullptr, long(sizeof(recorder)), nullptr, 0);
    class_addmethod(g_rec, as_method(&recorder_notify), "notify", atomtype_cant, 0);
    class_register(gensym("nobox"), g_rec);
}

TempFolder *g_paths = nullptr;
// Folder ids at namespace scope, because the callbacks installed in SetUp capture nothing and read
// them when they are called later.
short g_prefs = 0, g_settings = 0;

// Each test gets three boxes in a new patcher and new temporary folders, but the defaults object
// is shared by all tests. SetUp and TearDown therefore both bring level back to 5 and clear the
// record of changes.
class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        g_paths = &paths;
        g_prefs = paths.add_folder("prefs");
        g_settings = paths.add_folder("settings");
        // The folders are redirected before defaults_get is called, so settings work done from
        // then on stays inside the temporary folder.
        defaults_folders().preferences = [](bool) { return g_prefs; };
        defaults_folders().settings = []() { return g_settings; };
        defs = defaults_get();
        ASSERT_NE(defs, nullptr);
        ASSERT_NE(object_attr_get(defs, gensym("dftbox_level")), nullptr);
        set_default(5);
        // Setting 5 may itself count as a change. Clearing the record afterwards lets a test start
        // with nothing to write.
        defaults_clearchanged();
        p = static_cast<jpatcher *>(object_new(gensym("nobox"), gensym("jpatcher")));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 3; ++i) {
            // No level is given, so the boxes start at the current default. They stand at x 0, 30
            // and 60.
            auto *b = static_cast<jbox *>(newobject_sprintf(p, "@kivclass dftbox @patching_rect %d 10 20 20", 30 * i));
            ASSERT_NE(b, nullptr);
            boxes.push_back(reinterpret_cast<dftbox *>(jbox_get_object(b)));
        }
        clear_posts();
    }
    void TearDown() override {
        // The patcher goes first, so the reset that follows has no boxes of this test left to
        // update.
        object_free(p);
        set_default(5);
        defaults_clearchanged();
    }
    // Goes through the attribute setter, so the announcement and the update of the boxes happen as
    // part of the call.
    void set_default(long v) { object_attr_setlong(defs, gensym("dftbox_level"), v); }
    std::vector<long> levels() const {
        std::vector<long> v;
        for (dftbox *b : boxes) v.push_back(long(b->level));
        return v;
    }
    TempFolder paths;
    void *defs = nullptr;
    jpatcher *p = nullptr;
    std::vector<dftbox *> boxes;
};

TEST_F(DefaultsTest, AChangedDefaultReachesBoxesStillAtTheOldValueOnly) {
    EXPECT_EQ(levels(), (std::vector<long>{5, 5, 5}));
    EXPECT_EQ(defaults_isdefault(boxes[0], gensym("level")), 1);
    object_attr_setlong(boxes[1], gensym("level"), 9);  // the user's own value
    EXPECT_EQ(defaults_isdefault(boxes[1], gensym("level")), 0);
    set_default(7);
    // Boxes 0 and 2 still held the old default 5 and move to 7. Box 1 holds 9, which differs from
    // 5, so it counts as the user's choice and stays.
    EXPECT_EQ(levels(), (std::vector<long>{7, 9, 7}));
    // The test is against the current default: 7 counts as default now, although the factory value
    // is 5.
    EXPECT_EQ(defaults_isdefault(boxes[0], gensym("level")), 1);
    EXPECT_EQ(object_attr_getlong(defs, gensym("dftbox_level")), 7);
    // The box's default test goes through the same answer.
    EXPECT_EQ(jbox_isdefaultattribute(&boxes[2]->box, gensym("level")), 1);
}

TEST_F(DefaultsTest, ABatchAnnouncesOnceAndKeepsTheFirstOldValue) {
    void *client = object_new(gensym("nobox"), gensym("dftrecorder"));
    ASSERT_EQ(object_attach_byptr_register(client, defs, gensym("nobox")), 0);
    g_notes.clear();
    defaults_beginupdate(defs);
    set_default(8);
    // The default goes 5, 8, 10 within the batch. If the second change replaced the remembered old
    // value with 8, the boxes at 5 would no longer match and would be left behind.
    set_default(10);
    EXPECT_EQ(levels(), (std::vector<long>{5, 5, 5}));  // nothing moves inside the batch
    defaults_endupdate(defs);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"defaultupdatetransaction"}));
    // The boxes held the first old value (5), so they take the last new one.
    EXPECT_EQ(levels(), (std::vector<long>{10, 10, 10}));
    g_notes.clear();
    set_default(11);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"defaultvaluechanged"}));
    // Detached before it is freed, so the shared defaults object keeps no link to a dead client.
    object_detach_byptr(client, defs);
    object_free(client);
}

TEST_F(DefaultsTest, TheSettingsFileIsWrittenOnlyAfterAChangeWithOnlyNonFactoryValues) {
    // SetUp cleared the record of changes, so this call finds nothing to save and must not create
    // the file.
    defaults_writesettings();
    EXPECT_FALSE(paths.exists(g_prefs, "defaults.kivdefaults"));
    set_default(6);
    defaults_writesettings();
    const std::string text = paths.read(g_prefs, "defaults.kivdefaults");
    EXPECT_NE(text.find("\"dftbox_level\""), std::string::npos) << text;
    // Only the changed default: nothing else of the registered classes.
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("defaults.kivdefaults", g_prefs, &d), 0);
    void *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("defaults"), &sub), 0);
    // The sub-dictionary belongs to d: it is read before d is freed and is not freed by itself.
    EXPECT_EQ(dictionary_getentrycount(static_cast<dictionary *>(sub)), 1);
    object_free(d);
    // Back at the factory value: the file holds nothing.
    set_default(5);
    // Going back to 5 is a change too and must rewrite the file. If it were skipped, the old 6
    // would remain on disk. The defaults entry is still present, only empty.
    defaults_writesettings();
    ASSERT_EQ(dictionary_read("defaults.kivdefaults", g_prefs, &d), 0);
    ASSERT_EQ(dictionary_getdictionary(d, gensym("defaults"), &sub), 0);
    EXPECT_EQ(dictionary_getentrycount(static_cast<dictionary *>(sub)), 0);
    object_free(d);
}

// Sends a one-name message to the defaults object. The callers ignore the result and judge by the
// files and values left behind.
long skin(void *defs, const char *selector, const char *name) {
    atom a, rv;
    atom_setsym(&a, gensym(name));
    atom_setlong(&rv, 0);
    return object_method_typed(defs, gensym(selector), 1, &a, &rv);
}

TEST_F(DefaultsTest, SettingsSaveAndLoadRoundTripInsideTheirFolderOnly) {
    set_default(12);
    skin(defs, "saveskin", "mine");
    ASSERT_TRUE(paths.exists(g_settings, "mine.kivdefaults"));
    // Moves away from the saved 12 so that loading has a visible effect. The boxes follow to 3,
    // which is then the old default, and so they follow again to 12 on loading.
    set_default(3);
    EXPECT_EQ(levels(), (std::vector<long>{3, 3, 3}));
    skin(defs, "loadskin", "mine");
    EXPECT_EQ(object_attr_getlong(defs, gensym("dftbox_level")), 12);
    EXPECT_EQ(levels(), (std::vector<long>{12, 12, 12}));

    // Names that leave the folder write and read nothing.
    const auto before = paths.list(paths.default_path());
    // The names cover a step to the parent with a file name, a separator inside the name, and the
    // bare parent. Both saving and loading are tried with each, and the listings must come out as
    // before.
    for (const char *bad : {"../x", "a/b", ".."}) {
        skin(defs, "saveskin", bad);
        skin(defs, "loadskin", bad);
    }
    EXPECT_EQ(paths.list(paths.default_path()), before);
    EXPECT_EQ(paths.list(g_settings), (std::vector<std::string>{"mine.kivdefaults"}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(paths.folder(g_settings)).parent_path().parent_path() /
                                         "x.kivdefaults"));

    // Back to the factory values in one step.
    atom rv;
    object_method_typed(defs, gensym("defaultdefaults"), 0, nullptr, &rv);
    EXPECT_EQ(levels(), (std::vector<long>{5, 5, 5}));
}

TEST_F(DefaultsTest, APatcherOwnDefaultsWinInsideItAndNewPrototypesCarryThem) {
    dictionary *proto = static_cast<dictionary *>(object_method(defs, gensym("createoverriddenprototype"), g_dft));
    ASSERT_NE(proto, nullptr);
    int64_t v = 0;
    set_default(4);
    // The first prototype, built while the default was 5, is discarded. The second must report 4,
    // which shows that a prototype takes the default current at the time it is made.
    object_free(proto);
    proto = static_cast<dictionary *>(object_method(defs, gensym("createoverriddenprototype"), g_dft));
    ASSERT_EQ(dictionary_getlong(proto, gensym("level"), &v), 0);
    EXPECT_EQ(v, 4);
    object_free(proto);

    void *own = object_new(gensym("nobox"), gensym("defaults"));
    object_method(own, gensym("initnameddefault"), gensym("dftbox"), gensym("level"));
    // The new object starts from the global default in force, 4, and not from the factory value 5.
    EXPECT_EQ(object_attr_getlong(own, gensym("dftbox_level")), 4);
    object_obex_store(p, gensym("defaults"), own);
    // The boxes stand at 4, which is also the old value here, so a change to the patcher's own
    // defaults carries them to 20.
    object_attr_setlong(own, gensym("dftbox_level"), 20);
    EXPECT_EQ(levels(), (std::vector<long>{20, 20, 20}));
    // The global default no longer reaches this patcher.
    set_default(2);
    EXPECT_EQ(levels(), (std::vector<long>{20, 20, 20}));
    // The entry is cleared before the object is freed; otherwise the patcher, which lives until
    // TearDown, would keep a dangling pointer.
    object_obex_store(p, gensym("defaults"), nullptr);
    object_free(own);
}

TEST_F(DefaultsTest, DumpClassWritesOneDefinitionPerUserSettableAttribute) {
    short defines = paths.add_folder("definitions");
    static short s_defines = 0;
    s_defines = defines;
    // SetUp does not set this callback, so the test keeps the old one and puts it back at the end
    // for later tests.
    auto saved = defaults_folders().definitions;
    defaults_folders().definitions = []() { return s_defines; };
    atom args[2];
    atom_setsym(&args[0], gensym("dftbox"));
    atom_setsym(&args[1], gensym("box"));
    atom rv;
    object_method_typed(defs, gensym("dumpclass"), 2, args, &rv);
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("dftbox.kivdefines", defines, &d), 0);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("definitions"), &n, &av), 0);
    // The class has other attributes from jbox, such as patching_rect, but level alone was given a
    // defaultname, so there is one definition.
    ASSERT_EQ(n, 1);
    auto *e = static_cast<dictionary *>(atom_getobj(&av[0]));
    symbol *cls = nullptr, *attr = nullptr, *label = nullptr;
    int64_t deflt = 0;
    dictionary_getsym(e, gensym("class"), &cls);
    dictionary_getsym(e, gensym("attr"), &attr);
    dictionary_getsym(e, gensym("label"), &label);
    dictionary_getlong(e, gensym("default"), &deflt);
    // gensym returns the same pointer for the same text, so symbols can be compared directly.
    EXPECT_EQ(cls, gensym("dftbox"));
    EXPECT_EQ(attr, gensym("level"));
    EXPECT_EQ(label, gensym("Level"));
    EXPECT_EQ(deflt, 5);
    object_free(d);

    clear_posts();
    atom_setsym(&args[0], gensym("nosuchclass"));
    // The count is 1 this time, so the namespace still held in args[1] is not passed.
    object_method_typed(defs, gensym("dumpclass"), 1, args, &rv);
    EXPECT_TRUE(has_post(drain_posts(), "defaults dump: unknown class nosuchclass"));
    defaults_folders().definitions = saved;
}

TEST_F(DefaultsTest, NamedPatcherValuesFallBackToParentsThenToEveryPatcher) {
    atom a[3];
    atom_setlong(&a[0], 1);
    atom_setlong(&a[1], 2);
    atom_setlong(&a[2], 3);
    atom out[2];
    long n = 0;
    // Nothing is stored for k yet, neither for this patcher nor for all of them, so the lookup
    // gives -1.
    EXPECT_EQ(patcher_getdefault(p, gensym("k"), &n, out, 2), -1);
    // The pointer value -1 stands for every patcher and selects the shared table that lookups fall
    // back to.
    void *all = reinterpret_cast<void *>(intptr_t(-1));
    patcher_setdefault(all, gensym("k"), 1, a);
    EXPECT_EQ(patcher_getdefault(p, gensym("k"), &n, out, 2), 0);
    EXPECT_EQ(n, 1);
    // Stores 2 and 3 for this patcher, which now hide the shared value 1; the second atom read
    // back is therefore 3.
    patcher_setdefault(p, gensym("k"), 2, a + 1);
    EXPECT_EQ(patcher_getdefault(p, gensym("k"), &n, out, 2), 0);
    EXPECT_EQ(atom_getlong(&out[1]), 3);
    patcher_setdefault(p, gensym("k"), 3, a);
    EXPECT_EQ(patcher_getdefault(p, gensym("k"), &n, out, 2), -2);  // never past the caller's room
    // The true length is reported even though three atoms do not fit in two, so a caller can see
    // how much room is needed.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(patcher_removedefault(p, gensym("k")), 0);
    // Removal does not fall back as lookup does: the shared value still exists, but this patcher
    // has none of its own left, so the answer is -1.
    EXPECT_EQ(patcher_removedefault(p, gensym("k")), -1);
    // The shared value outlives the patcher and has to be removed here, or later tests would find
    // it.
    EXPECT_EQ(patcher_removedefault(all, gensym("k")), 0);
}

}  // namespace
}  // namespace kiv::test
