// The controller's clipboard commands over the in-memory clipboard: where
// pasted and duplicated boxes land, that their cords come along, that each
// command is one undo entry, and the scripting form of duplicate.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "boxfixture.h"
#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "os/clipboard.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "boxes/prototypes.h"
#include "kiv/prototypes.h"
#include "patcher/boxqueries.h"

namespace kiv::test {
namespace {

// Drives a patcher's controller through clipboard and restructuring commands and checks the boxes,
// cords and undo entries that result. The fixture registers two small box classes, then builds a
// fresh patcher for each test holding two boxes joined by one cord. Commands go to the controller
// as messages or direct calls; helpers then re-read boxes and cords from the patcher, and new
// boxes are found by comparison with a snapshot taken before the command. Undo depth is compared
// as a difference. A box that may have been replaced is looked up again by id, since its old
// pointer may no longer be valid.
struct ccobj {
    object_header header;
    void *proxy;
    int32_t inletnum;
    void *out;
};
class_record *g_cc = nullptr, *g_other = nullptr;
// Shared by both constructors, so the two classes differ in name alone. The proxy adds a second
// inlet, number 1, beside the object's own inlet 0, and there is one outlet. Cords made on one
// class therefore still fit after a box is retyped into the other.
void *make_cc(class_record *c) {
    auto *x = static_cast<ccobj *>(object_alloc(c));
    if (!x) return nullptr;
    x->proxy = proxy_new(x, 1, &x->inletnum);
    x->out = outlet_new(x, nullptr);
    return x;
}
void *ccobj_new(symbol *, long, atom *) { return make_cc(g_cc); }
void *ccother_new(symbol *, long, atom *) { return make_cc(g_other); }
// Releases the proxy made in make_cc. The null check covers an instance whose proxy was not
// created.
void ccobj_free(ccobj *x) {
    if (x->proxy) proxy_delete(x->proxy);
}

class ControllerClipboardTest : public ::testing::Test {
protected:
    // Leaves every test with the same start: a at (10, 10), b at (10, 60), each 50 by 22, and a
    // cord from a's outlet 0 to b's inlet 0. The expected corners and cord counts in the tests are
    // worked out from these numbers.
    void SetUp() override {
        boxes_start();
        // The class pointers are globals that outlive each fixture instance, so the registration
        // runs for the first test and is skipped afterwards.
        if (!g_cc) {
            g_cc = class_new("ccobj", as_method(&ccobj_new), as_method(&ccobj_free), long(sizeof(ccobj)), nullptr,
                             atomtype_gimme, 0);
            class_register(gensym("box"), g_cc);
            // Another class of the same shape, for retyping.
            g_other = class_new("ccother", as_method(&ccother_new), as_method(&ccobj_free), long(sizeof(ccobj)),
                                nullptr, atomtype_gimme, 0);
            class_register(gensym("box"), g_other);
        }
        // The in-memory clipboard is chosen and emptied before any command runs, so a test neither
        // reads nor changes the desktop's clipboard, and content from an earlier test cannot be
        // pasted.
        os::clipboard_use_fake(true);
        os::clipboard_fake_reset();
        p = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(p, nullptr);
        c = static_cast<jpatchercontroller *>(p->controller);
        ASSERT_NE(c, nullptr);
        a = make("obj-1", 10, 10);
        b = make("obj-2", 10, 60);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        jpatchercontroller_connectobjects(c, a, 0, b, 0, gensym("connect"));
        ASSERT_EQ(cords(), 1);
    }
    // Clears the clipboard and the collected posts as well as the patcher, because those two are
    // shared by all the tests and would otherwise carry over into the next one.
    void TearDown() override {
        object_free(p);
        os::clipboard_fake_reset();
        clear_posts();
    }
    // Builds a box from a JSON description through the controller. The text and id are inserted
    // without escaping and the whole string must fit in 256 bytes, so keep both short and free of
    // quotes and backslashes. The dictionary still belongs to this function after the call and is
    // freed here.
    jbox *make(const char *id, double x, double y, const char *text = "ccobj") {
        char json[256];
        std::snprintf(json, sizeof json,
                      R"({"kivclass":"newobj","text":"%s","id":"%s","patching_rect":[%g,%g,50,22]})", text, id, x, y);
        dictionary *d = dictionary_fromjsonstring(json);
        void *box = jpatchercontroller_createobject(c, d, 0);
        object_free(d);
        return static_cast<jbox *>(box);
    }
    std::vector<jbox *> boxes() const {
        std::vector<jbox *> out;
        for (void *x = jpatcher_get_firstobject(p); x; x = jbox_get_nextobject(x)) out.push_back(static_cast<jbox *>(x));
        return out;
    }
    long cords() const {
        long n = 0;
        for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) ++n;
        return n;
    }
    // Sends a message to the controller and returns its result as a number. A selector the
    // controller does not understand also gives 0, so a 0 by itself does not prove that the
    // command ran; tests back it up by looking at boxes or undo entries.
    long send(const char *sel, std::vector<atom> av) {
        atom rv;
        atom_setlong(&rv, 0);
        void *r = nullptr;
        if (messlist_entry *e = object_mess_valid(c, gensym(sel)))
            r = typedmess_call(c, e, gensym(sel), short(av.size()), av.data());
        return long(intptr_t(r));
    }
    static std::vector<atom> objs(std::vector<jbox *> v) {
        std::vector<atom> out;
        for (jbox *x : v) {
            atom t;
            atom_setobj(&t, x);
            out.push_back(t);
        }
        return out;
    }
    // The top-left corner of the boxes made since `before`.
    std::pair<double, double> corner_of_new(const std::vector<jbox *> &before) {
        double x = 1e9, y = 1e9;
        for (jbox *box : boxes())
            if (std::find(before.begin(), before.end(), box) == before.end()) {
                x = std::min(x, box->patching_rect.x);
                y = std::min(y, box->patching_rect.y);
            }
        return {x, y};
    }
    // Counts the entries on the undo stack. Tests save this number just before a command and
    // compare the difference, so it does not matter what building the fixture has put there.
    long undos() const { return linklist_getsize(c->undo->undostack); }

