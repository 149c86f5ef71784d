// The information, listing and diagnostic messages of the global "kiv"
// object: version, system and runtime questions, the support information a
// user pastes into a support request, console listings of paths, plug-in
// classes and symbols, attributes and recent items handed to receivers, and
// a few test aids; also the replies every query of the object uses.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/extprops.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/qelem.h"
#include "kernel/trace.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/compression.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/systemservices.h"

namespace kiv {

namespace {

// Looks up a message name in a fixed table and returns the function that carries it out. Most of
// these functions either post lines to the console or answer through kiv_reply, which sends a
// message to the object bound to a receiver symbol; a few return a value directly. The support
// dictionary is built once with its fixed entries and brought up to date just before it is copied
// as JSON. Services such as dialogs and recent items are reached through a shared table of hooks,
// whose empty entries are tested before use.
symbol *S(const char *s) { return gensym(s); }

// Made by supportinfo_dictionary on first use and then kept; it is also bound to the symbol
// "#kiv:supportinfo", so the two must name the same dictionary.
dictionary *g_supportinfo = nullptr;

void clipboard_settext_default(void *clipboard, const char *text) {
    object_method(clipboard, S("settext"), const_cast<char *>(text));
}
// The default quit hook. It finds the application through its symbol and does nothing if none is
// bound or the object is no longer valid.
void quit_request_default() {
    void *app = S("kivapplication")->thing;
    if (!app || !object_is_valid(app)) return;
    atom one;
    atom_setlong(&one, 1);
    typedmess(app, S("quit"), 1, &one);
}

// ---- version and system ------------------------------------------------------------------
std::string version_line() {
    int v = kivversion();
    char text[64];
    std::snprintf(text, sizeof text, "Kiv %d.%d.%d", (v >> 8) & 0xf, (v >> 4) & 0xf, v & 0xf);
    return text;
}

// Falls back to a fixed phrase when the system gives no name or an empty one, and keeps at most
// 511 bytes.
std::string osversion_line() {
    symbol *s = sysinfo_gestalt_get_systemversion();
    std::string text = s && s->name[0] ? s->name : "Unexpected version of Microsoft Windows";
    if (text.size() > 511) text.resize(511);
    return text;
}

// Like the two queries below, it answers by a message to the object bound to r; the null return
// carries no information.
void *m_getversion(void *, symbol *r) {
    kiv_reply_int(r, kivversion());
    return nullptr;
}
void *m_getsystem(void *, symbol *r) {
    kiv_reply(r, S("windows"), 0, nullptr);
    return nullptr;
}
void *m_getarch(void *, symbol *r) {
    kiv_reply(r, S("x64"), 0, nullptr);
    return nullptr;
}
// Runs a message conditionally: the first argument is an integer condition, the second the
// selector, the rest its arguments. "1 size" sends "size" back to the object, and "0 size" does
// nothing.
void *m_runtime(void *x, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_long || argv[0].value.l == 0 || argv[1].tag != atomtype_sym)
        return nullptr;
    typedmess(x, argv[1].value.s, short(argc - 2), argv + 2);
    return nullptr;
}
// The same forwarding as m_runtime, but the condition is a system name. Comparing pointers is
// enough because gensym gives one symbol per name. With the arguments "windows", "post" and 5,
// "post" is sent with the single argument 5.
void *m_system(void *x, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym || argv[0].value.s != S("windows") ||
        argv[1].tag != atomtype_sym)
        return nullptr;
    typedmess(x, argv[1].value.s, short(argc - 2), argv + 2);
    return nullptr;
}

// ---- support information ---------------------------------------------------------------------
void append_onoff(dictionary *d, const char *key, bool on) { dictionary_appendstring(d, S(key), on ? "on" : "off"); }
// Keeps the key in the report even when the preference is missing or is not a symbol, so a reader
// can tell "not set" from "not reported".
void append_symbol_or_null(dictionary *d, const char *key, symbol *pref) {
    atom a;
    if (preferences_getatomforkey(pref, &a) && a.tag == atomtype_sym) dictionary_appendsym(d, S(key), a.value.s);
    else {
        atom none{};  // written as null
        dictionary_appendatom(d, S(key), &none);
    }
}

