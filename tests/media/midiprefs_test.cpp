// The MIDI preference files: what a driver's file holds, that a restart
// gives the ports their settings back, which lines a file may send, the old
// file name of the default driver, and the item list of the port menus.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "media/sysmidi.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "support/ui/mididouble.h"

namespace kiv::test {
namespace {

namespace tm = kiv::test::midi;

// Each line loses one trailing carriage return and blank lines are dropped, so comparisons ignore
// line endings: "a;\r\n\r\nb;" gives "a;" and "b;".
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        // The carriage return goes before the second emptiness test, so a line holding nothing
        // else counts as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Sends one message to the port layer's instance. The vector is taken by value so that data()
// gives a writable pointer that stays valid until typedmess returns.
void sm(const char *selector, std::vector<atom> args) {
    typedmess(sysmidi_getinstance(), gensym(selector), short(args.size()), args.data());
}
atom sym(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
atom num(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}

// Two inputs and no outputs, so a saved file holds only "innum" port lines. The "accepts" list
// matters to the refused-lines test: "refresh" may reach this driver, "launch" may not.
tm::DriverSpec keys_and_pads() {
    tm::DriverSpec d;
    d.inputs = {{"Keys In"}, {"Pads In"}};
    d.accepts = {"refresh"};
    return d;
}

// Nine lines are one header plus four for each of the two inputs. Only Keys In is changed; the
// Pads In lines show that untouched settings are written too.
TEST(MidiPrefsTest, AFileOfNineLinesGivesThePortsTheirSettingsBackAfterARestart) {
    tm::Layer layer({keys_and_pads()});
    sm("portabbrev", {sym("innum"), sym("Keys In"), num(2)});
    sm("portoffset", {sym("innum"), sym("Keys In"), num(16)});
    sm("portenable", {sym("Keys In"), num(0)});
    layer.shutdown();
    const std::vector<std::string> got = lines(layer.file("midi@midi_test.txt"));
    // The comparison is exact, so order counts as well: abbreviation, offset, enable and mapping
    // for one port, then the same for the next, in the order the driver lists its inputs.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "kiv midi driverselect;",
                       "#SM portabbrev innum \"Keys In\" 2;",
                       "#SM portoffset innum \"Keys In\" 16;",
                       "#SM portenable \"Keys In\" 0 0;",
                       "#SM mappingenable \"Keys In\" 1 0;",
                       "#SM portabbrev innum \"Pads In\" 0;",
                       "#SM portoffset innum \"Pads In\" 0;",
                       "#SM portenable \"Pads In\" 1 0;",
                       "#SM mappingenable \"Pads In\" 1 0;",
                   }));
    // Ports are looked up again by name after a restart; pointers from before it are not reused.
    layer.restart();
    sysmidi_port *keys = layer.in("Keys In");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->abbrev, 2);
    EXPECT_EQ(keys->offset, 16);
    EXPECT_EQ(keys->enabled, 0);
    // The call log is read by position, so a call recorded before or between these two would fail
    // the test.
    EXPECT_EQ(tm::calls()[0], "setup");
    EXPECT_EQ(tm::calls()[1], "portenable Keys In 1") << "the file's portenable reaches the driver";
}

// Of the seven lines only the Pads In offset and "refresh 7" take effect. Four others are checked
// by their refusal message; "kiv midi autosetup" is checked only through Keys In keeping
// abbreviation 0.
TEST(MidiPrefsTest, OnlyDeclaredLinesOfAFileRun) {
    tm::Layer layer({keys_and_pads()});
    // The layer is shut down before the file is written, so that settings saved by the running
    // layer cannot take the place of these lines.
    layer.shutdown();
    layer.write_file("midi@midi_test.txt",
                     "kiv launchbrowser x;\r\n"
                     "#SM autosetup;\r\n"
                     "#SM portoffset innum \"Pads In\" 32;\r\n"
                     "#MD refresh 7;\r\n"
                     "#MD launch 1;\r\n"
                     "kiv midi autosetup;\r\n"
                     "print hello;\r\n");
    // Capture starts and is emptied just before the restart, so the text taken afterwards holds
    // only what the restart printed.
    kiv::os::debug_capture(true);
    (void)kiv::os::debug_take_captured();
    layer.restart();
    const std::string debug = kiv::os::debug_take_captured();
    kiv::os::debug_capture(false);
    EXPECT_EQ(layer.in("Pads In")->offset, 32);
    EXPECT_EQ(layer.in("Keys In")->abbrev, 0) << "autosetup is no line of a preference file";
    std::vector<std::string> calls = tm::calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "refresh 7"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "launch 1"), calls.end());
    for (const char *refused : {"kiv launchbrowser x", "#SM autosetup", "#MD launch 1", "print hello"})
        EXPECT_NE(debug.find(std::string("midi@midi_test.txt: refused line \"") + refused + ";\""), std::string::npos)
            << refused << " in " << debug;
}

