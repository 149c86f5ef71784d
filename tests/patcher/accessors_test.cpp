// Tests of the flat accessors of patchers, boxes, cords and views: failure
// values, the attributes they name, and the members that do more than one
// attribute call.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/accessors.h"
#include "patcher/symbols.h"
#include "support/patchermodel.h"
#include "support/support.h"

namespace {

using kiv::test::PatcherModel;

symbol *sym(const char *t) { return gensym(t); }

// An object of a class with a few attributes of the shapes the accessors read.
struct probe {
    object_header header;
    hashtab *obex;
    int64_t hidden;  // a flag read from a long
    symbol *name;
    // Holds x, y, width and height in the order of rect, so index 2 comes back as got.width.
    double patching_rect[4];
    // Has room for three numbers, of which gridcount are current, so a test can offer a count
    // other than the two that a grid size needs.
    double gridsize[3];
    int32_t gridcount;
};

// Built once, on first use. The attributes bear the names that the jbox and jpatcher accessors
// look up, so those accessors work on a probe although it is neither box nor patcher. It has no
// fontname, fontsize or presentation_rect; the tests of missing attributes depend on that, so
// adding one of these would change what they check.
class_record *probe_class() {
    static class_record *const c = [] {
        class_record *k = class_new("accessorprobe", nullptr, nullptr, long(sizeof(probe)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(probe, obex)));
        class_addattr(k, attr_offset_new("hidden", sym("long"), 0, nullptr, nullptr, long(offsetof(probe, hidden))));
        class_addattr(k, attr_offset_new("name", sym("symbol"), 0, nullptr, nullptr, long(offsetof(probe, name))));
        // The count offset of 0 gives this attribute a fixed length of four; gridsize below passes
        // the offset of gridcount instead, so its length is read from the object.
        class_addattr(k, attr_offset_array_new("patching_rect", sym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(probe, patching_rect))));
        class_addattr(k, attr_offset_array_new("gridsize", sym("float64"), 3, 0, nullptr, nullptr,
                                               long(offsetof(probe, gridcount)), long(offsetof(probe, gridsize))));
        return k;
    }();
    return c;
}

class AccessorTest : public ::testing::Test {
protected:
    // The patcher classes are set up before an accessor runs. The probe is made anew for each
    // test, so values set in one do not reach the next.
    void SetUp() override {
        patcher_classes_init();
        x = static_cast<probe *>(object_alloc(probe_class()));
        ASSERT_NE(x, nullptr);
    }
    // Clearing the posts keeps the messages of one test out of the next one's drain_posts.
    void TearDown() override {
        object_free(x);
        kiv::test::clear_posts();
    }
    probe *x = nullptr;
};

// Null is a legal argument for these accessors, and the answer depends on how they return:
// pointers and symbols give null, numbers and flags give 0, and getters that fill an out-parameter
// give the error -1. A new accessor joins the table with a lambda that compares the call with its
// own failure value. jbox_get_hinttrack and jbox_set_hinttrack are not in the tables because they
// can post a message, which this test forbids; they have a test of their own.
TEST_F(AccessorTest, EveryGetterOnNullAnswersItsFailureValueAndEverySetterMinusOne) {
    // Valid targets and sources for the calls below, so that the null object is the one reason for
    // a failure. The lambdas that need them capture them by reference.
    rect r{1, 2, 3, 4};
    jrgba c{1, 1, 1, 1};
    jgraphics_point pt{1, 2};
    double dx = 0, dy = 0;
    int32_t ix = 0, iy = 0;
    // The name is stored beside the check because the checks share one loop, and a failure would
    // otherwise not say which accessor it was.
    std::vector<std::pair<const char *, std::function<bool()>>> getters = {
        {"jpatcher_get_box", [] { return jpatcher_get_box(nullptr) == nullptr; }},
        {"jpatcher_get_firstobject", [] { return jpatcher_get_firstobject(nullptr) == nullptr; }},
        {"jpatcher_get_lastobject", [] { return jpatcher_get_lastobject(nullptr) == nullptr; }},
        {"jpatcher_get_firstline", [] { return jpatcher_get_firstline(nullptr) == nullptr; }},
        {"jpatcher_get_firstview", [] { return jpatcher_get_firstview(nullptr) == nullptr; }},
        {"jpatcher_get_controller", [] { return jpatcher_get_controller(nullptr) == nullptr; }},
        {"jpatcher_get_toppatcher", [] { return jpatcher_get_toppatcher(nullptr) == nullptr; }},
        {"jpatcher_get_collective", [] { return jpatcher_get_collective(nullptr) == nullptr; }},
        {"jpatcher_get_count", [] { return jpatcher_get_count(nullptr) == 0; }},
        {"jpatcher_get_title", [] { return jpatcher_get_title(nullptr) == nullptr; }},
        {"jpatcher_get_name", [] { return jpatcher_get_name(nullptr) == nullptr; }},
        {"jpatcher_get_filepath", [] { return jpatcher_get_filepath(nullptr) == nullptr; }},
        {"jpatcher_get_filename", [] { return jpatcher_get_filename(nullptr) == nullptr; }},
        {"jpatcher_get_kivclass", [] { return jpatcher_get_kivclass(nullptr) == nullptr; }},
        {"jpatcher_get_parentclass", [] { return jpatcher_get_parentclass(nullptr) == nullptr; }},
        {"jpatcher_get_dirty", [] { return jpatcher_get_dirty(nullptr) == 0; }},
        {"jpatcher_get_bglocked", [] { return jpatcher_get_bglocked(nullptr) == 0; }},
        {"jpatcher_get_presentation", [] { return jpatcher_get_presentation(nullptr) == 0; }},
        {"jpatcher_get_noedit", [] { return jpatcher_get_noedit(nullptr) == 0; }},
        {"jpatcher_get_locked", [] { return jpatcher_get_locked(nullptr) == 0; }},
        {"jpatcher_get_gridsize", [&] { return jpatcher_get_gridsize(nullptr, &dx, &dy) == -1; }},
        {"jpatcher_get_rect", [&] { return jpatcher_get_rect(nullptr, &r) == -1; }},
        {"jpatcher_get_bgcolor", [&] { return jpatcher_get_bgcolor(nullptr, &c) == -1; }},
        {"jpatcher_get_fileversion", [] { return jpatcher_get_fileversion(nullptr) == 0; }},
        {"jpatcher_get_parentpatcher", [] { return jpatcher_get_parentpatcher(nullptr) == nullptr; }},
        {"jpatcher_get_holderbox", [] { return jpatcher_get_holderbox(nullptr) == nullptr; }},
        {"jpatcher_is_patcher", [] { return jpatcher_is_patcher(nullptr) == 0; }},
        {"jbox_get_patcher", [] { return jbox_get_patcher(nullptr) == nullptr; }},
        {"jbox_get_nextobject", [] { return jbox_get_nextobject(nullptr) == nullptr; }},
        {"jbox_get_prevobject", [] { return jbox_get_prevobject(nullptr) == nullptr; }},
        {"jbox_get_textfield", [] { return jbox_get_textfield(nullptr) == nullptr; }},
        {"jbox_get_varname", [] { return jbox_get_varname(nullptr) == nullptr; }},
        {"jbox_get_id", [] { return jbox_get_id(nullptr) == nullptr; }},
        {"jbox_get_kivclass", [] { return jbox_get_kivclass(nullptr) == nullptr; }},
        {"jbox_get_fontname", [] { return jbox_get_fontname(nullptr) == nullptr; }},
        {"jbox_get_hint", [] { return jbox_get_hint(nullptr) == nullptr; }},
        {"jbox_get_fontsize", [] { return jbox_get_fontsize(nullptr) == 0.0; }},
        {"jbox_get_hidden", [] { return jbox_get_hidden(nullptr) == 0; }},
        {"jbox_get_background", [] { return jbox_get_background(nullptr) == 0; }},
        {"jbox_get_ignoreclick", [] { return jbox_get_ignoreclick(nullptr) == 0; }},
        {"jbox_get_drawfirstin", [] { return jbox_get_drawfirstin(nullptr) == 0; }},
        {"jbox_get_drawinlast", [] { return jbox_get_drawinlast(nullptr) == 0; }},
        {"jbox_get_outline", [] { return jbox_get_outline(nullptr) == 0; }},
        {"jbox_get_canhilite", [] { return jbox_get_canhilite(nullptr) == 0; }},
        {"jbox_get_mousedragdelta", [] { return jbox_get_mousedragdelta(nullptr) == 0; }},
        {"jbox_get_nogrow", [] { return jbox_get_nogrow(nullptr) == 0; }},
        {"jbox_get_growy", [] { return jbox_get_growy(nullptr) == 0; }},
        {"jbox_get_growboth", [] { return jbox_get_growboth(nullptr) == 0; }},
        {"jbox_get_presentation", [] { return jbox_get_presentation(nullptr) == 0; }},
        {"jbox_get_imprint", [] { return jbox_get_imprint(nullptr) == 0; }},
        {"jbox_get_color", [&] { return jbox_get_color(nullptr, &c) == -1; }},
        {"jbox_get_patching_rect", [&] { return jbox_get_patching_rect(nullptr, &r) == -1; }},
        {"jbox_get_presentation_rect", [&] { return jbox_get_presentation_rect(nullptr, &r) == -1; }},
        {"jbox_get_patching_position", [&] { return jbox_get_patching_position(nullptr, &pt) == -1; }},
        {"jbox_get_presentation_position", [&] { return jbox_get_presentation_position(nullptr, &pt) == -1; }},
        {"jbox_get_patching_size", [&] { return jbox_get_patching_size(nullptr, &pt) == -1; }},
        {"jbox_get_presentation_size", [&] { return jbox_get_presentation_size(nullptr, &pt) == -1; }},
        {"jbox_get_object", [] { return jbox_get_object(nullptr) == nullptr; }},
        {"jpatchline_get_box1", [] { return jpatchline_get_box1(nullptr) == nullptr; }},
        {"jpatchline_get_box2", [] { return jpatchline_get_box2(nullptr) == nullptr; }},
        {"jpatchline_get_nextline", [] { return jpatchline_get_nextline(nullptr) == nullptr; }},
        {"jpatchline_get_wiretap", [] { return jpatchline_get_wiretap(nullptr) == nullptr; }},
        {"jpatchline_get_outletnum", [] { return jpatchline_get_outletnum(nullptr) == 0; }},
        {"jpatchline_get_inletnum", [] { return jpatchline_get_inletnum(nullptr) == 0; }},
        {"jpatchline_get_nummidpoints", [] { return jpatchline_get_nummidpoints(nullptr) == 0; }},
        {"jpatchline_get_hidden", [] { return jpatchline_get_hidden(nullptr) == 0; }},
        {"jpatchline_get_pending", [] { return jpatchline_get_pending(nullptr) == 0; }},
        {"jpatchline_get_straightstart", [] { return jpatchline_get_straightstart(nullptr) == 0; }},
        {"jpatchline_get_straightend", [] { return jpatchline_get_straightend(nullptr) == 0; }},
        {"jpatchline_get_straightthresh", [] { return jpatchline_get_straightthresh(nullptr) == 0.0; }},
        {"jpatchline_get_startpoint", [&] { return jpatchline_get_startpoint(nullptr, &dx, &dy) == -1; }},
        {"jpatchline_get_endpoint", [&] { return jpatchline_get_endpoint(nullptr, &dx, &dy) == -1; }},
        {"jpatchline_get_color", [&] { return jpatchline_get_color(nullptr, &c) == -1; }},
        {"patcherview_get_patcher", [] { return patcherview_get_patcher(nullptr) == nullptr; }},
        {"patcherview_get_nextview", [] { return patcherview_get_nextview(nullptr) == nullptr; }},
        {"patcherview_get_topview", [] { return patcherview_get_topview(nullptr) == nullptr; }},
        {"patcherview_get_locked", [] { return patcherview_get_locked(nullptr) == 0; }},
        {"patcherview_get_presentation", [] { return patcherview_get_presentation(nullptr) == 0; }},
        {"patcherview_get_visible", [] { return patcherview_get_visible(nullptr) == 0; }},
        {"patcherview_get_zoomfactor", [] { return patcherview_get_zoomfactor(nullptr) == 0.0; }},
        {"patcherview_get_rect", [&] { return patcherview_get_rect(nullptr, &r) == -1; }},
        {"patcherview_screen_to_canvas", [&] { return patcherview_screen_to_canvas(nullptr, 1, 2, &pt) == -1; }},
        {"patcherview_canvas_to_screen", [&] { return patcherview_canvas_to_screen(nullptr, 1, 2, &ix, &iy) == -1; }},
        {"object_understands", [] { return object_understands(nullptr, gensym("bang")) == 0; }},
    };
    // Setters report through kiv_err, so these lambdas return the code itself and the loop
    // compares it with -1. The last three entries are general attribute calls that take the
    // attribute's name, held to the same rule.
    std::vector<std::pair<const char *, std::function<kiv_err()>>> setters = {
        {"jpatcher_set_title", [] { return jpatcher_set_title(nullptr, gensym("t")); }},
        {"jpatcher_set_locked", [] { return jpatcher_set_locked(nullptr, 1); }},
        {"jpatcher_set_dirty", [] { return jpatcher_set_dirty(nullptr, 1); }},
        {"jpatcher_set_gridsize", [] { return jpatcher_set_gridsize(nullptr, 1, 2); }},
        {"jpatcher_set_rect", [&] { return jpatcher_set_rect(nullptr, &r); }},
        {"jpatcher_set_bgcolor", [&] { return jpatcher_set_bgcolor(nullptr, &c); }},
        {"jbox_set_varname", [] { return jbox_set_varname(nullptr, gensym("v")); }},
        {"jbox_set_fontname", [] { return jbox_set_fontname(nullptr, gensym("Arial")); }},
        {"jbox_set_fontsize", [] { return jbox_set_fontsize(nullptr, 12); }},
        {"jbox_set_hidden", [] { return jbox_set_hidden(nullptr, 1); }},
        {"jbox_set_background", [] { return jbox_set_background(nullptr, 1); }},
        {"jbox_set_ignoreclick", [] { return jbox_set_ignoreclick(nullptr, 1); }},
        {"jbox_set_outline", [] { return jbox_set_outline(nullptr, 1); }},
        {"jbox_set_mousedragdelta", [] { return jbox_set_mousedragdelta(nullptr, 1); }},
        {"jbox_set_presentation", [] { return jbox_set_presentation(nullptr, 1); }},
        {"jbox_set_color", [&] { return jbox_set_color(nullptr, &c); }},
        {"jbox_set_patching_rect", [&] { return jbox_set_patching_rect(nullptr, &r); }},
        {"jbox_set_presentation_rect", [&] { return jbox_set_presentation_rect(nullptr, &r); }},
        {"jbox_set_patching_position", [&] { return jbox_set_patching_position(nullptr, &pt); }},
        {"jbox_set_presentation_position", [&] { return jbox_set_presentation_position(nullptr, &pt); }},
        {"jbox_set_patching_size", [&] { return jbox_set_patching_size(nullptr, &pt); }},
        {"jbox_set_presentation_size", [&] { return jbox_set_presentation_size(nullptr, &pt); }},
        {"jbox_set_rect", [&] { return jbox_set_rect(nullptr, &r); }},
        {"jbox_set_position", [] { return jbox_set_position(nullptr, 1, 2); }},
        {"jbox_set_size", [] { return jbox_set_size(nullptr, 1, 2); }},
        {"jpatchline_set_hidden", [] { return jpatchline_set_hidden(nullptr, 1); }},
        {"jpatchline_set_straightstart", [] { return jpatchline_set_straightstart(nullptr, 1); }},
        {"jpatchline_set_straightend", [] { return jpatchline_set_straightend(nullptr, 1); }},
        {"jpatchline_set_straightthresh", [] { return jpatchline_set_straightthresh(nullptr, 1); }},
        {"jpatchline_set_color", [&] { return jpatchline_set_color(nullptr, &c); }},
        {"patcherview_set_locked", [] { return patcherview_set_locked(nullptr, 1); }},
        {"patcherview_set_visible", [] { return patcherview_set_visible(nullptr, 1); }},
        {"patcherview_set_zoomfactor", [] { return patcherview_set_zoomfactor(nullptr, 2); }},
        {"patcherview_set_rect", [&] { return patcherview_set_rect(nullptr, &r); }},
        {"object_attr_set_rect", [&] { return object_attr_set_rect(nullptr, gensym("rect"), &r); }},
        {"object_attr_setpt", [&] { return object_attr_setpt(nullptr, gensym("rect"), &pt); }},
        {"object_attr_setcolor", [&] { return object_attr_setcolor(nullptr, gensym("color"), &c); }},
    };
    // Building the tables runs none of the lambdas. Earlier messages are dropped here, so that the
    // empty list after both loops shows that failing on null is silent.
    kiv::test::clear_posts();
    for (auto &g : getters) EXPECT_TRUE(g.second()) << g.first;
    for (auto &s : setters) EXPECT_EQ(s.second(), -1) << s.first;
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(AccessorTest, AFlagIsTheLowByteOfTheValue) {
    // The accessor narrows the 64-bit attribute to a signed byte. 256 is 0x100 with a low byte of
    // 0, 257 is 0x101 with a low byte of 1, and -1 has the low byte 0xff, which reads as -1 again.
    // A nonzero attribute value is therefore not enough to make a flag read as set.
    x->hidden = 256;
    EXPECT_EQ(jbox_get_hidden(x), 0);
    x->hidden = 257;
    EXPECT_EQ(jbox_get_hidden(x), 1);
    x->hidden = -1;
    EXPECT_EQ(jbox_get_hidden(x), -1);
}

TEST_F(AccessorTest, AMissingSymbolAttributeIsNullNotTheEmptySymbol) {
    kiv::test::clear_posts();
    // The probe has neither attribute, so the symbol getter answers null and the number getter 0.
    // An existing attribute that holds the empty symbol is passed on as it is, which lets a caller
    // tell missing from empty.
    EXPECT_EQ(jbox_get_fontname(x), nullptr);
    EXPECT_EQ(jbox_get_fontsize(x), 0.0);
    EXPECT_TRUE(kiv::test::drain_posts().empty());  // getters never post
    x->name = gensym("");
    EXPECT_EQ(jpatcher_get_name(x), gensym(""));
}

TEST_F(AccessorTest, SetRectStopsAtAMissingPresentationRectangle) {
    // 50 is a marker that r, with its width of 3, would overwrite.
    x->patching_rect[2] = 50;
    rect r{1, 2, 3, 4};
    // jbox_set_rect tries the presentation rectangle first and returns at its error, leaving the
    // patching rectangle alone. The probe lacks presentation_rect, and the same set made directly
    // gives the code to compare with.
    kiv_err e = jbox_set_rect(x, &r);
    EXPECT_NE(e, KIV_ERR_NONE);
    EXPECT_EQ(e, object_attr_set_rect(x, gensym("presentation_rect"), &r));
    EXPECT_EQ(x->patching_rect[2], 50);
    // The rectangle getter wants exactly four numbers.
    rect got{};
    EXPECT_EQ(jbox_get_patching_rect(x, &got), KIV_ERR_NONE);
    EXPECT_EQ(got.width, 50);
    jgraphics_point pt{};
    EXPECT_EQ(jbox_get_patching_position(x, &pt), -1);  // four values, not two
}

TEST_F(AccessorTest, RectangleValuesAreSetAsFourNumbers) {
    // The four separate numbers fill the array in the order x, y, width, height. A call with a
    // null object or a null name is ignored, so the 9s of the last call must not appear and index
    // 0 stays 1.
    kiv::object_attr_setrect_values(x, gensym("patching_rect"), 1, 2, 3, 4);
    EXPECT_EQ(x->patching_rect[3], 4);
    kiv::object_attr_setrect_values(nullptr, gensym("patching_rect"), 1, 2, 3, 4);  // nothing happens
    kiv::object_attr_setrect_values(x, nullptr, 9, 9, 9, 9);
    EXPECT_EQ(x->patching_rect[0], 1);
}

TEST_F(AccessorTest, GridSizeWantsTwoNumbersAndWritesOnlyWhatItIsGiven) {
    // Two current values out of the three places make a proper grid size, although the attribute
    // could hold more.
    x->gridcount = 2;
    x->gridsize[0] = 15;
    x->gridsize[1] = 20;
    double gx = 0, gy = 0;
    EXPECT_EQ(jpatcher_get_gridsize(x, &gx, &gy), KIV_ERR_NONE);
    EXPECT_EQ(gx, 15);
    EXPECT_EQ(gy, 20);
    // Null for both out-pointers is still a success: there is just nothing to write.
    EXPECT_EQ(jpatcher_get_gridsize(x, nullptr, nullptr), KIV_ERR_NONE);
    x->gridcount = 1;  // one number is not a grid size
    EXPECT_EQ(jpatcher_get_gridsize(x, &gx, &gy), -1);
}

TEST(PatcherAccessorTest, TheBackgroundColourIsTheLockedOne) {
    patcher_classes_init();
    PatcherModel model;
    jpatcher *p = model.patcher();
    // The two colours differ in red, 0.1 against 0.9, so the first read shows which field the
    // getter uses. Changing editing_bgcolor to 0.5 must leave the answer at 0.1, and the setter
    // must land in locked_bgcolor as well.
    p->locked_bgcolor = jrgba{0.1, 0.2, 0.3, 1};
    p->editing_bgcolor = jrgba{0.9, 0.9, 0.9, 1};
    jrgba c{};
    ASSERT_EQ(jpatcher_get_bgcolor(p, &c), KIV_ERR_NONE);
    EXPECT_EQ(c.red, 0.1);
    jrgba other{0.5, 0.5, 0.5, 1};
    object_attr_setcolor(p, gensym("editing_bgcolor"), &other);
    ASSERT_EQ(jpatcher_get_bgcolor(p, &c), KIV_ERR_NONE);
    EXPECT_EQ(c.red, 0.1);
    jrgba set{0.7, 0.6, 0.5, 1};
    EXPECT_EQ(jpatcher_set_bgcolor(p, &set), KIV_ERR_NONE);
    EXPECT_EQ(p->locked_bgcolor.red, 0.7);
    EXPECT_EQ(jpatcher_is_patcher(p), 1);
    // A patcher from the model carries the current file version, so both calls answer 1.
    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
    EXPECT_EQ(jpatcher_get_fileversion(p), 1);
}

TEST(PatcherAccessorTest, TheHolderBoxIsAnsweredOnlyWhileItLives) {
    patcher_classes_init();
    PatcherModel model;
    jpatcher *outer = model.patcher();
    jbox *holder = model.box(outer, "obj-1");
    jpatcher *inner = model.patcher();
    EXPECT_EQ(jpatcher_get_holderbox(inner), nullptr);
    // The holder is found through these loading links, which are set by hand because the model
    // makes inner as a patcher of its own, without a holder.
    inner->loadingparent = outer;
    inner->loadingbox = holder;
    EXPECT_EQ(jpatcher_get_holderbox(inner), holder);
    // The test removes the box without clearing inner's loadingbox itself. The accessor must then
    // answer null rather than hand out a pointer to a box that is gone.
    PatcherModel::remove(holder);
    EXPECT_EQ(jpatcher_get_holderbox(inner), nullptr);
    EXPECT_EQ(jbox_get_object(inner), nullptr);  // a patcher is no box
}

TEST(PatcherAccessorTest, ObsoleteHintTrackingSaysSo) {
    patcher_classes_init();
    kiv::test::clear_posts();
    // Reading posts a message and answers 0. Setting 0 asks for nothing and succeeds silently,
    // while setting 1 posts and fails with -1; the object is null in all three calls, so the
    // difference comes from the value. The expected texts spell the name with one t, unlike the
    // functions, and have to match what is posted.
    EXPECT_EQ(jbox_get_hinttrack(nullptr), 0);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "jbox_get_hintrack: no longer supported", 1));
    EXPECT_EQ(jbox_set_hinttrack(nullptr, 0), 0);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    EXPECT_EQ(jbox_set_hinttrack(nullptr, 1), -1);
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "jbox_set_hintrack: no longer supported", 1));
}

