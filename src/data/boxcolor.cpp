// Box colours (16 changeable colours, kept by the application in the text
// preference file "kivboxcolors.txt"; a fixed 48-colour palette) and named connections between one server and its clients.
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

// Keeps a table of sixteen box colours that is read and changed through the exported calls, while
// saving and loading go through two replaceable function pointers that do nothing until others are
// installed. It also links one server with its clients under a name: the name leads to a symbol
// ending in ".connect", whose thing is the connection object. Clients form a chain through link
// fields of their own, reached by a chain function the client passes in. Server changes and sends
// walk that chain and call each client's method for the selector. Clients and server may arrive in
// either order.
bool default_preferences_folder(char *, size_t, bool) { return false; }
bool (*preferences_folder_hook)(char *dst, size_t size, bool create) = &default_preferences_folder;

namespace {

// The same values are the initial contents of g_boxcolors, so a changed default has to be edited
// in both tables. Otherwise the colours at start-up differ from those boxcolors_reset restores.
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

void boxcolor_file_nothing(const rgbcolor *) {}
void boxcolor_read_nothing() {}

// ---- connections -------------------------------------------------------------------------

struct connection {
    object_header header;
    // The symbol whose thing points back to this object; connection_free needs it to undo the
    // binding.
    symbol *binding;
    // Null while clients are waiting for a server.
    void *server;
    // Head of the client chain, not owned: freeing the connection leaves the clients alone.
    void *firstclient;
    // One function serves the whole chain, and the latest connection_client call replaces it, so
    // clients sharing a name must keep their links where the same function finds them.
    connection_chainfn chain;
};

class_record *g_connection_class = nullptr;

// Unbinds the symbol only while it still points here, so an object bound to it later keeps its
// place.
void connection_free(connection *x) {
    if (x->binding && x->binding->thing == x) x->binding->thing = nullptr;
}

// The cut at 246 bytes plus the 8 of ".connect" and the terminator needs 255 bytes, which fits the
// buffer. Names that agree in their first 246 bytes therefore share a connection.
symbol *connection_bindingsymbol(symbol *name) {
    char text[256 + 16];
    std::snprintf(text, sizeof text, "%.246s.connect", name && name->name ? name->name : "");
    return gensym(text);
}

// The symbol's thing may be some other object, so validity and class are checked before the cast.
connection *connection_find(symbol *binding) {
    void *thing = binding->thing;
    if (thing && object_is_valid(thing) && object_class(thing) == g_connection_class)
        return static_cast<connection *>(thing);
    return nullptr;
}

// Overwrites the symbol's thing without looking, so callers try connection_find first.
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
    // The chain function returns the next client and stores in link the address of c's own next
    // field, which lets callers relink the chain. Without a function link stays null.
    return x->chain ? x->chain(c, link) : nullptr;
}

void connection_broadcast(connection *x, symbol *selector, void *arg) {
    void *c = x->firstclient;
    while (c) {
        void **link = nullptr;
        // Fetched before the message goes out, because the handler may free the client or change
        // its link.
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
    // Holds the address of the pointer that leads to c, so removing the head needs no special
    // case. Removing B from A, B, C moves it from firstclient to A's link, which then receives C.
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

// The class is made once, whichever call comes first; if class_new fails, later calls return null
// without trying again.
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
    // Tested at full width before the cast to short, where 65537 would turn into 1. Colour 0 is
    // refused here, although boxcolor_set accepts it.
    if (index < 1 || index > 15) return;
    auto component = [](const atom *a) {
        int64_t v = atom_getlong(a);
        // Clamps to 0-255 and then scales: 300 becomes 255 and gives 65280 (0xFF00), not 0xFFFF.
        return uint16_t((v < 0 ? 0 : v > 255 ? 255 : v) * 256);
    };
    rgbcolor c{component(argv + 1), component(argv + 2), component(argv + 3)};
    short save = argc > 4 && atom_getlong(argv + 4) != 0 ? 1 : 0;
    boxcolor_set(short(index), &c, save);
}

// Changes only the table in memory; nothing is saved.
void boxcolors_reset() { std::memcpy(g_boxcolors, kBoxColorDefaults, sizeof g_boxcolors); }

// Returns a reference, so assigning to its members installs the real file functions.
BoxColorFileSeams &boxcolor_file_seams() {
    static BoxColorFileSeams seams{&boxcolor_file_nothing, &boxcolor_read_nothing};
    return seams;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// All three components must match exactly, and the lowest index wins among equal colours. With the
// defaults, 0xAAAA three times gives 0, but 0xAA00 three times gives -1.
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
    // On a bad index out is left untouched.
    if (index < 0 || index > 47) return KIV_ERR_GENERIC;
    *out = kLegacyPalette[index];
    return KIV_ERR_NONE;
}

KIV_API void boxcolor_set(short index, const rgbcolor *c, short save) {
    if (!c || index < 0 || index > 15) return;
    // Stored before saving, so the save function sees the new colour.
    g_boxcolors[index] = *c;
    if (save) boxcolors_save();
}

KIV_API void boxcolors_save(void) { boxcolor_file_seams().save(g_boxcolors); }

// The reader is handed no table, so it has to deliver its colours through calls such as
// boxcolor_set.
KIV_API void boxcolors_read(void) { boxcolor_file_seams().read(); }

// Returns the server, null when none is there yet, or -1 cast to a pointer on failure; callers
// must tell the last two apart.
KIV_API void *connection_client(void *client, symbol *name, symbol *servername, connection_chainfn chain) {
    if (!client || !name) return reinterpret_cast<void *>(-1);
    symbol *binding = connection_bindingsymbol(name);
    connection *x = connection_find(binding);
    // The class name is compared only when a server is present, so a client that comes first is
    // accepted whatever servername it gives.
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
    // Clears a next pointer left from an earlier chain, which would otherwise carry the walk into
    // that chain.
    if (link) *link = nullptr;
    if (!x->firstclient) {
        x->firstclient = client;
    } else {
        // Finds the client with no successor and writes the new one into its link, so A, B becomes
        // A, B, C and broadcasts follow the order of joining.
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
    // Sent before the server field changes, so clients still receive the old server as an
    // argument; "newserver" then carries the new one.
    if (x->server) connection_broadcast(x, gensym("freeserver"), nullptr);
    x->server = server;
    connection_broadcast(x, gensym("newserver"), nullptr);
}

KIV_API void connection_send(void *server, symbol *name, symbol *selector, void *arg) {
    if (!server || !name || !selector) return;
    connection *x = connection_find(connection_bindingsymbol(name));
    // Only the current server may send; a call from another object is silently ignored.
    if (x && x->server == server) connection_broadcast(x, selector, arg);
}

// Serves both sides: obj is treated as the server if it is the current one, otherwise as a client
// to unlink.
KIV_API void connection_delete(void *obj, symbol *name) {
    if (!obj || !name) return;
    connection *x = connection_find(connection_bindingsymbol(name));
    if (!x) return;
    if (x->server == obj) {
        if (!x->firstclient) {
            object_free(x);
        } else {
            // The connection outlives its server while clients remain, so they can meet the next
            // one. The field is cleared after the broadcast because the message passes it along.
            connection_broadcast(x, gensym("freeserver"), nullptr);
            x->server = nullptr;
        }
        return;
    }
    connection_removeclient(x, obj);
}

}  // extern "C"
