// Inside the MIDI port layer: the layer object, start-up and shutdown, the
// built-in driver table and the hooks the later MIDI parts install.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kiv/sysmidi.h"
#include "kiv/types.h"

struct linklist;

namespace kiv::midi {

// The `sysmidi` object. The ring's indices are read without the lock by the
// timer's "input waiting" test, so they are atomics.
struct t_sysmidi {
    object_header header;
    int32_t size;               // bytes of ringdata
    std::atomic<int32_t> read;  // both in [0, size)
    std::atomic<int32_t> write;
    uint8_t *ringdata;
    int16_t inchannels, outchannels;
    linklist *drivers, *inports, *outports;
    int16_t portsopened;
    int16_t hadrivers;  // at least one driver was installed
};

// The drivers sysmidi_init makes, in order, by class name (registered in the
// "nobox" namespace). Built in: "midi_mme". Tests add "midi_test".
std::vector<std::string> &builtin_drivers();

// The folder whose driver libraries sysmidi_init loads: "mididrivers" in the
// resources folder, the application folder or the resources' "support"
// folder, else one on the search path outside the packages; 0 when none.
short mididrivers_folder();

// Start-up (the second stage's slot "MIDI ports"): makes the layer once. The
// drivers of the mididrivers folder are installed; without any, the built-in
// ones.
void sysmidi_init();
// The exit sequence: writes every driver's preference file, then sends each `stop`.
void sysmidi_shutdown();
// Frees the layer (its drivers, ports and ring); afterwards the layer does not exist.
void sysmidi_free();
t_sysmidi *layer();

// The ring: bytes queued and the capacity (tests and benchmarks).
long ring_fill();
long ring_capacity();

// The MIDI Setup window's opener and refresher, installed by the window's
// part; none by default.
struct SetupHooks {
    void (*open)() = nullptr;
    void (*refresh)() = nullptr;
};
SetupHooks &setup_hooks();

// The selectors a driver declares for the `driver` message and for its own
// lines of its preference file (its "driver_accepts" method); false for a
// driver that declares none.
bool driver_accepts(void *driver, symbol *selector);

// The drivers of a layer, in order.
std::vector<void *> driver_list_of(t_sysmidi *x);
// The parameter mapping's MIDI event handler, or null.
sysmidi_mapping_fn mapping_handler();

// Registers the input classes' hubs and the delivery seams (midiin.cpp).
void midiin_init();
// All MIDI object classes (the MIDI group of the built-in classes).
void midi_objects_init();
// The second start-up stage's "MIDI ports": driver classes, the preference
// line reader, then the layer.
void sysmidi_startup();
// Posts "input ports", one line per input port, "output ports", one line per
// output port (nothing without a driver).
void post_port_list();

}  // namespace kiv::midi
