// The File Preferences window: a locked patcher holding one `fpviewer` box, a
// table with one row per numbered search-path slot (number, name, folder,
// subfolders, embedded). The slots belong to the window's provider, an object
// answering the "pathslot_" messages (a project for its search paths); a
// window without a provider edits the program's own search-path slot table.
#pragma once

struct symbol;

namespace kiv {

// Registers `filepreferences` (nobox) and `fpviewer` (box); the start-up slot.
void filepreferences_classslot();
// A window record for the provider (null: the program's slot table).
void *filepreferences_new(void *provider);
// Makes the window when missing, shows it and refreshes its rows and commands.
void filepreferences_open(void *x, void *provider);
// For tests and callers: the window's patcher and its viewer box's object (null while none).
void *filepreferences_patcher(void *x);
void *filepreferences_viewer(void *x);
// The number of rows the table shows.
long filepreferences_rowcount(void *x);
// Runs one of the window's commands ("addpath", "removepath", "listpaths",
// "revealinfinder"); answers its enabling rule when enabled_only.
long filepreferences_command(void *x, symbol *command, bool enabled_only);

}  // namespace kiv
