// The `markup` box: hypertext in the mark-up language, shown in each patcher
// view by a MarkupComponent; clicked links send their target out of the
// outlet, to a listener, or as a message to a named receiver.
//
// Links come from patch content, so a link never reaches a receiver whose name
// begins with "#" (the runtime's own), and reaches `kiv` only with a message
// that the message bar may send too; a refused link is reported as an error of
// the box and nothing of it runs.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/jbox.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/string.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/typedvalue.h"
#include "objects/markup.h"
#include "patcher/errorlink.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// One view's component; the box owns it, the view's box component shows it.
struct MarkupView {
    // Borrowed, and serves as the key by which m_freepatcherview finds the entry to erase.
    void *view;
    std::unique_ptr<MarkupComponent> component;
};

// The memory comes from object_alloc, which runs no C++ constructors, so the text, the definitions
// and the views are held by pointer: made with new, deleted in markup_free.
struct t_markup {
    jbox box;
    void *outlet;
    long border;
    std::string *text;  // null: never set
    jrgba textcolor, linkcolor, bgcolor;
    // Clicks go here only when listenermessage is set as well; otherwise they leave by the outlet.
    void *listener;
    symbol *listenermessage;
    // 0 is left, 1 centred and 2 right, in the order of the attribute's enumvals.
    long justification;
    char linkunderline, linkbold, preservehref, noviewport, evaluatehref;
    MarkupDefinitions *definitions;
    std::vector<MarkupView> *views;  // oldest first; the newest gets the renders
};

// Set as the last step of markup_classinit, so a non-null value also means that the class is
// registered.
class_record *g_class = nullptr;

void markup_action(t_markup *x, const char *target);

// Null while the box has no view, so every caller has to check the result.
MarkupComponent *newest(t_markup *x) {
    return x->views && !x->views->empty() ? x->views->back().component.get() : nullptr;
}

// The buffer that atom_gettext hands back is copied and freed here. No atoms, or a failed
// conversion, give an empty string, which callers can't tell from an empty text.
std::string atoms_text(long argc, atom *argv, long flags) {
    long size = 0;
    char *text = nullptr;
    if (argc <= 0 || !argv || atom_gettext(argc, argv, &size, &text, flags) != KIV_ERR_NONE || !text) return {};
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// Any value other than 1 or 2 counts as left. MarkupLayout::setJustification maps the numbers the
// same way, and the two must agree.
juce::Justification hypertext_justification(long j) {
    return j == 1 ? juce::Justification::horizontallyCentred
                  : j == 2 ? juce::Justification::right : juce::Justification::left;
}

// Parses the stored text afresh into the newest view. Without a view or a text it does nothing;
// m_newpatcherview renders once a view turns up. The component has to be set first, because the
// background and the justification are passed on to it at once.
void render_now(t_markup *x) {
    MarkupComponent *c = newest(x);
    if (!c || !x->text) return;
    MarkupLayout layout;
    layout.setComponent(c);
    layout.setBackground(x->bgcolor);
    layout.setJustification(x->justification);
    // Only recorded by the layout: initParsing turns it into the bottom entry of the font stack,
    // so it has to come before that call. A font size of 0 or less falls back to 12.
    layout.setInitialFont(x->box.fontname ? x->box.fontname : S(""), long(x->box.fontsize > 0 ? x->box.fontsize : 12),
                          x->textcolor);
    layout.setLinkStyle(x->linkbold != 0, x->linkunderline != 0, x->linkcolor);
    // This also empties the view, so the runs that parse() appends replace those of the last
    // render.
    layout.initParsing(x->text->c_str(), x->definitions);
    const bool ok = layout.parse();
    // Done after a failed parse too: the runs appended before the error stay in the view and need
    // positions.
    c->relayout();
    c->repaint();
    if (!ok) {
        object_error(x, "parsing error at line %ld: %s", layout.errorLine(), layout.errorText());
        // The source is posted as it was parsed, with the wrapper element that initParsing adds,
        // so the reported line can be found in it.
        object_post(x, "text: %s", layout.source().c_str());
        return;
    }
    jbox_redraw(&x->box);
}

// Gives render_now the signature that a deferred method is called with; the symbol and the atoms
// are not used.
void *render_deferred(t_markup *x, symbol *, long, atom *) {
    render_now(x);
    return nullptr;
}

// Components live on the main thread: a render asked for elsewhere runs there.
void render(t_markup *x) {
    if (systhread_ismainthread())
        render_now(x);
    else
        defer_low(x, as_method(&render_deferred), nullptr, 0, nullptr);
}

// The text, the definitions and the components change on the main thread
// only (a render there reads them): a message or attribute setting that
// arrives on another thread runs again from the main queue with copied atoms.
bool elsewhere(t_markup *x, method m, symbol *s, long argc, atom *argv) {
    // True means that the call has been queued and the caller must return without touching the
    // box; false means go on here.
    if (systhread_ismainthread()) return false;
    // The count travels as a short. Unclipped, 40000 would turn into -25536; atoms beyond 32767
    // are dropped instead.
    defer_low(x, m, s, short(argc > 32767 ? 32767 : argc), argv);
    return true;
}

// Atoms whose object atoms (strings) are replaced by symbols of their text,
// so that nothing the caller may free is carried to the main queue.
std::vector<atom> detached(long argc, atom *argv) {
    // A null pointer or a count of 0 or less gives an empty vector.
    std::vector<atom> out(argv && argc > 0 ? size_t(argc) : 0);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = argv[i];
        // Only objects of class "string" are replaced; other object atoms are carried over as they
        // are.
        if (argv[i].tag == atomtype_obj && argv[i].value.o && object_classname(argv[i].value.o) == gensym("string")) {
            const char *t = string_getptr(static_cast<string *>(argv[i].value.o));
            atom_setsym(&out[i], gensym(t ? t : ""));
        }
    }
    return out;
}

