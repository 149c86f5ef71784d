// The application's own preferences, declared on the global object's class:
// option bytes that other components read directly, values the attributes
// keep themselves, forwards to attributes of the global object, and accessors
// over the scheduler's and the queues' settings. Also the interface fonts and
// the messages through which the object inspector shows the global object as
// the Preferences window.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jdesktop.h"
#include "kiv/jwind.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "os/os.h"

namespace kiv {

namespace {

// Symbols are interned, so equal text gives the same pointer. That is why the setters below
// compare symbols with == instead of comparing strings.
symbol *S(const char *s) { return gensym(s); }

// Static storage matters here: appprefs_declare hands the addresses of these option bytes to
// preferences_defineoption, and app_options() gives out a reference to the same object, so it must
// stay in place for the whole run.
AppOptions g_options;

// Values the accessors keep where the owning component is not part of this
// program (project store, templates, crash recovery, plug-in scan).
struct AccessorState {
    // Held as 0 or 1; both writers, highdpi_set and highdpi_switch, reduce their input to that
    // before passing it on to the drawing layer.
    uint8_t highdpi = 1;
    uint8_t windowanimation = 10;  // undecided until first read
    // An interval in milliseconds, not a frequency: 1000 / 30 is about 33.3 ms, or thirty
    // refreshes a second.
    double refreshrate = 1000.0 / 30.0;
    // The symbol fields start as null, meaning "never set". Getters must not hand a null out:
    // answer_sym turns it into the empty symbol, and some getters put a default word in its place.
    symbol *projectsfolder = nullptr;
    symbol *devicesfolder = nullptr;
    symbol *crashrecovery = nullptr;
    bool crashrecovery_off = false;
    symbol *externaleditor = nullptr;
    symbol *glengine = nullptr;
    symbol *default_template = nullptr;
    int64_t vstscanmode = 0;
    // Text shown for the scan entry, which also serves as state: vstscan_set starts a scan only
    // while this is null or empty.
    symbol *vstscan = nullptr;
    symbol *n4k_name = nullptr;
    // Holds either a path that named an existing folder when it was set, or the empty symbol.
    symbol *n4k_folder = nullptr;
} g_state;

// Lets callers read ->name without a null check, as vstscan_set does with the current scan text.
symbol *empty_or(symbol *s) { return s ? s : S(""); }

// Getter answers in the attribute calling convention.
kiv_err answer(long *count, atom **atoms, const atom &value) {
    // A caller that brings its own atom (non-null pointer and a count of at least 1) gets it
    // filled in place. Otherwise an atom is allocated and the pointer handed back; nothing here
    // keeps it, so releasing it falls to the caller.
    if (!*atoms || *count < 1) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        // On this path *count keeps its old value and *atoms is null, so a caller must look at the
        // error before reading the answer.
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    **atoms = value;
    return KIV_ERR_NONE;
}
kiv_err answer_long(long *count, atom **atoms, int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return answer(count, atoms, a);
}
kiv_err answer_float(long *count, atom **atoms, double v) {
    atom a;
    atom_setfloat(&a, v);
    return answer(count, atoms, a);
}
// A null symbol is answered as the empty one, so getters can pass fields of g_state that were
// never set.
kiv_err answer_sym(long *count, atom **atoms, symbol *v) {
    atom a;
    atom_setsym(&a, empty_or(v));
    return answer(count, atoms, a);
}
// Never returns null. A setter built on it therefore takes a missing argument as "clear the
// value", unlike the numeric setters, which answer KIV_ERR_GENERIC and leave the old value alone.
symbol *first_sym(long count, atom *atoms) {
    if (count < 1 || !atoms) return S("");
    symbol *s = atom_getsym(atoms);
    return s ? s : S("");
}

// The object and attribute parameters stay unnamed because these accessors work on file-wide state
// or on the scheduler. The bodies rely on the names count and atoms given here; forward_get is
// written out in full because it needs the attribute.
#define GETTER(name) kiv_err name(void *, void *, long *count, atom **atoms)
// Same shape as GETTER, but count and atoms come by value: a setter only reads them. Both may be
// empty or null, so each setter checks them itself or goes through first_sym.
#define SETTER(name) kiv_err name(void *, void *, long count, atom *atoms)

GETTER(highdpi_get) { return answer_long(count, atoms, g_state.highdpi); }
SETTER(highdpi_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    // The drawing layer's switch follows (after the first window it only posts
    // that a restart is needed, and the stored preference waits for it).
    g_state.highdpi = atom_getlong(atoms) != 0 ? 1 : 0;
    // Passes the stored byte rather than the raw argument, so an input of 5 reaches the drawing
    // layer as 1.
    jmonitor_sethighdpi(g_state.highdpi);
    return KIV_ERR_NONE;
}

GETTER(windowanimation_get) {
    // Settles the undecided marker 10 to 0 on the first read. If a set came earlier, the field
    // already holds 0 or 1 and this does nothing; the marker itself is never answered.
    if (g_state.windowanimation == 10) g_state.windowanimation = 0;
    return answer_long(count, atoms, g_state.windowanimation);
}
SETTER(windowanimation_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    g_state.windowanimation = atom_getlong(atoms) != 0 ? 1 : 0;
    return KIV_ERR_NONE;
}

GETTER(refreshrate_get) { return answer_float(count, atoms, g_state.refreshrate); }
SETTER(refreshrate_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    g_state.refreshrate = atom_getfloat(atoms);
    // Only a positive interval is passed to the queue. With 0 or a negative number the queue keeps
    // the interval it had, while the number is still what refreshrate_get answers.
    if (g_state.refreshrate > 0) sysqueue_setrefreshinterval(g_state.refreshrate);
    return KIV_ERR_NONE;
}

// Reads the timer itself and keeps no copy in g_state, so a change made elsewhere shows up in the
// preference too.
GETTER(interval_get) { return answer_float(count, atoms, systimer_getinterval()); }
SETTER(interval_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    double v = atom_getfloat(atoms);
    // One millisecond is the lower limit: 0.5 becomes 1.0, while 2.5 passes unchanged.
    systimer_setinterval(v < 1 ? 1.0 : v);
    return KIV_ERR_NONE;
}

GETTER(eventinterval_get) {
    void *x = kivobject_get();
    // Without a global object there is nothing to ask, and the answer is 0 with no error.
    // eventinterval_set fails in the same situation.
    return answer_long(count, atoms, x ? object_attr_getlong(x, S("eventinterval")) : 0);
}
SETTER(eventinterval_set) {
    void *x = kivobject_get();
    if (!x || count < 1 || !atoms) return KIV_ERR_GENERIC;
    int64_t v = atom_getlong(atoms);
    // The interval must be at least 1, so 0 and -5 are both written as 1.
    object_attr_setlong(x, S("eventinterval"), v <= 0 ? 1 : v);
    return KIV_ERR_NONE;
}

GETTER(slop_get) { return answer_float(count, atoms, sched_getslop()); }
SETTER(slop_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    // The call reports the previous slop through this pointer; nobody needs it here, so it is
    // dropped.
    double old = 0;
    sched_setslop(atom_getfloat(atoms), &old);  // -1 keeps the slop
    return KIV_ERR_NONE;
}

GETTER(pollthrottle_get) { return answer_long(count, atoms, sched_getpollthrottle()); }
SETTER(pollthrottle_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    int64_t v = atom_getlong(atoms);
    int old = 0;
    // -1 is filtered out here, before the call, so that it means "leave unchanged" as it does for
    // the slop and queue throttle settings.
    if (v != -1) sched_setpollthrottle(int(v), &old);
    return KIV_ERR_NONE;
}

GETTER(queuethrottle_get) {
    int old = 0;
    // The setter doubles as the getter: -1 changes nothing, and the return value is the throttle
    // in force.
    return answer_long(count, atoms, sched_setqueuethrottle(-1, &old));
}
SETTER(queuethrottle_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    int old = 0;
    sched_setqueuethrottle(long(atom_getlong(atoms)), &old);  // -1 keeps the throttle
    return KIV_ERR_NONE;
}

GETTER(sysqelemthrottle_get) {
    int old = 0;
    // Same query as in queuethrottle_get: -1 leaves the setting alone and the return value is
    // answered.
    return answer_long(count, atoms, sched_setsysqelemthrottle(-1, &old));
}
SETTER(sysqelemthrottle_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    int old = 0;
    sched_setsysqelemthrottle(long(atom_getlong(atoms)), &old);
    return KIV_ERR_NONE;
}

// Forwards: the preference reads and writes an attribute of the global object.
struct Forward {
    // Name of the preference as declared in appprefs_declare; forward_of looks a row up by this
    // text.
    const char *pref;
    // Name of the attribute on the global object that really holds the value. Nothing is cached on
    // this side.
    const char *target;
    // Chooses the float or the long accessors, so it has to agree with the type in the
    // preferences_define call: "setmixerlatency" is float64 and true, "setmixerparallel" is long
    // and false.
    bool isfloat;
};
// One accessor pair serves all these rows. To add a forward, add a row here and declare the
// preference with forward_get and forward_set; without the row both accessors answer
// KIV_ERR_GENERIC.
const Forward kForwards[] = {
    {"setmixergbitmode", "mixergbitmode", false},   {"setmixerlatency", "mixerlatency", true},
    {"setmixerramptime", "mixerramptime", true},    {"setmixerparallel", "mixerparallel", false},
    {"setscrollbarmode", "scrollbarmode", false},   {"setarrowkeysscrollpatcher", "arrowkeysscrollpatcher", false},
};
// Finds the row from the attribute being accessed, which is how the shared accessors learn which
// preference they were called for. A null attribute, a null name or an unlisted name gives null.
const Forward *forward_of(void *attr) {
    symbol *name = attr ? static_cast<attribute_common *>(attr)->name : nullptr;
    for (const Forward &f : kForwards)
        if (name && std::strcmp(name->name, f.pref) == 0) return &f;
    return nullptr;
}
kiv_err forward_get(void *, void *attr, long *count, atom **atoms) {
    const Forward *f = forward_of(attr);
    void *x = kivobject_get();
    if (!f || !x) return KIV_ERR_GENERIC;
    // For example, reading "setmixerramptime" finds isfloat true and answers the object's
    // "mixerramptime" as a float.
    if (f->isfloat) return answer_float(count, atoms, object_attr_getfloat(x, S(f->target)));
    return answer_long(count, atoms, object_attr_getlong(x, S(f->target)));
}
kiv_err forward_set(void *, void *attr, long count, atom *atoms) {
    const Forward *f = forward_of(attr);
    void *x = kivobject_get();
    if (!f || !x || count < 1 || !atoms) return KIV_ERR_GENERIC;
    // Float rows are finished here, since the scroll bar step below concerns a long preference.
    if (f->isfloat) return object_attr_setfloat(x, S(f->target), atom_getfloat(atoms));
    // The result is held back so that the windows can be refreshed after the object has the new
    // mode; the owners are told only to refresh and are not passed the value.
    const kiv_err e = object_attr_setlong(x, S(f->target), atom_getlong(atoms));
    // The open windows' scroll bars take the new mode at once.
    if (std::strcmp(f->pref, "setscrollbarmode") == 0)
        for (long i = 0; i < jwind_getcount(); ++i)
            if (void *w = jwind_getat(i); w && object_is_valid(w))
                if (void *owner = object_method(w, S("getowner")); owner && object_is_valid(owner) &&
                                                                   zgetfn(owner, S("refreshscrollbarmode")))
                    object_method(owner, S("refreshscrollbarmode"));
    return e;
}

GETTER(projectsfolder_get) { return answer_sym(count, atoms, g_state.projectsfolder); }
SETTER(projectsfolder_set) {
    g_state.projectsfolder = first_sym(count, atoms);
    return KIV_ERR_NONE;
}
GETTER(devicesfolder_get) { return answer_sym(count, atoms, g_state.devicesfolder); }
SETTER(devicesfolder_set) {
    g_state.devicesfolder = first_sym(count, atoms);
    return KIV_ERR_NONE;
}

// The proxy's address lives in "proxyurl.pref" of the preferences folder,
// readable by the user alone; it is never posted.
constexpr const char *kProxyFile = "proxyurl.pref";
// Gives an empty string when the preferences folder can't be determined. The reader then reports
// no proxy and the setter reports an error.
std::string proxy_file_name() {
    char folder[4096];
    if (!preferences_folder_name(folder, sizeof folder, true)) return {};
    return std::string(folder) + "/" + kProxyFile;
}
}  // namespace

// The proxy file's text (UTF-8, a leading byte-order mark dropped), at most
// its first 2047 bytes, zero-terminated; empty when missing.
void cef_readproxyurl(char *buffer) {
    // Set before anything can fail, so each early return leaves a valid empty string. The caller's
    // buffer needs room for 2048 bytes: up to 2047 of text and the terminating zero.
    buffer[0] = 0;
    std::string name = proxy_file_name();
    int fd = -1;
    if (name.empty() || os::file_open(name.c_str(), os::file_access_read, os::file_open_existing, &fd) != 0) return;
    uint64_t done = 0;
    // A failed read counts as an empty file, whatever number of bytes it reported.
    if (os::file_read_at(fd, 0, buffer, 2047, &done) != 0) done = 0;
    os::file_close(fd);
    buffer[done] = 0;
    // The move includes the terminating zero. With 10 bytes read, 3 are the mark and 7 are text,
    // so 7 + 1 = 8 bytes move, which is done - 2.
    if (done >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) std::memmove(buffer, buffer + 3, done - 2);
}

namespace {

GETTER(proxy_get) {
    char buffer[2048] = {0};
    cef_readproxyurl(buffer);
    // Line ends at the end of the file are cut off below, so a file saved by a text editor gives
    // the same address as one written by proxy_set.
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return answer_sym(count, atoms, S(text.c_str()));
}
SETTER(proxy_set) {
    symbol *s = first_sym(count, atoms);
    // The running program takes the new address first. If writing the file fails afterwards, the
    // setter answers an error but this change stays for the current run.
    if (void *x = kivobject_get()) object_attr_setsym(x, S("kivurlproxy"), s);
    std::string name = proxy_file_name();
    if (name.empty()) return KIV_ERR_GENERIC;
    // The text goes into a second file that replaces the real one only when complete, so a failed
    // write leaves the previous address in place.
    std::string temp = name + ".tmp";
    // A temporary file left by an interrupted run would make the create-new open below fail, so it
    // is removed first.
    os::file_remove(temp.c_str());
    int fd = -1;
    if (os::file_open(temp.c_str(), os::file_access_write, os::file_create_new, &fd) != 0) return KIV_ERR_GENERIC;
    ::fchmod(fd, 0600);
    // The permissions are narrowed just above, while the file is still empty, so that the address
    // isn't written under wider default permissions.
    uint64_t done = 0;
    size_t n = std::strlen(s->name);
    // Success needs the write call, the full byte count and the sync. Syncing before the
    // replacement keeps a half-written file from taking the old one's place. An empty address
    // passes as well, with n and done both 0.
    bool ok = os::file_write_at(fd, 0, s->name, n, &done) == 0 && done == n && os::file_sync(fd) == 0;
    os::file_close(fd);
    if (!ok || os::file_replace_with(temp.c_str(), name.c_str()) != 0) {
        os::file_remove(temp.c_str());
        return KIV_ERR_GENERIC;
    }
    ::chmod(name.c_str(), 0600);  // a replaced file would hand on its own permission bits
    return KIV_ERR_NONE;
}

// "Ask" is answered only until a value has been set; after that the stored symbol is answered,
// even an empty one.
GETTER(crashrecovery_get) { return answer_sym(count, atoms, g_state.crashrecovery ? g_state.crashrecovery : S("Ask")); }
SETTER(crashrecovery_set) {
    g_state.crashrecovery = first_sym(count, atoms);
    g_state.crashrecovery_off = g_state.crashrecovery == S("Never");
    return KIV_ERR_NONE;
}
GETTER(externaleditor_get) { return answer_sym(count, atoms, g_state.externaleditor); }
SETTER(externaleditor_set) {
    g_state.externaleditor = first_sym(count, atoms);
    return KIV_ERR_NONE;
}
// "gl2" stands in until the first set. It is also the one choice that appprefs_declare lists for
// this preference.
GETTER(glengine_get) { return answer_sym(count, atoms, g_state.glengine ? g_state.glengine : S("gl2")); }
SETTER(glengine_set) {
    // Without the matrix/video engine loaded, a new engine needs no restart.
    g_state.glengine = first_sym(count, atoms);
    return KIV_ERR_NONE;
}
GETTER(template_get) { return answer_sym(count, atoms, g_state.default_template); }
SETTER(template_set) {
    symbol *s = first_sym(count, atoms);
    g_state.default_template = (s == S("<none>") || s == symbol_tr(S("<none>"))) ? S("") : s;
    return KIV_ERR_NONE;
}
GETTER(vstscanmode_get) { return answer_long(count, atoms, g_state.vstscanmode); }
SETTER(vstscanmode_set) {
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    g_state.vstscanmode = atom_getlong(atoms);
    return KIV_ERR_NONE;
}
GETTER(vstscan_get) { return answer_sym(count, atoms, g_state.vstscan); }
SETTER(vstscan_set) {
    // Checks the atom's type itself instead of using first_sym: a number or a missing argument
    // counts as the empty symbol, which clears the entry.
    symbol *s = count > 0 && atoms && atoms[0].tag == atomtype_sym ? atoms[0].value.s : S("");
    // The text shown before this call decides what happens: empty means idle, anything else means
    // a scan is already showing.
    symbol *current = empty_or(g_state.vstscan);
    // "inscan" is a notice that a scan is running, not a value to keep. It puts up the progress
    // text if the entry is empty, leaves other text alone, and never starts a scan.
    if (s == S("inscan")) {
        if (!current->name[0]) g_state.vstscan = symbol_tr(S("scanning..."));
        return KIV_ERR_NONE;
    }
    // A value arriving while no scan shows starts a full scan (the plug-in
    // scanner binds its entry to this name).
    if (s->name[0] && !current->name[0]) {
        using scan_entry = void *(*)(long, atom *);
        // The symbol's thing is null until a scanner has bound its entry there. Without one, no
        // scan starts and the new text is simply stored.
        if (auto fn = reinterpret_cast<scan_entry>(S("##setplugpath_fullscan##")->thing)) {
            atom kind;
            atom_setsym(&kind, S("full"));
            fn(1, &kind);
        }
    }
    // Reached for every value except "inscan". Storing the empty symbol returns the entry to idle,
    // so the next non-empty value starts a scan again.
    g_state.vstscan = s;
    return KIV_ERR_NONE;
}
GETTER(n4kname_get) { return answer_sym(count, atoms, g_state.n4k_name); }
SETTER(n4kname_set) {
    g_state.n4k_name = first_sym(count, atoms);
    return KIV_ERR_NONE;
}
GETTER(n4kfolder_get) { return answer_sym(count, atoms, g_state.n4k_folder); }
SETTER(n4kfolder_set) {
    // A relative path such as "logs", a missing folder or a plain file is stored as the empty
    // symbol, and the setter still answers no error.
    symbol *s = first_sym(count, atoms);
    char name[2048];
    std::snprintf(name, sizeof name, "%s", s->name);
    os::fs_info info;
    // Only an existing folder is kept.
    g_state.n4k_folder = name[0] == '/' && os::fs_stat(name, &info) == 0 && info.is_folder ? S(name) : S("");
    return KIV_ERR_NONE;
}

// Fits overdrive_switch to the option callback's signature, so that changing the option byte also
// switches the scheduler's overdrive.
void overdrive_notify(void *, int value) { overdrive_switch(value); }
void nothing_notify(void *, int) {}

// The text is a space-separated list of choices; a choice that contains spaces has to be quoted.
// The attribute must already be declared, because this only adds to it.
void set_enumvals(class_record *c, const char *name, const char *text) {
    class_attr_addattr_parse(c, S(name), "enumvals", S("atom"), 0, text);
}
void set_basic(class_record *c, const char *name) { class_attr_addattr_parse(c, S(name), "basic", S("long"), 0, "1"); }

// ---- inspector messages ---------------------------------------------------------------------------
void *inspector_rect(void *, double *, double *, double *width, double *height) {
    // The two position arguments are left untouched, so only a size of 640 by 360 is suggested.
    // Either size pointer may be null.
    if (width) *width = 640.0;
    if (height) *height = 360.0;
    return nullptr;
}
void *inspector_customize(void *, void *inspector) {
    if (inspector) {
        object_attr_setfloat(inspector, S("name_width"), 336.0);
        object_attr_setlong(inspector, S("cluelookupattr"), 1);
    }
    return nullptr;
}
void *inspector_title(void *) { return symbol_tr(S("Preferences")); }
void *inspector_clueclass(void *) { return S("kiv"); }
// Answers names of attributes, not font values. They must match the default_font preferences
// declared in appprefs_declare, or the inspector would look for attributes that don't exist.
void *inspector_fontattr(void *, symbol **name, symbol **size, symbol **face) {
    if (name) *name = S("default_fontname");
    if (size) *size = S("default_fontsize");
    if (face) *face = S("default_fontface");
    return nullptr;
}
void *inspector_toolbarid(void *) { return S("preferenceswindow_group"); }
void *inspector_getcommontabname(void *) { return symbol_tr(S("Patching")); }
// Messages return a pointer-sized value, so the yes or no travels as 1 or 0 inside a pointer. Only
// "showprefsfolder" is enabled here.
void *command_enable(void *, symbol *command) {
    return reinterpret_cast<void *>(intptr_t(command == S("showprefsfolder") ? 1 : 0));
}
void *showprefsfolder(void *) {
    // Shown through the extension class "workspace"; nothing when it is missing.
    short path = 0;
    if (preferences_path(nullptr, 1, &path) != 0) return nullptr;
    if (void *w = object_new(S("nobox"), S("workspace"))) {
        // The path is a short, widened to pointer size because that is how arguments travel
        // through object_method.
        object_method(w, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(path)), S(""));
        // The object was created just to carry this one message, so it is freed right after.
        object_free(w);
    }
    return nullptr;
}

symbol *systemfont_getname_seam() { return systemfont_getname(); }

}  // namespace

