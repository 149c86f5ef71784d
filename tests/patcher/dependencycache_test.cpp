// The dependency cache a top-level patcher file carries (`dependency_cache`):
// one entry per file it needs, where the file was found and how, written by
// the top patcher only; and the entry writer under it, which drops what does
// not fit its array with "overflow".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "loadingfixture.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Loads patchers from JSON text, has them written out as files or dictionaries, and checks the
// entries that result. saved_patcher reads a saved file back and returns its inner "patcher"
// dictionary, entries counts the cache in such a dictionary and can hand out its entries, and text
// reads one key of an entry. Dictionaries the tests create go to keep, while what the helpers
// return is part of a larger dictionary and is not freed by itself. The last two tests leave the
// cache aside and call the box writers directly, with an array that is too small and with a chosen
// set of boxes.
symbol *sym(const char *t) { return gensym(t); }

class DependencyCacheTest : public LoadingTest {
protected:
    // The entries of `dependency_cache` in a patcher dictionary (-1: no such key).
    static long entries(dictionary *w, std::vector<dictionary *> *out = nullptr) {
        atomarray *arr = nullptr;
        if (!dictionary_hasentry(w, sym("dependency_cache"))) return -1;
        // A key that holds something other than an atom array answers -1 as well, so 0 means that
        // an array was found and had no entries.
        if (dictionary_getatomarray(w, sym("dependency_cache"), reinterpret_cast<void **>(&arr)) != KIV_ERR_NONE)
            return -1;
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(arr, &n, &av);
        // Without an out vector the loop ends at once and the count is still returned. Entries are
        // appended, so a vector passed in should start empty.
        for (long i = 0; out && i < n; i++) out->push_back(static_cast<dictionary *>(atom_getobj(&av[i])));
        return n;
    }
    static std::string text(dictionary *d, const char *key) {
        const char *s = nullptr;
        if (dictionary_getstring(d, sym(key), &s) == KIV_ERR_NONE && s) return s;
        symbol *y = nullptr;
        if (dictionary_getsym(d, sym(key), &y) == KIV_ERR_NONE && y) return y->name;
        return "<none>";
    }
    // Both the error code and the pointer are tested, since dictionary_read can succeed and still
    // give null, as it does for a file holding a JSON array. The outer dictionary is the one
    // handed to keep; the result lives inside it.
    dictionary *saved_patcher(const char *file) {
        dictionary *d = nullptr;
        if (dictionary_read(file, dir, &d) != KIV_ERR_NONE || !d) return nullptr;
        keep(d);
        void *w = nullptr;
        return dictionary_getdictionary(d, sym("patcher"), &w) == KIV_ERR_NONE ? static_cast<dictionary *>(w) : nullptr;
    }
};

TEST_F(DependencyCacheTest, ATopLevelFileCarriesItsAbstractionsOnce) {
    paths.write(dir, "chime.kivpat", patcher_file(R"("title":"Chime")"));
    paths.write(dir, "parent.kivpat", patcher_file("", {objbox_json("a", "chime"), objbox_json("b", "chime", 10, 60)}));
    jpatcher *parent = keepp(jpatcher_load("parent.kivpat", dir, 0, nullptr));
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(jpatcher_saveto(parent, nullptr, "parent.kivpat", dir), KIV_ERR_NONE);
    dictionary *w = saved_patcher("parent.kivpat");
    ASSERT_NE(w, nullptr);
    std::vector<dictionary *> found;
    // Boxes a and b both name chime, yet one entry is expected. The assert also protects the uses
    // of found[0] below.
    ASSERT_EQ(entries(w, &found), 1);
    EXPECT_EQ(text(found[0], "name"), "chime.kivpat");
    EXPECT_EQ(text(found[0], "type"), "JSON");
    int64_t implicit = 0;
    EXPECT_EQ(dictionary_getlong(found[0], sym("implicit"), &implicit), KIV_ERR_NONE);
    EXPECT_EQ(implicit, 1);
    // Where it was found: the folder, in portable form, and relative to the saved file.
    const std::string folder = paths.folder(dir);
    const std::string boot = text(found[0], "bootpath");
    EXPECT_NE(boot, "<none>");
    // Takes the last folder name, "c" from "a/b/c"; without a slash, npos + 1 wraps to 0 and the
    // whole text is used. Comparing this part alone leaves open how the boot path begins.
    const std::string leaf = folder.substr(folder.find_last_of('/') + 1);
    EXPECT_NE(boot.find(leaf), std::string::npos) << boot << " / " << folder;
    EXPECT_EQ(text(found[0], "patcherrelativepath"), ".");
    // The abstraction's own dictionary, as a box writes it inside the parent, has none.
    jpatcher *inner = as_patcher(box(parent, "a")->object);
    ASSERT_NE(inner, nullptr);
    dictionary *d = keep(dictionary_new());
    jpatcher_writedependencycache(inner, d);
    // The expected answer is -1 and not 0: the key must be absent, not present with an empty
    // array.
    EXPECT_EQ(entries(d), -1);
}

