// Tests of seq on the hand-driven main scheduler: recording with times,
// playback at a speed and after external ticks, text and MIDI files read and
// written, and what it refuses to write.
#include <algorithm>
#include <memory>

#include "kiv/path.h"
#include "media/midifile.h"
#include "objects/controlsupport.h"
#include "objects/seq.h"
#include "support/tempfolder.h"
#include "support/timedriver.h"

namespace kiv::test::control {
namespace {

class SeqTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        time_ = std::make_unique<TimeDriver>();
    }
    void TearDown() override {
        ControlTest::TearDown();
        time_.reset();
    }
    // Records bytes at times (ms from now) by running the scheduler to each.
    void record(void *x, const std::vector<std::pair<double, std::vector<int>>> &timed) {
        double start = time_->now();
        send(x, "record");
        for (auto &[t, bytes] : timed) {
            time_->run_to(start + t);
            for (int b : bytes) send(x, ("int " + std::to_string(b)).c_str());
        }
    }
    std::vector<std::pair<double, std::vector<uint8_t>>> events(void *x) {
        auto *s = static_cast<t_seq *>(x);
        std::vector<std::pair<double, std::vector<uint8_t>>> out;
        for (long i = 0; i < midi::jmidifile_getnumevents(s->sequence); ++i) {
            midi::jmidifile_event e{};
            midi::jmidifile_getevent(s->sequence, i, &e);
            out.emplace_back(e.ms, std::vector<uint8_t>(e.bytes, e.bytes + e.size));
        }
        return out;
    }
    std::unique_ptr<TimeDriver> time_;
};

const std::vector<std::string> kFirst = {"0: int 144", "0: int 60", "0: int 100"};
const std::vector<std::string> kSecond = {"0: int 128", "0: int 60", "0: int 0"};

TEST_F(SeqTest, AtHalfSpeedTheSecondEventPlaysAfterTwiceItsTime) {
    void *x = make("seq");
    ASSERT_NE(x, nullptr);
    record(x, {{0, {144, 60, 100}}, {100, {128, 60, 0}}});
    ASSERT_EQ(events(x).size(), 2u);
    EXPECT_DOUBLE_EQ(events(x)[1].first, 100);
    send(x, "stop");
    take();
    const double t0 = time_->now();
    send(x, "start 512");
    time_->run_to(t0);
    EXPECT_EQ(take(), kFirst);
    time_->run_to(t0 + 199);
    EXPECT_TRUE(take().empty());
    time_->run_to(t0 + 200);
    std::vector<std::string> end = kSecond;
    end.push_back("1: bang");
    EXPECT_EQ(take(), end);
}

TEST_F(SeqTest, FollowingTicksTheFirstTickOnlyCountsAndEachLaterOneAdvances) {
    void *x = make("seq");
    record(x, {{0, {144, 60, 100}}, {100, {128, 60, 0}}});
    send(x, "stop");
    take();
    send(x, "start -1");
    const double t0 = time_->now();
    std::vector<int> heard;  // tick number of each int
    for (int k = 1; k <= 8; ++k) {
        time_->run_to(t0 + 10 * (k - 1));
        send(x, "tick");
        time_->run_to(t0 + 10 * (k - 1) + 5);
        for (const std::string &l : take()) heard.push_back(l == "1: bang" ? -k : k);
    }
    EXPECT_EQ(heard, (std::vector<int>{2, 2, 2, 6, 6, 6, -6}));
}

TEST_F(SeqTest, AnOpenSysexIsClosedOnStopAndActiveSensingIsDropped) {
    void *x = make("seq");
    record(x, {{0, {240, 1, 2}}});
    clear_posts();
    send(x, "stop");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "incomplete sysex"));
    auto ev = events(x);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].second, (std::vector<uint8_t>{240, 1, 2, 247}));

    void *y = make("seq");
    record(y, {{0, {254}}});
    EXPECT_TRUE(events(y).empty());
}

