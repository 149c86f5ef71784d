// The Packages window: the package table as a list, read again after every
// change and every few seconds (a root's watcher may have rescanned it).
#include "app/packageswindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "files/packages.h"
#include "os/utf8string.h"
#include "kiv/dictionary.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

constexpr int kRowHeight = 32;
constexpr int kWidth = 520;
constexpr int kFooterHeight = 40;  // the Close button's row

struct PackageRow {
    std::string name;
    bool enabled = false;
    bool removable = false;
};

long entry_long(dictionary *e, const char *key, long def) {
    int64_t v = def;
    if (!e || dictionary_getlong(e, gensym(key), &v) != KIV_ERR_NONE) return def;
    return long(v);
}

// The packages with a folder, in table order.
std::vector<PackageRow> read_rows() {
    std::vector<PackageRow> rows;
    dictionary *table = packages_table();
    if (!table) return rows;
    for (const std::string &name : packages_names()) {
        void *v = nullptr;
        if (dictionary_getdictionary(table, gensym(name.c_str()), &v) != KIV_ERR_NONE || !v) continue;
        auto *e = static_cast<dictionary *>(v);
        if (!entry_long(e, "vol", 0)) continue;
        rows.push_back({name, package_isenabled(gensym(name.c_str())) != 0, entry_long(e, "removable", 0) != 0});
    }
    return rows;
}

class PackagesList : public juce::Component, private juce::Timer {
public:
    PackagesList() {
        empty_.setText("No packages are installed.", juce::dontSendNotification);
        empty_.setColour(juce::Label::textColourId, juce::Colours::black);
        addChildComponent(empty_);
        // The window closes from inside too: without a window manager its
        // title bar (the manager's) and close box are not there.
        close_.setButtonText("Close");
        close_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xfff0f0f0));
        close_.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
        close_.onClick = [] { packageswindow_close(); };
        addAndMakeVisible(close_);
        refresh();
        startTimer(2000);
    }

    // Reads the table again and rebuilds the rows when anything changed.
    void refresh() {
        std::vector<PackageRow> now = read_rows();
        bool same = now.size() == shown_.size();
        for (size_t i = 0; same && i < now.size(); ++i)
            same = now[i].name == shown_[i].name && now[i].enabled == shown_[i].enabled &&
                   now[i].removable == shown_[i].removable;
        if (same && !rows_.empty()) return;
        shown_ = now;
        rows_.clear();
        for (const PackageRow &r : shown_) {
            auto row = std::make_unique<Row>(*this, r);
            addAndMakeVisible(*row);
            rows_.push_back(std::move(row));
        }
        empty_.setVisible(shown_.empty());
        setSize(kWidth, std::max(1, int(rows_.size())) * kRowHeight + 16 + kFooterHeight);
        resized();
        repaint();
    }

    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }

    void resized() override {
        int y = 8;
        for (auto &row : rows_) {
            row->setBounds(8, y, getWidth() - 16, kRowHeight);
            y += kRowHeight;
        }
        empty_.setBounds(16, 8, getWidth() - 32, kRowHeight);
        close_.setBounds(getWidth() - 8 - 90, getHeight() - kFooterHeight + 4, 90, kFooterHeight - 12);
    }

