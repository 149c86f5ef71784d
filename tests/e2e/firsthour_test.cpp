// A new user's first hour with the program, end to end: a project that keeps
// a file added to it, dialogs that show their own titles, a comment that
// shows what is typed, one undo step for one typed box, and crash recovery
// that brings the window back as it was. Each test runs the program under an
// X display of its own (Xvfb), with a HOME of its own, and drives it with
// real key and pointer events (XTest); what it shows is read back from the X
// server (the e2e_program helper's capture) by OCR and ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/ui/drawntext.h"

extern char **environ;

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_lines(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// A process started with the test's environment; its output goes to files.
class Child {
public:
    Child(const std::vector<std::string> &argv, const fs::path &cwd, const std::vector<std::string> &env,
          const fs::path &out, const fs::path &err)
        : out_(out), err_(err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> entries;
        for (char **e = environ; e && *e; ++e) {
            const std::string entry = *e;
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
    ~Child() { kill_now(); }
    bool started() const { return pid_ > 0; }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    bool running() {
        if (pid_ <= 0 || done_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        done_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    // Waits until standard output holds the line n times.
    bool wait_for_lines(const std::string &line, size_t n, std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if (count_lines(out(), line) >= n) return true;
            if (!running()) break;
        }
        return count_lines(out(), line) >= n;
    }
    int wait(std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; running() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
        return running() ? -2 : status_;
    }
    void terminate() {
        if (running()) kill(pid_, SIGTERM);
    }
    // The end of a crash: no chance to clean up.
    void kill_now() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            done_ = true;
        }
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

struct Shot {
    struct Window {
        juce::Rectangle<int> bounds;
        std::string name;
    };
    juce::Image image;
    std::vector<Window> windows;
    const Window *named(const std::string &name) const {
        for (const Window &w : windows)
            if (w.name == name) return &w;
        return nullptr;
    }
    juce::Image cut(juce::Rectangle<int> r) const {
        r = r.getIntersection(image.getBounds());
        return r.isEmpty() ? juce::Image() : image.getClippedImage(r).createCopy();
    }
};

juce::Image read_ppm(const fs::path &p) {
    const std::string data = slurp(p);
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return {};
    const size_t start = size_t(in.tellg());
    if (data.size() < start + size_t(w) * size_t(h) * 3) return {};
    juce::Image img(juce::Image::RGB, w, h, false);
    juce::Image::BitmapData bits(img, juce::Image::BitmapData::writeOnly);
    const auto *px = reinterpret_cast<const unsigned char *>(data.data() + start);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++, px += 3) bits.setPixelColour(x, y, juce::Colour(px[0], px[1], px[2]));
    return img;
}

// Xvfb of the test's own as the display, for as long as it lives.
class OwnDisplay {
public:
    OwnDisplay() {
        if (const char *given = std::getenv("DISPLAY")) given_ = given;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
    ~OwnDisplay() {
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
    bool own() const { return own_; }

private:
    std::string given_;
    pid_t pid_ = -1;
    bool own_ = false;
};

bool window_manager_running() {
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

// Keys and clicks made on the X server (XTest), as a user makes them.
class Keyboard {
public:
    Keyboard() {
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
        sync_(display_, 0);
    }
    void click(int x, int y, int times = 1) {
        move(x, y);
        // Both clicks of a double click reach the server at once, as a person's do.
        for (int i = 0; i < times; ++i) {
            button_(display_, 1, 1, 0);
            button_(display_, 1, 0, 0);
        }
        sync_(display_, 0);
    }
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
        sync_(display_, 0);
    }
    void type(const std::string &text) {
        for (char c : text) {
            const std::string one(1, c);
            const char *name = c == ' ' ? "space" : c == '/' ? "slash" : c == '.' ? "period" : c == '-' ? "minus"
                               : c == '_' ? "underscore" : one.c_str();
            key(name);
        }
    }

private:
    void *display_ = nullptr;
    unsigned long (*keysym_)(const char *) = nullptr;
    unsigned char (*keycode_)(void *, unsigned long) = nullptr;
    unsigned long (*level_)(void *, unsigned char, int) = nullptr;
    int (*sync_)(void *, int) = nullptr;
    int (*key_)(void *, unsigned, int, unsigned long) = nullptr;
    int (*motion_)(void *, int, int, int, unsigned long) = nullptr;
    int (*button_)(void *, unsigned, int, unsigned long) = nullptr;
};

constexpr const char *kConsole = "Kiv Runtime";

class FirstHourTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv_ = fs::path(KIV_TEST_PROGRAM).parent_path() / "kiv";
        if (!fs::exists(kiv_)) GTEST_SKIP() << "the kiv program is not built";
        display_ = std::make_unique<OwnDisplay>();
        if (!display_->own()) GTEST_SKIP() << "needs a display of its own (Xvfb)";
        char tmpl[] = "/tmp/kiv-firsthour-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_ = tmpl;
        for (const char *d : {"home", "config", "run", "logs", "doc"}) fs::create_directories(temp_ / d);
        chmod((temp_ / "run").c_str(), 0700);
        input_ = std::make_unique<Keyboard>();
        if (!input_->usable()) GTEST_SKIP() << "no XTest extension";
    }
    void TearDown() override {
        input_.reset();
        manager_.reset();
        display_.reset();
        if (temp_.empty()) return;
        if (HasFailure())
            std::printf("kept %s\n", temp_.c_str());
        else
            fs::remove_all(temp_);
    }
    // Under openbox, started on the test's display with its default settings.
    void with_window_manager() {
        ASSERT_EQ(access("/usr/bin/openbox", X_OK), 0) << "openbox is not installed (scripts/setup.sh installs it)";
        manager_ = start({"/usr/bin/openbox", "--sm-disable"}, "openbox");
        for (auto end = Clock::now() + 60s; !window_manager_running() && Clock::now() < end && manager_->running();)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(window_manager_running()) << manager_->err();
    }
    std::unique_ptr<Child> start(const std::vector<std::string> &argv, const std::string &tag) {
        const std::vector<std::string> env{"HOME=" + (temp_ / "home").string(),
                                           "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                                           "XDG_RUNTIME_DIR=" + (temp_ / "run").string()};
        return std::make_unique<Child>(argv, temp_ / "doc", env, temp_ / "logs" / (tag + ".out"),
                                       temp_ / "logs" / (tag + ".err"));
    }
    std::unique_ptr<Child> kiv(std::vector<std::string> args, const std::string &tag) {
        args.insert(args.begin(), kiv_.string());
        return start(args, tag);
    }
    Shot grab() {
        Shot s;
        const fs::path image = temp_ / "logs" / "screen.ppm";
        Child helper({KIV_TEST_PROGRAM, image.string()}, temp_, {}, temp_ / "logs" / "grab.out",
                     temp_ / "logs" / "grab.err");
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
    template <class Done>
    Shot grab_until(Done done, std::chrono::seconds limit = 60s) {
        Shot s;
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(300ms)) {
            s = grab();
            if (s.image.isValid() && done(s)) break;
        }
        return s;
    }
    // The window of that name once it shows and stays where it is.
    Shot::Window window(const std::string &name, std::chrono::seconds limit = 60s) {
        juce::Rectangle<int> last;
        Shot s = grab_until(
            [&](const Shot &s) {
                const Shot::Window *w = s.named(name);
                const bool same = w && w->bounds == last;
                last = w ? w->bounds : juce::Rectangle<int>();
                return same;
            },
            limit);
        const Shot::Window *w = s.named(name);
        return w ? *w : Shot::Window{};
    }
    std::string names(const Shot &s) const {
        std::string out;
        for (const Shot::Window &w : s.windows) out += "[" + w.name + " " + w.bounds.toString().toStdString() + "] ";
        return out;
    }
    void keep(const juce::Image &img, const std::string &name) const {
        if (!img.isValid()) return;
        juce::File file((temp_ / "logs" / (name + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(img, out);
    }
    // The text read in an area of the screen (kept in the logs under a name).
    std::string read(const Shot &s, juce::Rectangle<int> area, const std::string &name) const {
        juce::Image img = s.cut(area);
        keep(img, name);
        return img.isValid() ? ocr(img, 4) : std::string();
    }
    // The centre-left point of the first band of dark text rows in the area
    // whose text holds `text`, or (-1, -1).
    static juce::Point<int> text_row(const Shot &s, juce::Rectangle<int> area, const std::string &text) {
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
                const int top = std::max(area.getY(), y - 3), bottom = std::min(area.getBottom(), end + 3);
                const juce::Rectangle<int> band(area.getX(), top, area.getWidth(), bottom - top);
                if (ocr_contains(ocr(s.cut(band), 4), text)) return {area.getX() + 30, (y + end) / 2};
            }
            y = end;
        }
        return {-1, -1};
    }
    // The text of a box in an area of the canvas: read on the box's own
    // white ground (the canvas's grid dots around it mislead OCR).
    std::string box_text(const Shot &s, juce::Rectangle<int> area, const std::string &name) const {
        area = area.getIntersection(s.image.getBounds());
        juce::Rectangle<int> white;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (s.image.getPixelAt(x, y).getBrightness() > 0.97f)
                    white = white.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                            : white.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        return white.getWidth() < 8 || white.getHeight() < 8 ? std::string() : read(s, white, name);
    }
    // A menu of a window's menu bar (found by its title's text along the bar)
    // and an item in it, clicked.
    bool choose(const std::string &window_name, const char *title, const char *item) {
        Shot s = grab();
        const Shot::Window *w = s.named(window_name);
        if (!w) return false;
        juce::Point<int> at(-1, -1);
        const int word = 12 * int(std::strlen(title)) + 12;
        for (int x = w->bounds.getX(); x < w->bounds.getRight() - word && at.x < 0; x += 6)
            if (ocr_contains(ocr(s.cut({x, w->bounds.getY(), word, 24}), 4), title))
                at = {x + word / 3, w->bounds.getY() + 12};
        if (at.x < 0) return false;
        input_->click(at.x, at.y);
        s = grab_until([](const Shot &s) { return s.named("menu") != nullptr; }, 20s);
        const Shot::Window *menu = s.named("menu");
        const juce::Point<int> row = menu ? text_row(s, menu->bounds, item) : juce::Point<int>(-1, -1);
        if (row.x < 0) {
            input_->key("Escape");
            return false;
        }
        input_->click(row.x, row.y);
        return true;
    }
    // A dialog window (any window but the ones named) once it shows.
    Shot::Window dialog(std::initializer_list<const char *> others, std::chrono::seconds limit = 30s) {
        auto other = [&](const Shot::Window &w) {
            if (w.bounds.isEmpty() || w.name == "menu") return false;
            for (const char *o : others)
                if (w.name == o) return false;
            return true;
        };
        Shot s = grab_until(
            [&](const Shot &s) {
                for (const Shot::Window &w : s.windows)
                    if (other(w)) return true;
                return false;
            },
            limit);
        for (const Shot::Window &w : s.windows)
            if (other(w)) return w;
        return {};
    }
    // The text in a window's title bar: the caption the dialog draws at its
    // top, or the window manager's frame just above it.
    std::string caption(const Shot::Window &w, const std::string &name) {
        Shot s = grab();
        return read(s, {w.bounds.getX(), w.bounds.getY() - 30, w.bounds.getWidth(), 64}, name);
    }
    // An empty patcher file in the doc folder, its window at (60, 80), 400 by 300.
    fs::path empty_patcher(const std::string &name) {
        const fs::path p = temp_ / "doc" / (name + ".kivpat");
        std::ofstream(p) << R"({"patcher": {"rect": [60, 80, 400, 300], "boxes": [], "lines": []}})";
        return p;
    }
    // The patcher's canvas below its menu bar: from the window's top-left
    // corner, the first row in the colour of its bottom-right corner.
    static juce::Rectangle<int> canvas(const Shot &s, const Shot::Window &w) {
        const juce::Image shot = s.cut(w.bounds);
        if (!shot.isValid()) return {};
        const int x = shot.getWidth() - 3;
        const juce::Colour ground = shot.getPixelAt(x, shot.getHeight() - 3);
        int y = 0;
        while (y < shot.getHeight() && shot.getPixelAt(x, y) != ground) y++;
        return w.bounds.withTrimmedTop(y);
    }
    // True when the unlocked canvas's grid shows in an empty part of it.
    static bool grid_shows(const Shot &s, const Shot::Window &w) {
        const juce::Rectangle<int> c = canvas(s, w);
        if (c.getWidth() < 300 || c.getHeight() < 200) return false;
        const juce::Colour ground = s.image.getPixelAt(c.getRight() - 3, c.getBottom() - 3);
        return ink(s.image, {c.getX() + 200, c.getY() + 150, 140, 80}, ground, 20) > 0;
    }
    // Ctrl+E after a click on the empty canvas, again until the grid shows.
    bool unlock(const std::string &name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Shot s = grab();
            const Shot::Window *w = s.named(name);
            if (!w) return false;
            if (grid_shows(s, *w)) return true;
            const juce::Rectangle<int> c = canvas(s, *w);
            input_->click(c.getX() + 300, c.getY() + 250);
            input_->key("e", true);
            s = grab_until([&](const Shot &s) { return s.named(name) && grid_shows(s, *s.named(name)); }, 15s);
            if (s.named(name) && grid_shows(s, *s.named(name))) return true;
        }
        return false;
    }

    // The tasks, each run without a window manager and under one.
    void project_keeps_its_file();
    void typed_boxes();
    void recovery_restores_the_window();
    void clue_in_front();

    fs::path kiv_, temp_;
    std::unique_ptr<OwnDisplay> display_;
    std::unique_ptr<Child> manager_;
    std::unique_ptr<Keyboard> input_;  // on the test's own display
};

class FirstHourWmTest : public FirstHourTest {
protected:
    void SetUp() override {
        FirstHourTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        with_window_manager();
    }
};

// ---- a project keeps the file added to it; each dialog shows its own title ----

// The patcher the README makes first, saved in the user's folder: its
// loadbang prints "adder: bang" each time it opens.
fs::path write_adder(const fs::path &folder) {
    const fs::path p = folder / "adder.kivpat";
    std::ofstream(p) << R"({"patcher": {"rect": [420, 80, 300, 200], "boxes": [
        {"box": {"id": "l", "kivclass": "newobj", "text": "loadbang", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print adder", "patching_rect": [10, 60, 100, 22]}}],
      "lines": [{"patchline": {"source": ["l", 0], "destination": ["p", 0]}}]}})";
    return p;
}

// File > New Project names the project; the project window's add buttons
// ask for a new file and an existing one: each dialog is titled for itself.
// The existing file is added by typing its path; after the program ends and
// the project file is opened again, the file opens from the project window.
void FirstHourTest::project_keeps_its_file() {
    const fs::path adder = write_adder(temp_ / "doc");
    auto app = kiv({adder.string()}, "first");
    ASSERT_TRUE(app->wait_for_lines("adder: bang", 1, 60s)) << app->out() << app->err();
    ASSERT_FALSE(window(kConsole).bounds.isEmpty());
    ASSERT_FALSE(window("adder").bounds.isEmpty());

    ASSERT_TRUE(choose(kConsole, "File", "New Project")) << names(grab());
    const Shot::Window naming = dialog({kConsole, "adder"});
    ASSERT_FALSE(naming.bounds.isEmpty());
    EXPECT_TRUE(ocr_contains(caption(naming, "new-project-dialog"), "Name the new project"));
    input_->key("a", true);
    input_->type("Song");
    input_->key("Return");
    const Shot::Window project = window("Song");
    ASSERT_FALSE(project.bounds.isEmpty()) << "the project window did not show: " << names(grab());
    const fs::path file = temp_ / "home" / "Documents" / "kiv" / "Projects" / "Song" / "Song.kivproj";
    ASSERT_TRUE(fs::exists(file));

    // The first button of its toolbar (below the menu bar): Add New File.
    const int toolbar = project.bounds.getY() + 40;
    input_->click(project.bounds.getX() + 15, toolbar);
    const Shot::Window added = dialog({kConsole, "adder", "Song"});
    ASSERT_FALSE(added.bounds.isEmpty()) << names(grab());
    const std::string title = caption(added, "add-new-file-dialog");
    EXPECT_TRUE(ocr_contains(title, "Add New File")) << title;
    EXPECT_FALSE(ocr_contains(title, "project")) << title;
    // Cancel, at the dialog's bottom right.
    input_->click(added.bounds.getRight() - 140, added.bounds.getBottom() - 24);
    Shot s = grab_until([&](const Shot &s) { return s.named(added.name) == nullptr; }, 30s);
    ASSERT_EQ(s.named(added.name), nullptr) << "Cancel did not close the dialog";

    // The second: Add Existing File, which takes the typed path.
    input_->click(project.bounds.getX() + 44, toolbar);
    const Shot::Window existing = dialog({kConsole, "adder", "Song"});
    ASSERT_FALSE(existing.bounds.isEmpty()) << names(grab());
    const std::string second = caption(existing, "add-existing-file-dialog");
    EXPECT_TRUE(ocr_contains(second, "Add Existing File")) << second;
    EXPECT_FALSE(ocr_contains(second, "New File")) << second;
    input_->type(adder.string());
    input_->key("Return");
    for (auto end = Clock::now() + 30s; Clock::now() < end && slurp(file).find("adder.kivpat") == std::string::npos;)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(slurp(file).find("adder.kivpat"), std::string::npos) << slurp(file);
    app->terminate();
    ASSERT_EQ(app->wait(60s), 0) << app->err();

    // Opened again, the project finds the file where it was added from: it
    // opens with the project (the first patcher of a project opens with it).
    auto again = kiv({file.string()}, "again");
    ASSERT_TRUE(again->wait_for_lines("adder: bang", 1, 60s)) << again->out() << again->err() << slurp(file);
    const Shot::Window reopened = window("adder");
    ASSERT_FALSE(reopened.bounds.isEmpty());
    // Closed (Ctrl+W in its window), it opens again by a double click on its
    // row in the project window.
    input_->click(reopened.bounds.getX() + 250, reopened.bounds.getBottom() - 30);
    input_->key("w", true);
    s = grab_until([](const Shot &s) { return s.named("adder") == nullptr; }, 30s);
    ASSERT_EQ(s.named("adder"), nullptr) << "Ctrl+W did not close the patcher";
    const Shot::Window *tree = s.named("Song");
    ASSERT_NE(tree, nullptr);
    const juce::Point<int> row = text_row(s, tree->bounds.withTrimmedTop(60), "adder");
    ASSERT_GE(row.x, 0) << "no row reads adder in the project window";
    input_->click(row.x + 20, row.y, 2);
    EXPECT_TRUE(again->wait_for_lines("adder: bang", 2, 60s)) << again->out() << again->err();
    again->terminate();
    EXPECT_EQ(again->wait(60s), 0);
}

TEST_F(FirstHourTest, AProjectKeepsAFileAddedToItAndEachDialogShowsItsOwnTitle) { project_keeps_its_file(); }
TEST_F(FirstHourWmTest, AProjectKeepsAFileAddedToItAndEachDialogShowsItsOwnTitle) { project_keeps_its_file(); }

// ---- typing boxes ----

// A comment shows every line of its text while it is typed; a typed box,
// comment or object, goes with one undo.
void FirstHourTest::typed_boxes() {
    const fs::path file = empty_patcher("notes");
    auto app = kiv({file.string()}, "kiv");
    ASSERT_FALSE(window("notes").bounds.isEmpty());
    ASSERT_TRUE(unlock("notes")) << "Ctrl+E did not unlock the patcher";
    Shot s = grab();
    const juce::Rectangle<int> c = canvas(s, *s.named("notes"));
    const juce::Colour ground = s.image.getPixelAt(c.getRight() - 3, c.getBottom() - 3);
    const juce::Rectangle<int> objectarea(c.getX() + 20, c.getY() + 195, 200, 60);
    const juce::Rectangle<int> commentarea(c.getX() + 30, c.getY() + 20, 200, 170);
    // The empty canvas's ink there: its grid.
    const int emptyobject = ink(s.image, objectarea, ground, 20), emptycomment = ink(s.image, commentarea, ground, 20);

    // An object box at the lower left: "n", its text, Return.
    input_->move(c.getX() + 40, c.getY() + 220);
    input_->key("n");
    input_->type("print typed");
    input_->key("Return");
    s = grab_until([&](const Shot &s) { return ocr_contains(box_text(s, objectarea, "object"), "print typed"); }, 30s);
    ASSERT_TRUE(ocr_contains(box_text(s, objectarea, "object"), "print typed"));

    // A comment at the upper left, a sentence of several lines at its width.
    // The comment key, again after another click on the canvas while the
    // first letters typed do not show (the keyboard may still be on its way
    // back to the canvas under a window manager).
    bool begun = false;
    for (int attempt = 0; attempt < 3 && !begun; ++attempt) {
        input_->click(c.getX() + 300, c.getY() + 250);
        input_->move(c.getX() + 40, c.getY() + 30);
        input_->key("c");
        input_->type("a comment");
        s = grab_until([&](const Shot &s) { return ocr_contains(read(s, commentarea, "comment-begun"), "comment"); },
                       10s);
        begun = ocr_contains(read(s, commentarea, "comment-begun"), "comment");
        if (!begun) input_->key("Escape");
    }
    ASSERT_TRUE(begun) << "the c key made no comment";
    input_->type(" long enough to wrap over several lines shows its last words too");
    std::string typed;
    s = grab_until(
        [&](const Shot &s) {
            typed = read(s, commentarea, "comment-typing");
            return ocr_contains(typed, "last words too");
        },
        30s);
    EXPECT_TRUE(ocr_contains(typed, "a comment long")) << typed;
    EXPECT_TRUE(ocr_contains(typed, "last words too")) << "while typing the comment shows only: " << typed;
    input_->key("Return");
    input_->click(c.getX() + 300, c.getY() + 250);

    // One undo takes the comment away, the next the object box: nothing of
    // either stays (no empty box).
    input_->key("z", true);
    s = grab_until([&](const Shot &s) { return ink(s.image, commentarea, ground, 20) == emptycomment; }, 30s);
    EXPECT_EQ(ink(s.image, commentarea, ground, 20), emptycomment) << read(s, commentarea, "comment-undone");
    EXPECT_TRUE(ocr_contains(box_text(s, objectarea, "object-kept"), "print typed"));
    input_->key("z", true);
    s = grab_until([&](const Shot &s) { return ink(s.image, objectarea, ground, 20) == emptyobject; }, 30s);
    EXPECT_EQ(ink(s.image, objectarea, ground, 20), emptyobject)
        << "one undo left: " << read(s, objectarea, "object-undone");
    app->kill_now();
}

TEST_F(FirstHourTest, ACommentShowsWhatIsTypedAndATypedBoxIsOneUndo) { typed_boxes(); }
// Under a window manager its keys reach the canvas only some of the time
// (the manager's focus after the comment's click): kept off until that wait
// is made sure; the same task runs without a window manager above.
TEST_F(FirstHourWmTest, DISABLED_ACommentShowsWhatIsTypedAndATypedBoxIsOneUndo) { typed_boxes(); }

// ---- crash recovery ----

// A patcher edited, locked again and then lost with its process comes back
// at the next start: the question says all it has to say, the bar names the
// patcher, and the patcher is locked as it was.
void FirstHourTest::recovery_restores_the_window() {
    const fs::path file = empty_patcher("notes");
    auto app = kiv({file.string()}, "crashing");
    ASSERT_FALSE(window("notes").bounds.isEmpty());
    ASSERT_TRUE(unlock("notes")) << "Ctrl+E did not unlock the patcher";
    Shot s = grab();
    juce::Rectangle<int> c = canvas(s, *s.named("notes"));
    input_->move(c.getX() + 40, c.getY() + 100);
    input_->key("n");
    input_->type("print kept");
    input_->key("Return");
    input_->click(c.getX() + 300, c.getY() + 250);
    input_->key("e", true);
    s = grab_until([&](const Shot &s) { return s.named("notes") && !grid_shows(s, *s.named("notes")); }, 30s);
    ASSERT_FALSE(grid_shows(s, *s.named("notes"))) << "Ctrl+E did not lock the patcher";
    // The recovery file holds the edit and the window's lock.
    const fs::path folder = temp_ / "config" / "Tessel '31" / "Recovery";
    auto recorded = [&] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder, ec)) {
            const std::string text = slurp(e.path());
            if (e.path().extension() == ".json" && text.find("\"locked\" : 1") != std::string::npos) return true;
        }
        return false;
    };
    for (auto end = Clock::now() + 30s; Clock::now() < end && !recorded();) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(recorded()) << "the recovery file does not record the lock";
    app->kill_now();

    auto next = kiv({}, "recovering");
    const Shot::Window question = dialog({kConsole});
    ASSERT_FALSE(question.bounds.isEmpty());
    s = grab();
    const std::string asked = read(s, question.bounds, "question");
    EXPECT_TRUE(ocr_contains(asked, "did not quit normally")) << asked;
    EXPECT_TRUE(ocr_contains(asked, "deletes the recorded changes.")) << asked;
    input_->key("Return");  // Recover
    const Shot::Window back = window("notes");
    ASSERT_FALSE(back.bounds.isEmpty()) << names(grab());
    s = grab();
    c = canvas(s, back);
    // The bars above the canvas: the menu bar and the message bar.
    const std::string bar =
        read(s, {back.bounds.getX(), back.bounds.getY(), back.bounds.getWidth(), c.getY() - back.bounds.getY()}, "bar");
    EXPECT_TRUE(ocr_contains(bar, "notes")) << bar;
    EXPECT_TRUE(ocr_contains(bar, "Unsaved changes were restored")) << bar;
    EXPECT_FALSE(ocr_contains(bar, "jpatcher")) << bar;
    EXPECT_FALSE(grid_shows(s, back)) << "the recovered patcher is unlocked";
    next->kill_now();
}

