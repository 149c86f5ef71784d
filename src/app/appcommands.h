// The global "kiv" object's commands that the menus and keys send: the key
// command table and key events, the window commands, the application
// commands (new patcher, open, snap to grid, scheduler), and the messages
// that open, address and close documents by name.
#pragma once

#include <cstdint>

#include "kiv/types.h"

struct hashtab;

namespace kiv {

// Bodies of these groups' messages, or null when the name is not one of them.
method keycommands_handler(const char *name);
// Reads a file of key-command definitions ("kiv definecommand key context
// message args...;" and "kiv definecommandinstructions context key text;");
// other lines are refused. Answers the number of commands defined, -1 when
// the file cannot be read.
long keycommands_readfile(const char *name, short folder);
method windowcommands_handler(const char *name);
method appcommands_handler(const char *name);
method documents_handler(const char *name);
// Documentation and web pages (docpages.cpp).
method docpages_handler(const char *name);
// Opens the unified browser on the target symbol with the kind given (nothing
// when its class is missing), and the package manager's page of a package.
void unibrowser_open_for(symbol *kind, const atom *target, bool newwindow);
void packagemanager_open(const char *package);

// Binds "g_kiv_snaptogrid" (the global object's start-up).
void appcommands_init();

// ---- key commands --------------------------------------------------------------------------------
// The key symbol of the "insertobj" command that inserts the class, or null.
symbol *command_lookupinsertobj(symbol *classname);
// The command record (an atom array: argument count, 0, message, arguments)
// of a key in a context, or null.
atom *command_lookup(symbol *context, symbol *key, long *count);
// True when a patcher of that class namespace runs the command record.
bool keycommand_istarget(const atom *record, long count, symbol *name_space);
// Key events typed in a patcher view: the event notifier hears each; the key
// objects' outlets get it unless modifiers has bit 0x200. With flags bit 1
// a press only notifies. Answer 1 when outlets of that kind exist (or when
// only notifying), else 0.
long keycommand_keydown(long key, long keycode, long modifiers, long code, long flags);
long keycommand_keyup(long key, long keycode, long modifiers, long code);
// The key objects' shared outlets (left to right: character, key code,
// modifiers, platform-independent code), one set per kind; null entries are
// absent outlets. The key objects install them; the emit function sends one
// number out of an outlet (outlet_int by default; tests record).
struct KeyOutlets {
    void *outlet[4] = {nullptr, nullptr, nullptr, nullptr};
};
KeyOutlets &key_outlets(bool release);
extern void (*keyoutlet_emit)(void *outlet, long value);
// The key objects' modifier code of the platform's modifier bits.
long keycommand_modifiers(long modifiers);

// ---- application commands -------------------------------------------------------------------------
// The snap-to-grid state (also bound to "g_kiv_snaptogrid").
long snaptogrid_get();
// Switches overdrive, ticks the command and enables it by the lock count.
void overdrive_switch(long state);
// Shows the Open dialog and opens the chosen file; 0 when cancelled.
long fileload_askandopen();

// ---- menus filled before they open ------------------------------------------------------------------
method menulists_handler(const char *name);
// The snippet type of a ".kivsnip" file (patcher > snippetinfo > type), or
// the empty symbol when any part is missing.
symbol *snippet_type(const char *name, short path);
// True (and cleared) when the file database changed since that kind's
// clippings menu was last filled ("box", "dsp.zom", "nbl.zom").
bool clippings_take_rebuild(const char *kind);
// The file behind an item of that kind's clippings menu as last filled
// (name of PATH_NAME_MAX bytes); false when the id is not one of its items.
bool clippings_getfile(const char *kind, long id, char *name, short *path);
// Frees a table of a menu's file records (and the records) and makes it new.
void enumtable_renew(hashtab *&table);
// ---- recent items ------------------------------------------------------------------------------------
method recentitems_handler(const char *name);
// A file the user opened or saved goes first in the recent files (a project
// in the recent projects) and the lists are written to "recentitems.txt".
void recent_note(const char *name, short path, uint32_t type);
// The full names of the recent files (projects), newest first, in storage
// kept until the next call.
symbol **recent_names(bool projects, long *count);
// Forgets both lists; the next use reads the file again.
void recent_forget();
// Remakes the packages' extras folders and asks for the menu to be refilled
// (the package watcher calls it).
void extras_refreshpackages();
// The application's extras folder (a translation sets its own).
void extras_setfolder(short path);
// The application's extras folder is looked for again at the next fill.
void extras_forgetfolder();

// ---- templates ---------------------------------------------------------------------------------------
method templates_handler(const char *name);
// Saves the patcher's dictionary as the template "name" (".kivpat" added
// when missing) in the user's Templates folder; 0, or -1 with an error.
long template_save(void *patcher, symbol *name, long setdefault);
// Applies the template of that name, from the first template folder that
// holds it, to the patcher's attributes; 0, or -1 when there is none.
long template_load(void *patcher, symbol *name);
// "<none>" and the sorted template names (a sysmem block); 0 names: none.
long template_list(long *count, symbol ***names);
void template_setdefault(symbol *name, symbol *name_space);
symbol *template_getdefault(symbol *name_space);
// The user's Templates folder, made when missing; 0 without a Documents folder.
short templates_folder();
// Installs the template seam new subpatchers use.
void templates_install();

// ---- documents ---------------------------------------------------------------------------------------
// True while this code keeps the mouse pointer hidden.
bool cursor_hidden();

}  // namespace kiv

KIV_BEGIN_DECLS
KIV_API long kiv_unicodekeydown(long key, long keycode, long modifiers, long code);
KIV_API long kiv_unicodekeyup(long key, long keycode, long modifiers, long code);
/* The window object in the global object's "activewindow" /
   "activenonfloatingwindow" attribute, or null. */
KIV_API void *kiv_getactivewindow(void);
KIV_API void *kiv_getactivenonfloatingwindow(void);
KIV_END_DECLS
