// The archive class "kivzlib" (namespace "nobox"): zip archives read and
// written for collectives and packages. Every member name is checked before
// anything is written: names with "..", absolute names, drive prefixes,
// backslashes or NUL bytes, and links, make the whole archive refused.
// Archives are unpacked into a private folder first and then moved into place.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Registers the class unless a library registered one under that name. Idempotent.
void kivzlib_init();

// What the class's messages do, callable directly.
// The member names in archive order (folders end with "/"); false when unreadable or refused.
bool zip_list(const std::string &archive, std::vector<std::string> *names);
// A member's bytes; false when missing or unreadable.
bool zip_read(const std::string &archive, const std::string &member, std::string *out);
// Unpacks every member below dest: 0, or non-zero with nothing left in dest.
long zip_unzip(const std::string &archive, const std::string &dest);
// Packs a folder (its own name as the top-level entry) into dest_base + ext: 0 or non-zero.
long zip_folder(const std::string &folder, const std::string &dest_base, const std::string &ext);
// True when a member name is one the unpacker accepts.
bool zip_membername_ok(const char *name, size_t length);

}  // namespace kiv
