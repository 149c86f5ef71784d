// Keys in a real text window: pasting through the jed, automatic indentation,
// the find bar and the status line.
#include "editor/jedfixture.h"
#include "editor/jedowner.h"
#include "support/ui/drawntext.h"
#include "kiv/compression.h"

namespace kiv::test {
namespace {

// Compressed patcher text of a JSON text, framed as the clipboard carries it.
std::string framed(const std::string &json, int level = 9) {
    juce::MemoryOutputStream packed;
    {
        juce::GZIPCompressorOutputStream zip(packed, level);  // zlib format
        zip.write(json.data(), json.size());
    }
    const std::string encoded = packed.getMemoryBlock().toBase64Encoding().toStdString();
    std::string text = "<pre><code>\r\n----------begin_kiv5_patcher----------\r\n";
    for (size_t i = 0; i < encoded.size(); i += 60) text += encoded.substr(i, 60) + "\r\n";
    text += "-----------end_kiv5_patcher-----------\r\n</code></pre>\r\n";
    return text;
}

void caret_to_end(editor::t_jed *x) {
    auto &e = editor::jed_editor(x)->editor();
    e.moveCaretTo(juce::CodeDocument::Position(e.document(), e.document().getNumCharacters()), false);
}

TEST_F(JedTest, CtrlVPastesThroughTheJedAndDecodesPatcherText) {
    editor::t_jed *x = shown("");
    const std::string json = "{\n\t\"patcher\" : {\n\t\t\"boxes\" : [ ]\n\t}\n}\n";
    juce::SystemClipboard::copyTextToClipboard(juce::String(framed(json)));
    press(x, "v", juce::ModifierKeys::ctrlModifier, 'v');
    EXPECT_EQ(text(x).toStdString(), json);
    // Other text goes in unchanged.
    object_method(x, gensym("settext"), const_cast<char *>(""), gensym("utf-8"));
    juce::SystemClipboard::copyTextToClipboard("plain words");
    press(x, "v", juce::ModifierKeys::ctrlModifier, 'v');
    EXPECT_EQ(text(x), "plain words");
    // Ctrl+Shift+V is the base editor's: no paste.
    object_method(x, gensym("settext"), const_cast<char *>(""), gensym("utf-8"));
    press(x, "v", juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), 'V');
    EXPECT_EQ(text(x), "");
}

// Pasted compressed text read by the one reader of such text: what inflates
// to bytes that are not UTF-8 shows U+FFFD for each bad sequence (and then
// reads and normalises without reading past the text); a length prefix
// larger than its characters reads what they hold; a text that would inflate
// past the cap pastes nothing inflated, and the error is posted.
TEST_F(JedTest, PastedCompressedTextIsCheckedAndBounded) {
    const juce::String replacement = juce::String::charToString(juce::juce_wchar(0xFFFD));
    editor::t_jed *x = shown("");
    auto &e = editor::jed_editor(x)->editor();
    e.pasteText(juce::String(framed("caf\xc3 \xff ok")));
    EXPECT_EQ(text(x), "caf" + replacement + " " + replacement + " ok");
    editor::jed_normalize(x);
    char *back = nullptr;
    ASSERT_EQ(editor::jed_gettext(x, &back), 0);
    EXPECT_EQ(std::string(back), "caf\xEF\xBF\xBD \xEF\xBF\xBD ok");
    sysmem_freeptr(back);

    // "4294967295." as the length prefix: the prefix is bounded by the
    // characters after it, which still hold the whole text.
    object_method(x, gensym("settext"), const_cast<char *>(""), gensym("utf-8"));
    std::string damaged = framed("{\"a\":1}");
    const size_t at = damaged.find("----------\r\n") + 12;
    damaged.replace(at, damaged.find('.', at) - at, "4294967295");
    e.pasteText(juce::String(damaged));
    EXPECT_EQ(text(x), "{\"a\":1}");

    // A text that would inflate to more than the cap is refused with an error.
    object_method(x, gensym("settext"), const_cast<char *>(""), gensym("utf-8"));
    clear_posts();
    const std::string bomb = framed(std::string(size_t(COMPRESSION_MAX_INFLATED) + 1, 'x'), 1);
    e.pasteText(juce::String(bomb));
    EXPECT_LE(text(x).length(), int(bomb.size()));
    EXPECT_TRUE(has_post(drain_posts(), "compressed patcher text inflates to more than 33554432 bytes: not read", 1));
}

TEST_F(JedTest, ReturnIndentsAfterTabsAndBraces) {
    struct Case {
        const char *file, *text;
        int caret;  // -1: the end
        const char *expected;
    } cases[] = {
        {"a.cpp", "\tfor {{", -1, "\tfor {{\n\t\t\t"},
        {"a.cpp", "  y", -1, "  y\n"},
        {"a.cpp", "abc def", 3, "abc\n def"},
        {"a.cpp", "\t\tif (x) {", -1, "\t\tif (x) {\n\t\t\t"},
        {"a.txt", "\tfor {{", -1, "\tfor {{\n"},
    };
    for (const Case &c : cases) {
        editor::t_jed *x = shown(c.text, c.file);
        auto &e = editor::jed_editor(x)->editor();
        if (c.caret < 0)
            caret_to_end(x);
        else
            e.moveCaretTo(juce::CodeDocument::Position(e.document(), c.caret), false);
        press(x, "Return", juce::ModifierKeys(), juce::KeyPress::returnKey);
        EXPECT_EQ(text(x).replace("\r\n", "\n").toStdString(), std::string(c.expected)) << c.file << " " << c.text;
        object_free(x);
    }
}

TEST_F(JedTest, FindBarMovesTheEditorAndEscapeHidesIt) {
    editor::t_jed *x = shown("ab ab");
    auto *frame = x->frame;
    EXPECT_EQ(ed(x)->annotations->getY(), 0);
    command(x, "find");
    pump(30);
    EXPECT_TRUE(frame->findBar().isVisible());
    EXPECT_EQ(ed(x)->annotations->getY(), 26);
    EXPECT_EQ(ed(x)->annotations->getHeight(), frame->getHeight() - 26 - 20);
    // Find next walks the matches and wraps; find previous walks back.
    frame->findBar().setText("ab");
    auto sel = [&] { return ed(x)->editor().getHighlightedRegion(); };
    command(x, "findnext");
    EXPECT_EQ(sel(), juce::Range<int>(0, 2));
    command(x, "findnext");
    EXPECT_EQ(sel(), juce::Range<int>(3, 5));
    command(x, "findprev");
    EXPECT_EQ(sel(), juce::Range<int>(0, 2));
    command(x, "findprev");
    EXPECT_EQ(sel(), juce::Range<int>(3, 5));
    focus_editor(x);
    press(x, "Escape", juce::ModifierKeys(), juce::KeyPress::escapeKey, [&] { return !frame->findBar().isVisible(); });
    EXPECT_FALSE(frame->findBar().isVisible());
    EXPECT_EQ(ed(x)->annotations->getY(), 0);
}

TEST_F(JedTest, StatusLineShowsTheCaretLine) {
    editor::t_jed *x = shown("first\nsecond\nthird");
    focus_editor(x);
    press(x, "Down", juce::ModifierKeys(), juce::KeyPress::downKey);
    pump(60);
    auto &status = x->frame->statusLine();
    EXPECT_EQ(status.caretLine, 1);
    const std::string read = ocr(status);
    EXPECT_TRUE(ocr_contains(read, "Insertion Point Line: 2")) << read;
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(JedTest, AClickOnTheErrorStatusSelectsItsLine) {
    struct Case {
        const char *status;
        long selected_line;  // -1: nothing selected
    } cases[] = {{"error at line 2: x", 1}, {"newline at line 3", -1}, {"no errors", -1}};
    for (const Case &c : cases) {
        JedOwnerState state;
        state.status = c.status;
        JedOwner *owner = jed_owner_new(&state);
        editor::t_jed *x = jed(owner);
        object_method(x, gensym("settext"), const_cast<char *>("one\ntwo\nthree"), gensym("utf-8"));
        object_method(x, gensym("vis"));
        pump(40);
        auto &status = x->frame->statusLine();
        const juce::Point<int> at(status.getWidth() - 30, status.getHeight() / 2);
        click(status, at);
        const auto sel = ed(x)->editor().getHighlightedRegion();
        if (c.selected_line < 0)
            EXPECT_TRUE(sel.isEmpty()) << c.status;
        else
            EXPECT_EQ(sel, juce::Range<int>(4, 7)) << c.status;
        object_free(x);
        object_free(owner);
    }
}

}  // namespace
}  // namespace kiv::test
