// Making a box from its box dictionary, making it ready, releasing it, and
// writing its box dictionary back. Argument substitution keeps the
// unsubstituted values as frozen values, so a box read and written again
// gives back its "#" arguments; instance attributes and saved attributes of
// attributes travel through the dictionary the same way.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "boxes/boxview.h"
#include "patcher/patchline.h"
#include "boxes/boxseams.h"
#include "data/dictionary.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "graphics/styles.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

std::atomic<long> g_box_instances{0};

// The deferred layout record: what a box made without a visible view needs
// once its patcher gets one. A box without one has the defaults (all zero).
struct boxtextinfo {
    int64_t fixwidth;
    int64_t linecount;
    int64_t presentation_linecount;
    int64_t spare[3];
};

// The classes whose boxes may make their text fields on the first need, with
// the set-up each class gives a new field (few classes: a short list).
struct TextfieldSetup {
    class_record *cls;
    void (*setup)(jbox *);
};
std::vector<TextfieldSetup> &textfield_setups() {
    static std::vector<TextfieldSetup> v;
    return v;
}
void (*textfield_setup_of(class_record *c))(jbox *) {
    if (!c) return nullptr;
    for (const TextfieldSetup &e : textfield_setups())
        if (e.cls == c) return e.setup;
    return nullptr;
}

// Makes the box's text field, showing the text atoms (with "#" arguments
// replaced) or, for a box without them, the stored text. The field is not
// ready yet, so setting its text refits nothing.
void make_textfield(jbox *b, const char *boxtext) {
    const BoxSymbols &s = bsym();
    atom self;
    atom_setobj(&self, b);
    // The text field class comes with the text handling of boxes; until it
    // is registered the box has none.
    if (class_findbyname(s.nobox, s.textfield)) b->textfield = object_new_typed(s.nobox, s.textfield, 1, &self);
    if (!b->textfield) return;
    if (b->textbuf)
        jbox_updatetextfield(b);
    else if (boxtext && boxtext[0])
        textfield_settext(b->textfield, boxtext);
}

// The patcher's `arguments` ("#" values) in a new block, or none.
struct PatcherArguments {
    long count = 0;
    atom *atoms = nullptr;
    ~PatcherArguments() {
        if (atoms) sysmem_freeptr(atoms);
    }
};

void read_arguments(jpatcher *p, PatcherArguments &args) {
    if (!object_attr_get(p, bsym().arguments)) return;
    if (object_attr_getvalueof(p, bsym().arguments, &args.count, &args.atoms) != KIV_ERR_NONE) {
        args.count = 0;
        args.atoms = nullptr;
    }
}

bool dict_long(dictionary *d, symbol *key, int64_t *v) {
    return d && dictionary_hasentry(d, key) && dictionary_getlong(d, key, v) == KIV_ERR_NONE;
}

// Where a new box's attributes take their first values from: its box
// dictionary, else its class's prototype. The prototype is looked up once per
// box rather than once per attribute.
struct KeySource {
    dictionary *d = nullptr;
    dictionary *proto = nullptr;
    KeySource(dictionary *dict, jbox *b) : d(dict) {
        if (class_record *c = object_class(b)) {
            void *pv = class_extra_lookup(c, bsym().prototype);
            if (is_dictionary(pv)) proto = static_cast<dictionary *>(pv);
        }
    }
};

// Sets an attribute from the dictionary, or from the class's prototype when
// the key is absent; nothing when neither has it or the box lacks the attribute.
// The values are read in place (no entry objects are made for them).
void apply_key(const KeySource &src, symbol *key, jbox *b) {
    long n = 0;
    atom *v = nullptr;
    atom one;
    if (!(src.d && dictionary_peekatoms(src.d, key, &n, &v, &one)) &&
        !(src.proto && dictionary_peekatoms(src.proto, key, &n, &v, &one)))
        return;
    if (!object_attr_get(b, key)) return;
    object_attr_setvalueof(b, key, n, v);
}

