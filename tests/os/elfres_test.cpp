// Tests of reading sections of ELF files as data: a section of this very
// program is found, and files that are not ELF, are cut short or lack the
// section give nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "os/elfres.h"

namespace {

std::string self() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

std::string temp_file(const std::string &bytes) {
    char name[] = "/tmp/kiv-elfres-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) bytes.size();
    close(fd);
    return name;
}

TEST(ElfResTest, FindsASectionOfThisProgram) {
    std::string bytes;
    ASSERT_TRUE(kiv::os::elf_section(self().c_str(), ".comment", &bytes));
    EXPECT_NE(bytes.find("GCC"), std::string::npos);
    EXPECT_FALSE(kiv::os::elf_section(self().c_str(), ".t31props", &bytes));
    int a = 0, b = 0, c = 0;
    EXPECT_FALSE(kiv::os::elf_version(self().c_str(), &a, &b, &c));
}

TEST(ElfResTest, ReadsOnlyThePartsItNeedsOfALargeFile) {
    // A copy of a small program made 2 GB long (sparse): its sections are
    // where they were, and the file is never read whole.
    std::ifstream in("/bin/true", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(program.empty());
    std::string name = temp_file(program);
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(truncate(name.c_str(), off_t(2) << 30), 0);
    std::string bytes;
    EXPECT_TRUE(kiv::os::elf_section(name.c_str(), ".shstrtab", &bytes));
    EXPECT_NE(bytes.find(".text"), std::string::npos);
    std::remove(name.c_str());
}

TEST(ElfResTest, RefusesFilesThatAreNotWholeElfFiles) {
    std::ifstream in(self(), std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"text", "not an ELF file at all"},
        {"empty", ""},
        {"header only", whole.substr(0, 64)},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = temp_file(c.bytes);
        std::string bytes;
        EXPECT_FALSE(kiv::os::elf_section(name.c_str(), ".comment", &bytes));
        std::remove(name.c_str());
    }
    std::string bytes;
    EXPECT_FALSE(kiv::os::elf_section("/nonexistent/file", ".comment", &bytes));
}

}  // namespace
