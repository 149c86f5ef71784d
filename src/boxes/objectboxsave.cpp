// The object box's saved state and its helpers for the text field: the
// object's state written into the box dictionary (`jsave`: its `save` and
// `save2` messages, its own dictionary entries, its attributes flagged `save`
// or frozen and their flagged attributes of attributes) and read back when
// the box is made; the text margins and editing flags of the box's text
// field; painting; the completion queries of the text field's popup; dropped
// items; and the conversion of an old text-format object line into a box
// dictionary.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "boxes/box.h"
#include "boxes/objectbox.h"
#include "boxes/textfieldclass.h"
#include "app/preferences.h"
#include "kiv/hashtab.h"
#include "patcher/loading.h"
#include "graphics/styles.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/binbuf.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/fontinfo.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/model.h"

namespace kiv {

namespace {

symbol *S(const char *t) { return gensym(t); }

struct Entry {
    symbol *name;
    std::vector<atom> atoms;
    bool array;
};

// One value stored the way the object box writes it: one atom as one atom
// (an object cloned), several atoms or an array attribute as an atom array.
void store_entry(dictionary *d, const Entry &e) {
    if (e.atoms.size() == 1 && !e.array) {
        atom a = e.atoms[0];
        dictionary_appendatom_flags(d, e.name, &a, a.tag == atomtype_obj ? DICTIONARY_OWNFLAG_CLONE : 0);
    } else {
        std::vector<atom> copy(e.atoms);
        dictionary_appendatomarray(d, e.name, atomarray_new(long(copy.size()), copy.data()));
    }
}

bool is_array_attribute(void *attr) { return attr && object_classname(attr) == S("attr_offset_array"); }

// The flagged attributes of obj as a new dictionary, keys sorted by name; null
// when none is flagged or none has a value to write.
dictionary *flagged_dictionary(void *obj, symbol *flag, bool frozen_only) {
    long count = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(obj, &count, &names) != KIV_ERR_NONE) return nullptr;
    std::vector<Entry> entries;
    bool any_flagged = false;
    bool saw_valueof = false;
    symbol *valueof = S("valueof");
    for (long i = 0; i < count; i++) {
        symbol *name = names[i];
        if (name == valueof) saw_valueof = true;
        if (!attr_attr_long(obj, name, flag)) continue;
        any_flagged = true;
        // A style-able value the object does not hold as its own follows its
        // style or theme: written here it would become the object's own.
        if (!frozen_only && object_attr_isstyleable(obj, name) && !(object_attr_islocal(obj, name) & 1)) continue;
        long n = 0;
        atom *av = nullptr;
        if (attr_attr_long(obj, name, S("frozen"))) {
            object_attr_attr_getvalueof(obj, name, S("freezevalue"), &n, &av);
        } else if (!frozen_only) {
            object_attr_getvalueof(obj, name, &n, &av);
        }
        if (n > 0 && av) entries.push_back({name, std::vector<atom>(av, av + n), is_array_attribute(object_attr_get(obj, name))});
        if (av) sysmem_freeptr(av);
    }
    if (names) sysmem_freeptr(names);
    // The `valueof` attribute (a box service) joins when it is saved.
    if (!saw_valueof && object_attr_get(obj, valueof) && attr_attr_long(obj, valueof, S("save"))) {
        long n = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(obj, valueof, &n, &av) == KIV_ERR_NONE && n > 0 && av)
            entries.push_back({valueof, std::vector<atom>(av, av + n), false});
        if (av) sysmem_freeptr(av);
    }
    if (!any_flagged || entries.empty()) return nullptr;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return std::strcmp(a.name->name, b.name->name) < 0; });
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    for (const Entry &e : entries) store_entry(d, e);
    return d;
}

// Stores a made dictionary under the key; when the box dictionary already holds
// one there (the box's own saved attributes of attributes), the entries join it.
void store_under(dictionary *d, symbol *key, dictionary *made) {
    if (!made) return;
    void *existing = nullptr;
    if (dictionary_getdictionary(d, key, &existing) == KIV_ERR_NONE && existing) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(made, &n, &keys);
        std::vector<symbol *> list(keys, keys + (keys ? n : 0));
        list.push_back(nullptr);
        dictionary_copyentries(made, static_cast<dictionary *>(existing), list.data());
        if (keys) dictionary_freekeys(made, n, keys);
        object_free(made);
        return;
    }
    dictionary_appenddictionary(d, key, made);
}