    jpatcher *p = nullptr;
    jpatchercontroller *c = nullptr;
    jbox *a = nullptr, *b = nullptr;
};

TEST_F(ControllerClipboardTest, ThreePastesAfterACopyLandFifteenThirtyAndFortyFiveAway) {
    send("copy", objs({a, b}));
    EXPECT_EQ(clipboard_getdatatypes(), CLIPBOARD_TEXT | CLIPBOARD_PATCHER);
    for (int k = 1; k <= 3; ++k) {
        // The snapshot is renewed on every pass, so the corner measured belongs to the latest
        // paste and not to the earlier ones. With a at (10, 10) the three corners are (25, 25),
        // (40, 40) and (55, 55).
        const auto before = boxes();
        const long entries = undos();
        send("paste", {});
        EXPECT_EQ(boxes().size(), before.size() + 2);
        EXPECT_EQ(corner_of_new(before), std::make_pair(10.0 + 15 * k, 10.0 + 15 * k)) << k;
        EXPECT_EQ(cords(), 1 + k);  // the cord between them came along
        EXPECT_EQ(undos(), entries + 1);
    }
    // One undo takes the last paste away.
    jpatchercontroller_undo(c);
    // Three pastes brought the patcher to 8 boxes and 4 cords; undoing one removes two boxes and
    // one cord.
    EXPECT_EQ(boxes().size(), 6u);
    EXPECT_EQ(cords(), 3);
}

// The patcher's boxes and cords as JSON text, to compare whole states.
std::string contents_json(jpatcher *p) {
    dictionary *d = dictionary_new();
    jpatcher_writeboxes(p, d, 0);
    jpatcher_writelines(p, d, 0);
    sysmem_handle *h = nullptr;
    std::string out;
    if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h && h->data) out = h->data;
    if (h) sysmem_freehandle(h);
    object_free(d);
    return out;
}

// A paste records its boxes from the pasted entries: undoing and redoing it
// gives back exactly what the paste made (ids renamed where they clashed,
// places moved by the paste point, the stacking order, the cords).
TEST_F(ControllerClipboardTest, UndoingAndRedoingPastesGivesBackWhatThePastesMade) {
    send("copy", objs({a, b}));
    // Entry 0 is the state before any paste, and entry k is the state after k pastes.
    std::vector<std::string> after{contents_json(p)};
    for (int k = 0; k < 3; ++k) {
        send("paste", {});
        after.push_back(contents_json(p));
    }
    // The decrement happens in the condition, so the body sees k as 2, 1, 0. Undoing the third
    // paste must give after[2], and undoing the first must give after[0], the state with nothing
    // pasted. The message adds 1 to name the paste being undone.
    for (int k = 3; k-- > 0;) {
        jpatchercontroller_undo(c);
        EXPECT_EQ(contents_json(p), after[size_t(k)]) << "undoing paste " << k + 1;
    }
    for (int k = 1; k <= 3; ++k) {
        jpatchercontroller_redo(c);
        EXPECT_EQ(contents_json(p), after[size_t(k)]) << "redoing paste " << k;
    }
}

