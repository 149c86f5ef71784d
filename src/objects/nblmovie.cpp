// `nbl.movie`: the movie player of the video engine, in this system a player
// over the movie layer (src/os/movie, FFmpeg). It keeps what the media
// player stand-in keeps for a controlling box (every message leaves its
// outlet, "__controller__", "loop", "toggleplay", "bang", "position",
// "getplaystate", `automatic`), and reads and plays movie files:
//   `read` (loads at once), `asyncread` (loads on a worker thread and tells
//   its attached objects `typedmess` with "read <file> <ok>" on the main
//   thread), `dispose`, `start` and `stop` (on the kernel's logical clock),
//   `outputmatrix` (the current frame into the matrix registered under its
//   `out_name` in the "nimbal" namespace, which answers `get_image_surface`),
//   `frameasjsurface` (file, seconds, width, height: a still frame as an
//   image surface in the reply atom); attributes `out_name`, `autostart`,
//   `vol`, `output_texture`, `time`, `adapt`, `dim`, `engine`, and the read
//   only `duration`, `movie_dim` and `movie_isplaying`.
// The object is its own engine object (what the browser calls the inner
// object). Main thread, except the worker of `asyncread`.
#include "objects/nblmovie.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/movie/movie.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// What a worker's read hands back to the main thread.
struct Pending {
    std::mutex lock;
    std::unique_ptr<os::MovieDecoder> decoder;
    bool done = false, ok = false;
    std::string file;
};

struct t_nblmovie {
    object_header header;
    void *outlet;
    int32_t automatic;  // "long" attributes are 32 bits
    char playing;
    double position;  // 0..1, set by hand ("position")
    // the movie engine
    symbol *out_name;
    int32_t autostart, vol, output_texture, adapt;
    int32_t dim[2];
    symbol *engine;
    double duration;       // ms, 0 when nothing loaded
    int32_t movie_dim[2];
    double offset;         // ms played before the last start
    double started;        // logical time of the last start, < 0 while stopped
    std::unique_ptr<os::MovieDecoder> *decoder;
    std::shared_ptr<Pending> *pending;
    std::thread *worker;
    symbol *loaded;  // the file loaded
};

struct t_matrix {
    object_header header;
    juce::Image *frame;
};

struct t_notice {
    object_header header;
    long argc;
    atom argv[3];
};

class_record *g_class = nullptr, *g_matrix = nullptr, *g_notice = nullptr;

void report(t_nblmovie *x, symbol *s, long argc, atom *argv) { outlet_anything(x->outlet, s, short(argc), argv); }
void changed(t_nblmovie *x) { object_notify(x, S("update"), nullptr); }

double now_ms() {
    double t = 0;
    clock_getftime(&t);
    return t;
}

// A file name as the movie layer opens it: an absolute name as it is, else
// located on the search path.
std::string native_name(symbol *file) {
    if (!file || !file->name[0]) return {};
    if (file->name[0] == '/') return file->name;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", file->name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return {};
    char native[4096] = "";
    if (path_toabsolutesystempath(path, name, native) != 0) return {};
    return native;
}

double elapsed(t_nblmovie *x) { return x->offset + (x->started >= 0 ? now_ms() - x->started : 0); }

bool is_playing(t_nblmovie *x) {
    return x->started >= 0 && *x->decoder && (x->duration <= 0 || elapsed(x) < x->duration);
}

void take(t_nblmovie *x, std::unique_ptr<os::MovieDecoder> d, symbol *file) {
    *x->decoder = std::move(d);
    x->loaded = file;
    const os::MovieInfo &info = (*x->decoder)->info();
    x->duration = info.duration_ms > 0 ? info.duration_ms : 1;
    x->movie_dim[0] = info.width;
    x->movie_dim[1] = info.height;
    x->offset = 0;
    x->started = -1;
}

void dispose(t_nblmovie *x) {
    // The output matrix holds nothing of a dropped movie.
    if (x->out_name && x->out_name != S("")) {
        void *m = object_findregistered(S("nimbal"), x->out_name);
        if (m && object_classname(m) == S("nbl.matrix")) {
            delete static_cast<t_matrix *>(m)->frame;
            static_cast<t_matrix *>(m)->frame = nullptr;
        }
    }
    x->decoder->reset();
    x->duration = 0;
    x->movie_dim[0] = x->movie_dim[1] = 0;
    x->started = -1;
    x->offset = 0;
    x->loaded = nullptr;
}

