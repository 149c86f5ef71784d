/* The XML document tree: documents, elements, attributes, text, comment and
   CDATA nodes as kernel objects, their tree operations and values, and the
   reading and writing of documents as XML text. */
#ifndef KIV_XMLTREE_H
#define KIV_XMLTREE_H

#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

struct sysfile;

/* Value kinds of a node. */
enum {
    XMLTREE_VALUE_NONE = 0,
    XMLTREE_VALUE_ATOMS = 1,
    XMLTREE_VALUE_TEXT = 2
};

/* The node part, first in every node. */
typedef struct xmltree_node {
    object_header header;
    symbol *name;                    /* tag or attribute name; the kind for character nodes; empty for documents */
    atom *value_atoms;               /* a kernel block of value_count atoms (value kind 1) */
    int32_t value_count;
    char *value_text;                /* a kernel block holding a zero-terminated text (value kind 2) */
    symbol *kind;                    /* "document", "element", "attribute", "text", "comment" or "cdata" */
    struct xmltree_node *parent;     /* the node whose child list holds this one, or null */
    linklist *children;              /* made on first insertion; owns the children */
    struct xmltree_node *firstchild;
    struct xmltree_node *lastchild;
    struct xmltree_node *previoussibling;
    struct xmltree_node *nextsibling;
    linklist *attributes;            /* elements only; made on first use; owns the attributes */
    struct xmltree_node *ownerdocument;
    uint8_t valuekind;               /* XMLTREE_VALUE_* */
} xmltree_node;

typedef xmltree_node xmltree_element;

/* Text, comment and CDATA nodes. */
typedef struct xmltree_charnode {
    xmltree_node node;
    int32_t length;                  /* bytes of text, without the terminating zero */
    char *text;                      /* a kernel block: the bytes and a terminating zero */
} xmltree_charnode;

typedef xmltree_charnode xmltree_text;
typedef xmltree_charnode xmltree_comment;
typedef xmltree_charnode xmltree_cdata;

typedef struct xmltree_attribute {
    xmltree_node node;
    int32_t specified;               /* 1 for attributes read from a file */
} xmltree_attribute;

typedef struct xmltree_document {
    xmltree_node node;
    symbol *filename;                /* where it was last read from or written to */
    short path;
    xmltree_node *cursor;            /* the node receiving parsed nodes, during a parse */
    int32_t depth;                   /* nesting of the parse */
    uint8_t header;                  /* writing begins with an XML declaration */
    symbol *encoding;                /* "utf-8", "utf-16", "iso-8859-1" or "us-ascii" */
    uint8_t pi;                      /* one processing instruction follows the declaration */
    symbol *pitarget;
    symbol *pidata;
    void *converter;                 /* a charset_converter during a write in another encoding */
} xmltree_document;

/* A caller's line buffer for xmltree_text_flatten. */
typedef struct xmltree_textline {
    char *text;                      /* size bytes, always zero-terminated */
    long length;                     /* bytes in use */
    long size;
} xmltree_textline;

/* Most values the typed array setters take, and most atoms made from a text value. */
#define XMLTREE_MAX_VALUES 2048
/* Most bytes of the text form of an atom value. */
#define XMLTREE_MAX_ATOMTEXT 8191

/* ---- classes ---- */
KIV_API void xmltree_init(void);
KIV_API xmltree_document *xmltree_document_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_document_free(xmltree_document *x);
KIV_API xmltree_element *xmltree_element_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_element_free(xmltree_element *x);
KIV_API xmltree_attribute *xmltree_attribute_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_attribute_free(xmltree_attribute *x);
KIV_API xmltree_text *xmltree_text_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_text_free(xmltree_text *x);
KIV_API xmltree_comment *xmltree_comment_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_comment_free(xmltree_comment *x);
KIV_API xmltree_cdata *xmltree_cdata_new(symbol *s, long argc, atom *argv);
KIV_API void xmltree_cdata_free(xmltree_cdata *x);
KIV_API long xmltree_node_addinterface(class_record *c);
KIV_API long xmltree_charnode_addinterface(class_record *c);
KIV_API long xmltree_node_new(xmltree_node *x, symbol *kind);
KIV_API void *xmltree_node_free(xmltree_node *x);
KIV_API long xmltree_charnode_new(xmltree_charnode *x, symbol *kind);
KIV_API void xmltree_charnode_free(xmltree_charnode *x);

/* ---- documents ---- */
KIV_API xmltree_element *xmltree_document_createelement(xmltree_document *x, symbol *name);
KIV_API xmltree_attribute *xmltree_document_createattribute(xmltree_document *x, symbol *name);
KIV_API xmltree_text *xmltree_document_createtextnode(xmltree_document *x, const char *text);
KIV_API xmltree_comment *xmltree_document_createcomment(xmltree_document *x, const char *text);
KIV_API xmltree_cdata *xmltree_document_createcdatasection(xmltree_document *x, const char *text);
/* "utf-8", "utf-16", "iso-8859-1" or "us-ascii" set the header and the
   encoding; any other symbol clears the header and selects "utf-8". */