TEST_F(ControllerClipboardTest, CutThenPastePutsTheBoxesBackWhereTheyWere) {
    send("cut", objs({a, b}));
    EXPECT_TRUE(boxes().empty());
    send("paste", {});
    ASSERT_EQ(boxes().size(), 2u);
    // After the cut the patcher is empty, so every box counts as new and an empty list serves as
    // the snapshot. The corner is a's original place: the first paste after a cut is not shifted
    // by 15, unlike the first paste after a copy.
    EXPECT_EQ(corner_of_new({}), std::make_pair(10.0, 10.0));
    EXPECT_EQ(cords(), 1);
}

TEST_F(ControllerClipboardTest, CompressedCopiesPasteTheSame) {
    send("copycompressed", objs({a, b}));
    // The handle starts empty and clipboard_gettext fills it. The test owns it and must free it.
    sysmem_handle *h = sysmem_newhandle(0);
    clipboard_gettext(nullptr, h);
    EXPECT_EQ(compression_iscompressedjson(h->data, long(std::strlen(h->data))), 1);
    sysmem_freehandle(h);
    const auto before = boxes();
    send("paste", {});
    EXPECT_EQ(corner_of_new(before), std::make_pair(25.0, 25.0));
    EXPECT_EQ(cords(), 2);
}

// Pasted compressed text from mail: one that inflates to text that is not
// UTF-8 pastes what it holds without reading past it; one whose length prefix
// is damaged, or that would inflate past the cap, pastes nothing and says so.
TEST_F(ControllerClipboardTest, DamagedOrHostileCompressedTextPastesSafely) {
    // Turns JSON into the marked, compressed form found in copied text, so that each case below
    // can begin from well-formed input and then wrap or alter it.
    auto marked = [](const std::string &json) {
        sysmem_handle *h = sysmem_newhandle(0);
        compression_compressjson(json.data(), long(json.size()), h);
        std::string out = h->data;
        sysmem_freehandle(h);
        return out;
    };
    // The byte 0xC3 opens a two-byte UTF-8 sequence but a space follows it, and 0xFF cannot occur
    // in UTF-8 at all. They are joined on from an ordinary string literal because a raw literal
    // would keep the backslashes as text.
    const std::string one = std::string(R"({"boxes":[{"box":{"kivclass":"newobj","text":"ccobj caf)") + "\xC3 \xFF" +
                            R"(","id":"obj-9","patching_rect":[10,200,60,22]}}]})";
    os::clipboard_fake_put_text("Here it is:\n" + marked(one) + "\nbye");
    clear_posts();
    auto before = boxes();
    send("paste", {});
    // Accepts either outcome, no box or one box; what matters is that the paste returns without
    // making more than the text describes.
    EXPECT_LE(boxes().size(), before.size() + 1);

    std::string damaged = marked(R"({"boxes":[]})");
    // The 12 skips the ten dashes and the line break of two characters that end the opening
    // marker, so `at` is where the encoded data starts. That data begins with its length in
    // decimal and a dot. The replacement swaps just the digits for 4294967295, the largest 32-bit
    // unsigned value, and leaves the encoded bytes after the dot alone.
    const size_t at = damaged.find("----------\r\n") + 12;
    damaged.replace(at, damaged.find('.', at) - at, "4294967295");
    os::clipboard_fake_put_text(damaged);
    before = boxes();
    send("paste", {});
    EXPECT_EQ(boxes().size(), before.size());

    juce::MemoryOutputStream packed;
    {
        // The compressor writes out its remaining data when it is destroyed, so the inner block
        // must close before `packed` is read. Without it the stream would be cut short and the
        // test would no longer reach the size limit.
        juce::GZIPCompressorOutputStream z(packed, 1);  // quick: the same bytes compress well at any level
        // One byte more than the limit, the smallest size that must be refused. The expected post
        // below spells the limit out as 33554432, so changing the constant means changing that
        // text too.
        const std::string spaces(size_t(COMPRESSION_MAX_INFLATED) + 1, ' ');
        z.write(spaces.data(), spaces.size());
    }
    os::clipboard_fake_put_text(std::string(COMPRESSION_BEGIN_MARKER) + "\r\n" +
                                packed.getMemoryBlock().toBase64Encoding().toStdString() + "\r\n" +
                                COMPRESSION_END_MARKER + "\r\n");
    clear_posts();
    send("paste", {});
    EXPECT_EQ(boxes().size(), before.size());
    EXPECT_TRUE(has_post(drain_posts(), "compressed patcher text inflates to more than 33554432 bytes: not read", 1));
}

