// Tests of the help-name table and reference names, and of a patcher's
// lists and messages to the user: its dependencies, the file list of
// `listfiles`, and the message bar (one entry per message, dismissing,
// following "kiv:" links).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "loadingfixture.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Registers classes, files and help names through the kernel's own calls and checks what the
// lookups answer, then loads small patchers from JSON text and checks their dependencies, file
// list and message bar. The help-name table belongs to the process, not to a test, so entries stay
// after a test ends and the names here carry prefixes of their own. Lookups are checked for their
// return value and for what they leave in the caller's buffer or pointer on a miss. The patcher
// tests go through posts, written dictionaries and recorded messages as well as direct calls.
symbol *sym(const char *t) { return gensym(t); }

atom A(const char *s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// The arguments of kiv_objectfile are class, file and an optional help name. Two classes share the
// file "ntbar" here, so that the reverse lookups have a choice to make.
TEST_F(LoadingTest, TheHelpNameTableAnswersFilesHelpNamesAndClasses) {
    atom of[] = {A("ntfoo"), A("ntbar")};
    kiv_objectfile(2, of);
    atom second[] = {A("ntfoo2"), A("ntbar"), A("nthelp")};
    kiv_objectfile(3, second);
    char buf[512];
    EXPECT_EQ(nametab_filename(buf, sym("ntfoo")), 1);
    EXPECT_STREQ(buf, "ntbar");
    // A miss still fills the buffer with the name asked for, so only the return value tells a hit
    // from a miss.
    EXPECT_EQ(nametab_filename(buf, sym("ntunknown")), 0);
    EXPECT_STREQ(buf, "ntunknown");
    // Without a buffer the answer is 0 even for a registered class.
    EXPECT_EQ(nametab_filename(nullptr, sym("ntfoo")), 0);
    // The kernel's seam answers the same.
    EXPECT_EQ(services().console.nametab_filename(sym("ntfoo")), sym("ntbar"));
    // Unlike the buffer form, the kernel's form does not echo an unknown name: it answers null.
    EXPECT_EQ(services().console.nametab_filename(sym("ntunknown")), nullptr);

    char help[256];
    EXPECT_EQ(nametab_gethelpname(help, sym("ntfoo")), 1);
    EXPECT_STREQ(help, "ntbar");  // no help name given: the file
    EXPECT_EQ(nametab_gethelpname(help, sym("ntfoo2")), 1);
    EXPECT_STREQ(help, "nthelp");
    // The help name lookup empties the buffer on a miss, where the file name lookup copies the
    // name.
    EXPECT_EQ(nametab_gethelpname(help, sym("ntunknown")), 0);
    EXPECT_STREQ(help, "");
    EXPECT_EQ(nametab_fileforhelpname(sym("nthelp")), sym("ntbar"));
    // "ntbar" served as the help name of "ntfoo" only as a fallback to its file. The reverse
    // lookup knows just help names given explicitly, so it finds nothing.
    EXPECT_EQ(nametab_fileforhelpname(sym("ntbar")), nullptr);

    symbol *cls = nullptr;
    EXPECT_EQ(nametab_classforfile("ntbar", &cls), 1);
    EXPECT_EQ(cls, sym("ntfoo"));  // the first registered
    // The file's extension is ignored in the lookup, so this finds the same entry as the bare
    // name.
    EXPECT_EQ(nametab_classforfile("ntbar.kve64", &cls), 1);
    EXPECT_EQ(cls, sym("ntfoo"));
    EXPECT_EQ(nametab_classforfile("ntnone", &cls), 0);
    // On a miss the out pointer gets the symbol of the name asked for, not null.
    EXPECT_EQ(cls, sym("ntnone"));

    // Starting at -1 tells a count that was never written from a real count of 0.
    long count = -1;
    symbol **array = nullptr;
    nametab_getmatches("n", &count, &array, 1);
    EXPECT_EQ(count, -1);  // one character: nothing written
    nametab_getmatches("ntfoo", &count, &array, 1);
    // The text matches as a prefix: "ntfoo" and "ntfoo2". Another test registering a name that
    // starts with "ntfoo" would change this count.
    EXPECT_EQ(count, 2);
    // The array of matches is the caller's to free.
    if (array) sysmem_freeptr(array);
    nametab_getmatches("zzzz", &count, &array, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
}

// Clearing forgets every entry of the process: its own suite (and process).
class NametabClearTest : public LoadingTest {};

TEST_F(NametabClearTest, ClearingTheHelpNameTableForgetsItWhileReadersGoOn) {
    atom of[] = {A("ntclear"), A("ntclearfile"), A("ntclearhelp")};
    kiv_objectfile(3, of);
    symbol *file = nullptr;
    // Held across all the clears below, to check at the end that a list already handed out
    // outlives its table entry.
    linklist *held = nametab_getfileentries("ntclearfile", &file);
    ASSERT_NE(held, nullptr);

    // Readers on another thread while the table is cleared and filled again:
    // each answer is either the whole entry or none, never a freed one.
    std::atomic<bool> stop{false};
    // Counted rather than asserted on the spot; the total is read once the reader has been joined.
    std::atomic<long> wrong{0};
    std::thread reader([&] {
        char buf[512], help[256];
        while (!stop.load()) {
            // A 0 is accepted, since the table may be empty at that moment. Only a hit with the
            // wrong text counts as an error.
            if (nametab_filename(buf, sym("ntclear")) && std::strcmp(buf, "ntclearfile") != 0) wrong++;
            if (nametab_gethelpname(help, sym("ntclear")) && std::strcmp(help, "ntclearhelp") != 0) wrong++;
            symbol *f = nametab_fileforhelpname(sym("ntclearhelp"));
            if (f && f != sym("ntclearfile")) wrong++;
            // Reading the size touches the list after the lookup has returned, when the other
            // thread may already have cleared the table.
            if (linklist *l = nametab_getfileentries("ntclearfile", nullptr)) linklist_getsize(l);
        }
    });
    for (int i = 0; i < 200; i++) {
        nametab_clear();
        kiv_objectfile(3, of);
    }
    // The loop ends with the entry registered again, so this last clear is what leaves the table
    // empty for the checks below.
    nametab_clear();
    // Must come before the join, or the reader would loop forever. The join in turn must come
    // before the locals it captured go away.
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);

    char buf[512];
    EXPECT_EQ(nametab_filename(buf, sym("ntclear")), 0);
    EXPECT_STREQ(buf, "ntclear");
    EXPECT_EQ(nametab_gethelpname(nullptr, sym("ntclear")), 0);
    EXPECT_EQ(nametab_fileforhelpname(sym("ntclearhelp")), nullptr);
    EXPECT_EQ(nametab_getfileentries("ntclearfile", nullptr), nullptr);
    long count = -1;
    symbol **array = nullptr;
    nametab_getmatches("ntclear", &count, &array, 1);
    // The count goes from -1 to 0: the search ran and found nothing, unlike a one-character text,
    // which leaves the count alone.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    // A list handed out before the clear is still readable.
    EXPECT_EQ(linklist_getsize(held), 1);
    nametab_clear();  // nothing to clear: no harm

    // Filled again afterwards, the table answers as before.
    kiv_objectfile(3, of);
    EXPECT_EQ(nametab_filename(buf, sym("ntclear")), 1);
    EXPECT_STREQ(buf, "ntclearfile");
}

TEST_F(LoadingTest, HelpCategoriesGatherTheHelpEntriesOfABox) {
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "addone 1")}));
    jbox *b = box(p, "a");
    ASSERT_NE(b, nullptr);
    long count = -1;
    symbol **array = nullptr;
    nametab_helpnames_collect(b, &count, nullptr, &array);
    // With no categories the count is still written, as 0, and no array is made.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
    // A category by class and the same by the box's first word: listed twice.
    kiv_classnamehelpcategory(sym("addone"), sym("hcA"));
    kiv_texthelpcategory(sym("addone"), sym("hcA"));
    kiv_texthelpcategory(sym("addone"), sym("hcEmpty"));  // no entries: adds nothing
    kiv_categoryhelp(sym("hcA"), sym("first"), sym("Adding"));
    nametab_helpnames_collect(b, &count, nullptr, &array);
    // "hcA" holds one entry but is reached twice, by the class and by the text's first word, and
    // duplicates are kept: 1 + 1 + 0 from "hcEmpty" = 2.
    ASSERT_EQ(count, 2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array[0], sym("Adding"));
    EXPECT_EQ(array[1], sym("Adding"));
    sysmem_freeptr(array);
}

