// The plug-in host object over real plug-ins: the test plug-in built as VST3
// and LV2 (gain, MIDI echo, latency, a "Block time" that holds each block,
// two programs, no editor) and two VST3 modules that crash and hang when
// examined, all in the ~/.vst3 and ~/.lv2 of a temporary home. Covers finding
// plug-ins and the scan lists, broken modules, the full scan, blocks, the
// owner's calls, presets and state, and the editor window.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/post.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/pluginformats.h"
#include "support/ui/pumpuntil.h"
#include "media/pluginscan.h"
#include "media/pluginwrapper.h"
#include "os/os.h"
#include "support/support.h"
#include "support/ui/drawntext.h"
#include "support/ui/x11window.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::media;

std::string g_root, g_home;
const char *const kUri = "https://kiv.invalid/plugins/KivTestPlugin";

std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string vst3(const char *leaf) { return g_home + "/.vst3/" + leaf + ".vst3"; }

// The engine's object: records the calls it gets and the threads they come on.
struct Owner {
    object_header header;
};
std::mutex g_lock;
std::vector<std::string> g_calls;
std::vector<std::thread::id> g_call_threads;
pluginwrapper_transport g_transport{};
std::atomic<bool> g_give_transport{false};

void owner_parameterchanged(Owner *, int32_t i, float v) {
    std::lock_guard<std::mutex> l(g_lock);
    char text[64];
    std::snprintf(text, sizeof text, "parameterchanged %d %.3f", int(i), double(v));
    g_calls.push_back(text);
    g_call_threads.push_back(std::this_thread::get_id());
}
void owner_processorchanged(Owner *) {
    std::lock_guard<std::mutex> l(g_lock);
    g_calls.push_back("processorchanged");
    g_call_threads.push_back(std::this_thread::get_id());
}
void owner_timeupdate(Owner *, pluginwrapper_transport **t) {
    if (g_give_transport) *t = &g_transport;
}
class_record *g_owner_class = nullptr;

// Calls and their threads so far, and forgets them.
std::vector<std::pair<std::string, std::thread::id>> take_calls() {
    std::lock_guard<std::mutex> l(g_lock);
    std::vector<std::pair<std::string, std::thread::id>> out;
    for (size_t i = 0; i < g_calls.size(); ++i) out.emplace_back(g_calls[i], g_call_threads[i]);
    g_calls.clear();
    g_call_threads.clear();
    return out;
}

// An object attached to a host: counts its "windowclosing" notifications.
struct Watcher {
    object_header header;
};
int g_closing = 0;
void watcher_notify(Watcher *, symbol *, symbol *msg, void *, void *) {
    if (msg == gensym("windowclosing")) ++g_closing;
}
class_record *g_watcher = nullptr;

template <class R = void, class... A>
R call(void *x, const char *selector, A... args) {
    method m = object_method_direct_getmethod(x, gensym(selector));
    EXPECT_NE(m, nullptr) << selector;
    return kiv::method_as<R (*)(void *, A...)>(m)(x, args...);
}

template <typename F>
std::string captured(F fn) {
    kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    fn();
    kiv::os::debug_capture(false);
    return kiv::os::debug_take_captured();
}

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

void *object_attr(void *k, const char *name) {
    long n = 0;
    atom *a = nullptr;
    object_attr_getvalueof(k, gensym(name), &n, &a);
    void *o = n > 0 && a && a[0].tag == atomtype_obj ? a[0].value.o : nullptr;
    if (a) sysmem_freeptr(a);
    return o;
}

uint32_t fourcc(const char *c) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// The test plug-in's own state (its <KIVTESTPLUGIN .../> element) inside
// state bytes as the VST3 format keeps them (an XML document in JUCE's binary
// form, holding the component's state in JUCE's base-64 text).
std::unique_ptr<juce::XmlElement> plugin_state_of(const juce::MemoryBlock &m) {
    juce::MemoryBlock component;
    if (auto outer = juce::AudioProcessor::getXmlFromBinary(m.getData(), int(m.getSize())))
        if (auto *e = outer->getChildByName("IComponent")) component.fromBase64Encoding(e->getAllSubText());
    const std::string inner(static_cast<const char *>(component.getData()), component.getSize());
    const size_t a = inner.find("<KIVTESTPLUGIN"), b = inner.find("/>", a);
    if (a == std::string::npos || b == std::string::npos) return nullptr;
    return juce::parseXML(juce::String::fromUTF8(inner.data() + a, int(b + 2 - a)));
}

