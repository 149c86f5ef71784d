// Drops onto patchers and canvases: the actions a patcher offers, the boxes
// its actions make (recording doubles stand in for the media classes), the
// canvas's drop points and snapping, dragged text, and that a description
// that is no live token asks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/attribute.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/sndfile.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using kiv::views::DragRecipient;
using kiv::views::PatcherComponent;

// A box class recording its arguments and the messages it gets.
struct mediarec {
    object_header header;
};
// One log for all the media classes, kept for the whole run and cleared by SetUp and by the cases
// that compare it whole.
std::vector<std::string> &heard() {
    static std::vector<std::string> h;
    return h;
}
// Arguments are joined by "|" and not by a space, so a name with a space shows as one argument:
// a.wav and "b c.wav" give a.wav|b c.wav. An atom that is no symbol is read as a whole number, and
// no arguments give an empty text.
std::string words(long argc, atom *argv) {
    std::string out;
    for (long k = 0; k < argc; ++k) {
        if (k) out += "|";
        if (atom_gettype(argv + k) == atomtype_sym)
            out += atom_getsym(argv + k)->name;
        else
            out += std::to_string(atom_getlong(argv + k));
    }
    return out;
}
// One constructor serves all three classes: s is the name the box was asked for, used both for the
// log and to find the class to allocate.
void *media_new(symbol *s, long argc, atom *argv) {
    heard().push_back(std::string("new ") + s->name + " " + words(argc, argv));
    return object_alloc(class_findbyname(gensym("box"), s));
}
void *media_anything(mediarec *, symbol *s, long argc, atom *argv) {
    heard().push_back(std::string(s->name) + " " + words(argc, argv));
    return nullptr;
}
void media_classes() {
    static bool done = false;
    // The classes outlive a single test, so the flag keeps later SetUp calls from registering the
    // names again.
    if (done) return;
    done = true;
    for (const char *name : {"sfplay~", "playlist~", "buffer~"}) {
        class_record *c = class_new(name, as_method(&media_new), nullptr, long(sizeof(mediarec)), nullptr,
                                    atomtype_gimme, 0);
        class_addmethod(c, as_method(&media_anything), "anything", atomtype_gimme, 0);
        class_register(gensym("box"), c);
    }
}

t_jdrag *files(std::vector<std::pair<const char *, const char *>> items) {
    t_jdrag *d = jdrag_reset();
    for (auto [name, role] : items) jdrag_additem(d, jdrag_newfiledrag(gensym(name), gensym(role)), 0);
    return d;
}

std::vector<std::string> actions(t_jdrag *d) {
    std::vector<std::string> out;
    for (long k = 0; k < jdrag_actioncount(d); ++k) out.push_back(jdrag_actionmessage(d, k)->name);
    return out;
}

std::vector<jbox *> boxes_of(jpatcher *p) {
    std::vector<jbox *> out;
    for (long k = 0, n = linklist_getsize(p->boxes); k < n; ++k)
        out.push_back(static_cast<jbox *>(linklist_getindex(p->boxes, k)));
    return out;
}

// The box of p that is not among before.
jbox *added(jpatcher *p, const std::vector<jbox *> &before) {
    // Boxes are told apart by address, so before must be taken just ahead of the drop. Several new
    // boxes give the first in the patcher's list, none gives null.
    for (jbox *b : boxes_of(p))
        if (std::find(before.begin(), before.end(), b) == before.end()) return b;
    return nullptr;
}

std::string text_of(void *b) {
    // A box without a text field, or a field that returns no text, yields an empty string. The
    // result is a copy, so it does not depend on the field staying alive.
    void *tf = jbox_get_textfield(b);
    const char *t = tf ? static_cast<const char *>(object_method(tf, gensym("getptr"))) : nullptr;
    return t ? t : "";
}

class DroppingTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        media_classes();
        heard().clear();
    }
    // A shown, unlocked view of an empty patcher (and its boxes).
    t_patcherview *open(const std::vector<std::string> &boxes = {}) {
        // p is the fixture's member that accepts and drop_with send to, so open has to run before
        // either.
        p = load(patcher_text("", boxes));
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 0);
        return v;
    }
    // Actions from an earlier question are cleared first, so what actions() lists afterwards was
    // added by this one. The patcher's answer is a number carried in a pointer.
    long accepts(t_jdrag *d, void *v) {
        jdrag_clearactions(d);
        return long(reinterpret_cast<intptr_t>(object_method(p, gensym("acceptsdrag"), d, v)));
    }
    // The drop of the first offered action with the given message.
    void drop_with(t_jdrag *d, void *v, const char *msg, double x, double y) {
        // A failed ASSERT leaves only this helper, not the test that called it, which is why
        // callers then check for the new box or its effect themselves.
        ASSERT_GT(accepts(d, v), 0);
        long at = -1;
        for (long k = 0; k < jdrag_actioncount(d); ++k)
            if (jdrag_actionmessage(d, k) == gensym(msg)) at = k;
        ASSERT_GE(at, 0) << msg;
        // Only the chosen action stays, so the drop runs it without a menu.
        jdrag_clearactions(d);
        jdrag_add_ext(d, p, gensym(msg), "", nullptr, 0);
        // The coordinates travel as whole numbers inside pointers, so x and y lose any fraction on
        // the way.
        object_method(p, gensym("dragdrop"), d, (void *)v, nullptr, (void *)intptr_t(x), (void *)intptr_t(y));
    }
    jpatcher *p = nullptr;
};

TEST_F(DroppingTest, AnAudioFileOffersFourActionsUnlockedAndNoneLocked) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    t_jdrag *d = files({{"loop.wav", "audiofile"}});
    // The answer is 1 for "yes", not the number of actions, of which there are four.
    EXPECT_EQ(accepts(d, v), 1);
    EXPECT_EQ(actions(d), (std::vector<std::string>{"drag_audiofile_sound", "drag_audiofile_sfplay",
                                                    "drag_audiofile_buffer", "drag_file_message"}));
    EXPECT_STREQ(jdrag_actiondescription(d, 1), "Create an sfplay~ object with loop.wav");
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_EQ(accepts(d, v), 0);
    EXPECT_EQ(jdrag_actioncount(d), 0);
    // A locked patcher could accept: the probe adds nothing and leaves it locked.
    p->locked = 1;
    jdrag_clearactions(d);
    // The probe is given no view and goes by the patcher's own flag, which is separate from the
    // view's `locked` set above.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, gensym("couldacceptdrag"), d, nullptr)), 1);
    EXPECT_EQ(jdrag_actioncount(d), 0);
    EXPECT_EQ(p->locked, 1);
    // Unlocked, the probe answers 0.
    p->locked = 0;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, gensym("couldacceptdrag"), d, nullptr)), 0);
}

TEST_F(DroppingTest, RolesPickTheirListsInOrder) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    // The name can matter as well as the role: `int` as a message gets an action, while a name
    // with the role object gets none when no such class exists.
    struct Case {
        std::vector<std::pair<const char *, const char *>> items;
        std::vector<std::string> expect;
    } cases[] = {
        {{{"a.txt", "textfile"}}, {"drag_text_text", "drag_file_message"}},
        {{{"x", "folder"}}, {"drag_folder_umenu", "drag_folder_folder"}},
        {{{"x.zz", "file"}}, {"drag_file_message"}},
        {{{"drums.kivpack", "package"}}, {"drag_package_install"}},
        {{{"a.wav", "audiofile"}, {"b.txt", "textfile"}}, {}},  // mixed kinds: no list fits every item
        {{{"int", "message"}}, {"drag_message"}},
        {{{"nosuchclass", "object"}}, {}},
    };
    for (const Case &c : cases) {
        t_jdrag *d = files(c.items);
        accepts(d, v);
        EXPECT_EQ(actions(d), c.expect) << c.items[0].first;
    }
}

