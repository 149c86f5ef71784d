// Model notifications reaching a view: box, cord and patcher kinds, the
// view's own notices to its listeners, the console badge state and the kiv
// object's painting settings.
#include "kernel/kernel.h"
#include "kiv/dictobj.h"
#include "kiv/newobject.h"
#include "kiv/registration.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "viewfixture.h"
#include "views/canvas/patchlinecomponent.h"

namespace kiv::test {
namespace {

using NotificationsTest = ViewTest;

atom sym_atom(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// Hands the view the same kind of message the model would send: a kind symbol followed by the box
// as an object atom. The view is called directly, so the test decides which kinds arrive and how
// often, and must change the box's fields itself beforehand.
void boxnotify(void *v, const char *kind, void *box) {
    atom a[2];
    atom_setsym(&a[0], gensym(kind));
    atom_setobj(&a[1], box);
    object_method_typed(v, gensym("boxnotify"), 2, a, nullptr);
}

// Each exact match adds one. The count covers all notes recorded so far, so a later check in the
// same test still includes the earlier ones.
long notes_named(const std::string &msg) {
    long n = 0;
    for (const auto &c : client_notes()) n += c.msg == msg;
    return n;
}

TEST_F(NotificationsTest, ManyMovesInOnePassGiveOneExtentUpdate) {
    NEED_DISPLAY();
    DrivenQueues queues;
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = view(p, {sym_atom("")});
    jbox *b = box(p, "obj-1");
    void *client = new_client();
    made.push_back(client);
    ASSERT_EQ(object_attach_byptr(client, b), KIV_ERR_NONE);
    // Work left over from loading and attaching has to run before the baseline is read, or it
    // would be counted as an update caused by the moves.
    queues.settle();
    int before = v->canvas->extentUpdateCount();
    // Only the difference from this start is compared, so the test does not depend on how the
    // canvas offsets a component from its box's rectangle.
    const int x0 = v->canvas->findBoxComponent(b)->getX();
    for (int i = 0; i < 1000; i++) {
        // The field is written directly, and the notice on the next line tells the view of it. The
        // last pass leaves x at 10 + 999 = 1009, hence the 999 pixel shift expected below.
        b->patching_rect.x = 10 + i;
        boxnotify(v, "patching_rect", b);
    }
    // The client is attached to the box, and its notices go out at once, one per move. Only the
    // extent update waits for the queue, which is why its count has not changed yet.
    EXPECT_EQ(notes_named("notify:moved_or_resized"), 1000);
    EXPECT_EQ(v->canvas->extentUpdateCount(), before);
    queues.settle();
    EXPECT_EQ(v->canvas->extentUpdateCount(), before + 1);
    // The component followed the last move.
    EXPECT_EQ(v->canvas->findBoxComponent(b)->getX() - x0, 999);
    for (const auto &c : client_notes())
        if (c.msg == "notify:moved_or_resized") {
            // The note's mods field carries the notice's data as a number; cast back to a pointer,
            // it is the view that passed the move on.
            EXPECT_EQ(reinterpret_cast<void *>(c.mods), v);
        }
    object_detach_byptr(client, b);
    object_free(v);
}

TEST_F(NotificationsTest, MovedTailRunsWithoutAComponentAndNotForHidden) {
    NEED_DISPLAY();
    DrivenQueues queues;
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10)}));
    t_patcherview *v = view(p, {sym_atom("")});
    jbox *b = box(p, "obj-1");
    void *client = new_client();
    made.push_back(client);
    object_attach_byptr(client, b);
    queues.settle();
    // Only the component goes; the box stays in the patcher, so the notices below still name a
    // live object.
    v->canvas->removeBoxComponent(b);
    ASSERT_EQ(v->canvas->findBoxComponent(b), nullptr);
    int before = v->canvas->extentUpdateCount();
    boxnotify(v, "patching_rect", b);
    boxnotify(v, "presentation_rect", b);
    EXPECT_EQ(notes_named("notify:moved_or_resized"), 2);
    // These three kinds are not moves, so the count of two from the rectangle kinds must stand.
    boxnotify(v, "hidden", b);
    boxnotify(v, "color", b);
    boxnotify(v, "varname_set", b);
    EXPECT_EQ(notes_named("notify:moved_or_resized"), 2);
    queues.settle();
    // Five notices were sent since the baseline, two of them moves, yet the queue runs a single
    // extent update.
    EXPECT_EQ(v->canvas->extentUpdateCount(), before + 1);
    object_detach_byptr(client, b);
    object_free(v);
}

TEST_F(NotificationsTest, NewAndFreedBoxesAndCordsFollowTheModel) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10), vbox_json("obj-2", 100, 100)},
                                    {cord_entry("obj-1", 0, "obj-2", 0)}));
    t_patcherview *v = view(p, {sym_atom("")});
    void *client = new_client();
    made.push_back(client);
    // Attached to the view rather than to a box, and only after loading, so the notes below come
    // from the later changes and not from the first two boxes.
    object_attach_byptr(client, v);
    ASSERT_EQ(v->canvas->getAllPatchlineComponents().size(), 1u);
    jbox *b1 = box(p, "obj-1");
    void *cord = jpatcher_get_firstline(p);
    ASSERT_NE(v->canvas->findPatchlineComponent(cord), nullptr);

    // Freeing a box takes its cord with it; the view drops both components.
    object_free(b1);
    // The cord has been freed by now. Its pointer serves only as a lookup key here and must not be
    // dereferenced.
    EXPECT_EQ(v->canvas->findPatchlineComponent(cord), nullptr);
    EXPECT_EQ(v->canvas->getAllBoxComponents().size(), 1u);
    // The model tells of a freed box more than once; each notice is passed on.
    EXPECT_GE(notes_named("notify:boxnotify_freeobject"), 1);

    std::string text = R"({"kivclass":"vbox","id":"obj-9","patching_rect":[5,5,50,20]})";
    dictionary *d = nullptr;
    char err[256] = "";
    ASSERT_EQ(dictobj_dictionaryfromstring(&d, text.c_str(), 1, err), KIV_ERR_NONE) << err;
    EXPECT_NE(newobject_fromdictionary(p, d), nullptr);
    // The dictionary still belongs to the test after the box is made; the box outlives it, as the
    // lookup below shows.
    object_free(d);
    EXPECT_NE(v->canvas->findBoxComponent(box(p, "obj-9")), nullptr);
    EXPECT_EQ(notes_named("notify:boxnotify_newobject"), 1);
    object_detach_byptr(client, v);
    object_free(v);
}