// The same, read through the host's state text.
std::unique_ptr<juce::XmlElement> plugin_state(void *x) {
    intptr_t length = 0;
    char *text = nullptr;
    call(x, "getpresetblobbase64", int32_t(1), &length, &text);
    if (!text) return nullptr;
    juce::MemoryBlock m;
    m.fromBase64Encoding(text);
    sysmem_freeptr(text);
    return plugin_state_of(m);
}

// The engine's MIDI queue over a ring of 16 items.
struct Queue {
    unsigned char items[16 * 4] = {};
    pluginwrapper_midiqueue q{0, 0, 16, 32, 4, 0, items};
    Queue() { q.items = items; }
    void push(std::initializer_list<unsigned char> bytes) {
        q.write++;
        std::copy(bytes.begin(), bytes.end(), items + ((q.write / 2) & 15) * 4);
        q.write++;
    }
};

class RealPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kiv::test::wm::prime_atoms();
        char pattern[] = "/tmp/kivrealplug-XXXXXX";
        g_root = mkdtemp(pattern);
        g_home = g_root + "/home";
        // Copies, not links: a link would lead out of the plug-in folders.
        fs::create_directories(g_home + "/.vst3");
        fs::create_directories(g_home + "/.lv2");
        for (const char *leaf : {"KivTestPlugin", "KivCrash", "KivHang"})
            fs::copy(std::string(KIV_TEST_VST3_DIR) + "/" + leaf + ".vst3", vst3(leaf), fs::copy_options::recursive);
        fs::copy(std::string(KIV_TEST_LV2_DIR) + "/KivTestPlugin.lv2", g_home + "/.lv2/KivTestPlugin.lv2",
                 fs::copy_options::recursive);
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        juce::MessageManager::getInstance();
        kiv::kivobject_init();
        pluginwrapper_classinit();
        // The formats read their folders when they are made: made again for this home.
        delete pluginformats_manager();
        pluginformats_setup();
        if (!g_owner_class) {
            g_owner_class = class_new("testrealpluginowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_parameterchanged), "parameterchanged",
                            atomtype_cant, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_processorchanged), "processorchanged",
                            atomtype_cant, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_timeupdate), "timeupdate", atomtype_cant, 0);
            class_register(gensym("nobox"), g_owner_class);
            g_watcher = class_new("testrealpluginwatcher", nullptr, nullptr, long(sizeof(Watcher)), nullptr, 0);
            class_addmethod(g_watcher, kiv::as_method(&watcher_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), g_watcher);
        }
        short path = 0;
        preferences_path(nullptr, 1, &path);
    }
    static void TearDownTestSuite() {
        delete pluginformats_manager();
        // The message manager stays for the process, as in the program: the
        // window system hears its display through the loop it was made with.
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
    void SetUp() override {
        for (const char *f : {"VST3", "LV2"})
            if (auto *format = pluginformat_lookup(gensym(f), nullptr)) plugincache_file(*format).deleteFile();
        owner_ = object_alloc(g_owner_class);
        kiv::test::clear_posts();
        take_calls();
        g_give_transport = false;
        pluginwrapper_set_examine_timeout(10000);
    }
    void TearDown() override {
        for (void *x : made_) object_free(x);
        object_free(owner_);
    }
    void *make(const char *format, const char *name, const std::string &text, int32_t uid = 0) {
        void *x = object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym(format), name, intptr_t(0), owner_,
                             text.c_str(), intptr_t(uid));
        if (x) made_.push_back(x);
        return x;
    }
    // The test plug-in as VST3, prepared for blocks of `block` samples.
    void *gain(int block = 256) {
        void *x = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
        if (x) call(x, "prepare", intptr_t(44100), int32_t(block), int32_t(0));
        return x;
    }
    juce::File list(const char *format) { return plugincache_file(*pluginformat_lookup(gensym(format), nullptr)); }

    void *owner_ = nullptr;
    std::vector<void *> made_;
};

bool posted(const std::string &text) { return kiv::test::has_post(kiv::test::drain_posts(), text); }

bool post_containing(const std::vector<kiv::test::Post> &posts, const std::string &text) {
    for (const auto &p : posts)
        if (p.text.find(text) != std::string::npos) return true;
    return false;
}

symbol *sym_attr(void *x, const char *name) {
    long n = 0;
    atom *a = nullptr;
    object_attr_getvalueof(x, gensym(name), &n, &a);
    symbol *s = n > 0 && a && a[0].tag == atomtype_sym ? a[0].value.s : nullptr;
    if (a) sysmem_freeptr(a);
    return s;
}

}  // namespace

