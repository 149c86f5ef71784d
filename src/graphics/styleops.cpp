// Operations on styles: making a style from boxes, copying a library style
// into a patcher, saving one to the library, renaming, free names, comparing,
// the style definitions of patcher files, and the helpers that act on boxes
// and patchers (redrawing users, copying values with their ancestors', the
// consistency test of a selection).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/styles.h"
#include "graphics/styles_internal.h"
#include "kernel/attribute.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

const StyleSymbols &S() { return stsym(); }

// Shared by the names style_uniquename makes for all objects. It moves on only when a candidate is
// taken and is not set back.
uint32_t g_unique_counter = 1;
// Renames in progress: patcher -> (old name -> new name).
std::unordered_map<void *, std::unordered_map<symbol *, symbol *>> g_renames;

// Sorting lets style_isequal compare the attribute lists of two styles position by position,
// whatever order their dictionaries give. A null dictionary yields an empty list.
std::vector<symbol *> dict_keys_sorted(dictionary *d) {
    std::vector<symbol *> out;
    if (!d) return out;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    out.assign(keys, keys + n);
    if (keys) dictionary_freekeys(d, n, keys);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

void mark_all_local(style_record *s) {
    for (symbol *a : dict_keys_sorted(s->values)) object_attr_setlocal(s, a, 1, 0);
}

// Replaces the whole value dictionary of the target; its name, parent and multi flag are left to
// the caller. If cloning gives nothing, an empty dictionary takes its place, so that values can
// still be added later.
void clone_values(style_record *from, style_record *to) {
    if (!from || !to) return;
    if (to->values) object_free(to->values);
    to->values = dictionary_clone(from->values);
    if (!to->values) to->values = dictionary_new();
    mark_all_local(to);
}

// The object whose attribute A is read: the box, or the object inside an object box without it.
void *attr_owner(void *obj, symbol *a) {
    if (object_attr_get(obj, a)) return obj;
    if (attribute_seams().isnewex(obj))
        if (void *inner = attribute_seams().box_heldobject(obj); inner && object_attr_get(inner, a)) return inner;
    return obj;
}

// The global style's keys decide which attributes a style may hold; style_newfromobjects passes
// over the others.
bool global_knows(symbol *p) {
    style_record *g = style_global();
    return g && g->values && dictionary_hasentry(g->values, p);
}

}  // namespace

