// Closing and saving windows: the close operation with its save question,
// Save and Save As through the owner, closing every window, and quitting
// after the last visible document window. The question runs a modal loop
// (and the owner's answers and saving may run other code): the window may be
// closed and freed meanwhile, so the close watches it and never uses it once
// it is gone.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/alerts.h"
#include "app/filedialogs.h"
#include "app/preferences.h"
#include "files/filetypes_internal.h"
#include "kernel/obex.h"
#include "kiv/filetypes.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "shell/dialogs.h"
#include "shell/windowclose.h"
#include "shell/windowinternal.h"

namespace kiv::shell {
namespace {

using namespace win;

bool g_disablequit = false;
void (*g_quit)() = &kiv_quitapplication;

bool owner_dirty(void *owner) { return long_attr(owner, "dirty") != 0; }

void set_dirty(void *owner, long value) {
    if (owner && object_is_valid(owner)) object_attr_setlong(owner, gensym("dirty"), value);
}

// Closes first the other dirty windows that show this window's
// patcher or one of its subpatchers; -1 when one refuses.
long close_family(t_jwind *x) {
    if (!x->owner) return 0;
    void *mine = patcherview_get_patcher(x->owner);
    if (!mine) return 0;
    for (t_jwind *other : windows_last_first()) {
        if (other == x || !is_jwind(other) || !other->owner || !owner_dirty(other->owner)) continue;
        void *p = patcherview_get_patcher(other->owner);
        for (int guard = 0; p && guard < 4096; ++guard) {
            if (p == mine) {
                if (jwind_close(other) != 0) return -1;
                break;
            }
            p = jpatcher_get_parentpatcher(p);
        }
    }
    return 0;
}

// The name shown in the question: filename, else name, else title.
const char *document_name(void *owner) {
    if (symbol *s = sym_attr(owner, "filename")) return s->name;
    if (symbol *s = sym_attr(owner, "name")) return s->name;
    if (symbol *s = sym_attr(owner, "title")) return s->name;
    return "";
}

void quit_if_last() {
    if (kiv_quitting() || g_disablequit) return;
    for (long i = 0; i < jwind_getcount(); ++i) {
        KivTopLevelWindow *w = window_of(jwind_getat(i));
        if (w && w->isVisible() && !w->floating) return;
    }
    g_quit();
}

long refuse() {
    alert_clearnocancel();
    return -1;
}

// Tells whether a window object was freed while watched. The free is heard
// through the object's free watch, so the answer never reads freed memory and
// a new window made later at the same address is not taken for this one.
// Main thread only (windows are freed there).
class WindowWatch {
public:
    explicit WindowWatch(t_jwind *x) : x_(x), watching_(obex_watch_free(x, &freed, this)) {}
    ~WindowWatch() {
        if (watching_ && !gone_) obex_unwatch_free(x_, &freed, this);
    }
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;
    // Without a watch (no memory for it) the registry of live objects decides.
    bool gone() const { return gone_ || (!watching_ && !is_jwind(x_)); }

private:
    static void freed(void *, void *arg) { static_cast<WindowWatch *>(arg)->gone_ = true; }
    t_jwind *x_;
    bool watching_;
    bool gone_ = false;
};

// The window was closed (freed) by someone else while this close waited:
// that close has done the rest.
long closed_meanwhile() {
    alert_clearnocancel();
    return 0;
}

}  // namespace

namespace win {
void quitrule_reset() { g_disablequit = false; }
}  // namespace win

void (*&quit_hook())() { return g_quit; }

long jwind_close(t_jwind *x) {
    if (!is_jwind(x)) return -1;
    void *owner = x->owner;
    bool really = (owner && call(owner, "refcountoverride") != nullptr) || x->refcount == 0;
    if (really) {
        if (owner && call(owner, "forbidclose")) return refuse();
        WindowWatch watch(x);
        bool dontsave = false;
        if (owner && owner_dirty(owner)) {
            jwind_bringtofront(x);
            char format[KIV_SPRINTF_TR_MAX];
            // The document name is inserted literally (never read as a format).
            long n = snprintf_tr(format, sizeof format, "Save changes to %s before closing?", document_name(owner));
            char text[1024];
            copy_utf8_bounded(text, sizeof text, n >= 0 ? format : "");
            int16_t answer = 0;
            bool asked = false;
            if (answers(owner, "okclose")) call(owner, "okclose", text, &answer);
            if (watch.gone()) return closed_meanwhile();
            owner = x->owner;
            if (answer == 2) {
                set_dirty(owner, 0);
            } else if (answer == 3) {
                // close without asking
            } else if (answer == 4) {
                return refuse();
            } else {
                asked = true;
                long button = wind_advise(x, "%s", text);
                // Another close (a click, a script) may have run in the question's loop.
                if (watch.gone()) return closed_meanwhile();
                if (button == 1) {
                    long saved = jwind_save(x);  // may ask for a file name: another loop
                    if (watch.gone()) return closed_meanwhile();
                    if (saved != 0) return refuse();
                } else if (button == 2) {
                    dontsave = true;  // the document is marked clean once the close goes through
                } else {
                    return refuse();
                }
            }
            if (asked && close_family(x) != 0) return watch.gone() ? closed_meanwhile() : refuse();
        } else if (close_family(x) != 0) {
            return watch.gone() ? closed_meanwhile() : refuse();
        }
        // The family closes may have taken this window's owner with them.
        if (watch.gone()) {
            quit_if_last();
            alert_clearnocancel();
            return 0;
        }
        owner = x->owner;
        if (dontsave) set_dirty(owner, 0);
        if (owner) call(owner, "close");  // the owner frees the window and x
    } else if (x->window) {
        if (answers(owner, "hidewindow")) call(owner, "hidewindow");
        else x->window->hide();
    }
    quit_if_last();
    alert_clearnocancel();
    return 0;
}

long jwind_save(t_jwind *x) {
    if (!is_jwind(x) || !x->owner) return -1;
    void *owner = x->owner;
    if (zgetfn(owner, gensym("rawsave"))) {
        int32_t handled = 0;
        long r = long(reinterpret_cast<intptr_t>(call(owner, "rawsave", &handled)));
        if (handled) return r;
    }
    symbol *full = sym_attr(owner, "filepath");
    long flag = 0;
    if (!full) {
        full = sym_attr(owner, "savefilepath");
        flag = 1;
    }
    if (!full) return jwind_saveas(x);
    short path = 0;
    char leaf[PATH_NAME_MAX] = "";
    // Without a folder to save into there is no project device folder to
    // fall back to in this runtime: Save As asks for one.
    if (path_frompotentialpathname(full->name, &path, leaf) != 0 || !path) return jwind_saveas(x);
    if (leaf[0]) {
        long r = long(reinterpret_cast<intptr_t>(
            call(owner, "saveto", leaf, reinterpret_cast<void *>(intptr_t(path)), reinterpret_cast<void *>(flag))));
        if (r == 0) return 0;
    }
    return jwind_saveas(x);
}

long jwind_saveas(t_jwind *x) {
    if (!is_jwind(x) || !x->owner) return -1;
    void *owner = x->owner;
    uint32_t deftype = 0;
    short ntypes = 0;
    uint32_t *types = nullptr;
    char ext[64] = "";
    call(owner, "getdeftype", &deftype);
    call(owner, "gettypelist", &ntypes, &types);
    call(owner, "getdefext", ext);
    ext[63] = 0;
    dialog_setkey(deftype == fourcc("akvd") ? fourcc("akvd") : fourcc("ksav"));

    char name[PATH_NAME_MAX] = "";
    short path = 0;
    bool named = false;
    if (symbol *fp = sym_attr(owner, "filepath")) {
        char leaf[PATH_NAME_MAX] = "";
        short p = 0;
        if (path_frompotentialpathname(fp->name, &p, leaf) == 0 && p && leaf[0]) {
            copy_utf8_bounded(name, 512, leaf);
            path = p;
            saveasdialog_pathset(p, 0);
            named = true;
        }
    }
    if (!named) {
        symbol *start = sym_attr(owner, "filename");
        if (!start) start = sym_attr(owner, "name");
        if (start) {
            copy_utf8_bounded(name, 512, start->name);
            char suffix[PATH_NAME_MAX] = "";
            fileformat_typesuffix(name, suffix, types, ntypes);
            if (!suffix[0] && std::strlen(name) + std::strlen(ext) < 512) std::strcat(name, ext);
        } else {
            std::snprintf(name, 512, "Untitled%s", ext);
        }
    }
    uint32_t chosen = deftype;
    long result = -1;
    if (saveasdialog_extended(name, &path, &chosen, types, ntypes) == 0)
        result = long(reinterpret_cast<intptr_t>(
            call(owner, "saveto", name, reinterpret_cast<void *>(intptr_t(path)), nullptr)));
    if (types) sysmem_freeptr(types);
    return result;
}

long jwind_closeall_impl() {
    for (int pass = 0; pass < 2; ++pass) {
        for (t_jwind *x : windows_last_first()) {
            if (!is_jwind(x) || !x->window) continue;
            if (pass == 0 && !x->window->hasclose) continue;
            if (jwind_close(x) != 0) return -1;
        }
    }
    return 0;
}

void jwind_setdisablequitonlastwindowclosed(long disable) {
    g_disablequit = disable != 0;
    if (g_disablequit) return;
    for (long i = 0; i < jwind_getcount(); ++i) {
        KivTopLevelWindow *w = window_of(jwind_getat(i));
        if (w && w->isVisible()) return;
    }
    g_quit();
}

bool jwind_quitonlastwindowdisabled() { return g_disablequit; }

namespace win {
long m_close(t_jwind *x, symbol *, long, atom *) { return jwind_close(x); }
// Called on any jwind, and by the quit sequence with no arguments at all: x is not used.
long m_closeall(t_jwind *) { return jwind_closeall_impl(); }
}  // namespace win

}  // namespace kiv::shell

extern "C" KIV_API long jwind_closeall(void) { return kiv::shell::jwind_closeall_impl(); }
