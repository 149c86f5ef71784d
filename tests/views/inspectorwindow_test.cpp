// The inspector windows over real patcher views: the floating window's place,
// title, tabs and layout (drawn), its rectangle kept when it closes, the
// controller following the target view's selection (order, nothing selected,
// drags and transactions), the active window, and the sidebar inspector the
// view's "inspector" message and its Ctrl+I shortcut open.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/inspector_internal.h"
#include "dataview/inspectorwindow.h"
#include "dataview/viewcomponent.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kernel/class_internal.h"
#include "kiv/inspector.h"
#include "kiv/themes.h"
#include "objects/fontchooser.h"
#include "objects/fontpanel.h"
#include "support/tempfolder.h"
#include "support/maindouble.h"
#include "support/ui/drawntext.h"
#include "support/ui/inspectordouble.h"
#include "support/ui/popupread.h"
#include "viewfixture.h"
#include "views/frame.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::vector<double> rect_of(void *o, const char *attr) {
    double r[4] = {0, 0, 0, 0};
    const long n = object_attr_getdouble_array(o, S(attr), 4, r);
    return std::vector<double>(r, r + (n > 0 ? n : 0));
}

// A box whose two categories were named in the reverse of their byte order
// (so their symbols' addresses run the other way), with a parameter
// attribute that "parameter_enable" hides.
struct CatBox {
    jbox box;
    int64_t wide, narrow, penable, pvalue;
};
class_record *catbox_class() {
    static class_record *c = [] {
        gensym("Zz Wide h73");  // made first
        gensym("Aa Narrow h73");
        class_record *k = class_new(
            "h73cats",
            as_method(+[](symbol *, long argc, atom *argv) -> void * {
                dictionary *d = object_dictionaryarg(argc, argv);
                if (!d) return nullptr;
                auto *x = static_cast<CatBox *>(object_alloc(class_findbyname(S("box"), S("h73cats"))));
                if (!x || jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) return nullptr;
                x->box.object = x;
                x->wide = x->narrow = x->penable = x->pvalue = 0;
                attr_dictionary_process(x, d);
                jbox_ready(&x->box);
                return x;
            }),
            as_method(+[](CatBox *x) { jbox_free(&x->box); }), long(sizeof(CatBox)), nullptr, atomtype_gimme, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        const struct {
            const char *name, *label, *category;
            long offset;
        } attrs[] = {{"wide", "Wide h73", "Zz Wide h73", long(offsetof(CatBox, wide))},
                     {"narrow", "Narrow h73", "Aa Narrow h73", long(offsetof(CatBox, narrow))},
                     {"parameter_enable", "Parameter Mode Enable", "Behavior", long(offsetof(CatBox, penable))},
                     {"pvalue", "Value h73", "Parameter", long(offsetof(CatBox, pvalue))}};
        for (const auto &a : attrs) {
            class_addattr(k, attr_offset_new(a.name, S("long"), 0, nullptr, nullptr, a.offset));
            class_attr_addattr_format(k, S(a.name), "label", S("symbol"), 0, "s", S(a.label));
            class_attr_addattr_format(k, S(a.name), "category", S("symbol"), 0, "s", S(a.category));
        }
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

class InspectorWindowTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Preferences go to a temporary settings folder.
        config = paths.folder(paths.add_folder("work")) + "/config";
        ::mkdir(config.c_str(), 0700);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        saved_config = old ? old : "";
        had_config = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The real global object holds the preferences.
        saved_kiv = S("kiv")->thing;
        S("kiv")->thing = app_object_for_test();
        inspector_prefs_define();  // the classes may have been registered before the global object
        // The theme colours the window links to.
        for (const char *c : {R"({"id":"inspector_background","oncolor":[0.961,0.961,0.961,1.0]})",
                              R"({"id":"refbar_stripe2","oncolor":[0.93,0.93,0.93,1.0]})",
                              R"({"id":"toolbar_enabled_off","oncolor":[0.2,0.2,0.2,1.0]})",
                              R"({"id":"toolbar_disabled_active","oncolor":[0.604,0.604,0.604,1.0]})",
                              R"({"id":"inspector_tab","oncolor":[0.898,0.898,0.898,1.0]})",
                              R"({"id":"kivwindow_posttext","oncolor":[0.1,0.1,0.1,1.0]})"}) {
            dictionary *d = dictionary_fromjsonstring(c);
            jcolor_fromdictionary(d);
            object_free(d);
        }
        dataview_refresh_textcolor();  // the cell text colour, whatever an earlier test left
        inspector_initclasses();
        g = inspectorcontroller_global();
        // Every test starts with no floating window and no stored rectangle.
        if (void *w = part("window")) object_free(w);
        atom zero[4];
        for (auto &a : zero) atom_setfloat(&a, 0);
        preferences_setatoms(S("inspectorwindow_rect"), 4, zero);
    }
    void TearDown() override {
        if (void *w = part("window")) object_free(w);
        DataViewComponent::deleteDisposed();  // no event of theirs is under way
        ViewTest::TearDown();
        S("kiv")->thing = saved_kiv;
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    TempFolder paths;
    std::string config, saved_config;
    bool had_config = false;
    void *saved_kiv = nullptr;
    void *part(const char *which) { return inspectorcontroller_part(g, which); }
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
        return v;
    }
    void select(void *v, std::vector<void *> boxes) {
        std::vector<atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) atom_setobj(&av[i], boxes[i]);
        object_attr_setvalueof(v, S("selectedboxes"), long(av.size()), av.data());
    }
    std::vector<void *> shown_objects() {
        std::vector<void *> out;
        auto *l = static_cast<objectlist *>(part("objects"));
        for (long i = 0; l && i < l->count; ++i) out.push_back(l->objects[i]);
        return out;
    }
    jpatcher *two_boxes() { return load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40)})); }
    void *g = nullptr;
};

