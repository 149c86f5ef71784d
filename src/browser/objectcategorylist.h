// The object category list box `obc` and the `obc_objectinfo` objects that
// stand for listed classes (also the reference bar's items).
#pragma once

#include "kiv/kiv.h"

namespace juce {
class Component;
class ListBox;
}  // namespace juce

namespace kiv {

struct obc_objectinfo {
    object_header header;
    symbol *name;
    symbol *classnamespace;  // set by the reference bar only
    symbol *dragrole;
    symbol *digest;          // or null
    dictionary *entry;       // the database entry it was made from (not owned)
    symbol *displayname;     // set by the reference bar only
    char visible;
};

// The class slot "obc, obc_objectinfo". Idempotent.
void obc_classinit();

// The component a box shows in its newest view, and its list (tests).
juce::Component *obc_component(void *box);
juce::ListBox *obc_listbox(void *box);

}  // namespace kiv
