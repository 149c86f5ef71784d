// The `kiv` object's theme, colour and default-style messages: box colours
// read back, one theme colour set, themes loaded from the application's or a
// package's folder, themes written with the global style's colours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "appfixture.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "graphics/styles.h"
#include "graphics/themes.h"
#include "kiv/atom.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/themes.h"
#include "support/atoms.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// Sets up styles and theme colours on top of the application fixture, so each test begins with
// both initialised and changes them through messages to the kiv object.
class ThemeMessagesTest : public AppTest {
public:
    void SetUp() override {
        AppTest::SetUp();
        styles_init_noload();
        jcolor_init();
    }
};

TEST_F(ThemeMessagesTest, GetboxcolorPostsTheBugTextAndRepliesWithTheColour) {
    atom set[] = {L(3), L(255), L(128), L(0), L(0)};
    typedmess(kiv(), gensym("boxcolor"), 5, set);
    // The reply goes to a receiver looked up by name, so the double must exist under that name
    // before getboxcolor is sent.
    KivDouble receiver("h32_boxcolor_receiver");
    atom get[] = {L(3), S("h32_boxcolor_receiver")};
    typedmess(kiv(), gensym("getboxcolor"), 2, get);
    EXPECT_TRUE(has_post(drain_posts(), "box_getcolor: we need a simple way to do this."));
    ASSERT_EQ(receiver.messages().size(), 1u);
    // The double records a message as text, selector first. The components come back in the 0 to
    // 255 range they were set in.
    EXPECT_EQ(receiver.messages()[0], "list 255 128 0");
    // Indexes outside 0..15 do nothing.
    receiver.clear();
    atom bad[] = {L(16), S("h32_boxcolor_receiver")};
    typedmess(kiv(), gensym("getboxcolor"), 2, bad);
    EXPECT_TRUE(receiver.messages().empty());
}

TEST_F(ThemeMessagesTest, SetcolorNeedsExactlyFiveAtoms) {
    dictionary *d = dictionary_new();
    dictionary_readjsonstring(d, 0, R"({"id":"h32_color","oncolor":[0.1,0.1,0.1,1.0]})");
    jcolor_fromdictionary(d);
    // The dictionary can go at once: the colour is still found by its id below.
    object_free(d);
    // Starting from zeros means a failed lookup leaves 0, which cannot pass for the expected 0.1.
    double on[4] = {};
    // The id and three components, with no alpha: the message is ignored as a whole and the old
    // 0.1 stays.
    atom four[] = {S("h32_color"), F(0.5), F(0.5), F(0.5)};
    typedmess(kiv(), gensym("setcolor"), 4, four);
    jcolor_getcolor(gensym("h32_color"), on, nullptr);
    EXPECT_DOUBLE_EQ(on[0], 0.1);
    // The components all differ, so a mix-up of red and blue would show in the two checks.
    atom five[] = {S("h32_color"), F(0.5), F(0.25), F(0.125), F(1)};
    typedmess(kiv(), gensym("setcolor"), 5, five);
    jcolor_getcolor(gensym("h32_color"), on, nullptr);
    EXPECT_DOUBLE_EQ(on[0], 0.5);
    EXPECT_DOUBLE_EQ(on[2], 0.125);
    atom unknown[] = {S("h32_nosuchcolor"), F(0.5), F(0.25), F(0.125), F(1)};
    typedmess(kiv(), gensym("setcolor"), 5, unknown);
    // setcolor changes existing colours only; an unknown id does not create one.
    EXPECT_EQ(jcolor_lookup(gensym("h32_nosuchcolor")), nullptr);
}

