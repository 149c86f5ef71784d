// Object transforms ("Changed Attributes to Arguments", the default method and
// the wrapping for the controller), the bpatcher transform of patchers and a
// patcher's snapshot methods without a parameter hub.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <string>

#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "kiv/transforms.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// "tfobj": a plain class with three long attributes a, b and c, and a
// transform declared from text.
struct tfobj {
    // Has to stay first, since object functions are handed a tfobj pointer as a plain object.
    object_header header;
    // The "long" attributes reach these by offset, so they must stay 64-bit integers.
    int64_t a, b, c;
    // Counts the aftersnapshotrestore messages, which each box's object gets whether or not it had
    // a snapshot of its own.
    long restored;
    // Counts the applysnapshot messages, which go only to the object a child snapshot names.
    long applied;
};
class_record *g_tf = nullptr;

// Attribute arguments are applied to the new object: "tfobj 1 @a 2" sets a to 2. The plain
// argument 1 is stored nowhere, yet the transform still has to keep it in the box text.
void *tfobj_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<tfobj *>(object_alloc(g_tf));
    if (x) attr_args_process(x, short(argc), argv);
    return x;
}
void *tfobj_aftersnapshotrestore(tfobj *x) {
    x->restored++;
    return nullptr;
}

// The snapshot's content is ignored; the tests only need to know which object was reached.
void *tfobj_applysnapshot(tfobj *x, dictionary *) {
    x->applied++;
    return nullptr;
}

class TransformsTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        // The class must be registered once per process, while SetUp runs before every test.
        static std::once_flag once;
        std::call_once(once, [] {
            g_tf = class_new("tfobj", as_method(&tfobj_new), nullptr, long(sizeof(tfobj)), nullptr,
                             atomtype_gimme, 0);
            // The offset is picked by the name's first letter, and anything other than a or b
            // falls through to c. A further attribute would need its own branch.
            for (const char *n : {"a", "b", "c"})
                class_addattr(g_tf, attr_offset_new(n, gensym("long"), 0, nullptr, nullptr,
                                                    long(n[0] == 'a'   ? offsetof(tfobj, a)
                                                         : n[0] == 'b' ? offsetof(tfobj, b)
                                                                       : offsetof(tfobj, c))));
            class_addmethod(g_tf, as_method(&tfobj_aftersnapshotrestore), "aftersnapshotrestore",
                            atomtype_cant, 0);
            class_addmethod(g_tf, as_method(&tfobj_applysnapshot), "applysnapshot", atomtype_cant, 0);
            // No method is given, only the text "@kivclass toggle @text hello", which
            // transform_default turns into a dictionary.
            class_addtransform(g_tf, nullptr, "totwo", nullptr, "To Two Things", "@kivclass toggle @text hello");
            class_register(gensym("box"), g_tf);
        });
        clear_posts();
    }
    void TearDown() override {
        // Frees the loaded patchers newest first. The boxes and objects the tests reach through
        // them are not freed separately.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
    }
    // Wraps the box list in a minimal patcher and loads it from memory. The fixture owns the
    // result, so tests must not free it. A failed load returns null and is not recorded.
    jpatcher *load(const std::string &boxes) {
        std::string text = R"({"patcher":{"boxes":[)" + boxes + "]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    // The id and text go into the JSON unescaped, so neither may hold quotes or backslashes.
    // Several boxes are joined by the caller with commas.
    static std::string objbox(const char *id, const std::string &text) {
        return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
               R"(","patching_rect":[10,10,80,22]}})";
    }
    std::vector<void *> made;
};

// The entry may be stored as a symbol or as a string object, so the tag decides how it is read.
// Any tag other than symbol is taken to be a string object.
std::string text_of(dictionary *d) {
    atom a;
    if (!d || dictionary_getatom(d, gensym("text"), &a) != 0) return "<none>";
    if (a.tag == atomtype_sym) return a.value.s->name;
    const char *t = string_getptr(static_cast<string *>(a.value.o));
    return t ? t : "<null>";
}

