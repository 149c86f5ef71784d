// The kiv executable. Until the application shell exists it starts the
// kernel, writes what was posted to standard output and exits.
#include <cstdio>

#include "app/loader.h"
#include "console/console.h"
#include "files/search_internal.h"
#include "kernel/startup.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "objects/dict.h"
#include "os/fs.h"

int main() {
    kiv::kernel_start();
    kiv::app_loader_install();
    // The search path from the application's folder, then its file cache, so
    // that class lookup finds libraries such as yaml.kve64 beside the program.
    kiv::path_startup(kiv::os::dirs_executable().c_str());
    kiv::pathcache_build();
    kiv::dict_initclass();  // the built-in "dict" and "dictwrap" classes
    patcher_classes_init();  // the patcher model's and interface classes, once the paths are known
    post("Kiv kernel started: %lld symbols in memory", static_cast<long long>(symboltable_count()));
    kiv::console_drain(
        [](const kivwindow_post *p, void *) {
            static const char *const kinds[] = {"", "error: ", "warning: ", "bug: "};
            const char *kind = (p->kind >= 0 && p->kind <= 3) ? kinds[p->kind] : "";
            const char *name = (p->name && p->name->name[0]) ? p->name->name : nullptr;
            if (name)
                std::printf("%s: %s%s\n", name, kind, p->text ? p->text : "");
            else
                std::printf("%s%s\n", kind, p->text ? p->text : "");
        },
        nullptr);
    return 0;
}
