// Refilling an enumerated command's menus in place.
#pragma once

#include "kiv/symbol.h"

namespace kiv::shell {

// Asks the enumerator of the command named `message` to fill each of its
// menus again without clearing them first, for an enumerator that replaces
// its own items and keeps those that did not change (the Window menu's list
// of windows). Menus that hold the command's items without being filled by
// it are cleared of them, as a rebuild does.
void command_refill(symbol *message);

}  // namespace kiv::shell
