// The parameter record ("param_object") that a parameter object owns, kept in
// its owner's extension under "_parameter", and the subsystem's table of
// interned names.
#pragma once

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/parameter.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

#include <vector>

namespace kiv::params {

struct param_object {
    object_header header;
    void *owner;
    unsigned char enabled;
    int32_t parameter_type;
    unsigned char parameter_type_enable;
    int32_t parameter_order;
    int32_t parameter_index;
    unsigned char parameter_linknames;
    symbol *parameter_longname;
    symbol *parameter_shortname;
    double parameter_mmin;
    double parameter_mmax;
    atom *enum_values;
    int32_t enum_count;
    atom *enum_icons;
    int32_t enum_icon_count;
    atom maxval_atom;
    double parameter_lmin;
    double parameter_lmax;
    double parameter_liveval;
    void *stored_value;
    int32_t parameter_modmode;
    double parameter_modmin;
    double parameter_modmax;
    unsigned char parameter_initial_enable;
    void *parameter_initial;
    unsigned char initial_used;
    int32_t parameter_unitstyle;
    double parameter_exponent;
    int32_t parameter_steps;
    double parameter_speedlim;
    unsigned char parameter_defer;
    symbol *parameter_units;
    symbol *parameter_info;
    void *patcher;
    symbol *table_name;
    int32_t parameter_bogus;
    char text[256];
    unsigned char loaded;
    unsigned char parameter_focus;
    symbol *parameter_annotation_name;
    unsigned char parameter_invisible;
    double cached_value;
    int32_t writing;
    unsigned char setting_varname;
    double parameter_automation_value;
    double automation_step, automation_time, automation_remaining;
    double parameter_modulation_value;
    double modulation_step, modulation_time, modulation_remaining;
    int32_t parameter_automation_state;
    unsigned char pending;
    unsigned char parameter_dirty;
    symbol *parameter_assignment_text_midi;
    symbol *parameter_assignment_text_key;
    symbol *parameter_assignment_text_macro;
    int32_t parameter_mapping_index;
    int32_t parameter_learning_mode;
    symbol *parameter_fileref_path;
    symbol *parameter_fileref_displaypath;
    symbol *parameter_fileref_displayname;
    symbol *deleted_boxpath;
    int32_t deleted_count;
    atom *deleted_value;
    unsigned char in_abstraction;
    unsigned char user_change;
    double last_write_time;
    void *speedlim_timer;
    void *defer_qelem;
    int32_t autoclient_count;
    unsigned char restored;
    critical_region lock;
    unsigned char parameter_noblobcache;
    void *hub;
    unsigned char hub_known;
    void *host;
    unsigned char host_known;
    void *valueof_attr;
    unsigned char valueof_known;
    int32_t slot;
    void *gesture_qelem;
    struct dictionary *overrides;
    // Scratch bits of the hub's swap (0 outside it).
    unsigned char hub_mark;
};

// An "attr_param" attribute: the kernel's common attribute fields and the
// object that carries it.
struct attr_param {
    attribute_common common;
    void *owner;
};
// A new "attr_param" of the owner (null when the class is not registered).
void *attr_param_new(void *owner, const char *name, symbol *type, long flags, method getter, method setter);

// The names the subsystem compares by identity, interned once at start-up.
struct ParamSyms {
    symbol *empty, *valueof, *_parameter, *_parameter_initinfo, *_parameter_hub;
    symbol *param_object, *attr_param, *param_hub, *nobox, *box;
    symbol *parameter_enable, *parameter_mappable, *parameter_type, *parameter_type_enable;
    symbol *parameter_longname, *parameter_scriptname, *parameter_maxval, *parameter_range;
    symbol *parameter_dirty, *parameter_index, *parameter_initial, *parameter_mapping_index;
    symbol *param_automate, *param_modulate, *free, *attr_modified, *notify;
    symbol *category, *sticky_attr, *label, *style, *order, *save, *default_, *invisible, *basic;
    symbol *inspector, *readonly, *hidefromquickref, *nofreeze, *dragdisabled, *enumvals;
    symbol *showforblob, *showforfile, *showonlyinLive9, *annotation_name, *annotation, *disabled;
    symbol *get, *set, *hash_p, *hash_b, *sym_symbol, *sym_long, *sym_char, *sym_float64, *sym_atom;
    symbol *sym_int32;
};
const ParamSyms &psym();

// Installs the subsystem's entries in the service registry.
void parameters_install();

// Registers the parameter attribute class "attr_param" (once).
void attr_param_classinit();

// The function of a message the object's class itself defines, or null.
method own_method(void *x, symbol *selector);

// The record of an object (its "_parameter" extension entry), or null.
param_object *record_of(void *x);
// The record of an object, made (with its initial settings applied) when
// create is set and there is none.
param_object *record_make(void *x, bool create);
// The getter and setter of an object's "valueof" attribute.
kiv_err valueof_get(void *owner, void *attr, long *count, atom **atoms);
kiv_err valueof_set(void *owner, void *attr, long count, atom *atoms);
// Replaces an Enum record's items by the owner's own (its range's item list).
void parameter_minmax_enum_items(void *owner, param_object *r);

// The value conversions of a record: clamped to its range, snapped to its
// steps, through its exponent curve and back, to and from 0..1; rounding is
// half away from zero.
double round_half_away(double v);
double clamp_value(const param_object *r, double v);
double quantise(const param_object *r, double v);
double exponent_curve(const param_object *r, double v);
double inverse_curve(const param_object *r, double v);
double normalise(const param_object *r, double v);
double denormalise(const param_object *r, double n);

// Where the calling thread's change of a record came from: the phase of the
// innermost parameter event context of the record (-1: none) and whether its
// owner is to be told.
struct Phase {
    int phase;
    bool owner;
};
Phase phase_of(const param_object *r);
void phase_enter(param_object *r, int phase, bool owner);
void phase_leave();

// What the record asks of its hub: take an automation target (the value
// before the exponent curve) and tick, and hear that a value changed. Empty
// until a hub installs them.
struct HubHooks {
    void (*parameter_set)(param_object *r, double value);
    void (*value_modified)(void *hub, param_object *r);
    // The record wrote a value into its owner itself (a restore, automation):
    // the owner's change comes back without the value-changed notice, so
    // whatever shows the value is told here.
    void (*value_written)(param_object *r);
    // 0 and *exists set when it could ask.
    long (*automappingindexexists)(void *hub, long index, long *exists);
};
HubHooks &hub_hooks();

// Applies ramps at scheduler time t and writes the value when due (force:
// even when nothing moved).
void record_tick(param_object *r, double t, bool force);
// Writes a value (before the curve) into the owner.
void record_write(param_object *r, double x);
// The clock of the update limit, on a scheduler (null: the current one).
void record_speedlim_init(param_object *r, struct scheduler *s);
void record_speedlim_free(param_object *r);
// The owner reported a new value of its own.
void record_owner_changed(param_object *r);
// Announces the start of a gesture to the record's host device (a device of
// the outside sequencer host only; off the main thread through a qelem).
void record_gesture_start(param_object *r);
// The plug device of an object of the outside sequencer host, or null.
void *plugdevice_of(void *x);

// A parameter colour by name (the current palette, else the defaults).
long color_get(symbol *name, double *rgba);

// Offers a new range of a record to its owner's own range (when the owner
// has one): 1 with lo, hi or items possibly replaced by the owner's range,
// 0 when a write is already under way (nothing is to change).
long minmax_offer(void *owner, long type, atom *lo, atom *hi, std::vector<atom> *items);

// The built-in conversions between values and texts (buffers of 256 bytes):
// 0, or -1 when the style cannot convert (nothing written).
long value_to_display(const param_object *r, double x, char *buf);
long value_to_edit(const param_object *r, double x, char *buf);
long display_to_value(const param_object *r, const char *text, double *value);
double edit_to_value(const param_object *r, const char *text);
// The same through the owner's own conversion when its class has one. The
// display text goes to a new 256-byte block when out is given, else to the
// record's text buffer.
const char *param_display_text(param_object *r, double value, char **out);
const char *param_edit_text(param_object *r, double value);
double param_display_value(param_object *r, const char *text);
double param_edit_value(param_object *r, const char *text);

// The "param_object" class once registered.
class_record *param_object_class();

}  // namespace kiv::params
