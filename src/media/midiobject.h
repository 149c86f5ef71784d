// The base every MIDI port object starts with (the chosen port, its id and
// letter, the channel, the enable switch, the hub of input objects and the
// outside host's plug interface), the one argument parser of their
// constructors, and the messages they all answer.
#pragma once

#include "kiv/sysmidi.h"
#include "kiv/through.h"
#include "kiv/types.h"

namespace kiv::midi {

struct t_midiobject {
    object_header header;
    void *iface;         // the host's plug interface, when it serves MIDI
    sysmidi_port *port;  // null: no port ("All Devices by Channel")
    through *hub;        // input objects only
    int32_t input;       // 1 input object, 0 output object
    int32_t portid;      // the chosen port's id + 1; 0 when not given explicitly
    int16_t channel;     // in the layer's channel space; 0 none
    int16_t abbrev;      // letter number by which the port is found again
    int16_t savedabbrev; // the letter given at creation
    uint8_t enabled;
    void *scheduler;     // the scheduler the object joined its hub for
};

// The class constructor the parser calls: port id, first value, second value,
// plain arguments after the port specifier, letter number, found flag.
using midiobject_ctor = void *(*)(long portid, long v1, long v2, long nvalues, long abbrev, long found);

// Parses the typed-in arguments and calls the class constructor; applies the
// attribute arguments to the object made. Null (with "%s: bad argument") on bad values.
void *midiobject_new(midiobject_ctor ctor, long input, symbol *classname, long argc, atom *argv);
// First step of every class constructor.
void midiobject_init(t_midiobject *x, long portid, long channel, long abbrev, long found, long input);
// The free step of input objects: leaves the hub.
void midiobject_free(t_midiobject *x);
// For an object with an iface and no port: asks the host for the port.
void midiobject_hostport(t_midiobject *x);
// Adds the messages every MIDI port class answers and the `name` attribute;
// input: the class follows input ports, else output ports.
void midiobject_addmethods(class_record *c, bool input);
// Hub names: "##midiin_<class>##" for midiin, sysexin and rtin, else "##stdin_<class>##".
symbol *midiobject_hubname(symbol *classname);

// Input distribution (the scheduler's MIDI dispatch calls these through its seams).
void midi_deliver_raw(long kind, void *sched, double time, void *port, const uint8_t *bytes, long length);
void midi_deliver_mapping(void *port, const uint8_t *data, long count);
void midi_deliver_channel(void *sched, void *port, const uint8_t *data, long count);

void midiin_classes_init();
void midiout_classes_init();

}  // namespace kiv::midi