// Flagged attributes of attributes: for each attribute of obj whose
// `attr_attr_save` is set, the attribute's own attributes flagged `save`.
dictionary *attrattr_dictionary(void *obj) {
    long count = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(obj, &count, &names) != KIV_ERR_NONE) return nullptr;
    dictionary *out = nullptr;
    for (long i = 0; i < count; i++) {
        if (!attr_attr_long(obj, names[i], S("attr_attr_save"))) continue;
        void *attr = object_attr_get(obj, names[i]);
        dictionary *sub = attr ? flagged_dictionary(attr, S("save"), false) : nullptr;
        if (!sub) continue;
        if (!out) out = dictionary_new();
        if (out)
            dictionary_appenddictionary(out, names[i], sub);
        else
            object_free(sub);
    }
    if (names) sysmem_freeptr(names);
    return out;
}

// The atoms of a binbuf, separators included.
std::vector<atom> binbuf_atoms(binbuf *b) {
    std::vector<atom> out;
    long type = 0, stuff = 0;
    atom a;
    while (binbuf_getatom(b, &type, &stuff, &a) == 0) out.push_back(a);
    return out;
}

bool begins_with_subpatcher_word(jbox *b) {
    if (!b->textbuf || atombuf_count(b->textbuf) < 1) return false;
    const atom &first = b->textbuf->atoms[0];
    return first.tag == atomtype_sym && (first.value.s == S("p") || first.value.s == S("patcher"));
}

// Applies a saved dictionary's entries to obj's attributes (the box's when the
// box holds no object); notes `parameter_enable`; freezes each when asked.
void apply_attributes(jbox *b, dictionary *ad, bool freeze, int64_t *parameter_enable) {
    void *target = b->object ? b->object : b;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(ad, &n, &keys);
    for (long i = 0; i < n; i++) {
        if (keys[i] == S("parameter_enable")) {
            dictionary_getlong(ad, keys[i], parameter_enable);
            continue;
        }
        dictionary_getattribute(ad, keys[i], keys[i], target);
        if (freeze) object_attr_setfreeze(target, keys[i], 1);
    }
    if (keys) dictionary_freekeys(ad, n, keys);
}

}  // namespace

// The key under which a placeholder box keeps the saved state that made no object.
symbol *unmade_state_key() { return S("###unmadesave###"); }

void objectbox_keep_unmade_state(jbox *b, dictionary *d) {
    long n = 0;
    atom *av = nullptr;
    if (!b || !d || dictionary_getatoms(d, S("save"), &n, &av) != KIV_ERR_NONE || n < 1 || !av) return;
    if (atomarray *kept = atomarray_new(n, av)) object_obex_store(b, unmade_state_key(), kept);
}

void objectbox_jsave(jbox *b, dictionary *d) {
    if (!b || !d) return;
    void *x = b->object;
    if (!x || !object_is_valid(x)) return;
    // A placeholder writes back the saved state it could not make an object
    // from, so that saving it keeps the patch as it was.
    void *kept = nullptr;
    if (b->placeholder && object_obex_lookup(b, unmade_state_key(), &kept) == KIV_ERR_NONE && kept) {
        long n = 0;
        atom *av = nullptr;
        if (atomarray_getatoms(static_cast<atomarray *>(kept), &n, &av) == KIV_ERR_NONE && n > 0)
            dictionary_appendatoms(d, S("save"), n, av);
    }
    // A patcher loaded from its own file is saved there, not in this box.
    if (object_classname(x) == S("jpatcher") && !begins_with_subpatcher_word(b)) return;
    for (const char *sel : {"save", "save2"}) {
        method fn = zgetfn(x, S(sel));
        if (!fn || fn == method_false_fn()) continue;
        binbuf *bb = binbuf_new();
        if (!bb) continue;
        method_as<void *(*)(void *, binbuf *)>(fn)(x, bb);
        std::vector<atom> atoms = binbuf_atoms(bb);
        if (!atoms.empty()) dictionary_appendatoms(d, S(sel), long(atoms.size()), atoms.data());
        freeobject(bb);
    }
    if (zgetfn(x, S("appendtodictionary"))) object_method(x, S("appendtodictionary"), d);
    store_under(d, S("saved_object_attributes"), flagged_dictionary(x, S("save"), false));
    store_under(d, S("frozen_object_attributes"), flagged_dictionary(x, S("frozen"), true));
    store_under(d, S("saved_attribute_attributes"), attrattr_dictionary(x));
}

