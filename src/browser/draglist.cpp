// The `draglist` object, its playlist tree (rows painted and handled by an
// owner object) and its thumbnail grid of the same items.
#include "browser/draglist.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "browser/resultclasses.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jdesktop.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

long answer(void *r) { return long(intptr_t(r)); }

juce::Colour owner_colour(void *o, const char *name) {
    jrgba c{0, 0, 0, 0};
    if (!o || object_attr_getjrgba(o, S(name), &c) != KIV_ERR_NONE) return juce::Colours::transparentBlack;
    return jrgba_to_juce(c);
}

// The arguments every row and thumbnail mouse message carries.
struct MouseArgs {
    double point[2];
    int64_t width;
    int64_t mods;
    MouseArgs(double x, double y, double w, const juce::ModifierKeys &m)
        : point{x, y}, width(int64_t(w)), mods(jkeyboard_convertmodifiers(long(m.getRawFlags()), 0)) {}
};

}  // namespace

// ---- the playlist: one row ----

namespace {

class PlaylistRow : public juce::Component {
public:
    explicit PlaylistRow(PlaylistItem &item) : item_(item) {}

    void paint(juce::Graphics &g) override {
        PlaylistComponent &list = item_.list();
        void *owner = list.owner();
        const int w = getWidth(), h = getHeight();
        if (owner) {
            jgraphics *jg = jgraphics_create_forgraphics(g, {}, w, h);
            void *view = list.view();
            if (view) patcherview_set_jgraphics(view, jg);
            if (method m = object_getmethod(owner, S("paintitem"))) {
                int position = -1;
                if (auto *root = item_.getParentItem())
                    for (int i = 0; i < root->getNumSubItems(); ++i)
                        if (root->getSubItem(i) == &item_) position = i;
                g.saveState();
                g.reduceClipRegion(0, 0, w, h);
                m(owner, view, intptr_t(item_.index()), intptr_t(position), intptr_t(w), intptr_t(h));
                g.restoreState();
            }
            if (view) patcherview_set_jgraphics(view, nullptr);
            jgraphics_destroy(jg);
        }
        item_.width = w;
    }

    void *send(const char *selector, const juce::MouseEvent &e) {
        void *owner = item_.list().owner();
        if (!owner) return nullptr;
        MouseArgs a(e.x, e.y, item_.width, e.mods);
        return object_method(owner, S(selector), intptr_t(item_.index()), a.point, &a.width, &a.mods);
    }

    void mouseDown(const juce::MouseEvent &e) override {
        handling_ = false;
        void *owner = item_.list().owner();
        if (!owner) return;
        if (answer(send("wantsmouseclick", e))) {
            handling_ = true;
            send("itemmousedown", e);
            return;
        }
        if (e.getNumberOfClicks() > 1) {
            send("itemdoubleclicked", e);
            return;
        }
        if (e.mods.isPopupMenu()) {
            contextMenu(e);
            return;
        }
        item_.setSelected(true, true);
        send("itemclicked", e);
    }

    void mouseUp(const juce::MouseEvent &e) override {
        if (handling_) send("itemmouseup", e);
        handling_ = false;
        dragging_ = false;
    }

    void mouseDrag(const juce::MouseEvent &e) override {
        if (!e.mouseWasDraggedSinceMouseDown() || handling_) return;
        void *owner = item_.list().owner();
        if (!owner) return;
        if (answer(send("wantsmousedrag", e))) {
            send("itemdragged", e);
            return;
        }
        if (dragging_) return;
        t_jdrag *d = jdrag_reset();
        symbol *name = nullptr, *role = nullptr;
        if (!answer(object_method(owner, S("getdragdescription"), intptr_t(item_.index()), &name, &role))) return;
        if (role) object_attr_setsym(owner, S("dragrole"), role);
        object_method(owner, S("setname"), name);
        jdrag_additem(d, owner, 1);
        dragging_ = true;
        if (auto *c = juce::DragAndDropContainer::findParentDragContainerFor(this))
            c->startDragging(kiv::utf8_string(jdrag_describe(d)), this);
    }

