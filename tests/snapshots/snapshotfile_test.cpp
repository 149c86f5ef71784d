// Snapshot files: what `addsnapshot` with a file name writes and keeps,
// reading snapshot dictionaries and files back, unique file names, and the
// refusals (headers, files that are not snapshots, self-referring files).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kiv/compression.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "snapfixture.h"
#include "snapshots/snapshotfile.h"
#include "snapshots/snapshotlist.h"
#include "support/support.h"

namespace kiv::test::snap {
namespace {

// Returns a pointer borrowed from the list, so callers do not free it. The index is not
// range-checked: i must be below the number of containers, and a negative i would wrap to a huge
// size_t.
dictionary *container_at(void *owner, long i) {
    snapshotlist *x = list_of(owner);
    return (*x->containers)[size_t(i)];
}
// Gives null when the key holds no dictionary, since v starts as null. The result belongs to d and
// must not be used after d is freed.
dictionary *sub(dictionary *d, const char *key) {
    void *v = nullptr;
    dictionary_getdictionary(d, S(key), &v);
    return static_cast<dictionary *>(v);
}
// Tries the entry as a symbol first and then as a string, so one helper serves both ways of
// storing text. "?" marks an entry that is neither, which makes a comparison fail visibly instead
// of matching an empty name.
std::string sym_of(dictionary *d, const char *key) {
    symbol *s = nullptr;
    if (dictionary_getsym(d, S(key), &s) == KIV_ERR_NONE && s) return s->name;
    const char *t = nullptr;
    if (dictionary_getstring(d, S(key), &t) == KIV_ERR_NONE && t) return t;
    return "?";
}
int64_t long_of(dictionary *d, const char *key) {
    // The start value is -99 because -1 is a real value here: "filepos" is -1 in a file reference,
    // and a missing key must not look like it.
    int64_t v = -99;
    dictionary_getlong(d, S(key), &v);
    return v;
}
// The digest buffer is allocated by md5_hexdigest, so its text is copied into a std::string before
// the buffer is released with sysmem_freeptr.
std::string md5(const std::string &text) {
    char *hex = nullptr;
    md5_hexdigest(text.data(), long(text.size()), &hex);
    std::string out = hex ? hex : "";
    sysmem_freeptr(hex);
    return out;
}

TEST(SnapshotFileTest, AddingAFileSnapshotWritesTheFileAndKeepsAReference) {
    Docs docs;
    Owner *o = owner_new("MyPatch");
    o->value = 0.25;
    send(o, "addsnapshot", "Foo.kivsnap");
    const std::string file = docs.snapshots() + "/Foo.kivsnap";
    ASSERT_TRUE(exists(file));
    uint32_t type = 0;
    // A folder id of 0 means the folder was not resolved, and the file type lookup below would
    // then say nothing about the snapshot file.
    short folder = kiv::snapshots::folder_pathid(docs.snapshots().c_str());
    ASSERT_NE(folder, 0);
    path_getfiletype("Foo.kivsnap", folder, &type);
    EXPECT_EQ(type, kiv::snapshots::kSnapshotFileType);

    dictionary *d = read_json(file);
    ASSERT_NE(d, nullptr);
    // Comparing vectors checks the order of the keys as well as their presence, so moving a key in
    // the writer fails here too.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"filetype", "version", "minorversion", "name", "origin", "type",
                                                    "subtype", "embed", "snapshot"}));
    EXPECT_EQ(sym_of(d, "filetype"), "T31Snapshot");
    EXPECT_EQ(long_of(d, "version"), 2);
    EXPECT_EQ(long_of(d, "minorversion"), 0);
    EXPECT_EQ(sym_of(d, "name"), "Foo");
    EXPECT_EQ(sym_of(d, "origin"), "MyPatch");
    EXPECT_EQ(sym_of(d, "type"), "patcher");
    EXPECT_EQ(sym_of(d, "subtype"), "Undefined");
    EXPECT_EQ(long_of(d, "embed"), 0);
    // The reference belongs in the list's container only. A file that carried its own "fileref"
    // would point back at itself, the case that the last test in this file builds by hand.
    EXPECT_EQ(read_text(file).find("fileref"), std::string::npos);
    object_free(d);

    ASSERT_EQ(ask(o, "getnumsnapshots"), 1);
    // The reference sits two levels down: the container holds "snapshot", and that dictionary
    // holds "fileref".
    dictionary *ref = sub(sub(container_at(o, 0), "snapshot"), "fileref");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(keys_of(ref), (std::vector<std::string>{"name", "filename", "filepath", "filepos", "snapshotfileid"}));
    EXPECT_EQ(sym_of(ref, "name"), "Foo");
    EXPECT_EQ(sym_of(ref, "filename"), "Foo.kivsnap");
    EXPECT_EQ(long_of(ref, "filepos"), -1);
    const std::string canonical = std::filesystem::canonical(file).string();
    std::string id = sym_of(ref, "snapshotfileid");
    EXPECT_EQ(id.size(), 32u);
    // The id is the MD5 of three texts joined without separators: the canonical path, the origin
    // and the file position, here "…/Foo.kivsnap" + "MyPatch" + "-1". Changing the path form, the
    // owner's name or the position gives another id.
    EXPECT_EQ(id, md5(canonical + "MyPatch" + "-1"));
    owner_free(o);
}

