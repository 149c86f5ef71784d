// The archive class "kivzlib" (namespace "nobox"): zip archives read and
// written for collectives and packages. Every member is checked before
// anything is written: names with "..", "." or empty parts, absolute names,
// drive prefixes, backslashes or NUL bytes, links, encrypted members, an
// ambiguous end record, and archives stating more than the bounds below (in
// bytes, names, members, folders or depth) make the whole archive refused. Archives are unpacked into a private folder
// first and then moved into place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// What one member, and a whole archive, may unpack to.
constexpr uint64_t kZipMemberMax = 512ull << 20;
constexpr uint64_t kZipTotalMax = 512ull << 20;
// What one member read into memory may hold (a package's description).
constexpr uint64_t kZipReadMax = 4ull << 20;
// Names: bytes of one part (a folder's or file's own name) and of the whole.
constexpr size_t kZipNamePartMax = 255;
constexpr size_t kZipNameMax = 1024;
// Members, folders (stated or implied by members' names) and folder levels.
constexpr size_t kZipEntriesMax = 10000;
constexpr size_t kZipFoldersMax = 2000;
constexpr size_t kZipDepthMax = 32;
// Every member and folder takes at least this much disk, whatever it states:
// counted against what the archives of one document may unpack to (one
// archive's empty members and folders are bounded by their numbers).
constexpr uint64_t kZipEntryCost = 4096;
// What every archive unpacked for one document together may unpack to.
constexpr uint64_t kZipDocumentMax = 512ull << 20;

// While one lives, every archive this thread unpacks counts against one
// budget of kZipDocumentMax (the archives of one document opened); an archive
// that would pass it is refused, naming the document. Scopes nest: an inner
// one shares the outer one's budget.
class ZipDocumentScope {
public:
    explicit ZipDocumentScope(std::string document);
    ~ZipDocumentScope();
    ZipDocumentScope(const ZipDocumentScope &) = delete;
    ZipDocumentScope &operator=(const ZipDocumentScope &) = delete;
    uint64_t spent() const;

private:
    ZipDocumentScope *outer_;
    std::string document_;
    uint64_t spent_ = 0;
    friend struct ZipDocumentBudget;
};

// Registers the class unless a library registered one under that name. Idempotent.
void kivzlib_init();

// What the class's messages do, callable directly. Each failure says why in
// *why (when given): the archive's name and the reason.
// The member names in archive order (folders end with "/"); false when unreadable or refused.
bool zip_list(const std::string &archive, std::vector<std::string> *names, std::string *why = nullptr);
// A member's bytes, at most limit of them (a larger member is refused before
// any is read); false when missing, refused or damaged.
bool zip_read(const std::string &archive, const std::string &member, std::string *out,
              uint64_t limit = kZipReadMax, std::string *why = nullptr);
// Unpacks every member below dest: 0, or non-zero with nothing left in dest.
long zip_unzip(const std::string &archive, const std::string &dest, std::string *why = nullptr);
// Packs a folder (its own name as the top-level entry) into dest_base + ext: 0 or non-zero.
long zip_folder(const std::string &folder, const std::string &dest_base, const std::string &ext);
// True when a member name is one the unpacker accepts.
bool zip_membername_ok(const char *name, size_t length);

}  // namespace kiv
