// Tests of reading and writing XML documents: the parse into nodes (entities,
// declarations, instructions, errors), the writer's layout and escaping and its
// well-formed forms of CDATA and comments, round trips, files through a
// temporary file, and printing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "data/xmltree.h"
#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/sysmem_internal.h"
#include "kiv/kiv.h"
#include "kiv/sysfile.h"
#include "kiv/xmltree.h"
#include "os/os.h"
#include "support/tempfolder.h"
#include "support/support.h"
#include "support/allocfail.h"

namespace {

// gensym gives one symbol for each distinct string, so the tests compare names, kinds and
// encodings as pointers with EXPECT_EQ.
symbol *S(const char *s) { return gensym(s); }

// Each test gets an empty document and an empty list of posts. A test that makes further documents
// frees them itself; the fixture frees only doc.
class XmlIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class has to be registered before the first document can be made from it.
        kiv::xmltree_classinit();
        doc = xmltree_document_new(nullptr, 0, nullptr);
        ASSERT_NE(doc, nullptr);
        // Posts are collected globally, so they are cleared here; otherwise a test that counts
        // them would see those of the test before.
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // TearDown also runs when the ASSERT in SetUp has failed, and doc is null then.
        if (doc) object_free(doc);
        // A test may install its own save dialog; the reset keeps it from answering in the tests
        // that follow.
        kiv::xmltree_hooks_reset();
        kiv::test::clear_posts();
    }

    // Reads the text into d, or into the fixture's document when d is null, and answers the
    // reader's result: 0 for success, a negative number for failure. The length goes along with
    // the pointer, so the reader is told where the text ends.
    long parse(const std::string &text, xmltree_document *d = nullptr) {
        return xmltree_document_readbuffer(d ? d : doc, text.data(), int32_t(text.size()));
    }

    // The document as the writer lays it out, through a memory file.
    static std::string written(xmltree_document *d) {
        // The handle starts empty and the growable file enlarges it as the writer goes. The bytes
        // are copied out after the file is closed and before the handle is freed, and the copy
        // goes by the handle's length, not by a terminating zero.
        sysmem_handle *h = sysmem_newhandle(0);
        sysfile *f = nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns a string.
        EXPECT_EQ(sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f), 0);
        EXPECT_EQ(xmltree_document_writefile(d, f), 0);
        sysfile_close(f);
        std::string out(h->data, size_t(h->length));
        sysmem_freehandle(h);
        return out;
    }

    // The parsed text of the first text node under the root element.
    std::string root_text() {
        // The last child is taken as the root, so a node in front of the root element would do no
        // harm. Only the first child of the root is looked at: a test that compares this with the
        // whole text also shows that the text was not split over several nodes.
        xmltree_node *root = doc->node.lastchild;
        if (!root || !root->firstchild || root->firstchild->kind != S("text")) return "<no text>";
        auto *t = reinterpret_cast<xmltree_charnode *>(root->firstchild);
        return std::string(t->text, size_t(t->length));
    }

    xmltree_document *doc = nullptr;
};

// ---- parsing ------------------------------------------------------------------------------------

