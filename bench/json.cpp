// Cost of the JSON reader and writer on patch files of about 1 and 5 MB (a
// patcher's boxes with ids, class names, texts, rectangles, fonts and styles,
// and its patch cords, pretty-printed as editors save them), measured side by
// side with RapidJSON's DOM parse and writers on the same text; an object of
// 80000 keys at depth 0 and 15, and objects of 20000 and 80000 keys beside
// arrays of as many items, and the two read side by side (time per key
// against time per item); lookups by key in the parsed document; the
// writer's float text; and the costs of the live-block registry that every
// block allocation pays. The read benchmarks check that a read builds the
// whole document (the counts of objects, arrays, keys, strings, numbers and
// nulls RapidJSON finds) and writes back byte for byte as the writer wrote it
// before; the write benchmarks check their text.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "data/dictionary.h"
#include "data/json.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/string.h"
#include "kiv/json.h"
#include "kiv/kiv.h"

namespace {

symbol *K(const char *name) { return gensym(name); }

// ---- the document ------------------------------------------------------------------------
// A patch file of about the given size, shaped as a patcher is saved: a
// dictionary of boxes (ids, class names, texts, inlet and outlet counts, outlet
// types, a rectangle, font, flags and a nested style with colours) and patch
// cords, pretty-printed with one tab per level and one array element per line,
// as editors usually save. Numbers: integers, coordinates with one decimal,
// colour components with six.
class PatchText {
public:
    explicit PatchText(size_t bytes) {
        const size_t boxes = bytes / 830 + 1;  // about 830 bytes of text for a box and its cords
        open('{');
        key("patcher");
        open('{');
        key("fileversion"), raw("1"), next();
        key("appversion"), open('{');
        key("major"), raw("1"), next(), key("minor"), raw("0"), next(), key("architecture"), str("x64");
        close('}'), next();
        key("classnamespace"), str("box"), next();
        key("rect"), numbers({100.0, 100.0, 1200.0, 800.0}), next();
        key("default_fontsize"), num(12.0), next();
        key("gridsize"), numbers({15.0, 15.0}), next();
        key("description"), str("generated benchmark patch"), next();
        key("tags"), str(""), next();
        key("boxes"), open('[');
        for (size_t i = 0; i < boxes; i++) {
            if (i) next();
            box(i);
        }
        close(']'), next();
        key("lines"), open('[');
        for (size_t i = 0; i < boxes * 13 / 10; i++) {
            if (i) next();
            line(i, boxes);
        }
        close(']');
        close('}');
        close('}');
        text += '\n';
    }
    std::string text;

private:
    std::mt19937_64 rng{42};
    int depth = 0;
    long any(long from, long to) { return from + long(rng() % uint64_t(to - from + 1)); }
    double uniform(double from, double to) { return from + (to - from) * double(rng() >> 11) * 0x1p-53; }
    double round_to(double v, int decimals) {
        double scale = std::pow(10.0, decimals);
        return std::round(v * scale) / scale;
    }
    void line_break() {
        text += '\n';
        text.append(size_t(depth), '\t');
    }
    void open(char c) {
        text += c;
        depth++;
        line_break();
    }
    void close(char c) {
        depth--;
        line_break();
        text += c;
    }
    void next() {
        text += ',';
        line_break();
    }
    void raw(const std::string &t) { text += t; }
    void str(const std::string &t) { text += '"' + t + '"'; }
    void key(const char *k) {
        str(k);
        text += ": ";
    }
    void num(double v) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);  // the shortest text, as editors write
        std::string t(buf, r.ptr);
        if (t.find_first_of(".e") == std::string::npos) t += ".0";
        text += t;
    }
    void numbers(std::initializer_list<double> values) {
        open('[');
        bool first = true;
        for (double v : values) {
            if (!first) next();
            first = false;
            num(v);
        }
        close(']');
    }
    void box(size_t i) {
        static const char *const classes[] = {"newobj", "message", "comment", "number", "toggle",
                                              "button", "flonum",  "slider",  "inlet",  "outlet"};
        static const char *const words[] = {"metro", "counter", "pack",    "unpack", "route", "select", "gate",
                                            "line",  "scale",   "trigger", "print",  "random", "delay", "zl"};
        static const char *const types[] = {"", "bang", "int", "float", "list"};
        open('{');
        key("box"), open('{');
        key("id"), str("obj-" + std::to_string(i)), next();
        key("boxclass"), str(classes[i % 10]), next();
        std::string words_text = words[rng() % 14];
        for (long n = any(0, 4); n > 0; n--) words_text += " " + std::to_string(any(0, 999));
        key("text"), str(words_text), next();
        long outlets = any(0, 3);
        key("numinlets"), raw(std::to_string(any(1, 4))), next();
        key("numoutlets"), raw(std::to_string(outlets)), next();
        key("outlettype");
        if (outlets == 0) {
            raw("[]");
        } else {
            open('[');
            for (long n = 0; n < outlets; n++) {
                if (n) next();
                str(types[rng() % 5]);
            }
            close(']');
        }
        next();
        key("patching_rect"), numbers({round_to(uniform(0, 3000), 1), round_to(uniform(0, 3000), 1),
                                       round_to(uniform(20, 200), 1), 22.0}),
            next();
        key("fontname"), str("Sans Regular"), next();
        key("fontsize"), num(12.0), next();
        key("hidden"), raw("0"), next();
        key("parameter_enable"), raw(std::to_string(any(0, 1))), next();
        key("style"), open('{');
        key("bgcolor"), numbers({round_to(uniform(0, 1), 6), round_to(uniform(0, 1), 6), round_to(uniform(0, 1), 6),
                                 round_to(uniform(0, 1), 6)}),
            next();
        key("textcolor"), numbers({0.0, 0.0, 0.0, 1.0}), next();
        key("rounded"), raw(std::to_string(any(0, 8))), next();
        key("name"), str("style-" + std::to_string(i % 7));
        close('}');
        close('}');
        close('}');
    }
    void line(size_t i, size_t boxes) {
        open('{');
        key("patchline"), open('{');
        key("source"), open('['), str("obj-" + std::to_string(rng() % boxes)), next(), raw(std::to_string(any(0, 2)));
        close(']'), next();
        key("destination"), open('['), str("obj-" + std::to_string(rng() % boxes)), next(),
            raw(std::to_string(any(0, 3)));
        close(']'), next();
        key("order"), raw(std::to_string(i % 5 == 0 ? any(0, 3) : 0));
        close('}');
        close('}');
    }
};