// ---- stand-in behaviour a controlling box relies on ----

void *p_controller(t_nblmovie *x) {
    void *controller = S("__controller__")->thing;
    report(x, S("__controller__"), 0, nullptr);
    if (controller && object_is_valid(controller)) object_method(controller, S("link"), x);
    return nullptr;
}
void *p_loop(t_nblmovie *x, long n) {
    atom a;
    atom_setlong(&a, n);
    report(x, S("loop"), 1, &a);
    return nullptr;
}
void *p_toggleplay(t_nblmovie *x) {
    report(x, S("toggleplay"), 0, nullptr);
    x->playing = !x->playing;
    changed(x);
    return nullptr;
}
void *p_bang(t_nblmovie *x) {
    report(x, S("bang"), 0, nullptr);
    return nullptr;
}
void *p_position(t_nblmovie *x, double where) {
    x->position = where < 0 ? 0 : where > 1 ? 1 : where;
    changed(x);
    return nullptr;
}
void *p_getplaystate(t_nblmovie *x, long *state, double *position, void *) {
    if (state) *state = x->playing;
    if (position) *position = x->position;
    return nullptr;
}

// ---- the movie engine ----

void *m_read(t_nblmovie *x, symbol *s, long argc, atom *argv) {
    report(x, s, argc, argv);
    x->playing = 0;
    x->position = 0;
    symbol *file = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : nullptr;
    auto d = std::make_unique<os::MovieDecoder>();
    if (file && d->open(native_name(file)))
        take(x, std::move(d), file);
    else
        dispose(x);
    return nullptr;
}

void *m_dispose(t_nblmovie *x) {
    report(x, S("dispose"), 0, nullptr);
    dispose(x);
    return nullptr;
}

void *read_done(t_nblmovie *x, symbol *, long, atom *) {
    std::shared_ptr<Pending> p = *x->pending;
    if (!p) return nullptr;
    std::unique_ptr<os::MovieDecoder> d;
    bool ok = false;
    std::string file;
    {
        std::lock_guard<std::mutex> g(p->lock);
        if (!p->done) return nullptr;
        d = std::move(p->decoder);
        ok = p->ok;
        file = p->file;
    }
    x->pending->reset();
    if (ok && d)
        take(x, std::move(d), S(file.c_str()));
    else
        dispose(x);
    auto *n = static_cast<t_notice *>(object_alloc(g_notice));
    if (!n) return nullptr;
    n->argc = 3;
    atom_setsym(&n->argv[0], S("read"));
    atom_setsym(&n->argv[1], S(file.c_str()));
    atom_setlong(&n->argv[2], ok ? 1 : 0);
    object_notify(x, S("typedmess"), n);
    object_free(n);
    return nullptr;
}

void join_worker(t_nblmovie *x) {
    if (x->worker && x->worker->joinable()) x->worker->join();
    delete x->worker;
    x->worker = nullptr;
}

void *m_asyncread(t_nblmovie *x, symbol *s, long argc, atom *argv) {
    report(x, s, argc, argv);
    symbol *file = argc > 0 && atom_gettype(argv) == atomtype_sym ? atom_getsym(argv) : S("");
    join_worker(x);
    auto p = std::make_shared<Pending>();
    p->file = file->name;
    *x->pending = p;
    const std::string native = native_name(file);
    x->worker = new std::thread([p, native, x] {
        auto d = std::make_unique<os::MovieDecoder>();
        const bool ok = !native.empty() && d->open(native);
        {
            std::lock_guard<std::mutex> g(p->lock);
            p->decoder = std::move(d);
            p->ok = ok;
            p->done = true;
        }
        defer_low(x, as_method(&read_done), nullptr, 0, nullptr);
    });
    return nullptr;
}

void *m_start(t_nblmovie *x) {
    report(x, S("start"), 0, nullptr);
    if (x->started < 0) x->started = now_ms();
    x->playing = 1;
    changed(x);
    return nullptr;
}

void *m_stop(t_nblmovie *x) {
    report(x, S("stop"), 0, nullptr);
    if (x->started >= 0) x->offset += now_ms() - x->started;
    x->started = -1;
    x->playing = 0;
    changed(x);
    return nullptr;
}

