// The data view component as the model of its table: sections, colours, the
// painting of rows, cells and the stripes below the last row, the cell
// components, tooltips and automatic column widths. Every answer is computed
// from the model and its client; nothing is cached.

#include <cmath>

#include "dataview/cells.h"
#include "dataview/client.h"
#include "dataview/dataviewsyms.h"
#include "dataview/viewcomponent.h"
#include "graphics/graphics.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Translates the table's section handles, row numbers and column ids into objects of the data
// view, then asks the model or its client for the answer. The row object found with rowRef is the
// key the client gets for a row's colours, tooltip and cell component. Stripe parity is counted
// over table rows, not section rows, and the painting below the last row carries on that count.
// Cell components come from a replaceable maker and are reused as long as the cell still shows the
// same row object.
juce::Colour to_colour(const jrgba &c) { return juce::Colour(jrgba_to_colour(c.red, c.green, c.blue, c.alpha)); }

// The table carries a section as an opaque handle. The cast is unchecked, so it holds just for
// handles that getSection gave out.
jdataview_section *sec(HierarchicalTableListBoxModel::Section s) { return static_cast<jdataview_section *>(s); }

// Shared by the data views of the whole program. While it is null, refreshComponentForCell makes
// no new cells.
DataTableComponentMaker g_cellmaker = &dataview_makecell;

}  // namespace

// Returns the previous maker so that a caller can put it back later. Cells that exist already are
// not rebuilt; they stay until a refresh replaces them.
DataTableComponentMaker dataview_setcellmaker(DataTableComponentMaker maker) {
    DataTableComponentMaker old = g_cellmaker;
    g_cellmaker = maker;
    return old;
}

// A detached view reports no sections, which keeps the table from asking further. The other
// section methods do not test for detachment themselves.
int DataViewComponent::getNumSections() { return detached ? 0 : int(jdataview_numsections(dataView)); }

HierarchicalTableListBoxModel::Section DataViewComponent::getSection(int index) {
    return jdataview_getnthsection(dataView, index);
}

bool DataViewComponent::isSectionOpen(Section s) { return jdataview_section_isopen(sec(s)) != 0; }

void DataViewComponent::setSectionOpen(Section s, bool open) { jdataview_section_setopen(dataView, sec(s), open); }

bool DataViewComponent::sectionHasHeader(Section s) { return jdataview_section_headervisible(sec(s)) != 0; }

// The model stores the opposite sense: a nonzero flatsectionheaders turns the gradient off.
bool DataViewComponent::useGradientSectionHeader(Section) { return !dataView->flatsectionheaders; }

int DataViewComponent::getNumRowsInSection(Section s) { return int(jdataview_section_getnumrows(sec(s))); }

// A section without a name gets an empty title.
juce::String DataViewComponent::getSectionTitle(Section s) {
    symbol *name = jdataview_section_getname(sec(s));
    return name ? juce::String(name->name) : juce::String();
}

juce::Image DataViewComponent::getSectionIcon(Section s) {
    // Section icons are image surfaces of the drawing layer.
    if (auto *surface = static_cast<jgraphics_surface *>(jdataview_section_geticon(sec(s))))
        return surface->image;
    // A section without an icon gets a null image.
    return {};
}

juce::Font DataViewComponent::getSectionHeaderFont() {
    return dataview_font(nullptr, 15.0f);
}

juce::Colour DataViewComponent::getSectionHeaderColour(Section, bool) { return to_colour(dataView->headerbgcolor); }

juce::Colour DataViewComponent::getSectionHeaderTextColour(Section, bool) {
    return to_colour(dataView->headertextcolor);
}

// A null rowref asks for the plain colour of a parity, without a particular row. The gradients and
// the stripes below the rows use it that way.
juce::Colour DataViewComponent::rowColourForParity(bool odd, void *rowref) {
    jrgba c{};
    dataview_client_rowcolor(dataView, rowref, odd, &c);
    return to_colour(c);
}

// Parity comes from the row's place in the whole table, so stripes run on across sections. If a
// section's row 0 is table row 5, then 5 & 1 is 1 and it counts as odd. Without a table the
// section row number stands in.
juce::Colour DataViewComponent::getRowColour(Section s, int row, bool) {
    const int absolute = table ? table->rowForSectionRow(s, row) : row;
    return rowColourForParity((absolute & 1) != 0, nullptr);
}

std::pair<bool, bool> DataViewComponent::getSectionHeaderLines() {
    return {dataView->sectionlineabove != 0, dataView->sectionlinebelow != 0};
}

