// End-to-end tests: the headless runner starts the runtime, loads one
// fixture patcher and prints what was posted; the tests compare the lines
// that the fixture's print objects posted. A fixture whose classes are not
// registered in this build is skipped, naming the missing class.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/symbol_internal.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KIV_TEST_FIXTURES_DIR) / "runner";

struct RunResult {
    int status = -1;
    std::vector<std::string> lines;
    bool has(const std::string &line) const {
        for (const auto &l : lines)
            if (l == line) return true;
        return false;
    }
    long count_containing(const std::string &text) const {
        long n = 0;
        for (const auto &l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    // The lines of the named print objects, in order.
    std::vector<std::string> printed(const std::vector<std::string> &names) const {
        std::vector<std::string> out;
        for (const auto &l : lines)
            for (const auto &n : names)
                if (l.rfind(n + ": ", 0) == 0) out.push_back(l);
        return out;
    }
};

// Runs a program with an argument vector (no shell) and collects its standard
// output; env entries ("NAME=value") replace or join the inherited environment.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {}) {
    RunResult r;
    int pipefd[2];
    if (pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    std::vector<std::string> envtext;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &x : env)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envtext.push_back(entry);
    }
    envtext.insert(envtext.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : envtext) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return r;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

std::vector<std::string> read_lines(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-runnertest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        app_ = temp_ / "app";
        fs::create_directories(app_ / "resources");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }
    // Skips the test when one of the classes is not registered in this build
    // (the runner's start-up trace marks such classes empty).
    void require_classes(const std::vector<std::string> &classes) {
        RunResult r = run(KIV_TEST_PROGRAM, {"--trace", "--ms", "0", (kFixtures / "trigger_order.kivpat").string()});
        for (const auto &c : classes)
            if (r.has("  class: " + c + " (empty)")) GTEST_SKIP() << "class " << c << " is not registered yet";
    }
    void install_library(const char *plugin, const fs::path &to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(fs::path(KIV_TEST_PLUGIN_DIR) / (std::string(plugin) + ".so"), to);
    }
    fs::path temp_, app_;
};

TEST_F(RunnerTest, TriggerFiresRightToLeft) {
    require_classes({"loadbang", "trigger", "print"});
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), (kFixtures / "trigger_order.kivpat").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed({"left", "right"}), read_lines(kFixtures / "trigger_order.expected"));
}

TEST_F(RunnerTest, AbstractionExprRouteAndSendReceive) {
    require_classes({"loadbang", "int", "expr", "trigger", "route", "send", "receive", "print"});
    // The abstraction is found on the search path (the application folder's).
    fs::copy(kFixtures / "abstraction", app_ / "patchers");
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), (app_ / "patchers" / "main.kivpat").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed({"product", "result", "unmatched"}), read_lines(kFixtures / "abstraction" / "main.expected"));
}

TEST_F(RunnerTest, APackagesPluginLoadsByClassName) {
    require_classes({"loadbang", "print"});
    install_library("kivtestplug", app_ / "resources" / "packages" / "plugpkg" / "externals" / "kivtestplug.kve64");
    const char *path = std::getenv("PATH");
    const char *ld = std::getenv("LD_LIBRARY_PATH");
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--env", "PATH", "--env", "LD_LIBRARY_PATH",
                                   (kFixtures / "plugin" / "plugin.kivpat").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed({"plug"}), read_lines(kFixtures / "plugin" / "plugin.expected"));
    EXPECT_TRUE(r.has(std::string("env PATH=") + (path ? path : "")));
    EXPECT_TRUE(r.has(std::string("env LD_LIBRARY_PATH=") + (ld ? ld : "")));
}