// Gathers current values from three places: attributes of x, the preferences and the application
// options. Several report keys differ from the names they are read under, for example
// "schedinterval" from "setinterval" and "mixercrossfade" from "mixergbitmode", so neither name
// can be changed to match the other without affecting its users.
void refresh_supportinfo(void *x, dictionary *d) {
    dictionary_appendlong(d, S("eventinterval"), object_attr_getlong(x, S("eventinterval")));
    dictionary_appendfloat(d, S("schedinterval"), preferences_getfloat(S("setinterval")));
    append_onoff(d, "overdrive", app_options().overdrive != 0);
    dictionary_appendlong(d, S("pollthrottle"), preferences_getlong(S("setpollthrottle")));
    dictionary_appendlong(d, S("queuethrottle"), preferences_getlong(S("setqueuethrottle")));
    dictionary_appendlong(d, S("sysqelemthrottle"), preferences_getlong(S("setsysqelemthrottle")));
    dictionary_appendfloat(d, S("refreshrate"), preferences_getfloat(S("refreshrate")));
    dictionary_appendfloat(d, S("schedslop"), preferences_getfloat(S("setslop")));
    dictionary_appendlong(d, S("eventprobing"), app_options().eventprobing);
    append_onoff(d, "mixerparallel", object_attr_getlong(x, S("mixerparallel")) != 0);
    dictionary_appendlong(d, S("mixercrossfade"), object_attr_getlong(x, S("mixergbitmode")));
    dictionary_appendfloat(d, S("mixerlatency"), object_attr_getfloat(x, S("mixerlatency")));
    dictionary_appendfloat(d, S("mixerramptime"), object_attr_getfloat(x, S("mixerramptime")));
    append_symbol_or_null(d, "videoengine", S("videoengine"));
    append_symbol_or_null(d, "glengine", S("glengine"));
    dictionary *packages = packages_table();
    // A clone goes into the report so that it never holds the live package table; with no table,
    // the report gets an empty dictionary.
    dictionary *copy = packages ? dictionary_clone(packages) : dictionary_new();
    if (copy) dictionary_appenddictionary(d, S("packages"), copy);
}

// x must be the object whose attributes refresh_supportinfo reads. Nothing is refreshed when the
// dictionary or the clipboard object is not available, and the clipboard text is set only if both
// writer calls succeed.
void *m_copysupportinfotoclipboard(void *x) {
    dictionary *d = g_supportinfo;
    if (!d) return nullptr;
    void *clipboard = object_new(S("nobox"), S("clipboard"));
    if (!clipboard) return nullptr;
    refresh_supportinfo(x, d);
    if (jsonwriter *w = jsonwriter_new()) {
        sysmem_handle *out = nullptr;
        if (jsonwriter_writedictionary(w, d) == KIV_ERR_NONE && jsonwriter_getoutput(w, &out) == KIV_ERR_NONE &&
            out) {
            // The handle is read by its length, not as a terminated string, so the copy is bounded
            // before it is cut at a zero byte.
            std::string text(out->data ? out->data : "", out->data ? size_t(out->length) : 0);
            text = text.c_str();  // up to the first zero byte
            if (kivmessage_hooks().clipboard_settext) kivmessage_hooks().clipboard_settext(clipboard, text.c_str());
        }
        object_free(w);
    }
    object_free(clipboard);
    return nullptr;
}

