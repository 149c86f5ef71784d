// Canvas updates for model notifications that change how boxes draw: a cord
// that comes or goes changes the look of its boxes' iolets (connected ones are
// drawn filled), so their cached frame layers are redrawn. Main thread only.
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::views {

void PatcherComponent::patchlineEndsChanged(void *cord) {
    auto *l = static_cast<jpatchline *>(cord);
    invalidateCordIndex();
    if (!l || !object_is_valid(l)) return;
    for (jbox *b : {l->box1, l->box2}) {
        if (BoxComponent *bc = b ? findBoxComponent(b) : nullptr) {
            bc->invalidateBoxLayer(gensym("#framelayer"));
            bc->repaint();
        }
    }
}

}  // namespace kiv::views