// Old patcher text reuses this patcher for its "#N vpatcher" line and makes
// its boxes and cord here; a line to any other receiver is refused.
TEST_F(ControllerClipboardTest, OldPatcherTextPastesIntoThePatcherThroughTheLoadersFilter) {
    // Two boxes at (50, 50) and (50, 100) with a cord from the first to the second, plus a message
    // to "max" that must be refused without stopping the paste.
    os::clipboard_fake_put_text(
        "#N vpatcher 10 59 610 459;\r#P newex 50 50 60 196617 ccobj;\r#P newex 50 100 60 196617 ccobj;\r"
        "#P connect 0 0 1 0;\rmax quit;\r#P pop;\r");
    EXPECT_EQ(clipboard_getdatatypes(), CLIPBOARD_TEXT | CLIPBOARD_OLDPATCHER);
    clear_posts();
    const long entries = undos();
    for (int k = 0; k < 2; ++k) {
        const auto before = boxes();
        send("paste", {});
        EXPECT_EQ(boxes().size(), before.size() + 2) << k;
        // The first paste uses the places written in the text, (50, 50), and the second lands at
        // (65, 65). The shift starts one paste later than it does after a copy.
        EXPECT_EQ(corner_of_new(before), std::make_pair(50.0 + 15 * k, 50.0 + 15 * k)) << k;
        EXPECT_EQ(cords(), 2 + k);
    }
    const auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "old-format patcher text: message to \"max\" refused"));
    EXPECT_EQ(undos(), entries + 2);
    jpatchercontroller_undo(c);
    jpatchercontroller_undo(c);
    EXPECT_EQ(boxes().size(), 2u);
    EXPECT_EQ(cords(), 1);
    // Prose that only mentions "#N" later on is text, and pastes nothing.
    os::clipboard_fake_put_text("see #N vpatcher 1 2 3 4;");
    send("paste", {});
    EXPECT_EQ(boxes().size(), 2u);
}

// Placing at the point is done for a view (a windowless one here).
TEST_F(ControllerClipboardTest, PastingAtAPointPutsTheTopLeftCornerThere) {
    // Makes sure JUCE's message manager exists before the view is created.
    juce::MessageManager::getInstance();
    atom va[2];
    atom_setobj(&va[0], p);
    atom_setsym(&va[1], gensym(""));
    void *view = object_new_typed(gensym("nobox"), gensym("patcherview"), 2, va);
    ASSERT_NE(view, nullptr);
    jpatchercontroller_setpatcherview(c, view);
    send("copy", objs({a, b}));
    auto before = boxes();
    const long first = undos();
    // The copied pair's corner is a's (10, 10), so both boxes move by 190 across and 290 down. The
    // checks after it also require the stored paste point and the offset flag to be back at 0, so
    // the chosen point does not leak into a later paste.
    jpatchercontroller_pasteat(c, 200, 300);
    EXPECT_EQ(undos(), first + 1);
    EXPECT_EQ(corner_of_new(before), std::make_pair(200.0, 300.0));
    EXPECT_EQ(cords(), 2);
    EXPECT_EQ(p->pastepoint.x, 0);
    EXPECT_EQ(c->disableoffset, 0);
    // A registered dictionary pastes the same way; a missing name is posted.
    dictionary *d = dictionary_fromjsonstring(
        R"({"boxes":[{"box":{"id":"obj-9","kivclass":"newobj","text":"ccobj","patching_rect":[5,5,50,22]}}],"lines":[]})");
    symbol *name = gensym("pasted_here");
    // Registering makes the dictionary findable by name, which is how the controller gets at it.
    // It is unregistered before being freed so that the name does not lead to a freed object.
    ASSERT_NE(dictobj_register(d, &name), nullptr);
    before = boxes();
    const long entries = undos();
    EXPECT_EQ(jpatchercontroller_pastenameddictat(c, name, 400, 40), 0);
    EXPECT_EQ(boxes().size(), before.size() + 1);
    EXPECT_EQ(corner_of_new(before), std::make_pair(400.0, 40.0));
    EXPECT_EQ(undos(), entries + 1);
    dictobj_unregister(d);
    object_free(d);
    clear_posts();
    EXPECT_EQ(jpatchercontroller_pastenameddictat(c, gensym("no_such_dict"), 0, 0), -1);
    EXPECT_TRUE(has_post(drain_posts(), "no dict for no_such_dict"));
    // The controller outlives this view, so it is detached first; otherwise the controller would
    // keep a pointer to freed memory.
    jpatchercontroller_setpatcherview(c, nullptr);
    object_free(view);
}