// ---- listings -----------------------------------------------------------------------------------------
void post_list(const char *heading, pathlist_entry *list) {
    post("%s", heading);
    char name[PATH_NAME_MAX];
    std::string last;
    for (pathlist_entry *e = list; e; e = e->next) {
        // Emptied on every round so that a folder that gives no name cannot show the previous one.
        name[0] = 0;
        if (path_toabsolutesystempath(e->path, "", name) != 0 || !name[0]) continue;
        if (last == name) continue;
        last = name;
        post(" %s", name);
    }
}
void *m_paths(void *) {
    post("-- startup paths:");
    symbol *startup = nullptr;
    if (path_getprefstring(0, 0, &startup) == 0 && startup && startup->name[0]) post(" %s", startup->name);
    post_list("-- search paths:", *pathlist_search());
    post_list("-- help paths:", *pathlist_help());
    // There is no list behind this heading, so only the heading is printed.
    post_list("-- action paths:", nullptr);
    post_list("-- current default paths:", *pathlist_default());
    return nullptr;
}
// The sign of a class's path decides the line: negative is a folder, shown with the class name;
// positive is a collective; zero, which also stands for a class not found, prints nothing.
void *m_externs(void *) {
    post("%s", translation_active() ? str_tr("Installed external objects") : "Installed external objects");
    long count = 0;
    symbol **names = nullptr;
    if (class_namespace_getclassnames(S("box"), &count, &names) != KIV_ERR_NONE || !names) return nullptr;
    const char *collective =
        translation_active() ? str_tr("installed from a collective") : "installed from a collective";
    for (long i = 0; i < count; i++) {
        class_record *c = class_findbyname(S("box"), names[i]);
        short volume = c ? class_getpath(c) : 0;
        if (volume < 0) {
            char folder[PATH_NAME_MAX] = "";
            path_toabsolutesystempath(volume, "", folder);
            size_t n = std::strlen(folder);
            // Adds a slash only if the folder lacks one: "C:/ext" and "gain" give "C:/ext/gain".
            // Testing n first avoids reading before the start of an empty string.
            post(" %s%s%s", folder, n && folder[n - 1] == '/' ? "" : "/", names[i]->name);
        } else if (volume > 0) {
            post(" %s (%s)", names[i]->name, collective);
        }
    }
    // The array of names belongs to this function once the call succeeds; the symbols in it do
    // not.
    sysmem_freeptr(names);
    return nullptr;
}
// Prints nothing when the class is unknown, is built in or lacks the property. A class from a
// collective has a positive path, which is passed on as 0.
void *m_printproperty(void *, symbol *classname, symbol *property) {
    class_record *c = class_findbyname(S("box"), classname);
    // Built-in classes have no library, hence no properties.
    short volume = c ? class_getpath(c) : 0;
    if (volume == 0) return nullptr;
    if (symbol *value = externalproperties_get(classname, volume < 0 ? volume : 0, property))
        post("property %s of %s is %s", property->name, classname->name, value->name);
    return nullptr;
}
// Shows the pointer bound to the symbol as a number, in hexadecimal and then decimal; a symbol
// with nothing bound gives "0 (0)".
void *m_printsymvalue(void *, symbol *s) {
    auto v = reinterpret_cast<intptr_t>(s->thing);
    post("%s value %lx (%ld)", s->name, static_cast<unsigned long>(v), static_cast<long>(v));
    return nullptr;
}
// Starting from a zero count and a null pointer makes the attribute call supply the array, which
// is freed here whether or not a reply was sent. The attribute's name is the reply's selector.
void *m_sendattr(void *x, symbol *attr, symbol *receiver) {
    long count = 0;
    atom *values = nullptr;
    if (object_attr_getvalueof(x, attr, &count, &values) != KIV_ERR_NONE) return nullptr;
    if (count > 0 && values) kiv_reply(receiver, attr, count, values);
    if (values) sysmem_freeptr(values);
    return nullptr;
}
// Checks the receiver first, so the list is not requested when nobody can take it. Each item goes
// out as a message of its own, with the item's symbol as selector and no arguments. kiv_reply
// checks the receiver again each time, which covers one that goes away while handling an earlier
// item.
void send_recent(symbol *receiver, bool projects) {
    void *r = receiver ? receiver->thing : nullptr;
    if (!r || !object_is_valid(r) || !kivmessage_hooks().recent_items) return;
    long count = 0;
    symbol **items = kivmessage_hooks().recent_items(projects, &count);
    for (long i = 0; i < count && items; i++) kiv_reply(receiver, items[i], 0, nullptr);
}
void *m_sendrecentlist(void *, symbol *r) {
    send_recent(r, false);
    return nullptr;
}
void *m_sendrecentprojectlist(void *, symbol *r) {
    send_recent(r, true);
    return nullptr;
}
// The getbytes and freebytes counts of the two memory pools, one line each.
void *m_counter(void *) {
    long gb[2], fb[2];
    legacy_memcounters(gb, fb);
    static const char *const pools[2] = {"small blocks", "large blocks"};
    for (int i = 0; i < 2; i++) post("memory pool %d (%s): gb %ld fb %ld", i, pools[i], gb[i], fb[i]);
    return nullptr;
}
void *m_reset(void *) {
    legacy_memcounters_reset();
    return nullptr;
}
void *m_size(void *) {
    post("%lld symbols in memory", static_cast<long long>(symboltable_count()));
    return nullptr;
}
// Returns the text itself instead of replying to a receiver. It is a string constant, so the
// caller must neither change nor free it.
void *m_getpattr_separator(void *) { return const_cast<char *>(getpattr_separator()); }

