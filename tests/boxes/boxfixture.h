// A box class for the box tests ("testbox" in the namespace "box"): an
// interface object made from a patcher and a box dictionary, with a saved
// long attribute `value`, proxy inlets and outlets as many as asked, and a
// dictionary-constructor twin ("testdictbox") that takes the box dictionary
// alone. Patchers and views come from tests/support/patchermodel.
#pragma once

#include <cstdint>

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "support/patchermodel.h"

namespace kiv::test {

struct testbox {
    jbox box;
    int64_t value;
    int32_t inletnum;
    void *proxies[4];
};

// How the next test box is made.
struct TestBoxShape {
    long flags = 0;     // jbox_new flags
    int proxies = 0;    // proxy inlets (0 to 4)
    int outlets = 0;    // untyped outlets
};

// Starts the patcher subsystem once and registers the test classes.
void boxes_start();
// A box of p from d (null: from the class's prototype), shaped as told; null when none is made.
jbox *make_box(jpatcher *p, dictionary *d = nullptr, TestBoxShape shape = {});
// A box made through the dictionary constructor (the dictionary is passed as it is).
jbox *make_dict_box(dictionary *d);
// A new box dictionary from "key value..." pairs written as JSON text.
dictionary *box_dict(const char *json);

}  // namespace kiv::test
