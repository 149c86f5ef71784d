// The object side of the parameter API: making an object's parameter record
// and switching parameter mode on and off.
#include "kiv/parameter.h"
#include "parameters/paramobject.h"

kiv_err object_parameter_init(void *x, long type) { return object_parameter_init_flags(x, type, 0); }

kiv_err object_parameter_init_flags(void *, long, long) { return KIV_ERR_GENERIC; }

kiv_err object_parameter_enable_set(void *, int64_t) { return KIV_ERR_GENERIC; }

long object_parameter_is_in_Live(void *) { return 0; }
long object_parameter_is_in_kivtilde(void *) { return 0; }
