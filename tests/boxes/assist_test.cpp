// Tests of inlet and outlet assistance texts: the default text from the
// box's description, scripting name, outlet types and message list; an
// object's own `assist` after the description prefix, its `inletinfo`, and
// texts cut to the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boxes/assist.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/inlet.h"
#include "kiv/outlet.h"
#include "support/support.h"

namespace {

using namespace kiv;
using kiv::test::PatcherModel;

// Checks the help texts that box_assist composes for inlets and outlets. Small classes are
// registered once, and the fixture makes boxes of them in a patcher; a box whose class has its own
// assist method supplies the text after a prefix, and the others get a default built from names,
// outlet types and messages. Expected texts are compared whole, and marker values in buffers and
// in the cold flag show what a call wrote.
symbol *sym(const char *t) { return gensym(t); }

// A box of a class named as the test wants: its first inlet is the object,
// one proxy inlet, an untyped and a "signal" outlet.
struct helpbox {
    // Must stay the first member, since the tests use a pointer to the object as a jbox.
    jbox box;
    void *proxy;
    // Filled through the proxy, which is given its address in helpbox_new.
    int32_t inletnum;
};

// The assist method gets no argument for its text, so a test sets this before asking.
std::string g_assist_text;  // what the "helpful" class writes

void helpbox_free(helpbox *x) {
    // Creation stops before the proxy is made when jbox_new fails, so there may be none to delete.
    if (x->proxy) proxy_delete(x->proxy);
    jbox_free(&x->box);
}

// The class is looked up by the name passed in, so this one constructor serves each class that
// make_class registers.
void *helpbox_new(symbol *name, long argc, atom *argv) {
    auto *x = static_cast<helpbox *>(object_alloc(class_findbyname(sym("box"), name)));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // The box is its own object: no separate object stands behind it.
    x->box.object = x;
    x->proxy = proxy_append(x, 1, &x->inletnum);
    // The order of these two calls sets the indexes: the untyped outlet is 0 and the "signal"
    // outlet is 1.
    outlet_append(x, nullptr, nullptr);
    outlet_append(x, nullptr, sym("signal"));
    jbox_ready(&x->box);
    return x;
}

void any_method(helpbox *, symbol *, long, atom *) {}
void long_method(helpbox *, int64_t) {}
void bang_method(helpbox *) {}

// The caller passes no size, so the method relies on having 512 bytes: at most 511 characters and
// the terminator.
void helpful_assist(helpbox *, void *, long kind, long index, char *s) {
    std::snprintf(s, 512, "%s %s %ld", g_assist_text.c_str(), kind == ASSIST_INLET ? "in" : "out", index);
}
void helpful_inletinfo(helpbox *, void *, long index, char *cold) { *cold = index == 1 ? 1 : 0; }

// The classes stay registered after a test and start_classes runs before each one, so a class that
// is already there is returned as it is.
class_record *make_class(const char *name, void (*add)(class_record *)) {
    if (class_record *c = class_findbyname(sym("box"), sym(name))) return c;
    class_record *c = class_new(name, as_method(&helpbox_new), as_method(&helpbox_free), long(sizeof(helpbox)),
                                nullptr, atomtype_gimme, 0);
    add(c);
    jbox_initclass(c, 0);
    class_register(sym("box"), c);
    return c;
}

// These classes have no constructor, so the tests make their objects with object_alloc.
class_record *plain_class(const char *name, void (*add)(class_record *)) {
    if (class_record *c = class_findbyname(sym("nobox"), sym(name))) return c;
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    add(c);
    class_register(sym("nobox"), c);
    return c;
}

void start_classes() {
    kiv::test::boxes_start();
    make_class("foo", [](class_record *c) {
        class_addmethod(c, as_method(&bang_method), "bang", 0);
        class_addmethod(c, as_method(&long_method), "int", atomtype_long, 0);
        class_addmethod(c, as_method(&any_method), "list", atomtype_gimme, 0);
        class_addmethod(c, as_method(&any_method), "set", atomtype_gimme, 0);
        class_addmethod(c, as_method(&any_method), "clear", atomtype_gimme, 0);
    });
    // A box class of one message of its own: the messages every box gets
    // (scripting, help, reference, object query) are the system's.
    make_class("onebang", [](class_record *c) { class_addmethod(c, as_method(&bang_method), "bang", 0); });
    // Objects as an object box holds them: classes without the box messages.
    plain_class("assistquiet", [](class_record *c) {
        class_addmethod(c, as_method(&any_method), "preset", atomtype_gimme, 0);
        // Adds in1 to in9 and ft1 to ft9. With "preset" that makes nineteen messages, none of
        // which the default text lists.
        for (int i = 1; i <= 9; i++) {
            class_addmethod(c, as_method(&long_method), ("in" + std::to_string(i)).c_str(), atomtype_long, 0);
            class_addmethod(c, as_method(&long_method), ("ft" + std::to_string(i)).c_str(), atomtype_long, 0);
        }
    });
    plain_class("assistthree", [](class_record *c) {
        class_addmethod(c, as_method(&bang_method), "bang", 0);
        class_addmethod(c, as_method(&any_method), "instance", atomtype_gimme, 0);  // "in" without a digit stays
        class_addmethod(c, as_method(&long_method), "in2", atomtype_long, 0);
        class_addmethod(c, as_method(&any_method), "stop", atomtype_gimme, 0);
        class_addmethod(c, as_method(&any_method), "dump", atomtype_cant, 0);  // callable from code only
    });
    make_class("helpful", [](class_record *c) {
        class_addmethod(c, as_method(&helpful_assist), "assist", atomtype_cant, 0);
        class_addmethod(c, as_method(&helpful_inletinfo), "inletinfo", atomtype_cant, 0);
    });
}

class AssistTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_classes();
        p = model.patcher();
    }
    void TearDown() override { kiv::test::clear_posts(); }

    // Takes the two arguments a box is made with, the patcher and a dictionary. The scripting name
    // is set directly afterwards, and without one it is left as creation made it.
    jbox *make(const char *cls, const char *varname = nullptr) {
        dictionary *d = kiv::test::box_dict(R"({"patching_rect":[0,0,60,20]})");
        atom a[2];
        atom_setobj(&a[0], p);
        atom_setobj(&a[1], d);
        auto *b = static_cast<jbox *>(object_new_typed(sym("box"), sym(cls), 2, a));
        if (b && varname) b->varname = sym(varname);
        return b;
    }
    static std::string text(jbox *b, long kind, long index, char *cold = nullptr, size_t size = 512) {
        // The filler is not zero, so the text ends where box_assist put its terminator and not at
        // a zero that was there before.
        std::string buf(size, '\x7f');
        box_assist(b, kind, index, buf.data(), size, cold);
        return std::string(buf.c_str());
    }

    PatcherModel model;
    jpatcher *p = nullptr;
};

