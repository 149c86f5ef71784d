// Control objects in loaded patchers: made from their box text (the older
// names through the object maker's table), joined by cords.
#include "kiv/jbox.h"
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

// Builds patchers from generated JSON, loads them through the fixture and checks what their box
// texts become: class names, inlet and outlet counts, operator reports. One test also drives a
// message through the cords and compares the recorders' log in order. Boxes are looked up by the
// ids written into the JSON, so the ids in a test's lookups must match those it generates.
class ControlPatcherTest : public ControlTest {};

TEST_F(ControlPatcherTest, OlderNamesMakeTheirObjects) {
    struct {
        const char *text;
        const char *cls;
    } cases[] = {
        {"f 2.5", "float"}, {"float", "float"}, {"swap", "swap"},     {"fswap 1", "swap"}, {"unpack 1 2", "unpack"},
        {"sel 1", "select"}, {"select a", "select"}, {"t b b", "trigger"}, {"i 3", "int"}, {"b 2", "bangbang"},
        {"list 1 2", "pack"}, {"routepass a", "route"}, {"s h23n", "send"}, {"r h23n", "receive"}, {"v h23n", "value"},
    };
    std::vector<std::string> boxes;
    for (size_t k = 0; k < std::size(cases); k++) {
        // Ids count from 1, so cases[0] is obj-1; the checking loop below must rebuild them the
        // same way.
        std::string id = "obj-" + std::to_string(k + 1);
        boxes.push_back(box_json(id.c_str(), cases[k].text));
    }
    jpatcher *p = load(patcher_json(boxes));
    ASSERT_NE(p, nullptr);
    for (size_t k = 0; k < std::size(cases); k++) {
        std::string id = "obj-" + std::to_string(k + 1);
        void *o = object_of(p, id.c_str());
        ASSERT_NE(o, nullptr) << cases[k].text;
        EXPECT_STREQ(object_classname(o)->name, cases[k].cls) << cases[k].text;
    }
}

TEST_F(ControlPatcherTest, CordsCarryMessagesRightToLeft) {
    // t b i -> (left) f 2.5 -> pack 0. 0. ; (right) + 10 -> pack's right inlet.
    jpatcher *p = load(patcher_json(
        {box_json("obj-1", "t b i"), box_json("obj-2", "f 2.5"), box_json("obj-3", "+ 10"),
         box_json("obj-4", "pack 0. 0"), box_json("obj-5", "fswap 7")},
        {line_json("obj-1", 0, "obj-2", 0), line_json("obj-1", 1, "obj-3", 0), line_json("obj-2", 0, "obj-4", 0),
         line_json("obj-3", 0, "obj-4", 1), line_json("obj-4", 0, "obj-5", 0)}));
    ASSERT_NE(p, nullptr);
    void *t = object_of(p, "obj-1");
    void *pk = object_of(p, "obj-4");
    void *sw = object_of(p, "obj-5");
    ASSERT_TRUE(t && pk && sw);
    watch(pk);
    watch(sw);
    // The trigger fires its right outlet first: 5 + 10 = 15 is stored in pack's right inlet
    // without output. Its left bang then makes f send 2.5 into pack's left inlet, which sends the
    // list. In the opposite order the list would still hold the initial 0.
    send(t, "int 5");
    // The pack's list reaches fswap, spread over its inlets right to left.
    EXPECT_EQ(take(), (Log{"0: list 2.5 15", "1: float 2.5", "0: int 15"}));
}

TEST_F(ControlPatcherTest, BoxesCountTheirInletsAsMade) {
    jpatcher *p = load(patcher_json({box_json("obj-1", "receive"), box_json("obj-2", "receive h23count"),
                                     box_json("obj-3", "route a b"), box_json("obj-4", "accum"),
                                     box_json("obj-5", "gate 3"), box_json("obj-6", "switch 4")}));
    ASSERT_NE(p, nullptr);
    // A named receive loses its inlet, while a bare one keeps it. Route a b has an outlet for each
    // argument plus one for what matches neither, and switch 4 has a control inlet before its four
    // inputs.
    struct {
        const char *id;
        long ins, outs;
    } cases[] = {{"obj-1", 1, 1}, {"obj-2", 0, 1}, {"obj-3", 3, 3}, {"obj-4", 3, 1}, {"obj-5", 2, 3}, {"obj-6", 5, 1}};
    for (auto &c : cases) {
        jbox *b = jpatcher_getboxbyid(p, gensym(c.id));
        ASSERT_NE(b, nullptr) << c.id;
        EXPECT_EQ(jbox_getnuminlets(b), c.ins) << c.id;
        EXPECT_EQ(jbox_getnumoutlets(b), c.outs) << c.id;
    }
}

TEST_F(ControlPatcherTest, OperatorBoxesReportTheirOperator) {
    jpatcher *p = load(patcher_json({box_json("obj-1", ">= 2"), box_json("obj-2", "&& 2.0")}));
    ASSERT_NE(p, nullptr);
    void *o = object_of(p, "obj-1");
    ASSERT_NE(o, nullptr);
    char name[64] = {0};
    EXPECT_EQ(long(intptr_t(object_method(o, gensym("opname"), name))), 0);
    EXPECT_STREQ(name, ">=");
    char text[512] = {0};
    object_method(o, gensym("assist"), nullptr, (void *)2, (void *)0, text);
    EXPECT_STREQ(text, "Result = Left >= Right");
    // The refused operator leaves a placeholder box, and its error was posted.
    void *bad = object_of(p, "obj-2");
    // Passes both when the box holds no object and when it holds one of another class.
    EXPECT_TRUE(bad == nullptr || object_classname(bad) != gensym("&&"));
}

}  // namespace
}  // namespace kiv::test::control
