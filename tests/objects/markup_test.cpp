// The mark-up language and the `markup` box: runs and links recorded from the
// hypertext, parse errors, escaping, the box's text messages, its rendering
// read back by OCR, real clicks on links (and the links refused), and views
// that come and go.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "dataview/realinput.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "patcher/boxqueries.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "objects/markup.h"
#include "patcher/symbols.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/support.h"
#include "support/ui/drawntext.h"

namespace {

using namespace kiv;
using kiv::test::S;
using kiv::test::L;

// Runs of a text parsed into a bare component (no viewport).
struct Parsed {
    // The component is a member because the layout in the constructor only writes into it: runs()
    // reads the result out of it long after that layout is gone.
    MarkupComponent component{false, nullptr};
    bool ok = false;
    // Everything the expectations take for granted is set before parse(): black 12 point Arial as
    // the starting font, and links underlined in blue. The component is handed over first because
    // the parsed runs end up in its hypertext. The definitions are used during this constructor,
    // and null means the test defines no elements of its own.
    Parsed(const char *text, const MarkupDefinitions *defs = nullptr) {
        component.setSize(400, 200);
        MarkupLayout layout;
        layout.setComponent(&component);
        layout.setInitialFont(gensym("Arial"), 12, jrgba{0, 0, 0, 1});
        layout.setLinkStyle(false, true, jrgba{0, 0, 1, 1});
        layout.initParsing(text, defs);
        ok = layout.parse();
    }
    // Returns a reference into the component, so it is good only while this Parsed lives.
    const std::vector<HypertextRun> &runs() { return component.hypertext().runs(); }
};

TEST(MarkupLanguage, StylesFontsAndLinksBecomeRuns) {
    KIV_NEEDS_DISPLAY();
    {
        // Markup splits the text exactly at the tags: the blank after the closing tag belongs to
        // the second run, which is also where bold ends.
        Parsed p("<b>word</b> rest");
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.runs().size(), 2u);
        EXPECT_EQ(p.runs()[0].text, "word");
        EXPECT_TRUE(p.runs()[0].font.isBold());
        EXPECT_EQ(p.runs()[1].text, " rest");
        EXPECT_FALSE(p.runs()[1].font.isBold());
    }
    {
        Parsed p(R"(<FONT color="ff0000">x</FONT>y)");
        ASSERT_EQ(p.runs().size(), 2u);
        // Six hex digits give an opaque colour: ff0000 becomes 0xffff0000. The run after the
        // closing tag goes back to the initial black.
        EXPECT_EQ(p.runs()[0].colour, juce::Colour(0xffff0000));
        EXPECT_EQ(p.runs()[1].colour, juce::Colours::black);
        // Element names match in capitals too, as FONT does above, but COLOR on a font is not
        // taken: the element still makes a run of its own, and that run stays black.
        Parsed caps(R"(<font COLOR="ff0000">x</font>y)");
        ASSERT_EQ(caps.runs().size(), 2u);
        EXPECT_EQ(caps.runs()[0].colour, juce::Colours::black);
        // The inner font names only a face, so colour and size come down from the outer one: run 1
        // is still green and 20 high. A colour may also start with a hash sign.
        Parsed nested(R"(<font color="#00ff00" size="20">a<font face="Courier New">b</font></font>)");
        ASSERT_EQ(nested.runs().size(), 2u);
        EXPECT_EQ(nested.runs()[1].colour, juce::Colour(0xff00ff00));
        EXPECT_FLOAT_EQ(nested.runs()[1].font.getHeight(), 20.0f);
    }
    {
        // The runs in order are x, the words between the links, y, the line break and z, so the
        // second link is run 2 and the break is run 3.
        Parsed p(R"(<link msg="a b">x</link> and <a HREF="to" title="tip">y</a><br/>z)");
        ASSERT_GE(p.runs().size(), 5u);
        EXPECT_TRUE(p.runs()[0].link);
        // A link without an href gets a target rebuilt from the element itself: its name, then the
        // attribute name and its quoted value, with a blank at the end.
        EXPECT_EQ(p.runs()[0].target, "link msg \"a b\" ");
        EXPECT_TRUE(p.runs()[0].font.isUnderlined());
        EXPECT_EQ(p.runs()[0].colour, juce::Colours::blue);
        EXPECT_EQ(p.runs()[2].target, "to");
        EXPECT_EQ(p.runs()[2].title, "tip");
        EXPECT_EQ(p.runs()[3].text, "\r");
    }
    {
        // A paragraph longer than any fixed buffer is shown whole.
        std::string para;
        while (para.size() < 3000) para += "lorem ipsum ";
        // The phrase is 12 characters long, so the loop stops at 250 copies, 3000 characters. All
        // of it is ASCII, so bytes and shown characters can be compared one to one, the final
        // blank included.
        Parsed p(para.c_str());
        EXPECT_EQ(p.component.hypertext().plainText().length(), int(para.size()));
    }
}

TEST(MarkupLanguage, DefinedElementsFormatTheirTargetSafely) {
    KIV_NEEDS_DISPLAY();
    // The map key and the definition's own name are kept the same here. The map must outlive the
    // parse, since Parsed receives only its address.
    MarkupDefinitions defs;
    MarkupDefinition ref;
    ref.name = "ref";
    // A printf-style call on this format would look for three more arguments than the one text it
    // has, and for %n it would write through one of them. The format therefore has to be handled
    // as plain text with a single replacement.
    ref.format = ";open %s %d %s %n";
    ref.islink = true;
    defs["ref"] = ref;
    MarkupDefinition em;
    em.name = "em";
    em.italic = true;
    defs["em"] = em;
    Parsed p("<ref>metro</ref><em>slanted</em>after", &defs);
    ASSERT_TRUE(p.ok);
    // One run for each element and one for the text after them. The italic of the second ends with
    // its closing tag, as the last check shows.
    ASSERT_EQ(p.runs().size(), 3u);
    // Only the first %s takes the text; the rest is copied as it is.
    EXPECT_EQ(p.runs()[0].target, ";open metro %d %s %n");
    EXPECT_EQ(p.runs()[1].text, " slanted ");  // a blank between the link and the word
    EXPECT_TRUE(p.runs()[1].font.isItalic());
    EXPECT_FALSE(p.runs()[2].font.isItalic());
}

// Bytes that are not UTF-8, in an element's format (from the box's
// `define_element`) and in the text: each bad sequence shows as U+FFFD,
// nothing is read past a buffer (AddressSanitizer) and the rest stays.
TEST(MarkupLanguage, TextAndFormatsThatAreNotUtf8ShowReplacementCharacters) {
    KIV_NEEDS_DISPLAY();
    const juce::String replacement = juce::String::charToString(juce::juce_wchar(0xFFFD));
    MarkupDefinitions defs;
    MarkupDefinition ref;
    ref.name = "ref";
    // Three bad sequences: ff cannot occur in UTF-8, c3 wants a second byte but meets a blank, and
    // e2 82 is a three-byte character cut off by the end of the string.
    ref.format = "go \xff\xc3 %s \xe2\x82";
    ref.islink = true;
    defs["ref"] = ref;
    Parsed p("<ref>to</ref> after", &defs);
    ASSERT_TRUE(p.ok);
    ASSERT_GE(p.runs().size(), 1u);
    // One replacement per bad sequence, not per byte: two before the element's text, and a single
    // one for the pair e2 82 at the end.
    EXPECT_EQ(p.runs()[0].target, "go " + replacement + replacement + " to " + replacement);
    // Text that is not UTF-8: what came before it stays shown.
    Parsed bad("<b>ok</b> caf\xc3 \xff");
    // Only the start is checked, and p.ok is not, so the test leaves open how the bad tail is
    // shown and whether the parse counts as a success.
    EXPECT_TRUE(bad.component.hypertext().plainText().startsWith("ok"));
}

TEST(MarkupLanguage, EscapingReplacesTheThreeCharacters) {
    // Each character turns into its decimal code, padded to four digits: 60 for the opening
    // bracket, 38 for the ampersand and 62 for the closing one. The ampersands that the
    // replacements bring in are not escaped again.
    EXPECT_EQ(markup_escapedtext("a<b&c"), "a&#0060;b&#0038;c");
    EXPECT_EQ(markup_escapedtext("x>y"), "x&#0062;y");
    EXPECT_EQ(markup_escapedtext("abc"), "abc");
}

// ---- the box ------------------------------------------------------------------------------------------

// A stand-in view: it keeps the component a box hands it, inside a window.
struct FakeView {
    object_header header;
    // Borrowed from the box: nothing in the view deletes it. It stays null until the box answers
    // `newpatcherview`.
    juce::Component *contained;
};
// Made by the first SetUp and shared by the later tests of the process, so the class is registered
// just once.
class_record *g_viewclass = nullptr;
// The box calls this while it handles `newpatcherview`. The component arrives as a raw pointer
// rather than an atom, hence the atomtype_cant signature it is registered with.
void *fakeview_setcontained(FakeView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}

// Owns what the tests make. Boxes live in patchers, while views and recorders go into `made`, and
// TearDown depends on that split for its order.
class MarkupBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcher_classes_init();
        if (!g_viewclass) {
            g_viewclass = class_new("h61fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
            class_addmethod(g_viewclass, reinterpret_cast<method>(&fakeview_setcontained), "setcontainedcomponent",
                            atomtype_cant, 0);
            class_register(gensym("nobox"), g_viewclass);
        }
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Patchers go first, so that a box being freed can still reach its views and recorders.
        // `made` is then freed from back to front: what has to live longest is inserted at its
        // front.
        for (void *p : patchers) object_free(p);
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        kiv::test::clear_posts();
    }
    // A markup box in a patcher of its own (freed at the end).
    void *markup() {
        patcher_classes_init();
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"markup",)"
            R"("patching_rect":[0,0,300,120],"fontsize":16}}]}})";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        // From here the fixture owns the patcher, so the object returned below must not be freed
        // by a test and is good until TearDown.
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    // The caller must free the view, or put it into `made`. Clearing `contained` before the
    // message lets a test tell whether the box handed over a component.
    FakeView *view(void *box) {
        auto *v = static_cast<FakeView *>(object_alloc(g_viewclass));
        v->contained = nullptr;
        object_method(box, gensym("newpatcherview"), v);
        return v;
    }
    static void send(void *x, const char *sel, std::vector<atom> args = {}) {
        object_method_typed(x, gensym(sel), long(args.size()), args.data(), nullptr);
    }
    // The whole text at once, as the `text` attribute takes one symbol.
    static void settext(void *x, const char *t) { object_attr_setsym(x, gensym("text"), gensym(t)); }
    // Reads the text through the attribute's getter. A null pointer comes back as an empty string,
    // so a text never set and an empty one look alike here.
    static std::string text(void *x) {
        long n = 0;
        const char *t = nullptr;
        object_method(x, gensym("getattrtext"), gensym("text"), &n, &t);
        return t ? t : "";
    }
    std::vector<void *> made, patchers;
};

