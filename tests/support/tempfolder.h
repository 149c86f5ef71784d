// A temporary folder entered in the path table for tests of code that opens,
// creates, deletes and finds files by name and path id. While it lives its
// folder, with its subfolders, is the default path list, so path id 0 names
// it and the file searches find files in it and in the folders made with
// add_folder. It puts the previous default path back when it goes away.
//
//   kiv::test::TempFolder paths;                  // an empty private folder, the default path
//   short dir = paths.add_folder("presets");      // a subfolder with its own path id
//   paths.write(dir, "a.txt", "hello");
//   ... code under test calls path_opensysfile("a.txt", dir, ...) ...
//   EXPECT_EQ(paths.read(dir, "a.txt"), "hello");
//
// The first folder of a process is kept for the whole run (emptied when a
// TempFolder starts and when it ends), so its path id stays the same from
// test to test; one made while another lives gets a folder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder's path id; path id 0 names the same folder while it lives.
    short default_path() const { return root_id_; }
    // Makes a new empty folder inside the temporary folder and answers its path id.
    short add_folder(const std::string &name);
    // The absolute name of a folder, or of a file in it; "" for an unknown path id.
    std::string folder(short path) const;
    std::string file(short path, const std::string &name) const;

    // Direct file access for setting up and checking, past the path calls.
    bool write(short path, const std::string &name, const std::string &bytes) const;
    std::string read(short path, const std::string &name) const;  // "" when missing
    bool exists(short path, const std::string &name) const;
    // The names in a folder, sorted.
    std::vector<std::string> list(short path) const;

private:
    std::string root_;
    short root_id_ = 0;
    bool shared_ = false;  // the process's kept folder
    short saved_default_ = 0;
    TempFolder *previous_;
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
