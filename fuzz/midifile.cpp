// MIDI files as the MIDI file object reads them: the input is the file (a
// damaged one read up to its damage). A file that reads is written back in
// both forms and the single-track form read again, whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/object.h"
#include "media/midifile.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 256 * 1024) return 0;
    const short folder = kiv::fuzz::write_file("input.mid", data, size);
    if (!folder) return 0;
    kiv::midi::jmidifile_initclass();
    void *x = kiv::midi::jmidifile_new();
    if (!x) return 0;
    // A damaged file gives what can be read of it (and says what it left out).
    std::string leftout;
    if (kiv::midi::jmidifile_read(x, "input.mid", folder, &leftout) == 0) {
        const long n = kiv::midi::jmidifile_getnumevents(x);
        for (long i = 0; i < n; ++i) {
            kiv::midi::jmidifile_event e{};
            if (kiv::midi::jmidifile_getevent(x, i, &e) != 0 || e.size < 0 || (e.size > 0 && !e.bytes))
                kiv::fuzz::fail("an event in range", "0", "-1");
        }
        kiv::midi::jmidifile_write(x, "multi.mid", folder, 1);
        if (kiv::midi::jmidifile_write(x, "single.mid", folder, 0) == 0) {
            void *y = kiv::midi::jmidifile_new();
            if (y) {
                if (kiv::midi::jmidifile_read(y, "single.mid", folder) != 0)
                    kiv::fuzz::fail("a written file reads back", "0", "-1");
                object_free(y);
            }
        }
    }
    object_free(x);
    kiv::fuzz::drop_posts();
    return 0;
}
