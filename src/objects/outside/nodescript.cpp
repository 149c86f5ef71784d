// The "node.script" box: a script process with attributes `running`,
// `autostart` and `args` and the message `script` (start, stop). This
// runtime runs no downloaded or user script: the box knows a table of
// built-in scripts, each a server of our own run on a thread, and refuses
// every other name. The one built in is the sidebar's search server
// ("t31search.server.js"): an HTTP server on the loopback interface that
// answers searches of the object database and the application's own
// documents as JSON. A started script prints "port n" out of the left outlet.
#include "objects/outside/nodescript.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/objectdatabase.h"
#include "data/jsonquote.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"

namespace kiv::outside {

namespace {

// Runs a small HTTP search service behind a patcher box. Starting the box builds a sorted,
// immutable index of object classes and documents on the calling thread, then hands it to a server
// whose own thread accepts one connection at a time and answers in JSON. The box owns that server
// and deletes it on stop or when freed, which joins the thread before the socket is closed. The
// index passes between the two sides as a shared pointer under a lock, while the stop flag and the
// request counter are atomic.
symbol *S(const char *s) { return gensym(s); }

// ---- the search server --------------------------------------------------------------------------

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string json_string(const std::string &s) {
    std::string out;
    json_append_quoted(out, s);
    return out;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A query parameter's value, percent- and plus-decoded.
std::string query_value(const std::string &query, const std::string &key) {
    // Takes the parameters one by one and returns the first whose whole name equals the key. In
    // "a=1&q=x%20y" with key "q", the part "a=1" is passed over and the result is "x y". A part
    // without "=" is ignored.
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        std::string part = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = part.find('=');
        if (eq != std::string::npos && part.compare(0, eq, key) == 0) {
            std::string out;
            const std::string v = part.substr(eq + 1);
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '+') {
                    // A percent sign counts as an escape only when two hex digits follow;
                    // otherwise it is copied as it stands, so "50%" survives. "%2B" gives 2 * 16 +
                    // 11 = 43, a plus sign, which this single pass does not then turn into a
                    // space.
                    out += ' ';
                } else if (v[i] == '%' && i + 2 < v.size() && hexval(v[i + 1]) >= 0 && hexval(v[i + 2]) >= 0) {
                    out += char(hexval(v[i + 1]) * 16 + hexval(v[i + 2]));
                    i += 2;
                } else {
                    out += v[i];
                }
            }
            return out;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The value of a request header (name in lower case), empty when absent.
std::string header(const std::string &request, const std::string &name) {
    size_t at = 0;
    const std::string low = lower(request);
    // The leading newline ties the match to the start of a line, so text inside the request line
    // or another header's value is not taken for the name. Lowering works byte by byte, so a
    // position found in the lowered copy also holds in the original, from which the value is cut
    // with its letter case intact.
    while ((at = low.find("\n" + name + ":", at)) != std::string::npos) {
        // The 2 covers the newline and the colon. With "GET / HTTP/1.1\r\nHost: x" the newline is
        // at 15, so the value of "host" starts at 15 + 4 + 2 = 21, and its leading space is
        // trimmed below.
        size_t start = at + name.size() + 2;
        size_t end = request.find('\r', start);
        if (end == std::string::npos) end = request.find('\n', start);
        std::string v = request.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return v;
    }
    return {};
}

}  // namespace

std::string SearchIndex::answer(const std::string &text, size_t limit) const {
    const std::string q = lower(text);
    std::vector<const SearchEntry *> first, rest;
    // An empty query gets no results; without this test every key would count as beginning with
    // it.
    if (!q.empty()) {
        for (const SearchEntry &e : entries) {
            if (e.key.compare(0, q.size(), q) == 0)
                first.push_back(&e);
            else if (e.key.find(q) != std::string::npos || lower(e.text).find(q) != std::string::npos)
                rest.push_back(&e);
        }
    }
    // The index is sorted by key, so both groups are already in alphabetical order and joining
    // them needs no further sort. The limit is applied after the join, so prefix matches push out
    // the weaker ones.
    first.insert(first.end(), rest.begin(), rest.end());
    if (first.size() > limit) first.resize(limit);
    std::string out = "{\"query\":" + json_string(text) + ",\"results\":[";
    for (size_t i = 0; i < first.size(); ++i) {
        const SearchEntry &e = *first[i];
        if (i) out += ",";
        out += "{\"name\":" + json_string(e.name) + ",\"text\":" + json_string(e.text) + ",\"kind\":" +
               json_string(e.kind) + ",\"verb\":" + json_string(e.verb) + "}";
    }
    return out + "]}";
}

void SearchIndex::add(std::string name, std::string text, std::string kind, std::string verb) {
    SearchEntry e;
    // The key has to be taken before the name is moved from on the next line.
    e.key = lower(name);
    e.name = std::move(name);
    e.text = std::move(text);
    e.kind = std::move(kind);
    e.verb = std::move(verb);
    entries.push_back(std::move(e));
}

std::shared_ptr<const SearchIndex> searchindex_build(const char *folder) {
    auto index = std::make_shared<SearchIndex>();
    // The classes a user can make, by the object database.
    if (dictionary *db = objdata_database()) {
        long count = 0;
        symbol **keys = nullptr;
        // The names are copied into the index entries as strings, so the key array can be given
        // back right after the loop. A class without a digest is still listed, with an empty text.
        if (dictionary_getkeys(db, &count, &keys) == KIV_ERR_NONE && keys) {
            for (long i = 0; i < count; ++i) {
                dictionary *entry = nullptr;
                symbol *digest = nullptr;
                void *held = nullptr;
                if (dictionary_getdictionary(db, keys[i], &held) == KIV_ERR_NONE && held) entry = static_cast<dictionary *>(held);
                if (entry)
                    dictionary_getsym(entry, S("digest"), &digest);
                index->add(keys[i]->name, digest ? digest->name : "", "object", "openhelp");
            }
            dictionary_freekeys(db, count, keys);
        }
    }
    // The application's own documents: patchers, help patchers and lessons.
    if (folder && *folder) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        size_t files = 0;
        // A failure to open the folder or to step onward ends the walk, and what was gathered so
        // far is kept. The limit of 20000 counts every regular file met, not only the documents,
        // so it bounds the time spent in a large tree.
        for (; !ec && it != end && files < 20000; it.increment(ec)) {
            // Entries directly in the folder have depth 0. Anything deeper than 12 is neither
            // listed nor entered.
            if (it.depth() > 12) {
                it.disable_recursion_pending();
                continue;
            }
            // A separate error code, so that one entry whose type can't be read is passed over
            // without ending the walk through ec.
            std::error_code fe;
            if (!it->is_regular_file(fe)) continue;
            ++files;
            const std::string leaf = it->path().filename().string();
            const std::string ext = lower(it->path().extension().string());
            // The second argument is the text that queries also search, so a query for "lesson"
            // finds every lesson whatever its file name.
            if (ext == ".kivpat" || ext == ".kivhelp" || ext == ".kivlesson")
                index->add(leaf, ext == ".kivhelp" ? "help" : ext == ".kivlesson" ? "lesson" : "patcher", "file",
                           "openfile");
        }
    }
    // Sorting belongs here, before the index is shared as const. Equal keys keep the order they
    // were added in, so a class comes before a file of the same key.
    std::stable_sort(index->entries.begin(), index->entries.end(),
                     [](const SearchEntry &a, const SearchEntry &b) { return a.key < b.key; });
    return index;
}

// A std::thread destroyed while still joinable ends the whole program, so the destructor has to go
// through stop().
SearchServer::~SearchServer() { stop(); }

int SearchServer::start(int port, std::shared_ptr<const SearchIndex> index) {
    // Ends a server that is already running, so start() can be called again on the same object. It
    // also leaves the stop flag set, which is why the flag is cleared below before the new thread
    // begins.
    stop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        index_ = std::move(index);
    }
    // Loopback only; the port asked for, else any free one.
    for (int attempt : {port, 0}) {
        // A port out of range is passed over and the second round binds port 0, which lets the
        // system choose. A port that is taken ends up there too, after its socket is closed.
        if (attempt < 0 || attempt > 65535) continue;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int one = 1;
        // Lets a restarted server bind its former port while old connections to it are still in
        // the TIME_WAIT state.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(attempt));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 16) == 0) {
            socklen_t n = sizeof a;
            // After binding port 0 only the socket knows the real number, so it is read back.
            // Callers must use the returned port, which may differ from the one asked for.
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
            fd_ = fd;
            port_ = ntohs(a.sin_port);
            stop_ = false;
            // The descriptor, the port and the flag are set before the thread exists, because
            // run() and serve() read them without a lock.
            thread_ = std::thread([this] { run(); });
            return port_;
        }
        close(fd);
        if (attempt == 0) break;
    }
    return -1;
}

