// One participant of a call (--join ADDRESS), one process: it joins the hub, makes its manager and its
// engine when the hub takes it in, links to each other participant, starts capturing once every link
// is up, and leaves at the end of its time, on SIGINT or SIGTERM, or when another one leaves. A
// watchdog bounds every wait: the hub's welcome, the call's start, and each stream's next frame.
#ifndef ZORV_SKIV_EXAMPLES_PARTICIPANT_H
#define ZORV_SKIV_EXAMPLES_PARTICIPANT_H

#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CallEngine.h"
#include "CallOptions.h"
#include "HostSession.h"
#include "SignalChannel.h"

namespace zorv::skiv::examples {

class Participant {
 public:
  Participant(CallOptions& given, HostSession& host) : options(given), session(host) {}

  // Takes part in the call until it ends for this participant, then stops the pipeline, releases the
  // manager and prints the summary. The exit status: 0 done, 2 bad usage or input, 1 a fault.
  int run();

 private:
  int finish();
  void checkStreamsFlowed();
  void printSummary() const;
  void end(int exitStatus, const std::string& why);
  void protocolError(const std::string& why);
  void onLine(const std::string& line);
  void welcome(const SignalMessage& message);
  void routed(const SignalMessage& message);
  void left(int peer, bool clean);
  void maybeStartCapture();
  void watch();
  static gboolean onDurationOver(gpointer data);
  static gboolean onStopSignal(gpointer data);
  static gboolean onWatchdog(gpointer data);

  CallOptions& options;
  HostSession& session;
  bool registerPlugins();
  void releasePlugins();
  std::unique_ptr<SignalLink> link;
  std::unique_ptr<CallEngine> engine;
  // A zorvskivfilter element of no pipeline, ready from the start to the end of the run: it makes the
  // manager and registers the plugins before the participant joins, and holds them for the call's
  // elements; its way back to NULL releases the manager.
  GstElement* registrar = nullptr;
  GMainLoop* loop = nullptr;
  int number = 0;  // from the welcome
  bool started = false;
  bool capturing = false;
  int expectedPeers = 0;
  int connectedPeers = 0;
  std::vector<int> welcomed;     // the others in the call when this one joined
  std::vector<int> joinedLater;  // the others who joined later, as their offers came
  std::vector<int> lost;         // the others gone without a word
  int stoppedPeer = 0;
  int64_t phaseDeadlineUs = 0;
  int64_t startUs = 0;
  int64_t endUs = 0;
  guint durationTimer = 0;
  bool ending = false;
  bool signalled = false;  // SIGINT or SIGTERM ended the call
  int status = 0;
  std::string reason;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_PARTICIPANT_H
