// The clipboard class over the in-memory clipboard: classifying the content
// (and reading it once while it does not change), the conversions to and from
// dictionaries and message buffers, the object count and the copied text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <algorithm>
#include <type_traits>
#include <vector>

#include "boxes/clipboard.h"
#include "boxfixture.h"
#include "data/dictobj.h"
#include "kernel/class_internal.h"
#include "kiv/binbuf.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jgraphics.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/kiv.h"
#include "os/clipboard.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Drives one clipboard object through messages while an in-memory clipboard stands in for the
// system's. Tests put text or a bitmap there, or make its reads and writes fail, then check what
// the object classifies, converts, counts or opens. The send helper turns its arguments into
// pointer-sized values and the result back into a number. SetUp switches to the in-memory
// clipboard before it creates the object, and TearDown empties it again, so no content passes from
// one test to the next. The two editor and patcher tests also use process-wide hooks and lists,
// which they put back or search themselves.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxes_start();
        // Comes before the object is created, so nothing in these tests reads or writes the
        // clipboard of the system.
        os::clipboard_use_fake(true);
        os::clipboard_fake_reset();
        clear_posts();
        clip = object_new(gensym("nobox"), gensym("clipboard"));
        ASSERT_NE(clip, nullptr);
    }
    void TearDown() override {
        object_free(clip);
        os::clipboard_fake_reset();
    }
    template <typename T>
    static void *arg(T v) {
        // Whole numbers become the value of the pointer, so 2L arrives as the number 2 and not as
        // an address. Real pointers lose their const, as the message call takes plain void
        // pointers.
        if constexpr (std::is_integral_v<T>)
            return reinterpret_cast<void *>(intptr_t(v));
        else
            return const_cast<void *>(static_cast<const void *>(v));
    }
    template <typename A = void *, typename B = void *, typename C = void *>
    long send(const char *selector, A a = nullptr, B b = nullptr, C c = nullptr) {
        // Arguments left out are sent as null. An error of -1 comes back as a pointer with all
        // bits set and turns into -1 again here.
        return long(reinterpret_cast<intptr_t>(object_method(clip, gensym(selector), arg(a), arg(b), arg(c))));
    }
    void *clip = nullptr;
};

// Returns the bytes as compressed text with its markers. The result is read up to its ending zero,
// because the handle's length is the room reserved and not the length of the text, and it is
// copied before the handle is freed.
std::string marked(const std::string &bytes) {
    sysmem_handle *h = sysmem_newhandle(0);
    compression_compressjson(bytes.data(), long(bytes.size()), h);
    std::string s = h->data;
    sysmem_freehandle(h);
    return s;
}

const char *const k_patcher = R"({"boxes":[{"box":{"id":"obj-1","kivclass":"newobj","text":"print"}}],"lines":[]})";

TEST_F(ClipboardTest, DataTypesClassifyTheText) {
    // The bits add up: 1 is text, 2 the old format with # lines, 4 JSON with boxes, 16 JSON with
    // attributes. JSON with boxes gives 1 + 4 = 5, and it stays 5 when attributes are there too,
    // so boxes win. An old-format text gives 1 + 2 = 3. Leading blanks are skipped, but other text
    // before the # or the brace leaves just 1.
    struct Case {
        const char *name;
        std::string text;
        long bits;
    } cases[] = {
        {"empty", "", 1},
        {"JSON with boxes and attributes", R"({"boxes":[],"attributes":{}})", 5},
        {"JSON with attributes", R"( {"attributes":{"a":1}})", 17},
        {"JSON without either", R"({"x":1})", 1},
        {"compressed text amid prose", "see below\n" + marked(k_patcher) + "\nbye", 5},
        {"blanks then #N", " \t\r\n#N vpatcher 1 2 3 4;", 3},
        {"#P", "#P newex 1 2 3;", 3},
        {"header", "kiv v2;\r#N vpatcher 1 2 3 4;", 3},
        {"x then #N", "x #N vpatcher;", 1},
        {"boxes not first", R"(text {"boxes":[]})", 1},
        {"non-ASCII first", "\xc2\xa0#N", 1},
    };
    for (const auto &c : cases) {
        os::clipboard_fake_put_text(c.text);
        EXPECT_EQ(send("datatypes"), c.bits) << c.name;
        // The plain function and the message must give the same answer for the same content.
        EXPECT_EQ(clipboard_getdatatypes(), c.bits) << c.name;
    }
    os::clipboard_fake_put_text("#N");
    EXPECT_EQ(send("hasdatatype", 2L), 1);
    // The mask 4 | 16 asks for either kind of JSON, and the text is in the old format.
    EXPECT_EQ(send("hasdatatype", 4L | 16L), 0);

    // A bitmap adds 8; an unreadable clipboard leaves only that.
    os::ClipboardBitmap bitmap{2, 1, {0xffff0000u, 0xff00ff00u}};
    os::clipboard_fake_put_bitmap(bitmap);
    // The text "#N" is still there beside the bitmap, so its 3 is joined by the 8 and makes 11.
    EXPECT_EQ(send("datatypes"), 3 | 8);
    // The first flag makes reads fail and the second makes writes fail.
    os::clipboard_fake_fail(true, false);
    // Putting the bitmap again counts as a change. Without it the answer would be the 11
    // remembered from the call before.
    os::clipboard_fake_put_bitmap(bitmap);
    EXPECT_EQ(send("datatypes"), 8);
    os::clipboard_fake_put_bitmap({});
    EXPECT_EQ(send("datatypes"), 0);
}

