// Process messages on the wire between the runtime and a page's process.
#pragma once

#include "os/webengine/cef_app.h"

// The message as the parameters of a WebKit user message: "(say)".
GVariant *cefmessage_to_variant(const CefProcessMessage &message);
// A message read back from a user message's name and parameters.
CefRefPtr<CefProcessMessage> cefmessage_from_variant(const char *name, GVariant *params);
// The same for a frame below the main one: "(stsay)", the message's name,
// the frame's identifier and address, and the arguments.
GVariant *cefmessage_to_variant_for_frame(const CefProcessMessage &message, uint64_t frame, const std::string &url);
// The frame a message's parameters name: 0 (the main frame) for the plain form.
uint64_t cefmessage_variant_frame(GVariant *params, std::string *url);
