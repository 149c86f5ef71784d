// Snippets on real views: the description a patcher gives of its boxes (name,
// objects, tags, description and the preview picture read back by OCR), the
// drop check by class namespace, and a snippet file dropped on a patcher
// window pasted at the drop point.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "browser/snippets.h"
#include "kiv/atom.h"
#include "kiv/collection.h"
#include "kiv/dictionary.h"
#include "files/filetypes_internal.h"
#include "kiv/filetypes.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "objects/control.h"
#include "patcher/model.h"
#include "platform/systemservices.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/patchercomponent.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// A missing key gives "<absent>", so a test can tell it from an entry holding an empty text. The
// value may be stored as a symbol or as a string object, and both read the same here; anything
// else gives "<other>".
std::string text_of(dictionary *d, const char *key) {
    atom a{};
    if (dictionary_getatom(d, S(key), &a) != KIV_ERR_NONE) return "<absent>";
    if (a.tag == atomtype_sym) return a.value.s->name;
    if (atomisstring(&a)) return string_getptr(static_cast<string *>(a.value.o));
    return "<other>";
}

// Gives an invalid image when the text is not base-64 or the bytes are not a PNG. The signature is
// compared first because loadFrom accepts other picture formats as well, and the size check before
// it keeps memcmp inside the block.
juce::Image decode_png(const std::string &b64) {
    juce::MemoryOutputStream out;
    if (!juce::Base64::convertFromBase64(out, juce::String(b64))) return {};
    juce::MemoryBlock bytes = out.getMemoryBlock();
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (bytes.getSize() < 8 || std::memcmp(bytes.getData(), sig, 8) != 0) return {};
    return juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize());
}

uint32_t ksnp_type() { return symbol_tofourcc(gensym("kSnp")); }

// The box is always 130 by 22, which is where sizes such as "130 x 22" in the tests come from. The
// id and text go into the JSON unescaped, so they must not hold quotes or backslashes.
std::string message_box(const char *id, double x, double y, const char *text) {
    return std::string(R"({"box":{"kivclass":"message","id":")") + id + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + R"(,130,22],"fontname":"Liberation Sans","fontsize":14,"text":")" +
           text + R"("}})";
}

// Like message_box, but 80 by 22 and with the class taken from the first word of the text: "print
// a" is counted as print.
std::string object_box(const char *id, double x, double y, const char *text) {
    return std::string(R"({"box":{"kivclass":"newobj","id":")") + id + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) + R"(,80,22],"text":")" + text + R"("}})";
}

// A snippet file: a patcher with a snippet description of the given type ("" none).
std::string snippet_file(const char *type, const std::vector<std::string> &boxes = {}) {
    // With type "kolt" this gives "snippetinfo":{"name":"riff","type":"kolt"}. An empty type
    // leaves the key out altogether instead of writing an empty value.
    std::string info = std::string(R"("snippetinfo":{"name":"riff")") +
                       (type[0] ? std::string(R"(,"type":")") + type + "\"" : "") + "}";
    return patcher_text(info, boxes);
}

class SnippetsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static std::once_flag once;
        // SetUp runs for each test, but the control classes are set up just once in the process.
        std::call_once(once, [] { control_objects_init(); });
        platform_services_install();  // the PNG pictures' base-64 text
        snippets_install();
    }
    void TearDown() override {
        // A patcher that is already gone is skipped, so none is freed twice. This runs before the
        // base class takes down what it set up.
        for (jpatcher *p : loaded)
            if (object_is_valid(p)) object_free(p);
        ViewTest::TearDown();
    }
    // A patcher read from a file of that name in the temporary folder.
    jpatcher *load_file(const char *name, const std::string &text) {
        // The text is both written to disk and handed over as the buffer to load, so the patcher
        // has a real file behind its name. A failed load returns null and is not recorded for
        // TearDown.
        paths.write(paths.default_path(), name, text);
        auto *p = static_cast<jpatcher *>(
            jpatcher_load_frombuffer(name, paths.default_path(), text.c_str(), long(text.size()), 0, nullptr));
        if (p) loaded.push_back(p);
        return p;
    }
    t_patcherview *shown(jpatcher *p, int w = 500, int h = 300) {
        // The view is opened with a single argument, an empty symbol, and its canvas gets a fixed
        // size.
        atom none;
        atom_setsym(&none, S(""));
        t_patcherview *v = view(p, {none});
        made.push_back(v);
        v->canvas->setSize(w, h);
        return v;
    }
    // Fills the given dictionary in place, or a new one, and returns it; the caller frees it. The
    // null count and atoms ask for all the boxes, while a test that wants only some sends
    // getsnippetinfo itself.
    dictionary *describe(jpatcher *p, void *v, dictionary *info = nullptr) {
        if (!info) info = dictionary_new();
        object_method(p, S("getsnippetinfo"), v, info, nullptr, nullptr);
        return info;
    }
    // The drop check for a snippet file dragged by name over the patcher.
    bool accepted(jpatcher *p, const char *file) {
        t_jdrag *d = jdrag_reset();
        // The file goes in by bare name with the role "snippetfile", so a test has to write it to
        // the default path beforehand for it to be found.
        jdrag_additem(d, jdrag_newfiledrag(S(file), S("snippetfile")), 0);
        return snippet_dropcheck(p, d);
    }
    TempFolder paths;
    // Holds what load_file made; patchers from the fixture's own load() are not listed here.
    std::vector<jpatcher *> loaded;
};

