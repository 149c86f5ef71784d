// The per-cell services of the data view component (values, begin and end of
// a change, texts, colours, styles, measuring and drawing a cell's text, the
// info button's place) and the base of the cell components.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "dataview/client.h"
#include "dataview/dataviewsyms.h"
#include "dataview/viewcomponent.h"
#include "graphics/graphics.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/utf8string.h"

namespace kiv {

// ---- the cell components' base ----

class DataTableComponent::MouseForwarder : public juce::MouseListener {
public:
    // Hears the mouse events of the cell and of the components nested in it. Events that started
    // on the cell itself are skipped, since the cell's own mouseEnter and mouseExit already got
    // them and would report them twice.
    explicit MouseForwarder(DataTableComponent &cell) : cell(cell) {}
    void mouseEnter(const juce::MouseEvent &e) override {
        if (e.eventComponent != &cell) cell.mouseEnter(e);
    }
    void mouseExit(const juce::MouseEvent &e) override {
        if (e.eventComponent != &cell) cell.mouseExit(e);
    }

private:
    DataTableComponent &cell;
};

// The click guard's stamp is taken here, so a fresh cell counts as within the guard for its first
// 50 ms.
DataTableComponent::DataTableComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : owner(owner), options(options), extra(extra), forwarder(std::make_unique<MouseForwarder>(*this)),
      guardStamp(juce::Time::getMillisecondCounter()) {
    // True asks for the events of nested children too; without it, entering a child control of the
    // cell would go unreported.
    addMouseListener(forwarder.get(), true);
}

// The listener is removed while the forwarder still exists. Clearing owner.popupCell keeps
// dismissPopups and detachFromModel from calling closePopup on a deleted cell.
DataTableComponent::~DataTableComponent() {
    removeMouseListener(forwarder.get());
    if (owner.popupCell == this) owner.popupCell = nullptr;
}

// Points the component at a cell, also when it is reused for another one. The address is stored
// before updateFromClient so that the update already sees the new cell.
void DataTableComponent::setCell(jdataview_section *s, int r, int c) {
    section = s;
    row = r;
    columnId = c;
    updateFromClient();
}

bool DataTableComponent::isWithinClickGuard() const {
    // Unsigned 32-bit subtraction stays right when the millisecond counter wraps: a stamp of
    // 0xFFFFFFF0 and a present count of 0x10 give 32, which is still within the guard.
    return uint32_t(juce::Time::getMillisecondCounter() - guardStamp) < 50;
}

void DataTableComponent::restartClickGuard() { guardStamp = juce::Time::getMillisecondCounter(); }

void DataTableComponent::cellClicked() { owner.handleCellClick(section, row, columnId); }

void DataTableComponent::cellContextClicked() { owner.handleContextualClick(section, row, columnId); }

// A forwarded event carries the child's coordinates, so it is converted to the cell's own before
// the view gets it.
void DataTableComponent::mouseEnter(const juce::MouseEvent &e) {
    owner.cellMouseEnter(section, row, columnId, e.getEventRelativeTo(this));
}

void DataTableComponent::mouseExit(const juce::MouseEvent &e) {
    owner.cellMouseExit(section, row, columnId, e.getEventRelativeTo(this));
}

// ---- value services ----

long DataViewComponent::getCellValue(jdataview_section *s, int row, int columnId, long *count, atom *argv) {
    // The column name and row reference are looked up at each call. `count` goes in as the room in
    // `argv` and comes out as what the client returned; on -1 it is left as it was.
    symbol *name = columnName(columnId);
    void *ref = rowRef(s, row);
    if (!name || !ref || !dataView->client || !count) return -1;
    *count = dataview_client_cellvalue(dataView, name, ref, *count, argv);
    return 0;
}

int64_t DataViewComponent::getCellLong(jdataview_section *s, int row, int columnId) {
    atom value[16];
    long count = 16;
    if (getCellValue(s, row, columnId, &count, value) != 0 || count <= 0) return 0;
    switch (atom_gettype(&value[0])) {
        case atomtype_long: return int64_t(atom_getlong(&value[0]));
        case atomtype_float: return int64_t(atom_getfloat(&value[0]));
        case atomtype_sym: {
            symbol *text = atom_getsym(&value[0]);
            long long n = 0;
            if (text && std::sscanf(text->name, "%lld", &n) == 1) return int64_t(n);
            // Text with no leading number, such as "ab", is reported and read as 0.
            post_warning("%s: bad number", text ? text->name : "");
            return 0;
        }
        default: return 0;
    }
}

// Unlike getCellLong, this hands the first atom to atom_getfloat whatever its type, with no
// parsing of text and no warning here.
double DataViewComponent::getCellDouble(jdataview_section *s, int row, int columnId) {
    atom value[16];
    long count = 16;
    if (getCellValue(s, row, columnId, &count, value) != 0 || count <= 0) return 0;
    return atom_getfloat(&value[0]);
}

// The setters below end here. When the column or the row no longer exists, the value is dropped
// silently.
void DataViewComponent::setCellValue(jdataview_section *s, int row, int columnId, long argc, atom *argv) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    if (!c || !ref) return;
    dataview_client_setvalue(dataView, c, ref, argc, argv);
}

