// The inspector against plain loops over the same attribute reads: building
// an inspector over one object with 300 attributes and selecting its first
// tab, against reading each attribute's value, "label", "category", "order"
// and "style"; and the common attribute names of 200 boxes of two classes,
// against the same has-and-shows tests in a plain loop.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/inspector.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "patcher/symbols.h"

namespace {

using namespace kiv;

// Registers two box classes with the same 300 integer attributes and compares work done through
// the inspector's code with similar reads made by direct attribute calls. Each benchmark calls
// start() first, since the JSON text that patcher_with loads names classes that must already be
// registered. The patchers and the boxes to inspect are built before the timed loop and freed
// after it, so the loops measure the inspector box, the object list or the direct reads. Boxes are
// found again by the ids that patcher_with numbers from obj-1.
symbol *S(const char *s) { return gensym(s); }

constexpr int kAttrs = 300;

// box comes first, so the object and its jbox share one address, and attribute i is the i-th slot
// of values.
struct wide {
    jbox box;
    int64_t values[kAttrs];
};

class_record *make_class(const char *name) {
    auto ctor = +[](symbol *s, long argc, atom *argv) -> void * {
        dictionary *d = object_dictionaryarg(argc, argv);
        // The constructor serves both classes: s is the name the object is being created under, so
        // the record looked up is that class's own.
        class_record *c = class_findbyname(S("box"), s);
        if (!d || !c) return nullptr;
        auto *x = static_cast<wide *>(object_alloc(c));
        if (!x || jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) return nullptr;
        x->box.object = x;
        attr_dictionary_process(x, d);
        jbox_ready(&x->box);
        return x;
    };
    class_record *c = class_new(name, as_method(ctor), as_method(+[](wide *x) { jbox_free(&x->box); }),
                                long(sizeof(wide)), nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    for (int i = 0; i < kAttrs; ++i) {
        const std::string n = "a" + std::to_string(i);
        // Each attribute is found by its byte offset: a5 lies 5 * 8 = 40 bytes into values.
        class_addattr(c, attr_offset_new(n.c_str(), S("long"), 0, nullptr, nullptr,
                                         long(offsetof(wide, values) + sizeof(int64_t) * size_t(i))));
        class_attr_addattr_format(c, S(n.c_str()), "label", S("symbol"), 0, "s", S(("Attribute " + n).c_str()));
        class_attr_addattr_format(c, S(n.c_str()), "category", S("symbol"), 0, "s", S(i % 3 ? "One" : "Two"));
        // The order runs from -3 to 3 and starts over after seven attributes (a6 has 3, a7 has
        // -3). The cast matters: the "l" format reads a long from the variable arguments.
        class_attr_addattr_format(c, S(n.c_str()), "order", S("long"), 0, "l", long(i % 7 - 3));
    }
    class_register(S("box"), c);
    return c;
}

void start() {
    // A static's initialiser runs once, so the classes are registered once however many benchmarks
    // call this.
    static bool started = [] {
        patcher_classes_init();
        inspector_initclasses();
        make_class("benchwide");
        make_class("benchwide2");
        return true;
    }();
    (void)started;
}

// With a count of 0 the boxes array stays empty, which gives a bare patcher. The caller must free
// the result.
jpatcher *patcher_with(const char *cls, int count) {
    std::string boxes;
    for (int i = 0; i < count; ++i) {
        if (i) boxes += ",";
        boxes += R"({"box":{"id":"obj-)" + std::to_string(i + 1) + R"(","kivclass":")" + cls +
                 R"(","patching_rect":[0,0,40,20]}})";
    }
    const std::string text = R"({"patcher":{"rect":[0,0,400,300],"boxes":[)" + boxes + "]}}";
    return static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

void BM_InspectorBuildFirstTab(benchmark::State &state) {
    start();
    jpatcher *p = patcher_with("benchwide", 1);
    jpatcher *holder = patcher_with("benchwide", 0);
    void *target = jpatcher_getboxbyid(p, S("obj-1"));
    for (auto _ : state) {
        dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("kivclass"), S("inspector"));
        atom a;
        // The inspected box is handed over as its address in an integer atom, so p must outlive
        // the inspector box.
        atom_setlong(&a, int64_t(reinterpret_cast<intptr_t>(target)));
        dictionary_appendatoms(d, S("inspectees"), 1, &a);
        void *box = newobject_fromdictionary(holder, d);
        object_free(d);
        inspector_selecttab(jbox_get_object(box), 3);
        jpatcher_deleteobj(holder, box);
    }
    object_free(holder);
    object_free(p);
}

