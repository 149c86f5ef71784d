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
#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace {

// Subsystems above the kernel that are built into this program. Add a
// subsystem here when it is built: its seams must then be filled.
const std::set<int> built_subsystems = {};
// Entries filled by a subsystem that is only partly built: these must be filled.
const std::set<std::string> built_seams = {
    "files.path_normalize_nfc",       "files.path_opensysfile",  "files.path_createsysfile",
    "files.path_deletefile",          "files.path_topotentialname", "files.fileformat_removesuffix",
    "files.locatefile",               "files.locatefile_search", "files.locatefile_plain",
};

// Entries filled by the start-up of UI-level subsystems, which a kernel-level
// process never runs (the patcher and box subsystems' patcher_classes_init;
// tests/patcher/symbols_test.cpp checks that it fills them): here they keep
// their defaults.
const std::set<std::string> ui_startup_seams = {
    "patcher.jbox_get_patcher",
    "patcher.jpatcher_error_obtrusive_internal",
    "patcher.jpatcher_get_toppatcher",
    "boxes.jbox_get_fontname",
    "boxes.jbox_get_fontsize",
};

// Collects the registry's entries into a vector so that the tests can use plain loops. What is
// stored is a copy of the seam record, but its slot is still a pointer into the service table, so
// a test that reads *seam.slot sees what the entry holds at that moment, not what it held when the
// list was made.
std::vector<kiv::ServiceSeam> all_seams() {
    std::vector<kiv::ServiceSeam> seams;
    kiv::services_foreach(
        [](const kiv::ServiceSeam &seam, void *arg) {
            // The callback captures nothing and gets the vector through the untyped arg pointer,
            // so this cast must name exactly the type whose address is passed as the last argument
            // of services_foreach.
            static_cast<std::vector<kiv::ServiceSeam> *>(arg)->push_back(seam);
        },
        &seams);
    return seams;
}

// Picks the seams that are expected to be filled, either by the number of their subsystem or by
// their own full name, and fails for those whose slot still equals the fallback. With
// built_subsystems empty, the nine names in built_seams alone decide what is checked.
TEST(SeamsTest, BuiltSubsystemsFillTheirOwnSeams) {
    auto seams = all_seams();
    // The loop below has nothing to compare when the list is empty and would then pass, so an
    // empty registry has to fail here.
    ASSERT_FALSE(seams.empty());
    for (const auto &seam : seams) {
        // One match is enough: a seam is skipped when neither its subsystem number nor its name is
        // listed. For example "files.locatefile" is checked because of its name, while
        // "files.path_copytotempfile" is in neither set and is passed over.
        if (!built_subsystems.count(seam.subsystem) && !built_seams.count(seam.name)) continue;
        // Being filled is judged by comparing the slot with the fallback. Nothing is called, so
        // this says that another function was installed, not that it works.
        EXPECT_NE(*seam.slot, seam.fallback) << seam.name << " of subsystem " << seam.subsystem
                                             << " is still at its default";
    }
}

// The reverse of the test above: the five names in ui_startup_seams must still hold their
// fallback. Moving such a start-up into the kernel makes this fail, and the names then belong in
// the sets of filled seams instead. Because they stay at their defaults here,
// EveryDefaultAnswersTheFailureValue also runs their checks.
TEST(SeamsTest, UiStartupSeamsAreNotFilledByTheKernel) {
    for (const auto &seam : all_seams())
        if (ui_startup_seams.count(seam.name)) EXPECT_EQ(*seam.slot, seam.fallback) << seam.name;
}

