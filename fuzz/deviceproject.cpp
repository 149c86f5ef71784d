// Device projects: the input is the project dictionary a device file carries
// (JSON; "@OUTSIDE@" stands for the absolute name of a folder of the user's
// beside the device file). It is put into a device file's patcher, the device
// is loaded as the program loads one and freed. Whatever the dictionary says
// (a development folder, organizing, items), loading a device changes nothing
// in that folder: a change ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kiv/kiv.h"
#include "kiv/path.h"
#include "patcher/loading.h"
#include "support/fuzzsupport.h"

namespace {

namespace fs = std::filesystem;

// Everything below a folder, links not followed: relative name -> kind and bytes.
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root, ec).string();
        fs::file_status st = fs::symlink_status(it->path(), ec);
        if (fs::is_symlink(st)) {
            out[rel] = "link";
        } else if (fs::is_directory(st)) {
            out[rel] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            out[rel] = "file " + bytes.str();
        }
    }
    return out;
}

void put(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

struct Outside {
    fs::path root;
    std::map<std::string, std::string> before;
};

const Outside &outside() {
    static const Outside made = [] {
        Outside o;
        o.root = fs::path(kiv::fuzz::folder()) / "outside";
        std::error_code ec;
        fs::create_directories(o.root / "lib", ec);
        fs::create_directories(o.root / "media", ec);
        put(o.root / "take.wav", "RIFF take");
        put(o.root / "song.kivpat", "{ \"patcher\" : {} }");
        put(o.root / "notes.txt", "notes");
        put(o.root / "data.json", "{}");
        put(o.root / "lib" / "kick.wav", "RIFF kick");
        put(o.root / "media" / "loop.kivpat", "{}");
        o.before = tree(o.root);
        return o;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const Outside &o = outside();
    std::string project = kiv::fuzz::text_of(data, size);
    const std::string mark = "@OUTSIDE@";
    for (size_t at = project.find(mark); at != std::string::npos; at = project.find(mark, at + o.root.string().size()))
        project.replace(at, mark.size(), o.root.string());
    std::string patcher = R"({"patcher":{"rect":[50,50,300,200],"boxes":[],"project":)" + project + "}}";
    std::string file =
        kiv::devicefile_encode(kiv::type_code("aaaa"), nullptr, patcher.data(), uint32_t(patcher.size()));
    kiv::fuzz::open_as_patcher("Lead.akvd", kiv::type_code("akvd"), reinterpret_cast<const uint8_t *>(file.data()),
                               file.size());
    kiv::fuzz::drop_posts();
    if (tree(o.root) != o.before) {
        std::fprintf(stderr, "fuzz: loading a device changed the folder its project names\n");
        std::abort();
    }
    return 0;
}