TEST_F(ClipboardTest, DataTypesReadTheClipboardOnceUntilItChanges) {
    os::clipboard_fake_put_text(k_patcher);
    // The counter runs on, so the checks below compare differences and not totals.
    const uint64_t before = os::clipboard_fake_reads();
    EXPECT_EQ(send("datatypes"), 5);
    EXPECT_EQ(send("datatypes"), 5);
    EXPECT_EQ(clipboard_getdatatypes(), 5);
    // Three questions by two routes cost one read, since the message and the function share the
    // remembered answer.
    EXPECT_EQ(os::clipboard_fake_reads() - before, 1u);
    // An own write and another program's write both count as changes.
    clipboard_settext("#N", 2);
    EXPECT_EQ(send("datatypes"), 3);
    os::clipboard_fake_put_text("plain");
    EXPECT_EQ(send("datatypes"), 1);
    // One read for the first text and one after each of the two changes make 3.
    EXPECT_EQ(os::clipboard_fake_reads() - before, 3u);
}

TEST_F(ClipboardTest, TextAndBitmapFunctions) {
    // The accented letter takes two bytes, so the text has 6 bytes for its 5 letters. The length
    // given back is 6, while the handle holds 7 with the ending zero.
    const std::string text = "h\xc3\xa9llo";
    EXPECT_EQ(clipboard_settext(text.c_str(), long(text.size())), 0);
    sysmem_handle *h = sysmem_newhandle(0);
    long length = -1;
    ASSERT_EQ(clipboard_gettext(&length, h), 0);
    EXPECT_EQ(length, long(text.size()));
    EXPECT_EQ(h->length, long(text.size()) + 1);
    EXPECT_EQ(std::string(h->data), text);
    // The length is optional, as a later call shows, but a handle is required.
    EXPECT_EQ(clipboard_gettext(nullptr, nullptr), -1);

    // A failed write changes nothing and says so.
    os::clipboard_fake_fail(false, true);
    EXPECT_EQ(clipboard_settext("other", 5), -1);
    ASSERT_EQ(clipboard_gettext(nullptr, h), 0);
    EXPECT_EQ(std::string(h->data), text);
    os::clipboard_fake_fail(false, false);
    sysmem_freehandle(h);

    EXPECT_EQ(clipboard_getbitmap(nullptr), -1);
    os::clipboard_fake_put_bitmap({2, 1, {0xffff0000u, 0xff0000ffu}});
    // With a null argument the function just tells whether a bitmap is there: -1 before one was
    // put, 0 after.
    EXPECT_EQ(clipboard_getbitmap(nullptr), 0);
    jgraphics_surface *s = nullptr;
    ASSERT_EQ(send("getimage", &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 2);
    // The second pixel is 0xff0000ff, with alpha in the top byte and blue in the lowest, so blue
    // reads 1 and red 0.
    jrgba c;
    jgraphics_image_surface_get_pixel(s, 1, 0, &c);
    EXPECT_NEAR(c.blue, 1.0, 1e-6);
    EXPECT_NEAR(c.red, 0.0, 1e-6);
    jgraphics_surface_destroy(s);
    // The arguments are size, type and data. Type 8, the bitmap, cannot be set this way, while
    // type 1 takes the first 3 of the 6 characters in the next call.
    EXPECT_EQ(send("setdata", 4L, 8L, "x"), -1);
    EXPECT_EQ(send("setdata", 3L, 1L, "abcdef"), 0);
    sysmem_handle *back = sysmem_newhandle(0);
    EXPECT_EQ(send("getdata", back, 1L), 0);
    EXPECT_STREQ(back->data, "abc");
    sysmem_freehandle(back);
}

TEST_F(ClipboardTest, DictionariesRoundTripAsJsonAndAsCompressedText) {
    dictionary *src = nullptr;
    dictobj_dictionaryfromstring(&src, k_patcher, 1, nullptr);
    ASSERT_NE(src, nullptr);
    for (long compress : {0L, 1L}) {
        EXPECT_EQ(send("fromdictionary_compress", src, compress), 0);
        sysmem_handle *h = sysmem_newhandle(0);
        clipboard_gettext(nullptr, h);
        const std::string text = h->data;
        sysmem_freehandle(h);
        EXPECT_EQ(compression_iscompressedjson(text.c_str(), long(text.size())), compress) << text;
        // Both forms of the text classify alike, as text holding a patcher with boxes.
        EXPECT_EQ(send("datatypes"), 5);
        dictionary *d = reinterpret_cast<dictionary *>(1);
        ASSERT_EQ(send("todictionary", &d), 0);
        ASSERT_NE(d, nullptr);
        dictionary *boxes = nullptr;
        atom a;
        EXPECT_EQ(dictionary_getatom(d, gensym("boxes"), &a), 0);
        (void)boxes;
        // Each conversion makes a new dictionary that the caller has to free; src is a separate
        // one and lasts for both rounds.
        object_free(d);
    }
    object_free(src);
}

TEST_F(ClipboardTest, ForeignOrDamagedTextGivesNoDictionaryAndPostsTheConversionError) {
    std::string damaged = marked(k_patcher);
    const size_t data = damaged.find("\r\n", 13 + 40) - 40;
    damaged.erase(data, 20);
    // The last case is valid JSON but no dictionary, so it fails without the conversion message
    // that the others post.
    struct Case {
        const char *name;
        std::string text;
        bool posts;
    } cases[] = {
        {"damaged compressed text", damaged, true},
        {"broken JSON", R"({"boxes":[)", true},
        {"empty", "", true},
        {"an array", R"([1,2])", false},
    };
    for (const auto &c : cases) {
        os::clipboard_fake_put_text(c.text);
        clear_posts();
        // Starts as a pointer that is neither null nor valid, so the check below proves that a
        // failing call sets the result to null.
        dictionary *d = reinterpret_cast<dictionary *>(1);
        EXPECT_NE(send("todictionary", &d), 0) << c.name;
        EXPECT_EQ(d, nullptr) << c.name;
        auto posts = drain_posts();
        EXPECT_EQ(has_post(posts, "clipboard JSON conversion"), c.posts) << c.name;
    }
    EXPECT_EQ(send("todictionary", static_cast<dictionary **>(nullptr)), -1);
}

TEST_F(ClipboardTest, ToBinbufWrapsTextWithoutTheHeaderOnlyWhenAsked) {
    struct Case {
        std::string text;
        // On the way in, 1 asks for the text to be wrapped when it has no header. On the way out,
        // 1 says that it brought its own header. With 0 the text is parsed as it stands.
        short flag_in;
        short flag_out;
        const char *first;  // the first atom of the parsed text
    } cases[] = {
        {"#P newex 10 20 30 196617 print;", 1, 0, "kiv"},
        {"kiv v2;\r#P newex 10 20 30 196617 print;", 1, 1, "kiv"},
        {"#P newex 10 20 30 196617 print;", 0, 0, "#P"},
    };
    for (const auto &c : cases) {
        os::clipboard_fake_put_text(c.text);
        binbuf *b = binbuf_new();
        short flag = c.flag_in;
        EXPECT_EQ(send("tobinbuf", b, &flag), 0);
        EXPECT_EQ(flag, c.flag_out) << c.text;
        sysmem_handle *h = sysmem_newhandle(0);
        long size = 0;
        binbuf_totext(b, h, &size);
        const std::string text(h->data, size_t(size));
        EXPECT_EQ(text.rfind(c.first, 0), 0u) << text;
        // The closing "#P pop" comes from the wrapping, so it may appear only if wrapping was
        // asked for and the text had no header: in the first case, but not in the other two.
        EXPECT_EQ(text.find("#P pop") != std::string::npos, c.flag_in && !c.flag_out) << text;
        sysmem_freehandle(h);
        object_free(b);
    }
    // The tokenizer mode is the caller's again afterwards.
    const long mode = readatom_setmode(0);
    EXPECT_EQ(mode, 0);

    binbuf *b = binbuf_new();
    atom a[2];
    atom_setsym(&a[0], gensym("hello"));
    atom_setlong(&a[1], 3);
    binbuf_append(b, gensym("#X"), 2, a);
    send("frombinbuf", b);
    sysmem_handle *h = sysmem_newhandle(0);
    clipboard_gettext(nullptr, h);
    EXPECT_NE(std::string(h->data).find("hello 3"), std::string::npos) << h->data;
    sysmem_freehandle(h);
    object_free(b);
}

TEST_F(ClipboardTest, ObjectCountAndCopiedText) {
    // In JSON a box counts when a blank stands between "box" and the colon, so {"box":{"a":1}}
    // gives 0. Text inside strings is skipped, whether it holds braces or another "box". In the
    // old format a copycount line decides, and 5 is reported as 2; without one the newex lines are
    // counted and connect, window and pop are not. Compressed text gives 0 although it holds a
    // box.
    struct Count {
        std::string text;
        long count;
    } counts[] = {
        {R"({"boxes":[{"box" : {"text":"a \"}\" b"}}]})", 1},
        {R"({"boxes":[{"box":{"a":1}}]})", 0},
        {R"({"boxes":[{"box" : {"text":"a \"}\" b"}}, {"box" : {"text":"c"}}]})", 2},
        {R"({"boxes":[{"box" : {"text":"a \"}\" \"box\" : b"}}]})", 1},
        {R"({"boxes":[{"box" : {"a":1}}]})", 1},
        {R"({"boxes":[]})", 0},
        {"kiv v2;\r#P window clipboard copycount 5;", 2},
        {"kiv v2;\r#P window clipboard copycount 1;", 1},
        {"#P newex 1 2 3;\r#P connect 0 0 1 0;\r#P pop;", 1},
        {"#P newex 1 2 3;\r#P window setfont x;\r#P newex 4 5 6;", 2},
        {marked(k_patcher), 0},
        {"plain text", 0},
    };
    for (const auto &c : counts) {
        os::clipboard_fake_put_text(c.text);
        EXPECT_EQ(send("objectcount"), c.count) << c.text;
    }

    sysmem_handle *h = sysmem_newhandle(0);
    // Filled beforehand, so that a call that finds no text can be told from one that stores an
    // empty text.
    sysmem_ptrandhand("keep", h, 5);
    os::clipboard_fake_put_text("#P window clipboard copytext \"hello world\" #E end;");
    send("getcopytext", h);
    EXPECT_STREQ(h->data, "hello world");
    os::clipboard_fake_put_text("#P window clipboard copytext bare;\r#E end;");
    send("getcopytext", h);
    // Text without quotes runs to the next blank, so its semicolon stays part of it.
    EXPECT_STREQ(h->data, "bare;");
    sysmem_resizehandle(h, 0);
    sysmem_ptrandhand("keep", h, 5);
    os::clipboard_fake_put_text("#P window clipboard copytext \"no end\";");
    send("getcopytext", h);
    // Without the closing "#E end;" nothing is taken, and the handle keeps what it held.
    EXPECT_STREQ(h->data, "keep");
    sysmem_freehandle(h);
}

