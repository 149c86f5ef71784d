/* A package's native library: loading it writes a file (named by the
   environment variable KIV_TEST_PKG_MARKER), so a test sees whether the
   program ran its code. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void pkgmarker_loaded(void) {
    const char *name = getenv("KIV_TEST_PKG_MARKER");
    if (!name) return;
    FILE *f = fopen(name, "a");
    if (f) {
        fputs("loaded\n", f);
        fclose(f);
    }
}

void ext_main(void *module) { (void)module; }
