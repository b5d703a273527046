// The fast record path against plain two-pass printf formatting: the same bytes for every input.
#if !defined(_WIN32)
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormatOracle.h"
#include "log/LogTestSeams.h"
#include "log/RecordFormat.h"
#include "platform/Platform.h"
#include "support/FormatMessage.h"
#include "support/LogFiles.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// The record as the format string defines it, through vsnprintf's two passes.
std::string referenceRecord(const platform::LocalTime& t, std::int32_t thread, const char* tag,
                            const char* base, std::int32_t line, const std::string& message) {
  const char* const format = "[%04d-%02d-%02d %02d:%02d:%02d.%03d|%s|%s:%d|%d] %s\n";
  const int length = std::snprintf(nullptr, 0, format, t.year, t.month, t.day, t.hour, t.minute, t.second,
                                   t.millisecond, tag, base, line, thread, message.c_str());
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(&text[0], text.size() + 1, format, t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond, tag, base, line, thread, message.c_str());
  return text;
}

std::string referenceBaseName(const std::string& file) {
  const std::size_t separator = file.find_last_of("/\\");
  return separator == std::string::npos ? file : file.substr(separator + 1);
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random(seed) {}

  // Mostly realistic values, sometimes anything an int can hold.
  int number(int low, int high) {
    if (pick(8) == 0) {
      const int extremes[] = {INT_MIN, INT_MIN + 1, -1000, -1,   0,    9,     10,
                              99,      100,         999,   1000, 9999, 10000, INT_MAX};
      return extremes[pick(sizeof extremes / sizeof extremes[0])];
    }
    return std::uniform_int_distribution<int>(low, high)(random);
  }
  // Bytes 1 to 255, rich in separators, percent signs and whitespace.
  std::string text(std::size_t maxLength, bool allowPercent = true) {
    return bytes(pick(maxLength + 1), allowPercent);
  }
  // Exactly length such bytes.
  std::string bytes(std::size_t length, bool allowPercent = true) {
    static const char kSpecial[] = "/\\%  \t\n\r\v\f|:]";
    std::string out(length, ' ');
    for (char& byte : out) {
      do {
        byte = pick(3) == 0 ? kSpecial[pick(sizeof kSpecial - 1)] : static_cast<char>(1 + pick(255));
      } while (!allowPercent && byte == '%');
    }
    return out;
  }
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  }

 private:
  std::mt19937 random;
};

TEST(RecordDifferentialTest, AssembledRecordMatchesPrintfForGeneratedInputs) {
  Generator generate(20261223);
  for (int i = 0; i < 100000; ++i) {
    const platform::LocalTime time{
        generate.number(1970, 2100), generate.number(1, 12), generate.number(1, 31), generate.number(0, 23),
        generate.number(0, 59),      generate.number(0, 60), generate.number(0, 999)};
    const std::int32_t thread = generate.number(1, 4194304);
    const std::int32_t line = generate.number(-5, 100000);
    const std::string tag = generate.text(20);
    const std::string file = generate.text(40);
    const std::string message = generate.text(120);
    const bool nullTag = generate.pick(16) == 0;
    const bool nullFile = generate.pick(16) == 0;

    const std::string expected =
        referenceRecord(time, thread, nullTag ? "NULL" : tag.c_str(),
                        nullFile ? "NULL" : referenceBaseName(file).c_str(), line, message);
    const std::string actual =
        assembleRecord(time, thread, nullTag ? nullptr : tag.c_str(), nullFile ? nullptr : file.c_str(), line,
                       message.data(), message.size());
    ASSERT_EQ(actual, expected) << "case " << i;
  }
}

