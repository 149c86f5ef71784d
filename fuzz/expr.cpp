// Expressions of the expr language: the input (up to its first zero byte) is
// the expression text, as an `expr` or `if` box hands it over; it is compiled
// and evaluated with no arguments and with one argument of each kind. No
// atom it answers may hold a null symbol.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv/expr.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

namespace {

void check(const atom &a) {
    if (a.tag == atomtype_sym && (!a.value.s || !a.value.s->name)) {
        std::fprintf(stderr, "fuzz: expr_eval answered a symbol atom with a null symbol\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    atom arg;
    atom_setsym(&arg, gensym(text.c_str()));
    atom types[9];
    void *x = expr_new(1, &arg, types);
    if (x) {
        atom result{};
        if (expr_eval(x, 0, nullptr, &result)) check(result);
        atom in[9];
        for (int k = 0; k < 9; k++) {
            if (k % 3 == 0)
                atom_setlong(&in[k], k + 1);
            else if (k % 3 == 1)
                atom_setfloat(&in[k], 0.5 * k);
            else
                atom_setsym(&in[k], gensym("word"));
        }
        if (expr_eval(x, 9, in, &result)) check(result);
        if (expr_eval(x, 2, in, &result)) check(result);
        object_free(x);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
