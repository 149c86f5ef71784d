// Tests of console post records: texts without trailing line ends, the name
// shown for the poster, and the table of posting objects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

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
    kiv::kivwindow_attach_hook = saved;
    EXPECT_EQ(g_attached, 1);
    free_object(x);
}

}  // namespace
