// Cost of the JSON reader and writer on patcher-like documents of about 1 and
// 5 MB (a dictionary of boxes with ids, class names, rectangles, texts and
// outlet types, and patch cords), measured side by side with RapidJSON's DOM
// parse and writers on the same text; lookups by key in the parsed document;
// and the costs of the live-block registry that every block allocation pays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "data/json.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"

namespace {

symbol *K(const char *name) { return gensym(name); }

// A patcher dictionary with about bytes of JSON text.
dictionary *make_patcher(size_t bytes) {
    kiv::json_classinit();
    dictionary *patcher = dictionary_new();
    dictionary_appendlong(patcher, K("fileversion"), 1);
    dictionary *version = dictionary_new();
    dictionary_appendlong(version, K("major"), 8);
    dictionary_appendlong(version, K("minor"), 6);
    dictionary_appendstring(version, K("architecture"), "x64");
    dictionary_appenddictionary(patcher, K("appversion"), version);
    atom rect[] = {{}, {}, {}, {}};
    for (int i = 0; i < 4; i++) atom_setfloat(&rect[i], 100.0 * (i + 1));
    dictionary_appendatoms(patcher, K("rect"), 4, rect);
    dictionary_appendstring(patcher, K("default_fontname"), "Arial");
    dictionary_appendfloat(patcher, K("default_fontsize"), 12.0);

    // About 410 bytes of text for a box and its cord.
    const size_t boxes = bytes / 410 + 1;
    atom *box_atoms = static_cast<atom *>(sysmem_newptr(boxes * sizeof(atom)));
    atom *line_atoms = static_cast<atom *>(sysmem_newptr(boxes * sizeof(atom)));
    char text[256];
    for (size_t i = 0; i < boxes; i++) {
        dictionary *box = dictionary_new();
        std::snprintf(text, sizeof text, "obj-%zu", i + 1);
        dictionary_appendstring(box, K("id"), text);
        dictionary_appendstring(box, K("maxclass"), i % 3 ? "newobj" : "message");
        dictionary_appendlong(box, K("numinlets"), 2);
        dictionary_appendlong(box, K("numoutlets"), 1);
        atom outlettype;
        atom_setsym(&outlettype, K(i % 2 ? "signal" : ""));
        dictionary_appendatoms(box, K("outlettype"), 1, &outlettype);
        atom r[4];
        atom_setfloat(&r[0], 15.0 + double(i % 40) * 37.5);
        atom_setfloat(&r[1], 20.0 + double(i / 40) * 22.0);
        atom_setfloat(&r[2], 87.0);
        atom_setfloat(&r[3], 22.0);
        dictionary_appendatoms(box, K("patching_rect"), 4, r);
        std::snprintf(text, sizeof text, "cycle~ %zu @phase 0.25 \"quoted\\text\"", 100 + i);
        dictionary_appendstring(box, K("text"), text);
        dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, K("box"), box);
        atom_setobj(&box_atoms[i], wrap);

        dictionary *line = dictionary_new();
        atom ends[2];
        std::snprintf(text, sizeof text, "obj-%zu", i + 1);
        atom_setsym(&ends[0], K(text));
        atom_setlong(&ends[1], 0);
        dictionary_appendatoms(line, K("source"), 2, ends);
        std::snprintf(text, sizeof text, "obj-%zu", (i + 7) % boxes + 1);
        atom_setsym(&ends[0], K(text));
        dictionary_appendatoms(line, K("destination"), 2, ends);
        dictionary *lwrap = dictionary_new();
        dictionary_appenddictionary(lwrap, K("patchline"), line);
        atom_setobj(&line_atoms[i], lwrap);
    }
    dictionary_appendatoms(patcher, K("boxes"), long(boxes), box_atoms);
    dictionary_appendatoms(patcher, K("lines"), long(boxes), line_atoms);
    sysmem_freeptr(box_atoms);
    sysmem_freeptr(line_atoms);

    dictionary *top = dictionary_new();
    dictionary_appenddictionary(top, K("patcher"), patcher);
    return top;
}

std::string write_text(dictionary *d) {
    jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    sysmem_handle *h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text(h->data);
    object_free(w);
    return text;
}

struct Document {
    dictionary *dict = nullptr;
    std::string text;
    rapidjson::Document rapid;  // the same text parsed by RapidJSON
};

