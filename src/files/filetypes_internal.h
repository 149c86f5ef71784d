// The file-type table and file kinds as the rest of the files layer and the
// global object's messages use them: registration of rows and kinds, the
// type decision for a named file, the suffixes of a type, and the handlers of
// the messages "fileformat", "definesniffer", "formats", "definekind" and
// "dumpkinds".
#pragma once

#include <cstdint>
#include <vector>

#include "kiv/filetypes.h"

namespace kiv {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Builds the table with its built-in rows and sniffers (once; later calls do nothing).
void fileformat_init();
// Adds a row (see the table's rules); a null description is the empty symbol,
// and the kind (unless empty or null) is registered for the suffix and type.
void fileformat_registersuffix(symbol *suffix, symbol *type, uint32_t flags, symbol *description, symbol *kind);
// The type of a named file of a folder among wanted types; 1 when *type was written.
long fileformat_gettype(const char *name, short path, uint32_t *type, const uint32_t *types, long count, long sniff);
// 0 without a suffix; else 1 and the type of the first row with it (0 when none).
long fileformat_typeofsuffix(const char *name, uint32_t *type);
// The flags of the first row with the name's suffix, 0 when none.
uint32_t fileformat_suffixflags(const char *name);
// The first suffix registered for the type, else the empty symbol.
void fileformat_typetosuffixsym(uint32_t type, symbol **suffix);
// 1 when the name has no suffix or its suffix is registered for TEXT.
long fileformat_suffixistext(const char *name);
// The part between the last two dots, with its dot; empty below two dots.
void fileformat_innersuffix(const char *name, char *out);
// Removes a suffix of one of the types (see the table's rules); 1 when removed.
long fileformat_removesuffix(char *name, const uint32_t *types, long count, long force);
// The type of a folder whose suffix is registered as a bundle; 0 when none.
uint32_t fileformat_bundletype(const char *suffix);

struct fileformat_suffixrow {
    symbol *suffix;
    uint32_t flags;
};
// The rows of a type in registration order.
std::vector<fileformat_suffixrow> fileformat_suffixesoftype(uint32_t type);
// The first non-empty description of the type's rows, or null.
symbol *fileformat_typedescription(uint32_t type);

// Messages of the global object.
void fileformat_message(long argc, atom *argv);     // "fileformat"
void fileformat_definesniffer(long argc, atom *argv);  // "definesniffer"
void fileformat_formats();                          // "formats"
void filekind_definekind(long argc, atom *argv);    // "definekind"
void filekind_dumpkinds();                          // "dumpkinds"

// Kinds.
struct filekind;
void filekind_addsuffixtype(symbol *kind, symbol *suffix, symbol *type);
void filekind_addchild(filekind *parent, filekind *child);
filekind *filekind_find(symbol *name);
long filekind_lookup(const char *name, short path, filekind **kind);
long filekind_getkind(const char *name, uint32_t type, symbol **kind);
long filekind_kindofpair(symbol *suffix, symbol *type, symbol **kind);
symbol *filekind_name(const filekind *k);
// The kind's children's names in order (for tests and the dump).
std::vector<symbol *> filekind_children(const filekind *k);

}  // namespace kiv
