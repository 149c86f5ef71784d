// Tests of text boxes sizing to their text: `reline`, the font scaled with
// the height on resize, and copying the box's text atoms into its text field
// under its scheduler's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "boxfixture.h"
#include "kiv/jpatcher.h"
#include "kiv/fontinfo.h"
#include "kiv/jgraphics.h"
#include "kiv/jtextlayout.h"
#include "kiv/kiv.h"
#include "kiv/systhread.h"
#include "kiv/textfield.h"
#include "boxes/box.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "support/patchermodel.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// Builds one-box patchers from JSON text, sends their boxes sizing and font messages, and reads
// back rectangles, line counts, fonts and painted pixels. The fixture's textbox loads such a
// patcher and records it in made, and TearDown frees what is recorded there, so a test must not
// free a box that textbox gave it. Expected widths mostly come from asking the text field for its
// layout rather than from fixed numbers, because they depend on the fonts. Tests that need a view
// or the class prototype build their own PatcherModel and undo their changes before they end.
symbol *sym(const char *t) { return gensym(t); }

class BoxTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        clear_posts();
    }
    void TearDown() override {
        // Goes backwards, so the patcher loaded last is freed first. Only patchers are recorded,
        // never the boxes found inside them.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    // An object box (a placeholder: its class does not exist) with the text and width.
    jbox *textbox(const std::string &text, double width, double height = 22) {
        // The text goes into the JSON as it stands, so it must hold no quote, backslash or line
        // break. The test with 40 lines therefore sets its text on the text field afterwards. The
        // sizes are written with six decimals, 70 as 70.000000.
        std::string json = R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":")" + text +
                           R"(","patching_rect":[10,10,)" + std::to_string(width) + "," + std::to_string(height) +
                           "]}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, json.c_str(), long(json.size()), 0, nullptr);
        if (!p) return nullptr;
        // Recorded before the box is looked up, so the patcher is freed even when the lookup finds
        // nothing and the caller gets null.
        made.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), sym("obj-1"));
        // The width is the one asked for, whatever the load fitted.
        if (b) {
            rect r{10, 10, width, height};
            object_attr_set_rect(b, sym("patching_rect"), &r);
        }
        return b;
    }
    static rect rect_of(jbox *b) {
        rect r{};
        object_attr_get_rect(b, sym("patching_rect"), &r);
        return r;
    }
    // Counts the lines the text takes at width w, which need not be the width of the box. The
    // layout call writes its results through the pointers, so it gets local copies and the
    // rectangle of the box stays as it is.
    static long lines_at(jbox *b, double w) {
        double ww = w, h = rect_of(b).height;
        long n = 0;
        textfield_getlayoutinfo(kiv::box_textfield(b), 1, &ww, &h, &n, nullptr, nullptr);
        return n;
    }
    // Asks for n lines in the patching rectangle; an n of 0 means that no count is asked for.
    static void reline(jbox *b, long n) { object_method(b, sym("reline"), sym("patching_rect"), n); }
    std::vector<void *> made;
};

// Makes n words in one paragraph: 3 gives "nosuchclass0 word1 word2". The first word names no
// class, so the box stays a placeholder.
std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? " word" : "nosuchclass") + std::to_string(i);
    return s;
}

