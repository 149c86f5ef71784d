// Tests of what an object box saves of its object and reads back: subpatcher
// contents, the object's own `save` messages, attributes flagged to be saved
// or frozen; and of the object box's text-field set-up, completion helpers
// and old text-format lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/objectbox.h"
#include "kernel/class_internal.h"
#include "kiv/atombuf.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/dicthelpers.h"
#include "kiv/fontinfo.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "objects/exprobjects.h"
#include "graphics/styles.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace {

using namespace kiv;
using namespace kiv::test;
using kiv::as_method;

symbol *sym(const char *t) { return gensym(t); }

// "savething": an object whose `save` message remakes it with its value, with
// a saved attribute `level` and an attribute `depth` that can be frozen.
struct savething {
    object_header header;
    hashtab *obex;
    int64_t value;
    int64_t level;
    int64_t depth;
};
class_record *g_savething = nullptr;

void *savething_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<savething *>(object_alloc(g_savething));
    if (x && argc > 0) x->value = atom_getlong(argv);
    return x;
}
void savething_save(savething *x, binbuf *b) {
    binbuf_vinsert(b, "ssl", gensym("#N"), gensym("savething"), long(x->value));
}

void start_classes() {
    static const bool once = [] {
        g_savething = class_new("savething", as_method(&savething_new), nullptr, long(sizeof(savething)), nullptr,
                                atomtype_gimme, 0);
        class_obexoffset_set(g_savething, long(offsetof(savething, obex)));
        class_addmethod(g_savething, as_method(&savething_save), "save", atomtype_cant, 0);
        class_addattr(g_savething, attr_offset_new("level", sym("long"), 0, nullptr, nullptr,
                                                   long(offsetof(savething, level))));
        class_addattr(g_savething, attr_offset_new("depth", sym("long"), 0, nullptr, nullptr,
                                                   long(offsetof(savething, depth))));
        atom one;
        atom_setlong(&one, 1);
        class_attr_addattr_atoms(g_savething, sym("level"), "save", sym("long"), 0, 1, &one);
        class_register(sym("box"), g_savething);
        for (const char *name : {"alpha", "alps", "palace"}) {
            class_record *c = class_new(name, as_method(&savething_new), nullptr, long(sizeof(savething)), nullptr,
                                        atomtype_gimme, 0);
            class_register(sym("completiontest"), c);
        }
        return true;
    }();
    (void)once;
}

class ObjectBoxSaveTest : public LoadedPatchersTest {
protected:
    void SetUp() override {
        LoadedPatchersTest::SetUp();
        start_classes();
    }
    static std::string text_of(dictionary *d) {
        const char *t = nullptr;
        return dictionary_getstring(d, sym("text"), &t) == KIV_ERR_NONE && t ? t : "";
    }
    // The patcher file's text of a written patcher dictionary.
    static std::string json_of(dictionary *d) {
        jsonwriter *w = jsonwriter_new();
        std::string out;
        sysmem_handle *h = nullptr;
        if (w && jsonwriter_writedictionary(w, d) == KIV_ERR_NONE && jsonwriter_getoutput(w, &h) == KIV_ERR_NONE && h &&
            h->data)
            out = std::string(R"({"patcher":)") + h->data + "}";
        if (w) object_free(w);
        return out;
    }
};

TEST_F(ObjectBoxSaveTest, ASubpatcherSavesItsContentsInItsBox) {
    std::string inner = R"({"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"nosuchthing 1",)"
                        R"("patching_rect":[5,5,80,22]}}]})";
    std::string box = R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p foo","patching_rect":[10,10,50,22],)"
                      R"("patcher":)" + inner + "}}";
    jpatcher *p = load(patcher_file("", {box}));
    ASSERT_NE(p, nullptr);
    drain_posts();
    dictionary *bd = written_box(written(p), 0);
    ASSERT_NE(bd, nullptr);
    void *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(bd, sym("patcher"), &sub), KIV_ERR_NONE);
    dictionary *inner_box = written_box(static_cast<dictionary *>(sub), 0);
    ASSERT_NE(inner_box, nullptr);
    EXPECT_EQ(text_of(inner_box), "nosuchthing 1");

    // Read back, the subpatcher has its box again.
    jpatcher *again = load(json_of(written(p)));
    ASSERT_NE(again, nullptr);
    drain_posts();
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(again, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    auto *subpatcher = static_cast<jpatcher *>(b->object);
    ASSERT_NE(subpatcher, nullptr);
    EXPECT_EQ(jpatcher_get_count(subpatcher), 1);
}

