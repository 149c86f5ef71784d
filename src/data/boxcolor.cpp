// Box colours (16 changeable colours kept in "kivboxcolors.txt", a fixed
// 48-colour palette) and named connections between one server and its clients.
#include "kiv/boxcolor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/os.h"

namespace kiv {

bool default_preferences_folder(char *, size_t, bool) { return false; }
bool (*preferences_folder_hook)(char *dst, size_t size, bool create) = &default_preferences_folder;

namespace {

constexpr rgbcolor kBoxColorDefaults[16] = {
    {0xAAAA, 0xAAAA, 0xAAAA}, {0xCCCC, 0x9C28, 0x6147}, {0xFFFF, 0xBD6F, 0x9C28}, {0xCCCC, 0x8CCC, 0x8CCC},
    {0xFFFF, 0x9C28, 0x9C28}, {0xFFFF, 0xE3D6, 0x170A}, {0x28F5, 0xCCCC, 0x8CCC}, {0x4A3D, 0x9C28, 0x6147},
    {0x6147, 0x9C28, 0x9C28}, {0x9C28, 0xB332, 0xFFFF}, {0xC28E, 0xB5C1, 0xCF5B}, {0x9999, 0x9999, 0xFFFF},
    {0x6666, 0x6666, 0xCCCC}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0x5C28, 0xAE13}, {0xFFFF, 0x8A3C, 0xD709},
};

constexpr rgbcolor kLegacyPalette[48] = {
    {0xFFFF, 0xFFFF, 0xFFFF}, {0x0000, 0x0000, 0x0000}, {0xCE00, 0x9C00, 0x6300}, {0xFFFF, 0x6666, 0x3333},
    {0x2900, 0xCC00, 0x8D00}, {0x0000, 0xBBBB, 0x0000}, {0x3100, 0x9C00, 0x6300}, {0x3333, 0x6666, 0x6666},
    {0x9999, 0xFFFF, 0xFFFF}, {0x0000, 0x9999, 0xFFFF}, {0x0000, 0x0000, 0xDDDD}, {0x3333, 0x0000, 0x9999},
    {0xC300, 0xB600, 0xD100}, {0x9999, 0x9999, 0xFFFF}, {0x6666, 0x6666, 0xCCCC}, {0x3333, 0x3333, 0x6666},
    {0xFFFF, 0x5D00, 0xD700}, {0x9999, 0x0000, 0x6666}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0xFFFF, 0xCCCC},
    {0xEEEE, 0xEEEE, 0xEEEE}, {0xDDDD, 0xDDDD, 0xDDDD}, {0xCCCC, 0xCCCC, 0xCCCC}, {0xBBBB, 0xBBBB, 0xBBBB},
    {0xAAAA, 0xAAAA, 0xAAAA}, {0x8888, 0x8888, 0x8888}, {0x7777, 0x7777, 0x7777}, {0x5555, 0x5555, 0x5555},
    {0x4444, 0x4444, 0x4444}, {0x2222, 0x2222, 0x2222}, {0x1111, 0x1111, 0x1111}, {0xFFFF, 0xBE00, 0x9D00},
    {0xFFFF, 0xE500, 0x1800}, {0xDDDD, 0x0000, 0x0000}, {0xFFFF, 0x9999, 0x9999}, {0x9C00, 0xB500, 0xFFFF},
    {0xFFFF, 0x8B00, 0xD700}, {0x6300, 0x9C00, 0x9C00}, {0xCE00, 0x8E00, 0x8E00}, {0x7000, 0x1C69, 0x4D6B},
    {0x8000, 0x3F6E, 0x394F}, {0x7657, 0x8DDD, 0x6C79}, {0x534F, 0x5900, 0x2AB8}, {0x5586, 0x8653, 0x9000},
    {0xD000, 0x8F22, 0x26B0}, {0x8E00, 0x6DBF, 0xCDDD}, {0xBDDD, 0xA37C, 0xB0C9}, {0x5EB3, 0xCDDD, 0xCDDD},
};

