// The view object's life: creation with its kinds of holder, the help
// patcher's place, showing and hiding, closing, and the closing policy.
#include "viewfixture.h"

#include "kernel/kernel.h"
#include "shell/jwind.h"

namespace kiv::test {
namespace {

using LifeCycleTest = ViewTest;

// Makes patcher views with different creation arguments, drives them by named messages and
// attributes, and checks the flags, counts and object validity that follow. With no arguments a
// view makes its own window, with an empty symbol it has none, and with "jwind" and an object it
// uses the window given. The patcher lists its views in p->views and counts the shown ones in
// p->visibleviews, and what closing or hiding does depends on how many views there are. A test
// frees its views itself unless a close or the patcher's end has done so; after that the old
// pointers go only to object_is_valid.
std::vector<atom> kind(const char *k) {
    std::vector<atom> a(1);
    atom_setsym(&a[0], gensym(k));
    return a;
}

TEST_F(LifeCycleTest, HelpPatcherOpensNoFurtherThanTheCorner) {
    NEED_DISPLAY();
    // Both cases load the same rect, 400,300 at 300 by 200, and differ only in the flag. The help
    // patcher is expected at 100,100 with its size unchanged, the other where its rect puts it.
    const struct {
        int ishelp;
        int x, y;
    } cases[] = {{1, 100, 100}, {0, 400, 300}};
    for (const auto &c : cases) {
        jpatcher *p = load(patcher_text(R"("rect":[400.0,300.0,300.0,200.0])", {}));
        ASSERT_NE(p, nullptr);
        // Set before the view is made, because the bounds are checked straight after creation with
        // nothing in between to move the canvas.
        p->ishelpfile = char(c.ishelp);
        t_patcherview *v = view(p, kind(""));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->canvas->getBounds(), juce::Rectangle<int>(c.x, c.y, 300, 200)) << "help " << c.ishelp;
        object_free(v);
    }
}

TEST_F(LifeCycleTest, EmptyKindHasNoHolderAndNoFrame) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = view(p, kind(""));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->holder, nullptr);
    EXPECT_EQ(v->frame, nullptr);
    EXPECT_NE(v->canvas, nullptr);
    EXPECT_EQ(linklist_getsize(p->views), 1);
    // Even with no window the canvas builds its box components.
    EXPECT_NE(v->canvas->findBoxComponent(box(p, "obj-1")), nullptr);
    object_free(v);
    // A freed view has to leave the list, or the patcher would keep a dangling pointer.
    EXPECT_EQ(linklist_getsize(p->views), 0);
}

TEST_F(LifeCycleTest, DefaultKindMakesAndFreesItsJwind) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->holder, nullptr);
    EXPECT_EQ(object_classname(v->holder), gensym("jwind"));
    EXPECT_EQ(v->ownsHolder, 1);
    EXPECT_NE(v->frame, nullptr);
    EXPECT_EQ(object_attr_getlong(v, gensym("viewownswindow")), 1);
    // Saved now because v->holder can't be read once the view is freed.
    void *holder = v->holder;
    object_free(v);
    EXPECT_FALSE(object_is_valid(holder));
}

TEST_F(LifeCycleTest, GivenWindowIsUsedAndNeverFreed) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    void *owner = new_client();
    made.push_back(owner);
    void *w = kiv::shell::jwind_new(owner);
    ASSERT_NE(w, nullptr);
    // The view must leave this window alone, so the test records it in `made` itself, as it did
    // the owner.
    made.push_back(w);
    std::vector<atom> args(2);
    atom_setsym(&args[0], gensym("jwind"));
    atom_setobj(&args[1], w);
    t_patcherview *v = view(p, args);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->holder, w);
    EXPECT_EQ(v->ownsHolder, 0);
    // The frame goes with a window the view makes for itself; a borrowed one brings none.
    EXPECT_EQ(v->frame, nullptr);
    EXPECT_EQ(object_attr_getlong(v, gensym("viewownswindow")), 0);
    object_free(v);
    EXPECT_TRUE(object_is_valid(w));
}

TEST_F(LifeCycleTest, ShowingTwiceCountsOneVisibleView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, kind(""));
    object_method(v, gensym("vis"));
    // The count is of views, not of calls: it goes 0, 1, 1 here and 1, 0, 0 for the two "invis"
    // below. Counting each call would give 2.
    object_method(v, gensym("vis"));
    EXPECT_EQ(p->visibleviews, 1);
    EXPECT_EQ(v->visible, 1);
    object_method(v, gensym("invis"));
    object_method(v, gensym("invis"));
    EXPECT_EQ(p->visibleviews, 0);
    // The attribute has to keep the same count as the messages do.
    object_attr_setlong(v, gensym("visible"), 1);
    EXPECT_EQ(p->visibleviews, 1);
    object_attr_setlong(v, gensym("visible"), 0);
    EXPECT_EQ(p->visibleviews, 0);
    object_free(v);
}