const Document &document(size_t megabytes) {
    static Document docs[8];
    Document &doc = docs[megabytes];
    if (!doc.dict) {
        doc.dict = make_patcher(megabytes << 20);
        doc.text = write_text(doc.dict);
        doc.rapid.Parse(doc.text.data(), doc.text.size());
    }
    return doc;
}

void set_text_counters(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["text_bytes"] = double(bytes);
}

// ---- reading ------------------------------------------------------------------------------

void BM_JsonParsePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a{};
        long result = jsonreader_parse(r, doc.text.data(), long(doc.text.size()), &a);
        if (result != 0 || a.tag != atomtype_obj) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        object_free(a.value.o);
        state.ResumeTiming();
    }
    object_free(r);
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_JsonParsePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// RapidJSON's DOM parse of the same text (its default: strings copied into
// the document's pool; the document is released outside the timing).
void BM_RapidJsonParsePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    for (auto _ : state) {
        auto *d = new rapidjson::Document;
        d->Parse(doc.text.data(), doc.text.size());
        if (d->HasParseError() || !d->IsObject()) {
            state.SkipWithError("parse failed");
            delete d;
            break;
        }
        state.PauseTiming();
        delete d;
        state.ResumeTiming();
    }
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_RapidJsonParsePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The parse and the freeing of what it built, as a reader of files pays both.
void BM_JsonParseAndFreePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a{};
        jsonreader_parse(r, doc.text.data(), long(doc.text.size()), &a);
        if (a.tag == atomtype_obj) object_free(a.value.o);
    }
    object_free(r);
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_JsonParseAndFreePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_RapidJsonParseAndFreePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.text.data(), doc.text.size());
        benchmark::DoNotOptimize(d.IsObject());
    }
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_RapidJsonParseAndFreePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The freeing alone of what a parse built (the parse is paused).
void BM_JsonFreePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        state.PauseTiming();
        atom a{};
        jsonreader_parse(r, doc.text.data(), long(doc.text.size()), &a);
        state.ResumeTiming();
        if (a.tag == atomtype_obj) object_free(a.value.o);
    }
    object_free(r);
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_JsonFreePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The state machine alone: an array of 1 MB of numbers and literals builds no
// objects but the one array, so the time is the reader's own pass.
void BM_JsonParseNumbers(benchmark::State &state) {
    kiv::json_classinit();
    std::string text = "[";
    for (int i = 0; text.size() < (1u << 20); i++) text += i % 4 == 3 ? "true,\t" : std::to_string(i * 37) + ".25, ";
    text += "0]";
    jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a{};
        jsonreader_parse(r, text.data(), long(text.size()), &a);
        if (a.tag == atomtype_obj) object_free(a.value.o);
    }
    object_free(r);
    set_text_counters(state, text.size());
}
BENCHMARK(BM_JsonParseNumbers)->Unit(benchmark::kMillisecond);

// ---- writing ------------------------------------------------------------------------------

