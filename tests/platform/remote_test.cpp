// Tests of the remote-object protocol, its connections and the local object
// server, with real peers: raw sockets for the wire format, and a second
// process (remote_peer) that speaks the protocol over loopback TCP and over
// a local socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "files/remotepathsync.h"
#include "files/search_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/ipc.h"
#include "platform/remote.h"

extern char **environ;

namespace {

// ---- a private runtime folder for the whole run -----------------------------------------------

std::string runtime_dir() {
    // The name outlives the statics, for the removal when the run ends.
    static char templ[] = "/tmp/kivremote-XXXXXX";
    static std::string dir = [] {
        std::string d = mkdtemp(templ) ? templ : "";
        setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
        // Its sockets and token files go with it.
        if (!d.empty())
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(templ, ec);
            });
        return d;
    }();
    return dir;
}

int free_port() {
    // The server listens on P and a test's peer may serve on P + 1: both must
    // be free, or two tests running at once would reach each other's servers.
    int port = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        int next = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool both = port < 65535 && bind(next, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(next);
        close(fd);
        if (both) break;
    }
    return port;
}

// A connection object of the given class connected to a raw socket the
// test holds: the object on one end, the test's descriptor on the other.
struct Pair {
    void *conn = nullptr;
    int fd = -1;
    Pair(bool tcp) {
        kiv::remote_classinit();
        runtime_dir();
        int lfd = -1;
        std::string addr;
        if (tcp) {
            int port = free_port();
            lfd = kiv::os::tcp_listen(port);
            addr = "kivremote://127.0.0.1:" + std::to_string(port);
        } else {
            addr = "pair-" + std::to_string(getpid());
            lfd = kiv::os::lpipe_listen(addr);
        }
        conn = object_new(gensym("nobox"), gensym(tcp ? "tcpconnection" : "namedpipeconnection"));
        EXPECT_EQ(object_method(conn, gensym("connect"), gensym(addr.c_str())), nullptr);
        fd = kiv::os::fd_accept(lfd, 1000);
        kiv::os::fd_close(lfd);
    }
    ~Pair() {
        if (conn) object_free(conn);
        kiv::os::fd_close(fd);
    }
    std::string take(size_t n) {
        std::string s(n, '\0');
        s.resize(size_t(std::max(0l, kiv::os::fd_read_full(fd, s.data(), n))));
        return s;
    }
    void put(const std::string &s) { kiv::os::fd_write_all(fd, s.data(), s.size()); }
    long readline(std::string *line) {
        char *text = nullptr;
        long len = 0;
        long rc = long(intptr_t(object_method(conn, gensym("readline"), &text, &len)));
        line->assign(text ? text : "", text ? size_t(len) : 0);
        if (text) sysmem_freeptr(text);
        return rc;
    }
};

atom L(int64_t v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}
atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}
atom S(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// ---- wire format --------------------------------------------------------------------------------

TEST(RemoteMessage, WritesTheDocumentedBytesAndReadsThemBack) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "local socket");
        Pair p(tcp);
        ASSERT_EQ(kivremote_sendmessage(p.conn, gensym("ping"), 0, nullptr, 0, 0, nullptr), 0);
        EXPECT_EQ(p.take(21), "remote message ping\r\n");

        atom args[4] = {L(7), F(2.0), F(0.25), S("a\"b\\c")};
        ASSERT_EQ(kivremote_sendmessage(p.conn, gensym("set"), 4, args, 1, 3, "xyz"), 0);
        std::string expect = std::string("remote flags 1 content-length 3 message set 7 2. 0.25 \"a\\\"b\\\\c\"") +
                             '\0' + "\r\nxyz\r\n";
        EXPECT_EQ(p.take(expect.size()), expect);

        // Read back: an empty line first, and text in front of "remote " are accepted.
        p.put("\r\njunk " + expect);
        symbol *sel = nullptr;
        long argc = 0, flags = 0, clen = 0;
        atom *argv = nullptr;
        char *content = nullptr;
        ASSERT_EQ(kivremote_readmessage(p.conn, &sel, &argc, &argv, &flags, &clen, &content), 0);
        EXPECT_STREQ(sel->name, "set");
        ASSERT_EQ(argc, 4);
        EXPECT_EQ(atom_gettype(argv), atomtype_long);
        EXPECT_EQ(atom_getlong(argv), 7);
        EXPECT_EQ(atom_gettype(argv + 1), atomtype_float);
        EXPECT_EQ(atom_getfloat(argv + 1), 2.0);
        EXPECT_EQ(atom_getfloat(argv + 2), 0.25);
        EXPECT_STREQ(atom_getsym(argv + 3)->name, "a\"b\\c");
        EXPECT_EQ(flags, 1);
        ASSERT_EQ(clen, 3);
        EXPECT_EQ(std::string(content, 3), "xyz");
        sysmem_freeptr(argv);
        sysmem_freeptr(content);
    }
}

