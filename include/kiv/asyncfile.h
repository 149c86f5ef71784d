/* Asynchronous file access: requests to read, write, close and size files are
   served one at a time, in the order they came, by one worker thread, so the
   caller never blocks on the file. A request may also be submitted so that
   the caller waits until it has been served. */
#ifndef KIV_ASYNCFILE_H
#define KIV_ASYNCFILE_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct sysfile;

/* An open file of the service (a kernel block made by asyncfile_create). */
typedef struct asyncfile {
    struct sysfile *file;   /* the system file; null once closed */
    int32_t flags;          /* the caller's flags, stored only */
    int32_t mode;           /* the permission or creation mode given at creation */
} asyncfile;

typedef struct asyncfile_params asyncfile_params;

/* Called on the worker thread with the request once it has been served. */
typedef void (*asyncfile_callback)(asyncfile_params *request);

/* Request types (set by the service's calls). */
enum {
    ASYNCFILE_READ = 1,
    ASYNCFILE_WRITE = 2,
    ASYNCFILE_CLOSE = 3,
    ASYNCFILE_GETEOF = 4,
    ASYNCFILE_SETEOF = 5
};

/* Request flags. */
enum {
    ASYNCFILE_WAIT = 0x1   /* the submitter waits until the request has been served */
};

/* A request, filled by the caller. The caller owns it and its buffer until
   its callback has run (or, for a waiting request, until the submit returns). */
struct asyncfile_params {
    asyncfile *handle;
    int32_t type;            /* ASYNCFILE_* */
    int32_t flags;           /* ASYNCFILE_WAIT */
    int64_t count;           /* bytes to read or write; on return the count the file call reported */
    int64_t actualcount;     /* a copy of count after the call */
    char *buffer;
    int64_t position;        /* read, write: offset from the start of the file; get end of file:
                                the answer; set end of file: the new length */
    asyncfile_callback callback;  /* or null */
    void *userdata;          /* the caller's; never read by the service */
    int64_t result;          /* the file call's result; -1 when the handle holds no file */
};

/* A zero-filled request (null, with a post, when memory is exhausted). */
KIV_API asyncfile_params *asyncfile_params_new(void);
KIV_API void asyncfile_params_free(asyncfile_params *request);
/* Zero-fills a request. */
KIV_API void asyncfile_params_default(asyncfile_params *request);
/* Callbacks are plain functions: new answers the function, free does nothing. */
KIV_API asyncfile_callback asyncfile_callback_new(asyncfile_callback fn);
KIV_API void asyncfile_callback_free(asyncfile_callback fn);

/* Opens (mode 1 read, else the permission) or, for mode 2 or 3, creates the
   file name in the folder path, with the file type for a new file. Answers
   the open or create result; on success *out is the new handle, on failure
   null. Starts the service on first use. */
KIV_API kiv_err asyncfile_create(const char *name, short path, long mode, uint32_t type, asyncfile **out,
                                 long flags);
/* Submit a read or write: 0, or -1 when refused (the service is shutting down
   or no worker runs, 4096 requests are queued already, or a waiting request
   was submitted from the worker itself). A refused request is not served and
   its callback is not called. */
KIV_API kiv_err asyncfile_read(asyncfile_params *request);
KIV_API kiv_err asyncfile_write(asyncfile_params *request);
/* Waits for the file's length: the file call's result, the length in *length. */
KIV_API kiv_err asyncfile_geteof(asyncfile *handle, int64_t *length);
/* Waits for the file to be cut or extended to length: the file call's result. */
KIV_API kiv_err asyncfile_seteof(asyncfile *handle, int64_t length);
/* Closes the file (after every request queued before) and frees the handle: 0. */
KIV_API kiv_err asyncfile_close(asyncfile *handle);
/* Starts the service once (asyncfile_create does it too). */
KIV_API void asyncfile_init(void);

KIV_END_DECLS

#endif
