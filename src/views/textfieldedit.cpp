// In-place editing of a box's text: the text field component over the box's
// text area, its editor's key rules, and the end of an edit that retypes the
// box through the patcher's controller (one undo step).
#include "views/canvas/textfieldcomponent.h"

#include "boxes/box.h"
#include "app/preferences.h"
#include "boxes/undo.h"
#include "graphics/graphics.h"
#include "kiv/jfont.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "os/utf8string.h"

namespace kiv::views {
namespace {

symbol *S(const char *t) { return gensym(t); }

// Guards the optional messages in this file: a null or freed object, or one whose class lacks the
// method, gives false, so callers can pass a box or view that may be absent without a check of
// their own.
bool has(void *o, const char *m) { return o && object_is_valid(o) && zgetfn(o, S(m)); }

// Shift counts as a modifier here, so Shift+Tab is not plain. Shift+Return still passes in
// keyPressed, because the shift flag has been stripped from the key by then.
bool plain_mods(const juce::ModifierKeys &m) { return !(m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown()); }

juce::Colour colour_of(const double c[4]) {
    auto byte = [](double v) { return juce::uint8(std::clamp(v, 0.0, 1.0) * 255); };
    return juce::Colour(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

// The class of the box's object ("newobj", "message", "comment", ...).
symbol *box_class(jbox *b) { return b ? object_classname(b) : nullptr; }

// Decides whether endByKey looks the box up again after the edit. A null box has a null class,
// which matches none of the three.
bool retypable_class(jbox *b) {
    symbol *c = box_class(b);
    return c == S("newobj") || c == S("message") || c == S("comment");
}

}  // namespace

// ---- the editor ----------------------------------------------------------------------------------------

TextfieldTextEditor::TextfieldTextEditor(BoxComponent *o, TextfieldComponent *f, void *completionowner)
    : CompletingTextEditor(completionowner), owner(o), field(f) {}

// A key passes through fixed stages: the completion list, the box's filter, the Return and Tab
// rules that can end the edit, and only then the text editor itself. The filter runs before the
// rules, so they judge the key as the box changed it.
bool TextfieldTextEditor::keyPressed(const juce::KeyPress &pressed) {
    jbox *b = owner->getBox();
    void *tf = b ? kiv::box_textfield(b) : nullptr;
    // Up, Down and Tab steer a showing completion list.
    if (popup() && popup()->isVisible() && popup()->hasList()) {
        const int code = pressed.getKeyCode();
        if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::tabKey)
            return CompletingTextEditor::keyPressed(pressed);
    }
    juce::KeyPress key = pressed;
    // The box may change or refuse the key.
    if (!owner->filterKey(key)) return true;
    bool wantsreturn = tf && textfield_get_wantsreturn(tf);
    const bool wantstab = tf && textfield_get_wantstab(tf);
    const bool shift = key.getModifiers().isShiftDown();
    if (key.getKeyCode() == juce::KeyPress::returnKey && shift) {
        // Shift+Return is a Return that, outside object boxes, does what
        // the field's setting does not.
        key = juce::KeyPress(juce::KeyPress::returnKey, key.getModifiers().withoutFlags(juce::ModifierKeys::shiftModifier),
                             key.getTextCharacter());
        // In a message box that does not want returns, Shift+Return flips this to true and the key
        // goes on to the editor as a line break. In an object box it stays false, so Shift+Return
        // ends the edit just as Return does.
        if (box_class(b) != S("newobj")) wantsreturn = !wantsreturn;
    }
    const int code = key.getKeyCode();
    const bool plain = plain_mods(key.getModifiers());
    if (plain && ((code == juce::KeyPress::returnKey && !wantsreturn) || (code == juce::KeyPress::tabKey && !wantstab))) {
        // Ending the edit destroys this editor, so nothing of it may be touched between this call
        // and the return.
        field->endByKey(code == juce::KeyPress::returnKey, shift);
        return true;
    }
    // A key inserts its own character directly; what a command key inserts
    // (a paste) goes through insertTextAtCaret at nesting 0, key by key.
    const bool typed = !key.getModifiers().isCtrlDown() && !key.getModifiers().isCommandDown();
    // While nesting is above 0, insertTextAtCaret inserts directly. Without this a typed character
    // would come back from insertTextAtCaret as a new key press, which would insert again, without
    // end.
    if (typed) nesting++;
    juce::Component::SafePointer<TextfieldTextEditor> alive(this);
    const bool used = CompletingTextEditor::keyPressed(key);
    if (typed) nesting--;
    // The editor tells its listeners later; the box hears every key at once.
    if (alive) field->textEditorTextChanged(*this);
    return used;
}

// Has two routes: a direct insertion, or one key press per character when the text arrives during
// a keyboard event that is not itself a typed character.
void TextfieldTextEditor::insertTextAtCaret(const juce::String &text) {
    eventcontext *ec = eventcontext_get();
    if (nesting > 0 || !ec || ec->variant != eventvariant_keyboard) {
        juce::Component::SafePointer<TextfieldTextEditor> alive(this);
        juce::TextEditor::insertTextAtCaret(text);
        // At a higher nesting the surrounding keyPressed reports the change once the key is done,
        // so only an outermost insertion reports it here.
        if (alive && nesting == 0) field->textEditorTextChanged(*this);
        return;
    }
    // Text inserted while a key is handled (a paste) goes through the key
    // rules character by character, so the box's key filter sees each one.
    juce::Component::SafePointer<TextfieldTextEditor> alive(this);
    // A character can end the edit, and the editor goes with it. Pasting "a", a line break and "b"
    // into a field that does not want returns types the "a", ends the edit at the break and drops
    // the "b".
    for (juce::juce_wchar ch : text) {
        if (!alive) return;
        // The keys are built without modifiers, so keyPressed treats them as typed and raises
        // nesting, and their own insertion takes the direct route. A letter gets its upper-case
        // key code but keeps its character: "a" is sent as code "A" with text "a".
        if (ch == '\t') keyPressed(juce::KeyPress(juce::KeyPress::tabKey, 0, '\t'));
        else if (ch == '\n' || ch == '\r') keyPressed(juce::KeyPress(juce::KeyPress::returnKey, 0, '\r'));
        else if (ch == ' ') keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, 0, ' '));
        else keyPressed(juce::KeyPress(int(juce::CharacterFunctions::toUpperCase(ch)), 0, ch));
    }
}

