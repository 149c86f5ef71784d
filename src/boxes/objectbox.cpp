// The object box ("newobj", alias "newex"): a box that shows a line of text
// and holds the object the text names. The first word names a class, the rest
// are its arguments. When no object can be made the box keeps its text and
// holds a "jbogus" placeholder (drawn in the placeholder colour), so the
// patcher saves unchanged and its cords still connect.
//
// Saved state (`save`, `save2`) comes from the patcher file, so each of its
// messages is evaluated only when it is addressed to the object maker ("#N"),
// the box ("#B"), the patcher ("#P") or, at the moment it is sent, a receiver
// bound to the very object this saved state made (an object's own receiver,
// such as "#Q" of `thispatcher`): a file cannot send messages to arbitrary
// named receivers through a box.
#include "boxes/objectbox.h"
#include "app/preferences.h"
#include "browser/objectcollections.h"

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/boxdrop.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/db.h"
#include "kiv/filedb.h"
#include "kiv/transforms.h"
#include "kiv/atombuf.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/patchline.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// The background colour (`bgcolor`) lives in the box's extra record: white
// unless set.
struct newobj {
    jbox box;
};

class_record *g_newobj = nullptr;
hashtab *g_substitutions = nullptr;

struct ObjectBoxSymbols {
    symbol *donewobj, *noeval, *save, *save2, *saved_object_attributes, *p, *patcher, *visible, *locked,
        *arguments, *vol, *hash_N, *hash_B, *hash_P, *jbogus, *jpatcher, *nobox, *box, *box_key, *classnamespace,
        *subpatcher_template, *newobj_subpatcher_template, *parameter_enable, *dictionary;
};
const ObjectBoxSymbols &osym() {
    static const ObjectBoxSymbols s = [] {
        ObjectBoxSymbols k{};
        k.donewobj = gensym("donewobj");
        k.noeval = gensym("noeval");
        k.save = gensym("save");
        k.save2 = gensym("save2");
        k.saved_object_attributes = gensym("saved_object_attributes");
        k.p = gensym("p");
        k.patcher = gensym("patcher");
        k.visible = gensym("visible");
        k.locked = gensym("locked");
        k.arguments = gensym("arguments");
        k.vol = gensym("vol");
        k.hash_N = gensym("#N");
        k.hash_B = gensym("#B");
        k.hash_P = gensym("#P");
        k.jbogus = gensym("jbogus");
        k.jpatcher = gensym("jpatcher");
        k.nobox = gensym("nobox");
        k.box = gensym("box");
        k.box_key = gensym("###box###");
        k.classnamespace = gensym("classnamespace");
        k.subpatcher_template = gensym("subpatcher_template");
        k.newobj_subpatcher_template = gensym("newobj_subpatcher_template");
        k.parameter_enable = gensym("parameter_enable");
        k.dictionary = gensym("dictionary");
        return k;
    }();
    return s;
}

template <class F>
method M(F f) {
    return as_method(f);
}

std::vector<atom> text_atoms(jbox *b) {
    std::vector<atom> out;
    if (!b->textbuf) return out;
    long n = atombuf_count(b->textbuf);
    for (long i = 0; i < n; i++) out.push_back(b->textbuf->atoms[i]);
    return out;
}

// Object box text keeps `;` and `,` as words of their own (the tokenizer does
// not split on them there); either one, or a separator atom, makes no object.
bool has_separator(const std::vector<atom> &av) {
    for (const atom &a : av) {
        if (a.tag == atomtype_semi || a.tag == atomtype_comma) return true;
        if (a.tag == atomtype_sym && a.value.s &&
            (std::strcmp(a.value.s->name, ";") == 0 || std::strcmp(a.value.s->name, ",") == 0))
            return true;
    }
    return false;
}

// Whether a message of saved state may be sent to `r`: the object maker, the
// box, the patcher, or a receiver bound right now to the object this saved
// state made (`own`, the newest object while `save` is evaluated).
bool allowed_receiver(const atom &r, void *own) {
    const ObjectBoxSymbols &s = osym();
    if (r.tag != atomtype_sym || !r.value.s) return false;
    if (r.value.s == s.hash_N || r.value.s == s.hash_B || r.value.s == s.hash_P) return true;
    return own && r.value.s->thing == own;
}

