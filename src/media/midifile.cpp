// The `jmidifile` object: timed MIDI events read from and written to Standard
// MIDI Files through the UI library's MIDI file and sequence classes, built
// from streams of time-stamped bytes, and moved in time by its owner.
//
// A file is checked chunk by chunk and event by event before the UI library
// reads it: its reader stops quietly at a chunk that runs past the end and
// keeps what it read, so a cut or damaged file would pass as a shorter one.
#include "media/midifile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/fs.h"

namespace kiv::midi {

namespace {

symbol *S(const char *s) { return gensym(s); }

struct t_jmidifile {
    object_header header;
    juce::MidiMessageSequence *events;
    juce::MidiFile *kept;
    juce::MidiMessageSequence *recorded;
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t count;
    uint8_t running;
    double lasttime;
    uint8_t insysex;
};

class_record *g_class = nullptr;

constexpr double kTicksPerQuarter = 960.0;

// ---- file names ----

// The full name of a file from its name and path id; empty on failure.
bool full_name(const char *name, short path, bool mustexist, char *out) {
    out[0] = '\0';
    if (!name || !*name) return false;
    char leaf[PATH_NAME_MAX];
    short folder = path;
    if ((uint16_t(path) & 0xffffu) == 0) {
        if (path_frompotentialpathname(name, &folder, leaf) != 0) {
            folder = path;
            std::strncpy(leaf, name, sizeof leaf - 1);
            leaf[sizeof leaf - 1] = '\0';
        }
    } else {
        std::strncpy(leaf, name, sizeof leaf - 1);
        leaf[sizeof leaf - 1] = '\0';
    }
    const path_record *r = path_indexlookup(folder);
    if (!r) return false;
    path_record copy = *r;
    return path_record_combinename(&copy, leaf, out, mustexist ? 1 : 0) == 0 && out[0];
}

// ---- checking a file before it is read ----

// Reads a variable-length number that must end before end.
bool read_varlen(const uint8_t *&p, const uint8_t *end, uint32_t &value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        uint8_t b = *p++;
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80)) return true;
    }
    return false;
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The end of the whole, well-formed events at the start of a track's bytes:
// end itself when every event is.
const uint8_t *track_good_until(const uint8_t *p, const uint8_t *end) {
    uint8_t running = 0;
    while (p < end) {
        const uint8_t *event = p;
        uint32_t delta;
        if (!read_varlen(p, end, delta)) return event;
        if (p >= end) return event;
        uint8_t status = *p;
        if (status < 0x80) {
            if (!running) return event;
            status = running;
        } else {
            ++p;
        }
        size_t data;
        if (status == 0xff) {
            if (p >= end) return event;
            ++p;  // the meta event's type
            uint32_t length;
            if (!read_varlen(p, end, length)) return event;
            data = length;
        } else if (status == 0xf0) {
            // The reader finds a block's end by its 0xF7, not by its length:
            // the two must agree, so the block's last byte is its only one
            // with the top bit set.
            uint32_t length;
            if (!read_varlen(p, end, length)) return event;
            if (length < 1 || size_t(end - p) < length || p[length - 1] != 0xf7) return event;
            for (uint32_t k = 0; k + 1 < length; ++k)
                if (p[k] & 0x80) return event;
            data = length;
            running = 0;
        } else if (status == 0xf7 || status == 0xf4 || status == 0xf5) {
            // Escaped bytes: the reader takes 0xF7 for a one-byte message and
            // would read the length and the bytes as further events. 0xF4 and
            // 0xF5 are no messages at all.
            return event;
        } else if (status >= 0xf0) {
            data = juce::MidiMessage::getMessageLengthFromFirstByte(status) - 1;
        } else {
            running = status;
            data = juce::MidiMessage::getMessageLengthFromFirstByte(status) - 1;
            // a running-status event's first data byte was not consumed above
        }
        if (size_t(end - p) < data) return event;
        // The data bytes of a channel or system message have the top bit clear:
        // a status byte among them would be read as data and written back as
        // a message that no reader takes.
        if (status < 0xf0 || (status > 0xf0 && status < 0xf7))
            for (size_t k = 0; k < data; ++k)
                if (p[k] & 0x80) return event;
        p += data;
    }
    return end;
}

