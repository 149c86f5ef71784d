// The `results` box and its list: rows, colours, submenus, context menus,
// previews and drags all come from the provider, asked by name.
#include "browser/results.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace kiv {

namespace {
// Shows a provider object's rows in JUCE lists, one for each patcher view of the box. JUCE
// questions the model, Results, which passes the questions on as prefixed messages and draws or
// acts on what comes back through pointer arguments. Row components lie over the list's items,
// paint through the same model and hand it their presses, hovers and drags. Lists reach their box
// through a shared ResultsLink, which results_free empties, so a list that outlives its box finds
// no provider and sends nothing. The box's own refresh, repaintrow, popup and selected work on the
// newest view's list.
symbol *S(const char *s) { return gensym(s); }
}  // namespace

// Its C++ members are held by pointer because object_alloc runs no constructors: results_new makes
// them and results_free deletes them.
struct t_results {
    jbox box;
    juce::Component::SafePointer<ResultsComponent> *list;  // the newest view's list
    // Each patcher view's list: made by newpatcherview, deleted by freepatcherview
    // (the view only shows a contained component, it does not own it).
    std::vector<std::pair<void *, juce::Component::SafePointer<ResultsComponent>>> *views;
    // Each list holds a copy, so deleting the box's own share leaves the ResultsLink alive for the
    // lists that remain.
    std::shared_ptr<ResultsLink> *link;
    // Looked up once, in results_new, through controllername; null when that finds nothing and
    // after the provider's `free` notice.
    void *provider;
    symbol *prefix;
    symbol *kind;
    symbol *controllername;
    // Read when a view's list is made, so a later change reaches only lists made after it.
    char multiselect;
};

namespace {

class_record *g_class = nullptr;

// Channels are clamped to 0..1, then cut to a byte, not rounded: 0.5 gives 127.5 and so 127, and
// 1.2 gives 255. An alpha of 0.999 gives 254, which paintRow does not count as opaque.
juce::Colour to_colour(const jrgba &c) {
    auto ch = [](double v) { return juce::uint8(std::clamp(v, 0.0, 1.0) * 255.0); };
    return juce::Colour(ch(c.red), ch(c.green), ch(c.blue), ch(c.alpha));
}

}  // namespace

// ---- the model ----

Results::Results(std::shared_ptr<ResultsLink> link, ResultsComponent &owner) : link_(std::move(link)), owner_(owner) {}

void *Results::provider() const { return link_->box ? link_->box->provider : nullptr; }

// With the prefix `results`, `count` becomes `results_count`. The answer is cached by bare name
// for the life of the model, so a name keeps the prefix that was in force when it was first used.
symbol *Results::selector(const char *name) {
    symbol *bare = S(name);
    auto it = selectors_.find(bare);
    if (it != selectors_.end()) return it->second;
    symbol *prefix = link_->box ? link_->box->prefix : nullptr;
    const std::string full = std::string(prefix ? prefix->name : "") + "_" + name;
    symbol *s = S(full.c_str());
    selectors_[bare] = s;
    return s;
}

namespace {
template <typename T>
void *as_arg(T *p) {
    return const_cast<void *>(static_cast<const void *>(p));
}
inline void *as_arg(intptr_t v) { return reinterpret_cast<void *>(v); }
}  // namespace

