// The search tests' fixture: a temporary tree holding an application folder
// (with its executable file), on which the path system is started as the
// program starts it, and helpers to read the search path back.
#pragma once

#include <string>
#include <vector>

#include "files/files_fixture.h"
#include "files/search_internal.h"
#include "kiv/kiv.h"
#include "kiv/searchpath.h"

namespace kiv::test {

class SearchTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        app = mkdir("app");
        write("app/kiv", "#!");
    }
    void TearDown() override {
        path_shutdown();
        FilesTest::TearDown();
    }

    // The path system's start-up on the application folder, then the file cache.
    void start(bool cache = true) {
        path_startup((app + "/kiv").c_str());
        if (cache) pathcache_build();
    }

    std::string name_of(short path) {
        char full[PATH_NAME_MAX];
        if (path_topotentialname(path, "", full, 0) != 0) return "?";
        std::string s = full;
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }

    // The search path's folders relative to root ("" for root itself).
    std::vector<std::string> search_path() {
        std::vector<std::string> out;
        for (pathlist_entry *e = *pathlist_search(); e; e = e->next) {
            std::string n = name_of(e->path);
            out.push_back(n.rfind(root + "/", 0) == 0 ? n.substr(root.size() + 1) : n);
        }
        return out;
    }

    // Adds a folder under root to the search path as the "setsearchpath" message does.
    void setsearchpath(const std::string &folder, long slot = 0) {
        std::string full = mkdir(folder);
        std::vector<atom> args;
        atom a;
        if (slot) {
            atom_setlong(&a, slot);
            args.push_back(a);
        }
        atom_setsym(&a, gensym(full.c_str()));
        args.push_back(a);
        path_message_setsearchpath(long(args.size()), args.data(), true);
    }

    std::string app;
};

}  // namespace kiv::test
