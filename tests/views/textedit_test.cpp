// Editing a box's text in place: real key presses through the window's peer
// into the box editor, the rules that end an edit, and the retyping of the
// box through the controller as one undo step.
#include "boxes/box.h"
#include "boxes/undo.h"
#include "kiv/eventcontext.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/textfieldcomponent.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "support/ui/x11window.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::BoxComponent;
using kiv::views::TextfieldComponent;

// Builds one entry of a patcher's box list as JSON. The text goes in as it is, so it must hold
// nothing that JSON would need escaped, such as a quote or a backslash. The height is fixed at 22;
// only the width can be chosen.
std::string box_entry(const char *cls, const char *id, const char *text, double x, double y, double w = 120) {
    return std::string(R"({"box":{"kivclass":")") + cls + R"(","id":")" + id + R"(","text":")" + text +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + ",22]}}";
}

// A null box, a box without a text field and a field without text all give an empty string, so a
// test that looks up a box which has gone fails on the comparison instead of crashing.
std::string text_of(jbox *b) {
    const char *t = b && kiv::box_textfield(b) ? textfield_getptr(kiv::box_textfield(b)) : nullptr;
    return t ? t : "";
}

// "tbox": a box with a text field that edits in unlocked views, recording
// what the editor sends it.
struct tbox {
    // The jbox is the first member, so the object and its box share one address.
    jbox box;
};
class_record *g_tbox = nullptr;
std::vector<std::string> &tbox_notes() {
    static std::vector<std::string> notes;
    return notes;
}
// Follows the order a box needs: allocate, jbox_new, point the box back at its object, then
// jbox_ready. When jbox_new fails the half-made object is freed here and null is returned, so the
// caller never sees it.
void *tbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<tbox *>(object_alloc(g_tbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_TEXTFIELD, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}
void tbox_free(tbox *x) { jbox_free(&x->box); }
void tbox_entertext(tbox *) { tbox_notes().push_back("entertext"); }
void tbox_enter(tbox *) { tbox_notes().push_back("enter"); }
// Writes the three arguments into one line that a test can compare whole: index 9, character '0'
// and word 500 become "mousedownonchar 9 0 500". The character is cut to one byte, which is enough
// for the ASCII text used here.
void tbox_mousedownonchar(tbox *, long index, long ch, symbol *word) {
    tbox_notes().push_back("mousedownonchar " + std::to_string(index) + " " + std::string(1, char(ch)) + " " +
                           word->name);
}
// Registers the class once for the whole test program; g_tbox doubles as the mark that it is done,
// since SetUp calls this before each test. It is registered under "box" so that patcher text can
// name it as a kivclass.
void tbox_start() {
    if (g_tbox) return;
    g_tbox = class_new("tbox", as_method(&tbox_new), as_method(&tbox_free), long(sizeof(tbox)), nullptr, atomtype_gimme, 0);
    g_tbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_tbox, JBOX_INIT_TEXTFIELD | JBOX_INIT_FONTATTR);
    // These three are added as atomtype_cant: they take their arguments as plain C parameters and
    // not as a list of atoms, so each function's signature must fit what the editor passes.
    class_addmethod(g_tbox, as_method(&tbox_entertext), "entertext", atomtype_cant, 0);
    class_addmethod(g_tbox, as_method(&tbox_enter), "enter", atomtype_cant, 0);
    class_addmethod(g_tbox, as_method(&tbox_mousedownonchar), "mousedownonchar", atomtype_cant, 0);
    class_register(gensym("box"), g_tbox);
}

