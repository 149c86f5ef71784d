// The plug-in host object over a format of the tests' own ("VST"): finding a
// plug-in by scan list or by examining its file in a child process (crashing
// and hanging files included), the plug-in folders as the only places plug-ins
// load from, the owner's calls, parameters, bus configuration and blocks of
// audio and MIDI.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kernel/post.h"
#include "kiv/attribute.h"
#include "kiv/hashtab.h"
#include <sys/stat.h>
#include <cstring>
#include "kiv/path.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/pluginformats.h"
#include "media/pluginwrapper.h"
#include "os/os.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv::media;

// Tests the host object from the outside: make() creates one for an Owner, call() reaches its
// methods by selector, and the results are read back from out-parameters, attributes, posts,
// recorded owner calls and files under g_root. A plug-in file holds one plain word, which
// TestFormat reads to decide how its examination ends; every instance it then creates is a
// TestGain, and g_last points at the newest. The globals here outlive each test, so SetUp clears
// the log, scan list, posts and calls. Audio tests must call prepare before perform, and hosts are
// freed before their owner.
std::string g_root;
// Milliseconds that processBlock sleeps, 0 for no wait. Atomic, like g_in_block, because the test
// thread sets it while another thread may be running a block.
std::atomic<int> g_block_ms{0};
std::atomic<bool> g_in_block{false};

// A file that is missing or cannot be opened reads as an empty string, so examinations() gives 0
// before the log exists.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// Makes the parent folders first and adds no newline. TestFormat compares the whole content with
// its words, so "gain\n" would match none of them.
void spit(const std::string &name, const std::string &text) {
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

// The value is atomic because one thread may set it while a block reads it on another. setValue
// stores without telling anyone; JUCE's setValueNotifyingHost is the call that also reaches the
// listeners.
struct GainParam : juce::AudioPluginInstance::HostedParameter {
    float getValue() const override { return value.load(); }
    void setValue(float v) override { value = v; }
    float getDefaultValue() const override { return 1.0f; }
    juce::String getName(int n) const override { return juce::String("Gain").substring(0, n); }
    juce::String getLabel() const override { return "x"; }
    float getValueForText(const juce::String &t) const override { return t.getFloatValue(); }
    juce::String getParameterID() const override { return "gain"; }
    float get() const { return value.load(); }
    std::atomic<float> value{1.0f};
};

// A stereo gain with one parameter, MIDI echo and two programs.
class TestGain : public juce::AudioPluginInstance {
public:
    TestGain()
        : AudioPluginInstance(BusesProperties()
                                  .withInput("In", juce::AudioChannelSet::stereo())
                                  .withOutput("Out", juce::AudioChannelSet::stereo())) {
        // The raw pointer is taken before the move because addHostedParameter takes ownership. The
        // processor then owns the parameter, so gain_ stays valid for the life of the plug-in.
        auto p = std::make_unique<GainParam>();
        gain_ = p.get();
        addHostedParameter(std::move(p));
    }
    void fillInPluginDescription(juce::PluginDescription &d) const override { d.name = "TestGain"; }
    const juce::String getName() const override { return "TestGain"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // Accepts mono or stereo, with as many inputs as outputs. This is what
    // OutputCountsSettleOnWhatTheBusSupports leans on: 0 and 5 outputs do not fit, while 2 and 1
    // do.
    bool isBusesLayoutSupported(const BusesLayout &l) const override {
        const int n = l.getMainOutputChannels();
        return n >= 1 && n <= 2 && l.getMainInputChannels() == n;
    }
    // The flag goes up before the optional sleep and comes down as the last step, so a false
    // g_in_block after the flag was seen true means the block's work is over. The gain touches two
    // channels at most, which leaves the rest of a 40-channel buffer as it was. With a play head
    // present, its answer is kept in position for the tests, and that answer may be empty.
    void processBlock(juce::AudioBuffer<float> &b, juce::MidiBuffer &) override {
        g_in_block = true;
        if (int ms = g_block_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        for (int c = 0; c < std::min(2, b.getNumChannels()); ++c) b.applyGain(c, 0, b.getNumSamples(), gain_->get());
        if (auto *ph = getPlayHead()) position = ph->getPosition();
        g_in_block = false;
    }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor *createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 2; }
    int getCurrentProgram() override { return program; }
    void setCurrentProgram(int i) override { program = i; }
    // The index is clamped to 0..1, so an index out of range names the first or last program
    // instead of reading past the array.
    const juce::String getProgramName(int i) override { return names[juce::jlimit(0, 1, i)]; }
    void changeProgramName(int i, const juce::String &n) override { names[juce::jlimit(0, 1, i)] = n; }
    // The state is the raw bytes of one float. setStateInformation takes exactly that size and
    // ignores any other, so a truncated or oversized block leaves the gain alone.
    void getStateInformation(juce::MemoryBlock &m) override { const float v = gain_->get(); m.append(&v, sizeof v); }
    void setStateInformation(const void *d, int n) override {
        float v = 0;
        if (n == int(sizeof v)) {
            std::memcpy(&v, d, sizeof v);
            gain_->setValue(v);
        }
    }

    GainParam *gain_;
    int program = 0;
    juce::String names[2] = {"One", "Two"};
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
};

// The newest TestGain, set by createPluginInstance. Its host owns it: the pointer is good only
// while that host lives, and making a second host moves it on.
TestGain *g_last = nullptr;

// The format name must equal the name TestFormat goes by, since JUCE picks the format for a
// description by comparing the two.
juce::PluginDescription describe(const juce::String &file, const juce::String &name, int uid) {
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST";
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    return d;
}

// The format: what a plug-in file holds is written in it ("gain", "two",
// "crash", "hang"); each examination leaves a line in a log file.
class TestFormat : public juce::AudioPluginFormat {
public:
    explicit TestFormat(juce::String name = "VST") : name_(std::move(name)) {}
    juce::String getName() const override { return name_; }
    // The log line is written and its temporary stream closed before the content is acted on, so
    // even an examination that aborts is counted. The log is a file because a counter in a child
    // process's memory would be lost to the parent. An unknown word adds no description, which
    // stands for a file without plug-ins.
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription> &out, const juce::String &file) override {
        std::ofstream(g_root + "/examined", std::ios::app) << file.toStdString() << "\n";
        const std::string what = slurp(file.toStdString());
        if (what == "crash") std::abort();
        // An hour is far beyond every timeout set here, so the examination can end only by being
        // stopped from outside.
        if (what == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
        if (what == "gain") out.add(new juce::PluginDescription(describe(file, "TestGain", 0x1234)));
        if (what == "two") {
            out.add(new juce::PluginDescription(describe(file, "A", 1)));
            out.add(new juce::PluginDescription(describe(file, "B", 2)));
        }
    }
    bool fileMightContainThisPluginType(const juce::String &) override { return true; }
    juce::String getNameOfPluginFromIdentifier(const juce::String &id) override { return id; }
    // The format calls no entry out of date and, just below, no plug-in gone, so nothing on its
    // side asks for a listed file to be examined again.
    bool pluginNeedsRescanning(const juce::PluginDescription &) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription &) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath &, bool, bool) override { return {}; }
    // The folder that plugin() writes into. The tests expect files elsewhere under g_root to be
    // refused.
    juce::FileSearchPath getDefaultLocationsToSearch() override {
        return juce::FileSearchPath(juce::String(g_root + "/plugins"));
    }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription &) const override {
        return false;
    }