TEST_F(TransformsTest, ChangedAttributesBecomeArgumentsWithTheirCurrentValues) {
    jpatcher *p = load(objbox("obj-1", "tfobj 1 @a 2"));
    ASSERT_NE(p, nullptr);
    void *box = jpatcher_get_firstobject(p);
    auto *x = static_cast<tfobj *>(jbox_get_object(box));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(object_classname(x), gensym("tfobj"));
    // b is changed before a, yet the expected text lists @a first: the order of the changes does
    // not show in the result.
    object_attr_setlong(x, gensym("b"), 7);
    object_attr_setlong(x, gensym("a"), 3);  // the text's value gives way to the current one
    dictionary *d = nullptr;
    // Called directly, the transform gives the box's own dictionary, with "kivclass" and "text" at
    // the top level.
    transform_changedattrs(box, gensym("transform_changedattrs"), &d);
    ASSERT_NE(d, nullptr);
    symbol *cls = nullptr;
    dictionary_getsym(d, gensym("kivclass"), &cls);
    EXPECT_EQ(cls, gensym("newobj"));
    EXPECT_EQ(text_of(d), "tfobj 1 @a 3 @b 7");  // c is at its default: not written
    object_free(d);

    // The controller's form, through the class's declaration on newobj.
    EXPECT_EQ(class_transform_info(object_class(box), gensym("transform_changedattrs"), gensym("transformlabel")),
              gensym("\"Changed Attributes to Arguments\""));
    dictionary *wrapped = nullptr;
    // The same transform through the controller comes back wrapped as "boxes", one entry and
    // "box", so the test has to step down to the inner dictionary before reading the text.
    object_transform(box, gensym("transform_changedattrs"), &wrapped);
    ASSERT_NE(wrapped, nullptr);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(wrapped, gensym("boxes"), &n, &av), 0);
    ASSERT_EQ(n, 1);
    void *inner = nullptr;
    dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[0])), gensym("box"), &inner);
    EXPECT_EQ(text_of(static_cast<dictionary *>(inner)), "tfobj 1 @a 3 @b 7");
    object_free(wrapped);
}

TEST_F(TransformsTest, TheDefaultMethodAnswersTheDeclaredTextAndNothingLeavesTheResultAlone) {
    jpatcher *p = load(objbox("obj-1", "tfobj"));
    void *box = jpatcher_get_firstobject(p);
    void *x = jbox_get_object(box);
    dictionary *d = nullptr;
    // Takes the object inside the box, whose class declares "totwo", and not the box.
    transform_default(x, gensym("totwo"), &d);
    ASSERT_NE(d, nullptr);
    // One entry for each attribute in the declared text: kivclass and text.
    EXPECT_EQ(dictionary_getentrycount(d), 2);
    symbol *cls = nullptr;
    dictionary_getsym(d, gensym("kivclass"), &cls);
    EXPECT_EQ(cls, gensym("toggle"));
    object_free(d);
    // A transform answering nothing leaves the controller's result unset.
    dictionary *untouched = reinterpret_cast<dictionary *>(0x10);
    object_transform(box, gensym("nosuchtransform"), &untouched);
    // The address 0x10 is a marker that is compared but never dereferenced.
    EXPECT_EQ(untouched, reinterpret_cast<dictionary *>(0x10));
}

TEST_F(TransformsTest, PatcherToBpatcherCarriesEmbeddedContentsOrTheFileName) {
    jpatcher *p = load(objbox("obj-1", "p one two 3"));
    ASSERT_NE(p, nullptr);
    void *box = jpatcher_get_firstobject(p);
    void *sub = jbox_get_object(box);
    ASSERT_NE(sub, nullptr);
    // The box text starts with "p", which makes a patcher and not a tfobj.
    ASSERT_EQ(object_classname(sub), gensym("jpatcher"));
    dictionary *d = nullptr;
    object_transform(box, gensym("transform_tobpatcher"), &d);
    ASSERT_NE(d, nullptr);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("boxes"), &n, &av), 0);
    void *innerv = nullptr;
    dictionary_getdictionary(static_cast<dictionary *>(atom_getobj(&av[0])), gensym("box"), &innerv);
    auto *inner = static_cast<dictionary *>(innerv);
    ASSERT_NE(inner, nullptr);
    int64_t embed = 0;
    // A patcher without a file has to carry everything along: embed is 1, the contents are under
    // "patcher", and the words after "p" become args.
    EXPECT_EQ(dictionary_getlong(inner, gensym("embed"), &embed), 0);
    EXPECT_EQ(embed, 1);
    long an = 0;
    atom *args = nullptr;
    ASSERT_EQ(dictionary_getatoms(inner, gensym("args"), &an, &args), 0);
    ASSERT_EQ(an, 3);
    EXPECT_EQ(atom_getsym(&args[0]), gensym("one"));
    // Arguments keep their types: "one" arrives as a symbol and 3 as an integer.
    EXPECT_EQ(atom_getlong(&args[2]), 3);
    EXPECT_TRUE(dictionary_hasentry(inner, gensym("patcher")));
    object_free(d);

    // An abstraction: its name, no arguments, no contents.
    jpatcher *q = load(objbox("obj-1", "p"));
    sub = jbox_get_object(jpatcher_get_firstobject(q));
    ASSERT_NE(sub, nullptr);
    // A non-zero path makes the subpatcher count as one that came from a file, so the transform
    // answers with its name in place of its contents.
    static_cast<jpatcher *>(sub)->path = 1;
    object_attr_setsym(sub, gensym("name"), gensym("my thing.kivpat"));
    dictionary *a = nullptr;
    // Sent straight to the patcher, the message gives an unwrapped dictionary, so "name" is read
    // from the top level.
    object_method(sub, gensym("transform_tobpatcher"), gensym("transform_tobpatcher"), &a);
    ASSERT_NE(a, nullptr);
    symbol *name = nullptr;
    dictionary_getsym(a, gensym("name"), &name);
    EXPECT_EQ(name, gensym("my thing.kivpat"));
    EXPECT_FALSE(dictionary_hasentry(a, gensym("args")));
    EXPECT_FALSE(dictionary_hasentry(a, gensym("patcher")));
    object_free(a);
    // Put back before TearDown frees the patcher that holds this one.
    static_cast<jpatcher *>(sub)->path = 0;
}

