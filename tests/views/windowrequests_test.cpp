// Window requests to a patcher over real windows: requests made before the
// patcher has a view wait and are replayed when it shows, `window getsize`
// and `path` answered through a thispatcher's outlets, `wclose` closing every
// window, and `openoriginal` of an untitled patcher.
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/expr.h"
#include "objects/exprobjects.h"
#include "support/tempfolder.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Drives window messages into patchers shown in real views, using a fixture that loads patchers
// from text. For the tests that need an answer, both outlets of a thispatcher go to a recorder
// object, whose catch-all method turns each message into one line of text in a shared list. The
// list lives as long as the program and is emptied in SetUp, so a test reads only its own answers.
// Requests sent straight to a patcher are checked through its queue of waiting requests and
// through the views themselves.
symbol *S(const char *s) { return gensym(s); }

// Records what reaches it: the selector and atoms as text.
struct Recorder {
    object_header ob;
};
std::vector<std::string> &heard() {
    static std::vector<std::string> h;
    return h;
}
// Floats are written by to_string with six decimals, so an expected "10" also shows that the atom
// was a long and not 10.000000.
void recorder_anything(Recorder *, symbol *s, long ac, atom *av) {
    std::string t = s->name;
    for (long i = 0; i < ac; i++) {
        t += " ";
        if (av[i].tag == atomtype_long)
            t += std::to_string(atom_getlong(&av[i]));
        else if (av[i].tag == atomtype_sym)
            t += atom_getsym(&av[i])->name;
        else
            t += std::to_string(atom_getfloat(&av[i]));
    }
    heard().push_back(t);
}
// Finds the class by name, so SetUp must have registered it first.
void *recorder_new() { return object_alloc(class_findbyname(gensym("nobox"), gensym("h49recorder"))); }

class WindowRequestsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static std::once_flag once;
        // SetUp runs for each test, but the class is registered once for the whole program.
        std::call_once(once, [] {
            kiv::expr_objects_init();
            class_record *c = class_new("h49recorder", as_method(&recorder_new), nullptr, long(sizeof(Recorder)),
                                        nullptr, 0);
            class_addmethod(c, as_method(&recorder_anything), "anything", atomtype_gimme, 0);
            class_register(gensym("nobox"), c);
        });
        heard().clear();
    }
    void TearDown() override {
        // Stays null in tests that never call with_thispatcher.
        if (recorder_) object_free(recorder_);
        ViewTest::TearDown();
    }
    // A patcher holding a thispatcher whose two outlets go to a recorder.
    jpatcher *with_thispatcher(const std::string &settings, void **tp) {
        std::string entry = R"({"box":{"kivclass":"newobj","id":"tp","text":"thispatcher","patching_rect":[10,10,80,22]}})";
        jpatcher *p = load(patcher_text(settings, {entry}));
        *tp = jbox_get_object(box(p, "tp"));
        recorder_ = recorder_new();
        outlet_add(outlet_nth(*tp, 0), recorder_);
        outlet_add(outlet_nth(*tp, 1), recorder_);
        return p;
    }
    static void window(void *to, std::vector<const char *> words) {
        std::vector<atom> a(words.size());
        for (size_t i = 0; i < words.size(); i++) atom_setsym(&a[i], S(words[i]));
        typedmess(to, S("window"), short(a.size()), a.data());
    }
    void *recorder_ = nullptr;
};

TEST_F(WindowRequestsTest, RequestsBeforeAViewAreReplayedWhenThePatcherShows) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    window(p, {"flags", "nogrow"});
    window(p, {"exec"});
    ASSERT_NE(p->invocations, nullptr);
    EXPECT_EQ(linklist_getsize(p->invocations), 2);
    // Showing the patcher replays the waiting requests before the call returns, which is why the
    // queue is already null below.
    auto *v = static_cast<t_patcherview *>(object_method(p, S("vis")));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(p->invocations, nullptr);
    ASSERT_NE(v->holder, nullptr);
    // The replayed "flags nogrow" and "exec" took effect on the new window.
    EXPECT_EQ(object_attr_getlong(v->holder, S("hasgrow")), 0);
    EXPECT_TRUE(v->canvas->isShowing());
    // With a view, a request goes straight to it.
    window(p, {"flags", "grow"});
    window(p, {"exec"});
    EXPECT_EQ(p->invocations, nullptr);
    EXPECT_EQ(object_attr_getlong(v->holder, S("hasgrow")), 1);
}

TEST_F(WindowRequestsTest, GetsizeWithoutAViewAnswersTheStoredRectangle) {
    NEED_DISPLAY();
    void *tp = nullptr;
    jpatcher *p = with_thispatcher("", &tp);
    atom r[4];
    // The rectangle is stored as left, top, width and height, while the answer gives left, top,
    // right and bottom: 10 + 300 = 310 and 20 + 200 = 220.
    for (int i = 0; i < 4; i++) atom_setfloat(&r[i], (double[]){10, 20, 300, 200}[i]);
    object_attr_setvalueof(p, S("defrect"), 4, r);
    window(tp, {"getsize"});
    // Both outlets lead to the same recorder, so one line means that only one outlet spoke.
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], "window size 10 20 310 220");
    EXPECT_EQ(p->invocations, nullptr);  // answered, not kept
    // Without a thispatcher forwarding it there is nobody to answer.
    window(p, {"getsize"});
    EXPECT_EQ(heard().size(), 1u);
}

TEST_F(WindowRequestsTest, PathAnswersTheFolderOfASavedPatcherOnly) {
    NEED_DISPLAY();
    TempFolder folders;
    void *tp = nullptr;
    jpatcher *p = with_thispatcher("", &tp);
    typedmess(tp, S("path"), 0, nullptr);
    EXPECT_TRUE(heard().empty());
    const short dir = folders.add_folder("songs");
    p->filename = S("tune.kivpat");
    p->path = dir;
    typedmess(tp, S("path"), 0, nullptr);
    ASSERT_EQ(heard().size(), 1u);
    std::string want = folders.folder(dir);
    // The answer ends with a slash, so one is added when the folder's own text lacks it.
    if (want.back() != '/') want += '/';
    EXPECT_EQ(heard()[0], want);
    p->filename = S("");
    p->path = 0;
}

TEST_F(WindowRequestsTest, WcloseClosesEveryWindowAndOpenoriginalNeedsAName) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *a = view(p);
    t_patcherview *b = view(p);
    object_method(a, S("vis"));
    object_method(b, S("vis"));
    // The result comes back as a pointer and is read as a number; -1 is the answer for a patcher
    // with no name.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(p, S("openoriginal"))), -1);
    typedmess(p, S("wclose"), 0, nullptr);
    // Both pointers are stale by now and may only be handed to the validity check.
    EXPECT_FALSE(object_is_valid(a));
    EXPECT_FALSE(object_is_valid(b));
}

}  // namespace
}  // namespace kiv::test
