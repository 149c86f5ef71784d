// The seq record and the functions of seq that follow shares (it is built on
// the same record and keeps its following flag in `following`).
#pragma once

#include <mutex>

#include "kiv/types.h"

struct clock;

namespace kiv {

struct t_seq {
    object_header header;
    void *out;            // left: MIDI bytes while playing
    void *done;           // right: bang at the end
    int32_t tickcount;    // ticks since playback began (tick mode)
    int32_t lasttick;     // scheduler time of the last tick, whole ms
    double mode;          // 0 internal clock, -1 follows ticks
    struct clock *clock;  // the playback step
    double recordstart;   // scheduler time at which recording began
    symbol *filename;     // the constructor's argument, or null
    uint8_t playing;
    uint8_t recording;
    uint8_t following;    // cleared with the recording flag; follow's own
    uint8_t insysex;
    uint8_t fileop;       // 0 read, 1 write
    void *sequence;       // the jmidifile object
    int32_t index;        // the event played next
    double factor;        // playback delay multiplier, 1024 / speed
    double position;      // sequence time reached, ms
    double appendoffset;  // added to recorded times while appending
    // Guards the sequence against being replaced or emptied while the
    // scheduler thread reads it for playback (held while events are read,
    // never while bytes go out).
    std::recursive_mutex *lock;
};

void seq_initclass();  // "seq"

// Shared with follow: the constructor's work on a record already allocated
// (outlets, clock, sequence, the file), reading, recording a byte, the
// playback step, and the free function.
void seq_setup(t_seq *x, symbol *filename);
// The same without the two outlets (the caller makes its own).
void seq_setup_state(t_seq *x, symbol *filename);
// Ends a system-exclusive message left open (records or sends its end byte).
void seq_end_sysex(t_seq *x);
// Adds start, bang, stop, record, append, delay, read, write, print and dump.
void seq_addshared(class_record *c);
void seq_read(t_seq *x, symbol *name);
void seq_record_byte(t_seq *x, long byte);
void seq_step(t_seq *x);
void seq_free(t_seq *x);

}  // namespace kiv