TEST_F(TransformsTest, WithoutAHubSnapshotsStillRestoreChildrenAndTellTheBoxes) {
    jpatcher *p = load(objbox("obj-1", "tfobj") + "," + objbox("obj-2", "tfobj"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_method(p, gensym("cansnapshot")), nullptr);
    // Starts as a non-null marker, so the check below shows that the method itself wrote null.
    dictionary *payload = reinterpret_cast<dictionary *>(0x10);
    object_method(p, gensym("createsnapshotpayload"), nullptr, nullptr, nullptr, &payload);
    EXPECT_EQ(payload, nullptr);

    // A child snapshot for obj-2 reaches its object as "applysnapshot"; the
    // path to nowhere is skipped.
    dictionary *pl = dictionary_fromjsonstring(
        R"({"childsnapshots":{"x":{"boxpath":"obj-2","v":1},"y":{"boxpath":"nothing"}}})");
    ASSERT_NE(pl, nullptr);
    object_method(p, gensym("applysnapshotpayload"), pl);
    void *b1 = jpatcher_get_firstobject(p);
    void *b2 = jbox_get_nextobject(b1);
    // The order in which the patcher lists its boxes is not assumed. After the swap b2 is obj-2,
    // the one the snapshot names.
    if (object_attr_getsym(b1, gensym("id")) == gensym("obj-2")) std::swap(b1, b2);
    ASSERT_EQ(object_attr_getsym(b2, gensym("id")), gensym("obj-2"));
    // Both objects are told of the restore once, though only obj-2 had a child snapshot; the
    // applied counts of 0 and 1 show that difference.
    EXPECT_EQ(static_cast<tfobj *>(jbox_get_object(b1))->restored, 1);
    EXPECT_EQ(static_cast<tfobj *>(jbox_get_object(b2))->restored, 1);
    EXPECT_EQ(static_cast<tfobj *>(jbox_get_object(b1))->applied, 0);
    EXPECT_EQ(static_cast<tfobj *>(jbox_get_object(b2))->applied, 1);
    object_method(p, gensym("applysnapshotpayload"), nullptr);
    // A null payload applies nothing but still tells the boxes, so the count goes from 1 to 2.
    EXPECT_EQ(static_cast<tfobj *>(jbox_get_object(b1))->restored, 2);
    object_free(pl);
    // The patcher's snapshot list is made when it is first asked for, and kept.
    void *list = object_method(p, gensym("getsnapshotlist"));
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(object_method(p, gensym("getsnapshotlist")), list);

    // The defined latency reads 0 whatever is set.
    object_method(p, gensym("defineattributes"), b1 ? jbox_get_object(b1) : nullptr);
    object_attr_setlong(jbox_get_object(b1), gensym("latency"), 25);
    // The value 25 was set just before, so reading 0 shows that the attribute made by
    // defineattributes does not give back what is stored.
    EXPECT_EQ(object_attr_getlong(jbox_get_object(b1), gensym("latency")), 0);
}

}  // namespace
}  // namespace kiv::test
