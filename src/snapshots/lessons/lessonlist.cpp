// The lessons list and its `lessonlist` box. See lessonlist.h.
#include "snapshots/lessons/lessonlist.h"

#include <algorithm>
#include <cstddef>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/themes.h"
#include "objects/outside/outside.h"
#include "snapshots/lessons/lesson.h"
#include "os/utf8string.h"

namespace kiv::lessons {
namespace {

// Shows the lessons as a scrolling list inside a patcher box. The list component draws rows and
// follows the mouse but stores no lessons: for each row it paints it asks the box, which passes
// the question on to the browser, and clicks travel the same way. The component exists only while
// the box has a view; it is made in list_newpatcherview and deleted when the view or the box goes.
// The browser must be set through its attribute before any rows appear.
symbol *S(const char *t) { return gensym(t); }
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

// track() divides by this to find a row, and the fixed offsets in paintListBoxItem are laid out
// for it, so a change here means changing both.
constexpr int kRowHeight = 100;

// A colour that cannot be looked up becomes transparent, so that part is simply not seen.
juce::Colour theme(const char *name) {
    double on[4] = {0, 0, 0, 0};
    if (jcolor_getcolor(S(name), on, nullptr) != 0) return juce::Colours::transparentBlack;
    return jrgba_to_juce(jrgba{on[0], on[1], on[2], on[3]});
}

juce::Colour status_colour(long state) {
    jrgba c{};
    lesson_statuscolor(state, &c);
    return jrgba_to_juce(c);
}

// Uses the system font's family, or Lato when there is none.
juce::Font ui_font(bool bold, float height) {
    symbol *family = systemfont_getname();
    juce::Font f(kiv::utf8_string(family ? family->name : "Lato"), height,
                 bold ? juce::Font::bold : juce::Font::plain);
    return f;
}

// The defaults make a row paint blank if the owner is gone or fills in nothing. The image and the
// strings are borrowed; nothing here frees them.
struct Row {
    juce::Image *image = nullptr;
    const char *title = "", *description = "", *status = "", *detail = "";
    long state = 0;
    long isnew = 0;
};

// The owner writes through these addresses, so their order and types must match list_getitem and
// the browser's own getitem.
Row ask_row(void *owner, int row) {
    Row r;
    if (valid(owner))
        object_method(owner, S("getitem"), reinterpret_cast<void *>(intptr_t(row)), &r.image, &r.title,
                      &r.description, &r.status, &r.detail, &r.state, &r.isnew);
    return r;
}

}  // namespace

// The round button, centred on the picture at the right of the row: at width 400 it spans 313 to
// 358. track() repeats these numbers for its hit test, so both must change together.
juce::Rectangle<int> lessonlist_buttonbox(int rowWidth) { return {rowWidth - 87, 25, 45, 45}; }

int LessonList::getNumRows() {
    // Exactly 32 bits, as the other side writes through an int32_t pointer; it stays 0 without a
    // valid owner.
    int32_t n = 0;
    if (valid(owner_)) object_method(owner_, S("getitemcount"), &n);
    return n;
}

// The mark of a new lesson: "novel.svg" with its black made red, kept in
// proportion and centred in (9, 8, 25, 25); nothing when the picture is missing.
static void draw_novel_mark(juce::Graphics &g, int W, int H) {
    t_jsvg *svg = nullptr;
    if (jsvg_load_cached(S("novel.svg"), &svg) != 0 || !svg) return;
    jsvg_draw_recoloured_fitted(g, W, H, svg, jrgba{1, 0, 0, 1}, rect{9, 8, 25, 25});
}

void LessonList::paintListBoxItem(int row, juce::Graphics &g, int W, int H, bool) {
    // Remembered for track(), which needs the painted width to find the button.
    rowWidth = W;
    g.setColour(theme(row % 2 ? "lessonbrowser_row1_background" : "lessonbrowser_row2_background"));
    g.fillRect(0, 0, W, H);
    Row r = ask_row(owner_, row);
    const juce::Colour text = theme("patcherbrowser_results_textcolor");
    // Text ends 10 before the picture, which starts at W - 130: at width 400 that is 260.
    const int T = W - 140;
    // The title of a new lesson moves right to clear the mark, which ends at 34.
    const int x0 = r.isnew ? 37 : 17;
    if (r.isnew) draw_novel_mark(g, W, H);
    g.setColour(text);
    g.setFont(ui_font(true, 13));
    g.drawText(kiv::utf8_string(r.title), x0, 10, T - x0, 20, juce::Justification::centredLeft, true);
    g.setFont(ui_font(false, 13));
    g.drawFittedText(kiv::utf8_string(r.description), 17, 30, T - 17, 40, juce::Justification::centredLeft, 3,
                     1.0f);
    juce::AttributedString status;
    const bool bold = r.state == 1 || r.state == 2 || r.state == 3 || r.state == 5;
    status.append(kiv::utf8_string(r.status), ui_font(bold, 13), status_colour(r.state));
    // The detail is optional: null and empty both leave the status alone on its line.
    if (r.detail && *r.detail) {
        status.append("  ", ui_font(false, 13), text);
        status.append(kiv::utf8_string(r.detail), ui_font(false, 13), text);
    }
    status.setJustification(juce::Justification::centredLeft);
    status.setWordWrap(juce::AttributedString::none);
    status.draw(g, juce::Rectangle<float>(17, 70, float(T - 17), 20));
    if (r.image && r.image->isValid())
        g.drawImage(*r.image, W - 130, 0, 130, H, 0, 0, r.image->getWidth(), r.image->getHeight());
    // The button shows only on the row under the mouse, and not in state 5.
    if (row == hoverRow && r.state != 5) {
        const float cx = float(W - 65);
        const auto box = lessonlist_buttonbox(W).toFloat();
        // Turns the opacity into a byte: 0.9 gives 230 when the mouse is over the button, 0.64
        // gives 163 otherwise.
        g.setColour(juce::Colours::white.withAlpha(juce::uint8((overButton ? 0.9 : 0.64) * 255.996)));
        g.fillEllipse(box);
        g.setColour(juce::Colour(0xff555555));
        g.drawEllipse(box, 5.0f);
        juce::Path tri;
        // State 4 gets a triangle pointing down, the other states one pointing right.
        if (r.state == 4)
            tri.addTriangle(cx - 12, 42, cx, 58, cx + 12, 42);
        else
            tri.addTriangle(cx - 5, 38, cx + 12, 48, cx - 5, 58);
        g.fillPath(tri);
    }
}

LessonListComponent::LessonListComponent(void *owner) : model_(owner), list_({}, &model_) {
    list_.setRowHeight(kRowHeight);
    list_.setColour(juce::ListBox::backgroundColourId, juce::Colour(0));
    addAndMakeVisible(list_);
    // The second argument also brings in events from the list's nested row components, which would
    // otherwise keep them to themselves.
    list_.addMouseListener(this, true);
}

LessonListComponent::~LessonListComponent() { list_.removeMouseListener(this); }

void LessonListComponent::resized() { list_.setBounds(getLocalBounds()); }

// updateContent makes the list ask for the row count again, so this has to run after the lessons
// change.
void LessonListComponent::refreshList() {
    list_.deselectAllRows();
    list_.updateContent();
    list_.getViewport()->setViewPosition(list_.getViewport()->getViewPosition());
    list_.repaint();
}

void LessonListComponent::track(const juce::MouseEvent &event, bool down, bool up) {
    // Events come from whichever nested component was hit, so they are first converted to the
    // list's coordinates.
    const juce::MouseEvent e = event.getEventRelativeTo(&list_);
    const int x = e.x, y = e.y;
    const int32_t before = model_.hoverRow;
    const char pressed = model_.pressed, over = model_.overButton;
    // Leaving the list clears the hover row, so a button released outside does not count as a
    // click.
    if (x < 0 || y < 0 || x >= list_.getWidth() || y >= list_.getHeight()) {
        model_.hoverRow = -1;
        model_.pressed = model_.overButton = 0;
        list_.repaint();
    } else {
        auto *vp = list_.getViewport();
        // Adds the scroll position back in: y 130 in a list scrolled by 250 is 380, which is row
        // 3, and 80 down within it.
        const int row = (y + vp->getViewPositionY() - vp->getY()) / kRowHeight;
        if (row >= 0 && row < model_.getNumRows()) {
            const int inx = x - vp->getX();
            const int iny = (y + vp->getViewPositionY() - vp->getY()) - row * kRowHeight;
            const int w = model_.rowWidth;
            model_.overButton = inx >= w - 87 && inx < w - 42 && iny >= 25 && iny < 70;
            model_.hoverRow = row;
            model_.pressed = down;
            // Repaints only when something visible changed, since this runs for mouse movement as
            // well.
            if (before != model_.hoverRow || pressed != model_.pressed || over != model_.overButton) list_.repaint();
        } else if (model_.hoverRow != -1) {
            model_.hoverRow = -1;
            model_.pressed = model_.overButton = 0;
            list_.repaint();
        }
    }
    // A release anywhere on a row counts as a click, not just one on the round button.
    if (up && model_.hoverRow != -1 && valid(model_.owner_))
        object_method(model_.owner_, S("itemclicked"), reinterpret_cast<void *>(intptr_t(model_.hoverRow)),
                      reinterpret_cast<void *>(intptr_t(x)), reinterpret_cast<void *>(intptr_t(y)));
}

// ---- the `lessonlist` box --------------------------------------------------------------------
namespace {

struct t_lessonlist {
    jbox box;
    LessonListComponent *component;
    // Set from outside through the attribute and not owned, so it is checked before each use.
    void *browser;
};
class_record *g_class = nullptr;

void *list_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_lessonlist *>(kiv::outside::box_alloc(g_class, argc, argv, 67, &d));
    if (!x) return nullptr;
    // Stays null until a view is made; the methods below allow for that.
    x->component = nullptr;
    x->browser = nullptr;
    kiv::outside::box_finish(x, d);
    return x;
}

// The box owns its component (the view only shows it).
void drop_component(t_lessonlist *x) {
    delete x->component;
    // Cleared because this can run again, for instance when the view goes first and the box
    // afterwards.
    x->component = nullptr;
}

void list_free(t_lessonlist *x) {
    // Goes before the box is freed, because the component's model still points at the box.
    drop_component(x);
    jbox_free(&x->box);
}

void *list_notify(t_lessonlist *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && sender == x && data && x->component) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        // The component lays out its list again when the box is resized.
        if (name == S("patching_rect")) x->component->resized();
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *list_newpatcherview(t_lessonlist *x, void *view) {
    // There is one component per box, so a new view replaces the one made for an earlier view.
    drop_component(x);
    auto *c = new LessonListComponent(x);
    c->setVisible(true);
    x->component = c;
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    return nullptr;
}

// Showing or hiding the view leaves the component in place; only freeing the view drops it.
void *list_nothing(t_lessonlist *) { return nullptr; }
void *list_freepatcherview(t_lessonlist *x, void *) {
    drop_component(x);
    return nullptr;
}

void *list_refresh(t_lessonlist *x) {
    if (x->component) x->component->refreshList();
    return nullptr;
}

void *list_repaintrow(t_lessonlist *x, long row) {
    if (x->component) x->component->list().repaintRow(int(row));
    return nullptr;
}

// The rest goes to the browser, which holds the lessons.
void *list_itemclicked(t_lessonlist *x, void *row, void *, void *) {
    if (valid(x->browser)) object_method(x->browser, S("itemclicked"), row);
    return nullptr;
}
void *list_getitemcount(t_lessonlist *x, int32_t *count) {
    // Cleared first, so the caller gets a count of 0 when there is no browser.
    if (count) *count = 0;
    if (valid(x->browser)) object_method(x->browser, S("getitemcount"), count);
    return nullptr;
}
void *list_getitem(t_lessonlist *x, void *row, void *image, void *title, void *desc, void *status, void *detail,
                   void *state, void *isnew) {
    if (!valid(x->browser)) return nullptr;
    // The method is looked up and called through its full signature with all eight arguments. If
    // the browser has no such method, the caller's defaults stay.
    method m = object_method_direct_getmethod(x->browser, S("getitem"));
    if (m)
        reinterpret_cast<void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *)>(m)(
            x->browser, row, image, title, desc, status, detail, state, isnew);
    return nullptr;
}

}  // namespace

