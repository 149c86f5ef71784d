// The `nbl.movie` player over the movie layer: see nblmovie.cpp.
#pragma once

namespace kiv {

// Registers `nbl.movie` (box namespace), its output matrix class and its read
// notice, and fills the image readers' movie seam. Idempotent; nothing when a
// library registered `nbl.movie` first.
void nblmovie_install();

}  // namespace kiv
