// The message box in the shipped program, started as the README starts it
// (scripts/run.sh FILE) on a virtual X server of the test's own: a patcher
// file of message boxes fed by a loadbang prints what each box sends, and a
// patch made with real keys and clicks sends, is saved, and shows and sends
// the same when opened again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

std::string file_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has_line(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

// A process with its output in files under the log folder.
class Process {
public:
    Process(const std::vector<std::string> &argv, const fs::path &cwd, const std::vector<std::string> &extra,
            const fs::path &logs, const std::string &tag)
        : out_(logs / (tag + ".out")), err_(logs / (tag + ".err")) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> env;
        for (char **e = environ; e && *e; ++e) {
            const std::string entry = *e;
            bool overridden = false;
            for (const std::string &x : extra)
                overridden = overridden || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
            if (!overridden) env.push_back(entry);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char *> args, envp;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    bool started() const { return pid_ > 0; }
    std::string out() const { return file_text(out_); }
    std::string err() const { return file_text(err_); }
    bool running() {
        if (pid_ <= 0 || status_ != kRunning) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    // Waits until every line is in the output (false when the time runs out
    // or the process ends first).
    bool wait_for_lines(const std::vector<std::string> &lines, std::chrono::seconds limit) {
        auto all = [&] {
            const std::string o = out();
            for (const std::string &l : lines)
                if (!has_line(o, l)) return false;
            return true;
        };
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
            if (all()) return true;
            if (!running()) return all();
        }
        return false;
    }
    int wait(std::chrono::seconds limit) {
        for (auto end = Clock::now() + limit; running() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
        return status_ == kRunning ? -1 : status_;
    }
    void terminate() {
        if (running()) kill(pid_, SIGTERM);
    }

private:
    static constexpr int kRunning = -2;
    fs::path out_, err_;
    pid_t pid_ = -1;
    int status_ = kRunning;
};

// An Xvfb of the test's own as DISPLAY while it lives.
class OwnDisplay {
public:
    OwnDisplay() {
        if (const char *d = std::getenv("DISPLAY")) before_ = d;
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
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
            if (before_.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", before_.c_str(), 1);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

private:
    std::string before_;
    pid_t pid_ = -1;
    bool own_ = false;
};

// Pointer and key events made on the X server through XTest, as a user's
// mouse and keyboard make them.
class Keyboard {
public:
    Keyboard() {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return;
        auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(x11, "XOpenDisplay"));
        keysym_ = reinterpret_cast<unsigned long (*)(const char *)>(dlsym(x11, "XStringToKeysym"));
        keycode_ = reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        level0_ = reinterpret_cast<unsigned long (*)(void *, unsigned char, int)>(dlsym(x11, "XKeycodeToKeysym"));
        sync_ = reinterpret_cast<int (*)(void *, int)>(dlsym(x11, "XSync"));
        key_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        motion_ = reinterpret_cast<int (*)(void *, int, int, int, unsigned long)>(dlsym(xtst, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeButtonEvent"));
        if (open && keysym_ && keycode_ && level0_ && sync_ && key_ && motion_ && button_) display_ = open(nullptr);
    }
    bool usable() const { return display_ != nullptr; }
    void move(int x, int y) {
        motion_(display_, -1, x, y, 0);
        sync_(display_, 0);
    }
    void press(bool down) {
        button_(display_, 1, down ? 1 : 0, 0);
        sync_(display_, 0);
    }
    void click(int x, int y) {
        move(x, y);
        press(true);
        press(false);
    }
    void drag(int x0, int y0, int x1, int y1) {
        move(x0, y0);
        press(true);
        for (int i = 1; i <= 8; i++) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        press(false);
    }
    // A key by its keysym name, with Control when asked (and Shift when the
    // keysym is on the key's second level).
    void key(const char *name, bool control = false) {
        const unsigned long sym = keysym_(name);
        const unsigned char code = sym ? keycode_(display_, sym) : 0;
        if (!code) return;
        const bool shift = level0_(display_, code, 0) != sym;
        const unsigned char ctrl = keycode_(display_, keysym_("Control_L"));
        const unsigned char sh = keycode_(display_, keysym_("Shift_L"));
        if (control) key_(display_, ctrl, 1, 0);
        if (shift) key_(display_, sh, 1, 0);
        key_(display_, code, 1, 0);
        key_(display_, code, 0, 0);
        if (shift) key_(display_, sh, 0, 0);
        if (control) key_(display_, ctrl, 0, 0);
        sync_(display_, 0);
    }
    void type(const std::string &text) {
        static const std::map<char, const char *> names = {{' ', "space"},  {'+', "plus"},      {'$', "dollar"},
                                                           {',', "comma"},  {';', "semicolon"}, {'.', "period"},
                                                           {'-', "minus"}, {'/', "slash"}};
        for (char c : text) {
            auto it = names.find(c);
            key(it != names.end() ? it->second : std::string(1, c).c_str());
        }
    }

private:
    void *display_ = nullptr;
    unsigned long (*keysym_)(const char *) = nullptr;
    unsigned char (*keycode_)(void *, unsigned long) = nullptr;
    unsigned long (*level0_)(void *, unsigned char, int) = nullptr;
    int (*sync_)(void *, int) = nullptr;
    int (*key_)(void *, unsigned, int, unsigned long) = nullptr;
    int (*motion_)(void *, int, int, int, unsigned long) = nullptr;
    int (*button_)(void *, unsigned, int, unsigned long) = nullptr;
};

// A capture of the screen: its pixels and its top-level windows (by the
// capture helper program).
struct Capture {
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
};

juce::Image ppm_image(const fs::path &p) {
    const std::string data = file_text(p);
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

class MessageBoxProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = fs::path(KIV_TEST_PROGRAM).parent_path();
        if (!fs::exists(build_ / "kiv")) GTEST_SKIP() << "the kiv program is not built";
        display_ = std::make_unique<OwnDisplay>();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        char tmpl[] = "/tmp/kiv-msgbox-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        temp_ = tmpl;
        for (const char *d : {"home", "config", "run", "logs", "doc"}) fs::create_directories(temp_ / d);
        chmod((temp_ / "run").c_str(), 0700);
    }
    void TearDown() override {
        display_.reset();
        if (temp_.empty()) return;
        if (HasFailure())
            std::printf("kept %s\n", temp_.c_str());
        else
            fs::remove_all(temp_);
    }
    // The program started by scripts/run.sh on a file, with this build.
    std::unique_ptr<Process> run(const fs::path &file, const std::string &tag) {
        std::string type;
        std::ifstream cache(build_ / "CMakeCache.txt");
        for (std::string l; std::getline(cache, l);)
            if (l.rfind("CMAKE_BUILD_TYPE:", 0) == 0) type = l.substr(l.find('=') + 1);
        const std::vector<std::string> env{"HOME=" + (temp_ / "home").string(),
                                           "XDG_CONFIG_HOME=" + (temp_ / "config").string(),
                                           "XDG_RUNTIME_DIR=" + (temp_ / "run").string(),
                                           "KIV_BUILD_DIR=" + build_.string(),
                                           "KIV_BUILD_TYPE=" + (type.empty() ? "Debug" : type),
                                           "KIV_CMAKE_ARGS=-DKIV_WITH_UI=ON"};
        return std::make_unique<Process>(
            std::vector<std::string>{"/bin/bash", std::string(KIV_SOURCE_DIR) + "/scripts/run.sh", file.string()},
            file.parent_path(), env, temp_ / "logs", tag);
    }
    Capture grab() {
        Capture c;
        const fs::path image = temp_ / "logs" / "screen.ppm";
        Process helper({KIV_TEST_PROGRAM, image.string()}, temp_, {}, temp_ / "logs", "grab");
        if (helper.wait(30s) != 0) return c;
        std::istringstream in(helper.out());
        for (std::string line; std::getline(in, line);) {
            std::istringstream l(line);
            int x = 0, y = 0, w = 0, h = 0;
            if (!(l >> x >> y >> w >> h)) continue;
            std::string name;
            std::getline(l, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            c.windows.push_back({{x, y, w, h}, name});
        }
        c.image = ppm_image(image);
        return c;
    }
    template <class Done>
    Capture grab_until(Done done, std::chrono::seconds limit) {
        Capture c;
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(300ms)) {
            c = grab();
            if (c.image.isValid() && done(c)) break;
        }
        return c;
    }
    // The top-left corner of a window's canvas: left and up from the
    // window's centre while the pixels keep the canvas's colour (its grid
    // dots are single pixels).
    static juce::Point<int> canvas_corner(const Capture &c, const Capture::Window &w) {
        const juce::Point<int> centre = w.bounds.getCentre();
        if (!c.image.getBounds().contains(centre)) return w.bounds.getPosition();
        const juce::Colour ground = c.image.getPixelAt(centre.x, centre.y);
        auto walk = [&](int dx, int dy) {
            juce::Point<int> p = centre, last = centre;
            for (int misses = 0; c.image.getBounds().contains(p) && w.bounds.contains(p) && misses < 3;
                 p += juce::Point<int>(dx, dy)) {
                if (c.image.getPixelAt(p.x, p.y) == ground) {
                    last = p;
                    misses = 0;
                } else {
                    misses++;
                }
            }
            return last;
        };
        return {walk(-1, 0).x, walk(0, -1).y};
    }

    fs::path build_, temp_;
    std::unique_ptr<OwnDisplay> display_;
};

std::string box_json(const std::string &id, const std::string &cls, const std::string &text, int x, int y) {
    std::string escaped;
    for (char c : text) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"box": {"id": ")" + id + R"(", "kivclass": ")" + cls + R"(", "text": ")" + escaped +
           R"(", "patching_rect": [)" + std::to_string(x) + ", " + std::to_string(y) + R"(, 110, 22]}})";
}

std::string cord_json(const std::string &from, int outlet, const std::string &to) {
    return R"({"patchline": {"source": [")" + from + R"(", )" + std::to_string(outlet) + R"(], "destination": [")" +
           to + R"(", 0]}})";
}

