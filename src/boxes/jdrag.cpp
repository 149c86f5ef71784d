// The drag state (`jdrag`) and its item objects (`filedrag`, `urldrag`,
// `colordrag`): the items of the current drag, the actions the target under
// the mouse offers, the opaque description token, role matching, running a
// drop and making boxes at the drop location.
#include "kiv/jdrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/keystate.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace {

using kiv::object_is_valid;

// Interned symbols are unique per text, so the code below compares them by pointer, as in r ==
// S("").
symbol *S(const char *s) { return gensym(s); }

// One dragged thing. The flags decide how it is released and whether it may be treated as an
// object at all.
struct Item {
    void *object;
    // Zero means the drag owns the object and frees it at the next reset. Either NOTOWNED flag
    // leaves it alone, and BLOCK marks plain sysmem memory, not an object.
    long flags;
};

// One thing the target under the mouse can do with the drop. It is stored while the mouse hovers
// and run later by jdrag_process_drop.
struct Action {
    // May still hold a "%s", which is filled with the first item's name only when the text is
    // shown.
    std::string description;
    symbol *msg;
    // Null sends the message to the receiver passed to jdrag_process_drop.
    void *target;
    // Handed to the message as its last argument. For drag_applycolor it is the symbol of the
    // colour attribute.
    void *extra;
    // Nonzero sends the message once for each item, with the run number as its index; zero sends
    // it once, with index 0.
    long peritem;
};

struct State {
    std::vector<Item> items;
    std::vector<Action> actions;
    // Role queries recorded instead of answered (nothing installs one today).
    std::vector<std::pair<symbol *, symbol *>> *collector = nullptr;
    // Start of the collector entries that have no message yet; the next added action fills them
    // from here to the end.
    size_t collectorpos = 0;
};

}  // namespace

struct t_jdrag {
    object_header header;
    State *state;
    // Where the action menu opens. This is separate from dropx and dropy, which place new boxes.
    long globalx, globaly;
    long dropx, dropy;
    // Set to 1 before each drop message. Handlers and the first item may change it before
    // jdrag_createobject reads it.
    long selectdropped;
    // A box to place the next created object by, instead of the drop point. It is used for one
    // creation and then cleared.
    void *boxlocation;
    // Identifies the content being dragged, so repeated starts with the same content keep the
    // running drag instead of resetting it.
    symbol *dragkey;
    char forcemenu;
    uint64_t serial;  // the description token of the current drag
};