TEST_F(MarkupBoxTest, TextMessagesBuildTheText) {
    void *x = markup();
    ASSERT_NE(x, nullptr);
    send(x, "append", {S("more"), L(2)});
    EXPECT_EQ(text(x), " more 2");  // a text never set counts as empty
    send(x, "set");
    EXPECT_EQ(text(x), "");
    send(x, "prepend", {S("first"), S("words")});
    EXPECT_EQ(text(x), "first words");  // no trailing space on an empty text
    send(x, "prepend", {S("zero")});
    EXPECT_EQ(text(x), "zero first words");
    // Two arguments are too few for this message. The refusal shows up only as a post, which the
    // loop looks for among whatever else was posted.
    send(x, "define_element", {S("x"), S("%s")});
    auto posts = kiv::test::drain_posts();
    bool reported = false;
    for (const auto &p : posts) reported |= p.text == "not enough arguments for define_element";
    EXPECT_TRUE(reported);
    char *escaped = nullptr;
    // This message takes raw pointers: the source string and the place for the result. The result
    // belongs to the caller, hence the sysmem_freeptr below.
    object_method(x, gensym("escapedtext"), const_cast<char *>("a<b&c"), &escaped);
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped, "a&#0060;b&#0038;c");
    sysmem_freeptr(escaped);
}