    void mouseMove(const juce::MouseEvent &e) override { send("itemmousemove", e); }
    void mouseExit(const juce::MouseEvent &e) override { send("itemmouseexit", e); }

private:
    void contextMenu(const juce::MouseEvent &e) {
        void *owner = item_.list().owner();
        intptr_t count = 0;
        symbol **entries = nullptr;
        object_method(owner, S("getcontextualmenu"), intptr_t(item_.index()), &count, &entries);
        if (count <= 0 || !entries) return;
        // The click within the tree, put on screen by the view's own conversion
        // when it has one (else where the pointer is).
        auto at = e.getScreenPosition();
        void *view = item_.list().view();
        if (method m = view ? zgetfn(view, S("canvastoscreen")) : nullptr) {
            const auto *vp = item_.list().tree().getViewport();
            const double x = e.x, y = item_.getItemPosition(false).getY() - (vp ? vp->getViewPositionY() : 0) + e.y;
            int32_t sx = 0, sy = 0;
            reinterpret_cast<long (*)(void *, double, double, int32_t *, int32_t *)>(m)(view, x, y, &sx, &sy);
            at = {sx, sy};
        }
        const long chosen = jmenu_proxy_popup(long(count), entries, owner, at.x, at.y);
        if (chosen > 0) object_method(owner, S("contextualmenuresult"), intptr_t(item_.index()), intptr_t(chosen));
    }

    PlaylistItem &item_;
    bool handling_ = false;
    bool dragging_ = false;
};

}  // namespace

int PlaylistItem::getItemHeight() const { return int(std::lround(list_.rowHeight())); }

std::unique_ptr<juce::Component> PlaylistItem::createItemComponent() {
    if (index_ < 0) return nullptr;
    return std::make_unique<PlaylistRow>(*this);
}

void PlaylistItem::itemSelectionChanged(bool isNowSelected) {
    if (index_ < 0 || !list_.owner()) return;
    object_method(list_.owner(), S("itemselected"), intptr_t(isNowSelected ? index_ : 0));
}

juce::String PlaylistItem::getTooltip() {
    char *text = nullptr;
    if (list_.owner() && index_ >= 0) object_method(list_.owner(), S("getitemhint"), intptr_t(index_), &text);
    return text ? kiv::utf8_string(text) : juce::String();
}

// ---- the playlist ----

PlaylistComponent::PlaylistComponent(void *view, void *box, void *owner) : view_(view), box_(box), owner_(owner) {
    root_ = std::make_unique<PlaylistRootItem>(*this);
    tree_ = std::make_unique<juce::TreeView>();
    addAndMakeVisible(*tree_);
    tree_->setRootItemVisible(false);
    tree_->setDefaultOpenness(true);
    tree_->setIndentSize(0);
    tree_->setRootItem(root_.get());
    tree_->setMultiSelectEnabled(false);
    tree_->setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colour(0xffff4500));
    tree_->setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    tree_->setBounds(getLocalBounds());
    root_->setOpen(true);
    rebuildItems();
}

PlaylistComponent::~PlaylistComponent() {
    tree_->setRootItem(nullptr);
    tree_.reset();
    root_.reset();
}

int PlaylistComponent::count() const { return root_ ? root_->getNumSubItems() : 0; }

void PlaylistComponent::rebuildItems() {
    if (!tree_) return;
    root_->clearSubItems();
    const long n = owner_ ? answer(object_method(owner_, S("getnumitems"))) : 0;
    for (long i = 0; i < n; ++i) root_->addSubItem(new PlaylistItem(*this, int(i)));
    root_->treeHasChanged();
}

void PlaylistComponent::setRowHeight(double h) {
    rowHeight_ = h;
    if (root_) root_->treeHasChanged();
    repaint();
}

void PlaylistComponent::paint(juce::Graphics &g) {
    g.fillAll(owner_colour(owner_, "bgcolor"));
    g.setColour(owner_colour(owner_, "elementcolor"));
    const double bottom = g.getClipBounds().getBottom();
    const int w = getWidth();
    if (rowHeight_ <= 0) return;
    for (double y = 0; y < bottom; y = std::trunc(y + rowHeight_)) g.fillRect(0, int(y), w, 1);
}

void PlaylistComponent::resized() {
    if (tree_) tree_->setBounds(getLocalBounds());
}

int PlaylistComponent::rowAt(juce::Point<int> p) const {
    const auto *vp = tree_->getViewport();
    const int y = p.y - tree_->getY() + (vp ? vp->getViewPositionY() : 0);
    const int h = int(std::lround(rowHeight_));
    if (h <= 0 || y < 0) return -1;
    const int row = y / h;
    return row < count() ? row : -1;
}

namespace {
// Symbol atoms of file names (an atom block the caller frees).
atom *file_atoms(const juce::StringArray &files) {
    auto *av = static_cast<atom *>(sysmem_newptrclear(sizeof(atom) * size_t(std::max(1, files.size()))));
    for (int i = 0; i < files.size(); ++i) atom_setsym(&av[i], S(files[i].toRawUTF8()));
    return av;
}
}  // namespace

