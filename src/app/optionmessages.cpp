// The option and editing switches of the global "kiv" object: the named
// options of "setoption", the editing behaviour of object boxes, dialog
// folders, the file search's thoroughness, safe mode, inter-process logging,
// the server mode, the Clue window's glossary, browser categories, object-file
// and substitution records and rows of the file-type table.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/kivmessages.h"
#include "app/preferences.h"
#include "boxes/objectbox.h"
#include "browser/objectdatabase.h"
#include "data/data_internal.h"
#include "files/filetypes_internal.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "patcher/loading.h"
#include "platform/remote.h"
#include "patcher/patcherqueries.h"

namespace kiv {

namespace {

// Carries out the option messages of the global object. optionmessages_handler finds the function
// for a message name in kEntries. A setting then goes one of three ways: into g_switches, into an
// attribute of the object, or on to the module that acts on it, and some go two ways at once.
// Actions on windows run through kivmessage_hooks(), whose entries may be null and are tested
// before each call. The glossary is a dictionary made at its first definition. Some messages are
// accepted without effect, and their getters answer a constant.
symbol *S(const char *s) { return gensym(s); }

// kiv_switches hands out a reference to this, so code elsewhere reads and may change the same
// values.
KivSwitches g_switches;
// Null until "setpbs" arrives; getpbs then answers "production".
symbol *g_servermode = nullptr;
// Owned here; null before the first definition and again after "killjargon".
dictionary *g_jargon = nullptr;

// The atoms as one text, separated by blanks.
std::string atoms_text(long argc, const atom *argv) {
    std::string out;
    for (long i = 0; i < argc; i++) {
        // The blank is added before the atom is asked for its text, so an atom without text still
        // leaves its blank: "a", no text, "b" gives two blanks between a and b.
        if (i) out += ' ';
        if (const char *t = atom_string(&argv[i])) out += t;
    }
    return out;
}

// The option name: a symbol, or a string object's text.
symbol *option_name(const atom *a) {
    // Any other type of atom gives null, and m_setoption then ignores the message.
    if (a->tag == atomtype_sym) return a->value.s;
    if (atomisstring(a)) {
        const char *t = string_getptr(static_cast<string *>(a->value.o));
        return t ? S(t) : nullptr;
    }
    return nullptr;
}

void *m_setoption(void *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return nullptr;
    symbol *name = option_name(argv);
    if (!name) return nullptr;
    // A missing value counts as 0, so "setoption overdrive" alone turns overdrive off. A name that
    // matches no branch below changes nothing.
    long value = argc > 1 ? long(atom_getlong(argv + 1)) : 0;
    if (name == S("cantclosetoplevelpatchers")) {
        g_switches.cantclosetoplevelpatchers = value != 0;
    } else if (name == S("usesearchpath")) {
        // Only a nonzero value acts, by building the search path from the application's folder; 0
        // does not undo that.
        if (value) path_build(pathlist_search(), path_getapppath(), 1);
    } else if (name == S("noloadbangdisable")) {
        // Goes through the setter, not straight to the switch, because the setter also connects
        // the switch to the loadbang code.
        noloadbangdisable_set(value);
    } else if (name == S("searchformissingfiles")) {
        // The switch has the opposite sense of the option: a value of 1 stores false, and 0 stores
        // true.
        g_switches.nosearchformissingfiles = value == 0;
    } else if (name == S("overdrive")) {
        object_attr_setchar(x, S("overdrive"), static_cast<unsigned char>(value));
    } else if (name == S("kivwindowvisible")) {
        // The option and the attribute have different names. The attribute is set before the hook
        // runs, so the hook can already see the new value.
        object_attr_setchar(x, S("kivatstartup"), static_cast<unsigned char>(value));
        if (kivmessage_hooks().console_reopen) kivmessage_hooks().console_reopen();
    }
    return nullptr;
}

// Editing switches: preferences of the global object, set through their attributes.
void set_option_attr(void *x, const char *name, long v) { object_attr_setchar(x, S(name), v != 0 ? 1 : 0); }

// The value is written through the object's attribute, while the getter reads app_options()
// directly; a change to one side has to keep the two in step. kEntries lists this function under
// two names.
void *m_autoboxedit(void *x, long v) {
    set_option_attr(x, "autoboxedit_patching", v);
    return nullptr;
}
void *m_getautoboxedit(void *, symbol *r) {
    kiv_reply_int(r, app_options().autoboxedit_patching != 0);
    return nullptr;
}
// Works like the pair above: any nonzero value becomes 1 before it is stored in the attribute.
void *m_selecttextonclick(void *x, long v) {
    set_option_attr(x, "selecttextonclick_patching", v);
    return nullptr;
}
void *m_getselecttextonclick(void *, symbol *r) {
    kiv_reply_int(r, app_options().selecttextonclick_patching != 0);
    return nullptr;
}
// These four take a message and drop its arguments. There is one for each argument list, because
// the function's parameters must fit what the message brings.
void *m_accept_long(void *, long) { return nullptr; }
void *m_accept_float(void *, double) { return nullptr; }
void *m_accept_sym(void *, symbol *) { return nullptr; }
void *m_accept_twosyms(void *, symbol *, symbol *) { return nullptr; }
// Answers 1.0 whatever was sent, as "importfontscale" goes to m_accept_float and is stored
// nowhere.
void *m_getimportfontscale(void *, symbol *r) {
    kiv_reply_float(r, 1.0);
    return nullptr;
}
// Answers 1 even after "enablepathcache 0", since that message is accepted but not kept.
void *m_getenablepathcache(void *, symbol *r) {
    kiv_reply_int(r, 1);
    return nullptr;
}
void *m_setdefaultpatcherwidth(void *, long v) {
    // A width of 100 or less is ignored and the former one stays. A large one is cut to the top of
    // int16_t before the cast: 40000 is stored as 32767, where a bare cast would wrap to -25536.
    if (v > 100) g_switches.defaultpatcherwidth = int16_t(v > INT16_MAX ? INT16_MAX : v);
    return nullptr;
}
void *m_getdefaultpatcherwidth(void *, symbol *r) {
    kiv_reply_int(r, g_switches.defaultpatcherwidth);
    return nullptr;
}
void *m_setdefaultpatcherheight(void *, long v) {
    // Same limits as the width, and independent of it: 100 is ignored, 101 is taken.
    if (v > 100) g_switches.defaultpatcherheight = int16_t(v > INT16_MAX ? INT16_MAX : v);
    return nullptr;
}
void *m_getdefaultpatcherheight(void *, symbol *r) {
    kiv_reply_int(r, g_switches.defaultpatcherheight);
    return nullptr;
}
void *m_setdlgtofilepath(void *, long v) {
    g_switches.setdlgtofilepath = v != 0;
    return nullptr;
}
void *m_getsetdlgtofilepath(void *, symbol *r) {
    kiv_reply_int(r, g_switches.setdlgtofilepath);
    return nullptr;
}
// Nothing is kept here; without a hook the message has no effect.
void *m_setdialogpath(void *, symbol *key, symbol *folder) {
    if (kivmessage_hooks().setdialogpath) kivmessage_hooks().setdialogpath(key, folder);
    return nullptr;
}
void *m_useslowbutcompletesearching(void *, long v) {
    // The setting lives in two places: the switch is what kiv_switches shows, and the call below
    // tells the file search. Both have to change together.
    g_switches.slowbutcompletesearching = v != 0;
    locatefile_set_slowsearch(v != 0);
    return nullptr;
}
void *m_safemode(void *, long v) {
    safemode_set(v != 0);
    return nullptr;
}
void *m_debugipc(void *, long v) {
    // Kept in the switch and passed to the remote objects, which do not read the switch through
    // this function.
    g_switches.debugipc = v != 0;
    remote_setdebug(v != 0);  // the remote-object traces
    return nullptr;
}
void *m_setpbs(void *, symbol *mode) {
    // Any symbol but "development" means production. Symbols are compared by address, so the
    // spelling must match exactly: "Development" gives production.
    g_servermode = mode == S("development") ? S("development") : S("production");
    return nullptr;
}
// Gives the symbol as the method's result, unlike the getters above, which reply through the
// symbol they are passed.
void *m_getpbs(void *) { return getpbs(); }
// This and the next two change no setting and only post an error. Their rows in kEntries must stay
// for the text to appear, since a name without a row finds no method.
void *m_debugrepaints(void *, long) {
    error("debugrepaints message is no longer supported!");
    return nullptr;
}
void *m_coalescerepaintrectangles(void *, long) {
    error("coalescerepaintrectangles message is no longer supported!");
    return nullptr;
}
void *m_triggerrepaintsfrommainthread(void *, long) {
    error("triggerrepaintsfrommainthread message is no longer supported!");
    return nullptr;
}

// ---- the glossary ------------------------------------------------------------------------------------
void *m_definejargon(void *, symbol *, long argc, atom *argv) {
    // "clear" cannot be defined as a term, because m_jargon takes it as the order to empty the
    // display.
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym || argv[0].value.s == S("clear")) return nullptr;
    std::string text = atoms_text(argc - 1, argv + 1);
    if (text.empty()) return nullptr;
    // Made only when there is a text to store, so a refused message never leaves an empty glossary
    // behind.
    if (!g_jargon) g_jargon = dictionary_new();
    if (!g_jargon) {
        error("could not initialize jargon dictionary");
        return nullptr;
    }
    dictionary_appendstring(g_jargon, argv[0].value.s, text.c_str());
    return nullptr;
}
void *m_jargon(void *, symbol *, long argc, atom *argv) {
    void (*show)(const char *, const char *) = kivmessage_hooks().clue_show;
    // No argument, an argument that is not a symbol, and "clear" all empty the display.
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym || argv[0].value.s == S("clear")) {
        if (show) show("", "");
        return nullptr;
    }
    // A term without a definition leaves the display as it is.
    if (const char *text = jargon_lookup(argv[0].value.s))
        if (show) show(argv[0].value.s->name, text);
    return nullptr;
}
void *m_showclue(void *, symbol *, long, atom *) {
    if (void (*open)() = kivmessage_hooks().clue_open) open();
    return nullptr;
}
void *m_magnifier(void *, symbol *, long, atom *) {
    if (void (*toggle)() = kivmessage_hooks().magnifier_toggle) toggle();
    return nullptr;
}
void *m_killjargon(void *) {
    if (g_jargon) object_free(g_jargon);
    // Reset after the free, so that lookups find no glossary and the next "definejargon" makes a
    // new one.
    g_jargon = nullptr;
    return nullptr;
}