void set_text(t_markup *x, std::string text) {
    // The first call makes x->text non-null, and from then on the box counts as having a text,
    // even an empty one. The argument is a copy, so callers may build it from the old text.
    if (!x->text) x->text = new std::string;
    *x->text = std::move(text);
}

// ---- construction ----

void *markup_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    // The box is built from a dictionary; without one there is nothing to read its attributes
    // from, and no object is made.
    if (!d) return nullptr;
    auto *x = static_cast<t_markup *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->outlet = outlet_new(x, nullptr);
    // The defaults must be in place before attr_dictionary_process, which writes the saved values
    // over them. The colours repeat the default strings given in markup_classinit, so change both
    // together.
    x->textcolor = jrgba{0, 0, 0, 1};
    x->linkcolor = jrgba{0, 0, 1, 1};
    x->bgcolor = jrgba{0, 0, 0, 0};
    x->linkunderline = 1;
    x->definitions = new MarkupDefinitions;
    // Made before the attributes are read, since setting the text asks for a render. With the
    // vector still empty that render ends at once and the text is just stored.
    x->views = new std::vector<MarkupView>;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The components go first, while the box is whole: each holds a callback with a plain pointer to
// x. The jbox part is freed last.
void markup_free(t_markup *x) {
    delete x->views;  // the views' box components hold only safe pointers to these
    x->views = nullptr;
    delete x->text;
    x->text = nullptr;
    delete x->definitions;
    x->definitions = nullptr;
    jbox_free(&x->box);
}

// ---- messages ----

void *m_set(t_markup *x, symbol *s, long argc, atom *argv) {
    if (elsewhere(x, as_method(&m_set), s, argc, argv)) return nullptr;
    set_text(x, atoms_text(argc, argv, 0));
    // After an empty set x->text is still non-null, so the render below runs as well and lays out
    // the emptied view.
    if (x->text->empty())
        if (MarkupComponent *c = newest(x)) c->hypertext().clear();
    render(x);
    return nullptr;
}

