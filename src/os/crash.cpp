// Crash reports written from a signal handler. The handler runs on an
// alternate stack, writes one text report with async-signal-safe calls only
// (open, write, read, mkdir, clock_gettime and the unwinder prepared at
// installation), then restores the signal's default action so that the
// process ends exactly as it would have without the report.
#include "os/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "os/fs.h"

// The build sets the identifier from the source's commit.
#ifndef KIV_BUILD_ID
#define KIV_BUILD_ID "0000000"
#endif

namespace kiv::os {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char *kMakerFolder = "Tessel '31";
constexpr const char *kLogsFolder = "Logs";

std::atomic<int> g_written{0};
char g_prefix[32] = "Kiv";
char g_maker[2048] = "";   // ".../Tessel '31"
char g_folder[2048] = "";  // ".../Tessel '31/Logs"

// Local time without the time-zone code: the zone offsets from the
// installation on, one entry per change, found by sampling each day of the
// coming 400 days and bisecting to the second of the change.
struct ZoneSpan {
    int64_t from;    // first second (since 1970, UTC) of this offset
    int64_t offset;  // seconds east of UTC
};
constexpr int kMaxSpans = 16;
ZoneSpan g_spans[kMaxSpans];
int g_span_count = 0;

int64_t offset_at(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

void prepare_zones() {
    tzset();
    time_t now = std::time(nullptr);
    g_span_count = 0;
    g_spans[g_span_count++] = {INT64_MIN, offset_at(now)};
    constexpr time_t kDay = 86400;
    time_t previous = now;
    for (int d = 1; d <= 400 && g_span_count < kMaxSpans; ++d) {
        time_t t = now + d * kDay;
        int64_t off = offset_at(t);
        if (off == g_spans[g_span_count - 1].offset) {
            previous = t;
            continue;
        }
        // The first second of the new offset lies in (previous, t].
        time_t lo = previous, hi = t;
        while (hi - lo > 1) {
            time_t mid = lo + (hi - lo) / 2;
            if (offset_at(mid) == off)
                hi = mid;
            else
                lo = mid;
        }
        g_spans[g_span_count++] = {int64_t(hi), off};
        previous = t;
    }
}

int64_t local_offset(int64_t utc) {
    int64_t off = g_span_count ? g_spans[0].offset : 0;
    for (int i = 1; i < g_span_count && g_spans[i].from <= utc; ++i) off = g_spans[i].offset;
    return off;
}

struct Civil {
    int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_seconds(int64_t s) {
    int64_t days = s / 86400, rem = s % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    Civil c;
    c.year = int(y + (m <= 2));
    c.month = int(m);
    c.day = int(d);
    c.hour = int(rem / 3600);
    c.minute = int(rem % 3600 / 60);
    c.second = int(rem % 60);
    return c;
}

// ---- text without the C library's formatting ----
struct Out {
    char *buf;
    size_t size;
    size_t len = 0;
    void ch(char c) {
        if (len + 1 < size) buf[len++] = c;
        buf[len] = 0;
    }
    void str(const char *s) {
        while (s && *s) ch(*s++);
    }
    void dec(int64_t v, int width = 0) {
        char tmp[24];
        int n = 0;
        bool neg = v < 0;
        uint64_t u = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        do {
            tmp[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        while (n < width) tmp[n++] = '0';
        if (neg) ch('-');
        while (n) ch(tmp[--n]);
    }
    void hex(uint64_t v, int digits = 16) {
        str("0x");
        for (int i = digits - 1; i >= 0; --i) ch("0123456789abcdef"[(v >> (i * 4)) & 15]);
    }
};

// Writes everything, retrying after interruptions; gives up on an error.
void write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

struct Report {
    explicit Report(int f) : fd(f) { buf[0] = 0; }
    int fd;
    char buf[512];
    Out line{buf, sizeof buf};
    void flush() {
        write_all(fd, buf, line.len);
        line.len = 0;
        buf[0] = 0;
    }
    Out &out() {
        if (line.len > 384) flush();
        return line;
    }
};

const char *signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "signal";
    }
}

void write_registers(Report &r, void *context) {
    r.out().str("registers:\n");
    if (!context) {
        r.out().str("  (no context)\n");
        return;
    }
#if defined(__x86_64__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    static const struct {
        const char *name;
        int index;
    } kRegs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},  {"rsi", REG_RSI},
                 {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},    {"r9", REG_R9},
                 {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},  {"r14", REG_R14},
                 {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
                 {"cr2", REG_CR2}};
    for (const auto &reg : kRegs) {
        Out &o = r.out();
        o.str("  ");
        o.str(reg.name);
        o.str(" ");
        o.hex(uint64_t(uc->uc_mcontext.gregs[reg.index]));
        o.ch('\n');
    }
#elif defined(__aarch64__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    for (int i = 0; i < 31; ++i) {
        Out &o = r.out();
        o.str("  x");
        o.dec(i);
        o.str(" ");
        o.hex(uc->uc_mcontext.regs[i]);
        o.ch('\n');
    }
    Out &o = r.out();
    o.str("  sp ");
    o.hex(uc->uc_mcontext.sp);
    o.str("\n  pc ");
    o.hex(uc->uc_mcontext.pc);
    o.str("\n  pstate ");
    o.hex(uc->uc_mcontext.pstate);
    o.ch('\n');
#else
    r.out().str("  (not read on this architecture)\n");
#endif
}

