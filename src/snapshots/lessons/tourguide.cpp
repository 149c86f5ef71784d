// The guided tour.
#include "snapshots/lessons/lessoninstall.h"

namespace kiv::lessons {

void tours_install() {}

}  // namespace kiv::lessons
