// The full plug-in scan: see pluginscan.h.
//
// A helper program (kiv-pluginscan, beside the program) is started with an
// argument vector naming the files still to examine; it examines them in
// order and reports on a pipe:
//   "B <i>\n"              before it examines file i,
//   "D <i> <n>\n<n bytes>" the descriptions it found there (XML).
// The parent follows the reports from a timer on the main thread and takes
// only reports in the order it asked for: a file index out of turn, a line it
// cannot read or a report larger than any list ends the helper, and its file
// counts as broken. When the helper dies or stays on one file past the time
// limit (it is then killed), that file counts as broken and a new helper
// begins with the next file.
#include "media/pluginscan.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/utf8string.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "media/pluginformats.h"

extern char **environ;

namespace kiv::media {

namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<int> g_item_timeout{10000};

symbol *S(const char *s) { return gensym(s); }

// The largest report the parent accepts: a line, and the descriptions of one file.
constexpr size_t kMaxLine = 4096;
constexpr unsigned long long kMaxReport = 16ull << 20;
// The descriptor the helper writes its reports to.
constexpr int kReportFd = 3;

// The longest a helper may take to start before it reports on its first file.
constexpr int kStartMs = 30000;

std::string &helper_override() {
    static std::string path;
    return path;
}

// The helper program: beside the running program (its build folder or its
// installed bin/ folder).
std::string helper_path() {
    if (!helper_override().empty()) return helper_override();
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    return path.substr(0, path.rfind('/') + 1) + "kiv-pluginscan";
}

// A file index as the helper writes it: decimal digits only.
bool read_index(const std::string &s, size_t *out) {
    if (s.empty() || s.size() > 18) return false;
    size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + size_t(c - '0');
    }
    *out = v;
    return true;
}

struct Item {
    juce::AudioPluginFormat *format;
    juce::String location;
};

class Scan : private juce::Timer {
public:
    explicit Scan(std::vector<Item> items) : items_(std::move(items)) {}
    ~Scan() override {
        stopTimer();
        stop_child();
    }

    void begin() {
        for (const auto &item : items_) lists_[item.format];
        report(0);
        spawn();
        startTimer(10);
    }

    // One round: reads what the child has written (waiting up to `wait` ms),
    // handles its end or its time-out. False once the scan has ended.
    bool step(int wait);

    bool finished() const { return finished_; }
    int percent() const { return percent_; }
    const char *tooltip() const { return tooltip_.c_str(); }

private:
    void timerCallback() override;
    void spawn();
    void stop_child();
    enum class End { exited, timed_out, misbehaved };
    void child_ended(End how);
    bool parse();
    void finish();
    void report(int percent);

    std::vector<Item> items_;
    std::map<juce::AudioPluginFormat *, juce::KnownPluginList> lists_;
    size_t next_ = 0;        // the first file no child has begun
    size_t expected_ = 0;    // the file the child must report on next
    size_t done_ = 0;        // files finished (found, empty or broken)
    long current_ = -1;      // the file the child is examining, or -1
    clock_type::time_point since_{};
    pid_t child_ = -1;
    int fd_ = -1;
    std::string input_;
    int percent_ = -1;
    std::string tooltip_;
    bool ending_ = false;
    bool misbehaved_ = false;  // the helper broke the order of its reports
    bool begun_ = false;       // the helper has begun a file
    bool aborted_ = false;  // no child could be started: the lists are kept
    bool finished_ = false;
};

std::unique_ptr<Scan> g_scan;