private:
    class Row : public juce::Component {
    public:
        Row(PackagesList &owner, const PackageRow &r) : owner_(owner), name_(r.name) {
            label_.setText(utf8_string(r.name.c_str()), juce::dontSendNotification);
            label_.setColour(juce::Label::textColourId, juce::Colours::black);
            state_.setText(juce::String(r.enabled ? "Enabled" : "Disabled") + (r.removable ? ", installed" : ""),
                           juce::dontSendNotification);
            state_.setColour(juce::Label::textColourId, juce::Colours::darkgrey);
            toggle_.setButtonText(r.enabled ? "Disable" : "Enable");
            remove_.setButtonText("Remove");
            const bool enable = !r.enabled;
            toggle_.onClick = [this, enable] { owner_.set_enabled(name_, enable); };
            remove_.onClick = [this] { owner_.remove(name_); };
            // Light buttons with dark text on the window's white ground.
            for (juce::TextButton *b : {&toggle_, &remove_}) {
                b->setColour(juce::TextButton::buttonColourId, juce::Colour(0xfff0f0f0));
                b->setColour(juce::TextButton::textColourOffId, juce::Colours::black);
                b->setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
            }
            addAndMakeVisible(label_);
            addAndMakeVisible(state_);
            addAndMakeVisible(toggle_);
            addChildComponent(remove_);
            remove_.setVisible(r.removable);
        }
        void paint(juce::Graphics &g) override {
            g.setColour(juce::Colours::lightgrey);
            g.drawHorizontalLine(getHeight() - 1, 0.0f, float(getWidth()));
        }
        void resized() override {
            auto area = getLocalBounds().reduced(2, 4);
            remove_.setBounds(area.removeFromRight(80));
            area.removeFromRight(6);
            toggle_.setBounds(area.removeFromRight(80));
            area.removeFromRight(6);
            state_.setBounds(area.removeFromRight(140));
            label_.setBounds(area);
        }

    private:
        PackagesList &owner_;
        std::string name_;
        juce::Label label_, state_;
        juce::TextButton toggle_, remove_;
    };

    void set_enabled(const std::string &name, bool enable) {
        symbol *s = gensym(name.c_str());
        // The click is the user's yes: the package's code loads now.
        package_setenabled(s, enable ? 1 : 0);
        post("package %s %s", name.c_str(), enable ? "enabled" : "disabled");
        later_refresh();
    }

    void remove(const std::string &name) {
        const long r = package_remove(gensym(name.c_str()));
        if (r == 0)
            post("package %s removed; a copy is kept in \"Packages (removed)\"", name.c_str());
        else if (r == 1)
            post("package %s is disabled and will be removed at the next start", name.c_str());
        later_refresh();
    }

    // The rows are rebuilt after the click that asked has returned.
    void later_refresh() {
        juce::Component::SafePointer<PackagesList> self(this);
        juce::MessageManager::callAsync([self] {
            if (self) self->refresh();
        });
    }

    void timerCallback() override { refresh(); }

    juce::Label empty_;
    juce::TextButton close_;
    std::vector<PackageRow> shown_;
    std::vector<std::unique_ptr<Row>> rows_;
};

// Freed with the UI library's other leftovers at shutdown when still open.
class PackagesWindow : public juce::DocumentWindow, public juce::DeletedAtShutdown {
public:
    PackagesWindow() : juce::DocumentWindow("Packages", juce::Colours::white, juce::DocumentWindow::closeButton) {
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        setContentOwned(new PackagesList(), true);
        centreWithSize(getWidth(), getHeight());
    }
    ~PackagesWindow() override;
    void closeButtonPressed() override { packageswindow_close(); }
    // Escape and Ctrl+W close it, as they close the program's other windows.
    bool keyPressed(const juce::KeyPress &key) override {
        if (key == juce::KeyPress::escapeKey || key == juce::KeyPress('w', juce::ModifierKeys::commandModifier, 0)) {
            packageswindow_close();
            return true;
        }
        return juce::DocumentWindow::keyPressed(key);
    }
};

PackagesWindow *g_window = nullptr;

PackagesWindow::~PackagesWindow() {
    if (g_window == this) g_window = nullptr;
}

}  // namespace

void packageswindow_open() {
    if (!g_window) g_window = new PackagesWindow();
    if (auto *list = dynamic_cast<PackagesList *>(g_window->getContentComponent())) list->refresh();
    g_window->setVisible(true);
    g_window->toFront(true);
    // A window manager may map the new window at a size of its own choosing
    // before the content's size reaches it: once shown, the window takes the
    // list's size again.
    juce::MessageManager::callAsync([w = juce::Component::SafePointer<juce::Component>(g_window)] {
        auto *window = dynamic_cast<PackagesWindow *>(w.getComponent());
        juce::Component *list = window ? window->getContentComponent() : nullptr;
        if (list && (window->getWidth() < list->getWidth() || window->getHeight() < list->getHeight()))
            window->centreWithSize(list->getWidth(), list->getHeight());
    });
}

void packageswindow_close() {
    if (!g_window) return;
    // Closed from its own close button: freed once that click has returned.
    juce::Component::SafePointer<juce::Component> w(g_window);
    g_window->setVisible(false);
    g_window = nullptr;
    juce::MessageManager::callAsync([w] { delete w.getComponent(); });
}

juce::Component *packageswindow_content() { return g_window ? g_window->getContentComponent() : nullptr; }

}  // namespace kiv
