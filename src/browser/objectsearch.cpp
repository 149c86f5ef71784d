// `objectsearch`: a sample results provider of three fixed rows, each label
// joined to the current search text.
#include <cstdint>
#include <cstdio>
#include <map>

#include "browser/results.h"
#include "kernel/class_internal.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"

namespace kiv {

namespace {

// gensym interns names, so two equal names give the same pointer; that is why messages here can be
// compared with ==.
symbol *S(const char *s) { return gensym(s); }

// The instance is plain memory from object_alloc, so os_new must set the three pointers by hand
// before any other method reads them.
struct t_objectsearch {
    object_header header;
    void *watched;     // detached and forgotten on its `free`
    void *resultsbox;  // sent `refresh` when the search text changes
    symbol *searchtext;
};

// Set last in objectsearch_install. It is both the class that os_new allocates from and the mark
// that the install has been done.
class_record *g_class = nullptr;
// Instances by the object they stand for; nothing in the program adds entries yet.
std::map<void *, t_objectsearch *> g_instances;
// One buffer for all instances: the text handed out by os_getitem holds only until the next
// os_getitem call, so a caller that keeps it must copy it.
char g_text[512];

// The colour starts as transparent black, which is what remains for any component the lookup does
// not write.
jrgba theme(const char *name) {
    double on[4] = {0, 0, 0, 0};
    jcolor_getcolor(S(name), on, nullptr);
    return jrgba{on[0], on[1], on[2], on[3]};
}

void *os_new() {
    auto *x = static_cast<t_objectsearch *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->watched = nullptr;
    x->resultsbox = nullptr;
    x->searchtext = S("");
    return x;
}

// The map is keyed by another object, not by x, so the whole map is walked. erase returns the next
// iterator, which keeps the loop valid after a removal.
void os_free(t_objectsearch *x) {
    for (auto it = g_instances.begin(); it != g_instances.end();)
        it = it->second == x ? g_instances.erase(it) : std::next(it);
    if (x->watched) object_detach_byptr(x, x->watched);
}

void *os_notify(t_objectsearch *x, symbol *, symbol *msg, void *sender, void *data) {
    // Forgetting the object here stops os_free from detaching a second time from something already
    // gone. The null check on sender keeps an unset `watched` from matching.
    if (msg == S("free") && sender && sender == x->watched) {
        object_detach_byptr(x, sender);
        x->watched = nullptr;
    } else if (msg == S("searchtext")) {
        // A null data pointer becomes an empty symbol, because os_getitem reads searchtext->name
        // without a check. The text is stored before `refresh`, so rows fetched during the refresh
        // already show it.
        x->searchtext = data ? static_cast<symbol *>(data) : S("");
        if (x->resultsbox) object_method(x->resultsbox, S("refresh"));
    }
    return nullptr;
}

void *os_count(t_objectsearch *, intptr_t *count) {
    *count = 3;
    return nullptr;
}

// `text` must not be null, while `filename` and `info` may be. Those two point at literals, so the
// caller must not write to them.
void *os_getitem(t_objectsearch *x, intptr_t row, intptr_t, char **text, char **filename, char **info, char *) {
    static const char *const labels[] = {"objects", "packages", "examples", "other"};
    // Rows 0 to 2 pick their own label and any other row picks "other". Row 1 with the text "osc"
    // gives "packages_osc". A long text is cut to 511 characters.
    std::snprintf(g_text, sizeof g_text, "%s_%s", labels[row >= 0 && row < 3 ? row : 3], x->searchtext->name);
    *text = g_text;
    if (filename) *filename = const_cast<char *>("");
    if (info) *info = const_cast<char *>("");
    return nullptr;
}

// Row parity picks the background, so row 0 is light and row 1 dark. Selection changes only the
// frame, which is otherwise fully transparent.
void *os_itemcolors(t_objectsearch *, intptr_t row, intptr_t selected, jrgba *bg, jrgba *frame, jrgba *text) {
    *bg = theme(row % 2 ? "objectsearch_results_darkrowbg" : "objectsearch_results_lightrowbg");
    *frame = selected ? theme("patcher_box_selection") : jrgba{0, 0, 0, 0};
    *text = theme("objectsearch_results_textcolor");
    return nullptr;
}

void *os_rowheight(t_objectsearch *, intptr_t *h) {
    *h = 22;
    return nullptr;
}

void *os_rowfilename(t_objectsearch *, intptr_t, char **name) {
    *name = const_cast<char *>("");
    return nullptr;
}

void *os_nullout(t_objectsearch *, intptr_t, void **out) {
    *out = nullptr;
    return nullptr;
}

void *os_nothing(t_objectsearch *, intptr_t) { return nullptr; }

}  // namespace

void objectsearch_install() {
    if (g_class) return;
    class_record *c =
        class_new("objectsearch", as_method(&os_new), as_method(&os_free), long(sizeof(t_objectsearch)), nullptr, 0);
    if (!c) return;
    // atomtype_cant marks methods that are called from code with raw pointers and not from a typed
    // message.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&os_notify), "notify");
    cant(as_method(&os_count), "results_count");
    cant(as_method(&os_getitem), "results_getitem");
    cant(as_method(&os_itemcolors), "results_itemcolors");
    cant(as_method(&os_rowheight), "results_getrowheight");
    cant(as_method(&os_rowfilename), "results_rowfilename");
    cant(as_method(&os_nullout), "results_previewcomponent");
    cant(as_method(&os_nullout), "results_getdrag");
    cant(as_method(&os_nothing), "results_itemselected");
    cant(as_method(&os_nothing), "results_itemdblclick");
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv
