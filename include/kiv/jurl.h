/* Reading a web address as a stream: a plug-in's own HTTP or HTTPS request. */
#ifndef KIV_JURL_H
#define KIV_JURL_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct hashtab;

/* An open response stream. */
typedef struct _jurlstream t_jurlstream;

/* Opens an input stream for an http or https address. With post nonzero the
   request is a POST whose body is postdata (NULL: an empty body); a non-empty
   contenttype is sent as the header line "Content-Type: <type>". When headers
   is not NULL the response headers are stored in it, each name a symbol key
   whose value is a symbol. timeout bounds the connection in milliseconds (0:
   the UI library's default). NULL for any other address, or when no
   connection could be made. */
KIV_API t_jurlstream *jurl_openstream(const char *url, long post, const char *postdata, const char *contenttype,
                                      struct hashtab *headers, long timeout);
/* Reads at most size bytes of the response into buffer: the count read, 0 at
   the end of the response, -1 for a bad argument. */
KIV_API long jurl_readstream(t_jurlstream *stream, char *buffer, long size);
/* Closes the stream and frees it. */
KIV_API void jurl_closestream(t_jurlstream *stream);

KIV_END_DECLS

#endif
