// The File Preferences window as a user meets it: the rows a provider gives,
// adding a slot, the program's own read-only slots, an Embedded box clicked
// that disables its row's Subfolders box, and a project's search paths read
// from the screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appfixture.h"
#include "dataview/filepreferences.h"
#include "dataview/realinput.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/dataview.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/themes.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "os/testanswer.h"
#include "projects/project.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

// Runs the File Preferences window on a real display and checks it from both sides. A fake
// provider object answers the window's slot messages from vectors in memory, while the fixture
// finds the window's table, sends mouse events to its cells and reads the drawn text from
// snapshots. show, called directly or through open, must come before cell, click or settle,
// because it fills the pointers they use. Slots are counted from one in the messages, but vector
// indexes and table rows count from zero.
symbol *S(const char *s) { return gensym(s); }

// A provider of slots: names, folders and flags in memory; what the window
// asked of it is recorded.
struct Provider {
    // The header comes first so that a Provider pointer can serve as an object pointer. The class
    // is registered with a size and no constructor, so the vectors are pointers, made in
    // make_provider and deleted in TearDown.
    object_header header;
    std::vector<std::string> *names, *folders;
    std::vector<int32_t> *flags;
    // Slot numbers passed to pathslot_addslot, in call order.
    std::vector<long> *added;
};

// Turns a slot number into a vector index, or -1 when out of range: with three names, slot 3 gives
// 2, while 0 and 4 give -1. Checking names alone is enough because rows are added to names,
// folders and flags together.
long slot_index(Provider *x, long slot) { return slot >= 1 && slot <= long(x->names->size()) ? slot - 1 : -1; }

class_record *provider_class() {
    // The static initialiser registers the class on the first call; later calls return the same
    // record.
    static class_record *c = [] {
        class_record *k = class_new("fptestprovider", nullptr, nullptr, long(sizeof(Provider)), nullptr, 0);
        // A closure cannot be reinterpret_cast to a method, so each lambda below has a unary plus
        // that makes it a plain function pointer. The arguments travel unchecked, so the parameter
        // lists must match what the window sends.
        auto add = [k](auto fn, const char *name) { class_addmethod(k, reinterpret_cast<method>(fn), name, atomtype_cant, 0); };
        add(+[](Provider *x) -> long { return long(x->names->size()); }, "pathslot_getprefsize");
        // Reports no slot as read-only, so all the provider's rows can be edited.
        add(+[](Provider *, long) -> long { return 0; }, "pathslot_isreadonly");
        // The answer goes through out, which is set to the empty symbol for a slot out of range.
        add(+[](Provider *x, long slot, symbol **out) {
            long i = slot_index(x, slot);
            *out = i < 0 ? gensym("") : gensym((*x->names)[size_t(i)].c_str());
        }, "pathslot_getname");
        add(+[](Provider *x, long slot, symbol **out) {
            long i = slot_index(x, slot);
            *out = i < 0 ? gensym("") : gensym((*x->folders)[size_t(i)].c_str());
        }, "pathslot_getpath");
        add(+[](Provider *x, long slot, int32_t *out) {
            long i = slot_index(x, slot);
            *out = i < 0 ? 0 : (*x->flags)[size_t(i)];
        }, "pathslot_getflags");
        add(+[](Provider *x, long slot, long flags) {
            long i = slot_index(x, slot);
            if (i >= 0) (*x->flags)[size_t(i)] = int32_t(flags);
        }, "pathslot_setflags");
        // A null name is stored as empty text; a slot out of range changes nothing.
        add(+[](Provider *x, long slot, symbol *name) {
            long i = slot_index(x, slot);
            if (i >= 0) (*x->names)[size_t(i)] = name ? name->name : "";
        }, "pathslot_setname");
        // Records the requested slot but appends at the end, whatever the number. After three rows
        // a request for slot 4 lands at index 3, which is where slot 4 is looked up.
        add(+[](Provider *x, long slot, symbol *, long flags, symbol *) {
            x->added->push_back(slot);
            x->names->push_back("added");
            x->folders->push_back("<none>");
            x->flags->push_back(int32_t(flags));
        }, "pathslot_addslot");
        return k;
    }();
    return c;
}

class FilePrefsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The skip returns from SetUp here, yet TearDown still runs, which is why the members
        // start as null.
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        patcher_classes_init();
        filepreferences_classslot();
        os::testanswer_clear();
        // The theme's text colour, as the shipped theme gives it.
        jcolor_init();
        if (dictionary *d = dictionary_fromjsonstring(R"({"id":"kivwindow_posttext","oncolor":[0.0,0.0,0.0,1.0]})")) {
            jcolor_fromdictionary(d);
            object_free(d);
        }
    }
    void TearDown() override {
        // The desktop holder refers to a component of the window, so it goes before the window is
        // freed.
        desk.reset();
        // The window goes before the provider it puts its questions to.
        if (window) object_free(window);
        if (provider) {
            delete provider->names;
            delete provider->folders;
            delete provider->flags;
            delete provider->added;
            object_free(provider);
        }
        os::testanswer_clear();
        AppTest::TearDown();
    }
    // Fills the provider with numbered rows, each with flags 1: row 2 is "slot2" in
    // "/music/folder2". Call it once per test, since TearDown frees just the provider held in the
    // member.
    Provider *make_provider(long rows) {
        provider = static_cast<Provider *>(object_alloc(provider_class()));
        provider->names = new std::vector<std::string>;
        provider->folders = new std::vector<std::string>;
        provider->flags = new std::vector<int32_t>;
        provider->added = new std::vector<long>;
        for (long i = 1; i <= rows; ++i) {
            provider->names->push_back("slot" + std::to_string(i));
            provider->folders->push_back("/music/folder" + std::to_string(i));
            provider->flags->push_back(1);
        }
        return provider;
    }
    void open(void *x) {
        // Stored before opening, so TearDown frees the window even if show stops at a failed
        // assertion.
        window = x;
        filepreferences_open(x, nullptr);
        show();
    }
    void show() {
        void *wp = filepreferences_patcher(window);
        ASSERT_NE(wp, nullptr);
        auto *v = static_cast<t_patcherview *>(jpatcher_get_firstview(wp));
        ASSERT_NE(v, nullptr);
        top = v->canvas->getTopLevelComponent();
        // click sends its events through the native peer, so a component without one is put on the
        // desktop first.
        if (!top->getPeer()) desk = std::make_unique<OnDesktop>(*top, top->getBounds());
        dv = static_cast<jdataview *>(object_attr_getobj(filepreferences_viewer(window), S("dv")));
        ASSERT_NE(dv, nullptr);
        table = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, v)));
        ASSERT_NE(table, nullptr);
        settle();
    }
    // Makes the table reread its row count, then runs the message loop for 40 ms so that queued
    // updates and repaints take place.
    void settle() {
        table->getTable()->updateContent();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
    }
    // Gives the component in a cell, with row counted from zero. Null means that the column does
    // not exist or the cell has no component, which is how the tests recognise a cell that cannot
    // be edited.
    juce::Component *cell(const char *column, int row) {
        jcolumn *c = jdataview_getnamedcolumn(dv, S(column));
        return c ? table->getTable()->getSectionCellComponent(int(c->id), jdataview_getdefaultsection(dv), row)
                 : nullptr;
    }
    void click(juce::Component *c) {
        ASSERT_NE(c, nullptr);
        // The peer takes positions relative to the top component, so the cell's centre is
        // converted.
        const juce::Point<int> at = top->getLocalPoint(c, c->getLocalBounds().getCentre());
        juce::int64 t = juce::Time::currentTimeMillis();
        // Two events make the click: the left button held, then no button, which is the release.
        for (juce::ModifierKeys mods :
             {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()}) {
            t += 500;
            juce::ModifierKeys::currentModifiers = mods;
            top->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, t);
        }
        // Clears the global modifier state, so no button seems held in later code.
        juce::ModifierKeys::currentModifiers = {};
        settle();
    }

    Provider *provider = nullptr;
    // Freed by TearDown unless the test sets it back to null.
    void *window = nullptr;
    juce::Component *top = nullptr;
    std::unique_ptr<OnDesktop> desk;
    DataViewComponent *table = nullptr;
    jdataview *dv = nullptr;
};

TEST_F(FilePrefsTest, AProvidersRowsAreShownAndAddPathAsksForTheNextSlot) {
    open(filepreferences_new(make_provider(3)));
    EXPECT_EQ(filepreferences_rowcount(window), 3);
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    const juce::Image shot = snapshot(*top);
    const std::string read = ocr(shot);
    for (const char *text : {"slot1", "slot3", "/music/folder2"}) EXPECT_TRUE(ocr_contains(read, text)) << read;
    // Passing true asks whether the command is available without running it: the list checked
    // below holds a single 4, from the method call alone.
    EXPECT_EQ(filepreferences_command(window, S("addpath"), true), 1);
    atom rv;
    object_method_typed(window, S("addpath"), 0, nullptr, &rv);
    EXPECT_EQ(*provider->added, (std::vector<long>{4}));
    EXPECT_EQ(filepreferences_rowcount(window), 4);
    // The table must take in the new row before the next snapshot.
    settle();
    EXPECT_TRUE(ocr_contains(ocr(snapshot(*top)), "added"));
}

