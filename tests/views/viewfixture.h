// Helpers for the patcher view tests: the GUI side of the UI library started
// once (under Xvfb), a box class "vbox" (namespace "box") with two outlets, a
// client class "vclient" (namespace "nobox") that records the messages views
// send it, patcher files made from box and cord entries, real input fed
// through a window's peer, and a fixture that frees what a test made.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/services.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"
#include "support/ui/shippedinterface.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"

namespace kiv::test {

// Starts the GUI side once; false without a display.
bool views_gui_start();
// Starts the patcher classes (the view class among them) and the test classes.
void views_start();

// A box entry of a patcher file: a "vbox" at the rectangle, with the id given.
std::string vbox_json(const char *id, double x, double y, double w = 50, double h = 20,
                      const std::string &extra = "");
std::string cord_entry(const char *src, long out, const char *dst, long in);
std::string patcher_text(const std::string &settings, const std::vector<std::string> &boxes,
                         const std::vector<std::string> &lines = {});

// What a "vclient" received: the message, the view, the canvas point and the modifiers.
struct ClientNote {
    std::string msg;
    void *view;
    double x, y;
    long mods;
    int variant = -1;  // the variant of the UI event context the message ran in (-1: none)
};
std::vector<ClientNote> &client_notes();
// A new client object; with tinge set it answers "tingeaction" with 1, with
// notify set it records the notifications it hears ("notify:<msg>"). As a
// view's key delegate it records "key" and takes every key but 'u'.
void *new_client(bool tinge = false);

// Real input through a window's peer (the component must be on the desktop).
class Input {
public:
    explicit Input(juce::Component &top) : top_(top) {}
    // At a point of `c` (its own coordinates).
    void move(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods = {});
    void press(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods);
    void release(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods = {});
    // Two left clicks 50 ms apart: a double click.
    void double_click(juce::Component &c, juce::Point<int> at);
    void wheel(juce::Component &c, juce::Point<int> at, float dx, float dy);

private:
    void send(juce::Point<float> p, juce::ModifierKeys mods, int step = 500);
    juce::Component &top_;
    juce::int64 time_ = juce::Time::currentTimeMillis();
};

// The application object, for the tests that need it, with the services the
// application fills: made once per process; a later call fills them again.
// The test's TearDown puts back what they were before.
void *app_object_for_test();

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A patcher loaded from text (freed at the end unless freed before).
    jpatcher *load(const std::string &text);
    // A view of p made with the given arguments after the patcher (none: kind "jwind").
    t_patcherview *view(jpatcher *p, std::vector<atom> args = {});
    static kiv::views::PatcherComponent *canvas(void *v) { return static_cast<t_patcherview *>(v)->canvas; }
    jbox *box(jpatcher *p, const char *id);
    std::vector<void *> made;

private:
    // The top-level patchers that had windows when the test began: any other
    // one still open at its end (a subpatcher's or a new patcher's window the
    // test opened through the UI) is freed, so that no window, log or focus
    // of one test reaches the next.
    std::vector<void *> windowed_before;
    // Where the real pointer was when the test began: a box that warps it
    // (a drag-delta release) would otherwise leave it over the next test's windows.
    std::optional<juce::Point<int>> pointer_before;
    // Closing a test's last window would quit the application (the shared
    // global object stays "quitting"): the request is dropped while a test runs.
    void (*quit_before)() = nullptr;
};

#define NEED_DISPLAY() \
    if (!::kiv::test::views_gui_start()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)"

}  // namespace kiv::test
