// The action menu of a patcher view's tab (the menu definition "tab_actionmenu").
#pragma once

#include "kiv/jpopupmenu.h"
#include "kiv/kiv.h"

namespace kiv::views {

// Fills the popup menu and the result table; *outlist gets the element list
// of the last dynamic section that gave one. Answers the items walked.
long patcherview_tabmenu(void *view, t_jpopupmenu *menu, void **outlist);
// Sends the message of the chosen item (identifier as given to the menu).
void patcherview_tabmenu_result(void *view, long id);

}  // namespace kiv::views
