// MIDI into and out of parameter mappings through the port layer: the keys
// and values posted for controllers, 14-bit controllers and notes from two
// test ports, and the feedback echoed to the controllers' output ports.
#include <memory>

#include "kiv/sysmidi.h"
#include "kernel/scheduler.h"
#include "mappingfixture.h"
#include "support/ui/mididouble.h"

namespace kiv::params {
extern void (*pmap_event_hook)(const parameter_map_event *e);
}

namespace kiv::test {
namespace {

using namespace kiv::params;
namespace tm = kiv::test::midi;


struct Posted {
    std::string key;
    double value;
    int flags;
};
std::vector<Posted> g_posted;

void heard(const parameter_map_event *e) { g_posted.push_back({e->key->name, e->value, e->flags}); }

class MappingMidiTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        tm::DriverSpec d;
        d.inputs = {{"a"}, {"b"}};
        d.outputs = {{"a"}, {"b"}};
        layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
        sm("autosetup", "");  // a: letter a, offset 0; b: letter b, offset 16
        sm("mappingenable", "a 1 0");
        sm("mappingenable", "b 1 0");
        g_posted.clear();
        pmap_event_hook = &heard;
    }
    void TearDown() override {
        pmap_event_hook = nullptr;
        layer_.reset();
        MappingTest::TearDown();
    }
    void sm(const char *selector, const char *args) {
        std::vector<atom> a(8);
        short n = 8;
        atoms_fromtext(args, &n, a.data());
        typedmess(sysmidi_getinstance(), gensym(selector), n, a.data());
    }
    // Bytes from an input port, as its driver's thread queues them; the
    // scheduler takes them out while the loop runs.
    void send(const char *port, std::vector<uint8_t> bytes, int wait_ms = 20) {
        tm::inject(layer_->in(port), bytes, systimer_gettime());
        wait(wait_ms);
    }
    // Moves the kernel's time on by ms in steps of 5, with a pass of the
    // main scheduler after each step (the test owns the time).
    static void wait(int ms) {
        for (int t = 0; t <= ms; t += 5) {
            systimer_settime(systimer_gettime() + 5);
            mainthread_scheduler_service();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    static std::vector<tm::Output> feedback() {
        std::vector<tm::Output> out;
        for (const tm::Output &o : tm::outputs())
            if (o.kind == 3) out.push_back(o);
        return out;
    }
    std::unique_ptr<tm::Layer> layer_;
};

TEST_F(MappingMidiTest, ControllersFourteenBitControllersAndNotesPostTheirKeys) {
    send("a", {0xB0, 7, 64});
    send("a", {0xB0, 39, 32});
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[0].key, "7.ctrl.0.chan.1.port.midi");
    EXPECT_DOUBLE_EQ(g_posted[0].value, 64 / 127.0);
    EXPECT_EQ(g_posted[0].flags, 2);
    EXPECT_EQ(g_posted[1].key, "7.ctrl14.0.chan.1.port.midi");
    EXPECT_DOUBLE_EQ(g_posted[1].value, 8224 / 16383.0);
    // The low byte from another port is a controller of its own.
    g_posted.clear();
    send("a", {0xB0, 7, 64});
    send("b", {0xB0, 39, 32});
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[1].key, "39.ctrl.16.chan.2.port.midi");
    // A note-on of velocity 0 is a release.
    g_posted.clear();
    send("a", {0x91, 60, 0});
    send("a", {0xE0, 0x00, 0x40});
    ASSERT_EQ(g_posted.size(), 2u);
    EXPECT_EQ(g_posted[0].key, "60.note.1.chan.1.port.midi");
    EXPECT_EQ(g_posted[0].value, 0.0);
    EXPECT_EQ(g_posted[0].flags, 3);
    EXPECT_EQ(g_posted[1].key, "bend.0.chan.1.port.midi");
    EXPECT_DOUBLE_EQ(g_posted[1].value, 8192 / 16383.0);
    // Other kinds are not posted.
    g_posted.clear();
    send("a", {0xC0, 5});
    EXPECT_TRUE(g_posted.empty());
}

TEST_F(MappingMidiTest, FeedbackWaitsForTheLastMoveAndGoesOnlyToThePortOfItsChannel) {
    jpatcher *p = dials({{"a", "A"}});
    add(p, "midi", "7.ctrl.0.chan.1.port.midi", "A");
    sm("mappingenable", "a 1 1");
    sm("mappingenable", "b 1 1");
    ASSERT_EQ(sysmidi_mappedoutputs(), 2);
    tm::clear_records();
    for (uint8_t v : {10, 20, 30, 40, 50}) send("a", {0xB0, 7, v}, 50);
    EXPECT_EQ(value(p, "A"), 50);
    EXPECT_TRUE(feedback().empty());
    wait(300);
    EXPECT_EQ(feedback(), (std::vector<tm::Output>{{"a", 3, 0xB0, 7, 50}}));
    // Fed back in, the echo leaves the value where it is.
    tm::clear_records();
    send("a", {0xB0, 7, 50}, 300);
    EXPECT_EQ(value(p, "A"), 50);
    // A value set elsewhere goes out at once.
    tm::clear_records();
    atom v;
    atom_setlong(&v, 100);
    object_setvalueof(jbox_get_object(box(p, "a")), 1, &v);
    wait(10);
    EXPECT_EQ(feedback(), (std::vector<tm::Output>{{"a", 3, 0xB0, 7, 100}}));
}

TEST_F(MappingMidiTest, WithoutAMappingOutputNothingIsPreparedForFeedback) {
    jpatcher *p = dials({{"a", "A"}});
    add(p, "midi", "7.ctrl.0.chan.1.port.midi", "A");
    ASSERT_EQ(sysmidi_mappedoutputs(), 0);
    tm::clear_records();
    send("a", {0xB0, 7, 99}, 300);
    set(p, "A", 3);
    EXPECT_EQ(value(p, "A"), 3);
    EXPECT_TRUE(feedback().empty());
    EXPECT_TRUE(record(p)->st->feedback.empty());
}

}  // namespace
}  // namespace kiv::test
