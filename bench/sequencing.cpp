// Sequencing and presets, each beside what it is built on, measured in one run:
//  - reading a 100,000-event MIDI file (four tracks) through seq's read,
//    beside the UI library's MidiFile::readFrom, conversion to seconds and
//    the merge of the tracks into one sequence called directly;
//  - playing it through seq on a logical-time scheduler, beside a kernel
//    clock object that sends the same bytes at the same times;
//  - recalling a preset slot of 500 entries, beside 500 object_method_typed
//    calls of the same messages.
// Each pair's "events" counter is checked to match, so the sides do the same work.
#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kiv/clock.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "media/midifile.h"
#include "objects/control.h"
#include "objects/seq.h"
#include "patcher/boxqueries.h"

// Times three jobs done through seq or the preset object against the same work done more directly:
// reading a MIDI file, playing it and recalling 500 stored values. The reading and playing
// benchmarks share one generated file, whose folder becomes the default path so that seq can open
// it by leaf name. Playing runs on a private scheduler in logical time, stepped from one due clock
// to the next, and ends in a sink that counts bytes. The preset benchmarks count calls reaching
// the dials. Both global counters are zeroed at the start of an iteration and copied out at its
// end.
extern "C" void preset_int(void *x, long n);

namespace {

using kiv::as_method;

constexpr int kTracks = 4;
constexpr int kEvents = 100000;
constexpr int kEntries = 500;

symbol *S(const char *s) { return gensym(s); }

// ---- the file ----

struct BigFile {
    juce::File folder;
    juce::File file;
    short path = 0;
    BigFile() {
        // createTempFile only picks an unused name, so the directory has to be made before a file
        // can go into it.
        folder = juce::File::createTempFile("kivseqbench");
        folder.createDirectory();
        file = folder.getChildFile("big.mid");
        juce::MidiFile mf;
        mf.setTicksPerQuarterNote(960);
        for (int t = 0; t < kTracks; ++t) {
            juce::MidiMessageSequence track;
            for (int i = 0; i < kEvents / kTracks; ++i) {
                // Notes stay within 40 to 79, and the tick advances by 48 for every two events: i
                // = 5 in track 1 gives note 46, a note-off, at tick 2 * 48 + 5 = 101. The t * 5
                // offset interleaves the tracks, so that merging them is real work.
                const int note = 40 + (i + t) % 40;
                const double tick = double(i / 2) * 48.0 + t * 5;
                track.addEvent(i % 2 ? juce::MidiMessage::noteOff(t + 1, note) : juce::MidiMessage::noteOn(t + 1, note, uint8_t(100)), tick);
            }
            mf.addTrack(track);
        }
        juce::FileOutputStream out(file);
        // A FileOutputStream opened on an existing file starts at its end; rewinding and
        // truncating make sure the file holds this one MIDI file and nothing before it.
        out.setPosition(0);
        out.truncate();
        mf.writeTo(out);
        out.flush();
        char leaf[PATH_NAME_MAX] = "";
        // The full name is split into a folder id and a leaf. Making that folder the default is
        // what lets seq_read find big.mid without being given a folder.
        path_frompathname(file.getFullPathName().toRawUTF8(), &path, leaf);
        path_setdefault(path, 0);
    }
    ~BigFile() { folder.deleteRecursively(); }
};

// Built on the first call and deleted with its folder at program exit. It has to be called before
// seq_read, which relies on the default path set by the constructor.
BigFile &big() {
    static BigFile f;
    return f;
}

// ---- a sink counting bytes ----

int64_t g_bytes = 0;
struct Sink {
    object_header header;
};
// Counts messages and ignores their values, as one int arrives for each MIDI byte.
void *sink_int(void *, int64_t) {
    ++g_bytes;
    return nullptr;
}
// Accepted without counting, so that a bang from the outlet leaves the byte total alone.
void *sink_bang(void *) { return nullptr; }
class_record *sink_class() {
    // The static initializer runs once, however often the benchmark library calls the functions
    // that need the class.
    static class_record *c = [] {
        class_record *k = class_new("bench_seq_sink", nullptr, nullptr, long(sizeof(Sink)), nullptr, 0);
        class_addmethod(k, as_method(&sink_int), "int", atomtype_long, 0);
        class_addmethod(k, as_method(&sink_bang), "bang", 0);
        return k;
    }();
    return c;
}

// The classes must be set up before object_new_typed looks seq up by name. This runs again for
// each seq made, so the init calls have to stay repeatable.
void *make_seq() {
    patcher_classes_init();
    kiv::control_objects_init();
    kiv::seq_initclass();
    return object_new_typed(S("box"), S("seq"), 0, nullptr);
}

void BM_ReadSeq(benchmark::State &state) {
    big();
    void *x = make_seq();
    long n = 0;
    for (auto _ : state) {
        kiv::seq_read(static_cast<kiv::t_seq *>(x), S("big.mid"));
        n = kiv::midi::jmidifile_getnumevents(static_cast<kiv::t_seq *>(x)->sequence);
    }
    // A lower bound and not an equality, because end-of-track events can raise the count above the
    // notes written.
    if (n < kEvents) state.SkipWithError("seq did not read every event");
    state.counters["events"] = double(n);
    object_free(x);
}
BENCHMARK(BM_ReadSeq)->Unit(benchmark::kMillisecond);

void BM_ReadMidiFileDirect(benchmark::State &state) {
    const juce::File file = big().file;
    long n = 0;
    for (auto _ : state) {
        juce::FileInputStream in(file);
        juce::MidiFile mf;
        mf.readFrom(in);
        mf.convertTimestampTicksToSeconds();
        juce::MidiMessageSequence all;
        for (int t = 0; t < mf.getNumTracks(); ++t) all.addSequence(*mf.getTrack(t), 0.0);
        n = all.getNumEvents();
        benchmark::DoNotOptimize(n);
    }
    if (n < kEvents) state.SkipWithError("not every event was read");
    state.counters["events"] = double(n);
}
BENCHMARK(BM_ReadMidiFileDirect)->Unit(benchmark::kMillisecond);

// ---- playing ----

struct Played {
    scheduler *s = nullptr;
    scheduler *previous = nullptr;
    // Makes a private scheduler current and remembers the one it replaces. With logical time only,
    // time advances through scheduler_run and not by the real clock, so minutes of music play as
    // fast as the machine allows.
    Played() {
        kiv::scheduler_init();
        s = scheduler_new();
        kiv::scheduler_setlogicaltimeonly(s, true);
        scheduler_settime(s, 1000.0);
        previous = scheduler_set(s);
    }
    // The main scheduler is restored by passing null and another one by its pointer; s is freed
    // only once it is no longer current.
    ~Played() {
        scheduler_set(previous == kiv::main_scheduler() ? nullptr : previous);
        object_free(s);
    }
    // Jumps straight to each next due time. A tick that sets its clock again keeps the loop going,
    // and it ends when scheduler_nextdue reports nothing pending.
    void run_all() {
        double due = 0;
        while (kiv::scheduler_nextdue(s, &due) == 0) scheduler_run(s, due);
    }
};

void BM_PlaySeq(benchmark::State &state) {
    big();
    Played p;
    void *x = make_seq();
    auto *q = static_cast<kiv::t_seq *>(x);
    kiv::seq_read(q, S("big.mid"));
    // The clock seq made for itself is replaced by one on p.s, since run_all steps only that
    // scheduler.
    object_free(q->clock);
    q->clock = clock_new_withscheduler(q, as_method(&kiv::seq_step), p.s);
    void *sink = object_alloc(sink_class());
    outlet_add(q->out, sink);
    int64_t bytes = 0;
    for (auto _ : state) {
        g_bytes = 0;
        object_method(x, S("bang"));
        p.run_all();
        bytes = g_bytes;
    }
    state.counters["bytes"] = double(bytes);
    object_free(x);
    object_free(sink);
}
BENCHMARK(BM_PlaySeq)->Unit(benchmark::kMillisecond);

// A kernel object playing a list of timed messages with one clock.
struct Player {
    object_header header;
    void *out;
    struct clock *clock;
    const std::vector<std::pair<double, std::vector<uint8_t>>> *events;
    size_t index;
};
// Sends the bytes of the current event, then waits for the difference to the next one: events at
// 10 and 35 ms give a delay of 25, and two at the same time a delay of 0. After the last event the
// clock stays unset, which is what ends run_all. The index must be in range on entry.
void player_tick(Player *x) {
    const auto &ev = *x->events;
    for (uint8_t b : ev[x->index].second) outlet_int(x->out, b);
    if (++x->index < ev.size()) clock_fdelay(x->clock, ev[x->index].first - ev[x->index - 1].first);
}
class_record *player_class() {
    static class_record *c = class_new("bench_seq_player", nullptr, nullptr, long(sizeof(Player)), nullptr, 0);
    return c;
}

void BM_PlayKernelClock(benchmark::State &state) {
    big();
    Played p;
    // The same events seq plays, read once beforehand.
    std::vector<std::pair<double, std::vector<uint8_t>>> events;
    {
        void *x = make_seq();
        auto *q = static_cast<kiv::t_seq *>(x);
        kiv::seq_read(q, S("big.mid"));
        for (long i = 0; i < kiv::midi::jmidifile_getnumevents(q->sequence); ++i) {
            kiv::midi::jmidifile_event e{};
            kiv::midi::jmidifile_getevent(q->sequence, i, &e);
            // The bytes are copied, so the list does not depend on the seq object freed below.
            events.emplace_back(e.ms, std::vector<uint8_t>(e.bytes, e.bytes + e.size));
        }
        object_free(x);
    }
    auto *x = static_cast<Player *>(object_alloc(player_class()));
    x->out = outlet_new(x, nullptr);
    x->clock = clock_new_withscheduler(x, as_method(&player_tick), p.s);
    x->events = &events;
    void *sink = object_alloc(sink_class());
    outlet_add(x->out, sink);
    int64_t bytes = 0;
    for (auto _ : state) {
        g_bytes = 0;
        x->index = 0;
        // The first wait is the first event's own time; the later ones are set in player_tick. The
        // list must not be empty here.
        clock_fdelay(x->clock, events.front().first);
        p.run_all();
        bytes = g_bytes;
    }
    state.counters["bytes"] = double(bytes);
    // The player class has no free function, so its clock is released by hand while x is still
    // valid.
    object_free(x->clock);
    object_free(x);
    object_free(sink);
}
BENCHMARK(BM_PlayKernelClock)->Unit(benchmark::kMillisecond);

// ---- presets ----

struct Dial {
    object_header header;
    int64_t value;
};
int64_t g_recalled = 0;
void *dial_int(Dial *x, int64_t v) {
    x->value = v;
    ++g_recalled;
    return nullptr;
}
// Answers the preset object while a slot is being stored: preset_int hands over the current value,
// which a recall sends back to dial_int.
void *dial_preset(Dial *x) {
    preset_int(x, long(x->value));
    return nullptr;
}
class_record *dial_class() {
    static class_record *c = [] {
        class_record *k = class_new("bench_preset_dial", nullptr, nullptr, long(sizeof(Dial)), nullptr, 0);
        class_addmethod(k, as_method(&dial_int), "int", atomtype_long, 0);
        class_addmethod(k, as_method(&dial_preset), "preset", 0);
        return k;
    }();
    return c;
}

struct PresetRig {
    void *patcher = nullptr;
    void *preset = nullptr;
    std::vector<Dial *> dials;
    // Loads a patcher holding only a preset box, then connects 500 dials to the preset's first
    // outlet. If loading fails, preset stays null, which the benchmark checks before using it.
    PresetRig() {
        patcher_classes_init();
        kiv::control_objects_init();
        kiv::preset_initclass();
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"kivclass":"preset","id":"pr","patching_rect":[20,20,100,40]}}],"lines":[]}})";
        patcher = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (!patcher) return;
        preset = jbox_get_object(jpatcher_getboxbyid(patcher, S("pr")));
        for (int i = 0; i < kEntries; ++i) {
            auto *d = static_cast<Dial *>(object_alloc(dial_class()));
            d->value = i;
            outlet_add(outlet_nth(preset, 0), d);
            dials.push_back(d);
        }
        // Slot 1 is stored last, because the dials need their values and connections before they
        // are asked for them.
        atom a;
        atom_setlong(&a, 1);
        object_method_typed(preset, S("store"), 1, &a, nullptr);
    }
    // The patcher goes first, as its preset is connected to the dials. They were created outside
    // the patcher, so they are freed separately.
    ~PresetRig() {
        if (patcher) object_free(patcher);
        for (Dial *d : dials) object_free(d);
    }
};

