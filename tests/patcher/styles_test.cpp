// Styles: the value a box shows (its own, its style's and that style's
// ancestors', its patcher's, the style override's, the global style's), local
// values, fills, the patcher's colours in its files, the default style.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/styles.h"
#include "kiv/sysmem.h"
#include "patcherfixture.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// "stbox": a box with a style-aware `bgcolor` of its own.
struct stbox {
    // Stands first, so that a pointer to the stbox is also a pointer to its jbox.
    jbox box;
    // The attribute reads and writes this as an array of four float64 values at its offset, so it
    // has to stay a run of four doubles.
    jrgba bgcolor;
};
// Set by `stbox_register` and needed by `stbox_new`, so the class must be registered before a
// patcher with such a box is loaded.
class_record *g_stbox = nullptr;
// Names of the attributes that boxes reported as modified about themselves, in order of arrival.
// All stboxes share the list, so tests clear it just before the step they look at.
std::vector<std::string> g_modified;

void *stbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<stbox *>(object_alloc(g_stbox));
    if (!x) return nullptr;
    // `argv` holds the box dictionary, from which the jbox part is set up. If that fails the
    // half-made object is freed and null is returned.
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The colour is cleared before the dictionary is processed; the other way round, a colour
    // given in the file would be wiped out.
    x->bgcolor = jrgba{0, 0, 0, 0};
    attr_dictionary_process(x, static_cast<dictionary *>(argv[0].value.o));
    // Called last, when the object pointer and the attributes are in place.
    jbox_ready(&x->box);
    return x;
}
// Only the jbox part needs releasing, as the colour is a plain value.
void stbox_free(stbox *x) { jbox_free(&x->box); }
// Text measurements as a box with text answers them: two lines, half the width.
std::vector<std::string> g_textfits;
// Logs the rectangle it is asked about, so that a test can check the order of measuring and
// fitting as well as the values.
void stbox_measuretext(stbox *, symbol *kind, long *lines, double *ratio) {
    g_textfits.push_back(std::string("measure ") + kind->name);
    *lines = 2;
    *ratio = 0.5;
}
// `%g` drops trailing zeros, so two lines at half width are logged as "fit patching_rect 2 0.5".
void stbox_fontfixwidth(stbox *, symbol *kind, long lines, double ratio) {
    char text[96];
    std::snprintf(text, sizeof text, "fit %s %ld %g", kind->name, lines, ratio);
    g_textfits.push_back(text);
}
void *stbox_notify(stbox *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Only changes the box reports about itself are logged, and `data` is then the attribute that
    // changed. Every notification still goes on to `jbox_notify`, so the recording takes nothing
    // away from the box.
    if (msg == gensym("attr_modified") && sender == x && data)
        g_modified.push_back(static_cast<attribute_common *>(data)->name->name);
    jbox_notify(&x->box, s, msg, sender, data);
    return nullptr;
}

// SetUp calls this for each test, but the class registry lasts as long as the process, so the work
// is done only on the first call.
void stbox_register() {
    static bool done = false;
    if (done) return;
    done = true;
    class_record *c = class_new("stbox", as_method(&stbox_new), as_method(&stbox_free), long(sizeof(stbox)), nullptr,
                                atomtype_gimme, 0);
    // With this flag the constructor gets the box as a dictionary in `argv[0]`, which `stbox_new`
    // relies on.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // Four float64 values at the offset of `bgcolor` and no accessors of its own, so reading and
    // writing go straight to the field unless the style code steps in.
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offsetof(stbox, bgcolor))));
    // These two steps make the attribute style-aware: it is tagged as an `rgba` style value and
    // then switched to inheriting. Without them `bgcolor` would show only the box's own field.
    atom a;
    atom_setsym(&a, gensym("rgba"));
    class_attr_addattr_atoms(c, gensym("bgcolor"), "style", gensym("symbol"), 0, 1, &a);
    class_attr_setstyle(c, "bgcolor");
    class_addmethod(c, as_method(&stbox_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&stbox_measuretext), "measuretext", atomtype_cant, 0);
    class_addmethod(c, as_method(&stbox_fontfixwidth), "fontfixwidth", atomtype_cant, 0);
    class_register(gensym("box"), c);
    g_stbox = c;
}

// `extra` is spliced in after the rectangle and so has to begin with a comma, as in
// `,"style":"known"`.
std::string stbox_json(const char *extra = "") {
    return std::string(R"({"box":{"kivclass":"stbox","patching_rect":[10,10,50,20])") + extra + "}}";
}

// Reads a colour through the attribute getter, so for a box the result is what it shows after
// inheritance and not the raw field. An error gives an empty vector, which `expect_colour` rejects
// by its size.
std::vector<double> colour(void *obj, const char *name) {
    atom buf[4];
    atom *ap = buf;
    long n = 4;
    if (object_attr_getvalueof(obj, gensym(name), &n, &ap) != KIV_ERR_NONE) return {};
    std::vector<double> out;
    for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&ap[i]));
    return out;
}

// Goes through the attribute setter, which also decides whether the value becomes local. Writing
// the field directly would skip that.
void set_colour(void *obj, const char *name, double r, double g, double b, double a) {
    atom av[4];
    atom_setfloat(&av[0], r);
    atom_setfloat(&av[1], g);
    atom_setfloat(&av[2], b);
    atom_setfloat(&av[3], a);
    object_attr_setvalueof(obj, gensym(name), 4, av);
}