// Paths of every length up to a few of the scan's sixteen-byte blocks, with the last separator, of either
// kind, at every place or nowhere.
TEST(RecordDifferentialTest, BaseNameIsTheTextAfterTheLastSeparatorAtEveryLengthAndPlace) {
  Generator generate(16);
  for (std::size_t length = 0; length <= 80; ++length) {
    for (std::size_t last = 0; last <= length; ++last) {  // last == length: no separator at all
      for (const char separator : {'/', '\\'}) {
        std::string path = generate.bytes(length);
        for (char& byte : path) {
          if (byte == '/' || byte == '\\') {
            byte = 'x';
          }
        }
        for (std::size_t i = 0; i < last; i += 1 + generate.pick(6)) {
          path[i] = generate.pick(2) == 0 ? '/' : '\\';  // earlier separators of both kinds
        }
        if (last < length) {
          path[last] = separator;
        }
        ASSERT_EQ(baseNameOf(path.c_str()), referenceBaseName(path)) << "path " << path;
      }
    }
  }
  EXPECT_EQ(baseNameOf(nullptr), "NULL");
}

// Records that just fit the stack buffer, and those just too long for it, built on the heap.
TEST(RecordDifferentialTest, RecordsOnBothSidesOfTheStackBufferMatchPrintf) {
  Generator generate(512);
  const platform::LocalTime time{2026, 12, 23, 9, 5, 7, 42};
  const std::string prefix = referenceRecord(time, 4711, "tag", "base.cpp", 12, "");
  for (std::size_t size = kStackRecordBytes - 40; size <= kStackRecordBytes + 40; ++size) {
    const std::string message = generate.bytes(size - prefix.size());
    const std::string record =
        assembleRecord(time, 4711, "tag", "dir/base.cpp", 12, message.data(), message.size());
    ASSERT_EQ(record, referenceRecord(time, 4711, "tag", "base.cpp", 12, message)) << "size " << size;
  }
}

std::string twoPass(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string text = formatToString(format, values);
  va_end(values);
  while (!text.empty() && std::string(" \t\n\v\f\r").find(text.back()) != std::string::npos) {
    text.pop_back();
  }
  return text;
}

TEST(RecordDifferentialTest, FormatWithoutPercentIsTheMessageAsItIs) {
  Generator generate(7);
  for (int i = 0; i < 100000; ++i) {
    const std::string format = generate.text(80, false);
    ASSERT_EQ(test::formatMessageOf(format.c_str()), twoPass(format.c_str())) << "case " << i;
  }
}

// Formatted once into the stack when the message fits, twice into the heap when it does not: the same
// text either way, cut at its first NUL and trimmed.
TEST(RecordDifferentialTest, FormattedMessagesOnBothSidesOfTheStackBufferMatchTwoPassFormatting) {
  Generator generate(256);
  for (std::size_t length = 0; length <= kStackMessageBytes + 40; ++length) {
    const std::string value = generate.bytes(length);
    const int number = generate.number(-1000, 1000);
    ASSERT_EQ(test::formatMessageOf("%s", value.c_str()), twoPass("%s", value.c_str()))
        << "length " << length;
    ASSERT_EQ(test::formatMessageOf("%d:%s%c", number, value.c_str(), ' '),
              twoPass("%d:%s%c", number, value.c_str(), ' '))
        << "length " << length;
  }
}

// The exported path: records through PluginLog, read back from the file, against printf of the record
// format with the clock reading each one carries and this thread's id.
class PluginLogDifferentialTest : public test::LogDirectoryTest {};

platform::LocalTime timeOf(const std::string& record) {
  platform::LocalTime time{};
  EXPECT_EQ(std::sscanf(record.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d.%3d", &time.year, &time.month, &time.day,
                        &time.hour, &time.minute, &time.second, &time.millisecond),
            7)
      << record;
  return time;
}

