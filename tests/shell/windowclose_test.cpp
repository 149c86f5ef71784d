// Closing and saving windows: when a close destroys or hides, the save
// question and its answers, the owner's part, closing all windows and
// quitting after the last document window.
#include <cstring>
#include <functional>
#include <utility>

#include "app/filedialogs.h"
#include "kiv/path.h"
#include "shell/windowfixture.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

class WindowCloseTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        close_order().clear();
    }
    static long close(t_jwind *j) { return shell::jwind_close(j); }
    static std::string question() { return alert_lastshown().message; }
};

TEST_F(WindowCloseTest, CleanWindowClosesWithoutAQuestion) {
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(typedmess(j, gensym("close"), 0, nullptr))), 0);
    EXPECT_EQ(o.count("close"), 1);
    EXPECT_EQ(o.window(), nullptr);  // freed by its owner
    EXPECT_EQ(alert_showncount(), 0);
}

TEST_F(WindowCloseTest, RetainedWindowIsOnlyHidden) {
    TestOwner &o = owner();
    o.set_dirty(true);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    object_method(j, gensym("retain"));
    object_method(j, gensym("retain"));
    EXPECT_EQ(close(j), 0);
    EXPECT_EQ(o.count("close"), 0);
    EXPECT_FALSE(win(j)->isVisible());
    EXPECT_EQ(alert_showncount(), 0);
    // An override closes it for real.
    o.override_refcount = 1;
    o.set_dirty(false);
    EXPECT_EQ(close(j), 0);
    EXPECT_EQ(o.count("close"), 1);
}

TEST_F(WindowCloseTest, QuestionNamesTheDocument) {
    struct Row {
        const char *filename, *name, *title, *expected;
    } rows[] = {
        {"", "foo", "t", "Save changes to foo before closing?"},
        {"bar.kivpat", "foo", "t", "Save changes to bar.kivpat before closing?"},
        {"", "", "Untitled3", "Save changes to Untitled3 before closing?"},
        {"", "100%s", "", "Save changes to 100%s before closing?"},
    };
    for (const Row &r : rows) {
        TestOwner &o = owner();
        o.set_sym("filename", r.filename);
        o.set_sym("name", r.name);
        o.set_title(r.title);
        o.set_dirty(true);
        t_jwind *j = window_for(o);
        os::testanswer_push_button(3);
        EXPECT_EQ(close(j), -1);
        EXPECT_EQ(question(), r.expected);
        EXPECT_EQ(o.count("close"), 0);
        EXPECT_EQ(std::string(alert_lastshown().button[0]), "&Save");
        EXPECT_EQ(std::string(alert_lastshown().button[1]), "Do&n't Save");
        EXPECT_EQ(std::string(alert_lastshown().button[2]), "Cancel");
    }
}

TEST_F(WindowCloseTest, OkcloseAnswers) {
    struct Row {
        long answer;
        long result;
        bool closed;
        bool dirty_after;
        long questions;
    } rows[] = {{2, 0, true, false, 0}, {3, 0, true, true, 0}, {4, -1, false, true, 0}};
    for (const Row &r : rows) {
        TestOwner &o = owner();
        o.set_sym("name", "foo");
        o.set_dirty(true);
        o.okclose_answer = r.answer;
        t_jwind *j = window_for(o);
        long before = alert_showncount();
        EXPECT_EQ(close(j), r.result) << r.answer;
        EXPECT_EQ(o.count("close"), r.closed ? 1 : 0) << r.answer;
        EXPECT_EQ(o.dirty(), r.dirty_after) << r.answer;
        EXPECT_EQ(alert_showncount() - before, r.questions) << r.answer;
        EXPECT_EQ(o.okclose_text, "Save changes to foo before closing?");
    }
}

TEST_F(WindowCloseTest, DontSaveAndCancel) {
    TestOwner &a = owner();
    a.set_dirty(true);
    t_jwind *ja = window_for(a);
    os::testanswer_push_button(2);
    EXPECT_EQ(close(ja), 0);
    EXPECT_EQ(a.count("close"), 1);
    EXPECT_FALSE(a.dirty());

    TestOwner &b = owner();
    b.set_dirty(true);
    t_jwind *jb = window_for(b);
    os::testanswer_push_button(3);
    EXPECT_EQ(close(jb), -1);
    EXPECT_EQ(b.count("close"), 0);
    EXPECT_TRUE(b.dirty());
}

TEST_F(WindowCloseTest, ForbidcloseRefuses) {
    TestOwner &o = owner();
    o.forbid = 1;
    t_jwind *j = window_for(o);
    EXPECT_EQ(close(j), -1);
    EXPECT_EQ(o.count("close"), 0);
}

