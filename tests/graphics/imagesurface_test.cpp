// Image surfaces: sizes, pixels and locks, raw memory, scrolling, sharing by
// file name, and PNG (with its resolution chunk) and JPEG output.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "graphics/canvas.h"
#include "kernel/services.h"
#include "support/tempfolder.h"
#include "support/support.h"

namespace {

using kiv::test::Canvas;

// Puts four bytes together most significant first, the order PNG uses for its chunk lengths,
// fields and checksums. Each char goes through uint8_t before it is widened: where char is signed,
// a byte of 0x80 or more would otherwise spread ones over the higher bytes. The caller makes sure
// that at + 3 is still inside the string.
uint32_t be32(const std::string &s, size_t at) {
    return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) |
           ((uint32_t)(uint8_t)s[at + 2] << 8) | (uint8_t)s[at + 3];
}

TEST(ImageSurfaceCreate, SizesZeroBecomeOneNegativeMakeNothing) {
    jgraphics_surface *s = jgraphics_image_surface_create(0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 1);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 1);
    jgraphics_surface_destroy(s);
    EXPECT_EQ(jgraphics_image_surface_create(0, -1, 5), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create(0, 5, -1), nullptr);
    // Each side alone fits a 64-bit long, but the pixel count, 2^80, does not, so the size has to
    // be refused and not wrapped round to a small allocation.
    EXPECT_EQ(jgraphics_image_surface_create(0, 1L << 40, 1L << 40), nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(nullptr), 0);
}

TEST(ImageSurfacePixels, OutsideReadsTransparentAndWritesAreIgnored) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    // Starts as opaque white, so the zeros checked below can only come from get_pixel writing the
    // colour for a point outside the image.
    jrgba c = {1, 1, 1, 1};
    EXPECT_EQ(jgraphics_image_surface_get_pixel(s, -1, 0, &c), 0);
    EXPECT_EQ(c.red, 0);
    EXPECT_EQ(c.alpha, 0);
    // The columns run from 0 to 3, so x = 4 is the first one past the right edge.
    jgraphics_image_surface_set_pixel(s, 4, 0, {1, 0, 0, 1});
    jgraphics_image_surface_set_pixel(s, 1, 2, {1, 0, 0, 0.5});
    // The answer is the stored alpha byte: 0.5 * 255 = 127.5, kept as 128.
    EXPECT_EQ(jgraphics_image_surface_get_pixel(s, 1, 2, &c), 128);
    EXPECT_NEAR(c.red, 1, 0.01);  // read back unpremultiplied
    // The rectangle sticks out on all four sides and has to be cut down to the 4 by 4 image before
    // anything is cleared.
    jgraphics_image_surface_clear(s, -5, -5, 100, 100);
    EXPECT_EQ(jgraphics_image_surface_get_pixel(s, 1, 2, &c), 0);
    jgraphics_surface_destroy(s);
}

