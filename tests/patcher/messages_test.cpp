// Tests of the patcher class's message table and of the small messages it
// handles itself.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "patcherfixture.h"
#include "support/support.h"

namespace {

using namespace kiv::test;

// A patcher file whose box list (back to front) is boxes in the order given:
// a file lists its boxes front first.
std::string stacked(const std::string &settings, std::vector<std::string> boxes,
                    const std::vector<std::string> &lines = {}) {
    // The vector is taken by value, so reversing it in place leaves the caller's list alone: boxes
    // given as a, b are written to the file as b, a.
    std::reverse(boxes.begin(), boxes.end());
    return kiv::test::patcher_file(settings, boxes, lines);
}

// The patcher class is looked up in the "nobox" namespace. The tests assert that the record is not
// null before they read its message list.
class_record *patcher_class_record() { return class_findbyname(gensym("nobox"), gensym("jpatcher")); }

// One expectation about the message table. The type is compared with the first declared type of
// the entry alone, so a row says nothing about further arguments.
struct Row {
    const char *selector;
    int type;  // the first argument type (0: no arguments)
};

// Selectors with their declared first argument type, one row per kind.
const Row k_rows[] = {
    {"script", atomtype_gimme},        {"newobject", atomtype_gimmeback},  {"newpatchline", atomtype_gimmeback},
    {"connect", atomtype_gimme},       {"fasten", atomtype_gimme},         {"disconnect", atomtype_gimme},
    {"remove", atomtype_gimme},        {"moveboxes", atomtype_gimme},      {"bringtofront", atomtype_gimme},
    {"includebg", atomtype_gimme},     {"hidden", atomtype_gimme},         {"window", atomtype_gimme},
    {"brgb", atomtype_gimme},          {"lcolor", atomtype_long},          {"background", 0},
    {"noclick", 0},                    {"setbglock", atomtype_long},       {"origin", atomtype_long},
    {"border", atomtype_long},         {"patcher", atomtype_gimme},        {"p", atomtype_gimme},
    {"setclassnamespace", atomtype_sym}, {"backtodefault", atomtype_defsym}, {"pop", atomtype_deflong},
    {"scalefonts", atomtype_float},    {"setundoredopos", atomtype_float}, {"dirty", 0},
    {"clean", 0},                      {"write", 0},                       {"dispose", 0},
    {"fullscreen", atomtype_long},     {"loadbang", 0},                    {"closebang", 0},
    {"dumpboxes", 0},                  {"lockdown", 0},                    {"noedit", atomtype_cant},
    {"allowedit", atomtype_cant},      {"getnamedbox", atomtype_cant},     {"hittest", atomtype_cant},
    {"iterate", atomtype_cant},        {"getlocked", atomtype_cant},       {"subpatcher", atomtype_cant},
    {"setnextloadbang", atomtype_cant}, {"editobject", atomtype_cant},     {"inspector_rect", atomtype_cant},
    {"drag_message", atomtype_cant},   {"acceptsdrag", atomtype_cant},     {"linefromobjects", atomtype_cant},
};

// Every private selector of the table: reachable only by a direct call.
// "helpname" fills the buffer it is given, so it is called directly, never
// as a message without arguments (which would hand it no buffer).
const char *const k_private[] = {
    "helpname", "noedit", "allowedit", "allowmod", "imbed", "getname", "setname", "settitle", "filename", "getnextloadbang",
    "setnextloadbang", "getcompiledflag", "setcompiledflag", "getdspchain", "setdspchain", "getfreed", "getlocked",
    "getparent", "getvnewobj", "getvnewobjparent", "getassoc", "setassoc", "subpatcher", "setclass", "clearclass",
    "addpvar", "deletepvar", "frontcoll", "setcoll", "getdontshowsubpatcher", "setdontshowsubpatcher", "extension",
    "getmenuclassname", "gethub", "getplugdevice", "isinlive", "isinkivtilde", "holdsakvd", "signal_getcpuusage",
    "getproject", "showproject", "embedproject", "makemixerpatcherowner", "getoverriddenprototype",
    "getdependencylist", "releaseresources", "preparetofree", "defineattributes", "saveattributes", "savewindow",
    "startprogress", "stopprogress", "excludetoolbaritem", "includetoolbaritem", "gettabpatcherbyname",
    "gettabpatcherbyindex", "assist", "inletinfo", "dragfail", "savetohandle", "savelivedevicetohandle",
    "buildtohandle", "deleteobj", "getnamedbox", "getboxnames", "hittest", "boxspan", "baglines", "restorelines",
    "linefromobjects", "freelinesconnectedto", "findconnected", "getneighbors", "find", "iterate", "traverse",
    "traverseunique", "traverseclear", "scale", "setrock", "notifypreview", "classupdate", "updatepathids",
    "snaptogrid_notify", "patchernotify", "notify", "vis", "mousedoubleclick", "dblclick", "editobject",
    "ownervis", "makeview", "getboxview", "candisplayview", "contextmenu", "openoriginal", "openparent",
    "opentoppatcher", "pastefrompatcher", "appendtodictionary", "getkivworkspacedata", "restorefromkivworkspace",
    "restorefromkivworkspace_initsubpatcher", "notifykivworkspacechange", "pupdate", "getsnippetinfo",
    "inspector_rect", "inspector_color", "inspector_title", "inspector_customize", "inspector_fontattr",
    "inspector_toolbarid", "acceptsdrag", "couldacceptdrag", "dragenter", "dragexit", "dragmove", "dragdrop",
    "insertdrag", "isindrop", "drag_message", "drag_patcher_poly", "drag_kivforlive"};

// Typed messages without arguments.
const char *const k_noargs[] = {"background", "noclick", "dirty", "clean", "write", "writeas", "dispose",
                                "wclose", "path", "front", "frontnocheck", "select", "loadbang", "closebang",
                                "getlinecount", "dumpboxes", "listfiles", "updatedependencies",
                                "resolveconflicts", "lockdown"};

// Reads an attribute from the object that describes a method, not from the method's class. A
// selector without such an object gives -999, which is neither of the values 0 and 1 the caller
// expects, so a missing entry fails the comparison instead of passing as 0.
long method_attr_long(class_record *c, const char *selector, const char *attr) {
    void *mo = class_getmethod_object(c, gensym(selector));
    if (!mo) return -999;
    return object_attr_getlong(mo, gensym(attr));
}

class MessagesTest : public LoadedPatchersTest {};

// Two directions are checked: each name in the three tables must be found in the class with the
// right first type, and then the class's own list is walked for duplicates. A selector may stand
// in two of the tables, as "noedit" does in k_rows and k_private; the lookups just read, so that
// costs nothing.
TEST_F(MessagesTest, EverySelectorIsDeclaredOnceWithItsArgumentType) {
    class_record *c = patcher_class_record();
    ASSERT_NE(c, nullptr);
    for (const Row &r : k_rows) {
        messlist_entry *e = class_mess(c, gensym(r.selector));
        // An assert rather than an expect, because the entry is dereferenced on the next line.
        ASSERT_NE(e, nullptr) << r.selector;
        EXPECT_EQ(int(e->types[0]), r.type) << r.selector;
    }
    for (const char *sel : k_private) {
        messlist_entry *e = class_mess(c, gensym(sel));
        ASSERT_NE(e, nullptr) << sel;
        EXPECT_EQ(int(e->types[0]), atomtype_cant) << sel;
    }
    for (const char *sel : k_noargs) {
        messlist_entry *e = class_mess(c, gensym(sel));
        ASSERT_NE(e, nullptr) << sel;
        EXPECT_EQ(int(e->types[0]), 0) << sel;
    }
    // Each selector appears once in the list.
    std::vector<std::string> seen;
    // The walk begins at the second element and ends at the first entry whose selector is null, so
    // it relies on the list being terminated that way.
    for (messlist_entry *e = c->messlist + 1; e->selector; ++e) {
        // Each name is compared with the names before it, so a selector entered twice is reported
        // at its second place, and the walk goes on to find others.
        for (const std::string &s : seen) EXPECT_NE(s, e->selector->name) << "twice: " << s;
        seen.push_back(e->selector->name);
    }
}

// This covers the selectors of k_rows; the private ones listed in k_private alone are not looked
// at here. A new row whose entry is documented needs its name added to the condition below.
TEST_F(MessagesTest, EntriesAreUndocumentedExceptNoeditAndAllowedit) {
    class_record *c = patcher_class_record();
    ASSERT_NE(c, nullptr);
    for (const Row &r : k_rows) {
        bool documented = !std::strcmp(r.selector, "noedit") || !std::strcmp(r.selector, "allowedit");
        EXPECT_EQ(method_attr_long(c, r.selector, "undocumented"), documented ? 0 : 1) << r.selector;
    }
    // The method object can carry other attributes besides "undocumented"; here it holds the label
    // "Open" as a symbol.
    void *mo = class_getmethod_object(c, gensym("editobject"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getsym(mo, gensym("label")), gensym("Open"));
}

// The same selector is sent with the same name in two ways: as a typed message, which must give
// null and an error post, and as a direct call, which must find the box.
TEST_F(MessagesTest, APrivateMessageSentTypedIsRefused) {
    jpatcher *p = load(stacked("", {R"({"box":{"kivclass":"ldbox","name":"a","varname":"a","patching_rect":[0,0,9,9]}})"}));
    ASSERT_NE(p, nullptr);
    // Loading may post lines of its own, and the search below must see just what the typed call
    // posts.
    clear_posts();
    atom a;
    atom_setsym(&a, gensym("a"));
    // The kernel refuses a typed call of a private entry (it posts why); the handler does not run.
    EXPECT_EQ(typedmess(p, gensym("getnamedbox"), 1, &a), nullptr);
    bool refused = false;
    // The error is recognised by the selector in its text, so the kernel may word the rest of the
    // message as it likes.
    for (const Post &post : drain_posts())
        if (post.kind == POSTKIND_ERROR && post.text.find("getnamedbox") != std::string::npos) refused = true;
    EXPECT_TRUE(refused);
    EXPECT_NE(object_method(p, gensym("getnamedbox"), gensym("a")), nullptr);  // a direct call answers
}

// The three factors go to one patcher in turn, which shows that each scale counts from the
// original font size and not from the last one: after 20 has been clipped to 10, a factor of 2
// gives a scale of 2, not 20.
TEST_F(MessagesTest, ScalefontsIsClippedAndRelative) {
    std::string text = R"({"box":{"kivclass":"newobj","text":"loadbang","id":"obj-1","patching_rect":[10,10,60,20]}})";
    jpatcher *p = load(stacked("", {text}));
    ASSERT_NE(p, nullptr);
    jbox *b = jpatcher_getboxbyid(p, gensym("obj-1"));
    ASSERT_NE(b, nullptr);
    double before = b->fontsize;
    ASSERT_GT(before, 0);
    struct Case {
        // factor is what is sent and scale is what the patcher must hold after clipping: 0.5 is
        // raised to 1, 20 is lowered to 10, and 2 passes unchanged.
        double factor, scale;
    };
    for (Case c : {Case{0.5, 1}, Case{20, 10}, Case{2, 2}}) {
        atom a;
        atom_setfloat(&a, c.factor);
        typedmess(p, gensym("scalefonts"), 1, &a);
        EXPECT_DOUBLE_EQ(p->fontscale, c.scale) << c.factor;
        // The box must follow the patcher at once, with its size worked out from the one read
        // before any scaling; the small tolerance allows for rounding in the multiplication.
        EXPECT_NEAR(b->fontsize, before * c.scale, 1e-9) << c.factor;
    }
}

TEST_F(MessagesTest, PatcherStateAnswers) {
    jpatcher *p = load(stacked("", {}));
    ASSERT_NE(p, nullptr);
    object_attr_setlong(p, gensym("locked"), 1);
    // getlocked writes its answer through the pointer. Starting from 7 shows that the 0 was really
    // written and is not just left over; 0 is expected although the locked attribute has been set
    // to 1.
    long out = 7;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, gensym("getlocked"), &out)), 0);
    EXPECT_EQ(out, 0);
    // Index 0 answers with the patcher itself and index 1 with null, so a caller that counts up
    // until null sees this patcher once.
    EXPECT_EQ(object_method(p, gensym("subpatcher"), 0, nullptr), p);
    EXPECT_EQ(object_method(p, gensym("subpatcher"), 1, nullptr), nullptr);

    // noedit raises the flag, and allowedit lowers it again when its symbol is the right one. The
    // first symbol tried is a wrong one and must leave the flag at 1.
    object_method(p, gensym("noedit"));
    EXPECT_EQ(p->noedit, 1);
    object_method(p, gensym("allowedit"), gensym("please"));
    EXPECT_EQ(p->noedit, 1);
    object_method(p, gensym("allowedit"), gensym("quibex"));
    EXPECT_EQ(p->noedit, 0);

    // ".kivpat" has 7 characters and needs 8 bytes with its terminator, so a buffer of 7 is one
    // byte short. The handler must then give an empty string, not a cut-off name; the x's show
    // that it did write to the buffer.
    char small[7] = "xxxxxx", big[16] = "";
    object_method(p, gensym("extension"), small, 7);
    object_method(p, gensym("extension"), big, 16);
    EXPECT_STREQ(small, "");
    EXPECT_STREQ(big, ".kivpat");

    // The flag is kept as 0 or 1, so setting it to 5 reads back as 1.
    object_method(p, gensym("setcompiledflag"), 5);
    long flag = 0;
    object_method(p, gensym("getcompiledflag"), &flag);
    EXPECT_EQ(flag, 1);

    // brgb takes integers from 0 to 255 and stores fractions: 255 becomes 1.0 and 51 becomes
    // 51/255 = 0.2. The message has no alpha, and the stored colour must come out opaque.
    atom rgb[3];
    atom_setlong(&rgb[0], 255);
    atom_setlong(&rgb[1], 0);
    atom_setlong(&rgb[2], 51);
    typedmess(p, gensym("brgb"), 3, rgb);
    EXPECT_DOUBLE_EQ(p->locked_bgcolor.red, 1.0);
    EXPECT_DOUBLE_EQ(p->locked_bgcolor.blue, 0.2);
    EXPECT_DOUBLE_EQ(p->locked_bgcolor.alpha, 1.0);
}

