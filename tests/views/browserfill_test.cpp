// The content browsers as a user meets them, over a filled file database: a
// folder of audio files, images, a movie and a snippet on the search path is
// listed by the audio browser opened from the View menu (read from the
// screen), a search narrows the list, a file added to the folder while the
// browser is open appears in it; the browser's header shows its texts whole
// and apart.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "browser/browsermodel.h"
#include "browser/filedb.h"
#include "browser/filedbfill.h"
#include "browser/fileowners.h"
#include "browser/patcherbrowser.h"
#include "data/sqldb.h"
#include "files/search_internal.h"
#include "kiv/attribute.h"
#include "kiv/db.h"
#include "kiv/filedb.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/searchpath.h"
#include "shell/jwind.h"
#include "support/extension.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "support/ui/realpointer.h"
#include "support/watchwait.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"

#ifndef KIV_SQLITE_EXTENSION
#define KIV_SQLITE_EXTENSION ""
#endif

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

symbol *S(const char *s) { return gensym(s); }

bool engine_ready() {
    static const bool ready = [] {
        if (!enter_extension(extension_path("KIV_SQLITE_EXTENSION", KIV_SQLITE_EXTENSION))) return false;
        db_init();
        return db_isbound();
    }();
    return ready;
}

// Two seconds of silence: inside the duration range the audio browser shows first.
void write_wave(const fs::path &file) {
    const uint32_t bytes = 2 * 88200;
    auto le = [](std::ofstream &o, uint32_t v, int n) {
        for (int i = 0; i < n; i++) o.put(char((v >> (8 * i)) & 0xff));
    };
    std::ofstream o(file, std::ios::binary);
    o << "RIFF";
    le(o, 36 + bytes, 4);
    o << "WAVEfmt ";
    for (uint32_t v : {16u}) le(o, v, 4);
    le(o, 1, 2);
    le(o, 1, 2);
    le(o, 44100, 4);
    le(o, 88200, 4);
    le(o, 2, 2);
    le(o, 16, 2);
    o << "data";
    le(o, bytes, 4);
    for (uint32_t i = 0; i < bytes; i++) o.put('\0');
}

// A small PNG the image browser can draw a thumbnail of.
void write_png(const fs::path &file) {
    juce::Image img(juce::Image::RGB, 16, 16, true);
    img.clear(img.getBounds(), juce::Colours::orange);
    juce::FileOutputStream out{juce::File(file.string())};
    juce::PNGImageFormat().writeImageToStream(img, out);
}

juce::TextEditor *first_editor(juce::Component &c) {
    if (auto *e = dynamic_cast<juce::TextEditor *>(&c)) return e;
    for (juce::Component *child : c.getChildren())
        if (juce::TextEditor *e = first_editor(*child)) return e;
    return nullptr;
}

class BrowserFillTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        if (!views_gui_start()) return;
        if (!engine_ready()) GTEST_SKIP() << "the SQL engine library is not built";
        windows_before_ = juce::TopLevelWindow::getNumTopLevelWindows();
        // The View menu's browse commands are the application object's.
        saved_kiv_ = gensym("kiv")->thing;
        gensym("kiv")->thing = app_object_for_test();
        char pattern[] = "/tmp/kivbrowserfill-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "app");
        fs::create_directories(root_ / "media");
        std::ofstream(root_ / "app" / "kiv").put('\n');
        write_wave(root_ / "media" / "kick.wav");
        write_wave(root_ / "media" / "snare.wav");
        write_png(root_ / "media" / "sunset.png");
        std::ofstream(root_ / "media" / "intro.mov") << "not decoded";
        std::ofstream(root_ / "media" / "riff.kivsnip") << R"({"patcher":{"snippetinfo":{"name":"Riff"}}})";
        path_startup((root_ / "app" / "kiv").c_str());
        path_addnamed(1, (root_ / "media").c_str(), 1);
        pathcache_build();
        patcherbrowser_install();
        browsermodel_install();
        fileowners_install();
        filedb_close();
        ASSERT_TRUE(filedb_open());
    }
    void TearDown() override {
        filedb_fill_stop();
        {
            // What the browsers queued runs now, while their windows are here.
            DrivenQueues queues;
            queues.settle();
        }
        for (void *v : views_)
            if (void *b = patcherbrowser_findbyview(v)) object_free(b);
        filedb_close();
        categoryowners_databasechanged();
        ViewTest::TearDown();
        // The windows go before the next test starts: one still closing would
        // pass the activation to another window under that test's browser.
        pump_until([this] { return juce::TopLevelWindow::getNumTopLevelWindows() <= windows_before_; }, 3000);
        if (saved_kiv_) gensym("kiv")->thing = saved_kiv_;
        path_shutdown();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    // Chooses a View menu item of the window showing v, as the menu bar does.
    bool choose(t_patcherview *v, const char *label) {
        auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
        auto *bar = j && j->window ? dynamic_cast<juce::MenuBarComponent *>(j->window->getMenuBarComponent()) : nullptr;
        if (!bar || !bar->getModel()) return false;
        const int viewmenu = bar->getModel()->getMenuBarNames().indexOf("View");
        juce::PopupMenu menu = bar->getModel()->getMenuForIndex(viewmenu, "View");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text.upToFirstOccurrenceOf("\t", false, false) == label && it.getItem().isEnabled) {
                bar->getModel()->menuItemSelected(it.getItem().itemID, viewmenu);
                return true;
            }
        return false;
    }

    t_patcherview *shown_patcher() {
        jpatcher *p = load(patcher_text(R"("rect":[30.0,30.0,900.0,560.0])", {}));
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        views_.push_back(v);
        auto *j = static_cast<t_jwind *>(object_method(v, S("getwind")));
        if (j && j->window) {
            j->window->toFront(true);
            pump_until([&] { return j->window->isShowing(); });
        }
        return v;
    }

    // The component of a part of the browser over v, drawn on the screen.
    juce::Component *part(t_patcherview *v, const char *name) {
        void *b = patcherbrowser_findbyview(v);
        void *box = b ? patcherbrowser_part(b, name) : nullptr;
        auto *wv = b ? static_cast<t_patcherview *>(jpatcher_get_firstview(patcherbrowser_window(b))) : nullptr;
        views::BoxComponent *c = wv && wv->canvas && box ? wv->canvas->findBoxComponent(box) : nullptr;
        return c && c->isShowing() ? c : nullptr;
    }
    std::string read(t_patcherview *v, const char *name) {
        juce::Component *c = part(v, name);
        if (!c) return "";
        juce::Image img = snapshot(*c);
        return ocr(img);
    }

    fs::path root_;
    std::vector<void *> views_;
    void *saved_kiv_ = nullptr;
    int windows_before_ = 0;
};

