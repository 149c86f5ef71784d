// Tests of time values on a test owner class: values in any unit read back
// in it, follow the tempo, schedule on the scheduler or the global keeper,
// rate-limit their callback (also across a scheduler stop and resume),
// quantize, keep a minimum and move with the owner's transport.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "platform/itm_internal.h"
#include "support/atoms.h"
#include "support/timedriver.h"

namespace {

using kiv::as_method;
using kiv::test::TimeDriver;

// gensym interns its text, so two calls with equal text give the same pointer. The tests rely on
// this when they compare symbols with EXPECT_EQ.
symbol *S(const char *t) { return gensym(t); }

// owner_tick receives only its owner, so it reaches the clock through this pointer. It is valid
// between SetUp and TearDown, which sets it back to null.
TimeDriver *g_time = nullptr;

// object_alloc makes instances from the size given to class_new and runs no C++ constructor. The
// two vectors are therefore pointers to members of the fixture, filled in by SetUp and not freed
// here.
struct Owner {
    object_header header;
    void *obex;
    std::vector<double> *calls;        // times the callback ran at
    std::vector<time_object *> *told;  // "reschedule" arguments
};

void owner_tick(Owner *o, long) { o->calls->push_back(g_time->now()); }
// Only records which time value had to move and schedules nothing again, so a test can tell a move
// from a new run.
void *owner_reschedule(Owner *o, time_object *t) {
    o->told->push_back(t);
    return nullptr;
}
// The tests never free what time_new gave them; the owner does it here by name. A name the test
// made no time value for gives null and is passed over.
void owner_free(Owner *o) {
    if (time_object *t = time_getnamed(o, S("interval"))) object_free(t);
    if (time_object *t = time_getnamed(o, S("grid"))) object_free(t);
}

// Built on the first call and kept for the whole process, so each test's owner shares one class
// record.
class_record *owner_class() {
    static class_record *c = [] {
        class_record *r = class_new("timeowner", nullptr, as_method(&owner_free), long(sizeof(Owner)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(Owner, obex)));
        class_addmethod(r, as_method(&owner_reschedule), "reschedule", atomtype_cant, 0);
        // The flags decide which companion attributes the class gets: with these it has "defer"
        // and "transport" but no "lookahead", as the first test checks.
        class_time_addattr(r, "interval", "Interval", 0x0010 | 0x0020 | 0x0100 | 0x4000);
        class_time_addattr(r, "grid", "Grid", 0);
        // This attribute has no field in Owner. It is the target that time_listen writes
        // milliseconds to.
        class_addattr(r, attribute_new("period", S("float64"), 0, nullptr, nullptr));
        return r;
    }();
    return c;
}

// The count goes in as the room available, 16 atoms, and comes back as the number parsed, to which
// the vector is then cut.
std::vector<atom> atoms_of(const char *text) {
    std::vector<atom> v(16);
    short n = 16;
    atoms_fromtext(text, &n, v.data());
    v.resize(size_t(n));
    return v;
}

class TimeValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        itm_initclass();
        time_ = std::make_unique<TimeDriver>();
        g_time = time_.get();
        // The global keeper outlives each test, so it is put in a known state before the owner
        // exists and again after the owner is gone.
        reset_global();
        o_ = static_cast<Owner *>(object_alloc(owner_class()));
        o_->calls = &calls_;
        o_->told = &told_;
    }
    void TearDown() override {
        // The owner goes first, since owner_free still has time values to free while the driver
        // and the keeper are there.
        object_free(o_);
        reset_global();
        time_.reset();
        g_time = nullptr;
    }
    static void reset_global() {
        itm *g = itm_getglobal();
        itm_pause(g);
        // At tempo 120 a quarter note lasts 60000 / 120 = 500 ms, the base of the numbers expected
        // below.
        object_attr_setfloat(g, S("tempo"), 120);
        itm_seek(g, itm_getticks(g), 0, 0);
    }
    time_object *make(const char *attr, long flags) {
        return time_new(o_, S(attr), as_method(&owner_tick), flags);
    }
    // Goes through the attribute rather than the time object, so the attribute's own parsing and
    // refusing of values is what gets tested.
    void set(const char *attr, const char *text) {
        std::vector<atom> a = atoms_of(text);
        object_attr_setvalueof(o_, S(attr), long(a.size()), a.data());
    }
    std::string get(const char *attr) {
        long n = 0;
        // A null pointer with a zero count asks the getter to allocate the atoms itself.
        atom *a = nullptr;
        object_attr_getvalueof(o_, S(attr), &n, &a);
        return kiv::test::text_freeing(n, a);
    }
    std::unique_ptr<TimeDriver> time_;
    Owner *o_ = nullptr;
    std::vector<double> calls_;
    std::vector<time_object *> told_;
};

