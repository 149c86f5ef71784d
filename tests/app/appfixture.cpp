/*
 * Points HOME and XDG_CONFIG_HOME at one temporary folder and returns shared state to a known
 * start around each test. The folder is made on the first call and remembered in g_root; later
 * calls only set the two variables again. SetUp then empties the settings folder, and TearDown
 * resets what a test may have left in memory, so neither files nor settings pass from one test to
 * the next.
 */
#include "appfixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/preferences.h"
#include "data/data_internal.h"
#include "files/tempfiles.h"
#include "support/support.h"

namespace kiv::test {

namespace fs = std::filesystem;

namespace {
std::string g_root;

void ensure_environment() {
    if (!g_root.empty()) {
        setenv("HOME", (g_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        return;
    }
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kivapp-XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    g_root = made;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
    fs::create_directories(g_root + "/home");
    setenv("HOME", (g_root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
}
}  // namespace

std::string settings_folder() { return g_root + "/config/Tessel '31/Kiv 7 Preferences/Settings"; }

std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &name, const std::string &text) {
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string &name) { return fs::exists(name); }

void AppTest::SetUpTestSuite() {
    ensure_environment();
    kivobject_init();
}

void AppTest::SetUp() {
    ensure_environment();  // another suite of the process may have moved them
    std::error_code ec;
    fs::create_directories(settings_folder(), ec);
    // If the folder can't be listed, the iterator equals the end and the loop does nothing. The
    // folder itself stays.
    for (const auto &entry : fs::directory_iterator(settings_folder(), ec)) fs::remove_all(entry.path(), ec);
    boxcolors_reset();
    clear_posts();
}

void AppTest::TearDown() {
    preferences_reset_for_tests();
    simpleprefs_reset_for_tests();
    userhistory_reset_for_tests();
    translation_reset_for_tests();
    tempfiles_reset_for_tests();
    boxcolors_reset();
    clear_posts();
}

void *AppTest::kiv() const { return kivobject_get(); }

}  // namespace kiv::test
