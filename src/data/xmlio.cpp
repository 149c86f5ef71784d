// Reading and writing XML documents: the expat parser builds the tree from its
// callbacks; the writer lays the tree out with one tab per level through a
// temporary file that replaces the target; print shows the element structure.
#include <expat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "data/xmltree.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "os/os.h"
#include "platform/sysfile_internal.h"

namespace kiv {

namespace {

constexpr size_t kCharDataChunk = 4095;   // bytes taken from the parser at a time
constexpr size_t kPrintValueMax = 1023;   // bytes of an attribute value printed
constexpr size_t kNameMax = 2047;         // bytes of a file name given to read or write
constexpr size_t kLineTextMax = 255;      // bytes of the failing line shown with a parse error
constexpr size_t kDeclBufSize = 1024;     // the declaration and the processing-instruction line
constexpr size_t kPathMax = 4096;
constexpr size_t kFlushAt = 65536;
constexpr uint32_t kTypeText = 0x54455854;  // 'TEXT'

xmltree_document *doc_of(void *userdata) { return static_cast<xmltree_document *>(userdata); }

// The node receiving parsed nodes (the document when the cursor is unset).
xmltree_node *cursor_of(xmltree_document *d) { return d->cursor ? d->cursor : &d->node; }

// ---- parse runs ------------------------------------------------------------------------------
// A parse in progress on this thread: the callbacks report a node, text or
// name that could not be made here, which stops the parser, so that a parse
// short of memory never answers success with part of the document missing.
struct ParseRun {
    xmltree_document *doc;
    XML_Parser parser;
    bool nomemory;
    ParseRun *outer;
};
thread_local ParseRun *t_parse = nullptr;

ParseRun *run_of(xmltree_document *d) {
    for (ParseRun *r = t_parse; r; r = r->outer)
        if (r->doc == d) return r;
    return nullptr;
}

// True once the parse of d has failed: the parser may still hand over a
// callback or two after it was stopped, and they must change nothing.
bool parse_stopped(xmltree_document *d) {
    ParseRun *r = run_of(d);
    return r && r->nomemory;
}

void parse_out_of_memory(xmltree_document *d) {
    ParseRun *r = run_of(d);
    if (!r || r->nomemory) return;
    r->nomemory = true;
    XML_StopParser(r->parser, XML_FALSE);
}

// The parser's own memory comes from kernel blocks, like every other block of
// the document.
void *parser_malloc(size_t size) { return sysmem_newptr(size ? size : 1); }
void *parser_realloc(void *p, size_t size) {
    if (!p) return parser_malloc(size);
    return sysmem_resizeptr(p, size ? size : 1);
}
void parser_free(void *p) {
    if (p) sysmem_freeptr(p);
}
const XML_Memory_Handling_Suite kParserMemory = {parser_malloc, parser_realloc, parser_free};

// ---- writing -------------------------------------------------------------------------------------

// The system's error of the last run of text this thread could not write, so
// that a failed save can name its cause.
thread_local kiv_err t_write_error = 0;

// Collects the runs of text of one write and hands them to the owner
// document's writer at line ends, so that a converter never sees a character cut in two.
struct Writer {
    xmltree_node *node;
    sysfile *file;
    std::string buf;
    bool failed = false;

