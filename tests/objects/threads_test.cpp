// Work that reaches data views and boxes from another thread while the main
// thread keeps adding rows and painting: row repaint requests against rows
// being appended (the row store rehashes as it grows), the markup box's
// messages and attribute settings, the chooser's multiple-selection output,
// and seq reading its sequence while the scheduler's thread plays it. Built with KIV_SANITIZE_THREAD, ThreadSanitizer reports nothing
// here; in every build the outcomes are checked.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dataview/dataview.h"
#include "dataview/realinput.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "media/midifile.h"
#include "objects/markup.h"
#include "objects/seq.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"
#include "support/atoms.h"
#include "support/exprdoubles.h"
#include "support/tempfolder.h"
#include "support/timedriver.h"

namespace {

using namespace kiv;
using kiv::test::L;
using kiv::test::S;

void *ref(long i) { return reinterpret_cast<void *>(intptr_t(i)); }

void pump() {
    sched_runqueue();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// A stand-in patcher view: it keeps the component a box hands it, or gives
// a plain canvas to a data view.
struct FakeView {
    object_header header;
    juce::Component *contained;
    juce::Component *canvas;
};
void *fv_setcontained(FakeView *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}
void *fv_patchercomponent(FakeView *v, juce::Component **out) {
    if (out) *out = v->canvas;
    return v->canvas;
}
class_record *fakeview_class() {
    static class_record *k = [] {
        class_record *c = class_new("threads_fakeview", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
        class_addmethod(c, as_method(&fv_setcontained), "setcontainedcomponent", atomtype_cant, 0);
        class_addmethod(c, as_method(&fv_patchercomponent), "patchercomponent", atomtype_cant, 0);
        return c;
    }();
    return k;
}

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { patcher_classes_init(); }
    void TearDown() override {
        for (void *p : patchers) object_free(p);
        for (void *o : made) object_free(o);
    }
    void *box(const char *kivclass) {
        const std::string text = std::string(R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1",)") +
                                 R"("kivclass":")" + kivclass + R"(","patching_rect":[0,0,200,200])" +
                                 "}}]}}";
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!p) return nullptr;
        patchers.push_back(p);
        jbox *b = jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"));
        return b ? jbox_get_object(b) : nullptr;
    }
    FakeView *view() {
        auto *v = static_cast<FakeView *>(object_alloc(fakeview_class()));
        v->contained = nullptr;
        v->canvas = &canvas;
        made.push_back(v);
        return v;
    }
    juce::Component canvas;
    std::vector<void *> patchers, made;
};

// The main thread appends rows (so the row store grows and rehashes) and
// paints a view of them while a worker asks for rows and cells to be redrawn
// and reads the row count, as any thread may.
TEST_F(ThreadsTest, RowRepaintsFromAWorkerWhileRowsAreAppendedAndPainted) {
    KIV_NEEDS_DISPLAY();
    jdataview *dv = jdataview_new();
    ASSERT_NE(dv, nullptr);
    jdataview_addcolumn(dv, gensym("a"), nullptr);
    FakeView *pv = view();
    canvas.setSize(300, 400);
    jdataview_patchervis(dv, pv, nullptr);
    ASSERT_NE(pv->contained, nullptr) << "the view is made and handed to the patcher view";
    pv->contained->setBounds(0, 0, 300, 400);
    juce::Image image(juce::Image::ARGB, 300, 400, true);
    constexpr long rows = 5000;
    std::atomic<bool> done{false};
    std::atomic<long> counted{0};
    std::thread worker([&] {
        for (long i = 0; !done.load(); ++i) {
            jdataview_redrawrow(dv, ref(1 + i % rows));
            jdataview_redrawcell(dv, gensym("a"), ref(1 + (i * 7) % rows));
            counted = std::max(counted.load(), long(jdataview_getnumrows(dv)));
        }
    });
    for (long i = 1; i <= rows; ++i) {
        jdataview_addrow(dv, ref(i));
        if (i % 250 == 0) {
            pump();
            juce::Graphics g(image);
            pv->contained->paintEntireComponent(g, false);
        }
    }
    done = true;
    worker.join();
    sched_runqueue();
    ASSERT_EQ(jdataview_getnumrows(dv), rows);
    EXPECT_LE(counted.load(), rows);
    for (long i : {1L, 2500L, rows}) {
        jdataview_section *s = nullptr;
        EXPECT_EQ(jdataview_row2id(dv, ref(i), &s), i - 1);
    }
    jdataview_patcherinvis(dv, pv);
    object_free(dv);
}

// seq plays on the scheduler's thread while the main thread reads its
// sequence in again and again (each read replaces the sequence being played).
TEST_F(ThreadsTest, SeqReadsWhileTheSchedulerThreadPlays) {
    kiv::test::TempFolder paths;
    std::string text;
    for (int i = 0; i < 400; i++) text += std::to_string(i) + " 144 " + std::to_string(i % 100) + " 64;\n";
    ASSERT_TRUE(paths.write(paths.default_path(), "take.txt", text));
    seq_initclass();
    kiv::test::TimeDriver time;
    atom name = S("take.txt");
    void *x = object_new_typed(gensym("box"), gensym("seq"), 1, &name);
    ASSERT_NE(x, nullptr);
    made.push_back(x);
    auto *s = static_cast<t_seq *>(x);
    ASSERT_EQ(midi::jmidifile_getnumevents(s->sequence), 400);
    object_method_typed(x, gensym("start"), 0, nullptr, nullptr);
    const double t0 = time.now();
    std::atomic<bool> stop{false};
    std::atomic<long> steps{0};
    std::thread player([&] {
        for (int i = 1; !stop && i < 10000000; i++) {
            time.run_to(t0 + i);
            steps = i;
        }
    });
    for (int i = 0; i < 200; i++) {
        object_method_typed(x, gensym("read"), 1, &name, nullptr);
        object_method_typed(x, gensym("start"), 0, nullptr, nullptr);
    }
    stop = true;
    player.join();
    EXPECT_GT(steps.load(), 0);
    EXPECT_EQ(midi::jmidifile_getnumevents(s->sequence), 400);
}

// Every change a worker asks for reaches the text and the shown words, in
// order, through the main queue.
TEST_F(ThreadsTest, MarkupMessagesAndAttributesFromAWorkerApplyOnTheMainThread) {
    KIV_NEEDS_DISPLAY();
    void *x = box("markup");
    ASSERT_NE(x, nullptr);
    FakeView *v = view();
    object_method(x, gensym("newpatcherview"), v);
    ASSERT_NE(v->contained, nullptr);
    v->contained->setSize(300, 200);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            atom word = S(("w" + std::to_string(i)).c_str());
            object_method_typed(x, gensym("set"), 1, &word, nullptr);
            object_method_typed(x, gensym("append"), 1, &word, nullptr);
            object_method_typed(x, gensym("prepend"), 1, &word, nullptr);
            atom def[5] = {S("em"), S("%s"), L(0), L(i % 2), L(0)};
            object_method_typed(x, gensym("define_element"), 5, def, nullptr);
            object_attr_setlong(x, gensym("border"), i % 5);
            object_attr_setlong(x, gensym("justification"), i % 3);
            object_attr_setlong(x, gensym("linkbold"), i % 2);
            const double colour[4] = {0, 0, double(i % 2), 1};
            object_attr_setdouble_array(x, gensym("textcolor"), 4, colour);
        }
        atom last[2] = {S("final"), S("words")};
        object_method_typed(x, gensym("set"), 2, last, nullptr);
        atom tail = S("<em>tail</em>");
        object_method_typed(x, gensym("append"), 1, &tail, nullptr);
        done = true;
    });
    juce::Image image(juce::Image::ARGB, 300, 200, true);
    while (!done.load()) {
        pump();
        juce::Graphics g(image);
        v->contained->paintEntireComponent(g, false);
    }
    worker.join();
    for (int i = 0; i < 5000; ++i) sched_runqueue();  // each pass runs a share of what is queued
    pump();
    long n = 0;
    const char *t = nullptr;
    object_method(x, gensym("getattrtext"), gensym("text"), &n, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "final words <em>tail</em>");
    EXPECT_EQ(object_attr_getlong(x, gensym("border")), 4);
    EXPECT_EQ(object_attr_getlong(x, gensym("linkbold")), 1);
    auto *c = dynamic_cast<MarkupComponent *>(v->contained);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hypertext().plainText().trim().toStdString(), "final words tail");
    object_method(x, gensym("freepatcherview"), v);
}

