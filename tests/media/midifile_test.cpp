// The MIDI file object: bytes assembled into messages, the time edits, and
// Standard MIDI Files written here and by the UI library's writer, read back
// with the test's own chunk reader; damaged files are refused whole.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "kernel/post.h"
#include "kiv/post.h"
#include "media/midifile.h"
#include "os/os.h"
#include "support/tempfolder.h"

namespace kiv::test {
namespace {

using namespace kiv::midi;

// The owner of one jmidifile object.
struct File {
    // The comma operator runs jmidifile_initclass before jmidifile_new, so a test needs no fixture
    // to register the class. It runs again for every File made, so the registration has to bear
    // being repeated.
    void *x = (jmidifile_initclass(), jmidifile_new());
    ~File() {
        if (x) object_free(x);
    }
    // Returns what jmidifile_addbyte answers: 0 while a message is still open or a byte is
    // dropped, and the message's length in bytes when this byte completes it. A note-on fed as
    // 0x90, 0x3c, 0x40 answers 0, 0, 3.
    long add(uint8_t b, double ms = 0) {
        jmidifile_byte r{ms, b};
        return jmidifile_addbyte(x, &r);
    }
    // Copies the bytes out of the object, so the result stays usable after the list is edited or
    // cleared. Times are appended to the vector given, not assigned, so a caller that reuses a
    // vector gets the old times first.
    std::vector<std::vector<uint8_t>> events(std::vector<double> *times = nullptr) const {
        std::vector<std::vector<uint8_t>> out;
        for (long i = 0; i < jmidifile_getnumevents(x); ++i) {
            jmidifile_event e{};
            EXPECT_EQ(jmidifile_getevent(x, i, &e), 0);
            out.emplace_back(e.bytes, e.bytes + e.size);
            if (times) times->push_back(e.ms);
        }
        return out;
    }
};

// What cpost wrote while fn ran ("" when the debugger output is silenced).
template <typename F>
std::string captured(F fn) {
    // Taking once before the capture starts throws away text left from an earlier capture, so the
    // result holds only what fn wrote.
    os::debug_take_captured();
    os::debug_capture(true);
    fn();
    os::debug_capture(false);
    return os::debug_take_captured();
}

// The test's own reader: the header's fields and each track's events as
// (tick, bytes), meta events included.
struct Chunked {
    std::string header;  // the 14 bytes of "MThd"
    std::vector<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>> tracks;
};

// Gives back what was read so far when the data is under 14 bytes or a chunk claims more than is
// left, so a test sees too few tracks and not a crash. Inside a track the end is tested only
// between events, so the events themselves must be well formed.
Chunked read_chunks(const std::string &s) {
    Chunked c;
    // The cast to unsigned matters where char is signed: 0xC0 would otherwise become a negative
    // number and spoil the shifts below.
    auto u = [&](size_t i) { return uint8_t(s[i]); };
    auto be = [&](size_t i) { return uint32_t(u(i)) << 24 | uint32_t(u(i + 1)) << 16 | uint32_t(u(i + 2)) << 8 | u(i + 3); };
    if (s.size() < 14) return c;
    c.header = s.substr(0, 14);
    size_t p = 14;
    // A chunk needs its 8 header bytes (4 for the name, 4 for the length) before anything in it
    // can be read. Fewer trailing bytes end the loop.
    while (p + 8 <= s.size()) {
        uint32_t length = be(p + 4);
        bool track = s.compare(p, 4, "MTrk") == 0;
        p += 8;
        size_t end = p + length;
        if (end > s.size()) break;
        if (track) {
            c.tracks.emplace_back();
            uint32_t tick = 0;
            uint8_t running = 0;
            while (p < end) {
                uint32_t delta = 0;
                uint8_t b;
                // A delta time holds 7 bits a byte, highest first, and a set top bit says that
                // another byte follows. 0x87 0x40 gives 7 * 128 + 64 = 960.
                do {
                    b = u(p++);
                    delta = delta << 7 | (b & 0x7f);
                } while (b & 0x80);
                // Deltas are summed from the track's start, so tests compare absolute ticks. Meta
                // events count too, since the next delta is measured from them.
                tick += delta;
                std::vector<uint8_t> bytes;
                uint8_t status = u(p);
                // A byte below 0x80 here is already the first data byte. It is left unread and the
                // last channel status is used again, as running status allows.
                if (status & 0x80) {
                    ++p;
                } else {
                    status = running;
                }
                // The status is stored even when the file left it out, so a test can look at
                // bytes[0] without knowing how the writer packed the track.
                bytes.push_back(status);
                // A meta event is kept as 0xff, its type and its data, without the length. The
                // tests rely on this when they look for type 0x2f in bytes[1]. One byte is read as
                // the length, which covers data of up to 127 bytes.
                if (status == 0xff) {
                    bytes.push_back(u(p++));
                    uint32_t n = u(p++);
                    for (uint32_t i = 0; i < n; ++i) bytes.push_back(u(p++));
                } else if (status == 0xf0) {
                    uint32_t n = u(p++);
                    for (uint32_t i = 0; i < n; ++i) bytes.push_back(u(p++));
                } else {
                    // Set only in this branch, so a meta event or a 0xf0 block between two channel
                    // messages does not change the status that running status refers to.
                    running = status;
                    // The status is already taken, hence the minus 1: two more bytes for 0x90, one
                    // more for 0xC0.
                    int n = juce::MidiMessage::getMessageLengthFromFirstByte(status) - 1;
                    for (int i = 0; i < n; ++i) bytes.push_back(u(p++));
                }
                c.tracks.back().emplace_back(tick, bytes);
            }
        }
        // Jumps to the chunk's declared end. This is also how a chunk that is not a track is
        // passed over.
        p = end;
    }
    return c;
}

std::string hex(const std::string &s) {
    std::string out;
    // Two digits, a space and the terminating zero fill the buffer exactly.
    char b[4];
    // Reading the characters as unsigned keeps a byte such as 0xC0 at two digits. As a negative
    // int it would print as FFFFFFC0 and be cut by the buffer.
    for (unsigned char ch : s) {
        std::snprintf(b, sizeof b, "%02X ", ch);
        out += b;
    }
    return out;
}

TEST(MidiFile, BytesBecomeMessagesWithoutRunningStatus) {
    File f;
    ASSERT_NE(f.x, nullptr);
    // The three bytes come at 1, 2 and 3 ms, and the event is expected at 3: a message takes the
    // time of the byte that completes it.
    EXPECT_EQ(f.add(0x90, 1), 0);
    EXPECT_EQ(f.add(0x3c, 2), 0);
    EXPECT_EQ(f.add(0x40, 3), 3);
    // A data byte after a finished message does not start another note-on here. Both bytes answer
    // 0 and the list stays at one event.
    EXPECT_EQ(f.add(0x3e, 4), 0);
    EXPECT_EQ(f.add(0x40, 5), 0);
    std::vector<double> times;
    auto ev = f.events(&times);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], (std::vector<uint8_t>{0x90, 0x3c, 0x40}));
    EXPECT_DOUBLE_EQ(times[0], 3.0);
}