void *m_appendset(t_markup *x, symbol *s, long argc, atom *argv) {
    if (elsewhere(x, as_method(&m_appendset), s, argc, argv)) return nullptr;
    // Stores without rendering, so that a long text can be built in several messages and shown by
    // a final append or bang. The parts are joined by one blank: "a" then "b" gives "a b".
    set_text(x, (x->text ? *x->text : std::string()) + " " + atoms_text(argc, argv, 2));
    return nullptr;
}

void *m_append(t_markup *x, symbol *s, long argc, atom *argv) {
    if (elsewhere(x, as_method(&m_append), s, argc, argv)) return nullptr;
    // The thread check inside m_appendset is false by now, so the text is complete before the
    // render reads it.
    m_appendset(x, s, argc, argv);
    render(x);
    return nullptr;
}

// Declared early because m_prepend2 defers to it, and it in turn calls m_prepend2.
void *m_prepend(t_markup *x, symbol *s, long argc, atom *argv);

// The form for callers with a C string. Off the main thread the text is put into a symbol, which
// doesn't depend on the caller's buffer, and queued for m_prepend; that comes back here on the
// main thread and takes the second half.
void *m_prepend2(t_markup *x, const char *text) {
    if (!systhread_ismainthread()) {
        atom a;
        atom_setsym(&a, gensym(text ? text : ""));
        defer_low(x, as_method(&m_prepend), gensym("prepend"), 1, &a);
        return nullptr;
    }
    std::string old = x->text ? *x->text : std::string();
    // "new" before "old" gives "new old"; with nothing stored no blank is added.
    set_text(x, std::string(text ? text : "") + (old.empty() ? std::string() : " " + old));
    render(x);
    return nullptr;
}

void *m_prepend(t_markup *x, symbol *s, long argc, atom *argv) {
    if (elsewhere(x, as_method(&m_prepend), s, argc, argv)) return nullptr;
    // The temporary string lives until m_prepend2 returns, and on this thread m_prepend2 copies it
    // before that.
    return m_prepend2(x, atoms_text(argc, argv, 2).c_str());
}

void *m_bang(t_markup *x) {
    // Shows what appendset has stored, or applies definitions changed since the last render.
    render(x);
    return nullptr;
}

// Accepts a symbol or a string object, since a name may arrive as either; a number or another
// object gives an empty name.
std::string name_of(const atom &a) {
    if (a.tag == atomtype_sym && a.value.s) return a.value.s->name;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == S("string"))
        if (const char *t = string_getptr(static_cast<string *>(a.value.o))) return t;
    return {};
}

// The atoms are name, format, link, bold and italic, then optionally underline and colour. A
// definition of the same name is replaced. Nothing is rendered here: text already shown keeps its
// look until the next render.
void *m_define_element(t_markup *x, symbol *s, long argc, atom *argv) {
    if (!systhread_ismainthread()) {
        // Both the name and the colour may be string objects, so they are turned into symbols
        // before the atoms are queued.
        std::vector<atom> copy = detached(argc, argv);
        elsewhere(x, as_method(&m_define_element), s, long(copy.size()), copy.data());
        return nullptr;
    }
    if (argc < 5 || !argv) {
        object_error(x, "not enough arguments for define_element");
        return nullptr;
    }
    MarkupDefinition d;
    d.name = name_of(argv[0]);
    for (char &c : d.name)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);  // element names are matched in lower case
    // For a link element this becomes the target, its first "%s" replaced by the element's text
    // when the element ends.
    d.format = atom_getsym(&argv[1]) ? atom_getsym(&argv[1])->name : "";
    d.islink = atom_getlong(&argv[2]) != 0;
    d.bold = atom_getlong(&argv[3]) != 0;
    d.italic = atom_getlong(&argv[4]) != 0;
    d.underline = argc > 5 && atom_getlong(&argv[5]) != 0;
    if (argc > 6) {
        std::string hex = name_of(argv[6]);
        // Opaque black is what a colour without exactly six digits ends up as, an empty one
        // included.
        d.colour = jrgba{0, 0, 0, 1};
        if (!hex.empty()) {
            if (hex[0] == '#') hex.erase(0, 1);
            if (hex.size() == 6) {
                // "ff8000" is 16744448, which splits into 255, 128 and 0, so red is 1, green about
                // 0.502 and blue 0.
                const long v = std::strtol(hex.c_str(), nullptr, 16);
                d.colour = jrgba{double((v >> 16) & 255) / 255, double((v >> 8) & 255) / 255, double(v & 255) / 255, 1};
            }
        }
        // Alpha is 1 whenever this is reached, so a given black still counts as a colour and isn't
        // replaced by the link colour.
        d.hascolour = d.colour.red != 0 || d.colour.green != 0 || d.colour.blue != 0 || d.colour.alpha != 0;
    }
    (*x->definitions)[d.name] = d;
    return nullptr;
}

