// The code box.
#include "editor/codebox.h"
#include "editor/jed.h"

#include <algorithm>
#include <cstring>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/registration.h"
#include "os/utf8string.h"
#include "data/dictionary.h"

namespace kiv::editor {

namespace {

// Implements the box class that holds a piece of source text and shows it in one editor component
// per patcher view. The views map finds the component of a view, while the order list remembers
// which view came first; the first view's editor serves the edit commands and is where the text is
// read back from. Setting code pushes text out to the open editors, and m_updatecode copies it
// back, which has to happen before saving and before the first view goes. Notifications and
// attribute setters carry zoom, lock state, font, margin and sidebar state to the components. The
// component draws the frame around the editor, turns a click on its button area into a compile
// message and hands other frame presses to its parent.
class_record *g_class = nullptr;
// A name gives the same symbol pointer each time, which is why names are compared with == in this
// code.
symbol *S(const char *s) { return gensym(s); }

// Taken from the order list because the map is sorted by pointer value and cannot tell which view
// came first.
void *first_view(t_codebox *x) { return x->order->empty() ? nullptr : x->order->front(); }

CodeBoxComponent *first_component(t_codebox *x) { return codebox_component(x, first_view(x)); }

// Null while no view is open, so callers have to test it. The box itself can exist, and be saved,
// without an editor.
JedCodeEditorComponent *first_editor(t_codebox *x) {
    CodeBoxComponent *c = first_component(x);
    return c ? &c->textEditor().editor() : nullptr;
}

void load_code(CodeBoxComponent *c, const std::string &code) {
    c->textEditor().replaceText(kiv::utf8_string(code.c_str(), int(code.size())), true);
}

void apply_font(t_codebox *x) {
    JedCodeEditorComponent *e = first_editor(x);
    if (!e) return;
    symbol *name = jbox_get_fontname(&x->box);
    // The clamp keeps a zero or negative size from reaching the font; 0 becomes 0.1.
    const double size = std::clamp(jbox_get_fontsize(&x->box), 0.1, 10000.0);
    juce::Font f = jfont_make(name ? name->name : "<Monospaced>", jbox_get_font_slant(&x->box) ? 1 : 0,
                              jbox_get_font_weight(&x->box) ? 1 : 0, size);
    // Sets the height again, so that it is exactly the box's size whatever jfont_make chose.
    f.setHeight(float(size));
    e->setFont(f);
}

// A sidebar box is always locked. Otherwise the view's own lock counts, except in drawer mode,
// where the text stays editable in a locked view.
bool view_locked(t_codebox *x, void *view) {
    if (x->insidebar) return true;
    return view && object_attr_getlong(view, S("locked")) != 0 && !x->drawermode;
}

// ---- construction ----

void *codebox_new(symbol *, long argc, atom *argv) {
    // A box is made from a dictionary alone; arguments without one give no object.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_codebox *>(object_alloc(g_class));
    if (!x) return nullptr;
    // Cleared before jbox_new, because its failure path frees the object and codebox_free then
    // deletes these pointers. Deleting null does nothing.
    x->views = nullptr;
    x->order = nullptr;
    x->errors = nullptr;
    x->code = nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // Set once jbox_new has succeeded; codebox_free tests it before calling jbox_free.
    x->box.object = x;
    const char *code = nullptr;
    // Without a code entry the text stays null, which differs from an empty string: a new view
    // then loads nothing.
    x->code = dictionary_getstring(d, S("code"), &code) == 0 && code ? new std::string(code) : nullptr;
    x->fontpanel_isfixedwidth = 1;
    x->target = nullptr;
    // These containers must exist before attr_dictionary_process below, since the margin and
    // insidebar setters walk the views map.
    x->views = new std::map<void *, CodeBoxComponent *>;
    x->order = new std::vector<void *>;
    x->errors = new std::vector<dictionary *>;
    // The values set here are defaults. They come before the dictionary's attributes are applied,
    // so that saved ones win.
    x->syntax = S(".js");
    x->margin = 4;
    // The text editor font (the preference jed_fontname), unless the box
    // names its own (read with the box's other font entries).
    if (!dictionary_hasentry(d, S("fontname"))) x->box.fontname = jed_fontname();
    attr_dictionary_process(x, d);
    // Cleared after the attributes are applied, because dirty is an attribute too and a new box
    // has to start unmodified.
    x->dirty = 0;
    x->wheelguard = 0;
    jbox_ready(&x->box);
    return x;
}

// Deletes the map but not the components in it, which belong to their views. The error
// dictionaries are the box's own clones and are freed here.
void codebox_free(t_codebox *x) {
    delete x->code;
    delete x->views;
    delete x->order;
    // The list is still null when construction failed early.
    if (x->errors)
        for (dictionary *d : *x->errors) object_free(d);
    delete x->errors;
    if (x->box.object) jbox_free(&x->box);
}

// ---- views ----

void *m_newpatcherview(t_codebox *x, void *view) {
    if (!view) return nullptr;
    // Attaching to the view brings its attribute changes to m_notify. m_freepatcherview detaches
    // again.
    object_attach_byptr(x, view);
    auto *c = new CodeBoxComponent(x);
    (*x->views)[view] = c;
    // New views go to the end, so the editor that the edit commands act on does not change when a
    // further view opens.
    x->order->push_back(view);
    c->setVisible(true);
    c->setMargin(x->margin);
    c->setInsideBar(x->insidebar != 0);
    c->textEditor().editor().setReadOnly(view_locked(x, view));
    // From here the view owns the component. The pointer travels as an untyped argument, so it is
    // cast to juce::Component first: the class is also an editor listener, and its base parts may
    // lie at different addresses.
    object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    apply_font(x);
    if (x->code) load_code(c, *x->code);
    // Errors reported before this view opened are shown in it as well. The box keeps ownership of
    // the dictionaries.
    for (dictionary *d : *x->errors) c->textEditor().annotations->addAnnotationFromDictionary(d);
    return nullptr;
}

void *m_updatecode(t_codebox *x);

void *m_freepatcherview(t_codebox *x, void *view) {
    juce::Component *c = nullptr;
    object_method(view, S("getcontainedcomponent"), x, &c);
    // The view owns its component; from here on it is not ours to use. The
    // text of the first view is kept first when it is the one going.
    if (view == first_view(x)) m_updatecode(x);
    x->views->erase(view);
    // Removing in place keeps the order of the rest, so the next oldest view becomes the first.
    x->order->erase(std::remove(x->order->begin(), x->order->end(), view), x->order->end());
    object_detach_byptr(x, view);
    // Runs again with the view gone. If no view is left there is no editor to read, and the text
    // stored above stays.
    m_updatecode(x);
    return nullptr;
}

void *m_nothing(t_codebox *) { return nullptr; }

void *m_notifyzoom(t_codebox *x, void *view) {
    if (CodeBoxComponent *c = codebox_component(x, view)) c->setZoom(object_attr_getfloat(view, S("zoomfactor")));
    return nullptr;
}

// Handles the attribute changes that concern the editors, then passes the notification on to
// jbox_notify in each case and returns its result. The sender is the view for zoomfactor, locked
// and rect; a sender without a component here is ignored for those.
void *m_notify(t_codebox *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("zoomfactor")) {
            m_notifyzoom(x, sender);
        } else if (name == S("locked")) {
            if (CodeBoxComponent *c = codebox_component(x, sender))
                // A box inside a sidebar stays read-only whatever the view's state.
                c->textEditor().editor().setReadOnly(view_locked(x, sender));
        } else if (name == S("rect") && x->drawermode && codebox_component(x, sender)) {
            double r[4] = {};
            object_attr_getdouble_array(sender, S("rect"), 4, r);
            // In drawer mode the box fills its view: it takes the view's width and height but sits
            // at the origin. A view rect of 50, 60, 400, 300 gives 0, 0, 400, 300.
            rect box = {0, 0, r[2], r[3]};
            if (object_attr_getlong(sender, S("presentation")))
                jbox_set_presentation_rect(&x->box, &box);
            else
                jbox_set_patching_rect(&x->box, &box);
        } else if (name == S("textcolor")) {
            if (JedCodeEditorComponent *e = first_editor(x)) {
                jrgba c = {x->textcolor[0], x->textcolor[1], x->textcolor[2], x->textcolor[3]};
                e->setColour(juce::CodeEditorComponent::defaultTextColourId, jrgba_to_juce(c));
            }
        } else if (name == S("fontname") || name == S("fontsize") || name == S("fontface")) {
            apply_font(x);
        }
    }
    // The method returns a pointer, so the numeric result is widened to pointer size first.
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_mousewheeldirect(t_codebox *x, void *view, const juce::MouseEvent *e, const juce::MouseWheelDetails *w) {
    CodeBoxComponent *c = codebox_component(x, view);
    if (!c || !e || !w || x->wheelguard) return nullptr;
    // An editor that does not use the wheel movement passes it to its parents, which can lead back
    // here. The guard ends that loop at the second entry.
    x->wheelguard = 1;
    // The event's position is converted to the editor's coordinates, since it arrived relative to
    // another component.
    c->textEditor().editor().mouseWheelMove(e->getEventRelativeTo(&c->textEditor().editor()), *w);
    x->wheelguard = 0;
    return nullptr;
}

// Tells whether a point belongs to the text rather than the frame. In a box of 200 by 200 with
// margin 4, y from 16 to below 184 and x between 4 and 196 count as text. The rectangle comes from
// the presentation or the patching layout, whichever the view shows.
long m_wantsunlockedinteraction(t_codebox *x, void *view, double *pt) {
    rect r = {};
    if (view && object_attr_getlong(view, S("presentation")))
        jbox_get_presentation_rect(&x->box, &r);
    else
        jbox_get_patching_rect(&x->box, &r);
    if (!pt) return 0;
    const double px = pt[0], py = pt[1];
    return (py >= 16 && py < r.height - 16 && px > x->margin && px < r.width - x->margin) ? 1 : 0;
}

long m_continuousfocus(t_codebox *) { return 1; }

void *m_setcode(t_codebox *x, void *string) {
    const char *text = string ? static_cast<const char *>(object_method(string, S("getptr"))) : nullptr;
    delete x->code;
    // A null string object gives empty text, so setting null clears the editors instead of leaving
    // the old text in them.
    x->code = new std::string(text ? text : "");
    for (auto &v : *x->views) load_code(v.second, *x->code);
    return nullptr;
}

// Copies the first editor's text into the box. With no view open it keeps the stored text, so a
// save after closing the views still has it.
void *m_updatecode(t_codebox *x) {
    JedCodeEditorComponent *e = first_editor(x);
    if (!e) return nullptr;
    delete x->code;
    x->code = new std::string(e->document().getAllContent().toStdString());
    return nullptr;
}

void *m_jsave(t_codebox *x, dictionary *d) {
    // Edits live in the editor until they are copied back, so without this call the saved text
    // would be out of date.
    m_updatecode(x);
    if (x->code && d) dictionary_appendstring(d, S("code"), x->code->c_str());
    return nullptr;
}

// The target may have been freed since it was set, so its validity is tested before the message
// goes out.
void *m_compile(t_codebox *x) {
    if (x->target && object_is_valid(x->target)) object_method(x->target, S("compile"));
    return nullptr;
}

void *m_bcut(t_codebox *x) {
    if (auto *e = first_editor(x)) {
        e->cutToClipboard();
        // Closes the undo step, so that what is typed next is undone separately from the cut.
        e->document().newTransaction();
    }
    return nullptr;
}
void *m_bcopy(t_codebox *x) {
    if (auto *e = first_editor(x)) e->copyToClipboard();
    return nullptr;
}
void *m_bpaste(t_codebox *x) {
    if (auto *e = first_editor(x)) e->pasteFromClipboard();
    return nullptr;
}
void *m_selectall(t_codebox *x) {
    if (auto *e = first_editor(x)) e->selectAll();
    return nullptr;
}
void *m_bclear(t_codebox *x) {
    // Removes the selection, if there is one; with none, the editor deletes the character after
    // the caret. The menu offers this command just when something is selected.
    if (auto *e = first_editor(x)) e->deleteForwards(false);
    return nullptr;
}
void *m_bundo(t_codebox *x) {
    if (auto *e = first_editor(x)) e->undo();
    return nullptr;
}
void *m_bredo(t_codebox *x) {
    if (auto *e = first_editor(x)) e->redo();
    return nullptr;
}

// Cut, copy and clear need a selection, paste needs text on the clipboard, and undo and redo ask
// the document's undo manager. An unknown command, or a box without an open view, gives 0.
long m_menuitem_enable(t_codebox *x, symbol *cmd) {
    JedCodeEditorComponent *e = first_editor(x);
    if (!e || !cmd) return 0;
    const std::string c = cmd->name;
    if (c == "bcut" || c == "bcopy" || c == "bclear") return !e->getHighlightedRegion().isEmpty();
    if (c == "bpaste") return juce::SystemClipboard::getTextFromClipboard().isNotEmpty();
    if (c == "selectall") return e->document().getNumCharacters() > 0;
    if (c == "bundo") return e->document().getUndoManager().canUndo();
    if (c == "bredo") return e->document().getUndoManager().canRedo();
    return 0;
}

// Unlike the plain copy command, this acts on the view it is given, which need not be the first.
void *m_copy_forview(t_codebox *x, void *view) {
    if (CodeBoxComponent *c = codebox_component(x, view)) c->textEditor().editor().copyToClipboard();
    return nullptr;
}
void *m_cancopy_forview(t_codebox *x, void *view, long *out) {
    CodeBoxComponent *c = codebox_component(x, view);
    // Writes an answer for an unknown view too, so the caller's variable is set whenever out is
    // given.
    if (out) *out = c && !c->textEditor().editor().getHighlightedRegion().isEmpty() ? 1 : 0;
    return nullptr;
}
void *m_selectall_forview(t_codebox *x, void *view) {
    if (CodeBoxComponent *c = codebox_component(x, view)) c->textEditor().editor().selectAll();
    return nullptr;
}

// The caller may name the editor to paste into as an object argument. It is cast without a check,
// so it must really be a JedCodeEditorComponent. Without one the first editor takes the text.
long m_paste(t_codebox *x, symbol *, long argc, atom *argv, atom *) {
    JedCodeEditorComponent *e = nullptr;
    if (argc > 0 && argv && atom_gettype(argv) == atomtype_obj)
        e = static_cast<JedCodeEditorComponent *>(atom_getobj(argv));
    if (!e) e = first_editor(x);
    if (e) e->pasteText(juce::SystemClipboard::getTextFromClipboard());
    return 0;
}

long m_seterror(t_codebox *x, symbol *, long argc, atom *argv, atom *) {
    if (argc < 1 || !argv || atom_gettype(argv) != atomtype_obj || !atomisdictionary(argv)) return 0;
    // The box keeps its own copy, so the caller can free the dictionary it sent. The copy lives
    // until the errors are cleared or the box is freed.
    dictionary *copy = dictionary_clone(kiv::atom_dictionary(argv));
    if (!copy) return 0;
    for (auto &v : *x->views) v.second->textEditor().annotations->addAnnotationFromDictionary(copy);
    x->errors->push_back(copy);
    return 0;
}

long m_clearerrors(t_codebox *x, symbol *, long, atom *, atom *) {
    // The annotations go before their dictionaries are freed, so no view still shows an entry
    // whose data is gone.
    for (auto &v : *x->views) v.second->textEditor().annotations->clear();
    for (dictionary *d : *x->errors) object_free(d);
    x->errors->clear();
    return 0;
}

// Takes exactly four numbers: start line, start index, end line, end index, counted from 0. Any
// other count does nothing.
long m_highlight_range(t_codebox *x, symbol *, long argc, atom *argv, atom *) {
    JedCodeEditorComponent *e = first_editor(x);
    if (argc != 4 || !argv || !e) return 0;
    juce::CodeDocument &doc = e->document();
    // Forces a line and index into the document. A negative line becomes 0, and a line past the
    // end gives the end of the text. The index is held to the line's length without its line
    // break, so index 10 in a line "abc" gives 3.
    auto position = [&doc](long line, long index) {
        if (line < 0) line = 0;
        if (line >= doc.getNumLines()) return juce::CodeDocument::Position(doc, doc.getNumCharacters());
        const int length = doc.getLine(int(line)).trimCharactersAtEnd("\r\n").length();
        return juce::CodeDocument::Position(doc, int(line), int(std::clamp<long>(index, 0, length)));
    };
    const auto a = position(long(atom_getlong(argv)), long(atom_getlong(argv + 1)));
    const auto b = position(long(atom_getlong(argv + 2)), long(atom_getlong(argv + 3)));
    // An end before the start is not swapped; the selection collapses to the start.
    e->selectRegion(a, b.getPosition() > a.getPosition() ? b : a);
    e->scrollToKeepCaretOnScreen();
    return 0;
}

void *m_clear_highlights(t_codebox *x) {
    for (auto &v : *x->views) {
        auto &e = v.second->textEditor().editor();
        // An empty region at the start drops the selection and also moves the caret there.
        e.selectRegion({e.document(), 0}, {e.document(), 0});
    }
    return nullptr;
}

void *m_repaint(t_codebox *x) {
    for (auto &v : *x->views) v.second->repaint();
    return nullptr;
}

// A number given as a number or as its text (class defaults arrive as text).
long number_of(const atom *a) {
    // Text is read as decimal, so "4" gives 4 and text without a leading number gives 0.
    if (atom_gettype(a) == atomtype_sym) return std::strtol(atom_getsym(a)->name, nullptr, 10);
    return long(atom_getlong(a));
}

kiv_err set_margin(t_codebox *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // The margin is stored unscaled; each component multiplies it by its own zoom.
    x->margin = int32_t(number_of(av));
    for (auto &v : *x->views) v.second->setMargin(x->margin);
    return KIV_ERR_NONE;
}

kiv_err set_insidebar(t_codebox *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const long on = number_of(av) != 0;
    // Nonzero values are all the same state, so changing 1 to 2 does not lay out the views again.
    if (on == (x->insidebar != 0)) return KIV_ERR_NONE;
    x->insidebar = on;
    for (auto &v : *x->views) v.second->setInsideBar(on);
    return KIV_ERR_NONE;
}

}  // namespace

