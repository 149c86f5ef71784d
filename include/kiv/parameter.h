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