// Builds the smallest header the reader is tried with. "origin" is left out on purpose and "name"
// on request, and the caller frees the result.
dictionary *header(int version, int minor, bool name) {
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("filetype"), S("T31Snapshot"));
    dictionary_appendlong(d, S("version"), version);
    dictionary_appendlong(d, S("minorversion"), minor);
    if (name) dictionary_appendsym(d, S("name"), S("A"));
    dictionary_appendsym(d, S("type"), S("patcher"));
    return d;
}

TEST(SnapshotFileTest, HeadersAreReadOrRefused) {
    struct Case {
        int version, minor;
        bool name, read;
    } cases[] = {{3, 0, true, false}, {2, 5, true, true}, {2, 0, false, false}, {1, 0, true, true}};
    for (const Case &c : cases) {
        dictionary *d = header(c.version, c.minor, c.name);
        snapshotreader *r = snapshotreader_from_dictionary(d);
        EXPECT_EQ(r != nullptr, c.read) << c.version << "." << c.minor << " name " << c.name;
        if (r) {
            EXPECT_STREQ(snapshotreader_getorigin(r)->name, "");  // no "origin": the empty symbol
            object_free(r);
        }
        object_free(d);
    }
}

TEST(SnapshotFileTest, ImportFindsTheFileByItsNameWithoutSuffix) {
    Docs docs;
    Owner *a = owner_new("MyPatch");
    a->value = 7;
    send(a, "addsnapshot", "Foo.kivsnap");
    owner_free(a);
    // The second owner has the same name as the first, because a file snapshot whose origin is
    // another name is dropped from the list.
    Owner *b = owner_new("MyPatch");
    short folder = kiv::snapshots::folder_pathid(docs.snapshots().c_str());
    // The file's folder is where the search looks (the default path list).
    path_setdefault(folder, 1);
    send(b, "importsnapshot", "Foo");
    ASSERT_EQ(ask(b, "getnumsnapshots"), 1);
    EXPECT_EQ(name_at(b, 0), "Foo");
    // The second owner never had 7 set on it, so the value can only come from the file that the
    // first owner wrote.
    send(b, "restore", "0");
    EXPECT_EQ(b->value, 7);
    // Importing the same file again replaces its container instead of adding one.
    send(b, "importsnapshot", "Foo");
    EXPECT_EQ(ask(b, "getnumsnapshots"), 1);
    path_setdefault(docs.paths.default_path(), 1);
    owner_free(b);
}

TEST(SnapshotFileTest, RestoringFromAFileThatIsNotThereChangesNothing) {
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot");
    clear_posts();
    // The arguments are an index and a file name. The name leads to no file, so the restore must
    // fail rather than fall back on snapshot 0, which does exist; applies staying at 0 shows that.
    send(o, "restore", "0 Nothing");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "could not read snapshot: Nothing"));
    EXPECT_EQ(ask(o, "getnumsnapshots"), 1);
    EXPECT_EQ(o->applies, 0);
    owner_free(o);
}

int64_t jan2() {
    // 2 January 2025, noon local time.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025. With tm_isdst at
    // -1, mktime works out daylight saving itself, and the factor 1000 turns its seconds into
    // milliseconds.
    t.tm_year = 125;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return int64_t(std::mktime(&t)) * 1000;
}