class TextEditTest : public ViewTest {
protected:
    // An unlocked view of the patcher in a window on the desktop.
    void SetUp() override {
        ViewTest::SetUp();
        tbox_start();
        // The notes live in a static vector and would otherwise still hold what the test before
        // this one recorded.
        tbox_notes().clear();
    }
    t_patcherview *shown(jpatcher *p) {
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        // Unlocking is what lets a field with editwhenunlocked set be edited; a test that wants
        // the other case locks the view again itself.
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    static juce::ComponentPeer *peer(t_patcherview *v) { return v->canvas->getTopLevelComponent()->getPeer(); }
    // The press enters at the window's peer and goes from there to whatever has the keyboard
    // focus, so the view must already be on the desktop: without a window getPeer() gives null.
    // The event scope is held for as long as the press is handled.
    static void key(t_patcherview *v, const juce::KeyPress &k) {
        kiv::views::UiEventScope scope(1, v);
        peer(v)->handleKeyPress(k);
    }
    static void type(t_patcherview *v, const std::string &text) {
        for (char ch : text) {
            // A key press carries a key code and a typed character, and the code of a letter is
            // its capital: 'm' is sent as code 'M' with the character 'm'. Digits and signs are
            // the same in both.
            const int code = ch == ' ' ? juce::KeyPress::spaceKey : juce::CharacterFunctions::toUpperCase(juce::juce_wchar(ch));
            key(v, juce::KeyPress(code, 0, juce::juce_wchar(ch)));
        }
    }
    // A text field as object boxes have it: edits in unlocked views, Return ends, no select-all.
    static jbox *like_object_box(jbox *b) {
        object_attr_setlong(kiv::box_textfield(b), gensym("editwhenunlocked"), 1);
        textfield_set_wantsreturn(kiv::box_textfield(b), 0);
        textfield_set_selectallonedit(kiv::box_textfield(b), 0);
        return b;
    }
    // Starts editing the box as the view's `begineditbox` does.
    static BoxComponent *edit(t_patcherview *v, jbox *b) {
        atom a;
        atom_setobj(&a, b);
        object_method_typed(v, gensym("begineditbox"), 1, &a, nullptr);
        // The component is returned whether or not an editor opened, and may be null, so callers
        // check isEditingText() before they type.
        BoxComponent *bc = v->canvas->findBoxComponent(b);
        return bc;
    }
};

TEST_F(TextEditTest, ReturnInAnObjectBoxRetypesItAsOneUndoStepAndSelectsTheNewBox) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("newobj", "obj-1", "metro 500", 40, 40)}));
    t_patcherview *v = shown(p);
    jbox *old = box(p, "obj-1");
    BoxComponent *bc = edit(v, old);
    ASSERT_NE(bc, nullptr);
    ASSERT_TRUE(bc->isEditingText());
    TextfieldComponent *tf = bc->getTextfieldComponent();
    ASSERT_NE(tf, nullptr);
    ASSERT_NE(tf->getEditor(), nullptr);
    EXPECT_TRUE(tf->getEditor()->hasKeyboardFocus(true));
    // "metro 500" has nine characters, so position 9 is the end of the text and the typing is
    // appended.
    tf->setCaretPosition(9);
    type(v, " 7");
    EXPECT_EQ(tf->getEditor()->getText(), "metro 500 7");
    void *c = jpatcher_get_controller(p);
    // Taken after the typing and before Return, so that the changed number below can only come
    // from the commit.
    const int64_t serial = jpatchercontroller_topserialnumber(c);
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    // Return puts a retyped box in place of the old one, so the box and its component are looked
    // up again by id; old and bc are not used from here on.
    jbox *now = box(p, "obj-1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(text_of(now), "metro 500 7");
    BoxComponent *nowbc = v->canvas->findBoxComponent(now);
    ASSERT_NE(nowbc, nullptr);
    EXPECT_FALSE(nowbc->isEditingText());
    EXPECT_TRUE(v->canvas->getSelectedBoxSet().isSelected(nowbc));
    EXPECT_EQ(v->canvas->getSelectedBoxSet().getNumSelected(), 1);
    // One step, named for typing; undo brings the old text back, redo the new.
    EXPECT_NE(jpatchercontroller_topserialnumber(c), serial);
    const char *label = nullptr;
    // The expected name is fetched from the same interface labels and not spelled out, so that the
    // test holds whatever the label's wording is.
    kivelements_getlabel(gensym("transactions"), gensym("typing"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);
    jpatchercontroller_undo(c);
    EXPECT_EQ(text_of(box(p, "obj-1")), "metro 500");
    // Nothing is left to undo after one step, which shows that typing, retyping and selecting were
    // not recorded separately.
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    jpatchercontroller_redo(c);
    EXPECT_EQ(text_of(box(p, "obj-1")), "metro 500 7");
}

TEST_F(TextEditTest, ShiftReturnBreaksALineOutsideObjectBoxesAndEndsEditingInThem) {
    NEED_DISPLAY();
    // In a tbox a line is broken when exactly one of wantsreturn and Shift holds; with both or
    // neither the edit ends. The last row would break a line by that rule, but an object box ends
    // its edit and keeps its text.
    const struct {
        const char *cls, *text;
        bool wantsreturn;
        juce::ModifierKeys mods;
        bool editing;
        const char *after;
    } cases[] = {
        {"tbox", "ab", false, juce::ModifierKeys::shiftModifier, true, "ab\n"},
        {"tbox", "ab", true, juce::ModifierKeys::shiftModifier, false, "ab"},
        {"tbox", "ab", true, {}, true, "ab\n"},
        {"tbox", "ab", false, {}, false, "ab"},
        {"newobj", "metro 500", false, juce::ModifierKeys::shiftModifier, false, "metro 500"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.cls) + " wantsreturn " + std::to_string(k.wantsreturn) + " shift " +
                     std::to_string(k.mods.isShiftDown()));
        jpatcher *p = load(patcher_text("", {box_entry(k.cls, "t-1", k.text, 40, 40)}));
        t_patcherview *v = shown(p);
        jbox *b = box(p, "t-1");
        ASSERT_NE(b, nullptr);
        ASSERT_NE(kiv::box_textfield(b), nullptr);
        // Set on the field before the edit begins, so that the editor is opened with the setting
        // already in place.
        textfield_set_wantsreturn(kiv::box_textfield(b), k.wantsreturn);
        object_attr_setlong(kiv::box_textfield(b), gensym("editwhenunlocked"), 1);
        BoxComponent *bc = edit(v, b);
        ASSERT_TRUE(bc && bc->isEditingText());
        TextfieldComponent *tf = bc->getTextfieldComponent();
        tf->setCaretPosition(long(std::string(k.text).size()));
        key(v, juce::KeyPress(juce::KeyPress::returnKey, k.mods, '\r'));
        // Ending the edit may have replaced the box, so the component is found anew before it is
        // asked whether it still edits.
        bc = v->canvas->findBoxComponent(box(p, "t-1"));
        ASSERT_NE(bc, nullptr);
        EXPECT_EQ(bc->isEditingText(), k.editing);
        // While the edit goes on the new line exists only in the editor; once it has ended the
        // text is read from the box.
        if (k.editing) EXPECT_EQ(bc->getTextfieldComponent()->getEditor()->getText(), juce::String(k.after));
        else EXPECT_EQ(text_of(box(p, "t-1")), k.after);
        object_free(v);
    }
}