juce::Colour DataViewComponent::getSectionHeaderLineColour(Section, bool) {
    // Starts at zero, so parts that the attribute read leaves unwritten come out as black with no
    // alpha.
    double v[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(dataView, gensym("headerlinecolor"), 4, v);
    return juce::Colour(jrgba_to_colour(v[0], v[1], v[2], v[3]));
}

// ---- painting ----

void DataViewComponent::paintRowBackground(juce::Graphics &g, Section s, int row, int w, int h, bool selected) {
    // Here insetx is the gap at the top of the row and insety the gap at the bottom. With h 20 and
    // insets 1 and 2, the coloured band starts at y 1 and is 17 high.
    const int t = dataView->insetx, b = dataView->insety;
    const int bandH = h - t - b;
    void *ref = rowRef(sec(s), row);
    const int absolute = table ? table->rowForSectionRow(s, row) : row;
    const bool odd = (absolute & 1) != 0;
    // Draws the one-pixel separators at the row's outer edges. A side without an inset gets none,
    // because the line would lie over the colour band there.
    auto whiteLines = [&](int x, int width) {
        g.setColour(juce::Colours::white);
        if (t != 0) g.fillRect(x, 0, width, 1);
        if (b != 0) g.fillRect(x, h - 1, width, 1);
    };
    // With customselectcolor set, a selected row is painted like an unselected one and selectcolor
    // is not used.
    if (!selected || dataView->customselectcolor) {
        // Colour per cell needs the header for the column positions, so without a table the row is
        // painted in one piece.
        if (dataview_client_has(dataView, dvsym().getcellcolor) && table) {
            auto &header = table->getHeader();
            int x = 0;
            const int n = header.getNumColumns(true);
            for (int i = 0; i < n; ++i) {
                const int id = header.getColumnIdOfIndex(i, true);
                // The header answers 0 for an index that has no column.
                if (id == 0) break;
                const int cw = header.getColumnWidth(id);
                jrgba c{};
                dataview_client_cellcolor(dataView, columnName(id), ref, odd, &c);
                g.setColour(to_colour(c));
                g.fillRect(x, t, cw, bandH);
                whiteLines(x, cw);
                x += cw;
            }
            // Visible columns may end before the row does. Widths of 80 and 120 in a row 300 wide
            // leave x at 200, and the last 100 pixels take the row's own colour.
            if (w > x) {
                g.setColour(rowColourForParity(odd, ref));
                g.fillRect(x, t, w - x, bandH);
                whiteLines(x, w - x);
            }
            return;
        }
        // The gradient runs from the even colour at the top to the odd colour at the bottom. It
        // looks the same in each row, so neither the parity nor the row object is passed.
        if (dataView->usegradient) {
            g.setGradientFill(juce::ColourGradient(rowColourForParity(false, nullptr), 0.0f, 0.0f,
                                                   rowColourForParity(true, nullptr), 0.0f, float(h), false));
        } else {
            g.setColour(rowColourForParity(odd, ref));
        }
        g.fillRect(0, t, w, bandH);
        whiteLines(0, w);
        return;
    }
    juce::Colour c = to_colour(dataView->selectcolor);
    // Without focus the selection is drawn at half its alpha, 255 becoming 127. The argument true
    // counts focus in child components too, so editing inside a cell keeps the full colour.
    if (!hasKeyboardFocus(true)) c = c.withAlpha(juce::uint8(c.getAlpha() / 2));
    if (dataView->usegradient) {
        // Moves a channel a third of the way to white, so the gradient starts lighter at the top.
        // A value of 100 gives 255 - 155 * 0.667, which truncates to 151.
        auto lift = [](juce::uint8 v) { return juce::uint8(255.0 - (255.0 - v) * 0.6666667); };
        const juce::Colour top(lift(c.getRed()), lift(c.getGreen()), lift(c.getBlue()), c.getAlpha());
        g.setGradientFill(juce::ColourGradient(top, 0.0f, 0.0f, c, 0.0f, float(h), false));
    } else {
        g.setColour(c);
    }
    g.fillRect(0, t, w, bandH);
}

void DataViewComponent::paintCell(juce::Graphics &g, Section s, int row, int columnId, int w, int h,
                                  bool selected) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    // A custom painter replaces the text drawing entirely, but the grid line below is still drawn
    // over its result.
    if (c && c->custompaint) {
        paintCustomCell(c->custompaint, g, sec(s), row, columnId, w, h, selected);
    } else {
        char text[2048];
        getCellText(sec(s), row, columnId, text, sizeof text);
        const juce::Colour colour = getCellTextColour(sec(s), row, columnId);
        const int style = getCellTextStyle(sec(s), row, columnId);
        // The indent moves the text right and takes the same amount off its width. In a cell 200
        // wide, an indent of 16 leaves 184 for the text.
        const double indent = getCellIndent(sec(s), row, columnId);
        const bool info = infoButton && infoButton->belongsTo(sec(s), row, columnId);
        drawCellText(g, colour, kiv::utf8_string(text), indent, w - indent, h, style, info);
    }
    if (dataView->drawgrid) {
        // Alpha 0x33 is 51 of 255, a fifth. The line takes the cell's last pixel column, so
        // neighbouring cells do not draw it twice.
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x33)));
        g.fillRect(w - 1, 0, 1, h);
    }
}

