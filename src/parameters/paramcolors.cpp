// The default parameter colours and the lookup of a parameter colour by name.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/hashtab.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

// Holds the built-in parameter colours as bytes and answers colour lookups by name or index. A
// lookup by name tries the current palette first and this table second. One ParamGlobal object
// keeps the palette as a hash table from names to blocks of four doubles, published through the
// symbol "live_current_colors". A new palette reaches m_colors_changed as a dictionary, is merged
// into that table and is then passed on to the registered class attributes, as named defaults or
// as colours of a style. param_global_getinstance builds the object on first use and
// param_global_free takes it down.
struct DefaultColour {
    const char *name;
    unsigned char rgba[4];
    char text[64];
};

// The position in this table is the index used by the live_default_color functions and the index
// messages, so an entry inserted in the middle shifts the later ones. The table isn't const
// because texts_once writes the text fields.
DefaultColour g_colours[] = {
    {"surface_bg", {135, 135, 135, 255}, ""},         {"control_bg", {165, 165, 165, 255}, ""},
    {"control_text_bg", {195, 195, 195, 255}, ""},    {"control_fg", {0, 0, 0, 255}, ""},
    {"control_fg_on", {0, 0, 0, 255}, ""},            {"control_fg_off", {0, 0, 0, 255}, ""},
    {"control_selection", {255, 181, 50, 255}, ""},   {"control_zombie", {195, 195, 195, 255}, ""},
    {"value_arc", {109, 215, 255, 255}, ""},          {"value_bar", {109, 215, 255, 255}, ""},
    {"active_automation", {255, 88, 76, 255}, ""},    {"inactive_automation", {200, 200, 200, 255}, ""},
    {"macro_assigned", {0, 218, 72, 255}, ""},        {"contrast_frame", {80, 80, 80, 255}, ""},
    {"key_assignment", {255, 100, 0, 255}, ""},       {"midi_assignment", {64, 52, 239, 255}, ""},
    {"macro_assignment", {0, 218, 72, 255}, ""},      {"assignment_text_bg", {165, 165, 165, 255}, ""},
    {"control_fg_zombie", {105, 105, 105, 255}, ""},  {"value_arc_zombie", {195, 195, 195, 255}, ""},
    {"numbox_triangle", {109, 215, 255, 255}, ""},    {"macro_title", {165, 165, 165, 255}, ""},
    {"selection", {199, 237, 255, 255}, ""},          {"led_bg", {90, 90, 90, 255}, ""},
    {"meter_bg", {40, 40, 40, 255}, ""},              {"surface_frame", {90, 90, 90, 255}, ""},
    {"control_fg_off_zombie", {90, 90, 90, 255}, ""}, {"control_fg_on_zombie", {90, 90, 90, 255}, ""},
    {"focus_frame", {80, 80, 80, 255}, ""},           {"dial_triangle", {40, 40, 40, 255}, ""},
    {"dial_fg", {40, 40, 40, 255}, ""},               {"dial_needle", {40, 40, 40, 255}, ""},
    {"dial_fg_zombie", {105, 105, 105, 255}, ""},     {"dial_needle_zombie", {105, 105, 105, 255}, ""},
    {"control_text_zombie", {90, 90, 90, 255}, ""},   {"control_text_selection", {0, 0, 0, 255}, ""},
    {"control_fill_handle", {165, 165, 165, 255}, ""}, {"lcd_bg", {40, 40, 40, 255}, ""},
    {"lcd_frame", {80, 80, 80, 255}, ""},             {"lcd_control_fg", {255, 181, 50, 255}, ""},
    {"lcd_control_fg_alt", {109, 215, 255, 255}, ""}, {"lcd_control_fg_zombie", {140, 140, 140, 255}, ""},
    {"freeze_color", {79, 163, 252, 255}, ""},
};
constexpr unsigned long colour_count = sizeof g_colours / sizeof g_colours[0];

// Writes the text form of the colours once, whichever thread comes first. 135 / 255.0 prints as
// 0.529412, so surface_bg becomes "0.529412 0.529412 0.529412 1.000000". Four such numbers with
// blanks take 35 characters, which fits the 64 bytes of text.
void texts_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (DefaultColour &c : g_colours)
            std::snprintf(c.text, sizeof c.text, "%0.6f %0.6f %0.6f %0.6f", c.rgba[0] / 255.0, c.rgba[1] / 255.0,
                          c.rgba[2] / 255.0, c.rgba[3] / 255.0);
    });
}

}  // namespace

