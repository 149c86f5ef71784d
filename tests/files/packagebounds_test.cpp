// What one package may put on the search path: its folders to a bounded depth
// and number, said naming the package; the path table's last part is kept for
// the user's own folders whatever the packages hold; folders are found in the
// table by their key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/files_fixture.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "support/freshprocess.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;

class PackageBoundsTest : public kiv::test::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        kiv::packages_reset();
        kiv::safemode_set(false);
        mkdir("app/resources/packages");
        write("app/kiv", "");
        drain_posts();
    }
    void TearDown() override {
        kiv::packages_reset();
        kiv::path_shutdown();
        drain_posts();
        FilesTest::TearDown();
    }
    // `chains` chains of `depth` folders each inside the package's "patchers".
    void make_package(const std::string &name, int chains, int depth) {
        for (int c = 0; c < chains; ++c) {
            std::string folder = "app/resources/packages/" + name + "/patchers/c" + std::to_string(c);
            for (int d = 1; d < depth; ++d) folder += "/d";
            mkdir(folder);
        }
    }
    // The search path's folders inside a package, and the deepest of them
    // (levels below the package's "patchers").
    struct Listed {
        long folders = 0;
        int deepest = 0;
    };
    Listed listed(const std::string &package) {
        Listed out;
        const std::string base = root + "/app/resources/packages/" + package + "/patchers";
        for (pathlist_entry *e = *kiv::pathlist_search(); e; e = e->next) {
            char abs[PATH_NAME_MAX] = "";
            if (path_toabsolutesystempath(e->path, "", abs) != 0) continue;
            std::string n = abs;
            while (n.size() > 1 && n.back() == '/') n.pop_back();
            if (n.compare(0, base.size(), base) != 0 || (n.size() > base.size() && n[base.size()] != '/')) continue;
            ++out.folders;
            out.deepest = std::max(out.deepest, int(std::count(n.begin() + long(base.size()), n.end(), '/')));
        }
        return out;
    }
    static bool said(const std::vector<kiv::test::Post> &posts, const std::string &text) {
        return std::any_of(posts.begin(), posts.end(), [&](const auto &p) { return p.text == text; });
    }
};

// A package of 150 chains 20 folders deep (3,000 folders) puts at most 2,000
// folders, none deeper than 16 levels, on the search path and is named in
// the console; a small package beside it is on the search path whole.
TEST_F(PackageBoundsTest, OnePackageAddsFoldersToABoundedDepthAndNumber) {
    make_package("Flood", 150, 20);
    make_package("Small", 3, 4);
    kiv::path_startup((root + "/app/kiv").c_str());
    kiv::packages_scan();
    const auto posts = drain_posts();
    const Listed flood = listed("Flood"), small = listed("Small");
    EXPECT_LE(flood.folders, 1 + kiv::kPackageFoldersMax);
    EXPECT_GT(flood.folders, kiv::kPackageFoldersMax / 2);
    EXPECT_LE(flood.deepest, kiv::kPackageFolderDepthMax);
    EXPECT_TRUE(said(posts, "package Flood: folders more than 16 levels deep are not on the search path"));
    EXPECT_TRUE(said(posts, "package Flood: it holds more than 2000 folders; only the first 2000 are on the search path"));
    EXPECT_EQ(small.folders, 1 + 3 * 4);
    EXPECT_EQ(small.deepest, 4);

    // A change on disk refreshes the package's folders within the same bounds.
    mkdir("app/resources/packages/Flood/patchers/c0/d/more");
    pathlist_entry *top = *kiv::pathlist_search();
    for (; top; top = top->next) {
        char abs[PATH_NAME_MAX] = "";
        path_toabsolutesystempath(top->path, "", abs);
        if (std::string(abs).find("/Flood/patchers") != std::string::npos && top->path == top->root) break;
    }
    ASSERT_NE(top, nullptr);
    kiv::searchpath_folderchanged(nullptr, top->path);
    EXPECT_LE(listed("Flood").folders, 1 + kiv::kPackageFoldersMax);
    EXPECT_LE(listed("Flood").deepest, kiv::kPackageFolderDepthMax);
}

// Packages that together hold more folders than the path table has slots
// leave its last part to the user: the documents folder and folders of the
// user's opened later still get their ids, and the console names the package
// that was cut short. (In a process of its own: the table is the process's.)
TEST_F(PackageBoundsTest, PackagesNeverTakeTheSlotsKeptForTheUsersFolders) {
    const int status = kiv::test::in_fresh_process([&] {
        for (int p = 0; p < 14; ++p) make_package("P" + std::to_string(100 + p), 200, 10);
        mkdir("home/Documents");
        kiv::path_startup((root + "/app/kiv").c_str());
        kiv::packages_scan();
        const auto posts = drain_posts();
        bool cut = false;
        for (const auto &p : posts)
            cut = cut || (p.text.rfind("package P1", 0) == 0 &&
                          p.text.find("the folder table is nearly full") != std::string::npos);
        if (!cut) return 1;
        if (kiv::path_table_free_slots(*kiv::path_table_global()) < kiv::kPathTableReserve) return 2;
        if (!path_userdocfolder()) return 3;
        // A thousand folders of the user's own, each entered and found again.
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "home/Documents/kiv/Song" + std::to_string(i);
            const short id = folder_id(name);
            if (!id) return 4;
            if (folder_id(name) != id) return 5;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Folders are found again by their key among many, the first record of a key
// answering for it.
TEST_F(PackageBoundsTest, AFolderIsFoundByItsKeyAmongManyInTheTable) {
    kiv::PathTable *t = kiv::path_table_make();
    ASSERT_NE(t, nullptr);
    std::vector<short> ids;
    for (int i = 0; i < 5000; ++i) {
        path_record r{};
        std::snprintf(r.name, sizeof r.name, "/folder/%d", i);
        r.key = path_record_key(r.name);
        ids.push_back(kiv::path_table_add_in(*t, &r));
        ASSERT_NE(ids.back(), 0);
    }
    path_record again{};
    std::snprintf(again.name, sizeof again.name, "/folder/17");
    again.key = path_record_key(again.name);
    EXPECT_NE(kiv::path_table_add_in(*t, &again), ids[17]);  // a second record of the same key
    for (int i : {0, 17, 2500, 4999}) {
        path_record r{};
        std::snprintf(r.name, sizeof r.name, "/folder/%d", i);
        r.key = path_record_key(r.name);
        EXPECT_EQ(kiv::path_table_find_in(*t, &r), ids[size_t(i)]) << i;
    }
    path_record missing{};
    std::snprintf(missing.name, sizeof missing.name, "/folder/none");
    missing.key = path_record_key(missing.name);
    EXPECT_EQ(kiv::path_table_find_in(*t, &missing), 0);
    kiv::path_table_free(t);
}

}  // namespace
