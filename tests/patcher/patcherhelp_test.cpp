// Tests of how a patcher presents itself: the help name of a subpatcher of an
// object box and of another holder, a help file found on the search path,
// the menu class name, the box context menu of an abstraction, and the close
// check while the debugger is paused inside the patcher.
#include <gtest/gtest.h>

#include <string>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "kiv/trace.h"
#include "kernel/trace.h"
#include "loadingfixture.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherhelp.h"
#include "patcherfixture.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv;
using namespace kiv::test;

symbol *sym(const char *t) { return gensym(t); }

class PatcherHelpTest : public LoadedPatchersTest {
protected:
    jpatcher *with_sub(const std::string &holder_text) {
        std::string box = R"({"box":{"kivclass":"newobj","id":"sub","text":")" + holder_text +
                          R"(","patching_rect":[10,10,50,22],"patcher":{"boxes":[]}}})";
        jpatcher *p = load(patcher_file("", {box}));
        if (!p) return nullptr;
        jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("sub")));
        return b ? as_patcher(b->object) : nullptr;
    }
    static std::string helpname(jpatcher *p) {
        char buf[512] = "?";
        object_method(p, sym("helpname"), buf);
        return buf;
    }
};

TEST_F(PatcherHelpTest, HelpNameOfSubpatchersAndTopLevelPatchers) {
    jpatcher *sub = with_sub("p foo");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(helpname(sub), "patcher");  // an object box without a help file

    // Held by a box of another class: that class's name (a bpatcher gives "bpatcher").
    jpatcher *top = load(patcher_file("", {cordbox_json("holder", 10, 10, "holder", 1, 1)}));
    ASSERT_NE(top, nullptr);
    jbox *holder = static_cast<jbox *>(jpatcher_getboxbyid(top, sym("holder")));
    jpatcher *other = with_sub("p bar");
    ASSERT_NE(other, nullptr);
    jbox *saved = other->box;
    other->box = holder;
    EXPECT_EQ(helpname(other), std::string(object_classname(holder)->name));

    // A help file on the search path: the base name itself.
    TempFolder paths;
    paths.write(paths.default_path(), "helpme.kivhelp", "{}");
    symbol *name = other->name;
    other->name = sym("helpme.kivpat");
    EXPECT_EQ(helpname(other), "helpme");
    symbol *cls = nullptr;
    object_method(other, sym("getmenuclassname"), &cls);
    EXPECT_EQ(cls, sym("helpme"));
    other->name = name;
    other->box = saved;

    // A top-level patcher answers its base name.
    EXPECT_EQ(helpname(top), patcher_basename(top));
}

TEST_F(PatcherHelpTest, AnAbstractionOffersOpenOriginalWithoutItsBrackets) {
    jpatcher *sub = with_sub("p osc");
    ASSERT_NE(sub, nullptr);
    sub->abstraction = 1;
    symbol *saved = sub->name;
    sub->name = sym("[osc]");
    long item = 0;
    symbol *names[2] = {nullptr, nullptr};
    object_method(sub, sym("contextmenu"), &item, names);
    ASSERT_EQ(item, 1);
    EXPECT_STREQ(names[0]->name, "Open Original \"osc\"");
    sub->abstraction = 0;
    sub->name = saved;
}

TEST_F(PatcherHelpTest, ClosingIsRefusedWhileTheDebuggerIsInsideThePatcher) {
    jpatcher *p = load(patcher_file("", {cordbox_json("a", 10, 10, "a", 1, 1)}));
    ASSERT_NE(p, nullptr);
    jbox *a = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("a")));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, sym("forbidclose")))), 0);

    kiv::trace_init();
    kiv::trace_setenabled(true);
    msg_stack *st = msg_stack_current();
    msg_stack_pushsend(st, outlet_nth(a->object ? a->object : a, 0), sym("bang"), 0, nullptr);
    ASSERT_EQ(msg_stack_active(), 1);
    clear_posts();
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, sym("forbidclose")))), 1);
    EXPECT_TRUE(has_post(drain_posts(), "patcher cannot be closed because objects are in use by debugger"));
    msg_stack_clear(st);
    kiv::trace_setenabled(false);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(p, sym("forbidclose")))), 0);
}

}  // namespace