// Used from the main thread only, like the rest of this file.
rgbcolor g_boxcolors[16] = {
    {0xAAAA, 0xAAAA, 0xAAAA}, {0xCCCC, 0x9C28, 0x6147}, {0xFFFF, 0xBD6F, 0x9C28}, {0xCCCC, 0x8CCC, 0x8CCC},
    {0xFFFF, 0x9C28, 0x9C28}, {0xFFFF, 0xE3D6, 0x170A}, {0x28F5, 0xCCCC, 0x8CCC}, {0x4A3D, 0x9C28, 0x6147},
    {0x6147, 0x9C28, 0x9C28}, {0x9C28, 0xB332, 0xFFFF}, {0xC28E, 0xB5C1, 0xCF5B}, {0x9999, 0x9999, 0xFFFF},
    {0x6666, 0x6666, 0xCCCC}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0x5C28, 0xAE13}, {0xFFFF, 0x8A3C, 0xD709},
};

constexpr const char *kBoxColorFile = "kivboxcolors.txt";
constexpr int64_t kBoxColorFileMax = 64 * 1024;  // a larger file is not a box colour file

std::string boxcolor_file_name(bool create) {
    char folder[4096];
    folder[0] = 0;
    if (!preferences_folder_hook || !preferences_folder_hook(folder, sizeof folder, create)) return {};
    folder[sizeof folder - 1] = 0;
    if (!folder[0]) return {};
    std::string name(folder);
    if (name.back() != '/') name += '/';
    return name + kBoxColorFile;
}

// Replaces the file with the text in one step: a temporary file beside it is
// written and synced, then put in its place (its mode kept, a link written
// through), so a failed write leaves the old file.
bool replace_file(const std::string &name, const std::string &text) {
    std::string temp = name + ".tmp";
    os::file_remove(temp.c_str());
    int fd = -1;
    if (os::file_open(temp.c_str(), os::file_access_write, os::file_create_new, &fd) != 0) return false;
    uint64_t done = 0;
    bool ok = os::file_write_at(fd, 0, text.data(), text.size(), &done) == 0 && done == text.size() &&
              os::file_sync(fd) == 0;
    os::file_close(fd);
    if (ok) ok = os::file_replace_with(temp.c_str(), name.c_str()) == 0;
    if (!ok) {
        os::file_remove(temp.c_str());
        return false;
    }
    return true;
}

bool read_file(const std::string &name, std::string &out) {
    int fd = -1;
    if (os::file_open(name.c_str(), os::file_access_read, os::file_open_existing, &fd) != 0) return false;
    int64_t size = 0;
    bool ok = os::file_size(fd, &size) == 0 && size >= 0 && size <= kBoxColorFileMax;
    if (ok) {
        out.resize(size_t(size));
        uint64_t done = 0;
        ok = os::file_read_at(fd, 0, out.data(), uint64_t(size), &done) == 0;
        out.resize(size_t(done));
    }
    os::file_close(fd);
    return ok;
}

// ---- connections -------------------------------------------------------------------------

struct connection {
    object_header header;
    symbol *binding;
    void *server;
    void *firstclient;
    connection_chainfn chain;
};

class_record *g_connection_class = nullptr;

void connection_free(connection *x) {
    if (x->binding && x->binding->thing == x) x->binding->thing = nullptr;
}

symbol *connection_bindingsymbol(symbol *name) {
    char text[256 + 16];
    std::snprintf(text, sizeof text, "%.246s.connect", name && name->name ? name->name : "");
    return gensym(text);
}

connection *connection_find(symbol *binding) {
    void *thing = binding->thing;
    if (thing && object_is_valid(thing) && object_class(thing) == g_connection_class)
        return static_cast<connection *>(thing);
    return nullptr;
}

