// Tests of the messages every box answers: forwarding a message to the box's
// object, the understands and subpatcher queries, progress reaching the
// patcher, focus through an invalid patcher, the box path through nested and
// multi-instance patchers, and the help name.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxmessages.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/obex.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "support/support.h"

namespace {

using namespace kiv;
using kiv::test::PatcherModel;

// Sends boxes the messages that every box answers and checks what reaches the object behind them.
// Most boxes here get a separate msgtarget as their object, whose methods log to g_received or
// return a known value; others stay their own object, to show the answers when nothing is there to
// forward to. The second half does the same for the context menu, with a box class that supplies
// the items and records the choice. Logs and choices are global, so they are cleared before use.
symbol *sym(const char *t) { return gensym(t); }

// What the target objects received, one line per message.
std::vector<std::string> g_received;

// The index lets the target pose as one numbered instance of a patcher holder. The obex field is
// where stored keys such as #B go, and its offset must be given to the class.
struct msgtarget {
    object_header header;
    hashtab *obex;
    long index;  // answered to `getindex`
};

// Writes the selector and its arguments as one line, so a set message with 5 is logged as "set 5".
void target_set(msgtarget *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; i++) line += " " + std::to_string(atom_getlong(argv + i));
    g_received.push_back(line);
}
// Handing the argument back lets a test see that both the argument and the result pass through the
// box.
void *target_pupdate(msgtarget *, void *arg) {
    g_received.push_back("pupdate");
    return arg;
}
// The number travels inside the pointer-sized return value and is not an address.
void *target_getindex(msgtarget *x, void *) { return reinterpret_cast<void *>(intptr_t(x->index)); }
void target_helpname(msgtarget *, char *buf) { std::strcpy(buf, "my.help"); }

// Registration happens on the first call and later calls find the same class. It has no
// constructor, so targets are made directly with object_alloc.
class_record *target_class() {
    if (class_record *c = class_findbyname(sym("nobox"), sym("msgtarget"))) return c;
    class_record *c = class_new("msgtarget", nullptr, nullptr, long(sizeof(msgtarget)), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(msgtarget, obex)));
    class_addmethod(c, as_method(&target_set), "set", atomtype_gimme, 0);
    class_addmethod(c, as_method(&target_pupdate), "pupdate", atomtype_cant, 0);
    class_addmethod(c, as_method(&target_getindex), "getindex", atomtype_cant, 0);
    class_addmethod(c, as_method(&target_helpname), "helpname", atomtype_cant, 0);
    class_register(sym("nobox"), c);
    return c;
}

class BoxMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::test::boxes_start();
        target_class();
        g_received.clear();
        p = model.patcher();
    }
    void TearDown() override {
        // The boxes outlive this function because the model is destroyed after it. Pointing each
        // one back at itself first keeps it from reaching a target that the next line frees.
        for (jbox *b : held) b->object = b;  // the targets are freed by the test
        for (void *o : targets) object_free(o);
        kiv::test::clear_posts();
    }
    // A box of p whose object is a fresh target (the box itself with mine false).
    jbox *box(jpatcher *in, const char *id, bool mine = true) {
        jbox *b = kiv::test::make_box(in);
        if (b) b->id = sym(id);
        if (b && mine) {
            void *t = object_alloc(target_class());
            // Target and box are both recorded, since TearDown has to detach the one before
            // freeing the other.
            targets.push_back(t);
            held.push_back(b);
            b->object = t;
        }
        return b;
    }
    static atom call(jbox *b, const char *selector, std::vector<atom> args) {
        atom rv;
        // The reply starts as the number -1, which no case expects, so a query that writes no
        // answer is noticed.
        atom_setlong(&rv, -1);
        object_method(b, sym(selector), reinterpret_cast<void *>(long(args.size())), args.data(), &rv);
        return rv;
    }

    PatcherModel model;
    jpatcher *p = nullptr;
    std::vector<void *> targets;
    std::vector<jbox *> held;
};

