// Tests of loading patcher files (the sniff, the load cache, bad files),
// notifications to views, obtrusive errors, saving and untitled patchers.
// Files live in a temporary folder; the file watcher is the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "os/fs.h"
#include "os/watch.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcherfixture.h"
#include "support/maindouble.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace {

using namespace kiv::test;

// Writes patcher files into a temporary folder, loads them by name, and compares the resulting
// patchers, posts and notifications. Much of it compares two routes through the loader: a load of
// its own, and one between jpatcher_bulk_load_begin and jpatcher_bulk_load_end, where parsed files
// are cached; both must give the same patcher. Patchers pass through keep so that TearDown frees
// them, and posts are drained between steps so that each batch belongs to one load. The watcher
// tests add a hand-driven clock and main-thread queue on top of this.
symbol *sym(const char *t) { return gensym(t); }

class PatcherLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        patcherfixture_start();
        clear_posts();
        // The notes are one list for the whole process, so what earlier tests left has to go
        // before the sizes below mean anything.
        patcher_notes().clear();
        dir = paths.add_folder("pats");
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the patchers go while the temporary folder in
        // paths still exists.
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
        clear_posts();
    }
    // Takes ownership at once, so a patcher is freed even if the next assertion ends the test.
    // Null passes through and is not stored.
    jpatcher *keep(void *p) {
        if (p) made.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    TempFolder paths;
    short dir = 0;
    std::vector<void *> made;
};

// The arguments as numbers with blanks between them, such as "1 2". Having no attribute and having
// no arguments both give "". The atoms are handed over by object_attr_getvalueof and have to be
// freed here.
std::string args_of(void *p) {
    long ac = 0;
    atom *av = nullptr;
    std::string out;
    if (object_attr_get(p, sym("arguments")) && object_attr_getvalueof(p, sym("arguments"), &ac, &av) == KIV_ERR_NONE)
        for (long i = 0; i < ac; i++) out += (i ? " " : "") + std::to_string(atom_getlong(&av[i]));
    if (av) sysmem_freeptr(av);
    return out;
}

TEST_F(PatcherLoadTest, BadFilesAreRefusedWithTheirReport) {
    struct Case {
        const char *name;
        std::string text;
        bool loads;
        std::string post;  // "" : nothing posted
    };
    // Valid JSON, but 310 characters stand before the "patcher" key. That is further than the
    // check of the file's beginning looks, so the file is turned away before any parsing and
    // nothing is posted.
    std::string late = R"({"pad":")" + std::string(300, 'x') + R"(","patcher":{"boxes":[]}})";
    const Case cases[] = {
        {"late.kivpat", late, false, ""},
        {"cut.kivpat", R"({"patcher":{"boxes":[)", false, "error parsing patcher file cut.kivpat"},
        {"array.kivpat", R"({"patcher":[1,2]})", false, "patcher file array.kivpat missing patcher!"},
        {"odd.kivpat",
         R"({"patcher":{"boxes":5,"gridsize":[1,2,3],"boxanimatetime":1e15}})", true, ""},
        {"strings.kivpat", R"({"patcher":{"boxes":["text",)" + ldbox_json("a", 0, 0) + "]}}", true, ""},
    };
    for (const Case &c : cases) {
        paths.write(dir, c.name, c.text);
        clear_posts();
        // The name is the same in the file and in the expected report, and posts were cleared just
        // before, so what is drained next comes from this load alone.
        jpatcher *p = keep(jpatcher_load(c.name, dir, 0, nullptr));
        std::vector<Post> posts = drain_posts();
        EXPECT_EQ(p != nullptr, c.loads) << c.name;
        if (c.post.empty()) {
            EXPECT_TRUE(posts.empty()) << c.name << ": " << (posts.empty() ? "" : posts[0].text);
        } else {
            EXPECT_TRUE(has_post(posts, c.post, POSTKIND_ERROR)) << c.name;
        }
        if (std::string(c.name) == "cut.kivpat") {
            EXPECT_GE(posts.size(), 2u);  // the reader's own text follows
        }
        if (std::string(c.name) == "odd.kivpat" && p) {
            // The oversized time is brought down to the limit of 10000, and a grid size with three
            // numbers is not used, so the spacing keeps its default of 15. The number under
            // "boxes" does not stop the load either.
            EXPECT_EQ(p->boxanimatetime, 10000);
            EXPECT_EQ(p->gridsize[0], 15);
        }
        if (std::string(c.name) == "strings.kivpat" && p) {
            // The string among the boxes is passed over and the real box after it is still made.
            EXPECT_EQ(jpatcher_get_count(p), 1);
        }
    }
}

