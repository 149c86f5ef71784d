// Tests of the text field: its text block, change notification, joining
// texts, measuring with the bundled fonts (no display) and its accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/model.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// Drives a text field through its functions, attributes and messages, with a small object as its
// owner in place of a real box. The owner class is registered once, while each test gets a fresh
// owner and field. The field reports text changes to the owner, which counts them, and the owner's
// font attributes supply the font for measuring. The field holds its owner, so TearDown frees the
// field first.
symbol *sym(const char *t) { return gensym(t); }

// An owner that counts the `textchanged` it is sent and has the font attributes of a box.
struct tfowner {
    // Has to stay the first member, because the kernel treats a pointer to the struct as a pointer
    // to its header.
    object_header header;
    hashtab *obex;
    // This and fontsize are reached by offset through the attributes declared in SetUp, so their
    // types must match "symbol" and "float64" there.
    symbol *fontname;
    double fontsize;
    long changes;
};
class_record *g_owner = nullptr;

void tfowner_textchanged(tfowner *x) { x->changes++; }

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        // SetUp runs for every test, but the class may be registered only once per process;
        // g_owner then serves all later tests.
        static std::once_flag once;
        std::call_once(once, [] {
            g_owner = class_new("tfowner", nullptr, nullptr, long(sizeof(tfowner)), nullptr, 0);
            class_obexoffset_set(g_owner, long(offsetof(tfowner, obex)));
            class_addmethod(g_owner, as_method(&tfowner_textchanged), "textchanged", atomtype_cant, 0);
            class_addattr(g_owner, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr,
                                                   long(offsetof(tfowner, fontname))));
            class_addattr(g_owner, attr_offset_new("fontsize", gensym("float64"), 0, nullptr, nullptr,
                                                   long(offsetof(tfowner, fontsize))));
            class_register(gensym("nobox"), g_owner);
        });
        // The class has no constructor, so the font fields are filled by hand before the field is
        // created.
        owner = static_cast<tfowner *>(object_alloc(g_owner));
        owner->fontname = sym("Arial");
        owner->fontsize = 12;
        atom a;
        // The owner travels as the first creation argument, as an object atom. Creation without it
        // fails, as the accessor test shows.
        atom_setobj(&a, owner);
        tf = object_new_typed(sym("nobox"), sym("textfield"), 1, &a);
        ASSERT_NE(tf, nullptr);
        atom one;
        atom_setlong(&one, 1);
        object_attr_setvalueof(tf, sym("ready"), 1, &one);
        // Drops anything posted during setup, so a test sees only its own messages.
        clear_posts();
    }
    void TearDown() override {
        object_free(tf);
        freeobject(owner);
        clear_posts();
    }
    // Asks for the text pointer and the size together and keeps only the size. That size leaves
    // out the terminator: a block of 33 bytes reports 32.
    uint32_t capacity() {
        char *text = nullptr;
        uint32_t size = 0;
        object_method(tf, sym("gettextptr"), &text, &size);
        return size;
    }
    tfowner *owner = nullptr;
    void *tf = nullptr;
};

TEST_F(TextFieldTest, TheFirstBlockHolds31BytesAndGrowsToTheText) {
    EXPECT_EQ(capacity(), 31u);
    // 31 characters just fit the first block, so the capacity stays 31. One character more forces
    // a larger block.
    EXPECT_EQ(textfield_settext(tf, std::string(31, 'a').c_str()), 0);
    EXPECT_EQ(capacity(), 31u);
    EXPECT_EQ(textfield_settext(tf, std::string(32, 'b').c_str()), 0);
    EXPECT_EQ(capacity(), 32u);  // a block of 33 bytes
    EXPECT_EQ(textfield_settext(tf, "short"), 0);
    EXPECT_EQ(capacity(), 32u);  // never shrinks
    EXPECT_STREQ(textfield_getptr(tf), "short");
    // Both a null text and a null field are refused with -1.
    EXPECT_EQ(textfield_settext(tf, nullptr), -1);
    EXPECT_EQ(textfield_settext(nullptr, "x"), -1);
}

TEST_F(TextFieldTest, TheSameTextTwiceNotifiesOnce) {
    // Zeroed here so that only the calls below are counted: 1 after "abc" twice, 2 after "abd".
    owner->changes = 0;
    textfield_settext(tf, "abc");
    textfield_settext(tf, "abc");
    EXPECT_EQ(owner->changes, 1);
    textfield_settext(tf, "abd");
    EXPECT_EQ(owner->changes, 2);
}

