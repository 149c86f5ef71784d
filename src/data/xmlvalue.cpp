// Values of XML nodes (atoms or text, read and set as atoms, numbers, symbols
// and arrays), element attributes, the data of text, comment and CDATA nodes,
// and the flattening of text nodes into a caller's line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/xmltree.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Caps the tokens read from a text value and the counts the array setters take; a list set
// directly as atoms is not held to it.
constexpr long kMaxValues = XMLTREE_MAX_VALUES;
constexpr size_t kMaxAtomText = XMLTREE_MAX_ATOMTEXT;
constexpr size_t kTokenBuffer = READATOM_BUFSIZE;

// Frees both blocks whatever valuekind says, so a node holds atoms or text but not both. The
// setters run this before they allocate, so a node whose new value cannot be allocated ends up
// with no value rather than the old one.
void value_clear(xmltree_node *x) {
    if (x->value_atoms) sysmem_freeptr(x->value_atoms);
    if (x->value_text) sysmem_freeptr(x->value_text);
    x->value_atoms = nullptr;
    x->value_text = nullptr;
    x->value_count = 0;
    x->valuekind = XMLTREE_VALUE_NONE;
}

// Replaces the value with a copy of the atoms (none for a count of 0).
kiv_err value_set_atoms(xmltree_node *x, long argc, const atom *argv) {
    value_clear(x);
    // The value is already cleared here, so an empty list or a null argv is the way to remove a
    // value, and it counts as success.
    if (argc <= 0 || !argv) return KIV_ERR_NONE;
    // value_count is 32 bits wide; cutting argc before the size is worked out keeps the stored
    // count and the block in step.
    if (argc > INT32_MAX) argc = INT32_MAX;
    auto *copy = static_cast<atom *>(sysmem_newptr(uint64_t(argc) * sizeof(atom)));
    if (!copy) return KIV_ERR_OUT_OF_MEMORY;
    // A flat copy: symbol and object atoms keep their pointers, and what they point to is not
    // duplicated.
    std::memcpy(copy, argv, size_t(argc) * sizeof(atom));
    x->value_atoms = copy;
    x->value_count = int32_t(argc);
    x->valuekind = XMLTREE_VALUE_ATOMS;
    return KIV_ERR_NONE;
}

// The value as atoms: the atoms themselves, or the text split into tokens (at
// most kMaxValues). A node without a value gives none.
std::vector<atom> value_atoms(xmltree_node *x) {
    std::vector<atom> out;
    if (x->valuekind == XMLTREE_VALUE_ATOMS && x->value_atoms) {
        // Stored atoms come back in full; only the text branch below stops at kMaxValues.
        out.assign(x->value_atoms, x->value_atoms + x->value_count);
    } else if (x->valuekind == XMLTREE_VALUE_TEXT && x->value_text) {
        size_t len = std::strlen(x->value_text);
        // readatom takes the length as a long, which may have only 32 bits.
        if (len > size_t(INT32_MAX)) len = size_t(INT32_MAX);
        std::vector<char> buf(kTokenBuffer);
        char *text = x->value_text;
        long offset = 0;
        atom a{};
        // text and offset carry the reading position from one call to the next. The size test
        // comes first, so no token is read once the limit is reached, and any result other than 1
        // ends the list.
        while (long(out.size()) < kMaxValues && readatom(buf.data(), &text, &offset, long(len), &a) == 1)
            out.push_back(a);
    }
    return out;
}

// The first value atom, when there is one.
bool first_atom(xmltree_node *x, atom *a) {
    // Stored atoms are answered without copying the list. A text value has to be split first, even
    // though just one token is used.
    if (x->valuekind == XMLTREE_VALUE_ATOMS && x->value_atoms && x->value_count > 0) {
        *a = x->value_atoms[0];
        return true;
    }
    std::vector<atom> v = value_atoms(x);
    if (v.empty()) return false;
    *a = v[0];
    return true;
}

