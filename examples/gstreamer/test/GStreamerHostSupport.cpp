#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "GStreamerHostTest.h"
#include "support/LogFiles.h"
#include "support/Process.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::gsttest {
namespace {

std::string hostProgram;  // from the command line
// What every run of the host is given first: the library's test copy, and the test's log directory.
std::vector<std::string> hostLibrary;

// Whether the log holds a frame that a thread of the host other than its main one, a streaming
// thread, handed through a walk of handlers. Every rendered frame was captured first, so a capture
// handler has seen a frame by then.
bool framesFlowed(pid_t host) {
  for (const std::string& file : test::logFiles()) {
    for (const std::string& line : test::splitLines(test::readFile(file))) {
      test::Record record;
      if (test::parseRecord(line, record) && record.thread != host && record.message == "Exit <<<<<") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

HostRun runHost(const std::vector<std::string>& arguments, const fs::path& directory,
                std::chrono::seconds timeout, int signal) {
  std::vector<std::string> all = hostLibrary;
  all.insert(all.end(), arguments.begin(), arguments.end());
  if (signal != 0) {
    test::removeLogDirectory();  // this run's records alone; the host creates it anew
  }
  test::Process host(hostProgram, all, {directory, "host", {}});
  HostRun run;
  run.pid = static_cast<pid_t>(host.id());
  if (signal != 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!framesFlowed(run.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(framesFlowed(run.pid)) << "no frame reached the handlers within " << timeout.count() << " s";
    host.signal(signal);
  }
  run.status = host.wait(timeout);
  run.out = host.out();
  run.err = host.err();
  // A CRITICAL or WARNING of GLib's or GStreamer's is a fault of the host, in a run that succeeds too.
  EXPECT_FALSE(test::search(run.err, "-(CRITICAL|WARNING) \\*\\*")) << run.err;
  return run;
}

long summaryCount(const std::string& out, const std::string& row) {
  test::Match match;
  return test::search(out, "\n  " + row + " +(capture +|render +)?([0-9]+)", &match) ? std::stol(match[2])
                                                                                     : -1;
}

}  // namespace zorv::skiv::examples::gsttest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gst_init(&argc, &argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST_PROGRAM LIBRARY LOG_DIRECTORY [gtest options]\n", argv[0]);
    return 2;
  }
  using namespace zorv::skiv::examples::gsttest;
  hostProgram = argv[1];
  hostLibrary = {"--library", argv[2], "--log-dir", argv[3]};
  zorv::skiv::test::useLogDirectory(argv[3]);
  const int status = RUN_ALL_TESTS();
  gst_deinit();
  return status;
}
