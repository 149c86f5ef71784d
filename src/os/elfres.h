// Resources of plug-in libraries, read from their ELF file as data: the bytes
// of a named section, found through the section headers without loading or
// running the library. Plug-ins carry their object properties as JSON text in
// the section ".t31props" and their version as three 16-bit numbers (major,
// minor, patch, little-endian) in ".t31version".
#pragma once

#include <cstdint>
#include <string>

namespace kiv::os {

// The bytes of the section of that name of a 64-bit little-endian ELF file;
// false when the file cannot be read, is no such ELF file, has no such
// section, or any offset or size points outside the file.
bool elf_section(const char *path, const char *section, std::string *bytes);
// The version section's three numbers; false when it is missing or short.
bool elf_version(const char *path, int *major, int *minor, int *patch);

}  // namespace kiv::os
