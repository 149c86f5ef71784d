// Package descriptions ("package-info.json" of a package folder): the input
// is the description of one package beside a fixed second one; the package
// table is scanned and queried as the program queries it.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "files/packages.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    namespace fs = std::filesystem;
    fs::path packages = fs::path(kiv::fuzz::folder()) / "app" / "resources" / "packages";
    std::error_code ec;
    static const bool once = [&] {
        fs::create_directories(packages / "other" / "patchers", ec);
        const char info[] = R"({"name":"other","version":"1.0.0","extensible":1})";
        kiv::fuzz::write_at((packages / "other" / "package-info.json").string(), reinterpret_cast<const uint8_t *>(info),
                            sizeof info - 1);
        fs::create_directories(packages / "fuzzed" / "patchers", ec);
        return true;
    }();
    (void)once;
    kiv::fuzz::write_at((packages / "fuzzed" / "package-info.json").string(), data, size);
    kiv::packages_scan();
    for (const char *name : {"fuzzed", "other"}) {
        symbol *s = gensym(name);
        kiv::package_isenabled(s);
        kiv::package_extends(s);
        kiv::package_canonicalname(s);
        packages_getpackagepath(name);
    }
    if (dictionary *versions = kiv::packages_getversions()) object_free(versions);
    if (linklist *list = packages_createsubpathlist("patchers", 0)) object_free(list);
    kiv::fuzz::drop_posts();
    return 0;
}
