// Object transforms. A transform is a class method for calls from code whose
// method object carries the attribute-attributes "transform" (box text for the
// default method), "transformlabel" and "transformenabler". The answer of a
// transform is wrapped as the box list of a patcher file for the controller.
#include "kernel/class_internal.h"
#include "kiv/transforms.h"

#include <cstring>
#include <string>

#include "app/preferences.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "kiv/textfield.h"
#include "kiv/typedvalue.h"

namespace {

symbol *S(const char *s) { return gensym(s); }

void *method_object_of(class_record *c, symbol *name) { return c ? class_getmethod_object(c, name) : nullptr; }

// Sets the attribute when the method object has it, otherwise adds it, so declaring the same
// transform again updates the value.
void put_symbol(void *mo, const char *attr, const char *value) {
    if (!mo || !value) return;
    atom a;
    atom_setsym(&a, S(value));
    if (object_attr_get(mo, S(attr))) {
        object_attr_setvalueof(mo, S(attr), 1, &a);
        return;
    }
    if (void *at = attribute_new_atoms(attr, S("symbol"), 0, 1, &a)) object_addattr(mo, at);
}

// The text up to the first at sign that starts a word (kept with the blank before it).
std::string head_of(const std::string &text) {
    // "foo 440 @bar 1" has its sign at index 8 and gives "foo 440", without the blank;
    // transform_changedattrs adds its own blank before each sign. A sign inside a word, as in
    // "a@b", doesn't cut, and a text starting with one gives an empty head.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '@' && (i == 0 || text[i - 1] == ' ')) return text.substr(0, i > 0 ? i - 1 : 0);
    return text;
}

// Copies the text and frees the buffer from atom_gettext; a failure gives an empty string.
std::string atoms_text(long n, const atom *av) {
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(n, av, &size, &text, 0) != KIV_ERR_NONE || !text) return {};
    std::string s = text;
    sysmem_freeptr(text);
    return s;
}

bool is_frozen(void *obj, symbol *name) {
    long n = 0;
    atom *av = nullptr;
    bool frozen = false;
    if (object_attr_attr_getvalueof(obj, name, S("frozen"), &n, &av) == KIV_ERR_NONE && av) {
        frozen = n > 0 && atom_getlong(&av[0]) != 0;
        sysmem_freeptr(av);
    }
    return frozen;
}

// A string value in the dictionary becomes its symbol.
void string_to_symbol(dictionary *d, symbol *key) {
    atom a;
    if (dictionary_getatom(d, key, &a) != KIV_ERR_NONE || a.tag != atomtype_obj || !a.value.o) return;
    if (object_classname(a.value.o) != S("string")) return;
    const char *t = string_getptr(static_cast<string *>(a.value.o));
    dictionary_appendsym(d, key, S(t ? t : ""));
}

}  // namespace

extern "C" {

// Registers the method first, because the label, text and enabler are stored on the method object
// that this creates. A null fn selects transform_default, which answers from the stored text.
kiv_err class_addtransform(class_record *c, method fn, const char *name, const char *enabler, const char *label,
                           const char *text) {
    if (!c || !name || !label) return -1;
    kiv_err err = class_addmethod(c, fn ? fn : kiv::as_method(&transform_default), name, atomtype_cant, 0);
    if (err != KIV_ERR_NONE) return err;
    void *mo = method_object_of(c, S(name));
    if (text) put_symbol(mo, "transform", mayquote(text));
    put_symbol(mo, "transformlabel", mayquote(label));
    if (enabler) put_symbol(mo, "transformenabler", enabler);
    return 0;
}

// Null when the class has no such method or the method object lacks the attribute.
symbol *class_transform_info(class_record *c, symbol *name, symbol *which) {
    void *mo = method_object_of(c, name);
    return mo && object_attr_get(mo, which) ? object_attr_getsym(mo, which) : nullptr;
}

// Looks up the box text stored under its own method name. Without one the answer stays null. The
// text goes in as an argument of "%s", so percent signs in it aren't read as formats.
void transform_default(void *obj, symbol *name, dictionary **d) {
    if (!d) return;
    *d = nullptr;
    symbol *text = obj ? class_transform_info(object_class(obj), name, S("transform")) : nullptr;
    if (!text || !*text->name) return;
    // The declaration quoted a text with blanks; the box text is inside.
    std::string t = text->name;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            // A backslash is dropped and the next character kept, so "say \"hi\"" becomes say
            // "hi". The bound keeps the step from reaching the closing quote: a backslash right
            // before it is copied as it is.
            if (t[i] == '\\' && i + 2 < t.size()) ++i;
            inner += t[i];
        }
        t = inner;
    }
    *d = dictionary_sprintf("%s", t.c_str());
}