TEST(ImageSurfacePixels, LocksAreClippedToTheImage) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10);
    long linestride = 0, pixelstride = 0;
    unsigned char *p = jgraphics_image_surface_lockpixels(s, 2, 3, 4, 4, &linestride, &pixelstride);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pixelstride, 4);
    // Ten pixels of four bytes make 40, and a row may be padded beyond that. Callers must step by
    // the stride they are given, never by width * 4.
    EXPECT_GE(linestride, 40);
    p[3] = 255;  // alpha of (2, 3)
    jgraphics_image_surface_unlockpixels(s, p);
    jrgba c;
    EXPECT_EQ(jgraphics_image_surface_get_pixel(s, 2, 3, &c), 255);

    // Columns and rows -3 to 1 are asked for and only 0 and 1 exist, so a 2 by 2 lock is left
    // whose pointer is that of pixel (0, 0). The strides may be null when the caller does not want
    // them.
    unsigned char *clipped = jgraphics_image_surface_lockpixels_readonly(s, -3, -3, 5, 5, nullptr, nullptr);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(s->lock->width, 2);
    EXPECT_EQ(s->lock->height, 2);
    // Taken while the clipped lock is still held. Both begin at pixel (0, 0), so the address is
    // the same.
    EXPECT_EQ(clipped, jgraphics_image_surface_lockpixels(s, 0, 0, 1, 1, nullptr, nullptr));
    // Column 10 is the first one outside, so nothing is left after clipping and the answer is
    // null, not a pointer past the row.
    EXPECT_EQ(jgraphics_image_surface_lockpixels(s, 10, 0, 5, 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(jgraphics_image_surface_lockpixels(s, 0, 0, -1, 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(jgraphics_image_surface_lockpixels(nullptr, 0, 0, 1, 1, nullptr, nullptr), nullptr);
    // The lock is found through the surface, not through the pixel pointer, so null will do, and
    // this single call ends the two locks taken above.
    jgraphics_image_surface_unlockpixels_readonly(s, nullptr);
    EXPECT_EQ(s->lock, nullptr);
    jgraphics_surface_destroy(s);
}

// A global, because the release callback is a plain function that is given nothing but its
// argument. The test sets it to 0 before use.
int freed = 0;
void count_free(void *arg) {
    ++freed;
    std::free(arg);
}

TEST(ImageSurfaceRaw, PremultipliesInPlaceAndFreesThroughTheCallersFunction) {
    // On the heap because count_free hands the block to std::free.
    auto *pixels = static_cast<unsigned char *>(std::calloc(2 * 4, 1));
    // Two pixels, each stored as blue, green, red, alpha. The second has a colour but alpha 0.
    const unsigned char argb[8] = {200, 100, 50, 128, 10, 20, 30, 0};
    std::memcpy(pixels, argb, 8);
    freed = 0;
    jgraphics_surface *s = jgraphics_image_surface_create_for_data_premult(pixels, JGRAPHICS_FORMAT_ARGB32, 2, 1, 8,
                                                                           count_free, pixels);
    ASSERT_NE(s, nullptr);
    // Each colour byte is scaled by alpha / 255: 200 * 128 / 255 = 100.4 gives 100, 100 gives 50
    // and 50 gives 25. The caller's own block is read here, so the change was made in place and
    // not in a copy.
    EXPECT_EQ(pixels[0], 100);
    EXPECT_EQ(pixels[1], 50);
    EXPECT_EQ(pixels[2], 25);
    EXPECT_EQ(pixels[3], 128);
    EXPECT_EQ(pixels[4], 0);  // alpha 0 clears the colour
    EXPECT_EQ(s->image.getPixelData()->createType()->getTypeID(), 101);
    {
        // Drawing on the surface must reach the caller's block too: the blue square covers pixel
        // 1, whose blue is byte 4 and whose alpha is byte 7.
        jgraphics *g = jgraphics_create(s);
        jgraphics_set_source_rgb(g, 0, 0, 1);
        jgraphics_rectangle_fill_fast(g, 1, 0, 1, 1);
        jgraphics_destroy(g);
    }
    EXPECT_EQ(pixels[4], 255);
    EXPECT_EQ(pixels[7], 255);
    // This runs count_free on the block, so pixels must not be read from here on.
    jgraphics_surface_destroy(s);
    EXPECT_EQ(freed, 1);
}

TEST(ImageSurfaceRaw, RowsShorterThanTheirPixelsAreRefused) {
    unsigned char pixels[64] = {};
    // Four ARGB pixels need 4 * 4 = 16 bytes a row, and a stride of 8 would make the rows overlap.
    EXPECT_EQ(jgraphics_image_surface_create_for_data(pixels, JGRAPHICS_FORMAT_ARGB32, 4, 2, 8, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_for_data(nullptr, 0, 4, 2, 16, nullptr, nullptr), nullptr);
    // A width of 0 is refused for the caller's memory, whereas jgraphics_image_surface_create
    // raises it to 1.
    EXPECT_EQ(jgraphics_image_surface_create_for_data(pixels, 0, 0, 2, 16, nullptr, nullptr), nullptr);
    // RGB24 takes three bytes a pixel, so 4 * 3 = 12 is just enough. The buffer is on the stack
    // and there is no release function, so the surface has to go before the test returns.
    jgraphics_surface *rgb = jgraphics_image_surface_create_for_data(pixels, JGRAPHICS_FORMAT_RGB24, 4, 2, 12,
                                                                     nullptr, nullptr);
    ASSERT_NE(rgb, nullptr);
    jgraphics_surface_destroy(rgb);
}

TEST(ImageSurfaceScroll, ReportsTheAreaLeftToRedrawAndMovesPixels) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10);
    jgraphics_image_surface_set_pixel(s, 3, 0, {0, 1, 0, 1});
    jgraphics_path *left = nullptr;
    // Moving the whole image down by 2 uncovers rows 0 and 1, which come back as a path bounded by
    // (0, 0, 10, 2), and takes the green pixel from (3, 0) to (3, 2).
    jgraphics_image_surface_scroll(s, 0, 0, 10, 10, 0, 2, &left);
    ASSERT_NE(left, nullptr);
    const juce::Rectangle<float> bounds = left->path.getBounds();
    EXPECT_EQ(bounds, juce::Rectangle<float>(0, 0, 10, 2));
    jrgba c;
    EXPECT_EQ(jgraphics_image_surface_get_pixel(s, 3, 2, &c), 255);
    jgraphics_path_destroy(left);
    // left still holds the address of the path just destroyed, so the null below shows that the
    // call resets it even without a surface.
    jgraphics_image_surface_scroll(nullptr, 0, 0, 1, 1, 0, 0, &left);
    EXPECT_EQ(left, nullptr);
    jgraphics_surface_destroy(s);
}

TEST(ImageSurfaceTypes, ThirtyFourCodesWithFliTwice) {
    short count = 0;
    uint32_t *types = nullptr;
    // Starts at 1 so that the 0 checked below must have been written by the call. With that answer
    // the test leaves the list unfreed.
    char alloc = 1;
    jgraphics_getfiletypes(nullptr, &count, &types, &alloc);
    ASSERT_EQ(count, 34);
    EXPECT_EQ(alloc, 0);
    // A code packs four characters with the first in the highest byte, and a three-letter name is
    // filled up with a space.
    const uint32_t fli = ('F' << 24) | ('L' << 16) | ('I' << 8) | ' ';
    EXPECT_EQ(types[7], fli);
    EXPECT_EQ(types[30], fli);
    EXPECT_EQ(types[33], (uint32_t)(('s' << 24) | ('v' << 16) | ('g' << 8) | ' '));
}

TEST(ImageSurfaceWrite, PngCarriesItsResolutionBeforeTheFirstImageData) {
    kiv::test::TempFolder paths;
    Canvas c(6, 4);
    jgraphics_set_source_rgb(c.g, 1, 0, 0);
    jgraphics_paint(c.g);
    ASSERT_EQ(jgraphics_image_surface_writepng(c.surface, "out.png", paths.default_path(), 72), 0);
    const std::string png = paths.read(paths.default_path(), "out.png");
    // find gives the position of a chunk's type. Its length is in the four bytes before, its data
    // begins four bytes after, and its checksum follows the data.
    const size_t phys = png.find("pHYs"), idat = png.find("IDAT");
    ASSERT_NE(phys, std::string::npos);
    ASSERT_LT(phys, idat);
    // Nine bytes of data: two four-byte densities and one unit byte.
    EXPECT_EQ(be32(png, phys - 4), 9u);
    // PNG counts pixels per metre: 72 / 0.0254 = 2834.6, rounded to 2835.
    EXPECT_EQ(be32(png, phys + 4), 2835u);
    EXPECT_EQ(be32(png, phys + 8), 2835u);
    EXPECT_EQ(png[phys + 12], 1);
    // A PNG checksum covers the type and the data but not the length, here 4 + 9 = 13 bytes, and
    // so it is stored at phys + 13.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(png.data() + phys), 13);
    EXPECT_EQ(be32(png, phys + 13), (uint32_t)crc);

    // It still reads back, and without a dpi there is no pHYs.
    jgraphics_surface *back = jgraphics_image_surface_create_from_file("out.png", paths.default_path());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(back), 6);
    jgraphics_surface_destroy(back);
    ASSERT_EQ(jgraphics_image_surface_writepng(c.surface, "out.png", paths.default_path(), 0), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "out.png").find("pHYs"), std::string::npos);
}

