// Image surfaces: surfaces over images of the UI library or over pixel memory
// the caller owns, loading from files and memory, sharing by file name, pixel
// access, scrolling, and writing PNG (with a resolution) and JPEG.
#include "graphics/graphics.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/services.h"
#include "kiv/hashtab.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace {

// The part of a rectangle (64-bit coordinates) inside an image.
juce::Rectangle<int> clip_to_image(const juce::Image &image, long x, long y, long width, long height) {
    // A zero or negative size gives an empty rectangle, which callers test with isEmpty before
    // they touch pixels.
    if (width <= 0 || height <= 0) return {};
    const long x1 = std::max(x, 0L), y1 = std::max(y, 0L);
    // Both edges are cut separately, so a rectangle that starts outside keeps its visible part:
    // for an image 100 wide, x = -10 and width = 30 give x1 = 0 and x2 = 20, so 20 columns remain.
    const long x2 = std::min(x + width, (long)image.getWidth()), y2 = std::min(y + height, (long)image.getHeight());
    if (x2 <= x1 || y2 <= y1) return {};
    return {(int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1)};
}

juce::Image::PixelFormat pixel_format(long format) {
    // Any value other than the two named formats ends up as a single-channel image; no format is
    // refused here.
    return format == JGRAPHICS_FORMAT_ARGB32 ? juce::Image::ARGB
           : format == JGRAPHICS_FORMAT_RGB24 ? juce::Image::RGB
                                               : juce::Image::SingleChannel;
}

// Sizes whose rows and whole image fit the UI library's int arithmetic.
bool size_fits(long width, long height, long pixelstride) {
    // At four bytes per pixel, 20000 x 20000 needs 1,600,000,000 bytes and passes, while 30000 x
    // 30000 needs 3,600,000,000 and is refused. Passing also proves that height is positive, so a
    // caller may divide by it afterwards.
    return width > 0 && height > 0 && width <= INT_MAX / 4 / pixelstride &&
           (long long)width * height * pixelstride <= INT_MAX;
}

// Pixel data in memory the caller owns (or that a copy owns), released through
// a free function when the UI library lets go of it.
class RawImage final : public juce::ImagePixelData {
public:
    // RGB steps three bytes per pixel and any other format four, the same rule
    // jgraphics_image_surface_create_for_data uses to check the stride. The memory is used in
    // place, so it must stay valid until the destructor runs.
    RawImage(juce::Image::PixelFormat format, int w, int h, int linestride, uint8_t *memory,
             void (*freefunc)(void *), void *freearg)
        : ImagePixelData(format, w, h), pixel_stride(format == juce::Image::RGB ? 3 : 4), line_stride(linestride),
          data(memory), free_function(freefunc), free_argument(freearg) {}

    // The function receives free_argument, not the pixel pointer, so the owner can pass whatever
    // handle it needs for the release. With a null function the memory stays the caller's to free.
    ~RawImage() override {
        if (free_function) free_function(free_argument);
    }

    // Drawing goes straight into this memory, because the renderer wraps this same pixel data.
    // Listeners are told beforehand, so that anything cached from the old pixels is dropped.
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    // The clone has its own malloc block and frees it with std::free, so it can outlive the
    // caller's memory. It keeps the line stride, padding included.
    juce::ImagePixelData::Ptr clone() override {
        const size_t bytes = (size_t)height * (size_t)line_stride;
        // At least one byte is requested, because malloc(0) may return null, which the next line
        // would take for a failure.
        auto *copy = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
        if (!copy) return nullptr;
        for (int y = 0; y < height; ++y)
            std::memcpy(copy + (size_t)y * line_stride, data + (size_t)y * line_stride, (size_t)line_stride);
        return new RawImage(pixelFormat, width, height, line_stride, copy, std::free, copy);
    }

    std::unique_ptr<juce::ImageType> createType() const override;

