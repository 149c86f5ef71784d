// The font panel service: the recent and favourite font lists (their rules,
// their files in a temporary preferences folder, the "favoritefont" message
// of the global object), the targets' common font as the chooser is told it,
// and the font applied to targets that are not boxes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/preferences.h"
#include "dataview/client.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/fontpanel.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

// Exercises the shared font panel with small fake objects in place of real windows and boxes. Each
// test runs in a fixture that points the preferences folder at a temporary one, resets the panel
// and installs its hooks, then undoes all of that. Tests make targets, hand them to the panel as
// an atom list, and read the result back from the target fields, the font lists or the files. The
// panel and its hook tables are process-wide state, so tests depend on the fixture's order of
// reset, save, install and restore.
symbol *S(const char *s) { return gensym(s); }

// The header comes first so that the struct can be used as an object. The three font fields are
// reached as attributes by offset, while fontinfo is a plain counter that no attribute exposes.
struct FontTarget {
    object_header ob;
    symbol *fontname;
    long fontface;
    double fontsize;
    long fontinfo;
};

// Counts the calls, so a test can tell how often a target was told of a font change.
void *target_fontinfochanged(FontTarget *x) {
    ++x->fontinfo;
    return nullptr;
}

// The class is built on the first call and kept in a static, so "fpt_target" is registered once
// however many targets are made.
class_record *target_class() {
    static class_record *k = [] {
        class_record *c = class_new("fpt_target", nullptr, nullptr, long(sizeof(FontTarget)), nullptr, 0);
        class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, long(offsetof(FontTarget, fontname))));
        class_addattr(c, attr_offset_new("fontface", S("long"), 0, nullptr, nullptr, long(offsetof(FontTarget, fontface))));
        class_addattr(c, attr_offset_new("fontsize", S("float64"), 0, nullptr, nullptr, long(offsetof(FontTarget, fontsize))));
        class_addmethod(c, as_method(&target_fontinfochanged), "fontinfochanged", 0);
        return c;
    }();
    return k;
}

// Sets every field after the header, the counter included, so no test relies on what object_alloc
// leaves there.
FontTarget *make_target(const char *name, long face, double size) {
    auto *t = static_cast<FontTarget *>(object_alloc(target_class()));
    t->fontname = S(name);
    t->fontface = face;
    t->fontsize = size;
    t->fontinfo = 0;
    return t;
}

