// A web page's alert or confirmation in a window of its own that blocks
// nothing: the program's windows, menus and quitting go on while it is up,
// and only the page waits for the answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace juce {
class Component;
}

namespace kiv {

class PageDialog {
public:
    // Shows the message with one button (second empty) or two; done is
    // called once, with 1 or 2 for the button clicked, or 0 when the dialog
    // is dismissed unanswered.
    PageDialog(const std::string &message, const std::string &first, const std::string &second,
               std::function<void(long)> done);
    // Closes the window; an unanswered dialog calls nothing.
    ~PageDialog();
    // Closes the window and answers 0 (when not answered yet).
    void dismiss();
    // Answers as a click on button 1 or 2 would.
    void answer(long button);
    bool answered() const { return !done_; }
    // The window while it is up (null once answered or without a display).
    class Window;
    Window *window() const { return window_.get(); }

private:
    void finish(long result);
    std::unique_ptr<Window> window_;
    std::function<void(long)> done_;
};

// The message a window shows when it is a page's dialog that is up; false
// for any other window.
bool pagedialog_message(const juce::Component *component, std::string *message);

// Dialogs of one page: a page that opens more than kPageDialogLimit of them
// within kPageDialogSeconds is stopped (its further dialogs are answered at
// once, unseen, until another page loads).
constexpr int kPageDialogLimit = 3;
constexpr int kPageDialogSeconds = 10;

}  // namespace kiv