private:
    // Runs the callback before returning, so the result is ready at once. g_last is taken before
    // the move, after which p is null.
    void createPluginInstance(const juce::PluginDescription &d, double, int, PluginCreationCallback cb) override {
        if (d.name == "Broken") return cb(nullptr, "no factory");
        auto p = std::make_unique<TestGain>();
        g_last = p.get();
        cb(std::move(p), {});
    }
    juce::String name_;
};

// The engine's object: records the calls it gets.
struct Owner {
    // The kernel's header comes first, so a pointer to the Owner is also a pointer to a kernel
    // object.
    object_header header;
};
// Guards g_calls and g_param_thread, since parameter changes may arrive on a thread other than the
// test's.
std::mutex g_calls_lock;
std::vector<std::string> g_calls;
std::thread::id g_param_thread;
pluginwrapper_transport g_transport{};
bool g_give_transport = false;

// std::to_string writes six decimals, so a value of 0.25 for parameter 0 is recorded as
// "parameterchanged 0 0.250000". The thread is noted as well, to show where the call was made.
void owner_parameterchanged(Owner *, int32_t i, float v) {
    std::lock_guard<std::mutex> l(g_calls_lock);
    g_param_thread = std::this_thread::get_id();
    g_calls.push_back("parameterchanged " + std::to_string(i) + " " + std::to_string(v));
}
void owner_processorchanged(Owner *) {
    std::lock_guard<std::mutex> l(g_calls_lock);
    g_calls.push_back("processorchanged");
}
// Leaves the caller's pointer untouched unless a test has switched the transport on; the play head
// test expects no position in that case.
void owner_timeupdate(Owner *, pluginwrapper_transport **t) {
    if (g_give_transport) *t = &g_transport;
}
class_record *g_owner_class = nullptr;

