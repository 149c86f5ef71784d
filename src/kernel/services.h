// The service registry: every call from the kernel into a subsystem that is
// built later goes through one of these typed entries. Each entry starts at a
// safe default that answers the provider's failure value and posts nothing;
// the providing subsystem installs the real function when it registers.
#pragma once

#include "kiv/types.h"

namespace kiv {

struct Services {
    // Subsystem 4: files, paths and packages.
    struct Files {
        // Removes a known suffix of the given four-character type from a name in place; 1 when removed.
        long (*fileformat_removesuffix)(char *name, uint32_t type);
        // Normalises a file or folder name to NFC in place (size is the buffer size).
        void (*path_normalize_nfc)(char *name, long size);
        // Finds a file by name on the search path among the given types; 0 and the
        // absolute native path in path (size bytes) when found, else -1.
        long (*locatefile)(const char *name, const uint32_t *types, long ntypes, char *path, long size,
                           uint32_t *outtype);
    } files;
    // Subsystem 5: application start-up, preferences and the global object.
    struct App {
        // Loads a plug-in library from an absolute path; 0 on success, -1 on failure.
        long (*loader_loadexternal)(const char *path);
    } app;
    // Subsystem 6: graphics and styles.
    struct Styles {
        long (*attr_isstyleable)(void *attr);
    } styles;
    // Subsystem 7: patcher document.
    struct Patcher {
        void *(*jbox_get_patcher)(void *obj);
        void (*jpatcher_error_obtrusive_internal)(void *patcher, void *obj, const char *text);
        void *(*jpatcher_get_toppatcher)(void *patcher);
    } patcher;
    // Subsystem 8: boxes, object defaults and prototypes.
    struct Boxes {
        void (*defaults_registerclassattr)(class_record *c, void *attr);
    } boxes;
    // Subsystem 11: built-in objects.
    struct Objects {
        // Forwards an error text to the error subscribers; nothing when there are none.
        void (*error_sendtosubscribers)(void *obj, const char *text);
    } objects;
    // Subsystem 13: parameters.
    struct Parameters {
        void (*class_parameter_init)(class_record *c);
        void (*object_parameter_init_flags)(void *obj, long a, long b);
    } parameters;
    // Subsystem 17: console, documentation and debugging aids.
    struct Console {
        // Maps a class name to the file name of the library that defines it; null when unknown.
        symbol *(*nametab_filename)(symbol *classname);
    } console;
    // Subsystem 18: projects and collectives.
    struct Collectives {
        // Finds a library offered by the collective or project of the current context; -1 when none.
        long (*locatelibrary)(const char *name, char *path, long size);
    } collectives;
};

Services &services();

// One row per seam, for the test that checks every built subsystem filled its own.
struct ServiceSeam {
    const char *name;
    int subsystem;
    void **slot;
    void *fallback;
};
// Calls fn for every seam of the registry.
void services_foreach(void (*fn)(const ServiceSeam &seam, void *arg), void *arg);

}  // namespace kiv
