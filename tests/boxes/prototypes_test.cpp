// The prototype table over folders of a temporary folder: which prototype a
// name finds, where files may sit, and what reading gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "boxes/prototypes.h"
#include "boxfixture.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/prototypes.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// Builds two temporary folders of prototype files, scans them into the prototype table and checks
// what lookups and reads give back. SetUp writes the files with put and proto, then scans the
// application folder ahead of the package folder, since that order decides which duplicate wins.
// Each file carries its own "who" word, so read, which loads a prototype and passes the dictionary
// to who, can tell which file was used. The table outlives a single test, so it is emptied both
// before the scan and in TearDown.
void put(const std::string &file, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
}

// The word is spliced into the JSON without escaping, so it must hold no quotes or backslashes.
// The class and text are the same in every file, even those under bar or baz, which leaves "who"
// as the one mark of origin.
std::string proto(const char *who) {
    return std::string(R"({"boxes":[{"box":{"kivclass":"newobj","text":"foo","who":")") + who + R"("}}],"lines":[]})";
}

class PrototypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        prototypes_clear();
        app = paths.add_folder("app-prototypes");
        pkg = paths.add_folder("pkg-prototypes");
        const std::string a = paths.folder(app), p = paths.folder(pkg);
        put(a + "/foo/Big.kivproto", proto("app"));
        put(a + "/foo/sub/Deep.kivproto", proto("deep"));
        put(a + "/foo/Old.txt", "#P newex 10 10 40 196617 foo;\n");
        put(a + "/foo/notes.png", "not a prototype");
        put(a + "/kiv/bar/Thing.kivproto", proto("bar"));
        put(a + "/k4l/baz/Other.kivproto", proto("baz"));
        put(p + "/foo/Big.kivproto", proto("package"));
        put(p + "/foo/Small.kivproto", proto("package small"));
        put(p + "/qux/Big.kivproto", proto("qux"));
        // The files have to exist before this scan. With app listed first, foo/Big gives "app" and
        // not "package".
        prototypes_scan({app, pkg});
    }
    void TearDown() override { prototypes_clear(); }

    // Walks from "boxes" to the first entry, its "box" and then "who". Each step that fails has
    // its own marker in angle brackets, so a failed comparison shows how far the walk got. The
    // result is a copied string, which lets read free the dictionary afterwards.
    static std::string who(dictionary *d) {
        if (!d) return "<null>";
        atom a;
        if (dictionary_getatom(d, gensym("boxes"), &a) != 0) return "<no boxes>";
        std::string s;
        // The first box's "who", through the dictionary's own text.
        long n = 0;
        atom *av = nullptr;
        dictionary_getatoms(d, gensym("boxes"), &n, &av);
        if (n < 1 || atom_gettype(&av[0]) != atomtype_obj) return "<bad>";
        dictionary *entry = static_cast<dictionary *>(atom_getobj(&av[0]));
        dictionary *box = nullptr;
        dictionary_getdictionary(entry, gensym("box"), reinterpret_cast<void **>(&box));
        symbol *w = nullptr;
        if (box) dictionary_getsym(box, gensym("who"), &w);
        return w ? w->name : "<no who>";
    }

    std::string read(const char *cls, const char *name, kiv_err *err = nullptr) {
        // The address 1 is only a marker and is never dereferenced. After a failed read it tells
        // an output left alone ("<untouched>") from one set to null ("<null>").
        dictionary *d = reinterpret_cast<dictionary *>(1);
        kiv_err e = prototype_readfile(cls ? gensym(cls) : nullptr, gensym(name), &d);
        if (err) *err = e;
        if (e != 0) return d ? (d == reinterpret_cast<dictionary *>(1) ? "<untouched>" : "<set>") : "<null>";
        std::string w = who(d);
        object_free(d);
        return w;
    }

    TempFolder paths;
    short app = 0, pkg = 0;
};

TEST_F(PrototypesTest, TheFirstFolderWinsAndFilesAreFoundWhereverTheyLie) {
    struct Case {
        const char *cls, *name, *who;
    } cases[] = {
        {"foo", "Big", "app"},             // the application's beats the package's
        {"foo", "Small", "package small"}, // a package adds names of its own
        {"foo", "Deep", "deep"},           // in a subfolder of a class folder
        {"bar", "Thing", "bar"},           // inside the container "kiv"
        {"baz", "Other", "baz"},           // inside the container "k4l"
        {"qux", "Big", "qux"},
        {nullptr, "Thing", "bar"},         // without a class: any class holding the name
        {nullptr, "Big", "app"},           // the first class registered holding it
    };
    for (const auto &c : cases) {
        // Starts as an error so that the check for 0 proves a result was stored.
        kiv_err err = -1;
        EXPECT_EQ(read(c.cls, c.name, &err), c.who) << (c.cls ? c.cls : "-") << " " << c.name;
        EXPECT_EQ(err, 0);
    }
    // A container folder is not itself a class: kiv/bar/Thing is registered under bar. The next
    // line shows that a .png file gets no record.
    EXPECT_EQ(prototype_find(gensym("kiv"), gensym("Thing")), nullptr);
    EXPECT_EQ(prototype_find(gensym("foo"), gensym("notes")), nullptr);
    EXPECT_EQ(prototype_find(gensym("foo"), gensym("Nope")), nullptr);
    prototype_record *r = prototype_find(gensym("foo"), gensym("Big"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->file->name, "Big.kivproto");
}

TEST_F(PrototypesTest, OldTextPrototypesAreFoundButNotReadAsDictionaries) {
    prototype_record *r = prototype_find(gensym("foo"), gensym("Old"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->file->name, "Old.txt");
    kiv_err err = 0;
    // The record exists but its content is no dictionary, so the read fails and nulls the output.
    // A name with no record also gives -1 but leaves the output as it was.
    EXPECT_EQ(read("foo", "Old", &err), "<null>");
    EXPECT_EQ(err, -1);
    EXPECT_EQ(read("foo", "Missing", &err), "<untouched>");
    EXPECT_EQ(err, -1);
    // A file gone since the scan.
    std::filesystem::remove(paths.folder(pkg) + "/foo/Small.kivproto");
    // No new scan has run, so the table was filled while the file still existed. The failure looks
    // like that of an unknown name: -1 with the output unchanged.
    EXPECT_EQ(read("foo", "Small", &err), "<untouched>");
    EXPECT_EQ(err, -1);
}

}  // namespace
}  // namespace kiv::test