TEST_F(SnippetsTest, APatcherWithoutBoxesIsAnUntitledSnippetWithTheDefaultPicture) {
    NEED_DISPLAY();
    jpatcher *p = load_file("riffs.kivpat", patcher_text("", {}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = shown(p);
    dictionary *info = describe(p, v);
    EXPECT_EQ(text_of(info, "name"), "Untitled Snippet (from riffs.kivpat)");
    EXPECT_EQ(text_of(info, "objects"), "");
    EXPECT_EQ(text_of(info, "tags"), "");
    EXPECT_EQ(text_of(info, "type"), "<absent>");
    EXPECT_EQ(text_of(info, "description"), "0 x 0, containing 0 objects");
    const std::string image = text_of(info, "image");
    // Compared inside EXPECT_TRUE so that a failure does not print two base-64 texts of over ten
    // thousand characters.
    EXPECT_TRUE(image == snippet_default_image());
    EXPECT_EQ(image.size(), 10604u);
    juce::Image picture = decode_png(image);
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getWidth(), 256);
    EXPECT_EQ(picture.getHeight(), 256);
    object_free(info);
}

TEST_F(SnippetsTest, ObjectsNameEachClassOnceAndGivenEntriesAreKept) {
    NEED_DISPLAY();
    // A patcher file lists its boxes front first: stacked from the back they
    // are print a, print b, trigger b b.
    jpatcher *p = load_file("three.kivpat", patcher_text("", {object_box("c", 20, 80, "trigger b b"),
                                                                object_box("b", 120, 20, "print b"),
                                                                object_box("a", 20, 20, "print a")}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = shown(p);
    dictionary *info = dictionary_new();
    // Of these three entries only the name survives the call. The objects and the image are worked
    // out from the boxes again, whatever was there.
    dictionary_appendstring(info, S("name"), "Mine");
    dictionary_appendstring(info, S("objects"), "stale");
    dictionary_appendstring(info, S("image"), "stale");
    describe(p, v, info);
    EXPECT_EQ(text_of(info, "name"), "Mine");
    EXPECT_EQ(text_of(info, "objects"), "print, trigger");
    // The size is that of the rectangle around all boxes: x runs from 20 to 120 + 80 = 200, so 180
    // wide, and y from 20 to 80 + 22 = 102, so 82 high.
    EXPECT_EQ(text_of(info, "description"), "180 x 82, containing 3 objects");
    EXPECT_NE(text_of(info, "image"), "stale");
    EXPECT_TRUE(text_of(info, "image") != snippet_default_image()) << "no picture of the boxes";
    // Only the boxes asked about.
    jbox *one = box(p, "c");
    atom a;
    atom_setobj(&a, one);
    // Taken out so that the check below can pass only on a description written by the second call.
    dictionary_deleteentry(info, S("description"));
    // Method arguments travel as pointers, so the count of 1 is cast to one, followed by the
    // address of the single atom naming the box.
    object_method(p, S("getsnippetinfo"), v, info, reinterpret_cast<void *>(intptr_t(1)), &a);
    EXPECT_EQ(text_of(info, "objects"), "trigger");
    EXPECT_EQ(text_of(info, "description"), "80 x 22, containing 1 object");
    object_free(info);
}

TEST_F(SnippetsTest, ThePreviewShowsTheBoxes) {
    NEED_DISPLAY();
    jpatcher *p = load_file("hello.kivpat", patcher_text("", {message_box("m", 30, 40, "hello snippet")}));
    ASSERT_NE(p, nullptr);
    t_patcherview *v = shown(p);
    dictionary *info = describe(p, v);
    EXPECT_EQ(text_of(info, "objects"), "message");
    juce::Image picture = decode_png(text_of(info, "image"));
    ASSERT_TRUE(picture.isValid());
    // Reading the text back proves that the picture shows the box's content, which a check of its
    // size alone would not.
    const std::string read = ocr(picture);
    EXPECT_TRUE(ocr_contains(read, "hello snippet")) << read;
    object_free(info);
}

TEST_F(SnippetsTest, AWrittenSnippetPatcherDescribesItsBoxesAnew) {
    NEED_DISPLAY();
    jpatcher *p = load_file("riff.kivsnip", patcher_text(R"("snippetinfo":{"name":"riff","objects":"stale","tags":"mine"})",
                                                        {message_box("m", 10, 10, "hi")}));
    ASSERT_NE(p, nullptr);
    shown(p);
    dictionary *w = dictionary_new();
    jpatcher_appendtodictionary(p, w);
    // Both are found inside the written dictionary, so they are read before w is freed and are not
    // freed on their own.
    void *pd = nullptr, *info = nullptr;
    ASSERT_EQ(dictionary_getdictionary(w, S("patcher"), &pd), 0);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(pd), S("snippetinfo"), &info), 0);
    auto *d = static_cast<dictionary *>(info);
    EXPECT_EQ(text_of(d, "name"), "riff");
    // The stale list from the file is replaced on writing, while the name and tags given there are
    // kept and the missing description is added.
    EXPECT_EQ(text_of(d, "objects"), "message");
    EXPECT_EQ(text_of(d, "tags"), "mine");
    EXPECT_EQ(text_of(d, "description"), "130 x 22, containing 1 object");
    object_free(w);

    // A class namespace the snippet types do not know is reported; the rest is written.
    clear_posts();
    object_attr_setsym(p, S("classnamespace"), S("odd.space"));
    // No view is passed this time, and the objects are still listed from the patcher's boxes.
    dictionary *again = describe(p, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "unknown class name space odd.space", POSTKIND_ERROR));
    EXPECT_EQ(text_of(again, "objects"), "message");
    object_free(again);
}

