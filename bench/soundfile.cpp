// Reading ten minutes of stereo 24-bit sound as floats in blocks of 4,096
// frames: the sound-file object's readfloats against the UI library's own
// reader into the same 32-bit integer buffers, scaled to floats the same way.
// WAV and FLAC files are written once by the UI library's writers into a
// temporary folder. Aim: readfloats within 1.2 times the library's reader.
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "media/jsoundfile.h"

namespace {

// Two timed functions, readfloats and library, walk the same file from start to end once per
// benchmark iteration. Both first ask sound for the file, which it keeps in one directory for the
// whole run, so whichever benchmark of a format runs first writes it, before its timed loop
// starts. Both leave interleaved stereo floats in a buffer of 8,192 and report frames as items, so
// their rates can be compared directly.
constexpr int kRate = 44100;
constexpr int kFrames = kRate * 600;
constexpr int kBlock = 4096;

// The benchmark's own folder of files, removed at exit.
std::string g_folder;
// g_remove is defined after g_folder and so is destroyed before it, which keeps the string alive
// while this destructor reads it. An empty name means that no folder was made.
struct RemoveFolder {
    ~RemoveFolder() {
        std::error_code ec;
        if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
    }
} g_remove;

juce::File folder() {
    if (g_folder.empty()) {
        juce::File d = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("kiv-bench-soundfile-" + juce::String(juce::Time::currentTimeMillis()));
        d.createDirectory();
        g_folder = d.getFullPathName().toStdString();
    }
    return juce::File(g_folder);
}

// The file of a format, written on first use.
juce::File sound(juce::AudioFormat &format, const char *leaf) {
    juce::File f = folder().getChildFile(leaf);
    if (f.existsAsFile()) return f;
    auto out = f.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> w(format.createWriterFor(out.get(), kRate, 2, 24, {}, 0));
    if (!w) return {};
    // The writer owns the stream from here on, so the unique_ptr must let go of it or it would be
    // deleted twice. When no writer was made, the early return above leaves the stream with out,
    // which deletes it.
    out.release();
    juce::AudioBuffer<float> b(2, kBlock);
    for (int at = 0; at < kFrames; at += kBlock) {
        // The length is not a whole number of blocks: 6,459 blocks cover 26,456,064 of the
        // 26,460,000 frames, so the last turn writes only 3,936.
        const int n = std::min(kBlock, kFrames - at);
        for (int i = 0; i < n; ++i) {
            b.setSample(0, i, 0.5f * std::sin(float(at + i) * 0.031f));
            b.setSample(1, i, 0.3f * std::sin(float(at + i) * 0.017f));
        }
        w->writeFromAudioSampleBuffer(b, 0, n);
    }
    return f;
}

// The function pointer type is built from the arguments exactly as passed, with no conversion to
// the method's real parameters. Callers must therefore spell the types out, as in long(path), -1L
// or 0UL. The selector is looked up again on each call, so that lookup is part of the timed reads.
template <class R, class... A>
R call(void *x, const char *selector, A... args) {
    return kiv::method_as<R (*)(void *, A...)>(object_method_direct_getmethod(x, gensym(selector)))(x, args...);
}

void readfloats(benchmark::State &state, juce::AudioFormat &format, const char *leaf) {
    const juce::File f = sound(format, leaf);
    kiv::media::jsoundfile_classinit();
    void *x = object_new(gensym("nobox"), gensym("jsoundfile"));
    short path = 0;
    char name[PATH_NAME_MAX] = {};
    if (!x || path_frompathname(f.getFullPathName().toRawUTF8(), &path, name) != 0 ||
        call<long>(x, "open", long(path), static_cast<const char *>(name), -1L, 0UL) != 0) {
        state.SkipWithError("the file did not open");
        return;
    }
    std::vector<float> out(size_t(kBlock) * 2);
    for (auto _ : state) {
        for (unsigned long at = 0; at < unsigned(kFrames); at += kBlock) {
            call<void>(x, "readfloats", out.data(), at, (unsigned long)kBlock, 2L);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    object_free(x);
}

void library(benchmark::State &state, juce::AudioFormat &format, const char *leaf) {
    const juce::File f = sound(format, leaf);
    // The reader takes over the stream, and the true makes JUCE delete it even when no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> r(format.createReaderFor(f.createInputStream().release(), true));
    if (!r) {
        state.SkipWithError("the file did not open");
        return;
    }
    std::vector<int> left(kBlock), right(kBlock);
    std::vector<float> out(size_t(kBlock) * 2);
    int *dest[] = {left.data(), right.data(), nullptr};
    for (auto _ : state) {
        for (int at = 0; at < kFrames; at += kBlock) {
            // The last turn starts at frame 26,456,064 and asks for 160 frames more than the file
            // holds; JUCE fills those with zeros.
            r->read(dest, 2, at, kBlock, true);
            for (int i = 0; i < kBlock; ++i) {
                // JUCE puts 24-bit samples in the top bits of the int, so full scale is 2^31:
                // 1,073,741,824 becomes 0.5. The product is taken in double, which holds any
                // 32-bit int exactly, and is rounded once, to float.
                out[size_t(i) * 2] = float(left[size_t(i)] * (1.0 / 2147483648.0));
                out[size_t(i) * 2 + 1] = float(right[size_t(i)] * (1.0 / 2147483648.0));
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

juce::WavAudioFormat g_wav;
juce::FlacAudioFormat g_flac;

void BM_ReadFloatsWav(benchmark::State &s) { readfloats(s, g_wav, "ten.wav"); }
void BM_LibraryReaderWav(benchmark::State &s) { library(s, g_wav, "ten.wav"); }
void BM_ReadFloatsFlac(benchmark::State &s) { readfloats(s, g_flac, "ten.flac"); }
void BM_LibraryReaderFlac(benchmark::State &s) { library(s, g_flac, "ten.flac"); }

BENCHMARK(BM_ReadFloatsWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryReaderWav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFloatsFlac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryReaderFlac)->Unit(benchmark::kMillisecond);

}  // namespace