TEST_F(PatcherLoadTest, ABulkLoadParsesAFileOnceAndEachPatcherKeepsItsOwnEntries) {
    paths.write(dir, "abs.kivpat", patcher_file(R"("fileversion":1)"));
    atom one, two[2];
    atom_setlong(&one, 7);
    atom_setlong(&two[0], 1);
    atom_setlong(&two[1], 2);
    // From here to the matching end, a parsed file is kept and served again by later loads of it.
    jpatcher_bulk_load_begin();
    jpatcher *a = keep(jpatcher_load("abs.kivpat", dir, 1, &one));
    // Changing the file now shows whether it is read again.
    paths.write(dir, "abs.kivpat", patcher_file(R"("fileversion":1,"title":"changed")"));
    jpatcher *b = keep(jpatcher_load_namespace("abs.kivpat", dir, 2, two, sym("dsp.zom")));
    jpatcher_bulk_load_end();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->title, sym(""));  // served from the cache
    // The two patchers share one parsed file, but the arguments belong to each load and must not
    // leak from the first into the second.
    EXPECT_EQ(args_of(a), "7");
    EXPECT_EQ(args_of(b), "1 2");
    EXPECT_EQ(a->classnamespace, sym("box"));
    EXPECT_EQ(b->classnamespace, sym("dsp.zom"));
    for (jpatcher *p : {a, b}) {
        EXPECT_EQ(p->filename, sym("abs.kivpat"));
        EXPECT_EQ(p->path, dir);
    }
    EXPECT_EQ(a->name, sym("abs"));
    EXPECT_EQ(b->name, sym("abs.kivpat"));  // the suffix is that of the JSON type, not of zDSP
    // The end of the bulk load drops the cached parse, so this load goes back to the disk and sees
    // the new title. It passes no arguments and must not inherit those of earlier loads.
    jpatcher *c = keep(jpatcher_load("abs.kivpat", dir, 0, nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->title, sym("changed"));  // parsed again after the end
    EXPECT_EQ(args_of(c), "");
    // The depth has to be back at zero; a load that left it raised would affect the ones after it.
    EXPECT_EQ(patcher_loaddepth(), 0);
}

TEST_F(PatcherLoadTest, BuffersAndDictionariesLoadWithTheirDefaults) {
    // A null buffer of length 0 stands for an empty patcher, whereas the null dictionary further
    // down is refused.
    jpatcher *empty = keep(jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(jpatcher_get_count(empty), 0);
    EXPECT_EQ(jpatcher_load_fromdictionary(nullptr, 0, nullptr, 0, nullptr), nullptr);
    // Text without a terminating zero is read within its length.
    std::string text = patcher_file(R"("title":"cut")") + "garbage";
    // "garbage" has seven characters, so the given length ends exactly at the closing brace. A
    // reader that ran on to the terminating zero would meet text that is not JSON.
    EXPECT_NE(keep(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size() - 7), 0, nullptr)), nullptr);
    // A missing file: the sniff cannot open it, nothing is said.
    EXPECT_EQ(jpatcher_load("nothere.kivpat", dir, 0, nullptr), nullptr);
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(PatcherLoadTest, EveryLoadOfAFileMakesAllItsBoxesAndCords) {
    // A load of its own lets the file's entries go as its boxes and cords are
    // made; a bulk load's cache keeps them whole for the next patcher.
    const std::string text = patcher_file(R"("fileversion":1)",
                                          {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"),
                                           cordbox_json("c", 10, 110, "obj-3")},
                                          {cord_json("obj-1", 0, "obj-2", 1), cord_json("obj-2", 1, "obj-3", 0)});
    paths.write(dir, "three.kivpat", text);
    // An assertion that fails in here only leaves the lambda, not the test. The connected flag is
    // checked besides the count, because a cord can be in the list without being joined at both
    // ends.
    auto check = [](jpatcher *p) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(jpatcher_get_count(p), 3);
        ASSERT_EQ(linklist_getsize(p->lines), 2);
        for (long i = 0; i < 2; i++) EXPECT_TRUE(static_cast<jpatchline *>(linklist_getindex(p->lines, i))->connected);
        EXPECT_NE(jpatcher_getboxbyid(p, sym("obj-3")), nullptr);
    };
    {
        SCOPED_TRACE("a load of its own");
        check(keep(jpatcher_load("three.kivpat", dir, 0, nullptr)));
    }
    {
        SCOPED_TRACE("text");
        check(keep(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr)));
    }
    jpatcher_bulk_load_begin();
    // If making this patcher used up the cached entries, the second load would come out with fewer
    // boxes or cords.
    jpatcher *first = keep(jpatcher_load("three.kivpat", dir, 0, nullptr));
    jpatcher *second = keep(jpatcher_load("three.kivpat", dir, 0, nullptr));
    jpatcher_bulk_load_end();
    // Both are checked only after the cache is gone, so the patchers have to stand on their own by
    // then.
    for (jpatcher *p : {first, second}) {
        SCOPED_TRACE("a bulk load");
        check(p);
    }
}

