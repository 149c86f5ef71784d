// The window-message protocol: "window ..." requests from patchers, the
// queued style flags applied by exec, size limits, replies and savewindow.
#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "shell/windowfixture.h"
#include "shell/windowinternal.h"

namespace kiv::test {
namespace {

// Requests are sent as text, turned into atoms and delivered as the "window" message; the tests
// then look at the pending queue, the window's attributes and size limits, the owner's rectangles,
// or the replies collected here. Flags, title, size and zoom requests wait in the window until
// "exec" applies them, while the constrain requests act at once. The savewindow tests close the
// circle by reading the written lines back and replaying them on a second window.
std::vector<std::string> g_replies;

// Floats are printed with six decimals, so an expected text such as "10 20 110 70" also proves
// that the reply holds integers. Atoms of other types show as "?".
std::string text_of(long argc, atom *argv) {
    std::string t;
    for (long i = 0; i < argc; ++i) {
        if (i) t += " ";
        if (argv[i].tag == atomtype_sym) t += argv[i].value.s->name;
        else if (argv[i].tag == atomtype_long) t += std::to_string(argv[i].value.l);
        else if (argv[i].tag == atomtype_float) t += std::to_string(argv[i].value.f);
        else t += "?";
    }
    return t;
}

void record_reply(symbol *s, long argc, atom *argv) { g_replies.push_back(std::string(s->name) + " " + text_of(argc, argv)); }

class WindowMessagesTest : public WindowTest {
protected:
    // When there is no display, the skip returns only from the base SetUp and the rest here still
    // runs. That matters because TearDown runs after a skip too and must put back a hook that was
    // really saved.
    void SetUp() override {
        WindowTest::SetUp();
        g_replies.clear();
        saved_ = shell::win::reply_hook();
        shell::win::reply_hook() = &record_reply;
    }
    void TearDown() override {
        shell::win::reply_hook() = saved_;
        WindowTest::TearDown();
    }
    // Sends "window <text>" as a patcher would.
    static void window(t_jwind *j, const char *text, void *patcher = nullptr) {
        atom argv[32];
        // argc goes in as the room in argv and comes back as the number of atoms read. The longest
        // request here, in the twenty-first flag test, needs 22 of the 32.
        short argc = 32;
        ASSERT_EQ(atoms_fromtext(text, &argc, argv), KIV_ERR_NONE);
        object_method(j, gensym("window"), patcher, reinterpret_cast<void *>(intptr_t(argc)), argv);
    }
    shell::win::ReplyFn saved_ = nullptr;
};

TEST_F(WindowMessagesTest, FlagsAreAppliedTogetherByExec) {
    TestOwner &o = owner(40, 40, 400, 300);
    o.set_rect("rect", 0, 0, 400, 300);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    window(j, "flags nogrow noclose");
    EXPECT_EQ(o.count("recreate_invis"), 0);  // only queued
    EXPECT_EQ(attr(j, "hasclose"), 1);
    window(j, "exec");
    // Two flags lead to a single recreation of the window, one hide and one show.
    EXPECT_EQ(o.count("recreate_invis"), 1);
    EXPECT_EQ(o.count("recreate_vis"), 1);
    // "nogrow" takes both scroll bars away along with the resizing.
    for (const char *a : {"hasgrow", "hashorizscroll", "hasvertscroll", "hasclose"}) EXPECT_EQ(attr(j, a), 0) << a;
    EXPECT_EQ(j->pendingflagcount, 0);
    window(j, "getflags");
    ASSERT_EQ(g_replies.size(), 1u);
    // Without resizing there is no maximise button either.
    EXPECT_EQ(g_replies[0], "window flags nogrow noclose nozoom nofloat minimize");
}

TEST_F(WindowMessagesTest, TheTwentyFirstFlagIsDropped) {
    TestOwner &o = owner();
    t_jwind *j = window_for(o);
    std::string text = "flags";
    // Twenty flags fill the queue exactly, so "noclose" is the twenty-first and the close button
    // must survive exec.
    for (int i = 0; i < 20; ++i) text += " zoom";
    text += " noclose";
    window(j, text.c_str());
    EXPECT_EQ(j->pendingflagcount, 20);
    // The title request shares the queue with the flags, so it finds no room either.
    window(j, "title");  // also dropped
    EXPECT_EQ(j->pendingflagcount, 20);
    window(j, "exec");
    EXPECT_EQ(j->pendingflagcount, 0);
    EXPECT_EQ(attr(j, "hasclose"), 1);
}

TEST_F(WindowMessagesTest, FlagsStopAtTheFirstNonSymbol) {
    t_jwind *j = window_for(owner());
    window(j, "flags nozoom 3 noclose");
    // Reading ends at the 3: "nozoom" before it is kept and "noclose" after it is never queued.
    EXPECT_EQ(j->pendingflagcount, 1);
    window(j, "exec");
    EXPECT_EQ(attr(j, "haszoom"), 0);
    EXPECT_EQ(attr(j, "hasclose"), 1);
}

TEST_F(WindowMessagesTest, ConstrainClampsTheLimits) {
    t_jwind *j = window_for(owner());
    // Each limit is held within 50 to 32768, and a missing one takes the end of that range. A
    // maximum below its minimum is raised to it: 300 200 100 100 gives a maximum of 300 by 200.
    struct Row {
        const char *text;
        int minw, minh, maxw, maxh;
    } rows[] = {
        {"constrain 10 10 20000 40000", 50, 50, 20000, 32768},
        {"constrain", 50, 50, 32768, 32768},
        {"constrain 300 200 100 100", 300, 200, 300, 200},
        {"constrain 40000 60", 32768, 60, 32768, 32768},
    };
    for (const Row &r : rows) {
        // The rows share one window, so each request must fully replace the limits of the row
        // before.
        window(j, r.text);
        const auto &c = win(j)->constrainer;
        EXPECT_EQ(c.getMinimumWidth(), r.minw) << r.text;
        EXPECT_EQ(c.getMinimumHeight(), r.minh) << r.text;
        EXPECT_EQ(c.getMaximumWidth(), r.maxw) << r.text;
        EXPECT_EQ(c.getMaximumHeight(), r.maxh) << r.text;
    }
}

TEST_F(WindowMessagesTest, ConstraincontentAddsTheFrame) {
    t_jwind *j = window_for(owner());
    // The first and third values add to the width, 8 + 8 = 16, and the second and fourth to the
    // height, 30 + 8 = 38. So 100 by 100 becomes 116 by 138, and 500 by 400 becomes 516 by 438.
    os::window_set_test_frame({8, 30, 8, 8});
    window(j, "constraincontent 100 100 500 400");
    const auto &c = win(j)->constrainer;
    EXPECT_EQ(c.getMinimumWidth(), 116);
    EXPECT_EQ(c.getMinimumHeight(), 138);
    EXPECT_EQ(c.getMaximumWidth(), 516);
    EXPECT_EQ(c.getMaximumHeight(), 438);
    // The content limits are also kept as given, without the frame.
    EXPECT_EQ(j->contentminwidth, 100);
    EXPECT_EQ(j->contentmaxheight, 400);
    window(j, "constrain 60 60");
    // A plain constrain sets limits for the whole window, so the stored content limits go back to
    // 0.
    EXPECT_EQ(j->contentminwidth, 0);
    EXPECT_EQ(j->contentmaxheight, 0);
}

TEST_F(WindowMessagesTest, SizeAndWindowrectSetTheOwner) {
    TestOwner &o = owner();
    o.set_rect("rect", 0, 0, 1, 1);
    t_jwind *j = window_for(o);
    // The request gives two corners, while the owner's attribute holds position and size: 110 - 10
    // = 100 wide and 220 - 20 = 200 high.
    window(j, "size 10 20 110 220");
    window(j, "exec");
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(o.object(), gensym("rect"), 4, r);
    EXPECT_EQ(r[0], 10);
    EXPECT_EQ(r[1], 20);
    EXPECT_EQ(r[2], 100);
    EXPECT_EQ(r[3], 200);
    window(j, "windowrect 5 6 105 206");
    window(j, "size 1 2 3");  // ignored: not four atoms
    window(j, "exec");
    object_attr_getdouble_array(o.object(), gensym("windowrect"), 4, r);
    EXPECT_EQ(r[0], 5);
    EXPECT_EQ(r[3], 200);
    // "rect" still has its earlier value, so windowrect writes a separate attribute and the short
    // size request queued nothing.
    object_attr_getdouble_array(o.object(), gensym("rect"), 4, r);
    EXPECT_EQ(r[0], 10);
}

TEST_F(WindowMessagesTest, Replies) {
    TestOwner &o = owner();
    o.set_rect("rect", 10.7, 20.2, 100.9, 50.5);
    o.set_rect("visiblecanvasrect", 1, 2, 3, 4);
    t_jwind *j = window_for(o);
    window(j, "getsize");
    window(j, "getwindowrect");
    window(j, "getvisiblecanvasrect");
    window(j, "gettitle");
    ASSERT_EQ(g_replies.size(), 4u);
    // Position and size are each cut to integers before they are added: 10 + 100 = 110. Adding
    // first would give 111.6 and so 111.
    EXPECT_EQ(g_replies[0], "window size 10 20 110 70");
    EXPECT_EQ(g_replies[1], "window windowrect 0 0 800 600");
    EXPECT_EQ(g_replies[2], "window visiblecanvasrect 1 2 4 6");
    EXPECT_EQ(g_replies[3], "window title");
}

TEST_F(WindowMessagesTest, NoReplyWithoutAThispatcher) {
    // The default handler replaces the recorder for this test only; TearDown restores the hook
    // saved before either was set.
    shell::win::reply_hook() = &shell::win::reply_default;
    TestOwner &o = owner();
    o.set_rect("rect", 1, 2, 3, 4);
    t_jwind *j = window_for(o);
    window(j, "getsize");  // no current thispatcher: nothing happens
    EXPECT_TRUE(g_replies.empty());
}

TEST_F(WindowMessagesTest, BadArguments) {
    t_jwind *j = window_for(owner());
    clear_posts();
    // The three bad forms are no atoms at all, a number where the selector belongs, and a selector
    // of 300 characters. Each must post one message, which makes 3.
    object_method(j, gensym("window"), nullptr, reinterpret_cast<void *>(0), nullptr);
    atom n;
    atom_setlong(&n, 3);
    object_method(j, gensym("window"), nullptr, reinterpret_cast<void *>(1), &n);
    // A selector that does not fit the 256-byte buffer is refused, not cut.
    atom longsym;
    atom_setsym(&longsym, gensym(std::string(300, 'x').c_str()));
    object_method(j, gensym("window"), nullptr, reinterpret_cast<void *>(1), &longsym);
    auto posts = drain_posts();
    long bad = 0;
    for (const auto &p : posts)
        if (p.text.find("patcher: window: bad arguments") != std::string::npos) ++bad;
    EXPECT_EQ(bad, 3);
}

// Splits the buffer at its semicolons, which are dropped. A semicolon opens a new line at once, so
// the one ending the buffer leaves an empty line that is removed at the end; an empty buffer gives
// no lines.
std::vector<std::vector<atom>> lines_of(binbuf *b) {
    std::vector<std::vector<atom>> lines(1);
    // These two offsets are the reading position: each call moves them on, so they must start at 0
    // and be left alone inside the loop.
    long typeoffset = 0, stuffoffset = 0;
    atom a;
    while (binbuf_getatom(b, &typeoffset, &stuffoffset, &a) == 0) {
        if (a.tag == atomtype_semi) {
            lines.emplace_back();
            continue;
        }
        lines.back().push_back(a);
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

TEST_F(WindowMessagesTest, SavewindowDescribesTheWindow) {
    TestOwner &o = owner();
    o.set_rect("rect", 12, 34, 300.6, 200.5);
    t_jwind *j = window_for(o);
    binbuf *b = binbuf_new();
    object_method(j, gensym("savewindow"), b, gensym("#P"));
    auto lines = lines_of(b);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(text_of(long(lines[0].size()), lines[0].data()), "#P window flags grow close zoom nofloat menu minimize");
    EXPECT_EQ(text_of(long(lines[1].size()), lines[1].data()), "#P window constrain 50 50 32768 32768");
    // The size is saved as corners in integers: 12 + 300 = 312 and 34 + 200 = 234.
    EXPECT_EQ(text_of(long(lines[2].size()), lines[2].data()), "#P window size 12 34 312 234");
    EXPECT_EQ(text_of(long(lines[3].size()), lines[3].data()), "#P window title");
    // "exec" has to come last, since the flags, size and title lines only queue their changes when
    // replayed.
    EXPECT_EQ(text_of(long(lines[4].size()), lines[4].data()), "#P window exec");
    object_free(b);
}

TEST_F(WindowMessagesTest, SavedLinesRecreateTheWindow) {
    TestOwner &o = owner();
    o.set_rect("rect", 0, 0, 10, 10);
    t_jwind *j = window_for(o);
    window(j, "flags nogrow noclose float nominimize");
    window(j, "constraincontent 100 120 900 700");
    window(j, "size 20 30 420 330");
    window(j, "notitle");
    window(j, "exec");
    binbuf *b = binbuf_new();
    object_method(j, gensym("savewindow"), b, gensym("#P"));

    // The first owner's reference stays good when a second is added: the fixture's vector may move
    // its pointers, but not the owners they point to.
    TestOwner &copy = owner();
    copy.set_rect("rect", 0, 0, 10, 10);
    t_jwind *k = window_for(copy);
    for (auto &line : lines_of(b)) {
        // At least three atoms are needed so that skipping the first two leaves a request to send.
        ASSERT_GE(line.size(), 3u);
        // "#P window <what> ...": the part after "window" is the request.
        object_method(k, gensym("window"), nullptr, reinterpret_cast<void *>(intptr_t(line.size() - 2)),
                      line.data() + 2);
    }
    object_free(b);
    for (const char *a : {"hasgrow", "hasclose", "haszoom", "floating", "hasmenu", "hasminimize", "hastitlebar"})
        EXPECT_EQ(attr(k, a), attr(j, a)) << a;
    // The unframed content limits come back, so the saved line carries those and not the window
    // limits worked out from them.
    EXPECT_EQ(k->contentminwidth, 100);
    EXPECT_EQ(k->contentmaxheight, 700);
    double r[4];
    object_attr_getdouble_array(copy.object(), gensym("rect"), 4, r);
    // The corners 20 30 420 330 come through saving and replay as position 20, 30 and size 400 by
    // 300.
    EXPECT_EQ(r[0], 20);
    EXPECT_EQ(r[1], 30);
    EXPECT_EQ(r[2], 400);
    EXPECT_EQ(r[3], 300);
}

TEST_F(WindowMessagesTest, ZoomQueuesMaximizeOrRestore) {
    t_jwind *j = window_for(owner(10, 10, 300, 200));
    object_method(j, gensym("vis"));
    window(j, "zoom 1");
    window(j, "exec");
    EXPECT_EQ(attr(j, "zoomed"), 1);
    // Without an argument the request restores the window that "zoom 1" maximised.
    window(j, "zoom");
    window(j, "exec");
    EXPECT_EQ(attr(j, "zoomed"), 0);
}

}  // namespace
}  // namespace kiv::test