// Calls the default of each seam and tells whether it answered failure
// without side effects the caller could mistake for success.
const std::map<std::string, std::function<bool()>> &default_checks() {
    // Built once, on the first call, and then shared by reference, so an iterator from one call
    // may be compared with end() from another. The key must match seam.name exactly, group and dot
    // included. The lambdas go through kiv::services() when they run, so a check tests the default
    // only while the entry has not been filled.
    static const std::map<std::string, std::function<bool()>> checks = {
        {"files.fileformat_removesuffix",
         [] {
             // A writable array, since the function works on the text in place. The answer 0 has
             // to go with an unchanged name: "thing.ext" must keep its suffix.
             char name[] = "thing.ext";
             return kiv::services().files.fileformat_removesuffix(name, 0) == 0 && std::strcmp(name, "thing.ext") == 0;
         }},
        {"files.path_normalize_nfc",
         [] {
             // No answer is looked at here, so the buffer is the evidence: the default has to
             // leave "abc" as it was, which lets a caller go on with the text it passed in.
             char name[] = "abc";
             kiv::services().files.path_normalize_nfc(name, sizeof name);
             return std::strcmp(name, "abc") == 0;
         }},
        {"files.locatefile",
         [] {
             char path[16] = "unchanged";
             uint32_t type = 0;
             uint32_t types[1] = {0};
             // The answer -1 alone decides. The path and type variables give the call proper
             // places to write to, and what they hold afterwards is not examined.
             return kiv::services().files.locatefile("x", types, 1, path, sizeof path, &type) == -1;
         }},
        {"files.path_opensysfile",
         [] {
             // The pointer starts as 1, a value that is neither null nor usable, to tell a cleared
             // output from an untouched one. If the default failed but left f alone, f would still
             // be 1 and the check would fail. It must not be dereferenced.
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
             // The buffer starts with text so that clearing it shows: dst[0] goes from 'o' to 0. A
             // caller that ignores the error then finds an empty name instead of an old one.
             char dst[8] = "old";
             return kiv::services().files.path_topotentialname(0, "x", dst, sizeof dst, 1) != 0 && dst[0] == 0;
         }},
        {"files.locatefile_search",
         [] {
             short path = 0;
             uint32_t type = 0;
             // Any nonzero answer counts as failure here, unlike the checks that ask for exactly
             // -1.
             return kiv::services().files.locatefile_search("x", &path, &type, nullptr, 0, 0) != 0;
         }},
        {"files.locatefile_plain",
         [] {
             short path = 0;
             return kiv::services().files.locatefile_plain("x", &path) != 0;
         }},
        {"files.path_copytotempfile",
         [] {
             // Both outputs start with values that differ from the expected ones, 7 and "old", so
             // the check passes only if the default resets the path to 0 and empties the name as
             // well as answering an error.
             short outpath = 7;
             char name[8] = "old";
             return kiv::services().files.path_copytotempfile(1, "x", &outpath, name, sizeof name) != 0 &&
                    outpath == 0 && name[0] == 0;
         }},
        {"app.loader_loadexternal", [] { return kiv::services().app.loader_loadexternal("/nonexistent") == -1; }},
        {"app.systemfont_getname", [] { return kiv::services().app.systemfont_getname() == nullptr; }},
        {"app.template_apply",
         [] {
             kiv::services().app.template_apply(nullptr, nullptr);  // does nothing, answers nothing
             // There is no answer to compare, so the check is that the call comes back at all when
             // given null pointers. The other entries that end in a plain return true work the
             // same way.
             return true;
         }},
        {"platform.base64_encode_bio",
         [] {
             // Text and length start as 1 and 5 and must come back as null and 0, so that a failed
             // encoding leaves no pointer that a caller might read or free.
             char *text = reinterpret_cast<char *>(1);
             long length = 5;
             const unsigned char bytes[2] = {1, 2};
             return kiv::services().platform.base64_encode_bio(bytes, 2, &text, &length) != 0 && text == nullptr &&
                    length == 0;
         }},
        {"boxes.jbox_get_fontname", [] { return kiv::services().boxes.jbox_get_fontname(nullptr) == nullptr; }},
        {"boxes.jbox_get_fontsize", [] { return kiv::services().boxes.jbox_get_fontsize(nullptr) == 0; }},
        {"shell.jcolor_lookup",
         [] {
             // Here the outputs must be left alone, the opposite of the file and encoding checks
             // above. A caller may put its own colour in the array first and keep it when the
             // lookup answers 0; the 9s show whether the default wrote over it.
             double on[4] = {9, 9, 9, 9};
             long flags = 9;
             return kiv::services().shell.jcolor_lookup(gensym("x"), on, nullptr, &flags) == 0 && on[0] == 9 &&
                    flags == 9;
         }},
        {"outside.image_installed", [] { return kiv::services().outside.image_installed(0) == 0; }},
        {"outside.image_surface_create_from_file",
         [] { return kiv::services().outside.image_surface_create_from_file("x.png", -1) == nullptr; }},
        {"outside.movie_frameasjsurface",
         [] { return kiv::services().outside.movie_frameasjsurface("/x.mov") == nullptr; }},
        {"outside.visualizers_count", [] { return kiv::services().outside.visualizers_count() == 0; }},
        {"outside.visualizers_activate",
         [] {
             kiv::services().outside.visualizers_activate(nullptr, 0, 0, 1);
             return true;
         }},
        {"outside.visualizers_paintchannels",
         [] {
             kiv::services().outside.visualizers_paintchannels(nullptr, 0, 1, nullptr, nullptr, 10, 10, 10, 0);
             return true;
         }},
        {"outside.visualizers_getname",
         [] {
             char name[8] = "";
             kiv::services().outside.visualizers_getname(nullptr, 0, name, sizeof name);
             return name[0] == 0;
         }},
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
        {"parameters.param_hub", [] { return kiv::services().parameters.param_hub(nullptr) == nullptr; }},
        {"parameters.param_hub_getbankname",
         [] { return kiv::services().parameters.param_hub_getbankname(nullptr, 0) == nullptr; }},
        {"parameters.param_hub_getbankparams",
         [] {
             // The atoms are given no values, so the default has to write the full count of eight
             // that is passed in. A caller can then show the names without first asking whether
             // there is a bank.
             atom names[8];
             kiv::services().parameters.param_hub_getbankparams(nullptr, 0, 8, names);
             // Compares symbols by pointer, which works because gensym gives the same symbol for
             // the same text. The tag is tested first, since value.s has a meaning only for a
             // symbol atom.
             for (const atom &a : names)
                 if (a.tag != atomtype_sym || a.value.s != gensym("-")) return false;
             return true;
         }},
        {"parameters.param_hub_nextbankindex",
         [] { return kiv::services().parameters.param_hub_nextbankindex(nullptr) == 0; }},
        {"parameters.param_hub_newbank",
         [] { return kiv::services().parameters.param_hub_newbank(nullptr, nullptr, 0, nullptr, 0, nullptr) == -1; }},
        {"parameters.param_hub_editbank",
         [] { return kiv::services().parameters.param_hub_editbank(nullptr, nullptr, 0, nullptr, 0, nullptr) == -1; }},
        {"parameters.param_hub_deletebank",
         [] { return kiv::services().parameters.param_hub_deletebank(nullptr, nullptr, 0) == -1; }},
        {"parameters.parameter_list_find",
         [] { return kiv::services().parameters.parameter_list_find(nullptr, gensym("p")) == nullptr; }},
        {"parameters.object_parameter_color_get",
         [] {
             // The preset colour has to survive a failed lookup, as in the jcolor_lookup check:
             // after the answer -1 the first component is still 0.5.
             double rgba[4] = {0.5, 0.5, 0.5, 0.5};
             return kiv::services().parameters.object_parameter_color_get(gensym("surface_bg"), rgba) == -1 &&
                    rgba[0] == 0.5;
         }},
        {"parameters.object_parameter_getcontextmenu",
         [] {
             long count = 0;
             return kiv::services().parameters.object_parameter_getcontextmenu(nullptr, &count, nullptr, nullptr,
                                                                               nullptr) == -1 &&
                    count == 0;
         }},
        {"parameters.object_parameter_contextmenuaction",
         [] { return kiv::services().parameters.object_parameter_contextmenuaction(nullptr, 0) == -1; }},
        {"parameters.parameter_map_add", [] { return kiv::services().parameters.parameter_map_add(nullptr, nullptr) == -1; }},
        {"parameters.parameter_map_remove",
         [] { return kiv::services().parameters.parameter_map_remove(nullptr, nullptr) == -1; }},
        {"parameters.parameter_map_update",
         [] { return kiv::services().parameters.parameter_map_update(nullptr, nullptr, nullptr) == -1; }},
        {"parameters.parameter_map_savetodictionary",
         [] { return kiv::services().parameters.parameter_map_savetodictionary(nullptr, nullptr) == -1; }},
        {"parameters.parameter_maps_get",
         [] { return kiv::services().parameters.parameter_maps_get(nullptr, 1) == nullptr; }},
        {"parameters.parameter_map_restorefromdictionary",
         [] { return kiv::services().parameters.parameter_map_restorefromdictionary(nullptr, nullptr, 0) == -1; }},
        {"snapshots.snapshotlist_fileusage",
         [] { return kiv::services().snapshots.snapshotlist_fileusage(nullptr, nullptr) == -1; }},
        {"console.nametab_filename",
         [] { return kiv::services().console.nametab_filename(gensym("anything")) == nullptr; }},
        {"collectives.locatelibrary",
         [] {
             char path[16] = "";
             return kiv::services().collectives.locatelibrary("x", path, sizeof path) == -1;
         }},
        {"collectives.xpcoll_openfile",
         [] {
             sysfile *f = reinterpret_cast<sysfile *>(1);
             return kiv::services().collectives.xpcoll_openfile("x", 10, &f, 1) != 0 && f == nullptr;
         }},
        {"collectives.xpcoll_locate",
         [] { return kiv::services().collectives.xpcoll_locate("x", 10, nullptr, 0, nullptr) == -1; }},
        {"collectives.xpcoll_locatefile",
         [] {
             short path = 0;
             uint32_t type = 0;
             char prefer = 0;
             return kiv::services().collectives.xpcoll_locatefile("x", 0, &path, &type, nullptr, 0, &prefer) == -1 &&
                    path == 0;
         }},
        {"collectives.xpcoll_locatefromcontext",
         [] {
             // The context name is passed as a writable array, not as a literal, because the
             // parameter takes a char pointer that is not const.
             char name[8] = "x";
             short path = 0;
             return kiv::services().collectives.xpcoll_locatefromcontext(name, &path, nullptr, nullptr, 0) == -1 &&
                    path == 0;
         }},
        {"collectives.project_fromcontext", [] { return kiv::services().collectives.project_fromcontext() == nullptr; }},
        {"collectives.project_locatefile",
         [] {
             char name[8] = "x";
             return kiv::services().collectives.project_locatefile(nullptr, name, nullptr, nullptr, nullptr, 0, 0) != 0;
         }},
        {"browser.path_singleton_add",
         [] {
             kiv::services().browser.path_singleton_add("/x");
             return true;
         }},
        {"browser.path_singleton_remove",
         [] {
             kiv::services().browser.path_singleton_remove("/x");
             return true;
         }},
        {"browser.path_singleton_exists", [] { return !kiv::services().browser.path_singleton_exists("/x"); }},
        {"graphics.jgraphics_image_surface_create_referenced",
         [] { return kiv::services().graphics.jgraphics_image_surface_create_referenced("x.png", -1) == nullptr; }},
        {"graphics.jgraphics_surface_reference",
         [] { return kiv::services().graphics.jgraphics_surface_reference(nullptr) == nullptr; }},
        {"graphics.jgraphics_surface_destroy",
         [] {
             kiv::services().graphics.jgraphics_surface_destroy(nullptr);
             return true;
         }},
        {"patcher.jpatcher_get_path", [] { return kiv::services().patcher.jpatcher_get_path(nullptr) == 0; }},
    };
    return checks;
}

// Runs the matching check for each seam that is still at its default. The lookup goes from the
// registry to the map, so a new seam without a check is reported, while a check whose seam has
// been filled simply does not run.
TEST(SeamsTest, EveryDefaultAnswersTheFailureValue) {
    for (const auto &seam : all_seams()) {
        // This skip is needed because the checks call through the service table. For a filled
        // entry they would reach the real function: the one for "files.path_deletefile", for
        // example, would ask for a file named "x" to be deleted.
        if (*seam.slot != seam.fallback) continue;  // filled by its subsystem
        auto it = default_checks().find(seam.name);
        // Must come before the use of it->second, which is not valid for end(). A missing check
        // ends the whole test here, so seams later in the list are not examined until one has been
        // added.
        ASSERT_NE(it, default_checks().end()) << "no check for the default of " << seam.name;
        EXPECT_TRUE(it->second()) << seam.name;
    }
}

}  // namespace
