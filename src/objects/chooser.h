// The `chooser` box's seam to the file database: the search that lists the
// files of a collection or a file kind. Until the database provides it, no
// search answers (a chooser set to a collection lists nothing).
#pragma once

struct dictionary;

namespace kiv {

// Fills `results` for a query text; results count only when the dictionary
// then holds "sqlresult": an array of dictionaries with the strings
// "_filename", "_path" and "_type".
using ChooserSearch = void (*)(const char *query, dictionary *results);

// Installs the search (null: none); answers the one installed before.
ChooserSearch chooser_setsearch(ChooserSearch search);

}  // namespace kiv
