// The application's per-user state: the preferences folder and its text
// preference files, the declared preferences (attributes of the global `kiv`
// object's class) and their file, the simple preferences, the user history
// and the translations of the interface texts.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kiv/post.h"
#include "kiv/types.h"

struct binbuf;
struct dictionary;

KIV_BEGIN_DECLS

/* ---- the preferences folder and text preference files ---- */

/* Finds the preferences folder (product folder `name` when not empty, else
   "Kiv 7 Preferences"); 0 and its path id, -1 without a configuration folder,
   0xffff when a folder is missing and cannot (or, without create, may not) be
   made. The maker's folder "Tessel '31" is made whenever it is missing. */
KIV_API short preferences_path(const char *name, short create, short *path);
/* The subfolder `name` of `path`, made when missing and create is set; -1 otherwise. */
KIV_API short preferences_subpath(const char *name, short path, short create, short *newpath);
KIV_API binbuf *textpreferences_open(void);
/* Appends "kiv" and one atom per format letter (s symbol, l long, f double, o object), then ";". */
KIV_API void textpreferences_add(binbuf *b, const char *format, ...);
KIV_API void textpreferences_addoption(binbuf *b, const char *format, ...);
KIV_API void textpreferences_addrect(binbuf *b, const char *name, short left, short top, short right, short bottom);
KIV_API void textpreferences_addraw(binbuf *b, const char *format, ...);
/* Writes the buffer as a text file of the folder (replacing it whole) and frees the buffer. */
KIV_API short textpreferences_close(binbuf *b, const char *filename, short path);
/* Reads a text preference file of the preferences folder: only messages to
   "kiv" whose selector the file allows reach the global object. */
KIV_API short textpreferences_read(const char *filename, short path, short flag);
KIV_API short textpreferences_default(void);

/* ---- declared preferences ---- */

typedef void (*preferences_notifier)(void *attr, int value);

KIV_API void *preferences_define(const char *name, const char *type, const char *label, const char *style,
                                 const char *category, long attrflags, method get, method set, long flags);
KIV_API void *preferences_class_define(class_record *c, const char *name, const char *type, const char *label,
                                       const char *style, const char *category, long attrflags, method get,
                                       method set, long flags);
KIV_API void *preferences_defineoption(const char *name, const char *label, const char *category, char *optionbyte,
                                       preferences_notifier notify, long flags);
KIV_API void *preferences_class_defineoption(class_record *c, const char *name, const char *label,
                                             const char *category, char *optionbyte, preferences_notifier notify,
                                             long flags);
KIV_API kiv_err preferences_setatoms(symbol *name, long count, atom *atoms);
KIV_API kiv_err preferences_getatoms(symbol *name, long *count, atom **atoms);
KIV_API void preferences_setlong(symbol *name, int64_t value);
KIV_API int64_t preferences_getlong(symbol *name);
KIV_API void preferences_setchar(symbol *name, long value);
KIV_API char preferences_getchar(symbol *name);
KIV_API void preferences_setsym(symbol *name, symbol *value);
KIV_API symbol *preferences_getsym(symbol *name);
KIV_API double preferences_getfloat(symbol *name);
KIV_API long preferences_getatomforkey(symbol *key, atom *out);
KIV_API kiv_err preferences_readdictionary(const char *filename, struct dictionary **d);
KIV_API kiv_err preferences_writedictionary(struct dictionary *d, const char *filename);
KIV_API kiv_err preferences_writeattrtext(void *obj, symbol *key, char **text, long *length, long mode);
KIV_API kiv_err preferences_writeattrfile(void *obj, symbol *key, const char *filename, short path, long mode);
KIV_API kiv_err preferences_readattrfile(void *obj, const char *filename, symbol *key, short path,
                                         struct dictionary **filedict, struct dictionary **subdict);
typedef void (*preferences_listener)(long event, short path);
KIV_API void preferences_addlistener(preferences_listener fn);
/* The same list under the name of the preference-file hooks: event 1 after the
   preferences file is read, 2 after it is written, with its folder. */
KIV_API void preferences_addfilehook(preferences_listener fn);

/* ---- simple preferences ---- */
KIV_API struct dictionary *simpleprefs_dictionary(void);

/* ---- user history ---- */
typedef struct userhistory_entry {
    symbol *text;
    symbol *kind;
    symbol *othertext;
    int64_t date;
} userhistory_entry;
KIV_API void userhistory_add(symbol *key, symbol *text, symbol *kind, symbol *othertext);
/* The entries of key whose text holds pattern, most recent first, in a new block the caller frees. */
KIV_API void userhistory_find(symbol *key, const char *pattern, long *count, userhistory_entry **entries);
KIV_API void userhistory_write(void);

