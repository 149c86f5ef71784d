// The view's Undo and Redo commands: enabled by the patcher's history, with
// the entry's name in the menu text, replaying through the controller.
#include "boxes/undo.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using UndoCommandsTest = ViewTest;

atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

TEST_F(UndoCommandsTest, UndoAndRedoFollowTheHistory) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    void *c = p->controller;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 0);
    EXPECT_EQ(object_commandenabled(v, gensym("redo")), 0);
    dictionary *d = dictionary_fromjsonstring(R"({"kivclass":"vbox","id":"made","patching_rect":[20,20,50,20]})");
    void *b = jpatchercontroller_createobject(c, d, 0);
    object_free(d);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 1);
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("insertobject"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    object_handlecommand(v, gensym("undo"), nullptr, nullptr, nullptr);
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("made")), nullptr);
    EXPECT_EQ(object_commandenabled(v, gensym("undo")), 0);
    EXPECT_EQ(object_commandenabled(v, gensym("redo")), 1);
    object_handlecommand(v, gensym("redo"), nullptr, nullptr, nullptr);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("made")), nullptr);
}

}  // namespace
}  // namespace kiv::test