TEST_F(RealPluginTest, HostsAreFoundByExaminingOnceThenThroughTheScanList) {
    // The first host examines the bundle in one child and lists it.
    const int before = pluginwrapper_examinations();
    ASSERT_NE(make("VST3", "KivTestPlugin", vst3("KivTestPlugin")), nullptr);
    EXPECT_EQ(pluginwrapper_examinations(), before + 1);
    EXPECT_EQ(list("VST3").getFileName(), "VST3_Scanned_64.xml");
    auto xml = juce::parseXML(list("VST3"));
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getNumChildElements(), 1);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("name"), "KivTestPlugin");

    // The same text again, and with an id no entry has: no child, the list untouched.
    const std::string file = list("VST3").getFullPathName().toStdString();
    const std::string bytes = slurp(file);
    struct stat st1 {}, st2 {};
    stat(file.c_str(), &st1);
    ASSERT_NE(make("VST3", "KivTestPlugin", vst3("KivTestPlugin")), nullptr);
    ASSERT_NE(make("VST3", "KivTestPlugin", vst3("KivTestPlugin"), 0x5eed), nullptr);
    EXPECT_EQ(pluginwrapper_examinations(), before + 1);
    stat(file.c_str(), &st2);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(kiv::test::attr_text(made_[1], "title"), vst3("KivTestPlugin"));

    struct Refused {
        const char *format, *name;
        std::string text, message;
    } refused[] = {
        {"vst3", "KivTestPlugin", vst3("KivTestPlugin"), "vst3: not a valid plug-in format"},
        {"VST3", "nothere", "", "nothere: plugin file not found"},
        {"LV2", "nothere", "https://kiv.invalid/plugins/Nothere", "nothere: no format LV2 exists"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(make(r.format, r.name, r.text), nullptr) << r.message;
        EXPECT_TRUE(posted(r.message)) << r.message;
    }

    // LV2 by URI.
    void *lv2 = make("LV2", "KivTestPlugin", kUri);
    ASSERT_NE(lv2, nullptr);
    EXPECT_TRUE(list("LV2").existsAsFile());
    const char *name = nullptr;
    call(lv2, "getpluginname", &name);
    EXPECT_STREQ(name, "KivTestPlugin");

    // A bundle beside a patcher, named by its path, never loads.
    const std::string beside = g_root + "/patchers/KivTestPlugin.vst3";
    fs::create_directories(g_root + "/patchers");
    fs::copy(vst3("KivTestPlugin"), beside, fs::copy_options::recursive);
    const int examined = pluginwrapper_examinations();
    EXPECT_EQ(make("VST3", "Beside", beside), nullptr);
    EXPECT_TRUE(posted("Beside: plugin file not found"));
    EXPECT_EQ(pluginwrapper_examinations(), examined);
}

// The processes whose parent is this one, running or ended and not yet reaped.
std::set<pid_t> child_processes() {
    std::set<pid_t> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent && parent == long(getpid())) out.insert(pid_t(std::stol(name)));
    }
    return out;
}

