// The plug-in host object "jpluginwrapper": one hosted audio plug-in, driven
// by the audio engine's object (its owner) through C-call messages. Plug-in
// files are examined in a child process under a time limit, and plug-ins load
// only from the formats' own folders or from a scan-list description.
#pragma once

#include <cstdint>

#include "kiv/types.h"

namespace kiv::media {

// Registers "jpluginwrapper" in the nobox namespace and makes the format
// manager (once).
void pluginwrapper_classinit();

// The longest a child examining a plug-in file may take before it is killed
// (milliseconds; 10 s by default). Tests shorten it.
void pluginwrapper_set_examine_timeout(int milliseconds);

// How many child processes have examined plug-in files so far (diagnostics, tests).
int pluginwrapper_examinations();

// The engine's MIDI queue: a single-reader, single-writer ring of 4-byte items.
struct pluginwrapper_midiqueue {
    int32_t write;     // +1 when an item is started, +1 when it is finished
    int32_t read;      // the same, for the reader
    int32_t capacity;  // in items, a power of two
    int32_t full;      // twice the capacity
    int32_t itemsize;  // 4
    int32_t pad;
    unsigned char *items;
};

// The owner's transport record, as the play head reads it.
struct pluginwrapper_transport {
    char unused0[24];
    double ppq;             // 24: position in quarter notes
    int32_t numerator;      // 32
    int32_t denominator;    // 36
    char unused1[16];
    double barppq;          // 56: quarter notes since the current bar began
    char unused2[12];
    unsigned char flags;    // 76: 0x02 position, 0x04 signature, 0x08 tempo, 0x10 playing
    char unused3[19];
    double bpm;             // 96
};

}  // namespace kiv::media