TEST_F(SnippetsTest, SnippetsAreTakenByTheKindOfPatcher) {
    paths.write(paths.default_path(), "nimbal.kivsnip", snippet_file("zomnimbal"));
    paths.write(paths.default_path(), "audio.kivsnip", snippet_file("zomaudio"));
    paths.write(paths.default_path(), "kolt.kivsnip", snippet_file("kolt"));
    paths.write(paths.default_path(), "plain.kivsnip", snippet_file(""));
    paths.write(paths.default_path(), "bare.kivsnip", patcher_text("", {}));
    // JSON cut off in the middle, so the file exists but cannot be parsed.
    paths.write(paths.default_path(), "broken.kivsnip", "{\"patcher\":");
    jpatcher *dsp = load_file("dsp.kivpat", patcher_text("", {}));
    jpatcher *plain = load_file("box.kivpat", patcher_text("", {}));
    ASSERT_NE(dsp, nullptr);
    ASSERT_NE(plain, nullptr);
    // Only this patcher gets a namespace of its own; the other keeps the one it was loaded with.
    object_attr_setsym(dsp, S("classnamespace"), S("dsp.zom"));
    // A snippet without a type is taken by the ordinary patcher and refused by the dsp.zom one,
    // and "zomaudio" the other way round. A file with no snippetinfo, a broken file and a missing
    // one are all refused. The audio file is asked about twice in a row with opposite answers, so
    // an answer remembered by file name alone would fail here.
    struct Case {
        jpatcher *patcher;
        const char *file;
        bool taken;
    } cases[] = {
        {dsp, "nimbal.kivsnip", false}, {plain, "nimbal.kivsnip", false}, {plain, "kolt.kivsnip", true},
        {dsp, "audio.kivsnip", true},   {plain, "audio.kivsnip", false},  {dsp, "plain.kivsnip", false},
        {plain, "plain.kivsnip", true},   {plain, "bare.kivsnip", false},   {plain, "broken.kivsnip", false},
        {plain, "nosuch.kivsnip", false},
    };
    for (const Case &c : cases) EXPECT_EQ(accepted(c.patcher, c.file), c.taken) << c.file;

    // The same snippet over the same patcher is answered without reading it again.
    ASSERT_TRUE(accepted(plain, "kolt.kivsnip"));
    // The new type is one this patcher refuses, so the true that follows can only be the
    // remembered answer. Only the latest answer is kept: asking about nimbal replaces it, and the
    // next question about kolt reads the changed file.
    paths.write(paths.default_path(), "kolt.kivsnip", snippet_file("zomaudio"));
    EXPECT_TRUE(accepted(plain, "kolt.kivsnip"));
    EXPECT_FALSE(accepted(plain, "nimbal.kivsnip"));  // another name: read
    EXPECT_FALSE(accepted(plain, "kolt.kivsnip"));    // read anew: now refused
}