TEST(ImageSurfaceWrite, FailuresAnswerMinusOneAndLeaveTheOldFile) {
    kiv::test::TempFolder paths;
    Canvas c(4, 4);
    // Not a JPEG at all, so it is easy to tell whether a failed write touched the file.
    paths.write(paths.default_path(), "keep.jpg", "old");
    EXPECT_EQ(jgraphics_image_surface_writejpeg(nullptr, "keep.jpg", paths.default_path()), -1);
    EXPECT_EQ(jgraphics_image_surface_writepng(c.surface, "no/such/folder/x.png", paths.default_path(), 0), -1);
    EXPECT_EQ(paths.read(paths.default_path(), "keep.jpg"), "old");
    ASSERT_EQ(jgraphics_image_surface_writejpeg(c.surface, "keep.jpg", paths.default_path()), 0);
    const std::string jpeg = paths.read(paths.default_path(), "keep.jpg");
    // FF D8 opens every JPEG stream. Without the casts a signed char would compare as -1, not 255.
    EXPECT_EQ((uint8_t)jpeg[0], 0xFF);
    EXPECT_EQ((uint8_t)jpeg[1], 0xD8);
}

TEST(ImageSurfaceWrite, ToMemoryByType) {
    Canvas c(3, 3);
    // Neither value is empty, so the null and 0 below show that an unsupported type resets both
    // outputs.
    void *data = reinterpret_cast<void *>(1);
    unsigned long size = 9;
    jgraphics_write_image_surface_to_filedata(c.surface, 2, &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    for (long type : {0L, 1L}) {
        jgraphics_write_image_surface_to_filedata(c.surface, type, &data, &size);
        ASSERT_NE(data, nullptr);
        jgraphics_surface *back = jgraphics_image_surface_create_from_filedata(data, size);
        ASSERT_NE(back, nullptr) << type;
        EXPECT_EQ(jgraphics_image_surface_get_height(back), 3);
        jgraphics_surface_destroy(back);
        // The encoded bytes belong to the caller. They are freed on each pass because the next
        // call overwrites the pointer.
        sysmem_freeptr(data);
    }
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata("junk", 4), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(nullptr, 4), nullptr);
}