TEST_F(TimeValueTest, TheAttributeDeclaresItsUnitsAndCompanions) {
    EXPECT_EQ(object_attr_attr_getsym(o_, S("interval"), S("style")), S("time"));
    EXPECT_EQ(object_attr_attr_getsym(o_, S("interval"), S("units")), S("ms"));
    EXPECT_EQ(object_attr_attr_getsym(o_, S("interval"), S("category")), S("Timing"));
    EXPECT_NE(class_attr_get(owner_class(), S("defer")), nullptr);
    EXPECT_NE(class_attr_get(owner_class(), S("transport")), nullptr);
    EXPECT_EQ(class_attr_get(owner_class(), S("lookahead")), nullptr);
    EXPECT_EQ(object_attr_attr_getsym(o_, S("defer"), S("timeobj")), S("interval"));
    // An owner without time values has no transport name.
    EXPECT_EQ(object_attr_getsym(o_, S("transport")), S(""));
    // The companions act on a time object, so one must exist before "defer" is set. The value is
    // then checked both in the object's field and through the attribute.
    time_object *t = make("interval", 0x0010 | 0x0020);
    set("defer", "1");
    EXPECT_EQ(t->defer, 1);
    EXPECT_EQ(get("defer"), "1");
}

TEST_F(TimeValueTest, ANoteValueFollowsTheTempoAndItsListener) {
    time_object *t = make("interval", 0);
    set("interval", "4n");
    EXPECT_EQ(get("interval"), "4n notevalues");
    EXPECT_DOUBLE_EQ(time_getms(t), 500);
    EXPECT_FALSE(time_isfixedunit(t));
    // Listening writes "period" at once, 500 here. The tempo change below writes it again with no
    // further call from the test.
    time_listen(t, S("period"));
    EXPECT_DOUBLE_EQ(object_attr_getfloat(o_, S("period")), 500);
    // Halving the tempo doubles the length: 60000 / 60 = 1000 ms.
    object_attr_setfloat(itm_getglobal(), S("tempo"), 60);
    EXPECT_DOUBLE_EQ(time_getms(t), 1000);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(o_, S("period")), 1000);
}

TEST_F(TimeValueTest, FixedOnlyValuesStoreMilliseconds) {
    // With this flag a note value is turned into milliseconds when it is set, so 4n is stored as
    // 500 ms and counts as fixed.
    time_object *t = make("interval", 0x0004);
    set("interval", "4n");
    EXPECT_EQ(get("interval"), "500. ms");
    EXPECT_TRUE(time_isfixedunit(t));
    // A bad value leaves the value alone.
    set("interval", "xyz");
    EXPECT_EQ(get("interval"), "500. ms");
    // A value with a selector in front.
    time_setvalue(t, S("0:0:2"), 1, atoms_of("hz").data());
    EXPECT_EQ(get("interval"), "2000. ms");  // fixed-only values land in ms
    EXPECT_DOUBLE_EQ(time_getms(t), 2000);
    // With no atoms the selector alone is the value: 8n at tempo 120 is half of 500 ms.
    time_setvalue(t, S("8n"), 0, nullptr);
    EXPECT_EQ(get("interval"), "250. ms");
}

TEST_F(TimeValueTest, TheRateLimitRunsTheCallbackOncePerInterval) {
    time_object *t = make("interval", 0x0010 | 0x0020);
    set("interval", "100 ms");
    time_schedule_limit(t, nullptr);
    time_->run_to(30);
    // The call at 0 ran at once, so this one has to wait for 100. The next call finds it waiting
    // and adds no run of its own, which leaves two runs in all.
    time_schedule_limit(t, nullptr);
    time_schedule_limit(t, nullptr);
    time_->run_to(300);
    EXPECT_EQ(calls_, (std::vector<double>{0, 100}));
}

