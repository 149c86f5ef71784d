// Tests of the object box: objects made from the box text, placeholders for
// texts that make nothing (which still connect and save as they were), `p`
// subpatchers, saved state and substitutions.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/objectbox.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/atombuf.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// gensym gives one symbol for each name, so the tests below compare symbols by pointer.
symbol *sym(const char *t) { return gensym(t); }

// "obadder": a plain (non-box) class with a right inlet and one outlet; its
// arguments are kept so tests can read them.
struct obadder {
    // Stays first: the object is handed to the kernel as a plain pointer, and its header is looked
    // for at that address.
    object_header header;
    void *proxy;
    // Given to proxy_new by address. obadder_int asks proxy_getinlet for the inlet and does not
    // read this field itself.
    int32_t inletnum;
    void *out;
    // Counts the arguments after the class name, so "obadder 7 8" gives 2.
    long argc;
    int64_t first;
    int64_t received;
    // The inlet the last int came in by: 0 for the object's own inlet, 1 for the one the proxy
    // adds.
    long receivedat;
};
// Set once by the fixture's SetUp. obadder_new allocates from it, so no box text naming the class
// may be loaded before that.
class_record *g_adder = nullptr;

// Keeps the argument count and the first argument, which is 0 when there is none: "obadder 7 8"
// gives argc 2 and first 7. The received fields are left to obadder_int and are read in the tests
// after a message has arrived.
void *obadder_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<obadder *>(object_alloc(g_adder));
    if (!x) return nullptr;
    // Adds inlet 1 to the right of the object's own inlet 0, which is why a box holding this class
    // counts two inlets.
    x->proxy = proxy_new(x, 1, &x->inletnum);
    x->out = outlet_new(x, nullptr);
    x->argc = argc;
    x->first = argc > 0 ? atom_getlong(&argv[0]) : 0;
    return x;
}
// The proxy was made by obadder_new and is given back here. The null test covers an object whose
// proxy could not be made.
void obadder_free(obadder *x) {
    if (x->proxy) proxy_delete(x->proxy);
}
// The inlet has to be asked for while the message is being handled, because the answer belongs to
// the message now being delivered.
void obadder_int(obadder *x, int64_t n) {
    x->received = n;
    x->receivedat = proxy_getinlet(x);
}