namespace {

class_record *g_jdragclass = nullptr;
class_record *g_fileclass = nullptr;
class_record *g_urlclass = nullptr;
class_record *g_colorclass = nullptr;
// The single drag state, created by the first jdrag_reset and reused for later drags. Read it
// through jdrag_get, which checks that it is still alive.
t_jdrag *g_jdrag = nullptr;
// Raised before it is assigned, so the first drag gets 1. A token from an earlier drag no longer
// matches after a reset.
uint64_t g_serial = 0;

constexpr const char *k_prefix = "kivdrag:";

// ---- item objects ----

struct t_filedrag {
    object_header header;
    symbol *dragrole;
    symbol *name;
    symbol *dragkey;
};

struct t_urldrag {
    object_header header;
    symbol *dragrole;
    // Owned by this object and released in urldrag_free.
    void *url;  // a kernel string with the whole text
    symbol *objectname;
};

struct t_colordrag {
    object_header header;
    symbol *dragrole;
    double color[4];
    symbol *dragkey;
    symbol *label;
};

void *filedrag_new(symbol *, long, atom *) {
    auto *f = static_cast<t_filedrag *>(object_alloc(g_fileclass));
    if (!f) return nullptr;
    f->dragrole = S("file");
    f->name = S("");
    f->dragkey = S("");
    return f;
}
void *filedrag_getname(t_filedrag *f, symbol **out) {
    if (out) *out = f->name ? f->name : S("");
    return nullptr;
}
// A null name is ignored, so the name stays a usable symbol.
void *filedrag_setname(t_filedrag *f, symbol *name) {
    if (name) f->name = name;
    return nullptr;
}

void *urldrag_new(symbol *, long, atom *) {
    auto *u = static_cast<t_urldrag *>(object_alloc(g_urlclass));
    if (!u) return nullptr;
    u->dragrole = S("url");
    u->objectname = S("");
    return u;
}
void urldrag_free(t_urldrag *u) {
    if (u->url) object_free(u->url);
}
// Only the "object" role has a name to show. A plain url gives the empty symbol, and its text is
// read through the url attribute instead.
void *urldrag_getname(t_urldrag *u, symbol **out) {
    if (out) *out = u->dragrole == S("object") ? u->objectname : S("");
    return nullptr;
}
const char *urldrag_text(t_urldrag *u) {
    return u->url ? string_getptr(static_cast<string *>(u->url)) : "";
}

void *colordrag_new(symbol *, long, atom *) {
    auto *c = static_cast<t_colordrag *>(object_alloc(g_colorclass));
    if (!c) return nullptr;
    c->dragrole = S("color");
    c->dragkey = S("");
    c->label = S("");
    return c;
}

// Registers the four classes once. The guard tests g_jdragclass, which is assigned last, so a set
// guard means the item classes exist too. It must run before an item is allocated.
void classes_init() {
    if (g_jdragclass) return;
    auto M = [](auto f) { return kiv::as_method(f); };
    class_record *f = class_new("filedrag", M(&filedrag_new), nullptr, long(sizeof(t_filedrag)), nullptr,
                                atomtype_gimme, 0);
    class_addattr(f, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_filedrag, dragrole))));
    class_addmethod(f, M(&filedrag_getname), "getname", atomtype_cant, 0);
    class_addmethod(f, M(&filedrag_setname), "setname", atomtype_cant, 0);
    class_register(S("nobox"), f);
    g_fileclass = f;

    class_record *u = class_new("urldrag", M(&urldrag_new), M(&urldrag_free), long(sizeof(t_urldrag)), nullptr,
                                atomtype_gimme, 0);
    class_addattr(u, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_urldrag, dragrole))));
    class_addattr(u, attr_offset_new("url", S("object"), 0, nullptr, nullptr, long(offsetof(t_urldrag, url))));
    class_addmethod(u, M(&urldrag_getname), "getname", atomtype_cant, 0);
    class_register(S("nobox"), u);
    g_urlclass = u;

    class_record *c = class_new("colordrag", M(&colordrag_new), nullptr, long(sizeof(t_colordrag)), nullptr,
                                atomtype_gimme, 0);
    class_addattr(c,
                  attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_colordrag, dragrole))));
    // Colour goes through its own setter instead of a plain store at the offset, which is why
    // jdrag_startcolordrag sets it as an attribute with four atoms.
    void *color = attr_offset_array_new("color", S("float64"), 4, 0, nullptr, M(&jgraphics_attr_setrgba), 0,
                                        long(offsetof(t_colordrag, color)));
    class_addattr(c, color);
    class_addattr(c, attr_offset_new("label", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_colordrag, label))));
    class_register(S("nobox"), c);
    g_colorclass = c;

    class_record *j = class_new("jdrag", nullptr, nullptr, long(sizeof(t_jdrag)), nullptr, atomtype_gimme, 0);
    class_addattr(j, attr_offset_new("forcemenu", S("char"), 0, nullptr, nullptr, long(offsetof(t_jdrag, forcemenu))));
    class_addmethod(j, M(&jdrag_setglobalcoords), "setglobalcoords", atomtype_cant, 0);
    class_addmethod(j, M(&jdrag_matchdragrole), "matchdragrole", atomtype_cant, 0);
    class_addmethod(j, M(&jdrag_getobject), "getobject", atomtype_cant, 0);
    class_register(S("nobox"), j);
    g_jdragclass = j;
}

// Releases an item according to its flags. The ownership test comes first, so a borrowed block is
// not freed either, and an owned object that has already gone is skipped.
void free_item(const Item &it) {
    if (!it.object || (it.flags & (JDRAG_ITEM_NOTOWNED | JDRAG_ITEM_NOTOWNED2))) return;
    if (it.flags & JDRAG_ITEM_BLOCK)
        sysmem_freeptr(it.object);
    else if (object_is_valid(it.object))
        object_free(it.object);
}

// The list is emptied before the first item is freed, so a free method that calls back into the
// drag finds no half-freed items.
void free_items(State &s) {
    std::vector<Item> items;
    items.swap(s.items);
    for (const Item &it : items) free_item(it);
}