void Scan::spawn() {
    if (next_ >= items_.size()) {
        // Ends on the next round, so that 100 stays readable for one round.
        ending_ = true;
        return;
    }
    const std::string program = helper_path();
    int fds[2];
    if (program.empty() || pipe2(fds, O_CLOEXEC) != 0) {
        aborted_ = ending_ = true;
        return;
    }
    // The write end must not already be the helper's report descriptor
    // (duplicating a descriptor onto itself would keep it close-on-exec).
    if (fds[1] == kReportFd) {
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kReportFd + 1);
        close(fds[1]);
        fds[1] = moved;
    }
    const size_t first = next_;
    std::vector<std::string> args{program, std::to_string(first)};
    for (size_t i = first; i < items_.size(); ++i) {
        args.push_back(items_[i].format->getName().toStdString());
        args.push_back(items_[i].location.toStdString());
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (fds[1] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
    pid_t pid = -1;
    const int rc = fds[1] < 0 ? EBADF : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        aborted_ = ending_ = true;
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    child_ = pid;
    fd_ = fds[0];
    current_ = -1;
    expected_ = first;
    misbehaved_ = false;
    begun_ = false;
    since_ = clock_type::now();
    input_.clear();
}

void Scan::stop_child() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (child_ > 0) {
        kill(child_, SIGKILL);
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    child_ = -1;
}

// Takes every whole report from the input, in the order asked for: "B" for
// the next file, then "D" for that same file. False (and misbehaved_) when the
// helper wrote anything else.
bool Scan::parse() {
    for (;;) {
        const size_t eol = input_.find('\n');
        if (eol == std::string::npos) {
            if (input_.size() > kMaxLine) misbehaved_ = true;
            return !misbehaved_;
        }
        if (eol > kMaxLine) {
            misbehaved_ = true;
            return false;
        }
        const std::string line = input_.substr(0, eol);
        size_t index = 0;
        if (line.rfind("B ", 0) == 0) {
            if (current_ >= 0 || !read_index(line.substr(2), &index) || index != expected_ ||
                index >= items_.size()) {
                misbehaved_ = true;
                return false;
            }
            current_ = long(index);
            begun_ = true;
            since_ = clock_type::now();
            const auto &item = items_[index];
            tooltip_ = (item.format->getName() + ": " + item.location).toStdString();
            input_.erase(0, eol + 1);
            continue;
        }
        const size_t blank = line.find(' ', 2);
        size_t size = 0;
        if (line.rfind("D ", 0) != 0 || blank == std::string::npos ||
            !read_index(line.substr(2, blank - 2), &index) || !read_index(line.substr(blank + 1), &size) ||
            current_ < 0 || index != size_t(current_) || size > kMaxReport) {
            misbehaved_ = true;
            return false;
        }
        if (input_.size() - (eol + 1) < size) return true;  // the rest is still coming
        const juce::String text = utf8_string(input_.data() + eol + 1, long(size));
        input_.erase(0, eol + 1 + size);
        if (auto xml = juce::parseXML(text)) {
            auto &list = lists_[items_[index].format];
            for (auto *e : xml->getChildIterator()) {
                juce::PluginDescription d;
                if (d.loadFromXml(*e)) list.addType(d);
            }
        }
        current_ = -1;
        done_ = index + 1;
        next_ = expected_ = done_;
        report(int(done_ * 100 / items_.size()));
    }
}

void Scan::child_ended(End how) {
    int status = 0;
    if (child_ > 0) {
        // A helper that closed its reports is given a moment to exit; one that
        // lingers (or any other end) is killed, so the wait never hangs.
        bool reaped = false;
        if (how == End::exited)
            for (int i = 0; i < 200 && !reaped; ++i) {
                const pid_t r = waitpid(child_, &status, WNOHANG);
                if (r == child_ || (r < 0 && errno != EINTR)) reaped = true;
                if (!reaped) ::usleep(10000);
            }
        if (!reaped) {
            kill(child_, SIGKILL);
            while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    child_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Done only when the helper exited cleanly after reporting on every file.
    const bool clean = how == End::exited && WIFEXITED(status) && WEXITSTATUS(status) == 0 && current_ < 0 &&
                       next_ >= items_.size();
    if (!clean) {
        // The file the child was on is broken; one that never began counts
        // too, so a child that cannot start never stalls the scan.
        const size_t broken = current_ >= 0 ? size_t(current_) : next_;
        if (broken < items_.size()) {
            const auto &item = items_[broken];
            const char *location = item.location.toRawUTF8();
            const char *format = item.format->getName().toRawUTF8();
            if (how == End::timed_out)
                error("plug-in scan: %s (%s) did not answer within %d ms and was stopped", location, format,
                      g_item_timeout.load());
            else if (how == End::misbehaved)
                error("plug-in scan: the process examining %s (%s) answered out of turn and was stopped", location,
                      format);
            else
                error("plug-in scan: %s (%s) crashed while being examined", location, format);
            done_ = next_ = broken + 1;
            report(int(done_ * 100 / items_.size()));
        }
    }
    current_ = -1;
    spawn();
}

bool Scan::step(int wait) {
    if (finished_) return false;
    if (ending_) {
        finish();
        return false;
    }
    if (fd_ < 0) {
        spawn();
        return !finished_;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, wait);
    if (r > 0) {
        char buf[65536];
        // A bounded number of reads per round, each taken at once, so that a
        // helper that never stops writing neither holds the main thread nor
        // fills the memory.
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) input_.append(buf, size_t(n));
            if (!parse()) {
                child_ended(End::misbehaved);
                return !finished_;
            }
            if (n == 0) {
                child_ended(End::exited);
                return !finished_;
            }
            if (n < 0) break;  // nothing more for now
        }
    }
    // The time limit counts from the report that a file is begun; until its
    // first report a new helper is given the time a program takes to start.
    const int limit = begun_ ? g_item_timeout.load() : std::max(g_item_timeout.load(), kStartMs);
    if (child_ > 0 && clock_type::now() - since_ > std::chrono::milliseconds(limit)) {
        // Killed on its file; what it reported before stands.
        if (!parse()) {
            child_ended(End::misbehaved);
            return !finished_;
        }
        if (current_ < 0) current_ = long(next_);
        child_ended(End::timed_out);
    }
    return !finished_;
}

void Scan::timerCallback() { step(0); }

// The scan lists are replaced by what was found, each written whole.
void Scan::finish() {
    if (finished_) return;
    finished_ = true;
    stopTimer();
    if (aborted_) error("plug-in scan: no process could be started to examine plug-ins");
    for (auto &[format, list] : lists_) {
        if (aborted_) break;
        const juce::File file = plugincache_file(*format);
        if (file == juce::File()) continue;
        if (auto xml = list.createXml()) xml->writeTo(file);
    }
    lists_.clear();  // nothing of the scan outlives it but the files
    percent_ = 100;
    S("##setplugpath_vstscan_percent##")->thing = nullptr;
    S("##setplugpath_vstscan_progressmsg##")->thing = nullptr;
    if (void *kiv = S("kiv")->thing) {
        dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("progress"), -1);
        object_method(kiv, S("notify"), S("_plugscan"), S("scanstatus_complete"), nullptr, d);
        object_free(d);
    }
}

