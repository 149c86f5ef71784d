// Tests of resolving boxes, objects and patchers by name and by path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/ui/patcherwalkdoubles.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// An "ldbox" with a scripting name and an id, holding a subpatcher made from sub when given.
std::string named(const char *varname, const char *id, const std::string &sub = "") {
    // The scripting name is written as both `name` and `varname`. Name and id go in unescaped, so
    // a quote or backslash in either would break the JSON.
    std::string s = R"({"box":{"kivclass":"ldbox","name":")" + std::string(varname) + R"(","varname":")" + varname +
                    R"(","id":")" + id + R"(","patching_rect":[10,10,50,20])";
    // `sub` has to be a complete JSON object such as `contents` returns; for an empty string the
    // key is left out.
    if (!sub.empty()) s += R"(,"sub":)" + sub;
    return s + "}}";
}

// Joins finished box texts into a `boxes` array. The comma goes in front of every element but the
// first, so two boxes give `[A,B]` and none gives `[]`.
std::string contents(const std::vector<std::string> &boxes) {
    std::string s = R"({"boxes":[)";
    for (size_t i = 0; i < boxes.size(); i++) s += (i ? "," : "") + boxes[i];
    return s + "]}";
}

// The tree repeats names and ids across levels: `foo` is in top, sub and sub2, and `obj-7` is the
// sub2 box inside sub as well as the foo inside sub2. A look-up that stops a level too early or
// too late finds a different box and fails.
class ResolveTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        walkdoubles_start();
        // The texts are made from the innermost patcher outwards because each is embedded in the
        // next one.
        std::string sub2 = contents({named("foo", "obj-7")});
        std::string sub = contents({named("sub2", "obj-7", sub2), named("foo", "obj-8")});
        std::string voice = contents({named("osc", "obj-1")});
        top = load(patcher_file("", {named("sub", "obj-3", sub), poly_json("voices", 4, voice.c_str(), "obj-4"),
                                     named("gain", "obj-5"), named("foo", "obj-6")}));
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the
        // three patcher pointers unchecked.
        ASSERT_NE(top, nullptr);
        subp = kiv::box_subpatcher(jpatcher_getnamedbox(top, gensym("sub")));
        ASSERT_NE(subp, nullptr);
        sub2p = kiv::box_subpatcher(jpatcher_getnamedbox(subp, gensym("sub2")));
        ASSERT_NE(sub2p, nullptr);
    }
    void *box(const char *ref, symbol **attr = nullptr) { return jpatcher_resolvebox(top, gensym(ref), attr); }
    jpatcher *top = nullptr, *subp = nullptr, *sub2p = nullptr;
};

TEST_F(ResolveTest, PathsDescendThroughSubpatchers) {
    EXPECT_EQ(box("foo"), jpatcher_getnamedbox(top, gensym("foo")));
    EXPECT_EQ(box("sub::foo"), jpatcher_getnamedbox(subp, gensym("foo")));
    EXPECT_EQ(box("sub::sub2::foo"), jpatcher_getnamedbox(sub2p, gensym("foo")));
    EXPECT_EQ(box("sub:sub2:foo"), box("sub::sub2::foo"));  // single colons split the same
    EXPECT_EQ(box("sub::nothing"), nullptr);
    EXPECT_EQ(box("nothing::foo"), nullptr);
    // From inside sub, `parent` steps up one level, so `gain` is looked up in top.
    EXPECT_EQ(jpatcher_resolvebox(subp, gensym("parent::gain"), nullptr), jpatcher_getnamedbox(top, gensym("gain")));
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("sub::sub2")), sub2p);
    void *where = nullptr;
    jpatcher_resolvebox_ex(top, gensym("sub::sub2::foo"), nullptr, &where);
    EXPECT_EQ(where, sub2p);
    EXPECT_EQ(jpatcher_resolvebox(nullptr, gensym("foo"), nullptr), nullptr);
}

TEST_F(ResolveTest, PolyInstancesCountFromOne) {
    jbox *voices = jpatcher_getnamedbox(top, gensym("voices"));
    ASSERT_NE(voices, nullptr);
    // `object_subpatcher` counts instances from 0 while paths count from 1, so index 2 here is the
    // instance written `voices.3`.
    long index = 2;
    auto *third = static_cast<jpatcher *>(object_subpatcher(voices, &index, nullptr));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(box("voices.3::osc"), jpatcher_getnamedbox(third, gensym("osc")));
    // Both numbers lie outside the four instances, 0 below the first and 9 above the last.
    EXPECT_EQ(box("voices.0::osc"), nullptr);
    EXPECT_EQ(box("voices.9::osc"), nullptr);
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("voices.3")), third);
    // parent from inside an instance climbs through the poly~ owner.
    EXPECT_EQ(jpatcher_resolvebox(third, gensym("parent::gain"), nullptr), jpatcher_getnamedbox(top, gensym("gain")));
}

TEST_F(ResolveTest, MarkersNameAPatcherNotABox) {
    object_attr_setsym(subp, gensym("globalpatchername"), gensym("marker"));
    void *where = nullptr;
    // A path that ends at the marker names no box, so the result is null, yet the patcher it leads
    // to still comes back in `where`.
    EXPECT_EQ(jpatcher_resolvebox_ex(top, gensym("::marker"), nullptr, &where), nullptr);
    EXPECT_EQ(where, subp);
    EXPECT_EQ(jpatcher_resolvepatcher(top, gensym("::marker")), subp);
    EXPECT_EQ(box("::marker::foo"), jpatcher_getnamedbox(subp, gensym("foo")));
    EXPECT_EQ(box("::nomarker::foo"), nullptr);
    object_attr_setsym(subp, gensym("globalpatchername"), gensym(""));
}

TEST_F(ResolveTest, AFinalAttributeNameIsReported) {
    symbol *attr = nullptr;
    EXPECT_EQ(box("gain::hidden", &attr), jpatcher_getnamedbox(top, gensym("gain")));
    EXPECT_EQ(attr, gensym("hidden"));
    // Reset, so that the symbol left by the call above cannot pass for an answer of the next one.
    attr = nullptr;
    EXPECT_EQ(box("gain::nosuchattr", &attr), nullptr);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(jpatcher_resolveobj(top, gensym("gain"), nullptr), jpatcher_getnamedbox(top, gensym("gain")));
}

TEST_F(ResolveTest, BoxPathsUseIds) {
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-3:obj-7")), jpatcher_getboxbyid(subp, gensym("obj-7")));
    // The first `obj-7` is the sub2 box in sub, and the path descends through it; the second is
    // the `foo` box inside sub2.
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-3::obj-7::obj-7")), jpatcher_getboxbyid(sub2p, gensym("obj-7")));
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-6")), jpatcher_getboxbyid(top, gensym("obj-6")));
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-9:obj-7")), nullptr);
    // Zero-based again: index 1 is the instance that the box path calls `obj-4.2`.
    long index = 1;
    auto *second = static_cast<jpatcher *>(object_subpatcher(jpatcher_getboxbyid(top, gensym("obj-4")), &index, nullptr));
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top, gensym("obj-4.2:obj-1")), jpatcher_getboxbyid(second, gensym("obj-1")));
}

}  // namespace
