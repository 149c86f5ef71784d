// The view's editing services: file-type answers, tinges, text editing,
// components, box layers, progress, mouse listeners, screens and tabs.
#include "graphics/uitime.h"
#include "kernel/kernel.h"
#include "kiv/patcherview.h"
#include "patcher/patcher.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using ServicesTest = ViewTest;

// The argument for view() in tests that need no window. A view made with it stays invisible even
// when its tab is selected.
atom no_window() {
    atom a;
    atom_setsym(&a, gensym(""));
    return a;
}

// The method writes into the caller's buffer. The buffer starts as "?", so an answer that never
// came shows up as a wrong extension and not as random bytes.
std::string defext(void *v) {
    char ext[64] = "?";
    object_method(v, gensym("getdefext"), ext);
    return ext;
}

TEST_F(ServicesTest, DefaultExtensionFollowsTypeAndHelpFiles) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    p->filename = gensym("");
    std::string plain = defext(v);
    // Whatever suffix the type table gives the patcher's type.
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain[0], '.');
    p->filename = gensym("synth.help");
    EXPECT_EQ(defext(v), ".kivhelp");
    // Going back to another name must bring back the type's own suffix, so the answer follows the
    // current filename and is not kept from the call before.
    p->filename = gensym("synth.txt");
    EXPECT_EQ(defext(v), plain);
    short count = 0;
    uint32_t *types = nullptr;
    // Allocates the list, which the caller frees. It holds just one entry, the type of this
    // patcher itself.
    object_method(v, gensym("gettypelist"), &count, &types);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], jpatcher_getfiletype_fourcc(p));
    sysmem_freeptr(types);
    int32_t handled = 0;
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("rawsave"), &handled))), -1);
    object_free(v);
}

TEST_F(ServicesTest, UnregisteredTypeGivesKivpat) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    // A class namespace of its own gives a type that no suffix is registered for.
    symbol *ns = p->classnamespace;
    p->classnamespace = gensym("zzzzq");
    // Checks the derived type first. If the rule that makes types from namespaces changes, the
    // test stops here and not at a puzzling suffix.
    ASSERT_EQ(jpatcher_getfiletype(p), gensym("qZZZ"));
    EXPECT_EQ(defext(v), ".kivpat");
    p->filename = gensym("synth.help");
    // The help suffix is decided by the filename, even when the type has no registered suffix.
    EXPECT_EQ(defext(v), ".kivhelp");
    // Put back before the view is freed, so the rest of the test's clean-up sees the patcher as it
    // was loaded.
    p->classnamespace = ns;
    object_free(v);
}

TEST_F(ServicesTest, TingesKeptOnlyWhenAskedAndNotForObjectsThatTingeThemselves) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 10, 10), vbox_json("b", 100, 10)}));
    t_patcherview *v = view(p, {no_window()});
    // Fading runs on a clock that the test moves with advance(), so the fade needs no real
    // waiting. The last line switches it off again for the tests that follow.
    kiv::ui::test_clock(true);
    atom ids[2];
    atom_setsym(&ids[0], gensym("a"));
    atom_setsym(&ids[1], gensym("nosuchbox"));
    // Sends "tinge" with n atoms. The integers travel as pointer-sized arguments, hence the casts.
    // The last one, keep, decides whether the tinge is returned to the caller or left to fade with
    // null as the answer.
    auto tinge = [&](long n, atom *av, long keep) {
        return object_method(v, gensym("tinge"), reinterpret_cast<void *>(n), av, nullptr, reinterpret_cast<void *>(0L),
                             reinterpret_cast<void *>(0L), reinterpret_cast<void *>(keep));
    };
    // Two atoms but one tinge, because the second name finds no box and is skipped.
    EXPECT_EQ(tinge(2, ids, 0), nullptr);
    EXPECT_EQ(v->canvas->getTinges().size(), 1u);
    auto *kept = static_cast<kiv::views::TingeComponent *>(tinge(1, ids, 1));
    ASSERT_NE(kept, nullptr);
    EXPECT_DOUBLE_EQ(kept->area.x, 6);  // the box's rectangle grown by 4
    EXPECT_EQ(v->canvas->getTinges().size(), 2u);

    // An object that shows the tinge itself, and a name that finds nothing: no tinge.
    void *self = new_client(true);
    made.push_back(self);
    atom other[2];
    atom_setsym(&other[0], gensym("nosuchbox"));
    atom_setobj(&other[1], self);
    EXPECT_EQ(tinge(2, other, 1), nullptr);
    EXPECT_EQ(v->canvas->getTinges().size(), 2u);
    EXPECT_EQ(tinge(0, ids, 1), nullptr);

    // The unkept tinges fade out by themselves and go with the next tinge; the kept one stays.
    EXPECT_EQ(tinge(1, ids, 0), nullptr);
    kiv::ui::advance(2100);
    EXPECT_EQ(tinge(1, ids, 0), nullptr);
    EXPECT_EQ(v->canvas->getTinges().size(), 2u);
    EXPECT_DOUBLE_EQ(kept->getLevel(), 0.5);
    // "fadetinge" with a negative mode removes a kept tinge at once.
    object_method(v, gensym("fadetinge"), kept, reinterpret_cast<void *>(-1L));
    // What remains is the fading tinge from the last call.
    EXPECT_EQ(v->canvas->getTinges().size(), 1u);
    object_free(v);
    kiv::ui::test_clock(false);
}