TEST(ImageSurfaceFiles, ReferencedSurfacesAreSharedUntilTheLastGoes) {
    kiv::test::TempFolder paths;
    Canvas small(2, 2), large(5, 5);
    ASSERT_EQ(jgraphics_image_surface_writepng(small.surface, "pic.png", paths.default_path(), 0), 0);
    jgraphics_surface *a = jgraphics_image_surface_create_referenced("pic.png", paths.default_path());
    jgraphics_surface *b = jgraphics_image_surface_create_referenced("pic.png", paths.default_path());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcount, 2);
    // Replaces the file by a 5 by 5 picture while two references to the 2 by 2 one are held.
    ASSERT_EQ(jgraphics_image_surface_writepng(large.surface, "pic.png", paths.default_path(), 0), 0);
    jgraphics_surface *still = jgraphics_image_surface_create_referenced("pic.png", paths.default_path());
    EXPECT_EQ(jgraphics_image_surface_get_width(still), 2);  // not read again while held
    // Three creations need three releases, and only the last lets the next request go back to the
    // file.
    jgraphics_surface_destroy(still);
    jgraphics_surface_destroy(a);
    jgraphics_surface_destroy(b);
    jgraphics_surface *c = jgraphics_image_surface_create_referenced("pic.png", paths.default_path());
    ASSERT_NE(c, nullptr);
    // The width is compared and not the pointer, because a new surface may be given the address of
    // the old one.
    EXPECT_EQ(jgraphics_image_surface_get_width(c), 5);  // the file was read again
    EXPECT_EQ(c->refcount, 1);
    jgraphics_surface_destroy(c);
    EXPECT_EQ(jgraphics_image_surface_create_referenced("missing.png", paths.default_path()), nullptr);
}

