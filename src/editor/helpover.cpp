// The operator help popup: a speech bubble under an operator's box in a
// code-generation patcher, showing the operator's name as a link and its
// description, with a button that opens the operators' documentation page.
// When the operator has a help patcher of its own ("<set>-<word>.kivhelp"),
// that patcher opens instead and is the constructor's answer.
//   `helpover` (nobox): the controller; its creator (the code-generation
//   engine) passes the owner view, the set name, the box, the operator and the
//   description.
//   `helpoverui` (box): paints the bubble.
// Main thread only; the controller frees itself through a queue element after
// the current event once it is closed or its box or patcher goes.
#include "editor/helpover.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/typedvalue.h"
#include "kiv/xmltree.h"
#include "patcher/loading.h"

namespace kiv::editor {

namespace {

// Builds a small patcher in code, shows it in a popup view and tears both down through one record.
// helpover_new either returns an opened help patcher or makes the record and lets build fill it;
// the popup stays hidden until m_vis places it and creates the view. A click on the link or
// button, the view being hidden, or the loss of the box, patcher or view leads to close, with
// m_notify hearing from the objects the record has attached itself to. helpover_classslot must
// have run first, since helpover_new gives null without g_class.
symbol *S(const char *s) { return gensym(s); }
bool valid(void *o) { return o && object_is_valid(o); }

// The record owns patcher and holderview and frees both in helpover_free. box and ownerview belong
// to others; box is watched and set to null when it is freed. markup and button are objects inside
// patcher, so they go when it goes.
struct t_helpover {
    object_header header;
    void *patcher;
    void *holderview;
    void *box;
    void *ownerview;
    symbol *op;
    symbol *helpname;
    symbol *setname;
    void *markup;
    void *button;
    // Held by pointer because the record comes from object_alloc, not new: helpover_new creates
    // the string and helpover_free deletes it.
    std::string *description;
    bool closing;  // its freeing is queued (after the current event)
};

struct t_helpoverui {
    jbox box;
};

class_record *g_class = nullptr;
class_record *g_uiclass = nullptr;

// Returns a std::string because the name may lie in the local buffer. A null or empty name becomes
// Arial.
std::string system_font() {
    char buf[256] = "";
    const char *f = systemfontname(buf, sizeof buf);
    return f && *f ? f : "Arial";
}

// Looks at each source character once, so the ampersands it writes are not escaped again: a<b
// becomes a&lt;b. Name and description need this because settext puts them into marked-up text.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The line count of the description laid out 184 wide in the system font at
// 11: each change of a character's line position starts a line; at least 2.
long line_count(const std::string &description) {
    jfont *font = jfont_create(system_font().c_str(), 0, 0, 11.0);
    jtextlayout *layout = jtextlayout_create();
    long lines = 0;
    if (font && layout) {
        // 184 is the popup's width of 200 less the markup box's border of 8 on both sides, so the
        // lines wrap here as they do there. Width, border, font and size have to change together
        // with build.
        jtextlayout_set(layout, description.c_str(), font, 0, 0, 184, 1000, 0, 9);
        // Far below a real position, so the first character with a box opens the first line.
        // Positions 0, 0, 13, 13, 26 give 3 lines; characters without a box are skipped.
        double last = -1e300;
        for (long i = 0, n = jtextlayout_getnumchars(layout); i < n; i++) {
            rect r{};
            if (jtextlayout_getcharbox(layout, i, &r) != KIV_ERR_NONE) continue;
            if (r.y != last) {
                lines++;
                last = r.y;
            }
        }
    }
    if (layout) jtextlayout_destroy(layout);
    if (font) jfont_destroy(font);
    return lines < 2 ? 2 : lines;
}

// Gives the height of one text line in the description's font, rounded to a whole number. It is 0
// when the font cannot be made, and build then ends up with a popup height of 32.
double foo_height() {
    jfont *font = jfont_create(system_font().c_str(), 0, 0, 11.0);
    double w = 0, h = 0;
    if (font) {
        jfont_text_measure(font, "foo", &w, &h);
        jfont_destroy(font);
    }
    return std::round(h);
}

void settext(t_helpover *x) {
    char title[256] = "";
    sprintf_tr(title, "%s", "Open Operator Documentation");
    const std::string name = escaped(x->op ? x->op->name : "");
    bool ok = false;
    // When the description has no text node, the raw string is shown instead, markup and all,
    // after escaping.
    std::string plain = helpover_plaindescription(x->description->c_str(), &ok);
    const std::string desc = escaped(ok ? plain : *x->description);
    const std::string text = std::string("<a href=\"doc\" title=\"") + title + "\">" + name + "</a><br /><br />" +
                             desc + "<br />";
    object_method(x->markup, S("prepend2"), const_cast<char *>(text.c_str()));
}

// If the patcher cannot be made, x->patcher stays null and m_vis later does nothing. The markup
// box, the button and the label may each be missing without stopping the rest.
void build(t_helpover *x) {
    dictionary *d = dictionary_new();
    if (!d) return;
    const double r0[4] = {0, 0, 1000, 1000};
    atom a[4];
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], r0[i]);
    dictionary_appendatoms(d, S("defrect"), 4, a);
    const double bg[4] = {1, 1, 1, 0};
    for (int i = 0; i < 4; i++) atom_setfloat(&a[i], bg[i]);
    dictionary_appendatoms(d, S("bgcolor"), 4, a);
    dictionary_appendlong(d, S("presentation"), 0);
    dictionary_appendlong(d, S("boxfadetime"), 0);
    dictionary_appendlong(d, S("noedit"), 1);
    dictionary_appendsym(d, S("toolbarid"), S(""));
    atom pd;
    atom_setobj(&pd, d);
    x->patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &pd);
    object_free(d);
    if (!x->patcher) return;
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);

    const long lines = line_count(*x->description);
    // The extra line counts towards the name above the description. With a line height of 13 and 2
    // lines this is 13 * 3 + 32 = 71; the markup box starts at 16, below the bubble's pointer, and
    // gets the remaining 55.
    const double height = foo_height() * double(lines + 1) + 32;
    const double rect4[4] = {0, 0, 200, height};
    object_attr_setdouble_array(x->patcher, S("rect"), 4, const_cast<double *>(rect4));
    newobject_sprintf(x->patcher, "@kivclass helpoverui @patching_rect %.2f %.2f %.2f %.2f", 0.0, 0.0, 200.0, height);
    cpost("helpover height %.2f\n", height);

    const std::string font = system_font();
    void *mbox = newobject_sprintf(x->patcher,
                                   "@kivclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 @fontname \"%s\" "
                                   "@fontsize 11",
                                   0.0, 16.0, 200.0, height - 16, font.c_str());
    if (mbox) {
        atom b;
        atom_setobj(&b, mbox);
        object_method_typed(x->patcher, S("bringtofront"), 1, &b, nullptr);
        // The text, the listener and the colours go to the object inside the box, not to the box
        // itself.
        x->markup = jbox_get_object(mbox);
    }
    if (x->markup) {
        settext(x);
        // A click on the link comes back to this record as the linkaction message, handled by
        // m_linkaction.
        object_attr_setobj(x->markup, S("listener"), x);
        object_attr_setsym(x->markup, S("listenermessage"), S("linkaction"));
        object_attr_setparse(x->markup, S("textcolor"), "1. 1. 1. 1.");
        object_attr_setparse(x->markup, S("linkcolor"), ".43 .82 1. 1.");
        object_attr_setparse(x->markup, S("linkunderline"), "0");
        object_attr_setparse(x->markup, S("linkbold"), "1");
    }

    char hint[256] = "";
    sprintf_tr(hint, "%s", "Open Zom Documentation");
    void *bbox = newobject_sprintf(x->patcher,
                                   "@kivclass live.button @patching_rect %.2f %.2f %.2f %.2f @hint \"%s\" "
                                   "@activebgcolor .62 .66 .74 1.",
                                   182.0, 20.0, 13.0, 13.0, hint);
    void *label = newobject_sprintf(x->patcher,
                                    "@kivclass comment @patching_rect %.2f %.2f %.2f %.2f @fontname \"Times New Roman "
                                    "bold italic\" @fontsize 10 @textcolor 1. 1. 1. 1. @ignoreclick 1 @text i",
                                    183.0, 18.0, 13.0, 13.0);
    // The label comes last so that its letter lies over the button; with ignoreclick set, it is
    // not meant to take the clicks itself. Markup was raised earlier, which leaves the helpoverui
    // bubble behind them all.
    for (void *b : {bbox, label}) {
        if (!b) continue;
        atom at;
        atom_setobj(&at, b);
        object_method_typed(x->patcher, S("bringtofront"), 1, &at, nullptr);
    }
    if (bbox) {
        x->button = jbox_get_object(bbox);
        // Attaching lets m_notify hear the button's "modified" message, which is how a press opens
        // the documentation.
        object_attach_byptr_register(x, x->button, S("nobox"));
    }
    object_attach_byptr_register(x, x->patcher, S("nobox"));
}

