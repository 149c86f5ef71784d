// The XML document tree: the six node classes and their registration, the
// node part's life, the tree operations that keep the child links in step with
// the child list, searches by name, and the object attributes of the nodes.
#include "data/xmltree.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

// Both tables stay zero until classinit_once has run, and the node constructors here start it
// before they allocate. Node kinds are told apart by comparing symbol pointers with g_sym, never
// by comparing text, so a kind must come from this table or from gensym.
XmlTreeSymbols g_sym{};
XmlTreeClasses g_classes{};
// An attempt that returns early still uses up the flag, so a failed class creation is not tried
// again in the same process.
std::once_flag g_init_once;

// ---- hooks ------------------------------------------------------------------------------

void no_declare_attributes(class_record *, const XmlAttributeSpec *, long) {}
// The stubs answer 1 and write none of their output arguments, so a caller must not read the path
// or type after a nonzero answer.
short no_open_dialog(char *, short *, uint32_t *, const uint32_t *, short) { return 1; }
short no_save_dialog(char *, short *, uint32_t *, const uint32_t *, short) { return 1; }
short no_collective(const char *, short *, uint32_t *, const uint32_t *, short) { return 1; }
void *no_project() { return nullptr; }
short no_project_locate(void *, const char *, short *, uint32_t *, const uint32_t *, short) { return 1; }

// The initialiser is positional and must follow the field order of XmlTreeHooks. The open and save
// stubs have the same signature, so the compiler would not notice if those two were swapped.
XmlTreeHooks default_hooks() {
    return XmlTreeHooks{no_declare_attributes, no_open_dialog, no_save_dialog,
                        no_collective,         no_project,     no_project_locate};
}
XmlTreeHooks g_hooks = default_hooks();

// ---- checked views -------------------------------------------------------------------------

// A live object whose class is at least size bytes long.
void *object_of_size(void *x, size_t size) {
    // Validity is tested before the class is looked up. The size bound then keeps later field
    // reads inside the object, which is why the narrower views below can read node.kind straight
    // after this call.
    if (!x || !object_is_valid(x)) return nullptr;
    class_record *c = registry_class_of(x);
    if (!c || c->size < int64_t(size)) return nullptr;
    return x;
}

}  // namespace

// Callers change the live table through this reference. A declare_attributes hook has to be in
// place before the first class initialisation, because the attributes of the six classes are
// declared during that single run.
XmlTreeHooks &xmltree_hooks() { return g_hooks; }
void xmltree_hooks_reset() { g_hooks = default_hooks(); }

const XmlTreeSymbols &xsym() { return g_sym; }
const XmlTreeClasses &xmltree_classes() { return g_classes; }

// The null test matters before initialisation: the g_sym entries are null then, and a null kind
// would otherwise compare equal to them.
bool xml_is_charkind(const symbol *kind) {
    return kind && (kind == g_sym.text || kind == g_sym.comment || kind == g_sym.cdata);
}

// Checks size and validity but not kind, so nodes of all six classes pass. The tree operations use
// it to vet their arguments.
xmltree_node *xml_node(void *x) { return static_cast<xmltree_node *>(object_of_size(x, sizeof(xmltree_node))); }

// Accepts text, comment and cdata nodes alike, since they share one layout. An object that is
// large enough but has another kind gives null.
xmltree_charnode *xml_charnode(void *x) {
    auto *n = static_cast<xmltree_charnode *>(object_of_size(x, sizeof(xmltree_charnode)));
    return n && xml_is_charkind(n->node.kind) ? n : nullptr;
}

xmltree_attribute *xml_attribute(void *x) {
    auto *n = static_cast<xmltree_attribute *>(object_of_size(x, sizeof(xmltree_attribute)));
    return n && n->node.kind == g_sym.attribute ? n : nullptr;
}

xmltree_document *xml_document(void *x) {
    auto *n = static_cast<xmltree_document *>(object_of_size(x, sizeof(xmltree_document)));
    return n && n->node.kind == g_sym.document ? n : nullptr;
}

// An element has the same layout as a plain node, so size cannot tell it from the other kinds and
// the kind symbol has to decide.
xmltree_element *xml_element(void *x) {
    xmltree_node *n = xml_node(x);
    return n && n->kind == g_sym.element ? n : nullptr;
}

// A document has no owner recorded and stands for itself. The casts rely on the node part being
// the first member of the document struct. Unlike the views above, this does not check that x is a
// live object.
xmltree_document *xml_owner(xmltree_node *x) {
    if (!x) return nullptr;
    if (x->kind == g_sym.document) return reinterpret_cast<xmltree_document *>(x);
    return reinterpret_cast<xmltree_document *>(x->ownerdocument);
}

