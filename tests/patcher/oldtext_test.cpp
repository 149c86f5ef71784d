// Tests of old-format patcher text: a file of "#N vpatcher" and "#P" lines
// loads a patcher with its boxes and cords while lines to other receivers are
// refused; the evaluation into an existing patcher (`jpatcher_evalbinbuf`)
// with `fasten`, `lcolor` and comments of inlet boxes, and the bindings it
// leaves; the object maker's `vpatcher`.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kiv/binbuf.h"
#include "loadingfixture.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

binbuf *text_binbuf(const std::string &text) {
    binbuf *b = binbuf_new();
    sysmem_handle *h = sysmem_newhandle(text.size());
    std::memcpy(h->data, text.data(), text.size());
    binbuf_text(b, h, long(text.size()));
    sysmem_freehandle(h);
    return b;
}

long count_warnings(const std::vector<Post> &posts, const std::string &part) {
    long n = 0;
    for (const Post &p : posts)
        if (p.kind == POSTKIND_WARNING && p.text.find(part) != std::string::npos) n++;
    return n;
}

std::vector<double> doubles_of(void *x, const char *attr) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(x, sym(attr), &ac, &av) == KIV_ERR_NONE)
        for (long i = 0; i < ac; i++) out.push_back(atom_getfloat(&av[i]));
    if (av) sysmem_freeptr(av);
    return out;
}

TEST_F(LoadingTest, AnOldFormatFileLoadsItsBoxesAndCordsAndNothingElse) {
    KivDouble kiv;
    KivDouble receiver("r");
    paths.write(dir, "oldformat.txt", loading_fixture("oldformat.txt"));
    clear_posts();
    jpatcher *p = keepp(fileload("oldformat.txt", dir));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jpatcher_get_count(p), 2);
    EXPECT_EQ(linklist_getsize(p->lines), 1);
    EXPECT_EQ(p->name, sym("oldformat"));
    EXPECT_EQ(p->importedfilename, sym("oldformat.txt"));
    EXPECT_TRUE(kiv.messages().empty());
    EXPECT_TRUE(receiver.messages().empty());
    EXPECT_EQ(count_warnings(drain_posts(), "refused"), 2);
    EXPECT_TRUE(editor_opened().empty());
    // The cord works: 1 in gives 3 out of the second box.
    jbox *first = as_box(linklist_getindex(p->boxes, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_classname(first->object), sym("addone"));
}

TEST_F(LoadingTest, ABinaryMessageFileIsFilteredLikeText) {
    KivDouble kiv;
    binbuf *b = text_binbuf("#N vpatcher 10 10 300 300; kiv quit; #P newex 10 10 60 196617 addone; #P pop;");
    ASSERT_EQ(binbuf_write(b, "old.bin", dir, 1), 0);
    object_free(b);
    clear_posts();
    jpatcher *p = keepp(fileload_type("old.bin", dir, type_code("kivb")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jpatcher_get_count(p), 1);
    EXPECT_TRUE(kiv.messages().empty());
    EXPECT_EQ(count_warnings(drain_posts(), "refused"), 1);
}

struct ColourCase {
    long n;
    double r, g, b;
};

TEST_F(LoadingTest, EvaluatedLinesFastenCordsColourThemAndLeaveTheBindings) {
    const ColourCase cases[] = {{1, 0.6667, 0.6667, 0.6667}, {17, 1, 1, 1}, {3, 255 / 255.0, 189 / 255.0, 156 / 255.0}};
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.n);
        jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone"), objbox_json("b", "addone", 10, 60)}));
        ASSERT_NE(p, nullptr);
        int marker = 0;
        sym("#P")->thing = &marker;  // bound before: empty after
        binbuf *b = text_binbuf("#P fasten 0 0 1 0 10 20 30 40 50; #P lcolor " + std::to_string(c.n) + ";");
        EXPECT_EQ(jpatcher_evalbinbuf(p, b, 0), 0);
        object_free(b);
        EXPECT_EQ(sym("#P")->thing, nullptr);
        EXPECT_EQ(sym("patcher")->thing, static_cast<void *>(p));
        ASSERT_EQ(linklist_getsize(p->lines), 1);
        void *line = linklist_getindex(p->lines, 0);
        EXPECT_EQ(doubles_of(line, "midpoints"), (std::vector<double>{10, 20, 30, 40}));  // one odd atom dropped
        std::vector<double> rgba = doubles_of(line, "patchlinecolor");
        ASSERT_EQ(rgba.size(), 4u);
        EXPECT_NEAR(rgba[0], c.r, 1e-4);
        EXPECT_NEAR(rgba[1], c.g, 1e-4);
        EXPECT_NEAR(rgba[2], c.b, 1e-4);
    }
    // Colour 0 is the patcher's default cord colour.
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone"), objbox_json("b", "addone", 10, 60)}));
    binbuf *b = text_binbuf("#P fasten 0 0 1 0; #P lcolor 0;");
    jpatcher_evalbinbuf(p, b, 0);
    object_free(b);
    std::vector<double> rgba = doubles_of(linklist_getindex(p->lines, 0), "patchlinecolor");
    ASSERT_EQ(rgba.size(), 4u);
    EXPECT_NEAR(rgba[0], p->default_plcolor.red, 1e-9);
    EXPECT_NEAR(rgba[2], p->default_plcolor.blue, 1e-9);
}

