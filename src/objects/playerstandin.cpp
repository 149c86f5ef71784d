// A stand-in for the media players that live outside the runtime ("sfplay~",
// "movie", "nbl.movie", "nbl.movie~"): it keeps only what a controlling box
// needs. It answers "__controller__" by linking itself to the object bound to
// that name, takes a file ("open" or "read"), "loop", "toggleplay" and "bang",
// reports its play state and position ("getplaystate"), carries the attribute
// `automatic`, and tells attached objects "update" when its state changes.
// Its position is set by hand ("position <0..1>"), and every message it gets
// leaves its outlet, so that a patch shows what the player was told; "pause"
// and "resume" switch its play state too, and "int" (play or stop) only
// switches it.
#include <cstddef>
#include <cstdio>

#include "kernel/class_internal.h"
#include "objects/nblmovie.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/typedvalue.h"
#include "kiv/clock.h"
#include "kiv/inlet.h"
#include "kiv/searchpath.h"
#include "kiv/sndfile.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

struct t_player {
    object_header header;
    void *outlet;
    long automatic;
    char playing;
    double position;
    // sfplay~: its other outlets (second channel, position in ms, end bang),
    // the file's length and the play clock (the kernel's logical time)
    void *out1, *outpos, *outend;
    double length;   // ms, 0 when unknown
    double offset;   // ms played before the last start
    double started;  // logical time of the last start, < 0 while stopped
    void *clock;
};

void report(t_player *x, symbol *s, long argc, atom *argv) { outlet_anything(x->outlet, s, short(argc), argv); }

const char *const k_names[] = {"sfplay~", "movie", "nbl.movie", "nbl.movie~"};
class_record *g_classes[4] = {};

void sf_tick(t_player *x);

template <int N>
void *player_new(symbol *, long, atom *) {
    auto *x = g_classes[N] ? static_cast<t_player *>(object_alloc(g_classes[N])) : nullptr;
    if (!x) return nullptr;
    x->out1 = x->outpos = x->outend = nullptr;
    x->clock = nullptr;
    x->length = x->offset = 0;
    x->started = -1;
    if (N == 0) {
        // sfplay~: four outlets (each new one is the leftmost): two audio
        // channels, the position and the end of the file.
        x->outend = outlet_new(x, nullptr);
        x->outpos = outlet_new(x, nullptr);
        x->out1 = outlet_new(x, nullptr);
        x->clock = clock_new(x, as_method(&sf_tick));
    }
    x->outlet = outlet_new(x, nullptr);
    x->automatic = 1;
    return x;
}

void player_free(t_player *x) {
    if (x->clock) {
        clock_unset(static_cast<struct clock *>(x->clock));
        object_free(x->clock);
    }
}

double sf_now() {
    double t = 0;
    clock_getftime(&t);
    return t;
}
double sf_elapsed(t_player *x) { return x->offset + (x->started >= 0 ? sf_now() - x->started : 0); }

// sfplay~'s clock: the position every 50 ms of logical time while it plays,
// then the end of the file: the last position, a bang from the end outlet.
void sf_tick(t_player *x) {
    if (x->started < 0) return;
    const double at = sf_elapsed(x);
    if (x->length > 0 && at >= x->length) {
        x->offset = 0;
        x->started = -1;
        x->playing = 0;
        outlet_float(x->outpos, 0);
        outlet_bang(x->outend);
        return;
    }
    outlet_float(x->outpos, at);
    clock_fdelay(static_cast<struct clock *>(x->clock), 50);
}

void sf_start(t_player *x) {
    if (!x->clock || x->started >= 0) return;
    x->started = sf_now();
    clock_fdelay(static_cast<struct clock *>(x->clock), 0);
}
void sf_stop(t_player *x) {
    if (!x->clock || x->started < 0) return;
    x->offset += sf_now() - x->started;
    x->started = -1;
    clock_unset(static_cast<struct clock *>(x->clock));
}

// The length of a sound file in ms, 0 when it cannot be read.
double sf_length(symbol *file) {
    if (!file) return 0;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", file->name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return 0;
    sndfile_description d{};
    if (sndfile_readinfo(name, path, type, &d) != 0 || d.samplerate <= 0) return 0;
    return double(d.framecount) * 1000.0 / double(d.samplerate);
}

void changed(t_player *x) { object_notify(x, S("update"), nullptr); }

void *p_controller(t_player *x) {
    void *controller = S("__controller__")->thing;
    report(x, S("__controller__"), 0, nullptr);
    if (controller && object_is_valid(controller)) object_method(controller, S("link"), x);
    return nullptr;
}

void *p_file(t_player *x, symbol *s, long argc, atom *argv) {
    report(x, s, argc, argv);
    x->playing = 0;
    x->position = 0;
    if (x->clock) {
        sf_stop(x);
        x->offset = 0;
        x->length = argc > 0 && atom_gettype(argv) == atomtype_sym ? sf_length(atom_getsym(argv)) : 0;
    }
    return nullptr;
}

void *p_loop(t_player *x, long n) {
    atom a;
    atom_setlong(&a, n);
    report(x, S("loop"), 1, &a);
    return nullptr;
}

void *p_toggleplay(t_player *x) {
    report(x, S("toggleplay"), 0, nullptr);
    x->playing = !x->playing;
    changed(x);
    return nullptr;
}