// Evaluates saved state one message at a time, each checked when its turn
// comes; the first message to any other receiver stops the evaluation.
void eval_saved(jbox *b, dictionary *d, symbol *key, void *own) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, key, &n, &av) != KIV_ERR_NONE || n < 1 || !av) return;
    std::vector<atom> copy(av, av + n);
    atom none;
    atom_setlong(&none, 0);
    for (long i = 0; i < n;) {
        if (copy[size_t(i)].tag == atomtype_semi) {
            i++;
            continue;
        }
        long e = i;
        while (e < n && copy[size_t(e)].tag != atomtype_semi) e++;
        if (!allowed_receiver(copy[size_t(i)], own ? own : g_newest_object)) {
            object_error(b, "%s: saved messages may only address the box, its patcher or the object maker",
                         key->name);
            return;
        }
        long end = e < n ? e + 1 : e;  // the message with its semicolon
        atoms_eval(end - i, copy.data() + i, 0, &none, nullptr);
        i = end;
    }
}

// A subpatcher for a `p` or `patcher` box.
void *make_subpatcher(jbox *b, jpatcher *p, dictionary *d) {
    const ObjectBoxSymbols &s = osym();
    dictionary *pd = nullptr;
    bool made_here = false;
    void *sub = nullptr;
    if (dictionary_getdictionary(d, s.patcher, &sub) == KIV_ERR_NONE && sub) {
        pd = static_cast<dictionary *>(sub);
        if (p) {
            long n = 0;
            atom *av = nullptr;
            if (object_attr_getvalueof(p, s.arguments, &n, &av) == KIV_ERR_NONE && n > 0 && av) {
                dictionary_deleteentry(pd, s.arguments);
                dictionary_appendatoms(pd, s.arguments, n, av);
            }
            if (av) sysmem_freeptr(av);
        }
        dictionary_deleteentry(pd, s.vol);
        dictionary_appendlong(pd, s.vol, 0);
    } else {
        // Built with typed calls: nothing of the box text is parsed again.
        pd = dictionary_new();
        if (!pd) return nullptr;
        made_here = true;
        dictionary_appendlong(pd, s.visible, 1);
        dictionary_appendlong(pd, s.locked, 0);
        symbol *tmpl = p ? object_attr_getsym(p, s.subpatcher_template) : nullptr;
        if (tmpl && tmpl->name[0]) dictionary_appendsym(pd, s.newobj_subpatcher_template, tmpl);
    }
    dictionary_appendobject_flags(pd, s.box_key, b, 1);
    symbol *hb = s.hash_B;
    void *saved = hb->thing;
    hb->thing = b;
    atom a;
    atom_setobj(&a, pd);
    void *patcher = object_new_typed_ex(s.nobox, s.jpatcher, 1, &a, 0);
    hb->thing = saved;
    dictionary_deleteentry(pd, s.arguments);
    dictionary_deleteentry(pd, s.box_key);
    if (made_here) object_free(pd);
    return patcher;
}

// The object the text names, made through the object maker; null when none.
void *evaluate_text(jbox *, const std::vector<atom> &text, symbol *ns) {
    const ObjectBoxSymbols &s = osym();
    if (text.empty()) return nullptr;
    void *maker = s.hash_N->thing;
    g_newest_object = nullptr;
    std::vector<atom> copy(text);
    atom none;
    atom_setlong(&none, 0);
    if (maker && ns == s.box) atoms_eval(long(copy.size()), copy.data(), 0, &none, maker);
    // The maker's `anything` entry makes every name it does not list (classes,
    // abstractions, libraries) and reports the names it cannot make.
    if (maker && ns == s.box && object_maker_entry(gensym("anything"))) return g_newest_object;
    // A class registered in the namespace but unknown to the maker is made
    // directly, from the same words.
    if (!g_newest_object && copy[0].tag == atomtype_sym) {
        if (class_record *c = class_findbyname(ns, copy[0].value.s)) {
            if (!(c->flags & CLASS_FLAG_NEWDICTIONARY))
                object_new_typed(ns, c->name, long(copy.size()) - 1, copy.data() + 1);
        } else {
            object_error(nullptr, "%s: no such object", copy[0].value.s->name);
        }
    }
    return g_newest_object;
}