TEST_F(FilePrefsTest, WithoutAProviderTheFirstFourSlotsCannotBeEdited) {
    TempFolder paths;
    short mine = paths.add_folder("mine");
    // Slot 5 is the first one past the four read-only slots.
    path_setprefstring(1, 5, S(paths.folder(mine).c_str()), 1, S("mine"));
    open(filepreferences_new(nullptr));
    ASSERT_GE(filepreferences_rowcount(window), 5);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(cell("path", row), nullptr) << "row " << row + 1;
    EXPECT_NE(cell("path", 4), nullptr);
    // Selection goes by slot number passed as a pointer, not by table row: 1 is a read-only slot
    // and 5 is the one set above.
    jdataview_selectcell(dv, S("name"), reinterpret_cast<void *>(intptr_t(1)));
    EXPECT_EQ(filepreferences_command(window, S("removepath"), true), 0);
    jdataview_selectcell(dv, S("name"), reinterpret_cast<void *>(intptr_t(5)));
    EXPECT_EQ(filepreferences_command(window, S("removepath"), true), 1);
    // Clears slot 5 again, so the folder does not stay in the search path settings.
    path_setprefstring(1, 5, S("<none>"), 0, S("<none>"));
}

// A slot's name as the name cell gives it: a symbol or a string object is
// stored as its text, anything else as the empty name.
TEST_F(FilePrefsTest, ANameCellEditTakesASymbolOrAString) {
    open(filepreferences_new(make_provider(3)));
    string *text = string_new("from a string");
    const struct {
        const char *what;
        atom value;
        const char *stored;
    } cases[] = {{"symbol", [] { atom a; atom_setsym(&a, gensym("renamed")); return a; }(), "renamed"},
                 {"string", [&] { atom a; atom_setobj(&a, text); return a; }(), "from a string"},
                 {"number", [] { atom a; atom_setlong(&a, 7); return a; }(), ""}};
    for (const auto &c : cases) {
        atom value = c.value;
        // Calls the name cell's setter directly for slot 2, whose text is at index 1.
        object_method(filepreferences_viewer(window), S("name_setvalue"), S("name"),
                      reinterpret_cast<void *>(intptr_t(2)), reinterpret_cast<void *>(intptr_t(1)), &value);
        EXPECT_EQ((*provider->names)[1], c.stored) << c.what;
    }
    // The provider keeps its own copy of the text, and the test frees the string object once the
    // last case is done.
    object_free(text);
}

TEST_F(FilePrefsTest, ClickingEmbeddedDisablesTheRowsSubfoldersBox) {
    void *x = filepreferences_new(make_provider(3));
    // Set before opening, so the column clicked below is there when the table is shown.
    object_attr_setlong(x, S("showincludeincollective"), 1);
    open(x);
    juce::Component *sub = cell("recursive", 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isEnabled());
    click(cell("includeincollective", 1));
    // Row 1 is slot 2. The click adds 0x100 to the starting flag 0x1, giving 0x101, and the second
    // click takes it away again.
    EXPECT_EQ((*provider->flags)[1], 0x101);
    // Looked up again because the update after a click may replace the cell's component.
    sub = cell("recursive", 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isEnabled());
    EXPECT_TRUE(cell("recursive", 0)->isEnabled());
    click(cell("includeincollective", 1));
    EXPECT_EQ((*provider->flags)[1], 0x1);
    EXPECT_TRUE(cell("recursive", 1)->isEnabled());
}

TEST_F(FilePrefsTest, AProjectsSearchPathsAreReadFromTheWindow) {
    project_init();
    TempFolder paths;
    short song = paths.add_folder("Song");
    paths.write(song, "Song.kivproj", "{ \"autoorganize\" : 0 }");
    project *p = project_new(S("Song"), song, 1);
    ASSERT_NE(p, nullptr);
    atom rv;
    object_method_typed(p, S("projectsearchpaths"), 0, nullptr, &rv);
    ASSERT_NE(p->searchpathwindow, nullptr);
    window = nullptr;
    void *x = p->searchpathwindow;
    window = x;
    // The project has already opened its window, so show is called without open.
    show();
    EXPECT_STREQ(jpatcher_get_title(filepreferences_patcher(x))->name, "Project Search Paths");
    const std::string read = ocr(snapshot(*top));
    for (const char *text : {"#", "Name", "Path", "Subfolders", "Embedded", "project default"})
        EXPECT_TRUE(ocr_contains(read, text)) << text << " in " << read;
    // The project's folder (the temporary folder's random letters are left to the eye).
    std::string folder = paths.folder(song);
    // Without its last slash, a folder such as /tmp/abc/Song gives the parent /tmp/abc, and the
    // part checked on screen is /tmp/.
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::string parent = folder.substr(0, folder.rfind('/'));
    EXPECT_TRUE(ocr_contains(read, parent.substr(0, parent.rfind('/') + 1))) << read;
    EXPECT_TRUE(ocr_contains(read, "/Song")) << read;
    // The desktop holder must go while the window still exists, as freeing the project frees the
    // window. The null pointer then keeps TearDown from freeing it a second time.
    desk.reset();
    window = nullptr;  // the project frees its window
    object_free(p);
}

}  // namespace
}  // namespace kiv::test
