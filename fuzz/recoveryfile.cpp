// Crash-recovery files, as start-up finds them after a run that did not end
// cleanly: the input up to its first zero byte is the recovery file
// ("workspace-<id>.json" of an instance that is gone), the rest the undo log
// its entries may name ("stack-2000-01-01_00-00-00.log"). Start-up recovers
// the entries (the preference says "Always"); the patchers it restores are
// freed afterwards.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcherqueries.h"
#include "support/fuzzsupport.h"

namespace {

void collect(void *patcher, void *data) { static_cast<std::set<void *> *>(data)->insert(patcher); }

std::set<void *> live_patchers() {
    std::set<void *> out;
    jpatcher_eachlive(&collect, &out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 128 * 1024) return 0;
    const std::string folder = kiv::recovery_folder();
    if (folder.empty()) return 0;
    const std::string all = kiv::fuzz::text_of(data, size);
    const size_t split = all.find('\0');
    const std::string file = all.substr(0, split);
    const std::string log = split == std::string::npos ? std::string() : all.substr(split + 1);
    preferences_setsym(gensym("crashrecovery"), gensym("Always"));
    // Process id 1 runs no instance of the program: its file is stale.
    const std::string name = folder + "/workspace-1.json";
    if (!kiv::fuzz::write_at(name, reinterpret_cast<const uint8_t *>(file.data()), file.size())) return 0;
    if (!log.empty())
        kiv::fuzz::write_at(folder + "/stack-2000-01-01_00-00-00.log", reinterpret_cast<const uint8_t *>(log.data()),
                            log.size());
    const std::set<void *> before = live_patchers();
    workspace_recovery_startup();
    std::vector<void *> made;
    for (void *p : live_patchers())
        if (!before.count(p) && !jpatcher_get_parentpatcher(p)) made.push_back(p);
    for (void *p : made)
        if (kiv::object_is_valid(p)) object_free(p);
    kiv::fuzz::drop_posts();
    return 0;
}
