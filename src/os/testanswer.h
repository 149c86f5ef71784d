// The test-answer queue: answers that a test lines up for the modal steps of
// the user interface (alert buttons, dialog paths, typed texts, popup menu
// choices). Every modal step asks the queue first; when the next answer is of
// its kind it takes it and does not show anything. The queue is process-wide
// and used on the main thread only. A test checks at its end that nothing it
// queued was left over (testanswer_pending()).
#pragma once

#include <cstddef>
#include <string>

namespace kiv::os {

enum class TestAnswerKind { button, path, text, popup };

// ---- queueing (tests) ----
void testanswer_push_button(long button);
void testanswer_push_path(const std::string &path);
void testanswer_push_text(const std::string &text);
// A popup choice by command id (0: the popup is dismissed).
void testanswer_push_popup_id(long id);
// A popup choice by the text an item shows (mnemonic marks removed, without
// the shortcut after the tab), searched through sub-menus too.
void testanswer_push_popup_text(const std::string &text);

size_t testanswer_pending();
void testanswer_clear();

// ---- taking (modal steps) ----
// True, with the answer, when the next answer is of that kind; the answer is
// then removed. False (nothing removed) when the queue is empty or its next
// answer is of another kind.
bool testanswer_take_button(long *button);
bool testanswer_take_path(std::string *path);
bool testanswer_take_text(std::string *text);
// A popup answer: by_text tells which of id and text was queued.
bool testanswer_take_popup(long *id, std::string *text, bool *by_text);

}  // namespace kiv::os
