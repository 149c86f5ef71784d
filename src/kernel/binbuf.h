// Kernel-internal side of message buffers, atom buffers and atom arrays: the
// storage walk shared with the evaluator, the per-thread growth flag, the
// evaluation counter, class initialisers and the hooks into layers built later.
#pragma once

#include <cstdint>

#include "kiv/binbuf.h"

namespace kiv {

// The longest token the tokenizer collects (the output buffer holds it and a zero).
constexpr long TOKEN_MAX = READATOM_BUFSIZE - 1;
// Atoms a message may have in binbuf_insert, the evaluator's message buffer and
// the batches of the text parse.
constexpr long MESSAGE_MAX = 4096;

// Whether a tag is stored in a binbuf, and whether it has an 8-byte value there.
inline bool binbuf_tag_stored(int tag) { return (tag >= 1 && tag <= 4) || (tag >= 10 && tag <= 13); }
inline bool binbuf_tag_valued(int tag) { return (tag >= 1 && tag <= 4) || tag == 12 || tag == 13; }

// Set by an append that could not grow a binbuf; cleared by each text parse.
// It belongs to the calling thread, so parses on different threads do not see
// each other's failures.
bool binbuf_growfailed();
void binbuf_growfailed_set(bool failed);

// The evaluation counter (starts at 1000): answers the current value and
// advances it. The patcher loader draws from the same counter.
int32_t eval_counter_next();

// Parses text into a binbuf (reset: empty it first and keep separators,
// otherwise append and turn separators into the symbols ";" and ","). 0, or 1
// when growing failed (the binbuf is then emptied).
short binbuf_parsetext(binbuf *b, const char *text, long length, bool reset);
// The same for text this program wrote itself: its bytes are taken as they
// are (no reading of text that is not UTF-8 as Mac Roman), so names in any
// encoding read back as they were written.
short binbuf_parsetext_exact(binbuf *b, const char *text, long length, bool reset);

// The saved text form of an atom list, joined as message text: single blanks,
// no blank before ";" or ",", ";" followed by CR LF and no blank after it.
// Written into h from its start (length set to the text's length, no zero).
// 0, or 1 when the handle cannot grow (its length is then 1 and *size 0).
short atoms_savedtext_tohandle(long argc, const atom *argv, sysmem_handle *h, long *size, long flags);

// The evaluation engine over a binbuf, with nargs arguments (args holds
// nargs + 1 atoms, args[k] for $k). The data is read afresh for every atom, so
// a message that changes the binbuf cannot make it read stale memory. A
// message longer than msgcap atoms is refused ("Message stack overflow").
void *binbuf_eval_engine(binbuf *b, long nargs, const atom *args, void *receiver, long msgcap);

// Class initialisers (idempotent). atomarray_classinit belongs to the start-up
// slot "atom arrays"; binbuf's class is made on the first binbuf_new.
void atomarray_classinit();
void binbuf_classinit();

// ---- hooks into layers built later ------------------------------------------------------
// Each starts at a default that answers failure and posts nothing; the layer
// that provides the real function installs it.
struct BinbufHooks {
    // The application's alert (default: nothing).
    void (*ouchstring)(const char *text);
    // Binary message files: open a reader (null after its own post; *binary set
    // to 0 for the old format); read the rest of a reader into memory and free it
    // (0, 1 when the read fails, -4 without memory); read the version header
    // (0, or non-zero when it is not the binary format); read one atom (0, or -1
    // at the end with tag 0); close the reader.
    void *(*binary_openfile)(const char *name, short path, short *binary);
    short (*binary_readwhole)(void *reader);
    short (*binary_readheader)(void *reader, long openflag);
    short (*binary_readatom)(atom *a);
    // True when the current reader stopped for lack of memory (asked before
    // closing it): the atoms read so far are not the whole file.
    bool (*binary_reader_outofmemory)(void);
    void (*binary_closereader)(void);
    // Binary writer: create (0, or 1 after its own post); put one atom; finish
    // (read the stream's error flag, free the stream, release the symbol table
    // and put the file in place: 0 or non-zero); the file layer's last error.
    short (*binary_createwriter)(const char *name, short path);
    void (*binary_putatom)(const atom *a);
    short (*binary_finishwriter)(void);
    short (*binary_lasterror)(void);
    // True when the last finish failed at a step the binary layer has posted
    // itself (putting the file in place): the writer then posts nothing more.
    bool (*binary_failure_posted)(void);
};
BinbufHooks &binbuf_hooks();
void binbuf_hooks_reset();

// Writes a text (CR LF line ends, no byte-order mark) to a new file beside the
// target, flushes it and only then puts it in the target's place, so a failure
// leaves an existing file as it was. 0, or an error code with *step naming the
// step that failed ("creating", "writing" or "renaming").
short write_text_replacing(const char *name, short path, sysmem_handle *text, const char **step);

}  // namespace kiv