TEST_F(RealPluginTest, ModulesThatCrashOrHangFailAndTheProgramRunsOn) {
    // Children started before (the UI library starts helper programs of its
    // own, and may leave them unreaped) are not the examinations'.
    const std::set<pid_t> children = child_processes();
    EXPECT_EQ(make("VST3", "KivCrash", vst3("KivCrash")), nullptr);
    EXPECT_TRUE(posted("KivCrash: no format VST3 exists"));

    pluginwrapper_set_examine_timeout(1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(make("VST3", "KivHang", vst3("KivHang")), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(posted("KivHang: no format VST3 exists"));
    // Each child was reaped (the hanging one killed first): none is left.
    EXPECT_EQ(child_processes(), children);
    EXPECT_FALSE(list("VST3").exists());

    // The program runs on and hosts the good plug-in, examined in the usual time.
    pluginwrapper_set_examine_timeout(10000);
    EXPECT_NE(make("VST3", "KivTestPlugin", vst3("KivTestPlugin")), nullptr);
}

TEST_F(RealPluginTest, AFullScanListsTheGoodPluginsAndNamesTheBrokenOnes) {
    void *k = kiv::kivobject_get();
    ASSERT_NE(k, nullptr);
    pluginscan_set_item_timeout(1000);
    ASSERT_FALSE(pluginscan_running());
    EXPECT_EQ(intptr_t(object_method(k, gensym("vstscan_getprogress"))), -1);

    // Started the way the browser's plug-in button starts it.
    using entry = void *(*)(long, atom *);
    auto start = reinterpret_cast<entry>(gensym("##setplugpath_fullscan##")->thing);
    ASSERT_NE(start, nullptr);
    atom full;
    atom_setsym(&full, gensym("full"));
    start(1, &full);
    ASSERT_TRUE(pluginscan_running());
    EXPECT_EQ(sym_attr(k, "vstscan"), gensym("scanning..."));
    std::vector<intptr_t> progress{intptr_t(object_method(k, gensym("vstscan_getprogress")))};
    EXPECT_NE(object_method(k, gensym("vstscan_gettooltip")), nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pluginscan_running() && std::chrono::steady_clock::now() < until) {
        pluginscan_step(20);  // one round at a time, as the message loop's timer runs it
        const intptr_t p = intptr_t(object_method(k, gensym("vstscan_getprogress")));
        if (p != progress.back()) progress.push_back(p);
    }
    ASSERT_FALSE(pluginscan_running());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(progress.back(), -1);
    for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
    EXPECT_EQ(sym_attr(k, "vstscan"), gensym(""));

    auto names = [&](const char *format) {
        std::vector<std::string> out;
        if (auto xml = juce::parseXML(list(format)))
            for (auto *e : xml->getChildIterator()) out.push_back(e->getStringAttribute("name").toStdString());
        return out;
    };
    EXPECT_EQ(names("VST3"), std::vector<std::string>{"KivTestPlugin"});
    EXPECT_EQ(names("LV2"), std::vector<std::string>{"KivTestPlugin"});
    const auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(post_containing(posts, "KivCrash.vst3 (VST3) crashed while being examined"));
    EXPECT_TRUE(post_containing(posts, "KivHang.vst3 (VST3) did not answer within 1000 ms"));

    // A value set on the preference while no scan shows starts one.
    atom a;
    atom_setsym(&a, gensym("full"));
    object_attr_setvalueof(k, gensym("vstscan"), 1, &a);
    EXPECT_TRUE(pluginscan_running());
    pluginscan_finish();
    EXPECT_FALSE(pluginscan_running());
    EXPECT_EQ(sym_attr(k, "vstscan"), gensym(""));
    pluginscan_set_item_timeout(10000);
}

// A helper that reports out of turn (a file index past the list, a file begun
// twice, descriptions of another file, a report larger than any list, a line
// that never ends) is stopped and its file named; the scan goes on to its end
// and lists nothing of what such a helper said.
TEST_F(RealPluginTest, AFullScanStopsAHelperThatReportsOutOfTurn) {
    const struct {
        const char *name;
        const char *reports;  // shell commands; $1 is the first file's number
    } cases[] = {
        {"index past the list", "printf 'B %s\\n' $(($1 + 100000)) >&3"},
        {"file begun twice", "printf 'B %s\\nB %s\\n' $1 $1 >&3"},
        {"another file's descriptions", "printf 'B %s\\nD %s 14\\n<DESCRIPTIONS/>' $1 $(($1 + 1)) >&3"},
        {"report too large", "printf 'B %s\\nD %s 99999999999999\\n' $1 $1 >&3"},
        {"negative index", "printf 'B -1\\n' >&3"},
        {"a line that never ends", "head -c 100000 /dev/zero >&3"},
    };
    const std::string script = g_root + "/badhelper.sh";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(script, std::ios::trunc);
            out << "#!/bin/sh\n" << c.reports << "\nexec sleep 60\n";
        }
        ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        pluginscan_set_helper(script.c_str());
        kiv::test::clear_posts();
        ASSERT_TRUE(pluginscan_start());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pluginscan_running() && std::chrono::steady_clock::now() < until) pluginscan_step(20);
        pluginscan_set_helper(nullptr);
        ASSERT_FALSE(pluginscan_running());
        const auto posts = kiv::test::drain_posts();
        EXPECT_TRUE(post_containing(posts, "answered out of turn and was stopped"));
        EXPECT_FALSE(post_containing(posts, "did not answer within"));
        for (const char *format : {"VST3", "LV2"})
            if (auto xml = juce::parseXML(list(format))) EXPECT_EQ(xml->getNumChildElements(), 0) << format;
    }
}

