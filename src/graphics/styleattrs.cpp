// Style-aware attributes: the class-side declarations, the local-value flags
// of objects (`inheritab`), the `style` and `parentstyle` accessors, the
// style-aware setter with its move to the main thread, and the local fill
// dictionaries of fill attributes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/preferences.h"
#include "boxes/boxseams.h"
#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "kernel/attribute.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/model.h"
#include "data/dictionary.h"

namespace kiv {}
using namespace kiv;

namespace kiv {

namespace {

const StyleSymbols &S() { return stsym(); }


}  // namespace

// Replaces one accessor of an attribute object by message. The old function is no longer reachable
// through the attribute afterwards, so the callers here run saveaccessor first.
void attr_setaccessor(void *attr, bool get, method fn) {
    object_method(attr, gensym("setmethod"), get ? S().get : S().set, fn);
}

// ---- the inheritab record and local flags --------------------------------------------------------

inheritab_record *inheritab_of(void *obj) {
    if (!obj) return nullptr;
    // A style carries its record in a field of its own, while other objects keep theirs in the
    // obex. Null means the object has no record, and the functions below then take another path.
    if (is_style(obj)) return static_cast<style_record *>(obj)->inh;
    void *r = nullptr;
    if (object_obex_lookup(obj, S().inheritab, &r) != KIV_ERR_NONE) return nullptr;
    return static_cast<inheritab_record *>(r);
}

namespace {

// Gives null when the class is not registered or the allocation fails. The two tables start out
// null and are made on the first write, so readers must test them.
inheritab_record *inheritab_make() {
    class_record *c = class_findbyname(gensym("nobox"), S().inheritab);
    if (!c) return nullptr;
    auto *r = static_cast<inheritab_record *>(object_alloc(c));
    if (!r) return nullptr;
    r->flags = nullptr;
    r->fills = nullptr;
    r->style = nullptr;
    return r;
}

// Calling this again is harmless, since an object that already has a record is left alone. An
// object without a `style` attribute gets no record.
void attach(void *obj) {
    if (!obj || inheritab_of(obj)) return;
    if (!object_attr_get(obj, S().style)) return;
    if (inheritab_record *r = inheritab_make()) {
        symbol *name = nullptr;
        // A style name may already be in the obex before the record exists, so it is copied into
        // the new record.
        if (object_obex_lookupsym(obj, S().style, &name) == KIV_ERR_NONE) r->style = name;
        object_obex_store(obj, S().inheritab, r);
    }
}

}  // namespace

void jbox_attachstyle(void *obj) { attach(obj); }
void style_attachtoobject(void *patcher) {
    attach(patcher);
    // The style override handed to the patcher in its obex when it is made.
    void *o = nullptr;
    // The class name is checked before the cast because only a jpatcher has the styleoverride
    // field.
    if (patcher && object_obex_lookup(patcher, S().styleoverride, &o) == KIV_ERR_NONE && o &&
        object_classname(patcher) == S().jpatcher)
        static_cast<jpatcher *>(patcher)->styleoverride = o;
}

// With a record, the answer is the whole flag word, in which bit 0 means local, so callers mask it
// with 1. Zero means inherited, and is also the answer for a null argument or an unknown name.
long object_attr_islocal(void *obj, symbol *name) {
    if (!obj || !name) return 0;
    if (inheritab_record *r = inheritab_of(obj)) {
        // The table is made by the first call that sets or clears a flag, so no table means
        // nothing is local.
        if (!r->flags) return 0;
        void *v = nullptr;
        if (hashtab_lookup(r->flags, name, &v) != KIV_ERR_NONE) return 0;
        return long(reinterpret_cast<intptr_t>(v));
    }
    // An object without a record can answer for itself: its attribute carries `defaultattr` and
    // the object has a method of that name. The method says whether the value is the default, so
    // its answer is inverted to mean local.
    if (object_attr_attr_get(obj, name, S().defaultattr)) {
        void *answer = object_method(obj, S().defaultattr, name);
        return answer ? 0 : 1;
    }
    return 0;
}

// Changes only bit 0 of the name's flag word and keeps the others. Clearing a word of 5 leaves 4
// in the table; clearing a word of 1 leaves 0, and the entry is removed, so a missing key and a
// zero word mean the same.
kiv_err object_attr_setlocal(void *obj, symbol *name, long local, long notify) {
    if (!obj || !name) return KIV_ERR_INVALID_PTR;
    if (inheritab_record *r = inheritab_of(obj)) {
        if (!r->flags) {
            r->flags = hashtab_new(3);
            if (!r->flags) return KIV_ERR_OUT_OF_MEMORY;
            // The values are integers packed into pointers, not objects, hence the data flag here
            // and at each store.
            hashtab_flags(r->flags, ownflag_data);
        }
        void *v = nullptr;
        intptr_t word = hashtab_lookup(r->flags, name, &v) == KIV_ERR_NONE ? reinterpret_cast<intptr_t>(v) : 0;
        word = local ? (word | 1) : (word & ~intptr_t(1));
        if (word)
            hashtab_storeflags(r->flags, name, reinterpret_cast<void *>(word), ownflag_data);
        else
            hashtab_chuckkey(r->flags, name);
        return KIV_ERR_NONE;
    }
    // The object's own method is told whether the value is the default, the opposite of local, so
    // the argument is negated. The notify argument matters only on this path; with a record no
    // notification is sent from here.
    if (object_attr_attr_get(obj, name, S().defaultattr))
        return kiv_err(reinterpret_cast<intptr_t>(
            object_method(obj, S().setdefaultattr, name, reinterpret_cast<void *>(intptr_t(!local)),
                          reinterpret_cast<void *>(intptr_t(notify)))));
    return KIV_ERR_NONE;
}

// Answers 0 for an object without a record and 1 when no flag was ever written. Otherwise the walk
// stops at the first local attribute.
long object_style_allinherited(void *obj) {
    inheritab_record *r = inheritab_of(obj);
    if (!r) return 0;
    if (!r->flags) return 1;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(r->flags, &n, &keys);
    long answer = 1;
    for (long i = 0; i < n && answer; i++) {
        // These two say which style applies rather than holding a value taken from it. style_set
        // marks `style` as local, so without this test any object given a style would fail.
        if (keys[i] == S().style || keys[i] == S().parentstyle) continue;
        if (object_attr_islocal(obj, keys[i]) & 1) answer = 0;
    }
    // Only the array of keys is freed; the symbols in it are not touched.
    if (keys) sysmem_freeptr(keys);
    return answer;
}

namespace {

// Two empty lists count as equal, and their pointers may then be null because the loop never reads
// them.
bool atoms_equal(long na, const atom *a, long nb, const atom *b) {
    if (na != nb) return false;
    for (long i = 0; i < na; i++)
        if (!atom_isequal(&a[i], &b[i])) return false;
    return true;
}

}  // namespace

// Compares by reading the attribute twice, with its local flag set and then briefly cleared, so
// the second read gives the inherited value. An attribute that is not local counts as equal at
// once.
long object_attr_localequalsinherited(void *obj, symbol *name) {
    if (!(object_attr_islocal(obj, name) & 1)) return 1;
    long na = 0, nb = 0;
    atom *a = nullptr, *b = nullptr;
    object_attr_getvalueof(obj, name, &na, &a);
    object_attr_setlocal(obj, name, 0, 0);
    object_attr_getvalueof(obj, name, &nb, &b);
    // The flag was known to be set on entry, so putting back 1 restores it. Both changes pass 0
    // for notify, because the object's state is the same in the end.
    object_attr_setlocal(obj, name, 1, 0);
    long eq = atoms_equal(na, a, nb, b) ? 1 : 0;
    if (a) sysmem_freeptr(a);
    if (b) sysmem_freeptr(b);
    return eq;
}

long object_attr_isstyleable(void *obj, symbol *name) {
    if (!obj || !name || name == S().style || name == S().parentstyle) return 0;
    return attr_isstyleable(object_attr_get(obj, name));
}

}  // namespace kiv