bool PlaylistComponent::isInterestedInFileDrag(const juce::StringArray &files) {
    if (!owner_) return false;
    const auto p = getMouseXYRelative();
    atom *av = file_atoms(files);
    const long r = answer(
        object_method(owner_, S("candropfiles"), intptr_t(rowAt(p) >= 0 ? rowAt(p) : count()), intptr_t(files.size()), av));
    sysmem_freeptr(av);
    return r != 0;
}

void PlaylistComponent::filesDropped(const juce::StringArray &files, int x, int y) {
    if (!owner_) return;
    method m = zgetfn(owner_, S("dropfiles"));
    if (!m) return;
    const int row = rowAt({x, y});
    atom *av = file_atoms(files);
    const long r = answer(m(owner_, intptr_t(row >= 0 ? row : count()), intptr_t(row >= 0 ? 1 : 0),
                            intptr_t(files.size()), av));
    sysmem_freeptr(av);
    if (r) rebuildItems();
}

bool PlaylistComponent::isInterestedInDragSource(const SourceDetails &details) {
    if (!owner_) return false;
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (!d) return false;
    return answer(object_method(owner_, S("item_acceptsdrag"), intptr_t(0), intptr_t(0), d)) != 0;
}

void PlaylistComponent::itemDropped(const SourceDetails &details) {
    if (!owner_) return;
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (!d) return;
    const int row = rowAt(details.localPosition);
    if (answer(object_method(owner_, S("item_dragdrop"), intptr_t(row >= 0 ? 1 : 0), intptr_t(row >= 0 ? row : count()),
                             d)))
        rebuildItems();
}

// ---- the list-holder grid: a thumbnail ----

PhotoComponent::PhotoComponent(PhotoGridContentComponent &grid, void *owner, int idx, const std::string &name,
                               short path)
    : index(idx), grid_(grid), surface_(nullptr), owner_(owner), name_(name), path_(path) {
    if (!name_.empty() && path_ != 0) {
        auto *s = jgraphics_image_surface_create_from_file(name_.c_str(), path_);
        if (s) {
            surface_ = s;
            sourceW_ = s->image.getWidth();
            sourceH_ = s->image.getHeight();
        }
    }
}

PhotoComponent::~PhotoComponent() {
    if (surface_) jgraphics_surface_destroy(static_cast<jgraphics_surface *>(surface_));
}

void PhotoComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    if (owner_ && !surface_) {
        if (method m = object_getmethod(owner_, S("paintphoto"))) {
            const auto clip = g.getClipBounds();
            jgraphics *jg = jgraphics_create_forgraphics(g, {}, w, h);
            void *view = grid_.view();
            if (view) patcherview_set_jgraphics(view, jg);
            g.saveState();
            g.reduceClipRegion(0, 0, clip.getWidth(), clip.getHeight());
            m(owner_, view, intptr_t(index), intptr_t(0), intptr_t(clip.getWidth()), intptr_t(clip.getHeight()));
            g.restoreState();
            if (view) patcherview_set_jgraphics(view, nullptr);
            jgraphics_destroy(jg);
            drawnWidth_ = clip.getWidth();
        }
    }
    if (!picture_.isValid()) {
        if (!surface_) return;
        auto *s = static_cast<jgraphics_surface *>(surface_);
        picture_ = s->image.rescaled(std::max(1, w - 2), std::max(1, h - 2), juce::Graphics::mediumResamplingQuality);
        jgraphics_surface_destroy(s);
        surface_ = nullptr;
    }
    g.drawImage(picture_, 1, 1, w - 2, h - 2, 1, 1, w - 2, h - 2);
    if (index >= 0 && grid_.selected == index) {
        g.setColour(juce::Colour(0x66000000));
        g.drawRect(0, 0, w - 2, h - 2, 3);
    }
}

void PhotoComponent::sendMouse(const char *selector, const juce::MouseEvent &e) {
    if (!owner_) return;
    MouseArgs a(e.x, e.y, drawnWidth_, e.mods);
    object_method(owner_, S(selector), intptr_t(index), a.point, &drawnWidth_, &a.mods);
}

void PhotoComponent::mouseMove(const juce::MouseEvent &e) {
    sendMouse("photomousemove", e);
    repaint();
}
void PhotoComponent::mouseEnter(const juce::MouseEvent &e) {
    sendMouse("photomouseenter", e);
    repaint();
}
void PhotoComponent::mouseExit(const juce::MouseEvent &e) {
    sendMouse("photomouseexit", e);
    repaint();
}

