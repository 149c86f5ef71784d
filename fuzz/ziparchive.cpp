// Zip archives (package archives, zipped folders of collectives): the input
// is listed, its first files read and the whole archive unpacked into a
// folder of the process's own through the archive class's calls; nothing
// may be written outside that folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "os/zip/kivzlib.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    namespace fs = std::filesystem;
    const fs::path root = fs::path(kiv::fuzz::folder()) / "zip";
    const fs::path dest = root / "dest";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest, ec);
    const std::string archive = (root / "in.zip").string();
    if (!kiv::fuzz::write_at(archive, data, size)) return 0;
    std::vector<std::string> names;
    if (kiv::zip_list(archive, &names)) {
        // The first few files, each read into memory as a package's
        // description is (bounded: a larger one is refused unread).
        size_t read = 0;
        for (const std::string &name : names) {
            if (name.empty() || name.back() == '/') continue;
            std::string bytes;
            kiv::zip_read(archive, name, &bytes);
            if (bytes.size() > kiv::kZipReadMax) kiv::fuzz::fail("a member read past its bound", "", name);
            if (++read == 4) break;
        }
    }
    kiv::zip_unzip(archive, dest.string());
    // Everything unpacked lies below dest; nothing else appeared beside it.
    for (const fs::directory_entry &e : fs::directory_iterator(root, ec)) {
        std::string leaf = e.path().filename().string();
        if (leaf != "dest" && leaf != "in.zip") kiv::fuzz::fail("an item outside the destination", "", leaf);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
