/* A stand-in for the audio engine library, for the start-up stage's tests:
   its z_sysinit posts a line. */
#include "kiv/kiv.h"

__attribute__((visibility("default"))) void z_sysinit(void) { post("audio engine started"); }
