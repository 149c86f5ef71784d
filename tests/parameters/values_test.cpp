// Parameter values with a stand-in hub: steps, the exponent curve, values
// from messages, the update limit, and the loops a value must not make.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

#include "kiv/scheduler.h"
#include "parameters/paramfixture.h"
#include "support/timedriver.h"
#include "support/ui/paramhubdouble.h"

namespace kiv::test::params {
namespace {

// Every value the owner's setter received, with the scheduler time.
std::vector<std::pair<double, double>> g_writes;
// The setter can run on two threads at once, as in the last test, so additions to g_writes take
// this lock.
std::mutex g_writes_lock;

// Logs the scheduler time beside the value, which lets the update limit test measure the gap
// between writes. A call without arguments is still counted and logs the value the owner already
// had.
kiv_err logging_setvalueof(Owner *x, long argc, atom *argv) {
    if (argc > 0) x->value = atom_getfloat(argv);
    ++x->setcount;
    double now = 0;
    scheduler_gettime(scheduler_get(), &now);
    std::lock_guard<std::mutex> guard(g_writes_lock);
    g_writes.emplace_back(now, x->value);
    return KIV_ERR_NONE;
}

std::vector<double> g_real;
// Does not store v in the owner, so a value found there after a float message must have come
// through setvalueof.
void real_float(Owner *x, double v) {
    g_real.push_back(v);
    (void)x;
}

// Built once, on first use. Adding float with class_parameter_addmethod is what lets one message
// reach both real_float and, in parameter mode, the parameter.
class_record *value_class() {
    static class_record *c = [] {
        parameters_ready();
        class_record *r = class_new("paramtestvalues", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_obexoffset_set(r, long(offsetof(Owner, obex)));
        class_addmethod(r, as_method(&owner_getvalueof), "getvalueof", atomtype_cant, 0);
        class_addmethod(r, as_method(&logging_setvalueof), "setvalueof", atomtype_cant, 0);
        class_parameter_init(r);
        class_parameter_addmethod(r, as_method(&real_float), "float", 0, atomtype_float, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// An enabled, loaded parameter of the given type on the hub stand-in.
struct Live {
    Owner *x;
    param_object *r;
    // The mode is enabled before record_of, since the record is used right away. The log and the
    // count are reset last, so that writes made during the setup do not show up in a test; a
    // second Live clears the log of the first as well.
    explicit Live(long type, const char *range = "0 100") {
        x = static_cast<Owner *>(object_alloc(value_class()));
        object_parameter_init(x, type);
        object_attr_setlong(x, S("parameter_enable"), 1);
        r = kiv::params::record_of(x);
        write(r, "parameter_range", range);
        r->loaded = 1;
        kiv::params::record_speedlim_init(r, nullptr);
        g_writes.clear();
        x->setcount = 0;
    }
    ~Live() {
        object_attr_setlong(x, S("parameter_enable"), 0);
        object_free(x);
        object_free(r);
    }
    // Goes through the valueof attribute rather than calling the setter, so the parameter's steps
    // and update limit apply.
    void set_valueof(double v) {
        atom a;
        atom_setfloat(&a, v);
        object_attr_setvalueof(x, S("valueof"), 1, &a);
    }
};

TEST(ValuesTest, StepsSnapValuesHalvesAwayFromZero) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT);
    // Five steps over 0 to 100 lie 100 / (5 - 1) = 25 apart. 74 is 2.96 steps and snaps to 75,
    // 37.5 is 1.5 steps and goes up to 50, and 12.4 is 0.496 steps and falls to 0.
    p.r->parameter_steps = 5;
    const std::pair<double, double> cases[] = {{0, 0}, {25, 25}, {50, 50}, {74, 75}, {100, 100}, {37.5, 50}, {12.4, 0}};
    double t = 0;
    for (auto [in, out] : cases) {
        t += 5;
        time.run_to(t);
        p.set_valueof(in);
        EXPECT_DOUBLE_EQ(p.x->value, out) << in;
        EXPECT_DOUBLE_EQ(p.r->parameter_liveval, out) << in;
    }
}

TEST(ValuesTest, TheExponentCurvesTheOwnersValue) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT);
    p.r->parameter_exponent = 2;
    time.run_to(5);
    // With 0 as the second argument the normalized n is the input and real is filled in. The owner
    // gets 100 * 0.5 * 0.5 = 25, while parameter_liveval keeps the uncurved 50.
    double n = 0.5, real = 0;
    ASSERT_EQ(object_parameter_value_set(p.x, 0, &n, &real, 1), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(p.x->value, 25);
    EXPECT_DOUBLE_EQ(p.r->parameter_liveval, 50);
    EXPECT_DOUBLE_EQ(n, 0.5);
    EXPECT_DOUBLE_EQ(real, 25);
    double got = -7;
    object_parameter_value_get(p.x, 0, 2, &got);
    EXPECT_DOUBLE_EQ(got, 25);
    object_parameter_value_get(p.x, 2, 0, &got);
    EXPECT_DOUBLE_EQ(got, 25);  // "nothing" leaves the caller's double
    // Reading both forms changes nothing.
    n = real = 0;
    // Both doubles were zeroed, so the call must have filled them: 25 is the owner's value, and
    // 0.5 is the square root of 25 / 100.
    object_parameter_value_set(p.x, 2, &n, &real, 0);
    EXPECT_DOUBLE_EQ(real, 25);
    EXPECT_DOUBLE_EQ(n, 0.5);
}

TEST(ValuesTest, AFloatMessageReachesTheOwnerOnlyInParameterMode) {
    ParamHubDouble hub;
    TimeDriver time;
    {
        Live p(PARAM_TYPE_FLOAT, "0 1");
        time.run_to(5);
        g_real.clear();
        atom a;
        atom_setfloat(&a, 0.7);
        typedmess(p.x, S("float"), 1, &a);
        EXPECT_EQ(g_real, std::vector<double>{0.7});
        EXPECT_DOUBLE_EQ(p.x->value, 0.7);
        EXPECT_EQ(p.x->setcount, 1);
        long n = 0;
        atom *out = nullptr;
        ASSERT_EQ(object_parameter_value_getvalueof(p.x, &n, &out), KIV_ERR_NONE);
        EXPECT_DOUBLE_EQ(atom_getfloat(out), 0.7);
        sysmem_freeptr(out);
    }
    {
        // Without object_parameter_init the float method still runs, but the setter is not called.
        auto *x = static_cast<Owner *>(object_alloc(value_class()));
        g_real.clear();
        atom a;
        atom_setfloat(&a, 0.7);
        typedmess(x, S("float"), 1, &a);
        EXPECT_EQ(g_real, std::vector<double>{0.7});
        EXPECT_EQ(x->setcount, 0);
        object_free(x);
    }
}

TEST(ValuesTest, TheUpdateLimitCoalescesWritesAndKeepsTheLast) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT, "0 1000");
    p.r->parameter_speedlim = 10;
    time.run_to(1);
    const double start = time.epoch();
    // 51 writes come 1 ms apart against a limit of 10 ms. Those 50 ms hold at most six writes at
    // that spacing, and one more may follow for the last held value, hence the bound of 7. Running
    // on to 80 gives that value, 500, time to arrive.
    for (int ms = 0; ms <= 50; ++ms) {
        time.run_to(1 + ms);
        p.set_valueof(ms * 10.0);
    }
    time.run_to(80);
    ASSERT_FALSE(g_writes.empty());
    for (size_t i = 1; i < g_writes.size(); ++i)
        EXPECT_GE(g_writes[i].first - g_writes[i - 1].first, 10.0 - 1e-9) << (g_writes[i].first - start);
    EXPECT_LE(g_writes.size(), 7u);
    EXPECT_DOUBLE_EQ(g_writes.back().second, 500.0);
    EXPECT_DOUBLE_EQ(p.x->value, 500.0);
}

TEST(ValuesTest, AnIntWrittenTwiceWithTheSameRoundedValueWritesOnce) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_INT);
    time.run_to(5);
    // 3.2 and 2.8 both round to 3, so the second tick finds nothing new to write, even though the
    // unrounded values differ.
    p.r->parameter_automation_value = 3.2;
    kiv::params::record_tick(p.r, 100, true);
    p.r->parameter_automation_value = 2.8;
    kiv::params::record_tick(p.r, 200, true);
    EXPECT_EQ(p.x->setcount, 1);
    EXPECT_DOUBLE_EQ(p.x->value, 3);
}

