// Captures the X screen for the end-to-end tests: writes the root window's
// pixels (XGetImage) as a binary PPM file and lists the mapped top-level
// windows on the screen, one line each: x y width height title. Under a window manager a
// top-level window is the manager's frame: the program's window inside it
// (the one with a WM_STATE) is listed instead, at its place on the screen.
//
//   e2e_program <image.ppm>
//
// libX11 is loaded at run time, as the program under test loads it. Exit
// status 0 when the image was written, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct X11 {
    Display *(*open)(const char *);
    int (*close)(Display *);
    Window (*root)(Display *, int);
    int (*screen)(Display *);
    int (*width)(Display *, int);
    int (*height)(Display *, int);
    XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    Status (*query_tree)(Display *, Window, Window *, Window *, Window **, unsigned *);
    Status (*attributes)(Display *, Window, XWindowAttributes *);
    Atom (*intern)(Display *, const char *, Bool);
    int (*get_property)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *,
                        unsigned long *, unsigned char **);
    int (*free)(void *);
    int (*destroy_image)(XImage *);
    Bool (*translate)(Display *, Window, Window, int, int, int *, int *, Window *);
};

template <class F>
bool load(void *lib, const char *name, F &out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return unsigned(((pixel >> shift) & mask) * 255 / mask);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: e2e_program <image.ppm>\n");
        return 1;
    }
    void *lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    X11 x{};
    if (!lib || !load(lib, "XOpenDisplay", x.open) || !load(lib, "XCloseDisplay", x.close) ||
        !load(lib, "XRootWindow", x.root) || !load(lib, "XDefaultScreen", x.screen) ||
        !load(lib, "XDisplayWidth", x.width) || !load(lib, "XDisplayHeight", x.height) ||
        !load(lib, "XGetImage", x.get_image) || !load(lib, "XQueryTree", x.query_tree) ||
        !load(lib, "XGetWindowAttributes", x.attributes) ||
        !load(lib, "XFree", x.free) || !load(lib, "XDestroyImage", x.destroy_image) ||
        !load(lib, "XInternAtom", x.intern) || !load(lib, "XGetWindowProperty", x.get_property) ||
        !load(lib, "XTranslateCoordinates", x.translate)) {
        std::fprintf(stderr, "e2e_program: libX11 cannot be used\n");
        return 1;
    }
    Display *d = x.open(nullptr);
    if (!d) {
        std::fprintf(stderr, "e2e_program: no display\n");
        return 1;
    }
    int s = x.screen(d);
    Window root = x.root(d, s);
    int w = x.width(d, s), h = x.height(d, s);

    const Atom net_wm_name = x.intern(d, "_NET_WM_NAME", False), wm_state = x.intern(d, "WM_STATE", False);
    auto has_property = [&](Window w, Atom property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        const bool found = x.get_property(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                          &after, &data) == Success &&
                           type != None;
        if (data) x.free(data);
        return found;
    };
    // The client window inside a window manager's frame: the first window
    // below it (breadth first, a few levels down) that has a WM_STATE.
    auto client_of = [&](Window frame) {
        std::vector<Window> level{frame};
        for (int depth = 0; depth < 4 && !level.empty(); depth++) {
            std::vector<Window> next;
            for (Window w : level) {
                if (depth > 0 && has_property(w, wm_state)) return w;
                Window r2 = 0, p2 = 0, *kids = nullptr;
                unsigned count = 0;
                if (x.query_tree(d, w, &r2, &p2, &kids, &count)) {
                    next.insert(next.end(), kids, kids + count);
                    if (kids) x.free(kids);
                }
            }
            level.swap(next);
        }
        return Window(0);
    };
    // The mapped top-level windows, bottom first.
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (x.query_tree(d, root, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; i++) {
            XWindowAttributes a{};
            if (!x.attributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            Window shown = children[i];
            if (!has_property(shown, wm_state))
                if (Window client = client_of(shown)) {
                    XWindowAttributes c{};
                    Window child = 0;
                    int cx = 0, cy = 0;
                    if (x.attributes(d, client, &c) && c.map_state == IsViewable &&
                        x.translate(d, client, root, 0, 0, &cx, &cy, &child)) {
                        shown = client;
                        a = c;
                        a.x = cx;
                        a.y = cy;
                    }
                }
            // A window wholly off the screen shows nothing (a window manager's
            // own check window sits there).
            if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= w || a.y >= h) continue;
            // The title: _NET_WM_NAME, else WM_NAME, whatever its text type.
            std::string title;
            for (Atom property : {net_wm_name, Atom(XA_WM_NAME)}) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char *data = nullptr;
                if (x.get_property(d, shown, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                    data) {
                    if (format == 8) title.assign(reinterpret_cast<char *>(data), count);
                    x.free(data);
                }
                if (!title.empty()) break;
            }
            std::printf("%d %d %d %d %s\n", a.x, a.y, a.width, a.height, title.c_str());
        }
        if (children) x.free(children);
    }

    XImage *img = x.get_image(d, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) {
        std::fprintf(stderr, "e2e_program: XGetImage failed\n");
        x.close(d);
        return 1;
    }
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++) {
            unsigned long p = img->f.get_pixel(img, xx, yy);
            unsigned char *o = &rgb[(size_t(yy) * size_t(w) + size_t(xx)) * 3];
            o[0] = static_cast<unsigned char>(channel(p, img->red_mask));
            o[1] = static_cast<unsigned char>(channel(p, img->green_mask));
            o[2] = static_cast<unsigned char>(channel(p, img->blue_mask));
        }
    x.destroy_image(img);
    x.close(d);
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
