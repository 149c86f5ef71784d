// ELF section reading: every offset and size read from the file is checked
// against the file's length before use.
#include "os/elfres.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace kiv::os {

namespace {

constexpr uint64_t kMaxFile = uint64_t(1) << 30;

bool read_file(const char *path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size <= 0 || uint64_t(size) > kMaxFile) return false;
    in.seekg(0);
    out->resize(size_t(size));
    return bool(in.read(out->data(), size));
}

bool inside(const std::string &file, uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

}  // namespace

bool elf_section(const char *path, const char *section, std::string *bytes) {
    if (!path || !section || !bytes) return false;
    std::string file;
    if (!read_file(path, &file) || file.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    if (!inside(file, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) return false;
    auto header = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    Elf64_Shdr names = header(eh.e_shstrndx);
    if (names.sh_type == SHT_NOBITS || !inside(file, names.sh_offset, names.sh_size)) return false;
    size_t wanted = std::strlen(section);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = header(i);
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < wanted + 1) continue;
        const char *name = file.data() + names.sh_offset + sh.sh_name;
        if (std::memcmp(name, section, wanted + 1) != 0) continue;
        if (sh.sh_type == SHT_NOBITS || !inside(file, sh.sh_offset, sh.sh_size)) return false;
        bytes->assign(file.data() + sh.sh_offset, size_t(sh.sh_size));
        return true;
    }
    return false;
}

bool elf_version(const char *path, int *major, int *minor, int *patch) {
    std::string v;
    if (!elf_section(path, ".t31version", &v) || v.size() < 6) return false;
    auto word = [&](size_t at) { return int(uint8_t(v[at])) | (int(uint8_t(v[at + 1])) << 8); };
    if (major) *major = word(0);
    if (minor) *minor = word(2);
    if (patch) *patch = word(4);
    return true;
}

}  // namespace kiv::os
