// Mapping sources: the registry, the built-in "midi" and "key" sources with
// their key formats and readable names, posting events to every mappings
// record, learning (a control moved while a box has the learning focus makes
// a mapping), and the MIDI feedback that echoes mapped values to the
// controllers.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "kiv/systhread.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"

namespace kiv::params {

// Every posted event, before the records see it (tests watch the sources).
void (*pmap_event_hook)(const parameter_map_event *e) = nullptr;

using getname_fn = symbol *(*)(void *object, symbol *key);
using setname_fn = symbol *(*)(void *object, symbol *text);
// Input and output by pointer: 0 gives a value, nonzero gives nothing.
using custommap_fn = long (*)(void *object, parameter_mapping *m, double *input, double *out);
using isequal_fn = long (*)(void *object, symbol *mapping_key, symbol *event_key);

// One registry entry. The getreadablename and setreadablename pointers are non-null once
// registered; custommap and isequal may be null, and the wrappers below then fall back to plain
// behaviour. The flags serve events posted with negative flags, and rgb colours the views while
// this source learns.
struct pmap_source {
    void *object;
    symbol *name;
    getname_fn getreadablename;
    setname_fn setreadablename;
    custommap_fn custommap;
    isequal_fn isequal;
    int32_t flags;
    double rgb[3];
};

namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
// Symbols are interned, so equal text gives the same pointer. That is why sources, keys and
// messages are compared with == throughout.
symbol *S(const char *t) { return gensym(t); }

// Owns the two built-in source objects and receives the key notifications. notifier_attached keeps
// attach_notifier from attaching twice.
struct Global {
    object_header header;
    void *midi;
    void *key;
    bool notifier_attached;
};

class_record *g_global_class = nullptr, *g_midi_class = nullptr, *g_key_class = nullptr, *g_out_class = nullptr;
Global *g_global = nullptr;
// Guards the vector itself, not the entries it points to.
std::shared_mutex g_sources_lock;
// Entries are held by pointer so that a pmap_source handed out by pmap_source_find stays put when
// the vector grows. Erasing an entry would break callers that go on using it after the lock is
// released.
std::vector<std::unique_ptr<pmap_source>> g_sources;
long g_palette_next = 0;

// ---- key names ----

const std::pair<long, const char *> kKeyNames[] = {
    {-2, "<space>"},      {-3, "<esc>"},           {-4, "<return>"},          {-5, "<tab>"},
    {-6, "<delete>"},     {-7, "<backspace>"},     {-8, "<insert>"},          {-9, "<up>"},
    {-10, "<down>"},      {-11, "<left>"},         {-12, "<right>"},          {-13, "<pageup>"},
    {-14, "<pagedown>"},  {-15, "<home>"},         {-16, "<end>"},            {-17, "<fn1>"},
    {-18, "<fn2>"},       {-19, "<fn3>"},          {-20, "<fn4>"},            {-21, "<fn5>"},
    {-22, "<fn6>"},       {-23, "<fn7>"},          {-24, "<fn8>"},            {-25, "<fn9>"},
    {-26, "<fn10>"},      {-27, "<fn11>"},         {-28, "<fn12>"},           {-29, "<fn13>"},
    {-30, "<fn14>"},      {-31, "<fn15>"},         {-32, "<fn16>"},           {-33, "<numpad0>"},
    {-34, "<numpad1>"},   {-35, "<numpad2>"},      {-36, "<numpad3>"},        {-37, "<numpad4>"},
    {-38, "<numpad5>"},   {-39, "<numpad6>"},      {-40, "<numpad7>"},        {-41, "<numpad8>"},
    {-42, "<numpad9>"},   {-43, "<numpad_add>"},   {-44, "<numpad_subtract>"}, {-45, "<numpad_multiply>"},
    {-46, "<numpad_divide>"}, {-47, "<numpad_separator>"}, {-48, "<numpad_decimalpoint>"},
    {-49, "<numpad_equals>"}, {-50, "<numpad_delete>"}, {-51, "<numpad_playpause>"}, {-52, "<numpad_stop>"},
    {-53, "<numpad_nextrack>"}, {-54, "<numpad_prevtrack>"},
};
// Some names, such as <return> and <esc>, are also in kKeyNames. From text to key that table is
// searched first, so <return> becomes -4.code.key, while <enter>, found only here, becomes
// 10.char.key.
const std::pair<long, const char *> kCharNames[] = {
    {10, "<enter>"}, {13, "<return>"}, {27, "<esc>"}, {28, "<left>"}, {29, "<right>"},
    {30, "<up>"},    {31, "<down>"},   {32, "<space>"}, {127, "<backspace>"},
};

// Gives null for a code without a name. The callers then show the raw key instead.
const char *code_name(long code) {
    for (auto &[c, n] : kKeyNames)
        if (c == code) return n;
    return nullptr;
}

// One UTF-16 code unit as UTF-8 text, through the character names.
std::string unit_text(long unit) {
    for (auto &[c, n] : kCharNames)
        if (c == unit) return n;
    std::string out;
    // The mask keeps the value within 16 bits, so three bytes are enough and no four-byte form is
    // needed.
    auto u = static_cast<unsigned long>(unit) & 0xFFFF;
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        // Two bytes carry 5 + 6 bits: 0xE9 gives 0xC3 0xA9.
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
    return out;
}

// The first UTF-16 code unit of UTF-8 text, -1 for empty text.
long first_unit(const char *t) {
    // Unsigned bytes are needed for the comparisons below, since bytes from 0x80 up would be
    // negative where char is signed.
    auto *p = reinterpret_cast<const unsigned char *>(t);
    if (!p[0]) return -1;
    if (p[0] < 0x80) return p[0];
    // Each following byte is tested for the terminator before the next is read, so a sequence cut
    // short never reads past the end of the text. It falls through to the last return, which gives
    // the lead byte alone.
    if ((p[0] & 0xE0) == 0xC0 && p[1]) return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    if ((p[0] & 0xF0) == 0xE0 && p[1] && p[2]) return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if ((p[0] & 0xF8) == 0xF0 && p[1] && p[2] && p[3]) {
        long cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        // Code points above 0xFFFF take two UTF-16 units and only the first is kept: U+1F600 less
        // 0x10000 is 0xF600, shifted by 10 is 0x3D, giving 0xD83D.
        return 0xD800 + ((cp - 0x10000) >> 10);  // the high surrogate
    }
    return p[0];
}

// Declared apart from its definition to carry the printf attribute, which lets the compiler check
// the arguments against the format.
symbol *fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into an interned symbol. Text beyond 255 characters is cut off, so different long texts
// with the same start would become the same symbol.
symbol *fmt(const char *format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return gensym(buf);
}

// ---- the key source ----

symbol *key_getreadablename(void *, symbol *key) {
    // Handles two key forms, "97.char.key" or "-7.code.key" and "1.modifiers.-7.code.key". A key
    // that fits neither, or has no name, is returned unchanged, so the result is null only for a
    // null key.
    if (!key) return nullptr;
    long a = 0, b = 0;
    char kind[64] = {}, rest[128] = {}, kind2[64] = {}, rest2[128] = {};
    // The scan widths are one less than the buffers to leave room for the terminator. The
    // three-part pattern also matches a modifiers key, but then rest holds "-7.code.key";
    // comparing it with "key" sends that form on to the second scan.
    if (std::sscanf(key->name, "%ld.%63[^.].%127s", &a, kind, rest) == 3 && std::strcmp(rest, "key") == 0) {
        if (std::strcmp(kind, "char") == 0) return gensym(unit_text(a).c_str());
        if (std::strcmp(kind, "code") == 0) {
            // Letter codes have no entry in the name table, so they are printed as the letter
            // itself.
            if ((a >= 65 && a <= 90) || (a >= 97 && a <= 122)) return fmt("%c", int(a));
            const char *n = code_name(a);
            return n ? gensym(n) : key;
        }
        return key;
    }
    if (std::sscanf(key->name, "%ld.%63[^.].%ld.%63[^.].%127s", &a, kind, &b, kind2, rest2) == 5 &&
        std::strcmp(kind, "modifiers") == 0 && std::strcmp(kind2, "code") == 0 && std::strcmp(rest2, "key") == 0) {
        std::string name;
        // Negative codes are named keys and the others are characters: "1.modifiers.-7.code.key"
        // reads Cmd+<backspace>.
        if (b < 0) {
            const char *n = code_name(b);
            if (!n) return key;
            name = n;
        } else {
            name = unit_text(b);
        }
        std::string prefix;
        // The modifiers are a bit set, written in a fixed order: 3 gives "Cmd+Shift+".
        if (a & 1) prefix += "Cmd+";
        if (a & 2) prefix += "Shift+";
        if (a & 4) prefix += "Ctrl+";
        if (a & 8) prefix += "Alt+";
        return fmt("%s%s", prefix.c_str(), name.c_str());
    }
    return key;
}

// Tries the key codes, then the character names, then takes the first character of the text: <up>
// gives -9.code.key and "a" gives 97.char.key. Empty text gives null.
symbol *key_setreadablename(void *, symbol *text) {
    if (!text) return nullptr;
    for (auto &[c, n] : kKeyNames)
        if (std::strcmp(n, text->name) == 0) return fmt("%ld.%s.key", c, "code");
    for (auto &[c, n] : kCharNames)
        if (std::strcmp(n, text->name) == 0) return fmt("%ld.%s.key", c, "char");
    long unit = first_unit(text->name);
    return unit < 0 ? nullptr : fmt("%ld.%s.key", unit, "char");
}

// Keys have no continuous range to scale, so the value is left to pmap_trigger, whose return value
// says whether there is one.
long key_custommap(void *, parameter_mapping *m, double *input, double *out) {
    return pmap_trigger(nullptr, m, *input, out);
}

// ---- the MIDI source ----

struct MidiKind {
    const char *kind;
    const char *display;
};
// kind is the word inside a key and display the one shown to the user. Both directions of the
// naming walk this table, so a kind added here is readable and parsable alike.
const MidiKind kMidiKinds[] = {{"ctrl", "CC"}, {"ctrl14", "CC14"}, {"note", "NOTE"}};

symbol *midi_getreadablename(void *, symbol *key) {
    if (!key) return nullptr;
    for (const MidiKind &k : kMidiKinds) {
        char format[64];
        // The doubled percent signs survive this first formatting, which puts in only the kind.
        // For ctrl the result is "%ld.ctrl.%ld.chan.%ld.port.midi".
        std::snprintf(format, sizeof format, "%%ld.%s.%%ld.chan.%%ld.port.midi", k.kind);
        long number = 0, channel = 0, port = 0;
        // The count of fields read tells the two key shapes apart: without a port the scan stops
        // at "midi" after two. A ctrl14 key fails the ctrl format after the number and goes on to
        // the next kind.
        int n = std::sscanf(key->name, format, &number, &channel, &port);
        // Channels count from 0 in keys and from 1 in names, and port 1 is the letter a:
        // "7.ctrl.0.chan.2.port.midi" reads CC#7/1/b.
        if (n == 3) return fmt("%s#%ld/%ld/%c", k.display, number, channel + 1, char(97 + uint8_t(port - 1)));
        if (n == 2) return fmt("%s#%ld/%ld", k.display, number, channel + 1);
    }
    long channel = 0, port = 0;
    int n = std::sscanf(key->name, "bend.%ld.chan.%ld.port.midi", &channel, &port);
    if (n == 2) return fmt("%s/%ld/%c", "BEND", channel + 1, char(97 + uint8_t(port - 1)));
    if (n == 1) return fmt("%s/%ld", "BEND", channel + 1);
    return nullptr;
}

// The reverse of midi_getreadablename, with the port and the channel optional for numbered kinds:
// CC14#7/2/c gives 7.ctrl14.1.chan.3.port.midi, and CC#7 alone means channel 0 of the key. Text
// that parses as no kind gives null.
symbol *midi_setreadablename(void *, symbol *text) {
    if (!text) return nullptr;
    for (const MidiKind &k : kMidiKinds) {
        char format[64];
        std::snprintf(format, sizeof format, "%s#%%ld/%%ld/%%c", k.display);
        long number = -1, channel = -1;
        char letter = 0;
        int n = std::sscanf(text->name, format, &number, &channel, &letter);
        // A text of another kind, or a number outside 0 to 127, moves on to the next kind instead
        // of failing at once, since the text may still be a later kind or a bend.
        if (n < 1 || number < 0 || number > 127) continue;
        if (n == 3 && channel >= 1 && channel <= 320 && letter >= 'a' && letter <= 'z')
            return fmt("%ld.%s.%ld.chan.%d.port.midi", number, k.kind, channel - 1, letter - 96);
        if (n == 2 && channel >= 1 && channel <= 320) return fmt("%ld.%s.%ld.chan.midi", number, k.kind, channel - 1);
        if (n == 1) return fmt("%ld.%s.0.chan.midi", number, k.kind);
    }
    long channel = -1;
    char letter = 0;
    int n = std::sscanf(text->name, "BEND/%ld/%c", &channel, &letter);
    // The lower bound matters because the key stores channel - 1, which must not become negative.
    if (n >= 1 && (channel < 1 || channel > 320)) return nullptr;
    if (n == 2 && letter >= 'a' && letter <= 'z') return fmt("%s.%ld.chan.%d.port.midi", "bend", channel - 1, letter - 96);
    if (n >= 1) return fmt("%s.%ld.chan.midi", "bend", channel - 1);
    // Reached only when the BEND scan read no channel. Lower-case text starting with "bend" then
    // stands for channel 0.
    if (std::strncmp(text->name, "bend", 4) == 0) return fmt("%s.0.chan.midi", "bend");
    return nullptr;
}

// The order of the arguments matters: p is the mapping's key and q the event's. A 14-bit mapping
// accepts the plain ctrl event of its high half, so 1.ctrl14.0 equals 1.ctrl.0 but not the other
// way round. Learning relies on this: the high half first makes a ctrl mapping, the low half turns
// it into ctrl14, and the next high half does not turn it back.
long midi_isequal(void *, symbol *p, symbol *q) {
    if (p && q && std::strstr(p->name, ".ctrl14.") && std::strstr(q->name, ".ctrl.")) {
        long n1 = 0, c1 = 0, n2 = 0, c2 = 0;
        if (std::sscanf(p->name, "%ld.ctrl14.%ld.", &n1, &c1) == 2 && std::sscanf(q->name, "%ld.ctrl.%ld.", &n2, &c2) == 2)
            return n1 == n2 && c1 == c2;
    }
    return p == q;
}

// The dots in the patterns matter: ".ctrl." does not match inside ".ctrl14.", so both are tested.
bool continuous_key(symbol *key) {
    return std::strstr(key->name, ".ctrl.") || std::strstr(key->name, ".ctrl14.") ||
           std::strncmp(key->name, "bend.", 5) == 0;
}

// Controllers and bends scale the input over the mapping's range. Notes have only an on and an off
// value and go through pmap_trigger, as keys do. Returning 0 means that a value was written.
long midi_custommap(void *, parameter_mapping *m, double *input, double *out) {
    if (continuous_key(m->key)) {
        *out = pmap_scale(m, *input);
        return 0;
    }
    return pmap_trigger(nullptr, m, *input, out);
}

// ---- the 14-bit memory: one record, MIDI input comes on one thread ----

pmap_midimessage g_mem{};
bool g_mem_valid = false;

// ---- the global object ----

void attach_notifier() {
    // Can be called again at no cost. While the notifier does not exist yet it returns without
    // setting the flag, so a later pmap_global_init tries again.
    if (!g_global || g_global->notifier_attached) return;
    void *notifier = S("##eventnotifier##")->thing;
    if (!notifier || !object_is_valid(notifier)) return;
    object_attach_byptr_register(g_global, notifier, psym().nobox);
    g_global->notifier_attached = true;
}

// Receives the notifier's messages. For key and keyup the data is read as an array of int32_t,
// with the modifiers at index 2 and the code at index 3, so the sender must supply at least four
// elements.
void global_notify(Global *, symbol *, symbol *msg, void *, void *data) {
    if (!data) return;
    if (msg == S("key") || msg == S("keyup")) {
        auto *f = static_cast<const int32_t *>(data);
        pmap_key_event(f[2], f[3], msg == S("key"));
    }
}

void midi_handler(long kind, long data1, long data2, long channel, symbol *portname, long abbrev) {
    pmap_midimessage m{uint8_t(kind), uint8_t(data1), uint8_t(data2), int32_t(channel), portname, int16_t(abbrev)};
    pmap_midi_input(&m);
}

// ---- views ----

void each_subpatcher(void *patcher, void (*fn)(void *, void *), void *arg) {
    // Walks depth first, calling fn on a patcher before going into those inside it. The top
    // patcher is not included, so callers handle it themselves.
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        void *o = jbox_get_object(b);
        if (!o || !zgetfn(o, S("subpatcher"))) continue;
        // One box may hold several patchers, so it is asked by rising index until it answers null
        // or -1. The -1 must be caught before the value is used as a pointer. An answer that is no
        // patcher is skipped without ending the loop.
        for (intptr_t i = 0;; ++i) {
            void *sub = object_method(o, S("subpatcher"), reinterpret_cast<void *>(i), nullptr);
            if (!sub || sub == reinterpret_cast<void *>(-1)) break;
            if (!jpatcher_is_patcher(sub)) continue;
            fn(sub, arg);
            each_subpatcher(sub, fn, arg);
        }
    }
}