namespace {

// ---- links ---------------------------------------------------------------------------------

// Sets the parent and owner of a child that has just joined parent's list.
void adopt(xmltree_node *parent, xmltree_node *child) {
    // A parent without an owner, normally the document itself, becomes the owner. With document D,
    // element E appended to D gets owner D, and a node appended to E then gets D through E's
    // ownerdocument. Nodes already below the child are not touched.
    child->parent = parent;
    child->ownerdocument = parent->ownerdocument ? parent->ownerdocument : parent;
}

// A node may join a child list when it is in none and would not become its own ancestor.
bool may_insert(xmltree_node *parent, xmltree_node *child) {
    // A node that still has a parent is refused rather than moved. The loop starts at parent
    // itself, so appending a node to itself is refused as well as appending it below one of its
    // own descendants. The cost grows with the depth of parent.
    if (child->parent) return false;
    for (xmltree_node *p = parent; p; p = p->parent)
        if (p == child) return false;
    return true;
}

// The list is created on first use, so a node that never had children has a null list. If the
// insertion that follows fails, an empty list stays behind, and readers must therefore allow for
// both states.
bool ensure_children(xmltree_node *x) {
    if (!x->children) x->children = linklist_new();
    return x->children != nullptr;
}

// Takes a child out of its parent's links (the list is changed by the caller).
void unlink_child(xmltree_node *parent, xmltree_node *child) {
    // The neighbours are joined before the child's own links are cleared. For A, B, C, taking out
    // B joins A to C; taking out A has no previous node to patch, so firstchild becomes B instead.
    // Taking out an only child sets both ends to null.
    xmltree_node *prev = child->previoussibling, *next = child->nextsibling;
    if (prev) prev->nextsibling = next;
    else parent->firstchild = next;
    if (next) next->previoussibling = prev;
    else parent->lastchild = prev;
    child->previoussibling = child->nextsibling = nullptr;
    child->parent = nullptr;
}

// Holds the critical region for a scope, so that the early returns in the tree operations release
// it too. Copying is disabled because a copy would leave the region a second time.
struct GlobalLock {
    GlobalLock() { critical_enter(nullptr); }
    ~GlobalLock() { critical_exit(nullptr); }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;
};

// Frees a node's descendants leaf first, so that freeing a deeply nested tree
// never recurses through the nesting.
void free_descendants(xmltree_node *x) {
    // Goes down through first children to a leaf, frees it, and resumes from its parent. For x
    // with children A and B, where A holds A1, the order is A1, A, B. Each object_free comes back
    // into this function through the class's free method, but the node has no child links by then,
    // so the nesting stops at one level.
    xmltree_node *cur = x;
    for (;;) {
        if (cur->children && cur->firstchild) {
            cur = cur->firstchild;
            continue;
        }
        // The start node has no child links left, so its subtree is done. The node itself is left
        // for the caller to free.
        if (cur == x) break;
        // The parent is saved first because unlink_child clears it. The node leaves both the list
        // and the links before it is freed; otherwise the parent would keep a pointer to freed
        // memory and the descent would pick it again.
        xmltree_node *parent = cur->parent;
        linklist_chuckobject(parent->children, cur);
        unlink_child(parent, cur);
        object_free(cur);
        cur = parent;
    }
    // The list outlives its last child, so it is released even when the loop found nothing to
    // free.
    if (x->children) {
        object_free(x->children);  // whatever it still holds goes with it
        x->children = nullptr;
    }
    x->firstchild = x->lastchild = nullptr;
}

// Walks a subtree in document order without recursion; fn answers false to stop.
template <class Fn>
void walk(xmltree_node *root, Fn &&fn) {
    // The root is visited first, then each node before its children. The next step is read from
    // the current node after fn returns, so fn must not free or unlink it.
    xmltree_node *cur = root;
    while (cur) {
        if (!fn(cur)) return;
        if (cur->firstchild) {
            cur = cur->firstchild;
            continue;
        }
        while (cur != root && !cur->nextsibling) cur = cur->parent;
        // The climb stopped either at the root, which ends the walk, or at a node that has a next
        // sibling. Testing for the root before moving on keeps the root's own siblings out of the
        // walk.
        if (cur == root) return;
        cur = cur->nextsibling;
    }
}

// A list that holds nodes without owning them.
linklist *found_list() {
    // Without the not-owned flag, freeing a search result would free the matching nodes while they
    // are still in the tree. The list does not track the tree, so its pointers go stale once a
    // node is freed.
    linklist *l = linklist_new();
    if (l) linklist_flags(l, ownflag_notowned);
    return l;
}

linklist *elements_by_name(xmltree_node *x, symbol *name) {
    // The list is created at the first match, so null means either no match or no memory for the
    // list. The start node is tested too. Names are compared and kinds are not: character nodes
    // are named after their kind, so searching for "comment" also finds comment nodes that kept
    // their first name.
    linklist *found = nullptr;
    walk(x, [&](xmltree_node *n) {
        if (n->name != name) return true;
        if (!found && !(found = found_list())) return false;
        linklist_append(found, n);
        return true;
    });
    return found;
}

// ---- classes -------------------------------------------------------------------------------

void *new_document(symbol *, long, atom *) { return xmltree_document_new(nullptr, 0, nullptr); }
// These adapters give the constructors the void pointer return type that make_class expects. The
// symbol and atoms passed to them are dropped, so creation arguments have no effect on a node.
void *new_element(symbol *, long, atom *) { return xmltree_element_new(nullptr, 0, nullptr); }
void *new_attribute(symbol *, long, atom *) { return xmltree_attribute_new(nullptr, 0, nullptr); }
void *new_text(symbol *, long, atom *) { return xmltree_text_new(nullptr, 0, nullptr); }
void *new_comment(symbol *, long, atom *) { return xmltree_comment_new(nullptr, 0, nullptr); }
void *new_cdata(symbol *, long, atom *) { return xmltree_cdata_new(nullptr, 0, nullptr); }

// Documents and character nodes need their own free functions because they hold a converter or a
// text buffer on top of the node part. Elements and attributes share free_node.
void free_document(void *x) { xmltree_document_free(static_cast<xmltree_document *>(x)); }
void free_node(void *x) { xmltree_node_free(static_cast<xmltree_node *>(x)); }
void free_charnode(void *x) { xmltree_charnode_free(static_cast<xmltree_charnode *>(x)); }

// The size must be that of the full node struct, because the constructors write the whole struct
// into the memory that object_alloc returns.
class_record *make_class(const char *name, void *(*ctor)(symbol *, long, atom *), void (*freefn)(void *),
                         size_t size) {
    return class_new(name, as_method(ctor), as_method(freefn), long(size), nullptr, atomtype_gimme, 0);
}

// Every message takes the receiver and eight pointer-sized arguments, as
// direct dispatch calls it.
#define XML_MESSAGE(name)                                                                                    \
    void *name([[maybe_unused]] void *x, [[maybe_unused]] void *a1, [[maybe_unused]] void *a2,              \
               [[maybe_unused]] void *a3, [[maybe_unused]] void *a4, [[maybe_unused]] void *a5,             \
               [[maybe_unused]] void *a6, [[maybe_unused]] void *a7, [[maybe_unused]] void *a8)

// Results and numeric arguments travel in pointer slots. Going through intptr_t keeps the sign and
// copes with a long narrower than a pointer, so a -1 returned by an operation is still -1 once
// as_long has read it back.
void *as_ptr(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long as_long(void *p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }
xmltree_node *nd(void *p) { return static_cast<xmltree_node *>(p); }
xmltree_charnode *cn(void *p) { return static_cast<xmltree_charnode *>(p); }
symbol *sy(void *p) { return static_cast<symbol *>(p); }
xmltree_document *dc(void *p) { return static_cast<xmltree_document *>(p); }

// The wrappers only unpack argument slots; checking is left to the functions they call. The slot
// order is the parameter order, so here a1 is the new child and a2 the reference node.
XML_MESSAGE(m_insertbefore) { return as_ptr(xmltree_node_insertbefore(nd(x), nd(a1), nd(a2))); }
// a1 is the node that goes in and a2 the one that is replaced and freed.
XML_MESSAGE(m_replacechild) { return as_ptr(xmltree_node_replacechild(nd(x), nd(a1), nd(a2))); }
XML_MESSAGE(m_removechild) { return as_ptr(xmltree_node_removechild(nd(x), nd(a1))); }
XML_MESSAGE(m_appendchild) { return as_ptr(xmltree_node_appendchild(nd(x), nd(a1))); }
XML_MESSAGE(m_haschildnodes) { return as_ptr(xmltree_node_haschildnodes(nd(x))); }
XML_MESSAGE(m_clonenode) { return xmltree_node_clonenode(nd(x)); }
XML_MESSAGE(m_removeallchildren) { return as_ptr(xmltree_node_removeallchildren(nd(x))); }
XML_MESSAGE(m_setnodevalueasstring) {
    return as_ptr(xmltree_node_setnodevalasstring(nd(x), static_cast<const char *>(a1)));
}
XML_MESSAGE(m_getnodevalueasstring) {
    return as_ptr(xmltree_node_getnodevalasstring(nd(x), static_cast<long *>(a1), static_cast<char **>(a2)));
}
XML_MESSAGE(m_setnodevalueasatoms) {
    return as_ptr(xmltree_node_nodevalue(nd(x), a1, as_long(a2), static_cast<atom *>(a3)));
}
XML_MESSAGE(m_getnodevalueasatoms) {
    return as_ptr(xmltree_node_getnodevalue(nd(x), a1, static_cast<long *>(a2), static_cast<atom **>(a3)));
}
// The comparison function arrives in a data pointer slot and is turned back into a typed function
// pointer. The sender must pass a function with the linklist_compare signature, as nothing can
// verify it here.
XML_MESSAGE(m_sortchildnodes) {
    return as_ptr(xmltree_node_sortchildnodes(nd(x), method_as<linklist_compare>(reinterpret_cast<method>(a1))));
}
XML_MESSAGE(m_substringdata) { return xmltree_charnode_substringdata(cn(x), as_long(a1), as_long(a2)); }
XML_MESSAGE(m_appenddata) { return as_ptr(xmltree_charnode_appenddata(cn(x), static_cast<const char *>(a1))); }
XML_MESSAGE(m_insertdata) {
    return as_ptr(xmltree_charnode_insertdata(cn(x), as_long(a1), static_cast<const char *>(a2)));
}
XML_MESSAGE(m_deletedata) { return as_ptr(xmltree_charnode_deletedata(cn(x), as_long(a1), as_long(a2))); }
XML_MESSAGE(m_replacedata) {
    return as_ptr(xmltree_charnode_replacedata(cn(x), as_long(a1), as_long(a2), static_cast<const char *>(a3)));
}
XML_MESSAGE(m_splittext) { return as_ptr(xmltree_text_splittext(cn(x))); }
XML_MESSAGE(m_getattribute) {
    return as_ptr(xmltree_element_getattribute(nd(x), sy(a1), static_cast<long *>(a2), static_cast<atom **>(a3)));
}
XML_MESSAGE(m_setattribute) {
    return as_ptr(xmltree_element_setattribute(nd(x), sy(a1), as_long(a2), static_cast<atom *>(a3)));
}
XML_MESSAGE(m_removeattribute) { return as_ptr(xmltree_element_removeattribute(nd(x), sy(a1))); }
XML_MESSAGE(m_getattributenode) { return xmltree_element_getattributenode(nd(x), sy(a1)); }
XML_MESSAGE(m_setattributenode) {
    return as_ptr(xmltree_element_setattributenode(nd(x), static_cast<xmltree_attribute *>(a1)));
}
XML_MESSAGE(m_removeattributenode) {
    return as_ptr(xmltree_element_removeattributenode(nd(x), static_cast<xmltree_attribute *>(a1)));
}
XML_MESSAGE(m_element_getelementsbytagname) { return xmltree_element_getelementsbytagname(nd(x), sy(a1)); }
XML_MESSAGE(m_createelement) { return xmltree_document_createelement(dc(x), sy(a1)); }
XML_MESSAGE(m_createtextnode) { return xmltree_document_createtextnode(dc(x), static_cast<const char *>(a1)); }
XML_MESSAGE(m_createcomment) { return xmltree_document_createcomment(dc(x), static_cast<const char *>(a1)); }
XML_MESSAGE(m_createcdatasection) {
    return xmltree_document_createcdatasection(dc(x), static_cast<const char *>(a1));
}
XML_MESSAGE(m_createheader) { return as_ptr(xmltree_document_createheader(dc(x), sy(a1))); }
XML_MESSAGE(m_createprocessinginstruction) {
    return as_ptr(xmltree_document_createprocessinginstruction(dc(x), sy(a1), sy(a2)));
}
XML_MESSAGE(m_createattribute) { return xmltree_document_createattribute(dc(x), sy(a1)); }
XML_MESSAGE(m_document_getelementsbytagname) { return xmltree_document_getelementsbytagname(dc(x), sy(a1)); }
// The length is narrowed to 32 bits on the way through.
XML_MESSAGE(m_readbuffer) {
    return as_ptr(xmltree_document_readbuffer(dc(x), static_cast<const char *>(a1), int32_t(as_long(a2))));
}
// The print, read and write handlers have their natural signatures instead of the nine-pointer
// form, because they are registered with other argument types: none for print, and a symbol with
// an atom list for read and write.
void *m_print(void *x) {
    xmltree_document_print(dc(x));
    return nullptr;
}
void *m_read(void *x, symbol *s, long argc, atom *argv) {
    return xmltree_document_read_message(dc(x), s, argc, argv);
}
void *m_write(void *x, symbol *s, long argc, atom *argv) {
    return xmltree_document_write_message(dc(x), s, argc, argv);
}

// The common function type is what lets one table and one loop register handlers with different
// real arguments.
struct MessageRow {
    const char *name;
    void *(*fn)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
};

void add_messages(class_record *c, const MessageRow *rows, size_t n) {
    for (size_t i = 0; i < n; i++) class_addmethod(c, as_method(rows[i].fn), rows[i].name, atomtype_cant, 0);
}

// Picks the table rows whose class mask contains classbit and passes them to the hook as one
// block. The vector dies when this returns, so a hook that wants to keep rows must copy them; the
// strings they point to are literals and stay valid.
void declare_attributes(class_record *c, unsigned classbit) {
    long count = 0;
    const XmlAttributeSpec *specs = xmltree_attribute_specs(&count);
    std::vector<XmlAttributeSpec> mine;
    for (long i = 0; i < count; i++)
        if (specs[i].classes & classbit) mine.push_back(specs[i]);
    g_hooks.declare_attributes(c, mine.data(), long(mine.size()));
}

// Compares against g_classes, so the table must be filled before attributes are declared.
// Otherwise a document class would be taken for XMLATTR_OTHER and lose its filename attribute.
unsigned class_bit(class_record *c) {
    if (c == g_classes.document) return XMLATTR_DOCUMENT;
    if (c == g_classes.element) return XMLATTR_ELEMENT;
    if (c == g_classes.attribute) return XMLATTR_ATTRIBUTE;
    return XMLATTR_OTHER;
}

void add_node_messages(class_record *c) {
    static const MessageRow rows[] = {
        {"insertbefore", m_insertbefore},
        {"replacechild", m_replacechild},
        {"removechild", m_removechild},
        {"appendchild", m_appendchild},
        {"haschildnodes", m_haschildnodes},
        {"clonenode", m_clonenode},
        {"removeallchildren", m_removeallchildren},
        {"setnodevalueasstring", m_setnodevalueasstring},
        {"getnodevalueasstring", m_getnodevalueasstring},
        {"setnodevalueasatoms", m_setnodevalueasatoms},
        {"getnodevalueasatoms", m_getnodevalueasatoms},
        {"sortchildnodes", m_sortchildnodes},
    };
    add_messages(c, rows, std::size(rows));
}

// Must not create nodes: the constructors call xmltree_classinit, which would wait on the once
// flag that this very run is holding.
void classinit_once() {
    g_sym.document = gensym("document");
    g_sym.element = gensym("element");
    g_sym.attribute = gensym("attribute");
    g_sym.text = gensym("text");
    g_sym.comment = gensym("comment");
    g_sym.cdata = gensym("cdata");
    g_sym.utf8 = gensym("utf-8");
    g_sym.utf16 = gensym("utf-16");
    g_sym.iso88591 = gensym("iso-8859-1");
    g_sym.usascii = gensym("us-ascii");
    g_sym.nobox = gensym("nobox");

    // The classes are collected in a local table and published together, so g_classes holds either
    // all six or none.
    XmlTreeClasses k{};
    k.document = make_class("xmltree_document", new_document, free_document, sizeof(xmltree_document));
    k.element = make_class("xmltree_element", new_element, free_node, sizeof(xmltree_element));
    k.attribute = make_class("xmltree_attribute", new_attribute, free_node, sizeof(xmltree_attribute));
    k.text = make_class("xmltree_text", new_text, free_charnode, sizeof(xmltree_text));
    k.comment = make_class("xmltree_comment", new_comment, free_charnode, sizeof(xmltree_comment));
    k.cdata = make_class("xmltree_cdata", new_cdata, free_charnode, sizeof(xmltree_cdata));
    if (!k.document || !k.element || !k.attribute || !k.text || !k.comment || !k.cdata) return;
    // Published before the interfaces are added, because class_bit looks the classes up in
    // g_classes.
    g_classes = k;

    // The node interface brings the common messages and attributes. The character version adds the
    // same common messages plus the text editing ones, so each class needs just one of the two
    // calls.
    xmltree_node_addinterface(k.document);
    xmltree_node_addinterface(k.element);
    xmltree_node_addinterface(k.attribute);
    xmltree_charnode_addinterface(k.text);
    xmltree_charnode_addinterface(k.comment);
    xmltree_charnode_addinterface(k.cdata);
    // Text and cdata sections can be split; comments do not get the message.
    class_addmethod(k.text, as_method(m_splittext), "splittext", atomtype_cant, 0);
    class_addmethod(k.cdata, as_method(m_splittext), "splittext", atomtype_cant, 0);

    static const MessageRow element_rows[] = {
        {"getattribute", m_getattribute},
        {"setattribute", m_setattribute},
        {"removeattribute", m_removeattribute},
        {"getattributenode", m_getattributenode},
        {"setattributenode", m_setattributenode},
        {"removeattributenode", m_removeattributenode},
        {"getelementsbytagname", m_element_getelementsbytagname},
    };
    add_messages(k.element, element_rows, std::size(element_rows));

    static const MessageRow document_rows[] = {
        {"createelement", m_createelement},
        {"createtextnode", m_createtextnode},
        {"createcomment", m_createcomment},
        {"createcdatasection", m_createcdatasection},
        {"createheader", m_createheader},
        {"createprocessinginstruction", m_createprocessinginstruction},
        {"createattribute", m_createattribute},
        {"getelementsbytagname", m_document_getelementsbytagname},
        {"readbuffer", m_readbuffer},
    };
    add_messages(k.document, document_rows, std::size(document_rows));
    class_addmethod(k.document, as_method(m_read), "read", atomtype_gimme, 0);
    class_addmethod(k.document, as_method(m_write), "write", atomtype_gimme, 0);
    class_addmethod(k.document, as_method(m_print), "print", 0);

    // Registration comes last, when the classes already have their messages and attributes.
    for (class_record *c : {k.document, k.element, k.attribute, k.text, k.comment, k.cdata})
        class_register(g_sym.nobox, c);
}

}  // namespace

// Cheap to call repeatedly, so entry points that need the classes simply call it first. Threads
// that arrive during the first run wait until it has finished.
void xmltree_classinit() { std::call_once(g_init_once, classinit_once); }

// Builds a node through the constructor stored in its class. A doc that is null or not a document
// leaves the node without an owner instead of failing. The result has no parent, so it belongs to
// the caller until it is put in a tree.
xmltree_node *xml_make(class_record *c, xmltree_document *doc) {
    if (!c || !c->constructor || !c->constructor->fn) return nullptr;
    auto ctor = method_as<void *(*)(symbol *, long, atom *)>(c->constructor->fn);
    auto *x = static_cast<xmltree_node *>(ctor(c->name, 0, nullptr));
    xmltree_document *owner = xml_document(doc);
    if (x) x->ownerdocument = owner ? &owner->node : nullptr;
    return x;
}

// Passing checked as false skips the parent and ancestor tests, so the caller must then know that
// child is unattached and not above parent. Both pointers must already be valid nodes, because
// they are used here without a check.
long xml_appendchild(xmltree_node *parent, xmltree_node *child, bool checked) {
    GlobalLock lock;
    if (checked && !may_insert(parent, child)) return -1;
    if (!ensure_children(parent)) return -1;
    // The list is changed before the links. If it refuses the child, nothing in the links has
    // moved and the child still has no parent.
    if (linklist_append(parent->children, child) < 0) return -1;
    // The old last child must be read before lastchild is overwritten. If there was none, the
    // child becomes the first as well as the last.
    child->previoussibling = parent->lastchild;
    child->nextsibling = nullptr;
    if (parent->lastchild) parent->lastchild->nextsibling = child;
    else parent->firstchild = child;
    parent->lastchild = child;
    adopt(parent, child);
    return 0;
}

// ---- object attributes ------------------------------------------------------------------------

namespace {

// Reads *argc and *argv as input, so the caller must initialise them. With a buffer supplied, at
// most *argc atoms are copied: for n of 3 and room for 2, two are written, *argc stays 2 and no
// error is reported. Otherwise a new array is allocated and the caller has to release it.
kiv_err hand_out(const atom *src, long n, long *argc, atom **argv) {
    if (!argc || !argv) return KIV_ERR_INVALID_PTR;
    if (*argc > 0 && *argv) {
        long m = n < *argc ? n : *argc;
        for (long i = 0; i < m; i++) (*argv)[i] = src[i];
        *argc = m;
        return KIV_ERR_NONE;
    }
    *argc = 0;
    *argv = nullptr;
    // Nothing to hand out is a success, with a zero count and a null array. The outputs are
    // already cleared at this point, so a failed allocation below leaves the same state.
    if (n <= 0) return KIV_ERR_NONE;
    auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
    if (!out) return KIV_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < n; i++) out[i] = src[i];
    *argc = n;
    *argv = out;
    return KIV_ERR_NONE;
}

// A null symbol is handed out as the empty symbol, so the caller gets one symbol atom either way.
kiv_err hand_out_sym(symbol *s, long *argc, atom **argv) {
    atom a{};
    atom_setsym(&a, s ? s : sym_empty);
    return hand_out(&a, 1, argc, argv);
}
// A missing node is not an error: the firstchild of a leaf comes back as one object atom holding
// null, with a count of 1.
kiv_err hand_out_obj(void *o, long *argc, atom **argv) {
    atom a{};
    atom_setobj(&a, o);
    return hand_out(&a, 1, argc, argv);
}
kiv_err hand_out_long(int64_t v, long *argc, atom **argv) {
    atom a{};
    atom_setlong(&a, v);
    return hand_out(&a, 1, argc, argv);
}

// Setter for the read-only attributes. Writing a link directly would put it out of step with the
// child list, so links change through the tree operations instead.
kiv_err refuse_set(void *, void *, long, atom *) { return KIV_ERR_GENERIC; }

// The expression is pasted into the function body and refers to x, argc and argv by those names.
// It runs after x has passed xml_node.
#define XML_GETTER(fname, expr)                                                         \
    kiv_err fname(void *o, void *, long *argc, atom **argv) {                            \
        xmltree_node *x = xml_node(o);                                                   \
        if (!x) return KIV_ERR_INVALID_PTR;                                              \
        return expr;                                                                     \
    }

kiv_err get_nodevalue(void *o, void *attr, long *argc, atom **argv) {
    return xmltree_node_getnodevalue(static_cast<xmltree_node *>(o), attr, argc, argv);
}
kiv_err set_nodevalue(void *o, void *attr, long argc, atom *argv) {
    return xmltree_node_nodevalue(static_cast<xmltree_node *>(o), attr, argc, argv);
}
XML_GETTER(get_nodename, hand_out_sym(x->name, argc, argv))
XML_GETTER(get_nodetype, hand_out_sym(x->kind, argc, argv))
XML_GETTER(get_parentnode, hand_out_obj(x->parent, argc, argv))
XML_GETTER(get_childnodes, hand_out_obj(x->children, argc, argv))
XML_GETTER(get_firstchild, hand_out_obj(x->firstchild, argc, argv))
XML_GETTER(get_lastchild, hand_out_obj(x->lastchild, argc, argv))
XML_GETTER(get_previoussibling, hand_out_obj(x->previoussibling, argc, argv))
XML_GETTER(get_nextsibling, hand_out_obj(x->nextsibling, argc, argv))
XML_GETTER(get_attributes, hand_out_obj(x->attributes, argc, argv))
XML_GETTER(get_ownerdocument, hand_out_obj(x->ownerdocument, argc, argv))

kiv_err set_name(void *o, void *, long argc, atom *argv) {
    xmltree_node *x = xml_node(o);
    if (!x) return KIV_ERR_INVALID_PTR;
    // Setting the attribute without a value resets the name to the empty symbol. This one setter
    // serves nodename, tagname and name.
    x->name = argc > 0 && argv ? atom_getsym(argv) : sym_empty;
    return KIV_ERR_NONE;
}
kiv_err get_filename(void *o, void *, long *argc, atom **argv) {
    xmltree_document *x = xml_document(o);
    if (!x) return KIV_ERR_INVALID_PTR;
    return hand_out_sym(x->filename, argc, argv);
}
kiv_err set_filename(void *o, void *attr, long argc, atom *argv) {
    return xmltree_document_filename(static_cast<xmltree_document *>(o), attr, argc, argv);
}
kiv_err get_specified(void *o, void *, long *argc, atom **argv) {
    xmltree_attribute *x = xml_attribute(o);
    if (!x) return KIV_ERR_INVALID_PTR;
    return hand_out_long(x->specified, argc, argv);
}
kiv_err set_specified(void *o, void *, long argc, atom *argv) {
    xmltree_attribute *x = xml_attribute(o);
    if (!x) return KIV_ERR_INVALID_PTR;
    // The value is narrowed to 32 bits, and setting it without a value stores 0.
    x->specified = argc > 0 && argv ? int32_t(atom_getlong(argv)) : 0;
    return KIV_ERR_NONE;
}
kiv_err get_length(void *o, void *, long *argc, atom **argv) {
    xmltree_charnode *x = xml_charnode(o);
    if (!x) return KIV_ERR_INVALID_PTR;
    return hand_out_long(x->length, argc, argv);
}

// Each row gives the attribute name, its type, the classes that have it, the getter and the
// setter. tagname and name are further names for nodename, so a change through one shows in the
// others. Lookup returns the first row with a given name, so names must stay unique.
const XmlAttributeSpec g_specs[] = {
    {"nodevalue", "atom", XMLATTR_ALL, get_nodevalue, set_nodevalue},
    {"nodename", "symbol", XMLATTR_ALL, get_nodename, set_name},
    {"nodetype", "symbol", XMLATTR_ALL, get_nodetype, refuse_set},
    {"parentnode", "object", XMLATTR_ALL, get_parentnode, refuse_set},
    {"childnodes", "object", XMLATTR_ALL, get_childnodes, refuse_set},
    {"firstchild", "object", XMLATTR_ALL, get_firstchild, refuse_set},
    {"lastchild", "object", XMLATTR_ALL, get_lastchild, refuse_set},
    {"previoussibling", "object", XMLATTR_ALL, get_previoussibling, refuse_set},
    {"nextsibling", "object", XMLATTR_ALL, get_nextsibling, refuse_set},
    {"attributes", "object", XMLATTR_ALL, get_attributes, refuse_set},
    {"ownerdocument", "object", XMLATTR_ALL, get_ownerdocument, refuse_set},
    {"filename", "symbol", XMLATTR_DOCUMENT, get_filename, set_filename},
    {"tagname", "symbol", XMLATTR_ELEMENT, get_nodename, set_name},
    {"name", "symbol", XMLATTR_ATTRIBUTE, get_nodename, set_name},
    {"specified", "long", XMLATTR_ATTRIBUTE, get_specified, set_specified},
    {"length", "long", XMLATTR_CHARNODE, get_length, refuse_set},
};

}  // namespace

