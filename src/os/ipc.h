// Byte streams between processes of this machine: Unix sockets in the
// user's private runtime folder (peers checked by user id) and TCP on the
// loopback address only. Plain file descriptors; the classes above own them.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::os {

// The user's private runtime folder ("$XDG_RUNTIME_DIR/kiv", else
// "/tmp/kiv-<uid>"), made with mode 0700 and checked to belong to this user
// and be closed to others; empty when it cannot be used.
std::string ipc_folder();
// True for a name usable as a leaf in that folder: 1..100 bytes, no '/',
// no NUL, not "." or "..".
bool ipc_leafname_ok(const std::string &name);

// A listening Unix socket named name in the runtime folder (a stale socket of
// that name is replaced; the socket file gets mode 0600); -1 on failure.
int lpipe_listen(const std::string &name);
// Connects to the socket named name in the runtime folder; -1 on failure.
int lpipe_connect(const std::string &name);
// True when the peer of a connected Unix socket runs as this user.
bool lpipe_peer_is_self(int fd);

// A listening TCP socket on 127.0.0.1:port; -1 on failure.
int tcp_listen(int port);
// Connects to host:port within timeout_ms; only loopback hosts ("127.x.y.z",
// "localhost") are reached; -1 on failure.
int tcp_connect(const std::string &host, int port, int timeout_ms);
// True when the peer of a connected TCP socket has a loopback address.
bool tcp_peer_is_loopback(int fd);
// True when the peer of a connected loopback TCP socket is a socket of this
// user (its owner in the kernel's socket table); false for another user's,
// or when its socket is not found (it has gone already).
bool tcp_peer_is_self(int fd);

// Waits up to timeout_ms (-1: without limit, inside accept() itself, which
// fd_shutdown of the listener ends) for a connection and accepts it: the new
// descriptor, -1 on time-out or error.
int fd_accept(int listen_fd, int timeout_ms);
// Waits up to timeout_ms (-1: without limit) until fd is readable: 1 ready,
// 0 time-out, -1 error.
int fd_wait_readable(int fd, int timeout_ms);
// Writes all bytes (retrying short writes, never raising SIGPIPE): the count
// written, -1 on error.
long fd_write_all(int fd, const void *data, size_t size);
// Reads until size bytes arrived or the peer closed: the count read (less
// than size at the end of the stream), -1 on error.
long fd_read_full(int fd, void *data, size_t size);
// Reads at most size bytes, waiting up to timeout_ms for the first (-1:
// without limit): the count, 0 at the end of the stream or on time-out with
// *timed_out set, -1 on error.
long fd_read_some(int fd, void *data, size_t size, int timeout_ms, bool *timed_out = nullptr);
// Reads and drops the bytes that have arrived on fd without waiting (at most
// 64 KiB).
void fd_discard_pending(int fd);
// Shuts both directions down (wakes a blocked reader) and closes.
void fd_close(int fd);
// Closes without shutting down first (for a descriptor no other thread waits on).
void fd_release(int fd);
// Shuts both directions down without closing.
void fd_shutdown(int fd);

// A random token of n bytes as lower-case hex text (from the system's
// random source); empty when none can be read.
std::string random_hex(size_t n);
// Writes text to path with mode 0600 (replacing the file atomically); true on success.
bool write_private_file(const std::string &path, const std::string &text);
// The text of a file that belongs to this user and is closed to others
// (at most max bytes); empty otherwise.
std::string read_private_file(const std::string &path, size_t max);

}  // namespace kiv::os