// ---- categories, object files, substitutions, file types -----------------------------------------
// Both go to the object database; the badge table works before it is loaded.
void *m_setbadgeforcategory(void *, symbol *category, symbol *badge) {
    objdata_setcategorybadge(category, badge);
    return nullptr;
}
void *m_addobjecttocategory(void *, symbol *classname, symbol *category) {
    objdata_addobjecttocategory(classname, category);
    return nullptr;
}
void *m_objectfile(void *, symbol *cls, symbol *file, symbol *help, symbol *extra) {
    nametab_addobjectfile(cls, file, help, extra);
    return nullptr;
}
void *m_invalidaterefcache(void *) {
    kiv_invalidaterefcache();
    return nullptr;
}
void *m_definesubstitution(void *, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    // The first atom is the name and the rest its replacement: for "a b c" the call gets a and the
    // two atoms b and c.
    newobj_definesubstitution(argv[0].value.s, argc - 1, argv + 1);
    return nullptr;
}
void *m_fileformat(void *, symbol *, long argc, atom *argv) {
    // The first two atoms must be symbols. They stay in the list, so fileformat_message gets the
    // full message, unlike the substitution above.
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym || argv[1].tag != atomtype_sym) return nullptr;
    fileformat_message(argc, argv);
    return nullptr;
}
void *m_formats(void *) {
    fileformat_formats();
    return nullptr;
}

