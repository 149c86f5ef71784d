// The kiv program as a JUCE application: entry, single instance, documents
// from command lines, system quit requests and the quit sequence.
#include "boxes/undo.h"
#include "dataview/inspectorwindow.h"
#include "app/application.h"
#include "webview/webengine.h"
#include "platform/remote.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <utf8proc.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "app/eventhandler.h"
#include "app/loader.h"
#include "app/preferences.h"
#include "boxes/defaults.h"
#include "objects/colourselector.h"
#include "browser/filedbfill.h"
#include "console/console.h"
#include "console/content.h"
#include "graphics/bitwrap_internal.h"
#include "graphics/desktop.h"
#include "jucepatch/xqueue.h"
#include "jucepatch/xprops.h"
#include "jucepatch/xconfigure.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kernel/workers.h"
#include "kiv/parameter.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/fs.h"
#include "os/os.h"
#include "objects/fontpanel.h"
#include "os/sysinfo.h"
#include "patcher/loading.h"
#include "shell/consolewindow.h"
#include "os/utf8string.h"
#include "app/standalone.h"
#include "projects/collective.h"
#include "projects/project.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// ---- process-wide values ------------------------------------------------------------------------
std::string g_appfilename;
std::string g_commandline;
std::string g_kept;  // empty: no parameters

std::string real_executable_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    char real[PATH_MAX];
    if (realpath(buf, real)) return real;
    return buf;
}

// ---- hooks --------------------------------------------------------------------------------------
ApplicationHooks default_hooks() { return ApplicationHooks{nullptr, nullptr, nullptr, nullptr, nullptr}; }
ApplicationHooks g_hooks = default_hooks();

// ---- the quit sequence's steps that live here --------------------------------------------------
void step_workers() { backgroundtask_shutdown(); }
void step_jargon() {
    // The global object forgets the reference pages' jargon.
    if (void *kiv = kivobject_get()) object_method(kiv, S("killjargon"));
}
void step_scheduler() { sched_shutdown(); }
void step_quittasks() { quittask_runall(); }
void step_libraries() { loader_release_all(); }
void step_audio() { startup_audio_release(); }
void step_fontlists() { fontpanel_savefontfiles(); }

std::vector<std::string> g_quit_trace;

}  // namespace

ApplicationHooks &application_hooks() { return g_hooks; }
void application_hooks_reset() { g_hooks = default_hooks(); }

StartupSlot quit_steps[] = {
    {"background-task workers", "kernel", step_workers},
    {"jargon", "application", step_jargon},
    {"parameter colour defaults", "parameters", param_global_free},
    {"project clean-up", "projects", project_cleanupatquit},
    // The preference file and its hooks, then (in the same call) the
    // remembered dialog folders, the user history and the temporary copies.
    {"preferences", "application", userstate_quit},
    {"object defaults", "boxes", defaults_writesettings},
    {"colour swatches", "graphics", swatches_writeifmodified},
    {"font lists", "graphics", step_fontlists},
    {"dialog folders", "application", nullptr},     // written by "preferences"
    {"user history", "application", nullptr},       // written by "preferences"
    {"scheduler", "kernel", step_scheduler},
    {"temporary copies", "files", nullptr},         // deleted by "preferences"
    {"quit tasks", "kernel", step_quittasks},
    {"console post queue", "console", nullptr},
    {"shared UI objects", "views", nullptr},
    {"plug-in libraries", "application", step_libraries},
    {"window animation", "application", nullptr},
    {"collectives' temporary folder", "projects", xpcoll_quit},
    {"image resampling tables", "graphics", kiv::bitwrap_tables_free},
    {"file types", "files", nullptr},
    {"audio engine", "application", step_audio},
};
const size_t quit_steps_count = sizeof quit_steps / sizeof quit_steps[0];

StartupSlot *quit_step(const char *name) {
    for (size_t i = 0; i < quit_steps_count; ++i)
        if (std::strcmp(quit_steps[i].name, name) == 0) return &quit_steps[i];
    return nullptr;
}

