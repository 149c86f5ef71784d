// The hub towards an outside host, with fakes of the host's plug interface,
// automation output, audio buffer and device: automation values and the
// tick, the records every user change sends, gestures, and the guard on
// records the last gather did not see.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kiv/jbox.h"
#include "patcher/model.h"
#include "patcher/symbols.h"
#include "kiv/eventcontext.h"
#include "parameters/hub.h"
#include "parameters/loader.h"
#include "parameters/paramfixture.h"
#include "support/support.h"

namespace kiv::test::params {
namespace {

using kiv::params::AutomationRecord;
using kiv::params::param_hub;

// Holds a byte copy of each record the fake output accepted, so that the tests can check the
// layout and not just the fields.
std::vector<std::vector<unsigned char>> g_written;
// SetUp does not empty this list, so a test that compares it has to clear it first, after any
// set-up step that might talk to the device.
std::vector<std::string> g_device;  // messages the device got

// One layout serves all the fake classes, and each uses just the fields its role needs: the plug
// its context, output and buffer, the holder its device, a remote its last index and the number it
// was told. The header must stay first, as the object system reads it there.
struct Plain {
    object_header header;
    void *obex;
    int64_t plugcontext;
    void *output;
    void *audiobuffer;
    void *device;
    int64_t lastindex;
    long told;
};

void *device_focus(Plain *, long i) {
    g_device.push_back("focus " + std::to_string(i));
    return nullptr;
}
void *device_selected(Plain *, long i) {
    g_device.push_back("deviceselected " + std::to_string(i));
    return nullptr;
}
// Keeps the number the hub hands out. Tests preset told to -99, so a remote that was never
// numbered can be told from one numbered 0.
void *remote_index(Plain *x, long i) {
    x->told = i;
    return nullptr;
}

// The automation state the device keeps: 100 + the index.
long device_parameterstate(Plain *, symbol *, long argc, atom *argv, atom *rv) {
    // The offset of 100 keeps the answer for index 0 apart from the 0 of a record that was never
    // refreshed.
    atom_setlong(rv, argc > 0 ? 100 + atom_getlong(argv) : -1);
    return 0;
}
void *device_blob_changed(Plain *) {
    g_device.push_back("blob_changed");
    return nullptr;
}
void *device_bankschanged(Plain *) {
    g_device.push_back("bankschanged");
    return nullptr;
}
void *device_begingesture(Plain *) {
    g_device.push_back("begingesture");
    return nullptr;
}

// A banks window: what the hub tells it.
std::vector<std::string> g_window;
void *window_rows(Plain *, std::vector<kiv::params::ParamBank> *list) {
    g_window.push_back("addsomerows " + std::to_string(list ? list->size() : 0));
    return nullptr;
}
void *window_newbank(Plain *, long pos, kiv::params::ParamBank *b) {
    g_window.push_back("newbank " + std::to_string(pos) + " " + (b && b->name ? b->name->name : "?"));
    return nullptr;
}
void *window_deletebank(Plain *, long pos) {
    g_window.push_back("deletebank " + std::to_string(pos));
    return nullptr;
}

// Only a call with both leading numbers 1 and a record is accepted; anything else leaves no trace
// and answers null, so it shows up as a missing record. The bytes are copied because the record
// belongs to the caller and may not outlive the call.
void *output_write(Plain *, long a, long b, AutomationRecord *rec) {
    if (a != 1 || b != 1 || !rec) return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(rec);
    g_written.emplace_back(bytes, bytes + sizeof(AutomationRecord));
    return reinterpret_cast<void *>(1);
}
// A fixed time lets a test recognise the clock's value in the first eight bytes of a written
// record.
void *schedtime(Plain *, double *out) {
    *out = 12.5;
    return nullptr;
}
void *plug_output(Plain *x) { return x->output; }
void *plug_audiobuffer(Plain *x) { return x->audiobuffer; }
void *holder_self(Plain *x) { return x; }
// Answers both through the return value and through out, which may be null. The field is read at
// each call, so a test can change the device simply by assigning patcher->device.
void *holder_device(Plain *x, void **out) {
    if (out) *out = x->device;
    return x->device;
}

// The class comes back unregistered so that the caller can add its attributes and methods first.
// The offset of obex is needed for object_obex_store to work on these objects.
class_record *plain_class(const char *name) {
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Plain)), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(Plain, obex)));
    return c;
}

void classes_ready() {
    // The static initialiser runs once per process, so the classes are registered a single time
    // however many tests call this.
    static bool done = [] {
        parameters_ready();
        class_record *plug = plain_class("hubtestplug");
        class_addattr(plug, attr_offset_new("plugcontext", S("long"), 0, nullptr, nullptr, long(offsetof(Plain, plugcontext))));
        class_addmethod(plug, as_method(&plug_output), "automationoutput", atomtype_cant, 0);
        class_addmethod(plug, as_method(&plug_audiobuffer), "audiobuffer", atomtype_cant, 0);
        class_register(S("nobox"), plug);
        class_record *out = plain_class("hubtestoutput");
        class_addmethod(out, as_method(&output_write), "write", atomtype_cant, 0);
        class_register(S("nobox"), out);
        class_record *ab = plain_class("hubtestaudiobuffer");
        class_addmethod(ab, as_method(&schedtime), "server_getschedtime", atomtype_cant, 0);
        class_register(S("nobox"), ab);
        class_record *dev = plain_class("kfl_device");
        class_addmethod(dev, as_method(&device_focus), "focus", atomtype_cant, 0);
        class_addmethod(dev, as_method(&device_selected), "deviceselected", atomtype_cant, 0);
        class_addmethod(dev, as_method(&device_parameterstate), "getparameterstate", atomtype_gimmeback, 0);
        class_addmethod(dev, as_method(&device_blob_changed), "blob_changed", atomtype_cant, 0);
        class_addmethod(dev, as_method(&device_bankschanged), "bankschanged", atomtype_cant, 0);
        class_addmethod(dev, as_method(&device_begingesture), "begingesture", atomtype_cant, 0);
        class_record *win = plain_class("hubtestbankswindow");
        class_addmethod(win, as_method(&window_rows), "addsomerows", atomtype_cant, 0);
        class_addmethod(win, as_method(&window_newbank), "newbank", atomtype_cant, 0);
        class_addmethod(win, as_method(&window_deletebank), "deletebank", atomtype_cant, 0);
        class_register(S("nobox"), win);
        class_register(S("nobox"), dev);
        class_record *remote = plain_class("live.remote~");
        class_addattr(remote, attr_offset_new("lastindex", S("long"), 0, nullptr, nullptr, long(offsetof(Plain, lastindex))));
        class_addmethod(remote, as_method(&remote_index), "index", atomtype_cant, 0);
        class_register(S("nobox"), remote);
        class_register(S("nobox"), plain_class("hubtestotherdevice"));
        class_record *holder = plain_class("hubtesthostholder");
        class_addmethod(holder, as_method(&holder_self), "gethubholder", atomtype_cant, 0);
        class_addmethod(holder, as_method(&holder_device), "getplugdevice", atomtype_cant, 0);
        class_register(S("nobox"), holder);
        return true;
    }();
    (void)done;
}