// The table is static and must not be freed. The count is optional.
const XmlAttributeSpec *xmltree_attribute_specs(long *count) {
    if (count) *count = long(std::size(g_specs));
    return g_specs;
}

// The match is exact and case-sensitive; an unknown or null name gives null.
const XmlAttributeSpec *xmltree_attribute_spec(const char *name) {
    if (!name) return nullptr;
    for (const auto &s : g_specs)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

}  // namespace kiv

using namespace kiv;

// ---- classes ------------------------------------------------------------------------------------

void xmltree_init(void) { xmltree_classinit(); }

// Can also be applied to a class other than the six, which then gets the attributes marked
// XMLATTR_OTHER.
long xmltree_node_addinterface(class_record *c) {
    if (!c) return -1;
    add_node_messages(c);
    declare_attributes(c, class_bit(c));
    return 0;
}

long xmltree_charnode_addinterface(class_record *c) {
    if (!c) return -1;
    add_node_messages(c);
    static const MessageRow rows[] = {
        {"substringdata", m_substringdata}, {"appenddata", m_appenddata},   {"insertdata", m_insertdata},
        {"deletedata", m_deletedata},       {"replacedata", m_replacedata},
    };
    add_messages(c, rows, std::size(rows));
    // The character bit is passed directly because class_bit would answer XMLATTR_OTHER for these
    // classes, and the length attribute would be missing.
    declare_attributes(c, XMLATTR_CHARNODE);
    return 0;
}