void quit_sequence_run() {
    g_quit_trace.clear();
    for (size_t i = 0; i < quit_steps_count; ++i) {
        const StartupSlot &s = quit_steps[i];
        g_quit_trace.push_back(std::string("quit: ") + s.name + (s.fn ? "" : " (empty)"));
        if (s.fn) s.fn();
    }
}

const std::vector<std::string> &quit_sequence_trace() { return g_quit_trace; }

// ---- documents ----------------------------------------------------------------------------------

namespace {

std::string trim_and_unquote(const std::string &token) {
    size_t b = 0, e = token.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (b < e && space(token[b])) ++b;
    while (e > b && space(token[e - 1])) --e;
    std::string t = token.substr(b, e - b);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    return t;
}

bool matches_kfl(const std::string &t) {
    long n = 0;
    int used = 0;
    return std::sscanf(t.c_str(), "kfl_%ld%n", &n, &used) == 1 && used > 0;
}

// Hands one file named on the command line to its opener; answers what is
// wrong when it cannot be opened (empty when it was handed over).
std::string open_one(const std::string &name) {
    char leaf[PATH_NAME_MAX] = "";
    short path = 0;
    if (name.size() >= PATH_NAME_MAX) return "the name is too long";
    struct stat st {};
    if (stat(name.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (path_frompathname(name.c_str(), &path, leaf) != 0 || !path || !leaf[0] || !path_exists(path, leaf))
        return "no such file";
    // A file of a kind the program opens whose opener failed has said why
    // (a damaged collective, a refused package): it is not called a stranger.
    if (!fileload_openbytype(leaf, path))
        return fileload_isowntype(leaf, path) ? "it could not be opened" : "not a kind of file Kiv opens";
    return {};
}

}  // namespace

long application_open_documents(const std::vector<std::string> &tokens) {
    long opened = 0;
    for (const std::string &raw : tokens) {
        std::string t = trim_and_unquote(raw);
        if (t == "/sms" || matches_kfl(t)) break;  // the rest belongs to the local object server
        if (t.empty() || t[0] == '-') continue;    // switches, "-psn_<n>_<n>" among them
        if (std::string why = open_one(t); why.empty())
            ++opened;
        else
            error("can't open %s: %s", t.c_str(), why.c_str());
    }
    return opened;
}

std::vector<std::string> application_absolute_tokens(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    std::string cwd;
    bool rest = false;  // from "/sms" on, the tokens belong to the local object server
    for (const std::string &raw : tokens) {
        std::string t = trim_and_unquote(raw);
        if (t == "/sms" || matches_kfl(t)) rest = true;
        if (rest || t.empty() || t[0] == '-' || t[0] == '/') {
            out.push_back(rest ? raw : t);
            continue;
        }
        if (cwd.empty()) {
            char buf[PATH_MAX];
            if (!getcwd(buf, sizeof buf)) {
                out.push_back(t);  // no working folder: the name stays and fails to open
                continue;
            }
            cwd = buf;
            if (cwd.back() != '/') cwd += '/';
        }
        out.push_back(cwd + t);
    }
    return out;
}

std::string application_join_tokens(const std::vector<std::string> &tokens) {
    std::string text;
    for (const std::string &t : tokens) {
        if (!text.empty()) text += ' ';
        text += '"' + t + '"';
    }
    return text;
}

std::vector<std::string> application_split_commandline(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            cur += c;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// ---- single instance ----------------------------------------------------------------------------

std::string SingleInstance::folder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/kiv";
    return "/tmp/kiv-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// The executable's key (short enough for a socket name); the temporary
// folder is named by the same key.
std::string SingleInstance::name_for(const std::string &key) { return os::executable_key(key); }

namespace {

// Makes the folder (0700) or checks the existing one: a real folder, owned
// by this user, reachable by nobody else.
bool usable_folder(const std::string &dir, std::string *reason) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *reason = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != getuid()) {
        *reason = dir + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        *reason = dir + " is open to other users";
        return false;
    }
    return true;
}

bool fill_address(const std::string &path, sockaddr_un *addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Sends text to the instance listening at path. no_answer: nobody listens
// (yet); refused: it took the connection but not the text.
enum class HandOff { no_answer, delivered, refused };
HandOff hand_off(const std::string &path, const std::string &text) {
    sockaddr_un addr;
    if (!fill_address(path, &addr)) return HandOff::no_answer;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOff::no_answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return HandOff::no_answer;
    }
    HandOff result = HandOff::refused;
    if (write_all(fd, text.data(), text.size())) {
        shutdown(fd, SHUT_WR);
        // The running instance answers one byte once it has the whole text
        // (it may still be starting up).
        char c = 0;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) > 0 && read(fd, &c, 1) == 1 && c == 'k') result = HandOff::delivered;
    }
    close(fd);
    return result;
}

}  // namespace