// If object_new gives nothing for the class, the object is allocated straight from the class
// record. The caller owns the result and frees it.
Plain *make(const char *cls) {
    auto *x = static_cast<Plain *>(object_new(S("nobox"), S(cls)));
    if (!x) x = static_cast<Plain *>(object_alloc(class_findbyname(S("nobox"), S(cls))));
    return x;
}

// A complete parameter for the hub: an owner with its record, the range 0 to 100 and an entry in
// the patcher's registry. The hub gives it an index only at a gather, so tests call
// param_hub_ensure_tables after their last add.
struct Live {
    Owner *x;
    param_object *r;
    Live(void *patcher, const char *name) {
        x = static_cast<Owner *>(object_alloc(owner_class()));
        object_parameter_init(x, 0);
        object_attr_setlong(x, S("parameter_enable"), 1);
        // The record can be fetched only now, once the parameter has been enabled on the owner.
        r = kiv::params::record_of(x);
        write(r, "parameter_range", "0 100");
        r->loaded = 1;
        r->parameter_longname = S(name);
        r->parameter_index = -1;
        object_obex_store(x, S("#P"), patcher);
        // The flag 1 makes the registry merely point at the record, which this struct frees
        // itself.
        hashtab_storeflags(kiv::params::param_hub_registry(patcher), S(name), r, 1);
    }
    // The record is freed last and through the kept pointer, because by then the owner is gone and
    // can no longer be asked for it.
    ~Live() {
        object_attr_setlong(x, S("parameter_enable"), 0);
        object_free(x);
        object_free(r);
    }
};

struct HostFixture : ::testing::Test {
    Plain *patcher = nullptr, *plug = nullptr, *output = nullptr, *ab = nullptr, *device = nullptr;
    param_hub *hub = nullptr;
    std::vector<std::unique_ptr<Live>> live;

    void SetUp() override {
        classes_ready();
        g_written.clear();
        patcher = make("hubtesthostholder");
        plug = make("hubtestplug");
        output = make("hubtestoutput");
        ab = make("hubtestaudiobuffer");
        device = make("kfl_device");
        plug->plugcontext = 1;
        plug->output = output;
        plug->audiobuffer = ab;
        patcher->device = device;
        // The plug and the device are in the store before the hub is made, so the hub finds its
        // host from the start. Flag 1 leaves both to be freed by TearDown.
        object_obex_storeflags(patcher, S("##pluginterface##"), plug, 1);
        object_obex_storeflags(patcher, S("##plugdevice##"), device, 1);
        hub = kiv::params::param_hub_getforpatcher(patcher, true);
        ASSERT_NE(hub, nullptr);
    }
    // The parameters go first, while the registry and hub they are listed in still exist. The
    // patcher follows and takes the hub with it, and the fakes come last because the patcher and
    // hub point at them until then.
    void TearDown() override {
        live.clear();
        object_free(patcher);
        for (Plain *p : {plug, output, ab, device}) object_free(p);
    }
    // The reference stays good when later adds grow the vector, since the vector moves the
    // unique_ptr and not the Live it points to.
    Live &add(const char *name) {
        live.push_back(std::make_unique<Live>(patcher, name));
        return *live.back();
    }
    void set_automation(long i, double v, double time, double ramp) {
        // The call takes doubles, which object_method's pointer-sized arguments do not carry. The
        // method is therefore fetched and cast to its exact signature, and this cast must follow
        // any change to the hub's method.
        auto fn = reinterpret_cast<void *(*)(param_hub *, long, double, double, double, void *)>(
            object_method_direct_getmethod(hub, S("setautomationvalue")));
        ASSERT_NE(fn, nullptr);
        fn(hub, i, v, time, ramp, nullptr);
    }
};

TEST_F(HostFixture, TwoAutomationValuesBeforeATickQueueOnceAndMoveToTheLater) {
    Live &a = add("a");
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_EQ(a.r->parameter_index, 0);
    set_automation(0, 10, -1, 0);  // earlier than now: left to the tick
    set_automation(0, 20, -1, 0);
    // The second value replaces the first in the waiting entry instead of adding another, so 10
    // and then 20 leave a count of 1. The tick then sets the owner a single time, to 20.
    EXPECT_EQ(kiv::params::hub_queued_count(hub), 1);
    a.x->setcount = 0;
    object_method(hub, S("tick"));
    EXPECT_DOUBLE_EQ(a.x->value, 20);
    EXPECT_EQ(a.x->setcount, 1);
    EXPECT_EQ(kiv::params::hub_queued_count(hub), 0);
}