// Returns the calls recorded so far and empties the record, so each comparison covers only what
// happened since the last one. SetUp uses it just to discard leftovers.
std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(g_calls_lock);
    auto out = g_calls;
    g_calls.clear();
    return out;
}

// The function type is built from the argument types exactly as they are written at the call, and
// nothing converts them to what the method expects. Hence the int32_t(...), intptr_t(...) and
// (void *)nullptr casts in the tests: a bare 0 would pass as int and a bare nullptr as nullptr_t.
template <class R = void, class... A>
R call(void *x, const char *selector, A... args) {
    method m = object_method_direct_getmethod(x, gensym(selector));
    EXPECT_NE(m, nullptr) << selector;
    return kiv::method_as<R (*)(void *, A...)>(m)(x, args...);
}

// Text captured earlier is thrown away first, so the result holds only what fn printed.
template <typename F>
std::string captured(F fn) {
    kiv::os::debug_take_captured();
    kiv::os::debug_capture(true);
    fn();
    kiv::os::debug_capture(false);
    return kiv::os::debug_take_captured();
}

int examinations() {
    const std::string log = slurp(g_root + "/examined");
    return int(std::count(log.begin(), log.end(), '\n'));
}

class PluginWrapperTest : public ::testing::Test {
protected:
    // Order matters here. HOME and XDG_CONFIG_HOME point into the temporary root before any
    // plug-in code runs, so settings and scan lists do not touch the user's own. The test format
    // joins the manager, which takes ownership of it, before the preset kinds are built.
    static void SetUpTestSuite() {
        // An array and not a literal, because mkdtemp writes the chosen name over the X
        // characters.
        char pattern[] = "/tmp/kivplughost-XXXXXX";
        g_root = mkdtemp(pattern);
        fs::create_directories(g_root + "/home");
        setenv("HOME", (g_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
        juce::MessageManager::getInstance();
        pluginwrapper_classinit();
        pluginformats_setup();
        pluginformats_manager()->addFormat(new TestFormat);
        pluginformats_build_presetkinds();
        // With repeated test runs the suite is set up again in the same process, while the
        // registered class is still there, so it is made only once.
        if (!g_owner_class) {
            g_owner_class = class_new("testpluginowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_parameterchanged), "parameterchanged",
                            atomtype_cant, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_processorchanged), "processorchanged",
                            atomtype_cant, 0);
            class_addmethod(g_owner_class, kiv::as_method(&owner_timeupdate), "timeupdate", atomtype_cant, 0);
            class_register(gensym("nobox"), g_owner_class);
        }
        short path = 0;
        preferences_path(nullptr, 1, &path);
    }
    static void TearDownTestSuite() {
        delete pluginformats_manager();
        // The message manager stays for the process, as in the program: the
        // window system hears its display through the loop it was made with.
        std::error_code ec;
        // The error_code form does not throw, so a file that cannot be removed does not turn into
        // a failure of the suite.
        fs::remove_all(g_root, ec);
    }
    // Without the log and the scan list gone, a test would count earlier examinations or find its
    // plug-in already listed. The timeout is put back too, since the crash test shortens it to 300
    // ms and may stop early on a failed assertion. Plug-in files from earlier tests stay in the
    // folder.
    void SetUp() override {
        fs::remove(g_root + "/examined");
        if (auto *f = pluginformat_lookup(gensym("VST"), nullptr)) plugincache_file(*f).deleteFile();
        owner_ = object_alloc(g_owner_class);
        kiv::test::clear_posts();
        calls();
        g_give_transport = false;
        pluginwrapper_set_examine_timeout(10000);
    }
    // Hosts go first because each was given owner_ and calls it. A test that frees a host itself
    // must empty made_ beforehand, or the host would be freed twice.
    void TearDown() override {
        for (void *x : made_) object_free(x);
        object_free(owner_);
    }
    // The path id and the unique id are widened to intptr_t because object_new takes its arguments
    // untyped. A refused host comes back null and is not recorded, so TearDown frees only real
    // ones.
    void *make(const char *format, const char *name, const std::string &text, int32_t uid = 0, short pathid = 0) {
        void *x = object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym(format), name, intptr_t(pathid),
                             owner_, text.c_str(), intptr_t(uid));
        if (x) made_.push_back(x);
        return x;
    }
    std::string plugin(const std::string &leaf, const std::string &what) {
        const std::string p = g_root + "/plugins/" + leaf;
        spit(p, what);
        return p;
    }
    juce::File list() { return plugincache_file(*pluginformat_lookup(gensym("VST"), nullptr)); }

