// Device arrivals and removals: see devchg.h.
#include "os/devchg.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv::os {

namespace {
const char *const kSound = "/dev/snd";
const char *const kDevices = "/dev";

// Follows links; a name that cannot be looked up counts as no folder.
bool is_folder(const std::string &name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// With no folder given, it watches the sound folder if that exists, else /dev, with parent_ set
// until the sound folder appears. IN_NONBLOCK is what lets poll drain the queue and return instead
// of waiting.
DevChg::DevChg(std::string folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    if (folder.empty()) {
        parent_ = !is_folder(kSound);
        folder = parent_ ? kDevices : kSound;
    }
    watch(folder);
}

DevChg::~DevChg() {
    if (fd_ >= 0) ::close(fd_);
}

// Replaces the current watch. If the new one cannot be added, wd_ is negative, watched_ is empty
// and poll answers nothing.
void DevChg::watch(const std::string &folder) {
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
    watched_ = wd_ >= 0 ? folder : std::string();
}

std::vector<uint32_t> DevChg::poll() {
    std::vector<uint32_t> out;
    if (fd_ < 0 || wd_ < 0) return out;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[4096];
    bool moved_to_sound = false, overflowed = false;
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            // Records vary in length: a 16-byte header with len 16 puts the next one 32 bytes on.
            // The step is taken here so that each continue below moves past the record.
            at += ssize_t(sizeof(inotify_event)) + ssize_t(e->len);
            // An overflow names no watch (its wd is -1): notices were lost,
            // so whoever listens must look at the devices again.
            if (e->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            // Notices queued for a watch since replaced can still arrive, and they are dropped
            // here.
            if (e->wd != wd_) continue;
            const bool made = e->mask & (IN_CREATE | IN_MOVED_TO);
            const bool gone = e->mask & (IN_DELETE | IN_MOVED_FROM);
            if (parent_) {
                // Under /dev only the sound folder's arrival counts.
                if (made && e->len && std::strcmp(e->name, "snd") == 0) {
                    out.push_back(devchg_arrival);
                    moved_to_sound = true;
                }
                continue;
            }
            // A rename within the folder arrives as two notices and so gives a removal, then an
            // arrival.
            if (made) out.push_back(devchg_arrival);
            if (gone) out.push_back(devchg_removed);
        }
    }
    if (overflowed) {
        // The lost notices may have held the sound folder's arrival.
        out.push_back(devchg_arrival);
        if (parent_ && is_folder(kSound)) moved_to_sound = true;
    }
    // The watch moves only once the queue is drained, so wd_ and parent_ stay the same for every
    // record of the loop above. Entries already in the sound folder by then bring no notices; the
    // arrival reported above stands for them.
    if (moved_to_sound) {
        parent_ = false;
        watch(kSound);
    }
    return out;
}

}  // namespace kiv::os
