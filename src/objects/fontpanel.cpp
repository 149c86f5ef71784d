// The font panel service: the shared `fontpanel` object, its targets, the
// common font it shows, the font it applies, and the recent and favourite
// font lists with their files.

#include "objects/fontpanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/preferences.h"
#include "boxes/undo.h"
#include "dataview/client.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

constexpr long kRecentLimit = 20;
constexpr const char *kRecentFile = "recentfonts.kivfonts";
constexpr const char *kFavoriteFile = "favoritefonts.kivfonts";

symbol *S(const char *s) { return gensym(s); }

// The fields are set by hand in fontpanel_getshared and released in panel_free. The panel owns the
// vector and the three dictionaries, but neither the client nor the objects the targets point to.
// Of the two flags, dragging holds back target refreshes between the client's "startdrag" and
// "enddrag", and targetschanged tells fontpanel_addrecent whether the next new name is added or
// replaces the newest one.
struct t_fontpanel {
    object_header ob;
    std::vector<void *> *targets;
    void *client;
    dictionary *recent;
    dictionary *filtered;
    dictionary *favorites;
    char dragging;
    char targetschanged;
};

class_record *g_class = nullptr;
t_fontpanel *g_panel = nullptr;

// Answers a copy of the keys in insertion order, so that callers can delete entries while they
// walk the result. A null dictionary or a failed lookup gives an empty vector.
std::vector<symbol *> keys_of(dictionary *d) {
    std::vector<symbol *> out;
    long n = 0;
    symbol **keys = nullptr;
    if (d && dictionary_getkeys_ordered(d, &n, &keys) == KIV_ERR_NONE && keys) {
        out.assign(keys, keys + n);
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

// A list file as a dictionary of names; an empty one when missing or unreadable.
dictionary *read_list(const char *file, short folder, bool found) {
    dictionary *d = nullptr;
    // A failed read may not leave a usable pointer in d, so it is reset and the caller gets a new
    // dictionary instead. The result is therefore the caller's to free in both cases.
    if (found && dictionary_read(file, folder, &d) != KIV_ERR_NONE) d = nullptr;
    return d ? d : dictionary_new();
}

// Only the vector of targets is deleted, not the objects in it. The filtered list is null until a
// filtered list is first asked for, hence the null test.
void panel_free(t_fontpanel *x) {
    delete x->targets;
    for (dictionary *d : {x->recent, x->filtered, x->favorites})
        if (d) object_free(d);
}

void *panel_set(t_fontpanel *x, long count, atom *targets, void *client) {
    x->client = client;
    // The targets are stored before the update because fontpanel_updatepanel reads them back from
    // the panel. A count of 0 empties the targets and leaves the chooser as it is.
    fontpanel_settargets(count, targets);
    if (count > 0) fontpanel_updatepanel();
    return nullptr;
}

void *panel_show(t_fontpanel *) {
    fontpanel_show();
    return nullptr;
}

void *panel_hide(t_fontpanel *) {
    fontpanel_hide();
    return nullptr;
}

// The data of an "attr_modified" notice is the attribute itself. Null data gives a null name,
// which matches none of the names the callers compare it with.
symbol *attr_name(void *attr) {
    return attr ? static_cast<symbol *>(object_method(attr, S("getname"))) : nullptr;
}

// The client's font targets become the targets; the window shows them.
void refresh_targets(t_fontpanel *x) {
    if (!x->client) return;
    long n = 0;
    atom *av = nullptr;
    // A failed read counts as no targets, so the old ones are dropped rather than kept for a
    // client that no longer reports them.
    if (object_attr_getvalueof(x->client, S("fonttarget"), &n, &av) != KIV_ERR_NONE) n = 0;
    fontpanel_settargets(n, av);
    // The atoms can go now, since fontpanel_settargets has copied the object pointers out of them.
    if (av) sysmem_freeptr(av);
    if (n > 0) fontpanel_updatepanel();
}

// Applies a font attribute the chooser set on the global object.
void apply_from_kiv(void *kiv, symbol *name) {
    struct Row {
        const char *kivattr, *attr;
    };
    static const Row rows[] = {{"fontpanelfontname", "fontname"},
                               {"fontpanelfontsize", "fontsize"},
                               {"fontpanelfontface", "fontface"},
                               {"fontpanelfontcolor", "textcolor"}};
    for (const Row &r : rows) {
        if (name != S(r.kivattr)) continue;
        long n = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(kiv, name, &n, &av) != KIV_ERR_NONE || !av) return;
        atom one;
        long changed = 0;
        if (name == S("fontpanelfontname")) {
            // Name, size and face are rebuilt as one atom of a fixed type, so the targets receive
            // that type whatever the global object stores. The colour below is passed on with its
            // own count of atoms.
            atom_setsym(&one, atom_getsym(av));
            changed = fontpanel_applyfont(S(r.attr), 1, &one);
        } else if (name == S("fontpanelfontsize")) {
            atom_setfloat(&one, atom_getfloat(av));
            changed = fontpanel_applyfont(S(r.attr), 1, &one);
        } else if (name == S("fontpanelfontface")) {
            // Only the low eight bits of the face are kept: 257 (0x101) becomes 1.
            atom_setlong(&one, atom_getlong(av) & 0xff);
            changed = fontpanel_applyfont(S(r.attr), 1, &one);
        } else if (n > 0) {
            changed = fontpanel_applyfont(S(r.attr), n, av);
        }
        sysmem_freeptr(av);
        if (changed) {
            void **targets = nullptr;
            const long count = fontpanel_gettargets(&targets);
            // The pointer from fontpanel_gettargets leads into the panel's own vector. A target
            // that reacts to the notice may cause the targets to be replaced, so the loop walks a
            // copy.
            const std::vector<void *> copy(targets, targets + count);
            for (void *t : copy)
                if (t) object_method(t, S("fontinfochanged"));
        }
        return;
    }
}

// Three kinds of notice matter: the client being freed, attribute changes of the global object,
// and changes or drags in the client. Notices from other senders are ignored.
void *panel_notify(t_fontpanel *x, symbol *, symbol *msg, void *sender, void *data) {
    void *kiv = kivobject_get();
    if (msg == S("free")) {
        if (sender == x->client) {
            // The targets come from the client and may be freed with it, so both are forgotten
            // together. No detach is needed from an object that is already going away.
            x->client = nullptr;
            x->targets->clear();
        }
    } else if (msg == S("attr_modified") && sender && sender == kiv) {
        symbol *name = attr_name(data);
        if (name == S("activewindow"))
            fontpanel_followwindow(object_attr_getobj(kiv, S("activewindow")));
        else
            apply_from_kiv(kiv, name);
    } else if (sender && sender == x->client) {
        // Changes during a drag are skipped. The "enddrag" notice below clears the flag and then
        // reads the targets once, so the final state is still picked up.
        if (msg == S("attr_modified") && !x->dragging) {
            symbol *name = attr_name(data);
            // A view telling a change of many boxes box by box: the last notice has them all.
            const bool more = name == S("selectedboxes") && zgetfn(sender, S("selectionnoticesfollow")) &&
                              object_method(sender, S("selectionnoticesfollow"));
            if ((name == S("fonttarget") || name == S("selectedboxes") || name == S("editbox")) && !more)
                refresh_targets(x);
        } else if (msg == S("startdrag")) {
            x->dragging = 1;
        } else if (msg == S("enddrag")) {
            x->dragging = 0;
            refresh_targets(x);
        }
    }
    return nullptr;
}

t_fontpanel *panel() { return static_cast<t_fontpanel *>(fontpanel_getshared()); }

// Looks the object's class name up among the classes registered under "box". Null is not a box.
bool is_box(void *o) {
    return o && class_findbyname(S("box"), object_classname(o)) != nullptr;
}

// Compares the count first and then the atoms one by one; three stored atoms against four new ones
// differ without a look at the values. An attribute that can't be read counts as different, so
// fontpanel_applyfont still tries to set it.
bool same_value(void *target, symbol *attr, long argc, const atom *argv) {
    long n = 0;
    atom *have = nullptr;
    if (object_attr_getvalueof(target, attr, &n, &have) != KIV_ERR_NONE || !have) return false;
    bool same = n == argc;
    for (long i = 0; same && i < n; ++i) same = atom_isequal(&have[i], &argv[i]) != 0;
    sysmem_freeptr(have);
    return same;
}

}  // namespace

