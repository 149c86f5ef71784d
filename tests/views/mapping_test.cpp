// Parameter mappings: keys and their readable texts, the record's saved form
// and mappings files, mappings kept through save and reload and through range
// changes, and the modes that turn a control's input into a value.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "mappingfixture.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "patcher/patcherqueries.h"
#include "boxes/undo.h"
#include "kernel/scheduler.h"
#include "kiv/linklist.h"
#include "kernel/qelem.h"

namespace kiv::test {
namespace {

using namespace kiv::params;

symbol *S(const char *t) { return gensym(t); }
// Turns a refused key, which comes back as null, into a text the tables can name.
std::string text(symbol *s) { return s ? s->name : "<none>"; }

// ---- keys ----

TEST_F(MappingTest, KeysFromTextAndBack) {
    // One row goes from typed text to key and back to readable text; back is not looked at when no
    // key was made. Typed channels count from 1 and stored ones from 0, while port letters start
    // at 1: NOTE#60/16/c becomes channel 15, port 3. A missing channel means the first, so CC#7
    // reads back as CC#7/1, and controller 128 or channel 0 gives no key.
    struct Case {
        const char *source, *text, *key, *back;
    };
    const Case cases[] = {
        {"midi", "CC#7/1/a", "7.ctrl.0.chan.1.port.midi", "CC#7/1/a"},
        {"midi", "CC#7/0", "<none>", ""},
        {"midi", "CC#128", "<none>", ""},
        {"midi", "CC#7/321", "<none>", ""},
        {"midi", "CC#7", "7.ctrl.0.chan.midi", "CC#7/1"},
        {"midi", "CC14#3/2", "3.ctrl14.1.chan.midi", "CC14#3/2"},
        {"midi", "NOTE#60/16/c", "60.note.15.chan.3.port.midi", "NOTE#60/16/c"},
        {"midi", "BEND/2", "bend.1.chan.midi", "BEND/2"},
        {"midi", "BEND/0", "<none>", ""},
        {"midi", "bendy", "bend.0.chan.midi", "BEND/1"},
        {"key", "<space>", "-2.code.key", "<space>"},
        {"key", "<enter>", "10.char.key", "<enter>"},
        {"key", "<return>", "-4.code.key", "<return>"},
        {"key", "k", "107.char.key", "k"},
        {"key", "", "<none>", ""},
    };
    for (const Case &c : cases) {
        symbol *key = pmap_key_from_text(S(c.source), S(c.text));
        EXPECT_EQ(text(key), c.key) << c.text;
        if (key) EXPECT_EQ(text(pmap_readable_key(S(c.source), key)), c.back) << c.text;
    }
    // Keys the sources make from events read back too.
    EXPECT_EQ(text(pmap_readable_key(S("midi"), S("bend.1.chan.1.port.midi"))), "BEND/2/a");
    EXPECT_EQ(text(pmap_readable_key(S("key"), S("0.modifiers.107.code.key"))), "k");
    EXPECT_EQ(text(pmap_readable_key(S("key"), S("6.modifiers.-7.code.key"))), "Shift+Ctrl+<backspace>");
    // A source nobody registered has no reader, so the key's own text comes back.
    EXPECT_EQ(text(pmap_readable_key(S("nosuch"), S("x.y"))), "x.y");
}

TEST_F(MappingTest, ASourceRegisteredTwiceIsRefused) {
    // A second key source that the registry refuses, so the test still owns it and frees it at the
    // end.
    void *other = object_alloc(class_findbyname(S("nobox"), S("parameter_map_source_key")));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(pmap_register_source(pmap_global(), other, S("key"), 1), -1);
    EXPECT_TRUE(has_post(drain_posts(), "parameter mapping source key already registered"));
    EXPECT_EQ(pmap_register_source(pmap_global(), nullptr, S("pads"), 1), -1);
    EXPECT_TRUE(has_post(drain_posts(), "could not register parameter mapping source pads: invalid arguments"));
    EXPECT_EQ(pmap_source_count(), 2);
    object_free(other);
}

// ---- records and files ----

TEST_F(MappingTest, SavedFormHoldsOnlyWhatDiffersFromTheDefaults) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    // Source, key, parameter, range and flags. The key and the range are written in each saved
    // form below, the other settings just when they differ from their defaults.
    parameter_mapping *m = add(p, "midi", "7.ctrl.0.chan.1.port.midi", "A", 0, 127, 0);
    ASSERT_NE(m, nullptr);
    // With false the source and the parameter are left out, as the enclosing dictionaries of a
    // saved record already name them.
    dictionary *d = pmap_to_dictionary(m, false);
    EXPECT_EQ(json(d), R"({"srcname":"7.ctrl.0.chan.1.port.midi","min":0.0,"max":127.0})");
    object_free(d);
    m->active = 0;
    d = pmap_to_dictionary(m, false);
    EXPECT_EQ(json(d), R"({"srcname":"7.ctrl.0.chan.1.port.midi","min":0.0,"max":127.0,"active":0})");
    object_free(d);
    m->active = 1;
    // The exponent is saved under the name scale.
    m->exponent = 2;
    m->steps = 4;
    m->flags = 2;
    m->trigger = 1;
    d = pmap_to_dictionary(m, true);
    // With true the entry stands alone and carries srctype and dstname, which is what lets
    // pmap_from_dictionary() read it below with nulls for the last two arguments.
    EXPECT_EQ(json(d), R"({"srctype":"midi","srcname":"7.ctrl.0.chan.1.port.midi","dstname":"A","min":0.0,)"
                       R"("max":127.0,"scale":2.0,"steps":4.0,"flags":2,"trigger":1})");
    // Read back, the old "toggle" stands for the trigger mode.
    dictionary_deleteentry(d, S("trigger"));
    dictionary_appendlong(d, S("toggle"), 3);
    parameter_mapping *back = pmap_from_dictionary(p, d, nullptr, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->trigger, 3);
    EXPECT_EQ(back->steps, 4);
    EXPECT_DOUBLE_EQ(back->exponent, 2);
    // A mapping read this way belongs to no record, so the caller frees it.
    pmap_mapping_free(back);
    dictionary_deleteentry(d, S("srcname"));
    EXPECT_EQ(pmap_from_dictionary(p, d, nullptr, nullptr), nullptr);
    object_free(d);
}

TEST_F(MappingTest, KeysAndSourcesComeAndGoWithTheirMappings) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    pmap_record *x = record(p);
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    add(p, "midi", "7.ctrl.0.chan.midi", "B");  // a second parameter on the same key
    EXPECT_EQ(pmap_count(x, S("midi")), 2);
    // A parameter has at most one mapping for each source, so this one displaces the first and the
    // count stays 2, while B keeps the shared key.
    add(p, "midi", "8.ctrl.0.chan.midi", "A");  // replaces A's mapping
    EXPECT_EQ(pmap_count(x, S("midi")), 2);
    EXPECT_EQ(text(pmap_find(x, S("midi"), S("A"))->key), "8.ctrl.0.chan.midi");
    // The full input over 0 to 127 sets B to 127; A stays at 0 because its old key no longer leads
    // to it.
    post("midi", "7.ctrl.0.chan.midi", 127, 1.0);
    EXPECT_EQ(value(p, "A"), 0);
    EXPECT_EQ(value(p, "B"), 127);
    pmap_remove(x, pmap_find(x, S("midi"), S("B")), true);
    pmap_remove(x, pmap_find(x, S("midi"), S("A")), true);
    EXPECT_EQ(pmap_count(x, S("midi")), 0);
    dictionary *d = dictionary_new();
    pmap_save(x, d);
    // An emptied record writes no parameter_map entry at all, not an empty one.
    EXPECT_EQ(json(d), "{}");
    object_free(d);
    // Bit 0 of the result is clear when no mapping took the input, so B keeps the 127 from before.
    EXPECT_EQ(post("midi", "7.ctrl.0.chan.midi", 0, 0.0) & 1, 0u);
    EXPECT_EQ(value(p, "B"), 127);
}