TEST(MidiFile, SystemExclusiveIsOneMessageAndALoneEndIsReported) {
    File f;
    const uint8_t block[] = {0xf0, 0x01, 0x02, 0xf7};
    std::vector<long> got;
    for (uint8_t b : block) got.push_back(f.add(b));
    EXPECT_EQ(got, (std::vector<long>{0, 0, 0, 4}));
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0], (std::vector<uint8_t>(block, block + 4)));

    File lone;
    std::string said = captured([&] { lone.add(0xf7); });
    // With the debugger output silenced the captured text is empty, so the message is looked for
    // only when posts are enabled.
    if (cpost_enabled()) EXPECT_NE(said.find("jmidifile_addbytes: end sysex without start"), std::string::npos) << said;
}

TEST(MidiFile, ProgramChangesNeedTwoBytesAndAStatusInsideAMessageIsReported) {
    File f;
    // 0xc1 is complete after one data byte, so the second call already answers 2. Waiting for a
    // third byte would swallow the 0x90 that follows.
    EXPECT_EQ(f.add(0xc1), 0);
    EXPECT_EQ(f.add(0x05), 2);
    EXPECT_EQ(f.add(0x90), 0);
    // 0x90 is still waiting for its two data bytes when 0x80 arrives. The call answers 0, and the
    // interruption shows only in the posted text.
    std::string said = captured([&] { EXPECT_EQ(f.add(0x80), 0); });
    if (cpost_enabled()) EXPECT_NE(said.find("status byte should be first"), std::string::npos) << said;
}

