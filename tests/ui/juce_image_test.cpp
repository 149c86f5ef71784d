// The UI library on this machine: drawing into images, the system PNG and
// JPEG codecs, font rendering, and components with the GUI side initialised
// (under Xvfb when there is no screen).
#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>
#include <memory>

namespace {

const juce::Colour kBackground { 0xff, 0xff, 0xff };
const juce::Colour kInk { 0x20, 0x60, 0xa0 };

// One message manager for the whole binary: JUCE's GUI singletons are made
// once and torn down when the suite ends.
class JuceImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Run JUCE as the program does: as a standalone application, which
        // makes it initialise Xlib for threads and install its X error
        // handlers (without them a harmless X error ends the process).
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { gui.reset(); }

    // A white image with an ink rectangle at (4, 4, 8, 8).
    static juce::Image drawTestCard(juce::Image::PixelFormat format)
    {
        juce::Image image(format, 16, 16, true);
        juce::Graphics g(image);
        g.fillAll(kBackground);
        g.setColour(kInk);
        g.fillRect(4, 4, 8, 8);
        return image;
    }

    static bool near(juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs(a.getRed() - b.getRed()) <= tolerance
            && std::abs(a.getGreen() - b.getGreen()) <= tolerance
            && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

TEST_F(JuceImage, FilledRectangleReadsBack)
{
    for (auto format : { juce::Image::ARGB, juce::Image::RGB }) {
        SCOPED_TRACE(format == juce::Image::ARGB ? "ARGB" : "RGB");
        const auto image = drawTestCard(format);
        EXPECT_EQ(image.getPixelAt(4, 4), kInk);
        EXPECT_EQ(image.getPixelAt(11, 11), kInk);
        EXPECT_EQ(image.getPixelAt(3, 4), kBackground);
        EXPECT_EQ(image.getPixelAt(12, 11), kBackground);
    }
}

// Debian's JUCE uses the system libpng and libjpeg: a round trip through
// each codec proves they are linked and working.
TEST_F(JuceImage, CodecRoundTrip)
{
    struct Case {
        const char* name;
        std::unique_ptr<juce::ImageFileFormat> format;
        int tolerance;
    };
    Case cases[] = {
        { "png", std::make_unique<juce::PNGImageFormat>(), 0 },
        { "jpeg", std::make_unique<juce::JPEGImageFormat>(), 24 },
    };
    const auto original = drawTestCard(juce::Image::RGB);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::MemoryOutputStream encoded;
        ASSERT_TRUE(c.format->writeImageToStream(original, encoded));
        ASSERT_GT(encoded.getDataSize(), 0u);

        juce::MemoryInputStream input(encoded.getData(), encoded.getDataSize(), false);
        const auto decoded = c.format->decodeImage(input);
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(decoded.getWidth(), 16);
        EXPECT_EQ(decoded.getHeight(), 16);
        EXPECT_TRUE(near(decoded.getPixelAt(7, 7), kInk, c.tolerance));
        EXPECT_TRUE(near(decoded.getPixelAt(0, 0), kBackground, c.tolerance));
    }
}

// Text needs FreeType and an installed font; drawing it must mark pixels.
TEST_F(JuceImage, TextDrawsGlyphs)
{
    juce::Image image(juce::Image::RGB, 80, 30, true);
    {
        juce::Graphics g(image);
        g.fillAll(kBackground);
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(20.0f));
        g.drawText("Kiv", image.getBounds(), juce::Justification::centred);
    }
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt(x, y) != kBackground ? 1 : 0;
    EXPECT_GT(inked, 20);
}

class Swatch : public juce::Component {
public:
    void paint(juce::Graphics& g) override
    {
        g.fillAll(kBackground);
        g.setColour(kInk);
        g.fillRect(getLocalBounds().removeFromLeft(getWidth() / 2));
    }
};

TEST_F(JuceImage, ComponentPaintsIntoSnapshot)
{
    Swatch swatch;
    swatch.setSize(40, 20);
    const auto snapshot = swatch.createComponentSnapshot(swatch.getLocalBounds());
    ASSERT_EQ(snapshot.getWidth(), 40);
    EXPECT_EQ(snapshot.getPixelAt(5, 10), kInk);
    EXPECT_EQ(snapshot.getPixelAt(35, 10), kBackground);
}

// A native window needs an X server; scripts/test.sh provides Xvfb.
TEST_F(JuceImage, ComponentOpensNativeWindow)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: run the tests under Xvfb (scripts/test.sh does)";
    ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);

    Swatch swatch;
    swatch.setBounds(10, 10, 60, 30);
    swatch.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    swatch.setVisible(true);
    ASSERT_NE(swatch.getPeer(), nullptr);
    EXPECT_TRUE(swatch.isOnDesktop());
    swatch.removeFromDesktop();
    EXPECT_EQ(swatch.getPeer(), nullptr);
}

} // namespace