// A user's patcher file: a loadbang fans out (right to left) to message boxes
// and to the typed outlets of `t 7` and `+ 1`; each box prints what it sends.
TEST_F(MessageBoxProgramTest, APatcherFileOfMessageBoxesPrintsWhatEachSends) {
    const std::vector<std::string> boxes = {
        box_json("lb", "newobj", "loadbang", 10, 10),
        box_json("fan", "newobj", "t b b b b b", 10, 50),
        box_json("comma", "message", "one 1, two 2", 10, 100),
        box_json("t7", "newobj", "t 7", 130, 100),
        box_json("a", "message", "A $1", 130, 150),
        box_json("plus", "newobj", "+ 1", 250, 100),
        box_json("b", "message", "B $1", 250, 150),
        box_json("list", "message", "4 5", 370, 100),
        box_json("c", "message", "C $2 $1", 370, 150),
        box_json("semi", "message", "; rcv hello 3", 490, 100),
        box_json("r", "newobj", "r rcv", 490, 150),
        box_json("print", "newobj", "print", 10, 250),
        box_json("printr", "newobj", "print got", 490, 250),
    };
    const std::vector<std::string> cords = {
        cord_json("lb", 0, "fan"),     cord_json("fan", 0, "comma"), cord_json("fan", 1, "t7"),
        cord_json("fan", 2, "plus"),   cord_json("fan", 3, "list"),  cord_json("fan", 4, "semi"),
        cord_json("comma", 0, "print"), cord_json("t7", 0, "a"),     cord_json("a", 0, "print"),
        cord_json("plus", 0, "b"),     cord_json("b", 0, "print"),   cord_json("list", 0, "c"),
        cord_json("c", 0, "print"),    cord_json("r", 0, "printr"),
    };
    std::string text = R"({"patcher": {"rect": [60, 80, 640, 320], "boxes": [)";
    for (size_t i = 0; i < boxes.size(); ++i) text += (i ? ",\n" : "\n") + boxes[i];
    text += R"(], "lines": [)";
    for (size_t i = 0; i < cords.size(); ++i) text += (i ? ",\n" : "\n") + cords[i];
    text += "]}}";
    const fs::path file = temp_ / "doc" / "messages.kivpat";
    std::ofstream(file) << text;

    auto app = run(file, "kiv");
    ASSERT_TRUE(app->started());
    const std::vector<std::string> expected = {"print: one 1", "print: two 2", "print: A 7",
                                               "print: B 1",   "print: C 5 4", "got: hello 3"};
    EXPECT_TRUE(app->wait_for_lines(expected, 240s)) << app->out() << app->err();
    const std::string out = app->out();
    EXPECT_EQ(out.find("error connecting"), std::string::npos) << out;
    EXPECT_EQ(out.find("one 1, two 2"), std::string::npos) << "the comma did not separate\n" << out;
    app->terminate();
    EXPECT_EQ(app->wait(60s), 0) << app->err();
}