TEST_F(ServicesTest, BeginEditBoxClearsTheSelectionFirst) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 10, 10), vbox_json("b", 100, 10)},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = view(p, {no_window()});
    patcherview_selectbox(v, box(p, "a"));
    patcherview_selectbox(v, box(p, "b"));
    patcherview_selectline(v, jpatcher_get_firstline(p));
    EXPECT_EQ(patcherview_isboxselected(v, box(p, "b")), 1);
    EXPECT_EQ(v->canvas->getSelectedPatchlineSet().getNumSelected(), 1);
    atom a;
    atom_setsym(&a, gensym("b"));
    // Both the boxes and the cord are deselected, and b is no exception although it is the box to
    // be edited.
    object_method_typed(v, gensym("begineditbox"), 1, &a, nullptr);
    EXPECT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 0);
    EXPECT_EQ(v->canvas->getSelectedPatchlineSet().getNumSelected(), 0);
    // A name that finds no box changes nothing.
    patcherview_selectbox(v, box(p, "a"));
    atom_setsym(&a, gensym("nosuchbox"));
    object_method_typed(v, gensym("begineditbox"), 1, &a, nullptr);
    EXPECT_EQ(patcherview_isboxselected(v, box(p, "a")), 1);
    patcherview_clearselection(v);
    EXPECT_EQ(patcherview_isboxselected(v, box(p, "a")), 0);
    object_free(v);
}