// Stores the colour in a style under the class key `cls`, then marks the attribute as local to the
// style, so that it counts as a value of the style's own.
void style_colour(style_record *s, const char *attr, symbol *cls, double r, double g, double b, double a) {
    atom av[4];
    atom_setfloat(&av[0], r);
    atom_setfloat(&av[1], g);
    atom_setfloat(&av[2], b);
    atom_setfloat(&av[3], a);
    style_setvalueof(s, gensym(attr), cls, 4, av);
    object_attr_setlocal(s, gensym(attr), 1, 0);
}

void expect_colour(const std::vector<double> &got, std::vector<double> want) {
    // The sizes are compared first, so the loop cannot read past the end of a short or empty
    // answer. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-6) << "component " << i;
}

// The global style is shared by the whole process, so SetUp puts it back to its defaults before
// each test. `g_textfits` is not cleared here; tests that compare it do that themselves.
class StylesTest : public LoadedPatchersTest {
public:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        stbox_register();
        g_modified.clear();
        style_resetdefaultstyle();
    }
    // A patcher with one stbox; the box in *box.
    jpatcher *patcher_with_box(void **box, const char *extra = "") {
        // If loading fails the box is null as well, so one check of the box covers both.
        jpatcher *p = load(patcher_file("", {stbox_json(extra)}));
        *box = p ? jpatcher_get_firstobject(p) : nullptr;
        return p;
    }
    // Makes a style without values and stores it in the patcher. Name, parent and kind are set
    // before it is stored, and tests fill in colours afterwards through the returned pointer.
    style_record *add_style(jpatcher *p, const char *name, const char *parent = "", int multi = 0) {
        style_record *s = style_new(gensym(name));
        s->multi = multi;
        s->parent = gensym(parent);
        s->owner = p;
        style_store(p, gensym(name), s);
        return s;
    }
    // Sets the style as a user action would, through the `style` attribute, so that dropping local
    // values, notifying and refitting text take place.
    void use_style(void *obj, const char *name) {
        atom a;
        atom_setsym(&a, gensym(name));
        object_attr_setvalueof(obj, gensym("style"), 1, &a);
    }
};

// ---- inherited values ------------------------------------------------------------------------

TEST_F(StylesTest, BoxShowsTheFirstValueAlongTheInheritanceChain) {
    // The default `bgcolor` of the global style. It is the end of the chain and shows whenever
    // nothing nearer defines the colour.
    const std::vector<double> global{74 / 255.0, 79 / 255.0, 77 / 255.0, 1};
    struct Row {
        const char *what;
        void (*setup)(StylesTest *, jpatcher *, void *);
        std::vector<double> shows;
    };
    // The setups are lambdas without captures, since they are stored as plain function pointers.
    // That is why the fixture comes in as an argument instead of through `this`.
    const Row rows[] = {
        {"local value", [](StylesTest *, jpatcher *p, void *b) {
             // Patcher and box both get a colour; the box's red must win over the patcher's green.
             set_colour(p, "bgcolor", 0, 1, 0, 1);
             set_colour(b, "bgcolor", 1, 0, 0, 1);
         }, {1, 0, 0, 1}},
        {"patcher's local value", [](StylesTest *, jpatcher *p, void *) { set_colour(p, "bgcolor", 0, 1, 0, 1); },
         {0, 1, 0, 1}},
        {"nothing: the global style", [](StylesTest *, jpatcher *, void *) {}, global},
        {"single-class style", [](StylesTest *t, jpatcher *p, void *b) {
             // `multi` is 0, so the colour applies to an stbox although it is stored under another
             // class name, and it also comes before the patcher's green.
             style_record *s = t->add_style(p, "S");
             style_colour(s, "bgcolor", gensym("someclass"), 0, 0, 1, 1);
             set_colour(p, "bgcolor", 0, 1, 0, 1);
             t->use_style(b, "S");
         }, {0, 0, 1, 1}},
        {"per-class style lacking the class: its parent", [](StylesTest *t, jpatcher *p, void *b) {
             style_record *par = t->add_style(p, "P");
             style_colour(par, "bgcolor", gensym("default"), 0.5, 0.5, 0.5, 1);
             // `multi` is 1 and the style has a colour for `otherclass` only. An stbox finds
             // nothing there, so the walk goes on to parent `P` and its `default` entry.
             style_record *s = t->add_style(p, "S", "P", 1);
             style_colour(s, "bgcolor", gensym("otherclass"), 0, 0, 1, 1);
             t->use_style(b, "S");
         }, {0.5, 0.5, 0.5, 1}},
        {"style with parent global: the patcher", [](StylesTest *t, jpatcher *p, void *b) {
             // The style has no colour of its own, and its parent `global` does not lead straight
             // to the global style: the patcher's green is asked first.
             t->add_style(p, "S", "global");
             set_colour(p, "bgcolor", 0, 1, 0, 1);
             t->use_style(b, "S");
         }, {0, 1, 0, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row loads a fresh patcher, so styles and local values of one row cannot reach the
        // next.
        void *box = nullptr;
        jpatcher *p = patcher_with_box(&box);
        ASSERT_NE(box, nullptr);
        row.setup(this, p, box);
        expect_colour(colour(box, "bgcolor"), row.shows);
        // The same value through an allocated answer.
        long n = 0;
        // A count of 0 with a null pointer makes the getter allocate the atoms, and the caller
        // then has to free them. Blue is compared, component 2.
        atom *av = nullptr;
        ASSERT_EQ(object_attr_getvalueof(box, gensym("bgcolor"), &n, &av), KIV_ERR_NONE);
        ASSERT_EQ(n, 4);
        EXPECT_NEAR(atom_getfloat(&av[2]), row.shows[2], 1e-6);
        sysmem_freeptr(av);
    }
}

TEST_F(StylesTest, AStyleThatIsItsOwnParentEndsTheWalk) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    // `S` names itself as parent, while `T` and `U` name each other. In both cases the walk has to
    // notice the loop and return an error; it does not fall back to the global style, and without
    // the stop it would never end.
    add_style(p, "S", "S");
    style_record *t = add_style(p, "T", "U");
    add_style(p, "U", "T");
    (void)t;
    for (const char *name : {"S", "T"}) {
        use_style(box, name);
        atom buf[4];
        atom *ap = buf;
        long n = 4;
        EXPECT_NE(object_attr_getvalueof(box, gensym("bgcolor"), &n, &ap), KIV_ERR_NONE) << name;
    }
}

TEST_F(StylesTest, StyleOverrideComesBeforeTheGlobalStyle) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    style_record *o = style_new(gensym("override"));
    style_colour(o, "bgcolor", gensym("default"), 0.25, 0.25, 0.25, 1);
    o->parent = gensym("global");
    // The patcher only points to the override, and the test keeps ownership of it.
    p->styleoverride = o;
    expect_colour(colour(box, "bgcolor"), {0.25, 0.25, 0.25, 1});
    // A name the override does not define goes on to the global style.
    expect_colour(colour(p, "stripecolor"), {79 / 255.0, 81 / 255.0, 79 / 255.0, 1});
    // The pointer is cleared before the style is freed; otherwise the patcher would be left
    // holding a dead one.
    p->styleoverride = nullptr;
    object_free(o);
}