TEST_F(ObjectBoxSaveTest, TheObjectsSaveMessagesAndFlaggedAttributesComeBack) {
    std::string box = R"({"box":{"kivclass":"newobj","id":"obj-1","text":"savething","patching_rect":[10,10,80,22]}})";
    jpatcher *p = load(patcher_file("", {box}));
    ASSERT_NE(p, nullptr);
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    auto *x = static_cast<savething *>(b->object);
    ASSERT_NE(x, nullptr);
    x->value = 42;
    x->level = 3;
    x->depth = 9;
    ASSERT_EQ(object_attr_setfreeze(x, sym("depth"), 1), KIV_ERR_NONE);

    dictionary *bd = written_box(written(p), 0);
    ASSERT_NE(bd, nullptr);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(bd, sym("save"), &n, &av), KIV_ERR_NONE);
    ASSERT_GE(n, 3);
    EXPECT_EQ(atom_getsym(&av[0]), sym("#N"));
    EXPECT_EQ(atom_getlong(&av[2]), 42);
    void *saved = nullptr, *frozen = nullptr;
    ASSERT_EQ(dictionary_getdictionary(bd, sym("saved_object_attributes"), &saved), KIV_ERR_NONE);
    int64_t level = 0;
    dictionary_getlong(static_cast<dictionary *>(saved), sym("level"), &level);
    EXPECT_EQ(level, 3);
    // Only frozen attributes go to the frozen entry, with their frozen value.
    ASSERT_EQ(dictionary_getdictionary(bd, sym("frozen_object_attributes"), &frozen), KIV_ERR_NONE);
    EXPECT_FALSE(dictionary_hasentry(static_cast<dictionary *>(frozen), sym("level")));
    int64_t depth = 0;
    dictionary_getlong(static_cast<dictionary *>(frozen), sym("depth"), &depth);
    EXPECT_EQ(depth, 9);

    jpatcher *again = load(json_of(written(p)));
    ASSERT_NE(again, nullptr);
    jbox *b2 = static_cast<jbox *>(jpatcher_getboxbyid(again, sym("obj-1")));
    ASSERT_NE(b2, nullptr);
    auto *y = static_cast<savething *>(b2->object);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->value, 42);
    EXPECT_EQ(y->level, 3);
    EXPECT_EQ(y->depth, 9);
    long fn = 0;
    atom *fv = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(y, sym("depth"), sym("frozen"), &fn, &fv), KIV_ERR_NONE);
    EXPECT_EQ(fn > 0 ? atom_getlong(fv) : 0, 1);
    if (fv) sysmem_freeptr(fv);
}

// Saving never changes what a patch does: a patcher saved, reopened and saved
// again gives the same file, and its boxes hold the same objects.
TEST_F(ObjectBoxSaveTest, SavedReopenedAndSavedAgainGivesTheSameFile) {
    kiv::expr_objects_init();  // thispatcher
    std::string inner = R"({"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"nosuchthing 1",)"
                        R"("patching_rect":[5,5,80,22]}}]})";
    struct Case {
        const char *name;
        std::string box;
        const char *classname;  // of the box's object after reopening
        int placeholder;
    };
    const Case cases[] = {
        // Its saved state ends with "#Q end", addressed to its own receiver.
        {"thispatcher",
         R"({"box":{"kivclass":"newobj","id":"obj-1","text":"thispatcher","patching_rect":[10,10,80,22]}})",
         "thispatcher", 0},
        // Saved state that makes no object: the placeholder writes it back.
        {"unmade",
         R"({"box":{"kivclass":"newobj","id":"obj-1","text":"thispatcher","patching_rect":[10,10,80,22],)"
         R"("save":["#N","nosuchclass",";","#Q","end",";"]}})",
         "jbogus", 1},
        // Theme colours it never set stay the theme's.
        {"subpatcher",
         R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p foo","patching_rect":[10,10,50,22],"patcher":)" +
             inner + "}}",
         "jpatcher", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        jpatcher *p = load(patcher_file("", {c.box}));
        ASSERT_NE(p, nullptr);
        std::string once = json_of(written(p));
        jpatcher *again = load(once);
        ASSERT_NE(again, nullptr);
        jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(again, sym("obj-1")));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->placeholder, c.placeholder);
        ASSERT_NE(b->object, nullptr);
        EXPECT_EQ(object_classname(b->object), sym(c.classname));
        EXPECT_EQ(jbox_getnumoutlets(b), jbox_getnumoutlets(static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")))));
        EXPECT_EQ(json_of(written(again)), once);
        if (!c.placeholder)
            EXPECT_FALSE(has_post(drain_posts(),
                                  "save: saved messages may only address the box, its patcher or the object maker"));
        drain_posts();
        if (object_classname(b->object) == sym("jpatcher")) {
            EXPECT_EQ(object_attr_islocal(b->object, sym("textcolor")) & 1, 0);
            EXPECT_EQ(object_attr_islocal(b->object, sym("locked_bgcolor")) & 1, 0);
        }
    }
}

