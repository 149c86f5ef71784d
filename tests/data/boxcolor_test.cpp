// Box colours and the palette (lookups, refused indices, the global object's
// "boxcolor" message, the hand-over to the box colour file's writer and
// reader) and named connections between a server and its clients. The file
// itself is the application's (tests/app/textprefs_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "kiv/boxcolor.h"
#include "kiv/kiv.h"
#include "support/atoms.h"
#include "support/tempfolder.h"
#include "support/support.h"

using namespace kiv;
using kiv::test::L;

namespace {

// A name not used before in this run, so repeated runs never meet old connections.
std::string fresh(const char *base) {
    // The counter lives for the whole process and is shared by every base name, so two calls with
    // the same base still differ: the first call might give "meeting1_1" and the next
    // "meeting1_2".
    static int counter = 0;
    return std::string(base) + "_" + std::to_string(++counter);
}

bool same(const rgbcolor &a, const rgbcolor &b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// A stand-in for the application's box colour file: records what is saved
// and hands back a saved set when asked to read.
std::vector<std::vector<rgbcolor>> g_saved;
long g_reads = 0;

// Copies the 16 entries out of the table it is given, so later changes to the live table leave the
// recorded set as it was. The pointer must therefore reach at least 16 colours.
void record_save(const rgbcolor *colors) { g_saved.emplace_back(colors, colors + 16); }
void record_read() { ++g_reads; }

class BoxColorTest : public ::testing::Test {
protected:
    void SetUp() override {
        boxcolors_reset();
        g_saved.clear();
        g_reads = 0;
        test::clear_posts();
    }
    // Puts the seams back before the reset, so a test that called install leaves no recording
    // function behind for later tests.
    void TearDown() override {
        boxcolor_file_seams() = saved_;
        boxcolors_reset();
    }
    void install() {
        boxcolor_file_seams().save = &record_save;
        boxcolor_file_seams().read = &record_read;
    }

    // Filled while the fixture is constructed, before a test body can call install, so it holds
    // the functions that were in place beforehand.
    BoxColorFileSeams saved_ = boxcolor_file_seams();
};

TEST_F(BoxColorTest, Rgb2IndexFindsTheFirstEqualEntry) {
    struct Case {
        rgbcolor c;
        long index;
    } const cases[] = {
        {{0xAAAA, 0xAAAA, 0xAAAA}, 0}, {{0xFFFF, 0x8A3C, 0xD709}, 15}, {{0x6147, 0x9C28, 0x9C28}, 8},
        {{0xAAAA, 0xAAAA, 0xAAAB}, -1}, {{0, 0, 0}, -1},
    };
    // Matching is exact rather than nearest: {0xAAAA, 0xAAAA, 0xAAAB} is one step of blue away
    // from entry 0 and still gives -1.
    for (const Case &c : cases) EXPECT_EQ(boxcolor_rgb2index(&c.c), c.index);
    EXPECT_EQ(boxcolor_rgb2index(nullptr), -1);
}

TEST_F(BoxColorTest, BoxColourLookupsRefuseIndicesOutsideTheTable) {
    rgbcolor out{1, 2, 3};
    EXPECT_EQ(box_getcolor(nullptr, 5, &out), KIV_ERR_NONE);
    EXPECT_TRUE(same(out, {0xFFFF, 0xE3D6, 0x170A}));
    // The lookup posts this text even though it succeeds, so the posts are drained here, before
    // the refused indices are tried.
    auto posts = test::drain_posts();
    EXPECT_TRUE(test::has_post(posts, "box_getcolor: we need a simple way to do this."));
    for (short bad : {short(-1), short(16), short(1000)}) {
        // Set anew on each pass, so a refused lookup that wrote to its result would show up for
        // that very index.
        rgbcolor untouched{1, 2, 3};
        EXPECT_EQ(box_getcolor(nullptr, bad, &untouched), KIV_ERR_GENERIC);
        EXPECT_TRUE(same(untouched, {1, 2, 3}));
    }
    test::clear_posts();
}

TEST_F(BoxColorTest, PaletteLookupsRefuseIndicesOutsideThePalette) {
    struct Case {
        short index;
        kiv_err err;
        rgbcolor c;
    } const cases[] = {
        {0, KIV_ERR_NONE, {0xFFFF, 0xFFFF, 0xFFFF}}, {1, KIV_ERR_NONE, {0, 0, 0}},
        {39, KIV_ERR_NONE, {0x7000, 0x1C69, 0x4D6B}}, {47, KIV_ERR_NONE, {0x5EB3, 0xCDDD, 0xCDDD}},
        {48, KIV_ERR_GENERIC, {9, 9, 9}}, {-1, KIV_ERR_GENERIC, {9, 9, 9}},
    };
    // The last valid index is 47. For 48 and -1 the expected colour is the 9, 9, 9 put in
    // beforehand, which proves the result is left alone on refusal.
    for (const Case &c : cases) {
        rgbcolor out{9, 9, 9};
        EXPECT_EQ(palette_getcolor(nullptr, c.index, &out), c.err) << c.index;
        EXPECT_TRUE(same(out, c.c)) << c.index;
    }
    // Index 0 is valid, so the error can only come from the null result pointer.
    EXPECT_EQ(palette_getcolor(nullptr, 0, nullptr), KIV_ERR_INVALID_PTR);
}

TEST_F(BoxColorTest, TheBoxcolorMessageSetsOneToFifteenAndSavesWhenAsked) {
    install();
    // The atoms are index, red, green, blue and a save flag. Components arrive as 0 to 255 and are
    // scaled by 256, so 255 is stored as 0xFF00, not 0xFFFF.
    atom msg[] = {L(3), L(255), L(0), L(0), L(1)};
    boxcolor_message(5, msg);
    rgbcolor out{};
    box_getcolor(nullptr, 3, &out);
    EXPECT_TRUE(same(out, {0xFF00, 0, 0}));
    // A save hands over the whole table, not just the changed entry: entry 3 is the new red while
    // entry 0 still has its default.
    ASSERT_EQ(g_saved.size(), 1u);
    EXPECT_TRUE(same(g_saved[0][3], {0xFF00, 0, 0}));
    EXPECT_TRUE(same(g_saved[0][0], {0xAAAA, 0xAAAA, 0xAAAA}));

    atom nosave[] = {L(4), L(1), L(2), L(3), L(0)};
    boxcolor_message(5, nosave);
    EXPECT_EQ(g_saved.size(), 1u);
    // These carry a save flag of 1, yet the count stays at 1, so a refused index stops the message
    // before the save. Index 0 can be looked up but not set this way.
    for (int64_t index : {0, 16, -1}) {
        atom other[] = {L(index), L(1), L(2), L(3), L(1)};
        boxcolor_message(5, other);
    }
    EXPECT_EQ(g_saved.size(), 1u);
    box_getcolor(nullptr, 0, &out);
    EXPECT_TRUE(same(out, {0xAAAA, 0xAAAA, 0xAAAA}));
    test::clear_posts();
}

TEST_F(BoxColorTest, SavingAndReadingGoThroughTheFileSeams) {
    install();
    rgbcolor c7{0x1200, 0x3400, 0x5600};
    // A last argument of 0 changes the table without saving, which leaves the explicit save below
    // as the one recorded.
    boxcolor_set(7, &c7, 0);
    EXPECT_TRUE(g_saved.empty());
    boxcolors_save();
    ASSERT_EQ(g_saved.size(), 1u);
    EXPECT_TRUE(same(g_saved[0][7], c7));
    boxcolors_read();
    EXPECT_EQ(g_reads, 1);
}

TEST_F(BoxColorTest, WithoutTheApplicationNothingIsReadOrWritten) {
    test::TempFolder paths;
    rgbcolor c{1, 2, 3};
    boxcolor_set(4, &c, 1);
    boxcolors_save();
    boxcolors_read();
    // The colour is still found at 4 after the read, so saving and reading without installed
    // functions leave the table in memory intact.
    EXPECT_EQ(boxcolor_rgb2index(&c), 4);
    EXPECT_TRUE(paths.list(paths.default_path()).empty());
}

// ---- connections ----------------------------------------------------------------------------

struct client_obj {
    object_header header;
    client_obj *next;
    // Points to a vector owned by the test body. That vector is gone by the time TearDown frees
    // the client, so nothing may message the client from then on.
    std::vector<std::string> *heard;
};
struct server_obj {
    object_header header;
};

void *client_newserver(client_obj *x, void *server, void *) {
    x->heard->push_back(server ? "newserver" : "newserver null");
    return nullptr;
}
void *client_freeserver(client_obj *x, void *, void *) {
    x->heard->push_back("freeserver");
    return nullptr;
}
// The argument is read as a C string, so "tick" must be sent with a non-null one.
void *client_tick(client_obj *x, void *, void *arg) {
    x->heard->push_back(std::string("tick ") + static_cast<const char *>(arg));
    return nullptr;
}
// Gives back the next client and also the address of the field that holds it, so the connection
// code can walk the list and relink it without knowing the layout of client_obj.
void *chain(void *client, void ***link) {
    auto *c = static_cast<client_obj *>(client);
    *link = reinterpret_cast<void **>(&c->next);
    return c->next;
}

class ConnectionTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The registered name "conntest_server" is what
    // the tests pass as the server class they expect.
    static void SetUpTestSuite() {
        client_class = class_new("conntest_client", nullptr, nullptr, long(sizeof(client_obj)), nullptr,
                                 atomtype_cant, 0);
        class_addmethod(client_class, reinterpret_cast<method>(&client_newserver), "newserver", atomtype_cant, 0);
        class_addmethod(client_class, reinterpret_cast<method>(&client_freeserver), "freeserver", atomtype_cant,
                        0);
        class_addmethod(client_class, reinterpret_cast<method>(&client_tick), "tick", atomtype_cant, 0);
        class_register(gensym("nobox"), client_class);
        server_class = class_new("conntest_server", nullptr, nullptr, long(sizeof(server_obj)), nullptr,
                                 atomtype_cant, 0);
        class_register(gensym("nobox"), server_class);
    }
    void TearDown() override {
        // Frees clients and servers in the order they were made, without taking them off their
        // connections first. Connections can outlast a test, which is why names come from fresh.
        for (void *x : made_) object_free(x);
        test::clear_posts();
    }
    client_obj *client(std::vector<std::string> *heard) {
        auto *c = static_cast<client_obj *>(object_alloc(client_class));
        c->next = nullptr;
        c->heard = heard;
        made_.push_back(c);
        return c;
    }
    void *server() {
        void *s = object_alloc(server_class);
        made_.push_back(s);
        return s;
    }

    static class_record *client_class, *server_class;
    std::vector<void *> made_;
};
class_record *ConnectionTest::client_class = nullptr;
class_record *ConnectionTest::server_class = nullptr;

TEST_F(ConnectionTest, ClientsMeetTheirServerAndHearItGo) {
    std::vector<std::string> a, b;
    const std::string text = fresh("meeting1");
    symbol *name = gensym(text.c_str());
    symbol *cls = gensym("conntest_server");
    // Null here means that no server is present yet. The client still joins, and learns of the
    // server later through "newserver".
    EXPECT_EQ(connection_client(client(&a), name, cls, &chain), nullptr);
    client_obj *second = client(&b);
    EXPECT_EQ(connection_client(second, name, cls, &chain), nullptr);

    void *s = server();
    connection_server(s, name);
    EXPECT_EQ(a, std::vector<std::string>{"newserver"});
    EXPECT_EQ(b, std::vector<std::string>{"newserver"});

    connection_send(s, name, gensym("tick"), const_cast<char *>("1"));
    // This sender has the right class but is not the server attached to the name, so nothing is
    // forwarded: b stays at two entries, "newserver" and "tick 1".
    connection_send(server(), name, gensym("tick"), const_cast<char *>("not the server"));
    EXPECT_EQ(a.back(), "tick 1");
    EXPECT_EQ(b.size(), 2u);

    // A client that leaves hears nothing more.
    connection_delete(second, name);
    connection_send(s, name, gensym("tick"), const_cast<char *>("2"));
    EXPECT_EQ(a.back(), "tick 2");
    EXPECT_EQ(b.size(), 2u);

    // The server leaves; the connection stays for a later server.
    connection_delete(s, name);
    EXPECT_EQ(a.back(), "freeserver");
    // The connection is bound to the symbol made of the name plus ".connect", so a non-null thing
    // there shows that it still exists.
    EXPECT_NE(gensym((text + ".connect").c_str())->thing, nullptr);
    void *later = server();
    connection_server(later, name);
    EXPECT_EQ(a.back(), "newserver");
    std::vector<std::string> c;
    // A client that joins while a server is present gets that server as the return value.
    EXPECT_EQ(connection_client(client(&c), name, cls, &chain), later);
}

TEST_F(ConnectionTest, AClientExpectingAnotherServerClassIsRefused) {
    std::vector<std::string> a, b;
    const std::string text = fresh("meeting2");
    symbol *name = gensym(text.c_str());
    void *s = server();
    connection_server(s, name);
    // Refusal is -1 cast to a pointer, which keeps it apart from null, the answer when there is no
    // server yet. The refused client is not added, so the tick below never reaches it.
    EXPECT_EQ(connection_client(client(&a), name, gensym("somethingelse"), &chain), reinterpret_cast<void *>(-1));
    EXPECT_EQ(connection_client(client(&b), name, gensym("conntest_server"), &chain), s);
    connection_send(s, name, gensym("tick"), const_cast<char *>("x"));
    EXPECT_TRUE(a.empty());
    // There is no "newserver" entry, because this client joined after the server and got it as the
    // return value instead.
    EXPECT_EQ(b, std::vector<std::string>{"tick x"});
}

TEST_F(ConnectionTest, AServerWithoutClientsFreesItsConnection) {
    const std::string text = fresh("meeting3");
    symbol *name = gensym(text.c_str());
    void *s = server();
    connection_server(s, name);
    EXPECT_NE(gensym((text + ".connect").c_str())->thing, nullptr);
    connection_delete(s, name);
    // With no client left to hold it, the connection goes with its server, unlike in the first
    // test, where remaining clients kept it.
    EXPECT_EQ(gensym((text + ".connect").c_str())->thing, nullptr);
}

TEST_F(ConnectionTest, AClientThatDoesNotAnswerIsReportedAndSkipped) {
    std::vector<std::string> a;
    const std::string text = fresh("meeting4");
    symbol *name = gensym(text.c_str());
    client_obj *c = client(&a);
    connection_client(c, name, gensym("conntest_server"), &chain);
    connection_client(c, name, gensym("conntest_server"), &chain);  // added once only
    void *s = server();
    connection_server(s, name);
    test::clear_posts();
    connection_send(s, name, gensym("unheard"), nullptr);
    auto posts = test::drain_posts();
    bool found = false;
    for (const auto &p : posts) found |= p.text.find("doesn't understand \"unheard\"") != std::string::npos;
    EXPECT_TRUE(found);
    connection_send(s, name, gensym("tick"), const_cast<char *>("y"));
    // Had the second joining added the client again, each message would appear twice. The
    // unanswered "unheard" does not stop the later tick.
    EXPECT_EQ(a, (std::vector<std::string>{"newserver", "tick y"}));
}

TEST_F(ConnectionTest, LongNamesAreCutBeforeTheSuffix) {
    // The counter sits at the front of the name, so it survives the cut and the binding stays
    // unique.
    std::string longname = fresh("x") + std::string(400, 'n');
    void *s = server();
    connection_server(s, gensym(longname.c_str()));
    // The first 246 characters plus the 8 of ".connect" make 254, or 255 bytes with the
    // terminator.
    std::string binding = longname.substr(0, 246) + ".connect";
    EXPECT_NE(gensym(binding.c_str())->thing, nullptr);
    // The full name is passed again, so deleting has to cut it the same way as attaching did, or
    // the binding would not be found.
    connection_delete(s, gensym(longname.c_str()));
    EXPECT_EQ(gensym(binding.c_str())->thing, nullptr);
}

}  // namespace