// Gathers the local values of the boxes into one style, stores it with the first box's patcher and
// then puts the boxes on it. If the first box already uses the name, the style is being redefined:
// the old values are the starting point, and boxes that use it are redrawn. The first box must not
// be null; later null entries are skipped.
style_record *style_newfromobjects(long n, void **objects, symbol *name) {
    if (n <= 0 || !objects || !objects[0] || !name) return nullptr;
    style_record *r = style_new(name);
    if (!r) return nullptr;
    void *o1 = objects[0];
    symbol *g = style_objectstylename(o1);
    style_record *u = nullptr;
    const bool redefining = g == name;
    if (redefining) {
        u = style_lookup(o1, name);
        if (u) clone_values(u, r);
    }
    r->multi = n > 1 ? 1 : 0;
    for (long i = 0; i < n; i++) {
        void *l = objects[i];
        if (!l) continue;
        symbol *cls = object_classname(l);
        long an = 0;
        symbol **names = nullptr;
        object_attr_getnames(l, &an, &names);
        for (long k = 0; k < an; k++) {
            symbol *a = names[k];
            if (a == S().style || a == S().parentstyle) continue;
            void *attr = object_attr_get(l, a);
            if (!attr_isstyleable(attr)) continue;
            // An attribute may be kept in styles under another name. The mapped name p is used for
            // the style's side, while a still names the attribute on the box.
            symbol *p = attr_stylemap(attr);
            if (!p) p = a;
            if (!global_knows(p)) continue;
            // A local value moves from the box into the style, filed under the box's class.
            // Clearing the box's local flag afterwards lets it take the value from the style; left
            // set, it would keep the box's own value in force.
            if (object_attr_islocal(l, a) & 1) {
                long c = 0;
                atom *av = nullptr;
                if (style_ownaccessor_get(attr_owner(l, a), attr, &c, &av) == KIV_ERR_NONE && c > 0) {
                    style_setvalueof(r, p, cls, c, av);
                    object_attr_setlocal(r, p, 1, 0);
                }
                if (av) sysmem_freeptr(av);
                object_attr_setlocal(l, a, 0, 0);
            } else if (u) {
                // When redefining, an attribute the box has not set itself keeps what the old
                // style gave this class, so values nobody touched are not lost.
                if (object_attr_islocal(u, p) & 1) {
                    long c = 0;
                    atom *av = nullptr;
                    if (style_getvalue(u, p, p, cls, &c, &av, nullptr) == KIV_ERR_NONE && c > 0) {
                        style_setvalueof(r, p, cls, c, av);
                        object_attr_setlocal(r, p, 1, 0);
                    }
                    if (av) sysmem_freeptr(av);
                }
                object_attr_setlocal(l, a, 0, 0);
            }
        }
        if (names) sysmem_freeptr(names);
    }
    // The parent is read from the old record before style_store puts the new one under the same
    // name. If boxes using warm are made into a new style hot, hot gets warm as its parent;
    // redefining warm keeps warm's own parent.
    if (redefining)
        r->parent = u ? u->parent : S().empty;
    else
        r->parent = g ? g : S().empty;
    void *owner = style_patcherof(o1);
    r->owner = owner;
    style_store(owner, name, r);
    // The boxes are given the name in a second pass, after the style is stored, because
    // reinheriting needs to find it under that name.
    for (long i = 0; i < n; i++) {
        void *l = objects[i];
        if (!l) continue;
        style_setobjectstylename(l, name);
        style_reinherit(l);
        object_attr_setlocal(l, S().style, 1, 0);
        if (redefining) style_redrawusers(style_patcherof(l), name);
    }
    if (void *lp = style_patcherof(objects[n - 1])) jpatcher_set_dirty(lp, 1);
    return r;
}

// Makes a library style available in the object's patcher. The name is both input and output,
// since a clash can change it. If the library does not know the name, the call succeeds as long as
// the object can already see such a style.
kiv_err style_copytopatcher(void *obj, symbol **name) {
    if (!name || !*name) return KIV_ERR_GENERIC;
    style_record *r = style_lookup(obj, *name);
    style_record *s = style_lookup(nullptr, *name);
    if (!s) return r ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    // A style the object already sees under this name is reused when its values are equal.
    // Otherwise the library's version gets a free name, for instance warm-1, and the existing warm
    // is left as it was.
    if (r) {
        if (style_isequal(r, s)) {
            *name = r->name;
            return KIV_ERR_NONE;
        }
        *name = style_nextfreename(obj, *name);
    }
    style_record *copy = style_new(*name);
    if (!copy) return KIV_ERR_OUT_OF_MEMORY;
    clone_values(s, copy);
    copy->multi = s->multi;
    copy->parent = s->parent;
    style_store(style_patcherof(obj), *name, copy);
    return KIV_ERR_NONE;
}

kiv_err style_savetolibrary(void *owner, void *obj, symbol *name) {
    style_record *p = style_lookup(obj, name);
    if (!p || !name) return KIV_ERR_GENERIC;
    void *existing = nullptr;
    // Only the library table is searched for a clash. Cancelling the alert returns KIV_ERR_NONE,
    // so a caller cannot tell it from a finished save.
    if (hashtab_lookup(style_librarytable(), name, &existing) == KIV_ERR_NONE && existing) {
        char text[512];
        std::snprintf(text, sizeof text, "Replace existing style '%s'?", name->name);
        long answer = style_alert_hook ? style_alert_hook(owner, text) : 3;
        if (answer == 2)
            name = style_nextfreename(nullptr, name);
        else if (answer != 1)
            return KIV_ERR_NONE;
    }
    style_record *r = style_new(name);
    if (!r) return KIV_ERR_OUT_OF_MEMORY;
    r->multi = p->multi;
    // Passing the object makes the copy take in the values of the ancestors too. The library style
    // then does not depend on parents that exist only in this patcher, and no parent is set on it.
    style_copyvalues(obj, p, r, 1);
    // The mark and the table entry must both be in place before style_savedirty runs, as it finds
    // styles by name and writes only dirty ones.
    r->dirty = 1;
    table_replace(style_librarytable(), name, r);
    style_savedirty();
    return KIV_ERR_NONE;
}

