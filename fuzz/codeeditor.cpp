// Text in the code editor as it comes from outside: the first byte picks the
// syntax (JavaScript, C++, Lua, expressions or plain text) and the encoding
// the bytes are read in; the rest is decoded as a file's text is, shown in an
// editor (no window: one per input would exhaust the window system), pasted
// again at the caret as the clipboard brings it (a compressed patcher text is
// inflated first), normalised, drawn and read back. What is read back, the
// bytes a save writes, must be well-formed UTF-8.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/codeeditor.h"
#include "editor/jedfiles.h"
#include "os/utf8string.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace kiv::editor;
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    static const char *const syntaxes[] = {".js", ".cpp", ".lua", ".zomexpr", ""};
    static const char *const encodings[] = {"utf-8", "macroman", "utf-16le", "shift_jis"};
    symbol *syntax = gensym(syntaxes[data[0] % 5]);
    symbol *encoding = gensym(encodings[(data[0] / 5) % 4]);
    const std::string text = kiv::fuzz::text_of(data + 1, size - 1);

    juce::String decoded;
    const bool ok = jed_decodetext(nullptr, text.data(), long(text.size()), encoding, &decoded) == 0;
    JedTextEditor editor(nullptr, ok ? &decoded : nullptr, syntax);
    editor.editor().pasteText(kiv::utf8_string(text));
    jed_normalize_editor(editor);
    editor.editor().setSize(320, 200);
    {
        juce::Image image(juce::Image::ARGB, 320, 200, true);
        juce::Graphics g(image);
        editor.editor().paintEntireComponent(g, false);
    }
    const juce::String back = editor.wholeText();
    if (!juce::CharPointer_UTF8::isValidString(back.toRawUTF8(), int(back.getNumBytesAsUTF8())))
        kiv::fuzz::fail("the text a save writes", "well-formed UTF-8", back.toStdString());
    kiv::fuzz::drop_posts();
    return 0;
}
