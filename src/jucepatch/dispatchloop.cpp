// A juce::MessageManager::runDispatchLoopUntil that sleeps until the next event.
//
// JUCE's own version looks for a pending event and, when there is none,
// sleeps one millisecond and looks again until its time is up. Every modal
// loop (alerts, the crash-recovery question, menus, dialogs) runs through it
// twenty milliseconds at a time, so a question waiting for the user woke the
// program a thousand times a second. This version waits in poll() on the
// event loop's own descriptors (the message queue's socket, the X display,
// the program's pipes) until one is readable or the time is up, and lets
// JUCE dispatch what is ready; it answers as JUCE's does: false once the
// loop has been told to stop.
//
// The build links every program with --wrap for the function's symbol
// (cmake/KivJuce.cmake), so JUCE's modal loops, its file chooser and the
// program's own calls reach this one.
#include <juce_events/juce_events.h>

#include <poll.h>

#include <vector>

// The event loop's list of descriptors (declared in a header of JUCE's own
// that its module header leaves out).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#define KIV_RUN_UNTIL _ZN4juce14MessageManager20runDispatchLoopUntilEi
#define KIV_CONCAT2(a, b) a##b
#define KIV_CONCAT(a, b) KIV_CONCAT2(a, b)

extern "C" {
// bool juce::MessageManager::runDispatchLoopUntil(int millisecondsToRunFor):
// a member function is called as a plain function with `this` first.
bool KIV_CONCAT(__real_, KIV_RUN_UNTIL)(juce::MessageManager *manager, int ms);
bool KIV_CONCAT(__wrap_, KIV_RUN_UNTIL)(juce::MessageManager *manager, int ms);
}

namespace {

// Waits until one of the event loop's descriptors is readable or the time
// (milliseconds; 0: only a look) is up. True when one is.
bool wait_for_event(int ms) {
    const std::vector<int> fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::vector<pollfd> watched;
    watched.reserve(fds.size());
    for (int fd : fds) watched.push_back({fd, POLLIN, 0});
    return ::poll(watched.data(), nfds_t(watched.size()), ms) > 0;
}

}  // namespace

bool KIV_CONCAT(__wrap_, KIV_RUN_UNTIL)(juce::MessageManager *manager, int ms) {
    // A negative time means "until stopped": JUCE's own loop blocks then.
    if (ms < 0) return KIV_CONCAT(__real_, KIV_RUN_UNTIL)(manager, ms);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    for (;;) {
        // Something is ready: JUCE dispatches what is pending (with no time
        // of its own it returns once it has, without sleeping).
        if (wait_for_event(0) && !KIV_CONCAT(__real_, KIV_RUN_UNTIL)(manager, 0)) return false;
        const juce::uint32 spent = juce::Time::getMillisecondCounter() - start;
        if (spent >= juce::uint32(ms)) break;
        wait_for_event(int(juce::uint32(ms) - spent));
    }
    return !manager->hasStopMessageBeenSent();
}