class ObjectBoxTest : public ::testing::Test {
protected:
    // Runs before each test, but the class may be registered just once in the process, hence the
    // once flag. boxes_start comes first so that the kernel and the box classes are there to
    // register with.
    void SetUp() override {
        boxes_start();
        static std::once_flag once;
        std::call_once(once, [] {
            // The size passed here is what object_alloc later reserves for an obadder. The gimme
            // type makes the constructor receive its arguments as a count and an array, as
            // obadder_new expects.
            g_adder = class_new("obadder", as_method(&obadder_new), as_method(&obadder_free), long(sizeof(obadder)),
                                nullptr, atomtype_gimme, 0);
            class_addmethod(g_adder, as_method(&obadder_int), "int", atomtype_long, 0);
            // The "box" name space is where the text of an object box is looked up. Registered
            // elsewhere, "obadder 1" would give a placeholder.
            class_register(gensym("box"), g_adder);
        });
        // Posts left by registration or by an earlier test would otherwise be found by has_post.
        clear_posts();
    }
    // Frees in the reverse order of making, so a dictionary written from a patcher goes before the
    // patcher it was written from.
    void TearDown() override {
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    // Wraps the box and cord texts in a patcher file and loads it, so the tests go through the
    // same reading as a file does. Without cords the "lines" entry is left out altogether. The
    // patcher is kept in made for TearDown, so a test must not free it; a failed load gives null.
    jpatcher *load(const std::string &boxes, const std::string &lines = "") {
        std::string text = R"({"patcher":{"boxes":[)" + boxes + "]";
        if (!lines.empty()) text += R"(,"lines":[)" + lines + "]";
        text += "}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    // Makes the file text of one object box. Both text and extra go in as they are, so a quote or
    // backslash in them must already be escaped for JSON. The extra entries are given without a
    // leading comma, as in "save":[...], because the comma is added here.
    static std::string objbox(const char *id, const std::string &text, const std::string &extra = "") {
        std::string s = R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
                        R"(","patching_rect":[10,10,80,22])";
        if (!extra.empty()) s += "," + extra;
        return s + "}}";
    }
    // Joins outlet o of box a to inlet i of box b, both counted from 0: cord("obj-1", 0, "obj-2",
    // 1) runs from the first outlet to the second inlet.
    static std::string cord(const char *a, long o, const char *b, long i) {
        return R"({"patchline":{"source":[")" + std::string(a) + "\"," + std::to_string(o) + R"(],"destination":[")" +
               b + "\"," + std::to_string(i) + "]}}";
    }
    // Saves the whole patcher into a new dictionary and gives the contents of its box number i, in
    // saved order. The result belongs to that dictionary, which TearDown frees. It shows the
    // patcher at the time of the call, so a test that changes a box must call this again. Null
    // means there is no patcher entry or no such box.
    dictionary *written_box(jpatcher *p, long i) {
        dictionary *top = dictionary_new();
        made.push_back(top);
        jpatcher_appendtodictionary(p, top);
        void *pd = nullptr;
        dictionary_getdictionary(top, sym("patcher"), &pd);
        long n = 0;
        atom *av = nullptr;
        // The index is tested last because n is filled in by the call before it.
        if (!pd || dictionary_getatoms(static_cast<dictionary *>(pd), sym("boxes"), &n, &av) != KIV_ERR_NONE ||
            i >= n)
            return nullptr;
        void *d = nullptr;
        // Each entry of "boxes" is a wrapper with the real contents under "box", hence this second
        // step.
        dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[i])), sym("box"), &d);
        return static_cast<dictionary *>(d);
    }
    // What load and written_box have made, in order of making; TearDown owns and frees it.
    std::vector<void *> made;
};

// A loaded object box keeps no store only to hold its patcher and itself: it
// answers both without one, as its object does, and a store made later for
// something else holds them from the start.
TEST_F(ObjectBoxTest, ALoadedBoxAnswersItsPatcherAndItselfWithoutAStoreAndAStoreMadeLaterKeepsThem) {
    jpatcher *p = load(objbox("obj-1", "obadder 1"));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_TRUE(b && b->object);
    // Looked at before the first lookup, so that a store made while loading is not mistaken for
    // one made by asking.
    EXPECT_EQ(b->obex, nullptr);
    // A failed lookup gives null. None of the expected answers is null, so a missing key cannot
    // pass for a right one.
    auto answer = [](void *x, const char *key) {
        void *v = nullptr;
        return object_obex_lookup(x, sym(key), &v) == KIV_ERR_NONE ? v : nullptr;
    };
    // Asks the box and the object inside it for the same two keys: "#P" is the patcher and "#B" is
    // the box, also when the object is asked.
    struct Case {
        void *x;
        const char *key;
        void *expected;
    } cases[] = {{b, "#P", p}, {b, "#B", b}, {b->object, "#P", p}, {b->object, "#B", b}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(answer(c.x, c.key), c.expected);
    }
    // The four lookups above must not have made a store either.
    EXPECT_EQ(b->obex, nullptr);
    // An unrelated key forces a store into being. The same four answers must then still hold, now
    // with a store that could have hidden them.
    ASSERT_EQ(object_obex_store(b, sym("objectbox_test_key"), b), KIV_ERR_NONE);
    EXPECT_NE(b->obex, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(answer(c.x, c.key), c.expected);
    }
    EXPECT_EQ(answer(b, "objectbox_test_key"), b);
}

