// The MIDI output objects: the channel objects (noteout, polyout, ctlout,
// pgmout, touchout, bendout), which build one kind of channel message and
// send it at once to the port's driver, and midiout, which sends raw bytes.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "media/midiobject.h"
#include "media/sysmidi.h"

namespace kiv::midi {

namespace {

// Builds channel messages from numbers and writes them to a port as they arrive, or passes raw
// bytes through. One struct and one set of methods serve the whole family; tables indexed by Kind
// hold what differs, and a constructor template copies those values into the object. The right
// inlets store a data byte or the channel without sending, and the left inlet combines them with
// its number and writes the message. The channel also picks the port, unless a port was chosen or
// the host supplies it.
symbol *S(const char *s) { return gensym(s); }

// The order is shared by the tables below, the constructor table in output_new and the texts in
// m_assist; a new kind goes before k_count and into each of them.
enum Kind { k_noteout, k_polyout, k_ctlout, k_pgmout, k_touchout, k_bendout, k_midiout, k_count };
const char *const kNames[k_count] = {"noteout", "polyout", "ctlout", "pgmout", "touchout", "bendout", "midiout"};
// The low four bits are free for the channel, which set_channel adds.
const uint8_t kStatusBase[k_count] = {0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0};
const uint8_t kBytes[k_count] = {3, 3, 3, 2, 2, 3, 1};
// 1 puts the stored byte before the incoming one: ctlout stores the controller number and receives
// the value. noteout has 0, as the pitch arrives and the velocity is stored.
const uint8_t kOrder[k_count] = {0, 1, 1, 0, 0, 1, 0};

struct t_midioutput {
    // Must stay first: the shared methods from midiobject_addmethods receive this object as a
    // t_midiobject pointer.
    t_midiobject base;
    int16_t status;
    int16_t stored;
    uint8_t statusbase;
    // The message length from kBytes, not a Kind value; that is in cls.
    uint8_t kind;
    uint8_t order;
    int32_t cls;
};

// Filled by midiout_classes_init, which must run before output_ctor allocates from it.
class_record *g_classes[k_count];

long clip7(long n) { return n < 0 ? 0 : n > 127 ? 127 : n; }

// NaN becomes 0 and huge values are pinned, because converting an out-of-range double to an
// integer is undefined. -3.7 gives -3.
int64_t trunc_toward_zero(double f) {
    if (f != f) return 0;
    if (f >= 9.2e18) return INT64_MAX;
    if (f <= -9.2e18) return INT64_MIN;
    return int64_t(f);
}

// Channels 1 to 16 give offset 0, 17 to 32 give offset 16.
sysmidi_port *port_for_channel(long channel) { return sysmidi_offsettoport(((channel - 1) / 16) * 16, 0); }

void set_channel(t_midioutput *x, long n) {
    long limit = 16L * sysmidi_numoutports();
    // With two ports 40 becomes 32 and 0 becomes 1. With no ports the limit is 0, which the next
    // line lifts back to 1.
    long ch = n <= 1 ? 1 : n >= limit ? limit : n;
    if (ch < 1) ch = 1;
    x->base.channel = int16_t(ch);
    // noteout on channel 18 gets 0x90 + 1 = 0x91; the port carries the rest of the channel number.
    x->status = int16_t(x->statusbase + ((ch - 1) % 16));
    // An explicit port or a host's port is kept, and only the status byte follows the channel.
    if (x->base.portid == 0 && !x->base.iface) x->base.port = port_for_channel(ch);
}

// One instance per kind, because the midiobject_ctor signature has no parameter to tell the class.
template <int K>
void *output_ctor(long portid, long v1, long v2, long nvalues, long abbrev, long found) {
    auto *x = static_cast<t_midioutput *>(object_alloc(g_classes[K]));
    if (!x) return nullptr;
    x->cls = K;
    x->statusbase = kStatusBase[K];
    x->kind = kBytes[K];
    x->order = kOrder[K];
    long channel = 0;
    if (K == k_polyout) {
        x->stored = int16_t(clip7(v1));
        channel = v2;
    } else if (K == k_ctlout) {
        // Without arguments the controller is 1, while a typed 0 stays 0; nvalues tells them
        // apart.
        x->stored = int16_t(nvalues == 0 ? 1 : clip7(v1));
        channel = v2;
    } else {
        channel = v1;
    }
    midiobject_init(&x->base, portid, K == k_midiout ? 0 : channel, abbrev, found, 0);
    if (K == k_midiout) {
        if (!x->base.iface && !x->base.port) x->base.port = sysmidi_offsettoport(0, 0);
    } else {
        // Must follow midiobject_init, whose iface it reads, and the setting of statusbase; it
        // replaces the channel stored there with one clamped to the existing ports.
        set_channel(x, channel);
        if (K == k_noteout || K == k_polyout || K == k_ctlout) {
            intin(x, 2);  // inlets are made right to left
            intin(x, 1);
        } else {
            intin(x, 1);
        }
    }
    return x;
}

void *output_new(symbol *s, long argc, atom *argv) {
    static const midiobject_ctor ctors[k_count] = {&output_ctor<k_noteout>, &output_ctor<k_polyout>,
                                                   &output_ctor<k_ctlout>,  &output_ctor<k_pgmout>,
                                                   &output_ctor<k_touchout>, &output_ctor<k_bendout>,
                                                   &output_ctor<k_midiout>};
    for (int k = 0; k < k_count; k++)
        if (s == S(kNames[k])) return midiobject_new(ctors[k], 0, s, argc, argv);
    return nullptr;
}

// ---- sending -------------------------------------------------------------------------------------------------

void *m_int(t_midioutput *x, int64_t value) {
    if (!x->base.enabled) return nullptr;
    if (x->cls == k_midiout) {
        midiobject_hostport(&x->base);
        if (x->base.port) sysmidi_portwrite(x->base.port, 1, long(value), 0, 0);
        return nullptr;
    }
    midiobject_hostport(&x->base);
    // Limited while still 64 bits wide: where long has 32 bits, 2^32 + 5 would otherwise arrive as
    // 5 instead of being clipped to 127.
    long n = long(std::max<int64_t>(std::min<int64_t>(value, 1L << 30), -(1L << 30)));
    // Programs are numbered from 1 here and from 0 on the wire: 1 sends 0, 128 sends 127.
    if (x->cls == k_pgmout) n -= 1;
    n = clip7(n);
    // The port can be null after its deletion, so a channel object looks one up by channel before
    // giving up.
    if (!x->base.port && !x->base.iface) x->base.port = port_for_channel(x->base.channel);
    if (!x->base.port) return nullptr;
    // Pitch 60 with stored velocity 100 on noteout, channel 1, sends 0x90 60 100; value 90 with
    // stored controller 7 on ctlout sends 0xB0 7 90.
    if (x->kind == 2)
        sysmidi_portwrite(x->base.port, 2, x->status, n, 0);
    else if (x->order == 0)
        sysmidi_portwrite(x->base.port, 3, x->status, n, x->stored);
    else
        sysmidi_portwrite(x->base.port, 3, x->status, x->stored, n);
    return nullptr;
}

void *m_float(t_midioutput *x, double f) { return m_int(x, trunc_toward_zero(f)); }

// Inlet 1 holds the data byte for the three kinds with two right inlets and the channel for the
// rest. Nothing is sent.
void *m_in1(t_midioutput *x, int64_t n) {
    if (x->cls == k_noteout || x->cls == k_polyout || x->cls == k_ctlout)
        x->stored = int16_t(clip7(long(std::max<int64_t>(std::min<int64_t>(n, 1000), -1000))));
    else
        set_channel(x, long(std::max<int64_t>(std::min<int64_t>(n, 1L << 20), -(1L << 20))));
    return nullptr;
}

void *m_in2(t_midioutput *x, int64_t n) {
    set_channel(x, long(std::max<int64_t>(std::min<int64_t>(n, 1L << 20), -(1L << 20))));
    return nullptr;
}

// Integers go out in list order as separate one-byte writes; floats and symbols are passed over.
void *m_list(t_midioutput *x, symbol *, long argc, atom *argv) {
    if (!x->base.enabled) return nullptr;
    midiobject_hostport(&x->base);
    if (!x->base.port) return nullptr;
    // Full-width count: long lists are sent whole.
    for (long i = 0; i < argc; i++)
        if (argv[i].tag == atomtype_long) sysmidi_portwrite(x->base.port, 1, long(argv[i].value.l), 0, 0);
    return nullptr;
}

void *m_info(t_midioutput *) {
    post_port_list();
    return nullptr;
}

void *m_inletinfo(t_midioutput *, void *, long, char *t) {
    if (t) *t = 0;
    return nullptr;
}

void *m_assist(t_midioutput *x, void *, long m, long a, char *s) {
    static const char *const texts[k_count][3] = {
        {" Pitch", " Velocity (0 for Note-off)", " MIDI Channel"},
        {" Key Pressure", " Key Number", " MIDI Channel"},
        {" Controller Value", " Controller Number", " MIDI Channel"},
        {" Program Change", " MIDI Channel", ""},
        {" After Touch", " MIDI Channel", ""},
        {" Pitch Bend Amount", " MIDI Channel", ""},
        {" Raw MIDI Messages", "", ""},
    };
    if (m == 1 && s && a >= 0 && a < 3) std::snprintf(s, 512, "%s", texts[x->cls][a]);
    return nullptr;
}

}  // namespace

void midiout_classes_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < k_count; k++) {
            // No free function is given, since only input objects join a hub they would have to
            // leave.
            class_record *c = class_new(kNames[k], reinterpret_cast<method>(&output_new), nullptr,
                                        long(sizeof(t_midioutput)), nullptr, atomtype_gimme, 0);
            class_addmethod(c, reinterpret_cast<method>(&m_int), "int", atomtype_long, 0);
            class_addmethod(c, reinterpret_cast<method>(&m_float), "float", atomtype_float, 0);
            if (k == k_midiout) {
                class_addmethod(c, reinterpret_cast<method>(&m_list), "list", atomtype_gimme, 0);
                class_addmethod(c, reinterpret_cast<method>(&m_info), "info", 0);
            } else {
                class_addmethod(c, reinterpret_cast<method>(&m_in1), "in1", atomtype_long, 0);
                // The same three kinds get a second right inlet in output_ctor; the two tests must
                // agree.
                if (k == k_noteout || k == k_polyout || k == k_ctlout)
                    class_addmethod(c, reinterpret_cast<method>(&m_in2), "in2", atomtype_long, 0);
                class_addmethod(c, reinterpret_cast<method>(&m_inletinfo), "inletinfo", atomtype_cant, 0);
            }
            class_addmethod(c, reinterpret_cast<method>(&m_assist), "assist", atomtype_cant, 0);
            midiobject_addmethods(c, false);
            class_register(S("box"), c);
            g_classes[k] = c;
        }
    });
}

}  // namespace kiv::midi
