// A call host: one process is one participant of a video call. It captures, runs the capture path and
// sends VP8 over webrtcbin to every other participant, and renders each remote stream through the
// render path. --participants N starts a whole call on this machine: the signalling hub here, and N
// participant processes that join it; --join ADDRESS starts one participant of a call that runs.
#include <cstdio>
#include <utility>

#include "CallLauncher.h"
#include "CallOptions.h"
#include "GStreamerSupport.h"
#include "HostSession.h"
#include "Participant.h"

int main(int argc, char** argv) {
  using namespace zorv::skiv::examples;
  CallOptions options;
  HostSession session("mask,overlay,counter,luma,latency,render-counter");
  if (const int status = session.parse(argc, argv, callOptionTable(options), [&] { printCallHelp(argv[0]); });
      status >= 0) {
    return status;
  }
  if ((options.participants > 0) == !options.join.empty()) {
    std::fprintf(stderr, "give either --participants N or --join ADDRESS; see --help\n");
    return 2;
  }
  if (options.participants > 0) {
    return CallLauncher(options, argc, argv).run();
  }
  for (const auto& [directory, what] : {std::pair{options.call.snapshotDirectory, "snapshot"},
                                        std::pair{options.call.rawDirectory, "raw frame"}}) {
    if (!directory.empty() && !createOutputDirectory(directory, what)) {
      return 2;
    }
  }
  if (!initGStreamer()) {
    return 1;
  }
  // No gst_deinit(): it tells GLib's parked pool threads to end, and one that ends while exit()
  // runs meets libcrypto's cleanup (the call's DTLS) in its thread-local destructor and crashes.
  return Participant(options, session).run();
}