// A prototype of the box's class replaces the box (keeping its id) as one
// step named after it, read from a dictionary file or from old patcher text.
TEST_F(ControllerClipboardTest, ApplyingAPrototypeReplacesTheBoxAsOneNamedStep) {
    TempFolder paths;
    const short dir = paths.add_folder("protos");
    // The folder is named after the class whose prototypes it holds, and a file's name without its
    // extension is the prototype's name, as in "Wide" and "Old" below.
    std::filesystem::create_directories(paths.folder(dir) + "/ccobj");
    std::ofstream(paths.folder(dir) + "/ccobj/Wide.kivproto")
        << R"({"boxes":[{"box":{"kivclass":"newobj","text":"ccother","patching_rect":[0,0,90,22]}}],"lines":[]})";
    std::ofstream(paths.folder(dir) + "/ccobj/Old.txt") << "#P newex 10 10 70 196617 ccother;\n";
    prototypes_scan({dir});
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("applyprototype"), &label);
    const auto class_of = [this](const char *id) {
        jbox *x = jpatcher_getboxbyid(p, gensym(id));
        return x ? object_classname(jbox_get_object(x))->name : std::string("<none>");
    };
    // A width of -1 means the width is not checked for that case. For "Wide" the replaced box must
    // take the prototype's width of 90 in place of the 50 it was made with.
    struct Case {
        const char *id, *prototype;
        double width;
    } cases[] = {{"obj-1", "Wide", 90}, {"obj-2", "Old", -1}};
    for (const Case &k : cases) {
        const long entries = undos();
        // The call returns -1 here and also for the missing prototype further down, so the result
        // does not tell success from failure. The class of the box and the number of undo entries
        // do.
        EXPECT_EQ(jpatchercontroller_applyprototype(c, jpatcher_getboxbyid(p, gensym(k.id)), gensym(k.prototype)), -1);
        EXPECT_EQ(class_of(k.id), "ccother") << k.prototype;
        if (k.width > 0) {
            EXPECT_EQ(jpatcher_getboxbyid(p, gensym(k.id))->patching_rect.width, k.width);
        }
        EXPECT_EQ(undos(), entries + 1);
        // The step's name is the label followed by the prototype's name in brackets, for example
        // the label and then " (Wide)". The plain word is used if no label was found.
        EXPECT_EQ(std::string(jpatchercontroller_topundoname(c)),
                  std::string(label ? label : "applyprototype") + " (" + k.prototype + ")");
        jpatchercontroller_undo(c);
        EXPECT_EQ(class_of(k.id), "ccobj") << k.prototype;
        EXPECT_EQ(cords(), 1);
        jpatchercontroller_redo(c);
        EXPECT_EQ(class_of(k.id), "ccother") << k.prototype;
    }
    const long entries = undos();
    // An unknown prototype must leave no entry on the undo stack, or the user would get an Undo
    // that does nothing.
    EXPECT_EQ(jpatchercontroller_applyprototype(c, boxes().front(), gensym("Missing")), -1);
    EXPECT_EQ(undos(), entries);
    prototypes_clear();
}

TEST_F(ControllerClipboardTest, DuplicateLandsFifteenAwayEachTimeAndLeavesTheClipboardAlone) {
    os::clipboard_fake_put_text("unrelated");
    auto before = boxes();
    send("duplicate", objs({a}));
    EXPECT_EQ(corner_of_new(before), std::make_pair(25.0, 25.0));
    jbox *copy = nullptr;
    for (jbox *x : boxes())
        if (std::find(before.begin(), before.end(), x) == before.end()) copy = x;
    ASSERT_NE(copy, nullptr);
    before = boxes();
    // Duplicating the copy, which sits at (25, 25), gives (40, 40): the distance is counted from
    // the box being duplicated. The paste point stays at 0, so duplicating does not disturb where
    // the next paste goes.
    send("duplicate", objs({copy}));
    EXPECT_EQ(corner_of_new(before), std::make_pair(40.0, 40.0));
    EXPECT_EQ(p->pastepoint.x, 0);
    sysmem_handle *h = sysmem_newhandle(0);
    clipboard_gettext(nullptr, h);
    EXPECT_STREQ(h->data, "unrelated");
    sysmem_freehandle(h);
    // With no boxes given, the command reports -1.
    EXPECT_EQ(send("duplicate", {}), -1);
}

TEST_F(ControllerClipboardTest, ScriptDuplicateDuplicatesThroughTheController) {
    // The script message finds its box by scripting name, so the box needs one first.
    object_attr_setsym(a, gensym("varname"), gensym("first"));
    const auto before = boxes();
    atom av[2];
    atom_setsym(&av[0], gensym("duplicate"));
    atom_setsym(&av[1], gensym("first"));
    typedmess(p, gensym("script"), 2, av);
    EXPECT_EQ(boxes().size(), before.size() + 1);
    EXPECT_EQ(corner_of_new(before), std::make_pair(25.0, 25.0));
}

// Gives the class of the object inside the box with this id, or null if there is no such box or it
// holds no object. Symbols are unique per name, so tests can compare the pointers with gensym.
symbol *class_at(jpatcher *p, const char *id) {
    jbox *b = jpatcher_getboxbyid(p, gensym(id));
    void *o = b ? jbox_get_object(b) : nullptr;
    return o ? object_classname(o) : nullptr;
}