TEST(MidiFile, TimeEditsAnswerTheirFailures) {
    File f;
    EXPECT_EQ(jmidifile_delayevents(f.x, 10), -1) << "no list yet";
    // Index 0 of an object without events is refused even though the event pointer is null.
    EXPECT_EQ(jmidifile_getevent(f.x, 0, nullptr), -1);
    f.add(0x90, 100), f.add(0x3c, 100), f.add(0x40, 100);
    f.add(0x80, 300), f.add(0x3c, 300), f.add(0x00, 300);
    struct Case {
        const char *what;
        long (*call)(void *, double);
        double value;
        long result;
        std::vector<double> times;
    };
    // The cases run in order on one object, so each starts from the times the case before it left.
    // From 100 and 300, a delay of -101 would put the first event at -1 and is refused with
    // nothing moved. After the delay of 50, -150 lands exactly on 0 and is accepted. Scaling 0 and
    // 200 by 2 gives 0 and 400. The initial delay of 30 moves only the first event, and the second
    // stays at 400.
    const Case cases[] = {
        {"delay 0", jmidifile_delayevents, 0, -1, {100, 300}},
        {"delay before 0", jmidifile_delayevents, -101, -1, {100, 300}},
        {"delay 50", jmidifile_delayevents, 50, 0, {150, 350}},
        {"delay back to 0", jmidifile_delayevents, -150, 0, {0, 200}},
        {"scale 2", jmidifile_scaleevents, 2, 0, {0, 400}},
        {"initial negative", jmidifile_setinitialdelay, -1, -1, {0, 400}},
        {"initial 30", jmidifile_setinitialdelay, 30, 0, {30, 400}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(f.x, c.value), c.result) << c.what;
        std::vector<double> times;
        f.events(&times);
        ASSERT_EQ(times.size(), c.times.size()) << c.what;
        // The times are compared after refused edits as well, which shows that a failure changes
        // nothing.
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-6) << c.what;
    }
    jmidifile_event e{};
    // Two events have the indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(jmidifile_getevent(f.x, 2, &e), -1);
    EXPECT_EQ(jmidifile_clear(f.x), 0);
    EXPECT_EQ(jmidifile_getnumevents(f.x), 0);
    // An unfinished message is dropped with the list.
    f.add(0x90), f.add(0x3c);
    jmidifile_clear(f.x);
    // The answers 0, 0, 3 are those of a fresh object: neither byte of the dropped note-on is
    // counted in this message.
    EXPECT_EQ(f.add(0xb0), 0);
    EXPECT_EQ(f.add(0x07), 0);
    EXPECT_EQ(f.add(0x64), 3);
}

TEST(MidiFile, WritesOneTrackAt960TicksAndReadsItBack) {
    TempFolder paths;
    File f;
    f.add(0x90, 500), f.add(0x3c, 500), f.add(0x40, 500);
    f.add(0x80, 1000), f.add(0x3c, 1000), f.add(0x00, 1000);
    // The last argument chooses the form of the file: 0 writes one track, 1 writes the tracks kept
    // from the file that was read.
    ASSERT_EQ(jmidifile_write(f.x, "one.mid", paths.default_path(), 0), 0);
    Chunked c = read_chunks(paths.read(paths.default_path(), "one.mid"));
    // The length 14 is given because the text holds zero bytes, at which a plain C string would
    // end. The fields say format 1, one track and 0x03C0 = 960 ticks a quarter. Comparing as hex
    // makes a failure readable.
    EXPECT_EQ(hex(c.header), hex(std::string("MThd\0\0\0\6\0\1\0\1\3\xC0", 14)));
    ASSERT_EQ(c.tracks.size(), 1u);
    // Meta events are left out, so the test does not depend on which ones the writer adds.
    std::vector<std::pair<uint32_t, uint8_t>> notes;
    for (auto &[tick, bytes] : c.tracks[0])
        if (bytes[0] != 0xff) notes.emplace_back(tick, bytes[0]);
    // At 120 bpm a quarter lasts 500 ms, so 500 ms is tick 960 and 1000 ms is tick 1920.
    EXPECT_EQ(notes, (std::vector<std::pair<uint32_t, uint8_t>>{{960, 0x90}, {1920, 0x80}}));

    // A single-track file keeps no file: the multitrack write has no source
    // track, only the recorded events.
    File g;
    ASSERT_EQ(jmidifile_read(g.x, "one.mid", paths.default_path()), 0);
    std::vector<double> times;
    auto ev = g.events(&times);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NEAR(times[0], 500, 1e-6);
    EXPECT_NEAR(times[1], 1000, 1e-6);
    ASSERT_EQ(jmidifile_write(g.x, "multi.mid", paths.default_path(), 1), 0);
    EXPECT_TRUE(read_chunks(paths.read(paths.default_path(), "multi.mid")).tracks.empty());
}

