// The test MIDI driver "midi_test" and a fixture that makes the MIDI port
// layer with it. The driver makes the ports a test asks for, injects bytes
// (at once or from a thread of its own, as a device driver would), records
// every output call and every message the layer sends it, and answers
// delete requests as told. The fixture gives each test a fresh layer and
// its own preferences folder (XDG_CONFIG_HOME), and frees the layer after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/sysmidi.h"

namespace kiv::test::midi {

struct PortSpec {
    std::string name;
    long flags = SYSMIDI_ENABLED | SYSMIDI_PERSISTENT;
};

struct DriverSpec {
    std::string name = "midi_test";  // the driver's `name` (its preference file)
    std::vector<PortSpec> inputs;
    std::vector<PortSpec> outputs;
    bool deletes = true;       // the answer to delete requests
    bool creates = true;       // answers createinport / createoutport
    std::vector<std::string> accepts;  // selectors it declares for `driver` and its own file lines
};

// One output call: the port's name and the bytes as the layer passed them.
struct Output {
    std::string port;
    long kind, b0, b1, b2;
    bool operator==(const Output &o) const {
        return port == o.port && kind == o.kind && b0 == o.b0 && b1 == o.b1 && b2 == o.b2;
    }
};

// The drivers the next layer is made with (one "midi_test" by default).
void set_drivers(const std::vector<DriverSpec> &specs);
// Registers the driver class (once).
void driver_initclass();

std::vector<Output> outputs();
// Messages the drivers got, in order: "setup", "openports", "portenable <name> <prev>",
// "stop", "saveprefs", "setupdialog", "<selector> <args...>" for forwarded ones.
std::vector<std::string> calls();
void clear_records();

// Queues bytes for an input port as the driver's own thread would.
void inject(sysmidi_port *port, const std::vector<uint8_t> &bytes, double time, bool stamp = false);
// The same from a thread the driver starts; returns after the thread queued them all.
void inject_from_thread(sysmidi_port *port, const std::vector<std::vector<uint8_t>> &packets, double time);

// A fresh layer with the drivers of set_drivers, in a preferences folder of
// its own (kept across restarts of the same fixture so tests can reopen it).
class Layer {
public:
    explicit Layer(const std::vector<DriverSpec> &specs);
    ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    // Shuts the layer down as at exit (preference files written, drivers
    // stopped), frees it and makes it again with the same drivers and folder.
    void restart();
    // Shuts down (writes the preference files) and frees the layer.
    void shutdown();
    // The preferences folder's absolute name, and a file's text in it ("" when missing).
    std::string folder() const;
    std::string file(const std::string &leaf) const;
    void write_file(const std::string &leaf, const std::string &text) const;

    sysmidi_port *in(const char *name) const;
    sysmidi_port *out(const char *name) const;

private:
    std::vector<DriverSpec> specs_;
    std::string root_;
    std::string saved_xdg_;
    bool had_xdg_ = false;
    std::vector<std::string> saved_drivers_;
};

// A fake of the outside sequencer host's plug interface (class
// "pluginterface"): attribute plugcontext, records the announcements it gets
// and answers midiinport / midioutport with the ports it is given.
struct PlugInterface {
    object_header header;
    int64_t plugcontext;
    sysmidi_port *inport;
    sysmidi_port *outport;
    long announced_in;
    long announced_out;
};
PlugInterface *pluginterface_new(int64_t plugcontext, sysmidi_port *in, sysmidi_port *out);

}  // namespace kiv::test::midi