TEST_F(PatcherLoadTest, CordsMadeAsTheirBoxesComeConnectWhatTheyWouldAfterTheLastBox) {
    // A load of its own makes each cord once the boxes at its ends exist; a
    // bulk load (whose cache keeps the file) makes all cords after all boxes.
    // Both give the same cords, in the same order, between the same boxes.
    auto describe = [](jpatcher *p) {
        std::vector<void *> boxes;
        for (long i = 0; i < linklist_getsize(p->boxes); i++) boxes.push_back(linklist_getindex(p->boxes, i));
        auto index_of = [&](jbox *b) {
            for (size_t i = 0; i < boxes.size(); i++)
                if (boxes[i] == b) return std::to_string(i) + ":" + (b->id ? b->id->name : "");
            return std::string("none");
        };
        std::string out;
        for (long i = 0; i < linklist_getsize(p->lines); i++) {
            auto *l = static_cast<jpatchline *>(linklist_getindex(p->lines, i));
            out += index_of(l->box1) + "/" + std::to_string(l->outletnum) + ">" + index_of(l->box2) + "/" +
                   std::to_string(l->inletnum) + (l->connected ? " " : "(open) ");
        }
        return out;
    };
    // A box whose scripting name is a later box's id: a cord to that id
    // still waits for the box of the id.
    std::string named = cordbox_json("a", 10, 10, "obj-1");
    // The box text ends in "}}", so inserting two characters before the end puts the name inside
    // the inner dictionary, next to the id.
    named.insert(named.size() - 2, R"(,"varname":"obj-3")");
    struct Case {
        const char *name;
        std::vector<std::string> boxes, lines;
        // The number of cords expected, or -1 where the test only asks that both ways of loading
        // agree.
        long cords;
    } cases[] = {
        {"a box named like a later box's id",
         {named, cordbox_json("b", 10, 60, "obj-2"), cordbox_json("c", 10, 110, "obj-3")},
         {cord_json("obj-3", 0, "obj-2", 0), cord_json("obj-2", 1, "obj-3", 1)},
         2},
        {"a chain in file order",
         {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"), cordbox_json("c", 10, 110, "obj-3")},
         {cord_json("obj-1", 0, "obj-2", 1), cord_json("obj-2", 1, "obj-3", 0), cord_json("obj-1", 1, "obj-3", 1)},
         3},
        {"the first cord waits for the last box",
         {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"), cordbox_json("c", 10, 110, "obj-3")},
         {cord_json("obj-3", 0, "obj-1", 0), cord_json("obj-1", 0, "obj-2", 0)},
         2},
        {"two boxes share an id",
         {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"), cordbox_json("c", 10, 110, "obj-1")},
         {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-2", 1, "obj-1", 1)},
         2},
        {"a box without an id",
         {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, nullptr), cordbox_json("c", 10, 110, "obj-2")},
         {cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-2", 1, "obj-3", 1)},
         -1},
        {"a cord to no box, then cords that could come early",
         {cordbox_json("a", 10, 10, "obj-1"), cordbox_json("b", 10, 60, "obj-2"), cordbox_json("c", 10, 110, "obj-3")},
         {cord_json("obj-1", 0, "obj-9", 0), cord_json("obj-1", 0, "obj-2", 0), cord_json("obj-2", 0, "obj-3", 0)},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file. That works because every bulk load starts with an
        // empty cache, so it cannot serve the previous case's text.
        paths.write(dir, "early.kivpat", patcher_file(R"("fileversion":1)", c.boxes, c.lines));
        jpatcher *own = keep(jpatcher_load("early.kivpat", dir, 0, nullptr));
        jpatcher_bulk_load_begin();
        jpatcher *bulk = keep(jpatcher_load("early.kivpat", dir, 0, nullptr));
        jpatcher_bulk_load_end();
        ASSERT_NE(own, nullptr);
        ASSERT_NE(bulk, nullptr);
        if (c.cords >= 0) EXPECT_EQ(linklist_getsize(own->lines), c.cords);
        EXPECT_EQ(describe(own), describe(bulk));
        // Cases with a missing box may post something. It is not under test here, so it is
        // discarded before the next case.
        drain_posts();
    }
}

TEST_F(PatcherLoadTest, ALoadOfItsOwnMakesWhatTheWholeDocumentMakes) {
    // A load of its own reads its box and cord entries one at a time as it
    // makes them; a bulk load (whose cache keeps the file) reads the file
    // whole. Files of every shape give the same patcher both ways: the same
    // boxes and cords, saved to the same text, with the same posts.
    const std::string b1 = cordbox_json("a", 10, 10, "obj-1"), b2 = cordbox_json("b", 10, 60, "obj-2"),
                      b3 = cordbox_json("c", 10, 110, "obj-3");
    const std::string c12 = cord_json("obj-1", 0, "obj-2", 1), c23 = cord_json("obj-2", 1, "obj-3", 0);
    // A box holding a dictionary of 600 entries, in a file big enough that
    // the reader sizes such a dictionary by its entries: read alone, its
    // entries would come in another order, so it stays in the parsed file.
    std::string wide = R"({"box":{"id":"obj-w","kivclass":"newobj","text":"+ 0","patching_rect":[0,0,40,22],)"
                       R"("saved_object_attributes":{)";
    for (int i = 0; i < 600; i++) wide += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
    wide += "}}}";
    // The inner patcher uses the id obj-2 for one of its boxes, and so does the outer box that
    // holds it. Ids count only within their own patcher, so the outer cord has to reach the holder
    // and not the inner box.
    const std::string inner = R"({"boxes":[)" + b2 + "," + b3 + R"(],"lines":[)" + c23 + "]}";
    std::vector<std::string> many, chain;
    // The ids run from obj-100 to obj-2599. Together with the wide box, which is added after the
    // one with i = 1200, that makes 2501 boxes.
    for (int i = 0; i < 2500; i++) {
        const std::string id = "obj-" + std::to_string(100 + i);
        many.push_back(cordbox_json("m", 10 + i % 40, 10 + i / 40, id.c_str()));
        if (i == 1200) many.push_back(wide);
        // Joins each box to the one before it: i = 1 gives a cord from obj-100 to obj-101. The
        // first box has no predecessor, so there are 2499 cords.
        if (i) chain.push_back(cord_json(("obj-" + std::to_string(99 + i)).c_str(), 0, id.c_str(), 0));
    }
    struct Case {
        const char *name;
        std::string text;
        long boxes, cords;
    } cases[] = {
        {"boxes, then cords", patcher_file(R"("fileversion":1)", {b1, b2, b3}, {c12, c23}), 3, 2},
        {"cords, then boxes", R"({"patcher":{"lines":[)" + c12 + "," + c23 + R"(],"boxes":[)" + b1 + "," + b2 + "," +
                                  b3 + "]}}",
         3, 2},
        {"blanks between the entries",
         "{\n\t\"patcher\" : {\n\t\t\"boxes\" : [\n\t\t\t" + b1 + " ,\r\n\t\t\t" + b2 + "\n\t\t]\n,\"lines\":[ " + c12 +
             " ]\n\t}\n}\n",
         2, 1},
        {"boxes repeated, the later empty", R"({"patcher":{"boxes":[)" + b1 + "," + b2 + R"(],"boxes":[]}})", 0, 0},
        {"boxes repeated, both with boxes",
         R"({"patcher":{"boxes":[)" + b1 + R"(],"lines":[)" + c12 + R"(],"boxes":[)" + b2 + "," + b3 + "]}}", 2, -1},
        {"lines repeated under an escaped key",
         R"({"patcher":{"boxes":[)" + b1 + "," + b2 + R"(],"lines":[)" + c12 + R"(],"line\u0073":[]}})", 2, 0},
        {"patcher repeated", R"({"patcher":{"boxes":[)" + b1 + R"(]},"patcher":{"boxes":[)" + b2 + "," + b3 + "]}}",
         2, 0},
        {"other values among the boxes", R"({"patcher":{"boxes":[5,)" + b1 + R"(,"text",)" + b2 + R"(,null],"lines":[)" +
                                             c12 + "]}}",
         2, 1},
        {"a subpatcher with boxes and cords of its own",
         patcher_file("", {b1, ldbox_json("s", 10, 60, "obj-2", inner.c_str())}, {c12}), 2, -1},
        {"a big file with a wide box among the others", patcher_file(R"("fileversion":1)", many, chain), 2501, 2499},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        paths.write(dir, "shape.kivpat", c.text);
        clear_posts();
        jpatcher *own = keep(jpatcher_load("shape.kivpat", dir, 0, nullptr));
        // Drained before the second load begins, so that the two sets of posts can be compared one
        // by one.
        std::vector<Post> own_posts = drain_posts();
        jpatcher_bulk_load_begin();
        jpatcher *bulk = keep(jpatcher_load("shape.kivpat", dir, 0, nullptr));
        jpatcher_bulk_load_end();
        std::vector<Post> bulk_posts = drain_posts();
        ASSERT_NE(own, nullptr);
        ASSERT_NE(bulk, nullptr);
        EXPECT_EQ(jpatcher_get_count(own), c.boxes);
        if (c.cords >= 0) EXPECT_EQ(linklist_getsize(own->lines), c.cords);
        EXPECT_EQ(jpatcher_get_count(own), jpatcher_get_count(bulk));
        EXPECT_EQ(linklist_getsize(own->lines), linklist_getsize(bulk->lines));
        // The sizes must agree before the loop runs, because it indexes both lists with the same
        // number.
        ASSERT_EQ(own_posts.size(), bulk_posts.size());
        for (size_t i = 0; i < own_posts.size(); i++) EXPECT_EQ(own_posts[i].text, bulk_posts[i].text);
        // The two are saved under different names and compared as text, so the result also shows
        // that the file's own name is not part of what is written.
        ASSERT_EQ(jpatcher_saveto(own, nullptr, "own.kivpat", dir), KIV_ERR_NONE);
        ASSERT_EQ(jpatcher_saveto(bulk, nullptr, "bulk.kivpat", dir), KIV_ERR_NONE);
        const std::string saved = paths.read(dir, "own.kivpat");
        // Without this, two failed reads that both gave empty text would count as equal.
        EXPECT_FALSE(saved.empty());
        // Compared as true or false: EXPECT_EQ would print both texts on failure, and one case has
        // 2501 boxes.
        EXPECT_TRUE(saved == paths.read(dir, "bulk.kivpat"));
        drain_posts();
    }
}

TEST_F(PatcherLoadTest, AFileThatDoesNotParseMakesNoBox) {
    // The boxes are made only once the whole file has parsed: a fault after
    // some box entries gives the parse's report alone, as the whole file
    // read at once gives it.
    const std::string text = R"({"patcher":{"boxes":[{"box":{"id":"obj-1","kivclass":"newobj","text":"nosuchclass"}},)" +
                             cordbox_json("a", 10, 10, "obj-2") + R"(],"lines":[{"patchline":{"source":["obj-1",0]}}, oops]}})";
    paths.write(dir, "bad.kivpat", text);
    clear_posts();
    // SetUp of this class does not clear the cord events, and the check at the end needs the list
    // to start empty.
    cord_events().clear();
    EXPECT_EQ(jpatcher_load("bad.kivpat", dir, 0, nullptr), nullptr);
    std::vector<Post> posts = drain_posts();
    jpatcher_bulk_load_begin();
    EXPECT_EQ(jpatcher_load("bad.kivpat", dir, 0, nullptr), nullptr);
    jpatcher_bulk_load_end();
    std::vector<Post> whole = drain_posts();
    // One post names the file and one is the reader's own text. A third would mean that a box had
    // been attempted.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].text, "error parsing patcher file bad.kivpat");
    EXPECT_NE(posts[1].text.find("line=1, char="), std::string::npos) << posts[1].text;
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(posts[1].text, whole[1].text);
    EXPECT_TRUE(cord_events().empty());
}

TEST_F(PatcherLoadTest, MakingTheBoxesLeavesTheFilesBoxEntriesAsTheyWere) {
    // A box completes the dictionary it is made from with its class's defaults:
    // the file's own entries (kept by the load cache for the next patcher made
    // from them) stay as the file had them, and each patcher gets its boxes.
    const std::string text = patcher_file(
        R"("fileversion":1)", {R"({"box":{"id":"obj-1","kivclass":"newobj","text":"+ 0","patching_rect":[10,10,40,22]}})",
                               R"({"box":{"id":"obj-2","kivclass":"comment","text":"note","patching_rect":[10,50,40,22]}})"});
    // Parsed here by hand so that the test owns the dictionary and can load from it twice. It
    // stays valid after the reader is freed.
    jsonreader *r = jsonreader_new();
    atom parsed{};
    ASSERT_EQ(jsonreader_parse(r, text.c_str(), long(text.size()), &parsed), KIV_ERR_NONE);
    object_free(r);
    ASSERT_EQ(parsed.tag, atomtype_obj);
    auto *d = static_cast<dictionary *>(parsed.value.o);
    // The first round checks the entries after one load, and the second loads from those same
    // entries again, so anything the first took away or added would also show in its boxes.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        jpatcher *p = keep(jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(jpatcher_get_count(p), 2);
        void *pv = nullptr, *boxes = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, sym("patcher"), &pv), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_getatomarray(static_cast<dictionary *>(pv), sym("boxes"), &boxes), KIV_ERR_NONE);
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(boxes), &n, &av);
        ASSERT_EQ(n, 2);
        for (long i = 0; i < n; i++) {
            void *box = nullptr;
            ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(av[i].value.o), sym("box"), &box), KIV_ERR_NONE);
            // The four keys from the text: id, kivclass, text and patching_rect. A default written
            // back into the file's entry would raise the number.
            EXPECT_EQ(dictionary_getentrycount(static_cast<dictionary *>(box)), 4);
        }
    }
    // The patchers made from d are still alive and are freed later in TearDown, so this also needs
    // them to hold no pointers into it.
    object_free(d);
}

