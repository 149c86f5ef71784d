// The query kinds, the query list box `querylist` and the reference bar box
// `refbar`: sectioned name lists with prefix and substring filters.
#pragma once

#include <utility>
#include <vector>

#include "kiv/kiv.h"

namespace juce {
class Component;
class ListBox;
}  // namespace juce

namespace kiv {

// What a kind lists: (name, drag role) pairs. Installed by a library that
// provides the kinds' contents (tests install their own); without one every
// kind stays empty.
using QueryKindProvider = std::vector<std::pair<symbol *, symbol *>> (*)(symbol *kind);
void querylist_set_provider(QueryKindProvider fn);

// The class slots "querykind", "querylist" and "refbar". Idempotent.
void querykind_classinit();
void querylist_classinit();
void refbar_initclass();

// A reference-bar item double-clicked: a class's help patcher, or the
// documentation page of a tutorial, vignette or topic (`showdoc` to `kiv`).
void refbar_item_activate(void *item);

// The newest view's component and list of a box (tests).
juce::Component *querylist_component(void *box);
juce::ListBox *querylist_listbox(void *box);
juce::Component *refbar_component(void *box);
juce::ListBox *refbar_listbox(void *box);
// Forgets the shared kinds so the next box asks the provider again (tests).
void querylist_reset_for_tests();

}  // namespace kiv
