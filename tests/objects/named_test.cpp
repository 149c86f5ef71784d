// send, receive and value meeting by name across patchers, and pvar standing
// in for a named box of its patcher.
#include <fstream>
#include <sstream>
#include <vector>

#include <thread>

#include "kernel/qelem.h"
#include "kiv/through.h"
#include "support/maindouble.h"
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class NamedTest : public ControlTest {};

// Three patchers with one box each, so the name is the only thing that joins them.
TEST_F(NamedTest, SendReachesReceiveInAnotherPatcherAndLeavesValueAlone) {
    jpatcher *a = load(patcher_json({box_json("obj-1", "send h23pass")}));
    jpatcher *b = load(patcher_json({box_json("obj-1", "receive h23pass")}));
    jpatcher *c = load(patcher_json({box_json("obj-1", "value h23pass 5")}));
    ASSERT_TRUE(a && b && c);
    void *s = object_of(a, "obj-1");
    void *r = object_of(b, "obj-1");
    void *v = object_of(c, "obj-1");
    ASSERT_TRUE(s && r && v);
    EXPECT_STREQ(object_classname(r)->name, "receive");
    watch(r);
    // Drops whatever was recorded up to now, so that the comparison below sees only the three
    // messages.
    take();
    send(s, "int 3");
    send(s, "foo 1 2");
    send(s, "bang");
    EXPECT_EQ(take(), (Log{"0: int 3", "0: foo 1 2", "0: bang"}));
    // The value kept its own.
    watch(v);
    // The value still answers 5, not 3: messages through the send do not overwrite what is stored
    // under the same name.
    send(v, "bang");
    EXPECT_EQ(take(), Log{"0: int 5"});
}

TEST_F(NamedTest, AliasesMakeTheSameClasses) {
    void *s = make("s h23alias");
    void *r = make("r h23alias");
    void *v = make("v h23alias 1");
    ASSERT_TRUE(s && r && v);
    send(s, "float 1.5");
    EXPECT_EQ(take(), Log{"0: float 1.5"});
}

// The second box is given no value of its own, yet a bang to it sends what the first one stored.
TEST_F(NamedTest, ValueSharesOneStoredValue) {
    void *a = make("value h23val 1 2 3");
    void *b = make("value h23val");
    ASSERT_TRUE(a && b);
    send(b, "bang");
    EXPECT_EQ(take(), Log{"0: list 1 2 3"});
}

TEST_F(NamedTest, ValueEncodesEachMessage) {
    // One object takes all the rows in turn, so each store also has to replace the one before it.
    // A list that starts with a symbol comes back as a message with that symbol as its selector:
    // "list a 5" as "a 5".
    void *v = make("value h23enc");
    struct {
        const char *store;
        Log out;
    } cases[] = {
        {"symbol bar", {"0: symbol bar"}},
        {"bar 4", {"0: bar 4"}},
        {"int 7", {"0: int 7"}},
        {"float 0.5", {"0: float 0.5"}},
        {"list 4 5", {"0: list 4 5"}},
        {"list a 5", {"0: a 5"}},
        {"baz", {"0: baz"}},
    };
    for (auto &c : cases) {
        send(v, c.store);
        EXPECT_TRUE(take().empty()) << c.store;  // storing never sends
        send(v, "bang");
        EXPECT_EQ(take(), c.out) << c.store;
    }
    // An empty list empties the store, so the bang after it sends nothing, not even the "baz" of
    // the last row.
    typedmess(v, gensym("list"), 0, nullptr);
    send(v, "bang");
    EXPECT_TRUE(take().empty());
}

TEST_F(NamedTest, ValueRefusesMoreAtomsThanItCanHold) {
    // The name and 70000 numbers. The object is made straight from atoms, without going through
    // box text.
    std::vector<atom> args(70001);
    atom_setsym(&args[0], gensym("h23big"));
    for (size_t k = 1; k < args.size(); k++) atom_setlong(&args[k], long(k));
    void *v = object_new_typed(gensym("box"), gensym("value"), long(args.size()), args.data());
    ASSERT_NE(v, nullptr);
    std::vector<Post> posts = drain_posts();
    bool refused = false;
    for (const Post &p : posts) refused |= p.kind == POSTKIND_ERROR && p.text.find("too many atoms") != std::string::npos;
    EXPECT_TRUE(refused);
    // The name's `thing` is the hub its users share, and the stored atoms are counted there.
    through *hub = static_cast<through *>(gensym("h23big")->thing);
    ASSERT_NE(hub, nullptr);
    // The atoms are refused as a whole, not cut to fit, and the object is still made.
    EXPECT_EQ(hub->valuecount, 0);
    object_free(v);
    EXPECT_EQ(gensym("h23big")->thing, nullptr);  // the hub went with its last user
}