KIV_API long xmltree_document_createheader(xmltree_document *x, symbol *encoding);
KIV_API long xmltree_document_createprocessinginstruction(xmltree_document *x, symbol *target, symbol *data);
/* A new list (not owning its nodes; free it with linklist_chuck) of the nodes
   of that name, the document first, then depth-first in document order; null when none. */
KIV_API linklist *xmltree_document_getelementsbytagname(xmltree_document *x, symbol *name);
/* Setter of the "filename" attribute. */
KIV_API kiv_err xmltree_document_filename(xmltree_document *x, void *attr, long argc, atom *argv);

/* ---- tree operations (0, or -1) ---- */
KIV_API long xmltree_node_appendchild(xmltree_node *parent, xmltree_node *child);
KIV_API long xmltree_node_insertbefore(xmltree_node *parent, xmltree_node *child, xmltree_node *reference);
KIV_API long xmltree_node_replacechild(xmltree_node *parent, xmltree_node *child, xmltree_node *old);
KIV_API long xmltree_node_removechild(xmltree_node *parent, xmltree_node *child);
KIV_API long xmltree_node_removeallchildren(xmltree_node *x);
KIV_API long xmltree_node_haschildnodes(xmltree_node *x);
KIV_API xmltree_node *xmltree_node_clonenode(xmltree_node *x);
KIV_API long xmltree_node_sortchildnodes(xmltree_node *x, linklist_compare cmp);
/* A new list (not owning its nodes) of the direct children of that name; null when none. */
KIV_API linklist *xmltree_node_getchildrenbyname(xmltree_node *x, symbol *name);

/* ---- values ---- */
KIV_API kiv_err xmltree_node_nodevalue(xmltree_node *x, void *attr, long argc, atom *argv);
KIV_API kiv_err xmltree_node_getnodevalue(xmltree_node *x, void *attr, long *argc, atom **argv);
KIV_API long xmltree_node_setnodevalasstring(xmltree_node *x, const char *text);
KIV_API long xmltree_node_getnodevalasstring(xmltree_node *x, long *size, char **text);
KIV_API long xmltree_node_nodevalue_long(xmltree_node *x, int32_t value);
KIV_API long xmltree_node_nodevalue_float(xmltree_node *x, float value);
KIV_API long xmltree_node_nodevalue_sym(xmltree_node *x, symbol *value);
KIV_API long xmltree_node_nodevalue_long_array(xmltree_node *x, long count, const int32_t *values);
KIV_API long xmltree_node_nodevalue_float_array(xmltree_node *x, long count, const float *values);
KIV_API long xmltree_node_nodevalue_sym_array(xmltree_node *x, long count, symbol *const *values);
KIV_API int64_t xmltree_node_getnodevalue_long(xmltree_node *x);
KIV_API float xmltree_node_getnodevalue_float(xmltree_node *x);
KIV_API symbol *xmltree_node_getnodevalue_sym(xmltree_node *x);
KIV_API long xmltree_node_getnodevalue_long_array(xmltree_node *x, long count, int64_t *values);
KIV_API long xmltree_node_getnodevalue_float_array(xmltree_node *x, long count, float *values);
KIV_API long xmltree_node_getnodevalue_sym_array(xmltree_node *x, long count, symbol **values);
/* The text form of atoms into text (size bytes, at most XMLTREE_MAX_ATOMTEXT + 1
   are used); answers its length. */
KIV_API long xmltree_atoms_totext(long argc, const atom *argv, char *text, long size);

/* ---- element attributes ---- */
KIV_API kiv_err xmltree_element_getattribute(xmltree_element *x, symbol *name, long *argc, atom **argv);
KIV_API kiv_err xmltree_element_setattribute(xmltree_element *x, symbol *name, long argc, atom *argv);
KIV_API long xmltree_element_removeattribute(xmltree_element *x, symbol *name);
KIV_API xmltree_attribute *xmltree_element_getattributenode(xmltree_element *x, symbol *name);
KIV_API long xmltree_element_setattributenode(xmltree_element *x, xmltree_attribute *attr);
KIV_API long xmltree_element_removeattributenode(xmltree_element *x, xmltree_attribute *attr);
KIV_API linklist *xmltree_element_getelementsbytagname(xmltree_element *x, symbol *name);
/* List tests (linklist_test): 1 when the symbol is the element's (attribute's) name. */
KIV_API long xmltree_element_symcompare(void *element, void *name);
KIV_API long xmltree_attr_symcompare(void *attribute, void *name);
KIV_API long xmltree_element_setattribute_long(xmltree_element *x, symbol *name, int64_t value);
KIV_API long xmltree_element_setattribute_float(xmltree_element *x, symbol *name, float value);
KIV_API long xmltree_element_setattribute_sym(xmltree_element *x, symbol *name, symbol *value);
KIV_API long xmltree_element_setattribute_long_array(xmltree_element *x, symbol *name, long count,
                                                     const int32_t *values);
