// The "jweb" box (see jweb.h).
#include "webview/jweb.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/kiv.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/path.h"
#include "patcher/errorlink.h"
#include "webview/browserbridge.h"
#include "webview/cefcomponent.h"
#include "webview/kivcefclient.h"
#include "webview/urlmessage.h"
#include "webview/webengine.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Implements the web box: it turns messages and attributes into page loads, and page events into
// outlet messages. The box keeps one browser client and one renderer, made with its first view,
// and one component per patcher view; until then an address is only remembered in url. Work that
// may start on another thread, such as loads, titles, page values and link messages, is passed to
// the main thread with defer_low, usually by a pair of functions ending in _now and starting with
// deferred_. Names are compared by pointer, which relies on gensym giving one symbol per text.
symbol *S(const char *s) { return gensym(s); }

// The object system allocates this struct without running constructors, so the containers, the
// string and the lock are pointers that jweb_new creates and jweb_free deletes. box must stay the
// first member, because x itself is passed wherever an object is expected. url follows both
// requested loads and the page's own navigation.
struct t_jweb {
    jbox box;
    void *outlet;
    symbol *url;
    symbol *pageTitle;
    KivCefClient *client;            // one counted reference, made with the first view
    CefJuceImageRenderer *renderer;  // likewise
    std::vector<CefComponent *> *components;  // not owned: each lives in its view
    char patcher_title;
    symbol *patcher_title_prefix;
    long rendermode;
    void *owner;
    void *findView;         // the view whose find bar searches this page
    std::string *findText;  // the text of the last search
    char findRestart;       // the next Return starts a new search
    char trusted;           // attribute: the page may reach the program as a local page of its own would
    char sandboxed;         // attribute: pages load with no channel to the program (from the next load on)
    char refused;           // a refused address was posted for the current page
    std::deque<std::vector<atom>> *v8_pending;  // values from other threads, oldest first
    std::mutex *v8_lock;
};

class_record *g_class = nullptr;

bool on_main_thread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

// ---- life ----

