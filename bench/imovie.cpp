// The `imovie` box playing a long movie: a 640 x 360 MJPEG movie of 3,030
// frames at 30 a second (100 s), the box painted in a patcher view at frame
// 2,999 and then at frame 3,000, as playback shows them one after the other.
// frame_ms is the time of the paint that shows frame 3,000; aim: within a
// frame's time (frame_budget_ms, 33.3 ms). The painted pixel is checked:
// frames before 3,000 are blue, from 3,000 on red.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "objects/outside/imovie.h"
#include "objects/outside/outside.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/patcherview.h"

namespace {

// Encodes a two-colour movie into a temporary folder once per process, opens it in a box built
// from JSON text, and times a single paint of that box. Each round sends the box to frame 2,999
// and paints untimed, then sends it to frame 3,000 and paints against a clock. Both paints go into
// one image, whose centre pixel tells which frame was drawn. The box is given a clock that stands
// at 0, so that the positions asked for alone choose the frame.
constexpr int kWidth = 640, kHeight = 360, kFps = 30, kBlueFrames = 3000, kRedFrames = 30;

// Writes the movie: kBlueFrames blue frames, then kRedFrames red ones.
bool write_movie(const std::string &path) {
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0 || !oc) return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVStream *st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    SwsContext *sws = nullptr;
    bool ok = false;
    // The free calls at the end accept null, so a failed allocation or setup step falls through to
    // them with ok still false.
    if (st && c && frame && pkt) {
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // One tick is one frame, so a frame's pts is its index: frame 3,000 starts at 3000 / 30 =
        // 100 s.
        c->time_base = AVRational{1, kFps};
        c->framerate = AVRational{kFps, 1};
        st->time_base = c->time_base;
        // The encoder is opened before its parameters are copied, so the stream gets the settled
        // ones, and the header needs both those and the open file.
        if (avcodec_open2(c, codec, nullptr) == 0 && avcodec_parameters_from_context(st->codecpar, c) >= 0 &&
            avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0) {
            frame->format = c->pix_fmt;
            frame->width = kWidth;
            frame->height = kHeight;
            av_frame_get_buffer(frame, 0);
            sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight, c->pix_fmt, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
            std::vector<uint8_t> blue(size_t(kWidth) * kHeight * 3), red(blue.size());
            for (size_t i = 0; i < blue.size(); i += 3) blue[i + 2] = 255, red[i] = 255;
            const int stride[1] = {kWidth * 3};
            auto drain = [&] {
                // One frame sent can give no packet or several, so packets are taken until the
                // encoder has none ready. Writing the header may have changed the stream's time
                // base, hence the rescaling; the write call takes the packet's data over, leaving
                // pkt free for reuse.
                while (avcodec_receive_packet(c, pkt) == 0) {
                    av_packet_rescale_ts(pkt, c->time_base, st->time_base);
                    pkt->stream_index = st->index;
                    av_interleaved_write_frame(oc, pkt);
                }
            };
            for (int i = 0; sws && i < kBlueFrames + kRedFrames; i++) {
                // The picture changes once: converting it again for every frame is not needed.
                if (i == 0 || i == kBlueFrames) {
                    // The encoder may still hold the buffer of an earlier frame; this gives the
                    // frame its own copy before red overwrites blue.
                    av_frame_make_writable(frame);
                    const uint8_t *src[1] = {i < kBlueFrames ? blue.data() : red.data()};
                    sws_scale(sws, src, stride, 0, kHeight, frame->data, frame->linesize);
                }
                frame->pts = i;
                avcodec_send_frame(c, frame);
                drain();
            }
            // A null frame tells the encoder that the input has ended, and the packets it still
            // holds must be written before the trailer.
            avcodec_send_frame(c, nullptr);
            drain();
            ok = sws && av_write_trailer(oc) == 0;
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

struct Movie {
    std::string folder, file;
    bool ok = false;
    Movie() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivimovie-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable copy ending in a null
        // character.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        folder = buf.data();
        file = folder + "/long.avi";
        ok = write_movie(file);
    }
    ~Movie() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

// Built at the first call and kept until the process ends, so the 3,030 frames are encoded once.
Movie &movie() {
    static Movie m;
    return m;
}

double g_now = 0;
double bench_clock() { return g_now; }

void BM_ImovieFrame3000AfterFrame2999(benchmark::State &state) {
    if (!movie().ok) {
        state.SkipWithError("the movie could not be written");
        return;
    }
    juce::MessageManager::getInstance();
    patcher_classes_init();
    kiv::outside_boxes_install();
    kiv::imovie_set_clock(&bench_clock);
    const std::string text = R"({"patcher":{"rect":[0,0,700,400],"boxes":[{"box":{"kivclass":"imovie","id":"v",)"
                             R"("patching_rect":[0,0,640,360],"name":")" + movie().file + R"("}}]}})";
    jpatcher *patcher = static_cast<jpatcher *>(
        jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
    void *box = patcher ? jpatcher_get_firstobject(patcher) : nullptr;
    void *v = box ? jbox_get_object(box) : nullptr;
    double duration = 0;
    if (v) object_method(v, gensym("getdurationms"), &duration);
    // The full movie lasts 3030 / 30 = 101 s; anything under 100,000 ms would leave out frame
    // 3,000. The test also keeps the divisor used in show above 0.
    if (!v || duration < 100000) {
        state.SkipWithError("the movie box did not load the movie");
        if (patcher) object_free(patcher);
        return;
    }
    atom a[2];
    atom_setobj(&a[0], patcher);
    atom_setsym(&a[1], gensym(""));
    auto *view = static_cast<t_patcherview *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, a));
    view->canvas->setSize(700, 400);
    juce::Image image(juce::Image::ARGB, 700, 400, true);
    object_method(v, gensym("pause"));
    // The box's frame index counts 30 a second; the middle of each frame.
    auto show = [&](int index) {
        atom p;
        // pos takes a share of the whole duration. For index 3000 this is 3000.5 * 1000 / 30 =
        // 100,016.7 ms of 101,000, about 0.9903; aiming half a frame in keeps rounding from
        // choosing a neighbour.
        atom_setfloat(&p, (index + 0.5) * 1000.0 / kFps / duration);
        object_method_typed(v, gensym("pos"), 1, &p, nullptr);
        // What the redraw asks of the view, done at once (no message loop runs here).
        for (auto &bc : view->canvas->getAllBoxComponents()) bc->invalidateAllBoxLayers();
        juce::Graphics g(image);
        view->canvas->paintEntireComponent(g, true);
    };
    double frame_ms = 0;
    bool red = true;
    for (auto _ : state) {
        state.PauseTiming();
        show(2999);
        // Read before the next paint overwrites the image. The limit of 200 rather than 255 allows
        // for colour loss in JPEG.
        const bool wasblue = image.getPixelAt(320, 180).getBlue() > 200;
        state.ResumeTiming();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        show(3000);
        frame_ms += juce::Time::getMillisecondCounterHiRes() - t0;
        red = red && wasblue && image.getPixelAt(320, 180).getRed() > 200;
    }
    if (!red) state.SkipWithError("the box did not show frames 2,999 and 3,000");
    state.counters["frame_ms"] = frame_ms / double(state.iterations() ? state.iterations() : 1);
    state.counters["frame_budget_ms"] = 1000.0 / kFps;
    object_free(view);
    object_free(patcher);
    kiv::imovie_set_clock(nullptr);
}
BENCHMARK(BM_ImovieFrame3000AfterFrame2999)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
