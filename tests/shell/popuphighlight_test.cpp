// Highlighted items of open popup menus: real popups on the display, the
// pointer moved over their items (through the X server, or the menu window's
// native peer), the highlighted item told to the shared menu callback and,
// for the menu bar, to the Clue text; items drawn by our own components look
// exactly like the look-and-feel's stock rows; the default item pre-selected
// in style-2 menus; the menu scale and the centred placement.
#include <fstream>
#include <sstream>

#include "app/kivmessages.h"
#include "kiv/jpopupmenu.h"
#include "os/menu.h"
#include "shell/lookandfeel.h"
#include "shell/popupitems.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"
#include "shell/toplevelwindow.h"
#include "shell/windowfixture.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

struct Highlight {
    std::string text;
    int id;
    bool enabled, ticked, separator;
};
std::vector<Highlight> g_highlights;

void record_highlight(void *, const char *text, int id, bool enabled, bool ticked, bool separator) {
    g_highlights.push_back({text ? text : "", id, enabled, ticked, separator});
}

std::vector<std::pair<std::string, std::string>> g_clues;
void record_clue(const char *headline, const char *text) { g_clues.emplace_back(headline, text); }

// The open menu window (the library names its popup windows "menu"), or null.
juce::Component *open_menu() {
    auto &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        if (c && c->getName() == "menu" && c->isShowing()) return c;
    }
    return nullptr;
}

// The component drawing the item with this id in the open menu window.
shell::HighlightItem *row_of(juce::Component *menu, int id) {
    if (!menu) return nullptr;
    for (juce::Component *row : menu->getChildren())
        for (juce::Component *child : row->getChildren())
            if (auto *item = dynamic_cast<shell::HighlightItem *>(child))
                if (item->getItem() && item->getItem()->itemID == id) return item;
    return nullptr;
}

// Moves the pointer to a screen point: through the X server when the point
// lies on the menu window (other programs may share the display), else as a
// move event through the menu window's native peer.
void move_pointer(juce::Component *menu, juce::Point<int> screen) {
    const XInput &x = x_input();
    auto *peer = menu ? menu->getPeer() : nullptr;
    if (x.usable() && peer) {
        x.motion(x_display(), -1, screen.x, screen.y, 0);
        x.sync(x_display(), 0);
        unsigned long root = 0, child = 0;
        int rx, ry, wx, wy;
        unsigned int mask;
        x.query(x_display(), x.root(x_display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
        if (child == reinterpret_cast<unsigned long>(peer->getNativeHandle())) return;
    }
    if (!peer) return;
    const auto local = peer->globalToLocal(screen.toFloat());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, local, juce::ModifierKeys(), 0.0f, 0.0f,
                           juce::Time::currentTimeMillis());
}

// Parks the pointer in the display's top-left corner, away from every menu.
void park_pointer() {
    const XInput &x = x_input();
    if (!x.usable()) return;
    x.motion(x_display(), -1, 1, 1, 0);
    x.sync(x_display(), 0);
}

// A script run while a modal menu is open: each step runs once its wait is
// over; a step answering false is tried again on the next tick. Anything
// still open after the time limit is dismissed.
class MenuScript : private juce::Timer {
public:
    using Step = std::function<bool(juce::Component *menu)>;
    explicit MenuScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        started_ = juce::Time::getMillisecondCounter();
        startTimer(20);
    }
    ~MenuScript() override { stopTimer(); }
    bool finished() const { return next_ >= steps_.size(); }

private:
    void timerCallback() override {
        if (juce::Time::getMillisecondCounter() - started_ > 5000) {
            stopTimer();
            jpopupmenu_closeall();
            return;
        }
        if (finished()) return;
        juce::Component *menu = open_menu();
        if (steps_[next_](menu)) ++next_;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    juce::uint32 started_ = 0;
};

// Steps: move over an item, wait for a report, close the menu.
MenuScript::Step hover(int id) {
    return [id](juce::Component *menu) {
        shell::HighlightItem *row = row_of(menu, id);
        if (!row) return false;
        move_pointer(menu, row->getScreenBounds().getCentre());
        return true;
    };
}
MenuScript::Step until_reported(int id) {
    return [id](juce::Component *) { return !g_highlights.empty() && g_highlights.back().id == id; };
}
// Presses or releases the left button where the pointer is (over the item
// the previous steps moved it to).
MenuScript::Step button(bool down) {
    return [down](juce::Component *menu) {
        if (!menu) return false;
        const XInput &x = x_input();
        if (x.usable()) {
            x.button(x_display(), 1, down ? 1 : 0, 0);
            x.flush(x_display());
            return true;
        }
        auto *peer = menu->getPeer();
        const auto at = peer->globalToLocal(juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                               1.0f, 0.0f, juce::Time::currentTimeMillis());
        return true;
    };
}
MenuScript::Step wait_ticks(int ticks) {
    auto left = std::make_shared<int>(ticks);
    return [left](juce::Component *) { return --*left <= 0; };
}
// Waits until `ms` of wall time have passed since the step was first tried.
MenuScript::Step wait_ms(juce::uint32 ms) {
    auto since = std::make_shared<juce::uint32>(0);
    return [since, ms](juce::Component *) {
        const juce::uint32 now = juce::Time::getMillisecondCounter();
        if (*since == 0) *since = now;
        return now - *since >= ms;
    };
}
// Waits until the program has handled the press: the menu chooses on a
// release only after it has seen the button down.
MenuScript::Step until_seen_down() {
    return [](juce::Component *) { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); };
}
MenuScript::Step close_menus() {
    return [](juce::Component *) {
        jpopupmenu_closeall();
        return true;
    };
}

class PopupHighlightTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        g_highlights.clear();
        shell::JPopupMenuCallback::shared().set(&record_highlight, nullptr);
        menu = jpopupmenu_create();
        park_pointer();
        // Menus open from a window of the program that has the keyboard
        // focus (the library closes them when the program loses it).
        t_jwind *host = window_for(owner(700, 40, 240, 120));
        object_method(host, gensym("vis"));
        win(host)->toFront(true);
        pump(60);
    }
    void TearDown() override {
        if (menu) jpopupmenu_destroy(menu);
        shell::JPopupMenuCallback::shared().set(nullptr, nullptr);
        WindowTest::TearDown();
    }
    void add_items() {
        jpopupmenu_additem(menu, 1, "alpha", nullptr, 0, 0, nullptr);
        jpopupmenu_additem(menu, 2, "beta", nullptr, 1, 0, nullptr);
        jpopupmenu_additem(menu, 3, "gamma", nullptr, 0, 1, nullptr);
        jpopupmenu_additem(menu, 4, "delta", nullptr, 0, 0, nullptr);
    }
    t_jpopupmenu *menu = nullptr;
};

TEST_F(PopupHighlightTest, MouseAndKeyboardHighlightsReachTheSharedCallback) {
    add_items();
    bool keyed = false;
    MenuScript script({hover(1), until_reported(1), hover(2), until_reported(2),
                       // The keyboard moves on past the disabled item.
                       [&keyed](juce::Component *menu) {
                           if (!menu) return false;
                           keyed = menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
                           return true;
                       },
                       until_reported(4), close_menus()});
    EXPECT_EQ(jpopupmenu_popup(menu, jgraphics_point{300, 200}, 0), 0) << "closed without a choice";
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(keyed);
    ASSERT_EQ(g_highlights.size(), 3u);
    EXPECT_EQ(g_highlights[0].text, "alpha");
    EXPECT_EQ(g_highlights[0].id, 1);
    EXPECT_TRUE(g_highlights[0].enabled);
    EXPECT_FALSE(g_highlights[0].ticked);
    EXPECT_EQ(g_highlights[1].text, "beta");
    EXPECT_TRUE(g_highlights[1].ticked);
    EXPECT_EQ(g_highlights[2].text, "delta");
    EXPECT_FALSE(g_highlights[2].separator);
}

