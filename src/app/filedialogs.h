// File dialogs (open, save-as, folder, several files) and the folders the
// dialogs remember per four-character dialog key, stored across runs in the
// text preference file "kivdialogpaths.txt".
//
// Every dialog asks the test-answer queue first (a queued path answers it, an
// empty path cancels it); otherwise a synchronous JUCE file chooser runs on
// the main thread. While dialogs are suppressed ("testing_dialogsuppress")
// each answers "cancelled" at once. All calls belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/types.h"

struct linklist;

KIV_BEGIN_DECLS
/* name holds PATH_NAME_MAX bytes. 0 with the chosen leaf, folder and type; 1 when cancelled or suppressed. */
KIV_API short open_dialog(char *name, short *path, uint32_t *type, const uint32_t *typelist, short numtypes);
/* name holds PATH_NAME_MAX bytes and the proposed name on entry. Without types
   as for the single type TEXT (the type is then not returned). */
KIV_API short saveasdialog_extended(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                                    short numtypes);
/* The patcher save dialog: with binaryflag, the types kivb and TEXT (kivb
   preselected when *binaryflag), *binaryflag 2 when kivb was chosen, else 0. */
KIV_API short saveas_dialog(char *name, short *path, short *binaryflag);
/* The folder browser: 0 and the folder's path id, -1 (and 0) when cancelled, 1 when suppressed. */
KIV_API short getfolder(short *path);
KIV_API void dialog_setkey(uint32_t key);
KIV_API void saveas_setselectedtype(uint32_t type);
KIV_API void saveasdialog_pathset(short path, short force);
KIV_API void saveas_promptset(const char *text);
KIV_API void open_promptset(const char *text);
KIV_API void saveas_messageset(const char *text);
KIV_API void open_messageset(const char *text);
KIV_API void saveas_autoextension(char flag);
/* Fills types from bit flags (see the table in filedialogs.cpp); *count starts at 0. */
KIV_API void typelist_make(uint32_t *types, long flags, short *count);

/* One chosen item of the several-files dialog. */
typedef struct filedialog_item {
    short path;
    char name[514];
    uint32_t type;
} filedialog_item;
/* flags: 2 several files, 32 folders instead of files. 0 with a new list that
   owns its items (freed as memory blocks), or -1. */
KIV_API long filedialog_shownative(struct linklist **list, long flags);

KIV_API void dialogpaths_set(uint32_t key, short path);
/* The "setdialogpath" handler: the folder must exist; 0, else the error. */
KIV_API short dialogpaths_setfromname(symbol *key, const char *folder);
KIV_END_DECLS

namespace kiv {

// One entry of a filter list: the text shown and its patterns ("*.a;*.b").
struct DialogFilter {
    std::string text;
    std::string pattern;
};
// The filter list of a type list; *index gets the 1-based entry preselected
// (the entry of `preselected` when non-zero and listed).
std::vector<DialogFilter> filedialog_filters(const uint32_t *types, long count, bool open, uint32_t preselected,
                                             long *index);

// What a dialog asks the user.
struct FileDialogRequest {
    enum Kind { open_file, save_file, choose_folder, choose_several } kind;
    std::string title;
    std::string start_folder;   // absolute, or empty
    std::string proposed_name;  // save only
    std::vector<DialogFilter> filters;
    long filter_index;          // 1-based
    bool several;               // several files allowed
    bool folders;               // pick folders (several)
};
struct FileDialogHooks {
    // Shows the dialog; true with the chosen absolute names, false when
    // cancelled. Default: a synchronous JUCE file chooser (cancelled without
    // a message loop).
    bool (*choose)(const FileDialogRequest &request, std::vector<std::string> *chosen);
};
FileDialogHooks &filedialog_hooks();
void filedialog_hooks_reset();

// The remembered folder of a key, 0 when none.
short dialogpaths_lookup(uint32_t key);
// Second start-up stage: binds "dialog_setkey", makes the list, reads "kivdialogpaths.txt".
void dialogpaths_init();
// Shutdown: writes "kivdialogpaths.txt" into the preferences folder.
void dialogpaths_write();
// Clears the list and the pending dialog state (tests).
void filedialogs_reset_for_tests();

}  // namespace kiv
