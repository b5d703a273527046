// The log file: its state machine, its name and mode, and whole records from many threads and processes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "log/ZorvRTCLogManager.h"
#include "support/LogFiles.h"
#include "support/Process.h"
#include "support/TextMatch.h"
#include "support/TimeZone.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

namespace fs = std::filesystem;
using test::logFiles;
using test::logMessages;
using test::logRecords;

class LogFileTest : public test::LogDirectoryTest {};

std::chrono::milliseconds intoSecond() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
}

// Sleeps until a little into the next second.
void waitForNextSecond() {
  using namespace std::chrono;
  std::this_thread::sleep_for(milliseconds(1000) - intoSecond() + milliseconds(5));
}

// Waits until a second has just begun, so that what follows stays within one second.
void waitForFreshSecond() {
  if (intoSecond() > std::chrono::milliseconds(200)) {
    waitForNextSecond();
  }
}

TEST_F(LogFileTest, RecordBeforeAnyOpenCreatesNoFile) {
  PluginLog("t", __FILE__, __LINE__, "dropped");
  EXPECT_TRUE(logFiles().empty());
}

TEST_F(LogFileTest, SecondOpenKeepsTheFirstFile) {
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "first");
  EXPECT_FALSE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "second");
  PluginCloseLog();
  EXPECT_EQ(logFiles().size(), 1u);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogFileTest, CloseWithoutAnOpenFileDoesNothing) {
  PluginCloseLog();
  PluginCloseLog();
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "kept");
  PluginCloseLog();
  PluginCloseLog();
  PluginLog("t", __FILE__, __LINE__, "dropped after close");
  EXPECT_EQ(logMessages(), std::vector<std::string>{"kept"});
}

TEST_F(LogFileTest, MissingDirectoryDropsRecordsUntilItExists) {
  removeDirectory();
  EXPECT_FALSE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "dropped");
  EXPECT_FALSE(fs::exists(test::logDirectory())) << "the library must never create the directory";
  createDirectory();
  EXPECT_TRUE(logFiles().empty());
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "written");
  PluginCloseLog();
  EXPECT_EQ(logMessages(), std::vector<std::string>{"written"});
}

TEST_F(LogFileTest, ReopenInTheSameSecondKeepsEarlierRecords) {
  waitForFreshSecond();
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "before reopen");
  PluginCloseLog();
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", __FILE__, __LINE__, "after reopen");
  PluginCloseLog();
  EXPECT_EQ(logFiles().size(), 1u);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"before reopen", "after reopen"}));
}