TEST_F(PopupHighlightTest, SubMenuItemsAreReportedWhileTheirParentStaysHighlighted) {
    add_items();
    t_jpopupmenu *sub = jpopupmenu_create();
    jpopupmenu_additem(sub, 7, "inner", nullptr, 0, 0, nullptr);
    jpopupmenu_addsubmenu(menu, "more", sub, 0);
    jpopupmenu_destroy(sub);
    // The sub-menu's row lives in a second menu window.
    auto hover_inner = [](juce::Component *) {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (shell::HighlightItem *row = row_of(desktop.getComponent(i), 7)) {
                move_pointer(desktop.getComponent(i), row->getScreenBounds().getCentre());
                return true;
            }
        return false;
    };
    int more = 0;
    MenuScript script({[&more](juce::Component *menu) {
                           // The sub-menu item's id is the library's own.
                           for (juce::Component *row : menu ? menu->getChildren() : juce::Array<juce::Component *>())
                               for (juce::Component *child : row->getChildren())
                                   if (auto *item = dynamic_cast<shell::HighlightItem *>(child))
                                       if (item->getItem() && item->getItem()->subMenu) {
                                           more = item->getItem()->itemID;
                                           move_pointer(menu, item->getScreenBounds().getCentre());
                                           return true;
                                       }
                           return false;
                       },
                       [](juce::Component *) { return !g_highlights.empty() && g_highlights.back().text == "more"; },
                       hover_inner, until_reported(7), close_menus()});
    EXPECT_EQ(jpopupmenu_popup(menu, jgraphics_point{300, 200}, 0), 0);
    EXPECT_TRUE(script.finished());
    ASSERT_EQ(g_highlights.size(), 2u);
    EXPECT_EQ(g_highlights[0].text, "more");
    EXPECT_EQ(g_highlights[0].id, more);
    EXPECT_EQ(g_highlights[1].text, "inner");
}

TEST_F(PopupHighlightTest, NothingIsCalledWithoutAFunctionAndAClickStillChooses) {
    add_items();
    shell::JPopupMenuCallback::shared().set(nullptr, nullptr);
    MenuScript script({hover(4),
                       [](juce::Component *menu) {
                           shell::HighlightItem *row = row_of(menu, 4);
                           return row && row->isItemHighlighted();
                       },
                       // A real click on the item chooses it, as on a stock row: the
                       // menu sees the button down, then up, over the item (the menu
                       // ignores a release in its first quarter second; the
                       // wait is wall time, as the menu's own, not timer ticks,
                       // which a loaded machine spaces out).
                       wait_ms(400), button(true), until_seen_down(), wait_ticks(2), button(false)});
    EXPECT_EQ(jpopupmenu_popup(menu, jgraphics_point{300, 200}, 0), 4);
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(g_highlights.empty());
}

