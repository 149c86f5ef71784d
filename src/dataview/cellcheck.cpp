// Cell kinds 1 and 3: a check box for a 0/1 value and a horizontal slider,
// both filling their cell inset by 2 pixels; and the view's default maker of
// the cell components of kinds 1 to 4.

#include "dataview/cells.h"
#include "kiv/symbol.h"

namespace kiv {

// The component comes from plain new and is kept nowhere here, so the caller owns it. A kind
// outside 1 to 5 gives nullptr, which the caller must expect.
DataTableComponent *dataview_makecell(DataViewComponent &owner, int kind, uint32_t options, void *extra) {
    switch (kind) {
        case 1: return new CheckBoxCustomComponent(owner, options, extra);
        case 2: return new LabelCustomComponent(owner, options, extra);
        case 3: return new SliderCustomComponent(owner, options, extra);
        case 4: return new ColorCustomComponent(owner, options, extra);
        case 5: return new MenuCustomComponent(owner, options, extra);
        default: return nullptr;
    }
}

// ---- check box ----

CheckBoxCustomComponent::CheckBoxCustomComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : DataTableComponent(owner, options, extra), button(std::make_unique<shell::CheckBoxToggleButton>(juce::String())) {
    addAndMakeVisible(*button);
    button->addListener(this);
    button->setColourName(gensym("kivwindow_posttext"));
    button->setWantsKeyboardFocus(false);
    button->setClickingTogglesState(true);
    // The box toggles on the press rather than on the release, so buttonStateChanged sees the new
    // state while the mouse is still down.
    button->setTriggeredOnMouseDown(true);
    button->setFont(owner.getFont());
}

CheckBoxCustomComponent::~CheckBoxCustomComponent() { button->removeListener(this); }

void CheckBoxCustomComponent::resized() { button->setBounds(getLocalBounds().reduced(2)); }

// The value is stored before the button is set, and the button is set without notification, so
// loading the client's value is not taken for a user's change and sent back.
void CheckBoxCustomComponent::updateFromClient() {
    value = int32_t(owner.getCellLong(section, row, columnId));
    button->setToggleState(value != 0, juce::dontSendNotification);
}

bool CheckBoxCustomComponent::activate() {
    // JUCE delivers triggerClick asynchronously, so the value is sent later from
    // buttonStateChanged and not before this returns.
    button->triggerClick();
    return true;
}

void CheckBoxCustomComponent::buttonStateChanged(juce::Button *) {
    // The client may remove the view (and this cell with it) while it handles the value.
    juce::Component::SafePointer<DataViewComponent> view(&owner);
    juce::Component::SafePointer<juce::Component> self(this);
    const int32_t toggled = button->getToggleState() ? 1 : 0;
    // JUCE also calls this for hover and press changes, so only a real flip may go to the client.
    // Both sides are reduced to 0 or 1: a stored 5 with the box ticked compares 1 to 1 and sends
    // nothing.
    if (toggled != (value != 0 ? 1 : 0)) {
        value = toggled;
        // The address is copied so that begin, set and end all name the same cell, even if this
        // component is given another row in between.
        jdataview_section *s = section;
        const int r = row, c = columnId;
        owner.beginCellChange(s, r, c);
        owner.setCellLong(s, r, c, toggled);
        if (view && self) owner.endCellChange(s, r, c);
    }
    // The click is reported after the value, and clearing the flag first keeps a nested state
    // change from reporting it twice.
    if (view && self && clicked) {
        clicked = false;
        owner.handleCellClick(section, row, columnId);
    }
}

// ---- slider ----

SliderCustomComponent::SliderCustomComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : DataTableComponent(owner, options, extra), slider(std::make_unique<juce::Slider>(juce::String())) {
    addAndMakeVisible(*slider);
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->addListener(this);
    slider->setWantsKeyboardFocus(false);
    if (options & 0x1) slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The interval of 0.0 makes the slider continuous between 0 and 1.
    if (options & 0x2) slider->setRange(0.0, 1.0, 0.0);
}

SliderCustomComponent::~SliderCustomComponent() { slider->removeListener(this); }

void SliderCustomComponent::resized() { slider->setBounds(getLocalBounds().reduced(2)); }

void SliderCustomComponent::updateFromClient() {
    slider->setValue(owner.getCellDouble(section, row, columnId), juce::sendNotificationAsync);
}

void SliderCustomComponent::sliderValueChanged(juce::Slider *) {
    owner.setCellDouble(section, row, columnId, slider->getValue());
}

}  // namespace kiv
