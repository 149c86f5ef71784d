// The crash-recovery log: after every change of a patcher's history the part
// between the saved state and the current one is written to a log file in a
// private folder of the user's configuration (made 0700), from which a
// patcher restored after a crash replays its unsaved edits. Log files are
// created exclusively; a log name coming from outside counts only when it is
// a bare name of the log pattern in that folder, so nothing elsewhere is ever
// read, written or deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "boxes/undo.h"
#include "app/preferences.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "platform/systemservices.h"

namespace kiv {

namespace {

// Keeps the last answer of recovery_folder() alive, since that function hands out a pointer into
// this string. The next call may rewrite it, so callers copy the text at once.
std::string g_folder;
int64_t g_logwrites = 0;

// An entry that already exists is accepted only when it is a real directory: lstat does not follow
// a symbolic link, so a link under this name fails the S_ISDIR test.
bool make_private(const std::string &name) {
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // mkdir leaves the mode of an existing folder alone, so a looser one, such as 0755, is
    // tightened here.
    if ((st.st_mode & 0777) != 0700) ::chmod(name.c_str(), 0700);
    return true;
}

std::string log_path(jpatchercontroller *c) { return std::string(recovery_folder()) + "/" + c->logname; }

bool recovery_off() { return preferences_getsym(gensym("crashrecovery")) == gensym("Never"); }

// Writes to a neighbouring ".tmp" file, flushes it, then renames it over the target. The rename
// replaces the old log in one step, so a crash midway leaves the previous log whole.
bool write_atomically(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
        // at offset 4096 with 5904 left.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Appends to out, which may hold part of the file when the result is false, so callers use the
// text only on success.
bool read_text(const std::string &path, std::string &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return n == 0;
}

}  // namespace

const char *recovery_folder() {
    std::string base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        // A relative XDG_CONFIG_HOME counts as unset, which leads here. Only this fallback creates
        // its base folder; one named by the variable must already exist, as mkdir makes a single
        // level.
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') return "";
        base = std::string(home) + "/.config";
        if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
    }
    std::string maker = base + "/Tessel '31";
    if (::mkdir(maker.c_str(), 0700) != 0 && errno != EEXIST) return "";
    std::string folder = maker + "/Recovery";
    g_folder = make_private(folder) ? folder : "";
    return g_folder.c_str();
}

int64_t undomanager_logwrites() { return g_logwrites; }

bool recovery_logname_ok(const char *name) {
    // The whole name must match, so "stack-2031-03-09_14-05-07[2].log" passes while the same name
    // with a folder in front does not.
    static const std::regex pattern(R"(stack-[0-9]{4,}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(\[[0-9]+\])?\.log)");
    return name && std::strlen(name) < 512 && std::regex_match(name, pattern);
}

void undomanager_writelog(undomanager *m) {
    if (!m || !m->owner || recovery_off()) return;
    jpatchercontroller *c = m->owner;
    dictionary *d = dictionary_new();
    if (!d) return;
    // A nonzero result means there is no history to write, so an existing log is removed rather
    // than left with outdated edits.
    if (undomanager_todictionary(m, d) != 0) {
        object_free(d);
        jpatchercontroller_deletelogfile(c, 1);
        return;
    }
    if (!c->logfolder) jpatchercontroller_makelogfile(c);
    if (c->logfolder && c->logname[0]) {
        sysmem_handle *h = nullptr;
        if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h) {
            std::string text;
            for (int64_t i = 0; i < h->length && h->data[i]; i++) {
                // Line feeds become CR LF pairs: "a\nb" is stored as "a\r\nb".
                if (h->data[i] == '\n') text += '\r';
                text += h->data[i];
            }
            sysmem_freehandle(h);
            if (write_atomically(log_path(c), text)) g_logwrites++;
        }
    }
    object_free(d);
}