// Argument substitution over every key but `text`.
void substitute_arguments(jbox *b, dictionary *d, const PatcherArguments &args) {
    const BoxSymbols &s = bsym();
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &nkeys, &keys);
    dictionary *replaced = nullptr;
    for (long i = 0; i < nkeys; i++) {
        symbol *key = keys[i];
        if (key == s.text || key == s.replaced_args) continue;
        long outc = 0;
        atom *outv = nullptr;
        if (!dictionary_getatoms_withargs(d, key, args.count, args.atoms, 0, &outc, &outv)) continue;
        if (!replaced) {
            replaced = dictionary_new();
            if (replaced) dictionary_appenddictionary(d, s.replaced_args, replaced);
        }
        if (replaced) dictionary_appendatoms(replaced, key, outc, outv);
        if (object_attr_get(b, key)) {
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(b, key, "frozen", gensym("char"), 0, 1, &one);
            object_attr_addattr_atoms(b, key, "autofrozen", gensym("char"), 0, 1, &one);
            object_attr_addattr_atoms(b, key, "freezevalue", gensym("atom"), 0, outc, outv);
        }
        if (outv) sysmem_freeptr(outv);
    }
    if (keys) dictionary_freekeys(d, nkeys, keys);
}

// The text of the box into its text buffer, with "#" arguments replaced; the
// unsubstituted text is kept in the box's `frozen_text`.
void read_text(jbox *b, dictionary *d, const char *text, const PatcherArguments &args) {
    const BoxSymbols &s = bsym();
    // The class the box was made as decides, not the spelling in the file:
    // creation finds class names without regard to case, so "Newobj" makes an
    // object box and its text must read as an object box's text.
    (void)d;
    if (object_classname(b) == s.newobj) b->isnewobj = 1;
    char *t = const_cast<char *>(text);
    atombuf_text_flags(&b->textbuf, &t, long(std::strlen(text)), b->isnewobj ? 3 : 0);
    if (!b->textbuf || args.count <= 0) return;
    if (atombuf_replacepoundargs_imp(b->textbuf, args.count, args.atoms, '#', 0)) {
        void *attr = attribute_new("frozen_text", gensym("object"), 0, nullptr, nullptr);
        if (!attr) return;
        object_addattr(b, attr);
        atom a;
        atom_setobj(&a, string_new(text));
        object_attr_setvalueof(b, s.frozen_text, 1, &a);
        object_attr_setinvisible(b, s.frozen_text, 1);
    }
}

// Instance attributes, frozen attribute names and saved attributes of attributes.
void read_extras(jbox *b, dictionary *d, jpatcher *p, const PatcherArguments &args) {
    const BoxSymbols &s = bsym();
    void *sub = nullptr;
    if (dictionary_getdictionary(d, s.instance_attributes, &sub) == KIV_ERR_NONE && sub) {
        auto *inst = static_cast<dictionary *>(sub);
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(inst, &n, &keys);
        for (long i = 0; i < n; i++) {
            void *attr = attribute_new(keys[i]->name, gensym("atom"), 0x300, nullptr, nullptr);
            if (!attr) continue;
            if (object_addattr(b, attr) != KIV_ERR_NONE) {
                object_free(attr);
                continue;
            }
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(b, keys[i], "instanceattr", gensym("long"), 0, 1, &one);
            dictionary_getattribute(inst, keys[i], keys[i], b);
        }
        if (keys) dictionary_freekeys(inst, n, keys);
    }
    void *names = nullptr;
    if (dictionary_getatomarray(d, s.frozen_box_attributes, &names) == KIV_ERR_NONE && names) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(names), &n, &av);
        linklist *pending = nullptr;
        object_obex_lookup(b, s.frozen_pendingattrs, reinterpret_cast<void **>(&pending));
        if (!pending && n > 0) {
            pending = linklist_new();
            if (pending) {
                linklist_flags(pending, ownflag_notowned);
                object_obex_store(b, s.frozen_pendingattrs, pending);
            }
        }
        for (long i = 0; pending && i < n; i++) {
            symbol *name = atom_getsym(&av[i]);
            if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == gensym("string"))
                name = gensym(string_getptr(static_cast<string *>(av[i].value.o)));
            linklist_append(pending, name ? name : s.empty);
        }
    }
    void *saved = nullptr;
    if (dictionary_getdictionary(d, s.saved_attribute_attributes, &saved) == KIV_ERR_NONE && saved) {
        dictionary *copy = dictionary_clone(static_cast<dictionary *>(saved));
        if (copy) {
            void *valueof = nullptr;
            if (p && args.count > 0 && dictionary_getdictionary(copy, s.valueof, &valueof) == KIV_ERR_NONE &&
                valueof) {
                auto *v = static_cast<dictionary *>(valueof);
                long n = 0;
                symbol **keys = nullptr;
                dictionary_getkeys(v, &n, &keys);
                for (long i = 0; i < n; i++) {
                    long outc = 0;
                    atom *outv = nullptr;
                    dictionary_getatoms_withargs(v, keys[i], args.count, args.atoms, 0, &outc, &outv);
                    if (outv) sysmem_freeptr(outv);
                }
                if (keys) dictionary_freekeys(v, n, keys);
            }
            object_obex_store(b, s.saved_attribute_attributes, copy);
        }
    }
}