// Overwrites the fields without releasing what they held, so it suits fresh memory or a node that
// has just been emptied. A null kind becomes the empty symbol, which matches none of the node
// kinds.
long xmltree_node_new(xmltree_node *x, symbol *kind) {
    if (!x) return -1;
    x->name = sym_empty;
    x->value_atoms = nullptr;
    x->value_count = 0;
    x->value_text = nullptr;
    x->kind = kind ? kind : sym_empty;
    x->parent = nullptr;
    x->children = nullptr;
    x->firstchild = x->lastchild = nullptr;
    x->previoussibling = x->nextsibling = nullptr;
    x->attributes = nullptr;
    x->ownerdocument = nullptr;
    x->valuekind = XMLTREE_VALUE_NONE;
    return 0;
}

// Releases what the node holds, not the node's own memory, and does not detach it from its parent;
// the tree operations unlink a node before they free it.
void *xmltree_node_free(xmltree_node *x) {
    if (!x) return nullptr;
    free_descendants(x);
    if (x->attributes) {
        object_free(x->attributes);
        x->attributes = nullptr;
    }
    // The value has to be cleared before xmltree_node_new, which nulls the value pointers without
    // freeing them. That reset then leaves no pointer to freed memory in the node.
    xmltree_node_nodevalue(x, nullptr, 0, nullptr);
    xmltree_node_new(x, nullptr);
    return nullptr;
}