void *undefine_deferred(t_markup *x, symbol *, long argc, atom *argv);

// This message is registered with one typed symbol and not an atom list, so the queue can't call
// it directly; undefine_deferred unpacks the atom and calls it again.
void *m_undefine_element(t_markup *x, symbol *name) {
    if (!systhread_ismainthread()) {
        atom a;
        atom_setsym(&a, name ? name : gensym(""));
        defer_low(x, as_method(&undefine_deferred), nullptr, 1, &a);
        return nullptr;
    }
    if (name) x->definitions->erase(name->name);
    return nullptr;
}

void *undefine_deferred(t_markup *x, symbol *, long argc, atom *argv) {
    if (argc > 0 && argv) m_undefine_element(x, atom_getsym(argv));
    return nullptr;
}

// The caller receives a new sysmem block and has to free it; it is null when the allocation fails.
// The size has one byte more for the closing zero.
void *m_escapedtext(t_markup *, const char *text, char **result) {
    if (!result) return nullptr;
    const std::string escaped = markup_escapedtext(text);
    *result = static_cast<char *>(sysmem_newptr(long(escaped.size() + 1)));
    if (*result) std::memcpy(*result, escaped.c_str(), escaped.size() + 1);
    return nullptr;
}

// Lends a pointer into the stored text without copying, so it holds only until the text next
// changes. For any other attribute both outputs are left untouched.
void *m_getattrtext(t_markup *x, symbol *attr, long *length, const char **text) {
    if (attr != S("text")) return nullptr;
    static const char empty[] = "";
    if (text) *text = x->text ? x->text->c_str() : empty;
    if (length) *length = x->text ? long(x->text->size()) : 0;
    return nullptr;
}

void *m_action(t_markup *x, const char *target) {
    markup_action(x, target);
    return nullptr;
}