// Bundles a message for send_views_of, which must have the two-pointer signature that
// each_subpatcher calls.
struct ViewSend {
    symbol *message;
    long argc;
    void **args;
};

void send_views_of(void *patcher, void *arg) {
    auto *s = static_cast<ViewSend *>(arg);
    for (void *v = jpatcher_get_firstview(patcher); v; v = patcherview_get_nextview(v)) {
        // Views that do not implement the message are passed over, so a message can go to a whole
        // hierarchy in which only some views know it.
        if (!object_is_valid(v) || !zgetfn(v, s->message)) continue;
        // Three arguments are passed whatever argc is, with null for the absent ones. Arguments
        // beyond the third are dropped.
        void *a0 = s->argc > 0 ? s->args[0] : nullptr, *a1 = s->argc > 1 ? s->args[1] : nullptr,
             *a2 = s->argc > 2 ? s->args[2] : nullptr;
        object_method(v, s->message, a0, a1, a2);
    }
}

// Looks at the first view of the top patcher, then of each nested one, and the first box found
// wins. The walk cannot be stopped early, so once a box is found the remaining calls return at
// once.
void *focus_box(void *top) {
    void *found = nullptr;
    auto ask = [](void *patcher, void *arg) {
        auto *out = static_cast<void **>(arg);
        if (*out) return;
        void *v = jpatcher_get_firstview(patcher);
        if (v && object_is_valid(v) && zgetfn(v, S("getlearningfocusbox"))) *out = object_method(v, S("getlearningfocusbox"));
    };
    ask(top, &found);
    if (!found) each_subpatcher(top, ask, &found);
    return found;
}

