// The code editor components.
#include "editor/codeeditor.h"

#include <cwctype>

#include "app/preferences.h"
#include "editor/tokenisers.h"
#include "graphics/themes.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "shell/bubbles.h"
#include "os/utf8string.h"

namespace kiv::editor {

namespace {

symbol *S(const char *s) { return gensym(s); }

// A component whose top-level parent is not a juce::TopLevelWindow counts as inactive, so the
// callers then draw with the inactive toolbar colours.
bool window_active(const juce::Component *c) {
    if (auto *top = dynamic_cast<juce::TopLevelWindow *>(c->getTopLevelComponent())) return top->isActiveWindow();
    return false;
}


}  // namespace

juce::Colour theme_colour(const char *name) { return juce::Colour(themes::argb(name)); }

// ---- compressed patcher text ---------------------------------------------------------------------

bool decode_patcher_text(const juce::String &text, juce::String *out) {
    // The one reader of compressed patcher text: it bounds the length prefix
    // and the inflated size; what it gives is checked as UTF-8 like any other
    // text from outside.
    const char *raw = text.toRawUTF8();
    // The length is in UTF-8 bytes, not characters, because the compression calls work on the raw
    // bytes.
    const long length = long(text.getNumBytesAsUTF8());
    if (!compression_iscompressedjson(raw, length)) return false;
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return false;
    // *out is written only on success, so on failure a caller still holds what it had. The handle
    // is freed on both paths.
    const bool ok = compression_decompressjson(raw, length, h) == 0;
    // The text ends at the first zero byte or at the handle's length, whichever comes first, so a
    // buffer without a terminator is not read past its end.
    if (ok) *out = kiv::utf8_string(h->data, long(strnlen(h->data, size_t(h->length))));
    sysmem_freehandle(h);
    return ok;
}

// ---- the code editor ----------------------------------------------------------------------------------

JedCodeEditorComponent::JedCodeEditorComponent(juce::CodeDocument &doc, juce::CodeTokeniser *tokeniser)
    : juce::CodeEditorComponent(doc, tokeniser), doc_(doc), tokeniser_(tokeniser) {
    // Clears any look-and-feel set on this component, so it inherits its parent's or the default
    // one. At this point there is no parent yet, so the caret colour that updateColours() sets
    // next goes to the default look-and-feel.
    setLookAndFeel(nullptr);
    setTabSize(4, true);
    updateColours();
}

// Does nothing when the listener is not in the list. It has to run before a listener dies, because
// paint() and keyPressed() call through the stored raw pointers.
void JedCodeEditorComponent::removeJedListener(JedListener *l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void JedCodeEditorComponent::updateColours() {
    setColour(backgroundColourId, theme_colour("jed_background"));
    setColour(defaultTextColourId, theme_colour("jed_defaulttext"));
    setColour(lineNumberBackgroundId, theme_colour("toolbar_background_active"));
    setColour(lineNumberTextId, theme_colour("jed_linenumber_text"));
    setColour(highlightColourId, theme_colour("jed_hilite"));
    // The caret colour belongs to the shared look-and-feel: every editor's caret follows it.
    getLookAndFeel().setColour(juce::CaretComponent::caretColourId, theme_colour("jed_defaulttext"));
    // The token colours come from the tokeniser, not from the theme names above; without a
    // tokeniser the text keeps the default text colour.
    if (tokeniser_) setColourScheme(tokeniser_->getDefaultColourScheme());
    repaint();
}

// Takes both plain text and compressed patcher text: what decodes is inserted decoded, and the
// rest goes in as it came. The insertion replaces the current selection, as JUCE does for typed
// text.
void JedCodeEditorComponent::pasteText(const juce::String &clipboard) {
    juce::String text = clipboard;
    juce::String decoded;
    if (decode_patcher_text(text, &decoded)) text = decoded;
    if (isReadOnly()) return;
    insertTextAtCaret(text);
}

// Painting is also where scrolling and font changes are noticed: the current values are compared
// with those of the last paint, and listeners hear of a difference before the text is drawn. A
// listener must therefore not change the first line or the font each time it is called, or every
// paint would lead to another.
void JedCodeEditorComponent::paint(juce::Graphics &g) {
    setColour(lineNumberBackgroundId,
              theme_colour(window_active(this) ? "toolbar_background_active" : "toolbar_background_inactive"));
    const int first = getFirstLineOnScreen();
    if (first != lastFirstLine_) {
        lastFirstLine_ = first;
        for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) (*it)->firstVisibleLineChanged();
    }
    if (getFont() != lastFont_) {
        lastFont_ = getFont();
        for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) (*it)->fontChanged();
    }
    juce::CodeEditorComponent::paint(g);
}

