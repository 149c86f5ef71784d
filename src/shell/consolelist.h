// The console's event list: one row per post, each as many lines high as its
// wrapped text needs, with an optional number badge, an optional age box, the
// poster's name and the text, on striped backgrounds that continue below the
// last post. The component asks everything of an EventViewerModel; the
// console's model is KivWindowEventViewerModel (shell/consolemodel.h).
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "dataview/listbox.h"
#include "graphics/uitime.h"

namespace kiv {

// What the event list asks of its data.
class EventViewerModel {
public:
    virtual ~EventViewerModel() = default;

    // Rows shown (also remembered as the last row count).
    virtual int getNumRows(int &count) = 0;
    virtual int getLastRowCount() = 0;
    virtual void getRowTexts(int row, juce::String &name, int &nameWidth, juce::String &text) = 0;
    // The number shown in the row's badge, 0 for none.
    virtual int getRowValue(int row, int &value) = 0;
    // Lines of the row; 0 for a row outside the list.
    virtual int getRowLineCount(int row) = 0;
    virtual void getRowBackgroundColour(int row, juce::Colour &colour) = 0;
    virtual void getSelectionColour(int row, juce::Colour &colour) = 0;
    virtual void getBackgroundColour(juce::Colour &colour) = 0;
    virtual void getTextColour(int row, juce::Colour &colour) = 0;
    virtual void getNameColour(int row, bool hovered, juce::Colour &colour) = 0;
    virtual void rebuild() = 0;
    virtual juce::Font getFont() = 0;
    virtual void setFont(juce::Font font) = 0;
    virtual void setWrapWidth(int width) = 0;
    virtual void selectionChanged() {}
    virtual void rowClicked(int /*row*/, const juce::MouseEvent &) {}
    virtual void rowDoubleClicked(int /*row*/) {}
    // The mouse is over a row, or over none (-1).
    virtual void rowHovered(int /*row*/) {}
    virtual void filesDropped(const juce::StringArray & /*paths*/) {}
    virtual bool getShowAge() { return false; }
    virtual float getAgeColumnWidth() { return 0; }
    virtual juce::String getAgeText(int /*row*/) { return {}; }
    // Measures the last row again (its text may have grown).
    virtual void refreshLastRow() {}
    // The first row whose height may have changed since the last call (rows
    // before it kept theirs), then starts counting anew; 0 when unknown.
    virtual int takeFirstChangedRow() { return 0; }
};

class EventViewerComponent : public juce::Component,
                             public IrregularListBoxModel,
                             public juce::FileDragAndDropTarget,
                             private juce::AsyncUpdater {
public:
    // The badge's fill colour.
    static constexpr juce::uint32 badgeColour = 0xff5fadd2;
    // How often shown ages advance.
    static constexpr int ageRefreshMs = 15000;

    explicit EventViewerComponent(EventViewerModel &model);
    ~EventViewerComponent() override;

    // After posts were added, a filter changed or the font changed.
    void refresh();
    // Posts were added to the model: the list takes them in (a refresh, then
    // a scroll to the end when asked) once, at the next pass of the message
    // loop, so a burst of posts costs one layout of the list; anything that
    // asks the list about its rows, or paints it, first takes them in.
    void postsAdded(bool scrollToTheEnd);
    // Carries out what postsAdded left pending, now.
    void flushPending();
    // Scrolls to the very end of the list.
    void scrollToEnd();
    juce::SparseSet<int> getSelectedRows();
    // The row height from the model's current font (refreshes the list).
    void updateRowHeight();
    void selectAll();

    // The line height: 1.5 times the model's font height, truncated.
    int lineHeight() const { return lineHeight_; }
    IrregularListBox &listBox() {
        flushPending();
        return *list_;
    }
    EventViewerModel &model() { return model_; }
    int hoverRow() const { return hoverRow_; }

    // ---- the list box's model ----
    int getNumRows() override;
    int getRowHeightMultiple(int row) override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemMouseMoved(int row, const juce::MouseEvent &e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void paintListBackground(juce::Graphics &g, int x, int y, int width, int height) override;

    // ---- component ----
    void resized() override;
    void paint(juce::Graphics &) override { flushPending(); }
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    // Where the last row drawing put the name (for tests): its left edge.
    float lastNameX() const { return lastNameX_; }

private:
    void ageTick();
    void handleAsyncUpdate() override { flushPending(); }

    EventViewerModel &model_;
    std::unique_ptr<IrregularListBox> list_;
    ui::Timer ageTimer_;
    int hoverRow_ = -1;
    juce::Point<int> hoverPosition_;
    int lineHeight_ = 1;
    float lastNameX_ = 0;
    bool pending_ = false, pendingScroll_ = false;
};

}  // namespace kiv
