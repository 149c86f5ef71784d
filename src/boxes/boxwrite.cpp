// Writing a box dictionary (the box method `appendtodictionary`): the class,
// the names, the text, the saved attributes (frozen values where "#"
// arguments were substituted, defaults left out unless the patcher has
// imprint), instance attributes and saved attributes of attributes.
#include <cstring>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// A long attribute of attribute (0 when absent).
long attr_attr_long(void *x, symbol *name, symbol *attrname) {
    if (!object_attr_attr_get(x, name, attrname)) return 0;
    atom buf[1];
    long n = 1;
    atom *av = buf;
    if (object_attr_attr_getvalueof(x, name, attrname, &n, &av) != KIV_ERR_NONE || n < 1) return 0;
    return long(atom_getlong(&av[0]));
}

// Stores an attribute's value (or the given atoms) under its name: one atom as
// it is, several as an atom array.
void store_values(dictionary *d, symbol *key, long n, atom *av) {
    if (n == 1)
        dictionary_appendatom(d, key, av);
    else if (n > 1)
        dictionary_appendatoms(d, key, n, av);
}

void write_attribute(jbox *b, dictionary *d, symbol *name, bool frozen) {
    long n = 0;
    atom *av = nullptr;
    symbol *source = bsym().freezevalue;
    kiv_err e = frozen ? object_attr_attr_getvalueof(b, name, source, &n, &av)
                       : object_attr_getvalueof(b, name, &n, &av);
    if (e == KIV_ERR_NONE && n > 0) {
        if (n == 1 && av[0].tag == atomtype_obj && av[0].value.o)
            dictionary_appendobjectattr(d, name, name, 0, b);
        else
            store_values(d, name, n, av);
    }
    if (av) sysmem_freeptr(av);
}

bool has_imprint(jpatcher *p) {
    const BoxSymbols &s = bsym();
    if (!p || !object_attr_get(p, s.imprint)) return false;
    return object_attr_getlong(p, s.imprint) != 0;
}

// The saved attributes of the box (steps of the writer that visit attributes).
void write_saved_attributes(jbox *b, dictionary *d, bool imprint) {
    const BoxSymbols &s = bsym();
    class_record *c = registry_class_of(b);
    std::vector<symbol *> frozen_names;
    if (c && c->attributes) {
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(c->attributes, &n, &keys);
        for (long i = 0; i < n; i++) {
            symbol *name = keys[i];
            bool frozen = attr_attr_long(b, name, s.frozen) != 0;
            bool autofrozen = attr_attr_long(b, name, s.autofrozen) != 0;
            bool save = attr_attr_long(b, name, s.save) != 0;
            if (!save && !frozen) continue;
            if (!frozen && !imprint && jbox_isdefaultattribute(b, name)) continue;
            write_attribute(b, d, name, frozen);
            if (frozen && !autofrozen) frozen_names.push_back(name);
        }
        if (keys) sysmem_freeptr(keys);
    }
    // Instance attributes, into their own sub-dictionary.
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(b, &n, &names);
    dictionary *inst = nullptr;
    for (long i = 0; i < n; i++) {
        symbol *name = names[i];
        if (c && c->attributes && class_attr_get(c, name) && !object_attr_attr_get(b, name, s.instanceattr)) continue;
        if (!attr_attr_long(b, name, s.instanceattr)) continue;
        bool frozen = attr_attr_long(b, name, s.frozen) != 0;
        if (!inst) {
            inst = dictionary_new();
            if (!inst) break;
        }
        long vc = 0;
        atom *vv = nullptr;
        kiv_err e = frozen ? object_attr_attr_getvalueof(b, name, s.freezevalue, &vc, &vv)
                           : object_attr_getvalueof(b, name, &vc, &vv);
        if (e == KIV_ERR_NONE && vc > 0) store_values(inst, name, vc, vv);
        if (vv) sysmem_freeptr(vv);
    }
    if (inst) dictionary_appenddictionary(d, s.instance_attributes, inst);
    // A placeholder keeps the entries it could not hand to an object.
    if (b->placeholder) {
        for (long i = 0; i < n; i++) {
            symbol *name = names[i];
            if (!attr_attr_long(b, name, s.bogus)) continue;
            if (!imprint && jbox_isdefaultattribute(b, name)) continue;
            write_attribute(b, d, name, false);
        }
    }
    if (names) sysmem_freeptr(names);
    if (!frozen_names.empty()) {
        std::vector<atom> av(frozen_names.size());
        for (size_t i = 0; i < frozen_names.size(); i++) atom_setsym(&av[i], frozen_names[i]);
        atomarray *arr = atomarray_new(long(av.size()), av.data());
        if (arr) dictionary_appendatomarray(d, s.frozen_box_attributes, arr);
    }
    if (object_attr_get(b, s.valueof) && attr_attr_long(b, s.valueof, s.save)) write_attribute(b, d, s.valueof, false);
}

