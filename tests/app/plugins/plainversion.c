/* A library of another maker (no factory mark) at version 9.0.0: never compared. */
#include "kiv/kiv.h"
#include "kiv/ext.h"

KIV_EXT_PROPERTIES("{\"t31factoryexternal\": \"no\"}");
KIV_EXT_VERSION(9, 0, 0);

void ext_main(void *module) { (void)module; }
