/*
 * Encodes a short MJPEG movie into an AVI file with FFmpeg. Container, stream and encoder are set
 * up first, then the file is opened and its header written; a failure in these steps makes the
 * later ones fall away and leads to the common release at the end. Each frame is filled, sent to
 * the encoder and drained as packets into the file, and a last flush comes before the trailer.
 */
#include "moviewriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace kiv::test {

bool write_mjpeg(const std::string &path, int width, int height, int fps, double seconds) {
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0 || !out) return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVStream *stream = codec ? avformat_new_stream(out, nullptr) : nullptr;
    AVCodecContext *enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = stream && enc;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->time_base = AVRational{1, fps};
        enc->framerate = AVRational{fps, 1};
        enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
        enc->color_range = AVCOL_RANGE_JPEG;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
        stream->time_base = enc->time_base;
    }
    if (ok && !(out->oformat->flags & AVFMT_NOFILE)) ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (ok) ok = avformat_write_header(out, nullptr) >= 0;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    if (ok && frame && packet) {
        frame->format = enc->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        const int frames = int(seconds * fps);
        auto drain = [&] {
            while (avcodec_receive_packet(enc, packet) >= 0) {
                // Writing the header may change the stream's time base, so packet times are
                // converted from the encoder's units.
                av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(out, packet);
            }
        };
        for (int i = 0; ok && i < frames; ++i) {
            // The encoder may still hold the previous frame's buffer; this gives the frame its own
            // copy before it is overwritten.
            av_frame_make_writable(frame);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(40 + (i * 37) % 180);
            // The chroma planes of 4:2:0 have half the width and height.
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    frame->data[1][y * frame->linesize[1] + x] = 128;
                    frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + (i * 53) % 128);
                }
            frame->pts = i;
            ok = avcodec_send_frame(enc, frame) >= 0;
            drain();
        }
        // A null frame tells the encoder to hand out what it still holds.
        avcodec_send_frame(enc, nullptr);
        drain();
        av_write_trailer(out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (enc) avcodec_free_context(&enc);
    if (out && out->pb && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

}  // namespace kiv::test