bool track_wellformed(const uint8_t *p, const uint8_t *end) { return track_good_until(p, end) == end; }

void put_be32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

// A damaged file made readable: each track keeps its whole events up to the
// first that is damaged or cut, and ends there; what is left out is told in
// leftout. False when there is no file to salvage (no header of a MIDI file).
bool salvage(const uint8_t *data, size_t size, std::string &fixed, std::string &leftout) {
    if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0 || be32(data + 4) != 6) return false;
    fixed.assign(reinterpret_cast<const char *>(data), 14);
    const uint8_t *p = data + 14, *end = data + size;
    auto tell = [&leftout](const std::string &what) { leftout += (leftout.empty() ? "" : "; ") + what; };
    int track = 0;
    while (p < end) {
        if (size_t(end - p) < 8) {
            tell("a cut chunk at byte " + std::to_string(p - data));
            break;
        }
        const uint32_t length = be32(p + 4);
        const size_t there = std::min<size_t>(length, size_t(end - p - 8));
        const uint8_t *body = p + 8;
        if (std::memcmp(p, "MTrk", 4) != 0) {
            if (there == length) fixed.append(reinterpret_cast<const char *>(p), 8 + there);
            else tell("a cut chunk at byte " + std::to_string(p - data));
            p = body + there;
            continue;
        }
        ++track;
        const uint8_t *good = track_good_until(body, body + there);
        std::string events(reinterpret_cast<const char *>(body), size_t(good - body));
        if (good != body + length) {
            tell("track " + std::to_string(track) + " from byte " + std::to_string(good - data) + " (" +
                 std::to_string(size_t(body + length - good)) + " bytes" + (there < length ? ", cut short" : "") + ")");
            events += std::string("\x00\xff\x2f\x00", 4);  // the track ends where its damage begins
        }
        fixed.append("MTrk", 4);
        put_be32(fixed, uint32_t(events.size()));
        fixed += events;
        p = body + there;
    }
    return true;
}

}  // namespace

bool midifile_wellformed(const uint8_t *data, size_t size) {
    if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
    // The reader takes the chunks right after the header's six bytes whatever
    // length the header gives, so only that length is accepted.
    uint32_t headerlength = be32(data + 4);
    if (headerlength != 6) return false;
    const uint8_t *p = data + 8 + headerlength, *end = data + size;
    while (p < end) {
        if (size_t(end - p) < 8) return false;
        uint32_t length = be32(p + 4);
        bool track = std::memcmp(p, "MTrk", 4) == 0;
        p += 8;
        if (length > size_t(end - p)) return false;
        if (track && !track_wellformed(p, p + length)) return false;
        p += length;
    }
    return true;
}

long midi_message_length(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xf0) return (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2 : 3;
    switch (status) {
        case 0xf1:
        case 0xf3: return 2;
        case 0xf2: return 3;
        case 0xf6: return 1;
        case 0xf0: return -1;  // up to its end byte
        case 0xf4:
        case 0xf5:
        case 0xf7: return 0;   // no message of its own
        default: return 1;     // real-time: one byte
    }
}

bool midi_writable(const uint8_t *bytes, long size) {
    if (!bytes || size <= 0) return false;
    const uint8_t status = bytes[0];
    if (status == 0xff) {
        // A meta event of a file: its type, then its length and exactly that many bytes.
        if (size < 3 || bytes[1] & 0x80) return false;
        const uint8_t *p = bytes + 2, *end = bytes + size;
        uint32_t length = 0;
        return read_varlen(p, end, length) && size_t(end - p) == length;
    }
    const long length = midi_message_length(status);
    if (length == 0) return false;
    if (length < 0) {
        if (size < 2 || bytes[size - 1] != 0xf7) return false;
        for (long k = 1; k + 1 < size; ++k)
            if (bytes[k] & 0x80) return false;
        return true;
    }
    if (size != length) return false;
    for (long k = 1; k < size; ++k)
        if (bytes[k] & 0x80) return false;
    return true;
}

