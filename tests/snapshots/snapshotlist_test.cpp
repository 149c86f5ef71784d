// Snapshot lists on their owners: a new list, restoring, deleting and moving
// with the current snapshot kept, proposed names, saving and reopening a
// patcher's list, undoable sidebar edits, and the upkeep of file snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kiv/binbuf.h"
#include "kiv/fileusage.h"
#include "projects/deplist.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/attrstate.h"
#include "kiv/subclass.h"
#include "kiv/attribute.h"
#include "kiv/sysmem.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/searchpath.h"
#include "os/testanswer.h"
#include "snapfixture.h"
#include "snapshots/snapshotfile.h"
#include "snapshots/snapshotlist.h"
#include "support/support.h"

namespace kiv::test::snap {
namespace {

// Asking for the count also runs the pending check of file snapshots, so entries that the check
// drops are gone before the names are read by index.
std::vector<std::string> names(void *o) {
    std::vector<std::string> out;
    long n = ask(o, "getnumsnapshots");
    for (long i = 0; i < n; ++i) out.push_back(name_at(o, i));
    return out;
}

TEST(SnapshotListTest, ANewListIsEmptyAndRestoringItDoesNothing) {
    Docs docs;
    Owner *o = owner_new();
    snapshotlist *x = list_of(o);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ask(o, "getnumsnapshots"), 0);
    // -1 means that there is no current snapshot, as index 0 would name a real one.
    EXPECT_EQ(ask(o, "getcurrentsnapshot"), -1);
    EXPECT_EQ(ask(o, "restoreenabled"), 0);
    EXPECT_EQ(object_attr_getlong(o, S("snapshotvalid")), 1);
    // The watcher is attached after the queries and just before the restore, so its count covers
    // the restore alone. An empty restore must neither apply a payload nor notify anyone.
    Watcher w(o);
    send(o, "restore");
    EXPECT_EQ(o->applies, 0);
    EXPECT_EQ(w.count(), 0);
    owner_free(o);
}

TEST(SnapshotListTest, ARestoreFromInsideARestoreIsCancelled) {
    Docs docs;
    Owner *o = owner_new();
    o->value = 1;
    send(o, "addsnapshot");
    o->value = 2;
    // With this set, applying a snapshot leads to a second restore while the first is still
    // running. Only the inner one is cancelled: applies ends at 1, and the outer restore still
    // brings back the value 1.
    o->reenter = 1;
    clear_posts();
    send(o, "restore", "0");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "recursive snapshot restore - cancelled"));
    EXPECT_EQ(o->applies, 1);
    EXPECT_EQ(o->value, 1);
    owner_free(o);
}