// A stand-in for the text editor window: keeps its title and counts pastes.
struct fakejed {
    // Has to stay the first member, so that a pointer to the window is also a pointer to its
    // header.
    object_header header;
    symbol *title;
    long pastes;
};
class_record *g_fakejed = nullptr;
// The windows made since the list was last cleared. The test finds them here, as newfrom opens
// them without handing them back.
std::vector<fakejed *> g_jeds;
void *fakejed_paste(fakejed *x) {
    x->pastes++;
    return nullptr;
}
void *fakejed_make() {
    // The class is registered on the first call and kept, so further windows reuse it.
    if (!g_fakejed) {
        g_fakejed = class_new("clipfakejed", nullptr, nullptr, long(sizeof(fakejed)), nullptr, 0);
        class_addmethod(g_fakejed, as_method(&fakejed_paste), "paste", 0);
        // Ties the attribute "title" to the field, so a title set by attribute can be read
        // straight from the struct.
        class_addattr(g_fakejed, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                                 long(offsetof(fakejed, title))));
        class_register(gensym("nobox"), g_fakejed);
    }
    auto *x = static_cast<fakejed *>(object_alloc(g_fakejed));
    g_jeds.push_back(x);
    return x;
}

TEST_F(ClipboardTest, NewFromClipboardOpensPlainTextInNumberedTextWindows) {
    // The clipboard opens its text windows through this hook; the fake one needs no real editor.
    // The test sets it to null again before it ends.
    clipboard_seams().jed_new = &fakejed_make;
    g_jeds.clear();
    for (const char *text : {"", "some words"}) {
        os::clipboard_fake_put_text(text);
        send("newfrom");
    }
    ASSERT_EQ(g_jeds.size(), 2u);
    const std::string first = g_jeds[0]->title->name, second = g_jeds[1]->title->name;
    EXPECT_EQ(first.rfind("Untitled", 0), 0u) << first;
    // The number follows the 8 letters of "Untitled", with any blank skipped. Numbers go on
    // counting over the whole process, so only the step from one window to the next is fixed:
    // after 4 must come 5.
    EXPECT_EQ(std::stol(second.substr(8)), std::stol(first.substr(8)) + 1);
    EXPECT_EQ(g_jeds[0]->pastes, 1);
    EXPECT_EQ(g_jeds[1]->pastes, 1);
    for (fakejed *x : g_jeds) object_free(x);
    g_jeds.clear();
    // Without a text editor nothing opens and nothing breaks.
    clipboard_seams().jed_new = nullptr;
    send("newfrom");
    EXPECT_TRUE(g_jeds.empty());
}

