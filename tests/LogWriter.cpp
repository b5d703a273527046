// A process that writes numbered records into the shared log file, for the tests of several
// processes. It announces itself with the file "ready<writer>" in the rendezvous directory, waits for
// the file "go" there, opens the log, writes "writer <writer> record <i>" for each i, and closes it.
// Exit codes: 0 done, 2 bad usage, 3 the log did not open, 4 no "go" within a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zorv_skiv/PluginLog.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zorv_skiv_log_writer <writer> <records> <rendezvous directory>\n");
    return 2;
  }
  const int writer = std::atoi(argv[1]);
  const int records = std::atoi(argv[2]);
  const std::filesystem::path rendezvous = argv[3];
  std::ofstream(rendezvous / ("ready" + std::to_string(writer))).close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(rendezvous / "go")) {
    if (std::chrono::steady_clock::now() > deadline) {
      return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!PluginOpenLog()) {
    return 3;
  }
  for (int i = 0; i < records; ++i) {
    PluginLog("rtc plugin log", __FILE__, __LINE__, "writer %d record %d", writer, i);
  }
  PluginCloseLog();
  return 0;
}
