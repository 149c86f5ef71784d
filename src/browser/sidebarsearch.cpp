// The sidebar's search page (see sidebarsearch.h).
#include "browser/sidebarsearch.h"

#include <cstring>
#include <string>

#include "app/appcommands.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dicthelpers.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/systhread.h"
#include "kiv/themes.h"
#include "patcher/loading.h"
#include "projects/collective.h"
#include "projects/project.h"
#include "snapshots/calendar.h"
#include "views/drawercontroller.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv {

namespace {

// Builds a sidebar page from a patcher that holds a web box wired to a handler object, and feeds
// it from one script server shared by all pages. The script reports its port to a handler in the
// server's own patcher, which sets the server's `port` attribute; the resulting notice makes
// search_notify pass the number to the page. In the other direction, the page's messages reach
// handler_list, which opens documents, and handler_anything, whose load notice makes the page
// visible. Pages, views, handlers and the server find out about each other through object
// attachments, so objects must be registered before they are attached.
symbol *S(const char *s) { return gensym(s); }
void *valid(void *x) { return x && object_is_valid(x) ? x : nullptr; }
// Some boxes contain a separate object and others are the object themselves; for the latter the
// box is returned. Messages go to this result, while box attributes such as `hidden` are set on
// the box.
void *box_object(void *box) {
    if (!box) return nullptr;
    void *o = jbox_get_object(box);
    return o ? o : box;
}

class_record *g_search = nullptr, *g_handler = nullptr, *g_server = nullptr, *g_serverhandler = nullptr;

struct t_sidebarsearchserver {
    object_header header;
    void *patcher;
    void *script;  // the node.script box
    long port;
    long status;
};

struct t_sidebarsearch {
    object_header header;
    void *patcher;
    void *view;
    void *web;      // the jweb box
    void *handler;  // the searchhandler object
    t_sidebarsearchserver *server;
    void *ownerview;  // the window's view whose drawer shows this page
};

struct t_searchhandler {
    object_header header;
};

struct t_searchserverhandler {
    object_header header;
    t_sidebarsearchserver *server;
    void *proxy;
    int32_t in;
};

// The one server, made by the first sidebar and kept when sidebars close; server_quit frees it.
t_sidebarsearchserver *g_single = nullptr;

// ---- the server ----

void server_free(t_sidebarsearchserver *x) {
    // The script and its handler live in this patcher, so they have no separate release here.
    if (valid(x->patcher)) object_free(x->patcher);
    x->patcher = nullptr;
    if (g_single == x) g_single = nullptr;
}

void *server_quit(void *) {
    if (g_single) object_free(g_single);
    return nullptr;
}

// Object creation cannot pass the server in, so it starts out null and sidebarsearchserver_get
// fills it in. Until then serverhandler_anything drops what it receives.
void *serverhandler_new(symbol *, long, atom *) {
    auto *x = static_cast<t_searchserverhandler *>(object_alloc(g_serverhandler));
    if (!x) return nullptr;
    x->server = nullptr;
    x->proxy = proxy_new(x, 1, &x->in);
    // Asks the proxy to deliver its inlet's messages as `dumpin`, whose method ignores them, which
    // keeps them apart from the port reports.
    if (x->proxy) object_method(x->proxy, S("anythingmap"), S("dumpin"));
    return x;
}

void serverhandler_free(t_searchserverhandler *x) {
    if (x->proxy) object_free(x->proxy);
    x->proxy = nullptr;
}

void *serverhandler_anything(t_searchserverhandler *x, symbol *s, long argc, atom *argv) {
    if (s != S("port") || !x->server || argc < 1) return nullptr;
    // Set as an attribute, not written to the field, because the attribute change is what notifies
    // the attached sidebars.
    object_attr_setlong(x->server, S("port"), atom_getlong(argv));
    return nullptr;
}

void *serverhandler_dumpin(t_searchserverhandler *, symbol *, long, atom *) { return nullptr; }

void register_server_classes() {
    // The server class has no constructor, as sidebarsearchserver_get allocates and fills the
    // object itself. The handler class must be registered before a box names it in its text.
    if (!g_server) {
        class_record *c = class_new("sidebarsearchserver", nullptr, as_method(&server_free),
                                    long(sizeof(t_sidebarsearchserver)), nullptr, 0);
        class_addattr(c, attr_offset_new("port", S("long"), 0, nullptr, nullptr, long(offsetof(t_sidebarsearchserver, port))));
        class_addattr(c, attr_offset_new("status", S("long"), 0, nullptr, nullptr,
                                         long(offsetof(t_sidebarsearchserver, status))));
        class_register(S("nobox"), c);
        g_server = c;
    }
    if (!g_serverhandler) {
        class_record *c = class_new("searchserverhandler", as_method(&serverhandler_new), as_method(&serverhandler_free),
                                    long(sizeof(t_searchserverhandler)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, as_method(&serverhandler_anything), "anything", atomtype_gimme, 0);
        class_addmethod(c, as_method(&serverhandler_dumpin), "dumpin", atomtype_gimme, 0);
        class_register(S("box"), c);
        g_serverhandler = c;
    }
}

void *make_patcher(const double *bg) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendsym(d, S("toolbarid"), S(""));
    // Without a colour the key is left out and the patcher keeps its own default.
    if (bg) {
        atom c[4];
        for (int i = 0; i < 4; ++i) atom_setfloat(&c[i], bg[i]);
        dictionary_appendatoms(d, S("locked_bgcolor"), 4, c);
    }
    atom a;
    atom_setobj(&a, d);
    void *p = object_new_typed(S("nobox"), S("jpatcher"), 1, &a);
    object_free(d);
    return p;
}

}  // namespace