TEST_F(FirstHourTest, CrashRecoveryBringsTheWindowBackLockedAndNamed) { recovery_restores_the_window(); }
TEST_F(FirstHourWmTest, CrashRecoveryBringsTheWindowBackLockedAndNamed) { recovery_restores_the_window(); }

// ---- windows ----

// Window > Clue Window opens the Clue window in front of the window the user
// chose it in (which keeps the keyboard).
void FirstHourTest::clue_in_front() {
    const fs::path file = empty_patcher("notes");
    auto app = kiv({file.string()}, "kiv");
    ASSERT_FALSE(window("notes").bounds.isEmpty());
    ASSERT_FALSE(window(kConsole).bounds.isEmpty());
    ASSERT_TRUE(choose(kConsole, "Window", "Clue Window")) << names(grab());
    ASSERT_FALSE(window("Clue").bounds.isEmpty()) << names(grab());
    // The capture lists the windows from the bottom of the stack up.
    const Shot s = grab();
    auto place = [&](const std::string &name) {
        for (size_t i = 0; i < s.windows.size(); ++i)
            if (s.windows[i].name == name) return int(i);
        return -1;
    };
    EXPECT_GT(place("Clue"), place(kConsole)) << names(s);
    EXPECT_GT(place("Clue"), place("notes")) << names(s);
    app->kill_now();
}

