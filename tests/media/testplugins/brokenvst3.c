/* A VST3 module that goes wrong as soon as a host asks it for its factory:
   built twice, once crashing (KIV_BROKEN_CRASH) and once never returning. */
#include <signal.h>
#include <unistd.h>

__attribute__((visibility("default"))) int ModuleEntry(void *module) {
    (void)module;
    return 1;
}

__attribute__((visibility("default"))) int ModuleExit(void) { return 1; }

__attribute__((visibility("default"))) void *GetPluginFactory(void) {
#ifdef KIV_BROKEN_CRASH
    raise(SIGSEGV);
#else
    for (;;) pause();
#endif
    return 0;
}
