// The sound-file header reader over an already open file: what sndfile_readinfo
// does once it has opened the file (memory files, fuzzing).
#pragma once

#include <cstdint>

#include "kiv/sndfile.h"

namespace kiv::files {

// Reads the header of an open file as the container type (the six sound types;
// any other answers -1). Fills filetype first; name is not touched.
short sndfile_parse(sysfile *f, uint32_t type, sndfile_description *d);

// The 80-bit extended number of AIFF (10 big-endian bytes) and back.
double extended_read(const unsigned char *bytes);
void extended_write(double value, unsigned char *bytes);

}  // namespace kiv::files
