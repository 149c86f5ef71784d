// "sketch_image": pixel messages over an ARGB image surface. Every message
// locks the whole image, works row by row with the lock's stride, and
// unlocks before it returns; no write leaves the image.
#include "graphics/sketchimage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/mgraphics.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/bitwrap.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/nbl.h"

namespace kiv {
namespace {

// Registers a class whose objects own one 32-bit surface and change its pixels in answer to
// messages. si_new fills the surface from a file, from another object, or with opaque black. Most
// messages convert their atoms with the small helpers, open a Lock, and treat the pixels as four
// bytes each. Operations that change the dimensions, such as scaling or swapping axes, draw into a
// new surface and hand it to take_surface, which replaces the old one. source_surface decides
// which other objects may serve as the source of a copy.
symbol *S(const char *s) { return gensym(s); }
class_record *g_class = nullptr;

// Byte positions of the channels within one pixel in memory, used as indices wherever pixels are
// read or written.
enum { B = 0, G = 1, R = 2, A = 3 };

// The byte position of a channel name, or -1.
int channel_of(const atom *a) {
    // An atom that is missing or is not a symbol leaves s null and matches no name. Symbols are
    // compared by pointer, as gensym gives one symbol for each name.
    symbol *s = a && a->tag == atomtype_sym ? a->value.s : nullptr;
    if (s == S("red")) return R;
    if (s == S("green")) return G;
    if (s == S("blue")) return B;
    if (s == S("alpha")) return A;
    return -1;
}

// The default stands in only for a missing argument; one that is present is converted whatever its
// type.
double fnum(long argc, atom *argv, long i, double d) { return i < argc ? atom_getfloat(argv + i) : d; }
long lnum(long argc, atom *argv, long i, long d) { return i < argc ? (long)atom_getlong(argv + i) : d; }
// Clamps first, then cuts instead of rounding: 0.5 becomes 127, 1.0 becomes 255, and -2 becomes 0.
unsigned char cbyte(double v) { return (unsigned char)(int)(std::clamp(v, 0.0, 1.0) * 255); }

// The whole image locked for writing.
struct Lock {
    jgraphics_surface *s = nullptr;
    unsigned char *p = nullptr;
    long stride = 0, w = 0, h = 0;
    explicit Lock(jgraphics_surface *surface) : s(surface) {
        // Without a surface p stays null and the sizes stay 0. Users have to test p before calling
        // at().
        if (!s) return;
        w = jgraphics_image_surface_get_width(s);
        h = jgraphics_image_surface_get_height(s);
        long ps = 0;
        p = jgraphics_image_surface_lockpixels(s, 0, 0, w, h, &stride, &ps);
        // at() steps four bytes per pixel, so any other pixel size is given back at once and
        // treated like a failed lock.
        if (p && ps != 4) {
            jgraphics_image_surface_unlockpixels(s, p);
            p = nullptr;
        }
    }
    ~Lock() {
        if (p) jgraphics_image_surface_unlockpixels(s, p);
    }
    // A copy would unlock the same pixels a second time.
    Lock(const Lock &) = delete;
    // Rows are stride bytes apart, which can be more than w * 4. Nothing is checked here, so
    // callers have to clip x and y first.
    unsigned char *at(long x, long y) const { return p + y * stride + x * 4; }
};

bool blank(t_sketch_image *x) {
    if (x->surface) jgraphics_surface_destroy(x->surface);
    // If this fails, x->surface is null; later messages then get a Lock without pixels or return
    // early.
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, x->width, x->height);
    if (!x->surface) {
        error("sketch_image: could not create image");
        return false;
    }
    Lock l(x->surface);
    // The surface exists even if it could not be locked and filled, so this still counts as
    // success.
    if (!l.p) return true;
    for (long y = 0; y < l.h; ++y)
        for (long i = 0; i < l.w; ++i) {
            unsigned char *q = l.at(i, y);
            q[0] = q[1] = q[2] = 0;
            q[3] = 255;
        }
    return true;
}

// Takes over the caller's reference to s, so the caller must not release it. The width, the height
// and the size attribute are updated together. s must not be null, and locks on the old surface
// have to be gone by now.
void take_surface(t_sketch_image *x, jgraphics_surface *s) {
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->surface = s;
    x->width = (int32_t)jgraphics_image_surface_get_width(s);
    x->height = (int32_t)jgraphics_image_surface_get_height(s);
    x->size[0] = x->width;
    x->size[1] = x->height;
}

// ---- sources ----

enum class SourceKind { none, image, premult };

// The surface of another object: a sketch image's as it is, an mgraphics'
// or pattern's (premultiplied) only where `allow_premult`.
jgraphics_surface *source_surface(void *o, bool allow_premult, SourceKind *kind) {
    *kind = SourceKind::none;
    // The surface returned by this function is borrowed from the object; no reference is taken,
    // and callers use it only during their own call.
    if (!o) return nullptr;
    symbol *cn = object_classname(o);
    if (cn == S("sketch_image")) {
        *kind = SourceKind::image;
        return ((t_sketch_image *)o)->surface;
    }
    if (allow_premult && (cn == S("mgraphics") || cn == S("mgraphics_pattern"))) {
        *kind = SourceKind::premult;
        return (jgraphics_surface *)object_method(o, S("get_surface_private"));
    }
    return nullptr;
}

void copy_from_object(t_sketch_image *x, void *o) {
    SourceKind kind;
    jgraphics_surface *src = source_surface(o, true, &kind);
    // An object that offers no surface gives a black image of the size already set.
    if (!src) {
        blank(x);
        return;
    }
    x->width = (int32_t)std::max(1L, jgraphics_image_surface_get_width(src));
    x->height = (int32_t)std::max(1L, jgraphics_image_surface_get_height(src));
    if (!blank(x)) return;
    if (src == x->surface) return;
    Lock s(src), d(x->surface);
    if (!s.p || !d.p) return;
    for (long y = 0; y < std::min(s.h, d.h); ++y)
        for (long i = 0; i < std::min(s.w, d.w); ++i) {
            const unsigned char *a = s.at(i, y);
            unsigned char *b = d.at(i, y);
            std::memcpy(b, a, 4);
            // Premultiplied colours are divided by their alpha in fixed point: at alpha 128, k is
            // 512 and a byte of 64 becomes 128. Alpha 0 would divide by zero and 255 needs no
            // change. The cap is needed for rounding: at alpha 1 a byte of 1 would give 256.
            if (kind == SourceKind::premult && a[3] >= 1 && a[3] <= 254) {
                long k = 65536 / a[3];
                for (int c = 0; c < 3; ++c) b[c] = (unsigned char)std::min(255L, (k * a[c]) >> 8);
            }
        }
}

// ---- file reading ----

long read_file(t_sketch_image *x, const char *filename) {
    char name[2048];
    // Works on a copy, because normalizing and locating use the buffer in place. Longer names are
    // cut to fit.
    std::snprintf(name, sizeof name, "%s", filename);
    Services &sv = services();
    sv.files.path_normalize_nfc(name, sizeof name);
    short path = 0;
    uint32_t type = 0;
    // The context's collective is asked first. Then the current project is searched if there is
    // one, and the general search is used only if there is none.
    bool found = sv.collectives.xpcoll_locatefromcontext(name, &path, &type, nullptr, 0) == 0;
    if (!found) {
        if (void *project = sv.collectives.project_fromcontext())
            found = sv.collectives.project_locatefile(project, name, &path, &type, nullptr, 0, 0) == 0;
        else
            found = sv.files.locatefile_search(name, &path, &type, nullptr, 0, 0) == 0;
    }
    if (!found) {
        error("sketch_image: can't find file %s", name);
        return -1;
    }
    jgraphics_surface *s = jgraphics_image_surface_create_from_file(name, path);
    // On failure the old surface and sizes stay as they were.
    if (!s) return -1;
    take_surface(x, s);
    return 0;
}

// ---- messages ----

long si_read(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    // The result is returned and also stored in rv; a missing name, or one that is not a symbol,
    // gives -1.
    long r = -1;
    if (argc > 0 && argv->tag == atomtype_sym) r = read_file(x, argv->value.s->name);
    atom_setlong(rv, r);
    return r;
}

long si_setpixel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    long px = lnum(argc, argv, 0, 0), py = lnum(argc, argv, 1, 0);
    Lock l(x->surface);
    // Writing outside the image is silently ignored.
    if (!l.p || px < 0 || py < 0 || px >= l.w || py >= l.h) return 0;
    unsigned char *q = l.at(px, py);
    q[R] = cbyte(fnum(argc, argv, 2, 0));
    q[G] = cbyte(fnum(argc, argv, 3, 0));
    q[B] = cbyte(fnum(argc, argv, 4, 0));
    // Alpha is opaque unless given, while the missing colours are 0.
    q[A] = cbyte(fnum(argc, argv, 5, 1));
    return 0;
}

