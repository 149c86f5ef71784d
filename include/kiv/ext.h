/* The entry point of a plug-in object library (a shared library of type
   kv64, file suffix ".kve64"). The runtime loads the library by absolute
   name and calls its ext_main once, with the library's module handle, inside
   a class definition for the class name it expected the library to define;
   ext_main registers the library's classes through the API. The library stays
   loaded until the program quits.

   A library may carry two sections the runtime reads as data, without
   running any of its code: ".t31props", JSON text of an object whose string
   values are the library's properties (for example "t31factoryexternal":
   "yes" for the maker's own libraries), and ".t31version", three 16-bit
   little-endian numbers (major, minor, patch); KIV_EXT_PROPERTIES and
   KIV_EXT_VERSION write them. */
#ifndef KIV_EXT_H
#define KIV_EXT_H

#include "kiv/api.h"

KIV_BEGIN_DECLS

/* Defined by the library; exported with C linkage. */
__attribute__((visibility("default"))) void ext_main(void *module);

KIV_END_DECLS

#define KIV_EXT_PROPERTIES(json_text)                                                              \
    __attribute__((section(".t31props"), used)) static const char kiv_ext_properties_[] = json_text
#define KIV_EXT_VERSION(major, minor, patch)                                                       \
    __attribute__((section(".t31version"), used)) static const unsigned char kiv_ext_version_[6] = { \
        (major) & 0xff, ((major) >> 8) & 0xff, (minor) & 0xff, ((minor) >> 8) & 0xff, (patch) & 0xff, \
        ((patch) >> 8) & 0xff}

#endif
