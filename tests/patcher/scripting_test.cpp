// Tests of the patcher's `script` message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kernel/qelem.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/ui/patcherwalkdoubles.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// A patcher file whose box list (back to front) is boxes in the order given:
// a file lists its boxes front first.
std::string stacked(const std::string &settings, std::vector<std::string> boxes,
                    const std::vector<std::string> &lines = {}) {
    // `boxes` is taken by value, so reversing it in place leaves the caller's list alone.
    std::reverse(boxes.begin(), boxes.end());
    return kiv::test::patcher_file(settings, boxes, lines);
}

// The atoms of a message written as words: numbers with a '.' are floats,
// other numbers longs, the rest symbols.
std::vector<atom> words(const std::vector<std::string> &w) {
    // A word counts as a number only when the parser consumes all of it: "10" passes as a long,
    // "10.5" stops at the dot and passes as a float, "a" fails both and becomes a symbol. The
    // `s.empty()` checks are needed because an empty word also leaves `end` at the terminator.
    // Words such as "1e3", "inf" or "nan" come out as floats too, since `strtod` accepts them.
    std::vector<atom> out;
    for (const std::string &s : w) {
        atom a;
        char *end = nullptr;
        long long l = std::strtoll(s.c_str(), &end, 10);
        if (!s.empty() && end && !*end) {
            atom_setlong(&a, l);
        } else {
            double d = std::strtod(s.c_str(), &end);
            if (!s.empty() && end && !*end)
                atom_setfloat(&a, d);
            else
                atom_setsym(&a, gensym(s.c_str()));
        }
        out.push_back(a);
    }
    return out;
}

// The patcher holds, from back to front, the recbox `a` (obj-1), the recbox `b` (obj-2) and the
// cordbox `single` (obj-3). The tests on stacking, `nth` and `class` depend on this order, and
// those on geometry on the places given here.
class ScriptingTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        walkdoubles_start();
        p = load(stacked("", {rec_json("recbox", "a", 10, 10, "obj-1"), rec_json("recbox", "b", 10, 60, "obj-2"),
                                   cordbox_json("one", 10, 110, "obj-3", 1, 1)}));
        ASSERT_NE(p, nullptr);
        // The cordbox gets its scripting name after loading, so that scripts can address it as
        // `single`.
        object_attr_setsym(jpatcher_getboxbyid(p, gensym("obj-3")), gensym("varname"), gensym("single"));
        // Whatever loading logged is dropped, because tests compare the whole log with an exact
        // list.
        walk_log().clear();
    }
    // Sends the words as one `script` message through the normal message dispatch. An empty list
    // is allowed and arrives as a message with no atoms.
    void script(const std::vector<std::string> &w) {
        std::vector<atom> av = words(w);
        typedmess(p, gensym("script"), short(av.size()), av.data());
    }
    jpatcher *p = nullptr;
};

TEST_F(ScriptingTest, NewdefaultMakesANamedBoxFromTypedEntries) {
    // The leading `hidden` is a prefix to the real command: the box is made as usual, at 10, 20,
    // and ends up hidden.
    script({"hidden", "newdefault", "foo", "10", "20", "loadbang"});
    jbox *foo = jpatcher_getnamedbox(p, gensym("foo"));
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->hidden, 1);
    EXPECT_DOUBLE_EQ(foo->patching_rect.x, 10);
    EXPECT_DOUBLE_EQ(foo->patching_rect.y, 20);
    EXPECT_EQ(object_classname(jbox_get_object(foo)), gensym("loadbang"));

    // A name holding what box text would read as an attribute stays the whole name.
    script({"newdefault", "a @hidden 0", "loadbang"});
    jbox *odd = jpatcher_getnamedbox(p, gensym("a @hidden 0"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->hidden, 0);
    EXPECT_EQ(odd->varname, gensym("a @hidden 0"));
}