std::string write_text(dictionary *d) {
    jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    sysmem_handle *h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text(h->data);
    object_free(w);
    return text;
}

dictionary *parse(const std::string &text) {
    jsonreader *r = jsonreader_new();
    atom a{};
    long result = jsonreader_parse(r, text.data(), long(text.size()), &a);
    object_free(r);
    if (result != 0 || a.tag != atomtype_obj) return nullptr;
    return static_cast<dictionary *>(a.value.o);
}

// What a read must have built: counts of each kind of value.
struct Counts {
    long objects = 0, arrays = 0, keys = 0, strings = 0, numbers = 0, nulls = 0;
    bool operator==(const Counts &) const = default;
};

void count_rapid(const rapidjson::Value &v, Counts &c) {
    if (v.IsObject()) {
        c.objects++;
        for (auto &m : v.GetObject()) {
            c.keys++;
            count_rapid(m.value, c);
        }
    } else if (v.IsArray()) {
        c.arrays++;
        for (auto &e : v.GetArray()) count_rapid(e, c);
    } else if (v.IsString()) {
        c.strings++;
    } else if (v.IsNull()) {
        c.nulls++;
    } else {
        c.numbers++;  // the reader makes true and false the longs 1 and 0
    }
}

// The values as stored (no typed read converts a text).
void count_kiv(const atom &a, Counts &c) {
    switch (a.tag) {
    case atomtype_long:
    case atomtype_float:
        c.numbers++;
        return;
    case atomtype_nothing:
        c.nulls++;
        return;
    case atomtype_obj:
        break;
    default:
        return;  // not made by a read of this document: the counts then differ
    }
    if (atomisdictionary(&a)) {
        c.objects++;
        auto *d = static_cast<dictionary *>(a.value.o);
        kiv::dictionary_imp *x = kiv::imp(d);
        for (int32_t i = 0; i < x->used; i++) {
            if (x->slots[i].state & kiv::slot_dead) continue;
            c.keys++;
            count_kiv(kiv::slot_value(x->slots[i]), c);
        }
    } else if (atomisatomarray(&a)) {
        c.arrays++;
        auto *arr = static_cast<atomarray *>(a.value.o);
        for (long i = 0; i < arr->count; i++) count_kiv(arr->atoms[i], c);
    } else if (atomisstring(&a)) {
        c.strings++;
    }
}

