// The plug-in the host tests load as VST3 and LV2: a gain with MIDI echo, a
// fixed latency, a "Block time" that holds each block for that long, two
// programs and no editor of its own. What it last saw of the host's
// transport and of its MIDI input is written into its state, so a test can
// read it back.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kLatency = 64;

class KivTestPlugin : public juce::AudioProcessor {
public:
    KivTestPlugin()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo())
                             .withOutput("Output", juce::AudioChannelSet::stereo())) {
        addParameter(gain_ = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain",
                                                           juce::NormalisableRange<float>(0.0f, 1.0f), 1.0f));
        // Milliseconds each block is held, 0 to 1000.
        addParameter(blocktime_ = new juce::AudioParameterFloat(juce::ParameterID{"blocktime", 1}, "Block time",
                                                                juce::NormalisableRange<float>(0.0f, 1000.0f), 0.0f));
        setLatencySamples(kLatency);
    }

    const juce::String getName() const override { return "KivTestPlugin"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor *createEditor() override { return nullptr; }

    bool isBusesLayoutSupported(const BusesLayout &layout) const override {
        const auto out = layout.getMainOutputChannelSet();
        if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo()) return false;
        return layout.getMainInputChannelSet() == out;
    }

    void prepareToPlay(double, int) override { setLatencySamples(kLatency); }
    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float> &buffer, juce::MidiBuffer &midi) override {
        if (const float ms = blocktime_->get(); ms > 0.0f)
            std::this_thread::sleep_for(std::chrono::microseconds(juce::int64(ms * 1000.0f)));
        // A note-on of key 0 sets the gain to its velocity / 127 the way the
        // plug-in's own controls would: on this thread, telling the host.
        for (const auto m : midi) {
            if (seenmidi_++ == 0) seenat_ = m.samplePosition;
            const auto msg = m.getMessage();
            if (msg.isNoteOn() && msg.getNoteNumber() == 0)
                gain_->setValueNotifyingHost(float(msg.getVelocity()) / 127.0f);
        }
        buffer.applyGain(gain_->get());  // every channel; the MIDI stays in the buffer (echo)
        if (auto *head = getPlayHead())
            if (const auto pos = head->getPosition()) {
                if (const auto bpm = pos->getBpm()) seenbpm_ = *bpm;
                seenplaying_ = pos->getIsPlaying() ? 1 : 0;
            }
    }

    int getNumPrograms() override { return 2; }
    int getCurrentProgram() override { return program_; }
    void setCurrentProgram(int index) override {
        program_ = juce::jlimit(0, 1, index);
        *gain_ = program_ == 0 ? 1.0f : 0.25f;
    }
    const juce::String getProgramName(int index) override { return index == 1 ? "Quiet" : "Full"; }
    void changeProgramName(int, const juce::String &) override {}

    void getStateInformation(juce::MemoryBlock &out) override {
        juce::XmlElement x("KIVTESTPLUGIN");
        x.setAttribute("gain", double(gain_->get()));
        x.setAttribute("blocktime", double(blocktime_->get()));
        x.setAttribute("program", program_);
        x.setAttribute("bpm", seenbpm_.load());
        x.setAttribute("playing", seenplaying_.load());
        x.setAttribute("midicount", seenmidi_.load());
        x.setAttribute("midiat", seenat_.load());
        copyXmlToBinary(x, out);
    }
    void setStateInformation(const void *data, int size) override {
        if (auto x = getXmlFromBinary(data, size)) {
            *gain_ = float(x->getDoubleAttribute("gain", 1.0));
            *blocktime_ = float(x->getDoubleAttribute("blocktime", 0.0));
            program_ = x->getIntAttribute("program", 0);
        }
    }

private:
    juce::AudioParameterFloat *gain_ = nullptr;
    juce::AudioParameterFloat *blocktime_ = nullptr;
    int program_ = 0;
    std::atomic<double> seenbpm_{0.0};
    std::atomic<int> seenplaying_{0};
    std::atomic<int> seenmidi_{0};  // MIDI events received, and the sample position of the first
    std::atomic<int> seenat_{-1};
};

}  // namespace

juce::AudioProcessor *JUCE_CALLTYPE createPluginFilter() { return new KivTestPlugin(); }