    void put(const char *s, size_t n) { buf.append(s, n); }
    void put(const char *s) { buf.append(s); }
    void put(const std::string &s) { buf.append(s); }
    void indent(long depth) { buf.append(size_t(depth > 0 ? depth : 0), '\t'); }
    void endline() {
        buf.push_back('\n');
        if (buf.size() >= kFlushAt) flush();
    }
    void flush() {
        if (!buf.empty() && !failed &&
            xmltree_document_writetext(node, file, long(buf.size()), buf.data()) != 0)
            failed = true;
        buf.clear();
    }
};

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void write_text(Writer &w, const xmltree_charnode *x, long depth) {
    const char *p = x->text ? x->text : "";
    while (*p && is_ws(*p)) p++;
    while (*p) {
        const char *end = p;
        while (*end && *end != '\n' && *end != '\r') end++;
        const char *cut = end;
        while (cut > p && std::isspace(static_cast<unsigned char>(cut[-1]))) cut--;
        w.indent(depth);
        xml_escape_append(w.buf, p, size_t(cut - p));
        w.endline();
        p = end;
        while (*p && is_ws(*p)) p++;
    }
}

// CDATA text holding "]]>" is split there into two sections, so the output
// stays well-formed and reads back as the same text.
void write_cdata(Writer &w, const xmltree_charnode *x, long depth) {
    w.indent(depth);
    w.put("<![CDATA[");
    const char *p = x->text ? x->text : "";
    while (const char *end = std::strstr(p, "]]>")) {
        w.put(p, size_t(end - p));
        w.put("]]]]><![CDATA[>");
        p = end + 3;
    }
    w.put(p);
    w.put("]]>");
    w.endline();
}

// A comment may hold neither "--" nor end with "-": a blank goes between two
// dashes and after a final dash.
void write_comment(Writer &w, const xmltree_charnode *x, long depth) {
    w.indent(depth);
    w.put("<!--");
    const char *p = x->text ? x->text : "";
    char prev = 0;
    for (; *p; p++) {
        if (*p == '-' && prev == '-') w.buf.push_back(' ');
        w.buf.push_back(*p);
        prev = *p;
    }
    if (prev == '-') w.buf.push_back(' ');
    w.put("-->");
    w.endline();
}

// Writes a node's opening form; true when it is an element whose children follow.
bool write_open(Writer &w, xmltree_node *x, long depth) {
    const XmlTreeSymbols &s = xsym();
    if (x->kind == s.text) {
        write_text(w, reinterpret_cast<xmltree_charnode *>(x), depth);
        return false;
    }
    if (x->kind == s.cdata) {
        write_cdata(w, reinterpret_cast<xmltree_charnode *>(x), depth);
        return false;
    }
    if (x->kind == s.comment) {
        write_comment(w, reinterpret_cast<xmltree_charnode *>(x), depth);
        return false;
    }
    w.indent(depth);
    w.put("<");
    w.put(x->name ? x->name->name : "");
    if (x->attributes) {
        for (linklist_element *e = x->attributes->head; e; e = e->next) {
            auto *a = static_cast<xmltree_node *>(e->item);
            if (!a) continue;
            w.put(" ");
            w.put(a->name ? a->name->name : "");
            w.put("=\"");
            std::string v = xml_value_text(a);
            xml_escape_attribute_append(w.buf, v.data(), v.size());
            w.put("\"");
        }
    }
    if (x->firstchild) {
        w.put(">");
        w.endline();
        return true;
    }
    w.put(" />");
    w.endline();
    return false;
}

void write_close(Writer &w, xmltree_node *x, long depth) {
    w.indent(depth);
    w.put("</");
    w.put(x->name ? x->name->name : "");
    w.put(">");
    w.endline();
}

// Walks a subtree in document order without recursion: open(node, depth)
// answers true when the node's children are to be visited, and close(node,
// depth) ends such a node after its last child.
template <typename Open, typename Close>
void walk_tree(xmltree_node *root, long depth, Open open, Close close) {
    xmltree_node *cur = root;
    long d = depth;
    for (;;) {
        if (open(cur, d)) {
            cur = cur->firstchild;
            d++;
            continue;
        }
        for (;;) {
            if (cur == root) return;
            if (cur->nextsibling) {
                cur = cur->nextsibling;
                break;
            }
            cur = cur->parent;
            d--;
            close(cur, d);
        }
    }
}

// Writes a subtree in document order.
void write_tree(Writer &w, xmltree_node *root, long depth) {
    walk_tree(
        root, depth, [&w](xmltree_node *n, long d) { return write_open(w, n, d); },
        [&w](xmltree_node *n, long d) { write_close(w, n, d); });
}

void free_converter(xmltree_document *d) {
    if (d->converter) object_free(d->converter);
    d->converter = nullptr;
}

// ---- printing ---------------------------------------------------------------------------------------

// Cuts a text to at most max bytes without splitting a UTF-8 character.
std::string utf8_prefix(const std::string &s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

void post_line(const std::string &line) { post("%s", utf8_prefix(line, KIV_POST_BUFSIZE - 1).c_str()); }

std::string print_indent(long depth) { return std::string(size_t(depth > 0 ? depth : 0) * 4, ' '); }

bool print_open(xmltree_node *x, long depth) {
    std::string line = print_indent(depth) + "<" + (x->name ? x->name->name : "");
    if (x->attributes) {
        for (linklist_element *e = x->attributes->head; e; e = e->next) {
            auto *a = static_cast<xmltree_node *>(e->item);
            if (!a) continue;
            line += " ";
            line += a->name ? a->name->name : "";
            line += "=\"" + utf8_prefix(xml_value_text(a), kPrintValueMax) + "\"";
            if (line.size() >= KIV_POST_BUFSIZE) break;
        }
    }
    bool children = x->firstchild != nullptr;
    line += children ? ">" : " />";
    post_line(line);
    return children;
}

// ---- saving ----------------------------------------------------------------------------------------

// The native name of a file: with path id 0 an absolute name is the name as
// given; anything else is placed by the path service. 0 or -1.
short native_name(short path, const char *name, char *out, long size) {
    if (path == 0 && name[0] == '/') {
        int n = std::snprintf(out, size_t(size), "%s", name);
        return n >= 0 && n < size ? 0 : -1;
    }
    return services().files.path_topotentialname(path, name, out, size, 0);
}

// Writes the document to a new temporary file beside the target, flushes it
// to the storage device, then puts it in the target's place in one step; on
// any failure the old file is left as it was and the failure is posted with
// its cause. 0 or -1.
long write_replacing(xmltree_document *d, const char *name, short path) {
    Services::Files &files = services().files;
    char target[kPathMax];
    if (native_name(path, name, target, long(sizeof target)) != 0) {
        object_error(nullptr, "xmltree_document_write: could not open file %s", name);
        return -1;
    }
    // A name no file has yet: an existing file would be emptied and then removed.
    static std::atomic<unsigned> counter{0};
    char tempname[kNameMax + 64];
    char temp[kPathMax];
    bool named = false;
    for (int tries = 0; tries < 100 && !named; ++tries) {
        std::snprintf(tempname, sizeof tempname, "%s.tmp%u.%u", name, unsigned(os::thread_self()),
                      counter.fetch_add(1));
        named = native_name(path, tempname, temp, long(sizeof temp)) == 0 && !os::file_exists(temp);
    }
    sysfile *f = nullptr;
    if (!named || files.path_createsysfile(tempname, path, kTypeText, &f) != 0 || !f) {
        object_error(nullptr, "xmltree_document_write: could not open file %s", name);
        return -1;
    }
    d->filename = gensym(name);
    d->path = path;
    kiv_err e = 0;
    const char *step = "writing";
    t_write_error = 0;
    long written = xmltree_document_writefile(d, f);
    if (written == KIV_ERR_OUT_OF_MEMORY) e = ENOMEM;
    else if (written != 0) e = t_write_error > 0 ? t_write_error : EIO;
    if (!e) e = sysfile_sync(f);
    kiv_err closed = sysfile_close(f);
    if (!e) e = closed;
    if (!e) {
        step = "renaming";
        e = os::file_replace_with(temp, target);
    }
    if (e) {
        os::file_remove(temp);
        object_error(nullptr, "xmltree_document_write: error %d %s file %s", int(e), step, name);
        return -1;
    }
    return 0;
}

}  // namespace

// An attribute value: what text escapes, and tab, carriage return and line
// feed as character references, which a reader keeps (it folds each of them,
// written raw, into a space).
void xml_escape_attribute_append(std::string &out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        switch (text[i]) {
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: xml_escape_append(out, text + i, 1);
        }
    }
}

void xml_escape_append(std::string &out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
}

void *xmltree_document_read_message(xmltree_document *x, symbol *s, long argc, atom *argv) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(xmltree_document_read(x, s, argc, argv)));
}

