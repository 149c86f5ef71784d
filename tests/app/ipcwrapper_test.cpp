// The inter-process message link against a real UI-library message server
// on a loopback port: framing, the zero byte, reconnecting, delivery to the
// owner on the main thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/ipcwrapper.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

// Tests the message link over real loopback sockets. A server records what the link sends, one
// connection object per client, and can send a reply that the link hands to its owner object.
// Messages arrive on other threads, so the records are locked and the tests poll them through
// wait_for, which also keeps the main thread's message loop turning. Each test takes a port the
// system has just reported as free.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still zero, so the system picks one, and getsockname reads it
    // back.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void pump(int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// The far end: records what arrives, can answer.
struct Far : juce::InterprocessConnection {
    // The false makes callbacks run on the connection's own thread, hence the lock around got. The
    // number heads each message and must equal the link's, or the messages are not accepted.
    Far() : juce::InterprocessConnection(false, 0xf2b49e2c) {}
    // Disconnects while the members still exist, since the connection's thread may be using them.
    ~Far() override { disconnect(); }
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock &m) override {
        std::lock_guard<std::mutex> g(lock);
        // Stores the text with the byte count, which shows the closing zero byte that the text
        // hides: "hello" is kept as "hello|6".
        got.push_back(m.toString().toStdString() + "|" + std::to_string(m.getSize()));
    }
    std::mutex lock;
    std::vector<std::string> got;
};

struct Server : juce::InterprocessConnectionServer {
    // Stops the listening thread before conns, which that thread adds to, is destroyed.
    ~Server() override { stop(); }
    // Runs on the server's thread. The connection is owned by conns, and the caller gets a plain
    // pointer.
    juce::InterprocessConnection *createConnectionObject() override {
        auto *c = new Far;
        std::lock_guard<std::mutex> g(lock);
        conns.emplace_back(c);
        return c;
    }
    // Takes the server's lock first and then each connection's; keep that order in new code to
    // avoid a deadlock.
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (auto &c : conns) {
            std::lock_guard<std::mutex> g2(c->lock);
            out.insert(out.end(), c->got.begin(), c->got.end());
        }
        return out;
    }
    Far *last() {
        std::lock_guard<std::mutex> g(lock);
        return conns.empty() ? nullptr : conns.back().get();
    }
    std::mutex lock;
    std::vector<std::unique_ptr<Far>> conns;
};

struct Owner {
    object_header ob;
};
class_record *g_owner_class = nullptr;
std::vector<std::string> g_delivered;
void *owner_handlemessage(Owner *, void *, const char *bytes, long count) {
    // Copies by count, because the reply "pong" is sent as four bytes with no closing zero.
    g_delivered.push_back(std::string(bytes, size_t(count)));
    return nullptr;
}
void *owner_new() { return object_alloc(g_owner_class); }

template <class F>
bool wait_for(F done) {
    // Polls up to 200 times with 10 ms of message loop between, so about two seconds, then checks
    // one last time.
    for (int i = 0; i < 200; i++) {
        if (done()) return true;
        pump(10);
    }
    return done();
}

TEST(IpcWrapper, SendsFramedTextAndReconnects) {
    juce::ScopedJuceInitialiser_GUI gui;
    kiv::ipcwrapper_install();
    int port = free_port();
    auto server = std::make_unique<Server>();
    ASSERT_TRUE(server->beginWaitingForSocket(port, "127.0.0.1"));
    // The port number travels in a pointer-sized argument.
    void *link = object_new(gensym("nobox"), gensym("ipcwrapper"), nullptr, reinterpret_cast<void *>(intptr_t(port)));
    ASSERT_NE(link, nullptr);
    object_method(link, gensym("sendmessage"), const_cast<char *>(""));
    object_method(link, gensym("sendmessage"), const_cast<char *>("hello"));
    ASSERT_TRUE(wait_for([&] { return server->received().size() == 2; }));
    EXPECT_EQ(server->received()[0], "|1");  // one zero byte
    EXPECT_EQ(server->received()[1], "hello|6");

    // The server goes away and comes back on the same port: the next send reconnects first.
    server.reset();
    // Gives the link time to notice the lost connection before the port is served again.
    pump(100);
    server = std::make_unique<Server>();
    ASSERT_TRUE(server->beginWaitingForSocket(port, "127.0.0.1"));
    object_method(link, gensym("sendmessage"), const_cast<char *>("again"));
    // The new server starts with an empty record, so one message is the whole count.
    ASSERT_TRUE(wait_for([&] { return server->received().size() == 1; }));
    EXPECT_EQ(server->received()[0], "again|6");
    object_free(link);
    server.reset();
    pump(100);  // the connection's last state messages
}

TEST(IpcWrapper, DeliversToTheOwnerOnTheMainThread) {
    juce::ScopedJuceInitialiser_GUI gui;
    kiv::ipcwrapper_install();
    // The class is registered once per process, even if the test is repeated.
    if (!g_owner_class) {
        g_owner_class = class_new("ipcowner", kiv::as_method(&owner_new), nullptr, long(sizeof(Owner)), nullptr, 0);
        class_addmethod(g_owner_class, kiv::as_method(&owner_handlemessage), "handlemessage", atomtype_cant, 0);
    }
    int port = free_port();
    Server server;
    ASSERT_TRUE(server.beginWaitingForSocket(port, "127.0.0.1"));
    void *owner = owner_new();
    void *link = object_new(gensym("nobox"), gensym("ipcwrapper"), owner, reinterpret_cast<void *>(intptr_t(port)));
    // last is null until the link has connected, so it is tested before isConnected.
    ASSERT_TRUE(wait_for([&] { return server.last() && server.last()->isConnected(); }));
    g_delivered.clear();
    juce::MemoryBlock reply("pong", 4);
    server.last()->sendMessage(reply);
    ASSERT_TRUE(wait_for([&] { return !g_delivered.empty(); }));
    EXPECT_EQ(g_delivered[0], "pong");
    // The link goes first, as it delivers to the owner.
    object_free(link);
    object_free(owner);

    // Nobody listens: nothing is sent and nothing fails loudly.
    void *lonely = object_new(gensym("nobox"), gensym("ipcwrapper"), nullptr,
                              reinterpret_cast<void *>(intptr_t(free_port())));
    EXPECT_EQ(long(intptr_t(object_method(lonely, gensym("sendmessage"), const_cast<char *>("x")))), 0);
    object_free(lonely);
    pump(100);
}

}  // namespace
