// The default parameter colours and the lookup of a parameter colour by name.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kiv/hashtab.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

struct DefaultColour {
    const char *name;
    unsigned char rgba[4];
    char text[64];
};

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

void texts_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (DefaultColour &c : g_colours)
            std::snprintf(c.text, sizeof c.text, "%0.6f %0.6f %0.6f %0.6f", c.rgba[0] / 255.0, c.rgba[1] / 255.0,
                          c.rgba[2] / 255.0, c.rgba[3] / 255.0);
    });
}

}  // namespace

long color_get(symbol *name, double *rgba) {
    if (!rgba) return KIV_ERR_GENERIC;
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
        for (int i = 0; i < 4; ++i) rgba[i] = c.rgba[i] / 255.0;
        return KIV_ERR_NONE;
    }
    return KIV_ERR_GENERIC;
}

}  // namespace kiv::params

kiv_err object_parameter_color_get(void *, symbol *name, double *rgba) { return kiv::params::color_get(name, rgba); }

const char *live_default_color_rgbastring(long index) {
    kiv::params::texts_once();
    if (static_cast<unsigned long>(index) >= kiv::params::colour_count) return "";
    return kiv::params::g_colours[index].text;
}
