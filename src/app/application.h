// The kiv program as a desktop application: the JUCE application object, its
// single instance per user and per executable, the documents named on the
// command line (its own and those of later launches), the system's quit
// requests (SIGTERM, SIGINT) and the quit sequence run at shutdown.
//
// Order of a run: early start-up (the first stage) → the single-instance
// question (a later launch hands its command line to the running instance and
// ends) → initialise (the second stage, the event handler, the documents, the
// deferred menu-bar check) → message loop → shutdown (the quit sequence).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/stages.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS
/* The absolute UTF-8 name of the executable (links resolved); never freed. */
KIV_API const char *main_get_appfilename(void);
/* The process command line (arguments joined with spaces), UTF-8; never freed. */
KIV_API const char *main_get_commandline(void);
/* The kept command line: the parameters (without the program name) joined
   with single spaces, or null when there were none. */
KIV_API const char *main_get_keptcommandline(void);
/* The native handle of the active top-level window when it is one of the
   runtime's windows (its window object answers "getsyswind"), else null. */
KIV_API void *main_get_frame(void);
KIV_API void *main_get_client(void);
/* The executable's module handle (the dlopen handle of the program). */
KIV_API void *main_get_instance(void);
/* Services the main-thread queue once. */
KIV_API void kfl_idle(void);
/* Nothing to do in this edition. */
KIV_API void kfl_init(void);
KIV_API void plug_init(void);
KIV_API void plug_free(void);
KIV_END_DECLS

namespace juce {
class Component;
}

namespace kiv {

// ---- hooks filled by later layers ---------------------------------------------------------------
// Each has a safe default (noted); the layer that provides it installs its own
// before the application starts.
struct ApplicationHooks {
    // Calls fn with the window object of every top-level window of the
    // runtime, topmost first. Default: none (no windows).
    void (*window_walk)(void (*fn)(void *window, void *arg), void *arg);
    // Closes every window that is still open, without asking, before the
    // quit sequence releases what windows use (a quit that came through the
    // quit request has closed them already). Default: nothing.
    void (*close_windows)();
    // Makes the console window controller once (attached to the global kiv
    // object) and opens its window; true when a console window now exists,
    // after which posts go there instead of to standard output. Default: null
    // (posts keep draining to standard output).
    bool (*console_open)();
    // Shuts the web engine down (first step of shutdown). Default: null.
    void (*web_shutdown)();
    // The window object of the UI library's active top-level window when that
    // is one of the runtime's windows, else null (main_get_frame asks it for
    // "getsyswind"). Default: null.
    void *(*active_window_object)();
};
ApplicationHooks &application_hooks();
void application_hooks_reset();

// ---- the quit sequence --------------------------------------------------------------------------
// The 21 steps run by shutdown after a completed start-up, in order; a step
// whose function is null is skipped. Later layers fill their step by name
// (quit_step), as with the start-up stages.
extern StartupSlot quit_steps[];
extern const size_t quit_steps_count;
StartupSlot *quit_step(const char *name);
// Runs the steps; the names of those run (and " (empty)" for skipped ones)
// are kept for the trace.
void quit_sequence_run();
const std::vector<std::string> &quit_sequence_trace();

// ---- documents ----------------------------------------------------------------------------------
// Opens the tokens as documents, in order: each is trimmed and unquoted;
// "/sms" or "kfl_<n>" ends the list; "-psn_<n>_<n>" and any other token
// starting with '-' is skipped silently; any other token is an absolute file
// name opened by its type. "Kiv: unable to open <token>" goes to the debug
// output (standard error) for a name that does not name an existing file.
// Answers the number of documents opened.
long application_open_documents(const std::vector<std::string> &tokens);
// Splits a later launch's command line at space, tab, CR and LF, keeping
// runs quoted with '"' in one token (the quotes stay; opening removes them).
std::vector<std::string> application_split_commandline(const std::string &text);
// The tokens with every file name made absolute in this process's working
// folder (a relative name of a later launch names a file of that launch's
// folder). Tokens from "/sms" or "kfl_<n>" on, and switches, stay as they are.
std::vector<std::string> application_absolute_tokens(const std::vector<std::string> &tokens);
// The tokens as one command line for the running instance: each quoted with
// '"', joined with single spaces (application_split_commandline's inverse).
std::string application_join_tokens(const std::vector<std::string> &tokens);

// ---- single instance ----------------------------------------------------------------------------
// One instance per user and per executable: a lock file held with flock and a
// Unix socket, both mode 0600, in "$XDG_RUNTIME_DIR/kiv" (else
// "/tmp/kiv-<uid>"), a folder of mode 0700 owned by the user. Their names
// derive from the executable's real path, so a copy elsewhere runs its own
// instance. A later launch connects and sends its command line (at most
// kHandoffMax bytes); the running instance accepts only peers of its own user.
class SingleInstance {
public:
    static constexpr size_t kHandoffMax = 64 * 1024;
    enum class Role { first, handed_off, alone, failed };
    // Takes the lock for the executable named by key (its real path); when
    // another process holds it, sends text to that one. alone: the folder or
    // its files are unusable (the program then runs without the lock);
    // failed: the other instance does not answer or refused the text
    // (reason tells why).
    Role acquire(const std::string &key, const std::string &text, std::string *reason);
    // The first instance's listening socket (registered with the message
    // loop by the application), -1 when none.
    int listen_fd() const { return listen_fd_; }
    // Accepts one waiting connection and reads its text (non-blocking reads
    // under a short deadline); false for a foreign peer, an oversized or
    // unreadable message.
    bool accept_one(std::string *text);
    // The folder and names used (for tests).
    static std::string folder();
    static std::string name_for(const std::string &key);
    void release();
    ~SingleInstance() { release(); }

private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;
};

// ---- the program --------------------------------------------------------------------------------
// Runs the application (the JUCE application main) with the process's
// arguments and answers the exit status.
int application_main(int argc, char **argv);
// True when an X display can be opened (the application needs one). The
// first call also interns, on a connection kept open for the run, the atoms
// the UI library only looks up (application_x_atoms), so that its property
// reads do not fail with BadAtom on a server without a window manager.
bool application_display_available();
const char *const *application_x_atoms(size_t *count);

// For tests: the application's state.
bool application_started();
bool application_in_background();
// The deepest visible component under a screen point that passes test,
// searched from the topmost top-level component down; null when none.
juce::Component *desktop_findtoplevelcomponent(int x, int y, bool (*test)(juce::Component *));

}  // namespace kiv