void collect(void *p, void *data) { static_cast<std::vector<void *> *>(data)->push_back(p); }

TEST_F(ClipboardTest, NewFromClipboardWithAPatcherMakesAnUntitledUnlockedPatcher) {
    // The new patcher is found as the one that is alive afterwards and was not before, because
    // newfrom gives no pointer to it.
    std::vector<void *> before, after;
    jpatcher_eachlive(&collect, &before);
    os::clipboard_fake_put_text(k_patcher);
    send("newfrom");
    jpatcher_eachlive(&collect, &after);
    void *made = nullptr;
    for (void *p : after)
        if (std::find(before.begin(), before.end(), p) == before.end()) made = p;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_attr_getlong(made, gensym("locked")), 0);
    symbol *name = object_attr_getsym(made, gensym("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->name).rfind("Untitled", 0), 0u) << name->name;
    object_free(made);
}

TEST_F(ClipboardTest, TheDictionarySyntaxReadsHeadlessCompressedText) {
    ASSERT_NE(dictobj_seams().decompressjson_headless, nullptr);
    sysmem_handle *h = sysmem_newhandle(0);
    const std::string json = R"({"a":[1,2]})";
    compression_compressjson_headless(json.data(), long(json.size()), h);
    // The hook takes a text ended by a zero and returns a new one, which the caller frees with
    // sysmem_freeptr.
    char *back = dictobj_seams().decompressjson_headless(h->data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), json);
    sysmem_freeptr(back);
    sysmem_freehandle(h);
}

}  // namespace
}  // namespace kiv::test
