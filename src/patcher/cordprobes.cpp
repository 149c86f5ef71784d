// What a cord shows while the patcher runs and how it moves: signal probes
// asked of the object that really produces the cord's data (through a
// subpatcher's outlet down to the object inside), event probes reading the
// outlet's event store, watchpoints (a `wiretap` object attached to the
// cord), the pulsate flag and the end animations driven by the patcher
// animator (a completed cord's end settling, an abandoned cord's end gliding
// back before the cord frees itself).
#include "patcher/cordprobes.h"

#include <cmath>
#include <cstdio>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "app/preferences.h"
#include "kiv/eventcontext.h"
#include "kiv/keystate.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/outlet.h"
#include "patcher/animator.h"
#include "patcher/cordroute.h"
#include "patcher/model.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"


namespace kiv {

namespace {

struct ProbeSymbols {
    symbol *signal, *multichannelsignal, *outlet, *linechanged, *pulsate, *watchpoint_gotmessage, *addwiretap,
        *removewiretap, *wiretap, *nobox, *flags, *id, *monitor, *attr_modified, *lastmessage, *getname,
        *multichanneloutputs;
};

// The initialisers are positional, so they must stay in the order of the fields of ProbeSymbols. A
// symbol added to one list and not at the same place in the other shifts all that follow it.
const ProbeSymbols &ps() {
    static const ProbeSymbols s = {
        gensym("signal"),        gensym("multichannelsignal"), gensym("outlet"),
        gensym("linechanged"),   gensym("pulsate"),            gensym("watchpoint_gotmessage"),
        gensym("addwiretap"),    gensym("removewiretap"),      gensym("wiretap"),
        gensym("nobox"),         gensym("flags"),              gensym("id"),
        gensym("monitor"),       gensym("attr_modified"),      gensym("lastmessage"),
        gensym("getname"),       gensym("multichanneloutputs"),
    };
    return s;
}

// Gives the patcher outlet that an `outlet` box stands for. It is set from outside through
// patchline_set_outletbox_iolet; while it is null, outlet_box_of finds no box, so a cord leaving a
// subpatcher has no source.
patchline_iolet_fn g_outletbox_iolet = nullptr;

jpatchline *as_cord(void *x) {
    // Symbols are interned, so comparing the pointers is enough to compare the class names.
    static symbol *const name = gensym("jpatchline");
    return x && object_is_valid(x) && object_classname(x) == name ? static_cast<jpatchline *>(x) : nullptr;
}

// The position of outlet o among its owner's outlets (0 without an owner).
long outlet_position(outlet_record *o) {
    if (!o->owner) return 0;
    long n = outlet_count(o->owner);
    for (long i = 0; i < n; i++)
        if (outlet_nth(o->owner, i) == o) return i;
    return 0;
}

// The `outlet` box inside sub whose patcher outlet is o; null when none.
jbox *outlet_box_of(jpatcher *sub, void *o) {
    if (!sub->boxes || !g_outletbox_iolet) return nullptr;
    for (void *x : list_items(sub->boxes)) {
        jbox *b = as_box(x);
        if (b && object_classname(b) == ps().outlet && g_outletbox_iolet(b) == o) return b;
    }
    return nullptr;
}

// Attempt i at o: follows a subpatcher's outlet down to an inner source.
bool follow(outlet_record *o, long i, jbox *box1, int depth, CordSource *out) {
    // The depth limit bounds the recursion through nested subpatchers. The attempt number i is
    // passed down unchanged and picks among the cords at each level.
    if (depth > 64) return false;
    jpatcher *sub = as_patcher(o->owner);
    if (!sub) {
        // Without this, every attempt on an ordinary outlet would give the same object again, and
        // ask_source would repeat it up to its own limit.
        if (depth == 0 && i > 0) return false;  // an ordinary outlet has only the first attempt
        out->object = depth == 0 && box1 ? box_object(box1) : o->owner;
        out->type = o->type;
        out->index = outlet_position(o);
        return out->object != nullptr;
    }
    jbox *inner = outlet_box_of(sub, o);
    if (!inner || !sub->lines) return false;
    long k = 0;
    for (void *x : list_items(sub->lines)) {
        jpatchline *c = as_cord(x);
        if (!c || c->box2 != inner) continue;
        // Skips the first i cords that enter the inner box. With three such cords, attempts 0, 1
        // and 2 start at the first, second and third, and attempt 3 answers false. A cord without
        // a usable outlet is passed over in favour of the next one.
        if (k++ < i) continue;
        if (c->outlet && is_outlet(c->outlet))
            return follow(static_cast<outlet_record *>(c->outlet), i, c->box1, depth + 1, out);
    }
    return false;
}

bool answers(void *obj, symbol *sel) {
    method m = zgetfn(obj, sel);
    // A lookup that gives method_false counts as no answer, so the caller goes on to another
    // source and does not take its result for real data.
    return m && m != as_method(&method_false);
}

// Tries the attempts in order; for the first whose object answers the
// type-named selector, calls call(source, selector) and answers true.
template <class Call>
bool ask_source(jpatchline *l, const char *format, const char *name, Call &&call) {
    if (!l->outlet || !is_outlet(l->outlet)) return false;
    for (long i = 0; i < 4096; i++) {
        CordSource src;
        // No source for this attempt ends the search, while a source that is dead or lacks the
        // selector only moves it on to the next attempt.
        if (!cord_source(l, i, &src)) return false;
        if (!src.type || !src.object || !object_is_valid(src.object)) continue;
        char sel[256];
        // The selector is built from the source's type, not from the cord's. Type "signal" with
        // format "%s_%s" and name "startprobe" gives "signal_startprobe". A format with a single
        // %s leaves the name unused.
        std::snprintf(sel, sizeof sel, format, src.type->name, name);
        symbol *s = gensym(sel);
        if (!answers(src.object, s)) continue;
        call(src, s);
        return true;
    }
    return false;
}

void tell(jpatchline *l, symbol *msg) {
    if (l->patcher && object_is_valid(l->patcher)) jpatcher_linenotify(l->patcher, l, msg);
}

bool painted_as_signal(jpatchline *l) {
    symbol *type = patchline_paintertype(l);
    return type && (type == ps().signal || type == ps().multichannelsignal);
}

// ---- signal probes --------------------------------------------------------------------

void m_startprobe(jpatchline *l, int32_t *out) {
    // Set even when no source answers, because patchline_endprobe does nothing unless this flag is
    // set.
    l->probing = 1;
    long answer = 0;
    ask_source(l, "%s_%s", "startprobe", [&](const CordSource &src, symbol *s) {
        answer = long(reinterpret_cast<intptr_t>(object_method(src.object, s, reinterpret_cast<void *>(src.index))));
    });
    if (out) *out = int32_t(answer);
}

void m_getprobevalue(jpatchline *l, long, void *value, void *extra) {
    // Starts as a failure, so a source that never writes the status is treated like one that
    // reports an error, and the value is set to 0. The caller's value must have room for an
    // int32_t.
    long status = -1;
    bool asked = ask_source(l, "%s_probevalue", "", [&](const CordSource &src, symbol *s) {
        object_method(src.object, s, reinterpret_cast<void *>(-1L), reinterpret_cast<void *>(src.index), &status,
                      value, extra);
    });
    if ((!asked || status != 0) && value) *static_cast<int32_t *>(value) = 0;
}

void m_endprobe(jpatchline *l) { patchline_endprobe(l); }

void m_showprobe(jpatchline *l, double value, char *redraw) {
    if (!painted_as_signal(l)) return;
    if (value != 0 || std::isnan(value)) {
        // Each non-zero value, NaN included, moves the dashes on by one step, and 31 wraps to 0.
        // The painter takes the step modulo 16: step 5 gives 5/16, so its pattern opens with a
        // dash of 2.5 and closes with a gap of 5.5. Step 0 paints the plain dashes.
        l->probeblink = char((l->probeblink + 1) % 32);
        if (redraw) *redraw = 1;
    } else if (l->probeblink == 0) {
        if (redraw) *redraw = 1;
    }
}

void m_exitprobe(jpatchline *l, char *redraw) {
    if (!painted_as_signal(l)) return;
    l->probeblink = 0;
    if (redraw) *redraw = 1;
}

kiv_err get_channels(void *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av) return KIV_ERR_GENERIC;
    }
    *ac = 1;
    atom_setlong(&(*av)[0], patchline_channels(static_cast<jpatchline *>(x)));
    return KIV_ERR_NONE;
}

