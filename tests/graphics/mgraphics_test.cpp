// The scriptable drawing context: messages drawn into its own image (read
// back as pixels), errors of the generic dispatch, relative coordinates and
// the answering messages.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/mgraphics.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "support/freshprocess.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

atom L(long v) { atom a; atom_setlong(&a, v); return a; }
atom F(double v) { atom a; atom_setfloat(&a, v); return a; }
// gensym keeps one symbol for each text, which is why the tests can compare symbols by pointer.
atom Sym(const char *s) { atom a; atom_setsym(&a, gensym(s)); return a; }

// Owns one mgraphics for the length of a test. The class is registered before the object is made,
// and x stays null if creation fails, so the destructor checks it.
struct MG {
    t_mgraphics *x = nullptr;
    explicit MG(std::vector<atom> args = {}) {
        kiv::mgraphics_initclass();
        x = (t_mgraphics *)object_new_typed(gensym("nobox"), gensym("mgraphics"), (long)args.size(), args.data());
    }
    ~MG() {
        if (x) object_free(x);
    }
    // Sends a typed message and gives back its answer. The answer is preset to -12345, so a method
    // that answers nothing does not look like one that answered 0. An object in the answer belongs
    // to the caller, who frees it directly or through numbers().
    atom send(const char *msg, std::vector<atom> args = {}) {
        atom rv;
        atom_setlong(&rv, -12345);
        object_method_typed(x, gensym(msg), (long)args.size(), args.data(), &rv);
        return rv;
    }
    // Reads the object's own image, so it needs a surface. An mgraphics attached to another object
    // has none.
    juce::Colour pixel(int px, int py) const { return x->surface->image.getPixelAt(px, py); }
};

// Turns an atomarray answer into doubles and frees the array, so each answer can be passed here
// only once. Anything but an object gives an empty vector, which is why tests check the size
// before they index.
std::vector<double> numbers(const atom &rv) {
    std::vector<double> out;
    if (rv.tag != atomtype_obj || !rv.value.o) return out;
    auto *aa = (atomarray *)rv.value.o;
    for (long i = 0; i < aa->count; ++i) out.push_back(atom_getfloat(aa->atoms + i));
    object_free(aa);
    return out;
}

