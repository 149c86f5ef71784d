/* A small plug-in that reads a web address through the exported stream
   calls, as third-party code compiled as C would: urlfetch_get copies the
   response body (cut to size - 1 bytes and terminated) into out and answers
   its length, or -1 when no stream opened. */
#include "kiv/kiv.h"

long urlfetch_get(const char *url, long post, const char *body, const char *type, struct hashtab *headers,
                  char *out, long size) {
    t_jurlstream *s = jurl_openstream(url, post, body, type, headers, 2000);
    long total = 0, n;
    if (!s) return -1;
    while (total < size - 1 && (n = jurl_readstream(s, out + total, size - 1 - total)) > 0) total += n;
    out[total] = 0;
    jurl_closestream(s);
    return total;
}