// New From Clipboard: a new patcher, or text window, from the clipboard's content.
void *m_newfromclipboard(void *, symbol *, long, atom *) {
    if (void *clipboard = object_new(S("nobox"), S("clipboard"))) {
        object_method(clipboard, S("newfrom"));
        object_free(clipboard);
    }
    return nullptr;
}

// Signed text, for code that holds a key: the arguments pass through unchanged.
void *m_dictionarytosignedtext(void *, const char *key, dictionary *d, sysmem_handle *h) {
    return reinterpret_cast<void *>(intptr_t(signedtext_fromdictionary(key, d, h)));
}
void *m_signedtexttodictionary(void *, const char *key, const char *text, long length, dictionary **d) {
    return reinterpret_cast<void *>(intptr_t(signedtext_todictionary(key, text, length, d)));
}
void *m_dumpxpcolls(void *, long v) {
    kiv_switches().dumpxpcolls = v != 0;
    return nullptr;
}
// Posts its arguments in order, so a float lost or swapped on the way through the method call is
// visible in the console. The next three do the same with more arguments.
void *m_test2floats(void *, double a, double b) {
    post("f1=%f, f2=%f", a, b);
    return nullptr;
}
void *m_test3floats(void *, double a, double b, double c) {
    post("f1=%f, f2=%f, f3=%f", a, b, c);
    return nullptr;
}
void *m_test4floats(void *, double a, double b, double c, double d) {
    post("f1=%f, f2=%f, f3=%f, f4=%f", a, b, c, d);
    return nullptr;
}
void *m_test5floats(void *, double a, double b, double c, double d, double e) {
    post("f1=%f, f2=%f, f3=%f, f4=%f, f5=%f", a, b, c, d, e);
    return nullptr;
}
// Without a dialog hook the result stays 0 and no text is posted. Text handed back by the hook
// becomes this function's to free, and must come from the sysmem allocator.
void *m_testdialog(void *, symbol *prompt, symbol *initial) {
    char *text = nullptr;
    long result = 0;
    if (kivmessage_hooks().dialog_showtext)
        result = kivmessage_hooks().dialog_showtext(prompt->name, initial->name, &text);
    post("result is %ld", result);
    if (text) {
        post("and text is %s", text);
        sysmem_freeptr(text);
    }
    return nullptr;
}
// Lets "modifiers" and "notypeinfo" be found in the table and accepted without any effect.
void *m_accept_long(void *, long) { return nullptr; }

struct Entry {
    const char *name;
    method fn;
};

// Functions with different parameters are stored here under the one type method, so the compiler
// cannot check a call made through the table. Changing a function's parameters means changing what
// its callers pass too.
const Entry kEntries[] = {
    {"getversion", as_method(&m_getversion)},
    {"getsystem", as_method(&m_getsystem)},
    {"getarch", as_method(&m_getarch)},
    {"runtime", as_method(&m_runtime)},
    {"system", as_method(&m_system)},
    {"copysupportinfotoclipboard", as_method(&m_copysupportinfotoclipboard)},
    {"paths", as_method(&m_paths)},
    {"externs", as_method(&m_externs)},
    {"printproperty", as_method(&m_printproperty)},
    {"printsymvalue", as_method(&m_printsymvalue)},
    {"sendattr", as_method(&m_sendattr)},
    {"sendrecentlist", as_method(&m_sendrecentlist)},
    {"sendrecentprojectlist", as_method(&m_sendrecentprojectlist)},
    {"size", as_method(&m_size)},
    {"counter", as_method(&m_counter)},
    {"reset", as_method(&m_reset)},
    {"getpattr_separator", as_method(&m_getpattr_separator)},
    {"newfromclipboard", as_method(&m_newfromclipboard)},
    {"dictionarytosignedtext", as_method(&m_dictionarytosignedtext)},
    {"signedtexttodictionary", as_method(&m_signedtexttodictionary)},
    {"dumpxpcolls", as_method(&m_dumpxpcolls)},
    {"test2floats", as_method(&m_test2floats)},
    {"test3floats", as_method(&m_test3floats)},
    {"test4floats", as_method(&m_test4floats)},
    {"test5floats", as_method(&m_test5floats)},
    {"testdialog", as_method(&m_testdialog)},
    {"modifiers", as_method(&m_accept_long)},
    {"notypeinfo", as_method(&m_accept_long)},
};

}  // namespace