// The caller passes room for four doubles. On an unknown or null name the result is an error with
// alpha set to 1 and red, green and blue left as they were, which is why callers fill the array
// beforehand.
long color_get(symbol *name, double *rgba) {
    if (!rgba) return KIV_ERR_GENERIC;
    // Null before the palette object exists and after it is freed; the lookup then rests on the
    // built-in table alone.
    auto *current = static_cast<hashtab *>(gensym("live_current_colors")->thing);
    void *found = nullptr;
    if (current && name && hashtab_lookup(current, name, &found) == KIV_ERR_NONE && found) {
        std::memcpy(rgba, found, 4 * sizeof(double));
        return KIV_ERR_NONE;
    }
    rgba[3] = 1.0;
    if (!name) return KIV_ERR_GENERIC;
    for (const DefaultColour &c : g_colours) {
        if (std::strcmp(c.name, name->name) != 0) continue;
        // Bytes become the range 0 to 1: 181 gives about 0.7098 and 255 gives exactly 1.
        for (int i = 0; i < 4; ++i) rgba[i] = c.rgba[i] / 255.0;
        return KIV_ERR_NONE;
    }
    return KIV_ERR_GENERIC;
}

}  // namespace kiv::params

// The object argument plays no part; the answer is the same for every object.
kiv_err object_parameter_color_get(void *, symbol *name, double *rgba) { return kiv::params::color_get(name, rgba); }

const char *live_default_color_rgbastring(long index) {
    // This function doesn't build the palette object, so it has to make sure itself that the texts
    // are written.
    kiv::params::texts_once();
    // A negative index turns into a huge unsigned number, so this one test covers both ends.
    if (static_cast<unsigned long>(index) >= kiv::params::colour_count) return "";
    // The pointer leads into the static table, so the caller must not free it.
    return kiv::params::g_colours[index].text;
}

// ---- the palette object ----------------------------------------------------------------------------
//
// One "param_global" per run: the current palette bound to
// "live_current_colors" (name -> 4 doubles) and the class attributes whose
// defaults follow a palette colour.

#include <map>
#include <string>
#include <vector>

#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "graphics/styles.h"
#include "kiv/defaults.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace kiv::params {
namespace {

// What to colour and with which palette entry. Bit 0 of flags sends the colour to the style
// override; without it the colour becomes a named default in the "defs" object.
struct Registration {
    symbol *classname, *attrname, *colorname;
    long flags;
};

// The registrations are held by pointer because the object comes from object_alloc and no C++
// constructor is run on it. Their map key is the class name, an underscore and the attribute name.
struct ParamGlobal {
    object_header header;
    hashtab *current;
    std::map<std::string, Registration> *registrations;
    // The style "param_global_style" (parent "global") that colours of
    // registrations with flag 1 go to; made with the first of them.
    void *style_override;
};

ParamGlobal *g_instance = nullptr;
// Outlives the instance: after param_global_free a new instance reuses the class that is already
// registered.
class_record *g_global_class = nullptr;

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

long colour_index(const char *name) {
    for (unsigned long i = 0; name && i < colour_count; ++i)
        if (std::strcmp(g_colours[i].name, name) == 0) return long(i);
    return -1;
}

void *defaults_object() { return gensym("defs")->thing; }

// Sets the attribute's default value in the style override to a colour.
void style_colour(ParamGlobal *g, symbol *attrname, const double *rgba) {
    // A colour dropped here isn't lost, since style_override() fills in the flag 1 registrations
    // when it makes the style.
    if (!g->style_override) return;
    atom a[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], rgba[i]);
    style_setvalueof(static_cast<style_record *>(g->style_override), attrname, gensym("default"), 4, a);
    object_attr_setlocal(g->style_override, attrname, 1, 0);
}

// The style the registrations of flag 1 colour, made when first needed (a
// palette applied, or the style asked for) with every such registration's
// colour: made any earlier, a style would exist before the styles are read
// at start-up.
void *style_override(ParamGlobal *g) {
    if (g->style_override || !g->registrations) return g->style_override;
    bool wanted = false;
    for (const auto &[key, r] : *g->registrations) wanted = wanted || (r.flags & 1);
    if (!wanted) return nullptr;
    kiv::style_record *st = kiv::style_new(gensym("param_global_style"));
    if (!st) return nullptr;
    // Must be stored before the loop below, because style_colour does nothing while this field is
    // null.
    g->style_override = st;
    object_attr_setsym(st, gensym("parentstyle"), gensym("global"));
    for (const auto &[key, r] : *g->registrations)
        if (r.flags & 1) {
            // Opaque black stands in when color_get doesn't know the name and leaves the first
            // three values alone.
            double rgba[4] = {0, 0, 0, 1};
            color_get(r.colorname, rgba);
            style_colour(g, r.attrname, rgba);
        }
    return st;
}

