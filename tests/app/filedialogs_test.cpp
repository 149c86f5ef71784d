// The file dialogs and the remembered dialog folders: filter lists made from
// type lists, open and save answers split into folder, leaf and type, the
// dialog key's remembered folder as the start folder, suppression, the
// folder browser and the several-files dialog, and "kivdialogpaths.txt"
// written at quit and read back at start-up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "appfixture.h"
#include "files/filetypes_internal.h"
#include "kernel/qelem.h"
#include "kiv/kiv.h"
#include "os/testanswer.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/freshprocess.h"

namespace {

using kiv::DialogFilter;
using kiv::FileDialogRequest;
using kiv::fourcc;
using kiv::test::AppTest;
using kiv::test::settings_folder;
using kiv::test::slurp;
using kiv::test::spit;
symbol *S(const char *s) { return gensym(s); }

std::vector<FileDialogRequest> g_requests;
bool no_chooser(const FileDialogRequest &rq, std::vector<std::string> *) {
    g_requests.push_back(rq);
    return false;
}

class FileDialogsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        kiv::filedialogs_reset_for_tests();
        kiv::filedialog_hooks().choose = &no_chooser;
        kiv::os::testanswer_clear();
        g_requests.clear();
        kiv::kiv_testing_dialogsuppress(nullptr, 0);
        kiv::dialogpaths_init();
        kiv::test::clear_posts();
    }
    void TearDown() override {
        EXPECT_EQ(kiv::os::testanswer_pending(), 0u) << "queued answers left over";
        kiv::os::testanswer_clear();
        kiv::kiv_testing_dialogsuppress(nullptr, 0);
        kiv::filedialog_hooks_reset();
        kiv::filedialogs_reset_for_tests();
        kiv::kiv_switches().setdlgtofilepath = 1;
        AppTest::TearDown();
    }
    static short folder_id(const std::string &name) {
        short id = 0;
        char leaf[PATH_NAME_MAX];
        leaf[0] = 0;
        EXPECT_EQ(path_frompathname(name.c_str(), &id, leaf), 0) << name;
        return id;
    }
    kiv::test::TempFolder paths_;
};

TEST_F(FileDialogsTest, FilterListsFollowTheTypeTable) {
    const uint32_t two[] = {fourcc("JSON"), fourcc("TEXT")};
    long index = 0;
    std::vector<DialogFilter> open = kiv::filedialog_filters(two, 2, true, 0, &index);
    ASSERT_GE(open.size(), 4u);
    EXPECT_EQ(open[0].text, "All Files (*.*)");
    EXPECT_EQ(open[0].pattern, "*.*");
    EXPECT_EQ(open[1].text.rfind("All Documents (*.kivpat, .kivhelp, ", 0), 0u) << open[1].text;
    EXPECT_EQ(open[1].pattern.rfind("*.kivpat;*.kivhelp;", 0), 0u) << open[1].pattern;
    EXPECT_EQ(index, 2) << "the All Documents entry is preselected";
    EXPECT_EQ(open[2].text.rfind("Kiv 5 patcher (*.kivpat, *.kivhelp", 0), 0u) << open[2].text;
    EXPECT_EQ(open[3].text.rfind("Text file (*.txt", 0), 0u) << open[3].text;
    EXPECT_EQ(open[3].pattern.rfind("*.txt;*.", 0), 0u) << open[3].pattern;

    // Save lists have no All Documents entry; a preselected type picks its entry.
    std::vector<DialogFilter> save = kiv::filedialog_filters(two, 2, false, fourcc("TEXT"), &index);
    ASSERT_EQ(save.size(), 3u);
    EXPECT_EQ(save[1].text.rfind("Kiv 5 patcher", 0), 0u);
    EXPECT_EQ(index, 3);
    // One type: no All Documents even when opening; a type without a description.
    const uint32_t binary[] = {fourcc("kivb")};
    std::vector<DialogFilter> one = kiv::filedialog_filters(binary, 1, true, 0, &index);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[1].text.rfind("kivb Files (*.pat, *.kvb", 0), 0u) << one[1].text;
    EXPECT_EQ(index, 1);
    // A type that the table does not know adds no entry.
    const uint32_t unknown[] = {fourcc("zzzz")};
    EXPECT_EQ(kiv::filedialog_filters(unknown, 1, false, 0, &index).size(), 1u);
}