TEST_F(MarkupBoxTest, TheRenderedBoxReadsItsWordsAndABadTextIsReported) {
    KIV_NEEDS_DISPLAY();
    void *x = markup();
    FakeView *v = view(x);
    made.push_back(v);
    ASSERT_NE(v->contained, nullptr);
    // The component sits in no window here, so it needs a size of its own before it can be drawn
    // for the OCR.
    v->contained->setSize(300, 120);
    // An opaque white background gives the black words the contrast the OCR needs.
    atom white[4];
    for (atom &a : white) atom_setfloat(&a, 1.0);
    object_attr_setvalueof(x, gensym("bgcolor"), 4, white);
    settext(x, R"(<font color="000000">Hello markup</font> world)");
    EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(*v->contained), "Hello markup world"))
        << kiv::test::ocr(*v->contained);
    kiv::test::clear_posts();
    // The lone bracket opens a tag that never becomes one, so the joined text "a < b" cannot be
    // parsed.
    send(x, "set", {S("a"), S("<"), S("b")});
    auto posts = kiv::test::drain_posts();
    ASSERT_GE(posts.size(), 2u);
    // rfind from position 0 returns 0 only when the post starts with these words, so the parser's
    // own wording after them is left open.
    EXPECT_EQ(posts[0].text.rfind("parsing error at line 1: ", 0), 0u) << posts[0].text;
    EXPECT_EQ(posts[1].text, "text: <foo>a < b</foo>");
}

