// The connection classes of the remote-object protocol: "tcpconnection"
// (loopback TCP only) and "namedpipeconnection" (a Unix socket in the user's
// private runtime folder, peers checked by user id), with one set of
// messages, and "namedpipewrapper", a plain local-socket object. Reads go
// through a small buffer so that a line and the content behind it come from
// the same stream; a line is at most kRemoteMaxLine bytes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/ipc.h"
#include "os/os.h"
#include "platform/remote.h"

namespace kiv {

namespace {

struct Stream {
    // A message's line and small content fit; larger content is read past it.
    // (Small enough for the allocator's per-thread cache: two per round trip.)
    static constexpr size_t kSize = 1024;
    int fd = -1;
    std::unique_ptr<char[]> buf{new char[kSize]};  // filled by reads only: not cleared first
    size_t pos = 0, len = 0;
    // A served connection's reads end at its deadline, whatever they were asked to wait.
    bool bounded = false;
    std::chrono::steady_clock::time_point deadline{};

    // The time a read may wait: the asked one, cut to what is left before the
    // deadline; -2 when the deadline has passed.
    int wait_ms(int timeout_ms) const {
        if (!bounded) return timeout_ms;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -2;
        int ms = left.count() > INT32_MAX ? INT32_MAX : int(left.count());
        return timeout_ms < 0 || timeout_ms > ms ? ms : timeout_ms;
    }

