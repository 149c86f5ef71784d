/* A library whose load-time constructor writes a file (named by the
   environment variable KIV_TEST_CTOR_FILE): reading its properties must not
   run it. Marked as the maker's own, version 8.1.4, and without the mark in
   nothing else. */
#include <stdio.h>
#include <stdlib.h>

#include "kiv/kiv.h"
#include "kiv/ext.h"

KIV_EXT_PROPERTIES("{\"t31factoryexternal\": \"yes\", \"kind\": \"constructor\"}");
KIV_EXT_VERSION(8, 1, 4);

__attribute__((constructor)) static void ctorwrites_loaded(void) {
    const char *name = getenv("KIV_TEST_CTOR_FILE");
    if (!name) return;
    FILE *f = fopen(name, "w");
    if (f) {
        fputs("constructor ran\n", f);
        fclose(f);
    }
}

void ext_main(void *module) { (void)module; }
