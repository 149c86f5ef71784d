// Watchpoints: the `wiretap` object that sits on one cord and counts, keeps,
// prints or stops (through the kernel's break) the messages that pass while
// patcher debugging is on, and the `history` ring each one keeps.
#pragma once

#include <string>
#include <vector>

#include "kiv/types.h"

namespace kiv {

struct wiretap;

// Registers "wiretap" and "history" among the classes without boxes and
// installs the trace seam that clears watchpoint displays. Idempotent.
void wiretap_classinit();

// The live watchpoints in ascending number order (main thread).
std::vector<wiretap *> wiretap_all();

// Fields read by the watchpoints window and tests.
long wiretap_number(wiretap *x);
long wiretap_flags(wiretap *x);
long wiretap_count(wiretap *x);
void *wiretap_cord(wiretap *x);
void *wiretap_patcher(wiretap *x);
void *wiretap_sender(wiretap *x);
void *wiretap_receiver(wiretap *x);
symbol *wiretap_senderclass(wiretap *x);
// The last message as text (symbols quoted only when they need it).
std::string wiretap_lastmessage_text(wiretap *x);
// The history cell: the atoms before the newest, newest first, at most three;
// empty while the history holds one atom or none.
std::string wiretap_history_cell(wiretap *x);
// The whole history from the oldest atom to the newest.
std::string wiretap_history_text(wiretap *x);
void wiretap_sethistoryenabled(wiretap *x, bool on);
bool wiretap_historyenabled(wiretap *x);
void wiretap_clearhistory(wiretap *x);
// Resets the count (the last message and history stay).
void wiretap_resetcount(wiretap *x);

// Clears every watchpoint's display on its cord and refreshes the window.
void wiretap_cleardisplays();

// Watchers of the list (the watchpoints window): told on the main thread when
// a watchpoint is added, removed or changed. Answers a key for removal.
using wiretap_listener = void (*)(void *owner, wiretap *x, symbol *what);
void wiretap_addlistener(void *owner, wiretap_listener fn);
void wiretap_removelistener(void *owner);

}  // namespace kiv