TEST_F(FileDialogsTest, TypeListsAreMadeFromFlagsInTheirOrder) {
    struct Case {
        long flags;
        std::vector<std::string> types;
    } const cases[] = {
        {0, {}},
        {2, {"kv64"}},
        {1, {"JSON", "kivb", "TEXT", "ZomX", "kPrj", "kZip", "kLsn", "kPak"}},
        {4 | 8 | 16, {"kv@c", "akvd", "kv@s"}},
        {32 | 64 | 2, {"kv64", "gDSP", "gNBL", "kSnp"}},
    };
    for (const Case &c : cases) {
        uint32_t types[32];
        short count = 99;
        typelist_make(types, c.flags, &count);
        std::vector<std::string> got;
        for (short i = 0; i < count; i++) got.push_back(gensym_fourcc(types[i])->name);
        EXPECT_EQ(got, c.types) << c.flags;
    }
}

TEST_F(FileDialogsTest, OpenAnswersTheLeafFolderAndTypeAndRemembersTheKeysFolder) {
    short docs = paths_.add_folder("docs");
    paths_.write(docs, "a.kivpat", "{}");
    kiv::os::testanswer_push_path(paths_.file(docs, "a.kivpat"));
    const uint32_t types[] = {fourcc("JSON"), fourcc("TEXT")};
    dialog_setkey(fourcc("ab  "));
    char name[PATH_NAME_MAX] = "unchanged";
    short path = 0;
    uint32_t type = 0;
    ASSERT_EQ(open_dialog(name, &path, &type, types, 2), 0);
    EXPECT_STREQ(name, "a.kivpat");
    EXPECT_EQ(path, docs);
    EXPECT_EQ(type, fourcc("JSON"));
    EXPECT_EQ(kiv::dialogpaths_lookup(fourcc("ab  ")), docs);

    // The next open with the key starts in that folder; without the key it does not.
    dialog_setkey(fourcc("ab  "));
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].kind, FileDialogRequest::open_file);
    EXPECT_EQ(g_requests[0].start_folder, paths_.folder(docs));
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(g_requests[1].start_folder, "") << "the key was cleared by the cancelled dialog";
    EXPECT_STREQ(name, "a.kivpat") << "a cancelled dialog leaves the name alone";
}