// Slots without an argument are null, and more than eight arguments do not compile. Without a
// provider the output arguments keep the caller's values, so a caller must set its defaults first:
// getNumRows starts from 0 and so reports an empty list.
template <typename... A>
void Results::send(const char *name, A... args) {
    void *p = provider();
    if (!p) return;
    void *v[8] = {as_arg(args)...};
    object_method_imp(p, selector(name), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

void Results::enableClickScreen(bool on) {
    // This message carries no prefix and is optional, hence the zgetfn test. The lambda is handed
    // the link and does not capture `this`, because the deferred call may run after the model is
    // gone.
    auto lay = [](const std::shared_ptr<ResultsLink> &link, bool flag) {
        void *p = link->box ? link->box->provider : nullptr;
        if (p && zgetfn(p, S("enableclickscreen"))) object_method(p, S("enableclickscreen"), as_arg(intptr_t(flag)));
    };
    if (!on) {
        lay(link_, false);
        return;
    }
    // The release that ends a drag drops it after the row has heard of it:
    // the screen comes back after the drop (the box or its provider may be
    // gone by then; the link says so).
    juce::MessageManager::callAsync([link = link_, lay] { lay(link, true); });
}

int Results::getNumRows() {
    intptr_t count = 0;
    send("count", &count);
    return int(std::max<intptr_t>(0, count));
}

void Results::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) {
    // The row's own component is painted over the item and covers it whole.
    juce::Component *rowComponent = owner_.list().getComponentForRowNumber(row);
    // A hidden or smaller row component leaves part of the item in view, so the item must then be
    // drawn.
    const bool covered = rowComponent && rowComponent->isVisible() && rowComponent->getWidth() >= width &&
                         rowComponent->getHeight() >= height;
    paintRow(row, g, 0, width, height, selected, covered);
}

// Serves both layers of a row: the list's item, with a preview width of 0, and the row component
// over it. On either path the provider is asked for colours, then text, then the submenu count.
void Results::paintRow(int row, juce::Graphics &g, int previewWidth, int width, int height, bool selected,
                       bool covered) {
    jrgba bg{0, 0, 0, 0}, frame{0, 0, 0, 0}, text{0, 0, 0, 1};
    send("itemcolors", intptr_t(row), intptr_t(selected), &bg, &frame, &text);
    char *itemtext = nullptr;
    // The provider sets this when the text must be released here with sysmem_freeptr. It starts at
    // 0, so a provider that leaves it alone keeps its text.
    char freeit = 0;
    send("getitem", intptr_t(row), intptr_t(selected), &itemtext, static_cast<char **>(nullptr),
         static_cast<void **>(nullptr), &freeit);
    // An opaque background is required because the item would show through a translucent one.
    if (covered && to_colour(bg).isOpaque()) {
        // What would be drawn here is hidden by the row component's opaque
        // background: the provider hears the same messages, nothing is drawn.
        if (freeit && itemtext) sysmem_freeptr(itemtext);
        intptr_t submenus = 0;
        send("itemsubmenucount", intptr_t(row), &submenus);
        return;
    }
    const juce::String label = itemtext ? kiv::utf8_string(itemtext) : juce::String();
    if (freeit && itemtext) sysmem_freeptr(itemtext);

    g.setColour(to_colour(bg));
    g.fillRect(0, 0, width, height);
    const juce::Colour framecolour = to_colour(frame);
    if (framecolour.getAlpha() != 0) {
        g.setColour(framecolour);
        g.drawRect(juce::Rectangle<float>(0, 0, float(width), float(height)), 2.0f);
    }
    g.setColour(to_colour(text));
    intptr_t submenus = 0;
    send("itemsubmenucount", intptr_t(row), &submenus);
    int inset = 5;
    // Submenus move the text from 5 to 20 pixels to clear two triangles between x 7 and 13. In a
    // 22-pixel row the middle is 11, so the upper one runs from its tip at 5 to its base at 9, the
    // lower from 13 to 17.
    if (submenus) {
        inset = 20;
        const float m = float(height) * 0.5f;
        juce::Path up, down;
        up.addTriangle(10, m - 6, 7, m - 2, 13, m - 2);
        down.addTriangle(10, m + 6, 7, m + 2, 13, m + 2);
        g.fillPath(up);
        g.fillPath(down);
    }
    t_results *box = link_->box;
    symbol *fontname = box ? jbox_get_fontname(box) : nullptr;
    // The list may be painted after its box is gone; the font then falls back to Arial at 12, as
    // it does for an empty name or a size of 0 or less.
    const double fontsize = box ? jbox_get_fontsize(box) : 12.0;
    juce::String style = "Regular";
    const juce::String requested =
        fontname && fontname->name[0] ? kiv::utf8_string(fontname->name) : juce::String("Arial");
    juce::Font font(jfont_map_family(requested, &style), style, float(fontsize > 0 ? fontsize : 12.0));
    g.setFont(font);
    // A 20-pixel preview in a row with submenus starts the text at 20 + 20 = 40 and narrows its
    // space by the same 40; text that is too long ends in an ellipsis.
    g.drawText(label, juce::Rectangle<int>(inset + previewWidth, 0, width - inset - previewWidth, height),
               juce::Justification::centredLeft, true);
}

// JUCE gives up `existing` here, so it must be returned or deleted. A reused row component keeps
// its preview, which setRow resets for the new row; the provider is asked for a preview only when
// a component is made, and the new row component then owns it.
juce::Component *Results::refreshComponentForRow(int row, bool selected, juce::Component *existing) {
    if (existing) {
        auto *r = dynamic_cast<ResultsRowComponent *>(existing);
        if (!r) {
            delete existing;
            return nullptr;
        }
        r->setRow(row);
        r->setSelected(selected);
        return r;
    }
    juce::Component *preview = nullptr;
    send("previewcomponent", intptr_t(row), &preview);
    return new ResultsRowComponent(owner_, preview, row, selected);
}

// The limit of 15 takes in the triangles, which end at 13. The request goes through the box's
// `popup` method, which adds the row's place on screen before it reaches the provider. True means
// that the request was sent, not that an item was chosen.
bool Results::submenuPress(int row, int x) {
    if (x >= 15) return false;
    intptr_t count = 0;
    send("itemsubmenucount", intptr_t(row), &count);
    if (!count || !link_->box) return false;
    object_method(link_->box, S("popup"), selector("itemsubmenupopup"), intptr_t(row));
    return true;
}

void Results::listBoxItemClicked(int row, const juce::MouseEvent &e) {
    // Reaches the model only for presses outside a row component.
    submenuPress(row, e.x);
}

void Results::listBoxItemDoubleClicked(int row, const juce::MouseEvent &) { send("itemdblclick", intptr_t(row)); }

// JUCE reports -1 when the selection becomes empty, and no row can be named for that.
void Results::selectedRowsChanged(int lastRowSelected) {
    if (lastRowSelected == -1 || submenu) return;
    send("itemselected", intptr_t(lastRowSelected));
}

juce::var Results::getDragSourceDescription(const juce::SparseSet<int> &rows) {
    t_jdrag *drag = nullptr;
    // jdrag_reset waits for the first row that offers an object. If none does, the drag state is
    // left as it was and the description is empty, which mouseDrag takes as nothing to drag.
    for (int i = 0; i < rows.size(); ++i) {
        void *object = nullptr;
        send("getdrag", intptr_t(rows[i]), &object);
        if (!object) continue;
        if (!drag) drag = jdrag_reset();
        jdrag_additem(drag, object, 1);
    }
    // The description is the drag state's own token, never an address.
    if (!drag) return juce::var(juce::String());
    return juce::var(kiv::utf8_string(jdrag_describe(drag)));
}

void Results::contextMenu(int row) {
    intptr_t count = 0;
    char **items = nullptr;
    send("getcontextmenu", intptr_t(row), &count, &items);
    if (count <= 0 || !items) return;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    // Ids start at 1 because a result of 0 or less counts as no choice. The provider receives the
    // same number, so choosing items[0] sends 1. A null entry still takes up an item, which keeps
    // the later numbers in step.
    for (intptr_t k = 1; k <= count; ++k)
        jpopupmenu_additem(menu, long(k), items[k - 1] ? items[k - 1] : "", nullptr, 0, 0, nullptr);
    const auto at = juce::Desktop::getMousePosition();
    const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(at.x), double(at.y)}, -1);
    jpopupmenu_destroy(menu);
    if (chosen > 0) send("contextmenu", intptr_t(row), intptr_t(chosen));
}

