// The view class's interface: every message and attribute with its kind, the
// title rules, the scroll-bar flags and a few accessors.
#include <set>

#include "kernel/attribute.h"
#include "kiv/attrstate.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

using MessagesTest = ViewTest;

// Names whose entry must have atomtype_gimme as its first type; kTyped holds those that need
// atomtype_cant. A message that changes kind has to move from one list to the other, and one that
// is added or dropped here also changes the total checked below.
const char *const kGimme[] = {"window", "patchernotify", "boxnotify", "linenotify", "command", "anything",
                              "begineditbox", "endeditbox", "seteditboxhighlightedregion", "seteditboxcaretposition"};

// The 144 names here and the 10 in kGimme make the 154 that the test expects. The names share one
// set, so a name repeated within a list or across both would leave the set one short.
const char *const kTyped[] = {
    "vis", "makefrontmost", "makevisible", "invis", "activate", "close", "wclose", "hidewindow", "okclose",
    "forbidclose", "refcountoverride", "savewindow", "fullscreen", "topmost", "extension", "moveifoffdisplay",
    "seteventcontextparam", "getholder", "getassoc", "getwind", "getsyswind", "nativewindow", "rootpatcherview",
    "currenttabpatcherview", "subpatcher", "ownerdrawsresizer", "recreate_vis", "recreate_invis", "addtempwindow",
    "removetempwindow", "processactive", "tabmenu", "tabmenu_result", "notify", "resizenotify",
    "visiblecanvasrectnotify", "getsaverect", "screentocanvas", "canvastoscreen", "getvisiblecanvasrect", "scrollto",
    "scrollviewtoshow", "scrollselectedobjectsintoview", "updateoffset", "refreshscrollbarmode",
    "getdevicescalefactor", "getdrawerwidth", "gettoolbaritemscreenbounds", "gettoolbaritemcanvasbounds",
    "gettoolbaritemscreenboundsandbar", "gettoolbaritemcanvasboundsandbar", "updatefind", "executefind",
    "findnextclicked", "findprevclicked", "findselectallclicked", "findtextchanged", "findreturnkeypressed",
    "findresults1clicked", "findresults2clicked", "finddoneclicked", "find_enableselectall", "find_active",
    "getfindtext", "setfindtext", "getfindflags", "setfindflags", "setfindresult1text", "setfindresult2text",
    "setfindenablement", "getimage", "getzoomedimage", "getboximage", "updatecommand", "commandupdate",
    "toolbarcommandvisible", "updatevisibletoolbarcommands", "refreshtoolbars", "invalidatetoolbar", "paintovericon",
    "popupmenu", "listparents", "listboxgeneralhelp", "reference", "reference_enable", "hasfocus",
    "updatelookandfeel", "mappingenabled", "getlearningfocusbox", "setlearningfocusbox", "repaintlearningfocusbox",
    "mappingoverlaycomponent", "insertboxtext", "patchercomponent", "patchercontentcomponent", "getcomponent",
    "getframecomponent", "getframecomponent_nosearch", "boxcomponent", "setcontainedcomponent",
    "getcontainedcomponent", "forgetcontainedcomponent", "startprogress", "stopprogress", "dragactive", "tinge",
    "fadetinge", "showtarget", "invalidateboxlayer", "removeboxlayer", "getboxlayer", "invalidateallboxlayers",
    "addmouselistener", "removemouselistener", "setchildcomponent", "isinterestedinfiledrag", "dragenter",
    "dragmove", "dragexit", "dropfiles", "opendrawerwithpatcherview", "deactivatedrawerview", "addclickscreen",
    "removeclickscreen", "select", "colors_changed", "devicestate", "disableui", "rawsave", "getdeftype",
    "getdefext", "gettypelist", "atbclick", "toolbarclick", "saveto", "applyboxprototype", "saveboxprototype",
    "listprototypes", "listboxprototype", "listtransforms", "listboxtransform", "listgeneralhelp",
    "boxcontextitems", "listboxcontextitems"};

// Commands are looked up on a live view as well as in the class, so they stay out of the name set
// and out of the total of 154.
const char *const kCommands[] = {"cut", "copy", "copycompressed", "paste", "clr", "dup", "transform_object",
                                 "showsidebarsearch", "showmappings", "enablemidimapping", "enablekeymapping",
                                 "midimap", "keymap", "enableformapping", "deletemapping"};

