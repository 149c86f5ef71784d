// An object with colour and font attributes, standing in for a box in the
// colour-attribute and box-font tests.
#pragma once

#include <cstddef>

#include "kiv/kiv.h"

namespace kiv::test {

// Gives attribute code a plain object to work on: two arrays of up to four doubles, each with its
// own count, and one integer. The attributes address the fields by byte offset, so the struct and
// the registration have to change together. testbox_new asks testbox_class for the record, which
// is built on first use.
struct TestBox {
    object_header header;
    double color[4];
    int32_t colorcount;
    double pair[4];
    int32_t paircount;
    int64_t fontface;
};

inline class_record *testbox_class() {
    // The lambda runs on the first call only, so the class is registered once.
    static class_record *c = [] {
        class_record *k = class_new("graphics_testbox", nullptr, nullptr, long(sizeof(TestBox)), nullptr, 0);
        class_addattr(k, attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr, nullptr,
                                               long(offsetof(TestBox, colorcount)), long(offsetof(TestBox, color))));
        class_addattr(k, attr_offset_array_new("pair", gensym("float64"), 4, 0, nullptr, nullptr,
                                               long(offsetof(TestBox, paircount)), long(offsetof(TestBox, pair))));
        class_addattr(k, attr_offset_new("fontface", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(TestBox, fontface))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

inline TestBox *testbox_new() { return static_cast<TestBox *>(object_alloc(testbox_class())); }

}  // namespace kiv::test
