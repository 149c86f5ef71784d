// The service registry: every call from the kernel into a subsystem that is
// built later goes through one of these typed entries. Each entry starts at a
// safe default that answers the provider's failure value and posts nothing;
// the providing subsystem installs the real function when it registers.
#pragma once

#include "kiv/types.h"

struct sysfile;
struct jgraphics_surface;
struct path_iteminfo;
struct dictionary;

namespace kiv {

struct Services {
    // Subsystem 4: files, paths and packages.
    struct Files {
        // Removes a known suffix of the given four-character type from a name in place; 1 when removed.
        long (*fileformat_removesuffix)(char *name, uint32_t type);
        // Normalises a file or folder name to NFC in place (size is the buffer size).
        void (*path_normalize_nfc)(char *name, long size);
        // Finds a plug-in library by name on the search path (never in the loading
        // patcher's folder or the default path) among the given types; 0 and the
        // absolute native path in path (size bytes) when found, else -1.
        long (*locatefile)(const char *name, const uint32_t *types, long ntypes, char *path, long size,
                           uint32_t *outtype);
        // Files by path id. A path id names a folder of the path table.
        // Opens a file of a folder (permission 1 read, 2 write, 3 both); 0 or an error code.
        short (*path_opensysfile)(const char *name, short path, struct sysfile **out, short perm);
        // Creates (or replaces) a file of a folder with a file type and opens it for writing; 0 or an error code.
        short (*path_createsysfile)(const char *name, short path, uint32_t type, struct sysfile **out);
        // Deletes a file of a folder; 0 or -1.
        short (*path_deletefile)(const char *name, short path);
        // Writes the absolute native name of a file in a folder; 0, or non-zero when it cannot be made
        // (with mustexist: when the file does not exist).
        short (*path_topotentialname)(short path, const char *name, char *dst, long size, short mustexist);
        // The general file search: 0 and the folder's path id and the file's type when found.
        short (*locatefile_search)(const char *name, short *path, uint32_t *outtype, const uint32_t *types,
                                   short ntypes, long flags);
        // Finds a file by its name alone (absolute, "./" or on the search path); 0 and its path id when found.
        short (*locatefile_plain)(const char *name, short *path);
        // Copies a file of a collective volume to a new temporary file (same extension); 0 and its
        // path id and name (size bytes), else non-zero.
        short (*path_copytotempfile)(short path, const char *name, short *outpath, char *outname, long size);
        // Flushes a written file to its device; 0, else an error code.
        kiv_err (*sysfile_sync)(struct sysfile *f);
    } files;
    // Subsystem 5: application start-up, preferences and the global object.
    struct App {
        // Loads a plug-in library from an absolute path; 0 on success, -1 on failure.
        long (*loader_loadexternal)(const char *path);
        // The family of the default interface font; null when unknown.
        symbol *(*systemfont_getname)();
        // Applies a patcher template to a subpatcher being made (the
        // dictionary named "newobj_subpatcher_template"). Default: nothing.
        void (*template_apply)(void *patcher, symbol *name);
    } app;
    // Subsystem 3: platform services.
    struct Platform {
        // Base64 text of bytes in a new zeroed block (*text, *textlength); 0 on success.
        long (*base64_encode_bio)(const unsigned char *bytes, long length, char **text, long *textlength);
    } platform;
    // Subsystem 6: graphics and styles.
    struct Styles {
        long (*attr_isstyleable)(void *attr);
    } styles;
    // Subsystem 7: patcher document.
    struct Patcher {
        void *(*jbox_get_patcher)(void *obj);
        void (*jpatcher_error_obtrusive_internal)(void *patcher, void *obj, const char *text);
        void *(*jpatcher_get_toppatcher)(void *patcher);
        // The path id of the folder of a patcher's file; 0 when it has none.
        short (*jpatcher_get_path)(void *patcher);
    } patcher;
    // Subsystem 8: boxes, object defaults and prototypes.
    struct Boxes {
        void (*defaults_registerclassattr)(class_record *c, void *attr);
        // A box's "fontname" (null when it can't be read) and "fontsize" (0 when it can't be read).
        symbol *(*jbox_get_fontname)(void *box);
        double (*jbox_get_fontsize)(void *box);
    } boxes;
    // Subsystem 9: application shell.
    struct Shell {
        // The theme colour of a name: 1 and its on and off colours (red, green, blue, alpha) and
        // flags (bit 0: no off colour); 0 and the outputs untouched when there is none.
        long (*jcolor_lookup)(symbol *name, double *on, double *off, long *flags);
    } shell;
    // Subsystem 11: built-in objects.
    struct Objects {
        // Forwards an error text to the error subscribers; nothing when there are none.
        void (*error_sendtosubscribers)(void *obj, const char *text);
    } objects;
    // Subsystem 13: parameters.
    struct Parameters {
        void (*class_parameter_init)(class_record *c);
        void (*object_parameter_init_flags)(void *obj, long a, long b);
        // A patcher's parameter hub (its "_parameter_hub" extension entry); null when it has none.
        void *(*param_hub)(void *patcher);
        // A bank's name; null for a missing bank.
        symbol *(*param_hub_getbankname)(void *hub, long index);
        // Fills count atoms with a bank's parameter names ("-" for empty slots or a missing bank).
        void (*param_hub_getbankparams)(void *hub, long index, long count, atom *names);
        // One past the last bank's index, 0 with none.
        long (*param_hub_nextbankindex)(void *hub);
        // Make, edit and delete a bank; 0 on success.
        long (*param_hub_newbank)(void *hub, void *box, long index, symbol *name, long count, atom *names);
        long (*param_hub_editbank)(void *hub, void *box, long index, symbol *name, long count, atom *names);
        long (*param_hub_deletebank)(void *hub, void *box, long index);
        // The parameter object of a name in a patcher's parameter list; null when there is none.
        void *(*parameter_list_find)(void *patcher, symbol *name);
        // Change the top-level patcher's mapping record; 0, or -1 without a record or a matching mapping.
        long (*parameter_map_add)(void *patcher, struct dictionary *mapping);
        long (*parameter_map_remove)(void *patcher, struct dictionary *mapping);
        long (*parameter_map_update)(void *patcher, struct dictionary *find, struct dictionary *contents);
        // Writes the present mapping state under "parameter_map"; 0 or -1.
        long (*parameter_map_savetodictionary)(void *patcher, struct dictionary *d);
        // The top-level patcher's mapping record, made when absent and create is set; null without one.
        void *(*parameter_maps_get)(void *patcher, long create);
        // Replaces a record's whole mapping state by the dictionary's "parameter_map" entry; 0 or -1.
        long (*parameter_map_restorefromdictionary)(void *record, struct dictionary *d, long flag);
        // A colour of the parameter colour table by name into rgba (four doubles); 0, or -1 for none.
        long (*object_parameter_color_get)(symbol *name, double *rgba);
        // The host's items of an object's locked context menu (count in and
        // out, names, shortcut texts, check flags; at most 256); 0, or -1 with none.
        long (*object_parameter_getcontextmenu)(void *obj, long *count, symbol **names, symbol **shortcuts,
                                                char *checks);
        // Performs the host's item (counted from 0); 0, or -1.
        long (*object_parameter_contextmenuaction)(void *obj, long item);
    } parameters;
    // Subsystem 17: console, documentation and debugging aids.
    struct Console {
        // Maps a class name to the file name of the library that defines it; null when unknown.
        symbol *(*nametab_filename)(symbol *classname);
    } console;
    // Subsystem 19: snapshots.
    struct Snapshots {
        // Writes the files a snapshot list's snapshots use into a file-usage
        // buffer (a binbuf); 0, or -1 when nothing was written. Default: -1.
        long (*snapshotlist_fileusage)(void *snapshotlist, void *buffer);
    } snapshots;
    // Subsystem 18: projects and collectives.
    struct Collectives {
        // Finds a library offered by the collective or project of the current context; -1 when none.
        long (*locatelibrary)(const char *name, char *path, long size);
        // Opens an entry of the opened collective whose volume is the (positive) path
        // id; 0 and the open file, else non-zero with *out null.
        short (*xpcoll_openfile)(const char *name, short volume, struct sysfile **out, short perm);
        // Finds an entry of a collective's volume among wanted types (count 0: any);
        // 0 with its type and flags in info, -1 when there is none.
        short (*xpcoll_locate)(const char *name, short volume, const uint32_t *types, short count,
                               struct path_iteminfo *info);
        // Finds a name in an open collective (volume 0: the first holding it) among wanted types
        // (count 0: any); 0 with its volume, type and prefer-disk flag (1: a file on disk wins), else -1.
        short (*xpcoll_locatefile)(const char *name, short volume, short *path, uint32_t *type,
                                   const uint32_t *types, short count, char *preferdisk);
        // Finds a name in the collective the patcher being loaded came from; 0 when found, else -1.
        short (*xpcoll_locatefromcontext)(char *name, short *path, uint32_t *type, const uint32_t *types,
                                          short count);
        // The project governing the current event context, or null.
        void *(*project_fromcontext)();
        // Finds a name inside a project, then by the general search; 0 when found, else non-zero.
        short (*project_locatefile)(void *project, char *name, short *path, uint32_t *type, const uint32_t *types,
                                    short count, long flags);
    } collectives;
    // Subsystem 16: browser and file database.
    struct Browser {
        // The file database's table of files added one by one (absolute slash-style names).
        void (*path_singleton_add)(const char *name);
        void (*path_singleton_remove)(const char *name);
        bool (*path_singleton_exists)(const char *name);
    } browser;
    // Subsystem 6: drawing (image surfaces are reference counted).
    struct Graphics {
        // A surface read from an image file of a folder, with one reference for the caller; null when it can't.
        void *(*jgraphics_image_surface_create_referenced)(const char *name, short path);
        void *(*jgraphics_surface_reference)(void *surface);
        void (*jgraphics_surface_destroy)(void *surface);
    } graphics;
    // Libraries outside the runtime (subsystem 0 here): an image library and the
    // matrix/video engine's movie class.
    struct Outside {
        // Non-zero when the outside image library is installed.
        long (*image_installed)(long flags);
        // A surface decoded by the outside image library from a file of a folder; null when it can't.
        jgraphics_surface *(*image_surface_create_from_file)(const char *name, short path);
        // A surface of the first frame of a movie file (native name) read by the engine; null when it can't.
        jgraphics_surface *(*movie_frameasjsurface)(const char *nativename);
        // The audio engine's signal visualizers (the probe bubble): the number of
        // visualizers (0: none); selecting what the engine feeds for a page of
        // channels; drawing a page's channel rows (colours as four doubles each);
        // a visualizer's name into a buffer that starts empty.
        long (*visualizers_count)();
        void (*visualizers_activate)(void *unused, long index, long first, long count);
        void (*visualizers_paintchannels)(void *g, long first, long count, const double *audiocolor,
                                          const double *textcolor, double width, double height, double lineheight,
                                          long index);
        void (*visualizers_getname)(void *unused, long index, char *name, long size);
    } outside;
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
