/* The recent files and recent projects, newest first. */
#ifndef KIV_RECENT_H
#define KIV_RECENT_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The recent files (projects) as symbols holding their absolute names: a new
   sysmem block of *count atoms the caller frees; *count is 0 and *atoms left
   alone when the list is empty or not read yet. Answers 0. */
KIV_API long recent_getlist(long *count, atom **atoms);
KIV_API long recent_project_getlist(long *count, atom **atoms);
/* Notes the current time; answers 0. */
KIV_API long recent_add(void);

KIV_END_DECLS

#endif
