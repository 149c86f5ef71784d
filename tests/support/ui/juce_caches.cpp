// The UI library's caches (typefaces, font lists) are singletons freed at
// shutdown. The UI-level tests draw and measure text with no GUI initialiser,
// so this environment frees them when the tests end, after the quit tasks have
// let go of what the drawing layer keeps for the whole run.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "kiv/legacy.h"

namespace {

class JuceCaches : public ::testing::Environment {
public:
    void TearDown() override {
        quittask_runall();
        juce::DeletedAtShutdown::deleteAll();
    }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new JuceCaches);

}  // namespace
