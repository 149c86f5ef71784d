// What the path services and the runtime's own writers need of open files
// beyond the exported sysfile calls: opening a file of the system by its
// native name, and flushing a written file to the storage device.
#pragma once

#include "kiv/sysfile.h"

namespace kiv {

// Opens a file of the system by its absolute native name as a handle file.
// access: 1 read, 2 write, 3 read and write (os::file_access_*); disposition:
// os::file_open_existing, os::file_open_always (a missing file is created, an
// existing one keeps its content) or os::file_create_new. Answers 0 with the
// new record in *out, or the system's error code with *out null.
kiv_err sysfile_opennative(const char *name, int access, int disposition, sysfile **out);

// Flushes the data written to a handle file to the storage device: 0, the
// system's error code, or -1 for a memory file.
kiv_err sysfile_sync(sysfile *f);

}  // namespace kiv
