// The object box as completion owner: its candidates in the namespace "box",
// the ranks from the classes the user made, and the recent list that entering
// a text adds to.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/appfixture.h"
#include "boxes/box.h"
#include "app/preferences.h"
#include "browser/completionpopup.h"
#include "browser/objectcollections.h"
#include "kernel/class_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxqueries.h"
#include "patcher/symbols.h"

namespace {

using namespace kiv;

// Loads a patcher with one box, asks the box's completion owner for names, then enters texts into
// that box and asks again, so that ranks and the recent list can be compared with what was typed.
// The fixture registers two classes with a common beginning, both made by plain_new, and the
// candidate counts rest on them. The owner's answer comes back through out-parameters, which query
// copies into an Answer. The collections must be reset and the preferences started before the box
// is used.
void *plain_new(symbol *s, long, atom *) {
    return object_alloc(class_findbyname(gensym("box"), s));
}

// Owns the ranks table and frees it at the end of its scope, so an Answer must not be copied: both
// copies would free the same table.
struct Answer {
    std::vector<std::string> names;
    hashtab *ranks = nullptr;
    ~Answer() {
        if (ranks) object_free(ranks);
    }
};

// The mode travels as a pointer-sized integer. The strings are copied out before the two arrays
// are freed; the symbols themselves are not freed.
void query(void *owner, const char *text, long mode, Answer &out) {
    long count = 0;
    symbol **names = nullptr, **kinds = nullptr;
    object_method(owner, gensym("autocompletion_query"), const_cast<char *>(text),
                  reinterpret_cast<void *>(intptr_t(mode)), &count, &names, &kinds, &out.ranks);
    for (long i = 0; i < count; ++i) out.names.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    if (kinds) sysmem_freeptr(kinds);
}

class ObjectBoxCompletionTest : public kiv::test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        patcher_classes_init();
        // Registered classes can outlive one test, so a name that is already there is not
        // registered a second time.
        for (const char *n : {"h61cycle~", "h61cyclone"})
            if (!class_findbyname(gensym("box"), gensym(n))) {
                class_record *c = class_new(n, as_method(&plain_new), nullptr, long(sizeof(object_header)), nullptr,
                                            atomtype_gimme, 0);
                class_register(gensym("box"), c);
            }
        objectcollection_reset_for_tests();
        simpleprefs_init();
        objectcollection_initclass();
    }
    void TearDown() override {
        if (patcher) object_free(patcher);
        objectcollection_reset_for_tests();
        AppTest::TearDown();
    }
    // Keeps the patcher in the fixture for TearDown to free. A second call in one test would
    // overwrite that pointer and leak the first patcher.
    jbox *box() {
        const std::string text =
            R"({"patcher":{"rect":[0,0,400,300],"boxes":[{"box":{"id":"obj-1","kivclass":"newobj",)"
            R"("text":"h61cyclone","patching_rect":[10,10,80,22]}}]}})";
        patcher = static_cast<jpatcher *>(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
        return patcher ? jpatcher_getboxbyid(patcher, gensym("obj-1")) : nullptr;
    }
    jpatcher *patcher = nullptr;
};

TEST_F(ObjectBoxCompletionTest, TheBoxAnswersItsNamespacesNamesAndEnteringATextRecordsTheClass) {
    jbox *b = box();
    ASSERT_NE(b, nullptr);
    void *owner = autocompletion_owner(b);
    EXPECT_EQ(owner, b);
    {
        Answer a;
        query(owner, "h61cy", 0, a);
        EXPECT_NE(std::find(a.names.begin(), a.names.end(), "h61cycle~"), a.names.end());
        EXPECT_NE(std::find(a.names.begin(), a.names.end(), "h61cyclone"), a.names.end());
        Answer holding, none;
        // Mode 1 matches inside a name: 1cyc begins neither class but sits in both, after h6. Mode
        // 2 gives nothing for the same text that found both classes in mode 0.
        query(owner, "1cyc", 1, holding);
        EXPECT_EQ(holding.names.size(), 2u);
        query(owner, "h61cy", 2, none);
        EXPECT_TRUE(none.names.empty());
    }
    // Entering a text that makes an object puts its class first in the recent list
    // and gives it a rank from then on.
    textfield_settext(kiv::box_textfield(b), "h61cycle~ 440");
    object_method(b, gensym("enter"));
    atomarray *recent =
        objectcollection_getlist(objectcollection_get(gensym("box"), gensym("newobj")), gensym("recent"));
    ASSERT_NE(recent, nullptr);
    atom first;
    atomarray_getindex(recent, 0, &first);
    EXPECT_EQ(atom_getsym(&first), gensym("h61cycle~"));
    // The entered text makes a new object, so the box is fetched again by its id instead of being
    // used through b.
    jbox *n = jpatcher_getboxbyid(patcher, gensym("obj-1"));
    ASSERT_NE(n, nullptr);
    Answer ranked;
    query(n, "h61cy", 0, ranked);
    ASSERT_NE(ranked.ranks, nullptr);
    int64_t date = 0;
    EXPECT_EQ(hashtab_lookuplong(ranked.ranks, gensym("h61cycle~"), &date), KIV_ERR_NONE);
    // This class came with the loaded patcher and was not entered as text, so it has no rank.
    EXPECT_NE(hashtab_lookuplong(ranked.ranks, gensym("h61cyclone"), &date), KIV_ERR_NONE);
    // A text whose class is unknown records nothing.
    textfield_settext(kiv::box_textfield(n), "h61nosuchclass");
    object_method(n, gensym("enter"));
    atomarray_getindex(recent, 0, &first);
    EXPECT_EQ(atom_getsym(&first), gensym("h61cycle~"));
}

}  // namespace