TEST_F(DroppingTest, DroppedAudioFilesMakeTypedBoxesWhateverTheirNames) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    struct Case {
        const char *name;
        const char *expect_new;
        const char *expect_open;
    } cases[] = {
        {"My Loop.wav", "new sfplay~|2|@audiofile|My Loop.wav", "open My Loop.wav"},
        {"x;y.wav", "new sfplay~|2|@audiofile|x;y.wav", "open x;y.wav"},
    };
    // y has two uses, the height of the drop and the clock. Going from 20 to 60 moves the clock on
    // by 40000, so that the two drops are not merged.
    double y = 20;
    for (const Case &c : cases) {
        t_jdrag *d = files({{c.name, "audiofile"}});
        systimer_settime(2e7 + y * 1000);
        const std::vector<jbox *> before = boxes_of(p);
        drop_with(d, v, "drag_audiofile_sfplay", 30, y);
        jbox *b = added(p, before);
        ASSERT_NE(b, nullptr) << c.name;
        // The text reads back as four atoms, the name one of them.
        long ac = 0;
        atom *av = nullptr;
        // Parsing undoes the quoting, so the check is on the atoms and not on how the text is
        // written. substr(4) drops "new " from the expected line and leaves class and arguments.
        ASSERT_EQ(atom_setparse(&ac, &av, text_of(b).c_str()), 0);
        EXPECT_EQ(words(ac, av), std::string(c.expect_new).substr(4)) << text_of(b);
        sysmem_freeptr(av);
        y += 40;
    }
    std::string first;
    for (jbox *b : boxes_of(p))
        if (text_of(b).find("My Loop") != std::string::npos) first = text_of(b);
    // A name with a space is written in quotes; without them it would read back as two atoms.
    EXPECT_EQ(first, "sfplay~ 2 @audiofile \"My Loop.wav\"");

    // Files and the playlist~ action: one box holding them all, each name one argument.
    heard().clear();
    // The names hold characters that separate or mark things in box text: a space, a semicolon, a
    // quote and an @. Each name must still arrive as one argument.
    t_jdrag *d = files({{"a.wav", "audiofile"}, {"b c.wav", "audiofile"}, {"d.wav", "audiofile"},
                        {"x;y.wav", "audiofile"}, {"q\"u @o.wav", "audiofile"}});
    ASSERT_GT(accepts(d, v), 0);
    jdrag_clearactions(d);
    jdrag_add_ext(d, p, gensym("drag_audiofile_sound"), "", nullptr, 1);  // runs for every item
    object_method(p, gensym("dragdrop"), d, (void *)v, nullptr, (void *)intptr_t(200), (void *)intptr_t(20));
    // The whole log is compared: the action is set to run for every item, yet five files give one
    // `new` with five names and no further box.
    EXPECT_EQ(heard(), (std::vector<std::string>{"new playlist~ @sources|a.wav|b c.wav|d.wav|x;y.wav|q\"u @o.wav"}));
}

TEST_F(DroppingTest, ADroppedSoundFileMakesABufferWithItsChannelCount) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    kiv::test::TempFolder folder;
    // A stereo WAVE header and four frames of silence.
    const std::string wav = folder.file(0, "two.wav");
    sysfile *f = nullptr;
    folder.write(0, "two.wav", "");
    ASSERT_EQ(path_opensysfile("two.wav", 0, &f, 3), 0);
    ASSERT_EQ(sndfile_writeheader(f, 0x57415645 /* WAVE */, 16, 2, 2, 44100, 0x4E4F4E45 /* NONE */), 0);
    // Four frames of two channels at 16 bits each take 4 x 2 x 2 = 16 bytes.
    int64_t n = 16;
    const char zeros[16] = {};
    sysfile_write(f, &n, zeros);
    sysfile_close(f);
    // A name ending in .wav with no sound header behind it: the drop still makes a buffer~, but
    // leaves out the channel count.
    folder.write(0, "noise.wav", "not a sound file");
    // The expected line gives the path twice, then -1, and then 2 only for the file whose header
    // can be read.
    struct Case {
        std::string name;
        std::string heard;
    } cases[] = {
        {wav, "new buffer~ " + wav + "|" + wav + "|-1|2"},
        {folder.file(0, "noise.wav"), "new buffer~ " + folder.file(0, "noise.wav") + "|" +
                                          folder.file(0, "noise.wav") + "|-1"},
    };
    double y = 20;
    for (const Case &c : cases) {
        heard().clear();
        t_jdrag *d = files({{c.name.c_str(), "audiofile"}});
        drop_with(d, v, "drag_audiofile_buffer", 30, y);
        EXPECT_EQ(heard(), std::vector<std::string>{c.heard});
        y += 40;
    }
}

