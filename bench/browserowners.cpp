// The operator owner of the content browser answering a search.
//
// BM_OperatorQuery: 2,000 operator classes in the code-generation namespace;
// the text "co" run through the owner as the browser model runs it (query,
// results, then every row fetched), arg 1, against a plain loop testing the
// same prefix and contains rules over the same names, arg 0. Aim: 1.5×.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/browsermodel.h"
#include "browser/objectowners.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

std::vector<std::string> &operator_names() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 2000; ++i) {
            std::string n;
            n += char('a' + i % 26);
            n += char('a' + (i / 26) % 26);
            n += "op" + std::to_string(i);
            v.push_back(n);
        }
        return v;
    }();
    return all;
}

void *owner() {
    static void *made = [] {
        kiv::objectowners_install();
        for (const std::string &n : operator_names()) {
            class_record *c = class_new(n.c_str(), nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
            class_register(gensym("nbl.zom"), c);
        }
        gensym("nbl.zom")->thing = dictionary_sprintf("@Math");
        void *o = kiv::categoryowner_find(gensym("browsezomop_nbl"), gensym("box"));
        object_method(o, gensym("finalize"));
        return o;
    }();
    return made;
}

void BM_OperatorQuery(benchmark::State &state) {
    void *o = owner();
    symbol *text = gensym("co");
    const bool through_owner = state.range(0) == 1;
    long found = 0;
    for (auto _ : state) {
        found = 0;
        if (through_owner) {
            char *sql = nullptr;
            object_method(o, gensym("query"), text, nullptr, &sql);
            long rows = 0, fields = 0;
            object_method(o, gensym("results"), &rows, &fields);
            for (long i = 0; i < rows; ++i) {
                char **row = nullptr;
                object_method(o, gensym("nthresult"), reinterpret_cast<void *>(i), &row);
                benchmark::DoNotOptimize(row);
            }
            found = rows;
        } else {
            const size_t len = std::strlen(text->name);
            for (const std::string &n : operator_names())
                if (kiv::operator_matches(n.c_str(), text->name, len)) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = double(found);
}
BENCHMARK(BM_OperatorQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
