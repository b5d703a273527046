/*
 * Takes one process through a call, from joining the hub to the printed summary and exit status.
 * run() sets up the plugins, the signalling link and the timers, then sits in the main loop, where
 * hub messages, engine events, signals and the watchdog move the call forward. A welcome creates
 * the engine, and capture starts once a "start" has come and enough links are up. Whatever ends
 * the call goes through end(), which records the outcome and quits the loop; finish() then tears
 * things down in a fixed order. It may still turn a success into a failure if streams never
 * flowed.
 */
#include "Participant.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "GStreamerSupport.h"

namespace zorv::skiv::examples {
namespace {

constexpr unsigned kConnectSeconds = 5;   // to reach the hub
constexpr unsigned kWelcomeSeconds = 10;  // for the hub to take us in
constexpr double kStallSeconds = 3;       // without a frame of a stream that had frames: it stopped
constexpr unsigned kWatchdogMs = 250;
constexpr int64_t kMaxMediaLine = 15;  // a link carries one video each way

}  // namespace

int Participant::run() {
  std::string error;
  if (!CallEngine::checkElements(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // The address object belongs to this method, so each path from here on has to release it,
  // including the early return below.
  GSocketAddress* address = parseSignalAddress(options.join, error);
  if (address == nullptr) {
    std::fprintf(stderr, "--join: %s\n", error.c_str());
    return 2;
  }
  if (!registerPlugins()) {
    g_object_unref(address);
    return 2;
  }
  link = SignalLink::connect(
      address, kConnectSeconds, [this](const std::string& line) { onLine(line); },
      [this](SignalLink::End how, const std::string& fault) {
        // A hub that sends too long a line broke the protocol; one that closes or does not read failed.
        if (how == SignalLink::End::kClosed) {
          end(1, "signalling: the hub closed the connection");
        } else {
          end(how == SignalLink::End::kBrokeProtocol ? 2 : 1, "signalling: the hub " + fault);
        }
      },
      error);
  g_object_unref(address);
  // No loop or engine exists yet, so this path cannot go through finish(); the registered plugins
  // are all there is to undo.
  if (link == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    releasePlugins();
    return 2;
  }
  loop = g_main_loop_new(nullptr, FALSE);
  link->send(SignalMessage("join"));
  const guint sigint = g_unix_signal_add(SIGINT, onStopSignal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, onStopSignal, this);
  const guint watchdog = g_timeout_add(kWatchdogMs, onWatchdog, this);
  // In microseconds of the monotonic clock: 10 s is 10,000,000. watch() holds the participant to
  // this deadline until a "start" message replaces it.
  phaseDeadlineUs = g_get_monotonic_time() + kWelcomeSeconds * G_USEC_PER_SEC;
  g_main_loop_run(loop);
  for (guint source : {sigint, sigterm, watchdog}) {
    g_source_remove(source);
  }
  // Zero means the timer was never armed or has already fired, and in both cases there is no
  // source to remove.
  if (durationTimer != 0) {
    g_source_remove(durationTimer);
  }
  // Taken before the teardown, so the time spent stopping does not lengthen the call in the
  // summary.
  endUs = g_get_monotonic_time();
  return finish();
}

// On success the registrar stays ready until releasePlugins(). On failure it is released here and
// the error is printed, so the caller only has to return its status.
bool Participant::registerPlugins() {
  std::string error;
  session.handPluginsTo(options.call.plugins.own, options.call.plugins.modules);
  session.watchLog();
  if (loadFilterElement(error)) {
    // A new element's reference is floating and no bin will take this one, so it is sunk here to
    // make this object the owner.
    registrar = GST_ELEMENT(gst_object_ref_sink(makeFilter(nullptr, "capture", options.call.plugins)));
    GstBus* bus = gst_bus_new();  // for its error, as it is in no pipeline
    gst_element_set_bus(registrar, bus);
    // The element keeps its own reference to the bus, so the local one can go.
    gst_object_unref(bus);
    if (getReady(registrar, error)) {
      session.pluginsRegistered();
      return true;
    }
    releasePlugins();
  }
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

void Participant::releasePlugins() {
  if (registrar != nullptr) {
    // GStreamer requires an element to be back in the NULL state before its last reference is
    // dropped. Clearing the pointer afterwards makes a second call do nothing.
    gst_element_set_state(registrar, GST_STATE_NULL);
    gst_object_unref(registrar);
    registrar = nullptr;
  }
}

// Stops what runs, in the order a real client does, and prints the summary.
int Participant::finish() {
  // This has to come before the "bye", which is sent only with status 0: a call whose streams
  // never flowed must not sign off as a success.
  checkStreamsFlowed();
  if (status == 0 && link != nullptr) {
    link->send(SignalMessage("bye"));
  }
  parkPoolThreadsUntilTheEnd();  // the threads that stopping frees end with the process, not before
  if (engine != nullptr) {
    engine->stop();  // no frame can reach the observer after this
  }
  releasePlugins();
  // The engine's signal event sends through this link, so the link goes only after the engine has
  // stopped. The engine object itself stays, because the summary still reads its counts.
  link.reset();
  g_main_loop_unref(loop);

  if (!reason.empty()) {
    std::fprintf(stderr, "participant %d: %s\n", number, reason.c_str());
  }
  printSummary();
  status = session.finalStatus(status);
  std::fflush(stdout);
  return status;
}

// The manager's summary, then each remote stream's, and why the call ended for this participant.
void Participant::printSummary() const {
  // startUs stays 0 when capture never began, and the duration is then given as 0 rather than as
  // the time since the clock's own start.
  const double seconds = startUs > 0 ? static_cast<double>(endUs - startUs) / 1e6 : 0;
  const long captured = engine != nullptr ? engine->capturedFrames() : 0;
  const long rendered = engine != nullptr ? engine->renderedFrames() : 0;
  session.printSummary("zorv_skiv webrtc participant " + std::to_string(number), seconds,
                       {{"capture", captured}, {"render", rendered}});
  for (const StreamStats& stream : engine != nullptr ? engine->streams() : std::vector<StreamStats>()) {
    // Frames are counted but the rate is about the gaps between them: 31 frames over one second
    // have 30 gaps, which gives 30.0 fps.
    std::printf("  stream from participant %d: %s, %.1f fps, latency mean %.1f ms, worst %.1f ms",
                stream.peer, counted(stream.frames, "frame", "frames").c_str(),
                stream.seconds > 0 ? static_cast<double>(stream.frames - 1) / stream.seconds : 0,
                stream.meanLatencyMs, stream.worstLatencyMs);
    if (stream.unstamped > 0) {
      std::printf(", %s without a readable stamp", counted(stream.unstamped, "frame", "frames").c_str());
    }
    std::printf("%s\n", stream.peer == stoppedPeer ? "; stopped" : "");
  }
  if (!reason.empty()) {
    std::printf("  ended: %s\n", reason.c_str());
  }
  if (engine != nullptr && !options.call.snapshotDirectory.empty()) {
    std::printf("  snapshots: %s in %s\n", counted(engine->snapshots(), "PNG file", "PNG files").c_str(),
                options.call.snapshotDirectory.c_str());
  }
}

// A call that ends on time, or as another leaves, has failed if a link never came up or nothing was
// rendered from a peer: its streams never flowed. A signal stops a call at any point, and says so.
void Participant::checkStreamsFlowed() {
  // An earlier failure keeps its own reason, and without an engine or a number there were no
  // streams to judge.
  if (status != 0 || signalled || engine == nullptr || number == 0) {
    return;
  }
  // The first reason is kept in front, as in "participant 2 left the call; nothing was rendered
  // from participant 3". Status and reason are set directly in this method because end() ignores
  // calls once the call is ending.
  const std::string ended = reason.empty() ? std::string() : reason + "; ";
  if (!capturing) {
    status = 1;
    reason = ended + "the call ended with " + std::to_string(connectedPeers) + " of " +
             std::to_string(expectedPeers) + " other participants connected";
    return;
  }
  for (const StreamStats& stream : engine->streams()) {
    if (stream.frames == 0) {
      status = 1;
      stoppedPeer = stream.peer;
      reason = ended + "nothing was rendered from participant " + std::to_string(stream.peer);
      return;
    }
  }
}

// The first cause wins. Stopping tends to set off further events, such as a closed connection, and
// these must not overwrite the status and reason already recorded.
void Participant::end(int exitStatus, const std::string& why) {
  if (ending) {
    return;
  }
  ending = true;
  status = exitStatus;
  reason = why;
  g_main_loop_quit(loop);
}

void Participant::protocolError(const std::string& why) {
  end(2, "signalling: the hub sent a line that is not the protocol: " + why);
}

// Dispatches on the message type and on how far the call has come. Before the welcome only
// "welcome" and "full" are accepted; a second "welcome" or "start" matches no earlier branch and
// ends in the last one as out of place.
void Participant::onLine(const std::string& line) {
  if (ending) {
    return;
  }
  SignalMessage message;
  std::string error;
  if (!SignalMessage::decode(line, message, error)) {
    protocolError(error);
    return;
  }
  const std::string type = message.type();
  if (type == "welcome" && number == 0) {
    welcome(message);
  } else if (type == "full") {
    end(2, "signalling: the call is full");
  } else if (number == 0) {
    protocolError("\"" + type + "\" before \"welcome\"");
  } else if (type == "start" && !started) {
    const int64_t participants = message.number("participants");
    if (participants < 2 || participants > SignalHub::kMaxParticipants) {
      protocolError("a \"start\" of " + std::to_string(participants) +
                    (participants == 1 ? " participant" : " participants") + ", not 2 to " +
                    std::to_string(SignalHub::kMaxParticipants));
      return;
    }
    started = true;
    // The hub's count includes this participant, so a call of 3 means waiting for 2 links.
    expectedPeers = static_cast<int>(participants) - 1;
    phaseDeadlineUs = g_get_monotonic_time() + options.startSeconds * G_USEC_PER_SEC;
    // Every link may already be up when "start" arrives, and then no later connection event would
    // begin the capture.
    maybeStartCapture();
  } else if (type == "offer" || type == "answer" || type == "candidate") {
    routed(message);
  } else if (type == "left") {
    const int64_t peer = message.number("id");
    // One who joined after this participant may leave before it linked; one before must be known.
    const bool known = std::find(welcomed.begin(), welcomed.end(), peer) != welcomed.end() ||
                       (peer > number && peer <= kMaxParticipantNumber);
    // For participant 2 welcomed with peer 1, ids 1 and 3 pass but its own id does not. An id
    // already in lost is refused too, since nobody can leave twice.
    if (!known || std::find(lost.begin(), lost.end(), peer) != lost.end()) {
      protocolError("\"left\" for " + std::to_string(peer) + ", who is not in the call");
      return;
    }
    left(static_cast<int>(peer), message.flag("clean"));
  } else {
    protocolError("\"" + type + "\" out of place");
  }
}

// Checks the hub's id and peer list before anything is built from them, then creates and plays the
// engine and links to those already present. If building or playing fails, the engine stays in
// place for finish() to stop.
void Participant::welcome(const SignalMessage& message) {
  std::vector<int> peers;
  const int64_t id = message.number("id");
  // The list names only the others, so it must not contain this participant's id and must leave
  // one place free below the hub's maximum.
  if (!parsePeerList(message.text("peers"), peers) || id < 1 || id > kMaxParticipantNumber ||
      std::find(peers.begin(), peers.end(), id) != peers.end() ||
      peers.size() >= static_cast<std::size_t>(SignalHub::kMaxParticipants)) {
    protocolError("a \"welcome\" with a bad id or peer list (id " + std::to_string(id) + ", peers \"" +
                  shownText(message.text("peers")) + "\")");
    return;
  }
  number = static_cast<int>(id);
  welcomed = peers;
  // Set before the engine is made, because the capture stream takes the number from these settings
  // for its drawing and its file names.
  options.call.participant = number;
  std::string error;
  CallEngine::Events events;
  events.signal = [this](int peer, const SignalMessage& out) {
    // The engine's message is const and does not name its receiver, so a copy gets the "to" field
    // that tells the hub where to pass it.
    SignalMessage addressed = out;
    link->send(addressed.set("to", int64_t{peer}));
  };
  events.connected = [this](int) {
    ++connectedPeers;
    maybeStartCapture();
  };
  events.captureDone = [this] { end(0, ""); };
  events.failed = [this](const std::string& why) { end(1, why); };
  engine = std::make_unique<CallEngine>(options.call, events);
  if (!engine->build(error)) {
    end(2, error);
    return;
  }
  if (!engine->play(error)) {
    end(2, error);
    return;
  }
  // The newcomer makes the offers to those it found in the call, while someone who joins later is
  // added in routed() when its own offer arrives. With the roles fixed by joining order, two
  // participants do not offer to each other at once.
  for (const int peer : peers) {
    engine->addPeer(peer, true);
  }
}

// Checks who sent a message and what it refers to before the engine sees it. An unknown sender can
// only enter with an offer; an answer or candidate from it is a protocol error.
void Participant::routed(const SignalMessage& message) {
  const int64_t sender = message.number("from");
  if (sender < 1 || sender > kMaxParticipantNumber || sender == number) {
    protocolError("\"" + message.type() + "\" from " + std::to_string(sender) +
                  ", who is no other participant");
    return;
  }
  const int from = static_cast<int>(sender);
  const int64_t mline = message.number("mline");
  if (message.type() == "candidate" && (mline < 0 || mline > kMaxMediaLine)) {
    protocolError("a \"candidate\" for media line " + std::to_string(mline));
    return;
  }
  if (!engine->hasPeer(from)) {
    if (message.type() != "offer") {
      protocolError("\"" + message.type() + "\" from participant " + std::to_string(from) +
                    ", who made no offer");
      return;
    }
    // Only one who joined later offers, and a call has room for so many.
    if (from < number) {
      protocolError("an \"offer\" from " + std::to_string(from) +
                    ", who was in the call before this participant but not in its welcome");
      return;
    }
    // The 1 is this participant itself. With a maximum of 4, one welcomed and one later peer make
    // 3, so one more is let in; after that the sum is 4 and the next is refused.
    if (welcomed.size() + joinedLater.size() + 1 >= static_cast<std::size_t>(SignalHub::kMaxParticipants)) {
      protocolError("an \"offer\" from " + std::to_string(from) + ", a sender past the " +
                    std::to_string(SignalHub::kMaxParticipants) + " participants that a call has at most");
      return;
    }
    joinedLater.push_back(from);
    // The peer has to exist before onSignal() below can hand it the offer.
    engine->addPeer(from, false);
  }
  std::string error;
  if (!engine->onSignal(from, message, error)) {
    protocolError(error);
  }
}

void Participant::left(int peer, bool clean) {
  // One clean departure ends the call here as well, with status 0 unless checkStreamsFlowed()
  // finds that streams never flowed.
  if (clean) {
    end(0, "participant " + std::to_string(peer) + " left the call");
    return;
  }
  // Gone without a word: its stream stops, which the watchdog tells within kStallSeconds.
  std::fprintf(stderr, "participant %d: participant %d lost its signalling connection\n", number, peer);
  lost.push_back(peer);
}

// Called both when "start" arrives and at each new connection, as either may come last. The
// capturing flag lets the start happen once.
void Participant::maybeStartCapture() {
  if (!started || capturing || connectedPeers < expectedPeers) {
    return;
  }
  capturing = true;
  engine->startCapture();
  startUs = g_get_monotonic_time();
  // --duration always sets a timer, also beside --frames, and whichever limit is reached first
  // ends the call. With --frames alone the duration is 0 and no timer is armed; with neither, the
  // call lasts 10 s.
  const double duration =
      options.duration > 0 ? options.duration : (options.call.frames > 0 ? 0 : kDefaultCallSeconds);
  if (duration > 0) {
    durationTimer = g_timeout_add(static_cast<guint>(duration * 1000), onDurationOver, this);
  }
}

gboolean Participant::onDurationOver(gpointer data) {
  Participant& participant = *static_cast<Participant*>(data);
  // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep run() from
  // removing it again.
  participant.durationTimer = 0;
  participant.end(0, "");
  return G_SOURCE_REMOVE;
}

gboolean Participant::onStopSignal(gpointer data) {
  Participant& participant = *static_cast<Participant*>(data);
  participant.signalled = !participant.ending;
  participant.end(0, "stopped by a signal");
  // run() removes the signal sources itself after the loop, so the source has to survive this
  // call.
  return G_SOURCE_CONTINUE;
}

// Every bounded wait ends here: the hub's welcome, the call's start, and each stream's next frame.
gboolean Participant::onWatchdog(gpointer data) {
  static_cast<Participant*>(data)->watch();
  return G_SOURCE_CONTINUE;
}

// Runs every 250 ms, so a stalled stream is noticed up to a quarter of a second after its limit.
// Until capture starts only the phase deadline counts; from then on only the streams do.
void Participant::watch() {
  const int64_t now = g_get_monotonic_time();
  if (!capturing && now > phaseDeadlineUs) {
    end(1, number == 0
               ? "the hub did not take this participant in within " + std::to_string(kWelcomeSeconds) + " s"
               : "only " + std::to_string(connectedPeers) + " of " + std::to_string(expectedPeers) +
                     " other participants connected within " + std::to_string(options.startSeconds) + " s");
    return;
  }
  if (!capturing) {
    return;
  }
  for (const StreamStats& stream : engine->streams()) {
    const bool gone = std::find(lost.begin(), lost.end(), stream.peer) != lost.end();
    // A stream that had frames may pause for kStallSeconds; a new one has the time a link takes.
    const bool flowing = stream.lastFrameUs > 0;
    // A stream without frames is timed from the later of its link's creation and the start of
    // capture, so waiting for other participants does not count against it. Added at 4 s with
    // capture from 9 s and 30 s allowed, it has until 39 s.
    const int64_t since = flowing ? stream.lastFrameUs : std::max(stream.addedUs, startUs);
    const double allowed = flowing ? kStallSeconds : static_cast<double>(options.startSeconds);
    // A peer that lost its connection before sending any frame will not start now, so it ends the
    // call at once. One that had frames still gets the usual 3 s, during which frames may keep
    // arriving.
    if (static_cast<double>(now - since) > allowed * 1e6 || (gone && !flowing)) {
      stoppedPeer = stream.peer;
      char why[128];
      std::snprintf(why, sizeof why, "the stream from participant %d stopped: no frame for %.1f s",
                    stream.peer, static_cast<double>(now - since) / 1e6);
      end(1, why);
      return;
    }
  }
}

}  // namespace zorv::skiv::examples
