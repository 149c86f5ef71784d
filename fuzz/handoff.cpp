// The single-instance hand-off: the input is what a later launch sends over
// the running instance's socket. The running instance reads it as it does in
// the program and, when it takes the text, makes a UI-library string of it and
// splits it into the command line's tokens (no document is opened).
#include <juce_core/juce_core.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/application.h"
#include "support/fuzzsupport.h"

namespace {

kiv::SingleInstance &running() {
    static kiv::SingleInstance *instance = [] {
        setenv("XDG_RUNTIME_DIR", kiv::fuzz::folder().c_str(), 1);
        auto *x = new kiv::SingleInstance;
        std::string reason;
        if (x->acquire("/fuzz/kiv", "", &reason) != kiv::SingleInstance::Role::first) {
            std::fprintf(stderr, "fuzz: no running instance: %s\n", reason.c_str());
            std::abort();
        }
        return x;
    }();
    return *instance;
}

// Connects to the running instance and sends the bytes as a later launch does.
int send_text(const uint8_t *data, size_t size) {
    std::string path = kiv::SingleInstance::folder() + "/" + kiv::SingleInstance::name_for("/fuzz/kiv") + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > kiv::SingleInstance::kHandoffMax + 1) return 0;
    kiv::SingleInstance &first = running();
    int fd = send_text(data, size);
    if (fd < 0) std::abort();
    std::string text;
    if (first.accept_one(&text)) {
        juce::String line = juce::String::fromUTF8(text.c_str());
        kiv::application_split_commandline(line.toStdString());
    }
    close(fd);
    kiv::fuzz::drop_posts();
    return 0;
}