// The item's object when it is still a live object (items the drag does not
// own may have gone since).
void *live_item(t_jdrag *d, long i) {
    if (!d || i < 0 || size_t(i) >= d->state->items.size()) return nullptr;
    void *o = d->state->items[size_t(i)].object;
    // A block is raw memory, so it must leave here before object_is_valid or a method call can
    // treat it as an object.
    if (d->state->items[size_t(i)].flags & JDRAG_ITEM_BLOCK) return nullptr;
    return o && object_is_valid(o) ? o : nullptr;
}

// Never returns null: a missing, dead or block item, or one without a getname method, gives the
// empty symbol. Callers rely on this when they read name->name directly.
symbol *item_name(t_jdrag *d, long i) {
    void *o = live_item(d, i);
    if (!o || !zgetfn(o, S("getname"))) return S("");
    symbol *name = nullptr;
    object_method(o, S("getname"), &name);
    return name ? name : S("");
}

// With a role collector, an added action is recorded there instead.
bool collect(t_jdrag *d, symbol *msg) {
    State &s = *d->state;
    if (!s.collector) return false;
    for (size_t k = s.collectorpos; k < s.collector->size(); ++k) (*s.collector)[k].second = msg;
    s.collectorpos = s.collector->size();
    return true;
}

std::string format1(const char *format, const char *a) {
    char buf[KIV_SPRINTF_TR_MAX];
    // A negative result means the formatting failed; the raw format is then shown rather than an
    // undefined buffer.
    if (snprintf_tr(buf, sizeof buf, format, a) < 0) return format;
    return buf;
}
std::string format2(const char *format, const char *a, const char *b) {
    char buf[KIV_SPRINTF_TR_MAX];
    if (snprintf_tr(buf, sizeof buf, format, a, b) < 0) return format;
    return buf;
}

// The description with its one "%s" replaced by the name literally (a name's
// own "%" stays as it is).
std::string described(const std::string &description, const char *name) {
    std::string out = description;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

// All the add functions end here. The order of calls matters, because the first action added is
// the one a drop runs when no menu is shown.
void add_action(t_jdrag *d, void *target, symbol *msg, std::string description, void *extra, long peritem) {
    if (!d || collect(d, msg)) return;
    d->state->actions.push_back(Action{std::move(description), msg, target, extra, peritem});
}

// Offers to make a message box wired to the box, which changes the patcher, so a locked patcher or
// a box outside a patcher gets no such action. The message sent is drag_jbox_connect; msg itself
// appears only in the text.
void add_connect(t_jdrag *d, void *box, symbol *msg, symbol *name, void *extra) {
    void *p = jbox_get_patcher(box);
    if (!p || jpatcher_get_locked(p)) return;
    add_action(d, box, S("drag_jbox_connect"),
               format2("Connect a message box containing %s %s to this object", msg ? msg->name : "", name->name),
               extra, 0);
}

// A 10 x 10 picture of the target's colour for the apply-colour action.
jgraphics_surface *colour_icon(const Action &a) {
    jgraphics_surface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 10, 10);
    if (!s) return nullptr;
    if (a.msg == S("drag_applycolor") && a.target && object_is_valid(a.target) && a.extra) {
        // Alpha starts at 1, so an attribute that yields only three values is drawn opaque.
        double c[4] = {0, 0, 0, 1};
        if (object_attr_getdouble_array(a.target, static_cast<symbol *>(a.extra), 4, c) >= 3) {
            jgraphics *g = jgraphics_create(s);
            jrgba colour = {c[0], c[1], c[2], c[3]};
            jgraphics_set_source_jrgba(g, &colour);
            jgraphics_rectangle(g, 0, 0, 10, 10);
            jgraphics_fill(g);
            jgraphics_destroy(g);
        }
    }
    return s;
}

// Brings the program's first top-level window to the front (the drop came
// from another program's window while Alt was held).
void front_own_window() {
    // JUCE windows may be touched only on the message thread, so a call from another thread does
    // nothing.
    if (!juce::MessageManager::existsAndIsCurrentThread()) return;
    if (juce::TopLevelWindow::getNumTopLevelWindows() > 0)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(0)) w->toFront(true);
}

// Backs the strings returned by jdrag_describe, jdrag_getitemstring and jdrag_actiondescription. A
// returned pointer holds only until the next such call on the same thread, so copy the text to
// keep it.
thread_local std::string t_buffer;