TEST_F(MappingTest, MappingsFilesAreWrittenOnlyWhereTheNameSays) {
    TempFolder tmp;
    jpatcher *p = dials({{"a", "A"}});
    pmap_record *x = record(p);
    const std::string dir = tmp.folder(tmp.default_path());
    auto read_file = [](const std::string &name) {
        std::ifstream f(name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    auto compact = [](std::string t) {
        std::string out;
        for (char c : t)
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
        return out;
    };
    // No mappings: an empty object, which read back changes nothing.
    ASSERT_EQ(pmap_write_file(x, (dir + "/m").c_str()), 0);
    EXPECT_EQ(compact(read_file(dir + "/m.kivmap")), "{}");
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    // Reading the empty object leaves the mapping just added in place: a file without
    // parameter_map is no request to clear.
    EXPECT_EQ(pmap_read_file(x, (dir + "/m.kivmap").c_str()), 0);
    EXPECT_EQ(pmap_count(x, S("midi")), 1);
    // Any name becomes a mappings file; no name leaves the folder.
    ASSERT_EQ(pmap_write_file(x, (dir + "/notes.txt").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/notes.txt.kivmap"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/notes.txt"));
    EXPECT_EQ(compact(read_file(dir + "/notes.txt.kivmap")),
              R"({"parameter_map":{"midi":{"A":{"srcname":"7.ctrl.0.chan.midi","min":0.0,"max":127.0,"flags":2}}}})");
    // The name climbs out of the folder and is refused; the parent folder is checked too, so that
    // a stray file would be noticed.
    EXPECT_EQ(pmap_write_file(x, (dir + "/../x").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "x.kivmap"));
    // A folder already holds the final name, so the file cannot be created and the write has to
    // report it.
    std::filesystem::create_directory(dir + "/d.kivmap");
    EXPECT_EQ(pmap_write_file(x, (dir + "/d").c_str()), -1);
    // Reading a file replaces the mappings as one undo step.
    pmap_remove(x, pmap_find(x, S("midi"), S("A")), true);
    // advance() comes between edits that are to be undone apart; here it separates the read from
    // the removal before it, so one undo leads back to no mapping.
    advance();
    EXPECT_EQ(pmap_read_file(x, (dir + "/notes.txt.kivmap").c_str()), 0);
    EXPECT_EQ(pmap_count(x, S("midi")), 1);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(pmap_count(x, S("midi")), 0);
    clear_posts();
}

TEST_F(MappingTest, MappingsSurviveSaveAndReloadAndSubpatchersWriteNone) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    add(p, "midi", "7.ctrl.0.chan.midi", "A", 10, 20);
    // add() returns the record's own mapping, so setting trigger on it changes what is saved.
    add(p, "key", "0.modifiers.107.code.key", "B", 0, 127, 1)->trigger = 2;
    dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    // The nested dictionaries stay part of d, so they are not freed on their own, and the text is
    // taken before d goes.
    void *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("patcher"), &inner), KIV_ERR_NONE);
    void *pm = nullptr;
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(inner), S("parameter_map"), &pm), KIV_ERR_NONE);
    EXPECT_EQ(json(static_cast<dictionary *>(pm)),
              R"({"midi":{"A":{"srcname":"7.ctrl.0.chan.midi","min":10.0,"max":20.0,"flags":2}},)"
              R"("key":{"B":{"srcname":"0.modifiers.107.code.key","min":0.0,"max":127.0,"flags":1,"trigger":2}}})");
    std::string text = json(d);
    object_free(d);
    jpatcher *again = load(text);
    ASSERT_NE(again, nullptr);
    pmap_record *x = pmap_getrecord(again, false);
    ASSERT_NE(x, nullptr);
    parameter_mapping *m = pmap_find(x, S("midi"), S("A"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->min, 10);
    EXPECT_EQ(pmap_find(x, S("key"), S("B"))->trigger, 2);
    // A subpatcher writes no mappings of its own.
    EXPECT_EQ(parameter_map_savetodictionary(nullptr, nullptr), -1);
    jpatcher *outer = dials({{"c", "C"}}, R"({"box":{"kivclass":"newobj","id":"sub","text":"p inner",)"
                                          R"("patching_rect":[10,100,50,22],"patcher":{"boxes":[]}}})");
    ASSERT_NE(outer, nullptr);
    // Gives the outer patcher a mapping, so the subpatcher's empty result is not just for want of
    // any.
    add(outer, "midi", "9.ctrl.0.chan.midi", "C");
    void *sub = box(outer, "sub")->object;
    ASSERT_TRUE(sub && jpatcher_is_patcher(sub));
    dictionary *s = dictionary_new();
    EXPECT_EQ(parameter_map_savetodictionary(sub, s), -1);
    EXPECT_EQ(dictionary_getentrycount(s), 0);
    object_free(s);
}