TEST_F(InspectorWindowTest, FloatingWindowOpensAtItsPlaceWithTitleTabsAndLayoutAndKeepsItsRectangle) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    atom a;
    atom_setobj(&a, box(p, "a"));
    inspectorcontroller_inspect(v, 1, &a, 0);
    void *view = inspectorcontroller_show(g, 0);
    ASSERT_NE(view, nullptr);
    void *window = part("window");
    juce::Component *top = canvas(view) ? canvas(view)->getTopLevelComponent() : nullptr;
    ASSERT_NE(top, nullptr);
    // The window at 200, 200, 500 x 400; its content (W x H) lies below the window's toolbar.
    EXPECT_EQ(top->getScreenBounds(), juce::Rectangle<int>(200, 200, 500, 400));
    const std::vector<double> content = rect_of(view, "rect");
    ASSERT_EQ(content.size(), 4u);
    const double W = content[2], H = content[3];
    EXPECT_EQ(W, 500);
    EXPECT_EQ(content[1] + H, 600);
    EXPECT_STREQ(object_attr_getsym(window, S("title"))->name, "vbox inspector");
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(part("tabs"), S("tabs"), &ac, &av), KIV_ERR_NONE);
    std::vector<std::string> labels;
    for (long i = 0; i < ac; ++i) labels.push_back(atom_getsym(av + i)->name);
    sysmem_freeptr(av);
    EXPECT_EQ(labels, (std::vector<std::string>{"Basic", "Layout", "Recent", "All \xE2\x96\xBE"}));
    EXPECT_EQ(rect_of(part("tabs"), "patching_rect"), (std::vector<double>{0, 0, W, 30}));
    EXPECT_EQ(rect_of(part("separator"), "patching_rect"), (std::vector<double>{0, 29, W, 2}));
    EXPECT_EQ(rect_of(part("inspector"), "patching_rect"), (std::vector<double>{0, 30, W, H - 30}));

    // Drawn: the tab labels and the rows of the box's attributes.
    // Drawn: each tab's label in its quarter of the tab bar, and the rows below.
    const juce::Image shot = snapshot(*top);
    const int bar = top->getHeight() - int(H);
    const int quarter = int(W / 4);
    EXPECT_TRUE(ocr_contains(ocr(shot.getClippedImage({0, bar, quarter, 30})), "Basic"));
    EXPECT_TRUE(ocr_contains(ocr(shot.getClippedImage({quarter, bar, quarter, 30})), "Layout"));
    EXPECT_TRUE(ocr_contains(ocr(shot.getClippedImage({2 * quarter, bar, quarter, 30})), "Recent"));
    EXPECT_TRUE(ocr_contains(ocr(shot.getClippedImage({3 * quarter, bar, quarter, 30})), "All"));
    const std::string rows = ocr(shot.getClippedImage({0, bar + 30, int(W), int(H) - 30}));
    EXPECT_TRUE(ocr_contains(rows, "Scripting Name")) << rows;

    // A resize lays the boxes out again.
    double bigger[4] = {200, 200, 640, 480};
    object_attr_setdouble_array(view, S("rect"), 4, bigger);
    const std::vector<double> resized = rect_of(view, "rect");
    ASSERT_EQ(resized.size(), 4u);
    const double W2 = resized[2], H2 = resized[3];
    EXPECT_EQ(W2, 640);
    EXPECT_EQ(rect_of(part("tabs"), "patching_rect"), (std::vector<double>{0, 0, W2, 30}));
    EXPECT_EQ(rect_of(part("separator"), "patching_rect"), (std::vector<double>{0, 29, W2, 2}));
    EXPECT_EQ(rect_of(part("inspector"), "patching_rect"), (std::vector<double>{0, 30, W2, H2 - 30}));

    // Closing keeps the rectangle; the next window opens there.
    const juce::Rectangle<int> frame = top->getScreenBounds();
    object_free(window);
    EXPECT_EQ(part("window"), nullptr);
    ac = 0, av = nullptr;
    ASSERT_EQ(preferences_getatoms(S("inspectorwindow_rect"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av + 2), 640);
    sysmem_freeptr(av);
    inspectorcontroller_inspect(v, 1, &a, 0);
    view = inspectorcontroller_show(g, 0);
    top = canvas(view)->getTopLevelComponent();
    EXPECT_EQ(top->getScreenBounds(), frame) << "the window opens where it closed";
}