// The same made by a user: boxes placed and typed with keys, cords drawn with
// the mouse, the patcher locked and a message box clicked; saved, the file
// holds what was typed and cords, and opened again the patch shows them and
// sends the same when clicked.
TEST_F(MessageBoxProgramTest, AMessageBoxMadeWithKeysAndClicksSendsAndSurvivesReopening) {
    Keyboard input;
    if (!input.usable()) GTEST_SKIP() << "no XTest extension";
    const fs::path file = temp_ / "doc" / "made.kivpat";
    std::ofstream(file) << R"({"patcher": {"rect": [60, 80, 500, 400], "boxes": [], "lines": []}})";
    auto app = run(file, "kiv");
    ASSERT_TRUE(app->started());
    Capture::Window window;
    juce::Point<int> o;
    Capture s = grab_until(
        [&](const Capture &c) {
            const Capture::Window *w = c.named("made");
            return w && canvas_corner(c, *w).y > w->bounds.getY() + 10;
        },
        240s);
    ASSERT_NE(s.named("made"), nullptr) << app->err();
    window = *s.named("made");
    o = canvas_corner(s, window);
    auto at = [&](int x, int y) { return o + juce::Point<int>(x, y); };
    auto click = [&](int x, int y) { input.click(at(x, y).x, at(x, y).y); };
    auto pause = [] { std::this_thread::sleep_for(600ms); };
    const juce::Colour ground = s.image.getPixelAt(at(400, 300).x, at(400, 300).y);
    // The pixels of a canvas rectangle that differ from the canvas's ground
    // (by more than `by` in brightness: a box's own ground differs by a little).
    auto inked = [&](const Capture &c, juce::Rectangle<int> r, float by = 0.1f) {
        int n = 0;
        const auto area = c.image.getBounds().getIntersection(r + o);
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (std::abs(c.image.getPixelAt(x, y).getBrightness() - ground.getBrightness()) > by) ++n;
        return n;
    };
    // Unlocked (Ctrl+E) once the canvas shows its grid.
    auto grid = [&](const Capture &c) { return inked(c, {200, 150, 200, 120}) > 0; };
    for (int attempt = 0; attempt < 3 && !grid(s); ++attempt) {
        click(400, 300);
        input.key("e", true);
        s = grab_until(grid, 15s);
    }
    ASSERT_TRUE(grid(s)) << "Ctrl+E did not unlock the patcher";
    // Boxes placed by their keys at the pointer and typed; each counts once drawn.
    auto place = [&](const char *key, const std::string &text, int x, int y) {
        // Paused before the click: two clicks on the empty canvas closer
        // together than the double-click time would make an object box.
        pause();
        click(400, 300);
        input.move(at(x, y).x, at(x, y).y);
        pause();
        input.key(key);
        input.type(text);
        input.key("Return");
        s = grab_until([&](const Capture &c) { return inked(c, {x, y, 24, 20}) > 200; }, 30s);
        pause();
    };
    place("m", "3", 45, 45);
    place("n", "+ 1", 45, 120);
    place("m", "$1, x", 45, 195);  // short enough for one line of the box
    place("n", "print", 45, 270);
    click(400, 300);
    pause();
    auto cord = [&](int x0, int y0, int x1, int y1) {
        input.move(at(x0, y0).x, at(x0, y0).y);
        pause();
        input.drag(at(x0, y0).x, at(x0, y0).y, at(x1, y1).x, at(x1, y1).y);
        pause();
    };
    cord(49, 65, 52, 124);
    cord(49, 140, 52, 199);
    cord(49, 215, 52, 274);
    // Locked, the "3" clicked: + 1 sends 4 into "$1, x", which sends 4 and x.
    input.move(at(400, 300).x, at(400, 300).y);
    input.key("e", true);
    bool printed = false;
    for (int attempt = 0; attempt < 3 && !printed; ++attempt) {
        pause();
        click(55, 55);
        printed = app->wait_for_lines({"print: 4", "print: x"}, attempt < 2 ? 10s : 30s);
    }
    if (!printed) grab();  // the screen as it was left, kept in the logs
    ASSERT_TRUE(printed) << app->out() << app->err();

    // Saved (Ctrl+S: the file has its name) and quit.
    const std::string empty = file_text(file);
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        click(400, 300);
        input.key("s", true);
        for (auto end = Clock::now() + 15s; !saved && Clock::now() < end; std::this_thread::sleep_for(100ms))
            saved = file_text(file) != empty;
    }
    ASSERT_TRUE(saved) << "Ctrl+S did not save\n" << app->err();
    app->terminate();
    ASSERT_EQ(app->wait(60s), 0) << app->err();
    const std::string first = file_text(file);
    const juce::var patcher = juce::JSON::parse(juce::String(first))["patcher"];
    std::map<std::string, std::string> classes;  // text -> class
    if (const auto *bs = patcher["boxes"].getArray())
        for (const juce::var &b : *bs)
            classes[b["box"]["text"].toString().toStdString()] = b["box"]["kivclass"].toString().toStdString();
    EXPECT_EQ(classes, (std::map<std::string, std::string>{
                           {"3", "message"}, {"+ 1", "newobj"}, {"$1, x", "message"}, {"print", "newobj"}}))
        << first;
    const auto *lines = patcher["lines"].getArray();
    EXPECT_EQ(lines ? lines->size() : 0, 3) << first;

    // Opened again: each box is drawn where it was placed, with the cords
    // between them, and opening leaves the file as it was saved.
    auto again = run(file, "again");
    // The canvas sits where it sat in the window before (the boxes now
    // stand in the way of finding its corner by its colour).
    const juce::Point<int> inside = o - window.bounds.getPosition();
    auto reopened = [&](const Capture &c) {
        const Capture::Window *w = c.named("made");
        if (!w) return false;
        o = w->bounds.getPosition() + inside;
        for (int y : {45, 120, 195, 270})
            if (inked(c, {46, y + 2, 24, 16}, 0.015f) < 300) return false;
        for (int y : {72, 147, 222})
            if (inked(c, {44, y, 14, 40}, 0.015f) < 30) return false;
        return true;
    };
    s = grab_until(reopened, 120s);
    std::string seen;
    for (int y : {45, 120, 195, 270}) seen += " box " + std::to_string(inked(s, {46, y + 2, 24, 16}, 0.015f));
    for (int y : {72, 147, 222}) seen += " cord " + std::to_string(inked(s, {44, y, 14, 40}, 0.015f));
    EXPECT_TRUE(reopened(s)) << "the reopened patcher does not show the boxes and cords:" << seen << " at "
                             << o.toString() << " ground " << ground.toString() << "\n" << again->err();
    EXPECT_EQ(file_text(file), first) << "opening changed the file";
    // Locked as files open: a click on the "3" sends the same again.
    printed = false;
    for (int attempt = 0; attempt < 3 && !printed; ++attempt) {
        click(400, 300);  // the empty canvas first: the window takes the mouse and the keyboard
        pause();
        click(55, 55);
        printed = again->wait_for_lines({"print: 4", "print: x"}, attempt < 2 ? 10s : 30s);
    }
    EXPECT_TRUE(printed) << again->out() << again->err();
    again->terminate();
    EXPECT_EQ(again->wait(60s), 0) << again->err();
}

}  // namespace
}  // namespace kiv::test