// ---- feedback ----

struct FeedbackMessage {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    int32_t channel;
};

// The pending MIDI echo for one parameter of one record. It holds its own copies of the mapping
// and message, because the clock fires after the event and the lock that supplied them are gone.
struct FeedbackOut {
    object_header header;
    void *clock;
    pmap_record *record;
    parameter_mapping mapping;
    FeedbackMessage message;
    // True while out_tick sends. pmap_feedback_parameter checks it, so that a call made during the
    // sending does not set the clock again.
    bool ticking;
    // Set while the wait after a controller move runs: the values that move
    // sets reach the parameter later and must not cut the wait short.
    bool waiting;
};

void out_send(FeedbackOut *o) {
    pmap_record *x = o->record;
    double v = 0;
    // The value is read when the clock fires, not when it is set, so several changes in between
    // end in one message with the latest value.
    if (!x || !pmap_param_value(x->owner, o->mapping.parameter, true, &v)) return;
    if (std::fabs(v) <= kPmapEpsilon) v = 0;
    // Raises the value to 1/exponent to get back the controller position: 0.04 with exponent 2
    // gives 0.2, sent as 25 of 127. Zero is left out because its logarithm is not finite.
    if (v != 0 && std::fabs(o->mapping.exponent - 1.0) > kPmapEpsilon) v = std::exp(std::log(v) * (1 / o->mapping.exponent));
    const char *key = o->mapping.key->name;
    FeedbackMessage msgs[2];
    int n = 0;
    // The value over 14 bits, used by bend and ctrl14: 0.5 gives 8192, which splits into a high
    // part of 64 and a low part of 0.
    const long b = std::lround(v * 16383);
    if (std::strstr(key, ".ctrl.")) {
        msgs[n++] = {0xB0, o->message.data1, uint8_t(std::lround(v * 127)), 0};
    } else if (std::strstr(key, ".note.")) {
        msgs[n++] = {0x90, o->message.data1, o->message.data2, 0};
    } else if (std::strncmp(key, "bend.", 5) == 0) {
        // A bend carries its low seven bits first, unlike the controller pair below, which sends
        // the high half first.
        msgs[n++] = {0xE0, uint8_t(b & 0x7F), uint8_t((b >> 7) & 0x7F), 0};
    } else if (std::strstr(key, ".ctrl14.")) {
        long number = 0;
        // The number comes from the key, not from the stored message: the message that completed a
        // pair was the low half, whose data1 is 32 higher.
        std::sscanf(key, "%ld.", &number);
        msgs[n++] = {0xB0, uint8_t(number), uint8_t((b >> 7) & 0x7F), 0};
        msgs[n++] = {0xB0, uint8_t(number + 32), uint8_t(b & 0x7F), 0};
    }
    const long ports = sysmidi_numoutports();
    for (long i = 0; i < ports; ++i) {
        sysmidi_port *p = sysmidi_indextoport(i, 0);
        if (!p || !p->mapping) continue;
        // Only a port whose sixteen channels hold the channel hears it.
        const long local = long(o->message.channel) - p->offset;
        if (local < 0 || local > 15) continue;
        for (int k = 0; k < n; ++k) sysmidi_portwrite(p, 3, msgs[k].status | local, msgs[k].data1, msgs[k].data2);
    }
}

