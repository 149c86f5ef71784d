// Objects made from box text and box dictionaries, the old-style creation
// calls newobject and newinstance, and attribute values pasted from a
// dictionary onto an object.
#include <cstring>
#include <mutex>
#include <string>

#include "data/dictionary.h"
#include "data/dicthelpers.h"
#include "data/newobject.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/legacy.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {

namespace {

constexpr size_t boxtext_size = 4096;
constexpr char boxtext_prefix[] = "@kivclass newobj @text \"";

struct NewobjectSymbols {
    symbol *kivclass, *newobj, *text, *box, *newobject, *fill, *style, *onoff, *rgba;
};
const NewobjectSymbols &syms() {
    static const NewobjectSymbols s{gensym("kivclass"), gensym("newobj"), gensym("text"),
                                    gensym("box"),      gensym("newobject"), gensym("fill"),
                                    gensym("style"),    gensym("onoff"),     gensym("rgba")};
    return s;
}

// A text beginning with "newobj" is read as attribute arguments of a "newobj"
// box: "@kivclass " and as much of the text as fits 4,095 characters.
dictionary *attribute_text_todictionary(const char *text) {
    std::string built = "@kivclass ";
    size_t room = boxtext_size - 1 - built.size();
    built.append(text, strnlen(text, room));
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    long count = 0;
    atom *atoms = nullptr;
    atom_setparse(&count, &atoms, built.c_str());
    if (count > 0 && atoms) attr_args_dictionary(d, short(count > 32767 ? 32767 : count), atoms);
    if (atoms) sysmem_freeptr(atoms);
    return d;
}

// An attribute's own attribute read as atoms (freed by the caller), count 0 when absent.
long attr_of_attr(void *attr, symbol *name, atom **v) {
    long n = 0;
    *v = nullptr;
    if (!attr || object_attr_getvalueof(attr, name, &n, v) != KIV_ERR_NONE || !*v) n = 0;
    return n;
}

bool is_number(const atom &a) { return a.tag == atomtype_long || a.tag == atomtype_float; }

// True when the value has the shape of the current value under the style.
bool value_fits(symbol *style, long n, const atom *v, long cn, const atom *cv) {
    if (n != cn || n <= 0) return false;
    const NewobjectSymbols &s = syms();
    if (style == s.onoff && n == 1) return v[0].tag == atomtype_long && v[0].value.l <= 1;
    if (style == s.rgba && n == 4) {
        if (v[0].tag != atomtype_float) return false;
        for (long i = 0; i < 4; i++)
            if (!is_number(v[i]) || atom_getfloat(&v[i]) > 1.0) return false;
        return true;
    }
    for (long i = 0; i < n; i++) {
        bool same = v[i].tag == cv[i].tag || (is_number(v[i]) && is_number(cv[i]));
        if (!same) return false;
    }
    return true;
}


std::once_flag g_plain_once;
messlist_entry *g_plain_list = nullptr;

// A class with nothing declared, for newobject(null).
messlist_entry *plain_list() {
    std::call_once(g_plain_once, [] {
        symbol *name = gensym("newobject_plain");
        classdef_begin(nullptr, name, 0, nullptr);
        classdef_setup(name, nullptr, long(sizeof(object_header)), 0);
        classdef_finish(&g_plain_list);
    });
    return g_plain_list;
}

}  // namespace

size_t boxtext_fitting_length(const char *text) {
    // Room for the text between the prefix and the closing quote with its zero.
    const size_t room = boxtext_size - (sizeof boxtext_prefix - 1) - 2;
    size_t used = 0, i = 0;
    for (; text[i]; i++) {
        size_t cost = (text[i] == '"' || text[i] == '\\') ? 2 : 1;
        if (used + cost > room) break;
        used += cost;
    }
    return i;
}

}  // namespace kiv

using namespace kiv;

KIV_API dictionary *boxtext_todictionary(const char *text) {
    if (!text) return nullptr;
    if (std::strncmp(text, "newobj", 6) == 0) return attribute_text_todictionary(text);
    // Plain box text becomes the one symbol "text" of a "newobj" box. The
    // dictionary is built directly, so nothing in the text can change its
    // structure; the text is cut where the quoted form would overflow.
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    std::string kept(text, boxtext_fitting_length(text));
    dictionary_appendsym(d, syms().kivclass, syms().newobj);
    dictionary_appendsym(d, syms().text, gensym(kept.c_str()));
    return d;
}