TEST_F(InspectorWindowTest, FollowsTheSelectionByOrderAndShowsThePatcherWhenNothingIsSelected) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    void *a = box(p, "a"), *b = box(p, "b");
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    auto *c = canvas(v);
    Input in(*c->getTopLevelComponent());
    const juce::Point<int> at_a(65, 50), at_b(165, 50), empty(300, 300);
    auto click = [&](juce::Point<int> pt, bool shift) {
        const int extra = shift ? juce::ModifierKeys::shiftModifier : 0;
        in.move(*c, pt, juce::ModifierKeys(extra));
        in.press(*c, pt, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | extra));
        in.release(*c, pt, juce::ModifierKeys(extra));
    };
    click(at_a, false);
    click(at_b, true);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{a, b}));
    void *insp = part("inspector");
    ASSERT_NE(insp, nullptr);
    click(empty, false);
    click(at_a, false);
    click(at_b, true);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{a, b}));
    insp = part("inspector");
    select(v, {a, b});
    EXPECT_EQ(part("inspector"), insp) << "the same boxes in the same order rebuild nothing";
    click(empty, false);
    click(at_b, false);
    click(at_a, true);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{b, a})) << "another order rebuilds";
    EXPECT_STREQ(object_attr_getsym(part("window"), S("title"))->name, "vbox inspector");
    select(v, {});
    EXPECT_EQ(shown_objects(), (std::vector<void *>{p})) << "the floating inspector shows the patcher";

    // "matchinspectees": order free, the count must agree.
    select(v, {a, b});
    void *ba[2] = {b, a}, *one[1] = {a};
    EXPECT_EQ(object_method(g, S("matchinspectees"), reinterpret_cast<void *>(2), ba), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(g, S("matchinspectees"), reinterpret_cast<void *>(1), one), nullptr);
}

// Each selection change rebuilds the window's inspector: the table view of the
// one it replaces is deleted (after the change), and closing the window
// deletes the last.
TEST_F(InspectorWindowTest, ASelectionChangeDeletesTheReplacedInspectorsTableView) {
    NEED_DISPLAY();
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); };
    pump();
    const int before = DataViewComponent::liveCount();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    void *a = box(p, "a"), *b = box(p, "b");
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    select(v, {a});
    pump();
    const int showing = DataViewComponent::liveCount();
    ASSERT_GT(showing, before);
    for (int i = 0; i < 3; ++i) {
        select(v, {b});
        select(v, {a, b});
        select(v, {a});
    }
    pump();
    EXPECT_EQ(DataViewComponent::liveCount(), showing);
    object_free(part("window"));
    pump();
    EXPECT_EQ(DataViewComponent::liveCount(), before);
}

TEST_F(InspectorWindowTest, DragsAndTransactionsCheckTheSelectionOnceAtTheirEnd) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    void *a = box(p, "a"), *b = box(p, "b");
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    select(v, {a});
    ASSERT_EQ(shown_objects(), (std::vector<void *>{a}));
    object_notify(v, S("startdrag"), nullptr);
    select(v, {b});
    EXPECT_EQ(shown_objects(), (std::vector<void *>{a})) << "ignored while dragging";
    object_notify(v, S("enddrag"), nullptr);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{b}));

    object_notify(v, S("begintransaction"), nullptr);
    select(v, {a, b});
    select(v, {a});
    EXPECT_EQ(shown_objects(), (std::vector<void *>{b})) << "pending during a transaction";
    object_notify(v, S("endtransaction"), nullptr);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{a}));
}

// A client that notes, at each notice of a change of the view's selected
// boxes, whether the view says more notices of the same change follow.
struct NoticeRecorder {
    object_header header;
    std::vector<int> *follows;
};
void *recorder_notify(NoticeRecorder *r, symbol *, symbol *msg, void *sender, void *data) {
    symbol *name = data && msg == S("attr_modified") ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
    if (name == S("selectedboxes"))
        r->follows->push_back(object_method(sender, S("selectionnoticesfollow")) != nullptr ? 1 : 0);
    return nullptr;
}
class_record *recorder_class() {
    static class_record *c = [] {
        class_record *r = class_new("inspnoticerecorder", nullptr, nullptr, long(sizeof(NoticeRecorder)), nullptr, 0);
        class_addmethod(r, as_method(&recorder_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// Select All (Ctrl+A) and a click on the empty canvas change three boxes each:
// the view announces each box, says during all but the last notice that more
// follow, and the inspector follows the whole change.
TEST_F(InspectorWindowTest, ASelectionChangeOfManyBoxesIsFollowedAtItsLastNotice) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 140, 40), vbox_json("c", 240, 40)}));
    t_patcherview *v = shown(p);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    std::vector<int> follows;
    auto *rec = static_cast<NoticeRecorder *>(object_alloc(recorder_class()));
    rec->follows = &follows;
    object_attach_byptr_register(rec, v, S("nobox"));

    if (!canvas(v)->getContent()->hasKeyboardFocus(true)) canvas(v)->grabKeyboardFocus();
    juce::ComponentPeer *peer = canvas(v)->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::ctrlModifier, 0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(follows, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(shown_objects().size(), 3u);
    EXPECT_EQ(object_method(v, S("selectionnoticesfollow")), nullptr) << "nothing follows once the change is told";

    follows.clear();
    Input in(*canvas(v)->getTopLevelComponent());
    const juce::Point<int> empty(400, 300);
    in.press(*canvas(v), empty, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    in.release(*canvas(v), empty);
    EXPECT_EQ(follows, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(shown_objects(), (std::vector<void *>{p})) << "nothing selected: the patcher";

    // One box: checked at once (the attribute's own notice comes too).
    follows.clear();
    select(v, {box(p, "b")});
    ASSERT_FALSE(follows.empty());
    EXPECT_EQ(std::count(follows.begin(), follows.end(), 1), 0);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{box(p, "b")}));
    object_detach_byptr(rec, v);
    object_free(rec);
}

