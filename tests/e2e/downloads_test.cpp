// Downloaded documents opened in the program as it ships, each with a HOME,
// configuration and runtime folder of its own: a device whose zipped folders
// together unpack to more than a document may, a device naming the user's own
// project of its name as its development folder, a program whose temporary
// folder another user made first, and a package that would fill the path
// table. What the program says is read from its output; what it wrote from
// the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "patcher/loading.h"
#include "support/ui/zipbytes.h"

extern char **environ;

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program, started with its output in files and the test's environment
// changed by `env` ("NAME=value"; "NAME=" leaves NAME out).
class Launch {
public:
    Launch(const fs::path &exe, const std::vector<std::string> &args, const fs::path &cwd,
        const std::vector<std::string> &env, const fs::path &out)
        : out_(out) {
        std::vector<std::string> argv{exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> vars;
        for (char **e = environ; e && *e; ++e) {
            std::string s = *e;
            vars[s.substr(0, s.find('='))] = s;
        }
        for (const std::string &s : env) {
            const std::string name = s.substr(0, s.find('='));
            if (s.size() == name.size() + 1)
                vars.erase(name);
            else
                vars[name] = s;
        }
        std::vector<std::string> entries;
        for (auto &[name, entry] : vars) entries.push_back(entry);
        std::vector<char *> a, e;
        for (std::string &s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string &s : entries) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Launch() {
        if (alive()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    std::string out() const { return slurp(out_); }
    bool alive() {
        if (pid_ <= 0 || ended_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            ended_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        return !ended_;
    }
    // Polls the output until it holds text (false when the program ended or time ran out first).
    bool said(const std::string &text, std::chrono::seconds limit = 90s) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if (out().find(text) != std::string::npos) return true;
            if (!alive()) break;
        }
        return out().find(text) != std::string::npos;
    }
    // The most memory the program has held so far (kB), from the system.
    long peak_kb() const {
        std::istringstream in(slurp("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    int quit() {
        if (alive()) kill(pid_, SIGTERM);
        for (auto end = Clock::now() + 60s; alive() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
        return ended_ ? status_ : -2;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// ---- the files the test makes, byte by byte ----

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string tagged(const char *tag, const std::string &data) { return std::string(tag, 4) + be32(uint32_t(8 + data.size())) + data; }
std::string text_chunk(const char *tag, const std::string &text) {
    std::string d = text + '\0';
    d.resize((d.size() + 3) / 4 * 4, '\0');
    return tagged(tag, d);
}

struct Entry {
    std::string name, bytes;
    const char *type;
    uint32_t flags = 0;
};

// A device file: a collective of the entries, the first of which is the
// device's patcher.
std::string device_of(const std::vector<Entry> &entries) {
    std::string body, list;
    uint32_t offset = 16;
    for (const Entry &e : entries) {
        list += tagged("dire", tagged("type", e.type) + text_chunk("fnam", e.name) +
                                   tagged("sz32", be32(uint32_t(e.bytes.size()))) + tagged("of32", be32(offset)) +
                                   tagged("vers", be32(0)) + tagged("flag", be32(e.flags)) +
                                   tagged("mdat", be32(3800000000u)));
        body += e.bytes;
        offset += uint32_t(e.bytes.size());
    }
    const std::string coll = tagged("kv@c", be32(0) + be32(offset)) + body + tagged("dlst", list);
    return devicefile_encode(0x61616161u, nullptr, coll.data(), uint32_t(coll.size()));
}

// A device patcher whose project names a development path (type 0: none).
std::string device_patcher(long devpathtype, const std::string &devpath, const std::string &deviceid = "") {
    return R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [], "project": {"version": 1,
        "akvdtype": 1633771873, "devpathtype": )" +
           std::to_string(devpathtype) + R"(, "devpath": ")" + devpath + R"(", )" +
           (deviceid.empty() ? std::string() : R"("deviceid": ")" + deviceid + R"(", )") + R"("contents": {}}}})";
}

// Every item below a folder with its kind and contents.
std::map<std::string, std::string> contents(const fs::path &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        out[fs::relative(it->path(), root).string()] =
            std::to_string(st.st_mtim.tv_sec) + (S_ISDIR(st.st_mode) ? " folder" : " " + slurp(it->path()));
    }
    return out;
}

// Bytes of disk the files below a folder take.
uint64_t disk_used(const fs::path &root) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0) n += uint64_t(st.st_blocks) * 512;
    }
    return n;
}

class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv_ = fs::path(KIV_TEST_PROGRAM).parent_path() / "kiv";
        if (!fs::exists(kiv_)) GTEST_SKIP() << "the kiv program is not built";
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        char tmpl[] = "/tmp/kiv-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_ = tmpl;
        home_ = temp_ / "home";
        for (const fs::path &d : {home_ / "Downloads", temp_ / "config", temp_ / "run", temp_ / "tmp"})
            fs::create_directories(d);
        chmod((temp_ / "run").c_str(), 0700);
    }
    void TearDown() override {
        if (temp_.empty()) return;
        if (HasFailure()) {
            std::printf("kept %s\n", temp_.c_str());
            return;
        }
        // Folders another user owns are removed like the test's own.
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }
    std::unique_ptr<Launch> open(const std::vector<std::string> &args, const std::string &tag,
                              std::vector<std::string> env = {}) {
        std::vector<std::string> all = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (temp_ / "run").string(),
                                        "TMPDIR=" + (temp_ / "tmp").string(), "XDG_DOCUMENTS_DIR="};
        all.insert(all.end(), env.begin(), env.end());
        return std::make_unique<Launch>(kiv_, args, home_ / "Downloads", all, temp_ / (tag + ".out"));
    }
    fs::path kiv_, temp_, home_;
};

// A 1 MB device with four zipped folders of 200 MB each: what they unpack to
// together is bounded (two of them, 400 MB, are unpacked), the others are
// refused naming the device, and the program's memory stays small.
TEST_F(DownloadsTest, ADevicesZippedFoldersTogetherUnpackToABoundedTotal) {
    const std::string zeros = deflated_zeros(200);
    const uint32_t crc = zeros_crc(200);
    std::vector<Entry> entries{{"Synth.kivpat", device_patcher(0, "."), "JSON", 0x10}};
    for (int i = 0; i < 4; ++i) {
        const std::string folder = "bank" + std::to_string(i);
        entries.push_back(
            {folder + "/zipfolder", raw_zip({RawMember{folder + "/zeros.bin", zeros, 8, 200u << 20, crc}}), "fold"});
    }
    const fs::path device = home_ / "Downloads" / "Synth.akvd";
    std::ofstream(device, std::ios::binary) << device_of(entries);
    ASSERT_LT(fs::file_size(device), 2u << 20);

    auto app = open({device.string()}, "synth");
    EXPECT_TRUE(app->said("already unpacked for Synth.akvd that is more than the 512.0 MB one document may unpack to"))
        << app->out();
    EXPECT_TRUE(app->said("the zipped folder bank3 could not be unpacked")) << app->out();
    const long peak = app->peak_kb();
    const uint64_t used = disk_used(temp_ / "run") + disk_used(temp_ / "tmp");
    std::printf("peak memory of the program: %ld kB; disk used by its temporary folders: %llu MB\n", peak,
                static_cast<unsigned long long>(used >> 20));
    EXPECT_LE(used, uint64_t(512) << 20);
    EXPECT_GE(used, uint64_t(400) << 20) << "the first two folders are unpacked";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1024L * 1024) << "peak memory " << peak << " kB";
    EXPECT_EQ(app->quit(), 0);
}