void *jweb_new(symbol *, long argc, atom *argv) {
    cef_startup();  // the first web box starts the engine
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_jweb *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->components = new std::vector<CefComponent *>;
    x->v8_pending = new std::deque<std::vector<atom>>;
    x->v8_lock = new std::mutex;
    if (jbox_new(&x->box, 0x143, argc, argv) != KIV_ERR_NONE) {
        delete x->components;
        x->components = nullptr;
        delete x->v8_pending;
        x->v8_pending = nullptr;
        delete x->v8_lock;
        x->v8_lock = nullptr;
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = outlet_new(x, nullptr);
    x->url = S("");
    x->pageTitle = S("");
    x->patcher_title_prefix = S("");
    x->patcher_title = 0;
    x->client = nullptr;
    x->renderer = nullptr;
    x->rendermode = 0;
    x->owner = nullptr;
    x->findView = nullptr;
    x->findText = new std::string;
    x->findRestart = 1;
    x->trusted = 0;
    x->sandboxed = 0;
    x->refused = 0;
    // Runs after the defaults so that saved attributes win over them. No view exists yet, so a
    // saved url is only stored by load_now and a saved rendermode has no component to switch.
    attr_dictionary_process(x, d);
    // The global object's attribute changes (its colour theme) reach the box.
    if (void *app = S("kiv")->thing) object_attach_byptr_register(x, app, S("nobox"));
    jbox_ready(&x->box);
    return x;
}

void jweb_free(t_jweb *x) {
    // Ends the theme notifications before the fields that m_notify reads are taken apart.
    if (void *app = S("kiv")->thing) object_detach_byptr(x, app);
    if (x->client) {
        // The components hold references of their own, so the client can outlive this Release.
        // Clearing the owner keeps it from calling into a box that is gone.
        x->client->close();
        x->client->clearOwner();
        x->client->Release();
        x->client = nullptr;
    }
    if (x->renderer) {
        x->renderer->Release();
        x->renderer = nullptr;
    }
    for (CefComponent *c : *x->components) delete c;  // views that never said goodbye
    delete x->components;
    x->components = nullptr;
    // The view must not keep a freed box as its find master.
    if (x->findView) object_attr_setobj(x->findView, S("findmaster"), nullptr);
    x->findView = nullptr;
    delete x->findText;
    x->findText = nullptr;
    delete x->v8_pending;
    x->v8_pending = nullptr;
    delete x->v8_lock;
    x->v8_lock = nullptr;
    jbox_free(&x->box);
}

// ---- loading ----

void load_now(t_jweb *x, symbol *url) {
    // The address is stored even when there is no component to load it; m_newpatcherview reads it
    // when a view appears.
    x->url = url ? url : S("");
    for (CefComponent *c : *x->components) c->loadURL(kiv::utf8_string(x->url->name));
}

void *deferred_load(t_jweb *x, symbol *, short argc, atom *argv) {
    load_now(x, argc > 0 ? atom_getsym(argv) : S(""));
    return nullptr;
}

// The components are juce objects and belong to the main thread, so a call from another thread
// travels as one symbol atom to deferred_load. A null address becomes the empty symbol on both
// paths.
void load(t_jweb *x, symbol *url) {
    if (on_main_thread()) {
        load_now(x, url);
        return;
    }
    atom a;
    atom_setsym(&a, url ? url : S(""));
    defer_low(x, reinterpret_cast<method>(&deferred_load), nullptr, 1, &a);
}

// Unlike url_set, this passes an empty symbol on: the stored address is cleared, and the
// components drop a load that was still waiting.
void *m_read(t_jweb *x, symbol *url) {
    load(x, url);
    return nullptr;
}

// The file URL of a file known by folder and leaf (spaces escaped).
bool file_url(short path, const char *leaf, char *url) {
    char full[PATH_NAME_MAX] = {0}, slash[PATH_NAME_MAX] = {0};
    if (path_topathname(path, leaf, full) != 0 || path_nameconform(full, slash, 3, 1) != 0 || !slash[0]) return false;
    std::string u = slash[0] == '/' ? std::string("file://") + slash : std::string("file:///") + slash;
    std::string out;
    for (char c : u) out += c == ' ' ? std::string("%20") : std::string(1, c);
    // Checked after escaping, since each space grows to three characters. A URL that does not fit
    // the caller's buffer is refused rather than cut short.
    if (out.size() >= PATH_NAME_MAX) return false;
    std::snprintf(url, PATH_NAME_MAX, "%s", out.c_str());
    return true;
}

void readfile_now(t_jweb *x, symbol *name) {
    char url[PATH_NAME_MAX] = {0};
    if (!name || !name->name[0]) {
        // No name: the user picks any file; a cancelled dialog does nothing.
        char leaf[PATH_NAME_MAX] = {0};
        short path = 0;
        uint32_t type = 0;
        if (open_dialog(leaf, &path, &type, nullptr, 0) != 0 || !file_url(path, leaf, url)) return;
    } else if (path_locatefileurl(name->name, url) != 0 || !url[0]) {
        return;  // not found: nothing happens
    }
    load_now(x, S(url));
}

void *deferred_readfile(t_jweb *x, symbol *, short argc, atom *argv) {
    readfile_now(x, argc > 0 ? atom_getsym(argv) : S(""));
    return nullptr;
}

// The search for the file and the dialog both run on the main thread, so another thread only hands
// over the name. A null name counts as empty and opens the dialog.
void *m_readfile(t_jweb *x, symbol *name) {
    if (on_main_thread()) {
        readfile_now(x, name);
        return nullptr;
    }
    atom a;
    atom_setsym(&a, name ? name : S(""));
    defer_low(x, reinterpret_cast<method>(&deferred_readfile), nullptr, 1, &a);
    return nullptr;
}

// The setter does not write the field itself. load_now does, so after a set from another thread
// the attribute keeps its old value until the deferred load has run.
kiv_err url_set(t_jweb *x, void *, long argc, atom *argv) {
    symbol *s = argc > 0 ? atom_getsym(argv) : nullptr;
    if (!s || !s->name[0]) return KIV_ERR_NONE;  // the empty URL changes nothing
    load(x, s);
    return KIV_ERR_NONE;
}

// ---- views ----

CefComponent *component_in(t_jweb *x, void *view) {
    void *c = nullptr;
    // The view keeps the component under the box's own pointer, so one view can hold components of
    // several web boxes. A view without this method gives null, which callers must expect.
    if (view && zgetfn(view, S("getcontainedcomponent"))) object_method(view, S("getcontainedcomponent"), x, &c);
    return static_cast<CefComponent *>(c);
}

// An off-screen page is always visible. An on-screen page shows only while the top view is locked,
// because its native window would otherwise cover the box during editing; m_paint draws the
// placeholder in its place.
void update_visibility(t_jweb *x, void *view) {
    CefComponent *c = component_in(x, view);
    if (!c) return;
    void *top = patcherview_get_topview(view);
    c->setVisible(x->rendermode == 0 || (top && patcherview_get_locked(top)));
}

void *m_newpatcherview(t_jweb *x, void *view) {
    // The first view makes the renderer and then the client, which is built on it. Later views
    // share both, so the box has one browser however many views show it. The raw pointers need the
    // explicit AddRef, which jweb_free balances with Release.
    if (!x->renderer) {
        x->renderer = new CefJuceImageRenderer;
        x->renderer->AddRef();
    }
    if (!x->client) {
        x->client = new KivCefClient(x->renderer, x);
        x->client->AddRef();
    }
    auto *c = new CefComponent(x->client, x->renderer);
    // The order counts: the mode must be known and the component placed in its view before
    // loadURL, since an on-screen load looks for a window through its parents and is parked when
    // there is none.
    c->setOffscreen(x->rendermode == 0);
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    x->components->push_back(c);
    update_visibility(x, view);
    if (x->url->name[0]) c->loadURL(kiv::utf8_string(x->url->name));
    if (view) object_attach_byptr_register(x, view, S("nobox"));  // its "locked" changes
    return nullptr;
}

void *m_freepatcherview(t_jweb *x, void *view) {
    CefComponent *c = component_in(x, view);
    if (!c) return nullptr;
    auto &list = *x->components;
    // Off the list before it is deleted, or load_now, rendermode_now and jweb_free would reach a
    // dead component.
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    if (view == x->findView) {
        object_attr_setobj(view, S("findmaster"), nullptr);
        x->findView = nullptr;
    }
    object_detach_byptr(x, view);
    // The view only shows the component; it belongs to the box.
    if (zgetfn(view, S("forgetcontainedcomponent"))) object_method(view, S("forgetcontainedcomponent"), x);
    delete c;
    return nullptr;
}

void *m_vis(t_jweb *x, void *view) {
    update_visibility(x, view);
    // The first view that becomes visible in on-screen mode gets the find bar and keeps it until
    // it is freed; later views do not take it over.
    if (x->rendermode != 0 && !x->findView && view) {
        object_attr_setobj(view, S("findmaster"), x);
        x->findView = view;
    }
    return nullptr;
}

void *m_invis(t_jweb *x, void *view) {
    if (CefComponent *c = component_in(x, view)) c->setVisible(false);
    return nullptr;
}

// Answers for the patcher's first view only. The result is cleared first, so the caller reads null
// when there is no patcher, view or component.
void *m_nativewindow(t_jweb *x, void **out) {
    if (out) *out = nullptr;
    void *patcher = jbox_get_patcher(&x->box);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!view || !out) return nullptr;
    // An on-screen page has a container window of its own, while an off-screen page is drawn
    // inside the view's window, so the view is asked instead.
    if (x->rendermode != 0) {
        if (CefComponent *c = component_in(x, view)) *out = reinterpret_cast<void *>(c->containerWindow());
    } else if (zgetfn(view, S("nativewindow"))) {
        object_method(view, S("nativewindow"), out);
    }
    return nullptr;
}

