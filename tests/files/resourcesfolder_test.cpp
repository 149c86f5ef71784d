// Where the program finds its own files: "resources" beside it (a build
// tree), else "share/kiv" beside its folder (an installed "<prefix>/bin/kiv"),
// else its own folder.
#include <algorithm>

#include "files/search_fixture.h"

namespace kiv::test {
namespace {

TEST_F(SearchTest, TheResourcesFolderOfABuildTreeAnInstallOrNeither) {
    const struct {
        const char *case_name;
        std::vector<std::string> folders;  // made under root
        std::string expected;              // the resources folder, relative to root
    } cases[] = {
        {"installed", {"prefix/bin", "prefix/share/kiv/interfaces"}, "prefix/share/kiv"},
        {"resources beside the program win", {"prefix/bin/resources", "prefix/share/kiv"}, "prefix/bin/resources"},
        {"neither: the program's folder", {"prefix/bin", "prefix/share/other"}, "prefix/bin"},
    };
    for (const auto &c : cases) {
        std::string base = std::string("t") + std::to_string(&c - cases) + "/";
        for (const std::string &f : c.folders) mkdir(base + f);
        write(base + "prefix/bin/kiv", "#!");
        path_startup((root + "/" + base + "prefix/bin/kiv").c_str());
        EXPECT_EQ(name_of(path_getsupportpath()), root + "/" + base + c.expected) << c.case_name;
        path_shutdown();
    }
}

TEST_F(SearchTest, AnInstalledProgramFindsItsInterfacesOnTheSearchPath) {
    mkdir("prefix/bin");
    mkdir("prefix/share/kiv/interfaces/themes");
    write("prefix/share/kiv/interfaces/kivinterface.json", "{}");
    write("prefix/bin/kiv", "#!");
    path_startup((root + "/prefix/bin/kiv").c_str());
    short interfaces = 0;
    ASSERT_EQ(path_getpath(path_getsupportpath(), "interfaces", &interfaces), 0);
    EXPECT_EQ(name_of(interfaces), root + "/prefix/share/kiv/interfaces");
    std::vector<std::string> listed = search_path();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "prefix/share/kiv/interfaces"), listed.end())
        << ::testing::PrintToString(listed);
}

}  // namespace
}  // namespace kiv::test
