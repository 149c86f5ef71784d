// The raw audio format: see rawaudioformat.h.
#include "media/rawaudioformat.h"

#include <cstring>

namespace kiv::media {

namespace {
// Turns headerless big-endian 32-bit words into JUCE samples and samples back into bytes. The
// format object makes a reader or a writer for a stream, and both then work from the fields of
// their JUCE base classes. The constructors fill those fields with fixed or given values, since
// the data has no header to take them from. Until lengthInSamples is set on a reader, its reads
// give silence.
const char *const kFormatName = "T31 Raw file";
}

T31RawAudioFormat::T31RawAudioFormat() : juce::AudioFormat(kFormatName, juce::StringArray(".data", ".raw")) {}
T31RawAudioFormat::~T31RawAudioFormat() = default;

juce::Array<int> T31RawAudioFormat::getPossibleSampleRates() {
    return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> T31RawAudioFormat::getPossibleBitDepths() { return {32}; }

juce::AudioFormatReader *T31RawAudioFormat::createReaderFor(juce::InputStream *stream, bool) {
    // Opening cannot fail here, so the flag about deleting the stream on failure has no case to
    // cover.
    return new T31RawAudioFormatReader(stream);
}

juce::AudioFormatWriter *T31RawAudioFormat::createWriterFor(juce::OutputStream *stream, double sampleRate,
                                                           unsigned int channels, int bitsPerSample,
                                                           const juce::StringPairArray &, int) {
    // No writer for 0 bits; the caller keeps the stream then, as with every format.
    if (bitsPerSample == 0) return nullptr;
    return new T31RawAudioFormatWriter(stream, sampleRate, channels, unsigned(bitsPerSample), false);
}

T31RawAudioFormatReader::T31RawAudioFormatReader(juce::InputStream *stream)
    : juce::AudioFormatReader(stream, kFormatName) {
    sampleRate = 44100;
    lengthInSamples = 0;
    bitsPerSample = 32;
    numChannels = 1;
    usesFloatingPointData = false;
}

bool T31RawAudioFormatReader::readSamples(int *const *dest, int numDest, int offset, juce::int64 start, int count) {
    juce::int64 left = lengthInSamples - start;
    // A request past the end is cleared first and then filled as far as data goes: with 100
    // samples, reading 64 from 80 gives 20 words and 44 zeros.
    if (left < count) {
        for (int c = 0; c < numDest; ++c)
            if (dest[c]) std::memset(dest[c] + offset, 0, sizeof(int) * size_t(count));
        count = int(juce::jmax<juce::int64>(left, 0));
    }
    if (count <= 0 || numDest < 1 || !dest[0]) return true;
    // Each word is 4 bytes, so sample 1000 starts at byte 4000.
    input->setPosition(start * 4);
    for (int i = 0; i < count; ++i) dest[0][offset + i] = input->readIntBigEndian();
    return true;
}

T31RawAudioFormatWriter::T31RawAudioFormatWriter(juce::OutputStream *stream, double rate, unsigned int channels,
                                                 unsigned int bits, bool floatingPoint)
    : juce::AudioFormatWriter(stream, kFormatName, rate, channels, bits) {
    usesFloatingPointData = floatingPoint;
}

bool T31RawAudioFormatWriter::write(const int **samples, int count) {
    // Only whole-byte depths of 1 to 4 bytes are stored; anything else writes nothing.
    if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) return false;
    if (count <= 0) return true;
    const size_t width = bitsPerSample / 8;
    const size_t bytes = width * size_t(count) * numChannels;
    // The block is kept between calls and grows only when a larger one is needed.
    if (blockSize_ < bytes) {
        block_.realloc(bytes);
        blockSize_ = bytes;
    }
    auto *out = reinterpret_cast<unsigned char *>(block_.get());
    for (int frame = 0; frame < count; ++frame) {
        bool ended = false;
        for (unsigned int channel = 0; channel < numChannels; ++channel) {
            // A null pointer ends the channel list. Entries after it are not read, and the
            // remaining channels are written as zeros to keep the frame size.
            if (!ended && !samples[channel]) ended = true;
            uint32_t v = ended ? 0u : uint32_t(samples[channel][frame]);
            // The top byte goes first: at 24 bits 0x12345678 is stored as 12 34 56.
            for (size_t b = 0; b < width; ++b) *out++ = uint8_t(v >> (24 - 8 * b));
        }
    }
    return output->write(block_.get(), bytes);
}

}  // namespace kiv::media
