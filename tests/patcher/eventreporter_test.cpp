// Tests of the `eventreporter` class: what it reports for a scheduler event of
// an object in a named patcher, in an untitled patcher, and with no event.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

symbol *sym(const char *t) { return gensym(t); }

// A receiver that keeps the last message as text.
struct recorder {
    object_header header;
    std::string *last;
};
class_record *g_recorder = nullptr;

// Replaces the text that `last` points to, so a test sees the latest message and no earlier one.
// The string belongs to the fixture. An argument that is neither a long nor a symbol still adds
// its space, so it shows up as a gap.
void recorder_anything(recorder *x, symbol *s, long argc, atom *argv) {
    std::string t = s->name;
    for (long i = 0; i < argc; i++) {
        t += " ";
        if (argv[i].tag == atomtype_long)
            t += std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_sym)
            t += argv[i].value.s->name;
    }
    *x->last = t;
}

class EventReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcherfixture_start();
        static std::once_flag once;
        // The class is registered once for the process, while each test makes its own instance.
        std::call_once(once, [] {
            g_recorder = class_new("errecorder", nullptr, nullptr, long(sizeof(recorder)), nullptr, 0);
            class_addmethod(g_recorder, as_method(&recorder_anything), "anything", atomtype_gimme, 0);
            class_register(gensym("nobox"), g_recorder);
        });
        rec = static_cast<recorder *>(object_alloc(g_recorder));
        // Must be set before a message arrives, because recorder_anything writes through the
        // pointer without checking it.
        rec->last = &last;
        clear_posts();
    }
    void TearDown() override {
        // Patchers go first, newest to oldest, and the recorder after them, since their reporter
        // outlets are still connected to it.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        freeobject(rec);
        clear_posts();
    }
    // A patcher holding a cordbox "src" corded to an eventreporter box; the
    // reporter's outlet goes to the recorder.
    jpatcher *reporter_patcher(jbox **src) {
        std::string er = R"({"box":{"kivclass":"newobj","id":"obj-2","text":"eventreporter","patching_rect":[10,60,90,22]}})";
        std::string text = patcher_file("", {cordbox_json("src", 10, 10, "obj-1"), er}, {cord_json("obj-1", 0, "obj-2", 0)});
        auto *p = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
        if (!p) return nullptr;
        // Listed before the checks below, so a patcher is still freed by TearDown when one of them
        // returns null.
        made.push_back(p);
        jbox *erbox = jpatcher_getboxbyid(p, sym("obj-2"));
        if (!erbox || !erbox->object) return nullptr;
        // Connects the outlet straight to the object, so the recorder needs no box or cord in the
        // patcher.
        outlet_add(outlet_nth(erbox->object, 0), rec);
        *src = jpatcher_getboxbyid(p, sym("obj-1"));
        return p;
    }
    recorder *rec = nullptr;
    std::string last;
    std::vector<void *> made;
};

TEST_F(EventReporterTest, ASchedulerEventOfABoxObjectNamesItsClassAndPatcherFile) {
    jbox *src = nullptr;
    jpatcher *p = reporter_patcher(&src);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(src, nullptr);
    struct Case {
        const char *filename;
        const char *expected;
    };
    // Both cases use one patcher and change only its file name: an empty name is reported as
    // `patcher_untitled`, while the project stays `project_untitled`.
    const Case cases[] = {
        {"er.kivpat", "event class_scheduler variant_none 0 cordbox er.kivpat project_untitled"},
        {"", "event class_scheduler variant_none 0 cordbox patcher_untitled project_untitled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filename);
        p->filename = sym(c.filename);
        // Without this, a case that sends nothing would be compared with the text of the case
        // before it.
        last.clear();
        // The context has to be open while the int travels from `src` along the cord to the
        // reporter and on to the recorder. The object given here is the one whose class,
        // `cordbox`, appears in the report.
        eventcontext_begin(eventkind_scheduler, eventvariant_none, 0, src->object);
        object_method(src->object, sym("int"), reinterpret_cast<void *>(intptr_t(1)));
        eventcontext_end();
        EXPECT_EQ(last, c.expected);
    }
}

TEST_F(EventReporterTest, WithoutAnEventItReportsNothingKnown) {
    jbox *src = nullptr;
    jpatcher *p = reporter_patcher(&src);
    ASSERT_NE(p, nullptr);
    // Setting a context returns the previous one, which is put back right after the message so
    // that later code finds it unchanged.
    eventcontext *saved = eventcontext_set(nullptr);
    object_method(src->object, sym("int"), reinterpret_cast<void *>(intptr_t(1)));
    eventcontext_set(saved);
    EXPECT_EQ(last, "event <none> <none> 0 <none> <none> <none>");
    EXPECT_TRUE(has_post(drain_posts(), "no event context"));
}

}  // namespace
