// Cost of reading XML: parsing a document of about 1 MB (records with
// attributes, text, comments and CDATA, like a reference page) into a new
// document tree and freeing it, and writing that tree back to memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "data/xmltree.h"
#include "kiv/kiv.h"
#include "kiv/sysfile.h"
#include "kiv/xmltree.h"

namespace {

// Built on the first call and then shared by both benchmarks, which fetch it before their loops so
// that building it is not timed.
const std::string &document_text() {
    static const std::string text = [] {
        std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<reference name=\"bench\">\n";
        char buf[512];
        // The size is tested before each entry, so the text ends slightly over 1,000,000 bytes. An
        // entry takes roughly 300 bytes and fits the buffer.
        for (int i = 0; t.size() < 1000000; i++) {
            std::snprintf(buf, sizeof buf,
                          "  <entry id=\"%d\" kind=\"method\" args=\"1 2.5 sym\">\n"
                          "    <name>message_%d</name>\n"
                          "    <!-- entry %d -->\n"
                          "    <description>Sends the value &amp; its index to outlet %d, "
                          "after &lt;checking&gt; the range.</description>\n"
                          "    <example><![CDATA[if (a < b) out(a);]]></example>\n"
                          "  </entry>\n",
                          i, i, i, i % 4);
            t += buf;
        }
        t += "</reference>\n";
        return t;
    }();
    return text;
}

void BM_XmlParse1MB(benchmark::State &state) {
    kiv::xmltree_classinit();
    const std::string &text = document_text();
    for (auto _ : state) {
        xmltree_document *doc = xmltree_document_new(nullptr, 0, nullptr);
        long r = xmltree_document_readbuffer(doc, text.data(), int32_t(text.size()));
        benchmark::DoNotOptimize(r);
        // Freeing the tree is kept out of the timing, so the result is the cost of creating and
        // parsing alone.
        state.PauseTiming();
        object_free(doc);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_XmlParse1MB)->Unit(benchmark::kMillisecond);

// Parses the text once before the loop, then writes that same tree to a new memory file on each
// pass.
void BM_XmlWrite1MB(benchmark::State &state) {
    kiv::xmltree_classinit();
    const std::string &text = document_text();
    xmltree_document *doc = xmltree_document_new(nullptr, 0, nullptr);
    xmltree_document_readbuffer(doc, text.data(), int32_t(text.size()));
    int64_t bytes = 0;
    for (auto _ : state) {
        // The handle starts empty and the file is opened growable, so growing the memory is part
        // of the timed cost.
        sysmem_handle *h = sysmem_newhandle(0);
        sysfile *f = nullptr;
        sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f);
        benchmark::DoNotOptimize(xmltree_document_writefile(doc, f));
        sysfile_close(f);
        // Taken before the handle is freed. The throughput therefore counts bytes written, which
        // may differ from the source text's size.
        bytes = h->length;
        sysmem_freehandle(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    object_free(doc);
}
BENCHMARK(BM_XmlWrite1MB)->Unit(benchmark::kMillisecond);

}  // namespace