TEST_F(InspectorWindowTest, ActivatingAnotherPatcherFollowsItAndALockedOwnedViewIsIgnored) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    jpatcher *q = load(patcher_text("", {vbox_json("c", 40, 40)}));
    t_patcherview *v = shown(p);
    t_patcherview *w = shown(q);
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    inspectorcontroller_activewindow(g, w);
    EXPECT_EQ(part("target"), w);
    EXPECT_EQ(shown_objects(), (std::vector<void *>{q}));
    // A locked view with an owner that is no "liveowner" is never followed.
    void *owner = new_client();
    object_attr_setobj(v, S("owner"), owner);
    object_attr_setlong(v, S("locked"), 1);
    inspectorcontroller_activewindow(g, v);
    EXPECT_EQ(part("target"), w);
    object_attr_setobj(v, S("owner"), nullptr);
}

TEST_F(InspectorWindowTest, TheViewsInspectorMessageSelectsTheBoxesAndOpensTheSidebarInspector) {
    NEED_DISPLAY();
    inspectorwindow_install();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    void *b = box(p, "b");
    atom a;
    atom_setobj(&a, b);
    object_method_typed(v, S("inspector"), 1, &a, nullptr);
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(v, S("selectedboxes"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), b);
    sysmem_freeptr(av);
    // The window's drawer shows the inspector: its tabs and rows are drawn.
    ASSERT_NE(v->frame, nullptr);
    EXPECT_TRUE(v->frame->isDrawerOpen());
    v->frame->finishAnimation();
    {
        const std::string read = ocr(snapshot(*canvas(v)->getTopLevelComponent()));
        EXPECT_TRUE(ocr_contains(read, "Color")) << read;  // a row of the box's attributes
    }
    void *one[1] = {b};
    // The sidebar controller answers for its holder's selection, the floating one is untouched.
    void *holder = nullptr;
    object_method(v, S("getholder"), &holder);
    void *c = inspectorcontroller_inspect(v, 1, &a, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, g);
    EXPECT_EQ(object_method(c, S("matchinspectees"), reinterpret_cast<void *>(1), one), reinterpret_cast<void *>(1));
    EXPECT_NE(inspectorcontroller_part(c, "inspector"), nullptr);
}

// Ctrl+I in a real patcher window with the shipped interface opens the
// inspector of the selected box in the window's drawer: its rows are drawn,
// and the selection is left as it was.
TEST_F(InspectorWindowTest, CtrlIOpensTheSelectedBoxsInspector) {
    NEED_DISPLAY();
    inspectorwindow_install();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    void *b = box(p, "b");
    select(v, {b});
    ASSERT_NE(v->frame, nullptr);
    EXPECT_FALSE(v->frame->isDrawerOpen());
    EXPECT_EQ(object_commandenabled(v, S("inspector")), 1);
    if (!canvas(v)->getContent()->hasKeyboardFocus(true)) canvas(v)->grabKeyboardFocus();
    juce::ComponentPeer *peer = canvas(v)->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(juce::KeyPress('i', juce::ModifierKeys::ctrlModifier, 0));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    EXPECT_TRUE(v->frame->isDrawerOpen());
    v->frame->finishAnimation();
    const std::string read = ocr(snapshot(*canvas(v)->getTopLevelComponent()));
    EXPECT_TRUE(ocr_contains(read, "Color")) << read;  // a row of the box's attributes
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(v, S("selectedboxes"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), b);
    sysmem_freeptr(av);
}

