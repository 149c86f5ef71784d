// Tests of cord probes, watchpoints and end animations: a signal probe asked
// of the source (through a subpatcher's outlet, skipping a silent inner
// source), the blink counter, event probes that show only later messages,
// watchpoints made and removed through `wiretap_info`, pulsate, and a
// retracted cord that glides back and then frees itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "loadingfixture.h"
#include "patcher/boxqueries.h"
#include "kiv/eventcontext.h"
#include "patcher/cordprobes.h"
#include "patcher/wiretap.h"
#include "patcher/cordroute.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/maindouble.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;

// The tests compare symbols by pointer, which works because gensym returns the same symbol for the
// same text.
symbol *sym(const char *t) { return gensym(t); }

// Only the loud source's start and end handlers add entries, such as "startprobe 0". It is shared
// by all objects, so SetUp empties it to keep one test's calls out of the next.
std::vector<std::string> g_asked;  // "<object name> <selector> <index>"

// One struct serves both source classes. They differ in the methods that start_classes registers,
// not in their data.
struct probesrc {
    object_header header;
    // start_classes passes the offset of this field to class_obexoffset_set, so it must stay a
    // direct member of the struct.
    hashtab *obex;
    void *out;
    bool loud;
};

// Constructor for both classes: s is the class name that was asked for, and it selects the class
// to allocate from. Returns null when allocation fails.
void *probesrc_new(symbol *s, long, atom *) {
    auto *x = static_cast<probesrc *>(object_alloc(class_findbyname(sym("box"), s)));
    if (!x) return nullptr;
    x->loud = s == sym("loudsrc");
    // The outlet type makes each cord from this box a signal cord, which the blink counter and
    // cord_source checks depend on.
    x->out = outlet_new(x, "signal");
    return x;
}
// The pointer-sized result 42 is what the cord must hand back through its int32_t argument. No
// other handler here produces it, so a 42 proves that this one ran.
void *src_startprobe(probesrc *, long index) {
    g_asked.push_back("startprobe " + std::to_string(index));
    return reinterpret_cast<void *>(42);
}
void src_endprobe(probesrc *, long index) { g_asked.push_back("endprobe " + std::to_string(index)); }
// Writes through the status and value pointers it is given; the test then reads 7 back through the
// cord.
void src_probevalue(probesrc *, long, long, long *status, int32_t *value, void *) {
    *status = 0;
    *value = 7;
}
// Passing the number on to the outlet lets a test send a message along the cord by sending int to
// the source box.
void src_int(probesrc *x, int64_t n) { outlet_int(x->out, n); }
// The body is empty because only the registration matters: a typed outlet connects only to a box
// that has a method named after its type.
void src_signal(probesrc *) {}

void start_classes() {
    // SetUp calls this before each test, but the static initialiser runs once per process, so no
    // class is registered twice.
    static const bool once = [] {
        for (const char *name : {"loudsrc", "quietsrc"}) {
            class_record *c = class_new(name, as_method(&probesrc_new), nullptr, long(sizeof(probesrc)), nullptr,
                                        atomtype_gimme, 0);
            class_obexoffset_set(c, long(offsetof(probesrc, obex)));
            class_addmethod(c, as_method(&src_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&src_signal), "signal", atomtype_cant, 0);
            // Only loudsrc gets the probe methods. A quietsrc has the same signal outlet but
            // cannot answer, which gives the tests their silent source.
            if (std::string(name) == "loudsrc") {
                class_addmethod(c, as_method(&src_startprobe), "signal_startprobe", atomtype_cant, 0);
                class_addmethod(c, as_method(&src_endprobe), "signal_endprobe", atomtype_cant, 0);
                class_addmethod(c, as_method(&src_probevalue), "signal_probevalue", atomtype_cant, 0);
            }
            class_register(sym("box"), c);
        }
        return true;
    }();
    (void)once;
}

class CordProbesTest : public LoadedPatchersTest {
protected:
    // The classes must be registered before a test loads a patcher that names them, and the probe
    // hook is in place before any cord is asked to probe.
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        start_classes();
        patchline_probes_hook();
        g_asked.clear();
    }
    static jpatchline *first_cord(jpatcher *p) { return static_cast<jpatchline *>(linklist_getindex(p->lines, 0)); }
    static jbox *box(jpatcher *p, const char *id) { return static_cast<jbox *>(jpatcher_getboxbyid(p, sym(id))); }
};

