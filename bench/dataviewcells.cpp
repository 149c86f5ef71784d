// Live text cells against painted text: a data view of 10,000 rows in one
// column whose cells are text components (kind 2), paged through 1,000 rows,
// against the same rows painted as text (kind 0). Components exist only for
// the rows on screen, so the ratio stays small.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/object.h"

namespace {

constexpr int k_rows = 10000;
constexpr int k_width = 400, k_height = 600;

struct Client {
    object_header ob;
    int32_t kind;
};

void *c_getcelltext(Client *, symbol *, void *row, char *buf, long size) {
    // The text is made from the reference itself, so reference 7 reads "row 7" and no table of
    // strings is needed.
    std::snprintf(buf, size_t(size), "row %ld", long(intptr_t(row)));
    return nullptr;
}
// The answer ignores column and row, so all cells of a table are of the one kind its client was
// made with.
void *c_component(Client *x, symbol *, void *, int32_t *kind, int32_t *options, void **) {
    *kind = x->kind;
    *options = 0;
    return nullptr;
}

void *client(int32_t kind) {
    // The class is made once and shared, but each call allocates a new client, since the kind
    // differs between tables. The caller owns the result and must free it.
    static class_record *c = [] {
        class_record *k = class_new("bench_dvcellsclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&c_getcelltext), "getcelltext", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_component), "cellcomponent", atomtype_cant, 0);
        return k;
    }();
    auto *x = static_cast<Client *>(object_alloc(c));
    x->kind = kind;
    return x;
}

void gui() {
    // The initialiser is made on the first call and deliberately not destroyed, because its
    // destructor would shut the GUI library down between benchmarks.
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

struct Table {
    jdataview *dv = nullptr;
    void *cl = nullptr;
    kiv::DataViewComponent *view = nullptr;

    explicit Table(int32_t kind) {
        gui();
        dv = jdataview_new();
        cl = client(kind);
        jdataview_setclient(dv, cl);
        jcolumn *c = jdataview_addcolumn(dv, gensym("text"), nullptr);
        jcolumn_setwidth(c, 300);
        // This name must match the one the client class registers for its method, as the column
        // finds out the kind of its cells through that message.
        jcolumn_setrowcomponentmsg(c, gensym("cellcomponent"));
        std::vector<void *> rows(k_rows);
        for (int i = 0; i < k_rows; ++i) rows[size_t(i)] = reinterpret_cast<void *>(intptr_t(i + 1));
        jdataview_addrowstosection(dv, jdataview_getdefaultsection(dv), long(rows.size()), rows.data());
        jdataview_patchervis(dv, nullptr, nullptr);
        // The pointer is taken as the base component first and then cast down, so that the
        // compiler can adjust the address between base and derived class.
        view = static_cast<kiv::DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr)));
        view->setBounds(0, 0, k_width, k_height);
        view->setVisible(true);
        view->getTable()->updateContent();
    }
    // The client goes last, because the data view refers to it until it is freed itself. The
    // component is deleted here, so the table owns it.
    ~Table() {
        object_free(dv);
        delete view;
        object_free(cl);
    }
};

void paint_pages(Table &t, juce::Image &img) {
    juce::Viewport &vp = *t.view->getTable()->getViewport();
    const int page = vp.getViewHeight();
    const int rowHeight = t.view->getTable()->getRowHeight();
    // Each step moves one full screen, and the limit is included: if rows were 18 high and the
    // view 600, y would run from 0 to 18,000 and give 31 paints.
    for (int y = 0; y <= 1000 * rowHeight; y += page) {
        vp.setViewPosition(0, y);
        juce::Graphics g(img);
        t.view->paintEntireComponent(g, true);
    }
    // Going back to the top lets each iteration start from the same position.
    vp.setViewPosition(0, 0);
}

void BM_TextCellComponentsPaintPages(benchmark::State &state) {
    Table t(2);
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    for (auto _ : state) paint_pages(t, img);
}
BENCHMARK(BM_TextCellComponentsPaintPages)->Unit(benchmark::kMillisecond);

void BM_PaintedTextCellsPaintPages(benchmark::State &state) {
    Table t(0);
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    for (auto _ : state) paint_pages(t, img);
}
BENCHMARK(BM_PaintedTextCellsPaintPages)->Unit(benchmark::kMillisecond);

}  // namespace
