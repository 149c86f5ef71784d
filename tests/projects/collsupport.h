// Helpers for the collective tests: start-up of the collectives and of the
// patcher and control classes (once), writing a collective from a list of
// entries into a folder, and the bytes of chunks for hand-made files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/xpcoll.h"
#include "projects/collective.h"
#include "support/support.h"
#include "support/tempfolder.h"

namespace kiv::test {

// Starts the collectives (process folder, classes, services), the patcher
// classes and the control objects, once per process.
void coll_start();

// Makes "Kiv for Vuro Devices" in the default folder of home the folder of
// device projects (after the defaults are reset); answers its path id, 0
// when it cannot be made.
short use_devices_folder(TempFolder &home);

struct CollEntry {
    CollEntry(std::string n, std::string b, uint32_t t = 0, uint32_t f = 0, uint64_t m = 0, std::string a = {},
              std::string d = {})
        : name(std::move(n)), bytes(std::move(b)), type(t), flags(f), moddate(m), author(std::move(a)),
          decryptor(std::move(d)) {}
    std::string name;
    std::string bytes;
    uint32_t type;
    uint32_t flags;
    uint64_t moddate;
    std::string author;
    std::string decryptor;
};

// Writes a collective of the entries into a folder: 0 or the writer's error.
short write_collective(short path, const std::string &name, const std::vector<CollEntry> &entries);

// Big-endian chunk bytes for hand-made files.
std::string be32(uint32_t v);
std::string chunk(const char *type, const std::string &data);
std::string chunk_sized(const char *type, uint32_t size, const std::string &data);
std::string u32chunk(const char *type, uint32_t v);
std::string strchunk(const char *type, const std::string &s);
// A collective file: header, body, then the directory of the given dire chunks.
std::string collective_bytes(const std::string &body, const std::string &dire_chunks);

// The sequence of sub-chunk codes of each "dire" chunk of a collective file.
std::vector<std::vector<std::string>> dire_codes(const std::string &file);

// A patcher file's text: boxes of (id, text), lines of (source id, destination id).
std::string patcher_json(const std::vector<std::pair<std::string, std::string>> &boxes,
                         const std::vector<std::pair<std::string, std::string>> &lines = {});

class CollTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Keeps an open collective to be freed at the end.
    xpcoll *keep(xpcoll *c);
    TempFolder paths;
    short dir = 0;
    std::vector<xpcoll *> open;
};

}  // namespace kiv::test
