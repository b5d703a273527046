// A call of three participants under strace: no process of it may send anything beyond this machine's
// loopback. No multicast (UPnP's discovery), no other interface's address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "CallTest.h"
#include "SocketWatch.h"
#include "support/LogFiles.h"

namespace zorv::skiv::examples::calltest {
namespace {

TEST(WebRtcCall, NothingLeavesLoopbackInACallOfThree) {
  const char* strace = std::getenv("ZORV_SKIV_STRACE");
  ASSERT_TRUE(strace != nullptr && *strace != '\0') << "ZORV_SKIV_STRACE names no strace";
  const fs::path directory = freshDirectory("loopback");
  const fs::path trace = directory / "network.strace";
  // Twice the other calls' frames: a sanitizer build under strace on two cores has taken nearly three
  // seconds to bring its last link up, and a call that renders nothing from a peer fails.
  const HostStart start =
      host(directory, "call",
           {"--participants", std::to_string(kParticipants), "--frames", std::to_string(2 * kFrames)});
  std::vector<std::string> arguments = watcherOptions(trace.string());
  arguments.push_back(gHostProgram);
  arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
  Process call(strace, arguments, start.output);
  ASSERT_EQ(call.wait(std::chrono::seconds(240)), 0) << joined(arguments) << "\n" << call.out() << call.err();

  const std::vector<Destination> all = destinations(test::readFile(trace.string()));
  std::size_t internet = 0;
  for (const Destination& destination : all) {
    internet += destination.family == "AF_INET" ? 1 : 0;
  }
  std::printf("%zu destinations named, %zu of them IPv4\n", all.size(), internet);
  // The hub's TCP and ICE's checks went somewhere: the watcher saw the call.
  EXPECT_GE(internet, static_cast<std::size_t>(kParticipants)) << test::readFile(trace.string());
  EXPECT_EQ(offLoopback(all), "");
}

}  // namespace
}  // namespace zorv::skiv::examples::calltest
