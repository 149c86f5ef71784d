/* Tool files: a byte stream with a 512-byte buffer over an open file or over a
   memory handle, for readers and writers that work byte by byte (binary message
   files, MIDI files). */
#ifndef KIV_TOOLFILE_H
#define KIV_TOOLFILE_H

#include "kiv/types.h"
#include "kiv/sysmem.h"
#include "kiv/sysfile.h"

KIV_BEGIN_DECLS

#define TOOLFILE_BUFSIZE 512

/* A tool file (class "toolfile", namespace "box"). Free it with object_free:
   a writing one is flushed first; its file is closed; a memory handle given by
   the caller is left to the caller (its lock state restored). */
typedef struct toolfile {
    object_header header;
    sysfile *file;             /* the open file; null in memory mode */
    int16_t eof;               /* set once a read finds no more bytes */
    int16_t writing;           /* nonzero for a file opened for writing */
    int16_t path;              /* the folder the file was opened in */
    unsigned char *cursor;     /* next byte in the buffer (or in the memory handle) */
    unsigned char *readend;    /* end of the valid bytes when reading */
    unsigned char *writelimit; /* end of the buffer when writing; null in memory mode */
    unsigned char buffer[TOOLFILE_BUFSIZE];
    int16_t error;             /* -1 after a failed write */
    int16_t readerror;         /* set when a file read failed; the bytes read are still used */
    sysmem_handle *memory;     /* the handle in memory mode */
    int16_t savedlock;         /* the handle's lock state before the tool file locked it */
    int16_t memoryonly;        /* nonzero when there is no file to close */
    int16_t ownsmemory;        /* nonzero when the handle was made here (toolfile_readall) and is freed here */
} toolfile;

/* type 0: opens the file for reading; any other four-character type: creates
   the file (or opens an existing one) for writing and empties it. Null when the
   file cannot be opened or created (nothing is posted). */
KIV_API toolfile *toolfile_new(const char *name, short path, uint32_t type);
/* A reading tool file over the first length bytes of a handle (at most the
   handle's length). The handle is locked while the tool file lives and is
   never freed by it. */
KIV_API toolfile *toolfile_frommemory(sysmem_handle *h, int64_t length);

/* The next byte 0-255, or -1 at the end (and on every call after it). */
KIV_API long toolfile_getc(toolfile *t);
/* Bytes read, fewer than count at the end. */
KIV_API long toolfile_fread(toolfile *t, void *buf, long count);
/* 0, or -1 when the buffer could not be written out (error is then -1) or the
   tool file does not write. */
KIV_API long toolfile_putc(toolfile *t, long byte);
/* Bytes stored before a write error (count on success). */
KIV_API long toolfile_fwrite(toolfile *t, const void *bytes, long count);
/* Back to the start: a writing tool file is flushed first; end of file and read
   error are cleared. */
KIV_API void toolfile_rewind(toolfile *t);
/* Reads the rest of a reading tool file into a new memory handle, closes the
   file and goes on over that handle. */
KIV_API void toolfile_readall(toolfile *t);
/* The file's length (sysfile_geteof rules), or the memory handle's length; 0
   when it cannot be had. */
KIV_API int64_t toolfile_size(toolfile *t);

/* The same calls under their other names. */
KIV_API toolfile *toolfile_newfromhandle(sysmem_handle *h, int64_t length);
KIV_API void toolfile_loadtomemory(toolfile *t);
KIV_API int64_t toolfile_length(toolfile *t);

KIV_END_DECLS

#endif