TEST_F(XmlIoTest, ParseBuildsElementsAttributesAndText) {
    ASSERT_EQ(parse("<root a=\"1\" b='two'>\n\t<child>hello</child>\n\t<!--note-->\n\t<![CDATA[<raw>]]>\n</root>"), 0);
    xmltree_node *root = doc->node.firstchild;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, S("root"));
    EXPECT_EQ(doc->node.lastchild, root);  // character data outside the root is dropped
    xmltree_attribute *a = xmltree_element_getattributenode(root, S("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->specified, 1);
    // The value is kept as the text it was read as, even when it looks like a number; single and
    // double quotes around it make no difference.
    EXPECT_EQ(a->node.valuekind, XMLTREE_VALUE_TEXT);
    EXPECT_STREQ(a->node.value_text, "1");
    EXPECT_EQ(xmltree_element_getattribute_sym(root, S("b")), S("two"));

    // Whitespace between elements makes text nodes of its own.
    std::vector<std::string> kinds;
    // The children in order are "\n\t", child, "\n\t", the comment, "\n\t", the CDATA section and
    // "\n", which makes seven nodes.
    for (xmltree_node *c = root->firstchild; c; c = c->nextsibling) kinds.push_back(c->kind->name);
    EXPECT_EQ(kinds, (std::vector<std::string>{"text", "element", "text", "comment", "text", "cdata", "text"}));
    xmltree_node *child = root->firstchild->nextsibling;
    EXPECT_STREQ(reinterpret_cast<xmltree_charnode *>(child->firstchild)->text, "hello");
    // Four steps from child: text, comment, text, CDATA section.
    xmltree_node *cdata = child->nextsibling->nextsibling->nextsibling->nextsibling;
    EXPECT_STREQ(reinterpret_cast<xmltree_charnode *>(cdata)->text, "<raw>");
    // After a complete parse the cursor is back at the document's own node and the depth is 0, so
    // a further parse adds at the top level again.
    EXPECT_EQ(doc->cursor, &doc->node);
    EXPECT_EQ(doc->depth, 0);
    EXPECT_EQ(cdata->ownerdocument, &doc->node);
}

TEST_F(XmlIoTest, ReferencesAndInternalEntitiesAreExpandedAndExternalOnesRefused) {
    // The five references and characters arrive as separate items for the parser, yet must end up
    // joined in one text node; &#65; is the letter A.
    ASSERT_EQ(parse("<r>&amp;&lt;&#65;&gt;&quot;</r>"), 0);
    EXPECT_EQ(root_text(), "&<A>\"");

    // An internal entity declared in the document type stands for its text.
    xmltree_node_removeallchildren(&doc->node);
    // The reader adds to what the document holds, so the children of the previous case are removed
    // before each parse here.
    ASSERT_EQ(parse("<!DOCTYPE r [<!ENTITY e \"EXPANDED\">]><r>a&e;b</r>"), 0);
    EXPECT_EQ(root_text(), "aEXPANDEDb");
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // ... and for the elements its text holds (a valid standalone document
    // of the conformance suite's kind).
    for (const char *value : {"<foo/>", "&#60;foo></foo>"}) {
        SCOPED_TRACE(value);
        xmltree_node_removeallchildren(&doc->node);
        ASSERT_EQ(parse(std::string("<!DOCTYPE doc [\n<!ELEMENT doc (foo)>\n<!ELEMENT foo (#PCDATA)>\n"
                                    "<!ENTITY e \"") +
                        value + "\">\n]>\n<doc>&e;</doc>\n"),
                  0);
        xmltree_node *root = doc->node.lastchild;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->name, S("doc"));
        ASSERT_NE(root->firstchild, nullptr);
        EXPECT_EQ(root->firstchild->kind, S("element"));
        EXPECT_EQ(root->firstchild->name, S("foo"));
        EXPECT_TRUE(kiv::test::drain_posts().empty());
    }

    // An external entity is never fetched: the document is refused.
    xmltree_node_removeallchildren(&doc->node);
    // The entity is declared without harm; it is the reference &x; in the content that makes the
    // whole parse fail, and with a post rather than silently.
    EXPECT_EQ(parse("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>a&x;b</r>"), -1);
    EXPECT_FALSE(kiv::test::drain_posts().empty());

    // Entities that multiply their text without bound stop at the parser's limit.
    xmltree_node_removeallchildren(&doc->node);
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one below, so &l9; stands for ten to the ninth copies of
    // l0, while the input itself stays small. The parse must give up instead of using up memory
    // and time.
    for (int i = 1; i <= 9; i++)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" +
                  [&] {
                      std::string ten;
                      for (int k = 0; k < 10; k++) ten += "&l" + std::to_string(i - 1) + ";";
                      return ten;
                  }() +
                  "\">";
    laughs += "]><r>&l9;</r>";
    EXPECT_EQ(parse(laughs), -1);
    EXPECT_FALSE(kiv::test::drain_posts().empty());
}