SingleInstance::Role SingleInstance::acquire(const std::string &key, const std::string &text, std::string *reason) {
    std::string scratch;
    if (!reason) reason = &scratch;
    release();
    std::string dir = folder();
    if (!usable_folder(dir, reason)) return Role::alone;
    std::string base = dir + "/" + name_for(key);
    std::string lock = base + ".lock";
    lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
        *reason = "cannot open " + lock + ": " + std::strerror(errno);
        return Role::alone;
    }
    fchmod(lock_fd_, 0600);
    socket_path_ = base + ".sock";
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        std::string path = socket_path_;
        socket_path_.clear();
        // The running instance may still be making its socket: a short wait.
        for (int i = 0; i < 100; ++i) {
            switch (hand_off(path, text)) {
                case HandOff::delivered: return Role::handed_off;
                case HandOff::refused:
                    *reason = "the running instance did not take this launch's command line";
                    return Role::failed;
                case HandOff::no_answer: break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *reason = "another instance is running but does not answer";
        return Role::failed;
    }
    sockaddr_un addr;
    if (!fill_address(socket_path_, &addr)) {
        *reason = "the socket name is too long: " + socket_path_;
        release();
        return Role::alone;
    }
    unlink(socket_path_.c_str());  // left by an instance that ended without cleaning up
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    mode_t old = umask(077);
    bool bound = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || chmod(socket_path_.c_str(), 0600) != 0 || listen(listen_fd_, 8) != 0) {
        *reason = "cannot listen at " + socket_path_ + ": " + std::strerror(errno);
        release();
        return Role::alone;
    }
    return Role::first;
}

namespace {

// Strict UTF-8: every character in its shortest form, no surrogate, nothing
// past U+10FFFF and no zero byte. The UI library's conversion writes past its
// buffer on some text that is not (cut sequences, overlong forms).
bool strict_utf8(const std::string &text) {
    const auto *p = reinterpret_cast<const utf8proc_uint8_t *>(text.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0 || c == 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

bool SingleInstance::accept_one(std::string *text) {
    text->clear();
    if (listen_fd_ < 0) return false;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    bool ok = false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
        // The whole text under a deadline, so a stalled peer cannot hold the
        // message thread for long.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                if (text->size() + size_t(n) > kHandoffMax) break;
                text->append(buf, size_t(n));
                continue;
            }
            if (n == 0) {
                ok = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }
    // The text becomes a UI-library string: bytes that are not valid UTF-8
    // refuse the message.
    if (ok && !strict_utf8(*text)) ok = false;
    if (ok) (void)!send(fd, "k", 1, MSG_NOSIGNAL);
    close(fd);
    if (!ok) text->clear();
    return ok;
}

void SingleInstance::release() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        if (!socket_path_.empty()) unlink(socket_path_.c_str());
    }
    socket_path_.clear();
    if (lock_fd_ >= 0) {
        close(lock_fd_);  // releases the lock
        lock_fd_ = -1;
    }
}

// ---- the display --------------------------------------------------------------------------------