TEST_F(TextEditTest, AnEditEndedWithoutTypingSendsEntertextAndWithTypingEnter) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("tbox", "t-1", "abc", 40, 40)}));
    t_patcherview *v = shown(p);
    jbox *b = like_object_box(box(p, "t-1"));
    // Not an unlocked-view field: the box itself hears the end of the edit.
    object_attr_setlong(kiv::box_textfield(b), gensym("editwhenunlocked"), 0);
    // The field no longer edits in unlocked views, so the view is locked to let begineditbox open
    // the editor.
    object_attr_setlong(v, gensym("locked"), 1);
    BoxComponent *bc = edit(v, b);
    ASSERT_TRUE(bc && bc->isEditingText());
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    EXPECT_FALSE(bc->isEditingText());
    // The whole list is compared, so a second note, or "enter" beside "entertext", fails too.
    EXPECT_EQ(tbox_notes(), std::vector<std::string>{"entertext"});
    tbox_notes().clear();
    bc = edit(v, b);
    // Select-all is off for this field, so the letter is added to "abc" and does not replace it.
    type(v, "d");
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    EXPECT_EQ(tbox_notes(), std::vector<std::string>{"enter"});
    EXPECT_EQ(text_of(b), "abcd");
}

TEST_F(TextEditTest, AClickAtTheEndOfTheTextReportsTheLastCharacterAndItsWord) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("tbox", "t-1", "metro 500", 40, 40, 200)}));
    t_patcherview *v = shown(p);
    BoxComponent *bc = edit(v, like_object_box(box(p, "t-1")));
    ASSERT_TRUE(bc && bc->isEditingText());
    auto *editor = bc->getTextfieldComponent()->getEditor();
    Input input(*v->canvas->getTopLevelComponent());
    // Four pixels from the right edge of a box 200 wide is well past the end of the nine
    // characters, so the click lands behind the text and not on a letter.
    const juce::Point<int> at(editor->getWidth() - 4, editor->getHeight() / 2);
    input.press(*editor, at, juce::ModifierKeys::leftButtonModifier);
    input.release(*editor, at);
    ASSERT_FALSE(tbox_notes().empty());
    // The index is 9, one past the last character (0 to 8), while the character and the word
    // reported are those before the click: '0' and "500".
    EXPECT_EQ(tbox_notes().back(), "mousedownonchar 9 0 500");
}

