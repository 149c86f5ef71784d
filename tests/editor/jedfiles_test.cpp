// Text content and files of text windows: encodings, line endings, saving
// through a temporary file, failed saves, owners that save themselves, and
// opening files (old binary patchers among them).
#include <cerrno>
#include <filesystem>

#include "app/filedialogs.h"
#include "app/kivmessages.h"
#include "editor/jedfixture.h"
#include "editor/jedowner.h"
#include "kiv/binbuf.h"
#include "os/os.h"
#include "patcher/loading.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// Drives a text window by the messages it answers and by the hooks that open files, then checks
// the editor's text, the title, the dirty state, the posted messages and the bytes on disk. The
// two helpers turn the pointer-sized result of a message back into a number; here 0 means done and
// -1 refused. Windows made with jed() are freed by the fixture, while a window that an opening
// function creates has to be added to made_ by the test. Posts and dialog hooks are shared state,
// so a test clears or drains the posts before the step it checks and puts the hooks back
// afterwards.
long saveto(editor::t_jed *x, const char *name, short path) {
    return long(reinterpret_cast<intptr_t>(
        object_method(x, gensym("saveto"), const_cast<char *>(name), reinterpret_cast<void *>(intptr_t(path)))));
}
// A null encoding goes on as a null symbol and leaves the window to guess; a named encoding is
// binding, and bytes that do not fit it are refused.
long settext(editor::t_jed *x, const char *text, const char *encoding) {
    return long(reinterpret_cast<intptr_t>(
        object_method(x, gensym("settext"), const_cast<char *>(text), encoding ? gensym(encoding) : nullptr)));
}

TEST_F(JedTest, NormalizeThenSaveWritesCrLfWithoutAMark) {
    TempFolder paths;
    editor::t_jed *x = jed();
    settext(x, "a\r\nb\rc", "utf-8");
    // settext keeps the line ends it is given, so the CRs are still there for normalize to turn
    // into LF. That change counts as an edit and sets dirty.
    object_method(x, gensym("normalize"));
    EXPECT_EQ(text(x), "a\nb\nc");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 1);
    ASSERT_EQ(saveto(x, "n.txt", paths.default_path()), 0);
    // Saving writes each LF as CR LF, so the five characters in the editor become seven bytes. A
    // UTF-8 mark would put three more in front and fail the comparison.
    EXPECT_EQ(paths.read(paths.default_path(), "n.txt"), "a\r\nb\r\nc");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 0);
    EXPECT_STREQ(object_attr_getsym(x, gensym("title"))->name, "n.txt");
    EXPECT_EQ(paths.list(paths.default_path()), std::vector<std::string>{"n.txt"});  // no temporary file left
    char *copy = nullptr;
    object_method(x, gensym("gettext"), &copy);
    ASSERT_NE(copy, nullptr);
    // The CRs exist only in the file: the window's own text still has plain LF after the save.
    EXPECT_STREQ(copy, "a\nb\nc");
    // The copy made by gettext belongs to the caller.
    sysmem_freeptr(copy);
}

TEST_F(JedTest, NormalizeTurnsEveryLineEndIntoLfAndKeepsOtherCharacters) {
    struct Case {
        const char *in, *out;
        long dirty;  // a text without CR is left as it was, so it stays clean
    } cases[] = {
        {"caf\xC3\xA9\r\n\xE2\x82\xAC\r", "caf\xC3\xA9\n\xE2\x82\xAC\n", 1},
        {"\r\r\n\r", "\n\n\n", 1},
        // Classic Mac line ends: the length stays the same.
        {"A\rC", "A\nC", 1},
        {"\ra\rb\r", "\na\nb\n", 1},
        {"\xF0\x9F\x8E\xB5 a\nb", "\xF0\x9F\x8E\xB5 a\nb", 0},
        {"", "", 0},
    };
    editor::t_jed *x = jed();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // One window serves all the cases, so settext must also clear the dirty state: the last
        // two cases expect 0 right after cases that left it at 1.
        settext(x, c.in, "utf-8");
        editor::jed_normalize(x);
        EXPECT_EQ(text(x).toStdString(), std::string(c.out));
        EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), c.dirty);
    }
}

