// Zipped folders inside collectives: the input is the archive of a collective
// entry "docs/zipfolder", which opening the collective unpacks into the
// collective's own temporary folder. Whatever the archive holds, nothing may
// be written outside that folder: the process folder and the folder around it
// hold the same items after the collective is let go as before it was opened,
// and no link is ever made.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/xpcoll.h"
#include "projects/collective.h"
#include "support/fuzzsupport.h"

namespace {

namespace fs = std::filesystem;

std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string chunk(const char *type, const std::string &data) {
    return std::string(type, 4) + be32(uint32_t(8 + data.size())) + data;
}
std::string u32chunk(const char *type, uint32_t v) { return chunk(type, be32(v)); }
std::string strchunk(const char *type, const std::string &s) {
    std::string d = s + '\0';
    while (d.size() % 4) d += '\0';
    return chunk(type, d);
}

// A collective whose one entry, a zipped folder, holds the bytes.
std::string collective_of(const std::string &zip) {
    const std::string dire = chunk("dire", u32chunk("type", kiv::fourcc("fold")) + strchunk("fnam", "docs/zipfolder") +
                                               u32chunk("of32", 16) + u32chunk("sz32", uint32_t(zip.size())));
    const uint64_t dir = 16 + zip.size();
    return chunk("kv@c", be32(uint32_t(dir >> 32)) + be32(uint32_t(dir))) + zip + chunk("dlst", dire);
}

std::set<std::string> items_in(const fs::path &folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
}

// Every item below folder (not following links); fails at a link.
void no_links_below(const fs::path &folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_symlink(ec)) kiv::fuzz::fail("a link unpacked", "", it->path().string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    static const bool ready = [] {
        kiv::xpcoll_init();
        return true;
    }();
    (void)ready;
    const fs::path process = kiv::xpcoll_processfolder();
    if (process.empty()) return 0;
    const std::set<std::string> before = items_in(process), around = items_in(process.parent_path());
    std::string bytes = collective_of(kiv::fuzz::text_of(data, size));
    sysfile *mem = nullptr;
    if (sysfile_openptrsize(bytes.data(), int64_t(bytes.size()), 0, &mem) != 0) return 0;
    // An opened collective owns the file from here (its last holder closes it).
    xpcoll *c = xpcoll_opensysfile("Zipped.kvf", kiv::fourcc("kv@c"), mem, 0, 0, nullptr);
    if (!c) {
        sysfile_close(mem);
    } else {
        xpcoll_reference(c);
        if (c->temppath) {
            char folder[PATH_NAME_MAX] = "";
            if (path_toabsolutesystempath(c->temppath, "", folder) == 0 && folder[0]) no_links_below(folder);
        }
        xpcoll_dereference(c);
    }
    if (items_in(process) != before) kiv::fuzz::fail("the process folder changed", "", process.string());
    if (items_in(process.parent_path()) != around) kiv::fuzz::fail("an item beside the process folder", "", "");
    kiv::fuzz::drop_posts();
    return 0;
}