bool is_sub_word(symbol *w) { return w == osym().p || w == osym().patcher; }

// The interface class (its own box) that a word names in the namespace, or null.
class_record *interface_class(symbol *ns, symbol *word) {
    if (!word || !word->name[0] || is_sub_word(word)) return nullptr;
    class_record *c = class_findbyname_casefree(ns ? ns : osym().box, word);
    return c && (c->flags & CLASS_FLAG_UI) ? c : nullptr;
}

// Copies an entry's atoms from one dictionary to another when the target lacks it.
void copy_entry(dictionary *to, dictionary *from, symbol *key) {
    if (dictionary_hasentry(to, key)) return;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(from, key, &n, &av) == KIV_ERR_NONE && n > 0 && av) dictionary_appendatoms(to, key, n, av);
}

// Position from `pos` or else the first two numbers of `rect` of the box dictionary.
void copy_position(dictionary *to, dictionary *from, symbol *pos, symbol *rectkey) {
    if (dictionary_hasentry(to, pos) || dictionary_hasentry(to, rectkey)) return;
    long n = 0;
    atom *av = nullptr;
    if ((dictionary_getatoms(from, pos, &n, &av) != KIV_ERR_NONE || n < 1 || !av) &&
        (dictionary_getatoms(from, rectkey, &n, &av) != KIV_ERR_NONE || n < 1 || !av))
        return;
    dictionary_appendatoms(to, pos, n < 2 ? n : 2, av);
}

// The object box gives way to the interface object its text names: the
// patcher makes that box from a dictionary built with typed calls (the text's
// words after the class name are read as attribute arguments). The object box
// is freed; the answer is the new box or null.
void *turn_into_interface(newobj *x, dictionary *d, jpatcher *p, class_record *c, const std::vector<atom> &text) {
    dictionary *nd = dictionary_new();
    object_free(x);
    if (!nd) return nullptr;
    dictionary_appendsym(nd, gensym("kivclass"), c->name);
    if (text.size() > 1) {
        std::vector<atom> rest(text.begin() + 1, text.end());
        attr_args_dictionary(nd, short(rest.size() > 32767 ? 32767 : rest.size()), rest.data());
    }
    copy_position(nd, d, gensym("patching_position"), gensym("patching_rect"));
    copy_position(nd, d, gensym("presentation_position"), gensym("presentation_rect"));
    for (const char *k : {"id", "varname", "hidden", "orderfront", "orderbefore", "presentation"})
        copy_entry(nd, d, gensym(k));
    const char *typed = nullptr;
    if (!dictionary_hasentry(nd, gensym("boxtext")) &&
        dictionary_getstring(d, gensym("text"), &typed) == KIV_ERR_NONE && typed)
        dictionary_appendstring(nd, gensym("boxtext"), typed);
    dictionary_classprototype(nd, c);
    void *made = nullptr;
    if (!p || !object_is_valid(p)) {
        object_warn(nullptr, "method %s called on invalid object", "newobject");
    } else {
        atom a, rv;
        atom_setobj(&a, nd);
        atom_setobj(&rv, nullptr);
        object_method_typed(p, gensym("newobject"), 1, &a, &rv);
        made = rv.tag == atomtype_obj ? rv.value.o : nullptr;
    }
    object_free(nd);
    return made;
}

