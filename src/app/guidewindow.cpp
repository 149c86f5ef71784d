// The user guide's window (Help > Documentation): the guide's Markdown text
// laid out as formatted text, with headings, paragraphs, lists, code and
// links, in a window of its own that scrolls.
#include "app/guidewindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <sstream>
#include <string>

#include "objects/markup.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Turns Markdown into runs of coloured, styled text in a HypertextView and shows them in one
// shared window. guidewindow_open reads the file, makes the window if g_guide is null, has
// guide_render_markdown refill its view, then lays it out and brings it forward. The renderer
// works line by line, gathering running text into a paragraph and passing it to append_inline,
// which splits it into fonts and links. Closing clears g_guide at once but deletes the window
// later, from the message loop.
const juce::Colour kText(0xff202020), kLink(0xff1a4f9c), kCode(0xff5a3000);

struct Fonts {
    juce::Font body{juce::Font(15.0f)};
    juce::Font bold{juce::Font(15.0f, juce::Font::bold)};
    juce::Font code{juce::Font(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain)};
    juce::Font heading(int level) const {
        const float size = level <= 1 ? 24.0f : level == 2 ? 19.0f : 16.0f;
        return juce::Font(size, juce::Font::bold);
    }
};

// One line of running text with its inline marks: **bold**, `code`,
// [text](target) and *emphasis* (shown plain), each run appended in its
// font. The marks themselves are not shown.
void append_inline(HypertextView &view, const juce::String &line, const juce::Font &plain, const Fonts &f,
                   const juce::String &end) {
    // Holds plain characters until a marked run or the end of the line, so that ordinary text goes
    // to the view as one run rather than one per character. It must be flushed before any marked
    // run is appended, or the text would come out of order.
    juce::String pending;
    auto flush = [&](const juce::Font &font, juce::Colour colour) {
        if (pending.isNotEmpty()) view.appendText(pending, font, colour);
        pending.clear();
    };
    const int n = line.length();
    for (int i = 0; i < n;) {
        const juce::juce_wchar c = line[i];
        // A mark counts only when its closing partner is found; otherwise it falls through to the
        // bottom of the loop and is shown as an ordinary character. In "a `b` c" the opening mark
        // is at 2 and the closing one at 4, so "b" is set as code and the scan goes on at 5.
        if (c == '`') {
            const int close = line.indexOfChar(i + 1, '`');
            if (close > i) {
                flush(plain, kText);
                view.appendText(line.substring(i + 1, close), f.code, kCode);
                i = close + 1;
                continue;
            }
        } else if (c == '*' && i + 1 < n && line[i + 1] == '*') {
            // Tested before single-star emphasis, so that "**" is not read as an emphasis mark
            // followed by a star.
            const int close = line.indexOf(i + 2, "**");
            if (close > i + 1) {
                flush(plain, kText);
                view.appendText(line.substring(i + 2, close), f.bold, kText);
                i = close + 2;
                continue;
            }
        } else if (c == '[') {
            const int mid = line.indexOf(i + 1, "](");
            // The target ends at the first closing bracket after "](". For "[a](b)" mid is 2 and
            // close is 5, giving the text "a" and the target "b".
            const int close = mid > i ? line.indexOfChar(mid + 2, ')') : -1;
            if (mid > i && close > mid) {
                flush(plain, kText);
                const juce::String target = line.substring(mid + 2, close);
                view.appendLink(line.substring(i + 1, mid), target, target, plain, kLink);
                i = close + 1;
                continue;
            }
        } else if ((c == '*' || c == '_') && i + 1 < n && line[i + 1] != ' ' && (i == 0 || line[i - 1] == ' ')) {
            const int close = line.indexOfChar(i + 1, c);
            if (close > i + 1) {
                pending << line.substring(i + 1, close);
                i = close + 1;
                continue;
            }
        }
        pending << juce::String::charToString(c);
        ++i;
    }
    // The line ending goes out in the plain font even when the line finishes with bold, code or a
    // link.
    pending << end;
    flush(plain, kText);
}

// Returns 1 to 6 for a heading, else 0. A blank must follow the marks: "## Title" gives 2, while
// "#tag" and seven marks give 0.
int heading_level(const juce::String &line) {
    int level = 0;
    while (level < line.length() && line[level] == '#') ++level;
    return level > 0 && level <= 6 && level < line.length() && line[level] == ' ' ? level : 0;
}

// Numbered items need digits, a full stop and a blank: "12. Save" is an item, "3.5 dB" is not.
bool list_item(const juce::String &trimmed) {
    return trimmed.startsWith("- ") || trimmed.startsWith("* ") ||
           (trimmed.initialSectionContainingOnly("0123456789").isNotEmpty() &&
            trimmed.substring(trimmed.initialSectionContainingOnly("0123456789").length()).startsWith(". "));
}

}  // namespace

