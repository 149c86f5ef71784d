// Patcher content through text channels: a compressed round trip of 5 MB of
// JSON (marked text written and read back) beside the UI library's zlib
// streams alone on the same bytes (aim: within 1.5x), and 10,000 questions
// for the kinds of an unchanged 1 MB clipboard beside one classification of
// it with the cache bypassed (aim: the 10,000 within 2x of the one).
#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

#include "boxes/clipboard.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/clipboard.h"

namespace {

// About size bytes of patcher-like JSON (box entries with varied numbers).
std::string patcher_json(size_t size) {
    std::string s = R"({"boxes":[)";
    for (int i = 0; s.size() < size; ++i) {
        if (i) s += ",";
        s += R"({"box":{"id":"obj-)" + std::to_string(i) + R"(","kivclass":"newobj","text":"pack )" +
             std::to_string(i * 7 % 1000) + R"( 0.5 foo","patching_rect":[)" + std::to_string(i % 600) + "," +
             std::to_string(i * 13 % 800) + R"(,60,22],"numinlets":2,"numoutlets":1}})";
    }
    return s + R"(],"lines":[]})";
}

const std::string &json5mb() {
    static const std::string s = patcher_json(5u << 20);
    return s;
}

void BM_CompressedRoundTrip(benchmark::State &state) {
    const std::string &json = json5mb();
    sysmem_handle *text = sysmem_newhandle(0);
    sysmem_handle *back = sysmem_newhandle(0);
    for (auto _ : state) {
        compression_compressjson(json.data(), long(json.size()), text);
        const long n = long(std::strlen(text->data));
        compression_decompressjson(text->data, n, back);
        benchmark::DoNotOptimize(back->data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
    sysmem_freehandle(text);
    sysmem_freehandle(back);
}
BENCHMARK(BM_CompressedRoundTrip)->Unit(benchmark::kMillisecond);

// The same deflate and inflate through the UI library's streams, nothing else.
void BM_ZlibStreamsAlone(benchmark::State &state) {
    const std::string &json = json5mb();
    for (auto _ : state) {
        juce::MemoryOutputStream packed;
        {
            juce::GZIPCompressorOutputStream z(packed, 9);
            z.write(json.data(), json.size());
        }
        juce::MemoryInputStream source(packed.getData(), packed.getDataSize(), false);
        juce::GZIPDecompressorInputStream z(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
        juce::MemoryBlock out;
        z.readIntoMemoryBlock(out);
        benchmark::DoNotOptimize(out.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
BENCHMARK(BM_ZlibStreamsAlone)->Unit(benchmark::kMillisecond);

void clipboard_start() {
    static bool started = false;
    if (started) return;
    started = true;
    patcher_classes_init();
    kiv::os::clipboard_use_fake(true);
    kiv::os::clipboard_fake_put_text(patcher_json(1u << 20));
}

// 10,000 menu updates asking for the kinds of an unchanged clipboard.
void BM_DataTypes10000Unchanged(benchmark::State &state) {
    clipboard_start();
    clipboard_getdatatypes();  // the one classification the cache keeps
    for (auto _ : state) {
        long bits = 0;
        for (int i = 0; i < 10000; ++i) bits |= clipboard_getdatatypes();
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_DataTypes10000Unchanged)->Unit(benchmark::kMicrosecond);

// One classification of the 1 MB text: read, then tested (no cache).
void BM_DataTypesOneClassification(benchmark::State &state) {
    clipboard_start();
    for (auto _ : state) {
        long length = 0;
        sysmem_handle *h = sysmem_newhandle(0);
        clipboard_gettext(&length, h);
        benchmark::DoNotOptimize(kiv::clipboard_textkind(h->data, length));
        sysmem_freehandle(h);
    }
}
BENCHMARK(BM_DataTypesOneClassification)->Unit(benchmark::kMicrosecond);

}  // namespace
