// Tests of who a loopback TCP peer is (a connection this user opened is its
// own, one opened by another user is not, also among many other sockets), and
// of writes to a pipe whose reader has gone.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "os/ipc.h"

namespace {

using namespace kiv::os;

// A loopback listener on a free port of its own.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        for (int p = 42000 + int(getpid() % 2000); p < 65000 && fd < 0; p += 7) {
            fd = tcp_listen(p);
            if (fd >= 0) port = p;
        }
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

TEST(OsTcpPeerTest, ThisUsersConnectionIsItsOwnAmongManySockets) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    // Many other connections of this user stand in the machine's tables.
    std::vector<int> held;
    for (int i = 0; i < 400; ++i) {
        int c = tcp_connect("127.0.0.1", l.port, 2000);
        ASSERT_GE(c, 0);
        held.push_back(c);
        int s = fd_accept(l.fd, 2000);
        ASSERT_GE(s, 0);
        held.push_back(s);
    }
    int c = tcp_connect("127.0.0.1", l.port, 2000);
    ASSERT_GE(c, 0);
    int s = fd_accept(l.fd, 2000);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(tcp_peer_is_loopback(s));
    EXPECT_TRUE(tcp_peer_is_self(s));
    // The client's end looks at the server's end, which this user owns too.
    EXPECT_TRUE(tcp_peer_is_self(c));
    close(c);
    close(s);
    for (int fd : held) close(fd);
}

TEST(OsTcpPeerTest, AnotherUsersConnectionIsNotThisUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "running a process as the user nobody needs root";
    Listener l;
    ASSERT_GE(l.fd, 0);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(done[1]);
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        int c = tcp_connect("127.0.0.1", l.port, 2000);
        if (c < 0) _exit(3);
        char b;
        if (read(done[0], &b, 1) < 0) _exit(4);  // held open until the server has looked
        _exit(0);
    }
    close(done[0]);
    int s = fd_accept(l.fd, 5000);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(tcp_peer_is_loopback(s));
    EXPECT_FALSE(tcp_peer_is_self(s));
    close(done[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(s);
}

// A write to a pipe whose reader has gone fails; it does not end the process
// by SIGPIPE (whose default action is to end it), and leaves no signal pending.
TEST(OsWriteAllTest, APipeWithoutReaderFailsWithoutSigpipe) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    const char data[] = "to no one";
    EXPECT_EQ(fd_write_all(p[1], data, sizeof data), -1);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    close(p[1]);
}

}  // namespace
