// Hosting the test plug-in (a VST3 gain with MIDI echo) and scanning plug-in
// folders, side by side with the UI library's own ways of doing the same:
// - perform: blocks of 256 samples, 2 and 40 channels, processed in place by
//   the host object, against another instance of the plug-in run through
//   JUCE's AudioProcessorPlayer on the same buffers; then the same with 64
//   MIDI items each way per block (into the input queue / the player's MIDI
//   collector). Aim: 1.0 times the player, 1.2 with MIDI.
// - full scan: 100 copies of the plug-in in ~/.vst3, examined by the full
//   scan (one child process for all of them) against JUCE's
//   PluginDirectoryScanner in this process. Aim: within 2 times.
// A temporary home holds the plug-ins; it is removed at exit.
// Measured (Release, clang, shared 8-core machine under load): blocks 0.67 to
// 1.04 times the player without MIDI and 1.02 to 1.08 with it (0.90 to 0.92 on
// a quieter run); the full scan 0.98 times the in-process scanner.
#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "media/pluginformats.h"
#include "media/pluginscan.h"
#include "media/pluginwrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::media;

constexpr int kBlock = 256;
constexpr int kCopies = 100;
constexpr int kMidi = 64;

std::string g_root;
struct RemoveRoot {
    ~RemoveRoot() {
        std::error_code ec;
        if (!g_root.empty()) fs::remove_all(g_root, ec);
    }
} g_remove;

std::string plugin_path() { return g_root + "/home/.vst3/KivTestPlugin.vst3"; }