TEST_F(XmlIoTest, AttributeValuesWithTabsAndLineEndsSurviveARoundTrip) {
    // The white space is given as character references because an XML parser turns a literal tab
    // or line end in an attribute value into a space. Only a reference brings the character itself
    // into the value.
    ASSERT_EQ(parse("<r a=\"one&#9;two&#10;three&#13;four\"/>"), 0);
    xmltree_node *root = doc->node.firstchild;
    ASSERT_NE(root, nullptr);
    xmltree_attribute *a = xmltree_element_getattributenode(root, S("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->node.value_text, "one\ttwo\nthree\rfour");
    std::string text = written(doc);
    // For the same reason the writer must put the references back. Written as plain characters,
    // all three would come back as spaces and the second parse below would give another value.
    EXPECT_NE(text.find("one&#9;two&#10;three&#13;four"), std::string::npos) << text;
    xmltree_node_removeallchildren(&doc->node);
    ASSERT_EQ(parse(text), 0);
    a = xmltree_element_getattributenode(doc->node.firstchild, S("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->node.value_text, "one\ttwo\nthree\rfour");
}

TEST_F(XmlIoTest, LongRunsOfCharacterDataAreKeptWhole) {
    std::string big(20000, 'x');
    // One different character in the run makes a shifted or misplaced piece visible, which a run
    // of equal letters would hide.
    big[4095] = 'Y';
    ASSERT_EQ(parse("<r>" + big + "</r>"), 0);
    EXPECT_EQ(root_text(), big);
    // However many pieces the parser hands over, adjoining character data is joined, so the first
    // child is also the last.
    EXPECT_EQ(doc->node.firstchild->firstchild, doc->node.firstchild->lastchild);  // one text node
}

TEST_F(XmlIoTest, ParseErrorPostsOffsetReasonAndLine) {
    // Offset 14 counts from 0: "<a>" and its line end take 0 to 3, the line with <b> takes 4 to 9,
    // two spaces 10 and 11, "</" 12 and 13, and the name a is at 14. The second post shows the
    // text from that offset to the end of the line, which gives "a>" and not the whole third line.
    ASSERT_EQ(parse("<a>\n  <b>\n  </a>\n"), -1);
    std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(posts[0].text, "xmltree_document: error reading buffer at byte offset 14 / mismatched tag");
    EXPECT_EQ(posts[1].kind, POSTKIND_ERROR);
    EXPECT_EQ(posts[1].text, "line (3): a>");  // the offset is that of the name
    // What was made before the error stays.
    ASSERT_NE(doc->node.firstchild, nullptr);
    EXPECT_EQ(doc->node.firstchild->name, S("a"));
    // Both elements were still open when the parse stopped, yet the cursor goes back to the
    // document; otherwise the next parse would add its nodes inside <b>.
    EXPECT_EQ(doc->cursor, &doc->node);

    // The failing line is shown up to 255 bytes.
    xmltree_node_removeallchildren(&doc->node);
    // The shown text starts at the name b, so the 255 bytes are "b>" and 253 of the 400 letters.
    std::string longline = "<a>\n</b>" + std::string(400, 'z');
    ASSERT_EQ(parse(longline), -1);
    posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].text, "line (2): b>" + std::string(253, 'z'));
}

TEST_F(XmlIoTest, DeclarationsAndProcessingInstructions) {
    // The document keeps one processing instruction, not a list: the second replaces the first,
    // and only the second is written. The writer also adds standalone="yes", which the source does
    // not have.
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"utf-8\"?><?first one?><?second two?><r/>"), 0);
    EXPECT_EQ(doc->header, 1);
    EXPECT_EQ(doc->encoding, S("utf-8"));
    EXPECT_EQ(doc->pitarget, S("second"));
    EXPECT_EQ(written(doc),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n<?second two?>\n\n<r />\n");

    // Capitals: read (the parser knows the encoding) but no header is written.
    xmltree_document *caps = xmltree_document_new(nullptr, 0, nullptr);
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", caps), 0);
    EXPECT_EQ(caps->header, 0);
    EXPECT_EQ(written(caps), "<r />\n");
    // The header can be asked for afterwards, and then it is written although the parse had set
    // none.
    xmltree_document_createheader(caps, S("utf-8"));
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(written(caps).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u);
    object_free(caps);

    // An encoding the parser does not know fails with its error text.
    xmltree_document *odd = xmltree_document_new(nullptr, 0, nullptr);
    // Cleared so that posts[0] is sure to come from the parse that follows.
    kiv::test::clear_posts();
    EXPECT_EQ(parse("<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><r/>", odd), -1);
    std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts[0].text.find("unknown encoding"), std::string::npos) << posts[0].text;
    object_free(odd);
}

TEST_F(XmlIoTest, ReadBufferAddsToWhatTheDocumentHolds) {
    // The two elements become siblings at the top level, because each call starts from the
    // document's node. Reading a file by name works differently and replaces the content.
    ASSERT_EQ(parse("<one/>"), 0);
    ASSERT_EQ(parse("<two/>"), 0);
    EXPECT_EQ(doc->node.firstchild->name, S("one"));
    EXPECT_EQ(doc->node.lastchild->name, S("two"));
    // A null buffer is refused even though a length is given with it.
    EXPECT_EQ(xmltree_document_readbuffer(doc, nullptr, 3), -1);
}

// ---- writing --------------------------------------------------------------------------------------

TEST_F(XmlIoTest, WriterLayoutWithTabsAndShortEmptyElements) {
    // The source is indented unevenly on purpose. The writer takes its tabs from the depth of the
    // node and not from the source: text that is only white space gives no line, "text" loses the
    // spaces around it, and <c></c> and <a/> both come out in the short form.
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<root>\n"
                    "      <a x=\"1\"/>\n"
                    "   <b>\n"
                    "  text\n"
                    "     <c></c>\n"
                    "   </b>\n"
                    "</root>\n"),
              0);
    EXPECT_EQ(written(doc),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
              "\n"
              "<root>\n"
              "\t<a x=\"1\" />\n"
              "\t<b>\n"
              "\t\ttext\n"
              "\t\t<c />\n"
              "\t</b>\n"
              "</root>\n");
}

