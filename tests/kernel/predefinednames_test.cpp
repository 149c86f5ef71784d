// The interface box names among the predefined symbols are this program's
// own: names of boxes it does not have take no slot.
#include <gtest/gtest.h>

#include <string>

#include "kernel/symbol_internal.h"
#include "kiv/symbol.h"

namespace {

bool predefined(const char *name) {
    for (int i = 0; i < kiv::kPredefinedSymbolCount; ++i)
        if (std::string(kiv::g_predefined_symbols[i].name) == name) return true;
    return false;
}

TEST(PredefinedNamesTest, TheInterfaceBoxNamesAreTheProgramsOwn) {
    for (const char *own : {"colorpanel", "helpover", "attreditor", "tapdisplay", "deviceviewer", "kivviewerbox",
                            "chooser", "preset", "rectbar", "colorwell"})
        EXPECT_TRUE(predefined(own)) << own;
    for (const char *foreign : {"kslider", "nslider", "gswitch", "ggate", "ubutton", "lcd"})
        EXPECT_FALSE(predefined(foreign)) << foreign;
}

}  // namespace
