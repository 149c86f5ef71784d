// The rows of the project window's tree: item rows and category header rows,
// and the tree view. Everything a row shows or does goes through messages to
// the project, so the rows stay valid whatever the project does in between.
#include "projects/projecttree.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/filetypes.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Paints the project window's tree and turns clicks, selections, menus and drags on its rows into
// messages to the project. A row keeps its host, the owner, a category pointer and, for items, a
// symbol; names, kinds and flags are asked for again at each paint. Integers cross object_method
// as pointers, packed by P and unpacked by L. Header rows take the drops for their category and
// ask the host for a rebuild when the project reports a change.
symbol *S(const char *s) { return gensym(s); }
void *P(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long L(void *p) { return long(reinterpret_cast<intptr_t>(p)); }

double g_rowheight = 24;
// When set, it replaces the built-in icon lookup in icon_for completely.
projecttree_iconfn g_iconfn = nullptr;

// The items of a category in key order (empty when the project answers none).
std::vector<symbol *> category_items(void *owner, void *category) {
    std::vector<symbol *> out;
    long count = 0;
    atom *atoms = nullptr;
    if (L(object_method(owner, S("getitemsforcategory"), category, &count, &atoms)) == 0 && atoms) {
        // Atoms that are not symbols are skipped, so a position in the result counts symbols only.
        for (long i = 0; i < count; ++i)
            if (atom_gettype(&atoms[i]) == atomtype_sym) out.push_back(atom_getsym(&atoms[i]));
    }
    // Freed even when the project reported a failure, since a block may have been handed over all
    // the same.
    if (atoms) sysmem_freeptr(atoms);
    return out;
}

// The interface face at a weight and slant.
juce::Font face(bool heavy, bool italic, float height) {
    symbol *f = systemfont_getface(heavy ? 1 : 0, italic ? 1 : 0);
    juce::String family = kiv::utf8_string(f && f->name[0] ? f->name : "Lato");
    juce::String style;
    family = jfont_map_family(family, &style);
    int flags = (heavy ? juce::Font::bold : 0) | (italic ? juce::Font::italic : 0);
    return juce::Font(family, height, flags);
}

// A right click's menu: the owner's entries (texts beginning with "(" disabled,
// "-" separators) shown through the window; the chosen index or -1.
long show_menu(ProjectTreeHost *host, long count, symbol **entries, const juce::MouseEvent &e) {
    void *view = host ? host->treePatcherView() : nullptr;
    // Without a view or entries the answer is the same -1 as for no choice, so callers need a
    // single test.
    if (!view || count <= 0 || !entries) return -1;
    const auto at = e.getScreenPosition();
    return jmenu_proxy_popup(count, entries, view, at.x, at.y);
}

// Draws the item or header triangle (the button area is the row's first 25 pixels).
void item_triangle(juce::Graphics &g, bool open, float d) {
    juce::Path p;
    if (open) {
        // An open chevron centred on d: in a row 24 pixels high d is 12, and the line runs from y
        // 10 down to 14 and back up.
        p.startNewSubPath(10.5f, d - 2.0f);
        p.lineTo(13.5f, d + 2.0f);
        p.lineTo(16.5f, d - 2.0f);
    } else {
        p.startNewSubPath(11.0f, d - 2.5f);
        p.lineTo(16.0f, d);
        p.lineTo(11.0f, d + 2.5f);
    }
    g.setColour(juce::Colour(0xffffffff));
    g.strokePath(p, juce::PathStrokeType(1.0f));
}

// Filled, where item_triangle draws an outline. Both shapes end left of x 25, the limit that the
// click handlers use for toggling.
void header_triangle(juce::Graphics &g, bool open, float d, juce::Colour c) {
    juce::Path p;
    if (open)
        p.addTriangle(9.0f, d - 4.0f, 13.5f, d + 4.0f, 18.0f, d - 4.0f);
    else
        p.addTriangle(10.0f, d - 4.5f, 17.0f, d, 10.0f, d + 4.5f);
    g.setColour(c);
    g.fillPath(p);
}

// File names as symbol atoms (the caller frees the block).
atom *file_atoms(const juce::StringArray &files) {
    // The extra atom keeps the size above zero when the list is empty.
    auto *av = static_cast<atom *>(sysmem_newptrclear(uint64_t(files.size() + 1) * sizeof(atom)));
    if (!av) return nullptr;
    for (int i = 0; i < files.size(); ++i) atom_setsym(&av[i], gensym(files[i].toRawUTF8()));
    return av;
}

// A drag description that starts a drag of the box (its name and role set).
juce::var describe_drag(ProjectTreeHost *host, void *owner, void *category, symbol *item) {
    t_jdrag *d = jdrag_reset();
    void *box = host ? host->treeBox() : nullptr;
    symbol *name = nullptr, *role = nullptr;
    // An empty string tells JUCE that the row cannot be dragged. That is the answer without a box
    // or an item, and when the project refuses or gives no name.
    if (!d || !box || !item ||
        !L(object_method(owner, S("getdragdescription"), category, item, &name, &role)) || !name)
        return juce::var(juce::String());
    // The host learns role and name before the box goes into the drag; a missing role counts as a
    // file.
    host->treeDragStarts(role ? role : S("file"), name);
    // The drag refers to the box; the box stays the window's.
    jdrag_additem(d, box, JDRAG_ITEM_NOTOWNED);
    return juce::var(juce::String(jdrag_describe(d)));
}

}  // namespace