TEST_F(XmlIoTest, TextLinesAndEscaping) {
    // Each line of a text node is trimmed and put on a line of its own, and empty lines are
    // dropped. So "  one  \r\n   two\t " gives the two lines "one" and "two". Double quotes are
    // escaped in text as well as in attribute values, apostrophes in neither, and CDATA is left as
    // it is. An element holding only spaces still has a child, so it gets an opening and a closing
    // tag instead of the short form.
    struct Case {
        const char *xml;
        const char *expected;
    } cases[] = {
        {"<r>a\n\nb</r>", "<r>\n\ta\n\tb\n</r>\n"},
        {"<r>  one  \r\n   two\t </r>", "<r>\n\tone\n\ttwo\n</r>\n"},
        {"<r>&amp; &lt; &gt; &quot; '</r>", "<r>\n\t&amp; &lt; &gt; &quot; '\n</r>\n"},
        {"<r v=\"a&amp;b&lt;&quot;'\"/>", "<r v=\"a&amp;b&lt;&quot;'\" />\n"},
        {"<r><![CDATA[a < b & c]]></r>", "<r>\n\t<![CDATA[a < b & c]]>\n</r>\n"},
        {"<r>   </r>", "<r>\n</r>\n"},
    };
    for (const Case &c : cases) {
        xmltree_document *d = xmltree_document_new(nullptr, 0, nullptr);
        ASSERT_EQ(parse(c.xml, d), 0) << c.xml;
        EXPECT_EQ(written(d), c.expected) << c.xml;
        object_free(d);
    }

    // The length goes in and comes out through the same variable: 9 characters in, 24 out, since
    // the quote grows to 6, the ampersand to 5 and each angle bracket to 4. The caller owns the
    // new text and frees it.
    long len = 9;
    char *esc = xmltree_escapetext("a\"&<>'bc!", &len);
    ASSERT_NE(esc, nullptr);
    EXPECT_STREQ(esc, "a&quot;&amp;&lt;&gt;'bc!");
    EXPECT_EQ(len, long(std::strlen(esc)));
    sysmem_freeptr(esc);
    len = 3;
    // Null here means that nothing had to be escaped, not that something failed: the caller goes
    // on using its own text, and the length is unchanged.
    EXPECT_EQ(xmltree_escapetext("abc", &len), nullptr);
    EXPECT_EQ(len, 3);
}

TEST_F(XmlIoTest, CdataAndCommentsStayWellFormed) {
    xmltree_element *r = xmltree_document_createelement(doc, S("r"));
    xmltree_node_appendchild(&doc->node, r);
    // "]]>" would end a CDATA section early, so the writer closes the section between "]]" and ">"
    // and opens another. "x]]>y]]>" holds it twice and so becomes three sections: "x]]", ">y]]"
    // and ">".
    xmltree_node_appendchild(r, &xmltree_document_createcdatasection(doc, "x]]>y]]>")->node);
    // XML allows neither "--" inside a comment nor "-" at its end. A space goes between adjoining
    // hyphens and after a last one, so unlike CDATA a comment of this kind does not read back as
    // the same text.
    xmltree_node_appendchild(r, &xmltree_document_createcomment(doc, "a--b---c-")->node);
    std::string out = written(doc);
    EXPECT_EQ(out,
              "<r>\n"
              "\t<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]>\n"
              "\t<!--a- -b- - -c- -->\n"
              "</r>\n");

    // Read back, the CDATA sections give the same text.
    xmltree_document *back = xmltree_document_new(nullptr, 0, nullptr);
    ASSERT_EQ(parse(out, back), 0);
    std::string cdata;
    // The text is spread over the sections the writer made, so it has to be put together again
    // from all the CDATA children.
    for (xmltree_node *c = back->node.firstchild->firstchild; c; c = c->nextsibling)
        if (c->kind == S("cdata")) cdata += reinterpret_cast<xmltree_charnode *>(c)->text;
    EXPECT_EQ(cdata, "x]]>y]]>");
    object_free(back);
}

TEST_F(XmlIoTest, LongAttributeValuesAreWrittenWhole) {
    // The value is far longer than a usual line, and must come out neither cut nor broken over
    // lines.
    std::string value(10000, 'v');
    ASSERT_EQ(parse("<r long=\"" + value + "\"/>"), 0);
    EXPECT_EQ(written(doc), "<r long=\"" + value + "\" />\n");
}

