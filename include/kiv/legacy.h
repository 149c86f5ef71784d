/* The old plug-in interface: classes defined by a sequence of calls on an open
   class definition (setup, addmess, addint ...), old memory calls, quit tasks,
   string helpers, version comparison, symbol objects and old time exports. */
#ifndef KIV_LEGACY_H
#define KIV_LEGACY_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- class definitions ---- */

/* Opens a class definition (every argument may be null or 0). The plug-in
   loader passes a fresh zeroed constructor entry, the class name, the path id
   of the library's folder and its file name. */
KIV_API void classdef_begin(messlist_entry *ctor, symbol *classname, short path, symbol *filename);
/* Sets the open definition's name and file name (both the name), free
   function, instance size and header-only flag; clears every other field. */
KIV_API void classdef_setup(symbol *classname, method freefun, long size, long headeronly);
/* setup(where to store the message list, constructor, free function, instance
   size, old user-interface function (must be null), argument types..., 0):
   at most six constructor argument types are kept. */
KIV_API void setup(messlist_entry **ident, method ctor, method freefun, long size, method uifun, short type, ...);
/* addmess(function, selector name, argument types..., 0). */
KIV_API void addmess(method fn, const char *selector, short type, ...);
KIV_API void addmess_sym(method fn, symbol *selector, short type, ...);
KIV_API void addbang(method fn);
KIV_API void addint(method fn);
KIV_API void addfloat(method fn);
/* "in1" ... "in9" with an integer, "ft1" ... "ft9" with a float. */
KIV_API void addinx(method fn, short n);
KIV_API void addftx(method fn, short n);
/* Sets the no-inlet flag of the class held in entry 0 of a message list. */
KIV_API void class_noinlet(messlist_entry *list);
KIV_API void class_setname(const char *classname, const char *filename);
/* Adds a name under which the open definition's class is also registered. */
KIV_API symbol *alias(const char *name);
/* Adds the library file name, less its plug-in suffix, as an alias of the open
   definition's class when it differs from the class name (null: the
   definition's own file name). */
KIV_API void classdef_filealias(symbol *filename);
/* Finishes and closes the open definition: makes, registers and aliases its
   class and stores its message list at dest (or where setup said). Answers
   null; a definition refused by setup makes no class. */
KIV_API void *classdef_finish(messlist_entry **dest);
/* Registers a class in "box", taking its file name and folder from the open
   definition when there is one. */
KIV_API kiv_err class_register_box(class_record *c);

/* ---- memory and quit tasks ---- */

/* A kernel memory block; null for size 0 (or less). */
KIV_API char *getbytes(long size);
/* Frees a block from getbytes (the size is not used); null does nothing; a
   pointer that is not a live block is reported on the debug output and kept. */
KIV_API void freebytes(void *block, long size);
/* Adds a task run at shutdown, newest first; answers its record. */
KIV_API void *quittask_install(method fn, void *obj);
/* Removes the newest task with that function (and object). */
KIV_API void quittask_remove(method fn);
KIV_API void quittask_remove2(method fn, void *obj);
/* Runs every task, newest first, calling fn(obj), and empties the list. */
KIV_API void quittask_runall(void);

/* ---- symbol objects ---- */

typedef struct symobject {
    object_header header;
    symbol *sym;
    int32_t flags;
    void *thing;
} symobject;

/* A new symbol object holding the symbol (the empty symbol for null). */
KIV_API symobject *symobject_new(symbol *sym);
/* 1 when the symbol object holds the symbol (a linklist match function). */
KIV_API long symobject_linklist_match(void *so, void *sym);

/* ---- strings, versions and a file filter ---- */

/* The text itself, or (when it holds white space) the calling thread's
   buffer holding it in double quotes; the buffer is overwritten by the next call. */
KIV_API const char *quotestring(const char *text);
/* The text, quoted as the flag says, in a second buffer of the calling thread
   (2048 bytes); the second argument is not used. */
KIV_API const char *quotestring_tobuffer(const char *text, void *unused, long flag);
/* Copies at most size - 1 characters and a zero; null for null pointers or a size below 1. */
KIV_API char *strncpy_zero(char *dst, const char *src, long size);
/* Appends at most size - length - 1 characters and a zero; null (nothing
   changed) when the destination is already full or the size is below 1. */
KIV_API char *strncat_zero(char *dst, const char *src, long size);
/* The bounded formatter, always zero-terminated; answers the full length, 0 for size 0. */
KIV_API int snprintf_zero(char *dst, size_t size, const char *fmt, ...);
/* A new kernel block holding a copy of the text; null for null. */
KIV_API char *string_dup(const char *text);
/* 1 when version a is older than b, -1 when newer, 0 when equal or not versions. */
KIV_API long version_isolder(const char *a, const char *b);
/* -1 when the file name contains "Audio Status", else 0 (a folder-menu file filter). */
KIV_API long prefeditors_namefilter(uint32_t type, const char *name, short path);

/* ---- old time and I/O exports ---- */

/* The calling thread's scheduler time in ms, truncated to a 32-bit integer. */
KIV_API long gettime(void);
KIV_API long getschedtime(void);
/* The current time in ms of the object's scheduler. */
KIV_API double gettime_forobject(void *x);
/* The external time: nothing sets it, so 0. */
KIV_API long getexttime(void);
KIV_API void clock_xset(void *clock, long time);
KIV_API void clock_xdelay(void *clock, long delay);
KIV_API void clock_xunset(void *clock);
/* The serial number of the current event context, 0 when there is none. */
KIV_API long evnum_get(void);
KIV_API void evnum_incr(void);
/* The path id of the default folder; 0 before the path system has started. */
KIV_API short defvolume(void);
/* The kernel version: 0x813, or 0x4813 when running standalone. */
KIV_API short kivversion(void);
KIV_API long lockout_set(long n);
KIV_API long clock_getextfmt(void);
KIV_API void debug_printf(const char *fmt, ...);

KIV_END_DECLS

#endif
