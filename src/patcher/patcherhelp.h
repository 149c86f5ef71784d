// How a patcher presents itself to the user: base name, help name, inspector
// title, the box context menu items and the debugger close check.
#pragma once

#include <string>

#include "patcher/model.h"

namespace kiv {

// The name without a patcher-file suffix; else the title; else "patcher".
std::string patcher_basename(jpatcher *p);
// `getmenuclassname`.
symbol *patcher_getmenuclassname(jpatcher *p, symbol **out);
// `helpname`: the base name when the patcher stands alone or has a help file
// ("<base>.kivhelp" or "<base>.help" on the search path), else "patcher" for
// an object box and the holding box's class name otherwise. buf holds 512 bytes.
void patcher_helpname(jpatcher *p, char *buf);
// `inspector_title`: "<name> inspector".
symbol *patcher_inspector_title(jpatcher *p, symbol **out);
// `contextmenu`: with *item 0 fills names (room for two) and sets *item to
// their count; otherwise acts on the chosen item.
void patcher_contextmenu(jpatcher *p, long *item, symbol **names);
// `forbidclose`: 1 (after an obtrusive error) while the debugger is paused in
// one of the patcher's objects or its subpatchers' objects, else 0.
long patcher_forbidclose(jpatcher *p);

}  // namespace kiv