// Serves two calling styles. With a positive *argc and a non-null *argv the caller's array is
// filled and *argc becomes the number written: 5 values into room for 3 give the first 3 and *argc
// 3. Otherwise a block from sysmem_newptr is handed out, which the caller must free.
kiv_err hand_out_atoms(const std::vector<atom> &v, long *argc, atom **argv) {
    long n = long(v.size());
    if (*argc > 0 && *argv) {
        long m = n < *argc ? n : *argc;
        for (long i = 0; i < m; i++) (*argv)[i] = v[size_t(i)];
        *argc = m;
        return KIV_ERR_NONE;
    }
    *argc = n;
    *argv = nullptr;
    // No values means count 0, a null pointer and no error, so there is no block to free.
    if (n == 0) return KIV_ERR_NONE;
    auto *out = static_cast<atom *>(sysmem_newptr(uint64_t(n) * sizeof(atom)));
    // The count was set above; it goes back to 0 so that it does not promise atoms behind a null
    // pointer.
    if (!out) {
        *argc = 0;
        return KIV_ERR_OUT_OF_MEMORY;
    }
    std::memcpy(out, v.data(), size_t(n) * sizeof(atom));
    *argv = out;
    return KIV_ERR_NONE;
}

// Negative counts become 0 and large ones are cut, so the result can size a vector directly.
long clamp_count(long count) { return count < 0 ? 0 : (count > kMaxValues ? kMaxValues : count); }

// Turns a C array into atoms, with set converting one element, and stores them as the node's
// value. A count of 0 or less clears the value and returns 0, while a null values pointer is
// refused with -1 and leaves the old value alone.
template <class T, class Set>
long set_array(xmltree_node *x, long count, const T *values, Set set) {
    if (!x || !values) return -1;
    count = clamp_count(count);
    std::vector<atom> v(static_cast<size_t>(count));
    for (long i = 0; i < count; i++) set(&v[size_t(i)], values[i]);
    return value_set_atoms(x, count, v.data()) == KIV_ERR_NONE ? 0 : -1;
}

// Returns how many values the node has, not how many were written: with 10 values and a count of
// 4, four are stored and 10 is returned. Passing null for values therefore asks for the size
// alone.
template <class T, class Get>
long get_array(xmltree_node *x, long count, T *values, Get get) {
    if (!x) return 0;
    std::vector<atom> v = value_atoms(x);
    if (values)
        for (long i = 0; i < count && i < long(v.size()); i++) values[i] = get(&v[size_t(i)]);
    return long(v.size());
}

// Appends a piece to the text form; what passes the limit is cut (never inside
// a UTF-8 character) and false tells that the text is full.
bool put(std::string &out, const char *piece, size_t n) {
    // Every addition to the text form goes through here, so out stays within kMaxAtomText and the
    // subtraction below cannot wrap.
    if (out.size() + n <= kMaxAtomText) {
        out.append(piece, n);
        return true;
    }
    // The piece is longer than room here, so piece[room] can be read. The cut moves back while the
    // first byte left out is a continuation byte: with room 4 and "abc" followed by a two-byte
    // character, byte 4 is a continuation byte, room drops to 3 and "abc" is added.
    size_t room = kMaxAtomText - out.size();
    while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) room--;
    out.append(piece, room);
    return false;
}
bool put(std::string &out, const char *piece) { return put(out, piece, std::strlen(piece)); }

// "%f" with its trailing zeros cut back to the decimal point.
void float_text(double f, char *buf, size_t size) {
    // Six decimals at most: 1.5 prints as "1.500000" and ends as "1.5", 2 ends as "2." with its
    // point kept, and 0.0000001 ends as "0.".
    std::snprintf(buf, size, "%f", f);
    char *dot = std::strchr(buf, '.');
    // Infinity and NaN print without a point and stay as they are.
    if (!dot) return;
    size_t len = std::strlen(buf);
    while (len > size_t(dot - buf) + 1 && buf[len - 1] == '0') buf[--len] = 0;
}

