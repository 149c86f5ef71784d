// Tests of atom buffers: making, reading and rebuilding them, their text and
// text form, evaluation, argument references, classification and the saved form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "support/atoms.h"
#include "support/support.h"

namespace {

using namespace kiv::test;
using kiv::test::show;

// Overload for a whole buffer next to the one for a single atom. A null buffer and an empty one
// both give "", so this alone cannot tell them apart.
std::string show(const atombuf *x) { return x ? kiv::test::show_list(x->count, x->atoms) : ""; }

// Makes a new buffer, because x starts as null; the caller frees it. The text goes in by the
// address of a pointer together with its length, so p must be a variable of its own.
atombuf *from_text(const std::string &t) {
    atombuf *x = nullptr;
    char *p = const_cast<char *>(t.data());
    EXPECT_EQ(atombuf_text(&x, &p, long(t.size())), 0);
    return x;
}

std::string text_of(atombuf *x) {
    // The handle starts empty and is left to the call to fill. The string is built from the
    // reported size, not up to a terminator.
    sysmem_handle *h = sysmem_newhandle(0);
    long size = -1;
    EXPECT_EQ(atombuf_totext(x, h, &size), 0);
    std::string t(h->data, static_cast<size_t>(size));
    sysmem_freehandle(h);
    return t;
}

TEST(Atombuf, NewCountAndReading) {
    atom list[] = {L(1), S("a")};
    atombuf *x = atombuf_new(2, list);
    EXPECT_EQ(show(x), "1 [a]");
    atom a;
    EXPECT_EQ(atombuf_firstatom(x, &a), 0);
    EXPECT_EQ(show(a), "1");
    // The index moves on with each atom read: 1 gives [a] and becomes 2, which equals the count,
    // so the next call answers 1 for the end.
    long i = 1;
    EXPECT_EQ(atombuf_next(x, &i, &a), 0);
    EXPECT_EQ(show(a), "[a]");
    EXPECT_EQ(i, 2);
    EXPECT_EQ(atombuf_next(x, &i, &a), 1);
    atom replacement = F(0.5);
    atombuf_subst(x, &replacement, 0);
    atombuf_subst(x, &replacement, 2);  // past the end: nothing
    EXPECT_EQ(show(x), "f0.5 [a]");
    atombuf_free(x);

    atombuf *blank = atombuf_new(3, nullptr);
    EXPECT_EQ(show(blank), "tag0 tag0 tag0");
    atombuf_free(blank);
    atombuf *empty = atombuf_new(0, nullptr);
    EXPECT_EQ(atombuf_count(empty), 0);
    EXPECT_EQ(atombuf_firstatom(empty, &a), 1);
    atombuf_free(empty);
    atombuf_free(nullptr);

    // 70000 - 65536 = 4464, so the counting function and the count field disagree for a buffer
    // this large.
    atombuf *large = atombuf_new(70000, nullptr);
    EXPECT_EQ(atombuf_count(large), 4464);  // the low 16 bits
    EXPECT_EQ(large->count, 70000);
    atombuf_free(large);
}

// Appending, prepending and replacing make a new block holding old and new
// atoms in order; only the new atoms are converted; the old block is freed.
TEST(Atombuf, RebuildingMakesANewBlock) {
    // In the shown text brackets mark plain symbols. Making a buffer leaves "$1" a symbol, whereas
    // the appended "$2" becomes a real argument reference and "a\\,b" loses its backslash.
    atom first[] = {S("$1"), S("x")};
    atombuf *x = atombuf_new(2, first);
    atom more[] = {S("$2"), S(";"), S("a\\,b")};
    atombuf *old = x;
    ASSERT_EQ(atombuf_append(&x, nullptr, 3, more), 0);
    EXPECT_NE(x, old);
    EXPECT_EQ(show(x), "[$1] [x] $2 ; [a,b]");
    EXPECT_EQ(show(more[0]), "[$2]");  // the caller's atoms are left as they were
    atom front[] = {S("$3-y")};
    ASSERT_EQ(atombuf_prepend(&x, nullptr, 1, front), 0);
    EXPECT_EQ(show(x), "$[3-y] [$1] [x] $2 ; [a,b]");
    // The source is the block being replaced, so it has to be read before it is freed. Six atoms
    // and three more make nine.
    ASSERT_EQ(atombuf_append(&x, nullptr, 3, x->atoms), 0);  // from its own atoms
    EXPECT_EQ(x->count, 9);
    ASSERT_EQ(atombuf_replace(&x, nullptr, 1, more), 0);
    EXPECT_EQ(show(x), "$2");
    atombuf_free(x);

    // A null buffer counts as empty, so appending to it makes the first block.
    atombuf *none = nullptr;
    ASSERT_EQ(atombuf_append(&none, nullptr, 1, more), 0);
    EXPECT_EQ(show(none), "$2");
    atombuf_free(none);
}

TEST(Atombuf, SetConvertsARange) {
    atom list[] = {S("$1"), S(";"), S("$2")};
    atombuf *x = atombuf_new(3, list);
    // The arguments are a start and a length: only the atom at index 1 is converted, and both
    // dollar symbols stay as they are.
    atombuf_set(x, 1, 1);
    EXPECT_EQ(show(x), "[$1] ; [$2]");
    // A length of 0 reaches up to the end, so all three atoms are converted now.
    atombuf_set(x, 0, 0);
    EXPECT_EQ(show(x), "$1 ; $2");
    atombuf_set(x, 5, 1);  // outside: nothing
    atombuf_free(x);
}

TEST(AtombufText, TextAndTextForm) {
    atombuf *x = from_text("p sub \"a b\" 1.5 $1, x;y");
    EXPECT_EQ(show(x), "[p] [sub] [a b] f1.5 $1 , [x] ; [y]");
    // The comma is written without a space before it, and a line break follows the semicolon. The
    // symbol with a space gets its quotes back, so that it reads as one atom again.
    EXPECT_EQ(text_of(x), "p sub \"a b\" 1.5 $1, x;\r\ny");
    // Rebuilding frees the old buffer.
    char *p = const_cast<char *>("");
    ASSERT_EQ(atombuf_text(&x, &p, 0), 0);
    EXPECT_EQ(x->count, 0);
    EXPECT_EQ(text_of(x), "");
    atombuf_free(x);
}

TEST(AtombufText, FlagsReachTheTokenizerAndTheWriter) {
    atombuf *x = nullptr;
    std::string t = "a,b c";
    char *p = t.data();
    // With flag 1 the comma is an ordinary character, so "a,b" is one symbol. Written with the
    // same flag it stays bare; without it the comma gets a backslash, as it would otherwise
    // separate messages when read back.
    ASSERT_EQ(atombuf_text_flags(&x, &p, long(t.size()), 1), 0);
    EXPECT_EQ(show(x), "[a,b] [c]");
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    ASSERT_EQ(atombuf_totext_flags(x, h, &size, 1), 0);
    EXPECT_EQ(std::string(h->data, size), "a,b c");
    ASSERT_EQ(atombuf_totext(x, h, &size), 0);
    EXPECT_EQ(std::string(h->data, size), "a\\,b c");
    // The handle's lock flag is as it was.
    sysmem_lockhandle(h, 1);
    ASSERT_EQ(atombuf_totext(x, h, &size), 0);
    EXPECT_NE(h->lockflags, 0u);
    sysmem_freehandle(h);
    atombuf_free(x);
}

// Texts of more than one group of 4096 atoms keep every atom; each further
// group is reported.
TEST(AtombufText, LongTextsKeepEveryAtom) {
    std::string t;
    // 5000 atoms are one full group of 4096 and 904 more. That is one further group, hence exactly
    // one post below.
    for (int i = 0; i < 5000; i++) t += std::to_string(i) + " ";
    clear_posts();
    atombuf *x = from_text(t);
    std::vector<Post> posts = drain_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].text, "atombuf_text");
    EXPECT_EQ(posts[0].kind, POSTKIND_BUG);
    ASSERT_EQ(x->count, 5000);
    EXPECT_EQ(x->atoms[0].value.l, 0);
    EXPECT_EQ(x->atoms[4999].value.l, 4999);
    atombuf_free(x);
}