TEST_F(RealPluginTest, BlocksRunInPlaceOnTheAudioThreadWithMidiEchoed) {
    void *x = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    ASSERT_NE(x, nullptr);
    const char *name = nullptr;
    call(x, "getparametername", int32_t(0), &name);
    ASSERT_STREQ(name, "Gain");
    call(x, "setparameter", int32_t(0), 0.5);

    auto on_audio_thread = [](auto fn) { std::thread(fn).join(); };
    for (int n : {2, 40}) {
        std::vector<std::vector<float>> data(size_t(n), std::vector<float>(256, 1.0f));
        std::vector<float *> ptrs;
        for (auto &d : data) ptrs.push_back(d.data());
        call(x, "unprepare");
        on_audio_thread([&] {
            call(x, "perform", ptrs.data(), int32_t(n), int32_t(256), (void *)nullptr, (void *)nullptr);
        });
        EXPECT_EQ(data[0][0], 1.0f) << "before prepare, " << n;
        call(x, "prepare", intptr_t(44100), int32_t(256), int32_t(0));
        on_audio_thread([&] {
            call(x, "perform", ptrs.data(), int32_t(n), int32_t(256), (void *)nullptr, (void *)nullptr);
        });
        EXPECT_EQ(data[0][0], 0.5f) << n;
        EXPECT_EQ(data[1][255], 0.5f) << n;
        // (The format clears the channels past the plug-in's own.)
    }
    EXPECT_EQ(kiv::test::attr_text(x, "initialdelay"), "64");

    // MIDI: the note-on arrives at sample 0 and comes back out; the item
    // that begins with a data byte is dropped.
    Queue in, out;
    in.push({0x90, 0x3C, 0x40, 0});
    in.push({0x3C, 0x40, 0, 0});
    std::vector<float> l(256), r(256);
    float *ch[2] = {l.data(), r.data()};
    on_audio_thread([&] { call(x, "perform", ch, int32_t(2), int32_t(256), &in.q, &out.q); });
    EXPECT_EQ(in.q.read, in.q.write);
    ASSERT_EQ(out.q.write, 2);
    EXPECT_EQ(std::vector<int>(out.items, out.items + 4), (std::vector<int>{0x90, 0x3C, 0x40, 0}));
    auto state = plugin_state(x);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getIntAttribute("midicount"), 1) << state->toString();
    EXPECT_EQ(state->getIntAttribute("midiat"), 0);
}

TEST_F(RealPluginTest, FreeDuringABlockReturnsAfterTheBlock) {
    void *x = gain();
    ASSERT_NE(x, nullptr);
    made_.clear();
    const char *name = nullptr;
    call(x, "getparametername", int32_t(1), &name);
    ASSERT_STREQ(name, "Block time");
    call(x, "setparameter", int32_t(1), 0.2);  // 200 ms
    std::vector<float> l(256), r(256);
    float *ch[2] = {l.data(), r.data()};
    std::atomic<bool> ended{false};
    std::thread audio([&] {
        call(x, "perform", ch, int32_t(2), int32_t(256), (void *)nullptr, (void *)nullptr);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    object_free(x);
    EXPECT_TRUE(ended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    audio.join();
}

TEST_F(RealPluginTest, TheOwnerHearsParametersAndGivesTheTransport) {
    void *x = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    ASSERT_NE(x, nullptr);
    atom a;
    atom_setlong(&a, 0);
    std::string said;
    said = captured([&] { EXPECT_NE(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE); });
    if (kiv::cpost_enabled()) EXPECT_EQ(said, "could not set 0 outputs\n");
    // Prepared or not, 5 settles on the 2 the plug-in supports; 1 is taken as it is.
    for (int prepared : {0, 1}) {
        if (prepared) call(x, "prepare", intptr_t(44100), int32_t(256), int32_t(0));
        atom_setlong(&a, 1);
        EXPECT_EQ(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE);
        EXPECT_EQ(kiv::test::attr_text(x, "nummainoutputs"), "1") << prepared;
        atom_setlong(&a, 5);
        EXPECT_EQ(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE);
        EXPECT_EQ(kiv::test::attr_text(x, "numoutputs"), "2") << prepared;
    }

    take_calls();
    call(x, "setparameter", int32_t(0), 0.25);
    auto calls = take_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].first, "parameterchanged 0 0.250");

    // The plug-in moves its own gain on the audio thread (a note-on of key 0,
    // velocity 127): the owner hears it there. (LV2: JUCE's VST3 host keeps
    // such a change from its own listeners and from the value it reports.)
    void *y = make("LV2", "KivTestPlugin", kUri);
    ASSERT_NE(y, nullptr);
    call(y, "prepare", intptr_t(44100), int32_t(256), int32_t(0));
    call(y, "setparameter", int32_t(0), 0.25);
    take_calls();
    Queue in, out;
    in.push({0x90, 0x00, 0x7F, 0});
    std::vector<float> l(256), r(256);
    float *ch[2] = {l.data(), r.data()};
    std::thread::id audio_id;
    std::thread audio([&] {
        audio_id = std::this_thread::get_id();
        call(y, "perform", ch, int32_t(2), int32_t(256), &in.q, &out.q);
    });
    audio.join();
    int heard = 0;
    for (const auto &[text, thread] : take_calls())
        if (text == "parameterchanged 0 1.000") {
            ++heard;
            EXPECT_EQ(thread, audio_id);
        }
    EXPECT_EQ(heard, 1);
    // Once: the next block has nothing new.
    std::thread([&] { call(y, "perform", ch, int32_t(2), int32_t(256), (void *)nullptr, (void *)nullptr); }).join();
    for (const auto &[text, thread] : take_calls()) EXPECT_NE(text.rfind("parameterchanged", 0), 0u) << text;
    double v = 0;
    call(y, "getparameter", int32_t(0), &v);
    EXPECT_EQ(v, 1.0);

    call(x, "prepare", intptr_t(44100), int32_t(256), int32_t(0));
    // The transport the owner hands over: 140 BPM, playing.
    g_transport = {};
    g_transport.bpm = 140;
    g_transport.flags = 0x08 | 0x10;
    g_give_transport = true;
    std::thread([&] { call(x, "perform", ch, int32_t(2), int32_t(256), (void *)nullptr, (void *)nullptr); }).join();
    auto state = plugin_state(x);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getDoubleAttribute("bpm"), 140.0);
    EXPECT_EQ(state->getIntAttribute("playing"), 1);
}

