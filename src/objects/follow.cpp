// "follow": a score follower built on seq. It holds a score (seq's sequence),
// takes the pitches a performer plays and reports how far through the score
// the performance has got, tolerating skipped and late notes. What the
// sequence plays goes through a private outlet into its MIDI parser, which
// sends the pitch of each note-on from the right outlet.
#include <cstring>
#include <mutex>

#include "kiv/outlet.h"
#include "kiv/post.h"
#include "media/midifile.h"
#include "objects/control.h"
#include "objects/controlutil.h"
#include "objects/seq.h"

namespace kiv {
namespace {

using namespace control;
using midi::jmidifile_event;

// Tracks a performance by keeping the index, number and time of the score note expected next. A
// played pitch is first compared with notes skipped earlier, then searched for forwards from the
// current position; a hit moves the position on and reports the notes passed. The follow message
// sets the position and must come before next or any matching. Bytes sent to the private outlet
// return through the hidden receiver to a small parser, which feeds the pitch outlet.
symbol *S(const char *t) { return gensym(t); }

// A score note passed over by a match, kept so that it is still accepted when played late. The
// time is its place in the score in whole milliseconds.
struct Pending {
    int64_t time;
    int16_t pitch;  // 0: empty
};

// The t_seq has to stay the first member, so that a pointer to this record can also serve the
// shared seq methods added to the class.
struct t_follow {
    t_seq seq;
    void *noteout;  // left
    int16_t skip;
    int16_t window;
    // Number of the expected note-on counted from 0; -1 before the first step.
    int32_t counter;
    double curtime;
    // Score time of the last matched note. Ages are measured against this and not against a clock,
    // so the performer's tempo does not matter.
    double lastmatch;
    void *privatein;  // receives what the private outlet sends
    void *pitchout;   // right
    Pending pending[16];
    uint8_t parsepitch;
    // 0 ignores data bytes, 1 expects a pitch, 2 expects a velocity.
    uint8_t parsestate;
    uint8_t octave;
};

// The receiver behind the private outlet: passes each byte to the parser.
struct t_followin {
    object_header header;
    t_follow *owner;
};

class_record *g_follow = nullptr;
class_record *g_followin = nullptr;

void follow_in1(t_follow *x, int64_t b);

void *followin_int(t_followin *r, int64_t b) {
    if (r->owner) follow_in1(r->owner, b);
    return nullptr;
}

long numevents(t_follow *x) { return x->seq.sequence ? midi::jmidifile_getnumevents(x->seq.sequence) : 0; }

// Also serves as the end-of-score test: false without a sequence, for a negative index, or when
// the event cannot be fetched.
bool event_at(t_follow *x, long i, jmidifile_event *e) {
    return x->seq.sequence && i >= 0 && midi::jmidifile_getevent(x->seq.sequence, i, e) == 0;
}

// The mask drops the channel, so 0x93 counts like 0x90. A velocity of 0 means note-off in MIDI and
// is refused.
bool is_noteon(const jmidifile_event &e) { return e.size == 3 && (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] != 0; }

// With the octave option, a score note of 60 also accepts 48 and 72.
bool matches(t_follow *x, long score, long played) {
    return score == played || (x->octave && (score == played + 12 || score == played - 12));
}

// Moves to the next note-on; false (with the notice "still end of score")
// when the score was already at its end.
bool next_note(t_follow *x) {
    if (x->seq.index >= numevents(x)) {
        post("still end of score");
        return false;
    }
    // Counted even if the loop then runs off the end. In a score of three notes the counter goes
    // 0, 1, 2 and finally 3, and the next call gives the notice.
    ++x->counter;
    jmidifile_event e{};
    while (true) {
        ++x->seq.index;
        if (!event_at(x, x->seq.index, &e)) break;
        if (is_noteon(e)) {
            x->curtime = e.ms;
            break;
        }
    }
    return true;
}

void clear_pending(t_follow *x) {
    for (Pending &p : x->pending) p = Pending{0, 0};
}

void follow_follow(t_follow *x, int64_t n) {
    seq_end_sysex(&x->seq);
    x->seq.recording = 0;
    x->seq.playing = 0;
    clear_pending(x);
    // Both start one before the beginning, so the first step lands on note 0. With n = 2 the
    // counter then ends at 2, if the score is long enough.
    x->seq.index = -1;
    x->counter = -1;
    x->seq.following = 1;
    x->lastmatch = 0;
    x->curtime = 0;
    next_note(x);
    // Past the end of the score the steps stop: the notice is posted once,
    // however many steps were asked for.
    for (int64_t i = 0; i < n; ++i)
        if (!next_note(x)) break;
    outlet_int(x->noteout, x->counter);
}

void follow_next(t_follow *x) {
    clear_pending(x);
    if (!x->seq.following) {
        object_error(x, "next: need to turn on follow");
        return;
    }
    jmidifile_event e{};
    if (!event_at(x, x->seq.index, &e)) {
        post("end of score");
    } else {
        if (!is_noteon(e)) object_bug(x, "follow_next");
        // Exactly three bytes go out: a shorter event is filled up with zeros and a longer one is
        // cut.
        uint8_t bytes[3] = {0, 0, 0};
        for (int k = 0; k < 3 && k < e.size; ++k) bytes[k] = e.bytes[k];
        for (uint8_t b : bytes) outlet_int(x->seq.out, b);
        next_note(x);
    }
    x->lastmatch = 0;
    outlet_int(x->noteout, x->counter);
}

// Tries the skipped notes first, then scans the score forwards. Without a hit the position is put
// back, so a wrong note changes nothing but expired pending entries.
void match(t_follow *x, long p) {
    for (Pending &slot : x->pending) {
        if (!slot.pitch) continue;
        // Expiry comes before the comparison, so an outdated note cannot match. With a window of
        // 150, a note at 1000 ms is dropped once the last match lies at 1150 or later.
        if (x->lastmatch - double(slot.time) >= x->window) slot = Pending{0, 0};
        if (slot.pitch && matches(x, slot.pitch, p)) {
            slot = Pending{0, 0};
            return;
        }
    }
    // Saved because next_note changes all three while scanning.
    const int32_t index = x->seq.index, counter = x->counter;
    const double curtime = x->curtime;
    jmidifile_event e{};
    if (!event_at(x, x->seq.index, &e)) return;
    Pending scan[16] = {};
    int scanned = 0, skipped = 0;
    bool limited = false;
    double limit = 0;
    while (true) {
        if (!is_noteon(e)) object_bug(x, "follow_check");
        const long pitch = e.size >= 2 ? e.bytes[1] : -1;
        if (matches(x, pitch, p)) {
            x->lastmatch = e.ms;
            Pending fresh[16] = {};
            int n = 0;
            const int kept = scanned < 16 ? scanned : 16;
            // Once the ring has wrapped, the oldest entry sits at scanned % 16: after 18 notes
            // that is slot 2, as the last two overwrote slots 0 and 1. The copy thus runs from
            // oldest to newest, and older pending notes get only the room left over.
            const int first = scanned < 16 ? 0 : scanned % 16;
            for (int k = 0; k < kept && n < 16; ++k) fresh[n++] = scan[(first + k) % 16];
            for (const Pending &old : x->pending)
                if (old.pitch && n < 16) fresh[n++] = old;
            std::memcpy(x->pending, fresh, sizeof fresh);
            next_note(x);
            // Reports each note passed, not just the one matched. If note 4 was expected and note
            // 6 was played, 5, 6 and 7 are sent.
            for (int32_t k = counter + 1; k <= x->counter; ++k) outlet_int(x->noteout, k);
            return;
        }
        ++skipped;
        // The first note beyond the allowance sets the limit once. With skip 2 and window 150, a
        // third skipped note at 2000 ms lets the scan try notes up to and including 2150.
        if (!limited && skipped > x->skip) {
            limited = true;
            limit = e.ms + x->window;
        }
        scan[scanned % 16] = Pending{int64_t(e.ms), int16_t(pitch & 0x7f)};
        ++scanned;
        next_note(x);
        if (!event_at(x, x->seq.index, &e)) break;
        if (limited && x->curtime > limit) break;
    }
    x->seq.index = index;
    x->counter = counter;
    x->curtime = curtime;
}

void follow_int(t_follow *x, int64_t p) {
    if (x->seq.recording) {
        // Written as a complete note-on with a fixed velocity of 60. Recording takes precedence
        // over following.
        seq_record_byte(&x->seq, 0x90);
        seq_record_byte(&x->seq, long(p & 0x7f));
        seq_record_byte(&x->seq, 60);
    } else if (x->seq.following) {
        match(x, long(p));
    }
}

void follow_float(t_follow *x, double f) { follow_int(x, trunc64(f)); }

// After a velocity the state returns to 1, so further pairs are accepted without a new status
// byte: 0x90 60 100 64 100 sends 60 and 64. Any other status byte makes the parser ignore data
// until the next note-on.
void follow_in1(t_follow *x, int64_t b) {
    if (b >= 128) {
        x->parsestate = (b & 0xf0) == 0x90 ? 1 : 0;
    } else if (x->parsestate == 1) {
        x->parsepitch = uint8_t(b);
        x->parsestate = 2;
    } else if (x->parsestate == 2) {
        outlet_int(x->pitchout, x->parsepitch & 0x7f);
        x->parsestate = 1;
    }
}

void follow_assist(t_follow *, void *, long m, long a, char *s) {
    if (m == 1)
        assist_text(s, " MIDI Pitch Input, Many Other Messages");
    else if (a == 0)
        assist_text(s, " Number of Note In Score");
    else
        assist_text(s, " MIDI Pitch Output");
}

void *follow_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_follow *>(object_alloc(g_follow));
    if (!x) return nullptr;
    // The right outlet is made first, since each new one goes to the left of those before.
    x->pitchout = intout(x);
    x->noteout = intout(x);
    auto *r = static_cast<t_followin *>(object_alloc(g_followin));
    if (r) r->owner = x;
    x->privatein = r;
    x->seq.out = outlet_alloc(nullptr, nullptr);
    if (x->seq.out && r) outlet_add(x->seq.out, r);
    x->seq.done = nullptr;
    // Defaults, kept when the arguments are absent or of the wrong type.
    x->skip = 2;
    x->window = 150;
    x->counter = -1;
    seq_setup_state(&x->seq, nullptr);
    long i = 0;
    if (i < argc && argv[i].tag == atomtype_sym && argv[i].value.s == S("-o")) {
        x->octave = 1;
        ++i;
    }
    if (i < argc) {
        if (argv[i].tag == atomtype_sym) {
            symbol *name = argv[i].value.s;
            x->seq.filename = name;
            seq_read(&x->seq, name);
            if (numevents(x) == 0) object_error(x, "couldn't read %s", name->name);
        } else {
            object_error(x, "bad filename");
        }
        ++i;
    }
    if (i < argc) {
        // Limited before the narrowing cast, so 40000 becomes 32767 instead of wrapping round.
        if (argv[i].tag == atomtype_long)
            x->skip = int16_t(argv[i].value.l < 0 ? 0 : argv[i].value.l > 32767 ? 32767 : argv[i].value.l);
        else
            object_error(x, "third arg needs an integer");
        ++i;
    }
    if (i < argc) {
        if (argv[i].tag == atomtype_long)
            x->window = int16_t(argv[i].value.l < -32768 ? -32768 : argv[i].value.l > 32767 ? 32767 : argv[i].value.l);
        else
            object_error(x, "fourth arg needs an integer");
    }
    return x;
}

// The receiver is detached before either end is freed, and out is cleared so that seq_free does
// not find a dangling pointer.
void follow_free(t_follow *x) {
    if (x->seq.out) {
        if (x->privatein) outlet_rm(x->seq.out, x->privatein);
        object_free(x->seq.out);
        x->seq.out = nullptr;
    }
    seq_free(&x->seq);
    if (x->privatein) object_free(x->privatein);
}

}  // namespace

void follow_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The receiver's class is not registered under "box" like follow itself; follow_new
        // reaches it through g_followin.
        g_followin = class_new("followin", nullptr, nullptr, long(sizeof(t_followin)), nullptr, 0);
        add(g_followin, &followin_int, "int", atomtype_long);
        class_record *c = class_new("follow", as_method(&follow_new), as_method(&follow_free), long(sizeof(t_follow)),
                                    nullptr, atomtype_gimme, 0);
        seq_addshared(c);
        add(c, &follow_int, "int", atomtype_long);
        add(c, &follow_float, "float", atomtype_float);
        add(c, &follow_follow, "follow", atomtype_deflong);
        add(c, &follow_next, "next");
        add(c, &follow_in1, "in1", atomtype_long);
        add(c, &follow_assist, "assist", atomtype_cant);
        class_register(S("box"), c);
        g_follow = c;
    });
}

}  // namespace kiv
