// Helpers for the patcher object's tests: a box class of the namespace "box"
// made from box dictionaries ("ldbox": it records the `freebang` it gets and
// can hold a subpatcher), a stand-in for the patcher's `newobject` message
// (which the object-box layer provides) so that files with boxes load, and a
// recording view class ("patcherfixtureview", namespace "nobox") that keeps
// every `patchernotify` it gets with the thread it ran on.
#pragma once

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

// A patcher file's text: {"patcher": {<settings>, "boxes": [<boxes>]}}.
std::string patcher_file(const std::string &settings, const std::vector<std::string> &boxes = {});

// How many `filechanged` messages patchers received (the fixture gives the
// patcher class a counting one while the class has none of its own).
long &patcher_filechanged_count();

// The text a box was made with.
std::string ldbox_name(void *box);

}  // namespace kiv::test
