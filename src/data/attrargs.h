// The "@name value" groups of arguments, read into dictionaries and applied
// to objects, and the class defaults file read beside them.
#pragma once

namespace kiv {

// Installs attr_args_offset and attr_args_dictionary into
// dictionary_attribute_seams(). Idempotent (the seams are set again on every
// call). Start-up slot "dictionaries", after the dictionary class.
void attrargs_init();

// The files layer calls this when the search path changes: a class defaults
// file ("transform-defaults.json") that was not found is looked for again.
void attr_defaults_searchpath_changed();
// Frees the kept class defaults and forgets that the file was not found, so
// that the next need reads the file again (tests).
void attr_defaults_reset();

}  // namespace kiv
