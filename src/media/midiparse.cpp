// midiparse and midiformat: MIDI messages taken apart from, and built into,
// bytes that travel as numbers in a patcher (no port involved).
#include <cstdio>
#include <mutex>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "media/midiobject.h"

namespace kiv::midi {

namespace {

// Converts between streams of MIDI bytes and separate musical values, in both directions. The
// parser is a small state machine: a status byte is remembered, data bytes are gathered until the
// message is complete, and then the channel, the value and a midievent message go out in that
// order. The formatter works the other way, with a ready status byte for each message type that is
// rewritten when the channel changes; the inlet a number or list arrives at decides the message
// type. Both share the `hires` attribute, which sets how pitch bend is expressed.
symbol *S(const char *s) { return gensym(s); }

// NaN gives 0 and values near the 64-bit limits are pinned, since the plain cast is undefined out
// of range.
int64_t trunc0(double f) {
    if (f != f) return 0;
    if (f >= 9.2e18) return INT64_MAX;
    if (f <= -9.2e18) return INT64_MIN;
    return int64_t(f);
}

void add_hires(class_record *c, const char *type, long offset) {
    // The attribute is tied to the field by offset with no setter of its own, so the code that
    // reads hires must cope with values other than 0, 1 and 2. The type must match the field's
    // width.
    void *attr = attr_offset_new("hires", S(type), 0, nullptr, nullptr, offset);
    if (!attr) return;
    class_addattr(c, attr);
    symbol *n = S("hires");
    class_attr_addattr_parse(c, n, "label", S("symbol"), 0, "\"High-resolution Pitch Bend\"");
    class_attr_addattr_parse(c, n, "style", S("symbol"), 0, "enumindex");
    // The position in this list is the stored value: 0, 1 or 2.
    class_attr_addattr_parse(c, n, "enumvals", S("symbol"), 0,
                             "\"Off (0-127)\" \"Float (-1 to 1)\" \"14-bit Fixed (-8192 to 8191)\"");
    class_attr_addattr_parse(c, n, "basic", S("long"), 0, "1");
    class_attr_addattr_parse(c, n, "category", S("symbol"), 0, "Behavior");
    class_attr_addattr_parse(c, n, "introduced", S("symbol"), 0, "7.2.0");
    class_attr_addattr_parse(c, n, "default", S(type), 0, "0");
}

// ---- midiparse -----------------------------------------------------------------------------------------------

struct t_midiparse {
    object_header header;
    // By index: notes, poly pressure, control, program, aftertouch, bend, channel, midievent.
    void *outs[8];
    // -1 until a status byte arrives; data bytes are dropped meanwhile.
    int32_t status;
    // First data byte of a three-byte message, or -1 while none is waiting.
    int32_t data1;
    int64_t hires;
};

class_record *g_parse = nullptr;

void *parse_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_midiparse *>(object_alloc(g_parse));
    if (!x) return nullptr;
    // Made from last to first, since outlets are added right to left; outs[0] ends up leftmost.
    for (int k = 7; k >= 0; k--) x->outs[k] = outlet_new(x, nullptr);
    x->status = -1;
    x->data1 = -1;
    // Set before the attribute arguments are applied, so that a typed value is not overwritten.
    x->hires = 0;
    long off = attr_args_offset(short(argc), argv);
    attr_args_process(x, short(argc - off), argv + off);
    return x;
}

// n may be at most 3, the size of the local array.
void midievent(void *out, long n, const long *bytes) {
    atom a[3];
    for (long i = 0; i < n; i++) atom_setlong(&a[i], bytes[i]);
    outlet_anything(out, S("midievent"), short(n), a);
}

void pair(void *out, long a, long b) {
    atom l[2];
    atom_setlong(&l[0], a);
    atom_setlong(&l[1], b);
    outlet_list(out, nullptr, 2, l);
}

void *parse_int(t_midiparse *x, int64_t n) {
    // Anything above 127 counts as a status byte, cut to eight bits: 400 becomes 0x90. A
    // half-received message is discarded.
    if (n > 127) {
        x->status = int32_t(n & 0xFF);
        x->data1 = -1;
        return nullptr;
    }
    // Negative numbers land here too and are masked: -1 becomes 127.
    long byte = long(n & 0x7F);
    // Drops data that has no channel message to belong to: before any status, or after a system
    // status of 0xF0 and up.
    if (x->status < 0x80 || x->status >= 0xF0) return nullptr;
    // 0x92 splits into kind 0x90 and channel 3.
    long kind = x->status & 0xF0, channel = (x->status & 0x0F) + 1;
    // Program change and aftertouch have one data byte, so they are complete now. Program numbers
    // go out as received, counted from 0.
    if (kind == 0xC0 || kind == 0xD0) {
        // The channel goes out first, so a receiver has it by the time the value arrives.
        outlet_int(x->outs[6], channel);
        outlet_int(x->outs[kind == 0xC0 ? 3 : 4], byte);
        long ev[2] = {x->status, byte};
        midievent(x->outs[7], 2, ev);
        return nullptr;
    }
    if (x->data1 < 0) {
        x->data1 = int32_t(byte);
        return nullptr;
    }
    outlet_int(x->outs[6], channel);
    switch (kind) {
        // A note-off is reported as velocity 0; its release velocity survives only in the
        // midievent message.
        case 0x80: pair(x->outs[0], x->data1, 0); break;
        case 0x90: pair(x->outs[0], x->data1, byte); break;
        case 0xA0: pair(x->outs[1], x->data1, byte); break;
        case 0xB0: pair(x->outs[2], x->data1, byte); break;
        case 0xE0:
            // The first data byte is the low half. Off passes just the high seven bits; otherwise
            // high * 128 + low - 8192, so 0 and 64 give 0, and 127 and 127 give 8191. Any hires
            // other than 0 and 2 divides that by 8192, for -1 up to just under 1.
            if (x->hires == 0)
                outlet_int(x->outs[5], byte);
            else if (x->hires == 2)
                outlet_int(x->outs[5], byte * 128 + x->data1 - 8192);
            else
                outlet_float(x->outs[5], double(byte * 128 + x->data1 - 8192) * (1.0 / 8192));
            break;
        default: break;
    }
    long ev[3] = {x->status, x->data1, byte};
    midievent(x->outs[7], 3, ev);
    // The status is kept, so running status works: 144 60 100 62 100 gives two notes.
    x->data1 = -1;
    return nullptr;
}

void *parse_float(t_midiparse *x, double f) { return parse_int(x, trunc0(f)); }
void *parse_bang(t_midiparse *x) {
    // A waiting data1 need not be cleared: data is ignored until the next status byte, which
    // resets it.
    x->status = -1;
    return nullptr;
}

void *parse_assist(t_midiparse *x, void *, long m, long a, char *s) {
    if (!s) return nullptr;
    static const char *const outs[8] = {"Note-on and Note-off (list: Pitch, Velocity)",
                                        "Poly Key Pressure (list: Key, Value)",
                                        "Control Change (list: Controller Number, Value)",
                                        "Program Change",
                                        "Aftertouch",
                                        "",
                                        "MIDI Channel",
                                        "midievent Message"};
    static const char *const bends[3] = {"Pitch Bend (0-127)", "Pitch Bend (-1 to 1)", "Pitch Bend (-8192 to 8191)"};
    if (m == 1)
        std::snprintf(s, 512, " MIDI Message Input");
    else if (a == 5)
        std::snprintf(s, 512, "%s", bends[x->hires == 0 ? 0 : x->hires == 2 ? 2 : 1]);
    else if (a >= 0 && a < 8)
        std::snprintf(s, 512, "%s", outs[a]);
    return nullptr;
}

// ---- midiformat ----------------------------------------------------------------------------------------------

struct t_midiformat {
    object_header header;
    void *bytes_out;
    void *event_out;
    // Inlets 1 to 6, stored at index inlet - 1; inlet 0 is the object itself.
    void *proxies[6];
    int32_t inletnum;
    uint8_t status[7];  // note-off, poly, note-on, control, program, pressure, bend
    // One byte wide, matching the "char" type passed to add_hires.
    char hires;
};

class_record *g_format = nullptr;

void set_format_channel(t_midiformat *x, long c) {
    // Same order as the status field, whose fixed indexes the senders use. c counts from 0: with c
    // = 2 note-on becomes 0x92.
    static const uint8_t base[7] = {0x80, 0xA0, 0x90, 0xB0, 0xC0, 0xD0, 0xE0};
    for (int k = 0; k < 7; k++) x->status[k] = uint8_t(base[k] + (c & 0x0F));
}

void *format_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_midiformat *>(object_alloc(g_format));
    if (!x) return nullptr;
    long off = attr_args_offset(short(argc), argv);
    long c = 0;
    if (off > 0) {
        long v = long(atom_getlong(&argv[0]));
        // Typed channels count from 1, and 17 wraps to channel 1. 0 is kept apart to mean channel
        // 1; the mask alone would turn it into channel 16.
        if (v != 0) c = (v - 1) & 0x0F;
    }
    set_format_channel(x, c);
    x->hires = 0;
    for (int k = 6; k >= 1; k--) x->proxies[k - 1] = proxy_new(x, k, &x->inletnum);
    // The event outlet is made first and so lies to the right of the byte outlet.
    x->event_out = outlet_new(x, nullptr);
    x->bytes_out = outlet_new(x, nullptr);
    attr_args_process(x, short(argc - off), argv + off);
    return x;
}