// Nothing here registers the classes first: the first lookup of the name does.
// It runs in a fresh process of its own, where no other test has registered them.
TEST(MgraphicsFirstUse, ObjectNewBeforeStartUpRegistersTheClasses) {
    const int status = kiv::test::in_fresh_process([] {
        // A failed ASSERT returns from its function without a value, so the checks sit in a void
        // lambda inside the one that must return an exit code.
        [] {
            // Makes sure that the process really starts without the classes, as the rest would
            // prove nothing otherwise.
            ASSERT_EQ(class_findbyname(gensym("nobox"), gensym("mgraphics_svg")), nullptr);
            kiv::mgraphics_firstuse_install();
            atom args[] = {L(20), L(10)};
            // After the class name come the constructor's own arguments: the symbol, the count and
            // the atoms.
            auto *x = (t_mgraphics *)object_new(gensym("nobox"), gensym("mgraphics"), gensym("mgraphics"), 2L, args);
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(object_classname(x), gensym("mgraphics"));
            EXPECT_EQ(x->size[0], 20);
            EXPECT_EQ(x->size[1], 10);
            object_free(x);
            // Creating one mgraphics has to register the helper classes as well, though none of
            // them was asked for by name.
            for (const char *name : {"mgraphics_pattern", "mgraphics_path", "mgraphics_svg"})
                EXPECT_NE(class_findbyname(gensym("nobox"), gensym(name)), nullptr) << name;
            // A name with no initialiser and no library stays unknown.
            EXPECT_EQ(object_new(gensym("nobox"), gensym("mgraphics_nosuch")), nullptr);
        }();
        // The failures are recorded in the child, so they reach the parent only as an exit code.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    // -1 is not a wait status, so it is ruled out before the macros below take the value apart.
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the fresh process failed (its output is above)";
}

// The methods scripts pass their own atoms to carry "atomex" 1 on their method objects.
TEST(Mgraphics, MethodsTakingScriptAtomsCarryAtomex) {
    kiv::mgraphics_initclass();
    const struct {
        const char *cls, *selector;
        // The expected value. copy_path is the counter-example, which keeps a blanket marking of
        // all methods from passing.
        long atomex;
    } cases[] = {{"mgraphics", "svg_render", 1}, {"mgraphics_svg", "setsvg", 1}, {"mgraphics", "copy_path", 0}};
    for (const auto &k : cases) {
        class_record *c = class_findbyname(gensym("nobox"), gensym(k.cls));
        ASSERT_NE(c, nullptr) << k.cls;
        void *mo = class_getmethod_object(c, gensym(k.selector));
        ASSERT_NE(mo, nullptr) << k.selector;
        // A method object without the attribute counts as 0, the same as one that has it set to 0.
        long value = object_attr_get(mo, gensym("atomex")) ? object_attr_getlong(mo, gensym("atomex")) : 0;
        EXPECT_EQ(value, k.atomex) << k.cls << " " << k.selector;
    }
}

TEST(Mgraphics, CreationSizes) {
    struct Case {
        std::vector<atom> args;
        int w, h;
    } cases[] = {{{}, 64, 64}, {{L(0), L(-5)}, 1, 1}, {{L(30)}, 30, 30}, {{L(40), F(20.7)}, 40, 20}};
    for (auto &c : cases) {
        MG m(c.args);
        ASSERT_NE(m.x, nullptr);
        ASSERT_NE(m.x->surface, nullptr);
        EXPECT_EQ(jgraphics_image_surface_get_width(m.x->surface), c.w);
        EXPECT_EQ(jgraphics_image_surface_get_height(m.x->surface), c.h);
        // The size field and the surface are set apart from each other and must agree, since
        // relative coordinates are worked out from size.
        EXPECT_EQ(m.x->size[0], c.w);
        EXPECT_EQ(m.x->size[1], c.h);
    }
}

TEST(Mgraphics, AutofillShapeFillsAndEmptiesThePath) {
    MG m({L(40), L(20)});
    object_attr_setlong(m.x, gensym("autofill"), 1);
    m.send("set_source_rgba", {L(1), L(0), L(0), L(1)});
    // With autofill on, the shape is painted at once and no fill message is needed. The ellipse
    // spans 5 to 35 by 5 to 15, so (20, 10) is its centre and (2, 2) is outside.
    m.send("ellipse", {L(5), L(5), L(30), L(10)});
    EXPECT_EQ(m.pixel(20, 10).getRed(), 255);
    EXPECT_EQ(m.pixel(20, 10).getAlpha(), 255);
    EXPECT_EQ(m.pixel(2, 2).getAlpha(), 0);
    // The copy is a new object that the test frees. It has no elements, because the automatic fill
    // used up the path.
    atom rv = m.send("copy_path");
    ASSERT_EQ(rv.tag, atomtype_obj);
    auto *p = (t_mgraphics_path *)rv.value.o;
    ASSERT_EQ(object_classname(p), gensym("mgraphics_path"));
    jgraphics_pathelem *elems = nullptr;
    EXPECT_EQ(jgraphics_path_getpathelems(p->path, &elems), 0);
    if (elems) sysmem_freeptr(elems);
    object_free(p);
}

TEST(Mgraphics, StrokeDrawsWhatTheContextWould) {
    MG m({L(32), L(32)});
    // The same line is drawn here by direct calls, so the messages are measured against the
    // drawing functions and not against fixed colours.
    kiv::test::Canvas ref(32, 32);
    m.send("set_source_rgb", {F(0), F(0), F(1)});
    m.send("set_line_width", {L(3)});
    m.send("move_to", {L(2), L(16)});
    m.send("line_to", {L(30), L(16)});
    m.send("stroke");
    jgraphics_set_source_rgb(ref.g, 0, 0, 1);
    jgraphics_set_line_width(ref.g, 3);
    jgraphics_move_to(ref.g, 2, 16);
    jgraphics_line_to(ref.g, 30, 16);
    jgraphics_stroke(ref.g);
    // The line is 3 thick around y = 16 and covers 14.5 to 17.5, so rows 10 to 21 take in both
    // soft edges and some empty rows.
    for (int y = 10; y < 22; ++y)
        for (int x = 0; x < 32; x += 3) EXPECT_EQ(m.pixel(x, y).getARGB(), ref.pixel(x, y).getARGB()) << x << "," << y;
    // Two blank images would also match, so one pixel is checked to be really painted.
    EXPECT_EQ(m.pixel(16, 16).getBlue(), 255);
}

TEST(Mgraphics, DispatchErrors) {
    kiv::mgraphics_initclass();
    atom owner;
    // The atom refers to probe's object. attached is declared after probe and so is destroyed
    // before it.
    MG probe;
    atom_setobj(&owner, probe.x);
    MG attached({owner});
    ASSERT_NE(attached.x, nullptr);
    // Given an object in place of sizes, an mgraphics makes no surface of its own, and with no
    // drawing under way it has no context.
    EXPECT_EQ(attached.x->surface, nullptr);
    struct Case {
        const char *msg;
        std::vector<atom> args;
        const char *want;
    } cases[] = {
        {"curve_to", {L(1), L(2), L(3)}, "mgraphics: not enough arguments for curve_to"},
        {"foo", {}, "mgraphics: foo is an unrecognized method"},
        {"stroke", {}, "mgraphics: no jgraphics context"},
        {"line_to", {L(1)}, "mgraphics: not enough arguments for line_to"},
        {"in_fill", {L(1)}, "mgraphics: in_fill needs x and y args"},
    };
    for (auto &c : cases) {
        kiv::test::clear_posts();
        attached.send(c.msg, c.args);
        EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), c.want)) << c.msg;
    }
    kiv::test::clear_posts();
    // Sent to probe, which has its own surface, so that the bad atom is what gets reported.
    probe.send("set_source_rgba", {L(1), L(0), L(0), Sym("abc")});
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "abc: bad number"));
}

