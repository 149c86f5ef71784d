// The raw audio format and the `jsoundfile` object: sample conversions byte
// for byte, real files written by the UI library's writers and read back
// against libsndfile (an independent reader), AIFF loops and markers,
// playback positions and saving without losing the old file.
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "media/jsoundfile.h"
#include "media/rawaudioformat.h"
#include "support/support.h"
#include "support/tempfolder.h"

#if KIV_TEST_SNDFILE
#include <sndfile.h>
#endif

namespace {

using kiv::media::T31RawAudioFormat;
using kiv::media::T31RawAudioFormatWriter;

// Packs four characters with the first in the top byte, so "DATA" becomes 0x44415441. Going
// through uint8_t first keeps a character above 0x7F from spreading its sign over the higher
// bytes. The parameter has five elements for the terminator, so a text of another length does not
// compile.
constexpr uint32_t code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The bytes come out as two-digit groups with a space between them and none at the end, so 0A 0B
// compares as "0A 0B". Zero bytes give an empty string, which is how the tests recognise that
// nothing was written.
std::string hex(const void *data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", static_cast<const unsigned char *>(data)[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

// Writes one call's channels through a raw writer and answers the bytes.
std::string raw_bytes(int bits, std::vector<const int *> channels, int frames, int nchannels) {
    // The block outlives the writer, which takes over the stream and deletes it. The inner scope
    // ends both before the block is read, because the stream trims the block to the bytes really
    // written when it closes.
    juce::MemoryBlock block;
    auto *out = new juce::MemoryOutputStream(block, false);
    {
        T31RawAudioFormatWriter w(out, 44100, unsigned(nchannels), unsigned(bits), false);
        // The writer finds the end of the channel list by its null entry. The list was passed by
        // value, so the caller's vector is not changed.
        channels.push_back(nullptr);
        w.write(channels.data(), frames);
    }
    return hex(block.getData(), block.getSize());
}

TEST(RawAudioFormatTest, WriterStoresTheMostSignificantBytes) {
    // Integer samples are left-justified in 32 bits, so a smaller depth drops low bytes:
    // 0x12345678 keeps 12 at 8 bits and 12 34 at 16, the high byte first.
    const int v[] = {0x12345678};
    EXPECT_EQ(raw_bytes(8, {v}, 1, 1), "12");
    EXPECT_EQ(raw_bytes(16, {v}, 1, 1), "12 34");
    EXPECT_EQ(raw_bytes(24, {v}, 1, 1), "12 34 56");
    EXPECT_EQ(raw_bytes(32, {v}, 1, 1), "12 34 56 78");
    // Two frames of two channels: frame 0 gives 0A0B from a and 0102 from b, frame 1 gives 0C0D
    // and 0304. The low halves are zero because 16 bits do not store them.
    const int a[] = {0x0A0B0000, 0x0C0D0000}, b[] = {0x01020000, 0x03040000};
    EXPECT_EQ(raw_bytes(16, {a, b}, 2, 2), "0A 0B 01 02 0C 0D 03 04");  // interleaved
    // A null channel ends the list: it and every later channel write zeros.
    std::vector<const int *> gap = {a, nullptr, b};
    juce::MemoryBlock block;
    {
        // Built by hand because raw_bytes drops the result of write, and here the call must
        // succeed in spite of the gap. One frame of three 16-bit channels is six bytes, and b's 01
        // 02 is not among them.
        T31RawAudioFormatWriter w(new juce::MemoryOutputStream(block, false), 44100, 3, 16, false);
        EXPECT_TRUE(w.write(gap.data(), 1));
    }
    EXPECT_EQ(hex(block.getData(), block.getSize()), "0A 0B 00 00 00 00");
    // A depth that is not whole bytes writes nothing.
    EXPECT_EQ(raw_bytes(12, {v}, 1, 1), "");
}

TEST(RawAudioFormatTest, FormatAndReader) {
    T31RawAudioFormat format;
    EXPECT_EQ(format.getFormatName(), "T31 Raw file");
    EXPECT_TRUE(format.canHandleFile(juce::File("/tmp/x.raw")));
    EXPECT_TRUE(format.canHandleFile(juce::File("/tmp/x.data")));
    EXPECT_FALSE(format.canDoStereo());
    // A bit depth of 0 gets no writer, so the stream stays with the caller. That matters here,
    // since sink lives on the stack and a writer would delete it.
    juce::MemoryOutputStream sink;
    EXPECT_EQ(format.createWriterFor(&sink, 44100, 1, 0, {}, 0), nullptr);

    // Three 32-bit words with the high byte first, worth 1, 2 and 3 as integers.
    const unsigned char words[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    std::unique_ptr<juce::AudioFormatReader> r(
        format.createReaderFor(new juce::MemoryInputStream(words, sizeof words, false), true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numChannels, 1u);
    EXPECT_EQ(r->bitsPerSample, 32u);
    // With the length set to 3, a read of four samples from sample 1 finds only the words 2 and 3.
    // The other two places must be filled with zeros, and the 9s put there beforehand show that
    // they were really written.
    r->lengthInSamples = 3;
    int got[4] = {9, 9, 9, 9};
    int *dest[] = {got, nullptr};
    ASSERT_TRUE(r->readSamples(dest, 1, 0, 1, 4));
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(got[1], 3);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[3], 0);
    // Any bytes at all make a reader.
    std::unique_ptr<juce::AudioFormatReader> text(
        format.createReaderFor(new juce::MemoryInputStream("hello", 5, false), true));
    EXPECT_NE(text, nullptr);
}

// ---- the jsoundfile object -------------------------------------------------------

template <class R, class... A>
R call(void *x, const char *selector, A... args) {
    // Looks the method up by name and calls it through a function type built from the argument
    // types exactly as the caller passes them. Nothing converts them to what the method expects,
    // so callers must write 2L for a long and 44100.0 for a double.
    method m = object_method_direct_getmethod(x, gensym(selector));
    if (!m) ADD_FAILURE() << "no method " << selector;
    return kiv::method_as<R (*)(void *, A...)>(m)(x, args...);
}

// Each test gets a new object and its own temporary folders. The number in folder stands for
// "sounds", and some tests use path 0 as a second place to open files from.
class SoundFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class has to be registered before object_new can find it by name.
        kiv::media::jsoundfile_classinit();
        x = object_new(gensym("nobox"), gensym("jsoundfile"));
        // A fatal failure here makes the test framework skip the test body but still run TearDown,
        // which is why that one checks x before freeing it.
        ASSERT_NE(x, nullptr);
        folder = paths.add_folder("sounds");
    }
    void TearDown() override {
        if (x) object_free(x);
        // Posted messages are kept outside the fixture, so they are dropped here to keep the next
        // test from finding them.
        kiv::test::clear_posts();
    }

    long open(short path, const char *name, long channels = -1, unsigned long buffer = 0) {
        return call<long>(x, "open", long(path), name, channels, buffer);
    }
    std::vector<float> readfloats(unsigned long start, unsigned long count, long channels) {
        // The room is count frames times channels, interleaved. The -99 lies outside the range of
        // the samples used here, so a place the object did not fill cannot pass for silence.
        std::vector<float> out(count * size_t(channels), -99.f);
        call<void>(x, "readfloats", out.data(), start, count, channels);
        return out;
    }
    // The number of frames is the sample count divided by channels, so channels must not be 0 and
    // the samples should make up whole frames.
    long writefloats(const std::vector<float> &samples, long channels, long bits, char floatflag = 0) {
        return call<long>(x, "writefloats", samples.data(), (unsigned long)(samples.size() / size_t(channels)),
                          channels, bits, floatflag);
    }
    juce::File file(const std::string &leaf) const { return juce::File(paths.file(folder, leaf)); }

    kiv::test::TempFolder paths;
    short folder = 0;
    void *x = nullptr;
};

TEST_F(SoundFileTest, UnknownContentsOpenAsRawWords) {
    // The length 9 is given because the text holds zero bytes. Nine bytes are two whole 32-bit
    // words, and the last odd byte does not count towards the length.
    std::string words("\x40\x00\x00\x00\x00\x00\x00\x00\x12", 9);
    paths.write(0, "words.bin", words);
    ASSERT_EQ(open(0, "words.bin"), 0);
    EXPECT_EQ(call<long>(x, "getformat"), long(code("DATA")));
    EXPECT_EQ(call<long>(x, "getlength"), 2);
    EXPECT_FLOAT_EQ(readfloats(0, 1, 1)[0], 0.5f);
    // The same word read in two ways: 0x40000000 as an integer is 2^30 / 2^31 = 0.5, while as the
    // bits of a float it is 2.0. The attribute takes effect on the next read without opening the
    // file again.
    object_attr_setchar(x, gensym("forcefloat"), 1);
    EXPECT_FLOAT_EQ(readfloats(0, 1, 1)[0], 2.0f);
    EXPECT_NE(open(0, "missing.bin"), 0);
}

TEST_F(SoundFileTest, WriteFloatsRawBytes) {
    open(folder, "out.raw");  // no such file yet: the target is kept all the same
    call<long>(x, "format", long(code("DATA")));
    call<long>(x, "sr", 44100.0);
    // Values beyond full scale are clipped and the negative limit mirrors the positive one: 1.5
    // gives 7FFFFFFF and -1.5 gives 80000001. For 0.5 the product 1073741823.5 loses its fraction
    // and becomes 3FFFFFFF.
    ASSERT_EQ(writefloats({1.5f, -1.5f, 0.5f}, 1, 32), 0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file("out.raw").loadFileAsData(bytes));
    EXPECT_EQ(hex(bytes.getData(), bytes.getSize()), "7F FF FF FF 80 00 00 01 3F FF FF FF");
    // The scaling is still done in 32 bits and the low half cut off afterwards: -0.5 is C0000001
    // and keeps C0 00. Four bytes in place of the earlier twelve show that a save replaces the
    // file and does not append.
    ASSERT_EQ(writefloats({0.5f, -0.5f}, 2, 16), 0);
    bytes.reset();
    ASSERT_TRUE(file("out.raw").loadFileAsData(bytes));
    EXPECT_EQ(hex(bytes.getData(), bytes.getSize()), "3F FF C0 00");
    // Emptied first, so that the check for no messages sees only what the empty write posts.
    kiv::test::clear_posts();
    EXPECT_EQ(writefloats({}, 1, 16), -1);  // nothing to write, no message
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    call<long>(x, "format", long(code("WAVE")));
    // WAVE has no 7-bit form. Unlike the empty write above, this failure returns -1 together with
    // a message.
    EXPECT_EQ(writefloats({0.5f}, 1, 7), -1);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "jsoundfile_writefloats: bogus format specified"));
}