TEST_F(ObjectBoxSaveTest, SavedStateReachesTheObjectsOwnReceiverAndNoOther) {
    kiv::expr_objects_init();
    KivDouble receiver("r");
    KivDouble q("#Q");  // something else bound to the receiver before the box
    struct Case {
        const char *save;
        bool made;     // the box holds a thispatcher
        bool refused;  // the refusal was posted
        size_t reached;  // messages that reached "r"
    };
    const Case cases[] = {
        {R"(["#N","thispatcher",";","#Q","end",";"])", true, false, 0},
        // Once made, the object's own receiver; never a receiver named by the file.
        {R"(["#N","thispatcher",";","#Q","end",";","r","bang",";"])", true, true, 0},
        {R"(["r","bang",";","#N","thispatcher",";"])", false, true, 0},
        // Before the object exists, "#Q" is not its receiver.
        {R"(["#Q","end",";","#N","thispatcher",";"])", false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.save);
        receiver.clear();
        q.clear();
        std::string box = std::string(R"({"box":{"kivclass":"newobj","id":"obj-1","text":"thispatcher",)") +
                          R"("patching_rect":[10,10,80,22],"save":)" + c.save + "}}";
        jpatcher *p = load(patcher_file("", {box}));
        ASSERT_NE(p, nullptr);
        jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->object && object_classname(b->object) == sym("thispatcher"), c.made);
        EXPECT_EQ(has_post(drain_posts(), "save: saved messages may only address the box, its patcher or the object maker"),
                  c.refused);
        EXPECT_EQ(receiver.messages().size(), c.reached);
        EXPECT_TRUE(q.messages().empty());
    }
}

TEST_F(ObjectBoxSaveTest, ASubpatcherKeepsTheColoursItsUserSetAndOnlyThose) {
    std::string box = R"({"box":{"kivclass":"newobj","id":"obj-1","text":"p foo","patching_rect":[10,10,50,22]}})";
    jpatcher *p = load(patcher_file("", {box}));
    ASSERT_NE(p, nullptr);
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->object, nullptr);
    atom red[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&red[i], i == 0 || i == 3 ? 1.0 : 0.0);
    ASSERT_EQ(object_attr_setvalueof(b->object, sym("textcolor"), 4, red), KIV_ERR_NONE);
    std::string once = json_of(written(p));
    jpatcher *again = load(once);
    ASSERT_NE(again, nullptr);
    jbox *b2 = static_cast<jbox *>(jpatcher_getboxbyid(again, sym("obj-1")));
    ASSERT_NE(b2, nullptr);
    ASSERT_NE(b2->object, nullptr);
    EXPECT_EQ(object_attr_islocal(b2->object, sym("textcolor")) & 1, 1);
    EXPECT_EQ(object_attr_islocal(b2->object, sym("bgcolor")) & 1, 0);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(b2->object, sym("textcolor"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(&av[0]), 1.0);
    EXPECT_EQ(atom_getfloat(&av[1]), 0.0);
    sysmem_freeptr(av);
    EXPECT_EQ(json_of(written(again)), once);
}

TEST_F(ObjectBoxSaveTest, TheTextFieldEditsUnlockedWithMarginsOfFour) {
    jpatcher *p = load(patcher_file("", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"savething"}})"}));
    ASSERT_NE(p, nullptr);
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(kiv::box_textfield(b), nullptr);
    EXPECT_EQ(object_attr_getlong(kiv::box_textfield(b), sym("editwhenunlocked")), 1);
    EXPECT_EQ(object_attr_getlong(kiv::box_textfield(b), sym("wantsreturn")), 0);
    double l = 0, t = 0, r = 0, bt = 0;
    textfield_get_textmargins(kiv::box_textfield(b), &l, &t, &r, &bt);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(bt, 4);
}

TEST(ObjectBoxCompletion, TokenModeAndNameReplacement) {
    struct Case {
        const char *text;
        long caret;
        long mode;
        long start;
    } cases[] = {
        {"  metro", 7, 0, 2},          // one word
        {"metro 100", 3, 0, 0},        // the space lies beyond the caret
        {"metro 100", 7, 1, 0},        // arguments
        {"metro 100 @active 1", 9, 2, 0},  // an attribute argument follows
    };
    for (const Case &c : cases) {
        long start = -1;
        EXPECT_EQ(objectbox_tokenmode(c.text, c.caret, &start), c.mode) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
    }
    long c1 = 0, c2 = 0;
    char *made = objectbox_replacenametext(sym("line"), "  metro 100 200", &c1, &c2);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "line 100 200");
    EXPECT_EQ(c1, 4);
    EXPECT_EQ(c2, 4);
    sysmem_freeptr(made);
    made = objectbox_replacenametext(sym("line"), "met", &c1, &c2);
    EXPECT_STREQ(made, "line");
    sysmem_freeptr(made);
}

TEST_F(ObjectBoxSaveTest, NamespaceMatchesByPrefixOrSubstring) {
    auto names = [](const char *pattern, long mode) {
        std::vector<std::string> out;
        for (symbol *s : objectbox_namespacematches(sym("completiontest"), pattern, mode)) out.push_back(s->name);
        return out;
    };
    EXPECT_EQ(names("al", 0), (std::vector<std::string>{"alpha", "alps"}));
    EXPECT_EQ(names("al", 1), (std::vector<std::string>{"palace"}));
    EXPECT_TRUE(names("a", 1).empty());  // a one-letter pattern matches by prefix only
    EXPECT_TRUE(names("al", 2).empty());
}

TEST_F(ObjectBoxSaveTest, AnOldTextLineBecomesABoxDictionary) {
    jpatcher *p = load(patcher_file("", {}));
    ASSERT_NE(p, nullptr);
    dictionary *d = dictionary_new();
    dictionary_appendobject_flags(d, sym("#P"), p, 1);
    std::vector<atom> av(7);
    atom_setlong(&av[0], 10);
    atom_setlong(&av[1], 20);
    atom_setlong(&av[2], 80);
    atom_setlong(&av[3], (long(fontinfo_getnumber(sym("Arial"))) << 16) | 9);
    atom_setsym(&av[4], sym("print"));
    atom_setsym(&av[5], sym("hi\\,"));
    atom_setsym(&av[6], sym(";"));
    objectbox_fromoldline(d, sym("newobj"), long(av.size()), av.data());
    int64_t donewobj = 0;
    dictionary_getlong(d, sym("donewobj"), &donewobj);
    EXPECT_EQ(donewobj, 1);
    long n = 0;
    atom *r = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, sym("patching_rect"), &n, &r), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(&r[2]), 80);
    EXPECT_EQ(atom_getfloat(&r[3]), 0);
    double size = 0;
    dictionary_getfloat(d, sym("fontsize"), &size);
    EXPECT_EQ(size, 9);
    const char *text = nullptr;
    ASSERT_EQ(dictionary_getstring(d, sym("text"), &text), KIV_ERR_NONE);
    // The separator is written as one; the comma inside the symbol stays escaped in the text.
    EXPECT_STREQ(text, "print hi\\, ;");
    object_free(d);
}