// ---- the component ----

CodeBoxComponent::CodeBoxComponent(t_codebox *box) : box_(box), editor_(std::make_unique<JedTextEditor>(box)) {
    // The annotations component is what gets added and sized, not the editor itself; resized()
    // sets the bounds of the same one.
    addAndMakeVisible(*editor_->annotations);
    editor_->editor().addJedListener(this);
    // The height at zoom 1, from which setZoom computes its sizes.
    baseFontHeight_ = editor_->editor().getFont().getHeight();
}

// The body runs before the members are destroyed, so the editor still exists when the listener is
// removed.
CodeBoxComponent::~CodeBoxComponent() { editor_->editor().removeJedListener(this); }

// Scales from the stored base height and not from the current font, so zooms do not multiply up:
// base 12 at zoom 2 and then 1.5 ends at 18, not 36. A zoom of 0 or less counts as 1.
void CodeBoxComponent::setZoom(double z) {
    zoom_ = z > 0 ? z : 1.0;
    juce::Font f = editor_->editor().getFont();
    f.setHeight(float(baseFontHeight_ * zoom_));
    editor_->editor().setFont(f);
    resized();
    repaint();
}

// The square that hovering, pressing and releasing are tested against, near the bottom left
// corner. At zoom 1 its side is 0.8 * 17 = 13.6, so in a box 200 high it rounds to x 10, y 186 and
// 14 by 14.
juce::Rectangle<int> CodeBoxComponent::buttonArea() const {
    const double z = zoom_, b = 16 * z + 1;
    return juce::Rectangle<double>(10 * z, getHeight() - 0.8 * b, 0.8 * b, 0.8 * b).toNearestInt();
}