void *fontpanel_getshared() {
    if (g_panel) return g_panel;
    // The class is registered once and survives fontpanel_reset_for_tests, which drops only the
    // object.
    if (!g_class) {
        g_class = class_new("fontpanel", nullptr, as_method(&panel_free), long(sizeof(t_fontpanel)), nullptr, 0);
        class_addmethod(g_class, as_method(&panel_set), "set", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&panel_show), "show", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&panel_hide), "hide", atomtype_cant, 0);
        class_addmethod(g_class, as_method(&panel_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), g_class);
    }
    auto *x = static_cast<t_fontpanel *>(object_alloc(g_class));
    x->targets = new std::vector<void *>();
    x->client = nullptr;
    x->dragging = 0;
    x->targetschanged = 0;
    x->filtered = nullptr;
    short folder = 0;
    const bool found = preferences_path(nullptr, 1, &folder) == 0;
    // Without a preferences folder no read is tried and both lists start empty.
    x->recent = read_list(kRecentFile, folder, found);
    x->favorites = read_list(kFavoriteFile, folder, found);
    // This is stored before the panel attaches to the global object: panel_notify reaches the
    // panel through fontpanel_getshared, which would make a second one while g_panel is still
    // null.
    g_panel = x;
    if (void *kiv = kivobject_get()) object_attach_byptr_register(x, kiv, S("nobox"));
    return x;
}