// Devices whose zipped folder is an archive of two members with 65,000-byte
// names (260 KB), or of 125 empty members that would make 3,750 folders: the
// archive is refused naming it and the bound, no folder of it is made and the
// program's memory stays small.
TEST_F(DownloadsTest, ALongNameOrFolderBombArchiveIsRefusedAndMakesNothing) {
    auto names = [](size_t n, const std::function<std::string(size_t)> &make) {
        std::vector<RawMember> members;
        for (size_t i = 0; i < n; ++i) members.push_back(stored(make(i), ""));
        return raw_zip(members);
    };
    auto parts = [](const std::string &part, size_t times) {
        std::string s = "bomb/";
        for (size_t i = 0; i < times; ++i) s += part + "/";
        return s;
    };
    const struct Case {
        const char *what;
        std::string zip;
        const char *said;
    } cases[] = {
        {"two names of 65,000 bytes",
         names(2, [&](size_t i) { return parts(std::string(8, char('a' + i)), 7221) + "xxxxxx"; }),
         "zip archive bomb.zip: member 1 has a name of 65000 bytes, longer than the 1024 a name may be"},
        {"125 empty members making 3,750 folders",
         names(125, [&](size_t i) { return parts("f" + std::to_string(i), 30) + "empty"; }),
         "zip archive bomb.zip: it makes more than 2000 folders"},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path device = home_ / "Downloads" / "Bomb.akvd";
        std::ofstream(device, std::ios::binary)
            << device_of({{"Bomb.kivpat", device_patcher(0, "."), "JSON", 0x10}, {"bomb/zipfolder", c.zip, "fold"}});
        auto app = open({device.string()}, "bomb" + std::to_string(run++));
        EXPECT_TRUE(app->said(c.said)) << app->out();
        EXPECT_TRUE(app->said("the zipped folder bomb could not be unpacked")) << app->out();
        const long peak = app->peak_kb();
        std::printf("%s: peak memory of the program: %ld kB\n", c.what, peak);
        EXPECT_LT(peak, 512L * 1024) << "peak memory " << peak << " kB";
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(temp_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            EXPECT_NE(it->path().filename(), "bomb") << it->path();
        EXPECT_EQ(app->quit(), 0);
    }
}

// ~/Downloads/Song.akvd names the user's own project of that name as its
// development folder. The project was never exported as this device: the
// path is not used, the console says why, and nothing in the project changes.
// A device carrying the identity the project recorded when it was exported is
// honoured there.
TEST_F(DownloadsTest, ADeviceNamingTheUsersOwnProjectChangesNothingInIt) {
    const fs::path project = home_ / "Documents" / "kiv" / "Projects" / "Song";
    fs::create_directories(project / "data");
    std::ofstream(project / "Song.kivproj") << R"({"name": "Song", "version": 1, "contents": {}})";
    std::ofstream(project / "data" / "notes.txt") << "my notes";
    const auto before = contents(project);
    const fs::path device = home_ / "Downloads" / "Song.akvd";
    std::ofstream(device, std::ios::binary) << device_of({{"Song.kivpat", device_patcher(1, "../Documents/kiv/Projects/Song", "d1e5"), "JSON", 0x10},
                                                          {"notes.txt", "planted", "TEXT"},
                                                          {"planted.kivpat", R"({"patcher": {"boxes": []}})", "JSON"}});
    auto app = open({device.string()}, "song");
    EXPECT_TRUE(app->said("development path ../Documents/kiv/Projects/Song of the device Song.akvd is not used (it is "
                          "not this device's project: no project there was exported as this device)"))
        << app->out();
    EXPECT_EQ(app->quit(), 0);
    EXPECT_EQ(app->out().find("unfreeze complete"), std::string::npos) << app->out();
    EXPECT_EQ(contents(project), before);

    // The same project once it was exported as the device: its file records
    // the identity the device carries.
    std::ofstream(project / "Song.kivproj") << R"({"name": "Song", "version": 1, "deviceid": "d1e5", "contents": {}})";
    auto again = open({device.string()}, "song-own");
    EXPECT_TRUE(again->said("unfreeze complete")) << again->out();
    EXPECT_EQ(again->quit(), 0);
    EXPECT_TRUE(fs::exists(project / "planted.kivpat"));
}

// Another user ("nobody") made the program's temporary folder in the system's
// temporary folder first, and there is no runtime folder: the program says
// so, makes a private folder of its own beside it and unpacks the device's
// zipped folder there; nothing goes into the other user's folder.
TEST_F(DownloadsTest, ATemporaryFolderTakenByAnotherUserIsSaidAndAvoided) {
    const passwd *nobody = getpwnam("nobody");
    if (!nobody || getuid() != 0) GTEST_SKIP() << "needs root and a user nobody";
    const fs::path tmp = temp_ / "tmp";
    const fs::path taken = tmp / ("kiv64-" + os::executable_key(home_.string()).substr(0, 8));
    fs::create_directories(taken);
    ASSERT_EQ(chown(taken.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    chmod(taken.c_str(), 0777);
    chmod(tmp.c_str(), 01777);

    const fs::path device = home_ / "Downloads" / "Pad.akvd";
    std::ofstream(device, std::ios::binary)
        << device_of({{"Pad.kivpat", device_patcher(0, "."), "JSON", 0x10},
                      {"sounds/zipfolder", zip_of({{"sounds/readme.txt", "pad sounds"}}), "fold"}});
    auto app = open({device.string()}, "pad", {"XDG_RUNTIME_DIR="});
    ASSERT_TRUE(app->said("xpcoll: the temporary folder " + taken.string() +
                          " cannot be used (it belongs to another user); "))
        << app->out();
    // The zipped folder is unpacked in a folder of the user's own.
    fs::path unpacked;
    for (auto end = Clock::now() + 60s; unpacked.empty() && Clock::now() < end; std::this_thread::sleep_for(100ms)) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename() == "readme.txt") unpacked = it->path();
    }
    ASSERT_FALSE(unpacked.empty()) << app->out();
    EXPECT_EQ(slurp(unpacked), "pad sounds");
    const std::string made = unpacked.string().substr(0, unpacked.string().find('/', tmp.string().size() + 1));
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(made, taken.string());
    EXPECT_TRUE(fs::is_empty(taken));
    EXPECT_EQ(app->out().find("could not be unpacked"), std::string::npos) << app->out();
    EXPECT_EQ(app->quit(), 0);
}

// A 222 KB package of 600 chains of 61 folders copied into the Packages
// folder: at this start and the next the user's own patcher in the documents
// folder still opens, and the console names the package whose folders were
// left out.
TEST_F(DownloadsTest, APackageThatWouldFillThePathTableLeavesTheUsersFilesOpening) {
    const fs::path docs = home_ / "Documents" / "kiv";
    const fs::path package = docs / "Packages" / "Flood";
    for (int c = 0; c < 600; ++c) {
        fs::path chain = package / "patchers" / ("c" + std::to_string(c));
        for (int d = 1; d < 61; ++d) chain /= "d";
        fs::create_directories(chain);
    }
    std::ofstream(package / "package-info.json") << R"({"name": "Flood", "version": "1.0"})";
    fs::create_directories(docs / "mine");
    std::ofstream(docs / "mine" / "mine.kivpat") << R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print mine", "patching_rect": [10, 60, 80, 22]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
    for (const char *run : {"first", "next"}) {
        SCOPED_TRACE(run);
        auto app = open({(docs / "mine" / "mine.kivpat").string()}, run);
        EXPECT_TRUE(app->said("mine: bang", 120s)) << app->out();
        EXPECT_TRUE(app->said("package Flood: folders more than 16 levels deep are not on the search path"))
            << app->out();
        EXPECT_EQ(app->out().find("in the path table"), std::string::npos) << app->out();
        EXPECT_EQ(app->quit(), 0);
    }
}

}  // namespace
}  // namespace kiv::test