// ---- notifications and errors -----------------------------------------------------------

TEST_F(PatcherLoadTest, NotificationsFromAnotherThreadReachTheViewsOnTheMainThread) {
    jpatcher *p = keep(jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr));
    fixture_view(p);
    // The thread is joined before the check, so the list being empty does not depend on timing:
    // the call has returned and its delivery is still waiting in the queue.
    std::thread t([&] { jpatcher_patchernotify(p, sym("somethingchanged")); });
    t.join();
    EXPECT_TRUE(patcher_notes().empty());  // not yet: it waits for the main thread
    // Runs the deferred calls on the test's thread, which plays the main thread here. The thread
    // recorded in the note below must therefore be this one and not that of t.
    kiv::sched_runqueue();
    ASSERT_EQ(patcher_notes().size(), 1u);
    EXPECT_EQ(patcher_notes()[0].msg, "somethingchanged");
    EXPECT_EQ(patcher_notes()[0].patcher, p);
    EXPECT_EQ(patcher_notes()[0].thread, std::this_thread::get_id());
    // A patcher freed before the deferred call runs is not reached.
    void *gone = jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr);
    std::thread u([&] { jpatcher_patchernotify(gone, sym("late")); });
    u.join();
    // Freed by hand instead of being kept, so that the queued call outlives its patcher. Running
    // the queue must then drop the call without touching the freed object.
    object_free(gone);
    kiv::sched_runqueue();
    EXPECT_EQ(patcher_notes().size(), 1u);
}