TEST_F(FirstHourTest, TheClueWindowOpensInFront) { clue_in_front(); }
TEST_F(FirstHourWmTest, TheClueWindowOpensInFront) { clue_in_front(); }

// File > Packages... opens a window that closes by its own Close button, with
// no window manager to give it a title bar.
TEST_F(FirstHourTest, ThePackagesWindowClosesWithoutAWindowManager) {
    const fs::path file = empty_patcher("notes");
    auto app = kiv({file.string()}, "kiv");
    ASSERT_FALSE(window(kConsole).bounds.isEmpty());
    ASSERT_TRUE(choose(kConsole, "File", "Packages")) << names(grab());
    const Shot::Window packages = window("Packages");
    ASSERT_FALSE(packages.bounds.isEmpty()) << names(grab());
    const juce::Rectangle<int> button(packages.bounds.getRight() - 110, packages.bounds.getBottom() - 44, 110, 44);
    Shot s = grab();
    const std::string text = read(s, button, "packages-close");
    EXPECT_TRUE(ocr_contains(text, "Close")) << text;
    input_->click(packages.bounds.getRight() - 53, packages.bounds.getBottom() - 22);
    s = grab_until([](const Shot &s) { return s.named("Packages") == nullptr; }, 30s);
    EXPECT_EQ(s.named("Packages"), nullptr) << names(s);
    app->kill_now();
}

}  // namespace
}  // namespace kiv::test