TEST_F(BoxTextTest, RelineFitsTheLineCountWithinTheWidthBound) {
    // The box starts at the given width and is then asked for n lines, which covers widening,
    // narrowing and a count that cannot be had. The 150 words of the last case make 1096
    // characters, too many for one line within 4800 units unless they average under about 4.4
    // units.
    struct Case {
        const char *name;
        int words;
        double width;
        long n;
    } cases[] = {
        {"two lines made one", 4, 70, 1},
        {"one line made three", 4, 400, 3},
        {"one line out of reach", 150, 2500, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        jbox *b = textbox(words(c.words), c.width);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(kiv::box_textfield(b), nullptr);
        long before = lines_at(b, c.width);
        ASSERT_GT(before, 0);
        // A text of more than 30 lines is handled in another way, which has its own test below, so
        // these cases must stay at or under that count.
        ASSERT_LE(before, 30);
        // If the text already had the wanted number of lines, reline would have nothing to do and
        // the case would show nothing.
        ASSERT_NE(before, c.n);
        reline(b, c.n);
        rect r = rect_of(b);
        EXPECT_LE(r.width, 4800);
        // Whether the count can be reached is measured at the widest width allowed: a text that
        // still takes more than n lines at 4800 takes more at any narrower width too. Asking for
        // more lines than before means narrowing, which the bound does not limit.
        if (lines_at(b, 4800) > c.n && c.n < before) {
            // Not reachable within the bound: the old width stays.
            EXPECT_EQ(r.width, c.width);
        } else {
            EXPECT_EQ(lines_at(b, r.width), c.n);
        }
    }
}

TEST_F(BoxTextTest, RelineToNoCountShrinksToOneLineOnlyWhenItIsNotFarWider) {
    jbox *b = textbox("nosuchclass ab", 60);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(lines_at(b, 60), 2);
    // Starts far wider than the text, so that it lies on one line; the call then replaces the
    // value with the width that line needs.
    double one = 40000, h = 22;
    textfield_getlayoutinfo(kiv::box_textfield(b), 1, &one, &h, nullptr, nullptr, nullptr);
    // The limit for a box 60 wide is 1.2 × 60 + 100 = 172. The one-line width has to lie below it,
    // or reline would keep the old width as it does for the wide box further down.
    ASSERT_LT(one, 1.2 * 60 + 100);
    reline(b, 0);
    EXPECT_EQ(rect_of(b).width, one);

    jbox *wide = textbox(words(12), 60);  // one line far wider than 1.2 × 60 + 100
    ASSERT_NE(wide, nullptr);
    long lines = lines_at(wide, 60);
    ASSERT_GT(lines, 1);
    ASSERT_LE(lines, 30);
    reline(wide, 0);
    EXPECT_EQ(rect_of(wide).width, 60);
}

TEST_F(BoxTextTest, RelineOfALongTextOnlyGrowsAndAnEllipsisFieldIsLeftAlone) {
    std::string many;
    // The first round adds the word and the other 39 add a line break each, so the text is one
    // word followed by 39 empty lines.
    for (int i = 0; i < 40; i++) many += (i ? "\n" : "nosuchclass");  // 40 lines
    jbox *b = textbox("nosuchclass", 300, 20);
    ASSERT_NE(b, nullptr);
    textfield_settext(kiv::box_textfield(b), many.c_str());
    ASSERT_GT(lines_at(b, 300), 30);
    reline(b, 1);
    rect r = rect_of(b);
    // One line was asked for, but with more than 30 lines the count is not sought: the width stays
    // and the height grows to take the text.
    EXPECT_EQ(r.width, 300);
    EXPECT_GT(r.height, 20);

    jbox *e = textbox("nosuchclass ab", 60);
    ASSERT_NE(e, nullptr);
    // The same text and width shrink to one line in the test above, so the width staying at 60
    // here comes from the ellipsis setting alone.
    textfield_set_useellipsis(kiv::box_textfield(e), 1);
    reline(e, 0);
    EXPECT_EQ(rect_of(e).width, 60);
}

TEST_F(BoxTextTest, ResizingScalesTheFontWithTheHeight) {
    jbox *b = textbox("nosuchclass", 100, 20);
    ASSERT_NE(b, nullptr);
    object_attr_setfloat(b, sym("fontsize"), 12);
    // Sets the height to 20 again after the font size is chosen, since the scale is the new height
    // over the old one: 40 / 20 × 12 = 24.
    rect r{10, 10, 100, 20};
    object_attr_set_rect(b, sym("patching_rect"), &r);
    rect bigger{10, 10, 200, 40};
    jbox_setrect_textscaled(b, sym("patching_rect"), &bigger);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(b, sym("fontsize")), 24);
    // The box may end up higher than the 40 asked for when the larger text needs it, so this is a
    // lower bound.
    EXPECT_GE(rect_of(b).height, 40);

    // A box that grows both ways just takes the rectangle.
    jbox *g = textbox("nosuchclass", 100, 20);
    ASSERT_NE(g, nullptr);
    object_attr_setfloat(g, sym("fontsize"), 12);
    g->growboth = 1;
    // No rectangle is named here, and the change still shows in the patching rectangle, which is
    // the one rect_of reads.
    jbox_setrect_textscaled(g, nullptr, &bigger);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(g, sym("fontsize")), 12);
    EXPECT_EQ(rect_of(g).height, 40);
}