void BM_PlainAttributeReads(benchmark::State &state) {
    start();
    jpatcher *p = patcher_with("benchwide", 1);
    void *target = jpatcher_getboxbyid(p, S("obj-1"));
    for (auto _ : state) {
        long n = 0;
        symbol **names = nullptr;
        object_attr_getnames(target, &n, &names);
        for (long i = 0; i < n; ++i) {
            long vn = 0;
            atom *vv = nullptr;
            object_attr_getvalueof(target, names[i], &vn, &vv);
            // With a null pointer passed in, the call allocates the atoms, which are the caller's
            // to free; that cost is part of the plain reads' time.
            if (vv) sysmem_freeptr(vv);
            benchmark::DoNotOptimize(object_attr_attr_getsym(target, names[i], S("label")));
            benchmark::DoNotOptimize(object_attr_attr_getsym(target, names[i], S("category")));
            long on = 0;
            atom *ov = nullptr;
            object_attr_attr_getvalueof(target, names[i], S("order"), &on, &ov);
            if (ov) sysmem_freeptr(ov);
            benchmark::DoNotOptimize(object_attr_attr_getsym(target, names[i], S("style")));
        }
        sysmem_freeptr(names);
    }
    object_free(p);
}

// The two classes alternate in the list. Ids repeat between a and b, which works because each box
// is looked up in its own patcher. The pointers hold only while both patchers live, and the caller
// frees those.
std::vector<void *> two_classes(jpatcher *&a, jpatcher *&b) {
    a = patcher_with("benchwide", 100);
    b = patcher_with("benchwide2", 100);
    std::vector<void *> boxes;
    for (int i = 0; i < 100; ++i) {
        boxes.push_back(jpatcher_getboxbyid(a, S(("obj-" + std::to_string(i + 1)).c_str())));
        boxes.push_back(jpatcher_getboxbyid(b, S(("obj-" + std::to_string(i + 1)).c_str())));
    }
    return boxes;
}

void BM_ObjectListCommonNames(benchmark::State &state) {
    start();
    jpatcher *a = nullptr, *b = nullptr;
    std::vector<void *> boxes = two_classes(a, b);
    objectlist *list = objectlist_new(long(boxes.size()), boxes.data());
    for (auto _ : state) {
        long n = 0;
        symbol **names = nullptr;
        objectlist_getcommonattrnames(list, &n, &names);
        benchmark::DoNotOptimize(n);
        if (names) sysmem_freeptr(names);
    }
    object_free(list);
    object_free(a);
    object_free(b);
}

long aa_long(void *o, symbol *name, const char *what) {
    long n = 0;
    atom *av = nullptr;
    long v = 0;
    // A missing or empty value gives 0, so an unset flag reads as off; the atoms are freed whether
    // or not the call succeeded.
    if (object_attr_attr_getvalueof(o, name, S(what), &n, &av) == KIV_ERR_NONE && n > 0) v = long(atom_getlong(av));
    if (av) sysmem_freeptr(av);
    return v;
}

void BM_PlainHasAndShows(benchmark::State &state) {
    start();
    jpatcher *a = nullptr, *b = nullptr;
    std::vector<void *> boxes = two_classes(a, b);
    for (auto _ : state) {
        long n = 0;
        symbol **names = nullptr;
        // A name shared by all the boxes must be among the first box's, so only those are tried,
        // against the boxes from index 1 on.
        object_attr_getnames(boxes[0], &n, &names);
        std::vector<symbol *> kept;
        for (long i = 0; i < n; ++i) {
            bool keep = true;
            for (size_t k = 1; k < boxes.size() && keep; ++k) {
                void *o = boxes[k];
                // Presence is tested first, so the later calls run just for names the box has. The
                // first test or box that fails ends the work on that name.
                keep = object_attr_get(o, names[i]) && object_attr_usercanget(o, names[i]) &&
                       !object_attr_attr_getsym(o, names[i], S("alias")) && !aa_long(o, names[i], "invisible") &&
                       !aa_long(o, names[i], "dynamicattr") && !aa_long(o, names[i], "unique");
            }
            if (keep) kept.push_back(names[i]);
        }
        benchmark::DoNotOptimize(kept.size());
        sysmem_freeptr(names);
    }
    object_free(a);
    object_free(b);
}

}  // namespace

BENCHMARK(BM_InspectorBuildFirstTab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAttributeReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectListCommonNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHasAndShows)->Unit(benchmark::kMillisecond);
