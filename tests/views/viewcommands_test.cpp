// The view's commands: the owner answers first (and a zero answer lets the
// view act), commands wait out an open transaction, the edit enablers follow
// the clipboard's kinds and the edited text, encapsulation through the view
// (the encapsulated boxes drawn as before),
// which toolbar commands a read-only patcher shows, coalesced refreshes and
// the parent-patcher menu.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>

#include "boxes/prototypes.h"
#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/clipboard.h"
#include "kiv/dicthelpers.h"
#include "kiv/jmenu.h"
#include "os/menu.h"
#include "kiv/patcherview.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"
#include "os/testanswer.h"
#include "shell/cluewindow.h"
#include "shell/jwind.h"
#include "shell/shell_internal.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/drawercontroller.h"
#include "views/viewinternal.h"
#include "views/frame.h"
#include "views/holder.h"
#include "views/tabs.h"
#include "views/toolbar.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::string obj(const char *id, const char *text, double x, double y = 40, const std::string &extra = "") {
    return std::string(R"({"box":{"kivclass":"newobj","id":")") + id + R"(","text":")" + text +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",60,22]" + extra + "}}";
}

// An owner that takes "encapsulate" and answers with the number it was told,
// noting the view it was told it acts for.
struct owner_rec {
    object_header header;
    void *activeview;
    long answer;
    long calls;
    void *seen;
};
class_record *g_owner = nullptr;

void *owner_encapsulate(owner_rec *x, symbol *, long, atom *, atom *rv) {
    x->calls++;
    x->seen = x->activeview;
    if (rv) atom_setlong(rv, x->answer);
    return nullptr;
}

owner_rec *new_owner(long answer) {
    if (!g_owner) {
        g_owner = class_new("h49owner", nullptr, nullptr, long(sizeof(owner_rec)), nullptr, 0);
        class_addmethod(g_owner, as_method(&owner_encapsulate), "encapsulate", atomtype_gimmeback, 0);
        class_addattr(g_owner, attr_offset_new("activeview", S("object"), 0, nullptr, nullptr,
                                               long(offsetof(owner_rec, activeview))));
        class_register(S("nobox"), g_owner);
    }
    auto *o = static_cast<owner_rec *>(object_alloc(g_owner));
    o->answer = answer;
    return o;
}

class ViewCommandsTest : public ViewTest {
protected:
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
        return v;
    }
    void select(t_patcherview *v, std::initializer_list<const char *> ids) {
        v->canvas->clearSelection();
        for (const char *id : ids) patcherview_selectbox(v, box(static_cast<jpatcher *>(v->patcher), id));
    }
    static long count_boxes(jpatcher *p) {
        long n = 0;
        for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) n++;
        return n;
    }
    static void encapsulate(t_patcherview *v) { run(v, "encapsulate"); }
    // A command as the menus send it: with a place for the result.
    static void run(t_patcherview *v, const char *command) {
        atom rv;
        object_method_typed(v, S(command), 0, nullptr, &rv);
    }
};

TEST_F(ViewCommandsTest, EncapsulationRunsThroughTheOwnerFirstAndTheViewWhenItAnswersZero) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "print a", 40), obj("obj-2", "print b", 140)}));
    t_patcherview *v = shown(p);
    select(v, {"obj-1", "obj-2"});
    EXPECT_EQ(object_commandenabled(v, S("encapsulate")), 1);
    EXPECT_EQ(object_commandenabled(v, S("deencapsulate")), 0);  // two boxes, no subpatcher

    // An owner answering 1 keeps the command for itself, told which view it acts for.
    owner_rec *o = new_owner(1);
    made.push_back(o);
    object_attr_setobj(v, S("owner"), o);
    encapsulate(v);
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->seen, v);
    EXPECT_EQ(o->activeview, nullptr);  // reset after the call
    EXPECT_EQ(count_boxes(p), 2);

    // Answering 0, the view's own action runs: one "p" box holding both.
    o->answer = 0;
    encapsulate(v);
    EXPECT_EQ(o->calls, 2);
    ASSERT_EQ(count_boxes(p), 1);
    auto *sub = static_cast<jbox *>(jpatcher_get_firstobject(p));
    jpatcher *inner = kiv::box_subpatcher(sub);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(count_boxes(inner), 2);
    object_attr_setobj(v, S("owner"), nullptr);

    // De-encapsulation wants exactly the one subpatcher box.
    v->canvas->clearSelection();
    patcherview_selectbox(v, sub);
    EXPECT_EQ(object_commandenabled(v, S("deencapsulate")), 1);
    run(v, "deencapsulate");
    EXPECT_EQ(count_boxes(p), 2);
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        EXPECT_EQ(kiv::box_subpatcher(static_cast<jbox *>(b)), nullptr);
    // A locked view encapsulates nothing.
    object_attr_setlong(v, S("locked"), 1);
    EXPECT_EQ(object_commandenabled(v, S("encapsulate")), 0);
}