// ---- the list component ----

ResultsComponent::ResultsComponent(std::shared_ptr<ResultsLink> link, bool multiselect) : link_(std::move(link)) {
    // The model must exist before setModel, which makes the list ask for its row count at once.
    model_ = std::make_unique<Results>(link_, *this);
    list_.setModel(model_.get());
    list_.setRowHeight(22);
    list_.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list_.setMultipleSelectionEnabled(multiselect);
    addAndMakeVisible(list_);
}

ResultsComponent::~ResultsComponent() {
    // The rows go before the model they point at.
    list_.setModel(nullptr);
}

void ResultsComponent::resized() { list_.setBounds(getLocalBounds()); }

void ResultsComponent::refresh() {
    // Clearing first leaves updateContent no old selection to trim and report. The clearing itself
    // arrives in selectedRowsChanged as -1 and is dropped, so a refresh sends no itemselected.
    list_.deselectAllRows();
    list_.updateContent();
    list_.scrollToEnsureRowIsOnscreen(0);
    repaint();
}

void ResultsComponent::popupRowMenu(symbol *selector, int row) {
    void *p = model_->provider();
    if (!p) return;
    auto *viewport = list_.getViewport();
    const int h = list_.getRowHeight();
    // The row's offset less the scrolled distance: row 3 at 22 pixels a row, with the list
    // scrolled by 44, lies 66 - 44 = 22 below the viewport's top.
    const juce::Rectangle<int> area(viewport->getX(), viewport->getY() + row * h - viewport->getViewPositionY(),
                                    viewport->getViewedComponent() ? viewport->getViewedComponent()->getWidth()
                                                                   : viewport->getWidth(),
                                    h);
    const auto screen = list_.localAreaToGlobal(area);
    double rect[4] = {double(screen.getX()), double(screen.getY()), double(screen.getWidth()),
                      double(screen.getHeight())};
    object_method(p, selector, intptr_t(row), rect);
}