// The base class goes first because it moves the caret to the pressed place, which
// reportPressOnChar then reads.
void TextfieldTextEditor::mouseDown(const juce::MouseEvent &e) {
    juce::Component::SafePointer<TextfieldTextEditor> alive(this);
    CompletingTextEditor::mouseDown(e);
    if (alive) field->reportPressOnChar();
}

// ---- the component -------------------------------------------------------------------------------------

TextfieldComponent::TextfieldComponent(BoxComponent *o, void *tf) : owner(o), textfield(tf) {
    setMouseCursor(juce::MouseCursor::IBeamCursor);
    // Until beginEdit turns clicks on, they fall through to what lies beneath; endEdit restores
    // this state.
    setInterceptsMouseClicks(false, false);
}

TextfieldComponent::~TextfieldComponent() {
    if (editor) editor->removeListener(this);
    editor.reset();
}

// The field's margins are in unzoomed units and are scaled here, while the box's own margin is
// already in pixels. With bounds 100 wide, a box margin of 1, left 4, right 5 and zoom 2, right is
// cut to 2, x is 1 + 8 = 9 and the width is 98 - 12 = 86.
juce::Rectangle<int> TextfieldComponent::textArea() const {
    double left = 0, top = 0, right = 0, bottom = 0;
    if (textfield) textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    if (right >= 3) right -= 3;
    const double zoom = owner->getTransform() ? owner->getTransform()->scale : 1.0;
    const int m = owner->marginPixels();
    auto r = owner->getLocalBounds().reduced(m);
    // Margins larger than the box still leave an area of at least one pixel each way.
    return juce::Rectangle<int>(r.getX() + int(left * zoom), r.getY() + int(top * zoom),
                                std::max(1, r.getWidth() - int((left + right) * zoom)),
                                std::max(1, r.getHeight() - int((top + bottom) * zoom)));
}