long si_getpixel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    long px = lnum(argc, argv, 0, 0), py = lnum(argc, argv, 1, 0);
    // The answer for a position outside the image, or for an image that cannot be locked: opaque
    // black.
    double c[4] = {0, 0, 0, 1};
    {
        Lock l(x->surface);
        if (l.p && px >= 0 && py >= 0 && px < l.w && py < l.h) {
            const unsigned char *q = l.at(px, py);
            c[0] = q[R] / 255.0;
            c[1] = q[G] / 255.0;
            c[2] = q[B] / 255.0;
            c[3] = q[A] / 255.0;
        }
    }
    atom a[4];
    // The lock has ended with the block above, before the result array is made.
    for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], c[i]);
    atom_setobj(rv, atomarray_new(4, a));
    return 0;
}

long si_clear(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    unsigned char v[4];
    // The colour is converted once, in memory order, so that each pixel is a plain copy of four
    // bytes.
    v[R] = cbyte(fnum(argc, argv, 0, 0));
    v[G] = cbyte(fnum(argc, argv, 1, 0));
    v[B] = cbyte(fnum(argc, argv, 2, 0));
    v[A] = cbyte(fnum(argc, argv, 3, 1));
    Lock l(x->surface);
    if (!l.p) return 0;
    for (long y = 0; y < l.h; ++y)
        for (long i = 0; i < l.w; ++i) std::memcpy(l.at(i, y), v, 4);
    return 0;
}

