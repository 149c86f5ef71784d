// Tests of old-format patcher files as files: a "p" subpatcher whose inside
// holds cords, the format's own header line, old text in a file whose suffix
// binary files share (opened directly and as an abstraction), and an old
// text file saved by the runtime and opened again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kernel/kernel.h"
#include "loadingfixture.h"
#include "support/support.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

long box_count(jpatcher *p) { return p && p->boxes ? linklist_getsize(p->boxes) : -1; }
long cord_count(jpatcher *p) { return p && p->lines ? linklist_getsize(p->lines) : 0; }

// The patcher of old.txt's kind: two "addone" boxes joined by one cord.
void expect_two_joined_boxes(jpatcher *p) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(box_count(p), 2);
    EXPECT_EQ(cord_count(p), 1);
    jbox *first = as_box(linklist_getindex(p->boxes, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_classname(first->object), sym("addone"));
}

TEST_F(LoadingTest, APSubpatcherWhoseInsideHoldsCordsIsTheObjectOfItsBox) {
    paths.write(dir, "subpatcher.txt", loading_fixture("subpatcher.txt"));
    jpatcher *p = keepp(fileload("subpatcher.txt", dir));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(box_count(p), 2);
    jbox *pbox = as_box(linklist_getindex(p->boxes, 1));  // the list holds the newest box first
    jbox *other = as_box(linklist_getindex(p->boxes, 0));
    if (pbox && other && !as_patcher(pbox->object)) std::swap(pbox, other);
    ASSERT_NE(pbox, nullptr);
    jpatcher *inner = as_patcher(pbox->object);
    ASSERT_NE(inner, nullptr) << "the box holds " << object_classname(pbox->object)->name;
    expect_two_joined_boxes(inner);
    EXPECT_EQ(pbox->placeholder, 0);
}

TEST_F(LoadingTest, OldTextFilesLoadWithTheHeaderAndUnderEitherSuffix) {
    struct Case {
        const char *name;
        const char *fixture;
    } cases[] = {
        {"header.txt", "header.txt"},      // the format's own "kiv v2;" header
        {"plain.pat", "oldformat.txt"},    // old text under the suffix binary files share
        {"withheader.pat", "header.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        paths.write(dir, c.name, loading_fixture(c.fixture));
        clear_posts();
        jpatcher *p = keepp(fileload(c.name, dir));
        expect_two_joined_boxes(p);
        for (const Post &post : drain_posts()) EXPECT_EQ(post.text.find("bad magic number"), std::string::npos);
    }
}

TEST_F(LoadingTest, OldTextUnderABinarySuffixLoadsAsAnAbstraction) {
    paths.write(dir, "pair.pat", loading_fixture("header.txt"));
    jpatcher *top = load_text(patcher_file("", {objbox_json("obj-1", "pair")}));
    ASSERT_NE(top, nullptr);
    jbox *b = box(top, "obj-1");
    ASSERT_NE(b, nullptr);
    expect_two_joined_boxes(as_patcher(b->object));
}

TEST_F(LoadingTest, AnOldTextFileSavedByTheRuntimeOpensAgain) {
    for (const char *name : {"saved.txt", "saved.pat"}) {
        SCOPED_TRACE(name);
        paths.write(dir, name, loading_fixture("header.txt"));
        jpatcher *p = static_cast<jpatcher *>(fileload(name, dir));
        expect_two_joined_boxes(p);
        ASSERT_EQ(jpatcher_saveto(p, nullptr, name, dir), KIV_ERR_NONE);
        object_free(p);
        clear_posts();
        jpatcher *again = keepp(fileload(name, dir));
        expect_two_joined_boxes(again);
    }
}

}  // namespace
}  // namespace kiv::test