TEST(RemoteMessage, RefusesBadContentAndHeaders) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"content shorter than its length, then close", "remote content-length 10 message x\r\nabcd"},
        {"negative length", "remote content-length -5 message x\r\n"},
        {"100 MiB", "remote content-length 104857600 message x\r\n"},
        {"no remote", "message x\r\n"},
        {"no message", "remote flags 1 mess x\r\n"},
        {"flags without space", "remote flags 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pair p(false);
        p.put(c.bytes);
        shutdown(p.fd, SHUT_WR);
        symbol *sel = nullptr;
        long clen = 0;
        char *content = nullptr;
        EXPECT_EQ(kivremote_readmessage(p.conn, &sel, nullptr, nullptr, nullptr, &clen, &content), -1);
        EXPECT_EQ(content, nullptr);
        EXPECT_EQ(clen, 0);
    }
}

TEST(RemoteMessage, LongSelectorIsCut) {
    Pair p(true);
    p.put("remote message " + std::string(3000, 's') + "\r\n");
    symbol *sel = nullptr;
    ASSERT_EQ(kivremote_readmessage(p.conn, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::strlen(sel->name), 2047u);
}

// ---- connections --------------------------------------------------------------------------------

TEST(RemoteConnection, ReadsLinesWithinBounds) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "local socket");
        Pair p(tcp);
        std::string line;
        p.put("abc\r\n");
        EXPECT_EQ(p.readline(&line), 0);
        EXPECT_EQ(line, "abc");
        p.put(std::string("a\0b\n", 4));
        EXPECT_EQ(p.readline(&line), 0);
        EXPECT_EQ(line, std::string("a\0b", 3));
        // A line longer than one read, with a CR inside, and the next line in the same write.
        p.put(std::string(5000, 'y') + "\r" + std::string(5000, 'z') + "\r\ntail\n");
        EXPECT_EQ(p.readline(&line), 0);
        EXPECT_EQ(line, std::string(5000, 'y') + std::string(5000, 'z'));
        EXPECT_EQ(p.readline(&line), 0);
        EXPECT_EQ(line, "tail");
        std::thread writer([&] { p.put(std::string(2u << 20, 'x')); });
        EXPECT_EQ(p.readline(&line), -1);
        EXPECT_LE(line.size(), kiv::kRemoteMaxLine);
        kiv::os::fd_shutdown(p.fd);
        writer.join();
    }
}

TEST(RemoteConnection, RefusesBadAddresses) {
    kiv::remote_classinit();
    runtime_dir();
    struct Case {
        const char *cls;
        const char *addr;
    };
    for (const Case &c : std::vector<Case>{{"tcpconnection", "kivremote://127.0.0.1"},
                                           {"tcpconnection", "127.0.0.1"},
                                           {"tcpconnection", "kivremote://10.1.2.3:80"},
                                           {"namedpipeconnection", "a/b"},
                                           {"namedpipeconnection", "../x"},
                                           {"namedpipeconnection", "nobody-listens"}}) {
        SCOPED_TRACE(c.addr);
        void *conn = object_new(gensym("nobox"), gensym(c.cls));
        EXPECT_EQ(long(intptr_t(object_method(conn, gensym("connect"), gensym(c.addr)))), -1);
        EXPECT_EQ(long(intptr_t(object_method(conn, gensym("isconnected")))), 0);
        object_free(conn);
    }
    // A TCP listener takes a port, never a name.
    void *conn = object_new(gensym("nobox"), gensym("tcpconnection"));
    atom args[2] = {S("foo"), {}};
    atom_setobj(args + 1, conn);
    atom rv;
    object_method_typed(conn, gensym("startlistening"), 2, args, &rv);
    object_free(conn);
}