void *scan_percent(void *) {
    return reinterpret_cast<void *>(intptr_t(g_scan && !g_scan->finished() ? g_scan->percent() : -1));
}
void *scan_message(void *) {
    if (!g_scan || g_scan->finished()) return nullptr;
    return const_cast<char *>(gensym(g_scan->tooltip())->name);
}

void Scan::report(int percent) {
    if (percent == percent_) return;
    percent_ = percent;
    S("##setplugpath_vstscan_percent##")->thing = reinterpret_cast<void *>(&scan_percent);
    S("##setplugpath_vstscan_progressmsg##")->thing = reinterpret_cast<void *>(&scan_message);
    if (void *kiv = S("kiv")->thing) {
        dictionary *d = dictionary_new();
        dictionary_appendlong(d, S("progress"), percent);
        object_method(kiv, S("notify"), S("_plugscan"), S("scanstatus"), nullptr, d);
        object_free(d);
    }
}

void *fullscan_entry(long argc, atom *argv) {
    if (argc >= 1 && argv && atom_getsym(argv) == S("full")) pluginscan_start();
    return nullptr;
}

}  // namespace

void pluginscan_install() { S("##setplugpath_fullscan##")->thing = reinterpret_cast<void *>(&fullscan_entry); }

bool pluginscan_running() { return g_scan && !g_scan->finished(); }

bool pluginscan_start() {
    if (pluginscan_running()) return false;
    auto *manager = pluginformats_manager();
    if (!manager) return false;
    std::vector<Item> items;
    for (int i = 0; i < manager->getNumFormats(); ++i) {
        auto *format = manager->getFormat(i);
        if (!format->canScanForPlugins()) continue;
        // Listing the folders reads names (and LV2's data files), no code.
        const auto found = format->searchPathsForPlugins(format->getDefaultLocationsToSearch(), true, false);
        for (const auto &location : found) items.push_back({format, location});
    }
    g_scan = std::make_unique<Scan>(std::move(items));
    g_scan->begin();
    return true;
}

bool pluginscan_step(int wait) { return g_scan && g_scan->step(wait); }

void pluginscan_finish() {
    while (g_scan && g_scan->step(50)) {
    }
}

void pluginscan_set_item_timeout(int milliseconds) { g_item_timeout.store(milliseconds); }

void pluginscan_set_helper(const char *path) { helper_override() = path ? path : ""; }

}  // namespace kiv::media
