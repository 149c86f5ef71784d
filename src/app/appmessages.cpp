// openhelp, relaunchkiv and reportnonfactoryexternals.
#include "app/appmessages.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/extprops.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "os/fs.h"

extern char **environ;

namespace kiv {

namespace {

constexpr uint32_t kFolder = 0x666f6c64;   // 'fold'
constexpr uint32_t kLibrary = 0x6b763634;  // 'kv64'

// The child of the last start_after_exit that still waits for this process
// to end; 0 when none.
pid_t g_waiting_child = 0;

// Starts program with argv once this process has ended: a child process
// waits until its parent is gone (its parent then changes) and becomes the
// program. Between fork and exec the child makes only calls that are safe in
// a child of a process with threads, and keeps no descriptor but the standard
// three, so the new program finds no lock or socket of this one held.
int start_after_exit(const char *program, char *const argv[]) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return errno ? errno : -1;
    if (child > 0) {
        g_waiting_child = child;
        return 0;
    }
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 65536; ++fd) close(fd);
    const timespec pause{0, 50 * 1000 * 1000};
    while (getppid() == parent) nanosleep(&pause, nullptr);
    execve(program, argv, environ);
    _exit(127);
}

// The arguments this process was started with, as the system keeps them.
std::vector<std::string> own_arguments() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
    return out;
}

void openhelp_deferred(void *, symbol *, long argc, atom *argv) {
    symbol *cls = argc > 0 ? atom_getsym(argv) : nullptr;
    symbol *second = argc > 1 ? atom_getsym(argv + 1) : nullptr;
    if (!cls) return;
    if (!second || !second->name[0])
        classname_openhelp(cls);
    else
        error("no help file found for %s", cls->name);
}

void report_folder(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return;
    uint32_t type = 0;
    char leaf[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, leaf, 1)) {
        if (type == kFolder) {
            short sub = 0;
            if (path_getpath(folder, leaf, &sub) == 0 && sub) report_folder(sub);
            continue;
        }
        if (type != kLibrary) continue;
        char abs[PATH_NAME_MAX] = "";
        if (path_toabsolutesystempath(folder, leaf, abs) != 0) continue;
        symbol *factory = externalproperties_get(gensym(abs), folder, gensym("t31factoryexternal"));
        if (!factory || std::string(factory->name) != "yes") post("%s: non-factory external\n", leaf);
    }
    path_closefolder(it);
}

}  // namespace

int (*kiv_relaunch_spawn)(const char *program, char *const argv[]) = start_after_exit;

bool kiv_openhelp(symbol *classname, symbol *second) {
    if (!classname) return false;
    atom args[2];
    atom_setsym(&args[0], classname);
    atom_setsym(&args[1], second ? second : gensym(""));
    return defer_low(nullptr, as_method(&openhelp_deferred), gensym("openhelp"), 2, args) != nullptr;
}

long kiv_relaunch() {
    // The program's own executable, with the arguments this run had.
    std::string exe = os::dirs_executable();
    if (exe.empty()) return -1;
    std::vector<std::string> args = own_arguments();
    if (args.empty()) args.emplace_back();
    args[0] = exe;
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (kiv_relaunch_spawn(exe.c_str(), argv.data()) != 0) {
        cpost("could not start %s again\n", exe.c_str());
        return -1;
    }
    if (void *kiv = gensym("kiv")->thing) object_method(kiv, gensym("quit"));
    return 0;
}

int kiv_relaunch_calloff() {
    const pid_t child = g_waiting_child;
    g_waiting_child = 0;
    if (child <= 0) return 0;
    // The child only waits (it has not started the program yet): it ends here
    // and is reaped, so no later end of this process starts anything.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child;
}

void kiv_reportnonfactoryexternals() {
    if (short res = path_getsupportpath()) report_folder(res);
}

}  // namespace kiv