// Gives null when the element has no attribute list yet, when name is null or when nothing
// matches, so callers need no separate test of the list.
xmltree_node *attribute_named(xmltree_node *el, symbol *name) {
    if (!el->attributes || !name) return nullptr;
    void *found = nullptr;
    linklist_findfirst(el->attributes, &found, xmltree_attr_symcompare, name);
    return static_cast<xmltree_node *>(found);
}

// The list is made on first use. Code that reads el->attributes directly must expect null unless
// this has returned true or attribute_named has found a node.
bool ensure_attributes(xmltree_node *el) {
    if (!el->attributes) el->attributes = linklist_new();
    return el->attributes != nullptr;
}

// Replaces a character node's text with a new block of the given pieces.
long charnode_splice(xmltree_charnode *x, size_t offset, size_t removed, const char *text, size_t added) {
    // Callers must pass offset + removed no greater than the length. Taking 3 bytes at offset 1
    // out of "hello" copies "h", then the one byte from index 4, and leaves "ho".
    size_t len = size_t(x->length);
    size_t newlen = len - removed + added;
    // The length field is 32 bits and the block needs one more byte for the terminator.
    if (newlen > size_t(INT32_MAX - 1)) return -1;
    // The new block is filled before the old one is freed, so a failed allocation leaves the node
    // unchanged and text may even point into the old block.
    auto *block = static_cast<char *>(sysmem_newptr(newlen + 1));
    if (!block) return -1;
    const char *old = x->text ? x->text : "";
    std::memcpy(block, old, offset);
    if (added) std::memcpy(block + offset, text, added);
    std::memcpy(block + offset + added, old + offset + removed, len - offset - removed);
    block[newlen] = 0;
    sysmem_freeptr(x->text);
    x->text = block;
    x->length = int32_t(newlen);
    return 0;
}

// Brings an offset into 0..length, the range charnode_splice needs; an offset past the end means
// the end, so inserting there appends.
size_t clamp_offset(xmltree_charnode *x, long offset) {
    if (offset < 0) return 0;
    return size_t(offset) > size_t(x->length) ? size_t(x->length) : size_t(offset);
}