void *free_later(void *x, symbol *, long, atom *) {
    object_free(x);
    return nullptr;
}

// The record is freed on the main thread after the current event (a queued
// call on a freed target is dropped, so a second close changes nothing).
void close(t_helpover *x) {
    // Closing can be asked for twice, for instance by a link click and then by the view being
    // hidden. The flag is not cleared again, so one free is queued.
    if (x->closing) return;
    x->closing = true;
    defer_low(x, as_method(&free_later), nullptr, 0, nullptr);
}

void *show_doc_later(void *kiv, symbol *, short argc, atom *argv) {
    // Checked again because the target may have been freed between queuing and this call.
    if (valid(kiv)) object_method_typed(kiv, S("showdoc"), argc, argv, nullptr);
    return nullptr;
}

void open_documentation(t_helpover *x) {
    // Closing first is fine because it merely queues the freeing; x->helpname can still be read
    // below.
    close(x);
    void *kiv = S("kiv")->thing;
    if (!kiv) return;
    atom a[3];
    short n = 1;
    atom_setsym(&a[0], S("zom_common_operators.kivvig.xml"));
    // Without a help name the message has one argument, the page file. With one it has three: the
    // file, an empty symbol and the help name.
    if (x->helpname && x->helpname != S("")) {
        atom_setsym(&a[1], S(""));
        atom_setsym(&a[2], x->helpname);
        n = 3;
    }
    defer_low(kiv, as_method(&show_doc_later), nullptr, n, a);
}

