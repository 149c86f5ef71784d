// The built-in MIDI driver "midi_mme" (the name preference files know it
// by): one port per MIDI device the UI library finds (the ALSA sequencer on
// this platform) and the virtual ports "to Kiv 1" and "from Kiv 1" that
// other programs connect to, unless the global object switches them off.
#include <juce_audio_devices/juce_audio_devices.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/preferences.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "media/sysmidi.h"
#include "os/utf8string.h"

namespace kiv::midi {

namespace {

// Connects the sysmidi layer to the MIDI devices of the JUCE library. m_setup opens the devices
// and makes the virtual ports, and m_openports then starts the inputs. Incoming messages go from
// JUCE's callback straight into sysmidi's queue. Outgoing ones arrive in output, which finds the
// port's record through driverdata and sends whole messages, assembling them first when they come
// byte by byte. State owns the port records, and a record must stay at its address while its
// device and its sysmidi port refer to it.
symbol *S(const char *s) { return gensym(s); }

// Whole messages from the single bytes midiout sends (running status and
// system exclusive included), so the device gets complete messages.
struct ByteAssembler {
    // The unfinished message. Outside a feed call it is empty or begins with a status byte.
    std::vector<uint8_t> pending;
    // The last channel status, reused when data bytes come without one; 0 when there is none.
    uint8_t running = 0;
    bool sysex = false;

    // The length of a whole message, status byte included. System exclusive has no fixed length
    // and is handled in feed before this is asked.
    static long expected(uint8_t status) {
        switch (status & 0xF0) {
            case 0xC0:
            case 0xD0: return 2;
            case 0xF0:
                switch (status) {
                    case 0xF1:
                    case 0xF3: return 2;
                    case 0xF2: return 3;
                    default: return 1;
                }
            default: return 3;
        }
    }

