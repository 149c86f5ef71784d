// The audio device classes over the Dummy device type: type lookup, device and
// channel lists, defaults, and the engine's per-block function running on the
// device's own thread (paced by hand under the manual clock).
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/audiowrapper.h"
#include "media/dummyaudio.h"
#include "support/support.h"

namespace {

using kiv::media::DummyAudioSetup;

// Drives the audio wrapper objects through their named methods and checks the answers against a
// dummy device whose lists, rates and channels the test chooses. Each test configures the dummy,
// makes a wrapper and calls it by selector, with results coming back through pointers. The Engine
// struct stands for the audio engine: its address is given to the wrapper as owner and comes back
// in each callback. Blocks run on the device's thread, but only when the test asks for them. The
// wrappers have to be freed before the dummy setup is put back.
template <class... A>
void call(void *x, const char *selector, A... args) {
    method m = object_method_direct_getmethod(x, gensym(selector));
    // A failed assertion leaves only this helper, not the test that called it; the outputs then
    // keep their starting values.
    ASSERT_NE(m, nullptr) << selector;
    // The function type is built from the argument types as passed, so they must match the method
    // exactly. That is why callers write 1L or 256L and cast a null to its callback type.
    kiv::method_as<void (*)(void *, A...)>(m)(x, args...);
}

// Direction 1 asks for outputs and 0 for inputs. If the method writes nothing, the count stays -1
// and the result is empty.
std::vector<std::string> names(void *x, const char *selector, long direction) {
    symbol **list = nullptr;
    int32_t count = -1;
    call(x, selector, direction, &list, &count);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(list[i]->name);
    // The caller owns the array and frees it; the symbols in it are shared and stay.
    sysmem_freeptr(list);
    return out;
}

std::vector<std::string> channel_names(void *x, const char *selector) {
    symbol **list = nullptr;
    int32_t count = -1;
    call(x, selector, &list, &count);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(list[i]->name);
    sysmem_freeptr(list);
    return out;
}

struct Engine {
    // Written on the device thread and read on the test's, hence atomic.
    std::atomic<int> blocks{0};
    std::atomic<int> samples{0};
    std::atomic<void *> owner{nullptr};
    // Not atomic: it is written before blocks goes up, and the test reads blocks before it reads
    // this.
    std::thread::id thread;
    std::atomic<int> hardware{0};
};

void engine_io(void *owner, const float *const *, int, float *const *outputs, int noutputs, int samples) {
    auto *e = static_cast<Engine *>(owner);
    e->owner = owner;
    e->thread = std::this_thread::get_id();
    e->samples = samples;
    for (int c = 0; c < noutputs; ++c)
        for (int i = 0; i < samples; ++i) outputs[c][i] = 0.25f * float(c + 1);
    // Counted last, when the other fields and the output are complete.
    ++e->blocks;
}

void engine_hardware(void *owner) { ++static_cast<Engine *>(owner)->hardware; }

class AudioWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::media::audiowrapper_classinit();
        // Without this the device would run blocks at its own pace and the counts below could not
        // be exact.
        kiv::media::dummyaudio_manual_clock(true);
    }
    void TearDown() override {
        for (void *w : made) object_free(w);
        kiv::media::dummyaudio_configure(DummyAudioSetup{});
        kiv::media::dummyaudio_manual_clock(false);
        kiv::test::clear_posts();
    }
    // Null for an unknown type; only wrappers that were made are kept for TearDown to free.
    void *wrapper(const char *type) {
        void *w = object_new(gensym("nobox"), gensym("jaudiowrapper"), static_cast<void *>(&engine), gensym(type));
        if (w) made.push_back(w);
        return w;
    }
    static DummyAudioSetup devices() {
        DummyAudioSetup s;
        s.inputs = {"Dummy In"};
        s.outputs = {"Dummy Out", "Dummy Out 2"};
        return s;
    }
    Engine engine;
    std::vector<void *> made;
};

TEST_F(AudioWrapperTest, TypesAreLookedUpByName) {
    void *list = object_new(gensym("nobox"), gensym("jaw_typelist"));
    ASSERT_NE(list, nullptr);
    symbol **types = nullptr;
    int32_t count = 0;
    call(list, "gettypes", &types, &count);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(types[count - 1]->name, "Dummy");  // after the UI library's own types
    object_free(list);

    kiv::test::clear_posts();
    // The failed lookup gives no object and names the type in a post.
    EXPECT_EQ(wrapper("Nope"), nullptr);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "unknown audio device type Nope"));
    EXPECT_NE(wrapper(""), nullptr);  // the first type
    EXPECT_NE(wrapper("Dummy"), nullptr);
}

