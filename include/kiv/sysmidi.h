/* The MIDI port layer: the one place where MIDI enters and leaves the
   runtime. Drivers register input and output ports here; every port has a
   unique id, a letter (a = 1 ... z = 26) and a channel offset, so that the
   channels of all ports form one channel space for the MIDI objects. Bytes a
   driver receives are queued with a time stamp and handed to the MIDI
   objects by the main scheduler; output goes straight to the port's driver. */
#ifndef KIV_SYSMIDI_H
#define KIV_SYSMIDI_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct binbuf;

/* The parse state a port keeps while its packets are dispatched (written by
   the scheduler's MIDI dispatch on its thread). */
typedef struct sysmidi_parsestate {
    uint8_t *bytes;        /* the packet being dispatched */
    long length;           /* its byte count */
    int32_t command;       /* message kind 0-7 of the last status byte (bits 4-6) */
    int32_t channel;       /* low four bits of the last status byte plus the port's offset (0-based) */
    int32_t sysex;         /* 1 between F0 and F7 */
    int32_t channeloffset; /* the port's offset, copied before each dispatch */
} sysmidi_parsestate;

/* One MIDI input or output port; made only by sysmidi_createport. */
typedef struct sysmidi_port {
    symbol *name;       /* shown to the user; ports are found by this symbol */
    void *driver;       /* the driver object that owns the port */
    int32_t refnum;     /* the driver's own number; the layer never reads it */
    int32_t id;         /* from sysmidi_uniqueid */
    int16_t abbrev;     /* letter number, 1 for "a" ... 26 for "z"; 0 none */
    int16_t offset;     /* channels 1-16 of the port are offset+1 ... offset+16 */
    uint8_t enabled;    /* input is queued only while 1 */
    uint8_t dynamic;    /* a creation line is written in the preference file */
    uint8_t persistent; /* its settings are written in the preference file */
    uint8_t deleted;    /* delete mark */
    void *driverdata;   /* free for the driver */
    sysmidi_parsestate parse;
    uint8_t mapping;    /* input: feeds parameter mapping; output: mapping sends to it */
} sysmidi_port;

/* The leading fields of every driver object, after its object header. */
typedef void (*sysmidi_output_fn)(void *driver, sysmidi_port *port, long kind, long b0, long b1, long b2);
typedef void (*sysmidi_consumed_fn)(void *driver, sysmidi_port *port);
typedef struct sysmidi_driver {
    object_header header;
    symbol *name;                  /* "midi@<name>.txt"; driver selection by name */
    uint8_t usable;                /* set by the driver's "mididriverinfo" */
    sysmidi_output_fn output_fn;   /* output entry */
    sysmidi_consumed_fn consumed_fn; /* optional: a packet of one of its ports was taken out */
} sysmidi_driver;

/* Creation flags of sysmidi_createport. */
#define SYSMIDI_ENABLED 0x1
#define SYSMIDI_DYNAMIC 0x2
#define SYSMIDI_PERSISTENT 0x4

KIV_API sysmidi_port *sysmidi_createport(int32_t id, int32_t refnum, symbol *name, void *driver, long input,
                                         long flags);
KIV_API int32_t sysmidi_uniqueid(void);
KIV_API sysmidi_port *sysmidi_nametoport(symbol *name, long input);
KIV_API sysmidi_port *sysmidi_idtoport(int32_t id, long input);
KIV_API sysmidi_port *sysmidi_data1toport(void *data, long input);
KIV_API symbol *sysmidi_indextoname(long index, long input);
/* 1 when the layer does not exist (not 0). */
KIV_API int32_t sysmidi_numinports(void);
KIV_API int32_t sysmidi_numoutports(void);
KIV_API void sysmidi_iterate(void (*fn)(sysmidi_port *port, void *arg), void *arg, long input);
KIV_API void sysmidi_deletemarked(long input);
/* Queues input from any thread; stamp: the time becomes the scheduler's when the packet is taken out. */
KIV_API void sysmidi_enqbigpacket(sysmidi_port *port, const uint8_t *bytes, double time, long count, long stamp);
KIV_API void *sysmidi_getinstance(void);

/* Index lookups count ports without delete mark. */
KIV_API sysmidi_port *sysmidi_indextoport(long index, long input);
KIV_API long sysmidi_portindex(sysmidi_port *port, long input);
KIV_API sysmidi_port *sysmidi_abbrevtoport(long abbrev, long input);
KIV_API sysmidi_port *sysmidi_offsettoport(long offset, long input);
KIV_API long sysmidi_idtooffset(int32_t id, long input);
/* The id of the port a name or letter denotes (see the port layer's notes); -1 with no ports. */
KIV_API int32_t sysmidi_resolveport(symbol *s, long input, long *abbrev, long *found);
KIV_API symbol *sysmidi_portdisplayname(sysmidi_port *port);
KIV_API void sysmidi_openports(void);
/* kind: bytes of the message (1 a single byte in b0, 2 status and one data byte, 3 status and two). */
KIV_API void sysmidi_portwrite(sysmidi_port *port, long kind, long b0, long b1, long b2);
KIV_API void sysmidi_notifypatchers(sysmidi_port *port, long input, symbol *selector);

/* Preferences and port menus. */
KIV_API long sysmidi_saveprefs(void *driver, void *sysmidi);
KIV_API void sysmidi_readprefs(void *driver);
/* flags bit 0: a single-port object; the item array is a kernel block the caller frees. */
KIV_API void sysmidi_portmenuitems(long flags, sysmidi_port *current, long input, long *count, symbol ***items);
KIV_API long sysmidi_portmenu(long flags, sysmidi_port **current, long input);

/* The number of output ports whose mapping flag is on. */
KIV_API int32_t sysmidi_mappedoutputs(void);

/* The parameter mapping's MIDI event handler: kind (0, 1, 3 or 6), the first
   two data bytes, the 0-based channel with offset, the port's name and letter.
   Installed by parameter mapping; none by default. */
typedef void (*sysmidi_mapping_fn)(long kind, long data1, long data2, long channel, symbol *portname, long abbrev);
KIV_API void sysmidi_setmappinghandler(sysmidi_mapping_fn fn);

KIV_END_DECLS

#endif
