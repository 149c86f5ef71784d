// Global symbols (reference, bind, unbind, notify and the life of a record)
// and the finder categories kept in case-free order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data_internal.h"
#include "kiv/globalsymbol.h"
#include "kiv/kiv.h"
#include "support/support.h"

using namespace kiv;

namespace {

// The object header comes first so that a watcher can be used as a plain object pointer. The
// vector is borrowed, and null means that messages are ignored. Since watchers are freed only in
// TearDown, after a test's local vector is gone, a watcher with a vector must be dereferenced
// before its test ends.
struct watcher {
    object_header header;
    std::vector<std::pair<std::string, void *>> *heard;
};

// Logs the message name with its data pointer, so tests can check both what was sent and which
// object or payload came with it.
void *watcher_notify(watcher *x, symbol *, symbol *msg, void *, void *data) {
    if (x->heard) x->heard->emplace_back(msg->name, data);
    return nullptr;
}

// A name not used before in this run.
std::string fresh(const char *base) {
    // The counter runs across all tests because a record stays alive while anything references it,
    // and some tests leave references behind. A reused name could meet such a record.
    static int counter = 0;
    return std::string(base) + "_" + std::to_string(++counter);
}

class GlobalSymbolTest : public ::testing::Test {
protected:
    // Registers two classes that differ only in name, once for the suite. The second one lets a
    // test act on a name with an object of the wrong class.
    static void SetUpTestSuite() {
        ASSERT_NE(globalsymbol_initclass(), nullptr);
        for (const char *name : {"gstest_a", "gstest_b"}) {
            class_record *c = class_new(name, nullptr, nullptr, long(sizeof(watcher)), nullptr, atomtype_cant, 0);
            class_addmethod(c, reinterpret_cast<method>(&watcher_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), c);
            (std::string(name) == "gstest_a" ? class_a : class_b) = c;
        }
    }
    void TearDown() override {
        for (void *x : made_) object_free(x);
        test::clear_posts();
    }
    // Objects made here belong to the fixture and are freed in TearDown, so a test must not free
    // them itself.
    watcher *make(class_record *c, std::vector<std::pair<std::string, void *>> *heard = nullptr) {
        auto *w = static_cast<watcher *>(object_alloc(c));
        w->heard = heard;
        made_.push_back(w);
        return w;
    }
    static class_record *class_a, *class_b;
    std::vector<void *> made_;
};
class_record *GlobalSymbolTest::class_a = nullptr;
class_record *GlobalSymbolTest::class_b = nullptr;

TEST_F(GlobalSymbolTest, ReferenceBindAndNotify) {
    const std::string shared1 = fresh("shared");
    std::vector<std::pair<std::string, void *>> heard;
    watcher *ref = make(class_a, &heard);
    // Nothing is bound yet, so the answer is null, but the reference is remembered. That is why
    // the bind below reaches this watcher.
    EXPECT_EQ(globalsymbol_reference(ref, shared1.c_str(), "gstest_a"), nullptr);

    watcher *owner = make(class_a);
    EXPECT_EQ(globalsymbol_bind(owner, shared1.c_str()), KIV_ERR_NONE);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_pair(std::string("globalsymbol_binding"), static_cast<void *>(owner)));

    watcher *ref2 = make(class_a);
    // A reference made after the bind gets the bound object at once and need not wait for a
    // message.
    EXPECT_EQ(globalsymbol_reference(ref2, shared1.c_str(), "gstest_a"), owner);

    int payload = 7;
    globalsymbol_notify(owner, shared1.c_str(), gensym("changed"), &payload);
    EXPECT_EQ(heard.back(), std::make_pair(std::string("changed"), static_cast<void *>(&payload)));

    // A second object of the class replaces the first silently.
    watcher *other = make(class_a);
    EXPECT_EQ(globalsymbol_bind(other, shared1.c_str()), KIV_ERR_NONE);
    // The watcher made in place has no vector, so it hears messages without logging them. It also
    // stays a referencer, which keeps the record alive after the unbind below.
    EXPECT_EQ(globalsymbol_reference(make(class_a), shared1.c_str(), "gstest_a"), other);

    globalsymbol_unbind(other, shared1.c_str());
    EXPECT_EQ(heard.back(), std::make_pair(std::string("globalsymbol_unbinding"), static_cast<void *>(other)));
    EXPECT_EQ(globalsymbol_reference(make(class_a), shared1.c_str(), "gstest_a"), nullptr);

    // A dereferenced object hears nothing more.
    globalsymbol_dereference(ref, shared1.c_str(), "gstest_a");
    // Other watchers still reference the name, so the bind that follows does send its message. An
    // unchanged count shows that the dereferenced one is no longer among the receivers.
    size_t before = heard.size();
    globalsymbol_bind(owner, shared1.c_str());
    EXPECT_EQ(heard.size(), before);
    globalsymbol_unbind(owner, shared1.c_str());
}