void fontpanel_setclient(void *client, bool readtargets) {
    t_fontpanel *x = panel();
    if (client == x->client) return;
    // An inspector of the current targets keeps them.
    if (x->client && client) {
        // The owner is handed the number of targets and their array. A nonzero answer leaves both
        // client and targets as they are, so opening an inspector on the selection doesn't take
        // the selection away from the panel.
        if (void *owner = object_attr_getobj(client, S("owner"))) {
            if (object_method(owner, S("matchinspectees"), reinterpret_cast<void *>(long(x->targets->size())),
                              x->targets->data()))
                return;
        }
    }
    // The old client is detached before the new one is judged, so its later notices no longer
    // reach panel_notify whichever branch follows.
    if (x->client) object_detach_byptr(x, x->client);
    // No client at all also empties the targets, while an object refused by the test below only
    // clears the client and leaves the targets in place.
    if (!client) {
        x->client = nullptr;
        x->targets->clear();
        return;
    }
    if (object_classname(client) != S("patcherview") && !object_attr_getlong(client, S("fontpanel_isclientwindow"))) {
        x->client = nullptr;
        return;
    }
    x->client = client;
    object_attach_byptr_register(x, client, S("nobox"));
    if (readtargets) refresh_targets(x);
}

void fontpanel_followwindow(void *window) {
    // Without a window the client becomes null, which empties the targets.
    fontpanel_setclient(window ? object_method(window, S("getassoc")) : nullptr, true);
}

void fontpanel_settargets(long count, const atom *targets) {
    t_fontpanel *x = panel();
    std::vector<void *> next;
    // A non-object atom becomes a null entry instead of being left out, so positions and count
    // match the atoms given. Code that walks the targets must therefore test for null.
    for (long i = 0; i < count; ++i)
        next.push_back(atom_gettype(&targets[i]) == atomtype_obj ? atom_getobj(&targets[i]) : nullptr);
    // The comparison includes the order: A, B followed by B, A is a change. An equal list returns
    // before targetschanged is set, so repeated refreshes of one selection don't start a new entry
    // in the recent fonts.
    if (next == *x->targets) return;
    *x->targets = std::move(next);
    x->targetschanged = 1;
}

long fontpanel_gettargets(void ***targets) {
    t_fontpanel *x = panel();
    // The array belongs to the panel and is valid only until the targets are next replaced. Copy
    // it before calling anything that can change them.
    if (targets) *targets = x->targets->data();
    return long(x->targets->size());
}

