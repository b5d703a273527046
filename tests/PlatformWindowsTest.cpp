// The Windows platform layer: PathCanonicalizeA and its 260-byte limit, thread identity, and the open
// mode of the log file.
#include <cstring>
#include <string>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace {

// One row of the table below: the path handed to canonicalizePath and the exact text that must
// come back.
struct CanonicalCase {
  const char* path;
  const char* expected;
};

// In the fifth row, ".." removes name_3 and then name_4, which leaves "A:\name_1\name_2" without a
// trailing backslash. ".." at the drive root stays at the root, and a backslash that ends the
// input is kept.
const CanonicalCase kCanonicalCases[] = {
    {"d:\\rtc_log\\pluginlog\\rtc_plugin_20261223060000.log",
     "d:\\rtc_log\\pluginlog\\rtc_plugin_20261223060000.log"},
    {"A:\\name_1\\.\\name_2\\..\\name_3", "A:\\name_1\\name_3"},
    {"A:\\name_1\\..\\name_2\\.\\name_3", "A:\\name_2\\name_3"},
    {"A:\\name_1\\name_2\\.\\name_3\\..\\name_4", "A:\\name_1\\name_2\\name_4"},
    {"A:\\name_1\\.\\name_2\\.\\name_3\\..\\name_4\\..", "A:\\name_1\\name_2"},
    {"d:\\a\\b\\..\\..\\c.log", "d:\\c.log"},
    {"d:\\..", "d:\\"},
    {"d:\\a\\", "d:\\a\\"},
};

TEST(CanonicalizePathTest, ResolvesDotSegmentsOfWindowsPaths) {
  for (const CanonicalCase& c : kCanonicalCases) {
    char out[260] = {};
    // ASSERT ends the test at the first refused path, since out then holds no result worth
    // comparing.
    ASSERT_TRUE(platform::canonicalizePath(c.path, out, sizeof out)) << c.path;
    EXPECT_STREQ(out, c.expected) << c.path;
  }
}

// The limit counts the terminating NUL: 3 + 256 characters fill the buffer exactly, and one more
// is refused.
TEST(CanonicalizePathTest, PathAndResultMustFitTwoHundredSixtyBytes) {
  const std::string fits = "d:\\" + std::string(256, 'a');  // 259 bytes + NUL = 260
  const std::string tooLong = fits + "b";
  char out[260] = {};
  EXPECT_TRUE(platform::canonicalizePath(fits.c_str(), out, sizeof out));
  EXPECT_EQ(out, fits);
  EXPECT_FALSE(platform::canonicalizePath(tooLong.c_str(), out, sizeof out));
  // Unlike the POSIX layer, PathCanonicalizeA refuses a path that would fit only after resolution.
  const std::string resolvable = "d:\\x\\..\\" + std::string(252, 'a');  // 260 bytes, 255 resolved
  EXPECT_FALSE(platform::canonicalizePath(resolvable.c_str(), out, sizeof out));
  EXPECT_FALSE(platform::canonicalizePath(nullptr, out, sizeof out));
}

// The input has 9 characters, more than either size given here, so what must fit is the result:
// "d:\b" takes 4 characters and a NUL. Five bytes hold it and four do not.
TEST(CanonicalizePathTest, SmallerBufferGetsTheResultOnlyWhenItFits) {
  char out[5];
  std::memset(out, 'z', sizeof out);
  ASSERT_TRUE(platform::canonicalizePath("d:\\a\\..\\b", out, sizeof out));
  EXPECT_STREQ(out, "d:\\b");
  EXPECT_FALSE(platform::canonicalizePath("d:\\a\\..\\b", out, 4));
}

TEST(CurrentThreadIdTest, IsTheWindowsThreadIdAndDiffersBetweenThreads) {
  const std::int32_t mine = platform::currentThreadId();
  EXPECT_EQ(static_cast<DWORD>(mine), GetCurrentThreadId());
  EXPECT_GT(mine, 0);
  std::int32_t other = mine;
  // join() comes before other is read, so the two threads do not race on it. The first thread is
  // still alive meanwhile, so Windows cannot have given its id to the second.
  std::thread([&] { other = platform::currentThreadId(); }).join();
  EXPECT_NE(other, mine);
}

// The log file as the platform layer opens it, in the real default directory on drive d:.
class OpenLogFileTest : public test::LogDirectoryTest {
 protected:
  const std::string path = test::logDirectory() + "open_mode.log";

  // It returns void because ASSERT_TRUE needs that. A failed write ends this helper but not the
  // test that called it.
  void writeAll(int fd, const std::string& bytes) {
    ASSERT_TRUE(platform::appendToFile(fd, bytes.data(), bytes.size()));
  }
};

// The second open must keep the first 4 bytes and add 5. A descriptor in text mode would write
// "\n" as "\r\n", so the bare "\n" in the expected text also pins binary mode.
TEST_F(OpenLogFileTest, AppendsRawBytesAndNeverTruncates) {
  int fd = platform::openLogFile(path.c_str());
  ASSERT_GE(fd, 0);
  writeAll(fd, "one\n");
  platform::closeFile(fd);
  fd = platform::openLogFile(path.c_str());
  ASSERT_GE(fd, 0);
  writeAll(fd, "two\r\n");
  platform::closeFile(fd);
  EXPECT_EQ(test::readFile(path), "one\ntwo\r\n");
}

TEST_F(OpenLogFileTest, DescriptorStaysOutOfChildProcesses) {
  const int fd = platform::openLogFile(path.c_str());
  ASSERT_GE(fd, 0);
  DWORD flags = 0;
  // _get_osfhandle lends the handle under the descriptor. The descriptor still owns it, so
  // closeFile is the one call that closes it.
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  platform::closeFile(fd);
}

TEST_F(OpenLogFileTest, SharesTheFileWithOtherWritersAndReaders) {
  const int fd = platform::openLogFile(path.c_str());
  ASSERT_GE(fd, 0);
  // This open succeeds only if the descriptor's own share mode admits both readers and writers.
  const HANDLE other =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  CloseHandle(other);
  const int second = platform::openLogFile(path.c_str());
  ASSERT_GE(second, 0);
  writeAll(fd, "first\n");
  // With a private file position, the second descriptor would start at offset 0 and overwrite
  // "first\n". The expected text needs every write to land at the current end of the file.
  writeAll(second, "second\n");
  writeAll(fd, "third\n");
  platform::closeFile(second);
  platform::closeFile(fd);
  EXPECT_EQ(test::readFile(path), "first\nsecond\nthird\n");
}

TEST_F(OpenLogFileTest, CreatesAWritableFileAndNeedsTheDirectory) {
  const int fd = platform::openLogFile(path.c_str());
  ASSERT_GE(fd, 0);
  // The C runtime applies a new file's permission mode when the file is first closed, so the
  // attributes are read after this.
  platform::closeFile(fd);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);

  // Opening creates the file but not the directory that holds it, so without the directory the
  // result is -1.
  removeDirectory();
  EXPECT_EQ(platform::openLogFile(path.c_str()), -1);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
