// The platform layer's lexical path canonicalisation and thread identity.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace {

struct CanonicalCase {
  const char* path;
  const char* expected;
};

const CanonicalCase kCanonicalCases[] = {
    {"/tmp/rtc_log/pluginlog/rtc_plugin_20261223060000.log",
     "/tmp/rtc_log/pluginlog/rtc_plugin_20261223060000.log"},
    {"/tmp/./a/./b.log", "/tmp/a/b.log"},
    {"/tmp/a/../b.log", "/tmp/b.log"},
    {"/tmp/a/b/../../c.log", "/tmp/c.log"},
    {"/../x", "/x"},
    {"/..", "/"},
    {"/", "/"},
    {"/tmp//a", "/tmp/a"},
    {"/tmp/a/", "/tmp/a/"},
    {"a/./b", "a/b"},
    {"a/../../x", "../x"},
    {"../../x", "../../x"},
    {"a/..", ""},
    {"", ""},
    {"/a/..b/.c/...", "/a/..b/.c/..."},
};

TEST(CanonicalizePathTest, ResolvesDotSegmentsLexically) {
  for (const CanonicalCase& c : kCanonicalCases) {
    char out[260];
    std::memset(out, 'z', sizeof out);
    ASSERT_TRUE(platform::canonicalizePath(c.path, out, sizeof out)) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
  }
}

TEST(CanonicalizePathTest, FailsWhenTheResultOrAStepOnTheWayDoesNotFitWithItsNul) {
  const std::string fits = "/" + std::string(258, 'a');  // 259 bytes + NUL = 260
  const std::string tooLong = fits + "b";
  char out[260];
  EXPECT_TRUE(platform::canonicalizePath(fits.c_str(), out, sizeof out));
  EXPECT_EQ(out, fits);
  EXPECT_FALSE(platform::canonicalizePath(tooLong.c_str(), out, sizeof out));
  // A path longer than the buffer fits when every step on the way does.
  const std::string resolvable = "/x/../" + std::string(258, 'a');
  EXPECT_TRUE(platform::canonicalizePath(resolvable.c_str(), out, sizeof out));
  EXPECT_FALSE(platform::canonicalizePath("/a", out, 2));
  // "/d" would fit four bytes, but "/abc" is written before ".." removes it.
  EXPECT_TRUE(platform::canonicalizePath("/a/../d", out, 4));
  EXPECT_FALSE(platform::canonicalizePath("/abc/../d", out, 4));
  EXPECT_FALSE(platform::canonicalizePath(nullptr, out, sizeof out));
}

TEST(CurrentThreadIdTest, DiffersBetweenThreadsAndStaysPerThread) {
  const std::int32_t mine = platform::currentThreadId();
  EXPECT_EQ(platform::currentThreadId(), mine);
  std::int32_t other = mine;
  std::thread([&] { other = platform::currentThreadId(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_GT(mine, 0);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