kiv_err style_rename(void *obj, symbol *oldname, symbol *newname) {
    style_record *p = style_lookup(obj, oldname);
    if (!p || !newname) return KIV_ERR_GENERIC;
    if (style_lookup(obj, newname)) newname = style_nextfreename(obj, newname);
    void *patcher = style_patcherof(obj);
    hashtab *t = patcher ? style_patchertable(patcher, false) : nullptr;
    if (!t) t = style_librarytable();
    symbol *oldkey = style_boxkey(patcher, oldname);
    void *held = nullptr;
    // Only a style the table itself holds is renamed: a factory or foyer style
    // found through the look-up stays where it is (re-keying it would leave it
    // owned by two tables).
    if (hashtab_lookup(t, oldkey, &held) != KIV_ERR_NONE || held != p) return KIV_ERR_GENERIC;
    // The record leaves the table under its old key but stays alive, since it goes back in under
    // the new key below. In between, styles in the same table that name it as parent are pointed
    // to the new name, so the chain of parents holds.
    hashtab_chuckkey(t, oldkey);
    style_tables_changed();
    p->name = newname;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    for (long i = 0; i < n; i++) {
        void *v = nullptr;
        if (hashtab_lookup(t, keys[i], &v) != KIV_ERR_NONE || !is_style(v)) continue;
        auto *s = static_cast<style_record *>(v);
        if (s->owner == patcher && s->parent == oldname) s->parent = newname;
    }
    if (keys) sysmem_freeptr(keys);
    table_replace(t, style_boxkey(patcher, newname), p);
    style_setobjectstylename(obj, newname);
    style_renameinpatcher(patcher, oldname, newname);
    return KIV_ERR_NONE;
}

// Tries name-1, name-2 and so on, and returns the first without an entry in the object's table, or
// in the library for a null object. The plain name is not tried: warm gives warm-1, and warm-1
// gives warm-1-1.
symbol *style_nextfreename(void *obj, symbol *name) {
    hashtab *t = obj ? style_tablefor(obj, false) : style_librarytable();
    for (long k = 1;; k++) {
        std::string cand = std::string(name ? name->name : "") + "-" + std::to_string(k);
        symbol *s = gensym(cand.c_str());
        void *v = nullptr;
        if (!t || hashtab_lookup(t, obj ? style_boxkey(obj, s) : s, &v) != KIV_ERR_NONE || !v) return s;
    }
}

// Joins the class name, or multi, to a counter of at least three digits, such as slider001.
// Factory names are refused along with the listed ones. The counter does not move after a free
// name is found, so two calls with no style stored between them can return the same name.
symbol *style_uniquename(void *obj, long multi) {
    std::string base = multi ? "multi" : (obj && object_classname(obj) ? object_classname(obj)->name : "");
    long n = 0;
    symbol **names = nullptr;
    for (;;) {
        char cand[512];
        std::snprintf(cand, sizeof cand, "%s%.3ld", base.c_str(), long(g_unique_counter));
        symbol *s = gensym(cand);
        bool taken = style_isfactory(s) != 0;
        style_getnamelist(obj, &n, &names);
        for (long i = 0; i < n && !taken; i++) taken = names[i] == s;
        if (names) sysmem_freeptr(names);
        names = nullptr;
        if (!taken) return s;
        g_unique_counter++;
    }
}

namespace {

// Scales a component to the range of a byte, so 0.5 becomes 127.5 and rounds to 128. A symbol must
// be a number to its last character; otherwise an error is posted and it counts as 0.
long colour_component(const atom *a) {
    double v = 0;
    if (a->tag == atomtype_sym) {
        char *end = nullptr;
        v = std::strtod(a->value.s->name, &end);
        if (!end || end == a->value.s->name || *end) {
            error("%s: bad number", a->value.s->name);
            v = 0;
        }
    } else {
        v = atom_getfloat(a);
    }
    return std::lround(v * 255);
}

}  // namespace

