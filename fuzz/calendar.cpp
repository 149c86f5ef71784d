// The activity calendar store as start-up finds it: the input up to its first
// zero byte is "kivcalendar.json", up to the second its backup
// "kivcalendar.json.bak" (either may be damaged, or hold names in any
// encoding), the rest the bytes of a file name that is recorded. The store
// starts from them, records the file and writes. Checks: what it wrote is
// JSON the kernel reads back, and every day that was read with a record, and
// every other key that was read, is in it (nothing that could be read is lost).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "app/preferences.h"
#include "data/charset_internal.h"
#include "kiv/atom.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "snapshots/calendar.h"
#include "support/fuzzsupport.h"

namespace {

int64_t fixed_now() { return int64_t(1551787200) * 1000; }  // 2019-03-05 12:00 UTC

std::string read_all(const std::string &name) {
    std::string out;
    if (FILE *f = std::fopen(name.c_str(), "rb")) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
        std::fclose(f);
    }
    return out;
}

bool is_datekey(const char *k) {
    const std::string s = k;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[size_t(i)] < '0' || s[size_t(i)] > '9') return false;
    return true;
}

// The keys the store must keep of a file it could read: date keys holding a
// record (a dictionary), other keys holding anything.
std::set<std::string> kept_keys(dictionary *d) {
    std::set<std::string> out;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        long argc = 0;
        atom *argv = nullptr;
        if (dictionary_getatoms_ext(d, keys[i], 0, &argc, &argv) != KIV_ERR_NONE || argc <= 0) continue;
        bool record = !is_datekey(keys[i]->name);
        for (long k = 0; k < argc && !record; ++k)
            record = atom_gettype(&argv[k]) == atomtype_obj && atom_getobj(&argv[k]) &&
                     object_classname(atom_getobj(&argv[k])) == gensym("dictionary");
        if (record) out.insert(keys[i]->name);
    }
    if (keys) dictionary_freekeys(d, count, keys);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 128 * 1024) return 0;
    static std::string folder;
    if (folder.empty()) {
        char buf[4096];
        if (!kiv::preferences_folder_name(buf, sizeof buf, true)) return 0;
        folder = buf;
        kiv::snapshots::calendar_setclock(&fixed_now);
        kiv::snapshots::calendar_setready(true);
    }
    const std::string all = kiv::fuzz::text_of(data, size);
    const size_t a = all.find('\0');
    const size_t b = a == std::string::npos ? std::string::npos : all.find('\0', a + 1);
    const std::string main = all.substr(0, a);
    const std::string backup = a == std::string::npos ? std::string() : all.substr(a + 1, b - a - 1);
    const std::string name = b == std::string::npos ? std::string("plain") : all.substr(b + 1);
    for (const char *leaf : {"kivcalendar.json", "kivcalendar.json.bak", "kivcalendar.json.tmp"})
        std::remove((folder + "/" + leaf).c_str());
    // Files set aside by an earlier input.
    for (int n = 0; n < 3; ++n)
        std::remove((folder + "/kivcalendar.json.unreadable" + (n ? "." + std::to_string(n) : "")).c_str());
    const auto write = [&](const char *leaf, const std::string &text) {
        return kiv::fuzz::write_at(folder + "/" + leaf, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    };
    if (!write("kivcalendar.json", main)) return 0;
    if (a != std::string::npos && !write("kivcalendar.json.bak", backup)) return 0;

    // What the store could have read: the main file, else the backup; each
    // also with text that is not UTF-8 repaired, as the store reads it.
    const auto parse = [](const std::string &text) {
        dictionary *d = dictionary_fromjsonstring(text.c_str());
        std::string repaired;
        if (!d && !kiv::utf8_repair(text.data(), text.size(), &repaired))
            d = dictionary_fromjsonstring(repaired.c_str());
        return d;
    };
    std::set<std::string> readable;
    dictionary *first = parse(main);
    if (!first && a != std::string::npos) first = parse(backup);
    if (first) {
        readable = kept_keys(first);
        object_free(first);
    }

    kiv::snapshots::calendar_reset();
    if (!kiv::snapshots::calendar_init()) return 0;
    // A file in the process's own folder (which exists, so the recording is
    // made and written), its name's bytes from the input.
    std::string leaf = name.empty() ? std::string("plain") : name;
    for (char &c : leaf)
        if (c == '/') c = '_';
    const std::string pathname = folder + "/" + leaf;
    kiv::snapshots::calendar_addactivity(pathname.c_str(), name.c_str(), gensym("JSON"), gensym("document"));
    kiv::snapshots::calendar_flush();

    const std::string written = read_all(folder + "/kivcalendar.json");
    dictionary *back = dictionary_fromjsonstring(written.c_str());
    if (!back) kiv::fuzz::fail("the calendar file is JSON", "a JSON object", written);
    const std::set<std::string> now = kept_keys(back);
    object_free(back);
    for (const std::string &k : readable)
        if (!now.count(k)) kiv::fuzz::fail("every key that was read is kept", k, written);
    kiv::snapshots::calendar_reset();
    kiv::fuzz::drop_posts();
    return 0;
}
