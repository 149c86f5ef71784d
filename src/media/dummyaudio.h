// The "Dummy" audio device type: devices that exist only in the program, for
// machines without sound hardware and for tests. Its devices, rates, buffer
// sizes and channels are configured here; an open, started device calls its
// callback from a thread of its own, one block at a time, paced by the real
// clock or, under the manual clock, by blocks a test asks for.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kiv::media {

struct DummyAudioSetup {
    std::vector<std::string> inputs, outputs;  // device names; none by default
    std::vector<double> rates{44100, 48000, 88200, 96000};
    std::vector<int> sizes{64, 128, 256, 512, 1024};
    int default_size = 512;
    int input_channels = 2, output_channels = 2;
};

// The setup new scans of the Dummy type see.
void dummyaudio_configure(const DummyAudioSetup &setup);
const DummyAudioSetup &dummyaudio_setup();

// The manual clock: while on, started devices run blocks only when asked.
void dummyaudio_manual_clock(bool on);
// Runs blocks on every started device's thread and waits until they ran.
void dummyaudio_run_blocks(int blocks);

class DummyAudioDevice : public juce::AudioIODevice {
public:
    DummyAudioDevice(const juce::String &output, const juce::String &input);
    ~DummyAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open(const juce::BigInteger &inputs, const juce::BigInteger &outputs, double rate,
                      int size) override;
    void close() override;
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback *callback) override;
    void stop() override;
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active_out_; }
    juce::BigInteger getActiveInputChannels() const override { return active_in_; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // What the callback wrote in the last block, channel by channel (tests).
    std::vector<std::vector<float>> lastOutput();
    // The thread that runs the blocks (tests).
    std::thread::id blockThread();

    struct Impl;

private:
    Impl *impl_;
    bool open_ = false;
    double rate_ = 0;
    int size_ = 0;
    juce::BigInteger active_in_, active_out_;
    std::atomic<juce::AudioIODeviceCallback *> callback_{nullptr};
};

class DummyAudioDeviceType : public juce::AudioIODeviceType {
public:
    DummyAudioDeviceType();
    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice *device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice *createDevice(const juce::String &output, const juce::String &input) override;
    // Tells the type's listeners that the device list changed.
    void announceChange() { callDeviceChangeListeners(); }

private:
    juce::StringArray inputs_, outputs_;
};

}  // namespace kiv::media