TEST_F(FileDialogsTest, WithoutTypesTheTypeComesFromTheSuffixAndATitleIsShown) {
    paths_.write(paths_.default_path(), "notes.txt", "hello");
    kiv::os::testanswer_push_path(paths_.file(paths_.default_path(), "notes.txt"));
    char name[PATH_NAME_MAX];
    short path = 0;
    uint32_t type = 0;
    ASSERT_EQ(open_dialog(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(type, fourcc("TEXT"));
    open_promptset("Pick notes");
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(g_requests.back().title, "Pick notes");
    ASSERT_EQ(g_requests.back().filters.size(), 1u);
}

// A title is set for the one dialog that follows: a later dialog that sets
// none shows its own caption, never the title of the dialog before it.
TEST_F(FileDialogsTest, EachDialogShowsItsOwnTitleAfterAnotherOne) {
    char name[PATH_NAME_MAX] = "picture.png";
    short path = 0;
    uint32_t type = 0;
    saveas_promptset("Export as a device");
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    open_promptset("Pick notes");
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    linklist *chosen = nullptr;
    open_promptset("Add files");
    EXPECT_NE(filedialog_shownative(&chosen, 2), 0);
    EXPECT_NE(filedialog_shownative(&chosen, 2), 0);
    ASSERT_EQ(g_requests.size(), 6u);
    const char *const want[] = {"Export as a device", "", "Pick notes", "", "Add files", ""};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g_requests[i].title, want[i]) << "dialog " << i;
    // A title set while dialogs are suppressed is not left for the next one.
    saveas_promptset("Unseen");
    typedmess(kiv(), S("testing_dialogsuppress"), 1, [] {
        static atom a;
        atom_setlong(&a, 1);
        return &a;
    }());
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    kiv::kiv_testing_dialogsuppress(nullptr, 0);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    ASSERT_EQ(g_requests.size(), 7u);
    EXPECT_EQ(g_requests.back().title, "");
}

TEST_F(FileDialogsTest, SuppressedDialogsAnswerCancelledWithoutAskingAndKeepTheKey) {
    short docs = paths_.add_folder("docs");
    dialogpaths_set(fourcc("sup "), docs);
    typedmess(kiv(), S("testing_dialogsuppress"), 1, [] {
        static atom a;
        atom_setlong(&a, 1);
        return &a;
    }());
    kiv::os::testanswer_push_path(paths_.folder(docs));
    dialog_setkey(fourcc("sup "));
    char name[PATH_NAME_MAX] = "x.txt";
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(getfolder(&path), 1);
    EXPECT_EQ(kiv::os::testanswer_pending(), 1u) << "the queue was not asked";
    EXPECT_TRUE(g_requests.empty());
    // Lifted: the key is still set, so its folder is the start folder.
    kiv::kiv_testing_dialogsuppress(nullptr, 0);
    kiv::os::testanswer_clear();
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].start_folder, paths_.folder(docs));
}

TEST_F(FileDialogsTest, AnEmptyAnswerCancels) {
    kiv::os::testanswer_push_path("");
    char name[PATH_NAME_MAX];
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_TRUE(g_requests.empty());
}

TEST_F(FileDialogsTest, SaveSplitsANewNameAddsTheDefaultSuffixAndReportsTheType) {
    short out = paths_.add_folder("out");
    struct Case {
        const char *answer;   // leaf typed in the dialog
        short binary_in;      // saveas_dialog's flag on entry
        const char *leaf;     // leaf answered
        short binary_out;
    } const cases[] = {
        {"song.pat", 1, "song.pat", 2},
        {"song", 1, "song.pat", 2},        // the preselected type's suffix
        {"song.txt", 1, "song.txt", 0},
        {"plain", 0, "plain.txt", 0},
    };
    for (const Case &c : cases) {
        kiv::os::testanswer_push_path(paths_.folder(out) + "/" + c.answer);
        char name[PATH_NAME_MAX] = "Untitled";
        short path = 0, binary = c.binary_in;
        ASSERT_EQ(saveas_dialog(name, &path, &binary), 0) << c.answer;
        EXPECT_STREQ(name, c.leaf) << c.answer;
        EXPECT_EQ(path, out) << c.answer;
        EXPECT_EQ(binary, c.binary_out) << c.answer;
    }
    // The request: the proposed name, no All Documents entry, the flag's type preselected.
    char name[PATH_NAME_MAX] = "Untitled";
    short path = 0, binary = 0;
    saveas_promptset("Save Patcher");
    EXPECT_EQ(saveas_dialog(name, &path, &binary), 1);
    ASSERT_EQ(g_requests.size(), 1u);
    const FileDialogRequest &rq = g_requests[0];
    EXPECT_EQ(rq.kind, FileDialogRequest::save_file);
    EXPECT_EQ(rq.proposed_name, "Untitled");
    EXPECT_EQ(rq.title, "Save Patcher");
    ASSERT_EQ(rq.filters.size(), 3u);
    EXPECT_EQ(rq.filter_index, 3) << "TEXT preselected";
}

