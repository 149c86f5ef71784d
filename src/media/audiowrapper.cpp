// The audio device classes: see audiowrapper.h.
//
// The engine's function pointers are written by control messages and read on
// the audio and message threads, so they are atomics (relaxed loads on the
// block path: still one indirect call per block, no lock).
#include "media/audiowrapper.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/dummyaudio.h"
#include "os/utf8string.h"

namespace kiv::media {
namespace {

// Registers two kernel classes that let an engine drive JUCE audio devices through C function
// calls. audiowrapper_classinit builds one shared list of device types and has to run first; each
// wrapper object then borrows a type from that list and owns one device of it. Control messages
// store the sample rate and block size on the wrapper, and these reach the device when it is
// opened, either by a start or by a close and reopen. While the device plays, its callback passes
// through WrapperCallback to the engine function stored in the wrapper. Device lists put None at
// index 0, so the indexes given out are one higher than JUCE's.
juce::AudioDeviceManager *g_manager = nullptr;
juce::OwnedArray<juce::AudioIODeviceType> *g_types = nullptr;
// Runs parallel to g_types: g_names[i] is the type name of (*g_types)[i], so the two must be built
// and dropped together.
symbol **g_names = nullptr;
// g_wrapper also serves as the flag that the classes are registered.
class_record *g_typelist = nullptr, *g_wrapper = nullptr;

struct t_jaudiowrapper;

// One object serves as both audio callback and device-list listener. It holds a bare back pointer,
// so it must not outlive its wrapper.
class WrapperCallback : public juce::AudioIODeviceCallback, public juce::AudioIODeviceType::Listener {
public:
    explicit WrapperCallback(t_jaudiowrapper *x) : x_(x) {}
    void audioDeviceIOCallbackWithContext(const float *const *in, int nin, float *const *out, int nout, int n,
                                          const juce::AudioIODeviceCallbackContext &) override;
    void audioDeviceAboutToStart(juce::AudioIODevice *) override {}
    void audioDeviceStopped() override {}
    void audioDeviceListChanged() override;

private:
    t_jaudiowrapper *x_;
};

struct t_jaudiowrapper {
    // Stays the first member, so that a pointer to the struct is also the pointer the object
    // system works with.
    object_header header;
    void *owner;
    // Borrowed from g_types; the wrapper never deletes it.
    juce::AudioIODeviceType *type;
    // Owned, and null when the type could not create a device, so the methods test it before use.
    juce::AudioIODevice *device;
    std::atomic<audiowrapper_io> io;
    std::atomic<audiowrapper_hardware> hardware;
    WrapperCallback *callback;
    // The rate and block size are the values wanted at the next open, not necessarily those the
    // device runs at.
    double samplerate;
    int32_t vectorsize;
    // The names last passed to m_createdevice, kept so that current_index can find them in the
    // device list; either may be null.
    symbol *inputname;
    symbol *outputname;
};

void WrapperCallback::audioDeviceIOCallbackWithContext(const float *const *in, int nin, float *const *out, int nout,
                                                       int n, const juce::AudioIODeviceCallbackContext &) {
    // The acquire load pairs with the release store in m_setiocallback, so data the engine wrote
    // before setting the function is visible here. The pointer is loaded once, so the test and the
    // call use the same function even if it is replaced meanwhile.
    if (audiowrapper_io f = x_->io.load(std::memory_order_acquire)) f(x_->owner, in, nin, out, nout, n);
}

void WrapperCallback::audioDeviceListChanged() {
    if (audiowrapper_hardware f = x_->hardware.load(std::memory_order_acquire)) f(x_->owner);
}

// A new kernel block holding the list; null for an empty one.
template <class T>
T *block_of(const std::vector<T> &v) {
    if (v.empty()) return nullptr;
    auto *p = static_cast<T *>(sysmem_newptr(sizeof(T) * v.size()));
    // The list is copied as raw bytes, so T must be a plain type such as a number or a pointer.
    if (p) std::memcpy(p, v.data(), sizeof(T) * v.size());
    return p;
}

// Symbols are compared by address in this code, which relies on gensym giving equal names the same
// symbol.
symbol *sym(const juce::String &s) { return gensym(s.toRawUTF8()); }

std::vector<symbol *> none_first(juce::AudioIODeviceType *type, bool output) {
    std::vector<symbol *> out{gensym("None")};
    // JUCE's argument asks for input names, hence the negation. With devices A and B the result is
    // None, A, B.
    for (const juce::String &n : type->getDeviceNames(!output)) out.push_back(sym(n));
    return out;
}

// Opens the device with every channel enabled: two inputs set bits 0 and 1 of the input mask. An
// open device is left alone, so changed settings need a close first.
void open_device(t_jaudiowrapper *x) {
    if (!x->device || x->device->isOpen()) return;
    juce::BigInteger in, out;
    int nin = x->device->getInputChannelNames().size(), nout = x->device->getOutputChannelNames().size();
    if (nin > 0) in.setRange(0, nin, true);
    if (nout > 0) out.setRange(0, nout, true);
    x->device->open(in, out, x->samplerate, x->vectorsize);  // the error text is dropped
}

// Makes a new rate or block size take effect on an open device. A closed one needs nothing, since
// the next open reads the stored values.
void reapply(t_jaudiowrapper *x) {
    if (!x->device || !x->device->isOpen()) return;
    // Has to be read before the stop, which would make the answer false.
    bool playing = x->device->isPlaying();
    if (playing) x->device->stop();
    x->device->close();
    open_device(x);
    // The reopen can fail with the new settings, so playback resumes only if the device is open
    // again.
    if (playing && x->device->isOpen()) x->device->start(x->callback);
}

void *wrapper_new(void *owner, symbol *typename_) {
    int index = -1;
    if (g_types && g_names) {
        if (!typename_ || typename_ == gensym("")) {
            // A null name selects the first type in the list.
            index = g_types->isEmpty() ? -1 : 0;
        } else {
            // The loop runs to the end, so of several types with the same name the last one is
            // chosen.
            for (int i = 0; i < g_types->size(); ++i)
                if (g_names[i] == typename_) index = i;
        }
    }
    if (index < 0) {
        error("unknown audio device type %s", typename_ ? typename_->name : "");
        return nullptr;
    }
    auto *x = static_cast<t_jaudiowrapper *>(object_alloc(g_wrapper));
    if (!x) return nullptr;
    x->owner = owner;
    x->type = (*g_types)[index];
    // JUCE requires a scan before names or default indexes are asked for.
    x->type->scanForDevices();
    const juce::StringArray ins = x->type->getDeviceNames(true), outs = x->type->getDeviceNames(false);
    int din = x->type->getDefaultDeviceIndex(true), dout = x->type->getDefaultDeviceIndex(false);
    // A default index outside the list, such as -1 for no device, becomes an empty name instead of
    // a read out of range.
    juce::String in = din >= 0 && din < ins.size() ? ins[din] : juce::String();
    juce::String out = dout >= 0 && dout < outs.size() ? outs[dout] : juce::String();
    // JUCE takes the output name first, then the input name.
    x->device = x->type->createDevice(out, in);
    x->callback = new WrapperCallback(x);
    x->type->addListener(x->callback);
    return x;
}

void wrapper_free(t_jaudiowrapper *x) {
    // The device goes first because its audio thread may still be calling the callback deleted
    // below.
    delete x->device;
    x->device = nullptr;
    if (x->callback) {
        // The type outlives the wrapper, so the listener has to be taken off its list before it is
        // deleted.
        x->type->removeListener(x->callback);
        delete x->callback;
        x->callback = nullptr;
    }
}

void m_getsamplerates(t_jaudiowrapper *x, double **rates, int32_t *count) {
    std::vector<double> v;
    if (x->device)
        for (double r : x->device->getAvailableSampleRates()) v.push_back(r);
    // Without a device the list is empty, which gives a null block and a count of 0.
    if (rates) *rates = block_of(v);
    if (count) *count = int32_t(v.size());
}

void m_getvectorsizes(t_jaudiowrapper *x, int32_t **sizes, int32_t *count) {
    std::vector<int32_t> v;
    if (x->device)
        for (int s : x->device->getAvailableBufferSizes()) v.push_back(s);
    if (sizes) *sizes = block_of(v);
    if (count) *count = int32_t(v.size());
}

// Rescans first, so newly attached devices appear. The count includes None: three devices give 4.
void m_getdevicenames(t_jaudiowrapper *x, long output, symbol ***names, int32_t *count) {
    x->type->scanForDevices();
    std::vector<symbol *> v = none_first(x->type, output != 0);
    if (names) *names = block_of(v);
    if (count) *count = int32_t(v.size());
}

void m_getnuminputchannels(t_jaudiowrapper *x, int32_t *count) {
    if (count) *count = x->device ? int32_t(x->device->getInputChannelNames().size()) : 0;
}

void m_getnumoutputchannels(t_jaudiowrapper *x, int32_t *count) {
    if (count) *count = x->device ? int32_t(x->device->getOutputChannelNames().size()) : 0;
}

void channel_names(t_jaudiowrapper *x, bool output, symbol ***names, int32_t *count) {
    if (!x->device) {
        if (count) *count = 0;
        return;
    }
    std::vector<symbol *> v;
    for (const juce::String &n : output ? x->device->getOutputChannelNames() : x->device->getInputChannelNames())
        v.push_back(sym(n));
    if (names) *names = block_of(v);
    if (count) *count = int32_t(v.size());
}

void m_getinputchannelnames(t_jaudiowrapper *x, symbol ***names, int32_t *count) {
    channel_names(x, false, names, count);
}

void m_getoutputchannelnames(t_jaudiowrapper *x, symbol ***names, int32_t *count) {
    channel_names(x, true, names, count);
}

// Answers in the numbering of none_first: JUCE index 2 becomes 3, and -1 for no default becomes 0,
// None. It does not rescan, so the answer reflects the latest scan.
void m_getdefaultdeviceindex(t_jaudiowrapper *x, long output, int32_t *index) {
    if (!index) return;
    const bool input = output == 0;
    if (x->type->getDeviceNames(input).isEmpty()) {
        *index = 0;
        return;
    }
    *index = int32_t(x->type->getDefaultDeviceIndex(input) + 1);
}

// Gives the position of the requested name in the list that m_getdevicenames returns. No device,
// no name or a name that is gone all give 0; of equal names the last position wins.
void current_index(t_jaudiowrapper *x, bool output, int32_t *index) {
    if (!index) return;
    *index = 0;
    if (!x->device) return;
    x->type->scanForDevices();
    symbol *want = output ? x->outputname : x->inputname;
    if (!want) return;
    std::vector<symbol *> v = none_first(x->type, output);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == want) *index = int32_t(i);
}

void m_getcurrentinputdeviceindex(t_jaudiowrapper *x, int32_t *index) { current_index(x, false, index); }
void m_getcurrentoutputdeviceindex(t_jaudiowrapper *x, int32_t *index) { current_index(x, true, index); }

void m_getdefaultvectorsize(t_jaudiowrapper *x, int32_t *size) {
    if (size) *size = x->device ? int32_t(x->device->getDefaultBufferSize()) : 512;
}

// Prefers 44100 and gives it also when there is no device or no rate list. A device offering just
// 48000 and 96000 gets 48000, the first listed.
void m_getdefaultsamplerate(t_jaudiowrapper *x, double *rate) {
    if (!rate) return;
    *rate = 44100;
    if (!x->device) return;
    juce::Array<double> rates = x->device->getAvailableSampleRates();
    if (rates.isEmpty() || rates.contains(44100.0)) return;
    *rate = rates[0];
}

void m_setsamplerate(t_jaudiowrapper *x, long rate) {
    // Keeps the low 32 bits as a signed number, whatever the width of long.
    double r = double(int32_t(uint32_t(rate)));
    // An unchanged value returns here, which spares a playing device an audible stop and reopen.
    if (r == x->samplerate) return;
    x->samplerate = r;
    reapply(x);
}

void m_setvectorsize(t_jaudiowrapper *x, long size) {
    if (int32_t(size) == x->vectorsize) return;
    x->vectorsize = int32_t(size);
    reapply(x);
}

void m_createdevice(t_jaudiowrapper *x, symbol *input, symbol *output) {
    // The old device is destroyed before the new one is created, so the two never hold the
    // hardware together. The new one stays closed until m_start, even if the old one was playing.
    delete x->device;
    x->device = nullptr;
    x->inputname = input;
    x->outputname = output;
    x->device = x->type->createDevice(output ? kiv::utf8_string(output->name) : juce::String(),
                                      input ? kiv::utf8_string(input->name) : juce::String());
}

// Passing null makes later blocks skip the engine; a block already in progress may still be inside
// the former function.
void m_setiocallback(t_jaudiowrapper *x, audiowrapper_io f) { x->io.store(f, std::memory_order_release); }
void m_sethardwarecallback(t_jaudiowrapper *x, audiowrapper_hardware f) {
    x->hardware.store(f, std::memory_order_release);
}

// Opens the device if needed, and does not start it when the open failed.
void m_start(t_jaudiowrapper *x) {
    open_device(x);
    if (x->device && x->device->isOpen()) x->device->start(x->callback);
}

// The device stays open, so a later start goes on without reopening it.
void m_stop(t_jaudiowrapper *x) {
    if (x->device && x->device->isOpen()) x->device->stop();
}

// Accepted so that the message exists, but it has no effect.
void m_audiocaptureauth(t_jaudiowrapper *) {}

void m_gettypes(void *, symbol ***names, int32_t *count) {
    // Hands out the shared block itself, unlike the other list messages, which return a new one.
    // The caller must not free it, and it is valid until quit_types runs.
    if (names) *names = g_names;
    if (count) *count = g_types ? int32_t(g_types->size()) : 0;
}

void *typelist_new() { return object_alloc(g_typelist); }

// Clearing the pointers makes a later wrapper_new report an unknown type and gettypes answer a
// count of 0.
void quit_types(void *) {
    delete g_types;
    g_types = nullptr;
    if (g_names) sysmem_freeptr(g_names);
    g_names = nullptr;
    delete g_manager;
    g_manager = nullptr;
}

}  // namespace

