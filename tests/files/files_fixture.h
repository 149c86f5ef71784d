// The files tests' fixture: a private temporary folder on the real file
// system, a temporary HOME inside it (with no Desktop setting of its own), and
// small helpers to make and read items there.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kiv/path.h"

namespace kiv::test {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivfiles-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        root = buf.data();
        save_env("HOME");
        save_env("XDG_DESKTOP_DIR");
        home = root + "/home";
        mkdir(home);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
    }

    void TearDown() override {
        for (auto &[name, value] : saved_env_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Makes a folder (and its parents) under root unless the name is absolute.
    std::string mkdir(const std::string &name) {
        std::string full = name[0] == '/' ? name : root + "/" + name;
        std::error_code ec;
        std::filesystem::create_directories(full, ec);
        return full;
    }

    std::string write(const std::string &name, const std::string &bytes) {
        std::string full = name[0] == '/' ? name : root + "/" + name;
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        return full;
    }

    std::string read(const std::string &name) {
        std::string full = name[0] == '/' ? name : root + "/" + name;
        std::ifstream in(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string &name) {
        std::string full = name[0] == '/' ? name : root + "/" + name;
        struct stat st;
        return ::lstat(full.c_str(), &st) == 0;
    }

    // The path id of a folder under root (made when missing); 0 on failure.
    short folder_id(const std::string &name) {
        std::string full = mkdir(name);
        path_record r;
        if (path_record_fromfolder(&r, full.c_str()) != 0) return 0;
        return path_record_getid(&r);
    }

    std::string root;
    std::string home;

private:
    void save_env(const char *name) {
        const char *v = std::getenv(name);
        saved_env_.push_back({name, {v != nullptr, v ? v : ""}});
    }
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_env_;
};

}  // namespace kiv::test