void *m_notify(t_markup *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Reacts to changes of the box's own attributes only. The runs in the view carry their own
    // fonts and colours, so a repaint would show the old ones; the text has to be parsed again.
    // "text" isn't in the list because text_set renders by itself.
    if (msg == S("attr_modified") && sender == x && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        static const char *const painted[] = {"border", "bgcolor", "textcolor", "linkcolor", "linkunderline",
                                              "linkbold", "justification", "fontname", "fontsize"};
        for (const char *p : painted)
            if (name == S(p)) {
                render(x);
                break;
            }
    }
    // Every notification goes on to the jbox, whether or not it caused a render.
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_newpatcherview(t_markup *x, void *view) {
    // The callback keeps a plain pointer to the box, which holds because the box owns the
    // component. noviewport is read only here, so a later change affects just the views opened
    // after it.
    auto *c = new MarkupComponent(!x->noviewport, [x](const juce::String &target) {
        markup_action(x, target.toRawUTF8());
    });
    c->setVisible(true);
    c->setBorder(int(x->border));
    // Added before the render below, which draws into the last entry.
    x->views->push_back(MarkupView{view, std::unique_ptr<MarkupComponent>(c)});
    // The view is asked first whether it knows the message. It gets the component as a
    // juce::Component pointer; ownership stays with the entry above.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    // A text read from the patcher file was stored before any view existed, so this is its first
    // render.
    if (x->text) render(x);
    return nullptr;
}

// The view is going: its component goes with it, so no render reaches a freed one.
void *m_freepatcherview(t_markup *x, void *view) {
    for (auto it = x->views->begin(); it != x->views->end(); ++it)
        if (it->view == view) {
            // Erasing destroys the component and invalidates the iterator, hence the break. If the
            // newest view has gone, the one opened before it gets the renders from now on.
            x->views->erase(it);
            break;
        }
    return nullptr;
}

void *m_nothing(t_markup *) { return nullptr; }

// Writes sample runs straight into the view, past the parser and x->text; the next render of a
// stored text replaces them.
void *m_test(t_markup *x) {
    MarkupComponent *c = newest(x);
    if (!c) return nullptr;
    HypertextView &h = c->hypertext();
    h.clear();
    const juce::String arial = jfont_map_family("Arial", nullptr);
    h.appendText("foo ", juce::Font(arial, 12.0f, juce::Font::plain), juce::Colours::black);
    h.appendText("bar ", juce::Font(arial, 12.0f, juce::Font::bold), juce::Colours::black);
    h.appendText("bas", juce::Font(arial, 12.0f, juce::Font::plain), juce::Colours::black);
    c->relayout();
    c->repaint();
    return nullptr;
}

void *m_assist(t_markup *, void *, long io, long, char *s) {
    // The caller's buffer must have room for the longer text, 30 characters and the closing zero.
    if (s) std::strcpy(s, io == 1 ? "Messages to Set or Modify Text" : "Output When Link Clicked");
    return nullptr;
}

// ---- attributes ----

kiv_err text_get(t_markup *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    // Provides room for an atom when the caller brought none. The text is returned as one new
    // string object, so its blanks and line breaks survive.
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setobj(*av, string_new(x->text ? x->text->c_str() : ""));
    *ac = 1;
    return KIV_ERR_NONE;
}

void *text_deferred(t_markup *x, symbol *, long ac, atom *av);

// Takes a string object, a symbol or any other list of atoms. An empty string object or symbol
// empties the text, but a list that converts to nothing leaves the old text in place.
kiv_err text_set(t_markup *x, void *, long ac, atom *av) {
    if (!systhread_ismainthread()) {
        // The text goes to the main queue in a string of its own, freed there.
        std::string t;
        if (ac == 1 && av && av[0].tag == atomtype_obj && av[0].value.o) {
            // The object is assumed to answer "getptr"; the text is copied at once, since the
            // object still belongs to the caller.
            const char *p = static_cast<const char *>(object_method(av[0].value.o, S("getptr")));
            t = p ? p : "";
        } else if (ac == 1 && av && av[0].tag == atomtype_sym && av[0].value.s) {
            t = av[0].value.s->name;
        } else {
            t = atoms_text(ac, av, 0);
            if (t.empty()) return KIV_ERR_NONE;
        }
        atom a;
        atom_setobj(&a, string_new(t.c_str()));
        // Once queued, the string belongs to text_deferred, which frees it. If queueing fails
        // nobody else would, so it is freed here.
        if (!a.value.o || !defer_low(x, as_method(&text_deferred), nullptr, 1, &a))
            if (a.value.o) object_free(a.value.o);
        return KIV_ERR_NONE;
    }
    if (ac == 1 && av && av[0].tag == atomtype_obj && av[0].value.o) {
        const char *t = static_cast<const char *>(object_method(av[0].value.o, S("getptr")));
        set_text(x, t ? t : "");
    } else if (ac == 1 && av && av[0].tag == atomtype_sym && av[0].value.s) {
        set_text(x, av[0].value.s->name);
    } else {
        std::string t = atoms_text(ac, av, 0);
        if (t.empty()) return KIV_ERR_NONE;
        set_text(x, t);
    }
    render(x);
    return KIV_ERR_NONE;
}

void *text_deferred(t_markup *x, symbol *, long ac, atom *av) {
    if (ac == 1 && av && av[0].tag == atomtype_obj && av[0].value.o) {
        // On the main thread text_set copies the text, so the string can be freed straight after.
        text_set(x, nullptr, 1, av);
        object_free(av[0].value.o);
    }
    return nullptr;
}

kiv_err border_set(t_markup *x, void *, long ac, atom *av);
void *border_deferred(t_markup *x, symbol *, long ac, atom *av) {
    border_set(x, nullptr, ac, av);
    return nullptr;
}

kiv_err border_set(t_markup *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // Returns success although the value isn't stored yet: a read straight after this on another
    // thread may still see the old border.
    if (elsewhere(x, as_method(&border_deferred), nullptr, ac, av)) return KIV_ERR_NONE;
    x->border = long(atom_getlong(av));
    if (MarkupComponent *c = newest(x)) c->setBorder(int(x->border));
    render(x);
    return KIV_ERR_NONE;
}

kiv_err justification_set(t_markup *x, void *, long ac, atom *av);
void *justification_deferred(t_markup *x, symbol *, long ac, atom *av) {
    justification_set(x, nullptr, ac, av);
    return nullptr;
}

kiv_err justification_set(t_markup *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    if (elsewhere(x, as_method(&justification_deferred), nullptr, ac, av)) return KIV_ERR_NONE;
    // No render here, unlike border_set: m_notify starts it when the change of "justification" is
    // announced.
    x->justification = long(atom_getlong(av));
    if (MarkupComponent *c = newest(x)) c->hypertext().setJustification(hypertext_justification(x->justification));
    return KIV_ERR_NONE;
}

// Null for a null attribute, which is what the deferred setters pass when they call again.
symbol *attr_name(void *attr) { return attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr; }

// Shared by the colours and the flags. The attribute's name travels as the message symbol, and
// setting by name brings the call back to the right setter, this time on the main thread.
void *colour_deferred(t_markup *x, symbol *name, long ac, atom *av) {
    object_attr_setvalueof(x, name, ac, av);
    return nullptr;
}

kiv_err colour_set(t_markup *x, void *attr, long ac, atom *av) {
    if (elsewhere(x, as_method(&colour_deferred), attr_name(attr), ac, av)) return KIV_ERR_NONE;
    return jgraphics_attr_setrgba(x, attr, ac, av);
}

// The flags the render reads are set on the main thread too.
kiv_err flag_set(t_markup *x, void *attr, long ac, atom *av) {
    symbol *name = attr_name(attr);
    if (elsewhere(x, as_method(&colour_deferred), name, ac, av)) return KIV_ERR_NONE;
    // Any non-zero number is stored as 1, and no atoms at all mean 0.
    const char v = char(ac > 0 && av ? atom_getlong(av) != 0 : 0);
    if (name == S("linkunderline")) x->linkunderline = v;
    else if (name == S("linkbold")) x->linkbold = v;
    else if (name == S("preservehref")) x->preservehref = v;
    else if (name == S("evaluatehref")) x->evaluatehref = v;
    return KIV_ERR_NONE;
}

// ---- links ----

// Whether a message may go to the receiver of that name; a refusal is reported.
bool link_allowed(t_markup *x, symbol *receiver, symbol *selector) {
    // Refuses names beginning with "#", and for "kiv" any selector that errorlink_allowed turns
    // down. A message to "kiv" without a selector is refused too, as there is nothing to check.
    if (!receiver) return true;
    bool ok = receiver->name[0] != '#';
    if (ok && receiver == S("kiv")) ok = selector && errorlink_allowed(selector);
    if (!ok) object_error(x, "link refused: %s %s", receiver->name, selector ? selector->name : "");
    return ok;
}

// Every message of evaluated atoms whose receiver (the symbol after a semicolon) is allowed.
bool eval_allowed(t_markup *x, long argc, const atom *argv) {
    // The whole list is checked before any of it runs, so one refusal stops the messages before it
    // as well. In "; foo bar ; kiv baz" the pairs checked are foo with bar and kiv with baz.
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag != atomtype_semi || i + 1 >= argc || argv[i + 1].tag != atomtype_sym) continue;
        symbol *selector = i + 2 < argc ? atom_getsym(&argv[i + 2]) : nullptr;
        if (!link_allowed(x, argv[i + 1].value.s, selector)) return false;
    }
    return true;
}

