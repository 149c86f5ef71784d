// The workspace store: the single "kivworkspace" object, entries by name,
// membership, the quit snapshot and the store's end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/preferences.h"
#include "app/workspace.h"
#include "appfixture.h"
#include "kiv/kiv.h"

namespace {

using kiv::test::AppTest;
// Exercises the one workspace store through its public calls and looks at its fields through
// workspace_peek, which gives null while there is no store. Dictionaries go in by name and come
// back as the same pointers, and a snapshot is a copy of them that is then either dropped or
// handed to the save hook. The store and its hooks outlive a single test, so the fixture puts the
// hooks back and frees the store after each one. The quit tasks run in a child process.
symbol *S(const char *s) { return gensym(s); }

// The caller owns the result until kivworkspace_setdata accepts it; from then on the store does.
dictionary *dict_with(long value) {
    dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("value"), value);
    return d;
}

// Gives -1 for a null dictionary as well as for a missing value, so the tests store positive
// numbers only.
long value_of(dictionary *d) {
    int64_t v = -1;
    if (!d || dictionary_getlong(d, S("value"), &v) != KIV_ERR_NONE) return -1;
    return long(v);
}

// The dictionary found still belongs to the store, so it is read here and not freed.
long stored_value(const char *name) {
    dictionary *d = nullptr;
    if (kivworkspace_getdata(S(name), &d) != KIV_ERR_NONE) return -1;
    return value_of(d);
}

class WorkspaceTest : public AppTest {
protected:
    void TearDown() override {
        // The hooks go back before the store is freed, so that nothing run by the free can reach a
        // test's own hook.
        kiv::workspace_hooks() = saved_hooks_;
        if (void *x = kiv::workspace_peek()) object_free(x);
        AppTest::TearDown();
    }
    // Copied when the fixture is constructed, before a test body can change the hooks.
    kiv::WorkspaceHooks saved_hooks_ = kiv::workspace_hooks();
};

TEST_F(WorkspaceTest, KeysJoinThePrefixAndTheNameWithinTheLimit) {
    EXPECT_STREQ(kivworkspace_key(S("mypatch"))->name, "kivworkspacedata-mypatch");
    EXPECT_STREQ(kivworkspace_key(S(""))->name, "kivworkspacedata-");
    const std::string longname(300, 'n');
    const std::string key = kivworkspace_key(S(longname.c_str()))->name;
    EXPECT_EQ(key.size(), 127u);
    // The limit is 127 characters. The prefix takes 17 of them, so 110 of the 300 letters are
    // left.
    EXPECT_EQ(key, "kivworkspacedata-" + std::string(127 - 17, 'n'));
    EXPECT_EQ(kivworkspace_key(nullptr), nullptr);
}

TEST_F(WorkspaceTest, OneStoreKnownToTheGlobalObject) {
    EXPECT_EQ(kiv::workspace_peek(), nullptr);
    void *x = kivworkspace_get();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kivworkspace_get(), x);
    EXPECT_EQ(object_classname(x), S("kivworkspace"));
    EXPECT_EQ(object_namespace(x), S("nobox"));
    void *stored = nullptr;
    ASSERT_EQ(object_obex_lookup(kiv::kivobject_get(), S("workspace"), &stored), KIV_ERR_NONE);
    EXPECT_EQ(stored, x);
    // A second store cannot be made through the class.
    EXPECT_EQ(object_new(S("nobox"), S("kivworkspace")), nullptr);
    auto *w = static_cast<kiv::t_kivworkspace *>(x);
    EXPECT_EQ(w->restoring, 0);
    EXPECT_EQ(w->restore, 0);
    EXPECT_EQ(w->snapshotactive, 0);
    EXPECT_EQ(w->snapshot, nullptr);

    // Freeing it forgets it everywhere; the next store starts empty.
    ASSERT_EQ(kivworkspace_setdata(S("p"), dict_with(1)), KIV_ERR_NONE);
    // From here on x, w and stored point to freed memory and must not be used.
    object_free(x);
    EXPECT_EQ(kiv::workspace_peek(), nullptr);
    EXPECT_NE(object_obex_lookup(kiv::kivobject_get(), S("workspace"), &stored), KIV_ERR_NONE);
    ASSERT_NE(kivworkspace_get(), nullptr);
    EXPECT_EQ(stored_value("p"), -1);
    EXPECT_EQ(dictionary_getentrycount(kiv::workspace_peek()->data), 0);
}