TEST_F(RunnerTest, APluginBesideAPatcherOffTheSearchPathIsNotLoaded) {
    require_classes({"loadbang", "print"});
    // A patcher and a library in one folder that no search path names.
    fs::path beside = temp_ / "downloaded";
    fs::create_directories(beside);
    fs::copy_file(kFixtures / "plugin" / "plugin.kivpat", beside / "plugin.kivpat");
    install_library("kivtestplug", beside / "kivtestplug.kve64");
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), (beside / "plugin.kivpat").string()});
    EXPECT_TRUE(r.printed({"plug"}).empty());
    EXPECT_EQ(r.count_containing("plugged 42"), 0) << r.lines.size() << " lines";
    // The same library on the search path (a package's) is loaded.
    install_library("kivtestplug", app_ / "resources" / "packages" / "plugpkg" / "externals" / "kivtestplug.kve64");
    RunResult found = run(KIV_TEST_PROGRAM, {"--app", app_.string(), (beside / "plugin.kivpat").string()});
    EXPECT_EQ(found.printed({"plug"}), read_lines(kFixtures / "plugin" / "plugin.expected"));
}

TEST_F(RunnerTest, ABrokenLibraryIsReportedOnceForManyBoxes) {
    fs::path lib = app_ / "resources" / "packages" / "brokenpkg" / "externals" / "brokenlib.kve64";
    fs::create_directories(lib.parent_path());
    std::ofstream(lib) << "not a library\n";
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), (kFixtures / "plugin" / "broken.kivpat").string()});
    EXPECT_EQ(r.count_containing("loading external brokenlib"), 1) << r.lines.size() << " lines";
}

TEST_F(RunnerTest, TheRunnerTracesBothStages) {
    RunResult r = run(KIV_TEST_PROGRAM, {"--trace", "--ms", "0", (kFixtures / "trigger_order.kivpat").string()});
    EXPECT_TRUE(r.has("stage 1: kernel start"));
    EXPECT_TRUE(r.has("stage 1: package scan"));
    EXPECT_TRUE(r.has("stage 2: built-in control classes"));
    EXPECT_TRUE(r.has("stage 2: default path"));
}

TEST_F(RunnerTest, TheKivProgramTracesBothStages) {
    fs::path kiv = fs::path(KIV_TEST_PROGRAM).parent_path() / "kiv";
    if (!fs::exists(kiv)) GTEST_SKIP() << "the kiv program is not built";
    // A home of its own: the program makes its preferences folder there.
    char pattern[] = "/tmp/kivhome-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path home = pattern;
    RunResult r = run(kiv.string(), {"--startup-trace"},
                      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()});
    std::error_code ec;
    fs::remove_all(home, ec);
    EXPECT_EQ(r.status, 0);
    long first = -1, second = -1;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        if (first < 0 && r.lines[i].rfind("stage 1: ", 0) == 0) first = long(i);
        if (second < 0 && r.lines[i].rfind("stage 2: ", 0) == 0) second = long(i);
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_LT(first, second);
    EXPECT_TRUE(r.has("stage 1: safe mode"));
    EXPECT_TRUE(r.has("stage 2: default path"));
}

// Boxes in parameter mode keep their parameter settings through a save made
// after the program's own start-up (the parameter classes register among the
// kernel's classes there, before anything else is started), and again when the
// saved file is loaded and saved once more.
TEST_F(RunnerTest, ParameterSettingsOfBoxesSurviveSaveAndReload) {
    require_classes({"radiogroup"});
    const fs::path first = temp_ / "first.kivpat", second = temp_ / "second.kivpat";
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--save", first.string(),
                                         (kFixtures / "parameters.kivpat").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.count_containing("could not enforce"), 0);
    RunResult again = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--save", second.string(), first.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.count_containing("could not enforce"), 0);
    for (const fs::path &file : {first, second}) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string compact;
        for (char ch : text)
            if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') compact += ch;
        for (const char *setting :
             {R"("parameter_longname":"Gain")", R"("parameter_shortname":"gn")", R"("parameter_longname":"Pan")",
              R"("parameter_shortname":"pn")"})
            EXPECT_NE(compact.find(setting), std::string::npos) << file << " lacks " << setting << "\n" << text;
        size_t saved = 0;
        for (size_t at = compact.find("\"saved_attribute_attributes\":{\"valueof\""); at != std::string::npos;
             at = compact.find("\"saved_attribute_attributes\":{\"valueof\"", at + 1))
            ++saved;
        EXPECT_EQ(saved, 2u) << file;
    }
}