void apply_registration(ParamGlobal *g, const std::string &key, const Registration &r) {
    if (r.flags & 1) {
        double rgba[4] = {0, 0, 0, 1};
        color_get(r.colorname, rgba);
        style_colour(g, r.attrname, rgba);
        return;
    }
    void *defs = defaults_object();
    if (!defs) return;
    object_method(defs, gensym("initnameddefault"), r.classname, r.attrname);
    void *block = nullptr;
    // Reads the current palette alone. Unlike the flag 1 branch, which goes through color_get,
    // there is no fall back to the built-in table, so without a palette entry no colour is written
    // here.
    if (g->current && hashtab_lookup(g->current, r.colorname, &block) == KIV_ERR_NONE && block)
        object_attr_setdouble_array(defs, gensym(key.c_str()), 4, static_cast<double *>(block));
}

// Merges the dictionary into the palette, then reapplies the registrations. Colours that the
// dictionary doesn't name keep their present values.
void m_colors_changed(ParamGlobal *g, dictionary *d) {
    if (!g || !d || !g->current) return;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long count = 0;
        atom *a = nullptr;
        if (dictionary_getatoms(d, keys[i], &count, &a) != KIV_ERR_NONE) continue;
        // Missing components count as 0, except alpha, which counts as 1: a list of 0.5 0.5 is
        // stored as 0.5 0.5 0 1.
        double rgba[4] = {count > 0 ? atom_getfloat(&a[0]) : 0, count > 1 ? atom_getfloat(&a[1]) : 0,
                          count > 2 ? atom_getfloat(&a[2]) : 0, count > 3 ? atom_getfloat(&a[3]) : 1.0};
        void *block = nullptr;
        if (hashtab_lookup(g->current, keys[i], &block) != KIV_ERR_NONE || !block) {
            // The block is separate memory owned by the palette; param_global_free releases it. A
            // known name keeps its block and has it overwritten in place.
            block = sysmem_newptr(4 * long(sizeof(double)));
            if (!block) continue;
            hashtab_storeflags(g->current, keys[i], block, 1);
        }
        std::memcpy(block, rgba, sizeof rgba);
    }
    if (keys) sysmem_freeptr(keys);
    if (g->registrations->empty()) return;
    // Made before the loop so that flag 1 registrations have a style to write to.
    style_override(g);
    void *defs = defaults_object();
    if (defs) defaults_beginupdate(defs);
    for (const auto &[key, r] : *g->registrations) {
        // A palette may carry names outside the built-in table, but registrations on such names
        // are passed over without a message.
        if (colour_index(r.colorname->name) < 0) continue;
        void *block = nullptr;
        if (hashtab_lookup(g->current, r.colorname, &block) != KIV_ERR_NONE || !block) {
            cpost("missing colorname in ColorsChanged(): %s\n", r.colorname->name);
            continue;
        }
        apply_registration(g, key, r);
    }
    if (defs) defaults_endupdate(defs);
}

void *m_index_to_colorname(ParamGlobal *, long index) {
    return index >= 0 && static_cast<unsigned long>(index) < colour_count ? gensym(g_colours[index].name) : nullptr;
}

void *m_colorname_to_index(ParamGlobal *, const char *name) {
    // The index travels as a pointer value, so an unknown name comes back as -1 cast to a pointer,
    // not as null.
    return reinterpret_cast<void *>(intptr_t(colour_index(name)));
}

void *m_getdefaults(ParamGlobal *) { return defaults_object(); }
// Asking for the style can create it.
void *m_getstyleoverride(ParamGlobal *g) { return g ? style_override(g) : nullptr; }

// Creating the class by name hands out the one shared instance instead of a second object.
void *global_new() { return param_global_getinstance(); }

}  // namespace
}  // namespace kiv::params

using namespace kiv::params;

void *param_global_getinstance(void) {
    if (g_instance) return g_instance;
    texts_once();
    if (!g_global_class) {
        class_record *c = class_new("param_global", as_method(&global_new), nullptr, long(sizeof(ParamGlobal)),
                                    nullptr, 0);
        if (!c) return nullptr;
        class_addmethod(c, as_method(&m_colors_changed), "colors_changed", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_index_to_colorname), "index_to_colorname", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_colorname_to_index), "colorname_to_index", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getdefaults), "getdefaults", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getstyleoverride), "getstyleoverride", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_global_class = c;
    }
    // Allocated directly, since global_new calls back into this function and g_instance is still
    // null here.
    auto *g = static_cast<ParamGlobal *>(object_alloc(g_global_class));
    if (!g) return nullptr;
    g->current = hashtab_new(0);
    g->registrations = new std::map<std::string, Registration>;
    g->style_override = nullptr;
    // The palette starts empty, so color_get answers from the built-in table until colours_changed
    // has stored something.
    gensym("live_current_colors")->thing = g->current;
    gensym("param_global_instance")->thing = g;
    g_instance = g;
    return g;
}