TEST_F(StylesTest, LibraryStylesAreSeenOnlyWithoutAnObject) {
    void *box = nullptr;
    patcher_with_box(&box);
    style_record *lib = style_new(gensym("libonly"));
    style_store(nullptr, gensym("libonly"), lib);
    EXPECT_EQ(style_lookup(nullptr, gensym("libonly")), lib);
    EXPECT_EQ(style_lookup(box, gensym("libonly")), nullptr);
    // SetUp does not empty the library, so the test removes its style itself.
    style_remove(nullptr, gensym("libonly"));
}

// ---- local values --------------------------------------------------------------------------------

TEST_F(StylesTest, SettingTheInheritedValueKeepsItInheritedAnotherMakesItLocal) {
    void *box = nullptr;
    patcher_with_box(&box);
    // Exactly the value the box already inherits from the global style, so nothing becomes local
    // and a later change of the style would still show.
    set_colour(box, "bgcolor", 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 1);
    set_colour(box, "bgcolor", 1, 0, 0, 1);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 0);
    // A local value stays local, even when set back to the inherited one.
    set_colour(box, "bgcolor", 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 0);
    EXPECT_EQ(object_attr_localequalsinherited(box, gensym("bgcolor")), 1);
}

TEST_F(StylesTest, SettingAStyleReinheritsItsAttributesAndNotifiesEach) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    set_colour(box, "bgcolor", 1, 0, 0, 1);
    g_modified.clear();
    // The name is stored and reported, but without a style behind it the local red is kept.
    use_style(box, "nosuchstyle");
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 0) << "an unknown name keeps the locals";
    EXPECT_EQ(g_modified, std::vector<std::string>{"style"});
    style_record *s = add_style(p, "S");
    style_colour(s, "bgcolor", gensym("default"), 0, 0, 1, 1);
    g_modified.clear();
    use_style(box, "S");
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 1);
    // The attribute that went back to its inherited value is reported first and `style` itself
    // last, so a listener hearing of `style` has already heard of `bgcolor`.
    EXPECT_EQ(g_modified, (std::vector<std::string>{"bgcolor", "style"}));
    expect_colour(colour(box, "bgcolor"), {0, 0, 1, 1});
    symbol *name = object_attr_getsym(box, gensym("style"));
    EXPECT_EQ(name, gensym("S"));
    // The empty name on an object without a style does nothing.
    void *other = nullptr;
    patcher_with_box(&other);
    use_style(other, "");
    EXPECT_EQ(object_attr_islocal(other, gensym("style")), 0);
    symbol *kept = nullptr;
    // No `style` entry was created at all, which is more than the attribute merely not being
    // local.
    EXPECT_NE(object_obex_lookupsym(other, gensym("style"), &kept), KIV_ERR_NONE);
}

// Setting a style keeps the box's text measurements of both rectangles before
// the change and refits the text from them afterwards.
TEST_F(StylesTest, SettingAStyleRefitsTheBoxTextFromItsKeptMeasurements) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    add_style(p, "S");
    // Cleared after loading, since making the box may already have measured its text.
    g_textfits.clear();
    use_style(box, "S");
    EXPECT_EQ(g_textfits, (std::vector<std::string>{"measure patching_rect", "measure presentation_rect",
                                                    "fit patching_rect 2 0.5", "fit presentation_rect 2 0.5"}));
    // The empty name on a box without a style changes nothing and measures nothing.
    void *other = nullptr;
    patcher_with_box(&other);
    g_textfits.clear();
    use_style(other, "");
    EXPECT_TRUE(g_textfits.empty());
}

