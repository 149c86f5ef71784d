// Translation tables (".csv" or plain text) of a translation folder, read as
// start-up reads the chosen translation; then interface texts and formats
// pass through them (a translated format is used only when its conversions
// match the original's). The first input byte picks the table's kind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/preferences.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "support/fuzzsupport.h"

namespace {

namespace fs = std::filesystem;

// The translations folder (with the folder "fr" in it) and the choice of "fr"
// in the preferences: made once.
short translations_folder() {
    static short id = [] {
        fs::path root = fs::path(kiv::fuzz::folder()) / "files" / "translations";
        std::error_code ec;
        fs::create_directories(root / "fr", ec);
        const uint8_t none = 0;
        kiv::fuzz::write_at((root / "folder").string(), &none, 0);
        short prefs = 0;
        char name[PATH_NAME_MAX];
        if (preferences_path(nullptr, 1, &prefs) == 0 &&
            path_toabsolutesystempath(prefs, "translation2.kivpref", name) == 0) {
            const char choice[] = R"({"current_translation": "fr"})";
            kiv::fuzz::write_at(name, reinterpret_cast<const uint8_t *>(choice), sizeof choice - 1);
        }
        short path = 0;
        char leaf[PATH_NAME_MAX];
        if (path_frompathname((root / "folder").c_str(), &path, leaf) != 0) return short(0);
        return path;
    }();
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size < 1 || size > 64 * 1024) return 0;
    short folder = translations_folder();
    if (!folder) return 0;
    fs::path fr = fs::path(kiv::fuzz::folder()) / "files" / "translations" / "fr";
    std::error_code ec;
    fs::remove(fr / "table.csv", ec);
    fs::remove(fr / "table.txt", ec);
    kiv::fuzz::write_at((fr / (data[0] & 1 ? "table.txt" : "table.csv")).string(), data + 1, size - 1);
    kiv::translation_reset_for_tests();
    kiv::translation_init(folder);
    str_tr("Open");
    gensym_tr("New Patcher");
    char buffer[KIV_SPRINTF_TR_MAX];
    sprintf_tr(buffer, "%s: no such translation", "xx");
    sprintf_tr(buffer, "%ld objects in %s", 12L, "patcher");
    sprintf_tr(buffer, "%.2f%% done", 50.0);
    snprintf_tr(buffer, 8, "%d of %d", 1, 2);
    kiv::translation_reset_for_tests();
    kiv::fuzz::drop_posts();
    return 0;
}