TEST_F(BrowserFillTest, TheAudioBrowserListsTheSearchPathsFilesNarrowsThemAndShowsANewOne) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    t_patcherview *v = shown_patcher();
    DrivenQueues queues;
    auto wait_for = [&](const std::function<bool()> &holds) {
        return pump_until([&] {
            queues.advance(20);
            return holds();
        });
    };
    const long filled = filedb_fill_generation();
    filedb_fill_start();
    ASSERT_TRUE(wait_for([&] { return filedb_fill_generation() > filled; })) << "the database was not filled";
    // Each category, its files by name (the browsers with pictures are
    // switched to their list with a click on "View by Name").
    struct Case {
        const char *menu;
        bool pictures;
        std::vector<const char *> shown;
    };
    const Case cases[] = {
        {"Browse Audio", false, {"kick", "snare"}},
    };
    RealPointer pointer;
    for (const Case &c : cases) {
        ASSERT_TRUE(choose(v, c.menu)) << c.menu;
        if (c.pictures) {
            if (!pointer.usable()) continue;
            juce::Component *canvas = nullptr;
            ASSERT_TRUE(wait_for([&] {
                void *b = patcherbrowser_findbyview(v);
                auto *wv = b ? static_cast<t_patcherview *>(jpatcher_get_firstview(patcherbrowser_window(b))) : nullptr;
                canvas = wv && wv->canvas && wv->canvas->isShowing() ? wv->canvas : nullptr;
                return canvas != nullptr;
            }));
            ASSERT_TRUE(pointer.click(canvas->localPointToGlobal(juce::Point<int>(200, 43))));
        }
        for (const char *name : c.shown) {
            std::string text;
            EXPECT_TRUE(wait_for([&] { return ocr_contains(text = read(v, "results"), name); }))
                << c.menu << ": " << text;
        }
    }

    // Typed into the search field, a text narrows the audio list.
    ASSERT_TRUE(choose(v, "Browse Audio"));
    ASSERT_TRUE(wait_for([&] { return ocr_contains(read(v, "results"), "kick"); }));
    juce::Component *search = part(v, "search");
    ASSERT_NE(search, nullptr);
    juce::TextEditor *field = first_editor(*search);
    ASSERT_NE(field, nullptr);
    field->grabKeyboardFocus();
    field->insertTextAtCaret("sna");
    std::string narrowed;
    EXPECT_TRUE(wait_for([&] {
        narrowed = read(v, "results");
        return ocr_contains(narrowed, "snare") && !ocr_contains(narrowed, "kick");
    })) << narrowed;

    // A file added to the folder while the browser is open appears in it.
    field->setText("", juce::sendNotificationSync);
    ASSERT_TRUE(wait_for([&] { return ocr_contains(read(v, "results"), "kick"); }));
    ASSERT_TRUE(change_on_disk([&] { write_wave(root_ / "media" / "tomtom.wav"); })) << "no notice from the system";
    std::string after;
    EXPECT_TRUE(wait_for([&] {
        queues.advance(200);
        return ocr_contains(after = read(v, "results"), "tomtom");
    })) << after;
}

TEST_F(BrowserFillTest, TheHeaderShowsItsTextsWholeAndApart) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    t_patcherview *v = shown_patcher();
    DrivenQueues queues;
    auto wait_for = [&](const std::function<bool()> &holds) {
        return pump_until([&] {
            queues.advance(20);
            return holds();
        });
    };
    // The images browser: its view choice and its option, one under the other.
    ASSERT_TRUE(choose(v, "Browse Images"));
    void *b = nullptr;
    ASSERT_TRUE(wait_for([&] { return (b = patcherbrowser_findbyview(v)) != nullptr; }));
    auto *wv = static_cast<t_patcherview *>(jpatcher_get_firstview(patcherbrowser_window(b)));
    ASSERT_TRUE(wv && wv->canvas);
    std::string header;
    EXPECT_TRUE(wait_for([&] {
        if (!wv->canvas->isShowing()) return false;
        juce::Image shot = snapshot(*wv->canvas);
        header = ocr(shot.getClippedImage({0, 0, shot.getWidth(), 90}));
        return ocr_contains(header, "Include Built-in Content") && ocr_contains(header, "View by Image") &&
               ocr_contains(header, "View by Name");
    })) << header;

    // The collections browser's title, whole.
    ASSERT_TRUE(choose(v, "Browse Collections"));
    std::string title;
    EXPECT_TRUE(wait_for([&] { return ocr_contains(title = read(v, "label"), "Collections"); })) << title;
}

}  // namespace
}  // namespace kiv::test