TEST(MidiFile, FilesInAFolderNamedInLatin1AreReadAndWritten) {
    // Old archives and USB sticks hold folder names that are not UTF-8: the
    // names' bytes are used as they are (the sanitizer run of CI runs this).
    TempFolder paths;
    // A hex escape takes in all hex digits that follow it. Here a "t" and a space come after the
    // escapes; a letter from a to f would become part of the byte.
    const std::string leaf = "Chansons \xe0t\xe9 archives";
    const short folder = paths.add_folder(leaf);
    ASSERT_NE(folder, 0);
    // The second case gives this full name with path 0, so the folder's bytes reach the file calls
    // inside the name and not through a folder id.
    const std::string absolute = paths.folder(paths.default_path()) + "/" + leaf;
    File f;
    f.add(0x90, 500), f.add(0x3c, 500), f.add(0x40, 500);
    f.add(0x80, 1000), f.add(0x3c, 1000), f.add(0x00, 1000);
    struct Case {
        std::string name;
        short path;
    } cases[] = {
        {"one.mid", folder},                                  // by folder
        {absolute + "/two \xe9t\xe9.mid", short(0)},         // by absolute name, itself Latin-1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(jmidifile_write(f.x, c.name.c_str(), c.path, 0), 0);
        // Written twice: the second write replaces the first whole.
        ASSERT_EQ(jmidifile_write(f.x, c.name.c_str(), c.path, 0), 0);
        // A fresh object is read into, so the events checked can only come from the file and not
        // from f.
        File g;
        ASSERT_EQ(jmidifile_read(g.x, c.name.c_str(), c.path), 0);
        std::vector<double> times;
        auto ev = g.events(&times);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_NEAR(times[1], 1000, 1e-6);
    }
    // Nothing but the two files is left in the folder (no temporary file).
    std::vector<std::string> names = paths.list(folder);
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.mid", "two \xe9t\xe9.mid"}));
    File missing;
    EXPECT_EQ(jmidifile_read(missing.x, "none.mid", folder), -1);
}