TEST_F(RealPluginTest, PresetFilesAndStateTextRestoreTheSettings) {
    void *x = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    void *lv2 = make("LV2", "KivTestPlugin", kUri);
    ASSERT_TRUE(x && lv2);
    uint32_t types[2] = {};
    symbol *ext[2] = {};
    short count = -1;
    EXPECT_NE(call<void *>(x, "presetfiletypes", types, ext, &count), nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(types[0], fourcc("V3ps"));
    EXPECT_STREQ(ext[0]->name, "vst3preset");
    EXPECT_EQ(call<void *>(lv2, "presetfiletypes", types, ext, &count), nullptr);
    EXPECT_EQ(count, 0);

    call(x, "setparameter", int32_t(0), 0.5);
    const std::string folder = g_root + "/presets";
    fs::create_directories(folder);
    short path = 0;
    char leaf[512] = {};
    ASSERT_EQ(path_frompotentialpathname((folder + "/x").c_str(), &path, leaf), 0);
    struct Case {
        const char *name, *file;  // file null: nothing written
    } cases[] = {
        {"Lead", "Lead.vst3preset"},
        {"Lead.vst3preset", "Lead.vst3preset"},
        {"Lead...", "Lead.vst3preset"},
        {"Lead.VST3PRESET", "Lead.VST3PRESET.vst3preset"},
        {"../x", nullptr},
    };
    for (const auto &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const intptr_t result = call<intptr_t>(x, "savepresetfile", c.name, intptr_t(path), int32_t(0));
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
        if (c.file) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(files, std::vector<std::string>{c.file}) << c.name;
        } else {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_TRUE(files.empty()) << c.name;
            EXPECT_FALSE(fs::exists(g_root + "/x.vst3preset"));
        }
    }

    // The preset file restores the gain in another host.
    EXPECT_EQ(call<intptr_t>(x, "savepresetfile", "Lead", intptr_t(path), int32_t(0)), 0);
    void *other = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(call<intptr_t>(other, "loadpresetfile", "Lead.vst3preset", intptr_t(path), int32_t(0)), 0);
    double v = 0;
    call(other, "getparameter", int32_t(0), &v);
    EXPECT_NEAR(v, 0.5, 1e-6);

    // The state text is JUCE's base-64 form of the plug-in's state.
    intptr_t length = 0;
    char *text = nullptr;
    call(x, "getpresetblobbase64", int32_t(1), &length, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, intptr_t(std::strlen(text) + 1));
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(text));
    EXPECT_EQ(state.toBase64Encoding().toStdString(), std::string(text));
    auto xml = plugin_state_of(state);
    ASSERT_NE(xml, nullptr);
    EXPECT_NEAR(xml->getDoubleAttribute("gain"), 0.5, 1e-6);

    // A fresh host, whole flag 0: VST3 always takes the whole state.
    void *fresh = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    ASSERT_NE(fresh, nullptr);
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_EQ(v, 1.0);
    call(fresh, "setpresetblobbase64", int32_t(0), static_cast<const char *>(text));
    sysmem_freeptr(text);
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_NEAR(v, 0.5, 1e-6);

    // A forged byte count: two bytes reach the plug-in, which ignores them.
    call(fresh, "setpresetblobbase64", int32_t(0), "4000000000.AB");
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_NEAR(v, 0.5, 1e-6);
    EXPECT_LE(pluginstate_decode("4000000000.AB").getSize(), 2u);
}