TEST_F(AssistTest, DefaultTexts) {
    jbox *named = make("foo", "bar");
    jbox *plain = make("foo");
    jbox *one = make("onebang");
    void *quiet = object_alloc(class_findbyname(sym("nobox"), sym("assistquiet")));
    void *three = object_alloc(class_findbyname(sym("nobox"), sym("assistthree")));
    ASSERT_TRUE(named && plain && one && quiet && three);
    struct Case {
        const char *what;
        jbox *box;
        long kind, index;
        std::string want;
        void *object = nullptr;  // answers for the box when set
    };
    // "foo" has five messages: bang, int, list and set are listed, and clear turns into the dots.
    // Without a type or message list the text keeps its final space ("foo inlet 2 "), but an
    // object with nothing to list gives "foo inlet 1" without one. A kind that is neither inlet
    // nor outlet gives an empty text.
    const Case cases[] = {
        {"second inlet, varname, no label", named, ASSIST_INLET, 1, "foo (bar) inlet 2 "},
        {"second inlet, no varname", plain, ASSIST_INLET, 1, "foo inlet 2 "},
        {"first inlet: four messages and dots", named, ASSIST_INLET, 0, "foo (bar) inlet 1 (bang,int,list,set...)"},
        {"first inlet: only preset, inN and ftN", plain, ASSIST_INLET, 0, "foo inlet 1", quiet},
        {"first inlet: three messages", plain, ASSIST_INLET, 0, "foo inlet 1 (bang,instance,stop)", three},
        {"first inlet: the box's own message, not the system's", one, ASSIST_INLET, 0, "onebang inlet 1 (bang)"},
        {"untyped outlet", named, ASSIST_OUTLET, 0, "foo (bar) outlet 1 "},
        {"typed outlet", plain, ASSIST_OUTLET, 1, "foo outlet 2 (signal)"},
        {"another kind", named, 3, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Any value but 0 would do: it shows that the call sets the flag even for default texts.
        char cold = 5;
        char buf[256];
        // When the last argument is set, its messages are listed in place of the box's own, while
        // the name in the text is still the box's.
        box_assist(c.box, c.kind, c.index, buf, sizeof buf, &cold, c.object);
        EXPECT_EQ(std::string(buf), c.want);
        EXPECT_EQ(cold, 0);
        // The call below takes no other object, so it could not give the texts of those rows.
        if (c.object) continue;
        box_assist_default(c.box, c.kind, c.index, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.want);
    }
    object_free(named);
    object_free(plain);
    object_free(one);
    object_free(quiet);
    object_free(three);
}

TEST_F(AssistTest, PrefixNamesTheBox) {
    jbox *named = make("foo", "bar");
    jbox *plain = make("foo");
    char buf[64];
    box_assist_prefix(named, buf, sizeof buf);
    EXPECT_STREQ(buf, "foo (bar): ");
    box_assist_prefix(plain, buf, sizeof buf);
    EXPECT_STREQ(buf, "foo: ");
    // A null box is allowed and leaves an empty, terminated string.
    box_assist_prefix(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    object_free(named);
    object_free(plain);
}

TEST_F(AssistTest, ObjectTextFollowsThePrefixAndSaysWhichInletIsCold) {
    jbox *b = make("helpful", "h");
    ASSERT_NE(b, nullptr);
    g_assist_text = "Left Input";
    char cold = 7;
    EXPECT_EQ(text(b, ASSIST_INLET, 0, &cold), "helpful (h): Left Input in 0");
    EXPECT_EQ(cold, 0);
    EXPECT_EQ(text(b, ASSIST_INLET, 1, &cold), "helpful (h): Left Input in 1");
    // helpful_inletinfo calls only index 1 cold, so this is the one case here that gives 1.
    EXPECT_EQ(cold, 1);
    // Set again so that the 0 expected below has to be written by the call. The outlet's index is
    // 1 as well, which inletinfo would call cold if it were asked about outlets.
    cold = 7;
    EXPECT_EQ(text(b, ASSIST_OUTLET, 1, &cold), "helpful (h): Left Input out 1");
    EXPECT_EQ(cold, 0) << "an outlet is never cold";
    object_free(b);
}

TEST_F(AssistTest, LongTextsAreCutToTheBuffer) {
    jbox *b = make("helpful", std::string(300, 'v').c_str());
    ASSERT_NE(b, nullptr);
    // The object fills all the room it may assume; the prefix comes on top.
    g_assist_text = std::string(600, 'x');
    std::string full = text(b, ASSIST_INLET, 0, nullptr, 2048);
    // The prefix is "helpful (" with 9 characters, the name with 300 and "): " with 3. The
    // object's 600 letters are cut to 511 by its own 512 bytes, so the whole is 823 long and " in
    // 0" is lost.
    EXPECT_EQ(full.size(), std::string("helpful (") .size() + 300 + 3 + 511);
    EXPECT_EQ(full.substr(0, 10), "helpful (v");
    // A small caller buffer gets the beginning, terminated, and nothing past it.
    std::string buf(64, '\x7f');
    // A 65th byte behind the 64 the call is told about; it must still be there afterwards.
    buf.push_back('#');
    box_assist(b, ASSIST_INLET, 0, buf.data(), 64, nullptr);
    EXPECT_EQ(std::strlen(buf.c_str()), 63u);
    EXPECT_EQ(buf[64], '#');
    // The cut text is the beginning of the full one, so the size changes only where the text
    // stops.
    EXPECT_EQ(full.substr(0, 63), std::string(buf.c_str()));
    // A long scripting name is cut in the default text as well.
    jbox *f = make("foo", std::string(300, 'n').c_str());
    std::string t = text(f, ASSIST_INLET, 1, nullptr, 2048);
    // The default text keeps 124 characters of the name, though the buffer of 2048 has room for
    // all 300. What follows the name is therefore not pushed out.
    EXPECT_EQ(t, "foo (" + std::string(124, 'n') + ") inlet 2 ");
    object_free(b);
    object_free(f);
}

}  // namespace
