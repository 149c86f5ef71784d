// Tests of the notifications a hash table sends to the objects attached to it,
// and of the flag 0x100 that silences them for a table or for one entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "support/support.h"

namespace {

// Attaches a listener object to a fresh table for each test and records every notification the
// listener gets, in order, in one shared vector. The tests run table operations and then compare
// the recorded message names, senders and data with what they expect. The fixture empties the
// vector and makes a new table and listener before each test, so nothing carries over. A test that
// frees the table itself has to null the member, or the teardown would free it again.
struct Heard {
    std::string msg;
    void *sender;
    void *data;
};
std::vector<Heard> heard;

// The name is copied into a string, while sender and data stay bare pointers that are compared and
// not followed: in the last test the sender is already freed when it is looked at.
void *listener_notify(void *, symbol *, symbol *msg, void *sender, void *data) {
    heard.push_back({msg->name, sender, data});
    return nullptr;
}

// Built on the first call and shared by the later ones. Its objects are a bare header, since what
// they hear goes to the shared vector.
class_record *listener_class() {
    static class_record *c = [] {
        class_record *k = class_new("htnotify_listener", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&listener_notify), "notify", atomtype_cant, 0);
        return k;
    }();
    return c;
}

symbol *K(const char *s) { return gensym(s); }
// gensym gives one address per name, so a key can be matched by its pointer.
void *key_data(const char *s) { return gensym(s); }

std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const Heard &h : heard) out.push_back(h.msg);
    return out;
}

class HashtabNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::registration_init();
        heard.clear();
        table = hashtab_new(7);
        listener = object_alloc(listener_class());
        // The table is registered along with the attachment, which is why freeing it also sends
        // "willfree" and "free".
        ASSERT_EQ(object_attach_byptr_register(listener, table, gensym("nobox")), KIV_ERR_NONE);
    }
    void TearDown() override {
        // The table goes first, while the listener it notifies is still alive.
        if (table) freeobject(table);
        freeobject(listener);
    }
    hashtab *table = nullptr;
    void *listener = nullptr;
};

// The cases share one table and build on each other, so their order counts: "delete" removes the
// "a" of "store" and "replace", "chuckkey" the "b" of "store_safe". "clear" then meets an empty
// table and still announces itself. Replacing a value sends a single "hashtab_entry_new" and no
// "hashtab_entry_free".
TEST_F(HashtabNotifyTest, AttachedObjectsHearEntriesComeAndGo) {
    struct Case {
        const char *what;
        void (*op)(hashtab *t);
        std::vector<std::string> expected;
        void *data;  // of the last notification
    } cases[] = {
        {"store", [](hashtab *t) { hashtab_storesym(t, K("a"), K("x")); }, {"hashtab_entry_new"}, key_data("a")},
        {"replace", [](hashtab *t) { hashtab_storesym(t, K("a"), K("y")); }, {"hashtab_entry_new"}, key_data("a")},
        {"store_safe",
         [](hashtab *t) { hashtab_store_safe(t, K("b"), nullptr); },
         {"hashtab_entry_new"},
         key_data("b")},
        {"delete", [](hashtab *t) { hashtab_delete(t, K("a")); }, {"hashtab_entry_free"}, key_data("a")},
        {"chuckkey", [](hashtab *t) { hashtab_chuckkey(t, K("b")); }, {"hashtab_entry_free"}, key_data("b")},
        {"delete absent", [](hashtab *t) { hashtab_delete(t, K("zz")); }, {}, nullptr},
        {"clear", [](hashtab *t) { hashtab_clear(t); }, {"hashtab_free"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.op(table);
        EXPECT_EQ(messages(), c.expected);
        if (!heard.empty()) {
            EXPECT_EQ(heard.back().sender, table);
            EXPECT_EQ(heard.back().data, c.data);
        }
    }
}

TEST_F(HashtabNotifyTest, Flag0x100SilencesTheTableOrOneEntry) {
    hashtab_flags(table, ownflag_silent);
    hashtab_storesym(table, K("a"), K("x"));
    hashtab_delete(table, K("a"));
    hashtab_clear(table);
    EXPECT_TRUE(heard.empty());

    // The table may speak again, so from here on silence comes from the entry's own flag alone.
    hashtab_flags(table, 0);
    hashtab_storeflags(table, K("quiet"), K("x"), ownflag_data | ownflag_silent);
    hashtab_storeflags(table, K("loud"), K("y"), ownflag_data);
    hashtab_delete(table, K("quiet"));
    hashtab_delete(table, K("loud"));
    // Two stores and two deletes leave two messages, both about "loud".
    ASSERT_EQ(messages(), (std::vector<std::string>{"hashtab_entry_new", "hashtab_entry_free"}));
    EXPECT_EQ(heard[0].data, key_data("loud"));
    EXPECT_EQ(heard[1].data, key_data("loud"));
}

TEST_F(HashtabNotifyTest, FreeingTheTableIsHeardBeforeItsFreeFunctionRuns) {
    hashtab_storesym(table, K("a"), K("x"));
    // Drops the "hashtab_entry_new" of the store, so that just the freeing is compared.
    heard.clear();
    freeobject(table);
    // The clients are detached when the table is unregistered, before its free
    // function announces "hashtab_free" to whoever is still attached (nobody).
    EXPECT_EQ(messages(), (std::vector<std::string>{"willfree", "free"}));
    EXPECT_EQ(heard[0].sender, table);
    table = nullptr;
}

}  // namespace