TEST_F(XmlIoTest, RoundTripOfADocument) {
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<?style sheet?>\n"
        "<library name=\"Main &amp; Co\" count=\"2\">\n"
        "  <!-- the catalogue -->\n"
        "  <book id=\"1\">\n"
        "    <title>A &lt;first&gt; book</title>\n"
        "    <tags/>\n"
        "  </book>\n"
        "  <book id=\"2\"><title>Second</title><![CDATA[if (a < b) return;]]></book>\n"
        "</library>\n";
    ASSERT_EQ(parse(source), 0);
    std::string first = written(doc);
    xmltree_document *again = xmltree_document_new(nullptr, 0, nullptr);
    ASSERT_EQ(parse(first, again), 0);
    // The second output is compared with the first and not with the source, because writing
    // changes the layout. What must hold is that writing, reading and writing again changes
    // nothing more.
    EXPECT_EQ(written(again), first);

    linklist *books = xmltree_document_getelementsbytagname(again, S("book"));
    ASSERT_NE(books, nullptr);
    ASSERT_EQ(linklist_getsize(books), 2);
    // The index counts from 0, so 1 is the second book.
    auto *second = static_cast<xmltree_element *>(linklist_getindex(books, 1));
    EXPECT_EQ(xmltree_element_getattribute_long(second, S("id")), 2);
    // The list only refers to nodes of the document. Chucking it leaves them in place, and the
    // search for the titles below still finds them.
    linklist_chuck(books);
    linklist *titles = xmltree_document_getelementsbytagname(again, S("title"));
    auto *title = static_cast<xmltree_node *>(linklist_getindex(titles, 0));
    // Text sits on lines of its own: flattened, it is the text first read.
    char flat[64] = "";
    // The buffer starts out empty and its size is passed with it. The text as read back begins
    // with a line end and tabs, which are dropped, and ends with another such run, which is
    // flattened to the one space after "book".
    xmltree_textline line{flat, 0, sizeof flat};
    xmltree_text_flatten(title->firstchild, &line);
    EXPECT_STREQ(flat, "A <first> book ");
    linklist_chuck(titles);
    EXPECT_EQ(again->pitarget, S("style"));
    object_free(again);
}

TEST_F(XmlIoTest, NodeWriteAndWriteFileRefuseNulls) {
    // A missing file or node is answered with -1 at each of the three levels: document, node and
    // text.
    EXPECT_EQ(xmltree_document_writefile(doc, nullptr), -1);
    EXPECT_EQ(xmltree_node_write(nullptr, nullptr, 0), -1);
    EXPECT_EQ(xmltree_document_writetext(&doc->node, nullptr, 1, "x"), -1);
}

TEST_F(XmlIoTest, DocumentInAnotherEncodingIsConvertedOnWriting) {
    // In ISO 8859-1 the last letter is the single byte e9; in the tree it is the two UTF-8 bytes
    // c3 a9. Writing goes by the document's encoding and gives the single byte again.
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r>caf\xe9</r>"), 0);
    EXPECT_EQ(root_text(), "caf\xc3\xa9");  // the parser hands UTF-8
    EXPECT_EQ(doc->encoding, S("iso-8859-1"));
    std::string out = written(doc);
    EXPECT_NE(out.find("<r>\n\tcaf\xe9\n</r>"), std::string::npos);
    // Once the write is over, the document holds no converter.
    EXPECT_EQ(doc->converter, nullptr);

    // Read again, the text is the same: parsed text is never converted twice.
    xmltree_node_removeallchildren(&doc->node);
    ASSERT_EQ(parse(out), 0);
    // The line ends and the tab come from the writer's layout; the word itself is unchanged.
    EXPECT_EQ(root_text(), "\n\tcaf\xc3\xa9\n");
}

TEST_F(XmlIoTest, AProcessingInstructionTooLongForItsLineIsRefused) {
    std::string data(1100, 'd');
    // The instruction is set on the document when it is created, so it need not be appended. Its
    // data alone is 1100 characters long.
    xmltree_document_createprocessinginstruction(doc, S("t"), S(data.c_str()));
    // The memory file is opened here and not through written(), which expects every write to
    // succeed. After the failure the caller still closes the file and frees the handle.
    sysmem_handle *h = sysmem_newhandle(0);
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITEABLE | SYSFILE_GROWABLE, &f), 0);
    EXPECT_EQ(xmltree_document_writefile(doc, f), -1);
    sysfile_close(f);
    sysmem_freehandle(h);
}

// ---- files -------------------------------------------------------------------------------------

TEST_F(XmlIoTest, WriteAndReadAFileByName) {
    kiv::test::TempFolder paths;
    xmltree_element *r = xmltree_document_createelement(doc, S("saved"));
    xmltree_node_appendchild(&doc->node, r);
    xmltree_element_setattribute_long(r, S("n"), 3);
    // The name is handed over as an atom, with a count of 1, in the way a message passes its
    // arguments. A count of 0 brings up the dialog instead.
    atom name{};
    atom_setsym(&name, S("out.xml"));
    ASSERT_EQ(xmltree_document_write(doc, nullptr, 1, &name), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "out.xml"), "<saved n=\"3\" />\n");
    EXPECT_EQ(paths.list(paths.default_path()), std::vector<std::string>{"out.xml"});  // no temporary left
    EXPECT_EQ(doc->filename, S("out.xml"));

    // Line breaks of any kind read as line feeds.
    paths.write(paths.default_path(), "in.xml", "<a>\r\n<b>one\r\ntwo</b>\r\n</a>\r\n");
    xmltree_document *in = xmltree_document_new(nullptr, 0, nullptr);
    atom inname{};
    atom_setsym(&inname, S("in.xml"));
    ASSERT_EQ(xmltree_document_read(in, nullptr, 1, &inname), 0);
    EXPECT_EQ(in->filename, S("in.xml"));
    EXPECT_EQ(in->node.firstchild->name, S("a"));
    EXPECT_EQ(written(in), "<a>\n\t<b>\n\t\tone\n\t\ttwo\n\t</b>\n</a>\n");
    // Reading again replaces what the document held.
    ASSERT_EQ(xmltree_document_read(in, nullptr, 1, &inname), 0);
    // One child only: had the second read added to the first, as reading a buffer does, there
    // would be two.
    EXPECT_EQ(in->node.firstchild, in->node.lastchild);
    object_free(in);
}