struct Receiver {
    object_header header;
};
std::vector<std::string> g_log;
// Logs the message name and its arguments as one line. The log is global and grows with each
// message, so the test clears it before each evaluation.
void *record(void *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; i++) line += " " + show(argv[i]);
    g_log.push_back(line);
    return nullptr;
}
void *ignore_new() { return nullptr; }

TEST(Atombuf, EvalFillsDollarsFromTheArguments) {
    class_record *c = class_new("atombuftest_receiver", kiv::as_method(&ignore_new), nullptr,
                                long(sizeof(Receiver)), nullptr, 0);
    class_addmethod(c, kiv::as_method(&record), "anything", atomtype_gimme, 0);
    class_addmethod(c, kiv::as_method(&record), "list", atomtype_gimme, 0);
    class_register(gensym("nobox"), c);
    void *r = object_alloc(c);
    atombuf *x = from_text("go $1 $2, $1-x");
    g_log.clear();
    atom args[] = {S("a"), L(2)};
    atombuf_eval(x, 2, args, r);
    // The comma splits the text into two messages. In the second, "$1-x" is filled to "a-x" and
    // becomes the message name, with no arguments.
    EXPECT_EQ(g_log, (std::vector<std::string>{"go [a] 2", "a-x"}));
    g_log.clear();
    clear_posts();
    atombuf_eval(x, 0, nullptr, r);  // no arguments: every $ is out of range
    // References out of range stay as symbols among the arguments, but the second message, whose
    // name would be such a reference, is not sent at all.
    EXPECT_EQ(g_log, (std::vector<std::string>{"go [$1] [$2]"}));
    atombuf_free(x);
    freeobject(r);
}