// Playing switched on or off ("int": a number arriving at the player, which
// a box wired to it may send for other reasons, so it only changes the play
// state), paused, resumed.
void *p_int(t_player *x, long on) {
    x->playing = on != 0;
    if (x->clock) {
        sf_stop(x);
        x->offset = 0;
        if (on) sf_start(x);
    }
    changed(x);
    return nullptr;
}
void *p_pause(t_player *x) {
    report(x, S("pause"), 0, nullptr);
    x->playing = 0;
    sf_stop(x);
    changed(x);
    return nullptr;
}
void *p_resume(t_player *x) {
    report(x, S("resume"), 0, nullptr);
    x->playing = 1;
    sf_start(x);
    changed(x);
    return nullptr;
}

void *p_bang(t_player *x) {
    report(x, S("bang"), 0, nullptr);
    return nullptr;
}

void *p_position(t_player *x, double where) {
    x->position = where < 0 ? 0 : where > 1 ? 1 : where;
    changed(x);
    return nullptr;
}

void *p_getplaystate(t_player *x, long *state, double *position, void *) {
    if (state) *state = x->playing;
    if (position) *position = x->position;
    return nullptr;
}

}  // namespace

namespace {

// `dac~` and `snapshot~` stand in for the audio engine's output and sampler:
// the output takes what it is sent ("int" 1 or 0 switch it on and off), the
// sampler passes the numbers it gets on (the player's position is a number
// here, not a signal).
struct t_passer {
    object_header header;
    void *outlet;
    long on;
    void *right;  // dac~: the second channel's inlet
};
class_record *g_dac = nullptr, *g_snapshot = nullptr;

void *dac_new(symbol *, long, atom *) {
    auto *x = static_cast<t_passer *>(object_alloc(g_dac));
    if (!x) return nullptr;
    x->on = 0;
    x->right = inlet_new(x, nullptr);  // the second channel (a cord from the player's second outlet)
    return x;
}
void *dac_int(t_passer *x, long v) {
    x->on = v != 0;
    return nullptr;
}
void *dac_float(t_passer *x, double) { return x; }
void *snapshot_new(symbol *, long, atom *) {
    auto *x = static_cast<t_passer *>(object_alloc(g_snapshot));
    if (x) x->outlet = outlet_new(x, nullptr);
    return x;
}
void *snapshot_float(t_passer *x, double v) {
    outlet_float(x->outlet, v);
    return nullptr;
}
void *snapshot_int(t_passer *x, long v) {
    outlet_float(x->outlet, double(v));
    return nullptr;
}

}  // namespace

void audio_standins_install() {
    if (!g_dac && !class_findbyname(S("box"), S("dac~"))) {
        g_dac = class_new("dac~", as_method(&dac_new), nullptr, long(sizeof(t_passer)), nullptr, atomtype_gimme, 0);
        class_addmethod(g_dac, as_method(&dac_int), "int", atomtype_long, 0);
        class_addmethod(g_dac, as_method(&dac_float), "float", atomtype_float, 0);
        class_register(S("box"), g_dac);
    }
    if (!g_snapshot && !class_findbyname(S("box"), S("snapshot~"))) {
        g_snapshot =
            class_new("snapshot~", as_method(&snapshot_new), nullptr, long(sizeof(t_passer)), nullptr, atomtype_gimme, 0);
        class_addmethod(g_snapshot, as_method(&snapshot_float), "float", atomtype_float, 0);
        class_addmethod(g_snapshot, as_method(&snapshot_int), "int", atomtype_long, 0);
        class_register(S("box"), g_snapshot);
    }
}

void player_standin_install() {
    audio_standins_install();
    // The movie player of the video engine is a real player over the movie layer.
    nblmovie_install();
    const method makers[] = {as_method(&player_new<0>), as_method(&player_new<1>), as_method(&player_new<2>),
                             as_method(&player_new<3>)};
    for (int i = 0; i < 4; ++i) {
        if (g_classes[i] || class_findbyname(S("box"), S(k_names[i]))) continue;
        class_record *c =
            class_new(k_names[i], makers[i], as_method(&player_free), long(sizeof(t_player)), nullptr, atomtype_gimme, 0);
        if (!c) continue;
        class_addmethod(c, as_method(&p_controller), "__controller__", 0);
        class_addmethod(c, as_method(&p_file), "open", atomtype_gimme, 0);
        class_addmethod(c, as_method(&p_file), "read", atomtype_gimme, 0);
        class_addmethod(c, as_method(&p_loop), "loop", atomtype_long, 0);
        class_addmethod(c, as_method(&p_toggleplay), "toggleplay", 0);
        class_addmethod(c, as_method(&p_bang), "bang", 0);
        class_addmethod(c, as_method(&p_int), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&p_pause), "pause", 0);
        class_addmethod(c, as_method(&p_resume), "resume", 0);
        class_addmethod(c, as_method(&p_position), "position", atomtype_float, 0);
        class_addmethod(c, as_method(&p_getplaystate), "getplaystate", atomtype_cant, 0);
        class_addattr(c, attr_offset_new("automatic", S("long"), 0, nullptr, nullptr,
                                         long(offsetof(t_player, automatic))));
        class_register(S("box"), c);
        g_classes[i] = c;
    }
}

}  // namespace kiv
