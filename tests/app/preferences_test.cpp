// Declared preferences: the defaults without a file, one write of the whole
// preference file per main-queue pass, unknown keys kept and retired ones
// dropped, unsaved preferences, the accessors over the scheduler's settings,
// the option bytes and redeclaration.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/preferences.h"
#include "appfixture.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using kiv::test::AppTest;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;

std::string pref_file() { return settings_folder() + "/kivpreferences.kivpref"; }

// Reads the preference file back from disk and returns its "preferences" entry, or null when the
// file cannot be read or has no such entry. The result lives inside *file, so callers free only
// *file, and only after their last use of the entry.
dictionary *read_preferences_entry(dictionary **file) {
    short path = 0;
    EXPECT_EQ(preferences_path(nullptr, 0, &path), 0);
    *file = nullptr;
    if (dictionary_read("kivpreferences.kivpref", path, file) != KIV_ERR_NONE || !*file) return nullptr;
    void *sub = nullptr;
    dictionary_getdictionary(*file, gensym("preferences"), &sub);
    return static_cast<dictionary *>(sub);
}

class PreferencesTest : public AppTest {};

TEST_F(PreferencesTest, WithoutAFileTheDefaultsHold) {
    // Values other than the defaults are set first, so the defaults seen afterwards must have come
    // from the read.
    object_attr_setlong(kiv(), gensym("export_dpi"), 300);
    object_attr_setlong(kiv(), gensym("wiggletime"), 1);
    object_attr_setsym(kiv(), gensym("system_fontname"), gensym("Other"));
    kiv::test::clear_posts();
    kiv::preferences_fullread();
    EXPECT_TRUE(kiv::test::drain_posts().empty());  // a first run is no error
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("export_dpi")), 96);
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("wiggletime")), 350);
    EXPECT_EQ(object_attr_getsym(kiv(), gensym("system_fontname")), gensym("Lato Regular"));
    // The read itself writes nothing.
    kiv::sched_runqueue();
    // The write is queued, not immediate, so its absence can be judged only after the queue has
    // run.
    EXPECT_FALSE(kiv::test::file_exists(pref_file()));
}