// Detaches from each object before freeing it, so that its free message does not come back to a
// record that is itself going away. The view is freed before the patcher it shows. Each pointer is
// tested first, because its object may already be gone.
void helpover_free(t_helpover *x) {
    if (valid(x->box)) object_detach_byptr(x, x->box);
    if (valid(x->button)) object_detach_byptr(x, x->button);
    void *patcher = x->patcher;
    if (valid(patcher)) object_detach_byptr(x, patcher);
    x->patcher = nullptr;
    if (valid(x->holderview)) {
        object_detach_byptr(x, x->holderview);
        object_free(x->holderview);
    }
    x->holderview = nullptr;
    if (valid(patcher)) object_free(patcher);
    delete x->description;
}

void *helpover_new(void *ownerview, symbol *setname, void *box, symbol *op, const char *description) {
    if (!g_class) return nullptr;
    void *target = box ? jbox_get_object(box) : nullptr;
    if (!target) target = box;
    method helpname = target ? object_getmethod(target, S("helpname")) : nullptr;
    // Tried before a record exists, so nothing has to be undone when a help patcher opens. The
    // returned object is then not a helpover and must not be passed to accessors such as
    // helpover_markup, which cast without checking.
    if (void *opened = helpover_openoperatorhelp(setname, op)) return opened;
    symbol *hname = S("");
    if (helpname) {
        char buf[256] = "";
        // The box's helpname function writes straight into this buffer without being told its
        // size, so a name must fit in 256 bytes with its terminator. An empty answer leaves hname
        // empty.
        helpname(target, buf);
        if (buf[0]) hname = S(buf);
    }
    auto *x = static_cast<t_helpover *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = x->holderview = x->markup = x->button = nullptr;
    x->box = box;
    x->ownerview = ownerview;
    x->op = op ? op : S("");
    x->helpname = hname;
    x->setname = setname ? setname : S("");
    x->description = new std::string(description ? description : "");
    x->closing = false;
    // Attached so that m_notify learns when the box is freed and closes the popup.
    if (box) object_attach_byptr_register(x, box, S("nobox"));
    build(x);
    return x;
}