// The saved attributes of attributes: for every attribute marked
// `attr_attr_save`, its attributes that are themselves marked `save` (their
// frozen value when frozen), leaving out those at their default.
void write_saved_attribute_attributes(jbox *b, dictionary *d) {
    const BoxSymbols &s = bsym();
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(b, &n, &names);
    dictionary *all = nullptr;
    for (long i = 0; i < n; i++) {
        if (!attr_attr_long(b, names[i], s.attr_attr_save)) continue;
        void *attr = object_attr_get(b, names[i]);
        if (!attr) continue;
        long m = 0;
        symbol **aanames = nullptr;
        object_attr_getnames(attr, &m, &aanames);
        dictionary *sub = nullptr;
        for (long k = 0; k < m; k++) {
            symbol *aa = aanames[k];
            if (aa == s.attr_attr_save || !attr_attr_long(attr, aa, s.save)) continue;
            if (jbox_isdefaultattribute(attr, aa)) continue;
            bool frozen = attr_attr_long(attr, aa, s.frozen) != 0;
            long vc = 0;
            atom *vv = nullptr;
            kiv_err e = frozen ? object_attr_attr_getvalueof(attr, aa, s.freezevalue, &vc, &vv)
                               : object_attr_getvalueof(attr, aa, &vc, &vv);
            if (e == KIV_ERR_NONE && vc > 0) {
                if (!sub) sub = dictionary_new();
                if (sub) store_values(sub, aa, vc, vv);
            }
            if (vv) sysmem_freeptr(vv);
        }
        if (aanames) sysmem_freeptr(aanames);
        if (!sub) continue;
        if (!all) all = dictionary_new();
        if (all)
            dictionary_appenddictionary(all, names[i], sub);
        else
            object_free(sub);
    }
    if (names) sysmem_freeptr(names);
    if (all) dictionary_appenddictionary(d, s.saved_attribute_attributes, all);
}

}  // namespace

void *box_appendtodictionary_method(jbox *b, dictionary *d) {
    if (!b || !d) return nullptr;
    const BoxSymbols &s = bsym();
    const PatcherSymbols &ps = psym();
    symbol *cls = nullptr;
    if (object_attr_get(b, s.realclass)) cls = object_attr_getsym(b, s.realclass);
    if (!cls || !cls->name[0]) cls = object_classname(b);
    dictionary_appendsym(d, s.kivclass, cls);
    if (b->hint) dictionary_appendobjectattr(d, ps.hint, ps.hint, 0, b);
    if (b->annotation) dictionary_appendobjectattr(d, s.annotation, s.annotation, 0, b);
    if (b->varname && b->varname->name[0]) dictionary_appendsym(d, ps.varname, b->varname);
    if (b->prototypename && b->prototypename->name[0])
        dictionary_appendsym(d, gensym("prototypename"), b->prototypename);
    jpatcher *p = box_patcher(b);
    if (b->textbuf) {
        void *frozen = object_attr_get(b, s.frozen_text) ? object_attr_getobj(b, s.frozen_text) : nullptr;
        if (frozen && object_is_valid(frozen) && p && p->save_frozen_text) {
            dictionary_appendstring(d, s.text, string_getptr(static_cast<string *>(frozen)));
        } else {
            sysmem_handle *h = sysmem_newhandle(0);
            long size = 0;
            if (h && atombuf_totext_flags(b->textbuf, h, &size, 0) == 0) {
                std::string text(h->data ? h->data : "", size_t(size));
                dictionary_appendstring(d, s.text, text.c_str());
            }
            if (h) sysmem_freehandle(h);
        }
    } else if (b->textfield && object_is_valid(b->textfield) && !object_attr_getlong(b->textfield, s.dontsave)) {
        const char *text = nullptr;
        object_method(b->textfield, s.gettextptr, &text);
        if (text && text[0]) dictionary_appendstring(d, s.text, text);
    }
    if (b->presentation) {
        atom r[4];
        atom_setfloat(&r[0], b->presentation_rect.x);
        atom_setfloat(&r[1], b->presentation_rect.y);
        atom_setfloat(&r[2], b->presentation_rect.width);
        atom_setfloat(&r[3], b->presentation_rect.height);
        dictionary_appendatoms(d, ps.presentation_rect, 4, r);
    }
    write_saved_attributes(b, d, has_imprint(p));
    write_saved_attribute_attributes(b, d);
    symbol *painter = nullptr;
    if (object_obex_lookupsym(b, s.jspainterfile, &painter) == KIV_ERR_NONE && painter && painter->name[0])
        dictionary_appendsym(d, s.jspainterfile, painter);
    if (method fn = zgetfn(b, s.jsave)) {
        using jsave_fn = void *(*)(jbox *, dictionary *);
        method_as<jsave_fn>(fn)(b, d);
    }
    return nullptr;
}

}  // namespace kiv