TEST_F(XmlIoTest, ReadFailuresAndParseErrorsOfFiles) {
    kiv::test::TempFolder paths;
    atom name{};
    atom_setsym(&name, S("missing.xml"));
    EXPECT_EQ(xmltree_document_read(doc, nullptr, 1, &name), -1);
    EXPECT_EQ(xmltree_document_read(doc, nullptr, 0, nullptr), -1);  // the dialog is cancelled
    // Neither a missing file nor a cancelled dialog posts anything; the answer -1 is the only
    // sign.
    EXPECT_TRUE(kiv::test::drain_posts().empty());

    // Without indentation the name in "</a>" is at offset 10: 4 bytes for the first line, 4 for
    // the second, then "</". The post gives the full path, not just the name that was asked for.
    paths.write(paths.default_path(), "bad.xml", "<a>\n<b>\n</a>\n");
    atom_setsym(&name, S("bad.xml"));
    EXPECT_EQ(xmltree_document_read(doc, nullptr, 1, &name), -1);
    std::vector<kiv::test::Post> posts = kiv::test::drain_posts();
    ASSERT_EQ(posts.size(), 2u);
    std::string full = paths.file(paths.default_path(), "bad.xml");
    EXPECT_EQ(posts[0].text, "xmltree_document: error reading file " + full + " at byte offset 10 / mismatched tag");
    EXPECT_EQ(posts[1].text, "line (3): a>");  // the offset is that of the name

    // A name of 3000 characters must be refused and not cut to some other name.
    std::string tooLong(3000, 'n');
    atom_setsym(&name, S(tooLong.c_str()));
    EXPECT_EQ(xmltree_document_read(doc, nullptr, 1, &name), -1);
}

TEST_F(XmlIoTest, AFailedWriteLeavesTheOldFile) {
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "keep.xml", "<old/>\n");
    xmltree_element *r = xmltree_document_createelement(doc, S("r"));
    xmltree_node_appendchild(&doc->node, r);
    // The text is a hundred times the size limit set below, so the write is sure to fail partway.
    xmltree_node_appendchild(r, &xmltree_document_createtextnode(doc, std::string(100000, 't').c_str())->node);
    atom name{};
    atom_setsym(&name, S("keep.xml"));
    {
        // The limit is kept in a block of its own, so that it is over before the posts and the
        // files are checked.
        kiv::test::FileSizeLimit limit(1000);
        EXPECT_EQ(xmltree_document_write(doc, nullptr, 1, &name), -1);
    }
    // The post names the system's cause: the file grew too large.
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(),
                                    "xmltree_document_write: error " + std::to_string(EFBIG) + " writing file keep.xml",
                                    POSTKIND_ERROR));
    EXPECT_EQ(paths.read(paths.default_path(), "keep.xml"), "<old/>\n");
    // The listing shows that the partly written temporary file has been removed as well.
    EXPECT_EQ(paths.list(paths.default_path()), std::vector<std::string>{"keep.xml"});
}

