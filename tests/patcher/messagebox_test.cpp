// The message box in a patcher made from file text: what each text sends for
// what comes in (commas, semicolons, "$" arguments in and out of range,
// dollar-symbols, empty texts), `set`, the text kept as typed through a save,
// and every typed outlet's cord into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/textfield.h"
#include "loadingfixture.h"
#include "objects/control.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// A JSON string's body for a text (quotes and backslashes escaped).
std::string json_text(const std::string &t) {
    std::string out;
    for (char c : t) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A patcher: message box "m" with the text, its outlet to "print out", and
// "r rcv" into "print rcv".
std::string message_patcher(const std::string &text) {
    return R"({"patcher": {"rect": [50, 50, 400, 300], "boxes": [
        {"box": {"id": "m", "kivclass": "message", "text": ")" +
           json_text(text) + R"(", "patching_rect": [10, 10, 120, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print out", "patching_rect": [10, 60, 80, 22]}},
        {"box": {"id": "r", "kivclass": "newobj", "text": "r rcv", "patching_rect": [150, 10, 80, 22]}},
        {"box": {"id": "q", "kivclass": "newobj", "text": "print rcv", "patching_rect": [150, 60, 80, 22]}}],
      "lines": [{"patchline": {"source": ["m", 0], "destination": ["p", 0]}},
                {"patchline": {"source": ["r", 0], "destination": ["q", 0]}}]}})";
}

// The console's lines since the last drain: "name: text" for posts, "error:
// text" for errors.
std::vector<std::string> console_lines() {
    std::vector<std::string> out;
    for (const Post &p : drain_posts()) {
        if (p.kind == POSTKIND_ERROR)
            out.push_back("error: " + p.text);
        else
            out.push_back(p.name + ": " + p.text);
    }
    return out;
}

std::vector<atom> atoms_of(const char *text) {
    std::vector<atom> v(64);
    short n = short(v.size());
    if (text && *text) atoms_fromtext(text, &n, v.data());
    else n = 0;
    v.resize(size_t(n));
    return v;
}

// Sends a message, given as text ("int 7", "list 4 5", "bang"), to an object.
void send_text(void *x, const char *message) {
    std::vector<atom> w = atoms_of(message);
    ASSERT_FALSE(w.empty());
    ASSERT_EQ(w[0].tag, atomtype_sym);
    typedmess(x, w[0].value.s, short(w.size() - 1), w.data() + 1);
}

