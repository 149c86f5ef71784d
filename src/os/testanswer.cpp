/*
 * Answers of every kind share one first-in, first-out queue, and a take function looks only at its
 * front. An answer of another kind at the front therefore holds back all those behind it, so they
 * must be pushed in the order the steps will ask. No lock guards the queue.
 */
#include "os/testanswer.h"

#include <deque>

namespace kiv::os {
namespace {

struct Answer {
    TestAnswerKind kind;
    long number = 0;
    std::string text;
    bool by_text = false;
};

std::deque<Answer> &queue() {
    static std::deque<Answer> q;
    return q;
}

// The empty test comes first because front() on an empty deque is undefined.
bool front_is(TestAnswerKind kind) { return !queue().empty() && queue().front().kind == kind; }

}  // namespace

void testanswer_push_button(long button) { queue().push_back({TestAnswerKind::button, button, {}, false}); }
void testanswer_push_path(const std::string &path) { queue().push_back({TestAnswerKind::path, 0, path, false}); }
void testanswer_push_text(const std::string &text) { queue().push_back({TestAnswerKind::text, 0, text, false}); }
void testanswer_push_popup_id(long id) { queue().push_back({TestAnswerKind::popup, id, {}, false}); }
// Shares its kind with the id form; by_text tells them apart, since number is 0 here just as for a
// dismissed popup.
void testanswer_push_popup_text(const std::string &text) { queue().push_back({TestAnswerKind::popup, 0, text, true}); }

size_t testanswer_pending() { return queue().size(); }
void testanswer_clear() { queue().clear(); }

bool testanswer_take_button(long *button) {
    if (!front_is(TestAnswerKind::button)) return false;
    // A null pointer drops the value, but the answer is still consumed.
    if (button) *button = queue().front().number;
    queue().pop_front();
    return true;
}

bool testanswer_take_path(std::string *path) {
    if (!front_is(TestAnswerKind::path)) return false;
    if (path) *path = queue().front().text;
    queue().pop_front();
    return true;
}

bool testanswer_take_text(std::string *text) {
    if (!front_is(TestAnswerKind::text)) return false;
    if (text) *text = queue().front().text;
    queue().pop_front();
    return true;
}

bool testanswer_take_popup(long *id, std::string *text, bool *by_text) {
    if (!front_is(TestAnswerKind::popup)) return false;
    // A reference into the queue, so the fields are copied out before pop_front destroys the
    // element.
    const Answer &a = queue().front();
    if (id) *id = a.number;
    if (text) *text = a.text;
    if (by_text) *by_text = a.by_text;
    queue().pop_front();
    return true;
}

}  // namespace kiv::os