// ---- a row ----

ResultsRowComponent::ResultsRowComponent(ResultsComponent &list, juce::Component *preview, int row, bool selected)
    : list_(list), preview_(preview), row_(row), selected_(selected) {
    setRow(row);
    if (preview_) addAndMakeVisible(*preview_);
}

ResultsRowComponent::~ResultsRowComponent() = default;

// Also called by the constructor, before the preview is shown. The file name travels to the
// preview as its component ID; without a name the ID is emptied, so a reused row does not keep the
// file of its previous one.
void ResultsRowComponent::setRow(int row) {
    row_ = row;
    char *filename = nullptr;
    list_.model().send("rowfilename", intptr_t(row), &filename);
    if (preview_) {
        preview_->setComponentID(filename ? kiv::utf8_string(filename) : juce::String());
        if (auto *p = dynamic_cast<PreviewComponent *>(preview_.get())) p->reset();
    }
    repaint();
}

void ResultsRowComponent::mouseEnter(const juce::MouseEvent &) { list_.model().send("displayinfo", intptr_t(row_)); }

void ResultsRowComponent::mouseDown(const juce::MouseEvent &e) {
    auto &model = list_.model();
    if (e.getNumberOfClicks() > 1) {
        model.send("itemdblclick", intptr_t(row_));
        return;
    }
    if (e.mods.isPopupMenu()) {
        model.contextMenu(row_);
        return;
    }
    const bool opened = model.submenuPress(row_, e.x);
    // Must span the selection change below, during which JUCE calls selectedRowsChanged, and be
    // lowered afterwards, or later selections would go unreported.
    if (opened) model.submenu = true;
    // The false marks a press, not a release: JUCE then keeps a multiple selection when one of its
    // rows is pressed plainly, so that mouseDrag can take all of them.
    if (row_ == -1)
        list_.list().deselectAllRows();
    else
        list_.list().selectRowsBasedOnModifierKeys(row_, e.mods, false);
    if (opened) model.submenu = false;
}