TEST_F(StylesTest, ASetFromAnotherThreadWaitsForTheMainQueue) {
    void *box = nullptr;
    patcher_with_box(&box);
    // `set_colour` keeps its atoms on the stack of this thread, which has ended before the queue
    // runs, so the deferred set needs its own copy.
    std::thread t([&] { set_colour(box, "bgcolor", 0.2, 0.4, 0.6, 1); });
    t.join();
    expect_colour(colour(box, "bgcolor"), {74 / 255.0, 79 / 255.0, 77 / 255.0, 1});
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 1);
    // Running the queue here, on the main thread, carries out the waiting set. Only then does the
    // value change and become local.
    kiv::sched_runqueue();
    expect_colour(colour(box, "bgcolor"), {0.2, 0.4, 0.6, 1});
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 0);
}

TEST_F(StylesTest, AColourIntoAFillWithoutOneKeepsTheDefaultGradientEntries) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    // Four floats are given to an attribute that normally holds a fill dictionary. They turn the
    // fill into a solid colour, and the rest of it comes from the inherited default.
    set_colour(p, "bgfillcolor", 1, 0, 0, 1);
    atom one;
    atom *ap = &one;
    // The room offered decides the form of the answer: one atom gets the fill as a dictionary,
    // while `colour`, which offers four, gets the components.
    long n = 1;
    ASSERT_EQ(object_attr_getvalueof(p, gensym("bgfillcolor"), &n, &ap), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    auto *d = static_cast<dictionary *>(atom_getobj(ap));
    ASSERT_NE(d, nullptr);
    symbol *type = nullptr;
    dictionary_getsym(d, gensym("type"), &type);
    EXPECT_EQ(type, gensym("color"));
    double angle = 0, prop = 0;
    dictionary_getfloat(d, gensym("angle"), &angle);
    dictionary_getfloat(d, gensym("proportion"), &prop);
    // 270 and 0.39 are the gradient settings of the global style's fill; they remain although the
    // type is now `color`.
    EXPECT_DOUBLE_EQ(angle, 270);
    EXPECT_DOUBLE_EQ(prop, 0.39);
    expect_colour(colour(p, "bgfillcolor"), {1, 0, 0, 1});
    EXPECT_EQ(object_attr_getinherited(p, gensym("bgfillcolor")), 0);
}

TEST_F(StylesTest, StyleMapsAndNamesForMappedAttributes) {
    void *box = nullptr;
    patcher_with_box(&box);
    // An attribute without a mapping has no map name, and asking the other way round gives back
    // the name that was asked for. The `style` attribute cannot itself be styled.
    EXPECT_EQ(object_attr_stylemapname(box, gensym("bgcolor")), nullptr);
    EXPECT_EQ(object_attr_attrname_forstylemap(box, gensym("elementcolor")), gensym("elementcolor"));
    EXPECT_EQ(object_attr_isstyleable(box, gensym("bgcolor")), 1);
    EXPECT_EQ(object_attr_isstyleable(box, gensym("style")), 0);
}

// ---- fills -------------------------------------------------------------------------------------

dictionary *fill_dict(const std::string &json) {
    // Reads the text into a new dictionary, which the caller has to free.
    dictionary *d = dictionary_new();
    dictionary_readjsonstring(d, 0, json.c_str());
    return d;
}

TEST(FillSpec, ReadsDefaultsPointsAndAngles) {
    // These are plain tests without the fixture, so the style code has to be started here; this
    // variant does so without loading style files.
    styles_init_noload();
    fillspec f{};
    // Only the type is given, so the rest is default. Angle 270 runs from top to bottom with y
    // growing downwards: the points lie at x 0.5, from 0.05 to 0.95, and `has_points` stays 0
    // because they were not read from the dictionary.
    dictionary *d = fill_dict(R"({"type":"gradient"})");
    fillspec_fromdictionary(d, &f);
    EXPECT_EQ(f.is_gradient, 1);
    EXPECT_EQ(f.has_points, 0);
    EXPECT_DOUBLE_EQ(f.angle, 270);
    EXPECT_DOUBLE_EQ(f.proportion, 0.5);
    EXPECT_NEAR(f.pt1.x, 0.5, 1e-9);
    EXPECT_NEAR(f.pt1.y, 0.05, 1e-9);
    EXPECT_NEAR(f.pt2.x, 0.5, 1e-9);
    EXPECT_NEAR(f.pt2.y, 0.95, 1e-9);
    EXPECT_EQ(f.color1.alpha, 0);
    object_free(d);

    struct Pts {
        double x1, y1, x2, y2, angle;
    };
    // When both points are given the angle follows from them: left to right gives 0, top to bottom
    // gives 270.
    for (const Pts &p : {Pts{0, 0.5, 1, 0.5, 0}, Pts{0.5, 0, 0.5, 1, 270}}) {
        fillspec g{};
        dictionary *pd = fill_dict("{\"type\":\"gradient\",\"pt1\":[" + std::to_string(p.x1) + "," +
                                   std::to_string(p.y1) + "],\"pt2\":[" + std::to_string(p.x2) + "," +
                                   std::to_string(p.y2) + "]}");
        fillspec_fromdictionary(pd, &g);
        EXPECT_EQ(g.has_points, 1);
        EXPECT_NEAR(g.angle, p.angle, 1e-9);
        object_free(pd);
    }
    // pt1 without pt2 changes pt1 only.
    fillspec h{};
    // With only one point the fill does not count as having points, so no angle is worked out and
    // the field keeps the 0 it was initialised with.
    dictionary *hd = fill_dict(R"({"pt1":[0.25,0.75]})");
    fillspec_fromdictionary(hd, &h);
    EXPECT_DOUBLE_EQ(h.pt1.x, 0.25);
    EXPECT_EQ(h.has_points, 0);
    EXPECT_EQ(h.angle, 0);
    object_free(hd);
    // A type that is not a symbol reads as solid.
    fillspec k{};
    dictionary *kd = fill_dict(R"({"type":3})");
    fillspec_fromdictionary(kd, &k);
    EXPECT_EQ(k.is_gradient, 0);
    object_free(kd);
}

