// The "codebox" box: a program text kept in the patcher (saved under "code")
// and edited in place, one framed code editor per patcher view, with a title
// bar labelled "CodeBox", a compile button and annotations. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "editor/codeeditor.h"
#include "kiv/jbox.h"

namespace kiv::editor {

class CodeBoxComponent;

struct t_codebox {
    jbox box;
    symbol *syntax;
    int32_t margin;
    long insidebar;
    std::map<void *, CodeBoxComponent *> *views;  // view -> its component (the view owns it)
    std::vector<void *> *order;                   // the views in the order they came
    std::string *code;                            // null when none
    void *target;                                 // receives "compile"
    std::vector<dictionary *> *errors;
    char dirty;
    char drawermode;
    char wheelguard;
    char fontpanel_isfixedwidth;
    double textcolor[4];
    double bgcolor[4];
};

class CodeBoxComponent : public juce::Component, public JedCodeEditorComponent::JedListener {
public:
    explicit CodeBoxComponent(t_codebox *box);
    ~CodeBoxComponent() override;

    JedTextEditor &textEditor() { return *editor_; }
    void setMargin(int m) {
        margin_ = m;
        resized();
    }
    void setInsideBar(bool on) { insideBar_ = on; }
    void setZoom(double z);
    double zoom() const { return zoom_; }
    float baseFontHeight() const { return baseFontHeight_; }
    // The compile button's area.
    juce::Rectangle<int> buttonArea() const;

    void resized() override;
    void paint(juce::Graphics &g) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void compileRequested() override;

private:
    t_codebox *box_;
    std::unique_ptr<JedTextEditor> editor_;
    int margin_ = 4;
    double zoom_ = 1.0;
    float baseFontHeight_ = 12.0f;
    bool overButton_ = false, buttonPressed_ = false, insideBar_ = false, forwarding_ = false;
};

void codebox_classinit();
// Sets the object that receives "compile" (none: null).
void codebox_settarget(t_codebox *x, void *target);
// The component of a view, or null.
CodeBoxComponent *codebox_component(t_codebox *x, void *view);

}  // namespace kiv::editor
