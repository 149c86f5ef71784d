// The `inspector` box: it lists the attributes of its objects (inspectees) as
// the rows of a data view it owns and answers every cell question of that
// view. The rows are `attreditor` objects; a row's value cell gets the editor
// its attribute's style asks for. The box keeps its rows current while the
// objects change and empties itself when one of them goes away.
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/preferences.h"
#include "dataview/client.h"
#include "dataview/inspector_internal.h"
#include "dataview/inspectorwindow.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/typedvalue.h"
#include "patcher/model.h"

namespace kiv {
namespace {

symbol *S(const char *s) { return gensym(s); }
// Message methods answer through a void pointer, so a numeric answer is packed into one here. The
// value is never meant to be dereferenced.
void *as_ptr(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// All three are set in inspector_initclasses. make_row allocates from g_attreditor_class and R()
// compares against it, so that function has to run before an inspector or a row is made.
class_record *g_inspector_class = nullptr;
class_record *g_attreditor_class = nullptr;
class_record *g_symobj_class = nullptr;

// Null is sorted out first, so callers can test an optional pointer and its liveness in one step.
bool valid(void *o) { return o && object_is_valid(o); }

// An attribute's attribute read from the attribute itself (null: none), as the
// object_attr_attr_ reads do after looking the attribute up: a row that has
// the attribute at hand reads several of them with one look-up.
symbol *attrattr_sym(void *attr, symbol *aa) {
    // A symbol with an empty name counts as no answer. Callers can then fall back with a plain
    // null test, as inspector_attr_getlabel does when it returns the attribute's own name.
    symbol *s = attr ? object_attr_getsym(attr, aa) : nullptr;
    return s && *s->name ? s : nullptr;
}

// A missing attribute, a failed read and an empty value all give 0, so a flag nobody declared
// reads as off.
long attrattr_long(void *attr, symbol *aa) {
    atom a;
    return inspector_attrattr_first(attr, aa, &a) ? long(atom_getlong(&a)) : 0;
}

// Looks the attribute up on each call. Code that needs several values of one attribute does better
// to fetch it once and use attrattr_sym or attrattr_long.
symbol *aa_sym(void *o, symbol *name, symbol *aa) { return attrattr_sym(object_attr_get(o, name), aa); }

long aa_long(void *o, symbol *name, symbol *aa) { return attrattr_long(object_attr_get(o, name), aa); }

symbol *tr(const char *s) { return symbol_tr(S(s)); }

// The attribute's size (elements of an array attribute; 1 otherwise).
long attr_size(void *attr) {
    // The size field is read only from a record whose class name says it is an array attribute.
    // The cast below would read a foreign field on another kind of attribute.
    if (!valid(attr)) return 1;
    if (object_classname(attr) == ISYM("attr_offset_array"))
        return static_cast<attr_offset_array_record *>(attr)->size;
    return 1;
}

// An attribute that is not live gives the empty symbol, not null. It matches none of the type
// names compared below, so such an attribute ends up with the "text" style and number kind 0.
symbol *attr_type(void *attr) {
    return valid(attr) ? static_cast<attribute_common *>(attr)->type : ISYM("");
}

void *first_of(attreditor *row) { return row ? objectlist_getfirst(row->objects) : nullptr; }

t_inspector *X(void *x) { return static_cast<t_inspector *>(x); }

// Reads row->objects without a test, so the row must have been made with a list.
bool some_frozen(attreditor *row) { return objectlist_anyfrozen(row->objects, row->name) != 0; }

}  // namespace

class_record *attreditor_class() { return g_attreditor_class; }

// Offers the getter room for one atom on the stack. The getter may point p at its own block
// instead, so the first atom is copied out before that block is freed, and the stack atom is never
// passed to sysmem_freeptr. On failure *out is left as it was.
bool inspector_attrattr_first(void *attr, symbol *aa, atom *out) {
    if (!attr) return false;
    atom local;
    atom *p = &local;
    long n = 1;
    const bool ok = object_attr_getvalueof(attr, aa, &n, &p) == KIV_ERR_NONE && n >= 1 && p;
    if (ok) *out = p[0];
    if (p && p != &local) sysmem_freeptr(p);  // a getter may hand out a block of its own
    return ok;
}

}  // namespace kiv

using namespace kiv;

// ---- attribute queries ----

extern "C" {

// An attribute gets a row only when the user may read it and it is neither an alias, nor
// invisible, nor dynamic. The keys are read in one go into attr_keys and then tested. insp_notify
// asks this again when an object reports a visibility change.
long inspector_attr_isvisible(void *o, symbol *name) {
    if (!valid(o) || !name) return 0;
    void *attr = object_attr_get(o, name);
    if (!attr || !attr_usercanget(attr)) return 0;
    attr_keys keys;
    inspector_attrkeys(attr, &keys);
    if (keys.sym(key_alias)) return 0;
    if (keys.number(key_invisible) || keys.number(key_dynamicattr)) return 0;
    return 1;
}

// Falls back to the attribute's own name, also for a null or dead object. Callers such as
// name_text use the result without a null test, which holds as long as the name they pass is not
// null.
symbol *inspector_attr_getlabel(void *o, symbol *name) {
    symbol *l = valid(o) ? aa_sym(o, name, ISYM("label")) : nullptr;
    return l ? l : name;
}

// A style declared on the attribute wins; otherwise one is derived from size and type. Font sizes
// declared as "enum" are turned into "fontsize", which value_component gives a different editor
// than a plain enum while insp_getcellmenu still lists the values.
symbol *inspector_attr_getstyle(void *o, symbol *name) {
    if (!valid(o)) return S("text");
    if (symbol *s = aa_sym(o, name, ISYM("style"))) {
        if (s == S("enum") && (name == S("fontsize") || name == S("default_fontsize"))) return S("fontsize");
        return s;
    }
    void *attr = object_attr_get(o, name);
    symbol *type = attr_type(attr);
    // The size test has to come before the type tests: a float64 array of 4 is edited as "text",
    // while a single float64 becomes "flonum".
    if (attr_size(attr) > 1 || type == S("atom") || type == S("symbol")) return S("text");
    if (type == S("float32") || type == S("float64")) return S("flonum");
    if (type == S("char") || type == S("long")) return S("number");
    if (type == S("text_onesymbol")) return S("text_onesymbol");
    return S("text");
}

// Answers 2 for one floating-point number, 1 for one integer and 0 for the rest, arrays included.
// It also knows the atom_float and atom_long types, which inspector_attr_getstyle leaves as
// "text", so value_component can still mark those cells as numeric.
long inspector_attr_numberkind(void *o, symbol *name) {
    void *attr = valid(o) ? object_attr_get(o, name) : nullptr;
    if (!attr || attr_size(attr) > 1) return 0;
    symbol *type = attr_type(attr);
    if (type == S("float32") || type == S("float64") || type == S("atom_float")) return 2;
    if (type == S("char") || type == S("long") || type == S("atom_long")) return 1;
    return 0;
}

// Writes the value, or with frozen set the frozen value, as text. Both outputs are cleared first,
// so an early return leaves a null text and length 0. A non-null *text belongs to the caller, who
// releases it with sysmem_freeptr.
void inspector_attr_gettext(void *o, symbol *name, long frozen, long *length, char **text) {
    *length = 0;
    *text = nullptr;
    if (!valid(o) || !object_attr_get(o, name)) return;
    if (frozen) {
        // An object that is not frozen has no freeze value to show, so the text stays null.
        // name_text turns that null into an empty string.
        if (!aa_long(o, name, ISYM("frozen"))) return;
        long n = 0;
        atom *av = nullptr;
        object_attr_attr_getvalueof(o, name, S("freezevalue"), &n, &av);
        if (n > 0) atom_gettext(n, av, length, text, 65);
        if (av) sysmem_freeptr(av);
        return;
    }
    long n = 0;
    atom *av = nullptr;
    object_attr_getvalueof(o, name, &n, &av);
    if (n <= 0 || !av) {
        // A getter can hand out a block and still report no atoms, so the block is released even
        // when there is nothing to show.
        if (av) sysmem_freeptr(av);
        return;
    }
    // A cleared text attribute holds the empty symbol: it shows as an empty
    // cell, not as the placeholder the atom formatter writes for it.
    if (n == 1 && av[0].tag == atomtype_sym && (!av[0].value.s || !av[0].value.s->name || !av[0].value.s->name[0])) {
        sysmem_freeptr(av);
        return;
    }
    if (av[0].tag == atomtype_obj) {
        // The value is itself an object. A live one that has a "getattrtext" method writes its own
        // text; otherwise the single atom is formatted.
        void *held = av[0].value.o;
        if (valid(held) && zgetfn(held, S("getattrtext")))
            object_method(held, S("getattrtext"), name, av, length, text);
        else
            atom_gettext(1, av, length, text, 0);
    } else {
        symbol *style = inspector_attr_getstyle(o, name);
        long flags = 1;
        if (style == S("text_onesymbol") || style == S("text_large_onesymbol")) flags |= 2;
        // The attribute may live on another object than the one asked. The attribute's own
        // "gettext" method is therefore looked up on that holder and called with it, and the asked
        // object is used only when there is no holder.
        void *holder = object_attr_gettarget(o, name);
        void *attr = object_attr_get(holder ? holder : o, name);
        if (attr && zgetfn(attr, S("gettext")))
            object_method(attr, S("gettext"), holder ? holder : o, length, text, as_ptr(flags));
        // Runs both when the attribute has no "gettext" method and when that method left no text,
        // so the general formatter is the last resort.
        if (!*text) atom_gettext(n, av, length, text, flags);
    }
    sysmem_freeptr(av);
}

// Being in the "Parameter" category is not enough: the object must also have a parameter_enable
// attribute. The category of an object without that switch has no effect here.
long inspector_attr_isparameter(void *o, symbol *name) {
    void *attr = valid(o) ? object_attr_get(o, name) : nullptr;
    return attr && object_attr_get(o, ISYM("parameter_enable")) &&
                   attrattr_sym(attr, ISYM("category")) == ISYM("Parameter")
               ? 1
               : 0;
}

long inspector_attr_isparameterhidden(void *o, symbol *name) {
    // These two stay visible while parameter_enable is 0. Without the exception, turning
    // parameters off would hide the very switch that turns them on again.
    if (name == ISYM("parameter_enable") || name == ISYM("parameter_mappable")) return 0;
    return inspector_attr_isparameter(o, name) && object_attr_getlong(o, ISYM("parameter_enable")) == 0 ? 1 : 0;
}

// Prefers the name the object gives through "helpname" and falls back to its class name when it
// has no such method or writes nothing. The result is a symbol in all cases: a null object gives
// the empty one silently, a dead one also posts a message.
symbol *object_gethelpname(void *o) {
    if (!valid(o)) {
        if (o) post("zgetfn (%s): corrupt object", "helpname");
        return S("");
    }
    if (zgetfn(o, S("helpname"))) {
        // The method gets no size, so 512 bytes is the limit it has to keep to. The last byte is
        // set to zero afterwards so that gensym finds an end to the string.
        char buf[512] = {};
        object_method(o, S("helpname"), buf);
        buf[sizeof buf - 1] = 0;
        if (*buf) return S(buf);
    }
    return object_classname(o);
}

// The title is the help name shared by the whole list. Names "button", "button", "slider" differ
// at the third object and give the text "multiple objects", or an empty title when blank is set.
// Symbols are unique per name, so comparing pointers is enough.
symbol *inspector_gettitle(objectlist *x, long inner, long blank) {
    auto name_of = [inner](void *o) {
        // With inner set, a box stands for the object it holds, unless it is a box that is
        // inspected itself.
        if (inner)
            if (jbox *b = as_box(o); b && b->object && !b->inspectself) o = b->object;
        return object_gethelpname(o);
    };
    void *first = objectlist_getfirst(x);
    // An empty list is answered like a mixed one.
    if (!first) return blank ? S("") : tr("multiple objects");
    symbol *title = name_of(first);
    for (long i = 1; i < x->count; ++i)
        if (name_of(x->objects[i]) != title) return blank ? S("") : tr("multiple objects");
    return title;
}

}  // extern "C"

// ---- rows ----

namespace kiv {

// A linear search by symbol pointer. make_row keeps names unique while rows are built, so the
// first match is the only one.
attreditor *inspector_findrow(t_inspector *x, symbol *name) {
    if (!x || !x->rows) return nullptr;
    for (attreditor *r : *x->rows)
        if (r->name == name) return r;
    return nullptr;
}

// Takes the row out of the list and frees it. The data view is not told, so a row that is already
// shown must first be removed with jdataview_deleterow, as insp_notify and insp_attr_deleted do.
void inspector_droprow(t_inspector *x, attreditor *row) {
    if (!x || !row) return;
    auto &v = *x->rows;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == row) {
            // The entry goes before the row is freed, so x->rows never holds a freed pointer. The
            // loop ends here because the erase shifts the later entries down. A row that is not in
            // the list is still freed below.
            v.erase(v.begin() + long(i));
            break;
        }
    freeobject(row);
}

namespace {
attreditor *make_row(t_inspector *x, objectlist *objects, symbol *name, char inner, bool maybe_there);
}

attreditor *attreditor_new(t_inspector *x, objectlist *objects, symbol *name, char inner) {
    // A caller from outside the build loop has no RowNames at hand, so the search for an older row
    // of the same name is always made.
    return make_row(x, objects, name, inner, true);
}

namespace {

// A new row; maybe_there false: the caller knows no row of that name is there.
attreditor *make_row(t_inspector *x, objectlist *objects, symbol *name, char inner, bool maybe_there) {
    auto *r = static_cast<attreditor *>(object_alloc(g_attreditor_class));
    if (!r) return nullptr;
    void *first = objectlist_getfirst(objects);
    r->inspector = x;
    // The list is borrowed: many rows share one list, and attreditor_free leaves it alone. It must
    // stay alive as long as the row is used, which is why set_inspectees frees the rows before the
    // list.
    r->objects = objects;
    r->name = name;
    r->dragrole = ISYM("attribute");
    r->revert_values = nullptr;
    r->revert_count = 0;
    r->file_style = ISYM("");
    r->shown = 1;
    r->inner = inner;
    const bool first_live = valid(first);
    // The row attaches to its attribute (registering it when needed), as
    // every row of the inspector does.
    r->attr = first_live ? object_attr_get(first, name) : nullptr;
    // Undone in attreditor_free, which detaches only if the attribute is still live.
    if (r->attr) object_attach_byptr_register(r, r->attr, ISYM("nobox"));
    attr_keys keys;  // of the first object's attribute
    inspector_attrkeys(r->attr, &keys);
    // Both flags start true only for a list with objects in it and drop to false at the first
    // object that lacks the key; the loop stops once both are false. With two objects whose
    // "basic" keys are 1 and 0, the row is not basic.
    bool allbox = objects && objects->count > 0, allbasic = allbox;
    for (long i = 0; objects && i < objects->count && (allbox || allbasic); ++i) {
        void *o = objects->objects[i];
        attr_keys others;
        // The first object's keys were read above and are used again, so a single inspectee costs
        // one read.
        if (o != first) inspector_attrkeys(valid(o) ? object_attr_get(o, name) : nullptr, &others);
        const attr_keys &k = o == first ? keys : others;
        if (!k.number(key_jboxattr)) allbox = false;
        if (!k.number(key_basic)) allbasic = false;
    }
    r->boxattr = allbox ? 1 : 0;
    // "varname" is a basic row whatever the objects say about it.
    r->basic = (allbasic || name == ISYM("varname")) ? 1 : 0;
    r->has_prototype = 0;
    // Values to revert to, and the prototype mark, are kept only when the row stands for exactly
    // one live object. For several objects the first one's value would be wrong for the others.
    if (objects && objects->count == 1 && first_live) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(first, name, &n, &av);
        if (n > 0 && av) {
            // The row takes over the block the getter made, without copying it; attreditor_free
            // releases it. A block without atoms is freed at once, so revert_count 0 goes with
            // null revert_values.
            r->revert_values = av;
            r->revert_count = int32_t(n);
        } else if (av) {
            sysmem_freeptr(av);
        }
        if (dictionary *proto = dictionary_prototypefromclass(object_class(first))) {
            r->has_prototype = dictionary_hasentry(proto, name) ? 1 : 0;
        }
    }
    inspector_row_readkeys(r, keys);
    if (x && x->rows) {
        // While the rows are being built a later row of a name replaces the earlier one.
        if (maybe_there)
            if (attreditor *old = inspector_findrow(x, name)) inspector_droprow(x, old);
        // The new row goes to the end of the list, which owns it from here: insp_free and
        // set_inspectees free what the list holds.
        x->rows->push_back(r);
    }
    return r;
}

// The names of the rows made so far, for make_row: a clear bit says no row
// has the name, so the search of the rows is needed only for a set one.
class RowNames {
public:
    // Starts from the rows already present, so a set bit also covers rows made before the build
    // began.
    explicit RowNames(const std::vector<attreditor *> &rows) {
        for (attreditor *r : rows) bits_.set(slot(r->name));
    }
    // Whether a row of the name may be there; notes that one will be.
    bool add(symbol *name) {
        // Must be called once per name just before its row is made, since it reports the old state
        // of the bit and sets it in the same step. Asking twice for one name would answer true the
        // second time, which costs only a search.
        const size_t i = slot(name);
        const bool maybe = bits_.test(i);
        bits_.set(i);
        return maybe;
    }

private:
    // Different names can share a slot: addresses 0x10000 and 0x20000 shifted by 4 are 4096 and
    // 8192, both slot 0. Such a clash gives a needless search of the rows, never a missed
    // duplicate, because a clear bit still proves that the name is new.
    static size_t slot(symbol *name) { return (reinterpret_cast<uintptr_t>(name) >> 4) % 4096; }
    std::bitset<4096> bits_;
};

}  // namespace

}  // namespace kiv