TEST(SnapshotListTest, DeletingAndMovingKeepTheCurrentSnapshot) {
    Docs docs;
    Owner *o = owner_new();
    // The position 3 lies past the end each time, so every snapshot is put last: A goes to 0, B to
    // 1 and C to 2.
    for (const char *n : {"A", "B", "C"}) send(o, "addsnapshot", std::string("3 ") + n);
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B", "C"}));
    send(o, "setcurrentsnapshot");
    object_method(o, S("setcurrentsnapshot"), reinterpret_cast<void *>(0));
    // The untyped call passes plain indexes as pointers. Snapshot 0 goes to 3, which is past the
    // last index 2, so A lands at the end. The current index then follows A from 0 to 2 instead of
    // staying on the number.
    object_method(o, S("movesnapshot"), reinterpret_cast<void *>(0), reinterpret_cast<void *>(3));
    EXPECT_EQ(names(o), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(ask(o, "getcurrentsnapshot"), 2);
    // Deleting another snapshot keeps A current at its new place.
    send(o, "deletesnapshot", "0");
    EXPECT_EQ(names(o), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(ask(o, "getcurrentsnapshot"), 1);
    // Deleting the current one makes the first current.
    send(o, "deletesnapshot", "1");
    EXPECT_EQ(names(o), (std::vector<std::string>{"C"}));
    EXPECT_EQ(ask(o, "getcurrentsnapshot"), 0);
    owner_free(o);
}

TEST(SnapshotListTest, ProposedNamesCountOnFromTheTrailingNumber) {
    Docs docs;
    Owner *o = owner_new("Foo");
    send(o, "addsnapshot", "0 Foo");
    send(o, "addsnapshot", "1 Foo[1]");
    send(o, "addsnapshot", "2 Bar[7]");
    auto proposed = [&](long i) {
        return std::string(static_cast<symbol *>(object_method(o, S("proposename"), reinterpret_cast<void *>(i)))->name);
    };
    // -1 stands for no particular snapshot. Foo and Foo[1] are taken, so the next free number is
    // 2; for snapshot 2, Bar[7] counts on to Bar[8] although the lower Bar numbers are unused.
    EXPECT_EQ(proposed(-1), "Foo[2]");
    EXPECT_EQ(proposed(2), "Bar[8]");
    owner_free(o);
}

TEST(SnapshotListTest, SnapshotsAskedForOnAnotherThreadAreTakenOnTheMainThread) {
    Docs docs;
    Owner *o = owner_new();
    o->value = 4;
    // The thread is joined before the list is looked at, so the message has been sent completely
    // and there is no race in the check below.
    std::thread([o] { send(o, "addsnapshot", "0 Later"); }).join();
    // Nothing may be added yet: the request has only been queued. Running the queue on this
    // thread, the main one, is what takes the snapshot.
    EXPECT_EQ(list_of(o)->containers->size(), 0u);
    kiv::sched_runqueue();
    EXPECT_EQ(names(o), (std::vector<std::string>{"Later"}));
    owner_free(o);
}

TEST(SnapshotListTest, AnOwnerWithAnEmptyListSavesOnlyAutosave) {
    Docs docs;
    Owner *o = owner_new();
    dictionary *d = dictionary_new();
    snapshotlist_appendtodictionary(list_of(o), d);
    // An empty list leaves no entry for itself or for a current snapshot, so the saved form of an
    // owner without snapshots stays small.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"autosave"}));
    object_free(d);
    owner_free(o);
}

// The messages that act on snapshots and the snapshot attributes carry the
// mark "snapshot" 1; the plain queries and the non-snapshot attribute do not.
TEST(SnapshotListTest, OnlyTheSnapshotMessagesAndAttributesAreMarked) {
    Docs docs;
    Owner *o = owner_new();
    // Gives "missing" for a selector without a method object and "none" for a method without the
    // mark, so a misspelt selector cannot pass as an unmarked one. The return type is spelled out
    // because the branches return both literals and a std::string.
    auto method_mark = [&](const char *selector) -> std::string {
        void *mo = object_getmethod_object(o, S(selector));
        if (!mo) return "missing";
        if (!object_attr_get(mo, S("snapshot"))) return "none";
        return std::to_string(object_attr_getlong(mo, S("snapshot")));
    };
    for (const char *marked : {"snapshot", "restore", "addsnapshot", "deletesnapshot", "setsnapshotname",
                               "movesnapshot", "setembedsnapshot", "exportsnapshot", "importsnapshot"})
        EXPECT_EQ(method_mark(marked), "1") << marked;
    for (const char *plain : {"getnumsnapshots", "setcurrentsnapshot", "getcurrentsnapshot", "applysnapshot",
                              "proposename", "devalidatesnapshot", "filetype"})
        EXPECT_EQ(method_mark(plain), "none") << plain;
    auto attr_mark = [&](const char *name) {
        long n = 0;
        atom *av = nullptr;
        // A failed lookup and an empty value both count as unmarked. The literal is 0L because
        // both returns of the lambda must have the same type, long, for its return type to be
        // deduced.
        if (object_attr_attr_getvalueof(o, S(name), S("snapshot"), &n, &av) != KIV_ERR_NONE || n < 1) return 0L;
        long v = long(atom_getlong(av));
        sysmem_freeptr(av);
        return v;
    };
    EXPECT_EQ(attr_mark("autosave"), 1);
    EXPECT_EQ(attr_mark("snapshotvalid"), 1);
    // A message added to the owner afterwards is not marked: the setting was cleared.
    object_addmethod(o, reinterpret_cast<method>(+[](void *) -> void * { return nullptr; }), "laterone",
                     atomtype_cant, 0);
    EXPECT_EQ(method_mark("laterone"), "none");
    owner_free(o);
}

TEST(SnapshotListTest, EmbeddingIsReadBackAndAMomentarySnapshotIsCached) {
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot");
    // Switches embedding off first and on afterwards, so both values are read back whatever the
    // list starts with.
    object_method(o, S("setembedsnapshot"), reinterpret_cast<void *>(0), reinterpret_cast<void *>(0));
    EXPECT_EQ(ask(o, "getembedsnapshot", 0, true), 0);
    object_method(o, S("setembedsnapshot"), reinterpret_cast<void *>(0), reinterpret_cast<void *>(1));
    EXPECT_EQ(ask(o, "getembedsnapshot", 0, true), 1);
    long before = o->payloads;
    // Three reads build one payload, because the first result is cached. Each read still hands out
    // an object and an atom array that the caller must free, and freeing them must not spoil the
    // cache for the next read.
    for (int i = 0; i < 3; ++i) {
        long ac = 0;
        atom *av = nullptr;
        snapshotlist_getvalueof(list_of(o), &ac, &av);
        ASSERT_EQ(ac, 1);
        object_free(atom_getobj(av));
        sysmem_freeptr(av);
    }
    EXPECT_EQ(o->payloads, before + 1);
    // Devalidating drops the cached snapshot, so the next request has to build a payload again and
    // the counter reaches before + 2.
    snapshotlist_devalidate_snapshot(list_of(o));
    dictionary *d = nullptr;
    snapshotlist_momentary_snapshot(list_of(o), &d);
    object_free(d);
    EXPECT_EQ(o->payloads, before + 2);
    owner_free(o);
}

// ---- a real patcher ----

struct SnapshotPatcherTest : ::testing::Test {
    Docs docs;
    void *patcher = nullptr;
    void *hub = nullptr;
    void SetUp() override {
        patcher = jpatcher_new_untitled_named("MyPatch");
        ASSERT_NE(patcher, nullptr);
        // The hub is created inside the patcher and starts at 0.5. It is what gives the patcher a
        // value for snapshots to keep and bring back.
        hub = hub_new(patcher, 0.5);
        ASSERT_NE(object_method(patcher, S("getsnapshotlist")), nullptr);
    }
    void TearDown() override {
        // A test that frees the patcher itself must set the pointer to null, or it would be freed
        // twice here.
        if (patcher) object_free(patcher);
    }
    // Builds a patcher from an empty dictionary, so it has no file. The dictionary is released
    // once the patcher has been made, and the name is set afterwards as an attribute because the
    // dictionary carries none.
    static void *jpatcher_new_untitled_named(const char *name) {
        dictionary *d = dictionary_new();
        atom a;
        atom_setobj(&a, d);
        void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
        object_free(d);
        if (p) object_attr_setsym(p, S("name"), S(name));
        return p;
    }
};

TEST_F(SnapshotPatcherTest, SavingAndReopeningKeepsNamesOrderAndCurrent) {
    // The three values differ, so the value restored at the end tells which snapshot was used. The
    // snapshots get no name of their own and take the patcher's, which is why "MyPatch" appears
    // twice in the expected list.
    for (double v : {0.1, 0.2, 0.3}) {
        hub_set(hub, v);
        send(patcher, "addsnapshot");
    }
    object_method(patcher, S("setsnapshotname"), reinterpret_cast<void *>(1), S("Middle"));
    object_method(patcher, S("setcurrentsnapshot"), reinterpret_cast<void *>(1));
    dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(patcher, d);
    void *inner = nullptr;
    // Saving nests the patcher under the key "patcher", and the constructor wants that inner
    // dictionary. It belongs to d, so d is freed last.
    ASSERT_EQ(dictionary_getdictionary(d, S("patcher"), &inner), KIV_ERR_NONE);
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(inner), S("autosave")));
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(inner), S("snapshot")));
    atom a;
    atom_setobj(&a, inner);
    void *copy = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    ASSERT_NE(copy, nullptr);
    object_attr_setsym(copy, S("name"), S("MyPatch"));
    // The new hub starts at 0, so the 0.2 checked below can only come from the restored middle
    // snapshot.
    void *hub2 = hub_new(copy, 0);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"MyPatch", "Middle", "MyPatch"}));
    EXPECT_EQ(ask(copy, "getcurrentsnapshot"), 1);
    // The current snapshot comes back on load.
    EXPECT_EQ(snapshotlist_initial_restore(list_of(copy)), 1);
    EXPECT_DOUBLE_EQ(hub_value(hub2), 0.2);
    object_free(copy);
    object_free(d);
}