connection *connection_new(symbol *binding, void *server) {
    if (!connection_initclass()) return nullptr;
    connection *x = static_cast<connection *>(object_alloc(g_connection_class));
    if (!x) return nullptr;
    x->binding = binding;
    x->server = server;
    x->firstclient = nullptr;
    x->chain = nullptr;
    binding->thing = x;
    return x;
}

// The next client after c; null when there is no chain function.
void *next_client(connection *x, void *c, void ***link) {
    *link = nullptr;
    return x->chain ? x->chain(c, link) : nullptr;
}

void connection_broadcast(connection *x, symbol *selector, void *arg) {
    void *c = x->firstclient;
    while (c) {
        void **link = nullptr;
        void *next = next_client(x, c, &link);
        if (!object_is_valid(c)) {
            post_bug("getfn (%s): corrupt object", selector->name);
        } else if (messlist_entry *e = class_mess(object_class(c), selector); e && e->fn) {
            // These client messages are declared to take the client, the server and one pointer.
            reinterpret_cast<void *(*)(void *, void *, void *)>(e->fn)(c, x->server, arg);
        } else {
            object_error(c, "doesn't understand \"%s\"", selector->name);
        }
        c = next;
    }
}

void connection_removeclient(connection *x, void *client) {
    void **link = nullptr;
    void *successor = next_client(x, client, &link);
    void **prevlink = &x->firstclient;
    for (void *c = x->firstclient; c;) {
        if (c == client) {
            *prevlink = successor;
            return;
        }
        void **l = nullptr;
        void *n = next_client(x, c, &l);
        if (!l) return;  // a chain that cannot be relinked
        prevlink = l;
        c = n;
    }
}

}  // namespace

class_record *connection_initclass() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_connection_class = class_new("connection", nullptr, as_method(&connection_free), long(sizeof(connection)),
                                       nullptr, atomtype_cant, 0);
    });
    return g_connection_class;
}

void boxcolor_message(long argc, const atom *argv) {
    if (argc < 4 || !argv) return;
    int64_t index = atom_getlong(argv);
    if (index < 1 || index > 15) return;
    auto component = [](const atom *a) {
        int64_t v = atom_getlong(a);
        return uint16_t((v < 0 ? 0 : v > 255 ? 255 : v) * 256);
    };
    rgbcolor c{component(argv + 1), component(argv + 2), component(argv + 3)};
    short save = argc > 4 && atom_getlong(argv + 4) != 0 ? 1 : 0;
    boxcolor_set(short(index), &c, save);
}

void boxcolors_reset() { std::memcpy(g_boxcolors, kBoxColorDefaults, sizeof g_boxcolors); }

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long boxcolor_rgb2index(const rgbcolor *c) {
    if (!c) return -1;
    for (long i = 0; i < 16; i++)
        if (g_boxcolors[i].red == c->red && g_boxcolors[i].green == c->green && g_boxcolors[i].blue == c->blue)
            return i;
    return -1;
}

KIV_API kiv_err box_getcolor(void *, short index, rgbcolor *out) {
    post_bug("box_getcolor: we need a simple way to do this.");
    if (!out) return KIV_ERR_INVALID_PTR;
    if (index < 0 || index > 15) return KIV_ERR_GENERIC;
    *out = g_boxcolors[index];
    return KIV_ERR_NONE;
}

KIV_API kiv_err palette_getcolor(void *, short index, rgbcolor *out) {
    if (!out) return KIV_ERR_INVALID_PTR;
    if (index < 0 || index > 47) return KIV_ERR_GENERIC;
    *out = kLegacyPalette[index];
    return KIV_ERR_NONE;
}

KIV_API void boxcolor_set(short index, const rgbcolor *c, short save) {
    if (!c || index < 0 || index > 15) return;
    g_boxcolors[index] = *c;
    if (save) boxcolors_save();
}