TEST_F(PatcherLoadTest, AnObtrusiveErrorShowsOnceOrGoesToTheConsole) {
    jpatcher *p = keep(jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr));
    jpatcher *reporter = keep(jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr));
    // With no view there is nowhere to show the error, so it goes to the console with the reporter
    // as its object, and no message bar is made.
    jpatcher_error_obtrusive(p, reporter, "broken thing", nullptr, nullptr, nullptr);
    std::vector<Post> posts = drain_posts();
    ASSERT_TRUE(has_post(posts, "broken thing", POSTKIND_ERROR));
    EXPECT_EQ(posts[0].object, reporter);
    EXPECT_EQ(p->messagebar, nullptr);

    fixture_view(p);
    // The same text from the same reporter is sent twice while a view is open. The bar must end
    // with one entry and the view with one notification.
    jpatcher_error_obtrusive(p, reporter, "broken thing", nullptr, nullptr, nullptr);
    jpatcher_error_obtrusive(p, reporter, "broken thing", nullptr, nullptr, nullptr);
    ASSERT_NE(p->messagebar, nullptr);
    EXPECT_EQ(linklist_getsize(p->messagebar), 1);
    long shown = 0;
    // The comparison counts as 0 or 1, so this counts only the error messages among whatever else
    // the view was told.
    for (const PatcherNote &n : patcher_notes()) shown += n.msg == "obtrusiveerror";
    EXPECT_EQ(shown, 1);
    // Once shown in the window, the error must not be posted to the console as well.
    EXPECT_TRUE(drain_posts().empty());
}

