// Theme files carry the global style's colours ("styledefaults"): reading a
// theme applies them to the global style, writing one fills them in.
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "graphics/themes.h"

namespace kiv {

void styles_theme_seams_install() {
    themes::StyleSeams &s = themes::style_seams();
    s.apply = &style_dictionary_upgradefill;
    s.fill = &style_global_todictionary;
}

}  // namespace kiv
