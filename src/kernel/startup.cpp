// Start-up of the object system (fixed entries, container classes, the class
// registry and the classes of its start-up slots in their fixed order), and
// the object system's test class "obex_tester". The whole first stage, with
// the layers above the kernel, is composed in runtime/startup.cpp.
#include "kernel/startup.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/binbuf.h"
#include "kernel/multigraph.h"
#include "kernel/typedvalue.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/through.h"
#include "kernel/trace.h"
#include "kernel/class_internal.h"
#include "kernel/containers.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/registration.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/post.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/os.h"

namespace kiv {

std::atomic<bool> g_objects_started{false};

bool (*objects_registration_namespaces)() = registration_namespaces_create;

namespace {

// Slots whose part is built from several pieces, in the order they depend on each other.
void attributes_slot() {
    attributes_classinit();
    attrstate_init();  // states, attributes of attributes, commands
}

}  // namespace

ObjectsStartupSlots &objects_startup_slots() {
    static ObjectsStartupSlots slots = [] {
        ObjectsStartupSlots s{};
        s.method_objects = method_object_classinit;
        s.atom_arrays = atomarray_classinit;
        s.attributes = attributes_slot;
        s.main_scheduler = scheduler_init;
        s.last_message_lock = outlet_lastmessage_initlock;
        s.dependency_graphs = dependency_graphs_init;
        s.registration = registration_init;
        s.object_references = objref_classinit;
        s.strings = string_classinit;
        s.test_class = obex_tester_classinit;
        s.symbol_objects = symobject_classinit;
        return s;
    }();
    return slots;
}

namespace {

// The slots in their fixed order, with the names the trace shows.
struct SlotRow {
    const char *name;
    void (*ObjectsStartupSlots::*slot)();
};

const SlotRow slot_rows[] = {
    {"method objects", &ObjectsStartupSlots::method_objects},
    {"atom arrays", &ObjectsStartupSlots::atom_arrays},
    {"attributes", &ObjectsStartupSlots::attributes},
    {"main scheduler", &ObjectsStartupSlots::main_scheduler},
    {"registration", &ObjectsStartupSlots::registration},
    {"last-message lock", &ObjectsStartupSlots::last_message_lock},
    {"object references", &ObjectsStartupSlots::object_references},
    {"strings", &ObjectsStartupSlots::strings},
    {"dictionaries", &ObjectsStartupSlots::dictionaries},
    {"test class", &ObjectsStartupSlots::test_class},
    {"sketch images", &ObjectsStartupSlots::sketch_images},
    {"file objects", &ObjectsStartupSlots::file_objects},
    {"class information", &ObjectsStartupSlots::class_information},
    // "quickmap" is defined and registered with the other container classes
    // (before the registry exists), so this slot has nothing left to do.
    {"two-way maps", &ObjectsStartupSlots::two_way_maps},
    {"symbol objects", &ObjectsStartupSlots::symbol_objects},
    {"XML tree", &ObjectsStartupSlots::xml_tree},
    {"parameters", &ObjectsStartupSlots::parameters},
    {"dependency graphs", &ObjectsStartupSlots::dependency_graphs},
    {"named dictionary box", &ObjectsStartupSlots::named_dictionary_box},
    {"projects", &ObjectsStartupSlots::projects},
};

std::vector<std::string> g_trace_text;
std::vector<const char *> g_trace;

void trace(const char *name, bool empty) {
    g_trace_text.emplace_back(std::string(name) + (empty ? " (empty)" : ""));
    g_trace.clear();
    for (const auto &t : g_trace_text) g_trace.push_back(t.c_str());
}

}  // namespace

long objects_start() {
    // The started flag is set on entry: the classes defined below already make
    // objects (their tables and method objects). A failed start is not retried.
    if (g_objects_started.exchange(true, std::memory_order_acq_rel)) return 0;

    // The process-wide random stream is seeded by the start-up just before.

    fixed_entries_init();
    class_symbols_init();  // the kernel's working symbols among them

    // The registry is itself a hash table: the container classes come first.
    containers_defineclasses();
    if (!class_registry_create()) {
        error("couldn't make class namespace");
        return -1;
    }
    containers_registerclasses();

    // Per-object storage and subclassing reach object life through hooks;
    // they are in place before the first kernel class makes instances.
    obex_install();
    subclass_hooks_install();
    outlets_init();  // outlets, inlets and proxies: freeing an object frees them
    qelem_init();    // queue elements and deferred calls, before the main scheduler

    // The table of registration namespaces, made by the registration layer.
    if (objects_registration_namespaces && !objects_registration_namespaces()) {
        error("couldn't make registered object namespace");
        return -1;
    }

    ObjectsStartupSlots &slots = objects_startup_slots();
    for (const SlotRow &row : slot_rows) {
        void (*init)() = slots.*row.slot;
        trace(row.name, init == nullptr);
        if (init) init();
    }

    g_objects_ready.store(true, std::memory_order_release);
    return 0;
}

const char *const *objects_startup_trace(long *count) {
    if (count) *count = long(g_trace.size());
    return g_trace.data();
}

// ---- the test class ---------------------------------------------------------------------
// "obex_tester" exercises the object system: a dictionary-constructed class
// with per-object storage, methods of every argument kind, and a subclass.
// Nothing else in the runtime uses it.

namespace {

constexpr long kTesterArraySize = 4;

struct obex_tester {
    object_header header;
    void *obex;
    // The attribute fields: one per attribute kind.
    int64_t value;                   // integer (the field the methods use)
    double fvalue;                   // float
    symbol *svalue;                  // symbol
    char cvalue;                     // character
    int64_t lvalues[kTesterArraySize];  // integer array
    int32_t lcount;                     // its element count
    atom avalues[kTesterArraySize];     // atom array
    int32_t acount;                     // its element count
};

class_record *g_tester_class = nullptr;

// Posts a line to the console and, with echo, the same line to the debug output.
void tester_say(bool echo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tester_say(bool echo, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    post("%s", buf);
    if (echo) cpost("%s\n", buf);
}

// The constructor accepts a dictionary argument only; the dictionary's
// entries (the class's defaults and any "@name value" arguments) set the
// attributes.
void *tester_new(symbol *, long argc, atom *argv) {
    struct dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<obex_tester *>(object_alloc(g_tester_class));
    if (!x) return nullptr;
    x->svalue = sym_empty;
    attr_dictionary_process(x, d);
    tester_say(true, "obex tester new");
    return x;
}

void tester_free(obex_tester *) { cpost("obex tester free\n"); }

void *tester_bang(obex_tester *) {
    tester_say(true, "obex tester bang");
    return nullptr;
}

void *tester_int(obex_tester *x, int64_t n) {
    x->value = n;
    tester_say(true, "obex tester int %lld", static_cast<long long>(n));
    return nullptr;
}

void *tester_float(obex_tester *x, double f) {
    x->fvalue = f;
    tester_say(true, "obex tester float %f", f);
    return nullptr;
}

void *tester_symbol(obex_tester *x, symbol *s, int64_t n, double f) {
    x->svalue = s;
    tester_say(true, "obex tester symbol %s %lld %f", s ? s->name : "", static_cast<long long>(n), f);
    return nullptr;
}

void *tester_gimme(obex_tester *, symbol *s, long argc, atom *) {
    tester_say(true, "obex tester %s %ld", s ? s->name : "", argc);
    return nullptr;
}

void *tester_anything(obex_tester *, symbol *s, long argc, atom *) {
    tester_say(true, "obex tester anything %s %ld", s ? s->name : "", argc);
    return nullptr;
}

// Answers the square of its first integer, -1 without one.
long tester_gimmeback(obex_tester *, symbol *, long argc, atom *argv, atom *rv) {
    int64_t answer = -1;
    if (argc > 0 && argv && argv[0].tag == atomtype_long) answer = argv[0].value.l * argv[0].value.l;
    if (rv) atom_setlong(rv, answer);
    tester_say(true, "obex tester gimmeback %lld", static_cast<long long>(answer));
    return KIV_ERR_NONE;
}

// Direct-call methods take the receiver and the eight pointer-sized
// arguments of direct dispatch.
void *tester_cant(void *x, void *, void *, void *, void *, void *, void *, void *, void *) {
    tester_say(true, "obex tester cant");
    return x;
}

// A long computation that reports its duration.
void *tester_task(obex_tester *x, int64_t iterations) {
    if (iterations <= 0) iterations = 1000000;
    int64_t start = os::time_ns();
    uint64_t acc = uint64_t(x->value);
    for (int64_t i = 0; i < iterations; i++) acc = acc * 6364136223846793005ULL + 1442695040888963407ULL;
    double ms = double(os::time_ns() - start) / 1e6;
    x->lvalues[0] = int64_t(acc & 0x7FFFFFFF);
    tester_say(true, "obex tester task: %lld iterations in %.3f ms", static_cast<long long>(iterations), ms);
    return nullptr;
}

// Frees the tester itself; nothing touches it afterwards.
void *tester_complete(obex_tester *x) {
    tester_say(true, "obex tester complete");
    object_free(x);
    return nullptr;
}

// notify (receiver, server name, message, sender, data).
void *tester_notify(void *, void *, void *msg, void *, void *, void *, void *, void *, void *) {
    auto *m = static_cast<symbol *>(msg);
    tester_say(false, "obex tester notify %s", m ? m->name : "");
    return nullptr;
}

// ---- the subclass: made by the superclass's constructor, overrides "int" ----

class_record *g_tester_subclass = nullptr;

void *tester_sub_new(symbol *s, long argc, atom *argv) {
    return class_super_construct(g_tester_subclass, s, argc, argv);
}

void *tester_sub_int(obex_tester *x, int64_t n) {
    post("SUBCLASS int %lld", static_cast<long long>(n));
    object_super_method(x, gensym("int"), n);
    object_this_method(x, gensym("fakebang"));
    return nullptr;
}

void *tester_sub_fakebang(void *, void *, void *, void *, void *, void *, void *, void *, void *) {
    post("SUBCLASS fakebang");
    return nullptr;
}

// ---- the tester's attributes: one of each kind, with attributes of attributes --------

// Default atoms of the tester's attributes.
struct tester_default {
    long count;
    atom atoms[3];
};

atom long_atom(int64_t n) {
    atom a{};
    atom_setlong(&a, n);
    return a;
}
atom float_atom(double f) {
    atom a{};
    atom_setfloat(&a, f);
    return a;
}
atom sym_atom(const char *s) {
    atom a{};
    atom_setsym(&a, gensym(s));
    return a;
}

struct tester_attribute {
    const char *name;
    const char *type;
    size_t offset;
    long size;           // array capacity; 0 for a single value
    size_t countoffset;  // the array's element count; 0 for none
    const char *label;
};

const tester_attribute tester_attributes[] = {
    {"value", "atom_long", offsetof(obex_tester, value), 0, 0, "Integer"},
    {"fvalue", "float64", offsetof(obex_tester, fvalue), 0, 0, "Float"},
    {"svalue", "symbol", offsetof(obex_tester, svalue), 0, 0, "Symbol"},
    {"cvalue", "char", offsetof(obex_tester, cvalue), 0, 0, "Character"},
    {"lvalues", "atom_long", offsetof(obex_tester, lvalues), kTesterArraySize, offsetof(obex_tester, lcount),
     "Integers"},
    {"avalues", "atom", offsetof(obex_tester, avalues), kTesterArraySize, offsetof(obex_tester, acount), "Atoms"},
};

// The defaults, in the order of tester_attributes.
tester_default tester_default_of(size_t i) {
    switch (i) {
        case 0: return {1, {long_atom(0)}};
        case 1: return {1, {float_atom(0.5)}};
        case 2: return {1, {sym_atom("none")}};
        case 3: return {1, {long_atom(1)}};
        case 4: return {2, {long_atom(1), long_atom(2)}};
        default: return {3, {sym_atom("a"), long_atom(1), float_atom(2.5)}};
    }
}

// Declares the attributes of the tester class, each with the attributes of
// attributes "default", "save" and "label". The single values form the group
// "Values", the arrays the group "Lists": each group's "category" comes from
// a sticky setting of the class that is cleared again after the group.
void tester_addattributes(class_record *c) {
    symbol *sticky = gensym("sticky_attr");
    symbol *category = gensym("category");
    const char *group = nullptr;
    for (size_t i = 0; i < sizeof tester_attributes / sizeof tester_attributes[0]; i++) {
        const tester_attribute &t = tester_attributes[i];
        const char *wanted = t.size ? "Lists" : "Values";
        if (!group || std::strcmp(group, wanted) != 0) {
            class_sticky_clear(c, sticky, category);
            atom a = sym_atom(wanted);
            if (void *setting = attribute_new_atoms("category", gensym("symbol"), 0, 1, &a))
                if (class_sticky(c, sticky, category, setting) != KIV_ERR_NONE) object_free(setting);
            group = wanted;
        }
        void *attr = t.size ? attr_offset_array_new(t.name, gensym(t.type), t.size, 0, nullptr, nullptr,
                                                    long(t.countoffset), long(t.offset))
                            : attr_offset_new(t.name, gensym(t.type), 0, nullptr, nullptr, long(t.offset));
        if (!attr) continue;
        if (class_addattr(c, attr) != KIV_ERR_NONE) {
            object_free(attr);
            continue;
        }
        symbol *name = gensym(t.name);
        tester_default d = tester_default_of(i);
        class_attr_addattr_atoms(c, name, "default", gensym(t.type), 0, d.count, d.atoms);
        atom save = long_atom(1);
        class_attr_addattr_atoms(c, name, "save", gensym("long"), 0, 1, &save);
        atom label = sym_atom(t.label);
        class_attr_addattr_atoms(c, name, "label", gensym("symbol"), 0, 1, &label);
    }
    class_sticky_clear(c, sticky, nullptr);  // the whole table: later attributes get nothing
}

}  // namespace

void obex_tester_classinit() {
    if (g_tester_class) return;
    class_symbols_init();
    class_record *c = class_new("obex_tester", as_method(&tester_new), as_method(&tester_free),
                                long(sizeof(obex_tester)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_obexoffset_set(c, long(offsetof(obex_tester, obex)));
    class_addmethod(c, as_method(&tester_cant), "cant", atomtype_cant, 0);
    class_addmethod(c, as_method(&tester_gimme), "gimme", atomtype_gimme, 0);
    class_addmethod(c, as_method(&tester_gimmeback), "gimmeback", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&tester_bang), "bang", 0);
    class_addmethod(c, as_method(&tester_int), "int", atomtype_long, 0);
    class_addmethod(c, as_method(&tester_float), "float", atomtype_float, 0);
    class_addmethod(c, as_method(&tester_symbol), "symbol", atomtype_defsym, atomtype_deflong, atomtype_deffloat, 0);
    class_addmethod(c, as_method(&tester_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&tester_gimme), "myhiddenmess", atomtype_gimme, 0);
    class_addmethod(c, as_method(&tester_task), "task", atomtype_deflong, 0);
    class_addmethod(c, as_method(&tester_complete), "complete", 0);
    class_addmethod(c, as_method(&tester_notify), "notify", atomtype_cant, 0);
    tester_addattributes(c);
    class_register(csym.nobox, c);
    g_tester_class = c;

    class_record *sub = class_new("obex_tester_subclass", as_method(&tester_sub_new), nullptr,
                                  long(sizeof(obex_tester)), nullptr, atomtype_gimme, 0);
    if (!sub || class_subclass(c, sub) != KIV_ERR_NONE) return;
    class_addmethod(sub, as_method(&tester_sub_int), "int", atomtype_long, 0);
    class_addmethod(sub, as_method(&tester_sub_fakebang), "fakebang", atomtype_cant, 0);
    class_register(csym.nobox, sub);
    g_tester_subclass = sub;
}

}  // namespace kiv
