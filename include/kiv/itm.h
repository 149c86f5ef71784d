/* Musical time: time keepers (itm) that count ticks at a tempo and run events
   at tick positions on a scheduler, the conversions between ticks,
   milliseconds, samples and bars.beats.units, the parser and formatter of time
   values, and time-valued attributes (time objects) of owner objects. */
#ifndef KIV_ITM_H
#define KIV_ITM_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct scheduler;
struct clock;

typedef struct itm itm;
typedef struct itmclock itmclock;
typedef struct time_object time_object;

/* A clock source: the transport a keeper follows. A provider fills the
   functions of a source it made by name (itm_clocksource_getnamed). */
typedef struct itm_clocksource {
    object_header header;
    void (*gettime)(struct itm_clocksource *source, itm *keeper, double *ticks);
    int32_t (*getstate)(struct itm_clocksource *source, itm *keeper);
    symbol *name;
    void (*gettempo)(struct itm_clocksource *source, itm *keeper, double *tempo);
    void (*gettimesig)(struct itm_clocksource *source, itm *keeper, int32_t *numerator, int32_t *denominator);
    void (*getsr)(struct itm_clocksource *source, itm *keeper, double *sr);
} itm_clocksource;

/* The transport record of the global keeper, bound to "##plugsync_host##":
   outside code calls update(record) and then reads the fields. */
typedef struct itm_hostinfo {
    int64_t word;
    int64_t cleared[2];
    double position;        /* quarter notes */
    int32_t numerator;
    int32_t denominator;
    float beatlength;       /* 4 / denominator */
    int32_t bar;
    int32_t beat;
    double units;           /* units / resolution */
    double samplesperquarter;
    int32_t running;
    int32_t flags;
    void (*update)(struct itm_hostinfo *record);
    itm *keeper;
    double tempo;
} itm_hostinfo;

/* Flags of time values, itm_parse and itm_format. */
enum {
    TIME_FLAGS_POSITIONONLY = 0x0001,   /* bars.beats.units are positions */
    TIME_FLAGS_TICKSONLY = 0x0002,      /* tempo-relative results only */
    TIME_FLAGS_FIXEDONLY = 0x0004,      /* fixed results only */
    TIME_FLAGS_LOOKAHEAD = 0x0008,
    TIME_FLAGS_USECLOCK = 0x0010,       /* the time object owns its clocks */
    TIME_FLAGS_USEQELEM = 0x0020,       /* clocks run time_tick; "defer" attribute */
    TIME_FLAGS_FIXED = 0x0040,          /* the current unit is fixed */
    TIME_FLAGS_PERMANENT = 0x0080,
    TIME_FLAGS_TRANSPORT = 0x0100,
    TIME_FLAGS_EVENTLIST = 0x0200,
    TIME_FLAGS_CHECKSCHEDULE = 0x0400,
    TIME_FLAGS_LISTENTICKS = 0x0800,
    TIME_FLAGS_NOUNITS = 0x1000,
    TIME_FLAGS_BBUSOURCE = 0x2000,
    TIME_FLAGS_POSITIVE = 0x4000
};

/* ---- time keepers ------------------------------------------------------------------------ */

KIV_API void itm_initclass(void);
KIV_API itm *itm_new(symbol *name, struct scheduler *s, symbol *sourcename);
KIV_API itm *itm_getnamed(symbol *name, struct scheduler *s, symbol *sourcename, long create);
KIV_API itm *itm_getglobal(void);
KIV_API itm *itm_getfromarg(void *object, symbol *name);
KIV_API void itm_reference(itm *x);
KIV_API void itm_dereference(itm *x);
KIV_API symbol *itm_getname(itm *x);
KIV_API double itm_getticks(itm *x);
KIV_API double itm_gettime(itm *x);
KIV_API int32_t itm_getstate(itm *x);
KIV_API double itm_gettempo(itm *x);
KIV_API double itm_getsr(itm *x);
KIV_API void itm_gettimesignature(itm *x, int32_t *numerator, int32_t *denominator);
KIV_API void itm_settimesignature(itm *x, int32_t numerator, int32_t denominator);
KIV_API void itm_seek(itm *x, double oldticks, double newticks, long chase);
KIV_API void itm_pause(itm *x);
KIV_API void itm_resume(itm *x);
KIV_API double itm_sync(itm *x);
KIV_API void itm_poke(itm *x, double ticks);
KIV_API void itm_dump(itm *x);
KIV_API void itm_geteventlistnames(itm *x, long *count, symbol ***names);
KIV_API void *itm_switcheventlist(itm *x, symbol *name);
KIV_API void itm_deleteeventlist(itm *x, symbol *name);
KIV_API void itm_eventlistseek(itm *x);
KIV_API void itm_getclocksources(long *count, symbol ***names);
KIV_API itm_clocksource *itm_clocksource_getnamed(symbol *name, long create);
KIV_API double itm_getresolution(void);
KIV_API void itm_setresolution(double ticksperquarter);
KIV_API double itm_eventtime(itm *x);

