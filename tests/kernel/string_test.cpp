// Tests of the text object: making it, the growth rule of appends, chopping by
// characters, each message (including the ones that hand over or take over
// blocks), cloning, and the hooks through which atoms see string objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/atom_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "support/support.h"

namespace {

void *send(string *x, const char *sel, void *a = nullptr, void *b = nullptr, void *c = nullptr) {
    return object_method(x, gensym(sel), a, b, c);
}
long send_err(string *x, const char *sel, void *a = nullptr, void *b = nullptr, void *c = nullptr) {
    return long(reinterpret_cast<intptr_t>(send(x, sel, a, b, c)));
}
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

std::string text_of(string *x) { return x->text ? std::string(x->text) : std::string("<null>"); }

// A tokenizer double: splits on blanks into symbol atoms, following the
// atom-list getter convention.
std::string g_parsed;
kiv_err fake_setparse(long *count, atom **atoms, const char *text) {
    g_parsed = text;
    std::vector<std::string> words;
    std::string w;
    for (const char *p = text;; p++) {
        if (*p == ' ' || !*p) {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    if (!*atoms || *count <= 0) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom) * (words.size() + 1)));
        *count = long(words.size());
    }
    long n = std::min<long>(*count, long(words.size()));
    for (long i = 0; i < n; i++) atom_setsym(&(*atoms)[i], gensym(words[size_t(i)].c_str()));
    *count = n;
    return 0;
}

// A text writer double: symbols joined by blanks, into a new block of length + 1.
kiv_err fake_gettext(long count, atom *atoms, long *size, char **text, long) {
    std::string s;
    for (long i = 0; i < count; i++) {
        if (i) s += ' ';
        s += atom_getsym(&atoms[i])->name;
    }
    *text = static_cast<char *>(sysmem_newptr(s.size() + 1));
    std::memcpy(*text, s.c_str(), s.size() + 1);
    *size = long(s.size() + 1);
    return 0;
}

// A replace-all double (case-sensitive only) that remembers the block it made.
char *g_replaced_block = nullptr;
char *fake_replaceall(const char *text, const char *find, const char *rep, long) {
    std::string s = text, f = find;
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (!f.empty() && s.compare(i, f.size(), f) == 0) {
            out += rep;
            i += f.size();
        } else {
            out += s[i++];
        }
    }
    g_replaced_block = static_cast<char *>(sysmem_newptrclear(out.size() + 1));
    std::memcpy(g_replaced_block, out.c_str(), out.size() + 1);
    return g_replaced_block;
}

class StringTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::string_classinit();
        kiv::test::clear_posts();
        // Each test starts from the seams' defaults; the kernel's own are put back after.
        saved_seams_ = kiv::string_seams();
        kiv::string_seams_reset();
    }
    void TearDown() override {
        for (string *x : made_) object_free(x);
        kiv::string_seams() = saved_seams_;
    }
    string *make(const char *text) {
        string *x = string_new(text);
        EXPECT_NE(x, nullptr);
        made_.push_back(x);
        return x;
    }
    std::vector<string *> made_;
    kiv::StringSeams saved_seams_{};
};

// Where a string's text lives: bytes inside the string's own block right
// after its fields (a short text made with it), else a block of its own.
uint64_t text_room(string *x) {
    if (x->text == reinterpret_cast<char *>(x + 1)) return sysmem_ptrsize(x) - sizeof(string);
    return sysmem_ptrsize(x->text);
}