TEST(PatcherAccessorTest, TheSendContextCounterCountsAcrossThreads) {
    // The first call supplies the base, four threads of 1000 calls add 4000, and the final call
    // itself adds one more, hence 4001. An increment lost between threads would make the result
    // smaller. The sum holds as long as nothing else in the process moves the counter meanwhile.
    int32_t before = jpatcher_inc_kivsendcontext();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; i++) jpatcher_inc_kivsendcontext();
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(jpatcher_inc_kivsendcontext(), before + 4001);
}

TEST(PatcherAccessorTest, AnObjectAtomOfAClassIsAnsweredOnlyWhileItLives) {
    PatcherModel model;
    jpatcher *p = model.patcher();
    atom a;
    // The same atom is asked before and after freeobject, so the null afterwards comes from the
    // check in atom_getobj_ofclass and not from a new atom. A live object gives null too when the
    // class name does not fit, as does an atom that holds a number.
    atom_setobj(&a, p);
    EXPECT_EQ(atom_getobj_ofclass(&a, gensym("jpatcher")), p);
    EXPECT_EQ(atom_getobj_ofclass(&a, gensym("dictionary")), nullptr);
    freeobject(p);
    EXPECT_EQ(atom_getobj_ofclass(&a, gensym("jpatcher")), nullptr);
    atom n;
    atom_setlong(&n, 4);
    EXPECT_EQ(atom_getobj_ofclass(&n, gensym("jpatcher")), nullptr);
}

}  // namespace
