// Tests of semantic versions: which texts are valid, how they are parsed into
// numbers and parts, how versions and identifier texts are ordered, and that
// malformed or oversized input fails cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kiv/semver.h"
#include "kiv/sysmem.h"

namespace {

// A parsed version that gives its texts back when it goes out of scope.
struct parsed {
    semver v{};
    kiv_err result;
    explicit parsed(const char *text) : result(semver_parse(text, &v)) {}
    ~parsed() { semver_clear(&v); }
};

long compare_texts(const char *a, const char *b) {
    parsed x(a), y(b);
    EXPECT_EQ(x.result, 0) << a;
    EXPECT_EQ(y.result, 0) << b;
    return semver_compare(&x.v, &y.v);
}

TEST(SemverTest, ValidCharactersAndLength) {
    const struct {
        std::string text;
        long valid;
    } cases[] = {
        {"", 1},
        {"1.2.3-alpha.1+Build.7", 1},
        {"v1.0", 1},  // valid characters; parsing refuses it later
        {"1.0.0_1", 0},
        {"1.0.0 ", 0},
        {"1.0.0-\xc3\xa9", 0},
        {std::string(255, '1'), 1},
        {std::string(256, '1'), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(semver_isvalid(c.text.c_str()), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(semver_isvalid(nullptr), 0);
}

TEST(SemverTest, ParsesNumbersAndParts) {
    const struct {
        const char *text;
        int32_t major, minor, patch;
        const char *prerelease;
        const char *build;
    } cases[] = {
        {"1.2.3", 1, 2, 3, nullptr, nullptr},
        {"", 0, 0, 0, nullptr, nullptr},
        {"2.0", 2, 0, 0, nullptr, nullptr},
        {"1..2", 1, 2, 0, nullptr, nullptr},
        {".7", 7, 0, 0, nullptr, nullptr},
        {"1.2.3.4", 1, 2, 3, nullptr, nullptr},
        {"1.2.3.4.x", 1, 2, 3, nullptr, nullptr},  // only four parts are looked at
        {"007.010.0", 7, 10, 0, nullptr, nullptr},
        {"2147483647.0.1", 2147483647, 0, 1, nullptr, nullptr},
        {"1.2.3-alpha.1+build.5", 1, 2, 3, "alpha.1", "build.5"},
        {"1.2.3+build-7", 1, 2, 3, nullptr, "build-7"},
        {"1.2.3-rc-1", 1, 2, 3, "rc-1", nullptr},
        {"1.2.3-", 1, 2, 3, "", nullptr},
        {"1.2.3+", 1, 2, 3, nullptr, ""},
        {"1-x", 1, 0, 0, "x", nullptr},
    };
    for (const auto &c : cases) {
        parsed p(c.text);
        ASSERT_EQ(p.result, 0) << c.text;
        EXPECT_EQ(p.v.major, c.major) << c.text;
        EXPECT_EQ(p.v.minor, c.minor) << c.text;
        EXPECT_EQ(p.v.patch, c.patch) << c.text;
        if (c.prerelease) {
            ASSERT_NE(p.v.prerelease, nullptr) << c.text;
            EXPECT_STREQ(p.v.prerelease, c.prerelease) << c.text;
        } else {
            EXPECT_EQ(p.v.prerelease, nullptr) << c.text;
        }
        if (c.build) {
            ASSERT_NE(p.v.build, nullptr) << c.text;
            EXPECT_STREQ(p.v.build, c.build) << c.text;
        } else {
            EXPECT_EQ(p.v.build, nullptr) << c.text;
        }
    }
}

TEST(SemverTest, MalformedTextsFailAndLeaveTheRecordAlone) {
    const std::string cases[] = {
        "v1.0",                           // the first part is not all digits
        "1.0.0_1",                        // invalid character
        "1.a.0",
        "1.2.3.x",                        // a fourth part is checked too
        "x.0.0+build.1-rc",               // fails after the parts were found
        "2147483648.0.0",                 // too large for 32 bits
        "1." + std::string(50, '9'),      // 50 digits: fits the length, not 32 bits
        "1." + std::string(51, '0'),      // longer than 50 digits
        "1.2.3." + std::string(51, '0'),  // so is the fourth
        std::string(256, '1'),
    };
    for (const auto &text : cases) {
        semver v{};
        EXPECT_EQ(semver_parse(text.c_str(), &v), -1) << text;
        EXPECT_EQ(v.major, 0) << text;
        EXPECT_EQ(v.minor, 0) << text;
        EXPECT_EQ(v.patch, 0) << text;
        EXPECT_EQ(v.prerelease, nullptr) << text;
        EXPECT_EQ(v.build, nullptr) << text;
    }
    semver v{};
    EXPECT_EQ(semver_parse(nullptr, &v), -1);
    EXPECT_EQ(semver_parse("1.0.0", nullptr), -2);
}

TEST(SemverTest, AnUnterminatedTextIsReadOnlyUpToTheLimit) {
    // 256 bytes with no terminator: validity is decided within them.
    std::unique_ptr<char[]> text(new char[256]);
    std::memset(text.get(), '1', 256);
    EXPECT_EQ(semver_isvalid(text.get()), 0);
    semver v{};
    EXPECT_EQ(semver_parse(text.get(), &v), -1);
}

TEST(SemverTest, PartsAreKernelBlocksGivenBackByClear) {
    semver v{};
    ASSERT_EQ(semver_parse("1.0.0-beta+exp.sha", &v), 0);
    EXPECT_EQ(sysmem_ptrsize(v.prerelease), std::strlen("beta") + 1);
    EXPECT_EQ(sysmem_ptrsize(v.build), std::strlen("exp.sha") + 1);
    semver_clear(&v);
    EXPECT_EQ(v.prerelease, nullptr);
    EXPECT_EQ(v.build, nullptr);
    EXPECT_EQ(v.major, 0);
    semver_clear(&v);  // nothing left to give back
    semver_clear(nullptr);
}

TEST(SemverTest, OrderOfVersions) {
    const struct {
        const char *x, *y;
        long expected;  // semver_compare(x, y); the swapped call answers the opposite
    } cases[] = {
        {"1.2.3", "1.10.0", -1},  // numbers, not text
        {"1.2.3", "1.2.3", 0},
        {"2.0.0", "1.99.99", 1},
        {"1.2.10", "1.2.9", 1},
        {"2.0", "2.0.0", 0},
        {"1.2.3", "1.2.3-alpha", 1},  // a release is greater than its pre-releases
        {"1.0.0-alpha", "1.0.0-beta", -1},  // the shorter letters are greater
        {"1.0.0-alpha", "1.0.0-gamma", 0},  // letters of equal length tie
        {"1.0.0-alpha.1", "1.0.0-alpha.2", -1},
        {"1.0.0-rc.10", "1.0.0-rc.9", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", 1},  // fewer numbers are greater
        {"1.0.0-x.1.2", "1.0.0-x.3", -1},
        {"1.0.0-1", "1.0.0-alpha", 1},  // no letters beat letters
        {"1.0.0+build.1", "1.0.0+build.2", -1},  // build texts take part
        {"1.0.0", "1.0.0+build", 1},
        {"1.0.0-rc.1+b", "1.0.0-rc.2+b", 0},  // both carry a build text: it decides
        {"1.0.0-rc.1+b.1", "1.0.0-rc.2+b.2", -1},
        {"1.0.0-rc.1", "1.0.0-rc.2+b", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compare_texts(c.x, c.y), c.expected) << c.x << " vs " << c.y;
        EXPECT_EQ(compare_texts(c.y, c.x), -c.expected) << c.y << " vs " << c.x;
    }
    semver v{};
    EXPECT_EQ(semver_compare(&v, nullptr), 0);
    EXPECT_EQ(semver_compare(nullptr, &v), 0);
}

TEST(SemverTest, OrderOfIdentifierTexts) {
    const std::string long51(51, 'a');
    const std::string long50(50, 'a');
    const struct {
        const char *x, *y;
        long expected;
    } cases[] = {
        {nullptr, nullptr, 0},
        {nullptr, "alpha", 1},
        {"alpha", nullptr, -1},
        {"", "", 0},
        {"", "a", 1},
        {"alpha", "beta", -1},
        {"beta", "alpha", 1},
        {"alpha", "gamma", 0},
        {"a.b", "abc", 0},  // joined with '.', then measured
        {"1", "alpha", 1},
        {"a.1", "a.1.2", 1},
        {"a.2", "a.10", -1},
        {"a..1", "a.1", 0},
        {long50.c_str(), long50.c_str(), 0},
        // Texts that cannot be read answer -1 whichever side they are on.
        {long51.c_str(), "a", -1},
        {"a", long51.c_str(), -1},
        {"a.99999999999", "a.1", -1},
        {"a.1", "a.99999999999", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(semver_compareidentifiers(c.x, c.y), c.expected)
            << (c.x ? c.x : "(null)") << " vs " << (c.y ? c.y : "(null)");
    }
}

}  // namespace