namespace {

// Releases what the row owns: its attachment to the attribute and its revert values. The object
// list and the inspector are only referred to, so they are not touched and may already be gone.
void attreditor_free(attreditor *r) {
    if (r->attr && valid(r->attr)) object_detach_byptr(r, r->attr);
    if (r->revert_count && r->revert_values) sysmem_freeptr(r->revert_values);
    r->revert_values = nullptr;
    r->revert_count = 0;
}

// Gives the name both as the return value and through out, so a sender can use either and may pass
// null.
void *ae_getname(attreditor *r, symbol **out) {
    if (out) *out = r->name;
    return r->name;
}
void *ae_getmsgname(attreditor *r, symbol **out) {
    symbol *m = nullptr;
    // An attribute can name another one to be used in messages. Without such a name, or without a
    // live first object, the row's own name is used.
    if (void *first = first_of(r); valid(first)) m = aa_sym(first, r->name, ISYM("msgattrname"));
    if (out) *out = m ? m : r->name;
    return out ? *out : nullptr;
}
void *ae_getcurrentvalue(attreditor *r, long *count, atom **atoms) {
    // The row stands for several objects, but the current value is that of the first one. With no
    // live first object, count and atoms keep what the sender put there.
    if (void *first = first_of(r); valid(first)) object_attr_getvalueof(first, r->name, count, atoms);
    return nullptr;
}
void *ae_getformat(attreditor *r, long *count, atom **atoms) {
    if (valid(r->attr)) object_method(r->attr, S("getformat"), first_of(r), count, atoms);
    return nullptr;
}
void *ae_getfirstobject(attreditor *r, void **out) {
    if (out) *out = first_of(r);
    return first_of(r);
}
void *ae_getrevertvalues(attreditor *r, long *count, atom **atoms) {
    // Hands out the row's own block, not a copy. The receiver must not free it and may use it only
    // while the row lives.
    if (count) *count = r->revert_count;
    if (atoms) *atoms = r->revert_values;
    return nullptr;
}
void *ae_candrag(attreditor *r) {
    void *first = first_of(r);
    // Dragging is allowed unless the first live object declares the attribute "dragdisabled".
    return as_ptr(valid(first) && aa_long(first, r->name, ISYM("dragdisabled")) ? 0 : 1);
}
// Tells whether a value should go to the box itself and not to the object inside it. This matters
// only for "newobj" boxes, so other classes answer 0. The flag is 1 when the attribute is marked
// as a box attribute, when there is no live inner object, or when that object has no attribute of
// the name.
void *ae_sendboxattr(attreditor *r, long *flag) {
    long f = 0;
    void *first = first_of(r);
    if (valid(first) && object_classname(first) == S("newobj")) {
        jbox *b = as_box(first);
        void *held = b ? b->object : nullptr;
        f = (aa_long(first, r->name, ISYM("jboxattr")) || !valid(held) || !object_attr_get(held, r->name)) ? 1 : 0;
    }
    if (flag) *flag = f;
    return as_ptr(f);
}
void *ae_selectdropped(attreditor *, long *out) {
    if (out) *out = 0;
    return nullptr;
}
void *ae_dropaction(attreditor *r, void *target, void *view) {
    attreditor_dropaction(r, target, view);
    return nullptr;
}

// ---- the inspector box ----

void apply_layout(t_inspector *x) {
    // Widths are stored as floating-point numbers but compared and set as whole ones, so 160.7
    // counts as 160. The column is returned even if nothing changed, and null if the view has none
    // of that name.
    auto width = [x](const char *col, double w) {
        jcolumn *c = jdataview_getnamedcolumn(x->dv, S(col));
        if (c && jcolumn_getwidth(c) != long(w)) jcolumn_setwidth(c, long(w));
        return c;
    };
    if (jcolumn *c = jdataview_getnamedcolumn(x->dv, S("attrname"))) {
        jcolumn_setvisible(c, x->attrvisible ? 1 : 0);
        // A hidden column does not get the stored width; only a visible one does.
        if (x->attrvisible) width("attrname", x->attrname_width);
    }
    if (jcolumn *c = width("name", x->name_width)) jcolumn_setvisible(c, 1);
    if (jcolumn *c = width("value", x->value_width)) jcolumn_setvisible(c, 1);
}

// Shared setup of the three columns. They start hidden and are shown by apply_layout once the rows
// are built. Null means the view made no column, and the callers then skip the rest of its setup.
jcolumn *make_column(t_inspector *x, const char *name, const char *label, double w, double lo, double hi) {
    jcolumn *c = jdataview_addcolumn_hidden(x->dv, S(name), nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, tr(label));
    jcolumn_setmaxwidth(c, long(hi));
    jcolumn_setminwidth(c, long(lo));
    jcolumn_setwidth(c, long(w));
    jcolumn_setdraggable(c, 0);
    jcolumn_setcellcluemsg(c, S("cell_clue"));
    jcolumn_setcelltextcolormsg(c, S("name_textcolor"));
    return c;
}

// Builds the view with this box as its client: the view asks its questions by sending the messages
// named here back to x. Each of those names has to match a method registered in
// inspector_initclasses, since the only link between the two is the string.
void build_dataview(t_inspector *x) {
    jdataview *dv = jdataview_new();
    x->dv = dv;
    jdataview_setclient(dv, x);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 0);
    jdataview_setheight(dv, long(x->rowheight));
    if (symbol *f = jbox_get_fontname(&x->box); f && *f->name) jdataview_setfontname(dv, f);
    if (double fs = jbox_get_fontsize(&x->box); fs > 0) jdataview_setfontsize(dv, fs);
    jdataview_setdragenabled(dv, 1);
    jdataview_setcolumnheadercluemsg(dv, S("columnheaderclue"));
    // The same two heights as in inspector_setheadervisible, so a new inspector opens in the state
    // the user last chose.
    jdataview_setcolumnheaderheight(dv, preferences_getlong(S("inspector_showcolumnheader")) ? 24 : 0);
    jdataview_setinset(dv, x->top_inset);
    double on[4] = {}, off[4] = {};
    // If the colour is not found, selected_rgba keeps its earlier value. The field is filled
    // before its address goes to the view.
    if (jcolor_getcolor(S("inspector_selectedrow"), on, off) == 0)
        x->selected_rgba = jrgba{on[0], on[1], on[2], on[3]};
    jdataview_setselectcolor(dv, &x->selected_rgba);
    jdataview_setrowcolor1(dv, &x->brgba);
    jdataview_setrowcolor2(dv, &x->frgba);
    if (jcolor_getcolor(S("kivwindow_posttext"), on, off) == 0) dv->headertextcolor = jrgba{on[0], on[1], on[2], on[3]};
    dv->flatsectionheaders = 1;
    jdataview_setdrawgrid(dv, 0);
    jdataview_linkinspectorcolours(dv);
    if (jcolumn *c = make_column(x, "attrname", "Attribute", x->attrname_width, x->attrname_minwidth,
                                 x->attrname_maxwidth)) {
        // The "attrname" and "name" columns use the same messages, so one set of insp_name_
        // methods serves both. A change there shows in both columns.
        jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
        jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextstylemsg(c, S("name_textstyle"));
        jcolumn_sethideable(c, 1);
        jcolumn_setindentspacing(c, 20);
        jcolumn_setcustomsort(c, S("name_sort"));
    }
    if (jcolumn *c = make_column(x, "name", "Setting", x->name_width, x->name_minwidth, x->name_maxwidth)) {
        jcolumn_setrowcomponentmsg(c, S("name_rowcomponent"));
        jcolumn_setvaluemsg(c, S("name_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextstylemsg(c, S("name_textstyle"));
        jcolumn_setindentspacing(c, 20);
        jcolumn_setcustomsort(c, S("name_sort"));
        jcolumn_setinfobutton(c, 1);
        jdataview_setsearchcolumn(dv, c);
    }
    if (jcolumn *c = make_column(x, "value", "Value", x->value_width, x->value_minwidth, x->value_maxwidth)) {
        jcolumn_setrowcomponentmsg(c, S("value_rowcomponent"));
        // An edit comes as three messages: begin, one or more values, end. insp_free also sends
        // the end itself, in case the box goes away while a change is open.
        jcolumn_setvaluemsg(c, S("value_setvalue"), S("value_beginchange"), S("value_endchange"));
        jdataview_seteditcolumn(dv, c);
    }
    jdataview_setautosizerightcolumn(dv, 1);
    dv->viewcompanion = objectlist_getfirst(x->inspectees);
}

// Makes the rows; answers them in row order.
std::vector<attreditor *> build_rows(t_inspector *x) {
    objectlist *list = x->inspectees;
    void *first = objectlist_getfirst(list);
    std::vector<attreditor *> order;
    // Without a live first object there are no attributes to list; the view then opens empty.
    if (!valid(first)) return order;
    objectlist *inner = nullptr;
    bool innerrows = false;
    RowNames made(*x->rows);
    // For a box that is not inspected itself, rows for the objects inside come first and rows for
    // the boxes after them. When both have an attribute of the same name, make_row drops the
    // earlier inner row, so the box's row is the one that stays.
    if (jbox *b = as_box(first); b && !b->inspectself) {
        inner = objectlist_getinnerobjects(list);
        // If the inner list is the same as the outer one, separate rows would only repeat the
        // attributes, so none are made.
        if (inner && !objectlist_equals(inner, list)) {
            long n = 0;
            symbol **names = nullptr;
            objectlist_getvisibleattrnames(inner, &n, &names);
            for (long i = 0; i < n; ++i) make_row(x, inner, names[i], 1, made.add(names[i]));
            innerrows = n > 0;
            if (names) sysmem_freeptr(names);
        }
    }
    long n = 0;
    symbol **names = nullptr;
    objectlist_getcommonattrnames(list, &n, &names);
    for (long i = 0; i < n; ++i) make_row(x, list, names[i], 0, made.add(names[i]));
    // Only the array of names is released; the symbols in it belong to the symbol table.
    if (names) sysmem_freeptr(names);
    if (n > 0) {
        // The sections come first, since the row order is taken after they are built, and the
        // fallback for basic rows works on that order.
        inspector_buildsections(x);
        order = inspector_rows_inorder(x);
        inspector_basicfallback(x, order);
        // From here insp_notify hears about changes in these objects. insp_free and set_inspectees
        // detach again before they free the list.
        objectlist_attach(list, x);
        if (innerrows) {
            // The box takes over the inner list because rows point into it. Clearing the local
            // pointer keeps the cleanup below from freeing it.
            x->inner_objects = inner;
            inner = nullptr;
            objectlist_attach(x->inner_objects, x);
        }
    }
    // The inner list was not taken over. Rows that point to it have to go before it is freed, and
    // they are walked from the end because inspector_droprow erases entries from the same vector.
    if (inner) {
        // The inner rows only make sense with their list: without rows over the objects none is kept.
        if (!x->inner_objects)
            for (size_t i = x->rows->size(); i-- > 0;)
                if ((*x->rows)[i]->objects == inner) inspector_droprow(x, (*x->rows)[i]);
        freeobject(inner);
    }
    return order;
}

// Replaces the inspected objects. All atoms are checked before anything is changed, so a refused
// set leaves the old objects and rows as they were. The number 0 passes the check and stands for
// an empty place. This only clears old rows; insp_new makes the new ones with build_rows.
kiv_err set_inspectees(t_inspector *x, void *, long argc, atom *argv) {
    // A number stands for an object only when it is the address of a live one.
    for (long i = 0; i < argc && argv; ++i)
        if (argv[i].tag == atomtype_long && argv[i].value.l &&
            !valid(reinterpret_cast<void *>(intptr_t(argv[i].value.l)))) {
            object_error(x, "inspectees: %lld names no object", static_cast<long long>(argv[i].value.l));
            return KIV_ERR_GENERIC;
        }
    objectlist *given = objectlist_newfromatoms(argc, argv, 1);
    // The comparison is made on the new list, which is then freed because the old one stays in
    // use.
    if (x->inspectees && given && objectlist_equals(x->inspectees, given)) {
        freeobject(given);  // the same objects again: the rows stay
        return KIV_ERR_NONE;
    }
    // The order matters: the view lets go of its rows first, then the rows are freed, and only
    // after that the list they point to.
    if (x->rows && !x->rows->empty()) {
        // Rows made over the old list go with it.
        if (x->dv) jdataview_clear(x->dv);
        for (attreditor *r : *x->rows) freeobject(r);
        x->rows->clear();
    }
    if (x->inspectees) {
        objectlist_detach(x->inspectees, x);
        freeobject(x->inspectees);
    }
    x->inspectees = given;
    // A copy of the list in atom form, which get_inspectees answers from. An empty place in the
    // list becomes the number 0, the same value the setter accepts for it.
    x->inspectee_atoms->clear();
    for (long i = 0; x->inspectees && i < x->inspectees->count; ++i) {
        atom a;
        if (x->inspectees->objects[i])
            atom_setobj(&a, x->inspectees->objects[i]);
        else
            atom_setlong(&a, 0);
        x->inspectee_atoms->push_back(a);
    }
    return KIV_ERR_NONE;
}

kiv_err get_inspectees(t_inspector *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    const long n = long(x->inspectee_atoms->size());
    // Asks for at least one atom, so an empty list still gets an array. The count is then lowered
    // to what was copied: with no inspectees one atom is asked for and *argc ends as 0.
    if (atom_alloc_array(n > 0 ? n : 1, argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    for (long i = 0; i < n && i < *argc; ++i) (*argv)[i] = (*x->inspectee_atoms)[size_t(i)];
    *argc = n < *argc ? n : *argc;
    return KIV_ERR_NONE;
}

// Without an argument the stored inset is simply applied again. While insp_new processes the
// attributes there is no view yet; build_dataview passes the stored value on when it makes one.
kiv_err set_top_inset(t_inspector *x, void *, long argc, atom *argv) {
    if (argc > 0 && argv) x->top_inset = int32_t(atom_getlong(argv));
    if (x->dv) jdataview_setinset(x->dv, x->top_inset);
    return KIV_ERR_NONE;
}

kiv_err set_bottom_inset(t_inspector *x, void *, long argc, atom *argv) {
    if (argc > 0 && argv) x->bottom_inset = int32_t(atom_getlong(argv));
    if (x->dv) jdataview_setinset(x->dv, x->top_inset);
    return KIV_ERR_NONE;
}

// Makes the box from a dictionary that must contain "inspectees"; without it nothing is made. The
// steps depend on each other: fields, attributes, view, rows, layout, then the rows go into the
// view.
void *insp_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !dictionary_hasentry(d, S("inspectees"))) return nullptr;
    auto *x = static_cast<t_inspector *>(object_alloc(g_inspector_class));
    if (!x) return nullptr;
    // These starting values repeat the defaults declared in inspector_initclasses. They are set
    // before attr_dictionary_process, so entries in the dictionary override them.
    x->untitled_count = 1;
    x->filter_text = S("");
    x->current_tab = S("");
    x->clueclass = S("inspector");
    x->name_width = 160, x->name_minwidth = 100, x->name_maxwidth = 550;
    x->attrname_width = 120, x->attrname_minwidth = 60, x->attrname_maxwidth = 450;
    x->value_width = 180, x->value_minwidth = 100, x->value_maxwidth = 450;
    x->rowheight = 24;
    // Needed before the attributes are processed, because set_inspectees writes to inspectee_atoms
    // and looks at rows.
    x->rows = new std::vector<attreditor *>;
    x->sections = new inspector_sections;
    x->inspectee_atoms = new std::vector<atom>;
    if (jbox_new(&x->box, 327, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    // The rest of the code can count on a list being there, even if it holds nothing.
    if (!x->inspectees) x->inspectees = objectlist_new(0, nullptr);
    // The first object gets its say after the attributes are set and before the view exists, so
    // widths and insets it changes are still picked up by build_dataview.
    if (void *first = objectlist_getfirst(x->inspectees); valid(first) && zgetfn(first, S("inspector_customize")))
        object_method(first, S("inspector_customize"), x);
    build_dataview(x);
    std::vector<attreditor *> order = build_rows(x);
    apply_layout(x);
    // Every row starts in the default section, in row order.
    if (order.size() != x->rows->size()) order = inspector_rows_inorder(x);
    for (attreditor *r : order) jdataview_addrow(x->dv, r);
    jdataview_sortcolumn(x->dv, S("name"), 1);
    jbox_ready(&x->box);
    // The box attaches to itself so that its own attribute changes reach insp_notify with x as the
    // sender. That is how a new font name or size gets to the data view.
    object_attach_byptr_register(x, x, S("box"));
    return x;
}

// Ends an open change while the view and the rows still exist, then takes the parts down. The view
// goes before the rows it shows.
void insp_free(t_inspector *x) {
    if (x->dv) inspector_endchange(x);
    jbox_free(&x->box);
    if (x->dv) dataview_freewithviews(x->dv);
    x->dv = nullptr;
    // The rows still point to these lists, but attreditor_free does not look at them, so the lists
    // may be freed first.
    if (x->inspectees) {
        objectlist_detach(x->inspectees, x);
        freeobject(x->inspectees);
    }
    if (x->inner_objects) {
        objectlist_detach(x->inner_objects, x);
        freeobject(x->inner_objects);
    }
    x->inspectees = x->inner_objects = nullptr;
    if (x->rows)
        for (attreditor *r : *x->rows) freeobject(r);
    delete x->rows;
    delete x->sections;
    delete x->inspectee_atoms;
    x->rows = nullptr;
    x->sections = nullptr;
    x->inspectee_atoms = nullptr;
    if (x->disclosure_state) object_free(x->disclosure_state);
}

// Gives the name of the attribute a notification is about, or null when the data is not a live
// object that can tell its name. Callers test for null before they search the rows.
symbol *data_name(void *data) {
    if (!valid(data) || !zgetfn(data, S("getname"))) return nullptr;
    return static_cast<symbol *>(object_method(data, S("getname")));
}

// The controller's answer to "getfontview" with the inspectees' atoms (which
// it may change: a single inspector puts itself first).
void *font_view(t_inspector *x, long *count, atom **atoms) {
    return valid(x->controller) ? object_method(x->controller, S("getfontview"), count, atoms) : nullptr;
}

void font_target(t_inspector *x) {
    long n = 0;
    atom *av = nullptr;
    objectlist_getatoms(x->inspectees, &n, &av);
    void *view = font_view(x, &n, &av);
    // The shared font panel, through the road the data views' font targets take.
    FontPanelGetter getter = dataview_setfontpanel(nullptr);
    // The getter can only be read by replacing it, so it was swapped for null just above and is
    // put back at once. Leaving this line out would take the font panel away from the data views
    // as well.
    dataview_setfontpanel(getter);
    if (void *panel = getter ? getter() : nullptr; valid(panel)) object_method(panel, S("set"), as_ptr(n), av, view);
    // The atoms are released whether or not there was a panel to show them to.
    if (av) sysmem_freeptr(av);
}

// A "parameter_enable" change shows or hides the parameter rows: the
// controller checks its selection again later, with the keep flag, so the
// inspector is rebuilt with its open sections and scroll position. The call
// is dropped when the controller is freed first.
void *deferred_keepcheck(void *controller, symbol *, long, atom *) {
    inspectorcontroller_checkselection(controller, 1);
    return nullptr;
}

// Handles news from three kinds of sender: the box itself, an inspected object, or an object
// inside an inspected box. Messages from others are ignored. An object found in both lists counts
// as an inspected one.
void *insp_notify(t_inspector *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (sender == x) {
        if (x->boxtarget) jbox_notify(&x->box, s, msg, sender, data);
        if (msg == S("attr_modified") && x->dv) {
            symbol *name = data_name(data);
            if (name == S("fontname")) jdataview_setfontname(x->dv, jbox_get_fontname(&x->box));
            if (name == S("fontsize")) jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->box));
        }
        return nullptr;
    }
    const bool outer = objectlist_contains(x->inspectees, sender) != 0;
    const bool inner = !outer && objectlist_contains(x->inner_objects, sender);
    if (!outer && !inner) return nullptr;
    if (msg == S("free")) {
        // An inspected object is going away, so the view is emptied before its list shrinks. The
        // row objects themselves stay in x->rows until the box is freed or gets new inspectees.
        if (x->dv) jdataview_clear(x->dv);
        // Detaching and removing the object keeps the box from holding a pointer to it after it
        // has been freed.
        object_detach_byptr(x, sender);
        objectlist_remove(outer ? x->inspectees : x->inner_objects, sender);
        return nullptr;
    }
    if (msg == S("attr_modified")) {
        symbol *name = data_name(data);
        if (!name || !*name->name) return nullptr;
        attreditor *row = inspector_findrow(x, name);
        // Only the value cell is redrawn, and only for a row that is in the view.
        if (row && row->shown && x->dv) jdataview_redrawcell(x->dv, S("value"), row);
        if (name == S("fontsize") || name == S("fontname")) font_target(x);
        // The check is put off because it can rebuild the inspector, which must not happen while
        // this notification is still running. Only the "inspectorcontroller" class is asked.
        if (name == S("parameter_enable") && valid(x->controller) &&
            object_classname(x->controller) == S("inspectorcontroller"))
            defer_low(x->controller, as_method(&deferred_keepcheck), nullptr, 0, nullptr);
        // Records the change as recent only when a controller is present. The last argument tells
        // whether the attribute belongs to the box.
        if (x->controller) inspector_recent_add(sender, name, aa_long(sender, name, ISYM("jboxattr")));
        return nullptr;
    }
    if (msg == S("attr_setdisabled")) {
        symbol *name = data_name(data);
        attreditor *row = name ? inspector_findrow(x, name) : nullptr;
        if (row && row->shown && x->dv) jdataview_enablerow(x->dv, row, object_attr_getdisabled(sender, name) ? 0 : 1);
        return nullptr;
    }
    if (msg == S("attr_setinvisible")) {
        symbol *name = data_name(data);
        if (!name) return nullptr;
        attreditor *row = inspector_findrow(x, name);
        const bool visible = inspector_attr_isvisible(sender, name) != 0;
        if (row) {
            // There is a row and the attribute is still visible, so there is nothing to do.
            if (visible) return nullptr;
            // The view has to drop the row before inspector_droprow frees it.
            if (row->shown && x->dv) jdataview_deleterow(x->dv, row);
            inspector_droprow(x, row);
        } else if (visible) {
            // An attribute that became visible gets a row over the list its sender is in, so that
            // the row's value is read from the right objects.
            attreditor *r = attreditor_new(x, inner ? x->inner_objects : x->inspectees, name, inner ? 1 : 0);
            if (r && x->dv) jdataview_addrow(x->dv, r);
        }
    }
    return nullptr;
}

void *insp_newview(t_inspector *x, void *view) {
    jdataview_patchervis(x->dv, view, x);
    return nullptr;
}
void *insp_freeview(t_inspector *x, void *view) {
    dataview_releaseview(x->dv, view);
    return nullptr;
}
void *insp_containersize(t_inspector *x, double w, double h, double *nw, double *nh, long right, long bottom) {
    return as_ptr(jdataview_containersizechange(x, w, h, nw, nh, right, bottom));
}
void *insp_selected(t_inspector *x, symbol *, void *row) {
    // Passes the selection on to whatever is attached to this box.
    object_notify(x, S("selectedrow"), row);
    return nullptr;
}
void *insp_unselected(t_inspector *x) {
    object_notify(x, S("unselected"), nullptr);
    return nullptr;
}
// The data view's row pointers are the attreditor objects themselves, so no translation is needed.
void *insp_getrowobject(t_inspector *, void *row) { return row; }
void *insp_getselected(t_inspector *x, void **out) {
    // The answer is 0 with a row in *out, or -1 when nothing is selected. Only the first selected
    // row is reported. The array is freed here, while the row still belongs to the inspector.
    void **rows = jdataview_getselectedrows(x->dv);
    if (!rows || !rows[0]) {
        if (rows) sysmem_freeptr(rows);
        return as_ptr(-1);
    }
    if (out) *out = rows[0];
    sysmem_freeptr(rows);
    return as_ptr(0);
}
void *insp_editattr(t_inspector *x, symbol *name, long) {
    if (attreditor *r = inspector_findrow(x, name)) jdataview_editcell(x->dv, S("value"), r);
    return nullptr;
}
void *insp_doubleclick(t_inspector *x, symbol *column, void *row) {
    // A double click on the setting's name opens the value cell of the same row.
    if (column == S("name") && row) jdataview_editcell(x->dv, S("value"), row);
    return nullptr;
}
void *insp_cut(t_inspector *x) { return as_ptr(jdataview_cellcut(x->dv)); }
void *insp_copy(t_inspector *x) { return as_ptr(jdataview_cellcopy(x->dv)); }
void *insp_paste(t_inspector *x) { return as_ptr(jdataview_cellpaste(x->dv)); }
void *insp_textselected(t_inspector *x, long way) { return as_ptr(jdataview_iscelltextselected(x->dv, way)); }
void *insp_getcellcolor(t_inspector *x, symbol *, void *, long odd, jrgba *out) {
    // Matches the colours given to the view in build_dataview: brgba for even rows, frgba for odd
    // ones.
    if (out) *out = odd ? x->frgba : x->brgba;
    return nullptr;
}
void *insp_clientfontname(t_inspector *x, symbol **out) {
    void *first = objectlist_getfirst(x->inspectees);
    // The attribute is looked up before it is read, since an inspected object need not have a font
    // at all; the answer is then null.
    symbol *s = valid(first) && object_attr_get(first, S("fontname")) ? object_attr_getsym(first, S("fontname")) : nullptr;
    if (out) *out = s;
    return s;
}
void *insp_clientfontsize(t_inspector *x, double *out) {
    void *first = objectlist_getfirst(x->inspectees);
    if (out) *out = valid(first) && object_attr_get(first, S("fontsize")) ? object_attr_getfloat(first, S("fontsize")) : 0;
    return nullptr;
}
void *insp_clientfontface(t_inspector *x, long *out) {
    void *first = objectlist_getfirst(x->inspectees);
    long v = valid(first) && object_attr_get(first, S("fontface")) ? long(object_attr_getlong(first, S("fontface"))) : 0;
    if (out) *out = v;
    return as_ptr(v);
}
// The data view asks with a 32-bit count.
void *insp_getfonttarget(t_inspector *x, int32_t *count, atom **atoms, void **view) {
    // objectlist_getatoms writes a long, so it cannot be given the caller's 32-bit count directly.
    // The atoms go to the caller, who then owns them; if the caller did not ask for them they are
    // released here.
    long n = 0;
    atom *av = nullptr;
    objectlist_getatoms(x->inspectees, &n, &av);
    void *v = font_view(x, &n, &av);
    if (count) *count = int32_t(n);
    if (atoms) *atoms = av;
    else if (av) sysmem_freeptr(av);
    if (view) *view = v;
    return nullptr;
}
void *insp_attr_added(t_inspector *x, symbol *name) {
    // Added rows go over the outer list. A second message for the same name does nothing, so the
    // view does not get the row twice.
    if (!inspector_findrow(x, name))
        if (attreditor *r = attreditor_new(x, x->inspectees, name, 0)) jdataview_addrow(x->dv, r);
    return nullptr;
}
void *insp_attr_deleted(t_inspector *x, symbol *name) {
    if (attreditor *r = inspector_findrow(x, name)) {
        jdataview_deleterow(x->dv, r);
        inspector_droprow(x, r);
    }
    return nullptr;
}

// ---- cells ----

attreditor *R(void *row) {
    // The entry check for the cell methods: a row pointer that is null, dead or of another class
    // becomes null, and the methods then return without using it.
    return row && valid(row) && object_class(row) == g_attreditor_class ? static_cast<attreditor *>(row) : nullptr;
}

std::string name_text(attreditor *r) {
    void *first = first_of(r);
    // The label alone, or the label with the frozen text in braces once an object with the
    // attribute frozen is found. A label "Size" frozen at 12 gives "Size {12}".
    std::string label = inspector_attr_getlabel(first, r->name)->name;
    for (long i = 0; r->objects && i < r->objects->count; ++i) {
        void *o = r->objects->objects[i];
        if (valid(o) && aa_long(o, r->name, ISYM("frozen"))) {
            long n = 0;
            char *t = nullptr;
            inspector_attr_gettext(first, r->name, 1, &n, &t);
            std::string frozen = t ? t : "";
            if (t) sysmem_freeptr(t);
            return label + " {" + frozen + "}";
        }
    }
    return label;
}

// The text of a cell, whole: the length answer measures this same text, so a
// caller that sizes its buffer by it gets every byte.
std::string cell_text(attreditor *r, symbol *column) {
    std::string t;
    if (column == S("name")) {
        t = name_text(r);
    } else if (column == S("value")) {
        long n = 0;
        char *text = nullptr;
        inspector_attr_gettext(first_of(r), r->name, 0, &n, &text);
        // The text is copied into the string before its block is freed.
        if (text) t = text, sysmem_freeptr(text);
    } else if (column == S("attrname")) {
        // A name that starts with an underscore is not shown; the translated "(hidden)" takes its
        // place.
        t = r->name->name[0] == '_' ? tr("(hidden)")->name : r->name->name;
    }
    return t;
}

void *insp_getcelltext(t_inspector *, symbol *column, void *row, char *buf, long size) {
    attreditor *r = R(row);
    if (!r || !buf || size <= 0) return nullptr;
    // The text is cut to fit, with the closing zero included in size: "Size {12}" in a buffer of 8
    // becomes "Size {1". Going through "%s" keeps percent signs in a value from being read as
    // format codes.
    std::snprintf(buf, size_t(size), "%s", cell_text(r, column).c_str());
    return nullptr;
}

void *insp_getcelltextlength(t_inspector *, symbol *column, void *row, int32_t *length) {
    attreditor *r = R(row);
    if (!r || !length) return nullptr;
    // The length does not count the closing zero. It is capped one below the largest 32-bit value,
    // so a caller can still add 1 for the zero without overflow.
    const size_t n = cell_text(r, column).size();
    *length = int32_t(std::min<size_t>(n, size_t(INT32_MAX - 1)));
    return nullptr;
}

void *insp_getcellvalue(t_inspector *, symbol *column, void *row, long *count, atom *argv) {
    attreditor *r = R(row);
    if (!r || !count) return nullptr;
    // On entry *count is the room in argv, on return the number of atoms written. It is set to 0
    // early, so a failed look-up reads as an empty cell.
    const long room = *count;
    *count = 0;
    if (room <= 0 || !argv) return nullptr;
    void *first = first_of(r);
    if (column == S("name")) {
        atom_setsym(argv, inspector_attr_getlabel(first, r->name));
        *count = 1;
    } else if (column == S("attrname")) {
        atom_setsym(argv, r->name);
        *count = 1;
    } else if (column == S("value") && valid(first)) {
        long n = 0;
        atom *av = nullptr;
        object_attr_getvalueof(first, r->name, &n, &av);
        long most = room;
        // A plain colour is cut to four atoms; one marked "fill" may carry more and keeps them.
        // Six atoms with room for 16 give 4 here, or 6 with "fill".
        if (inspector_attr_getstyle(first, r->name) == S("rgba") && !aa_long(first, r->name, ISYM("fill")))
            most = std::min(most, 4L);
        for (long i = 0; i < n && i < most; ++i) argv[i] = av[i];
        *count = std::min(n, most);
        if (av) sysmem_freeptr(av);
    }
    return nullptr;
}

void *insp_getcellmenu(t_inspector *, symbol *column, void *row, long *count, atom *argv, char **enabled,
                       long *current) {
    attreditor *r = R(row);
    // The outputs get their empty values before any test: no items, no current item (-1) and no
    // enabled table. An early return is thus a complete answer.
    const long room = count ? *count : 0;
    if (count) *count = 0;
    if (current) *current = -1;
    if (enabled) *enabled = nullptr;
    if (!r || column != S("value")) return nullptr;
    void *first = first_of(r);
    if (!valid(first)) return nullptr;
    long n = 0;
    atom *vals = nullptr;
    object_attr_attr_getvalueof(first, r->name, S("enumvals"), &n, &vals);
    const long items = argv ? std::min(n, room) : 0;
    for (long i = 0; i < items; ++i) argv[i] = vals[i];
    if (count) *count = items;
    // Items that the object turned off.
    long en = 0;
    atom *ev = nullptr;
    // Makes a table with one byte per item, which goes to the caller. Items past the end of the
    // object's list count as enabled: four items with a list of 1, 0 give 1, 0, 1, 1. Without such
    // a list *enabled stays null.
    if (enabled && items > 0 && object_enumenabled_get(first, r->name, &en, &ev) == KIV_ERR_NONE && en > 0) {
        *enabled = static_cast<char *>(sysmem_newptr(uint64_t(items)));
        for (long i = 0; *enabled && i < items; ++i) (*enabled)[i] = char(i < en ? atom_getlong(ev + i) != 0 : 1);
    }
    if (ev) sysmem_freeptr(ev);
    symbol *style = inspector_attr_getstyle(first, r->name);
    long vn = 0;
    atom *vv = nullptr;
    object_attr_getvalueof(first, r->name, &vn, &vv);
    if (current && vn > 0 && vv) {
        // For "enumindex" the value is already the position. For the other menu styles the value
        // is searched in the list: 12 among 10, 12, 14 gives 1, and a value that is not listed
        // leaves -1.
        if (style == S("enumindex")) {
            *current = long(atom_getlong(vv));
        } else if (style == S("enum") || style == S("fontsize")) {
            for (long i = 0; i < n; ++i)
                if (atom_isequal(vals + i, vv)) {
                    *current = i;
                    break;
                }
        }
    }
    if (vv) sysmem_freeptr(vv);
    if (vals) sysmem_freeptr(vals);
    return nullptr;
}

void *insp_getcellunitsyms(t_inspector *, symbol *column, void *row, long *count, atom **argv) {
    attreditor *r = R(row);
    if (!r || column != S("value")) {
        if (count) *count = 0;
        return nullptr;
    }
    if (void *first = first_of(r); valid(first)) object_attr_attr_getvalueof(first, r->name, S("units"), count, argv);
    return nullptr;
}
void *insp_setcellunits(t_inspector *, symbol *column, void *row, symbol *unit) {
    attreditor *r = R(row);
    if (!r || column != S("value")) return nullptr;
    // A unit is set on each object of the row that has a method for it, unlike the queries around
    // it, which look only at the first object.
    for (long i = 0; i < r->objects->count; ++i)
        if (void *o = r->objects->objects[i]; valid(o) && zgetfn(o, S("setunitsym")))
            object_method(o, S("setunitsym"), r->name, unit);
    return nullptr;
}
void *insp_getcellunits(t_inspector *, symbol *column, void *row, char *text, long length) {
    attreditor *r = R(row);
    // The text is emptied first, so the caller gets a valid string even if the object has no
    // units.
    if (text && length > 0) *text = 0;
    if (!r || column != S("value")) return nullptr;
    if (void *first = first_of(r); valid(first) && zgetfn(first, S("getunitstext")))
        object_method(first, S("getunitstext"), r->name, text, as_ptr(length));
    return nullptr;
}
void *insp_getcelldescription(t_inspector *, symbol *, void *row, char *buf) {
    // The message carries no size, so the sender's buffer must hold 512 bytes.
    if (attreditor *r = R(row); r && buf) std::snprintf(buf, 512, "%s", inspector_attr_getlabel(first_of(r), r->name)->name);
    return nullptr;
}
void *insp_getcellindentlevel(t_inspector *x, symbol *column, void *) {
    // The leftmost visible name column carries the indent: "attrname" always asks for it, and
    // "name" only while "attrname" is hidden.
    if (column == S("attrname")) return as_ptr(1);
    if (column == S("name") && !inspector_areattrnamesvisible(x)) return as_ptr(1);
    return as_ptr(0);
}
void *insp_getcellfilterval(t_inspector *, symbol *, void *row) {
    attreditor *r = R(row);
    if (!r || !valid(r->attr)) return nullptr;
    long n = 0;
    atom *av = nullptr;
    symbol *s = nullptr;
    // Read from the attribute itself, not from the inspected object. Only a symbol is accepted;
    // other values count as no filter.
    if (object_attr_getvalueof(r->attr, S("filterval"), &n, &av) == KIV_ERR_NONE && n > 0 && av[0].tag == atomtype_sym)
        s = av[0].value.s;
    if (av) sysmem_freeptr(av);
    return s;
}
void *insp_getcellfiletypes(t_inspector *, symbol *, void *row, long *count, uint32_t **types, char *flag) {
    attreditor *r = R(row);
    if (count) *count = 0;
    if (flag) *flag = 0;
    if (!r) return nullptr;
    void *first = first_of(r);
    // file_style is filled in by value_component, so the types are known only after the value
    // cell's editor has been asked for. Until then it is the empty symbol and the answer is no
    // types.
    symbol *style = r->file_style;
    if (style == S("file")) {
        // For the "file" style the attribute names a message, and the object itself answers with
        // its types.
        symbol *m = valid(first) ? aa_sym(first, r->name, ISYM("filetypemessage")) : nullptr;
        if (m && zgetfn(first, m)) object_method(first, m, count, types, flag);
    } else if (style == S("filefolder")) {
        // Packs four letters into one number with the first letter on top, giving 0x666F6C64. It
        // is static because the caller receives a pointer to it, and it must not be freed.
        static uint32_t fold = ('f' << 24) | ('o' << 16) | ('l' << 8) | 'd';
        if (count) *count = 1;
        if (types) *types = &fold;
        if (flag) *flag = 1;
    } else if (style && *style->name && count && types) {
        // The other file styles are looked up by name. The flag is set only when that gives at
        // least one type.
        filekind_getfiletypes(style, count, types, flag);
        if (flag) *flag = *count > 0 ? 1 : 0;
    }
    return nullptr;
}

void *insp_name_rowcomponent(t_inspector *, symbol *, void *row, int32_t *kind, int32_t *options, void **extra) {
    attreditor *r = R(row);
    if (!r) return nullptr;
    void *first = first_of(r);
    // Names are normally plain text. For an "instanceattr" the cell gets kind 2 and option 1, and
    // what is typed there arrives in insp_name_setvalue.
    const bool instance = valid(first) && aa_long(first, r->name, ISYM("instanceattr"));
    if (kind) *kind = instance ? 2 : 0;
    if (options && instance) *options = 1;
    if (extra) *extra = r->name;
    return nullptr;
}

}  // namespace

namespace kiv {

// The value cell's editor: its kind and options (and the row's file style).
void value_component(attreditor *r, int32_t *kind, int32_t *options) {
    // Without a live first object, kind and options keep the caller's values.
    void *first = first_of(r);
    if (!valid(first)) return;
    symbol *name = r->name;
    symbol *style = inspector_attr_getstyle(first, name);
    const bool settable = object_attr_usercanset(first, name) != 0;
    const bool disabled = object_attr_getdisabled(first, name) != 0;
    const std::string st = style->name;
    // Work starts from the caller's values, so a branch that sets only the kind leaves the options
    // as they came in.
    int32_t k = *kind, o = *options;
    // Being settable is tested before the style, so no style can give an editor to a value the
    // user may not change. An instance attribute still gets kind 2.
    if (!settable) {
        k = aa_long(first, name, ISYM("instanceattr")) ? 2 : 0;
    } else if (st == "rgba") {
        k = 4;
    } else if (st == "onoff") {
        k = 1;
    } else if (st == "enum") {
        k = 5, o = 8;
    } else if (st == "enumindex") {
        k = 5, o = 9;
    } else if (st == "font") {
        // The extra options are added as bits to the base value: an attribute with both
        // "nofontpanel" and "clearitem" ends with 10 + 16 + 32 = 58.
        k = 5, o = 10;
        if (object_attr_attr_get(first, name, S("nofontpanel"))) o |= 16;
        if (object_attr_attr_get(first, name, S("clearitem"))) o |= 32;
        if (object_attr_get(first, S("fontpanel_isfixedwidth")) && object_attr_getchar(first, S("fontpanel_isfixedwidth")))
            o |= 128;
    } else if (st == "fontsize") {
        k = 2, o = 2048;
    } else if (st == "text_onesymbol") {
        k = 2, o = 1;
    } else if (st.find("fileclear") != std::string::npos) {
        // Must come before the test for "file" below, which would match these styles too. Both
        // tests look for a part of the name, so whole families of styles are covered.
        k = 2, o = 65545;
        r->file_style = style;
    } else if (st.find("file") != std::string::npos || st.find("patcher") != std::string::npos ||
               st.find("application") != std::string::npos) {
        k = 2, o = 25;
        // Remembered on the row because insp_getcellfiletypes needs it later and does not work out
        // the style again.
        r->file_style = style;
    } else if (st == "text_large") {
        k = 2, o = 72;
    } else if (st == "text_large_stringobject") {
        k = 2, o = 17480;
    } else if (st == "time") {
        k = 2, o = 128;
    } else if (st == "filtertext") {
        k = 2, o = 8192;
    } else if (st == "pitch") {
        k = 2, o = 32768;
    } else if (st == "style") {
        k = 5, o = 72;
    } else if (st == "text_large_onesymbol") {
        k = 2, o = 73;
    } else if (st == "scanbutton") {
        k = 2, o = 132104;
    } else {
        // Styles without a branch of their own get the general editor, with an option for numbers.
        // If the value is not a single number the caller's options stay.
        k = 2;
        const long nk = inspector_attr_numberkind(first, name);
        if (nk == 2) o = 256;
        if (nk == 1) o = 512;
    }
    // Added on top of whatever the style chose, so a disabled cell keeps its kind of editor: a
    // disabled integer ends with 512 + 4096 = 4608.
    if (disabled) o |= 4096;
    *kind = k;
    *options = o;
}

}  // namespace kiv

namespace {

void *insp_value_rowcomponent(t_inspector *, symbol *, void *row, int32_t *kind, int32_t *options, void **extra) {
    attreditor *r = R(row);
    if (!r) return nullptr;
    // Local copies let the sender leave out either pointer; a missing one counts as 0.
    int32_t k = kind ? *kind : 0, o = options ? *options : 0;
    value_component(r, &k, &o);
    if (kind) *kind = k;
    if (options) *options = o;
    if (extra) *extra = r->name;
    return nullptr;
}

jrgba theme(const char *name) {
    // Starts as opaque black, which remains if jcolor_getcolor writes nothing for the name.
    double on[4] = {0, 0, 0, 1}, off[4] = {};
    jcolor_getcolor(S(name), on, off);
    return jrgba{on[0], on[1], on[2], on[3]};
}

void *insp_name_textcolor(t_inspector *, symbol *, void *row, jrgba *out) {
    attreditor *r = R(row);
    if (!r || !out) return nullptr;
    void *first = first_of(r);
    // Disabled wins over frozen when a row is both.
    if (valid(first) && object_attr_getdisabled(first, r->name))
        *out = theme("inspector_disabled_text");
    else if (some_frozen(r))
        *out = theme("iceice");
    else
        *out = theme("kivwindow_posttext");
    return nullptr;
}
void *insp_value_textcolor(t_inspector *, symbol *, void *row, jrgba *out) {
    attreditor *r = R(row);
    if (r && out && valid(first_of(r)) && object_attr_getdisabled(first_of(r), r->name))
        *out = theme("inspector_disabled_text");
    return nullptr;
}
void *insp_name_textstyle(t_inspector *x, symbol *, void *row, int32_t *style, int32_t *) {
    attreditor *r = R(row);
    // Works only while showsaveable is on. A row counts as saved as soon as one of its objects
    // marks the attribute as saved, as a box attribute or as saving itself.
    if (!r || !style || !x->showsaveable) return nullptr;
    bool saved = false;
    for (long i = 0; i < r->objects->count && !saved; ++i) {
        void *o = r->objects->objects[i];
        saved = valid(o) && (aa_long(o, r->name, ISYM("save")) || aa_long(o, r->name, ISYM("jboxattr")) ||
                             aa_long(o, r->name, ISYM("selfsave")));
    }
    // Style 2 marks rows whose value is not kept. Frozen attributes and parameters are left out of
    // this marking even without a save flag.
    if (!saved && !some_frozen(r) && !inspector_attr_isparameter(first_of(r), r->name)) *style = 2;
    return nullptr;
}
void *insp_cell_clue(t_inspector *x, symbol *, void *row, symbol **title, symbol **text, char *lookup,
                     int32_t *highlight) {
    attreditor *r = R(row);
    if (!r) return nullptr;
    // With lookup set to 1, title and text are the class and attribute names under which the clue
    // is looked up. With 0 they are the words to show as they stand.
    if (x->cluelookupattr) {
        if (title) *title = x->clueclass;
        if (text) *text = r->name;
        if (lookup) *lookup = 1;
    } else {
        if (title) *title = inspector_attr_getlabel(first_of(r), r->name);
        if (text) *text = tr("No reference description available");
        if (lookup) *lookup = 0;
    }
    if (highlight) *highlight = 0;
    return nullptr;
}
void *insp_columnheaderclue(t_inspector *, jcolumn *c, void *, symbol **cls, symbol **entry, char *lookup) {
    if (cls) *cls = S("inspector");
    if (lookup) *lookup = 1;
    symbol *n = c ? jcolumn_getname(c) : nullptr;
    if (entry) {
        // A column with another name leaves *entry as the sender set it.
        if (n == S("attrname")) *entry = S("attrnameheader");
        else if (n == S("name")) *entry = S("nameheader");
        else if (n == S("value")) *entry = S("valueheader");
    }
    return nullptr;
}

void *insp_value_beginchange(t_inspector *x, symbol *, void *row) {
    // The view sends this before the values of an edit and insp_value_endchange after them. The
    // end message carries no row, so inspector_endchange has to work from the box alone.
    if (attreditor *r = R(row)) inspector_beginchange(x, r);
    return nullptr;
}
void *insp_value_setvalue(t_inspector *x, symbol *, void *row, long argc, atom *argv) {
    if (attreditor *r = R(row)) inspector_setvalue(x, r, argc, argv);
    return nullptr;
}
void *insp_value_endchange(t_inspector *x, symbol *) {
    inspector_endchange(x);
    return nullptr;
}
void *insp_name_setvalue(t_inspector *x, symbol *, void *row, long argc, atom *argv) {
    if (attreditor *r = R(row)) inspector_renameattr(x, r, argc, argv);
    return nullptr;
}
void *insp_sortdata(t_inspector *x, symbol *, jdataview_sortinfo *info) {
    // Keeps the pointer itself, not a copy, so it is usable only as long as the sender's record
    // exists.
    x->sortinfo = info;
    return nullptr;
}
void *insp_selectview(t_inspector *x, long index) {
    inspector_selecttab(x, index);
    return nullptr;
}
void *insp_selectcategory(t_inspector *x, symbol *tab);

void *symobj_new(symbol *s) {
    // The holder only refers to the symbol, so its class is registered without a free method.
    auto *o = static_cast<symobject *>(object_alloc(g_symobj_class));
    if (o) o->sym = s;
    return o;
}

}  // namespace

namespace kiv {
void *inspector_symobj_new(symbol *s) { return symobj_new(s); }
void *insp_selectcategory_impl(t_inspector *x, symbol *tab);
}  // namespace kiv

namespace {
// A local wrapper, so that the method table below can use a function of this file while the work
// is done by the one in namespace kiv.
void *insp_selectcategory(t_inspector *x, symbol *tab) { return insp_selectcategory_impl(x, tab); }

// Declares an attribute stored directly in the record at the given offset, with no getter or
// setter. The type must match the field's real type, because the cast offset is all the class
// system knows of it. A null deflt declares no default.
void offset_attr(class_record *c, const char *name, const char *type, long flags, long offset, const char *deflt) {
    class_addattr(c, attr_offset_new(name, S(type), flags, nullptr, nullptr, offset));
    if (deflt) class_attr_addattr_parse(c, S(name), "default", S(type), 0, deflt);
}

}  // namespace

extern "C" {

void inspector_setheadervisible(void *insp, long flag) {
    t_inspector *x = X(insp);
    if (!valid(x) || !x->dv) return;
    jdataview_setcolumnheaderheight(x->dv, flag ? 24 : 0);
    // The preference is what build_dataview reads, so the choice also holds for inspectors opened
    // later.
    preferences_setlong(S("inspector_showcolumnheader"), flag ? 1 : 0);
}

void inspector_setattrnamesvisible(void *insp, long flag) {
    t_inspector *x = X(insp);
    if (!valid(x) || !x->dv) return;
    if (jcolumn *c = jdataview_getnamedcolumn(x->dv, S("attrname"))) jcolumn_setvisible(c, flag ? 1 : 0);
    // Saved even when the view has no such column.
    preferences_setlong(S("inspector_showattrs"), flag ? 1 : 0);
}

long inspector_areattrnamesvisible(void *insp) {
    t_inspector *x = X(insp);
    // Asks the column itself and not the attrvisible field, because inspector_setattrnamesvisible
    // changes only the column.
    jcolumn *c = valid(x) && x->dv ? jdataview_getnamedcolumn(x->dv, S("attrname")) : nullptr;
    return c && jcolumn_getvisible(c) ? 1 : 0;
}

void *inspector_getrow(void *insp, symbol *name) { return valid(insp) ? inspector_findrow(X(insp), name) : nullptr; }

// This is the inspector's own list. The caller must not free it and may use it only until the
// inspectees are replaced or the inspector is freed.
objectlist *inspector_getinspectees(void *insp) { return valid(insp) ? X(insp)->inspectees : nullptr; }

void inspector_setfiltertext(void *insp, symbol *text) {
    // Null is stored as the empty symbol, the same value insp_new starts with, so filter_text is
    // not null afterwards. This only stores the text.
    if (valid(insp)) X(insp)->filter_text = text ? text : S("");
}

void inspector_initclasses(void) {
    // A second call does nothing, so the classes and the file hook below are registered once.
    if (g_inspector_class) return;
    inspector_tabs_init();
    objectlist_initclass();

    class_record *c = class_new("inspector", as_method(&insp_new), as_method(&insp_free), long(sizeof(t_inspector)),
                                nullptr, atomtype_gimme, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x142000);
    class_addattr(c, attr_offset_new("dv", S("object"), 0x202, nullptr, nullptr, long(offsetof(t_inspector, dv))));
    offset_attr(c, "autosize", "char", 0, long(offsetof(t_inspector, autosize)), "0");
    offset_attr(c, "boxtarget", "char", 0, long(offsetof(t_inspector, boxtarget)), "0");
    offset_attr(c, "attrvisible", "char", 0, long(offsetof(t_inspector, attrvisible)), "0");
    // Has its own getter and setter because the objects are kept as a list and not as a plain
    // field. Setting it goes through the checks in set_inspectees.
    class_addattr(c, attribute_new("inspectees", S("atom"), 0x200, as_method(&get_inspectees), as_method(&set_inspectees)));
    class_addattr(c, attr_offset_array_new("brgba", S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba), 0,
                                           long(offsetof(t_inspector, brgba))));
    class_attr_addattr_parse(c, S("brgba"), "paint", S("long"), 0, "1");
    class_addattr(c, attr_offset_array_new("frgba", S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba), 0,
                                           long(offsetof(t_inspector, frgba))));
    class_attr_addattr_parse(c, S("frgba"), "paint", S("long"), 0, "1");
    // The defaults from here to clueclass are the same numbers insp_new writes into a new record.
    // Change both places together.
    offset_attr(c, "name_minwidth", "float64", 0, long(offsetof(t_inspector, name_minwidth)), "100.");
    offset_attr(c, "name_maxwidth", "float64", 0, long(offsetof(t_inspector, name_maxwidth)), "550.");
    offset_attr(c, "name_width", "float64", 0, long(offsetof(t_inspector, name_width)), "160.");
    offset_attr(c, "attrname_minwidth", "float64", 0, long(offsetof(t_inspector, attrname_minwidth)), "60.");
    offset_attr(c, "attrname_maxwidth", "float64", 0, long(offsetof(t_inspector, attrname_maxwidth)), "450.");
    offset_attr(c, "attrname_width", "float64", 0, long(offsetof(t_inspector, attrname_width)), "120.");
    offset_attr(c, "value_minwidth", "float64", 0, long(offsetof(t_inspector, value_minwidth)), "100.");
    offset_attr(c, "value_maxwidth", "float64", 0, long(offsetof(t_inspector, value_maxwidth)), "450.");
    offset_attr(c, "value_width", "float64", 0, long(offsetof(t_inspector, value_width)), "180.");
    offset_attr(c, "rowheight", "float64", 0, long(offsetof(t_inspector, rowheight)), "24");
    offset_attr(c, "clueclass", "symbol", 0, long(offsetof(t_inspector, clueclass)), "inspector");
    offset_attr(c, "cluelookupattr", "char", 0, long(offsetof(t_inspector, cluelookupattr)), "0");
    offset_attr(c, "showsaveable", "char", 0, long(offsetof(t_inspector, showsaveable)), "0");
    offset_attr(c, "objtype", "char", 0, long(offsetof(t_inspector, objtype)), nullptr);
    // The insets have setters because the view must be told of a change; the plain attributes
    // above are read from their fields when needed.
    class_addattr(c, attr_offset_new("top_inset", S("long"), 0, nullptr, as_method(&set_top_inset), long(offsetof(t_inspector, top_inset))));
    class_addattr(c, attr_offset_new("bottom_inset", S("long"), 0, nullptr, as_method(&set_bottom_inset),
                                     long(offsetof(t_inspector, bottom_inset))));
    offset_attr(c, "savelasttab", "char", 0, long(offsetof(t_inspector, savelasttab)), "0");
    class_addattr(c, attr_offset_new("controller", S("object"), 0, nullptr, nullptr, long(offsetof(t_inspector, controller))));
    offset_attr(c, "modal", "char", 0, long(offsetof(t_inspector, modal)), nullptr);
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    // The default font is declared only if the system names one.
    if (symbol *f = systemfont_getname(); f && *f->name)
        class_attr_addattr_format(c, S("fontname"), "default", S("symbol"), 0, "s", f);
    class_attr_addattr_parse(c, S("fontsize"), "default", S("float64"), 0, "10.");