void *m_vis(t_helpover *x) {
    // Does nothing without a patcher or while a view already exists, so a repeated vis does not
    // create a second one.
    if (!valid(x->patcher) || valid(x->holderview)) return nullptr;
    rect br{};
    if (x->box) {
        // The box has separate rectangles for the two modes, and the one the owner view currently
        // shows decides where the popup goes. Without a box the rectangle stays zero.
        if (x->ownerview && patcherview_get_presentation(x->ownerview))
            jbox_get_presentation_rect(x->box, &br);
        else
            jbox_get_patching_rect(x->box, &br);
    }
    double pr[4] = {0, 0, 200, 100};
    {
        long n = 4;
        double *p = pr;
        object_attr_getdouble_array(x->patcher, S("rect"), n, p);
    }
    const double cx = helpover_canvasx(br.x, br.width, pr[2]);
    const double cy = helpover_canvasy(br.y, br.height);
    // The canvas position stands in for the screen position when the owner view has no
    // canvastoscreen function.
    int32_t sx = int32_t(cx), sy = int32_t(cy);
    if (x->ownerview) {
        using c2s = long (*)(void *, double, double, int32_t *, int32_t *);
        if (method m = object_getmethod(x->ownerview, S("canvastoscreen")))
            reinterpret_cast<c2s>(m)(x->ownerview, cx, cy, &sx, &sy);
    }
    // Screen position with the size build gave the patcher. The same rectangle is set on the
    // patcher now and on the view once it exists.
    double r[4] = {double(sx), double(sy), pr[2], pr[3]};
    object_attr_setdouble_array(x->patcher, S("rect"), 4, r);

    dictionary *vd = dictionary_new();
    if (vd) {
        dictionary_appendlong(vd, S("autodismiss"), 1);
        dictionary_appendlong(vd, S("followownerview"), 1);
        dictionary_appendfloat(vd, S("borderthickness"), 0.0);
        dictionary_appendfloat(vd, S("bordercornersize"), 2.0);
        dictionary_appendlong(vd, S("candragbackground"), 0);
        if (x->ownerview) dictionary_appendobject_flags(vd, S("ownerview"), x->ownerview, ownflag_notowned);
    }
    atom args[3];
    atom_setobj(&args[0], x->patcher);
    atom_setsym(&args[1], S("jpopupholder"));
    atom_setobj(&args[2], vd);
    x->holderview = object_new_typed(S("nobox"), S("patcherview"), vd ? 3 : 2, args);
    if (vd) object_free(vd);
    if (!x->holderview) return nullptr;
    object_attr_setobj(x->holderview, S("owner"), x);
    // Attached before the view is made visible, so that its later hiding or freeing reaches
    // m_notify.
    object_attach_byptr_register(x, x->holderview, S("nobox"));
    object_attr_setlong(x->holderview, S("visible"), 1);
    object_attr_setdouble_array(x->holderview, S("rect"), 4, r);
    return nullptr;
}