TEST_F(XmlIoTest, WriteNamesAndTheSaveDialog) {
    kiv::test::TempFolder paths;
    xmltree_node_appendchild(&doc->node, xmltree_document_createelement(doc, S("r")));
    // The name is taken as given with path id 0: absolute, or relative.
    short other = paths.add_folder("other");
    short sub = paths.add_folder("sub");
    std::string absolute = paths.file(other, "abs.xml");
    // Each pair is the name as given and the place where the file must turn up. The document
    // remembers the name as given, not the full path, and 0 as its path.
    const std::pair<std::string, std::string> written_to[] = {
        {absolute, absolute},
        {"sub/rel.xml", paths.file(sub, "rel.xml")},  // the default folder is the base of relative names
    };
    for (const auto &[given, where] : written_to) {
        atom name{};
        atom_setsym(&name, S(given.c_str()));
        EXPECT_EQ(xmltree_document_write(doc, nullptr, 1, &name), 0) << given;
        EXPECT_EQ(doc->filename, S(given.c_str()));
        EXPECT_EQ(doc->path, 0);
        std::ifstream in(where);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "<r />\n") << given;
    }
    EXPECT_EQ(paths.list(other), std::vector<std::string>{"abs.xml"});
    // A file that cannot be made, and an empty name, are refused.
    for (const char *bad : {"nofolder/x.xml", ""}) {
        atom name{};
        atom_setsym(&name, S(bad));
        EXPECT_EQ(xmltree_document_write(doc, nullptr, 1, &name), -1) << bad;
        EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(),
                                        std::string("xmltree_document_write: could not open file ") + bad,
                                        POSTKIND_ERROR));
    }
    EXPECT_EQ(paths.list(paths.default_path()), (std::vector<std::string>{"other", "sub"}));

    // Without a name the save dialog asks; cancelled, nothing is written.
    EXPECT_EQ(xmltree_document_write(doc, nullptr, 0, nullptr), 0);
    EXPECT_EQ(paths.list(paths.default_path()), (std::vector<std::string>{"other", "sub"}));
    // The dialog gets the proposed name in a buffer and writes the chosen name over it, along with
    // the path. Its answer 0 means that the user accepted.
    kiv::xmltree_hooks().saveasdialog_extended = [](char *name, short *path, uint32_t *type, const uint32_t *,
                                                    short) -> short {
        EXPECT_STREQ(name, "untitled.xml");
        EXPECT_EQ(*type, 0x54455854u);
        std::strcpy(name, "chosen.xml");
        *path = -1;
        return 0;
    };
    EXPECT_EQ(xmltree_document_write(doc, nullptr, 0, nullptr), 0);
    EXPECT_EQ(paths.read(paths.default_path(), "chosen.xml"), "<r />\n");
    // The path chosen in the dialog is kept in the document; here -1 led to the default folder.
    EXPECT_EQ(doc->path, -1);
}

// ---- printing -------------------------------------------------------------------------------------

TEST_F(XmlIoTest, PrintPostsTheElementStructure) {
    // The value holds "%s" to show that a line is posted as plain text and never used as a format.
    // Text nodes appear only as <text />, without their content, and each level is indented by
    // four spaces where the writer uses a tab.
    ASSERT_EQ(parse("<a k=\"v%s\"><b/>text<c><d x=\"1\" y=\"2\"/></c></a>"), 0);
    kiv::test::clear_posts();
    object_method(doc, S("print"));
    std::vector<std::string> lines;
    for (const auto &p : kiv::test::drain_posts()) lines.push_back(p.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"<a k=\"v%s\">", "    <b />", "    <text />", "    <c>",
                                               "        <d x=\"1\" y=\"2\" />", "    </c>", "</a>"}));
}

// ---- saving keeps what the user had ---------------------------------------------------------------