// The user guide's list of built-in classes ("Boxes and messages") names only
// classes the program has: a patcher with one box of each name loads without
// "No such object". The names are read from the guide itself, so a name added
// to it later is checked too.
TEST_F(RunnerTest, EveryClassTheUserGuideNamesMakesABox) {
    std::ifstream guide(fs::path(KIV_SOURCE_DIR) / "docs" / "USER-GUIDE.md");
    ASSERT_TRUE(guide.good());
    std::string paragraph;
    bool in = false;
    for (std::string line; std::getline(guide, line);) {
        if (!in && line.rfind("Among the built-in classes are", 0) == 0) in = true;
        if (!in) continue;
        if (line.empty()) break;
        paragraph += line + " ";
    }
    ASSERT_FALSE(paragraph.empty()) << "the guide no longer lists its built-in classes";
    std::vector<std::string> names;
    for (size_t at = paragraph.find('`'); at != std::string::npos; at = paragraph.find('`', at + 1)) {
        const size_t end = paragraph.find('`', at + 1);
        ASSERT_NE(end, std::string::npos);
        names.push_back(paragraph.substr(at + 1, end - at - 1));
        at = end;
    }
    ASSERT_GT(names.size(), 10u);
    std::string boxes;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) boxes += ",";
        boxes += R"({"box":{"id":"b)" + std::to_string(i) + R"(","kivclass":"newobj","text":")" + names[i] +
                 R"(","patching_rect":[10,)" + std::to_string(10 + 30 * i) + R"(,80,22]}})";
    }
    const fs::path file = temp_ / "guide.kivpat";
    std::ofstream(file) << R"({"patcher":{"boxes":[)" << boxes << R"(],"lines":[]}})";
    RunResult r = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--ms", "0", file.string()});
    EXPECT_EQ(r.status, 0);
    for (const std::string &name : names)
        EXPECT_FALSE(r.has("error: " + name + ": No such object") || r.count_containing(" " + name + ": No such object"))
            << "the user guide names `" << name << "`, which makes no box";
    EXPECT_EQ(r.count_containing("No such object"), 0);
}

// The predefined symbols hold, together, the names of the program's own box
// classes: each is a class the program registers.
TEST_F(RunnerTest, ThePredefinedClassNamesAreClassesTheProgramHas) {
    RunResult list = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--classes"});
    ASSERT_EQ(list.status, 0);
    std::set<std::string> classes;
    for (const std::string &line : list.lines) {
        std::istringstream words(line);
        std::string tag, name;
        if (words >> tag >> name && tag == "class") classes.insert(name);
    }
    ASSERT_FALSE(classes.empty());
    for (int i = kiv::kPredefinedClassFirst; i < kiv::kPredefinedClassFirst + kiv::kPredefinedClassCount; ++i) {
        const std::string name = kiv::g_predefined_symbols[i].name;
        EXPECT_TRUE(classes.count(name)) << "the predefined name \"" << name << "\" is no class of the program";
    }
}

// Runs on a display of its own: some help patchers show web pages and movies.
class HelpPatchersTest : public RunnerTest {};