TEST_F(LifeCycleTest, ShowingInAWindowPutsTheFrameOnTheDesktop) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[40.0,50.0,320.0,240.0])", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    // isShowing() is true only if the canvas and all its parents are visible and on the desktop,
    // so it answers for the frame as well.
    EXPECT_TRUE(v->canvas->isShowing());
    EXPECT_EQ(v->canvas->getWidth(), v->frame->getWidth());
    object_method(v, gensym("invis"));
    EXPECT_FALSE(v->canvas->isShowing());
    object_free(v);
}

TEST_F(LifeCycleTest, CloseFreesThePatcherOnlyForItsLastView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *a = view(p, kind(""));
    t_patcherview *b = view(p, kind(""));
    object_method(a, gensym("close"));
    EXPECT_FALSE(object_is_valid(a));
    // Stops the test if the patcher went with the first view, since the next lines read p->views
    // and close b.
    ASSERT_TRUE(object_is_valid(p));
    EXPECT_EQ(linklist_getsize(p->views), 1);
    object_method(b, gensym("close"));
    EXPECT_FALSE(object_is_valid(b));
    EXPECT_FALSE(object_is_valid(p));
}

TEST_F(LifeCycleTest, PatcherFreeTakesItsViewsAlong) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *a = view(p);
    t_patcherview *b = view(p, kind(""));
    object_method(a, gensym("vis"));
    // Taken just before the free and compared as a difference, so views alive elsewhere don't
    // disturb the result. One of the two is shown in a window and the other has none, which covers
    // both ways of going.
    long before = kiv::views::patcherview_instances();
    object_free(p);
    EXPECT_FALSE(object_is_valid(a));
    EXPECT_FALSE(object_is_valid(b));
    EXPECT_EQ(kiv::views::patcherview_instances(), before - 2);
}

TEST_F(LifeCycleTest, OkCloseAnswersByWindowViews) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *a = view(p);
    // Starts at -1 so that the 0 expected below proves the method wrote it.
    int16_t answer = -1;
    char text[1024] = "";
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, gensym("okclose"), text, &answer))), 1);
    EXPECT_EQ(answer, 0);
    t_patcherview *b = view(p);
    // The same view is asked again and only b's existence changes the result, from 1 with answer 0
    // to 3 with answer 3. Neither view has been shown, so a view needn't be visible to count.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(a, gensym("okclose"), text, &answer))), 3);
    EXPECT_EQ(answer, 3);
    object_free(b);
    object_free(a);
}

TEST_F(LifeCycleTest, ActivationReachesTheHoldersCommandTargetOnce) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *a = view(p);
    // object_method passes its arguments as pointers, so the flag is cast to pointer size.
    object_method(a, gensym("activate"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(a->active, 1);
    EXPECT_TRUE(a->canvas->getActive());
    EXPECT_EQ(object_attr_getobj(a->holder, gensym("commandtarget")), a);
    object_method(a, gensym("activate"), reinterpret_cast<void *>(0L));
    EXPECT_EQ(a->active, 0);
    object_free(a);
}

TEST_F(LifeCycleTest, HideWindowHidesTheOnlyViewAndFreesOneOfSeveral) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *a = view(p, kind(""));
    object_method(a, gensym("hidewindow"));  // not shown: nothing
    EXPECT_TRUE(object_is_valid(a));
    object_method(a, gensym("vis"));
    object_method(a, gensym("hidewindow"));
    EXPECT_TRUE(object_is_valid(a));
    EXPECT_EQ(a->visible, 0);
    t_patcherview *b = view(p, kind(""));
    object_method(b, gensym("vis"));
    // The hidden `a` is still one of the patcher's views, so `b` is one of two and is freed rather
    // than hidden.
    object_method(b, gensym("hidewindow"));
    EXPECT_FALSE(object_is_valid(b));
    // Freeing a shown view must also take it off the count.
    EXPECT_EQ(p->visibleviews, 0);
    object_free(a);
}

TEST_F(LifeCycleTest, WcloseClosesTheWindowOfItsOwnView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    // The window finds its view through "assoc", so the link is checked before the close that
    // depends on it.
    ASSERT_EQ(object_attr_getobj(v->holder, gensym("assoc")), v);
    object_method(v, gensym("wclose"));
    // The window's close reaches the view, which closes its patcher: the last view.
    EXPECT_FALSE(object_is_valid(p));
}

TEST_F(LifeCycleTest, BadCreationArgumentsGiveNoView) {
    // No view is made through the fixture's helper here, so the test calls this itself before
    // naming the class.
    views_start();
    atom a;
    atom_setlong(&a, 3);
    // Three refusals follow: a number, no argument at all, and an object argument that is null.
    // None of them gives a patcher to view.
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &a), nullptr);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("patcherview"), 0, nullptr), nullptr);
    atom_setobj(&a, nullptr);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &a), nullptr);
}

}  // namespace
}  // namespace kiv::test