long si_clearchannel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    // Without arguments the red channel is filled with 255; an unknown channel name changes
    // nothing and returns -1.
    int ch = argc > 0 ? channel_of(argv) : R;
    if (ch < 0) return -1;
    unsigned char v = cbyte(fnum(argc, argv, 1, 1.0));
    Lock l(x->surface);
    if (!l.p) return 0;
    for (long y = 0; y < l.h; ++y)
        for (long i = 0; i < l.w; ++i) l.at(i, y)[ch] = v;
    return 0;
}

long si_alphachroma(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    long kr = cbyte(fnum(argc, argv, 0, 0)), kg = cbyte(fnum(argc, argv, 1, 0)), kb = cbyte(fnum(argc, argv, 2, 0));
    // Tolerance and fade are measured against the sum of three channel differences, which runs
    // from 0 to 765, so a value of 1 covers about a third of that range.
    long t = (long)(std::fabs(fnum(argc, argv, 3, 0)) * 256);
    long f = (long)(std::fabs(fnum(argc, argv, 4, 0)) * 256);
    long lo = cbyte(fnum(argc, argv, 5, 0)), hi = cbyte(fnum(argc, argv, 6, 1.0));
    Lock l(x->surface);
    if (!l.p) return 0;
    for (long y = 0; y < l.h; ++y)
        for (long i = 0; i < l.w; ++i) {
            unsigned char *q = l.at(i, y);
            long d = std::labs(q[R] - kr) + std::labs(q[G] - kg) + std::labs(q[B] - kb);
            long a;
            // Pixels near the key colour get lo, distant ones hi. With a fade of 0 one of the
            // first two cases applies to every distance, so the division by f is not reached.
            if (d <= t) a = lo;
            else if (d >= t + f) a = hi;
            else a = lo + (((((d - t) * 256) / f) * (hi - lo)) >> 8);
            q[A] = (unsigned char)a;
        }
    return 0;
}