double projecttree_rowheight() { return g_rowheight; }
// Zero or a negative height brings back the default of 24.
void projecttree_setrowheight(double h) { g_rowheight = h > 0 ? h : 24; }
void projecttree_seticonsource(projecttree_iconfn fn) { g_iconfn = fn; }

namespace projecttree {

juce::Colour theme(const char *name, juce::Colour fallback) {
    uint32_t argb = 0;
    return jcolor_getargb(gensym(name), &argb) ? juce::Colour(argb) : fallback;
}

// Can return an invalid image when not even the "file" icon exists, so the caller has to test it
// before drawing.
juce::Image icon_for(const char *kind) {
    if (g_iconfn) return g_iconfn(kind);
    auto *s = static_cast<jgraphics_surface *>(filekind_nametoicon(S(kind && kind[0] ? kind : "file")));
    // Second try for a kind without an icon of its own. A null or empty kind was already looked up
    // as "file" above, so it is not tried twice.
    if (!s && kind && std::strcmp(kind, "file") != 0)
        s = static_cast<jgraphics_surface *>(filekind_nametoicon(S("file")));
    if (!s) return {};
    // juce::Image is a reference-counted handle, so this copy keeps the pixels after the surface
    // is destroyed.
    juce::Image img = s->image;
    jgraphics_surface_destroy(s);
    return img;
}

}  // namespace projecttree

using projecttree::theme;

// ---- item rows ----

ProjectItem::ProjectItem(ProjectTreeHost *host, void *owner, void *category, symbol *item)
    : host_(host), owner_(owner), category_(category), item_(item) {
    // Lets the row paint from the left edge of the tree, so the x positions in paintItem and the
    // click test at 25 share one origin.
    setDrawsInLeftMargin(true);
}

// Rounds to whole pixels: 24.5 gives 25.
int ProjectItem::getItemHeight() const { return int(std::lround(projecttree_rowheight())); }

// JUCE uses this name to find a row again when it restores which rows are open. The category's
// address keeps the same item distinct in two categories, but it holds only as long as that
// category object lives.
juce::String ProjectItem::getUniqueName() const {
    return kiv::utf8_string(item_ ? item_->name : "") + "@" + juce::String::toHexString(juce::pointer_sized_int(category_));
}