bool registers_itself(jbox *b) {
    symbol *cls = object_classname(b);
    const BoxSymbols &s = bsym();
    return cls != s.newobj && cls != s.message && cls != s.comment;
}

}  // namespace

void box_clear_frozen_text(jbox *b) {
    const BoxSymbols &s = bsym();
    void *frozen = object_attr_get(b, s.frozen_text) ? object_attr_getobj(b, s.frozen_text) : nullptr;
    if (!frozen) return;
    object_attr_setobj(b, s.frozen_text, nullptr);
    if (object_is_valid(frozen)) object_free(frozen);
}

long box_instances() { return g_box_instances.load(std::memory_order_relaxed); }

void box_textfield_setup_register(class_record *c, void (*setup)(jbox *)) {
    if (!c || !setup) return;
    for (TextfieldSetup &e : textfield_setups())
        if (e.cls == c) {
            e.setup = setup;
            return;
        }
    textfield_setups().push_back({c, setup});
}

bool box_has_textfield(const jbox *b) { return b && (b->textfield || (b->boxstate & JBOX_STATE_TEXTFIELD)); }

void *box_textfield(jbox *b) {
    if (!b) return nullptr;
    if (b->textfield || !(b->boxstate & JBOX_STATE_TEXTFIELD)) return b->textfield;
    b->boxstate &= ~JBOX_STATE_TEXTFIELD;
    make_textfield(b, nullptr);
    if (!b->textfield) return nullptr;
    // The field is set up as the box's making would have set it up, then made
    // ready when the box is.
    box_justification_update(b, b->textjustification);
    if (auto setup = textfield_setup_of(registry_class_of(b))) setup(b);
    if (b->boxstate & JBOX_STATE_READY) object_attr_setlong(b->textfield, bsym().ready_attr, 1);
    return b->textfield;
}

