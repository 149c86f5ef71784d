// The binary message file layer's side for message buffers: the writer's
// stream and its ending, the last error number, and the installation of the
// binary-file hooks the message buffers call.
#pragma once

#include "kiv/binfile.h"

namespace kiv {

// Installs the binary-file entries of the message buffers' hooks; later calls
// do nothing more. Belongs to the first start-up stage, after the kernel's
// classes (the structured-data layer's start-up).
void binfile_init();

// The writer stream of binbuf_createwriter; null when no writer is open.
toolfile *binfile_writerstream();

// The whole ending of a write: writes out and frees the writer stream, then
// binbuf_freewritersymbols with the stream's error state. 0, or non-zero when
// the file could not be written or put in place (the old file then stays).
short binfile_finishwriter();

// True when the current reader stopped for lack of memory for its names.
bool binfile_reader_outofmemory();

// The file layer's last error number: the error of the last failed opening,
// reading or replacing, 0 after a write was put in place.
short binfile_lasterror();

}  // namespace kiv
