// Device windows: a view shown inside a window of the outside host, clipped
// to the part the host shows and scaled to its pixels.
#include "shell/livewind.h"
#include "shell/windowfixture.h"

namespace kiv::test {
namespace {

// Drives device windows through messages and attributes, then checks the JUCE component that
// results, the owner's view inside it and the owner's zoom factor. The fixture supplies the
// owners, and livewind_new makes a window for one of them. Placement comes from devicerects and
// scalefactor, while vis and invis attach and detach the component. Tests that make a window free
// it themselves, which matters because the iterate test expects to find its own two and no others.
class LiveWindTest : public WindowTest {
protected:
    static void set_rects(t_livewind *l, std::initializer_list<int64_t> v) {
        // The elements of an initializer_list are const, so they are copied to get a writable
        // array to hand over with its length.
        std::vector<int64_t> values(v);
        object_attr_setlong_array(l, gensym("devicerects"), long(values.size()), values.data());
    }
    static double zoom(TestOwner &o) { return object_attr_getfloat(o.object(), gensym("zoomfactor")); }
};

TEST_F(LiveWindTest, ConstructorWantsAnOwner) {
    atom a;
    atom_setlong(&a, 1);
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("livewind"), 1, &a), nullptr);
    EXPECT_EQ(shell::livewind_new(nullptr), nullptr);
}

TEST_F(LiveWindTest, DeviceRectsPlaceTheComponentAndTheView) {
    TestOwner &o = owner();
    t_livewind *l = shell::livewind_new(o.object());
    ASSERT_NE(l, nullptr);
    object_attr_setfloat(l, gensym("scalefactor"), 1.0);
    object_method(l, gensym("vis"));  // no host window: on the desktop, not visible
    EXPECT_TRUE(l->component->isOnDesktop());
    EXPECT_FALSE(l->component->isVisible());
    EXPECT_EQ(l->component->view, o.content.get());
    EXPECT_EQ(o.count("seteventcontextparam"), 1);

    struct Row {
        std::initializer_list<int64_t> rects;
        juce::Rectangle<int> component, view;
    } rows[] = {
        {{100, 50, 400, 300, 0, 0, 400, 300}, {100, 50, 400, 300}, {0, 0, 400, 300}},
        {{100, 50, 400, 300, 100, 0, 200, 300}, {200, 50, 200, 300}, {-100, 0, 400, 300}},
    };
    // The eight values are the view's frame, then the shown part of it, each as x, y, width,
    // height. In the second row the part starts 100 in: the component moves to 100 + 100 = 200 and
    // the view to -100, so the view's column 100 meets the component's left edge.
    for (const Row &r : rows) {
        set_rects(l, r.rects);
        EXPECT_EQ(l->component->getBounds(), r.component);
        EXPECT_EQ(o.content->getBounds(), r.view);
        EXPECT_DOUBLE_EQ(zoom(o), 1.0);
    }
    object_attr_setfloat(l, gensym("scalefactor"), 2.0);
    EXPECT_DOUBLE_EQ(zoom(o), 2.0);  // scale 1 display: zoomfactor is the host's scale

    // Fewer than eight values leave the bounds as they were.
    set_rects(l, {1, 2, 3});
    // The scale became 2.0 after the last row, so this also shows that a new scale alone leaves
    // the component's bounds unchanged.
    EXPECT_EQ(l->component->getBounds(), juce::Rectangle<int>(200, 50, 200, 300));

    double r[4];
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l, gensym("getrect"), r))), -1);
    EXPECT_EQ(r[0], 200);
    EXPECT_EQ(object_method(l, gensym("getassoc")), o.object());
    EXPECT_EQ(object_method(l, gensym("getwind")), l);

    object_method(l, gensym("invis"));
    EXPECT_FALSE(l->component->isOnDesktop());
    EXPECT_EQ(l->component->view, nullptr);
    object_free(l);
}

TEST_F(LiveWindTest, ShownInsideAHostWindow) {
    TestOwner &host = owner(100, 100, 600, 400);
    t_jwind *hw = window_for(host);
    object_method(hw, gensym("vis"));
    TestOwner &device = owner();
    t_livewind *l = shell::livewind_new(device.object());
    // The handle has to be set before vis: without one, as in the test above, the window goes to
    // the desktop and stays invisible.
    object_attr_setobj(l, gensym("windowhandle"), object_method(hw, gensym("getsyswind")));
    object_attr_setfloat(l, gensym("scalefactor"), 1.0);
    set_rects(l, {10, 20, 200, 100, 0, 0, 200, 100});
    object_method(l, gensym("vis"));
    EXPECT_TRUE(l->component->isVisible());
    EXPECT_EQ(l->component->getBounds(), juce::Rectangle<int>(10, 20, 200, 100));
    // unselectdevice while another component has the focus does nothing.
    object_method(l, gensym("unselectdevice"));
    EXPECT_TRUE(l->component->isVisible());
    object_free(l);
}

TEST_F(LiveWindTest, IterateVisitsEveryDeviceWindowInOrder) {
    TestOwner &o1 = owner();
    TestOwner &o2 = owner();
    t_livewind *l1 = shell::livewind_new(o1.object());
    t_livewind *l2 = shell::livewind_new(o2.object());
    // Static, so the lambda can reach it without a capture; only a captureless lambda converts to
    // the plain function pointer that iterate is given.
    static std::vector<void *> seen;
    seen.clear();
    auto fn = [](void *owner, void *, void *) -> long {
        seen.push_back(owner);
        return 0;
    };
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(l1, gensym("iterate"), reinterpret_cast<void *>(+fn), nullptr))), 0);
    EXPECT_EQ(seen, (std::vector<void *>{o1.object(), o2.object()}));
    object_free(l1);
    object_free(l2);
}

}  // namespace
}  // namespace kiv::test