// Copies the keys into strings in list order, so tests can compare order as well as content. The
// key array has to go back through dictionary_freekeys; n starts at 0, so an empty list gives an
// empty vector.
std::vector<std::string> names(dictionary *d) {
    std::vector<std::string> out;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == KIV_ERR_NONE && keys) {
        for (long i = 0; i < n; ++i) out.push_back(keys[i]->name);
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

// A file that can't be opened gives an empty string, which then fails the caller's search for a
// name.
std::string slurp(const std::string &file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_targets(std::vector<FontTarget *> targets) {
    std::vector<atom> av(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) atom_setobj(&av[i], targets[i]);
    fontpanel_settargets(long(av.size()), av.data());
}

using Names = std::vector<std::string>;

class FontPanelTest : public ::testing::Test {
protected:
    // The folder is redirected before the reset, so that lists read afterwards come from the
    // temporary folder. The hook tables are saved before fontpanel_install, which may change them.
    void SetUp() override {
        config = paths.folder(paths.add_folder("config"));
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Unset and empty are kept apart, so TearDown can restore either. The value is copied into
        // a string because the pointer from getenv may not survive the setenv below.
        had_config = old != nullptr;
        saved_config = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        fontpanel_reset_for_tests();
        saved_chooser = fontpanel_chooser();
        saved_lists = dataview_fontlists();
        fontpanel_install();
    }
    void TearDown() override {
        // The panel lets go of the targets before the loop below frees them; otherwise it could
        // still hold pointers to dead objects.
        fontpanel_settargets(0, nullptr);
        fontpanel_reset_for_tests();
        fontpanel_chooser() = saved_chooser;
        dataview_fontlists() = saved_lists;
        for (auto *t : made) object_free(t);
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // The preferences folder's absolute name (made on demand).
    std::string prefs() {
        // EXPECT is used because ASSERT returns without a value and so can't be used in a function
        // that returns a string.
        short folder = 0;
        EXPECT_EQ(preferences_path(nullptr, 1, &folder), 0);
        char full[PATH_NAME_MAX];
        EXPECT_EQ(path_topathname(folder, "", full), 0);
        std::string s = full;
        // Callers append "/" and a file name, so a trailing slash is dropped here.
        if (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    }
    // The fixture owns the target and frees it in TearDown, so a test must not free it itself.
    FontTarget *target(const char *name, long face = 0, double size = 12) {
        made.push_back(make_target(name, face, size));
        return made.back();
    }

    TempFolder paths;
    std::string config, saved_config;
    bool had_config = false;
    FontChooserSeams saved_chooser;
    FontListSeams saved_lists;
    std::vector<FontTarget *> made;
};

TEST_F(FontPanelTest, ANewRecentFontReplacesTheLastOneUntilTheTargetsChange) {
    auto *a = target("Lato"), *b = target("Lato");
    set_targets({a});
    fontpanel_addrecent(S("X"));
    fontpanel_addrecent(S("Y"));  // same targets: Y takes X's place
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Y"}));
    fontpanel_addrecent(S("Y"));  // already there: nothing moves
    set_targets({a});              // the same targets again: no change
    // Z takes Y's place, so neither repeating a font nor handing over an identical target list
    // starts a new entry.
    fontpanel_addrecent(S("Z"));
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Z"}));
    // One added object is enough to count as a change, even though a is still among the targets.
    set_targets({b, a});
    fontpanel_addrecent(S("W"));  // new targets: Z stays beside W
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Z", "W"}));
    // An empty name is ignored.
    fontpanel_addrecent(S(""));
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Z", "W"}));
}

TEST_F(FontPanelTest, TheRecentListKeepsTheTwentyNewest) {
    for (int i = 0; i < 25; ++i) {
        // A fresh target each time makes every font a new entry; with the same target each font
        // would replace the one before and the list would hold one name.
        set_targets({target("Lato")});
        fontpanel_addrecent(S(("F" + std::to_string(i)).c_str()));
    }
    const Names have = names(fontpanel_getrecentfonts(0));
    ASSERT_EQ(have.size(), 20u);
    // Of F0 to F24, 25 names, the five oldest (F0 to F4) fall out, leaving F5 in front.
    EXPECT_EQ(have.front(), "F5");
    EXPECT_EQ(have.back(), "F24");
}

TEST_F(FontPanelTest, FavouritesTakeANameOnceAndTheGlobalMessageAddsOne) {
    fontpanel_addfavorite(S("Lato"));
    fontpanel_addfavorite(S("Lato"));
    fontpanel_addfavorite(S(""));
    EXPECT_EQ(names(fontpanel_getfavoritefonts()), (Names{"Lato"}));
    // The data views' font menus see the same list and add through it.
    ASSERT_NE(dataview_fontlists().favorites, nullptr);
    dataview_fontlists().addfavorite(S("DejaVu Sans"));
    const auto listed = dataview_fontlists().favorites();
    EXPECT_EQ(listed, (std::vector<symbol *>{S("Lato"), S("DejaVu Sans")}));
    // "kiv favoritefont <name>" twice adds it once.
    void *kiv = kivobject_init();
    ASSERT_NE(kiv, nullptr);
    object_method(kiv, S("favoritefont"), S("Courier"));
    object_method(kiv, S("favoritefont"), S("Courier"));
    EXPECT_EQ(names(fontpanel_getfavoritefonts()), (Names{"Lato", "DejaVu Sans", "Courier"}));
}

TEST_F(FontPanelTest, ListsAreWrittenAtQuitAndReadBackWhenThePanelIsMade) {
    set_targets({target("Lato")});
    fontpanel_addrecent(S("Lato Bold"));
    // New targets again, so that "DejaVu Sans" is added beside "Lato Bold" instead of replacing
    // it.
    set_targets({target("Lato")});
    fontpanel_addrecent(S("DejaVu Sans"));
    fontpanel_addfavorite(S("Liberation Mono"));
    fontpanel_savefontfiles();
    const std::string dir = prefs();
    const std::string recent = slurp(dir + "/recentfonts.kivfonts");
    EXPECT_NE(recent.find("\"Lato Bold\""), std::string::npos) << recent;
    // The file keeps the list's order, oldest first.
    EXPECT_LT(recent.find("Lato Bold"), recent.find("DejaVu Sans")) << recent;
    EXPECT_NE(slurp(dir + "/favoritefonts.kivfonts").find("\"Liberation Mono\""), std::string::npos);

    // Drops the lists in memory, so the names checked next can only come from the files.
    fontpanel_reset_for_tests();
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Lato Bold", "DejaVu Sans"}));
    EXPECT_EQ(names(fontpanel_getfavoritefonts()), (Names{"Liberation Mono"}));

    // An unreadable file leaves its list empty; the other is still read.
    std::ofstream(dir + "/favoritefonts.kivfonts") << "{ not json";
    // The temporary stream closed at the end of its statement, so the damaged text is on disk by
    // now. The reset must not save the lists, or it would overwrite that text with the old
    // favourite.
    fontpanel_reset_for_tests();
    EXPECT_TRUE(names(fontpanel_getfavoritefonts()).empty());
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)).size(), 2u);
}

// Needs DejaVu Sans and DejaVu Sans Mono installed on the machine that runs it.
TEST_F(FontPanelTest, TheFilteredRecentListLeavesOutFontsThatAreNotInstalled) {
    set_targets({target("Lato")});
    fontpanel_addrecent(S("No Such Family Anywhere"));
    set_targets({target("Lato")});
    fontpanel_addrecent(S("DejaVu Sans Mono"));
    EXPECT_EQ(names(fontpanel_getrecentfonts(1)), (Names{"DejaVu Sans Mono"}));
    // The filter works on the answer only: the missing font stays in the stored list.
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)).size(), 2u);
    // Fixed width is measured: only the monospaced family is offered then.
    EXPECT_TRUE(fontpanel_isfixedwidth("DejaVu Sans Mono"));
    EXPECT_FALSE(fontpanel_isfixedwidth("DejaVu Sans"));
    set_targets({target("Lato")});
    fontpanel_addrecent(S("DejaVu Sans"));
    // Three fonts are recorded by now. The unknown family fails as not installed and DejaVu Sans
    // as proportional, which leaves one.
    EXPECT_EQ(dataview_fontlists().recent(true), (std::vector<symbol *>{S("DejaVu Sans Mono")}));
}