// Every attribute of a text field, as atoms (for comparing two fields).
std::vector<std::string> field_state(void *field) {
    std::vector<std::string> out;
    const char *text = field ? textfield_getptr(field) : nullptr;
    out.push_back(std::string("text=") + (text ? text : "(none)"));
    for (const char *name : {"textcolor", "textmargins", "editwhenunlocked", "editonclick", "selectallonedit",
                             "noactivate", "readonly", "wordwrap", "useellipsis", "autoscroll", "wantsreturn",
                             "wantstab", "autofixwidth", "underline", "dontsave", "visible", "ready",
                             "justification", "emptytext"}) {
        long n = 0;
        atom *av = nullptr;
        std::string v = std::string(name) + "=";
        if (field && object_attr_getvalueof(field, sym(name), &n, &av) == KIV_ERR_NONE)
            for (long i = 0; i < n; i++) {
                char buf[64];
                if (av[i].tag == atomtype_sym)
                    std::snprintf(buf, sizeof buf, "%s ", av[i].value.s->name);
                else
                    std::snprintf(buf, sizeof buf, "%g ", atom_getfloat(&av[i]));
                v += buf;
            }
        if (av) sysmem_freeptr(av);
        out.push_back(v);
    }
    return out;
}

// A patcher loaded hidden keeps its object boxes' text as atoms only: a box's
// field is made on the first need, set up as the field of the same box made
// in a shown patcher, and the saved file is the same before and after.
TEST_F(ObjectBoxSaveTest, AHiddenPatchersObjectBoxMakesItsTextFieldOnFirstNeedAsAShownPatchersBoxHasIt) {
    struct Case {
        const char *settings;
        const char *box;  // the box dictionary's JSON text
        const char *shown;  // the text the field holds
        bool field_at_load;  // a key of the file needs the field at once
    } cases[] = {
        {"", R"({"kivclass":"newobj","id":"obj-1","text":"savething 3"})", "savething 3", false},
        {"", R"({"kivclass":"newobj","id":"obj-1","text":"nosuchthing \"two words\" 2.5"})",
         "nosuchthing \"two words\" 2.5", false},
        {"", R"({"kivclass":"newobj","id":"obj-1","text":"nosuchthing c","textjustification":1})", "nosuchthing c",
         false},
        {R"("tallnewobj":1)", R"({"kivclass":"newobj","id":"obj-1","text":"nosuchthing t"})", "nosuchthing t", false},
        {"", R"({"kivclass":"newobj","id":"obj-1","text":"nosuchthing r","textcolor":[1.0,0.0,0.0,1.0]})",
         "nosuchthing r", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        jpatcher *p = load(patcher_file(c.settings, {std::string(R"({"box":)") + c.box + "}"}));
        ASSERT_NE(p, nullptr);
        drain_posts();
        jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->textfield != nullptr, c.field_at_load);
        EXPECT_TRUE(box_has_textfield(b));
        // Read without making the field.
        EXPECT_EQ(box_fieldtext(b), c.shown);
        EXPECT_EQ(b->textfield != nullptr, c.field_at_load);
        const std::string before = json_of(written(p));
        EXPECT_EQ(b->textfield != nullptr, c.field_at_load);

        // The same box made in a patcher with a visible view gets its field at once.
        jpatcher *q = load(patcher_file(c.settings));
        ASSERT_NE(q, nullptr);
        ASSERT_NE(fixture_view(q, true), nullptr);
        dictionary *entry = dictionary_fromjsonstring((std::string(R"({"box":)") + c.box + "}").c_str());
        ASSERT_NE(entry, nullptr);
        made.push_back(entry);
        atom a, rv;
        atom_setobj(&a, entry);
        object_method_typed(q, sym("newobject"), 1, &a, &rv);
        auto *shown = as_box(atom_getobj(&rv));
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(shown->textfield, nullptr);
        drain_posts();

        void *field = box_textfield(b);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(b->textfield, field);
        EXPECT_EQ(box_textfield(b), field);  // made once
        EXPECT_EQ(field_state(field), field_state(shown->textfield));
        EXPECT_STREQ(textfield_getptr(field), c.shown);
        EXPECT_EQ(json_of(written(p)), before);
    }
}