TEST_F(PopupHighlightTest, RowsLookLikeTheLookAndFeelsOwnRows) {
    add_items();
    jpopupmenu_setstandardstyle(menu, 1, 12, 0);
    juce::Image shown, highlighted;
    MenuScript script({hover(2), until_reported(2),
                       [&](juce::Component *menu) {
                           shell::HighlightItem *row = row_of(menu, 2);
                           if (!row) return false;
                           // The whole row as the menu window shows it.
                           juce::Component *itemRow = row->getParentComponent();
                           EXPECT_EQ(row->getBounds(), itemRow->getLocalBounds()) << "the row is covered";
                           shown = itemRow->createComponentSnapshot(itemRow->getLocalBounds(), true, 1.0f);
                           return true;
                       },
                       close_menus()});
    jpopupmenu_popup(menu, jgraphics_point{300, 200}, 0);
    ASSERT_TRUE(shown.isValid());
    // The stock row of the same item, highlighted and ticked.
    highlighted = juce::Image(juce::Image::ARGB, shown.getWidth(), shown.getHeight(), true);
    {
        juce::Graphics g(highlighted);
        shell::jpopupmenu_drawitem(menu, g, highlighted.getBounds(), "beta", true, true);
    }
    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            if (shown.getPixelAt(x, y) != highlighted.getPixelAt(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // And the size the look-and-feel gives such a row.
    int w = 0, h = 0;
    shell::jpopupmenu_lookandfeel(menu).getIdealPopupMenuItemSize("beta", false, 0, w, h);
    EXPECT_EQ(shown.getHeight(), h);
}

TEST_F(PopupHighlightTest, StyleTwoMenusOpenWithTheDefaultItemSelected) {
    struct Case {
        long style;
        size_t reports;
    } cases[] = {{2, 1}, {1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        g_highlights.clear();
        jpopupmenu_destroy(menu);
        menu = jpopupmenu_create();
        add_items();
        jpopupmenu_setstandardstyle(menu, c.style, 0, 0);
        int waited = 0;
        MenuScript script({[&waited](juce::Component *menu) { return menu && ++waited > 10; }, close_menus()});
        EXPECT_EQ(jpopupmenu_popup(menu, jgraphics_point{300, 200}, 2), 0);
        ASSERT_EQ(g_highlights.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(g_highlights[0].id, 2);
        }
    }
}

TEST_F(PopupHighlightTest, AScaledRequestScalesTheMenuWindow) {
    add_items();
    struct Seen {
        float scale = 0;
        juce::Rectangle<int> screen;
        int rowHeight = 0;
    };
    auto show_at = [&](float scale) {
        Seen seen;
        MenuScript script({[&seen](juce::Component *m) {
                               if (!m || !row_of(m, 1)) return false;
                               seen.scale = m->getDesktopScaleFactor();
                               seen.screen = m->localAreaToGlobal(m->getLocalBounds());
                               juce::Component *row = row_of(m, 1);
                               seen.rowHeight = row->localAreaToGlobal(row->getLocalBounds()).getHeight();
                               return true;
                           },
                           close_menus()});
        shell::PopupRequest request;
        request.target = {300, 200, 40, 20};
        request.scale = scale;
        shell::PopupOptionsHolder holder;
        shell::popup_show(shell::jpopupmenu_juce(menu), shell::popup_options(request, holder));
        return seen;
    };
    const Seen plain = show_at(1.0f), zoomed = show_at(2.0f);
    EXPECT_FLOAT_EQ(plain.scale, 1.0f);
    EXPECT_FLOAT_EQ(zoomed.scale, 2.0f);
    EXPECT_EQ(zoomed.rowHeight, 2 * plain.rowHeight);
    // Both open below the target, at its left edge.
    EXPECT_EQ(plain.screen.getPosition(), juce::Point<int>(300, 220));
    EXPECT_NEAR(zoomed.screen.getX(), 300, 1);
    EXPECT_NEAR(zoomed.screen.getY(), 220, 1);
}

TEST_F(PopupHighlightTest, CentredPlacementKeepsTheMenuOnItsDisplay) {
    const juce::Rectangle<int> area(0, 0, 1000, 800);
    struct Case {
        int y, height, top;
    } cases[] = {
        {400, 100, 350},  // centred on the point
        {20, 100, 1},     // no room above: the area's top + 1
        {790, 100, 694},  // no room below: bottom − height − 6
        {400, 2000, 12},  // taller than the area: limited to its height − 24
        {300, 2000, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shell::popup_centred_top(juce::Rectangle<int>(100, c.y, 1, 1), c.height, area), c.top)
            << c.y << " " << c.height;
}

TEST_F(PopupHighlightTest, ThePointFormCentresARealMenuOnThePoint) {
    add_items();
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case {
        int y;
    } cases[] = {{area.getCentreY()}, {area.getBottom() - 5}};
    for (const Case &c : cases) {
        juce::Rectangle<int> seen;
        MenuScript script({[&seen](juce::Component *m) {
                               if (!m) return false;
                               seen = m->getScreenBounds();
                               return true;
                           },
                           close_menus()});
        EXPECT_EQ(shell::jpopupmenu_showatpoint(menu, juce::Point<double>(200, c.y)), 0);
        ASSERT_FALSE(seen.isEmpty());
        const int expected = shell::popup_centred_top(juce::Rectangle<int>(200, c.y, 1, 1), seen.getHeight(), area);
        EXPECT_EQ(seen.getY(), expected) << c.y;
        EXPECT_EQ(seen.getX(), 200);
    }
}

// ---- the menu bar's Clue text ----

bool clue_lookup(const char *group, const char *key, std::string *headline, std::string *text) {
    if (std::string(group) != "commands" || std::string(key) != "open") return false;
    *headline = "";
    *text = "Opens a patcher file.";
    return true;
}

class MenuBarClueTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        shell::shell_reset();
        std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/shell/kivinterface.json");
        std::stringstream text;
        text << in.rdbuf();
        paths = std::make_unique<TempFolder>();
        paths->write(paths->default_path(), "kivinterface.json", text.str());
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", paths->default_path()), 0);
        saved_clue = kivmessage_hooks().clue_show;
        kivmessage_hooks().clue_show = &record_clue;
        shell::menu_clue_seams().lookup = &clue_lookup;
        g_clues.clear();
        park_pointer();
    }
    void TearDown() override {
        jpopupmenu_closeall();
        if (!IsSkipped()) {
            kivmessage_hooks().clue_show = saved_clue;
            shell::menu_clue_seams().lookup = nullptr;
        }
        WindowTest::TearDown();
        shell::shell_reset();
        paths.reset();
    }
    static t_jmenuitem *item_of(const char *menu, const char *command) {
        t_menu *m = jmenu_lookup(gensym(menu));
        for (t_jmenuitem *i : *m->items)
            if (i->kind == 1 && i->command && i->command->message == gensym(command)) return i;
        return nullptr;
    }
    // Pumps until the condition holds (at most about two seconds).
    template <typename F>
    static bool pump_until(F done) {
        for (int i = 0; i < 100 && !done(); ++i) pump(20);
        return done();
    }
    std::unique_ptr<TempFolder> paths;
    void (*saved_clue)(const char *, const char *) = nullptr;
};

TEST_F(MenuBarClueTest, HighlightedItemsShowTheirCommandsClueAndClosingClearsIt) {
    t_jwind *j = window_for(owner(100, 100, 500, 300));
    object_method(j, gensym("vis"));
    pump();
    juce::Component *bar = win(j)->getMenuBarComponent();
    ASSERT_NE(bar, nullptr);
    t_jmenuitem *open = item_of("file", "open");
    t_jmenuitem *find = item_of("file", "find");
    ASSERT_TRUE(open && find);
    // A real click on "File" opens its menu (no queued answer).
    click(win(j), win(j)->getLocalPoint(bar, juce::Point<int>(10, bar->getHeight() / 2)));
    ASSERT_TRUE(pump_until([&] { return row_of(open_menu(), int(open->id)) != nullptr; })) << "the menu opened";
    move_pointer(open_menu(), row_of(open_menu(), int(open->id))->getScreenBounds().getCentre());
    ASSERT_TRUE(pump_until([] { return !g_clues.empty(); }));
    EXPECT_EQ(g_clues.back(), std::make_pair(std::string("Open..."), std::string("Opens a patcher file.")))
        << "the label stands in for an empty headline";
    // An item whose command has no Clue entry clears the text.
    const size_t before = g_clues.size();
    move_pointer(open_menu(), row_of(open_menu(), int(find->id))->getScreenBounds().getCentre());
    ASSERT_TRUE(pump_until([&] { return g_clues.size() > before; }));
    EXPECT_EQ(g_clues.back(), std::make_pair(std::string(), std::string()));
    // The end of the menu loop clears it too.
    g_clues.clear();
    jpopupmenu_closeall();
    ASSERT_TRUE(pump_until([] { return open_menu() == nullptr && !g_clues.empty(); }));
    EXPECT_EQ(g_clues.back(), std::make_pair(std::string(), std::string()));
    for (const std::string &m : kiv->messages()) EXPECT_NE(m.rfind("open", 0), 0u) << "nothing was chosen";
}

TEST_F(MenuBarClueTest, SubMenuItemsAndCommandlessItemsFollowTheRules) {
    // Items that open a sub-menu change nothing.
    juce::PopupMenu sub;
    sub.addItem(1, "x");
    juce::PopupMenu::Item parent("sub");
    parent.subMenu = std::make_unique<juce::PopupMenu>(sub);
    shell::menubar_item_highlighted(parent);
    EXPECT_TRUE(g_clues.empty());
    // No command behind the id: cleared.
    juce::PopupMenu::Item stray("stray");
    stray.itemID = 987654;
    shell::menubar_item_highlighted(stray);
    ASSERT_EQ(g_clues.size(), 1u);
    EXPECT_EQ(g_clues[0], std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace kiv::test