TEST_F(DroppingTest, FileAndItemDropsLandOnCanvasUnitsAndSnapAsBoxesDo) {
    NEED_DISPLAY();
    t_patcherview *v = open({vbox_json("anchor", 40, 40)});
    PatcherComponent *c = canvas(v);
    // At zoom 2 one canvas unit takes two pixels, so one pixel further is half a unit. This is how
    // the point (10.5, 3.5) arises, which a whole pixel at zoom 1 could not give.
    c->setZoom(2.0);
    // A pixel that maps to (10.5, 3.5).
    const juce::Point<int> px = c->canvasToOwnPoint(10, 3) + juce::Point<int>(1, 1);
    ASSERT_EQ(c->ownPointToCanvas(px.toFloat()), juce::Point<double>(10.5, 3.5));
    const juce::StringArray dropped{"/nonexistent-h53/zz.qqq"};
    ASSERT_TRUE(c->isInterestedInFileDrag(dropped));
    c->fileDragEnter(dropped, px.x, px.y);
    std::vector<jbox *> before = boxes_of(p);
    c->filesDropped(dropped, px.x, px.y);
    jbox *made = added(p, before);
    ASSERT_NE(made, nullptr);
    rect r{};
    jbox_get_patching_rect(made, &r);
    // Both halves are needed for the proof. 10.5 to 10 alone could be truncation and 3.5 to 4
    // alone could be rounding up; together they fit rounding to even.
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 4) << "halves to even";

    // An item dropped there is truncated.
    t_jdrag *d = files({{"yy.qqq", "file"}});
    const juce::String desc = jdrag_describe(d);
    // The description is the token of the current drag, which is how the canvas finds the items;
    // the point is the same pixel as in the file drop.
    juce::DragAndDropTarget::SourceDetails details(desc, nullptr, px);
    ASSERT_TRUE(c->isInterestedInDragSource(details));
    systimer_settime(3e7);
    // Taken again, because the file drop has added a box that would otherwise be found as the new
    // one.
    before = boxes_of(p);
    c->itemDropped(details);
    ASSERT_NE(added(p, before), nullptr);
    jbox_get_patching_rect(added(p, before), &r);
    EXPECT_EQ(r.x, 10);
    // From the same 3.5 the file drop made 4, so this line is the one that tells the two paths
    // apart.
    EXPECT_EQ(r.y, 3);
    c->setZoom(1.0);

    // Snapping to objects: 2 units right of the anchor's left edge lands on it, with a vertical guide.
    object_attr_setlong(v, gensym("snaptoobjects"), 1);
    object_attr_setlong(v, gensym("gridsnap"), 1);
    juce::Point<int> at = c->canvasToOwnPoint(42, 107);
    // The point is changed in place. x goes from 42 to the anchor's 40; y stays 107 even with grid
    // snapping on.
    c->adjustDragPosition(details, at);
    EXPECT_EQ(c->ownPointToCanvas(at.toFloat()), juce::Point<double>(40, 107)) << "y is not grid-snapped";
    EXPECT_NE(c->alignmentGuideV, nullptr);
    EXPECT_EQ(c->alignmentGuideH, nullptr);
    // A colour neither snaps nor shows guides.
    const juce::String green = DragRecipient::describeText("color: ff00ff00");
    juce::DragAndDropTarget::SourceDetails colour(green, nullptr, {});
    // The guide from the check above is still there and would fail the test for null below.
    c->removeAlignmentGuides();
    at = c->canvasToOwnPoint(42, 107);
    c->adjustDragPosition(colour, at);
    EXPECT_EQ(c->ownPointToCanvas(at.toFloat()), juce::Point<double>(42, 107));
    EXPECT_EQ(c->alignmentGuideV, nullptr);
    EXPECT_EQ(c->alignmentGuideH, nullptr);
}