TEST_F(SnapshotPatcherTest, ASidebarAddIsOneUndoStep) {
    void *controller = jpatcher_get_controller(patcher);
    ASSERT_NE(controller, nullptr);
    // Edits made between begin and end are recorded for undo. The context is closed before undo
    // and redo are sent, so those are not taken for edits from the sidebar.
    eventcontext_begin(eventkind_ui, 772, 0, patcher);
    send(patcher, "addsnapshot", "0 First");
    eventcontext_end();
    ASSERT_EQ(names(patcher), (std::vector<std::string>{"First"}));
    EXPECT_TRUE(object_method(controller, S("canundo")) != nullptr);
    // Symbols are unique for each text, so comparing the pointers compares the names.
    EXPECT_EQ(static_cast<symbol *>(object_method(controller, S("topundocategory"))), S("snapshotlist"));
    object_method(controller, S("undo"));
    EXPECT_EQ(ask(patcher, "getnumsnapshots"), 0);
    object_method(controller, S("redo"));
    EXPECT_EQ(names(patcher), (std::vector<std::string>{"First"}));
    // Outside the sidebar's context an edit is not recorded.
    send(patcher, "addsnapshot", "1 Second");
    // The newest recorded step is still the redone add of First, as the add of Second was not
    // recorded. This undo therefore takes First away and leaves Second in the list.
    object_method(controller, S("undo"));
    EXPECT_EQ(names(patcher), (std::vector<std::string>{"Second"}));
}