bool JedCodeEditorComponent::keyPressed(const juce::KeyPress &key) {
    const juce::ModifierKeys m = key.getModifiers();
    const bool ctrlOnly = m.isCtrlDown() && !m.isShiftDown() && !m.isAltDown();
    const bool ctrlV = ctrlOnly && (key.getKeyCode() == 'V' || key.getKeyCode() == 'v');
    const bool shiftInsert = key.getKeyCode() == juce::KeyPress::insertKey && m.isShiftDown() && !m.isCtrlDown() &&
                             !m.isAltDown();
    // Ctrl+V and Shift+Insert go to the owner as a "paste" message with this editor as its
    // argument, and the key is consumed, so JUCE's own paste does not run and would not decode
    // patcher text. Ctrl+Shift+V does not match and falls through to the base class.
    if (ctrlV || shiftInsert) {
        if (owner_ && object_is_valid(owner_)) {
            atom a, rv;
            atom_setobj(&a, this);
            atom_setlong(&rv, 0);
            object_method_typed(owner_, S("paste"), 1, &a, &rv);
        } else {
            object_warn(nullptr, "method %s called on invalid object", "paste");
        }
        return true;
    }
    // Only Ctrl is tested, so Shift or Alt held as well still compiles. Returning here keeps the
    // base class from inserting a line break.
    if (key.getKeyCode() == juce::KeyPress::returnKey && m.isCtrlDown()) {
        for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) (*it)->compileRequested();
        return true;
    }
    const int before = getCaretPos().getPosition();
    const bool handled = juce::CodeEditorComponent::keyPressed(key);
    // The base class sees Escape first; the owner is then told whatever the base class returned.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && owner_ && object_is_valid(owner_))
        object_method(owner_, S("finddoneclicked"));
    // The message is delivered later on the message thread, and it is how the status line learns
    // of a caret moved by a key. A key that leaves the caret where it was sends nothing.
    if (getCaretPos().getPosition() != before) sendChangeMessage();
    return handled;
}

// Inserts the document's own line break and, when only white space follows the caret, indents the
// new line from the old one. Without a tokeniser there is no indentation.
void JedCodeEditorComponent::handleReturnKey() {
    if (isReadOnly()) return;
    const juce::String lineBreak = doc_.getNewLineCharacters();
    if (!tokeniser_) {
        insertTextAtCaret(lineBreak);
        return;
    }
    const juce::CodeDocument::Position caret = getCaretPos();
    // This is a copy taken before the insertion, so the indentation below still counts the whole
    // old line. It includes the line's own break characters.
    const juce::String line = doc_.getLine(caret.getLineNumber());
    const int index = caret.getIndexInLine();
    bool atEnd = index >= line.length() - 1;
    // The test above covers a one-character line break. With "abc\r\n" and the caret at index 3, 3
    // >= 4 fails, and this loop finds only white space and still reports the end of the line.
    if (!atEnd) {
        atEnd = true;
        for (int i = index; i < line.length(); ++i)
            if (!std::iswspace(wint_t(line[i]))) {
                atEnd = false;
                break;
            }
    }
    insertTextAtCaret(lineBreak);
    if (!atEnd) return;
    // The new line gets the leading tabs of the old one plus one for each '{' in it: "\t\tif (x)
    // {" gives 2 + 1 = 3 tabs. Leading spaces are not carried over.
    int tabs = 0;
    for (int i = 0; i < line.length() && line[i] == '\t'; ++i) ++tabs;
    for (int i = 0; i < line.length(); ++i)
        if (line[i] == '{') ++tabs;
    for (int i = 0; i < tabs; ++i) insertTextAtCaret("\t");
}

// ---- annotations --------------------------------------------------------------------------------------

JedCodeAnnotationComponent::JedCodeAnnotationComponent(juce::CodeDocument &doc, juce::CodeTokeniser *tokeniser)
    : editor_(std::make_unique<JedCodeEditorComponent>(doc, tokeniser)) {
    addAndMakeVisible(*editor_);
    editor_->addJedListener(this);
}