void DataViewComponent::setCellLong(jdataview_section *s, int row, int columnId, int64_t value) {
    atom a;
    atom_setlong(&a, value);
    setCellValue(s, row, columnId, 1, &a);
}

void DataViewComponent::setCellDouble(jdataview_section *s, int row, int columnId, double value) {
    atom a;
    atom_setfloat(&a, value);
    setCellValue(s, row, columnId, 1, &a);
}

// The flags decide what typed text becomes. "12 foo" turns into one string object with asString,
// one symbol with asSymbol, and otherwise the two atoms 12 and foo. asString wins when both are
// set, and null text counts as empty.
void DataViewComponent::setCellValueFromText(jdataview_section *s, int row, int columnId, const char *text,
                                             bool asSymbol, bool asString) {
    if (!text) text = "";
    atom one;
    if (asString) {
        // The client takes the string object with the value.
        atom_setobj(&one, string_new(text));
        setCellValue(s, row, columnId, 1, &one);
    } else if (asSymbol) {
        atom_setsym(&one, gensym(text));
        setCellValue(s, row, columnId, 1, &one);
    } else {
        // Starting from zero and null, atom_setparse allocates the array itself, so it has to be
        // freed here once setCellValue has handed it on.
        long count = 0;
        atom *atoms = nullptr;
        atom_setparse(&count, &atoms, text);
        setCellValue(s, row, columnId, count, atoms);
        if (atoms) sysmem_freeptr(atoms);
    }
}

void DataViewComponent::beginCellChange(jdataview_section *s, int row, int columnId) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    if (c && ref) dataview_client_beginchange(dataView, c, ref);
}

// The end of a change can arrive late, from a cell that is being torn down. It is dropped when
// freePending is set or when the column id no longer has a name.
void DataViewComponent::endCellChange(jdataview_section *s, int row, int columnId) {
    if (freePending || !columnName(columnId)) return;
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    if (c && ref) dataview_client_endchange(dataView, c, ref);
}

// ---- question services ----

long DataViewComponent::getCellText(jdataview_section *s, int row, int columnId, char *buf, long size) {
    if (!buf || size <= 0) return -1;
    // The buffer is terminated before the lookups that can fail, so a caller that ignores the
    // result, as measureCellText does, reads an empty string.
    buf[0] = 0;
    symbol *name = columnName(columnId);
    void *ref = rowRef(s, row);
    if (!name || !ref || !dataView->client) return -1;
    dataview_client_celltext(dataView, name, ref, buf, size);
    return 0;
}

bool DataViewComponent::isCellEditable(jdataview_section *s, int row, int columnId) {
    return dataview_client_celleditable(dataView, columnName(columnId), rowRef(s, row)) != 0;
}

juce::String DataViewComponent::getCellFilterValue(jdataview_section *s, int row, int columnId) {
    symbol *name = columnName(columnId);
    void *ref = rowRef(s, row);
    if (!name || !ref) return {};
    symbol *v = dataview_client_cellfilterval(dataView, name, ref);
    return v ? kiv::utf8_string(v->name) : juce::String();
}

void *DataViewComponent::getCellIcon(jdataview_section *s, int row, int columnId) {
    symbol *name = columnName(columnId);
    void *ref = rowRef(s, row);
    return name && ref ? dataview_client_cellicon(dataView, name, ref) : nullptr;
}

