// Links in a patcher's message bar: a link text "kiv:<message>" is sent to the
// global `kiv` object. The text comes from patcher content (pending errors set
// by patcher files and scripts), so only messages that open documentation run;
// any other selector is refused with a console error.
#pragma once

#include "kiv/types.h"

namespace kiv {

// The selectors a message-bar link may send to `kiv`.
bool errorlink_allowed(symbol *selector);

}  // namespace kiv

KIV_BEGIN_DECLS
// Handles a clicked message-bar link of the patcher; answers 1 when a message
// was sent, 0 when the text was ignored or refused.
KIV_API long jpatcher_openerrorlink(void *patcher, const char *text);
KIV_END_DECLS