void fontpanel_addrecent(symbol *name) {
    if (!name || !name->name[0]) return;
    t_fontpanel *x = panel();
    // A name already in the list keeps its place and leaves targetschanged alone. With A in the
    // list and new targets, adding B appends it and clears the flag; adding C for the same targets
    // then deletes B, leaving A, C.
    if (!dictionary_hasentry(x->recent, name)) {
        if (!x->targetschanged) {
            const std::vector<symbol *> keys = keys_of(x->recent);
            if (!keys.empty()) dictionary_deleteentry(x->recent, keys.back());
        }
        dictionary_appendsym(x->recent, name, S(""));
        x->targetschanged = 0;
    }
    std::vector<symbol *> keys = keys_of(x->recent);
    // Deletes from the oldest end until 20 names are left. With 22 keys the loop runs for i = 0
    // and 1 and stops at i = 2, where 22 - 2 is no longer above the limit.
    for (size_t i = 0; long(keys.size() - i) > kRecentLimit; ++i) dictionary_deleteentry(x->recent, keys[i]);
}

void fontpanel_addfavorite(symbol *name) {
    if (!name || !name->name[0]) return;
    t_fontpanel *x = panel();
    if (!dictionary_hasentry(x->favorites, name)) dictionary_appendsym(x->favorites, name, S(""));
}

dictionary *fontpanel_getrecentfonts(long filtered) {
    t_fontpanel *x = panel();
    if (!filtered) return x->recent;
    // The filtered copy belongs to the panel and is rebuilt at each filtered call, so a result
    // from an earlier one must not be used afterwards.
    if (x->filtered) object_free(x->filtered);
    x->filtered = dictionary_new();
    for (symbol *name : keys_of(x->recent)) {
        symbol *family = nullptr;
        // The test is on the family alone, so "Lato Bold" stays in the list when Lato is
        // installed.
        fontpanel_splitname(name, &family, nullptr);
        if (jfont_family_exists(family->name)) dictionary_appendsym(x->filtered, name, S(""));
    }
    return x->filtered;
}

dictionary *fontpanel_getfavoritefonts() { return panel()->favorites; }

void fontpanel_savefontfiles() {
    // If the panel was never used, this makes it and so reads both files before they are written.
    t_fontpanel *x = panel();
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0) return;
    dictionary_write(x->recent, kRecentFile, folder);
    dictionary_write(x->favorites, kFavoriteFile, folder);
}

bool fontpanel_getcommonfont(CommonFont &out) {
    t_fontpanel *x = panel();
    out = CommonFont{};
    // The first target is the reference for the others, so a null first target gives no common
    // font even if later ones are valid.
    if (x->targets->empty() || !x->targets->front()) return false;
    void *first = x->targets->front();
    out.name = object_attr_getsym(first, S("fontname"));
    out.face = object_attr_getlong(first, S("fontface"));
    out.size = object_attr_getfloat(first, S("fontsize"));
    out.fixedwidth = object_attr_getlong(first, S("fontpanel_isfixedwidth"));
    // Stops early once name, face and size have all been found to differ (1 + 2 + 4 = 7). Sizes
    // 12, 12 and 14 with equal names and faces give 4.
    for (size_t i = 1; i < x->targets->size() && out.differ != 7; ++i) {
        void *t = (*x->targets)[i];
        if (!t) continue;
        if (object_attr_getsym(t, S("fontname")) != out.name) out.differ |= 1;
        if (object_attr_getlong(t, S("fontface")) != out.face) out.differ |= 2;
        const double size = object_attr_getfloat(t, S("fontsize"));
        if (!(size == out.size)) out.differ |= 4;  // NaN counts as different
    }
    return out.name && out.name->name[0];
}

long fontpanel_applyfont(symbol *attr, long argc, atom *argv) {
    t_fontpanel *x = panel();
    // Setting an attribute can send notices that replace the panel's targets, so this works on a
    // copy.
    const std::vector<void *> targets = *x->targets;
    // The first target alone decides the route: when it is a box whose patcher has a controller,
    // the whole change goes through that controller as one undo step. Otherwise the targets are
    // set directly, without undo and without comparing values.
    void *first = targets.empty() ? nullptr : targets.front();
    void *patcher = is_box(first) ? jbox_get_patcher(first) : nullptr;
    void *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (controller) {
        std::vector<atom> changed;
        for (void *t : targets) {
            if (!t || same_value(t, attr, argc, argv)) continue;
            atom a;
            atom_setobj(&a, t);
            changed.push_back(a);
        }
        // Returning before the transaction begins avoids an undo step that changes nothing, and
        // the 0 keeps apply_from_kiv from sending "fontinfochanged".
        if (changed.empty()) return 0;
        jpatchercontroller_begintransaction_key(controller, S("changefont"));
        jpatchercontroller_do_setattr(controller, long(changed.size()), changed.data(), attr, 0, argc, argv);
        jpatchercontroller_endtransaction(controller);
        return 1;
    }
    long any = 0;
    for (void *t : targets)
        if (t) {
            object_attr_setvalueof(t, attr, argc, argv);
            any = 1;
        }
    return any;
}