TEST_F(LoadingTest, ReferenceNamesComeFromHelpNamesAndNamespaces) {
    atom a[] = {A("refoo~"), A("refoofile"), A("rebar")};
    kiv_objectfile(3, a);
    // The help names of the two "mc." classes are their own names without the prefix. Such a help
    // name does not replace the class name as reference name, whereas "refoo~" does give way to
    // "rebar".
    atom mc[] = {A("mc.refoo~"), A("mc.wrapper~"), A("refoo~")};
    kiv_objectfile(3, mc);
    atom other[] = {A("mc.reother~"), A("someother"), A("reother~")};
    kiv_objectfile(3, other);
    struct Case {
        const char *cls;
        const char *ref;
    };
    const Case cases[] = {{"reunknown", "reunknown"},  {"jpatcher", "patcher"},        {"refoo~", "rebar"},
                          {"mc.refoo~", "mc.refoo~"},  {"mc.reother~", "mc.reother~"}, {"nbl.qt.movie", "nbl.qt.movie"}};
    for (const Case &c : cases) EXPECT_EQ(classname_getrefpagename(sym(c.cls)), sym(c.ref)) << c.cls;
    EXPECT_STREQ(zom_operator_refname("dsp.zom", "cycle"), "zom_dsp_cycle");
    EXPECT_STREQ(zom_operator_refname("nbl.zom", "cycle"), "zom_nbl_cycle");
    // "box" leaves the operator name bare, while a class name that matches none of the special
    // cases gets the "common" form.
    EXPECT_STREQ(zom_operator_refname("box", "cycle"), "cycle");
    EXPECT_STREQ(zom_operator_refname("other", "cycle"), "zom_common_cycle");
}

