// Raw bytes in dictionaries: the bytes are read as one stream of bits, least
// significant bit of the first byte first, and every six bits become one
// character of ".A-Za-z0-9+" (value 0 first). The stored atom array holds the
// byte count, the caller's type symbol and a string object with the text.
#include "kiv/binarydata.h"

#include <array>
#include <cstdint>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/string.h"

namespace {

const char k_alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Character to 6-bit value; 255 for characters outside the alphabet. Made
// whole before first use (a function-local static is initialised once).
const std::array<uint8_t, 256> &decode_table() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t;
        t.fill(255);
        for (uint8_t v = 0; v < 64; ++v) t[uint8_t(k_alphabet[v])] = v;
        return t;
    }();
    return table;
}

// The six bits at stream bit position pos (bits past the end count as 0).
unsigned bits_at(const uint8_t *bytes, uint64_t count, uint64_t pos) {
    unsigned value = 0;
    for (unsigned taken = 0; taken < 6;) {
        const uint64_t byte = pos / 8;
        if (byte >= count) break;
        const unsigned offset = unsigned(pos % 8);
        const unsigned n = std::min(8 - offset, 6 - taken);
        value |= ((bytes[byte] >> offset) & ((1u << n) - 1)) << taken;
        taken += n;
        pos += n;
    }
    return value;
}

// Writes six bits at stream bit position pos, keeping the other bits of each
// byte; bits past the end are dropped.
void put_bits(uint8_t *bytes, uint64_t count, uint64_t pos, unsigned value) {
    for (unsigned done = 0; done < 6;) {
        const uint64_t byte = pos / 8;
        if (byte >= count) return;
        const unsigned offset = unsigned(pos % 8);
        const unsigned n = std::min(8 - offset, 6 - done);
        const unsigned mask = ((1u << n) - 1) << offset;
        bytes[byte] = uint8_t((bytes[byte] & ~mask) | (((value >> done) << offset) & mask));
        done += n;
        pos += n;
    }
}

}  // namespace

extern "C" {

kiv_err binarydata_appendtodictionary(const void *bytes, long count, symbol *key, symbol *type, dictionary *d) {
    if (!d || !key || count < 0 || (count > 0 && !bytes)) return -1;
    const uint64_t m = (8 * uint64_t(count) + 5) / 6;
    char *text = static_cast<char *>(sysmem_newptr(m + 1));
    if (!text) return -1;
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (uint64_t i = 0; i < m; ++i) text[i] = k_alphabet[bits_at(in, uint64_t(count), 6 * i)];
    text[m] = 0;
    auto *s = static_cast<string *>(object_new(gensym("nobox"), gensym("string")));
    if (!s) {
        sysmem_freeptr(text);
        return 0;
    }
    object_method(s, gensym("setptr"), text);
    atom atoms[3];
    atom_setlong(&atoms[0], count);
    atom_setsym(&atoms[1], type ? type : gensym(""));
    atom_setobj(&atoms[2], s);
    atomarray *a = atomarray_new(3, atoms);
    if (!a || object_classname(a) != gensym("atomarray")) {
        if (a) object_free(a);
        object_free(s);
        return 0;
    }
    // The array owns the string: the dictionary hands out its text as a
    // symbol on reading and the string goes with the array.
    atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    atom value;
    atom_setobj(&value, a);
    dictionary_appendatom_flags(d, key, &value, 0);
    return 0;
}

kiv_err atomarray_decodebinarydata(atomarray *a, char **bytes, long *count, symbol **type) {
    if (!a || !bytes || !count || !type) return -1;
    *bytes = nullptr;
    *count = 0;
    *type = nullptr;
    const auto &table = decode_table();
    long n = 0;
    atom *atoms = nullptr;
    if (atomarray_getatoms(a, &n, &atoms) != 0 || n < 3 || !atoms) return -1;
    const long size = long(atom_getlong(&atoms[0]));
    if (size <= 0) return -1;
    // The text is the string object, or its symbol once a dictionary has
    // handed the array out (dictionaries read strings in arrays as symbols).
    const char *text = nullptr;
    if (atom_gettype(&atoms[2]) == atomtype_obj && atom_getobj(&atoms[2]))
        text = static_cast<const char *>(object_method(atom_getobj(&atoms[2]), gensym("getptr")));
    else if (atom_gettype(&atoms[2]) == atomtype_sym && atom_getsym(&atoms[2]))
        text = atom_getsym(&atoms[2])->name;
    else
        return -1;
    auto *block = static_cast<uint8_t *>(sysmem_newptrclear(uint64_t(size)));
    if (!block) return -1;
    for (uint64_t j = 0; text && text[j]; ++j) {
        const uint8_t v = table[uint8_t(text[j])];
        if (v == 255) {
            sysmem_freeptr(block);
            return -1;
        }
        if (6 * j >= 8 * uint64_t(size)) continue;  // characters beyond the count are ignored
        put_bits(block, uint64_t(size), 6 * j, v);
    }
    *bytes = reinterpret_cast<char *>(block);
    *count = size;
    *type = atom_getsym(&atoms[1]);
    return 0;
}

}  // extern "C"
