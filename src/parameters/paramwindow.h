// The parameters window of a hub ("param_hub_window") and the table box in it
// ("param_hub_windata"): one row per parameter record, 21 columns, edits as
// undo steps of the owner patcher, and a column layout kept across runs.
#pragma once

#include "kiv/dataview.h"
#include "kiv/types.h"

struct dictionary;
struct class_record;

namespace kiv::params {

struct param_object;
struct param_hub;

// Registers the table box (in "box") and the window (in "nobox"), once.
void param_hub_windata_classinit();
void param_hub_window_classinit();

// The table's operations (the window calls them).
void param_hub_windata_addrows(void *box, long count, param_object **records);
void param_hub_windata_clear(void *box);
// A new dictionary owned by the caller: columns shown, widths, sort.
dictionary *param_hub_windata_getstate(void *box);
void param_hub_windata_setstate(void *box, dictionary *state);
// The table's data view (null without one).
jdataview *param_hub_windata_dataview(void *box);
// Whether the tool cells copy their mark from the images drawn once per
// state (the default) or draw it afresh at every paint (tests compare both).
void param_hub_windata_keepmarks(bool keep);

// The window of a hub: made with the hub's records.
void *param_hub_window_new(param_hub *hub);
void param_hub_window_addrows(void *window, long count, param_object **records);

// The window a hub shows now (null when none).
void *param_hub_window_of(param_hub *hub);

// Forgets the remembered rectangle (tests start a fresh run).
void param_hub_window_reset();

}  // namespace kiv::params