void format_free(t_midiformat *x) {
    // The proxies belong to this object and must be freed with it; the test skips those that were
    // not made.
    for (void *p : x->proxies)
        if (p) object_free(p);
}

void send_message(t_midiformat *x, long n, long status, long d1, long d2) {
    // Data bytes are masked, not clipped: 200 becomes 72. With n = 2 the last one is not sent.
    long b[3] = {status, d1 & 0x7F, d2 & 0x7F};
    // The whole message goes out as one event before its bytes follow one by one.
    midievent(x->event_out, n, b);
    for (long i = 0; i < n; i++) outlet_int(x->bytes_out, b[i]);
}

void format_bend(t_midiformat *x, bool is_float, double f, int64_t n) {
    long v = 0;
    if (x->hires == 1) {
        double val = is_float ? f : double(n);
        // The two halves scale differently so that both ends and the centre are exact: -1 gives 0,
        // 0 gives 8192, 1 gives 16383. The sum is not negative, so adding 0.5 before the cast
        // rounds to nearest.
        double a = val < 0 ? std::max(val, -1.0) * 8192 : std::min(val, 1.0) * 8191;
        v = long(a + 8192 + 0.5);
    } else if (x->hires == 0 || x->hires == 2) {
        if (is_float) n = trunc0(f);
        if (x->hires == 0) {
            // Negative input sends the lowest bend, the same bytes as 0.
            if (n < 0) {
                send_message(x, 3, x->status[6], 0, 0);
                return;
            }
            long m = n > 127 ? 127 : long(n);
            // m is the high byte. Up to 65 the low byte is 0, which keeps 64 at the exact centre;
            // above that it grows with m, 66 giving 4 and 127 giving 126, so the top comes close
            // to full bend.
            send_message(x, 3, x->status[6], m <= 65 ? 0 : 2 * m - 128, m);
            return;
        }
        int64_t w = n + 8192;
        v = long(w < 0 ? 0 : w > 16383 ? 16383 : w);
    } else {
        return;  // an int with another hires value sends nothing
    }
    // Low seven bits first, then high: 8192 goes out as 0 and 64.
    send_message(x, 3, x->status[6], v % 128, (v / 128) % 128);
}

