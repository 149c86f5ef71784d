// Movies through FFmpeg: see movie.h.
#include "os/movie/movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace kiv::os {

namespace {

// How far ahead of the frame last read a time must lie before it is reached
// by seeking rather than by decoding the frames between.
constexpr double kSeekAheadMs = 2000;

// One open movie: the container, its video stream and a decoder for it.
struct Open {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    int stream = -1;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    // What the scaler was made for: the decoded frame's size and pixel format
    // (which may change from frame to frame) and the size it scales to.
    int sourceW = 0, sourceH = 0, sourceFormat = -1;
    int scaledW = 0, scaledH = 0;
    double timebase = 0;     // seconds per stream tick
    double lastms = -1;      // time of the frame last decoded
    bool ended = false;
    MovieInfo info;

    ~Open() { close(); }

    void close() {
        if (scaler) sws_freeContext(scaler);
        scaler = nullptr;
        sourceW = sourceH = scaledW = scaledH = 0;
        sourceFormat = -1;
        if (packet) av_packet_free(&packet);
        if (frame) av_frame_free(&frame);
        if (codec) avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
        stream = -1;
        lastms = -1;
        ended = false;
        info = {};
    }

    bool open(const std::string &path) {
        close();
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return false;
        if (avformat_find_stream_info(format, nullptr) < 0) return fail();
        const AVCodec *decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) return fail();
        codec = avcodec_alloc_context3(decoder);
        if (!codec) return fail();
        AVStream *st = format->streams[stream];
        if (avcodec_parameters_to_context(codec, st->codecpar) < 0) return fail();
        if (avcodec_open2(codec, decoder, nullptr) < 0) return fail();
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) return fail();
        timebase = av_q2d(st->time_base);
        info.width = codec->width;
        info.height = codec->height;
        if (st->duration > 0)
            info.duration_ms = double(st->duration) * timebase * 1000.0;
        else if (format->duration > 0)
            info.duration_ms = double(format->duration) * 1000.0 / AV_TIME_BASE;
        const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
        info.fps = rate.den ? av_q2d(rate) : 0;
        return info.width > 0 && info.height > 0 ? true : fail();
    }

    bool fail() {
        close();
        return false;
    }

    // Decodes the next frame; false at the end or on an error.
    bool next() {
        while (true) {
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                   : frame->pts;
                lastms = pts == AV_NOPTS_VALUE ? lastms + 1 : double(pts) * timebase * 1000.0;
                return true;
            }
            if (got == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (got != AVERROR(EAGAIN)) return false;
            int read = av_read_frame(format, packet);
            while (read == 0 && packet->stream_index != stream) {
                av_packet_unref(packet);
                read = av_read_frame(format, packet);
            }
            if (read < 0) {
                avcodec_send_packet(codec, nullptr);  // drain
                continue;
            }
            avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    void rewind() {
        av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        lastms = -1;
        ended = false;
    }

    // Moves to the key frame at or before `ms`; false when the container
    // cannot seek (the caller then decodes from the start).
    bool seek(double ms) {
        if (timebase <= 0) return false;
        const auto target = int64_t(ms / 1000.0 / timebase);
        if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec);
        lastms = -1;
        ended = false;
        return true;
    }

    juce::Image picture(int w, int h) {
        if (w <= 0 || h <= 0) {
            w = info.width;
            h = info.height;
        }
        if (frame->width <= 0 || frame->height <= 0 || frame->format < 0) return {};
        // A scaler reads the frame with the size and format it was made for:
        // a movie whose frames change either needs a new one.
        if (!scaler || scaledW != w || scaledH != h || sourceW != frame->width || sourceH != frame->height ||
            sourceFormat != frame->format) {
            if (scaler) sws_freeContext(scaler);
            scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
            scaledW = w;
            scaledH = h;
            sourceW = frame->width;
            sourceH = frame->height;
            sourceFormat = frame->format;
        }
        if (!scaler) return {};
        juce::Image image(juce::Image::ARGB, w, h, false);
        {
            juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
            uint8_t *planes[4] = {bits.data, nullptr, nullptr, nullptr};
            int strides[4] = {bits.lineStride, 0, 0, 0};
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            // Opaque: the scaler leaves the alpha bytes of BGRA at 255 for video, but be sure.
            for (int y = 0; y < h; y++) {
                uint8_t *line = bits.getLinePointer(y);
                for (int x = 0; x < w; x++) line[x * 4 + 3] = 255;
            }
        }
        return image;
    }

    juce::Image at(double ms, int w, int h) {
        if (stream < 0) return {};
        const double framems = 1000.0 / (info.fps > 0 ? info.fps : 25.0);
        // A time behind the frame last read, or well ahead of it: seek to the
        // key frame before it rather than decode every frame from the start.
        bool sought = false;
        if ((lastms >= 0 && ms < lastms) || ms > (lastms < 0 ? 0 : lastms) + kSeekAheadMs) {
            sought = seek(ms);
            if (!sought && lastms >= 0 && ms < lastms) rewind();
        }
        if (lastms >= 0 && ms <= lastms + 0.5) return picture(w, h);
        bool any = lastms >= 0;
        while (next()) {
            if (sought && !any && lastms > ms + 0.5) {
                // The seek went past the time (a container without an index
                // of key frames): decode from the start instead.
                sought = false;
                rewind();
                continue;
            }
            any = true;
            if (lastms + framems > ms) return picture(w, h);
        }
        // Past the end: the last frame for a still, nothing for playback.
        return any && !ended ? picture(w, h) : juce::Image();
    }
};

}  // namespace

bool movie_probe(const std::string &path, MovieInfo *info) {
    Open m;
    if (!m.open(path)) return false;
    if (info) *info = m.info;
    return true;
}

juce::Image movie_frame(const std::string &path, double seconds, int width, int height) {
    Open m;
    if (!m.open(path)) return {};
    juce::Image img = m.at(std::max(0.0, seconds) * 1000.0, width, height);
    if (img.isValid()) return img;
    // Shorter than the time asked: its first frame.
    m.rewind();
    return m.next() ? m.picture(width, height) : juce::Image();
}

struct MovieDecoder::Impl {
    Open m;
};

MovieDecoder::MovieDecoder() : impl_(std::make_unique<Impl>()) {}
MovieDecoder::~MovieDecoder() = default;
bool MovieDecoder::open(const std::string &path) { return impl_->m.open(path); }
void MovieDecoder::close() { impl_->m.close(); }
bool MovieDecoder::isOpen() const { return impl_->m.stream >= 0; }
const MovieInfo &MovieDecoder::info() const { return impl_->m.info; }
juce::Image MovieDecoder::frameAt(double ms, int width, int height) {
    if (!isOpen() || (impl_->m.info.duration_ms > 0 && ms >= impl_->m.info.duration_ms)) return {};
    return impl_->m.at(ms, width, height);
}

}  // namespace kiv::os