void PhotoComponent::mouseDown(const juce::MouseEvent &e) {
    sendMouse("photomousedown", e);
    grid_.select(index);
    if (grid_.holder()) object_method(grid_.holder(), S("mouse"), intptr_t(index), intptr_t(1));
    repaint();
}

void PhotoComponent::mouseUp(const juce::MouseEvent &e) {
    sendMouse("photomouseup", e);
    if (grid_.count() > 0 && grid_.holder()) object_method(grid_.holder(), S("mouse"), intptr_t(index), intptr_t(0));
    dragging_ = false;
    repaint();
}

void PhotoComponent::mouseDrag(const juce::MouseEvent &e) {
    if (owner_) {
        sendMouse("photomousedrag", e);
        return;
    }
    if (dragging_ || !e.mouseWasDraggedSinceMouseDown()) return;
    const juce::String description = grid_.dragDescription(index);
    if (description.isEmpty()) return;
    dragging_ = true;
    auto *c = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!c) return;
    juce::Image img(juce::Image::ARGB, std::max(1, getHeight()), std::max(1, getHeight()), true);
    const int keep = index;
    index = -1;
    {
        juce::Graphics g(img);
        paint(g);
    }
    index = keep;
    img.multiplyAllAlphas(0.6f);
    c->startDragging(description, this, juce::ScaledImage(img), false, new juce::Point<int>(-e.x, -e.y));
}

// ---- the list-holder grid ----

PhotoGridContentComponent::PhotoGridContentComponent(void *holder, void *owner, void *view)
    : holder_(holder), owner_(owner), view_(view) {}

void PhotoGridContentComponent::paint(juce::Graphics &g) {
    // A holder without a `bgcolor` attribute (the draglist has none) leaves the grid transparent.
    g.fillAll(owner_colour(holder_, "bgcolor"));
}

void PhotoGridContentComponent::resized() {
    const int cell = getWidth() / std::max(1, columns);
    for (size_t i = 0; i < thumbs_.size(); ++i)
        thumbs_[i]->setBounds(int(i) % columns * cell, int(i) / columns * cell, cell, cell);
}

void PhotoGridContentComponent::addThumbnail(const std::string &name, short path) {
    auto t = std::make_unique<PhotoComponent>(*this, owner_, int(thumbs_.size()), name, path);
    addAndMakeVisible(*t);
    thumbs_.push_back(std::move(t));
    resized();
    repaint();
}

void PhotoGridContentComponent::clear() {
    thumbs_.clear();
    selected = -1;
    repaint();
}

void PhotoGridContentComponent::select(int index) {
    if (selected >= 0 && selected < count()) thumbs_[size_t(selected)]->repaint();
    selected = index;
    if (index >= 0 && index < count()) thumbs_[size_t(index)]->repaint();
}

juce::String PhotoGridContentComponent::dragDescription(int index) {
    void *object = nullptr;
    if (holder_) object_method(holder_, S("getdrag"), intptr_t(index), &object);
    if (!object) return {};
    t_jdrag *d = jdrag_reset();
    jdrag_additem(d, object, 1);
    // The drag state's own token, never an address.
    return kiv::utf8_string(jdrag_describe(d));
}

PhotoGridComponent::PhotoGridComponent(void *holder, void *owner, void *view)
    : content_(new PhotoGridContentComponent(holder, owner, view)) {
    setViewedComponent(content_, true);
    fill();
}

void PhotoGridComponent::resized() {
    const int width = getWidth();
    const int columns = (width <= 100 || width / 80 < 2) ? 2 : width / 80;
    content_->columns = columns;
    const int n = content_->count();
    const int rows = n / columns + (n % columns ? 1 : 0);
    content_->setBounds(content_->getX(), content_->getY(), width,
                        std::max(100, int(double(width) / columns * rows)));
    content_->resized();
    juce::Viewport::resized();
}

void PhotoGridComponent::fill() {
    content_->clear();
    void *owner = content_->owner();
    if (!owner) return;
    const long n = answer(object_method(owner, S("getnumitems")));
    method manage = object_getmethod(owner, S("photomanagecontent"));
    const bool managed = manage && answer(manage(owner)) != 0;
    for (long i = 0; i < n; ++i) {
        auto *source = static_cast<symbol *>(object_method(owner, S("getitem_source"), intptr_t(i)));
        std::string name;
        short path = 0;
        if (!managed && source && source->name[0]) {
            char leaf[4096] = "";
            juce::File f(kiv::utf8_string(source->name));
            if (juce::File::isAbsolutePath(f.getFullPathName()) && f.getParentDirectory().isDirectory() &&
                path_frompathname(source->name, &path, leaf) == 0 && path != 0) {
                name = leaf;
            } else {
                char buf[512];
                std::snprintf(buf, sizeof buf, "%s", source->name);
                path_normalize_nfc(buf);
                uint32_t type = 0;
                if (locatefile_extended(buf, &path, &type, nullptr, 0) != 0) path = 0;
                name = buf;
            }
        }
        content_->addThumbnail(name, path);
        resized();
    }
    resized();
}