TEST_F(ObjectBoxTest, TheTextMakesItsObjectAndCordsCarryMessages) {
    // The cord goes to inlet 1 of the second box, the one its proxy makes, so the test can tell
    // the two inlets apart.
    jpatcher *p = load(objbox("obj-1", "obadder 7 8") + "," + objbox("obj-2", "obadder"),
                       cord("obj-1", 0, "obj-2", 1));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    jbox *b = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->object, nullptr);
    EXPECT_EQ(object_classname(a->object), sym("obadder"));
    EXPECT_EQ(a->placeholder, 0);
    auto *ao = static_cast<obadder *>(a->object);
    EXPECT_EQ(ao->argc, 2);
    EXPECT_EQ(ao->first, 7);
    // The object's own inlet and its proxy make two.
    EXPECT_EQ(jbox_getnuminlets(a), 2);
    EXPECT_EQ(jbox_getnumoutlets(a), 1);
    EXPECT_EQ(linklist_getsize(p->lines), 1);
    // The object knows its box.
    void *held = nullptr;
    object_obex_lookup(a->object, sym("#B"), &held);
    EXPECT_EQ(held, a);

    // Sent from the object's own outlet, so 42 has to travel along the loaded cord. An arrival at
    // inlet 1 shows that the cord's inlet number was kept, not just its two boxes.
    outlet_int(ao->out, 42);
    EXPECT_EQ(static_cast<obadder *>(b->object)->received, 42);
    EXPECT_EQ(static_cast<obadder *>(b->object)->receivedat, 1);
    dictionary *w = written_box(p, 0);
    ASSERT_NE(w, nullptr);
    const char *text = nullptr;
    dictionary_getstring(w, sym("text"), &text);
    EXPECT_STREQ(text, "obadder 7 8");
}

TEST_F(ObjectBoxTest, TextsThatMakeNothingGivePlaceholdersThatConnectAndSaveTheirText) {
    struct Case {
        const char *name;
        std::string text;
        const char *post;
        // 1 marks a text that failed. An empty box also holds no named object but keeps 0, as a
        // later test checks.
        char placeholder;
    };
    // In the last two cases obadder is a known class and its first argument is good, yet the whole
    // text is refused: nothing is made from the part before the comma or semicolon.
    const Case cases[] = {
        {"unknown name", "nosuchclass 1 2", "nosuchclass: No such object", 1},
        {"semicolon", "obadder 1 ; obadder 2", "object box has comma or semicolon", 1},
        {"comma", "obadder 1 , 2", "object box has comma or semicolon", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must bring its own post, and the second and third expect the same words.
        clear_posts();
        // Here obj-1 receives the cord, at inlet 2. An obadder has just inlets 0 and 1, so the
        // count of 3 below comes from the cord and not from the class named in the text.
        jpatcher *p = load(objbox("obj-1", c.text) + "," + objbox("obj-2", "obadder"), cord("obj-2", 0, "obj-1", 2));
        ASSERT_NE(p, nullptr);
        jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->placeholder, c.placeholder);
        ASSERT_NE(a->object, nullptr);
        EXPECT_EQ(object_classname(a->object), sym("jbogus"));
        EXPECT_TRUE(has_post(drain_posts(), c.post));
        // A cord into inlet 2 gives the placeholder inlets 0 to 2.
        EXPECT_EQ(linklist_getsize(p->lines), 1);
        // The object and its box each answer an inlet count, and the two must agree.
        EXPECT_EQ(inlet_count(a->object), 3);
        EXPECT_EQ(jbox_getnuminlets(a), 3);
    }
    // What is saved is the text as typed and the class "newobj", not the jbogus object that stands
    // in for it; otherwise loading the file again would lose what the user wrote.
    jpatcher *p = load(objbox("obj-1", "nosuchclass 1 2"));
    ASSERT_NE(p, nullptr);
    dictionary *w = written_box(p, 0);
    ASSERT_NE(w, nullptr);
    const char *text = nullptr;
    symbol *cls = nullptr;
    dictionary_getstring(w, sym("text"), &text);
    dictionary_getsym(w, sym("kivclass"), &cls);
    EXPECT_STREQ(text, "nosuchclass 1 2");
    EXPECT_EQ(cls, sym("newobj"));
}

