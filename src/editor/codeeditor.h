// The code editor shared by the text window object "jed" and the "codebox"
// box: the document holder (JedTextEditor), the editor component with theme
// colours, owner-routed pasting, Ctrl+Return compile requests and automatic
// indentation, error annotations laid over it, and for jed windows the frame
// with its find bar and status line. Main thread only.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <vector>

#include "kiv/types.h"
#include "views/findcomponent.h"

struct dictionary;

namespace kiv::editor {

class JedCodeEditorComponent;
class JedCodeAnnotationComponent;

// Argument-free theme colour as a JUCE colour (transparent black when missing).
juce::Colour theme_colour(const char *name);

class JedCodeEditorComponent : public juce::CodeEditorComponent, public juce::ChangeBroadcaster {
public:
    class JedListener {
    public:
        virtual ~JedListener() = default;
        virtual void compileRequested() {}
        virtual void firstVisibleLineChanged() {}
        virtual void fontChanged() {}
    };

    JedCodeEditorComponent(juce::CodeDocument &doc, juce::CodeTokeniser *tokeniser);

    void setOwner(void *owner) { owner_ = owner; }
    void *owner() const { return owner_; }
    bool hasTokeniser() const { return tokeniser_ != nullptr; }
    juce::CodeDocument &document() { return doc_; }

    void addJedListener(JedListener *l) { listeners_.push_back(l); }
    void removeJedListener(JedListener *l);

    void updateColours();
    // Inserts clipboard text at the caret (patcher text between the marker
    // lines decoded to its JSON first); nothing while read-only.
    void pasteText(const juce::String &clipboard);

    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void handleReturnKey() override;

    // The gutter width: 35 with line numbers, 5 without.
    int gutterWidth() const { return lineNumbers_ ? 35 : 5; }
    void showLineNumbers(bool on) {
        lineNumbers_ = on;
        setLineNumbersShown(on);
    }

private:
    void *owner_ = nullptr;
    juce::CodeDocument &doc_;
    juce::CodeTokeniser *tokeniser_;
    std::vector<JedListener *> listeners_;
    int lastFirstLine_ = -1;
    juce::Font lastFont_;
    bool lineNumbers_ = true;
};

class JedCodeAnnotation;

// The editor with annotations laid over it.
class JedCodeAnnotationComponent : public juce::Component, public JedCodeEditorComponent::JedListener {
public:
    JedCodeAnnotationComponent(juce::CodeDocument &doc, juce::CodeTokeniser *tokeniser);
    ~JedCodeAnnotationComponent() override;

    JedCodeEditorComponent &editor() { return *editor_; }
    void addAnnotationFromDictionary(dictionary *d);
    JedCodeAnnotation *add(bool warning, const juce::String &message, int line, int column);
    void clear();
    const std::vector<std::unique_ptr<JedCodeAnnotation>> &annotations() const { return annotations_; }

    void resized() override;
    void fontChanged() override;

private:
    std::unique_ptr<JedCodeEditorComponent> editor_;
    std::vector<std::unique_ptr<JedCodeAnnotation>> annotations_;
};

class JedCodeAnnotationButtonComponent : public juce::Component {
public:
    explicit JedCodeAnnotationButtonComponent(JedCodeAnnotation &a) : annotation(a) {}
    void paint(juce::Graphics &g) override;
    void mouseUp(const juce::MouseEvent &) override;
    JedCodeAnnotation &annotation;
    bool shown = true;
};

class JedCodeAnnotationLineComponent : public juce::Component {
public:
    explicit JedCodeAnnotationLineComponent(JedCodeAnnotation &a) : annotation(a) {
        setInterceptsMouseClicks(false, false);
    }
    void paint(juce::Graphics &g) override;
    bool hitTest(int, int) override { return false; }
    JedCodeAnnotation &annotation;
};

class JedCodeAnnotation : public JedCodeEditorComponent::JedListener {
public:
    JedCodeAnnotation(JedCodeAnnotationComponent &container, bool warning, const juce::String &message, int line,
                      int column);
    ~JedCodeAnnotation() override;
    void position();
    void firstVisibleLineChanged() override { position(); }
    void fontChanged() override { position(); }

    JedCodeAnnotationComponent &container;
    JedCodeAnnotationButtonComponent button;
    JedCodeAnnotationLineComponent line_component;
    bool warning;
    juce::String message, description;
    bool hasDescription = false;
    int line, column;
};

// The document, its tokeniser and the annotated editor of one owner (a jed or a codebox).
class JedTextEditor : public juce::CodeDocument::Listener {
public:
    // With a text, the document holds it (saved, with no undo history) before
    // the editor is built on it, so the editor lays it out once.
    // The syntax (optional) overrides the owner's.
    explicit JedTextEditor(void *owner, const juce::String *text = nullptr, symbol *syntax = nullptr);
    ~JedTextEditor() override;

    void codeDocumentTextInserted(const juce::String &, int) override { updateDirty(); }
    void codeDocumentTextDeleted(int, int) override { updateDirty(); }

    juce::String wholeText() const { return document.getAllContent(); }
    void replaceText(const juce::String &text, bool reset);
    int caretPosition() { return annotations->editor().getCaretPos().getPosition(); }
    void moveCaret(int index, bool selecting = false) {
        annotations->editor().moveCaretTo(juce::CodeDocument::Position(document, index), selecting);
    }
    JedCodeEditorComponent &editor() { return annotations->editor(); }
    void markSaved();

    void *owner;
    juce::CodeDocument document;
    std::unique_ptr<juce::CodeTokeniser> tokeniser;
    std::unique_ptr<JedCodeAnnotationComponent> annotations;

private:
    void updateDirty();
};

class JedLineComponent : public juce::Component, public juce::ChangeListener {
public:
    JedLineComponent(void *owner, JedTextEditor *editor) : owner_(owner), editor_(editor) {}
    void setEditor(JedTextEditor *e) { editor_ = e; }
    void paint(juce::Graphics &g) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    // The left text as painted ("" when neither line is known).
    juce::String leftText() const;
    int mouseLine = -1, caretLine = -1;
    bool overStatus = false;

private:
    juce::String errorStatus() const;
    int statusStart() const;  // the status area's left edge (w - s)
    void *owner_;
    JedTextEditor *editor_;
};

class JedFrameComponent : public juce::Component {
public:
    // The text (optional) is the document's first content.
    explicit JedFrameComponent(void *jed, const juce::String *text = nullptr);
    ~JedFrameComponent() override;
    // Builds new children in place of the old ones (the syntax changed).
    void rebuild();
    void resized() override;
    void showFind(bool shown);

    JedTextEditor *textEditor() { return editor_.get(); }
    // The find bar that patcher windows use too, without its "Select All".
    kiv::views::FindComponent &findBar() { return *find_; }
    JedLineComponent &statusLine() { return *status_; }

private:
    void build(const juce::String *text = nullptr);
    void *jed_;
    std::unique_ptr<JedTextEditor> editor_;
    std::unique_ptr<kiv::views::FindComponent> find_;
    std::unique_ptr<JedLineComponent> status_;
};

// Decodes compressed patcher text between the begin and end marker lines
// into its bytes; false when the text holds no begin marker.
bool decode_patcher_text(const juce::String &text, juce::String *out);

}  // namespace kiv::editor