TEST_F(ControllerClipboardTest, RetypingIntoAnotherClassIsOneStepThatUndoesWithItsCords) {
    // Follows the order of typing in a box: capture it, change the text in its field, then send
    // entertext to commit. The commit is what turns the box into another class and adds the entry.
    // The box is checked by id afterwards because `a` may no longer point at it.
    ASSERT_EQ(jpatchercontroller_capturebox(c, a), 0);
    textfield_settext(jbox_get_textfield(a), "ccother");
    const long entries = undos();
    atom av[2];
    atom_setobj(&av[0], a);
    atom_setlong(&av[1], 0);
    send("entertext", {av[0], av[1]});
    EXPECT_EQ(undos(), entries + 1);
    EXPECT_EQ(class_at(p, "obj-1"), gensym("ccother"));
    EXPECT_EQ(cords(), 1);
    jpatchercontroller_undo(c);
    EXPECT_EQ(class_at(p, "obj-1"), gensym("ccobj"));
    EXPECT_EQ(cords(), 1);
    jpatchercontroller_redo(c);
    EXPECT_EQ(class_at(p, "obj-1"), gensym("ccother"));
    EXPECT_EQ(cords(), 1);
}

// A box group (kept where a view shows the patcher) survives its member being
// replaced or retyped into another object, and undo and redo keep it whole.
TEST_F(ControllerClipboardTest, BoxGroupsSurviveReplacingAndRetypingAMember) {
    juce::MessageManager::getInstance();
    atom va[2];
    atom_setobj(&va[0], p);
    atom_setsym(&va[1], gensym(""));
    void *view = object_new_typed(gensym("nobox"), gensym("patcherview"), 2, va);
    ASSERT_NE(view, nullptr);
    // Finds obj-1 again by id, since it is replaced during the test, while b stays the same box
    // and can be compared by pointer. The member array handed back must be freed here. Requiring
    // exactly two members catches a group that kept a stale entry beside the new one.
    const auto grouped_with_b = [this] {
        jbox *now = jpatcher_getboxbyid(p, gensym("obj-1"));
        long n = 0;
        atom *av = nullptr;
        if (!now || jboxgroup_findforbox(now, &n, &av) != 0) return false;
        bool has_b = false;
        for (long i = 0; i < n; i++) has_b |= atom_getobj(&av[i]) == b;
        sysmem_freeptr(av);
        return n == 2 && has_b;
    };
    atom members[2];
    atom_setobj(&members[0], a);
    atom_setobj(&members[1], b);
    ASSERT_EQ(jpatcher_addboxgroup(view, p, 2, members), 0);
    // The passes build on each other: the first ends, after its redo, with obj-1 as a ccother, so
    // the second types "ccobj" to force another change of class.
    for (const char *how : {"replace", "typing"}) {
        jbox *first = jpatcher_getboxbyid(p, gensym("obj-1"));
        const long entries = undos();
        if (std::string(how) == "replace") {
            dictionary *d = dictionary_fromjsonstring(
                R"({"boxes":[{"box":{"kivclass":"newobj","text":"ccother","patching_rect":[10,10,50,22]}}]})");
            // The transaction gathers what the replace records into one entry, which the count
            // below relies on.
            jpatchercontroller_begintransaction(c, "replace");
            atom av[3];
            atom_setlong(&av[0], 0);
            atom_setobj(&av[1], d);
            atom_setobj(&av[2], first);
            send("replace", {av[0], av[1], av[2]});
            jpatchercontroller_endtransaction(c);
            object_free(d);
        } else {
            ASSERT_EQ(jpatchercontroller_capturebox(c, first), 0);
            textfield_settext(jbox_get_textfield(first), "ccobj");
            atom av[2];
            atom_setobj(&av[0], first);
            atom_setlong(&av[1], 0);
            send("entertext", {av[0], av[1]});
        }
        EXPECT_EQ(undos(), entries + 1) << how;
        EXPECT_EQ(class_at(p, "obj-1"), gensym(std::string(how) == "replace" ? "ccother" : "ccobj")) << how;
        EXPECT_TRUE(grouped_with_b()) << how;
        jpatchercontroller_undo(c);
        EXPECT_TRUE(grouped_with_b()) << how << " undone";
        jpatchercontroller_redo(c);
        EXPECT_TRUE(grouped_with_b()) << how << " redone";
    }
    // The view is freed before TearDown frees the patcher it shows.
    object_free(view);
}

