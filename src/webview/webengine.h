// Starting and ending the web engine: the first web view starts it once; the
// application's shutdown ends it. The pump (eventloop.h) drives its work.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Starts the engine on the first call (later calls only count); 0.
int64_t cef_startup();
// Ends the engine when it was started; nothing otherwise. 0.
int64_t cef_shutdown_once();
// False when the engine could not be started ("cweb: CEF is not available!"
// was posted); true before the first start and after a good one.
bool cef_available();
int64_t cef_startup_count();

// "<folder of the running executable>/resources/support/CEF/Kiv Helper.exe".
std::string cef_helperpath();
// The preferences folder followed by "/CEF"; without a preferences folder a
// private temporary folder (0700) made for this process, followed by "/CEF".
std::string cef_cachepath();
// The proxy preference as the engine may use it: trimmed, host[:port] or
// scheme://host[:port]; empty (refused) for anything else, a user name or
// password among it.
std::string cef_proxy_server(const char *text);

// Fills the application's shutdown step that ends the engine.
void webview_install();

}  // namespace kiv
