// The video owner's pictures and live preview over real movie files (MJPEG
// written through FFmpeg): a still frame of 160 x 120 made once and kept as a
// JPEG in the cache folder, the preview's size after a synchronous read, and
// starting and stopping previews of two files.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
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

// Interned, so symbols can be compared by pointer, as the checks of the current file do.
symbol *S(const char *s) { return gensym(s); }

// The preferences folder (and with it the cache folder) inside the test's folder.
std::string g_prefs;
// Writes g_prefs into dst, cut to size if it is too long, and ignores the last argument. It takes
// no context, which is why the folder is kept in a global.
bool prefs_hook(char *dst, size_t size, bool) {
    std::snprintf(dst, size, "%s", g_prefs.c_str());
    return true;
}

// Gives each test an empty movie folder on the search path and a cache folder of its own, so the
// number of stills found depends only on that test. The owner under test is reached through
// messages, as the browser would send them.
class MoviePreviewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        fileowners_install();
        lib = folder.add_folder("movies");
        path_addpath(lib, 0, 0);
        // Must be filled before the hook is installed below, because the hook reads it whenever it
        // is called.
        g_prefs = folder.folder(folder.add_folder("prefs"));
        saved_hook = preferences_folder_hook;
        preferences_folder_hook = &prefs_hook;
        // Reset once the hook is in place, so the cache is set up again inside the test's folder.
        // TearDown resets it as well, so that later tests do not go on using this folder.
        kivcache_reset_for_tests();
    }
    void TearDown() override {
        kivcache_reset_for_tests();
        preferences_folder_hook = saved_hook;
        path_removepath(lib);
        ViewTest::TearDown();
    }
    // Writes a movie of one plain colour, given as 0xRRGGBB, into the library folder. A failed
    // write is reported under the file's name but does not stop the test.
    std::string movie(const char *name, int w, int h, unsigned rgb) {
        const std::string file = folder.file(lib, name);
        EXPECT_TRUE(write_mjpeg_movie(file, w, h, 10, rgb)) << name;
        return file;
    }
    void *owner(const char *ns) { return categoryowner_find(S("browser_video"), S(ns)); }
    TempFolder folder;
    short lib = 0;
    // The hook found at SetUp, put back in TearDown.
    bool (*saved_hook)(char *, size_t, bool) = nullptr;
};

// The still frames in the cache folder, by leaf name.
std::vector<std::string> cached_stills() {
    char folder[PATH_SYSPATH_MAX] = "";
    char none[] = "";
    std::vector<std::string> out;
    // A folder that cannot be resolved gives an empty list, which the callers' size checks then
    // report.
    if (path_toabsolutesystempath(kivcache_getpath(), none, folder) != 0) return out;
    for (const auto &f : juce::File(folder).findChildFiles(juce::File::findFiles, false, "*.jpg"))
        out.push_back(f.getFileName().toStdString());
    // The order in which a folder is listed is not fixed; sorting lets two listings be compared
    // for equality.
    std::sort(out.begin(), out.end());
    return out;
}