// The text of one atom that reads back as that one atom: a symbol holding a
// blank, a separator (";" or ","), a quote, a backslash or "$" is quoted with
// its inner quotes escaped.
std::string atom_text(const atom &a) {
    if (a.tag == atomtype_sym && atom_getsym(&a)) {
        const char *name = atom_getsym(&a)->name;
        // An empty symbol is quoted as well; otherwise it would vanish from the text and the
        // arguments after it would move up by one.
        if (!*name || std::strpbrk(name, " \t\r\n;,\"\\${}")) {
            std::string q = "\"";
            for (const char *c = name; *c; ++c) {
                // The symbol say "x" becomes "say \"x\"", so the inner quotes do not end the atom
                // early.
                if (*c == '"' || *c == '\\') q += '\\';
                q += *c;
            }
            return q + "\"";
        }
    }
    char *text = nullptr;
    long size = 0;
    std::string out;
    if (atom_gettext(1, &a, &size, &text, 0) == 0 && text) out = text;
    if (text) sysmem_freeptr(text);
    return out;
}

}  // namespace

extern "C" {

t_jdrag *jdrag_get(void) { return g_jdrag && object_is_valid(g_jdrag) ? g_jdrag : nullptr; }

// Starts a new drag in the same state object: items are released, actions and keys are cleared,
// and the new serial makes older tokens stale. The coordinates, the box location and selectdropped
// keep their values.
t_jdrag *jdrag_reset(void) {
    classes_init();
    if (!jdrag_get()) {
        g_jdrag = static_cast<t_jdrag *>(object_alloc(g_jdragclass));
        if (!g_jdrag) return nullptr;
        g_jdrag->state = new State;
    }
    t_jdrag *d = g_jdrag;
    free_items(*d->state);
    d->state->actions.clear();
    // The collector is only detached, not deleted; the drag does not own it.
    d->state->collector = nullptr;
    d->state->collectorpos = 0;
    d->dragkey = S("");
    d->forcemenu = 0;
    d->serial = ++g_serial;
    return d;
}

// Takes over the object unless a NOTOWNED flag is given. Duplicates are kept, and the order
// counts, since item 0 supplies the name shown in the action texts.
void jdrag_additem(t_jdrag *d, void *object, long flags) {
    if (!d || !object) return;
    d->state->items.push_back(Item{object, flags});
}

// Gives text such as "kivdrag:7" for serial 7. It carries no item data; jdrag_fromdescription
// turns it back into the drag only while that serial is current.
const char *jdrag_describe(t_jdrag *d) {
    t_buffer = d ? k_prefix + std::to_string(d->serial) : std::string();
    return t_buffer.c_str();
}

t_jdrag *jdrag_fromdescription(const char *description) {
    t_jdrag *d = jdrag_get();
    if (!d || !description) return nullptr;
    const size_t n = std::strlen(k_prefix);
    if (std::strncmp(description, k_prefix, n) != 0) return nullptr;
    const char *digits = description + n;
    // The largest 64-bit number has 20 decimal digits, so a longer tail cannot be a serial.
    if (!*digits || std::strlen(digits) > 20) return nullptr;
    uint64_t serial = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return nullptr;
        serial = serial * 10 + uint64_t(*p - '0');
    }
    return serial == d->serial ? d : nullptr;
}

// Hashes the data into a key, so repeated calls with the same text during one drag keep its items
// and serial. With new text the drag is reset, and isnew is 1 to tell the caller to add the items.
t_jdrag *jdrag_beginfordata(const char *data, long *isnew) {
    char *digest = nullptr;
    const char *text = data ? data : "";
    symbol *key = S("");
    if (md5_hexdigest(text, long(std::strlen(text)), &digest) == 0 && digest) {
        key = S(digest);
        sysmem_freeptr(digest);
    }
    t_jdrag *d = jdrag_get();
    if (d && d->dragkey == key) {
        if (isnew) *isnew = 0;
        return d;
    }
    d = jdrag_reset();
    if (d) d->dragkey = key;
    if (isnew) *isnew = 1;
    return d;
}

symbol *jdrag_getdragkey(t_jdrag *d) { return d && d->dragkey ? d->dragkey : S(""); }
void jdrag_setdragkey(t_jdrag *d, symbol *key) {
    if (d) d->dragkey = key ? key : S("");
}