TEST_F(SeqTest, TextFilesReadAsTimedMessagesAndATruncatedLineIsReported) {
    TempFolder paths;
    const short home = paths.default_path();
    void *x = make("seq");
    struct Case {
        const char *text;
        size_t events;
        bool truncated;
    } cases[] = {
        {"0 144 60 100;\n500 128 60 0;\n", 2, false},
        {"0 144 60 100;\n500 128 60 0.5;\n", 1, true},
        {"0 144 60 100;\n500 128 60", 1, true},
        {"hello;\n", 0, false},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(paths.write(home, "take.txt", c.text));
        clear_posts();
        send(x, "read take.txt");
        auto posts = drain_posts();
        auto ev = events(x);
        EXPECT_EQ(ev.size(), c.events) << c.text;
        EXPECT_EQ(has_post(posts, "bad MIDI file (truncated)"), c.truncated) << c.text;
        if (c.events == 2) EXPECT_DOUBLE_EQ(ev[1].first, 500);
    }
    send(x, "read nowhere.txt");
    EXPECT_TRUE(has_post(drain_posts(), "could not locate nowhere.txt"));
}

TEST_F(SeqTest, WritesTextOrMidiByTheNameAndNothingOutsideItsFolder) {
    TempFolder paths;
    const short home = paths.default_path();
    void *x = make("seq");
    record(x, {{0, {144, 60, 100}}, {250, {128, 60, 0}}});
    send(x, "stop");

    send(x, "write song.TXT");
    std::string text = paths.read(home, "song.TXT");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "0 144 60 100;\n250 128 60 0;\n");
    send(x, "write song");
    EXPECT_EQ(paths.read(home, "song.mid").substr(0, 4), "MThd");
    EXPECT_FALSE(paths.exists(home, "song"));

    // What was written reads back the same.
    for (const char *name : {"song.TXT", "song.mid"}) {
        void *y = make((std::string("seq ") + name).c_str());
        EXPECT_EQ(events(y), events(x)) << name;
    }

    clear_posts();
    const std::vector<std::string> before = paths.list(home);
    send(x, "write ../x");
    EXPECT_EQ(paths.list(home), before);
    EXPECT_FALSE(paths.exists(home, "../x.mid"));
    // An existing file of another type is not replaced.
    ASSERT_TRUE(paths.write(home, "notes.mid", "just some words"));
    send(x, "write notes.mid");
    EXPECT_EQ(paths.read(home, "notes.mid"), "just some words");
}