TEST_F(ScriptingTest, ConnectReportsWhatCannotBeMadeAsAPlainPost) {
    script({"connect", "a", "0", "b", "0"});
    jbox *a = jpatcher_getnamedbox(p, gensym("a")), *b = jpatcher_getnamedbox(p, gensym("b"));
    EXPECT_NE(jpatcher_linefromobjects(p, a, b, 0, 0), nullptr);
    // The posts are emptied first, so that the check after the repeated `connect` sees only what
    // the repeat produced.
    clear_posts();
    script({"connect", "a", "0", "b", "0"});  // exists: silent
    EXPECT_TRUE(drain_posts().empty());
    // Outlet 9 cannot be connected on `single`, so the message is posted with both ends spelled
    // out, and as a plain post rather than an error.
    script({"connect", "single", "9", "b", "0"});
    auto posts = drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "script connect: can't make connection (single 9 -> b 0)");
    EXPECT_NE(posts[0].kind, POSTKIND_ERROR);
    script({"disconnect", "a", "0", "b", "0"});
    EXPECT_EQ(jpatcher_linefromobjects(p, a, b, 0, 0), nullptr);
    // The cord is already gone after the first `disconnect`, so the second one has nothing to
    // remove and says so.
    script({"disconnect", "a", "0", "b", "0"});
    EXPECT_TRUE(has_post(drain_posts(), "script disconnect: connection not found"));
}

TEST_F(ScriptingTest, SendPicksTheMessageFromTheFirstAtom) {
    struct Case {
        std::vector<std::string> args;
        const char *logged;
    };
    // One number is sent as `int`, several starting with a number as `list`, and a leading symbol
    // becomes the message name itself. For `set bar` the log holds the number of arguments that
    // follow the name, here 1.
    const Case cases[] = {{{"5"}, "a:int 5"}, {{"1", "2"}, "a:list 1 2"}, {{"set", "bar"}, "a:set (1)"}};
    for (const Case &c : cases) {
        walk_log().clear();
        std::vector<std::string> w{"send", "a"};
        w.insert(w.end(), c.args.begin(), c.args.end());
        script(w);
        EXPECT_EQ(walk_log(), (std::vector<std::string>{c.logged}));
    }
    walk_log().clear();
    // Neither script reaches a box: the first names a target but no message, the second names a
    // box that does not exist.
    script({"send", "a"});
    script({"send", "nobody", "5"});
    EXPECT_TRUE(walk_log().empty());
}

TEST_F(ScriptingTest, GeometryTakesLongsOnly) {
    jbox *a = jpatcher_getnamedbox(p, gensym("a"));
    // "10.5" becomes a float atom, and one float is enough to refuse the move, so x keeps the 10
    // it was loaded with.
    script({"move", "a", "10.5", "3"});
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 10);
    script({"move", "a", "40", "30"});
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 40);
    EXPECT_DOUBLE_EQ(a->patching_rect.y, 30);
    // `offset` is relative to the present place: 40 + 5 gives 45 and 30 - 10 gives 20.
    script({"offset", "a", "5", "-10"});
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 45);
    EXPECT_DOUBLE_EQ(a->patching_rect.y, 20);
    jbox *b = jpatcher_getnamedbox(p, gensym("b"));
    // With the flag 1 the distances are measured from the bottom right corner of `b`, so x is the
    // right edge of `b` plus 5 and y its bottom edge plus 0.
    script({"offsetfrom", "a", "b", "1", "5", "0"});
    EXPECT_DOUBLE_EQ(a->patching_rect.x, b->patching_rect.x + b->patching_rect.width + 5);
    EXPECT_DOUBLE_EQ(a->patching_rect.y, b->patching_rect.y + b->patching_rect.height);
    script({"hide", "a"});
    EXPECT_EQ(a->hidden, 1);
    script({"show", "a"});
    EXPECT_EQ(a->hidden, 0);
}

