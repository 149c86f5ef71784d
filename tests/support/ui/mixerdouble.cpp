// Doubles of the audio engine's mixer objects: see mixerdouble.h.
#include "support/ui/mixerdouble.h"

#include <cstdio>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/obex.h"

namespace kiv::test {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Class records filled in by mixer_doubles_install. g_owner doubles as the mark that the classes
// are registered, so it must be the first one set.
class_record *g_owner = nullptr, *g_global = nullptr, *g_gain = nullptr, *g_meter = nullptr;
// Borrowed pointer to the newest gain control. gain_free clears it, so it does not outlive the
// object.
void *g_last_gain = nullptr;

struct GainControl {
    object_header header;
    double gain;
    symbol *name;
};

// Joins the atoms with single spaces. Symbols go in as they are; other atoms are read as floats
// and printed with six decimals, so the symbol a followed by 1 gives "a 1.000000".
std::string words(long ac, atom *av) {
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (i) s += ' ';
        if (av[i].tag == atomtype_sym)
            s += av[i].value.s->name;
        else
            s += std::to_string(atom_getfloat(&av[i]));
    }
    return s;
}

// The argument count arrives as an integer carried in a pointer, hence the cast back to long. With
// no argument the call is logged as "audiopower -1", which keeps it apart from an explicit 0.
void *owner_audiopower(MixerOwner *x, symbol *, void *count, void *argv, void *) {
    auto *av = static_cast<atom *>(argv);
    const long on = reinterpret_cast<long>(count) > 0 && av ? long(atom_getlong(av)) : -1;
    mixer_calls().push_back("audiopower " + std::to_string(on));
    (void)x;
    return nullptr;
}

void *global_new() { return object_alloc(g_global); }
void *global_patcher(void *, symbol *, long ac, atom *av) {
    mixer_calls().push_back("global patcher " + words(ac, av));
    return nullptr;
}

void *gain_new(symbol *, long ac, atom *av) {
    auto *x = static_cast<GainControl *>(object_alloc(g_gain));
    if (!x) return nullptr;
    x->gain = 1.0;
    // A first argument that is missing or not a symbol gives the empty symbol rather than null,
    // because the log line below reads the name's text.
    x->name = ac > 0 && av[0].tag == atomtype_sym ? av[0].value.s : S("");
    mixer_calls().push_back(std::string("gain new ") + x->name->name);
    g_last_gain = x;
    return x;
}
void gain_free(GainControl *x) {
    // Only the newest control clears the pointer. Freeing an older one leaves it alone, and
    // freeing the newest does not bring back the one made before it.
    if (g_last_gain == x) g_last_gain = nullptr;
}

void *meter_new() { return object_alloc(g_meter); }
void *meter_patcher(void *, symbol *, long ac, atom *av) {
    mixer_calls().push_back("meter patcher " + words(ac, av));
    return nullptr;
}
// Getter of "peakvalue": hands back a newly allocated array holding one float atom per entry of
// mixer_peaks, read at the time of the call. With no peaks set it still succeeds, with count 0 and
// a null array.
kiv_err meter_getpeaks(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    const std::vector<double> &p = mixer_peaks();
    *ac = long(p.size());
    *av = p.empty() ? nullptr : static_cast<atom *>(sysmem_newptr(sizeof(atom) * p.size()));
    for (size_t i = 0; i < p.size(); ++i) atom_setfloat(&(*av)[i], p[i]);
    return KIV_ERR_NONE;
}

}  // namespace

std::vector<std::string> &mixer_calls() {
    static std::vector<std::string> c;
    return c;
}

std::vector<double> &mixer_peaks() {
    static std::vector<double> p;
    return p;
}

void *mixer_last_gain() { return g_last_gain; }

void mixer_doubles_install() {
    if (g_owner) return;
    symbol *nobox = S("nobox");
    g_owner = class_new("mixerownerdouble", nullptr, nullptr, long(sizeof(MixerOwner)), nullptr, 0);
    // The offset attributes work straight on the struct's fields, so a value a test writes to the
    // MixerOwner is what a read of the attribute sees.
    class_addattr(g_owner, attr_offset_new("started", S("long"), 0, nullptr, nullptr, long(offsetof(MixerOwner, started))));
    class_addattr(g_owner, attr_offset_new("exclusivepatcher", S("long"), 0, nullptr, nullptr,
                                           long(offsetof(MixerOwner, exclusivepatcher))));
    class_addattr(g_owner, attr_offset_new("uniquename", S("symbol"), 0, nullptr, nullptr,
                                           long(offsetof(MixerOwner, uniquename))));
    class_addcommand(g_owner, as_method(&owner_audiopower), nullptr, nullptr, S("audiopower"));
    class_register(nobox, g_owner);

    g_global = class_new("mixer_global", as_method(&global_new), nullptr, long(sizeof(object_header)), nullptr, 0);
    class_addmethod(g_global, as_method(&global_patcher), "patcher", atomtype_gimme, 0);
    class_register(nobox, g_global);

    g_gain = class_new("mixer_gaincontrol", as_method(&gain_new), as_method(&gain_free), long(sizeof(GainControl)),
                       nullptr, atomtype_gimme, 0);
    class_addattr(g_gain, attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, long(offsetof(GainControl, gain))));
    class_register(nobox, g_gain);

    // The meter has no fields beyond the header, since its peaks come from the list that all
    // meters share.
    g_meter = class_new("mixer_audiometer", as_method(&meter_new), nullptr, long(sizeof(object_header)), nullptr, 0);
    class_addmethod(g_meter, as_method(&meter_patcher), "patcher", atomtype_gimme, 0);
    class_addattr(g_meter, attribute_new("peakvalue", S("float64"), 0, as_method(&meter_getpeaks), nullptr));
    class_register(nobox, g_meter);
}

MixerOwner *mixer_owner_for(void *top) {
    // Needed before the allocation below, which uses g_owner; on later calls it returns at once.
    mixer_doubles_install();
    auto *m = static_cast<MixerOwner *>(object_alloc(g_owner));
    if (!m) return nullptr;
    // The name is fixed, so two owners made in one test share it.
    m->uniquename = S("u123");
    object_obex_store(top, S("##mixerpatcherowner##"), m);
    return m;
}

}  // namespace kiv::test