void *m_paint(t_jweb *x, void *view) {
    void *top = view ? patcherview_get_topview(view) : nullptr;
    // The placeholder is drawn in two cases: there is no address, or the box is on-screen in an
    // unlocked patcher, where update_visibility has hidden the page. A missing top view does not
    // count as unlocked.
    bool unlocked = top && !patcherview_get_locked(top);
    if (x->url->name[0] && !(unlocked && x->rendermode != 0)) return nullptr;  // the page draws itself
    jgraphics *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    rect r{};
    if (!g || jbox_get_rect_for_view(&x->box, view, &r) != KIV_ERR_NONE) return nullptr;
    jweb_paint_placeholder(x, g, r.width, r.height);
    return nullptr;
}

// ---- browser events ----

void *m_onloadstart(t_jweb *x) {
    x->refused = 0;  // a new page posts its own refusal
    outlet_anything(x->outlet, S("onloadstart"), 0, nullptr);
    return nullptr;
}

void *m_onloadend(t_jweb *x, intptr_t status) {
    atom a;
    atom_setlong(&a, int64_t(status));
    outlet_anything(x->outlet, S("onloadend"), 1, &a);
    object_notify(x, S("onloadend"), nullptr);
    return nullptr;
}

void *m_onaddresschange(t_jweb *x, const char *url) {
    // Set directly and not through load, since the page is already there and a load would start it
    // again. page_trusted judges by this field, so trust follows the page as it navigates.
    x->url = S(url ? url : "");
    atom a;
    atom_setsym(&a, x->url);
    outlet_anything(x->outlet, S("url"), 1, &a);
    if (x->owner) object_method(x->owner, S("addresschange"));
    return nullptr;
}

