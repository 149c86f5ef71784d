// The About window: opened by the kiv object's `about`, one window while it is
// open, built again after it was closed, titled and locked; the version line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/sysabout.h"
#include "appfixture.h"
#include "dataview/realinput.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/symbols.h"

namespace kiv::test {
namespace {

class SysAboutTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        patcher_classes_init();
    }
};

TEST_F(SysAboutTest, TheVersionLineNamesTheRelease) {
    char text[128];
    kiv_versionstring(text, sizeof text);
    EXPECT_STREQ(text, "Version 8.1.3 (kiv-linux) (64-bit windows)");
    char small[12];
    kiv_versionstring(small, sizeof small);
    EXPECT_STREQ(small, "Version 8.1");  // cut, never overrun
}

TEST_F(SysAboutTest, AboutOpensOneWindowAndBuildsItAgainAfterItClosed) {
    if (!gui_start()) GTEST_SKIP() << "no display";
    object_method_typed(kiv(), gensym("about"), 0, nullptr, nullptr);
    void *first = sysabout_patcher();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_attr_getlong(first, gensym("locked")), 1);
    EXPECT_STREQ(object_attr_getsym(first, gensym("title"))->name, "About Kiv 8");
    object_method_typed(kiv(), gensym("about"), 0, nullptr, nullptr);
    EXPECT_EQ(sysabout_patcher(), first);
    void *view = jpatcher_get_firstview(first);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(object_attr_getobj(view, gensym("owner")), nullptr);
    object_free(first);
    EXPECT_EQ(sysabout_patcher(), nullptr);
    void *owner = sysabout_open();
    void *second = sysabout_patcher();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(object_attr_getobj(jpatcher_get_firstview(second), gensym("owner")), owner);
    object_free(second);
}

}  // namespace
}  // namespace kiv::test