TEST_F(PreferencesTest, TwoChangesInOnePassWriteTheWholeFileOnce) {
    kiv::preferences_fullread();
    // The counter runs on through the whole process, so only its growth is compared.
    long before = kiv::preferences_write_count();
    object_attr_setlong(kiv(), gensym("export_dpi"), 150);
    object_attr_setlong(kiv(), gensym("wiggletime"), 400);
    // Setting a preference only marks the file for writing; nothing reaches the disk until the
    // main queue is served.
    EXPECT_EQ(kiv::preferences_write_count(), before);
    kiv::sched_runqueue();
    EXPECT_EQ(kiv::preferences_write_count(), before + 1);
    kiv::sched_runqueue();
    // The second pass finds no new change and must not write again.
    EXPECT_EQ(kiv::preferences_write_count(), before + 1);

    std::string text = slurp(pref_file());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    dictionary *file = nullptr;
    dictionary *p = read_preferences_entry(&file);
    ASSERT_NE(p, nullptr);
    long keys = 0;
    // The key list is allocated by the dictionary call and handed back through
    // dictionary_freekeys.
    symbol **names = nullptr;
    dictionary_getkeys(file, &keys, &names);
    // The file's top level holds the "preferences" entry and nothing else.
    EXPECT_EQ(keys, 1);
    dictionary_freekeys(file, keys, names);
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(p, gensym("export_dpi"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 150);
    EXPECT_EQ(dictionary_getlong(p, gensym("wiggletime"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 400);
    // Every saved preference is there; the unsaved ones are not.
    long count = 0;
    symbol **all = nullptr;
    object_attr_getnames(kiv(), &count, &all);
    int saved = 0;
    for (long i = 0; i < count; i++) {
        // An attribute is itself an object with attributes. One that has no "save" attribute
        // counts as unsaved, so its presence is tested before its value is read.
        void *attr = object_attr_get(kiv(), all[i]);
        bool is_saved = object_attr_get(attr, gensym("save")) && object_attr_getlong(attr, gensym("save"));
        saved += is_saved;
        // Checks both directions: a saved preference missing from the file fails, and so does an
        // unsaved one that was written.
        EXPECT_EQ(dictionary_hasentry(p, all[i]) != 0, is_saved) << all[i]->name;
    }
    sysmem_freeptr(all);
    // Guards the loop above, which would also pass if the object listed no saved preferences at
    // all.
    EXPECT_GT(saved, 50);
    for (const char *unsaved : {"vstscan", "kivurlproxyname", "eventinterval"})
        EXPECT_FALSE(dictionary_hasentry(p, gensym(unsaved))) << unsaved;
    object_free(file);
}

// Each entry pairs an event number with the folder's path number, in order of arrival.
std::vector<std::pair<long, short>> g_events;
void record_event(long event, short path) { g_events.emplace_back(event, path); }

TEST_F(PreferencesTest, ListenersHearEveryReadAndWrite) {
    g_events.clear();
    preferences_addlistener(&record_event);
    short folder = 0;
    ASSERT_EQ(preferences_path(nullptr, 0, &folder), 0);
    kiv::preferences_fullread();
    object_attr_setlong(kiv(), gensym("wiggletime"), 360);
    kiv::sched_runqueue();
    // Event 1 comes from the full read and event 2 from the write that the changed preference
    // queued. Comparing the whole list also rules out further events and a different order.
    EXPECT_EQ(g_events, (std::vector<std::pair<long, short>>{{1, folder}, {2, folder}}));
}

TEST_F(PreferencesTest, AnUnknownKeySurvivesAndARetiredOneIsDropped) {
    // One key of each kind: zzunknown is declared nowhere, politeautocompletion is retired, and
    // wiggletime is a current preference.
    spit(pref_file(), "{\"preferences\": {\"zzunknown\": 7, \"politeautocompletion\": 1, \"wiggletime\": 123}}");
    kiv::preferences_fullread();
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("wiggletime")), 123);
    void *attr = object_attr_get(kiv(), gensym("zzunknown"));
    ASSERT_NE(attr, nullptr);
    // An unknown key becomes an attribute of the global object, marked invisible. This is how its
    // value is kept until the next write.
    EXPECT_EQ(object_attr_getlong(attr, gensym("invisible")), 1);
    atom a;
    EXPECT_EQ(preferences_getatomforkey(gensym("zzunknown"), &a), 0);
    EXPECT_EQ(atom_getlong(&a), 7);
    // A key found neither in the file nor among the declarations answers -1.
    EXPECT_EQ(preferences_getatomforkey(gensym("nosuchkey"), &a), -1);

    // Changing an unrelated preference forces a write of the whole file, which shows what happens
    // to the two odd keys: the unknown one is written back with its 7, the retired one is left
    // out.
    object_attr_setlong(kiv(), gensym("export_dpi"), 72);
    kiv::sched_runqueue();
    dictionary *file = nullptr;
    dictionary *p = read_preferences_entry(&file);
    ASSERT_NE(p, nullptr);
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(p, gensym("zzunknown"), &v), KIV_ERR_NONE);
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(dictionary_hasentry(p, gensym("politeautocompletion")));
    object_free(file);
}

TEST_F(PreferencesTest, TheEarlyReadTakesOnlyTheHighDpiSwitch) {
    spit(pref_file(), "{\"preferences\": {\"highdpirendering\": 0, \"wiggletime\": 999}}");
    // Both are set to values that differ from the file's, so it is visible which one the early
    // read took: the switch goes from 1 to 0, while wiggletime keeps 350 and not 999.
    object_attr_setlong(kiv(), gensym("highdpirendering"), 1);
    object_attr_setlong(kiv(), gensym("wiggletime"), 350);
    kiv::preferences_earlyread();
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("highdpirendering")), 0);
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("wiggletime")), 350);
    // It declares the language preference.
    EXPECT_NE(class_attr_get(kiv::kivobject_class(), gensym("translation")), nullptr);
    // Put back to 1, because the early read left the switch at 0.
    object_attr_setlong(kiv(), gensym("highdpirendering"), 1);
}