TEST_F(JedTest, EncodingsAreGuessedAndInvalidTextRefused) {
    editor::t_jed *x = jed();
    // 0x8E cannot follow an ASCII letter in UTF-8, so the guess falls back to Mac Roman, where it
    // is an e with an acute accent. The bytes C3 A9 below are valid UTF-8 and are read as such.
    EXPECT_EQ(settext(x, "caf\x8E", nullptr), 0);
    EXPECT_EQ(text(x), juce::String::fromUTF8("caf\xC3\xA9"));
    EXPECT_EQ(settext(x, "plain \xC3\xA9", nullptr), 0);
    EXPECT_EQ(text(x), juce::String::fromUTF8("plain \xC3\xA9"));
    clear_posts();
    // 0x80 is a continuation byte with no lead byte before it. With the encoding named there is no
    // fallback, and the refused text must leave the previous one in place.
    EXPECT_EQ(settext(x, "bad \x80 byte", "utf-8"), -1);
    EXPECT_TRUE(has_post(drain_posts(), "invalid text data, could not display in editor window"));
    EXPECT_EQ(text(x), juce::String::fromUTF8("plain \xC3\xA9"));
}

TEST_F(JedTest, AnOwnerThatSavesGetsTheTextAndNoFileIsWritten) {
    TempFolder paths;
    JedOwnerState state;
    // With the answer 1 the owner takes over the save: saveto still returns 0 and clears dirty,
    // but writes no file.
    state.edsave_answer = 1;
    JedOwner *owner = jed_owner_new(&state);
    editor::t_jed *x = jed(owner);
    settext(x, "kept", "utf-8");
    // After settext the caret is at the start, so the insertion lands before "kept".
    ed(x)->editor().insertTextAtCaret("more ");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 1);
    EXPECT_EQ(saveto(x, "o.txt", paths.default_path()), 0);
    EXPECT_FALSE(paths.exists(paths.default_path(), "o.txt"));
    EXPECT_EQ(state.saved_text, "more kept");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 0);
    EXPECT_EQ(state.calls, std::vector<std::string>{"eddidsave o.txt"});
    // Both objects are freed here because the owner works on state, a local that is gone by
    // TearDown. The window stays listed in made_, but TearDown skips what is_jed no longer
    // recognises.
    object_free(x);
    object_free(owner);
}

TEST_F(JedTest, AFailedSaveSaysSoAndKeepsTheOldFileNameAndDirtyState) {
    TempFolder paths;
    // The folder is made first and removed later, so that its number is still known while the
    // directory behind it is missing.
    const short dir = paths.add_folder("gone");
    const short keep = paths.add_folder("keep");
    paths.write(keep, "old.txt", "old bytes");
    editor::t_jed *x = jed();
    settext(x, "text", "utf-8");
    // This is the name that has to survive the failed saves below; the insertion after it supplies
    // the dirty state they must keep.
    object_method(x, gensym("filename"), const_cast<char *>("first.txt"), nullptr);
    ed(x)->editor().insertTextAtCaret("new ");
    // A folder that cannot be written (it is no longer there).
    std::filesystem::remove_all(paths.folder(dir));
    clear_posts();
    EXPECT_EQ(saveto(x, "a.txt", dir), -1);
    EXPECT_TRUE(has_post(drain_posts(), "a.txt: error -1 creating file"));
    EXPECT_STREQ(object_attr_getsym(x, gensym("title"))->name, "first.txt");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 1);
    // A write that fails part way leaves the old file as it was.
    os::file_fail_next(os::file_fault_write, ENOSPC);
    EXPECT_EQ(saveto(x, "old.txt", keep), -1);
    bool said = false;
    // rfind with position 0 is a test for the beginning of the text. The error number itself is
    // not compared, only the words around it.
    for (const Post &p : drain_posts()) said |= p.text.rfind("old.txt: error ", 0) == 0 &&
                                                 p.text.find("writing file") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(paths.read(keep, "old.txt"), "old bytes");
    // The list shows that the temporary file of the failed save was removed as well.
    EXPECT_EQ(paths.list(keep), std::vector<std::string>{"old.txt"});
    EXPECT_STREQ(object_attr_getsym(x, gensym("title"))->name, "first.txt");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 1);
    // File names from messages are leaf names.
    EXPECT_EQ(saveto(x, "../escape.txt", keep), -1);
    // This is where the name would lead if it were simply joined to the folder.
    EXPECT_FALSE(std::filesystem::exists(paths.folder(keep) + "/../escape.txt"));
}