// Copies or blends a rectangle of another sketch image into this one.
long pixels(t_sketch_image *x, long argc, atom *argv, bool blend) {
    if (argc < 1 || argv->tag != atomtype_obj) return 0;
    SourceKind kind;
    // Premultiplied sources are refused here, so only another sketch_image, or this one, can be
    // copied from.
    jgraphics_surface *src = source_surface(argv->value.o, false, &kind);
    if (!src || !x->surface) return 0;
    long k = 1;
    double amount = 1;
    // A blend has its amount right after the object, which moves the remaining arguments along by
    // one.
    if (blend) amount = fnum(argc, argv, k++, 1);
    long dx = lnum(argc, argv, k, 0), dy = lnum(argc, argv, k + 1, 0);
    long sx = std::max(0L, lnum(argc, argv, k + 2, 0)), sy = std::max(0L, lnum(argc, argv, k + 3, 0));
    long w = lnum(argc, argv, k + 4, 0), h = lnum(argc, argv, k + 5, 0);
    bool same = src == x->surface;
    Lock d(x->surface);
    std::unique_ptr<Lock> sl;
    // When an image is copied onto itself, the single lock serves as both source and destination
    // instead of locking the same surface twice.
    if (!same) sl = std::make_unique<Lock>(src);
    const Lock &s = same ? d : *sl;
    if (!d.p || !s.p) return 0;
    // A missing or non-positive size means the whole source; the clipping below cuts it to what
    // fits.
    if (w < 1) w = s.w;
    if (h < 1) h = s.h;
    if (dx >= d.w || dy >= d.h || sx >= s.w || sy >= s.h) return 0;
    if (dx + w <= 0 || dy + h <= 0) return 0;
    // A destination that starts left of the image loses those columns, and the source start moves
    // with it: dx = -3 with w = 10 and sx = 0 becomes dx = 0, w = 7 and sx = 3.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    // The rectangle now fits both images, which the unchecked at() calls below rely on.
    w = std::min({w, d.w - dx, s.w - sx});
    h = std::min({h, d.h - dy, s.h - sy});
    // Moving the source start above can push it past the source's edge, which shows up here as a
    // size of 0 or less.
    if (w <= 0 || h <= 0) return 0;
    double hclamp = std::clamp(amount, 0.0, 1.0);
    for (long y = 0; y < h; ++y)
        for (long i = 0; i < w; ++i) {
            const unsigned char *a = s.at(sx + i, sy + y);
            unsigned char *b = d.at(dx + i, dy + y);
            if (!blend) {
                // Within one image source and destination can be the same pixel, which memcpy does
                // not allow.
                std::memmove(b, a, 4);
                continue;
            }
            // The weight is the amount times the source's alpha, out of 256: an amount of 0.5 at
            // alpha 128 gives 64, a quarter.
            long wgt = ((long)(hclamp * 256) * a[A]) >> 8;
            // Full amount and full alpha give only 255, which would leave a trace of the old
            // colour; 256 replaces it completely.
            if (wgt == 255) wgt = 256;
            // Only the colours are mixed; the destination keeps its alpha.
            for (int c = 0; c < 3; ++c) b[c] = (unsigned char)((wgt * a[c] + (256 - wgt) * b[c]) >> 8);
        }
    return 0;
}

long si_copypixels(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) { return pixels(x, argc, argv, false); }
long si_blendpixels(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) { return pixels(x, argc, argv, true); }

long channel(t_sketch_image *x, long argc, atom *argv, bool blend, atom *rv) {
    // Set first, so that every early return reports failure; only a completed run changes it to 0.
    atom_setlong(rv, -1);
    if (argc < 1 || argv->tag != atomtype_obj) return -1;
    SourceKind kind;
    jgraphics_surface *src = source_surface(argv->value.o, false, &kind);
    if (!src || !x->surface) return -1;
    long k = 1;
    double amount = 1;
    if (blend) amount = fnum(argc, argv, k++, 1);
    // Source and destination channels both default to red when they are not named.
    int sc = argc > k ? channel_of(argv + k) : R;
    int dc = argc > k + 1 ? channel_of(argv + k + 1) : R;
    long invert = lnum(argc, argv, k + 2, 0);
    if (sc < 0 || dc < 0) return -1;
    bool same = src == x->surface;
    Lock d(x->surface);
    std::unique_ptr<Lock> sl;
    if (!same) sl = std::make_unique<Lock>(src);
    const Lock &s = same ? d : *sl;
    if (!d.p || !s.p) return -1;
    long m = (long)(amount * 256);
    // Only the area both images share, counted from the top left corner, is changed.
    for (long y = 0; y < std::min(d.h, s.h); ++y)
        for (long i = 0; i < std::min(d.w, s.w); ++i) {
            // Read before the write, so one channel can be copied to another within the same
            // image.
            long v = s.at(i, y)[sc];
            if (invert) v = 255 - v;
            // The mix uses weights out of 256: an amount of 0.5 with a source byte of 200 over 100
            // gives (128 * 200 + 128 * 100) >> 8 = 150.
            unsigned char *q = d.at(i, y) + dc;
            *q = blend ? (unsigned char)((m * v + (256 - m) * *q) >> 8) : (unsigned char)v;
        }
    atom_setlong(rv, 0);
    return 0;
}
long si_copychannel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    return channel(x, argc, argv, false, rv);
}
long si_blendchannel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    return channel(x, argc, argv, true, rv);
}

