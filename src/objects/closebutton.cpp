// The `closebutton` box: a small disc with a cross, one CloseButton per
// patcher view; a click tells the objects attached to the box "mousedown".
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <map>
#include <memory>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "objects/closebutton.h"

namespace kiv {

namespace {

// Gives each view of the box its own JUCE button and turns clicks into a notification. When a view
// is made, the box builds a button, offers it to the view and records it in a map keyed by that
// view; freeing the view or the box deletes it. A click travels from the JUCE listener through the
// box's "click" message to object_notify. The colours live in the box, and the buttons read them
// back as attributes when they paint.
symbol *S(const char *s) { return gensym(s); }

// The struct comes from object_alloc by a cast, with no C++ constructor run here, so the map is
// held by pointer and made with new.
struct t_closebutton {
    jbox box;
    CloseButton *button;  // the newest view's
    std::map<void *, CloseButton *> *buttons;  // owned, one per view: a view only shows its button
    jrgba bgcolor, color;
};

class_record *g_class = nullptr;

// The array starts at zero, so a colour that the lookup leaves unwritten comes out as transparent
// black.
jrgba theme(const char *name) {
    double on[4] = {0, 0, 0, 0};
    jcolor_getcolor(S(name), on, nullptr);
    return jrgba{on[0], on[1], on[2], on[3]};
}

}  // namespace

// Sends the box "click" when the button is clicked.
class CloseButtonBoxListener : public juce::Button::Listener {
public:
    explicit CloseButtonBoxListener(void *box) : box_(box) {}
    void buttonClicked(juce::Button *) override {
        if (box_) object_method(box_, S("click"));
    }
    void buttonStateChanged(juce::Button *) override {}
    void *box() const { return box_; }

private:
    void *box_;
};

CloseButton::CloseButton(void *box) : juce::Button({}), listener_(std::make_unique<CloseButtonBoxListener>(box)) {
    // These three settings keep a click from taking keyboard focus or raising the button above its
    // sibling components.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    addListener(listener_.get());
}

CloseButton::~CloseButton() {
    // Detached before it is destroyed: the Button base is torn down after this body and holds only
    // a raw pointer to the listener.
    removeListener(listener_.get());
    listener_.reset();
}

// Returns the two diagonals, inset by 0.3 of the width on both axes. At 13 by 13 the inset is 3.9,
// so the strokes run from (3.9, 3.9) to (9.1, 9.1) and from (9.1, 3.9) to (3.9, 9.1).
std::pair<juce::Line<float>, juce::Line<float>> CloseButton::cross(float w, float h) {
    const float c = 0.3f * w;
    return {{c, c, w - c, h - c}, {w - c, c, c, h - c}};
}

void CloseButton::paintButton(juce::Graphics &g, bool, bool) {
    jrgba disc, mark;
    // With a box, the colours are fetched by attribute name at each paint, so a changed value
    // shows the next time the button is drawn. Without one, the button uses the same theme colours
    // that closebutton_new gives a box as defaults.
    if (listener_ && listener_->box()) {
        object_attr_getjrgba(listener_->box(), S("bgcolor"), &disc);
        object_attr_getjrgba(listener_->box(), S("color"), &mark);
    } else {
        disc = theme("toolbar_enabled_off");
        mark = theme("toolbar_background_active");
    }
    const float w = float(getWidth()), h = float(getHeight());
    g.setColour(jrgba_to_juce(disc));
    g.fillEllipse(0, 0, w, h);
    g.setColour(jrgba_to_juce(mark));
    const auto [a, b] = cross(w, h);
    g.drawLine(a, 1.0f);
    g.drawLine(b, 1.0f);
}

namespace {

void *closebutton_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_closebutton *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->button = nullptr;
    x->buttons = new std::map<void *, CloseButton *>;
    // The defaults go in before attr_dictionary_process, so colours in the dictionary override
    // them.
    x->bgcolor = theme("toolbar_enabled_off");
    x->color = theme("toolbar_background_active");
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void closebutton_free(t_closebutton *x) {
    // The buttons go before jbox_free because each one points back to this box and reads its
    // colours when painting. Deleting a JUCE component also takes it out of its parent.
    for (auto &[view, b] : *x->buttons) delete b;
    delete x->buttons;
    x->buttons = nullptr;
    x->button = nullptr;
    jbox_free(&x->box);
}

// Does nothing for a view with no entry. If the deleted button was the newest, x->button becomes
// null rather than falling back to another view's button.
void drop_button(t_closebutton *x, void *view) {
    auto it = x->buttons->find(view);
    if (it == x->buttons->end()) return;
    if (x->button == it->second) x->button = nullptr;
    delete it->second;
    x->buttons->erase(it);
}

void *m_freepatcherview(t_closebutton *x, void *view) {
    drop_button(x, view);
    return nullptr;
}

void *m_notify(t_closebutton *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// Answers both visibility messages: a button lasts from newpatcherview to freepatcherview, whether
// or not its view is showing.
void *m_nothing(t_closebutton *) { return nullptr; }

void *m_newpatcherview(t_closebutton *x, void *view) {
    // Without this, the map assignment below would overwrite the old pointer and leak that button.
    drop_button(x, view);  // a view made where a freed one was
    auto *b = new CloseButton(x);
    b->setVisible(true);
    // A view without this method is skipped, but its button is still recorded and freed later. The
    // cast matters because object_method takes untyped arguments, so the pointer must already be
    // the Component base when it is passed.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(b));
    x->button = b;
    (*x->buttons)[view] = b;
    return nullptr;
}

// Reached from buttonClicked, or by sending the box "click" directly; both give the same
// notification, with no data.
void *m_click(t_closebutton *x) {
    object_notify(x, S("mousedown"), nullptr);
    return nullptr;
}

kiv_err colour_set(t_closebutton *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

void closebutton_install() {
    if (g_class) return;
    class_record *c = class_new("closebutton", as_method(&closebutton_new), as_method(&closebutton_free),
                                long(sizeof(t_closebutton)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_nothing), "patcherview_vis");
    cant(as_method(&m_nothing), "patcherview_invis");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_click), "click");
    const struct {
        const char *name;
        long offset;
    } colours[] = {{"bgcolor", long(offsetof(t_closebutton, bgcolor))}, {"color", long(offsetof(t_closebutton, color))}};
    for (const auto &col : colours) {
        // Each colour is exposed as four doubles starting at its offset, so jrgba must remain four
        // consecutive doubles.
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(col.name), "style", S("symbol"), 0, "rgba");
    }
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 13 13");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