void *xmltree_document_write_message(xmltree_document *x, symbol *s, long argc, atom *argv) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(xmltree_document_write(x, s, argc, argv)));
}

}  // namespace kiv

using namespace kiv;

// ---- parser callbacks ---------------------------------------------------------------------------------
// Text reaches the callbacks as UTF-8 whatever the document's encoding: the
// parser decodes it, so the callbacks convert nothing.

void xmltree_document_xmlparse_xmldecl(void *doc, const char *, const char *encoding, int) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    const XmlTreeSymbols &s = xsym();
    symbol *e = encoding ? gensym(encoding) : nullptr;
    if (e && (e == s.utf8 || e == s.utf16 || e == s.iso88591 || e == s.usascii)) {
        d->header = 1;
        d->encoding = e;
    } else {
        d->header = 0;
        d->encoding = s.utf8;
    }
}

void xmltree_document_xmlparse_pi(void *doc, const char *target, const char *data) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    symbol *t = gensym(target ? target : "");
    symbol *v = gensym(data ? data : "");
    if (!t || !v) {
        parse_out_of_memory(d);
        return;
    }
    d->pi = 1;
    d->pitarget = t;
    d->pidata = v;
}

void xmltree_document_xmlparse_element_start(void *doc, const char *name, const char **atts) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    symbol *tag = gensym(name ? name : "");
    xmltree_element *el = tag ? xmltree_document_createelement(d, tag) : nullptr;
    if (!el) {
        parse_out_of_memory(d);
        return;
    }
    if (xml_appendchild(cursor_of(d), el) != 0) {
        object_free(el);
        parse_out_of_memory(d);
        return;
    }
    d->depth++;
    d->cursor = el;
    for (const char **a = atts; a && a[0] && a[1]; a += 2) {
        symbol *aname = gensym(a[0]);
        xmltree_attribute *attr = aname ? xmltree_document_createattribute(d, aname) : nullptr;
        if (!attr || xmltree_node_setnodevalasstring(&attr->node, a[1]) != 0) {
            if (attr) object_free(attr);
            parse_out_of_memory(d);
            return;
        }
        attr->specified = 1;
        if (xmltree_element_setattributenode(el, attr) != 0) {
            object_free(attr);
            parse_out_of_memory(d);
            return;
        }
    }
}

void xmltree_document_xmlparse_element_end(void *doc, const char *) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    xmltree_node *c = cursor_of(d);
    d->depth--;
    d->cursor = c->parent ? c->parent : &d->node;
}

void xmltree_document_xmlparse_characterdata(void *doc, const char *s, int len) {
    xmltree_document *d = doc_of(doc);
    if (!s || len <= 0 || parse_stopped(d)) return;
    const XmlTreeSymbols &k = xsym();
    // Taken in pieces of at most 4095 bytes; none is dropped.
    for (size_t done = 0; done < size_t(len);) {
        size_t n = size_t(len) - done < kCharDataChunk ? size_t(len) - done : kCharDataChunk;
        xmltree_node *cur = cursor_of(d);
        xmltree_charnode *target = nullptr;
        if (cur->kind == k.cdata)
            target = reinterpret_cast<xmltree_charnode *>(cur);
        else if (cur->lastchild && cur->lastchild->kind == k.text)
            target = reinterpret_cast<xmltree_charnode *>(cur->lastchild);
        if (target) {
            if (!xml_charnode_append(target, s + done, n)) {
                parse_out_of_memory(d);
                return;
            }
        } else {
            auto *t = reinterpret_cast<xmltree_charnode *>(xml_make(xmltree_classes().text, d));
            if (!t || !xml_charnode_append(t, s + done, n) || xml_appendchild(cur, &t->node) != 0) {
                if (t) object_free(t);
                parse_out_of_memory(d);
                return;
            }
        }
        done += n;
    }
}

void xmltree_document_xmlparse_comment(void *doc, const char *data) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    xmltree_comment *c = xmltree_document_createcomment(d, data);
    if (!c || xml_appendchild(cursor_of(d), &c->node) != 0) {
        if (c) object_free(c);
        parse_out_of_memory(d);
    }
}

void xmltree_document_xmlparse_cdata_start(void *doc) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    xmltree_node *c = xml_make(xmltree_classes().cdata, d);
    if (!c || xml_appendchild(cursor_of(d), c) != 0) {
        if (c) object_free(c);
        parse_out_of_memory(d);
        return;
    }
    d->depth++;
    d->cursor = c;
}

void xmltree_document_xmlparse_cdata_end(void *doc) {
    xmltree_document *d = doc_of(doc);
    if (parse_stopped(d)) return;
    xmltree_node *c = cursor_of(d);
    if (c->kind != xsym().cdata) return;  // the section could not be made
    d->depth--;
    d->cursor = c->parent ? c->parent : &d->node;
}

// What no other handler takes (the document type's declarations, white space
// outside the root) is not kept. References to internal entities are expanded
// by the parser (its limits on amplification stay on) and reach the other
// handlers as the text and elements they stand for.
void xmltree_document_xmlparse_default(void *, const char *, int) {}

// External entities are never read: a reference to one ends the parse.
static int xmltree_document_xmlparse_externalentity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                             const XML_Char *) {
    return XML_STATUS_ERROR;
}
void xmltree_document_xmlparse_doctype_start(void *, const char *, const char *, const char *, int) {}
void xmltree_document_xmlparse_doctype_end(void *) {}

// ---- parsing ------------------------------------------------------------------------------------------

long xmltree_document_parse(xmltree_document *x, const char *bytes, int32_t length, const char *fullpath) {
    xmltree_document *d = xml_document(x);
    if (!d || (!bytes && length > 0)) return -1;
    if (length < 0) length = 0;
    d->cursor = &d->node;
    d->depth = 0;

    // No fixed encoding: the parser detects it. No external or parameter
    // entity is ever read.
    XML_Parser p = XML_ParserCreate_MM(nullptr, &kParserMemory, nullptr);
    if (!p) {
        object_error(nullptr, "xmltree_document: could not allocate memory for parser");
        return KIV_ERR_OUT_OF_MEMORY;
    }
    free_converter(d);
    XML_SetUserData(p, d);
    XML_SetXmlDeclHandler(p, xmltree_document_xmlparse_xmldecl);
    XML_SetElementHandler(p, xmltree_document_xmlparse_element_start, xmltree_document_xmlparse_element_end);
    XML_SetDefaultHandlerExpand(p, xmltree_document_xmlparse_default);
    XML_SetExternalEntityRefHandler(p, xmltree_document_xmlparse_externalentity);
    XML_SetCharacterDataHandler(p, xmltree_document_xmlparse_characterdata);
    XML_SetCommentHandler(p, xmltree_document_xmlparse_comment);
    XML_SetDoctypeDeclHandler(p, xmltree_document_xmlparse_doctype_start, xmltree_document_xmlparse_doctype_end);
    XML_SetCdataSectionHandler(p, xmltree_document_xmlparse_cdata_start, xmltree_document_xmlparse_cdata_end);
    XML_SetProcessingInstructionHandler(p, xmltree_document_xmlparse_pi);

    ParseRun run{d, p, false, t_parse};
    t_parse = &run;
    XML_Status status = XML_Parse(p, bytes ? bytes : "", length, 1);
    t_parse = run.outer;
    long result = 0;
    // Memory that ran out, in a callback or in the parser itself, is not a
    // fault of the text: it is reported as what it is.
    if (run.nomemory || (status == XML_STATUS_ERROR && XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY)) {
        if (fullpath)
            object_error(nullptr, "xmltree_document: out of memory reading file %s", fullpath);
        else
            object_error(nullptr, "xmltree_document: out of memory reading buffer");
        result = KIV_ERR_OUT_OF_MEMORY;
    } else if (status == XML_STATUS_ERROR) {
        result = -1;
        long offset = long(XML_GetCurrentByteIndex(p));
        if (offset < 0) offset = 0;
        if (offset > length) offset = length;
        const char *why = XML_ErrorString(XML_GetErrorCode(p));
        if (!why) why = "";
        if (fullpath)
            object_error(nullptr, "xmltree_document: error reading file %s at byte offset %d / %s", fullpath,
                         int(offset), why);
        else
            object_error(nullptr, "xmltree_document: error reading buffer at byte offset %d / %s", int(offset), why);
        long line = 1;
        for (long i = 0; i < offset; i++)
            if (bytes[i] == '\n') line++;
        char text[kLineTextMax + 1];
        size_t n = 0;
        while (offset + long(n) < length && n < kLineTextMax) {
            char c = bytes[offset + long(n)];
            if (c == '\r' || c == '\n' || c == 0) break;
            text[n++] = c;
        }
        text[n] = 0;
        object_error(nullptr, "line (%d): %s", int(line), text);
    }
    XML_ParserFree(p);
    free_converter(d);
    d->cursor = &d->node;
    d->depth = 0;
    return result;
}

long xmltree_document_readbuffer(xmltree_document *x, const char *text, int32_t length) {
    if (!text) return -1;
    return xmltree_document_parse(x, text, length, nullptr);
}

// ---- reading files -----------------------------------------------------------------------------------

