// Page values to the engine's values and back (the page's process).
#pragma once

#include "os/webengine/cef_v8.h"

namespace kiv {

CefRefPtr<CefValue> cefvalue_fromv8(CefRefPtr<CefV8Value> value);
// Needs a current script context (entered, or the running one).
CefRefPtr<CefV8Value> cefvalue_tov8(CefRefPtr<CefValue> value);

}  // namespace kiv
