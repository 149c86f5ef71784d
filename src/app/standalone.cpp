// Standalone start-up: the collective named after the program, looked for in
// the program's folder, decides at start-up whether the program is the
// editing environment or a standalone application, and is loaded by a
// deferred call when it is.
#include "app/standalone.h"

#include <atomic>

namespace kiv {

namespace {
std::atomic<bool> g_standalone{false};
std::atomic<bool> g_found{false};
std::atomic<bool> g_noclose{false};
}  // namespace

bool standalone_isstandalone() { return g_standalone.load(); }
void standalone_setstandalone(bool on) { g_standalone.store(on); }
bool standalone_collectivefound() { return g_found.load(); }
bool standalone_cantclosetoplevelpatchers() { return g_noclose.load(); }
void standalone_setcantclosetoplevelpatchers(bool on) { g_noclose.store(on); }

void standalone_reset_for_tests() {
    g_standalone.store(false);
    g_found.store(false);
    g_noclose.store(false);
}

}  // namespace kiv