// A bang from a worker sends the selected rows from the main thread, where
// the views keep the selection.
TEST_F(ThreadsTest, AChooserSendsItsSelectedRowsFromTheMainThread) {
    KIV_NEEDS_DISPLAY();
    void *x = box("chooser");
    ASSERT_NE(x, nullptr);
    std::vector<atom> items{S("one"), kiv::test::T(atomtype_comma), S("two"), kiv::test::T(atomtype_comma),
                            S("three")};
    object_attr_setvalueof(x, gensym("items"), long(items.size()), items.data());
    object_attr_setlong(x, gensym("multiselect"), 1);
    void *out = kiv::test::recorder_new();
    made.push_back(out);
    outlet_add(outlet_nth(x, 0), out);
    outlet_add(outlet_nth(x, 1), out);
    FakeView *pv = view();
    object_method(x, gensym("newpatcherview"), pv);
    auto *dv = static_cast<jdataview *>(object_method(x, gensym("__dataview")));
    auto *v = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, pv)));
    ASSERT_NE(v, nullptr);
    jdataview_section *s = jdataview_getdefaultsection(dv);
    v->selectRow(s, 0, false);
    v->selectRow(s, 2, true);
    kiv::test::recorder_heard(out).clear();
    std::thread worker([x] { object_method_typed(x, gensym("bang"), 0, nullptr, nullptr); });
    worker.join();
    EXPECT_TRUE(kiv::test::recorder_texts(out).empty()) << "nothing is read off the main thread";
    sched_runqueue();
    EXPECT_EQ(kiv::test::recorder_texts(out),
              (std::vector<std::string>{"selecteditems one three", "selectedindices 0 2"}));
}

}  // namespace