TEST_F(SoundFileTest, MonoMixOfFullScaleStereoDoesNotWrap) {
    juce::WavAudioFormat wav;
    {
        auto out = file("loud.wav").createOutputStream();
        // 24-bit integers (the UI library writes 32-bit WAV as floats).
        std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(out.release(), 44100, 2, 24, {}, 0));
        ASSERT_NE(w, nullptr);
        // Added as 32-bit integers, two full-scale samples would wrap to a small negative number,
        // so a mix done that way would come out near 0 and not near 1.
        std::vector<int> full(64, 0x7FFFFFFF);
        const int *lists[] = {full.data(), full.data(), nullptr};
        ASSERT_TRUE(w->write(lists, 64));
    }
    ASSERT_EQ(open(folder, "loud.wav"), 0);
    EXPECT_EQ(call<long>(x, "getformat"), long(code("WAVE")));
    // Asking for one channel of a stereo file mixes the two. The tolerance of 1e-6 leaves room for
    // the largest 24-bit sample, which is about 1.2e-7 below 1.
    std::vector<float> mono = readfloats(10, 4, 1);
    for (float v : mono) EXPECT_NEAR(v, 1.0f, 1e-6);
    // Reading both channels unmixed shows that the file itself holds full scale, so a wrong mono
    // value must come from the mix.
    std::vector<float> stereo = readfloats(10, 2, 2);
    for (float v : stereo) EXPECT_NEAR(v, 1.0f, 1e-6);
}

