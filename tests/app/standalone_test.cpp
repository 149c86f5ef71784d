// Tests of the standalone helpers: the collective's name for a program file,
// the one-copy class, a box's scripting name and the shortcut list. Starting
// a program as a standalone is tested end to end (tests/e2e).
#include <gtest/gtest.h>

#include "app/standalone.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/kiv.h"

extern "C" long patcher_boxname(void *, void *box, symbol **out);

namespace kiv::test {
namespace {

TEST(StandaloneTest, TheCollectiveIsNamedAfterTheProgram) {
    const struct {
        const char *exe, *collective;
    } cases[] = {{"/opt/apps/Drone", "Drone.kvf"},
                 {"/opt/apps/Drone.exe", "Drone.kvf"},   // an application suffix goes
                 {"/opt/apps/Drone.v2", "Drone.v2.kvf"},  // any other suffix stays
                 {"Tool", "Tool.kvf"}};
    for (const auto &c : cases) EXPECT_EQ(standalone_collectivename(c.exe), c.collective) << c.exe;
}

TEST(StandaloneTest, BoxNamesOneCopyAndShortcuts) {
    symbol *kept = gensym("kept");
    EXPECT_EQ(patcher_boxname(nullptr, nullptr, &kept), -1);
    EXPECT_EQ(kept, gensym("kept"));
    EXPECT_EQ(patcher_boxname(nullptr, reinterpret_cast<void *>(1), nullptr), -1);

    onecopy_initclass();
    onecopy_initclass();
    ASSERT_NE(class_getifloaded(gensym("box"), gensym("onecopy")), nullptr);
    void *x = object_new_typed(gensym("box"), gensym("onecopy"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    object_free(x);

    long before = standalone_shortcutcount();
    atom one[1];
    atom_setsym(&one[0], gensym("k"));
    standalone_shortcut(nullptr, gensym("shortcut"), 1, one);  // fewer than two atoms: nothing
    EXPECT_EQ(standalone_shortcutcount(), before);
    atom av[4];
    atom_setsym(&av[0], gensym("k"));
    atom_setsym(&av[1], gensym("open"));
    atom_setlong(&av[2], 3);
    atom_setsym(&av[3], gensym("files"));
    standalone_shortcut(nullptr, gensym("shortcut"), 4, av);
    ASSERT_EQ(standalone_shortcutcount(), before + 1);
    EXPECT_STREQ(standalone_shortcuttext(before)->name, "open 3 files");
}

}  // namespace
}  // namespace kiv::test
