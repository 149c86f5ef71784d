// System information for plug-ins and the support information.
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/typedvalue.h"
#include "kiv/sysmem.h"
#include "os/fs.h"
#include "os/os.h"
#include "os/sysinfo.h"
#include "platform/systemservices.h"

namespace kiv {

// Answers questions about the host by asking the os layer and turning its replies into symbols,
// dictionaries and atom arrays that kernel code can hold. The system version travels as three
// numbers, which are also packed into one integer with two decimal digits per byte: 6, 14, 3
// becomes 0x061403, because 14 + 6 is 0x14. That digit conversion holds for parts from 0 to 99.
// The program's names live in static buffers that stay empty until app_initnames has run.
int32_t sysinfo_packversion(int major, int minor, int build) {
    auto bcd = [](int n) { return n + (n / 10) * 6; };
    return ((bcd(major) << 16) & 0xff0000) | ((bcd(minor) << 8) & 0xff00) | (bcd(build) & 0xff);
}

namespace {
char g_filename[512] = "";
char g_appname[512] = "";
bool g_names_done = false;
}  // namespace

}  // namespace kiv

using namespace kiv;

dictionary *sysinfo_gestalt_get_environment(void) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    for (auto &[name, raw] : os::sysinfo_environment()) {
        // Works on a copy of the text: a\b c reaches the parser as "a/b c" with its quotes.
        std::string value = raw;
        for (char &c : value)
            if (c == '\\') c = '/';
        // A value holding a space stays one atom.
        if (value.find(' ') != std::string::npos) value = "\"" + value + "\"";
        long argc = 0;
        atom *argv = nullptr;
        // A value that does not parse loses only its own entry; the loop goes on with the next
        // variable.
        if (atom_setparse(&argc, &argv, value.c_str()) != KIV_ERR_NONE) continue;
        atomarray *a = atomarray_new(argc, argv);
        if (argv) sysmem_freeptr(argv);
        if (a) dictionary_appendatomarray(d, gensym(name.c_str()), a);
    }
    return d;
}

atomarray *sysinfo_gestalt_get_arguments(void) {
    std::vector<std::string> args = os::sysinfo_arguments();
    // The loop below skips the first entry, so a list of one has nothing to report and gives null,
    // not an empty array.
    if (args.size() < 2) return nullptr;
    atomarray *out = atomarray_new(0, nullptr);
    if (!out) return nullptr;
    atomarray_flags(out, ATOMARRAY_FLAG_FREECHILDREN);  // owns its string objects
    for (size_t i = 1; i < args.size(); ++i) {
        atom a;
        atom_setobj(&a, string_new(args[i].c_str()));
        atomarray_appendatom(out, &a);
    }
    return out;
}

symbol *sysinfo_gestalt_get_hostname(void) { return gensym(os::sysinfo_hostname().c_str()); }
uint64_t sysinfo_gestalt_get_physicalmemory(void) { return os::sysinfo_physical_memory(); }
int32_t sysinfo_gestalt_get_processorcount(void) { return os::processor_count(); }
symbol *sysinfo_gestalt_get_processname(void) { return gensym(os::dirs_executable().c_str()); }
int32_t sysinfo_gestalt_get_pid(void) { return os::sysinfo_pid(); }

symbol *sysinfo_gestalt_get_systemversion(void) {
    os::system_release r = os::sysinfo_release();
    if (r.sysname.empty()) return gensym("");
    char text[256];
    // The pointer size tells the width of this process, not of the system it runs on.
    std::snprintf(text, sizeof text, "%s %s (build %d), %s", r.sysname.c_str(), r.release.c_str(), r.patch,
                  sizeof(void *) == 8 ? "64-bit" : "32-bit");
    return gensym(text);
}

void sysinfo_gestalt_get_sysvers(int32_t *major, int32_t *minor, int32_t *build) {
    os::system_release r = os::sysinfo_release();
    // Each out pointer may be null when the caller does not want that number.
    if (major) *major = r.major;
    if (minor) *minor = r.minor;
    if (build) *build = r.patch;
}

void sysinfo_getosversion(int32_t *major, int32_t *minor, int32_t *build) {
    sysinfo_gestalt_get_sysvers(major, minor, build);
}

int32_t sysinfo_gestalt_get_sysv(void) {
    int32_t a = 0, b = 0, c = 0;
    sysinfo_gestalt_get_sysvers(&a, &b, &c);
    return sysinfo_packversion(a, b, c);
}

long sysinfo_query(void) {
    post_bug("sysinfo_query: no longer supported");
    return -1;
}

void app_initnames(void) {
    if (g_names_done) return;
    g_names_done = true;
    std::string exe = os::dirs_executable();
    size_t slash = exe.rfind('/');
    // Keeps what follows the last slash, so /opt/kiv/bin/host gives host; a path without a slash
    // is kept whole. Text beyond 511 characters is cut.
    std::snprintf(g_filename, sizeof g_filename, "%s", slash == std::string::npos ? exe.c_str() : exe.c_str() + slash + 1);
    std::snprintf(g_appname, sizeof g_appname, "%s", "Kiv");
    // The symbol points at the static buffer itself, so the binding stays valid as long as the
    // process runs.
    gensym("__#appname#__")->thing = g_appname;
}

const char *app_getfilename(void) { return g_filename; }
const char *app_getresourcename(void) { return g_appname; }