void title_now(t_jweb *x, symbol *title) {
    x->pageTitle = title;
    atom a;
    atom_setsym(&a, title);
    outlet_anything(x->outlet, S("title"), 1, &a);
    // The title leaves the outlet in any case; the patcher's own title changes only on request.
    if (!x->patcher_title) return;
    void *patcher = jbox_get_patcher(&x->box);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!patcher || !view) return;
    // With the prefix Docs and the page title Intro the window is called Docs: Intro; without a
    // prefix it is just Intro.
    std::string text = x->patcher_title_prefix->name[0] ? std::string(x->patcher_title_prefix->name) + ": " + title->name
                                                       : std::string(title->name);
    jpatcher_set_title(patcher, S(text.c_str()));
    object_attr_setsym(view, S("title"), S(text.c_str()));
}

void *deferred_title(t_jweb *x, symbol *, short argc, atom *argv) {
    title_now(x, argc > 0 ? atom_getsym(argv) : S(""));
    return nullptr;
}

void *m_ontitlechange(t_jweb *x, const char *title) {
    // Made into a symbol before the call is deferred, because the caller's text need not last
    // until the main thread runs.
    symbol *s = S(title ? title : "");
    if (on_main_thread()) {
        title_now(x, s);
    } else {
        atom a;
        atom_setsym(&a, s);
        defer_low(x, reinterpret_cast<method>(&deferred_title), nullptr, 1, &a);
    }
    return nullptr;
}

void *m_nothing(t_jweb *) { return nullptr; }

// A windowed page took the focus: its component becomes the focused one and
// the patcher's window is activated.
void *m_ongotfocus(t_jweb *x) {
    if (x->rendermode == 0 || x->components->empty()) return nullptr;
    CefComponent *c = x->components->front();
    // Takes the focus only when the component is on screen and does not have it yet, so repeated
    // focus events do not grab it again.
    if (!c->hasKeyboardFocus(false) && c->isShowing()) c->grabKeyboardFocus();
    void *patcher = jbox_get_patcher(&x->box);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    // An active view is left alone, so a click in a page of the front window does not activate it
    // a second time.
    if (view && object_attr_getlong(view, S("active")) == 0) object_method(view, S("activate"), reinterpret_cast<void *>(1));
    return nullptr;
}

// ---- the find bar ----

void find_stop(t_jweb *x) {
    if (x->client) x->client->stopFinding();
}
void find_text(t_jweb *x, bool forwards, bool find_next) {
    // find_next false starts a new search, and true moves on from the current match; forwards
    // gives the direction. Before the first view there is no client and nothing happens.
    if (x->client) x->client->find(x->findText->c_str(), forwards, find_next);
}
void *m_findnextclicked(t_jweb *x) {
    if (x->findText->empty()) {
        find_stop(x);
        x->findRestart = 1;
    } else {
        find_text(x, true, true);
    }
    return nullptr;
}
void *m_findprevclicked(t_jweb *x) {
    if (x->findText->empty()) {
        find_stop(x);
        x->findRestart = 1;
    } else {
        find_text(x, false, true);
    }
    return nullptr;
}
void *m_findtextchanged(t_jweb *x) {
    if (!x->findView) return nullptr;
    char *text = nullptr;
    object_method(x->findView, S("getfindtext"), &text);
    if (!text) return nullptr;
    *x->findText = text;
    // getfindtext hands over a buffer that this function must free, which is why the text is
    // copied into findText first.
    sysmem_freeptr(text);
    if (x->findText->empty())
        find_stop(x);
    else
        find_text(x, true, false);
    // The search has just been started with this text, so the next Return must continue it.
    x->findRestart = 0;
    return nullptr;
}
void *m_findreturnkeypressed(t_jweb *x) {
    // Typing abc starts a search and clears findRestart, so Return moves to the next match. After
    // Done the flag is 1: the next Return starts abc afresh, and the one after that moves on
    // again.
    if (x->findText->empty())
        find_stop(x);
    else
        find_text(x, true, !x->findRestart);
    x->findRestart = 0;
    return nullptr;
}
void *m_finddoneclicked(t_jweb *x) {
    if (x->findView) object_method(x->findView, S("finddoneclicked"));
    find_stop(x);
    // The text is kept, so Return can search for it again without retyping.
    x->findRestart = 1;
    return nullptr;
}
void *m_find_enableselectall(t_jweb *) { return nullptr; }

// ---- messages from the page ----