// A function of this namespace whose address the loadbang code is given; it reads the switch at
// each call, so later changes are seen without connecting it again.
long noloadbangdisable_seam() { return noloadbangdisable_get(); }

struct Entry {
    const char *name;
    method fn;
};

// as_method drops the function's type, so the compiler cannot check a row. Each function's
// parameters must match the arguments its message is sent with. Names should be unique, because
// the first match is taken.
const Entry kEntries[] = {
    {"setoption", as_method(&m_setoption)},
    {"autoboxedit", as_method(&m_autoboxedit)},
    {"autoboxedit_patching", as_method(&m_autoboxedit)},
    {"getautoboxedit", as_method(&m_getautoboxedit)},
    {"getautoboxedit_patching", as_method(&m_getautoboxedit)},
    {"selecttextonclick_patching", as_method(&m_selecttextonclick)},
    {"getselecttextonclick_patching", as_method(&m_getselecttextonclick)},
    {"importfontscale", as_method(&m_accept_float)},
    {"getimportfontscale", as_method(&m_getimportfontscale)},
    {"setdefaultpatcherwidth", as_method(&m_setdefaultpatcherwidth)},
    {"getdefaultpatcherwidth", as_method(&m_getdefaultpatcherwidth)},
    {"setdefaultpatcherheight", as_method(&m_setdefaultpatcherheight)},
    {"getdefaultpatcherheight", as_method(&m_getdefaultpatcherheight)},
    {"setdlgtofilepath", as_method(&m_setdlgtofilepath)},
    {"getsetdlgtofilepath", as_method(&m_getsetdlgtofilepath)},
    {"setdialogpath", as_method(&m_setdialogpath)},
    {"enablepathcache", as_method(&m_accept_long)},
    {"getenablepathcache", as_method(&m_getenablepathcache)},
    {"useslowbutcompletesearching", as_method(&m_useslowbutcompletesearching)},
    {"safemode", as_method(&m_safemode)},
    {"debugipc", as_method(&m_debugipc)},
    {"setpbs", as_method(&m_setpbs)},
    {"getpbs", as_method(&m_getpbs)},
    {"debugrepaints", as_method(&m_debugrepaints)},
    {"coalescerepaintrectangles", as_method(&m_coalescerepaintrectangles)},
    {"triggerrepaintsfrommainthread", as_method(&m_triggerrepaintsfrommainthread)},
    {"sortpatcherdictonsave", as_method(&m_accept_long)},
    {"updatepath", as_method(&m_accept_sym)},
    {"portenforce", as_method(&m_accept_long)},
    {"setencrypt", as_method(&m_accept_twosyms)},
    {"lowprioritycollectives", as_method(&m_accept_long)},
    {"buildcollective", as_method(&m_accept_twosyms)},
    {"setdefaultscrollbarwidth", as_method(&m_accept_long)},
    {"setscrollmultiplier", as_method(&m_accept_float)},
    {"definejargon", as_method(&m_definejargon)},
    {"jargon", as_method(&m_jargon)},
    {"showclue", as_method(&m_showclue)},
    {"magnifier", as_method(&m_magnifier)},
    {"killjargon", as_method(&m_killjargon)},
    {"setbadgeforcategory", as_method(&m_setbadgeforcategory)},
    {"addobjecttocategory", as_method(&m_addobjecttocategory)},
    {"objectfile", as_method(&m_objectfile)},
    {"invalidaterefcache", as_method(&m_invalidaterefcache)},
    {"definesubstitution", as_method(&m_definesubstitution)},
    {"fileformat", as_method(&m_fileformat)},
    {"formats", as_method(&m_formats)},
};

}  // namespace

