// Pasting in a patcher window as a user does it: Edit > Paste leaves the
// pasted boxes selected (so the next Delete removes them, not the originals),
// Paste at the mouse puts the boxes where the pointer is, and a copied group
// comes back grouped, through undo and redo too.
#include <algorithm>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/styles.h"
#include "kiv/sysmem.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/patcherview.h"
#include "os/clipboard.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::PatcherComponent;

symbol *S(const char *s) { return gensym(s); }

// "h72stbox": a box with a style-aware `bgcolor`, so that it can use a style.
struct stbox {
    // The box stays the first member: a pointer to the whole object is then also a pointer to its
    // jbox, which the casts to jbox in this file count on.
    jbox box;
    jrgba bgcolor;
};
class_record *g_stbox = nullptr;
// The box's dictionary is expected in argv[0]. A failed allocation and a failed jbox_new both give
// a null result; in the second case the half-made object is freed first.
void *stbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<stbox *>(object_alloc(g_stbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The default goes in before the dictionary is processed, so a bgcolor in the dictionary wins
    // over it.
    x->bgcolor = jrgba{0, 0, 0, 0};
    attr_dictionary_process(x, static_cast<dictionary *>(argv[0].value.o));
    jbox_ready(&x->box);
    return x;
}
void stbox_free(stbox *x) { jbox_free(&x->box); }
void stbox_register() {
    if (g_stbox) return;
    class_record *c = class_new("h72stbox", as_method(&stbox_new), as_method(&stbox_free), long(sizeof(stbox)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // The attribute reads and writes the colour as an array of four float64 at this offset, so
    // jrgba must stay four doubles in a row.
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(stbox, bgcolor))));
    atom a;
    atom_setsym(&a, gensym("rgba"));
    class_attr_addattr_atoms(c, gensym("bgcolor"), "style", gensym("symbol"), 0, 1, &a);
    class_attr_setstyle(c, "bgcolor");
    class_register(gensym("box"), c);
    g_stbox = c;
}

class PasteEditingTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The fake is switched on before it is emptied, so that the reset reaches the fake and
        // each test starts with nothing to paste.
        os::clipboard_use_fake(true);
        os::clipboard_fake_reset();
    }
    void TearDown() override {
        os::clipboard_fake_reset();
        os::clipboard_use_fake(false);
        ViewTest::TearDown();
    }
    // Unlocks the view for editing, then runs the message loop for 60 ms so that the window and
    // its box components can come up; selection() finds a box only through its component.
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
        return v;
    }
    // A command as the menus send it.
    static void run(t_patcherview *v, const char *command) {
        atom rv;
        object_method_typed(v, S(command), 0, nullptr, &rv);
    }
    static std::vector<jbox *> all(jpatcher *p) {
        std::vector<jbox *> out;
        for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) out.push_back(static_cast<jbox *>(b));
        return out;
    }
    // Goes through the patcher's boxes and asks the canvas about each one's component, so the
    // result is in patcher order, not in the order of selecting. A box without a component counts
    // as not selected.
    static std::vector<jbox *> selection(t_patcherview *v) {
        std::vector<jbox *> out;
        for (jbox *b : all(static_cast<jpatcher *>(v->patcher)))
            if (auto *bc = v->canvas->findBoxComponent(b); bc && v->canvas->getSelectedBoxSet().isSelected(bc))
                out.push_back(b);
        return out;
    }
    // The boxes of the group that holds b (none: empty).
    static std::vector<jbox *> group_of(jbox *b) {
        long n = 0;
        atom *av = nullptr;
        std::vector<jbox *> out;
        // A return of 0 means a group was found. The array of members is the caller's to free,
        // which happens after the loop has copied the box pointers, and also when the call reports
        // no group but left an array.
        if (jboxgroup_findforbox(b, &n, &av) == 0)
            for (long i = 0; i < n; i++) out.push_back(as_box(atom_getobj(&av[i])));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // Takes canvas coordinates through the view's transform into the canvas component, then into
    // the content component, the one in which the pointer is moved.
    static juce::Point<int> at(PatcherComponent *c, double x, double y) {
        return c->getContent()->getLocalPoint(c->getCanvasComponent(), c->getTransform()->canvasToCanvasComponent(x, y));
    }
};