TEST_F(ScriptingTest, NamingDeletingAndNth) {
    // `nth` counts from 1 among the boxes of the class, so 2 is obj-2. The box was called `b`
    // before and now answers to `second`.
    script({"nth", "second", "recbox", "2"});
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("second")), jpatcher_getboxbyid(p, gensym("obj-2")));
    script({"delete", "second"});
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("obj-2")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("second")), nullptr);
    script({"delete", "nobody"});
    // The count is taken after the other deletions, so it covers only the two scripts below: an
    // empty one, and a `hidden` prefix followed by a number where a command belongs. Neither may
    // add or remove a box.
    long count = linklist_getsize(p->boxes);
    script({});
    script({"hidden", "5"});
    EXPECT_EQ(linklist_getsize(p->boxes), count);
}

TEST_F(ScriptingTest, ClassSizeBackgroundAndStacking) {
    // `class` gives the name to the first box of that class; here this is obj-1, which loses its
    // old name `a`.
    script({"class", "firstrec", "recbox"});
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("firstrec")), jpatcher_getboxbyid(p, gensym("obj-1")));
    // The name moves: the box that had it loses it.
    script({"class", "firstrec", "cordbox"});
    EXPECT_EQ(jpatcher_getnamedbox(p, gensym("firstrec")), jpatcher_getboxbyid(p, gensym("obj-3")));
    EXPECT_EQ(jpatcher_getboxbyid(p, gensym("obj-1"))->varname, gensym(""));

    jbox *b = jpatcher_getnamedbox(p, gensym("b"));
    script({"size", "b", "70", "33"});
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 70);
    EXPECT_DOUBLE_EQ(b->patching_rect.height, 33);
    script({"size", "b", "70.5", "33"});  // floats are refused
    EXPECT_DOUBLE_EQ(b->patching_rect.width, 70);
    script({"background", "b", "1"});
    EXPECT_EQ(b->background, 1);
    // Index 0 is the back of the box list and the last index is the front, so moving to the
    // background also changes the place in the list.
    EXPECT_EQ(linklist_getindex(p->boxes, 0), b);
    // The background flag is taken off again before the stacking commands, so that `b` is an
    // ordinary box when it is brought to the front.
    script({"background", "b", "0"});
    script({"bringtofront", "b"});
    EXPECT_EQ(linklist_getindex(p->boxes, linklist_getsize(p->boxes) - 1), b);
    script({"sendtoback", "b"});
    EXPECT_EQ(linklist_getindex(p->boxes, 0), b);
    script({"ignoreclick", "b"});
    EXPECT_EQ(b->ignoreclick, 1);
    script({"respondtoclick", "b"});
    EXPECT_EQ(b->ignoreclick, 0);
}

TEST_F(ScriptingTest, FromAnotherThreadTheScriptWaitsForTheMainThread) {
    jbox *a = jpatcher_getnamedbox(p, gensym("a"));
    std::thread t([&] {
        // The atoms belong to this thread and are gone by the time the queue runs, so the deferred
        // script has to work from its own copy of them.
        std::vector<atom> av = words({"move", "a", "77", "88"});
        jpatcher_script(p, gensym("script"), long(av.size()), av.data());
    });
    // Joining first makes sure the script has been handed over before the place is read, so the
    // old value below means waiting and not a late thread.
    t.join();
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 10);  // not yet
    kiv::sched_runqueue();
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 77);
    EXPECT_DOUBLE_EQ(a->patching_rect.y, 88);
}

TEST_F(ScriptingTest, NewobjectMakesABoxFromText) {
    long before = linklist_getsize(p->boxes);
    // No name is given, so the new box cannot be looked up; the loop counts objects of the class
    // instead, passing over boxes without an object.
    script({"newobject", "loadbang"});
    ASSERT_EQ(linklist_getsize(p->boxes), before + 1);
    long loadbangs = 0;
    for (long i = 0; i < linklist_getsize(p->boxes); i++) {
        auto *b = static_cast<jbox *>(linklist_getindex(p->boxes, i));
        void *obj = jbox_get_object(b);
        if (obj && object_classname(obj) == gensym("loadbang")) loadbangs++;
    }
    EXPECT_EQ(loadbangs, 1);
}

