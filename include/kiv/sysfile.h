/* The runtime's open file: one record and one family of calls for files of the
   system, blocks of memory (a pointer of a given size or a resizable handle) and
   windows onto a range of either. */
#ifndef KIV_SYSFILE_H
#define KIV_SYSFILE_H

#include "kiv/types.h"
#include "kiv/sysmem.h"

KIV_BEGIN_DECLS

/* An open file: a plain kernel block (not an object), made by the path services
   or by the memory openers below and freed by sysfile_close. */
typedef struct sysfile {
    void *handle;        /* the system file of a handle file (opaque); null for memory files */
    int32_t flags;       /* SYSFILE_* kind and ownership bits */
    int64_t windowbase;  /* start of the window in the underlying file or memory; 0 otherwise */
    int64_t length;      /* length of a window or of a memory file */
    int64_t position;    /* memory file: the current offset, counted from the window base;
                            handle file: the file pointer, counted from the start of the file */
    void *memory;        /* memory file: the sysmem handle, or for a pointer file a holder whose
                            first word is the data pointer (for both, the first word is the data) */
    void *object;        /* sent "fclose" when the file is closed (sysfile_setobject) */
} sysfile;

/* Flags. */
enum {
    SYSFILE_WINDOW = 0x0001,      /* the range [windowbase, windowbase + length) of a larger file; read-only */
    SYSFILE_NOFREEMEM = 0x0004,   /* close leaves the memory unfreed */
    SYSFILE_MEM_HANDLE = 0x0020,  /* memory handle file (sysfile_openhandle) */
    SYSFILE_MEM_PTR = 0x0040,     /* memory pointer file (sysfile_openptrsize) */
    SYSFILE_WRITEABLE = 0x0080,   /* the memory file may be written */
    SYSFILE_GROWABLE = 0x0100,    /* the memory handle grows when writes pass its end */
    SYSFILE_FREEHANDLE = 0x0200,  /* close frees the memory handle */
    SYSFILE_LEAVEMEM = 0x0400     /* close leaves the memory untouched (no trimming, no freeing) */
};

/* Modes of sysfile_setpos. */
enum {
    SYSFILE_FROMSTART = 1,
    SYSFILE_FROMEOF = 2,
    SYSFILE_FROMMARK = 3
};

/* Flags of the text-file calls: the line end (CR LF, CR, the system's = CR LF,
   LF when TEXT_LB_NATIVE is not set), no encoding conversion, a final zero byte. */
enum {
    TEXT_LB_PC = 0x0001,
    TEXT_LB_MAC = 0x0002,
    TEXT_LB_NATIVE = 0x0004,
    TEXT_LB_UNIX = 0x0008,
    TEXT_LB_MASK = 0x000F,
    TEXT_ENCODING_USE_FILE = 0x0100,
    TEXT_NULL_TERMINATE = 0x0200
};

/* Results: 0 success; the system's error code for a failed system call (a
   positive number, -1 when the system gives none); -1 for a refused operation
   (also for a null or dead record); -39 for reading past the end of a window of a
   handle file. Sizes and positions are 64-bit; a count is the number of bytes
   wanted on entry and moved on return. */
#define SYSFILE_ERR_EOF (-39)

/* A memory file over size bytes at p (flags | SYSFILE_MEM_PTR, position 0).
   SYSFILE_GROWABLE is refused with -1. Closing never frees the caller's bytes. */
KIV_API kiv_err sysfile_openptrsize(char *p, int64_t size, long flags, sysfile **out);
/* A memory file over a handle (flags | SYSFILE_MEM_HANDLE, length = the handle's length). */
KIV_API kiv_err sysfile_openhandle(sysmem_handle *h, long flags, sysfile **out);
/* Makes the file a read-only window [base, base + length) of its storage; position 0. */
KIV_API kiv_err xpcentry_seekstream(sysfile *f, int64_t base, int64_t length);

KIV_API kiv_err sysfile_read(sysfile *f, int64_t *count, void *buf);
KIV_API kiv_err sysfile_write(sysfile *f, int64_t *count, const void *buf);
/* What the asynchronous file worker calls: the same as sysfile_read and sysfile_write. */
KIV_API kiv_err asyncfile_readrequest(sysfile *f, int64_t *count, void *buf);
KIV_API kiv_err asyncfile_writerequest(sysfile *f, int64_t *count, const void *buf);

/* The position, counted from the window base for windows. */
KIV_API kiv_err sysfile_getpos(sysfile *f, int64_t *pos);
/* Moves the position (SYSFILE_FROMSTART, SYSFILE_FROMEOF, SYSFILE_FROMMARK); memory
   files and windows stay inside [base, base + length]. */
KIV_API kiv_err sysfile_setpos(sysfile *f, long mode, int64_t offset);
/* Moves to an offset counted from the start of the underlying storage. */
KIV_API kiv_err sysfile_setpos_abs(sysfile *f, int64_t offset);
/* The length: of the window or memory file, else the size of the system file. */
KIV_API kiv_err sysfile_geteof(sysfile *f, int64_t *length);
/* Ends the file at length (a memory file: not beyond the memory behind it). */
KIV_API kiv_err sysfile_seteof(sysfile *f, int64_t length);
KIV_API kiv_err sysfile_seteof_imp(sysfile *f, int64_t length);

/* A new block (sysmem_newptr) or handle of the file's length, read from the
   current position; on failure *out is null. */
KIV_API kiv_err sysfile_readtoptr(sysfile *f, char **out);
KIV_API kiv_err sysfile_readtohandle(sysfile *f, sysmem_handle **out);
/* Copies count bytes (0: the source's whole length) from the source's position
   to the destination's, in blocks of 4096, then ends the destination there.
   -1 when the destination took fewer bytes than were read. */
KIV_API kiv_err sysfile_spoolcopy(sysfile *src, sysfile *dst, int64_t count);
KIV_API kiv_err sysfile_spoolcopy_imp(sysfile *src, sysfile *dst, int64_t count);

/* Reads the rest of the file as text into h (at most maxlen bytes without a
   line-end flag; 0 for all): line ends converted, the encoding guessed and the
   text converted to UTF-8 unless TEXT_ENCODING_USE_FILE, a UTF-8 byte-order mark
   dropped. -1 for a text guessed to be binary, a failed conversion, or a handle
   that cannot grow. */
KIV_API kiv_err sysfile_readtextfile(sysfile *f, sysmem_handle *h, int64_t maxlen, long flags);
/* Writes the text of h (a final zero byte left out), converting every line end
   to the one the flags choose (flags 0: unchanged), then ends the file there.
   -1 for a window, an unwritable memory file, or a text not wholly stored. */
KIV_API kiv_err sysfile_writetextfile(sysfile *f, sysmem_handle *h, long flags);

KIV_API void sysfile_setobject(sysfile *f, void *object);
/* Closes the file (releasing its memory as the flags say), sends the attached
   object "fclose" and frees the record: 0, or the error of closing the system file. */
KIV_API kiv_err sysfile_close(sysfile *f);

KIV_END_DECLS

#endif
