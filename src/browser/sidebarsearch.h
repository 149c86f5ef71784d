// The sidebar's search page: a small hidden patcher holding a web box that
// shows "t31search.client.html" and a "searchhandler" box that carries out
// what the page asks (open a file, a help patcher, documentation, a web
// address, a package page, close the sidebar); the page talks to the one
// search server of the program ("sidebarsearchserver", a hidden patcher
// with a "node.script" box), and is told the server's port once loaded.
// Main thread, except a load's end, which may arrive from another thread.
#pragma once

#include "kiv/kiv.h"

namespace kiv {

// A new sidebar search for the drawer of ownerview (may be null): builds the
// page patcher and its view, gets or makes the server and starts it when it
// is not running.
void *sidebarsearch_new(void *ownerview);
void *sidebarsearch_new_entry(symbol *s, long argc, atom *argv);
// Its patcher view, web box and page patcher (null for anything else).
void *sidebarsearch_view(void *search);
void *sidebarsearch_webbox(void *search);
void *sidebarsearch_patcher(void *search);
// The single search server (made on first use, freed at quit) and the
// object of its script box.
void *sidebarsearchserver_get();
void *sidebarsearchserver_script(void *server);
// Fills the drawer's search page.
void sidebarsearch_install();

}  // namespace kiv
