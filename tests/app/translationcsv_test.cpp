// The line ends of a translation's CSV table: only a line feed ends a line, so
// a carriage return before it belongs to the line's last field.
#include <gtest/gtest.h>

#include <string>

#include "app/preferences.h"
#include "appfixture.h"
#include "files/packages.h"
#include "kiv/kiv.h"
#include "support/tempfolder.h"

namespace {

using kiv::test::AppTest;

class TranslationCsvTest : public AppTest {
protected:
    void TearDown() override {
        kiv::packages_reset();  // the translation's packages were read with it
        AppTest::TearDown();
    }
    // Makes "fr" the active translation with that one CSV table.
    void load(const std::string &table) {
        short fr = paths.add_folder("fr");
        paths.write(fr, "ui.csv", table);
        kiv::test::spit(kiv::test::settings_folder() + "/translation2.kivpref", "{\"current_translation\": \"fr\"}");
        kiv::translation_reset_for_tests();
        kiv::translation_init(paths.default_path());
        ASSERT_TRUE(kiv::translation_active());
    }
    kiv::test::TempFolder paths;
};

// (A closing quote before the carriage return is then in the middle of the
// line: it stays in the field, as any quote between two other characters.)
TEST_F(TranslationCsvTest, ACarriageReturnBeforeTheLineFeedBelongsToTheLastField) {
    load("\"Open\",\"Ouvrir\"\r\n\"Save\",\"x\",Enregistrer\r\nalone\r\n\"Close\",\"Fermer\"\nQuit,Quitter\r");
    const struct {
        const char *english, *translated;
    } cases[] = {
        {"Open", "Ouvrir\"\r"},
        {"Save", "Enregistrer\r"},  // the last of three fields
        {"alone\r", ""},            // a single field keeps it too
        {"Close", "Fermer"},        // a line feed alone
        {"Quit", "Quitter\r"},      // the last line, without a line feed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_STREQ(symbol_tr(gensym(c.english))->name, c.translated);
    }
    EXPECT_STREQ(symbol_tr(gensym("alone"))->name, "alone");
}

}  // namespace
