// A stand-in for the files-by-path-id services, for tests of code that opens,
// creates, deletes and finds files by name and path id before the files
// subsystem exists. It installs itself in kiv::services().files while it
// lives and puts back what was there when it goes away.
//
//   kiv::test::PathDouble paths;                  // a private temporary folder, path id -1
//   short dir = paths.add_folder("presets");      // a second folder, path id -2
//   paths.write(dir, "a.txt", "hello");
//   ... code under test calls path_opensysfile("a.txt", dir, ...) ...
//   EXPECT_EQ(paths.read(dir, "a.txt"), "hello");
//
// Path ids: -n names the n-th folder (the first is made by the constructor);
// 0 is the default path, which is the first folder; positive ids name nothing.
// With path id 0 a name may also be absolute ("/..."): it is used as it is,
// and locatefile_plain enters the folder of an absolute name as a new path id.
// Installed entries: path_opensysfile (permission 2 write, 3 read and write,
// any other read; the file must exist), path_createsysfile (a missing file is
// created, an existing one keeps its content; the type is not stored),
// path_deletefile, path_topotentialname, locatefile_search (every folder in
// order; the type found is the first of the given list, else 0) and
// locatefile_plain (absolute names and "./name" in the default folder
// directly, else every folder in order). Failures answer -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/services.h"

namespace kiv::test {

class PathDouble {
public:
    PathDouble();
    ~PathDouble();
    PathDouble(const PathDouble &) = delete;
    PathDouble &operator=(const PathDouble &) = delete;

    // The first folder's path id (-1); path id 0 names the same folder.
    short default_path() const { return -1; }
    // Makes a new empty folder inside the temporary folder and answers its path id.
    short add_folder(const std::string &name);
    // The absolute name of a folder, or of a file in it; "" for an unknown path id.
    std::string folder(short path) const;
    std::string file(short path, const std::string &name) const;

    // Direct file access for setting up and checking, past the services.
    bool write(short path, const std::string &name, const std::string &bytes) const;
    std::string read(short path, const std::string &name) const;  // "" when missing
    bool exists(short path, const std::string &name) const;
    // The names in a folder, sorted.
    std::vector<std::string> list(short path) const;

private:
    friend struct PathDoubleAccess;
    std::string root_;
    std::vector<std::string> folders_;  // index n - 1 for path id -n
    Services::Files saved_;
    PathDouble *previous_;
};

// While it lives, every write to a regular file of this process fails once the
// file would grow beyond limit bytes (the system answers "file too large"), so
// tests can make a write fail part way. The previous limit is put back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t saved_current_;
    uint64_t saved_max_;
    void *saved_handler_;
};

}  // namespace kiv::test