// Owns the atoms parsed from a text, so the many early returns in markup_action still free them.
// It must not be copied: both copies would free the same block. After a failed parse n is 0, which
// callers treat as empty.
struct Atoms {
    long n = 0;
    atom *av = nullptr;
    explicit Atoms(const char *text) {
        if (atom_setparse(&n, &av, text ? text : "") != KIV_ERR_NONE) n = 0;
    }
    ~Atoms() {
        if (av) sysmem_freeptr(av);
    }
};

void markup_action(t_markup *x, const char *target) {
    if (!target) return;
    // The modes are tried in a fixed order: evaluatehref wins over preservehref, and only with
    // both off is the target itself parsed as a message.
    if (x->evaluatehref) {
        Atoms parts(target);
        // The third atom holds the messages. A link element yields such a target: the word "link",
        // the name of its first attribute, then that attribute's value. That value is parsed a
        // second time below, now as messages.
        if (parts.n <= 2) return;
        symbol *third = atom_getsym(&parts.av[2]);
        Atoms messages(third ? third->name : "");
        if (messages.n > 0 && eval_allowed(x, messages.n, messages.av))
            atoms_eval(messages.n, messages.av, 0, nullptr, nullptr);
        return;
    }
    // The target stays whole, blanks included. The listener gets it as a C string, hence the
    // untyped object_method; the outlet gets it as one symbol.
    if (x->preservehref) {
        if (x->listener && x->listenermessage)
            object_method(x->listener, x->listenermessage, const_cast<char *>(target));
        else
            outlet_anything(x->outlet, S(target), 0, nullptr);
        return;
    }
    Atoms a(target);
    if (a.n <= 0) return;
    // "; foo bar 1 2" is five atoms: foo is the receiver, bar the selector, and the remaining 5 -
    // 3 = 2 atoms from index 3 are its arguments.
    if (a.av[0].tag == atomtype_semi) {
        if (a.n <= 2 || a.av[1].tag != atomtype_sym) return;
        symbol *selector = atom_getsym(&a.av[2]);
        // The check comes before the lookup, so a refused name is reported even when nothing is
        // bound to it. An allowed name with nothing bound is dropped silently.
        if (!selector || !link_allowed(x, a.av[1].value.s, selector) || !a.av[1].value.s->thing) return;
        object_method_typed(a.av[1].value.s->thing, selector, a.n - 3, a.av + 3, nullptr);
        return;
    }
    if (x->listener && x->listenermessage)
        object_method_typed(x->listener, x->listenermessage, a.n, a.av, nullptr);
    else
        outlet_atoms(x->outlet, short(a.n > 32767 ? 32767 : a.n), a.av);
}