void param_global_free(void) {
    auto *g = static_cast<ParamGlobal *>(param_global_getinstance());
    if (!g) return;
    delete g->registrations;
    g->registrations = nullptr;
    if (g->style_override) object_free(g->style_override);
    g->style_override = nullptr;
    if (g->current) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(g->current, &n, &keys);
        for (long i = 0; i < n; ++i) {
            void *block = nullptr;
            // The table and its blocks are separate allocations, so the blocks go first, while the
            // keys can still be looked up.
            if (hashtab_lookup(g->current, keys[i], &block) == KIV_ERR_NONE && block) sysmem_freeptr(block);
        }
        if (keys) sysmem_freeptr(keys);
        object_free(g->current);
        g->current = nullptr;
    }
    // With the binding cleared, color_get stops reading the freed table.
    gensym("live_current_colors")->thing = nullptr;
    gensym("param_global_instance")->thing = nullptr;
    g_instance = nullptr;
    object_free(g);
}

// Sends the built-in colours through the same path as a new palette, so existing blocks are
// overwritten and registrations reapplied.
void param_global_initializecolors(void) {
    auto *g = static_cast<ParamGlobal *>(param_global_getinstance());
    dictionary *d = dictionary_new();
    for (const DefaultColour &c : g_colours) {
        atom a[4];
        for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], c.rgba[i] / 255.0);
        dictionary_appendatoms(d, gensym(c.name), 4, a);
    }
    m_colors_changed(g, d);
    object_free(d);
}

kiv_err class_parameter_register_default_color(class_record *c, symbol *attrname, symbol *colorname) {
    return param_global_registerdefaultcolor(c, attrname, colorname, 0);
}

kiv_err param_global_registerdefaultcolor(class_record *c, symbol *attrname, symbol *colorname, long flags) {
    auto *g = static_cast<ParamGlobal *>(param_global_getinstance());
    // Missing arguments register nothing, yet the result is still success.
    if (!g || !c || !attrname || !colorname) return KIV_ERR_NONE;
    // For the class jpatcher and the attribute default_plcolor the key is
    // "jpatcher_default_plcolor". Registering the same pair again replaces the earlier entry.
    std::string key = std::string(c->name->name) + "_" + attrname->name;
    Registration r{c->name, attrname, colorname, flags};
    (*g->registrations)[key] = r;
    // Applied at once as well as stored, so a class registered after the palette was set still
    // gets its colour.
    apply_registration(g, key, r);
    return KIV_ERR_NONE;
}

void param_global_registerpatchercolors(void) {
    class_record *c = class_findbyname(gensym("nobox"), gensym("jpatcher"));
    // Without the jpatcher class nothing is registered, so this has to run after that class
    // exists.
    if (!c) return;
    param_global_registerdefaultcolor(c, gensym("default_plcolor"), gensym("control_fg"), 0);
    param_global_registerdefaultcolor(c, gensym("locked_iocolor"), gensym("contrast_frame"), 0);
    param_global_registerdefaultcolor(c, gensym("unlocked_iocolor"), gensym("contrast_frame"), 0);
    // The two background colours carry flag 1 and so go to the style; the three above become named
    // defaults.
    param_global_registerdefaultcolor(c, gensym("locked_bgcolor"), gensym("surface_bg"), 1);
    param_global_registerdefaultcolor(c, gensym("editing_bgcolor"), gensym("surface_bg"), 1);
}

long live_default_color_count(void) { return long(colour_count); }

// Gives the current palette's colour for a built-in name, with the built-in value as the fall
// back. A bad index yields all zeros, alpha included.
jrgba *live_default_color_rgba(jrgba *out, long index) {
    param_global_getinstance();
    if (!out) return out;
    out->red = out->green = out->blue = out->alpha = 0;
    if (index < 0 || static_cast<unsigned long>(index) >= colour_count) return out;
    double rgba[4] = {0, 0, 0, 0};
    color_get(gensym(g_colours[index].name), rgba);
    out->red = rgba[0];
    out->green = rgba[1];
    out->blue = rgba[2];
    out->alpha = rgba[3];
    return out;
}

symbol *live_default_color_symbol(long index) {
    if (index < 0 || static_cast<unsigned long>(index) >= colour_count) return gensym("");
    return gensym(g_colours[index].name);
}
