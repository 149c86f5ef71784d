// Tests of the service registry: every subsystem that is built fills its own
// entries, and every entry still at its default answers the provider's
// failure value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/services.h"
#include "kiv/symbol.h"

namespace {

// Subsystems above the kernel that are built into this program. Add a
// subsystem here when it is built: its seams must then be filled.
const std::set<int> built_subsystems = {};

std::vector<kiv::ServiceSeam> all_seams() {
    std::vector<kiv::ServiceSeam> seams;
    kiv::services_foreach(
        [](const kiv::ServiceSeam &seam, void *arg) {
            static_cast<std::vector<kiv::ServiceSeam> *>(arg)->push_back(seam);
        },
        &seams);
    return seams;
}

TEST(SeamsTest, BuiltSubsystemsFillTheirOwnSeams) {
    auto seams = all_seams();
    ASSERT_FALSE(seams.empty());
    for (const auto &seam : seams) {
        if (!built_subsystems.count(seam.subsystem)) continue;
        EXPECT_NE(*seam.slot, seam.fallback) << seam.name << " of subsystem " << seam.subsystem
                                             << " is still at its default";
    }
}

// Calls the default of each seam and tells whether it answered failure
// without side effects the caller could mistake for success.
const std::map<std::string, std::function<bool()>> &default_checks() {
    static const std::map<std::string, std::function<bool()>> checks = {
        {"files.fileformat_removesuffix",
         [] {
             char name[] = "thing.ext";
             return kiv::services().files.fileformat_removesuffix(name, 0) == 0 && std::strcmp(name, "thing.ext") == 0;
         }},
        {"files.path_normalize_nfc",
         [] {
             char name[] = "abc";
             kiv::services().files.path_normalize_nfc(name, sizeof name);
             return std::strcmp(name, "abc") == 0;
         }},
        {"files.locatefile",
         [] {
             char path[16] = "unchanged";
             uint32_t type = 0;
             uint32_t types[1] = {0};
             return kiv::services().files.locatefile("x", types, 1, path, sizeof path, &type) == -1;
         }},
        {"files.path_opensysfile",
         [] {
             sysfile *f = reinterpret_cast<sysfile *>(1);
             return kiv::services().files.path_opensysfile("x", 0, &f, 1) != 0 && f == nullptr;
         }},
        {"files.path_createsysfile",
         [] {
             sysfile *f = reinterpret_cast<sysfile *>(1);
             return kiv::services().files.path_createsysfile("x", 0, 0, &f) != 0 && f == nullptr;
         }},
        {"files.path_deletefile", [] { return kiv::services().files.path_deletefile("x", 0) == -1; }},
        {"files.path_topotentialname",
         [] {
             char dst[8] = "old";
             return kiv::services().files.path_topotentialname(0, "x", dst, sizeof dst, 1) != 0 && dst[0] == 0;
         }},
        {"files.locatefile_search",
         [] {
             short path = 0;
             uint32_t type = 0;
             return kiv::services().files.locatefile_search("x", &path, &type, nullptr, 0, 0) != 0;
         }},
        {"files.locatefile_plain",
         [] {
             short path = 0;
             return kiv::services().files.locatefile_plain("x", &path) != 0;
         }},
        {"app.loader_loadexternal", [] { return kiv::services().app.loader_loadexternal("/nonexistent") == -1; }},
        {"styles.attr_isstyleable", [] { return kiv::services().styles.attr_isstyleable(nullptr) == 0; }},
        {"patcher.jbox_get_patcher", [] { return kiv::services().patcher.jbox_get_patcher(nullptr) == nullptr; }},
        {"patcher.jpatcher_error_obtrusive_internal",
         [] {
             kiv::services().patcher.jpatcher_error_obtrusive_internal(nullptr, nullptr, "text");
             return true;
         }},
        {"patcher.jpatcher_get_toppatcher",
         [] { return kiv::services().patcher.jpatcher_get_toppatcher(nullptr) == nullptr; }},
        {"boxes.defaults_registerclassattr",
         [] {
             kiv::services().boxes.defaults_registerclassattr(nullptr, nullptr);
             return true;
         }},
        {"objects.error_sendtosubscribers",
         [] {
             kiv::services().objects.error_sendtosubscribers(nullptr, "text");
             return true;
         }},
        {"parameters.class_parameter_init",
         [] {
             kiv::services().parameters.class_parameter_init(nullptr);
             return true;
         }},
        {"parameters.object_parameter_init_flags",
         [] {
             kiv::services().parameters.object_parameter_init_flags(nullptr, -1, 0);
             return true;
         }},
        {"console.nametab_filename",
         [] { return kiv::services().console.nametab_filename(gensym("anything")) == nullptr; }},
        {"collectives.locatelibrary",
         [] {
             char path[16] = "";
             return kiv::services().collectives.locatelibrary("x", path, sizeof path) == -1;
         }},
    };
    return checks;
}

TEST(SeamsTest, EveryDefaultAnswersTheFailureValue) {
    for (const auto &seam : all_seams()) {
        if (*seam.slot != seam.fallback) continue;  // filled by its subsystem
        auto it = default_checks().find(seam.name);
        ASSERT_NE(it, default_checks().end()) << "no check for the default of " << seam.name;
        EXPECT_TRUE(it->second()) << seam.name;
    }
}

}  // namespace
