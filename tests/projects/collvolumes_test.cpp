// Tests of open collectives: volume numbers, look-ups by name and type, the
// delayed close of collectives made from data in memory, entries read
// through the path calls and through decryptors, and the look-up in the
// collective of the patcher being loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "collsupport.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "patcher/model.h"
#include "support/maindouble.h"

namespace kiv::test {
namespace {

std::string read_all(sysfile *f) {
    std::string out;
    char buf[256];
    for (;;) {
        int64_t n = sizeof buf;
        if (sysfile_read(f, &n, buf) != KIV_ERR_NONE && n <= 0) break;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// A decryptor for tests: every byte XOR 0x5a.
struct xordec {
    object_header header;
};
class_record *g_xordec = nullptr;
void *xordec_new() { return object_alloc(g_xordec); }
void xordec_decrypt(xordec *, sysfile *in, sysmem_handle **out) {
    std::string bytes = read_all(in);
    for (char &c : bytes) c = char(c ^ 0x5a);
    *out = sysmem_newhandle(bytes.size());
    if (*out && !bytes.empty()) std::memcpy((*out)->data, bytes.data(), bytes.size());
}

void register_decryptors() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const char *name : {"xordec", "xorunlisted"}) {
        class_record *c = class_new(name, reinterpret_cast<method>(&xordec_new), nullptr, long(sizeof(xordec)),
                                    nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(&xordec_decrypt), "decrypt", atomtype_cant, 0);
        class_register(gensym("nobox"), c);
        g_xordec = c;
    }
    xpcoll_decryptor_register(gensym("xordec"));
}

TEST_F(CollTest, OpenedCollectivesTakeVolumesFrom10AndOneBeingWrittenIsNeverFound) {
    ASSERT_EQ(write_collective(dir, "A.kvf", {{"a.txt", "A", fourcc("TEXT")}}), 0);
    ASSERT_EQ(write_collective(dir, "B.kvf", {{"b.txt", "B", fourcc("TEXT")}}), 0);
    xpcoll_setnextvolume(10);
    xpcoll *a = keep(xpcoll_open("A.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    xpcoll *b = keep(xpcoll_open("B.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_create("W.kvf", dir, &w), 0);
    xpcoll_addhandle(w, sysmem_newhandle(0), "w.txt", fourcc("TEXT"), 0, 0, 0, 0);
    ASSERT_TRUE(a && b && w);
    EXPECT_EQ(xpcoll_getvol(a), 10);
    EXPECT_EQ(xpcoll_getvol(b), 11);
    EXPECT_EQ(xpcoll_getvol(w), 0);

    short path = 0;
    uint32_t type = 0;
    char low = 1;
    EXPECT_EQ(xpcoll_locatefile("b.txt", 0, &path, &type, nullptr, 0, &low), 0);
    EXPECT_EQ(path, 11);
    EXPECT_EQ(type, fourcc("TEXT"));
    EXPECT_EQ(low, 0);
    EXPECT_NE(xpcoll_locatefile("w.txt", 0, &path, &type, nullptr, 0, &low), 0);
    EXPECT_NE(xpcoll_locatefile("w.txt", 0, &path, &type, nullptr, 0, &low), 0);
    // The path calls reach the entries through the volume.
    sysfile *f = nullptr;
    ASSERT_EQ(path_opensysfile("B.TXT", 11, &f, 1), 0);
    EXPECT_EQ(read_all(f), "B");
    sysfile_close(f);
    EXPECT_EQ(xpcoll_finishwrite(w), 0);
    object_free(w);
}

TEST_F(CollTest, EntryLookUpsByNameTypeFlagsAndCase) {
    ASSERT_EQ(write_collective(dir, "L.kvf",
                               {{"Patch.JSON", "{}", fourcc("JSON"), 0},
                                {"hidden.txt", "h", fourcc("TEXT"), XPCENTRY_HIDDEN},
                                {"main.kivpat", "{}", fourcc("JSON"), XPCENTRY_MAIN},
                                {"low.txt", "l", fourcc("TEXT"), XPCENTRY_LOWPRIORITY},
                                {"\xc3\x89t\xc3\xa9.txt", "e", fourcc("TEXT")}}),
              0);
    xpcoll *c = keep(xpcoll_open("L.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpcoll_findentry(c, gensym("patch.json")), xpcoll_findentry(c, gensym("Patch.JSON")));
    EXPECT_NE(xpcoll_findentry(c, gensym("patch.json")), nullptr);
    EXPECT_EQ(xpcoll_findentry(c, gensym("hidden.txt")), nullptr);
    ASSERT_NE(xpcoll_findentry(c, nullptr), nullptr);
    EXPECT_STREQ(xpcoll_findentry(c, nullptr)->name->name, "main.kivpat");
    // Only A to Z are folded: a capital É never matches é.
    EXPECT_NE(xpcoll_findentry(c, gensym("\xc3\x89T\xc3\xa9.TXT")), nullptr);
    EXPECT_EQ(xpcoll_findentry(c, gensym("\xc3\xa9t\xc3\xa9.txt")), nullptr);
    const uint32_t text[] = {fourcc("TEXT")};
    short path = 0;
    uint32_t type = 0;
    char low = 0;
    EXPECT_NE(xpcoll_locatefile("patch.json", c->volume, &path, &type, text, 1, &low), 0);
    EXPECT_EQ(xpcoll_locatefile("low.txt", c->volume, &path, &type, text, 1, &low), 0);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(long(reinterpret_cast<intptr_t>(object_method(c, gensym("haslowpriority")))), 1);
}

TEST_F(CollTest, ACollectiveFromNamedDataClosesAMinuteAfterItsLastRelease) {
    DrivenQueues queues;
    sysmem_handle *h = sysmem_newhandle(5);
    std::memcpy(h->data, "hello", 5);
    xpcoll *c = xpcoll_fromnameddata(h, 1, gensym("greeting.txt"));
    sysmem_freehandle(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, gensym("greeting.txt")), c);
    sysfile *f = nullptr;
    ASSERT_EQ(xpcoll_openfile("greeting.txt", xpcoll_getvol(c), &f, 1), 0);
    EXPECT_EQ(read_all(f), "hello");
    sysfile_close(f);  // a reference taken and given back at 0 ms

    queues.advance(30000);
    xpcoll_reference(c);
    xpcoll_dereference(c);  // and again at 30,000 ms
    queues.advance(59999);  // 89,999 ms
    EXPECT_GE(linklist_objptr2index(xpcoll_openlist(), c), 0);
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, gensym("greeting.txt")), c);
    queues.advance(1);  // 90,000 ms
    EXPECT_LT(linklist_objptr2index(xpcoll_openlist(), c), 0);
    EXPECT_EQ(xpcoll_fromnameddata(nullptr, 0, gensym("greeting.txt")), nullptr);
}

TEST_F(CollTest, EntriesNamingADecryptorAreReadThroughARegisteredOneOnly) {
    register_decryptors();
    std::string secret = "plain bytes";
    std::string cipher = secret;
    for (char &ch : cipher) ch = char(ch ^ 0x5a);
    struct Case {
        const char *decryptor;
        bool readable;
    } cases[] = {{"xordec", true}, {"nosuch", false}, {"xorunlisted", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.decryptor);
        ASSERT_EQ(write_collective(dir, "S.kvf", {{"secret.txt", cipher, fourcc("TEXT"), 0, 0, "", k.decryptor}}), 0);
        xpcoll *c = keep(xpcoll_open("S.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
        ASSERT_NE(c, nullptr);
        clear_posts();
        sysfile *f = nullptr;
        long r = xpcentry_open(c, xpcoll_findentry(c, gensym("secret.txt")), &f);
        if (k.readable) {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(read_all(f), secret);
            sysfile_close(f);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(f, nullptr);
            EXPECT_TRUE(has_post(drain_posts(), "Unable to open entry secret.txt"));
        }
        object_free(c);
        open.pop_back();
    }
}

TEST_F(CollTest, TheCollectiveOfThePatcherBeingLoadedIsSearchedWithSuffixTrials) {
    ASSERT_EQ(write_collective(dir, "C.kvf",
                               {{"foo.kivpat", "{}", fourcc("JSON")},
                                {"bar.txt", "b", fourcc("TEXT")},
                                {"soft.kivpat", "{}", fourcc("JSON"), XPCENTRY_LOWPRIORITY}}),
              0);
    xpcoll *c = keep(xpcoll_open("C.kvf", dir, fourcc("kv@c"), 0, 0, nullptr));
    ASSERT_NE(c, nullptr);
    auto *patcher = static_cast<jpatcher *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    patcher->path = c->volume;
    const uint32_t json[] = {fourcc("JSON")};
    auto find = [&](const char *asked, std::string *found) {
        char buf[PATH_NAME_MAX];
        std::snprintf(buf, sizeof buf, "%s", asked);
        short path = 0;
        uint32_t type = 0;
        short r = xpcoll_locatefromcontext(buf, &path, &type, json, 1);
        *found = buf;
        return r;
    };
    std::string found;
    EXPECT_EQ(find("foo", &found), 1);  // outside a collective context
    eventcontext_begin(eventkind_collective, 0, 0, patcher);
    EXPECT_EQ(find("foo", &found), 0);
    EXPECT_EQ(found, "foo.kivpat");
    EXPECT_EQ(find("FOO.kivpat", &found), 0);
    EXPECT_EQ(find("foo.txt", &found), 1);
    EXPECT_EQ(found, "foo.txt");
    EXPECT_EQ(find("soft", &found), 1);  // only a low-priority entry
    EXPECT_EQ(find("nothing", &found), 1);
    eventcontext_end();
    object_free(patcher);
}

}  // namespace
}  // namespace kiv::test
