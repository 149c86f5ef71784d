// What the runtime's own readers and writers need of tool files beyond the
// exported calls: the error code of a failed opening, a tool file over a file
// already open, and a flush whose failure is reported.
#pragma once

#include "kiv/toolfile.h"

namespace kiv {

// Registers the class "toolfile" in the namespace "box"; later calls do nothing.
// toolfile_new and the other constructors call it themselves.
void toolfile_initclass();

// As toolfile_new, with the error code of the failed opening or creation in
// *err (0 on success; -1 when no error code is known).
toolfile *toolfile_open(const char *name, short path, uint32_t type, kiv_err *err);

// A reading tool file over a file already open; it owns the file from now on
// (closing it when freed, also when this call fails and answers null).
toolfile *toolfile_fromsysfile(sysfile *f, short path);

// toolfile_readall with its outcome: 0; 1 when the file read failed; -4
// without memory (the tool file then goes on reading from its file).
long toolfile_readall_imp(toolfile *t);

// Writes out the buffered bytes of a writing tool file: 0, or -1 (error set).
long toolfile_flush(toolfile *t);

// The system's error code (a positive errno) of the last write of a tool file
// that failed on the calling thread; 0 when none has failed.
kiv_err toolfile_last_write_error();

// The byte calls for callers that have checked the tool file already: the
// buffered case inline, everything else through toolfile_getc and toolfile_putc.
inline long toolfile_getc_checked(toolfile *t) {
    if (!t->writing && !t->eof && t->cursor < t->readend) return *t->cursor++;
    return toolfile_getc(t);
}
inline long toolfile_putc_checked(toolfile *t, unsigned char byte) {
    if (t->writing && !t->error && t->cursor < t->writelimit) {
        *t->cursor++ = byte;
        return 0;
    }
    return toolfile_putc(t, byte);
}

}  // namespace kiv