    void initialiseBitmapData(juce::Image::BitmapData &bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override {
        // With a line stride of 400 and a pixel stride of 4, the pixel at x = 2, y = 3 starts at
        // byte 3 * 400 + 2 * 4 = 1208.
        const size_t offset = (size_t)y * (size_t)line_stride + (size_t)x * (size_t)pixel_stride;
        bitmap.data = data + offset;
        // The size counts from the requested pixel to the end of the whole block, not just the
        // requested rectangle.
        bitmap.size = (size_t)height * (size_t)line_stride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = line_stride;
        bitmap.pixelStride = pixel_stride;
        // Write access counts as a change as soon as it is granted, since later writes through the
        // pointer cannot be seen.
        if (mode != juce::Image::BitmapData::readOnly) sendDataChangeMessage();
    }

private:
    const int pixel_stride;
    const int line_stride;
    uint8_t *const data;
    void (*const free_function)(void *);
    void *const free_argument;
};

// The UI library uses this type when it needs a new image of the same kind as a RawImage, for
// instance in a format conversion. Such images own their memory, and their rows are packed without
// padding.
class RawImageType final : public juce::ImageType {
public:
    juce::ImagePixelData::Ptr create(juce::Image::PixelFormat format, int width, int height,
                                     bool clear) const override {
        const int stride = format == juce::Image::RGB ? 3 : 4;
        const size_t bytes = (size_t)stride * (size_t)width * (size_t)height;
        auto *memory = static_cast<uint8_t *>(clear ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1));
        if (!memory) return nullptr;
        // The block is passed twice, as the pixels and as the argument for std::free, so the new
        // image releases it itself.
        return new RawImage(format, width, height, stride * width, memory, std::free, memory);
    }
    // The library compares these ids to decide whether an image already has a given type, so the
    // number must differ from those of its own types.
    int getTypeID() const override { return 101; }
};

std::unique_ptr<juce::ImageType> RawImage::createType() const { return std::make_unique<RawImageType>(); }

// The table of surfaces shared by file name and path id. It holds the
// pointers without references of its own; a surface leaves it when freed.
hashtab *referenced_table() {
    // The table is made on first use and kept from then on. The lookup in
    // jgraphics_image_surface_create_referenced tests for null and then simply loads without
    // sharing.
    static hashtab *table = hashtab_new(0);
    return table;
}

// The first character goes into the highest byte: "PNG " becomes 0x504E4720. The cast to uint8_t
// keeps a character above 127 from spreading its sign bit over the other bytes.
constexpr uint32_t fourcc(const char (&c)[5]) {
    return ((uint32_t)(uint8_t)c[0] << 24) | ((uint32_t)(uint8_t)c[1] << 16) | ((uint32_t)(uint8_t)c[2] << 8) |
           (uint32_t)(uint8_t)c[3];
}

// The length is repeated as the count that jgraphics_getfiletypes reports, so both must change
// together.
const uint32_t file_types[34] = {
    fourcc("MooV"), fourcc("sooV"), fourcc("TVex"), fourcc("MPG "), fourcc("MPEG"), fourcc("VfW "), fourcc("dvc!"),
    fourcc("FLI "), fourcc("GIFf"), fourcc("BINA"), fourcc("qmed"), fourcc("Cach"), fourcc("SWFL"), fourcc("RTSP"),
    fourcc("SDP "), fourcc("SwaT"), fourcc(".SMI"), fourcc("JPEG"), fourcc("3DMF"), fourcc("MPGv"), fourcc("MPGx"),
    fourcc("BMP "), fourcc("8BPS"), fourcc("PNGf"), fourcc("PNG "), fourcc("qdgx"), fourcc("qtif"), fourcc("SGI "),
    fourcc("TPIC"), fourcc("TIFF"), fourcc("FLI "), fourcc("PICS"), fourcc("PICT"), fourcc("svg ")};

// PNG stores numbers with the highest byte first, so bytes are written one by one, whatever the
// machine's byte order or the pointer's alignment.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}