void ResultsRowComponent::mouseDrag(const juce::MouseEvent &e) {
    if (dragging_ || !e.mouseWasDraggedSinceMouseDown()) return;
    auto &lb = list_.list();
    const auto rows = lb.getSelectedRows();
    if (rows.size() == 0) return;
    const juce::var description = list_.model().getDragSourceDescription(rows);
    if (description.toString().isEmpty()) return;
    // Raised before the drag starts, so that the drag events that follow do not start another;
    // mouseUp lowers it.
    dragging_ = true;
    // A list outside any drag container cannot start a drag. While it goes on,
    // the screen a browser lays over its patcher is taken away: the drop is
    // for the canvas under it.
    if (juce::DragAndDropContainer::findParentDragContainerFor(&lb)) {
        list_.model().enableClickScreen(false);
        lb.startDragAndDrop(e.getEventRelativeTo(&lb), rows, description, true);
    }
}

void ResultsRowComponent::mouseUp(const juce::MouseEvent &) {
    if (dragging_) list_.model().enableClickScreen(true);
    dragging_ = false;
}

void ResultsRowComponent::paint(juce::Graphics &g) {
    list_.model().paintRow(row_, g, preview_ ? preview_->getWidth() : 0, getWidth(), getHeight(), selected_);
}

void ResultsRowComponent::resized() {
    // A square one pixel inside the row: a height of 22 gives 20 by 20. paint hands this width to
    // paintRow, which moves the text by it.
    if (preview_) preview_->setBounds(1, 1, getHeight() - 2, getHeight() - 2);
}

// ---- the box ----

ResultsComponent *results_component(void *box) {
    auto *x = static_cast<t_results *>(box);
    return x && x->list ? x->list->getComponent() : nullptr;
}

namespace {

void *results_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_results *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->list = new juce::Component::SafePointer<ResultsComponent>();
    x->views = new std::vector<std::pair<void *, juce::Component::SafePointer<ResultsComponent>>>();
    x->link = new std::shared_ptr<ResultsLink>(std::make_shared<ResultsLink>());
    (*x->link)->box = x;
    x->provider = nullptr;
    // Defaults come before attr_dictionary_process, which overwrites those the dictionary names;
    // only after it can controllername be resolved.
    x->prefix = S("results");
    x->kind = S("");
    x->controllername = S("");
    x->multiselect = 0;
    attr_dictionary_process(x, d);
    if (x->controllername && x->controllername->name[0] && x->controllername->thing) {
        x->provider = x->controllername->thing;
        // Watched, so that its `free` makes the box forget it.
        object_attach_byptr_register(x, x->provider, S("nobox"));
    }
    jbox_ready(&x->box);
    return x;
}

void results_free(t_results *x) {
    if (x->provider) object_detach_byptr(x, x->provider);
    x->provider = nullptr;
    (*x->link)->box = nullptr;  // lists still shown ask nothing more
    delete x->link;
    delete x->list;
    delete x->views;
    jbox_free(&x->box);
}