TEST_F(MappingTest, NarrowingAParameterPullsItsMappingsIntoTheNewRange) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    pmap_record *x = record(p);
    // Both ends lie beyond 10, and clamping each alone would give 10 and 10, a control that does
    // nothing. The expected 10 and 0 spread the mapping over the whole new range and keep it
    // inverted.
    add(p, "midi", "7.ctrl.0.chan.midi", "A", 100, 20);   // inverted
    add(p, "midi", "8.ctrl.0.chan.midi", "B", 2, 5);      // already inside
    for (const char *id : {"a", "b"}) {
        void *obj = jbox_get_object(box(p, id));
        object_attr_setfloat(kiv::params::record_of(obj), S("parameter_mmin"), 0);
        object_attr_setfloat(kiv::params::record_of(obj), S("parameter_mmax"), 10);
    }
    EXPECT_EQ(pmap_find(x, S("midi"), S("A"))->min, 10);
    EXPECT_EQ(pmap_find(x, S("midi"), S("A"))->max, 0);
    EXPECT_EQ(pmap_find(x, S("midi"), S("B"))->min, 2);
    EXPECT_EQ(pmap_find(x, S("midi"), S("B"))->max, 5);
}

TEST_F(MappingTest, RenamedParametersKeepTheirMappingsAndDeletedOnesLoseThem) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    pmap_record *x = record(p);
    // A gets one mapping from each source, since the rename has to reach both.
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    add(p, "key", "0.modifiers.107.code.key", "A", 0, 127, 1);
    add(p, "midi", "8.ctrl.0.chan.midi", "B");
    void *obj = jbox_get_object(box(p, "a"));
    object_attr_setsym(kiv::params::record_of(obj), S("parameter_longname"), S("Alpha"));
    EXPECT_NE(pmap_find(x, S("midi"), S("Alpha")), nullptr);
    EXPECT_NE(pmap_find(x, S("key"), S("Alpha")), nullptr);
    EXPECT_EQ(pmap_find(x, S("midi"), S("A")), nullptr);
    // Looking the mapping up is not enough: the key must still lead to the parameter under its new
    // name.
    post("midi", "7.ctrl.0.chan.midi", 127, 1.0);
    EXPECT_EQ(value(p, "Alpha"), 127);
    // A deleted box's parameter goes, and its mappings with it (no undo step of their own).
    jpatcher_deleteobj(p, box(p, "b"));
    EXPECT_EQ(pmap_find(x, S("midi"), S("B")), nullptr);
    EXPECT_NE(pmap_find(x, S("midi"), S("Alpha")), nullptr);
}