TEST_F(AudioWrapperTest, WithoutDevicesOnlyNoneIsListed) {
    void *w = wrapper("Dummy");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(names(w, "getdevicenames", 1), std::vector<std::string>{"None"});
    EXPECT_EQ(names(w, "getdevicenames", 0), std::vector<std::string>{"None"});
    int32_t index = -1, size = 0;
    call(w, "getdefaultdeviceindex", 1L, &index);
    // Index 0 is the "None" entry at the head of the list.
    EXPECT_EQ(index, 0);
    call(w, "getdefaultvectorsize", &size);
    EXPECT_EQ(size, 512);
    double rate = 0;
    call(w, "getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 44100);
    // Starts as a non-null value that is never followed, so the null below proves the method wrote
    // it.
    double *rates = reinterpret_cast<double *>(1);
    int32_t n = -1;
    call(w, "getsamplerates", &rates, &n);
    EXPECT_EQ(rates, nullptr);
    EXPECT_EQ(n, 0);
    call(w, "start");  // no device: nothing happens
    EXPECT_EQ(kiv::media::audiowrapper_device(w), nullptr);
}

TEST_F(AudioWrapperTest, DevicesChannelsAndDefaults) {
    DummyAudioSetup s = devices();
    // 44100 is left out here, so the default has to come from the rates the device does offer.
    s.rates = {48000, 96000};
    s.input_channels = 0;
    kiv::media::dummyaudio_configure(s);
    void *w = wrapper("Dummy");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(names(w, "getdevicenames", 1), (std::vector<std::string>{"None", "Dummy Out", "Dummy Out 2"}));
    int32_t index = -1;
    call(w, "getdefaultdeviceindex", 1L, &index);
    // "None" takes index 0, so the first real device is 1.
    EXPECT_EQ(index, 1);
    call(w, "getcurrentoutputdeviceindex", &index);
    EXPECT_EQ(index, 0) << "no device chosen yet";
    double rate = 0;
    call(w, "getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 48000);
    // The input name comes first, then the output. In lists headed by "None" they are found at
    // index 1 and 2.
    call(w, "createdevice", gensym("Dummy In"), gensym("Dummy Out 2"));
    call(w, "getcurrentoutputdeviceindex", &index);
    EXPECT_EQ(index, 2);
    call(w, "getcurrentinputdeviceindex", &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(channel_names(w, "getoutputchannelnames"), (std::vector<std::string>{"Output 1", "Output 2"}));
    int32_t inputs = -1;
    call(w, "getnuminputchannels", &inputs);
    EXPECT_EQ(inputs, 0);
    // A device without input channels opens with no active inputs.
    call(w, "start");
    juce::AudioIODevice *d = kiv::media::audiowrapper_device(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isOpen());
    EXPECT_TRUE(d->getActiveInputChannels().isZero());
    EXPECT_EQ(d->getActiveOutputChannels().countNumberOfSetBits(), 2);
    call(w, "stop");
    // Stopping ends the playing but leaves the device open.
    EXPECT_FALSE(d->isPlaying());
    EXPECT_TRUE(d->isOpen());

    s.rates = {22050, 44100, 48000};
    kiv::media::dummyaudio_configure(s);
    call(w, "getdefaultsamplerate", &rate);
    // 44100 is preferred when the device has it, even though 22050 comes first. The wrapper made
    // earlier sees the new setup.
    EXPECT_EQ(rate, 44100);
}

TEST_F(AudioWrapperTest, TheEngineFunctionRunsOnTheDeviceThread) {
    kiv::media::dummyaudio_configure(devices());
    void *w = wrapper("Dummy");
    ASSERT_NE(w, nullptr);
    call(w, "setvectorsize", 256L);
    call(w, "setsamplerate", 44100L);
    // Without a function the device runs and the engine sees nothing.
    call(w, "start");
    // Two blocks pass with no function set, and the count must not move.
    kiv::media::dummyaudio_run_blocks(2);
    EXPECT_EQ(engine.blocks, 0);
    // Set while the device is already running; the next block uses it.
    call(w, "setiocallback", &engine_io);
    kiv::media::dummyaudio_run_blocks(1);
    EXPECT_EQ(engine.blocks, 1);
    EXPECT_EQ(engine.owner, static_cast<void *>(&engine));
    EXPECT_EQ(engine.samples, 256);
    auto *d = dynamic_cast<kiv::media::DummyAudioDevice *>(kiv::media::audiowrapper_device(w));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(engine.thread, d->blockThread());
    // The function must not be called on the test's own thread, even though the test paces the
    // blocks.
    EXPECT_NE(engine.thread, std::this_thread::get_id());
    auto out = d->lastOutput();
    ASSERT_EQ(out.size(), 2u);
    // The last sample of the first channel: the whole vector of 256 was filled.
    EXPECT_EQ(out[0][255], 0.25f);
    EXPECT_EQ(out[1][0], 0.5f);

    // A new rate while playing: playing again at that rate.
    call(w, "setsamplerate", 96000L);
    // The same device object is still in use after the change, so d stays valid.
    EXPECT_TRUE(d->isPlaying());
    EXPECT_EQ(d->getCurrentSampleRate(), 96000);
    kiv::media::dummyaudio_run_blocks(1);
    EXPECT_EQ(engine.blocks, 2);
    // A null function takes the engine out again: the device runs one more block, but the count
    // stays at 2.
    call(w, "setiocallback", static_cast<kiv::media::audiowrapper_io>(nullptr));
    kiv::media::dummyaudio_run_blocks(1);
    EXPECT_EQ(engine.blocks, 2);
}

TEST_F(AudioWrapperTest, DeviceListChangesReachTheHardwareFunction) {
    void *w = wrapper("Dummy");
    ASSERT_NE(w, nullptr);
    call(w, "sethardwarecallback", &engine_hardware);
    auto *type = dynamic_cast<kiv::media::DummyAudioDeviceType *>(kiv::media::audiowrapper_type(w));
    ASSERT_NE(type, nullptr);
    type->announceChange();
    // The notice arrives within announceChange itself, so nothing has to be waited for.
    EXPECT_EQ(engine.hardware, 1);
    call(w, "sethardwarecallback", static_cast<kiv::media::audiowrapper_hardware>(nullptr));
    type->announceChange();
    EXPECT_EQ(engine.hardware, 1);
}

TEST_F(AudioWrapperTest, AlsaWhereTheMachineHasSound) {
    if (!std::filesystem::is_directory("/dev/snd")) GTEST_SKIP() << "no /dev/snd on this machine";
    void *w = wrapper("ALSA");
    ASSERT_NE(w, nullptr);
    // What the machine has is unknown, so only the "None" at the head of the list is checked.
    std::vector<std::string> outs = names(w, "getdevicenames", 1);
    EXPECT_EQ(outs.front(), "None");
}

}  // namespace