TEST_F(RealPluginTest, TheGenericEditorOpensInAWindowAndClosesBothWays) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    void *x = make("VST3", "KivTestPlugin", vst3("KivTestPlugin"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kiv::test::attr_text(x, "haseditor"), "0");
    void *watcher = object_alloc(g_watcher);
    ASSERT_EQ(object_attach_byptr_register(watcher, x, gensym("nobox")), KIV_ERR_NONE);
    g_closing = 0;

    EXPECT_EQ(call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0)), 0);
    juce::Component *editor = nullptr;
    call<juce::Component *>(x, "getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    auto *window = dynamic_cast<juce::TopLevelWindow *>(editor->getTopLevelComponent());
    ASSERT_NE(window, nullptr);
    pump(200);
    EXPECT_EQ(window->getScreenPosition(), juce::Point<int>(100, 100));
    EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(*editor), "Gain")) << kiv::test::ocr(*editor);

    window->toFront(true);
    void *k = kiv::kivobject_get();
    // The window manager and the global object hear of the activation in their own time.
    ASSERT_TRUE(kiv::test::pump_until([&] { return window->isActiveWindow() && object_attr(k, "activewindow") == x; }));
    EXPECT_EQ(object_attr(k, "activewindow"), x);
    EXPECT_EQ(object_attr(k, "activenonfloatingwindow"), x);
    call(x, "closeeditor");
    EXPECT_EQ(object_attr(k, "activewindow"), nullptr);
    EXPECT_EQ(g_closing, 0);

    // The window manager's close.
    call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0));
    call<juce::Component *>(x, "getcomponent", &editor);
    ASSERT_NE(editor, nullptr);
    pump(100);
    kiv::test::wm::send_close(*editor->getTopLevelComponent());
    for (int i = 0; i < 20 && g_closing == 0; ++i) pump(50);
    EXPECT_EQ(g_closing, 1);
    EXPECT_EQ(call<juce::Component *>(x, "getcomponent", &editor), nullptr);
    EXPECT_EQ(kiv::test::attr_text(x, "windowrect"), "0. 0. 500. 200.");

    // Freeing the host with its window open.
    call<intptr_t>(x, "openeditor", (void *)nullptr, int32_t(0), int32_t(0));
    pump(50);
    object_detach_byptr(watcher, x);
    made_.clear();
    object_free(x);
    pump(50);
    EXPECT_EQ(g_closing, 1);
    object_free(watcher);
}

namespace {

// The editor window of the plug-in named, when one is on the screen.
juce::TopLevelWindow *editor_window(const char *name) {
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w && w->isVisible() && w->getName() == name)
            return w;
    return nullptr;
}

// The first slider inside a component (the generic editor's "Gain").
juce::Slider *first_slider(juce::Component &c) {
    if (auto *s = dynamic_cast<juce::Slider *>(&c)) return s;
    for (juce::Component *child : c.getChildren())
        if (juce::Slider *s = first_slider(*child)) return s;
    return nullptr;
}

// The gain kept in a vst~ box's saved state (its text, held as a string).
double kept_gain(void *box) {
    auto *text = static_cast<string *>(object_attr(box, "pluginstate"));
    const char *t = text && object_classname(text) == gensym("string") ? string_getptr(text) : nullptr;
    if (!t || !t[0]) return -1;
    juce::MemoryBlock m;
    if (!m.fromBase64Encoding(t)) return -1;
    auto xml = plugin_state_of(m);
    return xml ? xml->getDoubleAttribute("gain") : -1;
}

void *vst_box_object(void *patcher) {
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (void *o = jbox_get_object(b); o && object_classname(o) == gensym("vst~")) return o;
    return nullptr;
}

}  // namespace

