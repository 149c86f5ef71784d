// The pixel image object: bytes as stored, copying and blending rectangles,
// channels, chroma key, flips, resampling and named matrices of a fake engine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/sketchimage.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "support/nblfake.h"

namespace {

// The tag is chosen by the helper, so L(1) and F(0.5) reach a method as different atom types; the
// tests mix both in one argument list.
atom L(long v) { atom a; atom_setlong(&a, v); return a; }
atom F(double v) { atom a; atom_setfloat(&a, v); return a; }
atom Sym(const char *s) { atom a; atom_setsym(&a, gensym(s)); return a; }

// Owns one image object made by class name, as a patcher would, and frees it at the end. It must
// not be copied, since both copies would free x.
struct Img {
    t_sketch_image *x = nullptr;
    explicit Img(std::vector<atom> args = {}) {
        // The class has to be registered before it is looked up by name. This runs for every Img,
        // so registering again must do no harm.
        kiv::sketch_image_initclass();
        x = (t_sketch_image *)object_new_typed(gensym("nobox"), gensym("sketch_image"), (long)args.size(),
                                               args.data());
    }
    ~Img() { object_free(x); }
    long send(const char *msg, std::vector<atom> args = {}) {
        atom rv;
        // The reply starts as a long 0, so a method that leaves it alone reads as 0, and so does a
        // reply of another type.
        atom_setlong(&rv, 0);
        object_method_typed(x, gensym(msg), (long)args.size(), args.data(), &rv);
        return rv.tag == atomtype_long ? (long)rv.value.l : 0;
    }
    atom obj() const { atom a; atom_setobj(&a, x); return a; }
    // Bytes B, G, R, A of a pixel.
    std::vector<int> bytes(int px, int py) const {
        long stride = 0, ps = 0;
        // The lock covers one pixel, so the stride is not needed. The four bytes are copied out
        // before the unlock, after which p must not be used.
        unsigned char *p = jgraphics_image_surface_lockpixels(x->surface, px, py, 1, 1, &stride, &ps);
        std::vector<int> out(p, p + 4);
        jgraphics_image_surface_unlockpixels(x->surface, p);
        return out;
    }
    std::vector<double> getpixel(int px, int py) {
        std::vector<atom> args = {L(px), L(py)};
        atom rv;
        object_method_typed(x, gensym("getpixel"), 2, args.data(), &rv);
        // The reply is an array object that the caller has to free, once its values are copied.
        auto *aa = (atomarray *)rv.value.o;
        std::vector<double> out;
        for (long i = 0; i < aa->count; ++i) out.push_back(atom_getfloat(aa->atoms + i));
        object_free(aa);
        return out;
    }
    long w() const { return jgraphics_image_surface_get_width(x->surface); }
    long h() const { return jgraphics_image_surface_get_height(x->surface); }
};

TEST(SketchImage, CreationSizeAndDefaults) {
    Img a;
    EXPECT_EQ(a.w(), 32);
    EXPECT_EQ(a.getpixel(5, 5), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(a.getpixel(100, 100), (std::vector<double>{0, 0, 0, 1}));
    // A single value sets both sides. Below, sizes of 0 and -3 are raised to 1.
    atom ten = L(10);
    object_attr_setvalueof(a.x, gensym("size"), 1, &ten);
    EXPECT_EQ(a.w(), 10);
    EXPECT_EQ(a.h(), 10);
    Img b({L(0), L(-3)});
    EXPECT_EQ(b.w(), 1);
    EXPECT_EQ(b.h(), 1);
}

TEST(SketchImage, SetpixelStoresPlainBytes) {
    Img a;
    // Values are truncated, not rounded: 0.5 * 255 = 127.5 is stored as 127 and 0.25 * 255 = 63.75
    // as 63. Colours are not multiplied by alpha, so green stays 255.
    a.send("setpixel", {L(1), L(2), F(0.5), L(1), L(0), F(0.25)});
    EXPECT_EQ(a.bytes(1, 2), (std::vector<int>{0, 255, 127, 63}));
    auto px = a.getpixel(1, 2);
    EXPECT_DOUBLE_EQ(px[0], 127 / 255.0);
    EXPECT_DOUBLE_EQ(px[1], 1);
    EXPECT_DOUBLE_EQ(px[2], 0);
    EXPECT_DOUBLE_EQ(px[3], 63 / 255.0);
    a.send("setpixel", {L(-1), L(40), L(1), L(1), L(1), L(1)});  // outside: nothing
    a.send("clearchannel", {Sym("alpha"), L(0)});
    EXPECT_EQ(a.bytes(1, 2), (std::vector<int>{0, 255, 127, 0}));
    EXPECT_EQ(a.send("clearchannel", {Sym("purple")}), 0);
}

TEST(SketchImage, BlendAndCopyPixels) {
    Img red({L(4), L(4)}), dst({L(4), L(4)});
    // The small addition keeps the product from falling just under 200 and being truncated to 199.
    red.send("clear", {F(200 / 255.0 + 1e-9), L(0), L(0), L(1)});
    EXPECT_EQ(red.bytes(0, 0), (std::vector<int>{0, 0, 200, 255}));
    dst.send("blendpixels", {red.obj(), L(1)});
    EXPECT_EQ(dst.bytes(2, 2), (std::vector<int>{0, 0, 200, 255}));
    dst.send("clear");
    dst.send("clearchannel", {Sym("alpha"), F(0.5)});
    dst.send("blendpixels", {red.obj(), F(0.5)});
    EXPECT_EQ(dst.bytes(1, 1), (std::vector<int>{0, 0, 99, 127}));  // alpha kept

    // Each row gets its own red value, so a copied pixel shows which source row it came from.
    Img rows({L(4), L(6)});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) rows.send("setpixel", {L(x), L(y), F(y / 10.0), L(0), L(0), L(1)});
    Img c({L(4), L(6)});
    // An offset of -3 moves source rows 3 to 5 to rows 0 to 2 of c; row 3 of c has no source and
    // keeps its opaque black.
    c.send("copypixels", {rows.obj(), L(0), L(-3)});
    EXPECT_EQ(c.bytes(0, 0), rows.bytes(0, 3));
    EXPECT_EQ(c.bytes(3, 2), rows.bytes(3, 5));
    EXPECT_EQ(c.bytes(0, 3), (std::vector<int>{0, 0, 0, 255}));  // untouched
    Img d({L(8), L(2)});
    d.send("copypixels", {rows.obj(), L(-5), L(0), L(0), L(0), L(0), L(0)});
    // Rejected rectangles draw nothing and never write outside.
    for (auto args : std::vector<std::vector<atom>>{{rows.obj(), L(100), L(0)}, {rows.obj(), L(0), L(0), L(50), L(0)},
                                                   {rows.obj(), L(-100), L(0)}})
        EXPECT_EQ(c.send("copypixels", args), 0);
}

TEST(SketchImage, ChromaFlipSwapScale) {
    Img a({L(3), L(1)});
    a.send("setpixel", {L(0), L(0), L(0), L(1), L(0), L(1)});
    a.send("setpixel", {L(1), L(0), F(0.2), L(1), L(0), L(1)});
    a.send("setpixel", {L(2), L(0), L(1), L(1), L(1), L(1)});
    // The key is green. Pixel 0 matches it and becomes clear, pixel 1 is 0.2 of red away and ends
    // part way at 129, and white pixel 2 is far enough to stay opaque.
    a.send("alphachroma", {L(0), L(1), L(0), F(0.1), F(0.2), L(0), L(1)});
    EXPECT_EQ(a.bytes(0, 0)[3], 0);
    EXPECT_EQ(a.bytes(1, 0)[3], 129);
    EXPECT_EQ(a.bytes(2, 0)[3], 255);

    Img f({L(2), L(2)});
    f.send("setpixel", {L(0), L(0), L(1), L(0), L(0), L(1)});
    // A lone 0 flips top to bottom, moving the red pixel from (0, 0) to (0, 1); the pair 1, 0 then
    // flips only left to right, to (1, 1).
    f.send("flip", {L(0)});
    EXPECT_EQ(f.bytes(0, 1)[2], 255);
    f.send("flip", {L(1), L(0)});
    EXPECT_EQ(f.bytes(1, 1)[2], 255);

    Img s({L(5), L(2)});
    s.send("setpixel", {L(4), L(0), L(1), L(0), L(0), L(1)});
    // Width and height change places along with the pixels, so (4, 0) ends at (0, 4).
    s.send("swapxy");
    EXPECT_EQ(s.w(), 2);
    EXPECT_EQ(s.h(), 5);
    EXPECT_EQ(s.bytes(0, 4)[2], 255);

    Img g;
    // A single 2 gives a width of 4 and leaves the height at 32, so it is not a factor for both
    // sides.
    g.send("scale", {L(2)});
    EXPECT_EQ(g.w(), 4);
    EXPECT_EQ(g.h(), 32);
    EXPECT_EQ(g.bytes(2, 20), (std::vector<int>{0, 0, 0, 255}));
}

TEST(SketchImage, NamedMatrices) {
    Img a;
    EXPECT_EQ(a.send("fromnamedmatrix", {Sym("m")}), -1);  // no engine
    // The engine exists from here on; the call above needs it absent to get its -1.
    kiv::test::FakeNbl nbl;
    auto &m = nbl.add("m", 3, 2);
    // A matrix cell runs A, R, G, B, the reverse of the image's B, G, R, A, so the copy has to
    // reorder the bytes.
    unsigned char *c = m.cell(2, 1);
    c[0] = 10;   // alpha
    c[1] = 200;  // red
    c[2] = 30;   // green
    c[3] = 40;   // blue
    EXPECT_EQ(a.send("fromnamedmatrix", {Sym("m")}), 0);
    EXPECT_EQ(a.w(), 3);
    EXPECT_EQ(a.h(), 2);
    EXPECT_EQ(a.bytes(2, 1), (std::vector<int>{40, 30, 200, 10}));
    EXPECT_EQ(m.locked, 0);  // the lock state given back
    // This matrix departs from the default fourth argument and is refused, as is an unknown name.
    // Both failures must leave the image 3 by 2, because the export below expects that width.
    nbl.add("three", 2, 2, 3);
    EXPECT_EQ(a.send("fromnamedmatrix", {Sym("three")}), -1);
    EXPECT_EQ(a.send("fromnamedmatrix", {Sym("absent")}), -1);
    // The 1 by 1 target has to be resized to the image before the pixels are written.
    auto &out = nbl.add("out", 1, 1);
    a.send("setpixel", {L(0), L(1), L(1), L(0), L(0), L(1)});
    EXPECT_EQ(a.send("tonamedmatrix", {Sym("out")}), 0);
    EXPECT_EQ(out.w, 3);
    EXPECT_EQ(out.cell(0, 1)[1], 255);
    EXPECT_EQ(out.cell(0, 1)[0], 255);
}

}  // namespace
