// Tests of dependency lists: what a patcher needs, gathered from its
// abstraction files; the file-usage reports of packages; building a collective.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "patcher/loading.h"
#include "kiv/fileusage.h"
#include "kiv/object.h"
#include "os/testanswer.h"
#include "loadingfixture.h"
#include "projects/deplist.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *s) { return gensym(s); }

// Names in order found, and sorted (boxes are walked in the patcher's list order).
std::vector<std::string> names_of(dependencylist *l) {
    std::vector<std::string> out;
    for (dependency *d : *l->deps) out.push_back(d->name->name);
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> sources_of(dependency *d) {
    std::vector<std::string> out;
    for (symbol *s : *d->sources) out.push_back(s->name);
    return sorted(out);
}

bool posted(const std::vector<Post> &posts, const std::string &text) {
    for (const Post &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(LoadingTest, AFileUsedByTwoAbstractionsIsOneDependencyNamingBoth) {
    short dir = paths.default_path();
    paths.write(dir, "shared.kivpat", patcher_file(R"("title":"Shared")"));
    // ("b" alone names a built-in class, so the two abstractions are alpha and beta.)
    paths.write(dir, "alpha.kivpat", patcher_file("", {objbox_json("obj-1", "shared")}));
    paths.write(dir, "gamma.kivpat", patcher_file("", {objbox_json("obj-1", "shared")}));
    jpatcher *top = load_text(patcher_file("", {objbox_json("obj-1", "alpha"), objbox_json("obj-2", "gamma")}));
    ASSERT_NE(top, nullptr);
    ASSERT_NE(box(top, "obj-2"), nullptr);
    jpatcher *beta = as_patcher(box(top, "obj-2")->object);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->filename, sym("gamma.kivpat"));
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(top));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(sorted(names_of(l)), (std::vector<std::string>{"alpha.kivpat", "gamma.kivpat", "shared.kivpat"}));
    uint32_t json = 0x4a534f4e;
    auto *shared = static_cast<dependency *>(object_method(l, sym("getnamed"), sym("shared"), &json, 1L));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(sources_of(shared), (std::vector<std::string>{"alpha.kivpat", "gamma.kivpat"}));
    EXPECT_EQ(shared->path, dir);
    EXPECT_GT(shared->disksize, 0u);
    // The same list is kept by the patcher; a refresh gathers the same again.
    EXPECT_EQ(jpatcher_getdependencylist(top), l);
    object_method(l, sym("refresh"));
    EXPECT_EQ(sorted(names_of(l)), (std::vector<std::string>{"alpha.kivpat", "gamma.kivpat", "shared.kivpat"}));
}

TEST_F(LoadingTest, APatcherOfAnotherClassNamespaceHasNoDependencies) {
    paths.write(dir, "a.kivpat", patcher_file("", {}));
    jpatcher *top = load_text(patcher_file("", {objbox_json("obj-1", "a")}));
    ASSERT_NE(top, nullptr);
    top->classnamespace = sym("dsp.zom");
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(top));
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->deps->empty());
}

TEST_F(LoadingTest, FileUsageReportsAreEvaluatedIntoTheListAndUnknownPackagesAreNotWritten) {
    jpatcher *top = load_text(patcher_file("", {}));
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(top));
    ASSERT_NE(l, nullptr);
    binbuf *w = binbuf_new();
    clear_posts();
    fileusage_addpackage(w, "NoSuchPkg", nullptr);
    EXPECT_TRUE(posted(drain_posts(), "unable to locate package 'NoSuchPkg', could not add to standalone"));
    long typeoffset = 0, stuffoffset = 0;
    atom a;
    EXPECT_NE(binbuf_getatom(w, &typeoffset, &stuffoffset, &a), 0);  // nothing written
    paths.write(dir, "tune.txt", "la");
    fileusage_addfile(w, 1, "tune.txt", dir);
    object_method(l, sym("addpackage"), sym("Pkg"), sym("Pkg_help"));
    object_method(l, sym("addfile"), 1L, sym("tune.txt"), long(dir));
    object_method(l, sym("copyfolder"), sym("x"), 0L);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"Pkg", "tune.txt"}));
    EXPECT_EQ((*l->deps)[0]->flags, 0x10u);
    EXPECT_EQ((*l->deps)[1]->flags, 0x4u);
    object_free(w);
}

// A box class that came from a plug-in library: the library file is listed,
// and the files the object reports name the library as their source.
struct Pluggy {
    object_header header;
};

TEST_F(LoadingTest, AClassFromALibraryListsTheLibraryAsTheSourceOfItsFiles) {
    static class_record *c = [] {
        class_record *k = class_new("k87pluggy", reinterpret_cast<method>(+[](symbol *, long, atom *) -> void * {
                                        return object_alloc(class_findbyname(gensym("box"), gensym("k87pluggy")));
                                    }),
                                    nullptr, long(sizeof(Pluggy)), nullptr, atomtype_gimme, 0);
        class_addmethod(k, reinterpret_cast<method>(+[](Pluggy *, binbuf *w) { fileusage_addfile(w, 0, "grain.wav", 0); }),
                        "fileusage", atomtype_cant, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    ASSERT_NE(c, nullptr);
    class_setpath(c, dir);
    nametab_addobjectfile(sym("k87pluggy"), sym("pluggy.kv64"), nullptr, nullptr);
    jpatcher *top = load_text(patcher_file("", {objbox_json("obj-1", "k87pluggy")}));
    ASSERT_NE(top, nullptr);
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(top));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"pluggy.kv64", "grain.wav"}));
    EXPECT_EQ(sources_of((*l->deps)[1]), (std::vector<std::string>{"pluggy.kv64"}));
    class_setpath(c, 0);
}

// "dependencies build" writes a collective of the patcher's dependencies into
// the file the user names; adding the list to a collective answers 0.
TEST_F(LoadingTest, BuildingACollectiveFromDependenciesWritesTheFileTheUserNames) {
    jpatcher *top = load_text(patcher_file("", {}));
    auto *l = static_cast<dependencylist *>(jpatcher_getdependencylist(top));
    ASSERT_NE(l, nullptr);
    clear_posts();
    EXPECT_EQ(dependencies_addtocollective(l, nullptr, 0), 0);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l, sym("buildtofile"), nullptr))), -1);
    const std::string file = paths.file(paths.default_path(), "built.kvf");
    os::testanswer_push_path(file);
    atom a;
    atom_setsym(&a, sym("build"));
    object_method_typed(top, sym("dependencies"), 1, &a, nullptr);
    EXPECT_EQ(os::testanswer_pending(), 0u);
    EXPECT_FALSE(posted(drain_posts(), "can't create file"));
    // A collective file: its header chunk comes first.
    EXPECT_EQ(paths.read(paths.default_path(), "built.kvf").substr(0, 4), "kv@c");
}

}  // namespace
}  // namespace kiv::test