// ---- event probes ---------------------------------------------------------------------

void m_eventprobe_start(jpatchline *l) {
    if (l->outlet) outlet_setprobe(l->outlet, l);
}

void m_eventprobe_stop(jpatchline *l) {
    // The outlet is cleared only while this cord is still its probe. Another cord from the same
    // outlet may have taken the place since, and must not lose it.
    if (l->outlet && outlet_getprobe(l->outlet) == l) outlet_setprobe(l->outlet, nullptr);
}

long m_eventprobe_getdata(jpatchline *l, symbol **s, long *count, atom **atoms) {
    if (!s || !count || !atoms) return 0;
    auto clear = [&] {
        *s = nullptr;
        *count = 0;
        return 0L;
    };
    if (!l->outlet) return clear();
    // On the way in n is the room in the caller's array, or 0 when there is no array; on the way
    // out it is the number of atoms in the message.
    int32_t n = int32_t(*count > 0 && *atoms ? *count : 0);
    int32_t serial = 0;
    symbol *sel = nullptr;
    long has = outlet_getlastmessage(l->outlet, &sel, &n, atoms, &serial);
    // A message is handed out once per cord. With lastserial 4 and a stored serial of 5 the
    // message is returned and 5 is remembered; asking again before a new message finds 5 > 5 false
    // and answers an empty result.
    if (serial > l->lastserial) {
        l->lastserial = serial;
        *s = sel;
        *count = n;
        return has ? 1 : 0;
    }
    return clear();
}