juce::Colour ProjectItem::background() {
    if (isSelected()) {
        juce::Colour c = theme("inspector_selectedrow", juce::Colour(0xff4a6a9a));
        juce::TreeView *tv = getOwnerView();
        bool focused = tv && tv->hasKeyboardFocus(true);
        // An alpha of 127 out of 255 shows the selection at about half strength while the keyboard
        // focus is elsewhere.
        return focused ? c : c.withAlpha(uint8_t(127));
    }
    return getRowNumberInTree() % 2 ? theme("refbar_stripe2", juce::Colour(0xff333333))
                                    : theme("inspector_background", juce::Colour(0xff2d2d2d));
}

// Draws from what the project answers now. Flag 0x1 makes the text bold, a missing 0x4 makes it
// italic, 0x2 keeps full opacity and 0x20 adds a dark red frame. If the project does not know the
// item or gives no name, nothing is painted, not even the background.
void ProjectItem::paintItem(juce::Graphics &g, int w, int h) {
    symbol *name = nullptr;
    char kind[64] = {0};
    long flags = 0;
    if (L(object_method(owner_, S("getitemincategory"), category_, item_, &name, kind, &flags)) != 0 || !name) return;
    char text[2048];
    std::snprintf(text, sizeof text, "%s", name->name);
    const bool viewmode = host_ && host_->treeViewMode();
    juce::Image icon = projecttree::icon_for(kind[0] ? kind : "file");

    g.setColour(background());
    g.fillRect(0, 0, w, h);
    if (!viewmode && getNumSubItems() > 0) {
        // The open/close triangle; the row's background already covers its area.
        item_triangle(g, isOpen(), float(h) / 2.0f);
    }
    if (flags & 0x20) {
        g.setColour(juce::Colour(0xff8b0000));
        g.drawRect(0, 0, w, h, 2);
    }
    g.setColour(juce::Colour(0xffe9e9e9));
    if (icon.isValid()) {
        // No triangle is drawn in view mode, so the icon can move 10 pixels left there, as it does
        // for items with 0x2.
        const int x = (flags & 0x2) || viewmode ? 26 : 36;
        g.drawImageAt(icon, x, 4);
    }
    juce::Colour colour = theme("kivwindow_posttext", juce::Colours::white);
    if (flags & 0x8) colour = theme("kivwindow_errortext", juce::Colours::red);
    // Tested second, so an item with both 0x8 and 0x10 ends up in the warning colour.
    if (flags & 0x10) colour = theme("kivwindow_warningtext", juce::Colours::orange);
    g.setColour(colour);
    int start = 48;
    if (!(flags & 0x2)) {
        // Has to follow setColour, which would replace the opacity along with the colour.
        g.setOpacity(0.7f);
        start = viewmode ? 48 : 58;
    }
    g.setFont(face((flags & 0x1) != 0, (flags & 0x4) == 0, 13.0f));
    // Keeps the text width positive when the row is narrower than the start position.
    if (w > start)
        g.drawText(kiv::utf8_string(text), start, 0, w - start, h, juce::Justification::centredLeft, true);
}

void ProjectItem::itemClicked(const juce::MouseEvent &e) {
    // Repaints the whole tree because the highlight depends on keyboard focus, and the selected
    // row may be another one.
    if (juce::TreeView *tv = getOwnerView()) tv->repaint();
    if (e.mods.isPopupMenu()) {
        long count = 0;
        symbol **entries = nullptr;
        object_method(owner_, S("getcontextualmenu"), category_, item_, &count, &entries);
        if (count > 0 && entries && host_ && host_->treePatcherView()) {
            long chosen = show_menu(host_, count, entries, e);
            // The index refers to the entries just received; -1 means no choice and sends nothing.
            if (chosen >= 0) object_method(owner_, S("contextualmenuresult"), category_, item_, P(chosen));
        }
        // Frees the array alone; the symbols in it belong to the symbol table.
        if (entries) sysmem_freeptr(entries);
        return;
    }
    // The triangle is just painted, so its clicks are handled here: x 24 toggles the row, x 25
    // does not. The project gets its message in both cases, as the last step.
    if (e.x < 25) setOpen(!isOpen());
    object_method(owner_, S("categoryitemclicked"), category_, item_);
}