    void *owner_ = nullptr;
    std::vector<void *> made_;
};

// Drains the posts, so each check uses them up: a second check sees only what was posted after the
// first.
bool posted(const std::string &text) {
    return kiv::test::has_post(kiv::test::drain_posts(), text);
}

}  // namespace

TEST_F(PluginWrapperTest, AFirstHostExaminesTheFileAndASecondFindsItInTheList) {
    const std::string file = plugin("Gain.so", "gain");
    // The ASSERT returns from the lambda and not from the test, so a failure here is recorded and
    // the following checks still run.
    std::string said = captured([&] { ASSERT_NE(make("VST", "Gain", file), nullptr); });
    EXPECT_EQ(examinations(), 1);
    if (kiv::cpost_enabled()) EXPECT_NE(said.find("loading " + file), std::string::npos) << said;
    ASSERT_TRUE(list().existsAsFile());
    auto xml = juce::parseXML(list());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 1);

    const std::string before = slurp(list().getFullPathName().toStdString());
    // The inode is compared as well as the text: a list written to a new file and renamed over the
    // old one could hold the same bytes but would have another inode. Both being equal shows that
    // the list was left alone.
    struct stat st1 {};
    stat(list().getFullPathName().toRawUTF8(), &st1);
    ASSERT_NE(make("VST", "Gain", file), nullptr);
    ASSERT_NE(make("VST", "Gain", file, 0x7777), nullptr);  // an unmatched id: found by text
    EXPECT_EQ(examinations(), 1);
    struct stat st2 {};
    stat(list().getFullPathName().toRawUTF8(), &st2);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_EQ(slurp(list().getFullPathName().toStdString()), before);
    EXPECT_EQ(kiv::test::attr_text(made_[0], "title"), file);
}

TEST_F(PluginWrapperTest, BadFormatsAndMissingFilesAreRefused) {
    EXPECT_EQ(make("vst", "Gain", ""), nullptr);
    EXPECT_TRUE(posted("vst: not a valid plug-in format"));
    EXPECT_EQ(make("VST", "nothere", ""), nullptr);
    EXPECT_TRUE(posted("nothere: plugin file not found"));
    // A plug-in beside a patcher, outside the plug-in folders, never loads.
    const std::string outside = g_root + "/patchers/Gain.so";
    spit(outside, "gain");
    EXPECT_EQ(make("VST", "Gain", outside), nullptr);
    EXPECT_TRUE(posted("Gain: plugin file not found"));
    // Begins with the plug-in folder's own text but leads out of it through "..", so comparing the
    // start of the path would not be enough to refuse it.
    EXPECT_EQ(make("VST", "Gain", g_root + "/plugins/../patchers/Gain.so"), nullptr);
    // Neither refused file was opened by the format: the folder check comes before any
    // examination.
    EXPECT_EQ(examinations(), 0);
    EXPECT_FALSE(list().exists());
    // A file with nothing in it, and a description the format cannot make.
    EXPECT_EQ(make("VST", "Empty", plugin("Empty.so", "nothing")), nullptr);
    // This file was found and examined but describes no plug-in, so the message differs from the
    // one for a missing file. Crashed and hanging examinations give the same message.
    EXPECT_TRUE(posted("Empty: no format VST exists"));
}