// Class names are found without regard to case, and the box's text reads by
// the class the box was made as: a file that spells "newobj" differently
// gives the same box and the same saved text, which a second save keeps.
TEST_F(ObjectBoxTest, AClassNameSpelledInAnotherCaseReadsItsTextAsThatClass) {
    auto saved_text = [&](jpatcher *p, symbol **cls) -> std::string {
        dictionary *w = written_box(p, 0);
        const char *text = nullptr;
        if (!w || dictionary_getstring(w, sym("text"), &text) != KIV_ERR_NONE || !text) return "<none>";
        dictionary_getsym(w, sym("kivclass"), cls);
        return text;
    };
    std::string first;
    for (const char *spelling : {"newobj", "Newobj", "NEWOBJ"}) {
        SCOPED_TRACE(spelling);
        // The comma keeps this text from making an object, so the saved text rests on how the box
        // read it and not on an object's arguments.
        std::string box = objbox("obj-1", "obadder 1, 2");
        // Replaces the first "newobj", which is the value of kivclass, and 6 is its length. The
        // box's text comes later and does not hold the word.
        box.replace(box.find("newobj"), 6, spelling);
        jpatcher *p = load(box);
        ASSERT_NE(p, nullptr);
        symbol *cls = nullptr;
        const std::string once = saved_text(p, &cls);
        // The first spelling sets the text that the other two must match.
        if (first.empty()) first = once;
        EXPECT_EQ(once, first);  // the same text whatever the spelling
        // The class is written under its registered name, not as the file spelled it.
        EXPECT_EQ(cls, sym("newobj"));
        clear_posts();
    }
}

TEST_F(ObjectBoxTest, AnEmptyBoxHoldsAPlaceholderWithOneInletAndOutletNotDrawnAsAFailure) {
    // An empty text is a box not yet filled in. It gets one inlet and one outlet, and its flag
    // stays 0, whereas a text that fails sets it to 1.
    jpatcher *p = load(objbox("obj-1", ""));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->placeholder, 0);
    EXPECT_EQ(jbox_getnuminlets(a), 1);
    EXPECT_EQ(jbox_getnumoutlets(a), 1);
}

TEST_F(ObjectBoxTest, APBoxMakesASubpatcher) {
    jpatcher *p = load(objbox("obj-1", "p foo"));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->object, nullptr);
    // as_patcher turns the box's object into a patcher; null here would mean that the text made
    // something else.
    jpatcher *sub = as_patcher(a->object);
    ASSERT_NE(sub, nullptr);
    // A subpatcher made from text starts unlocked, ready to be edited.
    EXPECT_EQ(sub->locked, 0);
    EXPECT_EQ(a->placeholder, 0);
}

TEST_F(ObjectBoxTest, SavedStateAddressedElsewhereIsNotEvaluated) {
    // A receiver named by the file would get the message: refused, and the box is a placeholder.
    jpatcher *p = load(objbox("obj-2", "obadder", R"("save":["objectboxtest_target","obadder",5,";"])"));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_NE(b, nullptr);
    // obadder is a known class, so the text alone would have made its object. It is the refused
    // saved message that turns the whole box into a placeholder.
    EXPECT_EQ(b->placeholder, 1);
    EXPECT_TRUE(
        has_post(drain_posts(), "save: saved messages may only address the box, its patcher or the object maker"));
}

TEST_F(ObjectBoxTest, ASubstitutionIsStoredAsText) {
    atom av[2];
    atom_setsym(&av[0], sym("obadder"));
    atom_setlong(&av[1], 9);
    // The two atoms are joined with a space into one text, "obadder 9". Nothing here takes the
    // entry away again, so "oldname" should not serve as a box text in another test.
    newobj_definesubstitution(sym("oldname"), 2, av);
    EXPECT_STREQ(newobj_substitution(sym("oldname")), "obadder 9");
    // A name without a substitution gives null, which differs from one whose text is empty.
    EXPECT_EQ(newobj_substitution(sym("other")), nullptr);
}

