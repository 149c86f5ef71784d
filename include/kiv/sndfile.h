/* Headers of uncompressed sound files: AIFF and AIFF-C, WAVE (with the
   extensible layout) and NeXT/Sun .snd. The reader learns a file's rate,
   channels, sample format, length and data position; the writer puts a header
   in front of sample data that the caller writes itself. Sample data is never
   read or written here.

   Four-character codes are 32-bit values whose first character is the most
   significant byte ('AIFF' is 0x41494646). */
#ifndef KIV_SNDFILE_H
#define KIV_SNDFILE_H

#include "kiv/types.h"
#include "kiv/sysfile.h"

KIV_BEGIN_DECLS

/* What the reader fills. The caller hands it in zeroed, owns it and frees the
   two chunk blocks with sysmem_freeptr. The layout crosses the plug-in API. */
typedef struct sndfile_description {
    int32_t samplerate;   /* frames per second */
    uint64_t datasize;    /* bytes of sample data */
    uint64_t samplesize;  /* bytes per sample of one channel */
    uint32_t filetype;    /* container code, as asked for or found (written even on failure) */
    uint32_t format;      /* 'NONE', 'UNSN', 'FL32', 'FL64', 'ULAW', 'ALAW' or '????' */
    uint32_t reserved;    /* left untouched */
    char name[128];       /* the name passed in, written on success */
    int32_t bigendian;    /* 1 when multi-byte samples are most significant byte first */
    int32_t channels;
    uint64_t framecount;  /* datasize / framesize */
    char *inst;           /* copy of the AIFF INST chunk (kernel block) or null */
    char *markers;        /* copy of the AIFF MARK chunk (kernel block) or null */
    uint64_t framesize;   /* channels x samplesize */
    int64_t dataoffset;   /* file position of the first sample byte */
} sndfile_description;

/* Reads the header of the file name in path. type: a container code, or 0 to
   recognise the file by its content. 0 on success, -1 when the file cannot be
   opened or is not a sound file this reader knows. */
KIV_API short sndfile_info(const char *name, short path, uint32_t type, sndfile_description *d);
KIV_API short sndfile_readinfo(const char *name, short path, uint32_t type, sndfile_description *d);

/* Writes a header at the file's position: 'AIFF' (AIFF for format 'NONE',
   AIFF-C otherwise), 'WAVE' or 'ULAW' (NeXT). 0, or -1 for another type
   (nothing written) or when the header could not be written whole. */
KIV_API short sndfile_writeheader(sysfile *f, uint32_t type, int32_t datasize, int32_t channels,
                                  int32_t samplesize, int32_t samplerate, uint32_t format);

KIV_END_DECLS

#endif