namespace {

// The atoms the UI library looks up with "only if it exists" and then reads
// window properties with. On an X server without a window manager (a virtual
// one, a bare session) they do not exist yet, the look-up answers None and
// every such read fails with BadAtom. Interned here, before the library
// connects, they exist for it; the connection that interned them stays open
// for the run, so the server keeps them even when it resets between clients.
const char *const k_library_atoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ICON", "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
    "_XSETTINGS_SETTINGS"};

}  // namespace

const char *const *application_x_atoms(size_t *count) {
    *count = sizeof k_library_atoms / sizeof k_library_atoms[0];
    return k_library_atoms;
}

bool application_display_available() {
    // libX11 is loaded at run time, as the UI library does; it stays loaded
    // for the library. Thread support first, as the library asks for it.
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11) return false;
    using init_fn = int (*)();
    using open_fn = void *(*)(const char *);
    using intern_fn = unsigned long (*)(void *, char **, int, int, unsigned long *);
    using flush_fn = int (*)(void *);
    auto init_threads = reinterpret_cast<init_fn>(dlsym(x11, "XInitThreads"));
    auto open_display = reinterpret_cast<open_fn>(dlsym(x11, "XOpenDisplay"));
    auto intern_atoms = reinterpret_cast<intern_fn>(dlsym(x11, "XInternAtoms"));
    auto sync = reinterpret_cast<flush_fn>(dlsym(x11, "XFlush"));
    if (!open_display) return false;
    if (init_threads) init_threads();
    static void *kept = nullptr;  // the interning connection, open for the run
    if (kept) return true;
    void *d = open_display(nullptr);
    if (!d) return false;
    if (intern_atoms) {
        size_t n = 0;
        const char *const *names = application_x_atoms(&n);
        std::vector<unsigned long> atoms(n);
        // only_if_exists False: each atom is made when the server lacks it.
        intern_atoms(d, const_cast<char **>(names), int(n), 0, atoms.data());
        if (sync) sync(d);
    }
    kept = d;
    return true;
}

// ---- the application ----------------------------------------------------------------------------

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    // Only an async-signal-safe write: the message thread does the rest.
    int saved = errno;
    if (g_signal_pipe[1] >= 0) (void)!write(g_signal_pipe[1], "q", 1);
    errno = saved;
}