TEST_F(PasteEditingTest, PastedBoxesAreTheSelectionSoDeleteRemovesThemNotTheOriginals) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100)}));
    t_patcherview *v = shown(p);
    v->canvas->clearSelection();
    patcherview_selectbox(v, box(p, "a"));
    patcherview_selectbox(v, box(p, "b"));
    run(v, "copy");
    run(v, "paste");
    ASSERT_EQ(all(p).size(), 4u);
    std::vector<jbox *> sel = selection(v);
    ASSERT_EQ(sel.size(), 2u);
    for (jbox *b : sel) EXPECT_TRUE(b != box(p, "a") && b != box(p, "b"));
    // The Delete key of the window removes the pasted pair.
    juce::ComponentPeer *peer = v->canvas->getTopLevelComponent()->getPeer();
    ASSERT_NE(peer, nullptr);
    // Key presses given to the peer go to the component with the keyboard focus, so the canvas has
    // to take it first.
    v->canvas->grabKeyboardFocus();
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::deleteKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_EQ(all(p).size(), 2u);
    EXPECT_NE(box(p, "a"), nullptr);
    EXPECT_NE(box(p, "b"), nullptr);
}

TEST_F(PasteEditingTest, PasteAtTheMouseLandsWhereThePointerIs) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 60, 100)}));
    t_patcherview *v = shown(p);
    PatcherComponent *c = v->canvas;
    v->canvas->clearSelection();
    patcherview_selectbox(v, box(p, "a"));
    patcherview_selectbox(v, box(p, "b"));
    run(v, "copy");
    // Twice, at two places: the controller's cascade offset never moves them.
    for (auto [x, y] : {std::pair{220.0, 160.0}, std::pair{300.0, 60.0}}) {
        Input in(*c->getTopLevelComponent());
        in.move(*c->getContent(), at(c, x, y));
        // Taken anew on each turn, since the pair pasted by the first turn is still in the
        // patcher: 2 boxes before the first paste, 4 before the second.
        const std::vector<jbox *> before = all(p);
        run(v, "contextualpaste");
        std::vector<jbox *> pasted;
        for (jbox *b : all(p))
            if (std::find(before.begin(), before.end(), b) == before.end()) pasted.push_back(b);
        ASSERT_EQ(pasted.size(), 2u);
        // The top left corner of the pasted pair as a whole. The originals start at (40, 40), so
        // for the first place a shift of (180, 120) gives 220 and 160.
        double left = 1e9, top = 1e9;
        for (jbox *b : pasted) {
            left = std::min(left, b->patching_rect.x);
            top = std::min(top, b->patching_rect.y);
        }
        EXPECT_NEAR(left, x, 1.0);
        EXPECT_NEAR(top, y, 1.0);
        // Two, not four, on the second turn: the new pair replaces the earlier one as the
        // selection.
        EXPECT_EQ(selection(v).size(), 2u);
    }
}

