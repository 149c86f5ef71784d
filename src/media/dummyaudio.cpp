// The "Dummy" audio device type: see dummyaudio.h.
#include "media/dummyaudio.h"
#include "os/utf8string.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kiv::media {

namespace {

// Simulates sound cards with one thread per started device. A scan copies the configured names,
// createDevice accepts names from that copy, and a device is then opened, started, stopped and
// closed in that order. The block thread sleeps on g_changed until a period has passed or a block
// is requested, then runs the callback with g_lock released. dummyaudio_run_blocks raises each
// started device's pending count and waits on the same condition variable until the ran counts
// catch up.
std::mutex g_lock;  // the setup, the started devices and every device's block state
DummyAudioSetup g_setup;
bool g_manual = false;
std::set<DummyAudioDevice::Impl *> g_started;
std::condition_variable g_changed;

juce::StringArray names(const std::vector<std::string> &v) {
    juce::StringArray out;
    for (const std::string &s : v) out.add(kiv::utf8_string(s.c_str()));
    return out;
}

// Numbers start at 1: the prefix "Output" with n = 2 gives "Output 1" and "Output 2".
juce::StringArray channel_names(const char *prefix, int n) {
    juce::StringArray out;
    for (int i = 0; i < n; ++i) out.add(juce::String(prefix) + " " + juce::String(i + 1));
    return out;
}

}  // namespace

struct DummyAudioDevice::Impl {
    DummyAudioDevice *device;
    std::thread thread;
    bool stopping = false;
    long pending = 0;   // blocks asked for under the manual clock
    long ran = 0;       // blocks run
    // One vector per channel; last is the copy of out taken after each block, so it can be read
    // while out is being refilled.
    std::vector<std::vector<float>> in, out, last;
    std::thread::id id;
};

void dummyaudio_configure(const DummyAudioSetup &setup) {
    std::lock_guard<std::mutex> g(g_lock);
    g_setup = setup;
}

const DummyAudioSetup &dummyaudio_setup() { return g_setup; }

void dummyaudio_manual_clock(bool on) {
    std::lock_guard<std::mutex> g(g_lock);
    g_manual = on;
    // Wakes the sleeping block threads so that they change clocks at once.
    g_changed.notify_all();
}

void dummyaudio_run_blocks(int blocks) {
    std::unique_lock<std::mutex> g(g_lock);
    // Targets are absolute: a device that has run 10 blocks and is asked for 3 is waited for until
    // ran reaches 13.
    std::vector<std::pair<DummyAudioDevice::Impl *, long>> targets;
    for (auto *impl : g_started) {
        impl->pending += blocks;
        targets.push_back({impl, impl->ran + blocks});
    }
    g_changed.notify_all();
    // The wait gives up g_lock so the block threads can work. A device stopped meanwhile has left
    // g_started and is no longer waited for; that is tested before ran is read, because its Impl
    // may be gone.
    g_changed.wait(g, [&] {
        for (auto &[impl, target] : targets)
            if (g_started.count(impl) && impl->ran < target) return false;
        return true;
    });
}

DummyAudioDevice::DummyAudioDevice(const juce::String &output, const juce::String &input)
    : juce::AudioIODevice(output.isNotEmpty() ? output : input, "Dummy"), impl_(new Impl) {
    impl_->device = this;
}

DummyAudioDevice::~DummyAudioDevice() {
    // Joins the block thread, which uses impl_, before impl_ is deleted.
    close();
    delete impl_;
}

juce::StringArray DummyAudioDevice::getOutputChannelNames() {
    std::lock_guard<std::mutex> g(g_lock);
    return channel_names("Output", g_setup.output_channels);
}

juce::StringArray DummyAudioDevice::getInputChannelNames() {
    std::lock_guard<std::mutex> g(g_lock);
    return channel_names("Input", g_setup.input_channels);
}

juce::Array<double> DummyAudioDevice::getAvailableSampleRates() {
    std::lock_guard<std::mutex> g(g_lock);
    juce::Array<double> out;
    for (double r : g_setup.rates) out.add(r);
    return out;
}

juce::Array<int> DummyAudioDevice::getAvailableBufferSizes() {
    std::lock_guard<std::mutex> g(g_lock);
    juce::Array<int> out;
    for (int s : g_setup.sizes) out.add(s);
    return out;
}

int DummyAudioDevice::getDefaultBufferSize() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_setup.default_size;
}

juce::String DummyAudioDevice::open(const juce::BigInteger &inputs, const juce::BigInteger &outputs, double rate,
                                    int size) {
    close();
    // Unset values take the device's defaults, as a sound card's driver would.
    rate_ = rate > 0 ? rate : 44100;
    // getDefaultBufferSize takes g_lock itself, so the lock must not be held here.
    size_ = size > 0 ? size : getDefaultBufferSize();
    active_in_ = inputs;
    active_out_ = outputs;
    // Buffers reach up to the highest active channel: bits 0 and 2 give three buffers, and no bits
    // give none, as getHighestBit is then -1.
    impl_->in.assign(size_t(juce::jmax(0, inputs.getHighestBit() + 1)), std::vector<float>(size_t(size_), 0.f));
    impl_->out.assign(size_t(juce::jmax(0, outputs.getHighestBit() + 1)), std::vector<float>(size_t(size_), 0.f));
    impl_->last = impl_->out;
    open_ = true;
    return {};
}