// Text times come back to the millisecond, and times past 2^31 ms as they
// were; a system-exclusive message left open ends with its own line (it does
// not take in the lines after it) and is written closed.
TEST_F(SeqTest, TextTimesRoundTripToTheMillisecondAndOpenSysexEndsAtItsLine) {
    TempFolder paths;
    const short home = paths.default_path();
    struct Case {
        const char *text;
        const char *written;
        bool incomplete;
    } cases[] = {
        {"1001 144 60 64;\n2002 128 60 0;\n3003 144 62 64;\n", "1001 144 60 64;\n2002 128 60 0;\n3003 144 62 64;\n",
         false},
        {"7 144 60 64;\n1999 240 1 2;\n2003 144 62 64;\n", "7 144 60 64;\n1999 240 1 2 247;\n2003 144 62 64;\n",
         true},
        {"0 144 60 64;\n3000000000 128 60 0;\n4294967297001 144 62 64;\n",
         "0 144 60 64;\n3000000000 128 60 0;\n4294967297001 144 62 64;\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        void *x = make("seq");
        ASSERT_TRUE(paths.write(home, "take.txt", c.text));
        clear_posts();
        send(x, "read take.txt");
        EXPECT_EQ(has_post(drain_posts(), "incomplete sysex at 1999 ms: ended there"), c.incomplete);
        EXPECT_EQ(events(x).size(), 3u);
        send(x, "write back.txt");
        std::string text = paths.read(home, "back.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        EXPECT_EQ(text, c.written);
        void *y = make("seq back.txt");
        EXPECT_EQ(events(y), events(x));
        send(y, "write again.txt");
        EXPECT_EQ(paths.read(home, "again.txt"), paths.read(home, "back.txt"));
    }
    // A line that is not whole messages (a note without its velocity, a status
    // byte inside a message, a value that is no byte, data without its status
    // byte) is left out; it does not take in the lines after it. A line may
    // hold several whole messages.
    void *x = make("seq");
    ASSERT_TRUE(paths.write(home, "take.txt",
                            "5 144 60;\n6 195 144 62;\n7 300 1;\n8 144 62 64 64 0;\n9 144 62 64 128 62 0;\n10 176 7 100;\n"));
    clear_posts();
    send(x, "read take.txt");
    auto posts = drain_posts();
    for (const char *left : {"bad event at 5 ms: left out", "bad event at 6 ms: left out",
                             "bad event at 7 ms: left out", "bad event at 8 ms: left out"})
        EXPECT_TRUE(has_post(posts, left)) << left;
    using Events = std::vector<std::pair<double, std::vector<uint8_t>>>;
    EXPECT_EQ(events(x), (Events{{9, {144, 62, 64}}, {9, {128, 62, 0}}, {10, {176, 7, 100}}}));
}

// Every kind of status read from text, written as a MIDI file and read back:
// the same events come back, or the ones a MIDI file cannot hold are named
// in a warning and left out, and the rest of the file reads. (Times are
// whole ticks of the file, 125 ms apart.)
TEST_F(SeqTest, EveryKindOfMessageReadFromTextWritesAMidiFileThatReadsBack) {
    using Events = std::vector<std::pair<double, std::vector<uint8_t>>>;
    struct Case {
        const char *what;
        const char *text;
        Events read;            // the events read from the text
        std::vector<std::string> readwarnings;
        Events back;            // the events read back from the MIDI file
        std::vector<std::string> writewarnings;
    };
    const Events channel = {{0, {144, 60, 100}},  {125, {128, 60, 0}}, {250, {160, 60, 5}}, {375, {176, 7, 100}},
                            {500, {192, 5}},       {625, {208, 60}},   {750, {224, 0, 64}}};
    const Events common = {{0, {242, 0, 16}}, {125, {241, 3}}, {250, {243, 1}}, {375, {246}}};
    const Events realtime = {{0, {248}}, {125, {250}}, {250, {251}}, {375, {252}}, {500, {249}}, {625, {253}}};
    const Case cases[] = {
        {"channel messages", "0 144 60 100;\n125 128 60 0;\n250 160 60 5;\n375 176 7 100;\n500 192 5;\n625 208 60;\n"
                             "750 224 0 64;\n",
         channel, {}, channel, {}},
        {"system common", "0 242 0 16;\n125 241 3;\n250 243 1;\n375 246;\n", common, {}, common, {}},
        {"system exclusive", "0 240 1 2 3 247;\n125 240 126 127 9 1;\n",
         {{0, {240, 1, 2, 3, 247}}, {125, {240, 126, 127, 9, 1, 247}}},
         {"incomplete sysex at 125 ms: ended there"},
         {{0, {240, 1, 2, 3, 247}}, {125, {240, 126, 127, 9, 1, 247}}}, {}},
        {"real-time bytes", "0 248;\n125 250;\n250 251;\n375 252;\n500 249;\n625 253;\n", realtime, {}, realtime, {}},
        {"a reset byte beside a note", "0 255;\n0 140 64 0;\n", {{0, {255}}, {0, {140, 64, 0}}}, {},
         {{0, {140, 64, 0}}}, {"out.mid: event at 0 ms (255) is no whole MIDI message: left out"}},
        {"meta events and broken system messages",
         "0 255 81 3 7 161 32;\n125 242;\n250 241;\n375 244;\n500 247;\n625 242 0 16 1;\n750 144 60 100;\n",
         {{750, {144, 60, 100}}},
         {"bad event at 0 ms: left out", "bad event at 125 ms: left out", "bad event at 250 ms: left out",
          "bad event at 375 ms: left out", "bad event at 500 ms: left out", "bad event at 625 ms: left out"},
         {{750, {144, 60, 100}}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder own;  // a file of its own for each case
        const short home = own.default_path();
        void *x = make("seq");
        ASSERT_TRUE(own.write(home, "take.txt", c.text));
        clear_posts();
        send(x, "read take.txt");
        auto posts = drain_posts();
        for (const std::string &w : c.readwarnings) EXPECT_TRUE(has_post(posts, w)) << w;
        EXPECT_EQ(events(x), c.read);
        send(x, "write out.mid");
        posts = drain_posts();
        for (const std::string &w : c.writewarnings) EXPECT_TRUE(has_post(posts, w)) << w;
        EXPECT_FALSE(has_post(posts, "out.mid: can't create"));
        void *y = make("seq");
        send(y, "read out.mid");
        posts = drain_posts();
        EXPECT_FALSE(has_post(posts, "out.mid: can't open"));
        EXPECT_EQ(events(y), c.back);
    }
}

// A MIDI file read and written again is the same file, and holds the events
// the text had: notes left sounding are not closed, a key struck again while
// it sounds gets no note-off, and times between two ticks keep their tick.
TEST_F(SeqTest, AMidiFileWrittenAgainFromWhatItReadIsTheSameFile) {
    using Events = std::vector<std::pair<double, std::vector<uint8_t>>>;
    struct Case {
        const char *what;
        const char *text;
        Events written;  // what the first file reads back as
    };
    const Case cases[] = {
        {"one key struck twice, left sounding", "0 144 60 100 144 60 100;\n500 12;\n",
         {{0, {144, 60, 100}}, {0, {144, 60, 100}}}},
        {"a key struck again before its note-off", "0 144 60 100;\n250 144 60 90;\n500 128 60 0;\n",
         {{0, {144, 60, 100}}, {250, {144, 60, 90}}, {500, {128, 60, 0}}}},
        {"note-ons of velocity 0 and two channels", "0 144 60 100;\n0 145 60 100;\n125 144 60 0;\n",
         {{0, {144, 60, 100}}, {0, {145, 60, 100}}, {125, {144, 60, 0}}}},
        {"a note-off and a note-on at one time", "0 144 64 100;\n100 128 64 0 144 64 80;\n",
         {{0, {144, 64, 100}}, {100, {128, 64, 0}}, {100, {144, 64, 80}}}},
        // A reader puts a note-off before a note-on of the same tick: the file
        // is written so, or the rewrite would swap them.
        {"a note-on before a note-off at one time", "0 144 60 100;\n250 144 60 90;\n0 128 60 2;\n",
         {{0, {128, 60, 2}}, {0, {144, 60, 100}}, {250, {144, 60, 90}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder own;
        const short home = own.default_path();
        ASSERT_TRUE(own.write(home, "take.txt", c.text));
        void *x = make("seq");
        send(x, "read take.txt");
        send(x, "write first.mid");
        void *y = make("seq");
        send(y, "read first.mid");
        EXPECT_EQ(events(y), c.written);
        send(y, "write second.mid");
        const std::string first = own.read(home, "first.mid");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(own.read(home, "second.mid"), first);
        void *z = make("seq");
        send(z, "read second.mid");
        EXPECT_EQ(events(z), c.written);
    }
    // Times that fall between ticks are written at their nearest tick once,
    // and stay there.
    TempFolder own;
    const short home = own.default_path();
    ASSERT_TRUE(own.write(home, "take.txt", "1 144 60 100;\n333 128 60 0;\n"));
    void *x = make("seq");
    send(x, "read take.txt");
    send(x, "write first.mid");
    void *y = make("seq");
    send(y, "read first.mid");
    send(y, "write second.mid");
    EXPECT_EQ(own.read(home, "second.mid"), own.read(home, "first.mid"));
}

// Writing a MIDI file again under the same name replaces it (a user saves a
// take over the last one); a file of another kind under that name is kept.
TEST_F(SeqTest, AMidiFileIsWrittenAgainUnderItsOwnName) {
    TempFolder own;
    const short home = own.default_path();
    void *x = make("seq");
    ASSERT_TRUE(own.write(home, "take.txt", "0 144 60 100;\n125 128 60 0;\n"));
    send(x, "read take.txt");
    for (int round = 0; round < 2; ++round) {
        clear_posts();
        send(x, "write out.mid");
        EXPECT_FALSE(has_post(drain_posts(), "out.mid: can't create")) << "round " << round;
    }
    void *y = make("seq");
    send(y, "read out.mid");
    EXPECT_EQ(events(y), events(x));
    ASSERT_TRUE(own.write(home, "notes.mid", "some notes, not a MIDI file\n"));
    clear_posts();
    send(x, "write notes.mid");
    EXPECT_TRUE(has_post(drain_posts(), "notes.mid: can't create"));
}

// A damaged MIDI file gives the events before its damage in each track, and a
// warning says what was left out; a file without a header to go by is not opened.
TEST_F(SeqTest, ADamagedMidiFileKeepsWhatItCanReadAndSaysWhatItLeftOut) {
    TempFolder paths;
    const short home = paths.default_path();
    using Events = std::vector<std::pair<double, std::vector<uint8_t>>>;
    auto track = [](const std::string &bytes, size_t stated = std::string::npos) {
        const size_t n = stated == std::string::npos ? bytes.size() : stated;
        return std::string("MTrk") + char(n >> 24) + char((n >> 16) & 0xff) + char((n >> 8) & 0xff) +
               char(n & 0xff) + bytes;
    };
    auto file = [](int tracks, const std::string &chunks) {
        return std::string("MThd\0\0\0\6\0\1\0", 11) + char(tracks) + std::string("\x03\xc0", 2) + chunks;
    };
    const std::string noteoff("\x00\x8c\x40\x00", 4), noteon("\x00\x90\x3c\x64", 4), end("\x00\xff\x2f\x00", 4);
    struct Case {
        const char *what;
        std::string bytes;
        Events kept;
        std::string told;  // what the warning names as left out
    } cases[] = {
        {"a lone meta status", file(1, track(noteoff + std::string("\x00\xff", 2) + end)), {{0, {140, 64, 0}}},
         "track 1 from byte 26 (6 bytes)"},
        {"a track cut short", file(1, track(noteon + noteoff + end, 40).substr(0, 8 + 6)), {{0, {144, 60, 100}}},
         "track 1 from byte 26 (36 bytes, cut short)"},
        {"a damaged second track", file(2, track(noteon + end) + track(noteoff + std::string("\x00\xf4", 2) + end)),
         {{0, {144, 60, 100}}, {0, {140, 64, 0}}}, "track 2 from byte 42 (6 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(paths.write(home, "damaged.mid", c.bytes));
        void *x = make("seq");
        clear_posts();
        send(x, "read damaged.mid");
        auto posts = drain_posts();
        EXPECT_FALSE(has_post(posts, "damaged.mid: can't open"));
        EXPECT_TRUE(has_post(posts, "damaged.mid: damaged, read up to the damage; left out: " + c.told));
        EXPECT_EQ(events(x), c.kept);
    }
    // A header of another length: no file to read anything from.
    ASSERT_TRUE(paths.write(home, "odd.mid", std::string("MThd\0\0\0\7\0\0\0\1\3\xc0\0", 15) + track(noteon)));
    void *x = make("seq");
    clear_posts();
    send(x, "read odd.mid");
    EXPECT_TRUE(has_post(drain_posts(), "odd.mid: can't open"));
}

TEST_F(SeqTest, PrintListsSixteenEventsAndTheTimeEditsWarn) {
    void *x = make("seq");
    send(x, "print");
    EXPECT_TRUE(has_post(drain_posts(), "no sequence"));
    send(x, "delay 10");
    EXPECT_TRUE(has_post(drain_posts(), "empty"));
    std::vector<std::pair<double, std::vector<int>>> notes;
    for (int i = 0; i < 20; ++i) notes.push_back({double(i * 10), {144, 60 + i, 100}});
    record(x, notes);
    send(x, "stop");
    clear_posts();
    send(x, "print");
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "midiseq:"));
    EXPECT_TRUE(has_post(posts, "(150) 144 75 100"));
    EXPECT_FALSE(has_post(posts, "(160) 144 76 100"));
    EXPECT_TRUE(has_post(posts, "..."));
    send(x, "addeventdelay -1");
    EXPECT_TRUE(has_post(drain_posts(), "first event delayed before time 0"));
    send(x, "delay -5");
    EXPECT_TRUE(has_post(drain_posts(), "cannot set delay before time 0"));
    send(x, "hook 2");
    EXPECT_DOUBLE_EQ(events(x)[19].first, 380);
}

// The score 60 62 64 65 67, 100 ms apart, as a text file.
const char *kScore = "0 144 60 64;\n100 144 62 64;\n200 144 64 64;\n300 144 65 64;\n400 144 67 64;\n";

TEST_F(SeqTest, FollowTracksThePerformerThroughSkippedAndLateNotes) {
    TempFolder paths;
    ASSERT_TRUE(paths.write(paths.default_path(), "score.txt", kScore));
    void *f = make("follow");
    ASSERT_NE(f, nullptr);
    send(f, "read score.txt");
    struct Step {
        const char *msg;
        std::vector<std::string> heard;
    } steps[] = {
        {"follow 0", {"0: int 0"}},
        {"int 60", {"0: int 1"}},
        {"int 64", {"0: int 2", "0: int 3"}},
        {"int 62", {}},  // late: absorbed
        {"int 65", {"0: int 4"}},
        {"int 50", {}},  // nothing like it ahead
        {"follow 2", {"0: int 2"}},
        {"int 64", {"0: int 3"}},
        {"stop", {}},
        {"int 65", {}},  // not following
    };
    for (const Step &s : steps) {
        send(f, s.msg);
        EXPECT_EQ(take(), s.heard) << s.msg;
    }
}

// Steps past the end of the score stop there: the notice comes once.
TEST_F(SeqTest, FollowPastTheEndSaysSoOnce) {
    TempFolder paths;
    ASSERT_TRUE(paths.write(paths.default_path(), "score.txt", kScore));
    void *f = make("follow");
    send(f, "read score.txt");
    clear_posts();
    send(f, "follow 100000");
    int notices = 0;
    for (const Post &p : drain_posts()) notices += p.text == "still end of score";
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"0: int 5"}));
}

TEST_F(SeqTest, FollowWithOctavesAndNextToTheEnd) {
    TempFolder paths;
    ASSERT_TRUE(paths.write(paths.default_path(), "score.txt", kScore));
    void *f = make("follow -o");
    send(f, "read score.txt");
    send(f, "follow 0");
    take();
    send(f, "int 72");
    EXPECT_EQ(take(), (std::vector<std::string>{"0: int 1"}));
    // next plays the current note (its pitch from the right outlet) and moves on.
    send(f, "next");
    EXPECT_EQ(take(), (std::vector<std::string>{"1: int 62", "0: int 2"}));
    send(f, "next"), send(f, "next"), send(f, "next");
    take();
    clear_posts();
    send(f, "next");
    EXPECT_TRUE(has_post(drain_posts(), "end of score"));
    EXPECT_EQ(take(), (std::vector<std::string>{"0: int 5"}));
    send(f, "stop");
    send(f, "next");
    EXPECT_TRUE(has_post(drain_posts(), "next: need to turn on follow"));
}

}  // namespace
}  // namespace kiv::test::control
