// Internal side of the XML document tree: the class initialiser, the node
// classes and kind symbols, checked views of nodes, the helpers the tree, value
// and reading/writing files share, and the hooks into parts built later.
#pragma once

#include <cstdint>
#include <string>

#include "kiv/xmltree.h"

struct sysfile;

namespace kiv {

// ---- start-up ------------------------------------------------------------------------
// The class initialiser of the start-up slot "XML tree": registers the six node
// classes in "nobox". Idempotent; xmltree_init calls it.
void xmltree_classinit();

// ---- classes and symbols -----------------------------------------------------------------
struct XmlTreeSymbols {
    symbol *document, *element, *attribute, *text, *comment, *cdata;
    symbol *utf8, *utf16, *iso88591, *usascii;
    symbol *nobox;
};
// Interned by xmltree_classinit; read without lock afterwards.
const XmlTreeSymbols &xsym();

struct XmlTreeClasses {
    class_record *document, *element, *attribute, *text, *comment, *cdata;
};
const XmlTreeClasses &xmltree_classes();

// ---- checked views ------------------------------------------------------------------------
// The node behind a pointer when it is a live object whose class holds at least
// the part asked for (and, for the kind-specific views, of that kind); else null.
xmltree_node *xml_node(void *x);
xmltree_charnode *xml_charnode(void *x);
xmltree_attribute *xml_attribute(void *x);
xmltree_document *xml_document(void *x);
xmltree_element *xml_element(void *x);
bool xml_is_charkind(const symbol *kind);

// ---- shared helpers -----------------------------------------------------------------------
// The node's value as text (the text form of atoms, the value text, or empty).
std::string xml_value_text(xmltree_node *x);
// The text form of atoms, cut at XMLTREE_MAX_ATOMTEXT bytes (never inside a character).
std::string xml_atoms_text(long argc, const atom *argv);
// Escapes quote, ampersand, less-than and greater-than into out.
void xml_escape_append(std::string &out, const char *text, size_t length);
// The same for an attribute value, with tab, CR and LF as character references.
void xml_escape_attribute_append(std::string &out, const char *text, size_t length);
// Appends bytes to a character node's text; false when it cannot grow.
bool xml_charnode_append(xmltree_charnode *x, const char *text, size_t length);
// Makes a node of a class through its constructor, its owner set to doc.
xmltree_node *xml_make(class_record *c, xmltree_document *doc);
// The owner document of a node, or the node itself when it is a document.
xmltree_document *xml_owner(xmltree_node *x);
// Appends a child under the kernel's global critical section; checked: refuse a
// child that is in a list already or would contain its parent (the parser's
// new nodes need no check).
long xml_appendchild(xmltree_node *parent, xmltree_node *child, bool checked = false);

// The "read" and "write" messages (optional atom list) and "print".
void *xmltree_document_read_message(xmltree_document *x, symbol *s, long argc, atom *argv);
void *xmltree_document_write_message(xmltree_document *x, symbol *s, long argc, atom *argv);

// ---- object attributes -----------------------------------------------------------------------
// The attributes the node classes declare, each reading and writing one field.
// Getters follow the atom-list getter convention; setters of fields that carry
// the tree's links refuse (-1) so that the links stay consistent.
enum XmlAttrClasses : unsigned {
    XMLATTR_DOCUMENT = 0x01,
    XMLATTR_ELEMENT = 0x02,
    XMLATTR_ATTRIBUTE = 0x04,
    XMLATTR_CHARNODE = 0x08,
    XMLATTR_OTHER = 0x10,  // any other class given the node interface
    XMLATTR_ALL = 0x1F,
};
struct XmlAttributeSpec {
    const char *name;
    const char *type;  // "atom", "symbol", "object", "long"
    unsigned classes;  // XmlAttrClasses
    kiv_err (*get)(void *x, void *attr, long *argc, atom **argv);
    kiv_err (*set)(void *x, void *attr, long argc, atom *argv);
};
const XmlAttributeSpec *xmltree_attribute_specs(long *count);
// The description of an attribute by name, or null.
const XmlAttributeSpec *xmltree_attribute_spec(const char *name);

// ---- hooks into parts built later --------------------------------------------------------------
// Each starts at a default that answers failure or does nothing; the part that
// provides the real behaviour installs it (tests may install doubles and call
// xmltree_hooks_reset).
struct XmlTreeHooks {
    // Attributes: declares the node attributes on a class. No-op.
    void (*declare_attributes)(class_record *c, const XmlAttributeSpec *specs, long count);
    // The open dialog (any type when types is null and ntypes -1); 0 with the
    // chosen name (name holds 2048 bytes), path id and type; non-zero when cancelled. Default: cancelled.
    short (*open_dialog)(char *name, short *path, uint32_t *type, const uint32_t *types, short ntypes);
    // The save dialog; name holds 2048 bytes and the suggested name on entry.
    // Default: cancelled.
    short (*saveasdialog_extended)(char *name, short *path, uint32_t *type, const uint32_t *types, short ntypes);
    // The collective of the current context: 0 when found. Default: not found.
    short (*xpcoll_locatefromcontext)(const char *name, short *path, uint32_t *type, const uint32_t *types,
                                      short ntypes);
    // The project of the current context, or null. Default: null.
    void *(*project_fromcontext)();
    // A file among a project's items and then by the general search: 0 when found. Default: not found.
    short (*project_locatefile)(void *project, const char *name, short *path, uint32_t *type,
                                const uint32_t *types, short ntypes);
};
XmlTreeHooks &xmltree_hooks();
void xmltree_hooks_reset();

}  // namespace kiv