TEST_F(TimeValueTest, ARateLimitedCallIsNotLostAcrossAStopAndResume) {
    time_object *t = make("interval", 0x0010 | 0x0020);
    set("interval", "100 ms");
    time_schedule_limit(t, nullptr);
    time_->run_to(30);
    time_schedule_limit(t, nullptr);
    time_->run_to(40);
    kiv::sched_stop();  // drops the pending clock
    time_->run_to(60);
    kiv::sched_restart();
    time_->run_to(70);
    // The run owed since 30 lost its clock in the stop. This call must bring it back once, still
    // at 100, counted from the run at 0 and not from the resume.
    time_schedule_limit(t, nullptr);
    time_->run_to(300);
    EXPECT_EQ(calls_, (std::vector<double>{0, 100}));
}

TEST_F(TimeValueTest, TempoRelativeValuesRunOnTheGlobalKeeper) {
    time_object *t = make("interval", 0x0010 | 0x0020);
    set("interval", "4n");
    // SetUp leaves the keeper paused, and a value in note units waits on its ticks, so the keeper
    // must run before 4n can come due.
    itm_resume(itm_getglobal());
    time_schedule(t, nullptr);
    time_->run_to(499);
    EXPECT_TRUE(calls_.empty());
    time_->run_to(500);
    EXPECT_EQ(calls_, (std::vector<double>{500}));
    time_now(t, nullptr);
    // Running to the time already reached adds no time, so the second run comes from time_now and
    // not from another wait of 4n.
    time_->run_to(500);
    EXPECT_EQ(calls_.size(), 2u);
    time_schedule(t, nullptr);
    // Stopped before it falls due at 1000, the event must stay silent although the clock goes on
    // to 2000.
    time_stop(t);
    time_->run_to(2000);
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(TimeValueTest, AMinimumKeepsSmallerValuesOut) {
    time_object *t = make("interval", 0x4000);
    set("interval", "4n");
    atom a;
    atom_setsym(&a, S("8n"));
    // A quarter note is 480 ticks, so the minimum 8n is 240. A 16n of 120 ticks is refused and the
    // old value stays, while 8n itself is equal to the minimum and gets in.
    ASSERT_EQ(object_attr_setvalueof(t, S("positiveminimum"), 1, &a), 0);
    set("interval", "16n");
    EXPECT_EQ(get("interval"), "4n notevalues");
    set("interval", "8n");
    EXPECT_EQ(get("interval"), "8n notevalues");
    set("interval", "50 ms");  // 48 ticks
    EXPECT_EQ(get("interval"), "8n notevalues");
    // The grid value has no minimum flag: a minimum is refused.
    time_object *g = make("grid", 0);
    EXPECT_NE(object_attr_setvalueof(g, S("positiveminimum"), 1, &a), 0);
}

TEST_F(TimeValueTest, QuantizingToAGrid) {
    time_object *t = make("interval", 0);
    time_object *q = make("grid", 0);
    itm *g = itm_getglobal();
    // Each expected delay added to its position lands on a grid line: 100 + 140 = 240 for 8n, 1000
    // + 440 = 1440 = 3 * 480 for 4n. On a line already, as at 480, the delay is 0. From 30 a plain
    // 4n would end at 510, and the 16n grid of 120 ticks brings it to 480.
    struct Case {
        const char *grid, *value;
        double position, expected;
    } cases[] = {
        {"8n", "0 ticks", 100, 140}, {"8n", "0 ticks", 480, 0},    {"16n", "4n", 30, 450},
        {"4n", "0 ticks", 1000, 440}, {"4n", "0 ticks", 1200, 240},
    };
    for (const Case &c : cases) {
        set("grid", c.grid);
        set("interval", c.value);
        itm_seek(g, itm_getticks(g), c.position, 0);
        EXPECT_DOUBLE_EQ(time_calcquantize(t, g, q), c.expected) << c.grid << " " << c.value << " at " << c.position;
    }
}

TEST_F(TimeValueTest, TheTransportMovesEveryTimeValue) {
    time_object *t = make("interval", 0x0010 | 0x0020);
    EXPECT_EQ(get("transport"), "internal");
    set("interval", "4n");
    itm_resume(itm_getglobal());
    time_schedule(t, nullptr);
    set("transport", "elsewhere");
    EXPECT_EQ(get("transport"), "elsewhere");
    // The time value now answers with the keeper of the new name, and the owner was told about it
    // exactly once.
    EXPECT_EQ(itm_getname(time_getitm(t)), S("elsewhere"));
    EXPECT_EQ(told_, (std::vector<time_object *>{t}));
    // The event left the global keeper.
    time_->run_to(2000);
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