TEST_F(HostFixture, AUserChangeOfAnIndexedParameterSendsOne32ByteRecord) {
    add("a");
    Live &b = add("b");
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_EQ(b.r->parameter_index, 1);
    g_written.clear();
    atom v;
    atom_setfloat(&v, 40);
    // Setting valueof on the owner is the path a user's change takes, in contrast to the
    // automation path through setautomationvalue.
    object_attr_setvalueof(b.x, S("valueof"), 1, &v);
    ASSERT_EQ(g_written.size(), 1u);
    const std::vector<unsigned char> &rec = g_written[0];
    ASSERT_EQ(rec.size(), 32u);
    double time;
    int32_t index;
    float value;
    // The layout is an 8-byte time, a 4-byte index at offset 8, a 4-byte float at 12 and 16 zero
    // bytes, 32 in all. The values are copied out with memcpy because the vector holds plain bytes
    // and not objects of these types.
    std::memcpy(&time, rec.data(), 8);
    std::memcpy(&index, rec.data() + 8, 4);
    std::memcpy(&value, rec.data() + 12, 4);
    EXPECT_DOUBLE_EQ(time, 12.5);
    EXPECT_EQ(index, 1);
    EXPECT_FLOAT_EQ(value, 40);
    EXPECT_EQ(std::vector<unsigned char>(rec.begin() + 16, rec.end()), std::vector<unsigned char>(16, 0));
    EXPECT_DOUBLE_EQ(b.x->value, 40);
}

TEST_F(HostFixture, GesturesAreAnnouncedOnlyForTheHostsOwnDevices) {
    object_method(hub, S("begingesture"));
    object_method(hub, S("endgesture"));
    ASSERT_EQ(g_written.size(), 2u);
    int32_t index;
    float value;
    std::memcpy(&index, g_written[0].data() + 8, 4);
    std::memcpy(&value, g_written[0].data() + 12, 4);
    // A gesture uses the same record as a value, with 999999 where a parameter's index would be;
    // the value tells the two ends apart, 1 for begin and 0 for end.
    EXPECT_EQ(index, 999999);
    EXPECT_FLOAT_EQ(value, 1);
    std::memcpy(&value, g_written[1].data() + 12, 4);
    EXPECT_FLOAT_EQ(value, 0);

    g_written.clear();
    Plain *other = make("hubtestotherdevice");
    // The replacement is of another class and has none of the device methods, and the gesture must
    // then write no record. The real device is put back before the replacement is freed, so the
    // holder never points at a freed object.
    patcher->device = other;
    object_method(hub, S("begingesture"));
    EXPECT_TRUE(g_written.empty());
    patcher->device = device;
    object_free(other);
}

TEST_F(HostFixture, ARecordTheLastGatherDidNotSeeIsNeverQueued) {
    add("a");
    add("b");
    kiv::params::param_hub_ensure_tables(hub);
    Live &late = add("c");  // registered after the gather
    late.r->slot = 1000;    // far past the buffers
    // A slot number alone is no proof that a record is in the current tables: 1000 lies outside
    // them, and 0 is inside but belongs to a record the gather did see. Both calls must leave the
    // queue count at 0, and only after a gather and swap is the same record queued.
    kiv::params::param_hub_queue(hub, late.r);
    late.r->slot = 0;  // a slot another record holds
    kiv::params::param_hub_queue(hub, late.r);
    EXPECT_EQ(kiv::params::hub_queued_count(hub), 0);
    object_method(hub, S("tick"));
    // The next gather takes it in.
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    kiv::params::param_hub_queue(hub, late.r);
    EXPECT_EQ(kiv::params::hub_queued_count(hub), 1);
}

TEST_F(HostFixture, QueriesByIndexAnswerMinusOneOutsideTheTable) {
    Live &a = add("a");
    a.r->parameter_shortname = S("A");
    kiv::params::param_hub_ensure_tables(hub);
    int count = -1;
    object_method(hub, S("getparamcount"), &count);
    EXPECT_EQ(count, 1);
    const char *name = nullptr;
    // These queries answer null for success and -1 for failure, so the return value must not be
    // read as a found object.
    EXPECT_EQ(object_method(hub, S("getparamname"), reinterpret_cast<void *>(0), &name), nullptr);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(object_method(hub, S("getparamshortname"), reinterpret_cast<void *>(0), &name), nullptr);
    EXPECT_STREQ(name, "A");
    // With one parameter the only valid index is 0, so the three values cover below the table,
    // just past its end and far past it. The name is preset to "x" in each round to show that a
    // failing query also sets it to null.
    for (long bad : {-1L, 1L, 99L}) {
        name = "x";
        EXPECT_EQ(object_method(hub, S("getparamname"), reinterpret_cast<void *>(bad), &name),
                  reinterpret_cast<void *>(-1))
            << bad;
        EXPECT_EQ(name, nullptr);
    }
    // The -5 lies outside the range 0 to 100, so an output the hub did not fill would be noticed.
    float lo = -5, hi = -5;
    object_method(hub, S("getparamvaluerange"), reinterpret_cast<void *>(0), &lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0);
    EXPECT_FLOAT_EQ(hi, 100);
    // A block of fewer than six atoms is refused, not written past.
    atom small[2];
    atom_setlong(&small[0], 7);
    atom *block = small;
    // A block that is not null is the caller's own buffer, and n tells its size. With n of 0 and a
    // null block the hub allocates six atoms instead, which the caller frees; the fourth of them
    // is the maximum, 100 here.
    long n = 2;
    object_method(hub, S("getparaminfobyname"), S("a"), &n, &block);
    EXPECT_EQ(atom_getlong(&small[0]), 7);
    n = 0;
    block = nullptr;
    object_method(hub, S("getparaminfobyname"), S("a"), &n, &block);
    ASSERT_EQ(n, 6);
    EXPECT_DOUBLE_EQ(atom_getfloat(&block[3]), 100);
    sysmem_freeptr(block);
}

TEST_F(HostFixture, FocusTellsTheDeviceTheIndexOrThatNothingIsIndexed) {
    Live &a = add("a");
    Live &hidden = add("h");
    hidden.r->parameter_invisible = 2;
    kiv::params::param_hub_ensure_tables(hub);
    g_device.clear();
    // The indexed parameter is passed on by its index and keeps its focus flag at 0. The hidden
    // one has no index, so the device gets "deviceselected 0" and the focus is kept on the record
    // instead.
    object_method(hub, S("wantsfocus"), a.r);
    object_method(hub, S("wantsfocus"), hidden.r);
    EXPECT_EQ(g_device, (std::vector<std::string>{"focus 0", "deviceselected 0"}));
    EXPECT_EQ(a.r->parameter_focus, 0);
    EXPECT_EQ(hidden.r->parameter_focus, 1);
}