// Encapsulated boxes keep their fonts: opened, the subpatcher draws each box's
// text as the box drew it before (the same extent of ink in the same box
// size), whole, as OCR reads it, and the box keeps its font size.
TEST_F(ViewCommandsTest, EncapsulatedBoxesDrawTheirTextsAsBefore) {
    NEED_DISPLAY();
    const char *box_text = R"({"box":{"kivclass":"newobj","id":"obj-1","text":"metro 250","fontsize":12.0,)"
                           R"("patching_rect":[40,40,80,22]}})";
    jpatcher *p = load(patcher_text(R"("fileversion":1,"rect":[60.0,80.0,400.0,300.0])", {box_text}));
    t_patcherview *v = shown(p);
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(60); };
    // The rightmost column of the text's ink in a box's picture (its ground is
    // the colour at its centre's left edge, inside the border).
    auto ink_right = [](const juce::Image &img) {
        const juce::Colour ground = img.getPixelAt(3, img.getHeight() / 2);
        int right = -1;
        for (int y = 3; y < img.getHeight() - 3; ++y)
            for (int x = 3; x < img.getWidth() - 3; ++x)
                if (std::abs(img.getPixelAt(x, y).getBrightness() - ground.getBrightness()) > 0.3f)
                    right = std::max(right, x);
        return right;
    };
    pump();
    views::BoxComponent *before = v->canvas->findBoxComponent(box(p, "obj-1"));
    ASSERT_NE(before, nullptr);
    const juce::Image was = snapshot(*before);
    const int was_right = ink_right(was);
    ASSERT_GT(was_right, 0);

    select(v, {"obj-1"});
    encapsulate(v);
    ASSERT_EQ(count_boxes(p), 1);
    jpatcher *inner = kiv::box_subpatcher(static_cast<jbox *>(jpatcher_get_firstobject(p)));
    ASSERT_NE(inner, nullptr);
    jbox *moved = nullptr;
    for (void *b = jpatcher_get_firstobject(inner); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) != S("inlet") && object_classname(jbox_get_object(b)) != S("outlet"))
            moved = static_cast<jbox *>(b);
    ASSERT_NE(moved, nullptr);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(moved), 12.0);
    t_patcherview *sub = shown(inner);
    pump();
    views::BoxComponent *after = sub->canvas->findBoxComponent(moved);
    ASSERT_NE(after, nullptr);
    const juce::Image now = snapshot(*after);
    EXPECT_EQ(now.getWidth(), was.getWidth());
    EXPECT_NEAR(ink_right(now), was_right, 2) << "the text is drawn at another size";
    const std::string read = ocr(now, 4);
    EXPECT_TRUE(ocr_contains(read, "metro 250")) << read;
}

TEST_F(ViewCommandsTest, ACommandArrivingInsideAnOpenTransactionIsDropped) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "print a", 40), obj("obj-2", "print b", 140)}));
    t_patcherview *v = shown(p);
    select(v, {"obj-1", "obj-2"});
    void *c = jpatcher_get_controller(p);
    jpatchercontroller_begintransaction(c, "outer");
    const long asked = v->commandRefreshes;
    encapsulate(v);
    EXPECT_EQ(count_boxes(p), 2);
    EXPECT_EQ(v->commandRefreshes, asked);  // no refresh either
    jpatchercontroller_endtransaction(c);
    encapsulate(v);
    EXPECT_EQ(count_boxes(p), 1);
}

// Paste follows the clipboard's kinds: while a box's text is edited only
// text that is no patcher pastes (kinds 1 and 3, not 5); otherwise only
// patcher content (kind 4 or 2).
TEST_F(ViewCommandsTest, PasteIsEnabledByTheClipboardKindsThatFitWhatHasTheFocus) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "print a", 40)}));
    t_patcherview *v = shown(p);
    v->canvas->grabKeyboardFocus();
    struct Case {
        const char *clip;
        long kinds, editing, notediting;
    } cases[] = {
        {"just some words", 1, 1, 0},
        {"kiv v2;\n#P newobj 10 10 50 print;", 3, 1, 2},
        {R"({"boxes":[{"box":{"kivclass":"newobj","text":"print c","patching_rect":[5,5,50,20]}}]})", 5, 0, 4},
    };
    for (const Case &k : cases) {
        ASSERT_EQ(clipboard_settext(k.clip, long(std::strlen(k.clip))), 0);
        ASSERT_EQ(clipboard_getdatatypes(), k.kinds) << k.clip;
        EXPECT_EQ(object_commandenabled(v, S("paste")), k.notediting) << k.clip;
    }
    // Editing the box's text (its editor takes the focus).
    atom a;
    atom_setobj(&a, box(p, "obj-1"));
    object_method_typed(v, S("begineditbox"), 1, &a, nullptr);
    ASSERT_NE(v->canvas->getEditingBox(), nullptr);
    for (const Case &k : cases) {
        clipboard_settext(k.clip, long(std::strlen(k.clip)));
        EXPECT_EQ(object_commandenabled(v, S("paste")) != 0, k.editing != 0) << k.clip;
    }
    // Copy wants a text selection in the edited text; Duplicate is always on.
    EXPECT_EQ(object_commandenabled(v, S("dup")), 1);
    EXPECT_EQ(object_commandenabled(v, S("clr")), 1);
}

TEST_F(ViewCommandsTest, ManyRefreshRequestsInOnePassRefreshOnce) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    ASSERT_NE(v->commandUpdater, nullptr);
    // Every service call is a pass (no waiting for the refresh interval).
    const double interval = sysqueue_getrefreshinterval();
    sysqueue_setrefreshinterval(0);
    sysqelem_service();
    const long before = v->commandRefreshesRun;
    for (int i = 0; i < 100; i++) object_method(v, S("commandupdate"));
    sysqelem_service();
    EXPECT_EQ(v->commandRefreshesRun, before + 1);
    sysqelem_service();
    EXPECT_EQ(v->commandRefreshesRun, before + 1);
    sysqueue_setrefreshinterval(interval);
}