void *m_notify(t_results *x, symbol *s, symbol *msg, void *sender, void *data) {
    // Forgetting the pointer here keeps send from calling a freed object. The notice still goes on
    // to jbox_notify.
    if (msg == S("free") && sender && sender == x->provider) {
        object_detach_byptr(x, sender);
        x->provider = nullptr;
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_nothing(t_results *) { return nullptr; }

void *m_freepatcherview(t_results *x, void *view) {
    for (auto it = x->views->begin(); it != x->views->end(); ++it)
        if (it->first == view) {
            ResultsComponent *c = it->second.getComponent();
            // The erase makes `it` invalid, so the loop must end here. The SafePointer yields null
            // for a component that is already gone, and deleting null does nothing.
            x->views->erase(it);
            delete c;
            break;
        }
    return nullptr;
}

void *m_newpatcherview(t_results *x, void *view) {
    if (view && zgetfn(view, S("getcomponent"))) object_method(view, S("getcomponent"));
    auto *c = new ResultsComponent(*x->link, x->multiselect != 0);
    c->setVisible(true);
    *x->list = c;
    x->views->emplace_back(view, c);
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    return nullptr;
}

void *m_refresh(t_results *x) {
    if (auto *c = results_component(x)) c->refresh();
    object_notify(x, S("results_refreshed"), nullptr);
    return nullptr;
}

void *m_repaintrow(t_results *x, intptr_t row) {
    if (auto *c = results_component(x)) c->list().repaintRow(int(row));
    return nullptr;
}

void *m_popup(t_results *x, symbol *selector, intptr_t row) {
    if (auto *c = results_component(x)) c->popupRowMenu(selector, int(row));
    return nullptr;
}

kiv_err selected_get(t_results *x, void *, long *count, atom **atoms) {
    std::vector<int> rows;
    if (auto *c = results_component(x)) {
        const auto set = c->list().getSelectedRows();
        for (int i = 0; i < set.size(); ++i) rows.push_back(set[i]);
    }
    // Two ways to call: with a zero count or no buffer, the rows go into a new sysmem block left
    // to the caller, or null when nothing is selected. Otherwise the caller's buffer is filled up
    // to its size: three selected rows and a count of 2 give two atoms.
    if (*count == 0 || !*atoms) {
        *count = long(rows.size());
        *atoms = rows.empty() ? nullptr : static_cast<atom *>(sysmem_newptrclear(sizeof(atom) * rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) atom_setlong(&(*atoms)[i], rows[i]);
        return KIV_ERR_NONE;
    }
    const long n = std::min<long>(*count, long(rows.size()));
    for (long i = 0; i < n; ++i) atom_setlong(&(*atoms)[i], rows[size_t(i)]);
    *count = n;
    return KIV_ERR_NONE;
}

kiv_err selected_set(t_results *x, void *, long count, atom *atoms) {
    auto *c = results_component(x);
    if (!c) return KIV_ERR_NONE;
    auto &lb = c->list();
    const int rows = c->model().getNumRows();
    // Duplicates merge in the set, and rows outside the list are dropped. Ranges are half open, so
    // row 4 is added as 4 to 5. An empty argument list clears the selection.
    juce::SparseSet<int> set;
    for (long i = 0; i < count; ++i) {
        const int64_t r = atom_getlong(&atoms[i]);
        if (r >= 0 && r < rows) set.addRange({int(r), int(r) + 1});
    }
    // The list keeps its last selected row when it stays selected, else takes
    // the first, and reports that row to the model.
    lb.setSelectedRows(set, juce::sendNotification);
    return KIV_ERR_NONE;
}

}  // namespace

// Moves the box's attachment from the old view to the new one. Passing the view already watched
// changes nothing, and passing null only detaches the old one.
void resultview_watch(void *box, void **watched, void *view) {
    if (*watched && *watched != view) object_detach_byptr(box, *watched);
    if (view && *watched != view) object_attach_byptr_register(box, view, gensym("nobox"));
    *watched = view;
}

void resultview_unwatch(void *box, void **watched, void *view) {
    // A view that has been freed is no longer registered, so the lookup comes first and detaching
    // is skipped for it.
    symbol *ns = nullptr, *name = nullptr;
    if (view && object_findregisteredbyptr(&ns, &name, view) == KIV_ERR_NONE) object_detach_byptr(box, view);
    *watched = nullptr;
}

void results_install() {
    if (g_class) return;
    class_record *c = class_new("results", as_method(&results_new), as_method(&results_free), long(sizeof(t_results)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x40000);
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    cant(as_method(&m_nothing), "patcherview_vis");
    cant(as_method(&m_nothing), "patcherview_invis");
    cant(as_method(&m_refresh), "refresh");
    cant(as_method(&m_repaintrow), "repaintrow");
    cant(as_method(&m_popup), "popup");
    // The four offset attributes write straight into the struct with no setter, so a change
    // triggers nothing in this class. `selected` needs functions because its value lives in the
    // list.
    class_addattr(c, attr_offset_new("prefix", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_results, prefix))));
    class_addattr(c, attr_offset_new("kind", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_results, kind))));
    class_addattr(c, attr_offset_new("controllername", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_results, controllername))));
    class_addattr(c, attr_offset_new("multiselect", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_results, multiselect))));
    class_addattr(c, attribute_new("selected", S("long"), 0, as_method(&selected_get), as_method(&selected_set)));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0 0 100 100");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