// Asks the object inside the box first and the box itself when that has no such method. The name
// is passed twice, as message and as argument, since the method needs to know which transform was
// called. The answer d comes back as {boxes: [{box: d}]}; with no answer, out is untouched.
void object_transform(void *box, symbol *name, dictionary **out) {
    if (!box || !name || !out) return;
    void *target = jbox_get_object(box);
    if (!target || !zgetfn(target, name)) target = box;
    dictionary *d = nullptr;
    object_method(target, name, name, &d);
    if (!d) return;
    dictionary *q = dictionary_new();
    dictionary_appenddictionary(q, S("box"), d);
    atom a;
    atom_setobj(&a, q);
    dictionary *r = dictionary_new();
    dictionary_appendatomarray(r, S("boxes"), atomarray_new(1, &a));
    *out = r;
}

// Rewrites the box as a "newobj" whose text also states its changed attributes. The dictionary a
// starts with the attributes typed in the text, gets current values from the object, then is
// written out after the head of the text. A box without text leaves *d untouched.
void transform_changedattrs(void *box, symbol *, dictionary **d) {
    if (!box || !d) return;
    void *s = jbox_get_object(box);
    if (!s) s = box;
    void *tf = jbox_get_textfield(box);
    const char *ptr = tf ? textfield_getptr(tf) : nullptr;
    if (!ptr) return;
    const std::string text = ptr;
    long argc = 0;
    atom *argv = nullptr;
    atom_setparse(&argc, &argv, text.c_str());
    dictionary *a = dictionary_new();
    // The count is passed as a short, so it is cut to 32767 first.
    if (argc > 0 && argv) attr_args_dictionary(a, short(std::min<long>(argc, 32767)), argv);
    sysmem_freeptr(argv);
    // The longer prefix is tested first, because a text starting with "nbl.gl." also starts with
    // "nbl.".
    const int kind = text.rfind("nbl.gl.", 0) == 0 ? 2 : text.rfind("nbl.", 0) == 0 ? 1 : 0;
    bool rotation = false;
    long count = 0;
    symbol **names = nullptr;
    object_attr_getnames(s, &count, &names);
    for (long i = 0; i < count; ++i) {
        symbol *h = names[i];
        if (!object_attr_get(s, h) || !object_attr_usercanset(s, h)) continue;
        if (kind == 2 && (h == S("boundcalc") || h == S("bounds"))) continue;
        bool taken;
        // An attribute is written when the text had it, or when it is dirty or frozen. Others are
        // left out so that the new text doesn't list defaults.
        if (dictionary_hasentry(a, h)) {
            string_to_symbol(a, h);
            taken = true;
        } else {
            taken = object_attr_getdirty(s, h) || is_frozen(s, h);
        }
        if (!taken) continue;
        long n = 0;
        atom *av = nullptr;
        // When there is no value, or the first atom is the empty symbol, nothing is replaced and
        // an attribute typed in the text keeps its typed value.
        if (object_attr_getvalueof(s, h, &n, &av) == KIV_ERR_NONE && av && n > 0 &&
            !(av[0].tag == atomtype_sym && av[0].value.s == S(""))) {
            // Replaced where the text had it, so the text's order stays.
            if (n == 1)
                dictionary_appendatom(a, h, av);
            else
                dictionary_appendatoms(a, h, n, av);
        }
        sysmem_freeptr(av);
        if (kind == 2 && (h == S("rotate") || h == S("rotatexyz") || h == S("quat"))) rotation = true;
    }
    sysmem_freeptr(names);
    // For the "nbl.gl." kind, one changed rotation attribute is enough to reduce the three to
    // "rotatexyz". It is read from the object when it wasn't among those taken, so a change made
    // through "quat" still reaches the text.
    if (rotation) {
        dictionary_deleteentry(a, S("rotate"));
        dictionary_deleteentry(a, S("quat"));
        if (dictionary_hasentry(a, S("rotatexyz"))) {
            string_to_symbol(a, S("rotatexyz"));
        } else {
            long n = 0;
            atom *av = nullptr;
            if (object_attr_getvalueof(s, S("rotatexyz"), &n, &av) == KIV_ERR_NONE && av)
                dictionary_appendatoms(a, S("rotatexyz"), n, av);
            sysmem_freeptr(av);
        }
    }
    // Typed attributes come first in their own order, then the added ones, for example "foo 440
    // @bar 1 @size 2" where size was changed on the object.
    std::string out = head_of(text);
    long keys = 0;
    symbol **order = nullptr;
    dictionary_getkeys_ordered(a, &keys, &order);
    for (long i = 0; i < keys; ++i) {
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(a, order[i], &n, &av) != KIV_ERR_NONE) continue;
        out += " @";
        out += order[i]->name;
        out += " ";
        out += atoms_text(n, av);
    }
    dictionary_freekeys(a, keys, order);
    object_free(a);
    dictionary *r = dictionary_new();
    dictionary_appendsym(r, S("kivclass"), S("newobj"));
    dictionary_appendobject(r, S("text"), string_new(out.c_str()));
    *d = r;
}

}  // extern "C"