// Repeating the text of the current url item returns the same token without a reset, so the
// actions already offered survive.
const char *jdrag_starturldrag(const char *text) {
    if (!text) text = "";
    t_jdrag *d = jdrag_get();
    if (d && !d->state->items.empty()) {
        void *o = live_item(d, 0);
        if (o && object_class(o) == g_urlclass && std::strcmp(urldrag_text(static_cast<t_urldrag *>(o)), text) == 0)
            return jdrag_describe(d);
    }
    d = jdrag_reset();
    if (!d) return "";
    auto *u = static_cast<t_urldrag *>(urldrag_new(nullptr, 0, nullptr));
    if (!u) return "";
    u->url = string_new(text);
    // "object:foo" becomes an item with role "object" and name "foo", while url keeps the whole
    // text. The 7 is the length of the prefix.
    if (std::strncmp(text, "object:", 7) == 0) {
        u->dragrole = S("object");
        u->objectname = S(text + 7);
    }
    jdrag_additem(d, u, 0);
    return jdrag_describe(d);
}

const char *jdrag_startcolordrag(double red, double green, double blue, double alpha, symbol *label) {
    const uint32_t argb = jrgba_to_colour(red, green, blue, alpha);
    // The key is the 32-bit colour as hex text, so opaque red gives "ffff0000". Colours that
    // convert to the same 32-bit value count as the same drag.
    symbol *key = S(juce::Colour(argb).toString().toRawUTF8());
    if (!label) label = S("");
    t_jdrag *d = jdrag_get();
    if (d && d->dragkey == key) {
        // For an unchanged colour only the label is refreshed; the item, its actions and the token
        // stay.
        if (void *o = live_item(d, 0); o && object_class(o) == g_colorclass)
            static_cast<t_colordrag *>(o)->label = label;
        return jdrag_describe(d);
    }
    d = jdrag_reset();
    if (!d) return "";
    d->dragkey = key;
    auto *c = static_cast<t_colordrag *>(colordrag_new(nullptr, 0, nullptr));
    if (!c) return jdrag_describe(d);
    atom av[4];
    atom_setfloat(av + 0, red);
    atom_setfloat(av + 1, green);
    atom_setfloat(av + 2, blue);
    atom_setfloat(av + 3, alpha);
    object_attr_setvalueof(c, S("color"), 4, av);
    c->dragkey = key;
    c->label = label;
    jdrag_additem(d, c, 0);
    return jdrag_describe(d);
}

void jdrag_clearactions(t_jdrag *d) {
    if (d) d->state->actions.clear();
}

// Moves the action list out and leaves the drag with an empty one. The caller owns the result and
// must pass it once to either jdrag_putactions or jdrag_freeactions.
void *jdrag_takeactions(t_jdrag *d) {
    if (!d) return nullptr;
    auto *taken = new std::vector<Action>;
    taken->swap(d->state->actions);
    return taken;
}

void jdrag_putactions(t_jdrag *d, void *actions) {
    auto *taken = static_cast<std::vector<Action> *>(actions);
    if (!taken) return;
    // After the swap, taken holds the list that was current, so the delete discards that one and
    // not the restored actions.
    if (d) d->state->actions.swap(*taken);
    delete taken;
}

void jdrag_freeactions(void *actions) { delete static_cast<std::vector<Action> *>(actions); }

void jdrag_add_ext(t_jdrag *d, void *target, symbol *msg, const char *description, void *extra, long peritem) {
    add_action(d, target, msg, description ? description : "", extra, peritem ? 1 : 0);
}

void jdrag_add(t_jdrag *d, void *target, symbol *msg, const char *description, void *extra) {
    jdrag_add_ext(d, target, msg, description, extra, 0);
}

// Adds the direct read first, so it is the default, and the connect choice second. The real
// message travels as the extra argument when the caller gives none.
void jdrag_box_add(t_jdrag *d, void *box, symbol *msg, void *extra) {
    if (!d || !box) return;
    symbol *name = item_name(d, 0);
    add_action(d, box, S("drag_jbox_message"),
               format2("Read %s into this object (using message %s)", name->name, msg ? msg->name : ""), extra ? extra : msg, 0);
    add_connect(d, box, msg, name, extra ? extra : msg);
}

void jdrag_object_add(t_jdrag *d, void *object, symbol *msg, void *extra) {
    if (!d || !object) return;
    symbol *name = item_name(d, 0);
    // The null target leaves the choice of object to the receiver given at the drop.
    add_action(d, nullptr, S("drag_newobj_message"), format1("Read %s into this object", name->name),
               extra ? extra : msg, 0);
    void *box = nullptr;
    // The "#B" entry leads from an object to its box. An object without one gets only the read
    // action.
    if (object_obex_lookup(object, S("#B"), &box) == 0 && box && object_is_valid(box))
        add_connect(d, box, msg, name, extra ? extra : msg);
}