// The same document made by hand with the store calls, as a program builds one.
dictionary *rebuilt(dictionary *from);
atom rebuilt_atom(const atom &a) {
    atom out = a;
    if (atomisdictionary(&a)) {
        atom_setobj(&out, rebuilt(static_cast<dictionary *>(a.value.o)));
    } else if (atomisatomarray(&a)) {
        auto *arr = static_cast<atomarray *>(a.value.o);
        std::vector<atom> atoms;
        for (long i = 0; i < arr->count; i++) atoms.push_back(rebuilt_atom(arr->atoms[i]));
        atomarray *copy = atomarray_new(long(atoms.size()), atoms.data());
        atomarray_flags(copy, ATOMARRAY_FLAG_FREECHILDREN);
        atom_setobj(&out, copy);
    } else if (atomisstring(&a)) {
        atom_setobj(&out, string_new(string_getptr(static_cast<string *>(a.value.o))));
    }
    return out;
}
dictionary *rebuilt(dictionary *from) {
    dictionary *d = dictionary_new();
    kiv::dictionary_imp *x = kiv::imp(from);
    for (int32_t i = 0; i < x->used; i++) {
        if (x->slots[i].state & kiv::slot_dead) continue;
        atom v = rebuilt_atom(kiv::slot_value(x->slots[i]));
        dictionary_appendatom(d, x->slots[i].key, &v);
    }
    return d;
}

struct Document {
    std::string text;           // the file as saved by an editor
    std::string own;            // the same document as the writer writes it
    dictionary *dict = nullptr;  // made by hand with the store calls
    rapidjson::Document rapid;  // the file parsed by RapidJSON
    Counts counts;              // what RapidJSON read
};

const Document &document(size_t megabytes) {
    static Document docs[8];
    Document &doc = docs[megabytes];
    if (!doc.dict) {
        kiv::json_classinit();
        doc.text = PatchText(megabytes * 1000000).text;
        doc.rapid.Parse(doc.text.data(), doc.text.size());
        count_rapid(doc.rapid, doc.counts);
        dictionary *parsed = parse(doc.text);
        doc.own = parsed ? write_text(parsed) : "";
        doc.dict = parsed ? rebuilt(parsed) : dictionary_new();
        if (parsed) object_free(parsed);
    }
    return doc;
}

// Checks, outside the timing, that a read of the file builds the whole
// document and that what it built writes back as the writer wrote it before.
bool read_is_whole(benchmark::State &state, const Document &doc) {
    dictionary *d = parse(doc.text);
    if (!d) {
        state.SkipWithError("parse failed");
        return false;
    }
    Counts c;
    atom root{};
    atom_setobj(&root, d);
    count_kiv(root, c);
    bool same_text = write_text(d) == doc.own;
    object_free(d);
    if (!(c == doc.counts)) {
        state.SkipWithError("the read did not build the whole document");
        return false;
    }
    if (!same_text) {
        state.SkipWithError("the document read did not write back the same bytes");
        return false;
    }
    state.counters["objects"] = double(c.objects);
    state.counters["keys"] = double(c.keys);
    return true;
}