// A command hidden from every patcher editor comes back for read-only
// patchers when the read-only list names it.
TEST_F(ViewCommandsTest, AReadOnlyPatcherShowsTheCommandsItsListTakesBack) {
    NEED_DISPLAY();
    // The two groups for this test, put back as they were afterwards.
    struct Saved {
        const char *name;
        std::vector<atom> atoms;
        bool had;
    } saved[] = {{"patchereditor_hidden", {}, false}, {"readonlypatcher", {}, false}};
    for (Saved &s : saved)
        if (atomarray *a = jcommandgroup_getcommands(S(s.name))) {
            long n = 0;
            atom *av = nullptr;
            atomarray_getatoms(a, &n, &av);
            s.atoms.assign(av, av + n);
            s.had = true;
        }
    auto define = [](const char *name, const std::vector<std::string> &commands) {
        std::string json = std::string(R"({"commandgroups":[{"id":")") + name + R"(","commands":[)";
        for (size_t i = 0; i < commands.size(); i++) json += (i ? ",\"" : "\"") + commands[i] + "\"";
        dictionary *d = dictionary_fromjsonstring((json + "]}]}").c_str());
        interface_fromdictionary(d);
        object_free(d);
    };
    define("patchereditor_hidden", {"h49cmd", "h49gone"});
    define("readonlypatcher", {"h49cmd"});

    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    auto visible = [&](const char *c) {
        return long(reinterpret_cast<intptr_t>(object_method(v, S("toolbarcommandvisible"), S(c), nullptr)));
    };
    EXPECT_EQ(visible("h49cmd"), 0);
    EXPECT_EQ(visible("h49gone"), 0);
    EXPECT_EQ(visible("h49other"), 1);
    object_method(p, S("noedit"));
    EXPECT_EQ(visible("h49cmd"), 1);
    EXPECT_EQ(visible("h49gone"), 0);
    // An abstraction opened for editing is no longer read-only.
    object_method(p, S("allowmod"));
    if (p->editedabstraction) EXPECT_EQ(visible("h49cmd"), 0);

    for (Saved &s : saved) {
        std::vector<std::string> names;
        for (atom &a : s.atoms) names.push_back(atom_getsym(&a)->name);
        define(s.name, names);
    }
}

// A locked patcher keeps the commands of the shipped "readonlypatcher" group:
// Select All selects, and Copy takes the selection; Cut, Paste and Duplicate
// stay off.
TEST_F(ViewCommandsTest, ALockedPatcherKeepsCopyAndSelectAll) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])",
                                    {obj("obj-1", "print a1", 20), obj("obj-2", "print a2", 120)}));
    t_patcherview *v = shown(p);
    object_attr_setlong(v, S("locked"), 1);
    EXPECT_EQ(object_commandenabled(v, S("selectall")), 1);
    EXPECT_EQ(object_commandenabled(v, S("copy")), 0);  // nothing selected yet
    object_handlecommand(v, S("selectall"), nullptr, nullptr, nullptr);
    EXPECT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 2);
    EXPECT_NE(object_commandenabled(v, S("copy")), 0);
    for (const char *off : {"cut", "dup", "clr"}) EXPECT_EQ(object_commandenabled(v, S(off)), 0) << off;
}

// The Object menu's New-box commands: any "newbox_" and a class name makes a
// box of that class in an unlocked patcher; an object box opens for typing.
TEST_F(ViewCommandsTest, TheNewBoxCommandsPlaceBoxesOfTheirClass) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {}));
    t_patcherview *v = shown(p);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, S("updatecommand"), S("newbox_message")))), 1);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, S("updatecommand"), S("newbox_nosuchclass")))), 0);
    object_method_typed(v, S("newbox_message"), 0, nullptr, nullptr);
    object_method_typed(v, S("newbox_comment"), 0, nullptr, nullptr);
    std::vector<std::string> classes;
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        classes.push_back(object_classname(b)->name);
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, (std::vector<std::string>{"comment", "message"}));
    object_attr_setlong(v, S("locked"), 1);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, S("updatecommand"), S("newbox_message")))), 0);
    object_method_typed(v, S("newbox_message"), 0, nullptr, nullptr);
    EXPECT_EQ(jpatcher_get_count(p), 2);
}

TEST_F(ViewCommandsTest, TheParentMenuListsOutermostFirstWithoutBrackets) {
    NEED_DISPLAY();
    const std::string deepest = R"(,"patcher":{"boxes":[)" + obj("obj-9", "print deep", 20) + "]}";
    const std::string middle = R"(,"patcher":{"boxes":[)" + obj("obj-5", "p", 20, 40, deepest) + "]}";
    jpatcher *top = load(patcher_text(R"("title":"Top")", {obj("obj-1", "p inner", 20, 40, middle)}));
    jpatcher *mid = kiv::box_subpatcher(box(top, "obj-1"));
    ASSERT_NE(mid, nullptr);
    jpatcher *low = kiv::box_subpatcher(box(mid, "obj-5"));
    ASSERT_NE(low, nullptr);
    object_attr_setsym(mid, S("title"), S("[[inner]]"));  // the brackets go
    t_patcherview *v = view(low, {});
    t_menu *menu = jmenu_new(S("h49parents"), S("Parents"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                             0, 0, nullptr);
    ASSERT_NE(menu, nullptr);
    object_method(v, S("listparents"), menu, nullptr);
    ASSERT_EQ(menu->items->size(), 2u);
    const char *texts[2] = {"Top", "inner"};
    for (int i = 0; i < 2; i++) {
        t_jmenuitem *item = (*menu->items)[size_t(i)];
        char buf[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(menu->native, item->position, buf);
        EXPECT_STREQ(buf, texts[i]);
        EXPECT_EQ(item->data, 1 - i);  // distance from the view's patcher, less one
    }
    jmenu_free(menu);
}

// The box's help menu: one item per help name its text has.
TEST_F(ViewCommandsTest, TheBoxHelpMenuListsItsHelpNames) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "print a", 40)}));
    t_patcherview *v = view(p, {});
    kiv_texthelpcategory(S("print"), S("h49help"));
    kiv_categoryhelp(S("h49help"), S("first"), S("Printing"));
    t_menu *menu = jmenu_new(S("h49helpmenu"), S("Help"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                             0, nullptr);
    ASSERT_NE(menu, nullptr);
    object_method(v, S("listboxgeneralhelp"), nullptr, box(p, "obj-1"), menu, nullptr);
    ASSERT_EQ(menu->items->size(), 1u);
    char buf[SYSMENU_TEXT_MAX] = "";
    sysmenu_gettext(menu->native, (*menu->items)[0]->position, buf);
    EXPECT_STREQ(buf, "Printing");
    jmenu_free(menu);
}

