/* Parameters: the per-object parameter record ("param_object") and the
   functions by which a class and its objects take part in the parameter
   system (stored, recalled, automated and mapped values). */
#ifndef KIV_PARAMETER_H
#define KIV_PARAMETER_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Parameter types (parameter_type). */
enum {
    PARAM_TYPE_FLOAT = 0,
    PARAM_TYPE_INT = 1,
    PARAM_TYPE_ENUM = 2,
    PARAM_TYPE_BLOB = 3,
    PARAM_TYPE_FILE = 4
};

/* Unit styles (parameter_unitstyle). */
enum {
    PARAM_UNIT_INT = 0,
    PARAM_UNIT_FLOAT = 1,
    PARAM_UNIT_MS = 2,
    PARAM_UNIT_HZ = 3,
    PARAM_UNIT_DB = 4,
    PARAM_UNIT_PERCENT = 5,
    PARAM_UNIT_PAN = 6,
    PARAM_UNIT_SEMITONES = 7,
    PARAM_UNIT_MIDINOTE = 8,
    PARAM_UNIT_CUSTOM = 9,
    PARAM_UNIT_NATIVE = 10
};

/* Prepares a class for parameters before it is registered (sets the class's
   parameter flag, adds "parameter_enable", "parameter_mappable" and the
   "_parameter_" proxies). Always 0. */
KIV_API kiv_err class_parameter_init(class_record *c);
/* Adds the "_parameter_" proxies and "annotation_name" to a class; 0, or -1
   when the "attr_param" class is not registered. */
KIV_API kiv_err class_parameter_copyattrs(class_record *c);
/* Registers the parameter classes in their fixed order (once). */
KIV_API void param_object_initclass(void);

/* The info codes' attribute name (the empty symbol for a code with none),
   and the code of an attribute name (-1 for none). */
KIV_API symbol *parameter_info_codename(long code);
KIV_API long parameter_info_namecode(symbol *name);

/* Object side. object_parameter_init is object_parameter_init_flags with
   flags 0; flags bit 0: the type is fixed. 0, or -1 for an object that
   cannot carry a parameter. */
KIV_API kiv_err object_parameter_init(void *x, long type);
KIV_API kiv_err object_parameter_init_flags(void *x, long type, long flags);
/* The "parameter_enable" setter: makes the record on first use. */
KIV_API kiv_err object_parameter_enable_set(void *x, int64_t enable);

struct dictionary;

/* Message handlers installed by class_parameter_addmethod. */
KIV_API kiv_err parameter_default_int(void *x, int32_t value);
KIV_API kiv_err parameter_default_float(void *x, double value);
KIV_API kiv_err parameter_default_anything(void *x, symbol *s, long argc, atom *argv);
/* class_parameter_addmethod(class, function, selector, flags, [hooks...],
   argument types..., 0). Flags: 1 a pre method follows, 2 a post method
   follows, 4 the message function follows (fn is the real method), 0x8000
   fn is the message function itself. -2 for a null class. */
KIV_API kiv_err class_parameter_addmethod(class_record *c, method fn, const char *name, long flags, ...);
/* Per-class parameter defaults by info code (the class prototype's
   "##parameter_prototype##" dictionary). */
KIV_API kiv_err class_parameter_getinfo(class_record *c, long code, long *count, atom **atoms);
KIV_API kiv_err class_parameter_setinfo(class_record *c, long code, long count, atom *atoms);
KIV_API kiv_err object_parameter_free(void *x);
KIV_API kiv_err object_parameter_dictionary_process(void *x, struct dictionary *d);

/* What object_parameter_notify hands back: the info code (-1 for none) and
   the attribute's value (atoms the caller frees). */
typedef struct parameter_notify_data {
    int32_t code;
    int32_t count;
    atom *atoms;
} parameter_notify_data;

KIV_API long object_parameter_notify(void *x, symbol *s, symbol *msg, void *sender, void *data,
                                     parameter_notify_data *pd);
/* Settings by info code; codes 40, 41 and 42 read the value through the
   curve, normalised, and as held. */
KIV_API kiv_err object_parameter_getinfo(void *x, long code, long *count, atom **atoms);
KIV_API kiv_err object_parameter_setinfo(void *x, long code, long count, atom *atoms);
KIV_API long object_parameter_is_parameter(void *x);
KIV_API long object_parameter_is_initialized(void *x);
KIV_API long object_parameter_is_automated(void *x);
KIV_API long object_parameter_get_order(void *x);
KIV_API kiv_err object_parameter_wants_focus(void *x);
/* A parameter colour by name (four doubles); 0, or -1 with only the alpha written. */
KIV_API kiv_err object_parameter_color_get(void *x, symbol *name, double *rgba);
/* The text of default colour index (0..42), or the empty text. */
KIV_API const char *live_default_color_rgbastring(long index);
/* The 43 parameter colours: their count, the current colour of an index
   (all 0 out of range) and the name of an index (the empty symbol out of range). */