// Both messages take a rectangle attribute's name, two offsets and then the boxes. One array
// serves all three calls, and the count passed decides how many of its boxes take part.
TEST_F(MessagesTest, MoveboxesAndSizeboxesNeedFourAtoms) {
    jpatcher *p = load(stacked("", {ldbox_json("a", 10, 10, "obj-1"), ldbox_json("b", 30, 30, "obj-2")}));
    jbox *a = jpatcher_getboxbyid(p, gensym("obj-1")), *b = jpatcher_getboxbyid(p, gensym("obj-2"));
    atom av[5];
    atom_setsym(&av[0], gensym("patching_rect"));
    atom_setlong(&av[1], 5);
    atom_setlong(&av[2], -5);
    // A box can be named by its id symbol or handed over as an object; the list mixes the two to
    // cover both.
    atom_setsym(&av[3], gensym("obj-1"));
    atom_setobj(&av[4], b);
    typedmess(p, gensym("moveboxes"), 5, av);
    // The offsets 5 and -5 are added to the old position: a goes from 10, 10 to 15, 5, and b from
    // x 30 to 35.
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 15);
    EXPECT_DOUBLE_EQ(a->patching_rect.y, 5);
    EXPECT_DOUBLE_EQ(b->patching_rect.x, 35);
    typedmess(p, gensym("moveboxes"), 3, av);  // no box: nothing moves
    EXPECT_DOUBLE_EQ(a->patching_rect.x, 15);
    // With four atoms just "obj-1" is in the list. The same offsets now apply to the size, so the
    // expected 55 by 15 means a box that was 50 by 20.
    typedmess(p, gensym("sizeboxes"), 4, av);
    EXPECT_DOUBLE_EQ(a->patching_rect.width, 55);
    EXPECT_DOUBLE_EQ(a->patching_rect.height, 15);
}


