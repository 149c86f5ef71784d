// Tests of the platform's named semaphores: names are kept apart by escaping,
// the maximum holds on post, and open finds only existing semaphores.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "os/os.h"

namespace {

using namespace kiv::os;

// Makes named semaphores and follows their counts through the answers of post, wait and trywait,
// where 0 is success and -1 a refusal. Names carry the process id so that test processes running
// at the same time do not share a semaphore. Each test closes its handles first and then removes
// the name.
std::string unique_name(const char *stem) { return std::string("kivtest-") + stem + "-" + std::to_string(getpid()); }

TEST(OsSemaphoreTest, CountsAndMaximum) {
    std::string name = unique_name("max");
    semaphore *s = semaphore_create(name.c_str(), 1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(semaphore_post(s), 0);   // 2
    EXPECT_EQ(semaphore_post(s), -1);  // would pass the maximum
    EXPECT_EQ(semaphore_trywait(s), 0);
    // The count went 1, 2, then 1 after the trywait, so this wait takes the last one without
    // blocking.
    EXPECT_EQ(semaphore_wait(s), 0);
    EXPECT_EQ(semaphore_trywait(s), -1);
    EXPECT_EQ(semaphore_close(s), 0);
    EXPECT_EQ(semaphore_remove(name.c_str()), 0);
    // A starting count of 3 above the maximum of 2 is refused.
    EXPECT_EQ(semaphore_create(name.c_str(), 3, 2), nullptr);
}

TEST(OsSemaphoreTest, NamesWithSeparatorsAndEscapesStayDistinct) {
    std::string base = unique_name("esc");
    // b spells out the escape for the slash in a, and c has a plain substitute for it. Only a
    // starts with a count, so a successful trywait on b or c would mean two names had merged.
    std::string a = base + "/x", b = base + "%2Fx", c = base + "_x";
    semaphore *sa = semaphore_create(a.c_str(), 1, 10);
    semaphore *sb = semaphore_create(b.c_str(), 0, 10);
    semaphore *sc = semaphore_create(c.c_str(), 0, 10);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(semaphore_trywait(sb), -1);
    EXPECT_EQ(semaphore_trywait(sc), -1);
    EXPECT_EQ(semaphore_trywait(sa), 0);
    for (semaphore *s : {sa, sb, sc}) semaphore_close(s);
    for (const std::string &n : {a, b, c}) EXPECT_EQ(semaphore_remove(n.c_str()), 0);
}

TEST(OsSemaphoreTest, OpenFindsOnlyExistingSemaphoresAndSharesTheirCount) {
    std::string name = unique_name("open");
    EXPECT_EQ(semaphore_open(name.c_str(), 10), nullptr);
    semaphore *made = semaphore_create(name.c_str(), 0, 10);
    ASSERT_NE(made, nullptr);
    semaphore *opened = semaphore_open(name.c_str(), 10);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(semaphore_post(made), 0);
    // The post went in through one handle and is taken through the other.
    EXPECT_EQ(semaphore_trywait(opened), 0);
    EXPECT_EQ(semaphore_close(opened), 0);
    EXPECT_EQ(semaphore_close(made), 0);
    semaphore_remove(name.c_str());

    // Empty, null and 300-character names are refused with null.
    EXPECT_EQ(semaphore_create("", 0, 10), nullptr);
    EXPECT_EQ(semaphore_create(nullptr, 0, 10), nullptr);
    EXPECT_EQ(semaphore_create(std::string(300, 'n').c_str(), 0, 10), nullptr);
    EXPECT_EQ(semaphore_close(nullptr), 0);
}

}  // namespace