TEST_F(BoxTextTest, TheTextAtomsAreCopiedIntoTheTextFieldUnderTheSchedulerLock) {
    jbox *b = textbox("nosuchclass 1 2", 100);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->textbuf, nullptr);
    // Changes the text field but not the atoms in textbuf, so the old text can come back only
    // through the copy.
    textfield_settext(kiv::box_textfield(b), "changed");
    jbox_updatetextfield(b);
    EXPECT_STREQ(textfield_getptr(kiv::box_textfield(b)), "nosuchclass 1 2");

    // While another thread holds the scheduler's lock the copy waits for it.
    textfield_settext(kiv::box_textfield(b), "changed");
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        critical_enter(nullptr);
        // Set once the lock is held. The main thread spins until then, so it cannot ask for the
        // copy before the other thread has the lock.
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the lock is given up. Whoever gets the lock next must therefore see it as
        // true, and the check after the copy relies on that order; set after critical_exit, it
        // could still read false although the copy had waited.
        released = true;
        critical_exit(nullptr);
    });
    while (!held) std::this_thread::yield();
    jbox_updatetextfield_safe(b, 1);
    EXPECT_TRUE(released.load());
    holder.join();
    EXPECT_STREQ(textfield_getptr(kiv::box_textfield(b)), "nosuchclass 1 2");

    // Without text atoms nothing changes.
    atombuf *kept = b->textbuf;
    b->textbuf = nullptr;
    textfield_settext(kiv::box_textfield(b), "kept");
    jbox_updatetextfield_safe(b, 0);
    EXPECT_STREQ(textfield_getptr(kiv::box_textfield(b)), "kept");
    // The box gets its atoms back before TearDown frees the patcher; until then kept is the one
    // pointer to them.
    b->textbuf = kept;
}

TEST_F(BoxTextTest, FontMethodsChangeTheFontAndKeepTheLayout) {
    jbox *b = textbox("nosuchclass one", 200);
    ASSERT_NE(b, nullptr);
    // `bfont`: a size above 0 and a named font number become the box's font.
    uint16_t arial = fontinfo_getnumber(sym("Arial"));
    // The message carries pointer-sized arguments, so the whole numbers for size and font travel
    // as pointer values.
    object_method(b, sym("bfont"), reinterpret_cast<void *>(intptr_t(20)), reinterpret_cast<void *>(intptr_t(arial)));
    EXPECT_DOUBLE_EQ(b->fontsize, 20);
    EXPECT_EQ(b->fontname, fontinfo_getname(arial));
    // A size of 0 keeps the size.
    object_method(b, sym("bfont"), reinterpret_cast<void *>(intptr_t(0)), reinterpret_cast<void *>(intptr_t(arial)));
    EXPECT_DOUBLE_EQ(b->fontsize, 20);

    // `fontchanged` of the justification passes it to the text field (centre: bits 4).
    b->textjustification = 1;
    object_method(b, sym("fontchanged"), sym("textjustification"));
    // The mask keeps the three lowest bits, where the horizontal setting lies: a box value of 1
    // becomes 4 in the text field.
    EXPECT_EQ(object_attr_getlong(kiv::box_textfield(b), sym("justification")) & 7, 4);

    // `fontfixwidth`: ratio 0 keeps the width; a ratio makes the width the
    // text's needed width over the ratio, rounded up.
    rect before = rect_of(b);
    using fixwidth_fn = void (*)(jbox *, void *, long, double);
    // The method is fetched and called through a pointer of its exact type because the ratio is a
    // double, which cannot travel as a pointer-sized argument. The type above must stay in step
    // with the method's parameters.
    auto fontfixwidth = reinterpret_cast<fixwidth_fn>(zgetfn(b, sym("fontfixwidth")));
    ASSERT_NE(fontfixwidth, nullptr);
    fontfixwidth(b, sym("patching_rect"), 1, 0);
    EXPECT_DOUBLE_EQ(rect_of(b).width, before.width);
    // The width the text needs at the current rectangle.
    double need = rect_of(b).width, hh = rect_of(b).height;
    textfield_getlayoutinfo(kiv::box_textfield(b), 1, &need, &hh, nullptr, nullptr, nullptr);
    fontfixwidth(b, sym("patching_rect"), 1, 0.5);
    // A ratio of 0.5 makes the box twice as wide as the text needs: a need of 61.3 would give
    // 122.6 and so a width of 123.
    EXPECT_DOUBLE_EQ(rect_of(b).width, std::ceil(need / 0.5));
}