bool install_signal_pipe() {
    if (g_signal_pipe[0] >= 0) return true;
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

// A pipe whose only use is to wake the message loop. The UI library's Linux
// loop keeps one list of the descriptor callbacks it is calling; a modal loop
// run inside one of them (the save question of a quit) refills that list, so
// the outer call may end believing nothing ran and go back to sleep in poll
// without looking at the quit flag set meanwhile. A byte written here after
// the quit request gives it an event, and it then sees the flag.
int g_wake_pipe[2] = {-1, -1};

void wake_loop() {
    if (g_wake_pipe[1] >= 0) (void)!write(g_wake_pipe[1], "w", 1);
}

void install_wake_pipe() {
    if (g_wake_pipe[0] >= 0 || pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    juce::LinuxEventLoop::registerFdCallback(g_wake_pipe[0], [](int fd) {
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
}

void remove_wake_pipe() {
    if (g_wake_pipe[0] < 0) return;
    juce::LinuxEventLoop::unregisterFdCallback(g_wake_pipe[0]);
    close(g_wake_pipe[0]);
    close(g_wake_pipe[1]);
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
}

// Closes the pipe; the handler stays and ignores the signals from now on
// (the process is ending anyway).
void remove_signal_pipe() {
    int w = g_signal_pipe[1], r = g_signal_pipe[0];
    g_signal_pipe[1] = g_signal_pipe[0] = -1;
    if (w >= 0) close(w);
    if (r >= 0) close(r);
}

// The console content lists every post from start-up on (the console window
// shows them once it opens) and writes each to standard output as it takes it.
bool g_console_open = false;
void keep_posts() {
    kivwindow_content_listen(true);
    kivwindow_content_echo(stdout);
}
// What is still queued once the content is gone (the quit sequence's posts).
void end_posts() {
    kivwindow_content_echo(nullptr);
    kivwindow_content_listen(false);
    console_drain_to(stdout);
    std::fflush(stdout);
}

class KivApplication;
KivApplication *g_app = nullptr;
bool g_quit_at_idle = false;

void send_processactive(void *window, void *arg) {
    atom a;
    atom_setlong(&a, reinterpret_cast<intptr_t>(arg));
    typedmess(window, S("processactive"), 1, &a);
}

void note_menu(void *window, void *arg) {
    if (object_attr_getlong(window, S("reallyhasmenu")) != 0) *static_cast<bool *>(arg) = true;
}

// The menu-bar check: without a window that has a menu bar, the console
// window opens; it opens too while "Kiv Console at Startup" is on (it is
// until the user closes the console), so a start with documents, whose
// windows have menu bars, still shows the console and its posts.
void menubar_check() {
    bool any = false;
    if (g_hooks.window_walk) g_hooks.window_walk(note_menu, &any);
    // A standalone shows the console only when none of its windows carries the menu bar.
    bool console_wanted = app_options().kivatstartup && !standalone_isstandalone();
    if ((any && !console_wanted) || g_console_open) return;
    if (g_hooks.console_open && g_hooks.console_open()) {
        g_console_open = true;
        app_options().kivatstartup = 1;
    }
}

bool user_break_requested();

std::vector<std::string> params_to_tokens(const juce::StringArray &params) {
    std::vector<std::string> tokens;
    for (const juce::String &p : params) tokens.push_back(p.toStdString());
    return tokens;
}

class KivApplication final : public juce::JUCEApplication, public juce::FocusChangeListener {
public:
    KivApplication() { g_app = this; }
    ~KivApplication() override { g_app = nullptr; }

    const juce::String getApplicationName() override {
        // The executable as the system resolves it, lower-cased.
        return kiv::utf8_string(g_appfilename.c_str()).toLowerCase();
    }
    const juce::String getApplicationVersion() override { return "6.0"; }

    // The early start-up, then the single-instance question. The UI
    // library's own single-instance mechanism is not used on Linux (its lock
    // is shared by every user and its hand-off is empty); ours answers here.
    bool moreThanOneInstanceAllowed() override {
        startup_run_stage1();
        juce::Desktop::getInstance();
        std::string reason;
        // A later launch hands over its file names made absolute here, in its
        // own working folder: the running instance may work in another one.
        role_ = instance_.acquire(
            g_appfilename, application_join_tokens(application_absolute_tokens(params_to_tokens(getCommandLineParameterArray()))),
            &reason);
        if (role_ == SingleInstance::Role::failed) std::fprintf(stderr, "kiv: %s\n", reason.c_str());
        if (role_ == SingleInstance::Role::alone)
            std::fprintf(stderr, "kiv: %s; later launches will start instances of their own\n", reason.c_str());
        // From here a quit signal waits in the pipe until the message loop reads it.
        if (runs()) install_signal_pipe();
        return true;
    }

    void initialise(const juce::String &) override {
        if (!runs()) {
            // The running instance opens this launch's documents.
            setApplicationReturnValue(role_ == SingleInstance::Role::handed_off ? 0 : 1);
            quit();
            return;
        }
        juce::StringArray params = getCommandLineParameterArray();
        juce::Desktop::getInstance().addFocusChangeListener(this);
        // SSE2 is part of every x86-64 processor; there is nothing to check.
        g_kept = params.joinIntoString(" ").toStdString();
        started_ = true;
        if (startup_run_stage2() != 0) {
            quit();
            return;
        }
        install_wake_pipe();
        // Events Xlib reads into its queue outside the loop's socket callback
        // are handled at once instead of waiting for the next event.
        xqueue_install();
        // JUCE's repeated reads of its windows' state properties are answered
        // from what the server last told (a round trip each otherwise).
        xprops_install();
        // A window manager's notice that only repeats a window's geometry (a
        // raise, an activation) does not close the menu a click just opened.
        xconfigure_install();
        kivapplication_quitapp = [] {
            juce::JUCEApplicationBase::quit();
            wake_loop();
        };
        kivapplication_start();
        queue_hooks().user_break_requested = user_break_requested;
        // The console window: its classes, and the hook the menu-bar check opens it with.
        consolewindow_install();
        // The web engine's shutdown step (the engine itself starts with the first web view).
        webview_install();
        // The sidebar's inspector tab.
        inspectorwindow_install();
        // A recovery file left by a run that did not end cleanly brings its edits back.
        workspace_recovery_startup();
        // Everything posted since the first stage waits in the post queue: the
        // content lists it (and later posts) and echoes it to standard output.
        keep_posts();
        if (g_signal_pipe[0] >= 0)
            juce::LinuxEventLoop::registerFdCallback(g_signal_pipe[0], [this](int fd) {
                char buf[64];
                bool any = false;
                while (read(fd, buf, sizeof buf) > 0) any = true;
                if (any) systemRequestedQuit();
            });
        if (instance_.listen_fd() >= 0)
            juce::LinuxEventLoop::registerFdCallback(instance_.listen_fd(), [this](int) {
                std::string text;
                if (instance_.accept_one(&text)) anotherInstanceStarted(kiv::utf8_string(text.c_str()));
            });
        // Names are taken in this process's working folder.
        std::vector<std::string> tokens = application_absolute_tokens(params_to_tokens(params));
        if (!tokens.empty()) application_open_documents(tokens);
        defer_low_plain(menubar_check);
        // The start-up tour, when its preference is on and its file is there.
        defer_low_plain([] {
            if (void *kiv = kivobject_get()) object_method_typed(kiv, S("startuptour"), 0, nullptr, nullptr);
        });
        // The file database is filled from the search path, the plug-in
        // folders and the classes once the first window is up; the listing
        // runs on a worker, so nothing waits for it.
        defer_low_plain([] { filedb_fill_start(); });
        if (g_quit_at_idle) juce::MessageManager::callAsync([] { quit_when_idle(); });
    }

    void anotherInstanceStarted(const juce::String &commandLine) override {
        std::vector<std::string> tokens = application_split_commandline(commandLine.toStdString());
        if (!tokens.empty()) application_open_documents(tokens);
    }

    void systemRequestedQuit() override {
        // The global object decides whether and how the application quits.
        if (void *kiv = kivobject_get())
            object_method(kiv, S("quit"));
        else
            quit();
    }

    void globalFocusChanged(juce::Component *) override {
        bool foreign = !juce::Process::isForegroundProcess();
        if (foreign == in_background_) return;
        in_background_ = foreign;
        if (g_hooks.window_walk)
            g_hooks.window_walk(send_processactive, reinterpret_cast<void *>(intptr_t(foreign ? 0 : 1)));
    }

    void shutdown() override {
        if (g_hooks.web_shutdown) g_hooks.web_shutdown();
        if (runs()) {
            if (g_signal_pipe[0] >= 0) juce::LinuxEventLoop::unregisterFdCallback(g_signal_pipe[0]);
            if (instance_.listen_fd() >= 0) juce::LinuxEventLoop::unregisterFdCallback(instance_.listen_fd());
            juce::Desktop::getInstance().removeFocusChangeListener(this);
        }
        instance_.release();  // a later launch now starts an instance of its own
        if (started_ && g_hooks.close_windows) g_hooks.close_windows();
        filedb_fill_stop();  // a listing still running ends before the database goes
        kivapplication_stop();
        if (started_) quit_sequence_run();
        end_posts();  // what the quit sequence posted
        queue_hooks().user_break_requested = nullptr;
        kivapplication_quitapp = nullptr;
        remove_wake_pipe();
        xconfigure_remove();
        xprops_remove();
        xqueue_remove();
        remove_signal_pipe();
    }

    bool started() const { return started_; }
    bool in_background() const { return in_background_; }

    // The benchmark's mode: quit once the event handler is first idle.
    static void quit_when_idle() {
        MainThreadEventHandler *h = kivapplication_handler();
        if (h && (h->armed() || h->servicing())) {
            juce::Timer::callAfterDelay(1, [] { quit_when_idle(); });
            return;
        }
        juce::JUCEApplicationBase::quit();
    }

private:
    bool runs() const { return role_ == SingleInstance::Role::first || role_ == SingleInstance::Role::alone; }

    bool in_background_ = false;
    bool started_ = false;
    SingleInstance instance_;
    SingleInstance::Role role_ = SingleInstance::Role::failed;
};

bool user_break_requested() {
    if (!g_app || g_app->in_background() || app_options().disableschedstop) return false;
    auto held = [](int key) { return (os::key_async_state(key) & 0x8000) != 0; };
    return held(os::key_control) && held(os::key_period);
}

juce::JUCEApplicationBase *create_application() { return new KivApplication(); }

juce::Component *deepest_under(juce::Component *c, juce::Point<int> local, bool (*test)(juce::Component *)) {
    for (int i = c->getNumChildComponents(); --i >= 0;) {
        juce::Component *child = c->getChildComponent(i);
        if (!child->isVisible()) continue;
        juce::Point<int> p = child->getLocalPoint(c, local);
        if (!child->contains(p)) continue;
        if (juce::Component *found = deepest_under(child, p, test)) return found;
    }
    return test && test(c) ? c : nullptr;
}

}  // namespace

int application_main(int argc, char **argv) {
    g_appfilename = real_executable_path();
    if (!g_appfilename.empty()) g_appfilename[0] = char(std::toupper(static_cast<unsigned char>(g_appfilename[0])));
    g_commandline.clear();
    for (int i = 0; i < argc; ++i) {
        if (i) g_commandline += ' ';
        g_commandline += argv[i];
        if (std::strcmp(argv[i], "--quit-at-idle") == 0) g_quit_at_idle = true;
    }
    remote_setcommandline(g_commandline);  // "/sms <port>" starts the object server on first use
    desktop_set_live(true);
    StartupOptions options;
    options.executable = g_appfilename;
    startup_set_options(options);
    juce::JUCEApplicationBase::createInstance = &create_application;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char **>(argv));
}

bool application_started() { return g_app && g_app->started(); }
bool application_in_background() { return g_app && g_app->in_background(); }

juce::Component *desktop_findtoplevelcomponent(int x, int y, bool (*test)(juce::Component *)) {
    juce::Desktop &desktop = juce::Desktop::getInstance();
    juce::Point<int> screen(x, y);
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *top = desktop.getComponent(i);
        if (!top || !top->isVisible()) continue;
        juce::Point<int> local = top->getLocalPoint(nullptr, screen);
        if (!top->contains(local)) continue;
        return deepest_under(top, local, test);
    }
    return nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API const char *main_get_appfilename(void) { return g_appfilename.c_str(); }
KIV_API const char *main_get_commandline(void) { return g_commandline.c_str(); }
KIV_API const char *main_get_keptcommandline(void) { return g_kept.empty() ? nullptr : g_kept.c_str(); }

KIV_API void *main_get_frame(void) {
    void *window = g_hooks.active_window_object ? g_hooks.active_window_object() : nullptr;
    return window ? object_method(window, S("getsyswind")) : nullptr;
}
KIV_API void *main_get_client(void) { return main_get_frame(); }
KIV_API void *main_get_instance(void) {
    static void *self = dlopen(nullptr, RTLD_LAZY);
    return self;
}
KIV_API void kfl_idle(void) { sched_runqueue(); }
KIV_API void kfl_init(void) {}
KIV_API void plug_init(void) {}
KIV_API void plug_free(void) {}

}  // extern "C"