namespace {

// Pairs each note-on with the next note-off of its key and channel, adding
// nothing. (The UI library's own pairing puts a note-off before a note-on that
// strikes a sounding key again, so every rewrite of such a list would grow.)
void pair_notes(juce::MidiMessageSequence &seq) {
    const int n = seq.getNumEvents();
    for (int i = 0; i < n; ++i) {
        auto *on = seq.getEventPointer(i);
        if (!on->message.isNoteOn()) continue;
        on->noteOffObject = nullptr;
        const int note = on->message.getNoteNumber(), channel = on->message.getChannel();
        for (int j = i + 1; j < n; ++j) {
            auto *e = seq.getEventPointer(j);
            const auto &m = e->message;
            if (!m.isNoteOnOrOff() || m.getNoteNumber() != note || m.getChannel() != channel) continue;
            if (m.isNoteOff()) on->noteOffObject = e;
            break;
        }
    }
}

// A track's events in the order the UI library's reader gives them back: by
// whole tick (the tick each is written at), and at one tick note-offs before
// note-ons, as that reader sorts each track it reads. Written in that order,
// a file read and written again is the same file.
juce::MidiMessageSequence in_reader_order(const juce::MidiMessageSequence &track) {
    std::vector<juce::MidiMessage> events;
    events.reserve(size_t(track.getNumEvents()));
    for (int i = 0; i < track.getNumEvents(); ++i) {
        juce::MidiMessage m = track.getEventPointer(i)->message;
        m.setTimeStamp(std::round(m.getTimeStamp()));
        events.push_back(m);
    }
    // A strict order (tick, then note-offs before every other event) that
    // keeps the rest as it stands: the reader's own sort moves an event only
    // past a note-on it follows, so a track written in this order is read
    // back in it, and a second rewrite gives the same bytes.
    std::stable_sort(events.begin(), events.end(), [](const juce::MidiMessage &a, const juce::MidiMessage &b) {
        if (a.getTimeStamp() != b.getTimeStamp()) return a.getTimeStamp() < b.getTimeStamp();
        return a.isNoteOff() && !b.isNoteOff();
    });
    juce::MidiMessageSequence out;
    for (const juce::MidiMessage &m : events) out.addEvent(m);
    return out;
}

// ---- reading ----

long read_data(t_jmidifile *x, const void *data, size_t size, std::string *leftout) {
    std::string fixed;
    if (!midifile_wellformed(static_cast<const uint8_t *>(data), size)) {
        // A damaged file gives what can be read of it, and says what it left out.
        std::string told;
        if (!leftout || !salvage(static_cast<const uint8_t *>(data), size, fixed, told) ||
            !midifile_wellformed(reinterpret_cast<const uint8_t *>(fixed.data()), fixed.size()))
            return -1;
        *leftout = told;
        data = fixed.data();
        size = fixed.size();
    }
    juce::MemoryInputStream in(data, size, false);
    auto file = std::make_unique<juce::MidiFile>();
    // The file's events as they are: no note-offs made up for notes it leaves
    // sounding (a file written again would hold events it never had).
    if (!file->readFrom(in, false)) return -1;
    file->convertTimestampTicksToSeconds();
    auto merged = std::make_unique<juce::MidiMessageSequence>();
    for (int t = 0; t < file->getNumTracks(); ++t) merged->addSequence(*file->getTrack(t), 0.0);
    for (int i = merged->getNumEvents(); --i >= 0;)
        if (merged->getEventPointer(i)->message.isMetaEvent()) merged->deleteEvent(i, false);
    pair_notes(*merged);
    delete x->events;
    x->events = merged.release();
    delete x->kept;
    x->kept = file->getNumTracks() >= 2 ? file.release() : nullptr;
    return 0;
}

long m_read(t_jmidifile *x, const char *name, long path, std::string *leftout) {
    char full[PATH_NAME_MAX];
    if (!full_name(name, short(path), true, full)) return -1;
    // The name's bytes as they are: a folder named in another encoding reads too.
    std::string block;
    if (os::fs_read_file(full, &block) != 0) return -1;
    return read_data(x, block.data(), block.size(), leftout);
}

// ---- writing ----

// Seconds to ticks by the one tempo map of the file (tempo events of every
// track, in time order), then the note pairs again. Each interval between
// two events is counted piece by piece at the tempo of each piece, so an
// event in one track lands where another track's tempo changes put it.
void to_ticks(juce::MidiMessageSequence &seq, const juce::MidiMessageSequence &tempo) {
    // The events are in time order, so the walk along the tempo map goes on
    // from where the last event left it: `time` and `tick` are the last tempo
    // change passed (or the start) in both measures.
    double msPerTick = 500.0 / kTicksPerQuarter;
    double time = 0.0, tick = 0.0;
    int next = 0;
    for (int i = 0; i < seq.getNumEvents(); ++i) {
        auto &m = seq.getEventPointer(i)->message;
        const double t = m.getTimeStamp();
        while (next < tempo.getNumEvents() && tempo.getEventPointer(next)->message.getTimeStamp() < t) {
            const auto &change = tempo.getEventPointer(next)->message;
            const double at = change.getTimeStamp();
            if (at > time) {
                tick += (at - time) * 1000.0 / msPerTick;
                time = at;
            }
            const double secondsPerQuarter = change.getTempoSecondsPerQuarterNote();
            if (secondsPerQuarter > 0) msPerTick = secondsPerQuarter * 1000.0 / kTicksPerQuarter;
            ++next;
        }
        m.setTimeStamp(tick + (t - time) * 1000.0 / msPerTick);
    }
    pair_notes(seq);
}

// Takes every end-of-track event out of a track and answers the latest time
// one stood at (-1 when it had none): the writer ends each track itself, and
// a track that ends after its last event keeps that length.
double strip_end_of_track(juce::MidiMessageSequence &seq) {
    double end = -1;
    for (int i = seq.getNumEvents(); --i >= 0;) {
        const auto &m = seq.getEventPointer(i)->message;
        if (!m.isEndOfTrackMetaEvent()) continue;
        end = std::max(end, m.getTimeStamp());
        seq.deleteEvent(i, false);
    }
    return end;
}

void find_tempo(const juce::MidiMessageSequence &seq, juce::MidiMessageSequence &tempo) {
    for (int i = 0; i < seq.getNumEvents(); ++i) {
        const auto &m = seq.getEventPointer(i)->message;
        if (m.isTempoMetaEvent()) tempo.addEvent(m);
    }
}

bool holds_channel(const juce::MidiMessageSequence &seq, int channel) {
    for (int i = 0; i < seq.getNumEvents(); ++i) {
        const auto &m = seq.getEventPointer(i)->message;
        if (m.getRawDataSize() > 0 && m.getRawData()[0] < 0xf0 && m.getChannel() == channel) return true;
    }
    return false;
}

long m_write(t_jmidifile *x, const char *name, long path, long multitrack) {
    if (!x->events || !name || !*name) return -1;
    char full[PATH_NAME_MAX];
    if (!full_name(name, short(path), false, full)) return -1;

    juce::MidiFile temporary;
    const juce::MidiFile *source = nullptr;
    if (multitrack) {
        source = x->kept;
    } else {
        temporary.addTrack(*x->events);
        source = &temporary;
    }
    juce::MidiMessageSequence tempo;
    if (source) source->findAllTempoEvents(tempo);

    std::vector<juce::MidiMessageSequence> tracks;
    std::vector<double> ends;  // where each source track ended, in ticks (-1: at its last event)
    for (int t = 0; source && t < source->getNumTracks(); ++t) {
        juce::MidiMessageSequence copy(*source->getTrack(t));
        to_ticks(copy, tempo);
        ends.push_back(strip_end_of_track(copy));
        tracks.push_back(std::move(copy));
    }

    juce::MidiFile out;
    out.setTicksPerQuarterNote(int(kTicksPerQuarter));
    if (!multitrack) {
        juce::MidiMessageSequence merged;
        for (auto &t : tracks) merged.addSequence(t, 0.0);
        pair_notes(merged);
        out.addTrack(merged);
        double end = -1;
        for (double e : ends) end = std::max(end, e);
        ends.assign(1, end);
    } else {
        const size_t sourceTracks = tracks.size();
        if (x->recorded) {
            juce::MidiMessageSequence rec(*x->recorded);
            find_tempo(rec, tempo);
            tempo.sort();
            to_ticks(rec, tempo);
            juce::MidiMessageSequence meta;
            for (int i = 0; i < rec.getNumEvents(); ++i)
                if (rec.getEventPointer(i)->message.isMetaEvent()) meta.addEvent(rec.getEventPointer(i)->message);
            if (meta.getNumEvents() > 0) {
                if (!tracks.empty())
                    tracks.front().addSequence(meta, 0.0);
                else
                    tracks.push_back(meta);
            }
            for (int channel = 1; channel <= 16; ++channel) {
                juce::MidiMessageSequence part;
                for (int i = 0; i < rec.getNumEvents(); ++i) {
                    const auto &m = rec.getEventPointer(i)->message;
                    if (m.getRawDataSize() > 0 && m.getRawData()[0] < 0xf0 && m.getChannel() == channel)
                        part.addEvent(m);
                }
                if (part.getNumEvents() == 0) continue;
                pair_notes(part);
                bool merged = false;
                for (size_t t = 0; t < sourceTracks && !merged; ++t) {
                    if (holds_channel(tracks[t], channel)) {
                        tracks[t].addSequence(part, 0.0);
                        pair_notes(tracks[t]);
                        merged = true;
                    }
                }
                if (!merged) tracks.push_back(part);
            }
        }
        for (auto &t : tracks) out.addTrack(t);
    }

    // Only whole messages are written: a reader takes every byte after a
    // status by that status's length, so a message cut short or a lone meta
    // status (a reset byte of a stream) would make the rest of the track
    // unreadable. The owner tells which it left out (midi_writable).
    {
        juce::MidiFile whole;
        whole.setTicksPerQuarterNote(int(kTicksPerQuarter));
        for (int t = 0; t < out.getNumTracks(); ++t) {
            juce::MidiMessageSequence kept;
            const juce::MidiMessageSequence &track = *out.getTrack(t);
            for (int i = 0; i < track.getNumEvents(); ++i) {
                const auto &m = track.getEventPointer(i)->message;
                if (midi_writable(m.getRawData(), m.getRawDataSize())) kept.addEvent(m);
            }
            juce::MidiMessageSequence ordered = in_reader_order(kept);
            pair_notes(ordered);
            // The track ends where it ended when it was read, or at its last
            // event: written last, after every event of its tick.
            const int n = ordered.getNumEvents();
            const double last = n > 0 ? ordered.getEventPointer(n - 1)->message.getTimeStamp() : 0.0;
            const double end = size_t(t) < ends.size() ? std::round(ends[size_t(t)]) : -1.0;
            ordered.addEvent(juce::MidiMessage::endOfTrack().withTimeStamp(std::max(last, end)));
            whole.addTrack(ordered);
        }
        out = whole;
    }

    // Tick positions the format cannot hold (a delta above 0x0FFFFFFF or a
    // position past the writer's integer range) would be written as other
    // numbers: such a list is not written.
    for (int t = 0; t < out.getNumTracks(); ++t) {
        const juce::MidiMessageSequence &track = *out.getTrack(t);
        double previous = 0;
        for (int i = 0; i < track.getNumEvents(); ++i) {
            const double tick = std::round(track.getEventPointer(i)->message.getTimeStamp());
            if (!(tick >= 0) || tick > 2147483647.0 || tick - previous > double(0x0FFFFFFF)) return -1;
            previous = tick;
        }
    }

    // Written to a temporary file beside the target and moved over it, so that
    // a failed write leaves the old file as it was.
    // The name's bytes as they are (a folder named in another encoding too).
    juce::MemoryOutputStream stream;
    if (!out.writeTo(stream, 1)) return -1;
    return os::fs_write_replacing(full, stream.getData(), stream.getDataSize()) == 0 ? 0 : -1;
}

// ---- the event list ----

long m_getnumevents(t_jmidifile *x) { return x->events ? x->events->getNumEvents() : 0; }

long m_getevent(t_jmidifile *x, long index, jmidifile_event *e) {
    if (!x->events || !e || index < 0 || index >= x->events->getNumEvents()) return -1;
    const auto &m = x->events->getEventPointer(int(index))->message;
    // Times are kept in seconds: 1001 ms is kept as 1.001 s, a hair under
    // 1001 ms once multiplied back. Rounded to the nanosecond, a time read in
    // whole (or fractional) milliseconds comes back as it was.
    e->ms = std::round(m.getTimeStamp() * 1e9) / 1e6;
    e->size = m.getRawDataSize();
    e->bytes = m.getRawData();
    return 0;
}

long m_delayevents(t_jmidifile *x, double ms) {
    if (!x->events || ms == 0) return -1;
    const double seconds = ms / 1000.0;
    if (x->events->getNumEvents() > 0 && x->events->getStartTime() + seconds < 0) return -1;
    x->events->addTimeToMessages(seconds);
    return 0;
}

long m_setinitialdelay(t_jmidifile *x, double ms) {
    if (!x->events || ms < 0) return -1;
    if (x->events->getNumEvents() > 0) x->events->getEventPointer(0)->message.setTimeStamp(ms / 1000.0);
    return 0;
}

long m_scaleevents(t_jmidifile *x, double factor) {
    if (!x->events) return -1;
    for (int i = 0; i < x->events->getNumEvents(); ++i) {
        auto &m = x->events->getEventPointer(i)->message;
        m.setTimeStamp(m.getTimeStamp() * factor);
    }
    return 0;
}

long m_clear(t_jmidifile *x) {
    // The bytes of an unfinished message go too: left behind, they would be
    // taken as the start of the next message after the list was emptied.
    x->count = 0;
    x->insysex = 0;
    if (x->events) x->events->clear();
    if (x->recorded) x->recorded->clear();
    delete x->kept;
    x->kept = nullptr;
    return 0;
}

// ---- assembling messages from bytes ----

// Adds one finished message to the lists.
void add_message(t_jmidifile *x, const juce::MidiMessage &m) {
    if (!x->events) x->events = new juce::MidiMessageSequence;
    if (!x->recorded) x->recorded = new juce::MidiMessageSequence;
    x->events->addEvent(m);
    x->recorded->addEvent(m);
}

long m_addbyte(t_jmidifile *x, const jmidifile_byte *b) {
    if (!b) return 0;
    const uint8_t byte = b->byte;
    // A real-time byte is a message of its own wherever it comes in a
    // stream, even inside another message, which goes on after it.
    if (byte >= 0xf8) {
        x->lasttime = b->ms;
        add_message(x, juce::MidiMessage(&byte, 1, b->ms / 1000.0));
        return 1;
    }
    if (x->count + 1 >= x->capacity) {
        if (!x->buffer) {
            x->buffer = static_cast<uint8_t *>(sysmem_newptr(64));
            if (!x->buffer) return 0;
            x->capacity = 64;
            x->running = 0;
        } else {
            auto *grown = static_cast<uint8_t *>(sysmem_resizeptr(x->buffer, long(x->capacity) * 2));
            if (!grown) return 0;
            x->buffer = grown;
            x->capacity *= 2;
        }
    }
    if (byte == 0xf0) {
        x->running = 0xf0;
        x->insysex = 1;
    } else if (!x->insysex && (byte & 0x80)) {
        x->running = byte;
        if (x->count > 0) cpost("jmidifile_addbytes: status byte should be first\n");
    }
    if (byte == 0xf7) {
        if (!x->insysex) cpost("jmidifile_addbytes: end sysex without start\n");
        x->insysex = 0;
    }
    x->buffer[x->count++] = byte;
    x->lasttime = b->ms;
    if (x->insysex) return 0;

    // A system-common message has its own length and keeps no running
    // status; a channel message's status runs on for the data after it.
    uint32_t needed = 0;
    if (x->running == 0xf0 || x->running == 0xf7 || x->running == 0xf4 || x->running == 0xf5) {
        needed = x->count;  // a block's end, or a byte that begins no message: taken as it is
    } else if (x->running >= 0x80) {
        needed = uint32_t(midi_message_length(x->running));
    } else {
        cpost("unknown status byte %d\n", int(x->running));
        x->count = 0;  // data without a status: dropped, not taken into the next message
        return 0;
    }
    if (x->count < needed) return 0;

    int used = 0;
    const double seconds = x->lasttime / 1000.0;
    juce::MidiMessage m;
    if ((x->running & 0xf0) == 0xf0 && x->buffer[0] > 0xf0) {
        // A system message other than a block is taken as it is.
        m = juce::MidiMessage(x->buffer, int(x->count), seconds);
        used = int(x->count);
        if (x->running != 0xf0) x->running = 0;  // no running status after it
    } else {
        const uint8_t status = (x->running & 0xf0) == 0xf0 ? 0 : x->running;
        m = juce::MidiMessage(x->buffer, int(x->count), used, status, seconds, false);
    }
    if (used > int(x->count) || m.getRawDataSize() == 0) {
        x->count = 0;
        return 0;
    }
    if (used < int(x->count))
        cpost("jmidifile_addbytes: only used %d bytes from %d. MIDI stream probably corrupt.\n", used,
              int(x->count));
    x->count = 0;
    add_message(x, m);
    return used;
}

// ---- the class ----

void *jmidifile_alloc() {
    auto *x = static_cast<t_jmidifile *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->events = nullptr;
    x->kept = nullptr;
    x->recorded = nullptr;
    x->buffer = nullptr;
    x->capacity = 0;
    x->count = 0;
    x->running = 0;
    x->lasttime = 0;
    x->insysex = 0;
    return x;
}

void jmidifile_free(t_jmidifile *x) {
    delete x->events;
    delete x->kept;
    delete x->recorded;
    if (x->buffer) sysmem_freeptr(x->buffer);
}

template <typename F>
F fn(void *x, const char *selector) {
    return x ? reinterpret_cast<F>(object_getmethod(x, S(selector))) : nullptr;
}

}  // namespace

