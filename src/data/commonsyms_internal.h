// Internal view of the table of common symbols: the builder shared by the two
// exported calls and what tests need to watch and repeat the build.
#pragma once

#include "kiv/commonsyms.h"

namespace kiv {

// The table, built on first use; null when it could not be built.
common_symbols_table *common_symbols_table_get();

// How many times a table has been built and published.
int common_symbols_build_count();

// Tests only: forgets the published table (without freeing it, since readers
// may hold it) so that the next call builds a new one.
void common_symbols_forget_for_test();

}  // namespace kiv