KIV_API kiv_err object_attr_setinherited(void *obj, symbol *name, long inherited, long notify) {
    // The flag is changed without a notification, and one `attr_modified` is sent below if the
    // caller asked for it. Passing notify on as well could tell listeners twice.
    kiv_err e = object_attr_setlocal(obj, name, !inherited, 0);
    if (notify)
        if (void *attr = object_attr_get(obj, name)) object_notify(obj, S().attr_modified, attr);
    return e;
}

KIV_API long object_attr_getinherited(void *obj, symbol *name) { return (object_attr_islocal(obj, name) & 1) ? 0 : 1; }

// ---- the `style` and `parentstyle` accessors ------------------------------------------------------

namespace kiv {
namespace {

kiv_err style_sym_answer(long *count, atom **atoms, symbol *s) {
    char alloc = 0;
    if (atom_alloc(count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    atom_setsym(*atoms, s);
    *count = 1;
    return KIV_ERR_NONE;
}

kiv_err style_get(void *obj, void *, long *count, atom **atoms) {
    symbol *s = nullptr;
    if (object_obex_lookupsym(obj, S().style, &s) != KIV_ERR_NONE || !s) s = S().empty;
    return style_sym_answer(count, atoms, s);
}

void redraw_patcher_users(void *patcher) {
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) style_redrawbox(b);
    for (void *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
        jpatcher_linenotify(patcher, l, gensym("linechanged"));
}

kiv_err style_set(void *obj, void *, long count, atom *atoms) {
    // The name may come as a symbol or as a string object. No atoms, or an atom of another type,
    // leaves the empty name, which clears the style.
    symbol *name = S().empty;
    if (count > 0 && atoms) {
        if (atoms[0].tag == atomtype_sym && atoms[0].value.s) {
            name = atoms[0].value.s;
        } else if (atoms[0].tag == atomtype_obj && atoms[0].value.o && atomisstring(&atoms[0])) {
            const char *text = static_cast<const char *>(object_method(atoms[0].value.o, gensym("getptr")));
            if (text) name = gensym(text);
        }
    }
    symbol *cur = nullptr;
    bool has = object_obex_lookupsym(obj, S().style, &cur) == KIV_ERR_NONE && cur && cur != S().empty;
    // Clearing a style that was not set ends here, before any local flag is reset or anything is
    // redrawn.
    if (name == S().empty && !has) return KIV_ERR_NONE;
    // A box keeps its text's line count and width ratio in both of its
    // rectangles, so that a font the style brings refits the same text.
    struct Kept {
        symbol *kind;
        long lines = 0;
        double ratio = 0;
    } kept[2] = {{gensym("patching_rect")}, {gensym("presentation_rect")}};
    static symbol *const s_measuretext = gensym("measuretext"), *const s_fontfixwidth = gensym("fontfixwidth");
    const bool box = class_is_box(object_class(obj)) != 0;
    method measuretext = box ? zgetfn(obj, s_measuretext) : nullptr;
    method fontfixwidth = box ? zgetfn(obj, s_fontfixwidth) : nullptr;
    // The measuring has to come before the new name is stored, because afterwards the text could
    // already be laid out in the new style's font. A box lacking either method is not measured or
    // refitted.
    if (measuretext && fontfixwidth)
        for (Kept &k : kept) method_as<void (*)(void *, void *, long *, double *)>(measuretext)(obj, k.kind, &k.lines, &k.ratio);
    // The name must be stored before style_reinherit runs, since that function finds the style
    // through the object's style name.
    style_setobjectstylename(obj, name);
    style_reinherit(obj);
    // The attribute call that reached this setter tells the object `attr_modified` for `style`.
    object_attr_setlocal(obj, S().style, 1, 1);
    // A rectangle is refitted only if it was measured with at least one line; a count still at its
    // starting 0 gives nothing to restore.
    if (measuretext && fontfixwidth)
        for (const Kept &k : kept)
            if (k.lines > 0) method_as<void (*)(void *, void *, long, double)>(fontfixwidth)(obj, k.kind, k.lines, k.ratio);
    // For a patcher, the boxes and lines inside it are refreshed too, not only the patcher itself.
    if (object_classname(obj) == S().jpatcher) redraw_patcher_users(obj);
    return KIV_ERR_NONE;
}

// Without a stored name the answer is the empty symbol. A name that resolves gives that style's
// parent, and a name that does not resolve is returned unchanged.
kiv_err parentstyle_get(void *obj, void *, long *count, atom **atoms) {
    symbol *s = nullptr;
    if (object_obex_lookupsym(obj, S().style, &s) != KIV_ERR_NONE || !s) return style_sym_answer(count, atoms, S().empty);
    if (style_record *st = style_lookup(obj, s)) return style_sym_answer(count, atoms, st->parent);
    return style_sym_answer(count, atoms, s);
}

void *dumpcolors_method(void *obj, symbol *file) {
    style_dumpcolors(obj, file ? file : S().empty);
    return nullptr;
}
void *dumpstyle_method(void *obj) {
    style_dumpstyle(obj);
    return nullptr;
}

// Answers with the object that holds the value: the object itself when the attribute is local and
// exists, otherwise the style it names.
void *box_attrlookup(void *obj, symbol *name) {
    if ((object_attr_islocal(obj, name) & 1) && object_attr_get(obj, name)) return obj;
    return style_lookup(obj, style_objectstylename(obj));
}
long box_getparent(void *obj, void *of, void **out) { return style_holder_parent(obj, of, out); }

void set_method_undocumented(class_record *c, const char *selector) {
    void *mo = class_getmethod_object(c, gensym(selector));
    if (!mo) return;
    atom a;
    atom_setlong(&a, 1);
    // An existing attribute is set in place; a new one is added only when the method object has
    // none.
    if (object_attr_get(mo, S().undocumented)) {
        object_attr_setvalueof(mo, S().undocumented, 1, &a);
        return;
    }
    // Once added, the attribute belongs to the method object. If adding fails it still belongs to
    // this function, which frees it.
    if (void *attr = attribute_new_atoms("undocumented", gensym("long"), 0, 1, &a))
        if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
}

}  // namespace

}  // namespace kiv

// The labels and categories are translated when a translation is on.
KIV_API void class_addstyleattr(class_record *c) {
    if (!c) return;
    // A class registered before the patcher classes start still gets the
    // style attributes whole (their attribute-attributes need the symbols).
    styles_init_noload();
    const StyleSymbols &s = S();
    // The attribute has to be in the class before the calls below, which find it by name to attach
    // their own attributes to it.
    class_addattr(c, attribute_new("style", gensym("symbol"), 0, as_method(&style_get), as_method(&style_set)));
    style_attrattr_sym(c, s.style, "style", s.style);
    style_attrattr_long(c, s.style, "paint", 1);
    style_attrattr_sym(c, s.style, "label", gensym_tr("Style"));
    style_attrattr_sym(c, s.style, "category", gensym_tr("Appearance"));
    style_attrattr_long(c, s.style, "save", 1);
    style_attrattr_sym(c, s.style, "default", s.empty);
    // This attribute has no setter, and its flags close it to setting as well, because its value
    // is worked out from the current style on each read.
    class_addattr(c, attribute_new("parentstyle", gensym("symbol"),
                                   ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER,
                                   as_method(&parentstyle_get), nullptr));
    style_attrattr_sym(c, s.parentstyle, "category", gensym_tr("Appearance"));
    style_attrattr_long(c, s.parentstyle, "paint", 1);
    style_attrattr_sym(c, s.parentstyle, "label", gensym_tr("Parent Style"));
    class_addmethod(c, as_method(&dumpcolors_method), "dumpcolors", atomtype_defsym, 0);
    class_addmethod(c, as_method(&dumpstyle_method), "dumpstyle", 0);
    set_method_undocumented(c, "dumpcolors");
    set_method_undocumented(c, "dumpstyle");
    // Patchers and boxes answer the walk the same way here: the holder's kind decides.
    class_addmethod(c, as_method(&box_attrlookup), "style_attrlookup", atomtype_cant, 0);
    class_addmethod(c, as_method(&box_getparent), "style_getparent", atomtype_cant, 0);
}

namespace kiv {

namespace {

// Keeps the attribute's current accessor of one kind as its `get` or `set`
// attribute of attribute, unless it is the default one or a set filter is in
// the way.
void saveaccessor(class_record *c, void *attr, bool get) {
    if (!attr) return;
    symbol *kind = get ? S().get : S().set;
    method defm = reinterpret_cast<method>(object_method(attr, gensym(get ? "get_default" : "set_default")));
    // The default accessor is recorded before the early returns below, so attrset_store has
    // something to fall back on even when no custom accessor is kept.
    attrinfo_update(attr, [&](AttrInfo &i) { (get ? i.defget : i.defset) = defm; });
    // An attribute of this name means an accessor was declared or kept earlier, and it must not be
    // overwritten.
    if (object_attr_get(attr, kind)) return;
    if (object_method(attr, gensym("get_filterset"))) return;
    method cur = reinterpret_cast<method>(object_method(attr, gensym("getmethod"), kind));
    if (!cur || cur == defm) return;
    // The style accessors must never be kept as the originals. attrset_store calls the kept
    // setter, so keeping style_attrset would make the two call each other without end.
    if (cur == as_method(&style_attrget) || cur == as_method(&style_attrset)) return;
    atom a;
    atom_setobj(&a, reinterpret_cast<void *>(cur));
    class_attr_addattr_atoms(c, attr_getname(attr), kind->name, gensym("pointer"), 0, 1, &a);
    // The function is kept twice: as an attribute of the attribute, and in the AttrInfo from which
    // attrset_store takes it.
    attrinfo_update(attr, [&](AttrInfo &i) { (get ? i.get : i.set) = cur; });
}

}  // namespace

}  // namespace kiv

KIV_API kiv_err class_attr_setstyle(class_record *c, const char *attrname) {
    if (!c || !attrname) return KIV_ERR_GENERIC;
    styles_init_noload();
    void *attr = class_attr_get(c, gensym(attrname));
    if (!attr) return KIV_ERR_GENERIC;
    // Both accessors are kept before either is replaced; the other way round, the original
    // functions would be lost.
    saveaccessor(c, attr, true);
    saveaccessor(c, attr, false);
    attr_setaccessor(attr, true, as_method(&style_attrget));
    attr_setaccessor(attr, false, as_method(&style_attrset));
    style_attrattr_long(c, gensym(attrname), "paint", 1);
    // A `save` setting the class has already declared is respected, even if it is 0.
    if (!object_attr_get(attr, S().save)) style_attrattr_long(c, gensym(attrname), "save", 1);
    // The first style-aware attribute brings in the `style` and `parentstyle` attributes; later
    // ones find them present.
    if (!class_attr_get(c, S().style)) class_addstyleattr(c);
    return KIV_ERR_NONE;
}

// Records the link in both directions. Mapping attribute "bgcolor" to style name "color" marks the
// attribute with "color", and enters "color" in the class's table with "bgcolor" as its value, for
// object_attr_attrname_forstylemap.
KIV_API kiv_err class_attr_stylemap(class_record *c, const char *attrname, const char *stylename) {
    if (!c || !attrname || !stylename) return KIV_ERR_GENERIC;
    void *attr = class_attr_get(c, gensym(attrname));
    if (!attr) return KIV_ERR_GENERIC;
    symbol *m = gensym(stylename);
    style_attrattr_sym(c, gensym(attrname), "stylemap", m);
    attrinfo_update(attr, [&](AttrInfo &i) { i.stylemap = m; });
    auto *t = static_cast<hashtab *>(class_extra_lookup(c, S().stylemaptab));
    if (!t) {
        t = hashtab_new(0);
        if (!t) return KIV_ERR_OUT_OF_MEMORY;
        hashtab_flags(t, ownflag_data);
        class_extra_store(c, S().stylemaptab, t);
    }
    // The table stays read-only between calls and is opened just for this one store.
    hashtab_readonly(t, 0);
    hashtab_storesym(t, m, gensym(attrname));
    hashtab_readonly(t, 1);
    return KIV_ERR_NONE;
}

namespace kiv {

namespace {

// An alias holds no value of its own. The read goes through the target's ordinary attribute call,
// so the target's own getter applies.
kiv_err alias_get(void *obj, void *attr, long *count, atom **atoms) {
    symbol *target = object_attr_getsym(attr, S().stylealias);
    if (!target) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(obj, target, count, atoms);
}

kiv_err alias_set(void *obj, void *attr, long count, atom *atoms) {
    symbol *target = object_attr_getsym(attr, S().stylealias);
    // A missing target is silently accepted when setting, although alias_get reports it as an
    // error.
    if (!target) return KIV_ERR_NONE;
    // The value is dropped, with success returned, only when all of these hold: the alias is
    // marked legacy, the modernui answer is above 0, and `setlegacyonly` is present and not 0.
    // Each attribute is looked up before it is read.
    if (object_attr_get(attr, S().aliaslegacy) && object_attr_getlong(attr, S().aliaslegacy) &&
        jpatcher_dictionary_modernui(nullptr) > 0 && object_attr_get(attr, S().setlegacyonly) &&
        object_attr_getlong(attr, S().setlegacyonly))
        return KIV_ERR_NONE;
    object_attr_setvalueof(obj, target, count, atoms);
    return KIV_ERR_NONE;
}

}  // namespace

}  // namespace kiv

KIV_API kiv_err class_attr_style_alias(class_record *c, const char *target, const char *alias, long legacy) {
    if (!c || !target || !alias) return KIV_ERR_GENERIC;
    // The type is "atom" because the alias passes on whatever its target takes, be it numbers,
    // symbols or a list.
    void *attr = attribute_new(alias, gensym("atom"), 0, as_method(&alias_get), as_method(&alias_set));
    if (!attr) return KIV_ERR_OUT_OF_MEMORY;
    class_addattr(c, attr);
    style_attrattr_sym(c, gensym(alias), "stylealias", gensym(target));
    if (legacy) style_attrattr_long(c, gensym(alias), "aliaslegacy", 1);
    return KIV_ERR_NONE;
}

// Gives null when the attribute is missing or has no mapping, unlike the reverse lookup below,
// which then gives back the name it was passed.
KIV_API symbol *object_attr_stylemapname(void *obj, symbol *attrname) {
    void *attr = obj ? object_attr_get(obj, attrname) : nullptr;
    if (!attr) return nullptr;
    if (symbol *m = attr_stylemap(attr)) return m;
    if (!object_attr_get(attr, S().stylemap)) return nullptr;
    return object_attr_getsym(attr, S().stylemap);
}

KIV_API symbol *object_attr_attrname_forstylemap(void *obj, symbol *stylename) {
    if (!obj) return stylename;
    class_record *c = object_class(obj);
    auto *t = c ? static_cast<hashtab *>(class_extra_lookup(c, S().stylemaptab)) : nullptr;
    symbol *out = nullptr;
    if (t && hashtab_lookupsym(t, stylename, &out) == KIV_ERR_NONE && out) return out;
    return stylename;
}

namespace kiv {

// ---- the style-aware setter ----------------------------------------------------------------------

namespace {

void attrset_store(void *obj, void *attr, long count, atom *atoms) {
    symbol *name = attr_getname(attr);
    // Fills are kept as dictionaries in the inheritab record, so they skip the attribute's own
    // setter and the comparison below.
    if (attr_isfill(attr)) {
        style_setfillvalue(obj, name, count, atoms);
        return;
    }
    bool inherited = !(object_attr_islocal(obj, name) & 1);
    bool differs = false;
    // The value shown now must be read before the setter changes it. Setting an inherited 0.5 to
    // 0.5 leaves the attribute inherited, while setting it to 0.6 makes it local. If the getter
    // fails, the current value counts as empty.
    if (inherited) {
        long n = 0;
        atom *cur = nullptr;
        if (style_attrget(obj, attr, &n, &cur) != KIV_ERR_NONE) n = 0;
        differs = !atoms_equal(n, cur, count, atoms);
        if (cur) sysmem_freeptr(cur);
    }
    AttrInfo info = attrinfo_get(attr);
    // The accessor kept by saveaccessor comes first, then the recorded default; the attribute
    // itself is asked only if neither is known.
    method fn = info.set ? info.set : info.defset;
    if (!fn) fn = reinterpret_cast<method>(object_method(attr, gensym("set_default")));
    if (fn) method_as<attr_setter>(fn)(obj, attr, count, atoms);
    if (inherited && differs) object_attr_setlocal(obj, name, 1, 0);
}

void *attrset_deferred(void *obj, symbol *name, short argc, atom *argv) {
    // The object may have been freed while the call was waiting, so it is checked before use. The
    // attribute is looked up again by name, so no attribute pointer has to stay valid in the
    // meantime.
    if (!obj || !object_is_valid(obj)) return nullptr;
    if (void *attr = object_attr_get(obj, name)) attrset_store(obj, attr, argc, argv);
    return nullptr;
}

}  // namespace

kiv_err style_attrset(void *obj, void *attr, long count, atom *atoms) {
    if (!obj || !attr) return KIV_ERR_NONE;
    if (systhread_ismainthread()) {
        attrset_store(obj, attr, count, atoms);
    } else {
        // The deferred call takes a short count, so the list is cut at 32767 atoms; 40000 would be
        // passed as 32767. Success is returned before the value has been stored.
        defer_low(obj, as_method(&attrset_deferred), attr_getname(attr), short(std::min<long>(count, 32767)), atoms);
    }
    return KIV_ERR_NONE;
}

// ---- fills kept by objects -----------------------------------------------------------------------

dictionary *style_defaultfill() {
    // The new dictionary belongs to the caller; style_setfillvalue passes it on to be stored
    // without cloning.
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    auto put4 = [&](symbol *k, double r, double g, double b, double a) {
        atom av[4];
        atom_setfloat(&av[0], r);
        atom_setfloat(&av[1], g);
        atom_setfloat(&av[2], b);
        atom_setfloat(&av[3], a);
        dictionary_appendatoms(d, k, 4, av);
    };
    dictionary_appendsym(d, S().type, S().gradient);
    // Channels are written as bytes over 255, so 96 becomes about 0.376. The last number is alpha,
    // already in the range 0 to 1.
    put4(S().color1, 96 / 255.0, 98 / 255.0, 102 / 255.0, 1);
    put4(S().color2, 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    put4(S().color, 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    dictionary_appendfloat(d, S().angle, 270.0);
    dictionary_appendfloat(d, S().proportion, 0.39);
    return d;
}

// With clone set, the caller keeps its own dictionary and a copy is stored. Without it the table
// holds d itself, so the caller must not free it afterwards.
void inheritab_storefill(void *obj, symbol *name, dictionary *d, bool clone) {
    inheritab_record *r = inheritab_of(obj);
    if (!r || !d) return;
    if (!r->fills) {
        r->fills = hashtab_new(3);
        if (!r->fills) return;
    }
    dictionary *v = clone ? dictionary_clone(d) : d;
    if (!v) return;
    void *old = nullptr;
    if (hashtab_lookup(r->fills, name, &old) == KIV_ERR_NONE && old) {
        hashtab_chuckkey(r->fills, name);
        // Storing the dictionary that is already there must not free it, as it is about to be put
        // back under the same name.
        if (old != v) object_free(old);
    }
    hashtab_store(r->fills, name, v);
}

kiv_err inheritab_getfill(void *obj, symbol *name, long *count, atom **atoms) {
    inheritab_record *r = inheritab_of(obj);
    void *d = nullptr;
    if (!r || !r->fills || hashtab_lookup(r->fills, name, &d) != KIV_ERR_NONE || !d) {
        cpost("no fill dictionary\n");
        return KIV_ERR_GENERIC;
    }
    // A caller that brings an array of exactly four atoms gets the fill's plain colour. Any other
    // caller gets one object atom.
    if (*count == 4 && *atoms) {
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(static_cast<dictionary *>(d), S().color, &n, &av) == KIV_ERR_NONE && av) {
            // A stored colour may have more or fewer than four atoms, so the copy is limited to
            // the caller's array and the count says how many were written.
            long m = std::min<long>(n, 4);
            for (long i = 0; i < m; i++) (*atoms)[i] = av[i];
            *count = m;
        }
        return KIV_ERR_NONE;
    }
    char alloc = 0;
    if (atom_alloc(count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    // This is the stored dictionary itself, not a clone, so whoever receives it must not free it.
    atom_setobj(*atoms, d);
    *count = 1;
    return KIV_ERR_NONE;
}

kiv_err style_setfillvalue(void *obj, symbol *name, long count, atom *atoms) {
    // A fill becomes local whatever its value; unlike in attrset_store, there is no comparison
    // with the inherited one.
    object_attr_setlocal(obj, name, 1, 0);
    object_attr_lock(obj);
    if (count == 1 && atoms && atoms[0].tag == atomtype_obj && atoms[0].value.o) {
        inheritab_storefill(obj, name, kiv::atom_dictionary(&atoms[0]), true);
    } else if (count == 2 && atoms && atoms[1].tag == atomtype_sym) {
        // In the two-atom form the second atom names a registered dictionary. It is held until its
        // clone is stored and then released. An unknown name stores an empty dictionary, which is
        // new and so needs no clone.
        dictionary *reg = dictobj_findregistered_retain(atoms[1].value.s);
        if (reg) {
            inheritab_storefill(obj, name, reg, true);
            dictobj_release(reg);
        } else if (dictionary *empty = dictionary_new()) {
            inheritab_storefill(obj, name, empty, false);
        }
    } else {
        // Any other value is a plain colour. It is ignored while a dictionary is loading that also
        // has the full fill, as long as that dictionary counts as modernui: for "bgfillcolor" the
        // entry looked for is "bgfillcolor_dictionary". Otherwise the plain colour would overwrite
        // the fill.
        void *loading = S().hash_d->thing;
        bool ignore = false;
        if (loading && object_is_valid(loading) && object_classname(loading) == S().dictionary) {
            std::string key = std::string(name->name) + "_dictionary";
            if (dictionary_hasentry(static_cast<dictionary *>(loading), gensym(key.c_str())) &&
                jpatcher_dictionary_modernui(static_cast<dictionary *>(loading)))
                ignore = true;
        }
        if (!ignore) {
            inheritab_record *r = inheritab_of(obj);
            void *d = nullptr;
            // A name with no fill yet starts from the default one, so the dictionary has gradient
            // entries as well. This lookup also sets d for the step below when a fill exists.
            if (r && (!r->fills || hashtab_lookup(r->fills, name, &d) != KIV_ERR_NONE || !d)) {
                if (dictionary *def = style_defaultfill()) {
                    inheritab_storefill(obj, name, def, false);
                    d = def;
                }
            }
            if (d) {
                auto *fd = static_cast<dictionary *>(d);
                // The fill is edited in place. Only the type and the colour change; the gradient
                // colours, angle and proportion stay for a later switch back to a gradient.
                dictionary_appendsym(fd, S().type, S().color);
                dictionary_appendatoms(fd, S().color, count, atoms);
            }
        }
    }
    object_attr_unlock(obj);
    return KIV_ERR_NONE;
}

// ---- re-inheriting and making classes style-aware ---------------------------------------------------

symbol **style_classstylenames(void *obj, long *count) {
    *count = 0;
    class_record *c = obj ? object_class(obj) : nullptr;
    auto *t = c ? static_cast<hashtab *>(class_extra_lookup(c, S().stylenames)) : nullptr;
    if (!t) return nullptr;
    symbol **keys = nullptr;
    hashtab_getkeys(t, count, &keys);
    // A hash table's keys come in no useful order, so sorting by name gives style_reinherit a
    // fixed order of notifications. The caller frees the array, not the symbols.
    if (keys) std::sort(keys, keys + *count, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return keys;
}

void style_reinherit(void *obj) {
    // When the style name does not resolve, local values stay as they are.
    if (!style_lookup(obj, style_objectstylename(obj))) return;
    long n = 0;
    symbol **names = style_classstylenames(obj, &n);
    for (long i = 0; i < n; i++) {
        // The flag is cleared before the notification, so a listener that reads the attribute in
        // response already gets the inherited value.
        object_attr_setlocal(obj, names[i], 0, 1);
        if (void *attr = object_attr_get(obj, names[i])) object_notify(obj, S().attr_modified, attr);
    }
    if (names) sysmem_freeptr(names);
}

void style_makestyleaware(class_record *c) {
    if (!c) return;
    long n = 0;
    symbol **names = nullptr;
    std::vector<void *> attrs;
    if (!c->attributes) return;
    hashtab_getkeys(c->attributes, &n, &names);
    for (long i = 0; i < n; i++) {
        // These two keep their own accessors, which work on the style name itself.
        if (names[i] == S().parentstyle || names[i] == S().style) continue;
        void *attr = class_attr_get(c, names[i]);
        if (!attr) continue;
        // As in class_attr_setstyle, the accessors are kept before they are replaced. Running this
        // twice on a class is harmless, because saveaccessor refuses to keep the style accessors.
        saveaccessor(c, attr, true);
        saveaccessor(c, attr, false);
        attr_setaccessor(attr, true, as_method(&style_attrget));
        attr_setaccessor(attr, false, as_method(&style_attrset));
    }
    if (names) sysmem_freeptr(names);
}

// ---- box hooks -----------------------------------------------------------------------------------

void jbox_readstyle(void *box, dictionary *d) {
    // Without a `style` entry in the dictionary, the box keeps the style it has.
    if (!box || !d || !object_attr_get(box, S().style) || !dictionary_hasentry(d, S().style)) return;
    dictionary_getattribute(d, S().style, S().style, box);
}

namespace {
long box_attr_islocal(void *obj, symbol *name) {
    // A box without a record counts each attribute as local, whereas object_attr_islocal would ask
    // the object or answer 0.
    if (!inheritab_of(obj)) return 1;
    return object_attr_islocal(obj, name) & 1;
}
}  // namespace

void styles_box_seams_install() { box_seams().attr_islocal = &box_attr_islocal; }

}  // namespace kiv
