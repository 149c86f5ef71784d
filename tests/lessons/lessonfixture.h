// A temporary application folder with its "lessons" folder and packages, as
// the program finds them (lessons of the application and of packages).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/appfixture.h"
#include "files/packages.h"
#include "files/search_internal.h"

namespace kiv::test {

struct AppFolder {
    std::filesystem::path root;
    AppFolder() {
        char pattern[] = "/tmp/kiv-lessons-XXXXXX";
        root = mkdtemp(pattern);
        spit((root / "app" / "kiv").string(), "\n");
        std::filesystem::create_directories(root / "app" / "lessons");
        packages_reset();
    }
    ~AppFolder() {
        packages_reset();
        path_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string lessons() const { return (root / "app" / "lessons").string(); }
    std::string package(const std::string &name) const {
        return (root / "app" / "resources" / "packages" / name / "lessons").string();
    }
    void start() const {
        path_startup((root / "app" / "kiv").c_str());
        packages_scan();
    }
};

}  // namespace kiv::test