// The text starts as a single zero byte, an empty string of length 0, rather than null. The answer
// is 0 even when that allocation fails, so the caller must look at text.
long xmltree_charnode_new(xmltree_charnode *x, symbol *kind) {
    if (!x) return -1;
    xmltree_node_new(&x->node, kind);
    x->node.name = x->node.kind;
    x->text = static_cast<char *>(sysmem_newptrclear(1));
    x->length = 0;
    return 0;
}

void xmltree_charnode_free(xmltree_charnode *x) {
    if (!x) return;
    sysmem_freeptr(x->text);
    x->text = nullptr;
    x->length = 0;
    xmltree_node_free(&x->node);
}

// A new document has an empty filename, no header, no processing instruction and utf-8 as its
// encoding. The arguments are ignored.
xmltree_document *xmltree_document_new(symbol *, long, atom *) {
    xmltree_classinit();
    auto *x = static_cast<xmltree_document *>(object_alloc(g_classes.document));
    if (!x) return nullptr;
    xmltree_node_new(&x->node, g_sym.document);
    x->filename = sym_empty;
    x->path = 0;
    x->cursor = nullptr;
    x->depth = 0;
    x->header = 0;
    x->encoding = g_sym.utf8;
    x->pi = 0;
    x->pitarget = sym_empty;
    x->pidata = sym_empty;
    x->converter = nullptr;
    return x;
}