TEST_F(HostFixture, DeviceStateNotifiesOnlyWhenItChanges) {
    // Without a device the hub keeps the bits itself.
    object_obex_chuck(patcher, S("##plugdevice##"));
    // The hub keeps its own pointer to the device beside the entry in the store, so both are
    // cleared to make it act as if there were no host.
    hub->state->plug_device = nullptr;
    Live &a = add("a");
    kiv::params::param_hub_ensure_tables(hub);
    int heard = 0;
    struct Counter {
        object_header header;
        int *count;
    };
    static class_record *cc = [] {
        class_record *c = class_new("hubtestcounter", nullptr, nullptr, long(sizeof(Counter)), nullptr, 0);
        // The plus sign turns the lambda into an ordinary function pointer, which as_method needs.
        // This works only while the lambda captures nothing, so the count is reached through the
        // object.
        class_addmethod(c, as_method(+[](Counter *x, symbol *, symbol *msg, void *, void *) {
                            if (msg == S("devicestatechanged")) ++*x->count;
                        }),
                        "notify", atomtype_cant, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    auto *counter = static_cast<Counter *>(object_alloc(cc));
    counter->count = &heard;
    // The counter listens to the record and not to the hub, so a notice counted here has gone out
    // to the parameter itself.
    object_attach_byptr_register(counter, a.r, S("nobox"));
    object_method(hub, S("devicestate"), reinterpret_cast<void *>(4), reinterpret_cast<void *>(1));
    // The same bit is switched on twice. The second call finds 4 already in the state and sends
    // nothing, which keeps the count at 1.
    object_method(hub, S("devicestate"), reinterpret_cast<void *>(4), reinterpret_cast<void *>(1));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(object_method(hub, S("getdevicestate")), reinterpret_cast<void *>(4));
    // The listener is detached before it is freed, so the record keeps no link to a freed object.
    object_detach_byptr(counter, a.r);
    object_free(counter);
}

TEST_F(HostFixture, RemotesAreNumberedByLastIndexWithMinusOneLast) {
    hashtab *remotes = hashtab_new(0);
    object_obex_store(patcher, S("_remote_hash"), remotes);
    std::vector<Plain *> made;
    // Creation order differs from the expected order on purpose. Last indexes 2 and 5 get the
    // numbers 0 and 1, and -1, which marks a remote with no earlier index, goes behind them as
    // number 2.
    for (long li : {-1L, 5L, 2L}) {
        Plain *r = make("live.remote~");
        r->lastindex = li;
        r->told = -99;
        hashtab_storeflags(remotes, S(("r" + std::to_string(li)).c_str()), r, 1);
        made.push_back(r);
    }
    add("a");
    int count = 0;
    object_method(hub, S("getremotecount"), &count);
    EXPECT_EQ(count, 3);
    object_method(hub, S("gather"), reinterpret_cast<void *>(0));
    object_method(hub, S("swap"));
    EXPECT_EQ(made[2]->told, 0);
    EXPECT_EQ(made[1]->told, 1);
    EXPECT_EQ(made[0]->told, 2);
    symbol *name = nullptr;
    object_method(hub, S("getfilerefname"), reinterpret_cast<void *>(0), &name);
    EXPECT_EQ(name, S(""));
    for (Plain *r : made) object_free(r);
}

TEST_F(HostFixture, TheApiLookupsSeeActiveNumberParametersOnly) {
    Live &a = add("a");
    Live &blob = add("blob");
    // Type 3 is a blob. It stays registered with the hub, but the api calls pass over it, so the
    // count is 1 and its name is not found.
    blob.r->parameter_type = 3;
    kiv::params::param_hub_ensure_tables(hub);
    EXPECT_EQ(object_method(hub, S("api_getparamcount")), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(hub, S("api_verify_paramname"), S("blob")), nullptr);
    EXPECT_EQ(object_method(hub, S("api_box_fromparamname"), S("a")), a.x);
    kiv::params::ParamApiInfo info{};
    EXPECT_EQ(object_method(hub, S("api_getinfo"), S("a"), &info), nullptr);
    EXPECT_EQ(info.owner, a.x);
    EXPECT_DOUBLE_EQ(info.max, 100);
    // An unknown name answers -1, and a known one null after filling the structure.
    EXPECT_EQ(object_method(hub, S("api_getinfo"), S("nothing"), &info), reinterpret_cast<void *>(-1));
}

// Writes each bank as its index, its name or the word placeholder, and its eight slots. A
// placeholder's name is never read. The list itself is null without a host device, so this helper
// may be used only while one is present.
std::vector<std::string> bank_rows(param_hub *hub) {
    std::vector<std::string> out;
    for (const kiv::params::ParamBank &b : *kiv::params::param_hub_getbanks(hub)) {
        std::string row = std::to_string(b.index) + (b.placeholder ? " placeholder" : " " + std::string(b.name->name));
        for (symbol *p : b.params) row += std::string(" ") + p->name;
        out.push_back(row);
    }
    return out;
}

TEST_F(HostFixture, BanksStayDenseAndRenumberedThroughEdits) {
    // Mapping indexes count from 1 and run through banks of eight. Index 2 is therefore slot 1 of
    // bank 0, and index 10 gives (10 - 1) / 8 = 1 with remainder 1, which is slot 1 of bank 1.
    add("cutoff").r->parameter_mapping_index = 2;
    add("gain").r->parameter_mapping_index = 10;
    add("hidden").r->parameter_invisible = 2;
    kiv::params::param_hub_ensure_tables(hub);
    // Default banks from the mapping indexes.
    EXPECT_EQ(bank_rows(hub), (std::vector<std::string>{"0  - cutoff - - - - - -", "1  - gain - - - - - -"}));

    atom slots[2];
    atom_setsym(&slots[0], S("gain"));
    atom_setsym(&slots[1], S("hidden"));  // not indexed: emptied
    // Only banks 0 and 1 exist, so asking for position 4 fills 2 and 3 with placeholders and keeps
    // the list without gaps.
    EXPECT_EQ(kiv::params::hub_newbank(hub, nullptr, 4, S("Mix"), 2, slots), 0);
    EXPECT_EQ(bank_rows(hub), (std::vector<std::string>{"0  - cutoff - - - - - -", "1  - gain - - - - - -",
                                                         "2 placeholder - - - - - - - -",
                                                         "3 placeholder - - - - - - - -",
                                                         "4 Mix gain - - - - - - -"}));
    // A new bank 0 pushes the others up; a placeholder is simply taken.
    EXPECT_EQ(kiv::params::hub_newbank(hub, nullptr, 3, S("Fill"), 0, nullptr), 0);
    // Fill took over placeholder 3 and left five banks. Best at position 0 finds a real bank
    // there, so it is inserted: the count becomes 6, Fill moves from 3 to 4 and Mix from 4 to 5.
    EXPECT_EQ(kiv::params::hub_newbank(hub, nullptr, 0, S("Best"), 0, nullptr), 0);
    auto rows = bank_rows(hub);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "0 Best - - - - - - - -");
    EXPECT_EQ(rows[4], "4 Fill - - - - - - - -");
    EXPECT_EQ(rows[5], "5 Mix gain - - - - - - -");

    // Editing by (slot, name) pairs changes only those slots.
    atom pair[2];
    atom_setlong(&pair[0], 3);
    atom_setsym(&pair[1], S("cutoff"));
    // The count is in atoms, two for each pair. Slot 3 counts from 0, and the gain in slot 0 stays
    // as it was. A name of "-" takes the bank's name away, so Mix no longer appears in the row.
    EXPECT_EQ(kiv::params::hub_editbank(hub, nullptr, 5, S("-"), 2, pair), 0);
    EXPECT_EQ(bank_rows(hub)[5], "5  gain - - cutoff - - - -");
    EXPECT_EQ(kiv::params::hub_editbank(hub, nullptr, 9, S("x"), 0, nullptr), -1);

    // Deleting renumbers what follows; a missing bank is refused.
    EXPECT_EQ(kiv::params::hub_deletebank(hub, nullptr, 1), 0);
    EXPECT_EQ(bank_rows(hub).size(), 5u);
    EXPECT_EQ(bank_rows(hub)[4], "4  gain - - cutoff - - - -");
    EXPECT_EQ(kiv::params::hub_deletebank(hub, nullptr, 7), -1);

    // The banks go into the patcher's parameters dictionary.
    dictionary *d = dictionary_new();
    object_method(hub, S("appendtodictionary"), d);
    void *params = nullptr, *banks = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("parameters"), &params), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(params), S("parameterbanks"), &banks), KIV_ERR_NONE);
    // The banks are keyed by their index as text, so the key "4" shows that the renumbered last
    // bank was written.
    EXPECT_TRUE(dictionary_hasentry(static_cast<dictionary *>(banks), S("4")));
    object_free(d);
}