// A drop action that frees the box it is given.
struct killer {
    object_header header;
};
// The box is the last argument given to jdrag_add, passed on to the handler, so the action can
// free the very object that is handling the drop.
void *killer_kill(killer *, t_jdrag *, void *, void *, void *box) {
    object_free(box);
    return nullptr;
}

TEST_F(DroppingTest, NamesDroppedOnABoxConnectAMessageBoxToItInOneUndoStep) {
    NEED_DISPLAY();
    t_patcherview *v = open({vbox_json("target", 100, 100)});
    jbox *b = box(p, "target");
    ASSERT_NE(b, nullptr);
    auto ask = [&](t_jdrag *d) {
        jdrag_clearactions(d);
        return long(reinterpret_cast<intptr_t>(object_method(b, gensym("acceptsdrag"), d, v)));
    };
    // An attribute of the box: one action, made by an attribute control.
    t_jdrag *d = files({{"patching_rect", "attribute"}});
    EXPECT_EQ(ask(d), 1);
    ASSERT_EQ(jdrag_actioncount(d), 1);
    EXPECT_STREQ(jdrag_actiondescription(d, 0), "Connect a message box to this object");
    EXPECT_EQ(jdrag_actionmessage(d, 0), gensym("drag_attr_connectmessage"));
    // A name that is neither an attribute nor a method: nothing.
    d = files({{"h53nosuchthing", "message"}});
    EXPECT_EQ(ask(d), 0);
    EXPECT_EQ(jdrag_actioncount(d), 0);
    // A method of the box: a message box connected to inlet 0, undone in one step.
    d = files({{"bringtofront", "message"}});
    ASSERT_EQ(ask(d), 1);
    EXPECT_EQ(jdrag_actionmessage(d, 0), gensym("drag_connectmessage"));
    systimer_settime(4e7);
    const std::vector<jbox *> before = boxes_of(p);
    const long cords = linklist_getsize(p->lines);
    object_method(b, gensym("dragdrop"), d, (void *)v, nullptr, (void *)intptr_t(0), (void *)intptr_t(0));
    jbox *msgbox = added(p, before);
    ASSERT_NE(msgbox, nullptr);
    rect r{};
    jbox_get_patching_rect(msgbox, &r);
    // The drop point was (0, 0), so the place comes from the target at (100, 100): same x, and y
    // 100 - 40 = 60.
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 60) << "40 above the box";
    ASSERT_EQ(linklist_getsize(p->lines), cords + 1);
    // The patcher was loaded with one box and no cords, so index 0 is the new cord.
    auto *cord = static_cast<jpatchline *>(linklist_getindex(p->lines, 0));
    EXPECT_EQ(cord->box1, msgbox);
    EXPECT_EQ(cord->outletnum, 0);
    EXPECT_EQ(cord->box2, b);
    EXPECT_EQ(cord->inletnum, 0);
    jpatchercontroller_undo(p->controller);
    // A single undo has to take back both the box and its cord.
    EXPECT_EQ(boxes_of(p).size(), before.size());
    EXPECT_EQ(linklist_getsize(p->lines), cords);

    // A drop whose action frees the box: the box is not touched afterwards.
    static class_record *kc = nullptr;
    if (!kc) {
        kc = class_new("h53killer", nullptr, nullptr, long(sizeof(killer)), nullptr, 0);
        class_addmethod(kc, as_method(&killer_kill), "killbox", atomtype_cant, 0);
        class_register(gensym("nobox"), kc);
    }
    void *k = object_alloc(kc);
    made.push_back(k);
    d = files({{"x", "file"}});
    jdrag_add(d, k, gensym("killbox"), "Free it", b);
    object_method(b, gensym("dragdrop"), d, (void *)v, nullptr, (void *)intptr_t(0), (void *)intptr_t(0));
    // The lookup goes through the patcher; b now points to a freed object and must not be used
    // again.
    EXPECT_EQ(box(p, "target"), nullptr);
}