TEST_F(SnapshotPatcherTest, AFileSnapshotOfAPatcherCarriesItsNameAndHubValues) {
    send(patcher, "addsnapshot", "Foo.kivsnap");
    dictionary *d = read_json(docs.snapshots() + "/Foo.kivsnap");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"filetype", "version", "minorversion", "name", "origin", "type",
                                                    "subtype", "embed", "snapshot"}));
    symbol *origin = nullptr, *type = nullptr, *subtype = nullptr;
    dictionary_getsym(d, S("origin"), &origin);
    dictionary_getsym(d, S("type"), &type);
    dictionary_getsym(d, S("subtype"), &subtype);
    EXPECT_EQ(origin, S("MyPatch"));
    EXPECT_EQ(type, S("patcher"));
    EXPECT_EQ(subtype, S("Undefined"));
    void *payload = nullptr, *values = nullptr;
    dictionary_getdictionary(d, S("snapshot"), &payload);
    ASSERT_NE(payload, nullptr);
    // A patcher's payload keeps the hub's values in a dictionary of their own, so the entry must
    // be there even though the rest of the file looks like that of a plain owner.
    EXPECT_EQ(dictionary_getdictionary(static_cast<dictionary *>(payload), S("valuedictionary"), &values), KIV_ERR_NONE);
    object_free(d);
}

TEST_F(SnapshotPatcherTest, AutosaveTakesASnapshotOnlyWhenThePatcherIsSavedToAFile) {
    // The patcher's attribute and the list's "autosave" are two names for one setting, so writing
    // the first must show up in the second.
    object_attr_setlong(patcher, S("autosavesnapshot"), 1);
    EXPECT_EQ(object_attr_getlong(patcher, S("autosave")), 1);
    dictionary *d = dictionary_new();
    // Writing the patcher into a dictionary is not a save to a file, so the count must still be 0
    // afterwards even with autosave on.
    jpatcher_appendtodictionary(patcher, d);
    object_free(d);
    EXPECT_EQ(ask(patcher, "getnumsnapshots"), 0);
    ASSERT_EQ(jpatcher_saveto(patcher, nullptr, "Auto.kivpat", docs.paths.default_path()), KIV_ERR_NONE);
    EXPECT_EQ(ask(patcher, "getnumsnapshots"), 1);
    // The value changes between the two saves, so it can be seen whether the second save refreshed
    // the snapshot.
    hub_set(hub, 0.75);
    ASSERT_EQ(jpatcher_saveto(patcher, nullptr, "Auto.kivpat", docs.paths.default_path()), KIV_ERR_NONE);
    // The current snapshot is replaced, not added to.
    EXPECT_EQ(ask(patcher, "getnumsnapshots"), 1);
    // Clears the value first, so that 0.75 can only come back through the restore.
    hub_set(hub, 0);
    send(patcher, "restore", "0");
    EXPECT_DOUBLE_EQ(hub_value(hub), 0.75);
    // The file holds the list with it.
    const std::string text = read_text(docs.paths.file(docs.paths.default_path(), "Auto.kivpat"));
    EXPECT_NE(text.find("\"snapshotlist\""), std::string::npos);
}

