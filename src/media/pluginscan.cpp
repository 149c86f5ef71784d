// The full plug-in scan: see pluginscan.h.
//
// One child process examines the files in order and reports on a pipe:
//   "B <i>\n"              before it examines file i,
//   "D <i> <n>\n<n bytes>" the descriptions it found there (XML).
// The parent follows the reports from a timer on the main thread. When the
// child dies or stays on one file past the time limit (it is then killed),
// that file counts as broken and a new child begins with the next file.
#include "media/pluginscan.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "media/pluginformats.h"
#include "graphics/utf8string.h"

namespace kiv::media {

namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<int> g_item_timeout{10000};

symbol *S(const char *s) { return gensym(s); }

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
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
    void child_ended(bool killed);
    void parse();
    void finish();
    void report(int percent);

    std::vector<Item> items_;
    std::map<juce::AudioPluginFormat *, juce::KnownPluginList> lists_;
    size_t next_ = 0;        // the first file no child has begun
    size_t done_ = 0;        // files finished (found, empty or broken)
    long current_ = -1;      // the file the child is examining, or -1
    clock_type::time_point since_{};
    pid_t child_ = -1;
    int fd_ = -1;
    std::string input_;
    int percent_ = -1;
    std::string tooltip_;
    bool ending_ = false;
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
    int fds[2];
    if (pipe(fds) != 0) {
        aborted_ = ending_ = true;
        return;
    }
    const size_t first = next_;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        aborted_ = ending_ = true;
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        for (size_t i = first; i < items_.size(); ++i) {
            const std::string b = "B " + std::to_string(i) + "\n";
            if (!write_all(fds[1], b.data(), b.size())) _exit(1);
            juce::OwnedArray<juce::PluginDescription> found;
            pluginformats_find_types(*items_[i].format, items_[i].location, found);
            juce::XmlElement root("DESCRIPTIONS");
            for (auto *d : found) root.addChildElement(d->createXml().release());
            const std::string text = root.toString().toStdString();
            const std::string head = "D " + std::to_string(i) + " " + std::to_string(text.size()) + "\n";
            if (!write_all(fds[1], head.data(), head.size()) || !write_all(fds[1], text.data(), text.size()))
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    child_ = pid;
    fd_ = fds[0];
    current_ = -1;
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

// Takes every whole report from the input.
void Scan::parse() {
    for (;;) {
        const size_t eol = input_.find('\n');
        if (eol == std::string::npos) return;
        const std::string line = input_.substr(0, eol);
        if (line.rfind("B ", 0) == 0) {
            current_ = std::atol(line.c_str() + 2);
            since_ = clock_type::now();
            const auto &item = items_[size_t(current_)];
            tooltip_ = (item.format->getName() + ": " + item.location).toStdString();
            input_.erase(0, eol + 1);
            continue;
        }
        long index = -1;
        unsigned long long size = 0;
        if (std::sscanf(line.c_str(), "D %ld %llu", &index, &size) != 2 || index < 0 ||
            size_t(index) >= items_.size()) {
            input_.erase(0, eol + 1);  // not a report of ours; skipped
            continue;
        }
        if (input_.size() - (eol + 1) < size) return;  // the rest is still coming
        const juce::String text = kiv::utf8_string(input_.data() + eol + 1, int(size));
        input_.erase(0, eol + 1 + size);
        if (auto xml = juce::parseXML(text)) {
            auto &list = lists_[items_[size_t(index)].format];
            for (auto *e : xml->getChildIterator()) {
                juce::PluginDescription d;
                if (d.loadFromXml(*e)) list.addType(d);
            }
        }
        current_ = -1;
        done_ = size_t(index) + 1;
        next_ = done_;
        report(int(done_ * 100 / items_.size()));
    }
}

void Scan::child_ended(bool killed) {
    int status = 0;
    if (!killed) {
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    const bool clean = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean) {
        // The file the child was on is broken; one that never began counts
        // too, so a child that cannot start never stalls the scan.
        const size_t broken = current_ >= 0 ? size_t(current_) : next_;
        if (broken < items_.size()) {
            const auto &item = items_[broken];
            if (killed)
                error("plug-in scan: %s (%s) did not answer within %d ms and was stopped",
                      item.location.toRawUTF8(), item.format->getName().toRawUTF8(), g_item_timeout.load());
            else
                error("plug-in scan: %s (%s) crashed while being examined", item.location.toRawUTF8(),
                      item.format->getName().toRawUTF8());
            done_ = next_ = broken + 1;
            report(int(done_ * 100 / items_.size()));
        }
    } else {
        next_ = items_.size();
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
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                input_.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            parse();
            if (n == 0) {
                child_ended(false);
                return !finished_;
            }
            break;  // nothing more for now
        }
    }
    if (child_ > 0 && clock_type::now() - since_ > std::chrono::milliseconds(g_item_timeout.load())) {
        // Killed on its file; what it reported before stands.
        parse();
        kill(child_, SIGKILL);
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        if (current_ < 0) current_ = long(next_);
        child_ended(true);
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

}  // namespace kiv::media