TEST_F(ObjectBoxTest, TheTextFieldMeasureFollowsTheBoxFont) {
    jpatcher *p = load(objbox("obj-1", "nosuchclass with a few words"));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(kiv::box_textfield(a), nullptr);
    EXPECT_STREQ(textfield_getptr(kiv::box_textfield(a)), "nosuchclass with a few words");
    // The width and height go in as 1000 by 22 and are overwritten with the measured size, so each
    // call starts from the same values and two results can be compared.
    auto measure = [&] {
        double w = 1000, h = 22;
        textfield_getlayoutinfo(kiv::box_textfield(a), 1, &w, &h, nullptr, nullptr, nullptr);
        return std::vector<double>{w, h};
    };
    std::vector<double> first = measure();
    EXPECT_EQ(measure(), first);  // answered from the cache
    // The font size is set on the box, not on its text field. A measure kept from before must be
    // dropped, or the next call would give the old size.
    object_attr_setfloat(a, sym("fontsize"), 24);
    std::vector<double> bigger = measure();
    EXPECT_GT(bigger[0], first[0]);
    EXPECT_GT(bigger[1], first[1]);
    atom one;
    atom_setlong(&one, 1);
    // Underline, unlike the font size, is set on the text field itself.
    object_attr_setvalueof(kiv::box_textfield(a), sym("underline"), 1, &one);
    EXPECT_EQ(textfield_get_underline(kiv::box_textfield(a)), 1);
    // What counts here is that measuring still runs with the underline on.
    EXPECT_EQ(measure().size(), 2u);
}

// Types a text into a box and enters it, as the editor does.
void retype(jbox *b, const char *text) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(kiv::box_textfield(b), nullptr);
    textfield_settext(kiv::box_textfield(b), text);
    // Entering may put a new box in place of b, so callers look the box up again by its id and do
    // not go on using their old pointer.
    object_method(b, sym("enter"));
}

TEST_F(ObjectBoxTest, RetypingAPBoxKeepsItsSubpatcherAndRenamesIt) {
    jpatcher *p = load(objbox("obj-1", "p foo"));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(a, nullptr);
    jpatcher *sub = as_patcher(a->object);
    ASSERT_NE(sub, nullptr);
    retype(a, "p bar");
    // From one "p" text to another, the box and its subpatcher must both stay the same objects. A
    // new subpatcher would lose what was drawn inside it.
    EXPECT_EQ(jpatcher_getboxbyid(p, sym("obj-1")), a);
    EXPECT_EQ(a->object, sub);
    EXPECT_EQ(sub->name, sym("bar"));
    atom first;
    ASSERT_EQ(atombuf_firstatom(a->textbuf, &first), 0);
    EXPECT_EQ(atom_getsym(&first), sym("p"));
    // The text buffer now holds "p" and "bar", which makes two atoms.
    EXPECT_EQ(atombuf_count(a->textbuf), 2);
}

TEST_F(ObjectBoxTest, RetypedTextReachesTheNewBoxByteForByteAndCordsFollow) {
    jpatcher *p = load(objbox("obj-1", "obadder 1") + "," + objbox("obj-2", "obadder 2"), cord("obj-1", 0, "obj-2", 1));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_NE(a, nullptr);
    // Without the C++ escapes the typed text is: obadder 7 "two words" \"q\" c:\\dir @varname x.
    // Quotes, backslashes and an @ word are what a round trip through atoms would be likeliest to
    // change.
    const char *typed = "obadder 7 \"two words\" \\\"q\\\" c:\\\\dir @varname x";
    retype(a, typed);
    // Retyping may have replaced the box, so it is fetched by its id, which the new box takes
    // over.
    jbox *n = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_NE(n, nullptr);
    ASSERT_NE(kiv::box_textfield(n), nullptr);
    EXPECT_STREQ(textfield_getptr(kiv::box_textfield(n)), typed);
    // The retyped box is still the second one saved, so its place among the boxes was kept too.
    dictionary *w = written_box(p, 1);
    ASSERT_NE(w, nullptr);
    const char *text = nullptr;
    dictionary_getstring(w, sym("text"), &text);
    EXPECT_STREQ(text, typed);
    // The cord into its right inlet was made again.
    long nl = 0;
    atom *lines = nullptr;
    atom self;
    atom_setobj(&self, n);
    jpatcher_linestouching(p, 1, &self, &nl, &lines);
    EXPECT_EQ(nl, 1);
    // The array of cords was allocated for the caller, who frees it.
    if (lines) sysmem_freeptr(lines);
}

