/* Objects of another process of the runtime: create, find, call, read and
   write attributes of and free them through that process's local object
   server, one connection per request. A url names the server: text holding
   "kivremote://host:port" reaches a TCP server, any other text names a local
   socket of this user. Every call answers as soon as the reply is read. */
#ifndef KIV_REMOTE_H
#define KIV_REMOTE_H

#include "kiv/api.h"
#include "kiv/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The client proxy (a "remoteobject" of the no-box namespace). Freeing it
   asks the server to free its side unless it received "detach". */
typedef struct remoteobject remoteobject;

/* One message: writes selector, arguments, flags and content through a
   connection object's "write"; 0 when every write was complete, else -1. */
KIV_API long kivremote_sendmessage(void *connection, symbol *selector, long argc, atom *argv, long flags,
                                   long contentlength, const char *content);
/* Reads one message through a connection object's "readline" and "read".
   The selector place must be given; other places may be null. The argument
   array and the content are kernel blocks the caller frees. 0, or -1. */
KIV_API long kivremote_readmessage(void *connection, symbol **selector, long *argc, atom **argv, long *flags,
                                   long *contentlength, char **content);

KIV_API remoteobject *remote_object_new_typed(const char *url, symbol *name_space, symbol *classname, long argc,
                                              atom *argv);
KIV_API remoteobject *remote_object_new_typed_flags(const char *url, symbol *name_space, symbol *classname,
                                                    long argc, atom *argv, long flags, long contentlength,
                                                    const char *content);
KIV_API remoteobject *remote_object_get(const char *url, symbol *name);
KIV_API remoteobject *remote_object_get_flags(const char *url, symbol *name, long flags, long contentlength,
                                              const char *content);
KIV_API long remote_object_method_typed(remoteobject *x, symbol *selector, long argc, atom *argv, atom *rv);
KIV_API long remote_object_method_typed_flags(remoteobject *x, symbol *selector, long argc, atom *argv, atom *rv,
                                              long flags, long contentlength, const char *content);
KIV_API long remote_object_attr_setvalueof(remoteobject *x, symbol *attribute, long argc, atom *argv);
KIV_API long remote_object_attr_setvalueof_flags(remoteobject *x, symbol *attribute, long argc, atom *argv,
                                                 long flags, long contentlength, const char *content);
KIV_API long remote_object_attr_getvalueof(remoteobject *x, symbol *attribute, long *argc, atom **argv);
KIV_API long remote_object_attr_getvalueof_flags(remoteobject *x, symbol *attribute, long *argc, atom **argv,
                                                 long flags, long contentlength, const char *content);
/* The id the server gave the proxy's object (0 when none). */
KIV_API int64_t remote_object_getid(remoteobject *x);

/* The current local object server's remote URL (see "startkivserver"), or null. */
KIV_API symbol *kivserver_getremoteurl(void);
/* The content of the request running on the main thread: 0, or -1 (outputs
   cleared) when none runs or a place is null. */
KIV_API long kivserver_getcontent(long *size, char **bytes);
/* Runs the server's pending requests (main thread). With fromread non-zero,
   requests whose flags have bit 0 set stay pending. */
KIV_API void kivserver_serviceconnections(long fromread);

#ifdef __cplusplus
}
#endif

#endif