void m_setdata(jpatchline *l) { tell(l, ps().watchpoint_gotmessage); }

void m_pulsate(jpatchline *l, long v) {
    l->pulsate = v ? 1 : 0;
    tell(l, ps().pulsate);
}

// ---- watchpoints ----------------------------------------------------------------------

void m_addwiretap(jpatchline *l, long id, long flags) { patchline_addwiretap(l, id, flags); }
void m_removewiretap(jpatchline *l) { patchline_removewiretap(l); }

void m_disablewiretap(jpatchline *l) {
    if (l->wiretap && object_is_valid(l->wiretap)) {
        // The wiretap stays attached with its flags at 0, and watchpointid is kept. This differs
        // from patchline_removewiretap, which detaches and frees the object.
        object_attr_setlong(l->wiretap, ps().flags, 0);
        l->watchpointflags = 0;
    }
    tell(l, ps().linechanged);
}

kiv_err set_wiretap_info(void *x, void *, long ac, atom *av) {
    if (ac < 2 || !av) return KIV_ERR_NONE;
    long id = long(atom_getlong(&av[0])), flags = long(atom_getlong(&av[1]));
    auto *l = static_cast<jpatchline *>(x);
    // An id and flags that are both 0 mean "no watchpoint". One of them being non-zero is enough
    // to add or update it, and fewer than two atoms change nothing.
    if (id || flags)
        patchline_addwiretap(l, id, flags);
    else
        patchline_removewiretap(l);
    return KIV_ERR_NONE;
}

void m_notify(jpatchline *l, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg != ps().attr_modified) return;
    // The cord attaches itself to its wiretap in patchline_addwiretap, which is how the wiretap's
    // attribute changes arrive here. Changes from other senders are ignored.
    if (sender != l->wiretap && sender != l) return;
    symbol *name = data ? static_cast<symbol *>(object_method(data, ps().getname)) : nullptr;
    if (name == ps().lastmessage) tell(l, ps().watchpoint_gotmessage);
    (void)s;
}