uint32_t get_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Inserts a pHYs chunk (pixels per metre on both axes, unit metre) before the
// first IDAT chunk of a PNG file in memory.
bool insert_phys(juce::MemoryBlock &png, uint32_t pixels_per_metre) {
    // This pointer is valid only until png.insert, which may move the block; the function returns
    // right after inserting.
    const auto *bytes = static_cast<const uint8_t *>(png.getData());
    const size_t size = png.getSize();
    // The first chunk follows the eight-byte PNG signature.
    size_t pos = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each around empty
    // data.
    while (pos + 12 <= size) {
        const uint32_t length = get_be32(bytes + pos);
        // The loop condition keeps this subtraction from going below zero. A chunk that claims
        // more data than remains ends the search, so pos cannot run past the end.
        if (length > size - pos - 12) return false;
        if (std::memcmp(bytes + pos + 4, "IDAT", 4) == 0) {
            uint8_t chunk[21];
            // The length field counts the data alone: two four-byte densities and one unit byte
            // make 9. With length, type and CRC the chunk takes 4 + 4 + 9 + 4 = 21 bytes.
            put_be32(chunk, 9);
            std::memcpy(chunk + 4, "pHYs", 4);
            put_be32(chunk + 8, pixels_per_metre);
            put_be32(chunk + 12, pixels_per_metre);
            chunk[16] = 1;
            // A PNG CRC covers type and data but not the length field, hence 13 bytes starting at
            // offset 4.
            put_be32(chunk + 17, (uint32_t)crc32(crc32(0L, Z_NULL, 0), chunk + 4, 13));
            png.insert(chunk, sizeof chunk, pos);
            return true;
        }
        pos += 12 + (size_t)length;
    }
    return false;
}

bool encode_jpeg(const juce::Image &image, float quality, juce::MemoryBlock &out) {
    juce::JPEGImageFormat jpeg;
    // A negative quality leaves the encoder's default in place.
    if (quality >= 0) jpeg.setQuality(quality);
    // JPEG has no alpha channel, so other formats are converted first and transparency is lost in
    // the file.
    const juce::Image rgb = image.getFormat() == juce::Image::RGB ? image : image.convertedToFormat(juce::Image::RGB);
    juce::MemoryOutputStream stream(out, false);
    return jpeg.writeImageToStream(rgb, stream);
}

// Writes bytes to the file of a folder: through a temporary file in the same
// folder renamed over the target, so a failure leaves an old file intact.
kiv_err write_file(const char *filename, short path, const juce::MemoryBlock &bytes) {
    if (!filename) return -1;
    char native[4096];
    if (kiv::services().files.path_topotentialname(path, filename, native, sizeof native, 0) != 0) return -1;
    const juce::File target(kiv::utf8_string(native));
    // This is checked before the temporary file is made, so nothing is written for a name that did
    // not resolve to a full path.
    if (!juce::File::isAbsolutePath(target.getFullPathName())) return -1;
    // The temporary file is deleted by its destructor if it still exists, so the early returns
    // below leave nothing behind.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        // The stream lives in its own block so that it is closed before the rename; some systems
        // refuse to replace or move a file that is still open.
        juce::FileOutputStream out(temp.getFile(), 32768);
        if (out.failedToOpen() || !out.write(bytes.getData(), bytes.getSize())) return -1;
        out.flush();
        // Writes are buffered, so an error such as a full disk may show up only after the flush.
        if (out.getStatus().failed()) return -1;
    }
    return temp.overwriteTargetFileWithTemporary() ? 0 : -1;
}

bool in_movie_step = false;  // the engine's movie class is asked once at a time

// May throw; jgraphics_image_surface_create_from_file catches it and goes on to its other loaders.
jgraphics_surface *load_native(const char *native) {
    juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(kiv::utf8_string(native)));
    if (!image.isValid()) return nullptr;
    // RGB files get an alpha channel, so that the surface can later hold transparent pixels.
    // Single-channel images keep their format.
    if (image.getFormat() == juce::Image::RGB) image = image.convertedToFormat(juce::Image::ARGB);
    return jgraphics_surface_new(image);
}

}  // namespace

jgraphics_surface *jgraphics_surface_new(juce::Image image) {
    auto *s = new jgraphics_surface;
    s->image = std::move(image);
    return s;
}

bool jgraphics_encode_png(const juce::Image &image, long dpi, juce::MemoryBlock &out) {
    juce::PNGImageFormat png;
    {
        // The inner block matters: the stream trims the memory block to its real length when
        // destroyed, and insert_phys relies on that size.
        juce::MemoryOutputStream stream(out, false);
        if (!png.writeImageToStream(image, stream)) return false;
    }
    // PNG stores density per metre, and a metre has 39.3700787 inches: 72 dpi is about 2834.6
    // before rounding. With a dpi of zero or less no resolution is written.
    if (dpi > 0) return insert_phys(out, (uint32_t)jgraphics_round_value((double)dpi * 39.3700787));
    return true;
}