TEST_F(WorkspaceTest, EntriesAreStoredReplacedAndDeletedByName) {
    // A pointer that is not null and is never followed: the check below then shows that a failed
    // lookup sets the result to null instead of leaving it alone.
    dictionary *out = reinterpret_cast<dictionary *>(1);
    EXPECT_EQ(kivworkspace_getdata(S("p"), &out), KIV_ERR_GENERIC);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(kivworkspace_setdata(S("p"), dict_with(1)), KIV_ERR_NONE);
    ASSERT_EQ(kivworkspace_setdata(S("q"), dict_with(5)), KIV_ERR_NONE);
    EXPECT_TRUE(dictionary_hasentry(kiv::workspace_peek()->data, S("kivworkspacedata-p")));
    // Storing twice under one name keeps only the second dictionary.
    dictionary *second = dict_with(2);
    ASSERT_EQ(kivworkspace_setdata(S("p"), second), KIV_ERR_NONE);
    ASSERT_EQ(kivworkspace_getdata(S("p"), &out), KIV_ERR_NONE);
    // The same pointer comes back, so the store keeps the dictionary it was given and not a copy.
    EXPECT_EQ(out, second);
    EXPECT_EQ(dictionary_getentrycount(kiv::workspace_peek()->data), 2);
    // The very dictionary stored again stays alive and stored.
    ASSERT_EQ(kivworkspace_setdata(S("p"), second), KIV_ERR_NONE);
    EXPECT_EQ(stored_value("p"), 2);

    EXPECT_EQ(kivworkspace_deletedata(S("p")), KIV_ERR_NONE);
    EXPECT_EQ(stored_value("p"), -1);
    EXPECT_EQ(stored_value("q"), 5);
    EXPECT_EQ(kivworkspace_deletedata(S("p")), KIV_ERR_GENERIC);

    // Bad arguments are refused without storing anything.
    dictionary *d = dict_with(3);
    EXPECT_EQ(kivworkspace_setdata(nullptr, d), KIV_ERR_GENERIC);
    EXPECT_EQ(kivworkspace_setdata(S("r"), nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(kivworkspace_getdata(S("q"), nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(dictionary_getentrycount(kiv::workspace_peek()->data), 1);
    // Every call that was given it refused it, so it still belongs to the test.
    dictionary_free(d);
}

TEST_F(WorkspaceTest, MembershipIsTheMembersList) {
    EXPECT_EQ(kivworkspace_ismember(kiv::kivobject_get()), 0);  // no store yet
    auto *w = static_cast<kiv::t_kivworkspace *>(kivworkspace_get());
    dictionary *member = dictionary_new();
    dictionary *stranger = dictionary_new();
    // The member is put straight into the list that the membership check reads.
    linklist_append(w->members, member);
    EXPECT_EQ(kivworkspace_ismember(member), 1);
    EXPECT_EQ(kivworkspace_ismember(stranger), 0);
    EXPECT_EQ(kivworkspace_ismember(nullptr), 0);
    // The store does not own its members.
    object_free(w);
    // Reading the class name after the store is gone shows that the list did not free its member.
    EXPECT_EQ(object_classname(member), S("dictionary"));
    dictionary_free(member);
    dictionary_free(stranger);
}

// The hook receives nothing but the snapshot, so what it saw is left in these globals.
long g_saved_calls = 0;
long g_saved_value = 0;
long record_snapshot(dictionary *snap) {
    ++g_saved_calls;
    dictionary *d = nullptr;
    void *found = nullptr;
    // A snapshot holds its entries under the full key, prefix included.
    if (dictionary_getdictionary(snap, S("kivworkspacedata-p"), &found) == KIV_ERR_NONE)
        d = static_cast<dictionary *>(found);
    // Becomes -1 when the snapshot has no entry "p", because d is then still null.
    g_saved_value = value_of(d);
    return 0;
}

TEST_F(WorkspaceTest, AQuitSnapshotIsACopyThatIsSavedOrDropped) {
    kiv::workspace_hooks().save_snapshot = record_snapshot;
    g_saved_calls = 0;
    ASSERT_EQ(kivworkspace_setdata(S("p"), dict_with(1)), KIV_ERR_NONE);
    kiv::t_kivworkspace *w = kiv::workspace_peek();

    // A cancelled quit: the entries unchanged, no snapshot, nothing saved.
    kivworkspace_snapshot();
    EXPECT_EQ(w->snapshotactive, 1);
    ASSERT_NE(w->snapshot, nullptr);
    kivworkspace_dropsnapshot();
    EXPECT_EQ(w->snapshotactive, 0);
    EXPECT_EQ(w->snapshot, nullptr);
    EXPECT_EQ(stored_value("p"), 1);
    EXPECT_EQ(g_saved_calls, 0);

    // A fresh snapshot replaces an earlier one and does not follow later changes.
    kivworkspace_snapshot();
    ASSERT_EQ(kivworkspace_setdata(S("p"), dict_with(2)), KIV_ERR_NONE);
    kivworkspace_snapshot();
    ASSERT_EQ(kivworkspace_setdata(S("p"), dict_with(3)), KIV_ERR_NONE);
    // The first snapshot held 1, the second was taken when the entry was 2, and the entry is now
    // 3. The hook therefore sees 2, while the store keeps 3.
    kivworkspace_endsnapshot();
    EXPECT_EQ(g_saved_calls, 1);
    EXPECT_EQ(g_saved_value, 2);
    EXPECT_EQ(w->snapshotactive, 0);
    EXPECT_EQ(w->snapshot, nullptr);
    EXPECT_EQ(stored_value("p"), 3);
    // Ending with no snapshot saves nothing.
    kivworkspace_endsnapshot();
    EXPECT_EQ(g_saved_calls, 1);
}

TEST_F(WorkspaceTest, NothingSavesTheSnapshotYet) {
    EXPECT_EQ(kiv::workspace_hooks().save_snapshot(nullptr), -1);
    kivworkspace_setdata(S("p"), dict_with(1));
    kivworkspace_snapshot();
    kivworkspace_endsnapshot();  // runs the default hook and frees the copy
    // The default hook reports failure with -1, and the copy is released all the same.
    EXPECT_EQ(kiv::workspace_peek()->snapshot, nullptr);
}

TEST_F(WorkspaceTest, TheQuitTasksFreeTheStore) {
    // In a child: running the quit tasks here would end other suites' state.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A failed assertion in the child would not reach the parent's results, so the outcome is
        // gathered in a bool and passed on as the exit status.
        bool ok = kivworkspace_get() != nullptr && kivworkspace_setdata(S("p"), dict_with(1)) == KIV_ERR_NONE;
        quittask_runall();
        ok = ok && kiv::workspace_peek() == nullptr;
        // Leaves without running exit handlers or flushing the output buffers copied from the
        // parent, which would otherwise print their text twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only when the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