TEST_F(HostFixture, DeletingFromAnEmptyListIsRefused) {
    object_obex_chuck(patcher, S("##plugdevice##"));
    hub->state->plug_device = nullptr;
    // Without a host device there are no banks at all.
    EXPECT_EQ(kiv::params::param_hub_getbanks(hub), nullptr);
    EXPECT_EQ(kiv::params::hub_deletebank(hub, nullptr, 0), -1);
}

// Receives what param.api sends: the dictionary's keys while it is registered.
std::vector<std::string> g_received;
symbol *g_received_name = nullptr;

// The dictionary has to be looked up while the message is being handled, since it is registered
// only for that time. The keys are copied as strings, and the key array is freed here because the
// caller of dictionary_getkeys_ordered owns it.
void catcher_anything(Plain *, symbol *s, long argc, atom *argv) {
    g_received.push_back(s->name);
    if (argc != 1 || argv[0].tag != atomtype_sym) return;
    g_received_name = atom_getsym(&argv[0]);
    auto *d = static_cast<dictionary *>(object_findregistered(S("dictionary"), g_received_name));
    if (!d) return;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) g_received.push_back(keys[i]->name);
    if (keys) sysmem_freeptr(keys);
}

TEST_F(HostFixture, ParamApiReportsANamedParameterAsAPassingDictionary) {
    static class_record *cc = [] {
        class_record *c = plain_class("hubtestcatcher");
        class_addmethod(c, as_method(&catcher_anything), "anything", atomtype_gimme, 0);
        class_register(S("nobox"), c);
        return c;
    }();
    add("gain");
    kiv::params::param_hub_ensure_tables(hub);
    void *saved = S("#P")->thing;
    // A new box object takes its patcher from the "#P" symbol while it is being made. The old
    // value is put back straight afterwards, as the symbol is shared by the whole program.
    S("#P")->thing = patcher;
    void *api = object_new_typed(S("box"), S("param.api"), 0, nullptr);
    S("#P")->thing = saved;
    ASSERT_NE(api, nullptr);
    auto *catcher = static_cast<Plain *>(object_alloc(cc));
    outlet_add(outlet_nth(api, 0), catcher);
    g_received.clear();
    object_method_typed(api, S("getinfo"), 0, nullptr, nullptr);  // no name at all: nothing
    EXPECT_TRUE(g_received.empty());
    atom name;
    atom_setsym(&name, S("gain"));
    object_method_typed(api, S("getinfo"), 1, &name, nullptr);
    EXPECT_EQ(g_received, (std::vector<std::string>{"dictionary", "longname", "shortname", "type", "min", "max"}));
    // After the call the name leads nowhere. A receiver that wants the data later must copy it
    // during the message.
    EXPECT_EQ(object_findregistered(S("dictionary"), g_received_name), nullptr);
    object_free(api);
    object_free(catcher);
}