// ---- end animations -------------------------------------------------------------------

void m_animate(jpatchline *l, jpatchline_animation *record, double progress, long done) {
    // Only the record the cord holds now may drive it. A call carrying a replaced or dropped
    // record ends here, before the record is read.
    if (!record || record != cord_animation(l)) return;
    record->progress = progress;
    if (done) {
        // Copied out first, because the record is freed on the next line. The cord's pointer is
        // cleared before object_free so that stopping the animation again during the cord's
        // cleanup finds nothing to free twice. After object_free the cord is gone and must not be
        // touched.
        bool disappear = record->disappear;
        sysmem_freeptr(record);
        l->extra->animation = nullptr;
        if (disappear) {
            object_free(l);
            return;
        }
    }
    // The cached path belongs to the previous progress value. Dropping it makes the next paint lay
    // the cord out anew, and after the final call that is its resting place.
    jpatchline_freepath(l);
    tell(l, ps().linechanged);
}

// ---- the curved-cords animation --------------------------------------------------------

struct CurvedAnimator {
    object_header header;
    struct clock *clock;
    void *qelem;
    double start;     // kernel ms; 0 when idle
    double duration;  // ms
    double progress;  // 0 to 1
};
CurvedAnimator *g_curved = nullptr;
// Either 0 or 1; patchline_set_curved reduces other values to these.
long g_curved_setting = 1;

long refresh_patcher_cords(void *patcher, void *) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !p->lines) return 0;
    for (void *x : list_items(p->lines)) jpatchline_refresh(x);
    return 0;
}

void curved_refresh(CurvedAnimator *) { patcher_eachdo(&refresh_patcher_cords, nullptr); }

void curved_tick(CurvedAnimator *a) {
    // With start 5000 and duration 1000, a tick at 5250 gives progress 0.25 and asks for another
    // in 33 ms; a tick at 6000 or later sets start to 0 and progress to 1. A negative elapsed
    // time, from a clock that went back, also ends the animation.
    double elapsed = systimer_gettime() - a->start;
    if (elapsed >= 0 && elapsed < a->duration) {
        a->progress = elapsed / a->duration;
        clock_fdelay(a->clock, 33);
    } else {
        a->start = 0;
        a->progress = 1;
    }
    // Queued on the last tick too, so that the cords are drawn once more at rest.
    qelem_set(a->qelem);
}

CurvedAnimator *curved_animator() {
    if (g_curved) return g_curved;
    // Kept apart from g_curved so that, when object_alloc fails, the next call tries the object
    // again without registering the class twice.
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("jpatchlineanimator", nullptr, nullptr, long(sizeof(CurvedAnimator)), nullptr, 0);
        if (!c) return nullptr;
        class_register(ps().nobox, c);
    }
    auto *a = static_cast<CurvedAnimator *>(object_alloc(c));
    if (!a) return nullptr;
    a->clock = clock_new(a, as_method(&curved_tick));
    a->qelem = qelem_new(a, as_method(&curved_refresh));
    a->progress = 1;
    return g_curved = a;
}

bool in_startup() {
    for (eventcontext *c = eventcontext_get(); c; c = c->enclosing)
        if (c->kind == eventkind_startup) return true;
    return false;
}

kiv_err pref_get_curved(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
    if (!*av) return KIV_ERR_GENERIC;
    *ac = 1;
    atom_setlong(*av, g_curved_setting);
    return KIV_ERR_NONE;
}

kiv_err pref_set_curved(void *, void *, long ac, atom *av) {
    long v = ac > 0 && av ? long(atom_getlong(av)) : 0;
    patchline_set_curved(v, ShiftKeyDown() != 0);
    return KIV_ERR_NONE;
}