TEST_F(CordProbesTest, SignalProbeAsksTheSourceObject) {
    jpatcher *p = load(patcher_file(
        "", {objbox_json("a", "loudsrc"), objbox_json("q", "quietsrc", 10, 60), objbox_json("dst", "quietsrc", 10, 120)},
        {cord_json("a", 0, "dst", 0), cord_json("q", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(linklist_getsize(p->lines), 2);
    auto *loud = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    auto *quiet = static_cast<jpatchline *>(linklist_getindex(p->lines, 1));
    // The order of the two cords in the patcher's list is not assumed; the swap makes loud the one
    // that starts at box a.
    if (loud->box1 != box(p, "a")) std::swap(loud, quiet);

    // Starting from -1 shows that the cord wrote the result, since neither 42 nor 0 can be left
    // over from the initial value.
    int32_t answer = -1;
    object_method(loud, sym("startprobe"), &answer);
    EXPECT_EQ(answer, 42);
    int32_t value = -1;
    object_method(loud, sym("getprobevalue"), nullptr, &value, nullptr);
    EXPECT_EQ(value, 7);
    object_method(loud, sym("endprobe"));
    object_method(loud, sym("endprobe"));  // owed only once
    // Two endprobe messages reached the cord but only one reached the source, because the first
    // one settled the single startprobe.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"startprobe 0", "endprobe 0"}));

    // No type-named method at the source: 0 is written and probing still set.
    answer = -1;
    object_method(quiet, sym("startprobe"), &answer);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(quiet->probing, 1);
    value = -1;
    object_method(quiet, sym("getprobevalue"), nullptr, &value, nullptr);
    // The value is overwritten with 0, not left at -1, when the source has no probe methods.
    EXPECT_EQ(value, 0);
    object_method(quiet, sym("endprobe"));
    EXPECT_EQ(quiet->probing, 0);
    EXPECT_EQ(object_attr_getlong(loud, sym("channels")), 1);
}

TEST_F(CordProbesTest, AProbeThroughASubpatcherReachesTheInnerSource) {
    // The inner patcher joins a silent and a loud source to the same outlet box, so the outer cord
    // has two possible signal sources behind one subpatcher outlet.
    std::string inner = R"({"boxes":[)" + objbox_json("q", "quietsrc") + "," + objbox_json("s", "loudsrc", 60, 10) +
                        "," + classbox_json("out", "outlet", 10, 120) + R"(],"lines":[)" +
                        cord_json("q", 0, "out", 0) + "," + cord_json("s", 0, "out", 0) + "]}";
    std::string sub = R"({"box":{"kivclass":"newobj","id":"sub","text":"p inner","patching_rect":[10,10,50,22],)"
                      R"("patcher":)" + inner + "}}";
    jpatcher *p = load(patcher_file("", {sub, objbox_json("dst", "quietsrc", 10, 120)}, {cord_json("sub", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    jpatchline *l = first_cord(p);
    ASSERT_NE(l, nullptr);
    // The subpatcher is the object held by the outer box. It is needed here to reach the inner
    // boxes by their ids.
    jpatcher *innerp = as_patcher(box(p, "sub")->object);
    ASSERT_NE(innerp, nullptr);

    // cord_source lists the sources by index: 0 and 1 find the two inner boxes, and 2 returns
    // false, which marks the end of the list.
    CordSource first, second, none;
    ASSERT_TRUE(cord_source(l, 0, &first));
    ASSERT_TRUE(cord_source(l, 1, &second));
    EXPECT_FALSE(cord_source(l, 2, &none));
    EXPECT_EQ(first.type, sym("signal"));
    void *q = box(innerp, "q")->object, *s = box(innerp, "s")->object;
    // Either order is accepted, as the test only requires that both inner objects are found and
    // that neither appears twice.
    EXPECT_TRUE((first.object == q && second.object == s) || (first.object == s && second.object == q));

    // Whichever comes first, the silent one is passed over for the one that answers.
    int32_t answer = -1;
    object_method(l, sym("startprobe"), &answer);
    EXPECT_EQ(answer, 42);
}

TEST_F(CordProbesTest, BlinkEventProbeAndPulsate) {
    jpatcher *p = load(patcher_file("", {objbox_json("a", "loudsrc"), objbox_json("dst", "quietsrc", 10, 120)},
                                    {cord_json("a", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    jpatchline *l = first_cord(p);
    ASSERT_NE(l, nullptr);

    // A signal cord's blink counter wraps after 32 non-zero values.
    char redraw = 0;
    // showprobe takes a double, so it is called through its function.
    method m = object_getmethod(l, sym("showprobe"));
    ASSERT_NE(m, nullptr);
    auto show = reinterpret_cast<void (*)(void *, double, char *)>(reinterpret_cast<void *>(m));
    l->probeblink = 0;
    // Counting up from 0, 31 non-zero values leave 31; the next one brings the counter back to 0
    // instead of 32.
    for (int i = 0; i < 31; i++) show(l, 1.0, &redraw);
    EXPECT_EQ(l->probeblink, 31);
    show(l, 1.0, &redraw);
    EXPECT_EQ(l->probeblink, 0);
    // Starts a new blink, so that the zero value below arrives while the counter is not 0. The
    // redraw flag is cleared afterwards to show whether that zero value sets it.
    show(l, 1.0, &redraw);
    redraw = 0;
    show(l, 0.0, &redraw);
    EXPECT_EQ(redraw, 0);  // a zero value while blinking changes nothing
    // Leaving the probe in mid-blink resets the counter and asks for a redraw.
    object_method(l, sym("exitprobe"), &redraw);
    EXPECT_EQ(l->probeblink, 0);
    EXPECT_EQ(redraw, 1);

    // Event probe: only messages sent after the cord was made and while probing.
    void *src = box(p, "a")->object;
    symbol *s = nullptr;
    // The count goes in as the room in the buffer and comes out as the number of atoms, so it is
    // set back to 10 before each call.
    long count = 10;
    atom buf[10];
    atom *atoms = buf;
    // Returns 0 because no message has been sent through the cord yet.
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l, sym("eventprobe_getdata"), &s, &count, &atoms))), 0);
    object_method(l, sym("eventprobe_start"));
    // The source's int method sends 5 out of its outlet, so the message passes through the probed
    // outlet.
    object_method(src, sym("int"), reinterpret_cast<void *>(5));
    count = 10;
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l, sym("eventprobe_getdata"), &s, &count, &atoms))), 1);
    EXPECT_EQ(s, sym("int"));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(atom_getlong(&atoms[0]), 5);
    count = 10;  // nothing newer
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l, sym("eventprobe_getdata"), &s, &count, &atoms))), 0);
    object_method(l, sym("eventprobe_stop"));
    // Stopping must also take the probe off the outlet, not just stop the cord from reporting.
    EXPECT_EQ(outlet_getprobe(l->outlet), nullptr);

    object_method(l, sym("pulsate"), reinterpret_cast<void *>(3));
    // The argument 3 is not what is stored; the field reads 1 after the call.
    EXPECT_EQ(l->pulsate, 1);
}

