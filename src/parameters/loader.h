// The loader that enters a parameter record into its hub holder's registry,
// and the placeholder a record becomes when its owner goes.
#pragma once

#include "parameters/paramobject.h"

namespace kiv::params {

// Registers the record under a unique long name and gives it its first value.
void param_loader(param_object *r);
// The owner was freed: the record becomes a placeholder (bogus 2) that keeps
// the box path and value, or is only let go when it was never loaded.
void param_owner_gone(param_object *r);
// Removes the record from its registry and reverse table without freeing it.
void param_record_unregister(param_object *r);

}  // namespace kiv::params