// Exactly the four white space characters of XML, independent of the locale, unlike isspace.
bool is_flatten_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// Most atoms write their text and one space, and the last space is taken off at the end. The atoms
// 1, comma, 2 grow as "1 ", "1, ", "1, 2 " and finish as "1, 2".
std::string xml_atoms_text(long argc, const atom *argv) {
    std::string out;
    if (argc <= 0 || !argv) return out;
    char buf[512];
    for (long i = 0; i < argc; i++) {
        const atom &a = argv[i];
        bool fits = true;
        switch (a.tag) {
            case atomtype_long:
                std::snprintf(buf, sizeof buf, "%" PRId64 " ", a.value.l);
                fits = put(out, buf);
                break;
            case atomtype_float: {
                // One byte of buf is held back for the space that strcat adds.
                float_text(a.value.f, buf, sizeof buf - 1);
                std::strcat(buf, " ");
                fits = put(out, buf);
                break;
            }
            case atomtype_sym:
                // The && keeps a space from being added after a name that was cut. Names go in as
                // they are, without quotes or escapes.
                fits = put(out, a.value.s ? a.value.s->name : "") && put(out, " ");
                break;
            case atomtype_obj: {
                // The object is checked before its class is looked up; one that fails the check,
                // or has no class name, is written as "pointer".
                class_record *c = a.value.o && object_is_valid(a.value.o) ? registry_class_of(a.value.o) : nullptr;
                if (c && c->name)
                    fits = put(out, c->name->name) && put(out, " ");
                else
                    fits = put(out, "pointer ");
                break;
            }
            case atomtype_comma:
                // Takes back the space of the atom before, so that the comma sits directly against
                // it.
                if (!out.empty() && out.back() == ' ') out.pop_back();
                fits = put(out, ", ");
                break;
            case atomtype_dollar:
                std::snprintf(buf, sizeof buf, "$%" PRId64 " ", a.value.l);
                fits = put(out, buf);
                break;
            case atomtype_dollsym:
                fits = put(out, "$") && put(out, a.value.s ? a.value.s->name : "");
                break;
            default:  // semicolons and anything else add nothing
                break;
        }
        // The first piece that does not fit ends the text; later, shorter atoms are not tried.
        if (!fits) break;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string xml_value_text(xmltree_node *x) {
    // Only atoms are held to the text limit; a stored text is returned whole.
    if (x->valuekind == XMLTREE_VALUE_ATOMS) return xml_atoms_text(x->value_count, x->value_atoms);
    if (x->valuekind == XMLTREE_VALUE_TEXT && x->value_text) return std::string(x->value_text);
    return std::string();
}

bool xml_charnode_append(xmltree_charnode *x, const char *text, size_t length) {
    if (!length) return true;
    size_t len = size_t(x->length);
    // Written as a subtraction so that a huge length cannot wrap around; the length field and the
    // terminator must both fit.
    if (length > size_t(INT32_MAX - 1) - len) return false;
    size_t need = len + length + 1;
    // The block grows by doubling, so that a text built from many chunks costs
    // linear time; the length field tells how much of it is text.
    size_t capacity = x->text ? size_t(sysmem_ptrsize(x->text)) : 0;
    if (need > capacity) {
        // With a capacity of 100, a need of 101 grows the block to 200, and a need of 500 grows it
        // to exactly 500.
        size_t grown = capacity * 2 > need ? capacity * 2 : need;
        // x->text is replaced only after success, so a failed resize does not lose the pointer.
        // The text passed in must not lie in the node's own block, since the resize may move it.
        auto *block = static_cast<char *>(sysmem_resizeptr(x->text, grown));
        if (!block) return false;
        x->text = block;
    }
    std::memcpy(x->text + len, text, length);
    x->text[len + length] = 0;
    x->length = int32_t(len + length);
    return true;
}

}  // namespace kiv

using namespace kiv;

// ---- values --------------------------------------------------------------------------------------

kiv_err xmltree_node_nodevalue(xmltree_node *x, void *, long argc, atom *argv) {
    xmltree_node *n = xml_node(x);
    if (!n) return KIV_ERR_INVALID_PTR;
    return value_set_atoms(n, argc, argv);
}

kiv_err xmltree_node_getnodevalue(xmltree_node *x, void *, long *argc, atom **argv) {
    xmltree_node *n = xml_node(x);
    if (!n || !argc || !argv) return KIV_ERR_INVALID_PTR;
    // Returns success without touching *argc or *argv. Callers must set both beforehand in any
    // case, because their values on entry choose between the caller's array and a new block.
    if (n->valuekind == XMLTREE_VALUE_NONE) return KIV_ERR_NONE;
    return hand_out_atoms(value_atoms(n), argc, argv);
}

long xmltree_node_setnodevalasstring(xmltree_node *x, const char *text) {
    xmltree_node *n = xml_node(x);
    if (!n) return -1;
    value_clear(n);
    // A null text is stored as an empty text, which is still a value of kind XMLTREE_VALUE_TEXT
    // and not the same as having none.
    if (!text) text = "";
    size_t len = std::strlen(text);
    auto *copy = static_cast<char *>(sysmem_newptr(len + 1));
    if (!copy) return KIV_ERR_OUT_OF_MEMORY;
    std::memcpy(copy, text, len + 1);
    // The text is kept as given and split into atoms only when a getter asks for them.
    n->value_text = copy;
    n->valuekind = XMLTREE_VALUE_TEXT;
    return 0;
}

long xmltree_node_getnodevalasstring(xmltree_node *x, long *size, char **text) {
    xmltree_node *n = xml_node(x);
    if (!n || !size || !text) return -1;
    std::string v = xml_value_text(n);
    if (*text && *size > 0) {
        // *size counts the terminator. "hello" into 4 bytes gives "hel" and leaves *size at 4;
        // into 10 bytes it fits, and *size drops to 6.
        size_t room = size_t(*size) - 1;
        size_t m = v.size() < room ? v.size() : room;
        std::memcpy(*text, v.data(), m);
        (*text)[m] = 0;
        if (long(v.size()) + 1 < *size) *size = long(v.size()) + 1;
        return 0;
    }
    // Without a caller's buffer a new block is made, which the caller must free; *size then
    // includes the terminator.
    auto *block = static_cast<char *>(sysmem_newptr(v.size() + 1));
    if (!block) return KIV_ERR_OUT_OF_MEMORY;
    std::memcpy(block, v.c_str(), v.size() + 1);
    *text = block;
    *size = long(v.size()) + 1;
    return 0;
}

long xmltree_node_nodevalue_long(xmltree_node *x, int32_t value) {
    xmltree_node *n = xml_node(x);
    if (!n) return -1;
    atom a{};
    atom_setlong(&a, value);
    return value_set_atoms(n, 1, &a) == KIV_ERR_NONE ? 0 : -1;
}

long xmltree_node_nodevalue_float(xmltree_node *x, float value) {
    xmltree_node *n = xml_node(x);
    if (!n) return -1;
    atom a{};
    atom_setfloat(&a, value);
    return value_set_atoms(n, 1, &a) == KIV_ERR_NONE ? 0 : -1;
}

long xmltree_node_nodevalue_sym(xmltree_node *x, symbol *value) {
    xmltree_node *n = xml_node(x);
    if (!n) return -1;
    atom a{};
    // A null symbol is replaced by sym_empty, so no symbol atom with a null pointer is stored.
    atom_setsym(&a, value ? value : sym_empty);
    return value_set_atoms(n, 1, &a) == KIV_ERR_NONE ? 0 : -1;
}

long xmltree_node_nodevalue_long_array(xmltree_node *x, long count, const int32_t *values) {
    return set_array(xml_node(x), count, values, [](atom *a, int32_t v) { atom_setlong(a, v); });
}
long xmltree_node_nodevalue_float_array(xmltree_node *x, long count, const float *values) {
    return set_array(xml_node(x), count, values, [](atom *a, float v) { atom_setfloat(a, v); });
}
long xmltree_node_nodevalue_sym_array(xmltree_node *x, long count, symbol *const *values) {
    return set_array(xml_node(x), count, values, [](atom *a, symbol *v) { atom_setsym(a, v ? v : sym_empty); });
}

// The single-value getters look at the first atom only and fall back to 0, 0.0 or sym_empty. A bad
// node or a missing value thus looks the same as a stored zero or empty symbol.
int64_t xmltree_node_getnodevalue_long(xmltree_node *x) {
    xmltree_node *n = xml_node(x);
    atom a{};
    return n && first_atom(n, &a) ? atom_getlong(&a) : 0;
}
float xmltree_node_getnodevalue_float(xmltree_node *x) {
    xmltree_node *n = xml_node(x);
    atom a{};
    return n && first_atom(n, &a) ? float(atom_getfloat(&a)) : 0.0f;
}
symbol *xmltree_node_getnodevalue_sym(xmltree_node *x) {
    xmltree_node *n = xml_node(x);
    atom a{};
    return n && first_atom(n, &a) ? atom_getsym(&a) : sym_empty;
}

long xmltree_node_getnodevalue_long_array(xmltree_node *x, long count, int64_t *values) {
    return get_array(xml_node(x), count, values, [](const atom *a) { return atom_getlong(a); });
}
long xmltree_node_getnodevalue_float_array(xmltree_node *x, long count, float *values) {
    return get_array(xml_node(x), count, values, [](const atom *a) { return float(atom_getfloat(a)); });
}
long xmltree_node_getnodevalue_sym_array(xmltree_node *x, long count, symbol **values) {
    return get_array(xml_node(x), count, values, [](const atom *a) { return atom_getsym(a); });
}

long xmltree_atoms_totext(long argc, const atom *argv, char *text, long size) {
    if (!text || size <= 0) return 0;
    std::string t = xml_atoms_text(argc, argv);
    // Cuts to the buffer and returns the bytes written without the terminator: "1 2 3" into 4
    // bytes gives "1 2" and returns 3.
    size_t m = t.size() < size_t(size) - 1 ? t.size() : size_t(size) - 1;
    std::memcpy(text, t.data(), m);
    text[m] = 0;
    return long(m);
}

// ---- element attributes ------------------------------------------------------------------------

long xmltree_element_symcompare(void *element, void *name) {
    auto *x = static_cast<xmltree_node *>(element);
    // Symbols are compared by pointer, so name must be the interned symbol. The answer is 1 for a
    // match, the reverse of strcmp's convention.
    return x && name && x->name == name ? 1 : 0;
}

long xmltree_attr_symcompare(void *attribute, void *name) { return xmltree_element_symcompare(attribute, name); }

kiv_err xmltree_element_getattribute(xmltree_element *x, symbol *name, long *argc, atom **argv) {
    xmltree_node *el = xml_element(x);
    if (!el) return -1;
    xmltree_node *a = attribute_named(el, name);
    // A missing attribute is an error, while one that exists without a value succeeds through
    // xmltree_node_getnodevalue.
    if (!a) return -1;
    return xmltree_node_getnodevalue(a, nullptr, argc, argv);
}

kiv_err xmltree_element_setattribute(xmltree_element *x, symbol *name, long argc, atom *argv) {
    xmltree_node *el = xml_element(x);
    if (!el || !name) return -1;
    if (!ensure_attributes(el)) return -1;
    // An existing attribute keeps its node and only its value changes, so pointers to that node
    // remain usable.
    if (xmltree_node *a = attribute_named(el, name)) return xmltree_node_nodevalue(a, nullptr, argc, argv);
    xmltree_attribute *a = xmltree_document_createattribute(xml_owner(el), name);
    if (!a) return KIV_ERR_OUT_OF_MEMORY;
    xmltree_node_nodevalue(&a->node, nullptr, argc, argv);
    if (xmltree_element_setattributenode(el, a) != 0) {
        // The new node did not get into the list, so nothing else would free it.
        object_free(a);
        return -1;
    }
    return 0;
}

long xmltree_element_removeattribute(xmltree_element *x, symbol *name) {
    xmltree_node *el = xml_element(x);
    if (!el) return -1;
    xmltree_node *a = attribute_named(el, name);
    if (!a) return -1;
    return linklist_deleteobject(el->attributes, a) < 0 ? -1 : 0;
}

xmltree_attribute *xmltree_element_getattributenode(xmltree_element *x, symbol *name) {
    xmltree_node *el = xml_element(x);
    if (!el) return nullptr;
    // The cast relies on the node part lying at the start of xmltree_attribute; a null result
    // stays null.
    return reinterpret_cast<xmltree_attribute *>(attribute_named(el, name));
}

long xmltree_element_setattributenode(xmltree_element *x, xmltree_attribute *attr) {
    xmltree_node *el = xml_element(x);
    xmltree_attribute *a = xml_attribute(attr);
    if (!el || !a) return -1;
    if (!ensure_attributes(el)) return -1;
    // This test must come before the search by name, which would otherwise find this same node and
    // delete it as the old one.
    if (linklist_objptr2index(el->attributes, a) >= 0) return 0;
    // Keeps names unique within the element: the attribute that had this name gives way to the new
    // one.
    if (xmltree_node *old = attribute_named(el, a->node.name)) linklist_deleteobject(el->attributes, old);
    if (linklist_append(el->attributes, a) < 0) return -1;
    // Only a node without an owner takes over the element's document; an owner already set is
    // kept.
    if (!a->node.ownerdocument) a->node.ownerdocument = el->ownerdocument;
    return 0;
}

long xmltree_element_removeattributenode(xmltree_element *x, xmltree_attribute *attr) {
    xmltree_node *el = xml_element(x);
    xmltree_attribute *a = xml_attribute(attr);
    if (!el || !a) return -1;
    // The match is by name, not by pointer, and 0 is returned as well when the element has no
    // attribute of that name.
    xmltree_node *mine = attribute_named(el, a->node.name);
    if (mine) linklist_deleteobject(el->attributes, mine);
    return 0;
}

long xmltree_element_setattribute_long(xmltree_element *x, symbol *name, int64_t value) {
    if (!x || !name) return -1;
    atom a{};
    atom_setlong(&a, value);
    return xmltree_element_setattribute(x, name, 1, &a);
}
long xmltree_element_setattribute_float(xmltree_element *x, symbol *name, float value) {
    if (!x || !name) return -1;
    atom a{};
    atom_setfloat(&a, value);
    return xmltree_element_setattribute(x, name, 1, &a);
}
long xmltree_element_setattribute_sym(xmltree_element *x, symbol *name, symbol *value) {
    if (!x || !name) return -1;
    atom a{};
    atom_setsym(&a, value ? value : sym_empty);
    return xmltree_element_setattribute(x, name, 1, &a);
}

// Goes through xmltree_element_setattribute, so a missing attribute is created. A count of 0 or
// less leaves the attribute in place with no value; it does not remove it.
template <class T, class Set>
static long setattribute_array(xmltree_element *x, symbol *name, long count, const T *values, Set set) {
    if (!x || !name || !values) return -1;
    count = clamp_count(count);
    std::vector<atom> v(static_cast<size_t>(count));
    for (long i = 0; i < count; i++) set(&v[size_t(i)], values[i]);
    return xmltree_element_setattribute(x, name, count, v.data());
}

long xmltree_element_setattribute_long_array(xmltree_element *x, symbol *name, long count, const int32_t *values) {
    return setattribute_array(x, name, count, values, [](atom *a, int32_t v) { atom_setlong(a, v); });
}
long xmltree_element_setattribute_float_array(xmltree_element *x, symbol *name, long count, const float *values) {
    return setattribute_array(x, name, count, values, [](atom *a, float v) { atom_setfloat(a, v); });
}
long xmltree_element_setattribute_sym_array(xmltree_element *x, symbol *name, long count, symbol *const *values) {
    return setattribute_array(x, name, count, values,
                              [](atom *a, symbol *v) { atom_setsym(a, v ? v : sym_empty); });
}

// Shared lookup of the typed getters below. They answer 0, 0.0 or sym_empty for a missing
// attribute, so a caller that must tell it from a stored zero should use
// xmltree_element_getattributenode.
static xmltree_node *attribute_of(xmltree_element *x, symbol *name) {
    xmltree_node *el = xml_element(x);
    return el ? attribute_named(el, name) : nullptr;
}

int64_t xmltree_element_getattribute_long(xmltree_element *x, symbol *name) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_long(a) : 0;
}
float xmltree_element_getattribute_float(xmltree_element *x, symbol *name) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_float(a) : 0.0f;
}
symbol *xmltree_element_getattribute_sym(xmltree_element *x, symbol *name) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_sym(a) : sym_empty;
}
long xmltree_element_getattribute_long_array(xmltree_element *x, symbol *name, long count, int64_t *values) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_long_array(a, count, values) : 0;
}
long xmltree_element_getattribute_float_array(xmltree_element *x, symbol *name, long count, float *values) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_float_array(a, count, values) : 0;
}
long xmltree_element_getattribute_sym_array(xmltree_element *x, symbol *name, long count, symbol **values) {
    xmltree_node *a = attribute_of(x, name);
    return a ? xmltree_node_getnodevalue_sym_array(a, count, values) : 0;
}