bool box_implied_slots(void *x, void **patcher, void **box) {
    jbox *b = as_box(x);
    if (!b || !b->patcher) return false;
    *patcher = b->patcher;
    *box = b;
    return true;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API kiv_err jbox_new(jbox *b, long flags, long argc, atom *argv) {
    if (!b) return KIV_ERR_GENERIC;
    const BoxSymbols &s = bsym();
    const PatcherSymbols &ps = psym();
    void *saved_newest = g_newest_object;

    std::memset(&b->patcher, 0,
                offsetof(jbox, dropview) + sizeof b->dropview - offsetof(jbox, patcher));
    class_record *c = registry_class_of(b);
    dictionary *d = nullptr;
    bool prototype_only = false;
    jpatcher *p = nullptr;
    if (c && (c->flags & CLASS_FLAG_NEWDICTIONARY)) {
        void *dv = argc >= 1 && argv && argv[0].tag == atomtype_obj ? argv[0].value.o : nullptr;
        if (dv && object_classname(dv) == gensym("dictionary")) {
            d = static_cast<dictionary *>(dv);
            void *pv = nullptr;
            if (dictionary_getobject(d, s.hash_p, &pv) == KIV_ERR_NONE) p = as_patcher(pv);
        }
    } else {
        if (argc >= 1 && argv && argv[0].tag == atomtype_obj) p = as_patcher(argv[0].value.o);
        if (argc > 1 && argv[1].tag == atomtype_obj && argv[1].value.o &&
            object_classname(argv[1].value.o) == gensym("dictionary"))
            d = kiv::atom_dictionary(&argv[1]);
        else if (argc <= 1 && c) {
            d = dictionary_prototypefromclass(c);
            prototype_only = true;
        }
    }
    if (!p) {
        // A box lives in a patcher: without one nothing is made.
        object_error(nullptr, "no patcher in box dictionary constructor");
        g_newest_object = saved_newest;
        return KIV_ERR_GENERIC;
    }

    // The kernel finds the patcher of an object through "#P" when one of its
    // outlets or inlets is deleted, so that the cords on it go too. A box
    // implies its "#P" (this patcher) and "#B" (itself) while it has no store
    // (box_implied_slots); a store made already is set now.
    b->patcher = p;
    if (obex_get(b)) {
        object_obex_chuck(b, s.hash_b);
        object_obex_store(b, s.hash_b, b);
        object_obex_chuck(b, s.hash_p);
        object_obex_storeflags(b, s.hash_p, p, ownflag_notowned);
    }
    jbox_attachstyle(b);

    b->hidden = p->createhidden ? 1 : 0;
    b->varname = b->id = s.empty;
    b->drawfirstin = (flags & JBOX_DRAWFIRSTIN) != 0;
    b->drawframe = (flags & JBOX_NODRAWFRAME) ? 0 : 1;
    b->drawinlast = (flags & JBOX_DRAWINLAST) != 0;
    b->nogrow = (flags & JBOX_NOGROW) != 0;
    b->growy = (flags & JBOX_GROWY) != 0;
    b->growboth = (flags & JBOX_GROWBOTH) != 0;
    b->ignoreclick = (flags & JBOX_IGNORECLICK) != 0;
    b->canhilite = (flags & JBOX_HILITE) || (c && class_attr_get(c, s.nextfocus)) ? 1 : 0;
    b->background = (flags & JBOX_BACKGROUND) != 0;
    b->mousedragdelta = (flags & JBOX_MOUSEDRAGDELTA) != 0;
    b->lockedhilite = (flags & JBOX_LOCKEDHILITE) != 0;
    b->drawbglayer = (flags & JBOX_DRAWBGLAYER) != 0;
    b->inspectself = (flags & JBOX_INSPECTSELF) != 0;
    b->useimagebuffer = 1;
    b->fontname = p->fontname;
    b->fontsize = double(float(p->fontsize));
    b->fontface = char(p->fontface);
    b->textjustification = p->textjustification;
    if (flags & JBOX_TEXTBUF) b->textbuf = atombuf_new(0, nullptr);
    if (p->visibleviews <= 0) b->boxstate = JBOX_STATE_DEFERRED;

    PatcherArguments args;
    int64_t fixwidth = 0, linecount = 0, presentation_linecount = 0;
    jbox *before = nullptr;
    int64_t orderfront = 0;
    const KeySource src(d, b);
    const char *boxtext = nullptr;  // the box's text as stored
    if (d) {
        // The style first, so that the values read next become local.
        if (!prototype_only) jbox_readstyle(b, d);
        if (!prototype_only) {
            read_arguments(p, args);
            const char *&text = boxtext;
            if (dictionary_hasentry(d, s.text)) dictionary_getstring(d, s.text, &text);
            if (!text || !text[0]) {
                void *tf = nullptr;
                if (dictionary_getdictionary(d, s.textfield, &tf) == KIV_ERR_NONE && tf)
                    dictionary_getstring(static_cast<dictionary *>(tf), s.text, &text);
            }
            if (text && b->textbuf) read_text(b, d, text, args);
            if (args.count > 0) substitute_arguments(b, d, args);
            // patching_rect made sure of, from the old key `rect` or the prototype's.
            if (!dictionary_hasentry(d, ps.patching_rect)) {
                dictionary *from = dictionary_hasentry(d, s.rect) ? d : nullptr;
                if (!from && c) {
                    dictionary *proto = dictionary_prototypefromclass(c);
                    if (proto && dictionary_hasentry(proto, s.rect)) from = proto;
                }
                long n = 0;
                atom *av = nullptr;
                if (from && dictionary_getatoms(from, s.rect, &n, &av) == KIV_ERR_NONE && n > 0) {
                    atom four[4];
                    for (long i = 0; i < 4; i++) atom_setfloat(&four[i], i < n ? atom_getfloat(&av[i]) : 0);
                    dictionary_appendatoms(d, ps.patching_rect, 4, four);
                }
            }
        }
        apply_key(src, ps.patching_rect, b);
        apply_key(src, ps.patching_position, b);
        apply_key(src, psym().presentation, b);
        if (dictionary_hasentry(d, ps.presentation_rect)) {
            long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(d, ps.presentation_rect, &n, &av) == KIV_ERR_NONE && n >= 4 &&
                atom_getfloat(&av[2]) > 0 && atom_getfloat(&av[3]) > 0) {
                rect r{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
                object_attr_set_rect(b, ps.presentation_rect, &r);
            }
        }
        apply_key(src, ps.presentation_position, b);
        for (symbol *key : {ps.hint, ps.hidden, ps.fontname, s.fontface, ps.fontsize, ps.color, ps.varname})
            apply_key(src, key, b);
        for (symbol *key : {ps.background, ps.ignoreclick, s.boxalpha, s.annotation, s.hinttrack}) apply_key(src, key, b);
        symbol *proto = nullptr;
        if (dictionary_getsym(d, gensym("prototypename"), &proto) == KIV_ERR_NONE && proto && proto != s.empty)
            if (jbox_extra *e = box_extra_make(b)) e->prototypename = proto;
        symbol *beforeid = nullptr;
        if (dictionary_hasentry(d, s.orderbefore) && dictionary_getsym(d, s.orderbefore, &beforeid) == KIV_ERR_NONE)
            before = jpatcher_getboxbyid(p, beforeid);
        dict_long(d, s.orderfront, &orderfront);
        dict_long(d, s.fixwidth, &fixwidth);
        dict_long(d, s.linecount, &linecount);
        dict_long(d, s.presentation_linecount, &presentation_linecount);
        apply_key(src, s.nextfocus, b);
        apply_key(src, s.prevfocus, b);
        // A record of nothing but defaults (no fixed width, no line counts) is
        // not stored: its absence reads as those defaults when the patcher gets
        // a view, and a big patcher loaded hidden keeps no record per box.
        if ((b->boxstate & JBOX_STATE_DEFERRED) && (fixwidth || linecount || presentation_linecount)) {
            auto *info = static_cast<boxtextinfo *>(sysmem_newptrclear(long(sizeof(boxtextinfo))));
            if (info) {
                info->fixwidth = fixwidth;
                info->linecount = linecount;
                info->presentation_linecount = presentation_linecount;
                object_obex_storeflags(b, s.boxtextinfo, info, ownflag_memory);
            }
        }
    }

    // The identifier: the dictionary's when no other box has it, else a new one.
    symbol *wanted = nullptr;
    if (d && !prototype_only && dictionary_hasentry(d, ps.id)) dictionary_getsym(d, ps.id, &wanted);
    if (wanted && wanted->name[0] && !jpatcher_getboxbyid(p, wanted)) {
        b->id = wanted;
    } else {
        b->id = jpatcher_uniqueboxid(p);
        if (!b->id) b->id = s.empty;
        if (wanted && wanted->name[0] && p->loadidmap) dictionary_appendsym(p->loadidmap, wanted, b->id);
    }

    if (d && !prototype_only) read_extras(b, d, p, args);
    if (d && !prototype_only) jboxview_cacheattributes(b, d);

    if (flags & JBOX_TEXTFIELD) {
        // A box whose field its text atoms can make again later waits for the
        // field's first need when no view shows its patcher; any other box
        // gets its field now.
        if (b->textbuf && (b->boxstate & JBOX_STATE_DEFERRED) && textfield_setup_of(c))
            b->boxstate |= JBOX_STATE_TEXTFIELD;
        else
            make_textfield(b, boxtext);
        if (d && dictionary_hasentry(d, s.textjustification))
            apply_key(src, s.textjustification, b);
        else
            box_justification_update(b, b->textjustification);
        if (d) apply_key(src, s.textcolor, b);
    } else if (d && dictionary_hasentry(d, s.textjustification) && object_attr_get(b, s.textjustification)) {
        // A box that draws its text itself keeps its justification too.
        apply_key(src, s.textjustification, b);
    }
    if (d) apply_key(src, s.jspainterfile, b);

    if (!(b->boxstate & JBOX_STATE_DEFERRED)) {
        if (fixwidth && zgetfn(b, psym().bfixwidth)) {
            atom a;
            atom_setlong(&a, fixwidth);
            object_method_typed(b, psym().bfixwidth, 1, &a, nullptr);
        }
    }

    if (p->boxes) {
        linklist_insertindex(p->boxes, b, 0);
        patcher_ids_enter(p, b);
        if (before)
            box_orderbefore(b, before);
        else if (orderfront)
            box_bringtofront(b);
    }

    g_newest_object = saved_newest;

    if (registers_itself(b)) {
        void *registered = object_register(s.box, symbol_unique(), b);
        (void)registered;
        if (c && (c->flags & CLASS_FLAG_NEWDICTIONARY)) object_attach_byptr(b, b);
    }
    box_seams().debug_setvalue("jbox_instances", g_box_instances.fetch_add(1, std::memory_order_relaxed) + 1);
    return KIV_ERR_NONE;
}

KIV_API void jbox_ready(jbox *b) {
    if (!b || !b->patcher) return;
    const BoxSymbols &s = bsym();
    linklist *pending = nullptr;
    if (object_obex_lookup(b, s.frozen_pendingattrs, reinterpret_cast<void **>(&pending)) == KIV_ERR_NONE &&
        pending) {
        long n = linklist_getsize(pending);
        for (long i = 0; i < n; i++) {
            auto *name = static_cast<symbol *>(linklist_getindex(pending, i));
            if (!name || !object_attr_get(b, name)) continue;
            if (object_attr_enforcelocal(b, name) != KIV_ERR_NONE) continue;
            atom one;
            atom_setlong(&one, 1);
            object_attr_addattr_atoms(b, name, "frozen", gensym("char"), 0, 1, &one);
            long vc = 0;
            atom *vv = nullptr;
            if (object_attr_getvalueof(b, name, &vc, &vv) == KIV_ERR_NONE)
                object_attr_addattr_atoms(b, name, "freezevalue", gensym("atom"), 0, vc, vv);
            if (vv) sysmem_freeptr(vv);
        }
        object_obex_chuck(b, s.frozen_pendingattrs);
        linklist_chuck(pending);
    }
    dictionary *saved = nullptr;
    if (object_obex_lookup(b, s.saved_attribute_attributes, reinterpret_cast<void **>(&saved)) == KIV_ERR_NONE &&
        saved) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(saved, &n, &keys);
        for (long i = 0; i < n; i++) {
            void *attr = object_attr_get(b, keys[i]);
            void *sub = nullptr;
            if (!attr || dictionary_getdictionary(saved, keys[i], &sub) != KIV_ERR_NONE || !sub) continue;
            auto *sd = static_cast<dictionary *>(sub);
            long m = 0;
            symbol **subkeys = nullptr;
            dictionary_getkeys(sd, &m, &subkeys);
            if (m > 0) object_attr_enforcelocal(b, keys[i]);
            attr = object_attr_get(b, keys[i]);
            for (long k = 0; attr && k < m; k++) {
                long vc = 0;
                atom *vv = nullptr;
                if (dictionary_getatoms(sd, subkeys[k], &vc, &vv) != KIV_ERR_NONE || vc <= 0) continue;
                // An attribute of attribute the attribute does not have yet is added.
                if (object_attr_attr_get(b, keys[i], subkeys[k])) {
                    object_attr_attr_setvalueof(b, keys[i], subkeys[k], vc, vv);
                } else {
                    const char *type = vc > 1 ? "atom"
                                       : vv[0].tag == atomtype_sym ? "symbol"
                                       : vv[0].tag == atomtype_long ? "long"
                                       : vv[0].tag == atomtype_float ? "float64" : "atom";
                    object_attr_addattr_atoms(b, keys[i], subkeys[k]->name, gensym(type), 0, vc, vv);
                }
            }
            if (subkeys) dictionary_freekeys(sd, m, subkeys);
        }
        if (keys) dictionary_freekeys(saved, n, keys);
        object_obex_chuck(b, s.saved_attribute_attributes);
        object_free(saved);
    }
    box_iolet_sync(b);
    jboxview_applycached(b);
    if (b->textfield && object_is_valid(b->textfield)) object_attr_setlong(b->textfield, s.ready_attr, 1);
    obex_flags_set(b, obex_flag_selfnotify);
    jbox_validaterects(b);
    box_tell(b, psym().newobject);
    s.g_kiv_newest_box->thing = b;
    b->boxstate |= JBOX_STATE_READY;
}