TEST_F(WindowCloseTest, NoCancelRequestLeavesCancelOutAndIsCleared) {
    TestOwner &o = owner();
    o.set_dirty(true);
    t_jwind *j = window_for(o);
    wind_nocancel();
    os::testanswer_push_button(2);
    EXPECT_EQ(close(j), 0);
    EXPECT_EQ(std::string(alert_lastshown().button[2]), "");
    // A refused close clears the request too.
    TestOwner &p = owner();
    p.forbid = 1;
    t_jwind *jp = window_for(p);
    wind_nocancel();
    EXPECT_EQ(close(jp), -1);
    TestOwner &q = owner();
    q.set_dirty(true);
    t_jwind *jq = window_for(q);
    os::testanswer_push_button(3);
    EXPECT_EQ(close(jq), -1);
    EXPECT_EQ(std::string(alert_lastshown().button[2]), "Cancel");
}

// A dirty main patcher window with a dirty subpatcher window: the main
// window is asked first, then the subpatcher's; Cancel there keeps both
// open and the main document dirty.
TEST_F(WindowCloseTest, SubpatcherWindowRefusingKeepsTheMainWindowDirty) {
    TestOwner &top = owner();     // stands for the main patcher
    TestOwner &inner = owner();   // the subpatcher, inside it
    inner.set_parentpatcher(top.object());
    TestOwner &main = owner();
    main.set_sym("name", "main");
    main.set_patcher(top.object());
    main.set_dirty(true);
    TestOwner &sub = owner();
    sub.set_sym("name", "sub");
    sub.set_patcher(inner.object());
    sub.set_dirty(true);
    t_jwind *jm = window_for(main);
    window_for(sub);

    os::testanswer_push_button(2);  // main: Don't Save
    os::testanswer_push_button(3);  // sub: Cancel
    EXPECT_EQ(close(jm), -1);
    EXPECT_EQ(question(), "Save changes to sub before closing?");
    EXPECT_EQ(alert_showncount(), 2);
    EXPECT_EQ(main.count("close"), 0);
    EXPECT_EQ(sub.count("close"), 0);
    EXPECT_TRUE(main.dirty());
    EXPECT_TRUE(sub.dirty());

    // Don't Save for both: the subpatcher window closes first.
    os::testanswer_push_button(2);
    os::testanswer_push_button(2);
    EXPECT_EQ(close(jm), 0);
    ASSERT_EQ(close_order().size(), 2u);
    EXPECT_EQ(close_order()[0], &sub);
    EXPECT_EQ(close_order()[1], &main);
    EXPECT_FALSE(main.dirty());
}

// A close that comes while another close of the same window waits in its
// save question (a click on the close box or a script's close message, run by
// the question's modal loop) closes the window. The waiting close then finds
// it gone, whatever the answer, and touches nothing of it: no use of freed
// memory (the AddressSanitizer build), and a window made meanwhile, which may
// take the freed one's place, stays open.
struct NestedClose {
    static inline t_jwind *target = nullptr;
    static inline long answer = 0;
    static inline std::function<void()> meanwhile;
    // The question of the first close: the second close runs inside it and is
    // answered Don't Save from the test queue.
    static long show(void *, const AlertRecord &) {
        if (t_jwind *j = std::exchange(target, nullptr)) {
            os::testanswer_push_button(2);
            EXPECT_EQ(shell::jwind_close(j), 0);
            if (meanwhile) meanwhile();
        }
        return answer;
    }
};

TEST_F(WindowCloseTest, CloseDuringTheQuestionOfAnotherClose) {
    struct Restore {
        AlertHooks saved = alert_hooks();
        ~Restore() {
            alert_hooks() = saved;
            NestedClose::meanwhile = nullptr;
        }
    } restore;
    alert_hooks().show = &NestedClose::show;
    for (long answer : {1L, 2L, 3L}) {
        TestOwner &o = owner();
        o.set_sym("name", "doc");
        o.set_dirty(true);
        t_jwind *j = window_for(o);
        NestedClose::target = j;
        NestedClose::answer = answer;
        TestOwner &later = owner();
        t_jwind *fresh = nullptr;
        NestedClose::meanwhile = [&] { fresh = window_for(later); };
        const long before = alert_showncount();
        EXPECT_EQ(close(j), 0) << answer;
        EXPECT_EQ(alert_showncount() - before, 2) << answer;
        EXPECT_EQ(o.count("close"), 1) << answer;
        EXPECT_EQ(o.count("saveto"), 0) << answer;
        EXPECT_EQ(o.window(), nullptr) << answer;
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(later.count("close"), 0) << answer;
        EXPECT_EQ(later.window(), fresh) << answer;
    }
}

TEST_F(WindowCloseTest, SaveUsesTheKnownFile) {
    TempFolder paths;
    short folder = paths.add_folder("t");
    std::string full = paths.file(folder, "b.kivpat");
    TestOwner &o = owner();
    o.set_sym("filepath", full.c_str());
    t_jwind *j = window_for(o);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("save")))), 0);
    ASSERT_EQ(o.count("saveto"), 1);
    EXPECT_EQ(o.log.back(), "saveto b.kivpat " + std::to_string(folder) + " 0");

    // Through the save question of a close.
    o.set_dirty(true);
    os::testanswer_push_button(1);
    EXPECT_EQ(close(j), 0);
    EXPECT_EQ(o.count("saveto"), 2);
    EXPECT_EQ(o.count("close"), 1);
}