long si_adjustchannel(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    int ch = argc > 0 ? channel_of(argv) : R;
    if (ch < 0) return -1;
    // The scale is fixed point with 256 as 1, while the offset is in byte steps. A scale of 2 and
    // an offset of -0.25 turn 100 into 200 - 63 = 137; results outside a byte are clamped, not
    // wrapped.
    long scale = (long)(fnum(argc, argv, 1, 1) * 256);
    long offset = (long)(fnum(argc, argv, 2, 0) * 255);
    Lock l(x->surface);
    if (!l.p) return 0;
    for (long y = 0; y < l.h; ++y)
        for (long i = 0; i < l.w; ++i) {
            unsigned char *q = l.at(i, y) + ch;
            *q = (unsigned char)std::clamp(offset + ((scale * *q) >> 8), 0L, 255L);
        }
    return 0;
}

long si_flip(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    // Both directions default to on, so a flip without arguments turns the image by 180 degrees.
    bool hz = lnum(argc, argv, 0, 1) != 0, vt = lnum(argc, argv, 1, 1) != 0;
    Lock l(x->surface);
    if (!l.p) return 0;
    // Going only to the middle matters: a full pass would swap every pixel back. With an odd width
    // the middle column stays where it is.
    if (hz)
        for (long y = 0; y < l.h; ++y)
            for (long i = 0; i < l.w / 2; ++i) std::swap_ranges(l.at(i, y), l.at(i, y) + 4, l.at(l.w - 1 - i, y));
    // Swaps the l.w * 4 bytes of pixels in each pair of rows, not the whole stride, so bytes
    // beyond the pixels are not touched.
    if (vt)
        for (long y = 0; y < l.h / 2; ++y) std::swap_ranges(l.at(0, y), l.at(0, y) + l.w * 4, l.at(0, l.h - 1 - y));
    return 0;
}

long si_swapxy(t_sketch_image *x, symbol *, long, atom *, atom *) {
    if (!x->surface) return 0;
    // Width and height change places, and pixel (i, y) of the new surface is then read from (y, i)
    // of the old one.
    jgraphics_surface *n = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, x->height, x->width);
    if (!n) return -1;
    {
        Lock s(x->surface), d(n);
        if (!s.p || !d.p) {
            jgraphics_surface_destroy(n);
            return -1;
        }
        for (long y = 0; y < d.h; ++y)
            for (long i = 0; i < d.w; ++i) std::memcpy(d.at(i, y), s.at(y, i), 4);
    }
    // The locks have ended with the block above, as they must before the old surface is released.
    take_surface(x, n);
    return 0;
}