TEST_F(HostFixture, BankQueriesAndTheValueCallsByName) {
    Live &gain = add("gain");
    gain.r->parameter_mapping_index = 1;
    kiv::params::param_hub_ensure_tables(hub);
    EXPECT_EQ(object_method(hub, S("getbankcount")), reinterpret_cast<void *>(1));
    atom names[12];
    // A start of -3 is treated as the first bank, so gain, whose mapping index 1 is slot 0, comes
    // first. Twelve names are asked for and one bank holds eight, so the rest is filled with "-".
    object_method(hub, S("getbankparamnames"), reinterpret_cast<void *>(-3), reinterpret_cast<void *>(12), names);
    EXPECT_EQ(atom_getsym(&names[0]), S("gain"));
    EXPECT_EQ(atom_getsym(&names[11]), S("-"));
    int32_t indexes[3];
    // The same bank is read as parameter indexes, as 32-bit integers; an empty slot gives -1,
    // because 0 is a real index.
    object_method(hub, S("getbankparameters"), reinterpret_cast<void *>(0), reinterpret_cast<void *>(3), indexes);
    EXPECT_EQ(indexes[0], 0);
    EXPECT_EQ(indexes[1], -1);

    // Values next to 1 are rounded to it: 0.99999995 is off by 0.00000005 and is stored as 1,
    // while 0.9999 is off by 0.0001 and stays.
    struct Case {
        double given, stored;
    } cases[] = {{0.99999995, 1}, {0.9999, 0.9999}};
    for (const Case &c : cases) {
        atom v;
        atom_setfloat(&v, c.given);
        EXPECT_EQ(kiv::params::parameter_api_setvalue(patcher, S("gain"), nullptr, &v), 0);
        EXPECT_DOUBLE_EQ(gain.x->value, c.stored) << c.given;
    }
    long n = 0;
    atom *out = nullptr;
    EXPECT_EQ(kiv::params::parameter_api_getvalue(patcher, S("gain"), &n, &out, true), 0);
    // The last argument true asks for the value scaled to 0 to 1. The 0.9999 left by the loop lies
    // in the range 0 to 100, so it reads as 0.9999 / 100 = 0.009999.
    EXPECT_NEAR(atom_getfloat(out), 0.009999, 1e-6);
    sysmem_freeptr(out);
    atom v;
    atom_setfloat(&v, 1);
    EXPECT_EQ(kiv::params::parameter_api_setvalue(patcher, S("nothing"), nullptr, &v), -1);

    // A box marked not mappable never is, even holding a numeric parameter.
    EXPECT_TRUE(kiv::params::parameter_map_isobjectmappable(hub, gain.x, 0));
    EXPECT_EQ(kiv::params::parameter_map_boxstate(hub, gain.x), 3);
    // The entry holds a null pointer, and its presence with that value is what marks the box. The
    // check must therefore tell a stored null from an entry that does not exist.
    object_obex_storeflags(gain.x, S("parameter_mappable"), nullptr, 1);
    EXPECT_FALSE(kiv::params::parameter_map_isobjectmappable(hub, gain.x, 1));
}

TEST_F(HostFixture, AfterASwapUnderAHostEveryIndexedRecordReadsItsAutomationStateAgain) {
    Live &a = add("a");
    Live &b = add("b");
    Live &hidden = add("h");
    hidden.r->parameter_invisible = 2;
    kiv::params::param_hub_ensure_tables(hub);
    EXPECT_EQ(a.r->parameter_automation_state, 0) << "the refresh runs later, on the main thread";
    // The refresh waits in the queue after the swap, so the states are still 0 before this call.
    // Afterwards indexes 0 and 1 read 100 and 101 from the fake device.
    kiv::sched_runqueue();
    EXPECT_EQ(a.r->parameter_automation_state, 100);
    EXPECT_EQ(b.r->parameter_automation_state, 101);
    EXPECT_EQ(hidden.r->parameter_automation_state, 0) << "not indexed";
    // Without a host device nothing is asked.
    hub->state->plug_device = nullptr;
    // A 7 is a value the fake device never gives, so finding it unchanged shows that no refresh
    // was made.
    a.r->parameter_automation_state = 7;
    kiv::params::hub_gather(hub, false);
    kiv::params::hub_swap(hub);
    kiv::sched_runqueue();
    EXPECT_EQ(a.r->parameter_automation_state, 7);
}

TEST_F(HostFixture, AnObjectThatComesBackAsAnIndexedParameterAsksTheHostForItsState) {
    // Unlike Live, this writes nothing into the registry itself. The patcher is stored before the
    // parameter is enabled and named, so that the parameter code can find the hub and register
    // there.
    auto make_owner = [&](const char *name) {
        auto *x = static_cast<Owner *>(object_alloc(owner_class()));
        object_obex_store(x, S("#P"), patcher);
        object_parameter_init(x, 0);
        object_attr_setlong(x, S("parameter_enable"), 1);
        object_attr_setsym(kiv::params::record_of(x), S("parameter_longname"), S(name));
        return x;
    };
    add("a");
    Owner *x = make_owner("gain");
    kiv::params::param_hub_ensure_tables(hub);
    kiv::sched_runqueue();
    param_object *r = kiv::params::record_of(x);
    ASSERT_EQ(r->parameter_index, 1);
    // The owner is freed with its parameter still on, so the hub keeps the record as a placeholder
    // with parameter_bogus 2. That is why r may still be read on the next line, though not once a
    // new object has taken the name.
    object_free(x);  // a placeholder keeps the index
    ASSERT_EQ(r->parameter_bogus, 2);
    Owner *back = make_owner("gain");
    param_object *nr = kiv::params::record_of(back);
    EXPECT_EQ(nr->parameter_index, 1);
    // The queue has not been run since the object was made, so 101, which is 100 plus index 1, was
    // read at once and not by the delayed refresh.
    EXPECT_EQ(nr->parameter_automation_state, 101) << "read from the host as the object loads";
    object_free(back);  // its placeholder goes with the registry
}

