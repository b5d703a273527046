// The platform layer's lexical path canonicalisation, appends, thread identity and local time.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// A working directory whose path fills PATH_MAX but for its NUL leaves no room for a relative name's
// '/' and NUL: the open fails, and writes nothing past its buffer for the directory's path.
TEST(OpenLogFileTest, FailsForARelativeNameWhenTheWorkingDirectoryFillsThePathLimit) {
  namespace fs = std::filesystem;
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  const fs::path base = fs::temp_directory_path() / ("zorv-skiv-long-cwd-" + std::to_string(::getpid()));
  fs::remove_all(base);
  ASSERT_TRUE(fs::create_directory(base));
  ASSERT_EQ(::chdir(base.c_str()), 0);
  // Down by names of at most 200 bytes, to a path of PATH_MAX - 1 bytes; never leaving 1 byte to go,
  // which no "/name" fills.
  std::size_t remaining = PATH_MAX - 1 - base.string().size();
  while (remaining > 0) {
    std::size_t length = std::min<std::size_t>(200, remaining - 1);
    if (remaining - (length + 1) == 1) {
      --length;
    }
    const std::string name(length, 'd');
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(name.c_str()), 0);
    remaining -= length + 1;
  }
  char deep[PATH_MAX];
  const bool filled = ::getcwd(deep, sizeof deep) != nullptr && std::strlen(deep) == PATH_MAX - 1;
  const int plain = platform::openLogFile("log.txt");
  const int slashed = platform::openLogFile("./log.txt");
  ASSERT_EQ(::chdir(previous), 0);
  fs::remove_all(base);
  EXPECT_TRUE(filled);
  EXPECT_EQ(plain, -1);
  EXPECT_EQ(slashed, -1);
}

// Descriptors that take no bytes: the append fails, and errno names the system's reason.
TEST(AppendToFileTest, FailsWithTheSystemsReasonOnADescriptorThatTakesNoBytes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int closed = ::dup(ends[1]);
  ASSERT_GE(closed, 0);
  ::close(closed);
  struct FailingCase {
    const char* what;
    int fd;
  };
  const FailingCase cases[] = {{"no descriptor", -1}, {"a closed one", closed}, {"a read end", ends[0]}};
  for (const FailingCase& failing : cases) {
    errno = 0;
    EXPECT_FALSE(platform::appendToFile(failing.fd, "record\n", 7)) << failing.what;
    EXPECT_EQ(errno, EBADF) << failing.what;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

void onSignalThatInterrupts(int) {}

// An append to a pipe that is full already, interrupted by signals without SA_RESTART before its first
// write took a byte, goes on until all of its bytes are in, in order.
TEST(AppendToFileTest, GoesOnAfterSignalsInterruptItsWritesToAFullPipe) {
  struct sigaction interrupting {};
  interrupting.sa_handler = onSignalThatInterrupts;
  sigemptyset(&interrupting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int flags = ::fcntl(ends[1], F_GETFL);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK), 0);
  std::size_t filled = 0;
  const char fill[4096] = {};
  for (ssize_t put; (put = ::write(ends[1], fill, sizeof fill)) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, flags), 0);
  std::string bytes(256 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('a' + i % 23);
  }
  std::atomic<bool> appended{false};
  std::thread writer([&] {
    appended = platform::appendToFile(ends[1], bytes.data(), bytes.size());
    ::close(ends[1]);  // the reader sees the end, also of an append that gave up
  });
  for (int i = 0; i < 4; ++i) {  // each signal finds the writer blocked, or about to be
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
  }
  std::string read;
  char chunk[8192];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
    read.append(chunk, static_cast<std::size_t>(got));
  }
  writer.join();
  EXPECT_TRUE(appended);
  ASSERT_EQ(read.size(), filled + bytes.size());
  EXPECT_TRUE(read.compare(filled, std::string::npos, bytes) == 0);
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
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
    "XXX0YYY,J100/1,J100/13",  // a summer of eleven hours, on 10 April
};

// Seconds since the epoch: far ones, leap days, and each side of daylight saving changes.
const std::int64_t kSeconds[] = {
    0,          -1,         951782400,  951868799,  1774746000 - 1, 1774746000, 1792890000 - 1,
    1792890000, 1772953200, 1772953199, 4102444800, -2208988800,    1767225599, 1754000000,
    1744207200, 1744246799, 1744246800, 1744286399, 1744286400,
};