LessonListComponent *lessonlist_component(void *box) {
    // Accepts either the box or the object inside it. The answer is null for anything else, and
    // also while the box has no view.
    void *o = valid(box) && object_classname(box) == S("jbox") ? jbox_get_object(box) : box;
    return valid(o) && object_classname(o) == S("lessonlist") ? static_cast<t_lessonlist *>(o)->component : nullptr;
}

void lessonlist_classinit() {
    if (g_class) return;
    using namespace kiv::outside;
    class_record *c = box_class("lessonlist", as_method(&list_new), as_method(&list_free), long(sizeof(t_lessonlist)),
                                0x40000);
    // The class pointer is set only at the end, so a failed attempt does not block a later one.
    if (!c) return;
    // Methods marked this way take raw pointers and are not meant for typed messages; refresh has
    // no arguments and is registered as an ordinary message.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0L); };
    cant(as_method(&list_notify), "notify");
    cant(as_method(&list_newpatcherview), "newpatcherview");
    cant(as_method(&list_nothing), "patcherview_vis");
    cant(as_method(&list_nothing), "patcherview_invis");
    cant(as_method(&list_freepatcherview), "freepatcherview");
    class_addmethod(c, as_method(&list_refresh), "refresh", 0L);
    cant(as_method(&list_repaintrow), "repaintrow");
    cant(as_method(&list_itemclicked), "itemclicked");
    cant(as_method(&list_getitemcount), "getitemcount");
    cant(as_method(&list_getitem), "getitem");
    class_addattr(c, attr_offset_new("browser", S("object"), 0, nullptr, nullptr, long(offsetof(t_lessonlist, browser))));
    register_box(c, "0 0 100 100");
    g_class = c;
}

}  // namespace kiv::lessons
