// Tests of the entry points kept for old plug-ins: what each posts, as what
// kind of post, and what it answers; the inlet flag; the cursor kinds; the
// mouse pointer position handed to the UI layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data/legacyentry.h"
#include "kiv/kiv.h"
#include "kiv/legacyentry.h"
#include "support/support.h"

namespace {

using kiv::test::drain_posts;

// Calls the retired entry points and compares what each posts and answers with a table of expected
// rows. Their signatures differ, so a row holds a lambda that reduces the call to a long. Posts
// gather in a list shared by the whole program, so it is emptied before a loop starts and drained
// after each call; otherwise one call's post would count against the next. The remaining tests
// cover cursor kinds, the inlet flag, and the mouse point, which is caught by swapping a global
// hook and putting it back.
struct Case {
    const char *name;
    std::function<long()> call;  // answers the function's result (0 for none, 1 for a non-null pointer)
    const char *text;            // the one post expected, or null for none
    int kind;
    long result;
};

// Lets a function without a result sit in the same table; the 0 is made up here, so for these rows
// only the post is really tested.
long none(void (*f)(void)) {
    f();
    return 0;
}
// Folds a pointer to 0 or 1, so an expected result of 0 means that the function returned null.
long pointer(void *(*f)(void)) { return f() ? 1 : 0; }

// Three rows expect silence and the others one post each. The results are not uniform: the flags
// calls answer 0 while most other failing qti calls answer -1, so copy a neighbouring row with
// care.
TEST(LegacyEntry, EachPostsItsTextAndAnswersItsResult) {
    const int bug = POSTKIND_BUG, err = POSTKIND_ERROR;
    const Case cases[] = {
        {"appbuilder_keyword", [] { return none(appbuilder_keyword); }, nullptr, 0, 0},
        {"appbuilder_register", [] { return none(appbuilder_register); }, nullptr, 0, 0},
        {"finder_addclass", [] { return none(finder_addclass); }, nullptr, 0, 0},
        {"assist_string", [] { return none(assist_string); }, "assist_string: function no longer supported", err, 0},
        {"plug_setloopfun", [] { return none(plug_setloopfun); }, "plug_setloopfun: no longer supported in kiv 5.", bug,
         0},
        {"drawstr", [] { return none(drawstr); }, "drawstr: no longer supported", bug, 0},
        {"GWorldFromPict", [] { return none(GWorldFromPict); }, "GWorldFromPict: no longer supported", bug, 0},
        {"CopyFromGWorld", [] { return none(CopyFromGWorld); }, "CopyFromGWorld: no longer supported on windows", bug,
         0},
        {"handle2tempfile", [] { return handle2tempfile(); }, "handle2tempfile: unsupported in this version", bug, -1},
        {"qti_extra_new", [] { return pointer(qti_extra_new); }, "qti_extra_new: unsupported in this version", bug, 0},
        {"qti_extra_free", [] { return none(qti_extra_free); }, "qti_extra_free: unsupported in this version", bug, 0},
        {"qti_extra_flags_set", [] { return qti_extra_flags_set(); }, "qti_extra_flags_set: unsupported in this version",
         bug, 0},
        {"qti_extra_flags_get", [] { return qti_extra_flags_get(); }, "qti_extra_flags_get: unsupported in this version",
         bug, 0},
        {"qti_extra_time_set", [] { return qti_extra_time_set(); }, "qti_extra_time_set: unsupported in this version",
         bug, -1},
        {"qti_extra_time_get", [] { return qti_extra_time_get(); }, "qti_extra_time_get: unsupported in this version",
         bug, -1},
        {"qti_extra_scalemode_set", [] { return qti_extra_scalemode_set(); },
         "qti_extra_scalemode_set: unsupported in this version", bug, -1},
        {"qti_extra_scalemode_get", [] { return qti_extra_scalemode_get(); },
         "qti_extra_scalemode_get: unsupported in this version", bug, -1},
        {"qti_extra_rect_set", [] { return qti_extra_rect_set(); }, "qti_extra_rect_set: unsupported in this version",
         bug, -1},
        {"qti_extra_rect_get", [] { return qti_extra_rect_get(); }, "qti_extra_rect_get: unsupported in this version",
         bug, -1},
        {"qti_extra_pixelformat_set", [] { return qti_extra_pixelformat_set(); },
         "qti_extra_pixelformat_set: unsupported in this version", bug, -1},
        {"qti_extra_pixelformat_get", [] { return qti_extra_pixelformat_get(); },
         "qti_extra_pixelformat_get: unsupported in this version", bug, -1},
        {"qti_extra_matrix_set", [] { return qti_extra_matrix_set(); },
         "qti_extra_matrix_set: unsupported in this version", bug, -1},
        {"qti_extra_matrix_get", [] { return qti_extra_matrix_get(); },
         "qti_extra_matrix_get: unsupported in this version", bug, -1},
        {"qtimage_getrect", [] { return qtimage_getrect(); }, "qtimage_getrect: unsupported in this version", bug, -1},
        {"qtimage_open", [] { return qtimage_open(); }, "qtimage_open: unsupported in this version", bug, -1},
        {"patchbox", [] { return pointer(patchbox); }, "patchbox: no longer supported!", err, 0},
        {"ed_new", [] { return pointer(ed_new); }, "ed_new: no longer supported", err, 0},
        {"ed_settext", [] { return none(ed_settext); }, "ed_settext: no longer supported", err, 0},
        {"ed_vis", [] { return none(ed_vis); }, "ed_vis: no longer supported", err, 0},
    };
    // Drops posts left by earlier tests, which would otherwise be counted against the first row.
    kiv::test::clear_posts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        auto posts = drain_posts();
        // Rows without text end here, so their kind column is never compared.
        if (!c.text) {
            EXPECT_TRUE(posts.empty());
            continue;
        }
        // Has to be an ASSERT, since the lines below index posts[0]. A failure leaves the whole
        // test, and the later rows do not run.
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].text, c.text);
        EXPECT_EQ(posts[0].kind, c.kind);
        // The posts are tied to no object, because these functions are called without one.
        EXPECT_EQ(posts[0].object, nullptr);
    }
}