// With flag bit 0 set, one item of the role is enough; without it, all items must have it. For a
// file and a colour, role "file" gives 1 with the bit and 0 without it. An empty drag gives 0
// either way.
long jdrag_matchdragrole(t_jdrag *d, symbol *role, long flags) {
    if (!d) return 0;
    State &s = *d->state;
    if (s.collector) {
        s.collector->push_back({role, S("")});
        return 1;
    }
    const bool any = flags & 1;
    bool seen = false;
    for (long i = 0; i < long(s.items.size()); ++i) {
        void *o = live_item(d, i);
        symbol *r = o ? object_attr_getsym(o, S("dragrole")) : nullptr;
        if (!r || r == S("")) {
            // An item with no role is skipped in the looser mode but fails the strict one.
            if (any) continue;
            return 0;
        }
        if (r == role) {
            if (any) return 1;
            seen = true;
        } else if (!any) {
            return 0;
        }
    }
    return any ? 0 : seen ? 1 : 0;
}

// Runs one action of the current drag. Returns -1 when d is not current, no action is offered or
// the menu gives no valid choice, and 0 once an action was chosen, even if its loop stopped early.
long jdrag_process_drop(t_jdrag *d, void *receiver, void *view, symbol *, void *, double x, double y) {
    if (!d || d != jdrag_get()) return -1;
    d->dropx = std::lround(x);
    d->dropy = std::lround(y);
    const bool alt = OptionKeyDown() != 0;
    if (alt) front_own_window();
    State &s = *d->state;
    if (s.actions.empty()) return -1;
    long chosen = 0;
    // The menu needs at least two actions and either Alt or forcemenu; otherwise the first action
    // runs at once.
    if (s.actions.size() >= 2 && (alt || d->forcemenu)) {
        t_jpopupmenu *menu = jpopupmenu_create();
        if (!menu) return -1;
        symbol *first = item_name(d, 0);
        std::vector<jgraphics_surface *> icons;
        for (size_t k = 0; k < s.actions.size(); ++k) {
            jgraphics_surface *icon = colour_icon(s.actions[k]);
            icons.push_back(icon);
            // Menu ids start at 1, so an answer below 1 means nothing was chosen and the index is
            // the answer minus 1.
            jpopupmenu_additem(menu, long(k + 1), described(s.actions[k].description, first->name).c_str(), nullptr, 0,
                               0, icon);
        }
        jgraphics_point at = {double(d->globalx), double(d->globaly)};
        const long answer = jpopupmenu_popup(menu, at, 0);
        jpopupmenu_destroy(menu);
        // The icons were handed to the menu items, so they are destroyed only after the menu is.
        for (jgraphics_surface *icon : icons)
            if (icon) jgraphics_surface_destroy(icon);
        if (answer < 1 || size_t(answer) > s.actions.size()) return -1;
        chosen = answer - 1;
    }
    // The action is copied: a message may start a new drag or clear the list.
    const Action a = s.actions[size_t(chosen)];
    const long runs = a.peritem ? long(s.items.size()) : 1;
    // A handler that resets the drag replaces the items, so the loop compares serials and stops
    // instead of carrying on with another drag's data.
    const uint64_t serial = d->serial;
    for (long run = 0; run < runs; ++run) {
        if (d->serial != serial) break;
        void *to = a.target ? a.target : receiver;
        // Checked on each run, because the previous message may have freed the target.
        if (!to || !object_is_valid(to)) break;
        d->selectdropped = 1;
        // The first item gets the address of the flag and can change it before the target acts on
        // it.
        if (void *first = live_item(d, 0); first && zgetfn(first, S("selectdropped")))
            object_method(first, S("selectdropped"), &d->selectdropped);
        object_method(to, a.msg, d, reinterpret_cast<void *>(intptr_t(run)), view, a.extra);
    }
    return 0;
}

