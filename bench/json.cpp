// Cost of the JSON reader and writer on patcher-like documents of about 1 and
// 4 MB: a dictionary of boxes (ids, class names, rectangles, texts, outlet
// types) and patch cords, written in the runtime's layout and parsed back.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "data/json.h"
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
    dictionary *dict;
    std::string text;
};

const Document &document(size_t megabytes) {
    static Document docs[8] = {};
    Document &doc = docs[megabytes];
    if (!doc.dict) {
        doc.dict = make_patcher(megabytes << 20);
        doc.text = write_text(doc.dict);
    }
    return doc;
}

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
    state.counters["text_bytes"] = double(doc.text.size());
}
BENCHMARK(BM_JsonParsePatcher)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_JsonWritePatcher)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_JsonParseAndFreePatcher)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonParseNumbers)->Unit(benchmark::kMillisecond);

}  // namespace
