// The `caption` object (namespace "nobox"): shows one short text label beside
// a toolbar item or a box ("show") and removes it ("hide"). It holds at most
// one caption; a new "show" replaces the one shown before.
#include "objects/caption.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "views/toolbar.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Keeps one caption container per caption object and acts on it through two messages. "show" turns
// the numbers it is given into a component, hands that to the container and starts it; "hide" asks
// the container to remove it. Creation and release keep g_live in step, so that caption_showing
// can search the live objects. caption_install must run first, because caption_new makes nothing
// while g_class is null.
symbol *S(const char *s) { return gensym(s); }

struct t_caption {
    object_header header;
    views::ToolbarCaptionContainer *container;
};

class_record *g_class = nullptr;
std::set<t_caption *> g_live;  // every caption object, for caption_showing

// A theme colour, transparent black when the theme lacks it.
juce::Colour theme(const char *name) {
    double on[4] = {0, 0, 0, 0};
    jcolor_getcolor(S(name), on, nullptr);
    return jrgba_to_juce(jrgba{on[0], on[1], on[2], on[3]});
}

void *caption_new() {
    auto *x = g_class ? static_cast<t_caption *>(object_alloc(g_class)) : nullptr;
    if (x) {
        x->container = new views::ToolbarCaptionContainer;
        g_live.insert(x);
    }
    return x;
}

// Leaves g_live before the container is deleted, so that caption_showing cannot meet an object
// without one.
void caption_free(t_caption *x) {
    g_live.erase(x);
    delete x->container;
    x->container = nullptr;
}

void *m_show(t_caption *x, void *window, double *area, const char *text, const jrgba *textcolour,
             const jrgba *background, long placement, long edgeline) {
    if (!area || !text) return nullptr;
    // area holds x, y, width and height; int() drops fractions, so 10.9 becomes 10.
    const juce::Rectangle<int> anchor{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
    // Without a window the limit stays an empty rectangle at 0, 0.
    rect w{0, 0, 0, 0};
    if (window) object_attr_get_rect(window, S("windowrect"), &w);
    const juce::Rectangle<int> limit{int(w.x), int(w.y), int(w.width), int(w.height)};
    auto *c = new views::ToolbarCaptionComponent(
        x->container, kiv::utf8_string(text), anchor, int(placement), limit,
        textcolour ? jrgba_to_juce(*textcolour) : theme("toolbar_enabled_off"),
        background ? jrgba_to_juce(*background) : theme("toolbar_background_active"), edgeline != 0);
    x->container->setCaption(c);
    c->start(500);
    return nullptr;
}

void *m_hide(t_caption *x) {
    x->container->removeCaption();
    return nullptr;
}

}  // namespace

juce::Component *caption_shown(void *caption) {
    auto *x = static_cast<t_caption *>(caption);
    return x && x->container ? x->container->getCaption() : nullptr;
}

bool caption_showing(const char *text) {
    for (t_caption *x : g_live)
        if (auto *c = x->container ? x->container->getCaption() : nullptr)
            if (!text || c->getText() == kiv::utf8_string(text)) return true;
    return false;
}

void caption_install() {
    // Registers once; after a failed class_new g_class is still null, so a later call tries again.
    if (g_class) return;
    class_record *c =
        class_new("caption", as_method(&caption_new), as_method(&caption_free), long(sizeof(t_caption)), nullptr, 0);
    if (!c) return;
    // Both handlers are called from code with C arguments, not with typed atoms.
    class_addmethod(c, as_method(&m_show), "show", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_hide), "hide", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv
