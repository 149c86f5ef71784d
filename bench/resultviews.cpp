// Costs of the result views against the plain ways of drawing the same:
// scrolling a `results` list of 10,000 rows one screen at a time (every row
// asked of its provider by three messages for the list and three for the row
// component) against a juce::ListBox whose model paints the same texts and
// colours; and refreshing a photo grid of 2,000 results whose pictures are
// already cached, to its first paint, against drawing 2,000 scaled images
// into the same cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/photogrid.h"
#include "browser/results.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"

namespace {

using kiv::as_method;

// Measures two views, a scrolling list and a photo grid, each against plain JUCE drawing. The view
// under test is a real box loaded from patcher JSON; it gets its data by messages from a Provider
// object bound to a symbol, and hands its component to a small view double so that it can be
// painted without a window. All painting goes into in-memory images. The list benchmarks share one
// scrolling loop, row texts and row colours, so their difference lies in how the rows are
// produced.
constexpr int k_rows = 10000, k_width = 300, k_height = 440;  // 20 rows of 22
constexpr int k_photos = 2000, k_gridwidth = 400, k_gridheight = 400;

void gui() {
    // Kept for the life of the process, so JUCE is not shut down between benchmarks.
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

// Built once and never changed afterwards, which keeps the character pointers given out by
// p_getitem valid.
std::vector<std::string> &texts() {
    static std::vector<std::string> t = [] {
        std::vector<std::string> v;
        for (int i = 0; i < k_rows; ++i) v.push_back("result number " + std::to_string(i));
        return v;
    }();
    return t;
}
// Odd rows are light grey and even rows white; the provider and PlainModel both use this, so the
// two lists paint the same backgrounds.
jrgba row_background(intptr_t row) { return row % 2 ? jrgba{0.9, 0.9, 0.9, 1} : jrgba{1, 1, 1, 1}; }

// The provider: rows, colours and (for the grid) results in one folder.
struct Provider {
    object_header header;
    // A pointer because class_new is told only a byte size, so object_alloc cannot run a C++
    // constructor for a string held by value. provider() creates the string.
    std::string *folder;
    intptr_t count;
};
class_record *g_provider = nullptr;
void *p_count(Provider *p, intptr_t *n) {
    *n = p->count;
    return nullptr;
}
// The text points into the shared strings, not into a copy, so the receiver must not write to it
// or free it. The modulo keeps the index inside the table.
void *p_getitem(Provider *, intptr_t row, intptr_t, char **text, char **, char **, char *) {
    *text = const_cast<char *>(texts()[size_t(row) % texts().size()].c_str());
    return nullptr;
}
void *p_colors(Provider *, intptr_t row, intptr_t, jrgba *bg, jrgba *frame, jrgba *text) {
    *bg = row_background(row);
    *frame = {0, 0, 0, 0};
    *text = {0, 0, 0, 1};
    return nullptr;
}
void *p_submenus(Provider *, intptr_t, intptr_t *n) {
    *n = 0;
    return nullptr;
}
// Builds a fresh dictionary for each request and hands it to the caller without releasing it. For
// i = 7 the filename is "p7.png", which must match the names photo_folder writes, and the
// metadata's path is the provider's folder.
void *p_nth(Provider *p, intptr_t i) {
    dictionary *d = dictionary_new();
    dictionary *meta = dictionary_new();
    dictionary_appendsym(meta, gensym("path"), gensym(p->folder->c_str()));
    dictionary_appendsym(d, gensym("filename"), gensym(("p" + std::to_string(i) + ".png").c_str()));
    dictionary_appenddictionary(d, gensym("metadata"), meta);
    return d;
}

// Registers the class on the first call only, then makes a new object on every call and binds it
// to the symbol called name. That name must equal the "controllername" given to make_box. The
// folder starts empty, so the grid benchmark fills it before it creates its box.
Provider *provider(const char *name, intptr_t count) {
    if (!g_provider) {
        g_provider = class_new("benchresultsprovider", nullptr, nullptr, long(sizeof(Provider)), nullptr, 0);
        auto add = [](method m, const char *n) { class_addmethod(g_provider, m, n, atomtype_cant, 0); };
        add(as_method(&p_count), "results_count");
        add(as_method(&p_getitem), "results_getitem");
        add(as_method(&p_colors), "results_itemcolors");
        add(as_method(&p_submenus), "results_itemsubmenucount");
        add(as_method(&p_nth), "getnthresult");
        class_register(gensym("nobox"), g_provider);
    }
    auto *p = static_cast<Provider *>(object_alloc(g_provider));
    p->folder = new std::string;
    p->count = count;
    gensym(name)->thing = p;
    return p;
}

// Loads a one-box patcher and returns the box, or null if the load fails. The attrs text is pasted
// in unescaped after a comma, so it must be one or more complete JSON members with no comma at
// either end. The id in the JSON and the one looked up must stay the same.
void *make_box(const char *cls, const std::string &attrs) {
    const std::string text = std::string(R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":")") +
                             cls + "\"," + attrs + "}}]}}";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    return p ? jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1"))) : nullptr;
}

// Stands in for a patcher view: it only remembers the component that a box gives it.
struct ViewDouble {
    object_header header;
    juce::Component *contained;
};
class_record *g_view = nullptr;
void *v_set(ViewDouble *v, void *, juce::Component *c) {
    v->contained = c;
    return nullptr;
}
// Sends newpatcherview with the double as the view; the box answers with setcontainedcomponent,
// which v_set stores. The field is read straight after the call, so the box has to answer before
// object_method returns.
juce::Component *component_of(void *box) {
    if (!g_view) {
        g_view = class_new("benchviewdouble", nullptr, nullptr, long(sizeof(ViewDouble)), nullptr, 0);
        class_addmethod(g_view, as_method(&v_set), "setcontainedcomponent", atomtype_cant, 0);
        class_register(gensym("nobox"), g_view);
    }
    auto *v = static_cast<ViewDouble *>(object_alloc(g_view));
    object_method(box, gensym("newpatcherview"), v);
    return v->contained;
}

// Scrolls one screen of rows further in each round (back to the top at the end) and paints.
void scroll_screens(benchmark::State &state, juce::ListBox &box) {
    box.setBounds(0, 0, k_width, k_height);
    box.updateContent();
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    int top = 0;
    for (auto _ : state) {
        // One screen is 440 / 22 = 20 rows, so top runs 20, 40 and so on up to 9960, and the next
        // step, 9980 % 9980, gives 0. The whole cycle takes 499 rounds.
        top = (top + k_height / 22) % (k_rows - k_height / 22);
        // Turns a row number into pixels, which is right only while the list's rows are 22 high.
        box.getViewport()->setViewPosition(0, top * 22);
        juce::Graphics g(img);
        box.paintEntireComponent(g, true);
        // Reading a pixel makes the painted image count as used.
        benchmark::DoNotOptimize(img.getPixelAt(10, 10));
    }
    state.SetItemsProcessed(state.iterations() * (k_height / 22));
}

void BM_ResultsListScroll(benchmark::State &state) {
    gui();
    patcher_classes_init();
    // Must come before make_box, because the box names this provider in its attributes.
    provider("benchresults", k_rows);
    void *box = make_box("results", R"("controllername":"benchresults")");
    auto *c = dynamic_cast<kiv::ResultsComponent *>(component_of(box));
    c->setBounds(0, 0, k_width, k_height);
    scroll_screens(state, c->list());
}
BENCHMARK(BM_ResultsListScroll);

class PlainModel : public juce::ListBoxModel {
public:
    int getNumRows() override { return k_rows; }
    void paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool) override {
        const jrgba bg = row_background(row);
        g.setColour(juce::Colour::fromFloatRGBA(float(bg.red), float(bg.green), float(bg.blue), 1.0f));
        g.fillRect(0, 0, w, h);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        g.drawText(juce::String::fromUTF8(texts()[size_t(row)].c_str()), 5, 0, w - 5, h,
                   juce::Justification::centredLeft, true);
    }
    // Held by the model so that the font is not built again for every row painted.
    juce::Font font{12.0f};
};

void BM_PlainListBoxScroll(benchmark::State &state) {
    gui();
    PlainModel model;
    // The model is declared first and so outlives the list box that points to it.
    juce::ListBox box({}, &model);
    // Matches the 22 pixels per row that scroll_screens assumes.
    box.setRowHeight(22);
    scroll_screens(state, box);
}
BENCHMARK(BM_PlainListBoxScroll);

// ---- the photo grid ----

std::string &photo_folder() {
    static std::string folder = [] {
        // The process id keeps runs going on at the same time out of each other's folders.
        auto dir = std::filesystem::temp_directory_path() / ("kivbench-photos-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        juce::Image img(juce::Image::ARGB, 120, 90, true);
        img.clear(img.getBounds(), juce::Colours::orange);
        for (int i = 0; i < k_photos; ++i) {
            juce::File f(juce::String((dir / ("p" + std::to_string(i) + ".png")).string()));
            // Scoped to the loop body, so each file is flushed and closed before the next one is
            // opened.
            juce::FileOutputStream out(f);
            juce::PNGImageFormat().writeImageToStream(img, out);
        }
        return dir.string();
    }();
    return folder;
}

void BM_PhotoGridRefreshCached(benchmark::State &state) {
    gui();
    patcher_classes_init();
    Provider *p = provider("benchgrid", k_photos);
    *p->folder = photo_folder();
    void *box = make_box("photogrid", R"("controllername":"benchgrid","kind":"imagefile")");
    auto *grid = dynamic_cast<kiv::PhotoGrid2Component *>(component_of(box));
    grid->setBounds(0, 0, k_gridwidth, k_gridheight);
    juce::Image img(juce::Image::ARGB, k_gridwidth, k_gridheight, true);
    auto refresh = [&] {
        object_method(box, gensym("refresh"));
        // Runs the queue 2,002 times, two more than there are pictures, so that work queued by the
        // refresh is done before painting. These runs are part of the measured time.
        for (int i = 0; i <= k_photos + 1; ++i) kiv::sched_runqueue();
        juce::Graphics g(img);
        grid->paintEntireComponent(g, true);
    };
    refresh();  // the first run decodes and scales every picture once
    // Every thumbnail painted once, as scrolling through the grid would.
    for (int i = 0; i < grid->content().count(); ++i) {
        juce::Image cell(juce::Image::ARGB, 80, 80, true);
        juce::Graphics g(cell);
        grid->content().thumbnail(i)->paintEntireComponent(g, true);
    }
    for (auto _ : state) {
        refresh();
        benchmark::DoNotOptimize(img.getPixelAt(10, 10));
    }
    // Checked after the loop: a grid holding fewer or more than 2,000 results would make the
    // timing meaningless, so it is reported as an error.
    if (grid->content().count() != k_photos) state.SkipWithError("the grid did not fill");
    state.SetItemsProcessed(state.iterations() * k_photos);
}
BENCHMARK(BM_PhotoGridRefreshCached)->Unit(benchmark::kMillisecond);

void BM_DrawScaledImagesIntoCells(benchmark::State &state) {
    gui();
    juce::Image source(juce::Image::ARGB, 120, 90, true);
    source.clear(source.getBounds(), juce::Colours::orange);
    std::vector<juce::Image> scaled;
    // Scaled before the timed loop, so only the drawing is measured. The 78 pixels leave a
    // one-pixel margin on each side of an 80-pixel cell.
    for (int i = 0; i < k_photos; ++i) scaled.push_back(source.rescaled(78, 78));
    // Gives 400 / 80 = 5 columns and cells of 400 / 5 = 80 pixels. The image is therefore 2000 / 5
    // * 80 = 32,000 pixels high and holds every cell. Picture 7 lands in column 2 of row 1, at x =
    // 161 and y = 81.
    const int columns = k_gridwidth / 80, cell = k_gridwidth / columns;
    juce::Image img(juce::Image::ARGB, k_gridwidth, (k_photos / columns) * cell, true);
    for (auto _ : state) {
        juce::Graphics g(img);
        for (int i = 0; i < k_photos; ++i)
            g.drawImageAt(scaled[size_t(i)], i % columns * cell + 1, i / columns * cell + 1);
        benchmark::DoNotOptimize(img.getPixelAt(10, 10));
    }
    state.SetItemsProcessed(state.iterations() * k_photos);
}
BENCHMARK(BM_DrawScaledImagesIntoCells)->Unit(benchmark::kMillisecond);

}  // namespace
