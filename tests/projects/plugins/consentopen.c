/* A plug-in library file the user opens in the tests of the question before
   native code runs: loading it is all it does. */
#include "kiv/kiv.h"

void ext_main(void *module) { (void)module; }