void *newobj_new(symbol *, long argc, atom *argv) {
    const ObjectBoxSymbols &s = osym();
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !argv[0].value.o ||
        object_classname(argv[0].value.o) != s.dictionary)
        return nullptr;
    auto *d = kiv::atom_dictionary(&argv[0]);
    int64_t donewobj = 0, noeval = 0;
    dictionary_getlong(d, s.donewobj, &donewobj);
    void *pv = nullptr;
    dictionary_getobject(d, s.hash_P, &pv);
    jpatcher *p = as_patcher(pv);
    auto *x = static_cast<newobj *>(object_alloc(g_newobj));
    if (!x) return nullptr;
    jbox *b = &x->box;
    void *saved_b = s.hash_B->thing;
    s.hash_B->thing = x;
    jbox_processlegacydefaults(b, d, 0);
    if (jbox_new(b, 0x1C802, argc, argv) != KIV_ERR_NONE) {
        s.hash_B->thing = saved_b;
        freeobject(x);
        return nullptr;
    }
    symbol *ns = p && p->classnamespace ? p->classnamespace : s.box;
    dictionary_getlong(d, s.noeval, &noeval);
    if (!donewobj) g_newest_object = nullptr;
    std::vector<atom> text = text_atoms(b);
    if (!donewobj && !text.empty() && text[0].tag == atomtype_sym)
        if (class_record *ui = interface_class(ns, text[0].value.s)) {
            s.hash_B->thing = saved_b;
            return turn_into_interface(x, d, p, ui, text);
        }
    bool empty = false;
    void *obj = nullptr;
    g_box_creation_flag.store(true, std::memory_order_relaxed);
    if (!donewobj && !text.empty() && text[0].tag == atomtype_sym &&
        (text[0].value.s == s.p || text[0].value.s == s.patcher) && ns == s.box) {
        obj = make_subpatcher(b, p, d);
    } else if (dictionary_hasentry(d, s.save)) {
        g_newest_object = nullptr;
        eval_saved(b, d, s.save, nullptr);
        obj = g_newest_object;
        if (!obj) objectbox_keep_unmade_state(b, d);
    } else if (donewobj) {
        obj = g_newest_object;
    } else if (has_separator(text)) {
        object_error(x, "object box has comma or semicolon");
    } else if (!noeval && !text.empty()) {
        obj = evaluate_text(b, text, ns);
    } else {
        empty = true;
    }
    g_box_creation_flag.store(false, std::memory_order_relaxed);
    if (!obj) {
        obj = object_new_typed(s.box, s.jbogus, 0, nullptr);
        if (!empty) b->placeholder = 1;
    }
    if (obj) {
        class_record *c = registry_class_of(obj);
        if (c && (c->flags & CLASS_FLAG_UI) && obj != x) {
            // An interface class makes a box of its own: the object box gives
            // way to it when its text names it, else stands in as a placeholder.
            object_free(obj);
            g_newest_object = nullptr;
            class_record *ui = !text.empty() && text[0].tag == atomtype_sym ? interface_class(ns, text[0].value.s)
                                                                            : nullptr;
            if (ui) {
                s.hash_B->thing = saved_b;
                return turn_into_interface(x, d, p, ui, text);
            }
            obj = object_new_typed(s.box, s.jbogus, 0, nullptr);
            b->placeholder = 1;
        }
    }
    if (obj) {
        g_newest_object = obj;
        box_take_newest(b);
        object_obex_chuck(obj, s.hash_B);
        object_obex_storeflags(obj, s.hash_B, x, ownflag_notowned);
        void *has_p = nullptr;
        if (p && object_obex_lookup(obj, s.hash_P, &has_p) != KIV_ERR_NONE)
            object_obex_storeflags(obj, s.hash_P, p, ownflag_notowned);
        if (empty) {
            jbox_bogusinlet(b, 0);
            jbox_bogusoutlet(b, 0);
        }
    }
    g_newest_object = nullptr;
    if (b->object) {
        eval_saved(b, d, s.save2, b->object);
        objectbox_restore_attributes(b, d);
    }
    objectbox_textfield_setup(b);
    // Every entry naming an attribute of the box (its `bgcolor`, say) sets it;
    // values read from the file do not count as changed.
    attr_dictionary_process(b, d);
    s.hash_B->thing = saved_b;
    jbox_ready(b);
    return x;
}


// The first word of a typed text: blanks skipped, at most 1023 characters looked at.
std::string first_word(const char *text) {
    std::string t(text, strnlen(text, 1023));
    size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t e = t.find_first_of(" \t\r\n", a);
    return t.substr(a, e == std::string::npos ? std::string::npos : e - a);
}

// Copies a box attribute into the dictionary (nothing when it cannot be read).
void put_attr(dictionary *d, jbox *b, const char *name) {
    symbol *k = gensym(name);
    dictionary_appendattribute(d, k, k, b);
}

