// The system clipboard of an X display: text that another process puts on
// the CLIPBOARD selection is seen as a change (XFixes owner notification),
// read through the UI library and pasted into a patcher window the way its
// Paste command pastes. The other process is this test program run again with
// only XClipboardOwner.Serve selected; without a display both skip.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

#include "boxfixture.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "os/clipboard.h"
#include "boxes/undo.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "support/ui/drawntext.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

extern char **environ;

namespace kiv::test {
namespace {

bool gui_start() {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    return true;
}

// Runs the UI library's messages until done answers true or the time is up.
template <typename F>
bool pump_until(F done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return done();
}

const char *const k_patch =
    R"({"boxes":[{"box":{"id":"obj-1","kivclass":"newobj","text":"t b","patching_rect":[10,10,40,22]}},)"
    R"({"box":{"id":"obj-2","kivclass":"newobj","text":"print","patching_rect":[10,60,40,22]}}],)"
    R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]})";

TEST(XClipboardOwner, Serve) {
    const char *text = std::getenv("KIV_CLIPBOARD_SERVE");
    const char *done = std::getenv("KIV_CLIPBOARD_SERVE_DONE");
    const char *ready = std::getenv("KIV_CLIPBOARD_SERVE_READY");
    if (!text || !done || !ready) GTEST_SKIP() << "the clipboard owner of XClipboard's test";
    const pid_t reader = getppid();
    ASSERT_TRUE(gui_start());
    boxes_start();
    os::clipboard_use_fake(false);
    ASSERT_EQ(clipboard_settext(text, long(std::strlen(text))), 0);
    std::ofstream(ready) << "ready";
    // Serves the selection until the reader is done, or has gone.
    pump_until([done, reader] { return std::filesystem::exists(done) || getppid() != reader; }, 600000);
}

