// The text window object: selecting lines, the syntax choice, remembered
// window rectangles, new text windows and the owner protocol.
#include "app/kivmessages.h"
#include "editor/jedfixture.h"
#include "editor/jedowner.h"

namespace kiv::test {
namespace {

juce::Range<int> selection(editor::t_jed *x) { return editor::jed_editor(x)->editor().getHighlightedRegion(); }

// The lines cover offsets 0 to 3, 4 to 7 and 8 to 13. selectline counts from 1, takes 0 as the
// first line too, leaves the line break out of the selection, and puts an empty selection at the
// end of the text, 13, for a line that does not exist.
TEST_F(JedTest, SelectLineAndScroll) {
    editor::t_jed *x = jed();
    object_method(x, gensym("settext"), const_cast<char *>("one\ntwo\nthree"), gensym("utf-8"));
    struct Case {
        long line;
        juce::Range<int> selected;
    } cases[] = {{0, {0, 3}}, {1, {0, 3}}, {2, {4, 7}}, {3, {8, 13}}, {9, {13, 13}}};
    for (const Case &c : cases) {
        object_method(x, gensym("selectline"), reinterpret_cast<void *>(intptr_t(c.line)));
        EXPECT_EQ(selection(x), c.selected) << c.line;
    }
    EXPECT_EQ(ed(x)->caretPosition(), 13);
    atom args[2];
    atom_setlong(&args[0], 2);
    atom_setlong(&args[1], 7);
    object_method_typed(x, gensym("scroll"), 2, args, nullptr);
    // Both scroll results fit an end of the second argument minus the first: 7 - 2 = 5 here, while
    // 3 - 2 = 1 below lies before the start and leaves an empty selection at 2.
    EXPECT_EQ(selection(x), juce::Range<int>(2, 5));
    atom_setlong(&args[1], 3);
    object_method_typed(x, gensym("scroll"), 2, args, nullptr);
    EXPECT_EQ(selection(x), juce::Range<int>(2, 2));
}

TEST_F(JedTest, SyntaxFromTheFileNameOrTheOwner) {
    struct Case {
        const char *file;
        const char *syntax;
    } cases[] = {{"a.cp", ".cpp"}, {"a.CPP", ""}, {"a.txt", ""}, {"x.lua", ".lua"}, {"x.zomexpr", ".zomexpr"},
                 {"noext", ""}};
    for (const Case &c : cases) {
        editor::t_jed *x = jed();
        object_method(x, gensym("filename"), const_cast<char *>(c.file), nullptr);
        EXPECT_STREQ(object_attr_getsym(x, gensym("syntax"))->name, c.syntax) << c.file;
        // The attribute already answers after the filename message; the tokeniser is checked only
        // after this call. It must exist exactly when the case expects a non-empty syntax name.
        editor::jed_resyntax(x);
        EXPECT_EQ(ed(x)->tokeniser != nullptr, c.syntax[0] != 0) << c.file;
    }
    JedOwnerState state;
    // The owner's syntax wins over the file name: "a.js" still gives ".lua". The owner is handed a
    // pointer to state, so state must outlive it.
    state.syntax = gensym(".lua");
    JedOwner *owner = jed_owner_new(&state);
    editor::t_jed *x = jed(owner);
    object_method(x, gensym("filename"), const_cast<char *>("a.js"), nullptr);
    EXPECT_STREQ(object_attr_getsym(x, gensym("syntax"))->name, ".lua");
    EXPECT_NE(dynamic_cast<juce::LuaTokeniser *>(ed(x)->tokeniser.get()), nullptr);
    // Freed before the owner, because closing calls back into it. The whole call list is compared,
    // so "edclose " must be the single call recorded.
    object_free(x);
    EXPECT_EQ(state.calls, std::vector<std::string>{"edclose "});
    object_free(owner);
}

TEST_F(JedTest, RebuildingForANewSyntaxKeepsTextAndErrors) {
    editor::t_jed *x = jed();
    object_method(x, gensym("settext"), const_cast<char *>("a\nb\nc"), gensym("utf-8"));
    dictionary *d = dictionary_sprintf("@type error @msg oops");
    atom a;
    atom_setobj(&a, d);
    atom rv;
    object_method_typed(x, gensym("seterror"), 1, &a, &rv);
    // The dictionary is gone before the rebuild, so the message found afterwards comes from what
    // the window holds.
    object_free(d);
    object_method(x, gensym("filename"), const_cast<char *>("x.js"), nullptr);
    editor::jed_resyntax(x);
    EXPECT_EQ(text(x), "a\nb\nc");
    // Putting the text back into the rebuilt editor must not count as an edit.
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 0);
    ASSERT_EQ(ed(x)->annotations->annotations().size(), 1u);
    EXPECT_EQ(ed(x)->annotations->annotations()[0]->message, "oops");
}

TEST_F(JedTest, ARectangleRememberedUnderATitleComesBack) {
    editor::t_jed *a = jed();
    object_attr_setsym(a, gensym("title"), gensym("notes"));
    object_method(a, gensym("vis"));
    pump(30);
    double r[4] = {50, 60, 400, 300};
    object_attr_setdouble_array(a, gensym("rect"), 4, r);
    pump(30);
    object_method(a, gensym("close"));
    // The close message has disposed of this window, so its pointer is dropped from the list of
    // windows the fixture holds.
    made_.clear();
    editor::t_jed *b = jed();
    object_method(b, gensym("vis"));
    pump(30);
    double other[4] = {};
    object_attr_getdouble_array(b, gensym("rect"), 4, other);
    // Shows that b did not open at the remembered place by itself, so the match below comes from
    // setting the title.
    EXPECT_NE(other[0], 50);
    object_attr_setsym(b, gensym("title"), gensym("notes"));
    pump(30);
    double got[4] = {};
    object_attr_getdouble_array(b, gensym("rect"), 4, got);
    EXPECT_EQ(std::vector<double>(got, got + 4), std::vector<double>(r, r + 4));
    // A name never remembered leaves the window where it is.
    object_attr_setsym(b, gensym("title"), gensym("elsewhere"));
    pump(30);
    object_attr_getdouble_array(b, gensym("rect"), 4, got);
    EXPECT_EQ(got[0], 50);
}

TEST_F(JedTest, NewTextWindowsAreUntitledAndShown) {
    // Called for its effect, as the result is ignored: the text_new hook is expected to be set
    // afterwards.
    editor::jed_classslot();
    ASSERT_NE(kivmessage_hooks().text_new, nullptr);
    for (const char *expected : {"Untitled1", "Untitled2"}) {
        editor::t_jed *x = editor::jed_newtext();
        // jed_newtext is called directly here, so the window is added to the fixture's list by
        // hand. The first one is still open when the second is made, and the number goes up.
        made_.push_back(x);
        EXPECT_STREQ(object_attr_getsym(x, gensym("title"))->name, expected);
        EXPECT_TRUE(window(x)->isVisible());
        EXPECT_EQ(window(x)->getName().toStdString(), expected);
        EXPECT_EQ(text(x), "");
    }
}

TEST_F(JedTest, ScratchWindowsCloseWithoutAsking) {
    editor::t_jed *x = jed();
    // Starts at -1 so that the 0 expected below proves okclose wrote an answer.
    short answer = -1;
    object_method(x, gensym("okclose"), nullptr, &answer);
    EXPECT_EQ(answer, 0);
    object_attr_setlong(x, gensym("scratch"), 1);
    object_method(x, gensym("okclose"), nullptr, &answer);
    EXPECT_EQ(answer, 3);
    // listwindow changes the flag without showing anything.
    object_attr_setlong(x, gensym("listwindow"), 1);
    // The attribute and the real window are checked apart: the flag reads 1 although no window is
    // on screen.
    EXPECT_EQ(object_attr_getlong(x, gensym("visible")), 1);
    EXPECT_FALSE(window(x)->isVisible());
}

}  // namespace
}  // namespace kiv::test