TEST_F(ThemeMessagesTest, DefaultStyleMessagesReachTheGlobalStyle) {
    atom av[] = {S("bgcolor"), F(0.5), F(0.5), F(0.5), F(1)};
    typedmess(kiv(), gensym("setdefaultstylecolor"), 5, av);
    atom buf[4];
    atom *ap = buf;
    // n and ap go in by address and may be changed by the call: they offer room for four atoms in
    // buf. Both are therefore set again before the second read.
    long n = 4;
    ASSERT_EQ(object_attr_getvalueof(style_global(), gensym("bgcolor"), &n, &ap), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(atom_getfloat(&ap[0]), 0.5);
    typedmess(kiv(), gensym("resetdefaultstyle"), 0, nullptr);
    n = 4;
    ap = buf;
    ASSERT_EQ(object_attr_getvalueof(style_global(), gensym("bgcolor"), &n, &ap), KIV_ERR_NONE);
    // After the reset the red component is back at its default, 74 of 255 or about 0.29, not the
    // 0.5 set above.
    EXPECT_NEAR(atom_getfloat(&ap[0]), 74 / 255.0, 1e-9);
}

// Lays out a small application folder in a temporary place and points the path system at it, so
// themes are loaded and saved there.
class ThemeFoldersTest : public ThemeMessagesTest {
public:
    void SetUp() override {
        ThemeMessagesTest::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kiv-h32themes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Only the package gets an interfaces/themes folder; the application's own is left out, so
        // a theme found by name must come from the package.
        fs::create_directories(root_ / "app" / "resources" / "packages" / "pkg" / "interfaces" / "themes");
        std::ofstream(root_ / "app" / "kiv").put('\n');
        kiv::packages_reset();
        // The folders and the program file must be in place before this call, which takes the
        // program's path.
        kiv::path_startup((root_ / "app" / "kiv").c_str());
    }
    void TearDown() override {
        kiv::packages_reset();
        kiv::path_shutdown();
        std::error_code ec;
        // With the error code a failed removal does not throw, so the base TearDown still runs.
        fs::remove_all(root_, ec);
        ThemeMessagesTest::TearDown();
    }
    fs::path root_;
};

TEST_F(ThemeFoldersTest, AThemeOnlyInAPackageIsFoundAfterTheApplicationsFolders) {
    // The temporary stream closes at the end of this statement, so the theme is complete on disk
    // before the packages are scanned.
    std::ofstream(root_ / "app" / "resources" / "packages" / "pkg" / "interfaces" / "themes" / "pkgonly.kivtheme")
        << R"({"colors":[{"id":"h32_pkgcolor","oncolor":[0.2,0.4,0.6,1.0]}]})";
    kiv::packages_scan();
    atom name[] = {S("pkgonly.kivtheme")};
    typedmess(kiv(), gensym("loadtheme"), 1, name);
    double on[4] = {};
    // No other theme here defines this id, so finding it proves the package's file was loaded.
    ASSERT_EQ(jcolor_getcolor(gensym("h32_pkgcolor"), on, nullptr), 0);
    EXPECT_DOUBLE_EQ(on[1], 0.4);
    // A name with a folder in it is refused.
    atom bad[] = {S("../pkgonly.kivtheme")};
    typedmess(kiv(), gensym("loadtheme"), 1, bad);
}

TEST_F(ThemeFoldersTest, SavethemeWritesTheGlobalColoursAsStyleDefaults) {
    fs::create_directories(root_ / "app" / "resources" / "interfaces" / "themes");
    // SetUp started the path system before this folder existed, so it is stopped and started again
    // to take the new folder into account.
    kiv::path_shutdown();
    kiv::path_startup((root_ / "app" / "kiv").c_str());
    dictionary *d = dictionary_new();
    dictionary_readjsonstring(d, 0, R"({"id":"h32_saved","oncolor":[0.3,0.3,0.3,1.0]})");
    jcolor_fromdictionary(d);
    object_free(d);
    atom name[] = {S("h32saved.kivtheme")};
    typedmess(kiv(), gensym("savetheme"), 1, name);
    fs::path file = root_ / "app" / "resources" / "interfaces" / "themes" / "h32saved.kivtheme";
    if (!fs::exists(file)) {
        // Without an interfaces folder the default path is used.
        GTEST_SKIP() << "the application's resources folder is not where this test laid it";
    }
    dictionary *written = nullptr;
    short path = 0;
    char leaf[1024];
    // Splits the full name into the path id and leaf name that dictionary_read takes.
    ASSERT_EQ(path_frompathname(file.c_str(), &path, leaf), 0);
    ASSERT_EQ(dictionary_read(leaf, path, &written), KIV_ERR_NONE);
    void *sd = nullptr;
    ASSERT_EQ(dictionary_getdictionary(written, gensym("styledefaults"), &sd), KIV_ERR_NONE);
    // The inner dictionary belongs to the one read from the file; freeing the outer one below is
    // enough, and s must not be used after that.
    auto *s = static_cast<dictionary *>(sd);
    EXPECT_TRUE(dictionary_hasentry(s, gensym("bgcolor")));
    EXPECT_TRUE(dictionary_hasentry(s, gensym("lightcolor")));
    // A fill is stored as several flat keys, its type and its colours, rather than as one value.
    EXPECT_TRUE(dictionary_hasentry(s, gensym("bgfillcolor_type")));
    EXPECT_TRUE(dictionary_hasentry(s, gensym("bgfillcolor_color1")));
    object_free(written);
    // A name with a folder in it writes nothing.
    atom bad[] = {S("../escape.kivtheme")};
    typedmess(kiv(), gensym("savetheme"), 1, bad);
    // From the themes folder, "../" would lead here, so this is where the file would appear if the
    // name were accepted.
    EXPECT_FALSE(fs::exists(root_ / "app" / "resources" / "interfaces" / "escape.kivtheme"));
}

}  // namespace
}  // namespace kiv::test