// ---- modes ----

// A dial whose parameter is a Float of 0..max.
std::string float_dial(const char *name, double max) {
    // The minimum is fixed at 0 and type 0 makes the value a Float. to_string writes max with six
    // decimals, 1 as 1.000000, which JSON accepts. The name goes in unescaped, so it must hold no
    // quotes or backslashes.
    return std::string(R"({"box":{"id":"a","kivclass":"mapdial","patching_rect":[20,20,60,60],"parameter_enable":1,)") +
           R"("saved_attribute_attributes":{"valueof":{"parameter_longname":")" + name +
           R"(","parameter_type":0,"parameter_mmin":0,"parameter_mmax":)" + std::to_string(max) + "}}}}";
}

// One control setting with a series of inputs; inputs and expected must have the same length,
// since both are read with one index. Relative rows use the raw number and leave the normalised
// one at 0, while pickup and steps are worked out from the normalised one.
struct ModeCase {
    const char *what;
    double min, max, start;  // the mapping's range and the parameter's value first
    int pickup, relative, trigger, steps;
    int flags;
    std::vector<std::pair<long, double>> inputs;  // raw, normalised
    std::vector<double> expected;                  // the parameter after each input
    bool reset_each = false;                       // set back to start before each input
};

TEST_F(MappingTest, ModesTurnInputsIntoValues) {
    // Pickup: 10/127 and 20/127 are still below the start of 0.5 and change nothing; 70/127, about
    // 0.55, has passed it and takes over. Relative: from 64, raw 1 adds 1, 127 takes 1 away, 3
    // adds 8 and 6 adds 20, while 0, 7 and 64 do nothing; over a range of 10 or 1 the single step
    // shrinks to 0.1 or 0.01. Steps of 4 round to the nearest quarter, 0.375 going up to 0.5.
    // Cycle wraps after its maximum, 3 to 0; momentary drops back on release, toggle and retrigger
    // ignore it.
    const std::vector<ModeCase> cases = {
        {"pickup", 0, 1, 0.5, 1, 0, 0, 0, 2, {{10, 10 / 127.0}, {20, 20 / 127.0}, {70, 70 / 127.0}},
         {0.5, 0.5, 70 / 127.0}},
        {"relative 0-127", 0, 127, 64, 0, 1, 0, 0, 2,
         {{1, 0}, {127, 0}, {3, 0}, {6, 0}, {0, 0}, {7, 0}, {64, 0}}, {65, 63, 72, 84, 64, 64, 64}, true},
        {"relative 0-10", 0, 10, 5, 0, 1, 0, 0, 2, {{1, 0}}, {5.1}},
        {"relative 0-1", 0, 1, 0.5, 0, 1, 0, 0, 2, {{1, 0}}, {0.51}},
        {"steps 4", 0, 1, 0, 0, 0, 0, 4, 2, {{0, 0.1}, {0, 0.3}, {0, 0.375}, {0, 0.9}}, {0, 0.25, 0.5, 1}},
        {"momentary", 0, 1, 0, 0, 0, 1, 0, 1, {{1, 1}, {0, 0}}, {1, 0}},
        {"toggle", 0, 1, 0, 0, 0, 0, 0, 1, {{1, 1}, {0, 0}}, {1, 1}},
        {"cycle", 0, 3, 0, 0, 0, 2, 0, 1, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, {1, 2, 3, 0, 1}},
        {"retrigger", 0, 3, 2, 0, 0, 3, 0, 1, {{1, 1}, {0, 0}}, {2, 2}},
    };
    for (const ModeCase &c : cases) {
        // The parameter: a Float over the mapping's range, or the dial's Int 0..127.
        const bool real = c.max != 127 && c.max != 3;
        jpatcher *p = load(patcher_text(R"("rect":[40.0,40.0,400.0,200.0])",
                                        {real ? float_dial("A", c.max) : dial_json("a", "A", 20, 20)}));
        ASSERT_NE(p, nullptr);
        const bool key = c.flags == 1;
        const char *k = key ? "0.modifiers.107.code.key" : "10.ctrl.0.chan.midi";
        parameter_mapping *m = add(p, key ? "key" : "midi", k, "A", c.min, c.max, c.flags);
        ASSERT_NE(m, nullptr);
        m->pickup = c.pickup;
        m->relative = c.relative;
        m->trigger = c.trigger;
        m->steps = c.steps;
        set(p, "A", c.start);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            // Measures each input from the start value; otherwise 127 after 1 would lead from 65
            // back to 64, not to the 63 expected.
            if (c.reset_each) set(p, "A", c.start);
            const long used = post(key ? "key" : "midi", k, c.inputs[i].first, c.inputs[i].second);
            settle();
            EXPECT_NEAR(value(p, "A"), c.expected[i], 1e-9) << c.what << " input " << i << " used " << used;
        }
        // Freed within the loop so that the next case's A is the one target of the key; made must
        // forget the pointer, or it would be freed again.
        object_free(p);
        made.erase(std::find(made.begin(), made.end(), p));
    }
}