// Makes the box again from the text in its text field: in place for the two
// cases that keep the object (a class that takes its own name as a message,
// and a `p` box retyped as `p`), else by asking the patcher to replace the
// box with one made from a new box dictionary. The dictionary is built with
// typed calls, so the typed text reaches the new box as it was typed.
void newobj_enter(newobj *x) {
    const ObjectBoxSymbols &s = osym();
    jbox *b = &x->box;
    if (!box_textfield(b)) {
        error("jnewobj_enter: no textfield!");
        return;
    }
    char *tp = nullptr;
    uint32_t size = 0;
    object_method(b->textfield, gensym("gettextptr"), &tp, &size);
    if (!tp) {
        error("jnewobj_enter: textPtr is NULL!");
        return;
    }
    std::string typed(tp);
    if (typed.empty() && !b->object) return;
    std::string word = first_word(typed.c_str());
    symbol *w = gensym(word.c_str());
    bool subword = is_sub_word(w);
    bool ui = interface_class(s.box, w) != nullptr;
    if (b->object && object_is_valid(b->object)) {
        class_record *oc = registry_class_of(b->object);
        atom first;
        bool was_sub = b->textbuf && !atombuf_firstatom(b->textbuf, &first) && first.tag == atomtype_sym &&
                       is_sub_word(first.value.s);
        bool same = oc && (oc->flags & 0x80000) && oc->name && word == oc->name->name;
        if (same || (was_sub && subword)) {
            box_clear_frozen_text(b);
            char *t = typed.data();
            if (atombuf_text_flags(&b->textbuf, &t, long(typed.size()), 3) != KIV_ERR_NONE) return;
            atombuf_eval(b->textbuf, 0, nullptr, b->object);
            return;
        }
    }
    jpatcher *p = box_patcher(b);
    if (!p) return;
    // A class the namespace knows joins the namespace's recent classes.
    symbol *ns = p->classnamespace && p->classnamespace->name[0] ? p->classnamespace : s.box;
    if (!word.empty() && class_findbyname(ns, w)) {
        objectcollection_addtext(ns, gensym("newobj"), gensym("recent"), w);
        userhistory_add(gensym("newobj"), w, gensym("object"), nullptr);
    }
    dictionary *bd = dictionary_new();
    if (!bd) return;
    dictionary_appendsym(bd, gensym("kivclass"), gensym("newobj"));
    // The old object may write its state for the new one to carry over.
    symbol *oldkey = gensym("__newobj_old_object__");
    dictionary *old = nullptr;
    if (b->object && object_is_valid(b->object) && zgetfn(b->object, gensym("appendtodictionary"))) {
        dictionary *od = dictionary_new();
        old = dictionary_new();
        if (od && old) {
            object_method(b->object, gensym("appendtodictionary"), od);
            dictionary_appendsym(old, gensym("newobj_old_object_classname"), object_classname(b->object));
            dictionary_appenddictionary(old, gensym("newobj_old_object_dictionary"), od);
            oldkey->thing = old;
        } else {
            if (od) object_free(od);
            if (old) object_free(old);
            old = nullptr;
        }
    }
    if (!ui) {
        put_attr(bd, b, "patching_rect");
        put_attr(bd, b, "presentation_rect");
        dictionary_appendlong(bd, gensym("linecount"), -1);
        dictionary_appendlong(bd, gensym("presentation_linecount"), -1);
        for (const char *k : {"fontname", "fontsize", "fontface", "textjustification", "color", "bgcolor", "textcolor",
                              "style"})
            if (!jbox_isdefaultattribute(b, gensym(k))) put_attr(bd, b, k);
        for (const char *k : {"background", "hidden", "ignoreclick"}) put_attr(bd, b, k);
        for (const char *k : {"varname", "annotation", "hint"}) {
            symbol *v = object_attr_getsym(b, gensym(k));
            if (v && v->name[0]) dictionary_appendsym(bd, gensym(k), v);
        }
    }
    const char *sub = newobj_substitution(w);
    dictionary_appendstring(bd, gensym("text"), sub ? sub : typed.c_str());
    dictionary *inner = dictionary_new();
    dictionary *outer = dictionary_new();
    if (inner && outer) {
        dictionary_appenddictionary(inner, s.box, bd);
        atom a;
        atom_setobj(&a, inner);
        if (atomarray *arr = atomarray_new(1, &a)) {
            dictionary_appendatomarray(outer, gensym("boxes"), arr);
            inner = nullptr;  // the array owns it now
        }
        jpatcher_dictionary_appendversion(outer);
        atom args[2];
        atom_setobj(&args[0], outer);
        atom_setobj(&args[1], x);
        // The patcher frees this box: nothing of it is touched afterwards.
        object_method_typed(p, gensym("replace"), 2, args, nullptr);
    } else {
        object_free(bd);
    }
    if (inner) object_free(inner);
    if (outer) object_free(outer);
    if (old) {
        oldkey->thing = nullptr;
        object_free(old);
    }
}