void objectbox_restore_attributes(jbox *b, dictionary *d) {
    if (!b || !d) return;
    int64_t parameter_enable = 0;
    void *sub = nullptr;
    if (dictionary_getdictionary(d, S("saved_object_attributes"), &sub) == KIV_ERR_NONE && sub)
        apply_attributes(b, static_cast<dictionary *>(sub), false, &parameter_enable);
    sub = nullptr;
    if (dictionary_getdictionary(d, S("frozen_object_attributes"), &sub) == KIV_ERR_NONE && sub)
        apply_attributes(b, static_cast<dictionary *>(sub), true, &parameter_enable);
    sub = nullptr;
    void *x = b->object;
    if (x && object_is_valid(x) &&
        dictionary_getdictionary(d, S("saved_attribute_attributes"), &sub) == KIV_ERR_NONE && sub) {
        auto *sd = static_cast<dictionary *>(sub);
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(sd, &n, &keys);
        for (long i = 0; i < n; i++) {
            void *inner = nullptr;
            if (!object_attr_get(x, keys[i]) || dictionary_getdictionary(sd, keys[i], &inner) != KIV_ERR_NONE ||
                !inner)
                continue;
            // The attribute is the class's until made the object's own: its
            // attributes of attributes change for this object only.
            object_attr_enforcelocal(x, keys[i]);
            void *attr = object_attr_get(x, keys[i]);
            auto *id = static_cast<dictionary *>(inner);
            long m = 0;
            symbol **subkeys = nullptr;
            dictionary_getkeys_ordered(id, &m, &subkeys);
            for (long k = 0; attr && k < m; k++) dictionary_getattribute(id, subkeys[k], subkeys[k], attr);
            if (subkeys) dictionary_freekeys(id, m, subkeys);
        }
        if (keys) dictionary_freekeys(sd, n, keys);
    }
    if (parameter_enable && x && object_is_valid(x) && object_attr_get(x, S("parameter_enable")))
        object_attr_setlong(x, S("parameter_enable"), 1);
}

void objectbox_textmargins(jbox *b) {
    if (!b || !b->textfield) return;
    double m = b->patcher && b->patcher->tallnewobj ? 6 : 4;
    textfield_set_textmargins(b->textfield, 4, m, 4, m);
}

void objectbox_textfield_setup(jbox *b) {
    if (!b || !b->textfield) return;
    if (textfield_preset_objectbox(b->textfield, b->patcher && b->patcher->tallnewobj ? 6 : 4)) return;
    object_attr_setlong(b->textfield, S("editwhenunlocked"), 1);
    textfield_set_autofixwidth(b->textfield, 1);
    textfield_set_editonclick(b->textfield, 0);
    textfield_set_wantsreturn(b->textfield, 0);
    objectbox_textmargins(b);
}

void objectbox_paint(jbox *b, void *view, const jrgba &bgcolor) {
    if (!b || !view || !object_is_valid(view)) return;
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    bool presentation = patcherview_get_presentation(view) != 0;
    rect r{};
    object_attr_get_rect(b, S(presentation ? "presentation_rect" : "patching_rect"), &r);
    double left = 0, top = 0, right = 0, bottom = 0;
    if (void *field = box_textfield(b)) textfield_get_textmargins(field, &left, &top, &right, &bottom);
    if (top > 4) top -= 1;
    if (bottom > 4) bottom -= 1;
    jrgba fill = bgcolor, band = box_color(b);
    if (b->placeholder) {
        double on[4] = {0, 0, 0, 1}, off[4] = {0, 0, 0, 1};
        long flags = 0;
        if (services().shell.jcolor_lookup(S("object_bogus_color"), on, off, &flags)) {
            fill = jrgba{on[0], on[1], on[2], on[3]};
            band = (flags & 1) ? fill : jrgba{off[0], off[1], off[2], off[3]};
        }
    }
    jgraphics_set_source_jrgba(g, &fill);
    jgraphics_rectangle_fill_fast(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &band);
    jgraphics_rectangle_fill_fast(g, 0, 0, r.width, top);
    jgraphics_rectangle_fill_fast(g, 0, r.height - bottom, r.width, bottom);
}

long objectbox_tokenmode(const char *text, long caret, long *start) {
    if (!text) return 0;
    long i = 0;
    while (text[i] == ' ') i++;
    if (start) *start = i;
    const char *word_end = std::strchr(text + i, ' ');
    if (!word_end || word_end - text > caret) return 0;
    for (const char *p = word_end; *p; p++)
        if (*p == '@' && p[-1] == ' ') return 2;
    return 1;
}

char *objectbox_replacenametext(symbol *name, const char *text, long *caret1, long *caret2) {
    if (!name) return nullptr;
    std::string out = name->name;
    if (text) {
        const char *t = text;
        while (*t == ' ') t++;
        if (const char *sp = std::strchr(t, ' ')) out += sp;
    }
    char *block = static_cast<char *>(sysmem_newptr(long(out.size() + 1)));
    if (!block) return nullptr;
    std::memcpy(block, out.c_str(), out.size() + 1);
    if (caret1) *caret1 = long(std::strlen(name->name));
    if (caret2) *caret2 = long(std::strlen(name->name));
    return block;
}