TEST_F(WindowCloseTest, FailedSaveKeepsTheWindowOpen) {
    TempFolder paths;
    std::string full = paths.file(paths.default_path(), "c.kivpat");
    TestOwner &o = owner();
    o.set_sym("filepath", full.c_str());
    o.set_dirty(true);
    o.saveto_result = 1;
    t_jwind *j = window_for(o);
    os::testanswer_push_button(1);
    os::testanswer_push_path("");  // the Save As that follows is cancelled
    EXPECT_EQ(close(j), -1);
    EXPECT_EQ(o.count("close"), 0);
    EXPECT_TRUE(o.dirty());
}

TEST_F(WindowCloseTest, SaveAsProposesUntitledWithTheDefaultExtension) {
    static std::string proposed;
    filedialog_hooks().choose = [](const FileDialogRequest &rq, std::vector<std::string> *) {
        proposed = rq.proposed_name;
        return false;
    };
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("saveas")))), -1);
    EXPECT_EQ(proposed, "Untitled.kivpat");
    o.set_sym("name", "song");
    object_method(j, gensym("saveas"));
    EXPECT_EQ(proposed, "song.kivpat");
    EXPECT_EQ(o.count("saveto"), 0);
}

TEST_F(WindowCloseTest, SaveAsSendsTheChosenName) {
    TempFolder paths;
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    os::testanswer_push_path(paths.file(paths.default_path(), "new.kivpat"));
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(j, gensym("saveas")))), 0);
    EXPECT_EQ(o.log.back(), "saveto new.kivpat " + std::to_string(paths.default_path()) + " 0");
}

TEST_F(WindowCloseTest, LastDocumentWindowQuits) {
    TestOwner &doc = owner();
    t_jwind *jd = window_for(doc);
    TestOwner &tool = owner();
    t_jwind *jt = window_for(tool);
    object_attr_setlong(jt, gensym("floating"), 1);
    object_method(jd, gensym("vis"));
    object_method(jt, gensym("vis"));
    EXPECT_EQ(close(jd), 0);
    EXPECT_EQ(g_quit_requests, 1);

    // Not while quitting, nor with the rule disabled.
    TestOwner &doc2 = owner();
    t_jwind *j2 = window_for(doc2);
    object_method(j2, gensym("vis"));
    kiv->set_quitting(true);
    EXPECT_EQ(close(j2), 0);
    EXPECT_EQ(g_quit_requests, 1);
    kiv->set_quitting(false);

    TestOwner &doc3 = owner();
    t_jwind *j3 = window_for(doc3);
    object_method(j3, gensym("vis"));
    auto disable = reinterpret_cast<void (*)(long)>(gensym("jwind_setdisablequitonlastwindowclosed")->thing);
    ASSERT_NE(disable, nullptr);
    disable(1);
    EXPECT_EQ(close(j3), 0);
    EXPECT_EQ(g_quit_requests, 1);
    // Clearing the rule with only a floating window visible quits.
    disable(0);
    EXPECT_EQ(g_quit_requests, 1);  // the floating window is still visible
    object_method(jt, gensym("invis"));
    disable(1);
    disable(0);
    EXPECT_EQ(g_quit_requests, 2);
}

TEST_F(WindowCloseTest, AnotherVisibleDocumentWindowKeepsRunning) {
    t_jwind *a = window_for(owner());
    t_jwind *b = window_for(owner());
    object_method(a, gensym("vis"));
    object_method(b, gensym("vis"));
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(g_quit_requests, 0);
}

TEST_F(WindowCloseTest, CloseallClosesWindowsWithCloseButtonsFirst) {
    TestOwner &plain = owner();
    t_jwind *jp = window_for(plain);
    object_attr_setlong(jp, gensym("hasclose"), 0);
    TestOwner &first = owner();
    window_for(first);
    TestOwner &second = owner();
    window_for(second);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(jp, gensym("closeall")))), 0);
    ASSERT_EQ(close_order().size(), 3u);
    EXPECT_EQ(close_order()[0], &second);
    EXPECT_EQ(close_order()[1], &first);
    EXPECT_EQ(close_order()[2], &plain);
    EXPECT_EQ(jwind_getcount(), 0);
}

TEST_F(WindowCloseTest, CloseallStopsAtTheFirstRefusal) {
    TestOwner &a = owner();
    window_for(a);
    TestOwner &b = owner();
    b.set_dirty(true);
    window_for(b);
    os::testanswer_push_button(3);
    EXPECT_EQ(jwind_closeall(), -1);
    EXPECT_EQ(b.count("close"), 0);
    EXPECT_EQ(a.count("close"), 0);  // the last entry is asked first
}

}  // namespace
}  // namespace kiv::test