void newobj_free(newobj *x) {
    jbox *b = &x->box;
    void *obj = b->object;
    if (jpatcher *p = box_patcher(b)) patcher_free_lines_of(p, b);
    b->object = nullptr;
    if (obj && obj != x && object_is_valid(obj)) object_free(obj);
    jbox_free(b);
}

symbol *newobj_postname(newobj *x) {
    jbox *b = &x->box;
    if (b->placeholder) {
        atom first;
        if (b->textbuf && !atombuf_firstatom(b->textbuf, &first) && first.tag == atomtype_sym) return first.value.s;
        return gensym("");
    }
    return object_classname(b->object ? b->object : x);
}

void *newobj_getimage(newobj *) { return nullptr; }
void newobj_nothing(newobj *) {}

kiv_err get_bgcolor(void *x, void *, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 4 || !*av)
        if (atom_alloc_array(4, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    *ac = 4;
    const jrgba c = box_bgcolor(&static_cast<newobj *>(x)->box);
    jrgba_to_atoms(&c, *av);
    return KIV_ERR_NONE;
}
kiv_err set_bgcolor(void *x, void *, long ac, atom *av) {
    if (ac < 3 || !av) return KIV_ERR_GENERIC;
    auto *o = static_cast<newobj *>(x);
    const jrgba c{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]),
                  ac >= 4 ? atom_getfloat(&av[3]) : 1.0};
    // White needs no record of its own.
    if (c.red != 1 || c.green != 1 || c.blue != 1 || c.alpha != 1 || o->box.extra) {
        jbox_extra *e = box_extra_make(&o->box);
        if (!e) return KIV_ERR_GENERIC;
        e->bgcolor = c;
    }
    jbox_redraw(&o->box);
    return KIV_ERR_NONE;
}

void newobj_jsave(newobj *x, dictionary *d) { objectbox_jsave(&x->box, d); }
void newobj_paint(newobj *x, void *view) { objectbox_paint(&x->box, view, box_bgcolor(&x->box)); }
void newobj_updatetextmargins(newobj *x) { objectbox_textmargins(&x->box); }
long newobj_tokenmode(newobj *, const char *text, long caret, long *start) {
    return objectbox_tokenmode(text, caret, start);
}
void newobj_replacenametext(newobj *, symbol *name, const char *text, void *, char **out, long *c1, long *c2) {
    char *made = objectbox_replacenametext(name, text, c1, c2);
    if (out)
        *out = made;
    else if (made)
        sysmem_freeptr(made);
}

// The file database's objects matching the typed text (its "%" and "_"
// escaped, its quotes doubled so that no typed text ends the SQL literal):
// each class name not among the candidates yet is added.
void objectbox_filedbmatches(const char *pattern, long mode, std::vector<symbol *> &found) {
    char *like = sql_likeescape(pattern);
    if (!like) return;
    std::string quoted;
    for (const char *p = like; *p; p++) {
        quoted += *p;
        if (*p == '\'') quoted += '\'';
    }
    sysmem_freeptr(like);
    void *rows = nullptr;
    filedb_query(&rows, mode == 0 ? "SELECT _name FROM _things WHERE _status = '' AND _kind = 'object' AND _name LIKE '%s%%'"
                                  : "SELECT _name FROM _things WHERE _status = '' AND _kind = 'object' AND _name LIKE '%%%s%%'",
                 quoted.c_str());
    if (!rows) return;
    for (long r = 0; r < db_result_numrecords(rows); r++) {
        const char *name = db_result_string(rows, r, 0);
        if (!name || !*name) continue;
        symbol *s = gensym(name);
        if (std::find(found.begin(), found.end(), s) == found.end()) found.push_back(s);
    }
    object_free(rows);
}