void SearchServer::stop() {
    // The order matters: raise the flag, wait for the thread, then close the listening socket, so
    // run() never polls a closed or reused descriptor. The wait lasts at most one 50 ms poll when
    // idle, and longer when a request is being served. A second call finds no thread and no
    // descriptor and changes nothing.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

void SearchServer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short timeout is what lets the loop notice the stop flag when no client connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        serve(c);
        close(c);
    }
}

void SearchServer::serve(int c) {
    std::string request;
    char buf[2048];
    // The request head, at most 16 KB, within a second.
    for (int waited = 0; request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && waited < 20;) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            ++waited;
            continue;
        }
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    int status = 200;
    std::string body, type = "application/json";
    // A request without two spaces leaves the target empty, and one without any space makes the
    // whole text the verb. Neither breaks the parsing; an empty request is answered with 403.
    const size_t sp1 = request.find(' '), sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    const std::string verb = request.substr(0, sp1);
    const std::string target = sp2 == std::string::npos ? std::string() : request.substr(sp1 + 1, sp2 - sp1 - 1);
    // Only requests addressed to this machine's loopback name (no page of
    // another site reaches it through a name that resolves here).
    const std::string host = header(request, "host");
    // The port is part of the comparison, so a Host header of plain "localhost" without it is
    // refused.
    const std::string port = ":" + std::to_string(port_);
    const bool local_host = host == "127.0.0.1" + port || host == "localhost" + port;
    const std::string origin = header(request, "origin");
    // The program's own pages are local pages allowed to read local files,
    // whose origin is "file://". No other page may read the answers: not a
    // site, and not the "null" origin of any sandboxed frame or other local
    // page of any browser on the machine.
    const bool allowed_origin = origin.empty() || origin == "file://";
    const size_t qmark = target.find('?');
    const std::string path = target.substr(0, qmark);
    // This test comes before the path is looked at, so a refused request learns nothing about
    // which paths exist.
    if (verb != "GET" || !local_host || !allowed_origin) {
        status = 403;
        body = "{\"error\":\"forbidden\"}";
    } else if (path == "/search") {
        // The local pointer keeps the index alive while the answer is built, and the lock is held
        // only for the copy.
        std::shared_ptr<const SearchIndex> index;
        {
            std::lock_guard<std::mutex> hold(lock_);
            index = index_;
        }
        const std::string q = qmark == std::string::npos ? std::string() : query_value(target.substr(qmark + 1), "q");
        body = index ? index->answer(q) : "{\"query\":\"\",\"results\":[]}";
        requests_.fetch_add(1);
    } else {
        status = 404;
        body = "{\"error\":\"not found\"}";
    }
    // The length is the body's size in bytes, not characters, as Content-Length requires.
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : status == 403 ? " Forbidden" : " Not Found") +
                       "\r\nContent-Type: " + type + "; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (allowed_origin && !origin.empty()) head += "Access-Control-Allow-Origin: " + origin + "\r\n";
    head += "\r\n";
    const std::string all = head + body;
    size_t sent = 0;
    while (sent < all.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error return instead of a SIGPIPE signal, which by default
        // ends the process.
        ssize_t n = send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
}