KIV_API void *newobject_fromdictionary(void *patcher, dictionary *d) {
    if (!patcher || !object_is_valid(patcher)) {
        post_warning("method %s called on invalid object", syms().newobject->name);
        return nullptr;
    }
    messlist_entry *e = typedmess_lookup(patcher, syms().newobject, false);
    if (!e) return nullptr;
    atom arg, result;
    atom_setobj(&arg, d);
    atom_setobj(&result, nullptr);
    if (object_method_typedfun(patcher, e, syms().newobject, 1, &arg, &result) != KIV_ERR_NONE) return nullptr;
    return result.tag == atomtype_obj ? result.value.o : nullptr;
}

void *kiv::newobject_frombox(void *patcher, dictionary *box) {
    if (!box) return nullptr;
    dictionary *wrapper = dictionary_new();
    if (!wrapper) {
        object_free(box);
        return nullptr;
    }
    if (dictionary_appenddictionary(wrapper, syms().box, box) != KIV_ERR_NONE) object_free(box);
    void *made = newobject_fromdictionary(patcher, wrapper);
    object_free(wrapper);
    return made;
}

KIV_API void *newobject_fromboxtext(void *patcher, const char *text) {
    return kiv::newobject_frombox(patcher, boxtext_todictionary(text));
}

KIV_API void *newobject(messlist_entry *list) {
    if (!list) list = plain_list();
    class_record *c = classdef_messlist_class(list);
    if (!c) return nullptr;
    c->messlist = list;
    return object_alloc(c);
}

KIV_API void *newinstance(symbol *name, short argc, atom *argv) {
    void *maker = g_object_maker;
    if (!name || !maker) return nullptr;
    messlist_entry *e = typedmess_lookup(maker, name, false);
    if (!e) return nullptr;
    return typedmess_call(maker, e, name, argc, argv);
}

KIV_API kiv_err object_attr_pastefromdictionary(dictionary *d, void *obj, symbol *name) {
    if (!d || !obj || !object_is_valid(obj) || !name) return KIV_ERR_GENERIC;
    const NewobjectSymbols &s = syms();
    // The attribute object, looking through an object box to what it holds.
    void *holder = obj;
    void *attr = object_attr_get(obj, name);
    if (!attr && attribute_seams().isnewex(obj)) {
        holder = attribute_seams().box_heldobject(obj);
        attr = holder ? object_attr_get(holder, name) : nullptr;
    }
    atom *fv = nullptr;
    long fn = attr_of_attr(attr, s.fill, &fv);
    bool fill = fn > 0 && atom_getlong(fv) != 0;
    if (fv) sysmem_freeptr(fv);

    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &count, &keys);
    kiv_err result = KIV_ERR_GENERIC;  // the result of the setting call
    bool done = false;
    const size_t namelen = std::strlen(name->name);
    // A fill's component keys are applied wherever they fall in the key
    // order, so the scan goes on past the key named like the attribute.
    for (long i = 0; i < count && (fill || !done); i++) {
        long n = 0;
        atom *v = nullptr;
        if (keys[i] == name) {
            if (dictionary_getatoms(d, keys[i], &n, &v) == KIV_ERR_NONE) result = object_attr_setvalueof(obj, name, n, v);
            done = true;
        } else if (fill && std::strncmp(keys[i]->name, name->name, namelen) == 0) {
            // A component key of a fill attribute.
            if (dictionary_getatoms(d, keys[i], &n, &v) == KIV_ERR_NONE) object_attr_setvalueof(obj, keys[i], n, v);
        }
    }
    if (!done && attr) {
        // No key of that name: the first value shaped like the current one.
        atom *sv = nullptr;
        long sn = attr_of_attr(attr, s.style, &sv);
        symbol *style = sn > 0 && sv[0].tag == atomtype_sym ? sv[0].value.s : nullptr;
        if (sv) sysmem_freeptr(sv);
        void *target = object_attr_gettarget(holder, name);
        if (!target) target = holder;
        long cn = 0;
        atom *cv = nullptr;
        if (object_attr_getvalueof(target, name, &cn, &cv) == KIV_ERR_NONE && cn > 0 && cv) {
            for (long i = 0; i < count && !done; i++) {
                long n = 0;
                atom *v = nullptr;
                if (dictionary_getatoms(d, keys[i], &n, &v) != KIV_ERR_NONE) continue;
                if (!value_fits(style, n, v, cn, cv)) continue;
                result = object_attr_setvalueof(obj, name, n, v);
                done = true;
            }
        }
        if (cv) sysmem_freeptr(cv);
    }
    if (keys) sysmem_freeptr(keys);
    return done ? result : kiv_err(KIV_ERR_GENERIC);
}