// Lists too short for their message are dropped, so a single number at inlets 0 to 2 does nothing.
// Inlet 5 has no case: format_int and format_float handle bend before coming here, and a list sent
// there is ignored.
void format_list_at(t_midiformat *x, long inlet, long argc, atom *argv) {
    switch (inlet) {
        case 0: {
            if (argc < 2) return;
            long key = long(atom_getlong(&argv[0])), vel = long(atom_getlong(&argv[1]));
            // A third element asks for a real note-off with release velocity: 60 0 64 sends 0x80
            // 60 64, while 60 0 sends 0x90 60 0.
            if (argc >= 3 && vel == 0 && atom_getlong(&argv[2]) > 0)
                send_message(x, 3, x->status[0], key, long(atom_getlong(&argv[2])));
            else
                send_message(x, 3, x->status[2], key, vel);
            return;
        }
        case 1:
        case 2:
            if (argc < 2) return;
            // The status order differs from the inlet order, so inlet 1 maps to entry 1 but inlet
            // 2 to entry 3.
            send_message(x, 3, x->status[inlet == 1 ? 1 : 3], long(atom_getlong(&argv[0])),
                         long(atom_getlong(&argv[1])));
            return;
        case 3:
        case 4:
            if (argc < 1) return;
            send_message(x, 2, x->status[inlet == 3 ? 4 : 5], long(atom_getlong(&argv[0])), 0);
            return;
        case 6:
            if (argc < 1) return;
            // Changes later messages and sends nothing; 1 becomes 0 and 17 wraps to 0.
            set_format_channel(x, (long(atom_getlong(&argv[0])) - 1) & 0x0F);
            return;
        default: return;
    }
}