void BM_JsonWritePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    for (auto _ : state) {
        jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, doc.dict);
        sysmem_handle *h = nullptr;
        jsonwriter_getoutput(w, &h);
        benchmark::DoNotOptimize(h->data);
        object_free(w);
    }
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_JsonWritePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The same document as the reader builds it (read-only dictionaries, whose
// lists take no lock), written back.
void BM_JsonWriteParsedPatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    jsonreader *r = jsonreader_new();
    atom root{};
    jsonreader_parse(r, doc.text.data(), long(doc.text.size()), &root);
    object_free(r);
    for (auto _ : state) {
        jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, static_cast<dictionary *>(root.value.o));
        sysmem_handle *h = nullptr;
        jsonwriter_getoutput(w, &h);
        benchmark::DoNotOptimize(h->data);
        object_free(w);
    }
    object_free(root.value.o);
    set_text_counters(state, doc.text.size());
}
BENCHMARK(BM_JsonWriteParsedPatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The float text of the writer for the values of a patcher (coordinates in
// halves and quarters, sizes) and for values with many decimals.
void BM_JsonFloatText(benchmark::State &state) {
    std::vector<double> values;
    for (int i = 0; i < 1024; i++)
        values.push_back(state.range(0) ? 15.0 + (i % 40) * 37.5 + (i % 4) * 0.25 : (i + 1) / 7.0);
    char text[kiv::JSON_FLOAT_TEXT_MAX];
    size_t bytes = 0;
    for (auto _ : state)
        for (double v : values) bytes += kiv::json_format_float(v, text);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_JsonFloatText)->Arg(1)->Arg(0);

// RapidJSON's compact writer over its own DOM of the same document (its text
// has no blanks, so it is shorter; bytes are counted on the runtime's text so
// that the rates compare the time for one document).
void BM_RapidJsonWritePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        doc.rapid.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
        bytes = out.GetSize();
    }
    set_text_counters(state, doc.text.size());
    state.counters["own_bytes"] = double(bytes);
}
BENCHMARK(BM_RapidJsonWritePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// RapidJSON's indenting writer (one tab per level), the closer match to the
// runtime's layout.
void BM_RapidJsonPrettyWritePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer out;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
        writer.SetIndent('\t', 1);
        doc.rapid.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
        bytes = out.GetSize();
    }
    set_text_counters(state, doc.text.size());
    state.counters["own_bytes"] = double(bytes);
}
BENCHMARK(BM_RapidJsonPrettyWritePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// ---- lookups by key ------------------------------------------------------------------------

// Reads patcher > boxes > [i] > box > text and > patching_rect for every box
// of the parsed document; the time is per box.
void BM_JsonDocumentLookup(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    jsonreader *r = jsonreader_new();
    atom root{};
    jsonreader_parse(r, doc.text.data(), long(doc.text.size()), &root);
    object_free(r);
    auto *top = static_cast<dictionary *>(root.value.o);
    symbol *s_patcher = K("patcher"), *s_boxes = K("boxes"), *s_box = K("box"), *s_text = K("text"),
           *s_rect = K("patching_rect");
    size_t found = 0;
    long boxes_seen = 0;
    for (auto _ : state) {
        void *patcher = nullptr;
        dictionary_getdictionary(top, s_patcher, &patcher);
        long count = 0;
        atom *boxes = nullptr;
        dictionary_getatoms(static_cast<dictionary *>(patcher), s_boxes, &count, &boxes);
        for (long i = 0; i < count; i++) {
            void *box = nullptr;
            dictionary_getdictionary(static_cast<dictionary *>(boxes[i].value.o), s_box, &box);
            const char *text = nullptr;
            dictionary_getstring(static_cast<dictionary *>(box), s_text, &text);
            long n = 0;
            atom *rect = nullptr;
            dictionary_getatoms(static_cast<dictionary *>(box), s_rect, &n, &rect);
            found += text && n == 4;
        }
        boxes_seen = count;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * boxes_seen);
    benchmark::DoNotOptimize(found);
    object_free(root.value.o);
}
BENCHMARK(BM_JsonDocumentLookup)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDocumentLookup(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    size_t found = 0;
    rapidjson::SizeType boxes_seen = 0;
    for (auto _ : state) {
        const rapidjson::Value &boxes = doc.rapid["patcher"]["boxes"];
        for (const rapidjson::Value &wrap : boxes.GetArray()) {
            const rapidjson::Value &box = wrap["box"];
            auto text = box.FindMember("text");
            auto rect = box.FindMember("patching_rect");
            found += text != box.MemberEnd() && rect != box.MemberEnd() && rect->value.Size() == 4;
        }
        boxes_seen = boxes.Size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(boxes_seen));
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_RapidJsonDocumentLookup)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// ---- the live-block registry -----------------------------------------------------------------

// A block allocated and freed (each enters and leaves the registry); sizes
// cycle over small values as the reader's objects do.
void BM_SysmemNewFree(benchmark::State &state) {
    const size_t batch = size_t(state.range(0));
    std::vector<void *> blocks(batch);
    for (auto _ : state) {
        for (size_t i = 0; i < batch; i++) blocks[i] = sysmem_newptr(16 + (i * 24) % 200);
        for (size_t i = 0; i < batch; i++) sysmem_freeptr(blocks[i]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(batch));
}
BENCHMARK(BM_SysmemNewFree)->Arg(1)->Arg(1000)->Arg(100000);

// Liveness lookups of live blocks, among 100000 (as dispatch and frees ask).
void BM_BlockIsLive(benchmark::State &state) {
    const size_t count = 100000;
    std::vector<void *> blocks(count);
    for (size_t i = 0; i < count; i++) blocks[i] = sysmem_newptr(16 + (i * 24) % 200);
    size_t i = 0, live = 0;
    for (auto _ : state) {
        live += kiv::block_is_live(blocks[i]);
        i = (i + 7919) % count;  // not in allocation order
    }
    benchmark::DoNotOptimize(live);
    for (void *p : blocks) sysmem_freeptr(p);
}
BENCHMARK(BM_BlockIsLive);

}  // namespace