// Valid kinds run from 1 to 10 and the names are stored from 0, so kind 4 takes names[3] and
// expects "handcursor: not supported". The loop starts at -1 and ends at 11 to cover both sides of
// the range.
TEST(LegacyEntry, CursorKindsPostTheirNamesAndOthersNothing) {
    const char *names[] = {"arrowcursor",  "waitcursor",   "editcursor",  "handcursor",   "crosscursor",
                           "pencilcursor", "blankcursor",  "fourgrowcursor", "twogrowcursor", "diaggrowcursor"};
    kiv::test::clear_posts();
    for (short kind = -1; kind <= 11; ++kind) {
        SCOPED_TRACE(kind);
        wind_setcursor(kind);
        auto posts = drain_posts();
        if (kind < 1 || kind > 10) {
            EXPECT_TRUE(posts.empty());
            continue;
        }
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].text, std::string(names[kind - 1]) + ": not supported");
        EXPECT_EQ(posts[0].kind, POSTKIND_BUG);
    }
}

// For inlet 0 the flag is left as it was rather than cleared, which the case starting at 7 shows:
// a written 0 would fail it. Other inlets, -1 included, set it to 1.
TEST(LegacyEntry, EveryInletButTheFirstIsCold) {
    struct {
        long inlet;
        char before, after;
    } cases[] = {{0, 0, 0}, {0, 7, 7}, {1, 0, 1}, {5, 0, 1}, {-1, 0, 1}};
    for (auto &c : cases) {
        char flag = c.before;
        stdinletinfo(nullptr, nullptr, c.inlet, &flag);
        EXPECT_EQ(flag, c.after) << c.inlet;
    }
    stdinletinfo(nullptr, nullptr, 1, nullptr);  // no flag to set: nothing happens
}

// The hook receives nothing but the two coordinates, so what it saw is kept in globals for the
// test to read.
int g_x, g_y, g_moves;
void record_move(int x, int y) {
    g_x = x;
    g_y = y;
    ++g_moves;
}

// The high 16 bits hold x and the low 16 bits y, each read as a signed number. 0xFFFF above 0xFFFE
// therefore gives -1 and -2, not 65535 and 65534.
TEST(LegacyEntry, MovecursorUnpacksASignedPoint) {
    // The hook is global, so the old value is kept and put back below. Only EXPECT checks stand
    // between the two, so a failed check cannot skip the restore.
    auto saved = kiv::movecursor_hook;
    kiv::movecursor_hook = record_move;
    struct {
        uint32_t packed;
        int x, y;
    } cases[] = {{(100u << 16) | 20u, 100, 20}, {(0xFFFFu << 16) | 0xFFFEu, -1, -2}, {0, 0, 0}};
    for (auto &c : cases) {
        // Reset for each case, so that the count shows the hook ran exactly once per call.
        g_moves = 0;
        movecursor(int32_t(c.packed));
        EXPECT_EQ(g_moves, 1);
        EXPECT_EQ(g_x, c.x);
        EXPECT_EQ(g_y, c.y);
    }
    // Restored before the last call, because that call tests the hook that was in place at the
    // start.
    kiv::movecursor_hook = saved;
    movecursor(0);  // the default moves nothing and posts nothing
    EXPECT_TRUE(drain_posts().empty());
}

}  // namespace
