// Costs of the sectioned list and the chooser against the plain ways of doing
// the same: painting one screen of a HierarchicalListBox of 100 sections of 200
// items against a juce::ListBox over the same rows flattened (the difference is
// the per-row walk over the sections), and a chooser populating itself from a
// folder of 10,000 files against listing that folder with path_openfolder (the
// difference is filtering, the item texts and the data view's rows).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/hierlistbox.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "patcher/boxqueries.h"
#include "kiv/kiv.h"

namespace {

constexpr int k_sections = 100, k_items = 200;
constexpr int k_width = 400, k_height = 600;

void gui() {
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

struct Section {
    int number;
};

class Model : public kiv::HierarchicalListBoxModel {
public:
    Model() {
        for (int i = 0; i < k_sections; ++i) sections.push_back({i});
    }
    int getNumSections() override { return k_sections; }
    Section getSection(int i) override { return &sections[size_t(i)]; }
    bool isSectionOpen(Section) override { return true; }
    bool hasSectionHeader(Section) override { return true; }
    int getNumItems(Section) override { return k_items; }
    int getCollapsedItemLimit(Section) override { return 0; }
    juce::String getSectionName(Section s) override {
        return "Section " + juce::String(static_cast<::Section *>(s)->number);
    }
    void getItemContent(Section, int item, juce::Image &, juce::Image *, juce::String &text,
                        juce::String &detail) override {
        text = "item " + juce::String(item);
        detail = {};
    }
    std::vector<::Section> sections;
};

// The same rows, flattened: a header row before every 200 items.
class Flat : public juce::ListBoxModel {
public:
    int getNumRows() override { return k_sections * (k_items + 1); }
    void paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool) override {
        const int section = row / (k_items + 1), item = row % (k_items + 1) - 1;
        g.setColour(juce::Colour(item < 0 ? 0xffd3d3d3 : (item & 1) ? 0xffffffff : 0xfff5f5f5));
        g.fillRect(0, 0, w, h);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        const juce::String text =
            item < 0 ? "Section " + juce::String(section) + " (" + juce::String(k_items) + ")" : "item " + juce::String(item);
        g.drawText(text, item < 0 ? 26 : 36, 0, w - 36, h, juce::Justification::centredLeft, true);
    }
    juce::Font font{13.0f};
};

// One screen painted, scrolled to the middle of the list.
void paint_screen(benchmark::State &state, juce::ListBox &box) {
    box.setBounds(0, 0, k_width, k_height);
    box.updateContent();
    box.scrollToEnsureRowIsOnscreen(k_sections * (k_items + 1) / 2);
    juce::Image img(juce::Image::ARGB, k_width, k_height, true);
    for (auto _ : state) {
        juce::Graphics g(img);
        box.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(img.getPixelAt(10, 10));
    }
}

void BM_SectionedListPaint(benchmark::State &state) {
    gui();
    Model model;
    kiv::HierarchicalListBox box(&model);
    paint_screen(state, box);
}
BENCHMARK(BM_SectionedListPaint);

void BM_FlatListBoxPaint(benchmark::State &state) {
    gui();
    Flat model;
    juce::ListBox box({}, &model);
    box.setRowHeight(20);
    paint_screen(state, box);
}
BENCHMARK(BM_FlatListBoxPaint);

// ---- a folder of 10,000 files ----

const std::string &folder() {
    static const std::string name = [] {
        const std::string f = std::filesystem::temp_directory_path().string() + "/kiv_bench_chooser_" +
                              std::to_string(long(getpid()));
        std::filesystem::create_directories(f);
        for (int i = 0; i < 10000; ++i) {
            char leaf[32];
            std::snprintf(leaf, sizeof leaf, "/f%05d.wav", i);
            if (FILE *fp = std::fopen((f + leaf).c_str(), "w")) std::fclose(fp);
        }
        return f;
    }();
    return name;
}

short folder_path() {
    short path = 0;
    char leaf[PATH_SYSPATH_MAX] = {};
    path_frompathname(folder().c_str(), &path, leaf);
    if (leaf[0]) path_getpath(path, leaf, &path);
    return path;
}

void BM_ListFolder(benchmark::State &state) {
    const short path = folder_path();
    for (auto _ : state) {
        void *it = path_openfolder(path);
        uint32_t type = 0;
        char name[PATH_SYSPATH_MAX];
        long n = 0;
        while (path_foldernextfile(it, &type, name, 0)) ++n;
        path_closefolder(it);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ListFolder);

void BM_ChooserPopulate(benchmark::State &state) {
    gui();
    patcher_classes_init();
    const std::string text = R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"ch","kivclass":"chooser",)"
                             R"("patching_rect":[0,0,200,200],"autopopulate":1}}]}})";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    void *x = jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("ch")));
    symbol *name = gensym(folder().c_str());
    for (auto _ : state) object_attr_setsym(x, gensym("prefix"), name);  // each setting populates
    object_free(p);
}
BENCHMARK(BM_ChooserPopulate);

}  // namespace