TEST_F(ServicesTest, ComponentsLayersAndProgressOfBoxes) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 10, 10)}));
    t_patcherview *v = view(p);
    jbox *b = box(p, "a");
    juce::Component *out = nullptr;
    // These messages hand back their component through a pointer argument and not as the return
    // value.
    object_method(v, gensym("patchercomponent"), &out);
    EXPECT_EQ(out, v->canvas);
    object_method(v, gensym("patchercontentcomponent"), &out);
    EXPECT_EQ(out, v->canvas->getContent());
    object_method(v, gensym("getcomponent"), &out);
    EXPECT_EQ(out, v->frame);
    object_method(v, gensym("boxcomponent"), b, &out);
    EXPECT_EQ(out, v->canvas->findBoxComponent(b));

    // A local component that the test owns. The view must let go of it before it goes out of
    // scope, so "forgetcontainedcomponent" comes first and detaches it without deleting it.
    juce::Component inside;
    object_method(v, gensym("setcontainedcomponent"), b, &inside);
    object_method(v, gensym("getcontainedcomponent"), b, &out);
    EXPECT_EQ(out, &inside);
    EXPECT_EQ(inside.getParentComponent(), v->canvas->findBoxComponent(b));
    object_method(v, gensym("forgetcontainedcomponent"), b);
    object_method(v, gensym("getcontainedcomponent"), b, &out);
    EXPECT_EQ(out, nullptr);

    EXPECT_NE(object_method(v, gensym("getboxlayer"), b, gensym("bg")), nullptr);
    // Success is 0, which arrives as a null pointer; failure is -1. Once the layer is removed a
    // second removal fails, and so does naming the patcher where a box is expected.
    EXPECT_EQ(object_method(v, gensym("invalidateboxlayer"), b, gensym("bg")), nullptr);  // 0
    EXPECT_EQ(object_method(v, gensym("removeboxlayer"), b, gensym("bg")), nullptr);      // 0
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("removeboxlayer"), b, gensym("bg")))), -1);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("invalidateboxlayer"), p, gensym("bg")))), -1);

    double value = 0.25;
    // The progress value is passed by address, so the variable has to stay alive until
    // "stopprogress".
    object_method(v, gensym("startprogress"), b, &value);
    EXPECT_TRUE(v->canvas->findBoxComponent(b)->progressShown());
    object_method(v, gensym("stopprogress"), b);
    EXPECT_FALSE(v->canvas->findBoxComponent(b)->progressShown());

    object_method(v, gensym("disableui"), reinterpret_cast<void *>(1L));
    EXPECT_TRUE(v->canvas->getDisableScreen()->isVisible());
    object_method(v, gensym("devicestate"), reinterpret_cast<void *>(2L), reinterpret_cast<void *>(1L));
    EXPECT_TRUE(v->canvas->getFreezeScreen()->isVisible());
    // Only the last argument differs from the call before: 1 shows the freeze screen and 0 hides
    // it.
    object_method(v, gensym("devicestate"), reinterpret_cast<void *>(2L), reinterpret_cast<void *>(0L));
    EXPECT_FALSE(v->canvas->getFreezeScreen()->isVisible());
    object_free(v);
}

TEST_F(ServicesTest, RemovingAMouseListenerRemovesOnlyThatClients) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {no_window()});
    void *a = new_client(), *b = new_client();
    made.push_back(a);
    made.push_back(b);
    // Adding a client twice makes two entries, so four calls give a list of four.
    for (void *c : {a, b, a, b}) EXPECT_EQ(object_method(v, gensym("addmouselistener"), c), nullptr);
    EXPECT_EQ(linklist_getsize(v->mouseListeners), 4);
    // One call removes both of this client's entries and leaves the other client's two. A further
    // call finds nothing and answers -1, as does adding a null client.
    EXPECT_EQ(object_method(v, gensym("removemouselistener"), a), nullptr);
    EXPECT_EQ(linklist_getsize(v->mouseListeners), 2);
    for (void *item : kiv::list_items(v->mouseListeners))
        EXPECT_EQ(static_cast<kiv::views::PatcherviewMouseListener *>(item)->client, b);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("removemouselistener"), a))), -1);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("addmouselistener"), nullptr))), -1);
    object_free(v);
}

TEST_F(ServicesTest, SelectTabOutsideTabsBringsTheWindowForwardAndAnswersMinusOne) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    EXPECT_EQ(v->visible, 0);
    // The answer is -1 because there is no tab to select, yet the call has an effect: visible goes
    // from 0 to 1. The view without a window gets the same answer and stays invisible.
    EXPECT_EQ(patcherview_selecttab(v), -1);
    EXPECT_EQ(v->visible, 1);
    EXPECT_TRUE(v->canvas->isShowing());
    t_patcherview *bare = view(p, {no_window()});
    EXPECT_EQ(patcherview_selecttab(bare), -1);
    EXPECT_EQ(bare->visible, 0);
    object_free(bare);
    object_free(v);
}

TEST_F(ServicesTest, FindsTheViewUnderAScreenPoint) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[100.0,100.0,300.0,200.0])", {}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    // Taken after "vis", once the canvas has its place on the screen. The lookup uses screen
    // coordinates and not patcher units.
    auto centre = v->canvas->getScreenBounds().getCentre();
    EXPECT_EQ(patcherview_findpatcherview(centre.x, centre.y), v);
    // A point far outside the window finds no view, and the answer is null.
    EXPECT_EQ(patcherview_findpatcherview(-5000, -5000), nullptr);
    double cx = 0, cy = 0;
    patcherview_centerofvisiblerect(v, &cx, &cy);
    EXPECT_GT(cx, 0);
    EXPECT_GT(cy, 0);
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
