// The simple preferences: one shared dictionary of small remembered settings
// that components read and write directly, loaded from
// "kivsimplepreferences.json" of the preferences folder and written back on
// the main thread after stores (any number of stores in one pass: one write).
#include <mutex>

#include "app/preferences.h"
#include "data/dictionary.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

constexpr const char *kFile = "kivsimplepreferences.json";

struct watcher {
    object_header header;
    void *qelem;
};

class_record *g_class = nullptr;
dictionary *g_dict = nullptr;
watcher *g_watcher = nullptr;
long g_writes = 0;

void write_task(watcher *) {
    short path = 0;
    if (!g_dict || preferences_path(nullptr, 1, &path) != 0) return;
    // A failed write is reported by the writer; the next store tries again.
    if (dictionary_write(g_dict, kFile, path) == KIV_ERR_NONE) ++g_writes;
}

void *watcher_notify(watcher *x, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("hashtab_entry_new") && x->qelem) qelem_set(x->qelem);
    return nullptr;
}

}  // namespace

void simpleprefs_init() {
    if (g_dict) return;
    static std::once_flag once;
    std::call_once(once, [] {
        g_class = class_new("simpleprefs_watcher", nullptr, nullptr, long(sizeof(watcher)), nullptr, atomtype_cant, 0);
        class_addmethod(g_class, as_method(&watcher_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), g_class);
    });
    short path = 0;
    if (preferences_path(nullptr, 1, &path) == 0 && path_exists(path, kFile) &&
        dictionary_read(kFile, path, &g_dict) == KIV_ERR_NONE && g_dict) {
        // read
    } else {
        g_dict = dictionary_new();
    }
    if (!g_dict) return;
    if (!g_watcher) {
        g_watcher = static_cast<watcher *>(object_alloc(g_class));
        if (!g_watcher) return;
        g_watcher->qelem = qelem_new(g_watcher, as_method(&write_task));
    }
    object_attach_byptr_register(g_watcher, dictionary_entries_table(g_dict), gensym("nobox"));
}

long simpleprefs_write_count() { return g_writes; }

void simpleprefs_reset_for_tests() {
    if (g_dict) {
        if (g_watcher) object_detach_byptr(g_watcher, dictionary_entries_table(g_dict));
        object_free(g_dict);
    }
    if (g_watcher) qelem_unset(g_watcher->qelem);
    g_dict = nullptr;
}

}  // namespace kiv

extern "C" KIV_API dictionary *simpleprefs_dictionary(void) { return kiv::g_dict; }