// A collective volume that cannot copy its file out.
short copy_fails(short, const char *, short *, char *, long) { return -1; }

short temp_copy_id = 0;
int temp_deleted = 0;
// Copies nothing: it names a file the test has already written and answers 0 for success.
short copy_to_temp(short, const char *, short *outpath, char *outname, long size) {
    *outpath = temp_copy_id;
    std::snprintf(outname, (size_t)size, "%s", "copied.png");
    return 0;
}
short count_delete(const char *, short) {
    ++temp_deleted;
    return 0;
}

TEST(ImageSurfaceFiles, CollectiveFilesGoThroughATemporaryCopyThatIsDeleted) {
    kiv::test::TempFolder paths;
    // A reference to the shared table, so the replacements below are seen by the surface code at
    // once. Both saved entries are put back at the end for the tests that follow.
    auto &files = kiv::services().files;
    const auto saved_copy = files.path_copytotempfile;
    const auto saved_delete = files.path_deletefile;
    kiv::test::clear_posts();
    files.path_copytotempfile = copy_fails;
    EXPECT_EQ(jgraphics_image_surface_create_from_file("pic.png", 5), nullptr);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(),
                                    "jgraphics_image_surface_create_from_file: unable to write temp file"));

    Canvas pic(3, 3);
    ASSERT_EQ(jgraphics_image_surface_writepng(pic.surface, "copied.png", paths.default_path(), 0), 0);
    temp_copy_id = paths.default_path();
    temp_deleted = 0;
    files.path_copytotempfile = copy_to_temp;
    files.path_deletefile = count_delete;
    jgraphics_surface *s = jgraphics_image_surface_create_from_file("pic.png", 5);
    // The surface outlives its temporary file, which is deleted exactly once as part of loading.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(temp_deleted, 1);
    jgraphics_surface_destroy(s);
    // copy_to_temp is still installed and would deliver a readable picture, so null shows that
    // path id 0 never gets that far.
    EXPECT_EQ(jgraphics_image_surface_create_from_file("junk.png", 0), nullptr);  // path id 0: nothing
    files.path_copytotempfile = saved_copy;
    files.path_deletefile = saved_delete;
}

TEST(ImageSurfaceFiles, UndecodableFilesAskTheOutsideLibraries) {
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "movie.mov", "not an image");
    auto &outside = kiv::services().outside;
    // A copy of the whole table, not a reference, so it keeps the earlier entries.
    const auto saved = outside;
    // Static so that the lambda can use them without a capture, since a lambda that captures does
    // not convert to a plain function pointer.
    static jgraphics_surface *made = nullptr;
    static int movie_calls = 0;
    outside.movie_frameasjsurface = [](const char *) -> jgraphics_surface * {
        ++movie_calls;
        made = jgraphics_image_surface_create(0, 7, 7);
        return made;
    };
    jgraphics_surface *s = jgraphics_image_surface_create_from_file("movie.mov", paths.default_path());
    // The very surface the library made is handed on, so one destroy below is enough.
    EXPECT_EQ(s, made);
    EXPECT_EQ(movie_calls, 1);
    jgraphics_surface_destroy(s);
    outside = saved;
    EXPECT_EQ(jgraphics_image_surface_create_from_file("movie.mov", paths.default_path()), nullptr);
}

TEST(ImageSurfaceMisc, DeviceOffsetMovesTheOrigin) {
    Canvas c(8, 8);
    jgraphics_surface_set_device_offset(c.surface, 2.5, 1);
    double x = 0, y = 0;
    jgraphics_surface_get_device_offset(c.surface, &x, &y);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(y, 1);
    jgraphics_set_source_rgb(c.g, 0, 0, 0);
    jgraphics_rectangle_fill_fast(c.g, 0, 0, 1, 1);
    EXPECT_TRUE(c.painted(3, 1));  // 2.5 rounds up
    EXPECT_FALSE(c.painted(0, 0));
    EXPECT_EQ(jgraphics_image_surface_create_from_resource(nullptr, "anything"), nullptr);
}

}  // namespace