// Completion candidates: the class names of the patcher's own class namespace
// matching the text (mode 0: beginning with it, 1: holding it, 2: none); in
// the namespace "box" also the names of the class-name table. Ranks: the
// dates the user last made each candidate (the user history), newest highest.
void newobj_autocompletion_query(newobj *x, const char *pattern, long mode, long *count, symbol ***names,
                                 symbol ***kinds, hashtab **dates) {
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (kinds) *kinds = nullptr;
    if (dates) *dates = nullptr;
    jpatcher *p = x->box.patcher;
    symbol *ns = p ? p->classnamespace : nullptr;
    if (!ns || !ns->name[0] || !count || !names || !kinds || !pattern) return;
    std::vector<symbol *> found = objectbox_namespacematches(ns, pattern, mode);
    if (ns == osym().box) objectbox_boxmatches(pattern, mode, found);
    if (mode == 0 || mode == 1) objectbox_filedbmatches(pattern, mode, found);
    if (found.empty()) return;
    auto *n = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    auto *k = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    if (!n || !k) {
        if (n) sysmem_freeptr(n);
        if (k) sysmem_freeptr(k);
        return;
    }
    for (size_t i = 0; i < found.size(); i++) {
        n[i] = found[i];
        k[i] = gensym("object");
    }
    *count = long(found.size());
    *names = n;
    *kinds = k;
    if (dates && ns == osym().box) *dates = objectbox_historyranks(pattern);
}

// The object box completes its own names: it is its completion owner.
void *newobj_autocompletion(newobj *x) { return x; }
// No icons, descriptions, argument or attribute records for object boxes yet.
void newobj_getnametextandicon(newobj *, symbol *, symbol *, const char **text, void **icon) {
    if (text) *text = nullptr;
    if (icon) *icon = nullptr;
}
void newobj_getdescription(newobj *, symbol *, symbol *, const char **description) {
    if (description) *description = nullptr;
}
void newobj_getinfo(newobj *, symbol *, long *count, void **records) {
    if (count) *count = 0;
    if (records) *records = nullptr;
}

// The box's menu items are its object's: both messages pass on to it.
void *newobj_objectspecific_enumerate(newobj *x, long *count, symbol ***items) {
    void *o = jbox_get_object(x);
    if (o && o != x && object_is_valid(o) && zgetfn(o, gensym("objectspecific_enumerate")))
        object_method(o, gensym("objectspecific_enumerate"), count, items);
    return nullptr;
}
// A double click on the box is its object's: `dblclick` with the object alone
// when it has one, else `mousedoubleclick` with a copy of the point and the keys.
void *newobj_mousedoubleclick(newobj *x, void *view, double *point, long modifiers) {
    void *o = jbox_get_object(x);
    if (!o || o == x || !object_is_valid(o)) return nullptr;
    if (zgetfn(o, gensym("dblclick"))) {
        object_method(o, gensym("dblclick"));
    } else if (zgetfn(o, gensym("mousedoubleclick"))) {
        double copy[2] = {point ? point[0] : 0.0, point ? point[1] : 0.0};
        object_method(o, gensym("mousedoubleclick"), view, copy, reinterpret_cast<void *>(modifiers));
    }
    return nullptr;
}
void *newobj_objectspecific_itemchosen(newobj *x, void *index) {
    void *o = jbox_get_object(x);
    if (o && o != x && object_is_valid(o) && zgetfn(o, gensym("objectspecific_itemchosen")))
        object_method(o, gensym("objectspecific_itemchosen"), index);
    return nullptr;
}

}  // namespace

// The colours a patcher of the old look gives an object box that its file
// leaves out: each attribute's `legacydefault`, and the class's table of them.
void objectbox_legacydefaults(class_record *c) {
    class_attr_addattr_parse(c, gensym("textcolor"), "legacydefault", gensym("float64"), 0, "0. 0. 0. 1.");
    class_attr_addattr_parse(c, gensym("bgcolor"), "legacydefault", gensym("float64"), 0, "1. 1. 1. 1.");
    if (class_extra_lookup(c, bsym().legacydefaults)) return;
    dictionary *table = dictionary_new();
    if (!table) return;
    for (const char *name : {"textcolor", "bgcolor"}) dictionary_appendsym(table, gensym(name), gensym(name));
    if (class_extra_store(c, bsym().legacydefaults, table) != KIV_ERR_NONE) object_free(table);
}