TEST_F(PluginLogDifferentialTest, RecordsMatchPrintfForGeneratedInputsOfEverySize) {
  ASSERT_TRUE(PluginOpenLog());
  Generator generate(20261224);
  struct Call {
    std::string tag, file, message;
    int line;
    bool nullTag, nullFile, asFormat;
  };
  std::vector<Call> calls;
  for (int i = 0; i < 2000; ++i) {
    // Mostly short, sometimes around or beyond either stack buffer.
    const std::size_t most = generate.pick(4) == 0 ? kStackRecordBytes + 200 : 80;
    Call call{generate.text(20),           generate.text(60),      generate.text(most),
              generate.number(-5, 100000), generate.pick(16) == 0, generate.pick(16) == 0,
              generate.pick(2) == 0};
    call.asFormat = call.asFormat && call.message.find('%') == std::string::npos;
    calls.push_back(call);
    const char* const tag = call.nullTag ? nullptr : call.tag.c_str();
    const char* const file = call.nullFile ? nullptr : call.file.c_str();
    if (call.asFormat) {
      void (*const log)(const char*, const char*, std::int32_t, const char*, ...) = PluginLog;
      log(tag, file, call.line, call.message.c_str());  // through a pointer: no format check
    } else {
      PluginLog(tag, file, call.line, "%s", call.message.c_str());
    }
  }
  PluginCloseLog();
  const std::vector<std::string> files = test::logFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string bytes = test::readFile(files[0]);
  std::size_t at = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const std::string expected = referenceRecord(
        timeOf(bytes.substr(at, 24)), platform::currentThreadId(), call.nullTag ? "NULL" : call.tag.c_str(),
        call.nullFile ? "NULL" : referenceBaseName(call.file).c_str(), call.line,
        twoPass("%s", call.message.c_str()));
    ASSERT_EQ(bytes.substr(at, expected.size()), expected) << "call " << i;
    at += expected.size();
  }
  EXPECT_EQ(at, bytes.size());
}

// POSIX clocks and kernel thread ids; PlatformWindowsTest checks the Windows ones.
#if !defined(_WIN32)
TEST(RecordDifferentialTest, LocalTimeOfEachRecordMatchesAFreshConversion) {
  // Compares each reading within a stable second, until the compared readings have crossed two second
  // boundaries: from one to two seconds.
  int compared = 0;
  int turns = 0;
  std::time_t last = 0;
  while (turns < 2) {
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const platform::LocalTime now = platform::localTimeNow();
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    if (before.tv_sec != after.tv_sec) {
      continue;
    }
    std::tm fresh{};
    localtime_r(&before.tv_sec, &fresh);
    ASSERT_EQ(now.year, fresh.tm_year + 1900);
    ASSERT_EQ(now.month, fresh.tm_mon + 1);
    ASSERT_EQ(now.day, fresh.tm_mday);
    ASSERT_EQ(now.hour, fresh.tm_hour);
    ASSERT_EQ(now.minute, fresh.tm_min);
    ASSERT_EQ(now.second, fresh.tm_sec);
    ASSERT_GE(now.millisecond, before.tv_nsec / 1000000);
    ASSERT_LE(now.millisecond, after.tv_nsec / 1000000);
    turns += compared > 0 && before.tv_sec != last ? 1 : 0;
    last = before.tv_sec;
    ++compared;
  }
}

// The thread keeps the text of the second it last stamped: each record must still carry its own second,
// also the first ones after a second turns. Records are compared until two of them lie on either side of
// a turn: at most a second.
TEST(RecordDifferentialTest, StampedSecondFollowsTheClockAcrossASecondBoundary) {
  int compared = 0;
  std::time_t last = 0;
  for (bool turned = false; !turned;) {
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const std::string record = buildRecord("t", "f.cpp", 1, "m");
    clock_gettime(CLOCK_REALTIME, &after);
    if (before.tv_sec != after.tv_sec) {
      continue;
    }
    std::tm fresh{};
    localtime_r(&before.tv_sec, &fresh);
    const platform::LocalTime stamped = timeOf(record);
    ASSERT_EQ(stamped.second, fresh.tm_sec) << record;
    ASSERT_EQ(stamped.minute, fresh.tm_min) << record;
    ASSERT_EQ(stamped.hour, fresh.tm_hour) << record;
    turned = compared > 0 && before.tv_sec != last;
    last = before.tv_sec;
    ++compared;
  }
}

TEST(RecordDifferentialTest, ThreadIdIsTheKernelIdAlsoInAForkedChild) {
  EXPECT_EQ(platform::currentThreadId(), static_cast<std::int32_t>(syscall(SYS_gettid)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(platform::currentThreadId() == static_cast<std::int32_t>(syscall(SYS_gettid)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child printed its parent's thread id";
}
#endif

}  // namespace
}  // namespace skiv
}  // namespace zorv
