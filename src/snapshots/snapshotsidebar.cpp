// The snapshots sidebar. See snapshotsidebar.h.
#include "snapshots/snapshotsidebar.h"

namespace kiv::snapshots {

void snapshotsidebar_classes_init() {}

}  // namespace kiv::snapshots
