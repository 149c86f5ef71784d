// Round trips of the remote-object protocol against plain echoes between the
// same two threads: object_method_typed (one integer each way) through the
// local object server over loopback TCP and over a local socket, and an echo
// that connects, writes a line, reads a line and closes, on each transport.
// The client runs on its own thread; the main thread serves the requests, as
// in the program. Aim: the remote call within 2x of its echo.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "os/ipc.h"
#include "platform/remote.h"

namespace {

constexpr int kCalls = 200;

struct Adder {
    object_header ob;
    int64_t sum;
};
long adder_add(Adder *x, symbol *, long argc, atom *argv, atom *rv) {
    if (argc > 0) x->sum += atom_getlong(argv);
    atom_setlong(rv, x->sum);
    return 0;
}
void *adder_new() {
    static class_record *c = [] {
        class_record *k = class_new("benchadder", nullptr, nullptr, long(sizeof(Adder)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&adder_add), "add", atomtype_gimmeback, 0);
        return k;
    }();
    auto *x = static_cast<Adder *>(object_alloc(c));
    x->sum = 0;
    return x;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// This thread stands for the program's main thread: it sleeps in its event
// wait until woken, as the event handler's is by a queue service asked for
// from another thread (the server sets its queue element when a request is
// in), then runs the main queue, where the server serves its requests.
std::mutex g_wakelock;
std::condition_variable g_wakeup;
bool g_woken = false;
void wake_main() {
    {
        std::lock_guard<std::mutex> hold(g_wakelock);
        g_woken = true;
    }
    g_wakeup.notify_one();
}

void setup_runtime() {
    static bool done = [] {
        char templ[] = "/tmp/kivbench-XXXXXX";
        setenv("XDG_RUNTIME_DIR", mkdtemp(templ), 1);
        kiv::remote_classinit();
        kiv::main_thread_waker().wake_queue = wake_main;
        gensym("benchadder-obj")->thing = adder_new();
        return true;
    }();
    (void)done;
}

// Runs fn (kCalls round trips) on a client thread while this thread serves.
template <class F>
double timed(F fn) {
    std::atomic<bool> done {false};
    auto start = std::chrono::steady_clock::now();
    std::thread client([&] {
        fn();
        done = true;
        wake_main();
    });
    while (!done) {
        {
            std::unique_lock<std::mutex> hold(g_wakelock);
            g_wakeup.wait(hold, [] { return g_woken; });
            g_woken = false;
        }
        kiv::sched_runqueue();
    }
    client.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void remote_calls(benchmark::State &state, bool tcp) {
    setup_runtime();
    void *server = kiv::kivserver_create();
    int port = free_port();
    atom param;
    if (tcp)
        atom_setlong(&param, port);
    else
        atom_setsym(&param, gensym("local"));
    kiv::kivserver_start(server, 1, &param);
    kiv::sched_runqueue();
    std::string url = tcp ? "kivremote://127.0.0.1:" + std::to_string(port) : "kfl64_813_LS";
    remoteobject *r = remote_object_get(url.c_str(), gensym("benchadder-obj"));
    if (!r) {
        // The first request arrives before the listener is up only when the queue is slow.
        kiv::sched_runqueue();
    }
    for (auto _ : state) {
        double secs = timed([&] {
            remoteobject *proxy = remote_object_get(url.c_str(), gensym("benchadder-obj"));
            atom one;
            atom_setlong(&one, 1);
            for (int i = 0; i < kCalls && proxy; i++) {
                atom rv;
                remote_object_method_typed(proxy, gensym("add"), 1, &one, &rv);
            }
            if (proxy) object_free(proxy);
        });
        state.SetIterationTime(secs / kCalls);
    }
    if (r) object_free(r);
    kiv::kivserver_destroy();
}

// The plain echo: a thread that accepts, reads a line, writes it back and closes.
void echo_calls(benchmark::State &state, bool tcp) {
    setup_runtime();
    int port = free_port();
    int lfd = tcp ? kiv::os::tcp_listen(port) : kiv::os::lpipe_listen("benchecho");
    std::atomic<bool> stop {false};
    std::thread server([&] {
        while (!stop) {
            int fd = kiv::os::fd_accept(lfd, 50);
            if (fd < 0) continue;
            char buf[256];
            std::string line;
            long n;
            while (line.find('\n') == std::string::npos && (n = kiv::os::fd_read_some(fd, buf, sizeof buf, -1)) > 0)
                line.append(buf, size_t(n));
            kiv::os::fd_write_all(fd, line.data(), line.size());
            kiv::os::fd_close(fd);
        }
    });
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::thread client([&] {
            for (int i = 0; i < kCalls; i++) {
                int fd = tcp ? kiv::os::tcp_connect("127.0.0.1", port, 1000) : kiv::os::lpipe_connect("benchecho");
                kiv::os::fd_write_all(fd, "1\n", 2);
                char buf[8];
                kiv::os::fd_read_some(fd, buf, sizeof buf, -1);
                kiv::os::fd_close(fd);
            }
        });
        client.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               kCalls);
    }
    stop = true;
    server.join();
    kiv::os::fd_close(lfd);
}

void BM_RemoteMethodTcp(benchmark::State &s) { remote_calls(s, true); }
void BM_EchoTcp(benchmark::State &s) { echo_calls(s, true); }
void BM_RemoteMethodLocalSocket(benchmark::State &s) { remote_calls(s, false); }
void BM_EchoLocalSocket(benchmark::State &s) { echo_calls(s, false); }

BENCHMARK(BM_RemoteMethodTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_EchoTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_RemoteMethodLocalSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_EchoLocalSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
