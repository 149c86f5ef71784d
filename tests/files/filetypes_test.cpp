// Tests of the file-type table and file kinds: the type of a named file by
// suffix and content, suffix handling, sniffers installed by message, and
// the kinds of files and their types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/filetypes_internal.h"
#include "kiv/filetypes.h"
#include "kiv/sysmem.h"
#include "support/atoms.h"
#include "support/support.h"

namespace kiv::test {
namespace {

constexpr uint32_t kText = fourcc("TEXT"), kKivb = fourcc("kivb"), kJson = fourcc("JSON"), kWave = fourcc("WAVE"),
                   kKv64 = fourcc("kv64");

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

class FileTypesTest : public FilesTest {};

TEST_F(FileTypesTest, TypesBySuffixAndContent) {
    short dir = folder_id("types");
    std::string wave = "RIFF" + bytes({0x24, 0x08, 0, 0}) + "WAVEfmt " + bytes({0x10, 0, 0, 0, 1, 0, 2, 0});
    struct Case {
        const char *name;
        std::string content;
        bool sniff;
        uint32_t type;
    } cases[] = {
        {"song.PAT", bytes({2, 0, 0, 0, 'p', 'k', 'i', 'v', 0x81, 0x90}), true, kKivb},
        {"text.PAT", "kiv v2;\n#N vpatcher 10 10;\n", true, kText},
        {"odd.PAT", bytes({0x80, 0x81, 0x82, 0x83}), true, kKivb},  // neither test: the first row's type
        {"a.kivpat", bytes({0xff, 0xfe, 2, 0}), false, kJson},
        {"a2.kivpat", bytes({2, 0}), true, kJson},  // not ambiguous: never sniffed
        {"dotless", wave, true, kWave},
        {"empty", "", true, kText},
    };
    for (const Case &c : cases) {
        write(std::string("types/") + c.name, c.content);
        uint32_t type = 0;
        EXPECT_EQ(fileformat_gettype(c.name, dir, &type, nullptr, 0, c.sniff), 1) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // Without the sniff flag a dotless name has no type and a missing row gives 0.
    uint32_t type = 99;
    EXPECT_EQ(fileformat_gettype("dotless", dir, &type, nullptr, 0, 0), 0);
    EXPECT_EQ(fileformat_gettype("x.unknownsuffix", dir, &type, nullptr, 0, 0), 1);
    EXPECT_EQ(type, 0u);
    // Bytes in memory: only the first 256 are seen.
    std::string big(300, 'a');
    big[290] = char(0x01);
    EXPECT_EQ(fileformat_sniffdata(big.data(), int64_t(big.size()), &type, &kText, 1), 1);
    EXPECT_EQ(type, kText);
}

TEST_F(FileTypesTest, SuffixesAndStripping) {
    struct Case {
        const char *name;
        uint32_t type;
        const char *stripped;
    } cases[] = {
        {"x.kivhelp", kJson, "x.kivhelp"},  // a help file keeps its suffix
        {"x.kivpat", kJson, "x"},
        {"x.kivpat", kText, "x.kivpat"},
        {"thing.kve64", kKv64, "thing"},
        {"thing.KVE64", kKv64, "thing"},
    };
    for (const Case &c : cases) {
        char name[PATH_NAME_MAX];
        std::strcpy(name, c.name);
        fileformat_stripsuffix(name, &c.type, 1);
        EXPECT_STREQ(name, c.stripped) << c.name;
    }
    char suffix[FILEFORMAT_SUFFIX_MAX], base[64];
    fileformat_divide("archive.tar.gz", suffix, base);
    EXPECT_STREQ(base, "archive.tar");
    EXPECT_STREQ(suffix, ".gz");
    fileformat_divide(".profile", suffix, base);
    EXPECT_STREQ(base, ".profile");
    EXPECT_STREQ(suffix, "");
    // base.kind.xml: the inner suffix is the one tested.
    fileformat_registersuffix(gensym(".kindx"), gensym("kndx"), 0, nullptr, gensym(""));
    uint32_t kndx = fourcc("kndx");
    fileformat_typesuffix("a.kindx.xml", suffix, &kndx, 1);
    EXPECT_STREQ(suffix, ".kindx");
    fileformat_typesuffix("a.kindx.xml", suffix, &kText, 1);
    EXPECT_STREQ(suffix, ".xml");
    char name[PATH_NAME_MAX] = "a.kindx.xml";
    fileformat_stripsuffix(name, &kndx, 1);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(fileformat_suffixtotype(gensym(".KIVPAT")), kJson);
}

TEST_F(FileTypesTest, RegisteringAgainChangesOnlyTheDescription) {
    drain_posts();
    fileformat_registersuffix(gensym(".pat"), gensym("TEXT"), 4, gensym("Old text patcher"), gensym(""));
    fileformat_formats();
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, ".pat -> TEXT, flags 0, ambiguous 1"));
    EXPECT_EQ(fileformat_bundletype(".pat"), 0u);
}

// A sniffer installed by message sees the pattern it was given; a second one for its type changes nothing.
TEST_F(FileTypesTest, DefineSnifferInstallsAPattern) {
    std::vector<atom> args = {S("foo"), L(1), L(2), S("*"), L(4)};
    fileformat_definesniffer(long(args.size()), args.data());
    uint32_t foo = fourcc("foo ");
    uint32_t type = 0;
    const std::string yes = bytes({1, 2, 0x77, 4}), no = bytes({1, 2, 0x77, 5});
    EXPECT_EQ(fileformat_sniffdata(yes.data(), 4, &type, &foo, 1), 1);
    EXPECT_EQ(type, foo);
    EXPECT_EQ(fileformat_sniffdata(no.data(), 4, &type, &foo, 1), 0);
    std::vector<atom> again = {S("foo"), L(9)};
    fileformat_definesniffer(long(again.size()), again.data());
    EXPECT_EQ(fileformat_sniffdata(yes.data(), 4, &type, &foo, 1), 1);
    // A sniffer asking for more than the window is cut to it.
    std::vector<atom> longer(301, L(7));
    longer[0] = S("long");
    fileformat_definesniffer(long(longer.size()), longer.data());
    std::string sevens(256, char(7));
    uint32_t lng = fourcc("long");
    EXPECT_EQ(fileformat_sniffdata(sevens.data(), 256, &type, &lng, 1), 1);
}

TEST_F(FileTypesTest, KindsOfFiles) {
    short dir = folder_id("kinds");
    write("kinds/x.kivpat", "{}");
    write("kinds/x.weird", "data");
    mkdir("kinds/sub");
    struct Case {
        const char *name;
        long result;
        const char *kind;
    } cases[] = {{"x.kivpat", 0, "patcher"}, {"x.weird", -1, "file"}, {"sub", -1, "folder"}};
    for (const Case &c : cases) {
        symbol *kind = nullptr;
        EXPECT_EQ(filekind_getname(c.name, dir, &kind), c.result) << c.name;
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind->name, c.kind) << c.name;
    }
    long count = 0;
    uint32_t *types = nullptr;
    char allocated = 0;
    ASSERT_EQ(filekind_getfiletypes(gensym("patcher"), &count, &types, &allocated), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(std::vector<uint32_t>(types, types + count), (std::vector<uint32_t>{kKivb, kKivb, kText, kJson}));
    sysmem_freeptr(types);
    EXPECT_EQ(filekind_getfiletypes(gensym("nosuchkind"), &count, &types, &allocated), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(FileTypesTest, ChildKindsByFolderNameAndParentMoves) {
    std::vector<atom> def = {S("clip"), S("@parent"), S("patcher"), S("@folder"), S("clippings")};
    filekind_definekind(long(def.size()), def.data());
    short near = folder_id("clippings/a/b/c");
    short far = folder_id("clippings/a/b/c/d");
    write("clippings/a/b/c/x.kivpat", "{}");
    write("clippings/a/b/c/d/x.kivpat", "{}");
    symbol *kind = nullptr;
    EXPECT_EQ(filekind_getname("x.kivpat", near, &kind), 0);
    EXPECT_STREQ(kind->name, "clip");
    EXPECT_EQ(filekind_getname("x.kivpat", far, &kind), 0);
    EXPECT_STREQ(kind->name, "patcher");  // five folders below: the parent kind
    // Defining the kind again with another parent moves it.
    std::vector<atom> move = {S("clip"), S("@parent"), S("helpfile")};
    filekind_definekind(long(move.size()), move.data());
    auto children = filekind_children(filekind_find(gensym("patcher")));
    EXPECT_EQ(std::find(children.begin(), children.end(), gensym("clip")), children.end());
    children = filekind_children(filekind_find(gensym("helpfile")));
    EXPECT_NE(std::find(children.begin(), children.end(), gensym("clip")), children.end());
    // The same suffix and type for a second kind leaves the mapping on the first.
    filekind_addsuffixtype(gensym("other"), gensym(".kivpat"), gensym("JSON"));
    symbol *pair = nullptr;
    EXPECT_EQ(filekind_kindofpair(gensym(".kivpat"), gensym("JSON"), &pair), 0);
    EXPECT_STREQ(pair->name, "patcher");
}

}  // namespace
}  // namespace kiv::test