TEST_F(HostFixture, AUserChangeOfAHubStoredValueTellsTheDeviceOnceThatTheBlobChanged) {
    Live &kept = add("kept");
    kept.r->parameter_invisible = 1;  // stored by the hub, not automated
    Live &automated = add("automated");
    kiv::params::param_hub_ensure_tables(hub);
    // Work left over from the table set-up is run first and the list cleared after it, so only the
    // notices from the checks below are counted.
    kiv::sched_runqueue();
    g_device.clear();
    kept.r->user_change = 1;
    automated.r->user_change = 1;
    kiv::params::param_hub_blob_check(hub, kept.r);
    // The second check comes before the queue runs and joins the first notice, so two changes give
    // one blob_changed. The automated parameter adds none, as its value goes to the host by
    // automation.
    kiv::params::param_hub_blob_check(hub, kept.r);
    kiv::params::param_hub_blob_check(hub, automated.r);
    kiv::sched_runqueue();
    EXPECT_EQ(g_device, (std::vector<std::string>{"blob_changed"}));

    // Not for a change the program made, nor inside a restore.
    g_device.clear();
    kept.r->user_change = 0;
    kiv::params::param_hub_blob_check(hub, kept.r);
    kept.r->user_change = 1;
    // Even a change flagged as the user's is silent between the begin and the end of a restore.
    // The queue is run only after the bracket is closed, so a notice that was merely put off would
    // still be caught.
    object_method(hub, S("beginrestore"));
    kiv::params::param_hub_blob_check(hub, kept.r);
    object_method(hub, S("endrestorepreset_invalid"));
    kiv::sched_runqueue();
    EXPECT_TRUE(g_device.empty());
}

TEST_F(HostFixture, ThePresetRestoreRunsInAContextNamingTheDevice) {
    Live &a = add("a");
    kiv::params::param_hub_ensure_tables(hub);
    EXPECT_EQ(object_method(hub, S("is_in_endrestorepreset")), nullptr);
    eventcontext_begin(9, 0x905, 0, device);
    EXPECT_EQ(object_method(hub, S("is_in_endrestorepreset")), reinterpret_cast<void *>(1))
        << "whatever the owner bit";
    eventcontext_end();
    // The flags differ by one added bit from the call above, but what makes the answer null is the
    // other object: the context counts only when it names the hub's device.
    eventcontext_begin(9, 0x905 | 0x10000000, 0, output);
    EXPECT_EQ(object_method(hub, S("is_in_endrestorepreset")), nullptr) << "another object";
    eventcontext_end();
    // The preset restore writes what the bracket collected.
    object_method(hub, S("beginrestore"));
    set_automation(0, 30, 0, 0);
    // The value is reset inside the bracket, so the 30 found afterwards must have been written by
    // the end call and not by the automation call.
    a.x->value = 0;
    object_method(hub, S("endrestorepreset"));
    EXPECT_DOUBLE_EQ(a.x->value, 30);
    EXPECT_EQ(eventcontext_get(), nullptr) << "the context is closed again";
}

TEST_F(HostFixture, TheBanksStateAttributeAndTheDevicesBankNoticeReplaceBanks) {
    add("cutoff").r->parameter_mapping_index = 1;
    add("gain");
    kiv::params::param_hub_ensure_tables(hub);
    long n = 0;
    atom *a = nullptr;
    // The answer is an atom array holding a dictionary, and both belong to the caller. They are
    // freed separately at the end of the test.
    ASSERT_EQ(object_attr_getvalueof(hub, S("parameterbanks_state"), &n, &a), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    auto *state = static_cast<dictionary *>(atom_getobj(a));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(dictionary_getentrycount(state), 1);
    // A state of two banks (the second names gain) replaces the list.
    dictionary *next = dictionary_fromjsonstring(
        R"({"0":{"index":0,"name":"Best","parameters":["cutoff","-","-","-","-","-","-","-"]},)"
        R"("1":{"index":1,"name":"Mix","parameters":["gain","nope","-","-","-","-","-","-"]}})");
    atom in;
    atom_setobj(&in, next);
    EXPECT_EQ(object_attr_setvalueof(hub, S("parameterbanks_state"), 1, &in), KIV_ERR_NONE);
    // The pointer is to the hub's own list, so it also shows the change made by the notice further
    // down. Entries are looked up by position each time, because adding a bank can move them in
    // memory.
    std::vector<kiv::params::ParamBank> *banks = kiv::params::param_hub_getbanks(hub);
    ASSERT_EQ(banks->size(), 2u);
    EXPECT_EQ((*banks)[1].name, S("Mix"));
    EXPECT_EQ((*banks)[1].params[0], S("gain"));
    EXPECT_EQ((*banks)[1].params[1], S("-")) << "a missing parameter's slot is emptied";
    // The device's notice puts a bank at its index: here a new bank 3, with
    // a placeholder before it.
    kiv::params::ParamBank b;
    b.index = 3;
    b.name = S("Late");
    // Each slot gets "-" before one is filled, as the hub reads all eight as symbols.
    for (symbol *&slot : b.params) slot = S("-");
    b.params[2] = S("cutoff");
    object_method(hub, S("notify"), S("dev"), S("bankschanged"), device, &b);
    ASSERT_EQ(banks->size(), 4u);
    EXPECT_TRUE((*banks)[2].placeholder);
    EXPECT_EQ((*banks)[3].params[2], S("cutoff"));
    g_device.clear();
    kiv::sched_runqueue();
    // Replacing the state and taking the device's notice are two separate changes, and each puts
    // one message in the queue.
    EXPECT_EQ(std::count(g_device.begin(), g_device.end(), "bankschanged"), 2) << "each change told once";
    object_free(next);
    object_free(state);
    sysmem_freeptr(a);
}

TEST_F(HostFixture, TheBanksWindowIsMadeThroughItsHookAndToldOfUndoableEdits) {
    // The hooks as they were before (the banks window's class fills them when
    // an earlier test made it) are put back when the test ends.
    struct SavedHooks {
        kiv::params::HubWindowHooks saved = kiv::params::hub_window_hooks();
        // The hooks are shared by the whole program. Restoring them in a destructor also works
        // when an ASSERT leaves the test early.
        ~SavedHooks() { kiv::params::hub_window_hooks() = saved; }
    } saved_hooks;
    kiv::params::hub_window_hooks() = {};
    add("gain").r->parameter_mapping_index = 1;
    kiv::params::param_hub_ensure_tables(hub);
    g_window.clear();
    object_method(hub, S("showbankswindow"));  // no window code: nothing
    EXPECT_EQ(hub->state->banks_window, nullptr);
    // The variable is static so that the lambda can use it without a capture.
    static Plain *made = nullptr;
    kiv::params::hub_window_hooks().banks_window_new = [](param_hub *) -> void * {
        made = make("hubtestbankswindow");
        return made;
    };
    object_method(hub, S("showbankswindow"));
    EXPECT_EQ(hub->state->banks_window, made);
    EXPECT_EQ(g_window, (std::vector<std::string>{"addsomerows 1"}));
    atom slot;
    atom_setsym(&slot, S("gain"));
    // A position of -1 adds the bank at the end. One bank exists already, so the window is told
    // position 1, and the delete then uses that same number.
    EXPECT_EQ(kiv::params::hub_undoable_newbank(hub, nullptr, -1, S("More"), 1, &slot), 0);
    EXPECT_EQ(kiv::params::hub_undoable_deletebank(hub, nullptr, 1), 0);
    EXPECT_EQ(g_window, (std::vector<std::string>{"addsomerows 1", "newbank 1 More", "deletebank 1"}));
    // The hub frees its window with itself (the fixture frees the hub).
}

TEST_F(HostFixture, TheDebugDumpPostsTheListAndTheIndex) {
    Live &a = add("a");
    Live &b = add("b");
    b.r->parameter_invisible = 2;
    a.r->parameter_order = 1;
    b.r->parameter_bogus = 1;
    kiv::params::param_hub_ensure_tables(hub);
    clear_posts();
    kiv::params::param_hub_dump_for(a.x);
    std::vector<std::string> texts;
    for (const Post &p : drain_posts()) texts.push_back(p.text);
    // The list follows the hub order, so b with order 0 comes before a with order 1, which is the
    // number in brackets. Only a appears in the index table, since b is both inactive and hidden.
    EXPECT_EQ(texts, (std::vector<std::string>{"==================Kiv List", "0: b (0) inactive", "1: a (1) ",
                                               "==================KiL Table", "0: a (1) "}));
    kiv::params::param_hub_dump_for(nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "parameter: missing parameter hub."));
}