TEST_F(PluginWrapperTest, CrashingAndHangingFilesFailAndTheProgramRunsOn) {
    EXPECT_EQ(make("VST", "Crash", plugin("Crash.so", "crash")), nullptr);
    EXPECT_TRUE(posted("Crash: no format VST exists"));
    // Short enough to keep the test quick; the 5 second bound below leaves room for a slow machine
    // while still showing that the hour's sleep was cut off.
    pluginwrapper_set_examine_timeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(make("VST", "Hang", plugin("Hang.so", "hang")), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(posted("Hang: no format VST exists"));
    EXPECT_EQ(examinations(), 2);
    EXPECT_FALSE(list().exists());
    // Nothing of either was remembered; a good plug-in still loads, examined
    // in the usual time.
    pluginwrapper_set_examine_timeout(10000);
    EXPECT_NE(make("VST", "Gain", plugin("Gain.so", "gain")), nullptr);
}

TEST_F(PluginWrapperTest, AFileOfSeveralPluginsFillsTheIdTable) {
    // The file holds A with id 1 and B with id 2, and id 2 is asked for. The table maps each name
    // to its id, stored in the pointer-sized value itself. A file with a single plug-in has no
    // table, hence the null for y.
    void *x = make("VST", "Two", plugin("Two.so", "two"), 2);
    ASSERT_NE(x, nullptr);
    hashtab *t = nullptr;
    EXPECT_EQ(call<void *>(x, "getidtab", &t), t);
    ASSERT_NE(t, nullptr);
    void *v = nullptr;
    ASSERT_EQ(hashtab_lookup(t, gensym("B"), &v), KIV_ERR_NONE);
    EXPECT_EQ(intptr_t(v), 2);
    void *y = make("VST", "Gain", plugin("Gain.so", "gain"));
    EXPECT_EQ(call<void *>(y, "getidtab", &t), nullptr);
}

TEST_F(PluginWrapperTest, ParametersProgramsAndTheOwnersCalls) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kiv::test::attr_text(x, "parametercount"), "1");
    EXPECT_EQ(kiv::test::attr_text(x, "programcount"), "2");
    EXPECT_EQ(kiv::test::attr_text(x, "acceptsmidi"), "1");
    EXPECT_EQ(kiv::test::attr_text(x, "windowrect"), "0. 0. 500. 200.");

    call(x, "setparameter", int32_t(0), 0.25);
    EXPECT_EQ(calls(), std::vector<std::string>{"parameterchanged 0 0.250000"});
    double v = -1;
    call(x, "getparameter", int32_t(0), &v);
    EXPECT_FLOAT_EQ(v, 0.25);
    // An index past the last parameter must overwrite the out-value with 0, and below the text
    // with "", instead of leaving the earlier 0.25 or "Gain" in place.
    call(x, "getparameter", int32_t(9), &v);
    EXPECT_EQ(v, 0.0);
    const char *text = nullptr;
    call(x, "getparametername", int32_t(0), &text);
    EXPECT_STREQ(text, "Gain");
    call(x, "getparametername", int32_t(5), &text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(call<intptr_t>(x, "getparameterindex", gensym("Gain")), 0);
    // The lookup goes by displayed name and minds case: "gain" is the parameter's id, not its
    // name, and gives -1.
    EXPECT_EQ(call<intptr_t>(x, "getparameterindex", gensym("gain")), -1);

    call(x, "setprogram", int32_t(1));
    // Renames the current program, which is why setprogram(1) comes first; the name is then read
    // back from index 1.
    call(x, "setprogramname", gensym("Lead"));
    call(x, "getprogramname", int32_t(1), &text);
    EXPECT_STREQ(text, "Lead");
    call(x, "getpluginname", &text);
    EXPECT_STREQ(text, "TestGain");

    // A change the plug-in makes on another thread arrives on that thread.
    std::thread::id audio;
    std::thread t([&] {
        audio = std::this_thread::get_id();
        g_last->gain_->setValueNotifyingHost(0.5f);
    });
    t.join();
    EXPECT_EQ(calls(), std::vector<std::string>{"parameterchanged 0 0.500000"});
    EXPECT_EQ(g_param_thread, audio);

    call(x, "setlatency", int32_t(64));
    EXPECT_EQ(calls(), std::vector<std::string>{"processorchanged"});
    EXPECT_EQ(kiv::test::attr_text(x, "initialdelay"), "64");
}

TEST_F(PluginWrapperTest, OutputCountsSettleOnWhatTheBusSupports) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    atom a;
    atom_setlong(&a, 0);
    std::string said;
    // Zero outputs is an error, while 5 below is accepted and lowered to 2, the largest count the
    // layout check allows.
    said = captured([&] { EXPECT_NE(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE); });
    if (kiv::cpost_enabled()) EXPECT_EQ(said, "could not set 0 outputs\n");
    atom_setlong(&a, 5);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE);
    EXPECT_EQ(kiv::test::attr_text(x, "numoutputs"), "2");
    atom_setlong(&a, 1);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("numoutputs"), 1, &a), KIV_ERR_NONE);
    EXPECT_EQ(kiv::test::attr_text(x, "nummainoutputs"), "1");
    EXPECT_NE(object_attr_setvalueof(x, gensym("numoutputs"), 0, nullptr), KIV_ERR_NONE);
}