long xmltree_document_readfile(const char *filename, short path, xmltree_document *x) {
    xmltree_document *d = xml_document(x);
    if (!d || !filename) return -1;
    Services::Files &files = services().files;
    sysfile *f = nullptr;
    if (files.path_opensysfile(filename, path, &f, 1) != 0 || !f) return -1;
    d->filename = gensym(filename);
    d->path = path;
    char fullpath[kPathMax];
    if (files.path_topotentialname(path, filename, fullpath, long(sizeof fullpath), 0) != 0)
        std::snprintf(fullpath, sizeof fullpath, "%s", filename);
    xmltree_node_removeallchildren(&d->node);

    long result = -1;
    sysmem_handle *h = sysmem_newhandle(0);
    kiv_err e = h ? sysfile_readtextfile(f, h, 0, TEXT_LB_UNIX | TEXT_ENCODING_USE_FILE) : kiv_err(-1);
    if (e > 0) {
        object_error(nullptr, "xmltree_document: error %d reading file %s", int(e), fullpath);
    } else if (e != 0) {
        object_error(nullptr, "xmltree_document: could not allocate buffer for reading file");
    } else if (h->length > int64_t(INT32_MAX)) {
        object_error(nullptr, "xmltree_document: file %s is too large to read", fullpath);
    } else {
        result = xmltree_document_parse(d, h->data, int32_t(h->length), fullpath);
    }
    if (h) sysmem_freehandle(h);
    sysfile_close(f);
    return result;
}

long xmltree_document_read(xmltree_document *x, symbol *, long argc, atom *argv) {
    xmltree_document *d = xml_document(x);
    if (!d) return -1;
    char name[kNameMax + 1];
    std::snprintf(name, sizeof name, "%s", "<none>");
    short path = 0;
    uint32_t type = 0;
    if (argc > 0 && argv && argv[0].tag == atomtype_sym && argv[0].value.s) {
        const char *given = argv[0].value.s->name;
        if (std::strlen(given) > kNameMax) return -1;  // a cut name could find another file
        std::snprintf(name, sizeof name, "%s", given);
        services().files.path_normalize_nfc(name, long(sizeof name));
        XmlTreeHooks &h = xmltree_hooks();
        bool found = h.xpcoll_locatefromcontext(name, &path, &type, nullptr, 0) == 0;
        if (!found) {
            if (void *project = h.project_fromcontext())
                found = h.project_locatefile(project, name, &path, &type, nullptr, 0) == 0;
            else
                found = services().files.locatefile_search(name, &path, &type, nullptr, 0, 0) == 0;
        }
        if (!found) return -1;
    } else {
        name[0] = 0;
        if (xmltree_hooks().open_dialog(name, &path, &type, nullptr, -1) != 0) return -1;
    }
    return xmltree_document_readfile(name, path, d);
}

// ---- writing files ---------------------------------------------------------------------------------

long xmltree_document_write(xmltree_document *x, symbol *, long argc, atom *argv) {
    xmltree_document *d = xml_document(x);
    if (!d) return -1;
    char name[kNameMax + 1];
    short path = 0;
    if (argc > 0 && argv && argv[0].tag == atomtype_sym && argv[0].value.s) {
        // The name as given, absolute or relative (path id 0).
        const char *given = argv[0].value.s->name;
        if (!*given || std::strlen(given) > kNameMax) {
            object_error(nullptr, "xmltree_document_write: could not open file %s", given);
            return -1;
        }
        std::snprintf(name, sizeof name, "%s", given);
    } else {
        std::snprintf(name, sizeof name, "%s", "untitled.xml");
        uint32_t type = kTypeText;
        if (xmltree_hooks().saveasdialog_extended(name, &path, &type, &type, 1) != 0) return 0;
    }
    return write_replacing(d, name, path);
}

long xmltree_document_makeconverter(xmltree_document *x) {
    xmltree_document *d = xml_document(x);
    if (!d) return -1;
    free_converter(d);
    if (!d->encoding || d->encoding == xsym().utf8) return 0;
    d->converter = charset_converter_new(xsym().utf8, d->encoding);
    return d->converter ? 0 : -1;
}

long xmltree_document_headertext(xmltree_document *x, char **text) {
    xmltree_document *d = xml_document(x);
    if (!d || !text) return -1;
    char buf[kDeclBufSize];
    int n = std::snprintf(buf, sizeof buf, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\"?>\n\n",
                          d->encoding ? d->encoding->name : "utf-8");
    if (n < 0 || size_t(n) >= sizeof buf) return -1;
    *text = static_cast<char *>(sysmem_newptr(size_t(n) + 1));
    if (!*text) return KIV_ERR_OUT_OF_MEMORY;
    std::memcpy(*text, buf, size_t(n) + 1);
    return 0;
}

