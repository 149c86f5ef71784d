// The project window's tree: rebuilding 2,000 items in four categories sorted
// ascending, against filling a TreeView with the same names sorted once with
// std::stable_sort; and one keystroke of the filter against the unfiltered
// rebuild.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/symbols.h"
#include "projects/project.h"
#include "projects/projectwindow.h"

namespace {

using namespace kiv;

// Builds a project of 2,000 items shown in one projectview box and times two ways of rebuilding
// its tree: a direct call to projectview_regeneratetree, and a change of the filtertext attribute.
// Each benchmark function makes its own Fixture outside the timed loop, so class setup, item
// creation and the first view are not measured. The baseline uses no project at all: it sorts the
// same names into four groups of 500 and creates plain tree items for them.
constexpr const char *kKinds[] = {"patcher", "audiofile", "javascript", "json"};
constexpr int kItems = 2000;

// 7919 and 2000 share no factor, so the first number differs for every i below kItems: 1 gives
// "item1919_1" and 2 gives "item1838_2". The suffix is the same i % 4 that picks the item's kind.
std::string item_name(int i) {
    // Names out of order so that sorting has work to do.
    return "item" + std::to_string((i * 7919) % kItems) + "_" + std::to_string(i % 4);
}

struct Fixture {
    project *p = nullptr;
    void *window = nullptr;
    void *box = nullptr;
    Fixture() {
        // Never deleted, so JUCE stays initialised after this fixture is gone and later fixtures
        // can use it.
        static auto *g = new juce::ScopedJuceInitialiser_GUI;
        (void)g;
        patcher_classes_init();
        project_init();
        projectview_classinit();
        p = project_new(gensym("Bench"), kProjNoFolder, 1);
        for (int i = 0; i < kItems; ++i) {
            projectentry *e = project_createitem(p, item_name(i).c_str(), kKinds[i % 4], 1, 0, 0);
            if (e) project_storeitem(p, e);
        }
        // Set before the box gets the project as its model, so the view never sees the project
        // without this sort mode.
        p->sortmode = 1;
        dictionary *d = dictionary_sprintf("@defrect 0 0 300 500");
        atom a;
        atom_setobj(&a, d);
        window = object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a);
        object_free(d);
        void *b = newobject_sprintf(window, "@kivclass projectview @patching_rect 0 0 300 500");
        box = b ? jbox_get_object(b) : nullptr;
        object_attr_setobj(box, gensym("model"), p);
        object_method(box, gensym("newpatcherview"), nullptr);
    }
    ~Fixture() {
        // The window goes first because its box holds the project as its model.
        object_free(window);
        object_free(p);
    }
};

void BM_ProjectTreeRebuild(benchmark::State &state) {
    Fixture f;
    for (auto _ : state) projectview_regeneratetree(f.box);
}
BENCHMARK(BM_ProjectTreeRebuild)->Unit(benchmark::kMillisecond);

void BM_ProjectTreeFilterKeystroke(benchmark::State &state) {
    Fixture f;
    const char *texts[] = {"item1", "item12"};
    // The low bit of i alternates the two texts, so each iteration sets a different text from the
    // one before.
    int i = 0;
    // Each keystroke sets the filter text, which rebuilds the tree.
    for (auto _ : state) object_attr_setsym(f.box, gensym("filtertext"), gensym(texts[i++ & 1]));
}
BENCHMARK(BM_ProjectTreeFilterKeystroke)->Unit(benchmark::kMillisecond);

struct Plain : juce::TreeViewItem {
    explicit Plain(juce::String t) : text(std::move(t)) {}
    bool mightContainSubItems() override { return getNumSubItems() > 0; }
    void paintItem(juce::Graphics &, int, int) override {}
    juce::String text;
};

void BM_PlainSortedTree(benchmark::State &state) {
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
    std::vector<std::vector<std::string>> categories(4);
    for (int i = 0; i < kItems; ++i) categories[size_t(i % 4)].push_back(item_name(i));
    juce::TreeView tree;
    Plain root("root");
    tree.setRootItem(&root);
    for (auto _ : state) {
        root.clearSubItems();
        // Copied by value on purpose: the sort works on the copy, so every iteration starts from
        // unsorted names.
        for (auto names : categories) {
            std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
                return juce::String(a).compareIgnoreCase(juce::String(b)) < 0;
            });
            auto *header = new Plain("category");
            // addSubItem takes ownership, so clearSubItems on the root deletes the previous
            // iteration's headers and leaves inside the timed loop.
            for (const std::string &n : names) header->addSubItem(new Plain(juce::String(n)));
            root.addSubItem(header);
        }
    }
    // The tree does not own its root, and root is destroyed before tree, so it must be detached
    // here.
    tree.setRootItem(nullptr);
}
BENCHMARK(BM_PlainSortedTree)->Unit(benchmark::kMillisecond);

}  // namespace