TEST_F(BoxMessagesTest, MessageForwardsToTheObjectThroughTypedDispatch) {
    jbox *b = box(p, "obj-1");
    atom av[2];
    atom_setsym(&av[0], sym("set"));
    atom_setlong(&av[1], 5);
    object_method_typed(b, sym("message"), 2, av, nullptr);
    // A message without a selector must be dropped; the log below still holds a single line.
    object_method_typed(b, sym("message"), 0, nullptr, nullptr);
    EXPECT_EQ(g_received, std::vector<std::string>{"set 5"});
}

TEST_F(BoxMessagesTest, UnderstandsAndSubpatcherQueries) {
    jbox *b = box(p, "obj-1");
    jbox *ui = box(p, "obj-2", false);  // an interface object: its object is itself
    atom set, none;
    atom_setsym(&set, sym("set"));
    atom_setsym(&none, sym("nothing"));
    // The expected tag matters as much as the value: "no subpatcher" is an object atom holding
    // null, while "not understood" is the number 0. An understands query without a name also
    // answers 0.
    struct Case {
        jbox *box;
        const char *selector;
        std::vector<atom> args;
        long tag;
        long value;
    } cases[] = {
        {b, "understands", {set}, atomtype_long, 1},
        {b, "understands", {none}, atomtype_long, 0},
        {b, "understands", {}, atomtype_long, 0},
        {ui, "subpatcher", {}, atomtype_obj, 0},
        {b, "subpatcher", {}, atomtype_obj, 0},  // an object without subpatchers
    };
    for (const Case &c : cases) {
        atom rv = call(c.box, c.selector, c.args);
        EXPECT_EQ(rv.tag, c.tag) << c.selector;
        // The tag selects which member of the atom is read, so a null object compares as 0.
        EXPECT_EQ(c.tag == atomtype_obj ? long(reinterpret_cast<intptr_t>(rv.value.o)) : long(rv.value.l), c.value)
            << c.selector;
    }
    // Only the address of this variable matters; getting the same address back proves that the
    // object's own pupdate answered.
    int marker = 0;
    EXPECT_EQ(object_method(b, sym("bpupdate"), &marker), &marker);
    EXPECT_EQ(g_received, std::vector<std::string>{"pupdate"});
    // This box is its own object and has no pupdate method, so the result is null.
    EXPECT_EQ(object_method(ui, sym("bpupdate"), &marker), nullptr);
}

TEST_F(BoxMessagesTest, BoxPathNamesTheHoldersOutermostFirst) {
    jbox *holder = box(p, "obj-12");
    // This patcher stands on its own at first; the steps below tie it to the holder in two
    // different ways.
    jpatcher *sub = model.patcher();
    jbox *inner = box(sub, "obj-3");
    EXPECT_STREQ(jbox_get_boxpath(holder)->name, "obj-12");

    // Held by a box: "###box###" is where a patcher made under a box keeps it.
    object_obex_store(sub, sym("###box###"), holder);
    EXPECT_STREQ(jbox_get_boxpath(inner)->name, "obj-12::obj-3");

    // Held as instance 2 of an object that knows its instances and its box.
    auto *assoc = static_cast<msgtarget *>(holder->object);
    // With index 2 the holder's part of the path becomes obj-12.2. The target needs both its index
    // and its box under #B to be named this way.
    assoc->index = 2;
    object_obex_store(assoc, sym("#B"), holder);
    sub->assoc = assoc;
    EXPECT_STREQ(jbox_get_boxpath(inner)->name, "obj-12.2::obj-3");

    // Instance 0 is no instance: the holder box counts without a number.
    assoc->index = 0;
    EXPECT_STREQ(jbox_get_boxpath(inner)->name, "obj-12::obj-3");
    // The target is freed in TearDown, so the patcher must let go of it first.
    sub->assoc = nullptr;
}

TEST_F(BoxMessagesTest, HelpNameOfABox) {
    char buf[64];
    // Starting at 7 makes it visible that the call writes 0.
    long flag = 7;
    jbox *b = box(p, "obj-1");
    box_helpname(b, sym("box"), buf, sizeof buf, &flag);
    EXPECT_STREQ(buf, "my.help");
    EXPECT_EQ(flag, 0);
    jbox *ui = box(p, "obj-2", false);
    // This object has no helpname method, so the class name is used. The buffer still holds
    // my.help from the call before, so an unwritten buffer would fail the check.
    box_helpname(ui, sym("other"), buf, sizeof buf, &flag);
    EXPECT_STREQ(buf, object_classname(ui)->name);
}

