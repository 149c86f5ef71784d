// Patchers for the view benchmarks: a box class of the benchmark's own (a
// jbox with one outlet, optionally painting itself) and a patcher of n such
// boxes on a grid, each joined to the next by a cord and the last to the
// first. Header only: the kernel-level benchmarks never include it.
#pragma once

#include <juce_events/juce_events.h>

#include <string>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"

namespace kiv::bench {

struct gridbox {
    jbox box;
    void *outlet;
};

inline class_record *&gridbox_class() {
    static class_record *c = nullptr;
    return c;
}

inline void *gridbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<gridbox *>(object_alloc(gridbox_class()));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
inline void gridbox_free(gridbox *x) { jbox_free(&x->box); }

// Starts the patcher classes and registers the box class `name` (once), with
// `paint` as its paint method when given.
inline void gridbox_start(const char *name, method paint = nullptr) {
    if (gridbox_class()) return;
    juce::MessageManager::getInstance();
    patcher_classes_init();
    class_record *c = class_new(name, as_method(&gridbox_new), as_method(&gridbox_free), long(sizeof(gridbox)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    if (paint) class_addmethod(c, paint, "paint", atomtype_cant, 0);
    class_register(gensym("box"), c);
    gridbox_class() = c;
}

constexpr int grid_columns = 40;

// n boxes of the registered class on a grid, each joined to the next by a cord
// (n cords: the last one goes back to the first).
inline jpatcher *grid_patcher(long n) {
    const char *cls = gridbox_class() ? class_nameget(gridbox_class())->name : "";
    std::string text = R"({"patcher":{"boxes":[)";
    for (long i = 0; i < n; i++) {
        if (i) text += ",";
        text += R"({"box":{"kivclass":")" + std::string(cls) + R"(","id":"b)" + std::to_string(i) +
                R"(","patching_rect":[)" + std::to_string(20 + (i % grid_columns) * 70) + "," +
                std::to_string(20 + (i / grid_columns) * 40) + ",50,20]}}";
    }
    text += R"(],"lines":[)";
    for (long i = 0; i < n; i++) {
        if (i) text += ",";
        text += R"({"patchline":{"source":["b)" + std::to_string(i) + R"(",0],"destination":["b)" +
                std::to_string((i + 1) % n) + R"(",0]}})";
    }
    text += "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

// A patcher view of p with no window (kind: the empty symbol).
inline void *windowless_view(jpatcher *p) {
    atom a[2];
    atom_setobj(&a[0], p);
    atom_setsym(&a[1], gensym(""));
    return object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a);
}

}  // namespace kiv::bench