TEST_F(JedTest, OpeningFilesShowsTheirTextUnderTheirName) {
    TempFolder paths;
    paths.write(paths.default_path(), "code.js", "var x = 1;\r\n");
    editor::jed_classslot();
    auto *x = static_cast<editor::t_jed *>(loading_seams().jed_openfile("code.js", paths.default_path()));
    ASSERT_NE(x, nullptr);
    // The window did not come from jed(), so it is listed here for TearDown to free.
    made_.push_back(x);
    EXPECT_STREQ(object_attr_getsym(x, gensym("title"))->name, "code.js");
    EXPECT_STREQ(x->syntax->name, ".js");
    // Opening keeps the CR LF of the file; only normalize would reduce it to LF.
    EXPECT_EQ(text(x), "var x = 1;\r\n");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 0);
    EXPECT_TRUE(window(x)->isVisible());
    // The opened text is where editing starts: the caret at its start, nothing to undo.
    EXPECT_EQ(ed(x)->caretPosition(), 0);
    // If loading counted as an edit, this undo would take the opened text away again.
    command(x, "undo");
    EXPECT_EQ(text(x), "var x = 1;\r\n");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 0);
    ed(x)->editor().insertTextAtCaret("y");
    EXPECT_EQ(object_attr_getlong(x, gensym("dirty")), 1);
    // A text in Mac Roman opens converted, its line ends as CR LF.
    paths.write(paths.default_path(), "old.txt", "caf\x8E\rdone");
    auto *y = static_cast<editor::t_jed *>(loading_seams().jed_openfile("old.txt", paths.default_path()));
    ASSERT_NE(y, nullptr);
    made_.push_back(y);
    // 0x8E becomes the accented e and the lone CR becomes CR LF, yet the window is clean:
    // conversion on opening is no edit.
    EXPECT_EQ(text(y), juce::String::fromUTF8("caf\xC3\xA9\r\ndone"));
    EXPECT_EQ(object_attr_getlong(y, gensym("dirty")), 0);
    clear_posts();
    EXPECT_EQ(loading_seams().jed_openfile("missing.txt", paths.default_path()), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "missing.txt: can't open", POSTKIND_ERROR));
    // A file of binary data is no text: the error says so.
    paths.write(paths.default_path(), "data.bin", std::string("\x01\x02\0\x7f\xfe", 5));
    // The data has a NUL in the middle, so its string is built with an explicit length of 5;
    // otherwise it would end after two bytes.
    EXPECT_EQ(loading_seams().jed_openfile("data.bin", paths.default_path()), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "data.bin: can't open: not a text file (it holds binary data)", POSTKIND_ERROR));
}