void fontpanel_updatepanel() {
    const FontChooserSeams &chooser = fontpanel_chooser();
    if (!chooser.showing || !chooser.showing()) return;
    CommonFont font;
    if (!fontpanel_getcommonfont(font)) return;
    // The font is recorded before the test for setfont, so a chooser that is showing but has no
    // such function still adds to the recent fonts.
    fontpanel_addrecent(font.name);
    if (!chooser.setfont) return;
    symbol *family = nullptr, *style = nullptr;
    fontpanel_splitname(font.name, &family, &style);
    // A part that differs among the targets is passed as blank or 0.0 rather than as the first
    // target's value. A mask of 5 blanks family and size but still passes the style.
    chooser.setfont((font.differ & 1) ? S("") : family, (font.differ & 2) ? S("") : style,
                    (font.differ & 4) ? 0.0 : font.size, font.fixedwidth);
}

void fontpanel_splitname(symbol *name, symbol **family, symbol **style) {
    const juce::String full = kiv::utf8_string(name ? name->name : "");
    juce::String named;
    jfont_map_family(full, &named);
    juce::String fam = full;
    // The style is cut off only when it ends the name after a space: for "Lato Bold" with the
    // style "Bold", five characters go and "Lato" remains. If the font layer reports a style that
    // isn't at the end of the name, the whole name is the family and the style is empty.
    if (named.isNotEmpty() && full.endsWith(" " + named)) fam = full.dropLastCharacters(named.length() + 1);
    else named = {};
    if (family) *family = gensym(fam.toRawUTF8());
    if (style) *style = gensym(named.toRawUTF8());
}

bool fontpanel_isfixedwidth(const char *family) {
    const juce::Font f = jfont_make(family, 0, 0, 24);
    const float narrow = f.getStringWidthFloat("iiiiiiiiii"), wide = f.getStringWidthFloat("WWWWWWWWWW");
    // The tolerance of 0.5 applies to ten glyphs, so it allows 0.05 for one. The test above zero
    // rejects a font that measures no width, which would otherwise pass as equal.
    return narrow > 0 && std::abs(narrow - wide) < 0.5f;
}

FontChooserSeams &fontpanel_chooser() {
    // Both functions start out null, so fontpanel_updatepanel does nothing until a chooser fills
    // them in.
    static FontChooserSeams seams;
    return seams;
}

