// The user guide's window: its Markdown shows as formatted text (headings,
// paragraphs, list items, code and links), none of its marks drawn.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/guidewindow.h"
#include "objects/markup.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"

namespace kiv::test {
namespace {

// Renders one Markdown sample in two ways. The first test feeds it straight to a view and checks
// the plain text and the font and link of single runs; the second writes it to a temporary file,
// opens the real window on it, reads a snapshot and closes the window with Escape. Both tests
// depend on the exact words here, so a change to the sample means changing the expected text too.
const char *const kGuide = R"(# The guide

A first paragraph with **strong words** and `code`
that goes on over two lines.

## Starting

- one item
- another with a [link](https://example.org/page)
  that goes on

```sh
scripts/run.sh   x
```
)";

// The run whose text holds the fragment, or null.
const HypertextRun *run_with(const HypertextView &v, const char *fragment) {
    // The first match in document order wins, so a fragment must not occur in an earlier run than
    // the one meant.
    for (const HypertextRun &r : v.runs())
        if (r.text.contains(fragment)) return &r;
    return nullptr;
}

TEST(GuideWindowTest, MarkdownShowsAsFormattedText) {
    juce::ScopedJuceInitialiser_GUI gui;
    HypertextView view;
    guide_render_markdown(view, kGuide);
    const juce::String text = view.plainText();
    for (const char *mark : {"# ", "**", "`", "](", "```", "- one"}) EXPECT_FALSE(text.contains(mark)) << mark;
    EXPECT_TRUE(text.startsWith("The guide\n"));
    // The line break inside the source paragraph becomes a single space.
    EXPECT_TRUE(text.contains("A first paragraph with strong words and code that goes on over two lines."));
    EXPECT_TRUE(text.contains(juce::CharPointer_UTF8("\xe2\x80\xa2 one item\n")));
    struct Case {
        const char *fragment;
        bool bold;
        float larger_than;  // the body's size, or 0
        bool monospaced, link;
    } const cases[] = {
        {"The guide", true, 15.0f, false, false},
        {"Starting", true, 15.0f, false, false},
        {"strong words", true, 0, false, false},
        {"code", false, 0, true, false},
        {"run.sh", false, 0, true, false},
        {"link", false, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fragment);
        const HypertextRun *r = run_with(view, c.fragment);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->font.isBold(), c.bold);
        // A size of 0 in the table skips this check.
        if (c.larger_than > 0) EXPECT_GT(r->font.getHeight(), c.larger_than);
        EXPECT_EQ(r->font.getTypefaceName() == juce::Font::getDefaultMonospacedFontName(), c.monospaced);
        EXPECT_EQ(r->link, c.link);
        if (c.link) EXPECT_EQ(r->target, "https://example.org/page");
    }
    // A code block keeps its blanks.
    EXPECT_TRUE(run_with(view, "run.sh")->text.contains(juce::CharPointer_UTF8("run.sh\xc2\xa0\xc2\xa0\xc2\xa0x")));
}

TEST(GuideWindowTest, TheWindowDrawsTheGuideAndCloses) {
    juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) GTEST_SKIP() << "needs a display";
    // mkstemp writes the chosen name over the X letters, so this must be a writable array.
    char name[] = "/tmp/kiv-guide-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the window reads it.
    std::ofstream(name) << kGuide;
    ASSERT_TRUE(guidewindow_open(name));
    MarkupComponent *content = guidewindow_content();
    ASSERT_NE(content, nullptr);
    const std::string seen = ocr(snapshot(*content));
    EXPECT_TRUE(ocr_contains(seen, "The guide")) << seen;
    EXPECT_TRUE(ocr_contains(seen, "strong words")) << seen;
    EXPECT_FALSE(ocr_contains(seen, "**")) << seen;
    EXPECT_FALSE(ocr_contains(seen, "## Starting")) << seen;
    auto *window = content->getTopLevelComponent();
    ASSERT_NE(window, nullptr);
    window->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    // Runs the message loop until the window has gone, as closing need not be finished when
    // keyPressed returns.
    pump_until([] { return guidewindow_content() == nullptr; });
    EXPECT_EQ(guidewindow_content(), nullptr);
    std::remove(name);
}

}  // namespace
}  // namespace kiv::test