// The rows shown fill their area with opaque colours when the colours are the
// view's own (the client gives no row or cell colour), opaque, flat and
// without insets, no row is selected (an unfocused selection is translucent)
// and every row shown is a data row (a header row paints its own way).
juce::Rectangle<int> DataViewComponent::opaqueAreaNow() {
    if (!table || detached || tableWaiting || !table->isVisible()) return {};
    if (dataView->usegradient || dataView->insetx != 0 || dataView->insety != 0) return {};
    if (dataView->rowcolor1.alpha < 1.0 || dataView->rowcolor2.alpha < 1.0) return {};
    if (dataview_client_has(dataView, dvsym().getrowcolor) || dataview_client_has(dataView, dvsym().getcellcolor))
        return {};
    const int rows = table->getNumRows();
    if (rows <= 0 || table->getNumSelectedRows() > 0) return {};
    juce::Viewport *viewport = table->getViewport();
    juce::Component *viewed = viewport ? viewport->getViewedComponent() : nullptr;
    // The parent of the viewed component is the viewport's clipping holder. Its bounds are where
    // rows can show, without the scroll bars.
    juce::Component *holder = viewed ? viewed->getParentComponent() : nullptr;
    if (!holder) return {};
    // The first and last rows together span the whole list, so the stripes below the last row stay
    // outside the area.
    const juce::Rectangle<int> extent =
        table->getRowPosition(0, true).getUnion(table->getRowPosition(rows - 1, true));
    const juce::Rectangle<int> inTable =
        table->getLocalArea(holder, holder->getLocalBounds()).getIntersection(extent).getIntersection(
            table->getLocalBounds());
    if (inTable.isEmpty()) return {};
    const int first = table->getRowContainingPosition(inTable.getX(), inTable.getY());
    // getBottom is one past the last pixel. For an area from y 20 to 120 the last row is looked up
    // at 119, since 120 may already belong to the next row.
    const int last = table->getRowContainingPosition(inTable.getX(), inTable.getBottom() - 1);
    if (first < 0 || last < first) return {};
    for (int row = first; row <= last; ++row) {
        const HierarchicalTableListBox::SectionRow sr = table->rowToSectionRow(row);
        if (!sr.section || sr.header) return {};
    }
    // The work above is in table coordinates; the caller gets the area in this component's own.
    return getLocalArea(table.get(), inTable);
}

void DataViewComponent::paintListBackground(juce::Graphics &g, int, int, int w, int h) {
    if (!table || detached) return;
    const double rh = table->getRowHeight();
    const int rows = table->getNumRows();
    // Stripes start where the rows end: 10 rows of 18 under a header of 24 give y 204.
    const int y0 = int(std::lround(rows * rh) + dataView->headerheight);
    juce::Graphics::ScopedSaveState save(g);
    // The last stripe may reach past h, so drawing is clipped to the list.
    g.reduceClipRegion(0, 0, w, h);
    // A row height below 1 would truncate to a step of 0, and the loops below would never end.
    const int step = std::max(1, int(rh));
    if (dataView->usegradient) {
        g.setGradientFill(juce::ColourGradient(rowColourForParity(false, nullptr), 0.0f, 0.0f,
                                               rowColourForParity(true, nullptr), 0.0f, float(rh), false));
        for (int y = y0; y <= h; y += step) g.fillRect(0, y, w, step);
        return;
    }
    int i = 0;
    for (int y = y0; y <= h; y += step, ++i) {
        // Continues the parity of the real rows. After 7 rows, numbered 0 to 6, the first stripe
        // counts as row 7 and is odd.
        g.setColour(rowColourForParity(((rows + i) & 1) != 0, nullptr));
        g.fillRect(0, y, w, step);
    }
}

// ---- cell components ----

// Most columns show painted text: no row to look up, nothing to ask.
bool DataViewComponent::columnHasCellComponents(int columnId) {
    const jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    return c && (c->rowcomponentmsg || c->checkbox);
}