// Returns the existing server or makes it. If its patcher or script box cannot be made, the server
// is still returned and kept, and server_start then finds no script to run.
void *sidebarsearchserver_get() {
    if (g_single) return g_single;
    register_server_classes();
    auto *x = static_cast<t_sidebarsearchserver *>(object_alloc(g_server));
    if (!x) return nullptr;
    // A starting value that is also passed to the script; it holds until the script reports a
    // port.
    x->port = 8080;
    x->status = 0;
    x->script = nullptr;
    x->patcher = make_patcher(nullptr);
    if (x->patcher) {
        x->script = newobject_sprintf(x->patcher, "@kivclass newobj @text \"node.script t31search.server.js\"");
        void *handler = newobject_sprintf(x->patcher, "@kivclass newobj @text searchserverhandler");
        // The class name is checked before the cast pointer is used, because box_object may return
        // the box itself or an object of another class.
        if (auto *h = static_cast<t_searchserverhandler *>(box_object(handler));
            h && object_classname(h) == S("searchserverhandler"))
            h->server = x;
        if (x->script && handler) {
            const jrgba white{1, 1, 1, 1};
            // Joins outlet 0 to inlet 0, which takes the port reports, and outlet 1 to inlet 1,
            // the proxy's.
            for (long n = 0; n < 2; ++n)
                if (void *cord = jpatcher_connectboxes(x->patcher, static_cast<jbox *>(x->script), n,
                                                       static_cast<jbox *>(handler), n))
                    jpatchline_set_color(cord, &white);
        }
    }
    g_single = x;
    // Outlives the server, so a server made again after the first was freed does not install a
    // second quit task.
    static bool registered = false;
    if (!registered) {
        registered = true;
        quittask_install(as_method(&server_quit), nullptr);
    }
    return x;
}

void *sidebarsearchserver_script(void *server) {
    auto *x = static_cast<t_sidebarsearchserver *>(valid(server));
    return x ? box_object(x->script) : nullptr;
}