// Works from the lists towards the class: each listed name must be found with the right kind. A
// message that the class has but neither list names goes unnoticed, so a new message needs its own
// entry here.
TEST_F(MessagesTest, EveryMessageIsRegisteredOnceWithItsKind) {
    class_record *c = kiv::views::patcherview_class();
    ASSERT_NE(c, nullptr);
    std::set<std::string> names;
    for (const char *n : kGimme) {
        names.insert(n);
        messlist_entry *e = class_mess(c, gensym(n));
        // An assertion that ends the test, because the next line reads through the entry; a
        // missing message is then reported by name instead of crashing the run.
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->types[0], atomtype_gimme) << n;
    }
    for (const char *n : kTyped) {
        names.insert(n);
        messlist_entry *e = class_mess(c, gensym(n));
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->types[0], atomtype_cant) << n;
    }
    // Pins the lists themselves: deleting a name by accident would otherwise only shrink what the
    // loops check, and the test would still pass.
    EXPECT_EQ(names.size(), 154u);
    // The class must be found by name in the "nobox" name space and be the very record that
    // patcherview_class() returned, not a second registration.
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("patcherview")), c);
    // Masks a single bit, so the class may carry other flags without failing here.
    EXPECT_EQ(c->flags & 32u, 32u);

    // The command lookup takes an object, not a class, so a view has to exist from here on.
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p, {});
    for (const char *n : kCommands) {
        method fn = nullptr;
        // A command must pass two lookups: the view answers it as a command, and the class also
        // holds a message of the same name.
        EXPECT_EQ(object_getcommand(v, gensym(n), &fn), KIV_ERR_NONE) << n;
        EXPECT_NE(class_mess(c, gensym(n)), nullptr) << n;
    }
    object_free(v);
}

// Compares each attribute's declared type with the table. Types are symbols, and gensym gives the
// same pointer for the same text, so comparing pointers is enough.
TEST_F(MessagesTest, EveryAttributeIsDeclaredWithItsType) {
    class_record *c = kiv::views::patcherview_class();
    ASSERT_NE(c, nullptr);
    const struct {
        const char *name, *type;
    } cases[] = {
        {"visible", "char"}, {"locked", "char"}, {"autolockunselected", "char"}, {"operateselected", "char"},
        {"unlockedinteraction", "char"}, {"presentation", "char"}, {"zoomfactor", "float64"},
        {"nextview", "object"}, {"rect", "float64"}, {"windowrect", "float64"}, {"viewspan", "float64"},
        {"minimumviewspan", "float64"}, {"visiblecanvasrect", "float64"}, {"unclippedcanvasrect", "float64"},
        {"patcher", "object"}, {"topview", "object"}, {"viewownswindow", "object"}, {"owner", "object"},
        {"listwindow", "char"}, {"enablehscroll", "char"}, {"enablevscroll", "char"}, {"hashorizscroll", "char"},
        {"hasvertscroll", "char"}, {"selectedboxes", "object"}, {"fonttarget", "object"},
        {"selectedlines", "object"}, {"editbox", "object"}, {"dirty", "char"}, {"title", "symbol"},
        {"titleoverride", "char"}, {"name", "symbol"}, {"filepath", "symbol"}, {"savefilepath", "symbol"},
        {"filename", "symbol"}, {"bgcolor", "float64"}, {"active", "char"}, {"showcpuusage", "char"},
        {"grid", "char"}, {"gridsnap", "char"}, {"snaptoobjects", "char"}, {"toolbarid", "symbol"},
        {"toolbarvisible", "char"}, {"keydelegate", "object"}, {"explorertarget", "object"},
        {"captionowner", "object"}, {"fitinwindow", "char"}, {"drawerwidth", "long"},
        {"overridelockedcommandenable", "char"}, {"findmaster", "object"}, {"ismappingenabled", "char"},
        {"mapping_ctx_box", "object"}, {"drawercontroller", "object"}, {"patcherframe", "object"},
    };
    // Guards the table against lost rows; it doesn't count the attributes of the class. The
    // "jgraphics" attribute read further down, for example, has no row here.
    EXPECT_EQ(sizeof cases / sizeof cases[0], 53u);
    for (const auto &k : cases) {
        void *attr = class_attr_get(c, gensym(k.name));
        // Stops at the first missing attribute, since attr_gettype below needs a real one.
        ASSERT_NE(attr, nullptr) << k.name;
        EXPECT_EQ(attr_gettype(attr), gensym(k.type)) << k.name;
    }
}

