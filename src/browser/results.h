// The `results` box: a scrolling list whose rows come from a provider object
// through the results-provider protocol (every selector is "<prefix>_<name>").
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

#include "browser/resultclasses.h"
#include "kiv/types.h"

namespace kiv {

struct t_results;

// What a list's parts share with their box: the box (null once it is freed).
struct ResultsLink {
    t_results *box = nullptr;
};

// A component a provider makes for a row's preview; `reset` drops what it
// showed or played for its previous row.
class PreviewComponent : public juce::Component {
public:
    virtual void reset() {}
};

class ResultsComponent;

// The list model: asks the provider for everything it shows.
class Results : public juce::ListBoxModel {
public:
    Results(std::shared_ptr<ResultsLink> link, ResultsComponent &owner);

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    juce::Component *refreshComponentForRow(int row, bool selected, juce::Component *existing) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int> &rows) override;

    // covered: the row's component will paint over it; when the row's
    // background is opaque the provider is asked as always but nothing is drawn.
    void paintRow(int row, juce::Graphics &g, int previewWidth, int width, int height, bool selected,
                  bool covered = false);
    // The prefixed selector of a protocol name (made once per name).
    symbol *selector(const char *name);
    // The provider, or null (no box, or none found, or freed).
    void *provider() const;
    // Sends a protocol message to the provider (nothing without one).
    template <typename... A>
    void send(const char *name, A... args);
    // Takes the provider's screen over its patcher away (off) or, once the
    // events in hand are over, lays it again (on), when the provider has one
    // (a browser's click screen).
    void enableClickScreen(bool on);
    // Opens the row's submenu when a press at x lies near its left edge and the row has one.
    bool submenuPress(int row, int x);
    void contextMenu(int row);

    bool submenu = false;  // a press is being answered by a submenu: no itemselected

private:
    std::shared_ptr<ResultsLink> link_;
    ResultsComponent &owner_;
    std::unordered_map<symbol *, symbol *> selectors_;
};

class ResultsComponent : public juce::Component {
public:
    ResultsComponent(std::shared_ptr<ResultsLink> link, bool multiselect);
    ~ResultsComponent() override;
    void resized() override;
    void refresh();
    // Sends `selector` (row, screen rectangle as four doubles) to the provider.
    void popupRowMenu(symbol *selector, int row);
    juce::ListBox &list() { return list_; }
    Results &model() { return *model_; }

private:
    std::shared_ptr<ResultsLink> link_;
    std::unique_ptr<Results> model_;
    juce::ListBox list_;
};

class ResultsRowComponent : public juce::Component {
public:
    ResultsRowComponent(ResultsComponent &list, juce::Component *preview, int row, bool selected);
    ~ResultsRowComponent() override;
    void setRow(int row);
    void setSelected(bool s) { selected_ = s; }
    int row() const { return row_; }
    juce::Component *preview() const { return preview_.get(); }

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;

private:
    ResultsComponent &list_;
    std::unique_ptr<juce::Component> preview_;
    int row_;
    bool selected_;
    bool dragging_ = false;
};

// The box's newest list component (null before the first view or after the view deleted it).
ResultsComponent *results_component(void *box);

}  // namespace kiv
