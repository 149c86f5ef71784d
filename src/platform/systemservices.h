// Exported platform services: the clock vocabulary (systime_, sysdateformat_),
// system information (sysinfo_), base-64 text and the crypto start-up.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/types.h"

struct dictionary;
struct atomarray;

KIV_BEGIN_DECLS

/* Local date and time fields: year (full), month 1-12, day 1-31, hour, minute,
   second, millisecond. */
typedef struct systime_daterecord {
    int32_t year, month, day, hour, minute, second, millisecond;
} systime_daterecord;

KIV_API uint32_t systime_ms(void);
KIV_API int64_t systime_ticks(void);
KIV_API int64_t systime_datetime_milliseconds(void);
KIV_API uint64_t systime_seconds(void);
KIV_API void systime_datetime(systime_daterecord *d);
KIV_API void systime_mstodatetime(int64_t ms, systime_daterecord *d);
KIV_API int64_t systime_datetimetoms(const systime_daterecord *d);
KIV_API uint64_t systime_datetoseconds(const systime_daterecord *d);
KIV_API void systime_secondstodate(uint64_t seconds, systime_daterecord *d);
KIV_API int64_t systime_timezone_seconds(void);
KIV_API long sysdateformat_firstweekday(void);
KIV_API void sysdateformat_strftimetodatetime(const char *text, systime_daterecord *d);
/* flags 0x10: a relative day word ("Today", "Yesterday") for the date part. */
KIV_API void sysdateformat_formatdatetime(systime_daterecord *d, long flags, void *unused, char *buf, long size);

KIV_API struct dictionary *sysinfo_gestalt_get_environment(void);
KIV_API struct atomarray *sysinfo_gestalt_get_arguments(void);
KIV_API symbol *sysinfo_gestalt_get_hostname(void);
KIV_API uint64_t sysinfo_gestalt_get_physicalmemory(void);
KIV_API int32_t sysinfo_gestalt_get_processorcount(void);
KIV_API symbol *sysinfo_gestalt_get_processname(void);
KIV_API int32_t sysinfo_gestalt_get_pid(void);
KIV_API symbol *sysinfo_gestalt_get_systemversion(void);
KIV_API void sysinfo_gestalt_get_sysvers(int32_t *major, int32_t *minor, int32_t *build);
KIV_API void sysinfo_getosversion(int32_t *major, int32_t *minor, int32_t *build);
KIV_API int32_t sysinfo_gestalt_get_sysv(void);
KIV_API long sysinfo_query(void);
/* Start-up: the executable's file name and the application name ("Kiv");
   binds "__#appname#__" to the application name's text. Once. */
KIV_API void app_initnames(void);
KIV_API const char *app_getfilename(void);
KIV_API const char *app_getresourcename(void);

KIV_API long base64_encode_bio(const unsigned char *bytes, long count, char **text, long *length);
KIV_API long crypto_startup(void);

KIV_END_DECLS

namespace kiv {
// Tests: the wall clock the relative day words compare against (null: the real one).
void systime_set_wallclock(int64_t (*ms_now)());
// The packed version of three numbers (bcd of each, masked into 0xff0000, 0xff00, 0xff).
int32_t sysinfo_packversion(int major, int minor, int build);
// Base-64 decoding (the inverse of base64_encode_bio): false, with out
// untouched, when the text holds a character outside the alphabet, padding
// in the wrong place, or a length that is not a multiple of four.
bool base64_decode(const char *text, long length, std::string *out);
// The two halves of the crypto start-up, as the second stage runs them.
void crypto_seed_random();
void crypto_init_openssl();
// Fills the platform entries of the service registry (base-64).
void platform_services_install();
}  // namespace kiv