// ---- the draglist object ----

struct t_draglist {
    object_header header;
    void *owner;
    void *view;
    char grid;
    juce::Component::SafePointer<PlaylistComponent> *list;
    juce::Component::SafePointer<DoubleHolderComponent> *holder;
    juce::Component::SafePointer<PhotoGridComponent> *gridview;
    double size;
};

namespace {

class_record *g_class = nullptr;

void *draglist_new(void *owner, intptr_t grid) {
    auto *x = static_cast<t_draglist *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->view = nullptr;
    x->grid = grid ? 1 : 0;
    x->list = new juce::Component::SafePointer<PlaylistComponent>();
    x->holder = new juce::Component::SafePointer<DoubleHolderComponent>();
    x->gridview = new juce::Component::SafePointer<PhotoGridComponent>();
    x->size = 30;
    return x;
}

void draglist_free(t_draglist *x) {
    delete x->list;
    delete x->holder;
    delete x->gridview;
}

void *m_newpatcherview(t_draglist *x, void *view) {
    x->view = view;
    auto *list = new PlaylistComponent(view, x, x->owner);
    list->setRowHeight(x->size);
    list->setVisible(true);
    juce::Component *given = list;
    *x->gridview = nullptr;
    *x->holder = nullptr;
    if (x->grid) {
        auto *grid = new PhotoGridComponent(x, x->owner, view);
        grid->setVisible(false);
        auto *holder = new DoubleHolderComponent(list, grid);
        holder->setVisible(true);
        *x->gridview = grid;
        *x->holder = holder;
        given = holder;
    }
    *x->list = list;
    if (view && zgetfn(view, S("setcontainedcomponent"))) object_method(view, S("setcontainedcomponent"), x->owner, given);
    return nullptr;
}

void *m_nothing(t_draglist *) { return nullptr; }

void redraw_owner(t_draglist *x) {
    // Only a box owner has a box record to redraw.
    if (x->owner && object_is_valid(x->owner) && class_is_box(object_class(x->owner)))
        jbox_redraw(static_cast<jbox *>(x->owner));
}

void *m_size(t_draglist *x, double size) {
    if (size == x->size) return nullptr;
    x->size = size;
    if (PlaylistComponent *l = x->list->getComponent()) {
        l->rebuildItems();
        l->setRowHeight(size);
    }
    redraw_owner(x);
    return nullptr;
}

void *m_refresh(t_draglist *x) {
    if (PlaylistComponent *l = x->list->getComponent()) l->rebuildItems();
    if (PhotoGridComponent *g = x->gridview->getComponent()) g->fill();
    redraw_owner(x);
    return nullptr;
}

void *m_bgcolor(t_draglist *x, const double *rgba) {
    PlaylistComponent *l = x->list->getComponent();
    if (l && rgba) l->repaint();  // the list reads its owner's colour at every paint
    return l;
}

void *m_showview(t_draglist *x, intptr_t grid) {
    if (!x->grid) return nullptr;
    PlaylistComponent *l = x->list->getComponent();
    PhotoGridComponent *g = x->gridview->getComponent();
    if (l) l->setVisible(grid == 0);
    if (g) g->setVisible(grid != 0);
    return nullptr;
}

}  // namespace

PlaylistComponent *draglist_list(void *d) { return d ? static_cast<t_draglist *>(d)->list->getComponent() : nullptr; }
PhotoGridComponent *draglist_grid(void *d) {
    return d ? static_cast<t_draglist *>(d)->gridview->getComponent() : nullptr;
}

void draglist_install() {
    if (g_class) return;
    class_record *c = class_new("draglist", as_method(&draglist_new), as_method(&draglist_free),
                                long(sizeof(t_draglist)), nullptr, atomtype_cant, 0);
    if (!c) return;
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_nothing), "freepatcherview");
    class_addmethod(c, as_method(&m_size), "size", atomtype_float, 0);
    class_addmethod(c, as_method(&m_refresh), "refresh", 0);
    cant(as_method(&m_bgcolor), "bgcolor");
    cant(as_method(&m_showview), "showview");
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv
