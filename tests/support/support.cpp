// The test binaries' main: starts the kernel once, then runs the tests.
#include "support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/console.h"
#include "runtime/startup.h"
#include "kiv/attribute.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv::test {

std::vector<Post> drain_posts() {
    std::vector<Post> out;
    console_drain(
        [](const kivwindow_post *p, void *arg) {
            auto *v = static_cast<std::vector<Post> *>(arg);
            v->push_back(Post{p->kind, p->text ? p->text : "", p->object, p->name ? p->name->name : ""});
        },
        &out);
    return out;
}

void clear_posts() { (void)drain_posts(); }

bool has_post(const std::vector<Post> &posts, const std::string &text, int kind) {
    for (const auto &p : posts)
        if (p.text == text && (kind < 0 || p.kind == kind)) return true;
    return false;
}

std::string attr_text(void *object, const char *name) {
    long ac = 0;
    atom *av = nullptr;
    if (!object || object_attr_getvalueof(object, gensym(name), &ac, &av) != KIV_ERR_NONE) return {};
    std::string out;
    char *text = nullptr;
    long size = 0;
    if (ac > 0 && av && atom_gettext(ac, av, &size, &text, 0) == KIV_ERR_NONE && text) {
        out = text;
        sysmem_freeptr(text);
    }
    if (av) sysmem_freeptr(av);
    return out;
}

}  // namespace kiv::test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The program's own files (preferences, recent items, recovery logs) go
    // to a folder of this run unless the caller chose one: a test run leaves
    // nothing in the user's own preferences.
    std::string config;
    if (!std::getenv("XDG_CONFIG_HOME")) {
        char pattern[] = "/tmp/kiv-tests-config-XXXXXX";
        if (mkdtemp(pattern)) {
            config = pattern;
            setenv("XDG_CONFIG_HOME", pattern, 1);
        }
    }
    kiv::kernel_start();
    kiv::test::clear_posts();
    const int status = RUN_ALL_TESTS();
    if (!config.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(config, ec);
    }
    return status;
}