void *format_int(t_midiformat *x, int64_t n) {
    long inlet = proxy_getinlet(x);
    if (inlet == 5) {
        format_bend(x, false, 0, n);
        return nullptr;
    }
    atom a;
    atom_setlong(&a, n);
    format_list_at(x, inlet, 1, &a);
    return nullptr;
}

void *format_float(t_midiformat *x, double f) {
    long inlet = proxy_getinlet(x);
    // Bend takes the float as it is, because with hires 1 the fraction is the value; the other
    // inlets truncate it.
    if (inlet == 5) {
        format_bend(x, true, f, 0);
        return nullptr;
    }
    atom a;
    atom_setlong(&a, trunc0(f));
    format_list_at(x, inlet, 1, &a);
    return nullptr;
}

void *format_list(t_midiformat *x, symbol *, long argc, atom *argv) {
    format_list_at(x, proxy_getinlet(x), argc, argv);
    return nullptr;
}

// N is the inlet index, one less than the number in the message name: "in1" is format_in<0>.
template <long N>
void *format_in(t_midiformat *x, symbol *, long argc, atom *argv) {
    format_list_at(x, N, argc, argv);
    return nullptr;
}

void *format_in7(t_midiformat *x, int64_t n) {
    // Here 0 is not kept apart as it is in format_new: (0 - 1) & 15 = 15, channel 16.
    set_format_channel(x, (long(n) - 1) & 0x0F);
    return nullptr;
}

void *format_inletinfo(t_midiformat *, void *, long a, char *t) {
    if (t) *t = a == 6 ? 1 : 0;
    return nullptr;
}

void *format_assist(t_midiformat *x, void *, long m, long a, char *s) {
    if (!s) return nullptr;
    static const char *const ins[7] = {" Note-on or Note-off (list: Pitch, Velocity)",
                                       " Poly Key Pressure (list: Key, Value)",
                                       " Control Change (list: Controller Number, Value)",
                                       " Program Change",
                                       " After Touch",
                                       "",
                                       " Set MIDI Channel"};
    static const char *const bends[3] = {"Pitch Bend (0-127)", "Pitch Bend (-1 to 1)", "Pitch Bend (-8192 to 8191)"};
    if (m == 2)
        std::snprintf(s, 512, "%s", a == 0 ? " MIDI Message Output" : "midievent Message Output");
    else if (a == 5)
        std::snprintf(s, 512, "%s", bends[x->hires == 0 ? 0 : x->hires == 2 ? 2 : 1]);
    else if (a >= 0 && a < 7)
        std::snprintf(s, 512, "%s", ins[a]);
    return nullptr;
}

}  // namespace

void midiparse_classes_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No free function: the parser makes outlets but no proxies.
        class_record *c = class_new("midiparse", reinterpret_cast<method>(&parse_new), nullptr,
                                    long(sizeof(t_midiparse)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, reinterpret_cast<method>(&parse_int), "int", atomtype_long, 0);
        class_addmethod(c, reinterpret_cast<method>(&parse_float), "float", atomtype_float, 0);
        class_addmethod(c, reinterpret_cast<method>(&parse_bang), "bang", 0);
        class_addmethod(c, reinterpret_cast<method>(&parse_assist), "assist", atomtype_cant, 0);
        // "long" goes with the int64_t field here and "char" with the one-byte field of
        // midiformat; swapping them would write the wrong number of bytes.
        add_hires(c, "long", long(offsetof(t_midiparse, hires)));
        class_register(S("box"), c);
        g_parse = c;

        class_record *f = class_new("midiformat", reinterpret_cast<method>(&format_new),
                                    reinterpret_cast<method>(&format_free), long(sizeof(t_midiformat)), nullptr,
                                    atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_int), "int", atomtype_long, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_float), "float", atomtype_float, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_list), "list", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in<0>), "in1", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in<1>), "in2", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in<2>), "in3", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in<3>), "in4", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in<4>), "in5", atomtype_gimme, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_in7), "in7", atomtype_long, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_inletinfo), "inletinfo", atomtype_cant, 0);
        class_addmethod(f, reinterpret_cast<method>(&format_assist), "assist", atomtype_cant, 0);
        add_hires(f, "char", long(offsetof(t_midiformat, hires)));
        class_register(S("box"), f);
        // The constructors allocate from g_parse and g_format, so this setup must have run before
        // an object is made.
        g_format = f;
    });
}

}  // namespace kiv::midi