TEST_F(ScriptingTest, PastereplaceCopiesTheTemplateIntoTheNamedBoxesPlaces) {
    jbox *old = jpatcher_getboxbyid(p, gensym("obj-3"));
    // The rectangle is copied out because `old` is replaced by the script and must not be read
    // afterwards.
    rect where = old->patching_rect;
    // `a` is the template and the names after it are the targets. `single` is replaced, keeping
    // its id and place, and the unknown `nobody` is passed over.
    script({"pastereplace", "a", "single", "nobody"});
    jbox *now = jpatcher_getboxbyid(p, gensym("obj-3"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(object_classname(now), gensym("recbox"));
    EXPECT_DOUBLE_EQ(now->patching_rect.x, where.x);
    EXPECT_DOUBLE_EQ(now->patching_rect.y, where.y);
    EXPECT_NE(jpatcher_getnamedbox(p, gensym("a")), nullptr);  // the template stays
}

TEST_F(ScriptingTest, NewNamesTheBoxItsCreationMessageMade) {
    dictionary *d = dictionary_fromjsonstring(R"({"box":{"kivclass":"recbox","name":"n","patching_rect":[5,5,20,20]}})");
    ASSERT_NE(d, nullptr);
    std::vector<atom> av = words({"new", "made", "newobject"});
    atom a;
    // The same dictionary goes into three messages and is freed by the test at the end, so a
    // message must neither free it nor change it.
    atom_setobj(&a, d);
    av.push_back(a);
    typedmess(p, gensym("script"), short(av.size()), av.data());
    jbox *made = jpatcher_getnamedbox(p, gensym("made"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), gensym("recbox"));
    // A second `new` under the same name takes the name from the first box.
    typedmess(p, gensym("script"), short(av.size()), av.data());
    jbox *again = jpatcher_getnamedbox(p, gensym("made"));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, made);
    EXPECT_EQ(made->varname, gensym(""));
    EXPECT_EQ(again->hidden, 0);
    std::vector<atom> hidden = words({"hidden", "new", "ghost", "newobject"});
    hidden.push_back(a);
    typedmess(p, gensym("script"), short(hidden.size()), hidden.data());
    jbox *ghost = jpatcher_getnamedbox(p, gensym("ghost"));
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(ghost->hidden, 1);
    EXPECT_EQ(p->hiddenmode, 0);  // restored
    object_free(d);
}

TEST_F(ScriptingTest, ReplaceKeepsTheNamePlaceAndCords) {
    script({"connect", "a", "0", "b", "0"});
    jbox *old = jpatcher_getnamedbox(p, gensym("a"));
    rect where = old->patching_rect;
    // The place in this dictionary, 300, 300, differs from that of `a`, so the checks below show
    // that the position is taken from the replaced box.
    dictionary *d = dictionary_fromjsonstring(R"({"box":{"kivclass":"cordbox","name":"new","patching_rect":[300,300,40,20]}})");
    ASSERT_NE(d, nullptr);
    std::vector<atom> av = words({"replace", "a", "newobject"});
    atom a;
    atom_setobj(&a, d);
    av.push_back(a);
    long count = linklist_getsize(p->boxes);
    typedmess(p, gensym("script"), short(av.size()), av.data());
    // Freed straight after the message: the new box may not depend on the dictionary it was made
    // from.
    object_free(d);
    jbox *now = jpatcher_getnamedbox(p, gensym("a"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(object_classname(now), gensym("cordbox"));
    // Name, id, place and cord pass to the new box, and the unchanged count shows that the old one
    // has left the list.
    EXPECT_EQ(now->id, gensym("obj-1"));
    EXPECT_DOUBLE_EQ(now->patching_rect.x, where.x);
    EXPECT_DOUBLE_EQ(now->patching_rect.y, where.y);
    EXPECT_EQ(linklist_getsize(p->boxes), count);
    EXPECT_NE(jpatcher_linefromobjects(p, now, jpatcher_getnamedbox(p, gensym("b")), 0, 0), nullptr);
    EXPECT_EQ(p->newboxes, nullptr);  // recording ended
}

}  // namespace
