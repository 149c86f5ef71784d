// The seams the style system fills in other layers: the box layer's
// local-value test and the theme files' style defaults.
#include "graphics/styles.h"
#include "graphics/styles_internal.h"

namespace kiv {

void styles_box_seams_install();
void styles_theme_seams_install();

void styles_seams_install() {
    styles_box_seams_install();
    styles_theme_seams_install();
}

}  // namespace kiv