void xmltree_document_free(xmltree_document *x) {
    if (!x) return;
    // The converter belongs to the document and is freed with it, whereas the cursor is merely
    // dropped.
    if (x->converter) {
        object_free(x->converter);
        x->converter = nullptr;
    }
    x->cursor = nullptr;
    xmltree_node_free(&x->node);
}

xmltree_element *xmltree_element_new(symbol *, long, atom *) {
    xmltree_classinit();
    auto *x = static_cast<xmltree_element *>(object_alloc(g_classes.element));
    if (x) xmltree_node_new(x, g_sym.element);
    return x;
}
// This and the other typed free functions empty the node and keep its memory. Code that wants the
// node gone calls object_free.
void xmltree_element_free(xmltree_element *x) { xmltree_node_free(x); }

xmltree_attribute *xmltree_attribute_new(symbol *, long, atom *) {
    xmltree_classinit();
    auto *x = static_cast<xmltree_attribute *>(object_alloc(g_classes.attribute));
    if (!x) return nullptr;
    xmltree_node_new(&x->node, g_sym.attribute);
    x->specified = 0;
    return x;
}
void xmltree_attribute_free(xmltree_attribute *x) { xmltree_node_free(x ? &x->node : nullptr); }

static xmltree_charnode *charnode_make(class_record *c, symbol *kind) {
    xmltree_classinit();
    auto *x = static_cast<xmltree_charnode *>(object_alloc(c));
    if (!x) return nullptr;
    xmltree_charnode_new(x, kind);
    // Without a text buffer the node is given up, so callers get either a usable character node or
    // null.
    if (!x->text) {
        object_free(x);
        return nullptr;
    }
    return x;
}
xmltree_text *xmltree_text_new(symbol *, long, atom *) { return charnode_make(g_classes.text, g_sym.text); }
xmltree_comment *xmltree_comment_new(symbol *, long, atom *) {
    return charnode_make(g_classes.comment, g_sym.comment);
}
xmltree_cdata *xmltree_cdata_new(symbol *, long, atom *) { return charnode_make(g_classes.cdata, g_sym.cdata); }
void xmltree_text_free(xmltree_text *x) { xmltree_charnode_free(x); }
void xmltree_comment_free(xmltree_comment *x) { xmltree_charnode_free(x); }
void xmltree_cdata_free(xmltree_cdata *x) { xmltree_charnode_free(x); }