TEST_F(BoxTextTest, FixWidthFitsTheTextBetweenTheIoletsAndTheViewEdge) {
    jbox *b = textbox("nosuchclass with a longer text", 40);
    ASSERT_NE(b, nullptr);
    atom kind;
    atom_setsym(&kind, sym("patching_rect"));
    // The atom chooses the manner of fitting: a symbol names the rectangle to fit, while a view
    // object, further down, also bounds the width.
    object_method_typed(b, sym("bfixwidth"), 1, &kind, nullptr);
    double one_line = rect_of(b).width;
    EXPECT_GT(one_line, 40);
    EXPECT_LE(one_line, 600);
    EXPECT_EQ(lines_at(b, one_line), 1);

    // A view bounds the width at 5 units before its visible canvas's right edge.
    PatcherModel model;
    void *view = model.view(nullptr, true);
    rect bounds{0, 0, 80, 400};
    object_attr_set_rect(view, sym("rect"), &bounds);
    rect r = rect_of(b);
    // Narrows the box again, so that the second fit has to find its own width and cannot just keep
    // the one from the first.
    r.width = 30;
    object_attr_set_rect(b, sym("patching_rect"), &r);
    atom v;
    atom_setobj(&v, view);
    object_method_typed(b, sym("bfixwidth"), 1, &v, nullptr);
    // The view is 80 wide and the box was placed at x = 10, so at most 80 - 10 - 5 = 65 units are
    // left. The text then needs more than one line.
    EXPECT_LE(rect_of(b).width, 80 - r.x - 5);
    EXPECT_LT(rect_of(b).width, one_line);
    EXPECT_GT(lines_at(b, rect_of(b).width), 1);

    // The presentation rectangle of a box not in presentation, and empty, is left alone.
    ASSERT_EQ(b->presentation_rect.width, 0);
    atom_setsym(&kind, sym("presentation_rect"));
    object_method_typed(b, sym("bfixwidth"), 1, &kind, nullptr);
    EXPECT_EQ(b->presentation_rect.width, 0);
}

TEST_F(BoxTextTest, TheTextFieldLaysOutAndPaintsForAView) {
    jbox *b = textbox("nosuchclass", 120, 30);
    ASSERT_NE(b, nullptr);
    PatcherModel model;
    void *view = model.view(nullptr, true);
    // At 160 by 60 the image holds the whole box, which reaches from 10 to 130 across and from 10
    // to 40 down.
    jgraphics_surface *surface = jgraphics_image_surface_create(0, 160, 60);
    ASSERT_NE(surface, nullptr);
    jgraphics *g = jgraphics_create(surface);
    ASSERT_NE(g, nullptr);
    patcherview_set_jgraphics(view, g);
    EXPECT_EQ(patcherview_get_jgraphics(view), g);

    // The layout holds the text, inside the rectangle less the margins.
    jtextlayout *layout = nullptr;
    using layout_fn = long (*)(void *, void *, jtextlayout **);
    auto newtextlayout = reinterpret_cast<layout_fn>(zgetfn(kiv::box_textfield(b), sym("newtextlayout")));
    ASSERT_NE(newtextlayout, nullptr);
    EXPECT_EQ(newtextlayout(kiv::box_textfield(b), view, &layout), 0);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(jtextlayout_getnumchars(layout), long(std::strlen("nosuchclass")));
    // The layout was made for the caller, who has to destroy it.
    jtextlayout_destroy(layout);
    EXPECT_EQ(newtextlayout(kiv::box_textfield(b), view, nullptr), -1);

    // Counts the pixels with more than a trace of colour. The image starts out transparent, so the
    // count is 0 until something is painted.
    auto inked = [&] {
        long count = 0;
        for (long y = 0; y < 60; y++)
            for (long x = 0; x < 160; x++) {
                jrgba c{};
                jgraphics_image_surface_get_pixel(surface, x, y, &c);
                if (c.alpha > 0.2) count++;
            }
        return count;
    };
    // The view editing the text leaves the painting to its editor.
    object_method(kiv::box_textfield(b), sym("seteditview"), view);
    object_method(kiv::box_textfield(b), sym("paint"), view);
    EXPECT_EQ(inked(), 0);
    object_method(kiv::box_textfield(b), sym("seteditview"), nullptr);
    object_method(kiv::box_textfield(b), sym("paint"), view);
    EXPECT_GT(inked(), 0);

    // The view lets go of the drawing context before it is destroyed, and the context goes before
    // the surface it draws on.
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surface);
}

