// Choosing another language in the preferences: the real alert asks whether
// to restart, answered by a click or a key through its window; "OK" starts
// the program again with this run's arguments and quits this run; the same
// language again asks nothing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/alerts.h"
#include "app/appmessages.h"
#include "app/preferences.h"
#include "appfixture.h"
#include "dataview/realinput.h"
#include "files/packages.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "os/os.h"
#include "os/testanswer.h"
#include "shell/lookandfeel.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> g_started;  // the program and arguments of the last restart
int record_start(const char *program, char *const argv[]) {
    g_started = {program};
    for (int i = 0; argv[i]; ++i) g_started.push_back(argv[i]);
    return 0;
}

// Stands in for the global object's "quit", which would end the test run.
long g_quits = 0;
class_record *quitter_class() {
    static class_record *c = [] {
        class_record *k = class_new("h127quitter", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(+[](void *) { ++g_quits; }), "quit", atomtype_cant, 0);
        return k;
    }();
    return c;
}

// What the alert answered last showed, read from its window.
std::string g_seen_text;

// Answers the alert when it shows (retrying while it is not up yet): a click
// on the button labelled answer through the window's peer, or, for "key:...",
// Return pressed in it.
void answer_alert(const std::string &answer, int attempt) {
    auto *w = dynamic_cast<juce::AlertWindow *>(juce::Component::getCurrentlyModalComponent());
    if (!w || !w->getPeer() || !w->isShowing()) {
        if (attempt < 50) juce::Timer::callAfterDelay(100, [answer, attempt] { answer_alert(answer, attempt + 1); });
        return;
    }
    g_seen_text = ocr(snapshot(*w));
    juce::ComponentPeer *peer = w->getPeer();
    if (answer.rfind("key:", 0) == 0) {
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        return;
    }
    for (juce::Component *child : w->getChildren())
        if (auto *b = dynamic_cast<juce::TextButton *>(child); b && b->getButtonText() == juce::String(answer)) {
            const juce::Point<float> at = w->getLocalPoint(b, b->getLocalBounds().getCentre()).toFloat();
            juce::int64 t = juce::Time::currentTimeMillis();
            for (juce::ModifierKeys mods :
                 {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()}) {
                t += 100;
                juce::ModifierKeys::currentModifiers = mods;
                peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, t);
            }
            juce::ModifierKeys::currentModifiers = {};
            return;
        }
    w->exitModalState(0);  // no such button: the close box, which the test sees
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    return out;
}

class TranslationChoiceTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!gui_start()) GTEST_SKIP() << "needs a display";
        shell::kiv_lookandfeel_install();  // as the application shows its alerts
        os::testanswer_clear();
        alert_hooks_reset();
        alerts_reset_for_tests();
        for (const char *code : {"fr", "de"}) {
            short f = paths.add_folder(code);
            paths.write(f, "ui.csv", "\"Language\",\"Langue\"\n");
        }
        translation_reset_for_tests();
        packages_reset();
        translation_init(paths.default_path());  // no preference file: English
        preferences_earlyread();                 // declares the Language preference
        preferences_fullread();                  // the end of the start-up, which may now ask
        saved_start = kiv_relaunch_spawn;
        kiv_relaunch_spawn = record_start;
        quitter = object_alloc(quitter_class());
        saved_kiv = S("kiv")->thing;
        S("kiv")->thing = quitter;
        g_started.clear();
        g_quits = 0;
    }
    void TearDown() override {
        if (quitter) {
            S("kiv")->thing = saved_kiv;
            object_free(quitter);
            kiv_relaunch_spawn = saved_start;
        }
        packages_reset();
        os::testanswer_clear();
        AppTest::TearDown();
    }
    // Chooses the language as the Preferences window does, answering the
    // alert (when one is expected) through its window.
    void choose(const char *language, const std::string &answer) {
        g_seen_text.clear();
        if (!answer.empty()) juce::Timer::callAfterDelay(200, [answer] { answer_alert(answer, 0); });
        object_attr_setsym(kiv(), S("translation"), S(language));
    }

    TempFolder paths;
    void *quitter = nullptr, *saved_kiv = nullptr;
    int (*saved_start)(const char *, char *const[]) = nullptr;
};