TEST_F(SnapshotPatcherTest, SavedUnderANewNameItsEmbeddedSnapshotsTakeThatOrigin) {
    send(patcher, "addsnapshot", "0 Kept");
    ASSERT_EQ(jpatcher_saveto(patcher, nullptr, "Renamed.kivpat", docs.paths.default_path()), KIV_ERR_NONE);
    symbol *name = jpatcher_get_name(patcher);
    // Guards the test itself: if the save had left the name as it was, the origin check below
    // would prove nothing.
    ASSERT_NE(name, S("MyPatch"));
    snapshotlist *x = list_of(patcher);
    dictionary *snap = kiv::snapshots::container_snapshot((*x->containers)[0]);
    symbol *origin = nullptr;
    dictionary_getsym(snap, S("origin"), &origin);
    // The origin stored in the snapshot follows the patcher's new name, while the snapshot's own
    // name, checked next, stays "Kept".
    EXPECT_EQ(origin, name);
    EXPECT_EQ(names(patcher), (std::vector<std::string>{"Kept"}));
}

TEST(SnapshotUpkeepTest, AFileSnapshotOfAnotherOriginIsDroppedAndItsFileKept) {
    Docs docs;
    Owner *other = owner_new("Other");
    send(other, "addsnapshot", "Theirs.kivsnap");
    owner_free(other);
    Owner *o = owner_new("MyPatch");
    path_setdefault(kiv::snapshots::folder_pathid(docs.snapshots().c_str()), 0);
    // The file is found, but its origin is "Other" and this owner is "MyPatch". The entry is gone
    // by the time the count is asked for; only the entry goes, never the file.
    send(o, "importsnapshot", "Theirs");
    path_setdefault(docs.paths.default_path(), 1);
    EXPECT_EQ(ask(o, "getnumsnapshots"), 0);
    EXPECT_TRUE(exists(docs.snapshots() + "/Theirs.kivsnap"));
    owner_free(o);
}

TEST_F(SnapshotPatcherTest, AChangedParameterValueDevalidatesTheCurrentSnapshot) {
    send(patcher, "addsnapshot");
    EXPECT_EQ(object_attr_getlong(patcher, S("snapshotvalid")), 1);
    object_notify(hub, S("param_valuechanged"), nullptr);  // not a user change
    EXPECT_EQ(object_attr_getlong(patcher, S("snapshotvalid")), 1);
    // A non-null argument marks a change made by the user, and only such a change makes the
    // current snapshot out of date.
    object_notify(hub, S("param_valuechanged"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getlong(patcher, S("snapshotvalid")), 0);
    // A restore without an index uses the current snapshot. The values then match it again, so it
    // counts as valid once more.
    send(patcher, "restore");
    EXPECT_EQ(object_attr_getlong(patcher, S("snapshotvalid")), 1);
}

TEST_F(SnapshotPatcherTest, TheFilesOfFileSnapshotsAreDependencies) {
    send(patcher, "addsnapshot", "Scene.kivsnap");
    send(patcher, "addsnapshot");  // embedded: no file
    std::vector<std::string> files;
    binbuf *w = binbuf_new();
    snapshotlist_fileusage(list_of(patcher), w);
    object_free(w);
    // The files are read from the patcher's own dependency list, not from the buffer passed above.
    // The list is a new object that has to be freed here.
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(patcher));
    ASSERT_NE(l, nullptr);
    for (dependency *d : *l->deps) files.push_back(d->name->name);
    EXPECT_EQ(files, (std::vector<std::string>{"Scene.kivsnap"}));
    object_free(l);
}

// ---- upkeep of file snapshots ----

