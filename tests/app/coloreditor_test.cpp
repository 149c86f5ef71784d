// The Interface Colors editor over a real theme table and global style: one
// attribute per colour, colour files saved and loaded inside their folders,
// the colour-file menu, and the bound name that never outlives the editor.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/coloreditor.h"
#include "appfixture.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "kiv/themes.h"
#include "os/testanswer.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// The dictionary only carries the JSON and is freed here once jcolor_fromdictionary has read it,
// so nothing kept in the theme table may point into it.
void add_colour(const char *json) {
    dictionary *d = dictionary_new();
    dictionary_readjsonstring(d, 0, json);
    jcolor_fromdictionary(d);
    object_free(d);
}

// The result is as long as the count the getter reports. A negative count is clamped to 0 and
// gives an empty vector, which expect_near4 rejects by its size check instead of comparing the -1
// fillers.
std::vector<double> get4(void *x, const char *name) {
    double v[4] = {-1, -1, -1, -1};
    long n = object_attr_getdouble_array(x, S(name), 4, v);
    return std::vector<double>(v, v + std::max(0L, n));
}

void set4(void *x, const char *name, double r, double g, double b, double a) {
    atom av[4];
    atom_setfloat(av + 0, r);
    atom_setfloat(av + 1, g);
    atom_setfloat(av + 2, b);
    atom_setfloat(av + 3, a);
    object_attr_setvalueof(x, S(name), 4, av);
}

// The size check has to come first, because the loop indexes four entries. A failed ASSERT leaves
// only this helper, so the calling test runs on.
void expect_near4(const std::vector<double> &got, std::vector<double> want, const char *what) {
    ASSERT_EQ(got.size(), 4u) << what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " component " << i;
}

// Stands in for the inspector: only its name column width.
struct fakeinspector {
    object_header header;
    double name_width;
};
// The class is registered on the first call of fake_inspector and kept for the rest of the
// process, so later calls only make instances.
class_record *g_fakeinspector = nullptr;
void *fake_inspector() {
    if (!g_fakeinspector) {
        // The constructor can capture nothing, as the unary plus turns it into a plain function
        // pointer. It reads g_fakeinspector when an instance is made, by which time the assignment
        // is done.
        g_fakeinspector = class_new("h58b_fakeinspector", as_method(+[]() -> void * {
                                        auto *x = static_cast<fakeinspector *>(object_alloc(g_fakeinspector));
                                        if (x) x->name_width = 160.0;
                                        return x;
                                    }),
                                    nullptr, long(sizeof(fakeinspector)), nullptr, 0);
        // The attribute is tied to the struct field by its offset, so reading name_width by name
        // gives what the editor stored. The float64 type has to agree with the field's double.
        class_addattr(g_fakeinspector, attr_offset_new("name_width", S("float64"), 0, nullptr, nullptr,
                                                       long(offsetof(fakeinspector, name_width))));
        class_register(S("nobox"), g_fakeinspector);
    }
    return object_new(S("nobox"), S("h58b_fakeinspector"));
}

TempFolder *g_paths = nullptr;
// Kept at file scope so that the folder hooks installed in SetUp can return them without capturing
// the fixture.
short g_interfaces = 0, g_customized = 0;

class ColorEditorTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        styles_init_noload();
        jcolor_init();
        // The colours exist before the first editor makes the class's attributes.
        add_colour(R"({"id":"h58b_panel","oncolor":[0.1,0.2,0.3,1.0],"offcolor":[0.4,0.5,0.6,1.0],)"
                   R"("flags":0,"label":"Panel","category":"Windows"})");
        // The counterpart of the panel colour: flags is 1 and there is no offcolor, so the editor
        // should offer no h58b_text_off.
        add_colour(R"({"id":"h58b_text","oncolor":[0.9,0.8,0.7,1.0],"flags":1})");
        coloreditor_initclass();
        g_paths = &paths;
        g_interfaces = paths.add_folder("interfaces");
        g_customized = paths.add_folder("customized-interfaces");
        // Saved before the hooks are replaced, so TearDown can put the previous ones back.
        saved = coloreditor_folders();
        coloreditor_folders().interfaces = [] { return g_interfaces; };
        coloreditor_folders().customized = [] { return g_customized; };
        os::testanswer_clear();
        editor = object_new(S("nobox"), S("coloreditor"));
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override {
        // A test that frees the editor itself must set the pointer to null, or it would be freed
        // twice here.
        if (editor) object_free(editor);
        // An answer still queued means that a test expected a question which was never asked, so
        // it counts as a failure even if the test's own checks passed.
        EXPECT_EQ(os::testanswer_pending(), 0u);
        os::testanswer_clear();
        coloreditor_folders() = saved;
        AppTest::TearDown();
    }
    // The argument, when given, is passed as one symbol atom; without it the message goes out with
    // a count of 0 and a null pointer.
    void send(const char *msg, const char *arg = nullptr) {
        atom a, rv;
        if (arg) atom_setsym(&a, S(arg));
        object_method_typed(editor, S(msg), arg ? 1 : 0, arg ? &a : nullptr, &rv);
    }
    // The array of names belongs to the caller and is freed here. The texts are copied first; the
    // symbols themselves are not freed.
    std::vector<std::string> names() const {
        long n = 0;
        symbol **v = nullptr;
        object_attr_getnames(editor, &n, &v);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) out.push_back(v[i]->name);
        if (v) sysmem_freeptr(v);
        return out;
    }
    bool has(const std::string &name) const {
        auto all = names();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    // Declared first, so it is built before the other members and destroyed after them.
    juce::ScopedJuceInitialiser_GUI gui;  // the name dialog needs a message manager
    TempFolder paths;
    ColorEditorFolders saved{};
    void *editor = nullptr;
};