class MessageBoxTest : public LoadingTest {
protected:
    void SetUp() override {
        LoadingTest::SetUp();
        // Only the classes these patchers use: other suites of this program
        // register test classes under the names of other control objects.
        print_initclass();
        receive_initclass();
        trigger_initclass();
        operators_initclass();
    }
    void TearDown() override {
        drop();
        LoadingTest::TearDown();
    }
    // A patcher made from text; the one made before it is freed, so that
    // its receivers hear nothing of the next case.
    jpatcher *load_one(const std::string &text) {
        drop();
        patcher_ = static_cast<jpatcher *>(
            jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
        return patcher_;
    }
    void drop() {
        if (patcher_) object_free(patcher_);
        patcher_ = nullptr;
    }
    void *load_message(const std::string &text) {
        jpatcher *p = load_one(message_patcher(text));
        jbox *b = p ? box(p, "m") : nullptr;
        clear_posts();
        return b ? jbox_get_object(b) : nullptr;
    }
    std::string field_text(void *m) {
        void *tf = jbox_get_textfield(m);
        const char *t = tf ? textfield_getptr(tf) : nullptr;
        return t ? t : "";
    }
    jpatcher *patcher_ = nullptr;
};

TEST_F(MessageBoxTest, EachTextSendsItsMessagesForWhatComesIn) {
    struct Case {
        const char *text;
        const char *input;
        std::vector<std::string> console;
    } cases[] = {
        {"one 1, two 2", "bang", {"out: one 1", "out: two 2"}},
        {"A $1", "int 7", {"out: A 7"}},
        {"B $1", "float 2.5", {"out: B 2.5"}},
        {"C $2 $1", "list 4 5", {"out: C 5 4"}},
        {"$1 $2", "list 3 4", {"out: 3 4"}},
        {"got $1", "symbol foo", {"out: got foo"}},
        {"got $1 $2", "foo 3 4", {"out: got 3 4"}},
        {"; rcv hello 3", "bang", {"rcv: hello 3"}},
        {"here, ; rcv a, b", "bang", {"out: here", "rcv: a", "rcv: b"}},
        {"; nosuchname 1; rcv 2", "bang", {"error: nosuchname: no such object", "rcv: 2"}},
        {"; $1 hi", "symbol rcv", {"rcv: hi"}},
        // An argument out of range: the error, and the symbol in its place.
        {"C $2", "int 1", {"error: \"$\" variable out of range", "out: C $2"}},
        {"x $1", "bang", {"error: \"$\" variable out of range", "out: x $1"}},
        {"$1-gain", "symbol foo", {"out: foo-gain"}},
        {"5", "bang", {"out: 5"}},
        {"2.5", "bang", {"out: 2.500000"}},  // print's text of a float
        {"1 2 3", "bang", {"out: 1 2 3"}},
        {"set 5", "bang", {"out: set 5"}},
        {"bang", "int 3", {"out: bang"}},
        {"", "bang", {}},
        {",", "bang", {}},
        {"a,, b", "bang", {"out: a", "out: b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" <- " + c.input);
        void *m = load_message(c.text);
        ASSERT_NE(m, nullptr);
        send_text(m, c.input);
        EXPECT_EQ(console_lines(), c.console) << attr_text(m, "text");
        EXPECT_EQ(field_text(m), c.text) << "the text changed by sending it";
    }
}

TEST_F(MessageBoxTest, DollarZeroDiffersFromOneSendToTheNext) {
    void *m = load_message("$0-x");
    ASSERT_NE(m, nullptr);
    send_text(m, "int 1");
    send_text(m, "int 1");
    std::vector<std::string> lines = console_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], lines[1]);
    for (const std::string &l : lines) EXPECT_EQ(l.substr(l.size() - 2), "-x") << l;
}

TEST_F(MessageBoxTest, SetReplacesTheTextWithoutSending) {
    void *m = load_message("old 1");
    ASSERT_NE(m, nullptr);
    // Separators and arguments given as symbols, as a "set" with "\," would bring them.
    std::vector<atom> w = atoms_of("new $1");
    atom comma, two, arg;
    atom_setsym(&comma, gensym(","));
    atom_setsym(&two, gensym("two"));
    atom_setlong(&arg, 2);
    w.push_back(comma);
    w.push_back(two);
    w.push_back(arg);
    typedmess(m, gensym("set"), short(w.size()), w.data());
    EXPECT_TRUE(console_lines().empty()) << "set sent something";
    EXPECT_EQ(field_text(m), "new $1, two 2");
    send_text(m, "int 9");
    EXPECT_EQ(console_lines(), (std::vector<std::string>{"out: new 9", "out: two 2"}));
    // An empty set empties it.
    typedmess(m, gensym("set"), 0, nullptr);
    EXPECT_EQ(field_text(m), "");
    send_text(m, "bang");
    EXPECT_TRUE(console_lines().empty());
}

// The text is saved as it was typed and read back the same: saving the
// reopened patcher gives the same bytes.
TEST_F(MessageBoxTest, TheTextRoundTripsThroughSaveAndReopen) {
    const std::string text = "one 1,two $1; rcv hello \"a b\" $2-x, 3";
    paths.write(dir, "first.kivpat", R"({"patcher": {"rect": [50, 50, 400, 300], "boxes": [
        {"box": {"id": "m", "kivclass": "message", "text": ")" + json_text(text) +
                                         R"(", "patching_rect": [10, 10, 120, 22]}}], "lines": []}})");
    jpatcher *p = keepp(fileload("first.kivpat", dir));
    ASSERT_NE(p, nullptr);
    void *m = jbox_get_object(box(p, "m"));
    EXPECT_EQ(field_text(m), text);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "second.kivpat", dir), KIV_ERR_NONE);
    const std::string saved = paths.read(dir, "second.kivpat");
    EXPECT_NE(saved.find(json_text(text)), std::string::npos) << saved;
    jpatcher *again = keepp(fileload("second.kivpat", dir));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(field_text(jbox_get_object(box(again, "m"))), text);
    ASSERT_EQ(jpatcher_saveto(again, nullptr, "third.kivpat", dir), KIV_ERR_NONE);
    EXPECT_EQ(paths.read(dir, "third.kivpat"), saved);
}