TEST(MidiFile, ReadsFilesOfTheUiLibraryWriterWithTempoAndTracks) {
    TempFolder paths;
    juce::MidiFile m;
    m.setTicksPerQuarterNote(480);
    juce::MidiMessageSequence t0, t1;
    auto tempo = juce::MidiMessage::tempoMetaEvent(250000);  // 240 bpm: 480 ticks = 0.25 s
    tempo.setTimeStamp(0);
    t0.addEvent(tempo);
    // Time stamps are in ticks here. At 480 ticks a quarter and 250 ms a quarter, tick 480 is 250
    // ms and tick 960 is 500 ms. The second note lies in t1 while the tempo lies in t0, so its
    // time comes out right only if the tempo holds for both tracks.
    t0.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 480);
    t1.addEvent(juce::MidiMessage::noteOn(2, 64, uint8_t(100)), 960);
    m.addTrack(t0);
    m.addTrack(t1);
    juce::MemoryOutputStream out;
    ASSERT_TRUE(m.writeTo(out, 1));
    ASSERT_TRUE(paths.write(paths.default_path(), "two.mid",
                            std::string(static_cast<const char *>(out.getData()), out.getDataSize())));
    File f;
    // The full name with path 0 is used here, where the other tests give a bare name and a folder
    // id.
    ASSERT_EQ(jmidifile_read(f.x, paths.file(paths.default_path(), "two.mid").c_str(), 0), 0);
    std::vector<double> times;
    auto ev = f.events(&times);
    ASSERT_EQ(ev.size(), 2u) << "meta events are dropped";
    EXPECT_NEAR(times[0], 250, 1e-6);
    EXPECT_NEAR(times[1], 500, 1e-6);

    // Two tracks are kept: the multitrack write gives both back, with the
    // recorded channel-2 note merged into the track that holds channel 2.
    f.add(0x91, 750), f.add(0x40, 750), f.add(0x40, 750);
    // The object still has the tracks of two.mid from the read above. On a new object this call
    // would have no source tracks to merge the added note into.
    ASSERT_EQ(jmidifile_write(f.x, "back.mid", paths.default_path(), 1), 0);
    Chunked c = read_chunks(paths.read(paths.default_path(), "back.mid"));
    ASSERT_EQ(c.tracks.size(), 2u);
    std::vector<uint32_t> second;
    for (auto &[tick, bytes] : c.tracks[1])
        if (bytes[0] == 0x91) second.push_back(tick);
    // 240 bpm: 0.5 s = 1920 ticks at 960 per quarter, 0.75 s = 2880.
    EXPECT_EQ(second, (std::vector<uint32_t>{1920, 2880}));
}

TEST(MidiFile, DamagedFilesAreRefusedAndTheEventsKept) {
    TempFolder paths;
    File f;
    // One event is put in first, so that each refused read can be seen to leave the list as it
    // was.
    f.add(0x90), f.add(0x3c), f.add(0x40);
    const std::string header("MThd\0\0\0\6\0\0\0\1\3\xC0", 14);
    // Lengths are given because the bodies hold zero bytes. In the first case the track claims
    // 0x40 = 64 bytes and 4 follow. In the block case 0xf0 has length 3 and covers 1, 0xf7, 2, so
    // the end byte is not the last. The long header claims 14 bytes with 6 bytes of fields, so it
    // takes in the 8 bytes "MTrk" and length that follow.
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"a track length past the end", std::string("MTrk\0\0\0\x40\0\x90\x3c\x40", 12)},
        {"a delta that never ends", std::string("MTrk\0\0\0\4\x81\x82\x83\x84", 12)},
        {"a delta cut by the track's end", std::string("MTrk\0\0\0\2\x81\x82", 10)},
        {"a meta length past the track", std::string("MTrk\0\0\0\5\0\xff\x01\x7f\x41", 13)},
        {"a status byte as a note's data", std::string("MTrk\0\0\0\4\0\x90\x40\xfa", 12)},
        {"escaped bytes", std::string("MTrk\0\0\0\7\0\xf7\0\0\x90\x40\x40", 15)},
        {"a block whose length and end disagree", std::string("MTrk\0\0\0\6\0\xf0\3\1\xf7\2", 14)},
        {"a chunk header cut short", std::string("MTrk\0\0", 6)},
        {"not a MIDI file", "RIFF...."},
        {"a header longer than its fields", std::string("MThd\0\0\0\x0e\0\0\0\1\3\xC0MTrk\0\0\0\4\0\x90\x40\x40", 26)},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        const std::string what = c.what;
        // These three cases must reach the reader as they are. With the shared header in front,
        // "RIFF...." would be just an odd chunk and the empty body a header without tracks.
        const std::string data =
            what == "not a MIDI file" || what == "a header longer than its fields" || c.body.empty() ? c.body
                                                                                                   : header + c.body;
        ASSERT_TRUE(paths.write(paths.default_path(), "bad.mid", data));
        EXPECT_EQ(jmidifile_read(f.x, "bad.mid", paths.default_path()), -1) << c.what;
        // The count would be 0 if the list were cleared before the file was checked, and more than
        // 1 if events read before the damage were kept.
        ASSERT_EQ(f.events().size(), 1u) << c.what;
    }
    EXPECT_EQ(jmidifile_read(f.x, "missing.mid", paths.default_path()), -1);
    EXPECT_EQ(jmidifile_read(f.x, nullptr, paths.default_path()), -1);
    EXPECT_EQ(jmidifile_write(f.x, nullptr, paths.default_path(), 0), -1);
    File empty;
    EXPECT_EQ(jmidifile_write(empty.x, "none.mid", paths.default_path(), 0), -1) << "no event list";
    // A time beyond what a file's tick numbers hold is not written as another time.
    File far;
    far.add(0x90, 0), far.add(0x3c, 0), far.add(0x40, 0);
    // At 960 ticks for 500 ms, 3.0e9 ms would be 5.76e9 ticks, more than the 4294967295 that 32
    // bits hold.
    far.add(0x80, 3.0e9), far.add(0x3c, 3.0e9), far.add(0x00, 3.0e9);
    EXPECT_EQ(jmidifile_write(far.x, "far.mid", paths.default_path(), 0), -1);
    // The refused write must leave no file behind, not even an unfinished one.
    EXPECT_FALSE(paths.exists(paths.default_path(), "far.mid"));
}