TEST(Mgraphics, RelativeCoordinates) {
    // Twice the height and more, so a mistake that scales x by the width shows up in the numbers.
    MG m({L(300), L(100)});
    object_attr_setlong(m.x, gensym("relative_coords"), 1);
    double px = 0, py = 0;
    // The origin is the centre of the surface: 300 / 2 = 150 and 100 / 2 = 50.
    m.send("move_to", {L(0), L(0)});
    jgraphics_get_current_point(m.x->g, &px, &py);
    EXPECT_DOUBLE_EQ(px, 150);
    EXPECT_DOUBLE_EQ(py, 50);
    // One unit is half the height, 50 pixels, on both axes, and y points up: x = 150 + 3 * 50 =
    // 300 and y = 50 + 1 * 50 = 100.
    m.send("move_to", {L(3), L(-1)});
    jgraphics_get_current_point(m.x->g, &px, &py);
    EXPECT_DOUBLE_EQ(px, 300);
    EXPECT_DOUBLE_EQ(py, 100);
    // A relative move is scaled but not shifted by the centre: 300 + 50 = 350 and 100 - 25 = 75.
    // The point may lie beyond the 300 pixel width.
    m.send("rel_line_to", {L(1), F(0.5)});
    jgraphics_get_current_point(m.x->g, &px, &py);
    EXPECT_DOUBLE_EQ(px, 350);
    EXPECT_DOUBLE_EQ(py, 75);
    // Answers are converted back: (350 - 150) / 50 = 4 and (50 - 75) / 50 = -0.5.
    auto back = numbers(m.send("get_current_point"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(back[0], 4);
    EXPECT_DOUBLE_EQ(back[1], -0.5);
}

TEST(Mgraphics, RelativeWithZeroHeightPassesUnconverted) {
    MG m({L(50), L(50)});
    object_attr_setlong(m.x, gensym("relative_coords"), 1);
    // Set directly, because creation raises a height of 0 to 1. Half the height is the divisor on
    // the way back, so at 0 the coordinates are passed through as they are in both directions.
    m.x->size[1] = 0;
    m.send("move_to", {L(7), L(9)});
    double px = 0, py = 0;
    jgraphics_get_current_point(m.x->g, &px, &py);
    EXPECT_DOUBLE_EQ(px, 7);
    EXPECT_DOUBLE_EQ(py, 9);
    auto back = numbers(m.send("get_current_point"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FALSE(std::isnan(back[0]));
    EXPECT_DOUBLE_EQ(back[0], 7);
}

TEST(Mgraphics, AnsweringMessages) {
    MG m({L(40), L(40)});
    m.send("translate", {L(10), L(20)});
    auto mat = numbers(m.send("get_matrix"));
    // The two offsets come last, after the four scale and rotation terms, so the point (1, 2) maps
    // to (11, 22) below.
    EXPECT_EQ(mat, (std::vector<double>{1, 0, 0, 1, 10, 20}));
    auto dev = numbers(m.send("user_to_device", {L(1), L(2)}));
    EXPECT_EQ(dev, (std::vector<double>{11, 22}));
    m.send("set_line_cap", {Sym("square")});
    EXPECT_EQ(m.send("get_line_cap").value.s, gensym("square"));
    m.send("set_line_join", {Sym("nonsense")});
    // An unknown join name does not stick: the answer is miter.
    EXPECT_EQ(m.send("get_line_join").value.s, gensym("miter"));
    m.send("set_line_width", {F(2.5)});
    EXPECT_DOUBLE_EQ(m.send("get_line_width").value.f, 2.5);
    // Drops the translation, so the rectangle and the points tested next are plain surface pixels.
    m.send("identity_matrix");
    m.send("rectangle", {L(5), L(5), L(10), L(10)});
    EXPECT_EQ(m.send("in_fill", {L(8), L(8)}).value.l, 1);
    EXPECT_EQ(m.send("in_fill", {L(30), L(30)}).value.l, 0);
    auto ext = numbers(m.send("fill_extents"));
    // The extents are two corners, (5, 5) and (15, 15), not a corner and a size. The in_fill
    // questions before left the path in place, and the fill below still uses it.
    EXPECT_EQ(ext, (std::vector<double>{5, 5, 15, 15}));
    atom pat = m.send("pattern_create_rgba", {L(0), L(1), L(0), L(1)});
    ASSERT_EQ(pat.tag, atomtype_obj);
    m.send("set_source", {pat});
    m.send("fill");
    EXPECT_EQ(m.pixel(10, 10).getGreen(), 255);
    // The pattern belongs to the test and is freed only after the fill that draws with it.
    object_free(pat.value.o);
    m.send("clear_surface");
    EXPECT_EQ(m.pixel(10, 10).getAlpha(), 0);
}

}  // namespace

// ---- pictures, patterns and paths ----

namespace {

// Full red on purpose, so that the colour map's entry for 1, 0, 0, 1 matches it exactly. The text
// is used both as a message argument and as the contents of a file.
const char *kRedSquare =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
    "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#ff0000\"/></svg>";
const char *kGreenSquare =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
    "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#00ff00\"/></svg>";

// Owns one mgraphics_svg, which is created without arguments and so starts with no picture.
struct Svg {
    t_mgraphics_svg *x = nullptr;
    Svg() {
        kiv::mgraphics_initclass();
        x = (t_mgraphics_svg *)object_new_typed(gensym("nobox"), gensym("mgraphics_svg"), 0, nullptr);
    }
    ~Svg() { object_free(x); }
    // Takes SVG text or a file name, as setsvg does, and returns its answer: 1 when a picture was
    // loaded, 0 when not.
    long set(const char *v) {
        atom a = Sym(v), rv;
        object_method_typed(x, gensym("setsvg"), 1, &a, &rv);
        return (long)rv.value.l;
    }
    // The atom only points at the object, so this Svg has to outlive its use.
    atom obj() const { atom a; atom_setobj(&a, x); return a; }
};

TEST(MgraphicsSvg, SetsvgTextFilesAndErrors) {
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "square.svg", kRedSquare);
    Svg s;
    struct Case {
        const char *arg;
        long answer;
        const char *error;
    } cases[] = {
        {kRedSquare, 1, nullptr},
        {"<g></g>", 0, "could not create svg object from XML string"},
        {"nothere.svg", 0, "could not locate svg file: nothere.svg"},
        {"square.svg", 1, nullptr},
    };
    for (auto &c : cases) {
        kiv::test::clear_posts();
        EXPECT_EQ(s.set(c.arg), c.answer) << c.arg;
        EXPECT_EQ(s.x->loaded, c.answer) << c.arg;
        EXPECT_EQ(object_attr_getlong(s.x, gensym("loaded")), c.answer);
        auto posts = kiv::test::drain_posts();
        if (c.error) EXPECT_TRUE(kiv::test::has_post(posts, c.error)) << c.arg;
        else EXPECT_TRUE(posts.empty()) << c.arg;
    }
}

TEST(MgraphicsSvg, ColourMapFollowsReplacedPicture) {
    Svg s;
    ASSERT_EQ(s.set(kRedSquare), 1);
    MG m({L(20), L(20)});
    // One pair: the first four numbers are the colour to replace, red, and the last four the
    // colour to put in its place, blue.
    std::vector<atom> map = {L(1), L(0), L(0), L(1), L(0), L(0), L(1), L(1)};
    object_method_typed(s.x, gensym("mapcolor"), (long)map.size(), map.data(), nullptr);
    m.send("svg_render", {s.obj()});
    EXPECT_EQ(m.pixel(10, 10).getBlue(), 255);
    EXPECT_EQ(m.pixel(10, 10).getRed(), 0);
    object_method_typed(s.x, gensym("mapreset"), 0, nullptr, nullptr);
    m.send("svg_render", {s.obj()});
    EXPECT_EQ(m.pixel(10, 10).getRed(), 255);
    // A new picture with the map set: the old picture is freed and never read
    // (ASan); the pairs carry over (green has no pair, so it stays green).
    object_method_typed(s.x, gensym("mapcolor"), (long)map.size(), map.data(), nullptr);
    ASSERT_EQ(s.set(kGreenSquare), 1);
    m.send("svg_render", {s.obj()});
    EXPECT_EQ(m.pixel(10, 10).getGreen(), 255);
    // Red comes out blue again without another mapcolor, so the pair has lasted through two
    // changes of picture.
    ASSERT_EQ(s.set(kRedSquare), 1);
    m.send("svg_render", {s.obj()});
    EXPECT_EQ(m.pixel(10, 10).getBlue(), 255);
}

TEST(MgraphicsSvg, RenderByTextIntoRectangle) {
    MG m({L(40), L(40)});
    // The picture may be given as text instead of an object. It is 20 by 20 and is shrunk to 10 by
    // 10 at (20, 20). At its own size and place it would cover (5, 5), which has to stay empty.
    m.send("svg_render", {Sym(kRedSquare), L(20), L(20), L(10), L(10)});
    EXPECT_EQ(m.pixel(25, 25).getRed(), 255);
    EXPECT_EQ(m.pixel(5, 5).getAlpha(), 0);
}

TEST(MgraphicsPattern, Vocabulary) {
    MG m;
    atom pat = m.send("pattern_create_linear", {L(0), L(0), L(10), L(0)});
    ASSERT_EQ(pat.tag, atomtype_obj);
    void *p = pat.value.o;
    atom rv;
    object_method_typed(p, gensym("get_type"), 0, nullptr, &rv);
    EXPECT_EQ(rv.value.s, gensym("linear"));
    struct Case {
        const char *set, *want;
    } cases[] = {{"repeat", "repeat"}, {"pad", "pad"}, {"bogus", "none"}, {"reflect", "reflect"}};
    for (auto &c : cases) {
        atom a = Sym(c.set);
        object_method_typed(p, gensym("set_extend"), 1, &a, &rv);
        object_method_typed(p, gensym("get_extend"), 0, nullptr, &rv);
        EXPECT_EQ(rv.value.s, gensym(c.want)) << c.set;
    }
    // Starting from an untouched matrix, the translation shows up unchanged in its last two terms.
    atom t[2] = {L(3), L(4)};
    object_method_typed(p, gensym("translate"), 2, t, &rv);
    object_method_typed(p, gensym("get_matrix"), 0, nullptr, &rv);
    auto mat = numbers(rv);
    ASSERT_EQ(mat.size(), 6u);
    EXPECT_DOUBLE_EQ(mat[4], 3);
    EXPECT_DOUBLE_EQ(mat[5], 4);
    object_free(p);
}

}  // namespace

#include "graphics/sketchimage.h"

namespace {

TEST(MgraphicsImages, SketchImageSourcesDrawAndPattern) {
    // This class has its own registration, which the MG constructor does not call by name.
    kiv::sketch_image_initclass();
    atom sz[2] = {L(4), L(4)};
    void *img = object_new_typed(gensym("nobox"), gensym("sketch_image"), 2, sz);
    ASSERT_NE(img, nullptr);
    std::vector<atom> red = {L(1), L(0), L(0), L(1)};
    atom ignored;
    object_method_typed(img, gensym("clear"), (long)red.size(), red.data(), &ignored);
    atom o;
    atom_setobj(&o, img);
    MG m({L(40), L(40)});
    // The first four numbers after the image are the source rectangle and the last four the
    // target, so the 4 by 4 red image is enlarged to 20 by 20 and leaves (30, 30) empty.
    m.send("image_surface_draw", {o, L(0), L(0), L(4), L(4), L(0), L(0), L(20), L(20)});
    EXPECT_EQ(m.pixel(10, 10).getRed(), 255);
    EXPECT_EQ(m.pixel(30, 30).getAlpha(), 0);
    // Puts the image's corner at (30, 30), so the rectangle drawn next covers it exactly.
    m.send("set_source_surface", {o, L(30), L(30)});
    m.send("rectangle", {L(30), L(30), L(4), L(4)});
    m.send("fill");
    EXPECT_EQ(m.pixel(31, 31).getRed(), 255);
    atom pat = m.send("pattern_create_for_surface", {o});
    ASSERT_EQ(pat.tag, atomtype_obj);
    atom rv;
    object_method_typed(pat.value.o, gensym("get_type"), 0, nullptr, &rv);
    EXPECT_EQ(rv.value.s, gensym("surface"));
    object_free(pat.value.o);
    // A sketch image made from an mgraphics copies its (unpremultiplied) pixels.
    atom mo;
    atom_setobj(&mo, m.x);
    void *copy = object_new_typed(gensym("nobox"), gensym("sketch_image"), 1, &mo);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(object_method(m.x, gensym("get_surface_private")), nullptr);
    // 40 is the width of m, which shows that the size came from the object passed in.
    EXPECT_EQ(jgraphics_image_surface_get_width(((t_sketch_image *)copy)->surface), 40);
    object_free(copy);
    object_free(img);
}

}  // namespace