TEST_F(TextFieldTest, AppendAndPrependJoinTheTexts) {
    struct Case {
        const char *start, *add;
        bool front;
        const char *result;
    };
    // The last case starts with 31 characters, exactly filling the first block, so the append has
    // to grow the block and still keep the old text.
    const Case cases[] = {
        {"abc", "def", false, "abcdef"},
        {"abc", "def", true, "defabc"},
        {"", "x", false, "x"},
        {"0123456789012345678901234567890", "long tail past the first block", false,
         "0123456789012345678901234567890long tail past the first block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        textfield_settext(tf, c.start);
        EXPECT_EQ(c.front ? textfield_prependtext(tf, c.add) : textfield_appendtext(tf, c.add), 0);
        EXPECT_STREQ(textfield_getptr(tf), c.result);
    }
}

TEST_F(TextFieldTest, TrailingLineBreaksAddFontHeightsAndMeasuresAreCached) {
    // Made from the owner's fontname and fontsize, Arial at 12, so the expected height rests on
    // the same font the field uses.
    jfont *font = jbox_createfont(owner);
    ASSERT_NE(font, nullptr);
    t_jgraphics_font_extents ext{};
    jfont_extents(font, &ext);
    jfont_destroy(font);
    ASSERT_GT(ext.height, 0);

    // The height is the measurer's answer plus a font height per trailing
    // line break, rounded up, plus the top and bottom margins (3 and 3).
    font = jbox_createfont(owner);
    double mw = 0, mh = 0;
    long lines = 0;
    // The text gets the field's width less the left and right margins of 4 each: 200 - 8 = 192.
    jfont_text_measuretext_wrapped(font, "abc\n\n", 200 - 8, 1, &mw, &mh, &lines);
    jfont_destroy(font);
    textfield_settext(tf, "abc\n\n");
    double w2 = 200, h2 = 20;
    textfield_getlayoutinfo(tf, 1, &w2, &h2, nullptr, nullptr, nullptr);
    // The factor 2 stands for the two trailing line breaks. Taking off 0.0001 before rounding up
    // keeps floating-point noise from adding a unit: 42.00001 becomes 42, not 43, and with the
    // margins 48.
    EXPECT_DOUBLE_EQ(h2, std::ceil(mh + 2 * ext.height - 0.0001) + 6);

    // The same question again is answered from the cache with the same numbers.
    double w3 = 200, h3 = 20;
    // The call writes its results over the width and height passed in, so the same question needs
    // fresh variables with the same starting values.
    textfield_getlayoutinfo(tf, 1, &w3, &h3, nullptr, nullptr, nullptr);
    EXPECT_EQ(w3, w2);
    EXPECT_EQ(h3, h2);
}

TEST_F(TextFieldTest, AccessorsReadAndWriteTheAttributesButNoBackground) {
    EXPECT_EQ(textfield_get_owner(tf), owner);
    EXPECT_EQ(textfield_get_wordwrap(tf), 1);
    EXPECT_EQ(textfield_set_wordwrap(tf, 0), KIV_ERR_NONE);
    EXPECT_EQ(textfield_get_wordwrap(tf), 0);
    double l = 0, t = 0, r = 0, b = 0;
    EXPECT_EQ(textfield_get_textmargins(tf, &l, &t, &r, &b), KIV_ERR_NONE);
    // The default margins, in the order left, top, right, bottom.
    EXPECT_EQ((std::vector<double>{l, t, r, b}), (std::vector<double>{4, 3, 4, 3}));
    EXPECT_EQ(textfield_set_textmargins(tf, 1, 2, 3, 4), KIV_ERR_NONE);
    // Margins the caller does not want may be passed as null.
    EXPECT_EQ(textfield_get_textmargins(tf, &l, nullptr, nullptr, &b), KIV_ERR_NONE);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(b, 4);
    jrgba c{0.5, 0.5, 0.5, 1};
    EXPECT_NE(textfield_set_bgcolor(tf, &c), KIV_ERR_NONE);
    EXPECT_NE(textfield_get_bgcolor(tf, &c), KIV_ERR_NONE);
    // For a null field the getter answers 0, the same as wrapping turned off, so only the setter
    // reports the error.
    EXPECT_EQ(textfield_get_wordwrap(nullptr), 0);
    EXPECT_EQ(textfield_set_wordwrap(nullptr, 1), KIV_ERR_GENERIC);

    // Without an owner there is no text field.
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("textfield"), 0, nullptr), nullptr);
    // SetUp cleared the posts, so this message comes from the failed creation just above.
    EXPECT_TRUE(has_post(drain_posts(), "textfield_new: first parameter needs to be the owner."));
}

TEST_F(TextFieldTest, AnObjectBoxTextFieldWritesItsText) {
    dictionary *d = dictionary_new();
    EXPECT_EQ(textfield_settext(tf, "p sub"), 0);
    // The field writes into a dictionary the test made, so the test also frees it, after the
    // comparison below has used the text.
    object_method(tf, sym("appendtodictionary"), d);
    const char *text = nullptr;
    dictionary_getstring(d, sym("text"), &text);
    EXPECT_STREQ(text, "p sub");
    object_free(d);
}

}  // namespace

namespace {

TEST_F(TextFieldTest, TheEmptyTextIsKeptBesideTheMeasurementAndSurvivesIt) {
    // A new field shows the empty symbol; the attribute reads it too.
    EXPECT_EQ(textfield_get_emptytext(tf), sym(""));
    EXPECT_EQ(object_attr_getsym(tf, sym("emptytext")), sym(""));
    // Set before any measurement, kept through one (which must still measure
    // rather than take the record made for the text as a cached answer).
    EXPECT_EQ(textfield_set_emptytext(tf, sym("type here")), KIV_ERR_NONE);
    EXPECT_EQ(object_attr_getsym(tf, sym("emptytext")), sym("type here"));
    textfield_settext(tf, "abc");
    double w = 200, h = 0;
    textfield_getlayoutinfo(tf, 1, &w, &h, nullptr, nullptr, nullptr);
    // The top and bottom margins alone make 3 + 3 = 6. Anything above that shows the text was
    // really measured, although a record for the empty text already existed.
    EXPECT_GT(h, 6);
    EXPECT_EQ(textfield_get_emptytext(tf), sym("type here"));
    // Set through the attribute, and back to none.
    atom a;
    atom_setsym(&a, sym("other"));
    object_attr_setvalueof(tf, sym("emptytext"), 1, &a);
    EXPECT_EQ(textfield_get_emptytext(tf), sym("other"));
    EXPECT_EQ(textfield_set_emptytext(tf, nullptr), KIV_ERR_NONE);
    // Null is turned into the empty symbol, so the getter gives the same answer as for a new
    // field.
    EXPECT_EQ(textfield_get_emptytext(tf), sym(""));
}

}  // namespace