// Whether localTimeOf gives the C library's date and time at second, with TZ as the C library has read it.
::testing::AssertionResult agreesWithTheCLibrary(std::int64_t second) {
  const std::time_t time = static_cast<std::time_t>(second);
  std::tm expected{};
  if (::localtime_r(&time, &expected) == nullptr) {
    return ::testing::AssertionFailure() << "localtime_r fails at " << second;
  }
  const platform::LocalTime local = platform::localTimeOf(platform::ClockReading{second, 7});
  if (local.year != expected.tm_year + 1900 || local.month != expected.tm_mon + 1 ||
      local.day != expected.tm_mday || local.hour != expected.tm_hour || local.minute != expected.tm_min ||
      local.second != expected.tm_sec || local.millisecond != 7) {
    char wanted[64] = {};
    std::strftime(wanted, sizeof wanted, "%Y-%m-%d %H:%M:%S %Z", &expected);
    return ::testing::AssertionFailure()
           << "at " << second << ": " << local.year << "-" << local.month << "-" << local.day << " "
           << local.hour << ":" << local.minute << ":" << local.second << ", the C library gives " << wanted;
  }
  return ::testing::AssertionSuccess();
}

TEST(LocalTimeTest, AgreesWithTheCLibraryForEveryZoneAndSecond) {
  const test::SavedTimeZone saved;
  for (const char* zone : kZones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (const std::int64_t second : kSeconds) {
      EXPECT_TRUE(agreesWithTheCLibrary(second)) << zone;
    }
  }
}

// Both changes of a summer shorter than a day fall within a day of a second read before it.
TEST(LocalTimeTest, AgreesWithTheCLibraryAtEverySecondOfADayWithASummerOfHours) {
  const test::SavedTimeZone saved;
  test::setTimeZone("XXX0YYY,J100/1,J100/13");
  constexpr std::int64_t kDayBefore = 1744207200;  // 2025-04-09 14:00 UTC
  constexpr std::int64_t kDay = 1744243200;        // 2025-04-10 00:00 UTC
  EXPECT_TRUE(agreesWithTheCLibrary(kDayBefore));
  int wrong = 0;
  for (std::int64_t second = kDay; second < kDay + 86400 && wrong < 5; ++second) {
    const ::testing::AssertionResult agrees = agreesWithTheCLibrary(second);
    EXPECT_TRUE(agrees);
    wrong += agrees ? 0 : 1;
  }
}

// A zone file's path of exactly length bytes, made longer with "./" segments and a doubled slash.
std::string zonePathOfLength(std::size_t length) {
  const std::string directory = "/usr/share/zoneinfo/";
  const std::string zone = "America/New_York";
  std::string path = directory;
  while (path.size() + zone.size() + 2 <= length) {
    path += "./";
  }
  if (path.size() + zone.size() < length) {
    path += "/";
  }
  return path + zone;
}

// Zone paths around the length that the shared span keeps whole, and far past it.
const std::size_t kChildZoneLengths[] = {36, 63, 64, 65, 200};

// The parent reads the zone on a short-lived thread, as a host's engine thread does, and forks from a
// thread whose own last zone was another one; the child may not ask the C library. Tokyo is 14 hours
// from New York.
TEST(LocalTimeTest, ChildGetsItsParentsOffsetWhateverTheLengthOfTZ) {
  if (::access("/usr/share/zoneinfo/America/New_York", R_OK) != 0 ||
      ::access("/usr/share/zoneinfo/Asia/Tokyo", R_OK) != 0) {
    GTEST_SKIP() << "no zone files for New York and Tokyo here";
  }
  const test::SavedTimeZone saved;
  for (const std::size_t length : kChildZoneLengths) {
    const std::string zone = zonePathOfLength(length);
    ASSERT_EQ(zone.size(), length);
    SCOPED_TRACE(zone);
    // Another zone first, on this thread and as the last that the process shared.
    test::setTimeZone("Asia/Tokyo");
    platform::localTimeNow();
    std::thread([] { platform::localTimeNow(); }).join();
    test::setTimeZone(zone.c_str());
    std::thread([] { platform::localTimeNow(); }).join();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const platform::ClockReading now = platform::readClock();
      const platform::LocalTime local = platform::localTimeOf(now);
      const std::time_t time = static_cast<std::time_t>(now.second);
      std::tm expected{};
      ::localtime_r(&time, &expected);  // the parent's zone, read before the fork
      const bool same = local.day == expected.tm_mday && local.hour == expected.tm_hour &&
                        local.minute == expected.tm_min && local.second == expected.tm_sec;
      if (!same) {
        std::fprintf(stderr, "child: %02d:%02d:%02d, the parent's zone gives %02d:%02d:%02d\n", local.hour,
                     local.minute, local.second, expected.tm_hour, expected.tm_min, expected.tm_sec);
      }
      ::_exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's local time is not the parent's";
  }
}