void guide_render_markdown(HypertextView &view, const std::string &markdown) {
    const Fonts f;
    view.clear();
    std::istringstream in(markdown);
    juce::String paragraph;  // running text not yet appended, joined by blanks
    bool item = false;       // the running text is a list item (it ends its line only)
    bool listed = false;     // list items were shown since the last paragraph break
    // Safe to call with nothing gathered: no text is appended then. listed has to be updated
    // before paragraph and item are reset, since it is worked out from both.
    auto end_paragraph = [&] {
        if (paragraph.isNotEmpty()) append_inline(view, paragraph, f.body, f, item ? "\n" : "\n\n");
        listed = listed || (item && paragraph.isNotEmpty());
        paragraph.clear();
        item = false;
    };
    // A blank line, a heading or a code block after a list: a paragraph break.
    auto end_list = [&] {
        // Must come first, because ending the last item is what may set listed. "- a", "- b" and a
        // blank line give two single line ends and then one more, which makes the gap below the
        // list.
        end_paragraph();
        if (listed) view.appendText("\n", f.body, kText);
        listed = false;
    };
    bool code = false;
    for (std::string raw; std::getline(in, raw);) {
        // The file is read in binary mode, so lines ending in CR LF still carry the CR here.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const juce::String line = utf8_string(raw.c_str());
        const juce::String trimmed = line.trimStart();
        // Tested ahead of the code branch, since the same mark opens and closes a block. The whole
        // line is dropped, including a language name after the mark.
        if (trimmed.startsWith("```")) {
            end_list();
            if (code) view.appendText("\n", f.code, kCode);
            code = !code;
            continue;
        }
        if (code) {
            // Code keeps its lines and indents; a non-breaking space keeps the
            // blanks the layout would fold.
            view.appendText(line.replace(" ", juce::String::charToString(juce::juce_wchar(0xa0))) + "\n", f.code,
                            kCode);
            continue;
        }
        // Comes after the code branch, so blank lines inside a code block are kept.
        if (trimmed.isEmpty()) {
            end_list();
            continue;
        }
        // Looks at the untrimmed line, so an indented "#" is running text.
        if (const int level = heading_level(line)) {
            end_list();
            view.appendText(line.substring(level + 1).trim() + "\n\n", f.heading(level), kText);
            continue;
        }
        if (list_item(trimmed)) {
            // Ends only the previous item or paragraph, not the list, so items follow each other
            // without a gap.
            end_paragraph();
            // list_item guarantees a blank. For "12. Save" it is at 3, so "12. " is kept as the
            // label; a dash or star is replaced by a bullet sign.
            const int mark = trimmed.indexOfChar(' ');
            const bool bullet = trimmed[0] == '-' || trimmed[0] == '*';
            paragraph = (bullet ? juce::String(juce::CharPointer_UTF8("\xe2\x80\xa2 ")) : trimmed.substring(0, mark + 1)) +
                        trimmed.substring(mark + 1).trim();
            item = true;
            continue;
        }
        // Running text, or the continuation of a list item: joined to it.
        paragraph << (paragraph.isEmpty() ? "" : " ") << trimmed;
    }
    // Text at the end of the file has no blank line after it to push it out.
    end_list();
}

namespace {

class GuideWindow : public juce::DocumentWindow, public juce::DeletedAtShutdown {
public:
    GuideWindow() : juce::DocumentWindow("User Guide", juce::Colours::white, juce::DocumentWindow::closeButton) {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        content_ = new MarkupComponent(true, [](const juce::String &target) {
            // Only web addresses leave the program, through the desktop's browser.
            if (target.startsWithIgnoreCase("https://") || target.startsWithIgnoreCase("http://"))
                juce::URL(target).launchInDefaultBrowser();
        });
        content_->setBackground(juce::Colours::white);
        content_->setBorder(16);
        // The size is set before the content is handed over, because the window takes its own size
        // from it.
        content_->setSize(720, 640);
        setContentOwned(content_, true);
        centreWithSize(getWidth(), getHeight());
    }
    ~GuideWindow() override;
    void closeButtonPressed() override { guidewindow_close(); }
    bool keyPressed(const juce::KeyPress &key) override {
        if (key == juce::KeyPress::escapeKey || key == juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0)) {
            guidewindow_close();
            return true;
        }
        return juce::DocumentWindow::keyPressed(key);
    }
    MarkupComponent *content() { return content_; }

private:
    // Owned by the window through setContentOwned; this pointer only gives typed access.
    MarkupComponent *content_ = nullptr;
};

GuideWindow *g_guide = nullptr;

// The test matters when a closed window is deleted after a new one has opened: g_guide then names
// the new window and must stay. At shutdown, JUCE may delete a window that is still open, and the
// pointer is cleared.
GuideWindow::~GuideWindow() {
    if (g_guide == this) g_guide = nullptr;
}

}  // namespace

bool guidewindow_open(const std::string &file) {
    if (!juce::MessageManager::getInstanceWithoutCreating() ||
        juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return false;
    // Opened before the window is touched, so an unreadable file leaves an open guide as it was.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    if (!g_guide) g_guide = new GuideWindow();
    guide_render_markdown(g_guide->content()->hypertext(), text.str());
    g_guide->content()->relayout();
    g_guide->setVisible(true);
    g_guide->toFront(true);
    return true;
}

// The window's own button and key handlers call this, so deleting it here would destroy an object
// whose method is still running. The SafePointer becomes null if the window is deleted before the
// queued call runs, which then does nothing.
void guidewindow_close() {
    if (!g_guide) return;
    juce::Component::SafePointer<juce::Component> w(g_guide);
    g_guide->setVisible(false);
    g_guide = nullptr;
    juce::MessageManager::callAsync([w] { delete w.getComponent(); });
}

MarkupComponent *guidewindow_content() { return g_guide ? g_guide->content() : nullptr; }

}  // namespace kiv
