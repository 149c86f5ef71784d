// The bang-on-event boxes savebang and closebang bang again on a
// double-click, and say so as loadbang does: their dblclick method carries
// the label "Retrigger".
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "objects/controlsupport.h"

namespace kiv::test::control {
namespace {

class RetriggerTest : public ControlTest {};

TEST_F(RetriggerTest, ADoubleClickBangsAgainUnderTheLabelRetrigger) {
    for (const char *name : {"savebang", "closebang"}) {
        SCOPED_TRACE(name);
        void *x = make(name);
        ASSERT_NE(x, nullptr);
        object_method(x, gensym("dblclick"));
        EXPECT_EQ(take(), Log{"0: bang"});
        void *m = class_getmethod_object(object_class(x), gensym("dblclick"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(object_attr_getsym(m, gensym("label")), gensym("Retrigger"));
    }
}

}  // namespace
}  // namespace kiv::test::control
