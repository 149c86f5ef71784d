// The remote-object classes' inside: the connection classes, the message
// limits, the server's singleton and the hooks the application fills.
#pragma once

#include <cstddef>
#include <string>

#include "kiv/remote.h"

namespace kiv {

// A peer's message is bounded: its header line and its content.
constexpr size_t kRemoteMaxLine = 1u << 20;         // 1 MiB
constexpr long kRemoteMaxContent = 64l << 20;       // 64 MiB

// What the server gives a peer. A request (line and content) must arrive
// whole within kRemoteRequestMs of its connection being taken. At most
// kRemoteMaxServing connections are read at once, of which at most
// kRemoteMaxUnchecked have not yet shown the server's token: a new connection
// beyond that ends the oldest unchecked one, so that silent peers cannot keep
// a peer with the token out. An ended connection stops counting at once, but
// its thread is bounded with the rest: while kRemoteMaxServing connections
// are in hand, new ones wait in the listening queue.
constexpr int kRemoteRequestMs = 10000;
constexpr int kRemoteMaxServing = 32;
constexpr int kRemoteMaxUnchecked = 16;
// A read of a reply on the main thread (whose windows wait meanwhile) gives
// up after this long and fails.
constexpr int kRemoteMainReadMs = 5000;

// Registers the classes (tcpconnection, namedpipeconnection,
// namedpipewrapper, remoteobject, kivserver, kivservercontext, serverobject)
// once.
void remote_classinit();

// The trace switch (the kiv object's "debugipc").
void remote_setdebug(bool on);
bool remote_debug();

// As kivremote_readmessage, also answering the "token <hex>" field of the
// header line (empty when absent).
long kivremote_readmessage_token(void *connection, symbol **selector, long *argc, atom **argv, long *flags,
                                 long *contentlength, char **content, std::string *token);

// The file that holds the token of the server listening on a TCP port.
std::string remote_tokenfile(int port);

// The current server, or null; creating one (first call) and starting it
// with the "start" arguments; freeing it.
void *kivserver_current();
void *kivserver_create();
void kivserver_start(void *server, long argc, atom *argv);
void kivserver_destroy();

// The process's command line, for the "/sms <port>" start (set by the application).
void remote_setcommandline(const std::string &text);
// Sends "startkivserver" with one atom to the kiv object (set by the
// application; without it the server is made here).
extern void (*remote_startkivserver_hook)(long argc, atom *argv);

}  // namespace kiv