// Makes a box from the dictionary, which stays the caller's to free. Items step 25 units right and
// down: with the drop at 100, 200, index 2 lands at 150, 250.
void *jdrag_createobject(t_jdrag *d, void *view, dictionary *box, long index) {
    if (!d || !view || !box || !object_is_valid(view)) return nullptr;
    void *p = patcherview_get_patcher(view);
    void *c = p ? jpatcher_get_controller(p) : nullptr;
    if (!c) return nullptr;
    const double off = 25.0 * double(index);
    double x = double(d->dropx) + off, y = double(d->dropy) + off;
    long flags = 1;
    if (d->boxlocation && object_is_valid(d->boxlocation)) {
        rect r = {0, 0, 0, 0};
        if (patcherview_get_presentation(view))
            jbox_get_presentation_rect(d->boxlocation, &r);
        else
            jbox_get_patching_rect(d->boxlocation, &r);
        x = r.x + off;
        // Relative to a location box the new one starts 40 units higher: a box at 100, 200 puts
        // index 0 at 100, 160.
        y = r.y + off - 40;
        flags = 0x21;
    }
    d->boxlocation = nullptr;
    // A patching_rect already in the dictionary wins over the computed position.
    if (!dictionary_hasentry(box, S("patching_rect"))) {
        atom pos[2];
        atom_setfloat(pos + 0, x);
        atom_setfloat(pos + 1, y);
        dictionary_appendatoms(box, S("patching_position"), 2, pos);
    }
    if (d->selectdropped) flags |= 0x810;
    const char *label = "Insert Object";
    kivelements_getlabel(S("transactions"), S("insertobject"), &label);
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_begintransaction(c, label);
    void *made = jpatchercontroller_createobject(c, box, flags);
    jpatchercontroller_setpatcherview(c, nullptr);
    if (made) {
        // Sent before the transaction ends, so changes the item makes to the new box fall inside
        // it.
        if (void *o = live_item(d, index); o && zgetfn(o, S("dragobjectcreated")))
            object_method(o, S("dragobjectcreated"), made);
    }
    jpatchercontroller_endtransaction(c);
    // Checked again because the item's method may have removed the new box.
    return made && object_is_valid(made) ? made : nullptr;
}

void *jdrag_createnewobj(t_jdrag *d, void *view, const char *classname, const char *text, long index) {
    dictionary *box = dictionary_new();
    if (!box) return nullptr;
    std::string t = classname ? classname : "";
    if (text && *text) t += std::string(" ") + text;
    dictionary_appendsym(box, S("kivclass"), S("newobj"));
    dictionary_appendstring(box, S("text"), t.c_str());
    void *b = jdrag_createobject(d, view, box, index);
    object_free(box);
    return b;
}


// Each argument is quoted on its own so the joined text splits back into the same atoms: class foo
// with 5 and the symbol a b gives foo 5 "a b".
void *jdrag_createnewobj_typed(t_jdrag *d, void *view, symbol *classname, long argc, atom *argv, long index) {
    std::string text;
    for (long k = 0; k < argc && argv; ++k) {
        if (k) text += " ";
        text += atom_text(argv[k]);
    }
    return jdrag_createnewobj(d, view, classname ? classname->name : "", text.c_str(), index);
}

void *jdrag_createmessage(t_jdrag *d, void *view, symbol *selector, long argc, atom *argv, long index) {
    dictionary *box = dictionary_new();
    if (!box) return nullptr;
    std::string t = selector ? selector->name : "";
    if (argc > 0 && argv) {
        char *text = nullptr;
        long size = 0;
        if (atom_gettext(argc, argv, &size, &text, 0x40) == 0 && text) {
            t += " ";
            t += text;
            sysmem_freeptr(text);
        }
    }
    dictionary_appendsym(box, S("kivclass"), S("message"));
    dictionary_appendstring(box, S("text"), t.c_str());
    void *b = jdrag_createobject(d, view, box, index);
    object_free(box);
    return b;
}

void jdrag_setboxlocation(t_jdrag *d, void *box) {
    if (d) d->boxlocation = box;
}

long jdrag_itemcount(t_jdrag *d) { return d ? long(d->state->items.size()) : 0; }

void *jdrag_getobject(t_jdrag *d, long index) {
    if (!d || index < 0 || size_t(index) >= d->state->items.size()) return nullptr;
    return live_item(d, index);
}

const char *jdrag_getitemstring(t_jdrag *d, long index, long quote, long always) {
    symbol *name = item_name(d, index);
    t_buffer = quote ? quotestring_tobuffer(name->name, nullptr, always) : name->name;
    return t_buffer.c_str();
}