// ---- the box ------------------------------------------------------------------------------------

namespace {

// The object header has to stay first, since the same pointer is used as a plain object and as
// this struct.
struct t_nodescript {
    object_header header;
    void *out_left;   // what the script prints ("port n")
    void *out_right;  // the script's dump output
    symbol *script;   // the script's file name, from the box text
    // 1 from a successful start until stop_now(); outside start_now() it agrees with server being
    // set.
    long running;
    long autostart;
    long argc;
    // Fixed room for the `args` attribute; args_set() cuts longer lists to this size.
    atom argv[16];
    // Owned by the box: made in start_now(), deleted in stop_now(), null while nothing runs.
    SearchServer *server;
};

class_record *g_class = nullptr;

void *ns_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<t_nodescript *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->out_right = outlet_new(x, nullptr);
    x->out_left = outlet_new(x, nullptr);
    x->script = argc > 0 && argv[0].tag == atomtype_sym ? argv[0].value.s : S("");
    // The defaults come before the attribute arguments are processed, which would otherwise be
    // overwritten.
    x->running = 0;
    x->autostart = 0;
    x->argc = 0;
    x->server = nullptr;
    // Steps over the script name so that attribute reading begins after it. "t31search.server.js
    // @autostart 1" passes on two atoms, while a box starting with "@autostart" has no name to
    // step over.
    long skip = argc > 0 && argv[0].tag == atomtype_sym && argv[0].value.s->name[0] != '@' ? 1 : 0;
    attr_args_process(x, short(argc - skip), argv + skip);
    return x;
}

void stop_now(t_nodescript *x) {
    if (x->server) {
        delete x->server;  // joins its thread
        x->server = nullptr;
    }
    x->running = 0;
}

void ns_free(t_nodescript *x) { stop_now(x); }

// The first of the arguments that is a folder name.
std::string folder_arg(long argc, atom *argv) {
    if (argc > 0 && argv[0].tag == atomtype_sym) return argv[0].value.s->name;
    return {};
}

