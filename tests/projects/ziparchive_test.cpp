// The zip reader of the archive class: archives a check could read one way
// and an unpacker another, links, members leaving their folder and archives
// stating (or holding) more than they may are refused as a whole, with the
// archive's name and the reason, and nothing is written.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "collsupport.h"
#include "os/zip/kivzlib.h"
#include "support/ui/zipbytes.h"

namespace kiv::test {
namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        coll_start();
        dest = paths.add_folder("dest");
        outside = paths.add_folder("outside");
    }
    std::string write(const std::string &bytes) {
        paths.write(paths.default_path(), "bad.zip", bytes);
        return paths.file(paths.default_path(), "bad.zip");
    }
    TempFolder paths;
    short dest = 0, outside = 0;
};

// Two end records that both end the file: the real directory, and an empty one
// in the first record's comment.
std::string two_end_records() {
    uint32_t cdat = 0, cdsize = 0;
    std::string body = raw_zip_body({stored("pkg/", ""), stored("pkg/a.txt", "a")}, &cdat, &cdsize);
    return body + end_record(2, cdsize, cdat, end_record(0, 0, cdat + cdsize));
}

TEST_F(ZipReaderTest, ArchivesThatCouldUnpackOtherwiseOrTooMuchAreRefusedWhole) {
    const std::string gigabyte_of_zeros = deflated_zeros(1024);  // about 1 MB of packed bytes
    const struct Case {
        const char *what;
        std::string bytes;
        bool listed;  // the directory alone is taken; reading the member refuses it
        const char *reason;
    } cases[] = {
        {"two overlapping end records", two_end_records(), false, "more than one end record"},
        {"a link member",
         raw_zip({stored("pkg/", ""), RawMember{"pkg/lib", "../../outside", 0, UINT32_MAX, UINT32_MAX, 0120777},
                  stored("pkg/lib/evil.txt", "e")}),
         false, "'pkg/lib' is a link"},
        {"a name through ..", raw_zip({stored("pkg/../../evil.txt", "e")}), false, "leaves the folder"},
        {"an absolute name", raw_zip({stored("/tmp/evil.txt", "e")}), false, "leaves the folder"},
        {"a backslash", raw_zip({stored("pkg\\..\\evil.txt", "e")}), false, "leaves the folder"},
        {"an empty name", raw_zip({stored("", "e")}), false, "'(no name)' has a name that leaves the folder"},
        {"an empty part", raw_zip({stored("pkg//evil.txt", "e")}), false, "leaves the folder"},
        {"1 MB that unpacks to 1 GB",
         raw_zip({RawMember{"big.bin", gigabyte_of_zeros, 8, 1u << 30, zeros_crc(1024)}}), false,
         "'big.bin' would unpack to 1024.0 MB, more than the 512.0 MB a member may"},
        {"members that unpack to more than the archive may",
         raw_zip({RawMember{"a.bin", "", 0, 300u << 20, 0}, RawMember{"b.bin", "", 0, 300u << 20, 0}}), false,
         "it would unpack to more than 512.0 MB"},
        {"a member stating 2 GB", raw_zip({RawMember{"package-info.json", "\x03\x00", 8, 0x80000000u, 0}}), false,
         "would unpack to 2048.0 MB"},
        {"1 MB stating 1000 bytes that unpacks to 1 GB",
         raw_zip({RawMember{"big.bin", gigabyte_of_zeros, 8, 1000, zeros_crc(1024)}}), true,
         "'big.bin' is damaged"},
        {"a member named otherwise in its own header", [] {
             std::string z = raw_zip({stored("pkg/a.txt", "a")});
             z[30 + 4] = 'b';  // the local header's name: "pkg/b.txt"
             return z;
         }(), false, "named otherwise in its own header"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string archive = write(k.bytes);
        std::vector<std::string> names;
        std::string why;
        EXPECT_EQ(zip_list(archive, &names, &why), k.listed);
        if (!k.listed) {
            EXPECT_TRUE(has(why, "bad.zip") && has(why, k.reason)) << why;
        }
        why.clear();
        EXPECT_NE(zip_unzip(archive, paths.folder(dest), &why), 0);
        EXPECT_TRUE(has(why, "zip archive bad.zip: ") && has(why, k.reason)) << why;
        EXPECT_TRUE(paths.list(dest).empty());
        EXPECT_TRUE(paths.list(outside).empty());
        EXPECT_EQ(paths.list(paths.default_path()), (std::vector<std::string>{"bad.zip", "dest", "outside"}));
    }
}

// A member read into memory is refused before a byte is read when its
// directory states more than the bound, and stops at what it states when its
// bytes unpack to more.
TEST_F(ZipReaderTest, AMemberReadIntoMemoryIsBounded) {
    const struct Case {
        const char *what;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"a description stating 512 MB",
         raw_zip({RawMember{"pkg/package-info.json", deflated_zeros(512), 8, 512u << 20, zeros_crc(512)}}),
         "'pkg/package-info.json' holds 512.0 MB, more than the 4.0 MB it may"},
        {"a description stating 100 bytes that unpacks to 8 MB",
         raw_zip({RawMember{"pkg/package-info.json", deflated_zeros(8), 8, 100, zeros_crc(8)}}),
         "'pkg/package-info.json' is damaged"},
        {"a description with another checksum",
         raw_zip({RawMember{"pkg/package-info.json", "{}", 0, 2, 12345}}), "'pkg/package-info.json' is damaged"},
        {"a missing member", raw_zip({stored("pkg/other.json", "{}")}), "no member 'pkg/package-info.json'"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = "untouched", why;
        EXPECT_FALSE(zip_read(write(k.bytes), "pkg/package-info.json", &bytes, kZipReadMax, &why));
        EXPECT_EQ(bytes, "untouched");
        EXPECT_TRUE(has(why, "zip archive bad.zip: ") && has(why, k.reason)) << why;
    }
    // Within the bound, packed or not, the bytes come back whole.
    const std::string text(3 << 20, 'x');
    for (int level : {0, 9}) {
        juce::ZipFile::Builder b;
        b.addEntry(new juce::MemoryInputStream(text.data(), text.size(), true), level, "pkg/package-info.json",
                   juce::Time::getCurrentTime());
        juce::MemoryOutputStream out;
        b.writeToStream(out, nullptr);
        std::string bytes;
        EXPECT_TRUE(zip_read(write(std::string(static_cast<const char *>(out.getData()), out.getDataSize())),
                             "pkg/package-info.json", &bytes));
        EXPECT_EQ(bytes, text);
    }
}

// A packed archive made by another writer unpacks with every byte.
TEST_F(ZipReaderTest, APackedArchiveUnpacksWhole) {
    juce::ZipFile::Builder b;
    const std::string big(200000, 'y');
    b.addEntry(new juce::MemoryInputStream(big.data(), big.size(), true), 9, "pkg/sub/big.txt",
               juce::Time::getCurrentTime());
    b.addEntry(new juce::MemoryInputStream("z", 1, true), 9, "pkg/z.txt", juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    b.writeToStream(out, nullptr);
    const std::string archive = write(std::string(static_cast<const char *>(out.getData()), out.getDataSize()));
    std::string why;
    ASSERT_EQ(zip_unzip(archive, paths.folder(dest), &why), 0) << why;
    EXPECT_EQ(paths.read(dest, "pkg/sub/big.txt"), big);
    EXPECT_EQ(paths.read(dest, "pkg/z.txt"), "z");
    EXPECT_EQ(paths.list(dest), std::vector<std::string>{"pkg"});
    // Once more into the same folder: "pkg" is there already, nothing changes.
    EXPECT_NE(zip_unzip(archive, paths.folder(dest), &why), 0);
    EXPECT_TRUE(has(why, "'pkg' is already in")) << why;
    EXPECT_EQ(paths.list(dest), std::vector<std::string>{"pkg"});
}

// An archive stored whole inside another (its end record among the member's
// bytes, before the real one) is content like any other.
TEST_F(ZipReaderTest, AnArchiveStoredInsideAnotherIsContent) {
    const std::string inner = raw_zip({stored("x.txt", "x")});
    const std::string archive = write(raw_zip({stored("pkg/", ""), stored("pkg/inner.zip", inner)}));
    std::string why;
    ASSERT_EQ(zip_unzip(archive, paths.folder(dest), &why), 0) << why;
    EXPECT_EQ(paths.read(dest, "pkg/inner.zip"), inner);
}

}  // namespace
}  // namespace kiv::test
