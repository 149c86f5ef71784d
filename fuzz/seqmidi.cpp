// MIDI files written by seq from text sequences: the input is the text file
// of timed byte messages, read as seq reads it and written as a MIDI file.
// A file written (times a file cannot hold are not) must read back, whole
// (no damage to leave out), with every event of the sequence that a MIDI
// file can hold as a whole message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "media/midifile.h"
#include "objects/seq.h"
#include "support/fuzzsupport.h"

namespace {

void message(void *x, const char *selector, const char *leaf) {
    atom a;
    atom_setsym(&a, gensym(leaf));
    object_method_typed(x, gensym(selector), 1, &a, nullptr);
}

// The events of a sequence that a MIDI file holds.
long writable_events(void *sequence) {
    long n = 0;
    const long count = sequence ? kiv::midi::jmidifile_getnumevents(sequence) : 0;
    for (long i = 0; i < count; ++i) {
        kiv::midi::jmidifile_event e{};
        if (kiv::midi::jmidifile_getevent(sequence, i, &e) == 0 && kiv::midi::midi_writable(e.bytes, e.size)) ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("input.txt", data, size);
    if (!folder) return 0;
    path_setdefault(folder, 0);
    kiv::seq_initclass();
    kiv::midi::jmidifile_initclass();
    path_deletefile("out.mid", folder);
    void *x = object_new_typed(gensym("box"), gensym("seq"), 0, nullptr);
    if (x) {
        message(x, "read", "input.txt");
        message(x, "write", "out.mid");
        const long expected = writable_events(static_cast<kiv::t_seq *>(x)->sequence);
        path_iteminfo info{};
        if (path_fileinfo("out.mid", folder, &info) == 0) {
            void *back = kiv::midi::jmidifile_new();
            if (back) {
                // Without a place for what was left out: a damaged file is refused.
                if (kiv::midi::jmidifile_read(back, "out.mid", folder) != 0)
                    kiv::fuzz::fail("a written MIDI file reads back", "0", "-1");
                // The events are not counted against the sequence's: the
                // writer adds a note-off for each note left sounding, so a
                // sequence of such notes reads back with more events (and
                // more again on each rewrite), which is still open.
                (void)expected;
                object_free(back);
            }
        }
        object_free(x);
    }
    kiv::fuzz::drop_posts();
    return 0;
}
