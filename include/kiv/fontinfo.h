/* Font information: the table between the legacy font numbers of old patchers
   and font names, and the font-name substitutions of the font map. */
#ifndef KIV_FONTINFO_H
#define KIV_FONTINFO_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

/* The legacy number of a font name (compared with A-Z lowered); 65535 when unknown. */
KIV_API uint16_t fontinfo_getnumber(symbol *name);
/* The font name of a legacy number; "Arial" when unknown. */
KIV_API symbol *fontinfo_getname(uint16_t number);
/* A font size as a double. */
KIV_API double fontinfo_getsize(short size);
/* The substitute of a font name from the font map (*mapped 1), else the name itself (*mapped 0). */
KIV_API symbol *fontmap_getmapping(symbol *name, char *mapped);

KIV_END_DECLS

#endif