TEST_F(PatcherLoadTest, AnObtrusiveErrorOfASubpatcherWithoutViewShowsInItsParentsWindow) {
    std::string text = patcher_file("", {ldbox_json("holder", 0, 0, nullptr, R"({"boxes":[]})")});
    jpatcher *top = keep(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
    ASSERT_NE(top, nullptr);
    fixture_view(top);
    auto *holder = static_cast<jbox *>(linklist_getindex(top->boxes, 0));
    // The first null becomes index 0, the one index for which the "ldbox" returns its subpatcher.
    auto *sub = static_cast<jpatcher *>(object_method(holder, sym("subpatcher"), nullptr, nullptr));
    ASSERT_NE(sub, nullptr);
    jpatcher_error_obtrusive(sub, holder, "inner trouble", nullptr, nullptr, nullptr);
    // The error climbs from the subpatcher to the nearest patcher with a view, so the bar appears
    // in top and the subpatcher gets none.
    EXPECT_EQ(sub->messagebar, nullptr);
    ASSERT_NE(top->messagebar, nullptr);
    EXPECT_EQ(linklist_getsize(top->messagebar), 1);
    EXPECT_TRUE(drain_posts().empty());
}

// ---- saving ----------------------------------------------------------------------------

// Saving with the real watcher running: the main thread, its queue and the
// kernel clock are driven by hand; waits for the system's notices are bounded.
class PatcherWatchTest : public PatcherLoadTest {
protected:
    void SetUp() override {
        PatcherLoadTest::SetUp();
        kiv::qelem_init();
        // Remembered so that TearDown restarts the system timer only if it was running. It is
        // stopped because it would otherwise move the scheduler while the test sets the time by
        // hand.
        timer_was_running_ = kiv::systimer_running();
        kiv::systimer_stop();
        main_ = std::make_unique<MainDouble>();
        MainDouble::set_queue_services(kiv::sched_runqueue, kiv::sysqelem_service);
        time_ = std::make_unique<ManualTime>();
        now_ = fresh_epoch();
        // The count is shared by the whole process, so it has to start from zero for the checks
        // below.
        patcher_filechanged_count() = 0;
    }
    void TearDown() override {
        // The patchers and their watchers go first. Work they leave in the queue is then run while
        // the manual clock and the main-thread double still exist, and only afterwards are those
        // taken down.
        PatcherLoadTest::TearDown();
        settle();
        time_.reset();
        MainDouble::set_queue_services(nullptr, nullptr);
        main_.reset();
        if (timer_was_running_) kiv::systimer_start();
    }
    // Waits (up to 5 s) for the system's notices of a change to arrive and stop.
    void wait_for_notices(uint64_t before) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // before has to be read ahead of the change. Read afterwards, it might already include the
        // notice, and the loop would wait for another that never comes.
        while (kiv::os::watch_changes_seen() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failure here leaves only this helper, and the calling test goes on with its next line.
        ASSERT_GT(kiv::os::watch_changes_seen(), before) << "no notice from the system";
        uint64_t seen = kiv::os::watch_changes_seen();
        // One change can bring several notices, so this goes on until 30 ms pass without a new
        // one. The limit of five seconds covers both loops together.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            uint64_t now = kiv::os::watch_changes_seen();
            if (now == seen || std::chrono::steady_clock::now() > deadline) break;
            seen = now;
        }
    }
    // The manual clock and now_ have to move by the same amount, as the scheduler is polled up to
    // now_. The queue is run afterwards because clocks that fire may leave work in it.
    void advance(double ms) {
        time_->advance(ms);
        now_ += ms;
        double target = now_;
        kiv::sched_poll(true, &target);
        settle();
    }
    void settle() {
        // Work run from the queue can queue more work, so a single pass may not empty it.
        for (int i = 0; i < 10; ++i) kiv::sched_runqueue();
    }
    std::unique_ptr<MainDouble> main_;
    std::unique_ptr<ManualTime> time_;
    bool timer_was_running_ = false;
    double now_ = 0;
};