namespace {

// Starts the script unless it runs: [folder, port, --from-kiv, ""].
void server_start(t_sidebarsearchserver *x) {
    void *script = box_object(x->script);
    // Every new sidebar calls this, so a script that is already running must be left alone.
    if (!valid(script) || object_attr_getlong(script, S("running")) != 0) return;
    char folder[PATH_NAME_MAX] = "";
    path_nameconform("", folder, 1, 3);
    atom args[5];
    atom_setsym(&args[0], S("start"));
    atom_setsym(&args[1], S(folder));
    atom_setlong(&args[2], x->port);
    atom_setsym(&args[3], S("--from-kiv"));
    atom_setsym(&args[4], S(""));
    object_attr_setlong(script, S("autostart"), 1);
    // The `args` attribute takes the four atoms after `start`, hence args + 1, while the `script`
    // message below needs all five. With the port at 8080 both carry 8080 as their second argument
    // after the folder is counted first.
    object_attr_setvalueof(script, S("args"), 4, args + 1);
    object_method_typed(script, S("script"), 5, args, nullptr);
}

// ---- the page's messages ----

void *handler_new(symbol *, long, atom *) { return object_alloc(g_handler); }

// A missing argument or one that is not a symbol becomes the empty symbol, so handler_list can
// compare and pass on the result without testing for null.
symbol *sym_at(long argc, atom *argv, long i) {
    return i < argc && argv[i].tag == atomtype_sym ? argv[i].value.s : S("");
}

// Opens a file the page named: the collective of the current context, its
// project or the general search, among the document types.
void openfile(symbol *name) {
    cpost("searchhandler_openfile: [%s]\n", name->name);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", name->name);  // longer names are cut at 511 bytes
    path_normalize_nfc(buf);
    static const uint32_t types[] = {fourcc("JSON"), fourcc("kivb"),
                                     fourcc("TEXT"), fourcc("ZomX"),
                                     fourcc("kPrj"), fourcc("kZip"),
                                     fourcc("kLsn"), fourcc("kPak"),
                                     fourcc("kv@c"), fourcc("akvd"),
                                     fourcc("kSnp")};
    const short count = short(sizeof types / sizeof types[0]);
    short path = 0;
    uint32_t type = 0;
    // These lookups return 0 on success. The collective is tried first; after that, a current
    // project is asked in place of the general search, not in addition to it. A file that is not
    // found ends the request quietly.
    if (xpcoll_locatefromcontext(buf, &path, &type, types, count) != 0) {
        bool found;
        if (project *p = project_fromcontext()) {
            long local = 0;
            found = project_locatefile(p, buf, &path, &type, types, count, &local, 0) == 0;
        } else {
            found = locatefile_search(buf, &path, &type, types, count, 0) == 0;
        }
        if (!found) return;
    }
    snapshots::recent_openfile(buf, path, type);
}

// The first symbol picks the action and the next one or two are its arguments; an unknown verb
// does nothing.
void *handler_list(t_searchhandler *, symbol *, long argc, atom *argv) {
    symbol *verb = sym_at(argc, argv, 0), *a = sym_at(argc, argv, 1), *b = sym_at(argc, argv, 2);
    // Looked up for each message, because the symbol's object may be missing; send_kiv then posts
    // an error and drops the request.
    void *kiv = S("kiv")->thing;
    auto send_kiv = [kiv](const char *selector, symbol *arg) {
        if (!kiv) {
            post("method %s called on invalid object", selector);
            return;
        }
        atom x;
        atom_setsym(&x, arg);
        object_method_typed(kiv, S(selector), 1, &x, nullptr);
    };
    if (verb == S("opendoc")) {
        send_kiv("showdoc", a);
    } else if (verb == S("openref")) {
        classname_getrefpagename(a);  // the page name only
    } else if (verb == S("openhelp")) {
        classname_openhelp(a);
    } else if (verb == S("openzomref")) {
        // Two page names are translated and others pass unchanged: `zomobject_dsp` with `abc`
        // gives `dsp.zom.abc`, and `other` with `abc` gives `other.abc`.
        symbol *ns = a == S("zomobject_dsp") ? S("dsp.zom") : a == S("zomobject_nbl") ? S("nbl.zom") : a;
        std::string full = std::string(ns->name) + "." + b->name;
        classname_getrefpagename(S(full.c_str()));
    } else if (verb == S("openfile")) {
        openfile(a);
    } else if (verb == S("openurl")) {
        send_kiv("launchbrowser", a);
    } else if (verb == S("showpackage")) {
        packagemanager_open(a->name);
    }
    return nullptr;
}

void *handler_anything(t_searchhandler *x, symbol *s, long, atom *) {
    // Passed on as a notice because the handler holds no pointer to its sidebar, which is attached
    // to it and listens in search_notify.
    if (s == S("onloadend")) object_notify(x, S("onloadend"), nullptr);
    return nullptr;
}

// Closes the drawer of a window's view: its own command when it has one,
// else the frame's drawer.
bool close_drawer_of(void *view) {
    if (!valid(view)) return false;
    if (zgetfn(view, S("closesidebar"))) {
        object_method(view, S("closesidebar"));
        return true;
    }
    auto *v = static_cast<t_patcherview *>(view);
    // The class name is tested before `frame` is read, since the cast above is not checked. The
    // result says whether the view has a drawer to close, so it is true even when that drawer was
    // already shut.
    if (object_classname(view) != S("patcherview") || !v->frame) return false;
    if (v->frame->isDrawerOpen()) {
        v->frame->closeDrawer();
        object_notify(v, S("patcherdraweropen"), nullptr);
    }
    return true;
}

void *handler_closesidebar(t_searchhandler *x, int64_t /*command id*/) {
    void *patcher = nullptr;
    // The way back to the window: the handler's patcher, its first view, that view's `owner` set
    // in sidebarsearch_new, and the sidebar's ownerview. If a step fails, the patcher's own view
    // is tried.
    object_obex_lookup(x, S("#P"), &patcher);
    void *view = valid(patcher) ? jpatcher_get_firstview(patcher) : nullptr;
    // The drawer's window view closes the sidebar; the page's own view has no drawer.
    void *owner = view ? valid(object_attr_getobj(view, S("owner"))) : nullptr;
    if (owner && object_classname(owner) == S("sidebarsearch") &&
        close_drawer_of(static_cast<t_sidebarsearch *>(owner)->ownerview))
        return nullptr;
    if (view) close_drawer_of(view);
    return nullptr;
}

void register_handler_class() {
    if (g_handler) return;
    class_record *c = class_new("searchhandler", as_method(&handler_new), nullptr, long(sizeof(t_searchhandler)), nullptr,
                                atomtype_gimme, 0);
    class_addmethod(c, as_method(&handler_list), "list", atomtype_gimme, 0);
    class_addmethod(c, as_method(&handler_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, as_method(&handler_closesidebar), "closesidebar", atomtype_deflong, 0);
    class_register(S("box"), c);
    g_handler = c;
}

// ---- the sidebar ----

void send_port_now(t_sidebarsearch *x, bool show) {
    void *web = box_object(x->web);
    if (!valid(web) || !x->server) return;
    atom a;
    atom_setlong(&a, x->server->port);
    // The port goes out before the box is unhidden, so a page is told where the server is before
    // it appears.
    object_method_typed(web, S("port"), 1, &a, nullptr);
    if (show) object_attr_setlong(x->web, S("hidden"), 0);
}

void *deferred_port(t_sidebarsearch *x, symbol *, short argc, atom *argv) {
    send_port_now(x, argc > 0 && atom_getlong(argv) != 0);
    return nullptr;
}

// The page is touched on the main thread only; from another thread the call is deferred, with the
// flag carried as an atom of 1 or 0.
void send_port(t_sidebarsearch *x, bool show) {
    if (systhread_ismainthread()) {
        send_port_now(x, show);
        return;
    }
    atom a;
    atom_setlong(&a, show ? 1 : 0);
    defer(x, reinterpret_cast<method>(&deferred_port), nullptr, 1, &a);
}

void resize_web(t_sidebarsearch *x) {
    if (!valid(x->view) || !x->web) return;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->view, S("rect"), 4, r);
    // The page fills the view from its own origin, so only the size is taken: a view at 40 60 300
    // 500 gives 0 0 300 500. The rectangle set is the one for the mode the view is in.
    double w[4] = {0, 0, r[2], r[3]};
    object_attr_setdouble_array(x->web, S(patcherview_get_presentation(x->view) ? "presentation_rect" : "patching_rect"), 4,
                                w);
}

void search_free(t_sidebarsearch *x) {
    // The server is detached but not freed, as other sidebars may share it.
    if (x->server) object_detach_byptr(x, x->server);
    if (valid(x->handler)) object_detach_byptr(x, x->handler);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->patcher)) {
        // Detaching and clearing the field come before the patcher is freed. Otherwise its `free`
        // notice would return to search_notify, which frees this object, while it is already being
        // freed.
        object_detach_byptr(x, x->patcher);
        void *p = x->patcher;
        x->patcher = nullptr;
        object_free(p);
    }
}