    // These methods take raw C arguments, which are not checked against the sender's. The cast in
    // as_method hides a wrong signature from the compiler, so a method's parameters must be
    // changed together with the code that sends its message.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&insp_notify), "notify");
    cant(as_method(&insp_newview), "newpatcherview");
    cant(as_method(&insp_freeview), "freepatcherview");
    cant(as_method(&insp_containersize), "containersizechange");
    cant(as_method(&insp_selectview), "selectview");
    cant(as_method(&insp_selectcategory), "selectcategory");
    cant(as_method(&insp_getcelltextlength), "getcelltextlength");
    cant(as_method(&insp_getcelltext), "getcelltext");
    cant(as_method(&insp_getcellunits), "getcellunits");
    cant(as_method(&insp_setcellunits), "setcellunits");
    cant(as_method(&insp_getcellunitsyms), "getcellunitsyms");
    cant(as_method(&insp_getcellvalue), "getcellvalue");
    cant(as_method(&insp_getcellmenu), "getcellmenu");
    cant(as_method(&insp_getrowobject), "getrowobject");
    cant(as_method(&insp_selected), "selected");
    cant(as_method(&insp_unselected), "unselected");
    cant(as_method(&insp_getcellfiletypes), "getcellfiletypes");
    cant(as_method(&insp_getcelldescription), "getcelldescription");
    cant(as_method(&insp_getcellcolor), "getcellcolor");
    cant(as_method(&insp_getcellfilterval), "getcellfilterval");
    cant(as_method(&insp_getcellindentlevel), "getcellindentlevel");
    cant(as_method(&insp_name_rowcomponent), "name_rowcomponent");
    cant(as_method(&insp_name_setvalue), "name_setvalue");
    cant(as_method(&insp_name_textcolor), "name_textcolor");
    cant(as_method(&insp_name_textstyle), "name_textstyle");
    cant(as_method(&insp_doubleclick), "doubleclick");
    cant(as_method(&insp_value_rowcomponent), "value_rowcomponent");
    cant(as_method(&insp_value_setvalue), "value_setvalue");
    cant(as_method(&insp_value_beginchange), "value_beginchange");
    cant(as_method(&insp_value_endchange), "value_endchange");
    cant(as_method(&insp_value_textcolor), "value_textcolor");
    cant(as_method(&insp_sortdata), "sortdata");
    cant(as_method(&inspector_name_sort), "name_sort");
    cant(as_method(&insp_clientfontsize), "clientfontsize");
    cant(as_method(&insp_clientfontname), "clientfontname");
    cant(as_method(&insp_clientfontface), "clientfontface");
    cant(as_method(&insp_attr_deleted), "attr_deleted");
    cant(as_method(&insp_attr_added), "attr_added");
    cant(as_method(&insp_columnheaderclue), "columnheaderclue");
    cant(as_method(&insp_cell_clue), "cell_clue");
    cant(as_method(&insp_getselected), "getselected");
    // Registered with real argument types, unlike its neighbours, so it can also be sent as an
    // ordinary message with a symbol and a number.
    class_addmethod(c, as_method(&insp_editattr), "editattr", atomtype_sym, atomtype_long, 0);
    cant(as_method(&insp_getfonttarget), "getfonttarget");
    cant(as_method(&insp_cut), "cut");
    cant(as_method(&insp_copy), "copy");
    cant(as_method(&insp_paste), "paste");
    cant(as_method(&insp_textselected), "textselected");
    class_register(S("box"), c);
    // Set once the class is complete. It is also the mark that the test at the top of this
    // function looks at.
    g_inspector_class = c;