TEST_F(ColorEditorTest, OneAttributePerColourOffOnlyWithAnOffColourNoGradientParts) {
    EXPECT_TRUE(has("h58b_panel"));
    EXPECT_TRUE(has("h58b_panel_off"));
    EXPECT_TRUE(has("h58b_text"));
    EXPECT_FALSE(has("h58b_text_off"));  // flag bit 0: no second colour
    EXPECT_TRUE(has("bgcolor"));
    for (const std::string &n : names()) EXPECT_EQ(n.find("bgfillcolor_"), std::string::npos) << n;

    expect_near4(get4(editor, "h58b_panel"), {0.1, 0.2, 0.3, 1.0}, "on");
    expect_near4(get4(editor, "h58b_panel_off"), {0.4, 0.5, 0.6, 1.0}, "off");
    void *attr = object_attr_get(editor, S("h58b_panel_off"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_attr_getsym(editor, S("h58b_panel_off"), S("label")), S("Panel (off)"));
    EXPECT_EQ(object_attr_attr_getsym(editor, S("h58b_panel"), S("style")), S("rgba"));
    EXPECT_EQ(object_attr_attr_getsym(editor, S("h58b_panel"), S("category")), S("Windows"));
    EXPECT_EQ(object_attr_attr_getsym(editor, S("bgcolor"), S("category")), S("Style"));

    // Setting edits the theme table in place; fewer than four numbers change nothing.
    set4(editor, "h58b_panel_off", 1, 0, 0, 1);
    // Read from the theme table and not through the editor, to show that the setter reached the
    // table itself: the off colour's red goes from 0.4 to 1.
    double on[4], off[4];
    ASSERT_EQ(jcolor_getcolor(S("h58b_panel"), on, off), 0);
    EXPECT_DOUBLE_EQ(off[0], 1.0);
    atom two[2];
    atom_setfloat(two, 0.5);
    atom_setfloat(two + 1, 0.5);
    object_attr_setvalueof(editor, S("h58b_panel"), 2, two);
    expect_near4(get4(editor, "h58b_panel"), {0.1, 0.2, 0.3, 1.0}, "unchanged by two numbers");
}

TEST_F(ColorEditorTest, InspectorQuestions) {
    symbol *title = nullptr;
    // The answer comes back through the pointer argument. Equal texts give the same symbol, so
    // comparing pointers is enough.
    object_method(editor, S("inspector_title"), &title);
    EXPECT_EQ(title, S("Interface Colors"));
    symbol *toolbar = nullptr;
    object_method(editor, S("inspector_toolbarid"), &toolbar);
    EXPECT_EQ(toolbar, S("coloreditorwindow"));
    // The inspector's name column gets wider.
    void *inspector = fake_inspector();
    ASSERT_NE(inspector, nullptr);
    object_method(editor, S("inspector_customize"), inspector);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(inspector, S("name_width")), 260.0);
    object_free(inspector);
}

TEST_F(ColorEditorTest, SavedColoursLoadBackIntoEveryColour) {
    set4(editor, "h58b_panel", 0.25, 0.5, 0.75, 1);
    set4(editor, "h58b_panel_off", 0.125, 0.25, 0.375, 0.5);
    set4(editor, "h58b_text", 0.3, 0.3, 0.3, 1);
    set4(editor, "bgcolor", 0.6, 0.7, 0.8, 1);
    // Covers every attribute the editor has, style colours included, and not just the four set
    // above.
    const std::vector<std::string> all = names();
    std::vector<std::vector<double>> before;
    for (const std::string &n : all) before.push_back(get4(editor, n.c_str()));

    // The answer must be queued before the message, because the name is asked for while savecolors
    // runs. The file gets the .kivcolors ending that the answer lacks.
    os::testanswer_push_text("mine");
    send("savecolors");
    ASSERT_TRUE(paths.exists(g_customized, "mine.kivcolors"));
    EXPECT_TRUE(paths.list(g_interfaces).empty());
    EXPECT_NE(paths.read(g_customized, "mine.kivcolors").find("\"h58b_panel_off\""), std::string::npos);
    EXPECT_EQ(paths.read(g_customized, "mine.kivcolors").find("\"h58b_text_off\""), std::string::npos);

    // Everything is zeroed before loading, so a colour missing from the file would stay at 0 and
    // fail the comparison. For example, h58b_panel_off goes from 0.125, 0.25, 0.375, 0.5 to zeros
    // and has to return to those four values.
    for (const std::string &n : all) set4(editor, n.c_str(), 0, 0, 0, 0);
    send("loadcolorfile", "mine.kivcolors");
    for (size_t i = 0; i < all.size(); ++i) expect_near4(get4(editor, all[i].c_str()), before[i], all[i].c_str());
}

