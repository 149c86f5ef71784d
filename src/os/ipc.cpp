// Unix sockets in the private runtime folder and loopback TCP.
#include "os/ipc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv::os {

std::string ipc_folder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && runtime[0] == '/' ? std::string(runtime) + "/kiv"
                                                   : "/tmp/kiv-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
    return dir;
}

bool ipc_leafname_ok(const std::string &name) {
    if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

namespace {

bool socket_address(const std::string &name, sockaddr_un *addr) {
    if (!ipc_leafname_ok(name)) return false;
    std::string dir = ipc_folder();
    if (dir.empty()) return false;
    std::string path = dir + "/" + name;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

// write() on a descriptor that is not a socket (a pipe) without SIGPIPE when
// its reader has gone: the signal is held back for this thread during the
// write, and one the write raised is taken off again, so that the write only
// fails with EPIPE.
ssize_t write_without_sigpipe(int fd, const void *data, size_t size) {
    sigset_t pipe_only, before, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool already = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    ssize_t n = write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !already) {
        const timespec now {};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return n;
}

// How many connections wait to be taken. A short queue drops new connections
// while a flood of others (another user's, closed unread one by one) keeps it
// full, and a dropped peer waits for its system's retry, a second and more;
// the system bounds this by its own limit.
constexpr int kListenBacklog = SOMAXCONN;

}  // namespace

int lpipe_listen(const std::string &name) {
    sockaddr_un addr;
    if (!socket_address(name, &addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st {};
    if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || chmod(addr.sun_path, 0600) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int lpipe_connect(const std::string &name) {
    sockaddr_un addr;
    if (!socket_address(name, &addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || !lpipe_peer_is_self(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool lpipe_peer_is_self(int fd) {
    // A process cannot change its real user id without privileges it never has.
    static const uid_t self = getuid();
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == self;
}

int tcp_listen(int port) {
    if (port <= 0 || port > 65535) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_connect(const std::string &host, int port, int timeout_ms) {
    if (port <= 0 || port > 65535) return -1;
    in_addr ip {};
    if (host == "localhost")
        ip.s_addr = htonl(INADDR_LOOPBACK);
    else if (inet_pton(AF_INET, host.c_str(), &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr = ip;
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool tcp_peer_is_loopback(int fd) {
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || addr.sin_family != AF_INET) return false;
    return (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
}

namespace {

// The owner of the socket whose local end is `local` and remote end `remote`
// in the kernel's table /proc/net/tcp (IPv4) or /proc/net/tcp6 (where an
// IPv6 socket reaching an IPv4 address shows it mapped, ::ffff:a.b.c.d);
// -1 when no such socket is listed. The table writes each address as the
// words of its bytes in memory, in hex, and each port as a number in hex.
long tcp_socket_owner(const char *table, const sockaddr_in &local, const sockaddr_in &remote, bool mapped) {
    FILE *f = std::fopen(table, "re");
    if (!f) return -1;
    auto words = [&](const sockaddr_in &a, uint32_t out[4]) {
        if (!mapped) {
            out[0] = a.sin_addr.s_addr;
            return;
        }
        in6_addr six {};
        six.s6_addr[10] = six.s6_addr[11] = 0xff;
        std::memcpy(six.s6_addr + 12, &a.sin_addr.s_addr, 4);
        std::memcpy(out, six.s6_addr, 16);
    };
    uint32_t want_local[4] = {}, want_remote[4] = {};
    words(local, want_local);
    words(remote, want_remote);
    const int n = mapped ? 4 : 1;
    // Reads an address "HEX:PORT" at p into its words and port; the end, or null.
    auto address = [n](const char *p, uint32_t w[4], unsigned *port) -> const char * {
        while (*p == ' ') ++p;
        for (int i = 0; i < n; ++i) {
            char chunk[9] = {};
            for (int k = 0; k < 8; ++k) {
                if (!std::isxdigit(static_cast<unsigned char>(p[k]))) return nullptr;
                chunk[k] = p[k];
            }
            w[i] = uint32_t(std::strtoul(chunk, nullptr, 16));
            p += 8;
        }
        if (*p != ':') return nullptr;
        char *end = nullptr;
        *port = unsigned(std::strtoul(p + 1, &end, 16));
        return end;
    };
    long owner = -1;
    char line[512];
    std::fgets(line, sizeof line, f);  // the heading
    while (owner < 0 && std::fgets(line, sizeof line, f)) {
        const char *p = std::strchr(line, ':');  // after the slot number
        uint32_t l[4] = {}, r[4] = {};
        unsigned lport = 0, rport = 0;
        if (!p || !(p = address(p + 1, l, &lport)) || !(p = address(p, r, &rport))) continue;
        if (lport != ntohs(local.sin_port) || rport != ntohs(remote.sin_port) ||
            std::memcmp(l, want_local, size_t(n) * 4) != 0 || std::memcmp(r, want_remote, size_t(n) * 4) != 0)
            continue;
        // Then: state, queues, timer, retransmits, and the owner's user id.
        unsigned state = 0, retransmits = 0;
        unsigned long uid = 0;
        char queues[64], timer[64];
        if (std::sscanf(p, " %x %63s %63s %x %lu", &state, queues, timer, &retransmits, &uid) == 5) owner = long(uid);
    }
    std::fclose(f);
    return owner;
}

// The user id owning the TCP socket with the given local and remote ends,
// asked of the kernel's socket diagnostics for that one socket (as IPv6 with
// mapped addresses when mapped): -1 when there is no such socket, -2 when the
// kernel cannot be asked this way.
long tcp_socket_owner_asked(const sockaddr_in &local, const sockaddr_in &remote, bool mapped) {
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return -2;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask {};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = mapped ? AF_INET6 : AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    ask.req.id.idiag_sport = local.sin_port;
    ask.req.id.idiag_dport = remote.sin_port;
    auto put = [mapped](const sockaddr_in &a, __be32 out[4]) {
        if (!mapped) {
            out[0] = a.sin_addr.s_addr;
            return;
        }
        out[2] = htonl(0xffff);
        out[3] = a.sin_addr.s_addr;
    };
    put(local, ask.req.id.idiag_src);
    put(remote, ask.req.id.idiag_dst);
    ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    long owner = -2;
    if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == ssize_t(sizeof ask) &&
        fd_wait_readable(nl, 1000) == 1) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = recv(nl, buf, sizeof buf, 0);
        auto *h = reinterpret_cast<nlmsghdr *>(buf);
        if (n > 0 && NLMSG_OK(h, size_t(n))) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // No such socket is an answer; any other error means this
                // kernel does not answer such questions.
                const int err = static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
                owner = err == -ENOENT ? -1 : -2;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                if (m->id.idiag_sport == local.sin_port && m->id.idiag_dport == remote.sin_port)
                    owner = long(m->idiag_uid);
                else
                    owner = -1;
            }
        }
    }
    close(nl);
    return owner;
}

}  // namespace

bool tcp_peer_is_self(int fd) {
    static const uid_t self = getuid();
    sockaddr_in peer {}, here {};
    socklen_t plen = sizeof peer, hlen = sizeof here;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0 || peer.sin_family != AF_INET ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&here), &hlen) != 0 || here.sin_family != AF_INET)
        return false;
    // The peer's socket is the one whose local end is our remote end and back.
    // The kernel is asked for that one socket; the tables of all of them are
    // read only where it cannot be asked (reading them costs a line per socket
    // of the machine, and a flood of connections makes many).
    long owner = tcp_socket_owner_asked(peer, here, false);
    if (owner == -1) owner = tcp_socket_owner_asked(peer, here, true);
    if (owner == -2) {
        owner = tcp_socket_owner("/proc/net/tcp", peer, here, false);
        if (owner < 0) owner = tcp_socket_owner("/proc/net/tcp6", peer, here, true);
    }
    return owner >= 0 && uid_t(owner) == self;
}

int fd_accept(int listen_fd, int timeout_ms) {
    if (listen_fd < 0) return -1;
    // Without a time limit accept() itself waits: of several threads waiting
    // on one socket, only the one that takes a connection wakes.
    if (timeout_ms >= 0 && fd_wait_readable(listen_fd, timeout_ms) != 1) return -1;
    int fd;
    sockaddr_storage peer {};
    socklen_t len;
    do {
        len = sizeof peer;
        fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && timeout_ms < 0);
    if (fd >= 0 && (peer.ss_family == AF_INET || peer.ss_family == AF_INET6)) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int fd_wait_readable(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    pollfd p {fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        return rc == 0 ? 0 : 1;
    }
}

long fd_write_all(int fd, const void *data, size_t size) {
    if (fd < 0) return -1;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd, p + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOTSOCK) n = write_without_sigpipe(fd, p + done, size - done);
        if (n <= 0) return done ? long(done) : -1;
        done += size_t(n);
    }
    return long(done);
}

long fd_read_full(int fd, void *data, size_t size) {
    if (fd < 0) return -1;
    char *p = static_cast<char *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

long fd_read_some(int fd, void *data, size_t size, int timeout_ms, bool *timed_out) {
    if (timed_out) *timed_out = false;
    int ready = fd_wait_readable(fd, timeout_ms);
    if (ready < 0) return -1;
    if (ready == 0) {
        if (timed_out) *timed_out = true;
        return 0;
    }
    for (;;) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
}

void fd_discard_pending(int fd) {
    char buf[4096];
    for (size_t total = 0; fd >= 0 && total < 64 * 1024;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += size_t(n);
    }
}

void fd_shutdown(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void fd_release(int fd) {
    if (fd >= 0) close(fd);
}

void fd_close(int fd) {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

std::string random_hex(size_t n) {
    unsigned char buf[64];
    if (n > sizeof buf) n = sizeof buf;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    long got = fd_read_full(fd, buf, n);
    close(fd);
    if (got != long(n)) return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 15];
    }
    return out;
}

bool write_private_file(const std::string &path, const std::string &text) {
    std::string temp = path + ".new";
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fd_write_all(fd, text.data(), text.size()) == long(text.size());
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

std::string read_private_file(const std::string &path, size_t max) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    struct stat st {};
    std::string out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0 &&
        size_t(st.st_size) <= max) {
        out.resize(size_t(st.st_size));
        long got = fd_read_full(fd, out.data(), out.size());
        out.resize(got > 0 ? size_t(got) : 0);
    }
    close(fd);
    return out;
}

}  // namespace kiv::os
