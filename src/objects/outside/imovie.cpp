// The `imovie` stand-in for the video engine's movie box. A movie file that
// FFmpeg reads (src/os/movie) gives its size, length and frames; a sidecar
// file ("<movie>.json" or "<movie without extension>.json" beside it, holding
// "width", "height" and "duration_ms") describes a movie without decoding it,
// else a movie is 640 x 360 and 60 seconds. A
// loaded movie starts playing; its position advances with the movie clock
// (wall time, or a clock a test sets) until the end, where it stops. "pos"
// (0 to 1) moves it, "pause" and "resume" stop and restart it; the box paints
// the current frame number (30 frames a second). A chooser can preview
// through it: it answers the "__controller__" handshake, "read" loads a
// movie and "toggleplay" pauses or resumes, each telling "update".
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/clock.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "objects/outside/imovie.h"
#include "os/movie/movie.h"
#include "objects/outside/outside.h"
#include "graphics/graphics.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

double wall_ms() { return juce::Time::getMillisecondCounterHiRes(); }
double (*g_clock)() = &wall_ms;

}  // namespace

void imovie_set_clock(double (*clock_ms)()) { g_clock = clock_ms ? clock_ms : &wall_ms; }

namespace outside {

namespace {

struct t_imovie {
    jbox box;
    symbol *engine, *name;
    int32_t border, autofit, automatic;  // "long" attributes are 32 bits
    int32_t moviedim[2];
    double duration;  // ms
    char playing;
    double anchorpos;   // the position when the clock was last read
    double anchortime;  // the movie clock then
    struct clock *repaint;
    std::string *file;            // the decoded movie's file, empty when not decoded
    kiv::os::MovieDecoder *decoder;  // kept open on that file: frames are found by seeking
    jgraphics_surface *frame;     // the last decoded frame
    long frameindex;              // its index at 30 frames a second, -1 for none
};
class_record *g_class = nullptr;

// The position now; at the end the movie stops there.
double position(t_imovie *x) {
    if (!x->playing) return x->anchorpos;
    const double now = g_clock();
    double p = x->anchorpos + (x->duration > 0 ? (now - x->anchortime) / x->duration : 1);
    if (p >= 1) {
        p = 1;
        x->playing = 0;
    }
    x->anchorpos = p;
    x->anchortime = now;
    return p;
}

void set_position(t_imovie *x, double p) {
    x->anchorpos = p < 0 ? 0 : p > 1 ? 1 : p;
    x->anchortime = g_clock();
    jbox_redraw(&x->box);
}

// The movie's file, found as given (absolute) or through the search path.
juce::File movie_file(symbol *name) {
    if (!name || !name->name[0]) return {};
    if (juce::File::isAbsolutePath(kiv::utf8_string(name->name))) return juce::File(kiv::utf8_string(name->name));
    char leaf[PATH_NAME_MAX] = "";
    std::snprintf(leaf, sizeof leaf, "%s", name->name);
    short path = 0;
    uint32_t type = 0;
    char abs[PATH_SYSPATH_MAX] = "";
    if (locatefile_extended(leaf, &path, &type, nullptr, 0) != 0 || path_toabsolutesystempath(path, leaf, abs) != 0)
        return {};
    return juce::File(kiv::utf8_string(abs));
}

void load(t_imovie *x) {
    x->moviedim[0] = 640;
    x->moviedim[1] = 360;
    x->duration = 60000;
    const juce::File movie = movie_file(x->name);
    if (movie != juce::File()) {
        for (const juce::File &side : {movie.getSiblingFile(movie.getFileName() + ".json"),
                                       movie.withFileExtension(".json")}) {
            if (!side.existsAsFile()) continue;
            const juce::var v = juce::JSON::parse(side);
            if (!v.isObject()) continue;
            const int w = int(v.getProperty("width", 640)), h = int(v.getProperty("height", 360));
            const double ms = double(v.getProperty("duration_ms", 60000.0));
            if (w > 0 && h > 0) x->moviedim[0] = w, x->moviedim[1] = h;
            if (ms > 0) x->duration = ms;
            break;
        }
    }
    x->file->clear();
    x->decoder->close();
    if (x->frame) jgraphics_surface_destroy(x->frame);
    x->frame = nullptr;
    x->frameindex = -1;
    bool described = false;
    if (movie != juce::File())
        for (const juce::File &side : {movie.getSiblingFile(movie.getFileName() + ".json"), movie.withFileExtension(".json")})
            described = described || side.existsAsFile();
    kiv::os::MovieInfo info;
    if (!described && movie.existsAsFile() && kiv::os::movie_probe(movie.getFullPathName().toStdString(), &info)) {
        x->moviedim[0] = info.width;
        x->moviedim[1] = info.height;
        x->duration = info.duration_ms;
        *x->file = movie.getFullPathName().toStdString();
        if (!x->decoder->open(*x->file)) x->file->clear();
    }
    x->playing = x->name && x->name->name[0];
    set_position(x, 0);
    if (x->playing && x->repaint) clock_fdelay(x->repaint, 100);
}

kiv_err name_set(t_imovie *x, void *, long argc, atom *argv) {
    x->name = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S("");
    load(x);
    return KIV_ERR_NONE;
}

void repaint_tick(t_imovie *x) {
    jbox_redraw(&x->box);
    if (x->playing) clock_fdelay(x->repaint, 100);
}

void *imovie_new(symbol *, long argc, atom *argv) {
    dictionary *d = nullptr;
    auto *x = static_cast<t_imovie *>(box_alloc(g_class, argc, argv, JBOX_NODRAWFRAME, &d));
    if (!x) return nullptr;
    x->engine = S("viddll");
    x->name = S("");
    x->border = 0;
    x->autofit = 1;
    x->automatic = 1;  // it runs by itself: a chooser need not step it
    x->repaint = clock_new(x, as_method(&repaint_tick));
    x->file = new std::string();
    x->decoder = new kiv::os::MovieDecoder();
    x->frame = nullptr;
    x->frameindex = -1;
    x->playing = 0;
    x->moviedim[0] = 640;
    x->moviedim[1] = 360;
    x->duration = 60000;
    x->anchorpos = 0;
    x->anchortime = g_clock();
    box_finish(x, d);
    return x;
}

void imovie_free(t_imovie *x) {
    if (x->repaint) object_free(x->repaint);
    x->repaint = nullptr;
    if (x->frame) jgraphics_surface_destroy(x->frame);
    delete x->file;
    delete x->decoder;
    jbox_free(&x->box);
}

void *m_pos(t_imovie *x, double p) {
    position(x);
    set_position(x, p);
    return nullptr;
}

void *m_pause(t_imovie *x) {
    position(x);
    x->playing = 0;
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_resume(t_imovie *x) {
    const double p = position(x);
    if (p >= 1) return nullptr;  // at the end: "pos" first
    x->playing = 1;
    set_position(x, p);
    if (x->repaint) clock_fdelay(x->repaint, 100);
    return nullptr;
}

// ---- as a chooser's preview player ----

void *m_controller(t_imovie *x) {
    void *controller = S("__controller__")->thing;
    if (controller && object_is_valid(controller)) object_method(controller, S("link"), x);
    return nullptr;
}

void *m_read(t_imovie *x, symbol *, long argc, atom *argv) {
    name_set(x, nullptr, argc, argv);
    object_notify(x, S("update"), nullptr);
    return nullptr;
}

void *m_toggleplay(t_imovie *x) {
    if (x->playing)
        m_pause(x);
    else
        m_resume(x);
    object_notify(x, S("update"), nullptr);
    return nullptr;
}

void *m_ignore(t_imovie *, symbol *, long, atom *) { return nullptr; }

void *m_getdurationms(t_imovie *x, double *out) {
    if (out) *out = x->duration;
    return nullptr;
}

void *m_getplaystate(t_imovie *x, char *playing, double *pos, void *) {
    const double p = position(x);
    if (playing) *playing = x->playing;
    if (pos) *pos = p;
    return nullptr;
}

void *m_paint(t_imovie *x, void *view) {
    const jrgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
    rect r;
    jgraphics *g = paint_begin(&x->box, view, black, &r);
    if (!g) return nullptr;
    if (!x->name->name[0]) return nullptr;
    if (!x->file->empty()) {
        const double ms = position(x) * x->duration;
        const long index = long(ms * 30 / 1000);
        if (index != x->frameindex) {
            // The open decoder steps on from the frame it last gave, or seeks.
            // At the end (position 1) the last frame shows.
            const double at = x->duration > 1 && ms > x->duration - 1 ? x->duration - 1 : ms;
            const juce::Image img = x->decoder->frameAt(at, 0, 0);
            if (img.isValid()) {
                if (x->frame) jgraphics_surface_destroy(x->frame);
                x->frame = jgraphics_surface_new(img);
                x->frameindex = index;
            }
        }
        if (x->frame) {
            rect src{0, 0, double(jgraphics_image_surface_get_width(x->frame)),
                     double(jgraphics_image_surface_get_height(x->frame))};
            jgraphics_image_surface_draw(g, x->frame, src, rect{0, 0, r.width, r.height});
            return nullptr;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "frame %ld", long(position(x) * x->duration * 30 / 1000));
    draw_text(g, x->box, text, white, 0, 0, r.width, r.height, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, true);
    return nullptr;
}

}  // namespace

void imovie_install() {
    if (g_class) return;
    class_record *c = box_class("imovie", as_method(&imovie_new), as_method(&imovie_free), long(sizeof(t_imovie)),
                                JBOX_INIT_FONTATTR);
    if (!c) return;
    add_notify(c);
    class_addmethod(c, as_method(&m_paint), "paint", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_pos), "pos", atomtype_float, 0);
    class_addmethod(c, as_method(&m_pause), "pause", 0);
    class_addmethod(c, as_method(&m_resume), "resume", 0);
    class_addmethod(c, as_method(&m_getdurationms), "getdurationms", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_getplaystate), "getplaystate", atomtype_cant, 0);
    // What a chooser sends the player it previews through.
    class_addmethod(c, as_method(&m_controller), "__controller__", 0);
    class_addmethod(c, as_method(&m_read), "read", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_toggleplay), "toggleplay", 0);
    class_addmethod(c, as_method(&m_ignore), "loop", atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_ignore), "bang", atomtype_gimme, 0);
    plain_attr(c, "automatic", "long", long(offsetof(t_imovie, automatic)));
    plain_attr(c, "engine", "symbol", long(offsetof(t_imovie, engine)));
    class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, as_method(&name_set),
                                     long(offsetof(t_imovie, name))));
    saved_attr(c, "name");
    plain_attr(c, "border", "long", long(offsetof(t_imovie, border)));
    plain_attr(c, "autofit", "long", long(offsetof(t_imovie, autofit)));
    class_addattr(c, attr_offset_array_new("moviedim", S("long"), 2, ATTR_FLAG_SET_OPAQUE_USER, nullptr, nullptr, 0,
                                           long(offsetof(t_imovie, moviedim))));
    register_box(c, "0 0 320 240");
    g_class = c;
}

}  // namespace outside
}  // namespace kiv
