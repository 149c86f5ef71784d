// Tests of the clock vocabulary, system information and base-64 text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kernel/services.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/sysinfo.h"
#include "platform/systemservices.h"
#include "support/support.h"

namespace {

// Runs the test body with the zone set to tz, restoring the previous one.
class ZoneTest : public ::testing::Test {
protected:
    void use_zone(const char *tz) {
        setenv("TZ", tz, 1);
        // Changing the variable is not enough: tzset makes the C library take up the new zone.
        tzset();
    }
    // The value is copied because the pointer from getenv may not survive a later setenv. had_
    // keeps an unset TZ apart from an empty one, which the C library treats differently.
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        had_ = tz != nullptr;
        saved_ = tz ? tz : "";
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        kiv::systime_set_wallclock(nullptr);
    }
    bool had_ = false;
    std::string saved_;
};

// The clock hook is a plain function without arguments, so the pretended time reaches it through
// this global, set anew for each row.
int64_t g_now_ms = 0;
int64_t fixed_now() { return g_now_ms; }

// Milliseconds of a UTC date at noon.
int64_t utc_noon(int y, int m, int d) {
    // timegm reads the fields as UTC whatever TZ says, so the result does not depend on the zone
    // under test. struct tm counts years from 1900 and months from 0: March 2023 is year 123,
    // month 2.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    return int64_t(timegm(&t)) * 1000;
}

TEST_F(ZoneTest, RelativeDayWords) {
    use_zone("UTC");
    kiv::systime_set_wallclock(fixed_now);
    // The words follow calendar days, not a fixed day number. On 1 March, 28 February is yesterday
    // in 2023 but two days back in 2024, a leap year, so the date is written instead. Other rows
    // cross the end of a month and of a year.
    struct Case {
        int y, m, d;       // the record (UTC)
        int ty, tm, td;    // viewed on
        const char *word;  // expected start of the text, or null for the date
    } cases[] = {
        {2023, 2, 28, 2023, 3, 1, "Yesterday"},
        {2024, 2, 28, 2024, 3, 1, nullptr},
        {2024, 2, 29, 2024, 3, 1, "Yesterday"},
        {2023, 1, 31, 2023, 2, 1, "Yesterday"},
        {2023, 12, 31, 2024, 1, 1, "Yesterday"},
        {2023, 3, 1, 2023, 3, 1, "Today"},
        {2023, 2, 27, 2023, 3, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        g_now_ms = utc_noon(c.ty, c.tm, c.td);
        systime_daterecord r{c.y, c.m, c.d, 10, 30, 0, 0};
        char buf[128];
        sysdateformat_formatdatetime(&r, 0x10, nullptr, buf, sizeof buf);
        std::string text = buf;
        if (c.word) {
            // The relative form is checked in full, while the date form below is only checked for
            // the time and the absence of both words, which leaves its layout open.
            EXPECT_EQ(text, std::string(c.word) + " 10:30");
        } else {
            EXPECT_EQ(text.find("Yesterday"), std::string::npos) << text;
            EXPECT_EQ(text.find("Today"), std::string::npos) << text;
            EXPECT_NE(text.find("10:30"), std::string::npos) << text;
        }
        // Without the flag the date is always written.
        systime_daterecord plain{c.y, c.m, c.d, 10, 30, 0, 0};
        sysdateformat_formatdatetime(&plain, 0, nullptr, buf, sizeof buf);
        EXPECT_EQ(std::string(buf).find("Yesterday"), std::string::npos);
    }
}

TEST_F(ZoneTest, FormatCutsToTheBuffer) {
    use_zone("UTC");
    systime_daterecord r{2023, 5, 6, 7, 8, 9, 0};
    // The buffer is filled without a terminator, so a length of 3 shows that the formatter put the
    // closing zero in the fourth byte.
    char buf[4] = {'x', 'x', 'x', 'x'};
    sysdateformat_formatdatetime(&r, 0, nullptr, buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 3u);
    sysdateformat_formatdatetime(&r, 0, nullptr, nullptr, 0);  // nothing written, no crash
}

TEST_F(ZoneTest, ZoneOffsetAndSecondsSince1904) {
    use_zone("UTC");
    EXPECT_EQ(systime_timezone_seconds(), 0);
    use_zone("CET-1");  // one hour east of UTC
    // The sign is that of seconds west of UTC, so a zone east of it is negative. The "-1" in the
    // POSIX zone text follows the same direction.
    EXPECT_EQ(systime_timezone_seconds(), -3600);
    use_zone("UTC");
    systime_daterecord epoch{1970, 1, 1, 0, 0, 0, 0};
    // From 1904 to 1970 there are 66 years with 17 leap days: 66 * 365 + 17 = 24107 days, times
    // 86400 seconds.
    EXPECT_EQ(systime_datetoseconds(&epoch), 2082844800u);
    systime_daterecord r{2021, 11, 3, 14, 15, 16, 0}, back{};
    systime_secondstodate(systime_datetoseconds(&r), &back);
    EXPECT_EQ(std::memcmp(&r, &back, sizeof r), 0);
}

TEST(SystemServicesTest, DatesFromText) {
    systime_daterecord r{};
    sysdateformat_strftimetodatetime("2020-7-4 13:2:1", &r);
    EXPECT_EQ(r.year, 2020);
    EXPECT_EQ(r.month, 7);
    EXPECT_EQ(r.second, 1);
    // The same record is used again, after a text with day 4 and hour 13. Zeros now show that
    // parts absent from the text are cleared, not left over.
    sysdateformat_strftimetodatetime("2020-7", &r);
    EXPECT_EQ(r.day, 0);
    EXPECT_EQ(r.hour, 0);
}

TEST(SystemServicesTest, SysinfoQueryIsRetired) {
    kiv::test::clear_posts();
    EXPECT_EQ(sysinfo_query(), -1);
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "sysinfo_query: no longer supported", POSTKIND_BUG));
}

