// The service registry and its safe defaults: each default answers the
// provider's failure value and posts nothing.
#include "kernel/services.h"

#include "kiv/symbol.h"

namespace kiv {
namespace {

// Builds one process-wide table of function pointers and fills it with the small fallback
// functions below. The first call to services() constructs the table through make_defaults;
// providers then overwrite entries through the returned reference, and callers read the same
// entries. A single macro list pairs entries with their subsystem numbers and fallbacks, and both
// the construction and the walk in services_foreach expand it, so the two cannot drift apart. The
// value that means failure differs between entries: it may be -1, 0, null or false, and some
// fallbacks also clear their outputs while others leave them untouched.
long files_removesuffix_default(char *, uint32_t) { return 0; }
// Leaves the name as it was, so until a provider is installed a caller compares and stores names
// in whatever form they arrived.
void files_normalize_default(char *, long) {}
// Writes neither path nor outtype, so a caller must test the result before reading either.
long files_locate_default(const char *, const uint32_t *, long, char *, long, uint32_t *) { return -1; }
// Clears the output as well as answering -1, so a caller that tests the file pointer instead of
// the result also sees a failure. A null out is accepted.
short files_open_default(const char *, short, sysfile **out, short) {
    if (out) *out = nullptr;
    return -1;
}
short files_create_default(const char *, short, uint32_t, sysfile **out) {
    if (out) *out = nullptr;
    return -1;
}
short files_delete_default(const char *, short) { return -1; }
// Leaves a valid empty string in dst, so text from an earlier call cannot pass for a path. The
// size test matters because a buffer of 0 bytes has no room even for the terminator. The last
// argument is ignored: the answer is -1 whether or not the file must exist.
short files_potentialname_default(short, const char *, char *dst, long size, short) {
    if (dst && size > 0) dst[0] = '\0';
    return -1;
}
short files_search_default(const char *, short *, uint32_t *, const uint32_t *, short, long) { return -1; }
short files_plain_default(const char *, short *) { return -1; }
// Resets both outputs, each guarded separately, so a caller may pass null for the one it does not
// need.
short files_copytotemp_default(short, const char *, short *outpath, char *outname, long size) {
    if (outpath) *outpath = 0;
    if (outname && size > 0) outname[0] = '\0';
    return -1;
}
long app_loadexternal_default(const char *) { return -1; }
symbol *app_systemfont_default() { return nullptr; }
void app_template_default(void *, symbol *) {}
// Null text with length 0 means that no block was made, so after a failure the caller has nothing
// to free.
long platform_base64_default(const unsigned char *, long, char **text, long *textlength) {
    if (text) *text = nullptr;
    if (textlength) *textlength = 0;
    return -1;
}
long styles_isstyleable_default(void *) { return 0; }
void *patcher_getpatcher_default(void *) { return nullptr; }
void patcher_obtrusive_default(void *, void *, const char *) {}
void *patcher_toppatcher_default(void *) { return nullptr; }
void boxes_registerattr_default(class_record *, void *) {}
symbol *boxes_fontname_default(void *) { return nullptr; }
// 0 means that the size could not be read; a caller has to replace it with a size of its own
// before measuring or drawing text.
double boxes_fontsize_default(void *) { return 0; }
// Here 0 is the failure and 1 the success, the reverse of the entries that answer 0 or -1. The
// colour arrays and flags are not written, so values the caller set beforehand survive.
long shell_jcolor_default(symbol *, double *, double *, long *) { return 0; }
void objects_subscribers_default(void *, const char *) {}
void parameters_classinit_default(class_record *) {}
void parameters_objectinit_default(void *, long, long) {}
void *parameters_hub_default(void *) { return nullptr; }
symbol *parameters_bankname_default(void *, long) { return nullptr; }
// The entry returns nothing, so a caller cannot learn of a failure and will read the atoms
// regardless; they must therefore be filled. With count 3, names[0] to names[2] each become the
// symbol "-". A null names or a count of 0 or less writes nothing.
void parameters_bankparams_default(void *, long, long count, atom *names) {
    for (long i = 0; names && i < count; i++) {
        names[i].tag = atomtype_sym;
        names[i].value.s = gensym("-");
    }
}
// As the index one past the last bank, 0 makes a loop over the banks run no times.
long parameters_nextbank_default(void *) { return 0; }
// Serves both param_hub_newbank and param_hub_editbank, which share one signature; a change here
// affects both.
long parameters_bank_default(void *, void *, long, symbol *, long, atom *) { return -1; }
long parameters_deletebank_default(void *, void *, long) { return -1; }
void *parameters_find_default(void *, symbol *) { return nullptr; }
long parameters_color_default(symbol *, double *) { return -1; }
// The count is both input and output and is not written here, so after -1 it still holds the
// number passed in, not a number of items.
long parameters_menuitems_default(void *, long *, symbol **, symbol **, char *) { return -1; }
long parameters_menuaction_default(void *, long) { return -1; }
// Shared by parameter_map_add, parameter_map_remove and parameter_map_savetodictionary. For the
// last of these the dictionary is an output, and it is left unchanged.
long parameters_map_default(void *, struct dictionary *) { return -1; }
long parameters_mapupdate_default(void *, struct dictionary *, struct dictionary *) { return -1; }
// Answers null even when asked to create the record, so passing create does not spare a caller the
// null check.
void *parameters_maps_default(void *, long) { return nullptr; }
long parameters_maprestore_default(void *, struct dictionary *, long) { return -1; }
symbol *console_nametab_default(symbol *) { return nullptr; }
long snapshots_fileusage_default(void *, void *) { return -1; }
long collectives_locate_default(const char *, char *, long) { return -1; }
short collectives_openfile_default(const char *, short, sysfile **out, short) {
    if (out) *out = nullptr;
    return -1;
}
short collectives_locateentry_default(const char *, short, const uint32_t *, short, path_iteminfo *) { return -1; }
// The answer is a path id and not an error code, so "none" is 0 here, not -1.
short patcher_getpath_default(void *) { return 0; }
// The path, type and prefer-disk outputs keep their earlier contents; only the result tells the
// caller that nothing was found.
short collectives_locatefile_default(const char *, short, short *, uint32_t *, const uint32_t *, short, char *) {
    return -1;
}
short collectives_fromcontext_default(char *, short *, uint32_t *, const uint32_t *, short) { return -1; }
void *collectives_project_default() { return nullptr; }
short collectives_projectlocate_default(void *, char *, short *, uint32_t *, const uint32_t *, short, long) {
    return -1;
}
void browser_singleton_default(const char *) {}
// Agrees with the empty add and remove above: a name added while the fallbacks are in place is not
// remembered, so it is still reported as absent.
bool browser_singleton_exists_default(const char *) { return false; }
void *graphics_surface_load_default(const char *, short) { return nullptr; }
// Answers null and does not hand back its argument, so a caller must not assume that the result
// equals the surface it passed in.
void *graphics_surface_reference_default(void *) { return nullptr; }
void graphics_surface_destroy_default(void *) {}
long outside_image_installed_default(long) { return 0; }
jgraphics_surface *outside_image_load_default(const char *, short) { return nullptr; }
jgraphics_surface *outside_movie_frame_default(const char *) { return nullptr; }
long visualizers_count_default() { return 0; }
void visualizers_activate_default(void *, long, long, long) {}
void visualizers_paintchannels_default(void *, long, long, const double *, const double *, double, double, double,
                                       long) {}
// Does not touch the buffer, so the name reads as empty only if the caller emptied the buffer
// first.
void visualizers_getname_default(void *, long, char *, long) {}

// Each row gives the member path inside Services, the subsystem number and the fallback. A new
// entry needs its member in services.h, a fallback of exactly the same signature and a row here.
// Rows follow no numeric order (19 comes before 18, and 6 appears in two places), so users of the
// list must not expect sorted or grouped numbers. Keep // comments out of the rows: the trailing
// backslash would join the next row to the comment.
#define KIV_SEAMS(X)                                                                   \
    X(files.fileformat_removesuffix, 4, files_removesuffix_default)                    \
    X(files.path_normalize_nfc, 4, files_normalize_default)                            \
    X(files.locatefile, 4, files_locate_default)                                       \
    X(files.path_opensysfile, 4, files_open_default)                                   \
    X(files.path_createsysfile, 4, files_create_default)                               \
    X(files.path_deletefile, 4, files_delete_default)                                  \
    X(files.path_topotentialname, 4, files_potentialname_default)                      \
    X(files.locatefile_search, 4, files_search_default)                                \
    X(files.locatefile_plain, 4, files_plain_default)                                  \
    X(files.path_copytotempfile, 4, files_copytotemp_default)                          \
    X(app.loader_loadexternal, 5, app_loadexternal_default)                            \
    X(app.systemfont_getname, 5, app_systemfont_default)                               \
    X(app.template_apply, 5, app_template_default)                                     \
    X(platform.base64_encode_bio, 3, platform_base64_default)                          \
    X(styles.attr_isstyleable, 6, styles_isstyleable_default)                          \
    X(patcher.jbox_get_patcher, 7, patcher_getpatcher_default)                         \
    X(patcher.jpatcher_error_obtrusive_internal, 7, patcher_obtrusive_default)         \
    X(patcher.jpatcher_get_toppatcher, 7, patcher_toppatcher_default)                  \
    X(patcher.jpatcher_get_path, 7, patcher_getpath_default)                           \
    X(boxes.defaults_registerclassattr, 8, boxes_registerattr_default)                 \
    X(boxes.jbox_get_fontname, 8, boxes_fontname_default)                              \
    X(boxes.jbox_get_fontsize, 8, boxes_fontsize_default)                              \
    X(shell.jcolor_lookup, 9, shell_jcolor_default)                                    \
    X(objects.error_sendtosubscribers, 11, objects_subscribers_default)                \
    X(parameters.class_parameter_init, 13, parameters_classinit_default)               \
    X(parameters.object_parameter_init_flags, 13, parameters_objectinit_default)       \
    X(parameters.param_hub, 13, parameters_hub_default)                                 \
    X(parameters.param_hub_getbankname, 13, parameters_bankname_default)                \
    X(parameters.param_hub_getbankparams, 13, parameters_bankparams_default)            \
    X(parameters.param_hub_nextbankindex, 13, parameters_nextbank_default)              \
    X(parameters.param_hub_newbank, 13, parameters_bank_default)                        \
    X(parameters.param_hub_editbank, 13, parameters_bank_default)                       \
    X(parameters.param_hub_deletebank, 13, parameters_deletebank_default)               \
    X(parameters.parameter_list_find, 13, parameters_find_default)                      \
    X(parameters.parameter_map_add, 13, parameters_map_default)                         \
    X(parameters.parameter_map_remove, 13, parameters_map_default)                      \
    X(parameters.parameter_map_update, 13, parameters_mapupdate_default)                \
    X(parameters.parameter_map_savetodictionary, 13, parameters_map_default)            \
    X(parameters.parameter_maps_get, 13, parameters_maps_default)                       \
    X(parameters.parameter_map_restorefromdictionary, 13, parameters_maprestore_default) \
    X(parameters.object_parameter_color_get, 13, parameters_color_default)             \
    X(parameters.object_parameter_getcontextmenu, 13, parameters_menuitems_default)    \
    X(parameters.object_parameter_contextmenuaction, 13, parameters_menuaction_default) \
    X(console.nametab_filename, 17, console_nametab_default)                           \
    X(snapshots.snapshotlist_fileusage, 19, snapshots_fileusage_default)               \
    X(collectives.locatelibrary, 18, collectives_locate_default)                        \
    X(collectives.xpcoll_openfile, 18, collectives_openfile_default)                    \
    X(collectives.xpcoll_locate, 18, collectives_locateentry_default)                   \
    X(collectives.xpcoll_locatefile, 18, collectives_locatefile_default)                \
    X(collectives.xpcoll_locatefromcontext, 18, collectives_fromcontext_default)        \
    X(collectives.project_fromcontext, 18, collectives_project_default)                 \
    X(collectives.project_locatefile, 18, collectives_projectlocate_default)            \
    X(browser.path_singleton_add, 16, browser_singleton_default)                        \
    X(browser.path_singleton_remove, 16, browser_singleton_default)                     \
    X(browser.path_singleton_exists, 16, browser_singleton_exists_default)              \
    X(graphics.jgraphics_image_surface_create_referenced, 6, graphics_surface_load_default) \
    X(graphics.jgraphics_surface_reference, 6, graphics_surface_reference_default)      \
    X(graphics.jgraphics_surface_destroy, 6, graphics_surface_destroy_default)          \
    X(outside.image_installed, 0, outside_image_installed_default)                     \
    X(outside.image_surface_create_from_file, 0, outside_image_load_default)           \
    X(outside.movie_frameasjsurface, 0, outside_movie_frame_default)                   \
    X(outside.visualizers_count, 0, visualizers_count_default)                         \
    X(outside.visualizers_activate, 0, visualizers_activate_default)                   \
    X(outside.visualizers_paintchannels, 0, visualizers_paintchannels_default)         \
    X(outside.visualizers_getname, 0, visualizers_getname_default)

Services make_defaults() {
    // The empty braces set the pointers to null before the rows are applied, so a member without a
    // row stays null instead of holding garbage.
    Services s{};
// A plain assignment without a cast, so the compiler rejects a fallback whose signature differs
// from its member. This is the only type check on the pairing, since services_foreach casts the
// types away.
#define KIV_SEAM_DEFAULT(field, sub, fallback) s.field = fallback;
    KIV_SEAMS(KIV_SEAM_DEFAULT)
#undef KIV_SEAM_DEFAULT
    return s;
}

}  // namespace

Services &services() {
    // The language runs this initialisation once, on first use, even if several threads arrive
    // together, and it works during static construction too. Later stores into the entries have no
    // such protection, so a provider must install its functions before other threads call through
    // them.
    static Services s = make_defaults();
    return s;
}

// Visits the rows in list order and passes arg through unchanged. Calling services() first ensures
// that the table exists even if nothing has used it yet.
void services_foreach(void (*fn)(const ServiceSeam &seam, void *arg), void *arg) {
    Services &s = services();
// The name is the member path as text, for example "files.locatefile". The slot is the address of
// the live entry, so reading through it gives the function installed now, and comparing that with
// fallback shows whether the entry has been replaced; writing through it changes the registry. The
// ServiceSeam is a temporary that ends with the call, so fn must copy it to keep it, though the
// name and slot it holds remain valid.
#define KIV_SEAM_ROW(field, sub, fallback) \
    fn(ServiceSeam{#field, sub, reinterpret_cast<void **>(&s.field), reinterpret_cast<void *>(&fallback)}, arg);
    // Expands to one complete call of fn per row; the semicolon sits in the row macro, so the list
    // needs no separators.
    KIV_SEAMS(KIV_SEAM_ROW)
#undef KIV_SEAM_ROW
}

}  // namespace kiv
