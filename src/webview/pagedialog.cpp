// A page's dialog in a window of its own (see pagedialog.h).
#include "webview/pagedialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "os/utf8string.h"

namespace kiv {

// The runtime's alert look, never entered as a modal component: its buttons
// answer the dialog instead of ending a modal state.
class PageDialog::Window : public juce::AlertWindow {
public:
    Window(const std::string &message, const std::string &first, const std::string &second, PageDialog *owner)
        : juce::AlertWindow("Kiv", utf8_string(message.c_str()), juce::MessageBoxIconType::NoIcon, nullptr),
          message_(message) {
        addButton(utf8_string(first.c_str()), 1, juce::KeyPress(juce::KeyPress::returnKey));
        if (!second.empty()) addButton(utf8_string(second.c_str()), 2, juce::KeyPress(juce::KeyPress::escapeKey));
        for (juce::Component *child : getChildren())
            if (auto *b = dynamic_cast<juce::TextButton *>(child)) {
                const long id = long(b->getCommandID());
                b->onClick = [owner, id] { owner->answer(id); };
            }
        centreWithSize(getWidth(), getHeight());
        setVisible(true);
        toFront(true);
    }
    const std::string &message() const { return message_; }

private:
    std::string message_;
};

bool pagedialog_message(const juce::Component *component, std::string *message) {
    auto *w = dynamic_cast<const PageDialog::Window *>(component);
    if (!w || !w->isVisible()) return false;
    if (message) *message = w->message();
    return true;
}

PageDialog::PageDialog(const std::string &message, const std::string &first, const std::string &second,
                       std::function<void(long)> done)
    : done_(std::move(done)) {
    if (juce::MessageManager::getInstanceWithoutCreating() &&
        !juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        window_ = std::make_unique<Window>(message, first, second, this);
}

PageDialog::~PageDialog() { window_.reset(); }

void PageDialog::dismiss() { finish(0); }

void PageDialog::answer(long button) { finish(button); }

void PageDialog::finish(long result) {
    // The window may be answering from its own button: it goes once that is over.
    if (window_) {
        window_->setVisible(false);
        Window *w = window_.release();
        juce::MessageManager::callAsync([w] { delete w; });
    }
    std::function<void(long)> done;
    done.swap(done_);
    if (done) done(result);  // may free this dialog
}

}  // namespace kiv