void write_backtrace(Report &r) {
    r.out().str("backtrace:\n");
    void *frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        Out &o = r.out();
        o.str("  #");
        o.dec(i);
        o.str(" ");
        o.hex(uint64_t(reinterpret_cast<uintptr_t>(frames[i])));
        o.ch('\n');
    }
}

// The executable mappings of files ("/proc/self/maps" lines whose permissions
// allow execution and that name a file): enough to place every address of the
// backtrace in its module. Lines longer than the buffer are cut.
void write_modules(Report &r) {
    r.flush();
    r.out().str("modules:\n");
    r.flush();
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[1024];
    char line[512];
    size_t len = 0;
    auto emit = [&] {
        line[len] = 0;
        // Fields: range, permissions, offset, device, inode, name.
        const char *perms = std::strchr(line, ' ');
        const char *name = std::strchr(line, '/');
        if (perms && perms[1] && perms[2] && perms[3] == 'x' && name) {
            write_all(r.fd, "  ", 2);
            write_all(r.fd, line, len);
            write_all(r.fd, "\n", 1);
        }
        len = 0;
    };
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = chunk[i];
            if (c == '\n') {
                emit();
            } else if (len + 1 < sizeof line) {
                line[len++] = c;
            }
        }
    }
    if (len) emit();
    ::close(fd);
}

void on_fault(int sig, siginfo_t *info, void *context) {
    int saved = errno;
    crashreport_filter(sig, info, context);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A signal that was sent (kill, raise, abort) is sent again, now to the
    // default action; it stays pending until the handler returns. A fault is
    // met again when the faulting instruction runs again on return.
    if (!info || info->si_code <= 0) raise(sig);
    errno = saved;
}

void copy_text(char *out, size_t size, const std::string &text) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

const char *crashreport_build_id() { return KIV_BUILD_ID; }

const char *crashreport_folder() { return g_folder; }

void crashreport_localtime(long long seconds, int out[6]) {
    Civil c = civil_from_seconds(int64_t(seconds) + local_offset(int64_t(seconds)));
    out[0] = c.year;
    out[1] = c.month;
    out[2] = c.day;
    out[3] = c.hour;
    out[4] = c.minute;
    out[5] = c.second;
}