// Until its field is made, a hidden patcher's box answers its text colour as a
// new field holds it, and text atoms changed meanwhile reach the field made later.
TEST_F(ObjectBoxSaveTest, AFieldNotMadeYetAnswersItsColourAndShowsTheLatestAtoms) {
    jpatcher *p = load(patcher_file("", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"nosuchthing 1"}})"}));
    ASSERT_NE(p, nullptr);
    drain_posts();
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    jrgba c{};
    ASSERT_EQ(object_attr_getjrgba(b, sym("textcolor"), &c), KIV_ERR_NONE);
    EXPECT_EQ(c.red, 0.0);
    EXPECT_EQ(c.alpha, 1.0);
    EXPECT_EQ(b->textfield, nullptr);

    // New atoms while the box is hidden: no field is made for them.
    atom av[2];
    atom_setsym(&av[0], sym("nosuchthing"));
    atom_setlong(&av[1], 2);
    atombuf_free(b->textbuf);
    b->textbuf = atombuf_new(2, av);
    jbox_updatetextfield(b);
    EXPECT_EQ(b->textfield, nullptr);
    EXPECT_EQ(box_fieldtext(b), "nosuchthing 2");

    // Shown, the box makes its field when told of its text, ready as the box is.
    b->boxstate &= ~JBOX_STATE_DEFERRED;
    jbox_updatetextfield(b);
    ASSERT_NE(b->textfield, nullptr);
    EXPECT_STREQ(textfield_getptr(b->textfield), "nosuchthing 2");
    EXPECT_EQ(object_attr_getlong(b->textfield, sym("ready")), 1);

    // Setting the colour of a box whose field waits makes the field to hold it.
    jpatcher *q = load(patcher_file("", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"nosuchthing 3"}})"}));
    ASSERT_NE(q, nullptr);
    drain_posts();
    jbox *d = static_cast<jbox *>(jpatcher_getboxbyid(q, sym("obj-1")));
    ASSERT_NE(d, nullptr);
    const jrgba red{1, 0, 0, 1};
    ASSERT_EQ(object_attr_setjrgba(d, sym("textcolor"), &red), KIV_ERR_NONE);
    ASSERT_NE(d->textfield, nullptr);
    ASSERT_EQ(textfield_get_textcolor(d->textfield, &c), KIV_ERR_NONE);
    EXPECT_EQ(c.red, 1.0);
    EXPECT_EQ(c.green, 0.0);
}

