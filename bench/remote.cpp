// Round trips of the remote-object protocol against plain echoes from the
// same client thread: object_method_typed (one integer each way) through the
// local object server over loopback TCP and over a local socket, and an echo
// that connects, writes a line, reads a line and closes, on each transport,
// measured in alternating blocks. The client runs on its own thread; the main
// thread serves the requests, as in the program. Aim: the remote call within
// 2x of its echo (the "ratio" counter).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The local object server, started on one transport for the benchmark's run.
struct RemoteServer {
    std::string url;
    explicit RemoteServer(bool tcp) {
        setup_runtime();
        kiv::kivserver_create();
        int port = free_port();
        atom param;
        if (tcp)
            atom_setlong(&param, port);
        else
            atom_setsym(&param, gensym("local"));
        kiv::kivserver_start(kiv::kivserver_current(), 1, &param);
        kiv::sched_runqueue();  // the listener starts from the queue
        url = tcp ? "kivremote://127.0.0.1:" + std::to_string(port) : "kfl64_813_LS";
    }
    ~RemoteServer() { kiv::kivserver_destroy(); }
};

// The plain echo: a thread that accepts, reads a line, writes it back and closes.
struct EchoServer {
    bool tcp;
    int port = free_port();
    int lfd;
    std::atomic<bool> stop {false};
    std::thread server;
    explicit EchoServer(bool over_tcp)
        : tcp(over_tcp), lfd(tcp ? kiv::os::tcp_listen(port) : kiv::os::lpipe_listen("benchecho")) {
        server = std::thread([this] {
            while (!stop) {
                int fd = kiv::os::fd_accept(lfd, 50);
                if (fd < 0) continue;
                char buf[256];
                std::string line;
                long n;
                while (line.find('\n') == std::string::npos &&
                       (n = kiv::os::fd_read_some(fd, buf, sizeof buf, -1)) > 0)
                    line.append(buf, size_t(n));
                kiv::os::fd_write_all(fd, line.data(), line.size());
                kiv::os::fd_close(fd);
            }
        });
    }
    ~EchoServer() {
        stop = true;
        server.join();
        kiv::os::fd_close(lfd);
    }
    // One round trip: connects, writes a line, reads the answer, closes.
    void call() const {
        int fd = tcp ? kiv::os::tcp_connect("127.0.0.1", port, 1000) : kiv::os::lpipe_connect("benchecho");
        kiv::os::fd_write_all(fd, "1\n", 2);
        char buf[8];
        kiv::os::fd_read_some(fd, buf, sizeof buf, -1);
        kiv::os::fd_close(fd);
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration alternates blocks of remote calls and echoes (kCalls of
// each in all), so that a change in the machine's load falls on both alike.
// The iteration's time is the remote call's; the counters give both means and
// their ratio ("ratio"), and the ratio of the median single calls
// ("median_ratio"), which a burst of other work on the machine moves less.
void remote_against_echo(benchmark::State &state, bool tcp) {
    constexpr int kBlock = 10;
    RemoteServer remote(tcp);
    EchoServer echo(tcp);
    // One pass of each first, untimed: the server's connection threads start
    // and memory is first touched here rather than in the first iteration.
    timed([&] {
        remoteobject *proxy = remote_object_get(remote.url.c_str(), gensym("benchadder-obj"));
        atom one;
        atom_setlong(&one, 1);
        for (int i = 0; i < kCalls && proxy; i++) {
            atom rv;
            remote_object_method_typed(proxy, gensym("add"), 1, &one, &rv);
            echo.call();
        }
        if (proxy) object_free(proxy);
    });
    double remote_total = 0, echo_total = 0, ratio_total = 0;
    std::vector<double> remote_calls, echo_calls;
    remote_calls.reserve(size_t(kCalls) * 64);
    echo_calls.reserve(size_t(kCalls) * 64);
    for (auto _ : state) {
        double remote_secs = 0, echo_secs = 0;
        timed([&] {
            remoteobject *proxy = remote_object_get(remote.url.c_str(), gensym("benchadder-obj"));
            atom one;
            atom_setlong(&one, 1);
            for (int done = 0; done < kCalls && proxy; done += kBlock) {
                for (int i = 0; i < kBlock; i++) {
                    auto start = std::chrono::steady_clock::now();
                    atom rv;
                    remote_object_method_typed(proxy, gensym("add"), 1, &one, &rv);
                    remote_calls.push_back(seconds_since(start));
                    remote_secs += remote_calls.back();
                }
                for (int i = 0; i < kBlock; i++) {
                    auto start = std::chrono::steady_clock::now();
                    echo.call();
                    echo_calls.push_back(seconds_since(start));
                    echo_secs += echo_calls.back();
                }
            }
            if (proxy) object_free(proxy);
        });
        state.SetIterationTime(remote_secs / kCalls);
        remote_total += remote_secs;
        echo_total += echo_secs;
        ratio_total += echo_secs > 0 ? remote_secs / echo_secs : 0;
    }
    double n = double(state.iterations());
    state.counters["remote_us"] = remote_total / n / kCalls * 1e6;
    state.counters["echo_us"] = echo_total / n / kCalls * 1e6;
    state.counters["ratio"] = ratio_total / n;
    auto median = [](std::vector<double> &v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double echo_median = median(echo_calls);
    state.counters["median_ratio"] = echo_median > 0 ? median(remote_calls) / echo_median : 0;
}

void BM_RemoteMethodTcp(benchmark::State &s) { remote_against_echo(s, true); }
void BM_RemoteMethodLocalSocket(benchmark::State &s) { remote_against_echo(s, false); }

BENCHMARK(BM_RemoteMethodTcp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_RemoteMethodLocalSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