void jdrag_getlocation(t_jdrag *d, void *, double *x, double *y) {
    if (x) *x = d ? double(d->dropx) : 0;
    if (y) *y = d ? double(d->dropy) : 0;
}

// Returns a new array that the caller frees with sysmem_freeptr. An empty drag succeeds with a
// null array and count 0; a failed allocation returns -1 with the count still 0.
long jdrag_itemnames(t_jdrag *d, long *argc, atom **argv) {
    if (!argc || !argv) return -1;
    *argc = 0;
    *argv = nullptr;
    const long n = jdrag_itemcount(d);
    if (n == 0) return 0;
    *argv = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * n));
    if (!*argv) return -1;
    for (long i = 0; i < n; ++i) atom_setsym(*argv + i, item_name(d, i));
    *argc = n;
    return 0;
}

// Reduces an item's name to one usable as an object name: the folder part goes first, then a
// suffix belonging to one of the listed file types.
symbol *jdrag_itemobjectname(t_jdrag *d, long index) {
    std::string name = item_name(d, index)->name;
    const bool pathlike = name.rfind(":", 0) == 0 || name.rfind("./", 0) == 0 || name.rfind(".\\", 0) == 0 ||
                          name.find_first_of(":/\\") != std::string::npos;
    if (pathlike && name.size() < PATH_NAME_MAX) {
        char folder[PATH_NAME_MAX] = {0}, leaf[PATH_NAME_MAX] = {0}, rest[PATH_NAME_MAX] = {0};
        if (path_splitnames(name.c_str(), folder, leaf) == 0 && leaf[0]) {
            short id = 0;
            // Enters the folder in the path table when it is not there yet.
            if (folder[0]) path_frompathname(folder, &id, rest);
            name = leaf;
        }
    }
    // The suffix is stripped in place, so the name needs a writable copy, cut to PATH_NAME_MAX - 1
    // bytes if it is longer.
    char buf[PATH_NAME_MAX] = {0};
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    uint32_t types[8];
    const char *names[8] = {"JSON", "kivb", "TEXT", "ZomX", "kPrj", "kZip", "kLsn", "kPak"};
    for (int k = 0; k < 8; ++k) types[k] = symbol_tofourcc(S(names[k]));
    fileformat_stripsuffix(buf, types, 8);
    return S(buf);
}

void jdrag_setglobalcoords(t_jdrag *d, long x, long y) {
    if (!d) return;
    d->globalx = x;
    d->globaly = y;
}

void jdrag_getglobalcoords(t_jdrag *d, long *x, long *y) {
    if (x) *x = d ? d->globalx : 0;
    if (y) *y = d ? d->globaly : 0;
}

void jdrag_setforcemenu(t_jdrag *d, long on) {
    if (d) d->forcemenu = on ? 1 : 0;
}

long jdrag_actioncount(t_jdrag *d) { return d ? long(d->state->actions.size()) : 0; }

symbol *jdrag_actionmessage(t_jdrag *d, long index) {
    // A null drag counts 0 actions, so this test also covers d before it is used.
    if (index < 0 || index >= jdrag_actioncount(d)) return nullptr;
    return d->state->actions[size_t(index)].msg;
}

const char *jdrag_actiondescription(t_jdrag *d, long index) {
    if (index < 0 || index >= jdrag_actioncount(d)) return "";
    t_buffer = described(d->state->actions[size_t(index)].description, item_name(d, 0)->name);
    return t_buffer.c_str();
}

void *jdrag_actionextra(t_jdrag *d, long index) {
    if (index < 0 || index >= jdrag_actioncount(d)) return nullptr;
    return d->state->actions[size_t(index)].extra;
}

// Gives handlers the field itself. Writing 0 during a drop message makes jdrag_createobject leave
// out the 0x810 flags.
long *jdrag_selectdropped(t_jdrag *d) { return d ? &d->selectdropped : nullptr; }

// Only creates the item; it joins the drag when the caller passes it to jdrag_additem. A null or
// empty role keeps the default "file".
void *jdrag_newfiledrag(symbol *name, symbol *role) {
    classes_init();
    auto *f = static_cast<t_filedrag *>(object_new(S("nobox"), S("filedrag")));
    if (!f) return nullptr;
    if (name) f->name = name;
    if (role && role != S("")) f->dragrole = role;
    return f;
}

}  // extern "C"