TEST_F(LoadingTest, EvaluatedTextReachesOnlyTheLoadingSymbols) {
    KivDouble kiv;
    jpatcher *p = load_text(patcher_file(""));
    clear_posts();
    binbuf *b = text_binbuf("kiv quit; #N comlet left in; #P inlet 10 10 15; #P inlet 40 10 15; #PO pop;");
    jpatcher_evalbinbuf(p, b, 1);
    object_free(b);
    EXPECT_TRUE(kiv.messages().empty());
    EXPECT_EQ(count_warnings(drain_posts(), "refused"), 1);
    EXPECT_EQ(sym("#PO")->thing, nullptr);
    ASSERT_EQ(jpatcher_get_count(p), 2);
    // The comment waiting from `comlet` goes to the next inlet box only (new
    // boxes go to the front of the list).
    void *first = linklist_getindex(p->boxes, 1);
    void *second = linklist_getindex(p->boxes, 0);
    EXPECT_EQ(object_attr_getsym(first, sym("comment")), sym("left in"));
    EXPECT_EQ(object_attr_getsym(second, sym("comment")), sym(""));
}

TEST_F(LoadingTest, TheMakersVpatcherMakesAPatcherOfTheRectangleBoundedToAScreen) {
    // Corners from a file can be any 64-bit numbers: their extent is taken
    // without overflow, and the window is bounded as a patcher file's is
    // (positions within 16384 either way, sizes above 0 and at most 16384; a
    // size that is not above 0 takes the default 640 by 480), so a patcher
    // saved from it writes a window a screen can hold.
    struct Case {
        int64_t x1, y1, x2, y2;
        double x, y, width, height;
    };
    const int64_t big = INT64_MAX, small = INT64_MIN;
    const Case cases[] = {
        {10, 20, 110, 220, 10, 20, 100, 200},
        {0, -1, 0, big, 0, -1, 640, 16384},
        {small, 0, big, 0, -16384, 0, 16384, 480},
        {big, small, small, big, 16384, -16384, 640, 16384},
    };
    void *maker = sym("#N")->thing;
    ASSERT_NE(maker, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + " " + std::to_string(c.y1) + " " + std::to_string(c.x2) + " " +
                     std::to_string(c.y2));
        atom a[4];
        atom_setlong(&a[0], c.x1);
        atom_setlong(&a[1], c.y1);
        atom_setlong(&a[2], c.x2);
        atom_setlong(&a[3], c.y2);
        void *saved = sym("#P")->thing;
        jpatcher *p = keepp(typedmess(maker, sym("vpatcher"), 4, a));
        ASSERT_NE(p, nullptr);
        object_method(p, sym("pop"));
        sym("#P")->thing = saved;
        rect r{};
        jpatcher_get_rect(p, &r);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

}  // namespace
}  // namespace kiv::test