TEST_F(JedTest, AnOldBinaryPatcherOpensUntitledAndSavesThroughSaveAs) {
    TempFolder paths;
    binbuf *b = binbuf_new();
    atom args[2];
    atom_setsym(&args[0], gensym("vpatcher"));
    atom_setlong(&args[1], 10);
    binbuf_insert(b, gensym("#N"), 2, args);
    ASSERT_EQ(binbuf_write(b, "old.pat", paths.default_path(), 1), 0);
    object_free(b);
    // Kept to show at the end that neither opening nor the cancelled save touched the file.
    const std::string bytes = paths.read(paths.default_path(), "old.pat");
    uint32_t type = 0;
    path_getfiletype("old.pat", paths.default_path(), &type);
    // Guards the rest of the test, which means nothing unless the file was really written in the
    // binary form.
    ASSERT_EQ(type, type_code("kivb"));
    editor::t_jed *x = nullptr;
    ASSERT_EQ(editor::jed_openfile("old.pat", paths.default_path(), &x), 0);
    made_.push_back(x);
    EXPECT_TRUE(juce::String(object_attr_getsym(x, gensym("title"))->name).startsWith("Untitled"));
    // The empty file name is what makes the save command below ask for one.
    EXPECT_STREQ(x->filename->name, "");
    EXPECT_TRUE(text(x).contains("vpatcher"));
    // Save asks for a name.
    static int asked = 0;
    // The counter is static so that the lambda can use it without a capture, and is therefore set
    // back on each run.
    asked = 0;
    const FileDialogHooks saved = filedialog_hooks();
    // Stands in for the dialog: it counts requests to save and answers false, as a cancelled
    // dialog does, so nothing is written.
    filedialog_hooks().choose = [](const FileDialogRequest &r, std::vector<std::string> *) {
        if (r.kind == FileDialogRequest::save_file) ++asked;
        return false;
    };
    command(x, "windsave");
    filedialog_hooks() = saved;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(paths.read(paths.default_path(), "old.pat"), bytes);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(JedTest, OpenAsTextAsksForAnyDocumentAndShowsIt) {
    TempFolder paths;
    paths.write(paths.default_path(), "p.kivpat", "{ \"patcher\" : { } }\n");
    static std::string chosen;
    // Assigned apart from the declaration, since the initialiser of a static runs only once, while
    // the temporary folder is new on each run.
    chosen = paths.file(paths.default_path(), "p.kivpat");
    static size_t filters = 0;
    const FileDialogHooks saved = filedialog_hooks();
    // Answers as if the user had picked the one file, and notes how many filters were offered.
    filedialog_hooks().choose = [](const FileDialogRequest &r, std::vector<std::string> *out) {
        filters = r.filters.size();
        out->push_back(chosen);
        return true;
    };
    editor::jed_classslot();
    const long before = juce::TopLevelWindow::getNumTopLevelWindows();
    kivmessage_hooks().text_opendialog();
    filedialog_hooks() = saved;
    EXPECT_GT(filters, 0u);
    ASSERT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), before + 1);
    // Indexes start at 0 and a new window is added at the end, so the old count is its index: with
    // 2 windows before, the new one is number 2.
    juce::TopLevelWindow *w = juce::TopLevelWindow::getTopLevelWindow(int(before));
    EXPECT_EQ(w->getName(), "p.kivpat");
    // The window's jed: found through its content.
    auto *frame = dynamic_cast<editor::JedFrameComponent *>(static_cast<juce::ResizableWindow *>(w)->getContentComponent());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->textEditor()->wholeText().startsWith("{ \"patcher\""));
    void *x = frame->textEditor()->owner;
    // The dialog hook hands back no window, so the jed is taken from its editor for TearDown to
    // free.
    made_.push_back(x);
}

TEST_F(JedTest, ABinaryPatchersTextShowsInAWindowWithNoFile) {
    editor::jed_classslot();
    // 16 is the length of the text, its line end included.
    auto *x = static_cast<editor::t_jed *>(loading_seams().jed_showtext("#N vpatcher 10;\n", 16));
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    EXPECT_EQ(text(x), "#N vpatcher 10;\n");
    EXPECT_STREQ(x->filename->name, "");
    EXPECT_TRUE(window(x)->isVisible());
}

TEST_F(JedTest, FontPreferencesAndEnablers) {
    editor::t_jed *x = jed();
    EXPECT_STREQ(object_attr_getsym(x, gensym("fontname"))->name, "<Monospaced>");
    object_attr_setsym(x, gensym("fontname"), gensym("Liberation Mono"));
    object_attr_setfloat(x, gensym("fontsize"), 20);
    // Setting the attributes is followed by this message, which applies them to the editor.
    object_method(x, gensym("fontinfochanged"));
    // Size 20 gives a height of about 20 * 4 / 3 = 26.7; the margin of 8 accepts roughly 18.7 to
    // 34.7.
    EXPECT_NEAR(editor::jed_editor(x)->editor().getFont().getHeight(), 20 * 4.0f / 3.0f, 8.0f);
    // Later windows take the font last applied.
    editor::t_jed *y = jed();
    EXPECT_STREQ(object_attr_getsym(y, gensym("fontname"))->name, "Liberation Mono");
    EXPECT_EQ(object_attr_getfloat(y, gensym("fontsize")), 20);
    // Edit commands are offered only while the editor has the focus.
    object_method(x, gensym("settext"), const_cast<char *>("abc"), gensym("utf-8"));
    ed(x)->editor().selectAll();
    // The text is selected, but the window was never shown and its editor has no focus, so copy is
    // answered with 0, while find does not depend on the focus.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(x, gensym("updatecommand"), gensym("copy")))), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(x, gensym("updatecommand"), gensym("find")))), 1);
    // Sent directly, a command acts on this window's editor whatever holds the focus.
    command(x, "cut");
    EXPECT_EQ(text(x), "");
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "abc");
    command(x, "undo");
    EXPECT_EQ(text(x), "abc");
}

}  // namespace
}  // namespace kiv::test