long xmltree_document_writetext(xmltree_node *x, sysfile *f, long length, const char *text) {
    xmltree_node *n = xml_node(x);
    if (!n || !f || (!text && length > 0) || length < 0) return -1;
    if (length == 0) return 0;
    xmltree_document *d = xml_owner(n);
    const char *out = text;
    char *converted = nullptr;
    int64_t count = length;
    if (d && d->converter) {
        if (length > INT32_MAX) return -1;
        int32_t outlen = 0;
        if (charset_converter_convert(static_cast<charset_converter *>(d->converter), text, int32_t(length),
                                      &converted, &outlen) != 0 ||
            !converted)
            return -1;
        out = converted;
        count = outlen;
    }
    int64_t want = count;
    kiv_err err = sysfile_write(f, &count, out);
    sysmem_freeptr(converted);
    if (err == 0 && count == want) return 0;
    t_write_error = err > 0 ? err : EIO;
    return -1;
}

long xmltree_node_write(xmltree_node *x, sysfile *f, long depth) {
    xmltree_node *n = xml_node(x);
    if (!n || !f) return -1;
    try {
        Writer w{n, f, {}};
        write_tree(w, n, depth);
        w.flush();
        return w.failed ? -1 : 0;
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEMORY;
    }
}

namespace {

long writefile_body(xmltree_document *d, sysfile *f) {
    // A document in another encoding needs its converter: without one the file
    // would claim an encoding its bytes are not in.
    if (xmltree_document_makeconverter(d) != 0) return -1;
    Writer w{&d->node, f, {}};
    if (d->header) {
        char *decl = nullptr;
        if (xmltree_document_headertext(d, &decl) != 0) {
            free_converter(d);
            return -1;
        }
        w.put(decl);
        sysmem_freeptr(decl);
    }
    if (d->pi) {
        char line[kDeclBufSize];
        int n = std::snprintf(line, sizeof line, "<?%s %s?>\n\n", d->pitarget ? d->pitarget->name : "",
                              d->pidata ? d->pidata->name : "");
        // A cut instruction would leave the file unreadable: refuse instead.
        if (n < 0 || size_t(n) >= sizeof line) w.failed = true;
        else w.put(line);
    }
    w.flush();
    for (xmltree_node *c = d->node.firstchild; c && !w.failed; c = c->nextsibling) {
        write_tree(w, c, 0);
        w.flush();
    }
    free_converter(d);
    int64_t pos = 0;
    if (!w.failed && (sysfile_getpos(f, &pos) != 0 || sysfile_seteof(f, pos) != 0)) w.failed = true;
    return w.failed ? -1 : 0;
}

}  // namespace

long xmltree_document_writefile(xmltree_document *x, sysfile *f) {
    xmltree_document *d = xml_document(x);
    if (!d || !f) return -1;
    try {
        return writefile_body(d, f);
    } catch (const std::bad_alloc &) {
        free_converter(d);
        return KIV_ERR_OUT_OF_MEMORY;
    }
}

char *xmltree_escapetext(const char *text, long *length) {
    if (!text || !length || *length < 0) return nullptr;
    size_t n = size_t(*length);
    bool needed = false;
    for (size_t i = 0; i < n && !needed; i++)
        needed = text[i] == '"' || text[i] == '&' || text[i] == '<' || text[i] == '>';
    if (!needed) return nullptr;
    // Each character grows to at most six ("&quot;").
    if (n > (SIZE_MAX - 1) / 6) return nullptr;
    auto *block = static_cast<char *>(sysmem_newptr(6 * n + 1));
    if (!block) return nullptr;
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        const char *entity = nullptr;
        switch (text[i]) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: block[m++] = text[i]; continue;
        }
        size_t k = std::strlen(entity);
        std::memcpy(block + m, entity, k);
        m += k;
    }
    block[m] = 0;
    *length = long(m);
    return block;
}

// ---- printing --------------------------------------------------------------------------------------

void xmltree_node_print(xmltree_node *x, long depth) {
    xmltree_node *root = xml_node(x);
    if (!root) return;
    try {
        walk_tree(
            root, depth, [](xmltree_node *n, long d) { return print_open(n, d); },
            [](xmltree_node *n, long d) { post_line(print_indent(d) + "</" + (n->name ? n->name->name : "") + ">"); });
    } catch (const std::bad_alloc &) {
        object_error(nullptr, "xmltree_document: out of memory printing");
    }
}

void xmltree_document_print(xmltree_document *x) {
    xmltree_document *d = xml_document(x);
    if (!d) return;
    for (xmltree_node *c = d->node.firstchild; c; c = c->nextsibling) xmltree_node_print(c, 0);
}