// A stereo sine of frames frames, written by the UI library's writer.
void write_sine(juce::AudioFormat &format, const juce::File &to, int bits, int quality, int frames) {
    // An output stream on an existing file continues at its end, so an older file of the same name
    // has to go first.
    to.deleteFile();
    auto out = to.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> w(format.createWriterFor(out.get(), 44100, 2, bits, {}, quality));
    ASSERT_NE(w, nullptr);
    // The writer owns the stream only once it exists. Releasing after the check lets the
    // unique_ptr close the stream if no writer was made, and prevents a double delete if one was.
    out.release();
    juce::AudioBuffer<float> b(2, frames);
    for (int i = 0; i < frames; ++i) {
        // The channels differ in level, frequency and phase, so swapped or doubled channels cannot
        // compare equal.
        b.setSample(0, i, 0.6f * std::sin(float(i) * 0.031f));
        b.setSample(1, i, 0.4f * std::sin(float(i) * 0.017f + 1.0f));
    }
    ASSERT_TRUE(w->writeFromAudioSampleBuffer(b, 0, frames));
}

TEST_F(SoundFileTest, RealFilesMatchAnIndependentReader) {
#if !KIV_TEST_SNDFILE
    GTEST_SKIP() << "libsndfile is not installed (scripts/setup.sh installs it)";
#else
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // A tolerance of 0 asks for floats that are exactly equal, which the lossless formats allow.
    // Ogg Vorbis is lossy and is decoded by two programs, so it gets 1e-6.
    struct Case {
        const char *leaf;
        juce::AudioFormat *format;
        int bits;
        uint32_t code;
        double tolerance;
    };
    const Case cases[] = {
        {"sine.wav", &wav, 16, code("WAVE"), 0},
        {"sine.aif", &aiff, 24, code("AIFF"), 0},
        {"sine.flac", &flac, 24, code("FLAC"), 0},
        {"sine.ogg", &ogg, 16, code("????"), 1e-6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        write_sine(*c.format, file(c.leaf), c.bits, c.format == &ogg ? 5 : 0, 4000);
        // The first round opens the file in the sounds folder, the second a copy of the same bytes
        // under path 0. libsndfile reads the one in the sounds folder both times, so both ways of
        // opening must give the same samples.
        for (short path : {folder, short(0)}) {
            if (path == 0) paths.write(0, c.leaf, paths.read(folder, c.leaf));
            ASSERT_EQ(open(path, c.leaf), 0);
            EXPECT_EQ(call<long>(x, "getformat"), long(c.code));
            SF_INFO info{};
            SNDFILE *sf = sf_open(file(c.leaf).getFullPathName().toRawUTF8(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr);
            EXPECT_EQ(call<long>(x, "getlength"), long(info.frames));
            EXPECT_EQ(call<long>(x, "getchannelcount"), 2);
            // Room for 1000 frames of two channels. Both readers start at frame 1000 of 4000,
            // which tests seeking as well as decoding; sf_readf_float counts in frames, not in
            // single values.
            std::vector<float> want(2000);
            sf_seek(sf, 1000, SEEK_SET);
            ASSERT_EQ(sf_readf_float(sf, want.data(), 1000), 1000);
            sf_close(sf);
            std::vector<float> got = readfloats(1000, 1000, 2);
            // Differences are counted, so that a broken reader gives one failure and not up to
            // 2000.
            size_t differ = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (c.tolerance == 0 ? got[i] != want[i] : std::fabs(got[i] - want[i]) > c.tolerance) ++differ;
            EXPECT_EQ(differ, 0u) << "first: " << got[0] << " vs " << want[0];
        }
    }
#endif
}

// An AIFF file with an instrument chunk (sustain loop from marker 2 to 3) and
// three markers, 16-bit mono.
std::string aiff_with_loops() {
    // AIFF stores its numbers with the high byte first, so the shifts go from 24 down to 0.
    auto be32 = [](std::string &s, uint32_t v) {
        for (int k = 24; k >= 0; k -= 8) s += char(v >> k);
    };
    auto be16 = [](std::string &s, uint32_t v) { s += char(v >> 8), s += char(v); };
    std::string comm, mark, inst, ssnd;
    be16(comm, 1), be32(comm, 4000), be16(comm, 16);
    // The sample rate is an 80-bit extended float: exponent 0x400E less the bias 16383 is 15, and
    // with the mantissa starting AC44 that is 44100.
    comm += std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    be16(mark, 3);
    // A marker is its id, its frame position and a name led by its length. The literal is split
    // because "\x01a" would be read as one hex escape. Names are padded to an even size, hence the
    // zero after "bc" in the next marker.
    be16(mark, 1), be32(mark, 500), mark += std::string("\x01" "a", 2);
    be16(mark, 2), be32(mark, 1000), mark += std::string("\x02" "bc\0", 4);
    be16(mark, 3), be32(mark, 3000), mark += std::string("\x01" "d", 2);
    // Base note 60, detune 5, notes 0 to 127 and velocities 1 to 126. The gain after it, 0xFFFD,
    // is -3 as a signed 16-bit number, followed by loop mode 1 from marker 2 to marker 3 and an
    // empty release loop.
    inst = std::string("\x3C\x05\x00\x7F\x01\x7E", 6);
    be16(inst, 0xFFFD), be16(inst, 1), be16(inst, 2), be16(inst, 3), be16(inst, 0), be16(inst, 0), be16(inst, 0);
    be32(ssnd, 0), be32(ssnd, 0);
    // 4000 mono frames of two bytes, matching the frame count in COMM. The two zero words before
    // them are the chunk's offset and block size.
    ssnd += std::string(8000, '\x01');
    std::string body = "AIFF";
    // The payloads are 18, 28, 20 and 8008 bytes long. All are even, so no chunk needs a pad byte;
    // a changed payload of odd length would.
    for (auto &[id, payload] : std::vector<std::pair<std::string, std::string>>{
             {"COMM", comm}, {"MARK", mark}, {"INST", inst}, {"SSND", ssnd}}) {
        body += id;
        be32(body, uint32_t(payload.size()));
        body += payload;
    }
    std::string file = "FORM";
    be32(file, uint32_t(body.size()));
    return file + body;
}

TEST_F(SoundFileTest, AiffLoopsAndMarkers) {
    paths.write(folder, "loops.aif", aiff_with_loops());
    ASSERT_EQ(open(folder, "loops.aif"), 0);
    EXPECT_EQ(call<long>(x, "getformat"), long(code("AIFF")));
    EXPECT_EQ(call<long>(x, "getsustainloopmode"), 1);
    // The loop ends are marker ids, not frames. searchmarkers turns them into positions, 2 into
    // 1000 and 3 into 3000, and answers 0 for an id the file does not have.
    EXPECT_EQ(call<long>(x, "getsustainloopstart"), 2);
    EXPECT_EQ(call<long>(x, "getsustainloopend"), 3);
    EXPECT_EQ(call<long>(x, "getbasepitch"), 60);
    EXPECT_EQ(call<long>(x, "gethighvelocity"), 126);
    EXPECT_EQ(call<long>(x, "getgain"), -3);
    EXPECT_EQ(call<long>(x, "searchmarkers", 2L), 1000);
    EXPECT_EQ(call<long>(x, "searchmarkers", 3L), 3000);
    EXPECT_EQ(call<long>(x, "searchmarkers", 9L), 0);
    // A WAVE file has no markers; the instrument values stay.
    juce::WavAudioFormat wav;
    write_sine(wav, file("plain.wav"), 16, 0, 100);
    ASSERT_EQ(open(folder, "plain.wav"), 0);
    EXPECT_EQ(call<long>(x, "searchmarkers", 2L), 0);
    EXPECT_EQ(call<long>(x, "getsustainloopstart"), 2);
}

TEST_F(SoundFileTest, PlaybackPositionsAndTheEndCallback) {
    juce::WavAudioFormat wav;
    write_sine(wav, file("play.wav"), 16, 0, 4096);
    ASSERT_EQ(open(folder, "play.wav", 2, 1024), 0);
    double rate = 44100;
    call<void>(x, "preparetoplay", 256L, &rate);
    int ends = 0;
    // The unary plus turns the lambda into a plain function pointer, which call needs because it
    // hands arguments on with the type they have.
    call<void>(x, "setcallback", static_cast<void *>(&ends), +[](void *p) { ++*static_cast<int *>(p); });
    std::vector<double> left(256), right(256);
    double *outs[] = {left.data(), right.data()};
    auto play = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) call<void>(x, "playsamples", 2L, 256L, outs);
    };
    auto position = [&] {
        double p = -1;
        call<void>(x, "getposition", &p);
        return p;
    };
    call<void>(x, "start");
    play(4);
    double at = position();
    // Positions are fractions of the file: four blocks of 256 frames out of 4096 are 0.25. The
    // margin of 0.02 is about 82 frames.
    EXPECT_NEAR(at, 1024.0 / 4096, 0.02);
    EXPECT_NE(left[100], 0.0);
    call<void>(x, "stop");
    play(1);
    EXPECT_EQ(position(), at);
    EXPECT_EQ(ends, 1);  // a start that stopped is over
    call<void>(x, "resume");
    play(2);
    EXPECT_NEAR(position(), at + 512.0 / 4096, 0.02);
    // start goes back to the beginning, unlike resume, which went on from the kept position. One
    // block later the position is 256 / 4096 = 0.0625.
    call<void>(x, "start");
    play(1);
    EXPECT_NEAR(position(), 256.0 / 4096, 0.02);
    // With the block before, 21 blocks ask for 5376 frames of a 4096-frame file. The end is
    // reported once, and the blocks that follow it do not report it again.
    play(20);  // past the end
    EXPECT_EQ(ends, 2);
    play(2);
    EXPECT_EQ(ends, 2);
    // A block longer than the rest of the buffer wraps instead of running past it.
    std::vector<double> l(1500), r(1500);
    double *big[] = {l.data(), r.data()};
    call<void>(x, "start");
    // 1500 frames are more than the 256 announced to preparetoplay and the 1024 given as buffer to
    // open. No sample is compared here; the calls just have to return.
    call<void>(x, "playsamples", 2L, 1500L, big);
    call<void>(x, "playsamples", 2L, 1500L, big);
}