TEST_F(PreferencesTest, AnUnreadableFileGivesTheDefaultsWithAPost) {
    spit(pref_file(), "{ this is not json");
    // Set away from the default of 96, so the check below proves that a failed read resets the
    // values instead of leaving them alone.
    object_attr_setlong(kiv(), gensym("export_dpi"), 300);
    kiv::test::clear_posts();
    kiv::preferences_fullread();
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("export_dpi")), 96);
    auto posts = kiv::test::drain_posts();
    bool told = false;
    // Looks for the message anywhere in any post, so other posts and text around it do not matter.
    for (const auto &p : posts) told = told || p.text.find("kivpreferences.kivpref could not be read") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(PreferencesTest, APreferenceDeclaredNotSavedNeverReachesTheFile) {
    // The last argument decides about saving: 2 keeps the preference out of the file, while 1
    // still lets it be written.
    preferences_define("h26_unsaved", "long", "Unsaved", nullptr, "Interface", 0, nullptr, nullptr, 2);
    preferences_define("h26_hidden", "long", "Hidden", nullptr, "Interface", 0, nullptr, nullptr, 1);
    kiv::preferences_fullread();
    object_attr_setlong(kiv(), gensym("h26_unsaved"), 5);
    kiv::sched_runqueue();
    EXPECT_FALSE(kiv::test::file_exists(pref_file()));  // no saved preference changed
    // Changing a saved preference triggers the write. The unsaved one, although changed to 5
    // before, must still be missing from the file that results.
    object_attr_setlong(kiv(), gensym("h26_hidden"), 6);
    kiv::sched_runqueue();
    dictionary *file = nullptr;
    dictionary *p = read_preferences_entry(&file);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(dictionary_hasentry(p, gensym("h26_unsaved")));
    EXPECT_TRUE(dictionary_hasentry(p, gensym("h26_hidden")));
    object_free(file);
}

// Each row sets one attribute and reads the result, sometimes under another name. The event
// interval rises from 0 to 1 and the scheduler interval from 0.25 to 1.0. The order of the rows
// matters: the throttle set to -1 reads 40 only because the row before stored 40.
TEST_F(PreferencesTest, AccessorsClampAndKeepAsTheirRulesSay) {
    struct Case {
        const char *set;
        double value;
        const char *read;
        double expect;
    } const cases[] = {
        {"seteventinterval", 0, "eventinterval", 1},
        {"seteventinterval", 7, "eventinterval", 7},
        {"setinterval", 0.25, "setinterval", 1.0},
        {"setinterval", 3.5, "setinterval", 3.5},
        {"setpollthrottle", 40, "setpollthrottle", 40},
        {"setpollthrottle", -1, "setpollthrottle", 40},
        {"setqueuethrottle", -1, "setqueuethrottle", 100},
        {"setmixerlatency", 12.5, "mixerlatency", 12.5},
        {"setscrollbarmode", 1, "scrollbarmode", 1},
    };
    // The interval is a setting of the scheduler itself, so it is saved here and restored after
    // the rows have changed it.
    double interval = kiv::systimer_getinterval();
    for (const Case &c : cases) {
        // Every value is passed as a float atom, including those for whole-number settings.
        atom a = kiv::test::F(c.value);
        object_attr_setvalueof(kiv(), gensym(c.set), 1, &a);
        EXPECT_DOUBLE_EQ(object_attr_getfloat(kiv(), gensym(c.read)), c.expect) << c.set << " " << c.value;
    }
    kiv::systimer_setinterval(interval);
    object_attr_setlong(kiv(), gensym("eventinterval"), 2);
    object_attr_setlong(kiv(), gensym("scrollbarmode"), 2);
    object_attr_setfloat(kiv(), gensym("mixerlatency"), 30.0);
}