// ---- character nodes ------------------------------------------------------------------------------

long xmltree_charnode_insertdata(xmltree_charnode *x, long offset, const char *text) {
    xmltree_charnode *n = xml_charnode(x);
    if (!n || !text) return -1;
    // Offsets and counts of character data are in bytes, not characters, so callers with
    // multi-byte text must pass character boundaries.
    return charnode_splice(n, clamp_offset(n, offset), 0, text, std::strlen(text));
}

long xmltree_charnode_appenddata(xmltree_charnode *x, const char *text) {
    xmltree_charnode *n = xml_charnode(x);
    if (!n || !text) return -1;
    // Uses the growing block instead of charnode_splice, which would allocate and copy the whole
    // text on every call.
    return xml_charnode_append(n, text, std::strlen(text)) ? 0 : -1;
}

long xmltree_charnode_deletedata(xmltree_charnode *x, long offset, long count) {
    xmltree_charnode *n = xml_charnode(x);
    if (!n) return -1;
    size_t at = clamp_offset(n, offset);
    size_t rest = size_t(n->length) - at;
    // On "hello", offset 3 and count 10 leave a rest of 2, so two bytes go and "hel" remains.
    size_t removed = count <= 0 ? 0 : (size_t(count) > rest ? rest : size_t(count));
    if (!removed) return 0;
    return charnode_splice(n, at, removed, nullptr, 0);
}