void crashreport_filename(char *out, unsigned long size, int year, int month, int day, int hour, int minute,
                          int second) {
    if (!out || !size) return;
    Out o{out, size};
    o.buf[0] = 0;
    o.str(g_prefix);
    o.ch('-');
    o.dec(year);
    o.ch('-');
    o.dec(month, 2);
    o.ch('-');
    o.dec(day, 2);
    o.ch('_');
    o.dec(hour, 2);
    o.ch('-');
    o.dec(minute, 2);
    o.ch('-');
    o.dec(second, 2);
    o.ch('-');
    o.str(crashreport_build_id());
    o.str(".dmp");
}

void crashreport_thread_altstack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    // Kept for the thread's life: a handler may run on it at any time.
    constexpr size_t kSize = 64 * 1024;
    void *mem = std::malloc(kSize);
    if (!mem) return;
    stack_t ss;
    ss.ss_sp = mem;
    ss.ss_size = kSize;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) std::free(mem);
}

void crashreport_install(const char *prefix) {
    g_written.store(0);
    copy_text(g_prefix, sizeof g_prefix, prefix && *prefix ? prefix : "Kiv");

    std::string base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = dirs_profile();
        if (!base.empty()) {
            if (base.back() != '/') base += '/';
            base += ".config";
        }
    }
    if (base.empty()) {
        g_maker[0] = g_folder[0] = 0;
    } else {
        std::string maker = base + "/" + kMakerFolder;
        std::string folder = maker + "/" + kLogsFolder;
        if (folder.size() + 64 < sizeof g_folder) {
            copy_text(g_maker, sizeof g_maker, maker);
            copy_text(g_folder, sizeof g_folder, folder);
        } else {
            g_maker[0] = g_folder[0] = 0;
        }
    }
    prepare_zones();
    // The first call of the unwinder loads its library; the handler must not.
    void *frames[2];
    (void)backtrace(frames, 2);

    crashreport_thread_altstack();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);
}

int crashreport_filter(int sig, siginfo_t *info, void *context) {
    if (g_written.exchange(1) != 0) return 0;
    if (!g_folder[0]) return 0;
    // Only the maker's folder and its "Logs" folder are made; the
    // configuration folder itself must exist.
    ::mkdir(g_maker, 0700);
    ::mkdir(g_folder, 0700);

    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    int64_t local = int64_t(ts.tv_sec) + local_offset(int64_t(ts.tv_sec));
    Civil c = civil_from_seconds(local);

    char path[2048 + 128];
    Out p{path, sizeof path};
    path[0] = 0;
    p.str(g_folder);
    p.ch('/');
    crashreport_filename(path + p.len, sizeof path - p.len, c.year, c.month, c.day, c.hour, c.minute, c.second);

    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 0;
    ::fchmod(fd, 0600);

    Report r{fd};
    {
        Out &o = r.out();
        o.str(g_prefix);
        o.str(" crash report\nbuild: ");
        o.str(crashreport_build_id());
        o.str("\ntime: ");
        o.dec(c.year);
        o.ch('-');
        o.dec(c.month, 2);
        o.ch('-');
        o.dec(c.day, 2);
        o.ch(' ');
        o.dec(c.hour, 2);
        o.ch(':');
        o.dec(c.minute, 2);
        o.ch(':');
        o.dec(c.second, 2);
        o.str(" local\nprocess: ");
        o.dec(int64_t(getpid()));
        o.str("\nthread: ");
        o.dec(int64_t(syscall(SYS_gettid)));
        o.str("\nsignal: ");
        o.dec(sig);
        o.str(" (");
        o.str(signal_name(sig));
        o.str(")");
        if (info) {
            o.str(" code ");
            o.dec(info->si_code);
            if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) {
                o.str(" address ");
                o.hex(uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)));
            }
        }
        o.ch('\n');
    }
    write_registers(r, context);
    write_backtrace(r);
    write_modules(r);
    r.out().str("end of report\n");
    r.flush();
    ::close(fd);
    return 0;
}

}  // namespace kiv::os