// `window setfont`: a name of the font alias list is stored as the family it
// stands for with number -200; "Sans Serif" is the patcher's own font; a
// family nobody has gets -100; a third atom is the size.
TEST_F(MessagesTest, WindowSetfontResolvesAliases) {
    jpatcher *p = load(stacked("", {}));
    ASSERT_NE(p, nullptr);
    // Every check below reads through this pointer, so the test stops here if the patcher has no
    // such font.
    ASSERT_NE(p->legacyfont, nullptr);
    // A size of 0 stands for leaving the size out: the third atom is filled in but not counted, so
    // the patcher receives the name alone.
    auto setfont = [&](const char *name, double size) {
        atom a[3];
        atom_setsym(&a[0], gensym("setfont"));
        atom_setsym(&a[1], gensym(name));
        atom_setfloat(&a[2], size);
        typedmess(p, gensym("window"), size > 0 ? 3 : 2, a);
    };
    setfont("Times New Roman", 14);
    // The expected family is asked of the alias list instead of being written here, since it can
    // differ between systems.
    symbol *target = jfont_alias_target("Times New Roman");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(p->legacyfont->name, target);
    // Guards against an alias that maps to itself, with which the check above would pass without
    // any replacement having happened.
    EXPECT_NE(p->legacyfont->name, gensym("Times New Roman"));
    EXPECT_EQ(p->legacyfont->number, -200);
    EXPECT_DOUBLE_EQ(p->legacyfont->size, 14);

    setfont("No Such Family Anywhere", 0);
    EXPECT_EQ(p->legacyfont->name, gensym("No Such Family Anywhere"));
    EXPECT_EQ(p->legacyfont->number, -100);
    // No size was sent this time, so the 14 from the previous message must survive the change of
    // name.
    EXPECT_DOUBLE_EQ(p->legacyfont->size, 14);

    setfont("Sans Serif", 0);
    // A patcher without a font name of its own keeps the symbol "Sans Serif" as it was sent.
    EXPECT_EQ(p->legacyfont->name, p->fontname ? p->fontname : gensym("Sans Serif"));
    EXPECT_NE(p->legacyfont->number, -200);
}