void *search_notify(t_sidebarsearch *x, symbol *, symbol *msg, void *sender, void *data) {
    // The patcher is going away by itself, and the sidebar goes with it. The field is cleared
    // first so that search_free does not free the patcher a second time.
    if (msg == S("free") && sender == x->patcher) {
        if (valid(x->view)) object_detach_byptr(x, x->view);
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->view = nullptr;
        object_free(x);
        return nullptr;
    }
    // Two changes matter: the view's `rect`, which resizes the page, and `port` from another
    // sender, the server. A new port passes false, so it does not reveal a page that has not
    // loaded.
    if (msg == S("attr_modified") && data) {
        symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (sender == x->view && name == S("rect"))
            resize_web(x);
        else if (sender != x->view && name == S("port"))
            send_port(x, false);
        return nullptr;
    }
    if (msg == S("onloadend")) send_port(x, true);
    return nullptr;
}

// The listed editing commands are left unhandled so that they can go on elsewhere. Others are
// marked as handled, which ends them here. Comparing pointers is enough because equal names share
// one symbol.
void *search_updatecommand(t_sidebarsearch *, symbol *cmd, long *handled) {
    static symbol *const kept[] = {S("selectall"), S("cut"), S("copy"), S("paste"), S("clr"), S("undo"), S("redo")};
    for (symbol *k : kept)
        if (cmd == k) return nullptr;
    if (handled) *handled = 1;
    return nullptr;
}