    // There is no constructor, since make_row allocates the record and fills in the fields itself.
    // Only the free method is given.
    class_record *a = class_new("attreditor", nullptr, as_method(&attreditor_free), long(sizeof(attreditor)), nullptr, 0);
    // Goes into the "nobox" name space, the one make_row names when it attaches a row.
    class_register(S("nobox"), a);
    auto acant = [a](method m, const char *name) { class_addmethod(a, m, name, atomtype_cant, 0); };
    acant(as_method(&ae_dropaction), "dropaction");
    acant(as_method(&ae_getname), "getname");
    acant(as_method(&ae_getmsgname), "getmsgname");
    acant(as_method(&ae_selectdropped), "selectdropped");
    acant(as_method(&ae_getformat), "getformat");
    acant(as_method(&ae_getcurrentvalue), "getcurrentvalue");
    acant(as_method(&ae_sendboxattr), "sendboxattr");
    acant(as_method(&ae_candrag), "candrag");
    class_addattr(a, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(attreditor, dragrole))));
    acant(as_method(&ae_getfirstobject), "getfirstobject");
    acant(as_method(&ae_getrevertvalues), "getrevertvalues");
    g_attreditor_class = a;

    // The holder of an object's last tab: not registered in any namespace.
    g_symobj_class = class_new("symobj", as_method(&symobj_new), nullptr, long(sizeof(symobject)), nullptr,
                               atomtype_cant, 0);
    inspector_recent_init();
    preferences_addfilehook(&inspector_recent_filehook);
    inspector_prefs_define();
    inspectorcontroller_initclass();
    singleinspector_initclass();
}

}  // extern "C"
