// The global object's document messages: open a file under a name of the
// caller's choosing (once per name with openfilefront), close it, send to a
// named object, export a patcher's image, open a web page or document with
// the desktop, and hide, show or move the mouse pointer.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "app/appcommands.h"
#include "app/kivmessages.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/filetypes.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "media/sysmidi.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/launch.h"
#include "patcher/loading.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Packs four characters with the first in the top byte, so "TEXT" becomes 0x54455854. The uint8_t
// casts keep a character above 127 from sign-extending over the bytes before it. The string must
// have at least four characters.
uint32_t fourcc(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// The order matters: the null and validity tests must pass before the class name is asked of the
// pointer. Symbols are interned by gensym, so comparing pointers compares names.
bool is_patcher(void *x) { return x && object_is_valid(x) && object_classname(x) == S("jpatcher"); }

// The open-front table: name -> patcher.
std::unordered_map<symbol *, void *> *g_front = nullptr;

// Other threads hand the message to the main thread.
bool deferred(void *x, method fn, symbol *s, long argc, atom *argv) {
    // False means the caller is already on the main thread and carries on with the work itself.
    // True means the message was queued, and the caller must return at once; the queued call then
    // comes back through the same method and gets false here.
    if (systhread_ismainthread()) return false;
    defer_low(x, fn, s, short(argc), argv);
    return true;
}

// The deferred half of openfile from another thread: (name, file, path).
void *openfile_deferred(void *x, symbol *, long argc, atom *argv);

// Always answers null. The outcome shows only in n->thing, which is set when a patcher was loaded;
// m_openfilefront reads its result from there.
void *m_openfile(void *x, symbol *n, symbol *f, long path) {
    if (!n || !f) return nullptr;
    if (!systhread_ismainthread()) {
        // A deferred call receives a symbol and an atom list, not this method's own parameters, so
        // the three values are packed here and openfile_deferred unpacks them in the same order.
        atom a[3];
        atom_setsym(&a[0], n);
        atom_setsym(&a[1], f);
        atom_setlong(&a[2], path);
        defer_low(x, as_method(&openfile_deferred), S("openfile"), 3, a);
        return nullptr;
    }
    // Tested before the file is looked up, so a name bound to an object of whatever kind is
    // refused and its binding is never overwritten.
    if (n->thing) {
        error("openfile: %s: symbol in use", n->name);
        return nullptr;
    }
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", f->name);  // 2047 bytes at most
    short where = short(path);
    uint32_t type = 0;
    // Path 0 means the caller gave no folder. The search accepts only the listed types and writes
    // the folder and the type it found, so the calls below use where and not path.
    if (where == 0) {
        static const uint32_t types[] = {fourcc("kivb"), fourcc("TEXT"), fourcc("JSON"), fourcc("kPrj"),
                                         fourcc("kZip"), fourcc("kLsn"), fourcc("kPak"), fourcc("zip ")};
        if (locatefile_extended(name, &where, &type, types, short(sizeof types / sizeof types[0])) != 0) {
            error("openfile: %s: file not found", f->name);
            return nullptr;
        }
    } else {
        // With a folder given there is no search and no type filter; the type is read only to
        // choose between the two ways of opening below.
        path_getfiletype(name, where, &type);
    }
    // Files of these types are handed on whole and bind nothing to n, so after such an open the
    // name is still free.
    if (type == fourcc("kPrj") || type == fourcc("kZip") || type == fourcc("kLsn") || type == fourcc("kPak") ||
        type == fourcc("zip ")) {
        fileload_openbytype(name, where);
        return nullptr;
    }
    void *p = fileload_internal(name, where, 0, 0);
    // Only a patcher is shown and bound. A null or an object of another class leaves n->thing as
    // it was.
    if (is_patcher(p)) {
        // Shown at once: a deferred "front" was found to be lost for a new
        // patcher made at the address of one freed just before.
        object_method(p, S("vis"));
        n->thing = p;
    }
    return nullptr;
}

void *openfile_deferred(void *x, symbol *, long argc, atom *argv) {
    // This runs on the main thread, so m_openfile now gets past its thread test and does the
    // opening.
    if (argc >= 3) m_openfile(x, atom_getsym(&argv[0]), atom_getsym(&argv[1]), long(atom_getlong(&argv[2])));
    return nullptr;
}

// Opens through m_openfile, then moves the link between name and patcher from n->thing to g_front.
// While the entry stands, a repeated request with the same name only shows the patcher.
void *m_openfilefront(void *x, symbol *n, symbol *f, long path) {
    if (!n || !f) return nullptr;
    if (g_front) {
        auto it = g_front->find(n);
        // On a hit the file and path arguments are not looked at: the name alone decides.
        if (it != g_front->end()) {
            object_method(it->second, S("vis"));
            return nullptr;
        }
    }
    if (!g_front) g_front = new std::unordered_map<symbol *, void *>();
    m_openfile(x, n, f, path);
    void *p = n->thing;
    // A failed load, or a file type that m_openfile hands on, leaves no patcher here. No entry is
    // made then, so the next request tries the file again.
    if (!is_patcher(p)) return nullptr;
    (*g_front)[n] = p;
    atom a;
    atom_setsym(&a, n);
    // The attribute is created only on a patcher that lacks it. If it cannot be added, the patcher
    // did not take it over, so it is freed here.
    if (!object_attr_get(p, S("openfrontname")))
        if (void *attr = attribute_new_atoms("openfrontname", S("symbol"), 0x200, 1, &a))
            if (object_addattr(p, attr) != KIV_ERR_NONE) object_free(attr);
    object_attr_setsym(p, S("openfrontname"), n);
    // Attaching is what brings the patcher's "free" message to m_notify, which removes the table
    // entry. If the first attempt fails, the patcher is registered under a unique name and the
    // attachment is tried again.
    if (object_attach_byptr(x, p) != KIV_ERR_NONE) {
        object_register(S("nobox"), symbol_unique(), p);
        object_attach_byptr(x, p);
    }
    // From here only g_front links the name to the patcher. The symbol is free again for openfile,
    // and closefile, exportimage and sendtonamed, which look at n->thing, do not reach this
    // patcher through it.
    n->thing = nullptr;
    return nullptr;
}

// The kiv object hears the patchers of the open-front table go, and the
// plug-in scan's progress, which the scan button of the preferences shows.
void *m_notify(void *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg == S("scanstatus") || msg == S("scanstatus_complete")) {
        symbol *status = S("");
        // Starting at -1 makes a missing "progress" count as no scan. A progress of 0 already
        // gives "inscan"; a negative one, or data that is not a dictionary, does not. Both
        // messages go through this same test.
        int64_t progress = -1;
        if (data && object_classname(data) == S("dictionary") &&
            dictionary_getlong(static_cast<dictionary *>(data), S("progress"), &progress) == KIV_ERR_NONE &&
            progress >= 0)
            status = S("inscan");
        object_attr_setsym(x, S("vstscan"), status);
        return nullptr;
    }
    // Only "free" matters from here on, and only once an open-front patcher has been recorded.
    if (msg != S("free") || !g_front || !sender) return nullptr;
    // The table is keyed by name but the notification carries the object, hence the search by
    // value.
    for (auto it = g_front->begin(); it != g_front->end(); ++it)
        if (it->second == sender) {
            // Erasing makes the iterator invalid, so the loop must end right after. With the entry
            // gone, the next openfilefront of that name loads its file again and does not touch
            // the freed patcher.
            g_front->erase(it);
            object_detach_byptr(x, sender);
            break;
        }
    return nullptr;
}