TEST(FillSpec, PatternsFollowAutogradientAndProportion) {
    styles_init_noload();
    fillspec f{};
    f.is_gradient = 1;
    f.color1 = {1, 0, 0, 1};
    f.color2 = {0, 1, 0, 1};
    // With a nonzero `autogradient` the end colour is worked out from `color1` and `color2` is
    // ignored. Red 1 at 0.5 ends at red 0.5, and the absence of green shows that `color2` took no
    // part.
    f.autogradient = 0.5;
    f.proportion = 0.5;
    f.angle = 270;
    rect r{0, 0, 100, 100};
    // No graphics context is needed to obtain the pattern, but the caller has to destroy it.
    t_jpattern *p = jgraphics_set_source_fillspec(nullptr, &f, &r);
    ASSERT_NE(p, nullptr);
    auto *gp = static_cast<jpattern_gradient *>(p);
    ASSERT_EQ(gp->gradient.getNumColours(), 2);
    juce::Colour end = gp->gradient.getColour(1);
    EXPECT_NEAR(end.getFloatRed(), 0.5, 0.01);
    EXPECT_NEAR(end.getFloatGreen(), 0, 0.01);
    jgraphics_pattern_destroy(p);
    f.autogradient = 0;
    // A proportion of 0.5 puts the halfway colour in the middle, where two stops are enough. At
    // 0.3 it lies off centre, so a third stop has to be added.
    f.proportion = 0.3;
    p = jgraphics_set_source_fillspec(nullptr, &f, &r);
    EXPECT_EQ(static_cast<jpattern_gradient *>(p)->gradient.getNumColours(), 3);
    jgraphics_pattern_destroy(p);
}

TEST(FillSpec, WithAlphaAppliesLast) {
    styles_init_noload();
    fillspec f{};
    f.color = {0.5, 0.5, 0.5, 1};
    // withalpha written first in the dictionary, darker after: alpha still ends at 0.25.
    dictionary *t = fill_dict(R"({"withalpha":0.25,"overlay":[1,0,0,0.5]})");
    fillspec_applytransform(&f, t);
    EXPECT_DOUBLE_EQ(f.color.alpha, 0.25);
    object_free(t);
}

TEST_F(StylesTest, FillRectPaintsTheGradientAndRestoresTheTranslation) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    dictionary *d = fill_dict(R"({"type":"gradient","color1":[1,0,0,1],"color2":[0,0,1,1],"angle":270,"proportion":0.5})");
    atom a;
    atom_setobj(&a, d);
    object_attr_setvalueof(p, gensym("bgfillcolor"), 1, &a);
    // Freed before anything is drawn, so the attribute must have kept its own copy of the fill.
    object_free(d);
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 100);
    jgraphics *g = jgraphics_create(s);
    jgraphics_translate(g, 3, 4);
    jgraphics_matrix before{};
    jgraphics_get_matrix(g, &before);
    // The rectangle cancels the translation by 3, 4, so on the surface it covers 0 to 100 in both
    // directions.
    rect r{-3, -4, 100, 100};
    jgraphics_attr_fillrect(p, g, gensym("bgfillcolor"), &r);
    jgraphics_matrix after{};
    jgraphics_get_matrix(g, &after);
    EXPECT_DOUBLE_EQ(before.x0, after.x0);
    EXPECT_DOUBLE_EQ(before.y0, after.y0);
    // The context is released before the pixels are read from the surface; the surface itself
    // lives on until it is destroyed below.
    jgraphics_destroy(g);
    jrgba top{}, bottom{};
    // One pixel in the top row and one in the bottom row. Angle 270 puts `color1` at the top, and
    // the limits of 0.85 and 0.15 allow for some blending.
    jgraphics_image_surface_get_pixel(s, 50, 0, &top);
    jgraphics_image_surface_get_pixel(s, 50, 99, &bottom);
    EXPECT_GT(top.red, 0.85);
    EXPECT_LT(top.blue, 0.15);
    EXPECT_GT(bottom.blue, 0.85);
    EXPECT_LT(bottom.red, 0.15);
    jgraphics_surface_destroy(s);
}

TEST_F(StylesTest, HiddenEntryAttributesChangeOneEntry) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    atom a;
    atom_setsym(&a, gensym("gradient"));
    // Setting one entry makes the whole fill local to the patcher, although the other entries
    // started out as inherited ones.
    object_attr_setvalueof(p, gensym("bgfillcolor_type"), 1, &a);
    EXPECT_EQ(object_attr_getsym(p, gensym("bgfillcolor_type")), gensym("gradient"));
    EXPECT_EQ(object_attr_getinherited(p, gensym("bgfillcolor")), 0);
    // The global style's fill is left alone.
    fillspec f{};
    object_attr_getfillspec(style_global(), gensym("bgfillcolor"), &f);
    EXPECT_DOUBLE_EQ(f.proportion, 0.39);
    // 1 marks an attribute that holds a fill; `color` is a plain colour and gives 0.
    EXPECT_EQ(object_attr_getfill(p, gensym("bgfillcolor")), 1);
    EXPECT_EQ(object_attr_getfill(p, gensym("color")), 0);
}

// ---- patcher colours in files and the default style -------------------------------------------------

