// The view side's entry to the controller's typing step: the edited box is
// retyped from its text field with the view as the controller's current view.
#include "boxes/controlleredits.h"

using namespace kiv;

KIV_API long jpatchercontroller_entertext(void *x, void *view, void *box, long fixwidth) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !box) return -1;
    void *before = c->view;
    jpatchercontroller_setpatcherview(c, view);
    atom av[2];
    atom_setobj(&av[0], box);
    atom_setlong(&av[1], fixwidth);
    const long r = long(reinterpret_cast<intptr_t>(m_entertext(c, gensym("entertext"), 2, av)));
    jpatchercontroller_setpatcherview(c, before);
    return r;
}