TEST_F(DroppingTest, SelectboxOpensTheBoxTextInTheFirstViewOrWaitsForOne) {
    NEED_DISPLAY();
    p = load(patcher_text(
        "", {R"({"box":{"kivclass":"newobj","id":"a","text":"h53placeholder 1","patching_rect":[40,40,120,22]}})"}));
    ASSERT_NE(box(p, "a"), nullptr);
    atom id;
    atom_setsym(&id, gensym("a"));
    object_method_typed(p, gensym("selectbox"), 1, &id, nullptr);
    ASSERT_NE(p->invocations, nullptr) << "kept for the first view";
    EXPECT_EQ(linklist_getsize(p->invocations), 1);
    atom none;
    atom_setsym(&none, gensym("h53nosuchbox"));
    object_method_typed(p, gensym("selectbox"), 1, &none, nullptr);
    EXPECT_EQ(linklist_getsize(p->invocations), 1) << "an unknown box asks nothing";
    // With a view, the box's text opens for editing there.
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 0);
    // selectbox takes either form: the id as a symbol in the first calls, the box object itself
    // here.
    atom b;
    atom_setobj(&b, box(p, "a"));
    object_method_typed(p, gensym("selectbox"), 1, &b, nullptr);
    ASSERT_NE(canvas(v)->getEditingBox(), nullptr);
    EXPECT_EQ(canvas(v)->getEditingBox()->getBox(), box(p, "a"));
}

// A stand-in drop target: records what it is asked.
struct asked {
    object_header header;
};
std::vector<std::string> &questions() {
    static std::vector<std::string> q;
    return q;
}
void *asked_accepts(asked *, t_jdrag *, void *) {
    questions().push_back("acceptsdrag");
    return reinterpret_cast<void *>(1);
}
// The smallest component that can receive drags: getDropTarget names the object to be asked, and
// the test sets it.
struct Recipient : juce::Component, DragRecipient {
    void *target = nullptr;
    void *getDropTarget() override { return target; }
};

TEST_F(DroppingTest, ADescriptionThatIsNoLiveTokenAsksNothingAndColourTextBecomesAColourDrag) {
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("h53asked", nullptr, nullptr, long(sizeof(asked)), nullptr, 0);
        class_addmethod(c, as_method(&asked_accepts), "acceptsdrag", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
    }
    Recipient r;
    r.target = object_alloc(c);
    made.push_back(r.target);
    questions().clear();
    t_jdrag *d = jdrag_reset();
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(d));
    // The token is taken before the reset, so from then on it names a drag that is over, while d
    // itself goes on as the new one.
    const std::string old = jdrag_describe(d);
    jdrag_reset();
    for (const std::string &text : {std::string(address), old, std::string("kivdrag:nope"), std::string("")})
        EXPECT_FALSE(r.isInterestedInDragSource({juce::String(text), nullptr, {}})) << text;
    // The refusal must come before the target is asked; the empty list shows that no message
    // reached it.
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(r.isInterestedInDragSource({juce::String(jdrag_describe(d)), nullptr, {}}));
    EXPECT_EQ(questions(), std::vector<std::string>{"acceptsdrag"});

    // Dragged text: "color:" and AARRGGBB is a colour drag.
    ASSERT_TRUE(r.isInterestedInTextDrag("color: ff00ff00"));
    t_jdrag *g = jdrag_get();
    ASSERT_EQ(jdrag_itemcount(g), 1);
    void *item = jdrag_getobject(g, 0);
    EXPECT_EQ(object_attr_getsym(item, gensym("dragrole")), gensym("color"));
    double rgba[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(item, gensym("color"), 4, rgba), 4);
    // ff00ff00 is alpha ff, red 00, green ff, blue 00, and the attribute holds red, green, blue,
    // alpha: 0, 1, 0, 1.
    EXPECT_EQ(std::vector<double>(rgba, rgba + 4), (std::vector<double>{0, 1, 0, 1}));
    // Other text is a text drag.
    ASSERT_TRUE(r.isInterestedInTextDrag("http://example.org"));
    EXPECT_EQ(object_attr_getsym(jdrag_getobject(jdrag_get(), 0), gensym("dragrole")), gensym("url"));
}