void attach(void *client, void *target, symbol *ns) {
    symbol *space = nullptr, *name = nullptr;
    // Attaching needs a registered target, so an unregistered one gets a unique name first; one
    // that already has a name keeps it.
    if (object_findregisteredbyptr(&space, &name, target) != KIV_ERR_NONE) object_register(ns, symbol_unique(), target);
    object_attach_byptr(client, target);
}

void build_page_patcher(t_sidebarsearch *x) {
    double bg[4] = {0.9, 0.9, 0.9, 1};
    jcolor_getcolor(S("toolbar_background_active"), bg, nullptr);
    x->patcher = make_patcher(bg);
    if (!x->patcher) return;
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    attach(x, x->patcher, S("nobox"));
    // The box starts hidden and stays so until its load notice arrives. Each early return leaves
    // the later fields null, which the other functions test for.
    x->web = newobject_sprintf(x->patcher, "@kivclass jweb @scrollbars 0 @rendermode 1 @hidden 1");
    if (!x->web) return;
    atom page;
    atom_setsym(&page, S("t31search.client.html"));
    object_method_typed(box_object(x->web), S("readfile"), 1, &page, nullptr);
    // Must come before the next line, which creates the handler by its class name.
    register_handler_class();
    void *hbox = newobject_sprintf(x->patcher, "@kivclass newobj @text searchhandler @hidden 1 @patching_position 100 100");
    if (!hbox) return;
    x->handler = box_object(hbox);
    attach(x, x->handler, S("box"));
    // This cord carries the page's messages to the handler, both the requests and the load notice.
    if (void *cord = jpatcher_connectboxes(x->patcher, static_cast<jbox *>(x->web), 0, static_cast<jbox *>(hbox), 0))
        jpatchline_set_hidden(cord, 1);
}

void register_search_class() {
    if (g_search) return;
    class_record *c = class_new("sidebarsearch", as_method(&sidebarsearch_new_entry), as_method(&search_free),
                                long(sizeof(t_sidebarsearch)), nullptr, atomtype_gimme, 0);
    class_addmethod(c, as_method(&search_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&search_updatecommand), "updatecommand", atomtype_cant, 0);
    class_register(S("nobox"), c);
    for (const char *s : {"port", "onloadend", "selectall", "clr", "redo"}) gensym(s);
    g_search = c;
}

}  // namespace

// A sidebar created by class name has no window view, so closing it falls back on the page's own
// view.
void *sidebarsearch_new_entry(symbol *, long, atom *) { return sidebarsearch_new(nullptr); }

void *sidebarsearch_new(void *ownerview) {
    register_search_class();
    auto *x = static_cast<t_sidebarsearch *>(object_alloc(g_search));
    if (!x) return nullptr;
    // Cleared before anything can fail, since search_free and search_notify read these fields.
    x->patcher = x->view = x->web = x->handler = nullptr;
    x->server = nullptr;
    x->ownerview = ownerview;
    build_page_patcher(x);
    if (x->patcher) {
        atom a[2];
        atom_setobj(&a[0], x->patcher);
        atom_setsym(&a[1], S(""));
        // The view is made from the patcher, so it comes second. Attaching to it brings the `rect`
        // notices that size the page.
        x->view = object_new_typed(S("nobox"), S("patcherview"), 2, a);
        if (x->view) {
            attach(x, x->view, S("nobox"));
            object_attr_setobj(x->view, S("owner"), x);
        }
    }
    x->server = static_cast<t_sidebarsearchserver *>(sidebarsearchserver_get());
    if (x->server) {
        // Attached before the script is started, so that the port it reports is not missed.
        attach(x, x->server, S("nobox"));
        server_start(x->server);
    }
    return x;
}

void *sidebarsearch_view(void *search) {
    // Null, a freed object and an object of another class all give null, so a caller may pass a
    // pointer it has kept.
    auto *x = static_cast<t_sidebarsearch *>(valid(search));
    return x && object_classname(x) == S("sidebarsearch") ? x->view : nullptr;
}

void *sidebarsearch_webbox(void *search) {
    auto *x = static_cast<t_sidebarsearch *>(valid(search));
    return x && object_classname(x) == S("sidebarsearch") ? x->web : nullptr;
}

void *sidebarsearch_patcher(void *search) {
    auto *x = static_cast<t_sidebarsearch *>(valid(search));
    return x && object_classname(x) == S("sidebarsearch") ? x->patcher : nullptr;
}

void sidebarsearch_install() {
    // The drawer receives just the view, with the window's view remembered as ownerview for
    // closing. The class is registered when the first sidebar is made, not here.
    drawer_seams().search_view = [](void *view) -> void * {
        void *search = sidebarsearch_new(view);
        return search ? sidebarsearch_view(search) : nullptr;
    };
}

}  // namespace kiv
