/* Entry points kept from older versions so that old plug-in libraries still
   link and run. Most only tell the user that the call is no longer supported;
   their arguments, whatever the old caller passes, are never read. */
#ifndef KIV_LEGACYENTRY_H
#define KIV_LEGACYENTRY_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

KIV_API void appbuilder_keyword(void);
KIV_API void appbuilder_register(void);
KIV_API void assist_string(void);
/* Sets *flag to 1 when inlet is not the first (every other inlet is cold). */
KIV_API void stdinletinfo(void *object, void *box, long inlet, char *flag);
/* Moves the mouse pointer: vertical coordinate in the low 16 bits, horizontal
   in the high 16 bits, both signed. */
KIV_API void movecursor(int32_t point);
KIV_API void wind_setcursor(short kind);
KIV_API void plug_setloopfun(void);
KIV_API void drawstr(void);
KIV_API void GWorldFromPict(void);
KIV_API void CopyFromGWorld(void);
KIV_API void finder_addclass(void);
KIV_API long handle2tempfile(void);
KIV_API void *qti_extra_new(void);
KIV_API void qti_extra_free(void);
KIV_API long qti_extra_flags_set(void);
KIV_API long qti_extra_flags_get(void);
KIV_API long qti_extra_time_set(void);
KIV_API long qti_extra_time_get(void);
KIV_API long qti_extra_scalemode_set(void);
KIV_API long qti_extra_scalemode_get(void);
KIV_API long qti_extra_rect_set(void);
KIV_API long qti_extra_rect_get(void);
KIV_API long qti_extra_pixelformat_set(void);
KIV_API long qti_extra_pixelformat_get(void);
KIV_API long qti_extra_matrix_set(void);
KIV_API long qti_extra_matrix_get(void);
KIV_API long qtimage_getrect(void);
KIV_API long qtimage_open(void);
KIV_API void *patchbox(void);
KIV_API void *ed_new(void);
KIV_API void ed_settext(void);
KIV_API void ed_vis(void);

KIV_END_DECLS

#endif
