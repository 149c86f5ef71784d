// Tests of text boxes sizing to their text: `reline`, the font scaled with
// the height on resize, and copying the box's text atoms into its text field
// under its scheduler's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "boxfixture.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/systhread.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

symbol *sym(const char *t) { return gensym(t); }

class BoxTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        clear_posts();
    }
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    // An object box (a placeholder: its class does not exist) with the text and width.
    jbox *textbox(const std::string &text, double width, double height = 22) {
        std::string json = R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":")" + text +
                           R"(","patching_rect":[10,10,)" + std::to_string(width) + "," + std::to_string(height) +
                           "]}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, json.c_str(), long(json.size()), 0, nullptr);
        if (!p) return nullptr;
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
    static long lines_at(jbox *b, double w) {
        double ww = w, h = rect_of(b).height;
        long n = 0;
        textfield_getlayoutinfo(b->textfield, 1, &ww, &h, &n, nullptr, nullptr);
        return n;
    }
    static void reline(jbox *b, long n) { object_method(b, sym("reline"), sym("patching_rect"), n); }
    std::vector<void *> made;
};

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? " word" : "nosuchclass") + std::to_string(i);
    return s;
}

TEST_F(BoxTextTest, RelineFitsTheLineCountWithinTheWidthBound) {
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
        ASSERT_NE(b->textfield, nullptr);
        long before = lines_at(b, c.width);
        ASSERT_GT(before, 0);
        ASSERT_LE(before, 30);
        ASSERT_NE(before, c.n);
        reline(b, c.n);
        rect r = rect_of(b);
        EXPECT_LE(r.width, 4800);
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
    double one = 40000, h = 22;
    textfield_getlayoutinfo(b->textfield, 1, &one, &h, nullptr, nullptr, nullptr);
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
    for (int i = 0; i < 40; i++) many += (i ? "\\n" : "nosuchclass");  // 40 lines
    jbox *b = textbox(many, 300, 20);
    ASSERT_NE(b, nullptr);
    ASSERT_GT(lines_at(b, 300), 30);
    reline(b, 1);
    rect r = rect_of(b);
    EXPECT_EQ(r.width, 300);
    EXPECT_GT(r.height, 20);

    jbox *e = textbox("nosuchclass ab", 60);
    ASSERT_NE(e, nullptr);
    textfield_set_useellipsis(e->textfield, 1);
    reline(e, 0);
    EXPECT_EQ(rect_of(e).width, 60);
}

TEST_F(BoxTextTest, ResizingScalesTheFontWithTheHeight) {
    jbox *b = textbox("nosuchclass", 100, 20);
    ASSERT_NE(b, nullptr);
    object_attr_setfloat(b, sym("fontsize"), 12);
    rect r{10, 10, 100, 20};
    object_attr_set_rect(b, sym("patching_rect"), &r);
    rect bigger{10, 10, 200, 40};
    jbox_setrect_textscaled(b, sym("patching_rect"), &bigger);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(b, sym("fontsize")), 24);
    EXPECT_GE(rect_of(b).height, 40);

    // A box that grows both ways just takes the rectangle.
    jbox *g = textbox("nosuchclass", 100, 20);
    ASSERT_NE(g, nullptr);
    object_attr_setfloat(g, sym("fontsize"), 12);
    g->growboth = 1;
    jbox_setrect_textscaled(g, nullptr, &bigger);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(g, sym("fontsize")), 12);
    EXPECT_EQ(rect_of(g).height, 40);
}

TEST_F(BoxTextTest, TheTextAtomsAreCopiedIntoTheTextFieldUnderTheSchedulerLock) {
    jbox *b = textbox("nosuchclass 1 2", 100);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->textbuf, nullptr);
    textfield_settext(b->textfield, "changed");
    jbox_updatetextfield(b);
    EXPECT_STREQ(textfield_getptr(b->textfield), "nosuchclass 1 2");

    // While another thread holds the scheduler's lock the copy waits for it.
    textfield_settext(b->textfield, "changed");
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        critical_enter(nullptr);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        critical_exit(nullptr);
    });
    while (!held) std::this_thread::yield();
    jbox_updatetextfield_safe(b, 1);
    EXPECT_TRUE(released.load());
    holder.join();
    EXPECT_STREQ(textfield_getptr(b->textfield), "nosuchclass 1 2");

    // Without text atoms nothing changes.
    atombuf *kept = b->textbuf;
    b->textbuf = nullptr;
    textfield_settext(b->textfield, "kept");
    jbox_updatetextfield_safe(b, 0);
    EXPECT_STREQ(textfield_getptr(b->textfield), "kept");
    b->textbuf = kept;
}

}  // namespace