TEST_F(TextEditTest, TypingIsDrawnInTheBoxWhileEditing) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("tbox", "t-1", "", 40, 40, 200)}));
    t_patcherview *v = shown(p);
    BoxComponent *bc = edit(v, like_object_box(box(p, "t-1")));
    ASSERT_TRUE(bc && bc->isEditingText());
    type(v, "hello world");
    const std::string read = ocr(*bc);
    EXPECT_TRUE(ocr_contains(read, "hello world")) << read;
}

// While a message box is retyped only the editor shows its text: the old
// text is not painted under it.
TEST_F(TextEditTest, ARetypedMessageBoxShowsOnlyTheEditorsText) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("message", "m-1", "alpha beta", 40, 40, 200)}));
    t_patcherview *v = shown(p);
    BoxComponent *bc = edit(v, box(p, "m-1"));
    ASSERT_TRUE(bc && bc->isEditingText());
    // An end of -1 takes the selection to the end of the text, so the first letter typed replaces
    // all of "alpha beta".
    bc->getTextfieldComponent()->setSelection(0, -1);
    type(v, "zz");
    ASSERT_EQ(bc->getTextfieldComponent()->getEditor()->getText(), "zz");
    // Drawn at twice its size to give the OCR larger letters, since two of the checks below rest
    // on words not being found.
    const std::string read = ocr(snapshot(*bc, 2.0f));
    EXPECT_TRUE(ocr_contains(read, "zz")) << read;
    EXPECT_FALSE(ocr_contains(read, "alpha")) << read;
    EXPECT_FALSE(ocr_contains(read, "beta")) << read;
}