KIV_API long live_default_color_count(void);
KIV_API struct jrgba *live_default_color_rgba(struct jrgba *out, long index);
KIV_API symbol *live_default_color_symbol(long index);
/* Makes the built-in table the current palette. */
KIV_API void param_global_initializecolors(void);
/* A class attribute whose default follows a palette colour; 0. */
KIV_API kiv_err class_parameter_register_default_color(class_record *c, symbol *attrname, symbol *colorname);
/* The palette object ("param_global"), made on first use; freed at shutdown. */
KIV_API void *param_global_getinstance(void);
KIV_API void param_global_free(void);
/* Registers a class attribute whose default follows a palette colour; flags
   bit 0: the colour goes to the style "param_global_style" instead of the
   named object defaults. 0. */
KIV_API kiv_err param_global_registerdefaultcolor(class_record *c, symbol *attrname, symbol *colorname, long flags);
/* The patcher class's colours that follow the palette (cords, inlets and
   outlets, the backgrounds through the style). */
KIV_API void param_global_registerpatchercolors(void);

/* How a class describes the range of its objects (class_parameter_mappable).
   flags: bits 0-3 the range kind (1 Enum 0/1, 2 Enum off/on, 3 Enum by the
   class, 4 Int 0..127, 5 Int 0..255, 6 Int by the class); bit 4 the class
   overrides the range. override_kind: 1 minimum and maximum attributes
   (first, second: their names; first byte of third: read-only), 2 a size
   attribute (first: its name; first byte of second: read-only), 3 functions
   (first: getter, second: setter, third: name of an attribute to watch). */
typedef struct parameter_mappable_info {
    int32_t flags;
    int32_t override_kind;
    void *first;
    void *second;
    void *third;
    long (*hasminmax_getter)(void *x);
    void (*hasminmax_setter)(void *x, long value);
    kiv_err (*enum_getter)(void *x, long *count, atom **atoms);
    kiv_err (*enum_setter)(void *x, long count, atom *atoms);
} parameter_mappable_info;

KIV_API void class_parameter_mappable(class_record *c, parameter_mappable_info *info);
KIV_API long object_parameter_hasminmax_true(void *x);
KIV_API long object_parameter_hasminmax_false(void *x);

/* Values. which: 1 the automation value, 2 nothing, other the current value;
   form: 0 normalised, 2 through the exponent curve, other as held. */
KIV_API kiv_err object_parameter_value_get(void *x, long which, long form, double *value);
/* kind: 0 from the normalised value, 1 from the real value, 2 read both, 3
   and 4 as 0 and 1 without telling the owner; both doubles are updated. */
KIV_API kiv_err object_parameter_value_set(void *x, long kind, double *normalised, double *real, long user);
KIV_API kiv_err object_parameter_value_getvalueof(void *x, long *count, atom **atoms);
KIV_API kiv_err object_parameter_value_setvalueof(void *x, long count, atom *atoms, long user);
KIV_API kiv_err object_parameter_value_setvalueof_nonotify(void *x, long count, atom *atoms, long user);
KIV_API void object_parameter_value_changed(void *x, long user);
KIV_API void object_parameter_value_changed_nonotify(void *x, long user);
KIV_API kiv_err object_parameter_current_to_initial(void *x);

/* The outside host's items of an object's locked context menu (names,
   shortcut texts and check flags, at most 256), and the action of item i. */
KIV_API kiv_err object_parameter_getcontextmenu(void *x, long *count, symbol **names, symbol **shortcuts,
                                                char *checks);
KIV_API kiv_err object_parameter_contextmenuaction(void *x, long item);
/* Whether a parameter attribute applies to a record (1) or not (0). */
KIV_API long param_object_attr_applies(void *record, symbol *name);

/* The display text of a value in a new 256-byte block (freed by the caller;
   the owner's valuetostring when it has one); the value of a display text
   (always the built-in reading). -1 while parameter mode is off. */
KIV_API kiv_err object_parameter_string_get(void *x, double value, char **text);
KIV_API kiv_err object_parameter_stringtovalue(void *x, double *value, const char *text);

/* Shows the object's "_parameter_" proxies that suit its parameter type, and
   hides them all again. */
KIV_API void object_parameter_showattrs(void *x);
KIV_API void object_parameter_hideattrs(void *x);
/* Whether the object runs inside the outside sequencer host (its plug device
   is a "kfl_device" or "liveowner"), or inside the audio plug-in host. */
KIV_API long object_parameter_is_in_Live(void *x);
KIV_API long object_parameter_is_in_kivtilde(void *x);

KIV_END_DECLS

#endif