// The shipped interface carries the commands: Ctrl+F opens the find bar of a
// real window, Ctrl+Shift+E encapsulates the selection, Ctrl+Shift+D takes it
// out again.
TEST_F(ViewCommandsTest, ShippedShortcutsFindEncapsulateAndDeencapsulate) {
    NEED_DISPLAY();
    // As in the program, the global object brings each menu up to date before
    // a shortcut runs its item (else an item state another test left stays).
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])",
                                    {obj("obj-1", "print a", 40), obj("obj-2", "print b", 140)}));
    t_patcherview *v = shown(p);
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(60); };
    pump();
    ASSERT_NE(v->frame, nullptr);
    juce::ComponentPeer *peer = v->canvas->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    v->canvas->grabKeyboardFocus();
    EXPECT_FALSE(v->frame->findBarShown());
    peer->handleKeyPress(juce::KeyPress('f', juce::ModifierKeys::ctrlModifier, 0));
    pump();
    EXPECT_TRUE(v->frame->findBarShown());
    object_method(v, S("finddoneclicked"));
    pump();

    v->canvas->grabKeyboardFocus();
    select(v, {"obj-1", "obj-2"});
    const auto shift = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier;
    peer->handleKeyPress(juce::KeyPress('e', shift, 0));
    pump();
    ASSERT_EQ(count_boxes(p), 1);
    v->canvas->clearSelection();
    patcherview_selectbox(v, jpatcher_get_firstobject(p));
    peer->handleKeyPress(juce::KeyPress('d', shift, 0));
    pump();
    EXPECT_EQ(count_boxes(p), 2);
}

// The shipped editing toolbar follows the Edit menu: with nothing selected
// Cut, Copy, Clear and Duplicate are greyed in both, a selection enables them
// in both; and the title item shows the patcher's new name right after Save As.
TEST_F(ViewCommandsTest, TheToolbarFollowsTheEditMenuAndTheTitleFollowsSaveAs) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,300.0],"toolbarid":"patchereditor")",
                                    {obj("obj-1", "print a", 40)}));
    t_patcherview *v = shown(p);
    // As in the program, the system queue runs with the events (the command refresh is on it).
    auto pump = [] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(80);
        sysqelem_service();
    };
    pump();
    ASSERT_NE(v->frame, nullptr);
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_TRUE(j && j->window);
    j->window->toFront(true);
    pump();
    // Toolbar items take part only in the active window.
    ASSERT_TRUE(kiv::views::toolbar_windowisactive(v->frame->toolbars[1].get()));
    // The state each shows: the toolbar item's, and the Edit menu's item as the bar builds it.
    auto toolbar_enabled = [&](const char *name) -> int {
        for (auto &t : v->frame->toolbars)
            if (t)
                for (auto *i : t->itemComponents())
                    if (i->definitionName() == name) return i->isEnabled() ? 1 : 0;
        return -1;
    };
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    auto menu_enabled = [&](const char *label) -> int {
        juce::PopupMenu edit = bar->getModel()->getMenuForIndex(1, "Edit");
        for (juce::PopupMenu::MenuItemIterator it(edit); it.next();)
            if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == label) return it.getItem().isEnabled;
        return -1;
    };
    struct Row {
        const char *command, *label;
    } rows[] = {{"cut", "Cut"}, {"copy", "Copy"}, {"clr", "Clear"}, {"dup", "Duplicate"}};
    // Selecting and deselecting as a user does: clicks on the box and on the empty canvas.
    Input in(*v->canvas->getTopLevelComponent());
    auto click = [&](double x, double y) {
        juce::Component &content = *v->canvas->getContent();
        const auto at = content.getLocalPoint(v->canvas->getCanvasComponent(),
                                               v->canvas->getTransform()->canvasToCanvasComponent(x, y));
        in.move(content, at);
        in.press(content, at, juce::ModifierKeys::leftButtonModifier);
        in.release(content, at);
        pump();
    };
    for (int round = 0; round < 2; ++round) {
        click(70, 51);  // the box
        ASSERT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 1);
        for (const Row &r : rows) {
            EXPECT_EQ(toolbar_enabled(r.command), 1) << r.command;
            EXPECT_EQ(menu_enabled(r.label), 1) << r.label;
        }
        click(400, 200);  // the empty canvas
        ASSERT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 0);
        for (const Row &r : rows) {
            EXPECT_EQ(toolbar_enabled(r.command), 0) << r.command;
            EXPECT_EQ(menu_enabled(r.label), 0) << r.label;
        }
    }

    // Save As under a new name: the title item shows it without the mouse passing over it.
    kiv::test::TempFolder folder;
    const short dir = folder.add_folder("saved");
    kiv::views::PatcherToolbarComponent *top = v->frame->toolbars[1].get();
    ASSERT_NE(top, nullptr);
    juce::Component *title = nullptr;
    for (auto *i : top->itemComponents())
        if (i->definitionName() == "title") title = i;
    ASSERT_NE(title, nullptr);
    const std::string before = ocr(snapshot(*title));
    EXPECT_FALSE(ocr_contains(before, "Renamed")) << before;
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "Renamed Patch.kivpat", dir), KIV_ERR_NONE);
    pump();
    const std::string after = ocr(snapshot(*title));
    EXPECT_TRUE(ocr_contains(after, "Renamed")) << after;
}

// Search in the sidebar: the command opens the drawer with the search tab's
// view (which becomes the sidebar's active view) and is checked while it
// shows; run again, it closes the drawer. Mappings stay disabled without a
// parameter hub.
void *g_search_view = nullptr;
TEST_F(ViewCommandsTest, SidebarSearchTogglesTheDrawerAndIsCheckedWhileShown) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {}));
    t_patcherview *v = shown(p);
    jpatcher *other = load(patcher_text("", {}));
    g_search_view = view(other, {});
    const kiv::DrawerSeams saved = kiv::drawer_seams();
    kiv::drawer_seams().search_view = [](void *) { return g_search_view; };
    ASSERT_NE(v->frame, nullptr);
    long state = -1;
    EXPECT_EQ(object_commandenabled(v, S("showsidebarsearch")), 1);
    jmenu_command_getstate(S("showsidebarsearch"), &state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(object_commandenabled(v, S("showmappings")), 0);
    // This window's toolbars have no sidebar search field to put text into.
    EXPECT_EQ(patcherview_setsearchbartext(v, "metro"), 0);

    run(v, "showsidebarsearch");
    EXPECT_TRUE(v->frame->isDrawerOpen());
    EXPECT_EQ(object_attr_getobj(v->drawercontroller, S("activeview")), g_search_view);
    EXPECT_EQ(object_commandenabled(v, S("showsidebarsearch")), 1);
    jmenu_command_getstate(S("showsidebarsearch"), &state);
    EXPECT_EQ(state, 1);

    run(v, "showsidebarsearch");
    EXPECT_FALSE(v->frame->isDrawerOpen());
    object_commandenabled(v, S("showsidebarsearch"));
    jmenu_command_getstate(S("showsidebarsearch"), &state);
    EXPECT_EQ(state, 0);
    kiv::drawer_seams() = saved;
}