TEST_F(HostFixture, ReadingAValueByNameOutsideAnyChangeStartsAGesture) {
    add("gain");
    kiv::params::param_hub_ensure_tables(hub);
    g_device.clear();
    long n = 0;
    atom *out = nullptr;
    // No event context is open here, and it is the read itself that makes the hub announce a
    // gesture to the device.
    ASSERT_EQ(kiv::params::parameter_api_getvalue(patcher, S("gain"), &n, &out, true), 0);
    EXPECT_EQ(g_device, (std::vector<std::string>{"begingesture"}));
    sysmem_freeptr(out);
}

TEST_F(HostFixture, RemotesAreSavedByTheirBoxPathAndRenumberedOnRestore) {
    patcher_classes_init();
    // The box path needs a box in a real patcher, so one is made beside the fake holder. The hub
    // still belongs to the holder, which is why the path leads to no remote when it is restored.
    auto *real = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(real, nullptr);
    dictionary *bd = dictionary_fromjsonstring(R"({"kivclass":"newobj","text":"p held","id":"rem","patching_rect":[10,10,50,20]})");
    void *box = jpatchercontroller_createobject(real->controller, bd, 0);
    object_free(bd);
    ASSERT_NE(box, nullptr);
    hashtab *remotes = hashtab_new(0);
    object_obex_store(patcher, S("_remote_hash"), remotes);
    Plain *boxed = make("live.remote~");
    boxed->lastindex = 3;
    // The "#B" entry ties the remote to its box, and the box's id "rem" becomes the key it is
    // saved under. The loose remote has no such entry and is left out.
    object_obex_store(boxed, S("#B"), box);
    Plain *loose = make("live.remote~");
    loose->lastindex = 1;
    hashtab_storeflags(remotes, S("boxed"), boxed, 1);
    hashtab_storeflags(remotes, S("loose"), loose, 1);
    add("a");
    kiv::params::param_hub_ensure_tables(hub);
    EXPECT_EQ(loose->told, 0);
    EXPECT_EQ(boxed->told, 1);

    // Only a remote in a box is saved, under its box path.
    dictionary *d = dictionary_new();
    EXPECT_EQ(object_method(hub, S("saveremotestodictionary"), d), nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    int64_t li = 0;
    EXPECT_EQ(dictionary_getlong(d, S("rem"), &li), KIV_ERR_NONE);
    // What is saved is the last index, 3, and not the position 1 that the hub had just told the
    // remote.
    EXPECT_EQ(li, 3);
    sysmem_handle *json = nullptr;
    EXPECT_EQ(object_method(hub, S("saveremotestojson"), &json), nullptr);
    ASSERT_NE(json, nullptr);
    EXPECT_NE(std::string(json->data, size_t(json->length)).find("\"rem\""), std::string::npos);
    sysmem_freehandle(json);

    // Restoring clears every remote's index, then numbers the table again by
    // the last indexes (here the box path names no remote of this patcher).
    boxed->lastindex = 0;
    boxed->told = loose->told = -99;
    EXPECT_EQ(object_method(hub, S("restoreremotesfromdictionary"), d), nullptr);
    EXPECT_EQ(boxed->told, 0);
    EXPECT_EQ(loose->told, 1);
    EXPECT_EQ(object_method(hub, S("restoreremotesfromjson"), const_cast<char *>("not json")),
              reinterpret_cast<void *>(-1));
    object_free(d);
    // The table is taken out of the holder's store before it and the remotes are freed, so
    // TearDown does not meet a freed table.
    object_obex_chuck(patcher, S("_remote_hash"));
    object_free(remotes);
    object_free(boxed);
    object_free(loose);
    object_free(real);
}

}  // namespace
}  // namespace kiv::test::params
