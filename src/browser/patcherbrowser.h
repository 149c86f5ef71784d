// The patcher browser (`patcherbrowser`, `browserdragger`) and its search
// field (`browsersearchfield`): see patcherbrowser.cpp and searchfield.cpp.
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace juce {
class Component;
}

namespace kiv {

// Registers `patcherbrowser` (box), `browserdragger` (nobox) and the search
// field. Idempotent.
void patcherbrowser_install();
void browsersearchfield_install();

// Opens a patcher browser over a patcher view for the category's owner in the
// class namespace: its window with the search field, tabs, results and
// details, bound to a new browser model; a browser already open over the view
// is closed first. The browser, or null when the category has no owner.
void *patcherbrowser_open(void *view, symbol *classnamespace, symbol *category);
// The browser open over a view, or null.
void *patcherbrowser_findbyview(void *view);
// The file database took new rows: every owner gathers its base results
// again, and each open browser reloads its tabs and runs its query again.
void patcherbrowser_databasechanged();

// A subcategory's menu text: every "&" removed, the blanks kept.
std::string patcherbrowser_menutext(const char *text);
// The items of a tab's subcategory menu.
std::vector<std::string> patcherbrowser_subcategorymenu(void *browser, long tab);

// Parts of an open browser (tests): its window patcher; the boxes "label",
// "search", "results", "tabs", "details", "rule", "gridarea", "listarea",
// and its "model"; and laying it out again.
void *patcherbrowser_window(void *browser);
void *patcherbrowser_part(void *browser, const char *name);
void patcherbrowser_layout(void *browser);
// The search field's editor in its newest view.
juce::Component *browsersearchfield_editor(void *box);

}  // namespace kiv