// A subpatcher with matches that the window shows on a tab: a click on the
// find bar's second label selects its tab (no window of its own opens) and
// searches there.
TEST_F(ViewCommandsTest, FindResultsInATabbedSubpatcherSelectTheTab) {
    NEED_DISPLAY();
    const std::string inner = R"(,"patcher":{"boxes":[)" + obj("obj-1", "print b1", 20) + "," +
                              obj("obj-2", "print b2", 100) + "]}";
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])",
                                    {obj("obj-3", "p sub", 200, 40, inner), obj("obj-1", "print a1", 20)}));
    t_patcherview *v = shown(p);
    jpatcher *sub = kiv::box_subpatcher(box(p, "obj-3"));
    ASSERT_NE(sub, nullptr);
    object_attr_setlong(sub, S("showontab"), 1);
    auto *tabs = v->frame->getTabbedComponent();
    ASSERT_NE(tabs, nullptr);
    auto *tabview = static_cast<t_patcherview *>(jpatcher_get_firstview(sub));
    ASSERT_NE(tabview, nullptr);
    const int index = tabs->indexOfView(tabview);
    ASSERT_GE(index, 0);
    tabs->setCurrentTabIndex(0);
    ASSERT_NE(index, 0);

    object_method(v, S("executefind"), "print");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    for (int i = 0; i < 4; i++) sched_runqueue();
    EXPECT_EQ(v->subpatcherMatchCount, 1);
    object_method(v, S("findresults2clicked"), nullptr, nullptr);
    for (int i = 0; i < 4; i++) sched_runqueue();
    EXPECT_EQ(tabs->getCurrentTabIndex(), index);
    EXPECT_EQ(jpatcher_get_firstview(sub), tabview);  // no window of its own
    EXPECT_EQ(tabview->frame, nullptr);
    EXPECT_EQ(tabview->matchCount, 2);
}

// The console's badge over the sidebar button: in the error colour while the
// unread posts hold an error, else the plain one; nothing without news or
// when the drawing is not asked for.
TEST_F(ViewCommandsTest, TheConsoleBadgeIsDrawnOverTheSidebarIconOnlyWithNews) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {}));
    t_patcherview *v = shown(p);
    ASSERT_NE(v->frame, nullptr);
    auto paint = [&](long draw) {
        juce::Image img(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(img);
        object_method(v, S("paintovericon"), S("openkivwindowsidebar"), reinterpret_cast<void *>(draw), nullptr, &g,
                      reinterpret_cast<void *>(40L), reinterpret_cast<void *>(40L));
        return img.getPixelAt(30, 10);  // inside the circle at (24, 4), 13.2 across
    };
    v->consoleHasNews = 1;
    v->consoleHasErrors = 1;
    EXPECT_EQ(paint(1).getARGB(), kiv::views::theme_colour("toolbar_badge").getARGB());
    EXPECT_EQ(paint(0).getAlpha(), 0);
    v->consoleHasErrors = 0;
    EXPECT_EQ(paint(1).getARGB(), kiv::views::theme_colour("toolbar_enabled_off").getARGB());
    v->consoleHasNews = 0;
    EXPECT_EQ(paint(1).getAlpha(), 0);
}

// The sidebar's views: a view put into the drawer is shown there in a frame
// of its own and answers for the window's holder; the next one deactivates
// and hides it. `deactivatedrawerview` hides the active view and leaves the
// drawer open.
TEST_F(ViewCommandsTest, TheDrawerShowsOneViewAtATime) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {}));
    t_patcherview *v = shown(p);
    ASSERT_NE(v->frame, nullptr);
    // Views of no window: the sidebar gives them their frame.
    atom none;
    atom_setsym(&none, S("h49bnowindow"));
    t_patcherview *a = view(load(patcher_text("", {})), {none});
    t_patcherview *b = view(load(patcher_text("", {})), {none});
    ASSERT_EQ(a->frame, nullptr);
    object_method(v, S("opendrawerwithpatcherview"), a);
    EXPECT_TRUE(v->frame->isDrawerOpen());
    EXPECT_EQ(object_attr_getobj(v->drawercontroller, S("activeview")), a);
    ASSERT_NE(a->frame, nullptr);
    EXPECT_EQ(a->holder, v->holder);
    EXPECT_EQ(a->visible, 1);
    EXPECT_TRUE(v->frame->isParentOf(a->canvas));
    object_method(a, S("activate"), reinterpret_cast<void *>(1));

    object_method(v, S("opendrawerwithpatcherview"), b);
    EXPECT_EQ(object_attr_getobj(v->drawercontroller, S("activeview")), b);
    EXPECT_EQ(a->visible, 0);
    EXPECT_EQ(a->active, 0);  // showing the shared holder leaves the earlier view inactive
    EXPECT_EQ(b->visible, 1);
    EXPECT_TRUE(v->frame->isParentOf(b->canvas));
    EXPECT_EQ(v->visible, 1);  // the shared holder's window stays

    object_method(v, S("deactivatedrawerview"));
    EXPECT_EQ(b->visible, 0);
    EXPECT_TRUE(v->frame->isDrawerOpen());
}

