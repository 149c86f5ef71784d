// Tests of the load dispatcher (readers chosen by file type, documentation
// pages, text files for the editor, a patcher that loads itself), objects
// made from typed names (abstractions with their arguments, names that
// differ from a class in letter case, unknown names, names that try to leave
// the folder) and the inlet and outlet boxes of subpatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "loadingfixture.h"
#include "patcher/boxqueries.h"
#include "kiv/jgraphics.h"
#include "support/kivdouble.h"
#include "support/patchermodel.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

const std::string k_empty = patcher_file("");

std::vector<long> arguments_of(void *p) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<long> out;
    if (object_attr_getvalueof(p, sym("arguments"), &ac, &av) == KIV_ERR_NONE)
        for (long i = 0; i < ac; i++) out.push_back(long(atom_getlong(&av[i])));
    if (av) sysmem_freeptr(av);
    return out;
}

bool posted(const std::vector<Post> &posts, const std::string &text) { return has_post(posts, text); }

TEST_F(LoadingTest, TheDispatcherPicksTheReaderByTypeAndSuffix) {
    KivDouble kiv;
    paths.write(dir, "x.kivpat", patcher_file(R"("title":"X")"));
    paths.write(dir, "notes.txt", "hello there;\n");
    paths.write(dir, "foo.kivref.xml", "<kivobject name=\"foo\"/>\n");

    // A text file whose suffix maps to JSON loads as JSON.
    jpatcher *x = keepp(fileload_type("x.kivpat", dir, type_code("TEXT")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->title, sym("X"));
    EXPECT_EQ(x->filename, sym("x.kivpat"));
    EXPECT_TRUE(editor_opened().empty());

    // A text file that is no patcher opens in the editor from fileload; from
    // fileload_typed (no edit flag) it opens nothing.
    EXPECT_EQ(fileload("notes.txt", dir), nullptr);
    EXPECT_EQ(editor_opened(), std::vector<std::string>{"notes.txt"});
    editor_opened().clear();
    EXPECT_EQ(fileload_typed("notes.txt", dir, type_code("TEXT")), nullptr);
    EXPECT_TRUE(editor_opened().empty());

    // A reference page goes to the global object with its full name.
    EXPECT_EQ(fileload_type("foo.kivref.xml", dir, type_code("TEXT")), nullptr);
    EXPECT_EQ(kiv.messages(), std::vector<std::string>{"showdoc " + paths.file(dir, "foo.kivref.xml")});
    EXPECT_TRUE(editor_opened().empty());

    // Types no reader takes give nothing.
    EXPECT_EQ(fileload_type("x.kivpat", dir, type_code("kPrj")), nullptr);
    EXPECT_EQ(fileload_pending_count(), 0);
}

TEST_F(LoadingTest, AFileWhoseFirstWordIsTheGlobalObjectLoadsWithoutReachingIt) {
    // "kiv" begins the format's own header; its lines to the global object
    // are refused, the rest is the patcher.
    KivDouble kiv;
    paths.write(dir, "evil.txt", "kiv quit;\n#N vpatcher 10 10 100 100;\n#P pop;\n");
    void *p = fileload_typed("evil.txt", dir, type_code("TEXT"));
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(kiv.messages().empty());
    if (p) object_free(p);
}

TEST_F(LoadingTest, APatcherThatLoadsItselfIsStoppedWithTwoErrors) {
    paths.write(dir, "a.kivpat", patcher_file("", {objbox_json("obj-1", "a")}));
    long before = jpatcher_instances();
    clear_posts();
    jpatcher *p = keepp(fileload("a.kivpat", dir));
    ASSERT_NE(p, nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(posted(posts, "patcher attempting to load itself: a.kivpat"));
    EXPECT_TRUE(posted(posts,
                       "perhaps you have mistakenly named a patcher file the same name as an object it contains. this "
                       "is not permitted."));
    // The inner load gave nothing: the box holds a placeholder, one patcher was made.
    jbox *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_classname(b->object), sym("jbogus"));
    EXPECT_EQ(jpatcher_instances(), before + 1);
    EXPECT_EQ(fileload_pending_count(), 0);
}

TEST_F(LoadingTest, ATypedNameThatIsNoClassBecomesAnAbstractionWithItsArguments) {
    paths.write(dir, "synth.kivpat", patcher_file(R"("title":"Synth")"));
    jpatcher *p = load_text(patcher_file("", {objbox_json("obj-1", "synth 5"), objbox_json("obj-2", "synth 6")}));
    ASSERT_NE(p, nullptr);
    jbox *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2");
    ASSERT_NE(b1, nullptr);
    jpatcher *s1 = as_patcher(b1->object), *s2 = as_patcher(b2->object);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s1->title, sym("Synth"));
    std::vector<long> a1 = arguments_of(s1), a2 = arguments_of(s2);
    ASSERT_EQ(a1.size(), 10u);
    ASSERT_EQ(a2.size(), 10u);
    EXPECT_GE(a1[0], 1000);  // #0: an instance number of its own
    EXPECT_NE(a1[0], a2[0]);
    EXPECT_EQ(a1[1], 5);     // #1
    EXPECT_EQ(a2[1], 6);
    EXPECT_EQ(a1[2], 0);
    EXPECT_EQ(s1->abstraction, 1);  // it was sent `setclass`
    EXPECT_EQ(s1->filename, sym("synth.kivpat"));
    EXPECT_EQ(jpatcher_get_holderbox(s1), static_cast<void *>(b1));
}