TEST_F(StylesTest, PatcherColoursAreWrittenUnderTheirFileKeysAndReadBack) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    // The names shift between patcher and file: `locked_bgcolor` is stored under the key
    // `bgcolor`, and the patcher's own `bgcolor` under `default_bgcolor`. Two different colours
    // are used, so a mix-up would show.
    set_colour(p, "locked_bgcolor", 0.1, 0.2, 0.3, 1);
    set_colour(p, "bgcolor", 0.4, 0.5, 0.6, 1);
    dictionary *w = written(p);
    ASSERT_NE(w, nullptr);
    auto read4 = [](dictionary *d, const char *k) {
        long n = 0;
        atom *av = nullptr;
        std::vector<double> out;
        if (dictionary_getatoms(d, gensym(k), &n, &av) == KIV_ERR_NONE)
            for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
        return out;
    };
    expect_colour(read4(w, "bgcolor"), {0.1, 0.2, 0.3, 1});
    expect_colour(read4(w, "default_bgcolor"), {0.4, 0.5, 0.6, 1});
    // Neither the untouched colour nor the entries of the inherited fill are written; only local
    // values go into the file.
    EXPECT_FALSE(dictionary_hasentry(w, gensym("color")));
    EXPECT_FALSE(dictionary_hasentry(w, gensym("bgfillcolor_type")));
    // Reading applies the same shift backwards, and a colour that came from the file counts as
    // local.
    jpatcher *q = load(patcher_file(R"("bgcolor":[0.1,0.2,0.3,1.0],"default_bgcolor":[0.4,0.5,0.6,1.0])"));
    ASSERT_NE(q, nullptr);
    expect_colour(colour(q, "locked_bgcolor"), {0.1, 0.2, 0.3, 1});
    expect_colour(colour(q, "bgcolor"), {0.4, 0.5, 0.6, 1});
    EXPECT_EQ(object_attr_getinherited(q, gensym("bgcolor")), 0);
}

TEST_F(StylesTest, TheOldDefaultGradientOfTemplatesIsIgnored) {
    // Ends in a comma so that each row can append its own entries.
    const std::string legacy =
        R"("bgfillcolor_type":"gradient","bgfillcolor_color1":[0.376471,0.384314,0.4,1.0],)"
        R"("bgfillcolor_color2":[0.290196,0.309804,0.301961,1.0],"bgfillcolor_proportion":0.39,)";
    struct Row {
        std::string settings;
        bool local;
    };
    // The gradient is dropped only when every value matches and a template is named. The second
    // row has no template and the third is off by 0.0001 in the angle, so both keep the gradient
    // as a local fill.
    const Row rows[] = {
        {legacy + R"("bgfillcolor_angle":270.0,"subpatcher_template":"tmpl")", false},
        {legacy + R"("bgfillcolor_angle":270.0)", true},
        {legacy + R"("bgfillcolor_angle":270.0001,"subpatcher_template":"tmpl")", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.settings);
        jpatcher *p = load(patcher_file(row.settings));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(object_attr_getinherited(p, gensym("bgfillcolor")) == 0, row.local);
    }
}

TEST_F(StylesTest, DefaultStyleColoursFromMessages) {
    // Reads the fill afresh on each call, so every check sees the state after the latest message.
    auto fill_of_global = [] {
        fillspec f{};
        object_attr_getfillspec(style_global(), gensym("bgfillcolor"), &f);
        return f;
    };
    // Atom 0 is the type and atoms 1 to 10 hold 0.1 to 1.0. The first colour takes atoms 1 to 4,
    // the second 5 to 8, then come the angle at 9 and the proportion at 10.
    std::vector<atom> av(11);
    atom_setsym(&av[0], gensym("gradient"));
    for (int i = 1; i < 11; i++) atom_setfloat(&av[i], 0.1 * i);
    // The count of 9 ends after the second colour, so the 0.9 waiting in atom 9 is not read and
    // angle and proportion take their defaults.
    style_setdefaultstylecolor(gensym("bgfillcolor"), 9, av.data());
    fillspec f = fill_of_global();
    EXPECT_DOUBLE_EQ(f.angle, 270);
    EXPECT_DOUBLE_EQ(f.proportion, 0.39);
    EXPECT_NEAR(f.color1.red, 0.1, 1e-9);
    EXPECT_NEAR(f.color2.red, 0.5, 1e-9);
    atom_setfloat(&av[9], 45);
    style_setdefaultstylecolor(gensym("bgfillcolor"), 10, av.data());
    EXPECT_DOUBLE_EQ(fill_of_global().angle, 45);
    atom_setfloat(&av[10], 0.7);
    style_setdefaultstylecolor(gensym("bgfillcolor"), 11, av.data());
    EXPECT_NEAR(fill_of_global().proportion, 0.7, 1e-9);
    // Any other value is stored as it is.
    style_setdefaultstylecolor(gensym("bgcolor"), 4, av.data() + 1);
    expect_colour(colour(style_global(), "bgcolor"), {0.1, 0.2, 0.3, 0.4});

    style_resetdefaultstyle();
    // Only the lowest bit of the answer is compared, so other bits do not matter. After a reset
    // each of these must be a local value of the global style, since nothing lies behind it to
    // inherit from.
    for (const char *a : {"fontname", "fontsize", "fontface", "textjustification", "centerjust", "color", "bgcolor",
                          "bgfillcolor", "textcolor", "textcolor_inverse", "elementcolor", "selectioncolor",
                          "accentcolor", "patchlinecolor", "clearcolor", "locked_bgcolor", "editing_bgcolor",
                          "darkcolor", "lightcolor", "stripecolor"})
        EXPECT_EQ(object_attr_islocal(style_global(), gensym(a)) & 1, 1) << a;
    expect_colour(colour(style_global(), "bgcolor"), {74 / 255.0, 79 / 255.0, 77 / 255.0, 1});
}

