// Movie files over FFmpeg. See movie.h.
#include "os/movie/movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace kiv::os {
namespace {

struct Input {
    AVFormatContext *format = nullptr;
    ~Input() {
        if (format) avformat_close_input(&format);
    }
};

struct Decoder {
    AVCodecContext *codec = nullptr;
    ~Decoder() {
        if (codec) avcodec_free_context(&codec);
    }
};

int open_video(const char *path, Input &in) {
    if (!path || avformat_open_input(&in.format, path, nullptr, nullptr) < 0) return -1;
    if (avformat_find_stream_info(in.format, nullptr) < 0) return -1;
    return av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

}  // namespace

bool movie_probe(const char *path, MovieInfo *out) {
    Input in;
    const int index = open_video(path, in);
    if (index < 0) return false;
    AVStream *s = in.format->streams[index];
    MovieInfo info;
    info.width = s->codecpar->width;
    info.height = s->codecpar->height;
    if (in.format->duration > 0)
        info.duration_ms = double(in.format->duration) * 1000.0 / AV_TIME_BASE;
    else if (s->duration > 0)
        info.duration_ms = double(s->duration) * av_q2d(s->time_base) * 1000.0;
    if (out) *out = info;
    return info.width > 0 && info.height > 0;
}

bool movie_frame(const char *path, double ms, std::vector<uint8_t> *rgba, int *width, int *height) {
    Input in;
    const int index = open_video(path, in);
    if (index < 0 || !rgba) return false;
    AVStream *s = in.format->streams[index];
    const AVCodec *codec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!codec) return false;
    Decoder dec;
    dec.codec = avcodec_alloc_context3(codec);
    if (!dec.codec || avcodec_parameters_to_context(dec.codec, s->codecpar) < 0 ||
        avcodec_open2(dec.codec, codec, nullptr) < 0)
        return false;
    const int64_t target = int64_t(ms / 1000.0 / av_q2d(s->time_base));
    av_seek_frame(in.format, index, target, AVSEEK_FLAG_BACKWARD);
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> kept(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    bool have = false;
    bool done = false;
    while (!done && av_read_frame(in.format, packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(dec.codec, packet.get()) >= 0) {
            while (avcodec_receive_frame(dec.codec, frame.get()) >= 0) {
                const int64_t pts = frame->best_effort_timestamp;
                if (have && pts != AV_NOPTS_VALUE && pts > target) {
                    done = true;
                    break;
                }
                av_frame_unref(kept.get());
                av_frame_ref(kept.get(), frame.get());
                have = true;
            }
        }
        av_packet_unref(packet.get());
    }
    if (!have) return false;
    const int w = kept->width, h = kept->height;
    SwsContext *sws = sws_getContext(w, h, AVPixelFormat(kept->format), w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    if (!sws) return false;
    rgba->assign(size_t(w) * size_t(h) * 4, 0);
    uint8_t *dst[4] = {rgba->data(), nullptr, nullptr, nullptr};
    int stride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, kept->data, kept->linesize, 0, h, dst, stride);
    sws_freeContext(sws);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

}  // namespace kiv::os