TEST_F(MappingTest, ScaleTakeoverCreepsTowardsTheControl) {
    jpatcher *p = load(patcher_text(R"("rect":[40.0,40.0,400.0,200.0])", {float_dial("A", 1)}));
    parameter_mapping *m = add(p, "midi", "10.ctrl.0.chan.midi", "A", 0, 1);
    m->pickup = 2;
    set(p, "A", 0.8);
    // Equal to the input posted next, so that one counts as no movement.
    m->last = 0.2;
    post("midi", "10.ctrl.0.chan.midi", 0, 0.2);
    settle();  // repeated input: 10% of the way
    // 0.2 * 0.1 + 0.8 * 0.9 = 0.74. The odd factor is what doubles give for 1 - 0.9.
    EXPECT_NEAR(value(p, "A"), 0.2 * 0.09999999999999998 + 0.8 * 0.9, 1e-12);
    const double h = value(p, "A");
    post("midi", "10.ctrl.0.chan.midi", 0, 0.3);  // towards it: it creeps on
    settle();
    // The control moved from 0.2 up to 0.3, and the parameter follows from 0.74 to 0.742 instead
    // of jumping to the control.
    EXPECT_NEAR(value(p, "A"), h + 0.002, 1e-12);
    EXPECT_EQ(pmap_mode_name(2), std::string("Scale"));
    EXPECT_EQ(pmap_relative_name(1), std::string("Push User / Arturia REL 2"));
    EXPECT_EQ(pmap_trigger_name(9), std::string("INVALID"));
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

using namespace kiv::params;

long records() {
    long n = 0;
    pmap_each_record([](pmap_record *, void *arg) { ++*static_cast<long *>(arg); }, &n);
    return n;
}

TEST_F(MappingTest, ARecordGoesWithItsPatcher) {
    const long before = records();
    jpatcher *p = dials({{"a", "A"}});
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    EXPECT_EQ(records(), before + 1);
    object_free(p);
    made.erase(std::find(made.begin(), made.end(), p));
    EXPECT_EQ(records(), before);
    EXPECT_EQ(post("midi", "7.ctrl.0.chan.midi", 1, 1.0 / 127) & 1, 0u);
}

TEST_F(MappingTest, EditsOfTheMappingsWindowAreUndoSteps) {
    jpatcher *p = dials({{"a", "A"}, {"b", "B"}});
    pmap_record *x = record(p);
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    add(p, "key", "0.modifiers.107.code.key", "B", 0, 127, 1);
    // Settings: one step; nothing changed is no step.
    parameter_mapping *m = pmap_find(x, gensym("midi"), gensym("A"));
    // A copy to edit: pmap_update_undoable() compares it with the mapping in place, which is
    // looked up anew after each change because the pointer need not survive one.
    parameter_mapping changed = *m;
    changed.max = 50;
    changed.relative = 2;
    advance();
    ASSERT_EQ(pmap_update_undoable(x, m, &changed), 0);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A"))->max, 50);
    // changed now equals the stored mapping, so -1 means nothing was done and no step was
    // recorded.
    EXPECT_EQ(pmap_update_undoable(x, pmap_find(x, gensym("midi"), gensym("A")), &changed), -1);
    // A range beyond the parameter's is kept inside it.
    changed.max = 500;
    advance();
    ASSERT_EQ(pmap_update_undoable(x, pmap_find(x, gensym("midi"), gensym("A")), &changed), 0);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A"))->max, 127);
    // First back to a maximum of 50, then to the first state. That one also has 127, like the
    // clamped 500, so relative being 0 again is what proves both undos.
    jpatchercontroller_undo(p->controller);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A"))->max, 127);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A"))->relative, 0);
    // A new key from its text, a new parameter: each one step.
    parameter_mapping *out = nullptr;
    advance();
    ASSERT_EQ(pmap_set_key_text(x, pmap_find(x, gensym("midi"), gensym("A")), gensym("CC#9/2"), &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->key->name, "9.ctrl.1.chan.midi");
    // 300 is no controller number, so the text gives no key and the mapping stays.
    EXPECT_EQ(pmap_set_key_text(x, out, gensym("CC#300"), &out), -1);
    advance();
    ASSERT_EQ(pmap_set_parameter(x, pmap_find(x, gensym("midi"), gensym("A")), gensym("B"), &out), 0);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A")), nullptr);
    EXPECT_STREQ(pmap_find(x, gensym("midi"), gensym("B"))->key->name, "9.ctrl.1.chan.midi");
    EXPECT_EQ(pmap_set_parameter(x, pmap_find(x, gensym("midi"), gensym("B")), gensym("nosuch"), &out), -1);
    // Takes back the change of parameter alone, the refused attempt having left no step of its
    // own.
    jpatchercontroller_undo(p->controller);
    EXPECT_NE(pmap_find(x, gensym("midi"), gensym("A")), nullptr);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("B")), nullptr);
    // Removing everything is one step, and undone brings every mapping back.
    advance();
    // Null stands for all mappings of the record, from both sources.
    ASSERT_EQ(pmap_remove_list(x, nullptr), 0);
    EXPECT_EQ(pmap_count(x, gensym("midi")) + pmap_count(x, gensym("key")), 0);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(pmap_count(x, gensym("midi")), 1);
    EXPECT_EQ(pmap_count(x, gensym("key")), 1);
}