// "refdoc": an object whose class has four methods to document, a help name
// and a reference page name of its own.
void refdoc_helpname(void *, char *buf) { std::snprintf(buf, 256, "refdochelp"); }
// The callee sees only a pointer, so the size is fixed here: a caller must pass at least 1024
// bytes, and 256 for the help name.
void refdoc_refpagename(void *, char *buf) { std::snprintf(buf, 1024, "refdocpage"); }
void refdoc_nothing(void *) {}

// Built and registered once, on the first call; later calls return the same record. The class has
// no constructor, so objects of it come straight from object_alloc.
class_record *refdoc_class() {
    static class_record *c = [] {
        class_record *k = class_new("refdoc", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        for (const char *m : {"m1", "m2", "m3", "m4"}) class_addmethod(k, as_method(&refdoc_nothing), m, 0);
        class_addmethod(k, as_method(&refdoc_helpname), "helpname", atomtype_cant, 0);
        class_addmethod(k, as_method(&refdoc_refpagename), "refpagename", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        // Puts the attribute on the method's own record, not on the class, which is where the
        // documentation queries look. The attribute's type follows the atom's tag.
        auto flag = [k](const char *m, const char *name, atom value) {
            void *mo = class_getmethod_object(k, gensym(m));
            symbol *type = value.tag == atomtype_sym ? gensym("symbol") : gensym("long");
            object_addattr(mo, attribute_new_atoms(name, type, 0, 1, &value));
        };
        atom one;
        atom_setlong(&one, 1);
        flag("m1", "undocumented", one);
        flag("m2", "snapshot", one);
        flag("m3", "undocumentedfor", A("refdochelp"));
        flag("m4", "groupreference", one);
        return k;
    }();
    return c;
}

TEST_F(LoadingTest, MethodRecordsSayWhetherTheyAreDocumented) {
    class_record *c = refdoc_class();
    void *obj = object_alloc(c);
    auto rec = [c](const char *m) { return class_getmethod_object(c, gensym(m)); };
    struct Case {
        const char *m;
        long flags;
        long undocumented;
    };
    // "m1" stays undocumented whatever the flags, while "m2", marked "snapshot", becomes
    // documented once 0x400 is set. "m3" is undocumented because the object's help name equals the
    // one in its attribute.
    const Case cases[] = {{"m1", 0, 1}, {"m1", 0x600, 1}, {"m2", 0, 1}, {"m2", 0x400, 0},
                          {"m3", 0, 1}, {"m4", 0, 0}};
    for (const Case &k : cases)
        EXPECT_EQ(object_refpage_method_is_undocumented(obj, rec(k.m), k.flags), k.undocumented) << k.m << k.flags;
    // Undocumented for a help name: only for an object of that help name.
    EXPECT_EQ(object_refpage_method_is_undocumented(nullptr, rec("m3"), 0), 0);
    // Answered from the method record alone, so no object is needed.
    EXPECT_EQ(object_refpage_method_is_groupreference(nullptr, rec("m4")), 1);
    EXPECT_EQ(object_refpage_method_is_groupreference(nullptr, rec("m1")), 0);

    char page[1024] = "untouched";
    object_refpagename_get(obj, page);
    EXPECT_STREQ(page, "refdocpage");
    jpatcher *p = load_text(patcher_file(""));
    // Filled again because the call above overwrote it; otherwise an untouched buffer could not be
    // recognised.
    std::snprintf(page, sizeof page, "untouched");
    object_refpagename_get(p, page);  // no such method: left alone
    EXPECT_STREQ(page, "untouched");
    EXPECT_EQ(object_refpage_get_class_info(obj, nullptr), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(sym("refdoc"), nullptr), nullptr);
    EXPECT_EQ(object_classinfo_get(obj), nullptr);

    void *provider = classinfo_provider_get();
    ASSERT_NE(provider, nullptr);
    // The provider is one shared object, so asking again gives the same pointer.
    EXPECT_EQ(classinfo_provider_get(), provider);
    EXPECT_EQ(object_classname(provider), sym("classinfo_provider"));
    kiv_invalidaterefcache();
    object_free(obj);
}

TEST_F(LoadingTest, DependenciesAreKeptOnceAndWrittenBack) {
    jpatcher *p = load_text(
        R"({"patcher":{"boxes":[],"dependencies":[{"name":"a.kivpat","type":"JSON"},{"name":"a.kivpat","type":"JSON"},)"
        R"(5,{"name":"pic.png","type":"PNG "},{"type":"JSON"}]}})");
    ASSERT_NE(p, nullptr);
    // Of five elements two remain: the repeated "a.kivpat", the bare number and the entry without
    // a name are dropped.
    EXPECT_EQ(dependencies_count(p), 2);
    // Empties the posts left by loading, so that the drained ones come from "dump".
    clear_posts();
    atom dump = A("dump");
    object_method_typed(p, sym("dependency"), 1, &dump, nullptr);
    auto posts = drain_posts();
    EXPECT_TRUE(has_post(posts, "patcher dependencies:"));
    EXPECT_TRUE(has_post(posts, "  a.kivpat (JSON)"));
    // The type is stored as "PNG " and posted without its trailing space.
    EXPECT_TRUE(has_post(posts, "  pic.png (PNG)"));

    dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    void *pd = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("patcher"), &pd), KIV_ERR_NONE);
    void *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(static_cast<dictionary *>(pd), sym("dependencies"), &arr), KIV_ERR_NONE);
    EXPECT_EQ(atomarray_getsize(static_cast<atomarray *>(arr)), 2);
    object_free(d);

    // A patcher without dependencies writes none.
    jpatcher *q = load_text(patcher_file(""));
    d = dictionary_new();
    jpatcher_appendtodictionary(q, d);
    // The old pointer led into the dictionary freed above, so it is reset before the next lookup.
    pd = nullptr;
    dictionary_getdictionary(d, sym("patcher"), &pd);
    EXPECT_FALSE(dictionary_hasentry(static_cast<dictionary *>(pd), sym("dependencies")));
    object_free(d);
}

