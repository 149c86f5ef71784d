/* Outlets: the sending ends of patch cords. Creating them on an object,
   connecting and disconnecting, typed sends, the default list distribution,
   connection monitors, output grabbing and the recursion guard. */
#ifndef KIV_OUTLET_H
#define KIV_OUTLET_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* ---- creation and lookup ---- */

/* A new outlet of the type named (null: untyped), leftmost on the owner. */
KIV_API void *outlet_new(void *owner, const char *type);
/* Typed outlets "bang", "int", "float" and "list", leftmost on the owner. */
KIV_API void *bangout(void *owner);
KIV_API void *intout(void *owner);
KIV_API void *floatout(void *owner);
KIV_API void *listout(void *owner);
/* A new outlet placed first (leftmost) in the owner's outlet list; a null
   owner makes a free-standing outlet. Null when the owner has no outlet list. */
KIV_API void *outlet_alloc(void *owner, symbol *type);
/* A new outlet placed last (rightmost); the second argument is not used. */
KIV_API void *outlet_append(void *owner, symbol *unused, symbol *type);
/* A new outlet placed after the given one, or first when it is null. */
KIV_API void *outlet_insert_after(void *owner, symbol *unused, symbol *type, void *previous);
/* Asks the owner's patcher to free the cords of the outlet, then frees it. */
KIV_API void outlet_delete(void *o);
/* The outlet at an index (0 = leftmost), or null. */
KIV_API void *outlet_nth(void *owner, long index);
KIV_API long outlet_count(void *owner);
/* 1 when the outlet is connected to the object or to one of its inlets. */
KIV_API long outlet_isconnectedto(void *o, void *x);
/* 1 when the outlet has at least one connection. */
KIV_API long outlet_hasconnections(void *o);
/* The outlet's flag bit 0x20 (0 or 0x20). With a count and an atoms pointer:
   hands out the last message's selector and atoms (into the caller's array of
   *argc atoms when both are set, else into a new block the caller frees with
   sysmem_freeptr) and its serial number. */
KIV_API long outlet_getlastmessage(void *o, symbol **s, int32_t *argc, atom **argv, int32_t *serial);

/* Makes a cord the outlet's event-probe target (null: none). While it has
   one, every message sent is kept in the event store that
   outlet_getlastmessage reads, with a serial number growing by one. */
KIV_API void outlet_setprobe(void *o, void *cord);
KIV_API void *outlet_getprobe(void *o);

/* ---- connections ---- */

/* 0 when connected, 1 when refused. */
KIV_API long outlet_add(void *o, void *dest);
KIV_API void outlet_rm(void *o, void *dest);
/* 1 when outlet_add would accept; posts nothing and takes no lock. */
KIV_API long outlet_canadd(void *o, void *dest);
/* Calls the owner's "userconnect" method, when it has one, with the owner and the outlet. */
KIV_API void outlet_notify(void *o);
/* Sets the monitor flags of the connection to dest and stores the monitor in
   the connection's store under key (not owned). */
KIV_API void outlet_addmonitor(void *o, void *monitor, void *dest, symbol *key, int32_t flags);
/* Clears the given monitor flags and removes the key (the monitor is not freed). */
KIV_API void outlet_removemonitor(void *o, void *dest, symbol *key, int32_t flags);

/* ---- sends: non-null (1) when the connections were walked, null when refused ---- */

KIV_API void *outlet_bang(void *o);
KIV_API void *outlet_int(void *o, int64_t n);
KIV_API void *outlet_float(void *o, double f);
/* Sends "list" whatever the selector. */
KIV_API void *outlet_list(void *o, symbol *s, short argc, atom *argv);
KIV_API void *outlet_anything(void *o, symbol *s, short argc, atom *argv);
/* A selector without atoms, each destination strictly by that name. */
KIV_API void *outlet_selector_send(void *o, symbol *s);
/* Chooses a send from the atoms (at least one). */
KIV_API void *outlet_atoms(void *o, short argc, atom *argv);
/* Calls the method of every inlet owner of the class named, directly. */
KIV_API void outlet_msg(void *o, symbol *classname, symbol *s, short argc, atom *argv);
/* The default handling of a list by a receiver. */
KIV_API void stdlist(void *x, symbol *s, short argc, atom *argv);

/* ---- grabbing ---- */

KIV_API void *outlet_grab_send(void *o, void *grabber, symbol *s, short argc, atom *argv);
KIV_API void *outlet_grab_forward(void *o, void *grabber, symbol *s, short argc, atom *argv);
/* Sends a message to the receiver with its outlets' connections exchanged
   for those of the grabber's outlets from the one given up to stop. */
KIV_API void object_grab_send(void *x, void *stop, void *grabber, symbol *s, short argc, atom *argv);

/* ---- recursion guard ---- */

/* 1 when the top-level patcher of the object has its outlets disabled. */
KIV_API long outlet_isdisabled(void *x);
/* Silences the top-level patcher of the object and shows the notice. */
KIV_API void outlet_overflow_disable(void *x);

KIV_END_DECLS

#endif