// A message of ten thousand characters typed into a message box: after the
// commit the box is tall enough for the whole text and paints it, many
// lines of words in the window, without the view being scrolled or repainted
// otherwise.
TEST_F(TextEditTest, ALongMessageIsPaintedWholeAfterItsCommit) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {box_entry("message", "m-1", "start", 40, 40, 400)}));
    t_patcherview *v = shown(p);
    BoxComponent *bc = edit(v, box(p, "m-1"));
    ASSERT_TRUE(bc && bc->isEditingText());
    std::string text;
    // Makes numbered words, w1000 w1001 and so on, five characters each and a space between. The
    // length is 5 + 6n after word n, so the loop stops at n = 1666 with the word w2666 and 10001
    // characters. The words at the top of the box begin with w1, which words_shown counts.
    for (int i = 0; text.size() < 10000; ++i) text += (i ? " w" : "w") + std::to_string(1000 + i);
    text += " lastword";
    // Inserted in one call and not key by key; only the Return that commits it goes through the
    // window.
    bc->getTextfieldComponent()->insertText(juce::String(text));
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    jbox *b = box(p, "m-1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(text_of(b), text);
    bc = v->canvas->findBoxComponent(b);
    ASSERT_NE(bc, nullptr);
    EXPECT_FALSE(bc->isEditingText());
    rect r{};
    jbox_get_patching_rect(b, &r);
    EXPECT_GT(r.height, 200);
    // The window shows it: the part of the box inside the window, as the X
    // server holds it, shows line after line of words, not the first alone.
    EXPECT_GE(bc->getHeight(), int(r.height));
    juce::Component *top = bc->getTopLevelComponent();
    std::string read;
    auto words_shown = [&] {
        // Each reason to have nothing to read yet, such as no valid window image or fewer than 80
        // visible pixels of the box, counts as no words, so that pump_until tries again until the
        // window has been painted.
        const juce::Image window = wm::server_image(*top);
        if (!window.isValid()) return 0;
        const auto area = top->getLocalArea(bc, bc->getLocalBounds()).getIntersection(window.getBounds());
        if (area.getHeight() < 80) return 0;
        // Only the top 80 pixels are read, and copied first so that the OCR gets an image of its
        // own. The text is kept in read outside the lambda for the failure message.
        read = juce::String(ocr(window.getClippedImage(area.withHeight(80)).createCopy(), 3)).toLowerCase().toStdString();
        int count = 0;
        for (size_t at = read.find("w1"); at != std::string::npos; at = read.find("w1", at + 2)) ++count;
        return count;
    };
    EXPECT_TRUE(pump_until([&] { return words_shown() >= 12; })) << read;
}

TEST_F(TextEditTest, ClicksSelectBoxesThatClearDeletesAsOneUndoStepAndDoubleClickEdits) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40), vbox_json("b", 40, 100),
                                         box_entry("newobj", "c", "metro 300", 40, 160)},
                                    {cord_entry("a", 0, "b", 0)}));
    t_patcherview *v = shown(p);
    auto *canvas = v->canvas;
    Input input(*canvas->getTopLevelComponent());
    // Gives a box's component with its centre in that component's own coordinates; the component
    // pointer is good only until the box is deleted or made again.
    auto centre = [&](const char *id) {
        BoxComponent *bc = canvas->findBoxComponent(box(p, id));
        return std::make_pair(bc, bc->getLocalBounds().getCentre());
    };
    auto count_cords = [&] {
        long n = 0;
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) n++;
        return n;
    };
    ASSERT_EQ(count_cords(), 1);
    auto [a, at_a] = centre("a");
    auto [b, at_b] = centre("b");
    input.press(*a, at_a, juce::ModifierKeys::leftButtonModifier);
    input.release(*a, at_a);
    EXPECT_TRUE(canvas->getSelectedBoxSet().isSelected(a));
    // Shift on the press adds b to the selection instead of replacing a. The release carries Shift
    // alone, because the button is then up.
    input.press(*b, at_b, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    input.release(*b, at_b, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(canvas->getSelectedBoxSet().getNumSelected(), 2);
    EXPECT_EQ(object_commandenabled(v, gensym("clr")), 1);
    object_handlecommand(v, gensym("clr"), nullptr, nullptr, nullptr);
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("a")), nullptr);
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("b")), nullptr);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("c")), nullptr);
    EXPECT_EQ(canvas->getSelectedBoxSet().getNumSelected(), 0);
    void *c = jpatcher_get_controller(p);
    jpatchercontroller_undo(c);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("a")), nullptr);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("b")), nullptr);
    EXPECT_EQ(jpatchercontroller_canundo(c), 0) << "one step removed both boxes";
    // The cord went with its boxes and came back with them, in the same undo step.
    EXPECT_EQ(count_cords(), 1);

    // The Delete key deletes a clicked box too.
    b = canvas->findBoxComponent(box(p, "b"));
    // b was looked up again because the undo made the box anew. at_b still fits, since it is
    // relative to the component and the box has its old size.
    input.press(*b, at_b, juce::ModifierKeys::leftButtonModifier);
    input.release(*b, at_b);
    key(v, juce::KeyPress(juce::KeyPress::deleteKey));
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("b")), nullptr);
    jpatchercontroller_undo(c);
    ASSERT_NE(jpatcher_getboxbyid(p, gensym("b")), nullptr);

    // Select All takes every box; a double click edits one; a click on the
    // empty canvas ends the edit.
    object_handlecommand(v, gensym("selectall"), nullptr, nullptr, nullptr);
    EXPECT_EQ(canvas->getSelectedBoxSet().getNumSelected(), 3);
    auto [c3, at_c] = centre("c");
    input.double_click(*c3, at_c);
    ASSERT_TRUE(c3->isEditingText());
    // Opening the editor drops the selection that Select All made, so the keys typed next belong
    // to the editor alone.
    EXPECT_EQ(canvas->getSelectedBoxSet().getNumSelected(), 0);
    auto *content = canvas->getViewport()->getViewedComponent();
    // c is 120 wide, so a point 300 to the right of its centre is 240 past its right edge and
    // clear of the box, at the same height.
    const auto empty = content->getLocalPoint(c3, at_c) + juce::Point<int>(300, 0);
    input.press(*content, empty, juce::ModifierKeys::leftButtonModifier);
    input.release(*content, empty);
    EXPECT_FALSE(c3->isEditingText());
}