TEST_F(BoxTextTest, FixWidthWithoutTextTakesThePrototypesSize) {
    class_record *c = class_findbyname(sym("box"), sym("testbox"));
    ASSERT_NE(c, nullptr);
    // Adds the bfixwidth message to the plain test class, which the calls below depend on.
    boxtext_addfixwidth(c, false);
    // The prototype belongs to the class and not to this box, so the entries added here are
    // deleted again at the end; left behind, they would reach later tests.
    dictionary *proto = dictionary_prototypefromclass(c);
    ASSERT_NE(proto, nullptr);
    PatcherModel model;
    jpatcher *p = model.patcher();
    jbox *b = make_box(p);
    ASSERT_NE(b, nullptr);
    rect r{5, 6, 10, 10};
    object_attr_set_rect(b, sym("patching_rect"), &r);

    atom kind;
    atom_setsym(&kind, sym("patching_rect"));
    // Without a size in the prototype nothing changes.
    dictionary_deleteentry(proto, sym("patching_rect"));
    dictionary_deleteentry(proto, sym("rect"));
    object_method_typed(b, sym("bfixwidth"), 1, &kind, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(b).width, 10);

    // The prototype's `rect` when it has no `patching_rect`; its `patching_rect` first.
    atom four[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&four[i], 10.0 * (i + 1));
    dictionary_appendatoms(proto, sym("rect"), 4, four);
    object_method_typed(b, sym("bfixwidth"), 1, &kind, nullptr);
    // The prototype's rectangle is 10, 20, 30, 40, yet x stays at 5: the width and height are
    // taken and the position is not.
    EXPECT_EQ(rect_of(b).x, 5);
    EXPECT_DOUBLE_EQ(rect_of(b).width, 30);
    EXPECT_DOUBLE_EQ(rect_of(b).height, 40);
    atom_setfloat(&four[2], 77);
    atom_setfloat(&four[3], 33);
    // Now both entries exist, with sizes 30 by 40 and 77 by 33, so the result shows which of them
    // is asked first.
    dictionary_appendatoms(proto, sym("patching_rect"), 4, four);
    object_method_typed(b, sym("bfixwidth"), 1, &kind, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(b).width, 77);
    EXPECT_DOUBLE_EQ(rect_of(b).height, 33);
    dictionary_deleteentry(proto, sym("patching_rect"));
    dictionary_deleteentry(proto, sym("rect"));
    object_free(b);
}

}  // namespace

// A box's size in a file of the old format (no "fileversion") is converted
// from the old unit like the patcher's own default size: for the patcher's
// font both give the same size, near 12 and well below 16; a current
// file keeps 12 exactly.
TEST_F(BoxTextTest, OldFormatFontSizesConvertLikeThePatcherDefault) {
    for (const char *cls : {"comment", "message"}) {
        for (const char *font : {"Arial", "Courier", "Lato Regular", "DejaVu Sans"}) {
            for (bool current : {false, true}) {
                SCOPED_TRACE(std::string(cls) + " " + font + (current ? " current" : " old"));
                // The two formats differ in this text by the "fileversion" entry alone; the sizes
                // written in both are 12.
                std::string json = std::string(R"({"patcher":{)") + (current ? R"("fileversion":1,)" : "") +
                                   R"("default_fontname":")" + font + R"(","default_fontsize":12,)" +
                                   R"("boxes":[{"box":{"kivclass":")" + cls +
                                   R"(","id":"obj-1","text":"hello","fontsize":12,"fontname":")" + font +
                                   R"(","patching_rect":[10,10,100,20]}}]}})";
                void *p = jpatcher_load_frombuffer(nullptr, 0, json.c_str(), long(json.size()), 0, nullptr);
                ASSERT_NE(p, nullptr);
                made.push_back(p);
                jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), sym("obj-1"));
                ASSERT_NE(b, nullptr);
                const double size = object_attr_getfloat(b, sym("fontsize"));
                if (current) {
                    EXPECT_DOUBLE_EQ(size, 12.0);
                    continue;
                }
                // The patcher's own size was read from default_fontsize in the same file, so in
                // the old format both went through the conversion and must agree.
                EXPECT_NEAR(size, object_attr_getfloat(p, sym("fontsize")), 1e-9);
                EXPECT_GT(size, 11.0);
                EXPECT_LT(size, 14.0);
            }
        }
    }
}