TEST_F(PluginWrapperTest, BlocksProcessInPlaceWithMidiThroughTheQueues) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    call(x, "setparameter", int32_t(0), 0.5);
    // Two channels match the plug-in and 40 exceed it. Each round first performs unprepared and
    // expects the samples untouched, so the unprepare at its end is needed for the second round.
    // The values 1.0 and 0.5 are exact in a float, so plain equality holds.
    for (int n : {2, 40}) {
        std::vector<std::vector<float>> data(size_t(n), std::vector<float>(64, 1.0f));
        std::vector<float *> ptrs;
        for (auto &d : data) ptrs.push_back(d.data());
        call(x, "perform", ptrs.data(), int32_t(n), int32_t(64), (void *)nullptr, (void *)nullptr);
        EXPECT_EQ(data[0][0], 1.0f) << "before prepare";
        call(x, "prepare", intptr_t(44100), int32_t(64), int32_t(0));
        call(x, "perform", ptrs.data(), int32_t(n), int32_t(64), (void *)nullptr, (void *)nullptr);
        EXPECT_EQ(data[0][63], 0.5f) << n;
        EXPECT_EQ(data[1][0], 0.5f) << n;
        EXPECT_EQ(data[size_t(n) - 1][0], n > 2 ? 1.0f : 0.5f) << n;
        call(x, "unprepare");
    }

    // Without double-precision support perform64 leaves the buffers alone.
    double d0[4] = {1, 1, 1, 1}, d1[4] = {1, 1, 1, 1};
    double *dch[2] = {d0, d1};
    EXPECT_EQ(call<intptr_t>(x, "canperform64"), 0);
    call(x, "prepare", intptr_t(44100), int32_t(4), int32_t(1));
    call(x, "perform64", dch, int32_t(2), int32_t(4), (void *)nullptr, (void *)nullptr);
    EXPECT_EQ(d0[0], 1.0);
    call(x, "unprepare");

    // MIDI: a note-on goes in at sample 0 and is echoed out; a data byte first is dropped.
    unsigned char in_items[16 * 4] = {}, out_items[4 * 4] = {};
    pluginwrapper_midiqueue in{0, 0, 16, 32, 4, 0, in_items}, out{0, 0, 4, 8, 4, 0, out_items};
    // A counter moves by two for each item and is odd while the item is being written. From write
    // 0 the first step gives 1, slot (1 / 2) & 15 = 0, and the second step gives 2; the next item
    // lands in slot 1 and leaves 4.
    auto push = [&](std::initializer_list<unsigned char> b) {
        in.write++;
        std::copy(b.begin(), b.end(), in_items + ((in.write / 2) & 15) * 4);
        in.write++;
    };
    push({0x90, 0x3C, 0x40, 0});
    push({0x3C, 0x40, 0, 0});
    float l[8] = {}, r[8] = {};
    float *ch[2] = {l, r};
    call(x, "prepare", intptr_t(44100), int32_t(8), int32_t(0));
    call(x, "perform", ch, int32_t(2), int32_t(8), &in, &out);
    EXPECT_EQ(in.read, in.write);
    EXPECT_EQ(out.write, 2);
    EXPECT_EQ(out_items[0], 0x90);
    EXPECT_EQ(out_items[1], 0x3C);

    // A full output queue drops what does not fit and keeps what is there.
    for (int i = 0; i < 6; ++i) push({0xB0, uint8_t(i), 1, 0});
    call(x, "perform", ch, int32_t(2), int32_t(8), &in, &out);
    EXPECT_EQ(out.write, 8);  // four items: the note-on and three controllers
    EXPECT_EQ(out_items[0], 0x90);

    // Counters near the wrap-around still compare as distances.
    pluginwrapper_midiqueue wrap{int32_t(0x7FFFFFFE), int32_t(0x7FFFFFFE), 4, 8, 4, 0, out_items};
    pluginwrapper_midiqueue in2{int32_t(0x7FFFFFFE), int32_t(0x7FFFFFFE), 16, 32, 4, 0, in_items};
    // Added as unsigned because a signed 0x7FFFFFFE + 2 would overflow. The item's odd counter is
    // 0x7FFFFFFF; half of that is 0x3FFFFFFF, and & 15 gives slot 15, which is filled by hand
    // below.
    in2.write = int32_t(uint32_t(in2.write) + 2u);
    in_items[15 * 4] = 0x80;  // the slot of the item begun at counter 0x7FFFFFFE
    in_items[15 * 4 + 1] = 0x3C;
    call(x, "perform", ch, int32_t(2), int32_t(8), &in2, &wrap);
    EXPECT_EQ(uint32_t(wrap.write) - uint32_t(0x7FFFFFFE), 2u);
}