// ---- replies --------------------------------------------------------------------------------------------
void kiv_reply(symbol *r, symbol *selector, long argc, atom *argv) {
    static symbol *const anything = S("anything");
    void *x = r ? r->thing : nullptr;
    if (!x || !object_is_valid(x)) return;
    if (!object_getmethod(x, selector) && !object_getmethod(x, anything)) return;
    typedmess(x, selector, short(argc), argv);
}

// The atom lives on this function's stack, so it is valid only while the receiver handles the
// message.
void kiv_reply_int(symbol *r, int64_t value) {
    atom a;
    atom_setlong(&a, value);
    kiv_reply(r, S("int"), 1, &a);
}

void kiv_reply_float(symbol *r, double value) {
    atom a;
    atom_setfloat(&a, value);
    kiv_reply(r, S("float"), 1, &a);
}

// The table is created on the first call and returned by reference, so assigning to a field
// installs a hook for everyone. Only the quit and clipboard text entries have defaults; callers
// must test the others for null. The initialisers go by position and must follow the order of the
// struct's fields.
KivMessageHooks &kivmessage_hooks() {
    static KivMessageHooks hooks{&quit_request_default, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &clipboard_settext_default, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return hooks;
}

// Builds the support dictionary early so that its symbol is bound before anyone looks it up, and
// gives the trace code the function that restores overdrive. The last line passes the current
// setting back through its own setter.
void kivmessages_init() {
    supportinfo_dictionary();
    trace_seams().overdrive_restore = &overdrive_restore_setting;
    noloadbangdisable_set(noloadbangdisable_get());
}

// Stores only what stays the same during a run; refresh_supportinfo adds the rest. If the
// dictionary cannot be made, the global stays null and the next call tries again.
dictionary *supportinfo_dictionary() {
    if (!g_supportinfo) {
        dictionary *d = dictionary_new();
        if (!d) return nullptr;
        dictionary_appendstring(d, S("version"), version_line().c_str());
        dictionary_appendstring(d, S("platform"), "windows");
        dictionary_appendstring(d, S("arch"), "x64");
        dictionary_appendstring(d, S("osversion"), osversion_line().c_str());
        g_supportinfo = d;
        S("#kiv:supportinfo")->thing = d;
    }
    return g_supportinfo;
}

const char *getpattr_separator() { return "::"; }

// Names must match exactly, including case; null tells the caller that the message is not handled
// here.
method infomessages_handler(const char *name) {
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

}  // namespace kiv

KIV_API int32_t serialno(void) { return int32_t(kiv::sched_serialno()); }

// A negative size counts as 0. Without that test, converting -1 to an unsigned 64-bit number would
// ask for an enormous block.
KIV_API sysmem_handle *newhandle(int32_t size) { return sysmem_newhandle(uint64_t(size < 0 ? 0 : size)); }

KIV_API void disposhandle(sysmem_handle *h) {
    if (h) sysmem_freehandle(h);
}

KIV_API int16_t growhandle(sysmem_handle *h, int32_t size) {
    // The kernel's resize doubles the capacity until it holds the size.
    if (!h) return -1;
    // Any kernel error becomes -1 and success 0. Negative sizes are again taken as 0.
    return sysmem_resizehandle(h, uint64_t(size < 0 ? 0 : size)) == KIV_ERR_NONE ? 0 : -1;
}
