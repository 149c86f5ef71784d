// Installers of the result-view box classes (no UI library headers).
#pragma once

namespace kiv {

void results_install();
void objectsearch_install();
void photogrid_install();
void draglist_install();
void playcircle_install();

}  // namespace kiv