TEST_F(ObjectBoxTest, AnInterfaceClassTypedIntoABoxReplacesItInPlace) {
    jpatcher *p = load(objbox("obj-1", "obadder 1"));
    ASSERT_NE(p, nullptr);
    jbox *a = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(a, nullptr);
    retype(a, "testbox @value 5");
    jbox *n = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(n, nullptr);
    // The box itself is now a testbox. This is no object box holding one, so the class is asked of
    // n and not of n->object.
    EXPECT_EQ(object_classname(n), sym("testbox"));
    EXPECT_EQ(n->placeholder, 0);
    // The @value word in the typed text is read as an attribute, not as a plain argument.
    EXPECT_EQ(object_attr_getlong(n, sym("value")), 5);
    rect r{};
    object_attr_get_rect(n, sym("patching_rect"), &r);
    // The new box takes the old one's corner at 10, 10. The size is not compared, since it may
    // depend on the class.
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 10);
    long count = 0;
    // Walks the patcher's boxes to make sure the old box is gone and does not lie under the new
    // one.
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) count++;
    EXPECT_EQ(count, 1);
}

}  // namespace

namespace {

using namespace kiv;
using namespace kiv::test;

// A missing entry gives an empty vector, which is how the third case below says that no colour was
// added.
std::vector<double> colour_entry(dictionary *d, const char *key) {
    long n = 0;
    atom *av = nullptr;
    std::vector<double> out;
    if (dictionary_getatoms(d, gensym(key), &n, &av) == KIV_ERR_NONE)
        for (long i = 0; i < n; i++) out.push_back(atom_getfloat(&av[i]));
    return out;
}

TEST_F(ObjectBoxTest, APatcherOfTheOldLookGivesItsObjectBoxesTheLegacyColours) {
    jpatcher *p = load(objbox("obj-1", "obadder"));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(b, nullptr);
    struct Case {
        const char *appversion;  // the loading patcher's version entry (empty: none, the old look)
        const char *box;         // the box dictionary read
        // What the dictionary must hold afterwards. In the old look a missing colour is filled in,
        // black text or a white background, and a given one is kept. With modernui set, nothing is
        // added.
        std::vector<double> textcolor, bgcolor;
    } cases[] = {
        {"", R"({"bgcolor":[0.2,0.3,0.4,1.0]})", {0, 0, 0, 1}, {0.2, 0.3, 0.4, 1}},
        {"", R"({"textcolor":[0.5,0.5,0.5,1.0]})", {0.5, 0.5, 0.5, 1}, {1, 1, 1, 1}},
        {R"("appversion":{"major":8,"modernui":1},)", R"({"bgcolor":[0.2,0.3,0.4,1.0]})", {}, {0.2, 0.3, 0.4, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.appversion) + c.box);
        // The version text brings its own trailing comma, so with an empty one the result is still
        // valid JSON: {"boxes":[]}.
        std::string loading = std::string("{") + c.appversion + R"("boxes":[]})";
        dictionary *pd = box_dict(loading.c_str());
        dictionary *d = box_dict(c.box);
        ASSERT_TRUE(pd && d);
        // The dictionary of the patcher being loaded is passed through the thing of "#PD", which
        // is shared by the whole process. The old value is put back before pd is freed, so no
        // later load meets a dead pointer.
        void *saved = sym("#PD")->thing;
        sym("#PD")->thing = pd;
        // The defaults are written into d, not set on b, so the colours are read from the
        // dictionary below.
        jbox_processlegacydefaults(b, d, 0);
        sym("#PD")->thing = saved;
        EXPECT_EQ(colour_entry(d, "textcolor"), c.textcolor);
        EXPECT_EQ(colour_entry(d, "bgcolor"), c.bgcolor);
        object_free(d);
        object_free(pd);
    }
}

}  // namespace