TEST_F(TranslationChoiceTest, AnotherLanguageAsksToRestartAndOKStartsTheProgramAgain) {
    const struct Case {
        const char *language;
        std::string answer;  // "": no alert expected
        bool restarted;
    } cases[] = {
        {"Français (fr)", "OK", true},
        {"fr", "", false},  // the same language: written, nothing asked
        {"Deutsch (de)", "Cancel", false},
        {"English (en)", "key:Return", true},
    };
    // The Language preference offers each translation found.
    long n = 0;
    atom *choices = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(kivobject_class(), S("translation"), S("enumvals"), &n, &choices), KIV_ERR_NONE);
    std::vector<std::string> offered;
    for (long i = 0; i < n; ++i) offered.push_back(atom_getsym(choices + i)->name);
    sysmem_freeptr(choices);
    for (const char *language : {"English (en)", "Français (fr)", "Deutsch (de)"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), language), offered.end()) << language;
    const std::string file = settings_folder() + "/translation2.kivpref";
    std::vector<std::string> args = own_arguments();
    ASSERT_FALSE(args.empty());
    args[0] = os::dirs_executable();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        g_started.clear();
        g_quits = 0;
        const long shown = alert_showncount();
        drain_posts();
        choose(c.language, c.answer);
        EXPECT_EQ(alert_showncount(), shown + (c.answer.empty() ? 0 : 1));
        if (!c.answer.empty()) {
            const AlertRecord r = alert_lastshown();
            EXPECT_STREQ(r.message, "Restart Kiv?");
            EXPECT_STREQ(r.explanation, "Restart Kiv to change Kiv Translation");
            EXPECT_STREQ(r.button[0], "OK");
            EXPECT_STREQ(r.button[1], "Cancel");
            EXPECT_TRUE(ocr_contains(g_seen_text, "Restart Kiv")) << g_seen_text;
            EXPECT_TRUE(has_post(drain_posts(), "Restart Kiv to change Kiv Translation.", POSTKIND_WARNING));
        }
        if (c.restarted) {
            ASSERT_FALSE(g_started.empty());
            EXPECT_EQ(g_started[0], os::dirs_executable());
            EXPECT_EQ(std::vector<std::string>(g_started.begin() + 1, g_started.end()), args);
            EXPECT_EQ(g_quits, 1);
        } else {
            EXPECT_TRUE(g_started.empty());
            EXPECT_EQ(g_quits, 0);
        }
        // Whatever the answer, the choice is kept for the next start.
        EXPECT_NE(slurp(file).find(c.language), std::string::npos) << slurp(file);
    }
}

// A language that no translation folder holds is refused with its error:
// nothing is asked, nothing restarts and the preference file keeps the
// choice it had.
TEST_F(TranslationChoiceTest, ALanguageWithoutATranslationAsksNothing) {
    const std::string file = settings_folder() + "/translation2.kivpref";
    choose("Français (fr)", "Cancel");
    const std::string kept = slurp(file);
    ASSERT_NE(kept.find("fr"), std::string::npos);
    g_started.clear();
    g_quits = 0;
    const long shown = alert_showncount();
    drain_posts();
    for (const char *language : {"xx", "Klingon (tlh)"}) {
        SCOPED_TRACE(language);
        choose(language, "");
        EXPECT_TRUE(has_post(drain_posts(), std::string(language) + ": no such translation", POSTKIND_ERROR));
    }
    EXPECT_EQ(alert_showncount(), shown);
    EXPECT_TRUE(g_started.empty());
    EXPECT_EQ(g_quits, 0);
    EXPECT_EQ(slurp(file), kept);
}

}  // namespace
}  // namespace kiv::test