void ProjectItem::itemDoubleClicked(const juce::MouseEvent &) {
    object_method(owner_, S("categoryitemdoubleclicked"), category_, item_);
}

void ProjectItem::itemSelectionChanged(bool selected) {
    // Selection changes that come from the host clearing the tree must not reach the project as if
    // the user had made them.
    if (host_ && host_->treeClearing()) return;
    // Deselecting sends the same message with two nulls, which stands for no item.
    if (selected)
        object_method(owner_, S("categoryitemselected"), category_, item_);
    else
        object_method(owner_, S("categoryitemselected"), nullptr, nullptr);
}

juce::String ProjectItem::getTooltip() {
    auto *text = static_cast<const char *>(object_method(owner_, S("getitempathname"), category_, item_));
    return kiv::utf8_string(text ? text : "");
}

juce::var ProjectItem::getDragSourceDescription() { return describe_drag(host_, owner_, category_, item_); }

// ---- header rows ----

ProjectCategoryHeaderItem::ProjectCategoryHeaderItem(ProjectTreeHost *host, void *owner, void *category, bool root)
    : host_(host), owner_(owner), category_(category), root_(root) {
    setDrawsInLeftMargin(true);
}

juce::String ProjectCategoryHeaderItem::getUniqueName() const {
    return root_ ? "root" : "header@" + juce::String::toHexString(juce::pointer_sized_int(category_));
}

// Looks at direct children only. Comparing pointers is enough because gensym gives one symbol per
// name.
ProjectItem *ProjectCategoryHeaderItem::findItem(symbol *name) {
    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto *it = dynamic_cast<ProjectItem *>(getSubItem(i)))
            if (it->item() == name) return it;
    return nullptr;
}

void ProjectCategoryHeaderItem::paintItem(juce::Graphics &g, int w, int h) {
    if (w <= 0 || h <= 0) return;
    g.setColour(theme("inspector_header_background", juce::Colour(0xff3a3a3a)));
    g.fillRect(0, 0, w, h);
    g.setColour(theme("inspector_headerline", juce::Colour(0xff555555)));
    g.fillRect(0, 0, w, 1);
    header_triangle(g, isOpen(), float(h) / 2.0f, juce::Colour(0xffffffff));
    // A row without a category ends here, with its bar and triangle but no text.
    if (!category_) return;
    const char *text = nullptr;
    object_method(owner_, S("getcategoryheadername"), category_, &text);
    if (!text) return;
    g.setColour(theme("kivwindow_posttext", juce::Colours::white));
    symbol *f = systemfont_getface(1, 0);
    juce::String style;
    juce::String family = jfont_map_family(kiv::utf8_string(f && f->name[0] ? f->name : "Lato"), &style);
    g.setFont(juce::Font(family, 15.0f, juce::Font::bold));
    if (w > 29 && h > 1)
        g.drawText(kiv::utf8_string(text), 29, 0, w - 29, h - 1, juce::Justification::centredLeft, true);
}

void ProjectCategoryHeaderItem::itemClicked(const juce::MouseEvent &e) {
    if (e.mods.isPopupMenu()) {
        // The root stands for no category, so it has no menu to ask for.
        if (root_) return;
        long count = 0;
        symbol **entries = nullptr;
        object_method(owner_, S("getheadercontextualmenu"), category_, &count, &entries);
        if (count > 0 && entries && host_ && host_->treePatcherView()) {
            long chosen = show_menu(host_, count, entries, e);
            if (chosen >= 0) object_method(owner_, S("headercontextualmenuresult"), category_, P(chosen));
        }
        if (entries) sysmem_freeptr(entries);
        return;
    }
    if (e.x < 25) setOpen(!isOpen());
    if (category_) object_method(owner_, S("headeritemclicked"), category_, nullptr);
}

