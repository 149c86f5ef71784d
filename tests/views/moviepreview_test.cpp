// The video owner's pictures and live preview over real movie files (MJPEG
// written through FFmpeg): a still frame of 160 x 120 made once and kept as a
// JPEG in the cache folder, the preview's size after a synchronous read, and
// starting and stopping previews of two files.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "browser/browsermodel.h"
#include "data/data_internal.h"
#include "browser/fileowners.h"
#include "files/tempfiles.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "support/tempfolder.h"
#include "support/ui/moviefiles.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// The preferences folder (and with it the cache folder) inside the test's folder.
std::string g_prefs;
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

class MoviePreviewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        fileowners_install();
        lib = folder.add_folder("movies");
        path_addpath(lib, 0, 0);
        g_prefs = folder.folder(folder.add_folder("prefs"));
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        kivcache_reset_for_tests();
    }
    void TearDown() override {
        kivcache_reset_for_tests();
        preferences_folder_hook = saved_hook;
        path_removepath(lib);
        ViewTest::TearDown();
    }
    std::string movie(const char *name, int w, int h, unsigned rgb) {
        const std::string file = folder.file(lib, name);
        EXPECT_TRUE(write_mjpeg_movie(file, w, h, 10, rgb)) << name;
        return file;
    }
    void *owner(const char *ns) { return categoryowner_find(S("browser_video"), S(ns)); }
    TempFolder folder;
    short lib = 0;
    bool (*saved_hook)(char *, size_t, bool) = nullptr;
};

TEST_F(MoviePreviewTest, AStillFrameIsMadeOnceAndKeptInTheCache) {
    movie("i94blue.avi", 640, 480, 0x0000ff);
    void *o = owner("i94stills");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    jgraphics_surface *s = nullptr;
    object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(0)), const_cast<char *>("i94blue.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), &s);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->image.getWidth(), 160);
    EXPECT_EQ(s->image.getHeight(), 120);
    const juce::Colour c = s->image.getPixelAt(80, 60);
    EXPECT_LT(c.getRed(), 40);
    EXPECT_GT(c.getBlue(), 200) << "blue";
    jgraphics_surface_destroy(s);
    const short cache = kivcache_getpath();
    ASSERT_NE(cache, 0);
    char name[] = "i94blue.avi.jpg";
    EXPECT_TRUE(path_exists(cache, name)) << "written to the cache folder";
    // The movie gone, the second request still answers: from the JPEG.
    juce::File(folder.file(lib, "i94blue.avi")).deleteFile();
    s = nullptr;
    object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(1)), const_cast<char *>("i94blue.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), &s);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->image.getPixelAt(80, 60).getBlue(), 200);
    jgraphics_surface_destroy(s);
    path_deletefile(name, cache);
    // A name with a folder in it makes no cache file.
    s = nullptr;
    object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(2)), const_cast<char *>("../i94blue.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), &s);
    if (s) jgraphics_surface_destroy(s);
    char dotted[] = "../i94blue.avi.jpg";
    EXPECT_FALSE(path_exists(cache, dotted));
}

TEST_F(MoviePreviewTest, SynchronousReadsScaleToTheSizeLimitAndPreviewsSwitchFiles) {
    struct Case {
        const char *name;
        int w, h;
        long dim[2];
        bool scaled;
    } cases[] = {{"i94a.avi", 640, 480, {160, 120}, true},
                 {"i94b.avi", 480, 640, {120, 160}, true},
                 {"i94c.avi", 100, 60, {0, 0}, false}};
    for (const Case &c : cases) movie(c.name, c.w, c.h, 0x00ff00);
    void *o = owner("i94previews");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    void *m = video_categoryowner_movie(o);
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>(c.name),
                      reinterpret_cast<void *>(intptr_t(lib)), reinterpret_cast<void *>(intptr_t(1)));
        EXPECT_EQ(video_categoryowner_current(o), S(c.name)) << "the new file is current";
        EXPECT_NE(object_attr_getlong(m, S("movie_isplaying")), 0) << "and started";
        if (std::string(c.name) == "i94a.avi") {
            // The preview's cell: the movie's current frame at the preview size.
            jgraphics_surface *s = nullptr;
            object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>(c.name),
                          reinterpret_cast<void *>(intptr_t(lib)), &s);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->image.getWidth(), 160);
            EXPECT_GT(s->image.getPixelAt(80, 60).getGreen(), 200);
            jgraphics_surface_destroy(s);
        }
        if (c.scaled) {
            long dim[2] = {0, 0};
            object_attr_getlong_array(m, S("dim"), 2, dim);
            EXPECT_EQ(dim[0], c.dim[0]);
            EXPECT_EQ(dim[1], c.dim[1]);
            EXPECT_EQ(object_attr_getlong(m, S("adapt")), 0);
        } else {
            EXPECT_EQ(object_attr_getlong(m, S("adapt")), 1) << "keeps its own size";
        }
    }
    // A stop for a file that is not current changes nothing.
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>("i94a.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), reinterpret_cast<void *>(intptr_t(0)));
    EXPECT_NE(object_attr_getlong(m, S("movie_isplaying")), 0);
    EXPECT_EQ(video_categoryowner_current(o), S("i94c.avi"));
    // Its own stop does.
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>("i94c.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), reinterpret_cast<void *>(intptr_t(0)));
    EXPECT_EQ(object_attr_getlong(m, S("movie_isplaying")), 0);
    object_method(o, S("close"));
}

TEST_F(MoviePreviewTest, AnAsynchronousReadIsReportedOnTheMainThread) {
    movie("i94async.avi", 320, 240, 0xff0000);
    void *o = owner("i94async");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    void *m = video_categoryowner_movie(o);
    ASSERT_NE(m, nullptr);
    object_attr_setsym(m, S("engine"), S("avf"));
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(0)),
                  const_cast<char *>("i94async.avi"), reinterpret_cast<void *>(intptr_t(lib)),
                  reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(video_categoryowner_current(o), S("i94async.avi"));
    long dim[2] = {0, 0};
    object_attr_getlong_array(m, S("dim"), 2, dim);
    EXPECT_EQ(dim[0], 160);
    EXPECT_EQ(dim[1], 120);
    // The worker's read ends; its notice arrives on the main thread.
    for (int i = 0; i < 100 && object_attr_getfloat(m, S("duration")) == 0; i++) {
        juce::Thread::sleep(10);
        sched_runqueue();
    }
    EXPECT_GT(object_attr_getfloat(m, S("duration")), 0);
    long md[2] = {0, 0};
    object_attr_getlong_array(m, S("movie_dim"), 2, md);
    EXPECT_EQ(md[0], 320);
    EXPECT_EQ(md[1], 240);
    object_method(o, S("close"));
}

}  // namespace
}  // namespace kiv::test