// A comment is typed like an object box: placed as the comment key and
// Object > New Comment place it, its editor has the keys; Return keeps the
// text (painted, and what a save writes) and selects the comment; Return on
// the selected comment, and a double click, open its editor again.
TEST_F(TextEditTest, ACommentIsTypedIntoAndOpensAgainByReturnAndDoubleClick) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = shown(p);
    // Object > New Comment's command.
    object_method_typed(v, gensym("newbox_comment"), 0, nullptr, nullptr);
    auto *made = static_cast<jbox *>(jpatcher_get_firstobject(p));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), gensym("comment"));
    BoxComponent *bc = v->canvas->findBoxComponent(made);
    ASSERT_NE(bc, nullptr);
    ASSERT_TRUE(bc->isEditingText()) << "the new comment does not open for typing";
    EXPECT_TRUE(bc->getTextfieldComponent()->getEditor()->hasKeyboardFocus(true));
    type(v, "hello");
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    // Letters that missed the editor would act as key commands and add boxes, so a count of one
    // shows that they all went into the comment.
    ASSERT_EQ(jpatcher_get_count(p), 1) << "typed letters made boxes";
    jbox *b = static_cast<jbox *>(jpatcher_get_firstobject(p));
    EXPECT_EQ(object_classname(b), gensym("comment"));
    EXPECT_STREQ(object_attr_getsym(b, gensym("text"))->name, "hello");
    bc = v->canvas->findBoxComponent(b);
    ASSERT_NE(bc, nullptr);
    EXPECT_FALSE(bc->isEditingText());
    EXPECT_TRUE(v->canvas->getSelectedBoxSet().isSelected(bc));
    const std::string read = ocr(snapshot(*bc, 2.0f));
    EXPECT_TRUE(ocr_contains(read, "hello")) << read;
    // Saved once, with the typed text.
    dictionary *d = dictionary_new();
    object_method(b, gensym("appendtodictionary"), d);
    // Starts as null and stays so when the dictionary has no such key; the comparison then fails
    // on an empty string instead of reading through null.
    symbol *saved = nullptr;
    dictionary_getsym(d, gensym("text"), &saved);
    EXPECT_STREQ(saved ? saved->name : "", "hello");
    object_free(d);

    // Return on the selected comment opens it with its text; typing replaces it.
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    ASSERT_TRUE(bc->isEditingText());
    EXPECT_EQ(bc->getTextfieldComponent()->getEditor()->getText(), "hello");
    // Unlike the object boxes above, the comment opens with its text selected: "bye" replaces
    // "hello" and is not added to it.
    type(v, "bye");
    key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
    b = static_cast<jbox *>(jpatcher_get_firstobject(p));
    EXPECT_STREQ(object_attr_getsym(b, gensym("text"))->name, "bye");
    // Undone, the comment holds its earlier text again.
    jpatchercontroller_undo(jpatcher_get_controller(p));
    b = static_cast<jbox *>(jpatcher_get_firstobject(p));
    EXPECT_STREQ(object_attr_getsym(b, gensym("text"))->name, "hello");

    // A double click opens it too.
    bc = v->canvas->findBoxComponent(b);
    ASSERT_NE(bc, nullptr);
    Input input(*v->canvas->getTopLevelComponent());
    input.double_click(*bc, bc->getLocalBounds().getCentre());
    EXPECT_TRUE(bc->isEditingText());
}