// Each row sets up one patcher and reads the title its view answers. A subpatcher's name stands in
// brackets unless allowmod is set: "foo" gives "[foo]" without it and "foo" with it. An unnamed
// subpatcher gives "[sub patch]". An unnamed top patcher gives "sub patch" when unlocked or in
// presentation, but an empty title when locked outside presentation.
TEST_F(MessagesTest, TitleFollowsNameLockAndPlace) {
    NEED_DISPLAY();
    const struct {
        bool sub, allowmod;
        const char *name;
        bool locked, presentation;
        const char *title;
    } cases[] = {
        {true, false, "foo", true, false, "[foo]"},   {true, false, "foo", false, false, "[foo]"},
        {true, false, "", false, false, "[sub patch]"}, {true, true, "foo", true, false, "foo"},
        {true, true, "foo", false, false, "foo"},     {false, false, "", false, false, "sub patch"},
        {false, false, "", true, false, ""},          {false, false, "", true, true, "sub patch"},
        {false, false, "bar", true, false, "bar"},
    };
    for (const auto &c : cases) {
        jpatcher *p = load(patcher_text("", {}));
        p->name = gensym(c.name);
        // The patcher's own title is emptied so that the name decides the result; a title set on
        // the patcher shows up in the view, as the next test checks.
        p->title = gensym("");
        p->editedabstraction = c.allowmod;
        jbox fake{};
        if (c.sub) p->box = &fake;
        t_patcherview *v = view(p, {[] {
                                    atom a;
                                    atom_setsym(&a, gensym(""));
                                    return a;
                                }()});
        // Written straight to the fields, so no attribute setter runs. The title therefore has to
        // follow from the state at the moment it is read.
        v->locked = c.locked;
        v->presentation = c.presentation;
        EXPECT_STREQ(object_attr_getsym(v, gensym("title"))->name, c.title)
            << "sub " << c.sub << " allowmod " << c.allowmod << " name '" << c.name << "' locked " << c.locked;
        // The view goes first, while the patcher's box pointer is still valid; only then is the
        // pointer to the local box taken away.
        object_free(v);
        p->box = nullptr;
    }
}

// Follows the title through its two sources. "settitle" on the patcher reaches the view and raises
// titleoverride from 0 to 1; after that, a title set on the view itself replaces "Mixer".
TEST_F(MessagesTest, TitleOverrideAndPatcherTitle) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom a;
    atom_setsym(&a, gensym(""));
    t_patcherview *v = view(p, {a});
    EXPECT_EQ(object_attr_getlong(v, gensym("titleoverride")), 0);
    object_method(p, gensym("settitle"), gensym("Mixer"));
    EXPECT_EQ(object_attr_getsym(v, gensym("title")), gensym("Mixer"));
    EXPECT_EQ(object_attr_getlong(v, gensym("titleoverride")), 1);
    object_attr_setsym(v, gensym("title"), gensym("Other"));
    EXPECT_EQ(object_attr_getsym(v, gensym("title")), gensym("Other"));
    object_free(v);
}

// The attributes are declared as char but want a long atom. Each direction has two names, enable…
// and has…, for one value, so the test writes through one name and reads through the other.
TEST_F(MessagesTest, ScrollFlagsTakeLongsOnlyAndShareOneField) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom k;
    atom_setsym(&k, gensym(""));
    t_patcherview *v = view(p, {k});
    // The flag must start at 1, or the refusals below would prove nothing: an accepted 0.0 shows
    // only as a change from 1 to 0.
    ASSERT_EQ(v->enablevscroll, 1);
    atom f;
    atom_setfloat(&f, 0.0);
    EXPECT_NE(object_attr_setvalueof(v, gensym("enablevscroll"), 1, &f), KIV_ERR_NONE);
    EXPECT_EQ(v->enablevscroll, 1);
    // An empty value is refused as well, rather than being read as zero.
    EXPECT_NE(object_attr_setvalueof(v, gensym("enablevscroll"), 0, nullptr), KIV_ERR_NONE);

    object_attr_setlong(v, gensym("hashorizscroll"), 0);
    EXPECT_EQ(object_attr_getlong(v, gensym("enablehscroll")), 0);
    object_attr_setlong(v, gensym("enablehscroll"), 1);
    EXPECT_EQ(object_attr_getlong(v, gensym("hashorizscroll")), 1);
    object_attr_setlong(v, gensym("hasvertscroll"), 0);
    EXPECT_EQ(object_attr_getlong(v, gensym("enablevscroll")), 0);
    // The flag has to reach the real viewport, not just the field: with hasvertscroll at 0 the
    // vertical bar is no longer shown.
    EXPECT_FALSE(v->canvas->getViewport()->isVerticalScrollBarShown());
    object_free(v);
}

