// The hypertext view: how appended fragments join, the range a link covers,
// and link clicks over real input (press and release on the same link only;
// a listener that deletes the view stops the calls).
#include <gtest/gtest.h>

#include <memory>

#include "dataview/realinput.h"
#include "objects/markup.h"

namespace kiv::test {
namespace {

// Made per use: a font kept past the UI library's shutdown shows up as a leak.
juce::Font font() { return juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain); }

TEST(Hypertext, FragmentsJoinWithOneBlankBetweenWordsAndNoneBeforePunctuation) {
    if (!gui_start()) GTEST_SKIP() << "needs a display";
    struct Case {
        const char *second, *joined;
    } cases[] = {{"world", "Hello world"}, {", world", "Hello, world"}, {" , world", "Hello, world"},
                 {" world", "Hello world"}, {"!", "Hello!"}};
    for (const auto &c : cases) {
        kiv::HypertextView h;
        h.appendText("Hello", font(), juce::Colours::black);
        h.appendText(c.second, font(), juce::Colours::black);
        EXPECT_EQ(h.plainText(), c.joined) << c.second;
    }
    // After white space the fragment's own leading blanks go.
    kiv::HypertextView h;
    h.appendText("Hello ", font(), juce::Colours::black);
    h.appendText("  world", font(), juce::Colours::black);
    EXPECT_EQ(h.plainText(), "Hello world");
    // Clearing forgets the last character: a new text starts without a blank.
    h.clear();
    h.appendText("again", font(), juce::Colours::black);
    EXPECT_EQ(h.plainText(), "again");
}

TEST(Hypertext, ALinkCoversOnlyTheCharactersAppendedForIt) {
    if (!gui_start()) GTEST_SKIP() << "needs a display";
    kiv::HypertextView h;
    h.appendText("go to ", font(), juce::Colours::black);
    EXPECT_EQ(h.appendLink("go", "target", "tip", font(), juce::Colours::blue), "go");
    const auto r = h.runRange(int(h.runs().size()) - 1);
    EXPECT_EQ(r, juce::Range<int>(6, 8));
    int start = 0, end = 0;
    h.findText("go", &start, &end);
    EXPECT_EQ(start, 0);  // the first occurrence, not the link
    EXPECT_EQ(end, 2);
    h.findText("nothing", &start, &end);
    EXPECT_EQ(start, -1);
}

struct Recorder : kiv::HypertextView::Listener {
    std::vector<std::string> *log;
    std::string name;
    std::unique_ptr<kiv::HypertextView> *owner = nullptr;  // deletes it when set
    void linkClicked(const juce::String &target) override {
        log->push_back(name + ":" + target.toStdString());
        if (owner) owner->reset();
    }
};

TEST(Hypertext, OnlyAPressAndReleaseOnTheSameLinkIsAClick) {
    if (!gui_start()) GTEST_SKIP() << "needs a display";
    auto h = std::make_unique<kiv::HypertextView>();
    h->appendLink("first", "one", "", font(), juce::Colours::blue);
    h->appendText("and", font(), juce::Colours::black);
    h->appendLink("second", "two", "", font(), juce::Colours::blue);
    h->setBounds(0, 0, 400, 40);
    h->setMargins(0, 0);
    h->layout();
    std::vector<std::string> log;
    Recorder a, b;
    a.log = b.log = &log;
    a.name = "a";
    b.name = "b";
    h->addListener(&a);
    h->addListener(&b);
    h->addListener(&b);  // once only
    // On the desktop: deleting the view takes its window away with it.
    h->setTopLeftPosition(100, 100);
    h->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    h->setVisible(true);
    // Points over the two links: the first and last characters' middles.
    const int y = int(font().getHeight() / 2);
    const juce::Point<int> first(3, y);
    const int secondX = int(font().getStringWidthFloat("first and sec"));
    const juce::Point<int> second(secondX, y);
    ASSERT_EQ(h->linkAt(first), 0);
    ASSERT_EQ(h->linkAt(second), int(h->runs().size()) - 1);
    auto send = [&](juce::Point<int> p, bool down) {
        static juce::int64 t = juce::Time::currentTimeMillis();
        t += 500;
        const juce::ModifierKeys mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys();
        juce::ModifierKeys::currentModifiers = mods;
        h->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), mods,
                                      juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, t);
    };
    // Press on one link, release on the other: nobody is called.
    send(first, false);
    send(first, true);
    send(second, true);
    send(second, false);
    EXPECT_TRUE(log.empty());
    // A click on a link calls the listeners, last added first.
    send(second, false);
    send(second, true);
    send(second, false);
    EXPECT_EQ(log, (std::vector<std::string>{"b:two", "a:two"}));
    // A listener that deletes the view stops the calls.
    log.clear();
    b.owner = &h;
    send(first, false);
    send(first, true);
    send(first, false);
    EXPECT_EQ(log, (std::vector<std::string>{"b:one"}));
    EXPECT_EQ(h, nullptr);
}

// A new view holds "centred left"; a different justification is laid out at
// once (no separate layout call), so a link moves to the right edge.
TEST(Hypertext, SettingTheJustificationLaysTheTextOutAgain) {
    if (!gui_start()) GTEST_SKIP() << "needs a display";
    kiv::HypertextView h;
    EXPECT_EQ(h.getJustification().getFlags(), juce::Justification::centredLeft);
    h.setSize(400, 40);
    h.appendLink("go", "target", "tip", font(), juce::Colours::blue);
    h.layout();
    const int mid = h.textHeight() / 2 + 2;
    EXPECT_EQ(h.linkAt({6, mid}), 0);
    EXPECT_EQ(h.linkAt({394, mid}), -1);
    h.setJustification(juce::Justification::right);
    EXPECT_EQ(h.linkAt({6, mid}), -1);
    EXPECT_EQ(h.linkAt({394, mid}), 0);
}

}  // namespace
}  // namespace kiv::test
