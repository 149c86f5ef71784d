// The UI library's audio file formats on this machine: WAV, and FLAC and
// Ogg Vorbis through the system codec libraries, each written and read back.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace {

// At these values the tone lasts 0.1 s: 4410 frames at 44100 Hz.
constexpr double kSampleRate = 44100.0;
constexpr int kChannels = 2;
constexpr int kFrames = 4410;

// Channel 0 carries 441 Hz (100 frames a cycle) and channel 1 882 Hz (50 frames), so swapped or
// merged channels show up as error. The 0.5 peak keeps clear of clipping.
juce::AudioBuffer<float> makeTone()
{
    juce::AudioBuffer<float> buffer(kChannels, kFrames);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < kFrames; ++i)
            buffer.setSample(ch, i, 0.5f * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * (ch + 1) * i / kSampleRate));
    return buffer;
}

TEST(JuceAudioFormat, RoundTrip)
{
    struct Case {
        const char* extension;
        double tolerance; // error allowed after decoding, relative to the tone's RMS
        bool exactLength;
    };
    const Case cases[] = {
        { ".wav", 1.0e-3, true }, // 16-bit quantisation only
        { ".flac", 1.0e-3, true },
        { ".ogg", 0.15, false }, // lossy (measured 0.05 here)
    };

    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    const auto tone = makeTone();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // Null when no registered format claims the extension, as when the library is built
        // without that codec.
        auto* format = manager.findFormatForFileExtension(c.extension);
        ASSERT_NE(format, nullptr);

        // Declared outside the inner block because the writer must be destroyed first: that
        // finishes the file and deletes the stream, which trims this block to the bytes written.
        juce::MemoryBlock encoded;
        {
            auto* stream = new juce::MemoryOutputStream(encoded, false);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format->createWriterFor(stream, kSampleRate, kChannels, 16, {}, 0));
            // Comes before the assertion, which returns from the test on failure and would leak
            // the stream.
            if (writer == nullptr)
                delete stream; // the writer takes the stream only on success
            ASSERT_NE(writer, nullptr);
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, kFrames));
        }
        ASSERT_GT(encoded.getSize(), 0u);

        // The input stream refers to the bytes in encoded without copying them, so encoded has to
        // outlive the reader, which owns the stream.
        std::unique_ptr<juce::AudioFormatReader> reader(
            format->createReaderFor(new juce::MemoryInputStream(encoded, false), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, (unsigned) kChannels);
        EXPECT_EQ(reader->sampleRate, kSampleRate);
        if (c.exactLength)
            EXPECT_EQ(reader->lengthInSamples, kFrames);
        else
            EXPECT_GE(reader->lengthInSamples, kFrames);

        juce::AudioBuffer<float> decoded(kChannels, kFrames);
        ASSERT_TRUE(reader->read(&decoded, 0, kFrames, 0, true, true));
        double error = 0.0, signal = 0.0;
        for (int ch = 0; ch < kChannels; ++ch)
            for (int i = 0; i < kFrames; ++i) {
                const double d = decoded.getSample(ch, i) - tone.getSample(ch, i);
                error += d * d;
                signal += tone.getSample(ch, i) * tone.getSample(ch, i);
            }
        // Both sums cover the same samples, so their ratio's root is error RMS over tone RMS. The
        // tone's RMS is about 0.354, so 0.15 allows an error RMS near 0.053.
        EXPECT_LE(std::sqrt(error / signal), c.tolerance);
    }
}

} // namespace