void v8_outlet_now(t_jweb *x, long argc, atom *argv) {
    if (argc <= 0 || !argv) return;
    if (argc > 1) {
        // A page may send any number of values: the full-width send keeps them all.
        outlet_list_impl(static_cast<outlet_record *>(x->outlet), argc, argv);
    } else if (argv[0].tag == atomtype_long) {
        // A single value keeps its type: 5 leaves as an int, 0.5 as a float, and the symbol bang
        // as the message bang with no arguments. A single atom of another type sends nothing.
        outlet_int(x->outlet, argv[0].value.l);
    } else if (argv[0].tag == atomtype_float) {
        outlet_float(x->outlet, argv[0].value.f);
    } else if (argv[0].tag == atomtype_sym) {
        outlet_anything(x->outlet, argv[0].value.s, 0, nullptr);
    }
}

// Values from another thread wait in the box, in order, until the main
// thread sends them: a deferred call's atoms are counted in 16 bits.
void *deferred_v8(t_jweb *x, symbol *, long, atom *) {
    std::vector<atom> values;
    {
        std::lock_guard<std::mutex> hold(*x->v8_lock);
        // Each deferred call takes one entry, the oldest. The values are swapped out under the
        // lock but sent after it is released, so other threads can queue more while the outlet's
        // receivers run.
        if (x->v8_pending->empty()) return nullptr;
        values.swap(x->v8_pending->front());
        x->v8_pending->pop_front();
    }
    v8_outlet_now(x, long(values.size()), values.data());
    return nullptr;
}

void *m_v8_outlet(t_jweb *x, long argc, atom *argv) {
    if (argc <= 0 || !argv) return nullptr;
    if (on_main_thread()) {
        v8_outlet_now(x, argc, argv);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(*x->v8_lock);
        // Queued before the call is deferred; the other way round, the main thread could find the
        // queue empty and leave these values behind. The atoms are copied because argv belongs to
        // the caller.
        x->v8_pending->emplace_back(argv, argv + argc);
    }
    defer_low(x, reinterpret_cast<method>(&deferred_v8), nullptr, 0, nullptr);
    return nullptr;
}

// ---- the page's kiv: and kivmessage: addresses ----

// The page may send messages to the program: a local page of the application
// or a package, or any page of a box marked trusted.
bool page_trusted(t_jweb *x) {
    // Sandboxing wins over the trusted attribute, and either sign of it is enough: the box's
    // attribute or a client whose channels are off.
    if (x->sandboxed || (x->client && !x->client->channels())) return false;
    return x->trusted || webview_url_trusted(x->url->name);
}

// Posts the first refusal and stays silent for the rest; m_onloadstart clears the flag when a new
// page begins.
void refuse(t_jweb *x, const char *what) {
    if (x->refused) return;  // once per page
    x->refused = 1;
    object_error(x, "link not allowed: %s", what);
}

void urlcallback_now(t_jweb *x, symbol *scheme, symbol *rest) {
    if (x->client && !x->client->channels()) return;  // a sandboxed page sends nothing
    if (scheme == S("kiv") && std::strstr(rest->name, "db.refwindowsearch")) {
        refwindowsearch_rewriteurl(x, x->url->name, rest->name);  // only reloads this page
        return;
    }
    if (scheme == S("kiv")) {
        // For a kiv address the first path segment is the message name. It must be on the list
        // that errorlink_allowed keeps and the page must be trusted; failing either ends in the
        // same refusal.
        std::vector<std::string> parts = urlpath_segments(rest->name);
        atom first;
        urlpath_segment_atom(parts.empty() ? std::string() : parts[0], &first);
        symbol *selector = first.tag == atomtype_sym ? first.value.s : S("");
        if (!errorlink_allowed(selector) || !page_trusted(x)) {
            // A first segment that is not a symbol leaves no name to report, so the whole rest of
            // the address is shown instead.
            refuse(x, selector->name[0] ? selector->name : rest->name);
            return;
        }
    }
    // Addresses of other schemes come straight here without the trust test; they leave through the
    // box's outlet.
    urlpath_tomessage(x->outlet, scheme->name, rest->name);
}

// Reads text from a symbol or from an object of class string. Any other atom gives the empty
// symbol, so callers need no null check.
symbol *atom_text(const atom *a) {
    if (a->tag == atomtype_sym) return a->value.s;
    if (a->tag == atomtype_obj && a->value.o && object_classname(a->value.o) == S("string")) {
        const char *t = static_cast<const char *>(object_method(a->value.o, S("getptr")));
        return S(t ? t : "");
    }
    return S("");
}