void audiowrapper_classinit() {
    if (g_wrapper) return;
    class_record *t = class_new("jaw_typelist", as_method(&typelist_new), nullptr, long(sizeof(object_header)),
                                nullptr, 0);
    class_addmethod(t, as_method(&m_gettypes), "gettypes", atomtype_cant, 0);
    class_register(gensym("nobox"), t);
    g_typelist = t;

    class_record *c = class_new("jaudiowrapper", as_method(&wrapper_new), as_method(&wrapper_free),
                                long(sizeof(t_jaudiowrapper)), nullptr, atomtype_cant, 0);
    struct Entry {
        const char *name;
        method fn;
    };
    // The engine finds these functions by name and calls them directly, so each signature has to
    // match what the caller passes.
    const Entry entries[] = {
        {"getsamplerates", as_method(&m_getsamplerates)},
        {"getvectorsizes", as_method(&m_getvectorsizes)},
        {"getdevicenames", as_method(&m_getdevicenames)},
        {"getnuminputchannels", as_method(&m_getnuminputchannels)},
        {"getnumoutputchannels", as_method(&m_getnumoutputchannels)},
        {"getinputchannelnames", as_method(&m_getinputchannelnames)},
        {"getoutputchannelnames", as_method(&m_getoutputchannelnames)},
        {"getdefaultdeviceindex", as_method(&m_getdefaultdeviceindex)},
        {"getcurrentinputdeviceindex", as_method(&m_getcurrentinputdeviceindex)},
        {"getcurrentoutputdeviceindex", as_method(&m_getcurrentoutputdeviceindex)},
        {"getdefaultvectorsize", as_method(&m_getdefaultvectorsize)},
        {"getdefaultsamplerate", as_method(&m_getdefaultsamplerate)},
        {"setsamplerate", as_method(&m_setsamplerate)},
        {"setvectorsize", as_method(&m_setvectorsize)},
        {"createdevice", as_method(&m_createdevice)},
        {"setiocallback", as_method(&m_setiocallback)},
        {"sethardwarecallback", as_method(&m_sethardwarecallback)},
        {"start", as_method(&m_start)},
        {"stop", as_method(&m_stop)},
        {"audiocaptureauth", as_method(&m_audiocaptureauth)},
    };
    for (const Entry &e : entries) class_addmethod(c, e.fn, e.name, atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_wrapper = c;

    if (!g_manager) {
        g_manager = new juce::AudioDeviceManager;
        g_types = new juce::OwnedArray<juce::AudioIODeviceType>;
        // The manager is used here just to fill the type list; no device is opened through it.
        g_manager->createAudioDeviceTypes(*g_types);
        g_types->add(new DummyAudioDeviceType);  // after the UI library's types
        // Sized after the Dummy type was added, so there is at least one entry, and the order
        // follows g_types.
        g_names = static_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * size_t(g_types->size())));
        if (g_names)
            for (int i = 0; i < g_types->size(); ++i) g_names[i] = sym((*g_types)[i]->getTypeName());
        quittask_install(as_method(&quit_types), nullptr);
    }
}

// Gives null for null, for objects of another class and for a wrapper without a device. The device
// still belongs to the wrapper and is replaced by m_createdevice, so the pointer should not be
// kept.
juce::AudioIODevice *audiowrapper_device(void *wrapper) {
    if (!wrapper || !g_wrapper || object_classname(wrapper) != gensym("jaudiowrapper")) return nullptr;
    return static_cast<t_jaudiowrapper *>(wrapper)->device;
}

// Makes the same class check before the cast; the type belongs to the shared list.
juce::AudioIODeviceType *audiowrapper_type(void *wrapper) {
    if (!wrapper || !g_wrapper || object_classname(wrapper) != gensym("jaudiowrapper")) return nullptr;
    return static_cast<t_jaudiowrapper *>(wrapper)->type;
}

}  // namespace kiv::media
