// Starts the engine's page half in WebKit's web process (the web extension
// library's entry calls it): the command line the runtime gave the child
// (user_data, the switches as "as") and the application handler.
#pragma once

#include "os/webengine/cef_app.h"

void cef_renderer_start(void *web_extension, GVariant *user_data, CefRefPtr<CefApp> app);