TEST_F(LoadingTest, NamesOfBoxTextsMakeClassesAbstractionsOrNothing) {
    paths.write(dir, "x.kivpat", k_empty);
    struct Case {
        const char *text;
        const char *cls;   // class of the box's object
        const char *post;  // "" : none
    };
    const Case cases[] = {
        {"AddOne", "addone", ""},
        {"addone", "addone", ""},
        {"nosuch", "jbogus", "nosuch: No such object"},
        {"../x", "jbogus", "../x: No such object"},
        {"lib/x", "jbogus", "lib/x: No such object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        long before = jpatcher_instances();
        clear_posts();
        jpatcher *p = load_text(patcher_file("", {objbox_json("obj-1", c.text)}));
        ASSERT_NE(p, nullptr);
        jbox *b = box(p, "obj-1");
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->object, nullptr);
        EXPECT_EQ(object_classname(b->object), sym(c.cls));
        EXPECT_EQ(jpatcher_instances(), before + 1);  // no patcher but the one loaded
        auto posts = drain_posts();
        if (*c.post) EXPECT_TRUE(posted(posts, c.post));
    }
}

TEST_F(LoadingTest, ALoaderPresetIsUsedByOneLookupOnly) {
    short other = paths.add_folder("other");
    paths.write(other, "hidden.kivpat", patcher_file(R"("title":"Hidden")"));
    loader_setpath(type_code("JSON"), other);
    atom none;
    jpatcher *p = keepp(openfile_byname(sym("hidden.kivpat"), 0, &none));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->title, sym("Hidden"));
    clear_posts();
    // Without the preset the name is searched for, and this one is found
    // (both folders are on the search path); a plain name of nothing is not.
    EXPECT_EQ(openfile_byname(sym("nothing.kivpat"), 0, &none), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "nothing.kivpat: No such object"));
}

TEST_F(LoadingTest, NameloadFindsTheFileAndMarksHelpFilesOpenedToTheFront) {
    paths.write(dir, "guide.kivhelp", patcher_file(""));
    jpatcher *front = keepp(nameload_unique("guide.kivhelp", 0, nullptr, 1, 0));
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->ishelpfile, 1);
    // These tests run no UI thread: showing the patcher makes no view (a
    // window made off the UI thread broke the display connection of every
    // later test).
    EXPECT_EQ(jpatcher_get_firstview(front), nullptr);
    jpatcher *plain = keepp(nameload("guide.kivhelp", 0, nullptr, 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->ishelpfile, 0);
    EXPECT_EQ(nameload("missing.kivpat", 0, nullptr, 1), nullptr);

    // intload gives the patcher its instance number and arguments.
    paths.write(dir, "args.kivpat", patcher_file(""));
    atom seven;
    atom_setlong(&seven, 7);
    jpatcher *withargs = keepp(intload("args.kivpat", dir, 0, 1, &seven, 0));
    ASSERT_NE(withargs, nullptr);
    std::vector<long> a = arguments_of(withargs);
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[1], 7);
}

// A subpatcher "plus": inlet -> addone -> outlet.
std::string plus_file() {
    return patcher_file("",
                        {classbox_json("in", "inlet", 10, 10), objbox_json("add", "addone", 10, 60),
                         classbox_json("out", "outlet", 10, 120)},
                        {cord_json("in", 0, "add", 0), cord_json("add", 0, "out", 0)});
}