TEST_F(FileDialogsTest, TheSaveStartFolderIsThePendingOneThenTheKeys) {
    short a = paths_.add_folder("a"), b = paths_.add_folder("b");
    dialogpaths_set(fourcc("key "), b);
    char name[PATH_NAME_MAX] = "x.txt";
    short path = 0;
    uint32_t type = 0;
    saveasdialog_pathset(a, 0);  // taken: start-in-file-folder is on
    dialog_setkey(fourcc("key "));
    saveasdialog_extended(name, &path, &type, nullptr, 0);
    dialog_setkey(fourcc("key "));
    saveasdialog_extended(name, &path, &type, nullptr, 0);
    kiv::kiv_switches().setdlgtofilepath = 0;
    saveasdialog_pathset(a, 0);  // ignored
    saveasdialog_extended(name, &path, &type, nullptr, 0);
    saveasdialog_pathset(a, 1);  // forced
    saveasdialog_extended(name, &path, &type, nullptr, 0);
    ASSERT_EQ(g_requests.size(), 4u);
    EXPECT_EQ(g_requests[0].start_folder, paths_.folder(a));
    EXPECT_EQ(g_requests[1].start_folder, paths_.folder(b));
    EXPECT_EQ(g_requests[2].start_folder, "");
    EXPECT_EQ(g_requests[3].start_folder, paths_.folder(a));
}

TEST_F(FileDialogsTest, SaveAsSelectedTypeIsUsedOnce) {
    const uint32_t types[] = {fourcc("JSON"), fourcc("TEXT")};
    char name[PATH_NAME_MAX] = "x";
    short path = 0;
    uint32_t type = fourcc("JSON");
    saveas_setselectedtype(fourcc("TEXT"));
    saveasdialog_extended(name, &path, &type, types, 2);
    saveasdialog_extended(name, &path, &type, types, 2);
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[0].filter_index, 3);
    EXPECT_EQ(g_requests[1].filter_index, 2);
}

TEST_F(FileDialogsTest, GetFolderAnswersAFolderOrMinusOne) {
    short docs = paths_.add_folder("docs");
    paths_.write(docs, "f.txt", "x");
    short path = 5;
    kiv::os::testanswer_push_path(paths_.folder(docs));
    EXPECT_EQ(getfolder(&path), 0);
    EXPECT_EQ(path, docs);
    path = 5;
    EXPECT_EQ(getfolder(&path), -1);
    EXPECT_EQ(path, 0);
    kiv::os::testanswer_push_path(paths_.file(docs, "f.txt"));
    EXPECT_EQ(getfolder(&path), -1) << "a file is no folder";
}

