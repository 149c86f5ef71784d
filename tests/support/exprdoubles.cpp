// Test doubles for the expression objects (see exprdoubles.h).
#include "support/exprdoubles.h"

#include <cstdio>
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/registration.h"

namespace kiv::test {
namespace {

// The header comes first, so a pointer to the object is also a pointer to this struct. The class
// is given only a size and no C++ constructor runs on the storage, so the vector is held by
// pointer, made by TableDouble and deleted by it.
struct tabledata {
    object_header ob;
    symbol *name;
    std::vector<int32_t> *values;
    int32_t *data;  // the handle points here
};

// Refreshes the element pointer at each call, since a test may have resized the vector through
// values() and moved its storage. The handle is the address of a field and holds while the object
// lives, but the pointer behind it is only as fresh as the last call. An empty table yields a
// handle to null.
void tabledata_gettabhandle(tabledata *x, int32_t ***out) {
    x->data = x->values->empty() ? nullptr : x->values->data();
    if (out) *out = &x->data;
}
void tabledata_getsize(tabledata *x, long *out) {
    if (out) *out = long(x->values->size());
}

// The static's initializer runs once, at the first use, so the class is registered once however
// many tables are made.
class_record *tabledata_class() {
    static class_record *c = [] {
        class_record *r = class_new("tabledata", nullptr, nullptr, long(sizeof(tabledata)), nullptr, 0);
        class_addmethod(r, as_method(&tabledata_gettabhandle), "gettabhandle", atomtype_cant, 0);
        class_addmethod(r, as_method(&tabledata_getsize), "getsize", atomtype_cant, 0);
        return r;
    }();
    return c;
}

// Counts the notifications of the table it is attached to.
struct watcher {
    object_header ob;
    long modified;
};
void watcher_notify(watcher *x, symbol *, symbol *msg, void *, void *) {
    // Symbols are interned, so comparing pointers is enough; other notifications are not counted.
    if (msg == gensym("modified")) x->modified++;
}
class_record *watcher_class() {
    static class_record *c = [] {
        class_record *r = class_new("exprtest_watcher", nullptr, nullptr, long(sizeof(watcher)), nullptr, 0);
        class_addmethod(r, as_method(&watcher_notify), "notify", atomtype_cant, 0);
        return r;
    }();
    return c;
}

struct checksummer {
    object_header ob;
};
// Only the low byte is kept: a = 200, b = 50, c = 10 sum to 200 + 100 + 30 = 330, which gives 74.
void checksummer_checksum(checksummer *, long a, long b, long c, unsigned char *out) {
    *out = static_cast<unsigned char>((a + 2 * b + 3 * c) & 0xff);
}
class_record *checksummer_class() {
    static class_record *c = [] {
        class_record *r = class_new("exprtest_sxformat", nullptr, nullptr, long(sizeof(checksummer)), nullptr, 0);
        class_addmethod(r, as_method(&checksummer_checksum), "checksum", atomtype_cant, 0);
        return r;
    }();
    return c;
}

struct recorder {
    object_header ob;
    std::vector<Heard> *heard;
    std::mutex *lock;
};

// The thread id is taken here, in the sender's own call, and the lock keeps messages from several
// threads from corrupting the vector.
void record(recorder *x, std::string text) {
    std::lock_guard<std::mutex> guard(*x->lock);
    x->heard->push_back({std::move(text), std::this_thread::get_id()});
}
std::string atom_text(const atom &a) {
    char buf[64];
    switch (a.tag) {
    case atomtype_long: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.l)); return buf;
    // Six decimals, whatever the value: 2.5 becomes "2.500000".
    case atomtype_float: std::snprintf(buf, sizeof buf, "%f", a.value.f); return buf;
    case atomtype_sym: return a.value.s ? a.value.s->name : "";
    default: return "?";
    }
}
void rec_int(recorder *x, int64_t n) { record(x, "int " + std::to_string(n)); }
void rec_float(recorder *x, double f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "float %f", f);
    record(x, buf);
}
void rec_bang(recorder *x) { record(x, "bang"); }
// Serves both "list" and "anything"; the selector leads the text, so foo with 1 and 2.5 is kept as
// "foo 1 2.500000".
void rec_anything(recorder *x, symbol *s, long argc, atom *argv) {
    std::string t = s ? s->name : "";
    for (long i = 0; i < argc; i++) t += " " + atom_text(argv[i]);
    record(x, t);
}
// Registered as the class's free function; it releases what recorder_new allocated.
void rec_free(recorder *x) {
    delete x->heard;
    delete x->lock;
}
class_record *recorder_class() {
    static class_record *c = [] {
        class_record *r =
            class_new("exprtest_recorder", nullptr, as_method(&rec_free), long(sizeof(recorder)), nullptr, 0);
        class_addmethod(r, as_method(&rec_int), "int", atomtype_long, 0);
        class_addmethod(r, as_method(&rec_float), "float", atomtype_float, 0);
        class_addmethod(r, as_method(&rec_bang), "bang", 0);
        class_addmethod(r, as_method(&rec_anything), "list", atomtype_gimme, 0);
        class_addmethod(r, as_method(&rec_anything), "anything", atomtype_gimme, 0);
        return r;
    }();
    return c;
}

}  // namespace

TableDouble::TableDouble(const char *name, std::vector<int32_t> values) {
    auto *t = static_cast<tabledata *>(object_alloc(tabledata_class()));
    t->name = gensym(name);
    t->values = new std::vector<int32_t>(std::move(values));
    t->data = nullptr;
    // Binds the name only once the fields are set, so a lookup through the symbol finds a complete
    // table.
    t->name->thing = t;
    table_ = t;
    auto *w = static_cast<watcher *>(object_alloc(watcher_class()));
    w->modified = 0;
    client_ = w;
    object_attach_byptr_register(w, t, gensym("nobox"));
}

TableDouble::~TableDouble() {
    auto *t = static_cast<tabledata *>(table_);
    // Detaching needs both objects alive, so it precedes either object_free.
    object_detach_byptr(client_, t);
    // The binding is cleared only if it is still this table's; a later table that took the same
    // name keeps it.
    if (t->name->thing == t) t->name->thing = nullptr;
    // The class has no free function, so the vector must go here, while t can still be read.
    delete t->values;
    object_free(t);
    object_free(client_);
}

std::vector<int32_t> &TableDouble::values() { return *static_cast<tabledata *>(table_)->values; }
long TableDouble::modified() const { return static_cast<watcher *>(client_)->modified; }

ChecksumDouble::ChecksumDouble() {
    object_ = object_alloc(checksummer_class());
    gensym("__sxformat__")->thing = object_;
}
ChecksumDouble::~ChecksumDouble() {
    if (gensym("__sxformat__")->thing == object_) gensym("__sxformat__")->thing = nullptr;
    object_free(object_);
}

void *recorder_new() {
    auto *x = static_cast<recorder *>(object_alloc(recorder_class()));
    x->heard = new std::vector<Heard>;
    x->lock = new std::mutex;
    return x;
}

// Hands out the vector itself without locking, so use it only when no other thread can still be
// sending; recorder_texts copies under the lock.
std::vector<Heard> &recorder_heard(void *r) { return *static_cast<recorder *>(r)->heard; }

std::vector<std::string> recorder_texts(void *r) {
    auto *x = static_cast<recorder *>(r);
    std::lock_guard<std::mutex> guard(*x->lock);
    std::vector<std::string> out;
    for (const Heard &h : *x->heard) out.push_back(h.text);
    return out;
}

}  // namespace kiv::test
