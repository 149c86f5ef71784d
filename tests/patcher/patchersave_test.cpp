// Saving writes what loading made: the fixture patchers and a generated
// patcher of 20,000 corded object boxes save to the same bytes whether each
// box's attributes are found through what the save learns once per class or
// through the full walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kiv/jpatcher.h"
#include "loadingfixture.h"
#include "support/support.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// n object boxes, each corded to the next, as a patcher file.
std::string chain_patcher(long n) {
    std::string s = R"({"patcher":{"fileversion":1,"rect":[0,0,800,600],"boxes":[)";
    for (long i = 0; i < n; i++) {
        if (i) s += ",";
        std::string id = "obj-" + std::to_string(i + 1);
        s += objbox_json(id.c_str(), i % 2 ? "addone" : "addone 3", double(10 + (i % 40) * 20),
                         double(10 + (i / 40) * 30));
    }
    s += R"(],"lines":[)";
    for (long i = 1; i < n; i++) {
        if (i > 1) s += ",";
        s += R"({"patchline":{"source":["obj-)" + std::to_string(i) + R"(",0],"destination":["obj-)" +
             std::to_string(i + 1) + R"(",0]}})";
    }
    return s + "]}}";
}

// Where two texts first differ, with some of each around it ("" when equal).
std::string first_difference(const std::string &a, const std::string &b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    size_t from = i > 80 ? i - 80 : 0;
    return "at byte " + std::to_string(i) + ":\n" + a.substr(from, 160) + "\n----\n" + b.substr(from, 160);
}

std::string file_text(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PatcherSaveTest : public LoadingTest {
protected:
    void TearDown() override {
        box_write_full_walk(false);
        LoadingTest::TearDown();
    }
    // Loads name from dir and saves it as out (in dir); the bytes written.
    std::string load_and_save(const std::string &name, const std::string &out) {
        jpatcher *p = keepp(jpatcher_load(name.c_str(), dir, 0, nullptr));
        EXPECT_NE(p, nullptr) << name;
        if (!p) return "";
        EXPECT_EQ(jpatcher_saveto(p, nullptr, out.c_str(), dir), KIV_ERR_NONE) << name;
        return paths.read(dir, out);
    }
    // The file saved with what each save learns per class, against the full walk.
    void expect_same_bytes_both_ways(const std::string &name) {
        SCOPED_TRACE(name);
        box_write_full_walk(true);
        std::string walked = load_and_save(name, "walked.kivpat");
        box_write_full_walk(false);
        std::string planned = load_and_save(name, "planned.kivpat");
        ASSERT_FALSE(planned.empty());
        EXPECT_EQ(first_difference(planned, walked), "");
    }
};

TEST_F(PatcherSaveTest, TheFixturePatchersSaveToTheSameBytesBothWays) {
    long found = 0;
    for (const auto &e : fs::recursive_directory_iterator(KIV_TEST_FIXTURES_DIR)) {
        if (e.path().extension() != ".kivpat") continue;
        std::string name = "fixture-" + std::to_string(found++) + ".kivpat";
        ASSERT_TRUE(paths.write(dir, name, file_text(e.path())));
        expect_same_bytes_both_ways(name);
        clear_posts();
    }
    EXPECT_GT(found, 0);
}

TEST_F(PatcherSaveTest, TwentyThousandCordedBoxesSaveToTheSameBytesBothWays) {
    ASSERT_TRUE(paths.write(dir, "chain.kivpat", chain_patcher(20000)));
    expect_same_bytes_both_ways("chain.kivpat");
    // Attributes are written in name order, so two saves never differ by the
    // order the class tables happen to hold them in.
    std::string saved = paths.read(dir, "planned.kivpat");
    size_t color = saved.find("\"color\"");
    size_t textcolor = saved.find("\"textcolor\"");
    ASSERT_NE(color, std::string::npos);
    ASSERT_NE(textcolor, std::string::npos);
    EXPECT_LT(color, textcolor);
}

}  // namespace
}  // namespace kiv::test
