// The mappable range of a class: how an object's own range and the range of
// its parameter record stay the same.
#include "kiv/object.h"
#include "parameters/paramobject.h"

namespace kiv::params {

void parameter_minmax_enum_items(void *, param_object *) {}

}  // namespace kiv::params