// Opens the editor over the box, or just refocuses the one already open. The key is optional: it
// is the press that started the edit and is replayed into the new editor.
void TextfieldComponent::beginEdit(const juce::KeyPress *key) {
    if (editor) {
        editor->grabKeyboardFocus();
        return;
    }
    jbox *b = owner->getBox();
    PatcherComponent *canvas = owner->getCanvas();
    void *view = canvas ? canvas->getView() : nullptr;
    // The box itself answers `autocompletion` (an object box does, for its class names).
    editor = std::make_unique<TextfieldTextEditor>(owner, this, kiv::autocompletion_owner(b));
    editor->setIndents(0, 0);
    editor->setBorder({});
    addAndMakeVisible(editor.get());
    editor->addListener(this);
    setInterceptsMouseClicks(true, true);
    // Loads font, colours and text before the selection or caret is set, since both depend on the
    // text being there.
    refresh();
    if (textfield && textfield_get_selectallonedit(textfield)) editor->selectAll();
    else editor->setCaretPosition(editor->getTotalNumChars());
    if (isShowing()) editor->grabKeyboardFocus();
    // Must be cleared before the opening key is replayed, or the change made by that key would be
    // forgotten and endEdit would treat the edit as unchanged.
    changed = false;
    // A Return that opened the edit is not replayed, because in a field that does not want returns
    // it would end the edit at once.
    if (key && key->getKeyCode() != juce::KeyPress::returnKey) editor->keyPressed(*key);
    if (textfield) object_method(textfield, S("seteditview"), view);
    if (canvas) {
        // One box per canvas is edited at a time. The other edit ends before this box is
        // registered, so its clean-up finds itself still registered and cannot clear the new
        // entry.
        if (BoxComponent *other = canvas->getEditingBox(); other && other != owner) other->endTextEditing();
        canvas->setEditingBox(owner);
    }
}

void TextfieldComponent::refresh(void *fromview) {
    if (!editor) return;
    // While updating is set, textEditorTextChanged ignores changes, so loading the text is not
    // mistaken for typing. Font and colours are applied before the text so that newly set text
    // takes them on.
    const juce::ScopedValueSetter<bool> quiet(updating, true);
    applyAttributes();
    editor->setBounds(getLocalBounds());
    applyFont();
    applyColours();
    applyText(fromview);
}

// Without a text field the editor falls back to writable, wrapped, scrolling with the cursor and
// aligned to the top left.
void TextfieldComponent::applyAttributes() {
    void *tf = textfield;
    editor->setReadOnly(tf && textfield_get_readonly(tf));
    editor->setMultiLine(true, tf ? textfield_get_wordwrap(tf) != 0 : true);
    editor->setReturnKeyStartsNewLine(!(editor->popup() && editor->popup()->isVisible()));
    editor->setPopupMenuEnabled(false);
    // Which Tabs get this far is decided in keyPressed: a plain Tab arrives only if the field
    // wants tabs.
    editor->setTabKeyUsedAsCharacter(true);
    editor->setScrollbarsShown(false);
    editor->setScrollToShowCursor(tf ? textfield_get_autoscroll(tf) != 0 : true);
    const int j = tf ? textfield_get_justification(tf) : 0;
    // Right (2) wins over centred (4), and bottom (0x10) over centred (0x20); with neither bit set
    // the result is left or top. For example, 0x24 centres the text both ways.
    int flags = (j & 2) ? juce::Justification::right : (j & 4) ? juce::Justification::horizontallyCentred : juce::Justification::left;
    flags |= (j & 0x10) ? juce::Justification::bottom : (j & 0x20) ? juce::Justification::verticallyCentred : juce::Justification::top;
    if (editor->getJustificationType().getFlags() != flags) editor->setJustification(juce::Justification(flags));
}