    // Calls out(bytes, n) for every message completed by b.
    template <typename F>
    void feed(uint8_t b, F &&out) {
        // Real-time bytes may fall inside another message, so they leave pending as it is: F0 01
        // F8 02 F7 gives F8 first and then F0 01 02 F7.
        if (b >= 0xF8) {  // real time: alone, anywhere
            out(&b, 1);
            return;
        }
        if (sysex) {
            pending.push_back(b);
            // Any status byte ends the block, not just 0xF7. Another one is replaced by the
            // missing 0xF7 and then fed again as the start of its own message: F0 01 90 sends F0
            // 01 F7 and leaves 90 pending. The sysex flag must be cleared before that second feed,
            // or the byte would land in this branch again.
            if (b == 0xF7 || (b & 0x80)) {
                if (b != 0xF7) pending.back() = 0xF7;
                out(pending.data(), long(pending.size()));
                pending.clear();
                sysex = false;
                if (b != 0xF7) feed(b, out);
            }
            return;
        }
        if (b == 0xF0) {
            sysex = true;
            pending.assign(1, b);
            return;
        }
        if (b & 0x80) {
            // A new status byte discards an unfinished message. System common bytes also cancel
            // running status, so data bytes after them are not taken for a channel message.
            pending.assign(1, b);
            running = b < 0xF0 ? b : 0;
        } else {
            // A data byte with nothing pending repeats the running status: 90 3C 64 3E 64 gives 90
            // 3C 64 and 90 3E 64. Without a running status there is no message it could belong to,
            // and it is dropped.
            if (pending.empty()) {
                if (!running) return;
                pending.push_back(running);
            }
            pending.push_back(b);
        }
        // Checked after status bytes too, so that a one-byte message such as F6 goes out at once.
        // The bytes passed to out are valid during the call alone, because pending is cleared
        // right after it.
        if (long(pending.size()) >= expected(pending[0])) {
            out(pending.data(), long(pending.size()));
            pending.clear();
        }
    }
};

struct Driver;

// The callback object JUCE holds for an open input. The device is the last member, so it is
// destroyed first, while the fields the callback reads still exist.
struct InputPort : juce::MidiInputCallback {
    Driver *driver = nullptr;
    sysmidi_port *port = nullptr;
    std::unique_ptr<juce::MidiInput> device;
    void handleIncomingMidiMessage(juce::MidiInput *, const juce::MidiMessage &m) override {
        // The packet is stamped with the system timer at arrival rather than with the message's
        // own time stamp. Until add_input has set the port, messages are dropped.
        if (port) sysmidi_enqbigpacket(port, m.getRawData(), systimer_gettime(), m.getRawDataSize(), 0);
    }
};

struct OutputPort {
    sysmidi_port *port = nullptr;
    std::unique_ptr<juce::MidiOutput> device;
    std::mutex lock;  // output comes from the scheduler's and the main thread
    // Kept per port, so that running status and half-sent messages of different ports do not mix.
    // The lock above guards it as well.
    ByteAssembler bytes;
};

struct State {
    std::vector<std::unique_ptr<InputPort>> inputs;
    std::vector<std::unique_ptr<OutputPort>> outputs;
    // True between openports and stop; it tells add_input whether a new device must be started at
    // once.
    bool opened = false;
};

// The base comes first, because the layer hands the driver back to output as an untyped pointer.
// The containers live in a separate State, since they need a C++ constructor and destructor, which
// m_new and m_free run through new and delete.
struct Driver {
    sysmidi_driver base;
    State *state;
};

class_record *g_class = nullptr;

// Sends at once on the calling thread; an absent device or an empty message is ignored.
void send(OutputPort *o, const uint8_t *bytes, long n) {
    if (!o->device || n <= 0) return;
    o->device->sendMessageNow(juce::MidiMessage(bytes, int(n)));
}

void output(void *driver, sysmidi_port *port, long kind, long b0, long b1, long b2) {
    auto *d = static_cast<Driver *>(driver);
    if (!d || !d->state || !port) return;
    auto *o = static_cast<OutputPort *>(port->driverdata);
    // Null once m_deleteport has detached the port, so late output to it is ignored.
    if (!o) return;
    std::lock_guard<std::mutex> hold(o->lock);
    // Kind 1 is one byte of a stream and goes through the assembler. Other kinds are complete
    // messages and pass it by, without touching its pending bytes: kind 2 sends b0 and b1,
    // anything else all three.
    if (kind == 1) {
        o->bytes.feed(uint8_t(b0), [o](const uint8_t *b, long n) { send(o, b, n); });
        return;
    }
    uint8_t m[3] = {uint8_t(b0), uint8_t(b1), uint8_t(b2)};
    send(o, m, kind == 2 ? 2 : 3);
}

// The record must be the same one that was given to JUCE as the callback when the device was
// opened. This function takes ownership of both; if the port cannot be created, both are destroyed
// on return.
InputPort *add_input(Driver *d, std::unique_ptr<juce::MidiInput> device, std::unique_ptr<InputPort> in,
                     long flags) {
    symbol *name = S(device->getName().toRawUTF8());
    in->driver = d;
    in->device = std::move(device);
    in->port = sysmidi_createport(sysmidi_uniqueid(), int32_t(d->state->inputs.size()), name, d, 1, flags);
    if (!in->port) return nullptr;
    in->port->driverdata = in.get();
    // A port made after openports would otherwise stay silent, as m_openports does nothing while
    // opened is true. Starting comes after port and driverdata are set, so the first message finds
    // its port.
    if (d->state->opened) in->device->start();
    d->state->inputs.push_back(std::move(in));
    return d->state->inputs.back().get();
}

OutputPort *add_output(Driver *d, std::unique_ptr<juce::MidiOutput> device, long flags) {
    auto out = std::make_unique<OutputPort>();
    symbol *name = S(device->getName().toRawUTF8());
    out->device = std::move(device);
    out->port = sysmidi_createport(sysmidi_uniqueid(), int32_t(d->state->outputs.size()), name, d, 0, flags);
    if (!out->port) return nullptr;
    // output has no other way to find this record. Outputs need no start call, unlike inputs.
    out->port->driverdata = out.get();
    d->state->outputs.push_back(std::move(out));
    return d->state->outputs.back().get();
}

// Without the global object the answer is false, so the virtual ports are made by default.
bool kiv_flag(const char *name) {
    void *k = kivobject_get();
    return k && object_attr_getlong(k, S(name)) != 0;
}

void *m_new() {
    auto *d = static_cast<Driver *>(object_alloc(g_class));
    if (!d) return nullptr;
    d->base.name = S("midi_mme");
    d->base.output_fn = &output;
    d->base.consumed_fn = nullptr;
    d->state = new State;
    return d;
}

void m_free(Driver *d) {
    if (!d->state) return;
    // Inputs are stopped before their records are deleted, so that no callback runs into freed
    // memory. The null state afterwards makes output return early.
    for (auto &in : d->state->inputs)
        if (in->device) in->device->stop();
    delete d->state;
    d->state = nullptr;
}

void *m_info(Driver *d) {
    d->base.usable = 1;
    return nullptr;
}

// Virtual ports live in the ALSA sequencer: without it (no sound support on
// the machine) there is nothing to make them in, and the UI library's attempt
// fails inside it.
bool sequencer_present() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

void make_virtual_input(Driver *d, const juce::String &name, long flags) {
    if (!sequencer_present()) return;
    // The record has to exist first, since JUCE is given its address. Moving the unique_ptr into
    // add_input moves the ownership and leaves that address unchanged.
    auto in = std::make_unique<InputPort>();
    auto device = juce::MidiInput::createNewDevice(name, in.get());
    if (device) add_input(d, std::move(device), std::move(in), flags);
}

void make_virtual_output(Driver *d, const juce::String &name, long flags) {
    if (!sequencer_present()) return;
    if (auto device = juce::MidiOutput::createNewDevice(name)) add_output(d, std::move(device), flags);
}

void *m_setup(Driver *d, void *) {
    const long device_flags = SYSMIDI_ENABLED | SYSMIDI_PERSISTENT;
    // Opening an input does not start it; that waits for m_openports. A device that cannot be
    // opened is skipped and the rest go on.
    for (const juce::MidiDeviceInfo &info : juce::MidiInput::getAvailableDevices()) {
        auto in = std::make_unique<InputPort>();
        if (auto device = juce::MidiInput::openDevice(info.identifier, in.get()))
            add_input(d, std::move(device), std::move(in), device_flags);
    }
    for (const juce::MidiDeviceInfo &info : juce::MidiOutput::getAvailableDevices())
        if (auto device = juce::MidiOutput::openDevice(info.identifier)) add_output(d, std::move(device), device_flags);
    // Our own ports: what other programs send to us, and what we send them.
    if (!kiv_flag("disablevirtualmididestinations")) make_virtual_input(d, "to Kiv 1", device_flags);
    if (!kiv_flag("disablevirtualmidisources")) make_virtual_output(d, "from Kiv 1", device_flags);
    return nullptr;
}

void *m_openports(Driver *d) {
    // A second call has no effect until m_stop has reset the flag.
    if (d->state->opened) return nullptr;
    d->state->opened = true;
    for (auto &in : d->state->inputs)
        if (in->device) in->device->start();
    return nullptr;
}

void *m_portenable(Driver *, sysmidi_port *, void *) { return nullptr; }

// Stops the inputs but keeps devices and ports, so that m_openports can start them again. Outputs
// stay usable.
void *m_stop(Driver *d) {
    for (auto &in : d->state->inputs)
        if (in->device) in->device->stop();
    d->state->opened = false;
    return nullptr;
}

void *m_saveprefs(Driver *, symbol *, void *) { return nullptr; }
void *m_setupdialog(Driver *) { return nullptr; }

// createinport / createoutport (name, driver name): a virtual port of that name.
void *m_createport(Driver *d, symbol *s, long argc, atom *argv) {
    // The first atom must be a symbol, the port's name; the driver name after it is not looked at
    // here.
    if (argc < 1 || argv[0].tag != atomtype_sym) return nullptr;
    // The dynamic flag sets these ports apart from those of m_setup, which m_deleteport refuses to
    // remove.
    const long flags = SYSMIDI_ENABLED | SYSMIDI_DYNAMIC | SYSMIDI_PERSISTENT;
    juce::String name = kiv::utf8_string(argv[0].value.s->name);
    // Both messages are registered with this method, so the selector decides the direction.
    if (s == S("createinport"))
        make_virtual_input(d, name, flags);
    else
        make_virtual_output(d, name, flags);
    return nullptr;
}

// deleteinport / deleteoutport (port, input, answer): only ports made on request.
void *m_deleteport(Driver *d, sysmidi_port *port, void *input, int16_t *answer) {
    // A refusal leaves answer untouched, so the caller has to set its own default beforehand.
    if (!port || !port->dynamic) return nullptr;
    if (input) {
        auto &v = d->state->inputs;
        for (auto it = v.begin(); it != v.end(); ++it)
            if ((*it)->port == port) {
                // Stopped before the port is cleared and the record erased, as the callback reads
                // both.
                if ((*it)->device) (*it)->device->stop();
                (*it)->port = nullptr;
                v.erase(it);
                // The loop must end here: erasing has invalidated the iterator.
                break;
            }
    } else {
        auto &v = d->state->outputs;
        for (auto it = v.begin(); it != v.end(); ++it)
            if ((*it)->port == port) {
                v.erase(it);
                break;
            }
    }
    // Cuts the link from the port to the erased record, which output would otherwise still follow.
    port->driverdata = nullptr;
    if (answer) *answer = 1;
    return nullptr;
}

// This driver takes no messages through the layer's `driver` message or its file.
void *m_accepts(Driver *, symbol *) { return nullptr; }

}  // namespace

// Must run before a driver object is made, because m_new allocates from g_class. Repeated calls do
// nothing.
void midimme_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("midi_mme", reinterpret_cast<method>(&m_new), reinterpret_cast<method>(&m_free),
                                    long(sizeof(Driver)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_info), "mididriverinfo", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_setup), "setup", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_openports), "openports", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_portenable), "portenable", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_stop), "stop", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_saveprefs), "saveprefs", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_setupdialog), "setupdialog", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_createport), "createinport", atomtype_gimme, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_createport), "createoutport", atomtype_gimme, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_deleteport), "deleteinport", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_deleteport), "deleteoutport", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&m_accepts), "driver_accepts", atomtype_cant, 0);
        class_register(S("nobox"), c);
        g_class = c;
    });
}

}  // namespace kiv::midi