// Compares the multi flag and the stored values. The names and parents of the two styles play no
// part, so a copy under another name can be equal.
long style_isequal(style_record *a, style_record *b) {
    if (!a || !b) return 0;
    if (a->multi != b->multi) return 0;
    std::vector<symbol *> na = dict_keys_sorted(a->values), nb = dict_keys_sorted(b->values);
    if (na != nb) return 0;
    for (symbol *attr : na) {
        void *sa = nullptr, *sb = nullptr;
        if (dictionary_getdictionary(a->values, attr, &sa) != KIV_ERR_NONE) sa = nullptr;
        if (dictionary_getdictionary(b->values, attr, &sb) != KIV_ERR_NONE) sb = nullptr;
        std::vector<symbol *> ka = dict_keys_sorted(static_cast<dictionary *>(sa)),
                              kb = dict_keys_sorted(static_cast<dictionary *>(sb));
        if (ka.size() != kb.size()) return 0;
        for (size_t i = 0; i < ka.size(); i++) {
            atom ba[4], bb[4];
            atom *pa = ba, *pb = bb;
            long ca = 4, cb = 4;
            bool ra = style_getvalue(a, attr, attr, ka[i], &ca, &pa, nullptr) == KIV_ERR_NONE;
            bool rb = style_getvalue(b, attr, attr, kb[i], &cb, &pb, nullptr) == KIV_ERR_NONE;
            if (!ra) ca = 0;
            if (!rb) cb = 0;
            if (ca != cb) return 0;
            // Four atoms are taken as a colour and compared in steps of 1/255, so 0.5 and 0.501
            // both become 128 and count as the same. This keeps small rounding differences from
            // making two styles look different.
            if (ca == 4) {
                for (int k = 0; k < 4; k++)
                    if (colour_component(&pa[k]) != colour_component(&pb[k])) return 0;
            } else if (ca == 1 && pa[0].tag == atomtype_obj && pb[0].tag == atomtype_obj) {
                continue;
            } else if (ca > 0 && !atom_isequal(&pa[0], &pb[0])) {
                return 0;
            }
        }
    }
    return 1;
}

// A style already known to the patcher wins over the definition in the file. The new record is
// then freed, and flag is set if the two differ so that the caller can keep the definition;
// otherwise the record goes into the patcher's table.
void style_readpatcherstyles(void *patcher, dictionary *d, long *flag) {
    style_record *t = style_fromdictionary(d);
    if (!t) return;
    style_record *p = style_lookup(patcher, t->name);
    if (p && p->name == t->name) {
        if (!style_isequal(t, p) && flag) *flag = 1;
        object_free(t);
        return;
    }
    style_store(patcher, t->name, t);
}

// Keeps a box looking as its file describes when the known style of that name differs. The file's
// definition is stored under a temporary unique name, and each styleable attribute is read first
// under that name, then under the real one. Where the results differ, the file's value is set on
// the box itself. The real name must be applied second, so that the box ends on it before the
// value is written and the temporary style is removed.
void style_applypending(void *patcher, void *obj, symbol *name, dictionary *d) {
    style_record *t = style_fromdictionary(d);
    if (!t) return;
    symbol *q = symbol_unique();
    style_store(patcher, q, t);
    long n = 0;
    symbol **names = style_classstylenames(obj, &n);
    atom sa;
    for (long i = 0; i < n; i++) {
        symbol *a = names[i];
        if (a == S().style || a == S().parentstyle || !object_attr_isstyleable(obj, a)) continue;
        void *owner = attr_owner(obj, a);
        atom_setsym(&sa, q);
        object_attr_setvalueof(obj, S().style, 1, &sa);
        long fc = 0, kc = 0;
        atom *fv = nullptr, *kv = nullptr;
        object_attr_getvalueof(owner, a, &fc, &fv);
        atom_setsym(&sa, name);
        object_attr_setvalueof(obj, S().style, 1, &sa);
        object_attr_getvalueof(owner, a, &kc, &kv);
        bool differ = fc != kc;
        for (long k = 0; k < fc && !differ; k++) {
            // Floats closer than 0.001 count as equal, so rounding in the file does not leave
            // needless local values on the box.
            if (fv[k].tag == atomtype_float && kv[k].tag == atomtype_float)
                differ = std::fabs(fv[k].value.f - kv[k].value.f) >= 0.001;
            else
                differ = !atom_isequal(&fv[k], &kv[k]);
        }
        if (differ && fc > 0) object_attr_setvalueof(owner, a, fc, fv);
        if (fv) sysmem_freeptr(fv);
        if (kv) sysmem_freeptr(kv);
    }
    if (names) sysmem_freeptr(names);
    style_remove(patcher, q);
}