// ---- exported: creating ----

KIV_API jgraphics_surface *jgraphics_image_surface_create(long format, long width, long height) {
    if (width < 0 || height < 0) return nullptr;
    // A zero side becomes one pixel, so an empty request still gives a usable surface; only
    // negative sizes are refused.
    if (width == 0) width = 1;
    if (height == 0) height = 1;
    // Four bytes per pixel are assumed for every format, the largest case.
    if (!size_fits(width, height, 4)) return nullptr;
    try {
        // The fourth argument clears the pixels, so a new surface does not show leftover memory.
        juce::Image image(pixel_format(format), (int)width, (int)height, true, juce::NativeImageType());
        if (!image.isValid()) return nullptr;
        return jgraphics_surface_new(image);
    } catch (...) {
        return nullptr;
    }
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_for_data(unsigned char *data, long format, long width,
                                                                   long height, long stride,
                                                                   void (*freefunc)(void *), void *freearg) {
    // The checks below run in order: size_fits proves height positive before INT_MAX is divided by
    // it. When they refuse, freefunc is not called and the memory stays the caller's.
    const long pixelstride = format == JGRAPHICS_FORMAT_RGB24 ? 3 : 4;
    // Rows must hold their pixels, or reading them would leave the caller's memory.
    if (!data || !size_fits(width, height, pixelstride) || stride < width * pixelstride || stride > INT_MAX / height)
        return nullptr;
    try {
        // The pixels are not copied. freefunc runs when the last image sharing this pixel data
        // lets go, which may be later than the surface's own end.
        juce::Image image(new RawImage(pixel_format(format), (int)width, (int)height, (int)stride, data, freefunc,
                                       freearg));
        return jgraphics_surface_new(image);
    } catch (...) {
        return nullptr;
    }
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_for_data_premult(unsigned char *data, long format,
                                                                           long width, long height, long stride,
                                                                           void (*freefunc)(void *),
                                                                           void *freearg) {
    // The colours are multiplied in place, so the caller's buffer changes. These tests come first
    // because the loop writes to the memory before create_for_data makes its own checks.
    if (format == JGRAPHICS_FORMAT_ARGB32 && data && size_fits(width, height, 4) && stride >= width * 4) {
        for (long y = 0; y < height; ++y) {
            unsigned char *p = data + y * stride;
            for (long x = 0; x < width; ++x, p += 4) {
                const unsigned a = p[3];
                // Opaque pixels must be skipped, since the shift by 8 divides by 256: 255 would
                // become (255 * 255 + 127) >> 8 = 254.
                if (a == 255) continue;
                // A colour of 200 at alpha 128 becomes (25600 + 127) >> 8 = 100.
                for (int c = 0; c < 3; ++c) p[c] = a == 0 ? 0 : (unsigned char)((p[c] * a + 127) >> 8);
            }
        }
    }
    return jgraphics_image_surface_create_for_data(data, format, width, height, stride, freefunc, freearg);
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_from_file(const char *filename, short path) {
    if (path == 0 || !filename) return nullptr;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", filename);
    auto &files = kiv::services().files;
    short temp_path = 0;
    char temp_name[2048] = "";
    const bool from_collective = path > 0;
    if (from_collective) {
        // A positive path id means the file sits in a collective, which the loaders cannot open
        // directly, so it is first copied out to a temporary file.
        if (files.path_copytotempfile(path, name, &temp_path, temp_name, sizeof temp_name) != 0) {
            error("jgraphics_image_surface_create_from_file: unable to write temp file");
            return nullptr;
        }
        std::snprintf(name, sizeof name, "%s", temp_name);
        // From here on, name and path both refer to the temporary copy, for loading as well as for
        // its removal.
        path = temp_path;
    }
    jgraphics_surface *s = nullptr;
    char native[4096];
    if (files.path_topotentialname(path, name, native, sizeof native, 1) == 0) {
        try {
            // An exception counts as a failed load, so the other loaders still get their turn and
            // the temporary copy is still removed.
            s = load_native(native);
        } catch (...) {
            s = nullptr;
        }
        auto &outside = kiv::services().outside;
        // The loaders run from the UI library to the outside image loader, if installed, and last
        // the movie class; each runs only if the ones before gave nothing.
        if (!s && outside.image_installed(0)) s = outside.image_surface_create_from_file(name, path);
        if (!s && !in_movie_step) {
            // While the flag is set, a load started from inside the movie call skips this step and
            // so cannot recurse through it.
            in_movie_step = true;
            s = outside.movie_frameasjsurface(native);
            in_movie_step = false;
        }
    }
    // The copy out of the collective is always removed.
    if (from_collective) files.path_deletefile(name, path);
    return s;
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long size) {
    if (!data || size == 0) return nullptr;
    try {
        // The data is a complete encoded image file, whose format is recognised from its contents,
        // not raw pixels.
        juce::Image image = juce::ImageFileFormat::loadFrom(data, (size_t)size);
        return image.isValid() ? jgraphics_surface_new(image) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_from_resource(const void *module, const char *name) {
    // The starting values matter: jgraphics_get_resource_data leaves its outputs untouched, so the
    // result here is null.
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(module, name, 0, nullptr, &data, &size);
    return data && size ? jgraphics_image_surface_create_from_filedata(data, size) : nullptr;
}

KIV_API long jgraphics_get_resource_data(const void *, const char *, long, symbol **, void **, unsigned long *) {
    // Modules carry no raw-data resources on this platform: nothing is found.
    return 0;
}

KIV_API jgraphics_surface *jgraphics_image_surface_create_referenced(const char *filename, short path) {
    if (!filename) return nullptr;
    char keytext[2200];
    // The path id is part of the key: "logo.png" with path 2 gives "logo.png_2", so equal names in
    // different folders stay separate.
    std::snprintf(keytext, sizeof keytext, "%s_%d", filename, (int)path);
    symbol *key = gensym(keytext);
    hashtab *table = referenced_table();
    void *found = nullptr;
    if (table && hashtab_lookup(table, key, &found) == 0 && found) {
        auto *s = static_cast<jgraphics_surface *>(found);
        // Each caller that gets the shared surface holds one reference and must give it up with
        // jgraphics_surface_destroy.
        ++s->refcount;
        return s;
    }
    jgraphics_surface *s = jgraphics_image_surface_create_from_file(filename, path);
    // The key is set only when storing worked, because the destroy function uses it to decide
    // whether to remove a table entry. If storing fails, the surface is still returned, just
    // unshared.
    if (s && table && hashtab_storeflags(table, key, s, 2) == 0) s->key = key;
    return s;
}

KIV_API uint32_t *jgraphics_getfiletypes(void *, short *count, uint32_t **types, char *alloc) {
    if (count) *count = 34;
    if (types) *types = const_cast<uint32_t *>(file_types);
    // Zero tells the caller not to free the list: it is the static table itself, which must not be
    // written to despite the cast.
    if (alloc) *alloc = 0;
    return const_cast<uint32_t *>(file_types);
}

// ---- exported: lifetime ----

KIV_API jgraphics_surface *jgraphics_surface_reference(jgraphics_surface *s) {
    if (s) ++s->refcount;
    return s;
}

KIV_API void jgraphics_surface_destroy(jgraphics_surface *s) {
    if (!s || --s->refcount > 0) return;
    // The entry goes first, so that a later lookup cannot return a pointer to a freed surface.
    if (s->key) hashtab_chuckkey(referenced_table(), s->key);
    // The lock and the graphics both refer to the image, so they are released before it. A
    // graphics object the surface does not own is left alone.
    s->lock.reset();
    if (s->owns_graphics) delete s->graphics;
    s->graphics = nullptr;
    s->image = juce::Image();
    delete s;
}

// ---- exported: pixels ----

KIV_API long jgraphics_image_surface_get_width(jgraphics_surface *s) {
    return s && s->image.isValid() ? s->image.getWidth() : 0;
}

KIV_API long jgraphics_image_surface_get_height(jgraphics_surface *s) {
    return s && s->image.isValid() ? s->image.getHeight() : 0;
}

static unsigned char *lock_pixels(jgraphics_surface *s, long x, long y, long width, long height, long *linestride,
                                  long *pixelstride, juce::Image::BitmapData::ReadWriteMode mode) {
    if (!s || !s->image.isValid()) return nullptr;
    // A surface has one lock at a time. A new request ends the previous one even if it then fails,
    // so earlier pointers must no longer be used.
    s->lock.reset();
    // The rectangle is clipped to the image; nothing outside it is handed out.
    const juce::Rectangle<int> inside = clip_to_image(s->image, x, y, width, height);
    if (inside.isEmpty()) return nullptr;
    // The returned pointer is the first pixel of the clipped rectangle: a request at x = -5 points
    // at column 0, so callers must allow for the cut themselves.
    s->lock = std::make_unique<juce::Image::BitmapData>(s->image, inside.getX(), inside.getY(), inside.getWidth(),
                                                        inside.getHeight(), mode);
    if (linestride) *linestride = s->lock->lineStride;
    if (pixelstride) *pixelstride = s->lock->pixelStride;
    return s->lock->data;
}

KIV_API unsigned char *jgraphics_image_surface_lockpixels(jgraphics_surface *s, long x, long y, long width,
                                                          long height, long *linestride, long *pixelstride) {
    return lock_pixels(s, x, y, width, height, linestride, pixelstride, juce::Image::BitmapData::readWrite);
}

KIV_API unsigned char *jgraphics_image_surface_lockpixels_readonly(jgraphics_surface *s, long x, long y,
                                                                   long width, long height, long *linestride,
                                                                   long *pixelstride) {
    return lock_pixels(s, x, y, width, height, linestride, pixelstride, juce::Image::BitmapData::readOnly);
}

KIV_API void jgraphics_image_surface_unlockpixels(jgraphics_surface *s, unsigned char *) {
    // The pointer argument is ignored; whichever lock the surface holds is released.
    if (s) s->lock.reset();
}

KIV_API void jgraphics_image_surface_unlockpixels_readonly(jgraphics_surface *s, unsigned char *) {
    if (s) s->lock.reset();
}

KIV_API long jgraphics_image_surface_get_pixel(jgraphics_surface *s, long x, long y, jrgba *colour) {
    // Outside the image, or without one, the colour is transparent black and the result 0. A fully
    // transparent pixel gives 0 too, so the result alone does not tell them apart.
    juce::Colour c(0u);
    if (s && s->image.isValid() && x >= 0 && y >= 0 && x < s->image.getWidth() && y < s->image.getHeight())
        c = s->image.getPixelAt((int)x, (int)y);
    if (colour) *colour = juce_to_jrgba(c);
    return c.getAlpha();
}

KIV_API void jgraphics_image_surface_set_pixel(jgraphics_surface *s, long x, long y, jrgba colour) {
    // The range is tested on the long values, before the casts to int could change them.
    if (!s || !s->image.isValid() || x < 0 || y < 0 || x >= s->image.getWidth() || y >= s->image.getHeight()) return;
    s->image.setPixelAt((int)x, (int)y, jrgba_to_juce(colour));
}

KIV_API void jgraphics_image_surface_clear(jgraphics_surface *s, long x, long y, long width, long height) {
    if (!s || !s->image.isValid()) return;
    const juce::Rectangle<int> area = clip_to_image(s->image, x, y, width, height);
    if (!area.isEmpty()) s->image.clear(area, juce::Colours::transparentBlack);
}

KIV_API void jgraphics_image_surface_scroll(jgraphics_surface *s, long x, long y, long width, long height, long dx,
                                            long dy, jgraphics_path **path) {
    // Set before the early return, so that the caller can test the path in every case.
    if (path) *path = nullptr;
    if (!s || !s->image.isValid()) return;
    if (path) {
        juce::RectangleList<int> left(juce::Rectangle<int>((int)x, (int)y, (int)width, (int)height));
        // What remains is the source area the moved block does not cover: a 100 x 50 area at the
        // origin moved by dx = 10 leaves a strip 10 wide and 50 high. It is not clipped to the
        // image.
        left.subtract(juce::Rectangle<int>((int)(x + dx), (int)(y + dy), (int)width, (int)height));
        auto *p = new jgraphics_path;
        for (const auto &r : left) p->path.addRectangle(r.toFloat());
        *path = p;
    }
    // The destination comes first, then the source and size. Pixels in the uncovered strip keep
    // their old values until something draws over them.
    s->image.moveImageSection((int)(x + dx), (int)(y + dy), (int)x, (int)y, (int)width, (int)height);
}

KIV_API void jgraphics_surface_get_device_offset(jgraphics_surface *s, double *x, double *y) {
    if (!s) return;
    if (x) *x = s->offset_x;
    if (y) *y = s->offset_y;
}

KIV_API void jgraphics_surface_set_device_offset(jgraphics_surface *s, double x, double y) {
    if (!s) return;
    // setOrigin moves relative to the current origin, so it gets the difference: going from offset
    // 10 to 15 passes 5. The offset is stored even when there is no graphics object yet.
    const double dx = x - s->offset_x, dy = y - s->offset_y;
    s->offset_x = x;
    s->offset_y = y;
    if (s->graphics) s->graphics->setOrigin((int)jgraphics_round_value(dx), (int)jgraphics_round_value(dy));
}

// ---- exported: writing ----

KIV_API kiv_err jgraphics_image_surface_writepng(jgraphics_surface *s, const char *filename, short path, long dpi) {
    if (!s || !s->image.isValid()) return -1;
    try {
        juce::MemoryBlock bytes;
        // The image is encoded completely in memory first, so an encoding failure never reaches
        // the file.
        if (!jgraphics_encode_png(s->image, dpi, bytes)) return -1;
        return write_file(filename, path, bytes);
    } catch (...) {
        return -1;
    }
}

KIV_API kiv_err jgraphics_image_surface_writejpeg(jgraphics_surface *s, const char *filename, short path) {
    if (!s || !s->image.isValid()) return -1;
    try {
        juce::MemoryBlock bytes;
        if (!encode_jpeg(s->image, 1.0f, bytes)) return -1;
        return write_file(filename, path, bytes);
    } catch (...) {
        return -1;
    }
}

KIV_API void jgraphics_write_image_surface_to_filedata(jgraphics_surface *s, long type, void **data,
                                                       unsigned long *size) {
    // The outputs are reset first, so every failure below leaves a null pointer and a size of 0.
    if (size) *size = 0;
    if (data) *data = nullptr;
    if (!s || !s->image.isValid() || !data || !size || (type != 0 && type != 1)) return;
    try {
        juce::MemoryBlock bytes;
        // Type 0 is PNG without a resolution, type 1 JPEG at the encoder's default quality, unlike
        // the 1.0 used for files.
        const bool ok = type == 0 ? jgraphics_encode_png(s->image, 0, bytes) : encode_jpeg(s->image, -1.0f, bytes);
        if (!ok || bytes.getSize() == 0 || bytes.getSize() > 2147483647u) return;
        // The result is copied into sysmem memory because the MemoryBlock ends with this function;
        // the caller owns it and releases it with the matching sysmem call.
        void *block = sysmem_newptr(bytes.getSize());
        if (!block) return;
        std::memcpy(block, bytes.getData(), bytes.getSize());
        *data = block;
        *size = (unsigned long)bytes.getSize();
    } catch (...) {
    }
}

void jgraphics_image_surface_tobase64png(jgraphics_surface *s, char **text, long *length) {
    if (!text || !length) return;
    *text = nullptr;
    *length = 0;
    if (!s || !s->image.isValid()) return;
    juce::MemoryBlock bytes;
    if (!jgraphics_encode_png(s->image, 0, bytes)) return;
    // The encoder writes to locals, so the caller's outputs stay null and 0 unless it reports
    // success. The buffer is then handed on and not freed here.
    char *encoded = nullptr;
    long encoded_length = 0;
    if (kiv::services().platform.base64_encode_bio(static_cast<const unsigned char *>(bytes.getData()),
                                                    (long)bytes.getSize(), &encoded, &encoded_length) == 0) {
        *text = encoded;
        *length = encoded_length;
    }
}
