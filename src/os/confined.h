// Writing inside one folder without ever leaving it: every folder on the way
// down from the root is opened relative to the one above it and refused when
// it is a symbolic link, and a file is never written through a link. Errors
// are errno values (0 on success).
#pragma once

#include <cstdint>
#include <string>

namespace kiv::os {

// A folder opened below a root folder. The root itself is resolved (its real
// name is kept in `root`); the folders below it are walked one by one.
class confined_folder {
public:
    confined_folder() = default;
    ~confined_folder();
    confined_folder(const confined_folder &) = delete;
    confined_folder &operator=(const confined_folder &) = delete;
    confined_folder(confined_folder &&other) noexcept;
    confined_folder &operator=(confined_folder &&other) noexcept;

    // Opens root (resolved), then each "/"-separated component of relative
    // (empty: the root itself), making missing folders when create is set. A
    // component that is "." or "..", a link, or not a folder fails (ELOOP for
    // a link, ENOTDIR for anything else that is not a folder).
    int open(const char *root, const char *relative, bool create);
    // A folder below this one, by one leaf name, with the same rules.
    int open_child(const confined_folder &parent, const char *leaf, bool create);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The real absolute name of the folder (for messages).
    const std::string &name() const { return name_; }

    // What stands at leaf: 0 nothing, 1 a file, 2 a folder, 3 a link, 4 other.
    int kind(const char *leaf) const;
    // Writes bytes as the file leaf through a fresh temporary file renamed
    // into place; a link or a folder at leaf is refused (ELOOP, EISDIR). The
    // modification time is set when mtime (seconds since 1970) is not 0.
    int write_file(const char *leaf, const void *data, uint64_t size, int64_t mtime) const;
    // Reads the file leaf whole; a link is refused (ELOOP).
    int read_file(const char *leaf, std::string *out) const;

private:
    int fd_ = -1;
    std::string name_;
};

// True when a leaf name names an entry of one folder: not empty, not "." or
// "..", without "/" and without a NUL.
bool confined_leaf_ok(const char *leaf);

}  // namespace kiv::os