// Uses two views of one patcher, because nextview can only be checked with a chain: the first view
// leads to the second, and the second ends the chain with null.
TEST_F(MessagesTest, AccessorsOfThePatcherAndItsViews) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom k;
    atom_setsym(&k, gensym(""));
    t_patcherview *a = view(p, {k});
    t_patcherview *b = view(p, {k});
    EXPECT_EQ(object_attr_getobj(a, gensym("fonttarget")), p);
    EXPECT_EQ(object_method(a, gensym("subpatcher"), reinterpret_cast<void *>(0L)), p);
    // The argument is an index passed as a pointer. Index 0 answers the patcher itself, and index
    // 1 answers null because the view has no further patcher.
    EXPECT_EQ(object_method(a, gensym("subpatcher"), reinterpret_cast<void *>(1L)), nullptr);
    EXPECT_EQ(object_attr_getobj(a, gensym("nextview")), b);
    EXPECT_EQ(object_attr_getobj(b, gensym("nextview")), nullptr);
    EXPECT_EQ(object_attr_getobj(a, gensym("patcher")), p);
    EXPECT_EQ(object_attr_getobj(a, gensym("topview")), a);
    EXPECT_EQ(object_method(a, gensym("getassoc")), a);
    // Starts as a non-null value that is no view, so a "getwind" that left it untouched would fail
    // the comparison. Unlike "getassoc", this message answers through the pointer it is given.
    void *out = reinterpret_cast<void *>(1);
    object_method(a, gensym("getwind"), &out);
    EXPECT_EQ(out, a);
    object_method(a, gensym("rootpatcherview"), &out);
    EXPECT_EQ(out, a);
    EXPECT_EQ(patcherview_get_patcher(a), p);
    EXPECT_EQ(patcherview_get_locked(a), p->locked);
    // Any address will do as a drawing context here, since the test only compares the pointer and
    // draws nothing with it.
    int gfx = 0;
    EXPECT_EQ(patcherview_set_jgraphics(a, &gfx), KIV_ERR_NONE);
    EXPECT_EQ(patcherview_get_jgraphics(a), &gfx);
    object_free(b);
    object_free(a);
}

// The drawing context is handed to a view around each painted box, cord or
// custom cell: the view answers it at once and takes the previous one back,
// without telling its attached clients (a user's attribute edit still tells them).
TEST_F(MessagesTest, TheDrawingContextChangesQuietly) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom k;
    atom_setsym(&k, gensym(""));
    t_patcherview *v = view(p, {k});
    void *client = new_client();
    object_attach_byptr_register(client, v, gensym("nobox"));
    // Drops whatever attaching the client may have recorded, so the count below covers only the
    // context changes.
    client_notes().clear();
    int outer = 0, inner = 0;
    EXPECT_EQ(patcherview_set_jgraphics(v, &outer), KIV_ERR_NONE);
    // The pattern a painter follows: keep the current context, set its own, then put the kept one
    // back. Here that runs outer, inner, outer and finally null.
    void *previous = patcherview_get_jgraphics(v);
    EXPECT_EQ(previous, &outer);
    EXPECT_EQ(patcherview_set_jgraphics(v, &inner), KIV_ERR_NONE);
    EXPECT_EQ(patcherview_get_jgraphics(v), &inner);
    // Reading the attribute by name must give the same context as the direct accessor, even though
    // setting it sends no notice.
    EXPECT_EQ(object_attr_getobj(v, gensym("jgraphics")), &inner);
    EXPECT_EQ(patcherview_set_jgraphics(v, previous), KIV_ERR_NONE);
    EXPECT_EQ(patcherview_get_jgraphics(v), &outer);
    EXPECT_EQ(patcherview_set_jgraphics(v, nullptr), KIV_ERR_NONE);
    EXPECT_EQ(patcherview_get_jgraphics(v), nullptr);
    // A null view is answered with an error code, so callers may pass one without crashing.
    EXPECT_EQ(patcherview_set_jgraphics(nullptr, &outer), KIV_ERR_GENERIC);
    long notes = 0;
    for (const ClientNote &c : client_notes())
        if (c.msg == "notify:attr_modified") notes++;
    EXPECT_EQ(notes, 0);
    // Another attribute set by name is still told.
    object_attr_setlong(v, gensym("gridsnap"), 1);
    // The notes aren't cleared before this second count. The first count was 0, so any
    // attr_modified found now comes from setting gridsnap.
    notes = 0;
    for (const ClientNote &c : client_notes())
        if (c.msg == "notify:attr_modified") notes++;
    EXPECT_GT(notes, 0);
    // The client is detached while both objects still exist, so the view keeps no link to a freed
    // client.
    object_detach_byptr(client, v);
    object_free(client);
    object_free(v);
}

// The answer is 1 only when both conditions hold: the allowmod column, written to
// editedabstraction, is set and the path is negative. With path -3 the flag alone turns the answer
// from 1 to 0; with the flag set, paths 2 and 0 both give 0.
TEST_F(MessagesTest, RefcountOverrideNeedsAllowmodAndAFolderPath) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    atom k;
    atom_setsym(&k, gensym(""));
    t_patcherview *v = view(p, {k});
    const struct {
        char allowmod;
        int32_t path;
        long answer;
    } cases[] = {{1, -3, 1}, {0, -3, 0}, {1, 2, 0}, {1, 0, 0}};
    for (const auto &c : cases) {
        p->editedabstraction = c.allowmod;
        p->path = c.path;
        // object_method returns a pointer-sized value, so the number goes through intptr_t before
        // it is compared as a long.
        EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(v, gensym("refcountoverride")))), c.answer);
    }
    p->path = 0;
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