KIV_API long xmltree_element_setattribute_float_array(xmltree_element *x, symbol *name, long count,
                                                      const float *values);
KIV_API long xmltree_element_setattribute_sym_array(xmltree_element *x, symbol *name, long count,
                                                    symbol *const *values);
KIV_API int64_t xmltree_element_getattribute_long(xmltree_element *x, symbol *name);
KIV_API float xmltree_element_getattribute_float(xmltree_element *x, symbol *name);
KIV_API symbol *xmltree_element_getattribute_sym(xmltree_element *x, symbol *name);
KIV_API long xmltree_element_getattribute_long_array(xmltree_element *x, symbol *name, long count, int64_t *values);
KIV_API long xmltree_element_getattribute_float_array(xmltree_element *x, symbol *name, long count, float *values);
KIV_API long xmltree_element_getattribute_sym_array(xmltree_element *x, symbol *name, long count, symbol **values);

/* ---- character nodes ---- */
KIV_API long xmltree_charnode_insertdata(xmltree_charnode *x, long offset, const char *text);
KIV_API long xmltree_charnode_appenddata(xmltree_charnode *x, const char *text);
KIV_API long xmltree_charnode_deletedata(xmltree_charnode *x, long offset, long count);
KIV_API long xmltree_charnode_replacedata(xmltree_charnode *x, long offset, long count, const char *text);
/* A new kernel block (free with sysmem_freeptr), or null. */
KIV_API char *xmltree_charnode_substringdata(xmltree_charnode *x, long offset, long count);
KIV_API long xmltree_text_splittext(xmltree_text *x);
KIV_API long xmltree_cdata_splittext(xmltree_cdata *x);
/* List callback (linklist_fun): adds a text node's text to an xmltree_textline. */
KIV_API void *xmltree_text_flatten(void *node, void *line);

/* ---- reading, writing and printing ---- */
KIV_API long xmltree_document_read(xmltree_document *x, symbol *s, long argc, atom *argv);
KIV_API long xmltree_document_write(xmltree_document *x, symbol *s, long argc, atom *argv);
KIV_API long xmltree_document_readbuffer(xmltree_document *x, const char *text, int32_t length);
KIV_API long xmltree_document_parse(xmltree_document *x, const char *bytes, int32_t length, const char *fullpath);
KIV_API long xmltree_document_readfile(const char *filename, short path, xmltree_document *x);
KIV_API long xmltree_document_writefile(xmltree_document *x, struct sysfile *f);
KIV_API long xmltree_node_write(xmltree_node *x, struct sysfile *f, long depth);
KIV_API long xmltree_document_writetext(xmltree_node *x, struct sysfile *f, long length, const char *text);
/* A new kernel block with the escaped text (its length in *length), or null when nothing needs escaping. */
KIV_API char *xmltree_escapetext(const char *text, long *length);
KIV_API long xmltree_document_headertext(xmltree_document *x, char **text);
KIV_API long xmltree_document_makeconverter(xmltree_document *x);
KIV_API void xmltree_document_print(xmltree_document *x);
KIV_API void xmltree_node_print(xmltree_node *x, long depth);

/* Parser callbacks (the document is the user data). */
KIV_API void xmltree_document_xmlparse_xmldecl(void *doc, const char *version, const char *encoding, int standalone);
KIV_API void xmltree_document_xmlparse_pi(void *doc, const char *target, const char *data);
KIV_API void xmltree_document_xmlparse_element_start(void *doc, const char *name, const char **atts);
KIV_API void xmltree_document_xmlparse_element_end(void *doc, const char *name);
KIV_API void xmltree_document_xmlparse_characterdata(void *doc, const char *s, int len);
KIV_API void xmltree_document_xmlparse_comment(void *doc, const char *data);
KIV_API void xmltree_document_xmlparse_cdata_start(void *doc);
KIV_API void xmltree_document_xmlparse_cdata_end(void *doc);
KIV_API void xmltree_document_xmlparse_default(void *doc, const char *s, int len);
KIV_API void xmltree_document_xmlparse_doctype_start(void *doc, const char *name, const char *sysid,
                                                     const char *pubid, int has_internal_subset);
KIV_API void xmltree_document_xmlparse_doctype_end(void *doc);

KIV_END_DECLS

#endif