TEST(ValuesTest, AbsoluteModulationIsClampedToTheRange) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT, "0 1");
    write(p.r, "parameter_modmode", "4");
    // 0.9 plus 0.25 would be 1.15, above the top of the range, so the owner must get exactly 1.
    p.r->parameter_modulation_value = 0.25;
    p.r->parameter_automation_value = 0.9;
    kiv::params::record_tick(p.r, 100, true);
    EXPECT_DOUBLE_EQ(p.x->value, 1.0);
}

TEST(ValuesTest, ARampWithNoTimeLeftMovesInOneTick) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT);
    p.r->parameter_automation_value = 10;
    p.r->automation_step = 30;  // one step of 30 at the ramp's own time
    p.r->automation_time = 100;
    p.r->automation_remaining = 0;
    // With no time remaining the whole step is added at once, 10 + 30 = 40, and the step is
    // cleared so that a later tick cannot add it again.
    kiv::params::record_tick(p.r, 100, false);
    EXPECT_DOUBLE_EQ(p.x->value, 40);
    EXPECT_EQ(p.r->automation_step, 0);
}

TEST(ValuesTest, AnOwnersOwnChangeGoesToTheHubWithoutComingBack) {
    ParamHubDouble hub;
    TimeDriver time;
    Live p(PARAM_TYPE_FLOAT);
    time.run_to(5);
    p.x->value = 42;
    // The notification makes the parameter take 42 from the owner and pass it on to the hub.
    // Writing it back into the owner would let one change circle between the two.
    object_notify(p.x, S("modified"), nullptr);
    ASSERT_EQ(hub.targets.size(), 1u);
    EXPECT_DOUBLE_EQ(hub.targets[0], 42);
    EXPECT_DOUBLE_EQ(p.r->parameter_liveval, 42);
    EXPECT_EQ(p.x->setcount, 0);  // not written back into the owner
    EXPECT_GE(hub.modified, 1);
}