namespace {

// Shared by the getters below: makes room for one atom and sets the count, or fails when a pointer
// is null or the allocation fails.
kiv_err one_atom(long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    *ac = 1;
    return KIV_ERR_NONE;
}
kiv_err get_fonttarget_self(void *x, void *, long *ac, atom **av) {
    if (one_atom(ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // A client with this getter is its own single target when refresh_targets reads it.
    atom_setobj(*av, x);
    return KIV_ERR_NONE;
}
kiv_err get_isclientwindow(void *, void *, long *ac, atom **av) {
    if (one_atom(ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // This answer is what lets fontpanel_setclient accept an object that is not a patcher view.
    atom_setlong(*av, 1);
    return KIV_ERR_NONE;
}

// "showfontpanel": the object's font targets go to the panel, with the object
// as the client, and the Fonts window opens.
void *cmd_showfontpanel(void *x, symbol *, void *, void *, void *) {
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x, S("fonttarget"), &n, &av) != KIV_ERR_NONE) n = 0;
    void *panel = fontpanel_getshared();
    // The targets are set before the window is shown. The count travels as a pointer-sized
    // argument and arrives as the long that panel_set declares; the atoms are freed only after it
    // has copied their objects.
    object_method(panel, S("set"), reinterpret_cast<void *>(n), av, x);
    object_method(panel, S("show"));
    if (av) sysmem_freeptr(av);
    return reinterpret_cast<void *>(1);
}
void *cmd_hidefontpanel(void *, symbol *, void *, void *, void *) {
    object_method(fontpanel_getshared(), S("hide"));
    return reinterpret_cast<void *>(1);
}
long en_always(void *, symbol *) { return 1; }

}  // namespace

void fontpanel_class_addattributes(class_record *c) {
    if (!c) return;
    struct Row {
        const char *name, *type;
        attr_getter get;
    };
    const Row rows[] = {{"fonttarget", "object", &get_fonttarget_self},
                        {"fontname", "symbol", nullptr},
                        {"fontface", "char", nullptr},
                        {"fontsize", "float64", nullptr},
                        {"fontcolor", "float64", nullptr},
                        {"fontpanel_isclientwindow", "char", &get_isclientwindow},
                        {"fontpanel_isfixedwidth", "char", nullptr}};
    for (const Row &r : rows) {
        // Attributes are only filled in where missing, so a class that keeps its font in its own
        // record must declare those attributes before calling this.
        if (class_attr_get(c, S(r.name))) continue;
        // The rows with a getter compute their value, so setting them is closed off. The others
        // are plain attributes that can be set.
        const long flags = r.get ? ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER : 0;
        class_addattr(c, attribute_new(r.name, S(r.type), flags, r.get ? as_method(r.get) : nullptr, nullptr));
    }
    class_addcommand(c, as_method(&cmd_showfontpanel), as_method(&en_always), nullptr, S("showfontpanel"));
    class_addcommand(c, as_method(&cmd_hidefontpanel), as_method(&en_always), nullptr, S("hidefontpanel"));
}

void fontpanel_setobjectfont(void *x, symbol *name, double size, long face) {
    if (!x) return;
    // The attributes are set before the panel is updated, because the update reads the font back
    // from the target.
    object_attr_setsym(x, S("fontname"), name ? name : S(""));
    object_attr_setfloat(x, S("fontsize"), size);
    object_attr_setlong(x, S("fontface"), face);
    // No panel made yet: it has no targets (and is not made for this).
    if (g_panel && g_panel->targets->size() == 1 && g_panel->targets->front() == x) fontpanel_updatepanel();
}

void fontpanel_getobjectfont(void *x, symbol **name, double *size, long *face) {
    // The attribute is looked up before it is read, so an object without it gives the default.
    // Each result pointer may be null when the caller doesn't need that part.
    if (name) *name = x && object_attr_get(x, S("fontname")) ? object_attr_getsym(x, S("fontname")) : nullptr;
    if (size) *size = x && object_attr_get(x, S("fontsize")) ? object_attr_getfloat(x, S("fontsize")) : 0.0;
    if (face) *face = x && object_attr_get(x, S("fontface")) ? long(object_attr_getlong(x, S("fontface"))) : 0;
}

void fontpanel_install() {
    FontListSeams &lists = dataview_fontlists();
    lists.recent = [](bool fixedWidthOnly) {
        std::vector<symbol *> out;
        // Starts from the filtered list, so fonts that aren't installed are gone before widths are
        // measured. The measurement uses the family without its style.
        for (symbol *name : keys_of(fontpanel_getrecentfonts(1))) {
            symbol *family = nullptr;
            fontpanel_splitname(name, &family, nullptr);
            if (!fixedWidthOnly || fontpanel_isfixedwidth(family->name)) out.push_back(name);
        }
        return out;
    };
    lists.favorites = [] { return keys_of(fontpanel_getfavoritefonts()); };
    lists.addfavorite = [](symbol *name) { fontpanel_addfavorite(name); };
    // Only a function is handed over here; the panel itself is made when that function is first
    // called.
    dataview_setfontpanel([] { return fontpanel_getshared(); });
}

void fontpanel_reset_for_tests() {
    if (g_panel) {
        // Both detaches come before the free, since a later notice would otherwise be delivered to
        // freed memory.
        if (g_panel->client) object_detach_byptr(g_panel, g_panel->client);
        if (void *kiv = kivobject_get()) object_detach_byptr(g_panel, kiv);
        object_free(g_panel);
    }
    g_panel = nullptr;
}

}  // namespace kiv
