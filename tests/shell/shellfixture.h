// The shell tests' fixture: empty command tables, a stand-in bound to "kiv",
// and the interface file of tests/fixtures/shell loaded from a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "os/testanswer.h"
#include "shell/shell_internal.h"
#include "shell/shelldoubles.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {

inline std::string fixture_text(const std::string &name) {
    std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/shell/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::shell_reset();
        os::testanswer_clear();
        app = std::make_unique<ShellTarget>("kiv");
        clear_posts();
    }
    void TearDown() override {
        EXPECT_EQ(os::testanswer_pending(), 0u) << "a queued answer was not used";
        os::testanswer_clear();
        shell::shell_reset();
        app.reset();
    }

    // Loads the fixture interface file; answers jmenu_interface_fromfile's result.
    long load(const std::string &name = "kivinterface.json") {
        paths.write(paths.default_path(), "kivinterface.json", fixture_text(name));
        return jmenu_interface_fromfile("kivinterface.json", paths.default_path());
    }

    static t_menu *menu(const char *name) { return jmenu_lookup(gensym(name)); }
    static t_jmenuitem *item(t_menu *m, size_t index) {
        return (m && index < m->items->size()) ? (*m->items)[index] : nullptr;
    }
    // The first command item of a command in a menu.
    static t_jmenuitem *item_of(t_menu *m, const char *command) {
        for (t_jmenuitem *i : *m->items)
            if (i->kind == 1 && i->command && i->command->message == gensym(command)) return i;
        return nullptr;
    }
    // An item's native text as the menu layer keeps it.
    static std::string native_text(t_jmenuitem *i) {
        if (!i || !i->parent) return "?";
        char buf[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(i->parent->native, i->position, buf);
        return buf;
    }
    static std::string native_text(t_menu *m, long position) {
        char buf[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(m->native, position, buf);
        return buf;
    }
    static bool native_enabled(t_jmenuitem *i) { return os::menu_item(i->parent->native, i->position)->enabled; }
    static bool native_checked(t_jmenuitem *i) { return os::menu_item(i->parent->native, i->position)->checked; }

    TempFolder paths;
    std::unique_ptr<ShellTarget> app;
};

}  // namespace kiv::test