TEST_F(ColorEditorTest, CancelledOrOutsideNamesWriteNothing) {
    os::testanswer_push_button(0);
    send("savecolors");
    // These names would climb out of the folder, point into a subfolder, or name nothing. Each
    // round queues one answer for one savecolors.
    for (const char *bad : {"../x", "a/b", "..", ""}) {
        os::testanswer_push_text(bad);
        send("savecolors");
    }
    EXPECT_TRUE(paths.list(g_customized).empty());
    EXPECT_TRUE(paths.list(g_interfaces).empty());
    // From either folder, "../x" would land in this parent, so its listing must still show just
    // the two folders.
    EXPECT_EQ(paths.list(paths.default_path()), (std::vector<std::string>{"customized-interfaces", "interfaces"}));

    // Loading reads nothing outside the folders either.
    paths.write(paths.default_path(), "x.kivcolors", R"({"h58b_text":[1,1,1,1]})");
    // The file really exists where this name leads, so the unchanged 0.9, 0.8, 0.7 shows that the
    // name was refused and not merely that nothing was found.
    send("loadcolorfile", "../x.kivcolors");
    expect_near4(get4(editor, "h58b_text"), {0.9, 0.8, 0.7, 1.0}, "text");
}

TEST_F(ColorEditorTest, AFileInBothFoldersIsReadFromTheDeliveredOneUnknownKeysSkipped) {
    paths.write(g_interfaces, "both.kivcolors", R"({"h58b_text":[0,1,0,1],"nosuchcolour":[1,1,1,1]})");
    paths.write(g_customized, "both.kivcolors", R"({"h58b_text":[1,0,0,1]})");
    send("loadcolorfile", "both.kivcolors");
    // Green is the value from the interfaces folder; red would mean that the customized copy had
    // won or had been read on top of it.
    expect_near4(get4(editor, "h58b_text"), {0, 1, 0, 1}, "text");
    EXPECT_FALSE(has("nosuchcolour"));
}

TEST_F(ColorEditorTest, ListcolorfilesFillsTheMenuFromBothFolders) {
    paths.write(g_interfaces, "dark.kivcolors", "{}");
    paths.write(g_interfaces, "readme.txt", "");
    paths.write(g_customized, "mine.kivcolors", "{}");
    paths.write(g_customized, ".hidden.kivcolors", "{}");
    t_command *command = jcommand_new(S("loadcolorfile"), S("Load Colors"), nullptr, S("__coloreditor__"),
                                      S("listcolorfiles"), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    t_menu *menu = jmenu_new(S("h58bcolorfiles"), S("Colors"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0, 0, 0, nullptr);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(menu, nullptr);
    object_method(kiv(), S("listcolorfiles"), menu, command);
    object_method(kiv(), S("listcolorfiles"), menu, command);  // refilled, not doubled
    std::vector<std::string> texts;
    sysmenu *native = jmenu_getnative(menu);
    // Menu items are numbered from 1, so the bound includes the count itself.
    for (long i = 1; i <= sysmenu_itemcount(native); ++i) {
        char text[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(native, i, text);
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"dark.kivcolors", "mine.kivcolors"}));
    // With no menu, every menu showing the command is refilled.
    paths.write(g_customized, "more.kivcolors", "{}");
    // This menu is found through the command it was filled for in the earlier calls. The native
    // handle fetched above is used again, so the new entry has to appear in that same menu.
    object_method(kiv(), S("listcolorfiles"), nullptr, command);
    texts.clear();
    for (long i = 1; i <= sysmenu_itemcount(native); ++i) {
        char text[SYSMENU_TEXT_MAX] = "";
        sysmenu_gettext(native, i, text);
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"dark.kivcolors", "mine.kivcolors", "more.kivcolors"}));
    object_free(menu);
    object_free(command);
}

// Messages can be sent to the editor through the symbol's thing pointer, so freeing the editor has
// to clear it; otherwise the name would lead to freed memory.
TEST_F(ColorEditorTest, TheBoundNameNeverOutlivesTheEditor) {
    EXPECT_EQ(S("__coloreditor__")->thing, editor);
    object_free(editor);
    editor = nullptr;
    EXPECT_EQ(S("__coloreditor__")->thing, nullptr);
}

}  // namespace
}  // namespace kiv::test
