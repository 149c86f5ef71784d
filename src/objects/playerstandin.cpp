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

#include "kernel/class_internal.h"
#include "objects/nblmovie.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

struct t_player {
    object_header header;
    void *outlet;
    long automatic;
    char playing;
    double position;
};

void report(t_player *x, symbol *s, long argc, atom *argv) { outlet_anything(x->outlet, s, short(argc), argv); }

const char *const k_names[] = {"sfplay~", "movie", "nbl.movie", "nbl.movie~"};
class_record *g_classes[4] = {};

template <int N>
void *player_new(symbol *, long, atom *) {
    auto *x = g_classes[N] ? static_cast<t_player *>(object_alloc(g_classes[N])) : nullptr;
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->automatic = 1;
    return x;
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
    changed(x);
    return nullptr;
}
void *p_pause(t_player *x) {
    report(x, S("pause"), 0, nullptr);
    x->playing = 0;
    changed(x);
    return nullptr;
}
void *p_resume(t_player *x) {
    report(x, S("resume"), 0, nullptr);
    x->playing = 1;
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

void player_standin_install() {
    // The movie player of the video engine is a real player over the movie layer.
    nblmovie_install();
    const method makers[] = {as_method(&player_new<0>), as_method(&player_new<1>), as_method(&player_new<2>),
                             as_method(&player_new<3>)};
    for (int i = 0; i < 4; ++i) {
        if (g_classes[i] || class_findbyname(S("box"), S(k_names[i]))) continue;
        class_record *c =
            class_new(k_names[i], makers[i], nullptr, long(sizeof(t_player)), nullptr, atomtype_gimme, 0);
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