TEST_F(CordProbesTest, WatchpointsThroughWiretapInfo) {
    jpatcher *p = load(patcher_file("", {objbox_json("a", "loudsrc"), objbox_json("dst", "quietsrc", 10, 120)},
                                    {cord_json("a", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    jpatchline *l = first_cord(p);
    // Number 5 is held by another watchpoint.
    void *holder = object_new(sym("nobox"), sym("wiretap"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              reinterpret_cast<void *>(5), nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(object_attr_getlong(holder, sym("id")), 5);
    // Counted after the holder is made, so the holder is part of the baseline and later
    // differences come from the cord's own wiretap.
    size_t before = wiretap_all().size();
    atom av[2];
    // The attribute takes two atoms, the wanted number and then the flags. Here the number 5 is
    // already taken.
    atom_setlong(&av[0], 5);
    atom_setlong(&av[1], 3);
    object_attr_setvalueof(l, sym("wiretap_info"), 2, av);
    ASSERT_NE(l->wiretap, nullptr);
    EXPECT_EQ(wiretap_all().size(), before + 1);
    EXPECT_NE(l->watchpointid, 5);  // the wiretap chose another number
    // The cord must store the number that the wiretap really got, or later lookups by number would
    // find the holder instead.
    EXPECT_EQ(l->watchpointid, object_attr_getlong(l->wiretap, sym("id")));
    EXPECT_EQ(l->watchpointflags, 3);
    object_method(l, sym("disablewiretap"));
    // Disabling clears the wiretap's flags but keeps the object attached to the cord, so it is
    // still there to be removed below.
    EXPECT_EQ(object_attr_getlong(l->wiretap, sym("flags")), 0);
    // Number 0 with flags 0 removes the watchpoint: the cord drops its pointer and the list
    // returns to its earlier size.
    atom_setlong(&av[0], 0);
    atom_setlong(&av[1], 0);
    object_attr_setvalueof(l, sym("wiretap_info"), 2, av);
    EXPECT_EQ(l->wiretap, nullptr);
    EXPECT_EQ(wiretap_all().size(), before);
    // One atom is ignored.
    object_attr_setvalueof(l, sym("wiretap_info"), 1, av);
    EXPECT_EQ(l->wiretap, nullptr);
    // The holder belongs to no cord, so the test frees it.
    object_free(holder);
}

TEST_F(CordProbesTest, ARetractedCordGlidesBackThenIsFreed) {
    // Time moves only through advance, so the progress of the animation can be checked at chosen
    // moments.
    DrivenQueues queues;
    jpatcher *p = load(patcher_file("", {cordbox_json("src", 10, 10, "src", 1, 1)}));
    ASSERT_NE(p, nullptr);
    // Patcher, source box and outlet index, with no destination: the result is a cord attached
    // only at its start.
    atom a[3];
    atom_setobj(&a[0], p);
    atom_setobj(&a[1], box(p, "src"));
    atom_setlong(&a[2], 0);
    auto *l = static_cast<jpatchline *>(object_new_typed(sym("nobox"), sym("jpatchline"), 3, a));
    ASSERT_NE(l, nullptr);
    atom pt[2];
    atom_setfloat(&pt[0], 200);
    atom_setfloat(&pt[1], 150);
    // Gives the cord a point, so that the check after the retraction shows it being dropped.
    object_attr_setvalueof(l, sym("midpoints"), 2, pt);
    ASSERT_EQ(l->points->count, 1);

    jpatchline_retract(l, 100);
    ASSERT_NE(kiv::cord_animation(l), nullptr);
    EXPECT_EQ(l->points->count, 0);
    // 50 of the 100 ms have passed, so progress should be near 0.5; the bounds of 0.3 and 0.7
    // leave room for timer steps.
    queues.advance(50);
    ASSERT_TRUE(object_is_valid(l));  // half way: still gliding
    ASSERT_NE(kiv::cord_animation(l), nullptr);
    EXPECT_GT(kiv::cord_animation(l)->progress, 0.3);
    EXPECT_LT(kiv::cord_animation(l)->progress, 0.7);
    // Steps on until the cord is gone. The limit of 100 steps, 500 ms in all, ends the loop even
    // if the cord is never freed.
    for (int t = 0; t < 100 && object_is_valid(l); t++) queues.advance(5);
    // The pointer is now only a value to look up; it must not be dereferenced after this point.
    EXPECT_FALSE(object_is_valid(l));
    EXPECT_EQ(linklist_getsize(p->lines), 0);
}

}  // namespace

namespace {

using namespace kiv;
using namespace kiv::test;

TEST_F(CordProbesTest, CurvedCordsSettingWigglesExceptAtStartup) {
    DrivenQueues queues;
    jpatcher *p = load(patcher_file("", {objbox_json("a", "loudsrc"), objbox_json("dst", "quietsrc", 10, 120)},
                                    {cord_json("a", 0, "dst", 0)}));
    ASSERT_NE(p, nullptr);
    auto *l = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    ASSERT_NE(l, nullptr);
    patchline_set_curved(0, false);
    EXPECT_EQ(patchline_curved(), 0);  // stored at once
    // 250 of 500 ms gives a progress of 0.5. The later 300 ms bring the total to 550, past the
    // end, where progress stays at exactly 1.0.
    queues.advance(250);
    EXPECT_NEAR(patchline_curved_progress(), 0.5, 0.05);  // 500 ms when turned off
    EXPECT_TRUE(patchline_animating(l));
    queues.advance(300);
    EXPECT_EQ(patchline_curved_progress(), 1.0);
    EXPECT_FALSE(patchline_animating(l));

    // During start-up the setting changes without animation.
    eventcontext_begin(eventkind_startup, 0, 0, nullptr);
    // The change is made inside the start-up event context, which is what suppresses the
    // animation. No time is advanced before the checks, so a progress of 1.0 cannot come from a
    // finished animation.
    patchline_set_curved(1, true);
    eventcontext_end();
    EXPECT_EQ(patchline_curved(), 1);
    EXPECT_EQ(patchline_curved_progress(), 1.0);
    EXPECT_FALSE(patchline_animating(l));
}

}  // namespace
