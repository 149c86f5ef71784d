// The mappings window and sidebar content of a top-level patcher's mappings
// ("parameter_map_window", with its table box "parameter_map_windata").
#pragma once

#include "kiv/dataview.h"
#include "kiv/types.h"

namespace kiv::params {

struct pmap_record;

// Registers both classes and the sidebar's Mappings tab maker (once).
void mappingswindow_classinit();
// A new window on the record's owner, attached to the record and filled.
void *pmap_make_window(pmap_record *r);
// Opens (or fronts) the record's own window; deferred to the main thread from elsewhere.
void pmap_open_window(pmap_record *r);

// What a window holds (null when it is not a window or holds none).
void *pmap_window_table(void *window);
void *pmap_window_tab(void *window);
symbol *pmap_window_filter(void *window);
jdataview *pmap_window_dataview(void *window);

}  // namespace kiv::params