// Loads the logged stacks, then moves the patcher from its saved state to the logged one. Commands
// are first shifted to the opposite stack without being run, then undone or redone from there.
// Index 0 is the top of either stack.
void undomanager_restorefromlog(undomanager *m) {
    if (!m || !m->owner || recovery_off()) return;
    jpatchercontroller *c = m->owner;
    m->restoring = 1;
    if (c->logfolder && c->logname[0] && linklist_getsize(m->undostack) == 0 && linklist_getsize(m->redostack) == 0) {
        std::string text;
        if (read_text(log_path(c), text))
            if (dictionary *d = dictionary_fromjsonstring(text.c_str())) {
                undomanager_fromdictionary(m, d);
                object_free(d);
            }
    }
    const int64_t saved = controller_patcher_savedserial(c);
    long count = 0;
    // Redo entries up to the saved serial are already part of the saved patcher, so they must
    // really be undone. With saved = 5 and a redo stack of 4, 5 from the top, the shift leaves 5
    // above 4, and 5 is undone first.
    for (undoable_command *t; (t = undomanager_top(m, true)) && t->serial <= saved; count++) {
        linklist_chuckindex(m->redostack, 0);
        linklist_insertindex(m->undostack, t, 0);
    }
    for (long i = 0; i < count; i++) undomanager_undo(m);
    count = 0;
    // The mirror case: undo entries past the saved serial are not in the saved patcher yet. With
    // saved = 5 and 7 above 6, the shift puts 6 on top, so 6 is redone before 7.
    for (undoable_command *t; (t = undomanager_top(m, false)) && t->serial > saved; count++) {
        linklist_chuckindex(m->undostack, 0);
        linklist_insertindex(m->redostack, t, 0);
    }
    for (long i = 0; i < count; i++) undomanager_redo(m);
    if (m->savedserial == 0 && saved > 0) m->savedserial = saved;
    m->restoring = 0;
}

}  // namespace kiv

using namespace kiv;

KIV_API long jpatchercontroller_makelogfile(void *x) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || c->logfolder) return 0;
    std::string folder = recovery_folder();
    if (folder.empty()) return -1;
    systime_daterecord t{};
    systime_datetime(&t);
    char base[128];
    // The zero padding yields names that recovery_logname_ok accepts, which deletion later depends
    // on.
    std::snprintf(base, sizeof base, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    for (int i = 0; i < 100000; i++) {
        char name[160];
        if (i == 0)
            std::snprintf(name, sizeof name, "%s.log", base);
        else
            std::snprintf(name, sizeof name, "%s[%d].log", base, i);
        int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // O_EXCL makes open fail on a taken name, so the next suffix is tried: "[1]", "[2]"
            // and so on. Other errors would recur with each name and end the search.
            if (errno == EEXIST) continue;
            return -1;
        }
        ::close(fd);
        std::snprintf(c->logname, sizeof c->logname, "%s", name);
        c->logfolder = 1;
        if (c->patcher) object_method(c->patcher, gensym("notifykivworkspacechange"));
        return 0;
    }
    return -1;
}

KIV_API long jpatchercontroller_deletelogfile(void *x, long notify) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->logfolder) return 0;
    // The path is built before the name is cleared below. The controller forgets its log even when
    // the name is refused or the unlink fails.
    if (recovery_logname_ok(c->logname)) ::unlink((std::string(recovery_folder()) + "/" + c->logname).c_str());
    c->logfolder = 0;
    c->logname[0] = 0;
    if (notify && c->patcher) object_method(c->patcher, gensym("notifykivworkspacechange"));
    return 0;
}

KIV_API long jpatchercontroller_setlogfile(void *x, const char *name) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !name) return -1;
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", name);
    // Only a bare name of the log pattern inside the log folder is taken.
    if (!recovery_logname_ok(copy)) return -1;
    struct stat st {};
    std::string path = std::string(recovery_folder()) + "/" + copy;
    // The file must already exist as a regular file, not a link. Until this test passes the
    // controller is left unchanged.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::snprintf(c->logname, sizeof c->logname, "%s", copy);
    c->logfolder = 1;
    return 0;
}

// Discards a log named by a workspace entry (only a log-pattern name in the log folder).
KIV_API long jpatchercontroller_discardlog(const char *name) {
    if (!recovery_logname_ok(name)) return -1;
    return ::unlink((std::string(recovery_folder()) + "/" + name).c_str()) == 0 ? 0 : -1;
}