// The plug-in host box as a drop from the browser's plug-ins makes it (its
// class and the plug-in's file name): the plug-in loads from the user's VST3
// folder, a double-click shows its editor, a change made in the editor is
// written to a preset file beside the patcher and read back, and the state
// is saved with the patcher and comes back when it is opened again.
TEST_F(RealPluginTest, TheHostBoxKeepsItsPluginsStateThroughPresetsAndSaves) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    patcher_classes_init();
    const std::string text = R"({"patcher": {"rect": [50, 50, 300, 200], "boxes": [
        {"box": {"id": "v", "kivclass": "newobj", "text": "vst~ KivTestPlugin.vst3", "patching_rect": [20, 20, 160, 22]}}],
        "lines": []}})";
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    ASSERT_NE(p, nullptr);
    void *box = vst_box_object(p);
    ASSERT_NE(box, nullptr) << "no vst~ object";
    EXPECT_EQ(sym_attr(box, "plugin"), gensym("KivTestPlugin.vst3"));
    EXPECT_NEAR(kept_gain(box), 1.0, 1e-6);

    // Saved once, so that presets go beside the patcher's file.
    const std::string folder = g_root + "/patchers";
    fs::create_directories(folder);
    short path = 0;
    char leaf[512] = {};
    ASSERT_EQ(path_frompotentialpathname((folder + "/host.kivpat").c_str(), &path, leaf), 0);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "host.kivpat", path), KIV_ERR_NONE);

    object_method(box, gensym("dblclick"));
    pump(200);
    juce::TopLevelWindow *window = editor_window("KivTestPlugin");
    ASSERT_NE(window, nullptr) << "no editor window";
    EXPECT_TRUE(kiv::test::ocr_contains(kiv::test::ocr(*window), "Gain")) << kiv::test::ocr(*window);
    juce::Slider *gain = first_slider(*window);
    ASSERT_NE(gain, nullptr);
    auto set_gain = [&](double v) {
        gain->setValue(gain->getMinimum() + v * (gain->getMaximum() - gain->getMinimum()),
                       juce::sendNotificationSync);
        pump(50);
    };
    set_gain(0.25);
    EXPECT_NEAR(kept_gain(box), 0.25, 1e-3);

    atom name;
    atom_setsym(&name, gensym("lead"));
    object_method_typed(box, gensym("write"), 1, &name, nullptr);
    EXPECT_TRUE(fs::exists(folder + "/lead.vst3preset"));
    set_gain(0.75);
    EXPECT_NEAR(kept_gain(box), 0.75, 1e-3);
    object_method_typed(box, gensym("read"), 1, &name, nullptr);
    EXPECT_NEAR(kept_gain(box), 0.25, 1e-3);

    object_method(box, gensym("wclose"));
    pump(50);
    EXPECT_EQ(editor_window("KivTestPlugin"), nullptr);

    // Saved, freed and opened again from the file: the state comes back.
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "host.kivpat", path), KIV_ERR_NONE);
    object_free(p);
    const std::string saved = slurp(folder + "/host.kivpat");
    EXPECT_NE(saved.find("pluginstate"), std::string::npos);
    void *again = jpatcher_load_frombuffer(nullptr, 0, saved.c_str(), long(saved.size()), 0, nullptr);
    ASSERT_NE(again, nullptr);
    void *reopened = vst_box_object(again);
    ASSERT_NE(reopened, nullptr);
    EXPECT_NEAR(kept_gain(reopened), 0.25, 1e-3);
    object_free(again);
}

// A plug-in outside the format's folders is refused, named or given by path:
// text in a patcher cannot run a library from anywhere.
TEST_F(RealPluginTest, TheHostBoxLoadsNoPluginFromOutsideThePluginFolders) {
    patcher_classes_init();
    const std::string outside = g_root + "/elsewhere/KivTestPlugin.vst3";
    fs::create_directories(g_root + "/elsewhere");
    fs::copy(std::string(KIV_TEST_VST3_DIR) + "/KivTestPlugin.vst3", outside, fs::copy_options::recursive |
                                                                              fs::copy_options::skip_existing);
    for (const std::string &given : {outside, std::string("NoSuchPlugin.vst3")}) {
        kiv::test::clear_posts();
        atom a;
        atom_setsym(&a, gensym(given.c_str()));
        void *box = object_new_typed(gensym("box"), gensym("vst~"), 1, &a);
        ASSERT_NE(box, nullptr) << given;
        EXPECT_EQ(sym_attr(box, "plugin"), gensym("")) << given;
        EXPECT_TRUE(post_containing(kiv::test::drain_posts(), "plugin file not found")) << given;
        object_free(box);
    }
}
