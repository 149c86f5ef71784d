// Dependency lists of patchers (the classes "dependency" and "dependencylist").
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kiv/object.h"

struct dependency {
    object_header header;
    symbol *name;
    uint32_t type;
    std::vector<symbol *> *sources;  // the files that need this one, each once
    uint32_t flags;
    short path;        // folder holding it; 0 when not found
    uint64_t moddate;  // seconds since 1904, 0 when unknown
    uint64_t disksize;
};

struct dependencylist {
    object_header header;
    void *owner;
    std::vector<dependency *> *deps;
    symbol *current;    // source recorded for what is being added
    long folderscan;    // 1 while the files of a folder dependency are added
    std::vector<dependency *> *previous;  // the last gathering, during a refresh
};

namespace kiv {

void dependencies_init();
dependencylist *dependencylist_new(void *owner);
void dependencylist_refresh(dependencylist *l);
// Adds the list to a collective being written ("buildcollective"): 0.
long dependencies_addtocollective(dependencylist *l, void *collective, long flags);

}  // namespace kiv