TEST_F(SoundFileTest, FailedSavesKeepTheOldFile) {
    juce::WavAudioFormat wav;
    write_sine(wav, file("keep.wav"), 16, 0, 500);
    const std::string before = paths.read(folder, "keep.wav");
    ASSERT_EQ(open(folder, "keep.wav"), 0);
    call<long>(x, "sr", 44100.0);
    // 2000 samples are 1000 stereo frames, or 4000 bytes at 16 bits, well over the limit of 1000
    // bytes set below.
    std::vector<float> samples(2000, 0.25f);
    {
        // The disk fills part way: the old file stays as it was.
        kiv::test::FileSizeLimit limit(1000);
        EXPECT_EQ(writefloats(samples, 2, 16), -1);
    }
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(),
                                    "jsoundfile_writefloats: not enough memory for file, try running in 64-bits"));
    EXPECT_EQ(paths.read(folder, "keep.wav"), before);
    // The listing shows that the failed save left no half-written file beside the old one.
    EXPECT_EQ(paths.list(folder), std::vector<std::string>{"keep.wav"});

    // Root may write in spite of the permission bits, so this part would not fail as expected
    // there.
    if (geteuid() != 0) {
        // A folder that cannot take a new file: no stream, the old file intact.
        const std::string dir = paths.folder(folder);
        chmod(dir.c_str(), 0555);
        EXPECT_EQ(writefloats(samples, 2, 16), -1);
        // Write permission comes back before the checks, as the save further down needs it.
        chmod(dir.c_str(), 0755);
        EXPECT_TRUE(kiv::test::has_post(
            kiv::test::drain_posts(),
            "jsoundfile_writefloats: could not create output stream. check permissions of output directory."));
        EXPECT_EQ(paths.read(folder, "keep.wav"), before);
    }

    // A save over the file that is open for reading replaces it whole.
    ASSERT_EQ(writefloats(samples, 2, 16), 0);
    // Opened again to read the new contents: 1000 frames now, where the old file had 500.
    ASSERT_EQ(open(folder, "keep.wav"), 0);
    EXPECT_EQ(call<long>(x, "getlength"), 1000);
    EXPECT_NEAR(readfloats(10, 1, 2)[0], 0.25f, 1e-4);
}

TEST_F(SoundFileTest, FloatAiffIsWrittenAsAifc) {
    open(folder, "f.aif");
    call<long>(x, "format", long(code("AIFF")));
    call<long>(x, "sr", 48000.0);
    // The last argument asks for float samples. 1.5 must come back unclipped, unlike in the
    // integer files, and all four values are exact in binary, so the final comparison needs no
    // tolerance.
    ASSERT_EQ(writefloats({0.25f, -0.5f, 0.75f, 1.5f}, 2, 32, 1), 0);
    sndfile_description d{};
    ASSERT_EQ(sndfile_info("f.aif", folder, code("AIFF"), &d), 0);
    EXPECT_EQ(d.format, code("FL32"));
    EXPECT_EQ(d.framecount, 2u);
    EXPECT_EQ(d.samplerate, 48000);
    ASSERT_EQ(open(folder, "f.aif"), 0);
    std::vector<float> back = readfloats(0, 2, 2);
    EXPECT_EQ(back, (std::vector<float>{0.25f, -0.5f, 0.75f, 1.5f}));
}

}  // namespace