TEST_F(PluginWrapperTest, ThePlayHeadReadsTheOwnersTransport) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    float l[8] = {}, r[8] = {};
    float *ch[2] = {l, r};
    call(x, "prepare", intptr_t(44100), int32_t(8), int32_t(0));
    call(x, "perform", ch, int32_t(2), int32_t(8), (void *)nullptr, (void *)nullptr);
    EXPECT_FALSE(g_last->position.hasValue());
    g_give_transport = true;
    g_transport = {};
    g_transport.bpm = 140;
    // Set on purpose and expected not to come through: with these flags the position has a tempo
    // and is playing, but carries no ppq value.
    g_transport.ppq = 9;
    g_transport.flags = 0x08 | 0x10;
    call(x, "perform", ch, int32_t(2), int32_t(8), (void *)nullptr, (void *)nullptr);
    ASSERT_TRUE(g_last->position.hasValue());
    EXPECT_EQ(*g_last->position->getBpm(), 140.0);
    EXPECT_TRUE(g_last->position->getIsPlaying());
    EXPECT_FALSE(g_last->position->getPpqPosition().hasValue());
}

TEST_F(PluginWrapperTest, FreeWaitsForABlockInsideThePlugin) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    // This test frees the host itself, so TearDown must not.
    made_.clear();
    call(x, "prepare", intptr_t(44100), int32_t(8), int32_t(0));
    // Set before the audio thread starts. The main thread then waits until the block is inside the
    // plug-in, so object_free meets a running block. It may return only once the flag is down, and
    // the delay is cleared afterwards for later tests.
    g_block_ms = 200;
    float l[8] = {}, r[8] = {};
    float *ch[2] = {l, r};
    std::thread audio([&] { call(x, "perform", ch, int32_t(2), int32_t(8), (void *)nullptr, (void *)nullptr); });
    while (!g_in_block) std::this_thread::yield();
    object_free(x);
    EXPECT_FALSE(g_in_block);
    audio.join();
    g_block_ms = 0;
}

TEST(PluginStateText, EncodesSixBitsPerCharacterAndReadsBack) {
    // The text is the byte count in decimal, a full stop, then the characters. Three bytes are 24
    // bits and fill four characters; one byte needs two. The full stop also serves as the
    // character for zero, so a single zero byte reads "1...". That byte is built with a length
    // because a literal would end at it.
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", "0."}, {"abc", "3.gI1X"}, {std::string(1, '\0'), "1..."}};
    for (const auto &c : cases) {
        EXPECT_EQ(pluginstate_encode(c.bytes.data(), c.bytes.size()), c.text);
        const juce::MemoryBlock m = pluginstate_decode(c.text.c_str());
        EXPECT_EQ(std::string(static_cast<const char *>(m.getData()), m.getSize()), c.bytes) << c.text;
    }
    // The same text as the UI library's own form.
    juce::MemoryBlock random;
    for (int i = 0; i < 100; ++i) random.append(&i, 1);
    EXPECT_EQ(pluginstate_encode(random.getData(), random.getSize()), random.toBase64Encoding().toStdString());
    EXPECT_EQ(pluginstate_decode("no full stop").getSize(), 0u);
    // A forged count allocates what the characters hold, not gigabytes.
    EXPECT_LE(pluginstate_decode("4000000000.AB").getSize(), 2u);
    EXPECT_LE(pluginstate_decode("99999999999999999999999999.AB").getSize(), 2u);
}