// The home with the plug-in (and, when asked, its 100 copies), the formats
// made for it. Once.
bool setup(bool copies) {
    static bool made = false, copied = false;
    if (!made) {
        char pattern[] = "/tmp/kivbenchplug-XXXXXX";
        if (!mkdtemp(pattern)) return false;
        g_root = pattern;
        fs::create_directories(g_root + "/home/.vst3");
        fs::create_directories(g_root + "/home/.lv2");
        std::error_code ec;
        fs::copy(std::string(KIV_TEST_VST3_DIR) + "/KivTestPlugin.vst3", plugin_path(), fs::copy_options::recursive,
                 ec);
        if (ec) return false;
        setenv("HOME", (g_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        juce::MessageManager::getInstance();
        pluginwrapper_classinit();
        delete pluginformats_manager();
        pluginformats_setup();
        short path = 0;
        preferences_path(nullptr, 1, &path);  // the scan lists' folder
        made = true;
    }
    if (copies && !copied) {
        std::error_code ec;
        // A bundle's module is named after the bundle.
        const std::string arch = "/Contents/x86_64-linux/";
        for (int i = 0; i < kCopies && !ec; ++i) {
            const std::string name = "Copy" + std::to_string(i);
            const std::string bundle = g_root + "/home/.vst3/" + name + ".vst3";
            fs::create_directories(bundle + arch, ec);
            if (!ec) fs::copy_file(plugin_path() + arch + "KivTestPlugin.so", bundle + arch + name + ".so", ec);
        }
        if (ec) return false;
        copied = true;
    }
    return true;
}

template <class R = void, class... A>
R call(void *x, const char *selector, A... args) {
    return kiv::method_as<R (*)(void *, A...)>(object_method_direct_getmethod(x, gensym(selector)))(x, args...);
}

struct Channels {
    explicit Channels(int n) : data(size_t(n), std::vector<float>(kBlock, 0.25f)) {
        for (auto &d : data) ptrs.push_back(d.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> ptrs;
};

// The engine's MIDI queue with room for a block's items.
struct Queue {
    std::vector<unsigned char> items = std::vector<unsigned char>(256 * 4);
    pluginwrapper_midiqueue q{0, 0, 256, 512, 4, 0, nullptr};
    Queue() { q.items = items.data(); }
    void push_notes() {
        for (int i = 0; i < kMidi; ++i) {
            q.write++;
            unsigned char *slot = q.items + ((q.write / 2) & 255) * 4;
            slot[0] = 0x90;
            slot[1] = uint8_t(36 + i);
            slot[2] = 100;
            slot[3] = 0;
            q.write++;
        }
    }
};

void BM_PerformHost(benchmark::State &state) {
    const int n = int(state.range(0));
    const bool midi = state.range(1) != 0;
    if (!setup(false)) return state.SkipWithError("no plug-in home");
    void *x = object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym("VST3"), "KivTestPlugin", intptr_t(0),
                         (void *)nullptr, plugin_path().c_str(), intptr_t(0));
    if (!x) return state.SkipWithError("the plug-in did not load");
    call(x, "prepare", intptr_t(44100), int32_t(kBlock), int32_t(0));
    Channels ch(n);
    Queue in, out;
    for (auto _ : state) {
        if (midi) {
            in.push_notes();
            out.q.read = out.q.write;  // the engine took what came out
        }
        call(x, "perform", ch.ptrs.data(), int32_t(n), int32_t(kBlock), midi ? &in.q : nullptr,
             midi ? &out.q : nullptr);
        benchmark::DoNotOptimize(ch.data[0][0]);
    }
    if (midi && out.q.write == 0) state.SkipWithError("no MIDI came back");
    object_free(x);
    state.SetItemsProcessed(state.iterations() * kBlock * n);
}

// A device that only reports the settings the player asks for.
class Device : public juce::AudioIODevice {
public:
    explicit Device(int channels) : AudioIODevice("bench", "bench"), channels_(channels) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {kBlock}; }
    int getDefaultBufferSize() override { return kBlock; }
    juce::String open(const juce::BigInteger &, const juce::BigInteger &, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback *) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return kBlock; }
    double getCurrentSampleRate() override { return 44100.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return mask(); }
    juce::BigInteger getActiveInputChannels() const override { return mask(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger mask() const {
        juce::BigInteger b;
        b.setRange(0, channels_, true);
        return b;
    }
    int channels_;
};

void BM_PerformPlayer(benchmark::State &state) {
    const int n = int(state.range(0));
    const bool midi = state.range(1) != 0;
    if (!setup(false)) return state.SkipWithError("no plug-in home");
    juce::OwnedArray<juce::PluginDescription> found;
    auto *format = pluginformat_lookup(gensym("VST3"), nullptr);
    if (!format) return state.SkipWithError("no VST3 format");
    format->findAllTypesForFile(found, plugin_path());
    if (found.isEmpty()) return state.SkipWithError("no description");
    juce::String why;
    auto instance = pluginformats_manager()->createPluginInstance(*found[0], 44100.0, kBlock, why);
    if (!instance) return state.SkipWithError("the plug-in did not load");
    instance->enableAllBuses();
    juce::AudioProcessorPlayer player;
    Device device(n);
    player.setProcessor(instance.get());
    player.audioDeviceAboutToStart(&device);
    Channels ch(n);
    juce::AudioIODeviceCallbackContext context{};
    const double start = juce::Time::getMillisecondCounterHiRes() * 0.001;
    for (auto _ : state) {
        if (midi)
            for (int i = 0; i < kMidi; ++i) {
                auto m = juce::MidiMessage::noteOn(1, 36 + i, uint8_t(100));
                m.setTimeStamp(start);
                player.getMidiMessageCollector().addMessageToQueue(m);
            }
        player.audioDeviceIOCallbackWithContext(ch.ptrs.data(), n, ch.ptrs.data(), n, kBlock, context);
        benchmark::DoNotOptimize(ch.data[0][0]);
    }
    player.audioDeviceStopped();
    player.setProcessor(nullptr);
    state.SetItemsProcessed(state.iterations() * kBlock * n);
}

void BM_FullScan(benchmark::State &state) {
    if (!setup(true)) return state.SkipWithError("no plug-in copies");
    auto *format = pluginformat_lookup(gensym("VST3"), nullptr);
    for (auto _ : state) {
        if (!pluginscan_start()) return state.SkipWithError("no scan started");
        pluginscan_finish();
    }
    auto xml = juce::parseXML(plugincache_file(*format));
    if (!xml || xml->getNumChildElements() != kCopies + 1) {
        std::fprintf(stderr, "listed %d\n", xml ? xml->getNumChildElements() : -1);
        state.SkipWithError("not every copy was listed");
    }
}

void BM_DirectoryScanner(benchmark::State &state) {
    if (!setup(true)) return state.SkipWithError("no plug-in copies");
    auto *format = pluginformat_lookup(gensym("VST3"), nullptr);
    int listed = 0;
    for (auto _ : state) {
        juce::KnownPluginList list;
        juce::PluginDirectoryScanner scanner(list, *format, format->getDefaultLocationsToSearch(), true,
                                             juce::File(g_root + "/deadmanspedal"));
        juce::String name;
        while (scanner.scanNextFile(true, name)) {
        }
        listed = list.getNumTypes();
    }
    if (listed != kCopies + 1) state.SkipWithError("not every copy was listed");
}

BENCHMARK(BM_PerformHost)->ArgsProduct({{2, 40}, {0, 1}})->ArgNames({"channels", "midi"});
BENCHMARK(BM_PerformPlayer)->ArgsProduct({{2, 40}, {0, 1}})->ArgNames({"channels", "midi"});
BENCHMARK(BM_FullScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectoryScanner)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
