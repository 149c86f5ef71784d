// The test MIDI driver "midi_test" and the layer fixture (see mididouble.h).
#include "support/ui/mididouble.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/preferences.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "media/sysmidi.h"

namespace kiv::test::midi {

namespace {

// The base comes first so that the MIDI layer can use the same pointer as its own driver type. The
// spec is kept as an index because set_drivers replaces the whole list, which would leave a
// pointer dangling.
struct TestDriver {
    sysmidi_driver base;
    int32_t spec;  // index into the specs
};

// Guards g_outputs and g_calls, which may be filled from other threads. The specs and classes are
// used without it, so change them only while no driver is working.
std::mutex g_lock;
std::vector<DriverSpec> g_specs = {DriverSpec{}};
std::vector<Output> g_outputs;
std::vector<std::string> g_calls;
// Class records by driver name. Entries stay for the whole run, even when a later set of specs
// drops the name.
std::map<std::string, class_record *> g_classes;

void note(const std::string &what) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_calls.push_back(what);
}

// Null for an index that no longer fits: a driver with index 2 has no spec once the list is down
// to one entry.
const DriverSpec *spec_of(TestDriver *d) {
    return d && d->spec >= 0 && size_t(d->spec) < g_specs.size() ? &g_specs[size_t(d->spec)] : nullptr;
}

// Installed as each driver's output_fn, so whatever the layer sends ends up in g_outputs for the
// test to read. A missing port is recorded with an empty name.
void output(void *, sysmidi_port *port, long kind, long b0, long b1, long b2) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_outputs.push_back({port && port->name ? port->name->name : "", kind, b0, b1, b2});
}

// One constructor serves all the test drivers: the symbol it is called with selects the class, and
// the same name then selects the spec. With no matching spec the index stays -1.
void *m_new(symbol *s, long, atom *) {
    auto it = g_classes.find(s->name);
    if (it == g_classes.end()) return nullptr;
    auto *d = static_cast<TestDriver *>(object_alloc(it->second));
    if (!d) return nullptr;
    d->spec = -1;
    for (size_t i = 0; i < g_specs.size(); i++)
        if (g_specs[i].name == s->name) d->spec = int32_t(i);
    d->base.name = gensym(s->name);
    d->base.output_fn = &output;
    return d;
}

void *m_info(TestDriver *d) {
    // A driver whose class is still registered but which has no current spec reports itself
    // unusable.
    d->base.usable = spec_of(d) ? 1 : 0;
    return nullptr;
}

void *m_setup(TestDriver *d, void *) {
    note("setup");
    const DriverSpec *s = spec_of(d);
    if (!s) return nullptr;
    // References count from 0 separately for each direction: two inputs and one output get 0, 1
    // and 0. In the calls below 1 marks an input and 0 an output.
    int32_t ref = 0;
    for (const PortSpec &p : s->inputs)
        sysmidi_createport(sysmidi_uniqueid(), ref++, gensym(p.name.c_str()), d, 1, p.flags);
    ref = 0;
    for (const PortSpec &p : s->outputs)
        sysmidi_createport(sysmidi_uniqueid(), ref++, gensym(p.name.c_str()), d, 0, p.flags);
    return nullptr;
}

void *m_openports(TestDriver *) {
    note("openports");
    return nullptr;
}

void *m_portenable(TestDriver *, sysmidi_port *port, void *previous) {
    // Records the port and the earlier state, which arrives as a number in a pointer argument:
    // "portenable a 1" for a port named a with previous value 1.
    note("portenable " + std::string(port ? port->name->name : "?") + " " +
         std::to_string(long(reinterpret_cast<intptr_t>(previous))));
    return nullptr;
}

void *m_stop(TestDriver *) {
    note("stop");
    return nullptr;
}

void *m_saveprefs(TestDriver *, symbol *, void *) {
    note("saveprefs");
    return nullptr;
}

void *m_setupdialog(TestDriver *) {
    note("setupdialog");
    return nullptr;
}

// Handles both createinport and createoutport, telling them apart by the selector. The request is
// recorded before any check, so one that is refused still shows up in calls().
void *m_createport(TestDriver *d, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    // Atoms that are not symbols are written as "#", so their values don't appear in the record.
    for (long i = 0; i < argc; i++) line += std::string(" ") + (argv[i].tag == atomtype_sym ? argv[i].value.s->name : "#");
    note(line);
    const DriverSpec *spec = spec_of(d);
    if (!spec || !spec->creates || argc < 1 || argv[0].tag != atomtype_sym) return nullptr;
    // The new port takes its name from the first argument and always has reference 99. It is an
    // input only when the selector is createinport.
    sysmidi_createport(sysmidi_uniqueid(), 99, argv[0].value.s, d, s == gensym("createinport") ? 1 : 0,
                       SYSMIDI_ENABLED | SYSMIDI_DYNAMIC | SYSMIDI_PERSISTENT);
    return nullptr;
}

// Serves both directions and records "delete" for either. It only says through answer whether the
// deletion is allowed, 1 or 0, and leaves the port alone.
void *m_deleteport(TestDriver *d, sysmidi_port *port, void *, int16_t *answer) {
    note("delete " + std::string(port ? port->name->name : "?"));
    const DriverSpec *spec = spec_of(d);
    if (answer) *answer = spec && spec->deletes ? 1 : 0;
    return nullptr;
}

// Any non-null result means yes. Without a spec nothing is accepted.
void *m_accepts(TestDriver *d, symbol *s) {
    const DriverSpec *spec = spec_of(d);
    if (!spec || !s) return nullptr;
    for (const std::string &a : spec->accepts)
        if (a == s->name) return reinterpret_cast<void *>(1);
    return nullptr;
}

// Records the selector with its integers and symbols, such as "setlatency 5". Atoms of other types
// are skipped.
void *m_forwarded(TestDriver *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; i++) {
        if (argv[i].tag == atomtype_long)
            line += " " + std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_sym)
            line += std::string(" ") + argv[i].value.s->name;
    }
    note(line);
    return nullptr;
}

// Makes the class on the first request and returns the same record afterwards, so a name is
// registered only once however often the specs change.
class_record *class_for(const std::string &name) {
    auto it = g_classes.find(name);
    if (it != g_classes.end()) return it->second;
    class_record *c = class_new(name.c_str(), reinterpret_cast<method>(&m_new), nullptr, long(sizeof(TestDriver)),
                                nullptr, atomtype_gimme, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_info), "mididriverinfo", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_setup), "setup", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_openports), "openports", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_portenable), "portenable", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_stop), "stop", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_saveprefs), "saveprefs", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_setupdialog), "setupdialog", atomtype_cant, 0);
    // Both create selectors share a method, as do both delete selectors below.
    class_addmethod(c, reinterpret_cast<method>(&m_createport), "createinport", atomtype_gimme, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_createport), "createoutport", atomtype_gimme, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_deleteport), "deleteinport", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_deleteport), "deleteoutport", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_accepts), "driver_accepts", atomtype_cant, 0);
    // Messages a test may forward to the driver or put in its preference file:
    // the ones this driver declares it accepts (see m_accepts).
    for (const char *sel : {"refresh", "rescan", "launch", "setlatency"})
        class_addmethod(c, reinterpret_cast<method>(&m_forwarded), sel, atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    // m_new finds its class in this map, so a driver can't be constructed until the entry is
    // there.
    g_classes[name] = c;
    return c;
}

std::string unique_root() {
    // An array and not a pointer to the literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/kiv-midi-XXXXXX";
    const char *made = mkdtemp(tmpl);
    return made ? made : "/tmp";
}

}  // namespace

PlugInterface *pluginterface_new(int64_t plugcontext, sysmidi_port *in, sysmidi_port *out) {
    // The class is built on the first call and shared by all later objects. It has no constructor,
    // so the fields are filled in below.
    static class_record *c = [] {
        class_record *r = class_new("pluginterface", nullptr, nullptr, long(sizeof(PlugInterface)), nullptr, 0);
        class_addmethod(
            r, reinterpret_cast<method>(+[](PlugInterface *x) -> void * { return x->announced_in++, nullptr; }),
            "announcemidiin", 0);
        class_addmethod(
            r, reinterpret_cast<method>(+[](PlugInterface *x) -> void * { return x->announced_out++, nullptr; }),
            "announcemidiout", 0);
        class_addmethod(r, reinterpret_cast<method>(+[](PlugInterface *x) -> void * { return x->inport; }),
                        "midiinport", atomtype_cant, 0);
        class_addmethod(r, reinterpret_cast<method>(+[](PlugInterface *x) -> void * { return x->outport; }),
                        "midioutport", atomtype_cant, 0);
        class_addattr(r, attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(PlugInterface, plugcontext))));
        class_register(gensym("nobox"), r);
        return r;
    }();
    auto *x = static_cast<PlugInterface *>(object_alloc(c));
    if (!x) return nullptr;
    x->plugcontext = plugcontext;
    x->inport = in;
    x->outport = out;
    return x;
}

void driver_initclass() { (void)class_for("midi_test"); }

// The specs are replaced first, then any class still missing is made. Drivers created from here on
// find their spec by name.
void set_drivers(const std::vector<DriverSpec> &specs) {
    g_specs = specs;
    for (const DriverSpec &s : specs) (void)class_for(s.name);
}

// Returns a copy made under the lock, so the test can walk through it while more output arrives.
std::vector<Output> outputs() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_outputs;
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_calls;
}

void clear_records() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_outputs.clear();
    g_calls.clear();
}

void inject(sysmidi_port *port, const std::vector<uint8_t> &bytes, double time, bool stamp) {
    sysmidi_enqbigpacket(port, bytes.data(), time, long(bytes.size()), stamp ? 1 : 0);
}

// Sends the packets in order from a second thread and joins it, so all of them have been handed
// over on return and the captured references stay valid.
void inject_from_thread(sysmidi_port *port, const std::vector<std::vector<uint8_t>> &packets, double time) {
    std::thread t([&] {
        for (const auto &p : packets) inject(port, p, time);
    });
    t.join();
}

Layer::Layer(const std::vector<DriverSpec> &specs) : specs_(specs) {
    // Remembers whether the variable was set at all, so the destructor can tell restoring an empty
    // value from removing it.
    if (const char *x = std::getenv("XDG_CONFIG_HOME")) {
        had_xdg_ = true;
        saved_xdg_ = x;
    }
    root_ = unique_root();
    // Must come before sysmidi_startup, so that the layer starts with the private folder in place
    // and not with the user's own preferences.
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    saved_drivers_ = kiv::midi::builtin_drivers();
    // Ends whatever layer an earlier test or the program left running before the driver list is
    // changed.
    kiv::midi::sysmidi_free();
    kiv::midi::midi_objects_init();
    set_drivers(specs_);
    kiv::midi::builtin_drivers().clear();
    for (const DriverSpec &s : specs_) kiv::midi::builtin_drivers().push_back(s.name);
    // Cleared just before the start, so calls() begins with what this start made the drivers do.
    clear_records();
    kiv::midi::sysmidi_startup();
}

// The layer is freed while the private folder and the test drivers are still in force. Only then
// do the saved driver list and environment return.
Layer::~Layer() {
    kiv::midi::sysmidi_free();
    kiv::midi::builtin_drivers() = saved_drivers_;
    if (had_xdg_)
        setenv("XDG_CONFIG_HOME", saved_xdg_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::string cmd = "rm -rf '" + root_ + "'";
    // The prefix check keeps the deletion to folders made by unique_root. When mkdtemp failed the
    // root is plain "/tmp", which doesn't match and is left alone.
    if (root_.rfind("/tmp/kiv-midi-", 0) == 0) (void)std::system(cmd.c_str());
}

void Layer::shutdown() {
    kiv::midi::sysmidi_shutdown();
    kiv::midi::sysmidi_free();
}

// Starts again with the specs given to the constructor, undoing any set_drivers call made since.
// The folder and the records are kept, so a test can check what survives a restart.
void Layer::restart() {
    shutdown();
    set_drivers(specs_);
    kiv::midi::sysmidi_startup();
}

std::string Layer::folder() const {
    char name[2048];
    // An empty answer means that the preferences folder could not be named.
    return kiv::preferences_folder_name(name, sizeof name, true) ? name : "";
}

// A missing file and an empty one both give "".
std::string Layer::file(const std::string &leaf) const {
    std::ifstream in(folder() + "/" + leaf, std::ios::binary);
    if (!in) return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Layer::write_file(const std::string &leaf, const std::string &text) const {
    std::ofstream(folder() + "/" + leaf, std::ios::binary) << text;
}

// The second argument picks the direction, 1 for inputs and 0 for outputs, so the two may share a
// name.
sysmidi_port *Layer::in(const char *name) const { return sysmidi_nametoport(gensym(name), 1); }
sysmidi_port *Layer::out(const char *name) const { return sysmidi_nametoport(gensym(name), 0); }

}  // namespace kiv::test::midi
