// "ipcwrapper": a link to a process of this machine that listens on a
// loopback TCP port, speaking the UI library's framed inter-process messages
// (its default header, magic number 0xf2b49e2c). Text goes out with its zero
// byte; every message that arrives goes to the owner as "handlemessage"
// (the wrapper, the bytes, their count) on the main thread.
#include "app/ipcwrapper.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv {

void jurl_install();

namespace {

struct t_ipcwrapper;

class WrapperInterprocessConnection : public juce::InterprocessConnection {
public:
    WrapperInterprocessConnection(t_ipcwrapper *wrapper, void *owner, int port)
        : juce::InterprocessConnection(true, 0xf2b49e2c), wrapper_(wrapper), owner_(owner), port_(port) {}
    ~WrapperInterprocessConnection() override { disconnect(); }

    bool open() { return connectToSocket("127.0.0.1", port_, 2000); }
    void connectionMade() override {
        cpost("WrapperInterprocessConnection(%p): KIV SIDE connection made %d\n", static_cast<void *>(this), port_);
    }
    void connectionLost() override {
        connected = 0;
        cpost("WrapperInterprocessConnection(%p): KIV SIDE connection lost %d\n", static_cast<void *>(this), port_);
    }
    void messageReceived(const juce::MemoryBlock &message) override {
        if (!owner_ || object_isnogood(owner_)) return;  // no owner: the message is dropped
        object_method(owner_, gensym("handlemessage"), wrapper_, const_cast<void *>(message.getData()),
                      reinterpret_cast<void *>(intptr_t(message.getSize())));
    }

    char connected = 0;

private:
    t_ipcwrapper *wrapper_;
    void *owner_;
    int port_;
};

struct t_ipcwrapper {
    object_header ob;
    WrapperInterprocessConnection *conn;
};

class_record *g_class = nullptr;

void *ipcwrapper_new(void *owner, long port) {
    auto *x = static_cast<t_ipcwrapper *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->conn = new WrapperInterprocessConnection(x, owner, int(port));
    x->conn->connected = x->conn->open() ? 1 : 0;
    return x;
}

void ipcwrapper_free(t_ipcwrapper *x) {
    delete x->conn;
    x->conn = nullptr;
}

long ipcwrapper_connect(t_ipcwrapper *x) { return x->conn->open() ? 1 : 0; }

long ipcwrapper_sendmessage(t_ipcwrapper *x, const char *text) {
    if (!text) text = "";
    // A link whose peer went away reconnects before it sends.
    if (!x->conn->connected || !x->conn->isConnected()) x->conn->connected = x->conn->open() ? 1 : 0;
    if (!x->conn->connected) return 0;
    juce::MemoryBlock block(text, std::strlen(text) + 1);
    return x->conn->sendMessage(block) ? 1 : 0;
}

long ipcwrapper_disconnect(t_ipcwrapper *x) {
    x->conn->disconnect();
    return 0;
}

}  // namespace

void ipcwrapper_install() {
    if (!g_class) {
        g_class = class_new("ipcwrapper", as_method(&ipcwrapper_new), as_method(&ipcwrapper_free),
                            long(sizeof(t_ipcwrapper)), nullptr, atomtype_cant, 0);
        if (g_class) {
            class_addmethod(g_class, as_method(&ipcwrapper_connect), "connect", atomtype_cant, 0);
            class_addmethod(g_class, as_method(&ipcwrapper_sendmessage), "sendmessage", atomtype_cant, 0);
            class_addmethod(g_class, as_method(&ipcwrapper_disconnect), "disconnect", atomtype_cant, 0);
            class_register(gensym("nobox"), g_class);
        }
    }
    jurl_install();
}

}  // namespace kiv
