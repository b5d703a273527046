// The platform layer's lexical path canonicalisation, thread identity and local time.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TimeZone.h"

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

// TZ values that the platform layer reads itself, and ones that only the C library reads, with
// daylight saving, half hours and historical offsets.
const char* const kZones[] = {
    "UTC0",
    "JST-9",
    "<+0530>-5:30",
    "<-0330>3:30",
    "",
    "EST5EDT,M3.2.0,M11.1.0",
    "Europe/Berlin",
    "America/New_York",
    "Australia/Lord_Howe",
    "Asia/Kathmandu",
};

// Seconds since the epoch: far ones, leap days, and each side of daylight saving changes.
const std::int64_t kSeconds[] = {
    0,          -1,         951782400,  951868799,  1774746000 - 1, 1774746000, 1792890000 - 1,
    1792890000, 1772953200, 1772953199, 4102444800, -2208988800,    1767225599, 1754000000,
};

TEST(LocalTimeTest, AgreesWithTheCLibraryForEveryZoneAndSecond) {
  const test::SavedTimeZone saved;
  for (const char* zone : kZones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (const std::int64_t second : kSeconds) {
      const std::time_t time = static_cast<std::time_t>(second);
      std::tm expected{};
      ASSERT_NE(::localtime_r(&time, &expected), nullptr);
      const platform::LocalTime local = platform::localTimeOf(platform::ClockReading{second, 7});
      EXPECT_EQ(local.year, expected.tm_year + 1900) << zone << " at " << second;
      EXPECT_EQ(local.month, expected.tm_mon + 1) << zone << " at " << second;
      EXPECT_EQ(local.day, expected.tm_mday) << zone << " at " << second;
      EXPECT_EQ(local.hour, expected.tm_hour) << zone << " at " << second;
      EXPECT_EQ(local.minute, expected.tm_min) << zone << " at " << second;
      EXPECT_EQ(local.second, expected.tm_sec) << zone << " at " << second;
      EXPECT_EQ(local.millisecond, 7);
    }
  }
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