void animation_state(jpatchline *l, patchline_animation_state *state) {
    // The curved-cords animation comes first: while it runs, it alone sets the phase, and the
    // cord's own animation is not reported.
    if (g_curved && g_curved->start > 0 && g_curved->progress >= 0 && g_curved->progress < 1) {
        // The curves wiggle; a moving end of the cord's own animation sits where it is.
        state->phase = g_curved->progress;
        state->animating = true;
        return;
    }
    jpatchline_animation *a = cord_animation(l);
    if (!a) return;
    double p = a->progress, amp = a->amplitude;
    state->animating = true;
    state->moves_start = a->startmoves;
    state->moves_end = a->endmoves;
    state->fromx = a->from[0];
    state->fromy = a->from[1];
    if (a->disappear) {
        state->endfactor = p;
    } else if (amp > p) {
        state->endfactor = p / amp;
    } else {
        state->endfactor = 1;
        state->phase = 1 - amp > 0 ? (p - amp) / (1 - amp) : 1;
    }
}

}  // namespace

void patchline_set_outletbox_iolet(patchline_iolet_fn fn) { g_outletbox_iolet = fn; }

void patchline_set_curved(long value, bool shift) {
    CurvedAnimator *a = curved_animator();
    const double duration = shift ? 2500 : value ? 1000 : 500;
    // Stored before the early return, so a value set during startup, or without an animator, still
    // takes effect and only the animation is left out.
    g_curved_setting = value ? 1 : 0;
    if (!a || in_startup()) return;
    // A change made during a running animation starts it again from the beginning with the new
    // duration.
    a->start = systimer_gettime();
    if (a->start <= 0) a->start = 1e-6;  // 0 means idle
    a->duration = duration;
    a->progress = 0;
    clock_delay(a->clock, 0);
}

long patchline_curved_setting() { return g_curved_setting; }

double patchline_curved_progress() { return g_curved && g_curved->start > 0 ? g_curved->progress : 1; }

void patchline_curved_define() {
    static bool defined = false;
    // The flag stays false when the preference could not be defined, so a later call tries again.
    if (defined) return;
    defined = preferences_define("patchline_curved", "long", "Curved Patch Cords", "onoff", "Patching", 0,
                                 as_method(&pref_get_curved), as_method(&pref_set_curved), 0) != nullptr;
}

bool cord_source(jpatchline *l, long attempt, CordSource *out) {
    if (!l || !out || !l->outlet || !is_outlet(l->outlet)) return false;
    return follow(static_cast<outlet_record *>(l->outlet), attempt, l->box1, 0, out);
}

void patchline_endprobe(jpatchline *l) {
    // Makes a second call harmless, as when a probe is ended by message and the cord is freed
    // afterwards. The source is looked up anew, so the cord must still have its outlet here;
    // without it only the flag is cleared.
    if (!l || !l->probing) return;
    ask_source(l, "%s_%s", "endprobe", [&](const CordSource &src, symbol *s) {
        object_method(src.object, s, reinterpret_cast<void *>(src.index));
    });
    l->probing = 0;
}

long patchline_channels(jpatchline *l) {
    long count = 1;
    bool asked = ask_source(l, "%s_%s", "probechannels", [&](const CordSource &src, symbol *s) {
        long result = 0;
        object_method(src.object, s, reinterpret_cast<void *>(src.index), &result);
        // A count from the type's own probechannels method wins. When it leaves 0, the object's
        // multichanneloutputs is asked, and 1 is the answer when that is missing or gives 0 as
        // well, or when no source answers at all.
        if (result) {
            count = result;
            return;
        }
        long n = answers(src.object, ps().multichanneloutputs)
                     ? long(reinterpret_cast<intptr_t>(object_method(src.object, ps().multichanneloutputs,
                                                                     reinterpret_cast<void *>(src.index))))
                     : 0;
        count = n ? n : 1;
    });
    (void)asked;
    return count;
}

