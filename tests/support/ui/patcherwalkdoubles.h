// Test doubles for the patcher's walks, name resolution and loadbang tests
// (patcher test executables only: they need the patcher subsystem):
//
// - "poly~" (namespace "box"): a box holding "count" instances, each a
//   subpatcher made from the patcher dictionary "sub"; `subpatcher` answers
//   instance n for index n, `parentpatcher` the box's patcher.
// - "jwind" (namespace "nobox"): windows showing a patcher (attribute
//   `patcher`), with the class method `iterate` over every window made here.
// - "recbox" and the same class under the names "preset", "loadmess",
//   "patcherargs" and "numbox" (namespace "box"): boxes that log what reaches
//   them as "<name>:<message>" (loadbang, bang, closebang,
//   aftersnapshotrestore, savebang, int).
// - a watcher that logs the notifications a patcher sends ("notify:<msg>").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv::test {

// Registers the classes (once; the patcher subsystem must be started).
void walkdoubles_start();

// What the recording boxes and the watcher logged, in order.
std::vector<std::string> &walk_log();
// Called (when set) after a recording box logged its loadbang, with its name.
std::function<void(const std::string &)> &on_rec_loadbang();

// A box dictionary of a "poly~" named name with count instances of sub (a
// patcher dictionary's JSON).
std::string poly_json(const char *name, int count, const char *sub, const char *id = nullptr);
// A box dictionary of a recording box of class cls ("recbox", "preset", ...).
std::string rec_json(const char *cls, const char *name, double x = 10, double y = 10, const char *id = nullptr);

// A window showing patcher (freed by the caller with object_free).
void *jwind_new(void *patcher);

// Starts logging p's notifications; the watcher is freed with stop_watching.
void *watch_patcher(void *patcher);
void stop_watching(void *watcher, void *patcher);

}  // namespace kiv::test