TEST_F(MarkupBoxTest, ClickedLinksSendTheirMessagesButNeverToTheRuntimesOwnReceivers) {
    KIV_NEEDS_DISPLAY();
    void *x = markup();
    FakeView *v = view(x);
    made.push_back(v);
    juce::Component window;
    window.addAndMakeVisible(v->contained);
    v->contained->setBounds(0, 0, 300, 120);
    // The clicks are real input, so the component has to sit in a window that is on the desktop.
    // The window does not own it: addAndMakeVisible only makes it a child.
    kiv::test::OnDesktop shown(window, {100, 100, 300, 120});

    void *recv = kiv::test::recorder_new();
    // Recorders are inserted at the front so that TearDown, walking backwards, frees them after
    // the view.
    made.insert(made.begin(), recv);
    gensym("h61recv")->thing = recv;
    void *kivstandin = kiv::test::recorder_new();
    made.insert(made.begin(), kivstandin);
    // The name's real object is put aside for the length of the test. A message that got through
    // would land in the recorder, where it can be seen, and not in the runtime.
    void *savedkiv = gensym("kiv")->thing;
    gensym("kiv")->thing = kivstandin;

    auto *markupc = static_cast<MarkupComponent *>(v->contained);
    // Walks the hypertext in steps of two pixels until linkAt gives the wanted index, then clicks
    // one pixel further in, converted to window coordinates. It returns false when no such link is
    // laid out, so the text must be set first.
    auto click_link = [&](int index) {
        HypertextView &h = markupc->hypertext();
        for (int yy = 0; yy < h.getHeight(); yy += 2)
            for (int xx = 0; xx < h.getWidth(); xx += 2)
                if (h.linkAt({xx, yy}) == index) {
                    shown.click(window.getLocalPoint(&h, juce::Point<int>(xx + 1, yy + 1)));
                    return true;
                }
        return false;
    };
    // After the leading semicolon, the first word names the receiver and the rest is the message,
    // so the recorder hears "foo 1 2".
    settext(x, R"(<a href=";h61recv foo 1 2">go</a>)");
    ASSERT_TRUE(click_link(0));
    EXPECT_EQ(kiv::test::recorder_texts(recv), (std::vector<std::string>{"foo 1 2"}));

    kiv::test::clear_posts();
    settext(x, R"(<a href=";kiv quit">stop</a>)");
    ASSERT_TRUE(click_link(0));
    EXPECT_TRUE(kiv::test::recorder_texts(kivstandin).empty());
    bool refused = false;
    for (const auto &p : kiv::test::drain_posts()) refused |= p.text.find("link refused: kiv quit") != std::string::npos;
    EXPECT_TRUE(refused);

    // Evaluated links are held to the same rule, for every message they hold.
    object_attr_setlong(x, gensym("evaluatehref"), 1);
    settext(x, R"(<link m=";h61recv bar; #X obj">two</link>)");
    ASSERT_TRUE(click_link(0));
    // The recorder keeps all it has heard, so an unchanged list shows that "bar" was not sent
    // either: one refused message stops the whole link, even the harmless one before it.
    EXPECT_EQ(kiv::test::recorder_texts(recv), (std::vector<std::string>{"foo 1 2"}));
    object_attr_setlong(x, gensym("evaluatehref"), 0);

    // With preservehref and no listener, the whole target leaves as one symbol.
    void *out = kiv::test::recorder_new();
    made.insert(made.begin(), out);
    outlet_add(outlet_nth(x, 0), out);
    object_attr_setlong(x, gensym("preservehref"), 1);
    settext(x, R"(<a href="two words">both</a>)");
    ASSERT_TRUE(click_link(0));
    ASSERT_EQ(kiv::test::recorder_heard(out).size(), 1u);
    EXPECT_EQ(kiv::test::recorder_texts(out)[0].rfind("two words", 0), 0u) << kiv::test::recorder_texts(out)[0];

    window.removeChildComponent(v->contained);
    // The names are put back before TearDown frees the recorders, or they would go on pointing at
    // freed objects.
    gensym("kiv")->thing = savedkiv;
    gensym("h61recv")->thing = nullptr;
}

TEST_F(MarkupBoxTest, FreeingTheNewerViewLeavesNothingFreedToTouch) {
    KIV_NEEDS_DISPLAY();
    void *x = markup();
    FakeView *older = view(x);
    FakeView *newer = view(x);
    // Only the older view goes into `made`, since the test frees the newer one itself.
    made.push_back(older);
    // A SafePointer turns null when its component is deleted, so it can be asked after the view is
    // gone.
    juce::Component::SafePointer<juce::Component> newc(newer->contained);
    send(x, "set", {S("first")});
    auto *oldc = static_cast<MarkupComponent *>(older->contained);
    EXPECT_TRUE(oldc->hypertext().runs().empty());  // only the newest view is rendered
    // The box is told while the view still exists, and only then is the view freed.
    object_method(x, gensym("freepatcherview"), newer);
    object_free(newer);
    EXPECT_EQ(newc.getComponent(), nullptr);
    send(x, "set", {S("second")});
    // With the newer view gone, the older one is rendered again: the next `set` reaches it.
    ASSERT_EQ(oldc->hypertext().runs().size(), 1u);
    EXPECT_EQ(oldc->hypertext().runs()[0].text, "second");
    // The test words replace what is shown, not the text.
    object_method(x, gensym("__test"));
    ASSERT_EQ(oldc->hypertext().runs().size(), 3u);
    EXPECT_TRUE(oldc->hypertext().runs()[1].font.isBold());
    EXPECT_EQ(oldc->hypertext().plainText(), "foo bar bas");
    EXPECT_EQ(text(x), "second");
}

}  // namespace