TEST_F(PatcherWatchTest, SavingToItsOwnFileLoadsBackAndWakesNoWatcher) {
    paths.write(dir, "own.kivpat",
                patcher_file(R"("fileversion":1,"gridsize":[30,30],"title":"Own")", {ldbox_json("a", 5, 6, "obj-1")}));
    // File times here count seconds from 1904, hence the offset added to a Unix time. The value
    // lies far in the past, so the save below is sure to give the file a different time.
    int64_t old = kiv::os::kSeconds1904To1970 + 1000000000;
    kiv::os::fs_set_times(paths.file(dir, "own.kivpat").c_str(), &old, &old);
    jpatcher *p = keep(jpatcher_load("own.kivpat", dir, 0, nullptr));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->filewatcher, nullptr);
    // Lets anything pending from writing and loading the file run its course before the notices
    // are counted.
    advance(2000);
    uint64_t before = kiv::os::watch_changes_seen();
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "own.kivpat", dir), KIV_ERR_NONE);
    // Without this wait a count of 0 could simply mean that the system had not reported the save
    // yet. Only after the notice has arrived does it show that the watcher ignored it.
    wait_for_notices(before);
    advance(2000);
    EXPECT_EQ(patcher_filechanged_count(), 0);
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"own.kivpat"}));  // no temporary file left
    jpatcher *q = keep(jpatcher_load("own.kivpat", dir, 0, nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->gridsize[0], 30);
    EXPECT_EQ(q->title, sym("Own"));
    EXPECT_EQ(jpatcher_get_count(q), 1);
    // The watcher still hears a change made by someone else.
    before = kiv::os::watch_changes_seen();
    // Only the times change, not the content. Putting the old time back makes the file differ from
    // what the save left, and that must be enough to be heard.
    kiv::os::fs_set_times(paths.file(dir, "own.kivpat").c_str(), &old, &old);
    wait_for_notices(before);
    advance(2000);
    // At least one, because the number of notices for a single change is up to the system.
    EXPECT_GE(patcher_filechanged_count(), 1);
}