// Appends the highest byte first, as chunk lengths are stored. 19 becomes 00 00 00 13. The shift
// is a signed int so that the loop can end below 0.
void put_be32_to(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

// A Standard MIDI File of format 1 at 480 ticks a quarter, its tracks given
// as raw event bytes (delta times and the end of track included), so a test
// can give a track two ends or an end after its last event.
std::string smf(const std::vector<std::string> &tracks) {
    // The length 10 covers the name, the header length 6 and format 1. The two 16-bit fields after
    // it, the track count and the division, are added by hand.
    std::string out("MThd\0\0\0\6\0\1", 10);
    out += char(tracks.size() >> 8), out += char(tracks.size() & 0xff);
    // 480 is 0x01E0, written as 01 E0.
    out += char(480 >> 8), out += char(480 & 0xff);
    for (const std::string &t : tracks) {
        out += "MTrk";
        put_be32_to(out, uint32_t(t.size()));
        out += t;
    }
    return out;
}

// The times (ms, to the microsecond) and bytes of what a file reads as.
std::vector<std::pair<double, std::vector<uint8_t>>> read_events(TempFolder &paths, const char *name) {
    File f;
    EXPECT_EQ(jmidifile_read(f.x, name, paths.default_path()), 0) << name;
    std::vector<double> times;
    auto ev = f.events(&times);
    std::vector<std::pair<double, std::vector<uint8_t>>> out;
    // Rounding to 0.001 ms lets callers compare whole lists with ==. Times worked out from
    // different tick numbers may differ in their last bits.
    for (size_t i = 0; i < ev.size(); ++i) out.emplace_back(std::round(times[i] * 1000) / 1000, ev[i]);
    return out;
}

TEST(MidiFile, TracksWrittenApartKeepTheirTimesUnderTheConductorsTempoChanges) {
    // Track 1: 120 bpm, then 240 bpm at tick 960 (1000 ms). Track 2: note-ons
    // at ticks 0 and 1920 (1500 ms), a note-off at 2400 (1750 ms).
    const std::string conductor = std::string("\x00\xff\x51\x03\x07\xa1\x20", 7) +
                                  std::string("\x87\x40\xff\x51\x03\x03\xd0\x90", 8) + std::string("\x00\xff\x2f\x00", 4);
    // 8F 00 is 1920 and 83 60 is 480 ticks. The second note-on comes 960 ticks after the tempo
    // change, two quarters of 250 ms, so at 1000 + 500 = 1500 ms. The note-off is one quarter
    // later, at 1750 ms.
    const std::string notes = std::string("\x00\x90\x3c\x40", 4) + std::string("\x8f\x00\x3e\x40", 4) +
                              std::string("\x83\x60\x80\x3e\x00", 5) + std::string("\x00\xff\x2f\x00", 4);
    TempFolder paths;
    const std::string file = smf({conductor, notes});
    // 14 for the header, 8 + 19 and 8 + 17 for the tracks. This catches a miscounted length in the
    // strings above before it looks like a reading error.
    ASSERT_EQ(file.size(), 66u);
    ASSERT_TRUE(paths.write(paths.default_path(), "tempo.mid", file));
    const auto read = read_events(paths, "tempo.mid");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].first, 0);
    EXPECT_EQ(read[1].first, 1500);
    EXPECT_EQ(read[2].first, 1750);

    // Written in its own tracks and read again: the same events at the same times.
    File f;
    ASSERT_EQ(jmidifile_read(f.x, "tempo.mid", paths.default_path()), 0);
    ASSERT_EQ(jmidifile_write(f.x, "again.mid", paths.default_path(), 1), 0);
    // Times in ms are compared, not ticks, because the file written may use another number of
    // ticks a quarter.
    EXPECT_EQ(read_events(paths, "again.mid"), read);
    // And in one track.
    ASSERT_EQ(jmidifile_write(f.x, "one.mid", paths.default_path(), 0), 0);
    EXPECT_EQ(read_events(paths, "one.mid"), read);
}

