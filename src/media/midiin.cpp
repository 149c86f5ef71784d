// The MIDI input objects: the distribution of dispatched packets to one named
// hub per class, the raw objects (midiin, sysexin, rtin), the channel objects
// (notein, polyin, ctlin, pgmin, touchin, bendin) filtered by port and
// channel, and midiparse, which parses bytes that arrive as numbers.
#include <cstring>
#include <mutex>

#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "media/midiobject.h"
#include "media/sysmidi.h"

namespace kiv::midi {

namespace {

// Routes parsed MIDI input from the kernel to patcher objects and turns it into outlet numbers.
// midiin_init hooks the kernel's seams to the three deliver functions, and midiin_classes_init
// builds the classes and one hub per class. A raw or channel delivery packs the port and its
// values into atoms and sends "input" through the hub of the matching class. Each receiving object
// then tests its enabled flag, port, number filter and channel before it sends to its outlets.
// Until midiin_classes_init has filled the hub table, deliveries are dropped.
symbol *S(const char *s) { return gensym(s); }

// The order matters: is_raw treats everything up to k_rtin as raw, and kNames, the constructor
// table in input_new and the texts in m_assist are indexed by these values. A new kind needs an
// entry in all of them.
enum Kind { k_midiin, k_sysexin, k_rtin, k_notein, k_polyin, k_ctlin, k_pgmin, k_touchin, k_bendin, k_count };
const char *const kNames[k_count] = {"midiin", "sysexin", "rtin", "notein", "polyin",
                                     "ctlin",  "pgmin",   "touchin", "bendin"};

// The base comes first, so that a pointer to the object is also a pointer to its t_midiobject
// part.
struct t_midiinput {
    t_midiobject base;
    void *value_outlet;
    void *middle_outlet;
    // Doubles as a flag: when it exists, the object takes all channels and reports which one; when
    // null, channel_passes compares the channel instead.
    void *channel_outlet;
    int32_t filter;  // -1: all
    // 1 puts the first value (key or controller number) on the middle outlet, 0 puts the second
    // there, as notein needs for velocity.
    uint8_t order;
    int32_t kind;
};

class_record *g_classes[k_count];
through *g_hubs[k_count];

bool is_raw(int kind) { return kind <= k_rtin; }

// ---- construction -------------------------------------------------------------------------------------------

long filter_from(long value, long nvalues) {
    // Zero is also what an absent argument looks like, so 128 is a second way to ask for number 0,
    // and a plain 0 counts just when values were given. With nvalues 1: 128 gives 0, 0 gives 0, 7
    // gives 7, 200 gives -1. With nvalues 0, a 0 gives -1, which means all.
    if (value == 128) return 0;
    if (value == 0) return nvalues > 0 ? 0 : -1;
    if (value > 128 || value < 0) return -1;
    return value;
}

// One instance per kind, because midiobject_new takes a plain function pointer with no place for
// the kind. v1 and v2 are the numeric arguments, and their meaning depends on K: a channel alone,
// or a number filter followed by a channel.
template <int K>
void *input_ctor(long portid, long v1, long v2, long nvalues, long abbrev, long found) {
    auto *x = static_cast<t_midiinput *>(object_alloc(g_classes[K]));
    if (!x) return nullptr;
    x->kind = K;
    x->filter = -1;
    long channel = 0;
    switch (K) {
        case k_notein:
        case k_pgmin:
        case k_touchin:
        case k_bendin: channel = v1; break;
        case k_polyin:
            // For polyin the found flag decides how v1 is read: as the channel, leaving the filter
            // at -1, or as the key filter with the channel in v2. ctlin reads the filter first in
            // both cases.
            if (found) {
                channel = v1;
            } else {
                x->filter = int32_t(filter_from(v1, nvalues));
                channel = v2;
            }
            break;
        case k_ctlin:
            x->filter = int32_t(filter_from(v1, nvalues));
            channel = v2;
            break;
        default: break;
    }
    midiobject_init(&x->base, portid, is_raw(K) ? 0 : channel, abbrev, found, 1);
    // raw_input drops everything while the object has no port, so a midiin left without port and
    // interface takes one by number. Sixteen channels belong to a port, so v1 = 2 looks up channel
    // offset 32.
    if (K == k_midiin && !x->base.iface && !x->base.port) {
        critical_enter(nullptr);
        x->base.port = sysmidi_offsettoport(v1 * 16, 1);
        critical_exit(nullptr);
    }
    if (!is_raw(K)) {
        long limit = 16L * sysmidi_numinports();
        // A channel from 1 to 16 times the number of input ports is fixed and needs no outlet.
        // With two ports the limit is 32, so 18 is fixed while 0 and 33 get a channel outlet. The
        // port count is read once, at construction.
        if (channel <= 0 || channel > limit) x->channel_outlet = outlet_new(x, nullptr);
        // polyin and ctlin need the middle outlet to tell which number arrived; with a fixed
        // number it would carry nothing new.
        bool middle = K == k_notein || ((K == k_polyin || K == k_ctlin) && x->filter == -1);
        if (middle) x->middle_outlet = outlet_new(x, nullptr);
        x->order = (K == k_polyin || K == k_ctlin) ? 1 : 0;
    }
    // Outlets are made from right to left, so the value outlet must come last to be the leftmost,
    // index 0 in m_assist.
    x->value_outlet = outlet_new(x, nullptr);
    return x;
}

void *input_new(symbol *s, long argc, atom *argv) {
    // All nine classes share this constructor, so the name the object was created by picks the
    // kind. Symbols are unique per string, which makes the pointer comparison enough. An unknown
    // name gives null.
    for (int k = 0; k < k_count; k++)
        if (s == S(kNames[k])) {
            static const midiobject_ctor ctors[k_count] = {
                &input_ctor<k_midiin>, &input_ctor<k_sysexin>, &input_ctor<k_rtin>,
                &input_ctor<k_notein>, &input_ctor<k_polyin>,  &input_ctor<k_ctlin>,
                &input_ctor<k_pgmin>,  &input_ctor<k_touchin>, &input_ctor<k_bendin>};
            return midiobject_new(ctors[k], 1, s, argc, argv);
        }
    return nullptr;
}

void input_free(t_midiinput *x) { midiobject_free(&x->base); }

// ---- receiving -----------------------------------------------------------------------------------------------

void raw_input(t_midiinput *x, sysmidi_port *port, const uint8_t *bytes, long count) {
    if (!x->base.enabled) return;
    midiobject_hostport(&x->base);
    // Unlike the channel objects, which accept all ports when they have none, a raw object without
    // a port stays silent.
    if (!x->base.port || port != x->base.port || !bytes) return;
    for (long i = 0; i < count; i++) outlet_int(x->value_outlet, bytes[i]);
}

// True when the record passes the object's channel; *out is the channel to report.
bool channel_passes(t_midiinput *x, sysmidi_port *port, long channel, long *out) {
    // The incoming channel counts from 1 across all ports. With a port set, its offset is taken
    // off: on a port with offset 16, channel 18 is reported as 2.
    long ch = channel;
    if (x->base.port) {
        if (port != x->base.port) return false;
        ch = channel - x->base.port->offset;
    }
    *out = ch;
    if (x->channel_outlet) return true;
    // The object's own channel is folded into 1 to 16 too, so with a port set both 18 and 2 match
    // that port's second channel. Without a port the full number must be equal.
    if (x->base.port) return ch == ((x->base.channel - 1) % 16) + 1;
    return channel == x->base.channel;
}

void one_value_input(t_midiinput *x, sysmidi_port *port, long value, long channel) {
    if (!x->base.enabled) return;
    midiobject_hostport(&x->base);
    long ch = 0;
    if (!channel_passes(x, port, channel, &ch)) return;
    // Right outlet first and left outlet last, so that objects to the right already hold the
    // channel when the value triggers the patch.
    if (x->channel_outlet) outlet_int(x->channel_outlet, ch);
    // Programs are shown counting from 1: the data byte 0 comes out as 1.
    outlet_int(x->value_outlet, x->kind == k_pgmin ? value + 1 : value);
}

void two_value_input(t_midiinput *x, sysmidi_port *port, long first, long second, long channel) {
    if (!x->base.enabled) return;
    midiobject_hostport(&x->base);
    // The filter tests the first value, the key or controller number; -1 lets all through.
    if (x->filter != -1 && first != x->filter) return;
    long ch = 0;
    if (x->base.port && port != x->base.port) return;
    if (!channel_passes(x, port, channel, &ch)) return;
    if (x->channel_outlet) outlet_int(x->channel_outlet, ch);
    if (x->filter != -1) {
        outlet_int(x->value_outlet, second);
    } else if (x->order == 1) {
        outlet_int(x->middle_outlet, first);
        outlet_int(x->value_outlet, second);
    } else {
        // For notein the note 60 with velocity 100 sends 100 from the middle outlet, then 60 from
        // the left one.
        outlet_int(x->middle_outlet, second);
        outlet_int(x->value_outlet, first);
    }
}

void handle(t_midiinput *x, long argc, atom *argv) {
    // Atom layouts: port, bytes and count for raw objects; port, value and channel for one-value
    // objects; port, two values and channel for the rest, which is why those need a fourth atom
    // below.
    if (argc < 3) return;
    auto *port = static_cast<sysmidi_port *>(atom_getobj(&argv[0]));
    if (is_raw(x->kind)) {
        raw_input(x, port, static_cast<const uint8_t *>(atom_getobj(&argv[1])), long(atom_getlong(&argv[2])));
    } else if (x->kind == k_notein || x->kind == k_polyin || x->kind == k_ctlin) {
        if (argc >= 4)
            two_value_input(x, port, long(atom_getlong(&argv[1])), long(atom_getlong(&argv[2])),
                            long(atom_getlong(&argv[3])));
    } else {
        one_value_input(x, port, long(atom_getlong(&argv[1])), long(atom_getlong(&argv[2])));
    }
}

// The hub's path into the object: the outlets fire inside a MIDI event context, which must be
// ended after handle whatever it filtered out.
void *m_input(t_midiinput *x, symbol *, long argc, atom *argv) {
    eventcontext_begin(eventkind_midi, 0, 0, x);
    handle(x, argc, argv);
    eventcontext_end();
    return nullptr;
}

// The typed form of "input" for callers that pass arguments directly. Integers travel in the
// pointer arguments; for raw objects a is a real pointer to the bytes and b their count. No event
// context is opened here.
void *m_input1(t_midiinput *x, sysmidi_port *port, void *a, void *b) {
    if (is_raw(x->kind))
        raw_input(x, port, static_cast<const uint8_t *>(a), long(reinterpret_cast<intptr_t>(b)));
    else
        one_value_input(x, port, long(reinterpret_cast<intptr_t>(a)), long(reinterpret_cast<intptr_t>(b)));
    return nullptr;
}

void *m_input2(t_midiinput *x, sysmidi_port *port, void *first, void *second, void *channel) {
    two_value_input(x, port, long(reinterpret_cast<intptr_t>(first)), long(reinterpret_cast<intptr_t>(second)),
                    long(reinterpret_cast<intptr_t>(channel)));
    return nullptr;
}

void *m_inletinfo(t_midiinput *, void *, long, char *t) {
    if (t) *t = 0;
    return nullptr;
}

// Cuts the text to 511 characters and a terminator; a null buffer is ignored.
void assist_text(char *s, const char *text) {
    if (s) std::snprintf(s, 512, "%s", text);
}

void *m_assist(t_midiinput *x, void *, long m, long a, char *s) {
    if (m == 1) {
        assist_text(s, " port Message Sets MIDI Input Port/Device");
        return nullptr;
    }
    static const char *const texts[k_count][3] = {
        {" Raw MIDI Messages", "", ""},
        {" System-Exclusive Messages", "", ""},
        {" Incoming MIDI Clock Messages", "", ""},
        {" Pitch", " Velocity", " MIDI Channel"},
        {" Key Pressure", " Key Number", " MIDI Channel"},
        {" Controller Value", " Controller Number", " MIDI Channel"},
        {" Program Change", " MIDI Channel", ""},
        {" After Touch", " MIDI Channel", ""},
        {" Pitch Bend Amount", " MIDI Channel", ""},
    };
    // Built with a fixed number, the object has no middle outlet, so its outlet 1 is the channel
    // and the table's text for index 1 would be wrong.
    if ((x->kind == k_polyin || x->kind == k_ctlin) && x->filter != -1 && a == 1) {
        assist_text(s, " MIDI Channel");
        return nullptr;
    }
    if (a >= 0 && a < 3) assist_text(s, texts[x->kind][a]);
    return nullptr;
}

// ---- distribution --------------------------------------------------------------------------------------------

void free_block(void *block) { sysmem_freeptr(block); }

// done must run on both paths, since it is what releases the data: at once when there is no hub,
// otherwise it is handed to the hub with the message.
void send_to(int kind, void *sched, long argc, atom *argv, through_completion_fn done, void *data) {
    through *hub = g_hubs[kind];
    if (!hub) {
        if (done) done(data);
        return;
    }
    through_send(hub, sched, nullptr, 0, S("input"), argc, argv, done, data);
}

// Kernel seams: the scheduler's dispatch hands a port record and its bytes.
void seam_raw(long kind, scheduler *s, double time, void *port, const uint8_t *bytes, long length) {
    midi_deliver_raw(kind, s, time, port, bytes, length);
}
void seam_mapping(void *port, const uint8_t *data, long count) { midi_deliver_mapping(port, data, count); }
void seam_channel(scheduler *s, void *port, const uint8_t *data, long count) {
    midi_deliver_channel(s, port, data, count);
}

}  // namespace

void midi_deliver_raw(long kind, void *sched, double, void *port, const uint8_t *bytes, long length) {
    int target = kind == 1 ? k_rtin : kind == 2 ? k_midiin : kind == 3 ? k_sysexin : -1;
    if (target < 0 || !g_hubs[target] || length <= 0 || !bytes) return;
    // The atoms carry just a pointer, so the bytes are copied into a block that does not depend on
    // the caller's buffer. free_block releases it as the completion of send_to.
    auto *block = static_cast<uint8_t *>(sysmem_newptr(uint64_t(length)));
    if (!block) return;
    std::memcpy(block, bytes, size_t(length));
    atom a[3];
    atom_setobj(&a[0], port);
    atom_setobj(&a[1], block);
    atom_setlong(&a[2], length);
    send_to(target, sched, 3, a, &free_block, block);
}

void midi_deliver_mapping(void *port, const uint8_t *data, long count) {
    auto *p = static_cast<sysmidi_port *>(port);
    sysmidi_mapping_fn fn = mapping_handler();
    if (!p || !p->mapping || !fn) return;
    long kind = p->parse.command;
    // The same command numbers as in midi_deliver_channel: note off, note on, controller and pitch
    // bend can be mapped. The channel is passed on counting from 0, without the 1 added there.
    if (kind != 0 && kind != 1 && kind != 3 && kind != 6) return;
    if (count < 2 || !data) return;
    fn(kind, data[0], data[1], p->parse.channel, p->name, p->abbrev);
}

void midi_deliver_channel(void *sched, void *port, const uint8_t *data, long count) {
    auto *p = static_cast<sysmidi_port *>(port);
    if (!p || !data) return;
    // The command is the high half of the status byte less 8, so 0x90 (note on) is 1 and 0xE0
    // (pitch bend) is 6.
    long kind = p->parse.command;
    long channel = p->parse.channel + 1;
    atom a[4];
    atom_setobj(&a[0], p);
    int target = -1;
    long n = 0;
    switch (kind) {
        case 0:
        case 1:
            if (count < 2) return;
            target = k_notein;
            atom_setlong(&a[1], data[0]);
            // Note off becomes velocity 0 and its release velocity is dropped: data 60, 64 goes
            // out as 60, 0.
            atom_setlong(&a[2], kind == 0 ? 0 : data[1]);
            atom_setlong(&a[3], channel);
            n = 4;
            break;
        case 2:
        case 3:
            if (count < 2) return;
            target = kind == 2 ? k_polyin : k_ctlin;
            atom_setlong(&a[1], data[0]);
            atom_setlong(&a[2], data[1]);
            atom_setlong(&a[3], channel);
            n = 4;
            break;
        case 4:
        case 5:
            if (count < 1) return;
            target = kind == 4 ? k_pgmin : k_touchin;
            atom_setlong(&a[1], data[0]);
            atom_setlong(&a[2], channel);
            n = 3;
            break;
        case 6:
            if (count < 2) return;
            target = k_bendin;
            // Takes the high seven bits of the bend alone, so the range is 0 to 127 with 64 at
            // rest; the low byte in data[0] is not reported.
            atom_setlong(&a[1], data[1]);
            atom_setlong(&a[2], channel);
            n = 3;
            break;
        default: return;
    }
    // All values sit in the atoms themselves, so there is no block to release and no completion.
    send_to(target, sched, n, a, nullptr, nullptr);
}

void midiin_init() {
    MidiSeams &m = midi_seams();
    m.dispatchraw = &seam_raw;
    m.parsebytes = &seam_mapping;
    m.dispatchmessage = &seam_channel;
}

void midiin_classes_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < k_count; k++) {
            class_record *c = class_new(kNames[k], reinterpret_cast<method>(&input_new),
                                        reinterpret_cast<method>(&input_free), long(sizeof(t_midiinput)), nullptr,
                                        atomtype_gimme, 0);
            class_addmethod(c, reinterpret_cast<method>(&m_input), "input", atomtype_gimme, 0);
            // The typed message must fit the kind, since m_input1 and m_input2 take different
            // argument counts. This is the same split as in handle.
            if (k == k_notein || k == k_polyin || k == k_ctlin)
                class_addmethod(c, reinterpret_cast<method>(&m_input2), "input2", atomtype_cant, 0);
            else
                class_addmethod(c, reinterpret_cast<method>(&m_input1), "input1", atomtype_cant, 0);
            if (!is_raw(k)) class_addmethod(c, reinterpret_cast<method>(&m_inletinfo), "inletinfo", atomtype_cant, 0);
            class_addmethod(c, reinterpret_cast<method>(&m_assist), "assist", atomtype_cant, 0);
            midiobject_addmethods(c, true);
            if (k == k_ctlin)
                class_addmethod(
                    c, reinterpret_cast<method>(+[](t_midiinput *x, int64_t f) -> void * {
                        x->filter = int32_t(f < 0 ? -1 : f);
                        return nullptr;
                    }),
                    "set", atomtype_long, 0);
            class_register(S("box"), c);
            g_classes[k] = c;
            // From here on deliveries of this kind find a hub; the constructor likewise depends on
            // the class stored just above.
            g_hubs[k] = through_new(midiobject_hubname(S(kNames[k])));
        }
    });
}

}  // namespace kiv::midi
