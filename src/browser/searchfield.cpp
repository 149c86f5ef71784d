// The patcher browser's search field (`browsersearchfield`, box namespace): a
// one-line text editor in every view of the box. Each change of the text
// tells the attached objects "searchtext" with the text as a symbol, and
// Return tells them "openquery"; `set` puts a text in without telling them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/patcherbrowser.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Keeps one text in step across several editors. The string in t_searchfield is the master copy:
// typing reaches changed(), which stores the text, copies it to the other views' editors and then
// notifies the listeners, while sf_set stores and copies only. Editors come and go with their
// patcher views, and a new one starts from the stored text.
symbol *S(const char *s) { return gensym(s); }

struct t_searchfield;

class SearchEditor : public juce::TextEditor {
public:
    explicit SearchEditor(t_searchfield *x) : owner(x) {
        setTextToShowWhenEmpty("Search", juce::Colours::grey);
        onTextChange = [this] { changed(); };
        // Return hands the search on (to the unified browser).
        onReturnKey = [this] { object_notify(owner, gensym("openquery"), nullptr); };
    }
    void changed();
    t_searchfield *owner;
    // Raised around every setText made by this code, so that changed() does not take the new text
    // for typing; without it, one editor's update could set off another's.
    bool quiet = false;
};

struct t_searchfield {
    jbox box;
    std::vector<std::pair<void *, std::unique_ptr<SearchEditor>>> *views;
    std::string *text;
};

class_record *g_class = nullptr;

void SearchEditor::changed() {
    if (quiet) return;
    *owner->text = getText().toStdString();
    // The editor being typed in is left out, since setting its text again would disturb the caret.
    // Listeners are told last, when the views already agree.
    for (auto &[view, editor] : *owner->views)
        if (editor.get() != this) {
            editor->quiet = true;
            editor->setText(kiv::utf8_string(owner->text->c_str()), false);
            editor->quiet = false;
        }
    object_notify(owner, S("searchtext"), S(owner->text->c_str()));
}

void *sf_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_searchfield *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->views = new std::vector<std::pair<void *, std::unique_ptr<SearchEditor>>>();
    x->text = new std::string();
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void sf_free(t_searchfield *x) {
    // The list owns the editors, so this destroys them. They go before the string, which changed()
    // reads and writes through the owner.
    delete x->views;
    delete x->text;
    jbox_free(&x->box);
}

void *sf_newpatcherview(t_searchfield *x, void *view) {
    auto editor = std::make_unique<SearchEditor>(x);
    editor->quiet = true;
    editor->setText(kiv::utf8_string(x->text->c_str()), false);
    editor->quiet = false;
    editor->setVisible(true);
    // The plain pointer is taken before the move, which leaves `editor` empty. The view receives
    // only this pointer; ownership stays in `views` until sf_freepatcherview erases the entry.
    juce::Component *c = editor.get();
    x->views->emplace_back(view, std::move(editor));
    if (view && zgetfn(view, S("setcontainedcomponent"))) object_method(view, S("setcontainedcomponent"), x, c);
    return nullptr;
}

void *sf_freepatcherview(t_searchfield *x, void *view) {
    for (auto it = x->views->begin(); it != x->views->end(); ++it)
        if (it->first == view) {
            x->views->erase(it);
            break;
        }
    return nullptr;
}

// Only the first atom is read, so a text with spaces must come as one symbol. With no argument, or
// one that is not a symbol, the field is emptied.
void *sf_set(t_searchfield *x, symbol *, long argc, atom *argv) {
    *x->text = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv)->name : "";
    for (auto &[view, editor] : *x->views) {
        editor->quiet = true;
        editor->setText(kiv::utf8_string(x->text->c_str()), false);
        editor->quiet = false;
    }
    return nullptr;
}

void *sf_notify(t_searchfield *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

juce::Component *browsersearchfield_editor(void *box) {
    auto *x = static_cast<t_searchfield *>(box);
    // Views are appended, so the last entry is the newest one.
    return x && !x->views->empty() ? x->views->back().second.get() : nullptr;
}

void browsersearchfield_install() {
    if (g_class) return;
    class_record *c = class_new("browsersearchfield", as_method(&sf_new), as_method(&sf_free),
                                long(sizeof(t_searchfield)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(&sf_newpatcherview), "newpatcherview", atomtype_cant, 0);
    class_addmethod(c, as_method(&sf_freepatcherview), "freepatcherview", atomtype_cant, 0);
    class_addmethod(c, as_method(&sf_set), "set", atomtype_gimme, 0);
    class_addmethod(c, as_method(&sf_notify), "notify", atomtype_cant, 0);
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
