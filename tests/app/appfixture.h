// A private HOME and XDG_CONFIG_HOME for the application tests (set once per
// process, before the global object is made), the global object itself, and
// a preferences folder emptied before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kiv::test {

// The absolute name of the preferences folder (".../Tessel '31/Kiv 7 Preferences/Settings").
std::string settings_folder();
// Reads and writes whole files by absolute name; "" when missing.
std::string slurp(const std::string &name);
void spit(const std::string &name, const std::string &text);
bool file_exists(const std::string &name);

class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    void *kiv() const;
};

}  // namespace kiv::test