KIV_API void jbox_free(jbox *b) {
    if (!b) return;
    const BoxSymbols &s = bsym();
    jpatcher *p = box_patcher(b);
    if (p) {
        box_tell(b, psym().free);
        // Cords to or from the box go with it (while its outlets still exist).
        patcher_free_lines_of(p, b);
        if (!p->beingfreed && !p->freeingcontents) {
            if (p->boxes) linklist_chuckobject(p->boxes, b);
            patcher_ids_remove(p, b);
        }
        if (p->lastfoundbox == b) {
            p->lastfoundid = nullptr;
            p->lastfoundbox = nullptr;
        }
    }
    if (s.g_kiv_newest_box->thing == b) s.g_kiv_newest_box->thing = nullptr;
    box_clear_frozen_text(b);
    if (b->textfield && object_is_valid(b->textfield)) object_free(b->textfield);
    b->textfield = nullptr;
    b->boxstate &= ~JBOX_STATE_TEXTFIELD;
    if (b->textbuf) atombuf_free(b->textbuf);
    b->textbuf = nullptr;
    jbox_set_annotationstring(b, nullptr);
    jbox_set_hintstring(b, nullptr);
    box_extra_free(b);
    if (b->patcher)
        box_seams().debug_setvalue("jbox_instances", g_box_instances.fetch_sub(1, std::memory_order_relaxed) - 1);
}