// The attribute has no copy of its own: setting it changes the byte in the options, and a byte
// changed directly is what the attribute then reports.
TEST_F(PreferencesTest, OptionPreferencesReadAndWriteTheirByte) {
    kiv::AppOptions &o = kiv::app_options();
    char saved = o.segpatchcords;
    object_attr_setlong(kiv(), gensym("segpatchcords"), 1);
    EXPECT_EQ(o.segpatchcords, 1);
    o.segpatchcords = 0;
    EXPECT_EQ(object_attr_getlong(kiv(), gensym("segpatchcords")), 0);
    o.segpatchcords = saved;
    // A char read back as a signed 8-bit number.
    preferences_define("h26_char", "long", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 2);
    // Only the low eight bits survive, read as signed: 300 - 256 gives 44, and 200, being above
    // 127, gives 200 - 256 = -56.
    preferences_setlong(gensym("h26_char"), 300);
    EXPECT_EQ(preferences_getchar(gensym("h26_char")), 44);
    preferences_setlong(gensym("h26_char"), 200);
    EXPECT_EQ(preferences_getchar(gensym("h26_char")), -56);
}

// Holds the last value passed to the setter, not a number of calls.
int g_second_setter_calls = 0;
// Ignores an empty call, so the 0 it starts with stays unless a value really arrives.
kiv_err second_setter(void *, void *, long count, atom *atoms) {
    if (count > 0 && atoms) g_second_setter_calls = int(atom_getlong(atoms));
    return KIV_ERR_NONE;
}

// Declaring a name twice must return the same attribute. The 9 stored under the first declaration
// is handed to the setter named in the second one during the call itself, so a setter added late
// still learns the current value.
TEST_F(PreferencesTest, ARedeclarationKeepsOneAttributeAndPushesTheValueThroughTheNewSetter) {
    void *first = preferences_define("h26_twice", "long", "Twice", nullptr, "Interface", 0, nullptr, nullptr, 0);
    preferences_setlong(gensym("h26_twice"), 9);
    void *second = preferences_define("h26_twice", "long", "Twice", nullptr, "Interface", 0, nullptr,
                                      kiv::as_method(&second_setter), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(g_second_setter_calls, 9);
}

TEST_F(PreferencesTest, LabelsWithSpacesStayOneSymbol) {
    class_record *c = kiv::kivobject_class();
    // The label is an attribute of the preference's own attribute object, hence the two nested
    // lookups.
    symbol *label = object_attr_getsym(class_attr_get(c, gensym("startuptour")), gensym("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->name, "Show Tour on Startup");
    // Text with a space gains quotes, which keeps it together as one symbol when it is parsed.
    // Text already in quotes is not quoted twice, and a single word is left as it is.
    EXPECT_STREQ(mayquote("two words"), "\"two words\"");
    EXPECT_STREQ(mayquote("\"already quoted\""), "\"already quoted\"");
    EXPECT_STREQ(mayquote("single"), "single");
}

// The first argument of systemfont_getface selects the heavy face and the second the italic one.
// With both 0 the result is the same symbol as systemfont_getname. The names expected here hold
// while the interface font is the default one.
TEST_F(PreferencesTest, InterfaceFontNames) {
    EXPECT_EQ(systemfont_getname(), gensym("Lato Regular"));
    EXPECT_EQ(systemfont_getface(1, 1), gensym("Lato Heavy Italic"));
    EXPECT_EQ(systemfont_getface(1, 0), gensym("Lato Heavy"));
    EXPECT_EQ(systemfont_getface(0, 1), gensym("Lato Italic"));
    EXPECT_EQ(systemfont_getface(0, 0), gensym("Lato Regular"));
}

}  // namespace