TEST(ValuesTest, ABlobValueIsTakenOnlyOnceLoaded) {
    ParamHubDouble hub;
    Live p(PARAM_TYPE_BLOB);
    ASSERT_EQ(p.r->parameter_type, PARAM_TYPE_BLOB);
    // While loaded is 0 the setter is not called. The same call after loading reaches the owner
    // and leaves a stored value in the record.
    p.r->loaded = 0;
    auto v = atoms("1 2 3");
    object_attr_setvalueof(p.x, S("valueof"), long(v.size()), v.data());
    EXPECT_EQ(p.x->setcount, 0);
    p.r->loaded = 1;
    object_attr_setvalueof(p.x, S("valueof"), long(v.size()), v.data());
    EXPECT_EQ(p.x->setcount, 1);
    EXPECT_EQ(read(p.r, "parameter_invisible"), std::vector<std::string>{"1"});
    ASSERT_NE(p.r->stored_value, nullptr);
}

TEST(ValuesTest, ValuesSetOnTwoThreadsEachCarryTheirOwnContext) {
    ParamHubDouble hub;
    TimeDriver time;
    Live a(PARAM_TYPE_FLOAT), b(PARAM_TYPE_FLOAT);
    // Without an update limit the writes go through at once instead of being held for a later
    // time.
    a.r->parameter_speedlim = b.r->parameter_speedlim = 0;
    time.run_to(5);
    // The real values cycle from base to base + 49, and 1999 % 50 = 49 makes the last ones 49 and
    // 99. The phase must be back at -1 after each call, whatever the other thread is doing at that
    // moment.
    auto run = [](Live *p, double base, bool *clean) {
        for (int i = 0; i < 2000; ++i) {
            double n = 0, real = base + (i % 50);
            object_parameter_value_set(p->x, 1, &n, &real, 1);
            if (kiv::params::phase_of(p->r).phase != -1) *clean = false;
        }
    };
    bool clean_a = true, clean_b = true;
    std::thread other(run, &b, 50.0, &clean_b);
    run(&a, 0.0, &clean_a);
    other.join();
    EXPECT_TRUE(clean_a);
    EXPECT_TRUE(clean_b);
    EXPECT_DOUBLE_EQ(a.x->value, 49);
    EXPECT_DOUBLE_EQ(b.x->value, 99);
    EXPECT_DOUBLE_EQ(a.r->parameter_liveval, 49);
    EXPECT_DOUBLE_EQ(b.r->parameter_liveval, 99);
}

}  // namespace
}  // namespace kiv::test::params