// A message box's text as its `text` attribute holds it (one symbol, or atoms).
std::string message_text(void *b) {
    long n = 0;
    atom *av = nullptr;
    std::string out;
    if (object_attr_getvalueof(b, gensym("text"), &n, &av) == KIV_ERR_NONE && av) {
        if (n == 1 && atom_gettype(av) == atomtype_sym) {
            out = atom_getsym(av)->name;
        } else {
            long size = 0;
            char *text = nullptr;
            if (atom_gettext(n, av, &size, &text, 0) == KIV_ERR_NONE && text) out = text;
            if (text) sysmem_freeptr(text);
        }
    }
    if (av) sysmem_freeptr(av);
    return out;
}

// A dragged attribute as the inspector offers one: its name, message name,
// format, current values and whether it goes through `sendbox`.
struct attritem {
    object_header header;
    symbol *dragrole;
    long sendbox;
};
// The name "size" given here and the message name "setsize" below differ, so the text of a message
// box shows which of the two an action used.
void *attritem_getname(attritem *, symbol **out) {
    if (out) *out = gensym("size");
    return nullptr;
}
void *attritem_getmsgname(attritem *, symbol **out) {
    if (out) *out = gensym("setsize");
    return nullptr;
}
void *attritem_getformat(attritem *, long *n, atom **av) {
    *n = 2;
    *av = static_cast<atom *>(sysmem_newptr(2 * sizeof(atom)));
    // The atoms are built by hand as placeholders numbered from 1, which read as "$1 $2" in a
    // message box.
    for (long k = 0; k < 2; k++) {
        (*av)[k].tag = atomtype_dollar;
        (*av)[k].value.l = k + 1;
    }
    return nullptr;
}
void *attritem_getcurrentvalue(attritem *, long *n, atom **av) {
    *n = 2;
    *av = static_cast<atom *>(sysmem_newptr(2 * sizeof(atom)));
    atom_setlong(*av, 3);
    atom_setlong(*av + 1, 4);
    return nullptr;
}
void *attritem_sendboxattr(attritem *x, long *flag) {
    if (flag) *flag = x->sendbox;
    return nullptr;
}

// The message boxes the Alt-drop menu of a dragged attribute offers, one per
// action: the message name, with the format's placeholders, or the name with
// its current values; an attribute of the box itself goes through `sendbox`.
TEST_F(DroppingTest, AttributeDropsMakeTheirMessageBoxes) {
    NEED_DISPLAY();
    static class_record *c = nullptr;
    if (!c) {
        c = class_new("h72attritem", nullptr, nullptr, long(sizeof(attritem)), nullptr, 0);
        class_addmethod(c, as_method(&attritem_getname), "getname", atomtype_cant, 0);
        class_addmethod(c, as_method(&attritem_getmsgname), "getmsgname", atomtype_cant, 0);
        class_addmethod(c, as_method(&attritem_getformat), "getformat", atomtype_cant, 0);
        class_addmethod(c, as_method(&attritem_getcurrentvalue), "getcurrentvalue", atomtype_cant, 0);
        class_addmethod(c, as_method(&attritem_sendboxattr), "sendboxattr", atomtype_cant, 0);
        // Registered as an attribute so that the item's role can be read by name, as the tests
        // above do with `dragrole`.
        class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(attritem, dragrole))));
        class_register(gensym("nobox"), c);
    }
    t_patcherview *v = open();
    // The two actions without values use the message name: "setsize" and "setsize $1 $2". The one
    // with values uses the plain name, "size 3 4". With sendbox at 1 the word "sendbox" goes in
    // front and the rest stays the same.
    struct Case {
        const char *action;
        long sendbox;
        const char *text;
    } cases[] = {
        {"drag_attr_noargs", 0, "setsize"},
        {"drag_attr_dollarargs", 0, "setsize $1 $2"},
        {"drag_attr_values", 0, "size 3 4"},
        {"drag_attr_noargs", 1, "sendbox setsize"},
        {"drag_attr_values", 1, "sendbox size 3 4"},
    };
    for (const Case &k : cases) {
        auto *item = static_cast<attritem *>(object_alloc(c));
        item->dragrole = gensym("attribute");
        item->sendbox = k.sendbox;
        t_jdrag *d = jdrag_reset();
        jdrag_additem(d, item, 0);
        const std::vector<jbox *> before = boxes_of(p);
        // The action as the Alt-drop menu's choice runs it.
        jdrag_clearactions(d);
        // Added directly instead of through acceptsdrag, so each action can be run alone and
        // without a menu.
        jdrag_add_ext(d, p, gensym(k.action), "", nullptr, 0);
        object_method(p, gensym("dragdrop"), d, (void *)v, nullptr, (void *)intptr_t(40), (void *)intptr_t(40));
        jbox *b = added(p, before);
        ASSERT_NE(b, nullptr) << k.action;
        EXPECT_EQ(object_classname(b), gensym("message")) << k.action;
        EXPECT_EQ(message_text(b), k.text) << k.action << " " << k.sendbox;
        jdrag_reset();
    }
}

