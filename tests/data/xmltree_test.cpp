// Tests of the XML document tree: the classes, the tree operations and their
// links, searches by name, node values as atoms and text, element attributes,
// character data, text flattening and the node attributes' accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/xmltree.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/xmltree.h"
#include "support/support.h"

namespace {

// gensym hands back one symbol per distinct text, so the tests can compare names by pointer with
// EXPECT_EQ instead of comparing characters.
symbol *S(const char *s) { return gensym(s); }

class XmlTreeTest : public ::testing::Test {
protected:
    // Runs before each test, so the class setup is repeated many times in one process and has to
    // tolerate that. It comes before the document is made, because creating one needs its class.
    void SetUp() override {
        kiv::xmltree_classinit();
        doc = xmltree_document_new(nullptr, 0, nullptr);
        ASSERT_NE(doc, nullptr);
        kiv::test::clear_posts();
    }
    void TearDown() override {
        // doc is null here when creation failed in SetUp, which does not stop TearDown from
        // running, or when a test has freed the document itself and cleared the pointer.
        if (doc) object_free(doc);
        kiv::test::clear_posts();
    }

    // The new element knows its document but sits in no child list. A test must therefore append
    // it somewhere or free it, since freeing doc does not reach it.
    xmltree_element *element(const char *name) { return xmltree_document_createelement(doc, S(name)); }

    // The names of a node's children by walking the links, checked against the
    // child list item by item and backwards.
    std::string children_of(xmltree_node *x) {
        std::string names;
        // A node that has not had children may have no list at all, so a null list counts as zero
        // links.
        long n = x->children ? linklist_getsize(x->children) : 0;
        xmltree_node *c = x->firstchild;
        xmltree_node *prev = nullptr;
        for (long i = 0; i < n; i++) {
            EXPECT_EQ(c, linklist_getindex(x->children, i)) << "link " << i;
            // The chain ended before the list did. Stopping here keeps the lines below from
            // reading through a null node, and the marker makes the caller's comparison of names
            // fail as well.
            if (!c) return names + "<broken>";
            EXPECT_EQ(c->previoussibling, prev);
            EXPECT_EQ(c->parent, x);
            if (!names.empty()) names += ",";
            names += c->name->name;
            prev = c;
            c = c->nextsibling;
        }
        // After n steps the chain must be used up; a sibling chain longer than the list would
        // leave c non-null. With no children the loop is skipped, so this and the next check
        // require both firstchild and lastchild to be null.
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(x->lastchild, prev);
        return names;
    }