TEST_F(GlobalSymbolTest, RecordsLiveWhileReferencedOrBound) {
    const std::string shared2 = fresh("shared");
    watcher *owner = make(class_a);
    ASSERT_EQ(globalsymbol_bind(owner, shared2.c_str()), KIV_ERR_NONE);
    globalsymbol_unbind(owner, shared2.c_str());  // no references: the record goes
    std::vector<std::pair<std::string, void *>> heard;
    watcher *ref = make(class_a, &heard);
    EXPECT_EQ(globalsymbol_reference(ref, shared2.c_str(), "gstest_a"), nullptr);  // a fresh record
    globalsymbol_dereference(ref, shared2.c_str(), "gstest_a");                    // the last one: gone again
    ASSERT_EQ(globalsymbol_bind(owner, shared2.c_str()), KIV_ERR_NONE);
    // Both binds of the owner fell outside the time this watcher was a referencer, so it must have
    // heard nothing.
    EXPECT_TRUE(heard.empty());
    globalsymbol_unbind(owner, shared2.c_str());
}

TEST_F(GlobalSymbolTest, AKeySharedByAnotherClassIsRefused) {
    // "x_gstest" for class "a" and "x" for class "gstest_a" make the same key.
    watcher *a = make(class_a);
    ASSERT_EQ(globalsymbol_bind(a, "k"), KIV_ERR_NONE);  // key "k_gstest_a"
    class_record *c = class_new("a", nullptr, nullptr, long(sizeof(watcher)), nullptr, atomtype_cant, 0);
    ASSERT_NE(c, nullptr);
    // Made without the fixture's helper, so this object is not freed in TearDown. It has to be
    // freed by hand, and before its class is.
    auto *clash = static_cast<watcher *>(object_alloc(c));
    // Empties the log so that the posts drained below come from the refused bind alone.
    test::clear_posts();
    EXPECT_EQ(globalsymbol_bind(clash, "k_gstest"), KIV_ERR_GENERIC);  // key "k_gstest_a" too
    auto posts = test::drain_posts();
    EXPECT_TRUE(test::has_post(posts, "k_gstest: already bound to a gstest_a"));
    object_free(clash);
    class_free(c);
    globalsymbol_unbind(a, "k");
}

TEST_F(GlobalSymbolTest, EmptyNamesAndStrangersDoNothing) {
    const std::string shared3 = fresh("shared");
    watcher *a = make(class_a);
    EXPECT_EQ(globalsymbol_bind(a, ""), KIV_ERR_GENERIC);
    EXPECT_EQ(globalsymbol_bind(a, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(globalsymbol_reference(a, "", "gstest_a"), nullptr);
    globalsymbol_unbind(a, "");
    // No record exists under this name, so notifying and dereferencing must simply return.
    globalsymbol_notify(a, "never", gensym("x"), nullptr);
    globalsymbol_dereference(a, "never", "gstest_a");
    // Unbinding with the wrong class leaves the binding alone.
    ASSERT_EQ(globalsymbol_bind(a, shared3.c_str()), KIV_ERR_NONE);
    // The key is made from the name and the class of the object passed in, so a gstest_b object
    // looks under another key and cannot remove the binding of a.
    globalsymbol_unbind(make(class_b), shared3.c_str());
    // The class name given here is that of the bound object, not of the one asking, so a gstest_b
    // watcher can find a gstest_a object.
    EXPECT_EQ(globalsymbol_reference(make(class_b), shared3.c_str(), "gstest_a"), a);
    EXPECT_EQ(globalsymbol_initclass(), globalsymbol_initclass());
    globalsymbol_unbind(a, shared3.c_str());
}

TEST(FinderCategories, KeptInCaseFreeOrder) {
    // The categories are shared by the whole process, so they are cleared before and after, or
    // entries from elsewhere would change the posted list.
    finder_reset();
    finder_addtocategory(gensym("Synth"), gensym("osc"));
    finder_addtocategory(gensym("audio"), gensym("Mixer"));
    finder_addtocategory(gensym("Control"), gensym("toggle"));
    finder_addtocategory(gensym("audio"), gensym("adc"));
    finder_addtocategory(gensym("audio"), gensym("adc"));
    test::clear_posts();
    finder_post();
    std::vector<std::string> texts;
    for (const auto &p : test::drain_posts()) texts.push_back(p.text);
    // Plain byte order would put Control and Synth before audio, since capitals sort first. Here
    // case is ignored for categories and for the names inside them, so adc precedes Mixer. Adding
    // adc twice lists it twice.
    std::vector<std::string> expected = {"cat: audio", " adc", " adc", " Mixer", "cat: Control",
                                         " toggle",    "cat: Synth", " osc"};
    // Stops the test on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); i++) EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << i;
    finder_reset();
}

}  // namespace
