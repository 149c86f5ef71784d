// The browser model and the category owners it runs.
//
// A browser shows one category of files at a time; each category is served by
// an owner (a nobox object of its own class) that turns the browser's state
// (search text, chosen tab, options) into a query, filters and names the rows,
// and writes the details of an item. The model takes a state dictionary
// ({text, category, classnamespace, extra}), finds the owner through the
// registry below, runs the owner's query once per burst of requests (10 ms)
// and sends its clients the notification "results" with the dictionary
// {results: [{filename, kind, displayname, metadata}...]}.
//
// Every message of the model and the owners is a cant message (object_method).
#pragma once

#include <string>

#include <cstddef>

#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct atomarray;
struct dictionary;

namespace kiv {

using categoryowner_ctor = void *(*)(symbol *category, symbol *classnamespace);

// Registers the model class (once).
void browsermodel_install();
// A new model, registered in nobox under a fresh name; freed with object_free.
void *browsermodel_new();

// ---- owner registry ----
// Stores the constructor under the category (a later one replaces it).
void categoryowner_register(symbol *category, categoryowner_ctor ctor);
// The owner made for this category and class namespace (made on the first
// call, kept for the rest of the run), or null when no constructor is known.
void *categoryowner_find(symbol *category, symbol *classnamespace);

// The base-query pass of an owner: each base query's rows go to the owner's
// "baseresult" (index, two unused values, row) before the next is asked, then
// "finalize". Nothing for a null owner.
void categoryowner_basequery(void *owner);
// Tells every owner made so far that the file database changed
// ("databasechanged", for the owners that answer it): each gathers its base
// results again on its next pass.
void categoryowners_databasechanged();

// ---- the table of collections the owners share ----
long browsercollections_contains(symbol *filename, symbol *collection);
void browsercollections_listcontaining(symbol *filename, atomarray *list);
void browsercollections_rebuild();
// 1 when the notice came from the collection manager and the table was made again.
long collections_categoryowner_notify(void *sender, symbol *msg, void *data);

// ---- query and option helpers ----
// The search condition of a column: the text escaped for LIKE, then with
// quotes doubled so that no search text can end the SQL string literal.
void categoryowner_likefilter(char *out, size_t size, const char *column, symbol *text, long flags);
// The built-in-content condition, "" when built-in content is included.
void categoryowner_factoryfilter(char *out, size_t size, long include);
// The option check box of an owner (a one-item `radiogroup`) with its label,
// made in the browser window's patcher by the first `option_layout` and freed
// by `close`, and the browser window the owner's requests go to.
struct OptionToggle {
    void *checkbox = nullptr;
    void *label = nullptr;
    void *browser = nullptr;
};
enum class OptionToggleKind { content, objects };  // "Include Built-in Content" / "Show Math Operators"
// `option_layout`: remembers the browser, makes the two boxes at the
// rectangle's x and y when there are none (the owner attaches to the check
// box) and sets the check box to `value`.
void categoryowner_optiontoggle(void *owner, OptionToggle &t, void *browser, void *patcher, void *view, const rect *r,
                                long value, OptionToggleKind kind);
// True when the notice is the check box's "modified"; *value is then its state.
bool categoryowner_optiontoggle_modified(OptionToggle &t, void *sender, symbol *msg, long *value);
// Sends a request ("sendquery", "updatefiltertabs") to the remembered browser.
void categoryowner_optiontoggle_request(OptionToggle &t, const char *message);
// `close`: frees the check box and its label.
void categoryowner_optiontoggle_close(void *owner, OptionToggle &t);

// Stores the "## description ##" of a patcher's text under "description".
void categoryowner_textdescription(const char *text, dictionary *d);
// A result item's entry as text: a symbol or string as it is, any other atom
// as the runtime writes it; "" when the item or entry is missing.
std::string categoryowner_itemtext(dictionary *item, const char *key);

}  // namespace kiv