TEST_F(LogFileTest, FileIsNamedAfterTheSecondOfTheOpenAndOwnerOnly) {
  const std::string expected = ZorvRTCLogManager::logFileName();
  ASSERT_TRUE(PluginOpenLog());
  const std::string after = ZorvRTCLogManager::logFileName();
  PluginCloseLog();
  ASSERT_EQ(logFiles().size(), 1u);
  const std::string name = fs::path(logFiles()[0]).filename().string();
  EXPECT_TRUE(test::Pattern(R"(rtc_plugin_\d{14}\.log)").matchesWhole(name)) << name;
  EXPECT_TRUE(name == expected || name == after) << name;

#if defined(_WIN32)
  // Windows keeps only a read-only attribute, which the log file must not have.
  EXPECT_NE(fs::status(logFiles()[0]).permissions() & fs::perms::owner_write, fs::perms::none);
#else
  struct stat info {};
  ASSERT_EQ(::stat(logFiles()[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

// A zone that Windows' C runtime reads differently from the system: its name, under which the file
// would once be named in another hour than its records, must not matter.
TEST_F(LogFileTest, FileNameShowsTheLocalTimeOfTheRecordsOfItsSecond) {
  const test::SavedTimeZone saved;
  test::setTimeZone("Asia/Tokyo");
  // A thread reads a changed zone from its next second on (a record of an earlier test in this process
  // may have stamped the present one), and the record must fall in the second of the open: so the open
  // and the record follow the start of a second after the change. Only an attempt during which the
  // second turned is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    waitForNextSecond();
    const auto second = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    restartLog();
    PluginLog("t", __FILE__, __LINE__, "stamped");
    PluginCloseLog();
    if (std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) == second) {
      break;
    }
  }
  ASSERT_EQ(logFiles().size(), 1u);
  const std::vector<test::Record> records = logRecords();
  ASSERT_EQ(records.size(), 1u);
  const test::Record& r = records[0];
  char expected[64];
  std::snprintf(expected, sizeof expected, "rtc_plugin_%04d%02d%02d%02d%02d%02d.log", r.year, r.month, r.day,
                r.hour, r.minute, r.second);
  EXPECT_EQ(fs::path(logFiles()[0]).filename().string(), expected);
}

// The POSIX open refuses a link planted at the file's name; Windows' _open has no such mode, and
// creating a link there needs a privilege that neither a host nor the tests hold.
#if !defined(_WIN32)
TEST_F(LogFileTest, PlantedSymbolicLinkIsRefused) {
  const std::string victim = test::logDirectory() + "victim.txt";
  std::FILE* out = std::fopen(victim.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("precious\n", out);
  std::fclose(out);

  bool opened = true;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the name must not change second under us
    const std::string name = ZorvRTCLogManager::logFileName();
    const std::string link = test::logDirectory() + name;
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    opened = PluginOpenLog();
    const bool sameSecond = ZorvRTCLogManager::logFileName() == name;
    PluginLog("t", __FILE__, __LINE__, "must not reach the victim");
    PluginCloseLog();
    ::unlink(link.c_str());
    if (sameSecond) {
      break;
    }
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(test::readFile(victim), "precious\n");
}
#endif

TEST_F(LogFileTest, PercentSignsInTagFileAndMessageAreCopiedOnce) {
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("100%", "dir/50%d.cpp", 9, "%s", "a%sb%%c");
  PluginLog("t", "f.cpp", 10, "literal 100%%");
  PluginCloseLog();
  const std::vector<test::Record> records = logRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].tag, "100%");
  EXPECT_EQ(records[0].file, "50%d.cpp");
  EXPECT_EQ(records[0].message, "a%sb%%c");
  EXPECT_EQ(records[1].message, "literal 100%");
}

// The library formats with C99 rules on every platform, mingw-w64's DLL included, and the format check
// of PluginLog's declaration must agree: this compiles without a format warning and prints C99's text.
TEST_F(LogFileTest, FormatsC99Conversions) {
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("t", "f.cpp", 1, "%zu|%lld|%jd|%hhd|%td", static_cast<std::size_t>(42), 1LL << 40,
            static_cast<std::intmax_t>(-7), static_cast<signed char>(-1), static_cast<std::ptrdiff_t>(-3));
  PluginCloseLog();
  EXPECT_EQ(logMessages(), std::vector<std::string>{"42|1099511627776|-7|-1|-3"});
}

// Writes numbered records from several threads and checks that each thread's sequence arrived whole,
// unduplicated and in order. With complete, none may be missing either.
void checkThreadSequences(const std::vector<test::Record>& records, int threads, int perThread,
                          bool complete) {
  std::map<long, std::vector<int>> sequences;  // by thread id
  for (const test::Record& record : records) {
    int writer = -1;
    int sequence = -1;
    ASSERT_EQ(std::sscanf(record.message.c_str(), "writer %d record %d", &writer, &sequence), 2)
        << record.message;
    sequences[record.thread].push_back(sequence);
  }
  EXPECT_LE(sequences.size(), static_cast<std::size_t>(threads));
  for (const auto& thread : sequences) {
    for (std::size_t i = 1; i < thread.second.size(); ++i) {
      ASSERT_LT(thread.second[i - 1], thread.second[i]) << "thread " << thread.first;
    }
    if (complete) {
      EXPECT_EQ(thread.second.size(), static_cast<std::size_t>(perThread));
    }
  }
  if (complete) {
    EXPECT_EQ(sequences.size(), static_cast<std::size_t>(threads));
  }
}

void writeNumbered(int writer, int count) {
  for (int i = 0; i < count; ++i) {
    PluginLog("rtc plugin log", __FILE__, __LINE__, "writer %d record %d", writer, i);
  }
}

TEST_F(LogFileTest, EightThreadsLoseNothingAndNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  ASSERT_TRUE(PluginOpenLog());
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back(writeNumbered, t, kPerThread);
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  PluginCloseLog();
  const std::vector<test::Record> records = logRecords();
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kThreads * kPerThread));
  checkThreadSequences(records, kThreads, kPerThread, true);
}

