// Movie files written by tests: see moviefiles.h.
#include "support/ui/moviefiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace kiv::test {

// Encodes one constant picture `frames` times. Once the container context exists, each path runs
// through the frees at the bottom, and the result turns true only when the trailer is written.
bool write_mjpeg_movie(const std::string &path, int width, int height, int frames, unsigned rgb) {
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0 || !oc) return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVStream *st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = false;
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    SwsContext *sws = nullptr;
    if (st && c && frame && pkt) {
        c->width = width;
        c->height = height;
        // 4:2:0 stores one chroma sample for each 2x2 block of pixels, which is why the sizes
        // should be even.
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // One tick is one frame, so the frame index can serve as the timestamp: frame 50 is shown
        // at 2 seconds.
        c->time_base = AVRational{1, 25};
        c->framerate = AVRational{25, 1};
        st->time_base = c->time_base;
        // Must be set before avcodec_open2: such containers want the codec's headers in the stream
        // parameters and not in the packets.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The order matters: the encoder must be open before its parameters are copied to the
        // stream, and the header needs both those parameters and an open file. The chain stops at
        // the first step that fails.
        if (avcodec_open2(c, codec, nullptr) == 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0 &&
            avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0) {
            frame->format = c->pix_fmt;
            frame->width = width;
            frame->height = height;
            av_frame_get_buffer(frame, 0);
            std::vector<uint8_t> rgbdata(size_t(width) * size_t(height) * 3);
            for (size_t i = 0; i < rgbdata.size(); i += 3) {
                // Packed RGB, three bytes a pixel with red first: 0xFF8000 becomes 255, 128, 0.
                rgbdata[i] = uint8_t(rgb >> 16);
                rgbdata[i + 1] = uint8_t(rgb >> 8);
                rgbdata[i + 2] = uint8_t(rgb);
            }
            // Source and target have the same size, so this converts only the pixel format.
            sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, c->pix_fmt, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
            const uint8_t *src[1] = {rgbdata.data()};
            const int stride[1] = {width * 3};
            // Writes out the packets the encoder has ready. It stops when the encoder wants more
            // input or has been flushed to its end; the write takes over the packet's data, so pkt
            // can be reused.
            auto drain = [&] {
                while (avcodec_receive_packet(c, pkt) == 0) {
                    // Writing the header may have changed the stream's time base, so timestamps
                    // counted in 1/25 second are converted to whatever it is now.
                    av_packet_rescale_ts(pkt, c->time_base, st->time_base);
                    pkt->stream_index = st->index;
                    av_interleaved_write_frame(oc, pkt);
                }
            };
            for (int i = 0; sws && i < frames; i++) {
                // The encoder may still hold a reference to the previous frame's buffer; this
                // gives the frame a buffer of its own before it is overwritten.
                av_frame_make_writable(frame);
                sws_scale(sws, src, stride, 0, height, frame->data, frame->linesize);
                frame->pts = i;
                avcodec_send_frame(c, frame);
                drain();
            }
            // A null frame tells the encoder that no more input comes, so the drain after it
            // collects any packets still held back.
            avcodec_send_frame(c, nullptr);
            drain();
            // The trailer completes the AVI file and still writes to it, so it comes before the
            // close.
            ok = av_write_trailer(oc) == 0;
            avio_closep(&oc->pb);
        }
    }
    if (sws) sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return ok;
}

// Uses a new encoder for each part, since size and pixel format are fixed once an encoder is open,
// and sends the packets of all of them into one stream. An empty list is refused, as the header
// needs a first part.
bool write_mjpeg_parts(const std::string &path, const std::vector<MoviePart> &parts) {
    if (parts.empty()) return false;
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0 || !oc) return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVStream *st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVPacket *pkt = av_packet_alloc();
    bool ok = st && pkt;
    // True once the header is written; only then may the trailer be written.
    bool opened = false;
    // Runs on across the parts: parts of 3 and 2 frames give timestamps 0 to 2 and then 3 to 4.
    int64_t pts = 0;
    // A failing part ends the loop, but only after its own encoder, frame and scaler are freed at
    // the bottom of the body.
    for (size_t p = 0; ok && p < parts.size(); ++p) {
        const MoviePart &part = parts[p];
        AVCodecContext *c = avcodec_alloc_context3(codec);
        AVFrame *frame = av_frame_alloc();
        SwsContext *sws = nullptr;
        ok = c && frame;
        if (ok) {
            c->width = part.width;
            c->height = part.height;
            // 4:4:4 keeps chroma at full resolution, while 4:2:0 halves it in both directions.
            c->pix_fmt = part.full_chroma ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUVJ420P;
            c->time_base = AVRational{1, 25};
            c->framerate = AVRational{25, 1};
            ok = avcodec_open2(c, codec, nullptr) == 0;
        }
        if (ok && p == 0) {
            // The stream's header: the first part's parameters.
            st->time_base = c->time_base;
            ok = avcodec_parameters_from_context(st->codecpar, c) >= 0 &&
                 avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
            opened = ok;
        }
        if (ok) {
            frame->format = c->pix_fmt;
            frame->width = part.width;
            frame->height = part.height;
            ok = av_frame_get_buffer(frame, 0) == 0;
        }
        std::vector<uint8_t> rgb(size_t(part.width) * size_t(part.height) * 3);
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x) {
                // The half is rounded down: at width 6 columns 0 to 2 are left, at width 5 only
                // columns 0 and 1 are.
                const unsigned colour = x < part.width / 2 ? part.left : part.right;
                uint8_t *px = &rgb[(size_t(y) * size_t(part.width) + size_t(x)) * 3];
                px[0] = uint8_t(colour >> 16);
                px[1] = uint8_t(colour >> 8);
                px[2] = uint8_t(colour);
            }
        if (ok)
            sws = sws_getContext(part.width, part.height, AV_PIX_FMT_RGB24, part.width, part.height, c->pix_fmt,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        ok = ok && sws;
        auto drain = [&] {
            while (avcodec_receive_packet(c, pkt) == 0) {
                // The frame's own pts starts again at 0 in each part, so the packet gets the
                // running number instead. Decoding and display times are equal because MJPEG does
                // not reorder frames.
                pkt->pts = pkt->dts = pts++;
                av_packet_rescale_ts(pkt, AVRational{1, 25}, st->time_base);
                pkt->stream_index = st->index;
                av_interleaved_write_frame(oc, pkt);
            }
        };
        const uint8_t *src[1] = {rgb.data()};
        const int stride[1] = {part.width * 3};
        for (int i = 0; ok && i < part.frames; ++i) {
            av_frame_make_writable(frame);
            sws_scale(sws, src, stride, 0, part.height, frame->data, frame->linesize);
            frame->pts = i;
            avcodec_send_frame(c, frame);
            drain();
        }
        if (ok) {
            // Flushes this part's encoder before it is freed, so that its last packets come before
            // those of the next part.
            avcodec_send_frame(c, nullptr);
            drain();
        }
        if (sws) sws_freeContext(sws);
        av_frame_free(&frame);
        avcodec_free_context(&c);
    }
    if (opened) {
        // The trailer call stands first so that it runs even when a later part failed; the result
        // still reports that failure.
        ok = av_write_trailer(oc) == 0 && ok;
        avio_closep(&oc->pb);
    }
    av_packet_free(&pkt);
    avformat_free_context(oc);
    return ok;
}

}  // namespace kiv::test