KIV_API void boxcolors_save(void) {
    std::string name = boxcolor_file_name(true);
    if (name.empty()) return;
    std::string text;
    char line[128];
    for (int i = 0; i < 16; i++) {
        std::snprintf(line, sizeof line, "boxcolor %d %d %d %d 0;\r\n", i, g_boxcolors[i].red >> 8,
                      g_boxcolors[i].green >> 8, g_boxcolors[i].blue >> 8);
        text += line;
    }
    if (!replace_file(name, text)) error("boxcolors: could not write %s", name.c_str());
}

KIV_API void boxcolors_read(void) {
    std::string name = boxcolor_file_name(false);
    std::string text;
    if (name.empty() || !read_file(name, text)) return;
    // Each message is "boxcolor" and five numbers, ended by ";".
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string message = text.substr(pos, end - pos);
        pos = end + 1;
        char word[16];
        long v[5];
        int n = std::sscanf(message.c_str(), " %15s %ld %ld %ld %ld %ld", word, &v[0], &v[1], &v[2], &v[3], &v[4]);
        if (n < 5 || std::strcmp(word, "boxcolor") != 0) continue;
        atom args[5];
        for (int i = 0; i < 5; i++) atom_setlong(&args[i], i < n - 1 ? v[i] : 0);
        args[4].value.l = 0;  // reading never writes the file back
        boxcolor_message(5, args);
    }
}

KIV_API void *connection_client(void *client, symbol *name, symbol *servername, connection_chainfn chain) {
    if (!client || !name) return reinterpret_cast<void *>(-1);
    symbol *binding = connection_bindingsymbol(name);
    connection *x = connection_find(binding);
    if (x && x->server) {
        symbol *cls = object_is_valid(x->server) ? object_classname(x->server) : nullptr;
        if (!cls) cls = gensym("");
        if (cls != (servername ? servername : gensym(""))) return reinterpret_cast<void *>(-1);
    }
    if (!x) x = connection_new(binding, nullptr);
    if (!x) return reinterpret_cast<void *>(-1);
    x->chain = chain;
    // A client already in the chain stays where it is (appending it again would make a loop).
    for (void *c = x->firstclient; c;) {
        if (c == client) return x->server;
        void **l = nullptr;
        c = next_client(x, c, &l);
    }
    // Append at the end of the chain; the new client ends it.
    void **link = nullptr;
    next_client(x, client, &link);
    if (link) *link = nullptr;
    if (!x->firstclient) {
        x->firstclient = client;
    } else {
        void *c = x->firstclient;
        for (;;) {
            void **l = nullptr;
            void *n = next_client(x, c, &l);
            if (!n) {
                if (l) *l = client;
                break;
            }
            c = n;
        }
    }
    return x->server;
}

KIV_API void connection_server(void *server, symbol *name) {
    if (!server || !name) return;
    symbol *binding = connection_bindingsymbol(name);
    connection *x = connection_find(binding);
    if (!x) {
        connection_new(binding, server);
        return;
    }
    if (x->server) connection_broadcast(x, gensym("freeserver"), nullptr);
    x->server = server;
    connection_broadcast(x, gensym("newserver"), nullptr);
}

KIV_API void connection_send(void *server, symbol *name, symbol *selector, void *arg) {
    if (!server || !name || !selector) return;
    connection *x = connection_find(connection_bindingsymbol(name));
    if (x && x->server == server) connection_broadcast(x, selector, arg);
}

KIV_API void connection_delete(void *obj, symbol *name) {
    if (!obj || !name) return;
    connection *x = connection_find(connection_bindingsymbol(name));
    if (!x) return;
    if (x->server == obj) {
        if (!x->firstclient) {
            object_free(x);
        } else {
            connection_broadcast(x, gensym("freeserver"), nullptr);
            x->server = nullptr;
        }
        return;
    }
    connection_removeclient(x, obj);
}

}  // extern "C"