TEST_F(InspectorWindowTest, CommandsFreezeCopyAndUndoFollowTheSelectedRowAndTheTarget) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    select(v, {});  // the patcher's own attributes
    ASSERT_EQ(shown_objects(), (std::vector<void *>{p}));
    auto *insp = static_cast<t_inspector *>(part("inspector"));
    ASSERT_NE(insp, nullptr);
    auto enabled = [&](const char *cmd) {
        long on = 0;
        return object_method(g, S("updatecommand"), S(cmd), &on) != nullptr;
    };
    auto run = [&](const char *cmd) {
        atom result;
        atom_setlong(&result, 0);
        object_method_typed(g, S(cmd), 0, nullptr, &result);
    };
    EXPECT_FALSE(enabled("copy")) << "no row selected";
    void *row = inspector_getrow(insp, S("locked_bgcolor"));
    ASSERT_NE(row, nullptr);
    jdataview_selectcell(insp->dv, S("value"), row);
    EXPECT_TRUE(enabled("copy"));
    EXPECT_FALSE(enabled("removeattr")) << "an ordinary attribute is no instance attribute";
    run("removeattr");
    EXPECT_EQ(inspector_getrow(insp, S("locked_bgcolor")), row) << "and removing it does nothing";

    // Copying a colour: {"attributes": {"locked_bgcolor": four numbers}} on the clipboard.
    double colour[4] = {0.25, 0.5, 0.75, 1};
    object_attr_setdouble_array(p, S("locked_bgcolor"), 4, colour);
    run("copy");
    void *clip = object_new(S("nobox"), S("clipboard"));
    ASSERT_NE(clip, nullptr);
    EXPECT_NE(object_method(clip, S("hasdatatype"), reinterpret_cast<void *>(16)), nullptr);
    dictionary *d = nullptr;
    object_method(clip, S("todictionary"), &d);
    ASSERT_NE(d, nullptr);
    void *attrs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("attributes"), &attrs), KIV_ERR_NONE);
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(attrs), S("locked_bgcolor"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 0.5);
    object_free(d);
    object_free(clip);
    EXPECT_TRUE(enabled("paste")) << "the clipboard holds attributes";

    // An edit in the inspector is one undo step, which the controller's undo
    // takes back in the target view.
    EXPECT_FALSE(enabled("undo"));
    atom c2[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&c2[i], i == 1 ? 0.2 : 1.0);
    object_method(insp, S("value_beginchange"), S("value"), row);
    object_method(insp, S("value_setvalue"), S("value"), row, reinterpret_cast<void *>(4), c2);
    object_method(insp, S("value_endchange"), S("value"));
    EXPECT_DOUBLE_EQ(rect_of(p, "locked_bgcolor")[1], 0.2);
    ASSERT_TRUE(enabled("undo"));
    run("undo");
    EXPECT_DOUBLE_EQ(rect_of(p, "locked_bgcolor")[1], 0.5);

    // Pasting the copied colour onto the patcher's own attribute is one undo step too.
    double other[4] = {1, 0.9, 1, 1};
    object_attr_setdouble_array(p, S("locked_bgcolor"), 4, other);
    run("paste");
    EXPECT_DOUBLE_EQ(rect_of(p, "locked_bgcolor")[1], 0.5);
    ASSERT_TRUE(enabled("undo"));
    run("undo");
    EXPECT_DOUBLE_EQ(rect_of(p, "locked_bgcolor")[1], 0.9);

    // Freeze toggles: frozen on some unfreezes all.
    if (enabled("freeze")) {
        run("freeze");
        EXPECT_TRUE(objectlist_anyfrozen(insp->inspectees, S("locked_bgcolor")));
        run("freeze");
        EXPECT_FALSE(objectlist_anyfrozen(insp->inspectees, S("locked_bgcolor")));
    }

    // Undo follows the target view: once it is freed the command is disabled.
    object_free(v);
    EXPECT_FALSE(enabled("undo"));
    run("undo");
}

TEST_F(InspectorWindowTest, PreferencesTwiceShowOneWindowOnTheAllTab) {
    NEED_DISPLAY();
    inspectorwindow_install();
    void *kiv = S("kiv")->thing;
    ASSERT_NE(kiv, nullptr);
    object_method_typed(kiv, S("preferences"), 0, nullptr, nullptr);
    void *single = singleinspector_new(kiv);  // the one just opened
    ASSERT_NE(single, nullptr);
    object_method_typed(kiv, S("preferences"), 0, nullptr, nullptr);
    EXPECT_EQ(singleinspector_new(kiv), single) << "one window per object";
    void *window = singleinspector_window(single);
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(object_attr_getsym(window, S("title"))->name, "Preferences");
    void *view = jpatcher_get_firstview(window);
    ASSERT_NE(view, nullptr);
    juce::Component *top = canvas(view)->getTopLevelComponent();
    EXPECT_EQ(top->getScreenBounds(), juce::Rectangle<int>(100, 100, 640, 360));
    // On the All tab: its label is the tab bar's chosen one.
    void *tabs = nullptr;
    for (void *b = jpatcher_get_firstobject(window); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S("tab")) tabs = jbox_get_object(b);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(object_attr_getlong(tabs, S("activetab")), 3);
    // Closing the window ends the single inspector; the next one is new.
    object_free(window);
    void *again = singleinspector_new(kiv);
    ASSERT_NE(again, nullptr);
    object_free(singleinspector_window(again));
}

