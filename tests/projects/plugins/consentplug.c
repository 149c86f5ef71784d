/* A plug-in library that comes with a downloaded document in the tests of the
   question before native code runs: it defines the box class "consentplug",
   whose objects post "consentplug made". */
#include "kiv/kiv.h"

static class_record *consentplug_class;

static void *consentplug_new(void) {
    void *x = object_alloc(consentplug_class);
    post("consentplug made");
    return x;
}

void ext_main(void *module) {
    (void)module;
    consentplug_class = class_new("consentplug", (method)consentplug_new, 0, (long)sizeof(object_header), 0, 0);
    class_register(gensym("box"), consentplug_class);
}