TEST_F(StringTest, NewCopiesTheTextIntoRoomOfItsLengthPlusOne) {
    const char src[] = "abc";
    string *x = make(src);
    EXPECT_STREQ(string_getptr(x), "abc");
    EXPECT_NE(string_getptr(x), src);
    EXPECT_EQ(x->size, 4u);
    EXPECT_EQ(string_getptr(x), reinterpret_cast<char *>(x + 1));  // short: inside the string's block
    EXPECT_EQ(text_room(x), 4u);

    // A long text has a block of its own, of its length plus one.
    std::string long_text(5000, 'q');
    string *l = make(long_text.c_str());
    EXPECT_EQ(string_getptr(l), long_text);
    EXPECT_NE(string_getptr(l), reinterpret_cast<char *>(l + 1));
    EXPECT_EQ(sysmem_ptrsize(l->text), 5001u);
    EXPECT_EQ(l->size, 5001u);

    string *e = make("");
    EXPECT_STREQ(string_getptr(e), "");
    EXPECT_EQ(e->size, 1u);

    // Without text: no block, size 0, and "clear" changes nothing.
    string *n = make(nullptr);
    EXPECT_EQ(string_getptr(n), nullptr);
    EXPECT_EQ(n->size, 0u);
    send(n, "clear");
    EXPECT_EQ(string_getptr(n), nullptr);
    EXPECT_EQ(n->size, 0u);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(StringTest, TheClassIsRegisteredAndAtomsSeeItsText) {
    kiv::string_classinit();  // a second call changes nothing
    class_record *c = class_getifloaded(gensym("nobox"), gensym("string"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, kiv::string_class());

    auto *x = static_cast<string *>(object_new(gensym("nobox"), gensym("string"), "made by name"));
    ASSERT_NE(x, nullptr);
    made_.push_back(x);
    EXPECT_STREQ(string_getptr(x), "made by name");

    atom a;
    atom_setobj(&a, x);
    EXPECT_EQ(atomisstring(&a), 1);
    EXPECT_EQ(atom_getsym(&a), gensym("made by name"));
    // The hook that makes a new text object for the atom functions.
    auto *y = static_cast<string *>(kiv::string_hooks.new_string("hooked"));
    ASSERT_NE(y, nullptr);
    made_.push_back(y);
    EXPECT_STREQ(kiv::string_hooks.text_of(y), "hooked");
}

TEST_F(StringTest, AppendGrowsBy512BeyondTheNeed) {
    struct Case {
        const char *initial;
        long reserve;
        const char *append;
        uint32_t size;
        const char *text;
    } cases[] = {
        {"", 0, "0123456789", 523, "0123456789"},  // 0 + 10 >= 1: 1 + 512 + 10
        {"abc", 0, "d", 517, "abcd"},              // 3 + 1 >= 4: 4 + 512 + 1
        {"abc", 100, "def", 100, "abcdef"},        // room enough: no growth
        {"abc", 7, "defg", 7 + 512 + 4, "abcdefg"},  // 3 + 4 reaches the size exactly
        {nullptr, 0, "xy", 514, "xy"},             // without text: a block is made
        {"abc", 0, "", 4, "abc"},                  // 3 + 0 < 4
    };
    for (const auto &k : cases) {
        string *x = make(k.initial);
        if (k.reserve) {
            ASSERT_EQ(string_reserve(x, k.reserve), 0);
        }
        EXPECT_STREQ(string_append(x, k.append), k.text) << k.text;
        EXPECT_EQ(x->size, k.size) << k.text;
        EXPECT_EQ(text_room(x), k.size) << k.text;
    }
}

TEST_F(StringTest, ShortAppendsReallocateRarely) {
    string *x = make("");
    string_append(x, "a");
    const char *block = string_getptr(x);
    uint32_t size = x->size;  // 1 + 512 + 1
    EXPECT_EQ(size, 514u);
    std::string expected = "a";
    for (int i = 0; i < 512; i++) {  // up to 513 characters fit in 514 bytes
        string_append(x, "b");
        expected += 'b';
    }
    EXPECT_EQ(string_getptr(x), block);
    EXPECT_EQ(x->size, size);
    string_append(x, "c");  // 513 + 1 reaches 514
    expected += 'c';
    EXPECT_EQ(x->size, 514u + 512u + 1u);
    EXPECT_EQ(text_of(x), expected);
}

TEST_F(StringTest, AppendingItsOwnTextIsSafe) {
    string *x = make("abc");
    EXPECT_STREQ(string_append(x, string_getptr(x)), "abcabc");
    EXPECT_STREQ(string_append(x, string_getptr(x) + 4), "abcabcbc");
}

TEST_F(StringTest, ChopRemovesWholeCharacters) {
    struct Case {
        const char *initial;
        long count;
        const char *text;
        long length;
    } cases[] = {
        {"abc", 1, "ab", 2},
        {"abc", 5, "", 0},  // fewer characters than asked: all go
        {"abc", 0, "abc", 3},
        {"abc", -2, "abc", 3},
        {"a\xC3\xA9", 1, "a", 1},                      // "é" is two bytes, one character
        {"\xC3\xA9\xE2\x82\xAC", 1, "\xC3\xA9", 2},   // "€" is three bytes
        {"x\xF0\x9F\x98\x80y", 2, "x", 1},
        {"", 3, "", 0},
    };
    for (const auto &k : cases) {
        string *x = make(k.initial);
        EXPECT_EQ(string_chop(x, k.count), k.length) << k.initial << " " << k.count;
        EXPECT_EQ(text_of(x), k.text) << k.initial << " " << k.count;
    }
    string *n = make(nullptr);
    EXPECT_EQ(string_chop(n, 2), 0);
    EXPECT_EQ(string_getptr(n), nullptr);
    // The message answers the same.
    string *m = make("hello");
    EXPECT_EQ(send_err(m, "chop", P(2)), 3);
    EXPECT_EQ(text_of(m), "hel");
}

TEST_F(StringTest, ReserveOnlyGrows) {
    string *x = make("keep");
    EXPECT_EQ(string_reserve(x, 64), 0);
    EXPECT_EQ(x->size, 64u);
    EXPECT_EQ(text_of(x), "keep");
    EXPECT_EQ(string_reserve(x, 10), 0);  // smaller: nothing changes
    EXPECT_EQ(x->size, 64u);
    EXPECT_EQ(send_err(x, "reserve", P(128)), 0);
    EXPECT_EQ(x->size, 128u);
    EXPECT_EQ(sysmem_ptrsize(x->text), 128u);
    EXPECT_EQ(text_of(x), "keep");

    string *n = make(nullptr);
    EXPECT_EQ(string_reserve(n, 16), 0);
    EXPECT_EQ(text_of(n), "");
    EXPECT_EQ(n->size, 16u);
}

TEST_F(StringTest, CallsOnSomethingElseAreRefused) {
    linklist *l = linklist_new();
    auto *notstring = reinterpret_cast<string *>(l);
    EXPECT_EQ(string_getptr(notstring), nullptr);
    EXPECT_EQ(string_append(notstring, "x"), nullptr);
    EXPECT_EQ(string_reserve(notstring, 10), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(string_chop(notstring, 1), 0);
    object_free(l);
    EXPECT_EQ(string_getptr(nullptr), nullptr);
    EXPECT_EQ(string_append(nullptr, "x"), nullptr);
    string *x = make("abc");
    EXPECT_EQ(string_append(x, nullptr), nullptr);
    EXPECT_EQ(text_of(x), "abc");
}

TEST_F(StringTest, GetptrClearAndReplaceMessages) {
    string *x = make("ab");
    EXPECT_EQ(send(x, "getptr"), x->text);
    send(x, "clear");
    EXPECT_EQ(text_of(x), "");
    EXPECT_EQ(x->size, 3u);  // clearing keeps the block
    send(x, "replace", const_cast<char *>("hello"));
    EXPECT_EQ(text_of(x), "hello");
    EXPECT_EQ(x->size, 3u + 512u + 5u);  // replacing appends to the emptied text
    send(x, "append", const_cast<char *>(" world"));
    EXPECT_EQ(text_of(x), "hello world");
}

TEST_F(StringTest, GetvaluetextCopiesIntoTheCallersBufferOrANewBlock) {
    string *x = make("hello");
    char buf[4] = {'z', 'z', 'z', 'z'};
    long size = 4;
    char *p = buf;
    EXPECT_EQ(send_err(x, "getvaluetext", &size, &p), 0);
    EXPECT_EQ(p, buf);
    EXPECT_STREQ(buf, "hel");

    long size2 = 0;
    char *q = nullptr;
    EXPECT_EQ(send_err(x, "getvaluetext", &size2, &q), 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(size2, 6);
    EXPECT_STREQ(q, "hello");
    EXPECT_EQ(sysmem_ptrsize(q), 6u);
    sysmem_freeptr(q);

    // A string without text answers an empty text.
    string *n = make(nullptr);
    long size3 = 0;
    char *r = nullptr;
    EXPECT_EQ(send_err(n, "getvaluetext", &size3, &r), 0);
    EXPECT_STREQ(r, "");
    sysmem_freeptr(r);

    EXPECT_EQ(send_err(x, "getvaluetext", nullptr, &q), -1);
}

TEST_F(StringTest, SetvaluetextReplacesTheBlock) {
    string *x = make("old");
    string_reserve(x, 100);
    EXPECT_EQ(send_err(x, "setvaluetext", const_cast<char *>("brand new")), 0);
    EXPECT_EQ(text_of(x), "brand new");
    EXPECT_EQ(x->size, 10u);
    EXPECT_EQ(send_err(x, "setvaluetext", nullptr), -1);
    EXPECT_EQ(text_of(x), "brand new");
    // From its own text.
    EXPECT_EQ(send_err(x, "setvaluetext", x->text), 0);
    EXPECT_EQ(text_of(x), "brand new");
}

TEST_F(StringTest, CloneGetsItsOwnTextSizedToFit) {
    string *x = make("twin");
    string_reserve(x, 1000);
    auto *y = static_cast<string *>(object_clone(x));
    ASSERT_NE(y, nullptr);
    made_.push_back(y);
    EXPECT_EQ(y->size, 5u);
    EXPECT_NE(y->text, x->text);
    EXPECT_EQ(text_of(y), "twin");
    string_append(x, " changed");
    EXPECT_EQ(text_of(y), "twin");

    string *n = make(nullptr);
    auto *z = static_cast<string *>(object_clone(n));
    ASSERT_NE(z, nullptr);
    made_.push_back(z);
    EXPECT_EQ(z->text, nullptr);
    EXPECT_EQ(z->size, 0u);
}

TEST_F(StringTest, SerializeAndDeserializeBlobs) {
    string *x = make("blob");
    sysmem_handle *h = nullptr;
    EXPECT_EQ(send_err(x, "serializeblob", &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 5u);
    EXPECT_EQ(std::memcmp(h->data, "blob", 5), 0);
    sysmem_freehandle(h);
    EXPECT_EQ(send_err(x, "serializeblob", nullptr), -1);

    struct Case {
        long size;
        const char *text;
        long result;
        const char *after;
        uint32_t aftersize;
    } cases[] = {
        {4, "hello", 0, "hel", 4},   // at most size - 1 characters
        {10, "hi", 0, "hi", 10},     // the size is recorded as given
        {0, "hi", -1, "<null>", 0},  // no block for size 0: left without text
        {-3, "hi", -1, "<null>", 0},
        {8, nullptr, -1, "keep", 5},  // nothing to copy: unchanged
    };
    for (const auto &k : cases) {
        string *y = make("keep");
        EXPECT_EQ(send_err(y, "deserializeblob", P(k.size), const_cast<char *>(k.text)), k.result) << k.size;
        EXPECT_EQ(text_of(y), k.after) << k.size;
        EXPECT_EQ(y->size, k.aftersize) << k.size;
    }
}

TEST_F(StringTest, SetptrTakesOverAKernelBlockWithItsRealSize) {
    string *x = make("old text");
    string_reserve(x, 1000);
    auto *block = static_cast<char *>(sysmem_newptr(8));
    std::strcpy(block, "tiny");
    EXPECT_EQ(send_err(x, "setptr", block), 0);
    EXPECT_EQ(x->text, block);
    // The recorded size is the block's own, so an append grows it instead of
    // writing past its end.
    EXPECT_EQ(x->size, 8u);
    string_append(x, " and a much longer tail");
    EXPECT_EQ(text_of(x), "tiny and a much longer tail");

    // Its own block again: nothing is freed.
    char *own = x->text;
    EXPECT_EQ(send_err(x, "setptr", own), 0);
    EXPECT_EQ(x->text, own);
    EXPECT_EQ(text_of(x), "tiny and a much longer tail");

    // A block without a terminator is terminated in its last byte.
    auto *raw = static_cast<char *>(sysmem_newptr(3));
    std::memcpy(raw, "xyz", 3);
    EXPECT_EQ(send_err(x, "setptr", raw), 0);
    EXPECT_EQ(text_of(x), "xy");

    // Memory that is not a kernel block is refused.
    char local[8] = "stack";
    EXPECT_EQ(send_err(x, "setptr", local), -1);
    EXPECT_EQ(text_of(x), "xy");

    // Null leaves the string without text.
    EXPECT_EQ(send_err(x, "setptr", nullptr), 0);
    EXPECT_EQ(x->text, nullptr);
    EXPECT_EQ(x->size, 0u);
}

TEST_F(StringTest, SubstituteGoesThroughReplaceAll) {
    string *x = make("a-b-c");
    // Until the helper is installed nothing changes.
    EXPECT_EQ(send_err(x, "substitute", const_cast<char *>("-"), const_cast<char *>("+"), P(0)), -1);
    EXPECT_EQ(text_of(x), "a-b-c");

    kiv::string_seams().replaceall = fake_replaceall;
    EXPECT_EQ(send_err(x, "substitute", const_cast<char *>("-"), const_cast<char *>("::"), P(0)), 0);
    EXPECT_EQ(text_of(x), "a::b::c");
    EXPECT_FALSE(kiv::block_is_live(g_replaced_block));  // the temporary text was freed
    EXPECT_EQ(x->size, 6u + 512u + 7u);                 // the copy is appended to the emptied text
}

TEST_F(StringTest, ValueAsAtomsGoesThroughTheTokenizerAndTheTextWriter) {
    string *x = make("one two");
    long count = 0;
    atom *atoms = nullptr;
    // Until the tokenizer is installed: no atoms.
    EXPECT_EQ(object_getvalueof(x, &count, &atoms), -1);
    EXPECT_EQ(count, 0);

    kiv::string_seams().setparse = fake_setparse;
    kiv::string_seams().gettext = fake_gettext;
    count = 0;
    atoms = nullptr;
    EXPECT_EQ(object_getvalueof(x, &count, &atoms), 0);
    EXPECT_EQ(g_parsed, "one two");
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getsym(&atoms[0]), gensym("one"));
    EXPECT_EQ(atom_getsym(&atoms[1]), gensym("two"));
    sysmem_freeptr(atoms);

    atom in[3];
    atom_setsym(&in[0], gensym("x"));
    atom_setsym(&in[1], gensym("yy"));
    atom_setsym(&in[2], gensym("zzz"));
    EXPECT_EQ(object_setvalueof(x, 3, in), 0);
    EXPECT_EQ(text_of(x), "x yy zzz");
    EXPECT_EQ(x->size, 9u);
}

TEST_F(StringTest, SetvalueofWithoutTheWriterKeepsTheText) {
    string *x = make("stays");
    atom a;
    atom_setlong(&a, 5);
    EXPECT_EQ(object_setvalueof(x, 1, &a), -1);
    EXPECT_EQ(text_of(x), "stays");
}

}  // namespace