// Every class a box can be made of has a help patcher among the program's
// resources ("help/<name>.kivhelp"), found by the name F1 asks for, and each
// loads in the running program without an error.
TEST_F(HelpPatchersTest, EveryBoxClassHasOneThatLoadsWithoutAnError) {
    const fs::path resources = fs::path(KIV_SOURCE_DIR) / "resources";
    fs::remove(app_ / "resources");
    fs::create_directory_symlink(resources, app_ / "resources");
    RunResult list = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--classes"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> args{"--app", app_.string(), "--ms", "100"};
    long classes = 0;
    for (const std::string &line : list.lines) {
        std::istringstream words(line);
        std::string tag, name, help;
        if (!(words >> tag >> name >> help) || tag != "class") continue;
        ++classes;
        const fs::path file = resources / "help" / (help + ".kivhelp");
        EXPECT_TRUE(fs::exists(file)) << "no help patcher for " << name << " (" << file << ")";
        if (fs::exists(file)) args.push_back(file.string());
    }
    ASSERT_GT(classes, 0);
    RunResult r = run(KIV_TEST_PROGRAM, args);
    EXPECT_EQ(r.status, 0);
    std::string current;
    for (const std::string &line : r.lines) {
        if (line.rfind("loaded ", 0) == 0) current = line.substr(7);
        else if (!current.empty() && line.find("error: ") != std::string::npos)
            ADD_FAILURE() << current << ": " << line;
    }
}

// Every message box of every shipped help patcher, clicked as a user clicks
// it in the locked patcher, shows its effect in the console: the help
// patcher demonstrates its box's messages working as shipped.
TEST_F(HelpPatchersTest, EachMessageClickedShowsItsEffectInTheConsole) {
    const fs::path resources = fs::path(KIV_SOURCE_DIR) / "resources";
    fs::remove(app_ / "resources");
    fs::create_directory_symlink(resources, app_ / "resources");
    // Clicks whose effect lies outside the console, and where it shows.
    const std::map<std::pair<std::string, std::string>, const char *> elsewhere = {
        {{"jweb", "reload"}, "the page reloads in the web view"},
        {{"jweb", "back"}, "the web view goes back a page"},
        {{"vst~", "wclose"}, "the plug-in's editor window closes"},
        {{"node.script", "bang"}, "the script runs in Node.js, which this check does not start"},
        {{"tourpatcher", "bang"}, "the start-up tour's patcher steps on"},
        {{"bbbang", "bang"}, "the browser the box belongs to hears it"},
        {{"follow", "bang"}, "the score it follows plays only while notes arrive"},
    };
    std::vector<std::string> args{"--app", app_.string(), "--ms", "200", "--click"};
    for (const auto &e : fs::directory_iterator(resources / "help"))
        if (e.path().extension() == ".kivhelp") args.push_back(e.path().string());
    RunResult r = run(KIV_TEST_PROGRAM, args);
    EXPECT_EQ(r.status, 0);
    std::string help, clicked;
    bool shown = true;
    long clicks = 0;
    auto check = [&] {
        if (clicked.empty() || shown) return;
        if (elsewhere.count({help, clicked})) return;
        ADD_FAILURE() << help << ".kivhelp: clicking \"" << clicked << "\" shows nothing in the console";
    };
    for (const std::string &line : r.lines) {
        if (line.rfind("loaded ", 0) == 0) {
            check();
            help = fs::path(line.substr(7)).stem().string();
            clicked.clear();
        } else if (line.rfind("click ", 0) == 0) {
            check();
            clicked = line.substr(6);
            shown = false;
            ++clicks;
        } else if (!clicked.empty()) {
            shown = true;
        }
    }
    check();
    EXPECT_GT(clicks, 50);
}

// The help of a box that works by the messages it gets gives messages to click.
TEST_F(HelpPatchersTest, TheBoxesThatWorkByMessagesHaveMessagesToClick) {
    const fs::path help = fs::path(KIV_SOURCE_DIR) / "resources" / "help";
    for (const char *name : {"expr", "if", "gate", "switch", "seq", "random", "value"}) {
        std::ifstream in(help / (std::string(name) + ".kivhelp"));
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("\"kivclass\": \"message\""), std::string::npos) << name << " has no message to click";
    }
}

