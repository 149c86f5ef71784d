/*
 * Supplies the working half of the snapshot tests: three small object classes, the helpers that
 * send them messages, and file utilities. An owner object carries one number, which goes into a
 * dictionary when a snapshot is taken and comes back out when one is applied, with both calls
 * counted. The watcher counts change notices from a sender, and the hub keeps a value that is read
 * and written through dictionaries. The class pointers are shared by the whole process and filled
 * on first use, so each path that creates an object or the Documents folder goes through classes()
 * first.
 */
#include "snapfixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "patcher/symbols.h"
#include "snapshots/snapshotfile.h"
#include "snapshots/snapshotlist.h"
#include "snapshots/snapshotsidebar.h"

namespace kiv::test::snap {
namespace {

class_record *g_owner = nullptr;
class_record *g_watcher = nullptr;
class_record *g_hub = nullptr;

// The number travels inside the pointer return value; ask() turns it back into a long with the
// reverse cast.
void *owner_cansnapshot(Owner *o) { return reinterpret_cast<void *>(intptr_t(o->cansnapshot)); }
void *owner_snapshotname(Owner *o) { return o->name; }
void *owner_payload(Owner *o, symbol **type, symbol **subtype, symbol **origin, dictionary **payload) {
    ++o->payloads;
    *type = S("patcher");
    *subtype = S("Undefined");
    *origin = o->name;
    *payload = dictionary_new();
    dictionary_appendfloat(*payload, S("value"), o->value);
    return nullptr;
}
void *owner_apply(Owner *o, dictionary *payload) {
    ++o->applies;
    double v = 0;
    // A payload without "value" leaves the owner's number as it was, though the call still counts
    // in applies.
    if (dictionary_getfloat(payload, S("value"), &v) == KIV_ERR_NONE) o->value = v;
    // Runs after the value is stored, so the nested restore starts from an owner that already
    // holds the applied number.
    if (o->reenter) send(o, "restore", "0");
    return nullptr;
}
void *owner_searchdata(Owner *o, symbol **name, symbol **origin, symbol **type, symbol **subtype) {
    // Each output is tested because a caller may pass null for those it does not want.
    if (name) *name = nullptr;
    if (origin) *origin = o->name;
    if (type) *type = S("patcher");
    if (subtype) *subtype = nullptr;
    return nullptr;
}

struct WatcherObj {
    object_header header;
    long count;
};
void watcher_notify(WatcherObj *w, symbol *, symbol *msg, void *, void *) {
    // Symbols are interned, so comparing pointers is enough to compare the names.
    if (msg == S("snapshotlistchanged")) ++w->count;
}

struct Hub {
    object_header header;
    double value;
};
void *hub_has(Hub *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *hub_get(Hub *h, dictionary *d) {
    dictionary_appendfloat(d, S("level"), h->value);
    return nullptr;
}
void *hub_setvalues(Hub *h, dictionary *d) {
    double v = 0;
    if (dictionary_getfloat(d, S("level"), &v) == KIV_ERR_NONE) h->value = v;
    return nullptr;
}

void classes() {
    // g_owner doubles as the "already done" mark, so a second call registers nothing again.
    if (g_owner) return;
    patcher_classes_init();
    kiv::snapshots::snapshots_install();
    const short C = atomtype_cant;
    g_owner = class_new("snaptestowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
    // The list is attached to the owner through its obex, so the class has to know where that
    // pointer lies in the struct.
    class_obexoffset_set(g_owner, long(offsetof(Owner, obex)));
    class_addmethod(g_owner, as_method(&owner_cansnapshot), "cansnapshot", C, 0);
    class_addmethod(g_owner, as_method(&owner_snapshotname), "snapshotname", C, 0);
    class_addmethod(g_owner, as_method(&owner_payload), "createsnapshotpayload", C, 0);
    class_addmethod(g_owner, as_method(&owner_apply), "applysnapshotpayload", C, 0);
    class_addmethod(g_owner, as_method(&owner_searchdata), "getsearchdata", C, 0);
    class_register(S("nobox"), g_owner);
    g_watcher = class_new("snaptestwatcher", nullptr, nullptr, long(sizeof(WatcherObj)), nullptr, 0);
    class_addmethod(g_watcher, as_method(&watcher_notify), "notify", C, 0);
    class_register(S("nobox"), g_watcher);
    g_hub = class_new("snaptesthub", nullptr, nullptr, long(sizeof(Hub)), nullptr, 0);
    class_addmethod(g_hub, as_method(&hub_has), "hasparameters", C, 0);
    class_addmethod(g_hub, as_method(&hub_get), "getvaluedictionary", C, 0);
    class_addmethod(g_hub, as_method(&hub_setvalues), "setvaluedictionary", C, 0);
    class_register(S("nobox"), g_hub);
}

}  // namespace

Owner *owner_new(const char *name, dictionary *saved) {
    classes();
    auto *o = static_cast<Owner *>(object_alloc(g_owner));
    o->value = 0;
    o->applies = o->payloads = o->reenter = o->notices = 0;
    o->cansnapshot = 1;
    o->name = S(name);
    symbol *types[2] = {S("patcher"), S("list")};
    // The count 2 must match the types array. The owner's fields are set before this call, so they
    // are ready if setup calls back into the owner.
    snapshotlist_setup(o, S("snapshotlist"), nullptr, 2, types, saved, 0);
    return o;
}

void owner_free(Owner *o) { object_free(o); }

snapshotlist *list_of(void *owner) { return kiv::snapshots::list_of(owner); }

void send(void *owner, const char *msg, const std::string &args) {
    long ac = 0;
    atom *av = nullptr;
    // Parsing allocates the atom array, which is freed below after the send. With empty text the
    // message goes out with no arguments and a null array.
    if (!args.empty()) atom_setparse(&ac, &av, args.c_str());
    atom rv;
    object_method_typed(owner, S(msg), ac, av, &rv);
    if (av) sysmem_freeptr(av);
}

long ask(void *owner, const char *msg, long arg, bool witharg) {
    // Without witharg the message is sent with no argument at all, which differs from sending 0.
    void *r = witharg ? object_method(owner, S(msg), reinterpret_cast<void *>(intptr_t(arg))) : object_method(owner, S(msg));
    return long(reinterpret_cast<intptr_t>(r));
}

std::string name_at(void *owner, long index) {
    auto *s = static_cast<symbol *>(object_method(owner, S("getsnapshotname"), reinterpret_cast<void *>(intptr_t(index))));
    // A null symbol becomes an empty string, so tests can compare names without checking for null.
    return s ? s->name : "";
}

Watcher::Watcher(void *sender) {
    classes();
    self = object_alloc(g_watcher);
    // The count is cleared before attaching, so no notice can arrive while it is unset.
    static_cast<WatcherObj *>(self)->count = 0;
    object_attach_byptr_register(self, sender, S("nobox"));
}
Watcher::~Watcher() { object_free(self); }
long Watcher::count() const { return static_cast<WatcherObj *>(self)->count; }

void *hub_new(void *patcher, double value) {
    classes();
    auto *h = static_cast<Hub *>(object_alloc(g_hub));
    h->value = value;
    // Stored under this name in the patcher's obex, where code holding only the patcher can look
    // the hub up.
    object_obex_storeflags(patcher, S("_parameter_hub"), h, 1);
    return h;
}
double hub_value(void *hub) { return static_cast<Hub *>(hub)->value; }
void hub_set(void *hub, double value) { static_cast<Hub *>(hub)->value = value; }

Docs::Docs() {
    classes();
    root = paths.folder(paths.default_path()) + "/docs";
    // Creates the application's folder but not the Snapshots folder inside it; snapshots() only
    // builds that name.
    std::filesystem::create_directories(root + "/" + kiv::snapshots::app_folder_name());
    const char *old = std::getenv("XDG_DOCUMENTS_DIR");
    saved = old ? old : "";
    setenv("XDG_DOCUMENTS_DIR", root.c_str(), 1);
}
Docs::~Docs() {
    if (saved.empty())
        unsetenv("XDG_DOCUMENTS_DIR");
    else
        setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
}
std::string Docs::snapshots() const { return root + "/" + kiv::snapshots::app_folder_name() + "/Snapshots"; }

std::string read_text(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string and no error.
    ss << in.rdbuf();
    return ss.str();
}
void write_text(const std::string &file, const std::string &text) {
    // Replaces any earlier content; the parent folder must already exist.
    std::ofstream out(file, std::ios::binary);
    out << text;
}
bool exists(const std::string &file) { return std::filesystem::exists(file); }

std::vector<std::string> keys_of(dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<std::string> out;
    // Names are copied into strings, so the result stays valid after the key array is freed.
    for (long i = 0; i < n; ++i) out.push_back(keys[i]->name);
    if (keys) dictionary_freekeys(d, n, keys);
    return out;
}

dictionary *read_json(const std::string &file) { return dictionary_fromjsonstring(read_text(file).c_str()); }

}  // namespace kiv::test::snap