TEST_F(LoadingTest, TheFileListNamesEachAbstractionOnce) {
    // Both files must exist before the load, because the boxes find their abstractions by name on
    // disk.
    paths.write(dir, "synth.kivpat", patcher_file("", {objbox_json("inner", "voice")}));
    paths.write(dir, "voice.kivpat", patcher_file(""));
    jpatcher *p = load_text(patcher_file("", {objbox_json("a", "synth"), objbox_json("b", "synth", 10, 60)}));
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    listfiles_collect(p, &lines);
    // "synth" is used twice and each copy holds a "voice", yet each file gets one line, the outer
    // abstraction before the one nested in it.
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests only the start of the line, so a result of 0 means the line
    // begins with this text.
    EXPECT_EQ(lines[0].rfind("Abstraction    synth.kivpat", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Abstraction    voice.kivpat", 0), 0u) << lines[1];
    EXPECT_NE(lines[0].find(paths.file(dir, "synth.kivpat")), std::string::npos) << lines[0];
}

TEST_F(LoadingTest, TheMessageBarKeepsOneEntryPerMessageAndFollowsOnlyHelpLinks) {
    KivDouble kiv;
    jpatcher *p = load_text(patcher_file(""));
    fixture_view(p, true);
    jpatcher_error_obtrusive(p, p, "first problem", nullptr, nullptr, nullptr);
    jpatcher_error_obtrusive(p, p, "first problem", nullptr, nullptr, nullptr);
    // The last atom is the link; the ones before it are joined with spaces into the message.
    atom args[] = {A("second"), A("problem"), A("kiv:quit")};
    object_method_typed(p, sym("errorwithlink"), 3, args, nullptr);
    ASSERT_NE(p->messagebar, nullptr);
    ASSERT_EQ(linklist_getsize(p->messagebar), 2);

    messagebar_dismiss(p);
    // Dismissing removes one entry, the oldest, so the second message is the one left.
    ASSERT_EQ(linklist_getsize(p->messagebar), 1);
    auto *entry = static_cast<dictionary *>(linklist_getindex(p->messagebar, 0));
    const char *message = nullptr, *link = nullptr;
    dictionary_getstring(entry, sym("message"), &message);
    dictionary_getstring(entry, sym("linktext"), &link);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(message, "second problem");
    EXPECT_STREQ(link, "kiv:quit");

    clear_posts();
    messagebar_linkclicked(p, link);
    // The "kiv:" prefix alone is not enough: "quit" is not passed on.
    EXPECT_TRUE(kiv.messages().empty());
    messagebar_linkclicked(p, "kiv:showdoc cycle 2");
    messagebar_linkclicked(p, "https://example.org");
    // Only the help link arrives, with its "kiv:" prefix removed; the web address sends no message
    // to kiv.
    EXPECT_EQ(kiv.messages(), std::vector<std::string>{"showdoc cycle 2"});
    messagebar_dismiss(p);
    // Dismissing the last entry leaves an empty list, not a null one.
    EXPECT_EQ(linklist_getsize(p->messagebar), 0);
}

}  // namespace
}  // namespace kiv::test