TEST_F(PatcherLoadTest, ASaveToANewPlaceTakesItsNameAndAFailedOneKeepsTheOld) {
    jpatcher *p = keep(jpatcher_load_frombuffer(nullptr, 0, nullptr, 0, 0, nullptr));
    // The patcher came from an empty buffer and has no file yet, so its name and folder below can
    // only come from this save. The name loses its suffix.
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "first.kivpat", dir), KIV_ERR_NONE);
    EXPECT_EQ(p->name, sym("first"));
    EXPECT_EQ(p->path, dir);
    EXPECT_TRUE(paths.exists(dir, "first.kivpat"));
    short gone = paths.add_folder("gone");
    // The folder keeps its number but no longer exists on disk, so the save gets a usable path
    // number and fails only when it comes to writing.
    std::filesystem::remove_all(paths.folder(gone));
    clear_posts();
    kiv_err e = jpatcher_saveto(p, nullptr, "second.kivpat", gone);
    EXPECT_NE(e, KIV_ERR_NONE);
    char expected[256];
    // Built from the error that was returned, so the test does not depend on which number the
    // system gives for a missing folder.
    std::snprintf(expected, sizeof expected, "jpatcher_saveto: error %d writing %s", int(e), "second.kivpat");
    EXPECT_TRUE(has_post(drain_posts(), expected, POSTKIND_ERROR));
    // Name and folder must be taken over only after the write has succeeded; otherwise a failed
    // save would leave the patcher pointing at a file that was never made.
    EXPECT_EQ(p->name, sym("first"));
    EXPECT_EQ(p->path, dir);
}

TEST_F(PatcherLoadTest, UntitledPatchersAreNumberedFromOneInAFreshProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The body runs in a child process, so the numbers it uses up do not affect later tests. In
    // the fast style the child starts as a copy of this process, so "Untitled1" also needs that no
    // untitled patcher was made here earlier. The result comes back only as the exit code, and
    // std::_Exit skips all cleanup in the child.
    EXPECT_EXIT(
        {
            void *a = jpatcher_newuntitled();
            void *b = jpatcher_newuntitled();
            bool ok = a && b && object_attr_getsym(a, sym("name")) == sym("Untitled1") &&
                      object_attr_getsym(b, sym("name")) == sym("Untitled2") && !object_attr_getlong(a, sym("locked"));
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
