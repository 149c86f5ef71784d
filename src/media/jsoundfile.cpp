// The `jsoundfile` object: see jsoundfile.h.
//
// Files saved with writefloats go to a temporary file beside the target that
// replaces the target only once it is complete, so a failed save never loses
// the old file (which may be the very file that is open for reading).
#include "media/jsoundfile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "files/sndfile_internal.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "media/rawaudioformat.h"
#include "os/utf8string.h"

namespace kiv::media {
namespace {

// Reads, plays and writes sound files for an object whose methods are registered by name in
// jsoundfile_classinit. jsf_open finds a reader and, if given a buffer size, builds a chain on it:
// reader source, Transport, resampler. jsf_playsamples pulls blocks through that chain, while
// jsf_readfloats goes straight to the reader and needs no chain. jsf_writefloats takes its target,
// rate and format from the object, so jsf_open with a negative path must come first to set the
// file. jsf_close takes everything down again and also runs at the start of each open.
constexpr uint32_t code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Starts and stops the reader source. The UI library's transport source waits,
// when stopped, for the audio thread to render a fade-out block: with the
// control and audio calls on one thread that wait blocks for a second, so the
// object keeps this small transport of its own.
class Transport : public juce::AudioSource {
public:
    // The source is borrowed; jsf_close deletes it after this object.
    explicit Transport(juce::AudioFormatReaderSource *source) : source_(source) {}
    void prepareToPlay(int block, double rate) override { source_->prepareToPlay(block, rate); }
    void releaseResources() override { source_->releaseResources(); }
    void getNextAudioBlock(const juce::AudioSourceChannelInfo &info) override {
        // Silence while stopped, without moving the read position, so start carries on where stop
        // left off.
        if (!playing_) {
            info.clearActiveBufferRegion();
            return;
        }
        source_->getNextAudioBlock(info);
        // The block that reaches the end is still delivered; the ones after it are silent.
        // jsf_playsamples notices the change through isPlaying.
        if (!source_->isLooping() && source_->getNextReadPosition() >= source_->getTotalLength()) playing_ = false;
    }
    void start() { playing_ = true; }
    void stop() { playing_ = false; }
    bool isPlaying() const { return playing_; }
    void rewind() { source_->setNextReadPosition(0); }
    void setLooping(bool on) { source_->setLooping(on); }
    // The play position as a fraction of the length.
    double position() const {
        juce::int64 total = source_->getTotalLength();
        // An empty file gives 0 instead of a division by zero; frame 22050 of 44100 gives 0.5.
        return total > 0 ? double(source_->getNextReadPosition()) / double(total) : 0;
    }

private:
    juce::AudioFormatReaderSource *source_;
    // Atomic, so start and stop may be called from a thread other than the one rendering.
    std::atomic<bool> playing_{false};
};

// A plain struct without destructors: what the pointers own is released by jsf_close. jsf_new sets
// nothing but format, so the code relies on object_alloc handing out zeroed memory.
struct t_jsoundfile {
    object_header header;
    void *callbackdata;
    void (*callback)(void *);
    juce::File *file;
    // Borrowed: it belongs to reader, which deletes it.
    juce::InputStream *stream;
    // The whole file's bytes when it was opened with a path of 0 or more. The reader's stream
    // points into them, so they must outlive the reader.
    char *filedata;
    juce::AudioFormatReader *reader;
    juce::AudioFormatReaderSource *readersource;
    // Its ratio is set by jsf_speed; jsf_start flushes it.
    juce::ResamplingAudioSource *resampler;
    Transport *transport;
    juce::AudioBuffer<float> *buffer;
    // Describes the part of buffer to render next; its startSample carries over from one
    // jsf_playsamples call to the next.
    juce::AudioSourceChannelInfo *channelinfo;
    // The rate for playback and for saved files, not the open file's own rate, which jsf_getsr
    // returns.
    int32_t sr;
    int32_t blocksize;
    uint32_t format;
    int32_t sustainloopmode, sustainloopstart, sustainloopend;
    int32_t releaseloopmode, releaseloopstart, releaseloopend;
    int32_t basepitch, detune, lowpitch, highpitch, lowvelocity, highvelocity, gain;
    // Set by jsf_start and cleared by the first jsf_playsamples that finds the transport stopped,
    // so one start gives at most one callback.
    char started;
    char *markers;  // the open AIFF file's MARK chunk (host order), owned here
    // Makes jsf_readfloats take the samples as float bits even if the reader reports integers.
    char forcefloat;
    // Set once jsf_open has succeeded; until then jsf_playsamples does not report an end.
    char opened;
};

class_record *g_class = nullptr;
symbol *S(const char *s) { return gensym(s); }

void *jsf_new() {
    auto *x = g_class ? static_cast<t_jsoundfile *>(object_alloc(g_class)) : nullptr;
    if (!x) return nullptr;
    // The format jsf_writefloats uses until jsf_open or jsf_format sets another.
    x->format = code("FLAC");
    return x;
}

// Deletes from the output end back to the reader, so no object outlives one that still points to
// it. The chain was built without ownership, which is why each part is deleted here. Pointers are
// cleared, so closing twice does nothing more.
void jsf_close(t_jsoundfile *x) {
    delete x->resampler;
    delete x->transport;
    delete x->readersource;
    delete x->reader;  // deletes the stream
    delete x->file;
    delete x->buffer;
    delete x->channelinfo;
    x->resampler = nullptr, x->transport = nullptr, x->readersource = nullptr, x->reader = nullptr;
    x->stream = nullptr, x->file = nullptr, x->buffer = nullptr, x->channelinfo = nullptr;
    if (x->markers) sysmem_freeptr(x->markers);
    x->markers = nullptr;
    // Comes after the reader, whose stream reads from these bytes.
    if (x->filedata) sysmem_freeptr(x->filedata);
    x->filedata = nullptr;
}

void jsf_free(t_jsoundfile *x) { jsf_close(x); }

// The instrument values and marker block of an AIFF file, from its header.
void read_aiff_chunks(t_jsoundfile *x, sysfile *f) {
    sndfile_description d{};
    kiv::files::sndfile_parse(f, code("AIFF"), &d);
    if (d.inst) {
        auto *b = reinterpret_cast<const unsigned char *>(d.inst);
        // Offsets count from the start of the chunk, whose 8-byte header comes first: single-byte
        // values from 8 to 13, 16-bit values from 14. The first four of those are in host order
        // and are copied as they are.
        int16_t v16[7];
        std::memcpy(&v16[0], b + 14, 2);  // gain
        std::memcpy(&v16[1], b + 16, 2);
        std::memcpy(&v16[2], b + 18, 2);
        std::memcpy(&v16[3], b + 20, 2);
        // The release loop is still big-endian in the block.
        v16[4] = int16_t(b[22] << 8 | b[23]);
        // High byte first: the bytes 01 02 make 258.
        v16[5] = int16_t(b[24] << 8 | b[25]);
        v16[6] = int16_t(b[26] << 8 | b[27]);
        x->gain = v16[0];
        x->sustainloopmode = v16[1], x->sustainloopstart = v16[2], x->sustainloopend = v16[3];
        x->releaseloopmode = v16[4], x->releaseloopstart = v16[5], x->releaseloopend = v16[6];
        x->basepitch = b[8], x->detune = b[9], x->lowpitch = b[10], x->highpitch = b[11];
        x->lowvelocity = b[12], x->highvelocity = b[13];
        // The instrument block was needed just for the copy above, whereas the marker block below
        // is kept and freed by jsf_close.
        sysmem_freeptr(d.inst);
    }
    x->markers = d.markers;
}

// Returns 0, or a nonzero error. A negative path opens the file by the name that
// path_topotentialname resolves and streams it from disk; any other path loads the whole file into
// memory. A buffersize of 0 gives a file that can be read but not played. A negative channels
// gives the play buffer as many channels as the file.
long jsf_open(t_jsoundfile *x, long path, const char *name, long channels, unsigned long buffersize) {
    // Cleared first, so a failed open leaves the object marked as not open.
    x->opened = 0;
    if (x->transport) x->transport->stop();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Registered after the basic formats, so those are tried first.
    formats.registerFormat(new T31RawAudioFormat, false);
    jsf_close(x);
    if (!name) return -1;
    int64_t filesize = 0;
    if (short(path) < 0) {
        char full[PATH_SYSPATH_MAX] = {};
        if (path_topotentialname(short(path), name, full, 0) != 0) return -1;
        // Cuts the name to at most 511 bytes.
        full[511] = 0;
        x->file = new juce::File(kiv::utf8_string(full));
        x->reader = formats.createReaderFor(*x->file);
        filesize = x->file->getSize();
        if (x->reader) x->stream = x->reader->input;
    } else {
        sysfile *f = nullptr;
        short err = path_opensysfile(name, short(path), &f, 1);
        if (err) return err;
        sysfile_setpos(f, SYSFILE_FROMSTART, 0);
        // Everything is read at once, so the file can be closed before decoding begins.
        sysfile_readtoptr(f, &x->filedata);
        sysfile_close(f);
        if (!x->filedata) return -1;
        filesize = int64_t(sysmem_ptrsize(x->filedata));
        // The false means the stream does not copy the bytes but reads them in place.
        auto *stream = new juce::MemoryInputStream(x->filedata, size_t(filesize), false);
        // Formats are tried in turn on one stream. It is rewound each time because a failed
        // attempt may have moved it, and the false passed to createReaderFor keeps it alive for
        // the next try.
        for (int i = 0; i < formats.getNumKnownFormats() && !x->reader; ++i) {
            stream->setPosition(0);
            x->reader = formats.getKnownFormat(i)->createReaderFor(stream, false);
        }
        if (x->reader)
            x->stream = stream;
        else
            delete stream;
    }
    // After a failed open by full name x->file stays set, so jsf_writefloats can still create a
    // file there.
    if (!x->reader) return -1;

    if (buffersize > 0) {
        // The false leaves the reader to jsf_close.
        x->readersource = new juce::AudioFormatReaderSource(x->reader, false);
        // No read-ahead: the source is read on the caller's audio thread.
        x->transport = new Transport(x->readersource);
        x->resampler = new juce::ResamplingAudioSource(x->transport, false, 2);
        // With channels at -1 a stereo file gets two; a request for 0 still gets one below.
        int n = channels < 0 ? int(x->reader->numChannels) : int(channels);
        x->buffer = new juce::AudioBuffer<float>(juce::jmax(n, 1), int(buffersize));
        x->buffer->clear();
        x->channelinfo = new juce::AudioSourceChannelInfo(x->buffer, 0, 0);
        // Needed when jsf_preparetoplay came before this open; otherwise that method prepares the
        // chain later.
        if (x->blocksize > 0) x->resampler->prepareToPlay(x->blocksize, x->sr);
    }

    const juce::String kind = x->reader->getFormatName();
    x->format = kind == "FLAC file" ? code("FLAC")
                : kind == "WAV file" ? code("WAVE")
                : kind == "AIFF file" ? code("AIFF")
                : kind == "T31 Raw file" ? code("DATA")
                                          : code("????");
    // Replaces the reader's length for raw data with a quarter of the byte count: 4000 bytes give
    // 1000.
    if (x->format == code("DATA")) x->reader->lengthInSamples = filesize / 4;
    if (x->format == code("AIFF")) {
        // The chunks come from the header reader: over the bytes read already,
        // or over the file itself, whose samples it skips.
        sysfile *f = nullptr;
        if (x->filedata)
            sysfile_openptrsize(x->filedata, filesize, 0, &f);
        else if (path_opensysfile(name, short(path), &f, 1) != 0)
            f = nullptr;
        // If the header cannot be opened again, the file still opens, without instrument values or
        // markers.
        if (f) {
            read_aiff_chunks(x, f);
            sysfile_close(f);
        }
    }
    x->opened = 1;
    return 0;
}

// Reads count frames of n channels from start into 32-bit arrays (the
// calling thread's own, kept between calls so that a read per audio block
// neither allocates nor clears them).
bool read_ints(t_jsoundfile *x, std::vector<std::vector<int>> &arrays, int n, uint32_t start, uint32_t count) {
    if (arrays.size() < size_t(n)) arrays.resize(size_t(n));
    // The extra entry stays null and ends the list.
    std::vector<int *> dest(size_t(n) + 1, nullptr);
    for (int c = 0; c < n; ++c) {
        // Arrays grow but do not shrink, so one may be longer than count; callers must go by count
        // and not by its size.
        if (arrays[size_t(c)].size() < count) arrays[size_t(c)].resize(count);
        dest[size_t(c)] = arrays[size_t(c)].data();
    }
    // The final true fills channels the file lacks with copies, so a mono file read as two
    // channels gives the same samples in both.
    return x->reader->read(dest.data(), n, juce::int64(start), int(count), true);
}

// Float files arrive as float bits in int arrays. The bits are copied, not converted: 0x3F800000
// becomes 1.0.
float word_as_float(int word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

// Writes count frames of interleaved samples, so out must hold count times channels floats. One
// channel asked of a file with several gives their mean; otherwise channels are read one for one.
// If the read fails, out is left untouched.
void jsf_readfloats(t_jsoundfile *x, float *out, unsigned long start, unsigned long count, long channels) {
    if (!x->reader || !out || channels < 1) return;
    const bool asfloat = x->reader->usesFloatingPointData || x->forcefloat;
    // Integer samples fill the 32-bit range whatever the file's depth, so 1073741824 becomes 0.5.
    constexpr double kScale = 1.0 / 2147483648.0;
    const int filechannels = int(x->reader->numChannels);
    thread_local std::vector<std::vector<int>> arrays;
    if (filechannels > 1 && channels == 1) {
        if (!read_ints(x, arrays, filechannels, uint32_t(start), uint32_t(count))) {
            cpost("jsoundfile fail\n");
            return;
        }
        for (unsigned long i = 0; i < count; ++i) {
            // Summed in 64 bits (integers) or doubles (floats): no wrap-around.
            if (asfloat) {
                double sum = 0;
                for (int c = 0; c < filechannels; ++c) sum += word_as_float(arrays[size_t(c)][i]);
                out[i] = float(sum / filechannels);
            } else {
                int64_t sum = 0;
                for (int c = 0; c < filechannels; ++c) sum += arrays[size_t(c)][i];
                // Words of 1073741824 and 0 average to 536870912, which scales to 0.25.
                out[i] = float(double(sum) / filechannels * kScale);
            }
        }
        return;
    }
    if (!read_ints(x, arrays, int(channels), uint32_t(start), uint32_t(count))) {
        cpost("jsoundfile fail\n");
        return;
    }
    const size_t stride = size_t(channels);
    for (long c = 0; c < channels; ++c) {
        const int *in = arrays[size_t(c)].data();
        // Each channel starts at its own offset and steps by the channel count: with two channels,
        // channel 1 fills out[1], out[3], out[5].
        float *o = out + c;
        if (asfloat) {
            for (unsigned long i = 0; i < count; ++i) o[i * stride] = word_as_float(in[i]);
        } else {
            for (unsigned long i = 0; i < count; ++i) o[i * stride] = float(in[i] * kScale);
        }
    }
}

const char *const kNoStream = "jsoundfile_writefloats: could not create output stream. check permissions of output directory.";

// Hands a writer the file's stream without giving it away, and remembers
// whether every write got through (the file's buffer hides failed writes until
// it is flushed).
class CheckedOutput : public juce::OutputStream {
public:
    // ok and end point to the caller's variables because the writer deletes this object before
    // they are read.
    CheckedOutput(juce::FileOutputStream &out, bool *ok, juce::int64 *end) : out_(out), ok_(ok), end_(end) {}
    void flush() override { out_.flush(); }
    bool setPosition(juce::int64 pos) override { return out_.setPosition(pos); }
    juce::int64 getPosition() override { return out_.getPosition(); }
    bool write(const void *data, size_t bytes) override {
        // end keeps the furthest position reached, since a writer may seek back to complete its
        // header and finish there.
        bool ok = out_.write(data, bytes);
        *ok_ = *ok_ && ok;
        *end_ = std::max(*end_, out_.getPosition());
        return ok;
    }

private:
    juce::FileOutputStream &out_;
    bool *ok_;
    juce::int64 *end_;
};

// Writes 32-bit float AIFF-C (the UI library's AIFF writer has no float samples).
bool write_float_aiff(juce::OutputStream &out, const float *samples, uint32_t count, int channels, int rate) {
    // Widened before multiplying, so that the product is formed in 64 bits.
    const int64_t bytes = int64_t(count) * channels * 4;
    // The header writer works on a sysfile, so the header is built in memory first and then copied
    // to the stream.
    sysmem_handle *h = sysmem_newhandle(0);
    sysfile *f = nullptr;
    if (!h || sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f) != 0) {
        if (h) sysmem_freehandle(h);
        return false;
    }
    bool ok = sndfile_writeheader(f, code("AIFF"), int32_t(bytes), channels, 4, rate, code("FL32")) == 0;
    int64_t eof = 0;
    sysfile_geteof(f, &eof);
    // The header writer's sample size is 16 whatever the format; readers of
    // float AIFF-C take the sample size from this field, so it says 32.
    if (ok && eof >= 40) h->data[38] = 0, h->data[39] = 32;
    ok = ok && out.write(h->data, size_t(eof));
    sysfile_close(f);
    sysmem_freehandle(h);
    // Stops at the first failed write. AIFF stores the high byte first, so 1.0 goes out as 3F 80
    // 00 00.
    for (int64_t i = 0; ok && i < int64_t(count) * channels; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        ok = out.writeIntBigEndian(int(bits));
    }
    return ok;
}

// Saves count frames of interleaved samples and returns 0, or -1 on failure. With floatflag set,
// samples are passed on as float bits, otherwise as scaled integers.
long jsf_writefloats(t_jsoundfile *x, const float *samples, unsigned long count, long channels, long bits,
                     char floatflag) {
    if (uint32_t(uint32_t(count) * uint32_t(channels) * 4u) == 0 || !samples || channels < 1) return -1;
    if (!x->file) {
        error("%s", kNoStream);
        return -1;
    }
    const juce::File target = *x->file;
    // Deletes its file when it goes out of scope, so the early returns below leave nothing behind.
    juce::TemporaryFile temp(target);
    // The argument is the buffer size: 1000 stereo frames ask for 8000 bytes. Write errors may
    // therefore show up only at the flush.
    auto stream = std::unique_ptr<juce::FileOutputStream>(
        temp.getFile().createOutputStream(size_t(count) * size_t(channels) * 4));
    if (!stream || stream->failedToOpen()) {
        error("%s", kNoStream);
        return -1;
    }
    stream->setPosition(0);
    // A depth of 0 asks for the default of 24 bits.
    if (bits == 0) bits = 24;

    const char *const kFailed = "jsoundfile_writefloats: not enough memory for file, try running in 64-bits";
    // Completes the temporary file and puts it in place of the target.
    juce::int64 end = 0;
    auto finish = [&](bool ok) -> long {
        // The order matters: flush so that late errors show, read status and position while the
        // stream exists, then close it so the size can be checked and the file moved.
        stream->flush();
        ok = ok && stream->getStatus().wasOk();
        end = std::max(end, stream->getPosition());
        stream.reset();
        // A full disk can take part of a buffered write without an error.
        ok = ok && temp.getFile().getSize() == end;
        if (!ok || !temp.overwriteTargetFileWithTemporary()) {
            error("%s", kFailed);
            return -1;
        }
        return 0;
    };

    // Float AIFF needs no format writer, so it skips the conversion to integer arrays below.
    if (x->format == code("AIFF") && floatflag)
        return finish(write_float_aiff(*stream, samples, uint32_t(count), int(channels), x->sr));

    bool writes_ok = true;
    // The writer deletes the stream it is given, but finish still needs the real one, so the
    // writer gets a wrapper.
    auto *checked = new CheckedOutput(*stream, &writes_ok, &end);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    const juce::StringPairArray metadata;
    if (x->format == code("FLAC")) {
        juce::FlacAudioFormat f;
        writer.reset(f.createWriterFor(checked, x->sr, unsigned(channels), int(bits), metadata, 0));
    } else if (x->format == code("AIFF")) {
        juce::AiffAudioFormat f;
        writer.reset(f.createWriterFor(checked, x->sr, unsigned(channels), int(bits), metadata, 0));
    } else if (x->format == code("WAVE")) {
        juce::WavAudioFormat f;
        writer.reset(f.createWriterFor(checked, x->sr, unsigned(channels), int(bits), metadata, 0));
    } else {
        writer.reset(new T31RawAudioFormatWriter(checked, x->sr, unsigned(channels), unsigned(bits), floatflag != 0));
    }
    // A null writer means the format refused the rate, depth or channel count. It has not taken
    // the wrapper then, so that is deleted here.
    if (!writer) {
        delete checked;
        error("jsoundfile_writefloats: bogus format specified");
        return -1;
    }

    std::vector<std::vector<int>> arrays;
    // The writer wants one list per channel, not interleaved samples; the spare null entry ends
    // the list.
    std::vector<const int *> lists(static_cast<size_t>(channels) + 1, nullptr);
    try {
        arrays.assign(static_cast<size_t>(channels), std::vector<int>(static_cast<size_t>(count)));
    } catch (const std::bad_alloc &) {
        // The writer goes before the stream because its wrapper refers to it. The target has not
        // been touched at this point.
        writer.reset();
        stream.reset();
        error("%s", kFailed);
        return -1;
    }
    for (unsigned long i = 0; i < count; ++i) {
        for (long c = 0; c < channels; ++c) {
            float v = samples[i * size_t(channels) + size_t(c)];
            int word;
            if (floatflag) {
                // Keeps the bits as they are, the reverse of word_as_float.
                std::memcpy(&word, &v, 4);
            } else {
                // Clamped to -1..1 (NaN counts as -1), then scaled and truncated.
                double d = v > -1.0 ? (v < 1.0 ? double(v) : 1.0) : -1.0;
                // 1.0 gives 2147483647, the largest int, so the cast cannot overflow; 0.5 gives
                // 1073741823.
                word = int(d * 2147483647.0);
            }
            arrays[size_t(c)][i] = word;
        }
    }
    for (long c = 0; c < channels; ++c) lists[size_t(c)] = arrays[size_t(c)].data();
    bool ok = writer->write(lists.data(), int(count));
    // Has to happen before finish, which closes the stream, and before writes_ok is read, so that
    // the header's writes count too.
    writer.reset();  // completes the file's header
    return finish(ok && writes_ok);
}

long jsf_sr(t_jsoundfile *x, double rate) {
    // Drops the fraction: 44100.7 becomes 44100. A chain already prepared keeps its rate until
    // jsf_preparetoplay runs again.
    x->sr = int32_t(rate);
    return x->sr;
}
// The open file's own rate, or 0 without a reader; the getters below treat a missing reader alike.
long jsf_getsr(t_jsoundfile *x) { return x->reader ? long(x->reader->sampleRate) : 0; }
long jsf_format(t_jsoundfile *x, long format) {
    x->format = uint32_t(format);
    return long(x->format);
}
long jsf_getformat(t_jsoundfile *x) { return long(x->format); }
long jsf_getchannelcount(t_jsoundfile *x) { return x->reader ? long(x->reader->numChannels) : 0; }
long jsf_getlength(t_jsoundfile *x) { return x->reader ? long(uint32_t(x->reader->lengthInSamples)) : 0; }
long jsf_getbitspersample(t_jsoundfile *x) { return x->reader ? long(x->reader->bitsPerSample) : 0; }
long jsf_getisfloatdata(t_jsoundfile *x) { return x->reader ? long(x->reader->usesFloatingPointData) : 0; }

// Makes one getter per field for the values read_aiff_chunks fills in.
#define JSF_GETTER(field) \
    long jsf_get##field(t_jsoundfile *x) { return x->field; }
JSF_GETTER(sustainloopmode)
JSF_GETTER(sustainloopstart)
JSF_GETTER(sustainloopend)
JSF_GETTER(releaseloopmode)
JSF_GETTER(releaseloopstart)
JSF_GETTER(releaseloopend)
JSF_GETTER(basepitch)
JSF_GETTER(detune)
JSF_GETTER(lowpitch)
JSF_GETTER(highpitch)
JSF_GETTER(lowvelocity)
JSF_GETTER(highvelocity)
JSF_GETTER(gain)
#undef JSF_GETTER

// The marker block holds only whole markers (its count was trimmed to them).
long jsf_searchmarkers(t_jsoundfile *x, long id) {
    // Returns the position of the first marker with this id, or 0 if there is none, so a marker at
    // position 0 looks the same as a missing one.
    if (!x->markers) return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(x->markers);
    uint16_t count;
    std::memcpy(&count, b + 8, 2);
    // The chunk header takes 8 bytes and the count 2, so the first marker starts at 10.
    size_t at = 10;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t mid;
        uint32_t pos;
        std::memcpy(&mid, b + at, 2);
        std::memcpy(&pos, b + at + 2, 4);
        // Compares only the low 16 bits of id, the width stored in the file.
        if (mid == uint16_t(id)) return long(pos);
        size_t text = b[at + 6];
        // A marker has 2 bytes of id, 4 of position, 1 of text length and the text, padded so that
        // length byte and text together are even. Text of 4 bytes moves on by 12, text of 3 by 10.
        at += 7 + text + ((1 + text) & 1);
    }
    return 0;
}

void jsf_start(t_jsoundfile *x) {
    if (!x->transport) return;
    x->transport->rewind();
    // Drops samples the resampler has already fetched, which would otherwise be heard before the
    // file's beginning.
    x->resampler->flushBuffers();
    x->transport->start();
    x->started = 1;
}
// Also registered as "pause": the position is kept for jsf_resume, and jsf_start is what rewinds.
void jsf_stop(t_jsoundfile *x) {
    if (x->transport) x->transport->stop();
}
void jsf_resume(t_jsoundfile *x) {
    if (x->transport) x->transport->start();
}
// Acts on the present chain and is not stored, so looping has to be set again after each open; the
// same holds for jsf_speed.
void jsf_loop(t_jsoundfile *x, long flag) {
    if (!x->transport) return;
    x->transport->setLooping(flag != 0);
}
void jsf_speed(t_jsoundfile *x, const double *ratio) {
    // The ratio is file samples used per output sample, so 2 plays twice as fast. The file's rate
    // is not allowed for here: a 22050 Hz file on a 44100 Hz output needs 0.5 to keep its pitch.
    // Negative ratios are ignored.
    if (x->resampler && ratio && *ratio >= 0) x->resampler->setResamplingRatio(*ratio);
}
void jsf_getposition(t_jsoundfile *x, double *out) {
    if (!out) return;
    *out = 0;
    if (!x->transport) return;
    *out = x->transport->position();
}
void jsf_preparetoplay(t_jsoundfile *x, long blocksize, const double *rate) {
    // Kept even without a chain, so that a later jsf_open can prepare the one it builds.
    x->blocksize = int32_t(blocksize);
    if (rate) x->sr = int32_t(*rate);
    if (x->resampler && x->blocksize > 0) x->resampler->prepareToPlay(x->blocksize, x->sr);
}

// Renders the next samples of the chain into separate double arrays, one per channel; null entries
// are skipped. Without a chain the outputs are filled with silence.
void jsf_playsamples(t_jsoundfile *x, long channels, long samples, double **outputs) {
    if (!outputs || samples <= 0) return;
    if (!x->resampler) {
        for (long c = 0; c < channels; ++c)
            if (outputs[c]) std::fill(outputs[c], outputs[c] + samples, 0.0);
        return;
    }
    const int size = x->buffer->getNumSamples();
    long done = 0;
    // A block longer than what is left of the buffer is rendered in parts,
    // wrapping to the buffer's start.
    while (done < samples) {
        int start = x->channelinfo->startSample;
        // With a buffer of 512 and blocks of 300, the second call starts at 300, renders 212,
        // wraps to 0 and renders the remaining 88.
        int part = int(std::min<long>(samples - done, size - start));
        x->channelinfo->numSamples = part;
        x->resampler->getNextAudioBlock(*x->channelinfo);
        for (int c = 0; c < x->buffer->getNumChannels() && c < channels; ++c) {
            if (!outputs[c]) continue;
            const float *from = x->buffer->getReadPointer(c, start);
            for (int i = 0; i < part; ++i) outputs[c][done + i] = from[i];
        }
        done += part;
        x->channelinfo->startSample = start + part >= size ? start + part - size : start + part;
    }
    // Checked after the copying, so the last samples are delivered before the callback hears of
    // the end.
    if (!x->transport->isPlaying() && x->started && x->opened) {
        // Cleared before the call, so a callback that calls jsf_start arms the next report.
        x->started = 0;
        if (x->callback) x->callback(x->callbackdata);
    }
}

void jsf_setcallback(t_jsoundfile *x, void *data, void (*fn)(void *)) {
    // data is handed back to fn unread; a null fn turns the report off.
    x->callbackdata = data;
    x->callback = fn;
}

}  // namespace

