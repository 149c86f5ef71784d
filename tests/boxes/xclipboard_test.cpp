// The system clipboard of an X display: text that another process puts on
// the CLIPBOARD selection is seen as a change (XFixes owner notification) and
// read through the UI library. The other process is this test program run
// again with only XClipboardOwner.Serve selected; without a display both skip.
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
#include "kiv/kiv.h"
#include "os/clipboard.h"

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
    if (!text || !done) GTEST_SKIP() << "the clipboard owner of XClipboard's test";
    ASSERT_TRUE(gui_start());
    boxes_start();
    os::clipboard_use_fake(false);
    ASSERT_EQ(clipboard_settext(text, long(std::strlen(text))), 0);
    // Serves the selection until the reader is done (or gives up).
    pump_until([done] { return std::filesystem::exists(done); }, 20000);
}

TEST(XClipboard, AnotherProgramsCompressedPatcherIsSeenAndRead) {
    if (!gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    boxes_start();
    os::clipboard_use_fake(false);
    const uint64_t before = os::clipboard_sequence();
    const long types_before = clipboard_getdatatypes();

    sysmem_handle *h = sysmem_newhandle(0);
    compression_compressjson(k_patch, long(std::strlen(k_patch)), h);
    const std::string marked = std::string("Here is my patch:\n") + h->data + "\nbye\n";
    sysmem_freehandle(h);

    const std::string done = (std::filesystem::temp_directory_path() /
                              ("kiv-clipboard-done-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove(done);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KIV_CLIPBOARD_SERVE=" + marked);
    env_text.push_back("KIV_CLIPBOARD_SERVE_DONE=" + done);
    std::vector<char *> envp;
    for (auto &s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=XClipboardOwner.Serve";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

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

    std::ofstream(done) << "done";
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove(done);
    os::clipboard_use_fake(true);
}

}  // namespace
}  // namespace kiv::test