long xmltree_charnode_replacedata(xmltree_charnode *x, long offset, long count, const char *text) {
    xmltree_charnode *n = xml_charnode(x);
    if (!n || !text) return -1;
    // Deletes, then inserts at the same offset: on "hello", offset 1, count 3 and "XY" give "ho"
    // and then "hXYo". The offset still fits after the deletion, since only bytes behind it were
    // removed.
    if (xmltree_charnode_deletedata(n, offset, count) != 0) return -1;
    return xmltree_charnode_insertdata(n, offset, text);
}

char *xmltree_charnode_substringdata(xmltree_charnode *x, long offset, long count) {
    xmltree_charnode *n = xml_charnode(x);
    if (!n || !n->text || n->length <= 0) return nullptr;
    size_t len = size_t(n->length);
    // Unlike clamp_offset, an offset at or past the end falls back to the last byte: "abc" with
    // offset 9 and count 5 gives "c".
    size_t at = offset < 0 ? 0 : (size_t(offset) >= len ? len - 1 : size_t(offset));
    size_t want = count < 0 ? 0 : size_t(count);
    size_t m = want < len - at ? want : len - at;
    // The caller owns this block. A count of 0 or less gives an empty string, so null means a bad
    // node, no text or no memory.
    auto *block = static_cast<char *>(sysmem_newptr(m + 1));
    if (!block) return nullptr;
    std::memcpy(block, n->text + at, m);
    block[m] = 0;
    return block;
}