TEST(SnapshotUpkeepTest, OfTwoContainersWithOneFileIdTheSecondGoesUnlessEmbedded) {
    Docs docs;
    for (int embedded : {0, 1}) {
        Owner *o = owner_new();
        send(o, "addsnapshot", "Foo.kivsnap");
        snapshotlist *x = list_of(o);
        // Copies the container, so the second entry carries the same "snapshotfileid" as the
        // first. That shared id is what makes it a duplicate for the check.
        dictionary *copy = dictionary_clone((*x->containers)[0]);
        dictionary *c = kiv::snapshots::container_new(
            dictionary_clone(kiv::snapshots::container_snapshot(copy)));
        dictionary *snap = kiv::snapshots::container_snapshot(c);
        // The old entry is deleted before the new one is added, so the key exists once with the
        // value under test. The name is replaced the same way, to tell the two snapshots apart.
        dictionary_deleteentry(snap, S("embed"));
        dictionary_appendlong(snap, S("embed"), embedded);
        dictionary_deleteentry(snap, S("name"));
        dictionary_appendsym(snap, S("name"), S("Second"));
        object_method(x, S("appendcontainer"), c, reinterpret_cast<void *>(1));
        // The list keeps its entry after this reference has been released, as the embedded case
        // shows by still listing "Second".
        object_free(c);
        object_free(copy);
        // Only marks the list as due for a check. The count that names() asks for below is what
        // runs it.
        snapshotlist_forceupdatefilesnapshots(x);
        if (embedded)
            EXPECT_EQ(names(o), (std::vector<std::string>{"Foo", "Second"}));
        else
            EXPECT_EQ(names(o), (std::vector<std::string>{"Foo"}));
        owner_free(o);
    }
}

TEST(SnapshotUpkeepTest, TheCheckRunsOnceUntilTheListIsMarkedStale) {
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot");
    snapshotlist *x = list_of(o);
    // Taken after the add, when a check is due. The first query runs it and the second finds
    // nothing to do, which gives before + 1. Marking the list stale allows exactly one more.
    long before = x->passes;
    ask(o, "getnumsnapshots");
    ask(o, "getnumsnapshots");
    EXPECT_EQ(x->passes, before + 1);
    snapshotlist_forceupdatefilesnapshots(x);
    ask(o, "getnumsnapshots");
    EXPECT_EQ(x->passes, before + 2);
    owner_free(o);
}

TEST(SnapshotUpkeepTest, ASnapshotWhoseFileWentAwayStaysAndIsMissing) {
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot", "Gone.kivsnap");
    std::filesystem::remove(docs.snapshots() + "/Gone.kivsnap");
    // Without this the list could answer from its last check, which was made while the file might
    // still have been there.
    snapshotlist_forceupdatefilesnapshots(list_of(o));
    EXPECT_EQ(names(o), (std::vector<std::string>{"Gone"}));
    // A lost file is reported as missing, and the entry keeps its name and place in the list.
    EXPECT_EQ(ask(o, "getsnapshotmissing", 0, true), 1);
    owner_free(o);
}

TEST_F(SnapshotPatcherTest, FreeingAnUntitledPatcherDeletesOnlyTheFilesItsListWrote) {
    // Renamed before the snapshot is taken, so the file's origin is already the untitled name and
    // the entry is not dropped as one of another patcher.
    object_attr_setsym(patcher, S("name"), S("Untitled3"));
    send(patcher, "addsnapshot", "Mine.kivsnap");
    const std::string mine = docs.snapshots() + "/Mine.kivsnap";
    ASSERT_TRUE(exists(mine));
    // A snapshot file the user has, imported into the list.
    const std::string theirs = docs.root + "/Theirs.kivsnap";
    // The copy has the same origin, so the import accepts it. Its path differs, and with it the
    // file id, so it is a second entry and not a duplicate of Mine.
    std::filesystem::copy_file(mine, theirs);
    path_setdefault(kiv::snapshots::folder_pathid(docs.root.c_str()), 0);
    send(patcher, "importsnapshot", "Theirs.kivsnap");
    path_setdefault(docs.paths.default_path(), 1);
    ASSERT_EQ(ask(patcher, "getnumsnapshots"), 2);
    // Freeing the patcher is what triggers the cleanup. Mine was written by this list and goes;
    // Theirs was only imported and has to stay.
    object_free(patcher);
    patcher = nullptr;
    EXPECT_FALSE(exists(mine));
    EXPECT_TRUE(exists(theirs));
}