void *m_outputmatrix(t_nblmovie *x) {
    if (!*x->decoder || !x->out_name) return nullptr;
    void *m = object_findregistered(S("nimbal"), x->out_name);
    if (!m || object_classname(m) != S("nbl.matrix")) return nullptr;
    const int w = x->adapt ? 0 : int(x->dim[0]), h = x->adapt ? 0 : int(x->dim[1]);
    juce::Image frame = (*x->decoder)->frameAt(elapsed(x), w, h);
    if (frame.isValid()) {
        auto *matrix = static_cast<t_matrix *>(m);
        if (!matrix->frame) matrix->frame = new juce::Image();
        *matrix->frame = frame;
    }
    return nullptr;
}

// `frameasjsurface` (file, seconds, width, height): the surface in the reply.
void *m_frameasjsurface(t_nblmovie *, symbol *, long argc, atom *argv, atom *rv) {
    if (argc < 1 || !rv) return nullptr;
    symbol *file = atom_getsym(argv);
    const double seconds = argc > 1 ? atom_getfloat(argv + 1) : 0;
    const int w = argc > 2 ? int(atom_getlong(argv + 2)) : 0, h = argc > 3 ? int(atom_getlong(argv + 3)) : 0;
    juce::Image img = os::movie_frame(native_name(file), seconds, w, h);
    if (!img.isValid()) return reinterpret_cast<void *>(intptr_t(-1));
    atom_setobj(rv, jgraphics_surface_new(img));
    return nullptr;
}

kiv_err get_isplaying(t_nblmovie *x, void *, long *ac, atom **av) {
    char alloc = 0;
    atom_alloc(ac, av, &alloc);
    atom_setlong(*av, is_playing(x) ? 1 : 0);
    return KIV_ERR_NONE;
}
kiv_err set_time(t_nblmovie *x, void *, long ac, atom *av) {
    const double t = ac > 0 && av ? atom_getfloat(av) : 0;
    x->offset = t;
    if (x->started >= 0) x->started = now_ms();
    return KIV_ERR_NONE;
}
kiv_err get_time(t_nblmovie *x, void *, long *ac, atom **av) {
    char alloc = 0;
    atom_alloc(ac, av, &alloc);
    atom_setlong(*av, long(elapsed(x)));
    return KIV_ERR_NONE;
}
kiv_err set_outname(t_nblmovie *x, void *, long ac, atom *av) {
    x->out_name = ac > 0 && av && atom_gettype(av) == atomtype_sym ? atom_getsym(av) : S("");
    if (x->out_name != S("") && !object_findregistered(S("nimbal"), x->out_name) && g_matrix) {
        auto *m = static_cast<t_matrix *>(object_alloc(g_matrix));
        if (m) {
            m->frame = nullptr;  // made with the first frame put into it
            object_register(S("nimbal"), x->out_name, m);
        }
    }
    return KIV_ERR_NONE;
}

void *matrix_get_image_surface(t_matrix *m) {
    return m->frame && m->frame->isValid() ? jgraphics_surface_new(m->frame->createCopy()) : nullptr;
}
void matrix_free(t_matrix *m) { delete m->frame; }

void *notice_getvalueof(t_notice *n, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    *av = static_cast<atom *>(sysmem_newptr(n->argc * long(sizeof(atom))));
    *ac = *av ? n->argc : 0;
    for (long i = 0; *av && i < n->argc; i++) (*av)[i] = n->argv[i];
    return nullptr;
}

void *nblmovie_new(symbol *, long, atom *) {
    auto *x = static_cast<t_nblmovie *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->automatic = 1;
    x->playing = 0;
    x->position = 0;
    x->out_name = S("");
    x->autostart = x->vol = x->output_texture = x->adapt = 0;
    x->dim[0] = 320;
    x->dim[1] = 240;
    x->engine = S("ffmpeg");
    x->duration = 0;
    x->movie_dim[0] = x->movie_dim[1] = 0;
    x->offset = 0;
    x->started = -1;
    x->decoder = new std::unique_ptr<os::MovieDecoder>();
    x->pending = new std::shared_ptr<Pending>();
    x->worker = nullptr;
    x->loaded = nullptr;
    return x;
}

