// Message buffers: parsing a 1 MB message text into a buffer, writing the
// buffer back as text, and evaluating a ten-atom message to a named receiver.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// About 1 MB of messages mixing symbols, longs, floats, quoted symbols,
// dollar arguments and both separators.
const std::string &message_text() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 1000000; i++) {
            t += "receiver" + std::to_string(i % 97) + " set " + std::to_string(i) + " -3.25 \"two words\" $1 ";
            t += "name_" + std::to_string(i % 13) + " 0.5, " + std::to_string(-i) + " $1-gain;\n";
        }
        return t;
    }();
    return text;
}

sysmem_handle *text_handle() {
    const std::string &t = message_text();
    sysmem_handle *h = sysmem_newhandle(t.size());
    std::memcpy(h->data, t.data(), t.size());
    return h;
}

void BM_BinbufParse1MB(benchmark::State &state) {
    sysmem_handle *h = text_handle();
    binbuf *b = binbuf_new();
    for (auto _ : state) benchmark::DoNotOptimize(binbuf_text(b, h, long(h->length)));
    state.SetBytesProcessed(int64_t(state.iterations()) * h->length);
    state.counters["atoms"] = b->count;
    freeobject(b);
    sysmem_freehandle(h);
}
BENCHMARK(BM_BinbufParse1MB)->Unit(benchmark::kMillisecond);

void BM_BinbufToText1MB(benchmark::State &state) {
    sysmem_handle *h = text_handle();
    binbuf *b = binbuf_new();
    binbuf_text(b, h, long(h->length));
    sysmem_handle *out = sysmem_newhandle(0);
    long size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(binbuf_totext(b, out, &size));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    sysmem_freehandle(out);
    freeobject(b);
    sysmem_freehandle(h);
}
BENCHMARK(BM_BinbufToText1MB)->Unit(benchmark::kMillisecond);

int64_t g_sink = 0;
void *m_gimme(void *x, symbol *, long argc, atom *) {
    g_sink += argc;
    return x;
}
void *ignore_new() { return nullptr; }

// One message of ten atoms after its receiver's name, with two "$" arguments.
void BM_BinbufEvalTenAtoms(benchmark::State &state) {
    class_record *c = class_new("bench_binbuf_receiver", kiv::as_method(&ignore_new), nullptr,
                                long(sizeof(object_header)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&m_gimme), "anything", atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    void *receiver = object_alloc(c);
    gensym("bench_binbuf_r")->thing = receiver;
    binbuf *b = binbuf_new();
    std::string t = "bench_binbuf_r go 1 2 3.5 four $1 6 seven 8.25 $2;";
    sysmem_handle *h = sysmem_newhandle(t.size());
    std::memcpy(h->data, t.data(), t.size());
    binbuf_text(b, h, long(t.size()));
    atom args[2];
    atom_setsym(&args[0], gensym("five"));
    atom_setlong(&args[1], 9);
    g_sink = 0;
    for (auto _ : state) benchmark::DoNotOptimize(binbuf_eval(b, 2, args, nullptr));
    // Arguments the receiver got per evaluation (ten atoms less the selector).
    state.counters["received"] = double(g_sink) / double(state.iterations());
    gensym("bench_binbuf_r")->thing = nullptr;
    sysmem_freehandle(h);
    freeobject(b);
    freeobject(receiver);
}
BENCHMARK(BM_BinbufEvalTenAtoms);

}  // namespace