// The seconds at which a zone file changes its offset or its daylight saving flag from `from` to
// `until`: those that it lists, and after the last of them those of its closing rule, found day by day
// and then to the second. Empty for what is not a zone file.
std::set<std::int64_t> transitionsOf(const std::string& path, std::int64_t from, std::int64_t until) {
  std::ifstream file(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::int64_t> found;
  if (data.size() < 44 || data.compare(0, 4, "TZif") != 0) {
    return found;
  }
  const auto number = [&data](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && at + i < data.size(); ++i) {
      value = value << 8 | static_cast<unsigned char>(data[at + i]);
    }
    return bytes == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(value))
                      : static_cast<std::int64_t>(value);
  };
  // Six counts after a header of 20 bytes: UT flags, standard flags, leap seconds, transitions, types,
  // abbreviation bytes. Version 2 and later repeat the data with 64-bit times after the first block.
  std::size_t header = 0;
  std::size_t timeBytes = 4;
  if (data[4] >= '2') {
    const std::size_t firstBlock =
        static_cast<std::size_t>(number(32, 4)) * 5 + static_cast<std::size_t>(number(36, 4)) * 6 +
        static_cast<std::size_t>(number(40, 4)) + static_cast<std::size_t>(number(28, 4)) * 8 +
        static_cast<std::size_t>(number(24, 4)) + static_cast<std::size_t>(number(20, 4));
    header = 44 + firstBlock;
    timeBytes = 8;
  }
  const std::int64_t count = number(header + 32, 4);
  std::int64_t last = from;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t second = number(header + 44 + static_cast<std::size_t>(i) * timeBytes, timeBytes);
    last = std::max(last, second);
    if (second >= from && second < until) {
      found.insert(second);
    }
  }
  const auto state = [](std::int64_t second) {
    const std::time_t time = static_cast<std::time_t>(second);
    std::tm fields{};
    ::localtime_r(&time, &fields);
    return fields.tm_gmtoff * 2 + (fields.tm_isdst > 0 ? 1 : 0);
  };
  for (std::int64_t day = last; day < until; day += 86400) {
    if (state(day) != state(day + 86400)) {
      std::int64_t same = day;
      std::int64_t other = day + 86400;
      while (other - same > 1) {
        const std::int64_t middle = same + (other - same) / 2;
        (state(middle) == state(same) ? same : other) = middle;
      }
      found.insert(other);
    }
  }
  return found;
}

// Every zone file here but the "right/" ones, whose leap seconds read as the second after them, and the
// "posix/" copies; each at every change from 1960 to 2040, a second before it and at it, in time order.
TEST(SlowLocalTimeTest, AgreesWithTheCLibraryAtEveryChangeOfEveryZoneFrom1960To2040) {
  namespace fs = std::filesystem;
  const fs::path root = "/usr/share/zoneinfo";
  if (!fs::is_directory(root)) {
    GTEST_SKIP() << "no " << root << " here";
  }
  constexpr std::int64_t k1960 = -315619200;
  constexpr std::int64_t k2041 = 2240524800;
  const test::SavedTimeZone saved;
  int zones = 0;
  std::size_t instants = 0;
  for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
    const std::string name = entry->path().filename().string();
    if (entry->is_directory() && (name == "right" || name == "posix")) {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file() || entry->is_symlink()) {
      continue;
    }
    const std::string path = entry->path().string();
    test::setTimeZone(path.c_str());
    const std::set<std::int64_t> changes = transitionsOf(path, k1960, k2041);
    if (changes.empty() && std::ifstream(path).peek() != 'T') {
      continue;  // not a zone file
    }
    ++zones;
    int wrong = 0;
    for (const std::int64_t change : changes) {
      for (const std::int64_t second : {change - 1, change}) {
        ++instants;
        const ::testing::AssertionResult agrees = agreesWithTheCLibrary(second);
        EXPECT_TRUE(agrees) << path;
        wrong += agrees ? 0 : 1;
      }
      if (wrong >= 3) {
        break;
      }
    }
  }
  std::printf("%d zones, %zu instants\n", zones, instants);
  EXPECT_GT(zones, 0);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