void objectbox_install() {
    if (g_newobj) return;
    box_symbols_init();
    class_record *c = class_new("newobj", M(&newobj_new), M(&newobj_free), long(sizeof(newobj)), nullptr,
                                atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0xE82800);
    class_addattr(c, attribute_new("bgcolor", gensym("float64"), 0, M(&get_bgcolor), M(&set_bgcolor)));
    // How the inspector shows the box's own colours and which box attributes
    // it keeps out of sight.
    auto aa = [c](const char *attr, const char *key, const char *type, const char *text) {
        class_attr_addattr_parse(c, gensym(attr), key, gensym(type), 0, text);
    };
    aa("bgcolor", "label", "symbol", "\"Background Color\"");
    aa("bgcolor", "category", "symbol", "Color");
    aa("bgcolor", "style", "symbol", "rgba");
    aa("bgcolor", "preview", "symbol", "rect_fill");
    aa("bgcolor", "paint", "long", "1");
    aa("bgcolor", "save", "long", "1");
    aa("color", "label", "symbol", "\"Border Color\"");
    aa("color", "msgattrname", "symbol", "bordercolor");
    aa("color", "preview", "symbol", "horizontal_lines");
    aa("textcolor", "preview", "symbol", "text_letter");
    aa("jspainterfile", "invisible", "long", "1");
    // A box made without a size (a double-click on the canvas) is 100 wide;
    // its height comes from its font.
    aa("patching_rect", "default", "float64", "0. 0. 100. 0.");
    objectbox_legacydefaults(c);
    class_addmethod(c, M(&newobj_postname), "postname", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_getimage), "getimage", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_nothing), "setimage", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_nothing), "preset", 0);
    class_addmethod(c, M(&newobj_mousedoubleclick), "mousedoubleclick", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_enter), "enter", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_enter), "pupdate", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_jsave), "jsave", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_updatetextmargins), "updatetextmargins", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_tokenmode), "tokenmode", atomtype_cant, 0);
    box_drop_newobj_install(c);
    class_addmethod(c, M(&newobj_replacenametext), "replacenametext", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_autocompletion_query), "autocompletion_query", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_autocompletion), "autocompletion", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_getnametextandicon), "getnametextandicon", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_getdescription), "getdescription", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_getinfo), "getargumentinfo", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_objectspecific_enumerate), "objectspecific_enumerate", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_objectspecific_itemchosen), "objectspecific_itemchosen", atomtype_cant, 0);
    class_addmethod(c, M(&newobj_getinfo), "getattributeinfo", atomtype_cant, 0);
    class_addtransform(c, M(&transform_changedattrs), "transform_changedattrs", "transform_changedattrs_enable",
                       "Changed Attributes to Arguments", nullptr);
    // A hidden patcher's object boxes keep their text as atoms and make
    // their fields on the first need, set up as newobj_new sets them up.
    box_textfield_setup_register(c, &objectbox_textfield_setup);
    class_register(osym().box, c);
    class_alias(c, gensym("newex"));
    g_newobj = c;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void newobj_definesubstitution(symbol *name, long argc, atom *argv) {
    if (!name || argc < 1 || !argv) return;
    if (!g_substitutions) g_substitutions = hashtab_new(0);
    if (!g_substitutions) return;
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(argc, argv, &size, &text, 0) != KIV_ERR_NONE || !text) return;
    hashtab_chuckkey(g_substitutions, name);
    hashtab_store(g_substitutions, name, string_new(text));
    sysmem_freeptr(text);
}

KIV_API const char *newobj_substitution(symbol *name) {
    void *v = nullptr;
    if (!g_substitutions || !name || hashtab_lookup(g_substitutions, name, &v) != KIV_ERR_NONE || !v) return nullptr;
    return string_getptr(static_cast<string *>(v));
}

}  // extern "C"