TEST(RemoteConnection, LocalSocketFolderIsPrivate) {
    runtime_dir();
    int fd = kiv::os::lpipe_listen("private-check");
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(stat((kiv::os::ipc_folder()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((kiv::os::ipc_folder() + "/private-check").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    kiv::os::fd_close(fd);
}

// ---- the server, driven by a second process ---------------------------------------------------

struct Probe {
    object_header ob;
    int64_t value;
};
class_record *g_probe_class = nullptr;
int g_probe_frees = 0;
int g_probe_news = 0;

void *probe_new() {
    g_probe_news++;
    auto *x = static_cast<Probe *>(object_alloc(g_probe_class));
    if (x) x->value = 0;
    return x;
}
void probe_free(Probe *) { g_probe_frees++; }
long probe_add(Probe *x, symbol *, long argc, atom *argv, atom *rv) {
    for (long i = 0; i < argc; i++) x->value += atom_getlong(argv + i);
    atom_setlong(rv, x->value);
    return 0;
}
void *probe_text(Probe *, symbol *, long, atom *, atom *rv) {
    void *s = object_new(gensym("nobox"), gensym("string"), "blob text");
    atom_setobj(rv, s);
    return nullptr;
}

void probe_classinit() {
    if (g_probe_class) return;
    g_probe_class = class_new("remoteprobe", kiv::as_method(&probe_new), kiv::as_method(&probe_free),
                              long(sizeof(Probe)), nullptr, 0);
    class_addmethod(g_probe_class, kiv::as_method(&probe_add), "add", atomtype_gimmeback, 0);
    class_addmethod(g_probe_class, kiv::as_method(&probe_text), "text", atomtype_gimmeback, 0);
    class_addattr(g_probe_class, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr,
                                                 long(offsetof(Probe, value))));
    class_register(gensym("nobox"), g_probe_class);
}

// The peer process: commands on its standard input, answers on its output.
// While waiting for an answer this thread serves the server's requests, as
// the main thread does in the program.
class Peer {
public:
    Peer() {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const char *prog = KIV_TEST_PROGRAM;
        char *argv[] = {const_cast<char *>(prog), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, prog, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Peer() {
        close(to_);
        int status = 0;
        for (int i = 0; pid_ > 0 && i < 500 && waitpid(pid_, &status, WNOHANG) == 0; i++) pump(10);
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(from_);
    }
    // Sends one command and answers the peer's reply line ("<timeout>" after 5 s).
    std::string ask(const std::string &command) {
        std::string c = command + "\n";
        kiv::os::fd_write_all(to_, c.data(), c.size());
        std::string line;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p {from_, POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                char ch;
                if (read(from_, &ch, 1) != 1) return gone();
                if (ch == '\n') return line;
                line += ch;
            } else {
                pump(0);
            }
        }
        return "<timeout>";
    }
    // The answer when the peer's output ends: how the peer process ended.
    std::string gone() {
        int status = 0;
        pid_t r = 0;
        for (int i = 0; i < 500 && (r = waitpid(pid_, &status, WNOHANG)) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r != pid_) return "<gone>";
        pid_ = 0;
        if (WIFSIGNALED(status)) return "<gone: signal " + std::to_string(WTERMSIG(status)) + ">";
        return "<gone: exit " + std::to_string(WEXITSTATUS(status)) + ">";
    }
    static void pump(int ms) {
        kiv::sched_runqueue();
        kivserver_serviceconnections(0);
        if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

class RemoteServer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        runtime_dir();
        probe_classinit();
        void *server = kiv::kivserver_create();
        ASSERT_NE(server, nullptr);
        server_ = server;
        if (GetParam()) {
            port_ = free_port();
            atom p = L(port_);
            kiv::kivserver_start(server, 1, &p);
            url_ = "kivremote://127.0.0.1:" + std::to_string(port_);
        } else {
            atom s = S("foo");
            kiv::kivserver_start(server, 1, &s);
            url_ = "kfl64_813_LS";
        }
        Peer::pump(0);  // the listener starts from the main queue
    }
    void TearDown() override { kiv::kivserver_destroy(); }
    void *server_ = nullptr;
    int port_ = 0;
    std::string url_;
};

// The server's "startparam" attribute says what it was started with: its
// port, or the name of its local socket.
TEST_P(RemoteServer, ItsStartParameterIsAnAttribute) {
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(server_, gensym("startparam"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 1);
    if (GetParam())
        EXPECT_EQ(atom_getlong(av), port_);
    else
        EXPECT_EQ(atom_getsym(av), gensym("kfl64_813"));
    sysmem_freeptr(av);
}

TEST_P(RemoteServer, ServesObjectsToAnotherProcess) {
    if (GetParam()) {
        EXPECT_STREQ(kivserver_getremoteurl()->name, ("kivremote://127.0.0.1:" + std::to_string(port_ + 1)).c_str());
        struct stat st {};
        ASSERT_EQ(stat(kiv::remote_tokenfile(port_).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
        EXPECT_STREQ(kivserver_getremoteurl()->name, "kfl64_813");
    }
    Peer peer;
    g_probe_frees = 0;
    std::string made = peer.ask("new " + url_ + " nobox remoteprobe");
    ASSERT_NE(made, "0");
    EXPECT_EQ(peer.ask("call " + made + " add 2 3"), "0 5");
    EXPECT_EQ(peer.ask("set " + made + " value 40"), "0");
    EXPECT_EQ(peer.ask("attr " + made + " value"), "0 40");
    EXPECT_EQ(peer.ask("call " + made + " text"), "0 <object>");  // rebuilt from its blob on the peer

    // A named object: two gets give two ids; freeing them leaves the object.
    void *named = probe_new();
    gensym("remoteprobe-named")->thing = named;
    std::string a = peer.ask("get " + url_ + " remoteprobe-named");
    std::string b = peer.ask("get " + url_ + " remoteprobe-named");
    EXPECT_NE(a, "0");
    EXPECT_NE(a, b);
    EXPECT_EQ(peer.ask("free " + a), "0");
    EXPECT_EQ(peer.ask("call " + b + " add 1"), "0 1");
    EXPECT_EQ(g_probe_frees, 0);
    EXPECT_EQ(peer.ask("free " + made), "0");
    EXPECT_EQ(g_probe_frees, 1);  // the object the server made is freed with its id
    EXPECT_EQ(peer.ask("get " + url_ + " nothing-bound-here"), "0");
    EXPECT_EQ(peer.ask("new " + url_ + " nobox no-such-class"), "0");
    gensym("remoteprobe-named")->thing = nullptr;
    object_free(named);
}

TEST_P(RemoteServer, AnswersUnknownAndRefusedRequests) {
    Peer peer;
    EXPECT_EQ(peer.ask("raw " + url_ + " remote message frobnicate 1\\0"), "remote message frobnicate_response -1|");
    if (!GetParam()) return;
    // Without the token (written raw, past the connection's own token) and
    // with a wrong one nothing is made.
    int before = g_probe_news;
    for (const std::string &header : {std::string("remote message object_new_typed"),
                                      std::string("remote token 00 message object_new_typed")}) {
        int fd = kiv::os::tcp_connect("127.0.0.1", port_, 1000);
        ASSERT_GE(fd, 0);
        std::string msg = header + " \"nobox\" \"remoteprobe\"" + std::string(1, '\0') + "\r\n";
        kiv::os::fd_write_all(fd, msg.data(), msg.size());
        std::string reply;
        char ch;
        while (kiv::os::fd_read_some(fd, &ch, 1, 2000) == 1 && ch != '\n') reply += ch;
        EXPECT_EQ(reply, std::string("remote message object_new_typed_response -1") + '\0' + "\r");
        kiv::os::fd_close(fd);
    }
    Peer::pump(10);
    EXPECT_EQ(g_probe_news, before);
    // The same request with the server's token is served.
    EXPECT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    EXPECT_EQ(g_probe_news, before + 1);
}

// The server ends the connection once its answer is written, without waiting
// for the client to close first. The CR LF behind a request's content is left
// unread in the socket (the content is read by its length); the connection
// still ends plainly, never with a reset where the client looks for its end.
TEST_P(RemoteServer, EndsTheConnectionAfterItsAnswer) {
    int fd = GetParam() ? kiv::os::tcp_connect("127.0.0.1", port_, 1000) : kiv::os::lpipe_connect(url_);
    ASSERT_GE(fd, 0);
    std::string token;
    if (GetParam()) {
        token = kiv::os::read_private_file(kiv::remote_tokenfile(port_), 256);
        while (!token.empty() && token.back() == '\n') token.pop_back();
        token = "token " + token + " ";
    }
    std::string content(10000, 'c');
    std::string msg = "remote content-length 10000 " + token + "message frobnicate 1" + std::string(1, '\0') + "\r\n" +
                      content + "\r\n";
    ASSERT_EQ(kiv::os::fd_write_all(fd, msg.data(), msg.size()), long(msg.size()));
    std::string reply;
    bool ended = false;
    int error = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        Peer::pump(0);
        if (kiv::os::fd_wait_readable(fd, 1) != 1) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            reply.append(buf, size_t(n));
            continue;
        }
        ended = n == 0;
        error = n < 0 ? errno : 0;
        break;
    }
    EXPECT_EQ(reply, std::string("remote message frobnicate_response -1") + '\0' + "\r\n");
    EXPECT_TRUE(ended) << (error ? std::strerror(error) : "no end within 5 s");
    close(fd);
}

// ---- what peers may hold of the server -------------------------------------------------------

long thread_count() {
    FILE *f = std::fopen("/proc/self/status", "r");
    long n = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Threads: %ld", &n) == 1) break;
    if (f) std::fclose(f);
    return n;
}

// The names of the process's threads with how many have each (for failure
// messages: which threads stayed).
std::string thread_names() {
    std::map<std::string, int> names;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    std::string out;
    for (const auto &[name, n] : names) out += name + " x" + std::to_string(n) + "; ";
    return out;
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Waits (serving the main queue) until the server has closed its end of fd:
// true when the end came before the deadline.
bool server_closes(int fd, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        Peer::pump(0);
        if (kiv::os::fd_wait_readable(fd, 10) != 1) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return true;
    }
    return false;
}

// Polls cond (serving the main queue) until it holds or the deadline passes.
template <typename F>
bool pump_until(F cond, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Peer::pump(10);
    }
    return true;
}

class RemoteServerLimits : public RemoteServer {
protected:
    int open_raw() {
        return GetParam() ? kiv::os::tcp_connect("127.0.0.1", port_, 2000) : kiv::os::lpipe_connect(url_);
    }
    std::string token_field() {
        if (!GetParam()) return "";
        std::string t = kiv::os::read_private_file(kiv::remote_tokenfile(port_), 256);
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return "token " + t + " ";
    }
};

// Hundreds of peers that connect and send nothing hold a bounded number of
// the server's threads, for a bounded time, and a peer with the token is
// still answered meanwhile.
TEST_P(RemoteServerLimits, SilentPeersHoldBoundedThreadsAndDoNotKeepOthersOut) {
    Peer peer;
    ASSERT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");  // the server's threads are up
    const long before = thread_count();
    std::vector<int> silent;
    for (int i = 0; i < 300; i++) {
        int fd = open_raw();
        ASSERT_GE(fd, 0) << "connection " << i;
        silent.push_back(fd);
    }
    const long bound = before + kiv::kRemoteMaxServing + 10;
    EXPECT_TRUE(pump_until([&] { return thread_count() <= bound; }, 30))
        << thread_count() << " threads, " << before << " before";
    EXPECT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    EXPECT_LE(thread_count(), bound);
    // The ones still held are ended when their time is up.
    EXPECT_TRUE(server_closes(silent.back(), kiv::kRemoteRequestMs / 1000 + 20));
    for (int fd : silent) close(fd);
    // Each held connection's thread ends once it sees its peer gone; on a
    // loaded machine hundreds of them take a while to be scheduled. What may
    // stay is a few threads of the process's own (timers, a worker pool
    // started meanwhile): far fewer than the connections that came and went.
    EXPECT_TRUE(pump_until([&] { return thread_count() <= before + kiv::kRemoteMaxServing / 2; }, 120))
        << thread_count() << " threads, " << before << " before: " << thread_names();
}

// A process of another user ("nobody") that opens silent connections to the
// server in waves of 300 (held, then closed) until it is told to stop. It
// needs the right to become another user (root); started() says whether it runs.
class OtherUserFlood {
public:
    OtherUserFlood(bool tcp, int port, const std::string &socket_path) {
        if (geteuid() != 0) return;
        int ready[2], stop[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(stop, O_CLOEXEC) != 0) return;
        sockaddr_in in {};
        in.sin_family = AF_INET;
        in.sin_port = htons(uint16_t(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_un un {};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, socket_path.c_str(), sizeof un.sun_path - 1);
        pid_ = fork();
        if (pid_ == 0) {
            // Only system calls from here on: the parent has threads.
            close(ready[0]);
            close(stop[1]);
            const uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
            long opened = 0;
            int fds[300];
            for (int wave = 0; wave < 20; ++wave) {
                int n = 0;
                for (; n < 300; ++n) {
                    fds[n] = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
                    const sockaddr *to = tcp ? reinterpret_cast<const sockaddr *>(&in) : reinterpret_cast<const sockaddr *>(&un);
                    if (connect(fds[n], to, tcp ? sizeof in : sizeof un) == 0) ++opened;
                }
                if (wave == 0 && write(ready[1], &opened, sizeof opened) != sizeof opened) _exit(3);
                pollfd p {stop[0], POLLIN, 0};
                const bool stopped = poll(&p, 1, 0) != 0;
                for (int i = 0; i < n; ++i) close(fds[i]);
                if (stopped) break;
            }
            if (write(ready[1], &opened, sizeof opened) != sizeof opened) _exit(3);
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        ready_ = ready[0];
        stop_ = stop[1];
        if (pid_ < 0) return;
        // The first wave is in: the server has seen 300 of them.
        started_ = read(ready_, &first_, sizeof first_) == sizeof first_;
    }
    ~OtherUserFlood() { finish(); }
    bool started() const { return started_; }
    long first_wave() const { return first_; }
    // Stops the flood: the connections it opened in all (-1 when it failed).
    long finish() {
        if (pid_ <= 0) return -1;
        close(stop_);
        long total = -1;
        if (read(ready_, &total, sizeof total) != sizeof total) total = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        close(ready_);
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? total : -1;
    }

private:
    pid_t pid_ = 0;
    int ready_ = -1, stop_ = -1;
    bool started_ = false;
    long first_ = 0;
};

// Another user's connections are closed before they count against any
// bound: while such a user floods the server with silent connections, a
// peer of this user with the token is answered every time. (The local
// socket lies in a folder closed to other users: they cannot reach it.)
TEST_P(RemoteServerLimits, AnotherUsersFloodKeepsNoPeerOut) {
    Peer peer;
    ASSERT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    const std::string path = kiv::os::ipc_folder() + "/" + url_;
    OtherUserFlood flood(GetParam(), port_, path);
    if (!flood.started()) GTEST_SKIP() << "this process cannot run a process as the user nobody (it needs root)";
    if (GetParam()) EXPECT_EQ(flood.first_wave(), 300);
    else EXPECT_EQ(flood.first_wave(), 0) << "another user reached the local socket";
    int answered = 0;
    for (int i = 0; i < 100; i++)
        if (peer.ask("new " + url_ + " nobox remoteprobe") != "0") ++answered;
    const long total = flood.finish();
    EXPECT_EQ(answered, 100);
    if (GetParam()) EXPECT_GT(total, 300) << "the flood went on while the requests were sent";
}

// A request that announces more content than it sends holds only what it
// sent, and only until its time is up; one that announces too much, or
// whose line is too long, is closed unread.
TEST_P(RemoteServerLimits, HalfSentAndOversizedRequestsAreBoundedAndFreed) {
    Peer peer;
    ASSERT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    const size_t heap_before = heap_in_use();
    std::vector<int> half;
    for (int i = 0; i < 3; i++) {
        int fd = open_raw();
        ASSERT_GE(fd, 0);
        std::string msg = "remote content-length " + std::to_string(kiv::kRemoteMaxContent) + " " + token_field() +
                          "message frobnicate" + std::string(1, '\0') + "\r\n" + std::string(1000, 'c');
        ASSERT_EQ(kiv::os::fd_write_all(fd, msg.data(), msg.size()), long(msg.size()));
        half.push_back(fd);
    }
    EXPECT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    EXPECT_LT(heap_in_use(), heap_before + (16u << 20)) << "3 half-sent requests hold the content they announced";
    for (int fd : half) {
        EXPECT_TRUE(server_closes(fd, kiv::kRemoteRequestMs / 1000 + 20));
        close(fd);
    }

    const std::string too_much = "remote content-length " + std::to_string(kiv::kRemoteMaxContent + 1) + " " +
                                 token_field() + "message frobnicate\r\n";
    const std::string too_long = "remote " + token_field() + "message frobnicate " +
                                 std::string(kiv::kRemoteMaxLine + 16, 'x') + "\r\n";
    for (const std::string *msg : {&too_much, &too_long}) {
        int fd = open_raw();
        ASSERT_GE(fd, 0);
        kiv::os::fd_write_all(fd, msg->data(), msg->size());
        EXPECT_TRUE(server_closes(fd, 20));
        close(fd);
    }
    EXPECT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
}

// A request without the server's token is refused before its selector,
// arguments or content are taken in: nothing of it stays behind.
TEST_P(RemoteServerLimits, RequestsWithoutTheTokenLeaveNothingBehind) {
    if (!GetParam()) GTEST_SKIP() << "a local socket admits this user's peers without a token";
    Peer peer;
    ASSERT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
    const int64_t symbols_before = symboltable_count();
    const size_t heap_before = heap_in_use();
    for (int i = 0; i < 20; i++) {
        int fd = open_raw();
        ASSERT_GE(fd, 0);
        std::string n = std::to_string(i) + "-" + std::to_string(getpid());
        std::string msg = "remote content-length 1000000 token 00 message unheard-" + n + " a-" + n + " b-" + n +
                          " c-" + n + std::string(1, '\0') + "\r\n" + std::string(1000000, 'c') + "\r\n";
        kiv::os::fd_write_all(fd, msg.data(), msg.size());
        EXPECT_TRUE(server_closes(fd, 20));
        close(fd);
    }
    EXPECT_LT(symboltable_count() - symbols_before, 10);
    EXPECT_LT(heap_in_use(), heap_before + (4u << 20));
    EXPECT_NE(peer.ask("new " + url_ + " nobox remoteprobe"), "0");
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteServerLimits, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Tcp" : "LocalSocket"; });

// A peer that takes the request and never answers holds the main thread (and
// with it every window) for kRemoteMainReadMs at most; the call fails.
TEST(RemoteClient, MainThreadReadGivesUpOnAPeerThatNeverAnswers) {
    kiv::remote_classinit();
    runtime_dir();
    int port = free_port();
    int listener = kiv::os::tcp_listen(port);  // never accepts: the request waits in its queue
    ASSERT_GE(listener, 0);
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // Without a deadline the read would wait for ever: the listener goes after
    // a while so that the test ends either way.
    std::thread guard([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, std::chrono::milliseconds(kiv::kRemoteMainReadMs * 4), [&] { return finished; });
        kiv::os::fd_close(listener);
    });
    std::string url = "kivremote://127.0.0.1:" + std::to_string(port);
    auto start = std::chrono::steady_clock::now();
    remoteobject *r = remote_object_get(url.c_str(), gensym("anything"));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    {
        std::lock_guard<std::mutex> lk(m);
        finished = true;
    }
    cv.notify_all();
    guard.join();
    EXPECT_EQ(r, nullptr);
    EXPECT_LT(took.count(), kiv::kRemoteMainReadMs + 2000);
    EXPECT_GE(took.count(), kiv::kRemoteMainReadMs - 100);
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteServer, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Tcp" : "LocalSocket"; });

// The peer mirrors this search path: it serves its own server on P + 1 and
// makes a mirror here that names its recorder.
TEST(RemotePathMirror, AnnouncesLocalRootsAndTakesThePeersSilently) {
    runtime_dir();
    int port = free_port();
    void *server = kiv::kivserver_create();
    atom p = L(port);
    kiv::kivserver_start(server, 1, &p);
    Peer::pump(0);
    std::string url = "kivremote://127.0.0.1:" + std::to_string(port);
    char a_templ[] = "/tmp/kivmirrorA-XXXXXX", b_templ[] = "/tmp/kivmirrorB-XXXXXX";
    std::string a = mkdtemp(a_templ), b = mkdtemp(b_templ);
    mkdir((a + "/sub").c_str(), 0700);
    {
        Peer peer;
        ASSERT_EQ(peer.ask("serve " + std::to_string(port + 1)), "0");
        std::string mirror = peer.ask("new " + url + " nobox remotekivpathsync peerrecorder");
        ASSERT_NE(mirror, "0");
        ASSERT_NE(kiv::remotepathsync_current(), nullptr);

        short a_id = 0;
        char leaf[PATH_NAME_MAX] = {0};
        ASSERT_EQ(path_frompathname(a.c_str(), &a_id, leaf), 0);
        path_build(kiv::pathlist_search(), a_id, 1);  // announced once, its subfolder not
        EXPECT_EQ(peer.ask("call " + mirror + " addpath " + b), "0 \"<unknown>\"");  // not announced back
        // The announcements travel over their own connection to the peer's
        // server: its log is read until they have come (or a few seconds pass).
        auto log_when = [&](const std::string &want) {
            std::string got;
            for (int i = 0; i < 300 && (got = peer.ask("log")) != want; ++i) Peer::pump(10);
            return got;
        };
        EXPECT_EQ(log_when("addpath \"" + a + "\" 1"), "addpath \"" + a + "\" 1");

        atom rv;
        object_method_typed(kiv::remotepathsync_current(), gensym("getallpaths"), 0, nullptr, &rv);
        auto *list = static_cast<atomarray *>(atom_getobj(&rv));
        long n = 0;
        atom *items = nullptr;
        atomarray_getatoms(list, &n, &items);
        ASSERT_GE(n, 4);
        EXPECT_STREQ(atom_getsym(items + n - 4)->name, a.c_str());
        EXPECT_EQ(atom_getlong(items + n - 3), 1);
        EXPECT_STREQ(atom_getsym(items + n - 2)->name, b.c_str());
        EXPECT_EQ(atom_getlong(items + n - 1), 0);
        object_free(list);

        path_removefromlist(kiv::pathlist_search(), a_id);
        const std::string both = "addpath \"" + a + "\" 1 | removepath \"" + a + "\" 0";
        EXPECT_EQ(log_when(both), both);
        EXPECT_EQ(peer.ask("call " + mirror + " removepath " + b), "0 \"<unknown>\"");
        EXPECT_EQ(peer.ask("free " + mirror), "0");
    }
    EXPECT_EQ(kiv::remotepathsync_current(), nullptr);
    kiv::kivserver_destroy();
    std::system(("rm -rf '" + a + "' '" + b + "'").c_str());
}

TEST(RemoteServerStart, CommandLineStartsTheServer) {
    runtime_dir();
    kiv::remote_setcommandline("kiv /sms 5200");
    symbol *url = kivserver_getremoteurl();
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->name, "kivremote://127.0.0.1:5201");
    kiv::kivserver_destroy();
    kiv::remote_setcommandline("");
    EXPECT_EQ(kivserver_getremoteurl(), nullptr);
}

}  // namespace