// Processes that open the log in the same second share its file, and each appends its records whole at
// the end of it, whatever the others append meanwhile.
TEST_F(LogFileTest, ProcessesSharingOneSecondsFileKeepEveryRecordWholeAndInOrder) {
  constexpr int kProcesses = 6;
  constexpr int kPerProcess = 2000;
  // Beside the log directory, so that only log files stand in it.
  const fs::path rendezvous = fs::path(test::logDirectory()).parent_path().parent_path() / "rendezvous";
  for (int attempt = 0; attempt < 3; ++attempt) {  // until all of them open within one second
    removeDirectory();
    createDirectory();
    fs::remove_all(rendezvous);
    fs::create_directories(rendezvous);
    std::vector<std::unique_ptr<test::Process>> writers;
    for (int writer = 0; writer < kProcesses; ++writer) {
      writers.push_back(std::make_unique<test::Process>(
          ZORV_SKIV_LOG_WRITER_PATH,
          std::vector<std::string>{std::to_string(writer), std::to_string(kPerProcess),
                                   rendezvous.string()}));
      ASSERT_TRUE(writers.back()->started()) << ZORV_SKIV_LOG_WRITER_PATH;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int writer = 0; writer < kProcesses; ++writer) {
      while (!fs::exists(rendezvous / ("ready" + std::to_string(writer)))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writer " << writer << " never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    waitForFreshSecond();
    std::ofstream(rendezvous / "go").close();
    for (const std::unique_ptr<test::Process>& writer : writers) {
      EXPECT_EQ(writer->wait(std::chrono::seconds(120)), 0);
    }
    if (logFiles().size() == 1) {
      break;
    }
  }
  fs::remove_all(rendezvous);
  ASSERT_EQ(logFiles().size(), 1u) << "the writers never opened the log within one second";
  const std::vector<test::Record> records = logRecords();
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kProcesses * kPerProcess));
  checkThreadSequences(records, kProcesses, kPerProcess, true);
}

TEST_F(LogFileTest, RecordsStayWholeWhileAnotherThreadOpensAndCloses) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::atomic<bool> writing{true};  // relaxed is enough: only ends the toggling loop
  std::atomic<int> cycles{0};       // relaxed: a count to wait for, which publishes nothing
  std::thread toggler([&] {
    while (writing.load(std::memory_order_relaxed)) {
      PluginOpenLog();
      std::this_thread::yield();
      PluginCloseLog();
      cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Each writer goes on past its count until the log has opened and closed twice since it began.
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&cycles, t] {
      const int from = cycles.load(std::memory_order_relaxed);
      for (int i = 0; i < kPerThread || cycles.load(std::memory_order_relaxed) < from + 2; ++i) {
        PluginLog("rtc plugin log", __FILE__, __LINE__, "writer %d record %d", t, i);
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  writing.store(false, std::memory_order_relaxed);
  toggler.join();
  PluginCloseLog();
  checkThreadSequences(logRecords(), kThreads, kPerThread, false);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
