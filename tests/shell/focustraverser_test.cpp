// The window's keyboard focus order: the first component to focus is the one
// the UI library's own traverser picks (it is only found without listing the
// whole window), and Tab goes the same way. Checked on trees with explicit
// focus orders, always-on-top children, hidden and disabled components and
// focus containers, then on a real window shown on the display.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/windowfixture.h"

namespace kiv::test {
namespace {

struct Node : juce::Component {
    explicit Node(const juce::String &name) : juce::Component(name) {}
};

// A tree owned by its root: make() adds a child to a parent at a place.
struct Tree {
    Node root{"root"};
    std::vector<std::unique_ptr<Node>> nodes;
    Node &make(juce::Component &parent, const char *name, int x, int y, bool focus = false) {
        nodes.push_back(std::make_unique<Node>(name));
        Node &n = *nodes.back();
        n.setBounds(x, y, 10, 10);
        n.setWantsKeyboardFocus(focus);
        parent.addAndMakeVisible(n);
        return n;
    }
    Node &at(const char *name) {
        for (auto &n : nodes)
            if (n->getName() == name) return *n;
        return root;
    }
};

juce::String name_of(juce::Component *c) { return c ? c->getName() : juce::String("none"); }

// Each case builds a tree; the first focus and the whole Tab walk from it
// must be the UI library's.
struct Case {
    const char *title;
    std::function<void(Tree &)> build;
    const char *first;
};

class FirstFocusTest : public WindowTest {};

TEST_F(FirstFocusTest, FirstFocusAndTabOrderAreTheLibrarys) {
    const Case cases[] = {
        {"top to bottom, then left to right",
         [](Tree &t) {
             t.make(t.root, "low", 0, 50, true);
             t.make(t.root, "right", 40, 0, true);
             t.make(t.root, "left", 0, 0, true);
         },
         "left"},
        {"a parent before its children, found deep",
         [](Tree &t) {
             Node &a = t.make(t.root, "a", 0, 0);
             Node &b = t.make(a, "b", 0, 0);
             t.make(b, "deep", 5, 5, true);
             t.make(t.root, "later", 0, 100, true);
         },
         "deep"},
        {"an explicit order comes first",
         [](Tree &t) {
             t.make(t.root, "plain", 0, 0, true);
             t.make(t.root, "ordered", 50, 50, true).setExplicitFocusOrder(2);
             t.make(t.root, "first", 60, 60, true).setExplicitFocusOrder(1);
         },
         "first"},
        {"always on top before the others",
         [](Tree &t) {
             t.make(t.root, "under", 0, 0, true);
             t.make(t.root, "ontop", 50, 50, true).setAlwaysOnTop(true);
         },
         "ontop"},
        {"hidden and disabled are passed by, with their children",
         [](Tree &t) {
             t.make(t.root, "hidden", 0, 0, true).setVisible(false);
             Node &off = t.make(t.root, "off", 0, 5);
             off.setEnabled(false);
             t.make(off, "insideoff", 0, 0, true);
             t.make(t.root, "shown", 0, 10, true);
         },
         "shown"},
        {"a focus container is offered but not entered",
         [](Tree &t) {
             Node &box = t.make(t.root, "box", 0, 0);
             box.setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
             t.make(box, "inbox", 0, 0, true);
             t.make(t.root, "outside", 0, 50, true);
         },
         "outside"},
        {"nothing takes keys",
         [](Tree &t) {
             Node &a = t.make(t.root, "a", 0, 0);
             t.make(a, "b", 0, 0);
         },
         "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Tree t;
        t.root.setBounds(0, 0, 200, 200);
        c.build(t);
        shell::FirstFocusTraverser ours;
        juce::KeyboardFocusTraverser library;
        juce::Component *first = ours.getDefaultComponent(&t.root);
        EXPECT_EQ(name_of(first), c.first);
        EXPECT_EQ(first, library.getDefaultComponent(&t.root));
        EXPECT_EQ(ours.getAllComponents(&t.root), library.getAllComponents(&t.root));
        // Tab and Shift-Tab from every node go where the library's go.
        for (auto &n : t.nodes) {
            EXPECT_EQ(ours.getNextComponent(n.get()), library.getNextComponent(n.get())) << n->getName();
            EXPECT_EQ(ours.getPreviousComponent(n.get()), library.getPreviousComponent(n.get())) << n->getName();
        }
    }
    EXPECT_EQ(shell::FirstFocusTraverser().getDefaultComponent(nullptr), nullptr);
}

// A shown window gives the focus to the component the library's traverser
// names first, and Tab moves on in the library's order.
TEST_F(FirstFocusTest, AShownWindowFocusesTheFirstAndTabsOn) {
    TestOwner &o = owner(100, 100, 400, 300);
    o.content = std::make_unique<juce::Component>("content");
    Tree t;
    auto &panel = t.make(*o.content, "panel", 0, 0);
    panel.setSize(400, 40);
    for (int i = 0; i < 200; ++i) t.make(*o.content, ("cell" + std::to_string(i)).c_str(), (i % 20) * 20, 50 + (i / 20) * 20);
    t.make(panel, "search", 200, 5, true);
    t.make(panel, "button", 300, 5, true);
    t.make(*o.content, "table", 0, 280, true);
    t_jwind *j = window_for(o);
    object_method(j, gensym("vis"));
    pump(50);
    auto *w = win(j);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(dynamic_cast<shell::FirstFocusTraverser *>(w->createKeyboardFocusTraverser().get()), nullptr);
    juce::KeyboardFocusTraverser library;
    juce::Component *expected = library.getDefaultComponent(w);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(expected->getName(), "search");
    // Focus is only given to a window the window system made active.
    if (!w->isActiveWindow()) GTEST_SKIP() << "the window was not made active (no window manager focus)";
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), expected);
    expected->moveKeyboardFocusToSibling(true);
    EXPECT_EQ(name_of(juce::Component::getCurrentlyFocusedComponent()), "button");
    juce::Component::getCurrentlyFocusedComponent()->moveKeyboardFocusToSibling(true);
    EXPECT_EQ(name_of(juce::Component::getCurrentlyFocusedComponent()), "table");
}

}  // namespace
}  // namespace kiv::test