struct Shown {
    std::string family, style;
    double size = -1;
    int calls = 0;
} g_shown;

TEST_F(FontPanelTest, TheChooserShowsWhatTheTargetsShareAndOnlyThenRecordsTheFont) {
    // Both chooser hooks are replaced here; TearDown puts the saved ones back.
    fontpanel_chooser().showing = [] { return false; };
    fontpanel_chooser().setfont = [](symbol *family, symbol *style, double size, long) {
        // The old count is read while the new value is being built, before the assignment
        // overwrites it.
        g_shown = {family->name, style->name, size, g_shown.calls + 1};
    };
    g_shown = {};
    set_targets({target("Lato Bold", 1, 12), target("DejaVu Sans Bold", 1, 12)});
    fontpanel_updatepanel();  // hidden: nothing shown, nothing recorded
    EXPECT_EQ(g_shown.calls, 0);
    EXPECT_TRUE(names(fontpanel_getrecentfonts(0)).empty());

    fontpanel_chooser().showing = [] { return true; };
    struct Case {
        std::vector<FontTarget *> targets;
        Shown shown;
        // Bits for what the targets don't share: 1 when only the names differ, 6 when face and
        // size both differ, 0 when all agree. A differing name or style is shown as empty text and
        // a differing size as 0.
        int differ;
    };
    const Case cases[] = {
        {{target("Lato Bold", 1, 12), target("DejaVu Sans Bold", 1, 12)}, {"", "Bold", 12}, 1},
        {{target("Lato", 0, 12), target("Lato", 1, 10.5)}, {"Lato", "", 0}, 6},
        {{target("Lato", 0, 10.5)}, {"Lato", "", 10.5}, 0},
    };
    for (const auto &c : cases) {
        set_targets(c.targets);
        CommonFont common;
        ASSERT_TRUE(fontpanel_getcommonfont(common));
        EXPECT_EQ(common.differ, c.differ);
        fontpanel_updatepanel();
        EXPECT_EQ(g_shown.family, c.shown.family);
        EXPECT_EQ(g_shown.style, c.shown.style);
        EXPECT_EQ(g_shown.size, c.shown.size);
    }
    // The first case records "Lato Bold", its first target's name, although the family shown was
    // empty. The two Lato cases add "Lato" only once.
    EXPECT_EQ(names(fontpanel_getrecentfonts(0)), (Names{"Lato Bold", "Lato"}));
}

