// The kiv object's local object server messages: starting and stopping the
// one server, the "/sms" start through the kiv object, and remote sends to
// named hubs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/kivmessages.h"
#include "appfixture.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/sysmem.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "kiv/through.h"
#include "platform/remote.h"

namespace {

using kiv::test::AppTest;

// A probe that records what reaches it. Its outlet is wired back to the probe itself, so a message
// put through that outlet arrives at probe_anything, which appends it to the shared g_got as text.
// The hub test adds this outlet to a hub and then reads g_got, clearing it first because it
// outlives single tests.
struct Probe {
    object_header header;
    void *out;
};
std::vector<std::string> g_got;
// Registered for "anything" with a gimme signature, so s is the selector received. Selector foo
// with the argument 1 is stored as "foo 1".
void *probe_anything(Probe *, symbol *s, long argc, atom *argv) {
    std::string text = s->name;
    for (long i = 0; i < argc; i++) text += " " + std::to_string(atom_getlong(argv + i));
    g_got.push_back(text);
    return nullptr;
}
Probe *new_probe() {
    // The static initialiser builds the class on the first call only; later probes share it.
    static class_record *c = [] {
        class_record *k = class_new("servermsg_probe", nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&probe_anything), "anything", atomtype_gimme, 0);
        return k;
    }();
    auto *p = static_cast<Probe *>(object_alloc(c));
    p->out = outlet_new(p, nullptr);
    outlet_add(p->out, p);
    return p;
}

class ServerMessages : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // mkdtemp overwrites the X's in place, so the template works once. Both statics let the
        // tests share one directory.
        static char dir[] = "/tmp/kivsrvmsg-XXXXXX";
        static bool made = mkdtemp(dir) != nullptr;
        ASSERT_TRUE(made);
        setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    // The server and command line outlast a test, so both are reset here, while the base fixture
    // that send relies on is still up.
    void TearDown() override {
        send("stopkivserver", {});
        kiv::remote_setcommandline("");
        AppTest::TearDown();
    }
    void send(const char *selector, std::vector<atom> args) {
        atom rv;
        object_method_typed(kiv(), gensym(selector), long(args.size()), args.data(), &rv);
    }
    static atom L(long v) {
        atom a;
        atom_setlong(&a, v);
        return a;
    }
    static atom S(const char *s) {
        atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
};

TEST_F(ServerMessages, OneServerAtATime) {
    send("startkivserver", {L(5300)});
    void *first = kiv::kivserver_current();
    ASSERT_NE(first, nullptr);
    // The URL carries the port one above the number given: 5300 becomes 5301.
    EXPECT_STREQ(kivserver_getremoteurl()->name, "kivremote://127.0.0.1:5301");
    send("startkivserver", {L(5400)});
    EXPECT_EQ(kiv::kivserver_current(), first);  // a running server is kept
    send("stopkivserver", {});
    EXPECT_EQ(kiv::kivserver_current(), nullptr);
    // Without a port argument, the URL is a plain name instead of a host and port.
    send("startkivserver", {});
    ASSERT_NE(kiv::kivserver_current(), nullptr);
    EXPECT_STREQ(kivserver_getremoteurl()->name, "kfl64_813");
}

TEST_F(ServerMessages, CommandLineStartsThroughTheKivObject) {
    kiv::remote_setcommandline("kiv /sms 5200");
    // No start message was sent: asking for the URL starts the server from the command line.
    symbol *url = kivserver_getremoteurl();
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->name, "kivremote://127.0.0.1:5201");
}

TEST_F(ServerMessages, RemoteSendReachesHubsOnly) {
    through *hub = through_new(gensym("servermsg_hub"));
    Probe *p = new_probe();
    ASSERT_EQ(through_add(hub, nullptr, p->out), 0);
    g_got.clear();
    // The first atom names the target, the second is the selector, and the rest are its arguments.
    send("handleremotesend", {S("servermsg_hub"), S("foo"), L(1)});
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0], "foo 1");

    Probe *plain = new_probe();
    // The symbol is bound to a live object that would record the message, so an unchanged count
    // shows that being bound is not enough.
    gensym("servermsg_plain")->thing = plain;
    send("handleremotesend", {S("servermsg_plain"), S("foo"), L(1)});
    send("handleremotesend", {S("servermsg_nothing"), S("foo")});
    send("handleremotesend", {S("servermsg_hub")});
    EXPECT_EQ(g_got.size(), 1u);
    // Unbound before plain is freed, so the symbol never points at a dead object. Likewise, the
    // hub lets go of p's outlet before p is freed.
    gensym("servermsg_plain")->thing = nullptr;
    through_remove(hub, nullptr, p->out);
    through_release(hub);
    object_free(plain);
    object_free(p);
}

// Returns an empty list if the lookup fails. The caller owns the returned atoms, hence the free.
std::vector<std::string> enumvals(void *k, const char *attr) {
    long n = 0;
    atom *vals = nullptr;
    std::vector<std::string> out;
    if (object_attr_attr_getvalueof(k, gensym(attr), gensym("enumvals"), &n, &vals) == KIV_ERR_NONE)
        for (long i = 0; i < n; i++) out.push_back(atom_getsym(vals + i)->name);
    if (vals) sysmem_freeptr(vals);
    return out;
}

TEST_F(ServerMessages, EngineChoicesGrowOnlyByNewNames) {
    std::vector<std::string> gl = enumvals(kiv(), "glengine");
    ASSERT_FALSE(gl.empty());
    send("installglengine", {S(gl[0].c_str())});
    EXPECT_EQ(enumvals(kiv(), "glengine"), gl);
    send("installglengine", {S("gl91")});
    gl.push_back("gl91");
    EXPECT_EQ(enumvals(kiv(), "glengine"), gl);

    std::vector<std::string> video = enumvals(kiv(), "videoengine");
    // The optional second atom names a platform: "mac" leaves the list unchanged, "win" adds the
    // name.
    send("installvideoengine", {S("vid91"), S("mac")});
    EXPECT_EQ(enumvals(kiv(), "videoengine"), video);
    send("installvideoengine", {S("vid91"), S("win")});
    video.push_back("vid91");
    EXPECT_EQ(enumvals(kiv(), "videoengine"), video);
    for (int i = 0; i < 40; i++) send("installvideoengine", {S(("many" + std::to_string(i)).c_str())});
    EXPECT_EQ(enumvals(kiv(), "videoengine").size(), 32u);  // the list stops at 32 names

    send("glengine", {S("gl91")});
    EXPECT_STREQ(object_attr_getsym(kiv(), gensym("glengine"))->name, "gl91");
}

TEST_F(ServerMessages, ReferenceIsEnabledWithoutAWindow) {
    EXPECT_EQ(kiv::kiv_reference_enable(gensym("reference")), 1);
    send("reference", {});  // no window, no browser class: nothing happens
    // The menus ask the same through the global object's updatecommand.
    long state = 0;
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(kiv(), gensym("updatecommand"), gensym("reference"), &state)),
              1);
}

}  // namespace