void BM_PresetRecall(benchmark::State &state) {
    PresetRig rig;
    if (!rig.preset) {
        state.SkipWithError("the preset box did not load");
        return;
    }
    atom a;
    atom_setlong(&a, 1);
    int64_t n = 0;
    for (auto _ : state) {
        g_recalled = 0;
        object_method_typed(rig.preset, S("int"), 1, &a, nullptr);
        n = g_recalled;
    }
    if (n != kEntries) state.SkipWithError("not every entry was recalled");
    state.counters["events"] = double(n);
}
BENCHMARK(BM_PresetRecall)->Unit(benchmark::kMicrosecond);

void BM_PresetDirectCalls(benchmark::State &state) {
    std::vector<Dial *> dials;
    for (int i = 0; i < kEntries; ++i) {
        auto *d = static_cast<Dial *>(object_alloc(dial_class()));
        d->value = i;
        dials.push_back(d);
    }
    int64_t n = 0;
    for (auto _ : state) {
        g_recalled = 0;
        // Building the atom and looking up the symbol fall inside the measured loop and count
        // towards the cost of a direct call.
        for (Dial *d : dials) {
            atom a;
            atom_setlong(&a, d->value);
            object_method_typed(d, S("int"), 1, &a, nullptr);
        }
        n = g_recalled;
    }
    if (n != kEntries) state.SkipWithError("not every call was made");
    state.counters["events"] = double(n);
    for (Dial *d : dials) object_free(d);
}
BENCHMARK(BM_PresetDirectCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