// The frame leaves 16 pixels above and below the editor, times the zoom, and the margin at the
// sides. A box of 200 by 200 with margin 4 gives 4, 16, 192, 168. In a sidebar there is no frame
// and the full height is used.
void CodeBoxComponent::resized() {
    const double z = zoom_, m = margin_ * z;
    const int w = getWidth(), h = getHeight();
    juce::Rectangle<int> r = insideBar_ ? juce::Rectangle<double>(m, 0, w - 2 * m, h).toNearestInt()
                                        : juce::Rectangle<double>(m, 16 * z, w - 2 * m, h - 32 * z).toNearestInt();
    // A box smaller than its frame would give negative sizes: 20 high leaves 20 - 32 = -12, which
    // becomes 0.
    editor_->annotations->setBounds(r.getX(), r.getY(), std::max(0, r.getWidth()), std::max(0, r.getHeight()));
}

void CodeBoxComponent::paint(juce::Graphics &g) {
    if (insideBar_) return;
    const float z = float(zoom_), w = float(getWidth()), h = float(getHeight());
    // The bars are one pixel higher than the 16 the layout leaves, so no gap shows at the editor's
    // edge after rounding.
    const float b = 16 * z + 1, r = 10 * z, m = float(margin_) * z;
    jrgba bg = {box_->bgcolor[0], box_->bgcolor[1], box_->bgcolor[2], box_->bgcolor[3]};
    g.setColour(jrgba_to_juce(bg));
    juce::Path bar;
    bar.startNewSubPath(0, b);
    bar.lineTo(0, r);
    bar.quadraticTo(0, 0, r, 0);
    bar.lineTo(w - r, 0);
    bar.quadraticTo(w, 0, w, r);
    bar.lineTo(w, b);
    bar.closeSubPath();
    g.fillPath(bar);
    // The side strips overlap both bars by one zoomed pixel. At zoom 1 and height 200 they run
    // from 16 to 184, while the top bar ends at 17 and the bottom bar starts at 183.
    g.fillRect(juce::Rectangle<float>(0, b - z, m + 1, h - 2 * b + 2 * z));
    g.fillRect(juce::Rectangle<float>(w - m - 1, b - z, m + 1, h - 2 * b + 2 * z));
    g.fillRect(juce::Rectangle<float>(0, h - b, w, b));
    juce::Path outline;
    // The outline goes up the left side, over the rounded top and down the right side. It is not
    // closed, so the bottom edge has no line.
    outline.startNewSubPath(0, h);
    outline.lineTo(0, r);
    outline.quadraticTo(0, 0, r, 0);
    outline.lineTo(w - r, 0);
    outline.quadraticTo(w, 0, w, r);
    outline.lineTo(w, h);
    g.setColour(juce::Colour(0xff555555u).withAlpha(juce::uint8(179)));
    g.strokePath(outline, juce::PathStrokeType(z, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    juce::Font label = jfont_make("<Monospaced>", 0, 1, 12);
    label.setHeight(std::clamp(12.5f * z, 0.1f, 10000.0f));
    g.setFont(label);
    g.setColour(juce::Colour(0xffebeaeeu));
    const float tw = label.getStringWidthFloat("CodeBox");
    // The text rectangle is as high as the box but shifted so that its middle falls in the top
    // bar. At height 200 and zoom 1 it starts at -92, which puts the centre at 8, half of 16.
    g.drawText("CodeBox", juce::Rectangle<float>(w - tw - 5 * z, (16 * z - h) / 2, tw, h),
               juce::Justification::centredLeft, false);
}

void CodeBoxComponent::mouseMove(const juce::MouseEvent &e) {
    if (insideBar_) return;
    const bool over = buttonArea().contains(e.getPosition());
    // Repaints when the pointer enters or leaves the button area, not on each move.
    if (over != overButton_) {
        overButton_ = over;
        repaint();
    }
}

void CodeBoxComponent::mouseExit(const juce::MouseEvent &) {
    if (insideBar_) return;
    overButton_ = false;
    repaint();
}

void CodeBoxComponent::mouseDown(const juce::MouseEvent &e) {
    if (insideBar_) return;
    if (buttonArea().contains(e.getPosition())) {
        // The press just arms the button; the compile message waits for mouseUp.
        buttonPressed_ = true;
        repaint();
        return;
    }
    // A press on the frame selects and moves the box: the box component under us gets it.
    if (juce::Component *parent = getParentComponent()) {
        forwarding_ = true;
        parent->mouseDown(e.getEventRelativeTo(parent));
    }
}

void CodeBoxComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!forwarding_ || insideBar_) return;
    if (juce::Component *parent = getParentComponent()) {
        // The flag is down while the parent handles the drag, so a drag that comes back to this
        // component is not forwarded a second time. It is raised again for the next one.
        forwarding_ = false;
        parent->mouseDrag(e.getEventRelativeTo(parent));
        forwarding_ = true;
    }
}