std::vector<symbol *> objectbox_namespacematches(symbol *ns, const char *pattern, long mode) {
    std::vector<symbol *> out;
    if (!ns || !pattern || mode > 1) return out;
    long count = 0;
    symbol **all = nullptr;
    std::vector<symbol *> names;
    if (class_namespace_getclassnames(ns, &count, &all) == KIV_ERR_NONE && all) names.assign(all, all + count);
    if (all) sysmem_freeptr(all);
    std::sort(names.begin(), names.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    size_t plen = std::strlen(pattern);
    for (symbol *n : names) {
        if (out.size() >= 1024) break;
        bool prefix = std::strncmp(n->name, pattern, plen) == 0;
        bool sub = !prefix && plen > 1 && std::strstr(n->name, pattern);
        if ((mode == 0 && prefix) || (mode == 1 && sub)) out.push_back(n);
    }
    return out;
}

void objectbox_boxmatches(const char *pattern, long mode, std::vector<symbol *> &found) {
    if (!pattern || mode > 1) return;
    // No name twice, letter case ignored.
    auto add = [&](symbol *n) {
        if (!n) return;
        for (symbol *f : found)
            if (strcasecmp(f->name, n->name) == 0) return;
        found.push_back(n);
    };
    long count = 0;
    symbol **files = nullptr;
    nametab_getmatches(pattern, &count, &files, mode == 0 ? 1 : 0);
    for (long i = 0; files && i < count; i++) add(files[i]);
    if (files) sysmem_freeptr(files);
}

hashtab *objectbox_historyranks(const char *pattern) {
    long count = 0;
    userhistory_entry *entries = nullptr;
    userhistory_find(gensym("newobj"), pattern ? pattern : "", &count, &entries);
    hashtab *out = nullptr;
    for (long i = 0; entries && i < count; i++) {
        if (!entries[i].text) continue;
        if (!out) out = hashtab_new(0);
        if (!out) break;
        int64_t seen = 0;
        if (hashtab_lookuplong(out, entries[i].text, &seen) != KIV_ERR_NONE || seen < entries[i].date)
            hashtab_storelong(out, entries[i].text, entries[i].date);
    }
    if (entries) sysmem_freeptr(entries);
    return out;
}

void objectbox_fromoldline(dictionary *d, symbol *cls, long argc, atom *argv) {
    if (!d || argc < 4 || !argv) return;
    if (cls == S("newobj")) dictionary_appendlong(d, S("donewobj"), 1);
    atom r[4];
    atom_setfloat(&r[0], atom_getfloat(&argv[0]));
    atom_setfloat(&r[1], atom_getfloat(&argv[1]));
    atom_setfloat(&r[2], atom_getfloat(&argv[2]));
    atom_setfloat(&r[3], 0);
    dictionary_appendatoms(d, S("patching_rect"), 4, r);
    void *pv = nullptr;
    dictionary_getobject(d, S("#P"), &pv);
    jpatcher *p = pv && object_is_valid(pv) && object_classname(pv) == S("jpatcher") ? static_cast<jpatcher *>(pv)
                                                                                     : nullptr;
    int64_t packed = atom_getlong(&argv[3]);
    const jpatcher_legacyfont *own = p && p->legacyfont && p->legacyfont->name && p->legacyfont->name->name[0]
                                         ? p->legacyfont
                                         : nullptr;
    if (p && !own) {
        symbol *name = fontinfo_getname(uint16_t((packed >> 16) & 0xFFFF));
        if (name) dictionary_appendsym(d, S("fontname"), name);
        dictionary_appendfloat(d, S("fontsize"), double(int16_t(packed & 0xFFFF)));
    } else if (p) {
        dictionary_appendsym(d, S("fontname"), own->name);
        dictionary_appendfloat(d, S("fontsize"), double(long(own->size)));
    }
    if (p) dictionary_appendlong(d, S("linecount"), p->linecount);
    if (argc > 4) {
        std::vector<atom> text(argv + 4, argv + argc);
        for (atom &a : text) {
            if (a.tag != atomtype_sym || !a.value.s) continue;
            const char *t = a.value.s->name;
            if (t[0] == ';') {
                a.tag = atomtype_semi;
                a.value.l = 0;
            } else if (t[0] == ',') {
                a.tag = atomtype_comma;
                a.value.l = 0;
            } else if (t[0] == '$') {
                atom_parsedollar(t, &a);
            } else {
                atom_unescapesym(&a.value.s);
            }
        }
        char *out = nullptr;
        long size = 0;
        if (atom_gettext(long(text.size()), text.data(), &size, &out, 0) == KIV_ERR_NONE && out) {
            dictionary_appendstring(d, S("text"), out);
            sysmem_freeptr(out);
        }
    }
}

}  // namespace kiv
