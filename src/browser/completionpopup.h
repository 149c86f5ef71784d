// The name completion popup: a floating window under the text editor of an
// object box being typed into. It never takes the keyboard (keys stay with the
// editor, which forwards the few that steer it); it completes the typed class
// name inline with the added part selected, lists ranked candidates, then the
// class's arguments and attributes, and puts a chosen name or "@attribute"
// into the editor's text. The owner (the edited box's object) answers the
// queries: autocompletion_query, tokenmode, replacenametext,
// getnametextandicon, getdescription, getargumentinfo, getattributeinfo.
// CompletingTextEditor is the editor side of the coupling, for the box editor.
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/completionlist.h"
#include "dataview/hierlistbox.h"
#include "kiv/kiv.h"

namespace kiv {

class MarkupComponent;
class AutoCompletionContentComp;
class RowTexts;

// The popup is the model of its list, a sectioned list box: in mode 0 two
// sections without headers (the names that begin with the typed word, then
// the other matches), in modes 1 and 2 the class's arguments and its
// attributes under headers that open and close them.
class AutoCompletionComponent : public juce::ResizableWindow,
                                public HierarchicalListBoxModel,
                                public juce::TextEditor::Listener,
                                public juce::ComponentMovementWatcher,
                                public juce::Button::Listener {
public:
    // offset: the box's bottom text margin, between the editor and the popup.
    AutoCompletionComponent(juce::Component *boxcomponent, juce::TextEditor &editor, void *owner, int offset);
    ~AutoCompletionComponent() override;

    // Keys the editor forwards; true when the popup used the key (Up, Down, Tab with a list).
    bool handleEditorKey(const juce::KeyPress &key);
    void refreshForText(bool inlinecompletion);
    // Accepts an inline completion by moving the caret to the end of the selection; answers its start.
    int collapseSelectionToEnd();
    void placeBelowEditor();
    void dismiss();
    // The text the editor should commit instead of its own (always empty: the editor keeps its text).
    juce::String replacementText() const { return {}; }
    bool hasList() const { return list_ != nullptr; }
    bool spaceAccepts() const { return spaceaccepts_; }
    void clearSuffixSelected() { suffixselected_ = false; }
    int editorHeight() const { return editorheight_; }

    // What is shown (tests and the editor).
    int mode() const { return mode_; }
    juce::Component *content();
    std::vector<juce::String> rowTexts();
    int selectedRow() const;
    // The content size last set by the user (0, 0 until one resizes a popup).
    static juce::Point<int> userSize();
    static void resetUserSize();

    // The list's model.
    int getNumSections() override;
    Section getSection(int index) override;
    bool isSectionOpen(Section s) override;
    void setSectionOpen(Section s, bool open) override;
    bool sectionHasHeader(Section s) override;
    int getNumItemsInSection(Section s) override;
    int getSectionItemLimit(Section) override { return 0; }
    juce::String getSectionTitle(Section s) override;
    bool showItemCountInHeader(Section) override { return false; }
    bool sectionHeaderClicked(Section s, const juce::MouseEvent &e) override;
    void itemClicked(Section s, int item, const juce::MouseEvent &e) override;
    void itemDoubleClicked(Section s, int item, const juce::MouseEvent &e) override;
    bool paintItem(Section s, int item, juce::Graphics &g, int width, int height, bool selected) override;
    bool paintSectionHeader(Section s, juce::Graphics &g, int width, int height, bool selected) override;
    int getRowHeight() override { return 20; }
    // The list (tests): a sectioned list box over this popup, while the popup shows.
    HierarchicalListBox *list() { return list_.get(); }

    // Editor listener.
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override { dismiss(); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { dismiss(); }
    void textEditorFocusLost(juce::TextEditor &) override {}

    // Movement of the editor or any of its parents, the window among them.
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    void componentMovedOrResized(juce::Component &c, bool wasmoved, bool wasresized) override;
    void componentMovedOrResized(bool wasmoved, bool wasresized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    void buttonClicked(juce::Button *) override { dismiss(); }
    void resized() override;
    void paint(juce::Graphics &g) override;
    // Names `image` as this window's backing image, which its paint covers
    // whole in opaque colours, so its window skips clearing it before a
    // repaint; false (and forgotten) while the window shows through. Its peer's
    // image is named at its paint; the benchmark names its stand-in.
    bool coversWindowImage(const juce::Image &image);
    juce::BorderSize<int> getContentComponentBorder() override { return {0, 0, 20, 0}; }
    // A resizable top-level window that ignores key presses and that the
    // window manager leaves alone (a temporary window, as menus are): a
    // managed window would be given the keyboard by a window manager that
    // focuses new windows, and the box being typed into would lose it.
    int getDesktopWindowStyleFlags() const override {
        return juce::ResizableWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIsTemporary |
               juce::ComponentPeer::windowIgnoresKeyPresses;
    }

private:
    struct Matches {
        std::vector<symbol *> names, kinds;
    };
    struct Row {
        int kind;  // 0 name, 1 argument, 2 attribute, 3 arguments header, 4 attributes header
        int section;
        int index;
    };
    std::vector<Row> rows();
    // The row of a section's item (-1: its header); false when there is none.
    bool rowOf(Section s, int item, Row &out);
    void queryNames(const juce::String &text);
    void query(const char *text, long mode, Matches &out);
    void refreshArguments(const juce::String &text, int previous);
    void refreshAttributes(const juce::String &text, int previous);
    void loadTokenInfo(symbol *classname);
    void filterAttributes();
    void showResults(const juce::String &text, bool hasresults);
    int completeInline(const juce::String &text);
    int replaceNameText(symbol *name);
    void replaceAttributeToken(const juce::String &attribute);
    void applySelectedRow();
    void chooseRow(int row, bool clicked);
    void showDescription(const char *text);
    void updateList();
    void freeTokenInfo();
    // The part of the window the list's rows cover with opaque colours (empty: none or not known).
    juce::Rectangle<int> opaqueRowsArea();

    juce::Component::SafePointer<juce::Component> boxcomponent_;
    juce::TextEditor &editor_;
    void *owner_;
    std::unique_ptr<HierarchicalListBox> list_;
    std::unique_ptr<AutoCompletionContentComp> content_;
    juce::TextButton done_;
    juce::String shown_;
    int selectedcompletion_ = -1;
    int mode_ = 0;
    Matches completions_, descriptions_;
    symbol *loadedclass_ = nullptr;
    bool hasinfo_ = false;
    completion_argument *arguments_ = nullptr;
    long argumentcount_ = 0;
    completion_attribute *attributes_ = nullptr;
    long attributecount_ = 0, visibleattributes_ = 0;
    juce::String attributeprefix_;
    bool suppressinline_ = false, ignorechange_ = false, suffixselected_ = false, spaceaccepts_ = true;
    bool chosendiffers_ = false, sizing_ = false;
    int offset_ = 0, editorheight_ = 0;
    // The owner is a message box's (its class never changes): the list asks at every row.
    const bool ownerismessage_;
    juce::Point<int> placedat_;
    // The sectioned list's item font (the interface typeface, 13 pixels): one
    // font for every row, not one made per row painted.
    juce::Font rowfont_;
    std::unique_ptr<RowTexts> rowtexts_;  // the rows' texts as drawn, kept while the popup lives
};

// The completion owner of a box's object: what it answers to `autocompletion`
// (null when it has none, and then no popup is made).
void *autocompletion_owner(void *object);

// A single-line text editor that drives a completion popup for an owner: it
// makes the popup at its first key press, forwards the steering keys, lets
// Space accept an inline completion when the preference says so, and keeps
// the popup under it when its height changes.
class CompletingTextEditor : public juce::TextEditor, private juce::TextEditor::Listener {
public:
    // owner: the object answering the queries (null: no popup).
    CompletingTextEditor(void *owner, int offset = 0);
    ~CompletingTextEditor() override;
    AutoCompletionComponent *popup() { return popup_.get(); }
    bool keyPressed(const juce::KeyPress &key) override;

private:
    void textEditorTextChanged(juce::TextEditor &) override;
    void *owner_;
    int offset_;
    std::unique_ptr<AutoCompletionComponent> popup_;
};

}  // namespace kiv
