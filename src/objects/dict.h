// The "dict" box class and the box-less "dictwrap" class over the dictionary holders.
#pragma once

namespace kiv {

// Registers "dict" in "box" and "dictwrap" in "nobox" (after the holders'
// class-wide values and list). Idempotent.
void dict_initclass();

}  // namespace kiv