KIV_API void jbox_processlegacydefaults(jbox *b, dictionary *d, long flags) {
    if (!b || !d) return;
    if (jpatcher_dictionary_modernui(nullptr)) return;
    const BoxSymbols &s = bsym();
    class_record *c = registry_class_of(b);
    if (!c) return;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    bool relevant = false;
    for (long i = 0; i < n && !relevant; i++) {
        if (!class_attr_get(c, keys[i]) || !class_attr_attr_get(c, keys[i], s.legacydefault)) continue;
        relevant = true;
        if (class_attr_attr_get(c, keys[i], s.legacyexception)) {
            atom buf[1];
            long cnt = 1;
            atom *av = buf;
            if (class_attr_attr_getvalueof(c, keys[i], s.legacyexception, &cnt, &av) == KIV_ERR_NONE && cnt > 0)
                relevant = atom_getlong(&av[0]) == 0;
        }
    }
    if (keys) dictionary_freekeys(d, n, keys);
    if (!relevant && !(flags & 1)) return;
    auto *table = static_cast<dictionary *>(class_extra_lookup(c, s.legacydefaults));
    if (!table || object_classname(table) != gensym("dictionary")) return;
    long m = 0;
    symbol **names = nullptr;
    dictionary_getkeys(table, &m, &names);
    for (long i = 0; i < m; i++) {
        symbol *key = nullptr;
        if (dictionary_getsym(table, names[i], &key) != KIV_ERR_NONE || !key) continue;
        if (dictionary_hasentry(d, names[i])) continue;
        long vc = 0;
        atom *vv = nullptr;
        if (class_attr_attr_getvalueof(c, names[i], s.legacydefault, &vc, &vv) == KIV_ERR_NONE && vc > 0)
            dictionary_appendatoms(d, key, vc, vv);
        if (vv) sysmem_freeptr(vv);
    }
    if (names) dictionary_freekeys(table, m, names);
}

}  // extern "C"