void *m_invis(t_helpover *x) {
    close(x);
    return nullptr;
}

void *m_isvisible(t_helpover *x) {
    return reinterpret_cast<void *>(
        intptr_t(valid(x->holderview) && object_attr_getlong(x->holderview, S("visible")) ? 1 : 0));
}

void *m_linkaction(t_helpover *x, symbol *, long, atom *) {
    open_documentation(x);
    return nullptr;
}

// Tells the senders apart by pointer. A freed object's pointer is set to null before close, so the
// queued helpover_free no longer touches it; a freed patcher takes button and markup with it.
void *m_notify(t_helpover *x, symbol *, symbol *msg, void *sender, void *data) {
    if (sender && sender == x->box) {
        if (msg == S("free")) {
            x->box = nullptr;
            close(x);
        }
    } else if (sender && sender == x->patcher) {
        if (msg == S("free")) {
            x->patcher = nullptr;
            x->button = nullptr;
            x->markup = nullptr;
            close(x);
        }
    } else if (sender && sender == x->button) {
        if (msg == S("modified")) open_documentation(x);
    } else if (sender && sender == x->holderview) {
        if (msg == S("free")) {
            x->holderview = nullptr;
            close(x);
        } else if (msg == S("attr_modified") && data) {
            symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
            // Reacts to the visible attribute turning 0, so dismissing the popup also frees the
            // record.
            if (name == S("visible") && !object_attr_getlong(x->holderview, S("visible"))) close(x);
        }
    }
    return nullptr;
}

// ---- helpoverui ----

void *ui_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_helpoverui *>(object_alloc(g_uiclass));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void ui_free(t_helpoverui *x) { jbox_free(&x->box); }

void *ui_paint(t_helpoverui *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    // The body starts 16 below the top and the pointer's tip is at the top middle, under the
    // centre of the operator's box as helpover_canvasx places it.
    jgraphics_bubble(g, 0, 16, r.width, r.height - 16, 7, r.width / 2, 0, 0, 0.5, 16);
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, r.height);
    if (p) {
        const double stops[4][2] = {{0, 0.42}, {0.5, 0.36}, {0.65, 0.26}, {1, 0.16}};
        for (const auto &s : stops) jgraphics_pattern_add_color_stop_rgba(p, s[0], s[1], s[1], s[1], 1);
        jgraphics_set_source(g, p);
        // Keeps the bubble's path so that the stroke below can outline the same shape.
        jgraphics_fill_preserve(g);
        jgraphics_pattern_destroy(p);
    }
    jgraphics_set_source_rgba(g, 0.25, 0.25, 0.25, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_stroke(g);
    return nullptr;
}

void *ui_notify(t_helpoverui *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

}  // namespace

// Operators such as / or < cannot be used freely in file names, hence the words. The result is a
// table string or the symbol's own name, so the caller must not free it; a null operator gives an
// empty string.
const char *zomoperator_filename(symbol *op) {
    static const char *const table[][2] = {{"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"},
                                           {"%", "mod"},  {">", "gt"},    {"<", "lt"},    {"==", "eq"},
                                           {"!=", "noteq"}, {"<=", "lte"}, {">=", "gte"}};
    const char *name = op ? op->name : "";
    for (const auto &row : table)
        if (std::strcmp(row[0], name) == 0) return row[1];
    return name;
}