// Closes only a patcher bound through n->thing, as m_openfile leaves it; anything else is reported
// and left alone.
void *m_closefile(void *, symbol *n) {
    void *p = n ? n->thing : nullptr;
    if (!is_patcher(p)) {
        error("closefile: no patcher associated with %s", n ? n->name : "(null)");
        return nullptr;
    }
    object_method(p, S("clean"));
    // The name is unbound before the patcher is freed, so nothing can reach a half-destroyed
    // object through it.
    n->thing = nullptr;
    object_free(p);
    return nullptr;
}

// The first symbol names the target, the second the message, and the rest are its arguments: "foo
// set 5" sends set with the single argument 5 to the object bound to foo. Unlike closefile, it
// accepts an object of another class too, and a missing target is passed over silently.
void *m_sendtonamed(void *, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv || argv[0].tag != atomtype_sym || argv[1].tag != atomtype_sym) return nullptr;
    void *target = argv[0].value.s->thing;
    if (!target || !object_is_valid(target)) return nullptr;
    atom rv;
    object_method_typed(target, argv[1].value.s, argc - 2, argv + 2, &rv);
    return nullptr;
}

void *m_exportimage(void *, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) {
        error("exportimage: missing arguments");
        return nullptr;
    }
    symbol *n = argv[0].tag == atomtype_sym ? argv[0].value.s : nullptr;
    void *p = n ? n->thing : nullptr;
    if (!is_patcher(p)) {
        error("exportimage: no patcher associated with %s", n ? n->name : "(null)");
        return nullptr;
    }
    // The export works on a view, not on the patcher itself, so a patcher without one cannot be
    // exported.
    void *view = jpatcher_get_firstview(p);
    if (!view || !object_is_valid(view)) {
        error("exportimage: no patcherview for patcher");
        return nullptr;
    }
    // The rest of the arguments go to the view's export.
    if (zgetfn(view, S("exportimage"))) {
        atom rv;
        // The patcher's name is dropped, so the view sees only what followed it.
        object_method_typed(view, S("exportimage"), argc - 1, argv + 1, &rv);
    } else {
        error("exportimage: image export is not available");
    }
    return nullptr;
}