long si_scale(t_sketch_image *x, symbol *, long argc, atom *argv, atom *) {
    if (argc < 1 || !x->surface) return 0;
    // Neither side goes below 4. If only a width is given, the height stays as it is, so
    // proportions are not kept.
    long w = std::max(4L, lnum(argc, argv, 0, 4));
    long h = std::max(4L, argc > 1 ? lnum(argc, argv, 1, 4) : (long)x->height);
    jgraphics_surface *n = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    if (!n) return -1;
    // Starts as a failure, so that a lock without pixels takes the same way out as a failed
    // resampling: the new surface is dropped and the old one stays.
    long r = -1;
    {
        Lock s(x->surface), d(n);
        if (s.p && d.p) {
            bitwrap_image si{s.p, (int32_t)s.w, (int32_t)s.h, (int32_t)s.stride, 4, 8, 0};
            bitwrap_image di{d.p, (int32_t)d.w, (int32_t)d.h, (int32_t)d.stride, 4, 8, 0};
            r = bitwrap_interp(&si, &di, bitwrap_mitchell_filter, 0);
        }
    }
    if (r != 0) {
        jgraphics_surface_destroy(n);
        return -1;
    }
    take_surface(x, n);
    return 0;
}

// ---- named matrices of the engine ----

long matrix_copy(t_sketch_image *x, long argc, atom *argv, bool from, atom *rv) {
    atom_setlong(rv, -1);
    os::nbl::Engine *e = os::nbl::engine();
    // The engine, the calls it offers and the matrix's name are checked before anything is locked,
    // so these exits have nothing to undo.
    if (!e || !e->find || !e->method || argc < 1 || argv->tag != atomtype_sym) return -1;
    void *m = e->find(argv->value.s);
    if (!m) return -1;
    // The previous lock state is kept and given back at the end. Code between the two must not
    // return early, or the matrix would stay locked.
    void *was = e->method(m, S("lock"), (void *)1);
    long result = -1;
    os::nbl::Info info;
    // When writing to the matrix, it is first asked to take the image's size and the char type.
    if (!from) {
        e->method(m, S("getinfo"), &info);
        info.set_type(S("char"));
        info.set_dimcount(2);
        info.set_dim(0, x->width);
        info.set_dim(1, x->height);
        e->method(m, S("setinfo"), &info);
    }
    // Asked again, because the matrix decides what it accepts; the copy follows the layout it
    // really has.
    e->method(m, S("getinfo"), &info);
    char *data = nullptr;
    e->method(m, S("getdata"), &data);
    // Only char data with four planes is copied; another layout leaves the result at -1.
    if (data && info.type() == S("char") && info.planecount() == 4 && info.dim(0) > 0 && info.dim(1) > 0) {
        if (from) {
            // The sizes have to be set before blank, which creates the surface from them.
            x->width = info.dim(0);
            x->height = info.dim(1);
            x->size[0] = x->width;
            x->size[1] = x->height;
            if (blank(x)) {
                Lock l(x->surface);
                for (long y = 0; l.p && y < std::min<long>(l.h, info.dim(1)); ++y)
                    for (long i = 0; i < std::min<long>(l.w, info.dim(0)); ++i) {
                        // Matrix rows are dimstride(1) bytes apart and each cell holds four bytes,
                        // with alpha first and then red, green and blue. The image has another
                        // order, so the bytes are moved one by one.
                        const unsigned char *c = (unsigned char *)data + y * info.dimstride(1) + i * 4;
                        unsigned char *q = l.at(i, y);
                        q[R] = c[1];
                        q[G] = c[2];
                        q[B] = c[3];
                        q[A] = c[0];
                    }
                result = 0;
            }
        } else {
            Lock l(x->surface);
            // The smaller of both sizes limits the loops, in case the matrix did not take the
            // requested one.
            for (long y = 0; l.p && y < std::min<long>(l.h, info.dim(1)); ++y)
                for (long i = 0; i < std::min<long>(l.w, info.dim(0)); ++i) {
                    unsigned char *c = (unsigned char *)data + y * info.dimstride(1) + i * 4;
                    const unsigned char *q = l.at(i, y);
                    c[1] = q[R];
                    c[2] = q[G];
                    c[3] = q[B];
                    c[0] = q[A];
                }
            if (l.p) result = 0;
        }
    }
    // Reached on failure as well as on success once the matrix has been locked.
    e->method(m, S("lock"), was);
    atom_setlong(rv, result);
    return result;
}
long si_fromnamedmatrix(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    return matrix_copy(x, argc, argv, true, rv);
}
long si_tonamedmatrix(t_sketch_image *x, symbol *, long argc, atom *argv, atom *rv) {
    return matrix_copy(x, argc, argv, false, rv);
}

