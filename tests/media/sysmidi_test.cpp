// The MIDI port layer: the packet ring, the scheduler's draining and dispatch
// to the input objects, port records and lookups, and the layer's messages
// (creating, deleting, renumbering, forwarding, port information).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <memory>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "media/sysmidi.h"
#include "objects/controlsupport.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/mididouble.h"

namespace kiv::test {
namespace {

using control::log;
namespace tm = kiv::test::midi;

std::vector<atom> atoms(const char *text) { return control::words(text); }

// Sends a message to the running layer as a patch would, with the arguments split from text. A
// port name with a space needs quotes inside the text. The ASSERT leaves only this helper, not the
// test that called it.
void sm(const char *selector, const char *args = "") {
    std::vector<atom> a = atoms(args);
    void *x = sysmidi_getinstance();
    ASSERT_NE(x, nullptr);
    typedmess(x, gensym(selector), short(a.size()), a.data());
}

// A recorder of what reaches an outlet and the main scheduler's time then.
struct Stamped {
    // The header comes first so that the kernel can treat the record as an object. It holds no
    // data; what arrives goes to g_stamped.
    object_header header;
};
std::vector<std::pair<int64_t, double>> g_stamped;
class_record *stamped_class() {
    // The static local registers the class once, however many tests ask for it.
    static class_record *c = [] {
        class_record *r = class_new("i77stamped", nullptr, nullptr, long(sizeof(Stamped)), nullptr, 0);
        class_addmethod(
            r, reinterpret_cast<method>(+[](Stamped *, int64_t v) -> void * {
                // The time is read while the message is being delivered, so it is the scheduler's
                // time for that packet and not the time the pass ended at.
                g_stamped.push_back({v, main_scheduler()->time.load()});
                return nullptr;
            }),
            "int", atomtype_long, 0);
        return r;
    }();
    return c;
}

class MidiLayerTest : public control::ControlTest {
protected:
    // The base fixture cleans up first, while the layer still exists, and the layer goes last.
    void TearDown() override {
        control::ControlTest::TearDown();
        layer_.reset();
    }
    // Builds the layer with a single driver that owns all the named ports. Without this call, or a
    // Layer made by the test itself, layer_ stays null.
    void start(std::vector<std::string> inputs, std::vector<std::string> outputs = {}) {
        tm::DriverSpec d;
        for (auto &n : inputs) d.inputs.push_back({n});
        for (auto &n : outputs) d.outputs.push_back({n});
        layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
    }
    // Injected packets only wait in the ring. Running the scheduler up to target takes them out
    // and dispatches them, so a test injects first, passes next and then reads the log.
    void pass(double target) { main_.pump_scheduler_to(target); }
    std::unique_ptr<tm::Layer> layer_;
    MainDouble main_;
};

// ---- the ring ----------------------------------------------------------------------------------------------

TEST_F(MidiLayerTest, ARingThatMustGrowDoublesAndKeepsWhatWasQueuedFirstInOrder) {
    start({"x"});
    sysmidi_port *x = layer_->in("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(::kiv::midi::ring_capacity(), 8192);
    // 40 packets of 24 + 176 bytes: 8000 queued.
    for (int i = 0; i < 40; i++) {
        // The byte after the leading F0 carries the packet's number, by which the loop below
        // recognises the order.
        std::vector<uint8_t> bytes(176, uint8_t(i));
        bytes[0] = 0xF0;
        tm::inject(x, bytes, 0);
    }
    // Each packet takes 200 bytes, so 40 of them leave 8192 - 8000 = 192 free. The next one does
    // not fit and forces the ring to grow while it holds data.
    EXPECT_EQ(::kiv::midi::ring_fill(), 8000);
    std::vector<uint8_t> last(176, 0x55);
    last[0] = 0xF0;
    tm::inject(x, last, 0);  // 200 more
    EXPECT_EQ(::kiv::midi::ring_capacity(), 16384);
    EXPECT_EQ(::kiv::midi::ring_fill(), 8200);
    // Takes out 41 packets, the 40 queued before the growth and the one that caused it, which is
    // marked 0x55.
    for (int i = 0; i <= 40; i++) {
        midi_packet p{};
        ASSERT_EQ(midi_seams().takepacket(&p), 0) << i;
        EXPECT_EQ(p.port, x);
        ASSERT_EQ(p.length, 176);
        EXPECT_TRUE(p.owned) << "more than 16 bytes get their own block";
        EXPECT_EQ(p.bytes[1], i < 40 ? uint8_t(i) : 0x55) << i;
        // Whoever takes out a packet that owns its block must free it with sysmem_freeptr. A short
        // packet has its bytes inside the record and must not be freed.
        if (p.owned) sysmem_freeptr(p.bytes);
    }
    midi_packet p{};
    // An empty ring answers -1, where a packet taken out gives 0.
    EXPECT_EQ(midi_seams().takepacket(&p), -1);
}

TEST_F(MidiLayerTest, SixteenBytesStayInThePacketAndDisabledPortsQueueNothing) {
    start({"x"});
    sysmidi_port *x = layer_->in("x");
    // Exactly 16 bytes, the largest packet that needs no block of its own.
    tm::inject(x, std::vector<uint8_t>(16, 0xF8), 5);
    midi_packet p{};
    ASSERT_EQ(midi_seams().takepacket(&p), 0);
    EXPECT_FALSE(p.owned);
    // The pointer leads into the record itself, so a plain copy of the packet would still point at
    // the bytes of the first one.
    EXPECT_EQ(p.bytes, p.inline_bytes);
    // The field is set directly, without a message to the driver. The packet is refused when it is
    // queued, so the ring stays empty and no later pass has to filter it.
    x->enabled = 0;
    tm::inject(x, {0x90, 60, 1}, 5);
    EXPECT_EQ(::kiv::midi::ring_fill(), 0);
}

// ---- the scheduler's pass and dispatch ---------------------------------------------------------------------

TEST_F(MidiLayerTest, StalePacketsRunAtThePassTimeOthersAtTheirStamp) {
    start({"x"});
    void *n = make("notein 1");
    void *r = object_alloc(stamped_class());
    // The recorder hangs on notein's leftmost outlet, which gives the pitch. The pitches 60, 61
    // and 62 therefore tell the three packets apart.
    outlet_add(outlet_nth(n, 0), r);
    g_stamped.clear();
    double target = fresh_epoch() + 5000;
    // This packet is 1000.5 ms older than the pass and the next one 999 ms. Only the first counts
    // as stale and runs at the target time; the second keeps its own stamp.
    tm::inject(layer_->in("x"), {0x90, 60, 100}, target - 1000.5);
    tm::inject(layer_->in("x"), {0x90, 61, 100}, target - 999);
    tm::inject(layer_->in("x"), {0x90, 62, 100}, 0, true);  // stamped when taken out
    pass(target);
    // Freed before the ASSERT, which would leave the function on failure.
    object_free(r);
    ASSERT_EQ(g_stamped.size(), 3u);
    // Delivery follows the order of arrival, even though the time recorded for 61 is earlier than
    // that for 60.
    EXPECT_EQ(g_stamped[0], (std::pair<int64_t, double>{60, target}));
    EXPECT_EQ(g_stamped[1], (std::pair<int64_t, double>{61, target - 999}));
    EXPECT_EQ(g_stamped[2], (std::pair<int64_t, double>{62, target}));
}

TEST_F(MidiLayerTest, RunningStatusOnAPortAtOffsetSixteenGivesTwoNoteOnsOnChannelTwenty) {
    start({"x", "y"});
    sm("portoffset", "innum y 16");
    make("notein");  // all devices, with a channel outlet
    // An earlier pass and a cleared log leave only the output of the two packets below to compare.
    pass(fresh_epoch() + 10);
    log().clear();
    double t = fresh_epoch();
    // The low four bits of 0x93 are 3, which is channel 4 counted from one; the port's offset of
    // 16 makes it 20. 0x3C is pitch 60 and 0x40 velocity 64.
    tm::inject(layer_->in("y"), {0x93, 0x3C, 0x40}, t);
    // No status byte here: the port still uses the 0x93 from the packet before, so running status
    // has to survive from one packet to the next.
    tm::inject(layer_->in("y"), {0x3E, 0x40}, t);
    pass(t + 10);
    // Outlets fire from right to left: channel, velocity, then pitch.
    EXPECT_EQ(log(), (std::vector<std::string>{"2: int 20", "1: int 64", "0: int 60", "2: int 20", "1: int 64",
                                                "0: int 62"}));
}

TEST_F(MidiLayerTest, PacketsOfAPortDeletedBeforeThePassAreDropped) {
    start({"a", "b"});
    make("notein b 1");
    make("midiin b");
    double t = fresh_epoch();
    for (int i = 0; i < 3; i++) tm::inject(layer_->in("b"), {0x90, uint8_t(60 + i), 100}, t);
    sysmidi_port *b = layer_->in("b");
    // The three notes are still in the ring when their port goes. The pass must take them out
    // without delivering them to the objects that listen to b.
    sm("deleteinport", "b");
    EXPECT_EQ(layer_->in("b"), nullptr);
    (void)b;
    log().clear();
    pass(t + 10);
    // The text after << is evaluated only when the check fails, and then the log has a front
    // entry.
    EXPECT_TRUE(log().empty()) << log().front();
    EXPECT_EQ(::kiv::midi::ring_fill(), 0);
}

TEST_F(MidiLayerTest, ALongSystemExclusiveReachesSysexinWhole) {
    start({"a"});
    make("sysexin a");
    std::vector<uint8_t> bytes(40000);
    // The remainder keeps the data bytes below 0x80, so none of them looks like a status byte
    // inside the message. 40000 bytes are far more than the 8192 the ring starts with.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i % 128);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    double t = fresh_epoch();
    tm::inject_from_thread(layer_->in("a"), {bytes}, t);
    log().clear();
    pass(t + 10);
    ASSERT_EQ(log().size(), 40000u);
    EXPECT_EQ(log().front(), "0: int 240");
    EXPECT_EQ(log()[1], "0: int 1");
    EXPECT_EQ(log().back(), "0: int 247");
}

TEST_F(MidiLayerTest, AStatusByteInsideSystemExclusiveGivesSysexinOnlyTheBytesAfterIt) {
    start({"a"});
    make("sysexin a");
    double t = fresh_epoch();
    // There is no closing F7, so the message is still open when the next packet brings 0x90.
    tm::inject(layer_->in("a"), {0xF0, 1, 2}, t);
    tm::inject(layer_->in("a"), {0x90, 0x3C, 0x40}, t);
    log().clear();
    pass(t + 10);
    // The status byte 0x90 would show as 144. It is left out, but the two data bytes after it, 60
    // and 64, still come through.
    EXPECT_EQ(log(), (std::vector<std::string>{"0: int 240", "0: int 1", "0: int 2", "0: int 60", "0: int 64"}));
}

TEST_F(MidiLayerTest, RealTimeBytesGoToRtinAloneAndNotToMidiin) {
    start({"a"});
    void *rt = make("rtin a");
    void *raw = make("midiin a");
    (void)rt;
    (void)raw;
    double t = fresh_epoch();
    // 0xF8 is a real-time byte and reaches rtin as 248. The data byte 0x3C behind it comes out of
    // neither object.
    tm::inject(layer_->in("a"), {0xF8, 0x3C}, t);
    log().clear();
    pass(t + 10);
    EXPECT_EQ(log(), (std::vector<std::string>{"0: int 248"}));
}

// ---- ports -------------------------------------------------------------------------------------------------

TEST_F(MidiLayerTest, IdsStartAtOneAndLookupsFindPorts) {
    start({"x", "y"}, {"o"});
    EXPECT_EQ(sysmidi_numinports(), 2);
    EXPECT_EQ(sysmidi_numoutports(), 1);
    sysmidi_port *x = layer_->in("x"), *y = layer_->in("y");
    EXPECT_LT(x->id, y->id);
    // The last argument of the lookups picks the direction, 1 for inputs and 0 for outputs.
    // Indexes count from 0, so index 1 is y.
    EXPECT_EQ(sysmidi_idtoport(y->id, 1), y);
    EXPECT_EQ(sysmidi_indextoname(1, 1), gensym("y"));
    // Marking x as deleted moves y from index 1 to index 0, so an index must not be kept across a
    // deletion; an id stays with its port.
    x->deleted = 1;
    EXPECT_EQ(sysmidi_indextoport(0, 1), y) << "delete-marked ports are invisible to index lookups";
    EXPECT_EQ(sysmidi_portindex(nullptr, 1), 1);
    x->deleted = 0;
    layer_.reset();
    // Without a layer the count answers 1, not 0, so it does not prove that a port exists. A null
    // instance is the sure sign.
    EXPECT_EQ(sysmidi_numinports(), 1) << "no layer";
    EXPECT_EQ(sysmidi_getinstance(), nullptr);
}

TEST_F(MidiLayerTest, AutosetupLettersAndOffsetsEachDirection) {
    start({"x", "y", "z"}, {"x", "y"});
    sm("autosetup");
    std::vector<std::string> got;
    // Inputs are collected first, then outputs, each until the lookup by index returns null.
    // Letters count from 1 for a.
    for (long input = 1; input >= 0; input--)
        for (long i = 0; sysmidi_port *p = sysmidi_indextoport(i, input); i++)
            got.push_back(std::string(1, char('a' + p->abbrev - 1)) + "/" + std::to_string(p->offset));
    // Each port takes the next letter and 16 more channels. Both start again at a and 0 for the
    // outputs, so an input and an output may share a letter.
    EXPECT_EQ(got, (std::vector<std::string>{"a/0", "b/16", "c/32", "a/0", "b/16"}));
}

TEST_F(MidiLayerTest, LettersStayUniqueAndZeroClears) {
    start({"x", "y"});
    sm("autosetup");
    // Asks to give the first input letter 2, which y holds. The request changes nothing, and x
    // keeps its 1.
    sm("abbrev", "innum 0 2");
    EXPECT_EQ(layer_->in("x")->abbrev, 1) << "y has b already";
    sm("abbrev", "innum 0 0");
    EXPECT_EQ(layer_->in("x")->abbrev, 0);
}

TEST_F(MidiLayerTest, CreatingAndDeletingPortsOnRequest) {
    start({"x"});
    struct Case {
        const char *selector, *args, *post;
    };
    // The order matters: the fourth case creates "Keys In", which the fifth then finds in the way.
    // The third names no driver and falls back to midi_mme, which is not installed here. An empty
    // post means that the case must stay silent.
    const std::vector<Case> cases = {
        {"createinport", "", "sysmidi: createinport: missing arguments"},
        {"createinport", "5", "sysmidi: createinport: bad arguments"},
        {"createinport", "\"Keys In\"", "sysmidi: createinport: no driver midi_mme"},
        {"createinport", "\"Keys In\" midi_test", ""},
        {"createinport", "\"Keys In\"", "sysmidi: createinport: port Keys In already exists"},
        {"createinport", "Pads MIDI_TEST", ""},
        {"createoutport", "Out other", "sysmidi: createoutport: no driver other"},
        {"deleteinport", "nothere", "sysmidi: deleteinport: no port nothere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " " + c.args);
        // Each case is judged by its own messages alone.
        clear_posts();
        sm(c.selector, c.args);
        std::vector<Post> posts = drain_posts();
        if (*c.post)
            EXPECT_TRUE(has_post(posts, c.post));
        else
            EXPECT_TRUE(posts.empty()) << posts.front().text;
    }
    EXPECT_NE(layer_->in("Keys In"), nullptr);
    EXPECT_NE(layer_->in("Pads"), nullptr) << "the driver's name matches without regard to case";
}

TEST_F(MidiLayerTest, ADriverThatRefusesToDeleteKeepsThePort) {
    tm::DriverSpec d;
    d.inputs = {{"x"}};
    d.deletes = false;
    layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
    clear_posts();
    sm("deleteinport", "x");
    EXPECT_TRUE(has_post(drain_posts(), "sysmidi: deleteinport: port x cannot be deleted"));
    // The refusal is more than a message: the port can still be found afterwards.
    EXPECT_NE(layer_->in("x"), nullptr);
}

TEST_F(MidiLayerTest, DriverMessagesOpenThePortsFirstAndPassOnlyDeclaredSelectors) {
    tm::DriverSpec d;
    d.inputs = {{"x"}};
    d.accepts = {"refresh"};
    layer_ = std::make_unique<tm::Layer>(std::vector<tm::DriverSpec>{d});
    // Cleared once the layer stands, so that calls made while it started do not count.
    tm::clear_records();
    sm("driver", "refresh 3");
    sm("driver", "launch 1");
    sm("driver", "refresh 4");
    // openports comes once, before the first message, and is not repeated for the second. launch
    // is missing because the driver does not declare it.
    EXPECT_EQ(tm::calls(), (std::vector<std::string>{"openports", "refresh 3", "refresh 4"}));
    clear_posts();
    // A message that starts with a number has no selector to pass on.
    sm("driver", "7");
    EXPECT_TRUE(has_post(drain_posts(), "sysmidi_driver: bad message"));
}

TEST_F(MidiLayerTest, PortInfoGoesToTheBoundReceiver) {
    start({"x"});
    sm("autosetup");
    auto *r = static_cast<control::Recorder *>(object_alloc(control::recorder_class()));
    r->index = 0;
    // Binding the recorder to the symbol lets the layer find it by the name given in the message.
    gensym("i77info")->thing = r;
    log().clear();
    sm("inportinfo", "x i77info");
    // The symbol outlives the recorder, so the binding is undone before the object is freed;
    // otherwise it would point at freed memory.
    gensym("i77info")->thing = nullptr;
    object_free(r);
    sysmidi_port *x = layer_->in("x");
    ASSERT_EQ(log().size(), 1u);
    // The id is taken from the port, as the test does not fix its number.
    EXPECT_EQ(log()[0], "0: infolist x midi_test " + std::to_string(x->id) + " 1 0 1 0 1");
    clear_posts();
    // x exists only as an input, so asking for an output of that name fails although the
    // receiver's name is the same.
    sm("outportinfo", "x i77info");
    EXPECT_TRUE(has_post(drain_posts(), "sysmidi: outportinfo: no port x"));
}

TEST_F(MidiLayerTest, PortEnableTellsTheDriverThePreviousValueAndMappingCountsOutputs) {
    start({"x"}, {"o"});
    tm::clear_records();
    sm("portenable", "x 0");
    // The driver is told 1, the state before the change, while the port's own field already holds
    // the new 0.
    EXPECT_EQ(tm::calls(), (std::vector<std::string>{"portenable x 1"}));
    EXPECT_EQ(layer_->in("x")->enabled, 0);
    sm("mappingenable", "o 1 1");
    // The count follows the mapping switch both ways, up to 1 here and back to 0 below.
    EXPECT_EQ(sysmidi_mappedoutputs(), 1);
    sm("mappingenable", "o 0 1");
    EXPECT_EQ(sysmidi_mappedoutputs(), 0);
}

}  // namespace
}  // namespace kiv::test

// ---- drivers from the program's mididrivers folder ----------------------------------------------------------

namespace kiv::test {
namespace {

// Kept at namespace level because the seam takes a plain function pointer, and resources_of_test
// cannot capture the folder's number.
short g_resources = 0;
short resources_of_test() { return g_resources; }

// A "mididrivers" folder in the resources folder with the tests' own driver
// libraries: the usable driver is installed with its ports, the unusable one
// is freed again, other files are passed over and the built-in drivers stay
// out. Without any driver the layer says so and has no ports.
TEST_F(MidiLayerTest, DriversLoadFromTheMididriversFolderOfTheResources) {
    TempFolder paths;
    const short drivers = paths.add_folder("mididrivers");
    for (const char *name : {"drivertest", "unusabledriver"}) {
        std::ifstream in(std::string(KIV_TEST_PLUGIN_DIR) + "/" + name + ".so", std::ios::binary);
        // Stops at once if a library was not built, before an empty file could be installed as a
        // driver.
        ASSERT_TRUE(in) << name;
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The shared library is copied byte for byte under the suffix .kve64, the name it needs in
        // the drivers folder.
        ASSERT_TRUE(paths.write(drivers, std::string(name) + ".kve64", bytes.str()));
    }
    paths.write(drivers, "readme.txt", "not a driver");
    PathSeams &seams = path_seams();
    // The seam and the list of built-in drivers are shared by the whole program, so both are saved
    // here and put back at the end.
    auto saved_resources = seams.resources_folder;
    g_resources = paths.default_path();
    seams.resources_folder = &resources_of_test;
    EXPECT_EQ(::kiv::midi::mididrivers_folder(), drivers);

    ::kiv::test::midi::DriverSpec builtin;
    builtin.inputs.push_back({"Builtin In"});
    ::kiv::test::midi::driver_initclass();
    ::kiv::test::midi::set_drivers({builtin});
    std::vector<std::string> saved_builtins = ::kiv::midi::builtin_drivers();
    ::kiv::midi::builtin_drivers() = {"midi_test"};
    ::kiv::midi::sysmidi_free();
    clear_posts();
    ::kiv::midi::sysmidi_startup();
    ASSERT_NE(sysmidi_nametoport(gensym("Driver In"), 1), nullptr);
    ASSERT_NE(sysmidi_nametoport(gensym("Driver Out"), 0), nullptr);
    EXPECT_EQ(sysmidi_nametoport(gensym("Builtin In"), 1), nullptr) << "a driver was found: no built-in one";
    EXPECT_EQ(sysmidi_numinports(), 1);
    // Of the two libraries in the folder only one remains in the list, and its one input is the
    // only input port.
    EXPECT_EQ(::kiv::midi::driver_list_of(::kiv::midi::layer()).size(), 1u) << "the unusable driver is freed";
    EXPECT_EQ(::kiv::midi::layer()->inchannels, 16);

    // A folder without drivers: the built-in driver serves.
    ::kiv::midi::sysmidi_free();
    // Both libraries go, but the folder and its readme.txt stay, so the built-in driver must step
    // in for a folder that exists and holds no driver. The layer is freed first and started again,
    // since the folder is searched at startup.
    for (const char *name : {"drivertest.kve64", "unusabledriver.kve64"}) std::remove(paths.file(drivers, name).c_str());
    ::kiv::midi::sysmidi_startup();
    EXPECT_NE(sysmidi_nametoport(gensym("Builtin In"), 1), nullptr);

    // Neither: no ports, and the layer says why.
    ::kiv::midi::sysmidi_free();
    ::kiv::midi::builtin_drivers().clear();
    // Only messages from the last startup may count for the check on the missing driver.
    clear_posts();
    ::kiv::midi::sysmidi_startup();
    EXPECT_EQ(sysmidi_numinports(), 0);
    EXPECT_TRUE(has_post(drain_posts(), "No midi driver folder or default driver"));

    ::kiv::midi::sysmidi_free();
    ::kiv::midi::builtin_drivers() = saved_builtins;
    seams.resources_folder = saved_resources;
}

}  // namespace
}  // namespace kiv::test