// A view in the sidebar that takes the keyboard focus (the user clicked into
// it) does not take the window's commands: the window's command target stays
// the patcher, so Lock, Zoom and the rest act on it and stay enabled.
TEST_F(ViewCommandsTest, ASidebarViewWithTheFocusLeavesTheWindowsCommandsWithThePatcher) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {obj("obj-1", "print a1", 20)}));
    t_patcherview *v = shown(p);
    ASSERT_NE(v->frame, nullptr);
    atom none;
    atom_setsym(&none, S("h126bnowindow"));
    t_patcherview *side = view(load(patcher_text("", {})), {none});
    object_attr_setlong(side, S("locked"), 1);
    object_method(v, S("opendrawerwithpatcherview"), side);
    ASSERT_EQ(object_attr_getobj(v->drawercontroller, S("activeview")), side);
    side->canvas->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
    object_method(side, S("activate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getobj(v->holder, S("commandtarget")), v);
    auto *target = static_cast<t_patcherview *>(object_method(v->holder, S("getassoc")));
    ASSERT_EQ(target, v);
    const long locked = object_attr_getlong(v, S("locked"));
    EXPECT_NE(object_commandenabled(target, S("editlock")), 0);
    object_handlecommand(target, S("editlock"), nullptr, nullptr, nullptr);
    EXPECT_NE(object_attr_getlong(v, S("locked")), locked) << "the command did not reach the patcher";
    EXPECT_EQ(object_attr_getlong(side, S("locked")), 1) << "the sidebar's view was changed";
}

// Focus on a component outside the canvas turns the edit commands off
// unless that component claims the canvas.
TEST_F(ViewCommandsTest, AComponentThatClaimsTheCanvasKeepsTheEditCommands) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {obj("obj-1", "print a1", 20)}));
    t_patcherview *v = shown(p);
    object_method(v, S("selectall"));
    juce::Component outside;
    outside.setWantsKeyboardFocus(true);
    outside.setBounds(0, 0, 50, 50);
    outside.addToDesktop(0);
    outside.setVisible(true);
    outside.grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
    if (!outside.hasKeyboardFocus(false)) GTEST_SKIP() << "the window manager kept the focus";
    EXPECT_EQ(object_commandenabled(v, S("copy")), 0);
    kiv::views::claim_canvas(outside, v->canvas);
    EXPECT_EQ(object_commandenabled(v, S("copy")), 1);
    kiv::views::claim_canvas(outside, nullptr);
    EXPECT_EQ(object_commandenabled(v, S("copy")), 0);
}

// The plug-in scan's progress over the browser button: drawn while the scan
// is below 99 %, with the scan's message as the button's caption; the old
// caption comes back once it ends.
long g_scan_percent = -1;
void *scan_percent(void *) { return reinterpret_cast<void *>(intptr_t(g_scan_percent)); }
void *scan_message(void *) { return const_cast<char *>("Scanning plug-ins"); }
struct fake_kiv {
    object_header header;
};
TEST_F(ViewCommandsTest, ThePluginScanProgressIsDrawnOverTheBrowserButton) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,500.0,300.0])", {}));
    t_patcherview *v = shown(p);
    // A stand-in for the application object: it answers the scan's questions.
    static class_record *fake = nullptr;
    if (!fake) {
        fake = class_new("h49bkiv", nullptr, nullptr, long(sizeof(fake_kiv)), nullptr, 0);
        class_addmethod(fake, as_method(&scan_percent), "vstscan_getprogress", atomtype_cant, 0);
        class_addmethod(fake, as_method(&scan_message), "vstscan_gettooltip", atomtype_cant, 0);
        class_register(S("nobox"), fake);
    }
    void *k = object_alloc(fake);
    ASSERT_NE(k, nullptr);
    void *saved_kiv = S("kiv")->thing;
    S("kiv")->thing = k;
    t_command *c = jcommand_lookup(S("browser_plugin"));
    if (!c) c = jcommand_new(S("browser_plugin"), S("Plug-ins"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, 0, nullptr, nullptr, S("Browse Plug-ins"), nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(c, nullptr);
    symbol *before = c->caption;
    auto paint = [&] {
        juce::Image img(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(img);
        object_method(v, S("paintovericon"), S("browser_plugin"), reinterpret_cast<void *>(1), nullptr, &g,
                      reinterpret_cast<void *>(40L), reinterpret_cast<void *>(40L));
        return img;
    };
    g_scan_percent = 50;
    juce::Image img = paint();
    // The filled half is cyan over the sky-blue bar; the rest is the bar.
    EXPECT_LT(img.getPixelAt(10, 30).getRed(), 40);
    EXPECT_GT(img.getPixelAt(30, 30).getRed(), 100);
    EXPECT_STREQ(c->caption ? c->caption->name : "", "Scanning plug-ins");
    g_scan_percent = 99;
    img = paint();
    EXPECT_EQ(img.getPixelAt(10, 30).getAlpha(), 0);
    EXPECT_EQ(c->caption, before);
    S("kiv")->thing = saved_kiv;
    object_free(k);
}

// Zoom In and Zoom Out step through the zoom menu's levels, locked or not, and
// stop at either end.
TEST_F(ViewCommandsTest, ZoomInAndOutStepThroughTheZoomMenusLevels) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {obj("obj-1", "print a", 40)}));
    t_patcherview *v = shown(p);
    object_attr_setlong(v, S("locked"), 1);
    auto zoom = [&] { return object_attr_getfloat(v, S("zoomfactor")); };
    ASSERT_DOUBLE_EQ(zoom(), 1.0);
    EXPECT_EQ(object_commandenabled(v, S("zoomin")), 1);
    run(v, "zoomin");
    EXPECT_DOUBLE_EQ(zoom(), 1.25);
    run(v, "zoomout");
    run(v, "zoomout");
    EXPECT_DOUBLE_EQ(zoom(), 0.75);
    // A level between two steps goes to the next one either way.
    object_attr_setfloat(v, S("zoomfactor"), 1.1);
    run(v, "zoomin");
    EXPECT_DOUBLE_EQ(zoom(), 1.25);
    object_attr_setfloat(v, S("zoomfactor"), 4.0);
    EXPECT_EQ(object_commandenabled(v, S("zoomin")), 0);
    EXPECT_EQ(object_commandenabled(v, S("zoomout")), 1);
    run(v, "zoomin");
    EXPECT_DOUBLE_EQ(zoom(), 4.0);
    object_attr_setfloat(v, S("zoomfactor"), 0.25);
    EXPECT_EQ(object_commandenabled(v, S("zoomout")), 0);
}

