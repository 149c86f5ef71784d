// The text window object "jed": attributes, messages, commands, the owner
// protocol, the syntax choice, window rectangles, fonts and errors.
#include "editor/jed.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "editor/codebox.h"
#include "editor/codeeditor.h"
#include "editor/jedfiles.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jfont.h"
#include "kiv/jwind.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/themes.h"
#include "objects/fontpanel.h"
#include "patcher/loading.h"
#include "shell/jwind.h"
#include "data/dictionary.h"

namespace kiv::editor {

// Ties together a window from the shell, a JUCE frame holding the editor, and an optional owner
// object that can take over much of the behaviour. Rectangles, file types, syntax and commands are
// put to the owner first and fall back to the jed's own answer. jed_new_for creates the frame
// before the window; jed_free hands the text to the owner, then frees the window and deletes the
// frame. Remembered rectangles and font defaults are shared by all jeds. ErrorList owns cloned
// error dictionaries, kept so that jed_resyntax can lay the annotations over a rebuilt editor.
struct ErrorList {
    std::vector<dictionary *> items;
    ~ErrorList() {
        for (dictionary *d : items) object_free(d);
    }
};

namespace {

class_record *g_class = nullptr;
symbol *S(const char *s) { return gensym(s); }

// The window rectangles remembered by name for the run, and the font defaults.
std::map<symbol *, std::array<double, 4>> &rect_memory() {
    // Keyed by symbol pointer, which works because gensym gives the same symbol for the same text.
    static std::map<symbol *, std::array<double, 4>> m;
    return m;
}
// Null until a font has been applied or set in the preferences; readers then use "<Monospaced>".
symbol *g_fontname = nullptr;
double g_fontsize = 12.0;

// Maps a file extension to the syntax symbol. The match is exact, including case, and ".cp" shares
// the syntax of ".cpp".
const std::pair<const char *, const char *> k_syntaxes[] = {
    {".cp", ".cpp"}, {".cpp", ".cpp"}, {".js", ".js"}, {".lua", ".lua"}, {".zomexpr", ".zomexpr"}};

bool empty(symbol *s) { return !s || !s->name[0]; }
long lv(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

// An owner's class function called with the owner first; null when it has none.
method owner_fn(t_jed *x, const char *name) {
    // An owner that has been freed counts as having no function, so callers fall back to the jed's
    // own behaviour.
    if (!x->owner || !object_is_valid(x->owner)) return nullptr;
    return object_getmethod(x->owner, S(name));
}

bool fullscreen(t_jed *x) { return x->window && object_attr_getlong(x->window, S("fullscreen")) != 0; }

// Prepares the atoms for an attribute getter. A nonzero result means failure, and the getters then
// return without writing a value.
kiv_err fill(long *ac, atom **av, long n) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    return atom_alloc_array(n, ac, av, &alloc);
}

juce::CodeEditorComponent *code_editor(t_jed *x) {
    JedTextEditor *e = jed_editor(x);
    return e ? &e->editor() : nullptr;
}

bool editor_has_focus(t_jed *x) {
    juce::Component *ed = code_editor(x);
    juce::Component *f = juce::Component::getCurrentlyFocusedComponent();
    // The focus may sit in a child of the editor, so both the editor and its descendants count.
    return ed && f && (f == ed || ed->isParentOf(f));
}

// ---- window rectangles ------------------------------------------------------------------

void read_rect(t_jed *x, double *r) {
    // Tries the owner, then the window, then the stored rectangle; a nonzero answer means r has
    // been filled. An owner of class nbl.gl.slab is not asked, even if it has a getrect function.
    if (method m = owner_fn(x, "getrect"); m && std::strcmp(object_classname(x->owner)->name, "nbl.gl.slab") != 0)
        if (method_as<long (*)(void *, t_jed *, double *)>(m)(x->owner, x, r)) return;
    if (x->window && object_method(x->window, S("getrect"), r)) return;
    std::copy(x->rect, x->rect + 4, r);
}

void read_windowrect(t_jed *x, double *r) {
    if (method m = owner_fn(x, "getwindowrect"))
        if (method_as<long (*)(void *, t_jed *, double *)>(m)(x->owner, x, r)) return;
    // The full order is therefore the owner's getwindowrect, the owner's getrect, the window and
    // x->rect.
    read_rect(x, r);
}

}  // namespace

void jed_remember_rect(t_jed *x, symbol *name) {
    // A full-screen rectangle is not stored, since it would replace the normal size under that
    // name.
    if (empty(name) || fullscreen(x)) return;
    double r[4];
    read_windowrect(x, r);
    rect_memory()[name] = {r[0], r[1], r[2], r[3]};
}

namespace {
void remember_rect(t_jed *x, symbol *name) { jed_remember_rect(x, name); }

void restore_rect(t_jed *x) {
    if (!x->window || fullscreen(x)) return;
    // The title wins over the file name: with title "a" and file "b", the rectangle stored under
    // "a" is used and "b" is not looked up.
    symbol *name = !empty(x->title) ? x->title : x->filename;
    if (empty(name)) return;
    auto it = rect_memory().find(name);
    if (it == rect_memory().end()) return;
    double r[4] = {it->second[0], it->second[1], it->second[2], it->second[3]};
    if (method m = owner_fn(x, "setwindowrect"))
        if (method_as<long (*)(void *, t_jed *, double *)>(m)(x->owner, x, r)) return;
    object_method(x->window, S("setrect"), r);
}

// ---- fonts ----------------------------------------------------------------------------------

void apply_font(t_jed *x) {
    JedTextEditor *e = jed_editor(x);
    if (!e) return;
    // Face 0 is plain, 1 bold, 2 italic and 3 both, so 3 sets slant and weight together.
    const long slant = (x->fontface == 2 || x->fontface == 3) ? 1 : 0;
    const long weight = (x->fontface == 1 || x->fontface == 3) ? 1 : 0;
    const char *family = x->fontname ? x->fontname->name : "<Monospaced>";
    e->editor().setFont(jfont_make(family, slant, weight, x->fontsize));
    // The font applied last becomes the default for the next window: after one jed changes to size
    // 14, a new one starts at 14, and the preference getters report it too.
    if (x->fontname) g_fontname = x->fontname;
    g_fontsize = x->fontsize;
}

// ---- showing ----------------------------------------------------------------------------------

void jed_vis(t_jed *x) {
    if (!x->window) return;
    // Without a title nothing is restored here, although restore_rect itself would fall back to
    // the file name.
    if (!empty(x->title)) restore_rect(x);
    object_method(x->window, S("vis"));
    x->visible = 1;
    // JUCE expects a component to be showing when it takes the keyboard focus.
    if (auto *ed = code_editor(x); ed && ed->isShowing()) ed->grabKeyboardFocus();
}

void jed_invis(t_jed *x) {
    if (x->window && x->visible) {
        object_method(x->window, S("invis"));
        x->visible = 0;
    }
}

// Either shows the jed's own window or, if the option is on and the file's path can be worked out,
// passes the file to the external editor. In the second case x is freed, so the caller must not
// use it afterwards.
void jed_openwindow(t_jed *x) {
    char full[4096];
    if (app_options().useexternaleditor && !empty(x->filename) &&
        path_topotentialname(x->path, x->filename->name, full, 1) == 0 && x->window) {
        object_method(x->window, S("openexternaleditor"));
        remember_rect(x, x->title);
        object_free(x);
        return;
    }
    jed_vis(x);
}

void jed_close(t_jed *x) {
    // Must come before the freeing, because the rectangle may have to be read from the window.
    remember_rect(x, x->title);
    object_free(x);
}

// Asks the window to close, whereas jed_close frees the jed directly.
void jed_wclose(t_jed *x) {
    if (x->window) object_method_typed(x->window, S("close"), 0, nullptr, nullptr);
}

void jed_okclose(t_jed *x, char *prompt, short *answer) {
    // The default answer is written first so that the owner's okclose can replace it.
    if (answer) *answer = x->scratch ? 3 : 0;
    if (method m = owner_fn(x, "okclose")) method_as<void (*)(void *, char *, short *)>(m)(x->owner, prompt, answer);
}

void *jed_getwind(t_jed *x, void **out) {
    if (out) *out = x->window;
    return x->window;
}

void jed_getcomponent(t_jed *x, juce::Component **out) {
    if (out) *out = x->frame;
}

long jed_filename_msg(t_jed *x, const char *name, short path) {
    if (!x) return -1;
    x->filename = gensym(name ? name : "");
    x->path = path;
    // Goes through the attribute so that set_title runs and restores the rectangle remembered for
    // this name. The file name is written directly, which avoids a second restore.
    object_attr_setsym(x, S("title"), x->filename);
    return 0;
}

long jed_getpath(t_jed *x, short *out) {
    if (!out) return -1;
    *out = x->path;
    return 0;
}

long jed_getdeftype(t_jed *x, uint32_t *out) {
    if (!out) return -1;
    if (method m = owner_fn(x, "getdeftype")) return method_as<long (*)(void *, uint32_t *)>(m)(x->owner, out);
    *out = type_code("TEXT");
    return 0;
}

// The buffer must hold at least 5 bytes for ".txt" and its terminator when the owner does not
// answer.
long jed_getdefext(t_jed *x, char *out) {
    if (!out) return -1;
    if (method m = owner_fn(x, "getdefext")) return method_as<long (*)(void *, char *)>(m)(x->owner, out);
    std::strcpy(out, ".txt");
    return 0;
}

// Without an owner's answer, a one-entry list is allocated and left to the caller; nothing here
// frees it.
long jed_gettypelist(t_jed *x, short *count, uint32_t **types) {
    if (!count || !types) return -1;
    if (method m = owner_fn(x, "gettypelist"))
        return method_as<long (*)(void *, short *, uint32_t **)>(m)(x->owner, count, types);
    *types = static_cast<uint32_t *>(sysmem_newptr(sizeof(uint32_t)));
    if (!*types) return -1;
    **types = type_code("TEXT");
    *count = 1;
    return 0;
}

void jed_fontinfochanged(t_jed *x) {
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    // The font panel fills in the new values, which go into the fields before apply_font reads
    // them from there.
    fontpanel_getobjectfont(x, &name, &size, &face);
    x->fontname = name;
    x->fontsize = size;
    x->fontface = char(face);
    apply_font(x);
}

void jed_geterrorstatus(t_jed *x, char **out) {
    if (x->owner && object_is_valid(x->owner)) object_method(x->owner, S("geterrorstatus"), out);
}

void jed_errorstatuschanged(t_jed *x) {
    if (x->frame) x->frame->statusLine().repaint();
}

// ---- selecting ------------------------------------------------------------------------------

void jed_selectline(t_jed *x, long n) {
    JedTextEditor *e = jed_editor(x);
    if (!e) return;
    juce::CodeDocument &doc = e->document;
    const int lines = doc.getNumLines();
    if (lines <= 0) return;
    // Lines are counted from 1 in the message and from 0 in the document: 3 means index 2, while 0
    // and negative numbers select the first line.
    const int index = n > 0 ? int(n - 1) : 0;
    if (index < lines) {
        juce::String text = doc.getLine(index);
        // The line ending is left out of the selection.
        const int len = text.trimCharactersAtEnd("\r\n").length();
        // The first move sets the fixed end of the selection and the second extends it, by 1000
        // characters at most.
        e->editor().moveCaretTo(juce::CodeDocument::Position(doc, index, 0), false);
        e->editor().moveCaretTo(juce::CodeDocument::Position(doc, index, std::min(1000, len)), true);
    } else {
        // Past the last line, the caret goes to the end of the document with nothing selected.
        juce::CodeDocument::Position end(doc, doc.getNumCharacters());
        e->editor().moveCaretTo(end, false);
        e->editor().moveCaretTo(end, true);
    }
    e->editor().scrollToKeepCaretOnScreen();
}

void jed_scroll(t_jed *x, long a, long b) {
    JedTextEditor *e = jed_editor(x);
    if (!e) return;
    const long to = std::max(a, b - a);
    e->editor().selectRegion(juce::CodeDocument::Position(e->document, int(a)),
                             juce::CodeDocument::Position(e->document, int(to)));
    e->editor().scrollToKeepCaretOnScreen();
}

// ---- errors ---------------------------------------------------------------------------------------

long jed_seterror(t_jed *x, symbol *, long argc, atom *argv, atom *) {
    if (argc < 1 || !argv || atom_gettype(argv) != atomtype_obj || !atomisdictionary(argv)) return 0;
    // Cloned so that the caller keeps its own dictionary. The copy goes into x->errors, which
    // frees it, and is there to annotate the editor again after a syntax change. Arguments that
    // are not a dictionary are ignored.
    dictionary *copy = dictionary_clone(kiv::atom_dictionary(argv));
    if (!copy) return 0;
    if (JedTextEditor *e = jed_editor(x)) e->annotations->addAnnotationFromDictionary(copy);
    x->errors->items.push_back(copy);
    return 0;
}

long jed_clearerrors(t_jed *x, symbol *, long, atom *, atom *) {
    // The annotations go before the dictionaries they were made from. A new empty list then takes
    // the old one's place, because jed_seterror and jed_resyntax use x->errors without a null
    // test.
    if (JedTextEditor *e = jed_editor(x)) e->annotations->clear();
    delete x->errors;
    x->errors = new ErrorList;
    return 0;
}

// ---- find -----------------------------------------------------------------------------------------

void select_found(t_jed *x, int p, int n) {
    JedTextEditor *e = jed_editor(x);
    e->editor().selectRegion(juce::CodeDocument::Position(e->document, p),
                             juce::CodeDocument::Position(e->document, p + n));
    e->editor().scrollToKeepCaretOnScreen();
    if (e->editor().isShowing()) e->editor().grabKeyboardFocus();
}

void find_next(t_jed *x) {
    JedTextEditor *e = jed_editor(x);
    if (!e || !x->frame) return;
    const juce::String what = x->frame->findBar().getText();
    if (what.isEmpty()) return;
    const juce::String text = e->wholeText();
    // Searches from the caret, then wraps to the start; case matters. In "ab ab" with the caret at
    // 2, "ab" is found at 3; from 5 nothing follows, so the search returns to 0.
    int p = text.indexOf(e->caretPosition(), what);
    if (p < 0) p = text.indexOf(what);
    if (p >= 0) select_found(x, p, what.length());
}

void find_prev(t_jed *x) {
    JedTextEditor *e = jed_editor(x);
    if (!e || !x->frame) return;
    const juce::String what = x->frame->findBar().getText();
    if (what.isEmpty()) return;
    const juce::String text = e->wholeText();
    const int caret = e->caretPosition();
    // Stops one short of the caret so that a match just selected is not found again. In "ab ab"
    // with the second match selected, the caret is at 5 and "ab a" is searched, giving 0. From
    // there nothing precedes, so the search wraps to the last match.
    int p = caret > 0 ? text.substring(0, caret - 1).lastIndexOf(what) : -1;
    if (p < 0) p = text.lastIndexOf(what);
    if (p >= 0) select_found(x, p, what.length());
}

void jed_findnext_msg(t_jed *x) { find_next(x); }
void jed_findprev_msg(t_jed *x) { find_prev(x); }
void jed_finddone(t_jed *x) {
    if (x->frame) x->frame->showFind(false);
}
// Answers find bar messages that need no action in a text window.
void jed_nothing(t_jed *) {}

// ---- commands ---------------------------------------------------------------------------------------

void copy_selection(t_jed *x, bool remove) {
    if (auto *ed = code_editor(x)) {
        if (remove)
            ed->cutToClipboard();
        else
            ed->copyToClipboard();
    }
}

// Pastes the clipboard into the given code editor (or this jed's own).
void paste_into(t_jed *x, JedCodeEditorComponent *ed) {
    if (!ed) ed = jed_editor(x) ? &jed_editor(x)->editor() : nullptr;
    if (ed) ed->pasteText(juce::SystemClipboard::getTextFromClipboard());
}

void *cmd_cut(t_jed *x, symbol *, void *, void *, void *) {
    copy_selection(x, true);
    return nullptr;
}
void *cmd_copy(t_jed *x, symbol *, void *, void *, void *) {
    copy_selection(x, false);
    return nullptr;
}
void *cmd_paste(t_jed *x, symbol *, void *editor, void *, void *) {
    paste_into(x, static_cast<JedCodeEditorComponent *>(editor));
    return nullptr;
}
void *cmd_selectall(t_jed *x, symbol *, void *, void *, void *) {
    if (auto *ed = code_editor(x)) ed->selectAll();
    return nullptr;
}
void *cmd_undo(t_jed *x, symbol *, void *, void *, void *) {
    if (auto *ed = code_editor(x)) ed->undo();
    return nullptr;
}
void *cmd_redo(t_jed *x, symbol *, void *, void *, void *) {
    if (auto *ed = code_editor(x)) ed->redo();
    return nullptr;
}
void *cmd_windsave(t_jed *x, symbol *, void *, void *, void *) {
    return x->window ? object_method(x->window, S("save")) : nullptr;
}
void *cmd_windsaveas(t_jed *x, symbol *, void *, void *, void *) {
    return x->window ? object_method(x->window, S("saveas")) : nullptr;
}
void *cmd_showinfinder(t_jed *x, symbol *, void *, void *, void *) {
    if (x->window) object_method(x->window, S("showinfinder"));
    return nullptr;
}
void *cmd_openexternaleditor(t_jed *x, symbol *, void *, void *, void *) {
    if (!x->window) return nullptr;
    object_method(x->window, S("openexternaleditor"));
    remember_rect(x, x->title);
    // x is gone after this. jed_command touches only its own locals and rv once the handler
    // returns, and has to stay that way.
    object_free(x);
    return nullptr;
}
void *cmd_find(t_jed *x, symbol *, void *, void *, void *) {
    if (!x->frame) return nullptr;
    x->frame->showFind(true);
    x->frame->findBar().focusAndSelectAll(true);
    return nullptr;
}
void *cmd_findnext(t_jed *x, symbol *, void *, void *, void *) {
    find_next(x);
    return nullptr;
}
void *cmd_findprev(t_jed *x, symbol *, void *, void *, void *) {
    find_prev(x);
    return nullptr;
}
long en_always(t_jed *, symbol *) { return 1; }
long en_selection(t_jed *x, symbol *) {
    auto *ed = code_editor(x);
    return editor_has_focus(x) && ed && !ed->getHighlightedRegion().isEmpty();
}
// Needs both the focus in the editor and text on the clipboard.
long en_paste(t_jed *x, symbol *) {
    return editor_has_focus(x) && juce::SystemClipboard::getTextFromClipboard().isNotEmpty();
}
long en_focus(t_jed *x, symbol *) { return editor_has_focus(x); }
long en_undo(t_jed *x, symbol *) {
    JedTextEditor *e = jed_editor(x);
    return editor_has_focus(x) && e && e->document.getUndoManager().canUndo();
}
long en_redo(t_jed *x, symbol *) {
    JedTextEditor *e = jed_editor(x);
    return editor_has_focus(x) && e && e->document.getUndoManager().canRedo();
}
// The window decides, for showing the file in the finder as well as for opening the external
// editor.
long en_external(t_jed *x, symbol *) {
    return x->window && lv(object_method(x->window, S("externaleditor_enabled"))) != 0;
}

struct Command {
    const char *name;
    void *(*fn)(t_jed *, symbol *, void *, void *, void *);
    long (*enabler)(t_jed *, symbol *);
};
// This table drives both registration in jed_classinit and dispatch in jed_command, so a new row
// is enough to add a command.
const Command k_commands[] = {
    {"cut", cmd_cut, en_selection},         {"copy", cmd_copy, en_selection},
    {"paste", cmd_paste, en_paste},         {"clr", cmd_cut, en_selection},
    {"selectall", cmd_selectall, en_focus}, {"undo", cmd_undo, en_undo},
    {"redo", cmd_redo, en_redo},            {"windsave", cmd_windsave, en_always},
    {"windsaveas", cmd_windsaveas, en_always}, {"showinfinder", cmd_showinfinder, en_external},
    {"openexternaleditor", cmd_openexternaleditor, en_external}, {"find", cmd_find, en_always},
    {"findnext", cmd_findnext, en_always},  {"findprev", cmd_findprev, en_always},
};

const Command *command_of(symbol *s) {
    for (const Command &c : k_commands)
        if (s == S(c.name)) return &c;
    return nullptr;
}

// The owner's answer read as a whole number; a symbol that is no number warns and counts as 0.
long result_number(const atom &rv) {
    switch (atom_gettype(&rv)) {
        case atomtype_long: return long(atom_getlong(&rv));
        case atomtype_float: return long(atom_getfloat(&rv));
        case atomtype_sym: {
            const char *text = atom_getsym(&rv)->name;
            long long n = 0;
            // Reads leading digits, so "12abc" counts as 12. Fractions in the float case above are
            // cut off, so 0.5 counts as 0 and the jed's own command still runs.
            if (std::sscanf(text, "%lld", &n) == 1) return long(n);
            object_warn(nullptr, "%s: bad number", text);
            return 0;
        }
        default: return 0;
    }
}

// The command dispatcher: the owner first, then the jed's own command.
long jed_command(t_jed *x, symbol *s, long argc, atom *argv, atom *rv) {
    const Command *c = command_of(s);
    if (!c) return 0;
    if (x->owner && object_is_valid(x->owner) && object_getmethod(x->owner, s)) {
        atom result;
        // Preset to 0, so an owner that leaves the result alone has not taken the command. A
        // nonzero answer ends it here, and rv is then not written.
        atom_setlong(&result, 0);
        object_method_typed(x->owner, s, argc, argv, &result);
        if (result_number(result) != 0) return 0;
    }
    void *arg = argc > 0 && argv && atom_gettype(argv) == atomtype_obj ? atom_getobj(argv) : nullptr;
    void *r = c->fn(x, s, arg, nullptr, nullptr);
    if (rv) atom_setlong(rv, lv(r));
    return 0;
}

long jed_updatecommand(t_jed *x, symbol *cmd) {
    if (x->owner && object_is_valid(x->owner) && object_getmethod(x->owner, S("updatecommand"))) {
        // The owner's answer counts only if it also sets handled; otherwise the jed's own enabler
        // decides.
        long handled = 0;
        void *answer = object_method(x->owner, S("updatecommand"), cmd, &handled);
        if (handled) return lv(answer);
    }
    const Command *c = command_of(cmd);
    if (!c) return object_commandenabled(x, cmd);  // the font panel's commands
    return c->enabler ? c->enabler(x, cmd) : 0;
}

// ---- attributes -----------------------------------------------------------------------------------

symbol *sym_value(long ac, atom *av) {
    if (ac < 1 || !av) return S("");
    if (atom_gettype(av) == atomtype_sym) return atom_getsym(av);
    if (atom_gettype(av) == atomtype_obj && atom_getobj(av) && object_classname(atom_getobj(av)) == S("string")) {
        const char *text = static_cast<const char *>(object_method(atom_getobj(av), S("getptr")));
        return gensym(text ? text : "");
    }
    return S("");
}

// Showing runs even when the window is already visible, which restores a remembered rectangle and
// takes the focus again.
kiv_err set_visible(t_jed *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    if (atom_getlong(av))
        jed_vis(x);
    else if (x->visible)
        jed_invis(x);
    return KIV_ERR_NONE;
}
kiv_err set_filename(t_jed *x, void *, long ac, atom *av) {
    x->filename = sym_value(ac, av);
    restore_rect(x);
    return KIV_ERR_NONE;
}
kiv_err set_title(t_jed *x, void *, long ac, atom *av) {
    x->title = sym_value(ac, av);
    restore_rect(x);
    return KIV_ERR_NONE;
}
kiv_err get_syntax(t_jed *x, void *, long *ac, atom **av) {
    if (fill(ac, av, 1)) return KIV_ERR_GENERIC;
    // Worked out afresh on each read instead of taken from x->syntax, which holds the syntax
    // stored when the frame was last built or the attribute was set.
    atom_setsym(*av, jed_choosesyntax(x));
    return KIV_ERR_NONE;
}
kiv_err set_syntax(t_jed *x, void *, long ac, atom *av) {
    // Stores the symbol without rebuilding the editor; jed_resyntax does the rebuilding.
    x->syntax = ac > 0 && av && atom_gettype(av) == atomtype_sym ? atom_getsym(av) : S("");
    return KIV_ERR_NONE;
}
kiv_err get_wind(t_jed *x, void *, long *ac, atom **av) {
    if (fill(ac, av, 1)) return KIV_ERR_GENERIC;
    atom_setobj(*av, x->window);
    return KIV_ERR_NONE;
}
kiv_err get_filepath(t_jed *x, void *, long *ac, atom **av) {
    if (fill(ac, av, 1)) return KIV_ERR_GENERIC;
    symbol *result = x->filename ? x->filename : S("");
    char full[4096];
    // Only a negative path is resolved to a full name. With path 0, as in a new jed, or if
    // resolving fails, the answer is the plain file name.
    if (x->path < 0 && !empty(x->filename) && path_topotentialname(x->path, x->filename->name, full, 0) == 0)
        result = gensym(full);
    atom_setsym(*av, result);
    return KIV_ERR_NONE;
}
kiv_err get_rect4(t_jed *x, long *ac, atom **av, bool window) {
    if (fill(ac, av, 4)) return KIV_ERR_GENERIC;
    double r[4];
    if (window)
        read_windowrect(x, r);
    else
        read_rect(x, r);
    for (int i = 0; i < 4; ++i) atom_setfloat(*av + i, r[i]);
    *ac = 4;
    return KIV_ERR_NONE;
}
kiv_err get_rect(t_jed *x, void *, long *ac, atom **av) { return get_rect4(x, ac, av, false); }
kiv_err get_windowrect(t_jed *x, void *, long *ac, atom **av) { return get_rect4(x, ac, av, true); }
kiv_err set_rect(t_jed *x, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = atom_getfloat(av + i);
    bool handled = false;
    if (method m = owner_fn(x, "setrect")) handled = method_as<long (*)(void *, t_jed *, double *)>(m)(x->owner, x, r);
    // When the owner has taken the rectangle, a copy is kept in x->rect as well. set_windowrect
    // differs: it returns at once and keeps no copy.
    if (handled || !x->window)
        std::copy(r, r + 4, x->rect);
    else
        object_method(x->window, S("setrect"), r);
    return KIV_ERR_NONE;
}
kiv_err set_windowrect(t_jed *x, void *, long ac, atom *av) {
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = atom_getfloat(av + i);
    if (method m = owner_fn(x, "setwindowrect"))
        if (method_as<long (*)(void *, t_jed *, double *)>(m)(x->owner, x, r)) return KIV_ERR_NONE;
    if (x->window)
        object_method(x->window, S("setrect"), r);
    else
        std::copy(r, r + 4, x->rect);
    return KIV_ERR_NONE;
}
void refresh_colours(t_jed *x, symbol *, short, atom *) {
    if (JedTextEditor *e = jed_editor(x)) e->editor().updateColours();
}
// Stores no colour. jed_new_for links this attribute to the theme colour jed_background, so a set
// serves as a signal to read the colours again, after the current event.
kiv_err set_dummycolor(t_jed *x, void *, long, atom *) {
    defer_low(x, as_method(&refresh_colours), nullptr, 0, nullptr);
    return KIV_ERR_NONE;
}

// ---- preferences -----------------------------------------------------------------------------------

kiv_err pref_fontname_get(void *, void *, long *ac, atom **av) {
    if (fill(ac, av, 1)) return KIV_ERR_GENERIC;
    atom_setsym(*av, g_fontname ? g_fontname : S("<Monospaced>"));
    return KIV_ERR_NONE;
}
kiv_err pref_fontname_set(void *, void *, long ac, atom *av) {
    symbol *s = sym_value(ac, av);
    // Names starting with "<", such as "<Monospaced>", are placeholders and pass unchecked.
    // Another name must be an installed family, or the default family replaces it. Open windows
    // keep their font; new ones read this value.
    if (s->name[0] != '<' && !jfont_family_exists(s->name)) s = jfont_default_family();
    g_fontname = s;
    return KIV_ERR_NONE;
}
kiv_err pref_fontsize_get(void *, void *, long *ac, atom **av) {
    if (fill(ac, av, 1)) return KIV_ERR_GENERIC;
    atom_setfloat(*av, g_fontsize);
    return KIV_ERR_NONE;
}
kiv_err pref_fontsize_set(void *, void *, long ac, atom *av) {
    if (ac > 0 && av) g_fontsize = atom_getfloat(av);
    return KIV_ERR_NONE;
}

// ---- construction and freeing ---------------------------------------------------------------------

void *jed_construct(symbol *, long argc, atom *argv) {
    void *owner = argc > 0 && argv && atom_gettype(argv) == atomtype_obj ? atom_getobj(argv) : nullptr;
    long flags = argc > 1 && argv ? long(atom_getlong(argv + 1)) : 0;
    return jed_new(owner, flags);
}

void jed_free(t_jed *x) {
    jed_invis(x);
    if (x->owner && object_is_valid(x->owner) && x->frame) {
        // The text lives in the frame, so it has to be taken before the frame is deleted below.
        const juce::String text = jed_editor(x)->wholeText();
        const size_t n = text.getNumBytesAsUTF8();
        if (sysmem_handle *h = sysmem_newhandle(n + 1)) {
            // Copies the terminating zero too, while edclose is told the length without it: "abc"
            // is 4 bytes in the handle and n = 3.
            std::memcpy(h->data, text.toRawUTF8(), n + 1);
            object_method(x->owner, S("edclose"), h, reinterpret_cast<void *>(intptr_t(n)), x);
            // The handle is freed as soon as edclose returns, so an owner must copy what it wants
            // to keep.
            sysmem_freehandle(h);
        } else {
            object_error(nullptr, "jed_free: error allocating memory");
        }
    }
    if (x->window) {
        // The window goes before the frame, the reverse of the order in which they were made.
        object_free(x->window);
        x->window = nullptr;
    }
    delete x->frame;
    x->frame = nullptr;
    object_unregister(x);
    delete x->errors;
    x->errors = nullptr;
}

}  // namespace

// Gives null for a null jed or one without a frame, so most callers test the result before using
// it.
JedTextEditor *jed_editor(t_jed *x) { return x && x->frame ? x->frame->textEditor() : nullptr; }

bool is_jed(void *x) { return x && g_class && object_is_valid(x) && object_classname(x) == S("jed"); }

symbol *jed_choosesyntax(t_jed *x) {
    if (x->owner && object_is_valid(x->owner) && object_getmethod(x->owner, S("getsyntax"))) {
        symbol *answer = nullptr;
        object_method(x->owner, S("getsyntax"), &answer, x);
        // A non-null answer from the owner is final, even if it is the empty symbol.
        if (answer) return answer;
    }
    if (!empty(x->filename)) {
        // Takes the part from the last dot on: "a.b.cp" gives ".cp" and so the ".cpp" syntax,
        // while "notes.txt" matches nothing and gives the empty symbol.
        const char *dot = std::strrchr(x->filename->name, '.');
        const std::string ext = dot ? std::string(dot).substr(0, 63) : std::string();
        for (const auto &p : k_syntaxes)
            if (ext == p.first) return S(p.second);
    }
    return S("");
}

void jed_resyntax(t_jed *x) {
    symbol *now = jed_choosesyntax(x);
    // Nothing is rebuilt while the syntax stays the same, which also keeps the undo history.
    if (now == x->syntax || !x->frame) return;
    x->syntax = now;
    // Saved first because rebuild replaces the editor together with its document. Font, text and
    // annotations must then be put back, since the new editor starts without them.
    const juce::String text = jed_editor(x)->wholeText();
    x->frame->rebuild();
    apply_font(x);
    jed_editor(x)->replaceText(text, true);
    // Cleared after the text is back, because inserting text makes the document's listener update
    // the dirty state.
    x->dirty = 0;
    for (dictionary *d : x->errors->items) jed_editor(x)->annotations->addAnnotationFromDictionary(d);
}

t_jed *jed_new(void *owner, long flags) { return jed_new_for(owner, flags, nullptr); }

t_jed *jed_new_for(void *owner, long flags, const char *filename, const juce::String *text) {
    jed_classinit();
    auto *x = static_cast<t_jed *>(object_alloc(g_class));
    if (!x) return nullptr;
    object_register(S("nobox"), symbol_unique(), x);
    x->fontpanel_isfixedwidth = 1;
    x->owner = owner;
    x->window = nullptr;
    x->filename = S("");
    x->title = S("");
    x->syntax = S("");
    x->errors = new ErrorList;
    // A window made for a file is built for the file's syntax at once.
    if (filename) x->filename = gensym(filename);
    x->syntax = jed_choosesyntax(x);
    x->frame = new JedFrameComponent(x, text);
    // The name was set only so that the syntax could be chosen from it. It is empty again here, so
    // a caller that opens a file has to set name and path afterwards.
    x->filename = S("");
    x->rect[0] = 0;
    x->rect[1] = 0;
    x->rect[2] = 640;
    x->rect[3] = 480;
    x->path = 0;
    x->dirty = x->visible = x->scratch = 0;
    x->fontname = g_fontname ? g_fontname : S("<Monospaced>");
    x->fontsize = g_fontsize;
    x->fontface = 0;
    // Made after the frame and the fields above, because the window is given x and may ask it for
    // them.
    x->window = shell::jwind_new(x);
    jcolor_linkcolor(x, S("jed_background"), S("dummycolor"));
    apply_font(x);
    x->frame->setSize(640, 480);
    // Bit 0 of flags leaves the window hidden, so that the caller can finish setting it up first.
    if (!(flags & 1)) jed_vis(x);
    return x;
}

t_jed *jed_newtext() {
    // Created hidden so that the title is set before the window appears.
    t_jed *x = jed_new(nullptr, 1);
    if (!x) return nullptr;
    object_attr_setsym(x, S("title"), jwind_nextuntitled());
    jed_vis(x);
    return x;
}

symbol *jed_fontname() { return g_fontname ? g_fontname : S("<Monospaced>"); }

void jed_reset_for_tests() {
    rect_memory().clear();
    g_fontname = nullptr;
    g_fontsize = 12.0;
}

void jed_classinit() {
    // Makes repeated calls harmless, which jed_new_for relies on by calling this each time.
    if (g_class) return;
    class_record *c = class_new("jed", as_method(&jed_construct), as_method(&jed_free),
                                long(sizeof(t_jed)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_obexoffset_set(c, long(offsetof(t_jed, obex)));
    auto cant = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
    cant(&jed_vis, "vis");
    cant(&jed_invis, "invis");
    cant(&jed_openwindow, "openwindow");
    cant(&jed_close, "close");
    cant(&jed_wclose, "wclose");
    cant(&jed_okclose, "okclose");
    cant(&jed_getwind, "getwind");
    cant(&jed_getcomponent, "getcomponent");
    cant(&jed_filename_msg, "filename");
    cant(&jed_getpath, "getpath");
    cant(&jed_getdeftype, "getdeftype");
    cant(&jed_getdefext, "getdefext");
    cant(&jed_gettypelist, "gettypelist");
    cant(&jed_updatecommand, "updatecommand");
    cant(&jed_fontinfochanged, "fontinfochanged");
    cant(&jed_geterrorstatus, "geterrorstatus");
    cant(&jed_errorstatuschanged, "errorstatuschanged");
    cant(&jed_selectline, "selectline");
    class_addmethod(c, as_method(&jed_scroll), "scroll", atomtype_long, atomtype_long, 0);
    class_addmethod(c, as_method(&jed_seterror), "seterror", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&jed_clearerrors), "clearerrors", atomtype_gimmeback, 0);
    cant(&jed_findnext_msg, "findnextclicked");
    // Return in the find bar does the same as its next button.
    cant(&jed_findnext_msg, "findreturnkeypressed");
    cant(&jed_findprev_msg, "findprevclicked");
    cant(&jed_finddone, "finddoneclicked");
    for (const char *n : {"findselectallclicked", "findtextchanged", "findresults1clicked", "findresults2clicked"})
        cant(&jed_nothing, n);
    jedfiles_addmethods(c);
    // Each command gets its own handler and enabler, but they share jed_command as dispatcher,
    // which is where the owner is asked first.
    for (const Command &cmd : k_commands)
        class_addcommand(c, as_method(cmd.fn), as_method(cmd.enabler),
                         as_method(&jed_command), S(cmd.name));

    using G = kiv_err (*)(t_jed *, void *, long *, atom **);
    using St = kiv_err (*)(t_jed *, void *, long, atom *);
    auto attr = [c](const char *name, const char *type, size_t offset, long flags = 0, G get = nullptr,
                    St set = nullptr) {
        class_addattr(c, attr_offset_new(name, S(type), flags, get ? as_method(get) : nullptr,
                                         set ? as_method(set) : nullptr, long(offset)));
    };
    attr("dirty", "char", offsetof(t_jed, dirty));
    attr("visible", "char", offsetof(t_jed, visible), 0, G(nullptr), St(&set_visible));
    attr("filename", "symbol", offsetof(t_jed, filename), 0, G(nullptr), St(&set_filename));
    attr("syntax", "symbol", offsetof(t_jed, syntax), 0, G(&get_syntax), St(&set_syntax));
    attr("title", "symbol", offsetof(t_jed, title), 0, G(nullptr), St(&set_title));
    // Reads and writes the same field as "visible", but without a setter, so setting it neither
    // shows nor hides the window.
    attr("listwindow", "char", offsetof(t_jed, visible));
    attr("wind", "object", offsetof(t_jed, window), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER, G(&get_wind),
         St(nullptr));
    attr("scratch", "char", offsetof(t_jed, scratch));
    attr("filepath", "symbol", offsetof(t_jed, filename), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
         G(&get_filepath), St(nullptr));
    attr("fontname", "symbol", offsetof(t_jed, fontname));
    attr("fontsize", "float64", offsetof(t_jed, fontsize));
    attr("fontface", "char", offsetof(t_jed, fontface));
    attr("fontpanel_isfixedwidth", "char", offsetof(t_jed, fontpanel_isfixedwidth));
    // The Fonts window edits a text window's own font (the attributes above).
    fontpanel_class_addattributes(c);
    auto array = [c](const char *name, size_t offset, G get, St set) {
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, get ? as_method(get) : nullptr,
                                               set ? as_method(set) : nullptr, 0, long(offset)));
    };
    array("rect", offsetof(t_jed, rect), G(&get_rect), St(&set_rect));
    // Shares its storage with "rect"; the two differ in their getters and setters.
    array("windowrect", offsetof(t_jed, rect), G(&get_windowrect), St(&set_windowrect));
    array("dummycolor", offsetof(t_jed, dummycolor), G(nullptr), St(&set_dummycolor));
    class_register(S("nobox"), c);
    // Set only after the class is complete and registered. Before that, is_jed answers false for
    // every object.
    g_class = c;
    codebox_classinit();
    preferences_define("jed_fontname", "symbol", "Text Editor Font", "font", "Font", 0,
                       as_method(&pref_fontname_get), as_method(&pref_fontname_set), 0);
    preferences_define("jed_fontsize", "float64", "Text Editor Font Size", nullptr, "Font", 0,
                       as_method(&pref_fontsize_get), as_method(&pref_fontsize_set), 0);
}

}  // namespace kiv::editor