TEST(SystemServicesTest, PackedVersion) {
    // Each part takes two hex digits that read as its decimal value: 10 becomes 0x10, and 12 below
    // becomes 0x12, not 0x0C.
    EXPECT_EQ(kiv::sysinfo_packversion(10, 0, 5), 0x100005);
    EXPECT_EQ(kiv::sysinfo_packversion(6, 1, 12), 0x060112);
}

TEST(SystemServicesTest, EnvironmentAndArguments) {
    setenv("KIV_TEST_ENV_PATH", "C:\\some\\folder", 1);
    setenv("KIV_TEST_ENV_SPACE", "two words", 1);
    // Both variables have to be set before this call, which collects the environment into a
    // dictionary that the test then frees. Backslashes come back as slashes, and a value with a
    // space stays one symbol.
    dictionary *env = sysinfo_gestalt_get_environment();
    ASSERT_NE(env, nullptr);
    long argc = 0;
    atom *argv = nullptr;
    ASSERT_EQ(dictionary_getatoms(env, gensym("KIV_TEST_ENV_PATH"), &argc, &argv), KIV_ERR_NONE);
    ASSERT_EQ(argc, 1);
    EXPECT_STREQ(atom_getsym(argv)->name, "C:/some/folder");
    ASSERT_EQ(dictionary_getatoms(env, gensym("KIV_TEST_ENV_SPACE"), &argc, &argv), KIV_ERR_NONE);
    ASSERT_EQ(argc, 1);
    EXPECT_STREQ(atom_getsym(argv)->name, "two words");
    object_free(env);

    // The program's own name is not counted: one entry gives null and not an empty array, and
    // three entries give 2.
    const char *none[] = {"/bin/prog"};
    kiv::os::sysinfo_set_arguments(1, none);
    EXPECT_EQ(sysinfo_gestalt_get_arguments(), nullptr);
    const char *two[] = {"/bin/prog", "a", "b c"};
    kiv::os::sysinfo_set_arguments(3, two);
    atomarray *args = sysinfo_gestalt_get_arguments();
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(atomarray_getsize(args), 2);
    object_free(args);
    EXPECT_GT(sysinfo_gestalt_get_physicalmemory(), 0u);
    EXPECT_GT(sysinfo_gestalt_get_pid(), 0);
}

TEST(SystemServicesTest, Base64RoundTripsAndRefusesForeignText) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(100), size_t(256)}) {
        SCOPED_TRACE(n);
        char *text = nullptr;
        long length = 0;
        // The reported length includes the closing zero, so decoding gets length - 1. Three bytes
        // make 4 characters and a length of 5; 100 bytes make 34 groups of 4, or 136 characters,
        // still on one line. Zero bytes give an empty text, not null.
        ASSERT_EQ(base64_encode_bio(reinterpret_cast<const unsigned char *>(bytes.data()), long(n), &text, &length), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(length, long(std::strlen(text)) + 1);
        EXPECT_EQ(std::strchr(text, '\n'), nullptr);
        if (n == 3) {
            EXPECT_EQ(length, 5);
        }
        if (n == 100) {
            EXPECT_EQ(std::strlen(text), 136u);
        }
        std::string back;
        ASSERT_TRUE(kiv::base64_decode(text, length - 1, &back));
        EXPECT_EQ(back, bytes.substr(0, n));
        sysmem_freeptr(text);
    }
    // The marker shows that a refused text leaves the output as it was. The bad texts cover a
    // character outside the alphabet, padding in the middle, a length that is not a multiple of 4,
    // too much padding, and a line break or space.
    std::string out = "kept";
    for (const char *bad : {"ab$d", "ab=d", "abc", "a===", "ab\ncd==", "ab d"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(kiv::base64_decode(bad, long(std::strlen(bad)), &out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(SystemServicesTest, CryptoStartupFillsTheBase64Service) {
    EXPECT_EQ(crypto_startup(), 0);
    kiv::platform_services_install();
    char *text = nullptr;
    long length = 0;
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Goes through the service table and not the function itself, so it fails if the entry was not
    // filled. Three bytes need no padding.
    ASSERT_EQ(kiv::services().platform.base64_encode_bio(abc, 3, &text, &length), 0);
    EXPECT_STREQ(text, "YWJj");
    sysmem_freeptr(text);
}

}  // namespace