void *deferred_urlcallback(t_jweb *x, symbol *, short argc, atom *argv) {
    if (argc >= 2) urlcallback_now(x, atom_text(argv), atom_text(argv + 1));
    return nullptr;
}

void *m_kivurlcallback(t_jweb *x, const char *scheme, const char *rest) {
    atom a[2];
    // Both texts become symbols at once, so they outlast the caller's buffers. The main thread
    // uses the same atoms and the same function as the deferred path, which keeps the two alike.
    atom_setsym(&a[0], S(scheme ? scheme : ""));
    atom_setsym(&a[1], S(rest ? rest : ""));
    if (on_main_thread())
        deferred_urlcallback(x, nullptr, 2, a);
    else
        defer_low(x, reinterpret_cast<method>(&deferred_urlcallback), S("kivurlcallback"), 2, a);
    return nullptr;
}

// ---- navigation and editing ----

void *m_back(t_jweb *x) {
    if (x->client) x->client->back();
    return nullptr;
}
void *m_forward(t_jweb *x) {
    if (x->client) x->client->forward();
    return nullptr;
}
void *m_reload(t_jweb *x) {
    if (x->client) x->client->reload();
    return nullptr;
}
void *m_canback(t_jweb *x, char *out) {
    // The answer goes out twice, through the pointer and as the return value, so a caller may use
    // either. Without a client it is 0.
    char v = x->client && x->client->canGoBack() ? 1 : 0;
    if (out) *out = v;
    return reinterpret_cast<void *>(intptr_t(v));
}
void *m_canforward(t_jweb *x, char *out) {
    char v = x->client && x->client->canGoForward() ? 1 : 0;
    if (out) *out = v;
    return reinterpret_cast<void *>(intptr_t(v));
}
// Answers 1 even before there is a page; m_edit simply does nothing then.
void *m_canedit(t_jweb *, char *out) {
    if (out) *out = 1;
    return reinterpret_cast<void *>(intptr_t(1));
}
// The command is a template argument, so each edit command becomes a method of its own that needs
// no argument from the sender.
template <const char *Command>
void *m_edit(t_jweb *x) {
    if (x->client) x->client->edit(Command);
    return nullptr;
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char kCut[] = "cut", kCopy[] = "copy", kPaste[] = "paste", kDelete[] = "delete", kUndo[] = "undo",
               kRedo[] = "redo", kSelectAll[] = "selectall";

void *m_executejavascript(t_jweb *x, symbol *code) {
    // Runs in the main frame, under the page's own address as the script's source. Before a
    // browser exists the code is dropped, not kept for later.
    CefRefPtr<CefBrowser> b = x->client ? x->client->getBrowser() : nullptr;
    CefRefPtr<CefFrame> f = b ? b->GetMainFrame() : nullptr;
    if (f && code) f->ExecuteJavaScript(code->name, f->GetURL(), 0);
    return nullptr;
}

void *m_send_message(t_jweb *x, long id, symbol *name, long argc, atom *argv) {
    if (x->client) x->client->callPageFunction(id, name, argc, argv);
    return nullptr;
}

// 1 when the find bar may search this page (on-screen mode only).
void *m_showfind(t_jweb *x, long *out) {
    // The find bar is tied to on-screen mode here as in m_vis, which registers the box as find
    // master in that mode only.
    long v = x->rendermode != 0 ? 1 : 0;
    if (out) *out = v;
    return reinterpret_cast<void *>(intptr_t(v));
}

// A message the box does not handle itself goes into the page: to the
// callback bound to its name, then to the page's KivAPI handlers. The page
// hears of it on the main thread, in the order the messages came.
void deliver_now(t_jweb *x, symbol *s, long argc, atom *argv) {
    // A box that has not had a view yet has no client, so the message is dropped.
    if (x->client) x->client->bridge()->deliverMessage(s, argc, argv);
}

void *deferred_anything(t_jweb *x, symbol *s, short argc, atom *argv) {
    deliver_now(x, s, argc, argv);
    return nullptr;
}

void *m_anything(t_jweb *x, symbol *s, long argc, atom *argv) {
    if (on_main_thread())
        deliver_now(x, s, argc, argv);
    else
        defer_low(x, reinterpret_cast<method>(&deferred_anything), s, short(argc), argv);
    return nullptr;
}

void *m_notify(t_jweb *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Each view was attached in m_newpatcherview, so a change of its lock state arrives here and
    // shows or hides the component in that view alone.
    if (msg == S("attr_modified") && sender && object_classname(sender) == S("patcherview") && data) {
        symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("locked")) update_visibility(x, sender);
    }
    // The global object was attached in jweb_new. Without a client there is no page to tell about
    // a new colour theme.
    if (msg == S("attr_modified") && sender && sender == S("kiv")->thing && data && x->client) {
        if (static_cast<symbol *>(object_method(data, S("getname"))) == S("colortheme"))
            x->client->bridge()->themeChanged();
    }
    // Reached for every notification, including the ones handled above, since the box's base has
    // its own work to do with them.
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void rendermode_now(t_jweb *x, long mode) {
    if (mode == x->rendermode) return;
    // Stored before the loop, because update_visibility reads the new mode from the box.
    x->rendermode = mode;
    for (CefComponent *c : *x->components) {
        c->setOffscreen(mode == 0);  // a shown page is closed and shown again in the new mode
        if (void *view = c->patcherView()) update_visibility(x, view);
    }
}

void *deferred_rendermode(t_jweb *x, symbol *, short argc, atom *argv) {
    rendermode_now(x, argc > 0 ? long(atom_getlong(argv)) : 0);
    return nullptr;
}

kiv_err rendermode_set(t_jweb *x, void *, long argc, atom *argv) {
    long mode = argc > 0 ? long(atom_getlong(argv)) : 0;
    // Setting the current mode again must not reload the page. rendermode_now repeats the test,
    // since the mode may have changed before a deferred call runs.
    if (mode == x->rendermode) return KIV_ERR_NONE;
    if (on_main_thread()) {
        rendermode_now(x, mode);
    } else {
        atom a;
        atom_setlong(&a, mode);
        defer_low(x, reinterpret_cast<method>(&deferred_rendermode), nullptr, 1, &a);
    }
    return KIV_ERR_NONE;
}

}  // namespace