TEST_F(FileDialogsTest, SeveralFilesComeBackAsAListOfItems) {
    short docs = paths_.add_folder("docs");
    paths_.write(docs, "a.txt", "x");
    paths_.write(docs, "b.kivpat", "{}");
    kiv::os::testanswer_push_path(paths_.file(docs, "a.txt"));
    kiv::os::testanswer_push_path(paths_.file(docs, "b.kivpat"));
    linklist *list = nullptr;
    ASSERT_EQ(filedialog_shownative(&list, 2), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(linklist_getsize(list), 2);
    auto *a = static_cast<filedialog_item *>(linklist_getindex(list, 0));
    auto *b = static_cast<filedialog_item *>(linklist_getindex(list, 1));
    EXPECT_STREQ(a->name, "a.txt");
    EXPECT_EQ(a->path, docs);
    EXPECT_EQ(a->type, fourcc("TEXT"));
    EXPECT_STREQ(b->name, "b.kivpat");
    EXPECT_EQ(b->type, fourcc("JSON"));
    object_free(list);
    // Cancelled, and the request's options.
    EXPECT_EQ(filedialog_shownative(&list, 32), -1);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_TRUE(g_requests[0].folders);
    EXPECT_TRUE(g_requests[0].filters.empty());
}

// ---- remembered folders across runs ----------------------------------------------------------------------

TEST_F(FileDialogsTest, SetDialogPathStoresAPaddedKeyAndQuitWritesItBack) {
    short f = paths_.add_folder("f");
    std::string folder = paths_.folder(f);
    atom args[2];
    atom_setsym(&args[0], S("ab"));
    atom_setsym(&args[1], S(folder.c_str()));
    typedmess(kiv(), S("setdialogpath"), 2, args);
    EXPECT_EQ(kiv::dialogpaths_lookup(fourcc("ab  ")), f);
    // A later value replaces the entry; a missing folder stores nothing.
    EXPECT_NE(dialogpaths_setfromname(S("zz"), (folder + "/missing").c_str()), 0);
    EXPECT_EQ(kiv::dialogpaths_lookup(fourcc("zz  ")), 0);
    paths_.write(f, "file.txt", "x");
    EXPECT_NE(dialogpaths_setfromname(S("zz"), paths_.file(f, "file.txt").c_str()), 0) << "a file is no folder";

    kiv::userstate_quit();
    EXPECT_EQ(slurp(settings_folder() + "/kivdialogpaths.txt"), "kiv setdialogpath ab " + folder + ";\r\n");
}

TEST_F(FileDialogsTest, TheFileIsReadAtStartUpAndPassesOnlySetDialogPath) {
    short f = paths_.add_folder("f"), g = paths_.add_folder("g");
    static int quits = 0;
    quits = 0;
    auto saved = kiv::kivmessage_hooks().quit_request;
    kiv::kivmessage_hooks().quit_request = [] { quits++; };
    spit(settings_folder() + "/kivdialogpaths.txt", "kiv setdialogpath ab " + paths_.folder(f) +
                                                        ";\r\nkiv quit;\r\nkiv setdialogpath long " +
                                                        paths_.folder(g) + ";\r\n");
    kiv::dialogpaths_init();
    kiv::sched_runqueue();
    kiv::kivmessage_hooks().quit_request = saved;
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(kiv::dialogpaths_lookup(fourcc("ab  ")), f);
    EXPECT_EQ(kiv::dialogpaths_lookup(fourcc("long")), g);
    // Written back in list order, the refused line gone.
    kiv::dialogpaths_write();
    EXPECT_EQ(slurp(settings_folder() + "/kivdialogpaths.txt"),
              "kiv setdialogpath ab " + paths_.folder(f) + ";\r\nkiv setdialogpath long " + paths_.folder(g) +
                  ";\r\n");
}

TEST_F(FileDialogsTest, TheDialogSetKeySymbolIsBoundToTheSetter) {
    auto fn = reinterpret_cast<void (*)(uint32_t)>(S("dialog_setkey")->thing);
    ASSERT_NE(fn, nullptr);
    short docs = paths_.add_folder("docs");
    dialogpaths_set(fourcc("sym "), docs);
    fn(fourcc("sym "));
    char name[PATH_NAME_MAX];
    short path = 0;
    uint32_t type = 0;
    open_dialog(name, &path, &type, nullptr, 0);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].start_folder, paths_.folder(docs));
}

}  // namespace