/* An event: callback(argument) runs when the keeper reaches its tick time. */
KIV_API itmclock *itmclock_new(void *argument, void *timeobject, method callback, int64_t userword, long permanent);
KIV_API void itmclock_set(itmclock *c, itm *x, symbol *listname, double ticks);
KIV_API void itmclock_delay(itmclock *c, itm *x, symbol *listname, double delay, long quantum);
KIV_API void itmclock_unset(itmclock *c);

/* ---- conversions, parsing and formatting --------------------------------------------------- */

KIV_API double itm_mstoticks(itm *x, double ms);
KIV_API double itm_tickstoms(itm *x, double ticks);
KIV_API double itm_mstosamps(itm *x, double ms);
KIV_API double itm_sampstoms(itm *x, double samples);
KIV_API long itm_isunitfixed(symbol *unit);
KIV_API void itm_tickstobarbeatunits(itm *x, double ticks, int32_t *bars, int32_t *beats, double *units, long position);
KIV_API void itm_barbeatunitstoticks(itm *x, int32_t bars, int32_t beats, double units, double *ticks, long position);
KIV_API void itm_tickstobarbeatunits_timesig(int32_t numerator, int32_t denominator, double ticks, int32_t *bars,
                                             int32_t *beats, double *units, long position);
KIV_API void itm_barbeatunitstoticks_timesig(int32_t numerator, int32_t denominator, int32_t bars, int32_t beats,
                                             double units, double *ticks, long position);
KIV_API double itm_nextunit(itm *x, double unit);
KIV_API double itm_nextbeat(itm *x);
/* 0, or -1 on a malformed list (the outputs then stay zero). bbu: three int32s. */
KIV_API long itm_parse(itm *x, long argc, atom *argv, long flags, double *ticks, double *ms, symbol **unit,
                       int32_t *bbu, char *bbusource);
/* Writes the value in the unit into *argv (allocated when *argc is 0 or
   *argv null; nothing is written when *argc is positive but too small). */
KIV_API void itm_format(itm *x, double ms, double ticks, long flags, symbol *unit, long *argc, atom **argv);

/* ---- time values ---------------------------------------------------------------------------- */

KIV_API void class_time_addattr(class_record *c, const char *name, const char *label, long flags);
KIV_API time_object *time_new(void *owner, symbol *attrname, method callback, long flags);
KIV_API time_object *time_new_custom(void *owner, symbol *attrname, method callback, long flags, void *target);
KIV_API time_object *time_getnamed(void *owner, symbol *attrname);
KIV_API itm *time_getitm(time_object *t);
KIV_API void time_setvalue(time_object *t, symbol *selector, long argc, atom *argv);
KIV_API double time_getticks(time_object *t);
KIV_API double time_getms(time_object *t);
KIV_API void time_getphase(time_object *t, double *phase, double *rate, double *position);
KIV_API long time_isfixedunit(time_object *t);
KIV_API void time_enable_attributes(time_object *t);
KIV_API void time_schedule(time_object *t, time_object *quantize);
KIV_API void time_now(time_object *t, time_object *quantize);
KIV_API void time_schedule_limit(time_object *t, time_object *quantize);
KIV_API void time_tick(time_object *t);
KIV_API void time_stop(time_object *t);
KIV_API double time_calcquantize(time_object *t, itm *x, time_object *quantize);
KIV_API void time_listen(time_object *t, symbol *attrname);
KIV_API void time_setclock(time_object *t, symbol *setclockname);

KIV_END_DECLS

#endif