// Makes a still, asks again from another row, then asks with a path in the name, comparing the
// listing of the cache folder after each step.
TEST_F(MoviePreviewTest, AStillFrameIsMadeOnceAndKeptInTheCache) {
    movie("i94blue.avi", 640, 480, 0x0000ff);
    void *o = owner("i94stills");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    // object_method takes untyped arguments, so the row and folder numbers travel as pointer-sized
    // values and the picture comes back through the last one. It stays null when there is no
    // still; otherwise the caller must destroy it.
    auto still = [&](long row, const char *name, short folder) {
        jgraphics_surface *s = nullptr;
        object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(row)), const_cast<char *>(name),
                      reinterpret_cast<void *>(intptr_t(folder)), &s);
        return s;
    };
    jgraphics_surface *s = still(0, "i94blue.avi", lib);
    ASSERT_NE(s, nullptr);
    // 640 x 480 is reduced by four on both sides, which keeps its shape.
    EXPECT_EQ(s->image.getWidth(), 160);
    EXPECT_EQ(s->image.getHeight(), 120);
    // The centre, well inside the plain colour. The limits are loose because MJPEG and JPEG are
    // both lossy and the blue does not come back exact.
    const juce::Colour c = s->image.getPixelAt(80, 60);
    EXPECT_LT(c.getRed(), 40);
    EXPECT_GT(c.getBlue(), 200) << "blue";
    jgraphics_surface_destroy(s);
    ASSERT_NE(kivcache_getpath(), 0);
    const std::vector<std::string> first = cached_stills();
    ASSERT_EQ(first.size(), 1u) << "written to the cache folder";
    // Only the start is fixed: the movie's full name and a dot, with something more before the
    // extension.
    EXPECT_EQ(first[0].rfind("i94blue.avi.", 0), 0u) << first[0];
    // The second request answers the same still from the cache: no second file.
    s = still(1, "i94blue.avi", lib);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->image.getPixelAt(80, 60).getBlue(), 200);
    jgraphics_surface_destroy(s);
    // The row differs from the first request but the file does not, so the row plays no part in
    // finding the still.
    EXPECT_EQ(cached_stills(), first);
    // A name with a folder in it makes no cache file.
    s = still(2, "../i94blue.avi", lib);
    // A picture or none is accepted here; what counts is that the cache listing below is
    // unchanged.
    if (s) jgraphics_surface_destroy(s);
    EXPECT_EQ(cached_stills(), first);
}

// One file name stands for three different movies in turn, each a different plain colour, so a
// still taken from the wrong one shows up as the wrong colour.
TEST_F(MoviePreviewTest, StillsAreKeptPerMovieNotPerName) {
    void *o = owner("i94identity");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    auto colour_of = [&](long row, const char *name, short folder) {
        jgraphics_surface *s = nullptr;
        object_method(o, S("supplyimage"), reinterpret_cast<void *>(intptr_t(row)), const_cast<char *>(name),
                      reinterpret_cast<void *>(intptr_t(folder)), &s);
        // Stands for "no still": its alpha is 0, which the last check of the test looks for.
        if (!s) return juce::Colours::transparentBlack;
        const juce::Colour c = s->image.getPixelAt(80, 60);
        jgraphics_surface_destroy(s);
        return c;
    };
    movie("i94same.avi", 320, 240, 0x0000ff);
    EXPECT_GT(colour_of(0, "i94same.avi", lib).getBlue(), 200);
    // A movie of the same name in another folder has its own still.
    const short other = folder.add_folder("more");
    // Written directly because movie() writes to the library folder. This folder is not on the
    // search path; the request names it by its id.
    ASSERT_TRUE(write_mjpeg_movie(folder.file(other, "i94same.avi"), 320, 240, 10, 0x00ff00));
    const juce::Colour green = colour_of(1, "i94same.avi", other);
    EXPECT_GT(green.getGreen(), 200);
    EXPECT_LT(green.getBlue(), 60);
    // The movie edited in place (another picture, another size): a new still.
    ASSERT_TRUE(write_mjpeg_movie(folder.file(lib, "i94same.avi"), 640, 480, 12, 0xff0000));
    // Same name and same folder as the first request, so only the changed file can make the answer
    // red instead of the blue kept earlier.
    const juce::Colour red = colour_of(2, "i94same.avi", lib);
    EXPECT_GT(red.getRed(), 200);
    EXPECT_LT(red.getBlue(), 60);
    // Blue, green and red. The blue still of the overwritten movie stays in the folder but is no
    // longer handed out.
    EXPECT_EQ(cached_stills().size(), 3u);
    // A movie that is gone has no still.
    juce::File(folder.file(lib, "i94same.avi")).deleteFile();
    // Stills of this name are still in the cache, but without the movie none of them may be used.
    EXPECT_EQ(colour_of(3, "i94same.avi", lib).getAlpha(), 0);
}

