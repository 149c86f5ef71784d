// The code editor's text: the first input byte picks the kind of file (plain
// text, JavaScript, C++ or Lua, each with its colouring), the rest is a file's
// bytes set as the window's text. The text is then pasted again (as a paste
// from the clipboard, compressed patcher text inflated), normalised, read
// back, saved and drawn.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/codeeditor.h"
#include "editor/jed.h"
#include "editor/jedfiles.h"
#include "graphics/utf8string.h"
#include "kiv/kiv.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    static const char *const names[] = {"notes.txt", "script.js", "thing.cpp", "tool.lua"};
    const char *name = names[data[0] % 4];
    const std::string text = kiv::fuzz::text_of(data + 1, size - 1);

    kiv::editor::t_jed *x = kiv::editor::jed_new(nullptr, 1);
    if (!x) return 0;
    object_method(x, gensym("filename"), const_cast<char *>(name), nullptr);
    kiv::editor::jed_resyntax(x);
    kiv::editor::jed_settext_sized(x, text.data(), long(text.size()), gensym("utf-8"));
    if (kiv::editor::JedTextEditor *e = kiv::editor::jed_editor(x)) {
        e->editor().pasteText(kiv::utf8_string(text));
        e->editor().setSize(400, 300);
        juce::Image image(juce::Image::ARGB, 400, 300, true);
        juce::Graphics g(image);
        e->editor().paintEntireComponent(g, false);
    }
    kiv::editor::jed_normalize(x);
    char *back = nullptr;
    if (kiv::editor::jed_gettext(x, &back) == 0 && back) sysmem_freeptr(back);
    const short folder = kiv::fuzz::write_file("saved.txt", nullptr, 0);
    if (folder) kiv::editor::jed_saveto(x, "saved.txt", folder);
    object_free(x);
    kiv::fuzz::drop_posts();
    return 0;
}
