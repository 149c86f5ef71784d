// "seq": records the MIDI bytes it receives with their times and plays them
// back on its scheduler, at any speed or following external ticks; reads and
// writes its sequence as a Standard MIDI File or as a text file of timed byte
// messages. The events live in a jmidifile object, which also assembles the
// recorded bytes into messages.
#include "objects/seq.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "files/filetypes_internal.h"
#include "kernel/scheduler.h"
#include "kiv/binbuf.h"
#include "kiv/clock.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/sysfile.h"
#include "kiv/systhread.h"
#include "kiv/toolfile.h"
#include "media/midifile.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "patcher/loading.h"

namespace kiv {
namespace {

using namespace control;
using midi::jmidifile_event;

class_record *g_seq = nullptr;

symbol *S(const char *t) { return gensym(t); }

constexpr uint32_t kMidi = fourcc("Midi");
constexpr uint32_t kText = fourcc("TEXT");
constexpr double kTickMs = 20.83333333;

double now() { return scheduler_gettime_current(); }

using SequenceLock = std::lock_guard<std::recursive_mutex>;

bool event_at(t_seq *x, long i, jmidifile_event *e) {
    return x->sequence && midi::jmidifile_getevent(x->sequence, i, e) == 0;
}

// Ends a system-exclusive message left open: records or sends its end byte.
void end_sysex(t_seq *x) {
    if (!x->insysex) return;
    object_post(x, "incomplete sysex");
    if (x->recording)
        seq_record_byte(x, 247);
    else
        outlet_int(x->out, 247);
    x->insysex = 0;
}

// ---- playback ----

void seq_start(t_seq *x, long speed) {
    long n = 0;
    {
        SequenceLock hold(*x->lock);
        n = x->sequence ? midi::jmidifile_getnumevents(x->sequence) : 0;
    }
    end_sysex(x);  // may send a byte: not under the lock
    SequenceLock hold(*x->lock);
    x->mode = speed < 0 ? -1 : 0;
    x->factor = 1024.0 / double(speed < 1 ? 1024 : speed);
    x->recording = 0;
    x->following = 0;
    x->playing = 0;
    jmidifile_event e{};
    if (n >= 1 && event_at(x, 0, &e)) {
        x->playing = 1;
        x->index = 0;
        x->tickcount = 0;
        x->position = e.ms;
        if (x->mode == 0) clock_fdelay(x->clock, e.ms * x->factor);
    }
}

void seq_bang(t_seq *x) { seq_start(x, 1024); }

void seq_stop(t_seq *x) {
    end_sysex(x);
    SequenceLock hold(*x->lock);
    x->recording = 0;
    x->following = 0;
    x->playing = 0;
}

void seq_tick(t_seq *x) {
    const double t = now();
    const double interval = t - double(x->lasttick);
    x->lasttick = int32_t(std::floor(t));
    if (!x->playing || x->mode != -1) return;
    if (++x->tickcount > 1) {
        double i = interval < 2 ? 2 : interval > 1249.9999997999998 ? 1249.9999997999998 : interval;
        x->factor = i / kTickMs;
        x->position += kTickMs;
        seq_step(x);
    }
}

// ---- recording ----

void seq_record(t_seq *x) {
    SequenceLock hold(*x->lock);
    if (x->sequence) midi::jmidifile_clear(x->sequence);
    x->playing = 0;
    x->recording = 1;
    x->insysex = 0;
    x->appendoffset = 0;
    x->recordstart = now();
}

void seq_append(t_seq *x) {
    end_sysex(x);
    SequenceLock hold(*x->lock);
    x->recording = 0;
    x->following = 0;
    x->playing = 0;
    const long n = x->sequence ? midi::jmidifile_getnumevents(x->sequence) : 0;
    jmidifile_event e{};
    x->appendoffset = n > 0 && event_at(x, n - 1, &e) ? e.ms : 0;
    x->recording = 1;
    x->recordstart = now();
    x->insysex = 0;
}

void seq_int(t_seq *x, int64_t v) {
    if (x->recording) seq_record_byte(x, long(v));
}

void seq_float(t_seq *x, double v) { seq_int(x, trunc64(v)); }

void seq_clear(t_seq *x) {
    SequenceLock hold(*x->lock);
    if (x->sequence) midi::jmidifile_clear(x->sequence);
}

// ---- time edits ----

bool empty(t_seq *x) { return !x->sequence || midi::jmidifile_getnumevents(x->sequence) == 0; }

void seq_delay(t_seq *x, int64_t ms) {
    if (ms < 0) {
        object_warn(x, "cannot set delay before time 0");
        return;
    }
    if (empty(x)) {
        object_warn(x, "empty");
        return;
    }
    SequenceLock hold(*x->lock);
    midi::jmidifile_setinitialdelay(x->sequence, double(ms));
}

void seq_addeventdelay(t_seq *x, double ms) {
    if (ms == 0) return;
    if (empty(x)) {
        object_warn(x, "empty");
        return;
    }
    SequenceLock hold(*x->lock);
    if (midi::jmidifile_delayevents(x->sequence, ms) != 0) object_warn(x, "first event delayed before time 0");
}

void seq_hook(t_seq *x, double factor) {
    SequenceLock hold(*x->lock);
    if (x->sequence) midi::jmidifile_scaleevents(x->sequence, factor);
    x->position *= factor;
}

// ---- files ----

// Puts a sequence just read in place of the current one. Playback stops: its
// place means nothing in the new sequence. The scheduler thread reads the
// sequence under the lock, so the old one is freed only once it is out of use.
void replace_sequence(t_seq *x, void *fresh) {
    void *old = nullptr;
    {
        SequenceLock hold(*x->lock);
        old = x->sequence;
        x->sequence = fresh;
        x->playing = 0;
        x->index = 0;
    }
    if (x->clock) clock_unset(x->clock);
    if (old) object_free(old);
}

// Whether the bytes of one text message are whole MIDI messages: each starts
// with its status byte and has all its data bytes, by the length its status
// gives (a channel message by its kind; 0xF1 and 0xF3 two bytes, 0xF2
// three, 0xF6 one; a real-time byte 0xF8 to 0xFF one, as in a stream); a
// system-exclusive message holds data bytes up to its end (247, added when
// missing: *closed is set then). 0xF4, 0xF5 and a lone 247 begin no
// message. A line that is not whole would leave its bytes to be joined with
// the next line's.
bool whole_messages(std::vector<uint8_t> &bytes, const std::vector<int64_t> &values, bool *closed) {
    *closed = false;
    bytes.clear();
    long needed = 0;  // data bytes the message being read still needs
    bool insysex = false;
    for (int64_t v : values) {
        if (v < 0 || v > 255) return false;
        const uint8_t b = uint8_t(v);
        if (insysex) {
            if (b == 247) insysex = false;
            else if (b & 0x80) return false;
        } else if (b & 0x80) {
            if (needed != 0) return false;  // a status byte inside a message
            const long length = midi::midi_message_length(b);
            if (length == 0) return false;
            if (length < 0) insysex = true;
            else needed = length - 1;
        } else {
            if (needed == 0) return false;  // data without its status byte
            --needed;
        }
        bytes.push_back(b);
    }
    if (insysex) {
        bytes.push_back(247);
        *closed = true;
    } else if (needed != 0) {
        return false;
    }
    return !bytes.empty();
}

// Reads a text file of "time byte byte ...;" messages into the sequence.
// Each message is whole on its line: a system-exclusive message left open is
// closed at its end, and a line that is not whole messages is left out, so
// that it does not take in the messages after it.
void read_text(t_seq *x, const char *name, short path) {
    binbuf *b = binbuf_new();
    if (!b) return;
    if (binbuf_read(b, name, path, 0) != 0) {
        object_error(x, "%s: read failed", name);
        object_free(b);
        return;
    }
    void *fresh = midi::jmidifile_new();
    if (!fresh) {
        object_free(b);
        return;
    }
    post("reading %s", name);
    long to = 0, so = 0;
    atom a;
    std::vector<int64_t> values;
    std::vector<uint8_t> bytes;
    bool more = binbuf_getatom(b, &to, &so, &a) == 0;
    while (more) {
        if (a.tag != atomtype_long) break;  // the end of the messages
        const double ms = double(a.value.l);
        values.clear();
        while ((more = binbuf_getatom(b, &to, &so, &a) == 0) && a.tag == atomtype_long) values.push_back(a.value.l);
        if (!more || a.tag != atomtype_semi) {
            object_error(x, "bad MIDI file (truncated)");
            break;
        }
        bool closed = false;
        if (whole_messages(bytes, values, &closed)) {
            if (closed) object_warn(x, "incomplete sysex at %.0f ms: ended there", ms);
            for (uint8_t value : bytes) {
                midi::jmidifile_byte byte{ms, value};
                midi::jmidifile_addbyte(fresh, &byte);
            }
        } else if (!values.empty()) {
            object_warn(x, "bad event at %.0f ms: left out", ms);
        }
        more = binbuf_getatom(b, &to, &so, &a) == 0;
    }
    object_free(b);
    replace_sequence(x, fresh);
}

// A damaged file gives the events that can be read, and a warning says what
// of it was left out.
void read_midi(t_seq *x, const char *name, short path) {
    void *fresh = midi::jmidifile_new();
    std::string leftout;
    if (fresh && midi::jmidifile_read(fresh, name, path, &leftout) == 0) {
        if (!leftout.empty()) object_warn(x, "%s: damaged, read up to the damage; left out: %s", name, leftout.c_str());
        replace_sequence(x, fresh);
        return;
    }
    if (fresh) object_free(fresh);
    post("%s: can't open", name);
}

void read_now(t_seq *x, symbol *name) {
    uint32_t types[2] = {kMidi, kText};
    char leaf[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    x->fileop = 0;
    if (name && name->name[0]) {
        std::snprintf(leaf, sizeof leaf, "%s", name->name);
        if (locatefile_extended(leaf, &path, &type, types, 2) != 0 || (type != kMidi && type != kText)) {
            object_error(x, "could not locate %s", name->name);
            return;
        }
    } else {
        if (open_dialog(leaf, &path, &type, types, 2) != 0) return;
    }
    if (type == kText)
        read_text(x, leaf, path);
    else
        read_midi(x, leaf, path);
}

void read_deferred(t_seq *x, symbol *, short argc, atom *argv) {
    read_now(x, argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr);
}

// The kind a written name asks for: text for the suffixes of text files.
bool text_suffix(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (!dot) return false;
    return !std::strcmp(dot, ".txt") || !std::strcmp(dot, ".text") || !std::strcmp(dot, ".TXT") ||
           !std::strcmp(dot, ".TEXT");
}

// An existing MIDI file is known by its first bytes: no suffix names its type
// in the file type table, so its type by name is never "Midi".
bool holds_midi(const char *leaf, short path) {
    sysfile *f = nullptr;
    if (path_opensysfile(leaf, path, &f, 1) != 0 || !f) return false;
    char head[4] = {};
    int64_t count = sizeof head;
    const kiv_err err = sysfile_read(f, &count, head);
    sysfile_close(f);
    return err == KIV_ERR_NONE && count == 4 && std::memcmp(head, "MThd", 4) == 0;
}

// A written name is a leaf of its folder, and an existing file of that name
// is replaced only when it is of the type being written.
bool may_write(const char *leaf, short path, uint32_t type) {
    if (!leaf[0] || std::strchr(leaf, '/') || std::strchr(leaf, '\\') || !std::strcmp(leaf, ".") ||
        !std::strcmp(leaf, ".."))
        return false;
    path_iteminfo info{};
    if (path_fileinfo(leaf, path, &info) != 0) return true;  // nothing there yet
    if (info.flags & PATH_ITEMINFO_FOLDER) return false;
    uint32_t existing = 0;
    if (path_getfiletype(leaf, path, &existing) != 0) return false;
    return existing == type || (type == kMidi && holds_midi(leaf, path));
}

// The time of an event as whole milliseconds, to the nearest (an event read
// at 1001 ms is kept as 1.001 s, which is a hair under 1001 ms); false when it
// cannot be written as a time (not a number, or beyond 2^53 ms either way,
// where whole milliseconds are no longer exact).
bool whole_ms(double ms, int64_t *out) {
    constexpr double kLatest = 9007199254740992.0;  // 2^53: every whole number up to it is exact
    if (!std::isfinite(ms) || ms < -kLatest || ms > kLatest) return false;
    *out = std::llround(ms);
    return true;
}

void write_text(t_seq *x, const char *leaf, short path) {
    post("writing: %s", leaf);
    binbuf *b = binbuf_new();
    if (!b) return;
    SequenceLock hold(*x->lock);
    const long n = x->sequence ? midi::jmidifile_getnumevents(x->sequence) : 0;
    std::vector<atom> av;
    long skipped = 0;
    for (long i = 0; i < n; ++i) {
        jmidifile_event e{};
        if (!event_at(x, i, &e) || e.size <= 0 || e.bytes[0] == 255) continue;
        int64_t ms = 0;
        if (!whole_ms(e.ms, &ms)) {
            ++skipped;
            continue;
        }
        av.clear();
        atom t;
        atom_setlong(&t, ms);
        av.push_back(t);
        for (int k = 0; k < e.size; ++k) av.push_back(atom_long(e.bytes[k]));
        // A system-exclusive event is written closed, so that it reads back as itself.
        if (e.bytes[0] == 240 && e.bytes[e.size - 1] != 247) av.push_back(atom_long(247));
        atom semi;
        semi.tag = atomtype_semi;
        semi.value.l = 0;
        av.push_back(semi);
        binbuf_addatoms(b, long(av.size()), av.data(), 0, 1);
    }
    if (skipped) object_error(x, "%ld events with a time that cannot be written left out", skipped);
    if (binbuf_write(b, leaf, path, 0) != 0) object_error(x, "%s: can't create", leaf);
    object_free(b);
}

// Names the events that a MIDI file cannot hold as whole messages (the
// file is written without them, so that it reads back): a lone reset byte
// (255, which means a meta event in a file), a message cut short.
void warn_unwritable(t_seq *x, const char *leaf) {
    constexpr long kNamed = 8;
    long count = 0;
    SequenceLock hold(*x->lock);
    const long n = x->sequence ? midi::jmidifile_getnumevents(x->sequence) : 0;
    for (long i = 0; i < n; ++i) {
        jmidifile_event e{};
        if (!event_at(x, i, &e) || e.size <= 0 || midi::midi_writable(e.bytes, e.size)) continue;
        if (++count > kNamed) continue;
        std::string bytes;
        for (int k = 0; k < e.size && k < 8; ++k) bytes += (k ? " " : "") + std::to_string(e.bytes[k]);
        if (e.size > 8) bytes += " ...";
        object_warn(x, "%s: event at %.0f ms (%s) is no whole MIDI message: left out", leaf, e.ms, bytes.c_str());
    }
    if (count > kNamed) object_warn(x, "%s: %ld more such events left out", leaf, count - kNamed);
}

void write_now(t_seq *x, symbol *name, long flag) {
    char leaf[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = kMidi;
    x->fileop = 1;
    if (name && name->name[0]) {
        std::snprintf(leaf, sizeof leaf, "%s", name->name);
        type = text_suffix(leaf) ? kText : kMidi;
    } else {
        uint32_t types[2] = {kMidi, kText};
        std::snprintf(leaf, sizeof leaf, "%s", x->filename && x->filename->name[0] ? x->filename->name : "Untitled.mid");
        saveas_setselectedtype(kMidi);
        if (saveasdialog_extended(leaf, &path, &type, types, 2) != 0) return;
    }
    if (type == kMidi) {
        const size_t len = std::strlen(leaf);
        if (len < 4 || std::strcmp(leaf + len - 4, ".mid") != 0) std::strncat(leaf, ".mid", sizeof leaf - len - 1);
    }
    if (!may_write(leaf, path, type)) {
        object_error(x, "%s: can't create", leaf);
        return;
    }
    if (type == kText) {
        write_text(x, leaf, path);
        return;
    }
    if (x->sequence) warn_unwritable(x, leaf);
    if (!x->sequence || midi::jmidifile_write(x->sequence, leaf, path, flag) != 0) {
        post("%s: can't create", leaf);
    }
}

void write_deferred(t_seq *x, symbol *, short argc, atom *argv) {
    symbol *name = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    long flag = argc > 1 ? long(atom_getlong(argv + 1)) : 0;
    write_now(x, name, flag);
}

void seq_readmsg(t_seq *x, symbol *s, long argc, atom *argv) {
    if (systhread_ismainthread())
        read_deferred(x, s, short(argc), argv);
    else
        defer_low(x, as_method(&read_deferred), s, short(argc), argv);
}

void seq_writemsg(t_seq *x, symbol *s, long argc, atom *argv) {
    if (systhread_ismainthread())
        write_deferred(x, s, short(argc), argv);
    else
        defer_low(x, as_method(&write_deferred), s, short(argc), argv);
}

// ---- listing ----

std::string sysex_text(const jmidifile_event &e, bool *closed) {
    std::string t;
    char b[16];
    bool seen_end = false;
    for (int k = 0; k < e.size && k < 16; ++k) {
        std::snprintf(b, sizeof b, "%d ", e.bytes[k]);
        t += b;
        if (e.bytes[k] == 247) {
            seen_end = true;
            break;
        }
    }
    if (!seen_end && e.size > 16) {
        t += "... ";
        for (int k = 16; k < e.size; ++k)
            if (e.bytes[k] == 247) {
                t += "247";
                seen_end = true;
                break;
            }
    }
    *closed = seen_end;
    return t;
}

void seq_print(t_seq *x) {
    SequenceLock hold(*x->lock);
    const long n = x->sequence ? midi::jmidifile_getnumevents(x->sequence) : 0;
    if (n <= 0) {
        post("no sequence");
        return;
    }
    post("midiseq:");
    bool insysex = false;
    for (long i = 0; i < n && i < 16; ++i) {
        jmidifile_event e{};
        if (!event_at(x, i, &e)) break;
        const long t = std::isfinite(e.ms) ? long(std::llround(e.ms)) : 0;
        if (e.size <= 0) {
            post("(%ld)-> empty", t);
        } else if (e.bytes[0] == 255) {
            post("(%ld) -> meta event", t);
        } else if (e.bytes[0] == 240 || (e.bytes[0] == 247 && insysex)) {
            post("(%ld) -> sysex start", t);
            bool closed = false;
            std::string text = sysex_text(e, &closed);
            post(" -> %s", text.c_str());
            insysex = !closed;
        } else if (e.bytes[0] == 247) {
            post("(%ld) -> erroneous sysex end marker", t);
        } else if (e.size == 3) {
            post("(%ld) %d %d %d", t, e.bytes[0], e.bytes[1], e.bytes[2]);
        } else if (e.size == 2) {
            post("(%ld) %d %d", t, e.bytes[0], e.bytes[1]);
        } else {
            post("(%ld) -> unknown event %02x", t, e.bytes[0]);
        }
    }
    if (n > 16) post("...");
}

void seq_dump(t_seq *x) {
    char leaf[PATH_NAME_MAX] = "";
    std::snprintf(leaf, sizeof leaf, "%s", x->filename ? x->filename->name : "");
    short path = 0;
    uint32_t type = 0;
    uint32_t types[1] = {kMidi};
    if (open_dialog(leaf, &path, &type, types, 1) != 0) return;
    toolfile *f = toolfile_new(leaf, path, 0);
    if (!f) {
        post("%s: can't open", x->filename && x->filename->name[0] ? x->filename->name : leaf);
        return;
    }
    std::string text;
    char b[8];
    long count = 0;
    for (long c; (c = toolfile_getc(f)) >= 0;) {
        std::snprintf(b, sizeof b, "%ld ", c);
        text += b;
        if (++count % 8 == 0) text += "\n";
    }
    object_free(f);
    if (!class_findbyname(S("nobox"), S("jed"))) return;
    void *w = object_new_typed(S("nobox"), S("jed"), 0, nullptr);
    if (w) object_method(w, S("inserttext"), text.c_str(), S("utf-8"));
}

void seq_assist(t_seq *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, " MIDI Data In, Many Other Messages");
    else if (a == 0)
        assist_text(s, " MIDI Data Out When Playing");
    else
        assist_text(s, " bang When Sequence Done");
}

void *seq_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_seq *>(object_alloc(g_seq));
    if (!x) return nullptr;
    seq_setup(x, argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr);
    return x;
}

void seq_free_method(t_seq *x) { seq_free(x); }

}  // namespace

void seq_setup(t_seq *x, symbol *filename) {
    x->done = bangout(x);
    x->out = intout(x);
    seq_setup_state(x, filename);
}

void seq_setup_state(t_seq *x, symbol *filename) {
    x->lock = new std::recursive_mutex;
    x->clock = clock_new(x, as_method(&seq_step));
    midi::jmidifile_initclass();
    x->sequence = midi::jmidifile_new();
    x->filename = filename;
    x->factor = 1.0;
    if (filename && filename->name[0]) seq_read(x, filename);
}

void seq_read(t_seq *x, symbol *name) { read_now(x, name); }

void seq_record_byte(t_seq *x, long byte) {
    SequenceLock hold(*x->lock);
    if (!x->sequence) return;
    if (byte == 254) return;  // active sensing
    if (byte == 240)
        x->insysex = 1;
    else if (byte == 247 && x->insysex)
        x->insysex = 0;
    midi::jmidifile_byte b{now() - x->recordstart + x->appendoffset, uint8_t(byte)};
    midi::jmidifile_addbyte(x->sequence, &b);
}

void seq_step(t_seq *x) {
    // The event is read (and its bytes copied) under the lock; the bytes go
    // out without it, since what they reach may read, clear or replace the
    // sequence (on this thread or another).
    using getevent_fn = long (*)(void *, long, jmidifile_event *);
    std::string bytes;
    double at = 0;
    void *sequence = nullptr;
    getevent_fn get = nullptr;
    {
        SequenceLock hold(*x->lock);
        if (!x->playing || !x->sequence) return;
        sequence = x->sequence;
        // The sequence's event reader, looked up once for both events of the step.
        get = reinterpret_cast<getevent_fn>(object_getmethod(sequence, S("getevent")));
        if (!get) return;
        jmidifile_event e{};
        if (get(sequence, x->index, &e) != 0) return;
        if (x->mode == -1 && x->position < e.ms) return;
        at = e.ms;
        if (e.size > 0 && e.bytes[0] != 255) bytes.assign(reinterpret_cast<const char *>(e.bytes), size_t(e.size));
    }
    for (unsigned char b : bytes) outlet_int(x->out, b);
    bool ended = false;
    {
        SequenceLock hold(*x->lock);
        // A sequence read meanwhile stopped this playback.
        if (x->sequence != sequence) return;
        jmidifile_event next{};
        if (get(sequence, x->index + 1, &next) != 0) {
            x->playing = 0;
            ended = true;
        } else {
            ++x->index;
            if (x->mode == 0)
                x->position = next.ms;
            else if (x->position < next.ms)
                return;
            clock_fdelay(x->clock, (next.ms - at) * x->factor);
        }
    }
    if (ended && x->done) outlet_bang(x->done);
}

void seq_free(t_seq *x) {
    if (x->clock) object_free(x->clock);  // no step begins after this
    {
        SequenceLock hold(*x->lock);
        if (x->sequence) midi::jmidifile_clear(x->sequence);
        if (x->sequence) object_free(x->sequence);
        x->clock = nullptr;
        x->sequence = nullptr;
    }
    delete x->lock;
    x->lock = nullptr;
}

void seq_end_sysex(t_seq *x) { end_sysex(x); }

void seq_addshared(class_record *c) {
    add(c, &seq_start, "start", atomtype_deflong);
    add(c, &seq_bang, "bang");
    add(c, &seq_stop, "stop");
    add(c, &seq_record, "record");
    add(c, &seq_append, "append");
    add(c, &seq_delay, "delay", atomtype_long);
    add(c, &seq_readmsg, "read", atomtype_gimme);
    add(c, &seq_writemsg, "write", atomtype_gimme);
    add(c, &seq_print, "print");
    add(c, &seq_dump, "dump");
}

void seq_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("seq", as_method(&seq_new), as_method(&seq_free_method), long(sizeof(t_seq)),
                                    nullptr, atomtype_gimme, 0);
        add(c, &seq_int, "int", atomtype_long);
        add(c, &seq_float, "float", atomtype_float);
        add(c, &seq_start, "start", atomtype_deflong);
        add(c, &seq_bang, "bang");
        add(c, &seq_stop, "stop");
        add(c, &seq_tick, "tick");
        add(c, &seq_record, "record");
        add(c, &seq_append, "append");
        add(c, &seq_clear, "clear");
        add(c, &seq_delay, "delay", atomtype_long);
        add(c, &seq_addeventdelay, "addeventdelay", atomtype_float);
        add(c, &seq_hook, "hook", atomtype_float);
        add(c, &seq_readmsg, "read", atomtype_gimme);
        add(c, &seq_writemsg, "write", atomtype_gimme);
        add(c, &seq_print, "print");
        add(c, &seq_dump, "dump");
        add(c, &seq_assist, "assist", atomtype_cant);
        class_register(S("box"), c);
        g_seq = c;
        const char gimme[] = {char(atomtype_gimme), 0};
        newobj_table_register(S("seq"), as_method(&seq_new), gimme);
    });
}

}  // namespace kiv