// A message box of an old-format text file comes back with its commas,
// semicolons and "$" arguments, which the old line holds escaped.
TEST_F(MessageBoxTest, AnOldTextMessageBoxKeepsItsSeparatorsAndArguments) {
    paths.write(dir, "old.txt",
                "#N vpatcher 10 59 610 459;\n"
                "#P message 50 50 160 196617 one 1 \\, two \\$1 \\; rcv hello 3;\n"
                "#P newex 50 100 60 196617 print out;\n"
                "#P newex 250 100 60 196617 r rcv;\n"
                "#P newex 250 150 60 196617 print rcv;\n"
                // (a connect line counts the boxes from the newest)
                "#P connect 3 0 2 0;\n"
                "#P connect 1 0 0 0;\n"
                "#P pop;\n");
    clear_posts();
    jpatcher *p = keepp(fileload("old.txt", dir));
    ASSERT_NE(p, nullptr);
    for (const std::string &l : console_lines()) ADD_FAILURE() << l;
    void *m = nullptr;
    for (long i = 0; p->boxes && i < linklist_getsize(p->boxes); ++i) {
        jbox *b = as_box(linklist_getindex(p->boxes, i));
        if (b && object_classname(b->object) == gensym("message")) m = b->object;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(field_text(m), "one 1, two $1; rcv hello 3");
    clear_posts();
    send_text(m, "int 8");
    EXPECT_EQ(console_lines(), (std::vector<std::string>{"out: one 1", "out: two 8", "rcv: hello 3"}));
}

// A patcher of one source object box "s" (its text given) whose first outlet
// is corded to the first inlet of a box "d" of the class given.
std::string corded_patcher(const std::string &source, const std::string &dest_box) {
    return R"({"patcher": {"rect": [50, 50, 400, 300], "boxes": [
        {"box": {"id": "s", "kivclass": "newobj", "text": ")" +
           source + R"(", "patching_rect": [10, 10, 80, 22]}},
        {"box": {"id": "d", )" + dest_box + R"(, "patching_rect": [10, 80, 80, 22]}},
        {"box": {"id": "p", "kivclass": "newobj", "text": "print out", "patching_rect": [10, 150, 80, 22]}}],
      "lines": [{"patchline": {"source": ["s", 0], "destination": ["d", 0]}},
                {"patchline": {"source": ["d", 0], "destination": ["p", 0]}}]}})";
}

// Every kind of typed outlet connects to a message box, and what it sends
// fills the box's "$1".
TEST_F(MessageBoxTest, EveryTypedOutletConnectsToAMessageBox) {
    struct Case {
        const char *source;
        const char *input;  // sent to the source
        const char *printed;
    } cases[] = {
        {"t 7", "bang", "out: A 7"},
        {"t 2.5", "bang", "out: A 2.5"},
        {"t i", "int 4", "out: A 4"},
        {"t f", "float 1.5", "out: A 1.5"},
        {"t b", "int 4", "out: A $1"},
        {"t l", "list 4 5", "out: A 4"},
        {"t s", "symbol foo", "out: A foo"},
        {"t hello", "bang", "out: A $1"},
        {"+ 1", "int 0", "out: A 1"},
        {"+ 1.", "float 0.5", "out: A 1.5"},
        {"loadbang", "bang", "out: A $1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        clear_posts();
        jpatcher *p = load_one(corded_patcher(c.source, R"("kivclass": "message", "text": "A $1")"));
        ASSERT_NE(p, nullptr);
        std::vector<std::string> load = console_lines();
        for (const std::string &l : load) EXPECT_EQ(l.find("error"), std::string::npos) << l;
        send_text(jbox_get_object(box(p, "s")), c.input);
        std::vector<std::string> lines = console_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.printed);
    }
}

// The other stand-in boxes take what a typed outlet sends them; a cord that
// cannot connect says why, naming both boxes.
TEST_F(MessageBoxTest, StandInBoxesTakeTypedOutlets) {
    const char *sources[] = {"t b", "t i", "t f", "+ 1", "+ 1."};
    const char *boxes[] = {
        R"("kivclass": "number")",     R"("kivclass": "flonum")",
        R"("kivclass": "button")",     R"("kivclass": "slider")",
        R"("kivclass": "radiogroup")", R"("kivclass": "attrui")",
        R"("kivclass": "message", "text": "x")",
    };
    for (const char *d : boxes) {
        for (const char *src : sources) {
            SCOPED_TRACE(std::string(src) + " -> " + d);
            clear_posts();
            jpatcher *p = load_one(corded_patcher(src, d));
            ASSERT_NE(p, nullptr);
            for (const std::string &l : console_lines()) EXPECT_EQ(l.find("error"), std::string::npos) << l;
        }
    }
    clear_posts();
    ASSERT_NE(load_one(corded_patcher("+ 1", R"("kivclass": "newobj", "text": "loadbang")")), nullptr);
    std::vector<Post> posts = drain_posts();
    bool said = false;
    for (const Post &post : posts)
        if (post.kind == POSTKIND_ERROR && post.name == "+" &&
            post.text == "error connecting outlet 1 to loadbang inlet 1: loadbang takes no \"int\"")
            said = true;
    EXPECT_TRUE(said) << (posts.empty() ? std::string("no post") : posts.front().name + ": " + posts.front().text);
}

}  // namespace
}  // namespace kiv::test
