// `dict.view` rebuilding its tree from a dictionary of 10,000 entries nested 5
// deep, against making the same TreeView items from the dictionary's ordered
// keys in a plain loop.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "dataview/dictview.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"

namespace {

using namespace kiv;

// Ten entries per level, five levels: 10 branches per level above the leaves.
dictionary *nested(int depth) {
    // Recursion stops at depth 1, where the ten values are the integers 0 to 9. nested(2) would
    // give ten branches of ten integers, 100 leaves. Callers free just the outermost dictionary.
    dictionary *d = dictionary_new();
    for (int i = 0; i < 10; ++i) {
        const std::string key = "k" + std::to_string(i);
        if (depth > 1)
            dictionary_appenddictionary(d, gensym(key.c_str()), nested(depth - 1));
        else
            dictionary_appendlong(d, gensym(key.c_str()), i);
    }
    return d;
}

// Painting is left empty and a branch is recognised by its child count, so the baseline measures
// little beyond making and linking items.
struct Plain : juce::TreeViewItem {
    explicit Plain(juce::String t) : text(std::move(t)) {}
    bool mightContainSubItems() override { return getNumSubItems() > 0; }
    void paintItem(juce::Graphics &, int, int) override {}
    juce::String text;
};

void plain_add(dictionary *d, juce::TreeViewItem *parent) {
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        void *o = nullptr;
        // An integer entry yields no object and drops to the else branch. The cast below relies on
        // nested() storing nothing but integers and dictionaries.
        if (dictionary_getobject(d, keys[i], &o) == KIV_ERR_NONE && o) {
            auto *b = new Plain(keys[i]->name);
            parent->addSubItem(b);
            plain_add(static_cast<dictionary *>(o), b);
        } else {
            atom v;
            dictionary_getatom(d, keys[i], &v);
            // Leaves carry key and value in one string, such as "k3: 3".
            parent->addSubItem(new Plain(juce::String(keys[i]->name) + ": " + juce::String(atom_getlong(&v))));
        }
    }
    // The key array is released after the loop, since the recursive calls sit between reads of
    // keys[i].
    dictionary_freekeys(d, count, keys);
}

void gui() {
    // Created on the first call and never deleted, so JUCE stays initialised for whichever
    // benchmark runs next.
    static auto *g = new juce::ScopedJuceInitialiser_GUI;
    (void)g;
}

void BM_DictViewRefresh(benchmark::State &state) {
    gui();
    patcher_classes_init();
    dictionary *d = nested(4);  // 10^4 leaves below 1,110 branches: five levels of items
    const std::string text = R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"dict.view",)"
                             R"("patching_rect":[0,0,300,300]}}]}})";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    void *x = jbox_get_object(jpatcher_getboxbyid(static_cast<jpatcher *>(p), gensym("obj-1")));
    // The address of this local identifies the view: the same pointer goes to the calls that
    // create it, fetch its component and free it.
    int key = 0;
    object_method(x, gensym("newpatcherview"), &key);
    auto *c = static_cast<juce::Component *>(object_method(x, gensym("component"), &key));
    for (auto _ : state) object_method(x, gensym("setdictionary"), d);
    // Teardown runs from the view to its component, then the patcher, and last the dictionary that
    // was handed to the object.
    object_method(x, gensym("freepatcherview"), &key);
    delete c;
    object_free(p);
    object_free(d);
}
BENCHMARK(BM_DictViewRefresh)->Unit(benchmark::kMillisecond);

void BM_PlainTreeItems(benchmark::State &state) {
    gui();
    dictionary *d = nested(4);
    juce::TreeView tree;
    Plain root("root");
    tree.setRootItem(&root);
    for (auto _ : state) {
        // Deletes the items of the previous pass inside the timed region, so every pass after the
        // first pays for removal as well as building.
        root.clearSubItems();
        plain_add(d, &root);
    }
    // TreeView does not own its root, and root, declared later, is destroyed first. Detaching it
    // keeps the tree from holding a pointer to a dead item.
    tree.setRootItem(nullptr);
    object_free(d);
}
BENCHMARK(BM_PlainTreeItems)->Unit(benchmark::kMillisecond);

}  // namespace