// A single inspector edits its object's font through the Fonts window: its own
// font mirrors the object's, it puts itself before the object as the font
// target, and a size picked in the real Fonts window reaches the box, which is
// drawn larger.
TEST_F(InspectorWindowTest, ASingleInspectorPassesAFontPickedInTheFontsWindowToItsObject) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(
        "", {R"({"box":{"kivclass":"comment","id":"m","patching_rect":[20,20,260,60],"fontname":"DejaVu Sans","fontsize":10,"text":"MMMM WWWW"}})"}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = shown(p);
    void *m = box(p, "m");
    void *single = singleinspector_new(m);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(object_attr_getsym(single, S("fontname")), S("DejaVu Sans")) << "the object's font is mirrored";
    EXPECT_EQ(object_attr_getfloat(single, S("fontsize")), object_attr_getfloat(m, S("fontsize")));
    object_attr_setfloat(m, S("fontsize"), 11);
    EXPECT_EQ(object_attr_getfloat(single, S("fontsize")), 11) << "and follows the object";
    EXPECT_EQ(object_attr_getlong(single, S("fontpanel_isclientwindow")), 1);

    // Asked for the font view with the object's atom, it answers itself and takes the object's place.
    atom a;
    atom_setobj(&a, m);
    atom *av = &a;
    long n = 1;
    EXPECT_EQ(object_method(single, S("getfontview"), &n, &av), single);
    EXPECT_EQ(atom_getobj(&a), single);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    auto drawn_ink = [&] {
        views::BoxComponent *bc = canvas(v)->findBoxComponent(box(p, "m"));
        if (!bc) return 0;
        bc->repaint();
        const juce::Image img = snapshot(*bc);
        return ink(img, img.getBounds(), img.getPixelAt(img.getWidth() - 2, img.getHeight() - 2));
    };
    const int before = drawn_ink();
    ASSERT_GT(before, 0);

    // "Show Fonts" from the inspector's list, as its font menu does.
    t_inspector *insp = nullptr;
    for (void *b = jpatcher_get_firstobject(singleinspector_window(single)); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S("inspector")) insp = static_cast<t_inspector *>(jbox_get_object(b));
    ASSERT_NE(insp, nullptr);
    dataview_client_fonttarget(insp->dv);
    void **targets = nullptr;
    ASSERT_EQ(fontpanel_gettargets(&targets), 1);
    EXPECT_EQ(targets[0], single);
    juce::Component *c = nullptr;
    object_method(jucefontpanel_get(), S("getcomponent"), &c);
    auto *panel = dynamic_cast<FontPanelComponent *>(c);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isShowing());
    EXPECT_EQ(panel->currentFamily(), "DejaVu Sans");
    EXPECT_EQ(panel->sizeField().getText(), "11");
    const int row = panel->sizeModel().getItems().indexOf("24");
    ASSERT_GE(row, 0);
    panel->sizeList().selectRow(row);  // as a click on the row
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    EXPECT_EQ(object_attr_getfloat(m, S("fontsize")), 24);
    EXPECT_EQ(object_attr_getsym(m, S("fontname")), S("DejaVu Sans"));
    EXPECT_GT(drawn_ink(), before * 3 / 2) << "the box's text is drawn larger";

    fontpanel_settargets(0, nullptr);
    if (void *w = jucefontpanel_existing()) object_free(w);
    fontpanel_reset_for_tests();
    object_free(singleinspector_window(single));
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

using RowNames = std::vector<std::string>;

// The names of the inspector's rows shown on the current tab.
RowNames shown_rows(void *insp) {
    RowNames out;
    for (attreditor *r : *static_cast<t_inspector *>(insp)->rows)
        if (r->shown) out.push_back(r->name->name);
    return out;
}

bool has(const RowNames &names, const char *n) { return std::find(names.begin(), names.end(), n) != names.end(); }

TEST_F(InspectorWindowTest, TheCommonTabShowsBoxAttributesButNotTheFewThatSayNothingOfTheLook) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    atom a[2];
    atom_setobj(&a[0], box(p, "a"));
    atom_setobj(&a[1], box(p, "b"));
    inspectorcontroller_inspect(v, 2, a, 0);
    ASSERT_NE(inspectorcontroller_show(g, 0), nullptr);
    void *insp = part("inspector");
    ASSERT_NE(insp, nullptr);
    inspector_selecttab(insp, 1);
    const RowNames common = shown_rows(insp);
    EXPECT_TRUE(has(common, "patching_rect"));
    for (const char *hidden : {"varname", "hint", "annotation", "ignoreclick"}) EXPECT_FALSE(has(common, hidden)) << hidden;
    inspector_selecttab(insp, 3);  // All: the rows the common tab left out come back
    const RowNames all = shown_rows(insp);
    EXPECT_TRUE(has(all, "hint") || has(all, "annotation") || has(all, "ignoreclick"));
    EXPECT_GT(all.size(), common.size());
}

struct DocHearer {
    object_header ob;
};
std::vector<std::string> g_docs;
void *doc_showdoc(DocHearer *, symbol *, long argc, atom *argv) {
    std::string line;
    for (long i = 0; i < argc; ++i) line += std::string(i ? " " : "") + atom_getsym(argv + i)->name;
    g_docs.push_back(line);
    return nullptr;
}

TEST_F(InspectorWindowTest, AttributeReferenceOpensThePatchersPageAtTheSelectedAttribute) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    select(v, {});  // the patcher's own attributes
    auto *insp = static_cast<t_inspector *>(part("inspector"));
    ASSERT_NE(insp, nullptr);
    static class_record *k = [] {
        class_record *c = class_new("inspdochearer", nullptr, nullptr, long(sizeof(DocHearer)), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&doc_showdoc), "showdoc", atomtype_gimme, 0);
        return c;
    }();
    void *hearer = object_alloc(k);
    void *real = S("kiv")->thing;
    S("kiv")->thing = hearer;
    g_docs.clear();
    atom result;
    long on = 0;
    EXPECT_EQ(object_method(g, S("updatecommand"), S("attr_ref"), &on), nullptr) << "no row selected";
    object_method_typed(g, S("attr_ref"), 0, nullptr, &result);
    EXPECT_TRUE(g_docs.empty());
    void *row = inspector_getrow(insp, S("locked_bgcolor"));
    ASSERT_NE(row, nullptr);
    jdataview_selectcell(insp->dv, S("value"), row);
    EXPECT_NE(object_method(g, S("updatecommand"), S("attr_ref"), &on), nullptr);
    object_method_typed(g, S("attr_ref"), 0, nullptr, &result);
    S("kiv")->thing = real;
    object_free(hearer);
    EXPECT_EQ(g_docs, (std::vector<std::string>{"patcher.kivref.xml reference locked_bgcolor"}));
}