void TextfieldComponent::applyFont() {
    // The font the box draws its text with (name, size, face and underline
    // from the box and its style), scaled by the view's zoom.
    jbox *b = owner->getBox();
    const double zoom = owner->getTransform() ? owner->getTransform()->scale : 1.0;
    // Stays in use when there is no box or it yields no font: 12 units high times the zoom, so 18
    // at zoom 1.5.
    juce::Font font(juce::Font::getDefaultMonospacedFontName(), float(12 * zoom), juce::Font::plain);
    if (jfont *f = b ? jbox_createfont(b) : nullptr) {
        font = f->font.withHeight(float(f->font.getHeight() * zoom));
        // The created font belongs to this method. Its JUCE font has been copied by now, so it can
        // be destroyed.
        jfont_destroy(f);
    }
    // Caret and selection are saved and put back around the font change. Only one is restored,
    // because setting the caret clears a selection and setting a selection moves the caret.
    const auto caret = editor->getCaretPosition();
    const auto selection = editor->getHighlightedRegion();
    editor->applyFontToAllText(font);
    if (!selection.isEmpty()) editor->setHighlightedRegion(selection);
    else editor->setCaretPosition(caret);
    if (void *view = owner->getCanvas() ? owner->getCanvas()->getView() : nullptr; has(view, "commandupdate"))
        object_method(view, S("commandupdate"));
}

void TextfieldComponent::applyColours() {
    jbox *b = owner->getBox();
    double c[4] = {0, 0, 0, 1};
    // The box's own display colour comes first, then the text field's; with neither, the text is
    // opaque black. The caret follows the text colour unless the box supplies another.
    if (has(b, "gettextdisplaycolor")) {
        object_method(b, S("gettextdisplaycolor"), c);
    } else if (textfield) {
        jrgba t{0, 0, 0, 1};
        textfield_get_textcolor(textfield, &t);
        c[0] = t.red, c[1] = t.green, c[2] = t.blue, c[3] = t.alpha;
    }
    const juce::Colour text = colour_of(c);
    juce::Colour caret = text;
    if (has(b, "getcaretcolor")) {
        double k[4] = {0, 0, 0, 1};
        object_method(b, S("getcaretcolor"), k);
        caret = colour_of(k);
    }
    // A light selection under dark text, a dark one under light text.
    const juce::Colour selection = text.getBrightness() > 0.6f ? juce::Colour(0xff3a5a8c) : juce::Colour(0xffb4d2f0);
    // The editor keeps a colour with each run of text, so the text already present has to be
    // recoloured as well as the default for later typing.
    editor->setColour(juce::TextEditor::textColourId, text);
    editor->applyColourToAllText(text);
    editor->setColour(juce::CaretComponent::caretColourId, caret);
    editor->setColour(juce::TextEditor::highlightColourId, selection);
    editor->setColour(juce::TextEditor::highlightedTextColourId, text);
    // Background and outlines are fully transparent, so the box's own drawing shows behind the
    // text.
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::white.withAlpha(0.0f));
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
}

void TextfieldComponent::applyText(void *fromview) {
    if (!textfield || !has(textfield, "getptr_forview")) return;
    const char *t = static_cast<const char *>(object_method(textfield, S("getptr_forview"), fromview));
    if (!t) return;
    const juce::String text = kiv::utf8_string(t);
    // Equal text is left alone, so a refresh does not disturb the editor for nothing; the false
    // argument suppresses the change message.
    if (editor->getText() != text) editor->setText(text, false);
    // Read back from the editor and not copied from the argument, because textEditorTextChanged
    // compares against getText(); a difference made in storing the text would otherwise look like
    // typing.
    reported = editor->getText();
}

// A negative length means up to the end. With 10 characters, start 4 and length 3 select 4..7,
// length -1 selects 4..10, and start 12 gives the empty range 10..10.
void TextfieldComponent::setSelection(long start, long length) {
    if (!editor) return;
    const int n = editor->getTotalNumChars();
    const int s = int(std::clamp<long>(start, 0, n));
    const int e = length < 0 ? n : int(std::clamp<long>(start + length, s, n));
    editor->setHighlightedRegion({s, e});
}