TEST(SnapshotFileTest, ANewFileNameAvoidsFilesThatAreThere) {
    Docs docs;
    // Fixing the clock makes the date in the proposed name predictable: 2 January 2025 always
    // gives "_20250102".
    kiv::snapshots::snapshots_setclock(&jan2);
    std::string folder = kiv::snapshots::snapshots_folder()->name;
    ASSERT_EQ(folder, std::filesystem::canonical(docs.snapshots()).string());
    write_text(folder + "/Foo.kivsnap", "{}");
    write_text(folder + "/Foo_20250102.kivsnap", "{}");
    snapshotwriter *w = kiv::snapshots::writer_new(S("Foo"), S("MyPatch"), "patcher", "Undefined", 1);
    // Foo.kivsnap is taken, so the date is added; Foo_20250102.kivsnap is taken as well, so a
    // counter follows and the result ends in "_1".
    EXPECT_STREQ(kiv::snapshots::unique_filename(w)->name, "Foo_20250102_1.kivsnap");
    EXPECT_EQ(kiv::snapshots::writer_write(w, nullptr), 0);
    // Writing stores the name it chose in the writer, which is how a caller learns where the
    // snapshot went.
    EXPECT_STREQ(w->filename->name, "Foo_20250102_1.kivsnap");
    EXPECT_TRUE(exists(folder + "/Foo_20250102_1.kivsnap"));
    EXPECT_EQ(read_text(folder + "/Foo.kivsnap"), "{}");
    object_free(w);
    // The clock is shared by the whole process, so it is set back to null for the tests that run
    // later.
    kiv::snapshots::snapshots_setclock(nullptr);
}

TEST(SnapshotFileTest, AFileThatIsNotASnapshotIsNeverReplaced) {
    Docs docs;
    Owner *o = owner_new();
    send(o, "addsnapshot");
    const std::string notes = docs.root + "/notes.txt";
    write_text(notes, "my notes");
    clear_posts();
    send(o, "exportsnapshot", "0 " + notes);
    auto posts = drain_posts();
    bool named = false;
    // Searches for the file name in the posts instead of a full message, so the wording may change
    // as long as the user is told which file was refused.
    for (auto &p : posts) named = named || p.text.find("notes.txt") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(read_text(notes), "my notes");
    // Named as the patcher names it, in the default folder.
    docs.paths.write(docs.paths.default_path(), "notes.txt", "plain");
    send(o, "exportsnapshot", "0 notes.txt");
    EXPECT_EQ(docs.paths.read(docs.paths.default_path(), "notes.txt"), "plain");
    // `snapshot` with that file name is refused the same way, and adds nothing.
    send(o, "snapshot", notes);
    EXPECT_EQ(read_text(notes), "my notes");
    EXPECT_EQ(ask(o, "getnumsnapshots"), 1);
    // A snapshot file is replaced.
    send(o, "exportsnapshot", "0 " + docs.root + "/kept.kivsnap");
    o->value = 3;
    // Takes snapshot 0 again with the value 3. The second export then has to overwrite
    // kept.kivsnap, because the file from the first export was written before the value was set to
    // 3.
    send(o, "snapshot", "0");
    send(o, "exportsnapshot", "0 " + docs.root + "/kept.kivsnap");
    dictionary *d = read_json(docs.root + "/kept.kivsnap");
    ASSERT_NE(d, nullptr);
    double v = 0;
    dictionary_getfloat(sub(d, "snapshot"), S("value"), &v);
    EXPECT_EQ(v, 3);
    object_free(d);
    owner_free(o);
}

TEST(SnapshotFileTest, AFileThatRefersToItselfStopsAfterEightLevels) {
    Docs docs;
    const std::string file = docs.root + "/loop.kivsnap";
    std::string folder = std::filesystem::canonical(docs.root).string();
    // The file's "fileref" names the file itself in its own folder, so following the reference
    // leads back to the same dictionary each time.
    write_text(file, R"({"filetype":"T31Snapshot","version":2,"name":"L","type":"patcher",)"
                     R"("fileref":{"filename":"loop.kivsnap","filepath":")" + folder + R"(","filepos":-1}})");
    dictionary *d = read_json(file);
    ASSERT_NE(d, nullptr);
    snapshotreader *r = snapshotreader_from_dictionary(d);
    ASSERT_NE(r, nullptr);
    // Starts as a non-null dummy pointer, so the check below proves that the reader sets the
    // result to null and does not just leave it untouched.
    dictionary *payload = reinterpret_cast<dictionary *>(1);
    snapshotreader_getpayload(r, &payload);
    EXPECT_EQ(payload, nullptr);
    object_free(r);
    object_free(d);
}

}  // namespace
}  // namespace kiv::test::snap