// The caller hands over existing and shows what is returned. An existing component must therefore
// be either returned or deleted here, on each path.
juce::Component *DataViewComponent::refreshComponentForCell(Section s, int row, int columnId, bool selected,
                                                            juce::Component *existing) {
    (void)selected;
    if (!columnHasCellComponents(columnId)) {
        delete existing;
        return nullptr;
    }
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(sec(s), row);
    int32_t kind = 0, options = 0;
    // A checkbox column has no client answer to fill this in, so the maker then receives the empty
    // symbol.
    void *extra = dvsym().empty;
    if (c->rowcomponentmsg)
        dataview_client_rowcomponent(dataView, c, ref, &kind, &options, &extra);
    else
        kind = c->checkbox;
    if (kind == 0) {
        delete existing;
        return nullptr;
    }
    auto *old = dynamic_cast<DataTableComponent *>(existing);
    bool editing = false;
    DataTableComponent *cell = nullptr;
    if (existing) {
        // Noted before the old cell may be deleted. Editing is started again at the end, on the
        // reused cell or on its replacement.
        editing = old && old->isEditing();
        // The row object decides, not the row number, because sorting or inserting can put another
        // object in the same row. A component of a foreign type fails the dynamic_cast and is
        // deleted as well.
        if (old && old->getRowObject() == ref) {
            cell = old;
        } else {
            delete existing;
        }
    }
    if (!cell) {
        // Kinds 1 to 5 can be made. Any existing component has been deleted by this point, so
        // returning null leaks nothing.
        if (kind < 1 || kind > 5 || !g_cellmaker) return nullptr;
        cell = g_cellmaker(*this, kind, uint32_t(options), extra);
        if (!cell) return nullptr;
        // This option also wins over the client's enabled answer further down: an answer of 1 with
        // the flag set still leaves the cell disabled.
        if (uint32_t(options) & 0x1000) cell->setEnabled(false);
    }
    if (table)
        if (juce::Component *rowComp = table->getSectionRowComponent(s, row))
            rowComp->setMouseClickGrabsKeyboardFocus(false);
    // A reused cell may have moved to another row number, so its position is written on each
    // refresh, before it asks the client for its value.
    cell->section = sec(s);
    cell->row = row;
    cell->columnId = columnId;
    cell->updateFromClient();
    cell->setRowObject(ref);
    // A client that answers for its cells' enabled states is asked here, for
    // the cells on screen only; the others keep what they pushed.
    if (const long on = dataview_client_cellenabled(dataView, c->name, ref); on >= 0)
        cell->setEnabled(on != 0 && !(uint32_t(options) & 0x1000));
    cell->cellRefreshed();
    if (editing) cell->startEditing();
    return cell;
}

juce::String DataViewComponent::getCellTooltip(Section s, int row, int columnId) {
    if (!table) return {};
    // The client gets the cell's rectangle along with the row object and the column name.
    const juce::Rectangle<int> r = table->getSectionRowPosition(s, row, columnId);
    double rect[4] = {double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())};
    char text[2048];
    // Leaves an empty tooltip when the client writes no text.
    text[0] = 0;
    dataview_client_celltooltip(dataView, columnName(columnId), rowRef(sec(s), row), rect, text, sizeof text);
    return kiv::utf8_string(text);
}

// A fixed column uses its own width, or 100 if that is 0. An autosize column takes the widest of
// 32, its header and its cells, plus 8. Either is then scaled by the zoom: a widest cell of 90
// gives 98, and at zoom 1.5 the result is 147.
int DataViewComponent::getColumnAutoSizeWidth(Section s, int columnId) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    if (!c) return 0;
    const double zoom = getZoomScale();
    double width;
    if (!c->autosize) {
        width = c->width ? c->width : 100;
    } else {
        const juce::String name = table ? table->getHeader().getColumnName(columnId) : juce::String();
        width = std::max(32.0, std::ceil(double(font.getStringWidthFloat(name))));
        const int n = getNumRowsInSection(s);
        char text[2048];
        // Asks the client about each row of the section, shown or not, so the cost grows with the
        // section's length.
        for (int r = 0; r < n; ++r) {
            void *ref = rowRef(sec(s), r);
            text[0] = 0;
            dataview_client_celltext(dataView, c->name, ref, text, sizeof text);
            bool menu = false;
            if (c->rowcomponentmsg) {
                int32_t kind = 0, options = 0;
                void *extra = nullptr;
                dataview_client_rowcomponent(dataView, c, ref, &kind, &options, &extra);
                // Cells of kind 5 need 20 more pixels beside their text.
                menu = kind == 5;
            }
            // An empty cell adds nothing, not even the extra for kind 5.
            if (text[0])
                width = std::max(width, std::ceil(double(font.getStringWidthFloat(kiv::utf8_string(text)))) +
                                            (menu ? 20 : 0));
        }
        width += 8;
    }
    return int(std::lround(width * zoom));
}

}  // namespace kiv
