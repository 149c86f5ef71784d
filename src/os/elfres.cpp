// ELF section reading: every offset and size read from the file is checked
// against the file's length before use.
#include "os/elfres.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <vector>

namespace kiv::os {

namespace {

// A library file read in the parts asked for: the headers, the section
// names and the wanted section, never the whole file (libraries are large,
// and the loader asks for several sections).
class ElfFile {
public:
    // When the file cannot be opened, size_ stays 0, so inside() refuses every range that holds a
    // byte.
    explicit ElfFile(const char *path) : in_(path, std::ios::binary) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        std::streamoff end = in_.tellg();
        if (end > 0) size_ = uint64_t(end);
    }
    uint64_t size() const { return size_; }
    // Subtracting rather than adding offset and size keeps huge values from wrapping around: with
    // size_ 100, offset 90 and size 20, 20 <= 10 fails.
    bool inside(uint64_t offset, uint64_t size) const { return offset <= size_ && size <= size_ - offset; }
    bool read(uint64_t offset, void *into, uint64_t size) {
        if (!inside(offset, size)) return false;
        // A failed read leaves the stream's error flags set, and the next seek and read would then
        // fail too.
        in_.clear();
        in_.seekg(std::streamoff(offset));
        return bool(in_.read(static_cast<char *>(into), std::streamsize(size)));
    }
    bool read(uint64_t offset, uint64_t size, std::string *out) {
        if (!inside(offset, size)) return false;
        // Resized only after the range check, so a corrupt size cannot ask for more memory than
        // the file is long.
        out->resize(size_t(size));
        return size == 0 || read(offset, out->data(), size);
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

}  // namespace

bool elf_section(const char *path, const char *section, std::string *bytes) {
    if (!path || !section || !bytes) return false;
    ElfFile file(path);
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh || !file.read(0, &eh, sizeof eh)) return false;
    // The entry size must match because the headers are read as one array; the index check keeps
    // headers[eh.e_shstrndx] in range.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    std::vector<Elf64_Shdr> headers(eh.e_shnum);
    if (!file.read(eh.e_shoff, headers.data(), uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) return false;
    const Elf64_Shdr &names = headers[eh.e_shstrndx];
    std::string table;
    // A SHT_NOBITS section occupies no bytes in the file.
    if (names.sh_type == SHT_NOBITS || !file.read(names.sh_offset, names.sh_size, &table)) return false;
    size_t wanted = std::strlen(section);
    for (const Elf64_Shdr &sh : headers) {
        // The name and its ending NUL must fit in the table: ".t31version" needs 12 bytes from
        // sh_name on.
        if (sh.sh_name >= table.size() || table.size() - sh.sh_name < wanted + 1) continue;
        // Comparing the NUL as well keeps a longer name with the same beginning from matching.
        if (std::memcmp(table.data() + sh.sh_name, section, wanted + 1) != 0) continue;
        if (sh.sh_type == SHT_NOBITS) return false;
        return file.read(sh.sh_offset, sh.sh_size, bytes);
    }
    return false;
}

bool elf_version(const char *path, int *major, int *minor, int *patch) {
    std::string v;
    if (!elf_section(path, ".t31version", &v) || v.size() < 6) return false;
    // Low byte first: bytes 02 01 give 0x0102, 258. The uint8_t cast prevents sign extension.
    auto word = [&](size_t at) { return int(uint8_t(v[at])) | (int(uint8_t(v[at + 1])) << 8); };
    if (major) *major = word(0);
    if (minor) *minor = word(2);
    if (patch) *patch = word(4);
    return true;
}

}  // namespace kiv::os