TEST_F(LoadingTest, InletAndOutletBoxesGiveTheSubpatcherItsIolets) {
    paths.write(dir, "plus.kivpat", plus_file());
    jpatcher *p = load_text(patcher_file(
        "", {cordbox_json("src", 10, 10, "src", 1, 1), objbox_json("plus", "plus", 10, 60),
             cordbox_json("dst", 10, 120, "dst", 1, 1)},
        {cord_json("src", 0, "plus", 0), cord_json("plus", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    jbox *plus = box(p, "plus");
    ASSERT_NE(plus, nullptr);
    jpatcher *sub = as_patcher(plus->object);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jbox_getnuminlets(plus), 1);
    EXPECT_EQ(jbox_getnumoutlets(plus), 1);
    ASSERT_EQ(linklist_getsize(p->lines), 2);

    // 3 into src leaves it as 2, enters the subpatcher, comes out as 3.
    cord_events().clear();
    atom a;
    atom_setlong(&a, 3);
    typedmess(box(p, "src"), sym("int"), 1, &a);
    bool reached = false;
    for (const CordEvent &e : cord_events())
        if (e.box == "dst" && e.what == "int" && e.value == 3) reached = true;
    EXPECT_TRUE(reached);

    // Its index is 1 inside the subpatcher, 0 in a patcher held by no box.
    jbox *in = box(sub, "in");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(in, sym("getindex")))), 1);
    jpatcher *top = load_text(patcher_file("", {classbox_json("in", "inlet")}));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(box(top, "in"), sym("getindex")))), 0);

    // Saving writes the index and the comment.
    dictionary *w = dictionary_new();
    object_method(in, sym("appendtodictionary"), w);
    int64_t index = -1;
    EXPECT_EQ(dictionary_getlong(w, sym("index"), &index), KIV_ERR_NONE);
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(dictionary_hasentry(w, sym("comment")));
    object_free(w);

    // Deleting the inlet box takes the parent's cord on that inlet with it.
    atom ref;
    atom_setobj(&ref, in);
    object_method_typed(sub, sym("remove"), 1, &ref, nullptr);
    EXPECT_EQ(linklist_getsize(p->lines), 1);
    EXPECT_EQ(jbox_getnuminlets(plus), 0);
}

// Pixels in a rectangle of the surface that differ from a colour.
long differing(jgraphics_surface *surface, long x0, long y0, long x1, long y1, const jrgba &c) {
    long n = 0;
    for (long y = y0; y < y1; y++)
        for (long x = x0; x < x1; x++) {
            jrgba p{};
            jgraphics_image_surface_get_pixel(surface, x, y, &p);
            if (std::abs(p.red - c.red) > 0.05 || std::abs(p.green - c.green) > 0.05 || std::abs(p.blue - c.blue) > 0.05)
                n++;
        }
    return n;
}

TEST_F(LoadingTest, IoletBoxesPaintATriangleAndALabelWhenWideEnough) {
    PatcherModel model;
    void *view = model.view(nullptr, true);
    struct Case {
        const char *cls;
        double size;
        bool label;
        long tri_y;  // a row inside the triangle
    };
    const Case cases[] = {{"inlet", 30, true, 20}, {"outlet", 30, true, 5}, {"inlet", 10, false, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.size));
        std::string json = R"({"box":{"kivclass":")" + std::string(c.cls) + R"(","id":"io","patching_rect":[0,0,)" +
                           std::to_string(c.size) + "," + std::to_string(c.size) + "]}}";
        jpatcher *p = load_text(patcher_file("", {json}));
        jbox *b = box(p, "io");
        ASSERT_NE(b, nullptr);
        // Label ink that stands out from the background.
        p->textcolor_inverse = jrgba{0, 0, 0, 1};
        p->bgcolor = jrgba{1, 1, 1, 1};
        jgraphics_surface *surface = jgraphics_image_surface_create(0, 40, 40);
        jgraphics *g = jgraphics_create(surface);
        patcherview_set_jgraphics(view, g);
        object_method(b, sym("paint"), view);
        long mid = long(c.size / 2);
        jrgba tri{0.5, 0.5, 0.5, 1};
        EXPECT_EQ(differing(surface, mid, c.tri_y, mid + 1, c.tri_y + 1, tri), 0);  // the triangle's colour
        EXPECT_EQ(differing(surface, 0, long(c.size) - 1, 1, long(c.size), p->bgcolor), 0);  // a corner
        long x0 = long(0.2 * c.size), x1 = long(0.8 * c.size), y0 = long(0.05 * c.size) + 1,
             y1 = long(0.5 * c.size);
        if (!c.label) {
            x0 = 0;
            x1 = long(c.size);
            y0 = 0;
            y1 = long(0.55 * c.size);
        }
        long inked = differing(surface, x0, y0, x1, y1, p->bgcolor);
        if (std::string(c.cls) == "inlet") {
            if (c.label)
                EXPECT_GT(inked, 0);
            else
                EXPECT_EQ(inked, 0);
        }
        patcherview_set_jgraphics(view, nullptr);
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
    }
}

}  // namespace
}  // namespace kiv::test
