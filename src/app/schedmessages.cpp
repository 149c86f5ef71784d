// The scheduler, timing and quitting messages of the global "kiv" object: they
// read and change the kernel's timing settings (interval, slop, throttles,
// event interval, refresh period), switch overdrive with a nesting lock, set
// the kernel clock, hold loadbangs back while patchers load, ask the audio
// engine for its status and quit.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "app/eventhandler.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "kernel/kernel.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "patcher/loadbang.h"
#include "platform/systemservices.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// ---- overdrive lock -------------------------------------------------------------------------
int g_lockcount = 0;
bool g_savedoverdrive = false;

// `preempt`: the `overdrive` attribute of the object bound to "kiv" (its setter
// switches the scheduler).
void apply_preempt(long on) {
    void *k = S("kiv")->thing;
    if (k && object_is_valid(k)) object_attr_setchar(k, S("overdrive"), on ? 1 : 0);
    else sched_set_overdrive(on != 0);
}

// ---- timing ----------------------------------------------------------------------------------
void *m_interval(void *, double v) {
    if (v >= 1.0 && v <= 20.0) systimer_setinterval(v);
    return nullptr;
}
void *m_sendinterval(void *, symbol *r) {
    kiv_reply_float(r, systimer_getinterval());
    return nullptr;
}
void *m_setslop(void *, double v) {
    double old = 0;
    if (v >= 1.0) sched_setslop(v, &old);
    return nullptr;
}
void *m_getslop(void *, symbol *r) {
    kiv_reply_float(r, sched_getslop());
    return nullptr;
}
void *m_setpollthrottle(void *, long v) {
    int old = 0;
    if (v > 0) sched_setpollthrottle(int(v), &old);
    return nullptr;
}
void *m_getpollthrottle(void *, symbol *r) {
    kiv_reply_int(r, sched_getpollthrottle());
    return nullptr;
}
void *m_setqueuethrottle(void *, long v) {
    int old = 0;
    if (v > 0) sched_setqueuethrottle(v, &old);
    return nullptr;
}
void *m_getqueuethrottle(void *, symbol *r) {
    int old = 0;
    kiv_reply_int(r, sched_setqueuethrottle(-1, &old));
    return nullptr;
}
void *m_setsysqelemthrottle(void *, long v) {
    int old = 0;
    if (v > 0) sched_setsysqelemthrottle(v, &old);
    return nullptr;
}
void *m_getsysqelemthrottle(void *, symbol *r) {
    int old = 0;
    kiv_reply_int(r, sched_setsysqelemthrottle(-1, &old));
    return nullptr;
}
void *m_seteventinterval(void *x, long v) {
    // Through the attribute interface, so that the event handler hears it.
    if (v > 0) object_attr_setlong(x, S("eventinterval"), v);
    return nullptr;
}
void *m_geteventinterval(void *x, symbol *r) {
    kiv_reply_int(r, object_attr_getlong(x, S("eventinterval")));
    return nullptr;
}
void *m_refreshrate(void *, double hz) {
    if (hz == 0) return nullptr;
    double period = 1000.0 / hz;
    if (period > 0) {
        // Through the preference, whose value (in ms) is written with the others.
        atom a;
        atom_setfloat(&a, period);
        preferences_setatoms(S("refreshrate"), 1, &a);
    }
    sysqueue_setrefreshinterval(period);  // a negative period is refused
    return nullptr;
}
void *m_getrefreshrate(void *, symbol *r) {
    double period = sysqueue_getrefreshinterval();
    kiv_reply_float(r, period != 0 ? 1000.0 / period : 0.0);
    return nullptr;
}
void *m_enablerefresh(void *, long v) {
    kiv_switches().enablerefresh = v != 0;
    return nullptr;
}
void *m_getenablerefresh(void *, symbol *r) {
    kiv_reply_int(r, kiv_switches().enablerefresh);
    return nullptr;
}

// ---- overdrive ---------------------------------------------------------------------------------
void *m_preempt(void *, long v) {
    apply_preempt(v);
    return nullptr;
}
void *m_checkpreempt(void *, symbol *r) {
    kiv_reply_int(r, app_options().overdrive != 0);
    return nullptr;
}
void *m_lockoverdrive(void *, void *flag) {
    overdrive_lock(int(reinterpret_cast<intptr_t>(flag)));
    return nullptr;
}
void *m_unlockoverdrive(void *, void *flag) {
    overdrive_unlock(int(reinterpret_cast<intptr_t>(flag)));
    return nullptr;
}

// ---- clock and date ------------------------------------------------------------------------------
void *m_set(void *, double ms) {
    systimer_settime(ms);
    return nullptr;
}
void *m_goto(void *, long month, long day, long year) {
    std::tm t{};
    t.tm_year = int(year - 1900);
    t.tm_mon = int(month - 1);
    t.tm_mday = int(day);
    t.tm_isdst = -1;  // the library decides daylight saving
    int64_t seconds = int64_t(std::mktime(&t));
    if (year < 1970 || year > 3000) seconds = -1;
    seconds -= systime_timezone_seconds();
    seconds += 2082844800LL;  // seconds from 1904 to 1970
    post("%llx", static_cast<unsigned long long>(seconds));
    return nullptr;
}
void *m_usecontext(void *, long v) {
    utils_usecontext(v != 0 ? 1 : 0);
    return nullptr;
}

