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

// What a kind lists: (name, drag role) pairs. A library that provides the
// kinds' contents installs its own (tests too); without one (null) the
// built-in provider below answers.
using QueryKindProvider = std::vector<std::pair<symbol *, symbol *>> (*)(symbol *kind);
void querylist_set_provider(QueryKindProvider fn);
// The built-in provider: "objects" lists the object database's classes (role
// `object`), "abstractions" the patcher files on the search path (`patcher`,
// named without their suffix), "audio" and "midi" the sound and MIDI files
// there (`audiofile`, `midifile`); other kinds are empty. Sorted without
// regard to letter case.
std::vector<std::pair<symbol *, symbol *>> querykinds_builtin(symbol *kind);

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
