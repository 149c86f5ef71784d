// The patcher and box subsystems' entries in the service registry and in the
// kernel's and data layer's seams, installed by patcher_classes_init.
#include "boxes/defaults.h"
#include "data/dicthelpers.h"
#include "kernel/attribute.h"
#include "kernel/services.h"
#include "kiv/jpatcher.h"
#include "patcher/model.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// The object an object box holds (null for an interface object, which is its own object).
void *box_heldobject(void *x) {
    jbox *b = as_box(x);
    return b && b->object && b->object != b ? b->object : nullptr;
}

long modernui_loading() { return jpatcher_dictionary_modernui(nullptr); }

}  // namespace

void patcher_seams_install() {
    Services &s = services();
    s.patcher.jbox_get_patcher = &jbox_get_patcher;
    s.boxes.jbox_get_fontname = &jbox_get_fontname;
    s.boxes.jbox_get_fontsize = &jbox_get_fontsize;
    attribute_seams().box_heldobject = &box_heldobject;
    dicthelper_seams().modernui = &modernui_loading;
    defaults_install();
}

}  // namespace kiv