// Checks that a write gave the writer's text of the document.
void check_written(benchmark::State &state, const Document &doc, dictionary *d) {
    if (write_text(d) != doc.own) state.SkipWithError("the write did not give the document's text");
}

void set_text_counters(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["text_bytes"] = double(bytes);
}

// ---- reading ------------------------------------------------------------------------------

void BM_JsonParsePatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    if (!read_is_whole(state, doc)) return;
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
    if (!read_is_whole(state, doc)) return;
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

// Times reading text that holds count values, and sets the counters.
void time_wide_parse(benchmark::State &state, const std::string &text, const char *what, int count) {
    kiv::json_classinit();
    jsonreader *r = jsonreader_new();
    for (auto _ : state) {
        atom a{};
        if (jsonreader_parse(r, text.data(), long(text.size()), &a) != 0 || a.tag != atomtype_obj) {
            state.SkipWithError("parse failed");
            break;
        }
        object_free(a.value.o);
    }
    object_free(r);
    state.counters[what] = count;
    set_text_counters(state, text.size());
}

// An object of 80000 keys nested at the given depth: the time must not grow
// with the depth (each key's store is a constant-time look-up at any depth).
void BM_JsonParseWideObject(benchmark::State &state) {
    const int depth = int(state.range(0));
    std::string text;
    for (int i = 0; i < depth; i++) text += "{\"d\" : ";
    text += "{";
    for (int i = 0; i < 80000; i++) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\" : " + std::to_string(i);
    text += "}";
    for (int i = 0; i < depth; i++) text += "}";
    time_wide_parse(state, text, "keys", 80000);
}
BENCHMARK(BM_JsonParseWideObject)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond);

// The same 80000 numbers as array items, the yardstick of the wide object: a
// key's store costs about what an item's does, so the object's time stays
// within a small factor of the array's and grows with the count alike
// (80000 and 20000 of each).
void BM_JsonParseWideArray(benchmark::State &state) {
    const int count = int(state.range(0));
    std::string text = "{\"a\" : [";
    for (int i = 0; i < count; i++) text += (i ? ", " : "") + std::to_string(i);
    text += "]}";
    time_wide_parse(state, text, "items", count);
}
BENCHMARK(BM_JsonParseWideArray)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// An object of count keys at the top, to set beside the array of as many
// items: keys "k0", "k1"..., or (second argument 1) keys that share their
// first 24 bytes and differ only in their tail, as generated names often do.
// Each round's first parse makes the keys' symbols and later ones find them:
// both must cost about the same per key at 20000 and 80000 keys.
void BM_JsonParseWideObjectOf(benchmark::State &state) {
    const int count = int(state.range(0));
    const bool shared_prefix = state.range(1) != 0;
    // A prefix of its own per count, so that the keys are new symbols for the first round.
    const std::string prefix = shared_prefix ? "bench_json_wide_object_" + std::to_string(count) + "_key_" : "k";
    std::string text = "{";
    for (int i = 0; i < count; i++) text += (i ? ", \"" : "\"") + prefix + std::to_string(i) + "\" : " + std::to_string(i);
    text += "}";
    time_wide_parse(state, text, "keys", count);
}
BENCHMARK(BM_JsonParseWideObjectOf)
    ->Args({20000, 0})
    ->Args({80000, 0})
    ->Args({20000, 1})
    ->Args({80000, 1})
    ->Unit(benchmark::kMillisecond);