// Gives null for an object that is not a web box, and also for a web box that has had no view yet.
KivCefClient *jweb_client(void *box) {
    return box && object_classname(box) == S("jweb") ? static_cast<t_jweb *>(box)->client : nullptr;
}

void jweb_paint_placeholder(void *box, jgraphics *g, double w, double h) {
    auto *x = static_cast<t_jweb *>(box);
    jgraphics_set_source_rgba(g, 221.0 / 255.0, 221.0 / 255.0, 221.0 / 255.0, 1.0);
    // Leaves a margin of one unit on each side: a box of 320 by 240 is filled from 1, 1 with a
    // size of 318 by 238.
    jgraphics_rectangle(g, 1, 1, w - 2, h - 2);
    jgraphics_fill(g);
    symbol *family = systemfont_getname();
    jfont *font = jfont_create(family ? family->name : "Lato", 0, 0, 10);
    jtextlayout *layout = jtextlayout_create();
    jrgba black{0, 0, 0, 1};
    jtextlayout_settextcolor(layout, &black);
    // Shows the address, or the word jweb while there is none. Long text ends in an ellipsis, and
    // the page title goes on a second row ten units lower when there is one.
    const char *url = x && x->url && x->url->name[0] ? x->url->name : "jweb";
    jtextlayout_set(layout, url, font, 0, 10, w, 20, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    jtextlayout_draw(layout, g);
    const char *title = x && x->pageTitle ? x->pageTitle->name : "";
    if (title[0]) {
        jtextlayout_set(layout, title, font, 0, 20, w, 30, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                        JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
        jtextlayout_draw(layout, g);
    }
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

void jweb_classinit() {
    // g_class is set at the very end, so a second call does nothing, while a call after a failed
    // class_new tries again.
    if (g_class) return;
    class_record *c = class_new("jweb", as_method(&jweb_new), as_method(&jweb_free), long(sizeof(t_jweb)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x102000);
    // Registers methods that other code calls with plain C arguments, such as view pointers, where
    // messages from a patch carry atoms.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    class_addmethod(c, as_method(&m_read), "read", atomtype_defsym, 0);
    class_addmethod(c, as_method(&m_readfile), "readfile", atomtype_defsym, 0);
    class_addmethod(c, as_method(&m_back), "back", 0);
    class_addmethod(c, as_method(&m_forward), "forward", 0);
    class_addmethod(c, as_method(&m_reload), "reload", 0);
    class_addmethod(c, as_method(&m_executejavascript), "executejavascript", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_anything), "anything", atomtype_gimme, 0);
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_paint), "paint");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    cant(as_method(&m_vis), "patcherview_vis");
    cant(as_method(&m_invis), "patcherview_invis");
    cant(as_method(&m_nativewindow), "nativewindow");
    cant(as_method(&m_ongotfocus), "ongotfocus");
    cant(as_method(&m_nothing), "onloadingstatechange");
    cant(as_method(&m_onloadstart), "onloadstart");
    cant(as_method(&m_onloadend), "onloadend");
    cant(as_method(&m_onaddresschange), "onaddresschange");
    cant(as_method(&m_ontitlechange), "ontitlechange");
    cant(as_method(&m_canback), "canback");
    cant(as_method(&m_canforward), "canforward");
    // One method answers all four questions, as the answer is the same.
    for (const char *name : {"cancut", "cancopy", "canpaste", "canselectall"}) cant(as_method(&m_canedit), name);
    cant(as_method(&m_edit<kCut>), "bcut");
    cant(as_method(&m_edit<kCopy>), "bcopy");
    cant(as_method(&m_edit<kPaste>), "bpaste");
    cant(as_method(&m_edit<kDelete>), "bclear");
    cant(as_method(&m_edit<kUndo>), "bundo");
    cant(as_method(&m_edit<kRedo>), "bredo");
    cant(as_method(&m_edit<kSelectAll>), "selectall");
    cant(as_method(&m_v8_outlet), "v8_outlet");
    cant(as_method(&m_send_message), "send_message");
    cant(as_method(&m_kivurlcallback), "kivurlcallback");
    cant(as_method(&m_showfind), "showfind");
    cant(as_method(&m_findnextclicked), "findnextclicked");
    cant(as_method(&m_findprevclicked), "findprevclicked");
    cant(as_method(&m_findtextchanged), "findtextchanged");
    cant(as_method(&m_findreturnkeypressed), "findreturnkeypressed");
    cant(as_method(&m_finddoneclicked), "finddoneclicked");
    cant(as_method(&m_find_enableselectall), "find_enableselectall");

    // The offset lets the attribute be read straight from the struct, while writing goes through
    // url_set and so starts a load.
    class_addattr(c, attr_offset_new("url", S("symbol"), 0, nullptr, as_method(&url_set), long(offsetof(t_jweb, url))));
    class_attr_addattr_parse(c, S("url"), "label", S("symbol"), 0, "\"Current URL\"");
    class_attr_addattr_parse(c, S("url"), "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("url"), "basic", S("long"), 0, "1");
    // No setter: title_now reads the field, so a change shows with the next title the page
    // reports.
    class_addattr(c, attr_offset_new("patcher_title", S("char"), 0, nullptr, nullptr, long(offsetof(t_jweb, patcher_title))));
    class_attr_addattr_parse(c, S("patcher_title"), "invisible", S("long"), 0, "1");
    class_addattr(c, attr_offset_new("patcher_title_prefix", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_jweb, patcher_title_prefix))));
    class_attr_addattr_parse(c, S("patcher_title_prefix"), "invisible", S("long"), 0, "1");
    // The value is an index into the names given below: 0 is offscreen and 1 is onscreen. The
    // tests against 0 throughout the code depend on this order.
    class_addattr(c, attr_offset_new("rendermode", S("long"), 0, nullptr, as_method(&rendermode_set),
                                     long(offsetof(t_jweb, rendermode))));
    class_attr_addattr_parse(c, S("rendermode"), "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("rendermode"), "style", S("symbol"), 0, "enumindex");
    class_attr_addattr_parse(c, S("rendermode"), "enumvals", S("atom"), 0, "offscreen onscreen");
    // When set, this object hears of each address change through its addresschange method.
    class_addattr(c, attr_offset_new("owner", S("object"), 0x300, nullptr, nullptr, long(offsetof(t_jweb, owner))));
    // Stored without a setter and read anew by page_trusted on each request, so a change counts
    // for the page already shown.
    class_addattr(c, attr_offset_new("trusted", S("char"), 0, nullptr, nullptr, long(offsetof(t_jweb, trusted))));
    class_attr_addattr_parse(c, S("trusted"), "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("trusted"), "style", S("symbol"), 0, "onoff");
    class_addattr(c, attr_offset_new("sandboxed", S("char"), 0, nullptr, nullptr, long(offsetof(t_jweb, sandboxed))));
    class_attr_addattr_parse(c, S("sandboxed"), "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("sandboxed"), "style", S("symbol"), 0, "onoff");
    class_attr_addattr_parse(c, S("sandboxed"), "label", S("symbol"), 0, "\"Sandboxed Page\"");
    class_attr_addattr_parse(c, S("ignoreclick"), "invisible", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 320. 240.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