// Climbs the parents until it meets the target. A style does not count as based on itself unless
// its parents lead back to it. The list of visited records ends the walk when parents form a loop,
// which would otherwise go on for ever.
long style_isbasedon(void *obj, symbol *stylename, symbol *target) {
    symbol *name = stylename;
    std::vector<style_record *> seen;
    for (;;) {
        style_record *s = style_lookup(obj, name);
        if (!s) return 0;
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) return 0;
        seen.push_back(s);
        name = s->parent;
        if (name == target) return 1;
        if (!name || name == S().empty) return 0;
    }
}

// ---- helpers on boxes and patchers -------------------------------------------------------------

// A box whose style values changed: its cached layers are drawn again.
void style_redrawbox(void *b) {
    jbox_invalidate_layer(static_cast<jbox *>(b), nullptr, nullptr);
    jbox_redraw(static_cast<jbox *>(b));
}

// If the patcher itself uses the style, its boxes are redrawn without a closer look. Otherwise a
// box is redrawn when its own style is the named one or descends from it. A null patcher is
// ignored.
void style_redrawusers(void *patcher, symbol *name) {
    if (!patcher) return;
    symbol *own = style_objectstylename(patcher);
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        if (own == name) {
            style_redrawbox(b);
            continue;
        }
        symbol *bs = nullptr;
        if (object_obex_lookupsym(b, S().style, &bs) != KIV_ERR_NONE || !bs || bs == S().empty) continue;
        if (bs == name || style_isbasedon(b, bs, name)) style_redrawbox(b);
    }
}

void style_renameinpatcher(void *obj, symbol *oldname, symbol *newname) {
    if (!obj || object_classname(obj) != S().jpatcher) return;
    g_renames.erase(obj);
    g_renames[obj][oldname] = newname;
    // Pending style definitions of a patcher file are applied while it loads;
    // outside loading there are none, so the pass changes no box.
    g_renames.erase(obj);
}

// Copies the values of src and then, if obj is given, of its ancestors. Replacing applies to src
// alone; from the first parent on, only missing attributes are added, so the nearest style wins.
// If warm sets a colour and its parent sets a colour and a font size, the copy has warm's colour
// and the parent's size.
void style_copyvalues(void *obj, style_record *src, style_record *dst, long replace) {
    if (!src || !dst) return;
    std::vector<style_record *> seen;
    style_record *s = src;
    while (s) {
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) break;
        seen.push_back(s);
        if (replace) {
            clone_values(s, dst);
        } else {
            for (symbol *a : dict_keys_sorted(s->values)) {
                if (dictionary_hasentry(dst->values, a)) continue;
                void *sub = nullptr;
                if (dictionary_getdictionary(s->values, a, &sub) == KIV_ERR_NONE && sub)
                    if (dictionary *c = dictionary_clone(static_cast<dictionary *>(sub)))
                        dictionary_appenddictionary(dst->values, a, c);
            }
            mark_all_local(dst);
        }
        if (!obj) break;
        symbol *p = s->parent;
        if (!p || p == S().empty) break;
        s = p == S().global ? style_global() : style_lookup(obj, p);
        replace = 0;
    }
}