TEST_F(ControllerClipboardTest, PasteReplaceWithAnEmptyClipboardLeavesNoEntry) {
    const long entries = undos();
    // SetUp emptied the clipboard, so there is nothing to put in place of the box. The command
    // must report a nonzero result and leave both the boxes and the undo stack as they were.
    EXPECT_NE(send("pastereplace", objs({a})), 0);
    EXPECT_EQ(undos(), entries);
    EXPECT_EQ(boxes().size(), 2u);
}

TEST_F(ControllerClipboardTest, PasteReplaceSwapsTheBoxKeepingItsIdAndOneUndoBringsItBack) {
    // A copied box of another text replaces obj-2, which keeps its id and cord.
    jbox *other = make("obj-3", 200, 200, "ccobj two");
    send("copy", objs({other}));
    const long entries = undos();
    send("pastereplace", objs({b}));
    EXPECT_EQ(undos(), entries + 1);
    jbox *now = jpatcher_getboxbyid(p, gensym("obj-2"));
    ASSERT_NE(now, nullptr);
    // The copied box took its place (its record may reuse the replaced one's memory).
    EXPECT_STREQ(textfield_getptr(jbox_get_textfield(now)), "ccobj two");
    EXPECT_EQ(cords(), 1);
    jpatchercontroller_undo(c);
    jbox *back = jpatcher_getboxbyid(p, gensym("obj-2"));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(textfield_getptr(jbox_get_textfield(back)), "ccobj");
    EXPECT_EQ(cords(), 1);
    jpatchercontroller_redo(c);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("obj-2")), nullptr);
    EXPECT_EQ(cords(), 1);
}

TEST_F(ControllerClipboardTest, EncapsulatingABoxWithOneCordInAndOneOutIsOneUndoStep) {
    jbox *d = make("obj-3", 10, 110);
    // Completes the chain a -> b -> obj-3, so the box being encapsulated has one cord on each
    // side.
    jpatchercontroller_connectobjects(c, b, 0, d, 0, gensym("connect"));
    const long entries = undos();
    send("encapsulate", objs({b}));
    EXPECT_EQ(undos(), entries + 1);
    std::vector<jbox *> now = boxes();
    ASSERT_EQ(now.size(), 3u);
    // Found by elimination: a and obj-3 are not moved and keep their addresses, so the remaining
    // box is the new one holding the subpatcher.
    jbox *pbox = nullptr;
    for (jbox *x : now)
        if (x != a && x != d) pbox = x;
    ASSERT_NE(pbox, nullptr);
    void *sub = jbox_get_object(pbox);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(object_classname(sub), gensym("jpatcher"));
    EXPECT_EQ(cords(), 2);  // a -> p -> obj-3
    // Inside: the moved box, an inlet 60 above it and an outlet 60 below it,
    // both left of its x by the inletinset.
    const double inset = static_cast<jpatcher *>(p)->inletinset;
    long inlets = 0, outlets = 0, inner = 0;
    for (void *x = jpatcher_get_firstobject(sub); x; x = jbox_get_nextobject(x)) {
        auto *ib = static_cast<jbox *>(x);
        // Asks for the class of the box itself, not of an object inside it. Inlets and outlets are
        // box classes of their own, so the moved box falls through to the last branch.
        symbol *cls = object_classname(ib);
        if (cls == gensym("inlet")) {
            ++inlets;
            EXPECT_DOUBLE_EQ(ib->patching_rect.y, 60.0 - 60);
            EXPECT_NEAR(ib->patching_rect.x, 10 - inset, 1e-4);
        } else if (cls == gensym("outlet")) {
            ++outlets;
            // The box's top at 60, its height of 22 and the gap of 60 put the outlet at 142.
            EXPECT_DOUBLE_EQ(ib->patching_rect.y, 60.0 + 22 + 60);
        } else {
            ++inner;
        }
    }
    EXPECT_EQ(inlets, 1);
    EXPECT_EQ(outlets, 1);
    EXPECT_EQ(inner, 1);
    long innercords = 0;
    for (void *l = jpatcher_get_firstline(sub); l; l = jpatchline_get_nextline(l)) ++innercords;
    // One cord from the inlet to the moved box and one from it to the outlet.
    EXPECT_EQ(innercords, 2);
    // One undo brings the box back with both its cords.
    jpatchercontroller_undo(c);
    EXPECT_EQ(boxes().size(), 3u);
    EXPECT_NE(jpatcher_getboxbyid(p, gensym("obj-2")), nullptr);
    EXPECT_EQ(class_at(p, "obj-2"), gensym("ccobj"));
    EXPECT_EQ(cords(), 2);  // a -> obj-2 -> obj-3 again
}