// ---- documents ---------------------------------------------------------------------------------

xmltree_element *xmltree_document_createelement(xmltree_document *x, symbol *name) {
    // Initialisation comes first because g_classes.element is read for the very next call. The new
    // element is owned by the document but not placed in it; the caller still has to insert it.
    xmltree_classinit();
    xmltree_node *n = xml_make(g_classes.element, x);
    if (n) n->name = name ? name : sym_empty;
    return n;
}

xmltree_attribute *xmltree_document_createattribute(xmltree_document *x, symbol *name) {
    xmltree_classinit();
    auto *n = reinterpret_cast<xmltree_attribute *>(xml_make(g_classes.attribute, x));
    if (n) n->node.name = name ? name : sym_empty;
    return n;
}

// Null or empty text gives an empty node and is not an error. If the text cannot be stored, the
// node is freed, so a partly filled one is never returned.
static xmltree_charnode *create_charnode(class_record *c, xmltree_document *x, const char *text) {
    auto *n = reinterpret_cast<xmltree_charnode *>(xml_make(c, x));
    if (n && text && *text && !xml_charnode_append(n, text, std::strlen(text))) {
        object_free(n);
        return nullptr;
    }
    return n;
}

xmltree_text *xmltree_document_createtextnode(xmltree_document *x, const char *text) {
    xmltree_classinit();
    return create_charnode(g_classes.text, x, text);
}
xmltree_comment *xmltree_document_createcomment(xmltree_document *x, const char *text) {
    xmltree_classinit();
    return create_charnode(g_classes.comment, x, text);
}
xmltree_cdata *xmltree_document_createcdatasection(xmltree_document *x, const char *text) {
    xmltree_classinit();
    return create_charnode(g_classes.cdata, x, text);
}

// The encoding is compared by symbol, so the spelling must match exactly: "utf-16" turns the
// header on, while "UTF-16" or null turns it off and falls back to utf-8. Both cases answer 0; -1
// means that x is not a document.
long xmltree_document_createheader(xmltree_document *x, symbol *encoding) {
    xmltree_document *d = xml_document(x);
    if (!d) return -1;
    const XmlTreeSymbols &s = g_sym;
    if (encoding && (encoding == s.utf8 || encoding == s.utf16 || encoding == s.iso88591 || encoding == s.usascii)) {
        d->header = 1;
        d->encoding = encoding;
    } else {
        d->header = 0;
        d->encoding = s.utf8;
    }
    return 0;
}

// A document keeps one processing instruction, so a second call replaces the first.
long xmltree_document_createprocessinginstruction(xmltree_document *x, symbol *target, symbol *data) {
    xmltree_document *d = xml_document(x);
    if (!d) return -1;
    d->pi = 1;
    d->pitarget = target ? target : sym_empty;
    d->pidata = data ? data : sym_empty;
    return 0;
}

linklist *xmltree_document_getelementsbytagname(xmltree_document *x, symbol *name) {
    xmltree_document *d = xml_document(x);
    if (!d || !name) return nullptr;
    return elements_by_name(&d->node, name);
}

// Doubles as the setter of the filename attribute. A call without atoms clears the name. It
// records the symbol and does no reading or writing.
kiv_err xmltree_document_filename(xmltree_document *x, void *, long argc, atom *argv) {
    xmltree_document *d = xml_document(x);
    if (!d) return KIV_ERR_INVALID_PTR;
    d->filename = argc > 0 && argv ? atom_getsym(argv) : sym_empty;
    return KIV_ERR_NONE;
}

// ---- tree operations --------------------------------------------------------------------------

long xmltree_node_appendchild(xmltree_node *parent, xmltree_node *child) {
    xmltree_node *p = xml_node(parent), *c = xml_node(child);
    if (!p || !c) return -1;
    return xml_appendchild(p, c, true);
}

