// The resampler's kernel tables: built in the second start-up stage, freed
// at quit (a call before the stage builds them itself).
#pragma once

namespace kiv {
void bitwrap_tables_build();
void bitwrap_tables_free();
bool bitwrap_tables_ready();
}  // namespace kiv