// Tells whether the objects set the same attributes locally; the values themselves are not
// compared. One object with a local colour beside another that inherits it gives 0. Each attribute
// set locally must also give a value on the first object. An empty selection answers 1.
long style_objectsagree(long n, void **objects) {
    if (n <= 0 || !objects || !objects[0]) return 1;
    long c = 0;
    symbol **names = style_classstylenames(objects[0], &c);
    if (!names) return 1;
    long answer = 1;
    for (long i = 0; i < c && answer; i++) {
        symbol *a = names[i];
        long k = object_attr_islocal(objects[0], a) & 1;
        for (long j = 1; j < n && answer; j++)
            if ((object_attr_islocal(objects[j], a) & 1) != k) answer = 0;
        if (!answer || !k) continue;
        void *owner = attr_owner(objects[0], a);
        void *attr = object_attr_get(owner, a);
        long vc = 0;
        atom *av = nullptr;
        if (!attr || style_ownaccessor_get(owner, attr, &vc, &av) != KIV_ERR_NONE || vc == 0) answer = 0;
        if (av) sysmem_freeptr(av);
    }
    sysmem_freeptr(names);
    return answer;
}

}  // namespace kiv

// ---- the `styles` list of patcher files ----------------------------------------------------------

namespace kiv {

namespace {
// Definitions of a file that differ from the styles already known, kept while
// the file's boxes are made: patcher -> (style name -> definition).
std::unordered_map<void *, std::vector<std::pair<symbol *, dictionary *>>> g_pending;
}  // namespace

void style_readpatcherstylelist(void *patcher, dictionary *pd) {
    void *arr = nullptr;
    if (!patcher || !pd || dictionary_getatomarray(pd, gensym("styles"), &arr) != KIV_ERR_NONE || !arr) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &av);
    for (long i = 0; i < n; i++) {
        void *d = av[i].tag == atomtype_obj ? av[i].value.o : nullptr;
        if (!d || object_classname(d) != S().dictionary) continue;
        long differs = 0;
        style_readpatcherstyles(patcher, static_cast<dictionary *>(d), &differs);
        symbol *name = nullptr;
        // The definition is cloned because it has to last beyond this call, until the boxes exist
        // and style_applypendinglist can use it.
        if (differs && dictionary_getsym(static_cast<dictionary *>(d), S().name, &name) == KIV_ERR_NONE && name)
            if (dictionary *copy = dictionary_clone(static_cast<dictionary *>(d)))
                g_pending[patcher].emplace_back(name, copy);
    }
}

// Has to run once the patcher's boxes are made, since it walks them and matches the style each one
// names. The list is taken out of g_pending before boxes are changed, so a second call finds
// nothing, and the clones are freed at the end.
void style_applypendinglist(void *patcher) {
    auto it = g_pending.find(patcher);
    if (it == g_pending.end()) return;
    auto list = std::move(it->second);
    g_pending.erase(it);
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        symbol *bs = nullptr;
        if (object_obex_lookupsym(b, S().style, &bs) != KIV_ERR_NONE || !bs) continue;
        for (auto &[name, d] : list)
            if (name == bs) style_applypending(patcher, b, name, d);
    }
    for (auto &entry : list) object_free(entry.second);
}

// Writes the list that style_readpatcherstylelist reads back under the same key. The table is
// asked for without creating one, so saving a patcher that has no styles leaves its dictionary as
// it was.
void style_writepatcherstylelist(void *patcher, dictionary *pd) {
    if (!patcher || !pd || !style_patchertable(patcher, false)) return;
    long n = 0;
    symbol **names = nullptr;
    style_getnamelist(patcher, &n, &names);
    if (n <= 0) {
        if (names) sysmem_freeptr(names);
        return;
    }
    atomarray *arr = atomarray_new(0, nullptr);
    for (long i = 0; i < n && arr; i++) {
        style_record *s = style_lookup(patcher, names[i]);
        if (!s) continue;
        dictionary *d = dictionary_new();
        if (!d) continue;
        style_todictionary(s, d);
        atom a;
        atom_setobj(&a, d);
        atomarray_appendatom(arr, &a);
    }
    sysmem_freeptr(names);
    if (arr) dictionary_appendatomarray(pd, gensym("styles"), arr);
}

}  // namespace kiv
