// The built-in driver "midi_mme" against the ALSA sequencer: a client of the
// test's own is connected to the virtual ports, so no sound card is needed.
// Without a sequencer (/dev/snd/seq, absent in containers and CI) these
// tests skip and say so; the test driver carries the rest.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/preferences.h"
#include "kiv/attribute.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "media/sysmidi.h"
#include "objects/controlsupport.h"
#include "support/maindouble.h"

namespace kiv::test {
namespace {

using control::log;

// The test's own sequencer client with one duplex port.
struct Client {
    // Stays null when the sequencer cannot be opened, and the tests assert on it before they use
    // the client.
    snd_seq_t *seq = nullptr;
    int port = -1;
    Client() {
        // Non-blocking, so that reading without a waiting event returns at once and the tests can
        // poll with a limit.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, "kiv test client");
        // The SUBS flags let subscriptions be made on the port in both directions; connect_to and
        // connect_from below depend on them.
        port = snd_seq_create_simple_port(seq, "test",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~Client() {
        if (seq) snd_seq_close(seq);
    }
    // The address of another client's port by its name; false when none.
    bool find(const char *name, int *client, int *p) {
        snd_seq_client_info_t *ci;
        snd_seq_port_info_t *pi;
        // The info records are on this function's stack and need no free.
        snd_seq_client_info_alloca(&ci);
        snd_seq_port_info_alloca(&pi);
        // The query gives the next client above the number set here, so -1 starts before the
        // first.
        snd_seq_client_info_set_client(ci, -1);
        while (snd_seq_query_next_client(seq, ci) >= 0) {
            snd_seq_port_info_set_client(pi, snd_seq_client_info_get_client(ci));
            // Set back for each client, because the record still holds the last port of the one
            // before.
            snd_seq_port_info_set_port(pi, -1);
            while (snd_seq_query_next_port(seq, pi) >= 0)
                if (std::string(snd_seq_port_info_get_name(pi)) == name) {
                    *client = snd_seq_port_info_get_client(pi);
                    *p = snd_seq_port_info_get_port(pi);
                    return true;
                }
        }
        return false;
    }
};

// The node must be both readable and writable; one that exists without permission counts as
// absent.
bool have_sequencer() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

class AlsaMidiTest : public control::ControlTest {
protected:
    void SetUp() override {
        if (!have_sequencer()) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq): the real driver is not tested here";
        control::ControlTest::SetUp();
        kiv::kivobject_init();
        // A copy of the driver list, taken before restart() replaces it.
        saved_ = midi::builtin_drivers();
        restart();
    }
    void TearDown() override {
        // TearDown runs even after a skip in SetUp. Nothing was set up then, so nothing may be
        // undone.
        if (!have_sequencer()) return;
        control::ControlTest::TearDown();
        midi::sysmidi_free();
        midi::builtin_drivers() = saved_;
        // The attribute belongs to a global object and would otherwise carry over to later tests.
        if (void *k = kivobject_get()) object_attr_setlong(k, gensym("disablevirtualmidisources"), 0);
    }
    // The driver list is replaced while MIDI is down and before startup, so the new start sees
    // only "midi_mme". A test calls this again to have the ports made under a changed setting.
    void restart() {
        midi::sysmidi_free();
        midi::builtin_drivers() = {"midi_mme"};
        midi::midi_objects_init();
        midi::sysmidi_startup();
    }
    std::vector<std::string> saved_;
    MainDouble main_;
};

TEST_F(AlsaMidiTest, ANoteSentToTheVirtualInputReachesNotein) {
    Client c;
    ASSERT_NE(c.seq, nullptr);
    ASSERT_NE(sysmidi_nametoport(gensym("to Kiv 1"), 1), nullptr);
    void *n = make("notein \"to Kiv 1\"");
    ASSERT_NE(n, nullptr);
    int client = 0, port = 0;
    ASSERT_TRUE(c.find("to Kiv 1", &client, &port));
    // The subscription has to exist before the note is sent, since the event goes to the
    // subscribers of the port.
    ASSERT_GE(snd_seq_connect_to(c.seq, c.port, client, port), 0);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, c.port);
    snd_seq_ev_set_subs(&ev);
    // Direct delivery, without a sequencer queue or a time stamp to wait for.
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    log().clear();
    ASSERT_GE(snd_seq_event_output_direct(c.seq, &ev), 0);
    // At most 200 rounds of 5 ms, about one second; the wait ends early once all three outlets
    // have spoken.
    for (int i = 0; i < 200 && log().size() < 3; i++) {
        usleep(5000);
        // The scheduler is run one step past the present time, so that an event stamped now is
        // already due.
        main_.pump_scheduler_to(systimer_gettime() + 1);
    }
    // The outlets speak from right to left: channel, velocity, pitch. Channel 0 of the sequencer
    // event comes out as 1.
    EXPECT_EQ(log(), (std::vector<std::string>{"2: int 1", "1: int 100", "0: int 60"}));
}

TEST_F(AlsaMidiTest, NoteoutOnTheVirtualOutputReachesTheClient) {
    Client c;
    ASSERT_NE(c.seq, nullptr);
    int client = 0, port = 0;
    ASSERT_TRUE(c.find("from Kiv 1", &client, &port));
    ASSERT_GE(snd_seq_connect_from(c.seq, c.port, client, port), 0);
    void *o = make("noteout \"from Kiv 1\" 1");
    ASSERT_NE(o, nullptr);
    // The velocity goes in first; the pitch in the left inlet is what sends the note.
    send(o, 1, "int 90");
    send(o, "int 62");
    snd_seq_event_t *ev = nullptr;
    bool got = false;
    for (int i = 0; i < 200 && !got; i++) {
        // An event of another type is passed over and the loop goes on.
        if (snd_seq_event_input(c.seq, &ev) >= 0 && ev && ev->type == SND_SEQ_EVENT_NOTEON) {
            got = true;
            EXPECT_EQ(ev->data.note.note, 62);
            EXPECT_EQ(ev->data.note.velocity, 90);
            EXPECT_EQ(ev->data.note.channel, 0) << "channel 1";
        } else {
            usleep(5000);
        }
    }
    EXPECT_TRUE(got);
}

TEST_F(AlsaMidiTest, WithVirtualSourcesSwitchedOffFromKivIsNotMade) {
    void *k = kivobject_get();
    ASSERT_NE(k, nullptr);
    object_attr_setlong(k, gensym("disablevirtualmidisources"), 1);
    // The attribute takes effect when the ports are made, so MIDI is started again.
    restart();
    EXPECT_EQ(sysmidi_nametoport(gensym("from Kiv 1"), 0), nullptr);
    // Only the source goes; the port that receives from other programs stays.
    EXPECT_NE(sysmidi_nametoport(gensym("to Kiv 1"), 1), nullptr);
}

}  // namespace
}  // namespace kiv::test