long xmltree_text_splittext(xmltree_text *) { return 0; }
long xmltree_cdata_splittext(xmltree_cdata *) { return 0; }

// Adds one text node to the line. It returns null in every case; the result is in l->text and
// l->length, which carry over so that calls for several nodes build one line.
void *xmltree_text_flatten(void *node, void *line) {
    xmltree_charnode *n = xml_charnode(node);
    auto *l = static_cast<xmltree_textline *>(line);
    // The kind test lets only text nodes through; comments and CDATA sections are character nodes
    // too but add nothing.
    if (!n || n->node.kind != xsym().text || !l || !l->text || l->size <= 0) return nullptr;
    if (!n->text || n->length <= 0 || std::strstr(n->text, "TEXT_HERE")) return nullptr;
    // The caller's length is brought into 0..size-1, so that each write below stays in the buffer
    // and one byte remains for the terminator.
    if (l->length < 0) l->length = 0;
    if (l->length > l->size - 1) l->length = l->size - 1;
    const char *p = n->text;
    while (*p && is_flatten_space(*p)) p++;
    // Separates this node's text from what the line already holds; an empty line gets no leading
    // space.
    if (l->length > 0 && l->length < l->size - 1) l->text[l->length++] = ' ';
    while (*p && l->length < l->size - 1) {
        char c = *p;
        // A run of white space becomes one space: "  a \n b" on an empty line gives "a b". A run
        // at the end of the text leaves one space behind.
        if (is_flatten_space(c)) {
            while (*p && is_flatten_space(*p)) p++;
            l->text[l->length++] = ' ';
            continue;
        }
        // Double quotes become single quotes, so a node's text adds no double quote to the line.
        l->text[l->length++] = c == '"' ? '\'' : c;
        p++;
    }
    l->text[l->length] = 0;
    return nullptr;
}
