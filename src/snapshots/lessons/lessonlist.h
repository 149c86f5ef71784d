// The list of lessons in the lesson browser: tall rows with title,
// description, status line, cover picture, a mark for new lessons and, under
// the pointer, a round play (or download) button. The rows come from an owner
// object that answers `getitemcount`, `getitem` and `itemclicked`.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/kiv.h"

namespace kiv::lessons {

class LessonList : public juce::ListBoxModel {
public:
    explicit LessonList(void *owner) : owner_(owner) {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;

    void *owner_;
    int32_t hoverRow = -1;
    char pressed = 0;
    char overButton = 0;
    int32_t rowWidth = 0;
};

class LessonListComponent : public juce::Component {
public:
    explicit LessonListComponent(void *owner);
    ~LessonListComponent() override;
    void resized() override;
    void refreshList();
    juce::ListBox &list() { return list_; }
    LessonList &model() { return model_; }

    void mouseMove(const juce::MouseEvent &e) override { track(e, false, false); }
    void mouseEnter(const juce::MouseEvent &e) override { track(e, false, false); }
    void mouseExit(const juce::MouseEvent &e) override { track(e, false, false); }
    void mouseDown(const juce::MouseEvent &e) override { track(e, true, false); }
    void mouseUp(const juce::MouseEvent &e) override { track(e, false, true); }
    void mouseDrag(const juce::MouseEvent &) override {}

private:
    void track(const juce::MouseEvent &e, bool down, bool up);
    LessonList model_;
    juce::ListBox list_;
};

// The place of a row's action button for a row of that width: the circle's
// box (W - 87, 25, 45, 45).
juce::Rectangle<int> lessonlist_buttonbox(int rowWidth);

// Registers the `lessonlist` box class (once).
void lessonlist_classinit();
LessonListComponent *lessonlist_component(void *box);

}  // namespace kiv::lessons
