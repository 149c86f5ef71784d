// Parameter mappings: outside controls (MIDI controllers, notes, pitch bend,
// 14-bit controllers, computer keys, or any registered source) that drive the
// parameters of a top-level patcher's objects.
//
// Each top-level patcher has at most one mappings record ("_parameter_map",
// kept in its extension under "##parameter_maps##"). A record holds, per
// source, one mapping per parameter and an index from the source's keys to
// the mappings they drive. Sources post events (a key now has a value); every
// record looks the key up and sends each mapped parameter its new value
// through the mapping's modes. MIDI arrives on the scheduler thread, keys on
// the main thread: lookups take the record's read lock, changes its write lock.
#pragma once

#include <cstdint>
#include <vector>

#include "kiv/atom.h"
#include "kiv/types.h"

struct dictionary;
struct linklist;

namespace kiv::params {

// One mapping. Owned by its record once added; blocks read from dictionaries
// or made by the callers are new (sysmem blocks, freed with pmap_mapping_free).
struct parameter_mapping {
    void *patcher;      // the top-level patcher that owns the mapping
    symbol *source;     // "srctype"
    symbol *key;        // "srcname"
    symbol *parameter;  // "dstname": the parameter's long name
    double min;
    double max;
    double exponent;    // "scale"
    int64_t steps;
    int32_t flags;      // bit 0: on/off control; bit 1: MIDI control
    uint8_t active;
    int32_t relative;   // 0-3
    int32_t trigger;    // 0-3
    int32_t pickup;     // 0-2
    double last;        // the control's previous normalised input
};

// A MIDI message as the port layer hands it to the mapping (kind 0 note-off,
// 1 note-on, 3 control change, 6 pitch bend; channel 0-based with the port's offset).
struct pmap_midimessage {
    uint8_t kind;
    uint8_t data1;
    uint8_t data2;
    int32_t channel;
    symbol *portname;
    int16_t abbrev;
};

struct pmap_source;

// What a source posts.
struct parameter_map_event {
    symbol *source;
    symbol *key;
    void *data;       // the MIDI message for "midi", null for "key"
    atom raw;         // the control's raw value
    double value;     // normalised input 0..1
    pmap_source *record;
    int32_t flags;
    uint32_t result;  // bit 0: some record used the event
};

struct pmap_record;  // the "_parameter_map" object

constexpr double kPmapEpsilon = 2.220446049250313e-16;

// ---- mappings (mapping.cpp) ----
parameter_mapping *pmap_mapping_new(void *patcher);
parameter_mapping *pmap_mapping_copy(const parameter_mapping *m);
void pmap_mapping_free(parameter_mapping *m);

pmap_record *pmap_new(void *toppatcher);
// The record of the patcher's top-level patcher; made when missing and create is set.
pmap_record *pmap_getrecord(void *patcher, bool create);
void *pmap_owner(pmap_record *x);
// Looked up and changed under the caller's lock (none of these lock).
parameter_mapping *pmap_find(pmap_record *x, symbol *source, symbol *parameter);
long pmap_add(pmap_record *x, parameter_mapping *m, bool lock);
long pmap_remove(pmap_record *x, const parameter_mapping *m, bool lock);
long pmap_add_undoable(pmap_record *x, const parameter_mapping *m);
long pmap_remove_undoable(pmap_record *x, const parameter_mapping *m);
long pmap_remove_checked(pmap_record *x, const parameter_mapping *m, bool update);
long pmap_remove_by_name(pmap_record *x, symbol *source, symbol *parameter);
// Null list: every mapping.
long pmap_remove_list(pmap_record *x, const std::vector<parameter_mapping *> *list);
long pmap_update_undoable(pmap_record *x, const parameter_mapping *old_m, const parameter_mapping *new_m);
long pmap_set_parameter(pmap_record *x, const parameter_mapping *m, symbol *parameter, parameter_mapping **out);
long pmap_set_key_text(pmap_record *x, const parameter_mapping *m, symbol *text, parameter_mapping **out);
long pmap_set_active(pmap_record *x, parameter_mapping *m, bool on);
long pmap_count(pmap_record *x, symbol *source);
bool pmap_has(pmap_record *x, symbol *source, symbol *parameter);
// The mappings of a source, or of every source for "all", in insertion order.
// The pointers stay valid until the next change of the record.
std::vector<parameter_mapping *> pmap_list(pmap_record *x, symbol *source);
symbol *pmap_readable_key(symbol *source, symbol *key);
dictionary *pmap_to_dictionary(const parameter_mapping *m, bool full);
parameter_mapping *pmap_from_dictionary(void *patcher, dictionary *d, symbol *source, symbol *parameter);
// Writes "parameter_map" (nothing when the record has no source, unless always is set).
void pmap_save(pmap_record *x, dictionary *d, bool always = false);
long pmap_load(pmap_record *x, dictionary *d, bool check);
long pmap_load_undoable(pmap_record *x, dictionary *d);
long pmap_read_file(pmap_record *x, const char *name);
long pmap_write_file(pmap_record *x, const char *name);
bool pmap_learning(pmap_record *x, symbol **source);
long pmap_create_from_dictionary(void *patcher, dictionary *d);
long pmap_delete_from_dictionary(void *patcher, dictionary *d);
long pmap_update_from_dictionaries(void *patcher, dictionary *old_d, dictionary *new_d);
// Sets the record's window and learning-focus refresh.
void pmap_changed(pmap_record *x);
// Every record, for event dispatch: visits each under the list's lock.
void pmap_each_record(void (*fn)(pmap_record *, void *), void *arg);

// ---- sources, events, learning and feedback (mappingsources.cpp) ----
void pmap_global_init();
void *pmap_global();
long pmap_register_source(void *global, void *object, symbol *name, long flags);
pmap_source *pmap_source_find(symbol *name);
long pmap_source_count();
symbol *pmap_source_name(long index);
long pmap_post_event(symbol *source, symbol *key, void *data, const atom *raw, double value, long flags = -1);
long pmap_midi_input(const pmap_midimessage *msg);
long pmap_key_event(long modifiers, long code, bool pressed);
long pmap_set_learn_source(pmap_record *x, symbol *source, bool on);
void pmap_set_focus_by_name(pmap_record *x, symbol *parameter);
long pmap_learn_add(pmap_record *x, const parameter_mapping *m);
void pmap_feedback_parameter(void *patcher, symbol *parameter);
void pmap_feedback_if_mapped(void *patcher, symbol *parameter);
// The source's key from readable text, or null.
symbol *pmap_key_from_text(symbol *source, symbol *text);
bool pmap_keys_equal(pmap_source *s, symbol *mapping_key, symbol *event_key);
// The source's own value for an input (true), or scaling applies (false, *use = true).
// *use false: nothing for this mapping.
bool pmap_source_custommap(pmap_source *s, pmap_record *x, parameter_mapping *m, double input, double *out,
                           bool *use);
// Handles one event in one record (learning, then dispatch).
void pmap_handle_event(pmap_record *x, parameter_map_event *e);
// Schedules the feedback of a mapping after a value set from an event.
void pmap_schedule_feedback(pmap_record *x, parameter_map_event *e, const parameter_mapping *m);
// Feedback state of a record (the outgoing objects), freed with it.
void pmap_feedback_free(pmap_record *x);
// Sends all views of the owner the message (and the record's repaint of the focus).
void pmap_views_send(void *toppatcher, symbol *message, long argc, void **args);
// Forgets the 14-bit memory (tests start clean).
void pmap_midi_reset();

// ---- modes (mappingmodes.cpp) ----
enum class Transfer { value, skip, stop };
Transfer pmap_transfer(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double *value);
long pmap_takeover(pmap_record *x, parameter_mapping *m, double *input);
long pmap_relative(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double *input);
double pmap_scale(const parameter_mapping *m, double input);
long pmap_trigger(pmap_record *x, parameter_mapping *m, double input, double *value);
long pmap_set_value(pmap_record *x, parameter_map_event *e, parameter_mapping *m, double value);
const char *pmap_mode_name(long mode);
const char *pmap_relative_name(long mode);
const char *pmap_trigger_name(long mode);
// The parameter's current value (real or normalised); false when it cannot be read.
bool pmap_param_value(void *patcher, symbol *parameter, bool normalised, double *out);

// ---- entry points and the mappings object (mappingobject.cpp) ----
void pmap_classes_init();
// The mapping entries of the service registry and the canvas's mapping hooks.
void pmap_services_install();
long parameter_map_getcount(void *patcher, symbol *source);
long parameter_map_setlearnsource(void *patcher, symbol *source, long on);
long parameter_map_getlearning(void *patcher, symbol **source);
long parameter_map_hasmapping(void *patcher, symbol *source, symbol *parameter);
long parameter_map_removemapping(void *patcher, symbol *source, symbol *parameter);
long parameter_map_loadfromdictionary(void *patcher, dictionary *d, long flag);
long parameter_map_savetodictionary(void *patcher, dictionary *d);
long parameter_map_readfile(void *patcher);
long parameter_map_writefile(void *patcher);
// A patcher read from its file: its saved mappings (not an undo step).
void parameter_map_readpatcher(void *patcher, dictionary *d);

}  // namespace kiv::params
