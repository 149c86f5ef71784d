// Tests of path names: styles, conversions between forms and to absolute and
// volume forms, dot folding in both separator styles, splitting, leaf names,
// the separator of a name and the portable form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files/files_fixture.h"
#include "kiv/path.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::FilesTest;

// Feeds tables of names to the path functions and compares the return code and the text left in
// the caller's buffer. Many rows are pure text. The home, Desktop, portable and URL tests first
// make real folders or files, so their expected text is built at run time from the fixture's home
// folder or a temporary one. Buffers that start as "old" show whether a call wrote its result, on
// failure too.
class PathNamesTest : public FilesTest {};

TEST_F(PathNamesTest, StyleOfAName) {
    struct Case {
        const char *name;
        short style;
    } cases[] = {
        {"C:/x", 3}, {"C:\\x", 4}, {"Volume:x", 2}, {"a/b", 3}, {"abc", -1}, {"a\\b/c", 4}, {"/x", 3}, {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(path_getstyle(c.name), c.style) << c.name;
    EXPECT_EQ(path_getstyle(nullptr), -1);

    // Starts at 9, which is none of the expected kinds, so the checks of kind prove that the call
    // wrote it. The 0 for ../a is a stored answer too: a name that goes up to the parent does not
    // count as relative here.
    short kind = 9;
    EXPECT_EQ(path_nameisrelative("./a", &kind), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(path_nameisrelative(":a", &kind), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(path_nameisrelative("../a", &kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(path_nameisrelative(nullptr, nullptr), 0);

    // Backslash wins over slash, and slash over colon: a\b/c gives a backslash though both occur,
    // and Vol:/x gives a slash. The colon is the answer when neither occurs, and 0 means no
    // separator at all.
    EXPECT_EQ(path_getseparator("a\\b/c"), '\\');
    EXPECT_EQ(path_getseparator("Vol:/x"), '/');
    EXPECT_EQ(path_getseparator("Vol:x"), ':');
    EXPECT_EQ(path_getseparator("plain"), 0);
}

TEST_F(PathNamesTest, Conversions) {
    std::string desktop = mkdir(home + "/Desktop");
    mkdir(home + "/docs");
    std::string sibling = mkdir(home + "x");  // shares the home folder's text as a prefix
    struct Case {
        std::string src;
        long style, type;
        short result;
        std::string expected;
    } cases[] = {
        // Forms only (type 0).
        {"C:/Users/a/x.txt", 2, 0, 0, "C:Users:a:x.txt"},
        {"C:/Users/a/x.txt", 4, 0, 0, "C:\\Users\\a\\x.txt"},
        {"\\\\server\\share\\f", 3, 0, 0, "server:/share/f"},
        {"\\\\server\\share\\f", 4, 0, 0, "\\\\server\\share\\f"},
        {"file", 3, 0, 0, "file:/"},
        {"Vol:a:b", 3, 0, 0, "Vol:/a/b"},           // a colon-form name: ":" separates
        {"/tmp/a:b", 3, 0, 0, "/tmp/a:b"},          // a slash-form name: ":" is a character
        {"/tmp/a:b", 0, 0, 0, "/tmp/a:b"},          // style 0 is the slash form
        {"/tmp/x", 2, 0, 0, "^:tmp:x"},
        {"/tmp/x", 99, 12, 0, "/tmp/x"},            // unknown style and type
        // Absolute names (type 1); style 1 is this system's slash form.
        {"/x", 1, 1, 0, "/x"},
        {"/x", 4, 1, 0, "\\x"},
        {"^:tmp:x", 3, 1, 0, "/tmp/x"},
        {"/a/./b/../c", 1, 1, 0, "/a/c"},
        {"desktop:/a", 3, 1, 0, desktop + "/a"},    // the first letter in any case
        {"DESKTOP:/a", 3, 1, 0, "DESKTOP:/a"},      // no virtual volume: kept
        {"~/docs", 3, 1, 0, home + "/docs"},
        {"~", 3, 1, 0, home + "/"},
        {"./x", 3, 1, -1, ""},                      // no application folder yet
        {"T31:/x", 3, 1, -1, ""},
        {"Tempfolder:/x", 3, 1, -1, ""},
        {"Userkiv:/x", 3, 1, -1, ""},
        {"T31_VST:/Synth", 3, 1, -1, ""},
        {"Package:/p/x", 3, 1, -1, ""},
        // Volume forms.
        {home + "/docs/f.txt", 3, 7, 0, "~/docs/f.txt"},
        {sibling + "/f.txt", 3, 7, -1, ""},          // not inside the home folder
        {desktop + "/a", 3, 6, 0, "Desktop:/a"},
        {"Desktop:/a", 3, 6, 0, "Desktop:/a"},       // already there: copied
        {"~/a", 3, 6, -1, ""},                       // home names never become Desktop names
        {"./x", 3, 4, -1, ""},
        {"/anything", 3, 2, -1, ""},                 // no application folder yet
        {"./x", 3, 2, 0, "./x"},
    };
    for (const Case &c : cases) {
        // The old text shows that a failing conversion empties dst: the rows with result -1 expect
        // an empty string, which a call that returned early without writing would not give.
        char dst[PATH_NAME_MAX] = "old";
        EXPECT_EQ(path_nameconform(c.src.c_str(), dst, c.style, c.type), c.result)
            << c.src << " style " << c.style << " type " << c.type;
        EXPECT_EQ(std::string(dst), c.expected) << c.src << " style " << c.style << " type " << c.type;
    }
    char dst[PATH_NAME_MAX];
    EXPECT_EQ(path_nameconform(nullptr, dst, 3, 0), -1);
    EXPECT_EQ(path_nameconform("x", nullptr, 3, 0), -1);
}

TEST_F(PathNamesTest, LongNamesAreCutAt2047) {
    // One slash and 2999 letters make 3000 characters. The result is still 0, so a caller is not
    // told that the name was cut to its first 2047.
    std::string name = "/" + std::string(2999, 'a');
    char dst[PATH_NAME_MAX];
    ASSERT_EQ(path_nameconform(name.c_str(), dst, 3, 0), 0);
    EXPECT_EQ(std::string(dst).size(), 2047u);
    EXPECT_EQ(std::string(dst), name.substr(0, 2047));
}

TEST_F(PathNamesTest, DotFolding) {
    struct Case {
        const char *name;
        char sep;
        const char *expected;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c", '\\', "C:\\a\\c"},
        {"C:\\a\\..", '\\', "C:\\"},
        {"C:\\..\\x", '\\', "C:\\"},
        {"/a/./b/../c", '/', "/a/c"},
        {"/a/..", '/', "/"},
        {"/../x", '/', "/"},
        {"/a//b/./", '/', "/a/b"},
        {"/a/b", '/', "/a/b"},          // nothing to fold: untouched
        {"/a/b/", '/', "/a/b/"},
        {"x/./y", '/', "x/y"},
        {"C:a:.:b", ':', "C:a:b"},
    };
    for (const Case &c : cases) {
        char name[PATH_NAME_MAX];
        // Folding happens in place, so the literal is copied to a writable array first.
        std::snprintf(name, sizeof name, "%s", c.name);
        // In /a/./b/../c the single dot goes and the double dot takes b with it, leaving /a/c.
        // Going above the root ends the name there, so /../x gives / and loses its x.
        path_collapsedots(name, c.sep);
        EXPECT_STREQ(name, c.expected) << c.name;
    }
}

TEST_F(PathNamesTest, SplittingAndLeafNames) {
    struct Case {
        const char *name, *folder, *leaf;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir", "file.txt"},
        {"C:\\dir\\", "C:", "dir"},
        {"/a", "", "a"},
        {"x", "x", ""},
        {"/tmp/a/", "/tmp", "a"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char folder[PATH_NAME_MAX] = "old", leaf[PATH_NAME_MAX] = "old";
        // A trailing separator is dropped before the split, so /tmp/a/ gives /tmp and a. A name
        // without a separator lands whole in folder, with an empty leaf.
        path_splitnames(c.name, folder, leaf);
        EXPECT_STREQ(folder, c.folder) << c.name;
        EXPECT_STREQ(leaf, c.leaf) << c.name;
    }
    char leaf[PATH_NAME_MAX];
    path_getleafname("/a/b/c.txt", leaf);
    EXPECT_STREQ(leaf, "c.txt");
    path_getleafname("Vol:dir:", leaf);
    EXPECT_STREQ(leaf, "dir");
}

TEST_F(PathNamesTest, PortableNamesPreferTheHomeForm) {
    mkdir(home + "/patches");
    char out[PATH_NAME_MAX];
    // Only the patches folder exists, not a.kivpat, so the home form does not need the item
    // itself.
    EXPECT_EQ(path_nameconform_portable((home + "/patches/a.kivpat").c_str(), out), 0);
    EXPECT_STREQ(out, "~/patches/a.kivpat");
    EXPECT_EQ(path_nameconform((home + "/patches").c_str(), out, 3, 10), 0);
    EXPECT_STREQ(out, "~/patches");
    // Nothing portable: the absolute form.
    EXPECT_EQ(path_nameconform_portable("/opt/thing", out), 0);
    EXPECT_STREQ(out, "/opt/thing");
}

TEST_F(PathNamesTest, FileUrlsOfFilesFoundByName) {
    kiv::test::TempFolder paths;  // the search looks in its folder
    paths.write(paths.default_path(), "my page.html", "<p/>");
    char url[PATH_NAME_MAX];
    // The part from # on is no part of the file's name: it is left out of the search and put back
    // as given, so its space stays while the one in my page.html becomes %20.
    EXPECT_EQ(path_locatefileurl("my page.html#part two", url), 0);
    std::string folder = paths.folder(paths.default_path());
    std::string escaped;
    for (char c : folder + "/my page.html") escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(std::string(url), "file://" + escaped + "#part two");
    // The buffer still holds the previous URL here, so the empty string shows that a failed search
    // clears it.
    EXPECT_EQ(path_locatefileurl("absent.html?q=1", url), -1);
    EXPECT_STREQ(url, "");
}

}  // namespace