// The object keeps its reference, so the pointer holds only until a message replaces the surface
// or the object is freed.
void *si_getsurface(t_sketch_image *x) { return x->surface; }

kiv_err si_size_set(t_sketch_image *x, void *, long argc, atom *argv) {
    if (argc < 1) return 0;
    x->width = (int32_t)std::max(1L, (long)atom_getlong(argv));
    // A single number makes a square. Setting the size discards the old pixels, as blank makes a
    // new black surface.
    x->height = (int32_t)std::max(1L, argc > 1 ? (long)atom_getlong(argv + 1) : (long)x->width);
    x->size[0] = x->width;
    x->size[1] = x->height;
    blank(x);
    return 0;
}

void *si_new(symbol *, long argc, atom *argv) {
    auto *x = (t_sketch_image *)object_alloc(g_class);
    if (!x) return nullptr;
    x->width = x->height = 32;
    const char *file = nullptr;
    void *source = nullptr;
    // The first argument may be a file name or a source object; it is then skipped, so that width
    // and height are read from the same places in each case.
    if (argc > 0 && argv->tag == atomtype_sym) file = argv->value.s->name;
    else if (argc > 0 && argv->tag == atomtype_obj) source = argv->value.o;
    if (file || source) {
        ++argv;
        --argc;
    }
    if (argc > 0) {
        x->width = (int32_t)std::max(1L, (long)atom_getlong(argv));
        x->height = (int32_t)std::max(1L, argc > 1 ? (long)atom_getlong(argv + 1) : (long)x->width);
    }
    x->size[0] = x->width;
    x->size[1] = x->height;
    // A loaded file brings its own size, and so does a usable source object; the size arguments
    // then matter only for a blank image.
    if (source) copy_from_object(x, source);
    else if (file) read_file(x, file);
    else blank(x);
    return x;
}

void si_free(t_sketch_image *x) {
    if (x->surface) jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

}  // namespace

void sketch_image_initclass() {
    static std::once_flag once;
    // The class is made once, even if several threads get here together.
    std::call_once(once, [] {
        class_record *c = class_new("sketch_image", as_method(&si_new), as_method(&si_free),
                                    long(sizeof(t_sketch_image)), nullptr, atomtype_gimme, 0);
        if (!c) return;
        class_obexoffset_set(c, long(offsetof(t_sketch_image, obex)));
        struct {
            const char *name;
            method fn;
        } ms[] = {
            {"read", as_method(&si_read)},
            {"setpixel", as_method(&si_setpixel)},
            {"getpixel", as_method(&si_getpixel)},
            {"clear", as_method(&si_clear)},
            {"clearchannel", as_method(&si_clearchannel)},
            {"alphachroma", as_method(&si_alphachroma)},
            {"copypixels", as_method(&si_copypixels)},
            {"blendpixels", as_method(&si_blendpixels)},
            {"copychannel", as_method(&si_copychannel)},
            {"blendchannel", as_method(&si_blendchannel)},
            {"adjustchannel", as_method(&si_adjustchannel)},
            {"flip", as_method(&si_flip)},
            {"swapxy", as_method(&si_swapxy)},
            {"scale", as_method(&si_scale)},
            {"fromnamedmatrix", as_method(&si_fromnamedmatrix)},
            {"tonamedmatrix", as_method(&si_tonamedmatrix)},
        };
        // The functions in the table share one shape, with the symbol, argc, argv and a result
        // atom; one with another signature must not be added there.
        for (const auto &m : ms) class_addmethod(c, m.fn, m.name, atomtype_gimmeback, 0);
        // Takes only the object and returns a plain pointer, so it is registered apart from the
        // table, under two names.
        class_addmethod(c, as_method(&si_getsurface), "getsurface", atomtype_cant, 0);
        class_addmethod(c, as_method(&si_getsurface), "get_image_surface", atomtype_cant, 0);
        // Writing the attribute goes through si_size_set, which also replaces the surface; storing
        // into the size array alone would not resize the image.
        class_addattr(c, attr_offset_array_new("size", S("long"), 2, 0, nullptr, as_method(&si_size_set), 0,
                                               long(offsetof(t_sketch_image, size))));
        class_register(S("nobox"), c);
        g_class = c;
    });
}

}  // namespace kiv
