// The `jmidifile` object (namespace "nobox"): a list of timed MIDI events that
// reads and writes Standard MIDI Files (960 ticks per quarter note), builds
// events from time-stamped bytes, and shifts and scales the event times. Its
// owner calls it through the messages below; these helpers make the calls
// with their typed arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/types.h"

namespace kiv::midi {

// Filled by "getevent": the bytes belong to the event list and stay valid
// until the list changes.
struct jmidifile_event {
    double ms;
    int32_t size;
    const uint8_t *bytes;
};

// Passed to "addbyte".
struct jmidifile_byte {
    double ms;
    uint8_t byte;
};

// Registers the class (the patcher classes' slot "jmidifile").
void jmidifile_initclass();

// A new object (null when the class is missing) and the typed calls.
void *jmidifile_new();
// Reads a Standard MIDI File. With leftout, a damaged file gives the whole
// events of each track up to its damage, and leftout tells what was left
// out (empty for a sound file); without it, a damaged file is refused.
long jmidifile_read(void *x, const char *name, short path, std::string *leftout = nullptr);
long jmidifile_write(void *x, const char *name, short path, long multitrack);
long jmidifile_getnumevents(void *x);
long jmidifile_getevent(void *x, long index, jmidifile_event *e);
long jmidifile_delayevents(void *x, double ms);
long jmidifile_setinitialdelay(void *x, double ms);
long jmidifile_scaleevents(void *x, double factor);
long jmidifile_clear(void *x);
long jmidifile_addbyte(void *x, const jmidifile_byte *b);

// Checks that every chunk and every event of a Standard MIDI File lies inside
// the data: chunk lengths, variable-length numbers, system exclusive and meta
// event lengths. True when the data may be handed to the file reader.
bool midifile_wellformed(const uint8_t *data, size_t size);

// The length of the message a status byte begins: 2 or 3 for channel
// messages by their kind, 2 for 0xF1 and 0xF3, 3 for 0xF2, 1 for 0xF6 and
// the real-time bytes 0xF8 to 0xFF, -1 for 0xF0 (system exclusive, up to its
// 0xF7), 0 for a byte that begins none (a data byte, 0xF4, 0xF5, 0xF7).
long midi_message_length(uint8_t status);
// True when an event can be written to a Standard MIDI File as a whole
// message that reads back as itself: a channel or system-common message of
// its length with data bytes below 0x80, a system-exclusive block ended by
// 0xF7, a real-time byte other than 0xFF (which means a meta event in a
// file), or a meta event of a file (0xFF, type, length and its bytes).
bool midi_writable(const uint8_t *bytes, long size);

}  // namespace kiv::midi
