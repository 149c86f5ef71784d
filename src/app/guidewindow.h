// The user guide's window (Help > Documentation): Markdown shown as
// formatted text. Main thread only.
#pragma once

#include <string>

namespace kiv {

class HypertextView;
class MarkupComponent;

// Lays Markdown out into the view: headings, paragraphs, list items, code
// blocks and inline code, bold text and links; the marks are not shown.
void guide_render_markdown(HypertextView &view, const std::string &markdown);
// Opens (or brings to the front) the window showing the Markdown file; false
// when there is no display or the file cannot be read.
bool guidewindow_open(const std::string &file);
// Closes it (nothing when it is not open).
void guidewindow_close();
// The window's content while it is open, else null (tests).
MarkupComponent *guidewindow_content();

}  // namespace kiv