TEST_F(NamedTest, ANameBoundToAnotherObjectMakesNone) {
    void *other = make("int");
    symbol *name = gensym("h23taken");
    // The name now leads to an int object instead of a hub, so none of the three classes can join
    // it.
    name->thing = other;
    clear_posts();
    for (const char *text : {"send h23taken", "receive h23taken", "value h23taken"}) {
        EXPECT_EQ(make(text), nullptr) << text;
        EXPECT_TRUE(has_post(drain_posts(), "h23taken: already exists")) << text;
    }
    // Unbound by hand, as the name would otherwise still point at the int object once that is
    // freed.
    name->thing = nullptr;
    // A value must have a name, while a receive may do without one, as the next test shows.
    EXPECT_EQ(make("value"), nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "value: new: missing or bad arguments"));
}

TEST_F(NamedTest, NamelessReceiveBindsOnSet) {
    void *r = make("receive");
    void *s = make("send h23set");
    ASSERT_TRUE(r && s);
    // A receive made without a name has an inlet, to take `set`; one made with a name has none.
    EXPECT_EQ(object_class(r)->noinlet, 0);
    void *named = make("receive h23other");
    EXPECT_EQ(object_class(named)->noinlet, 1);
    send(s, "int 1");
    EXPECT_TRUE(take().empty());
    send(r, "set h23set");
    send(s, "int 2");
    EXPECT_EQ(take(), Log{"0: int 2"});
    send(r, "set h23set");  // the same name again changes nothing
    send(s, "int 3");
    EXPECT_EQ(take(), Log{"0: int 3"});
    // After an empty name and a `set` without arguments, the receive no longer hears its old name.
    send(r, "set ''");
    typedmess(r, gensym("set"), 0, nullptr);
    send(s, "int 4");
    EXPECT_TRUE(take().empty());
    // A name bound to something else keeps the current binding.
    send(r, "set h23set");
    // Bound to the send object just long enough for `set` to find the name taken, then cleared
    // again.
    gensym("h23busy")->thing = s;
    send(r, "set h23busy");
    gensym("h23busy")->thing = nullptr;
    send(s, "int 5");
    EXPECT_EQ(take(), Log{"0: int 5"});
}

TEST_F(NamedTest, ReceiveSetFromAnotherThreadRunsOnTheMainThread) {
    MainDouble main;
    void *r = make("receive");
    void *s = make("send h23thread");
    std::thread other([r] {
        atom a;
        atom_setsym(&a, gensym("h23thread"));
        typedmess(r, gensym("set"), 1, &a);
    });
    // Joining first means the message has been fully delivered, so the silence checked next comes
    // from the deferral and not from a slow thread.
    other.join();
    send(s, "int 1");
    EXPECT_TRUE(take().empty());  // not bound yet: the change waits for the main thread
    // Runs the queue until it is empty, but at most 100 times, so that an entry which keeps
    // queueing itself cannot hang the test.
    for (int i = 0; i < 100 && kiv::sched_queuecount() > 0; i++) kiv::sched_runqueue();
    send(s, "int 2");
    EXPECT_EQ(take(), Log{"0: int 2"});
}

TEST_F(NamedTest, PresetThroughSendCollectsTheReceiversEntries) {
    void *s = make("send h23preset");
    void *r = make("receive h23preset");
    void *p = make("pack 1 2");
    outlet_add(outlet_nth(r, 0), p);
    binbuf *buf = binbuf_new();
    // While this name is bound to the binbuf, objects that get `preset` add their entries to it.
    // The message goes through the send and the receive to the pack.
    gensym("_preset")->thing = buf;
    send(s, "preset");
    gensym("_preset")->thing = nullptr;
    std::vector<atom> got;
    // The two positions start at 0 and are moved on by each binbuf_getatom, which returns 0 as
    // long as it finds an atom.
    long to = 0, so = 0;
    atom a;
    while (binbuf_getatom(buf, &to, &so, &a) == 0) got.push_back(a);
    object_free(buf);
    ASSERT_EQ(got.size(), 6u);  // send, "send", list, 1, 2, ;
    EXPECT_EQ(got[0].tag, atomtype_obj);
    // The entry names the send and its class, although the values 1 and 2 are the pack's.
    EXPECT_EQ(got[0].value.o, s);
    EXPECT_EQ(got[1].value.s, gensym("send"));
    EXPECT_EQ(got[2].value.s, gensym("list"));
    EXPECT_EQ(got[3].value.l, 1);
    EXPECT_EQ(got[5].tag, atomtype_semi);
    // The connection was made by hand, so it is taken away by hand before the fixture frees both
    // ends.
    outlet_rm(outlet_nth(r, 0), p);
}