    xmltree_document *doc = nullptr;
};

// ---- classes ----------------------------------------------------------------------------

TEST_F(XmlTreeTest, ClassesAreRegisteredOnceInNobox) {
    // A copy is taken before the two further init calls, so a second registration would show up as
    // a changed element class pointer.
    const kiv::XmlTreeClasses before = kiv::xmltree_classes();
    kiv::xmltree_classinit();
    xmltree_init();
    EXPECT_EQ(kiv::xmltree_classes().element, before.element);
    for (const char *name : {"xmltree_document", "xmltree_element", "xmltree_attribute", "xmltree_text",
                             "xmltree_comment", "xmltree_cdata"})
        EXPECT_NE(class_findbyname(S("nobox"), S(name)), nullptr) << name;

    // Constructors ignore their atoms.
    atom a{};
    atom_setlong(&a, 5);
    auto *d = static_cast<xmltree_document *>(object_new_typed(S("nobox"), S("xmltree_document"), 1, &a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->node.kind, S("document"));
    EXPECT_EQ(d->node.name, S(""));
    EXPECT_EQ(d->encoding, S("utf-8"));
    EXPECT_EQ(d->header, 0);
    EXPECT_EQ(d->pi, 0);
    EXPECT_EQ(d->filename, S(""));
    EXPECT_EQ(d->path, 0);
    object_free(d);

    // A node made straight from its class, without a document, still gets a usable empty string
    // rather than a null text pointer.
    auto *t = static_cast<xmltree_text *>(object_new_typed(S("nobox"), S("xmltree_text"), 0, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->node.name, S("text"));
    EXPECT_EQ(t->length, 0);
    EXPECT_STREQ(t->text, "");
    object_free(t);
}

TEST_F(XmlTreeTest, CreatedNodesBelongToTheDocumentButToNoList) {
    xmltree_element *e = element("item");
    xmltree_attribute *a = xmltree_document_createattribute(doc, S("id"));
    xmltree_text *t = xmltree_document_createtextnode(doc, "hello");
    // A null text is accepted and stored as the empty string, as the check on c->text shows.
    xmltree_comment *c = xmltree_document_createcomment(doc, nullptr);
    xmltree_cdata *cd = xmltree_document_createcdatasection(doc, "raw <text>");
    ASSERT_TRUE(e && a && t && c && cd);
    EXPECT_EQ(e->name, S("item"));
    EXPECT_EQ(e->kind, S("element"));
    EXPECT_EQ(e->ownerdocument, &doc->node);
    EXPECT_EQ(e->parent, nullptr);
    EXPECT_EQ(a->specified, 0);
    EXPECT_EQ(a->node.kind, S("attribute"));
    EXPECT_STREQ(t->text, "hello");
    EXPECT_EQ(t->length, 5);
    EXPECT_STREQ(c->text, "");
    EXPECT_EQ(cd->node.kind, S("cdata"));
    EXPECT_STREQ(cd->text, "raw <text>");
    // None of the five was put in a list, so the test still owns them and frees each one.
    for (void *x : {(void *)e, (void *)a, (void *)t, (void *)c, (void *)cd}) object_free(x);
}

TEST_F(XmlTreeTest, HeaderAcceptsOnlyTheFourEncodings) {
    // The second and third fields are the header flag and the encoding expected afterwards.
    // Matching is case-sensitive, which is why "UTF-8" counts as unknown.
    struct Case {
        const char *encoding;
        int header;
        const char *stored;
    } cases[] = {
        {"utf-8", 1, "utf-8"},      {"utf-16", 1, "utf-16"}, {"iso-8859-1", 1, "iso-8859-1"},
        {"us-ascii", 1, "us-ascii"}, {"UTF-8", 0, "utf-8"},   {"latin1", 0, "utf-8"},
    };
    // The same document goes through all the cases, so order matters: "UTF-8" follows the accepted
    // "us-ascii" and must bring header back to 0 and the encoding back to utf-8. The return value
    // is 0 either way, so a caller has to look at header to learn whether the encoding was taken.
    for (const Case &c : cases) {
        EXPECT_EQ(xmltree_document_createheader(doc, S(c.encoding)), 0);
        EXPECT_EQ(doc->header, c.header) << c.encoding;
        EXPECT_EQ(doc->encoding, S(c.stored)) << c.encoding;
    }
    EXPECT_EQ(xmltree_document_createprocessinginstruction(doc, S("a"), S("b")), 0);
    // The second call overwrites the target and data of the first. pi stays at 1 because it is a
    // flag and not a count.
    EXPECT_EQ(xmltree_document_createprocessinginstruction(doc, S("c"), S("d")), 0);
    EXPECT_EQ(doc->pi, 1);
    EXPECT_EQ(doc->pitarget, S("c"));
    EXPECT_EQ(doc->pidata, S("d"));
}

// ---- tree operations -------------------------------------------------------------------------

TEST_F(XmlTreeTest, AppendInsertRemoveAndReplaceKeepTheLinks) {
    xmltree_element *root = element("root");
    ASSERT_EQ(xmltree_node_appendchild(&doc->node, root), 0);
    EXPECT_EQ(root->ownerdocument, &doc->node);
    EXPECT_EQ(xmltree_node_haschildnodes(root), 0);

    xmltree_element *a = element("a"), *b = element("b"), *c = element("c");
    EXPECT_EQ(xmltree_node_appendchild(root, a), 0);
    EXPECT_EQ(xmltree_node_appendchild(root, b), 0);
    EXPECT_EQ(xmltree_node_appendchild(root, c), 0);
    EXPECT_EQ(children_of(root), "a,b,c");
    EXPECT_EQ(xmltree_node_haschildnodes(root), 1);

    // A null reference, or one that is not a child, puts the new node first.
    EXPECT_EQ(xmltree_node_insertbefore(root, element("front"), nullptr), 0);
    // Never put in any list; it serves as a reference node that is not a child, both here and in
    // the replace below.
    xmltree_element *stranger = element("stranger");
    EXPECT_EQ(xmltree_node_insertbefore(root, element("front2"), stranger), 0);
    EXPECT_EQ(children_of(root), "front2,front,a,b,c");
    EXPECT_EQ(xmltree_node_insertbefore(root, element("mid"), c), 0);
    EXPECT_EQ(children_of(root), "front2,front,a,b,mid,c");

    // Removing a middle child makes its neighbours each other's siblings.
    EXPECT_EQ(xmltree_node_removechild(root, b), 0);
    EXPECT_EQ(children_of(root), "front2,front,a,mid,c");
    EXPECT_EQ(a->nextsibling->name, S("mid"));
    EXPECT_EQ(a->nextsibling->previoussibling, a);

    EXPECT_EQ(xmltree_node_replacechild(root, element("new"), a), 0);
    EXPECT_EQ(children_of(root), "front2,front,new,mid,c");
    // Replacing a node that is not a child changes nothing.
    xmltree_element *spare = element("spare");
    EXPECT_EQ(xmltree_node_replacechild(root, spare, stranger), 0);
    EXPECT_EQ(children_of(root), "front2,front,new,mid,c");
    // The refused node was not linked in, so it stays with the caller although the call returned
    // 0. That is why the test frees spare at the end.
    EXPECT_EQ(spare->parent, nullptr);

    // Emptying the node has to reset firstchild and lastchild too, or they would go on pointing at
    // nodes that are no longer in the list.
    EXPECT_EQ(xmltree_node_removeallchildren(root), 0);
    EXPECT_EQ(xmltree_node_haschildnodes(root), 0);
    EXPECT_EQ(root->firstchild, nullptr);
    EXPECT_EQ(root->lastchild, nullptr);
    object_free(stranger);
    object_free(spare);
}

TEST_F(XmlTreeTest, TreeOperationsRefuseBadArguments) {
    xmltree_element *root = element("root");
    xmltree_element *leaf = element("leaf");
    ASSERT_EQ(xmltree_node_appendchild(&doc->node, root), 0);
    EXPECT_EQ(xmltree_node_appendchild(root, nullptr), -1);
    EXPECT_EQ(xmltree_node_appendchild(nullptr, leaf), -1);
    EXPECT_EQ(xmltree_node_insertbefore(root, nullptr, nullptr), -1);
    // Without children there is nothing to remove or replace.
    EXPECT_EQ(xmltree_node_removechild(root, leaf), -1);
    // A parent without children gives -1, whereas a parent that has children but not this one
    // gives 0, as the previous test shows for replacechild.
    EXPECT_EQ(xmltree_node_replacechild(root, leaf, leaf), -1);
    ASSERT_EQ(xmltree_node_appendchild(root, leaf), 0);
    EXPECT_EQ(xmltree_node_removechild(root, nullptr), -1);
    EXPECT_EQ(xmltree_node_replacechild(root, element("x"), nullptr), -1);

    // A node already in a list, or one that would contain itself, is refused:
    // it would be owned (and freed) twice or make a cycle.
    xmltree_element *other = element("other");
    EXPECT_EQ(xmltree_node_appendchild(other, leaf), -1);
    // root is refused on two counts: it is already in the document's list, and it is the parent of
    // leaf.
    EXPECT_EQ(xmltree_node_appendchild(leaf, root), -1);
    EXPECT_EQ(xmltree_node_appendchild(leaf, leaf), -1);
    EXPECT_EQ(children_of(root), "leaf");
    // Cloning yields null even for a valid node with a child, so callers must be ready for no
    // copy.
    EXPECT_EQ(xmltree_node_clonenode(root), nullptr);
    object_free(other);
}

TEST_F(XmlTreeTest, SortFollowsTheComparisonAndRelinks) {
    xmltree_element *root = element("root");
    for (const char *n : {"d", "b", "a", "c"}) xmltree_node_appendchild(root, element(n));
    // The comparison answers 1 when a sorts strictly before b and 0 otherwise, so it is a "less
    // than" test and not a three-way result in the manner of strcmp.
    auto by_name = [](void *a, void *b) -> long {
        return std::string(static_cast<xmltree_node *>(a)->name->name) <
               std::string(static_cast<xmltree_node *>(b)->name->name);
    };
    EXPECT_EQ(xmltree_node_sortchildnodes(root, by_name), 0);
    EXPECT_EQ(children_of(root), "a,b,c,d");
    xmltree_element *empty = element("empty");
    // Sorting a node without children is reported as -1, not as a successful sort of nothing.
    EXPECT_EQ(xmltree_node_sortchildnodes(empty, by_name), -1);
    object_free(empty);
    // root was never appended to the document, so TearDown would not free it.
    object_free(root);
}

TEST_F(XmlTreeTest, FreeingADeeplyNestedTreeDoesNotRecurse) {
    // One call frame or more per level would add up to at least 200000 nested calls, enough to
    // exhaust a usual stack. Parsing, searching and freeing all have to get through this depth.
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; i++) text += "<n>";
    for (int i = 0; i < depth; i++) text += "</n>";
    // The text is 200000 * 3 bytes of opening tags plus 200000 * 4 of closing tags, 1400000 in
    // all, which fits the 32-bit size argument.
    ASSERT_EQ(xmltree_document_readbuffer(doc, text.data(), int32_t(text.size())), 0);
    int levels = 0;
    // Each element holds exactly one child, so following firstchild alone visits the whole tree.
    for (xmltree_node *n = doc->node.firstchild; n; n = n->firstchild) levels++;
    EXPECT_EQ(levels, depth);
    linklist *all = xmltree_document_getelementsbytagname(doc, S("n"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(linklist_getsize(all), depth);
    linklist_chuck(all);
    object_free(doc);
    // Cleared so that TearDown does not free the document a second time.
    doc = nullptr;
}

// ---- searching ---------------------------------------------------------------------------------

TEST_F(XmlTreeTest, SearchByNameWalksInDocumentOrderWithoutOwning) {
    // The tree built here is item (root) holding group and item (last), with group holding item
    // (inner) and a text node. inner lies deeper than last but must be found before it, which
    // tells a depth-first walk from a level-by-level one.
    xmltree_element *root = element("item");
    xmltree_node_appendchild(&doc->node, root);
    xmltree_element *a = element("group");
    xmltree_node_appendchild(root, a);
    xmltree_element *inner = element("item");
    xmltree_node_appendchild(a, inner);
    xmltree_text *t = xmltree_document_createtextnode(doc, "words");
    xmltree_node_appendchild(a, &t->node);
    xmltree_element *last = element("item");
    xmltree_node_appendchild(root, last);

    linklist *found = xmltree_document_getelementsbytagname(doc, S("item"));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(linklist_getsize(found), 3);
    EXPECT_EQ(linklist_getindex(found, 0), root);
    EXPECT_EQ(linklist_getindex(found, 1), inner);
    EXPECT_EQ(linklist_getindex(found, 2), last);
    // linklist_chuck frees the list but not its items, which still belong to the tree.
    linklist_chuck(found);

    // The search starts at the element itself and finds nodes of any kind.
    found = xmltree_element_getelementsbytagname(a, S("text"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(linklist_getsize(found), 1);
    EXPECT_EQ(linklist_getindex(found, 0), t);
    object_free(found);  // even freed outright, the list leaves the nodes alone
    EXPECT_STREQ(t->text, "words");

    // No match gives a null pointer rather than an empty list, so a caller must test the result
    // before asking for its size or freeing it.
    EXPECT_EQ(xmltree_document_getelementsbytagname(doc, S("missing")), nullptr);

    // Just the direct children are looked at: inner is also called "item" but is a grandchild, and
    // root itself does not count, so one node is left.
    found = xmltree_node_getchildrenbyname(root, S("item"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(linklist_getsize(found), 1);
    EXPECT_EQ(linklist_getindex(found, 0), last);
    linklist_chuck(found);
    EXPECT_EQ(xmltree_node_getchildrenbyname(root, S("nothing")), nullptr);

    void *hit = nullptr;
    // xmltree_element_symcompare is written as a list callback: it gets an item and the wanted
    // symbol and returns non-zero on a match. A null symbol matches nothing.
    linklist_findfirst(root->children, &hit, xmltree_element_symcompare, S("group"));
    EXPECT_EQ(hit, a);
    EXPECT_EQ(xmltree_element_symcompare(a, nullptr), 0);
}

// ---- values ------------------------------------------------------------------------------------

TEST_F(XmlTreeTest, AtomValuesFollowTheGetterConvention) {
    xmltree_element *e = element("e");
    atom in[3];
    atom_setlong(&in[0], 1);
    atom_setfloat(&in[1], 2.5);
    atom_setsym(&in[2], S("three"));
    EXPECT_EQ(xmltree_node_nodevalue(e, nullptr, 3, in), 0);
    EXPECT_EQ(e->valuekind, XMLTREE_VALUE_ATOMS);

    // The caller's array: at most its count, the count lowered to what was copied.
    atom two[2];
    // On entry count is the room in the caller's array and p points at it. With room for 2 of the
    // 3 atoms, the first 2 are copied and p is left as it was.
    long count = 2;
    atom *p = two;
    EXPECT_EQ(xmltree_node_getnodevalue(e, nullptr, &count, &p), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(p, two);
    EXPECT_EQ(atom_getlong(&two[0]), 1);

    // Otherwise a new block of all the atoms.
    count = 0;
    p = nullptr;
    EXPECT_EQ(xmltree_node_getnodevalue(e, nullptr, &count, &p), 0);
    ASSERT_EQ(count, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(atom_getsym(&p[2]), S("three"));
    sysmem_freeptr(p);

    // No atoms: no value; reading then changes nothing.
    EXPECT_EQ(xmltree_node_nodevalue(e, nullptr, 0, nullptr), 0);
    EXPECT_EQ(e->valuekind, XMLTREE_VALUE_NONE);
    // The 7 is a marker: the call returns 0 without touching count or p, so a caller that does not
    // preset them cannot tell that there was no value.
    count = 7;
    p = nullptr;
    EXPECT_EQ(xmltree_node_getnodevalue(e, nullptr, &count, &p), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(xmltree_node_getnodevalue_long(e), 0);
    EXPECT_EQ(xmltree_node_getnodevalue_sym(e), S(""));
    object_free(e);
}

TEST_F(XmlTreeTest, TextValuesAreReadAsAtoms) {
    xmltree_element *e = element("e");
    // The text is stored as it is and split at the blanks when read: "12 2.5 x" becomes the long
    // 12, the float 2.5 and the symbol x.
    EXPECT_EQ(xmltree_node_setnodevalasstring(e, "12 2.5 x"), 0);
    EXPECT_EQ(e->valuekind, XMLTREE_VALUE_TEXT);
    EXPECT_EQ(xmltree_node_getnodevalue_long(e), 12);
    int64_t longs[4] = {};
    // There is room for 4 values but the text holds 3, so 3 is returned.
    EXPECT_EQ(xmltree_node_getnodevalue_long_array(e, 4, longs), 3);
    EXPECT_EQ(longs[1], 2);  // 2.5 read as a long
    float floats[1] = {};
    // The result is the number of values the node has, 3, not the 1 that fitted. A caller must go
    // by the smaller of that number and its own room.
    EXPECT_EQ(xmltree_node_getnodevalue_float_array(e, 1, floats), 3);
    EXPECT_FLOAT_EQ(floats[0], 12.0f);
    symbol *syms[3] = {};
    EXPECT_EQ(xmltree_node_getnodevalue_sym_array(e, 3, syms), 3);
    EXPECT_EQ(syms[2], S("x"));

    // Setting atoms frees the text, and the other way round.
    EXPECT_EQ(xmltree_node_nodevalue_float(e, 0.5f), 0);
    // A node holds one form of value at a time; the pointer of the other form must be null once it
    // has been freed, or it would be left dangling.
    EXPECT_EQ(e->value_text, nullptr);
    EXPECT_FLOAT_EQ(xmltree_node_getnodevalue_float(e), 0.5f);
    EXPECT_EQ(xmltree_node_setnodevalasstring(e, "word"), 0);
    EXPECT_EQ(e->value_atoms, nullptr);
    EXPECT_EQ(xmltree_node_getnodevalue_sym(e), S("word"));
    object_free(e);
}

TEST_F(XmlTreeTest, TypedSettersAndTheirLimits) {
    xmltree_element *e = element("e");
    EXPECT_EQ(xmltree_node_nodevalue_long(nullptr, 1), -1);
    // A count without an array is refused before anything is read from it.
    EXPECT_EQ(xmltree_node_nodevalue_long_array(e, 3, nullptr), -1);
    EXPECT_EQ(xmltree_node_nodevalue_long(e, -7), 0);
    EXPECT_EQ(xmltree_node_getnodevalue_long(e), -7);
    EXPECT_EQ(xmltree_node_nodevalue_sym(e, S("s")), 0);
    EXPECT_EQ(xmltree_node_getnodevalue_sym(e), S("s"));

    symbol *syms[2] = {S("p"), S("q")};
    EXPECT_EQ(xmltree_node_nodevalue_sym_array(e, 2, syms), 0);
    symbol *back[2] = {};
    EXPECT_EQ(xmltree_node_getnodevalue_sym_array(e, 2, back), 2);
    EXPECT_EQ(back[1], S("q"));

    // Arrays beyond 2048 values keep the first 2048; no read past the caller's count.
    std::vector<int32_t> many(3000);
    for (size_t i = 0; i < many.size(); i++) many[i] = int32_t(i);
    EXPECT_EQ(xmltree_node_nodevalue_long_array(e, long(many.size()), many.data()), 0);
    EXPECT_EQ(e->value_count, XMLTREE_MAX_VALUES);
    // out[1] is a guard: with room for 1 declared, it must keep its -1 even though the node holds
    // 2048 values.
    int64_t out[2] = {-1, -1};
    EXPECT_EQ(xmltree_node_getnodevalue_long_array(e, 1, out), XMLTREE_MAX_VALUES);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -1);
    std::vector<float> fl = {1.5f, -2.0f};
    EXPECT_EQ(xmltree_node_nodevalue_float_array(e, 2, fl.data()), 0);
    EXPECT_FLOAT_EQ(xmltree_node_getnodevalue_float(e), 1.5f);
    object_free(e);
}

TEST_F(XmlTreeTest, TextFormOfAtoms) {
    // A real object for the last case below, where an object atom prints as its class name; &dummy
    // is no object and prints as "pointer".
    linklist *l = linklist_new();
    int dummy = 0;
    // Sets the tag directly so that commas, semicolons and dollar atoms can be built too. The
    // value is stored in the one field that fits the tag, and the other arguments are ignored.
    auto mk = [](int tag, int64_t l, double f, symbol *s, void *o) {
        atom a{};
        a.tag = int16_t(tag);
        if (tag == atomtype_long || tag == atomtype_dollar) a.value.l = l;
        if (tag == atomtype_float) a.value.f = f;
        if (tag == atomtype_sym || tag == atomtype_dollsym) a.value.s = s;
        if (tag == atomtype_obj) a.value.o = o;
        return a;
    };
    // A whole float keeps its point, so 1.0 gives "1." and not "1". A comma joins the word before
    // it ("a, b"), a semicolon leaves just a blank ("a b"), and a dollar symbol takes the next
    // atom without a blank, so $x followed by 1 gives "$x1".
    struct Case {
        std::vector<atom> atoms;
        const char *text;
    } cases[] = {
        {{mk(atomtype_long, 3, 0, nullptr, nullptr)}, "3"},
        {{mk(atomtype_float, 0, 1.0, nullptr, nullptr)}, "1."},
        {{mk(atomtype_float, 0, 2.5, nullptr, nullptr), mk(atomtype_float, 0, -0.125, nullptr, nullptr)},
         "2.5 -0.125"},
        {{mk(atomtype_sym, 0, 0, S("a"), nullptr), mk(atomtype_comma, 0, 0, nullptr, nullptr),
          mk(atomtype_sym, 0, 0, S("b"), nullptr)},
         "a, b"},
        {{mk(atomtype_sym, 0, 0, S("a"), nullptr), mk(atomtype_semi, 0, 0, nullptr, nullptr),
          mk(atomtype_sym, 0, 0, S("b"), nullptr)},
         "a b"},
        {{mk(atomtype_dollar, 2, 0, nullptr, nullptr), mk(atomtype_dollsym, 0, 0, S("x"), nullptr),
          mk(atomtype_long, 1, 0, nullptr, nullptr)},
         "$2 $x1"},
        {{mk(atomtype_obj, 0, 0, nullptr, l), mk(atomtype_obj, 0, 0, nullptr, &dummy)}, "linklist pointer"},
    };
    xmltree_element *e = element("e");
    for (const Case &c : cases) {
        xmltree_node_nodevalue(e, nullptr, long(c.atoms.size()), const_cast<atom *>(c.atoms.data()));
        // Size and pointer are reset for each case so that a new block is allocated each time, and
        // it is freed at the end of the round.
        long size = 0;
        char *text = nullptr;
        ASSERT_EQ(xmltree_node_getnodevalasstring(e, &size, &text), 0);
        EXPECT_STREQ(text, c.text);
        // The size includes the closing zero: "3" reports 2.
        EXPECT_EQ(size, long(std::strlen(c.text)) + 1);
        sysmem_freeptr(text);
    }
    object_free(e);
    object_free(l);
}

TEST_F(XmlTreeTest, TextFormIsCutAtItsLimitBetweenCharacters) {
    // 3000 atoms of 10 bytes come to about 30000 bytes, which has to stay above
    // XMLTREE_MAX_ATOMTEXT for the cut to happen. Raising that limit may call for more atoms here.
    std::vector<atom> atoms(3000);
    for (auto &a : atoms) atom_setsym(&a, S("abcdefghi"));  // 10 bytes each with its blank
    std::string text = kiv::xml_atoms_text(long(atoms.size()), atoms.data());
    EXPECT_EQ(text.size(), size_t(XMLTREE_MAX_ATOMTEXT));
    EXPECT_EQ(text.substr(0, 20), "abcdefghi abcdefghi ");

    // A two-byte character that would straddle the limit is left out whole.
    std::string wide(XMLTREE_MAX_ATOMTEXT - 1, 'w');
    wide += "\xc3\xa9";
    atom one{};
    atom_setsym(&one, S(wide.c_str()));
    text = kiv::xml_atoms_text(1, &one);
    EXPECT_EQ(text, std::string(XMLTREE_MAX_ATOMTEXT - 1, 'w'));
}

TEST_F(XmlTreeTest, ValueAsStringIntoTheCallersBuffer) {
    xmltree_element *e = element("e");
    xmltree_node_setnodevalasstring(e, "hello world");
    // Six bytes hold the five letters of "hello" and the closing zero, so the text is cut but
    // still terminated.
    char buf[6];
    char *p = buf;
    long size = sizeof buf;
    EXPECT_EQ(xmltree_node_getnodevalasstring(e, &size, &p), 0);
    EXPECT_STREQ(buf, "hello");
    // The size tells what was written, 6, and not the 12 bytes the whole text needs, so it does
    // not by itself reveal the cut.
    EXPECT_EQ(size, 6);
    char big[64];
    p = big;
    size = sizeof big;
    EXPECT_EQ(xmltree_node_getnodevalasstring(e, &size, &p), 0);
    EXPECT_STREQ(big, "hello world");
    EXPECT_EQ(size, 12);

    // No value: the empty text.
    xmltree_element *none = element("none");
    p = nullptr;
    size = 0;
    EXPECT_EQ(xmltree_node_getnodevalasstring(none, &size, &p), 0);
    // Even a node without a value yields an allocated string of one byte, which the caller must
    // free.
    EXPECT_STREQ(p, "");
    EXPECT_EQ(size, 1);
    sysmem_freeptr(p);
    object_free(e);
    object_free(none);
}

// ---- element attributes -----------------------------------------------------------------------------

TEST_F(XmlTreeTest, AttributesByNameAsAtomsAndText) {
    xmltree_element *e = element("e");
    // 5000000000 is above 2147483647, the largest 32-bit integer, so it comes back intact only if
    // the value is held in 64 bits.
    EXPECT_EQ(xmltree_element_setattribute_long(e, S("n"), 5000000000LL), 0);
    EXPECT_EQ(xmltree_element_getattribute_long(e, S("n")), 5000000000LL);
    EXPECT_EQ(xmltree_element_setattribute_float(e, S("f"), 0.25f), 0);
    EXPECT_FLOAT_EQ(xmltree_element_getattribute_float(e, S("f")), 0.25f);
    EXPECT_EQ(xmltree_element_setattribute_sym(e, S("s"), S("v")), 0);
    EXPECT_EQ(xmltree_element_getattribute_sym(e, S("s")), S("v"));
    int32_t ints[3] = {1, 2, 3};
    EXPECT_EQ(xmltree_element_setattribute_long_array(e, S("ints"), 3, ints), 0);
    int64_t wide[3] = {};
    EXPECT_EQ(xmltree_element_getattribute_long_array(e, S("ints"), 3, wide), 3);
    EXPECT_EQ(wide[2], 3);
    // The names so far are n, f, s and ints; the count must stay at 4 after n is set again.
    EXPECT_EQ(linklist_getsize(e->attributes), 4);

    // Setting an existing name changes its value in place.
    EXPECT_EQ(xmltree_element_setattribute_long(e, S("n"), 1), 0);
    EXPECT_EQ(linklist_getsize(e->attributes), 4);
    EXPECT_EQ(xmltree_element_getattribute_long(e, S("n")), 1);

    // Attributes read from a file hold text.
    xmltree_attribute *text = xmltree_document_createattribute(doc, S("t"));
    xmltree_node_setnodevalasstring(&text->node, "12");
    xmltree_element_setattributenode(e, text);
    EXPECT_EQ(xmltree_element_getattribute_long(e, S("t")), 12);
    // Creates the attribute so that there is a node to fetch; its symbol value is then replaced by
    // a text that reads as three symbols.
    xmltree_element_setattribute_sym(e, S("list"), S("ignored"));
    xmltree_node_setnodevalasstring(&xmltree_element_getattributenode(e, S("list"))->node, "x y z");
    symbol *xyz[3] = {};
    EXPECT_EQ(xmltree_element_getattribute_sym_array(e, S("list"), 3, xyz), 3);
    EXPECT_EQ(xyz[0], S("x"));
    EXPECT_EQ(xyz[2], S("z"));

    long count = 0;
    atom *argv = nullptr;
    EXPECT_EQ(xmltree_element_getattribute(e, S("ints"), &count, &argv), 0);
    EXPECT_EQ(count, 3);
    sysmem_freeptr(argv);
    // The general getter reports a missing attribute with -1. The typed ones below return 0 or the
    // empty symbol, which cannot be told apart from an attribute that really holds such a value.
    EXPECT_EQ(xmltree_element_getattribute(e, S("absent"), &count, &argv), -1);
    EXPECT_EQ(xmltree_element_getattribute_long(e, S("absent")), 0);
    EXPECT_EQ(xmltree_element_getattribute_sym(e, S("absent")), S(""));
    EXPECT_EQ(xmltree_element_getattribute_long_array(e, S("absent"), 3, wide), 0);

    EXPECT_EQ(xmltree_element_removeattribute(e, S("n")), 0);
    // The first call took the attribute away, so the same call now fails with -1.
    EXPECT_EQ(xmltree_element_removeattribute(e, S("n")), -1);
    EXPECT_EQ(xmltree_element_getattributenode(e, S("n")), nullptr);

    EXPECT_EQ(xmltree_element_setattribute_long(nullptr, S("n"), 1), -1);
    EXPECT_EQ(xmltree_element_setattribute_long(e, nullptr, 1), -1);
    EXPECT_EQ(xmltree_element_setattribute_long_array(e, S("n"), 1, nullptr), -1);
    object_free(e);
}

TEST_F(XmlTreeTest, SettingAnAttributeNodeReplacesTheOneOfItsName) {
    xmltree_element *e = element("e");
    xmltree_element_setattribute_long(e, S("id"), 1);
    // Kept to check that the replaced node is freed. A pointer from getattributenode is therefore
    // no longer usable once another node of that name is set.
    xmltree_attribute *old = xmltree_element_getattributenode(e, S("id"));
    xmltree_attribute *fresh = xmltree_document_createattribute(doc, S("id"));
    xmltree_node_nodevalue_long(&fresh->node, 2);
    EXPECT_EQ(xmltree_element_setattributenode(e, fresh), 0);
    EXPECT_EQ(linklist_getsize(e->attributes), 1);
    EXPECT_EQ(xmltree_element_getattributenode(e, S("id")), fresh);
    EXPECT_EQ(xmltree_element_getattribute_long(e, S("id")), 2);
    EXPECT_FALSE(kiv::object_is_valid(old));
    // Setting it again changes nothing.
    EXPECT_EQ(xmltree_element_setattributenode(e, fresh), 0);
    EXPECT_EQ(linklist_getsize(e->attributes), 1);

    // probe is never attached to e. The removal goes by its name and takes out fresh, while probe
    // remains the test's to free.
    xmltree_attribute *probe = xmltree_document_createattribute(doc, S("id"));
    EXPECT_EQ(xmltree_element_removeattributenode(e, probe), 0);
    EXPECT_EQ(linklist_getsize(e->attributes), 0);
    object_free(probe);
    object_free(e);
}

// ---- character data ------------------------------------------------------------------------------

TEST_F(XmlTreeTest, CharacterDataOperations) {
    // Offsets out of range are pulled in, not refused. For substring, -3 becomes 0 with the count
    // kept at 2 ("ab"), and 99 becomes the last character, 5 ("f"). An insert may go one further,
    // to the end of the text: 40 becomes 3 in "abc" and gives "abc!".
    struct Case {
        const char *text;
        const char *op;
        // count is not used by insert and append. One that runs past the end is cut: deleting 9
        // from offset 5 of "abcdefg" removes the 2 characters left.
        long offset, count;
        const char *arg;
        const char *expected;  // the result of substring, or the text after the change
    } cases[] = {
        {"abcdef", "substring", 2, 3, nullptr, "cde"},
        {"abcdef", "substring", 4, 10, nullptr, "ef"},
        {"abcdef", "substring", -3, 2, nullptr, "ab"},
        {"abcdef", "substring", 99, 2, nullptr, "f"},
        {"abcdef", "substring", 1, -1, nullptr, ""},
        {"abcdefg", "delete", 2, 3, nullptr, "abfg"},
        {"abcdefg", "delete", 5, 9, nullptr, "abcde"},
        {"abcdefg", "delete", 0, 0, nullptr, "abcdefg"},
        {"abc", "insert", 1, 0, "XY", "aXYbc"},
        {"abc", "insert", 3, 0, "!", "abc!"},
        {"abc", "insert", 40, 0, "!", "abc!"},
        {"abc", "append", 0, 0, "def", "abcdef"},
        {"abcdef", "replace", 1, 2, "ZZZ", "aZZZdef"},
    };
    for (const Case &c : cases) {
        xmltree_text *t = xmltree_document_createtextnode(doc, c.text);
        std::string what = std::string(c.op) + " on " + c.text;
        std::string op = c.op;
        if (op == "substring") {
            char *s = xmltree_charnode_substringdata(t, c.offset, c.count);
            // A count of -1 still gives an allocated empty string, whereas a node with no text,
            // tested after the loop, gives null.
            ASSERT_NE(s, nullptr) << what;
            EXPECT_STREQ(s, c.expected) << what;
            sysmem_freeptr(s);
        } else {
            // Any other name falls through to replace, which puts the new text where the removed
            // range was: taking 2 characters at offset 1 of "abcdef" and inserting "ZZZ" gives
            // "aZZZdef".
            long r = op == "delete"   ? xmltree_charnode_deletedata(t, c.offset, c.count)
                     : op == "insert" ? xmltree_charnode_insertdata(t, c.offset, c.arg)
                     : op == "append" ? xmltree_charnode_appenddata(t, c.arg)
                                      : xmltree_charnode_replacedata(t, c.offset, c.count, c.arg);
            EXPECT_EQ(r, 0) << what;
            EXPECT_STREQ(t->text, c.expected) << what;
            // length is stored beside the text, so each change has to update both.
            EXPECT_EQ(t->length, long(std::strlen(c.expected))) << what;
        }
        object_free(t);
    }
    xmltree_text *empty = xmltree_document_createtextnode(doc, nullptr);
    EXPECT_EQ(xmltree_charnode_substringdata(empty, 0, 1), nullptr);
    xmltree_element *e = element("e");
    // The cast gets an element past the compiler. The call has to notice the wrong kind of node
    // and return -1 instead of using text fields that an element does not have.
    EXPECT_EQ(xmltree_charnode_appenddata(reinterpret_cast<xmltree_charnode *>(e), "x"), -1);
    EXPECT_EQ(xmltree_text_splittext(empty), 0);
    object_free(empty);
    object_free(e);
}

TEST_F(XmlTreeTest, TextFlatteningIntoALine) {
    // Runs of white space shrink to one blank, and are dropped at the start of an empty line;
    // double quotes become single ones. A text containing TEXT_HERE is skipped whole. size counts
    // the closing zero, so 6 bytes take "hello", and "abcd" in 5 bytes is already full.
    struct Case {
        const char *line;
        long size;
        const char *text;
        const char *expected;
    } cases[] = {
        {"", 64, "  \n\thello \"big\"\n\n  world ", "hello 'big' world "},
        {"abc", 64, "\tnext", "abc next"},
        {"", 6, "hello world", "hello"},
        {"", 64, "ignore TEXT_HERE please", ""},
        {"abcd", 5, "more", "abcd"},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(size_t(c.size), 0);
        std::strcpy(buf.data(), c.line);
        // The three fields are the buffer, the length used so far and the total room. Flattening
        // appends at length and moves it forward.
        xmltree_textline line{buf.data(), long(std::strlen(c.line)), c.size};
        xmltree_text *t = xmltree_document_createtextnode(doc, c.text);
        xmltree_text_flatten(t, &line);
        EXPECT_STREQ(buf.data(), c.expected) << c.text;
        EXPECT_EQ(line.length, long(std::strlen(c.expected))) << c.text;
        object_free(t);
    }
    // Only text nodes are flattened, so a whole element's children can be walked.
    xmltree_element *p = element("p");
    xmltree_node_appendchild(p, &xmltree_document_createtextnode(doc, "one")->node);
    xmltree_node_appendchild(p, &xmltree_document_createcomment(doc, "hidden")->node);
    xmltree_node_appendchild(p, element("br"));
    xmltree_node_appendchild(p, &xmltree_document_createtextnode(doc, "two")->node);
    char buf[32] = "";
    xmltree_textline line{buf, 0, sizeof buf};
    // The list calls the function once per child with the same line, so the text accumulates. The
    // comment and the br add nothing, and a blank is put between "one" and "two" although neither
    // text contains one.
    linklist_funall(p->children, xmltree_text_flatten, &line);
    EXPECT_STREQ(buf, "one two");
    object_free(p);
}

// ---- node attributes and messages -----------------------------------------------------------------

TEST_F(XmlTreeTest, NodeAttributesReadTheirFields) {
    xmltree_element *root = element("root");
    xmltree_element *a = element("a"), *b = element("b");
    xmltree_node_appendchild(root, a);
    xmltree_node_appendchild(root, b);
    // Reads an attribute through its table entry into a single atom. The result is the object
    // pointer or, for names and types, the symbol pointer, so both can be compared with EXPECT_EQ.
    // Any count other than 1 is turned into null.
    auto get_obj = [](const char *name, void *x) -> void * {
        const kiv::XmlAttributeSpec *spec = kiv::xmltree_attribute_spec(name);
        EXPECT_NE(spec, nullptr) << name;
        atom a{};
        atom *p = &a;
        long count = 1;
        EXPECT_EQ(spec->get(x, nullptr, &count, &p), 0) << name;
        return count == 1 ? (a.tag == atomtype_obj ? a.value.o : static_cast<void *>(a.value.s)) : nullptr;
    };
    EXPECT_EQ(get_obj("nextsibling", a), b);
    EXPECT_EQ(get_obj("previoussibling", b), a);
    // The last child has no next sibling, and that must read as null, not as an error.
    EXPECT_EQ(get_obj("nextsibling", b), nullptr);
    EXPECT_EQ(get_obj("parentnode", a), root);
    EXPECT_EQ(get_obj("firstchild", root), a);
    EXPECT_EQ(get_obj("lastchild", root), b);
    EXPECT_EQ(get_obj("nodetype", a), S("element"));
    EXPECT_EQ(get_obj("tagname", a), S("a"));

    // The links cannot be set through the attributes; names and file names can.
    atom other{};
    atom_setobj(&other, b);
    // Besides the non-zero return, the parent has to be unchanged: a link altered on its own would
    // no longer agree with the parent's child list.
    EXPECT_NE(kiv::xmltree_attribute_spec("parentnode")->set(a, nullptr, 1, &other), 0);
    EXPECT_EQ(a->parent, root);
    atom name{};
    atom_setsym(&name, S("saved.xml"));
    EXPECT_EQ(kiv::xmltree_attribute_spec("filename")->set(doc, nullptr, 1, &name), 0);
    EXPECT_EQ(doc->filename, S("saved.xml"));
    // Setting with no atoms clears the file name to the empty symbol.
    EXPECT_EQ(xmltree_document_filename(doc, nullptr, 0, nullptr), 0);
    EXPECT_EQ(doc->filename, S(""));

    xmltree_text *t = xmltree_document_createtextnode(doc, "four");
    atom len{};
    atom *lp = &len;
    long count = 1;
    EXPECT_EQ(kiv::xmltree_attribute_spec("length")->get(t, nullptr, &count, &lp), 0);
    EXPECT_EQ(atom_getlong(&len), 4);
    object_free(t);
    object_free(root);
}

TEST_F(XmlTreeTest, InterfacesDeclareTheirAttributesThroughTheHook) {
    // Static so that the lambda below can reach it without a capture. It outlives a single run of
    // the test, hence the clear before use.
    static std::vector<std::string> declared;
    declared.clear();
    kiv::xmltree_hooks().declare_attributes = [](class_record *, const kiv::XmlAttributeSpec *specs, long n) {
        for (long i = 0; i < n; i++) declared.push_back(specs[i].name);
    };
    auto has = [](const char *name) {
        for (const auto &d : declared)
            if (d == name) return true;
        return false;
    };
    // A new class is used because the hook hears of attributes at the moment an interface is
    // added, and the document classes have already been set up by then.
    class_record *c = class_new("xmltree_test_charnode", nullptr, nullptr, long(sizeof(xmltree_charnode)),
                                nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xmltree_charnode_addinterface(c), 0);
    EXPECT_TRUE(has("nodevalue") && has("nextsibling") && has("length"));
    EXPECT_FALSE(has("tagname") || has("filename") || has("specified"));
    // The exact total for the character data interface, node attributes included. Adding or
    // dropping an attribute there means changing this number.
    EXPECT_EQ(declared.size(), 12u);
    EXPECT_NE(class_mess(c, S("substringdata")), nullptr);
    // appendchild is a general node message, so finding it shows that the interface brings in the
    // node messages along with its own.
    EXPECT_NE(class_mess(c, S("appendchild")), nullptr);
    // Puts the hooks back before the next test; otherwise later classes would still be reported to
    // this test's list.
    kiv::xmltree_hooks_reset();
    class_free(c);
}

TEST_F(XmlTreeTest, MessagesRunTheFunctions) {
    auto *e = static_cast<xmltree_element *>(object_method(doc, S("createelement"), S("m")));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, S("m"));
    // object_method returns a pointer, so a result of 0 arrives as null and means success here.
    EXPECT_EQ(object_method(doc, S("appendchild"), e), nullptr);  // 0
    EXPECT_EQ(doc->node.firstchild, e);
    // The atom count goes through an untyped call, so the zero is given pointer width; a plain int
    // might be narrower than the argument the method reads. With no atoms the attribute is still
    // created, just without a value.
    object_method(e, S("setattribute"), S("k"), (void *)0, nullptr);
    EXPECT_NE(xmltree_element_getattributenode(e, S("k")), nullptr);
    xmltree_text *t = xmltree_document_createtextnode(doc, "abc");
    object_method(t, S("appenddata"), "def");
    EXPECT_STREQ(t->text, "abcdef");
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(e, S("haschildnodes"))), 0);
    // t was never appended and is freed here, while e hangs under the document and goes with it in
    // TearDown.
    object_free(t);
}

}  // namespace