TEST_F(TextEditTest, RetypingFitsTheWidthUnlessAltIsHeld) {
    NEED_DISPLAY();
    for (bool alt : {false, true}) {
        SCOPED_TRACE(alt ? "Alt held" : "no Alt");
        jpatcher *p = load(patcher_text("", {box_entry("newobj", "obj-1", "print", 40, 40, 300)}));
        t_patcherview *v = shown(p);
        BoxComponent *bc = edit(v, box(p, "obj-1"));
        ASSERT_TRUE(bc && bc->isEditingText());
        bc->getTextfieldComponent()->setCaretPosition(5);
        type(v, " a");
        // The key press itself carries no Alt; it is set in JUCE's global modifiers. That state is
        // shared by the whole program, so the old value is put back right after the press.
        const auto before = juce::ModifierKeys::currentModifiers;
        if (alt) juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
        key(v, juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
        juce::ModifierKeys::currentModifiers = before;
        rect r{};
        jbox_get_patching_rect(box(p, "obj-1"), &r);
        EXPECT_EQ(text_of(box(p, "obj-1")), "print a");
        // With Alt the width must stay at exactly 300; without it the box shrinks to fit "print
        // a".
        if (alt) EXPECT_EQ(r.width, 300);
        else EXPECT_LT(r.width, 300);
        object_free(v);
    }
}

TEST_F(TextEditTest, DuplicateRepeatsTheOffsetGivenToTheLastCopy) {
    NEED_DISPLAY();
    // The selected box after each duplicate: the new copy.
    auto copy_rect = [](t_patcherview *v) {
        // A wrong number of selected boxes is reported here, and an empty selection gives a zero
        // rect, so items[0] is never read from an empty list.
        auto items = v->canvas->getSelectedBoxSet().items();
        EXPECT_EQ(items.size(), 1u);
        rect r{};
        if (!items.empty()) jbox_get_patching_rect(static_cast<jbox *>(items[0]->getModelObject()), &r);
        return r;
    };
    // In the second row the first copy, at 55, 55, is moved by 25, -15 to 80, 40, which is 40, 0
    // from the original at 40, 40. The next duplicate repeats that offset and lands at 120, 40.
    const struct {
        const char *name;
        double movex, movey;  // the first copy moved by this before the second duplicate
        double dx, dy;        // the second copy from the first
    } cases[] = {
        {"without moving", 0, 0, 15, 15},
        {"first copy moved to 40, 0 from the original", 25, -15, 40, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        jpatcher *p = load(patcher_text("", {vbox_json("a", 40, 40)}));
        t_patcherview *v = shown(p);
        v->canvas->getSelectedBoxSet().selectOnly(v->canvas->findBoxComponent(box(p, "a")));
        object_handlecommand(v, gensym("dup"), nullptr, nullptr, nullptr);
        rect first = copy_rect(v);
        EXPECT_EQ(first.x, 55);
        EXPECT_EQ(first.y, 55);
        if (k.movex != 0 || k.movey != 0) {
            jbox *copy = static_cast<jbox *>(v->canvas->getSelectedBoxSet().items()[0]->getModelObject());
            // first is changed along with the box, so the distance below is measured from where
            // the copy was moved to.
            first.x += k.movex, first.y += k.movey;
            jbox_set_patching_rect(copy, &first);
        }
        object_handlecommand(v, gensym("dup"), nullptr, nullptr, nullptr);
        rect second = copy_rect(v);
        EXPECT_EQ(second.x - first.x, k.dx);
        EXPECT_EQ(second.y - first.y, k.dy);
        object_free(v);
    }
}

}  // namespace
}  // namespace kiv::test