void jmidifile_initclass() {
    if (g_class) return;
    class_record *c = class_new("jmidifile", as_method(&jmidifile_alloc), as_method(&jmidifile_free),
                                long(sizeof(t_jmidifile)), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(&m_read), "read", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_write), "write", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getnumevents), "getnumevents", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getevent), "getevent", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_delayevents), "delayevents", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_setinitialdelay), "setinitialdelay", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_scaleevents), "scaleevents", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_clear), "clear", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_addbyte), "addbyte", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

void *jmidifile_new() { return object_new(S("nobox"), S("jmidifile")); }

long jmidifile_read(void *x, const char *name, short path, std::string *leftout) {
    if (leftout) leftout->clear();
    auto f = fn<long (*)(void *, const char *, long, std::string *)>(x, "read");
    return f ? f(x, name, path, leftout) : -1;
}
long jmidifile_write(void *x, const char *name, short path, long multitrack) {
    auto f = fn<long (*)(void *, const char *, long, long)>(x, "write");
    return f ? f(x, name, path, multitrack) : -1;
}
long jmidifile_getnumevents(void *x) {
    auto f = fn<long (*)(void *)>(x, "getnumevents");
    return f ? f(x) : 0;
}
long jmidifile_getevent(void *x, long index, jmidifile_event *e) {
    auto f = fn<long (*)(void *, long, jmidifile_event *)>(x, "getevent");
    return f ? f(x, index, e) : -1;
}
long jmidifile_delayevents(void *x, double ms) {
    auto f = fn<long (*)(void *, double)>(x, "delayevents");
    return f ? f(x, ms) : -1;
}
long jmidifile_setinitialdelay(void *x, double ms) {
    auto f = fn<long (*)(void *, double)>(x, "setinitialdelay");
    return f ? f(x, ms) : -1;
}
long jmidifile_scaleevents(void *x, double factor) {
    auto f = fn<long (*)(void *, double)>(x, "scaleevents");
    return f ? f(x, factor) : -1;
}
long jmidifile_clear(void *x) {
    auto f = fn<long (*)(void *)>(x, "clear");
    return f ? f(x) : -1;
}
long jmidifile_addbyte(void *x, const jmidifile_byte *b) {
    auto f = fn<long (*)(void *, const jmidifile_byte *)>(x, "addbyte");
    return f ? f(x, b) : 0;
}

}  // namespace kiv::midi
