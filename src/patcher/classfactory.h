// The class factory of a class namespace (`jpatcher_classfactory`): makes
// objects of that namespace by class name, through a creation function when
// one was given, and keeps the last object made for the box-making code.
#pragma once

#include "kiv/kiv.h"

namespace kiv {

// A creation function: (namespace, class name, count, atoms) → the new object or null.
using classfactory_fn = void *(*)(symbol *ns, symbol *name, long argc, atom *argv);

// Registers the class `jpatcher_classfactory` in the namespace "nobox".
void classfactory_install();
// The last object any class factory made (null before the first); main thread only.
void *classfactory_lastmade();
void classfactory_setlastmade(void *x);

}  // namespace kiv
