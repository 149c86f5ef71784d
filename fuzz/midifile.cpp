// MIDI files as the MIDI file object reads them: the input is the file (a
// damaged one read up to its damage). A file that reads is written back in
// both forms and the single-track form read again, whole; the multitrack form
// is read and written again (twice): the second write gives the same bytes as
// the first, and each file written reads as the same events at the same times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "media/midifile.h"
#include "os/fs.h"
#include "support/fuzzsupport.h"

namespace {

// The times and bytes of the events an object holds, as one text.
std::string events_of(void *x) {
    std::string out;
    const long n = kiv::midi::jmidifile_getnumevents(x);
    for (long i = 0; i < n; ++i) {
        kiv::midi::jmidifile_event e{};
        if (kiv::midi::jmidifile_getevent(x, i, &e) != 0 || e.size < 0 || (e.size > 0 && !e.bytes))
            kiv::fuzz::fail("an event in range", "0", "-1");
        char line[48];
        std::snprintf(line, sizeof line, "%.3f:", e.ms);
        out += line;
        for (long k = 0; k < e.size; ++k) {
            std::snprintf(line, sizeof line, " %02x", unsigned(e.bytes[k]));
            out += line;
        }
        out += "\n";
    }
    return out;
}

// The bytes of a file written into the target's own folder.
std::string bytes_of(const char *leaf) {
    std::string out;
    kiv::os::fs_read_file((kiv::fuzz::folder() + "/files/" + leaf).c_str(), &out);
    return out;
}

// Reads from and writes to in one object; false when either fails.
bool rewrite(short folder, const char *from, const char *to, std::string *events) {
    void *x = kiv::midi::jmidifile_new();
    if (!x) return false;
    bool ok = kiv::midi::jmidifile_read(x, from, folder) == 0;
    if (ok && events) *events = events_of(x);
    ok = ok && kiv::midi::jmidifile_write(x, to, folder, 1) == 0;
    object_free(x);
    return ok;
}

}  // namespace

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
        events_of(x);
        const bool multi = kiv::midi::jmidifile_write(x, "multi.mid", folder, 1) == 0;
        if (kiv::midi::jmidifile_write(x, "single.mid", folder, 0) == 0) {
            void *y = kiv::midi::jmidifile_new();
            if (y) {
                if (kiv::midi::jmidifile_read(y, "single.mid", folder) != 0)
                    kiv::fuzz::fail("a written file reads back", "0", "-1");
                object_free(y);
            }
        }
        // A file this program wrote, read and written again: the same file.
        std::string first, second;
        if (multi && rewrite(folder, "multi.mid", "again.mid", &first) &&
            rewrite(folder, "again.mid", "again2.mid", &second)) {
            if (first != second) kiv::fuzz::fail("the same events after a rewrite", first, second);
            const std::string a = bytes_of("multi.mid"), b = bytes_of("again.mid");
            if (a != b)
                kiv::fuzz::fail("the same bytes after a second rewrite", std::to_string(a.size()),
                                std::to_string(b.size()));
        }
    }
    object_free(x);
    kiv::fuzz::drop_posts();
    return 0;
}