TEST_F(PluginWrapperTest, PresetKindsAndFileNames) {
    // VST3 and LV2 hosts of real plug-ins are in realplugin_test.cpp.
    void *vst = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_TRUE(vst);
    auto fourcc = [](const char *c) {
        return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
               uint32_t(uint8_t(c[3]));
    };
    uint32_t types[2] = {};
    symbol *ext[2] = {};
    short count = -1;
    EXPECT_NE(call<void *>(vst, "presetfiletypes", types, ext, &count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(types[0], fourcc("AFxP"));
    EXPECT_STREQ(ext[0]->name, "fxp");
    EXPECT_EQ(types[1], fourcc("AFxB"));
    EXPECT_STREQ(ext[1]->name, "fxb");

    const std::string folder = g_root + "/presets";
    fs::create_directories(folder);
    short path = 0;
    char leaf[512] = {};
    // Only the folder's path id is wanted; "x" is a leaf that need not exist. The id must go on
    // working while the loop below deletes and remakes the folder.
    ASSERT_EQ(path_frompotentialpathname((folder + "/x").c_str(), &path, leaf), 0);
    struct Case {
        void *x;
        const char *name;
        int32_t bank;
        const char *file;  // null: nothing written
    } cases[] = {
        {vst, "Lead", 0, "Lead.fxp"},
        {vst, "Lead.fxp", 0, "Lead.fxp"},
        {vst, "Lead...", 0, "Lead.fxp"},
        {vst, "Lead.FXP", 0, "Lead.FXP.fxp"},
        {vst, "Bank", 1, "Bank.fxb"},
        {vst, "../x", 0, nullptr},
    };
    for (const auto &c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const intptr_t r = call<intptr_t>(c.x, "savepresetfile", c.name, intptr_t(path), c.bank);
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
        if (c.file) {
            EXPECT_EQ(r, 0) << c.name;
            EXPECT_EQ(files, std::vector<std::string>{c.file}) << c.name;
        } else {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_TRUE(files.empty()) << c.name;
            EXPECT_FALSE(fs::exists(g_root + "/x.fxp"));
        }
    }
}

TEST_F(PluginWrapperTest, StateTextAndPresetFilesRestoreTheSettings) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    call(x, "setparameter", int32_t(0), 0.25);
    intptr_t length = 0;
    char *text = nullptr;
    call(x, "getpresetblobbase64", int32_t(1), &length, &text);
    ASSERT_NE(text, nullptr);
    juce::MemoryBlock state;
    // Read before the next host is made, since that host's plug-in would replace g_last.
    g_last->getStateInformation(state);
    EXPECT_EQ(std::string(text), state.toBase64Encoding().toStdString());
    // The length counts the terminating zero. The text belongs to the caller, who releases it with
    // sysmem_freeptr once it has been used.
    EXPECT_EQ(length, intptr_t(std::strlen(text) + 1));

    void *fresh = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(fresh, nullptr);
    call(fresh, "setpresetblobbase64", int32_t(1), static_cast<const char *>(text));
    sysmem_freeptr(text);
    double v = 0;
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_FLOAT_EQ(v, 0.25);

    const std::string folder = g_root + "/presets2";
    fs::create_directories(folder);
    short path = 0;
    char leaf[512] = {};
    ASSERT_EQ(path_frompotentialpathname((folder + "/x").c_str(), &path, leaf), 0);
    EXPECT_EQ(call<intptr_t>(x, "savepresetfile", "Soft", intptr_t(path), int32_t(0)), 0);
    // Moves the gain away from 0.25, so the value read after loading can only have come from the
    // file.
    call(fresh, "setparameter", int32_t(0), 1.0);
    EXPECT_EQ(call<intptr_t>(fresh, "loadpresetfile", "Soft.fxp", intptr_t(path), int32_t(0)), 0);
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_FLOAT_EQ(v, 0.25);
    kiv::test::clear_posts();
    EXPECT_EQ(call<intptr_t>(fresh, "loadpresetfile", "Missing.fxp", intptr_t(path), int32_t(0)), -1);
    EXPECT_TRUE(posted("Missing.fxp: could not open the preset file"));
    // Starts as a non-null value, so the null found afterwards shows that the method wrote it.
    const char *name = "x";
    call(fresh, "getpresetname", int32_t(0), &name);
    EXPECT_EQ(name, nullptr);
}

// A preset saved over a longer file replaces it whole: the file holds the
// state's bytes and nothing of the old file, and no temporary file stays.
TEST_F(PluginWrapperTest, APresetSavedOverALongerFileReadsBackExactly) {
    void *x = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(x, nullptr);
    call(x, "setparameter", int32_t(0), 0.75);
    intptr_t length = 0;
    char *text = nullptr;
    call(x, "getpresetblobbase64", int32_t(0), &length, &text);
    ASSERT_NE(text, nullptr);
    const juce::MemoryBlock state = pluginstate_decode(text);
    sysmem_freeptr(text);
    ASSERT_GT(state.getSize(), 0u);

    const std::string folder = g_root + "/presets3";
    fs::create_directories(folder);
    {
        // The block closes the stream, so the old content is on disk before the preset is saved.
        // It is longer than the state by design: a 4-byte state gives 4 * 4 + 4096 = 4112 bytes,
        // and a save that merely wrote over the start would leave a tail of Z.
        std::ofstream old(folder + "/Soft.fxp", std::ios::binary);
        old << std::string(state.getSize() * 4 + 4096, 'Z');
    }
    short path = 0;
    char leaf[512] = {};
    ASSERT_EQ(path_frompotentialpathname((folder + "/x").c_str(), &path, leaf), 0);
    EXPECT_EQ(call<intptr_t>(x, "savepresetfile", "Soft", intptr_t(path), int32_t(0)), 0);
    std::ifstream in(folder + "/Soft.fxp", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(static_cast<const char *>(state.getData()), state.getSize()));
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Soft.fxp"});

    void *fresh = make("VST", "Gain", plugin("Gain.so", "gain"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(call<intptr_t>(fresh, "loadpresetfile", "Soft.fxp", intptr_t(path), int32_t(0)), 0);
    double v = 0;
    call(fresh, "getparameter", int32_t(0), &v);
    EXPECT_FLOAT_EQ(v, 0.75);
}