// A colour dropped on the patcher background is one undo step: the patcher
// reads as changed, and Undo brings the old colour back.
TEST_F(DroppingTest, AColourDroppedOnTheBackgroundIsAnUndoableChange) {
    NEED_DISPLAY();
    t_patcherview *v = open();
    double before[4] = {};
    object_attr_getdouble_array(p, gensym("editing_bgcolor"), 4, before);
    ASSERT_EQ(object_attr_getlong(p, gensym("dirty")), 0);
    jdrag_startcolordrag(0.25, 0.5, 0.75, 1.0, gensym("swatch"));
    t_jdrag *d = jdrag_get();
    drop_with(d, v, "drag_color_editingbg", 10, 10);
    double after[4] = {};
    object_attr_getdouble_array(p, gensym("editing_bgcolor"), 4, after);
    const double want[3] = {0.25, 0.5, 0.75};
    // The tolerance is one step of an 8-bit colour channel: 0.25 kept as 64/255 reads back as
    // about 0.251.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after[k], want[k], 1.0 / 255) << k;
    EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 1);
    ASSERT_EQ(jpatchercontroller_canundo(p->controller), 1);
    jpatchercontroller_undo(p->controller);
    object_attr_getdouble_array(p, gensym("editing_bgcolor"), 4, after);
    // Compared exactly, without the tolerance used above: undo has to bring back the very values
    // read before the drop.
    EXPECT_EQ(std::vector<double>(after, after + 4), std::vector<double>(before, before + 4));
    EXPECT_EQ(object_attr_getlong(p, gensym("dirty")), 0);
    jdrag_reset();
}

// A box's drop roles: `box` (and the roles its object adds) where the
// patcher is edited; in a locked view, only the locked roles, here none.
TEST_F(DroppingTest, ABoxsDropRolesFollowTheViewOfTheDrop) {
    NEED_DISPLAY();
    t_patcherview *v = open({vbox_json("a", 40, 40)});
    jbox *b = box(p, "a");
    ASSERT_NE(b, nullptr);
    long n = 0;
    atom *av = nullptr;
    // The attribute is answered for the view in dropview, so it is set by hand before asking.
    b->dropview = v;
    ASSERT_EQ(object_attr_getvalueof(b, gensym("droprole"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getsym(av), gensym("box"));
    if (av) sysmem_freeptr(av);
    object_attr_setlong(v, gensym("locked"), 1);
    // Both are reset because the result of the next call is not checked: if it writes nothing, the
    // count is 0 and no old pointer is freed twice.
    n = 0;
    av = nullptr;
    object_attr_getvalueof(b, gensym("droprole"), &n, &av);
    EXPECT_EQ(n, 0);
    if (av) sysmem_freeptr(av);
    // The box must not keep pointing at a view that may go away after the test.
    b->dropview = nullptr;
}

}  // namespace
}  // namespace kiv::test