// What the patcher's forwarding messages delivered, recorded by methods the
// tests give the fixture's classes.
struct Heard {
    std::string what;
    // The patcher for the two view messages and the value passed along for notifypreview. It is
    // kept for comparing addresses and is not owned.
    void *a;
    // The number that came with a view message; notifypreview carries none and records 0.
    long v;
};
// One list shared by the recording methods and the tests. It lives as long as the program, so a
// test has to clear it before sending what it wants to count.
std::vector<Heard> &heard() {
    static std::vector<Heard> h;
    return h;
}
void *heard_fullscreen(void *, void *a, long v) {
    heard().push_back({"fullscreen", a, v});
    return nullptr;
}
void *heard_topmost(void *, void *a, long v) {
    heard().push_back({"topmost", a, v});
    return nullptr;
}
// The receiver's name goes into the record, so a test can tell which boxes heard the message. That
// name is read with ldbox_name, so this method belongs on the ldbox class.
void *heard_preview(void *x, void *value) {
    heard().push_back({"notifypreview " + kiv::test::ldbox_name(x), value, 0});
    return nullptr;
}

// `dispose` sent to a subpatcher takes the box that holds it away (no hollow
// box is left); sent to a top-level patcher it frees the patcher.
TEST_F(MessagesTest, DisposeOfASubpatcherRemovesItsBox) {
    jpatcher *p = load(stacked("", {ldbox_json("holder", 0, 0, nullptr, R"({"boxes":[]})"), ldbox_json("other", 0, 50)}));
    ASSERT_NE(p, nullptr);
    jbox *holder = nullptr;
    // The holder was given no id, so it is found by walking the boxes and comparing names.
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (ldbox_name(b) == "holder") holder = static_cast<jbox *>(b);
    ASSERT_NE(holder, nullptr);
    // The box is asked for its patcher with a null first argument, which is index 0.
    auto *sub = static_cast<jpatcher *>(object_method(holder, gensym("subpatcher"), nullptr, nullptr));
    ASSERT_NE(sub, nullptr);
    typedmess(sub, gensym("dispose"), 0, nullptr);
    EXPECT_EQ(linklist_getsize(p->boxes), 2);  // later, not inside the message
    // The removal waits in the scheduler's queue, and the queue is run by hand here. Neither
    // holder nor sub is used after this point.
    kiv::sched_runqueue();
    ASSERT_EQ(linklist_getsize(p->boxes), 1);
    EXPECT_EQ(ldbox_name(jpatcher_get_firstobject(p)), "other");
}