TEST_F(NamedTest, PvarMadeBeforeItsBoxConnectsAtLoadbang) {
    std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/objects/pvar_before_box.json");
    std::stringstream file;
    file << in.rdbuf();
    jpatcher *p = load(file.str());
    ASSERT_NE(p, nullptr);
    void *early = object_of(p, "obj-1");
    void *late = object_of(p, "obj-3");
    ASSERT_TRUE(early && late);
    // Both pvars are watched, so one output of the box is recorded once for each pvar connected to
    // it.
    watch(early);
    watch(late);
    // Made after the box: connected at once; a message to it reaches the box.
    send(late, "int 3");
    Log got = take();
    // Searched for, not compared with the whole log: the early pvar may or may not be connected
    // yet, which gives two entries or one. The box adds 1, so 3 comes out as 4.
    EXPECT_NE(std::find(got.begin(), got.end(), "0: int 4"), got.end());
    // The load's loadbang connects the early one (sent here as well, in case
    // the load did not; a second loadbang changes nothing).
    typedmess(early, gensym("loadbang"), 0, nullptr);
    send(early, "int 5");
    got = take();
    // Two copies of the same 6 show that both pvars now pass on the output of the box.
    EXPECT_EQ(std::count(got.begin(), got.end(), "0: int 6"), 2);
    // The third outlet of the late pvar has no outlet of the box behind it.
    char text[512] = {0};
    // Outlets are counted from 0 in the call and from 1 in the text, so index 2 reads "output 3".
    object_method(late, gensym("assist"), nullptr, (void *)2, (void *)2, text);
    EXPECT_STREQ(text, "Object counter (Connected) output 3 (Not In Use)");
    object_method(late, gensym("assist"), nullptr, (void *)2, (void *)0, text);
    EXPECT_STREQ(text, "Object counter (Connected) output 1 (In Use)");
}

TEST_F(NamedTest, PvarFollowsItsName) {
    // The pvar starts without a name. The two boxes it can stand for give different results for
    // the same input, 3 * 2 = 6 and 3 + 100 = 103, so the output tells which one was reached.
    jpatcher *p = load(patcher_json({box_json("obj-1", "pvar"), box_json("obj-2", "* 2", R"("varname":"h23a")"),
                                     box_json("obj-3", "+ 100", R"("varname":"h23b")")}));
    ASSERT_NE(p, nullptr);
    void *pv = object_of(p, "obj-1");
    watch(pv);
    send(pv, "int 3");  // no name: nothing, no post
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(drain_posts().empty());
    send(pv, "setname h23a");
    send(pv, "int 3");
    EXPECT_EQ(take(), Log{"0: int 6"});
    // A new name replaces the old connection: the next int gives only 103, with no 6 beside it.
    send(pv, "setname h23b");
    send(pv, "int 3");
    EXPECT_EQ(take(), Log{"0: int 103"});
    // No box has this name, so the pvar is left without a target and the message goes nowhere.
    send(pv, "setname h23none");
    send(pv, "int 3");
    EXPECT_TRUE(take().empty());
    typedmess(pv, gensym("setname"), 0, nullptr);
    send(pv, "int 3");
    EXPECT_TRUE(take().empty());
    // The patcher's notices connect and disconnect by name.
    send(pv, "setname h23a");
    // Called directly, in place of the patcher. The box itself keeps its name; only the pvar is
    // told otherwise.
    pvar_boxunnamed(pv, gensym("h23a"));
    // Sent straight to the multiplier, whose 2 would show up at the pvar if the two were still
    // connected. The temporary vector lives until the call returns, so its data stays valid.
    typedmess(object_of(p, "obj-2"), gensym("int"), 1, std::vector<atom>{[] {
                                                          atom a;
                                                          atom_setlong(&a, 1);
                                                          return a;
                                                      }()}.data());
    EXPECT_TRUE(take().empty());
    // The pvar kept the name while it was disconnected, so this notice is enough to join it to the
    // box again: 4 * 2 = 8.
    pvar_boxnamed(pv, gensym("h23a"));
    send(pv, "int 4");
    EXPECT_EQ(take(), Log{"0: int 8"});
}

}  // namespace
}  // namespace kiv::test::control