void out_tick(FeedbackOut *o) {
    // Cleared before sending, as the wait is over; later value changes may set the clock again.
    o->waiting = false;
    o->ticking = true;
    out_send(o);
    o->ticking = false;
}

// Runs when the object is freed. The clock holds a pointer to this object, so it must go too.
void out_free(FeedbackOut *o) {
    if (o->clock) object_free(o->clock);
}

// The record's outgoing object for a parameter; made when absent (fresh set).
FeedbackOut *outgoing_for(pmap_record *x, symbol *parameter, bool *fresh) {
    // The lock covers both the lookup and the creation, so two threads asking for the same
    // parameter cannot make two objects. The map keeps ownership and the caller gets a borrowed
    // pointer, or null when the allocation fails.
    std::lock_guard g(x->st->feedback_lock);
    auto &slot = x->st->feedback[parameter];
    *fresh = !slot;
    if (!slot) {
        auto *o = static_cast<FeedbackOut *>(object_alloc(g_out_class));
        if (!o) return nullptr;
        o->record = x;
        o->clock = clock_new(o, as_method(&out_tick));
        slot = o;
    }
    return static_cast<FeedbackOut *>(slot);
}

}  // namespace

// ---- registry ----

void pmap_global_init() {
    static std::once_flag once;
    // The classes must exist before their objects are made, and g_global before the sources are
    // registered, since registration refuses a null global. The MIDI handler is set last, when the
    // midi source is there to receive its events.
    std::call_once(once, [] {
        g_global_class = class_new("parameter_map_global", nullptr, nullptr, long(sizeof(Global)), nullptr, 0);
        class_addmethod(g_global_class, as_method(&global_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), g_global_class);
        g_midi_class = class_new("parameter_map_source_midi", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(g_midi_class, as_method(&midi_getreadablename), "getreadablename", atomtype_cant, 0);
        class_addmethod(g_midi_class, as_method(&midi_setreadablename), "setreadablename", atomtype_cant, 0);
        class_addmethod(g_midi_class, as_method(&midi_custommap), "custommap", atomtype_cant, 0);
        class_addmethod(g_midi_class, as_method(&midi_isequal), "isequal", atomtype_cant, 0);
        class_register(S("nobox"), g_midi_class);
        g_key_class = class_new("parameter_map_source_key", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(g_key_class, as_method(&key_getreadablename), "getreadablename", atomtype_cant, 0);
        class_addmethod(g_key_class, as_method(&key_setreadablename), "setreadablename", atomtype_cant, 0);
        class_addmethod(g_key_class, as_method(&key_custommap), "custommap", atomtype_cant, 0);
        class_register(S("nobox"), g_key_class);
        g_out_class = class_new("parameter_map_midievent_outgoing", nullptr, as_method(&out_free), long(sizeof(FeedbackOut)),
                                nullptr, 0);
        class_register(S("nobox"), g_out_class);
        g_global = static_cast<Global *>(object_alloc(g_global_class));
        g_global->midi = object_alloc(g_midi_class);
        g_global->key = object_alloc(g_key_class);
        pmap_register_source(g_global, g_global->midi, S("midi"), 2);
        pmap_register_source(g_global, g_global->key, S("key"), 1);
        sysmidi_setmappinghandler(&midi_handler);
    });
    // Outside the once block on purpose, so that each call retries the attachment until the
    // notifier exists.
    attach_notifier();
}

void *pmap_global() { return g_global; }

// Returns 0, or -1 for a null global, a name already taken, an empty name, or an object without
// both naming methods. The object is kept by pointer, so it must outlive its entry.
long pmap_register_source(void *global, void *object, symbol *name, long flags) {
    if (!global) return -1;
    if (pmap_source_find(name)) {
        object_error(nullptr, "parameter mapping source %s already registered", name->name);
        return -1;
    }
    auto get = object ? reinterpret_cast<getname_fn>(zgetfn(object, S("getreadablename"))) : nullptr;
    auto set = object ? reinterpret_cast<setname_fn>(zgetfn(object, S("setreadablename"))) : nullptr;
    if (!object || !name || name == psym().empty || !get || !set) {
        object_error(nullptr, "could not register parameter mapping source %s: invalid arguments",
                     name ? name->name : "");
        return -1;
    }
    auto s = std::make_unique<pmap_source>();
    s->object = object;
    s->name = name;
    s->getreadablename = get;
    s->setreadablename = set;
    // These two are optional and stay null when the object lacks them.
    s->custommap = reinterpret_cast<custommap_fn>(zgetfn(object, S("custommap")));
    s->isequal = reinterpret_cast<isequal_fn>(zgetfn(object, S("isequal")));
    s->flags = int32_t(flags);
    if (name == S("midi") || name == S("key")) {
        double rgba[4] = {0, 0, 0, 1};
        // The built-in sources take their colour from the parameter colours, or black if that
        // lookup fails.
        if (object_parameter_color_get(nullptr, S(name == S("midi") ? "midi_assignment" : "key_assignment"), rgba) !=
            KIV_ERR_NONE)
            rgba[0] = rgba[1] = rgba[2] = 0;
        for (int i = 0; i < 3; ++i) s->rgb[i] = rgba[i];
    } else {
        static const double palette[9][3] = {{1, 0, 0},   {0, 1, 0},   {0, 0, 1},   {1, 1, 0},  {1, 0, 1},
                                             {0, 1, 1},   {1, .5, .5}, {.5, 1, .5}, {.5, .5, 1}};
        // Other sources take the nine colours in turn, so the tenth one gets the first colour
        // again.
        const double *c = palette[g_palette_next++ % 9];
        for (int i = 0; i < 3; ++i) s->rgb[i] = c[i];
    }
    std::unique_lock lk(g_sources_lock);
    g_sources.push_back(std::move(s));
    return 0;
}

// Returns null for an unknown name, and for a null one, since registered names are never null. The
// pointer is used after the lock is released, which the pointer storage of g_sources allows.
pmap_source *pmap_source_find(symbol *name) {
    std::shared_lock lk(g_sources_lock);
    for (auto &s : g_sources)
        if (s->name == name) return s.get();
    return nullptr;
}

long pmap_source_count() {
    std::shared_lock lk(g_sources_lock);
    return long(g_sources.size());
}

// An index out of range gives the empty symbol, not null, so callers can use the result directly.
symbol *pmap_source_name(long index) {
    std::shared_lock lk(g_sources_lock);
    return index >= 0 && index < long(g_sources.size()) ? g_sources[size_t(index)]->name : psym().empty;
}

// Falls back to the key itself when the source is unknown or has no name for it.
symbol *pmap_readable_key(symbol *source, symbol *key) {
    pmap_source *s = pmap_source_find(source);
    symbol *r = s ? s->getreadablename(s->object, key) : nullptr;
    return r ? r : key;
}

symbol *pmap_key_from_text(symbol *source, symbol *text) {
    pmap_source *s = pmap_source_find(source);
    return s && s->setreadablename ? s->setreadablename(s->object, text) : nullptr;
}

// p is the mapping's key and q the event's; a source's own test may give another answer if they
// are swapped.
bool pmap_keys_equal(pmap_source *s, symbol *p, symbol *q) {
    if (s && s->isequal) return s->isequal(s->object, p, q) != 0;
    return p == q;
}

// Returns whether the source has a mapping function of its own. Whether it gave a value is a
// separate answer in use, which turns round the function's convention that 0 means a value.
bool pmap_source_custommap(pmap_source *s, pmap_record *, parameter_mapping *m, double input, double *out, bool *use) {
    *use = true;
    if (!s || !s->custommap) return false;
    *use = s->custommap(s->object, m, &input, out) == 0;
    return true;
}

// ---- events ----

long pmap_post_event(symbol *source, symbol *key, void *data, const atom *raw, double value, long flags) {
    pmap_source *s = g_global ? pmap_source_find(source) : nullptr;
    if (!s) return 2;
    parameter_map_event e{};
    e.source = source;
    e.key = key;
    e.data = data;
    if (raw) e.raw = *raw;
    e.value = value;
    // The field called record holds the source entry here. pmap_handle_event passes it to
    // pmap_keys_equal.
    e.record = s;
    e.flags = flags < 0 ? s->flags : int32_t(flags);
    if (pmap_event_hook) pmap_event_hook(&e);
    // The same event object goes to each record, so a result bit set by one is still there for the
    // next.
    pmap_each_record([](pmap_record *x, void *arg) { pmap_handle_event(x, static_cast<parameter_map_event *>(arg)); },
                     &e);
    return e.result;
}

// Forgets a waiting high half, so that a following low half counts as a plain controller.
void pmap_midi_reset() { g_mem_valid = false; }

// Turns a MIDI message into a key and a value from 0 to 1. The kinds accepted are 0 for note off,
// 1 for note on, 3 for controllers and 6 for bends; others return -1. Note on and off share one
// key and differ in value only.
long pmap_midi_input(const pmap_midimessage *msg) {
    if (!msg) return -1;
    const long kind = msg->kind;
    if (kind != 0 && kind != 1 && kind != 3 && kind != 6) return -1;
    const long valuebyte = kind == 0 ? 0 : msg->data2;
    const char *kindname = "ctrl";
    long number = msg->data1, high = 0;
    if (kind == 3) {
        // Controllers 32 to 63 can be the low half of controllers 0 to 31. With 64 on controller 1
        // and then 0 on controller 33, the second message becomes key 1.ctrl14 with value 8192 /
        // 16383, about 0.5. The first has already been posted by itself as 1.ctrl with 64 / 127.
        if (number >= 32 && number <= 63 && g_mem_valid && g_mem.data1 == number - 32 && g_mem.portname == msg->portname &&
            g_mem.abbrev == msg->abbrev) {
            kindname = "ctrl14";
            number = g_mem.data1;
            high = g_mem.data2;
        }
        // A completed pair also comes here, as number is now that of the high half. What is stored
        // is then the low message, whose data1 of 32 or more matches no later low half, so each
        // pair needs a new high half.
        if (number < 32) {
            g_mem = *msg;
            g_mem_valid = true;
        } else {
            g_mem_valid = false;
        }
    } else {
        g_mem_valid = false;
        kindname = kind == 6 ? "bend" : "note";
    }
    symbol *key;
    if (kind == 6)
        key = msg->abbrev ? fmt("%s.%ld.chan.%ld.port.midi", "bend", long(msg->channel), long(msg->abbrev))
                          : fmt("%s.%ld.chan.midi", "bend", long(msg->channel));
    else
        key = msg->abbrev ? fmt("%ld.%s.%ld.chan.%ld.port.midi", number, kindname, long(msg->channel), long(msg->abbrev))
                          : fmt("%ld.%s.%ld.chan.midi", number, kindname, long(msg->channel));
    atom raw;
    atom_setlong(&raw, valuebyte);
    double value;
    if (kind == 6)
        value = double((msg->data2 & 0x7F) * 128 + (msg->data1 & 0x7F)) / 16383.0;
    else if (kindname[4] == '1')
        value = double((high & 0x7F) * 128 + (valuebyte & 0x7F)) / 16383.0;
    else
        value = valuebyte / 127.0;
    // The event points to this local copy, so its data is valid only until the post returns.
    // Receivers that need it later must copy it, as pmap_schedule_feedback does.
    pmap_midimessage copy = *msg;
    // A note gives 1 or 0 whatever its velocity, which remains available in raw, and passes its
    // own flags in place of the source's.
    if (kind == 0 || kind == 1) return pmap_post_event(S("midi"), key, &copy, &raw, valuebyte ? 1.0 : 0.0, 3);
    return pmap_post_event(S("midi"), key, &copy, &raw, value);
}

// Press and release post the same key and differ only in the value, so one mapping handles both.
long pmap_key_event(long modifiers, long code, bool pressed) {
    atom raw;
    atom_setlong(&raw, pressed ? 1 : 0);
    return pmap_post_event(S("key"), fmt("%ld.modifiers.%ld.code.key", modifiers, code), nullptr, &raw,
                           pressed ? 1.0 : 0.0);
}

namespace {

// Copies what a value needs to be set, since the mapping in the record may be changed or freed
// once the lock is released.
struct Pending {
    symbol *parameter;
    double value;
    parameter_mapping mapping;
};

void dispatch(pmap_record *x, parameter_map_event *e) {
    MapState *st = x->st;
    std::vector<Pending> sets;
    {
        std::shared_lock lk(st->lock);
        KeyEntry *entry = pmap_key_lookup(x, e->source, e->key);
        if (!entry) return;
        for (parameter_mapping *m : entry->maps) {
            if (!m->active) continue;
            double v = 0;
            Transfer t = pmap_transfer(x, e, m, &v);
            // A stop ends the walk over this key's mappings, but the values gathered before it are
            // still set.
            if (t == Transfer::stop) break;
            if (t == Transfer::value) sets.push_back({m->parameter, v, *m});
        }
    }
    // Values are set outside the lock: what a parameter does with a value may
    // change the mappings.
    for (Pending &p : sets)
        if (pmap_set_value(x, e, &p.mapping, p.value) == 0) e->result |= 1;
}

}  // namespace

// While learning, an event of the learned source changes the mapping of the focused box, and
// backspace removes it. Events that change nothing, for example when no box has the focus, fall
// through to dispatch and act normally.
void pmap_handle_event(pmap_record *x, parameter_map_event *e) {
    if (!x || !x->st || !e) return;
    MapState *st = x->st;
    symbol *learned = st->learn_source.load();
    if (st->learning.load()) {
        // This is the text that pmap_key_event builds for code -7 without modifiers, so interning
        // makes the pointer comparison work. Backspace with a modifier held is not a delete.
        static symbol *backspace = fmt("%ld.modifiers.%ld.code.key", 0L, -7L);
        const bool del = e->source == S("key") && e->key == backspace;
        if (del || e->source == learned) {
            void *box = focus_box(x->owner);
            symbol *name = box ? object_parameter_getlongname(x->owner, box) : nullptr;
            if (box && name) {
                symbol *src = del ? learned : e->source;
                parameter_mapping *old = nullptr;
                {
                    std::shared_lock lk(st->lock);
                    // Copies the mapping so that the lock can be released before the mappings are
                    // changed below. The copy belongs to this function and must be freed on each
                    // way out.
                    old = pmap_mapping_copy(pmap_find(x, src, name));
                }
                if (del) {
                    if (old && pmap_remove_checked(x, old, true) == 0) e->result |= 1;
                    pmap_mapping_free(old);
                    // The event ends here even if there was nothing to remove, so backspace does
                    // not also trigger a mapping of its own.
                    return;
                }
                if (!old) {
                    parameter_mapping *m = pmap_mapping_new(x->owner);
                    if (m) {
                        m->source = e->source;
                        m->key = e->key;
                        m->flags = e->flags;
                        m->parameter = name;
                        // m only carries the fields; pmap_learn_add builds the mapping that is
                        // stored and takes its range from the parameter.
                        pmap_learn_add(x, m);
                        pmap_mapping_free(m);
                    }
                    e->result |= 1;
                    return;
                }
                // Moving a different control changes the key and flags of the existing mapping and
                // keeps its other settings. If the control is the one already mapped, nothing is
                // learned and the event goes on to dispatch.
                if (!pmap_keys_equal(e->record, old->key, e->key)) {
                    old->key = e->key;
                    old->flags = e->flags;
                    pmap_add_undoable(x, old);
                    pmap_mapping_free(old);
                    e->result |= 1;
                    return;
                }
                pmap_mapping_free(old);
            }
        }
    }
    dispatch(x, e);
}

// Returns -1 without adding anything when the source is not registered, the key or parameter is
// empty, or the owner does not know the parameter. The caller keeps m.
long pmap_learn_add(pmap_record *x, const parameter_mapping *m) {
    if (!x || !m || !pmap_source_find(m->source) || !m->key || m->key == psym().empty || !m->parameter ||
        m->parameter == psym().empty || !parameter_api_verifyparamname(x->owner, m->parameter))
        return -1;
    ParamApiInfo info{};
    if (parameter_api_getinfo(x->owner, m->parameter, &info) != 0) return -1;
    parameter_mapping *n = pmap_mapping_new(x->owner);
    if (!n) return -1;
    n->source = m->source;
    n->key = m->key;
    n->parameter = m->parameter;
    n->flags = m->flags;
    // The range is the parameter's full one, whatever range m holds.
    n->min = info.min;
    n->max = info.max;
    long r = pmap_add_undoable(x, n);
    pmap_mapping_free(n);
    return r;
}

void pmap_views_send(void *top, symbol *message, long argc, void **args) {
    if (!top || !jpatcher_is_patcher(top)) return;
    ViewSend s{message, argc, args};
    send_views_of(top, &s);
    each_subpatcher(top, &send_views_of, &s);
}

// Turns learning on for a source, or off. Turning it on fails with -1 if the source is unknown;
// turning it off works even with a null source.
long pmap_set_learn_source(pmap_record *x, symbol *source, bool on) {
    if (!x || !x->st) return -1;
    pmap_source *s = source ? pmap_source_find(source) : nullptr;
    if (on && !s) return -1;
    x->st->learn_source = on ? source : nullptr;
    x->st->learning = on;
    // The ports are opened once for the whole program, the first time MIDI learning starts. The
    // flag is set only when a MIDI instance exists, so an earlier attempt without one does not use
    // up the chance.
    static bool opened = false;
    if (on && source == S("midi") && !opened && sysmidi_getinstance()) {
        opened = true;
        sysmidi_openports();
    }
    double rgba[4] = {1, 0, 0, 1};
    if (s)
        for (int i = 0; i < 3; ++i) rgba[i] = s->rgb[i];
    // The colour and the argument array live on this stack frame, so a view must copy what it
    // wants to keep.
    void *args[3] = {reinterpret_cast<void *>(intptr_t(on ? 1 : 0)), source, rgba};
    pmap_views_send(x->owner, S("mappingenabled"), 3, args);
    if (on) object_notify(x, S("updatefilter"), source);
    return 0;
}

// Does nothing unless learning is on. A null parameter sends a null box to the views.
void pmap_set_focus_by_name(pmap_record *x, symbol *parameter) {
    if (!x || !x->st || !x->st->learning) return;
    void *box = parameter ? parameter_api_boxfromparamname(x->owner, parameter) : nullptr;
    void *args[1] = {box};
    pmap_views_send(x->owner, S("setlearningfocusbox"), 1, args);
}

// ---- feedback ----

void pmap_schedule_feedback(pmap_record *x, parameter_map_event *e, const parameter_mapping *m) {
    if (!x || !e || !m || m->source != S("midi") || !e->data || sysmidi_mappedoutputs() < 1) return;
    bool fresh = false;
    FeedbackOut *o = outgoing_for(x, m->parameter, &fresh);
    if (!o) return;
    auto *msg = static_cast<const pmap_midimessage *>(e->data);
    o->mapping = *m;
    const uint8_t status = msg->kind == 6 ? 0xE0 : msg->kind == 3 ? 0xB0 : 0x90;
    o->message = {status, msg->data1, msg->data2, msg->channel};
    // Set before the clock, since the tick clears it. In the other order a tick in between would
    // leave it true and hold back later feedback.
    o->waiting = true;
    clock_fdelay(static_cast<struct clock *>(o->clock), 200);
}

// Echoes a parameter that may have changed by other means than its controller, if it has a MIDI
// mapping in this record.
void pmap_feedback_parameter(void *patcher, symbol *parameter) {
    if (sysmidi_mappedoutputs() < 1) return;
    pmap_record *x = pmap_getrecord(patcher, false);
    if (!x || !x->st) return;
    parameter_mapping m{};
    {
        std::shared_lock lk(x->st->lock);
        parameter_mapping *found = pmap_find(x, S("midi"), parameter);
        if (!found) return;
        // Copied under the lock, because found points into the record.
        m = *found;
    }
    bool fresh = false;
    FeedbackOut *o = outgoing_for(x, parameter, &fresh);
    if (!o) return;
    // A new object has no controller message to take its channel and number from, so they are read
    // from the key: 7.ctrl.0.chan.midi gives status 0xB0, number 7 and channel 0. A bend key does
    // not start with a number, so it fails the first scan and reaches the second.
    if (fresh) {
        long number = 0, channel = 0;
        char kind[32] = {};
        if (std::sscanf(m.key->name, "%ld.%31[^.].%ld.chan", &number, kind, &channel) == 3) {
            if (std::strcmp(kind, "ctrl") == 0 || std::strcmp(kind, "ctrl14") == 0)
                o->message = {0xB0, uint8_t(number & 0x7F), 0, int32_t(channel)};
            else if (std::strcmp(kind, "note") == 0)
                o->message = {0x90, uint8_t(number & 0x7F), 64, int32_t(channel)};
        } else if (std::sscanf(m.key->name, "bend.%ld.chan", &channel) == 1) {
            o->message = {0xE0, 0, 64, int32_t(channel)};
        }
    }
    o->mapping = m;
    // Even an immediate echo goes through the clock. It is left alone during a wait, as a delay of
    // 0 would cut the 200 short, and during a tick, which is already sending.
    if (!o->ticking && !o->waiting) clock_fdelay(static_cast<struct clock *>(o->clock), 0);
}

void pmap_feedback_if_mapped(void *patcher, symbol *parameter) {
    if (sysmidi_mappedoutputs() < 1) return;
    if (parameter_map_hasmapping(patcher, S("midi"), parameter)) pmap_feedback_parameter(patcher, parameter);
}

// Freeing each object also frees its clock through out_free. The map is cleared under the same
// lock, so outgoing_for cannot hand out a freed object.
void pmap_feedback_free(pmap_record *x) {
    std::lock_guard g(x->st->feedback_lock);
    for (auto &[name, o] : x->st->feedback) object_free(o);
    x->st->feedback.clear();
}

}  // namespace kiv::params