// Every shipped reference page is a JSON object for a class a box is made of,
// named as its file is, and gives the sections the Reference tab shows.
TEST_F(HelpPatchersTest, EveryReferencePageDescribesABoxClass) {
    const fs::path source(KIV_SOURCE_DIR);
    fs::remove(app_ / "resources");
    fs::create_directory_symlink(source / "resources", app_ / "resources");
    RunResult list = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--classes"});
    ASSERT_EQ(list.status, 0);
    std::set<std::string> classes;
    for (const std::string &line : list.lines) {
        std::istringstream words(line);
        std::string tag, name;
        if (words >> tag >> name && tag == "class") classes.insert(name);
    }
    long pages = 0;
    for (const auto &e : fs::directory_iterator(source / "resources" / "docs" / "reference")) {
        if (e.path().extension() != ".kivref") continue;
        ++pages;
        const std::string name = e.path().stem().string();
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const juce::var page = juce::JSON::parse(juce::String(text.str()));
        ASSERT_TRUE(page.isObject()) << e.path() << " is not a JSON object";
        EXPECT_TRUE(classes.count(name)) << e.path() << " describes no box class";
        EXPECT_EQ(page["name"].toString().toStdString(), name) << e.path();
        EXPECT_TRUE(page["digest"].isString()) << e.path();
        for (const char *section : {"inlets", "outlets", "messages", "attributes"})
            EXPECT_TRUE(page[section].isArray()) << e.path() << " has no " << section;
        if (const juce::Array<juce::var> *messages = page["messages"].getArray())
            for (const juce::var &m : *messages)
                EXPECT_TRUE(m["name"].isString() && m["text"].isString()) << e.path() << ": a message without name or text";
    }
    EXPECT_GT(pages, 0);
}

// The README, the user guide and the lessons name as boxes only classes the
// program makes: every word between backquotes there is a class name (the
// first word of a box's text), or one of the few other things they quote.
TEST_F(HelpPatchersTest, TheDocumentsNameOnlyBoxesTheProgramMakes) {
    const fs::path source(KIV_SOURCE_DIR);
    fs::remove(app_ / "resources");
    fs::create_directory_symlink(source / "resources", app_ / "resources");
    RunResult list = run(KIV_TEST_PROGRAM, {"--app", app_.string(), "--classes"});
    ASSERT_EQ(list.status, 0);
    std::set<std::string> classes{"p"};  // a subpatcher box, made by the patcher itself
    for (const std::string &line : list.lines) {
        std::istringstream words(line);
        std::string tag, name;
        if (words >> tag >> name && tag == "class") classes.insert(name);
    }
    ASSERT_GT(classes.size(), 1u);
    // Quoted words that are not boxes: the program, messages to it, keys and
    // library names of the building notes, and the guide's example names.
    const std::set<std::string> other{"kiv",  "crash",   "debugbreak",   "kivpcre", "ctest",
                                      "set",  "bang",    "mypart",       "xdg-open", "xdg-user-dir"};
    std::vector<fs::path> files{source / "README.md", source / "docs" / "USER-GUIDE.md"};
    for (const auto &e : fs::recursive_directory_iterator(source / "resources" / "lessons"))
        if (e.is_regular_file() && e.path().extension() != ".png" && e.path().extension() != ".svg")
            files.push_back(e.path());
    for (const fs::path &file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        for (size_t open = all.find('`'); open != std::string::npos; open = all.find('`', open + 1)) {
            const size_t close = all.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string quoted = all.substr(open + 1, close - open - 1);
            open = close;
            const std::string first = quoted.substr(0, quoted.find(' '));
            // Paths, options, settings, numbers and single keys are not box texts.
            const bool word = first.size() > 1 && first.find_first_of("/_=[<$") == std::string::npos &&
                              std::none_of(first.begin(), first.end(), [](char c) {
                                  return std::isupper(static_cast<unsigned char>(c));
                              }) &&
                              !std::isdigit(static_cast<unsigned char>(first[0])) && first[0] != '-' &&
                              first.find(".kiv") == std::string::npos && first[0] != '.' && first[0] != '~';
            if (!word && first != "+") continue;
            EXPECT_TRUE(classes.count(first) || other.count(first))
                << file.filename() << " names `" << quoted << "`, which makes no box";
        }
    }
}

}  // namespace
