// The UI tests share one X server and run in parallel, so a window of another
// test can vanish while this process asks about it. The UI library installs
// its X error handlers (which ignore such errors) only in an application, so
// every UI test process declares itself one before the library starts; without
// it Xlib's default handler ends the process on the first stale window.
#include <juce_events/juce_events.h>

namespace {

const bool declared = [] {
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    return true;
}();

}  // namespace