JedCodeAnnotationComponent::~JedCodeAnnotationComponent() {
    editor_->removeJedListener(this);
    // The annotations go before the editor because each one's destructor unregisters itself from
    // that editor.
    annotations_.clear();
    editor_.reset();
}

void JedCodeAnnotationComponent::addAnnotationFromDictionary(dictionary *d) {
    if (!d) return;
    symbol *type = nullptr;
    if (dictionary_getsym(d, S("type"), &type) != 0) type = nullptr;
    int64_t line = 1, col = -1;
    if (dictionary_getlong(d, S("line"), &line) != 0) line = 1;
    if (dictionary_getlong(d, S("col"), &col) != 0) col = -1;
    // The text may be stored as a string or as a symbol; the string is tried first, and an empty
    // text is the result when neither is there.
    auto text_of = [d](const char *key) {
        const char *s = nullptr;
        if (dictionary_getstring(d, S(key), &s) == 0 && s) return kiv::utf8_string(s);
        symbol *sym = nullptr;
        if (dictionary_getsym(d, S(key), &sym) == 0 && sym) return kiv::utf8_string(sym->name);
        return juce::String();
    };
    const bool warning = type && std::string(type->name) == "warning";
    JedCodeAnnotation *a = add(warning, text_of("msg"), int(line), int(col));
    const juce::String description = text_of("description");
    if (a && description.isNotEmpty()) {
        a->description = description;
        a->hasDescription = true;
        // add() has already placed the annotation; this second call repaints its strip now that
        // there is a description to show in place of the message.
        a->position();
    }
}

// The container owns the annotation, and the returned pointer is good until clear() or the
// container's end. Holding it through a unique_ptr keeps its address fixed as the vector grows,
// which matters because the editor and the two child components refer back to it.
JedCodeAnnotation *JedCodeAnnotationComponent::add(bool warning, const juce::String &message, int line, int column) {
    annotations_.push_back(std::make_unique<JedCodeAnnotation>(*this, warning, message, line, column));
    JedCodeAnnotation *a = annotations_.back().get();
    a->position();
    return a;
}

void JedCodeAnnotationComponent::clear() { annotations_.clear(); }

void JedCodeAnnotationComponent::resized() {
    editor_->setBounds(getLocalBounds());
    for (auto &a : annotations_) a->position();
}

// A new font changes the line height and character width, from which position() computes each
// strip and button, so they are all placed again.
void JedCodeAnnotationComponent::fontChanged() {
    resized();
    repaint();
}

JedCodeAnnotation::JedCodeAnnotation(JedCodeAnnotationComponent &c, bool isWarning, const juce::String &msg, int ln,
                                     int col)
    : container(c), button(*this), line_component(*this), warning(isWarning), message(msg), line(ln), column(col) {
    // Both children start hidden; position() shows them once it knows that their line is on
    // screen. Being always on top keeps them above the editor, their sibling in the container.
    container.addChildComponent(line_component);
    container.addChildComponent(button);
    line_component.setAlwaysOnTop(true);
    button.setAlwaysOnTop(true);
    container.editor().addJedListener(this);
}

JedCodeAnnotation::~JedCodeAnnotation() { container.editor().removeJedListener(this); }

// Annotation lines count from 1 and document rows from 0, so using the line number as the row puts
// the strip just below the line it speaks of. With first = 10 and line = 12, the line itself is
// drawn at y = h and the strip at y = 2h.
void JedCodeAnnotation::position() {
    JedCodeEditorComponent &ed = container.editor();
    const int h = ed.getLineHeight();
    const int first = ed.getFirstLineOnScreen();
    const int count = ed.document().getNumLines();
    const int onScreen = ed.getNumLinesOnScreen();
    // A line past the end stands for the last line.
    const int shownLine = std::min(line, count);
    // Hides both parts when the line is scrolled out of view. A line of 0 or less is always below
    // first + 1 and so is never shown.
    if (shownLine < first + 1 || shownLine > std::min(first + 1 + onScreen, count)) {
        button.setVisible(false);
        line_component.setVisible(false);
        return;
    }
    button.setVisible(true);
    line_component.setVisible(true);
    int row = line;
    juce::CodeDocument::Position start(ed.document(), std::min(row, count - 1), 0);
    if (line >= count) {
        // The last line itself, from its end.
        row = count - 1;
        const int length = ed.document().getLine(row).trimCharactersAtEnd("\r\n").length();
        start = juce::CodeDocument::Position(ed.document(), row, length);
    }
    // The character bounds carry the gutter, the horizontal scroll and the column.
    const int x = ed.getX() + ed.getCharacterBounds(start).getX();
    const int y = ed.getY() + h * (row - first);
    line_component.setBounds(x, y, ed.getWidth() - x, h);
    // The button is a square of one line height at a fixed x in the container, so horizontal
    // scrolling does not move it.
    button.setBounds(4, y, h, h);
    button.repaint();
    line_component.repaint();
}