TEST_F(InspectorWindowTest, MakeSelectedAttrPutsAControlAboveTheFirstBoxAndKeepsThatBoxSelected) {
    NEED_DISPLAY();
    jpatcher *p = two_boxes();
    t_patcherview *v = shown(p);
    void *a = box(p, "a");
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    auto enabled = [&](const char *cmd) {
        long on = 0;
        return object_method(g, S("updatecommand"), S(cmd), &on) != nullptr;
    };
    auto run = [&](const char *cmd) {
        atom result;
        atom_setlong(&result, 0);
        object_method_typed(g, S(cmd), 0, nullptr, &result);
    };
    // The patcher's own attributes: no control, even with a row selected.
    select(v, {});
    auto *insp = static_cast<t_inspector *>(part("inspector"));
    ASSERT_NE(insp, nullptr);
    if (void *row = inspector_getrow(insp, S("locked_bgcolor"))) jdataview_selectcell(insp->dv, S("value"), row);
    EXPECT_FALSE(enabled("makeselectedattr"));

    // Box a chosen by a real click.
    auto *c = canvas(v);
    Input in(*c->getTopLevelComponent());
    const juce::Point<int> at_a(65, 50);
    in.move(*c, at_a);
    in.press(*c, at_a, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    in.release(*c, at_a);
    ASSERT_EQ(shown_objects(), (std::vector<void *>{a}));
    insp = static_cast<t_inspector *>(part("inspector"));
    ASSERT_NE(insp, nullptr);
    EXPECT_FALSE(enabled("makeselectedattr")) << "no row selected";
    void *row = inspector_getrow(insp, S("hidden"));
    ASSERT_NE(row, nullptr);
    jdataview_selectcell(insp->dv, S("value"), row);
    ASSERT_TRUE(enabled("makeselectedattr"));
    const long boxes = linklist_getsize(p->boxes), cords = linklist_getsize(p->lines);
    run("makeselectedattr");
    ASSERT_EQ(linklist_getsize(p->boxes), boxes + 1);
    jbox *made = nullptr;
    for (long k = 0; k < linklist_getsize(p->boxes); ++k) {
        auto *b = static_cast<jbox *>(linklist_getindex(p->boxes, k));
        if (object_classname(b) == S("attrui")) made = b;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_attr_getsym(made, S("attr")), S("hidden"));
    rect r{};
    jbox_get_patching_rect(made, &r);
    EXPECT_EQ(r.x, 40);
    EXPECT_EQ(r.y, 10) << "30 above box a";
    ASSERT_EQ(linklist_getsize(p->lines), cords + 1);
    auto *cord = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    EXPECT_EQ(cord->box1, made);
    EXPECT_EQ(cord->box2, a);
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(v, S("selectedboxes"), &n, &av);
    ASSERT_EQ(n, 1) << "box a is selected again";
    EXPECT_EQ(atom_getobj(av), a);
    sysmem_freeptr(av);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(linklist_getsize(p->boxes), boxes) << "one undo step";
    EXPECT_EQ(linklist_getsize(p->lines), cords);
}

}  // namespace
}  // namespace kiv::test

#include "app/coloreditor.h"
#include "kernel/kernel.h"

namespace kiv::test {
namespace {

short g_colour_files = 0;

// The Interface Colors window is the single inspector over a colour editor:
// its title and name column come from the editor, its colour-file commands
// reach the editor, and freeing the editor closes the window.
TEST_F(InspectorWindowTest, InterfaceColorsWindowPassesItsCommandsToTheColourEditor) {
    NEED_DISPLAY();
    coloreditor_initclass();
    g_colour_files = paths.add_folder("interfaces");
    const ColorEditorFolders saved = coloreditor_folders();
    coloreditor_folders().interfaces = [] { return g_colour_files; };
    coloreditor_folders().customized = [] { return short(0); };
    void *editor = object_new(S("nobox"), S("coloreditor"));
    ASSERT_NE(editor, nullptr);
    void *single = singleinspector_new(editor);
    ASSERT_NE(single, nullptr);
    void *window = singleinspector_window(single);
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(object_attr_getsym(window, S("title"))->name, "Interface Colors");
    void *insp = nullptr;
    for (void *b = jpatcher_get_firstobject(window); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S("inspector")) insp = jbox_get_object(b);
    ASSERT_NE(insp, nullptr);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(insp, S("name_width")), 260.0);

    // Saving is always offered; the skin commands only when the object says so.
    EXPECT_EQ(object_commandenabled(single, S("savecolors")), 1);
    EXPECT_EQ(object_commandenabled(single, S("loadskin")), 0);
    paths.write(g_colour_files, "red.kivcolors", R"({"inspector_tab":[1,0,0,1]})");
    atom name, rv;
    atom_setsym(&name, S("red.kivcolors"));
    object_method_typed(single, S("loadcolorfile"), 1, &name, &rv);
    double on[4] = {0, 0, 0, 0};
    ASSERT_EQ(jcolor_getcolor(S("inspector_tab"), on, nullptr), 0);
    EXPECT_EQ(std::vector<double>(on, on + 4), (std::vector<double>{1, 0, 0, 1}));

