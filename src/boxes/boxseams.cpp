// The defaults of the box layer's calls into parts built later.
#include "boxes/boxseams.h"

namespace kiv {
namespace {

long islocal_default(void *, symbol *) { return 1; }
long isdefault_default(void *, symbol *) { return 0; }
void boxview_update_default(jbox *, symbol *) {}
long boxview_hittest_default(jbox *, void *, double, double, long *) { return -1; }
long prioritize_default() { return 0; }
long isselected_default(void *, jbox *) { return 0; }
long formattarget_default(jbox *, void *) { return 0; }
void debug_setvalue_default(const char *, long) {}

BoxSeams defaults() {
    // Filled by position, so the order must follow the fields of BoxSeams. The first two functions
    // share a signature, and the compiler would not notice them swapped.
    return BoxSeams{islocal_default,      isdefault_default,  boxview_update_default, boxview_hittest_default,
                    prioritize_default,   isselected_default, formattarget_default,   debug_setvalue_default};
}

BoxSeams g_seams = defaults();

}  // namespace

BoxSeams &box_seams() { return g_seams; }
// Assigns into the same object, so references already taken from box_seams stay valid and see the
// defaults.
void box_seams_reset() { g_seams = defaults(); }

}  // namespace kiv
