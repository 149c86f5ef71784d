// Writing a box dictionary (the box method `appendtodictionary`): the class,
// the names, the text, the saved attributes (frozen values where "#"
// arguments were substituted, defaults left out unless the patcher has
// imprint), instance attributes and saved attributes of attributes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boxes/box.h"
#include "boxes/boxview.h"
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
#include "patcher/patcher.h"
#include "patcher/symbols.h"

namespace kiv {

long attr_attr_long(void *x, symbol *name, symbol *attrname) {
    if (!object_attr_attr_get(x, name, attrname)) return 0;
    atom buf[1];
    long n = 1;
    atom *av = buf;
    long v = 0;
    // The value comes back in the buffer (its first atom for a longer one), or
    // in a block of its own from a getter that makes one.
    if (object_attr_attr_getvalueof(x, name, attrname, &n, &av) == KIV_ERR_NONE && n > 0 && av)
        v = long(atom_getlong(av));
    if (av && av != buf) sysmem_freeptr(av);
    return v;
}

namespace {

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

// Attribute names in the order a box writes them: by name. (The tables hold
// them by address, which differs from run to run, so their own order would
// write the same patcher differently each time.) Frees the given array.
std::vector<symbol *> names_in_order(long n, symbol **names) {
    std::vector<symbol *> out;
    if (names && n > 0) out.assign(names, names + n);
    if (names) sysmem_freeptr(names);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

// The names of the attributes of a class's table, in writing order.
std::vector<symbol *> class_attribute_names(class_record *c) {
    long n = 0;
    symbol **keys = nullptr;
    if (c && c->attributes) hashtab_getkeys(c->attributes, &n, &keys);
    return names_in_order(n, keys);
}

// The names of x's attributes (object_attr_getnames), in writing order.
std::vector<symbol *> object_attribute_names(void *x) {
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    return names_in_order(n, names);
}

// ---- what a save learns once per class ---------------------------------------------------
// Most of a box's attributes are never saved, and whether one is saved is
// told by its class attribute's own attributes (`save`, `frozen`,
// `instanceattr`, `attr_attr_save`). A box without attributes of its own
// (no instance table) sees exactly its class's attributes, so during one
// save the writer asks them once per class instead of once per box. Boxes
// with attributes of their own, placeholders and writes outside a save take
// the full walk.
struct ClassSavePlan {
    uint64_t session = 0;
    struct Saved {
        symbol *name;
        bool frozen, autofrozen;
        BoxAttrDefaultFacts facts;
    };
    std::vector<Saved> saved;              // save or frozen, in the class table's order
    std::vector<symbol *> instance;        // class attributes marked `instanceattr`
    std::vector<symbol *> attr_attr_save;  // marked `attr_attr_save`
};

std::vector<std::pair<class_record *, ClassSavePlan>> g_plans;
bool g_full_walk = false;  // box_write_full_walk

// Whether x lists its attributes as its class table does: no table of its
// own and no class method that lists them.
bool lists_class_attributes(void *x) {
    void *own = nullptr;
    if (object_obex_lookup(x, bsym().attributes, &own) == KIV_ERR_NONE && own) return false;
    static symbol *const getnames = gensym("attr_getnames");
    method fn = zgetfn(x, getnames);
    return !fn || fn == as_method(&nullfn);
}

// The plan of b's class for the save in progress, made from b when the class
// has none yet; null when b must take the full walk.
const ClassSavePlan *save_plan(jbox *b, class_record *c) {
    uint64_t session = patcher_save_session();
    if (!session || g_full_walk || !c || !c->attributes || b->placeholder || !lists_class_attributes(b))
        return nullptr;
    ClassSavePlan *plan = nullptr;
    for (auto &entry : g_plans)
        if (entry.first == c) plan = &entry.second;
    if (plan && plan->session == session) return plan;
    if (!plan) {
        // Plans of earlier saves are stale: start the table again.
        if (g_plans.size() >= 64) g_plans.clear();
        plan = &g_plans.emplace_back(c, ClassSavePlan{}).second;
    }
    *plan = ClassSavePlan{};
    plan->session = session;
    const BoxSymbols &s = bsym();
    for (symbol *name : class_attribute_names(c)) {
        bool frozen = attr_attr_long(b, name, s.frozen) != 0;
        bool save = attr_attr_long(b, name, s.save) != 0;
        if (save || frozen)
            plan->saved.push_back({name, frozen, attr_attr_long(b, name, s.autofrozen) != 0,
                                   box_attr_default_facts(b, name, object_attr_get(b, name))});
        if (object_attr_attr_get(b, name, s.instanceattr)) plan->instance.push_back(name);
        if (attr_attr_long(b, name, s.attr_attr_save)) plan->attr_attr_save.push_back(name);
    }
    return plan;
}

// The instance attributes of a box written into their sub-dictionary.
void write_instance_attribute(jbox *b, dictionary *&inst, symbol *name) {
    const BoxSymbols &s = bsym();
    if (!attr_attr_long(b, name, s.instanceattr)) return;
    bool frozen = attr_attr_long(b, name, s.frozen) != 0;
    if (!inst) {
        inst = dictionary_new();
        if (!inst) return;
    }
    long vc = 0;
    atom *vv = nullptr;
    kiv_err e = frozen ? object_attr_attr_getvalueof(b, name, s.freezevalue, &vc, &vv)
                       : object_attr_getvalueof(b, name, &vc, &vv);
    if (e == KIV_ERR_NONE && vc > 0) store_values(inst, name, vc, vv);
    if (vv) sysmem_freeptr(vv);
}

void write_frozen_names(dictionary *d, const std::vector<symbol *> &frozen_names) {
    if (frozen_names.empty()) return;
    std::vector<atom> av(frozen_names.size());
    for (size_t i = 0; i < frozen_names.size(); i++) atom_setsym(&av[i], frozen_names[i]);
    atomarray *arr = atomarray_new(long(av.size()), av.data());
    if (arr) dictionary_appendatomarray(d, bsym().frozen_box_attributes, arr);
}

void write_valueof(jbox *b, dictionary *d) {
    const BoxSymbols &s = bsym();
    if (object_attr_get(b, s.valueof) && attr_attr_long(b, s.valueof, s.save)) write_attribute(b, d, s.valueof, false);
}

// write_saved_attributes through the class's plan: the same entries in the same order.
void write_saved_attributes_planned(jbox *b, dictionary *d, bool imprint, const ClassSavePlan &plan) {
    const BoxSymbols &s = bsym();
    std::vector<symbol *> frozen_names;
    for (const ClassSavePlan::Saved &a : plan.saved) {
        if (!a.frozen && !imprint && a.facts.attr && box_attr_isdefault(b, a.name, a.facts)) continue;
        write_attribute(b, d, a.name, a.frozen);
        if (a.frozen && !a.autofrozen) frozen_names.push_back(a.name);
    }
    dictionary *inst = nullptr;
    for (symbol *name : plan.instance) write_instance_attribute(b, inst, name);
    if (inst) dictionary_appenddictionary(d, s.instance_attributes, inst);
    write_frozen_names(d, frozen_names);
    write_valueof(b, d);
}

// The saved attributes of the box (steps of the writer that visit attributes).
void write_saved_attributes(jbox *b, dictionary *d, bool imprint) {
    const BoxSymbols &s = bsym();
    class_record *c = registry_class_of(b);
    if (const ClassSavePlan *plan = save_plan(b, c)) {
        write_saved_attributes_planned(b, d, imprint, *plan);
        return;
    }
    std::vector<symbol *> frozen_names;
    for (symbol *name : class_attribute_names(c)) {
        bool frozen = attr_attr_long(b, name, s.frozen) != 0;
        bool autofrozen = attr_attr_long(b, name, s.autofrozen) != 0;
        bool save = attr_attr_long(b, name, s.save) != 0;
        if (!save && !frozen) continue;
        if (!frozen && !imprint && jbox_isdefaultattribute(b, name)) continue;
        write_attribute(b, d, name, frozen);
        if (frozen && !autofrozen) frozen_names.push_back(name);
    }
    // Instance attributes, into their own sub-dictionary.
    std::vector<symbol *> names = object_attribute_names(b);
    dictionary *inst = nullptr;
    for (symbol *name : names) {
        if (c && c->attributes && class_attr_get(c, name) && !object_attr_attr_get(b, name, s.instanceattr)) continue;
        write_instance_attribute(b, inst, name);
    }
    if (inst) dictionary_appenddictionary(d, s.instance_attributes, inst);
    // A placeholder keeps the entries it could not hand to an object.
    if (b->placeholder) {
        for (symbol *name : names) {
            if (!attr_attr_long(b, name, s.bogus)) continue;
            if (!imprint && jbox_isdefaultattribute(b, name)) continue;
            write_attribute(b, d, name, false);
        }
    }
    write_frozen_names(d, frozen_names);
    write_valueof(b, d);
}

// The saved attributes of attributes: for every attribute marked
// `attr_attr_save`, its attributes that are themselves marked `save` (their
// frozen value when frozen), leaving out those at their default.
// Adds the saved attributes of one attribute of b to all (made when needed).
void write_attribute_attributes(jbox *b, symbol *name, dictionary *&all) {
    const BoxSymbols &s = bsym();
    if (!attr_attr_long(b, name, s.attr_attr_save)) return;
    void *attr = object_attr_get(b, name);
    if (!attr) return;
    dictionary *sub = nullptr;
    for (symbol *aa : object_attribute_names(attr)) {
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
    if (!sub) return;
    if (!all) all = dictionary_new();
    if (all)
        dictionary_appenddictionary(all, name, sub);
    else
        object_free(sub);
}

void write_saved_attribute_attributes(jbox *b, dictionary *d) {
    dictionary *all = nullptr;
    if (const ClassSavePlan *plan = save_plan(b, registry_class_of(b))) {
        for (symbol *name : plan->attr_attr_save) write_attribute_attributes(b, name, all);
    } else {
        for (symbol *name : object_attribute_names(b)) write_attribute_attributes(b, name, all);
    }
    if (all) dictionary_appenddictionary(d, bsym().saved_attribute_attributes, all);
}

}  // namespace

void box_write_full_walk(bool on) { g_full_walk = on; }

void *box_appendtodictionary_method(jbox *b, dictionary *d) {
    if (!b || !d) return nullptr;
    const BoxSymbols &s = bsym();
    const PatcherSymbols &ps = psym();
    symbol *cls = nullptr;
    if (object_attr_get(b, s.realclass)) cls = object_attr_getsym(b, s.realclass);
    if (!cls || !cls->name[0]) cls = object_classname(b);
    dictionary_appendsym(d, s.kivclass, cls);
    if (box_hint(b)) dictionary_appendobjectattr(d, ps.hint, ps.hint, 0, b);
    if (box_annotation(b)) dictionary_appendobjectattr(d, s.annotation, s.annotation, 0, b);
    if (b->varname && b->varname->name[0]) dictionary_appendsym(d, ps.varname, b->varname);
    if (symbol *proto = box_prototypename(b); proto && proto->name[0])
        dictionary_appendsym(d, gensym("prototypename"), proto);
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
    jboxview_writeattributes(b, d);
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
