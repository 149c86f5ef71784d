// Process messages on the wire between the runtime and a page's process.
#pragma once

#include "os/webengine/cef_app.h"

// The message as the parameters of a WebKit user message: "(say)".
GVariant *cefmessage_to_variant(const CefProcessMessage &message);
// A message read back from a user message's name and parameters.
CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params);