// `topmost` and `fullscreen` reach the first view with the patcher and the
// number; `grabfocus` without a box answers -1; `notifypreview` reaches the
// objects of subpatchers too; `pastefrompatcher` copies another patcher's
// boxes and cords.
TEST_F(MessagesTest, ForwardingAndTreeMessagesCarryTheirArguments) {
    jpatcher *p = load(stacked("", {ldbox_json("top", 0, 0), ldbox_json("holder", 0, 40, nullptr,
                                                                          R"({"boxes":[{"box":{"kivclass":"ldbox","name":"inner","patching_rect":[0,0,20,20]}}]})")}));
    ASSERT_NE(p, nullptr);
    // The view has to exist before the messages are sent, since it is what they are forwarded to.
    void *view = fixture_view(p);
    class_record *vc = class_findbyname(gensym("nobox"), object_classname(view));
    ASSERT_NE(vc, nullptr);
    // Declared with atomtype_cant, the recorders receive the plain pointer and number instead of
    // an atom list. They are added to the class itself, not to this one view, and nothing here
    // takes them off again.
    class_addmethod(vc, kiv::as_method(&heard_fullscreen), "fullscreen", atomtype_cant, 0);
    class_addmethod(vc, kiv::as_method(&heard_topmost), "topmost", atomtype_cant, 0);
    heard().clear();
    atom one;
    atom_setlong(&one, 1);
    typedmess(p, gensym("fullscreen"), 1, &one);
    typedmess(p, gensym("topmost"), 1, &one);
    // Exactly one delivery for each message; a second view or a repeated call would change the
    // count.
    ASSERT_EQ(heard().size(), 2u);
    for (const Heard &h : heard()) {
        // The view is told which patcher sent the message, so the pointer must be the patcher's
        // own.
        EXPECT_EQ(h.a, p) << h.what;
        EXPECT_EQ(h.v, 1) << h.what;
    }
    EXPECT_EQ(reinterpret_cast<intptr_t>(typedmess(p, gensym("grabfocus"), 0, nullptr)), -1);

    // The box class is registered under "box", unlike the view's class, which was found under
    // "nobox".
    class_addmethod(class_findbyname(gensym("box"), gensym("ldbox")), kiv::as_method(&heard_preview), "notifypreview",
                    atomtype_cant, 0);
    heard().clear();
    // Just the address matters: each box must receive this same pointer, unchanged.
    int token = 0;
    object_method(p, gensym("notifypreview"), &token);
    std::vector<std::string> names;
    for (const Heard &h : heard()) {
        names.push_back(h.what);
        EXPECT_EQ(h.a, &token);
    }
    // The order in which the boxes hear the message is not part of the test, so the names are
    // sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notifypreview holder", "notifypreview inner", "notifypreview top"}));

    jpatcher *q = load(stacked("", {}));
    ASSERT_NE(q, nullptr);
    object_method(q, gensym("pastefrompatcher"), p);
    // The count is of q's own boxes, top and holder; inner sits one level down, in the holder's
    // patcher, and does not add to it.
    EXPECT_EQ(linklist_getsize(q->boxes), 2);
}

}  // namespace
