// The raw audio format: headerless sample data as a format of the UI library's
// audio-format framework, so that it can stand last in a format list. A file no
// other format recognises reads as big-endian 32-bit words of one channel, and
// samples are written big-endian and interleaved at 8, 16, 24 or 32 bits.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace kiv::media {

class T31RawAudioFormat : public juce::AudioFormat {
public:
    T31RawAudioFormat();
    ~T31RawAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    // Accepts every stream, whatever its contents.
    juce::AudioFormatReader *createReaderFor(juce::InputStream *stream, bool deleteStreamIfOpeningFails) override;
    using juce::AudioFormat::createWriterFor;
    // A writer of integer samples; null for 0 bits per sample.
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *stream, double sampleRate, unsigned int channels,
                                             int bitsPerSample, const juce::StringPairArray &metadata,
                                             int quality) override;
};

// Reads big-endian 32-bit words into the first destination channel. It cannot
// tell a file's length itself: its owner sets lengthInSamples.
class T31RawAudioFormatReader : public juce::AudioFormatReader {
public:
    explicit T31RawAudioFormatReader(juce::InputStream *stream);
    bool readSamples(int *const *destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
};

// Writes each 32-bit value's most significant bytes, big-endian, frame by frame.
class T31RawAudioFormatWriter : public juce::AudioFormatWriter {
public:
    T31RawAudioFormatWriter(juce::OutputStream *stream, double sampleRate, unsigned int channels,
                            unsigned int bitsPerSample, bool floatingPoint);
    bool write(const int **samplesToWrite, int numSamples) override;

private:
    juce::HeapBlock<char> block_;
    size_t blockSize_ = 0;
};

}  // namespace kiv::media