// Gives the clue's body, or its name when there is no body, and null when there is neither. The
// other two answers are fetched because the call asks for them and are then dropped.
void DataViewComponent::getCellClue(jdataview_section *s, int row, int columnId, symbol **text) {
    if (!text) return;
    *text = nullptr;
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    symbol *name = nullptr, *body = nullptr;
    char lookup = 0;
    int32_t highlight = 0;
    dataview_client_cellclue(dataView, c, rowRef(s, row), &name, &body, &lookup, &highlight);
    *text = body ? body : name;
}

juce::Colour DataViewComponent::getCellTextColour(jdataview_section *s, int row, int columnId) {
    jrgba c{};
    dataview_client_celltextcolor(dataView, jdataview_getcolumnbyid(dataView, columnId), rowRef(s, row), &c);
    return juce::Colour(jrgba_to_colour(c.red, c.green, c.blue, c.alpha));
}

// The result is a set of JUCE font style flags (1 bold, 2 italic), passed straight to
// setStyleFlags when measuring and drawing. The justification is not used.
int DataViewComponent::getCellTextStyle(jdataview_section *s, int row, int columnId) {
    int32_t style = 0, justification = 0;
    dataview_client_celltextstyle(dataView, jdataview_getcolumnbyid(dataView, columnId), rowRef(s, row), &style,
                                  &justification);
    return style;
}

double DataViewComponent::getCellIndent(jdataview_section *s, int row, int columnId) {
    jcolumn *c = jdataview_getcolumnbyid(dataView, columnId);
    void *ref = rowRef(s, row);
    return c && ref ? dataview_client_cellindent(dataView, c, ref) : 0.0;
}

// ---- drawing services ----

int DataViewComponent::measureCellText(jdataview_section *s, int row, int columnId) {
    // Text is measured as cut to this buffer, and the width is rounded up so that the last glyph
    // is not clipped.
    char text[1024];
    getCellText(s, row, columnId, text, sizeof text);
    juce::Font f = font;
    if (const int style = getCellTextStyle(s, row, columnId)) f.setStyleFlags(style);
    return int(std::ceil(f.getStringWidthFloat(kiv::utf8_string(text))));
}

// Draws with a left margin of 4 and, with `info`, leaves room for the button. At x 0, width 100
// and height 20 the text area starts at 4 and is 96 wide, or 79 with the button (100 - 17 - 4).
// Longer text ends in an ellipsis, yet the returned width is that of the whole text.
int DataViewComponent::drawCellText(juce::Graphics &g, juce::Colour colour, const juce::String &text, double x,
                                    double width, double height, int style, bool info) {
    juce::Font f = font;
    if (style != 0) f.setStyleFlags(style);
    const int left = int(std::lround(x)) + 4;
    const int w = int(std::lround((info ? width - (height * 0.5 + 7) : width) - 4));
    g.setColour(colour);
    g.setFont(f);
    g.drawText(text, left, 0, w, int(std::lround(height)), juce::Justification::centredLeft, true);
    return int(std::ceil(f.getStringWidthFloat(text)));
}

// Places the button just after the text, but no further right than the cell allows. With w 100 and
// h 20 the side is 10 and the right limit is 86: text 30 wide without indent puts it at 37, text
// 200 wide at 86. The 7 is drawCellText's margin of 4 plus a gap of 3, so a change to the margin
// there must be matched here.
juce::Rectangle<int> DataViewComponent::getInfoButtonBounds(jdataview_section *s, int row, int columnId, int w,
                                                            int h) {
    const int t = measureCellText(s, row, columnId);
    const double i = getCellIndent(s, row, columnId);
    const int x = std::min(int(w - (h * 0.5 + 4)), int(i + t + 7));
    const int side = int(h * 0.5);
    return {x, int(h * 0.2), side, side};
}

// For callers that don't know the selected state: it is asked of the table, and without a table
// the cell is painted unselected.
void DataViewComponent::paintCellWithSelection(juce::Graphics &g, jdataview_section *s, int row, int columnId,
                                               int width, int height) {
    paintCell(g, s, row, columnId, width, height, table && table->isSectionRowSelected(s, row));
}

}  // namespace kiv
