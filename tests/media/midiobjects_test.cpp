// The MIDI objects: how their arguments choose a port and a channel, how
// they follow port changes and the outside host's plug interface, what the
// input objects send for dispatched bytes and which bytes the output
// objects and midiformat build.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/pluginterface.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "media/midiobject.h"
#include "media/sysmidi.h"
#include "objects/controlsupport.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/ui/mididouble.h"

namespace kiv::test {
namespace {

using control::log;
namespace tm = kiv::test::midi;
using kiv::midi::t_midiobject;

// Holds one driver layer and a scheduler driven by hand, so a test decides when injected bytes are
// dispatched. The layer has to exist before objects are made, since they choose their ports from
// it.
class MidiObjectsTest : public control::ControlTest {
protected:
    void TearDown() override {
        // The base class finishes first, while the layer is still there, and only then is the
        // layer dropped.
        control::ControlTest::TearDown();
        layer_.reset();
    }
    // All ports go into one driver, and their order matters: the letters a, b, c and the blocks of
    // 16 channels follow it. The autosetup message comes last because it works on the ports of the
    // new layer.
    void start(std::vector<std::string> inputs, std::vector<std::string> outputs = {}) {
        tm::DriverSpec d;
        for (auto &n : inputs) d.inputs.push_back({n});
        for (auto &n : outputs) d.outputs.push_back({n});
        layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
        typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
    }
    // The cast from void * holds only for objects that begin with a t_midiobject.
    static t_midiobject *base(void *x) { return static_cast<t_midiobject *>(x); }
    // Packets through the layer and one scheduler pass.
    void receive(const char *port, const std::vector<std::vector<uint8_t>> &packets) {
        // All packets get the same time t. The log is cleared just before the pass, so it holds
        // only what the dispatch sent, and pumping to t + 1 goes past the packets' time.
        double t = fresh_epoch();
        for (const auto &p : packets) tm::inject(layer_->in(port), p, t);
        log().clear();
        main_.pump_scheduler_to(t + 1);
    }
    std::unique_ptr<tm::Layer> layer_;
    MainDouble main_;
};

// ---- arguments and ports ----------------------------------------------------------------------------------

TEST_F(MidiObjectsTest, ArgumentsChooseThePortAndTheChannel) {
    start({"x", "y", "z"});
    struct Case {
        const char *text;
        const char *port;  // "" none
        int channel;
        int abbrev;
    };
    // The channel counts on through the ports, 16 to each: with port y, the second, channel 3 is
    // 16 + 3 = 19. A letter and a name lead to the same port and letter number. An unknown name
    // gives no port but keeps the channel, and 99 keeps the port and falls back to 0. A #1 is
    // passed over when values follow it and counts as 1 when it stands alone.
    const std::vector<Case> cases = {
        {"notein b 3", "y", 19, 2},  {"notein 3", "", 3, 0},     {"notein y 1", "y", 17, 2},
        {"notein", "", 0, 0},        {"notein q 2", "", 2, 0},    {"notein #1 5 6", "", 5, 0},
        {"notein #1", "", 1, 0},     {"midiin c", "z", 0, 3},     {"notein b 99", "y", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        sysmidi_port *p = base(x)->port;
        // A null port is compared as an empty name, so one table covers objects with and without a
        // port.
        EXPECT_EQ(p ? p->name->name : "", std::string(c.port));
        EXPECT_EQ(base(x)->channel, c.channel);
        EXPECT_EQ(base(x)->abbrev, c.abbrev);
        if (p) EXPECT_EQ(base(x)->portid, p->id + 1);
    }
}

TEST_F(MidiObjectsTest, AFloatAmongTheValuesMakesNoObject) {
    start({"x"});
    // Posts are emptied first, so that the one found below must come from this make.
    clear_posts();
    EXPECT_EQ(make("ctlin 7 1.5"), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "ctlin: bad argument"));
}

TEST_F(MidiObjectsTest, PortMessagesAndTheNameAttributeSelectPorts) {
    start({"Keys In", "Pads In"});
    void *x = make("notein 1");
    // A bare letter works as a message of its own and picks the second port.
    typedmess(x, gensym("b"), 0, nullptr);
    EXPECT_EQ(base(x)->port, layer_->in("Pads In"));
    EXPECT_EQ(base(x)->abbrev, 2);
    atom a;
    atom_setsym(&a, gensym("Keys In"));
    typedmess(x, gensym("port"), 1, &a);
    EXPECT_EQ(base(x)->port, layer_->in("Keys In"));
    // Part of a name is enough to match. Reading the attribute gives the port's full name, not the
    // text that was set.
    object_attr_setsym(x, gensym("name"), gensym("ads"));
    EXPECT_EQ(object_attr_getsym(x, gensym("name")), gensym("Pads In"));
    object_attr_setsym(x, gensym("name"), gensym("nothing like it"));
    EXPECT_EQ(base(x)->port, layer_->in("Pads In")) << "no match changes nothing";
    typedmess(x, gensym("nosuchport"), 0, nullptr);
    EXPECT_EQ(base(x)->port, layer_->in("Pads In"));
    void *none = make("notein 2");
    EXPECT_EQ(object_attr_getsym(none, gensym("name")), gensym(""));
}

// The layer's notifications reach objects in patchers shown in windows (the
// port menu test shows one); here they are sent to the objects directly.
TEST_F(MidiObjectsTest, ObjectsFollowTheirLetterAndADeletedPort) {
    start({"x", "y", "z"});
    void *n = make("notein b 1"), *m = make("notein 1");
    EXPECT_EQ(base(n)->port, layer_->in("y"));
    // Sends a notification as the layer would, with the port and a 1. The number is widened to
    // pointer size and passed as a pointer, as the port is.
    auto tell = [](void *o, const char *sel, sysmidi_port *p) {
        object_method(o, gensym(sel), p, reinterpret_cast<void *>(intptr_t(1)));
    };
    // The letters move: b is now z's; the object follows its letter.
    sysmidi_port *y = layer_->in("y"), *z = layer_->in("z");
    // The letter is taken from y before z gets it, so b never stands for two ports at once. Each
    // change is made before its notification, because the object looks at the port's fields when
    // told.
    y->abbrev = 0;
    tell(n, "inportupdate", y);
    z->abbrev = 2;
    tell(n, "inportupdate", z);
    tell(m, "inportupdate", z);
    EXPECT_EQ(base(n)->port, z);
    EXPECT_EQ(base(m)->port, nullptr) << "an All Devices object without a letter never changes";
    // Its port deleted, an object without that letter elsewhere goes to the first port left.
    z->deleted = 1;
    tell(n, "inportdeleted", z);
    EXPECT_EQ(base(n)->port, layer_->in("x"));
    sysmidi_deletemarked(1);
    EXPECT_EQ(layer_->in("z"), nullptr);
}

TEST_F(MidiObjectsTest, AChangeToItsOwnPortKeepsAnObjectWithoutALetterThere) {
    start({"Keys", "Pads"});
    // The letters are cleared before the object is made, so "Pads" can match only by name and the
    // object starts with abbrev 0.
    for (const char *port : {"Keys", "Pads"}) layer_->in(port)->abbrev = 0;
    void *n = make("notein Pads 1");
    ASSERT_EQ(base(n)->port, layer_->in("Pads"));
    ASSERT_EQ(base(n)->abbrev, 0);
    layer_->in("Pads")->enabled = 0;
    object_method(n, gensym("inportupdate"), layer_->in("Pads"), reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(base(n)->port, layer_->in("Pads")) << "not moved to the first port";
}

TEST_F(MidiObjectsTest, UnderAPlugInterfaceObjectsTakeTheHostsPortAndOpenNothing) {
    start({"x", "y"}, {"o"});
    jpatcher *p = load(control::patcher_json({}));
    ASSERT_NE(p, nullptr);
    struct Case {
        int64_t context;
        bool host;
    };
    // With context 0 the objects take the interface's ports. With context 2 the same interface is
    // stored but they ignore it and open ports themselves.
    for (const Case &c : std::vector<Case>{{0, true}, {2, false}}) {
        SCOPED_TRACE(c.context);
        // Dropped here because start builds the new layer before it assigns it, and two layers
        // would then exist for a moment.
        layer_ = nullptr;
        start({"x", "y"}, {"o"});
        tm::PlugInterface *iface = tm::pluginterface_new(c.context, layer_->in("y"), layer_->out("o"));
        object_obex_store(p, gensym(PLUGINTERFACE_OBEX_KEY), iface);
        // Cleared after the layer is set up, so the calls checked below come only from making the
        // two objects.
        tm::clear_records();
        symbol *hp = gensym("#P");
        void *saved = hp->thing;
        // Objects find the patcher they are made in through the symbol #P. It is set only while
        // the two are made and put back at once, so later objects do not land in this patcher.
        hp->thing = p;
        void *x = make("notein 1");
        void *o = make("noteout 1");
        hp->thing = saved;
        ASSERT_NE(x, nullptr);
        if (c.host) {
            EXPECT_EQ(base(x)->iface, iface);
            EXPECT_EQ(base(x)->port, layer_->in("y"));
            EXPECT_EQ(iface->announced_in, 1);
            EXPECT_EQ(iface->announced_out, 1);
            EXPECT_TRUE(tm::calls().empty()) << tm::calls().front();
            send(o, "int 60");
            EXPECT_EQ(tm::outputs(), (std::vector<tm::Output>{{"o", 3, 0x90, 60, 0}}));
        } else {
            EXPECT_EQ(base(x)->iface, nullptr);
            EXPECT_EQ(tm::calls(), (std::vector<std::string>{"openports"}));
        }
        // The entry is removed before the interface is freed, so the patcher is not left with a
        // pointer to freed memory when the next case stores its own.
        object_obex_store(p, gensym(PLUGINTERFACE_OBEX_KEY), nullptr);
        object_free(iface);
    }
}

// ---- input objects -------------------------------------------------------------------------------------------

TEST_F(MidiObjectsTest, ControllerFiltersAndOutlets) {
    start({"x"});
    struct Case {
        const char *text;
        std::vector<std::string> out;
    };
    // Both 128 and 0 select controller 0, while no argument lets every controller through. A value
    // that is fixed by an argument loses its outlet: with only the controller given, outlet 1 is
    // the channel, and with both given just the value is sent. Outlets fire from right to left, so
    // the value comes last.
    const std::vector<Case> cases = {
        {"ctlin 128", {"1: int 1", "0: int 5"}},
        {"ctlin 0", {"1: int 1", "0: int 5"}},
        {"ctlin", {"2: int 1", "1: int 0", "0: int 5", "2: int 1", "1: int 7", "0: int 9"}},
        {"ctlin 7 1", {"0: int 9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        receive("x", {{0xB0, 0, 5}, {0xB0, 7, 9}});
        EXPECT_EQ(log(), c.out);
        // Freed inside the loop so that the next case's packets do not reach this object and add
        // to the log. Its entry in made_ is then set to null, so no freed pointer stays in the
        // fixture's list.
        object_free(x);
        made_.back().obj = nullptr;
    }
}

TEST_F(MidiObjectsTest, ChannelObjectsReportWhatTheyGet) {
    start({"x", "y"});
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
        std::vector<std::string> out;
    };
    // A note-off with velocity 64 is reported with velocity 0. bendin sends only the high byte, so
    // 7F 40 gives 64, and pgmin counts from 1. With two ports, 40 lies past the last channel, 32;
    // the object then hears all channels and reports 0x95 as channel 6 on a third outlet. The last
    // two cases stay silent, one for its channel and one because it listens to y.
    const std::vector<Case> cases = {
        {"notein 1", {0x90, 0x3C, 0x00}, {"1: int 0", "0: int 60"}},
        {"notein 1", {0x80, 0x3C, 0x40}, {"1: int 0", "0: int 60"}},
        {"bendin 1", {0xE0, 0x7F, 0x40}, {"0: int 64"}},
        {"pgmin 1", {0xC0, 0x00}, {"0: int 1"}},
        {"touchin 1", {0xD0, 0x33}, {"0: int 51"}},
        {"polyin a 1 2", {0xA0, 0x3C, 0x11}, {"1: int 60", "0: int 17"}},
        {"notein 40", {0x95, 0x3C, 0x10}, {"2: int 6", "1: int 16", "0: int 60"}},
        {"notein 2", {0x90, 0x3C, 0x10}, {}},
        {"notein b 1", {0x90, 0x3C, 0x10}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        receive("x", {c.bytes});
        EXPECT_EQ(log(), c.out);
        object_free(x);
        made_.back().obj = nullptr;
    }
}

TEST_F(MidiObjectsTest, MidiparseTakesMessagesApart) {
    struct Case {
        const char *text;
        std::vector<int> bytes;
        std::vector<std::string> out;
    };
    // Here running status does hold: 62 64 after a finished note-on makes a second one. The
    // midievent leaves last. With hires 2 the bend is high * 128 + low - 8192, so 00 40 gives 0
    // and 7F 7F gives 16383 - 8192 = 8191. Unlike pgmin, program 0 stays 0.
    const std::vector<Case> cases = {
        {"midiparse", {0x90, 60, 64, 62, 64},
         {"6: int 1", "0: list 60 64", "7: midievent 144 60 64", "6: int 1", "0: list 62 64", "7: midievent 144 62 64"}},
        {"midiparse @hires 2", {0xE0, 0, 0x40}, {"6: int 1", "5: int 0", "7: midievent 224 0 64"}},
        {"midiparse @hires 2", {0xE0, 0x7F, 0x7F}, {"6: int 1", "5: int 8191", "7: midievent 224 127 127"}},
        {"midiparse @hires 1", {0xE0, 0, 0x40}, {"6: int 1", "5: float 0.0", "7: midievent 224 0 64"}},
        {"midiparse", {0xC3, 0}, {"6: int 4", "3: int 0", "7: midievent 195 0"}},
    };
    ::kiv::midi::midi_objects_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        log().clear();
        // One int a byte, as a MIDI input would deliver them, so the object must keep a
        // half-finished message between calls.
        for (int b : c.bytes) send(x, ("int " + std::to_string(b)).c_str());
        EXPECT_EQ(log(), c.out);
    }
}

// ---- output objects ------------------------------------------------------------------------------------------

TEST_F(MidiObjectsTest, ChannelOutputsSendTheirBytes) {
    struct Case {
        std::vector<std::string> outputs;
        const char *text;
        std::vector<std::pair<long, const char *>> sends;  // inlet, message
        std::vector<tm::Output> out;
    };
    // Channel 17 is channel 1 of the second port; with one port it becomes that port's channel 16,
    // hence 0x9F. Only inlet 0 sends, the others store: velocity 90 waits for the note, and 200 is
    // clipped to 127. pgmout takes 1 off, so 2.9 is cut to 2 and sent as 1. ctlout uses controller
    // 1 unless 0 is given outright. midiout sends every number as one byte and skips the symbol
    // foo.
    const std::vector<Case> cases = {
        {{"o"}, "noteout 1", {{0, "int 60"}}, {{"o", 3, 0x90, 60, 0}}},
        {{"o"}, "noteout 17", {{0, "int 60"}}, {{"o", 3, 0x9F, 60, 0}}},
        {{"o", "p"}, "noteout 17", {{0, "int 60"}}, {{"p", 3, 0x90, 60, 0}}},
        {{"o"}, "noteout", {{1, "int 90"}, {0, "int 200"}}, {{"o", 3, 0x90, 127, 90}}},
        {{"o"}, "pgmout", {{0, "int 1"}, {0, "int 128"}, {0, "float 2.9"}},
         {{"o", 2, 0xC0, 0, 0}, {"o", 2, 0xC0, 127, 0}, {"o", 2, 0xC0, 1, 0}}},
        {{"o"}, "bendout", {{0, "int 64"}}, {{"o", 3, 0xE0, 0, 64}}},
        {{"o"}, "ctlout", {{0, "int 5"}}, {{"o", 3, 0xB0, 1, 5}}},
        {{"o"}, "ctlout 0", {{0, "int 5"}}, {{"o", 3, 0xB0, 0, 5}}},
        {{"o"}, "polyout 60 2", {{0, "int 5"}}, {{"o", 3, 0xA1, 60, 5}}},
        {{"o"}, "touchout 3", {{0, "int 5"}, {1, "int 4"}, {0, "int 6"}}, {{"o", 2, 0xD2, 5, 0}, {"o", 2, 0xD3, 6, 0}}},
        {{"o"}, "midiout", {{0, "list 144 60 foo 100"}}, {{"o", 1, 144, 0, 0}, {"o", 1, 60, 0, 0}, {"o", 1, 100, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        layer_ = nullptr;
        start({}, c.outputs);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        // Making an object can itself be recorded, so the records are cleared between that and the
        // first message.
        tm::clear_records();
        for (auto &s : c.sends) send(x, s.first, s.second);
        EXPECT_EQ(tm::outputs(), c.out);
        object_free(x);
        made_.back().obj = nullptr;
    }
}

TEST_F(MidiObjectsTest, DisabledObjectsSendNothing) {
    start({}, {"o"});
    void *x = make("noteout 1");
    send(x, "enable 0");
    // Cleared after the disabling, so the empty list speaks only for the note.
    tm::clear_records();
    send(x, "int 60");
    EXPECT_TRUE(tm::outputs().empty());
}

TEST_F(MidiObjectsTest, MidiformatBuildsBytes) {
    struct Case {
        const char *text;
        long inlet;
        const char *message;
        std::vector<std::string> out;
    };
    // With hires 2, 8192 is added and the sum split into 7-bit halves: 0 becomes 00 40. With hires
    // 1, 0.5 becomes 0.5 * 8192 + 8192 = 12288, which is 96 * 128, so 0 and 96. A third list value
    // turns a note with velocity 0 into a note-off carrying it as release velocity; without it the
    // note-on stays, 146 on channel 3. The whole event leaves outlet 1 before the single bytes
    // leave outlet 0.
    const std::vector<Case> cases = {
        {"midiformat @hires 2", 5, "int 8191", {"1: midievent 224 127 127", "0: int 224", "0: int 127", "0: int 127"}},
        {"midiformat @hires 2", 5, "int -8192", {"1: midievent 224 0 0", "0: int 224", "0: int 0", "0: int 0"}},
        {"midiformat @hires 2", 5, "int 0", {"1: midievent 224 0 64", "0: int 224", "0: int 0", "0: int 64"}},
        {"midiformat @hires 1", 5, "float 0.5", {"1: midievent 224 0 96", "0: int 224", "0: int 0", "0: int 96"}},
        {"midiformat", 5, "int 127", {"1: midievent 224 126 127", "0: int 224", "0: int 126", "0: int 127"}},
        {"midiformat", 0, "list 60 0 64", {"1: midievent 128 60 64", "0: int 128", "0: int 60", "0: int 64"}},
        {"midiformat 3", 0, "list 60 0", {"1: midievent 146 60 0", "0: int 146", "0: int 60", "0: int 0"}},
        {"midiformat", 3, "int 5", {"1: midievent 192 5", "0: int 192", "0: int 5"}},
    };
    ::kiv::midi::midi_objects_init();
    for (const Case &c : cases) {
        // The message is part of the trace because several cases share the same object text.
        SCOPED_TRACE(std::string(c.text) + " / " + c.message);
        void *x = make(c.text);
        ASSERT_NE(x, nullptr);
        log().clear();
        send(x, c.inlet, c.message);
        EXPECT_EQ(log(), c.out);
    }
}

}  // namespace
}  // namespace kiv::test