void jsoundfile_classinit() {
    // Registers the class once. g_class is set last, and until then jsf_new returns null.
    if (g_class) return;
    class_record *c = class_new("jsoundfile", as_method(&jsf_new), as_method(&jsf_free), long(sizeof(t_jsoundfile)),
                                nullptr, 0);
    if (!c) return;
    struct Entry {
        const char *name;
        method fn;
    };
    // The signatures of these functions are what callers must match. "stop" and "pause" share one
    // function.
    const Entry entries[] = {
        {"open", as_method(&jsf_open)},
        {"close", as_method(&jsf_close)},
        {"readfloats", as_method(&jsf_readfloats)},
        {"writefloats", as_method(&jsf_writefloats)},
        {"sr", as_method(&jsf_sr)},
        {"getsr", as_method(&jsf_getsr)},
        {"format", as_method(&jsf_format)},
        {"getformat", as_method(&jsf_getformat)},
        {"getchannelcount", as_method(&jsf_getchannelcount)},
        {"getlength", as_method(&jsf_getlength)},
        {"getbitspersample", as_method(&jsf_getbitspersample)},
        {"getisfloatdata", as_method(&jsf_getisfloatdata)},
        {"getsustainloopmode", as_method(&jsf_getsustainloopmode)},
        {"getsustainloopstart", as_method(&jsf_getsustainloopstart)},
        {"getsustainloopend", as_method(&jsf_getsustainloopend)},
        {"getreleaseloopmode", as_method(&jsf_getreleaseloopmode)},
        {"getreleaseloopstart", as_method(&jsf_getreleaseloopstart)},
        {"getreleaseloopend", as_method(&jsf_getreleaseloopend)},
        {"getbasepitch", as_method(&jsf_getbasepitch)},
        {"getdetune", as_method(&jsf_getdetune)},
        {"getlowpitch", as_method(&jsf_getlowpitch)},
        {"gethighpitch", as_method(&jsf_gethighpitch)},
        {"getlowvelocity", as_method(&jsf_getlowvelocity)},
        {"gethighvelocity", as_method(&jsf_gethighvelocity)},
        {"getgain", as_method(&jsf_getgain)},
        {"searchmarkers", as_method(&jsf_searchmarkers)},
        {"start", as_method(&jsf_start)},
        {"stop", as_method(&jsf_stop)},
        {"pause", as_method(&jsf_stop)},
        {"resume", as_method(&jsf_resume)},
        {"loop", as_method(&jsf_loop)},
        {"speed", as_method(&jsf_speed)},
        {"getposition", as_method(&jsf_getposition)},
        {"preparetoplay", as_method(&jsf_preparetoplay)},
        {"playsamples", as_method(&jsf_playsamples)},
        {"setcallback", as_method(&jsf_setcallback)},
    };
    for (const Entry &e : entries) class_addmethod(c, e.fn, e.name, atomtype_cant, 0);
    // The attribute reaches the field by its offset, with no getter or setter given, so a change
    // applies from the next jsf_readfloats.
    class_addattr(c, attr_offset_new("forcefloat", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_jsoundfile, forcefloat))));
    class_register(S("nobox"), c);
    g_class = c;
}

}  // namespace kiv::media