void ProjectCategoryHeaderItem::itemSelectionChanged(bool selected) {
    if (host_ && host_->treeClearing()) return;
    // Unlike an item row, a header does not report that it was deselected.
    if (selected && !root_) object_method(owner_, S("headeritemselected"), category_);
}

// Turns an insert position into the item now standing there, or null. With three items, 0 to 2
// give an item, while 3, a drop behind the last row, gives null. The list is fetched again at each
// call, so it follows changes in the project.
symbol *ProjectCategoryHeaderItem::itemAt(int index) {
    if (!category_ || index < 0) return nullptr;
    std::vector<symbol *> items = category_items(owner_, category_);
    return size_t(index) < items.size() ? items[size_t(index)] : nullptr;
}

juce::var ProjectCategoryHeaderItem::getDragSourceDescription() {
    if (root_) return juce::var(juce::String());
    // A header is dragged as the first item of its category; an empty category gives null and
    // therefore no drag.
    return describe_drag(host_, owner_, category_, itemAt(0));
}

bool ProjectCategoryHeaderItem::isInterestedInFileDrag(const juce::StringArray &files) {
    // Accepts files without asking the project; filesDropped then sends them with neither category
    // nor item.
    if (root_) return true;
    atom *av = file_atoms(files);
    // No insert position is known while the files hover, so the question is asked for the first
    // item.
    long yes = L(object_method(owner_, S("candropfiles"), category_, itemAt(0), P(files.size()), av));
    if (av) sysmem_freeptr(av);
    return yes != 0;
}

void ProjectCategoryHeaderItem::filesDropped(const juce::StringArray &files, int insertIndex) {
    atom *av = file_atoms(files);
    long changed = root_ ? L(object_method(owner_, S("dropfiles"), nullptr, nullptr, P(files.size()), av))
                         : L(object_method(owner_, S("dropfiles"), category_, itemAt(insertIndex), P(files.size()), av));
    // Freed as soon as the project has answered, so the receiver has to take what it needs during
    // the call.
    if (av) sysmem_freeptr(av);
    if (changed && host_) host_->treeRebuildSoon();
}

// Handles drags that began inside the program, as opposed to files from outside. A description
// that jdrag_fromdescription cannot resolve is turned down before the project is asked.
bool ProjectCategoryHeaderItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &details) {
    if (root_) return false;
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (!d) return false;
    return L(object_method(owner_, S("item_acceptsdrag"), category_, itemAt(0), d)) != 0;
}

// Resolves the description again, because nothing is kept from the hover check. The project gets
// the item at the insert position, or null behind the last one.
void ProjectCategoryHeaderItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &details, int insertIndex) {
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (!d) return;
    if (L(object_method(owner_, S("item_dragdrop"), category_, itemAt(insertIndex), d)) && host_)
        host_->treeRebuildSoon();
}

// ---- the tree view ----

ProjectViewTreeView::ProjectViewTreeView(ProjectTreeHost *host) : host_(host) {
    // The root only holds the rows below it, so the headers appear as the top level.
    setRootItemVisible(false);
    // Rows without a stored state of their own start open.
    setDefaultOpenness(true);
    // Rows draw their own triangles and indents from their flags.
    setOpenCloseButtonsVisible(false);
    setIndentSize(0);
    setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colour(0xff4682b4));
    setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
}

// JUCE handles the click first. Only the right button opens the add menu, while the rows test
// isPopupMenu, which on macOS also accepts a control-click. Without the menu or a patcher view
// nothing more happens.
void ProjectViewTreeView::mouseDown(const juce::MouseEvent &e) {
    juce::TreeView::mouseDown(e);
    if (!e.mods.isRightButtonDown()) return;
    t_menu *menu = jmenu_lookup(S("addprojectitem"));
    void *view = host_ ? host_->treePatcherView() : nullptr;
    if (!menu || !view) return;
    const auto at = e.getScreenPosition();
    object_method(view, S("popupmenu"), menu, P(at.x), P(at.y), P(long(e.mods.getRawFlags())));
}

}  // namespace kiv