// Returns the live object, not a copy: a change made through the preferences is seen at the next
// read.
AppOptions &app_options() { return g_options; }

// Does the same as highdpi_set for callers that hold a plain bool instead of atoms.
void highdpi_switch(bool on) {
    g_state.highdpi = on ? 1 : 0;
    jmonitor_sethighdpi(g_state.highdpi);
}

// Runs once the class exists. Within it the order counts: a preference must be defined before
// set_enumvals, set_basic or an "order" entry can refer to it by name.
void appprefs_declare(class_record *c) {
    const long I = 1, N = 2;
    AppOptions &o = g_options;
    auto M = [](auto f) { return as_method(f); };
    // The font and text settings other components read by name.
    preferences_define("default_fontname", "symbol", "Default Font", nullptr, "Interface", 0, nullptr, nullptr, I);
    // With null for both accessors, the attribute keeps the value itself and other components read
    // it by name; there is no matching field in g_state.
    preferences_define("default_fontsize", "float64", "Default Font Size", nullptr, "Interface", 0, nullptr, nullptr, I);
    preferences_define("default_fontface", "long", "Default Font Face", nullptr, "Interface", 0, nullptr, nullptr, I);
    preferences_define("system_fontname", "symbol", "Interface Font", nullptr, "Interface", 0, nullptr, nullptr, I);
    preferences_define("twobytesourcemode", "symbol", "Two-Byte Source Mode", nullptr, "Interface", 0, nullptr,
                       nullptr, I);

    preferences_define("export_dpi", "long", "Export Image Resolution (DPI)", "enum", "Interface", 0, nullptr,
                       nullptr, 0);
    set_enumvals(c, "export_dpi", "72 96 150 300");
    // An option is bound to a byte in g_options. The callback is for changes that need action as
    // well; options passing nullptr are simply read when needed.
    preferences_defineoption("overdrive", "Overdrive", "Scheduler", &o.overdrive, &overdrive_notify, 0);
    preferences_defineoption("autofixwidth", "Auto Fix Width", "Patching", &o.autofixwidth, nullptr, I);
    preferences_defineoption("segpatchcords", "Segmented Patch Cords", "Patching", &o.segpatchcords, nullptr, 0);
    preferences_defineoption("assistance", "Assistance Bubbles", "Patching", &o.assistance, nullptr, 0);
    preferences_defineoption("layoutbubbles", "Layout Bubbles", "Patching", &o.layoutbubbles, nullptr, 0);
    preferences_defineoption("autoconnectusesmouseposition", "Autoconnect Positions by Mouse", "Patching",
                             &o.autoconnectusesmouseposition, nullptr, 0);
    preferences_defineoption("patchingmechanics", "Enable Patching Mechanics", "Patching", &o.patchingmechanics,
                             nullptr, 0);
    preferences_defineoption("kivatstartup", "Kiv Console at Startup", "Windows", &o.kivatstartup, nullptr, I);
    preferences_defineoption("filebrowseratstartup", "File Browser at Startup", "Browser", &o.filebrowseratstartup,
                             nullptr, I);
    preferences_defineoption("helpinlockedpatchers", "Help In Locked Patchers", "Assistance",
                             &o.helpinlockedpatchers, nullptr, I);
    preferences_defineoption("autoboxedit_patching", "Typing Edits Selected Box", "Patching", &o.autoboxedit_patching,
                             nullptr, 0);
    preferences_defineoption("selecttextonclick_patching", "Edit Box Text on Click", "Patching",
                             &o.selecttextonclick_patching, nullptr, 0);
    preferences_defineoption("probeenable", "Probing", "Debugging", &o.probeenable, nullptr, I);
    preferences_defineoption("eventprobing", "Event Probing", "Debugging", &o.eventprobing, nullptr, I);
    preferences_defineoption("disableschedstop", "Disable Scheduler Stopping", "Debugging", &o.disableschedstop,
                             nullptr, I);
    preferences_defineoption("startuptour", "Show Tour on Startup", "Interface", &o.startuptour, nullptr, I);
    preferences_define("highdpirendering", "char", "High DPI Rendering", "onoff", "Interface", 0, M(&highdpi_get),
                       M(&highdpi_set), 0);
    preferences_defineoption("quitonlastwindowclosed", "Exit on Last Window Closed", "Interface",
                             &o.quitonlastwindowclosed, nullptr, 0);
    preferences_define("disablewindowanimation", "long", "Disable Window Animation", "onoff", "Interface", 0,
                       M(&windowanimation_get), M(&windowanimation_set), 0);
    preferences_define("refreshrate", "float64", "Refresh Rate (ms)", nullptr, "Scheduler", 0, M(&refreshrate_get),
                       M(&refreshrate_set), 0);
    preferences_defineoption("autocompletionspace", "Space Bar Accepts Autocompletion", "Interface",
                             &o.autocompletionspace, nullptr, 0);
    preferences_define("setinterval", "float64", "Scheduler Interval (ms)", nullptr, "Scheduler", 0,
                       M(&interval_get), M(&interval_set), 0);
    preferences_define("seteventinterval", "long", "Event Interval (ms)", nullptr, "Scheduler", 0,
                       M(&eventinterval_get), M(&eventinterval_set), 0);
    preferences_define("setslop", "float64", "Scheduler Slop (ms)", nullptr, "Scheduler", 0, M(&slop_get),
                       M(&slop_set), 0);
    preferences_define("setpollthrottle", "long", "Poll Throttle", nullptr, "Scheduler", 0, M(&pollthrottle_get),
                       M(&pollthrottle_set), 0);
    preferences_define("setqueuethrottle", "long", "Queue Throttle", nullptr, "Scheduler", 0, M(&queuethrottle_get),
                       M(&queuethrottle_set), 0);
    preferences_define("setsysqelemthrottle", "long", "Redraw Queue Throttle", nullptr, "Scheduler", 0,
                       M(&sysqelemthrottle_get), M(&sysqelemthrottle_set), 0);
    preferences_define("setmixergbitmode", "long", "Enable Mixer Crossfade (Adds Latency)", "enumindex", "Mixer", 0,
                       M(&forward_get), M(&forward_set), 0);
    {
        // The labels are translated first and then quoted, so a translation containing spaces
        // still counts as one choice. Their order matters, because the preference holds a number
        // and not the label.
        std::string vals = std::string("\"") + symbol_tr(S("Off"))->name + "\" \"" + symbol_tr(S("On"))->name +
                           "\" \"" + symbol_tr(S("Auto"))->name + "\"";
        set_enumvals(c, "setmixergbitmode", vals.c_str());
        set_basic(c, "setmixergbitmode");
    }
    preferences_define("setmixerlatency", "float64", "Mixer Crossfade Latency", nullptr, "Mixer", 0, M(&forward_get),
                       M(&forward_set), 0);
    preferences_define("setmixerramptime", "float64", "Mixer Crossfade Ramp Time", nullptr, "Mixer", 0,
                       M(&forward_get), M(&forward_set), 0);
    preferences_define("setmixerparallel", "long", "Enable Mixer Parallel Processing", "onoff", "Mixer", 0,
                       M(&forward_get), M(&forward_set), 0);
    set_basic(c, "setmixerparallel");
    preferences_define("defaultprojectsfolder", "symbol", "Default Folder for Projects", "filefolder",
                       "Files and Folders", 0, M(&projectsfolder_get), M(&projectsfolder_set), 0);
    preferences_define("defaultk4ldevicesfolder", "symbol", "Default Folder for Kiv for Vuro Device Projects",
                       "filefolder", "Files and Folders", 0, M(&devicesfolder_get), M(&devicesfolder_set), 0);
    preferences_define("setscrollbarmode", "long", "Show Scroll Bars", "enumindex", "Interface", 0, M(&forward_get),
                       M(&forward_set), 0);
    {
        // Quoting is needed even in English here: "System Default" would otherwise split into two
        // choices.
        std::string vals = std::string("\"") + symbol_tr(S("Dynamically"))->name + "\" \"" +
                           symbol_tr(S("Always"))->name + "\" \"" + symbol_tr(S("System Default"))->name + "\"";
        set_enumvals(c, "setscrollbarmode", vals.c_str());
        set_basic(c, "setscrollbarmode");
    }
    preferences_define("setarrowkeysscrollpatcher", "long", "Arrow Keys Scroll Patcher", "onoff", "Interface", 0,
                       M(&forward_get), M(&forward_set), 0);
    preferences_defineoption("imprint_setdefaults", "Import Patches Using Default Values", "Files and Folders",
                             &o.imprint_setdefaults, nullptr, I);
    // The proxy address may carry a login: it stays in its own file, readable
    // by the user alone, and never enters the preference file.
    preferences_define("kivurlproxyname", "symbol", "URL Proxy", nullptr, "Files and Folders", 0, M(&proxy_get),
                       M(&proxy_set), N);
    preferences_defineoption("checkforupdates", "Check for updates automatically", "Interface", &o.checkforupdates,
                             &nothing_notify, 0);
    preferences_defineoption("restorewindows", "Restore Windows on Launch", "Interface", &o.restorewindows, nullptr,
                             0);
    preferences_define("crashrecovery", "symbol", "Recover Edits After Crash", "enum", "Interface", 0,
                       M(&crashrecovery_get), M(&crashrecovery_set), 0);
    set_enumvals(c, "crashrecovery", "Ask Always Never");
    preferences_define("externaleditor", "symbol", "External Text Editor", "application", "Interface", 0,
                       M(&externaleditor_get), M(&externaleditor_set), 0);
    preferences_defineoption("useexternaleditor", "Always use External Text Editor", "Interface",
                             &o.useexternaleditor, nullptr, 0);
    preferences_define("videoengine", "symbol", "Video Engine", "enum", "Nimbal", 0, nullptr, nullptr, 0);
    set_enumvals(c, "videoengine", "qt viddll");
    preferences_define("glengine", "symbol", "OpenGL Engine", "enum", "Nimbal", 0, M(&glengine_get), M(&glengine_set),
                       0);
    set_enumvals(c, "glengine", "gl2");
    preferences_define("defaultglcontext", "symbol", "Default GL Context", nullptr, "Nimbal", 0, nullptr, nullptr, 0);
    preferences_define("wiggletime", "long", "Patch Cord Wiggle Time (ms)", nullptr, "Patching", 0, nullptr, nullptr,
                       0);
    preferences_define("default_template", "symbol", "Default Patcher Template", "enum", "Files and Folders", 0,
                       M(&template_get), M(&template_set), 0);
    set_basic(c, "default_template");
    preferences_defineoption("showpatcherstyle", "Show Patcher Style", "Patching", &o.showpatcherstyle, nullptr, I);
    preferences_defineoption("prioritizepatchlines", "Prioritize Patch Cords", "Patching", &o.prioritizepatchlines,
                             nullptr, 0);
    preferences_defineoption("savesingletons", "Add Patchers to Search Path on Save", "Files and Folders",
                             &o.savesingletons, nullptr, 0);
    preferences_define("wheelzoomfactor", "float32", "Mouse Wheel Zoom Sensitivity", nullptr, "Patching", 0, nullptr,
                       nullptr, 0);
    preferences_define("vstscanmode", "long", "Audio Plug-In Scanning", "enumindex", "Audio", 0, M(&vstscanmode_get),
                       M(&vstscanmode_set), 0);
    {
        std::string vals = std::string("\"") + symbol_tr(S("Minimal/Fast"))->name + "\" \"" +
                           symbol_tr(S("Complete/Slow"))->name + "\"";
        set_enumvals(c, "vstscanmode", vals.c_str());
    }
    preferences_define("vstscan", "symbol", "Full Scan", "scanbutton", "Audio", 2, M(&vstscan_get), M(&vstscan_set), N);
    preferences_defineoption("constrainduplicates", "Keep Duplicated Objects in View", "Patching",
                             &o.constrainduplicates, nullptr, 0);
    preferences_defineoption("n4k_debug_log_enabled", "Enable Node for Kiv Logging", "Node for Kiv",
                             &o.n4k_debug_log_enabled, nullptr, 0);
    // The "order" values 1, 2 and 3 put the logging switch ahead of the file name and the folder
    // it applies to.
    class_attr_addattr_parse(c, S("n4k_debug_log_enabled"), "order", S("long"), 0, "1");
    preferences_define("n4k_debug_log_name", "symbol", "Debug Log Filename", "text", "Node for Kiv", 0,
                       M(&n4kname_get), M(&n4kname_set), 0);
    class_attr_addattr_parse(c, S("n4k_debug_log_name"), "order", S("long"), 0, "2");
    preferences_define("n4k_debug_log_folder", "symbol", "Debug Log Folder", "filefolder", "Node for Kiv", 0,
                       M(&n4kfolder_get), M(&n4kfolder_set), 0);
    class_attr_addattr_parse(c, S("n4k_debug_log_folder"), "order", S("long"), 0, "3");

    // The inspector's questions about the Preferences window.
    class_addmethod(c, M(&inspector_rect), "inspector_rect", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_customize), "inspector_customize", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_title), "inspector_title", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_clueclass), "inspector_clueclass", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_fontattr), "inspector_fontattr", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_toolbarid), "inspector_toolbarid", atomtype_cant, 0);
    class_addmethod(c, M(&inspector_getcommontabname), "inspector_getcommontabname", atomtype_cant, 0);
    class_addmethod(c, M(&command_enable), "command_enable", atomtype_cant, 0);
    // Registered without atomtype_cant and without arguments, so it can be sent as an ordinary
    // message.
    class_addmethod(c, M(&showprefsfolder), "showprefsfolder", 0);

    // Publishes the font name through the services table, so other components can ask for it
    // without calling this file directly.
    services().app.systemfont_getname = &systemfont_getname_seam;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// The static is initialised on the first call only. That call also creates the symbols for the
// other faces, then keeps the regular one as the answer for every later call.
KIV_API symbol *systemfont_getname(void) {
    static symbol *regular = [] {
        gensym("Lato Heavy");
        gensym("Lato Italic");
        gensym("Lato Heavy Italic");
        return gensym("Lato Regular");
    }();
    return regular;
}

// Only the exact value 1 switches a style on; any other number counts as off. For example, bold 1
// with italic 0 gives "Lato Heavy", and bold 2 with italic 0 gives "Lato Regular".
KIV_API symbol *systemfont_getface(long bold, long italic) {
    systemfont_getname();
    // The combined case must come first, since either single test below would also match it and
    // lose one of the styles.
    if (bold == 1 && italic == 1) return gensym("Lato Heavy Italic");
    if (bold == 1) return gensym("Lato Heavy");
    if (italic == 1) return gensym("Lato Italic");
    return gensym("Lato Regular");
}

}  // extern "C"
