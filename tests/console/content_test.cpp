// Tests of the console content object: line assembly of partial records, the
// chunked flush of the post FIFO on the main queue, the overflow report in the
// list, clearing and the refresh notification, the tables of who has posted,
// the texts of posts and the object's private messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/qelem.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/support.h"

namespace {

// A poster: answers "info" with another object and a number when asked.
struct Poster {
    // The header stands first so that a pointer to the struct is also a pointer to the object,
    // which is how posters are passed to the calls here.
    object_header ob;
    void *target;
    int32_t value;
};

// Gives its answer through the two pointers and not as a return value, so both must point at
// writable storage.
void *poster_info(Poster *x, void **target, int32_t *value) {
    *target = x->target;
    *value = x->value;
    return nullptr;
}

class_record *poster_class() {
    // The static runs the lambda on the first call alone, so the class is registered once per
    // process and later calls return the same record.
    static class_record *c = [] {
        class_record *k = class_new("contenttest_poster", nullptr, nullptr, sizeof(Poster), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(poster_info), "info", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A client of the content object: records what it is told.
struct Heard {
    // Name of the message, copied out of its symbol so that tests can compare it as plain text.
    std::string msg;
    long data;  // the integer behind the data pointer ("add", "clear"), or the data itself
};
// Shared by all tests of the fixture, as client_notify has no other place to write to. SetUp
// empties it, and tests empty it again before a step whose messages they count.
std::vector<Heard> g_heard;

struct Client {
    object_header ob;
};

// Logs each notification in order of arrival. What data means depends on the message: "add" and
// "clear" pass a pointer to a long, while "kivwindow_updated" carries its number in the pointer
// value itself, such as 0, 1 or -1.
void *client_notify(Client *, symbol *, symbol *msg, void *, void *data) {
    long value = reinterpret_cast<long>(data);
    // Reads the number during the call, so the log keeps a value and not a pointer. A null pointer
    // is logged as 0 instead of being followed.
    if ((msg == gensym("add") || msg == gensym("clear")) && data) value = *static_cast<long *>(data);
    g_heard.push_back({msg->name, value});
    return nullptr;
}

class_record *client_class() {
    static class_record *c = [] {
        class_record *k = class_new("contenttest_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(client_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// A stand-in patcher: a kernel object with a "name" attribute.
struct NamedPatcher {
    object_header ob;
    symbol *name;
};

class_record *patcher_class() {
    static class_record *c = [] {
        class_record *k = class_new("contenttest_patcher", nullptr, nullptr, sizeof(NamedPatcher), nullptr, 0);
        // The attribute is tied to the offset of the field, so a test names a patcher by assigning
        // the field directly.
        class_addattr(k, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(NamedPatcher, name))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Tests find the report by comparing whole texts, so this must match the console's wording
// character for character.
const char *const kOverflowText =
    "Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.";

// Console, content object and post list outlive a single test, so the fixture empties them on both
// sides of each one. Tests either hand records to receive, which bypasses the queue, or post with
// object_poststring, turn listening on and call run_queue.
class ContentTest : public ::testing::Test {
protected:
    // Leaves listening untouched: tests that use the queue turn it on themselves, which lets one
    // of them build up a backlog first.
    void SetUp() override {
        kiv::test::clear_posts();
        console = kiv::kivwindow_initclass();
        ASSERT_NE(kiv::kivwindow_content_init(), nullptr);
        kiv::kivwindow_clear();
        a = new_poster();
        b = new_poster();
        client = object_alloc(client_class());
        // Attached after the list is cleared, so the messages of that clear do not reach the
        // client.
        object_attach_byptr(client, kiv::kivwindow_content_object());
        g_heard.clear();
    }
    // The order matters: listening stops first, the client is detached before it is freed, and the
    // list is emptied before the posters go, so no listed record is left naming a freed poster.
    void TearDown() override {
        kiv::kivwindow_content_listen(false);
        object_detach_byptr(client, kiv::kivwindow_content_object());
        object_free(client);
        kiv::kivwindow_clear();
        for (void *x : posters) {
            // Takes the poster out of the console's tables while its pointer is still valid.
            kiv::kivwindow_postingobject_forget(x);
            object_free(x);
        }
        kiv::test::clear_posts();
    }

    // The fixture owns the object through the posters list and frees it in TearDown, so a test
    // must not free it too.
    void *new_poster() {
        void *x = object_alloc(poster_class());
        posters.push_back(x);
        return x;
    }

    // Hands records straight to line assembly, as one flush batch.
    bool receive(std::vector<kivwindow_post *> records) {
        // Records handed over here belong to the console from then on; tests free just those they
        // never pass in.
        return kiv::kivwindow_receive(console, records.data(), long(records.size()));
    }
    // Builds a plain record with kind 0 and no extra pointer. The flags decide whether the text
    // opens, extends or closes a line.
    static kivwindow_post *record(void *object, const char *text, long flags) {
        return kiv::kivwindow_post_new(object, 0, flags, text, 0, nullptr);
    }
    // Copies the texts, so a result stays valid when rows later grow or are deleted. A line that
    // is still open and not shown does not appear here.
    static std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (long i = 0; i < kiv::kivwindow_getsize(); i++) out.push_back(kiv::kivwindow_getpost(i)->text);
        return out;
    }
    // Services the main queue until the flush has nothing left to do.
    static void run_queue() {
        // A full queue of 9999 posts needs 79 passes at 128 per pass, so 200 turns are enough even
        // if each turn runs a single pass.
        for (int i = 0; i < 200; i++) kiv::sched_runqueue();
    }

    kiv::kivwindow *console = nullptr;
    void *a = nullptr, *b = nullptr, *client = nullptr;
    std::vector<void *> posters;
};

// ---- line assembly ---------------------------------------------------------------------------------

TEST_F(ContentTest, PartialRecordsJoinIntoOneLineOfTheFirstObject) {
    // Two objects write to the same open line: "a" from a, then "b" from b. The closing "c"
    // arrives in a separate batch, so the open line has to survive between calls.
    EXPECT_TRUE(receive({record(a, "a", POSTLINE_PARTIAL), record(b, "b", POSTLINE_PARTIAL)}));
    EXPECT_EQ(kiv::kivwindow_getsize(), 0);  // nothing is listed until the line closes
    EXPECT_TRUE(receive({record(b, "c", POSTLINE_COMPLETE)}));
    ASSERT_EQ(listed(), std::vector<std::string>{"a b c"});
    // The line stays with the object that opened it, although b wrote two of its three parts.
    EXPECT_EQ(kiv::kivwindow_getpost(0)->object, a);
    EXPECT_EQ(kiv::kivwindow_pendingline(), nullptr);
}

TEST_F(ContentTest, AShownPartialLineIsListedAtOnceAndGrows) {
    // POSTLINE_END together with POSTLINE_PARTIAL lists the line while leaving it open for more
    // text.
    EXPECT_TRUE(receive({record(a, "x", POSTLINE_PARTIAL | POSTLINE_END)}));
    ASSERT_EQ(listed(), std::vector<std::string>{"x"});
    // Keeps the address of the row, so the test can tell growth in place from a replacement with
    // the same text.
    kivwindow_post *row = kiv::kivwindow_getpost(0);
    EXPECT_TRUE(receive({record(a, "y", POSTLINE_PARTIAL)}));
    EXPECT_EQ(listed(), std::vector<std::string>{"x y"});
    EXPECT_EQ(kiv::kivwindow_getpost(0), row);  // the same row, not a second one
    // Closing it does not list it twice.
    receive({record(a, "z", POSTLINE_COMPLETE)});
    EXPECT_EQ(listed(), std::vector<std::string>{"x y z"});
}

// Both cases open a line "p" from a and then send "z" with POSTLINE_OBJECTCHANGE. Sent by b, it is
// joined on and the line closes as "p z"; sent by a, it is dropped, nothing is listed and "p"
// stays open.
TEST_F(ContentTest, AnObjectChangeClosesAnotherObjectsLineAndIsDroppedForTheSameObject) {
    struct Case {
        const char *name;
        bool from_other;
        std::vector<std::string> listed;
    } cases[] = {
        {"from another object", true, {"p z"}},
        {"from the same object", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kiv::kivwindow_clear();
        receive({record(a, "p", POSTLINE_PARTIAL), record(c.from_other ? b : a, "z", POSTLINE_OBJECTCHANGE)});
        EXPECT_EQ(listed(), c.listed);
        if (c.from_other) EXPECT_EQ(kiv::kivwindow_pendingline(), nullptr);
        else EXPECT_NE(kiv::kivwindow_pendingline(), nullptr);
    }
}

// The texts are writable arrays, so a cut made in the caller's buffer would show. "hi\r\n" loses
// both end characters, and a lone "\n" still produces a row, with nothing in it.
TEST_F(ContentTest, TrailingLineEndsAreCutAndTheCallersTextIsKept) {
    char hi[] = "hi\r\n";
    char newline[] = "\n";
    kiv::kivwindow_content_listen(true);
    object_poststring(nullptr, 0, 7, hi);
    object_poststring(nullptr, 0, 7, newline);
    run_queue();
    EXPECT_EQ(listed(), (std::vector<std::string>{"hi", ""}));
    EXPECT_STREQ(hi, "hi\r\n");
    EXPECT_STREQ(newline, "\n");
}

TEST_F(ContentTest, AnObjectAskedForInfoIsListedAsItsAnswer) {
    auto *asker = static_cast<Poster *>(new_poster());
    // The poster answers "info" with b and 3, so the row must carry these and not the asker
    // itself.
    asker->target = b;
    asker->value = 3;
    kiv::kivwindow_content_listen(true);
    // Taken before the post and compared afterwards, because the question must not count as an
    // error, whatever the count was at the start.
    long errors = kiv::kivwindow_getnonplaincount(console);
    object_poststring(asker, POSTKIND_ASKOBJECT, 7, "watched");
    run_queue();
    ASSERT_EQ(kiv::kivwindow_getsize(), 1);
    const kivwindow_post *p = kiv::kivwindow_getpost(0);
    EXPECT_EQ(p->kind, POSTKIND_POST);
    EXPECT_EQ(p->object, b);
    EXPECT_EQ(p->value, 3);
    EXPECT_EQ(kiv::kivwindow_getnonplaincount(console), errors);
}

// ---- the flush ----------------------------------------------------------------------------------------

TEST_F(ContentTest, AThousandPostsTakeEightPassesAtTheDefaultChunk) {
    ASSERT_EQ(kiv::kivwindow_getdequeuesize(), 128);
    // Nobody is listening yet, so all 1000 posts pile up in the queue, well below its limit of
    // 9999.
    for (int i = 0; i < 1000; i++) object_poststring(nullptr, 0, 7, std::to_string(i).c_str());
    // Posted before the console listened: waiting in the queue, then listed.
    EXPECT_EQ(kiv::kivwindow_getsize(), 0);
    // The pass counter keeps running across tests, so only the difference is meaningful.
    long passes = kiv::kivwindow_flush_passes();
    kiv::kivwindow_content_listen(true);
    run_queue();
    // Seven full passes take 7 * 128 = 896 posts and the eighth takes the remaining 104.
    EXPECT_EQ(kiv::kivwindow_flush_passes() - passes, 8);
    ASSERT_EQ(kiv::kivwindow_getsize(), 1000);
    for (long i = 0; i < 1000; i++) ASSERT_STREQ(kiv::kivwindow_getpost(i)->text, std::to_string(i).c_str());
    long adds = 0;
    for (const Heard &h : g_heard) adds += h.msg == "add";
    EXPECT_EQ(adds, 8);  // one "add" per pass that listed something
}

TEST_F(ContentTest, AFloodQueuesAllButOneSlotAndReportsOnce) {
    kiv::kivwindow_content_listen(true);
    for (int i = 0; i < 10000; i++) object_poststring(a, 0, 7, "flood");
    // The ring keeps one of its 10000 slots free, so the last of the 10000 posts is refused and
    // starts the burst.
    EXPECT_EQ(kiv::kivwindow_fifo_count(kiv::kivwindow_getfifo(console)), 9999);
    for (int i = 0; i < 50; i++) object_poststring(a, 0, 7, "flood");  // same burst
    run_queue();
    // 9999 queued posts and one report; the 51 refused posts leave no rows of their own.
    ASSERT_EQ(kiv::kivwindow_getsize(), 10000);
    long floods = 0, reports = 0;
    for (const std::string &t : listed()) {
        floods += t == "flood";
        reports += t == kOverflowText;
    }
    EXPECT_EQ(floods, 9999);
    EXPECT_EQ(reports, 1);
    const kivwindow_post *last = kiv::kivwindow_getpost(9999);
    EXPECT_STREQ(last->text, kOverflowText);
    EXPECT_EQ(last->kind, POSTKIND_ERROR);
    // The report is attributed to the object whose post did not fit.
    EXPECT_EQ(last->object, a);
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));
}

// Posters that keep flooding fill the queue again before the deferred report
// runs: the pass that empties the queue reports the burst itself.
TEST_F(ContentTest, AFloodIsReportedEvenWhenTheQueueFillsAgainBeforeTheDeferredReport) {
    kiv::kivwindow_content_listen(true);
    for (int i = 0; i < 10001; i++) object_poststring(a, 0, 7, "flood");
    ASSERT_TRUE(kiv::kivwindow_overflow_pending(console));
    // One pass makes room without emptying the queue, so the first burst is still unreported when
    // b's posts fill the queue again and overflow it a second time.
    kiv::kivwindow_flush(console);
    for (int i = 0; i < 10001; i++) object_poststring(b, 0, 7, "again");
    run_queue();
    long reports = 0;
    for (const std::string &t : listed()) reports += t == kOverflowText;
    EXPECT_EQ(reports, 2);  // the first burst, then the second
    EXPECT_FALSE(kiv::kivwindow_overflow_pending(console));
}

TEST_F(ContentTest, ClearingEmptiesTheListAndTheNextRefreshNotifiesOne) {
    kiv::kivwindow_content_listen(true);
    object_poststring(a, POSTKIND_ERROR, 7, "bad");
    run_queue();
    ASSERT_EQ(kiv::kivwindow_getsize(), 1);
    // The last message is checked, since "add" is sent before the refresh.
    EXPECT_EQ(g_heard.back().msg, "kivwindow_updated");
    EXPECT_EQ(g_heard.back().data, -1);  // new posts and a new error
    g_heard.clear();

    kiv::kivwindow_clear();
    // Clearing sends exactly two messages in a fixed order, the update with 0 first and "clear"
    // second.
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].msg, "kivwindow_updated");
    EXPECT_EQ(g_heard[0].data, 0);
    EXPECT_EQ(g_heard[1].msg, "clear");
    EXPECT_EQ(kiv::kivwindow_getsize(), 0);
    EXPECT_EQ(kiv::kivwindow_getnonplaincount(console), 0);

    g_heard.clear();
    object_poststring(a, 0, 7, "fresh");
    run_queue();
    ASSERT_EQ(kiv::kivwindow_getsize(), 1);
    EXPECT_STREQ(kiv::kivwindow_getpost(0)->text, "fresh");
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.back().msg, "kivwindow_updated");
    // New plain posts without a new error give 1, in contrast to the -1 above.
    EXPECT_EQ(g_heard.back().data, 1);
    // A refresh with nothing new says nothing.
    g_heard.clear();
    kiv::kivwindow_refresh(console);
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(ContentTest, ClearingFromAnotherThreadWaitsForTheMainQueue) {
    receive({record(nullptr, "kept until the main thread clears", 7)});
    // Joining first means the clear call has returned by the time the list is checked, so the row
    // still there shows that the work was put off and not merely slow.
    std::thread([] { kiv::kivwindow_clearall(); }).join();
    EXPECT_EQ(kiv::kivwindow_getsize(), 1);
    run_queue();
    EXPECT_EQ(kiv::kivwindow_getsize(), 0);
}

// ---- texts and tables ------------------------------------------------------------------------------------

TEST_F(ContentTest, PostsTextNamesThePosterAndEndsEachLine) {
    kivwindow_post *named = record(nullptr, "hi", 7);
    // A record with a name gets it as a prefix, "print: "; the second record has none and starts
    // with its text.
    named->name = gensym("print");
    kivwindow_post *plain = record(nullptr, "x", 7);
    EXPECT_EQ(kiv::kivwindow_poststext({named, plain}), "print: hi\nx\n");
    // These records were never handed to the list, so the test has to free them.
    kiv::kivwindow_post_free(named);
    kiv::kivwindow_post_free(plain);
}

TEST_F(ContentTest, GetAllTextGrowsTheBufferByDoubling) {
    std::string hundred(99, 'q');  // 99 bytes and a line feed
    receive({record(nullptr, hundred.c_str(), 7)});
    kiv::kivwindow_textbuffer buffer{nullptr, 0, 0};
    object_method(kiv::kivwindow_content_object(), gensym("getalltext"), &buffer);
    // 99 characters, the line feed and the terminating zero make 101, so the size is one more than
    // the length of the string.
    EXPECT_EQ(buffer.size, 101);
    EXPECT_GE(buffer.capacity, 101);
    EXPECT_EQ(std::string(buffer.data), hundred + "\n");
    // The buffer started out null and was allocated by the call; freeing it is left to the caller.
    sysmem_freeptr(buffer.data);
}

TEST_F(ContentTest, GetDataAnswersRecordsAndNoObjectPastTheEnd) {
    receive({record(a, "one", 7)});
    int32_t size = -1;
    void *x = kiv::kivwindow_content_object();
    object_method(x, gensym("getsize"), &size);
    EXPECT_EQ(size, 1);
    kivwindow_post *rec = nullptr;
    // Extra starts as a non-null pointer, so finding null afterwards proves that the call wrote
    // it.
    void *object = nullptr, *extra = &size;
    const char *name = nullptr, *text = nullptr;
    int32_t kind = -1;
    object_method_imp(x, gensym("getdata"), reinterpret_cast<void *>(0L), &rec, &object, &extra, &name, &text,
                      &kind, nullptr);
    EXPECT_EQ(object, a);
    EXPECT_STREQ(text, "one");
    // The record was given no name of its own, so the class name of its object is answered.
    EXPECT_STREQ(name, "contenttest_poster");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(extra, nullptr);
    // Reset to a live object, so the null below must come from the call for index 1, which is past
    // the single row.
    object = a;
    object_method_imp(x, gensym("getdata"), reinterpret_cast<void *>(1L), &rec, &object, &extra, &name, &text,
                      &kind, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(gensym("__kivwindow__")->thing, x);
}

TEST_F(ContentTest, DeletingPostsUncountsTheirObject) {
    receive({record(a, "one", 7), record(a, "two", 7), record(b, "three", 7)});
    symbol *cls = gensym("contenttest_poster");
    EXPECT_EQ(kiv::kivwindow_objectcount(a), 2);
    // Both posters share this class, so the count starts at three or more; deleting one post must
    // lower it by one.
    long classes = kiv::kivwindow_classcount(cls);
    g_heard.clear();
    kiv::kivwindow_deleteposts({kiv::kivwindow_getpost(0)});
    EXPECT_EQ(kiv::kivwindow_objectcount(a), 1);
    EXPECT_EQ(kiv::kivwindow_classcount(cls), classes - 1);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, "clear");
    kivwindow_post *stranger = record(nullptr, "not listed", 7);
    // With "one" gone, row 0 is now "two". The unlisted record must neither stop the deletion nor
    // be freed by it, as the test frees it next.
    kiv::kivwindow_deleteposts({kiv::kivwindow_getpost(0), stranger});  // the stranger is skipped
    kiv::kivwindow_post_free(stranger);
    EXPECT_EQ(kiv::kivwindow_objectcount(a), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{"three"});
}

TEST_F(ContentTest, AFreedPostersPostsStayWithoutTheirObject) {
    // Allocated directly and not through new_poster, because the test frees it itself and TearDown
    // would free it again.
    void *gone = object_alloc(poster_class());
    receive({record(gone, "left behind", 7)});
    EXPECT_EQ(kiv::kivwindow_objectcount(gone), 1);
    object_free(gone);
    ASSERT_EQ(kiv::kivwindow_getsize(), 1);
    // Passing false asks for a lookup without registering, and null means that the object is no
    // longer known.
    EXPECT_EQ(kiv::kivwindow_registerobject(kiv::kivwindow_getpost(0)->object, false), nullptr);
    EXPECT_EQ(kiv::kivwindow_objectcount(gone), 0);
    // The name was stored in the record as a symbol, so the row can still tell who posted.
    EXPECT_STREQ(kiv::kivwindow_getpost(0)->name->name, "contenttest_poster");
}

TEST_F(ContentTest, NamedPatchersOfPostersAreKeptUntilFreed) {
    auto *named = static_cast<NamedPatcher *>(object_alloc(patcher_class()));
    named->name = gensym("main.kivpat");
    auto *unnamed = static_cast<NamedPatcher *>(object_alloc(patcher_class()));
    unnamed->name = gensym("");
    // patcherof finds the patcher through this "#P" entry, so storing it is all it takes to place
    // a poster in one.
    object_obex_store(a, gensym("#P"), named);
    object_obex_store(b, gensym("#P"), unnamed);
    EXPECT_EQ(kiv::kivwindow_patcherof(a), named);
    // The table is filled as posts are received, so both posters must post before it is checked.
    receive({record(a, "in a named patcher", 7), record(b, "in an unnamed one", 7)});
    EXPECT_TRUE(kiv::kivwindow_haspatcher(named));
    EXPECT_FALSE(kiv::kivwindow_haspatcher(unnamed));
    // The posters live on until TearDown, so their links are removed before the patchers are
    // freed.
    object_obex_store(a, gensym("#P"), nullptr);
    object_obex_store(b, gensym("#P"), nullptr);
    object_free(named);
    object_free(unnamed);
    EXPECT_FALSE(kiv::kivwindow_haspatcher(named));
    EXPECT_EQ(kiv::kivwindow_getsize(), 2);  // the posts stay
}

}  // namespace