TEST_F(DependencyCacheTest, APatcherWithoutDependenciesWritesAnEmptyCache) {
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone")}));
    ASSERT_NE(p, nullptr);
    dictionary *d = keep(dictionary_new());
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    void *w = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("patcher"), &w), KIV_ERR_NONE);
    // The addone box adds no entry, but the key is still written, hence 0 where the inner patcher
    // above gives -1.
    EXPECT_EQ(entries(static_cast<dictionary *>(w)), 0);
}

TEST_F(DependencyCacheTest, EntriesBeyondTheArraysCapacityAreDroppedWithOverflow) {
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone"), objbox_json("b", "addone", 10, 60)}));
    ASSERT_NE(p, nullptr);
    atom av[1];
    // The count starts at 0 and the capacity is 1, which must not exceed the length of av. The
    // first box fills the array and the second has to be turned away without touching the count.
    jpatcher_atomarray_context context{p, sym("box"), 0, av, 1};
    clear_posts();
    jpatcher_appendobjtoatomarray(box(p, "a"), &context);
    EXPECT_EQ(context.count, 1);
    EXPECT_TRUE(drain_posts().empty());
    jpatcher_appendobjtoatomarray(box(p, "b"), &context);
    EXPECT_EQ(context.count, 1);
    EXPECT_TRUE(has_post(drain_posts(), "jpatcher_appendobjtoatomarray: overflow"));
    // The entry kept is {box: {...}} of the first box.
    auto *entry = static_cast<dictionary *>(atom_getobj(&av[0]));
    void *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(entry, sym("box"), &inner), KIV_ERR_NONE);
    EXPECT_EQ(text(static_cast<dictionary *>(inner), "id"), "a");
    // The entry was made by the writer and sits in a plain stack array that frees nothing, so the
    // test releases it.
    object_free(entry);
}

TEST_F(DependencyCacheTest, OnlyTheNamedBoxesAreWritten) {
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone"), objbox_json("b", "addone", 10, 60),
                                              objbox_json("c", "addone", 10, 110)}));
    ASSERT_NE(p, nullptr);
    atom named[2];
    atom_setobj(&named[0], box(p, "a"));
    atom_setobj(&named[1], box(p, "c"));
    dictionary *d = keep(dictionary_new());
    jpatcher_boxestodictionary(p, d, 2, named);
    atomarray *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("boxes"), reinterpret_cast<void **>(&arr)), KIV_ERR_NONE);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(arr, &n, &av);
    std::vector<std::string> ids;
    for (long i = 0; i < n; i++) {
        void *inner = nullptr;
        dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[i])), sym("box"), &inner);
        ids.push_back(text(static_cast<dictionary *>(inner), "id"));
    }
    // Sorting keeps the check independent of the order in which the boxes are written.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(p->tempmark, 0u);  // the mark scope is closed again
}

}  // namespace
}  // namespace kiv::test
