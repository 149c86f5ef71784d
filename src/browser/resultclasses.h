// Installers of the result-view box classes (no UI library headers).
#pragma once

namespace kiv {

void results_install();
void objectsearch_install();
void photogrid_install();
void draglist_install();
void playcircle_install();

// A result-view box's watch of the patcher view it shows in, so that it hears
// the view's "free": "vis" moves the watch to the view (*watched keeps it),
// "invis" drops it.
void resultview_watch(void *box, void **watched, void *view);
void resultview_unwatch(void *box, void **watched, void *view);

}  // namespace kiv