// Export All and Import, as the sidebar's toolbar sends them: the folder and
// the files come from the dialogs (answered here by the test-answer queue).
struct ExportImport : ::testing::Test {
    Docs docs;
    std::string folder;
    void SetUp() override {
        os::testanswer_clear();
        folder = docs.root + "/Exported";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // Each test must use up the answers it queued. One left over means that a dialog which
        // should have opened did not.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to give comparable
        // results.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ExportImport, ExportAllWritesEverySnapshotIntoTheChosenFolderAndImportReadsThemBack) {
    Owner *o = owner_new();
    const double values[] = {1.5, 2.5, 3.5, 4.5};
    // The names cover the hard cases: two equal ones that need different files, one whose file
    // name is already taken by the user, and one with a path separator that must not lead out of
    // the folder.
    const char *const words[] = {"Intro", "Verse", "Intro", "../Escape"};
    for (int i = 0; i < 4; ++i) {
        o->value = values[i];
        object_method_typed(o, S("addsnapshot"), 0, nullptr, nullptr);
        object_method(o, S("setsnapshotname"), reinterpret_cast<void *>(intptr_t(i)), S(words[i]));
    }
    // A file of the user's with a snapshot's name is neither replaced nor read.
    write_text(folder + "/Verse.kivsnap", "my notes");
    os::testanswer_push_path(folder);
    send(o, "exportallsnapshots");
    const std::vector<std::string> written = files();
    // Five files are expected: one for each of the four snapshots, and the user's own
    // Verse.kivsnap.
    ASSERT_EQ(written.size(), 5u) << ::testing::PrintToString(written);
    EXPECT_EQ(read_text(folder + "/Verse.kivsnap"), "my notes");
    // Nothing left the folder: the name with separators became one file name.
    EXPECT_FALSE(exists(docs.root + "/Escape.kivsnap"));
    EXPECT_TRUE(exists(folder + "/.._Escape.kivsnap")) << ::testing::PrintToString(written);
    EXPECT_TRUE(exists(folder + "/Intro.kivsnap"));
    EXPECT_EQ(names(o).size(), 4u);  // the list is unchanged

    // Into another owner: the chosen files come back as its snapshots, and
    // a file that is no snapshot is named in an error.
    Owner *other = owner_new("MyPatch");
    for (const std::string &f : written) os::testanswer_push_path(folder + "/" + f);
    // The dialog's answers are read one after another, so the empty path is needed to end the
    // selection after the five files.
    os::testanswer_push_path("");  // the end of the chosen files
    clear_posts();
    send(other, "importsnapshots");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "could not read snapshot: Verse.kivsnap")) << posts.size();
    std::vector<std::string> got = names(other);
    std::sort(got.begin(), got.end());
    // The name comes from inside the file and not from its file name, so "../Escape" returns with
    // its slash although the file is called .._Escape. The dot sorts before the letters.
    EXPECT_EQ(got, (std::vector<std::string>{"../Escape", "Intro", "Intro", "Verse"}));
    // Each restores the values it was taken with.
    for (long i = 0; i < 4; ++i) {
        send(other, "restore", std::to_string(i));
        const std::string n = name_at(other, i);
        // The order after the import depends on the file names, so each snapshot is looked up by
        // name. "Intro" is not checked, as two snapshots with different values share that name.
        if (n == "Verse") EXPECT_EQ(other->value, 2.5);
        if (n == "../Escape") EXPECT_EQ(other->value, 4.5);
    }
    // Importing a file again replaces its snapshot instead of adding one.
    os::testanswer_push_path(folder + "/Intro.kivsnap");
    os::testanswer_push_path("");
    send(other, "importsnapshots");
    EXPECT_EQ(names(other).size(), 4u);
    owner_free(other);
    owner_free(o);
}

TEST_F(ExportImport, CancelledDialogsChangeNothing) {
    Owner *o = owner_new();
    send(o, "addsnapshot");
    // An empty path is the answer of a cancelled dialog. The export must then write no file, and
    // the import below must also stay silent, since cancelling is not an error.
    os::testanswer_push_path("");
    send(o, "exportallsnapshots");
    EXPECT_TRUE(files().empty());
    os::testanswer_push_path("");
    clear_posts();
    send(o, "importsnapshots");
    EXPECT_TRUE(drain_posts().empty());
    EXPECT_EQ(names(o).size(), 1u);
    // An owner without snapshots asks for no folder.
    Owner *empty = owner_new();
    send(empty, "exportallsnapshots");
    owner_free(empty);
    owner_free(o);
}

}  // namespace
}  // namespace kiv::test::snap