TEST_F(FontPanelTest, AFontAppliedToTargetsThatAreNotBoxesIsSetOnEach) {
    auto *a = target("Lato"), *b = target("DejaVu Sans");
    set_targets({a, b});
    atom v;
    atom_setsym(&v, S("Liberation Sans"));
    // The answer is 1 for two targets, so it tells that the font was applied and is not a count;
    // with no targets it is 0.
    EXPECT_EQ(fontpanel_applyfont(S("fontname"), 1, &v), 1);
    // Comparing pointers is enough, since gensym gives the same symbol for the same name.
    EXPECT_EQ(a->fontname, S("Liberation Sans"));
    EXPECT_EQ(b->fontname, S("Liberation Sans"));
    fontpanel_settargets(0, nullptr);
    EXPECT_EQ(fontpanel_applyfont(S("fontname"), 1, &v), 0);
}

// Stands in for a window that tells the panel which object its font changes go to. The panel reads
// both fields through the attributes registered below.
struct FontClient {
    object_header ob;
    void *fonttarget;
    char isclient;
};

class_record *client_class() {
    static class_record *k = [] {
        class_record *c = class_new("fpt_client", nullptr, nullptr, long(sizeof(FontClient)), nullptr, 0);
        class_addattr(c, attr_offset_new("fonttarget", S("object"), 0, nullptr, nullptr, long(offsetof(FontClient, fonttarget))));
        class_addattr(c, attr_offset_new("fontpanel_isclientwindow", S("char"), 0, nullptr, nullptr,
                                         long(offsetof(FontClient, isclient))));
        return c;
    }();
    return k;
}

TEST_F(FontPanelTest, TheClientsTargetsAreFollowedExceptDuringADragAndDroppedWhenItIsFreed) {
    auto *a = target("Lato"), *b = target("DejaVu Sans");
    // Not added to the fixture's list, because the test frees the client itself and TearDown would
    // free it a second time.
    auto *client = static_cast<FontClient *>(object_alloc(client_class()));
    client->fonttarget = a;
    client->isclient = 1;
    void **targets = nullptr;
    // Asks the panel anew on each call and gives null when it has no targets.
    auto first = [&]() -> void * { return fontpanel_gettargets(&targets) ? targets[0] : nullptr; };

    fontpanel_setclient(client, true);
    EXPECT_EQ(first(), a);
    // Set through the attribute and not the field, so that the change is announced and the panel
    // can follow it.
    object_attr_setobj(client, S("fonttarget"), b);
    EXPECT_EQ(first(), b);

    object_notify(client, S("startdrag"), nullptr);
    object_attr_setobj(client, S("fonttarget"), a);
    EXPECT_EQ(first(), b);  // not while dragging
    object_notify(client, S("enddrag"), nullptr);
    EXPECT_EQ(first(), a);  // once, at the end

    // An object that is no client window leaves no client; the targets stay.
    auto *plain = target("Lato");
    // The target class has no "fontpanel_isclientwindow" attribute, so this object doesn't count
    // as a client.
    fontpanel_setclient(plain, true);
    EXPECT_EQ(first(), a);
    fontpanel_setclient(client, true);
    object_free(client);
    // The targets go with the client, although a itself is still alive.
    EXPECT_EQ(fontpanel_gettargets(&targets), 0);
}

TEST_F(FontPanelTest, AFontTheChooserSetsOnTheGlobalObjectReachesEveryTarget) {
    void *kiv = kivobject_init();
    ASSERT_NE(kiv, nullptr);
    fontpanel_reset_for_tests();  // attaches to the global object when made again
    // Makes the panel now, so that it is attached before the attributes below are set.
    fontpanel_getshared();
    auto *a = target("Lato", 0, 12), *b = target("DejaVu Sans", 0, 12);
    set_targets({a, b});
    object_attr_setsym(kiv, S("fontpanelfontname"), S("Liberation Sans"));
    EXPECT_EQ(a->fontname, S("Liberation Sans"));
    EXPECT_EQ(b->fontname, S("Liberation Sans"));
    object_attr_setfloat(kiv, S("fontpanelfontsize"), 10.5);
    EXPECT_EQ(a->fontsize, 10.5);
    object_attr_setlong(kiv, S("fontpanelfontface"), 1);
    EXPECT_EQ(b->fontface, 1);
    // Name, size and face were each set once, and each setting sent every target one message: 3.
    // Handing over the targets sent none.
    EXPECT_EQ(a->fontinfo, 3);
    EXPECT_EQ(b->fontinfo, 3);
}

}  // namespace
}  // namespace kiv::test