TEST_F(SnippetsTest, ADroppedSnippetIsPastedAtTheDropPoint) {
    NEED_DISPLAY();
    paths.write(paths.default_path(), "riff.kivsnip",
                snippet_file("", {message_box("m", 50, 70, "hello snippet")}));
    // The full path, as a drop from the desktop delivers it.
    const std::string file = paths.file(paths.default_path(), "riff.kivsnip");
    jpatcher *p = load(patcher_text("", {}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 0);

    // Dropped from the desktop onto the canvas: the file's kind gives the
    // role, the snippet service accepts it and pastes it.
    symbol *role = nullptr;
    ASSERT_EQ(filekind_getkind(file.c_str(), ksnp_type(), &role), 0);
    ASSERT_EQ(role, S("snippetfile"));
    kiv::views::PatcherComponent *c = canvas(v);
    // JUCE hands drag positions over in the component's own coordinates, so the canvas point 200,
    // 120 is converted first.
    const juce::Point<int> at = c->canvasToOwnPoint(200, 120);
    const juce::StringArray dropped{juce::String(file)};
    // The three calls follow the order of a real file drag: the component is asked for interest,
    // then entered, then given the files.
    ASSERT_TRUE(c->isInterestedInFileDrag(dropped));
    c->fileDragEnter(dropped, at.x, at.y);
    c->filesDropped(dropped, at.x, at.y);

    ASSERT_EQ(linklist_getsize(p->boxes), 1);
    auto *pasted = static_cast<jbox *>(linklist_getindex(p->boxes, 0));
    rect r{};
    jbox_get_patching_rect(pasted, &r);
    // The box's place in the file, 50, 70, does not matter. Its corner lands 10 left of and above
    // the drop point: 200 - 10 = 190 and 120 - 10 = 110.
    EXPECT_EQ(r.x, 190);
    EXPECT_EQ(r.y, 110);
    juce::Image drawn = snapshot(*canvas(v));
    // The cut starts at the pasted box's corner and is a little larger than its 130 by 22, so text
    // elsewhere cannot satisfy the check.
    const std::string read = ocr(drawn.getClippedImage({190, 110, 160, 30}));
    EXPECT_TRUE(ocr_contains(read, "hello snippet")) << read;
    // One undo step takes it away.
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(linklist_getsize(p->boxes), 0);
}

TEST_F(SnippetsTest, PastingNeedsAPathAndUrlsAreNeverSnippets) {
    jpatcher *p = load(patcher_text("", {}));
    paths.write(paths.default_path(), "riff.kivsnip", snippet_file("", {message_box("m", 0, 0, "x")}));
    t_jdrag *d = jdrag_reset();
    // The file does exist in the default path, so it is the missing folder in the name that keeps
    // anything from being pasted.
    snippet_paste(p, d, nullptr, "riff.kivsnip");  // a bare name: no path
    snippet_paste(p, d, nullptr, nullptr);
    EXPECT_EQ(linklist_getsize(p->boxes), 0);
    // Filled beforehand so the test can see that a refused URL leaves the caller's buffer
    // untouched.
    char out[16] = "unchanged";
    EXPECT_FALSE(snippet_urlcheck(p, d, 0, out));
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(snippet_idforfolder(paths.default_path()), nullptr);
}

TEST_F(SnippetsTest, TheSearchInterfaceReadsDescriptionsOfFiles) {
    paths.write(paths.default_path(), "plainpatch.kivpat", patcher_text(R"("rect":[1,2,3,4])", {}));
    paths.write(paths.default_path(), "described.kivsnip", snippet_file("kolt"));
    // Here snippetinfo is an array where a dictionary would be usual.
    paths.write(paths.default_path(), "odd.kivsnip", R"({"patcher":{"snippetinfo":[1,2]}})");
    auto *plain = static_cast<dictionary *>(unibrowser_search_getsnippetdictionary("plainpatch.kivpat"));
    ASSERT_NE(plain, nullptr);
    // With no snippetinfo in the file, the patcher's own entries come back, recognised by its
    // "rect".
    EXPECT_TRUE(dictionary_hasentry(plain, S("rect")));
    // Asked again, the same entry (nothing read again, nothing leaked).
    EXPECT_EQ(unibrowser_search_getsnippetdictionary("plainpatch.kivpat"), plain);
    // A file whose snippetinfo is a dictionary gives null from this call, the same answer as a
    // missing file or a null name.
    EXPECT_EQ(unibrowser_search_getsnippetdictionary("described.kivsnip"), nullptr);
    void *odd = unibrowser_search_getsnippetdictionary("odd.kivsnip");
    ASSERT_NE(odd, nullptr);
    // The entry is handed back as it was stored, so a caller must check the class before using the
    // result as a dictionary.
    EXPECT_TRUE(object_classname(odd) == S("atomarray"));
    EXPECT_EQ(unibrowser_search_getsnippetdictionary("nosuch.kivsnip"), nullptr);
    EXPECT_EQ(unibrowser_search_getsnippetdictionary(nullptr), nullptr);
}

}  // namespace
}  // namespace kiv::test
