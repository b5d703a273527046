// The --library reader on files shaped to cost it: memory and time bounded by the file's size, and
// what is no regular file refused before a byte of it is read. Each file is read in a child process,
// so that its peak resident memory and its CPU time can be measured, and a reader that hangs is ended.
// The bounds are loose (many times what the reader needs), so that a loaded machine, the sanitizers and
// valgrind stay within them, and tight enough that the costs they guard against (gigabytes, minutes)
// fail at once. POSIX only.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "CraftedLibrary.h"
#include "LibraryCallSites.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// A reader that takes longer than this, in CPU time or, blocked, in wall time, is ended.
constexpr unsigned kMostSeconds = 30;
// Peak resident memory allowed beyond that of a child that reads nothing.
constexpr long kMostExtraKiB = 320 * 1024;

struct Measured {
  bool ended = false;  // by itself, not by the time bound
  std::string said;    // "read N" or the error
  long extraKiB = 0;
  double cpuSeconds = 0;
};

// Runs read in a child and measures it.
template <typename Read>
Measured measure(Read read) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe[0]);
    alarm(kMostSeconds);
    rlimit cpu{kMostSeconds, kMostSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    const std::string said = read();
    (void)!write(pipe[1], said.data(), said.size());
    _exit(0);
  }
  close(pipe[1]);
  Measured measured;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    measured.said.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  measured.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  measured.extraKiB = usage.ru_maxrss;
  measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return measured;
}

Measured readInChild(const std::string& path) {
  static const long baseline = measure([] { return std::string("nothing"); }).extraKiB;
  Measured measured = measure([&path] {
    std::vector<CallSite> sites;
    std::string error;
    return readLibraryCallSites(path, sites, error) ? "read " + std::to_string(sites.size()) : error;
  });
  measured.extraKiB -= baseline;
  return measured;
}

struct CostlyCase {
  const char* name;
  test::CraftedLibrary shape;
  const char* outcome;  // the start of what the reader says
};

const CostlyCase kCostlyCases[] = {
    // 100,000 entries that point at the same four 4,095-byte texts: 4.8 MB.
    {"the same entry 100,000 times", {100000, 4095, false, 0, 0}, "read 1"},
    {"100,000 lines of the same long texts", {100000, 4095, true, 0, 0}, "has call-site entries whose texts"},
    // 65,000 relocation sections that each cover all of a 16 MB file.
    {"65,000 relocation sections over 16 MB", {2, 16, true, 65000, 12u << 20}, "read 2"},
    {"a few entries, as a library has them", {300, 64, true, 1, 0}, "read 300"},
};

TEST(LibraryBoundsTest, ReadsOrRefusesACostlyFileWithinBoundsOfItsSize) {
  for (const CostlyCase& c : kCostlyCases) {
    const std::string path = test::scratchFile("costly.so");
    const std::string bytes = test::craftLibrary(c.shape);
    test::writeText(path, bytes);
    const Measured measured = readInChild(path);
    EXPECT_TRUE(measured.ended) << c.name << ": ended after " << measured.cpuSeconds << " s of CPU";
    EXPECT_NE(measured.said.find(c.outcome), std::string::npos) << c.name << ": " << measured.said;
    EXPECT_LT(measured.extraKiB, kMostExtraKiB) << c.name << ", a file of " << bytes.size() << " bytes";
    EXPECT_LT(measured.cpuSeconds, 10.0) << c.name;
  }
}

TEST(LibraryBoundsTest, RefusesWhatIsNoRegularFileBeforeReadingIt) {
  const std::string fifo = test::scratchFile("library.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // with no writer
  const std::string directory = test::scratchFile("library.d");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo, directory}) {
    const Measured measured = readInChild(path);
    EXPECT_TRUE(measured.ended) << path << ": it waited or read on";
    EXPECT_EQ(measured.said, path + ": is not a regular file, so no library") << path;
    EXPECT_LT(measured.extraKiB, 64 * 1024) << path;
  }
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
#endif