// Extra In is not among the driver's own inputs, so after the restart it can only come from what
// was saved. It has to exist again before its abbreviation of 5 can be applied.
TEST(MidiPrefsTest, PortsMadeOnRequestAreMadeAgainAtStartUp) {
    tm::Layer layer({keys_and_pads()});
    sm("createinport", {sym("Extra In"), sym("midi_test")});
    ASSERT_NE(layer.in("Extra In"), nullptr);
    sm("portabbrev", {sym("innum"), sym("Extra In"), num(5)});
    layer.restart();
    sysmidi_port *extra = layer.in("Extra In");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->abbrev, 5);
    EXPECT_TRUE(extra->dynamic);
}

TEST(MidiPrefsTest, OnlyTheDefaultDriverReadsTheOldFileWhenItsOwnIsMissing) {
    tm::Layer layer({keys_and_pads()});
    layer.write_file("kivmidiprefs.txt", "#SM portoffset innum \"Keys In\" 48;\r\n");
    auto *driver = static_cast<sysmidi_driver *>(layer.in("Keys In")->driver);
    // Called directly rather than through a restart, so the same driver can be read twice under
    // two names.
    sysmidi_readprefs(driver);
    EXPECT_EQ(layer.in("Keys In")->offset, 0) << "midi_test has a file of its own name only";
    symbol *name = driver->name;
    // The name decides which file is looked for. Under midi_mme the old file is accepted and the
    // offset goes from 0 to 48; the real name is put back straight after the read.
    driver->name = gensym("midi_mme");
    sysmidi_readprefs(driver);
    driver->name = name;
    EXPECT_EQ(layer.in("Keys In")->offset, 48);
}

// A leading "!" marks the current choice and "-" is a separator. With flags 0 the menu also offers
// All Devices by Channel, which is the marked item when no port is current; with flags 1 that
// entry is left out.
TEST(MidiPrefsTest, MenuItemsOfChannelAndSinglePortObjects) {
    tm::Layer layer({keys_and_pads()});
    struct Case {
        long flags;
        const char *current;
        bool disable_pads;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {0, "Pads In", false, {"-", "All Devices by Channel", "-", "Keys In", "!Pads In"}},
        {0, nullptr, false, {"-", "!All Devices by Channel", "-", "Keys In", "Pads In"}},
        {1, "Keys In", true, {"-", "!Keys In", "Pads In (disabled)"}},
    };
    for (const Case &c : cases) {
        // Set in every round, since the cases share one layer and a disabled port would otherwise
        // carry over.
        layer.in("Pads In")->enabled = c.disable_pads ? 0 : 1;
        long count = 0;
        symbol **items = nullptr;
        sysmidi_portmenuitems(c.flags, c.current ? layer.in(c.current) : nullptr, 1, &count, &items);
        std::vector<std::string> got;
        for (long i = 0; i < count; i++) got.push_back(items[i]->name);
        // The caller frees the array. The names have been copied into strings by now, and the
        // symbols themselves are not freed.
        sysmem_freeptr(items);
        EXPECT_EQ(got, c.items);
    }
}

// An id is the zero-based place in the item list, separators included. For flags 0 the list is
// "-", All Devices by Channel, "-", Keys In, Pads In, so id 3 is Keys In; for flags 1 it is "-",
// Keys In, Pads In, so id 2 is Pads In.
TEST(MidiPrefsTest, ThePopupMenuChoosesByPosition) {
    tm::Layer layer({keys_and_pads()});
    struct Case {
        long flags;
        const char *current;
        long id;  // the command id chosen; 0 dismisses
        long answer;
        const char *chosen;  // "" for All Devices by Channel
    };
    const std::vector<Case> cases = {
        {0, "Pads In", 3, 1, "Keys In"},  // the first port of a channel object's menu
        {0, "Pads In", 1, 1, ""},         // All Devices by Channel
        {0, "Pads In", 0, 0, "Pads In"},  // dismissed: unchanged
        {1, nullptr, 2, 1, "Pads In"},    // a single-port object's second item
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        sysmidi_port *p = c.current ? layer.in(c.current) : nullptr;
        // The answer must be queued before the menu opens, because sysmidi_portmenu returns only
        // once a choice is made.
        kiv::os::testanswer_push_popup_id(c.id);
        // The port pointer is both input and result: a choice overwrites it, with null for All
        // Devices by Channel, and a dismissed menu returns 0 and leaves it alone.
        EXPECT_EQ(sysmidi_portmenu(c.flags, &p, 1), c.answer);
        EXPECT_EQ(p ? std::string(p->name->name) : std::string(), std::string(c.chosen));
    }
    kiv::os::testanswer_push_popup_text("Keys In");
    sysmidi_port *p = layer.in("Pads In");
    EXPECT_EQ(sysmidi_portmenu(0, &p, 1), 1);
    EXPECT_EQ(p, layer.in("Keys In")) << "the items show the ports' names";
}

}  // namespace
}  // namespace kiv::test
