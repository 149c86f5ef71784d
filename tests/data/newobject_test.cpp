// Tests of objects made from box text and box dictionaries, the old-style
// creation calls, and attribute values pasted from a dictionary.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dicthelpers.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "support/atoms.h"
#include "support/support.h"

using kiv::as_method;
using kiv::test::F;
using kiv::test::L;
using kiv::test::S;
using kiv::test::show;

namespace {

// Turns box text into dictionaries, has a small patcher class make the objects they describe, and
// pastes dictionary values into attributes. Text becomes a dictionary with a kivclass and a text
// key; the patcher's newobject method splits that text into words and passes them to newinstance,
// and the object comes back to the test. The test classes are defined once and kept in statics,
// while the fixture initialises the kernel parts before each test and afterwards frees what was
// handed to keep. g_seen records the boxes the patcher received.
symbol *sym(const char *s) { return gensym(s); }

std::string values(dictionary *d, const char *key) { return kiv::test::show_entry(d, key); }

// ---- a "metro"-like legacy class and a patcher that makes boxes ------------------------------

struct Metro {
    object_header header;
    int64_t interval;
};
// Filled in by setup and used by metro_new to allocate; while it is null the class has not been
// defined yet.
messlist_entry *metro_list = nullptr;

void *metro_new(int64_t interval) {
    auto *x = static_cast<Metro *>(newobject(metro_list));
    // The allocation may give null, which is passed on to the caller instead of being written to.
    if (x) x->interval = interval;
    return x;
}

void define_metro() {
    // Several tests call this, so a second call must not register the class again.
    if (metro_list) return;
    kiv::classdef_begin_library(sym("notest_metro"), 0, sym("notest_metro.kve64"));
    // Has to run between the begin and finish calls: setup is given no class name, and the name
    // comes from the begin call. atomtype_deflong declares the integer that metro_new receives as
    // interval.
    setup(&metro_list, as_method(&metro_new), nullptr, long(sizeof(Metro)), nullptr, atomtype_deflong, 0);
    classdef_finish(nullptr);
}

// The patcher's "newobject": reads the box's text, makes the object its first
// word names with the rest as arguments, and keeps the box dictionary's keys.
std::vector<std::string> g_seen;
// Added as atomtype_gimmeback, so the object travels back in rv and the return value is only an
// error code. The early exits leave rv unwritten; a creation that fails later stores null there
// and also answers -1.
long patcher_newobject(void *, symbol *, long argc, atom *argv, atom *rv) {
    if (argc < 1 || argv[0].tag != atomtype_obj) return -1;
    void *box = nullptr;
    if (dictionary_getdictionary(static_cast<dictionary *>(argv[0].value.o), sym("box"), &box) != 0) return -1;
    auto *bd = static_cast<dictionary *>(box);
    // Recorded before the text is parsed, so boxes that cannot be made are listed too. One entry
    // looks like "[newobj]|[notest_metro 100]".
    g_seen.push_back(values(bd, "kivclass") + "|" + values(bd, "text"));
    symbol *text = nullptr;
    if (dictionary_getsym(bd, sym("text"), &text) != 0) return -1;
    long n = 0;
    atom *words = nullptr;
    // Starting from a null array, the parse allocates one that must be freed below. "notest_metro
    // 100" gives n = 2: a symbol and the integer 100.
    atom_setparse(&n, &words, text->name);
    void *made = nullptr;
    // The first word must be a symbol to name a class; empty text or a leading number leaves made
    // null. The class name is not an argument, hence n - 1 and words + 1.
    if (n > 0 && words[0].tag == atomtype_sym) made = newinstance(words[0].value.s, short(n - 1), words + 1);
    // Freed only after newinstance returns, since its arguments point into this array.
    if (words) sysmem_freeptr(words);
    atom_setobj(rv, made);
    return made ? 0 : -1;
}

class_record *patcher_class() {
    // The static's initialiser runs once per process, so the class is registered a single time
    // however many tests ask for it.
    static class_record *c = [] {
        class_record *k = class_new("notest_patcher", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, as_method(&patcher_newobject), "newobject", atomtype_gimmeback, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- a class with styled attributes for pasting ------------------------------------------------

struct Thing {
    object_header header;
    int64_t num;
    int64_t on;
    double color[4];
    int64_t grad;
    int64_t grad_amount;
};

// An attribute is itself an object, so the style is attached as an attribute of the attribute.
// Pasting uses it to choose what fits: "onoff" refuses 2, and "rgba" wants four floats no greater
// than 1.
void styled(void *attr, const char *style) {
    atom st = S(style);
    object_addattr(attr, attribute_new_atoms("style", sym("symbol"), 0, 1, &st));
}

class_record *thing_class() {
    static class_record *c = [] {
        class_record *k = class_new("notest_thing", nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
        class_addattr(k, attr_offset_new("num", sym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, num))));
        void *on = attr_offset_new("on", sym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, on)));
        styled(on, "onoff");
        class_addattr(k, on);
        void *color = attr_offset_array_new("color", sym("float64"), 4, 0, nullptr, nullptr, 0,
                                            long(offsetof(Thing, color)));
        styled(color, "rgba");
        class_addattr(k, color);
        void *grad = attr_offset_new("grad", sym("atom_long"), 0, nullptr, nullptr, long(offsetof(Thing, grad)));
        atom yes = L(1);
        // Marks grad as a fill, so that pasting it also brings in component keys named after it,
        // here grad_amount.
        object_addattr(grad, attribute_new_atoms("fill", sym("long"), 0, 1, &yes));
        class_addattr(k, grad);
        class_addattr(k, attr_offset_new("grad_amount", sym("atom_long"), 0, nullptr, nullptr,
                                         long(offsetof(Thing, grad_amount))));
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

class NewObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::attributes_classinit();
        kiv::attrstate_init();
        kiv::dictionary_initclass();
        // Copied before the two init calls below, so TearDown puts back the hooks as they stood
        // ahead of them.
        saved_hooks_ = kiv::dictionary_message_hooks();
        kiv::dicthelpers_init();
        kiv::object_maker_init();
        g_seen.clear();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // Later tests of the dictionary class expect the hooks as they were.
        kiv::dictionary_message_hooks() = saved_hooks_;
        // Frees in the order of keeping, so a patcher goes before the objects it made. The
        // validity check passes over pointers that no longer refer to a live object.
        for (void *x : made_)
            if (kiv::object_is_valid(x)) object_free(x);
        kiv::test::clear_posts();
    }
    // Hands x to the fixture, which frees it in TearDown, so a test must not free it as well. The
    // pointer is returned unchanged so that keep can wrap a creating call.
    template <typename T>
    T *keep(T *x) {
        made_.push_back(x);
        return x;
    }
    Thing *thing() { return keep(static_cast<Thing *>(object_alloc(thing_class()))); }

private:
    kiv::DictionaryMessageHooks saved_hooks_{};
    std::vector<void *> made_;
};

// ---- box text ---------------------------------------------------------------------------------

TEST_F(NewObjectTest, BoxTextBecomesOneTextOfANewobjBox) {
    const struct {
        const char *text;
    } cases[] = {
        {"metro 100"},
        {"foo \\\" @kivclass evil"},  // a backslash and a quote cannot end the text early
        {"say \"hi there\" @text other"},
        {"trailing \\"},
        {""},
    };
    // Each text must come back unchanged in a dictionary of exactly two entries. If quoting
    // failed, "@kivclass evil" or "@text other" would be read as attributes and change the
    // entries. Empty text still gets its text key.
    for (const auto &c : cases) {
        dictionary *d = keep(boxtext_todictionary(c.text));
        ASSERT_NE(d, nullptr) << c.text;
        EXPECT_EQ(dictionary_getentrycount(d), 2) << c.text;
        EXPECT_EQ(values(d, "kivclass"), "[newobj]") << c.text;
        symbol *text = nullptr;
        ASSERT_EQ(dictionary_getsym(d, sym("text"), &text), 0) << c.text;
        EXPECT_STREQ(text->name, c.text);
    }
    EXPECT_EQ(boxtext_todictionary(nullptr), nullptr);
}

TEST_F(NewObjectTest, LongBoxTextIsCutWhereTheQuotedFormWouldOverflow) {
    // 4,096 bytes hold the 24-byte prefix, the closing quote and the zero:
    // 4,070 bytes of text, quotes and backslashes counting twice.
    const struct {
        std::string text;
        // Length that survives, counted without the added backslashes. 3000 quotes take two bytes
        // each, so 4070 / 2 = 2035 fit. In the last case 4069 letters leave one byte, too little
        // for an escaped quote, so the quote is dropped whole.
        size_t kept;
    } cases[] = {
        {std::string(5000, 'a'), 4070},
        {std::string(4070, 'a'), 4070},
        {std::string(3000, '"'), 2035},
        {std::string(3000, '\\'), 2035},
        {std::string(4069, 'a') + "\"", 4069},
    };
    for (const auto &c : cases) {
        dictionary *d = keep(boxtext_todictionary(c.text.c_str()));
        symbol *text = nullptr;
        ASSERT_EQ(dictionary_getsym(d, sym("text"), &text), 0);
        EXPECT_EQ(std::strlen(text->name), c.kept);
        // The result must be an exact prefix of the input, which also shows that no half of an
        // escape pair is left at the cut.
        EXPECT_EQ(std::string(text->name), c.text.substr(0, c.kept));
    }
}

// A first word of newobj keeps the text from being quoted as a whole: the @ words become keys of
// their own. The inner quotes hold "metro 5" together as one symbol, while the rectangle stays
// four numbers.
TEST_F(NewObjectTest, TextBeginningWithNewobjIsReadAsAttributeArguments) {
    dictionary *d = keep(boxtext_todictionary("newobj @text \"metro 5\" @patching_rect 1 2 3 4"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(values(d, "kivclass"), "[newobj]");
    EXPECT_EQ(values(d, "text"), "[metro 5]");
    EXPECT_EQ(values(d, "patching_rect"), "1 2 3 4");
}

// ---- making objects -------------------------------------------------------------------------------

TEST_F(NewObjectTest, ThePatcherMakesAnObjectOfTheBoxTextWithItsArguments) {
    // The class must exist before the patcher asks newinstance for it by name.
    define_metro();
    void *patcher = keep(object_alloc(patcher_class()));
    auto *m = static_cast<Metro *>(newobject_fromboxtext(patcher, "notest_metro 100"));
    ASSERT_NE(m, nullptr);
    keep(m);
    EXPECT_EQ(object_classname(m), sym("notest_metro"));
    // The 100 has gone from the box text through atom_setparse and newinstance to metro_new.
    EXPECT_EQ(m->interval, 100);
    // A single entry shows that the patcher was called once for this box.
    EXPECT_EQ(g_seen, std::vector<std::string>{"[newobj]|[notest_metro 100]"});

    // Formatted attribute text reaches the patcher the same way.
    auto *f = static_cast<Metro *>(newobject_sprintf(patcher, "@kivclass newobj @text \"notest_metro %d\"", 25));
    ASSERT_NE(f, nullptr);
    keep(f);
    EXPECT_EQ(f->interval, 25);

    // What the patcher cannot make gives null.
    EXPECT_EQ(newobject_fromboxtext(patcher, "notest_nosuchclass 1"), nullptr);
}

TEST_F(NewObjectTest, AnInvalidPatcherIsRefusedWithAWarning) {
    dictionary *d = keep(dictionary_new());
    EXPECT_EQ(newobject_fromdictionary(nullptr, d), nullptr);
    // The warning names the method, and it comes from the call just made, as SetUp cleared the
    // earlier posts.
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "method newobject called on invalid object"));
    EXPECT_EQ(newobject_fromboxtext(nullptr, "notest_metro 1"), nullptr);
}

TEST_F(NewObjectTest, NewinstanceAndNewobjectMakeLegacyInstances) {
    define_metro();
    atom seven = L(7);
    // The count covers the arguments alone, so 1 stands for the single atom 7.
    auto *m = static_cast<Metro *>(newinstance(sym("notest_metro"), 1, &seven));
    ASSERT_NE(m, nullptr);
    keep(m);
    EXPECT_EQ(m->interval, 7);
    EXPECT_EQ(newinstance(sym("notest_unknown_class"), 0, nullptr), nullptr);
    EXPECT_EQ(newinstance(nullptr, 0, nullptr), nullptr);

    // Without a class list, newobject still makes a valid object.
    void *plain = keep(newobject(nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(kiv::object_is_valid(plain));
    // Two such objects share one class rather than each getting a new one.
    EXPECT_EQ(object_class(plain), object_class(keep(newobject(nullptr))));
}

// ---- pasting attribute values -------------------------------------------------------------------------

TEST_F(NewObjectTest, PastingTakesTheNamedKeyOrTheFirstValueOfTheSameShape) {
    const atom red[4] = {F(1.0), F(0.0), F(0.0), F(1.0)};
    const atom bright[4] = {F(1.5), F(0.0), F(0.0), F(1.0)};
    // Has the same values as red but as integers, so only the atom type can make the rgba match
    // fail.
    const atom ints[4] = {L(1), L(0), L(0), L(1)};
    // When the attribute's own name is no key, the first entry of a fitting shape is taken:
    // bgcolor serves color. Rows that expect -1 also expect the zeros a fresh object starts with,
    // so a refused paste must write nothing. In "same types" the symbol is passed over and the
    // float 3.0 is stored in the integer attribute as 3.
    const struct {
        const char *label;
        std::vector<std::pair<const char *, std::vector<atom>>> entries;
        const char *attr;
        kiv_err result;
        const char *after;  // the attribute's value afterwards
    } cases[] = {
        {"named key", {{"color", {red, red + 4}}}, "color", 0, "f1 f0 f0 f1"},
        {"rgba shape", {{"bgcolor", {red, red + 4}}}, "color", 0, "f1 f0 f0 f1"},
        {"component above 1", {{"bgcolor", {bright, bright + 4}}}, "color", -1, "f0 f0 f0 f0"},
        {"rgba needs a float first", {{"bgcolor", {ints, ints + 4}}}, "color", -1, "f0 f0 f0 f0"},
        {"onoff shape", {{"flag", {L(1)}}}, "on", 0, "1"},
        {"onoff above 1", {{"flag", {L(2)}}}, "on", -1, "0"},
        {"same types", {{"other", {S("x")}}, {"count", {F(3.0)}}}, "num", 0, "3"},
        {"nothing fits", {{"other", {S("x")}}}, "num", -1, "0"},
    };
    for (const auto &c : cases) {
        Thing *x = thing();
        dictionary *d = keep(dictionary_new());
        // Entries are added in table order, which matters where the first fitting value is wanted.
        for (const auto &[k, v] : c.entries)
            dictionary_appendatoms(d, sym(k), long(v.size()), const_cast<atom *>(v.data()));
        EXPECT_EQ(object_attr_pastefromdictionary(d, x, sym(c.attr)), c.result) << c.label;
        long n = 0;
        atom *v = nullptr;
        // With a zero count and a null pointer the call allocates the array, and the test has to
        // free it.
        ASSERT_EQ(object_attr_getvalueof(x, sym(c.attr), &n, &v), 0) << c.label;
        // Copied into a string first, because the atoms are freed before the comparison.
        std::string now = kiv::test::show_list(n, v);
        sysmem_freeptr(v);
        EXPECT_EQ(now, c.after) << c.label;
    }
}

// Asking for grad alone sets both fields, grad to 2 and grad_amount to 40. The component is added
// to the dictionary ahead of grad, so it need not come after it.
TEST_F(NewObjectTest, PastingAFillAppliesItsComponentKeys) {
    Thing *x = thing();
    dictionary *d = keep(dictionary_new());
    dictionary_appendlong(d, sym("grad_amount"), 40);
    dictionary_appendlong(d, sym("grad"), 2);
    EXPECT_EQ(object_attr_pastefromdictionary(d, x, sym("grad")), 0);
    EXPECT_EQ(x->grad, 2);
    EXPECT_EQ(x->grad_amount, 40);
    // A null dictionary is answered with -1, the same as a paste where nothing fits.
    EXPECT_EQ(object_attr_pastefromdictionary(nullptr, x, sym("grad")), -1);
}

}  // namespace