void nblmovie_free(t_nblmovie *x) {
    join_worker(x);
    // The output matrix made for its name goes with it.
    if (x->out_name && x->out_name != S("")) {
        void *m = object_findregistered(S("nimbal"), x->out_name);
        if (m && object_classname(m) == S("nbl.matrix")) {
            object_unregister(m);
            object_free(m);
        }
    }
    delete x->pending;
    delete x->decoder;
}

// The still frame of a movie file for image readers (the seam of image files
// the UI library cannot decode): its frame at 0.2 s.
jgraphics_surface *frame_for_images(const char *native) {
    if (!native) return nullptr;
    juce::Image img = os::movie_frame(native, 0.2, 0, 0);
    return img.isValid() ? jgraphics_surface_new(img) : nullptr;
}

}  // namespace

void nblmovie_install() {
    if (g_class) return;
    if (class_findbyname(S("box"), S("nbl.movie"))) return;
    class_record *c = class_new("nbl.movie", as_method(&nblmovie_new), as_method(&nblmovie_free),
                                long(sizeof(t_nblmovie)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    auto add = [c](method m, const char *name, long type) { class_addmethod(c, m, name, type, 0); };
    add(as_method(&p_controller), "__controller__", 0);
    add(as_method(&p_loop), "loop", atomtype_long);
    add(as_method(&p_toggleplay), "toggleplay", 0);
    add(as_method(&p_bang), "bang", 0);
    add(as_method(&p_position), "position", atomtype_float);
    add(as_method(&p_getplaystate), "getplaystate", atomtype_cant);
    add(as_method(&m_read), "read", atomtype_gimme);
    add(as_method(&m_read), "open", atomtype_gimme);
    add(as_method(&m_asyncread), "asyncread", atomtype_gimme);
    add(as_method(&m_dispose), "dispose", 0);
    add(as_method(&m_start), "start", 0);
    add(as_method(&m_stop), "stop", 0);
    add(as_method(&m_outputmatrix), "outputmatrix", 0);
    add(as_method(&m_frameasjsurface), "frameasjsurface", atomtype_gimmeback);
    auto attr = [c](const char *name, const char *type, size_t offset, method get = nullptr, method set = nullptr) {
        class_addattr(c, attr_offset_new(name, S(type), 0, get, set, long(offset)));
    };
    attr("automatic", "long", offsetof(t_nblmovie, automatic));
    attr("out_name", "symbol", offsetof(t_nblmovie, out_name), nullptr, as_method(&set_outname));
    attr("autostart", "long", offsetof(t_nblmovie, autostart));
    attr("vol", "long", offsetof(t_nblmovie, vol));
    attr("output_texture", "long", offsetof(t_nblmovie, output_texture));
    attr("adapt", "long", offsetof(t_nblmovie, adapt));
    attr("engine", "symbol", offsetof(t_nblmovie, engine));
    attr("duration", "float64", offsetof(t_nblmovie, duration));
    class_addattr(c, attr_offset_array_new("dim", S("long"), 2, 0, nullptr, nullptr, 0, long(offsetof(t_nblmovie, dim))));
    class_addattr(c, attr_offset_array_new("movie_dim", S("long"), 2, 0, nullptr, nullptr, 0,
                                           long(offsetof(t_nblmovie, movie_dim))));
    class_addattr(c, attribute_new("movie_isplaying", S("long"), 0, as_method(&get_isplaying), nullptr));
    class_addattr(c, attribute_new("time", S("long"), 0, as_method(&get_time), as_method(&set_time)));
    class_register(S("box"), c);
    g_class = c;

    g_matrix = class_new("nbl.matrix", nullptr, as_method(&matrix_free), long(sizeof(t_matrix)), nullptr, 0);
    class_addmethod(g_matrix, as_method(&matrix_get_image_surface), "get_image_surface", atomtype_cant, 0);
    class_register(S("nobox"), g_matrix);
    g_notice = class_new("nbl.movie.notice", nullptr, nullptr, long(sizeof(t_notice)), nullptr, 0);
    class_addmethod(g_notice, as_method(&notice_getvalueof), "getvalueof", atomtype_cant, 0);
    class_register(S("nobox"), g_notice);

    // Movie files read as images give their still frame.
    services().outside.movie_frameasjsurface = &frame_for_images;
}

}  // namespace kiv