void CodeBoxComponent::mouseUp(const juce::MouseEvent &e) {
    // Tested before insideBar_, so that a press passed to the parent also gets its release if the
    // box has entered a sidebar meanwhile.
    if (forwarding_) {
        forwarding_ = false;
        if (juce::Component *parent = getParentComponent()) parent->mouseUp(e.getEventRelativeTo(parent));
        return;
    }
    if (insideBar_) return;
    // Compiling needs both the press and the release inside the button area, so sliding off the
    // button cancels it.
    if (buttonPressed_ && buttonArea().contains(e.getPosition()))
        object_method(box_, S("compile"));
    else
        overButton_ = false;
    buttonPressed_ = false;
    repaint();
}

// Ends in the same message as the button, so both ways to compile go through m_compile.
void CodeBoxComponent::compileRequested() { object_method(box_, S("compile")); }

// ---- the class ----

void codebox_settarget(t_codebox *x, void *target) { x->target = target; }

// Accepts a null view because first_view gives one when no view is open, and returns null for a
// view this box is not shown in.
CodeBoxComponent *codebox_component(t_codebox *x, void *view) {
    if (!x || !view) return nullptr;
    auto it = x->views->find(view);
    return it == x->views->end() ? nullptr : it->second;
}

void codebox_classinit() {
    // Makes a repeated call harmless. g_class is set at the very end, so a call that failed to
    // make the class can be tried again.
    if (g_class) return;
    class_record *c = class_new("codebox", as_method(&codebox_new), as_method(&codebox_free),
                                long(sizeof(t_codebox)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_INIT_FONTATTR);
    auto cant = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
    // Methods added this way share one signature: the message name, an argument count and list,
    // and an atom for a result. Those added with cant take their arguments as plain C values.
    auto back = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_gimmeback, 0); };
    cant(&m_newpatcherview, "newpatcherview");
    cant(&m_freepatcherview, "freepatcherview");
    cant(&m_nothing, "patcherview_vis");
    cant(&m_nothing, "patcherview_invis");
    cant(&m_notify, "notify");
    cant(&m_notifyzoom, "notifyzoom");
    cant(&m_mousewheeldirect, "mousewheeldirect");
    cant(&m_wantsunlockedinteraction, "wantsunlockedinteraction");
    cant(&m_continuousfocus, "unlockedinteraction_continuousfocus");
    cant(&m_setcode, "setcode");
    cant(&m_updatecode, "updatecode");
    cant(&m_jsave, "jsave");
    cant(&m_compile, "compile");
    cant(&m_bcut, "bcut");
    cant(&m_bcopy, "bcopy");
    cant(&m_bpaste, "bpaste");
    cant(&m_selectall, "selectall");
    cant(&m_bclear, "bclear");
    cant(&m_bundo, "bundo");
    cant(&m_bredo, "bredo");
    cant(&m_menuitem_enable, "menuitem_enable");
    cant(&m_copy_forview, "copy_forview");
    cant(&m_cancopy_forview, "cancopy_forview");
    cant(&m_selectall_forview, "selectall_forview");
    back(&m_paste, "paste");
    back(&m_seterror, "seterror");
    back(&m_clearerrors, "clearerrors");
    back(&m_highlight_range, "highlight_range");
    cant(&m_clear_highlights, "clear_highlights");
    cant(&m_repaint, "repaint");
    using St = kiv_err (*)(t_codebox *, void *, long, atom *);
    // Without a setter a value is stored straight at the given offset. The margin and insidebar
    // attributes have one because a change must also reach the open components.
    auto attr = [c](const char *name, const char *type, size_t offset, St set = nullptr) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, set ? as_method(set) : nullptr, long(offset)));
    };
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    attr("syntax", "symbol", offsetof(t_codebox, syntax));
    class_attr_addattr_parse(c, S("syntax"), "default", S("symbol"), 0, ".js");
    attr("margin", "int32", offsetof(t_codebox, margin), &set_margin);
    // The default is given as text, which is why number_of accepts a symbol as well as a number.
    class_attr_addattr_parse(c, S("margin"), "default", S("long"), 0, "4");
    // The language and the margin a user chose are saved with the box.
    for (const char *name : {"syntax", "margin"}) class_attr_addattr_parse(c, S(name), "save", S("long"), 0, "1");
    attr("dirty", "char", offsetof(t_codebox, dirty));
    attr("insidebar", "long", offsetof(t_codebox, insidebar), &set_insidebar);
    class_attr_addattr_parse(c, S("insidebar"), "default", S("long"), 0, "0");
    attr("drawermode", "char", offsetof(t_codebox, drawermode));
    class_attr_addattr_parse(c, S("drawermode"), "invisible", S("long"), 0, "1");
    attr("fontpanel_isfixedwidth", "char", offsetof(t_codebox, fontpanel_isfixedwidth));
    class_attr_addattr_parse(c, S("fontpanel_isfixedwidth"), "invisible", S("long"), 0, "1");
    // The two colours differ just in their offset in the box. Each is four doubles in the order
    // red, green, blue, alpha, as paint and m_notify read them.
    for (const char *name : {"textcolor", "bgcolor"}) {
        const size_t offset = std::strcmp(name, "textcolor") == 0 ? offsetof(t_codebox, textcolor)
                                                                   : offsetof(t_codebox, bgcolor);
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                               0, long(offset)));
        class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(name), "save", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(name), "style", S("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, S(name), "category", S("symbol"), 0, "Color");
    }
    // The inner quotes keep the two words together as one value when the text is parsed.
    class_attr_addattr_parse(c, S("textcolor"), "label", S("symbol"), 0, "\"Text Color\"");
    class_attr_addattr_parse(c, S("textcolor"), "preview", S("symbol"), 0, "text_letter");
    class_attr_addattr_parse(c, S("bgcolor"), "label", S("symbol"), 0, "\"Background Color\"");
    class_attr_addattr_parse(c, S("bgcolor"), "preview", S("symbol"), 0, "rect_fill");
    // As parts of 255 these are 125, 127 and 132, an opaque grey with a little more blue.
    class_attr_addattr_parse(c, S("bgcolor"), "default", S("float64"), 0,
                             "0.49019607843137 0.49803921568627 0.51764705882353 1.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv::editor