namespace {

using namespace kiv;
using namespace kiv::test;

// Gives one property of an attribute as text, so that symbols and numbers fit in one table: a
// symbol gives its name and a number its digits, as with "1" for invisible. A property that is
// missing gives an empty text.
std::string attr_attr_text(void *obj, const char *attr, const char *key) {
    long n = 0;
    atom *av = nullptr;
    std::string out;
    if (object_attr_attr_getvalueof(obj, gensym(attr), gensym(key), &n, &av) == KIV_ERR_NONE && n > 0) {
        if (av[0].tag == atomtype_sym)
            out = atom_getsym(&av[0])->name;
        else
            out = std::to_string(atom_getlong(&av[0]));
    }
    // The atoms are the caller's, and are freed whether or not the call succeeded.
    if (av) sysmem_freeptr(av);
    return out;
}

// What the inspector reads of an object box's own colours: labels, category,
// colour style and preview, and the painter file kept out of sight.
TEST_F(ObjectBoxTest, TheBoxColoursCarryTheirLabelsCategoryAndStyle) {
    jpatcher *p = load(objbox("obj-1", "obadder"));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(b, nullptr);
    // The attribute "color" is the border's: it is labelled so and answers to the message name
    // "bordercolor".
    const struct {
        const char *attr, *key, *value;
    } cases[] = {
        {"bgcolor", "label", "Background Color"}, {"bgcolor", "category", "Color"},
        {"bgcolor", "style", "rgba"},             {"bgcolor", "preview", "rect_fill"},
        {"color", "label", "Border Color"},       {"color", "msgattrname", "bordercolor"},
        {"color", "preview", "horizontal_lines"}, {"textcolor", "preview", "text_letter"},
        {"jspainterfile", "invisible", "1"},
    };
    for (const auto &c : cases) EXPECT_EQ(attr_attr_text(b, c.attr, c.key), c.value) << c.attr << " " << c.key;
}

// A colour given to an object box stays with it through a save and a load.
TEST_F(ObjectBoxTest, ABackgroundColourIsSavedAndLoadedAgain) {
    jpatcher *p = load(objbox("obj-1", "obadder"));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, sym("obj-1"));
    ASSERT_NE(b, nullptr);
    double red[4] = {1, 0, 0, 1};
    // Set as an attribute after loading, so the colour can reach the second patcher only by being
    // written into the text.
    object_attr_setdouble_array(b, sym("bgcolor"), 4, red);
    dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    sysmem_handle *h = nullptr;
    ASSERT_EQ(dictionary_writejsonstring(d, &h), KIV_ERR_NONE);
    // Copied out before the handle that holds the characters is freed.
    const std::string text(h->data);
    sysmem_freehandle(h);
    object_free(d);
    // Loaded without the fixture's load, so it is not in made and the test frees it itself at the
    // end.
    jpatcher *q = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
    ASSERT_NE(q, nullptr);
    jbox *c = jpatcher_getboxbyid(q, sym("obj-1"));
    ASSERT_NE(c, nullptr);
    double got[4] = {0, 0, 0, 0};
    ASSERT_EQ(object_attr_getdouble_array(c, sym("bgcolor"), 4, got), 4);
    // The parts are 0 and 1, which come through text and float unchanged, so an exact comparison
    // holds.
    EXPECT_EQ(std::vector<double>(got, got + 4), std::vector<double>(red, red + 4)) << text;
    object_free(q);
}


