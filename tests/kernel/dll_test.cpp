// Tests of connection records (class "dll"): linking in front of a list,
// unlinking on free, and the monitor call.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/registration.h"
#include "kiv/kiv.h"
#include "kiv/obex.h"
#include "support/support.h"

namespace {

using kiv::connection_record;
using kiv::connection_record_new;

// Checks a chain of connection records through its link fields as records are created and freed,
// then checks what connection_monitor delivers to a stub monitor object. The stub's method appends
// its raw arguments to a file-level vector, which the fixture empties before each test so that
// call counts start from zero. A monitor is attached by setting monitorflags on the record and
// storing the object under the "monitor" symbol.
struct MonitorCall {
    void *monitor;
    symbol *s;
    long argc;
    atom *argv;
};
std::vector<MonitorCall> calls;

// The count arrives in a pointer-sized argument, so a count of 2 is the pointer value 2 and is
// cast back. Only the atom pointer is kept, so it must not be read after the caller's array is
// gone.
void *monitor_method(void *x, symbol *s, void *argc, void *argv) {
    calls.push_back({x, s, long(reinterpret_cast<intptr_t>(argc)), static_cast<atom *>(argv)});
    return nullptr;
}

// The static makes the class on the first call and returns the same pointer later. It is not
// registered, since object_alloc takes the class pointer itself.
class_record *monitor_class() {
    static class_record *c = [] {
        class_record *k = class_new("dlltest_monitor", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&monitor_method), "monitor", atomtype_cant, 0);
        return k;
    }();
    return c;
}

class DllTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::registration_init();
        calls.clear();
    }
};

TEST_F(DllTest, RecordsGoInFrontAndFreeingJoinsTheNeighbours) {
    connection_record *a = connection_record_new(nullptr);
    // The argument is the current head and the result is the new one.
    connection_record *b = connection_record_new(a);
    connection_record *c = connection_record_new(b);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(object_classname(a), gensym("dll"));
    // The list reads c, b, a: the reverse of creation, with consistent back links.
    EXPECT_EQ(c->previous, nullptr);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->previous, c);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->previous, b);
    EXPECT_EQ(a->next, nullptr);
    for (connection_record *r : {a, b, c}) EXPECT_EQ(r->monitorflags, 0u);

    freeobject(b);  // the middle one
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->previous, c);
    freeobject(c);  // the first one: the owner moves its head to a itself
    EXPECT_EQ(a->previous, nullptr);
    EXPECT_EQ(a->next, nullptr);
    freeobject(a);
}

TEST_F(DllTest, TheClassIsMadeOnceAndRegisteredNowhere) {
    EXPECT_EQ(kiv::dll_classinit(), kiv::dll_classinit());
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("dll")), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("dll")), nullptr);
}

TEST_F(DllTest, MonitorHearsUntilItsEntryIsRemoved) {
    connection_record *r = connection_record_new(nullptr);
    void *m = object_alloc(monitor_class());
    atom a[2];
    atom_setlong(a, 1);
    atom_setlong(a + 1, 2);
    kiv::connection_monitor(r, gensym("list"), 2, a);
    EXPECT_TRUE(calls.empty());  // no monitor yet

    r->monitorflags = 1;
    // The record does not own the monitor under this flag, so the test frees m itself at the end.
    object_obex_storeflags(r, gensym("monitor"), m, ownflag_notowned);
    kiv::connection_monitor(r, gensym("list"), 2, a);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].monitor, m);
    EXPECT_EQ(calls[0].s, gensym("list"));
    EXPECT_EQ(calls[0].argc, 2);
    EXPECT_EQ(calls[0].argv, a);

    // Removes the entry but leaves m alive and monitorflags at 1, so the next call finds the flag
    // without a receiver.
    object_obex_chuck(r, gensym("monitor"));
    kiv::connection_monitor(r, gensym("list"), 2, a);
    EXPECT_EQ(calls.size(), 1u);  // still monitored, but nobody to tell
    // A null record must be accepted too; the call only has to return.
    kiv::connection_monitor(nullptr, gensym("list"), 0, nullptr);
    freeobject(r);
    freeobject(m);
}

}  // namespace
