/* Everything a plug-in library needs: include this one header. */
#ifndef KIV_KIV_H
#define KIV_KIV_H

#include "kiv/types.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "kiv/commonsyms.h"
#include "kiv/post.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/registration.h"
#include "kiv/subclass.h"
#include "kiv/legacy.h"
#include "kiv/eventcontext.h"
#include "kiv/linklist.h"
#include "kiv/hashtab.h"
#include "kiv/string.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/charset.h"
#include "kiv/xmltree.h"
#include "kiv/systhread.h"
#include "kiv/random.h"
#include "kiv/console.h"
#include "kiv/sysfile.h"
#include "kiv/toolfile.h"
#include "kiv/semver.h"

#endif