// With children A and B, inserting C before B gives A, C, B. If the reference is null or is not a
// child of this parent, C goes to the front, not the end, and gives C, A, B.
long xmltree_node_insertbefore(xmltree_node *parent, xmltree_node *child, xmltree_node *reference) {
    xmltree_node *p = xml_node(parent), *c = xml_node(child);
    if (!p || !c) return -1;
    GlobalLock lock;
    if (!may_insert(p, c) || !ensure_children(p)) return -1;
    xmltree_node *ref = reference && reference->parent == p && reference != c ? reference : nullptr;
    if (ref) {
        // The list goes first again, so a failure leaves the links as they were and the child with
        // the caller.
        if (!linklist_insertbeforeobjptr(p->children, c, ref)) return -1;
        // The new node takes over the reference's previous link before that link is redirected to
        // the new node; in the other order the old neighbour would be lost.
        c->previoussibling = ref->previoussibling;
        c->nextsibling = ref;
        if (ref->previoussibling) ref->previoussibling->nextsibling = c;
        else p->firstchild = c;
        ref->previoussibling = c;
    } else {
        // At the front, the old first child becomes the second. In an empty list there is none, so
        // the new node is also the last.
        if (linklist_insertindex(p->children, c, 0) < 0) return -1;
        c->previoussibling = nullptr;
        c->nextsibling = p->firstchild;
        if (p->firstchild) p->firstchild->previoussibling = c;
        else p->lastchild = c;
        p->firstchild = c;
    }
    adopt(p, c);
    return 0;
}

// On success the old child and its whole subtree are freed, so pointers to them are dead
// afterwards. When old is not a child of this parent the call changes nothing and answers 0, and
// the new child stays with the caller.
long xmltree_node_replacechild(xmltree_node *parent, xmltree_node *child, xmltree_node *old) {
    xmltree_node *p = xml_node(parent);
    if (!p || !p->children || !old) return -1;
    xmltree_node *c = xml_node(child);
    if (!c) return -1;
    {
        // The block ends before object_free, so the old subtree is not freed while the lock is
        // held.
        GlobalLock lock;
        if (old->parent != p) return 0;
        // Replacing a child with itself is refused here, since it still has a parent.
        if (!may_insert(p, c)) return -1;
        if (linklist_substitute(p->children, old, c) != KIV_ERR_NONE) return 0;
        // The substitution changed the list alone, so the old child's links are still intact and
        // tell where the new one belongs. Where there is no neighbour on a side, the parent's
        // first or last pointer is moved instead.
        c->previoussibling = old->previoussibling;
        c->nextsibling = old->nextsibling;
        if (c->previoussibling) c->previoussibling->nextsibling = c;
        else p->firstchild = c;
        if (c->nextsibling) c->nextsibling->previoussibling = c;
        else p->lastchild = c;
        old->previoussibling = old->nextsibling = nullptr;
        old->parent = nullptr;
        adopt(p, c);
    }
    // The list let go of the old child when it was substituted: free it here.
    object_free(old);
    return 0;
}

// Removing means freeing: after a 0 the child pointer is dead, so this cannot be used to move a
// node elsewhere. A -1 leaves the child where it was.
long xmltree_node_removechild(xmltree_node *parent, xmltree_node *child) {
    xmltree_node *p = xml_node(parent);
    if (!p || !p->children || !child) return -1;
    {
        GlobalLock lock;
        if (child->parent != p) return -1;
        if (linklist_chuckobject(p->children, child) < 0) return -1;
        unlink_child(p, child);
    }
    object_free(child);
    return 0;
}

// Frees the list along with the children; the next insertion creates a new one.
long xmltree_node_removeallchildren(xmltree_node *x) {
    xmltree_node *n = xml_node(x);
    if (!n) return -1;
    free_descendants(n);
    return 0;
}

// The size is needed as well as the pointer, because the list remains after its last child has
// been removed.
long xmltree_node_haschildnodes(xmltree_node *x) {
    xmltree_node *n = xml_node(x);
    return n && n->children && linklist_getsize(n->children) > 0 ? 1 : 0;
}

xmltree_node *xmltree_node_clonenode(xmltree_node *) { return nullptr; }

long xmltree_node_sortchildnodes(xmltree_node *x, linklist_compare cmp) {
    xmltree_node *n = xml_node(x);
    if (!n || !n->children || !cmp) return -1;
    // Sorting reorders the list but not the sibling links, which must be rebuilt before anything
    // walks them.
    linklist_sort(n->children, cmp);
    // The links follow the list's new order.
    struct Relink {
        // prev is the node visited last and first the head of the new order. If the list now reads
        // C, A, B, then C becomes first, A is linked behind C and B behind A, and prev ends as B.
        xmltree_node *prev = nullptr;
        xmltree_node *first = nullptr;
    } r;
    linklist_funall(
        n->children,
        [](void *item, void *arg) -> void * {
            auto *rl = static_cast<Relink *>(arg);
            auto *c = static_cast<xmltree_node *>(item);
            c->previoussibling = rl->prev;
            // Cleared at each visit and filled in by the next one, so the node visited last keeps
            // null.
            c->nextsibling = nullptr;
            if (rl->prev) rl->prev->nextsibling = c;
            else rl->first = c;
            rl->prev = c;
            return nullptr;
        },
        &r);
    // For an empty list both stay null, which is the right state for a node without children.
    n->firstchild = r.first;
    n->lastchild = r.prev;
    return 0;
}

// Looks at direct children and not deeper, unlike the tag name searches. The result does not own
// the nodes, and null stands for no match as well as for bad arguments or a failed allocation.
linklist *xmltree_node_getchildrenbyname(xmltree_node *x, symbol *name) {
    xmltree_node *n = xml_node(x);
    if (!n || !name) return nullptr;
    linklist *found = nullptr;
    for (xmltree_node *c = n->firstchild; c; c = c->nextsibling) {
        if (c->name != name) continue;
        if (!found && !(found = found_list())) return nullptr;
        linklist_append(found, c);
    }
    return found;
}

// Works from any kind of node, as the check is xml_node. The start node itself is in the result
// when its own name matches.
linklist *xmltree_element_getelementsbytagname(xmltree_element *x, symbol *name) {
    xmltree_node *n = xml_node(x);
    if (!n || !name) return nullptr;
    return elements_by_name(n, name);
}