void *helpover_openoperatorhelp(symbol *setname, symbol *op) {
    char name[2048];
    // Set "abc" and operator ">=" give "abc-gte.kivhelp".
    std::snprintf(name, sizeof name, "%s-%s.kivhelp", setname ? setname->name : "", zomoperator_filename(op));
    path_normalize_nfc(name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return nullptr;
    atom args[9];
    for (int i = 0; i < 9; i++) {
        // Passes the placeholders themselves as arguments: i = 2 gives "#3".
        char arg[4] = {'#', char('1' + i), 0, 0};
        atom_setsym(&args[i], S(arg));
    }
    return nameload_unique(name, 9, args, 1, 1);
}

std::string helpover_plaindescription(const char *description, bool *ok) {
    if (ok) *ok = false;
    // The wrapper gives the parser a single root element even when the description is bare text.
    const std::string wrapped = std::string("<desc>") + (description ? description : "") + "</desc>";
    xmltree_document *doc = xmltree_document_new(nullptr, 0, nullptr);
    if (!doc) return {};
    std::string out;
    xmltree_document_readbuffer(doc, wrapped.c_str(), int32_t(wrapped.size()));
    linklist *nodes = xmltree_document_getelementsbytagname(doc, S("text"));
    long found = 0;
    if (nodes) {
        std::string buf(wrapped.size() + 2, '\0');
        xmltree_textline line{buf.data(), 0, long(buf.size())};
        for (long i = 0, n = linklist_getsize(nodes); i < n; i++) {
            auto *node = static_cast<xmltree_node *>(linklist_getindex(nodes, i));
            if (!node || node->kind != S("text")) continue;
            // Counts a text node even if flattening adds nothing for it, so *ok can be true with
            // an empty result.
            found++;
            xmltree_text_flatten(node, &line);
        }
        // Copies the text out, so the result does not depend on buf or on the document freed
        // below.
        out.assign(line.text, size_t(line.length));
        linklist_chuck(nodes);
    }
    xmltree_document_free(doc);
    if (found == 0) return {};
    if (ok) *ok = true;
    return out;
}

// Box at 100, 40 wide, popup 200 wide: 100 + 20 - 100 = 20. The result is negative for a box near
// the left edge.
double helpover_canvasx(double boxx, double boxwidth, double popupwidth) {
    return boxx + boxwidth / 2 - popupwidth / 2;
}
double helpover_canvasy(double boxy, double boxheight) { return boxy + boxheight + 4; }

void *helpover_markup(void *helpover) { return helpover ? static_cast<t_helpover *>(helpover)->markup : nullptr; }
void *helpover_patcher(void *helpover) { return helpover ? static_cast<t_helpover *>(helpover)->patcher : nullptr; }
void *helpover_holderview(void *helpover) {
    return helpover ? static_cast<t_helpover *>(helpover)->holderview : nullptr;
}
void *helpover_button(void *helpover) { return helpover ? static_cast<t_helpover *>(helpover)->button : nullptr; }
symbol *helpover_helpname(void *helpover) {
    return helpover ? static_cast<t_helpover *>(helpover)->helpname : nullptr;
}

void helpover_classslot() {
    if (g_class) return;
    // The constructor takes plain C arguments instead of atoms, so it is registered with
    // atomtype_cant.
    class_record *c = class_new("helpover", as_method(&helpover_new), as_method(&helpover_free),
                                long(sizeof(t_helpover)), nullptr, atomtype_cant, 0);
    if (!c) return;
    class_addmethod(c, as_method(&m_vis), "vis", 0);
    class_addmethod(c, as_method(&m_invis), "patcherview_invis", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_isvisible), "isvisible", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_linkaction), "linkaction", atomtype_gimme, 0);
    class_register(S("nobox"), c);
    g_class = c;

    class_record *u = class_new("helpoverui", as_method(&ui_new), as_method(&ui_free), long(sizeof(t_helpoverui)),
                                nullptr, atomtype_gimme, 0);
    if (!u) return;
    // Goes with ui_new, which takes its settings from a dictionary argument.
    u->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(u, 0);
    class_addmethod(u, as_method(&ui_paint), "paint", atomtype_cant, 0);
    class_addmethod(u, as_method(&ui_notify), "notify", atomtype_cant, 0);
    class_register(S("box"), u);
    g_uiclass = u;
}

}  // namespace kiv::editor
