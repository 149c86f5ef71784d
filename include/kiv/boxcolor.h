/* Box colours and named connections: the 16 numbered, user-changeable box
   colours (kept in "kivboxcolors.txt" of the preferences folder), the fixed
   48-colour palette, and meeting points where one server object reaches any
   number of client objects by name. */
#ifndef KIV_BOXCOLOR_H
#define KIV_BOXCOLOR_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* An RGB colour of three 16-bit components. */
typedef struct rgbcolor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} rgbcolor;

/* The index of the first box colour equal to c, or -1. */
KIV_API long boxcolor_rgb2index(const rgbcolor *c);
/* Copies box colour index (0-15) into out; other indices leave out untouched and answer -1. */
KIV_API kiv_err box_getcolor(void *box, short index, rgbcolor *out);
/* Copies palette entry index (0-47) into out; other indices leave out untouched and answer -1. */
KIV_API kiv_err palette_getcolor(void *obj, short index, rgbcolor *out);
/* Sets box colour index (0-15), saving the file when save is not 0. */
KIV_API void boxcolor_set(short index, const rgbcolor *c, short save);
/* Writes and reads "kivboxcolors.txt" in the preferences folder. */
KIV_API void boxcolors_save(void);
KIV_API void boxcolors_read(void);

/* Walks a client chain: stores the address of client's link field in *link and
   answers the next client, or null after the last. */
typedef void *(*connection_chainfn)(void *client, void ***link);

/* Adds a client to the connection of name; answers its server, null when it has
   none, or (void *)-1 when the server is not of class servername. */
KIV_API void *connection_client(void *client, symbol *name, symbol *servername, connection_chainfn chain);
/* Makes x the server of name's connection (clients told "freeserver"/"newserver"). */
KIV_API void connection_server(void *x, symbol *name);
/* Sends selector with arg to every client when x is the server of name's connection. */
KIV_API void connection_send(void *x, symbol *name, symbol *selector, void *arg);
/* Takes a server or a client out of name's connection. */
KIV_API void connection_delete(void *x, symbol *name);

KIV_END_DECLS

#endif