TEST_F(StylesTest, DarkAndLightColoursKeepTheirOwnValues) {
    void *box = nullptr;
    jpatcher *p = patcher_with_box(&box);
    // Text and dark colour are both set on the patcher, to different greys, so one being derived
    // from the other would show. `lightcolor` is left alone and still comes from the global style.
    set_colour(p, "textcolor", 0.3, 0.3, 0.3, 1);
    set_colour(p, "darkcolor", 0.1, 0.1, 0.1, 1);
    expect_colour(colour(p, "textcolor"), {0.3, 0.3, 0.3, 1});
    expect_colour(colour(p, "darkcolor"), {0.1, 0.1, 0.1, 1});
    expect_colour(colour(p, "lightcolor"), {235 / 255.0, 234 / 255.0, 238 / 255.0, 1});
}

// ---- styles from boxes, copies, comparisons ---------------------------------------------------------

TEST_F(StylesTest, NewStyleFromBoxesTakesTheirLocalValues) {
    jpatcher *p = load(patcher_file("", {stbox_json(), stbox_json()}));
    void *b1 = jpatcher_get_firstobject(p);
    void *b2 = jbox_get_nextobject(b1);
    set_colour(b1, "bgcolor", 1, 0, 0, 1);
    // The local red moves into the new style and the box is given that style, so the box looks the
    // same but now inherits the colour.
    style_record *one = style_newfromobjects(1, &b1, gensym("solo"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->multi, 0);
    EXPECT_EQ(object_attr_getinherited(b1, gensym("bgcolor")), 1);
    expect_colour(colour(b1, "bgcolor"), {1, 0, 0, 1});
    // The style was stored in the patcher, so the second box finds it too, though only the first
    // took part in making it.
    EXPECT_EQ(style_lookup(b2, gensym("solo")), one);
    // A style made from more than one box is stored per class, which `multi` records, even though
    // both boxes here are stboxes.
    void *both[2] = {b1, b2};
    style_record *multi = style_newfromobjects(2, both, gensym("pair"));
    EXPECT_EQ(multi->multi, 1);
    symbol *u1 = style_uniquename(b1, 0);
    style_record *taken = style_new(u1);
    // Once the first name is taken, the next call has to come up with another.
    style_store(p, u1, taken);
    symbol *u2 = style_uniquename(b1, 0);
    EXPECT_NE(u1, u2);
    // "stbox" has five letters, so `substr(5)` is whatever follows the class name. Putting "stbox"
    // in front again gives the same symbol only if the generated name began with it.
    EXPECT_EQ(u1, gensym((std::string("stbox") + std::string(u1->name).substr(5)).c_str()));
}

TEST_F(StylesTest, ComparingStylesPairsClassKeysInSortedOrder) {
    style_record *a = style_new(gensym("a"));
    style_record *b = style_new(gensym("b"));
    a->multi = b->multi = 1;
    // The class keys `one` and `two` differ, yet the styles count as equal, because entries are
    // paired by position and not by key. The difference of 0.0001 in red is within the tolerance;
    // 0.6 against 0.5 is not.
    style_colour(a, "bgcolor", gensym("one"), 0.5, 0.5, 0.5, 1);
    style_colour(b, "bgcolor", gensym("two"), 0.5001, 0.5, 0.5, 1);
    EXPECT_EQ(style_isequal(a, b), 1);
    style_colour(b, "bgcolor", gensym("two"), 0.6, 0.5, 0.5, 1);
    EXPECT_EQ(style_isequal(a, b), 0);
    b->multi = 0;
    EXPECT_EQ(style_isequal(a, b), 0);
    object_free(a);
    object_free(b);
}

TEST_F(StylesTest, DictionaryFormRoundTrips) {
    style_record *s = style_new(gensym("round"));
    s->parent = gensym("base");
    style_colour(s, "bgcolor", gensym("default"), 0.1, 0.2, 0.3, 1);
    dictionary *d = dictionary_new();
    style_todictionary(s, d);
    style_record *t = style_fromdictionary(d);
    EXPECT_EQ(t->name, gensym("round"));
    EXPECT_EQ(t->parent, gensym("base"));
    EXPECT_EQ(style_isequal(s, t), 1);
    // Without these entries a style can still be read: it gets some other name and counts as a
    // single-class style.
    dictionary_deleteentry(d, gensym("name"));
    dictionary_deleteentry(d, gensym("multi"));
    style_record *u = style_fromdictionary(d);
    EXPECT_NE(u->name, gensym("round"));
    EXPECT_EQ(u->multi, 0);
    // None of the three was stored in a patcher or the library, so the test has to free them along
    // with the dictionary.
    for (style_record *x : {s, t, u}) object_free(x);
    object_free(d);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(StylesTest, PatcherFilesCarryTheirStylesAndDifferingDefinitionsBecomeLocal) {
    const std::string styles =
        R"("styles":[{"name":"filestyle","parentstyle":"","multi":0,"default":{"bgcolor":[0.2,0.3,0.4,1.0]}}])";
    jpatcher *p = load(patcher_file(styles, {stbox_json(R"(,"style":"filestyle")")}));
    ASSERT_NE(p, nullptr);
    void *box = jpatcher_get_firstobject(p);
    // The style is read from the same file as the box that uses it, and the box inherits from it,
    // so no local value arises.
    expect_colour(colour(box, "bgcolor"), {0.2, 0.3, 0.4, 1});
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgcolor")), 1);
    dictionary *w = written(p);
    void *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(w, gensym("styles"), &arr), KIV_ERR_NONE);

    // A second patcher whose file holds another definition of a factory
    // style: the factory style stays, the box holds the file's value locally.
    style_record *fac = style_new(gensym("known"));
    style_colour(fac, "bgcolor", gensym("default"), 0.9, 0.9, 0.9, 1);
    // Put straight into the factory table, so the name is known before the second file is loaded.
    table_replace(style_factorytable(), gensym("known"), fac);
    const std::string other =
        R"("styles":[{"name":"known","parentstyle":"","multi":0,"default":{"bgcolor":[0.1,0.1,0.1,1.0]}}])";
    jpatcher *q = load(patcher_file(other, {stbox_json(R"(,"style":"known")"), stbox_json()}));
    ASSERT_NE(q, nullptr);
    void *qb = jpatcher_get_firstobject(q);
    // A file lists its boxes front first, so the box that uses the style need not be the first
    // object; the other one is tried if the name does not match.
    if (object_attr_getsym(qb, gensym("style")) != gensym("known")) qb = jbox_get_nextobject(qb);
    ASSERT_EQ(object_attr_getsym(qb, gensym("style")), gensym("known"));
    expect_colour(colour(qb, "bgcolor"), {0.1, 0.1, 0.1, 1});
    EXPECT_EQ(object_attr_getinherited(qb, gensym("bgcolor")), 0);
    EXPECT_EQ(style_lookup(qb, gensym("known")), fac);
    // The table is shared by the whole process, so the entry is taken out again for the tests that
    // follow.
    table_replace(style_factorytable(), gensym("known"), nullptr);
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(StylesTest, RenamingAncestryCopyingAndAgreement) {
    jpatcher *p = load(patcher_file("", {stbox_json(), stbox_json()}));
    void *b1 = jpatcher_get_firstobject(p);
    void *b2 = jbox_get_nextobject(b1);
    // A chain of three, `leaf` on `mid` on `base`, plus a style that is its own parent. Only
    // `base` has a colour.
    style_record *base = add_style(p, "base");
    style_colour(base, "bgcolor", gensym("default"), 0.5, 0.5, 0.5, 1);
    style_record *mid = add_style(p, "mid", "base");
    add_style(p, "leaf", "mid");
    add_style(p, "loop", "loop");
    EXPECT_EQ(style_isbasedon(b1, gensym("leaf"), gensym("base")), 1);
    EXPECT_EQ(style_isbasedon(b1, gensym("leaf"), gensym("leaf")), 0) << "the style itself is not compared";
    EXPECT_EQ(style_isbasedon(b1, gensym("loop"), gensym("base")), 0) << "a loop ends";

    // Renaming re-keys the style and follows it in children's parent names.
    use_style(b1, "base");
    // `base` keeps its record, so the pointer stays valid. What changes is the key, the parent
    // name in `mid` and the style name held by the box that used it.
    EXPECT_EQ(style_rename(b1, gensym("base"), gensym("root")), KIV_ERR_NONE);
    EXPECT_EQ(style_lookup(b1, gensym("base")), nullptr);
    EXPECT_EQ(style_lookup(b1, gensym("root")), base);
    EXPECT_EQ(mid->parent, gensym("root"));
    EXPECT_EQ(object_attr_getsym(b1, gensym("style")), gensym("root"));
    EXPECT_EQ(style_rename(b1, gensym("nosuch"), gensym("x")), KIV_ERR_GENERIC);
    // A factory style seen through the look-up is not taken over by the patcher.
    style_record *fac = style_new(gensym("facstyle"));
    table_replace(style_factorytable(), gensym("facstyle"), fac);
    EXPECT_EQ(style_rename(b1, gensym("facstyle"), gensym("mine")), KIV_ERR_GENERIC);
    EXPECT_EQ(style_lookup(nullptr, gensym("facstyle")), fac);
    table_replace(style_factorytable(), gensym("facstyle"), nullptr);
    // A taken new name becomes the first free one.
    EXPECT_EQ(style_rename(b1, gensym("leaf"), gensym("mid")), KIV_ERR_NONE);
    // `mid` is in use, so the call succeeds with the name `mid-1` and does not replace the other
    // style.
    EXPECT_NE(style_lookup(b1, gensym("mid-1")), nullptr);

    // Copying without replacing keeps the target's values and adds the ancestors'.
    style_record *target = style_new(gensym("t"));
    style_colour(target, "bgcolor", gensym("default"), 1, 0, 0, 1);
    // `mid` has no colour itself and its ancestor holds 0.5. The target already has a red of 1,
    // and with the last argument 0 that value has to survive.
    style_copyvalues(b1, mid, target, 0);
    atom buf[4];
    atom *ap = buf;
    long n = 4;
    ASSERT_EQ(style_getvalue(target, gensym("bgcolor"), gensym("bgcolor"), gensym("x"), &n, &ap, nullptr), 0);
    EXPECT_DOUBLE_EQ(atom_getfloat(&ap[0]), 1);
    object_free(target);

    // One box with a local bgcolor and one without do not agree.
    void *both[2] = {b1, b2};
    // One box uses a style and the other none, but neither has a local colour, so they agree; a
    // local colour on just one of them ends that.
    EXPECT_EQ(style_objectsagree(2, both), 1);
    set_colour(b2, "bgcolor", 0, 0, 1, 1);
    EXPECT_EQ(style_objectsagree(2, both), 0);
}

}  // namespace
}  // namespace kiv::test
