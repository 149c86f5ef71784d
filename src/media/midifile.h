// The `jmidifile` object (namespace "nobox"): a list of timed MIDI events that
// reads and writes Standard MIDI Files (960 ticks per quarter note), builds
// events from time-stamped bytes, and shifts and scales the event times. Its
// owner calls it through the messages below; these helpers make the calls
// with their typed arguments.
#pragma once

#include <cstddef>
#include <cstdint>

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
long jmidifile_read(void *x, const char *name, short path);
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

}  // namespace kiv::midi
