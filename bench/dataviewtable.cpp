// Costs of the data view on screen against the UI library's plain table:
// 100,000 rows in 20 sections with 6 text columns, painting one screen and
// paging through 1,000 rows, against a TableListBox over a flat model whose
// paintCell calls the client's text function directly (the difference is the
// row mapping and the client messages); and "numrowschanged" with 110,000
// rows against that table's updateContent.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/dataview.h"
#include "dataview/dataviewsyms.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/object.h"

namespace {

constexpr int k_sections = 20;
constexpr int k_rows = 100000;
constexpr int k_columns = 6;
constexpr int k_width = 800, k_height = 600;
// The data view's column header height, given to the plain table too.
constexpr int k_header = 22;

struct Client {
    object_header ob;
};

// The text of a cell: its row and column (column names are "c0" to "c5").
void *c_getcelltext(Client *, symbol *col, void *row, char *buf, long size) {
    std::snprintf(buf, size_t(size), "row %ld %s", long(intptr_t(row)), col ? col->name : "");
    return nullptr;
}

void *client() {
    static class_record *c = [] {
        class_record *k = class_new("bench_dvtableclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&c_getcelltext), "getcelltext", atomtype_cant, 0);
        return k;
    }();
    static void *x = object_alloc(c);
    return x;
}

void gui() {
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

symbol *column_name(int i) { return gensym(("c" + std::to_string(i)).c_str()); }

// ---- the data view: 20 sections with headers, 6 columns ----

struct Table {
    jdataview *dv = nullptr;
    kiv::DataViewComponent *view = nullptr;
    std::vector<void *> refs;

    Table() {
        gui();
        dv = jdataview_new();
        jdataview_setclient(dv, client());
        for (int i = 0; i < k_columns; ++i) jdataview_addcolumn(dv, column_name(i), nullptr);
        const int per = k_rows / k_sections;
        long next = 1;
        for (int s = 0; s < k_sections; ++s) {
            jdataview_section *sec =
                s == 0 ? jdataview_getdefaultsection(dv) : jdataview_newsection(dv, "section", nullptr, nullptr, 1, 1);
            jdataview_section_setheadervisible(sec, 1);
            std::vector<void *> rows(static_cast<size_t>(per), nullptr);
            for (auto &r : rows) r = reinterpret_cast<void *>(intptr_t(next++));
            jdataview_addrowstosection(dv, sec, long(rows.size()), rows.data());
        }
        jdataview_patchervis(dv, nullptr, nullptr);
        view = static_cast<kiv::DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr)));
        view->setBounds(0, 0, k_width, k_height);
        view->getTable()->updateContent();
    }
    ~Table() {
        object_free(dv);
        delete view;
    }
};

// ---- the plain table over a flat model ----

class FlatModel : public juce::TableListBoxModel {
public:
    int rows = k_rows + k_sections;
    int getNumRows() override { return rows; }
    void paintRowBackground(juce::Graphics &g, int row, int, int, bool selected) override {
        g.fillAll(selected ? juce::Colours::lightblue : (row & 1) ? juce::Colours::white : juce::Colour(0xfff5f5f5));
    }
    void paintCell(juce::Graphics &g, int row, int columnId, int w, int h, bool) override {
        char text[2048];
        c_getcelltext(static_cast<Client *>(client()), names[size_t(columnId - 1)], reinterpret_cast<void *>(intptr_t(row + 1)),
                      text, sizeof text);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        g.drawText(juce::String::fromUTF8(text), 4, 0, w - 4, h, juce::Justification::centredLeft, true);
    }
    std::vector<symbol *> names;
    juce::Font font{14.0f};
};

struct Plain {
    FlatModel model;
    std::unique_ptr<juce::TableListBox> table;
    Plain() {
        gui();
        for (int i = 0; i < k_columns; ++i) model.names.push_back(column_name(i));
        table = std::make_unique<juce::TableListBox>("plain", &model);
        for (int i = 0; i < k_columns; ++i) table->getHeader().addColumn(column_name(i)->name, i + 1, 50);
        table->setRowHeight(18);
        table->setHeaderHeight(k_header);
        table->setBounds(0, 0, k_width, k_height);
        table->setVisible(true);  // as the view's table is: a hidden list skips its rows
        table->updateContent();
    }
};

void paint_pages(juce::Component &c, juce::Viewport &vp, int rowHeight, juce::Image &img) {
    // One screen, then pages down until 1,000 rows have gone by.
    const int page = vp.getViewHeight();
    for (int y = 0; y <= 1000 * rowHeight; y += page) {
        vp.setViewPosition(0, y);
        juce::Graphics g(img);
        c.paintEntireComponent(g, true);
    }
    vp.setViewPosition(0, 0);
}

void BM_DataViewPaintPages(benchmark::State &state) {
    Table t;
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    for (auto _ : state) paint_pages(*t.view, *t.view->getTable()->getViewport(), t.view->getTable()->getRowHeight(), img);
}
BENCHMARK(BM_DataViewPaintPages)->Unit(benchmark::kMillisecond);

void BM_PlainTablePaintPages(benchmark::State &state) {
    Plain p;
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    for (auto _ : state) paint_pages(*p.table, *p.table->getViewport(), p.table->getRowHeight(), img);
}
BENCHMARK(BM_PlainTablePaintPages)->Unit(benchmark::kMillisecond);

// Both sides must refresh the same rows on the same screen: as many rows, as
// high, in a viewport of the same size, with the same columns shown.
bool same_screen(benchmark::State &state, juce::TableListBox &table, int rows) {
    juce::Viewport &vp = *table.getViewport();
    const bool same = table.getNumRows() == rows && table.getRowHeight() == 18 &&
                      table.getHeader().getNumColumns(true) == k_columns && vp.getViewWidth() == k_width - vp.getScrollBarThickness() &&
                      table.getHeaderHeight() == k_header && vp.getViewHeight() == k_height - k_header;
    if (!same) state.SkipWithError("the two tables do not show the same rows on the same screen");
    return same;
}

constexpr int k_more = 10000;

void BM_DataViewRowsChanged(benchmark::State &state) {
    Table t;
    // 10,000 more rows in the last section.
    jdataview_section *last = jdataview_getnthsection(t.dv, k_sections - 1);
    std::vector<void *> more(k_more);
    for (size_t i = 0; i < more.size(); ++i) more[i] = reinterpret_cast<void *>(intptr_t(k_rows + 1 + long(i)));
    jdataview_addrowstosection(t.dv, last, long(more.size()), more.data());
    if (!same_screen(state, *t.view->getTable(), k_rows + k_sections + k_more)) return;
    for (auto _ : state) kiv::dataview_broadcast(t.dv, kiv::dvsym().numrowschanged, nullptr);
}
BENCHMARK(BM_DataViewRowsChanged)->Unit(benchmark::kMicrosecond);

void BM_PlainTableUpdateContent(benchmark::State &state) {
    Plain p;
    p.model.rows += k_more;
    p.table->updateContent();
    if (!same_screen(state, *p.table, k_rows + k_sections + k_more)) return;
    for (auto _ : state) {
        p.table->updateContent();
        p.table->repaint();
    }
}
BENCHMARK(BM_PlainTableUpdateContent)->Unit(benchmark::kMicrosecond);

}  // namespace