TEST(Atombuf, ReplacePoundArgs) {
    atom list[] = {S("#1"), S("#2"), S("#1-x"), S("#9"), S("plain")};
    atombuf *x = atombuf_new(5, list);
    atom args[] = {S("x"), L(5)};
    // References count from 0 here, so "#1" takes the second argument, 5. Only indexes 0 and 1
    // exist, so "#2" and "#9" become 0. The answer is 1 when something was replaced; the second
    // call finds nothing left and answers 0.
    EXPECT_EQ(atombuf_replacepoundargs(x, 2, args), 1);
    EXPECT_EQ(show(x), "5 0 [5-x] 0 [plain]");
    EXPECT_EQ(atombuf_replacepoundargs(x, 2, args), 0);
    atombuf_free(x);
    atom again[] = {S("#2")};
    x = atombuf_new(1, again);
    // With 1 as the last argument a reference out of range keeps its symbol instead of becoming 0,
    // and the answer is still 1.
    EXPECT_EQ(atombuf_replacepoundargs_imp(x, 2, args, '#', 1), 1);
    EXPECT_EQ(show(x), "[#2]");
    atombuf_free(x);
}

TEST(Atombuf, MiscClassifiesTheText) {
    // Bit 1 stands for a first word of exactly "p" or "patcher". Bit 2 needs a separator with
    // something after it, so "a ;" gives 0, and "p ; b" has both bits, 3.
    struct Case {
        const char *text;
        long bits;
    } cases[] = {{"p sub", 1}, {"patcher", 1}, {"a ; b", 2}, {"a ;", 0}, {"a , b", 2},
                 {"p ; b", 3}, {"", 0},      {"pp x", 0}};
    for (const auto &c : cases) {
        atombuf *x = from_text(c.text);
        EXPECT_EQ(atombuf_misc(x), c.bits) << c.text;
        atombuf_free(x);
    }
}

TEST(Atombuf, SaveWritesTheSavedForm) {
    int thing = 0;
    atom list[] = {L(1), F(2.5), S("a;b"), S("plain"), T(atomtype_semi), T(atomtype_comma),
                   T(atomtype_dollar, 3), DS("1-x;"), O(&thing), S("cut")};
    atombuf *x = atombuf_new(10, list);
    atom out[10];
    // Fills the output with -1 to show which slots are left alone: the ninth, whose source is an
    // object, and the tenth, which lies beyond the 9 atoms asked for.
    for (atom &a : out) a = L(-1);
    atombuf_save(x, out, 9);
    std::string shown;
    for (const atom &a : out) shown += show(a) + " ";
    EXPECT_EQ(shown, "1 f2.5 [a\\;b] [plain] [;] [,] [$3] [$1-x\\;] -1 -1 ");
    EXPECT_EQ(out[3].value.s, gensym("plain"));
    atombuf_free(x);
}

TEST(Atombuf, FromBinbufCopiesTheAtoms) {
    binbuf *b = binbuf_new();
    atom list[] = {S("a"), L(1), T(atomtype_semi), DS("1-x")};
    binbuf_addatoms(b, 4, list, 0, 0);
    atombuf *x = atombuf_frombinbuf(b);
    // Freed before the buffer is looked at, so the atoms shown can only be the buffer's own
    // copies.
    freeobject(b);
    EXPECT_EQ(show(x), "[a] 1 ; $[1-x]");
    atombuf_free(x);
}

}  // namespace