TEST_F(BoxMessagesTest, FocusThroughAnInvalidPatcherWarns) {
    jbox *b = box(p, "obj-1");
    auto *saved = b->patcher;
    // The patcher is removed just for this one call and put back before anything else uses the
    // box.
    b->patcher = nullptr;
    jbox_grabfocus(b);
    b->patcher = saved;
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "method grabfocus called on invalid object"));
}

}  // namespace

namespace {

using namespace kiv;

// A box class with a locked context menu: "Alpha", "---", "Salt & Pepper";
// the choice it is told comes back in g_chosen.
long g_chosen = 0;
struct menubox {
    jbox box;
};
// The object must be set before jbox_ready; pointing it at the box itself makes the box answer its
// own menu messages.
void *menubox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<menubox *>(object_alloc(class_findbyname(gensym("box"), gensym("menubox"))));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    jbox_ready(&x->box);
    return x;
}
void menubox_free(menubox *x) { jbox_free(&x->box); }
// One method serves both directions. A count of 0 on entry asks for the items and is replaced by
// their number; any other value is the chosen item, counted from 1.
void menubox_locked(menubox *, long *n, symbol **names) {
    if (*n == 0) {
        names[0] = gensym("Alpha");
        names[1] = gensym("---");
        names[2] = gensym("Salt & Pepper");
        *n = 3;
    } else {
        g_chosen = *n;
    }
}

TEST(BoxContextMenuTest, ItemsComeFromTheClassAndTheChoiceGoesBack) {
    kiv::test::boxes_start();
    // The class stays registered after the test, so a repeated run in the same process must not
    // register it again.
    if (!class_findbyname(gensym("box"), gensym("menubox"))) {
        class_record *c = class_new("menubox", as_method(&menubox_new), as_method(&menubox_free),
                                    long(sizeof(menubox)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, as_method(&menubox_locked), "locked_contextmenu", atomtype_cant, 0);
        jbox_initclass(c, 0);
        class_register(gensym("box"), c);
    }
    PatcherModel model;
    jpatcher *p = model.patcher();
    void *view = model.view(p);
    dictionary *d = kiv::test::box_dict(R"({"patching_rect":[10,10,60,20]})");
    atom a[2];
    atom_setobj(&a[0], p);
    atom_setobj(&a[1], d);
    auto *b = static_cast<jbox *>(object_new_typed(gensym("box"), gensym("menubox"), 2, a));
    ASSERT_NE(b, nullptr);
    auto &seams = kiv::shell::popup_view_seams();
    auto saved = seams.canvastoscreen;
    // Canvas points become screen points by dropping the fraction, so the menu can be placed
    // without a real window.
    seams.canvastoscreen = [](void *, double x, double y, long *sx, long *sy) {
        *sx = long(x);
        *sy = long(y);
        return true;
    };
    g_chosen = 0;
    // The answer is queued before the menu opens, because the call below returns only after a
    // choice has been made.
    kiv::os::testanswer_push_popup_text("Salt & Pepper");
    long offered = long(reinterpret_cast<intptr_t>(object_method(b, gensym("boxcontextmenu"), view)));
    // Restored ahead of the checks, since a failing ASSERT leaves the test at once and would keep
    // the replacement in place for later tests.
    seams.canvastoscreen = saved;
    EXPECT_EQ(offered, 3);
    EXPECT_EQ(g_chosen, 3);  // the separator took number 2
    const auto &items = kiv::shell::popup_last_offered();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Alpha");
    EXPECT_TRUE(items[1].separator);
    // Nothing left in the queue means the menu really took the prepared answer, and no later test
    // can receive it.
    EXPECT_EQ(kiv::os::testanswer_pending(), 0u);
    object_free(b);
}

}  // namespace