void patchline_addwiretap(jpatchline *l, long id, long flags) {
    // Recorded before anything can fail: a cord with only one end returns below without a wiretap,
    // and patchline_probes_connected later makes it from these two values.
    l->watchpointflags = int32_t(flags);
    l->watchpointid = int32_t(id);
    if (l->wiretap && object_is_valid(l->wiretap)) {
        object_attr_setlong(l->wiretap, ps().flags, flags);
        tell(l, ps().linechanged);
        return;
    }
    if (!l->outlet || !l->box1 || !l->box2) return;  // made when the cord connects
    void *tap = object_new(ps().nobox, ps().wiretap, l->outlet, box_object(l->box1), box_object(l->box2), l->inlet,
                           l->patcher, l, reinterpret_cast<void *>(id), reinterpret_cast<void *>(flags));
    if (!tap) return;
    l->wiretap = tap;
    // Read back from the new object, whose id may differ from the one asked for.
    l->watchpointid = int32_t(object_attr_getlong(tap, ps().id));
    object_attach_byptr_register(l, tap, ps().nobox);
    tell(l, ps().addwiretap);
}

void patchline_removewiretap(jpatchline *l) {
    l->watchpointid = 0;
    l->watchpointflags = 0;
    if (void *tap = l->wiretap) {
        // Cleared before the object is freed, so nothing that reaches the cord meanwhile finds a
        // dying wiretap. Detaching comes next, so the cord no longer listens when it goes. The
        // monitor is removed while the wiretap still exists, because its flags are read from it.
        l->wiretap = nullptr;
        if (object_is_valid(tap)) {
            object_detach_byptr(l, tap);
            if (l->outlet && l->inlet)
                outlet_removemonitor(l->outlet, l->inlet, ps().monitor, int32_t(object_attr_getlong(tap, ps().flags)));
            object_free(tap);
        }
    }
    tell(l, ps().removewiretap);
}

void patchline_settle(jpatchline *l, long wiggle, bool moved_start, bool moved_end, double fromx, double fromy) {
    if (wiggle <= 0) {
        jpatchline_stopanimation(l);
        return;
    }
    jpatchline_startanimation(l, double(wiggle));
    // Fetched again after the start, because it is null when no animation could be made. The
    // record begins zeroed, and the fields below are filled in by the caller of
    // jpatchline_startanimation.
    jpatchline_animation *a = cord_animation(l);
    if (!a) return;
    a->from[0] = fromx;
    a->from[1] = fromy;
    a->startmoves = moved_start ? 1 : 0;
    a->endmoves = moved_end ? 1 : 0;
    double x = 0, y = 0;
    bool near = true;
    if ((moved_start || moved_end) &&
        (moved_end ? jpatchline_get_endpoint(l, &x, &y) : jpatchline_get_startpoint(l, &x, &y)) == KIV_ERR_NONE)
        near = (x - fromx) * (x - fromx) + (y - fromy) * (y - fromy) <= 100;
    a->amplitude = near ? 0 : 0.25;
}

void patchline_probes_connected(jpatchline *l) {
    if (l->watchpointflags && !l->wiretap) patchline_addwiretap(l, l->watchpointid, l->watchpointflags);
}

void patchline_probes_free(jpatchline *l) {
    patchline_endprobe(l);
    m_eventprobe_stop(l);
    jpatchline_stopanimation(l);
    if (l->wiretap) {
        // patchline_removewiretap sets both fields to 0. They are saved around it so that the cord
        // still knows its watchpoint after the object is gone.
        int32_t id = l->watchpointid, flags = l->watchpointflags;
        patchline_removewiretap(l);
        l->watchpointid = id;
        l->watchpointflags = flags;
    }
}