TEST_F(NotificationsTest, PatcherFreeNoticeFreesOnlyTheView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {sym_atom("")});
    atom a[2] = {sym_atom("free")};
    atom_setobj(&a[1], p);
    object_method_typed(v, gensym("patchernotify"), 2, a, nullptr);
    // The notice itself frees the view, so this test must not end with object_free(v) as the
    // others do.
    EXPECT_FALSE(object_is_valid(v));
    EXPECT_TRUE(object_is_valid(p));
    // The dying view also takes itself off the patcher's list, leaving no stale pointer there.
    EXPECT_EQ(linklist_getsize(p->views), 0);
}

TEST_F(NotificationsTest, PatcherKindsReachTheView) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {sym_atom("")});
    void *client = new_client();
    made.push_back(client);
    object_attach_byptr(client, v);
    // Setting the fields directly leaves the view with its old values until the matching notice
    // makes it read them again.
    p->toolbarid = gensym("compact");
    p->enablehscroll = 0;
    for (const char *k : {"toolbarid", "enablehscroll", "title", "nonsense"}) {
        atom a = sym_atom(k);
        object_method_typed(v, gensym("patchernotify"), 1, &a, nullptr);
    }
    EXPECT_EQ(v->toolbarid, gensym("compact"));
    EXPECT_EQ(v->enablehscroll, 0);
    // toolbarid, enablehscroll and title: one attribute notice each, none for the unknown kind.
    EXPECT_EQ(notes_named("notify:attr_modified"), 3);
    object_method_typed(v, gensym("patchernotify"), 0, nullptr, nullptr);  // ignored
    object_detach_byptr(client, v);
    object_free(v);
}

TEST_F(NotificationsTest, ConsoleErrorsStaySet) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {sym_atom("")});
    const struct {
        long data;
        char news, errors;
    } steps[] = {{-1, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 1, 1}};
    // The rows run in order on one view, so state carries over: -1 sets both flags, and 0 then
    // clears the news but leaves the errors set, as does the 1 after it.
    for (const auto &s : steps) {
        object_method(v, gensym("notify"), gensym("kivwindow"), gensym("kivwindow_updated"), nullptr,
                      reinterpret_cast<void *>(s.data));
        EXPECT_EQ(v->consoleHasNews, s.news) << s.data;
        EXPECT_EQ(v->consoleHasErrors, s.errors) << s.data;
    }
    object_free(v);
}

TEST_F(NotificationsTest, LineKindsPassOnAndWiretapsUpdateBadges) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("obj-1", 10, 10), vbox_json("obj-2", 100, 100)},
                                    {cord_entry("obj-1", 0, "obj-2", 0)}));
    t_patcherview *v = view(p, {sym_atom("")});
    void *client = new_client();
    made.push_back(client);
    object_attach_byptr(client, v);
    void *cord = jpatcher_get_firstline(p);
    auto *pc = v->canvas->findPatchlineComponent(cord);
    ASSERT_NE(pc, nullptr);
    // The cord component looks at its badge once when it is made; count from there.
    const int before = pc->badgeUpdates;
    // All four kinds name the same cord, which stays in the patcher throughout: the notices alone
    // are under test, not a real disconnection.
    for (const char *k : {"lineconnected", "addwiretap", "linedisconnected", "removewiretap"}) {
        atom a[2] = {sym_atom(k)};
        atom_setobj(&a[1], cord);
        object_method_typed(v, gensym("linenotify"), 2, a, nullptr);
    }
    EXPECT_EQ(notes_named("notify:lineconnected"), 1);
    EXPECT_EQ(notes_named("notify:linedisconnected"), 1);
    // Four notices raise the count by two, so connecting and disconnecting leave the badge alone.
    EXPECT_EQ(pc->badgeUpdates, before + 2);
    object_detach_byptr(client, v);
    object_free(v);
}

TEST_F(NotificationsTest, DeferredPaintRectanglesArePostedAndStored) {
    // Posts left by earlier work are dropped first, so the text found below must come from this
    // call.
    clear_posts();
    // Zero is accepted as a limit and stored as it is. These settings take no view, so the test
    // needs neither a patcher nor a display.
    kiv::views::patcherview_setmaxdeferredpaintrects(0);
    EXPECT_TRUE(has_post(drain_posts(), "Max of 0 paint rectangles will be deferred"));
    EXPECT_EQ(kiv::views::patcherview_getmaxdeferredpaintrects(), 0);
    kiv::views::patcherview_setmaxdeferredpaintrects(12);
    EXPECT_EQ(kiv::views::patcherview_getmaxdeferredpaintrects(), 12);
    kiv::views::patcherview_enablefontfallback(0);
    EXPECT_FALSE(kiv::views::patcherview_fontfallback());
    kiv::views::patcherview_enablefontfallback(1);
    EXPECT_TRUE(kiv::views::patcherview_fontfallback());
}

}  // namespace
}  // namespace kiv::test
