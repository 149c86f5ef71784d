// The console's text form of a dictionary, posted by object_postdictionary:
// one line per key in stored order, nested dictionaries indented below their
// key, values in the kernel's atom text form.
#include <cstring>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "kernel/atomtext.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// One atom in the kernel's atom text form (default precision); the display
// text when that form cannot be had.
void append_atom(std::string &out, const atom &a) {
    atom copy = a;
    long size = 0;
    char *text = nullptr;
    if (string_seams().gettext(1, &copy, &size, &text, 0) == KIV_ERR_NONE && text) {
        out += text;
        sysmem_freeptr(text);
        return;
    }
    if (text) sysmem_freeptr(text);
    char buf[ATOM_TEXT_MAX + 1];
    size_t n = atom_displaytext(&a, buf, sizeof buf);
    out.append(buf, n);
}

bool on_path(const std::vector<dictionary *> &path, const void *d) {
    for (dictionary *p : path)
        if (p == d) return true;
    return false;
}

// Writes the keys of d at the given depth; every key's line ends with a
// carriage return. path holds the dictionaries being written, so that a
// dictionary holding itself is written by name instead of without end.
void write_dictionary(std::string &out, dictionary *d, long depth, std::vector<dictionary *> &path) {
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != KIV_ERR_NONE) return;
    path.push_back(d);
    for (long k = 0; k < count; k++) {
        out.append(static_cast<size_t>(depth) * 3, ' ');
        out += keys[k] && keys[k]->name ? keys[k]->name : "";
        out += ": ";
        long n = 0;
        atom *values = nullptr;
        dictionary_getatoms_ext(d, keys[k], 0, &n, &values);
        bool line_open = true;
        for (long i = 0; i < n; i++) {
            const atom &v = values[i];
            if (v.tag == atomtype_obj && is_dictionary(v.value.o) && !on_path(path, v.value.o)) {
                if (line_open) out += '\r';
                write_dictionary(out, kiv::atom_dictionary(&v), depth + 1, path);
                line_open = false;
                continue;
            }
            if (line_open && i > 0) out += ' ';
            append_atom(out, v);
            line_open = true;
        }
        if (line_open) out += '\r';
    }
    path.pop_back();
    dictionary_freekeys(d, count, keys);
}

}  // namespace

kiv_err kivwindow_dictionarytext(dictionary *d, char **text) {
    if (!text) return KIV_ERR_GENERIC;
    *text = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    std::string out;
    std::vector<dictionary *> path;
    write_dictionary(out, d, 0, path);
    for (char &c : out)
        if (c == '\r') c = '\n';
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto *block = static_cast<char *>(sysmem_newptr(out.size() + 1));
    if (!block) return KIV_ERR_GENERIC;
    std::memcpy(block, out.data(), out.size());
    block[out.size()] = 0;
    *text = block;
    return KIV_ERR_NONE;
}

}  // namespace kiv
