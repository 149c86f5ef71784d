// Pages of packages: those the program comes with are its own pages (trusted,
// with file access); those of packages the user installed are anyone's and
// get no file access.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "files/packages.h"
#include "kiv/kiv.h"
#include "webengine/webtest.h"
#include "webview/urlmessage.h"

namespace kiv::test {
namespace {

TEST(PackagePages, OnlyThePackagesTheProgramComesWithHaveTrustedPages) {
    const std::string docs = make_temp_folder("kiv-pkgpages-docs");
    const std::string saved = std::getenv("XDG_DOCUMENTS_DIR") ? std::getenv("XDG_DOCUMENTS_DIR") : "";
    setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
    packages_reset();
    ASSERT_NE(packages_userfolder(true), 0);
    packages_scan();
    const std::string user = packages_userfoldername();
    ASSERT_FALSE(user.empty());
    mkdir((user + "/Reader").c_str(), 0700);
    mkdir((user + "/Reader/docs").c_str(), 0700);
    write_file(user + "/Reader/docs/page.html", "<script>new XMLHttpRequest()</script>");
    write_file(user + "/Reader/package-info.json", R"({"name": "Reader"})");
    packages_scan();
    bool is_root = false;
    for (short r : packages_roots()) is_root = is_root || r == packages_userfolder(false);
    EXPECT_TRUE(is_root) << "the user packages folder is one of the package roots";
    EXPECT_FALSE(webview_url_trusted(("file://" + user + "/Reader/docs/page.html").c_str()));
    EXPECT_FALSE(webview_url_trusted(("file://" + user + "/Reader/docs/../docs/page.html").c_str()));
    // A folder the program trusts keeps its pages trusted.
    webview_set_trusted_folders({user + "/Reader"});
    EXPECT_TRUE(webview_url_trusted(("file://" + user + "/Reader/docs/page.html").c_str()));
    webview_set_trusted_folders({});
    packages_reset();
    if (saved.empty())
        unsetenv("XDG_DOCUMENTS_DIR");
    else
        setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace kiv::test