// The object of count keys and the array of count items read side by side in
// each round (keys as in BM_JsonParseWideObjectOf): "key_ns" and "item_ns" are
// the costs per key and per item, "keys_per_items" the object's time over the
// array's. A key's store is a constant-time step like an item's, so the ratio
// stays about the same from 20000 to 80000 (a store that grew with the count
// would multiply it by four).
void BM_JsonWideKeysAgainstItems(benchmark::State &state) {
    const int count = int(state.range(0));
    const bool shared_prefix = state.range(1) != 0;
    const std::string prefix = shared_prefix ? "bench_json_keys_against_items_" + std::to_string(count) + "_" : "k";
    std::string object = "{", array = "{\"a\" : [";
    for (int i = 0; i < count; i++) {
        object += (i ? ", \"" : "\"") + prefix + std::to_string(i) + "\" : " + std::to_string(i);
        array += (i ? ", " : "") + std::to_string(i);
    }
    object += "}";
    array += "]}";
    kiv::json_classinit();
    jsonreader *r = jsonreader_new();
    auto read = [&](const std::string &text) {
        atom a{};
        auto t = std::chrono::steady_clock::now();
        long result = jsonreader_parse(r, text.data(), long(text.size()), &a);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count();
        if (a.tag == atomtype_obj) object_free(a.value.o);
        return result == 0 && a.tag == atomtype_obj ? ns : -1.0;
    };
    if (read(object) < 0) {  // makes the keys' symbols, untimed
        state.SkipWithError("parse failed");
        object_free(r);
        return;
    }
    double object_ns = 0, array_ns = 0;
    for (auto _ : state) {
        double o = read(object), a = read(array);
        if (o < 0 || a < 0) {
            state.SkipWithError("parse failed");
            break;
        }
        object_ns += o;
        array_ns += a;
    }
    object_free(r);
    const double rounds = double(state.iterations() ? state.iterations() : 1);
    state.counters["key_ns"] = object_ns / rounds / count;
    state.counters["item_ns"] = array_ns / rounds / count;
    state.counters["keys_per_items"] = array_ns > 0 ? object_ns / array_ns : 0;
}
BENCHMARK(BM_JsonWideKeysAgainstItems)
    ->Args({20000, 0})
    ->Args({80000, 0})
    ->Args({20000, 1})
    ->Args({80000, 1})
    ->Unit(benchmark::kMillisecond);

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
    check_written(state, doc, doc.dict);
    set_text_counters(state, doc.own.size());
}
BENCHMARK(BM_JsonWritePatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The same document as the reader builds it (read-only dictionaries, which
// take no lock), written back: what a load followed by a save writes.
void BM_JsonWriteParsedPatcher(benchmark::State &state) {
    const Document &doc = document(size_t(state.range(0)));
    dictionary *parsed = parse(doc.text);
    if (!parsed) {
        state.SkipWithError("parse failed");
        return;
    }
    for (auto _ : state) {
        jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, parsed);
        sysmem_handle *h = nullptr;
        jsonwriter_getoutput(w, &h);
        benchmark::DoNotOptimize(h->data);
        object_free(w);
    }
    check_written(state, doc, parsed);
    object_free(parsed);
    set_text_counters(state, doc.own.size());
}
BENCHMARK(BM_JsonWriteParsedPatcher)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The float text of the writer for values with many decimals (0), coordinates
// in halves and quarters (1), and a patch file's coordinates with one decimal
// and colour components with six (2).
void BM_JsonFloatText(benchmark::State &state) {
    std::vector<double> values;
    for (int i = 0; i < 1024; i++) {
        switch (state.range(0)) {
        case 0: values.push_back((i + 1) / 7.0); break;
        case 1: values.push_back(15.0 + (i % 40) * 37.5 + (i % 4) * 0.25); break;
        default: values.push_back(i % 2 ? std::round(i * 29.37) / 10 : std::round(i * 976.5625) / 1e6); break;
        }
    }
    char text[kiv::JSON_FLOAT_TEXT_MAX];
    size_t bytes = 0;
    for (auto _ : state)
        for (double v : values) bytes += kiv::json_format_float(v, text);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_JsonFloatText)->Arg(0)->Arg(1)->Arg(2);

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
    set_text_counters(state, doc.own.size());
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
    set_text_counters(state, doc.own.size());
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

