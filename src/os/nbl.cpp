// No matrix engine ships with the runtime: the facade starts empty.
#include "os/nbl.h"

namespace kiv::os::nbl {
namespace {
Engine *g_engine = nullptr;
}
Engine *engine() { return g_engine; }
void set_engine(Engine *e) { g_engine = e; }
}  // namespace kiv::os::nbl