// The reference is to the live values, not a copy; a write through it skips what the message
// functions do besides, such as locatefile_set_slowsearch.
KivSwitches &kiv_switches() { return g_switches; }

// The answer is never left unset: before any "setpbs" it is "production".
symbol *getpbs() { return g_servermode ? g_servermode : S("production"); }

long noloadbangdisable_get() { return g_switches.noloadbangdisable; }

void noloadbangdisable_set(long value) {
    g_switches.noloadbangdisable = value != 0;
    // Connected at each call, also for 0, and repeating it changes nothing. Writing the switch
    // directly would not connect it.
    loadbang_seams().noloadbangdisable = &noloadbangdisable_seam;
}

// Answers null without a glossary, for a null term and for a term that has no text, so callers
// must test the result before showing it.
const char *jargon_lookup(symbol *term) {
    const char *text = nullptr;
    if (!g_jargon || !term) return nullptr;
    if (dictionary_getstring(g_jargon, term, &text) != KIV_ERR_NONE) return nullptr;
    return text;
}

symbol *badge_for_category(symbol *category) { return objdata_getcategorybadge(category); }

// Compares name with each row in turn, so it must not be null. An unknown name gives null; unlike
// menulists_handler, no other handler is asked from here.
method optionmessages_handler(const char *name) {
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

}  // namespace kiv