void attr(class_record *c, const char *name, const char *what, const char *type, const char *text) {
    class_attr_addattr_parse(c, S(name), what, S(type), 0, text);
}

// Every attribute described here is also saved with the patcher. A null label, category or style
// leaves that property out. Labels are passed as ready symbols, so one with blanks, such as
// "Border Size", stays in one piece.
void describe(class_record *c, const char *name, const char *label, const char *category, bool paint,
              const char *style) {
    if (label) class_attr_addattr_format(c, S(name), "label", S("symbol"), 0, "s", S(label));
    if (category) class_attr_addattr_format(c, S(name), "category", S("symbol"), 0, "s", S(category));
    attr(c, name, "save", "long", "1");
    if (paint) attr(c, name, "paint", "long", "1");
    if (style) attr(c, name, "style", "symbol", style);
}

}  // namespace

void markup_classinit() {
    if (g_class) return;
    // render_now doesn't use this class: it works with MarkupLayout directly.
    markup_layout_classinit();
    class_record *c = class_new("markup", as_method(&markup_new), as_method(&markup_free), long(sizeof(t_markup)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_INIT_FONTATTR);
    auto gimme = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_gimme, 0); };
    // For methods that take C pointers, which no message typed in a patcher could supply; they are
    // called from code.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    gimme(as_method(&m_set), "set");
    gimme(as_method(&m_append), "append");
    gimme(as_method(&m_appendset), "appendset");
    gimme(as_method(&m_prepend), "prepend");
    gimme(as_method(&m_define_element), "define_element");
    class_addmethod(c, as_method(&m_undefine_element), "undefine_element", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_bang), "bang", 0);
    cant(as_method(&m_prepend2), "prepend2");
    cant(as_method(&m_escapedtext), "escapedtext");
    cant(as_method(&m_getattrtext), "getattrtext");
    cant(as_method(&m_action), "action");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    // Showing or hiding a view changes nothing here: its component stays until freepatcherview.
    cant(as_method(&m_nothing), "patcherview_vis");
    cant(as_method(&m_nothing), "patcherview_invis");
    class_addmethod(c, as_method(&m_test), "__test", 0);
    cant(as_method(&m_assist), "assist");

    auto offset_attr = [c](const char *name, const char *type, method get, method set, long offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, get, set, offset));
    };
    offset_attr("border", "long", nullptr, as_method(&border_set), long(offsetof(t_markup, border)));
    describe(c, "border", "Border Size", "Appearance", true, nullptr);
    // Has no offset, since the field is a pointer to a std::string; every access goes through
    // text_get and text_set.
    class_addattr(c, attribute_new("text", S("atom"), 0, as_method(&text_get), as_method(&text_set)));
    describe(c, "text", "Source Text", "Text", false, "text_large_stringobject");
    attr(c, "text", "basic", "long", "1");
    const struct {
        const char *name, *label, *def;
        long offset;
    } colours[] = {{"bgcolor", "Background Color", "0. 0. 0. 0.", long(offsetof(t_markup, bgcolor))},
                   {"textcolor", "Text Color", "0. 0. 0. 1.", long(offsetof(t_markup, textcolor))},
                   {"linkcolor", "Link Color", "0. 0. 1. 1.", long(offsetof(t_markup, linkcolor))}};
    for (const auto &col : colours) {
        // The four float64 values at the offset are the members of the jrgba.
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        describe(c, col.name, col.label, "Color", true, "rgba");
        attr(c, col.name, "basic", "long", "1");
        attr(c, col.name, "default", "float64", col.def);
    }
    // This and listenermessage are left out of describe(), so they are not marked for saving.
    offset_attr("listener", "object", nullptr, nullptr, long(offsetof(t_markup, listener)));
    attr(c, "listener", "invisible", "long", "1");
    offset_attr("listenermessage", "symbol", nullptr, nullptr, long(offsetof(t_markup, listenermessage)));
    attr(c, "listenermessage", "invisible", "long", "1");
    const struct {
        const char *name, *label;
        bool paint;
        // The fields must stay char, matching the type registered below. The two flags without
        // paint change only what a click does, not how the text looks.
        long offset;
    } flags[] = {{"linkunderline", "Underline Links", true, long(offsetof(t_markup, linkunderline))},
                 {"linkbold", "Links in Boldface", true, long(offsetof(t_markup, linkbold))},
                 {"preservehref", "Output HREFs as Symbols", false, long(offsetof(t_markup, preservehref))},
                 {"evaluatehref", "Evaluate HREFs as Messages", false, long(offsetof(t_markup, evaluatehref))}};
    for (const auto &f : flags) {
        offset_attr(f.name, "char", nullptr, as_method(&flag_set), f.offset);
        describe(c, f.name, f.label, "Text", f.paint, "onoff");
    }
    offset_attr("justification", "long", nullptr, as_method(&justification_set),
                long(offsetof(t_markup, justification)));
    describe(c, "justification", "Justification", "Text", true, "enumindex");
    // The order gives the stored numbers, so it must agree with hypertext_justification.
    attr(c, "justification", "enumvals", "symbol", "left center right");
    offset_attr("noviewport", "char", nullptr, nullptr, long(offsetof(t_markup, noviewport)));
    attr(c, "noviewport", "save", "long", "1");
    attr(c, "noviewport", "invisible", "long", "1");
    attr(c, "patching_rect", "default", "float64", "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

void markup_install() { markup_classinit(); }

}  // namespace kiv
