// The remote-object message reader: the input is what a peer writes on a
// connection (a header line, argument text, content). It is written into a
// real local socket pair and read back through a connection object, as the
// local object server reads a request, until the reader gives up.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/ipc.h"
#include "platform/remote.h"
#include "support/fuzzsupport.h"

namespace {

// A connection object on one end of a fresh local socket; the other end in *peer.
void *connected(int *peer) {
    static int serial = 0;
    std::string name = "fuzz-" + std::to_string(++serial % 4);
    int lfd = kiv::os::lpipe_listen(name);
    if (lfd < 0) std::abort();
    void *conn = object_new(gensym("nobox"), gensym("namedpipeconnection"));
    if (!conn || object_method(conn, gensym("connect"), gensym(name.c_str()))) std::abort();
    *peer = kiv::os::fd_accept(lfd, 1000);
    kiv::os::fd_close(lfd);
    return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    static bool ready = [] {
        setenv("XDG_RUNTIME_DIR", kiv::fuzz::folder().c_str(), 1);
        kiv::remote_classinit();
        return true;
    }();
    (void)ready;
    if (size > (1u << 16)) return 0;
    int peer = -1;
    void *conn = connected(&peer);
    kiv::os::fd_write_all(peer, data, size);
    shutdown(peer, SHUT_WR);
    for (int i = 0; i < 64; i++) {
        symbol *sel = nullptr;
        long argc = 0, flags = 0, clen = 0;
        atom *argv = nullptr;
        char *content = nullptr;
        std::string token;
        long rc = kiv::kivremote_readmessage_token(conn, &sel, &argc, &argv, &flags, &clen, &content, &token);
        if (argv) sysmem_freeptr(argv);
        if (content) sysmem_freeptr(content);
        if (rc != 0) break;
    }
    object_free(conn);
    kiv::os::fd_close(peer);
    kiv::fuzz::drop_posts();
    return 0;
}
