// The UI library's caches (typefaces, font lists) are singletons freed at
// shutdown. The UI-level tests draw and measure text with no GUI initialiser,
// so this environment frees them when the tests end, after the quit tasks have
// let go of what the drawing layer keeps for the whole run. Windows a test left
// open are taken off the screen first (not deleted: objects of the runtime may
// still hold them): the library's shared objects then end with nothing on the
// desktop to tell, as they do when the program quits.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/legacy.h"

namespace {

class JuceCaches : public ::testing::Environment {
public:
    void TearDown() override {
        quittask_runall();
        if (juce::MessageManager::getInstanceWithoutCreating() &&
            juce::MessageManager::getInstance()->isThisTheMessageThread()) {
            auto &desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (juce::Component *c = desktop.getComponent(i)) c->removeFromDesktop();
        }
        juce::DeletedAtShutdown::deleteAll();
    }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new JuceCaches);

}  // namespace
