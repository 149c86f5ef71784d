// Costs of the expression and regular-expression objects, each beside its
// reference in one run:
//  - $i1 * 2 + sin($f2) evaluated a million times, through expr_eval on a
//    compiled record and through an "expr" box fed from an outlet, against the
//    same arithmetic through a chain of a "*" box and a "+" box (whose right
//    operand holds sin($f2), computed once: the chain does less work);
//  - "kivpcre" finding every match in a 1 MB text against a bare pcre2_match
//    loop over the same pattern (both JIT compiled), with and without a
//    substitution template.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "objects/control.h"
#include "objects/exprlang.h"
#include "objects/exprobjects.h"

namespace {

constexpr int64_t kEvaluations = 1000000;

// ---- expressions ------------------------------------------------------------------------------

// The end of a chain: counts what arrives and keeps the last value.
struct sink {
    object_header ob;
    double last;
    int64_t count;
};
void sink_int(sink *x, int64_t n) {
    x->last = double(n);
    x->count++;
}
void sink_float(sink *x, double f) {
    x->last = f;
    x->count++;
}
class_record *sink_class() {
    static class_record *c = [] {
        class_record *r = class_new("bench_expr_sink", nullptr, nullptr, long(sizeof(sink)), nullptr, 0);
        class_addmethod(r, kiv::as_method(&sink_int), "int", atomtype_long, 0);
        class_addmethod(r, kiv::as_method(&sink_float), "float", atomtype_float, 0);
        return r;
    }();
    return c;
}

// The start of a chain: an object with one int outlet.
struct source {
    object_header ob;
    void *out;
};
class_record *source_class() {
    static class_record *c = [] {
        return class_new("bench_expr_source", nullptr, nullptr, long(sizeof(source)), nullptr, 0);
    }();
    return c;
}

void *box(const char *name, std::vector<atom> args) {
    return object_new_typed(gensym("box"), gensym(name), long(args.size()), args.data());
}
atom sym(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
atom lng(int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom flt(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}

void BM_ExprEval(benchmark::State &state) {
    kiv::expr_objects_init();
    std::vector<atom> text = {sym("$i1"), sym("*"), lng(2), sym("+"), sym("sin($f2)")};
    atom types[9];
    void *x = expr_new(long(text.size()), text.data(), types);
    if (!x) {
        state.SkipWithError("the expression did not compile");
        return;
    }
    atom in[2] = {lng(0), flt(0.25)};
    atom result{};
    double sum = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < kEvaluations; i++) {
            in[0].value.l = i;
            expr_eval(x, 2, in, &result);
            sum += result.value.f;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    object_free(x);
}

// The walk alone, on the arithmetic of the operator chain: $i1 * 2 + $f2.
void BM_ExprWalk(benchmark::State &state) {
    kiv::expr_objects_init();
    std::vector<atom> text = {sym("$i1"), sym("*"), lng(2), sym("+"), sym("$f2")};
    auto *x = static_cast<kiv::t_expr *>(expr_new(long(text.size()), text.data(), nullptr));
    if (!x) {
        state.SkipWithError("the expression did not compile");
        return;
    }
    x->slots[1].v.f = 0.25;
    double sum = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < kEvaluations; i++) {
            x->slots[0].v.l = i;
            kiv::expr_eval_all(x);
            sum += x->result.v.f;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    object_free(x);
}

void BM_ExprBox(benchmark::State &state) {
    kiv::expr_objects_init();
    void *x = box("expr", {sym("$i1"), sym("*"), lng(2), sym("+"), sym("sin($f2)")});
    auto *src = static_cast<source *>(object_alloc(source_class()));
    src->out = intout(src);
    auto *end = static_cast<sink *>(object_alloc(sink_class()));
    if (!x || !src->out) {
        state.SkipWithError("the box could not be made");
        return;
    }
    outlet_add(src->out, x);
    outlet_add(outlet_nth(x, 0), end);
    atom f = flt(0.25);
    typedmess(x, gensym("ft1"), 1, &f);
    for (auto _ : state)
        for (int64_t i = 0; i < kEvaluations; i++) outlet_int(src->out, i);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    object_free(x);
    object_free(src);
    object_free(end);
}

// The same arithmetic as the operator chain exactly: $i1 * 2 + $f2 with $f2 = sin(0.25).
void BM_ExprBoxSameArithmetic(benchmark::State &state) {
    kiv::expr_objects_init();
    void *x = box("expr", {sym("$i1"), sym("*"), lng(2), sym("+"), sym("$f2")});
    auto *src = static_cast<source *>(object_alloc(source_class()));
    src->out = intout(src);
    auto *end = static_cast<sink *>(object_alloc(sink_class()));
    if (!x || !src->out) {
        state.SkipWithError("the box could not be made");
        return;
    }
    outlet_add(src->out, x);
    outlet_add(outlet_nth(x, 0), end);
    atom f = flt(std::sin(0.25));
    typedmess(x, gensym("ft1"), 1, &f);
    for (auto _ : state)
        for (int64_t i = 0; i < kEvaluations; i++) outlet_int(src->out, i);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    object_free(x);
    object_free(src);
    object_free(end);
}

// The expression's arithmetic in operator boxes, "* 2" -> "+ sin(0.25)", each
// evaluation delivered from a source and into a sink as BM_ExprBoxSameArithmetic's.
void BM_OperatorBoxesSameArithmetic(benchmark::State &state) {
    kiv::operators_initclass();
    void *times = box("*", {lng(2)});
    void *plus = box("+", {flt(std::sin(0.25))});
    auto *src = static_cast<source *>(object_alloc(source_class()));
    src->out = intout(src);
    auto *end = static_cast<sink *>(object_alloc(sink_class()));
    if (!times || !plus) {
        state.SkipWithError("the operator boxes could not be made");
        return;
    }
    outlet_add(src->out, times);
    outlet_add(outlet_nth(times, 0), plus);
    outlet_add(outlet_nth(plus, 0), end);
    for (auto _ : state)
        for (int64_t i = 0; i < kEvaluations; i++) outlet_int(src->out, i);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    object_free(times);
    object_free(plus);
    object_free(src);
    object_free(end);
}

// Ten "* 0.5" -> "+ 0.5" pairs in series, as a patch of operator boxes strings
// them, timed per pair (the time of 10^6 pairs): the source's and the sink's
// deliveries are shared by the ten, so a pair's figure is close to its own two
// deliveries and two operations, which is what a patch of ten pairs less its
// driving loop gives for another runtime.
void BM_OperatorBoxes(benchmark::State &state) {
    constexpr int kPairs = 10;
    kiv::operators_initclass();
    std::vector<void *> boxes;
    for (int i = 0; i < kPairs; i++) {
        boxes.push_back(box("*", {flt(0.5)}));
        boxes.push_back(box("+", {flt(0.5)}));
    }
    auto *src = static_cast<source *>(object_alloc(source_class()));
    src->out = intout(src);
    auto *end = static_cast<sink *>(object_alloc(sink_class()));
    for (void *b : boxes)
        if (!b) {
            state.SkipWithError("the operator boxes could not be made");
            return;
        }
    outlet_add(src->out, boxes.front());
    for (size_t i = 0; i + 1 < boxes.size(); i++) outlet_add(outlet_nth(boxes[i], 0), boxes[i + 1]);
    outlet_add(outlet_nth(boxes.back(), 0), end);
    for (auto _ : state)
        for (int64_t i = 0; i < kEvaluations / kPairs; i++) outlet_int(src->out, i);
    state.SetItemsProcessed(state.iterations() * kEvaluations);
    for (void *b : boxes) object_free(b);
    object_free(src);
    object_free(end);
}

BENCHMARK(BM_ExprEval)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExprWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExprBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExprBoxSameArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperatorBoxesSameArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperatorBoxes)->Unit(benchmark::kMillisecond);

// ---- regular expressions -------------------------------------------------------------------------

constexpr const char *kPattern = "qu[a-z]+";

// About 1 MB of lower-case words, a few of them matching.
const std::string &text_1mb() {
    static const std::string t = [] {
        std::mt19937 rng(7);
        std::string s;
        s.reserve(1 << 20);
        while (s.size() < (1u << 20)) {
            int len = 2 + int(rng() % 9);
            if (rng() % 40 == 0) s += "qu";
            for (int i = 0; i < len; i++) s += char('a' + rng() % 26);
            s += ' ';
        }
        return s;
    }();
    return t;
}

void BM_PcreBareLoop(benchmark::State &state) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &err, &off, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data *md = pcre2_match_data_create(256, nullptr);
    const std::string &t = text_1mb();
    auto subj = reinterpret_cast<PCRE2_SPTR>(t.c_str());
    int64_t matches = 0;
    for (auto _ : state) {
        PCRE2_SIZE start = 0;
        PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        uint32_t options = 0;  // the subject's UTF-8 is checked by the first search only
        while (pcre2_match(code, subj, t.size(), start, options, md, nullptr) > 0) {
            matches++;
            start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
            options = PCRE2_NO_UTF_CHECK;
        }
    }
    state.counters["matches"] = double(matches) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
    pcre2_match_data_free(md);
    pcre2_code_free(code);
}

void run_kivpcre(benchmark::State &state, const char *templ) {
    kiv::expr_objects_init();
    void *x = object_new(gensym("nobox"), gensym("kivpcre"), kPattern, templ);
    const std::string &t = text_1mb();
    double count = 0;
    for (auto _ : state) {
        atomarray *results = nullptr;
        string *out = nullptr;
        object_method(x, gensym("execute"), t.c_str(), &results, &out);
        if (results) {
            count = double(atomarray_getsize(results));
            object_free(results);
        }
        if (out) object_free(out);
    }
    state.counters["matches"] = count;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
    object_free(x);
}

void BM_Kivpcre(benchmark::State &state) { run_kivpcre(state, nullptr); }
void BM_KivpcreSubstitute(benchmark::State &state) { run_kivpcre(state, "<%0>"); }

BENCHMARK(BM_PcreBareLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kivpcre)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KivpcreSubstitute)->Unit(benchmark::kMillisecond);

}  // namespace