// What few boxes set (colours, hint, annotation, prototype) is kept in a
// record of its own: a box loaded with none of them has no record and answers
// the defaults, setting a default makes none, and set values are written back
// and read again unchanged.
TEST_F(ObjectBoxTest, ColoursHintAnnotationAndPrototypeReadBackAndDefaultsTakeNoRecord) {
    // The two literals join into one list of entries. The colour parts 0.5 and 0.25 are exact in
    // binary, so they can be compared with == after loading.
    const std::string set = R"("color":[0.5,0.25,0.0,1.0],"bgcolor":[1.0,0.0,0.0,1.0],"hint":"level",)"
                            R"("annotation":"the gain","prototypename":"mine")";
    jpatcher *p = load(objbox("obj-1", "obadder") + "," + objbox("obj-2", "obadder", set));
    ASSERT_NE(p, nullptr);
    jbox *plain = jpatcher_getboxbyid(p, sym("obj-1")), *b = jpatcher_getboxbyid(p, sym("obj-2"));
    ASSERT_TRUE(plain && b);
    // Starts from -1, which is not a colour part, so a read that fills in nothing cannot look like
    // a default.
    auto doubles = [](jbox *x, const char *name) {
        double v[4] = {-1, -1, -1, -1};
        object_attr_getdouble_array(x, sym(name), 4, v);
        return std::vector<double>(v, v + 4);
    };
    auto text = [](jbox *x, const char *name) { return std::string(object_attr_getsym(x, sym(name))->name); };
    struct Case {
        jbox *box;
        std::vector<double> color, bgcolor;
        std::string hint, annotation, prototype;
    } cases[] = {
        {plain, {1, 1, 1, 1}, {1, 1, 1, 1}, "", "", ""},
        {b, {0.5, 0.25, 0, 1}, {1, 0, 0, 1}, "level", "the gain", "mine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(doubles(c.box, "color"), c.color);
        EXPECT_EQ(doubles(c.box, "bgcolor"), c.bgcolor);
        EXPECT_EQ(text(c.box, "hint"), c.hint);
        EXPECT_EQ(text(c.box, "annotation"), c.annotation);
        EXPECT_EQ(text(c.box, "prototypename"), c.prototype);
    }
    // Checked after the reads above: answering a default must not make the record either.
    EXPECT_EQ(plain->extra, nullptr);

    dictionary *w = written_box(p, 1);
    ASSERT_NE(w, nullptr);
    const char *hint = nullptr, *annotation = nullptr;
    symbol *proto = nullptr;
    dictionary_getstring(w, sym("hint"), &hint);
    dictionary_getstring(w, sym("annotation"), &annotation);
    dictionary_getsym(w, sym("prototypename"), &proto);
    EXPECT_STREQ(hint, "level");
    EXPECT_STREQ(annotation, "the gain");
    EXPECT_EQ(proto, sym("mine"));
    dictionary *plain_written = written_box(p, 0);
    ASSERT_NE(plain_written, nullptr);
    // Values left at their default are not written, so a plain box adds nothing to the file.
    for (const char *key : {"hint", "annotation", "prototypename"})
        EXPECT_FALSE(dictionary_hasentry(plain_written, sym(key))) << key;
    // White is what the plain box already answers for both colours, so setting it changes nothing
    // and needs no record.
    const jrgba white{1, 1, 1, 1};
    object_attr_setjrgba(plain, sym("color"), &white);
    object_attr_setjrgba(plain, sym("bgcolor"), &white);
    EXPECT_EQ(plain->extra, nullptr);

    // Cleared, the hint and annotation are no longer written.
    object_attr_setsym(b, sym("hint"), sym(""));
    // Null clears the text, as an empty one does.
    jbox_set_hintstring(b, nullptr);
    jbox_set_annotationstring(b, nullptr);
    // Saved anew, since the dictionary read above still shows the box as it was before clearing.
    w = written_box(p, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(dictionary_hasentry(w, sym("hint")));
    EXPECT_FALSE(dictionary_hasentry(w, sym("annotation")));
    // The colours share the record with the cleared texts, so it must not be dropped while a
    // colour is still set.
    EXPECT_EQ(doubles(b, "color"), cases[1].color);
}

}  // namespace