// ---- loadbang suspension ---------------------------------------------------------------------------
long m_loadbangsuspend(void *, symbol *, long, atom *, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    // The first suspension empties the queue (posting "loadbang_clearqueue"
    // when the kernel debug flag is on).
    loadbang_suspend();
    return 0;
}
long m_loadbangresume(void *, symbol *, long, atom *, atom *rv) {
    if (rv) atom_setlong(rv, 0);
    loadbang_resume();
    return 0;
}

// ---- quitting --------------------------------------------------------------------------------------
void quit_deferred(void *, symbol *, short, atom *) {
    if (kivmessage_hooks().quit_request) kivmessage_hooks().quit_request();
}
void *m_quit(void *x, symbol *, long, atom *) {
    defer_low(x, as_method(&quit_deferred), nullptr, 0, nullptr);
    return nullptr;
}
void *m_quitnow(void *, symbol *, long, atom *) {
    if (kivmessage_hooks().quit_request) kivmessage_hooks().quit_request();
    return nullptr;
}
void *m_clean(void *) {
    // Every patcher window's patcher forgets its unsaved changes, so that a
    // following quit asks nothing about them.
    class_record *c = class_findbyname(S("nobox"), S("jwind"));
    method iterate = c ? class_method(c, S("iterate")) : nullptr;
    if (!iterate) return nullptr;
    // The class method's object slot comes first; each step gets the
    // window's owner, the argument and the window object.
    auto step = [](void *owner, void *, void *) -> long {
        if (void *p = object_attr_getobj(owner, S("patcher"))) object_attr_setchar(p, S("dirty"), 0);
        return 0;
    };
    using iterate_fn = long (*)(void *, long (*)(void *, void *, void *), void *);
    method_as<iterate_fn>(iterate)(nullptr, +step, nullptr);
    return nullptr;
}

// ---- audio status -------------------------------------------------------------------------------
void *m_dspstatus(void *, symbol *, long, atom *) {
    static symbol *const dsp = S("dsp");
    void *temporary = nullptr;
    void *engine = dsp->thing;
    if (!engine) {
        // Making a `cycle~` loads the audio engine, which binds its control object.
        temporary = object_new(S("box"), S("cycle~"));
        engine = dsp->thing;
        if (!engine) {
            if (temporary) object_free(temporary);
            return nullptr;
        }
    }
    if (object_is_valid(engine)) typedmess(engine, S("status"), 0, nullptr);
    else post_warning("method %s called on invalid object", "status");
    if (temporary) object_free(temporary);
    return nullptr;
}

struct Entry {
    const char *name;
    method fn;
};

const Entry kEntries[] = {
    {"interval", as_method(&m_interval)},
    {"sendinterval", as_method(&m_sendinterval)},
    {"setslop", as_method(&m_setslop)},
    {"getslop", as_method(&m_getslop)},
    {"setpollthrottle", as_method(&m_setpollthrottle)},
    {"getpollthrottle", as_method(&m_getpollthrottle)},
    {"setqueuethrottle", as_method(&m_setqueuethrottle)},
    {"getqueuethrottle", as_method(&m_getqueuethrottle)},
    {"setsysqelemthrottle", as_method(&m_setsysqelemthrottle)},
    {"getsysqelemthrottle", as_method(&m_getsysqelemthrottle)},
    {"seteventinterval", as_method(&m_seteventinterval)},
    {"geteventinterval", as_method(&m_geteventinterval)},
    {"refreshrate", as_method(&m_refreshrate)},
    {"getrefreshrate", as_method(&m_getrefreshrate)},
    {"enablerefresh", as_method(&m_enablerefresh)},
    {"getenablerefresh", as_method(&m_getenablerefresh)},
    {"preempt", as_method(&m_preempt)},
    {"checkpreempt", as_method(&m_checkpreempt)},
    {"lockoverdrive", as_method(&m_lockoverdrive)},
    {"unlockoverdrive", as_method(&m_unlockoverdrive)},
    {"set", as_method(&m_set)},
    {"goto", as_method(&m_goto)},
    {"usecontext", as_method(&m_usecontext)},
    {"loadbangsuspend", as_method(&m_loadbangsuspend)},
    {"loadbangresume", as_method(&m_loadbangresume)},
    {"quit", as_method(&m_quit)},
    {"quitnow", as_method(&m_quitnow)},
    {"clean", as_method(&m_clean)},
    {"dspstatus", as_method(&m_dspstatus)},
};

}  // namespace

void overdrive_lock(int flag) {
    bool inforce = sched_overdrive();
    if (g_lockcount == 0) g_savedoverdrive = inforce;
    // An inner lock cannot switch overdrive off.
    if (flag == 0 && g_lockcount > 0 && inforce) flag = 1;
    if (g_lockcount < 255) g_lockcount++;
    apply_preempt(flag);
}

void overdrive_unlock(int flag) {
    if (g_lockcount == 0) {
        // An unlock without its lock leaves the count at 0 rather than wrapping.
        post_bug("unlockoverdrive: not locked");
        return;
    }
    g_lockcount--;
    if (g_lockcount == 0) apply_preempt(g_savedoverdrive);
    else apply_preempt(sched_overdrive() && flag != 0 ? 0 : 1);
}

int overdrive_lockcount() { return g_lockcount; }

void overdrive_restore_setting() { sched_set_overdrive(app_options().overdrive != 0); }

method schedmessages_handler(const char *name) {
    for (const Entry &e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

}  // namespace kiv