// Save and Save As in a patcher window: the window writes the patcher that
// the view shows, under its own file name or the one the dialog gives; a
// cancelled dialog writes nothing.
TEST_F(ViewCommandsTest, SaveAndSaveAsWriteThePatcherTheWindowShows) {
    NEED_DISPLAY();
    TempFolder paths;
    const short dir = paths.add_folder("docs");
    paths.write(dir, "a.kivpat", patcher_text("", {vbox_json("a", 10, 10)}));
    jpatcher *p = as_patcher(fileload("a.kivpat", dir));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = shown(p);
    for (const char *command : {"windsave", "windsaveas"}) {
        long handled = 0;
        EXPECT_NE(object_method(v, S("updatecommand"), S(command), &handled), nullptr) << command << " is enabled";
    }
    rect moved{123, 45, 50, 20};
    object_attr_set_rect(box(p, "a"), S("patching_rect"), &moved);
    run(v, "windsave");
    EXPECT_NE(paths.read(dir, "a.kivpat").find("123"), std::string::npos) << paths.read(dir, "a.kivpat");
    // Save As: the chosen name gets the patcher, which takes that name.
    kiv::os::testanswer_push_path(paths.file(dir, "b.kivpat"));
    run(v, "windsaveas");
    EXPECT_NE(paths.read(dir, "b.kivpat").find("123"), std::string::npos);
    EXPECT_STREQ(jpatcher_get_filename(p)->name, "b.kivpat");
    // Cancelled: nothing new.
    kiv::os::testanswer_push_path("");
    run(v, "windsaveas");
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"a.kivpat", "b.kivpat"}));
    kiv::os::testanswer_clear();
    object_free(p);
}

// Arrange > Route Patch Cords, chosen in the window's menu bar: the cords
// between the selected boxes take a path around the box in their way; with
// nothing selected the item is disabled.
TEST_F(ViewCommandsTest, RoutePatchCordsInTheArrangeMenuRoutesAroundBoxes) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() { gensym("kiv")->thing = k; }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    // "a" above "b", "wall" across the straight way between them.
    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,400.0],"toolbarid":"patchereditor")",
                                    {obj("a", "t b b", 100, 40), obj("b", "print b", 100, 260),
                                     R"({"box":{"kivclass":"newobj","id":"wall","text":"print wall",)"
                                     R"("patching_rect":[60.0,150.0,160.0,22.0]}})"},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = shown(p);
    auto pump = [] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(80);
        sysqelem_service();
    };
    pump();
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_TRUE(j && j->window);
    j->window->toFront(true);
    pump();
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    const juce::StringArray names = bar->getModel()->getMenuBarNames();
    const int arrange = names.indexOf("Arrange");
    ASSERT_GE(arrange, 0) << names.joinIntoString(",").toStdString();
    auto item = [&](juce::PopupMenu::Item *out) {
        juce::PopupMenu menu = bar->getModel()->getMenuForIndex(arrange, "Arrange");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == "Route Patch Cords") {
                *out = it.getItem();
                return true;
            }
        return false;
    };
    juce::PopupMenu::Item route;
    v->canvas->clearSelection();
    pump();
    ASSERT_TRUE(item(&route)) << "no Route Patch Cords in the Arrange menu";
    EXPECT_FALSE(route.isEnabled) << "nothing selected";

    select(v, {"a", "b"});
    pump();
    ASSERT_TRUE(item(&route));
    ASSERT_TRUE(route.isEnabled);
    void *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(attr_text(cord, "midpoints"), "");
    bar->getModel()->menuItemSelected(route.itemID, arrange);
    pump();
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(cord, S("midpoints"), &n, &av);
    ASSERT_GE(n, 4) << "the cord was not routed";
    // Some bend of the path lies beside the wall, left or right of it.
    bool beside = false;
    for (long i = 0; i + 1 < n; i += 2) {
        const double x = atom_getfloat(&av[i]);
        if (x < 60 || x > 220) beside = true;
    }
    sysmem_freeptr(av);
    EXPECT_TRUE(beside) << attr_text(cord, "midpoints");
}