void TextfieldComponent::setCaretPosition(long index) {
    if (editor) editor->setCaretPosition(int(std::max<long>(0, index)));
}

void TextfieldComponent::insertText(const juce::String &text) {
    if (!editor) return;
    // Insertion replaces the selection, so the given text becomes the whole content instead of
    // being added to it.
    editor->selectAll();
    editor->insertTextAtCaret(text);
    editor->setCaretPosition(editor->getTotalNumChars());
}

void TextfieldComponent::textEditorTextChanged(juce::TextEditor &) {
    if (updating || !editor) return;
    // Reported at once by the editor's own hooks, and again later by the
    // editor's listener call: each text is handled once.
    if (editor->getText() == reported) return;
    reported = editor->getText();
    jbox *b = owner->getBox();
    PatcherComponent *canvas = owner->getCanvas();
    // The capture has to precede the settext below, which already changes the box. The flag also
    // tells endEdit that there is something to commit.
    if (!changed) {
        changed = true;
        // The first change opens the typing step: the controller keeps the
        // box as it was for the undo.
        if (textfield && object_attr_getlong(textfield, S("editwhenunlocked")) && canvas && canvas->getPatcher())
            if (void *c = jpatcher_get_controller(canvas->getPatcher())) jpatchercontroller_capturebox(c, b);
    }
    if (has(b, "settext")) {
        // Kept in a local because the raw UTF-8 pointer is valid only as long as this string
        // lives. The whole text is sent on each change, not the difference.
        const juce::String text = editor->getText();
        object_method(b, S("settext"), text.toRawUTF8());
    }
    // The editor is tested again because the box's settext handler may have ended the edit.
    if (editor && editor->popup() && editor->popup()->isVisible()) editor->popup()->placeBelowEditor();
}

void TextfieldComponent::textEditorFocusLost(juce::TextEditor &) {
    // A click in the completion list takes the focus without ending the edit.
    if (editor && editor->popup() && editor->popup()->isVisible() &&
        editor->popup()->isParentOf(juce::Component::getCurrentlyFocusedComponent()))
        return;
    endEdit();
}

// Ends the edit and, in an unlocked patcher with a box that can be retyped, hands the keyboard
// back to the canvas. Return also selects the resulting box; Tab does not.
void TextfieldComponent::endByKey(bool isreturn, bool shift) {
    PatcherComponent *canvas = owner->getCanvas();
    jbox *b = owner->getBox();
    jpatcher *p = canvas ? canvas->getPatcher() : nullptr;
    const bool unlocked = canvas && !canvas->isLocked();
    if (!unlocked || !p || !retypable_class(b)) {
        owner->endTextEditing();
        return;
    }
    // Retyping may replace the box: find it again through a reference.
    dictionary *ref = jpatcher_makeobjectref(p, b);
    const bool objectbox = box_class(b) == S("newobj");
    // After the edit ends, only locals may be used: this component can be gone, and the canvas is
    // reached through this pointer.
    juce::Component::SafePointer<PatcherComponent> safecanvas(canvas);
    owner->endTextEditing();  // may delete this component
    if (!safecanvas) {
        if (ref) object_free(ref);
        return;
    }
    if (isreturn && ref) {
        if (void *now = jpatcher_resolveobjectref(p, ref))
            if (BoxComponent *bc = safecanvas->findBoxComponent(now)) safecanvas->getSelectedBoxSet().selectOnly(bc);
    }
    if (ref) object_free(ref);
    (void)objectbox, (void)shift;
    safecanvas->grabKeyboardFocus();
}

