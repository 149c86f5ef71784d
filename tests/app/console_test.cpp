// The global object's console settings: the queue preferences (the sizes in
// force, values below the least size refused with the old value kept) and the
// message that opens the console window.
#include <gtest/gtest.h>

#include "app/appfixture.h"
#include "app/application.h"
#include "app/preferences.h"
#include "console/console.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/consolewindow.h"

namespace {

// Fixture for the console settings. Both queue sizes outlive a single test, so TearDown puts back
// 10000 and 128, the values the first refused row of each preference expects to find.
class ConsolePreferencesTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Runs after the base SetUp, and the tests then reach the preferences as attributes of the
        // object that kiv() returns.
        kiv::consolewindow_define_preferences();
    }
    void TearDown() override {
        kiv::kivwindow_setqueuesize(10000);
        kiv::kivwindow_setdequeuesize(128);
        AppTest::TearDown();
    }
};

TEST_F(ConsolePreferencesTest, QueueSizesAreReadAndRefusedBelowTheirLeast) {
    // Each row names an attribute, the value to set, the value expected afterwards and the getter
    // that reads the size in force.
    struct Case {
        const char *pref;
        long value;
        long expected;
        long (*in_force)();
    } cases[] = {
        {"kivwindow_queuesize", 9999, 10000, &kiv::kivwindow_getqueuesize},
        {"kivwindow_queuesize", 20000, 20000, &kiv::kivwindow_getqueuesize},
        {"kivwindow_dequeuesize", 127, 128, &kiv::kivwindow_getdequeuesize},
        {"kivwindow_dequeuesize", 512, 512, &kiv::kivwindow_getdequeuesize},
    };
    // The rows depend on their order: 9999 is refused while 10000 is in force, so 10000 is
    // expected. After the 20000 row the same refusal would leave 20000.
    for (const Case &c : cases) {
        object_attr_setlong(kiv(), gensym(c.pref), c.value);
        // The getter and the attribute are checked separately, so a refused value that still
        // showed in the attribute would fail.
        EXPECT_EQ(c.in_force(), c.expected) << c.pref << " " << c.value;
        EXPECT_EQ(object_attr_getlong(kiv(), gensym(c.pref)), c.expected) << c.pref << " " << c.value;
    }
}

// Kept at namespace scope so that the hook's lambda can count without capturing anything.
int g_opened = 0;

TEST_F(ConsolePreferencesTest, TheKivwindowMessageOpensTheConsoleAndKeepsItForTheNextStart) {
    auto saved = kiv::application_hooks().console_open;
    kiv::application_hooks().console_open = [] {
        ++g_opened;
        return true;
    };
    // Cleared first, so the 1 expected below must come from the message.
    kiv::app_options().kivatstartup = 0;
    g_opened = 0;
    object_method_typed(kiv(), gensym("kivwindow"), 0, nullptr, nullptr);
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(kiv::app_options().kivatstartup, 1);
    // The checks above are EXPECTs, which carry on after a failure, so this restore is still
    // reached.
    kiv::application_hooks().console_open = saved;
}

}  // namespace