void DummyAudioDevice::close() {
    stop();
    open_ = false;
}

void DummyAudioDevice::start(juce::AudioIODeviceCallback *callback) {
    if (!open_ || !callback || callback_) return;
    // The callback is prepared before the thread that will call it exists.
    callback->audioDeviceAboutToStart(this);
    callback_ = callback;
    {
        std::lock_guard<std::mutex> g(g_lock);
        impl_->stopping = false;
        // Drops requests left over from an earlier run.
        impl_->pending = 0;
        // Entered before the thread starts, so a dummyaudio_run_blocks call right after start
        // already counts this device.
        g_started.insert(impl_);
    }
    impl_->thread = std::thread([this] {
        Impl &m = *impl_;
        std::unique_lock<std::mutex> g(g_lock);
        m.id = std::this_thread::get_id();
        for (;;) {
            if (g_manual) {
                g_changed.wait(g, [&] { return m.stopping || m.pending > 0 || !g_manual; });
                if (m.stopping) break;
                // A block run because the manual clock was just switched off uses up no request.
                if (g_manual) --m.pending;
            } else {
                // 512 samples at 44100 Hz give about 11.6 ms. A timeout falls through to the block
                // below.
                auto period = std::chrono::duration<double>(size_ / rate_);
                g_changed.wait_for(g, period, [&] { return m.stopping || g_manual; });
                if (m.stopping) break;
                // Goes back to waiting, so switching to the manual clock does not let an
                // unrequested block through.
                if (g_manual) continue;
            }
            std::vector<const float *> ins;
            std::vector<float *> outs;
            for (auto &c : m.in) ins.push_back(c.data());
            for (auto &c : m.out) {
                // Channels the callback leaves alone come out silent instead of repeating the last
                // block.
                std::fill(c.begin(), c.end(), 0.f);
                outs.push_back(c.data());
            }
            juce::AudioIODeviceCallback *cb = callback_;
            // Released so that the callback, or another thread meanwhile, can call methods that
            // take g_lock.
            g.unlock();
            if (cb)
                cb->audioDeviceIOCallbackWithContext(ins.data(), int(ins.size()), outs.data(), int(outs.size()),
                                                     size_, {});
            g.lock();
            // Copied before ran is raised, so whoever waits for the count finds this block in
            // lastOutput.
            m.last = m.out;
            ++m.ran;
            g_changed.notify_all();
        }
    });
}

void DummyAudioDevice::stop() {
    juce::AudioIODeviceCallback *cb = callback_;
    if (!cb) return;
    {
        std::lock_guard<std::mutex> g(g_lock);
        impl_->stopping = true;
        g_started.erase(impl_);
        g_changed.notify_all();
    }
    // Joined without g_lock, which the thread needs to wake and leave its loop. After the join no
    // block can follow audioDeviceStopped.
    if (impl_->thread.joinable()) impl_->thread.join();
    callback_ = nullptr;
    cb->audioDeviceStopped();
}

std::vector<std::vector<float>> DummyAudioDevice::lastOutput() {
    std::lock_guard<std::mutex> g(g_lock);
    return impl_->last;
}

std::thread::id DummyAudioDevice::blockThread() {
    std::lock_guard<std::mutex> g(g_lock);
    return impl_->id;
}

DummyAudioDeviceType::DummyAudioDeviceType() : juce::AudioIODeviceType("Dummy") {}

void DummyAudioDeviceType::scanForDevices() {
    // createDevice and the index lookups use these copies, so a new setup shows only after another
    // scan.
    std::lock_guard<std::mutex> g(g_lock);
    inputs_ = names(g_setup.inputs);
    outputs_ = names(g_setup.outputs);
}

juce::StringArray DummyAudioDeviceType::getDeviceNames(bool wantInputNames) const {
    return wantInputNames ? inputs_ : outputs_;
}

int DummyAudioDeviceType::getDefaultDeviceIndex(bool forInput) const {
    return (forInput ? inputs_ : outputs_).isEmpty() ? -1 : 0;
}

int DummyAudioDeviceType::getIndexOfDevice(juce::AudioIODevice *device, bool asInput) const {
    return device ? (asInput ? inputs_ : outputs_).indexOf(device->getName()) : -1;
}

juce::AudioIODevice *DummyAudioDeviceType::createDevice(const juce::String &output, const juce::String &input) {
    // A device exists only under a configured name.
    if ((output.isNotEmpty() && !outputs_.contains(output)) || (input.isNotEmpty() && !inputs_.contains(input)))
        return nullptr;
    // Two empty names pass the test above but would name no device.
    if (output.isEmpty() && input.isEmpty()) return nullptr;
    return new DummyAudioDevice(output, input);
}

}  // namespace kiv::media
