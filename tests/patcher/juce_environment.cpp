// The UI library's caches (typefaces, font lists) are singletons freed at
// shutdown. Font names and sizes of boxes reach the drawing layer, so, with
// no GUI initialiser in these tests, this environment frees them when the
// tests end, after the quit tasks have let go of what the drawing layer keeps.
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