TEST_F(MappingTest, LearningFromAnotherThreadRecordsItsUndoStepLater) {
    jpatcher *p = dials({{"a", "A"}});
    pmap_record *x = record(p);
    ASSERT_EQ(pmap_set_learn_source(x, gensym("midi"), true), 0);
    // No view gives a focus here: a learnt mapping is added as learning does.
    const long before = linklist_getsize(static_cast<jpatchercontroller *>(p->controller)->undo->undostack);
    std::thread t([&] {
        parameter_mapping *m = pmap_mapping_new(p);
        m->source = gensym("midi");
        m->key = gensym("7.ctrl.0.chan.midi");
        m->parameter = gensym("A");
        m->flags = 2;
        // The record takes its own copy: m is freed right after and the mapping is still found.
        pmap_learn_add(x, m);
        pmap_mapping_free(m);
    });
    t.join();
    // Looked up before the queue runs: the mapping is there at once, and just its undo step waits
    // for the calls below.
    EXPECT_NE(pmap_find(x, gensym("midi"), gensym("A")), nullptr) << "made at once";
    settle();
    sched_runqueue();
    settle();
    EXPECT_EQ(linklist_getsize(static_cast<jpatchercontroller *>(p->controller)->undo->undostack), before + 1);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(pmap_find(x, gensym("midi"), gensym("A")), nullptr);
    pmap_set_learn_source(x, gensym("midi"), false);
}