void start_now(t_nodescript *x, long argc, atom *argv) {
    // A second start is ignored without a message, and the port is not sent again.
    if (x->running) return;
    if (std::strcmp(x->script->name, "t31search.server.js") != 0) {
        object_error(x, "node.script: %s is not a built-in script; no other script is run",
                     x->script->name[0] ? x->script->name : "(no script)");
        return;
    }
    // Arguments: folder, port, then flags.
    const std::string folder = folder_arg(argc, argv);
    // Without a number here the port is 0, and the system picks a free one.
    int port = argc > 1 && (argv[1].tag == atomtype_long || argv[1].tag == atomtype_float) ? int(atom_getlong(argv + 1)) : 0;
    char app[PATH_NAME_MAX] = "";
    if (folder.empty() || !std::filesystem::is_directory(folder)) path_topathname(path_getapppath(), "", app);
    // The whole folder walk happens before the server exists, so the caller waits for it and the
    // server thread only ever sees a finished index.
    auto index = searchindex_build(folder.empty() || !std::filesystem::is_directory(folder) ? app : folder.c_str());
    x->server = new SearchServer;
    const int real = x->server->start(port, index);
    if (real <= 0) {
        delete x->server;
        x->server = nullptr;
        object_error(x, "node.script: the search server could not listen");
        return;
    }
    // Set before the port goes out, so a patch that answers that message with another start finds
    // the box already running.
    x->running = 1;
    atom a;
    atom_setlong(&a, real);
    outlet_anything(x->out_left, S("port"), 1, &a);
}

void *ns_script(t_nodescript *x, symbol *, long argc, atom *argv) {
    symbol *what = argc > 0 ? atom_getsym(argv) : S("");
    if (what == S("start")) {
        // Only the words after "start" are passed on. A bare start therefore runs without
        // arguments, even when `args` is set; that attribute is used by bang alone.
        start_now(x, argc - 1, argv + 1);
    } else if (what == S("stop")) {
        stop_now(x);
    } else {
        object_error(x, "node.script: script %s not understood", what->name[0] ? what->name : "(nothing)");
    }
    return nullptr;
}

kiv_err args_get(t_nodescript *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc_array(x->argc, argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < x->argc; ++i) (*argv)[i] = x->argv[i];
    return KIV_ERR_NONE;
}

kiv_err args_set(t_nodescript *x, void *, long argc, atom *argv) {
    // Of 20 atoms the first 16 are kept. A server already running is not affected; the new
    // arguments count from the next bang that starts one.
    x->argc = std::min<long>(argc, 16);
    for (long i = 0; i < x->argc; ++i) x->argv[i] = argv[i];
    return KIV_ERR_NONE;
}

void *ns_bang(t_nodescript *x) {
    // Setting `autostart` starts nothing by itself: it lets a bang do so, with the stored
    // arguments.
    if (x->autostart && !x->running) start_now(x, x->argc, x->argv);
    return nullptr;
}

void *ns_port(t_nodescript *x, long *out) {
    // The port is given both through out, which may be null, and as the return value; 0 means that
    // no server exists.
    long p = x->server ? x->server->port() : 0;
    if (out) *out = p;
    return reinterpret_cast<void *>(intptr_t(p));
}

}  // namespace

SearchServer *nodescript_server(void *box) {
    // The class name is checked before the cast, so a box of another class gives null. The box
    // keeps ownership, and the pointer is dead once the box is stopped or freed.
    return box && object_classname(box) == S("node.script") ? static_cast<t_nodescript *>(box)->server : nullptr;
}

void nodescript_install() {
    if (g_class || class_findbyname(S("box"), S("node.script"))) return;  // a library's own class stays
    class_record *c = class_new("node.script", as_method(&ns_new), as_method(&ns_free), long(sizeof(t_nodescript)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    class_addmethod(c, as_method(&ns_script), "script", atomtype_gimme, 0);
    class_addmethod(c, as_method(&ns_bang), "bang", 0);
    class_addmethod(c, as_method(&ns_port), "serverport", atomtype_cant, 0);
    class_addattr(c, attr_offset_new("running", S("long"), ATTR_FLAG_SET_OPAQUE_USER, nullptr, nullptr,
                                     long(offsetof(t_nodescript, running))));
    class_addattr(c, attr_offset_new("autostart", S("long"), 0, nullptr, nullptr, long(offsetof(t_nodescript, autostart))));
    // The list lives in two fields, a count and an array, so it needs accessor methods where the
    // other attributes get by with an offset.
    class_addattr(c, attribute_new("args", S("atom"), 0, as_method(&args_get), as_method(&args_set)));
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv::outside
