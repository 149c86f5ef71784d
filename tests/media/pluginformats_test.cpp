// The plug-in formats by name and the per-format scan lists: a list file made
// on the first addition, descriptions found again by identifier, by text and
// by name, and a damaged list read as an empty one and replaced whole.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kiv/symbol.h"
#include "media/pluginformats.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::media;

// A format of the tests' own: it only has a name.
class NamedFormat : public juce::AudioPluginFormat {
public:
    explicit NamedFormat(juce::String name) : name_(std::move(name)) {}
    juce::String getName() const override { return name_; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription> &, const juce::String &) override {}
    bool fileMightContainThisPluginType(const juce::String &) override { return true; }
    juce::String getNameOfPluginFromIdentifier(const juce::String &id) override { return id; }
    bool pluginNeedsRescanning(const juce::PluginDescription &) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription &) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath &, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription &) const override {
        return false;
    }

private:
    void createPluginInstance(const juce::PluginDescription &, double, int, PluginCreationCallback cb) override {
        cb(nullptr, "not a real format");
    }
    juce::String name_;
};

juce::PluginDescription describe(const juce::String &name, const juce::String &file, int uid) {
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "VST";
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    return d;
}

std::string slurp(const juce::File &f) {
    std::ifstream in(f.getFullPathName().toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PluginFormatsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kivplugfmt-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ + "/home");
        setenv("HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        juce::MessageManager::getInstance();  // the known-plug-in list broadcasts changes
        pluginformats_setup();
        pluginformats_manager()->addFormat(new NamedFormat("VST"));
    }
    static void TearDownTestSuite() {
        delete pluginformats_manager();
        // The message manager stays for the process, as in the program: the
        // window system hears its display through the loop it was made with.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override {
        // The preferences folder must exist for the lists to have a home.
        ASSERT_EQ(preferences_path_made(), 0);
        format_ = pluginformat_lookup(gensym("VST"), nullptr);
        ASSERT_NE(format_, nullptr);
        plugincache_file(*format_).deleteFile();
    }
    static int preferences_path_made();
    juce::AudioPluginFormat *format_ = nullptr;
    static std::string root_;
};
std::string PluginFormatsTest::root_;

}  // namespace

#include "app/preferences.h"

int PluginFormatsTest::preferences_path_made() {
    short path = 0;
    return preferences_path(nullptr, 1, &path);
}

TEST_F(PluginFormatsTest, FormatsAreFoundByTheirExactName) {
    void *kinds = reinterpret_cast<void *>(1);
    EXPECT_EQ(pluginformat_lookup(gensym("VST"), &kinds), format_);
    EXPECT_EQ(kinds, nullptr);  // no preset-kinds table yet
    EXPECT_EQ(pluginformat_lookup(gensym("vst"), nullptr), nullptr);
    EXPECT_EQ(pluginformat_lookup(gensym("Nothing"), nullptr), nullptr);
    pluginformats_setup();  // a second set-up changes nothing
    EXPECT_EQ(pluginformat_lookup(gensym("VST"), nullptr), format_);
}

TEST_F(PluginFormatsTest, TheListIsMadeOnTheFirstAdditionInThePreferencesFolder) {
    const juce::File file = plugincache_file(*format_);
    EXPECT_EQ(file.getFileName(), "VST_Scanned_64.xml");
    EXPECT_TRUE(file.getParentDirectory().getFullPathName().contains("Kiv 7 Preferences"));
    EXPECT_EQ(plugincache_lookup(*format_, "/p/Gain.so", "Gain", 0), nullptr);
    EXPECT_FALSE(file.exists());

    plugincache_add(*format_, describe("Gain", "/p/Gain.so", 0x1234));
    ASSERT_TRUE(file.existsAsFile());
    auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 1);
    // No temporary file is left beside the list.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*.tmp"), 0);

    // Adding the same plug-in again keeps one entry.
    plugincache_add(*format_, describe("Gain", "/p/Gain.so", 0x1234));
    plugincache_add(*format_, describe("Echo", "/p/Echo.so", 7));
    xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 2);
}

TEST_F(PluginFormatsTest, LookupsFindDescriptionsByIdThenTextThenName) {
    plugincache_add(*format_, describe("Gain", "/p/Gain.so", 0x1234));
    plugincache_add(*format_, describe("Gain2", "/p/Gain.so", static_cast<int>(0xCAFEF00D)));
    plugincache_add(*format_, describe("Named", "Named", 5));
    plugincache_add(*format_, describe("AU", "AudioUnit:Effects/aufx,gain,Kiv", 9));
    const std::string before = slurp(plugincache_file(*format_));

    struct Case {
        const char *text, *name;
        int32_t uid;
        const char *found;  // name of the description found, or null
    } cases[] = {
        {"/p/Gain.so", "x", 0, "Gain"},                          // first with the same text
        {"/p/Gain.so", "x", static_cast<int32_t>(0xCAFEF00D), "Gain2"},  // id and text hash
        {"/p/Gain.so", "x", 999, "Gain"},                        // unmatched id: by text
        {"/q/Other.so", "Named", 0, "Named"},                    // by plug-in name
        {"/q/Other.so", "x", 0x1234, nullptr},                   // same id, other text hash
        {"AudioUnit:Other/aufx,gain,Kiv", "x", 0, "AU"},         // AudioUnit path rule
        {"/P/GAIN.SO", "gain", 0, nullptr},                      // texts compare exactly
    };
    for (const auto &c : cases) {
        auto d = plugincache_lookup(*format_, c.text, c.name, c.uid);
        if (!c.found) {
            EXPECT_EQ(d, nullptr) << c.text;
        } else {
            ASSERT_NE(d, nullptr) << c.text;
            EXPECT_EQ(d->name, juce::String(c.found)) << c.text;
        }
    }
    // Lookups never write the list.
    EXPECT_EQ(slurp(plugincache_file(*format_)), before);
}

TEST_F(PluginFormatsTest, ADamagedListReadsAsEmptyAndIsReplacedWhole) {
    const juce::File file = plugincache_file(*format_);
    ASSERT_TRUE(file.replaceWithText("<KNOWNPLUGINS><PLUGIN name=\"Gain\" file=\"/p/G"));
    EXPECT_EQ(plugincache_lookup(*format_, "/p/G", "Gain", 0), nullptr);
    plugincache_add(*format_, describe("Echo", "/p/Echo.so", 7));
    auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 1);
    EXPECT_NE(plugincache_lookup(*format_, "/p/Echo.so", "Echo", 7), nullptr);
}
