/*
 * Sets up the surroundings a fuzz input runs in and the helpers that feed it. The first start()
 * makes a temporary folder and keeps its name in a function-local static, which folder() and
 * write_file() then read, so start() has to come before either. Later calls to start() do nothing,
 * so files written for one input are still there for the next unless replaced or removed.
 */
#include "support/fuzzsupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/console.h"
#include "runtime/startup.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

#if KIV_FUZZ_UI
#include <juce_events/juce_events.h>

#include "app/eventhandler.h"
#include "app/stages.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#endif

namespace kiv::fuzz {

namespace {

namespace fs = std::filesystem;

// Empty until start() has made the folder; remove_folder() relies on that to delete nothing.
std::string &folder_name() {
    static std::string name;
    return name;
}

void remove_folder() {
    std::error_code ec;
    if (!folder_name().empty()) fs::remove_all(folder_name(), ec);
}

void drop(const kivwindow_post *, void *) {}

}  // namespace

const std::string &folder() { return folder_name(); }

void start() {
    static const bool once = [] {
        char pattern[] = "/tmp/kivfuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        // Touching the static before atexit() matters: exit work runs in reverse order, so
        // remove_folder() still finds the string alive.
        folder_name() = pattern;
        std::atexit(remove_folder);
        std::error_code ec;
        fs::path root = pattern;
        fs::create_directories(root / "home", ec);
        fs::create_directories(root / "files", ec);
        // Both variables must be set before the runtime starts, so that what start-up looks up
        // through them lands in the temporary folder.
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
#if KIV_FUZZ_UI
        fs::create_directories(root / "app" / "resources" / "packages", ec);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        std::ofstream((root / "app" / "kiv").string()).put('\n');
        kiv::StartupOptions options;
        options.executable = (root / "app" / "kiv").string();
        kiv::startup_set_options(options);
        kiv::startup_run_stage1();
        kiv::startup_run_stage2();
        kiv::kivapplication_start();
#else
        kiv::kernel_start();
#endif
        drop_posts();
        return true;
    }();
    (void)once;
}

void drop_posts() { console_drain(&drop, nullptr); }

bool write_at(const std::string &name, const uint8_t *data, size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return bool(out);
}

// The id answered is that of the containing folder, not the file: for "input.txt" it stands for
// "files", and callers pass the leaf name beside it.
short write_file(const char *leaf, const uint8_t *data, size_t size) {
    fs::path file = fs::path(folder()) / "files" / leaf;
    if (!write_at(file.string(), data, size)) return 0;
    short path = 0;
    char name[PATH_NAME_MAX] = "";
    if (path_frompathname(file.c_str(), &path, name) != 0) return 0;
    return path;
}

#if KIV_FUZZ_UI
void open_as_patcher(const char *leaf, uint32_t type, const uint8_t *data, size_t size) {
    short path = write_file(leaf, data, size);
    if (!path) return;
    void *p = kiv::fileload_dispatch(leaf, path, type, 0, nullptr, 0);
    if (p && kiv::object_is_valid(p)) object_free(p);
}
#endif

// The sizes count whole strings, but %s stops at a zero byte: "a\0b" is reported as 3 bytes and
// printed as "a".
void fail(const char *what, const std::string &expected, const std::string &got) {
    std::fprintf(stderr, "fuzz: %s\n--- expected (%zu bytes)\n%s\n--- got (%zu bytes)\n%s\n", what, expected.size(),
                 expected.c_str(), got.size(), got.c_str());
    std::abort();
}

void send_name(void *x, const char *selector, const char *leaf) {
    atom a;
    atom_setsym(&a, gensym(leaf));
    object_method_typed(x, gensym(selector), 1, &a, nullptr);
}

}  // namespace kiv::fuzz
