/* Simple modal dialogs other parts of the runtime call: one line of text,
   a name and a password, and the script editor of the "menubar" object.
   Main thread only; each blocks in a nested modal loop until answered. */
#ifndef KIV_JDIALOG_H
#define KIV_JDIALOG_H

#include <stdint.h>

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* Asks for one line of text (hidden as a password when bit 1, value 2, of
   flags is set). 1 when confirmed, with *text pointing at the entered text
   (valid until the next call); 0 otherwise, with *text null. While dialogs are
   suppressed it answers 0 at once and leaves *text untouched. */
KIV_API long jdialog_showtext(const char *message, const char *initial, long flags, char **text);

/* The name-and-password dialog. name and password are buffers of 512 bytes
   holding the initial texts; remember may be null (no "Remember Me" toggle).
   1 after Connect: the buffers get the entered texts (at most 511 bytes, cut
   at a character boundary, terminated) and *remember the toggle's state;
   0 after Cancel, leaving buffers and flag unchanged. */
KIV_API long jdialog_namepassword(char *name, char *password, long *remember);

/* The dialog as other modules find it by name: the symbols "name+password"
   and "name+password+remember" are bound to these records. Check the record
   with jdialog_boundfn_get before calling through it. */
#define JDIALOG_BOUNDFN_MAGIC 0x6b69762d6e707764ULL
typedef struct jdialog_boundfn {
    uint64_t magic;
    long argcount; /* 2: fn2 (name, password); 3: fn3 (name, password, remember) */
    long (*fn2)(char *name, char *password);
    long (*fn3)(char *name, char *password, long *remember);
} jdialog_boundfn;
/* The record bound to a symbol, or null when the symbol holds no such record. */
KIV_API const jdialog_boundfn *jdialog_boundfn_get(symbol *s);

/* The script editor of a "menubar" box: 0 after OK with *result a new block
   (sysmem_newptr) holding the text; -1 when the box has no view or component,
   or the user cancelled. */
KIV_API long menubar_scripteditor(void *box, const char *script, char **result);

KIV_END_DECLS

#endif