// Object > Prototypes...: a palette window over the patcher with a box per
// class that has prototypes. The box under the mouse wears a badge with its
// number of prototypes (drawn in its green, on the box's top edge), the
// badge's clue names it, and a click on the box places one of the class.
TEST_F(ViewCommandsTest, ThePrototypePaletteBadgesEachClassWithItsPrototypeCount) {
    NEED_DISPLAY();
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = app_object_for_test();
    struct Restore {
        void *k;
        ~Restore() {
            kiv::cluewindow_reset();
            kiv::prototypes_clear();
            gensym("kiv")->thing = k;
        }
    } restore{savedkiv};
    ASSERT_EQ(load_shipped_interface(), 0);
    kiv::cluewindow_install();
    jclue_initclass();
    kiv::cluewindow_reset();
    short interfaces = 0;
    char leaf[512];
    ASSERT_EQ(path_frompathname(KIV_SOURCE_DIR "/resources/interfaces/kivclues.json", &interfaces, leaf), 0);
    kiv::cluetable_load("kivclues.json", interfaces);
    kiv::prototypes_clear();

    jpatcher *p = load(patcher_text(R"("rect":[60.0,80.0,600.0,400.0],"toolbarid":"patchereditor")", {}));
    t_patcherview *v = shown(p);
    auto pump = [] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(80);
        sysqelem_service();
    };
    pump();
    auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
    ASSERT_TRUE(j && j->window);
    j->window->toFront(true);
    pump();
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent());
    ASSERT_TRUE(bar && bar->getModel());
    const int objects = bar->getModel()->getMenuBarNames().indexOf("Object");
    ASSERT_GE(objects, 0);
    auto item = [&](juce::PopupMenu::Item *out) {
        juce::PopupMenu menu = bar->getModel()->getMenuForIndex(objects, "Object");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == "Prototypes...") {
                *out = it.getItem();
                return true;
            }
        return false;
    };
    juce::PopupMenu::Item prototypes;
    ASSERT_TRUE(item(&prototypes)) << "no Prototypes... in the Object menu";
    EXPECT_FALSE(prototypes.isEnabled) << "no prototypes yet";

    TempFolder paths;
    const short dir = paths.default_path();
    std::filesystem::create_directories(paths.folder(dir) + "/vbox");
    for (const char *name : {"vbox/Tall.kivproto", "vbox/Wide.kivproto"})
        paths.write(dir, name, R"({"boxes":[{"box":{"kivclass":"vbox","patching_rect":[0,0,50,80]}}],"lines":[]})");
    kiv::prototypes_scan({dir});
    ASSERT_TRUE(item(&prototypes));
    ASSERT_TRUE(prototypes.isEnabled);
    bar->getModel()->menuItemSelected(prototypes.itemID, objects);
    pump();
    ASSERT_NE(kiv::views::protopalette_current(), nullptr);
    juce::Component *holder = kiv::views::protopalette_window();
    ASSERT_NE(holder, nullptr) << "no palette window";
    ASSERT_TRUE(holder->isShowing() && holder->getPeer()) << "the palette window is not on the screen";
    std::function<kiv::views::BoxComponent *(juce::Component &)> find_box = [&](juce::Component &c) {
        if (auto *b = dynamic_cast<kiv::views::BoxComponent *>(&c)) return b;
        for (juce::Component *child : c.getChildren())
            if (auto *b = find_box(*child)) return b;
        return static_cast<kiv::views::BoxComponent *>(nullptr);
    };
    kiv::views::BoxComponent *palettebox = find_box(*holder);
    ASSERT_NE(palettebox, nullptr);

    // The box under the mouse (the click screen's own step): its badge on the
    // box's top edge, in green with white figures.
    auto *hc = dynamic_cast<kiv::views::JPatcherHolderComponent *>(holder);
    ASSERT_NE(hc, nullptr);
    kiv::views::PatcherClickScreen *screen = hc->getClickScreen();
    ASSERT_NE(screen, nullptr);
    screen->setSpecialBox(palettebox->getBox());
    ASSERT_NE(screen->prototypeButton, nullptr) << "no badge";
    const juce::Rectangle<int> boxarea = holder->getLocalArea(palettebox, palettebox->getLocalBounds());
    const juce::Rectangle<int> badgearea =
        holder->getLocalArea(screen->prototypeButton.get(), screen->prototypeButton->getLocalBounds());
    EXPECT_NEAR(badgearea.getCentreX(), boxarea.getCentreX(), 1) << "centred on the box";
    EXPECT_NEAR(badgearea.getCentreY(), boxarea.getY(), 1) << "on its top edge";
    const juce::Image drawn = snapshot(*screen->prototypeButton);
    auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) < 8 && std::abs(a.getGreen() - b.getGreen()) < 8 &&
               std::abs(a.getBlue() - b.getBlue()) < 8;
    };
    int green = 0, white = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x) {
            const juce::Colour c = drawn.getPixelAt(x, y);
            if (near(c, juce::Colour(0xff667c2e))) green++;
            if (c.getRed() > 220 && c.getGreen() > 220 && c.getBlue() > 220) white++;
        }
    EXPECT_GT(green, drawn.getWidth() * drawn.getHeight() / 2) << "no badge drawn";
    EXPECT_GT(white, 3) << "no count written on it";
    EXPECT_TRUE(ocr_contains(ocr(*screen->prototypeButton), "2")) << ocr(*screen->prototypeButton);

    // The mouse on the badge: its clue.
    kiv::views::PrototypeButtonComponent &button = *screen->prototypeButton;
    const juce::MouseEvent enter(juce::Desktop::getInstance().getMainMouseSource(), {4.0f, 4.0f}, {}, 0.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &button, &button, juce::Time::getCurrentTime(), {4.0f, 4.0f},
                                 juce::Time::getCurrentTime(), 0, false);
    button.mouseEnter(enter);
    jclue_show();
    void *clueview = kiv::cluewindow_view();
    void *wind = nullptr;
    void *r = clueview ? object_method(clueview, S("getwind"), &wind) : nullptr;
    if (!wind) wind = r;
    juce::Component *cluecomp = nullptr;
    if (wind && zgetfn(wind, S("getcomponent"))) object_method(wind, S("getcomponent"), &cluecomp);
    ASSERT_NE(cluecomp, nullptr);
    const std::string clue = ocr(*cluecomp);
    EXPECT_TRUE(ocr_contains(clue, "Prototypes")) << clue;

    // A click on the box (the click screen asks the palette what it does):
    // a box of its class in the patcher, and the palette closes.
    void *palette = kiv::views::protopalette_current();
    ASSERT_NE(palette, nullptr);
    atom args[3], rv;
    atom_setobj(&args[0], v);
    atom_setobj(&args[1], v);
    atom_setobj(&args[2], palettebox->getBox());
    object_method_typed(palette, S("clickaction"), 3, args, &rv);
    EXPECT_EQ(atom_getlong(&rv), 1);
    ASSERT_EQ(count_boxes(p), 1);
    EXPECT_EQ(object_classname(jbox_get_object(jpatcher_get_firstobject(p))), S("vbox"));
    object_method_typed(palette, S("invisaction"), 0, nullptr, &rv);
    pump();
    EXPECT_EQ(kiv::views::protopalette_current(), nullptr);
}

}  // namespace
}  // namespace kiv::test
