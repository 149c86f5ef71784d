// What a text window draws: keywords in their theme colours, and error
// annotations in the gutter and under their line.
#include "editor/jedfixture.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

void seterror(void *x, const char *spec) {
    dictionary *d = dictionary_sprintf("%s", spec);
    atom a, rv;
    atom_setobj(&a, d);
    object_method_typed(x, gensym("seterror"), 1, &a, &rv);
    object_free(d);
}

// Pixels of the image inside a box close to a colour.
int pixels_near(const juce::Image &img, juce::Rectangle<int> box, juce::Colour c, int tolerance = 40) {
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x) {
            const juce::Colour p = img.getPixelAt(x, y);
            if (std::abs(p.getRed() - c.getRed()) <= tolerance && std::abs(p.getGreen() - c.getGreen()) <= tolerance &&
                std::abs(p.getBlue() - c.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}

// The box of characters [from, to) of line 0 in frame coordinates.
juce::Rectangle<int> chars(editor::t_jed *x, int from, int to) {
    auto &e = editor::jed_editor(x)->editor();
    auto a = e.getCharacterBounds({e.document(), 0, from});
    auto b = e.getCharacterBounds({e.document(), 0, to});
    return x->frame->getLocalArea(&e, a.withRight(b.getX()));
}

// The text drawn on an annotation's message line, read from the window's frame.
std::string annotation_text(editor::t_jed *x, const editor::JedCodeAnnotation &a) {
    const juce::Image img = snapshot(*x->frame);
    const auto box = x->frame->getLocalArea(editor::jed_editor(x)->annotations.get(), a.line_component.getBounds());
    return ocr(img.getClippedImage(box.getIntersection(img.getBounds())), 4);
}

// With the shipped theme, script and C++ texts draw keywords and comments in
// their own distinct colours, and the gutter draws line numbers.
TEST_F(JedTest, ShippedThemeColoursKeywordsCommentsAndLineNumbers) {
    TempFolder paths;
    paths.write(paths.default_path(), "fixture.js", "var abc = 1; // note\n");
    paths.write(paths.default_path(), "fixture.cpp", "int abc = 1; // note\n");
    editor::t_jed *js = nullptr, *cpp = nullptr;
    ASSERT_EQ(editor::jed_openfile("fixture.js", paths.default_path(), &js), 0);
    made_.push_back(js);
    ASSERT_EQ(editor::jed_openfile("fixture.cpp", paths.default_path(), &cpp), 0);
    made_.push_back(cpp);
    for (editor::t_jed *x : {js, cpp}) {
        object_attr_setfloat(x, gensym("fontsize"), 18);
        object_method(x, gensym("fontinfochanged"));
        auto &e = editor::jed_editor(x)->editor();
        e.moveCaretTo({e.document(), e.document().getNumCharacters()}, false);  // the caret away from the words
    }
    pump(60);
    struct Case {
        editor::t_jed *x;
        const char *keyword, *comment;
    };
    for (const Case &c : {Case{js, "jed_js_keyword", "jed_js_comment"}, Case{cpp, "jed_expr_keyword", "jed_expr_comment"}}) {
        SCOPED_TRACE(c.keyword);
        const juce::Colour keyword = themes::colour(c.keyword), comment = themes::colour(c.comment),
                           plain = themes::colour("jed_defaulttext");
        ASSERT_TRUE(keyword.isOpaque() && comment.isOpaque()) << "the shipped theme holds the token colours";
        const juce::Image img = snapshot(*c.x->frame);
        const std::string read = ocr(img.getClippedImage(chars(c.x, 0, 12).expanded(40, 6).getIntersection(img.getBounds())));
        EXPECT_TRUE(ocr_contains(read, "abc")) << "[" << read << "]";
        EXPECT_GT(pixels_near(img, chars(c.x, 0, 3), keyword, 20), 5);
        EXPECT_EQ(pixels_near(img, chars(c.x, 0, 3), comment, 20), 0);
        EXPECT_GT(pixels_near(img, chars(c.x, 13, 20), comment, 20), 5);
        EXPECT_EQ(pixels_near(img, chars(c.x, 13, 20), keyword, 20), 0);
        EXPECT_GT(pixels_near(img, chars(c.x, 4, 7), plain, 60), 5);
        // The gutter: the numbers of the two lines in the line-number colour,
        // nothing beside the lines the text does not have.
        auto &e = editor::jed_editor(c.x)->editor();
        const int lh = e.getLineHeight();
        const auto gutter = [&](int line) {
            return c.x->frame->getLocalArea(&e, juce::Rectangle<int>(0, line * lh, 35, lh)).getIntersection(img.getBounds());
        };
        const juce::Colour number = themes::colour("jed_linenumber_text");
        EXPECT_GT(pixels_near(img, gutter(0), number, 20), 3);
        EXPECT_GT(pixels_near(img, gutter(1), number, 20), 3);
        EXPECT_EQ(pixels_near(img, gutter(4), number, 20), 0);
    }
}

TEST_F(JedTest, AnnotationsShowInTheGutterAndUnderTheirLine) {
    editor::t_jed *x = shown("first\nsecond\nthird");
    x->frame->setSize(600, 300);
    seterror(x, "@type error @msg oops");
    pump(40);
    auto &annotations = ed(x)->annotations->annotations();
    ASSERT_EQ(annotations.size(), 1u);
    auto &a = *annotations[0];
    const int h = ed(x)->editor().getLineHeight();
    EXPECT_TRUE(a.button.isVisible());
    EXPECT_EQ(a.button.getBounds(), juce::Rectangle<int>(4, h, h, h));
    EXPECT_EQ(a.line_component.getY(), h);
    juce::Image img = snapshot(*x->frame);
    const std::string read = annotation_text(x, a);
    EXPECT_TRUE(ocr_contains(read, "oops")) << read;
    EXPECT_GT(pixels_near(img, a.button.getBounds().reduced(2), themes::colour("kivwindow_errorbackground"), 8), 10);
    EXPECT_GT(ink(img, a.button.getBounds().reduced(2), themes::colour("kivwindow_errorbackground")), 2);  // the "!"

    // A click on "!" hides the message, another shows it again.
    click(a.button, {h / 2, h / 2});
    EXPECT_FALSE(a.button.shown);
    EXPECT_FALSE(ocr_contains(annotation_text(x, a), "oops"));
    click(a.button, {h / 2, h / 2});
    EXPECT_TRUE(ocr_contains(annotation_text(x, a), "oops"));
    // Clicks on the message line reach the editor under it.
    auto &e = ed(x)->editor();
    click(e, {e.getWidth() - 20, a.line_component.getY() + h / 2});
    EXPECT_EQ(e.getCaretPos().getLineNumber(), 1);
    // A line past the end sits on the last line.
    seterror(x, "@type warning @msg late @line 99");
    EXPECT_EQ(annotations[1]->button.getY(), 2 * h);
    // Clearing removes them all.
    atom rv;
    object_method_typed(x, gensym("clearerrors"), 0, nullptr, &rv);
    EXPECT_TRUE(annotations.empty());
    EXPECT_EQ(ed(x)->annotations->getNumChildComponents(), 1);  // the editor alone: no button, no message line
}

TEST_F(JedTest, AnnotationsComeBackAfterSavingRebuildsTheEditor) {
    TempFolder paths;
    editor::t_jed *x = shown("first\nsecond\nthird");
    seterror(x, "@type error @msg oops");
    seterror(x, "@type error @msg other @description \"the long story\" @line 2");
    ASSERT_EQ(long(reinterpret_cast<intptr_t>(object_method(x, gensym("saveto"), const_cast<char *>("x.js"),
                                                            reinterpret_cast<void *>(intptr_t(paths.default_path()))))),
              0);
    EXPECT_STREQ(x->syntax->name, ".js");
    pump(40);
    auto &annotations = ed(x)->annotations->annotations();
    ASSERT_EQ(annotations.size(), 2u);
    // Each message read from its own line.
    const juce::Image img = snapshot(*x->frame);
    auto line_text = [&](const editor::JedCodeAnnotation &a) {
        const auto box = x->frame->getLocalArea(ed(x)->annotations.get(), a.line_component.getBounds());
        return ocr(img.getClippedImage(box.getIntersection(img.getBounds())), 4);
    };
    EXPECT_TRUE(ocr_contains(line_text(*annotations[0]), "oops")) << line_text(*annotations[0]);
    EXPECT_TRUE(ocr_contains(line_text(*annotations[1]), "the long story")) << line_text(*annotations[1]);
    EXPECT_EQ(text(x), "first\nsecond\nthird");
}

}  // namespace
}  // namespace kiv::test