    // One byte: 1, 0 at the end of the stream, -1 on error; timeout_ms -1 waits without limit.
    int getc(unsigned char *c, int timeout_ms = -1) {
        if (pos == len) {
            int wait = wait_ms(timeout_ms);
            if (wait == -2) return -1;
            bool timed_out = false;
            long n = os::fd_read_some(fd, buf.get(), kSize, wait, &timed_out);
            if (timed_out && bounded && wait_ms(-1) == -2) return -1;  // the deadline, not the caller's wait
            if (n <= 0) return timed_out ? 0 : (n == 0 ? 0 : -1);
            pos = 0;
            len = size_t(n);
        }
        *c = static_cast<unsigned char>(buf[pos++]);
        return 1;
    }
    // Up to count bytes. A bounded stream answers what arrives before its
    // deadline (at least one byte, else -1); otherwise the whole count unless
    // the stream ends first.
    long read(char *out, long count, int timeout_ms = -1) {
        long done = 0;
        size_t take = std::min(size_t(count), len - pos);
        std::memcpy(out, buf.get() + pos, take);
        pos += take;
        done = long(take);
        if (done < count) {
            if (bounded) {
                if (done > 0) return done;
                int wait = wait_ms(timeout_ms);
                if (wait == -2) return -1;
                long n = os::fd_read_some(fd, out, size_t(count), wait);
                return n > 0 ? n : -1;
            }
            if (timeout_ms < 0) {
                long n = os::fd_read_full(fd, out + done, size_t(count - done));
                if (n < 0) return done ? done : -1;
                done += n;
            } else {
                long n = os::fd_read_some(fd, out + done, size_t(count - done), timeout_ms);
                if (n < 0) return done ? done : -1;
                done += n;
            }
        }
        return done;
    }
};

// The threads that take a listener's connections. Each waits in accept() on
// the listening socket, serves the connection it gets on its own thread (the
// owner's handleconnection: read the request and hand it to the main thread,
// which answers and closes it), then waits in accept() again. Taking a connection on the
// thread that serves it spares a hand-over between threads at every request,
// and a thread that has served one serves the next instead of ending. Before
// serving, a thread that leaves none waiting starts another, so a connection
// never waits for another one's end and a slow peer holds up only its own
// (with handleimmediate, one connection is served at a time instead). At most
// kIdle threads wait; the others end when they are done. A peer that is not
// allowed (another user's, or not of this machine) is closed before anything
// is read from it, and it counts against no bound. The served connections
// are bounded (kRemoteMaxServing and kRemoteMaxUnchecked of remote.h): beyond the unchecked bound the oldest
// unchecked connection is ended (its reads fail at once); while the bound of
// connections in hand is reached, new ones wait in the listening queue.
struct Conn;
struct Acceptors {
    static constexpr int kIdle = 8;
    std::mutex lock;
    std::condition_variable changed;
    int listen_fd = -1;
    bool tcp = false;
    bool immediate = false;  // handleimmediate when listening began
    void *owner = nullptr;
    bool stop = false;
    int accepting = 0;  // threads inside accept()
    int serving = 0;    // connections being read by their owner's handler
    int ending = 0;     // connections ended to make room whose handlers have not yet returned
    std::deque<Conn *> unchecked;  // served connections whose peer has not yet shown its token, oldest first
};

struct Conn {
    bool tcp = false;
    Stream in;
    int listen_fd = -1;
    std::shared_ptr<Acceptors> acceptors;  // while listening
    std::string token;    // a client's copy of its server's token
    bool peer_ok = true;  // an accepted peer of this user
    bool accepted = false;  // taken by a listener (the server's end)
    bool counted_read = false;  // a read of a given count (content) stopped at its end
    std::shared_ptr<Acceptors> origin;  // the listener that took it, while it counts as unchecked
    // Whether it still counts as served (under the listener's lock): an
    // ended connection stops counting at once, not when its thread next runs.
    std::shared_ptr<bool> counted;
};

// The connection no longer counts as unchecked (its token was accepted, or it is freed).
void forget_unchecked(Conn *c) {
    std::shared_ptr<Acceptors> a = std::move(c->origin);
    if (!a) return;
    std::lock_guard<std::mutex> hold(a->lock);
    auto &v = a->unchecked;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

struct t_conn {
    object_header ob;
    Conn *impl;
    char handleimmediate;
    char wantsprefix;
};

class_record *g_tcp_class = nullptr;
class_record *g_pipe_class = nullptr;
class_record *g_wrapper_class = nullptr;

void trace(const char *fmt, const void *p = nullptr) {
    if (!remote_debug()) return;
    char line[512];
    int n = std::snprintf(line, sizeof line, "KIV (%d.%6d): ", 0, 0);
    std::snprintf(line + n, sizeof line - size_t(n), fmt, p);
    os::debug_write(line);
}

void *conn_new(class_record *c, bool tcp) {
    auto *x = static_cast<t_conn *>(object_alloc(c));
    if (!x) return nullptr;
    x->impl = new Conn;
    x->impl->tcp = tcp;
    x->handleimmediate = 0;
    x->wantsprefix = 1;
    return x;
}
void *tcp_new() { return conn_new(g_tcp_class, true); }
void *pipe_new() { return conn_new(g_pipe_class, false); }

long conn_stoplistening(t_conn *x) {
    Conn *c = x->impl;
    if (std::shared_ptr<Acceptors> a = std::move(c->acceptors)) {
        // Threads inside accept() fail at once on the shut socket; once none
        // is inside, none enters again (each looks at stop first), so the
        // socket can be closed. Threads still serving end when they are done.
        {
            std::lock_guard<std::mutex> hold(a->lock);
            a->stop = true;
        }
        a->changed.notify_all();  // threads waiting for room stop waiting
        os::fd_shutdown(c->listen_fd);
        std::unique_lock<std::mutex> hold(a->lock);
        a->changed.wait(hold, [&] { return a->accepting == 0; });
    }
    if (c->listen_fd >= 0) {
        os::fd_close(c->listen_fd);
        c->listen_fd = -1;
    }
    return 0;
}

void conn_free(t_conn *x) {
    if (!x->impl) return;
    forget_unchecked(x->impl);
    conn_stoplistening(x);
    os::fd_close(x->impl->in.fd);
    delete x->impl;
    x->impl = nullptr;
}

// Splits "scheme://host:port" (the part after "://", at most 2047
// characters) at the first ':'.
bool parse_tcp_address(const char *text, std::string *host, int *port) {
    std::string s = text ? text : "";
    size_t at = s.find("://");
    if (at != std::string::npos) s = s.substr(at + 3);
    if (s.size() > 2047) s.resize(2047);
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    *host = s.substr(0, colon);
    char *end = nullptr;
    long p = std::strtol(s.c_str() + colon + 1, &end, 10);
    if (end == s.c_str() + colon + 1 || p <= 0 || p > 65535) return false;
    *port = int(p);
    return true;
}

long conn_connect(t_conn *x, symbol *address) {
    Conn *c = x->impl;
    if (!address) return -1;
    os::fd_close(c->in.fd);
    c->in = Stream();
    int fd = -1;
    if (c->tcp) {
        std::string host;
        int port = 0;
        if (!parse_tcp_address(address->name, &host, &port)) return -1;
        fd = os::tcp_connect(host, port, 100);
        if (fd >= 0) {
            std::string token = os::read_private_file(remote_tokenfile(port), 256);
            while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
            c->token = token;
        }
    } else {
        // The folder is this user's alone, so the name needs no user prefix.
        fd = os::lpipe_connect(address->name);
    }
    if (fd < 0) return -1;
    c->in.fd = fd;
    return 0;
}

long conn_disconnect(t_conn *x) {
    Conn *c = x->impl;
    forget_unchecked(c);  // before its descriptor goes: a newer connection may no longer end it
    if (c->in.fd < 0) return -1;
    // The server's end closes once the answer is written, before the client
    // has read it. A socket closed with bytes left unread (the CR LF after a
    // request's content) resets the connection instead of ending it, and the
    // client would read an error where the end of the stream belongs: what
    // has arrived is read first.
    if (c->accepted && c->counted_read) os::fd_discard_pending(c->in.fd);
    if (c->accepted)
        os::fd_release(c->in.fd);  // the server's end: no other thread reads it, nothing to wake
    else
        os::fd_close(c->in.fd);
    c->in.fd = -1;
    return 0;
}

long conn_isconnected(t_conn *x) { return x->impl && x->impl->in.fd >= 0 ? 1 : 0; }

long conn_write(t_conn *x, const char *bytes, long count) {
    Conn *c = x->impl;
    if (c->in.fd < 0) return c->tcp ? -1 : 0;
    if (count <= 0) return 0;
    return os::fd_write_all(c->in.fd, bytes, size_t(count));
}

long conn_read(t_conn *x, char *buffer, long count) {
    Conn *c = x->impl;
    if (c->in.fd < 0 || !buffer || count < 0) return -1;
    c->counted_read = true;
    return c->in.read(buffer, count);
}

// A line ended by LF (CR dropped, zero bytes kept); at most kRemoteMaxLine bytes.
// The buffered bytes are scanned for the LF a run at a time.
long conn_readline(t_conn *x, char **line, long *length) {
    if (!line || !length) return -1;
    *line = nullptr;
    *length = 0;
    Conn *c = x->impl;
    Stream &in = c->in;
    size_t cap = 256, n = 0;
    auto *buf = static_cast<char *>(sysmem_newptr(cap));
    if (!buf) return -1;
    long result = -1;
    for (;;) {
        if (in.pos == in.len) {
            unsigned char ch;
            if (in.fd < 0 || in.getc(&ch) != 1) break;
            --in.pos;  // refilled: scan it with the rest
        }
        const char *run = in.buf.get() + in.pos;
        size_t avail = in.len - in.pos;
        const void *lf = std::memchr(run, '\n', avail);
        size_t take = lf ? size_t(static_cast<const char *>(lf) - run) : avail;
        bool too_long = false;
        if (n + take >= cap) {
            size_t ncap = cap;
            while (n + take >= ncap && ncap < kRemoteMaxLine) ncap *= 2;
            if (n + take >= ncap) {
                // A line too long for a peer to send: keep what fits.
                take = ncap - 1 - n;
                too_long = true;
            }
            if (ncap != cap) {
                auto *grown = static_cast<char *>(sysmem_newptr(ncap));
                if (!grown) {
                    sysmem_freeptr(buf);
                    *length = long(n);
                    return -1;
                }
                std::memcpy(grown, buf, n);
                sysmem_freeptr(buf);
                buf = grown;
                cap = ncap;
            }
        }
        for (size_t i = 0; i < take; i++)
            if (run[i] != '\r') buf[n++] = run[i];
        in.pos += take;
        if (too_long) break;
        if (lf) {
            ++in.pos;  // the LF
            result = 0;
            break;
        }
    }
    buf[n] = '\0';
    *line = buf;
    *length = long(n);
    return result;
}

long conn_waitforclientdisconnect(t_conn *x) {
    Conn *c = x->impl;
    unsigned char ch;
    while (c->in.fd >= 0 && c->in.getc(&ch) == 1) {
    }
    return 0;
}

const char *conn_gettoken(t_conn *x) { return x->impl->token.empty() ? nullptr : x->impl->token.c_str(); }
long conn_peerallowed(t_conn *x) { return x->impl->peer_ok ? 1 : 0; }
// The server found the peer's token good: the connection is no longer one
// that a newer connection may end.
long conn_tokenaccepted(t_conn *x) {
    forget_unchecked(x->impl);
    return 0;
}
// Ends what the connection waits for: a read blocked on another thread fails.
long conn_cancel(t_conn *x) {
    if (x->impl->in.fd >= 0) os::fd_shutdown(x->impl->in.fd);
    return 0;
}

void *deliver(void *owner, void *conn) {
    static symbol *const handleconnection = gensym("handleconnection");
    object_method(owner, handleconnection, conn);
    return nullptr;
}

bool start_acceptor(const std::shared_ptr<Acceptors> &a, bool only_if_none);

// counted_in: whether this thread is already counted among the accepting
// ones. A thread is counted by whoever decided it should wait, under the same
// hold of the lock as the count it looked at: by its starter (see
// start_acceptor), or by itself when it stays after serving. Many handlers
// returning at once (peers whose time ran out together) would otherwise each
// see room among the idle threads and all stay, and the threads would grow
// with every such wave.
void accept_loop(std::shared_ptr<Acceptors> a, bool counted_in) {
    for (;;) {
        {
            // While the connections in hand (served, and ended ones whose
            // threads have not yet run) fill the bound, new ones wait in the
            // listening socket's queue: taken later, not closed unread, and
            // the threads stay bounded.
            std::unique_lock<std::mutex> hold(a->lock);
            if (!counted_in) ++a->accepting;
            counted_in = false;
            a->changed.wait(hold, [&] { return a->stop || a->serving + a->ending < kRemoteMaxServing; });
            if (a->stop) {
                --a->accepting;
                a->changed.notify_all();
                return;
            }
        }
        int fd = os::fd_accept(a->listen_fd, -1);
        bool another = false;
        {
            std::lock_guard<std::mutex> hold(a->lock);
            --a->accepting;
            if (a->stop) {
                a->changed.notify_all();  // stoplistening waits for the last one out of accept()
                os::fd_close(fd);
                return;
            }
            another = fd >= 0 && !a->immediate && a->accepting == 0;
        }
        if (a->tcp) trace("tcpconnection_listenthread: returned %p from waitForNextConnection\n",
                          reinterpret_cast<void *>(intptr_t(fd + 1)));
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // out of descriptors and the like
            continue;
        }
        // Nothing is read from a peer that is not allowed: another user's
        // connection is closed before it counts against any bound.
        if (!(a->tcp ? os::tcp_peer_is_loopback(fd) && os::tcp_peer_is_self(fd) : os::lpipe_peer_is_self(fd))) {
            os::fd_close(fd);
            continue;
        }
        auto *conn = static_cast<t_conn *>(conn_new(a->tcp ? g_tcp_class : g_pipe_class, a->tcp));
        if (!conn) {
            os::fd_close(fd);
            continue;
        }
        Conn *c = conn->impl;
        c->in.fd = fd;
        c->in.bounded = true;
        c->in.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemoteRequestMs);
        c->accepted = true;
        c->peer_ok = true;
        std::shared_ptr<bool> counted;  // kept past the connection's end (the handler frees it)
        {
            std::lock_guard<std::mutex> hold(a->lock);
            if (a->serving >= kRemoteMaxServing) {
                another = false;
                c = nullptr;
            } else {
                if (int(a->unchecked.size()) >= kRemoteMaxUnchecked) {
                    // The oldest unchecked peer makes room: its reads fail at once
                    // and its handler frees it (which takes it off the list).
                    Conn *oldest = a->unchecked.front();
                    a->unchecked.pop_front();
                    os::fd_shutdown(oldest->in.fd);
                    if (oldest->counted && *oldest->counted) {
                        *oldest->counted = false;
                        --a->serving;
                        ++a->ending;
                    }
                }
                a->unchecked.push_back(c);
                c->origin = a;
                c->counted = std::make_shared<bool>(true);
                counted = c->counted;
                ++a->serving;
            }
        }
        if (!c) {
            object_free(conn);  // too many at once: closed unread
            continue;
        }
        if (another) {
            if (a->tcp) trace("tcpconnection_listenthread: calling systhread_create\n");
            // Without another thread this one takes the next connection once it is done.
            if (!start_acceptor(a, true)) trace("tcpconnection_listenthread: systhread_create returned error %x\n");
        }
        if (a->tcp) trace("tcpconnection_listenthread: calling handleconnection\n");
        deliver(a->owner, conn);
        std::lock_guard<std::mutex> hold(a->lock);
        if (*counted)
            --a->serving;
        else
            --a->ending;
        a->changed.notify_all();  // room for a waiting acceptor
        if (a->accepting >= Acceptors::kIdle) return;
        ++a->accepting;
        counted_in = true;
    }
}

// Starts a thread that takes connections (with only_if_none, only while no
// other waits for one). It counts among the accepting threads from now on,
// not from when it first runs: on a loaded machine a new thread may wait a
// long time to be scheduled, and threads taking a burst of connections
// meanwhile would each see none waiting and start yet another, which then
// all sat in accept() for good.
bool start_acceptor(const std::shared_ptr<Acceptors> &a, bool only_if_none) {
    {
        std::lock_guard<std::mutex> hold(a->lock);
        if (a->stop || (only_if_none && a->accepting > 0)) return true;
        ++a->accepting;
    }
    try {
        std::thread(accept_loop, a, true).detach();
        return true;
    } catch (...) {
        std::lock_guard<std::mutex> hold(a->lock);
        --a->accepting;
        a->changed.notify_all();  // stoplistening may wait for the count to fall
        return false;
    }
}

void *conn_startlistening(t_conn *x, symbol *, long argc, atom *argv) {
    auto result = [](long v) { return reinterpret_cast<void *>(intptr_t(v)); };
    if (argc < 2 || atom_gettype(argv + 1) != atomtype_obj) return result(-1);
    Conn *c = x->impl;
    conn_stoplistening(x);
    int fd = -1;
    if (c->tcp) {
        if (atom_gettype(argv) != atomtype_long) return result(-1);
        fd = os::tcp_listen(int(atom_getlong(argv)));
    } else {
        symbol *name = atom_getsym(argv);
        if (!name || !name->name[0]) return result(-1);
        fd = os::lpipe_listen(name->name);
    }
    if (fd < 0) return result(-1);
    c->listen_fd = fd;
    auto a = std::make_shared<Acceptors>();
    a->listen_fd = fd;
    a->tcp = c->tcp;
    a->immediate = x->handleimmediate != 0;
    a->owner = atom_getobj(argv + 1);
    if (!start_acceptor(a, false)) {
        os::fd_close(fd);
        c->listen_fd = -1;
        return result(-1);
    }
    c->acceptors = std::move(a);
    return result(0);
}

// ---- namedpipewrapper ----------------------------------------------------------------------

struct Wrapper {
    int listen_fd = -1;
    Stream in;
};
struct t_wrapper {
    object_header ob;
    Wrapper *impl;
};

void *wrapper_new() {
    auto *x = static_cast<t_wrapper *>(object_alloc(g_wrapper_class));
    if (x) x->impl = new Wrapper;
    return x;
}
long wrapper_close(t_wrapper *x) {
    os::fd_close(x->impl->in.fd);
    os::fd_close(x->impl->listen_fd);
    x->impl->in = Stream();
    x->impl->listen_fd = -1;
    return 0;
}
void wrapper_free(t_wrapper *x) {
    if (!x->impl) return;
    wrapper_close(x);
    delete x->impl;
    x->impl = nullptr;
}
long wrapper_createnewpipe(t_wrapper *x, symbol *name) {
    wrapper_close(x);
    if (!name) return 0;
    x->impl->listen_fd = os::lpipe_listen(name->name);
    return x->impl->listen_fd >= 0 ? 1 : 0;
}
long wrapper_openexisting(t_wrapper *x, symbol *name) {
    wrapper_close(x);
    if (!name) return 0;
    x->impl->in.fd = os::lpipe_connect(name->name);
    return x->impl->in.fd >= 0 ? 1 : 0;
}
long wrapper_isopen(t_wrapper *x) { return x->impl->in.fd >= 0 || x->impl->listen_fd >= 0 ? 1 : 0; }
// A created pipe takes its one client (of this user) at the first read or write.
bool wrapper_ready(t_wrapper *x, long timeout) {
    Wrapper *w = x->impl;
    if (w->in.fd >= 0) return true;
    if (w->listen_fd < 0) return false;
    int fd = os::fd_accept(w->listen_fd, int(timeout));
    if (fd < 0) return false;
    if (!os::lpipe_peer_is_self(fd)) {
        os::fd_close(fd);
        return false;
    }
    w->in.fd = fd;
    return true;
}
long wrapper_write(t_wrapper *x, const char *bytes, long count, long timeout) {
    if (!bytes || count <= 0) return -1;
    if (!wrapper_ready(x, timeout)) return -1;
    return os::fd_write_all(x->impl->in.fd, bytes, size_t(count));
}
long wrapper_read(t_wrapper *x, char *buffer, long count, long timeout) {
    if (!buffer || count <= 0) return -1;
    if (!wrapper_ready(x, timeout)) return -1;
    return x->impl->in.read(buffer, count, int(timeout));
}
// A line ended by LF or a zero byte (CR dropped); at most kRemoteMaxLine bytes.
long wrapper_readline(t_wrapper *x, char **line, long *length, long timeout) {
    if (!line || !length) return -1;
    *line = nullptr;
    *length = 0;
    if (!wrapper_ready(x, timeout)) return -1;
    std::string text;
    long result = -1;
    for (;;) {
        unsigned char ch;
        int rc = x->impl->in.getc(&ch, int(timeout));
        if (rc < 0) break;
        if (rc == 0) {
            if (os::fd_wait_readable(x->impl->in.fd, 0) == 1) break;  // the end of the stream
            continue;
        }
        if (ch == '\r') continue;
        if (ch == '\n' || ch == 0) {
            result = 0;
            break;
        }
        if (text.size() >= kRemoteMaxLine) break;
        text += char(ch);
    }
    auto *buf = static_cast<char *>(sysmem_newptr(text.size() + 1));
    if (!buf) return -1;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    *line = buf;
    *length = long(text.size());
    return result;
}

class_record *make_conn_class(const char *name, method ctor) {
    class_record *c = class_new(name, ctor, as_method(&conn_free), long(sizeof(t_conn)), nullptr, 0);
    if (!c) return nullptr;
    class_addmethod(c, as_method(&conn_connect), "connect", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_disconnect), "disconnect", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_startlistening), "startlistening", atomtype_gimme, 0);
    class_addmethod(c, as_method(&conn_stoplistening), "stoplistening", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_isconnected), "isconnected", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_write), "write", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_read), "read", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_readline), "readline", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_waitforclientdisconnect), "waitforclientdisconnect", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_gettoken), "gettoken", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_peerallowed), "peerallowed", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_tokenaccepted), "tokenaccepted", atomtype_cant, 0);
    class_addmethod(c, as_method(&conn_cancel), "cancel", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("handleimmediate", gensym("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_conn, handleimmediate))));
    if (!std::strcmp(name, "namedpipeconnection"))
        class_addattr(c, attr_offset_new("wantsprefix", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(t_conn, wantsprefix))));
    class_register(gensym("nobox"), c);
    return c;
}

}  // namespace

void remote_connection_classinit() {
    if (g_tcp_class) return;
    g_tcp_class = make_conn_class("tcpconnection", as_method(&tcp_new));
    g_pipe_class = make_conn_class("namedpipeconnection", as_method(&pipe_new));
    g_wrapper_class = class_new("namedpipewrapper", as_method(&wrapper_new), as_method(&wrapper_free),
                                long(sizeof(t_wrapper)), nullptr, 0);
    if (g_wrapper_class) {
        class_record *c = g_wrapper_class;
        class_addmethod(c, as_method(&wrapper_createnewpipe), "createnewpipe", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_openexisting), "openexisting", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_isopen), "isopen", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_close), "close", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_write), "write", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_read), "read", atomtype_cant, 0);
        class_addmethod(c, as_method(&wrapper_readline), "readline", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
    }
}

bool remote_is_tcpconnection(void *x) { return x && object_class(x) == g_tcp_class && g_tcp_class; }

}  // namespace kiv