TEST_F(PasteEditingTest, ACopiedGroupPastesGroupedAndUndoAndRedoKeepItSo) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100), vbox_json("c", 200, 40)}));
    t_patcherview *v = shown(p);
    atom pair[2];
    atom_setobj(&pair[0], box(p, "a"));
    atom_setobj(&pair[1], box(p, "b"));
    ASSERT_EQ(jpatcher_addboxgroup(v, p, 2, pair), 0);
    v->canvas->clearSelection();
    patcherview_selectbox(v, box(p, "a"));
    patcherview_selectbox(v, box(p, "b"));
    run(v, "copy");
    run(v, "paste");
    std::vector<jbox *> sel = selection(v);
    ASSERT_EQ(sel.size(), 2u);
    std::vector<jbox *> g = group_of(sel[0]);
    // A group of two that holds sel[1] cannot be the originals' group stretched over the copies,
    // which would have four members.
    EXPECT_EQ(g.size(), 2u);
    EXPECT_TRUE(std::find(g.begin(), g.end(), sel[1]) != g.end());
    // One undo takes the pasted pair and its group; redo brings both back.
    const symbol *id0 = sel[0]->id;
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(all(p).size(), 3u);
    jpatchercontroller_redo(p->controller);
    jbox *again = jpatcher_getboxbyid(p, const_cast<symbol *>(id0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(group_of(again).size(), 2u);

    // Half a group copied is no group: a and c paste as two loose boxes.
    v->canvas->clearSelection();
    patcherview_selectbox(v, box(p, "a"));
    patcherview_selectbox(v, box(p, "c"));
    run(v, "copy");
    run(v, "paste");
    for (jbox *b : selection(v)) EXPECT_TRUE(group_of(b).empty());
}

// A copy carries the patcher's own styles that the copied boxes use (and no
// other); pasted into a patcher without them, the styles come along.
TEST_F(PasteEditingTest, CopiesCarryTheStylesTheirBoxesUseAndPastesBringThemIn) {
    NEED_DISPLAY();
    stbox_register();
    jpatcher *p = load(patcher_text(
        R"("styles":[{"name":"mine","parentstyle":"","multi":0,"default":{"bgcolor":[0.2,0.3,0.4,1.0]}},)"
        R"({"name":"unused","parentstyle":"","multi":0,"default":{"bgcolor":[0.5,0.5,0.5,1.0]}}])",
        {R"({"box":{"kivclass":"h72stbox","id":"s1","style":"mine","patching_rect":[40,40,60,22]}})",
         R"({"box":{"kivclass":"h72stbox","id":"s2","patching_rect":[40,100,60,22]}})"}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(object_attr_getsym(box(p, "s1"), S("style")), S("mine"));
    // The style names of the copied dictionary, as the clipboard holds it.
    auto copied = [&](std::vector<const char *> ids) {
        std::vector<atom> av;
        for (const char *id : ids) {
            atom a;
            atom_setobj(&a, box(p, id));
            av.push_back(a);
        }
        object_method_typed(p->controller, S("copy"), long(av.size()), av.data(), nullptr);
        void *clip = object_new(S("nobox"), S("clipboard"));
        dictionary *d = nullptr;
        object_method(clip, S("todictionary"), &d);
        object_free(clip);
        std::vector<std::string> names;
        long n = 0;
        atom *sv = nullptr;
        // With no styles entry the list stays empty, which is the result expected for s2 alone.
        if (d && dictionary_getatoms(d, S("styles"), &n, &sv) == KIV_ERR_NONE)
            for (long i = 0; i < n; i++) {
                symbol *name = nullptr;
                if (auto *sd = static_cast<dictionary *>(atom_getobj(&sv[i]))) dictionary_getsym(sd, S("name"), &name);
                names.push_back(name ? name->name : "?");
            }
        if (d) object_free(d);
        return names;
    };
    EXPECT_EQ(copied({"s1", "s2"}), std::vector<std::string>{"mine"});
    EXPECT_TRUE(copied({"s2"}).empty());
    // The call before left s2 on the clipboard, so s1 is copied again for the paste into q.
    copied({"s1"});
    jpatcher *q = load(patcher_text("", {}));
    t_patcherview *v = shown(q);
    run(v, "paste");
    ASSERT_EQ(all(q).size(), 1u);
    EXPECT_EQ(object_attr_getsym(all(q)[0], S("style")), S("mine"));
    // s1 has no bgcolor in its own dictionary and stbox_new starts it at zero, so 0.2 and 0.4 can
    // only come from the style mine.
    double bg[4] = {};
    object_attr_getdouble_array(all(q)[0], S("bgcolor"), 4, bg);
    EXPECT_NEAR(bg[0], 0.2, 1e-6);
    EXPECT_NEAR(bg[2], 0.4, 1e-6);
}

}  // namespace
}  // namespace kiv::test