TEST_F(ObjectBoxSaveTest, AnUnlockedViewShowsTheTextBeforeArgumentSubstitution) {
    std::string text = patcher_file("", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"nosuchthing #1"}})"});
    atom arg;
    atom_setlong(&arg, 5);
    auto *p = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 1, &arg));
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    drain_posts();
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    void *view = fixture_view(p, true);
    ASSERT_NE(view, nullptr);
    auto shown = [&] { return std::string(static_cast<char *>(object_method(kiv::box_textfield(b), sym("getptr_forview"), view))); };
    object_attr_setlong(view, sym("locked"), 0);
    EXPECT_EQ(shown(), "nosuchthing #1");
    // A locked view shows the field's own text: the text atoms, argument replaced.
    object_attr_setlong(view, sym("locked"), 1);
    EXPECT_EQ(shown().rfind("nosuchthing ", 0), 0u);
    EXPECT_EQ(shown().find('#'), std::string::npos);
}

TEST_F(ObjectBoxSaveTest, TheBoxsOwnAttributesComeFromItsDictionary) {
    jpatcher *p = load(patcher_file(
        "", {R"({"box":{"kivclass":"newobj","id":"obj-1","text":"savething","bgcolor":[1.0,0.0,0.0,1.0]}})"}));
    ASSERT_NE(p, nullptr);
    jbox *b = static_cast<jbox *>(jpatcher_getboxbyid(p, sym("obj-1")));
    ASSERT_NE(b, nullptr);
    long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(b, sym("bgcolor"), &n, &av), KIV_ERR_NONE);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(&av[0]), 1.0);
    EXPECT_EQ(atom_getfloat(&av[1]), 0.0);
    sysmem_freeptr(av);
    // Read from the file, it does not count as changed.
    EXPECT_EQ(object_attr_getdirty(b, sym("bgcolor")), 0);
}

}  // namespace