void *m_launchbrowser(void *x, symbol *s, long argc, atom *argv) {
    // The method passes itself on, so the second call, on the main thread, does the launch.
    if (deferred(x, as_method(&m_launchbrowser), s, argc, argv)) return nullptr;
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    int err = 0;
    int r = os::launch_document(argv[0].value.s->name, &err);
    // err is posted only for a launch that was tried and failed. The other result that is not
    // LAUNCH_OK gets its own message.
    if (r == os::LAUNCH_FAILED) post("Kiv could not launch URL. err = %d", err);
    else if (r != os::LAUNCH_OK) post("launchbrowser: %s: only web pages and documents are opened", argv[0].value.s->name);
    return nullptr;
}

// ---- the mouse pointer -------------------------------------------------------------------------
bool g_shown = true;

// The flag makes repeated calls harmless and means hides are not counted: after two hides, one
// show brings the pointer back.
void *m_hidecursor(void *) {
    if (!g_shown) return nullptr;
    g_shown = false;
    // Without a message manager the desktop is not touched, but the flag has already changed, so
    // cursor_hidden still answers with the state last asked for.
    if (juce::MessageManager::getInstanceWithoutCreating()) juce::Desktop::getInstance().getMainMouseSource().hideCursor();
    return nullptr;
}

void *m_showcursor(void *) {
    if (g_shown) return nullptr;
    g_shown = true;
    if (juce::MessageManager::getInstanceWithoutCreating()) juce::Desktop::getInstance().getMainMouseSource().revealCursor();
    return nullptr;
}

// Does nothing until the message manager exists, since asking for the desktop earlier would create
// it too soon.
void move_pointer(long x, long y) {
    if (juce::MessageManager::getInstanceWithoutCreating())
        juce::Desktop::getInstance().setMousePosition(juce::Point<int>(int(x), int(y)));
}

void *m_movecursor(void *, long x, long y) {
    // Only the low 16 bits count, read as signed: 65535 becomes -1. m_pupdate passes its
    // coordinates on without this cut.
    move_pointer(int16_t(x), int16_t(y));
    return nullptr;
}

void *m_pupdate(void *, long x, long y) {
    move_pointer(x, y);
    return nullptr;
}

// The first symbol is the message and the rest its arguments, sent to whatever object is bound to
// "#SM". If none is bound, the message is dropped without a report.
void *m_midi(void *, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym) return nullptr;
    void *setup = S("#SM")->thing;
    if (!setup || !object_is_valid(setup)) return nullptr;
    typedmess(setup, argv[0].value.s, argc - 1, argv + 1);
    return nullptr;
}

void *m_midilist(void *) {
    midi::post_port_list();
    return nullptr;
}

}  // namespace

bool cursor_hidden() { return !g_shown; }

// Finds a handler by exact, case-sensitive name, or answers null. The handlers take different
// parameters, which the method type no longer shows, so the caller must call each one with the
// arguments its own declaration expects.
method documents_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"openfile", as_method(&m_openfile)},
        {"openfilefront", as_method(&m_openfilefront)},
        {"notify", as_method(&m_notify)},
        {"closefile", as_method(&m_closefile)},
        {"sendtonamed", as_method(&m_sendtonamed)},
        {"exportimage", as_method(&m_exportimage)},
        {"launchbrowser", as_method(&m_launchbrowser)},
        {"launch_browser", as_method(&m_launchbrowser)},
        {"hidecursor", as_method(&m_hidecursor)},
        {"showcursor", as_method(&m_showcursor)},
        {"movecursor", as_method(&m_movecursor)},
        {"pupdate", as_method(&m_pupdate)},
        {"midi", as_method(&m_midi)},
        {"midilist", as_method(&m_midilist)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

}  // namespace kiv