TEST_F(ControllerClipboardTest, DeencapsulatingAnInletFedByTwoSourcesThatFeedsThreeBoxesMakesSixCords) {
    // Two sources (a, b) outside; inside, one inlet feeding three boxes.
    jpatcher *sub = nullptr;
    // One inlet feeds x1, x2 and x3. The cord to x2 goes to its second inlet, the one the proxy
    // provides.
    const char *json = R"({"kivclass":"newobj","text":"p","id":"obj-9","patching_rect":[100,100,40,22],
        "patcher":{"boxes":[{"box":{"kivclass":"inlet","id":"i1","patching_rect":[10,10,30,30]}},
        {"box":{"kivclass":"newobj","text":"ccobj","id":"x1","patching_rect":[10,80,50,22]}},
        {"box":{"kivclass":"newobj","text":"ccobj","id":"x2","patching_rect":[80,80,50,22]}},
        {"box":{"kivclass":"newobj","text":"ccobj","id":"x3","patching_rect":[150,80,50,22]}}],
        "lines":[{"patchline":{"source":["i1",0],"destination":["x1",0]}},
        {"patchline":{"source":["i1",0],"destination":["x2",1]}},
        {"patchline":{"source":["i1",0],"destination":["x3",0]}}]}})";
    dictionary *d = dictionary_fromjsonstring(json);
    auto *pbox = static_cast<jbox *>(jpatchercontroller_createobject(c, d, 0));
    object_free(d);
    ASSERT_NE(pbox, nullptr);
    sub = static_cast<jpatcher *>(jbox_get_object(pbox));
    ASSERT_NE(sub, nullptr);
    jpatchercontroller_connectobjects(c, a, 0, pbox, 0, gensym("connect"));
    jpatchercontroller_connectobjects(c, b, 0, pbox, 0, gensym("connect"));
    const long before = cords();  // a -> b, a -> p, b -> p
    const long entries = undos();
    send("deencapsulate", objs({pbox}));
    EXPECT_EQ(undos(), entries + 1);
    EXPECT_EQ(boxes().size(), 5u);  // a, b and the three moved boxes
    // The two cords into the subpatcher go, and each of the 2 sources is joined to each of the 3
    // boxes, so 3 - 2 + 6 leaves 7. The inlet itself is not brought out.
    EXPECT_EQ(cords(), before - 2 + 6);
    jpatchercontroller_undo(c);
    EXPECT_EQ(boxes().size(), 3u);
    EXPECT_EQ(cords(), before);
}

// De-encapsulating marks the moved boxes with passing names; neither the
// boxes it brings out nor those an Undo puts back in keep such a name.
TEST_F(ControllerClipboardTest, DeencapsulateAndUndoLeaveTheInnerBoxesTheirOwnNames) {
    const char *json = R"({"kivclass":"newobj","text":"p","id":"obj-9","patching_rect":[100,100,40,22],
        "patcher":{"boxes":[{"box":{"kivclass":"inlet","id":"i1","patching_rect":[10,10,30,30]}},
        {"box":{"kivclass":"newobj","text":"ccobj","id":"x1","varname":"kept","patching_rect":[10,80,50,22]}},
        {"box":{"kivclass":"newobj","text":"ccobj","id":"x2","patching_rect":[80,80,50,22]}}],
        "lines":[{"patchline":{"source":["i1",0],"destination":["x1",0]}}]}})";
    dictionary *d = dictionary_fromjsonstring(json);
    auto *pbox = static_cast<jbox *>(jpatchercontroller_createobject(c, d, 0));
    object_free(d);
    ASSERT_NE(pbox, nullptr);
    // The names of the boxes of a patcher that are not inlets, sorted.
    auto names = [](void *patcher) {
        std::vector<std::string> out;
        for (void *x = jpatcher_get_firstobject(patcher); x; x = jbox_get_nextobject(x)) {
            if (object_classname(x) == gensym("inlet") || object_classname(x) == gensym("outlet")) continue;
            if (jbox_get_object(x) && object_classname(jbox_get_object(x)) == gensym("jpatcher")) continue;
            symbol *v = jbox_get_varname(x);
            out.push_back(v ? v->name : "");
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> inner{"", "kept"};
    ASSERT_EQ(names(jbox_get_object(pbox)), inner);
    send("deencapsulate", objs({pbox}));
    const std::vector<std::string> outside{"", "", "", "kept"};  // a, b and the two moved boxes
    EXPECT_EQ(names(p), outside);
    jpatchercontroller_undo(c);
    // Undo makes the subpatcher's box again, so it is looked up by id and the old pointer is not
    // used.
    jbox *back = jpatcher_getboxbyid(p, gensym("obj-9"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(names(jbox_get_object(back)), inner);
    jpatchercontroller_redo(c);
    EXPECT_EQ(names(p), outside);
}

}  // namespace
}  // namespace kiv::test