void patchline_probes_install(class_record *c) {
    // These methods take raw pointers and C values, so they are registered as atomtype_cant and
    // not with typed atom arguments like the ones further down.
    auto cant = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_cant, 0); };
    cant(as_method(&m_startprobe), "startprobe");
    cant(as_method(&m_getprobevalue), "getprobevalue");
    cant(as_method(&m_endprobe), "endprobe");
    cant(as_method(&m_showprobe), "showprobe");
    cant(as_method(&m_exitprobe), "exitprobe");
    cant(as_method(&m_eventprobe_start), "eventprobe_start");
    cant(as_method(&m_eventprobe_stop), "eventprobe_stop");
    cant(as_method(&m_eventprobe_getdata), "eventprobe_getdata");
    cant(as_method(&m_setdata), "setdata");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_animate), "animate");
    class_addmethod(c, as_method(&m_addwiretap), "addwiretap", atomtype_long, atomtype_long, 0);
    class_addmethod(c, as_method(&m_removewiretap), "removewiretap", 0);
    class_addmethod(c, as_method(&m_disablewiretap), "disablewiretap", 0);
    class_addmethod(c, as_method(&m_pulsate), "pulsate", atomtype_long, 0);
    class_addattr(c, attribute_new("channels", gensym("long"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&get_channels), nullptr));
    patchline_probes_hook();
}

void patchline_probes_hook() { patchline_set_animation_hook(&animation_state); }

kiv_err patchline_set_wiretap_info(void *x, void *attr, long ac, atom *av) { return set_wiretap_info(x, attr, ac, av); }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jpatchline_startanimation(void *x, double duration) {
    jpatchline *l = as_cord(x);
    if (!l || !l->patcher) return;
    void *animator = jpatcheranimator_get(l->patcher);
    if (!animator) return;
    jpatchline_extra *e = cord_extra_make(l);
    if (!e) return;
    if (e->animation) {
        // The animator must let go of the old record before it is freed, since it would otherwise
        // pass the freed pointer to the next animate call.
        jpatcheranimator_remove(animator, l);
        sysmem_freeptr(e->animation);
        e->animation = nullptr;
    }
    auto *record = static_cast<jpatchline_animation *>(sysmem_newptrclear(sizeof(jpatchline_animation)));
    if (!record) return;
    // Must come before the add, which calls animate at once: m_animate accepts only the record the
    // cord already holds.
    e->animation = record;
    jpatcheranimator_add(animator, l, record, duration);
}

KIV_API void jpatchline_stopanimation(void *x) {
    jpatchline *l = as_cord(x);
    if (!l || !cord_animation(l)) return;
    // Removal makes no final animate call, so the record is freed here. A cord that was gliding
    // back is therefore not freed by stopping its animation.
    if (l->patcher && object_is_valid(l->patcher)) jpatcheranimator_remove(jpatcheranimator_get(l->patcher), l);
    sysmem_freeptr(l->extra->animation);
    l->extra->animation = nullptr;
}

KIV_API void jpatchline_retract(void *x, double duration) {
    jpatchline *l = as_cord(x);
    if (!l) return;
    jpatchline_startanimation(l, duration);
    jpatchline_animation *a = cord_animation(l);
    if (!a) return;
    jpatchline_points *pts = l->points;
    if (pts && pts->count > 0) {
        double *xy = jpatchline_points_xy(pts);
        // The loose end's own point becomes the place the glide starts from and leaves the list.
        // With points (1,2), (3,4), (5,6) and no box1, from is (1,2), the others move down and
        // (3,4), (5,6) remain. With box1 present, from is (5,6) and the first two stay.
        if (!l->box1) {
            a->from[0] = xy[0];
            a->from[1] = xy[1];
            for (long i = 0; i + 1 < pts->count; i++) {
                xy[2 * i] = xy[2 * i + 2];
                xy[2 * i + 1] = xy[2 * i + 3];
            }
            a->startmoves = 1;
        } else {
            a->from[0] = xy[2 * (pts->count - 1)];
            a->from[1] = xy[2 * (pts->count - 1) + 1];
            a->endmoves = 1;
        }
        pts->count--;
    } else {
        a->endmoves = l->box1 ? 1 : 0;
        a->startmoves = l->box1 ? 0 : 1;
    }
    jpatchline_freepath(l);
    tell(l, ps().linechanged);
    a->amplitude = 1.0;
    // With this set, m_animate frees the cord at the final call, so a caller must not keep using
    // its pointer once the duration has passed.
    a->disappear = 1;
}

}  // extern "C"