void JedCodeAnnotationButtonComponent::paint(juce::Graphics &g) {
    g.setColour(theme_colour("kivwindow_errorbackground"));
    g.fillRect(getLocalBounds().reduced(1));
    const juce::Font font = annotation.container.editor().getFont();
    g.setFont(font);
    g.setColour(theme_colour("kivwindow_errortext"));
    const float w = font.getStringWidthFloat("!");
    g.drawSingleLineText("!", juce::roundToInt(getWidth() / 2.0f - w / 2.0f), int(font.getAscent() + 1));
}

// A click switches the text on or off. The strip stays a visible component either way; its paint()
// returns early while "shown" is false.
void JedCodeAnnotationButtonComponent::mouseUp(const juce::MouseEvent &) {
    shown = !shown;
    annotation.line_component.repaint();
}

void JedCodeAnnotationLineComponent::paint(juce::Graphics &g) {
    if (!annotation.button.shown) return;
    JedCodeEditorComponent &ed = annotation.container.editor();
    const juce::String text = ed.document().getLine(std::max(0, annotation.line - 1));
    const int tab = std::max(1, ed.getTabSize());
    int n = 0;
    for (int i = 0; i < text.length(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') break;
        // Counts columns as drawn, a tab moving to the next multiple of the tab size. With tabs of
        // 4, "\tx = 1;" gives 4 and then 10, so the message area starts 12 character widths in,
        // plus 4 pixels.
        n = text[i] == '\t' ? (n / tab + 1) * tab : n + 1;
    }
    const int f = juce::roundToInt((n + 2) * ed.getCharWidth());
    g.setFont(ed.getFont());
    g.setColour(theme_colour("kivwindow_posttext"));
    const juce::Rectangle<int> area(f + 4, 0, getWidth() - f - 4, getHeight());
    if (annotation.hasDescription)
        g.drawFittedText(annotation.description, area, juce::Justification::centredRight, 1, 0.85f);
    else if (area.getWidth() > 0)
        g.drawFittedText(annotation.message, area, juce::Justification::centredRight, 1, 0.85f);
    // The gradient is filled after the text and its colours are translucent, so it tints the
    // message without covering it. The stops at 0.48 and 0.52 put a nearly sharp break across the
    // middle: on a 20 pixel strip, between 9.6 and 10.4.
    juce::ColourGradient grad(juce::Colour(0xccffffffu), 0, 0, juce::Colour(0x192e2e2eu), 0, float(getHeight()),
                              false);
    grad.addColour(0.48, juce::Colour(0x26c1c1c1u));
    grad.addColour(0.52, juce::Colour(0x192e2e2eu));
    g.setGradientFill(grad);
    g.fillAll();
    g.setColour(juce::Colour(0xffe5e5e5u));
    g.drawHorizontalLine(0, 0.0f, float(getWidth()));
    g.setColour(juce::Colour(0xffd1d1d1u));
    g.drawHorizontalLine(getHeight() - 1, 0.0f, float(getWidth()));
}

// ---- the document holder -----------------------------------------------------------------------------

JedTextEditor::JedTextEditor(void *o, const juce::String *text, symbol *syntax) : owner(o) {
    // A syntax given by the caller wins; otherwise the owner's "syntax" attribute is read, and
    // with no owner the tokeniser is chosen from a null symbol.
    if (!syntax) syntax = o ? object_attr_getsym(o, S("syntax")) : nullptr;
    tokeniser = make_tokeniser(syntax);
    if (text) {
        document.replaceAllContent(*text);
        // Loading goes through the undo manager, so without this an undo would take the loaded
        // text away again. The save point then marks the loaded text as unchanged.
        document.clearUndoHistory();
        document.setSavePoint();
    }
    annotations = std::make_unique<JedCodeAnnotationComponent>(document, tokeniser.get());
    annotations->editor().setOwner(o);
    // Registered only after the initial text is in, so loading it does not reach this object as an
    // edit.
    document.addListener(this);
}

JedTextEditor::~JedTextEditor() {
    document.removeListener(this);
    // The editor inside the annotations refers to the document and the tokeniser, so it must go
    // before either of them.
    annotations.reset();
    tokeniser.reset();
}

void JedTextEditor::updateDirty() {
    if (!owner || !object_is_valid(owner)) return;
    // Only a change is told: every listener of the attribute (the window's title among them) hears it.
    const unsigned char now = document.hasChangedSinceSavePoint() ? 1 : 0;
    if (object_attr_getchar(owner, S("dirty")) != now) object_attr_setchar(owner, S("dirty"), now);
}

void JedTextEditor::markSaved() { document.setSavePoint(); }

// With reset, the new text becomes the saved state: nothing to undo, and the owner's "dirty" set
// to 0. Without it, the replacement is an ordinary edit that can be undone. The caret goes to the
// start in both cases.
void JedTextEditor::replaceText(const juce::String &text, bool reset) {
    document.replaceAllContent(text);
    if (reset) {
        document.clearUndoHistory();
        document.setSavePoint();
        if (owner && object_is_valid(owner)) object_attr_setchar(owner, S("dirty"), 0);
    }
    moveCaret(0);
}

// ---- the status line -------------------------------------------------------------------------------------

juce::String JedLineComponent::leftText() const {
    juce::String text;
    if (mouseLine >= 0)
        text << kiv::utf8_string(symbol_tr(S("Cursor Line"))->name) << ": " << (mouseLine + 1) << "   ";
    if (caretLine >= 0)
        text << kiv::utf8_string(symbol_tr(S("Insertion Point Line"))->name) << ": " << (caretLine + 1);
    return text;
}

juce::String JedLineComponent::errorStatus() const {
    char *status = nullptr;
    // The owner is asked afresh on every call and answers through the pointer passed in. An
    // invalid owner, or one that leaves it null, gives an empty status.
    if (owner_ && object_is_valid(owner_)) object_method(owner_, S("geterrorstatus"), &status);
    return status ? kiv::utf8_string(status) : juce::String();
}

// Gives the x where the status text begins, for drawing and for hit tests alike, so the font here
// has to match the one in paint(). In a width of 400, a text of 120 takes 135 and starts at 265;
// one of 250 would take 265, more than half, and so gets the whole width from 0.
int JedLineComponent::statusStart() const {
    const juce::String status = errorStatus();
    const juce::Font font = shell::interface_font("Regular", 13.0f);
    int s = juce::roundToInt(font.getStringWidthFloat(status)) + 15;
    if (s > getWidth() / 2) s = getWidth();
    return getWidth() - s;
}

void JedLineComponent::paint(juce::Graphics &g) {
    g.fillAll(theme_colour(window_active(this) ? "toolbar_background_active" : "toolbar_background_inactive"));
    g.setColour(theme_colour("jed_linenumber_text"));
    juce::Font font = shell::interface_font("Regular", 13.0f);
    g.setFont(font);
    const juce::String left = leftText();
    if (left.isNotEmpty())
        g.drawText(left, 10, 0, juce::roundToInt(font.getStringWidthFloat(left)) + 5, getHeight(),
                   juce::Justification::centredLeft, true);
    const juce::String status = errorStatus();
    if (status.isNotEmpty()) {
        const int x = statusStart();
        // The underline is set after the left text has been drawn, so only the status shows it, as
        // a link under the mouse.
        font.setUnderline(overStatus);
        g.setFont(font);
        g.drawText(status, x, 0, getWidth() - 15 - x, getHeight(), juce::Justification::centredRight, true);
    }
}

void JedLineComponent::changeListenerCallback(juce::ChangeBroadcaster *) {
    // Typing along a line changes nothing drawn here: only a new line repaints.
    const int line = editor_ ? editor_->editor().getCaretPos().getLineNumber() : -1;
    if (line == caretLine) return;
    caretLine = line;
    repaint();
}

// Events arrive both from this component and from the editor, on which the frame registers it as a
// mouse listener; eventComponent tells them apart. Over the editor it follows the line under the
// mouse, and over itself it tests whether the status can be clicked.
void JedLineComponent::mouseMove(const juce::MouseEvent &e) {
    if (editor_ && e.eventComponent == &editor_->editor()) {
        mouseLine = editor_->editor().getPositionAt(e.x, e.y).getLineNumber();
        repaint();
        return;
    }
    if (e.eventComponent != this) return;
    const bool over = errorStatus().contains("line") && e.x > statusStart();
    setMouseCursor(over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (over != overStatus) {
        overStatus = over;
        repaint();
    }
}

void JedLineComponent::mouseExit(const juce::MouseEvent &) {
    overStatus = false;
    mouseLine = -1;
    repaint();
}

void JedLineComponent::mouseUp(const juce::MouseEvent &e) {
    if (editor_ && e.eventComponent == &editor_->editor()) {
        // A click moves the caret without passing through keyPressed(), which sends the change
        // message, so the caret line is read here directly.
        caretLine = editor_->editor().getCaretPos().getLineNumber();
        repaint();
        return;
    }
    if (e.eventComponent != this) return;
    const std::string status = errorStatus().toStdString();
    const size_t at = status.find("line");
    if (at == std::string::npos || e.x <= statusStart()) return;
    int n = 0;
    if (at + 5 <= status.size() && std::sscanf(status.c_str() + at + 5, "%d", &n) == 1 && owner_)
        object_method(owner_, S("selectline"), reinterpret_cast<void *>(intptr_t(n)));
}

// ---- the frame ----------------------------------------------------------------------------------------------

JedFrameComponent::JedFrameComponent(void *jed, const juce::String *text) : jed_(jed) {
    build(text);
    resized();
}

// The status line is registered on the editor as a raw pointer twice, so both are withdrawn before
// the members are destroyed, in whatever order that happens.
JedFrameComponent::~JedFrameComponent() {
    if (editor_) {
        editor_->editor().removeChangeListener(status_.get());
        editor_->editor().removeMouseListener(status_.get());
    }
}

// The editor comes first because the status line keeps a pointer to it. The find bar is added
// hidden until showFind(). The false given to addMouseListener leaves out events from the editor's
// own children, such as its scroll bars.
void JedFrameComponent::build(const juce::String *text) {
    editor_ = std::make_unique<JedTextEditor>(jed_, text);
    find_ = std::make_unique<kiv::views::FindComponent>(false);
    find_->setOwner(jed_);
    status_ = std::make_unique<JedLineComponent>(jed_, editor_.get());
    addAndMakeVisible(*editor_->annotations);
    addChildComponent(*find_);
    addAndMakeVisible(*status_);
    editor_->editor().addMouseListener(status_.get(), false);
    editor_->editor().addChangeListener(status_.get());
}

// Makes the editor, find bar and status line anew, so the tokeniser is chosen again from the
// owner's "syntax". Only the find bar's visibility is carried over: the old document goes with its
// undo history, and its text is not handed to build().
void JedFrameComponent::rebuild() {
    const bool findShown = find_ && find_->isVisible();
    if (editor_) {
        editor_->editor().removeAllChangeListeners();
        editor_->editor().removeMouseListener(status_.get());
    }
    // The status line goes before the editor it points to, and after its registrations there have
    // been removed.
    status_.reset();
    find_.reset();
    editor_.reset();
    build();
    // Visibility is restored before resized(), which reads it to decide whether to leave room for
    // the bar.
    find_->setVisible(findShown);
    resized();
}

void JedFrameComponent::showFind(bool shown) {
    find_->setVisible(shown);
    // Changing a child's visibility does not lay out the parent, so the editor is moved down or
    // back up here.
    resized();
}

// Stacks the find bar (26 high, when visible), the editor and the status line (20 high). At a
// height of 300 with the bar shown, the editor starts at 26 and gets 254. In a very low frame its
// height stops at 0 instead of going negative.
void JedFrameComponent::resized() {
    const int w = getWidth(), h = getHeight();
    const int f = find_ && find_->isVisible() ? 26 : 0;
    if (find_ && find_->isVisible()) find_->setBounds(0, 0, w, 26);
    if (editor_) editor_->annotations->setBounds(0, f, w, std::max(0, h - f - 20));
    if (status_) status_->setBounds(0, h - 20, w, 20);
}

}  // namespace kiv::editor
