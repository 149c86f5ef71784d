// The "jweb" box: a web page in a patcher, drawn off-screen into the box in
// every view that shows it; it loads URLs and files and reports load events,
// address and title out of its outlet, and can name its window after the page.
#pragma once

struct jgraphics;

namespace kiv {

void jweb_classinit();
// Draws the placeholder of a box of width w and height h (shown while there is no page).
void jweb_paint_placeholder(void *box, jgraphics *g, double w, double h);
// The box's browser client (made with its first view), or null.
class KivCefClient *jweb_client(void *box);

}  // namespace kiv
