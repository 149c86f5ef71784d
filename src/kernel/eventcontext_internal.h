// Kernel-internal side of event contexts: taking and releasing records, the
// forgetting of freed objects, and the names the event reporter shows.
#pragma once

#include <atomic>
#include <cstdint>

#include "kiv/eventcontext.h"

namespace kiv {

// The number of records in the shared pool.
constexpr int kEventContextPoolSize = 256;

// A new record, not yet current: the first free record of the pool, else a
// zero-filled kernel block. Fields filled, enclosing null, serial the next
// value of the process-wide counter. Null only when memory is exhausted.
eventcontext *eventcontext_new(int32_t kind, int32_t variant, int32_t value, void *object);
// Marks an object as one that event contexts may name, so that freeing it
// clears it from them: done by the services that open contexts on behalf of
// an object, while the object is surely alive (when an element or task is
// made for it). Writes into the object's store.
void eventcontext_name_object(void *object);
// eventcontext_begin for an object marked by eventcontext_name_object: the
// object's memory is not touched, so another thread may free it meanwhile
// (its freeing then clears it from the context).
eventcontext *eventcontext_begin_named(int32_t kind, int32_t variant, int32_t value, void *object);
// Gives a record back: a pool record becomes free, a heap record is freed.
void eventcontext_free(eventcontext *context);
// True when the record lies inside the pool's storage.
bool eventcontext_in_pool(const eventcontext *context);

// Clears the object of every open context that names it: the calling
// thread's chain and the records taken on other threads, so that no thread
// keeps a pointer to a freed object. Installed as the object-freeing step.
void eventcontext_forgetobject(void *object);
// False when a kernel object of registry class c (null for objects made
// elsewhere) being freed cannot be named by any open context: it was never
// given to one. Read while the object still has its store.
bool eventcontext_may_name(void *object, const class_record *c);
// Set once a kernel object that cannot carry the mark was named by a context:
// from then on eventcontext_may_name answers true for every object. For an
// object without a store it is all eventcontext_may_name reads.
extern std::atomic<bool> g_eventcontext_unmarked_named;
// Changes the object of a context (a deferred call retargets the current
// context to its real target). Safe against a concurrent forget.
void eventcontext_setobject(eventcontext *context, void *object);
// The object of a context, read safely against a concurrent forget.
void *eventcontext_object(const eventcontext *context);

// Names of kinds and variants: "class_scheduler", "variant_mouse"; values
// without a name give "class_other" and "variant_other".
const char *eventcontext_kindname(int32_t kind);
const char *eventcontext_variantname(int32_t variant);

// Records in use at this moment (pool and heap), for tests and diagnostics.
long eventcontext_open_count();

// Installs the freeing step (ObjectHooks::eventcontext_forget). Idempotent.
void eventcontext_init();

}  // namespace kiv
