// What a project keeps of the window that shows it: the window's place when it
// closes, and the layout hook when its view's rectangle changes.
#include <gtest/gtest.h>

#include "appfixture.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/symbol.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "projects/project.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

project *g_laidout = nullptr;

class ProjectWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        patcher_classes_init();
        project_init();
        short song = paths.add_folder("Song");
        paths.write(song, "Song.kivproj", "{ \"autoorganize\" : 0 }");
        p = project_new(S("Song"), song, 1);
        ASSERT_NE(p, nullptr);
        window = object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr);
        ASSERT_NE(window, nullptr);
        object_method(window, S("vis"));
        view = jpatcher_get_firstview(window);
        ASSERT_NE(view, nullptr);
        p->window = window;
        p->windowview = view;
        object_attach_byptr(p, window);
        object_attach_byptr(p, view);
    }
    void TearDown() override {
        project_setwindowlayout(nullptr);
        if (p) {
            p->window = p->windowview = nullptr;
            p->openitems = 1;  // kept by the test, not freed from the queue
            object_free(p);
        }
        AppTest::TearDown();
    }
    TempFolder paths;
    project *p = nullptr;
    void *window = nullptr, *view = nullptr;
};

TEST_F(ProjectWindowTest, TheViewsRectangleReachesTheLayoutAndIsKeptWhenTheWindowCloses) {
    g_laidout = nullptr;
    project_setwindowlayout([](project *x) { g_laidout = x; });
    const rect r{40, 60, 320, 480};
    object_attr_set_rect(view, S("rect"), &r);
    EXPECT_EQ(g_laidout, p);
    p->openitems = 1;  // an open item keeps the project when its window goes
    object_free(window);
    EXPECT_EQ(p->window, nullptr);
    EXPECT_DOUBLE_EQ(p->viewrect[2], 320);
    EXPECT_DOUBLE_EQ(p->viewrect[3], 480);
    // The rectangle is what the project file keeps.
    dictionary *d = project_serialize(p);
    ASSERT_NE(d, nullptr);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, S("viewrect"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(&av[2]), 320);
    object_free(d);
}

}  // namespace
}  // namespace kiv::test
