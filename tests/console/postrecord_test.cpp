// Tests of console post records: texts without trailing line ends, the name
// shown for the poster, and the table of posting objects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

namespace {

// A poster whose "postname" answer the test chooses (null: it leaves the reply alone).
struct Poster {
    object_header ob;
    symbol *postname;
};

void *poster_postname(Poster *x, symbol **name) {
    if (x->postname) *name = x->postname;
    return nullptr;
}

class_record *poster_class() {
    static class_record *c = [] {
        class_record *k = class_new("postrecordtest_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(poster_postname), "postname", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A class without a "postname" method.
class_record *plain_class() {
    static class_record *c = [] {
        class_record *k = class_new("postrecordtest_plain", nullptr, nullptr, sizeof(object_header), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct RecordDeleter {
    void operator()(kivwindow_post *p) const { kiv::kivwindow_post_free(p); }
};
using Record = std::unique_ptr<kivwindow_post, RecordDeleter>;

// Frees a test object and forgets it as a poster, as the console does when it
// hears the object's free: a later object at the same address is a new poster.
void free_object(void *x) {
    kiv::kivwindow_postingobject_forget(x);
    object_free(x);
}

Record make(void *object, const char *text, long kind = 0) {
    return Record(kiv::kivwindow_post_new(object, kind, 7, text, 0, nullptr));
}

TEST(PostRecordText, TrailingLineEndsAreRemovedFromTheCopyOnly) {
    struct Case {
        const char *text;
        const char *stored;
    } cases[] = {
        {"plain", "plain"},         {"crlf\r\n", "crlf"},    {"two\n\n", "two"},
        {"\n", ""},                 {"\r\n\r\n\r", ""},      {"", ""},
        {"inner\nline\r\n", "inner\nline"}, {"\rlead", "\rlead"}, {"tail \n", "tail "},
    };
    for (const Case &c : cases) {
        char caller[64];
        std::strcpy(caller, c.text);
        Record r = make(nullptr, caller);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->text, c.stored) << "text: " << c.text;
        EXPECT_STREQ(caller, c.text) << "the caller's text must stay as it was";
    }
    Record none = make(nullptr, nullptr);
    EXPECT_STREQ(none->text, "");
    // Texts around the length a record carries in its own storage, and far beyond it.
    for (size_t n : {size_t(0), size_t(60), size_t(70), size_t(71), size_t(72), size_t(73), size_t(500)}) {
        const std::string text(n, 'x');
        Record r = make(nullptr, (text + "\r\n").c_str());
        EXPECT_EQ(std::string(r->text), text) << "length " << n;
    }
}

TEST(PostRecordText, AppendingJoinsWithOneSpaceAcrossEveryLength) {
    struct Case {
        size_t first, second;
    } cases[] = {{0, 5}, {3, 0}, {3, 4}, {60, 5}, {60, 20}, {71, 1}, {100, 100}, {0, 300}};
    for (const Case &c : cases) {
        const std::string first(c.first, 'a'), second(c.second, 'b');
        Record r = make(nullptr, first.c_str());
        ASSERT_TRUE(kiv::kivwindow_post_appendtext(r.get(), second.c_str()));
        const std::string joined = c.first ? first + " " + second : second;
        EXPECT_EQ(std::string(r->text), joined) << c.first << " + " << c.second;
        // And once more onto the joined text.
        ASSERT_TRUE(kiv::kivwindow_post_appendtext(r.get(), "end"));
        EXPECT_EQ(std::string(r->text), joined.empty() ? "end" : joined + " end");
    }
}

TEST(PostRecordText, DestroyedRecordsLeaveLaterRecordsIntact) {
    // Records made after others were destroyed (their storage used again)
    // carry their own texts and fields only.
    for (int round = 0; round < 3; round++) {
        std::vector<Record> records;
        for (int i = 0; i < 300; i++) {
            const std::string text(size_t(i % 150), char('a' + i % 26));
            records.push_back(make(nullptr, text.c_str(), i % 4));
        }
        for (int i = 0; i < 300; i++) {
            EXPECT_EQ(std::string(records[size_t(i)]->text), std::string(size_t(i % 150), char('a' + i % 26)));
            EXPECT_EQ(records[size_t(i)]->kind, i % 4);
            EXPECT_EQ(records[size_t(i)]->shown, 0);
        }
    }
}

TEST(PostRecordFields, CarriesKindFlagsValueExtraAndTime) {
    int loop = 0;
    double (*saved)() = kiv::kivwindow_posttime_hook;
    kiv::kivwindow_posttime_hook = [] { return 42.5; };
    Record r(kiv::kivwindow_post_new(nullptr, 2, 23, "w", 3, &loop));
    kiv::kivwindow_posttime_hook = saved;
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->lineflags, 23);
    EXPECT_EQ(r->value, 3);
    EXPECT_EQ(r->extra, &loop);
    EXPECT_EQ(r->shown, 0);
    EXPECT_EQ(r->posttime, 42.5);
}

TEST(PostRecordName, NoObjectOrInvalidPointerGivesEmptyNameAndNoObject) {
    Record none = make(nullptr, "x");
    EXPECT_EQ(none->object, nullptr);
    EXPECT_EQ(none->name, gensym(""));
    EXPECT_EQ(none->classname, nullptr);

    int not_an_object[8] = {};
    Record bad = make(not_an_object, "x");
    EXPECT_EQ(bad->object, nullptr);
    EXPECT_EQ(bad->name, gensym(""));
    EXPECT_EQ(kiv::kivwindow_postname(not_an_object), gensym(""));
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(not_an_object));
}

TEST(PostRecordName, PostnameAnswerElseClassName) {
    struct Case {
        const char *answer;  // null: the method leaves the reply alone
        const char *shown;
    } cases[] = {
        {"my poster", "my poster"},
        {nullptr, "postrecordtest_poster"},
        {"", "postrecordtest_poster"},
        {"jpatcher", "patcher"},
    };
    for (const Case &c : cases) {
        auto *x = static_cast<Poster *>(object_alloc(poster_class()));
        ASSERT_NE(x, nullptr);
        x->postname = c.answer ? gensym(c.answer) : nullptr;
        Record r = make(x, "hello");
        EXPECT_EQ(r->object, x);
        EXPECT_STREQ(r->name->name, c.shown) << "answer: " << (c.answer ? c.answer : "(none)");
        EXPECT_EQ(r->classname, gensym("postrecordtest_poster"));
        free_object(x);
    }
    void *plain = object_alloc(plain_class());
    EXPECT_EQ(kiv::kivwindow_postname(plain), gensym("postrecordtest_plain"));
    free_object(plain);
}

TEST(PostRecordTable, PostingObjectsAreRememberedUntilForgotten) {
    void *x = object_alloc(plain_class());
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(x));
    make(x, "one");
    make(x, "two");
    EXPECT_TRUE(kiv::kivwindow_postingobject_exists(x));
    kiv::kivwindow_postingobject_forget(x);
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(x));
    object_free(x);
}

int g_attached = 0;

TEST(PostRecordTable, ConsoleIsAttachedOnceToEachNewPoster) {
    kiv::kivwindow_initclass();
    auto saved = kiv::kivwindow_attach_hook;
    g_attached = 0;
    kiv::kivwindow_attach_hook = [](kiv::kivwindow *, void *) { g_attached++; };
    void *x = object_alloc(plain_class());
    make(x, "one");
    make(x, "two");
    make(nullptr, "none");
    EXPECT_EQ(g_attached, 1);
    // Forgotten, it is a new poster again (a later object at its address is).
    kiv::kivwindow_postingobject_forget(x);
    make(x, "three");
    make(x, "four");
    EXPECT_EQ(g_attached, 2);
    EXPECT_TRUE(kiv::kivwindow_postingobject_exists(x));
    // A poster on another thread is entered there too.
    void *y = object_alloc(plain_class());
    std::thread([y] { make(y, "from a thread"); }).join();
    EXPECT_EQ(g_attached, 3);
    EXPECT_TRUE(kiv::kivwindow_postingobject_exists(y));
    kiv::kivwindow_postingobject_forget(y);
    EXPECT_FALSE(kiv::kivwindow_postingobject_exists(y));
    kiv::kivwindow_attach_hook = saved;
    free_object(y);
    free_object(x);
}

}  // namespace