// Plays three movies one after another through one owner and checks the size each is shown at,
// then checks that a stop counts only for the file that is current.
TEST_F(MoviePreviewTest, SynchronousReadsScaleToTheSizeLimitAndPreviewsSwitchFiles) {
    struct Case {
        const char *name;
        int w, h;
        // The expected preview size, at most 160 on the longer side: 640 x 480 gives 160 x 120 and
        // 480 x 640 gives 120 x 160. Not used for the small movie, which keeps its own size.
        long dim[2];
        bool scaled;
    } cases[] = {{"i94a.avi", 640, 480, {160, 120}, true},
                 {"i94b.avi", 480, 640, {120, 160}, true},
                 {"i94c.avi", 100, 60, {0, 0}, false}};
    for (const Case &c : cases) movie(c.name, c.w, c.h, 0x00ff00);
    void *o = owner("i94previews");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    // Fetched once: the owner uses this same movie object for every file it previews.
    void *m = video_categoryowner_movie(o);
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are a null pointer, the row, the file name, the folder and a final 1 to
        // start or 0 to stop.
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
            // With a size set by the preview the movie must not adapt to its file; the 100 x 60
            // movie below the limit has this on instead.
            EXPECT_EQ(object_attr_getlong(m, S("adapt")), 0);
        } else {
            EXPECT_EQ(object_attr_getlong(m, S("adapt")), 1) << "keeps its own size";
        }
    }
    // A stop for a file that is not current changes nothing.
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>("i94a.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), reinterpret_cast<void *>(intptr_t(0)));
    // The loop ended with "i94c.avi" playing, so a stop that names "i94a.avi" comes too late and
    // must not touch it.
    EXPECT_NE(object_attr_getlong(m, S("movie_isplaying")), 0);
    EXPECT_EQ(video_categoryowner_current(o), S("i94c.avi"));
    // Its own stop does.
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(3)), const_cast<char *>("i94c.avi"),
                  reinterpret_cast<void *>(intptr_t(lib)), reinterpret_cast<void *>(intptr_t(0)));
    EXPECT_EQ(object_attr_getlong(m, S("movie_isplaying")), 0);
    object_method(o, S("close"));
}

// Here the read finishes after "playpreview" has returned, so the test checks first what is known
// at once and then waits for the rest.
TEST_F(MoviePreviewTest, AnAsynchronousReadIsReportedOnTheMainThread) {
    movie("i94async.avi", 320, 240, 0xff0000);
    void *o = owner("i94async");
    ASSERT_NE(o, nullptr);
    object_method(o, S("results_customize"), nullptr);
    void *m = video_categoryowner_movie(o);
    ASSERT_NE(m, nullptr);
    // Chosen before the preview starts, since it decides how the file will be read.
    object_attr_setsym(m, S("engine"), S("avf"));
    object_method(o, S("playpreview"), nullptr, reinterpret_cast<void *>(intptr_t(0)),
                  const_cast<char *>("i94async.avi"), reinterpret_cast<void *>(intptr_t(lib)),
                  reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(video_categoryowner_current(o), S("i94async.avi"));
    long dim[2] = {0, 0};
    // Read straight after the start, before any waiting: the preview size, half of 320 x 240, is
    // already set.
    object_attr_getlong_array(m, S("dim"), 2, dim);
    EXPECT_EQ(dim[0], 160);
    EXPECT_EQ(dim[1], 120);
    // The worker's read ends; its notice arrives on the main thread.
    for (int i = 0; i < 100 && object_attr_getfloat(m, S("duration")) == 0; i++) {
        juce::Thread::sleep(10);
        // Runs the queued work on this thread; without it the notice would not be delivered and
        // the duration would stay 0. With 10 ms of sleep in each of at most 100 rounds, the wait
        // is given up after about a second.
        sched_runqueue();
    }
    EXPECT_GT(object_attr_getfloat(m, S("duration")), 0);
    long md[2] = {0, 0};
    // The file's own size, known after the read, as opposed to "dim", the size of the preview.
    object_attr_getlong_array(m, S("movie_dim"), 2, md);
    EXPECT_EQ(md[0], 320);
    EXPECT_EQ(md[1], 240);
    object_method(o, S("close"));
}

}  // namespace
}  // namespace kiv::test