TEST(XClipboard, AnotherProgramsCompressedPatcherIsReadAndPastedIntoAWindow) {
    if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    boxes_start();
    os::clipboard_use_fake(false);
    const uint64_t before = os::clipboard_sequence();
    const long types_before = clipboard_getdatatypes();

    sysmem_handle *h = sysmem_newhandle(0);
    compression_compressjson(k_patch, long(std::strlen(k_patch)), h);
    const std::string marked = std::string("Here is my patch:\n") + h->data + "\nbye\n";
    sysmem_freehandle(h);

    const std::string stem = (std::filesystem::temp_directory_path() /
                              ("kiv-clipboard-" + std::to_string(::getpid()))).string();
    const std::string done = stem + "-done", ready = stem + "-ready";
    std::filesystem::remove(done);
    std::filesystem::remove(ready);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KIV_CLIPBOARD_SERVE=" + marked);
    env_text.push_back("KIV_CLIPBOARD_SERVE_DONE=" + done);
    env_text.push_back("KIV_CLIPBOARD_SERVE_READY=" + ready);
    std::vector<char *> envp;
    for (auto &s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=XClipboardOwner.Serve";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // However the test ends, the owner is told to stop and is waited for.
    struct Owner {
        pid_t pid;
        std::string done, ready;
        ~Owner() {
            std::ofstream(done) << "done";
            int status = 0;
            if (pid > 0) waitpid(pid, &status, 0);
            std::filesystem::remove(done);
            std::filesystem::remove(ready);
        }
    } owner{child, done, ready};
    // The other program owns the clipboard once it says so (its start is slow
    // on a loaded machine), or it has ended without.
    bool owning = false;
    for (;;) {
        if (std::filesystem::exists(ready)) {
            owning = true;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            owner.pid = -1;
            break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    ASSERT_TRUE(owning) << "the clipboard's other program ended without taking the clipboard";

    // The owner change raises the sequence number: the cached kinds are asked again.
    const bool changed = pump_until([&] { return os::clipboard_sequence() != before; }, 15000);
    EXPECT_TRUE(changed);
    long types = 0;
    pump_until(
        [&] {
            types = clipboard_getdatatypes();
            return types == (CLIPBOARD_TEXT | CLIPBOARD_PATCHER);
        },
        5000);
    EXPECT_EQ(types, CLIPBOARD_TEXT | CLIPBOARD_PATCHER) << "before: " << types_before;

    void *clip = object_new(gensym("nobox"), gensym("clipboard"));
    dictionary *d = nullptr;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(clip, gensym("todictionary"), &d)), 0);
    object_free(clip);
    ASSERT_NE(d, nullptr);
    long n = 0;
    atom *av = nullptr;
    EXPECT_EQ(dictionary_getatoms(d, gensym("boxes"), &n, &av), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(dictionary_getatoms(d, gensym("lines"), &n, &av), 0);
    EXPECT_EQ(n, 1);
    object_free(d);

    // Pasted into a shown patcher window as its Paste command does: through
    // the controller, with the view and the command's flags (front, scroll,
    // select, keep visible).
    jwind_classinit();
    const char *empty = R"({"patcher":{"boxes":[],"lines":[]}})";
    auto *p = static_cast<jpatcher *>(
        jpatcher_load_frombuffer(nullptr, 0, empty, long(std::strlen(empty)), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object_attr_setchar(p, gensym("locked"), 0);  // an editing window, as a new patcher opens
    atom pa;
    atom_setobj(&pa, p);
    auto *v = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 1, &pa));
    ASSERT_NE(v, nullptr);
    object_method(v, gensym("vis"));
    views::PatcherComponent *canvas = v->canvas;
    ASSERT_TRUE(canvas && canvas->isShowing());
    void *controller = jpatcher_get_controller(p);
    jpatchercontroller_setpatcherview(controller, v);
    atom flags;
    atom_setlong(&flags, 83);
    object_method_typed(controller, gensym("paste"), 1, &flags, nullptr);
    jpatchercontroller_setpatcherview(controller, nullptr);

    ASSERT_EQ(jpatcher_get_count(p), 2);
    jbox *first = jpatcher_getboxbyid(p, gensym("obj-1"));
    jbox *second = jpatcher_getboxbyid(p, gensym("obj-2"));
    ASSERT_TRUE(first && second);
    void *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_get_box1(cord), first);
    EXPECT_EQ(jpatchline_get_box2(cord), second);
    EXPECT_EQ(canvas->getSelectedBoxSet().getNumSelected(), 2);

    views::BoxComponent *top = canvas->findBoxComponent(first);
    views::BoxComponent *bottom = canvas->findBoxComponent(second);
    ASSERT_TRUE(top && bottom);
    juce::Component *line = canvas->findPatchlineComponent(cord);
    ASSERT_NE(line, nullptr);
    const auto area = [canvas](juce::Component *c) { return canvas->getLocalArea(c, c->getLocalBounds()); };
    const juce::Rectangle<int> a = area(top), b = area(bottom);
    const juce::Image selected = snapshot(*canvas);
    const juce::Colour paper = selected.getPixelAt(selected.getWidth() - 4, selected.getHeight() - 4);
    EXPECT_GT(ink(selected, a, paper), 20);
    EXPECT_GT(ink(selected, b, paper), 20);
    // The cord runs from the top box's left outlet down to the lower box's left inlet.
    const juce::Rectangle<int> rows(0, a.getBottom() + 1, selected.getWidth(), b.getY() - a.getBottom() - 2);
    const juce::Rectangle<int> gap = area(line).getIntersection(rows);
    ASSERT_GT(gap.getHeight(), 4) << "boxes " << a.toString() << " " << b.toString() << " cord " << area(line).toString();
    EXPECT_GT(ink(selected, gap, paper), gap.getHeight() / 2);
    // Being selected is drawn: the boxes look different once deselected.
    canvas->getSelectedBoxSet().deselectAll();
    const juce::Image plain = snapshot(*canvas);
    int differing = 0;
    for (const auto &r : {a, b})
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                differing += selected.getPixelAt(x, y) != plain.getPixelAt(x, y);
    EXPECT_GT(differing, 10);
    object_free(v);
    object_free(p);
    os::clipboard_use_fake(true);
}

}  // namespace
}  // namespace kiv::test