mode_t mode_of(const std::string &name) {
    struct stat st;
    // stat follows links, so for a link this is the mode of its target. The mask drops the file
    // type and keeps the permission bits; a file that cannot be examined gives 0, which never
    // equals the 0600 expected below.
    return ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(XmlIoTest, SavingKeepsTheModeAndWritesThroughALink) {
    kiv::test::TempFolder paths;
    short dir = paths.default_path();
    short real = paths.add_folder("real");
    paths.write(real, "doc.xml", "<old/>\n");
    ::chmod(paths.file(real, "doc.xml").c_str(), 0600);
    // The name that is saved to is only a link in the default folder; the file itself is in
    // another folder and may be read and written by its owner only.
    ASSERT_EQ(::symlink(paths.file(real, "doc.xml").c_str(), paths.file(dir, "doc.xml").c_str()), 0);
    xmltree_node_appendchild(&doc->node, xmltree_document_createelement(doc, S("new")));
    atom name{};
    atom_setsym(&name, S("doc.xml"));
    ASSERT_EQ(xmltree_document_write(doc, nullptr, 1, &name), 0);
    struct stat st;
    // lstat looks at the link itself. Had the new file simply been renamed over "doc.xml", the
    // link would be gone and the file in "real" would still hold the old text.
    ASSERT_EQ(::lstat(paths.file(dir, "doc.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(paths.read(real, "doc.xml"), "<new />\n");
    EXPECT_EQ(mode_of(paths.file(real, "doc.xml")), mode_t(0600));
    EXPECT_EQ(paths.list(dir), (std::vector<std::string>{"doc.xml", "real"}));
}

// The temporary file is flushed to the device before it replaces the old
// one; any failing step leaves the old file, no temporary file, and a post
// with the step and the system's cause.
TEST_F(XmlIoTest, FailedSavesNameTheirCause) {
    struct Case {
        kiv::os::file_fault fault;
        int error;
        const char *post;
    };
    // The posts spell out the numbers: 28 is ENOSPC, 5 is EIO and 13 is EACCES. The sync step
    // occurs with two different errors, so a post with a fixed number could not pass. A failed
    // sync is reported as writing, a failed rename as renaming.
    const Case cases[] = {
        {kiv::os::file_fault_write, ENOSPC, "xmltree_document_write: error 28 writing file keep.xml"},
        {kiv::os::file_fault_sync, EIO, "xmltree_document_write: error 5 writing file keep.xml"},
        {kiv::os::file_fault_sync, ENOSPC, "xmltree_document_write: error 28 writing file keep.xml"},
        {kiv::os::file_fault_rename, EACCES, "xmltree_document_write: error 13 renaming file keep.xml"},
    };
    xmltree_node_appendchild(&doc->node, xmltree_document_createelement(doc, S("new")));
    for (const Case &c : cases) {
        // A new folder for each case, so that the listing shows only what this save left behind.
        kiv::test::TempFolder paths;
        short dir = paths.default_path();
        paths.write(dir, "keep.xml", "<old/>\n");
        atom name{};
        atom_setsym(&name, S("keep.xml"));
        kiv::test::clear_posts();
        // The fault is set right before the save, after the old file has been made, so that the
        // setup cannot use it up. It is taken back right afterwards, in case the save never
        // reached that step.
        kiv::os::file_fail_next(c.fault, c.error);
        EXPECT_EQ(xmltree_document_write(doc, nullptr, 1, &name), -1) << c.post;
        kiv::os::file_fail_next(kiv::os::file_fault_none, 0);
        EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), c.post, POSTKIND_ERROR)) << c.post;
        EXPECT_EQ(paths.read(dir, "keep.xml"), "<old/>\n") << c.post;
        EXPECT_EQ(paths.list(dir), std::vector<std::string>{"keep.xml"}) << c.post;
    }
}

// ---- allocation failure ----------------------------------------------------------------------------


const char *const kWholeDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?style sheet?>\n"
    "<root a=\"1\" b=\"two &amp; three\">\n"
    "\t<child x=\"y\">hello &lt;world&gt; &#65;</child>\n"
    "\t<!--a note-->\n\t<![CDATA[<raw> text]]>\n"
    "\t<list><i n=\"1\"/><i n=\"2\"/><i n=\"3\">three</i></list>\n"
    "</root>\n";

// A parse out of memory answers the failure (-4) and posts it; a parse that
// answers 0 has the whole document.
TEST_F(XmlIoTest, ReadingABufferIsWholeOrFails) {
    xmltree_document *d = nullptr;
    long result = 0;
    std::string whole;
    const std::string text = kWholeDocument;
    // The first function is run again and again with a different allocation failing, the second
    // checks each outcome. The run with n equal to 0 has no failure and supplies the text that the
    // others are compared with, so it has to come first.
    kiv::test::each_failing_allocation(
        [&] {
            d = xmltree_document_new(nullptr, 0, nullptr);
            // The -100 only marks that there was no document to read into; the check returns on
            // the null document before it looks at the result.
            result = d ? xmltree_document_readbuffer(d, text.data(), int32_t(text.size())) : -100;
        },
        [&](uint64_t n) {
            if (!d) return;  // the document itself could not be made
            if (n == 0) {
                ASSERT_EQ(result, 0);
                whole = written(d);
            } else if (result == 0) {
                // A failed allocation need not fail the parse, but then nothing may be missing
                // from the document.
                EXPECT_EQ(written(d), whole) << n;
            } else {
                // (Its post needs memory too, so it may be lost.)
                EXPECT_EQ(result, KIV_ERR_OUT_OF_MEMORY) << n;
            }
            // The document is made anew in each run, so the check frees it and clears the pointer
            // for the next.
            object_free(d);
            d = nullptr;
        });
}

TEST_F(XmlIoTest, ReadingAFileIsWholeOrFails) {
    kiv::test::TempFolder paths;
    paths.write(paths.default_path(), "in.xml", kWholeDocument);
    atom name{};
    atom_setsym(&name, S("in.xml"));
    long result = 0;
    std::string whole;
    // Same scheme as for the buffer, but with the fixture's document used in every run. Opening or
    // loading the file can fail too, so -1 is accepted besides the out of memory answer.
    kiv::test::each_failing_allocation([&] { result = xmltree_document_read(doc, nullptr, 1, &name); },
                            [&](uint64_t n) {
                                if (n == 0) {
                                    ASSERT_EQ(result, 0);
                                    whole = written(doc);
                                } else if (result == 0) {
                                    EXPECT_EQ(written(doc), whole) << n;
                                } else {
                                    EXPECT_TRUE(result == -1 || result == KIV_ERR_OUT_OF_MEMORY) << n << ": " << result;
                                }
                                // Empties the document after each run, whether the read was
                                // complete or stopped halfway, so that nothing is left over for
                                // the next.
                                xmltree_node_removeallchildren(&doc->node);
                            });
}

}  // namespace
