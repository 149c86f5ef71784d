// Start-up of the kernel's first stage: thread bookkeeping, the symbol table,
// then the object system (random seed, fixed entries, container classes, the
// class registry and the kernel's own classes in their fixed order), and the
// object system's test class "obex_tester".
#include "kernel/startup.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "data/binfile_internal.h"
#include "data/charset_internal.h"
#include "data/random_internal.h"
#include "data/xmltree.h"
#include "data/data_internal.h"
#include "data/dicthelpers.h"
#include "data/dictholder.h"
#include "data/dictionary.h"
#include "data/dictobj.h"
#include "data/json.h"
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
void dictionaries_slot() {
    dictionary_initclass();
    attrargs_init();     // "@name value" groups into dictionaries
    dictobj_init();      // named dictionaries and the text syntax
    dicthelpers_init();  // attribute and JSON helpers behind dictionary messages
    dictholder_init();   // the holders behind the "dict" boxes
}
void file_objects_slot() { obfile_initclass(); }

}  // namespace

ObjectsStartupSlots &objects_startup_slots() {
    static ObjectsStartupSlots slots = [] {
        ObjectsStartupSlots s{};
        s.method_objects = method_object_classinit;
        s.atom_arrays = atomarray_classinit;
        s.attributes = attributes_slot;
        s.main_scheduler = scheduler_init;
        s.last_message_lock = outlet_lastmessage_initlock;
        s.dictionaries = dictionaries_slot;
        s.file_objects = file_objects_slot;
        s.dependency_graphs = dependency_graphs_init;
        s.registration = registration_init;
        s.object_references = objref_classinit;
        s.strings = string_classinit;
        s.test_class = obex_tester_classinit;
        s.symbol_objects = symobject_classinit;
        s.xml_tree = xmltree_classinit;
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

    // The tick count seeds the process-wide random stream (which draws one value).
    rerand_seed(static_cast<int32_t>(os::time_ms32() & 0x7FFFFFFFu));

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

// The kernel's part of the first start-up stage, in its fixed order. The steps
// that follow the object system and are not built yet (the scheduler's hook
// symbols and periodic timer, the event notifier) are added with their parts.
void kernel_start() {
    static std::atomic<bool> started{false};
    if (started.exchange(true, std::memory_order_acq_rel)) return;
    systhread_init();    // main thread id, thread-local slots
    symboltable_init();  // predefined symbols
    objects_start();
    eventcontext_init();  // freeing an object forgets it in open event contexts
    json_classinit();     // the JSON reader and writer behind dictionary files
    through_classinit();  // named send/receive hubs
    trace_init();         // the message stack for tracing
    charset_init();       // character-set names and the converter class
    binfile_init();       // binary message files behind the message buffers
    typedvalue_init();    // typed value access behind strings and attributes
    attrstate_seams().attribute_new_parse = ::attribute_new_parse;
    attrstate_seams().attribute_new_format_v = attribute_new_format_va;
    eventnotifier_start();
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
    long lcount;
    atom avalues[kTesterArraySize];  // atom array
    long acount;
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

// The constructor accepts a dictionary argument only.
void *tester_new(symbol *, long argc, atom *argv) {
    if (!object_dictionaryarg(argc, argv)) return nullptr;
    auto *x = static_cast<obex_tester *>(object_alloc(g_tester_class));
    if (!x) return nullptr;
    x->svalue = sym_empty;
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