    // The editor going away closes its window and unbinds its name.
    object_free(editor);
    EXPECT_FALSE(object_is_valid(window));
    EXPECT_EQ(S("__coloreditor__")->thing, nullptr);
    coloreditor_folders() = saved;
    double grey[4] = {0.898, 0.898, 0.898, 1.0};
    jcolor_setcolor(S("inspector_tab"), grey);
}

// Sections and the All tab's category menu come by category name; the menu
// opens under the All tab of the real window (read back by OCR).
TEST_F(InspectorWindowTest, SectionsAndTheCategoryMenuGoByNameAndTheMenuOpensUnderTheAllTab) {
    NEED_DISPLAY();
    catbox_class();
    jpatcher *p = load(patcher_text("", {R"({"box":{"id":"c","kivclass":"h73cats","patching_rect":[40,40,60,20]}})"}));
    t_patcherview *v = shown(p);
    atom a;
    atom_setobj(&a, box(p, "c"));
    inspectorcontroller_inspect(v, 1, &a, 0);
    void *view = inspectorcontroller_show(g, 0);
    ASSERT_NE(view, nullptr);
    void *insp = part("inspector");
    ASSERT_NE(insp, nullptr);
    inspector_setfiltertext(insp, S("h73"));
    object_method(insp, S("selectview"), reinterpret_cast<void *>(intptr_t(3)));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::Component *top = canvas(view)->getTopLevelComponent();
    const std::string rows = ocr(snapshot(*top));
    const size_t narrow = rows.find("Aa Narrow"), wide = rows.find("Zz Wide");
    ASSERT_NE(narrow, std::string::npos) << rows;
    ASSERT_NE(wide, std::string::npos) << rows;
    EXPECT_LT(narrow, wide) << rows;

    // A real click on the All tab opens the menu; it is read, placed, and dismissed.
    views::BoxComponent *tabs = canvas(view)->findBoxComponent(static_cast<jbox *>(part("tabs")));
    ASSERT_NE(tabs, nullptr);
    const juce::Rectangle<int> bar = tabs->getScreenBounds();
    const int quarter = bar.getWidth() / 4;
    // Without a window manager a menu closes itself when another test's
    // window holds the focus: as a user would, the focus is given back and
    // the tab clicked again (up to four times) until the menu could be read.
    juce::Rectangle<int> menu;
    std::string items;
    const juce::Point<int> at(3 * quarter + quarter / 2, bar.getHeight() / 2);
    for (int attempt = 0; attempt < 4 && items.find("Wide") == std::string::npos; ++attempt) {
        for (int i = 0; i < 100 && !juce::Process::isForegroundProcess(); ++i) {
            top->toFront(true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        }
        // Read from inside the menu's own loop when it runs modally, or
        // after the click when it is shown without one.
        bool read = false;
        auto catchmenu = [&] {
            if (read) return;
            if (juce::Component *m = kiv::test::open_popup_menu()) {
                menu = m->getScreenBounds();
                items = ocr(snapshot(*m));
                read = true;
                juce::PopupMenu::dismissAllActiveMenus();
            }
        };
        struct Poll : juce::Timer {
            std::function<void()> tick;
            void timerCallback() override { tick(); }
        } poll;
        poll.tick = catchmenu;
        poll.startTimer(50);
        Input in(*top);
        in.move(*tabs, at);
        in.press(*tabs, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        in.release(*tabs, at);
        for (int i = 0; i < 100 && !read; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        poll.stopTimer();
        for (int i = 0; i < 100 && !kiv::test::popup_menu_windows().empty(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    ASSERT_FALSE(menu.isEmpty()) << "the category menu opened";
    EXPECT_NEAR(menu.getY(), bar.getBottom(), 10) << "under the tab bar (its window's border above the items)";
    EXPECT_NEAR(menu.getX(), bar.getX() + 3 * quarter, 6) << "at the All tab";
    const size_t first = items.find("Narrow"), last = items.find("Wide");
    ASSERT_NE(first, std::string::npos) << items;
    ASSERT_NE(last, std::string::npos) << items;
    EXPECT_LT(first, last) << items;
}

// Switching "parameter_enable" on shows the parameter rows: the inspector is
// rebuilt for the same selection.
TEST_F(InspectorWindowTest, ParameterModeShowsTheParameterRows) {
    NEED_DISPLAY();
    catbox_class();
    jpatcher *p = load(patcher_text("", {R"({"box":{"id":"c","kivclass":"h73cats","patching_rect":[40,40,60,20]}})"}));
    t_patcherview *v = shown(p);
    void *c = box(p, "c");
    inspectorcontroller_inspect(v, 0, nullptr, 0);
    inspectorcontroller_show(g, 0);
    DrivenQueues queues;
    select(v, {c});
    queues.settle();
    ASSERT_EQ(shown_objects(), (std::vector<void *>{c}));
    auto all_rows = [&] {
        void *insp = part("inspector");
        object_method(insp, S("selectview"), reinterpret_cast<void *>(intptr_t(3)));
        return inspector_shownrows(insp);
    };
    auto has = [](const std::vector<std::string> &rows, const char *label) {
        return std::find(rows.begin(), rows.end(), label) != rows.end();
    };
    EXPECT_FALSE(has(all_rows(), "Value h73"));
    object_attr_setlong(jbox_get_object(c), S("parameter_enable"), 1);
    queues.settle();
    EXPECT_TRUE(has(all_rows(), "Value h73"));
    object_attr_setlong(jbox_get_object(c), S("parameter_enable"), 0);
    queues.settle();
    EXPECT_FALSE(has(all_rows(), "Value h73"));
}

}  // namespace
}  // namespace kiv::test
