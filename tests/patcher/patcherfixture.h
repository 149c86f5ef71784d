// Helpers for the patcher object's tests: a box class of the namespace "box"
// made from box dictionaries ("ldbox": it records the `freebang` it gets and
// can hold a subpatcher), a box class with inlets and outlets that records
// what reaches it ("cordbox"), and a recording view class ("patcherfixtureview", namespace "nobox") that keeps
// every `patchernotify` it gets with the thread it ran on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/model.h"

namespace kiv::test {

// Starts the patcher subsystem and registers the classes above (once).
void patcherfixture_start();

// The `freebang` calls in order, as the text each box was made with ("name").
std::vector<std::string> &freebangs();

// The `patchernotify` calls the fixture views received.
struct PatcherNote {
    void *view;
    std::string msg;
    void *patcher;
    std::thread::id thread;
};
std::vector<PatcherNote> &patcher_notes();

// A fixture view of p, visible or not, in p's view list (freed with p's
// view list or by the caller).
void *fixture_view(jpatcher *p, bool visible = true);

// A box dictionary of an "ldbox" named name at (x, y), with the id given
// (null: none); with sub, the box makes a subpatcher from a patcher
// dictionary holding that JSON text.
std::string ldbox_json(const char *name, double x, double y, const char *id = nullptr, const char *sub = nullptr);

// A patcher file's text: {"patcher": {<settings>, "boxes": [<boxes>]}}, with
// "lines": [<lines>] when cords are given.
std::string patcher_file(const std::string &settings, const std::vector<std::string> &boxes = {},
                         const std::vector<std::string> &lines = {});

// How many `filechanged` messages patchers received (the fixture gives the
// patcher class a counting one while the class has none of its own).
long &patcher_filechanged_count();

// What "cordbox" boxes received: an int at an inlet ("int", inlet, value), a
// `patchlineupdate` as the cord's source or destination (kind in value), a
// `userconnect`.
struct CordEvent {
    std::string box;
    std::string what;
    long inlet;
    long value;
};
std::vector<CordEvent> &cord_events();

// A box dictionary of a "cordbox" named name at (x, y) with the id given
// (null: none), ins inlets and outs outlets.
std::string cordbox_json(const char *name, double x, double y, const char *id = nullptr, int ins = 2, int outs = 2);

// A cord entry of a patcher file's "lines" array; extra holds further
// "key":value pairs of the cord dictionary.
std::string cord_json(const char *src, long out, const char *dst, long in, const std::string &extra = "");

// The text a box was made with.
std::string ldbox_name(void *box);

// A test fixture over loaded patchers: starts the patcher subsystem, and at the
// end frees, newest first, every patcher and dictionary that load and written
// made. Posts and cord events are cleared before and after each test.
class LoadedPatchersTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A patcher made from the text of a file (null when it is refused).
    jpatcher *load(const std::string &text);
    // The patcher dictionary the patcher writes.
    dictionary *written(jpatcher *p);
    // The box dictionary of entry i of a patcher dictionary's `boxes`, or null.
    static dictionary *written_box(dictionary *pd, long i);
    std::vector<void *> made;
};

}  // namespace kiv::test