TEST_F(MappingTest, TheMappingsBoxReadsAndWritesFilesAndSwitchesLearning) {
    TempFolder tmp;
    const std::string dir = tmp.folder(tmp.default_path());
    jpatcher *p = dials({{"a", "A"}}, R"({"box":{"id":"m","kivclass":"newobj","text":"mappings","patching_rect":[20,120,70,22]}})");
    void *mb = box(p, "m")->object;
    ASSERT_NE(mb, nullptr);
    auto send = [&](const char *sel, const std::string &arg) {
        atom a;
        atom_setsym(&a, gensym(arg.c_str()));
        typedmess(mb, gensym(sel), 1, &a);
    };
    pmap_record *x = pmap_getrecord(p, false);
    add(p, "midi", "7.ctrl.0.chan.midi", "A");
    send("write", dir + "/saved");
    EXPECT_TRUE(tmp.exists(tmp.default_path(), "saved.kivmap"));
    pmap_remove(x, pmap_find(x, gensym("midi"), gensym("A")), true);
    // Setting the file reads it once and keeps no name.
    object_attr_setsym(mb, gensym("file"), gensym((dir + "/saved.kivmap").c_str()));
    EXPECT_EQ(pmap_count(x, gensym("midi")), 1);
    EXPECT_EQ(object_attr_getsym(mb, gensym("file")), gensym(""));
    // A symbol is no on or off value, so learning stays off.
    send("midi", "foo");
    EXPECT_FALSE(pmap_learning(x, nullptr));
    atom one;
    atom_setlong(&one, 1);
    typedmess(mb, gensym("key"), 1, &one);
    symbol *source = nullptr;
    EXPECT_TRUE(pmap_learning(x, &source));
    EXPECT_EQ(source, gensym("key"));
    // Filled beforehand, so the check shows that the call really writes the source. With learning
    // off it writes the empty symbol and returns 0.
    symbol *asked = gensym("untouched");
    EXPECT_EQ(parameter_map_getlearning(p, &asked), 1);
    EXPECT_EQ(asked, gensym("key"));
    atom_setlong(&one, 0);
    typedmess(mb, gensym("key"), 1, &one);
    EXPECT_EQ(parameter_map_getlearning(p, &asked), 0);
    EXPECT_EQ(asked, gensym(""));
    clear_posts();
}

}  // namespace
}  // namespace kiv::test