TEST(MidiFile, AFileRewrittenTwiceGivesTheSameBytesTheSecondTime) {
    const std::string end("\x00\xff\x2f\x00", 4);
    const std::string tempo("\x00\xff\x51\x03\x07\xa1\x20", 7);
    // The deltas add up to the end tick: 0x60 is 96, twice that is 192, and in the last case 96 +
    // 480 (83 60) = 576. The first two cases put several events on one tick, where their order is
    // the only thing that could change between writes.
    const struct {
        const char *what;
        std::string track;
        uint32_t endtick;  // where the track ends, in the file's ticks
    } cases[] = {
        {"on, control, off at one tick",
         std::string("\x00\x90\x3c\x40\x00\xb0\x07\x64\x00\x80\x3d\x00\x60\x80\x3c\x00", 16) + end, 96},
        {"off, on, control, on at one tick",
         std::string("\x00\x90\x3d\x40\x60\x80\x3d\x00\x00\x90\x3c\x40\x00\xb0\x07\x64\x00\x90\x3e\x40\x60\x80\x3c"
                     "\x00\x00\x80\x3e\x00",
                     28) +
             end,
         192},
        {"two ends of track", std::string("\x00\x90\x3c\x40", 4) + end + std::string("\x60\x80\x3c\x00", 4) + end, 96},
        {"an end after the last event",
         std::string("\x00\x90\x3c\x40\x60\x80\x3c\x00", 8) + std::string("\x83\x60\xff\x2f\x00", 5), 576},
    };
    for (const auto &c : cases) {
        TempFolder paths;
        // The tempo goes in a track of its own, so the file has two tracks and the multitrack
        // write has sources to keep.
        ASSERT_TRUE(paths.write(paths.default_path(), "in.mid", smf({tempo + end, c.track})));
        File first;
        ASSERT_EQ(jmidifile_read(first.x, "in.mid", paths.default_path()), 0) << c.what;
        ASSERT_EQ(jmidifile_write(first.x, "a.mid", paths.default_path(), 1), 0) << c.what;
        File second;
        ASSERT_EQ(jmidifile_read(second.x, "a.mid", paths.default_path()), 0) << c.what;
        ASSERT_EQ(jmidifile_write(second.x, "b.mid", paths.default_path(), 1), 0) << c.what;
        const std::string a = paths.read(paths.default_path(), "a.mid"), b = paths.read(paths.default_path(), "b.mid");
        // The two written files are compared with each other, not with the input: the first write
        // may lay the bytes out anew, but the second must find nothing left to change.
        EXPECT_EQ(hex(b), hex(a)) << c.what;
        EXPECT_EQ(read_events(paths, "a.mid"), read_events(paths, "in.mid")) << c.what;
        // One end of track, last, where the track ended (at 960 ticks a quarter: twice the file's ticks).
        Chunked chunks = read_chunks(a);
        ASSERT_EQ(chunks.tracks.size(), 2u) << c.what;
        const auto &events = chunks.tracks[1];
        int ends = 0;
        // The comparison adds 0 or 1. The size is tested first, so an event of one byte is not
        // read past its end.
        for (const auto &e : events) ends += e.second.size() >= 2 && e.second[0] == 0xff && e.second[1] == 0x2f;
        EXPECT_EQ(ends, 1) << c.what;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().second[1], 0x2f) << c.what;
        // The file has 480 ticks a quarter and the written one 960, so the end at 576 must come
        // out at 1152.
        EXPECT_EQ(events.back().first, c.endtick * 2) << c.what;
    }
}

}  // namespace
}  // namespace kiv::test