// Works in a strict order: take over a last unreported change, settle the completion list, tear
// down the editor and its registrations, and commit last, since the commit can replace the box.
void TextfieldComponent::endEdit() {
    // Taking down the list or the editor can move the focus and call this again; the flag makes
    // that inner call return.
    if (!editor || ending) return;
    const juce::ScopedValueSetter<bool> once(ending, true);
    // A change the editor has not reported yet still counts.
    textEditorTextChanged(*editor);
    if (!editor) return;
    jbox *b = owner->getBox();
    PatcherComponent *canvas = owner->getCanvas();
    void *view = canvas ? canvas->getView() : nullptr;
    // An offered completion is taken as typed.
    if (auto *pop = editor->popup(); pop && pop->isVisible()) pop->dismiss();
    // Detached first, so destroying the editor cannot report a focus loss back here.
    editor->removeListener(this);
    editor.reset();
    owner->setEditingTextFlag(false);
    setInterceptsMouseClicks(false, false);
    if (canvas && canvas->getEditingBox() == owner) canvas->setEditingBox(nullptr);
    if (textfield) object_method(textfield, S("seteditview"), nullptr);
    owner->repaint();
    // An edit without changes does not reach the controller, so it adds no undo step; the box is
    // merely told that the edit is over.
    if (!changed) {
        if (has(b, "entertext")) object_method(b, S("entertext"));
        return;
    }
    changed = false;
    // From here on the box may be replaced, and this component deleted with it.
    void *tf = textfield;
    const bool locked = !canvas || canvas->isLocked();
    bool fixwidth = false;
    if (!locked) {
        // Alt held at the end reverses the choice: with the preference and the field both on, Alt
        // turns fixing off, and with either off it turns it on. In a locked patcher it stays off
        // whatever is held.
        fixwidth = app_options().autofixwidth && tf && textfield_get_autofixwidth(tf);
        if (juce::ModifierKeys::currentModifiers.isAltDown()) fixwidth = !fixwidth;
    }
    jpatcher *p = canvas ? canvas->getPatcher() : nullptr;
    void *controller = p ? jpatcher_get_controller(p) : nullptr;
    // Fields edited while unlocked go to the controller, which may retype the box; other fields
    // just send the box its "enter" message.
    if (tf && object_attr_getlong(tf, S("editwhenunlocked")) && controller) {
        eventcontext_begin(eventkind_ui, eventvariant_entertext, 0, p);
        jpatchercontroller_entertext(controller, view, b, fixwidth ? 1 : 0);
        eventcontext_end();
    } else if (has(b, "enter")) {
        object_method(b, S("enter"));
    }
    if (has(view, "updatefind")) object_method(view, S("updatefind"));
}

// Tells the box which character and word the press hit. In "foo bar2" with the caret at 5, the
// character is "a" and the word is "bar2"; at 3 the character is the space, but the word is "foo",
// because the scan to the left finds letters.
void TextfieldComponent::reportPressOnChar() {
    if (!editor) return;
    jbox *b = owner->getBox();
    const juce::String text = editor->getText();
    const int n = text.length();
    const int caret = editor->getCaretPosition();
    // A caret after the last character reports that last character, and empty text reports 0, so
    // the index stays in range.
    juce::juce_wchar ch = n == 0 ? 0 : text[std::min(caret, n - 1)];
    // The word around the caret: letters and digits.
    int s = std::min(caret, n), e = std::min(caret, n);
    while (s > 0 && juce::CharacterFunctions::isLetterOrDigit(text[s - 1])) s--;
    while (e < n && juce::CharacterFunctions::isLetterOrDigit(text[e])) e++;
    const juce::String word = text.substring(s, e);
    if (has(b, "mousedownonchar"))
        object_method(b, S("mousedownonchar"), reinterpret_cast<void *>(intptr_t(caret)),
                      reinterpret_cast<void *>(intptr_t(ch)), gensym(word.toRawUTF8()));
    if (editor && editor->popup() && editor->popup()->isVisible()) editor->popup()->refreshForText(false);
}

void TextfieldComponent::resized() {
    if (!editor) return;
    editor->setBounds(getLocalBounds());
    // Restyling is not typing, so change reports are held back while font and colours are applied
    // again.
    const juce::ScopedValueSetter<bool> quiet(updating, true);
    applyFont();
    applyColours();
}

void TextfieldComponent::mouseDown(const juce::MouseEvent &) {}
void TextfieldComponent::mouseUp(const juce::MouseEvent &) {}

}  // namespace kiv::views