/* ---- translations ---- */
#define KIV_SPRINTF_TR_MAX 4096
KIV_API symbol *symbol_tr(symbol *s);
KIV_API const char *str_tr(const char *text);
KIV_API symbol *gensym_tr(const char *text);
/* Formats into buffer, which must hold KIV_SPRINTF_TR_MAX bytes; the number of bytes written or -1. */
KIV_API long sprintf_tr(char *buffer, const char *format, ...) KIV_PRINTF(2, 3);
KIV_API long snprintf_tr(char *buffer, size_t size, const char *format, ...) KIV_PRINTF(3, 4);
KIV_API const char *mayquote(const char *text);
KIV_API void translation_select(symbol *name);
/* 0 and the active translation's "interfaces" folder when a file of that name
   is below it, else the folder "interfaces" on the search path (or -1). */
KIV_API short translation_getinterfacepath(const char *name, short *path);

/* ---- interface fonts ---- */
KIV_API symbol *systemfont_getname(void);
KIV_API symbol *systemfont_getface(long bold, long italic);

KIV_END_DECLS

namespace kiv {

// ---- start-up (each may be called again; only the first call works) -----------------------
// Fills the preferences-folder seams (the data layer's folder hook, the box colour file).
void prefsfolder_init();
// Makes the global object (class, record, attributes, messages, preferences, defaults).
// First start-up stage.
void *kivobject_init();
// The global object, null before kivobject_init.
void *kivobject_get();
class_record *kivobject_class();
// The early read (High-DPI switch only) and the full read of kivpreferences.kivpref,
// which starts the watcher. Second stage for the full read.
void preferences_earlyread();
void preferences_fullread();
// Writes the preference file now (the watcher's task and shutdown).
void preferences_writefile();
// The quit sequence's part of the per-user state: the preference file is
// written once more, the user history written and the temporary copies deleted.
void userstate_quit();
// Applies the defaults table to the global object.
void preferences_applydefaults();
// Simple preferences: loads the file and starts the watcher. First stage.
void simpleprefs_init();
// Translations: the table and the chosen translation from a translations folder
// (path id 0: the application's). First stage.
void translation_init(short translations_folder = 0);
bool translation_active();
// The active translation's help, docs, content, tours, extras and interfaces
// folders take the place of the application's (first stage, after the early
// preference read). Nothing without an active translation.
void translation_applyfolders();
// The active translation's "extras" folder; 0 when none.
short translation_extrasfolder();
// The current translation name ("English (en)" unless chosen).
symbol *translation_current();

// ---- inside the application layer --------------------------------------------------------
// True while a text preference file is being read.
bool textpreferences_reading();
// A reader for the lines of text preference files that are not the global
// object's own (the MIDI layer's port lines): it answers true when it took
// the line; every other line goes through the file's own selector list.
using textpreferences_linereader = bool (*)(const char *filename, long argc, atom *argv);
void textpreferences_setlinereader(textpreferences_linereader fn);
// Writes the absolute native name of the preferences folder (no trailing "/").
bool preferences_folder_name(char *dst, size_t size, bool create);
// The web engine's proxy preference: the text of "proxyurl.pref" in the
// preferences folder (UTF-8), at most its first 2047 bytes and a zero byte,
// into a buffer of 2048; empty when the file is missing or empty.
void cef_readproxyurl(char *buffer);
// Declares the application's own preferences on the class (the global object's table).
void appprefs_declare(class_record *c);
// The option bytes other components read.
struct AppOptions {
    char overdrive = 0, autofixwidth = 1, segpatchcords = 0, assistance = 1, layoutbubbles = 0,
         autoconnectusesmouseposition = 0, patchingmechanics = 1, kivatstartup = 1, filebrowseratstartup = 0,
         helpinlockedpatchers = 0, autoboxedit_patching = 0, selecttextonclick_patching = 0, probeenable = 0,
         eventprobing = 0, disableschedstop = 0, startuptour = 1, quitonlastwindowclosed = 1,
         autocompletionspace = 1, imprint_setdefaults = 0, checkforupdates = 1, restorewindows = 1,
         useexternaleditor = 0, showpatcherstyle = 0, prioritizepatchlines = 0, savesingletons = 1,
         constrainduplicates = 0, n4k_debug_log_enabled = 0;
};
AppOptions &app_options();
// The High-DPI rendering switch (the early read sets it from the file; the
// drawing layer's own switch is its seam).
void highdpi_switch(bool on);
// The language preference `translation` (declared by the early read).
void translation_declare_preference();

// For tests: forget what was read so that the next call reads again.
void preferences_reset_for_tests();
void simpleprefs_reset_for_tests();
void userhistory_reset_for_tests();
void translation_reset_for_tests();
// The number of writes of each file so far (tests count writes per pass).
long preferences_write_count();
long simpleprefs_write_count();

}  // namespace kiv