// ---- the JUCE file chooser --------------------------------------------------------------------------------
// In a new process of the test binary (the UI library's message loop stays out of the test
// process): a timer finds the modal chooser and either cancels it or types a
// name and confirms, at last with real keys through the window. 0 when every step behaved, else the failing step.
namespace {

int run_chooser_steps(const std::string &folder) {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    kiv::filedialog_hooks_reset();
    // Answers the next dialog once it is up (polled: it may take a while to
    // show on a loaded machine).
    auto answer_with = [](const char *leaf) {
        auto step = std::make_shared<std::function<void(int)>>();
        *step = [leaf, step](int polls) {
            auto *box = dynamic_cast<juce::FileChooserDialogBox *>(juce::Component::getCurrentlyModalComponent());
            if (!box && polls < 200) {
                juce::Timer::callAfterDelay(25, [step, polls] { (*step)(polls + 1); });
                return;
            }
            if (!box) return;
            if (!leaf) {
                box->exitModalState(0);
                return;
            }
            for (juce::Component *c : box->getChildren())
                if (auto *content = c) {
                    // The browser sits inside the dialog's content component.
                    std::function<juce::FileBrowserComponent *(juce::Component *)> find =
                        [&](juce::Component *x) -> juce::FileBrowserComponent * {
                        if (auto *b = dynamic_cast<juce::FileBrowserComponent *>(x)) return b;
                        for (juce::Component *k : x->getChildren())
                            if (auto *b = find(k)) return b;
                        return nullptr;
                    };
                    if (auto *browser = find(content)) {
                        browser->setFileName(leaf);
                        box->exitModalState(1);
                        return;
                    }
                }
        };
        juce::Timer::callAfterDelay(25, [step] { (*step)(0); });
    };
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0;
    // Cancelled: answers 1 and the dialog goes away. Each dialog has its own
    // 30 s before the child is ended as hung (three dialogs opened one after
    // another take longer than that together on a loaded machine).
    alarm(30);
    answer_with(nullptr);
    if (open_dialog(name, &path, &type, nullptr, 0) != 1) return 1;
    // A save dialog answered with a new name in the start folder.
    short start = 0;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    if (path_frompathname(folder.c_str(), &start, leaf) != 0) return 2;
    saveasdialog_pathset(start, 1);
    std::snprintf(name, sizeof name, "%s", "Untitled");
    answer_with("chosen");
    alarm(30);
    if (saveasdialog_extended(name, &path, &type, nullptr, 0) != 0) return 3;
    if (std::string(name) != "chosen.txt" || path != start) return 4;
    // Typed, as a user does: the save dialog ("Save As") has the keyboard in
    // its name field with the proposed name selected; the keys replace it and
    // Return saves under the typed name.
    std::string title, focused;
    bool selected = false;
    // The steps wait, polling, until the dialog is up and has given the
    // keyboard away (or a few seconds have passed, when the checks below
    // then say what was missing).
    int polls = 0;
    std::function<void()> poll;
    poll = [&] {
        auto *box = dynamic_cast<juce::FileChooserDialogBox *>(juce::Component::getCurrentlyModalComponent());
        juce::Component *focus = juce::Component::getCurrentlyFocusedComponent();
        if ((!box || !focus || !box->isParentOf(focus)) && ++polls < 200) {
            juce::Timer::callAfterDelay(25, poll);
            return;
        }
        if (!box) return;
        title = box->getName().toStdString();
        auto *field = dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
        if (field && box->isParentOf(field)) {
            focused = field->getText().toStdString();
            selected = field->getHighlightedRegion() == juce::Range<int>(0, field->getTotalNumChars());
        }
        juce::ComponentPeer *peer = box->getPeer();
        if (!peer) return box->exitModalState(0);
        for (char ch : std::string("typed"))
            peer->handleKeyPress(juce::KeyPress(juce::CharacterFunctions::toUpperCase(juce::juce_wchar(ch)), 0, ch));
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    };
    juce::Timer::callAfterDelay(25, poll);
    alarm(30);
    saveasdialog_pathset(start, 1);
    std::snprintf(name, sizeof name, "%s", "Untitled1.txt");
    const short answered = saveasdialog_extended(name, &path, &type, nullptr, 0);
    if (title != "Save As") return 5;
    if (focused != "Untitled1.txt") return 6;
    if (!selected) return 7;
    if (answered != 0) return 8;
    if (std::string(name) != "typed.txt" || path != start) return 9;
    return 0;
}

}  // namespace

TEST_F(FileDialogsTest, TheJuceChooserCancelsAndAnswersWithoutHanging) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    short out = paths_.add_folder("out");
    std::string folder = paths_.folder(out);
    // In a new process: the chooser opens its own display connection.
    const int status = kiv::test::in_fresh_process([&folder] {
        // A dialog that never closes ends the child (its alarm is set as
        // each dialog opens).
        return run_chooser_steps(folder);
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " failed";
}
