// What a page's "kiv:" and "kivmessage:" addresses do: the rest of the address,
// cut at its slashes, becomes a message (out of the box's outlet for
// kivmessage, to the global kiv object for kiv), and the documentation page's
// search link sends the page back to itself with the search's parameters.
// Also: which pages the runtime trusts (local files of the application and
// the packages it comes with; never those of packages the user installed).
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv {

// The rest cut into segments at unescaped slashes, each decoded ("+" is a
// blank, %XX a byte); a segment over 1023 bytes is cut there with a warning.
std::vector<std::string> urlpath_segments(const char *rest);
// One decoded segment as an atom: numbers become integers or floats, the
// rest symbols.
void urlpath_segment_atom(const std::string &segment, atom *out);
// Sends the rest's atoms: out of outlet as "kivmessage ..." for the scheme
// kivmessage, else as a message to the global kiv object.
void urlpath_tomessage(void *outlet, const char *scheme, const char *rest);
// The search link: the page at url (a file: URL) is sent "read" with
// "?search_results=<results file>&query=<the rest's last segment>".
void refwindowsearch_rewriteurl(void *web, const char *url, const char *rest);

// True for a file: URL naming a file inside the application's folder, its
// resources folder or a package root other than the user packages folder
// (after resolving links and ".."), the pages the runtime trusts.
bool webview_url_trusted(const char *url);
// Sets the folders trusted besides the application's and the packages' (tests).
void webview_set_trusted_folders(const std::vector<std::string> &folders);

}  // namespace kiv
